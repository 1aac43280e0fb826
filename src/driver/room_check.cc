#include "driver/room_check.h"

#include "numeric/saturating.h"
#include "tiling/tile_naming.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <type_traits>

namespace {

// Sums and products saturate instead of wrapping: 2 × N² documents of a
// long coordinate pass 2^64 bytes only for an N that no disk holds anyway.
static_assert(std::is_same_v<uintmax_t, uint64_t>, "the saturating arithmetic is of uint64_t");

// The bytes and inodes held by this run's tile documents already in the
// directory, which the run replaces. Read from one listing of the directory,
// so the cost follows what is there, not N².
file_system_room replaced_documents(const std::string& directory, const std::string& output_base,
                                    int32_t factor) {
  file_system_room held;
  held.inodes = 0;
  const std::string prefix = split_path(output_base).name;
  std::error_code error;
  std::filesystem::directory_iterator entry(directory, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    int32_t row;
    int32_t column;
    std::string extension;
    if (!parse_tile_file_name(entry->path().filename().string(), prefix, row, column,
                              extension) ||
        (extension != ".wzs" && extension != ".wzr") || row >= factor || column >= factor) {
      continue;
    }
    struct stat status {};
    if (lstat(entry->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    // A name with other links keeps its inode and its blocks when replaced.
    if (status.st_nlink != 1) continue;
    // A file's blocks may hold more than its size says; the larger counts.
    const uintmax_t size = static_cast<uintmax_t>(status.st_size);
    const uintmax_t blocks = saturating_multiply(static_cast<uintmax_t>(status.st_blocks), 512);
    held.bytes = saturating_add(held.bytes, size > blocks ? size : blocks);
    ++*held.inodes;
  }
  return held;
}

}  // namespace

uintmax_t bytes_kept_by_every_tile(const key_value_list& document) {
  uintmax_t bytes = render_key_values(document).size();
  for (const key_value_pair& pair : document) {
    for (const char* key : {"JitterSeed", "JitterScale", "Zoom", "Re", "Im"}) {
      if (pair.key == key) bytes -= pair.value.size();
    }
  }
  return bytes;
}

uintmax_t bytes_taken(uintmax_t size, uintmax_t block) {
  if (block == 0) return size;
  const uintmax_t blocks = size / block + (size % block != 0 ? 1 : 0);
  return saturating_multiply(blocks, block);
}

uintmax_t file_block_bytes(const std::string& directory, const std::string& probe) {
  struct statfs kind {};
  struct statvfs room {};
  if (statfs(directory.c_str(), &kind) != 0 || statvfs(directory.c_str(), &room) != 0) return 0;
  // f_type's width differs between architectures; the magic numbers fit 32 bits.
  const auto type = static_cast<uint32_t>(kind.f_type);
  if (type != EXT4_SUPER_MAGIC && type != XFS_SUPER_MAGIC && type != TMPFS_MAGIC) return 0;
  // The probe tells of this file system only when it lies there.
  struct stat status {};
  struct stat folder {};
  if (stat(probe.c_str(), &status) == 0 && stat(directory.c_str(), &folder) == 0 &&
      S_ISREG(status.st_mode) && status.st_dev == folder.st_dev &&
      static_cast<uintmax_t>(status.st_blocks) * 512 < static_cast<uintmax_t>(status.st_size)) {
    return 0;
  }
  return room.f_frsize != 0 ? room.f_frsize : room.f_bsize;
}

file_system_room room_needed(int32_t factor, uintmax_t bytes_per_tile) {
  const uintmax_t tiles = saturating_multiply(static_cast<uintmax_t>(factor),
                                              static_cast<uintmax_t>(factor));
  return {saturating_multiply(tiles, bytes_per_tile), saturating_multiply(tiles, 2)};
}

std::string room_refusal(int32_t factor, const file_system_room& needed,
                         const file_system_room& available, const std::string& directory) {
  const bool bytes_short = needed.bytes > available.bytes;
  const bool inodes_short = available.inodes && needed.inodes && *needed.inodes > *available.inodes;
  if (!bytes_short && !inodes_short) return "";
  const uintmax_t n = static_cast<uintmax_t>(factor);
  std::string message = "no room for " + std::to_string(saturating_multiply(n * n, 2)) +
                        " tile documents in " + directory + ": they need at least " +
                        std::to_string(needed.bytes) + " bytes";
  if (available.inodes) {
    message += " and " + std::to_string(*needed.inodes) + " inodes, the file system has " +
               std::to_string(available.bytes) + " bytes and " +
               std::to_string(*available.inodes) + " inodes free";
  } else {
    message += ", the file system has " + std::to_string(available.bytes) + " bytes free";
  }
  return message;
}

std::optional<file_system_room> room_available(const std::string& directory,
                                               const std::string& output_base, int32_t factor) {
  struct statvfs status {};
  if (statvfs(directory.c_str(), &status) != 0) return std::nullopt;
  const bool root = geteuid() == 0;
  file_system_room room;
  room.bytes = saturating_multiply(root ? status.f_bfree : status.f_bavail, status.f_frsize);
  if (status.f_files != 0) room.inodes = root ? status.f_ffree : status.f_favail;
  const file_system_room held = replaced_documents(directory, output_base, factor);
  room.bytes = saturating_add(room.bytes, held.bytes);
  if (room.inodes) room.inodes = saturating_add(*room.inodes, *held.inodes);
  return room;
}

void check_room(const tile_job& job, const key_value_list& settings,
                const key_value_list& location, const std::string& location_path) {
  const std::string directory = split_path(job.output_base).directory;
  const std::optional<file_system_room> available =
      room_available(directory, job.output_base, job.factor);
  if (!available) return;
  // A tile document of 150 bytes takes a 4 KiB block on most file systems:
  // counted by its bytes alone, a run of N = 100 passes on a 4 MB disk that
  // holds a thousand of its twenty thousand documents.
  const uintmax_t block = file_block_bytes(directory, location_path);
  const file_system_room needed = room_needed(
      job.factor, saturating_add(bytes_taken(bytes_kept_by_every_tile(settings), block),
                                 bytes_taken(bytes_kept_by_every_tile(location), block)));
  const std::string refusal = room_refusal(job.factor, needed, *available, directory);
  if (!refusal.empty()) throw document_error(refusal);
}

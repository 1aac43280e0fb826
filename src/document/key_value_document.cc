#include "document/key_value_document.h"

#include "document/regular_file.h"
#include "document/unfinished_file.h"
#include "document/write_all.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::string system_reason(int error) { return std::strerror(error); }

// Reads the whole open file, or `limit` + 1 bytes of a longer one. Returns
// 0, or the errno of the failed read.
int read_all(int fd, std::string& bytes, std::size_t limit = SIZE_MAX - 1) {
  // The size is only a hint for the first buffer: the file may be a pipe or
  // change while it is read, so reading goes on until read() says the end.
  struct stat status {};
  std::size_t capacity = 64 * 1024;
  if (fstat(fd, &status) == 0 && status.st_size > 0) {
    capacity = static_cast<std::size_t>(status.st_size) + 1;
  }
  if (capacity > limit) capacity = limit + 1;
  bytes.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used > limit) break;
    if (used == bytes.size()) bytes.resize(std::min(bytes.size() * 2, limit + 1));
    const ssize_t got = read(fd, &bytes[used], bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return 0;
}

// Values this long are written from where they lie instead of being copied
// into the document's buffer: a tile's coordinates can be megabytes long.
constexpr std::size_t copied_value_limit = 4096;

bool is_listed(const std::vector<std::size_t>& indices, std::size_t index) {
  return std::find(indices.begin(), indices.end(), index) != indices.end();
}

// The pieces of the layout as one gathered write, in `layout.gathered`.
void gather(const key_value_list& list, document_layout& layout) {
  if (list.size() != layout.pair_count) {
    throw std::logic_error("a document laid out with other pairs than it has");
  }
  layout.gathered.clear();
  for (const document_layout::piece& piece : layout.pieces) {
    const char* start = piece.pair == document_layout::fixed_piece
                            ? layout.fixed.data() + piece.start
                            : list[piece.pair].value.data();
    const std::size_t length = piece.pair == document_layout::fixed_piece
                                   ? piece.length
                                   : list[piece.pair].value.size();
    layout.gathered.push_back({const_cast<char*>(start), length});
  }
}

}  // namespace

key_value_list parse_key_values(std::string_view bytes) {
  key_value_list list;
  while (!bytes.empty()) {
    const std::size_t line_feed = bytes.find('\n');
    std::string_view line = bytes.substr(0, line_feed);
    if (line_feed == std::string_view::npos) {
      // The last line has no line end; a CR here is a byte of the value.
      bytes = {};
    } else {
      bytes.remove_prefix(line_feed + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The byte after the colon is the gap, normally a blank, skipped whatever
    // it is. A line ending at its colon has no gap and an empty value.
    const std::size_t value_start = colon + 2;
    list.push_back({std::string(line.substr(0, colon)),
                    value_start < line.size()
                        ? std::string(line.substr(value_start))
                        : std::string()});
  }
  return list;
}

document_layout lay_out_document(const key_value_list& list,
                                 const std::vector<std::size_t>& changing) {
  document_layout layout;
  layout.pair_count = list.size();
  std::size_t start = 0;
  const auto close_fixed = [&] {
    if (layout.fixed.size() > start) {
      layout.pieces.push_back({document_layout::fixed_piece, start, layout.fixed.size() - start});
      start = layout.fixed.size();
    }
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const key_value_pair& pair = list[i];
    layout.fixed += pair.key;
    layout.fixed += ": ";
    if (pair.value.size() < copied_value_limit && !is_listed(changing, i)) {
      layout.fixed += pair.value;
    } else {
      close_fixed();
      layout.pieces.push_back({i, 0, 0});
    }
    layout.fixed += "\r\n";
  }
  close_fixed();
  layout.gathered.reserve(layout.pieces.size());
  return layout;
}

std::string render_key_values(const key_value_list& list) {
  // The same pieces that write_key_values writes, so the two cannot differ.
  document_layout layout = lay_out_document(list);
  gather(list, layout);
  std::size_t size = 0;
  for (const iovec& piece : layout.gathered) size += piece.iov_len;
  std::string bytes;
  bytes.reserve(size);
  for (const iovec& piece : layout.gathered) {
    bytes.append(static_cast<const char*>(piece.iov_base), piece.iov_len);
  }
  return bytes;
}

key_value_list read_key_values(const std::string& path) {
  // open(2) and read(2) rather than a stream: a stream opens a directory
  // without complaint and need not set errno.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw document_error("can't read " + path + ": " + system_reason(errno));
  }
  std::string bytes;
  const int error = read_all(fd, bytes);
  // Everything has been read or the read failed; closing cannot lose data.
  close(fd);
  if (error != 0) {
    throw document_error("can't read " + path + ": " + system_reason(error));
  }
  return parse_key_values(bytes);
}

key_value_list read_regular_key_values(const std::string& path) {
  return parse_key_values(read_regular_document(path));
}

std::string read_regular_document(const std::string& path) {
  std::string reason;
  struct stat status {};
  const int fd = open_regular_file(path, reason, &status);
  const auto refuse = [&](const std::string& why) {
    return document_error("can't read " + path + ": " + why);
  };
  if (fd < 0) throw refuse(reason);
  std::string bytes;
  // The file may grow while it is read: what was read counts too.
  const bool too_large = static_cast<uintmax_t>(status.st_size) > largest_document;
  const int error = too_large ? 0 : read_all(fd, bytes, largest_document);
  close(fd);
  if (error != 0) throw refuse(system_reason(error));
  if (too_large || bytes.size() > largest_document) {
    throw refuse("larger than 1 GiB, more than any document of a run holds");
  }
  return bytes;
}

std::string lookup_value(const key_value_list& list, std::string_view key) {
  const std::string* value = find_value(list, key);
  return value == nullptr ? std::string() : *value;
}

const std::string* find_value(const key_value_list& list, std::string_view key) {
  for (const key_value_pair& pair : list) {
    if (pair.key == key) return &pair.value;
  }
  return nullptr;
}

int32_t int_value(const key_value_list& list, std::string_view key) {
  return std::atoi(lookup_value(list, key).c_str());
}

double double_value(const key_value_list& list, std::string_view key) {
  return std::atof(lookup_value(list, key).c_str());
}

std::size_t pair_index(key_value_list& list, std::string_view key) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].key == key) return i;
  }
  list.push_back({std::string(key), std::string()});
  return list.size() - 1;
}

key_value_list& assign_value(key_value_list& list, std::string_view key,
                             std::string_view value) {
  list[pair_index(list, key)].value.assign(value);
  return list;
}

void write_key_values(const std::string& path, const key_value_list& list) {
  document_layout layout = lay_out_document(list);
  write_key_values(path, list, layout);
}

void write_key_values(const std::string& path, const key_value_list& list,
                      document_layout& layout) {
  gather(list, layout);
  std::vector<iovec>& pieces = layout.gathered;
  // Straight to the path, no temporary name and rename: a run writes many
  // small documents and the rename would cost more than the write.
  //
  // Published before the file exists, so that a signal at any moment of its
  // writing removes it.
  publish_unfinished_file(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0666);
  if (fd < 0) {
    const int open_error = errno;
    // Nothing was created or truncated, so whatever stood there stays, also
    // when a signal comes while the message is made.
    clear_unfinished_file();
    throw document_error("can't write " + path + ": " + system_reason(open_error));
  }
  int error = write_all(fd, pieces);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    // A truncated document would look like a good one to the renderer.
    unlink(path.c_str());
    clear_unfinished_file();
    throw document_error("can't write " + path + ": " + system_reason(error));
  }
  clear_unfinished_file();
}

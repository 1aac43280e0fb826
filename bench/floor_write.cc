// The floor of a tiling run: the cost of putting a run's bytes into its files
// and nothing else. Loads every regular file of SOURCE into memory, then
// writes each into DESTINATION under the same name with one open, one write
// and one close, computing nothing in between.
//
//   wztile_floor SOURCE DESTINATION
//
// Prints "WRITE_SECONDS LOAD_SECONDS BYTES FILES" on standard output: the
// time of the writes alone and of the loading before them. The floor of a
// run is this program's whole time, from its start to its exit, less the
// loading: like wztile, it is a process that starts and then writes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct file_bytes {
  std::string name;
  std::string bytes;
};

bool read_whole(const std::string& path, std::string& bytes) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    close(fd);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t got = read(fd, &bytes[used], bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  close(fd);
  return used == bytes.size();
}

// Regular files only: the run's input documents are linked into its output
// directory and are not part of what the run wrote.
bool load_directory(const std::string& directory, std::vector<file_bytes>& files) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  while (const dirent* entry = readdir(listing)) {
    const std::string path = directory + "/" + entry->d_name;
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    file_bytes file{entry->d_name, std::string()};
    if (!read_whole(path, file.bytes)) {
      closedir(listing);
      return false;
    }
    files.push_back(std::move(file));
  }
  closedir(listing);
  // The tool writes its tiles in row-major order; the zero-filled names sort
  // the same way.
  std::sort(files.begin(), files.end(),
            [](const file_bytes& a, const file_bytes& b) { return a.name < b.name; });
  return true;
}

// One open, one write, one close, as a tile document is written. A short
// write is continued, which on a regular file does not happen in practice.
bool write_whole(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  return close(fd) == 0 && done == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
    return 1;
  }
  const auto load_start = std::chrono::steady_clock::now();
  std::vector<file_bytes> files;
  if (!load_directory(argv[1], files)) {
    std::fprintf(stderr, "%s: can't read %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  const std::string destination = argv[2];
  std::size_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::chrono::duration<double> loading = start - load_start;
  for (const file_bytes& file : files) {
    if (!write_whole(destination + "/" + file.name, file.bytes)) {
      std::fprintf(stderr, "%s: can't write %s/%s: %s\n", argv[0], argv[2],
                   file.name.c_str(), std::strerror(errno));
      return 1;
    }
    total += file.bytes.size();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.6f %.6f %zu %zu\n", elapsed.count(), loading.count(), total, files.size());
  return 0;
}

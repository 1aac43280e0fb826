#include "join/formats/pyramid/pyramid_folder.h"

#include "document/unfinished_file.h"
#include "join/formats/image_format.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& shown, const std::string& what, int error) {
  throw image_error(shown + ": " + what + ": " + std::strerror(error));
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void sync_folder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

temporary_folder::temporary_folder(const std::string& final_path, const std::string& shown)
    : final_path_(final_path), shown_(shown) {
  std::string name = parent_of(final_path) + "/." + name_of(final_path) + ".XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    fail(shown, "can't create a folder in " + parent_of(final_path), errno);
  }
  path_ = buffer.data();
  // mkdtemp's folder is the owner's alone; the pyramid is for sharing, with
  // the mode of any new folder.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(path_.c_str(), 0777 & ~mask);
  // A signal between mkdtemp and here leaves an empty folder behind: a
  // window of one system call.
  publish_unfinished_folder(path_.c_str());
}

temporary_folder::~temporary_folder() {
  if (committed_) return;
  clear_unfinished_folder();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void temporary_folder::commit() {
  // One flush of the file system that holds the folder, rather than one
  // per tile.
  const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    fail(shown_, "can't write", error);
  }
  close(fd);
  if (rename(path_.c_str(), final_path_.c_str()) != 0) {
    if (errno != EEXIST && errno != ENOTEMPTY) fail(shown_, "can't replace " + final_path_, errno);
    // The old pyramid goes only once the new one stands in its place; what
    // is left at the temporary name is the old one, still removed on a
    // signal.
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_path_.c_str(), RENAME_EXCHANGE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) fail(shown_, "can't replace " + final_path_, errno);
      // A file system without the exchange: the old pyramid steps aside
      // first, so that for a moment there is none.
      const std::string aside = path_ + ".old";
      if (rename(final_path_.c_str(), aside.c_str()) != 0) {
        fail(shown_, "can't replace " + final_path_, errno);
      }
      if (rename(path_.c_str(), final_path_.c_str()) != 0) {
        const int error = errno;
        rename(aside.c_str(), final_path_.c_str());
        fail(shown_, "can't replace " + final_path_, error);
      }
      rename(aside.c_str(), path_.c_str());
    }
  } else {
    committed_ = true;
    clear_unfinished_folder();
  }
  sync_folder(parent_of(final_path_));
  if (!committed_) {
    committed_ = true;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    clear_unfinished_folder();
  }
}

void check_replaced_folder(const std::string& folder, const std::string& location_path,
                           bool is_pyramid, const std::string& shown) {
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    fail(shown, "can't create " + folder, errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    throw image_error(shown + ": can't replace " + folder + ": not a folder");
  }
  // Up from the run's folder: none of its folders may be the one replaced.
  std::error_code error;
  std::filesystem::path run =
      std::filesystem::absolute(parent_of(location_path), error).lexically_normal();
  for (; !error; run = run.parent_path()) {
    struct stat step {};
    if (stat(run.c_str(), &step) == 0 && step.st_dev == status.st_dev &&
        step.st_ino == status.st_ino) {
      throw image_error(shown + ": can't replace " + folder + ": it holds the run's documents " +
                        "and tiles; choose another name");
    }
    if (run == run.root_path() || run.empty()) break;
  }
  if (!is_pyramid && !std::filesystem::is_empty(folder, error)) {
    throw image_error(shown + ": " + folder +
                      " exists and holds no pyramid: choose another name, or remove it");
  }
}

void write_new_file(const std::string& path, const std::string& bytes, const std::string& shown) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(shown, "can't write", errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int error = wrote < 0 ? errno : ENOSPC;
      close(fd);
      fail(shown, "can't write", error);
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (close(fd) != 0) fail(shown, "can't write", errno);
}

void rename_into_place(const std::string& from, const std::string& to, const std::string& shown) {
  if (rename(from.c_str(), to.c_str()) != 0) fail(shown, "can't replace " + to, errno);
}

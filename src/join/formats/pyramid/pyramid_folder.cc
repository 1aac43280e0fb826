#include "join/formats/pyramid/pyramid_folder.h"

#include "document/output_file.h"
#include "document/path_parts.h"
#include "document/unfinished_file.h"
#include "document/write_all.h"
#include "join/formats/image_format.h"
#include "join/formats/pyramid/pyramid_documents.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& shown, const std::string& what, int error) {
  throw image_error(shown + ": " + what + ": " + std::strerror(error));
}

bool stands(const std::string& path, struct stat& status) {
  return lstat(path.c_str(), &status) == 0;
}

bool stands(const std::string& path) {
  struct stat status {};
  return stands(path, status);
}

bool is_folder(const std::string& path) {
  struct stat status {};
  return stands(path, status) && S_ISDIR(status.st_mode);
}

// Every rename of the pyramid's names by the one system call, renameat2
// (the C library's wrapper makes another of it without flags), so that a
// trace of the commit counts its steps as one sequence.
int rename_path(const std::string& from, const std::string& to, unsigned flags = 0) {
  return static_cast<int>(
      syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

void sync_folder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The first `most` bytes of the regular file `path` (opened without
// following a link, and without waiting on a pipe put there meanwhile).
std::string file_start(const std::string& path, std::size_t most) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes(most, '\0');
  std::size_t got = 0;
  while (got < most) {
    const ssize_t read_now = read(fd, &bytes[got], most - got);
    if (read_now < 0 && errno == EINTR) continue;
    if (read_now <= 0) break;
    got += static_cast<std::size_t>(read_now);
  }
  close(fd);
  bytes.resize(got);
  return bytes;
}

bool same_bytes(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (!stands(a, first) || !stands(b, second) || !S_ISREG(first.st_mode) ||
      !S_ISREG(second.st_mode) || first.st_size != second.st_size) {
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(first.st_size);
  return file_start(a, size + 1) == file_start(b, size + 1);
}

// A viewer page is a few kilobytes; its mark is in the first lines.
bool is_our_page(const std::string& path) { return is_viewer_page(file_start(path, 16384)); }

// The Deep Zoom documents and where each waits inside the folder, the
// descriptor first.
struct document_place {
  std::string beside;  // NAME.dzi or NAME.html
  std::string inside;  // FOLDER/.descriptor or FOLDER/.page
  bool page;
};

std::vector<document_place> documents_of(const pyramid_names& names, const std::string& folder) {
  if (names.descriptor.empty()) return {};
  return {{names.descriptor, folder + "/" + hidden_descriptor, false},
          {names.page, folder + "/" + hidden_page, true}};
}

// Moves each document waiting in `names.folder` beside it, the page first
// and the descriptor last, so that a viewer that finds the descriptor
// finds the page's too. In `mending`, only over nothing or a file of its
// kind (a page the joiner wrote), and failures are left to the checks that
// follow; otherwise a failure throws.
void place_documents(const pyramid_names& names, bool mending, const std::string& shown) {
  std::vector<document_place> places = documents_of(names, names.folder);
  for (auto place = places.rbegin(); place != places.rend(); ++place) {
    if (!stands(place->inside)) continue;
    struct stat there {};
    if (mending && stands(place->beside, there) &&
        (!S_ISREG(there.st_mode) || (place->page && !is_our_page(place->beside)))) {
      continue;
    }
    if (rename_path(place->inside, place->beside) != 0 && !mending) {
      fail(shown, "can't replace " + place->beside, errno);
    }
  }
}

// Whether `name` is a temporary of the folder named `folder` (".NAME.XXXXXX",
// or with ".old" after it), and which.
bool is_temporary_of(const std::string& name, const std::string& folder, bool& old) {
  const std::string start = "." + folder + ".";
  if (name.compare(0, start.size(), start) != 0) return false;
  std::string rest = name.substr(start.size());
  old = rest.size() == 10 && rest.compare(6, 4, ".old") == 0;
  if (old) rest.resize(6);
  if (rest.size() != 6) return false;
  for (const char c : rest) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Opens and locks the folder `path` for this run, or returns -1 when it is
// no folder or another live run holds it.
int lock_folder(const std::string& path, bool wait) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

temporary_folder::temporary_folder(const pyramid_names& names, const std::string& shown)
    : names_(names), shown_(shown) {
  const path_parts parts = split_path(names.folder);
  const std::string prefix = parts.directory + "/." + parts.name + ".";
  for (int attempt = 0; attempt < temporary_name_tries; ++attempt) {
    path_ = prefix + unique_suffix();
    publish_unfinished_folder(path_.c_str());
    if (mkdir(path_.c_str(), 0700) == 0) break;
    const int error = errno;
    // The name is another's, or none was made: not ours to remove.
    clear_unfinished_folder();
    if (error != EEXIST || attempt + 1 == temporary_name_tries) {
      fail(shown, "can't create a folder in " + parts.directory, error);
    }
  }
  // Locked while the run lives, so that another run tells it from one
  // that a kill -9 left.
  fd_ = lock_folder(path_, true);
  if (fd_ < 0) {
    const int error = errno;
    rmdir(path_.c_str());
    clear_unfinished_folder();
    fail(shown, "can't create a folder in " + parts.directory, error);
  }
  // Made the owner's alone, as mkdtemp makes one; the pyramid is for
  // sharing, with the mode of any new folder (or, at the commit, of the
  // one it replaces).
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0777 & ~mask);
}

temporary_folder::~temporary_folder() {
  if (!committed_) {
    clear_unfinished_folder();
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  if (fd_ >= 0) close(fd_);
}

std::string temporary_folder::final_name(const std::string& inside) const {
  if (inside.compare(0, path_.size(), path_) != 0) return inside;
  const std::string rest = inside.substr(path_.size());
  if (rest == std::string("/") + hidden_descriptor) return names_.descriptor;
  if (rest == std::string("/") + hidden_page) return names_.page;
  return names_.folder + rest;
}

void temporary_folder::write_file(const std::string& file, const std::string& bytes,
                                  const std::string& mode_of) const {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(shown_, "can't write " + final_name(file), errno);
  struct stat old {};
  if (!mode_of.empty() && stands(mode_of, old) && S_ISREG(old.st_mode)) {
    keep_mode_and_owner(fd, old);
  }
  const int error = write_all(fd, bytes.data(), bytes.size());
  if (error != 0) {
    close(fd);
    fail(shown_, "can't write " + final_name(file), error);
  }
  if (close(fd) != 0) fail(shown_, "can't write " + final_name(file), errno);
}

void temporary_folder::make_folder(const std::string& folder) const {
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    fail(shown_, "can't write " + final_name(folder), errno);
  }
}

void temporary_folder::copy_folder(const std::string& from, const std::string& to) const {
  make_folder(to);
  std::error_code error;
  fs::directory_iterator entry(from, error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const std::string source = entry->path().string();
    const std::string copy = to + "/" + entry->path().filename().string();
    if (entry->is_directory(error)) {
      copy_folder(source, copy);
      continue;
    }
    const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(shown_, "can't read " + source, errno);
    std::string bytes;
    char chunk[65536];
    for (;;) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int read_error = errno;
        close(fd);
        fail(shown_, "can't read " + source, read_error);
      }
      if (got == 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    write_file(copy, bytes);
  }
  if (error) fail(shown_, "can't read " + from, error.value());
}

void temporary_folder::commit() {
  // The folder it replaces keeps what it was. Only now: a mode without the
  // owner's write bit would have kept the run out of its own folder.
  struct stat old {};
  const bool replacing = stands(names_.folder, old);
  if (replacing && S_ISDIR(old.st_mode)) keep_mode_and_owner(fd_, old);
  // One flush of the file system that holds the folder, rather than one
  // per tile.
  if (syncfs(fd_) != 0) fail(shown_, "can't write " + names_.folder, errno);
  const std::vector<document_place> old_places = documents_of(names_, names_.folder);
  const std::vector<document_place> new_places = documents_of(names_, path_);
  {
    const ending_signals_held held;
    // The old documents into the old folder (steps 1 and 2), undone should
    // a later step fail.
    std::vector<const document_place*> aside;
    const auto undo = [&] {
      for (auto place = aside.rbegin(); place != aside.rend(); ++place) {
        rename_path((*place)->inside, (*place)->beside);
      }
    };
    // Undoes them and throws, `error` the errno of the step that failed.
    const auto give_up = [&](const std::string& name, int error) {
      undo();
      fail(shown_, "can't replace " + name, error);
    };
    if (is_folder(names_.folder)) {
      for (std::size_t i = 0; i < old_places.size(); ++i) {
        const document_place& place = old_places[i];
        if (!stands(place.beside) || same_bytes(place.beside, new_places[i].inside)) continue;
        if (rename_path(place.beside, place.inside) != 0) give_up(place.beside, errno);
        aside.push_back(&place);
      }
    }
    // The folders' exchange (step 3), or the rename of the new one into a
    // place where none stands.
    if (!replacing) {
      if (rename_path(path_, names_.folder) != 0) give_up(names_.folder, errno);
      committed_ = true;
    } else if (rename_path(path_, names_.folder, RENAME_EXCHANGE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) give_up(names_.folder, errno);
      // A file system without the exchange: the old folder steps aside
      // first, so that for a moment there is none; the next run puts it
      // back should the run die then.
      const std::string stepped_aside = path_ + ".old";
      if (rename_path(names_.folder, stepped_aside) != 0) give_up(names_.folder, errno);
      if (rename_path(path_, names_.folder) != 0) {
        const int error = errno;
        rename_path(stepped_aside, names_.folder);
        give_up(names_.folder, error);
      }
      rename_path(stepped_aside, path_);
    }
    // What stands at the temporary name now is the old folder, with its
    // documents: still removed on a signal.
    if (committed_) clear_unfinished_folder();
    // The new documents beside their tiles (steps 4 and 5).
    place_documents(names_, false, shown_);
    sync_folder(split_path(names_.folder).directory);
    // A signal held meanwhile removes the old folder here and ends the run.
  }
  if (!committed_) {
    committed_ = true;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    clear_unfinished_folder();
  }
}

void recover_pyramid(const pyramid_names& names) {
  const path_parts parts = split_path(names.folder);
  std::vector<std::string> ended;
  std::string stepped_aside;
  DIR* folder = opendir(parts.directory.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    bool old = false;
    if (!is_temporary_of(entry->d_name, parts.name, old)) continue;
    const std::string path = parts.directory + "/" + entry->d_name;
    const int fd = lock_folder(path, false);
    if (fd < 0) continue;  // no folder, or a live run's
    close(fd);
    if (old && stepped_aside.empty()) {
      stepped_aside = path;
    } else {
      ended.push_back(path);
    }
  }
  closedir(folder);
  if (!stepped_aside.empty()) {
    if (stands(names.folder) || rename_path(stepped_aside, names.folder) != 0) {
      ended.push_back(stepped_aside);
    }
  }
  if (is_folder(names.folder)) place_documents(names, true, "");
  for (const std::string& path : ended) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

void check_pyramid_names(const pyramid_names& names, const std::string& location_path,
                         bool is_pyramid, const std::string& shown) {
  const std::string& folder = names.folder;
  struct stat status {};
  const bool folder_stands = stands(folder, status);
  if (!folder_stands && errno != ENOENT) fail(shown, "can't create " + folder, errno);
  if (folder_stands) {
    if (!S_ISDIR(status.st_mode)) {
      throw image_error(shown + ": can't replace " + folder + ": not a folder");
    }
    // Up from the run's folder: none of its folders may be the one replaced.
    std::error_code error;
    fs::path run = fs::absolute(split_path(location_path).directory, error).lexically_normal();
    for (; !error; run = run.parent_path()) {
      struct stat step {};
      if (stat(run.c_str(), &step) == 0 && step.st_dev == status.st_dev &&
          step.st_ino == status.st_ino) {
        throw image_error(shown + ": can't replace " + folder + ": it holds the run's documents " +
                          "and tiles; choose another name");
      }
      if (run == run.root_path() || run.empty()) break;
    }
    if (!is_pyramid && !fs::is_empty(folder, error)) {
      throw image_error(shown + ": " + folder +
                        " exists and holds no pyramid: choose another name, or remove it");
    }
    // As a read-only file is refused: its owner's choice, though the rename
    // would be allowed.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
      fail(shown, "can't replace " + folder, errno);
    }
  }
  const std::string page =
      !names.page.empty() ? names.page : folder_stands ? folder + "/index.html" : "";
  if (page.empty() || !stands(page, status)) return;
  if (S_ISDIR(status.st_mode)) fail(shown, "can't replace " + page, EISDIR);
  if (!S_ISREG(status.st_mode) || !is_our_page(page)) {
    throw image_error(shown + ": " + page +
                      " exists and is no page the join wrote: choose another name, or remove it");
  }
  if (faccessat(AT_FDCWD, page.c_str(), W_OK, AT_EACCESS) != 0) {
    fail(shown, "can't replace " + page, errno);
  }
}

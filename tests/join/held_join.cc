#include "held_join.h"

#include "final_image.h"
#include "join_runs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

held_join::held_join(const fs::path& dir, const std::string& output, bool ignore_hangup)
    : dir_(dir), output_(output), pipe_(dir / "view-0001-0000.png") {
  make_documents(dir, 3, 2, plain_location(), 2, tiles::adjacent);
  make_tiles(dir, tiles::adjacent, 2, 3, 2, rgb8);
  write_file(dir / output, "an earlier output");
  before_ = snapshot(dir);
  bytes_ = read_file(pipe_);
  fs::remove(pipe_);
  if (mkfifo(pipe_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";

  signal(SIGPIPE, SIG_IGN);  // the check reads the header only, then closes
  pid_ = fork();
  if (pid_ == 0) {
    // SIGQUIT would otherwise leave a core file among the tiles.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (ignore_hangup) signal(SIGHUP, SIG_IGN);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(join_binary().c_str(), "wztile-join", "-q", "-j", "2", "view.wzr", output.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Opening the pipe waits for the join to open it: once for the check...
  feed();
  // ...and once for the join itself, which cannot end without this tile:
  // its temporary file appears, then it waits for the pipe.
  for (int i = 0; i < 60000 && !temporary_exists(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(temporary_exists()) << "no temporary file while the join runs";
  fd_ = open(pipe_.c_str(), O_WRONLY);
  EXPECT_GE(fd_, 0);
}

void held_join::release() {
  (void)!write(fd_, bytes_.data(), bytes_.size());
  close(fd_);
  fd_ = -1;
}

int held_join::wait() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  int status = 0;
  EXPECT_EQ(pid_, waitpid(pid_, &status, 0));
  fs::remove(pipe_);
  return status;
}

file_map held_join::before_but_the_pipe() const {
  file_map files = before_;
  files.erase(pipe_.filename().string());
  return files;
}

bool held_join::temporary_exists() const {
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().rfind("." + output_ + ".", 0) == 0) return true;
  }
  return false;
}

void held_join::feed() {
  const int fd = open(pipe_.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  (void)!write(fd, bytes_.data(), bytes_.size());
  close(fd);
}

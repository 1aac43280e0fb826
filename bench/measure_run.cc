// Runs one command and measures it from outside: its wall time from fork to
// exit and its peak resident memory as the kernel accounts it for the child.
//
//   wztile_measure LOG COMMAND [ARGUMENT...]
//
// The command's standard error goes to LOG. Prints "SECONDS PEAK_KB STATUS
// USER_SECONDS" on standard output, STATUS being the command's exit status
// (128 + signal when a signal ended it) and USER_SECONDS the processor time
// it spent in its own code, as the kernel accounts it for the child.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LOG COMMAND [ARGUMENT...]\n", argv[0]);
    return 1;
  }
  const int log = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (log < 0) {
    std::fprintf(stderr, "%s: can't write %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "%s: can't fork: %s\n", argv[0], std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    dup2(log, STDERR_FILENO);
    close(log);
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "%s: can't run %s: %s\n", argv[0], argv[2], std::strerror(errno));
    _exit(127);
  }
  close(log);
  int status = 0;
  struct rusage usage {};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "%s: wait failed: %s\n", argv[0], std::strerror(errno));
      return 1;
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // ru_maxrss is in kilobytes on Linux.
  const double user = static_cast<double>(usage.ru_utime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  std::printf("%.6f %ld %d %.6f\n", elapsed.count(), usage.ru_maxrss, code, user);
  return 0;
}

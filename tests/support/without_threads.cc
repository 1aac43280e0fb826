/*
 * Forks, drops root in the child, bars new processes there and returns the body's result through
 * the exit status.
 */
#include "without_threads.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int exit_status_without_threads(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups go first: after setuid they could not be changed.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(10);
    }
    const rlimit no_processes{0, 0};
    if (setrlimit(RLIMIT_NPROC, &no_processes) != 0) _exit(11);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

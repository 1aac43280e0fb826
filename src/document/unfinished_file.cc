#include "document/unfinished_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

// A global, because a signal handler receives nothing but the signal
// number: the path it must remove can only reach it through one. One atomic
// store publishes a whole, NUL-terminated path or none; the handler never
// sees a half-set value.
std::atomic<const char*> unfinished_path{nullptr};
std::atomic<const char*> unfinished_folder{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "a signal handler may only read a lock-free atomic");
// Set while an ending_signals_held stands; the first signal that came
// meanwhile, or 0.
std::atomic<bool> holding{false};
std::atomic<int> held_signal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may only read a lock-free atomic");

// The entries of the folder open at `fd`, removed, folders within it first,
// with system calls only (opendir and readdir may allocate, which a handler
// must not). The entries are read with getdents64, which Linux has on
// every architecture, into a buffer on the stack.
struct directory_entry {
  unsigned long long inode;
  long long offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

void empty_folder(int fd, int depth) {
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const directory_entry*>(buffer + at);
      at += entry->length;
      const char* name = entry->name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (unlinkat(fd, name, 0) == 0) continue;
      if (depth == 0) continue;
      const int inner = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) continue;
      empty_folder(inner, depth - 1);
      close(inner);
      unlinkat(fd, name, AT_REMOVEDIR);
    }
  }
}

void remove_folder(const char* path) {
  // Threads still writing may add a file behind the reading: go again.
  for (int pass = 0; pass < 64; ++pass) {
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    empty_folder(fd, 8);
    close(fd);
    if (rmdir(path) == 0) return;
  }
}

// Every signal whose default action ends the process and that a program can
// catch; those that dump core on a fault of the program itself (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) are left alone. SIGXCPU comes from a soft
// CPU-time limit, SIGPIPE from a closed standard error, SIGALRM, SIGVTALRM
// and SIGPROF from timers a batch system may set.
constexpr int handled_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// Only async-signal-safe calls.
void remove_and_die_now(int signal_number) {
  const char* path = unfinished_path.load();
  if (path != nullptr) unlink(path);
  const char* folder = unfinished_folder.load();
  if (folder != nullptr) remove_folder(folder);
  // Die of the same signal, so the caller sees an ordinary death by it (a
  // shell shows 128 + the number) rather than an exit status.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t this_signal;
  sigemptyset(&this_signal);
  sigaddset(&this_signal, signal_number);
  // The signal is blocked while its handler runs; raised unblocked on this
  // thread, whichever it is, its default action ends the process here.
  pthread_sigmask(SIG_UNBLOCK, &this_signal, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

// Only async-signal-safe calls. The handler returns only while signals are
// held, and then on a thread that is not the holder's: a system call cut
// short there is restarted (SA_RESTART).
extern "C" void remove_and_die(int signal_number) {
  if (holding.load()) {
    int none = 0;
    held_signal.compare_exchange_strong(none, signal_number);
    // Looked at again: a holder that let go in between may have missed the
    // signal, which then ends the run here.
    if (holding.load()) return;
  }
  remove_and_die_now(signal_number);
}

}  // namespace

void remove_unfinished_file_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_and_die;
  action.sa_flags = SA_RESTART;
  // A second signal while the first is handled waits, so the removal is not
  // cut short by a death of another kind.
  sigemptyset(&action.sa_mask);
  for (int signal_number : handled_signals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : handled_signals) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    // Whoever started the run asked for this signal to be ignored (nohup,
    // some batch systems); the run honours that.
    if (current.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

void publish_unfinished_file(const char* path) {
  unfinished_path.store(path);
  // The store is the handler's only synchronisation: keep the compiler from
  // moving any access to the file or the path across it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void clear_unfinished_file() {
  unfinished_path.store(nullptr);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void publish_unfinished_folder(const char* path) {
  unfinished_folder.store(path);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void clear_unfinished_folder() {
  unfinished_folder.store(nullptr);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

ending_signals_held::ending_signals_held() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : handled_signals) sigaddset(&ending, signal_number);
  pthread_sigmask(SIG_BLOCK, &ending, &mask_);
  holding.store(true);
}

ending_signals_held::~ending_signals_held() {
  holding.store(false);
  const int kept = held_signal.exchange(0);
  if (kept != 0) remove_and_die_now(kept);
  // A signal sent to this thread meanwhile is delivered here, to the
  // handler, which now ends the run.
  pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
}

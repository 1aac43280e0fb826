#include "document/unfinished_file.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

// A global, because a signal handler receives nothing but the signal
// number: the path it must remove can only reach it through one. One atomic
// store publishes a whole, NUL-terminated path or none; the handler never
// sees a half-set value.
std::atomic<const char*> unfinished_path{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "a signal handler may only read a lock-free atomic");

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Only async-signal-safe calls. The handler never returns, so no system call
// of the run is restarted or cut short by it.
extern "C" void remove_and_die(int signal_number) {
  const char* path = unfinished_path.load();
  if (path != nullptr) unlink(path);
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

}  // namespace

void remove_unfinished_file_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_and_die;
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

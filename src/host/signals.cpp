#include "host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace siltrow::host {
namespace {

// Set by the handler and read from every thread: a lock-free atomic is both async-signal-safe
// and free of data races, which a volatile sig_atomic_t is not across threads.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set inside a signal handler");
// The pipe whose reading end the waits watch; the handler writes one byte to it.
int wake_pipe[2] = {-1, -1};

void NoteStop(int signal) {
  // The interrupted code may be about to read errno; the write below must not change it.
  const int saved_errno = errno;
  int none = 0;
  stop_signal.compare_exchange_strong(none, signal);
  if (wake_pipe[1] >= 0) {
    char byte = 1;
    // Async-signal-safe; a full pipe already wakes every wait.
    [[maybe_unused]] ssize_t written = ::write(wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

void CatchStopSignals() {
  if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  struct sigaction stop {};
  stop.sa_handler = NoteStop;
  sigemptyset(&stop.sa_mask);
  // No SA_RESTART: a blocked poll returns at once, so the run sees the flag without waiting.
  stop.sa_flags = 0;
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGHUP, &stop, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

int StopSignal() { return stop_signal.load(); }

int StopWakeDescriptor() { return wake_pipe[0]; }

void EndBySignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
}

}  // namespace siltrow::host

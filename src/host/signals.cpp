#include "host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace siltrow::host {
namespace {

volatile sig_atomic_t stop_signal = 0;
// The pipe whose reading end the waits watch; the handler writes one byte to it.
int wake_pipe[2] = {-1, -1};

void NoteStop(int signal) {
  if (stop_signal == 0) stop_signal = signal;
  if (wake_pipe[1] >= 0) {
    char byte = 1;
    // Async-signal-safe; a full pipe already wakes every wait.
    [[maybe_unused]] ssize_t written = ::write(wake_pipe[1], &byte, 1);
  }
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

int StopSignal() { return stop_signal; }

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

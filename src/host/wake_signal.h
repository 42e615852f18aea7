// A wake-up that one thread gives another that waits on a socket: the waits of the TLS stream
// and the HTTP/2 session watch it beside their socket and end, as a time-out, when it is given.
// Callers: the HTTP/2 channel, whose reading thread waits for the server while the fetching
// threads queue requests and cancels for it.
#pragma once

#include "host/result.h"

namespace siltrow::host {

// Move-only; owns its descriptor. Thread-safe: any thread may Notify, while one waits.
class WakeSignal {
 public:
  // A signal not given yet; fails when the system gives no descriptor.
  static Result<WakeSignal> Create();

  WakeSignal(WakeSignal&& other) noexcept;
  WakeSignal& operator=(WakeSignal&& other) noexcept;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  ~WakeSignal();

  // Gives the signal: a wait in progress ends, and so does the next one until Clear.
  void Notify() const;
  // Takes the signal back, once its waiter has woken.
  void Clear() const;
  // The descriptor that is readable while the signal is given; -1 after a move.
  int Descriptor() const { return descriptor_; }

 private:
  explicit WakeSignal(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

}  // namespace siltrow::host

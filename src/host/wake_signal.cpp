/*
 * Builds the wake-up on a Linux eventfd counter: each write adds one and keeps the descriptor
 * readable, and one read sets it back to zero, so several Notify calls before a Clear merge into
 * one.
 */
#include "host/wake_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "host/socket_wait.h"

namespace siltrow::host {

Result<WakeSignal> WakeSignal::Create() {
  int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (descriptor < 0) return CallFailure("eventfd", std::strerror(errno));
  return WakeSignal(descriptor);
}

WakeSignal::WakeSignal(WakeSignal&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

WakeSignal& WakeSignal::operator=(WakeSignal&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

WakeSignal::~WakeSignal() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void WakeSignal::Notify() const {
  if (descriptor_ < 0) return;
  const std::uint64_t one = 1;
  // A counter already at its bound is given anyway; nothing else can fail here.
  while (::write(descriptor_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void WakeSignal::Clear() const {
  if (descriptor_ < 0) return;
  // After three Notify calls the read gives 3 and leaves 0. With no signal given, the non-blocking
  // read fails with EAGAIN and the loop ends.
  std::uint64_t count = 0;
  while (::read(descriptor_, &count, sizeof(count)) < 0 && errno == EINTR) {
  }
}

}  // namespace siltrow::host

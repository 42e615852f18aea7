#include "host/socket_wait.h"

#include "host/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/clock.h"

namespace siltrow::host {

int RemainingMilliseconds(std::int64_t deadline) {
  std::int64_t left = deadline - MonotonicMilliseconds();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::int64_t DeadlineAfter(int timeoutMilliseconds) {
  return MonotonicMilliseconds() + (timeoutMilliseconds > 0 ? timeoutMilliseconds : 0);
}

int PollUntil(int socket, short events, std::int64_t deadline, short& revents) {
  struct pollfd probe = {socket, events, 0};
  for (;;) {
    int ready = ::poll(&probe, 1, RemainingMilliseconds(deadline));
    // A stop signal ends the wait as a failure, so the run can end without waiting it out.
    if (ready >= 0 || errno != EINTR || StopSignal() != 0) {
      revents = probe.revents;
      return ready;
    }
  }
}

int ConnectWithin(int socket, const struct sockaddr* address, socklen_t length, int timeoutMilliseconds) {
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  std::int64_t deadline = DeadlineAfter(timeoutMilliseconds);
  int error = 0;
  if (::connect(socket, address, length) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      short revents = 0;
      int ready = PollUntil(socket, POLLOUT, deadline, revents);
      socklen_t size = sizeof error;
      if (ready == 0) {
        error = ETIMEDOUT;
        // Left half-open, the socket would hold the next send until the stack itself gives up.
        ::shutdown(socket, SHUT_RDWR);
      } else if (ready < 0) {
        error = errno;
      } else if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
      }
    }
  }
  ::fcntl(socket, F_SETFL, flags);
  return error;
}

}  // namespace siltrow::host

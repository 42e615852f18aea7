#include "host/socket_wait.h"

#include "host/signals.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/clock.h"

namespace siltrow::host {

Failure<> CallFailure(const char* call, const char* text) { return Failure{std::string(call) + ": " + text}; }

Failure<> ResolverFailure(int failed) {
  return CallFailure("getaddrinfo", failed == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(failed));
}

int RemainingMilliseconds(std::int64_t deadline) {
  std::int64_t left = deadline - MonotonicMilliseconds();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::int64_t DeadlineAfter(int timeoutMilliseconds) {
  return MonotonicMilliseconds() + (timeoutMilliseconds > 0 ? timeoutMilliseconds : 0);
}

int PollUntil(int socket, short events, std::int64_t deadline, short& revents) {
  // The stop pipe beside the socket: a stop signal delivered to another thread ends this wait
  // too, as a failure, so the run can end without waiting it out.
  struct pollfd probes[2] = {{socket, events, 0}, {StopWakeDescriptor(), POLLIN, 0}};
  nfds_t count = probes[1].fd >= 0 ? 2 : 1;
  for (;;) {
    if (StopSignal() != 0) {
      errno = EINTR;
      revents = 0;
      return -1;
    }
    int ready = ::poll(probes, count, RemainingMilliseconds(deadline));
    if (ready > 0 && count == 2 && probes[1].revents != 0) continue;
    if (ready >= 0 || errno != EINTR) {
      revents = probes[0].revents;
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

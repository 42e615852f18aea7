// Bounded waits on one socket, and the reasons of failed socket calls, shared by the host's
// plain sockets, the address connect and the TLS stream. Host-internal: only src/host/*.cpp
// include it. Deadlines are on the monotonic clock; every wait blocks in poll, so none of them
// costs CPU, and a stop signal ends it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string_view>

#include "host/result.h"

namespace siltrow::host {

// The failure of the system call `call`: its name, ": " and `text` ("connect: Connection
// refused"), the one form of every socket and look-up reason.
Failure<> CallFailure(const char* call, const char* text);
// The failure of a getaddrinfo that returned `failed`, in that form ("getaddrinfo: Name or
// service not known").
Failure<> ResolverFailure(int failed);

// Milliseconds from now until `deadline`, 0 when it has passed.
int RemainingMilliseconds(std::int64_t deadline);

// A deadline `timeoutMilliseconds` from now; a negative bound counts as 0.
std::int64_t DeadlineAfter(int timeoutMilliseconds);

// Waits for `events` on `socket` until the deadline: the poll result (0 on time-out), with
// `revents` set; interrupted polls are resumed for the time that is left.
int PollUntil(int socket, short events, std::int64_t deadline, short& revents);

// Connects `socket` to `address` within `timeoutMilliseconds` with a non-blocking connect and
// poll: 0 on success, else the system's error number (ETIMEDOUT when the bound passed, with
// the socket shut down so that no later send waits for the stack). The socket's blocking mode
// is what it was before, whatever the outcome.
int ConnectWithin(int socket, const struct sockaddr* address, socklen_t length, int timeoutMilliseconds);

}  // namespace siltrow::host

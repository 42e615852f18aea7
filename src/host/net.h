// The host's sockets: the look-ups of services and hosts, and one TCP stream socket's connect,
// send, wait, receive and close. Callers: the connection layer.
// Nothing here prints: a failed look-up, socket or connect call gives its reason as the call's
// name, ": " and the system's error text, in its Result, for the caller to show. Numbers cross this interface in
// host byte order (port 80 is 80, 127.0.0.1 is 0x7F000001). The one state it keeps for the
// process is the last services look-up, used again while the table's file has not changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"
#include "support/ip_address.h"

namespace siltrow::host {

using Socket = std::int32_t;
inline constexpr Socket kNoSocket = -1;

// The environment variable naming a file, in the format of /etc/services, that is then the
// whole services table.
inline constexpr const char* kServicesVariable = "SILTROW_SERVICES";

struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// The port of the service `name` with `protocol` ("tcp"); nullopt when the table has no such
// entry. With SILTROW_SERVICES set, only the file it names is searched (a missing file has no
// entries); otherwise the host's services database, where "www-http", which some tables lack,
// is also looked up under the host's own name for it, "http".
std::optional<std::uint16_t> LookUpServicePort(std::string_view name, std::string_view protocol);

// The first IPv4 address of a host name or a numeric address; fails when it has none, with
// the resolver's reason ("getaddrinfo: Name or service not known").
Result<std::uint32_t> LookUpHostAddress(std::string_view name);

// A new TCP stream socket; fails with the system's reason ("socket: ...").
Result<Socket> OpenStreamSocket();

// Connects within `timeoutMilliseconds`; fails when refused, failed or timed out
// ("connect: Connection refused"). The socket blocks again afterwards, whatever the outcome.
Status ConnectSocket(Socket socket, const Ipv4Endpoint& endpoint, int timeoutMilliseconds);

// Sends `first` and then `second` as one stream of bytes, in as few segments as the stack
// allows; false when not all of them could be sent. A peer that went away raises no signal.
bool SendAll(Socket socket, std::string_view first, std::string_view second = {});

enum class Readiness { kReadable, kTimedOut, kFailed };

// Blocks until the socket is readable (data, the peer's close or a pending error all count)
// or `timeoutMilliseconds` have passed; kFailed when the socket cannot be waited on.
Readiness WaitReadable(Socket socket, int timeoutMilliseconds);

// Receives up to `capacity` bytes: their number, 0 when the peer has closed the connection,
// -1 when the receive failed (a reset connection among others).
std::int64_t ReceiveBytes(Socket socket, void* buffer, std::int64_t capacity);

// The address of the peer that the connected `socket` reached (IPv4 or IPv6); nothing when the
// socket is not connected.
std::optional<IpAddress> PeerAddress(Socket socket);

// Closes the socket; the result is of no interest to anyone.
void CloseSocket(Socket socket);

}  // namespace siltrow::host

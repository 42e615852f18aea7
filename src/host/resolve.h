// Host names to socket addresses, IPv4 and IPv6, and the connect that tries them in turn.
// Callers: the connection layer, for every address form that names a host and a port; the
// bare host name of the classic form keeps its IPv4 look-up in net.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/net.h"

namespace siltrow::host {

enum class AddressFamily { kIpv4, kIpv6 };

// One address to connect to, port included: the bytes of the system's socket address, kept
// opaque so that nothing above the host layer needs the system's headers.
struct Endpoint {
  std::array<unsigned char, 128> bytes{};
  std::uint32_t length = 0;
  AddressFamily family = AddressFamily::kIpv4;
};

// Every stream address of `host` (a name, a dotted IPv4 address or an IPv6 literal without
// brackets) with `port`, in the order the resolver gives them; empty when the host has none,
// cannot be resolved, is empty or holds a NUL byte.
std::vector<Endpoint> ResolveHost(std::string_view host, std::uint16_t port);

// "127.0.0.1:8080" or "[::1]:443", for messages.
std::string EndpointText(const Endpoint& endpoint);

// Connects to the endpoints in order, each within `timeoutMillisecondsEach`, and returns the
// first socket that connected (blocking, closed on exec); kNoSocket when none did. Then, and
// only then, the last endpoint's reason is reported once on stderr (ReportConnectFailure). An
// empty list is no attempt and reports nothing.
Socket ConnectFirst(const std::vector<Endpoint>& endpoints, int timeoutMillisecondsEach);

// "connect: <reason>" on stderr, on a line of its own.
void ReportConnectFailure(std::string_view reason);

// The same connect in two steps, for a caller that waits on many sockets itself. BeginConnect
// makes a non-blocking socket and starts the connect: kConnected with the socket when it
// connected at once, kPending with the socket while it goes on (wait until it is writable,
// then EndConnect), or kFailed with kNoSocket and the system's reason. EndConnect gives
// kConnected (the socket blocks again from then on) or kFailed with the reason; the caller
// closes a socket that failed.
enum class ConnectStep { kConnected, kPending, kFailed };
ConnectStep BeginConnect(const Endpoint& endpoint, Socket& socket, std::string& reason);
ConnectStep EndConnect(Socket socket, std::string& reason);

// The endpoint of an IPv4 address and port of the classic look-up.
Endpoint EndpointOf(const Ipv4Endpoint& address);

}  // namespace siltrow::host

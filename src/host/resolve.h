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
// cannot be resolved, is empty or holds a NUL byte, with `reason` (when given) the resolver's
// ("getaddrinfo: Name or service not known").
std::vector<Endpoint> ResolveHost(std::string_view host, std::uint16_t port, std::string* reason = nullptr);

// "127.0.0.1:8080" or "[::1]:443", for messages.
std::string EndpointText(const Endpoint& endpoint);

// Connects to the endpoints in order, each within `timeoutMillisecondsEach`, and returns the
// first socket that connected (blocking, closed on exec, sending without delay); kNoSocket
// when none did, with
// `reason` the last endpoint's ("connect: Connection refused"). An empty list is no attempt
// and leaves `reason` alone.
Socket ConnectFirst(const std::vector<Endpoint>& endpoints, int timeoutMillisecondsEach, std::string* reason = nullptr);

// The endpoint of an IPv4 address and port of the classic look-up.
Endpoint EndpointOf(const Ipv4Endpoint& address);

}  // namespace siltrow::host

// Host names to socket addresses, IPv4 and IPv6, and the connect that tries them in turn.
// Callers: the connection layer, for every address form that names a host and a port (and for
// the address that the Resolve list gives a host); the bare host name of the classic form keeps
// its IPv4 look-up in net.h. The run reads an endpoint's address to tell its network's kind.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/net.h"
#include "host/result.h"
#include "support/ip_address.h"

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
// brackets) with `port`, in the order the resolver gives them, at least one. Fails when the
// host cannot be resolved or has no IPv4 or IPv6 address, is empty or holds a NUL byte, with
// the resolver's reason ("getaddrinfo: Name or service not known").
Result<std::vector<Endpoint>> ResolveHost(std::string_view host, std::uint16_t port);

// Connects to the endpoints in order, each within `timeoutMillisecondsEach`, and gives the
// first socket that connected (blocking, closed on exec, sending without delay). Fails when
// none did, with the last endpoint's reason ("connect: Connection refused"), or
// "connect: no address" for an empty list.
Result<Socket> ConnectFirst(const std::vector<Endpoint>& endpoints, int timeoutMillisecondsEach);

// The endpoint of an IPv4 address and port of the classic look-up.
Endpoint EndpointOf(const Ipv4Endpoint& address);

// The endpoint of `address` and `port`, without the resolver: what the Resolve list gives.
Endpoint EndpointOf(const IpAddress& address, std::uint16_t port);

// The address of an endpoint, without its port.
IpAddress AddressOf(const Endpoint& endpoint);

}  // namespace siltrow::host

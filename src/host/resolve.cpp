// getaddrinfo with AF_UNSPEC; the connect of each address goes through ConnectWithin, the same
// bounded non-blocking connect as the IPv4 sockets of net.cpp.
#include "host/resolve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/socket_wait.h"

namespace siltrow::host {
namespace {

// ResolveHost and EndpointOf copy socket addresses of either family into these bytes, so a shorter
// array stops the build.
static_assert(sizeof(Endpoint{}.bytes) >= sizeof(struct sockaddr_storage));

int SystemFamily(AddressFamily family) { return family == AddressFamily::kIpv6 ? AF_INET6 : AF_INET; }

}  // namespace

Result<std::vector<Endpoint>> ResolveHost(std::string_view host, std::uint16_t port) {
  // The resolver takes a C string, which would end at an inner NUL and look up a shorter name than
  // the caller passed.
  if (host.empty() || host.find('\0') != std::string_view::npos) return CallFailure("getaddrinfo", "no such host name");
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list an address once for each type, and ConnectFirst
  // would try it repeatedly.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  std::string name(host);
  std::string service = std::to_string(port);
  struct addrinfo* found = nullptr;
  int failed = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  // Comes straight after the call because ResolverFailure reads errno for EAI_SYSTEM.
  if (failed != 0) return ResolverFailure(failed);
  std::vector<Endpoint> endpoints;
  for (const struct addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // The size check keeps the memcpy below within the endpoint's array.
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || entry->ai_addr == nullptr ||
        entry->ai_addrlen > sizeof(Endpoint{}.bytes)) {
      continue;
    }
    Endpoint endpoint;
    std::memcpy(endpoint.bytes.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.length = static_cast<std::uint32_t>(entry->ai_addrlen);
    endpoint.family = entry->ai_family == AF_INET6 ? AddressFamily::kIpv6 : AddressFamily::kIpv4;
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  if (endpoints.empty()) return CallFailure("getaddrinfo", "no IPv4 or IPv6 address");
  return endpoints;
}

// Tries one endpoint at a time, so the bounds add up: three silent endpoints at 2000 ms each can
// hold the caller for about 6000 ms.
Result<Socket> ConnectFirst(const std::vector<Endpoint>& endpoints, int timeoutMillisecondsEach) {
  if (endpoints.empty()) return CallFailure("connect", "no address");
  int lastError = 0;
  for (const Endpoint& endpoint : endpoints) {
    int made = ::socket(SystemFamily(endpoint.family), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (made < 0) {
      lastError = errno;
      continue;
    }
    // ConnectWithin returns the error number instead of leaving it in errno; a later attempt
    // overwrites it, so only the final reason reaches the failure.
    lastError = ConnectWithin(made, reinterpret_cast<const struct sockaddr*>(endpoint.bytes.data()),
                              static_cast<socklen_t>(endpoint.length), timeoutMillisecondsEach);
    if (lastError == 0) {
      // Requests go out at once: a TLS handshake's last message and the first request would
      // otherwise wait for the server's delayed acknowledgement, some 40 ms per connection.
      int on = 1;
      ::setsockopt(made, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return made;
    }
    ::close(made);
  }
  return CallFailure("connect", std::strerror(lastError));
}

Endpoint EndpointOf(const Ipv4Endpoint& address) {
  IpAddress ip;
  // The number holds the first octet in its top byte: 0x7F000001 shifted by 24, 16, 8 and 0 gives
  // 127, 0, 0, 1.
  for (int i = 0; i < 4; ++i) ip.bytes[i] = static_cast<std::uint8_t>(address.address >> (24 - 8 * i));
  return EndpointOf(ip, address.port);
}

// The address bytes are already in network order and are copied as they are; only the port is
// converted, so 443 (0x01BB) is stored as the bytes 01 BB.
Endpoint EndpointOf(const IpAddress& address, std::uint16_t port) {
  Endpoint endpoint;
  if (address.ipv6) {
    struct sockaddr_in6 inet6 {};
    inet6.sin6_family = AF_INET6;
    inet6.sin6_port = htons(port);
    std::memcpy(&inet6.sin6_addr, address.bytes.data(), sizeof inet6.sin6_addr);
    std::memcpy(endpoint.bytes.data(), &inet6, sizeof inet6);
    endpoint.length = sizeof inet6;
    endpoint.family = AddressFamily::kIpv6;
    return endpoint;
  }
  struct sockaddr_in inet {};
  inet.sin_family = AF_INET;
  inet.sin_port = htons(port);
  std::memcpy(&inet.sin_addr, address.bytes.data(), sizeof inet.sin_addr);
  std::memcpy(endpoint.bytes.data(), &inet, sizeof inet);
  endpoint.length = sizeof inet;
  endpoint.family = AddressFamily::kIpv4;
  return endpoint;
}

// Goes by the family, not the length, and copies the struct out because the byte array promises no
// alignment for it. A default Endpoint reads as 0.0.0.0.
IpAddress AddressOf(const Endpoint& endpoint) {
  IpAddress address;
  if (endpoint.family == AddressFamily::kIpv6) {
    struct sockaddr_in6 inet6 {};
    std::memcpy(&inet6, endpoint.bytes.data(), sizeof inet6);
    address.ipv6 = true;
    std::memcpy(address.bytes.data(), &inet6.sin6_addr, sizeof inet6.sin6_addr);
    return address;
  }
  struct sockaddr_in inet {};
  std::memcpy(&inet, endpoint.bytes.data(), sizeof inet);
  std::memcpy(address.bytes.data(), &inet.sin_addr, sizeof inet.sin_addr);
  return address;
}

}  // namespace siltrow::host

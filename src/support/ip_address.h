// IPv4 and IPv6 addresses as values: their literals read and written, and which kind of network
// an address belongs to (loopback, private, link-local, unspecified or public), for the check
// that keeps a public page from making the run fetch from the user's own networks.
// Callers: the Resolve list's parser, the host layer's endpoints, and the run's requisite check.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace siltrow {

struct IpAddress {
  bool ipv6 = false;
  // The address in network byte order: IPv4 in the first four bytes, the rest zero.
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

// The address of a literal: dotted IPv4 ("127.0.0.1": four decimal numbers of 0 to 255, none
// with a leading zero) or IPv6 without brackets ("::1", "fe80::1", "::ffff:10.0.0.1"); nothing
// for any other text, a zone ("fe80::1%eth0") or a bracketed literal included.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// The literal of `address`: dotted IPv4, or IPv6 in its canonical form (lower-case hexadecimal,
// the longest run of two or more zero groups as "::", an IPv4-mapped address as ::ffff:a.b.c.d).
std::string IpAddressText(const IpAddress& address);

// The kinds of network that browsers keep public pages from reaching (private network access).
enum class NetworkKind {
  kPublic,
  kLoopback,     // 127.0.0.0/8, ::1
  kPrivate,      // 10/8, 172.16/12, 192.168/16, 100.64/10 (shared), 198.18/15, fc00::/7, fec0::/10
  kLinkLocal,    // 169.254/16 (a cloud's metadata address 169.254.169.254 among them), fe80::/10
  kUnspecified,  // 0.0.0.0/8 and ::, which a connect takes to the machine itself
};

// The kind of `address`; an IPv4-mapped IPv6 address (::ffff:a.b.c.d) is of its IPv4 address's.
NetworkKind KindOf(const IpAddress& address);

// True unless `address` is public: a requisite served from it is fetched only when the user
// chose so.
bool IsLocalNetwork(const IpAddress& address);

// "loopback", "private", "link-local", "unspecified" or "public", for a log line.
std::string_view KindName(NetworkKind kind);

}  // namespace siltrow

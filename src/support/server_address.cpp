/*
 * Parses the text of a server address into host, port and scheme, and builds from the result the
 * strings that name the server in requests and links. ParseServerAddress splits the text, and the
 * small checks above it refuse unusable hosts and ports. OriginsOf turns an address and the port
 * in use into URL prefixes, which PathOnServer tries in turn on a URL. The functions keep no state
 * between calls.
 */
#include "support/server_address.h"

#include "support/bounded_text.h"

namespace siltrow {
namespace {

constexpr std::uint32_t kHighestPort = 65535;

// A host name holds no blank, control byte, "/", "@", "?", "#" or further ":".
bool UsableHostName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    // Without the cast, bytes from 0x80 on would be negative where char is signed and would be
    // refused as control bytes.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '@' || c == '?' || c == '#' || c == ':' ||
        c == '[' || c == ']') {
      return false;
    }
  }
  return true;
}

// Checks the characters only, not how the groups are arranged. The dot admits an IPv4 tail;
// "[host]:80" fails at the "h".
bool UsableIpv6Literal(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> ParsePortNumber(std::string_view digits) {
  // Five digits reach 99999 at most, so the sum below cannot overflow. Leading zeros count:
  // "00080" is 80, "000080" is refused.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > kHighestPort) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::string ServerAddress::HostHeader() const {
  if (bare) return {};
  // A colon in the host marks an IPv6 literal, since UsableHostName refuses one in a name. The
  // brackets keep its colons apart from the port's.
  std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != SchemePort()) text += ":" + std::to_string(port);
  return text;
}

std::string ServerAddress::Origin() const {
  // HostHeader is empty for a bare name, so the host is used directly and no port is shown.
  if (bare) return "http://" + host;
  return (tls ? "https://" : "http://") + HostHeader();
}

std::vector<std::string> OriginsOf(const ServerAddress& server, std::uint16_t port) {
  ServerAddress shown = server;
  shown.bare = false;
  shown.port = port;
  std::vector<std::string> origins{shown.Origin()};
  // Origin has left out the port in just this case, so appending it cannot double it.
  if (port == server.SchemePort()) origins.push_back(origins.front() + ":" + std::to_string(port));
  return origins;
}

std::optional<std::string_view> PathAfterOrigin(std::string_view url, std::string_view origin) {
  // An empty prefix would match every URL and pass "/a.htm" off as a path on this server.
  if (origin.empty()) return std::nullopt;
  std::size_t authority = origin.find("//");
  for (std::string_view prefix : {origin, authority == std::string_view::npos ? origin : origin.substr(authority)}) {
    if (!StartsWithIgnoringCase(url, prefix)) continue;
    std::string_view rest = url.substr(prefix.size());
    if (rest.empty() || rest[0] == '/' || rest[0] == '?') return rest;
  }
  return std::nullopt;
}

std::optional<std::string_view> PathOnServer(std::string_view url, const std::vector<std::string>& origins) {
  for (const std::string& origin : origins) {
    if (std::optional<std::string_view> rest = PathAfterOrigin(url, origin)) return rest;
  }
  return std::nullopt;
}

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
  ServerAddress address;
  // Text without ":", "/" or "[" is a bare host name, used as it is, as it always was (an
  // empty or odd one finds no host).
  if (text.find_first_of(":/[") == std::string_view::npos) {
    address.host = std::string(text);
    return address;
  }
  std::string_view rest = text;
  bool scheme = false;
  if (StartsWithIgnoringCase(rest, "https://")) {
    address.tls = true;
    scheme = true;
    rest.remove_prefix(8);
  } else if (StartsWithIgnoringCase(rest, "http://")) {
    scheme = true;
    rest.remove_prefix(7);
  }
  if (scheme && rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
      // An empty port further down means that none was given, so a colon with nothing behind it
      // has to be refused here.
      if (port.empty()) return std::nullopt;
    }
    if (!UsableIpv6Literal(host)) return std::nullopt;
  } else {
    std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (!UsableHostName(host)) return std::nullopt;
  }
  address.host = std::string(host);
  // A scheme, a port or brackets each take the address out of the bare form; "[::1]" alone
  // therefore gets port 80 below.
  address.bare = !scheme && port.empty() && !rest.starts_with('[');
  if (address.bare) return address;
  // A port that was given must parse and must not be 0, which ParsePortNumber itself accepts.
  if (port.empty()) {
    address.port = address.SchemePort();
  } else if (std::optional<std::uint16_t> number = ParsePortNumber(port); number && *number != 0) {
    address.port = *number;
  } else {
    return std::nullopt;
  }
  return address;
}

}  // namespace siltrow

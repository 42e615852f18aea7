/*
 * Turns a text of host:port:address entries into an AddressMap and looks addresses up in it.
 * ParseAddressMap cuts the text at blanks, commas and tabs, and hands each piece to ParseMapping;
 * the first bad or repeated entry ends the parse with no map at all. Hosts are stored in lower
 * case, and lookups ignore case.
 */
#include "support/address_map.h"

#include <utility>

#include "support/bounded_text.h"
#include "support/server_address.h"

namespace siltrow {
namespace {

constexpr std::string_view kSeparators = " ,\t";

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Only the first two colons split the entry, so those of an IPv6 address stay in the last part:
// "h:443:[::1]" gives "h", "443" and "[::1]".
std::optional<AddressMapping> ParseMapping(std::string_view entry) {
  std::size_t first = entry.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = entry.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view host = entry.substr(0, first);
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!IsHostChar(c)) return std::nullopt;
  }
  std::optional<std::uint16_t> port = ParsePortNumber(entry.substr(first + 1, second - first - 1));
  if (!port || *port == 0) return std::nullopt;
  std::string_view literal = entry.substr(second + 1);
  if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
    if (literal.find(':') == std::string_view::npos) return std::nullopt;  // brackets hold IPv6 only
  }
  std::optional<IpAddress> address = ParseIpAddress(literal);
  if (!address) return std::nullopt;
  return AddressMapping{LowerCase(host), *port, *address};
}

}  // namespace

std::optional<IpAddress> AddressMap::Find(std::string_view host, std::uint16_t port) const {
  for (const AddressMapping& mapping : mappings_) {
    if (mapping.port == port && EqualIgnoringCase(mapping.host, host)) return mapping.address;
  }
  return std::nullopt;
}

// Ignores the port, so it can be true where Find returns nothing for the same host.
bool AddressMap::Names(std::string_view host) const {
  for (const AddressMapping& mapping : mappings_) {
    if (EqualIgnoringCase(mapping.host, host)) return true;
  }
  return false;
}

// On failure `bad` holds the offending entry as written. Text without entries gives an empty map,
// not a failure.
std::optional<AddressMap> ParseAddressMap(std::string_view text, std::string& bad) {
  bad.clear();
  std::vector<AddressMapping> mappings;
  while (true) {
    std::size_t start = text.find_first_not_of(kSeparators);
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    std::string_view entry = text.substr(0, text.find_first_of(kSeparators));
    text.remove_prefix(entry.size());
    std::optional<AddressMapping> mapping = ParseMapping(entry);
    bool again = false;
    for (const AddressMapping& earlier : mappings) {
      // Plain == is enough because ParseMapping has lowered both hosts; the same host with another
      // port is no repeat.
      again = again || (mapping && earlier.port == mapping->port && earlier.host == mapping->host);
    }
    if (!mapping || again) {
      bad = std::string(entry);
      return std::nullopt;
    }
    mappings.push_back(std::move(*mapping));
  }
  return AddressMap(std::move(mappings));
}

}  // namespace siltrow

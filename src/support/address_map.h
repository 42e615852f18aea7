// The Resolve list: host names whose connections go to an address the user gives instead of the
// resolver's answer ("cdn.localhost:443:127.0.0.1", as curl's --resolve), read from its text.
// Callers: the settings check, which refuses a malformed list; the connection layer, which
// connects to the given address and still names the host in Host and in TLS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ip_address.h"

namespace siltrow {

struct AddressMapping {
  std::string host;  // in lower case: host names compare without regard to case
  std::uint16_t port = 0;
  IpAddress address;
};

class AddressMap {
 public:
  AddressMap() = default;
  explicit AddressMap(std::vector<AddressMapping> mappings) : mappings_(std::move(mappings)) {}

  // The address given for `host` (in any case) and `port`; nothing when the list names neither.
  std::optional<IpAddress> Find(std::string_view host, std::uint16_t port) const;
  // True when the list names `host` for any port: the user chose that host's address.
  bool Names(std::string_view host) const;

  bool empty() const { return mappings_.empty(); }
  const std::vector<AddressMapping>& mappings() const { return mappings_; }

 private:
  std::vector<AddressMapping> mappings_;
};

// The list of `text`: entries "host:port:address" separated by blanks or commas, the host a
// name of letters, digits, "-", "_" and ".", the port 1 to 65535, the address an IPv4 or IPv6
// literal (the latter with or without brackets). Nothing when an entry is malformed or names a
// host and port a second time; `bad` then holds that entry. Text without entries is an empty list.
std::optional<AddressMap> ParseAddressMap(std::string_view text, std::string& bad);

}  // namespace siltrow

// Plain ASCII parsing of address literals, independent of the locale and of the system's
// resolver, so that the settings check and the network kinds read every text alike.
#include "support/ip_address.h"

#include <cstddef>
#include <vector>

namespace siltrow {
namespace {

constexpr std::size_t kIpv6Groups = 8;
constexpr std::size_t kLongestHexGroup = 4;

// The -1 for a character that is no hex digit is why the result is signed: ParseGroups tests for a
// negative before it converts to unsigned.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four bytes of dotted IPv4 text.
std::optional<std::array<std::uint8_t, 4>> ParseIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t part = 0; part < bytes.size(); ++part) {
    // The first three parts end at the next "."; the last takes all that is left. A fifth part
    // therefore fails in the digit loop: "1.2.3.4.5" leaves "4.5" as its last part, whose "." is
    // no digit.
    std::size_t end = part + 1 < bytes.size() ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view digits = text.substr(0, end);
    // A leading zero reads as octal to some tools ("010" is 8 there): such text is refused.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    // With at most three digits the value stays at 999 or below, so the sum cannot overflow before
    // the check against 255.
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    bytes[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(part + 1 < bytes.size() ? end + 1 : end);
  }
  return bytes;
}

// The 16-bit groups of `part`, a side of "::" or a whole address, appended to `groups`; its
// last group may be dotted IPv4 when `ipv4Tail`, which counts as two groups.
bool ParseGroups(std::string_view part, bool ipv4Tail, std::vector<std::uint16_t>& groups) {
  // An empty side is valid because "::" may stand at either end: "::1" has no head, "1::" no tail,
  // and "::" neither.
  if (part.empty()) return true;
  while (true) {
    std::size_t colon = part.find(':');
    std::string_view group = part.substr(0, colon);
    if (colon == std::string_view::npos && ipv4Tail && group.find('.') != std::string_view::npos) {
      std::optional<std::array<std::uint8_t, 4>> ipv4 = ParseIpv4(group);
      if (!ipv4) return false;
      groups.push_back(static_cast<std::uint16_t>(((*ipv4)[0] << 8) | (*ipv4)[1]));
      groups.push_back(static_cast<std::uint16_t>(((*ipv4)[2] << 8) | (*ipv4)[3]));
      return true;
    }
    // An empty group means a stray colon, such as the one ending "1::2:", after which nothing is
    // left to read. The limit of four digits keeps the value within 16 bits, so the cast below
    // loses nothing.
    if (group.empty() || group.size() > kLongestHexGroup) return false;
    unsigned value = 0;
    for (char c : group) {
      int digit = HexValue(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) return true;
    part.remove_prefix(colon + 1);
  }
}

// The groups before "::" go to `head`, those after it to `tail`. Without a "::" all eight go to
// `tail`, which then starts at index 0.
std::optional<IpAddress> ParseIpv6(std::string_view text) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(text, true, tail) || tail.size() != kIpv6Groups) return std::nullopt;
  } else {
    std::string_view after = text.substr(gap + 2);
    // ":::" passes this test, as only ":" is left after the first two colons; ParseGroups refuses
    // it for its empty group.
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!ParseGroups(text.substr(0, gap), false, head) || !ParseGroups(after, true, tail)) return std::nullopt;
    // "::" stands for at least one group of zeros.
    if (head.size() + tail.size() >= kIpv6Groups) return std::nullopt;
  }
  IpAddress address;
  address.ipv6 = true;
  auto put = [&](std::size_t index, std::uint16_t group) {
    address.bytes[2 * index] = static_cast<std::uint8_t>(group >> 8);
    address.bytes[2 * index + 1] = static_cast<std::uint8_t>(group & 0xFF);
  };
  for (std::size_t i = 0; i < head.size(); ++i) put(i, head[i]);
  // The tail is aligned to the end: "1::2:3" puts 1 at index 0 and 2 and 3 at indexes 6 and 7. The
  // groups between keep the zeros that `bytes` starts with.
  for (std::size_t i = 0; i < tail.size(); ++i) put(kIpv6Groups - tail.size() + i, tail[i]);
  return address;
}

// True for ::ffff:a.b.c.d, whose connect goes to the IPv4 address.
bool IsIpv4Mapped(const IpAddress& address) {
  if (!address.ipv6) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  return address.bytes[10] == 0xFF && address.bytes[11] == 0xFF;
}

std::string Ipv4Text(const std::uint8_t* bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

NetworkKind Ipv4Kind(const std::uint8_t* b) {
  if (b[0] == 0) return NetworkKind::kUnspecified;
  if (b[0] == 127) return NetworkKind::kLoopback;
  if (b[0] == 169 && b[1] == 254) return NetworkKind::kLinkLocal;
  // The masks keep the bits of the second byte that belong to the prefix: 31 & 0xF0 is 16, so
  // 172.31 is inside while 172.32 is not; 127 & 0xC0 is 64; 19 & 0xFE is 18.
  if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
      (b[0] == 100 && (b[1] & 0xC0) == 64) || (b[0] == 198 && (b[1] & 0xFE) == 18)) {
    return NetworkKind::kPrivate;
  }
  return NetworkKind::kPublic;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ParseIpv6(text);
  std::optional<std::array<std::uint8_t, 4>> ipv4 = ParseIpv4(text);
  if (!ipv4) return std::nullopt;
  IpAddress address;
  for (std::size_t i = 0; i < ipv4->size(); ++i) address.bytes[i] = (*ipv4)[i];
  return address;
}

std::string IpAddressText(const IpAddress& address) {
  if (!address.ipv6) return Ipv4Text(address.bytes.data());
  if (IsIpv4Mapped(address)) return "::ffff:" + Ipv4Text(address.bytes.data() + 12);
  std::array<unsigned, kIpv6Groups> groups{};
  for (std::size_t i = 0; i < kIpv6Groups; ++i) groups[i] = (address.bytes[2 * i] << 8) | address.bytes[2 * i + 1];
  // The first of the longest runs of zero groups, when it is two groups or more.
  std::size_t bestStart = kIpv6Groups;
  // Starting at 1 with a strict comparison passes over single zero groups and keeps the earlier of
  // two equal runs. If no run qualifies, `bestStart` stays at 8, an index the writing loop never
  // reaches.
  std::size_t bestLength = 1;
  for (std::size_t start = 0; start < kIpv6Groups;) {
    std::size_t end = start;
    while (end < kIpv6Groups && groups[end] == 0) ++end;
    if (end - start > bestLength) {
      bestStart = start;
      bestLength = end - start;
    }
    start = end == start ? start + 1 : end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < kIpv6Groups; ++i) {
    if (i == bestStart) {
      text += "::";
      // The loop's own increment steps over the last group of the run.
      i += bestLength - 1;
      continue;
    }
    // After "::" no separator is added, since the text already ends in a colon.
    if (!text.empty() && text.back() != ':') text += ':';
    std::string group;
    // Digits come lowest first, so each goes in at the front. The test for an empty group makes a
    // zero group give "0".
    for (unsigned value = groups[i]; value != 0 || group.empty(); value >>= 4) group.insert(group.begin(), kHex[value & 0xF]);
    text += group;
  }
  return text;
}

NetworkKind KindOf(const IpAddress& address) {
  const std::array<std::uint8_t, 16>& b = address.bytes;
  if (!address.ipv6) return Ipv4Kind(b.data());
  if (IsIpv4Mapped(address)) return Ipv4Kind(b.data() + 12);
  // The first 15 bytes are shared by :: and ::1; the last byte tells them apart.
  bool zeroHead = true;
  for (std::size_t i = 0; i < 15; ++i) zeroHead = zeroHead && b[i] == 0;
  if (zeroHead && b[15] == 0) return NetworkKind::kUnspecified;
  if (zeroHead && b[15] == 1) return NetworkKind::kLoopback;
  // The top two bits of the second byte separate the neighbours: fe80 to febf give 0x80, fec0 to
  // feff give 0xC0, and fe00 gives 0, which stays public.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return NetworkKind::kLinkLocal;
  if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)) return NetworkKind::kPrivate;
  return NetworkKind::kPublic;
}

bool IsLocalNetwork(const IpAddress& address) { return KindOf(address) != NetworkKind::kPublic; }

std::string_view KindName(NetworkKind kind) {
  switch (kind) {
    case NetworkKind::kLoopback:
      return "loopback";
    case NetworkKind::kPrivate:
      return "private";
    case NetworkKind::kLinkLocal:
      return "link-local";
    case NetworkKind::kUnspecified:
      return "unspecified";
    case NetworkKind::kPublic:
      break;
  }
  return "public";
}

}  // namespace siltrow

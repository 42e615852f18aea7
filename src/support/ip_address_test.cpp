/*
 * Checks the reading and writing of addresses against the system's inet_pton and inet_ntop, and
 * the network kinds against a table written out by hand. SystemReading and SystemText wrap the
 * system calls in the same IpAddress values, so that results compare directly. A fixed list covers
 * the edges of the syntax, and random addresses cover the round trip from value to text and back.
 */
#include "support/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace siltrow {
namespace {

// The system's reading of `text`, the oracle: inet_pton of IPv4 or IPv6.
std::optional<IpAddress> SystemReading(const std::string& text) {
  // Equality compares the flag and all 16 bytes, so the twelve bytes after an IPv4 address must
  // keep the zeros they start with here.
  IpAddress address;
  unsigned char bytes[16] = {};
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    std::memcpy(address.bytes.data(), bytes, 4);
    return address;
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    address.ipv6 = true;
    std::memcpy(address.bytes.data(), bytes, 16);
    return address;
  }
  return std::nullopt;
}

std::string SystemText(const IpAddress& address) {
  // INET6_ADDRSTRLEN has room for the longest text of either family and its terminating zero.
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
  return text;
}

TEST(ParseIpAddress, ReadsLiteralsAsTheSystemDoes) {
  // Valid and malformed texts stand together: where both readers refuse a text, two empty
  // optionals compare equal. A text that only one of them accepts fails the test.
  const char* const texts[] = {
      "127.0.0.1", "0.0.0.0", "255.255.255.255", "10.1.2.3", "1.2.3.04", "1.2.3", "1.2.3.4.5", "256.1.1.1",
      "1.2.3.", ".1.2.3", "1..2.3", "01.2.3.4", "0x7f.0.0.1", "1.2.3.4 ", " 1.2.3.4", "", "1.2.3.-4", "+1.2.3.4",
      "::", "::1", "1::", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1::2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", ":::", "1:::2", "1::2::3", ":1::2", "1::2:", "fe80::1", "FE80::ABCD",
      "fe80::12345", "::ffff:127.0.0.1", "::ffff:127.0.0.01", "::127.0.0.1", "1:2:3:4:5:6:1.2.3.4",
      "1:2:3:4:5:6:7:1.2.3.4", "1.2.3.4::", "::1.2.3.4:5", "2001:db8::g", "[::1]", "fe80::1%eth0",
      "fc00::", "2001:0db8:0000:0000:0000:0000:0000:0001", "0:0:0:0:0:0:0:0",
  };
  for (const char* text : texts) {
    EXPECT_EQ(ParseIpAddress(text), SystemReading(text)) << '"' << text << '"';
  }
}

TEST(IpAddressText, RoundTripsAndMatchesTheSystemsForm) {
  // The fixed seed repeats the same addresses from run to run with the same standard library, so
  // that a failure can be reproduced.
  std::mt19937 random(20260101);
  // Zero groups are frequent, so that every place and length of the "::" run comes up.
  std::uniform_int_distribution<int> byte(0, 255);
  std::bernoulli_distribution zeroGroup(0.5);
  for (int round = 0; round < 20000; ++round) {
    IpAddress address;
    // Every fourth round makes an IPv4 address, which gives 5000 of them and 15000 of IPv6.
    address.ipv6 = round % 4 != 0;
    std::size_t size = address.ipv6 ? 16 : 4;
    // Two bytes at a time make one IPv6 group, so that a group becomes zero as a whole. IPv4 bytes
    // are drawn without forced zeros.
    for (std::size_t i = 0; i < size; i += 2) {
      bool zero = address.ipv6 && zeroGroup(random);
      address.bytes[i] = zero ? 0 : static_cast<std::uint8_t>(byte(random));
      address.bytes[i + 1] = zero ? 0 : static_cast<std::uint8_t>(byte(random));
    }
    // These rounds (1, 51, 101 and so on) are odd, so `ipv6` is already true for them. Random
    // groups would practically never form the mapped prefix, hence the explicit one. Only byte 12
    // varies: the texts look like ::ffff:77.0.0.0.
    if (round % 50 == 1) {  // IPv4-mapped
      address.bytes.fill(0);
      address.bytes[10] = address.bytes[11] = 0xFF;
      address.bytes[12] = static_cast<std::uint8_t>(byte(random));
    }
    const std::string text = IpAddressText(address);
    // The text is read back by both readers. The system's reading catches a mistake that our
    // writer and parser might share and so hide from each other.
    EXPECT_EQ(ParseIpAddress(text), address) << text;
    EXPECT_EQ(SystemReading(text), address) << text;
    // The system writes ::a.b.c.d for the obsolete IPv4-compatible form; we write hexadecimal.
    bool compatible = address.ipv6 && address.bytes[12] != 0 && std::all_of(address.bytes.begin(), address.bytes.begin() + 12,
                                                                             [](std::uint8_t b) { return b == 0; });
    // Only the comparison of the texts is left out for that form; the two readings above cover it
    // as well.
    if (!compatible) {
      EXPECT_EQ(text, SystemText(address));
    }
  }
}

TEST(KindOf, TheNetworksAPublicPageMayNotReach) {
  const std::pair<const char*, NetworkKind> cases[] = {
      {"8.8.8.8", NetworkKind::kPublic},
      {"93.184.216.34", NetworkKind::kPublic},
      {"127.0.0.1", NetworkKind::kLoopback},
      {"127.255.255.254", NetworkKind::kLoopback},
      {"128.0.0.1", NetworkKind::kPublic},
      {"10.0.0.1", NetworkKind::kPrivate},
      {"10.255.255.255", NetworkKind::kPrivate},
      {"11.0.0.1", NetworkKind::kPublic},
      {"172.15.255.255", NetworkKind::kPublic},
      {"172.16.0.1", NetworkKind::kPrivate},
      {"172.31.255.255", NetworkKind::kPrivate},
      {"172.32.0.1", NetworkKind::kPublic},
      {"192.168.1.1", NetworkKind::kPrivate},
      {"192.169.0.1", NetworkKind::kPublic},
      {"100.63.255.255", NetworkKind::kPublic},
      {"100.64.0.1", NetworkKind::kPrivate},
      {"100.127.255.255", NetworkKind::kPrivate},
      {"100.128.0.1", NetworkKind::kPublic},
      {"198.18.0.1", NetworkKind::kPrivate},
      {"198.19.255.255", NetworkKind::kPrivate},
      {"198.20.0.1", NetworkKind::kPublic},
      {"169.254.169.254", NetworkKind::kLinkLocal},
      {"169.254.0.1", NetworkKind::kLinkLocal},
      {"169.253.0.1", NetworkKind::kPublic},
      {"0.0.0.0", NetworkKind::kUnspecified},
      {"0.1.2.3", NetworkKind::kUnspecified},
      {"::", NetworkKind::kUnspecified},
      {"::1", NetworkKind::kLoopback},
      {"::2", NetworkKind::kPublic},
      {"2001:db8::1", NetworkKind::kPublic},
      {"2606:4700::1111", NetworkKind::kPublic},
      {"fc00::1", NetworkKind::kPrivate},
      {"fdff:ffff::1", NetworkKind::kPrivate},
      {"fe00::1", NetworkKind::kPublic},
      {"fe80::1", NetworkKind::kLinkLocal},
      {"febf::1", NetworkKind::kLinkLocal},
      {"fec0::1", NetworkKind::kPrivate},
      {"ff02::1", NetworkKind::kPublic},
      {"::ffff:127.0.0.1", NetworkKind::kLoopback},
      {"::ffff:169.254.169.254", NetworkKind::kLinkLocal},
      {"::ffff:10.1.1.1", NetworkKind::kPrivate},
      {"::ffff:0.0.0.0", NetworkKind::kUnspecified},
      {"::ffff:8.8.8.8", NetworkKind::kPublic},
  };
  for (const auto& [text, kind] : cases) {
    std::optional<IpAddress> address = ParseIpAddress(text);
    // ASSERT ends the test here, because the lines below dereference the optional.
    ASSERT_TRUE(address) << text;
    // Comparing names rather than enumerators gives readable failures and runs KindName for each
    // kind.
    EXPECT_EQ(KindName(KindOf(*address)), KindName(kind)) << text;
    EXPECT_EQ(IsLocalNetwork(*address), kind != NetworkKind::kPublic) << text;
  }
}

}  // namespace
}  // namespace siltrow

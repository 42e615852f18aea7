#include "crawl/requisite_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace siltrow {
namespace {

std::optional<IpAddress> At(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::optional<IpAddress> address = ParseIpAddress(text);
  EXPECT_TRUE(address) << text;
  return address;
}

TEST(RequisiteAddress, AClosedAddressNeedsAnOwnServerAsClosedOrTheUsersWord) {
  struct Case {
    const char* own;  // nullptr: no own address known yet
    const char* other;
    bool named;
    bool admitted;
  };
  const Case cases[] = {
      // A public host is always asked.
      {"93.184.216.34", "151.101.1.69", false, true},
      {"127.0.0.1", "2606:4700::6810:85e5", false, true},
      {nullptr, "151.101.1.69", false, true},
      // A public page cannot reach the user's networks or machine...
      {"93.184.216.34", "127.0.0.1", false, false},
      {"93.184.216.34", "::1", false, false},
      {"93.184.216.34", "0.0.0.0", false, false},
      {"93.184.216.34", "10.0.0.5", false, false},
      {"93.184.216.34", "192.168.1.1", false, false},
      {"93.184.216.34", "169.254.169.254", false, false},  // a cloud's metadata service
      {"93.184.216.34", "fe80::1", false, false},
      {"93.184.216.34", "::ffff:127.0.0.1", false, false},
      {nullptr, "10.0.0.5", false, false},
      // ...unless the user named the host.
      {"93.184.216.34", "127.0.0.1", true, true},
      {"93.184.216.34", "169.254.169.254", true, true},
      // A server on a private network may draw from that network, not from the machine.
      {"192.168.1.10", "10.0.0.5", false, true},
      {"10.0.0.1", "169.254.1.1", false, true},
      {"192.168.1.10", "127.0.0.1", false, false},
      // A server on the machine itself may draw from anywhere.
      {"127.0.0.1", "127.0.0.2", false, true},
      {"::1", "192.168.1.1", false, true},
      {"127.0.0.1", "fe80::1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.own ? c.own : "unknown") + " -> " + c.other + (c.named ? " named" : ""));
    EXPECT_EQ(AdmitsRequisiteAddress(At(c.own), *At(c.other), c.named), c.admitted);
  }
}

}  // namespace
}  // namespace siltrow

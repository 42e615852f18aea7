#include "run/address_check.h"

#include <gtest/gtest.h>

#include <string>

namespace siltrow {
namespace {

IpAddress At(const char* text) { return ParseIpAddress(text).value(); }

TEST(AddressCheck, TheOwnServersAddressDecidesUnlessTheUserNamedTheHost) {
  std::string bad;
  RequisiteHosts hosts = RequisiteHosts::Parse("fonts.localhost", bad).value();
  AddressMap resolve = ParseAddressMap("media.localhost:443:127.0.0.1", bad).value();
  AddressCheck check(hosts, resolve, {At("127.0.0.1")});
  const IpAddress loopback = At("127.0.0.2");
  // Before the own server connected, it counts as public.
  EXPECT_FALSE(check.Admits("cdn.localhost", loopback));
  check.NoteOwn(At("127.0.0.3"));
  EXPECT_TRUE(check.Admits("cdn.localhost", loopback));
  // At an address the run treats as public, only the hosts the user named are asked.
  check.NoteOwn(At("127.0.0.1"));
  EXPECT_FALSE(check.Admits("cdn.localhost", loopback));
  EXPECT_TRUE(check.Admits("FONTS.localhost", loopback));
  EXPECT_TRUE(check.Admits("media.localhost", loopback));
  EXPECT_TRUE(check.Admits("cdn.localhost", At("151.101.1.69")));
}

}  // namespace
}  // namespace siltrow

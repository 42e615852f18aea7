/*
 * The tests run ParseAddressMap over tables of texts and check either the mappings it gives, in
 * the order of the text, or the entry it refuses, which comes back through `bad`. The last test
 * takes a parsed list and looks hosts up through Find and Names. Each row is parsed on its own, so
 * no row depends on another.
 */
#include "support/address_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace siltrow {
namespace {

// One mapping a row should give. The host is written in lower case, since that is how a mapping
// stores it, and the address is compared as text.
struct Expected {
  const char* host;
  std::uint16_t port;
  const char* address;  // as IpAddressText writes it
};

TEST(ParseAddressMap, ReadsEveryEntryOfTheList) {
  // The address is all that follows the second colon: "v6.localhost:443:::1" splits into the host,
  // 443 and "::1". The same host may stand twice when the ports differ.
  const std::pair<const char*, std::vector<Expected>> cases[] = {
      {"", {}},
      {" , ", {}},
      {"cdn.localhost:443:127.0.0.1", {{"cdn.localhost", 443, "127.0.0.1"}}},
      {"Site.LocalHost:8080:127.0.0.1", {{"site.localhost", 8080, "127.0.0.1"}}},
      {"site.localhost:443:127.0.0.1 cdn.localhost:443:127.0.0.1",
       {{"site.localhost", 443, "127.0.0.1"}, {"cdn.localhost", 443, "127.0.0.1"}}},
      {"a:1:10.0.0.1,b:2:10.0.0.2,  c:3:10.0.0.3\t",
       {{"a", 1, "10.0.0.1"}, {"b", 2, "10.0.0.2"}, {"c", 3, "10.0.0.3"}}},
      {"v6.localhost:443:::1", {{"v6.localhost", 443, "::1"}}},
      {"v6.localhost:443:[::1]", {{"v6.localhost", 443, "::1"}}},
      {"v6:65535:[2001:DB8::1]", {{"v6", 65535, "2001:db8::1"}}},
      {"host:80:1.2.3.4 host:81:1.2.3.5", {{"host", 80, "1.2.3.4"}, {"host", 81, "1.2.3.5"}}},
      {"under_score-dash.example:80:1.2.3.4", {{"under_score-dash.example", 80, "1.2.3.4"}}},
      {"127.0.0.1:8080:127.0.0.2", {{"127.0.0.1", 8080, "127.0.0.2"}}},
  };
  for (const auto& [text, expected] : cases) {
    // Filled beforehand, so that the check for "" below shows that a successful parse clears it.
    std::string bad = "left over";
    std::optional<AddressMap> map = ParseAddressMap(text, bad);
    // A failed row ends the test here, because the lines below read through `map`.
    ASSERT_TRUE(map) << text << " refused at " << bad;
    EXPECT_EQ(bad, "") << text;
    // The sizes must agree before the loop indexes both lists. For the rows without entries both
    // are 0, which tells an empty list from a refused one.
    ASSERT_EQ(map->mappings().size(), expected.size()) << text;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(map->mappings()[i].host, expected[i].host) << text;
      EXPECT_EQ(map->mappings()[i].port, expected[i].port) << text;
      EXPECT_EQ(IpAddressText(map->mappings()[i].address), expected[i].address) << text;
    }
  }
}

TEST(ParseAddressMap, RefusesAMalformedEntryAndNamesIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"cdn.localhost", "cdn.localhost"},
      {"cdn.localhost:443", "cdn.localhost:443"},
      {"cdn.localhost:443:", "cdn.localhost:443:"},
      {":443:127.0.0.1", ":443:127.0.0.1"},
      {"cdn.localhost::127.0.0.1", "cdn.localhost::127.0.0.1"},
      {"cdn.localhost:0:127.0.0.1", "cdn.localhost:0:127.0.0.1"},
      {"cdn.localhost:65536:127.0.0.1", "cdn.localhost:65536:127.0.0.1"},
      {"cdn.localhost:https:127.0.0.1", "cdn.localhost:https:127.0.0.1"},
      {"cdn.localhost:443:localhost", "cdn.localhost:443:localhost"},
      {"cdn.localhost:443:127.0.0.256", "cdn.localhost:443:127.0.0.256"},
      {"cdn.localhost:443:[127.0.0.1]", "cdn.localhost:443:[127.0.0.1]"},
      {"cdn.localhost:443:[::1", "cdn.localhost:443:[::1"},
      {"cdn.localhost:443:fe80::1%eth0", "cdn.localhost:443:fe80::1%eth0"},
      {"[::1]:443:127.0.0.1", "[::1]:443:127.0.0.1"},
      {"http://cdn.localhost:443:127.0.0.1", "http://cdn.localhost:443:127.0.0.1"},
      {"cdn/x:443:127.0.0.1", "cdn/x:443:127.0.0.1"},
      {"+cdn.localhost:443:127.0.0.1", "+cdn.localhost:443:127.0.0.1"},
      {"good:80:1.2.3.4 bad:80", "bad:80"},
      {"cdn.localhost:443:127.0.0.1;site.localhost:443:127.0.0.1", "cdn.localhost:443:127.0.0.1;site.localhost:443:127.0.0.1"},
      {"a:80:1.2.3.4 A:80:1.2.3.5", "A:80:1.2.3.5"},
  };
  for (const auto& [text, entry] : cases) {
    // Empty at the start, so a match below means that the parse wrote the entry.
    std::string bad;
    EXPECT_FALSE(ParseAddressMap(text, bad)) << text;
    EXPECT_EQ(bad, entry) << text;
  }
}

TEST(AddressMap, FindsByHostInAnyCaseAndPort) {
  std::string bad;
  // The two hosts have different ports, so a lookup can pair one host with the other's port.
  std::optional<AddressMap> map = ParseAddressMap("site.localhost:8443:127.0.0.1 cdn.localhost:443:[::1]", bad);
  ASSERT_TRUE(map);
  ASSERT_TRUE(map->Find("SITE.localhost", 8443));
  EXPECT_EQ(IpAddressText(*map->Find("site.localhost", 8443)), "127.0.0.1");
  EXPECT_EQ(IpAddressText(*map->Find("cdn.localhost", 443)), "::1");
  // Port 443 is in the list, but for cdn.localhost: host and port must match in one mapping.
  EXPECT_FALSE(map->Find("site.localhost", 443));
  // One letter short of a listed host: the whole name must match, not its beginning.
  EXPECT_FALSE(map->Find("site.localhos", 8443));
  EXPECT_FALSE(map->Find("media.localhost", 443));
  EXPECT_TRUE(map->Names("Cdn.Localhost"));
  EXPECT_FALSE(map->Names("media.localhost"));
  EXPECT_TRUE(AddressMap().empty());
  EXPECT_FALSE(AddressMap().Find("site.localhost", 8443));
}

}  // namespace
}  // namespace siltrow

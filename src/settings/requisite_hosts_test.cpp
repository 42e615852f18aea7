/*
 * Covers the three results of Parse: a list of names, the special words, and a refusal that
 * reports the offending word.
 */
#include "settings/requisite_hosts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace siltrow {
namespace {

TEST(RequisiteHosts, NamesMatchWholeAndDomainsMatchThemselvesAndBelow) {
  std::string bad;
  // Mixes a comma with a tab, two blanks and upper case, so splitting and lowering are tested
  // along with the matching.
  std::optional<RequisiteHosts> hosts = RequisiteHosts::Parse("cdn.example.org,\t.Media.NET  fonts_1.test", bad);
  ASSERT_TRUE(hosts) << bad;
  const std::pair<const char*, bool> cases[] = {
      {"cdn.example.org", true},   {"CDN.Example.ORG", true},   {"x.cdn.example.org", false},
      {"example.org", false},      {"dn.example.org", false},   {"media.net", true},
      {"img.media.net", true},     {"a.b.MEDIA.net", true},     {"somemedia.net", false},
      {"media.net.evil", false},   {"fonts_1.test", true},      {"", false},
  };
  for (const auto& [host, allowed] : cases) {
    EXPECT_EQ(hosts->Allows(host), allowed) << host;
    // With a list, every_ stays false, so Allows and Names must agree for each host.
    EXPECT_EQ(hosts->Names(host), allowed) << host;
  }
  EXPECT_FALSE(hosts->None());
}

TEST(RequisiteHosts, EveryHostIsAllowedButNoneIsNamed) {
  std::string bad;
  // The blanks around "*" are separators, which leaves it as the only word.
  std::optional<RequisiteHosts> every = RequisiteHosts::Parse(" * ", bad);
  ASSERT_TRUE(every);
  EXPECT_TRUE(every->Allows("anything.example"));
  EXPECT_FALSE(every->Names("anything.example"));
  for (const char* none : {"none", "NONE", " None "}) {
    std::optional<RequisiteHosts> hosts = RequisiteHosts::Parse(none, bad);
    ASSERT_TRUE(hosts) << none;
    EXPECT_TRUE(hosts->None()) << none;
    EXPECT_FALSE(hosts->Allows("cdn.example")) << none;
  }
  // A default-constructed choice equals the one that "none" gives.
  EXPECT_TRUE(RequisiteHosts().None());
}

TEST(RequisiteHosts, RefusesWhatIsNoListOfNames) {
  // Each text is paired with the word expected in `bad`. Where separators are all there is, no
  // word exists and `bad` holds the whole text, so " , " comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {" , ", " , "},          {"cdn.example *", "*"},  {"*.example.org", "*.example.org"},
      {"a.example b/c", "b/c"}, {"..", ".."},      {"host:443", "host:443"},
  };
  for (const auto& [text, word] : cases) {
    std::string bad;
    EXPECT_FALSE(RequisiteHosts::Parse(text, bad)) << text;
    EXPECT_EQ(bad, word) << text;
  }
}

}  // namespace
}  // namespace siltrow

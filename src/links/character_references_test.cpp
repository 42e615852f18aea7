#include "links/character_references.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace siltrow {
namespace {

TEST(CharacterReferences, DecodedAsABrowserReadsAttributeValues) {
  const struct {
    std::string_view value;
    std::string_view decoded;
  } cases[] = {
      {"a.php?x=1&amp;y=2", "a.php?x=1&y=2"},
      {"a.php?x=1&#38;y=2", "a.php?x=1&y=2"},
      {"a.php?x=1&#x26;y=2&#X26;z", "a.php?x=1&y=2&z"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"a&nbsp;b", "a\xC2\xA0" "b"},
      {"caf&#233;.htm", "caf\xC3\xA9.htm"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      // Without ";": legacy names and numbers count, unless a name goes on.
      {"x&amp", "x&"},
      {"x&amp;", "x&"},
      {"?a=1&amp=2", "?a=1&amp=2"},
      {"?a=1&ampx=2", "?a=1&ampx=2"},
      {"?a=1&amp.2", "?a=1&.2"},
      {"&#38", "&"},
      {"&apos", "&apos"},
      // Numbers of no character.
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#99999999999999999999;", "\xEF\xBF\xBD"},
      // Not references: kept as they are.
      {"a&b", "a&b"},
      {"&#;&#x;&", "&#;&#x;&"},
      {"&AMP;", "&AMP;"},
      {"&copy;", "&copy;"},
      {"", ""},
      // One pass: what a reference gives is not read again.
      {"&amp;amp;", "&amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeCharacterReferences(c.value), c.decoded) << c.value;
}

}  // namespace
}  // namespace siltrow

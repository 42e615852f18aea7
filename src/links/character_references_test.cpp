#include "links/character_references.h"

#include <gtest/gtest.h>

#include <string>

namespace siltrow {
namespace {

TEST(CharacterReferences, ReadAsABrowserReadsAnAttribute) {
  struct {
    std::string_view value, decoded;
  } cases[] = {
      {"a.php?x=1&amp;y=2", "a.php?x=1&y=2"},
      {"a&#38;b&#x26;c&#X26;d", "a&b&c&d"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"caf&#233;.htm", "caf\xC3\xA9.htm"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&nbsp;", "\xC2\xA0"},
      {"&#0;&#xD800;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#38x", "&x"},          // a number ends at its last digit, ";" or not
      // Without ";" only the old names count, and not before a letter, digit or "=".
      {"?a=1&amp", "?a=1&"},
      {"?a=1&amp b", "?a=1& b"},
      {"?a=1&ampx=2", "?a=1&ampx=2"},
      {"?a=1&amp=2", "?a=1&amp=2"},
      {"&nbsp", "&nbsp"},
      // An "&" that starts nothing stays.
      {"a&b", "a&b"},
      {"&", "&"},
      {"&#", "&#"},
      {"&#x;", "&#x;"},
      {"&unknown;", "&unknown;"},
      {"&amp;amp;", "&amp;"},
      {"", ""},
  };
  for (const auto& row : cases) EXPECT_EQ(DecodeCharacterReferences(row.value), row.decoded) << row.value;
}

}  // namespace
}  // namespace siltrow

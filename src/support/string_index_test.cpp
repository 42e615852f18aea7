#include "support/string_index.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace siltrow {
namespace {

// Strings that collide in few bytes and differ in length: "p0", "p1", ... with every tenth a
// prefix of the next.
std::string Nth(std::size_t n) { return n % 10 == 0 ? "p" + std::to_string(n / 10) : "p" + std::to_string(n) + "/x"; }

// Checks `index` against an independent set of what was appended, and that strings never
// appended are not found.
void ExpectSameAs(const StringIndex& index, const std::vector<std::string>& appended) {
  ASSERT_EQ(index.Count(), appended.size());
  std::unordered_set<std::string> held(appended.begin(), appended.end());
  for (std::size_t i = 0; i < appended.size(); ++i) {
    ASSERT_EQ(index.At(static_cast<std::uint32_t>(i + 1)), appended[i]);
    std::uint32_t found = index.Find(appended[i]);
    ASSERT_NE(found, 0u) << appended[i];
    ASSERT_EQ(index.At(found), appended[i]);
  }
  for (const std::string& absent : {std::string("q"), std::string(), std::string("p"), Nth(appended.size() + 7) + "z"}) {
    if (held.count(absent) == 0) {
      EXPECT_EQ(index.Find(absent), 0u) << absent;
    }
  }
}

TEST(StringIndex, FindsEveryStringAppendedAtAnySize) {
  StringIndex index;
  std::vector<std::string> appended;
  for (std::size_t n = 0; n < 5000; ++n) {
    appended.push_back(Nth(n));
    index.Append(appended.back());
    // Some strings again: Append does not look for them.
    if (n % 7 == 0) {
      appended.push_back(Nth(n / 2));
      index.Append(appended.back());
    }
  }
  ExpectSameAs(index, appended);
  EXPECT_EQ(index.Append("tail"), appended.size() + 1);
}

// A set emptied after a few strings, and after more than Clear empties slot by slot, finds
// nothing of before and works as new.
TEST(StringIndex, ClearForgetsEveryStringWhateverTheSizeItGrewTo) {
  StringIndex index;
  for (std::size_t size : {10u, 200000u, 3u}) {
    std::vector<std::string> appended;
    for (std::size_t n = 0; n < size; ++n) appended.push_back(Nth(n) + "#" + std::to_string(size));
    for (const std::string& text : appended) index.Append(text);
    ExpectSameAs(index, appended);
    index.Clear();
    EXPECT_EQ(index.Count(), 0u);
    EXPECT_EQ(index.ByteCount(), 0u);
    for (const std::string& text : appended) ASSERT_EQ(index.Find(text), 0u) << text;
  }
}

TEST(StringIndex, StringsAreCutAtTheBoundAndLongerOnesAreNeverFound) {
  StringIndex index;
  const std::string longest(StringIndex::kLongest, 'a');
  EXPECT_EQ(index.Append(longest + "bc"), 1u);
  EXPECT_EQ(index.At(1), longest);
  EXPECT_EQ(index.Find(longest), 1u);
  EXPECT_EQ(index.Find(longest + "bc"), 0u);
  EXPECT_EQ(index.Append(""), 2u);
  EXPECT_EQ(index.Find(""), 2u);
}

}  // namespace
}  // namespace siltrow

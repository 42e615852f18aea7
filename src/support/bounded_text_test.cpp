/*
 * The tests fill texts up to and past their bounds of 255 and 79 and check which characters
 * remain, then cover comparison, assignment, searching, editing and UpperCase.
 */
#include "support/bounded_text.h"

#include <gtest/gtest.h>

#include <string>

namespace siltrow {
namespace {

TEST(BoundedText, AssignmentAndConcatenationCutAtTheBound) {
  std::string long_text(300, 'x');
  Str255 a(long_text);
  EXPECT_EQ(a.size(), 255u);
  Str79 b(long_text);
  EXPECT_EQ(b.size(), 79u);

  // 250 characters leave room for 5, so of the nine appended only "bcdef" stays. The text is then
  // full, and appending 'z' changes nothing.
  Str255 c(std::string(250, 'a'));
  c += "bcdefghij";
  EXPECT_EQ(c.size(), 255u);
  EXPECT_EQ(c.view().substr(250), "bcdef");
  c += 'z';
  EXPECT_EQ(c.size(), 255u);

  // 254 characters and a two-byte line end make 256, so the cut falls between "\r" and "\n".
  Str255 d = Str255(std::string(254, 'a')) + "\r\n";
  EXPECT_EQ(d.back(), '\r');
}

TEST(BoundedText, MixedBoundsKeepTheLargerOne) {
  Str79 shortText(std::string(79, 's'));
  // 79 + 4 = 83 characters, more than a Str79 could hold: the result takes the bound of the right
  // operand.
  Str255 longer = shortText + Str255("tail");
  EXPECT_EQ(longer.size(), 83u);
  Str255 prefixed = "GET " + Str255(shortText);
  EXPECT_EQ(prefixed.size(), 83u);
  EXPECT_TRUE(shortText == Str255(std::string(79, 's')));
  EXPECT_TRUE(Str255("abc") == "abc");
  EXPECT_FALSE(Str255("abc") == "ab");
}

TEST(BoundedText, AssignsFromEveryTextForm) {
  Str255 text;
  text = "literal";
  EXPECT_EQ(text, "literal");
  text = std::string("owned");
  EXPECT_EQ(text, "owned");
  text = std::string_view("view");
  EXPECT_EQ(text, "view");
  Str79 cut;
  cut = std::string(100, 'c');
  EXPECT_EQ(cut.size(), 79u);
}

TEST(BoundedText, PositionsCountFromOne) {
  Str255 text("/dir/page.htm");
  EXPECT_EQ(text.Pos("/"), 1u);
  EXPECT_EQ(text.Pos("page"), 6u);
  EXPECT_EQ(text.Pos("none"), 0u);
  EXPECT_EQ(text.Pos('.'), 10u);
}

TEST(BoundedText, EditingOperations) {
  Str255 text("abcdef");
  text.EraseFront(2);
  EXPECT_EQ(text, "cdef");
  text.Truncate(2);
  EXPECT_EQ(text, "cd");
  text.PopBack();
  EXPECT_EQ(text, "c");
  // Only one character is left, so the count of 10 is cut to 1 and the size cannot wrap below
  // zero.
  text.EraseFront(10);
  EXPECT_TRUE(text.empty());
}

TEST(UpperCase, ChangesOnlyAToZ) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The 256 bytes are cut to 255, so byte 255 is lost and the loop below ends at 254.
  Str255 upper = UpperCase(Str255(all));
  for (int c = 0; c < 255; ++c) {
    char expected = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
    EXPECT_EQ(upper[static_cast<std::size_t>(c)], expected) << c;
  }
}

}  // namespace
}  // namespace siltrow

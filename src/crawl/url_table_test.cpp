#include "crawl/url_table.h"

#include <gtest/gtest.h>

#include <string>


namespace siltrow {
namespace {

class UrlTableTest : public ::testing::Test {
 protected:
  // The table's own operations, so the cases read as calls on the table under test.
  void ClearTable() { table_.Clear(); }
  void AddUrl(const Str255& path, std::uint8_t level) { table_.AddUrl(path, level); }
  bool IsKnownUrl(const Str255& path) const { return table_.IsKnownUrl(path); }
  std::uint16_t PendingCount() const { return table_.PendingCount(); }
  std::uint16_t NextPending(std::uint16_t index) const { return table_.NextPending(index); }
  std::uint16_t UrlCount() const { return table_.UrlCount(); }
  UrlEntry& EntryAt(std::uint16_t index) { return table_.EntryAt(index); }

  UrlTable table_{5};

  void FillWithDistinctPaths(int count) {
    for (int i = 1; i <= count; ++i) AddUrl(Str255("/p" + std::to_string(i) + ".htm"), 1);
  }
};

TEST_F(UrlTableTest, EmptyTableHasNothingPendingOrKnown) {
  EXPECT_EQ(UrlCount(), 0u);
  EXPECT_EQ(PendingCount(), 0u);
  EXPECT_EQ(NextPending(0), 1u);
  EXPECT_FALSE(IsKnownUrl(""));
  EXPECT_FALSE(IsKnownUrl("/"));
}

TEST_F(UrlTableTest, AddedEntriesKeepOrderLevelAndArePending) {
  AddUrl("/index.htm", 1);
  AddUrl("/a/b.htm", 2);
  ASSERT_EQ(UrlCount(), 2u);
  EXPECT_EQ(EntryAt(1).Path, "/index.htm");
  EXPECT_EQ(EntryAt(1).Level, 1u);
  EXPECT_FALSE(EntryAt(1).Done);
  EXPECT_EQ(EntryAt(2).Path, "/a/b.htm");
  EXPECT_EQ(EntryAt(2).Level, 2u);
  EXPECT_EQ(PendingCount(), 2u);
}

TEST_F(UrlTableTest, FullTableIgnoresFurtherPaths) {
  FillWithDistinctPaths(kUrlTableSize);
  ASSERT_EQ(UrlCount(), kUrlTableSize);
  EXPECT_EQ(EntryAt(kUrlTableSize).Path, "/p512.htm");

  AddUrl("/one-too-many.htm", 1);
  EXPECT_EQ(UrlCount(), kUrlTableSize);
  EXPECT_FALSE(IsKnownUrl("/one-too-many.htm"));
  EXPECT_EQ(EntryAt(kUrlTableSize).Path, "/p512.htm");
  EXPECT_EQ(NextPending(kUrlTableSize), kUrlTableSize + 1);
  EXPECT_EQ(PendingCount(), kUrlTableSize);
}

TEST_F(UrlTableTest, LevelIsComparedWithTheTablesLevelLimit) {
  struct Case {
    std::uint8_t maxLevel;
    std::uint8_t level;
    bool added;
  };
  const Case cases[] = {
      {5, 5, true},  {5, 6, false}, {5, 1, true},    {0, 1, false},
      {0, 0, true},  {255, 255, true}, {254, 255, false},
  };
  for (const Case& c : cases) {
    UrlTable table(c.maxLevel);
    table.AddUrl("/x.htm", c.level);
    EXPECT_EQ(table.UrlCount(), c.added ? 1u : 0u)
        << "MaxLevel " << int(c.maxLevel) << ", level " << int(c.level);
  }
}

TEST_F(UrlTableTest, PathsAreCutTo79AndComparedWhole) {
  std::string exact79 = "/" + std::string(78, 'e');
  std::string long80 = "/" + std::string(79, 'f');

  AddUrl(Str255(exact79), 1);
  EXPECT_EQ(EntryAt(1).Path.size(), 79u);
  EXPECT_TRUE(IsKnownUrl(Str255(exact79)));

  AddUrl(Str255(long80), 1);
  EXPECT_EQ(EntryAt(2).Path, long80.substr(0, 79));
  EXPECT_FALSE(IsKnownUrl(Str255(long80)));
  EXPECT_TRUE(IsKnownUrl(Str255(long80.substr(0, 79))));

  // The caller offers the long path again, as the link scan would: a second entry of the same
  // 79 characters.
  if (!IsKnownUrl(Str255(long80))) AddUrl(Str255(long80), 1);
  ASSERT_EQ(UrlCount(), 3u);
  EXPECT_EQ(EntryAt(3).Path, EntryAt(2).Path);
}

TEST_F(UrlTableTest, ComparisonIsExact) {
  AddUrl("/Dir/Page.htm", 1);
  struct Case {
    const char* path;
    bool known;
  };
  const Case cases[] = {
      {"/Dir/Page.htm", true},   {"/dir/Page.htm", false}, {"/Dir/Page.HTM", false},
      {"/Dir/Page.htm/", false}, {"/Dir/Page.ht", false},  {"Dir/Page.htm", false},
      {"/Dir/Page.htm ", false}, {"/Dir/./Page.htm", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsKnownUrl(c.path), c.known) << c.path;
}

TEST_F(UrlTableTest, DoneEntriesAreKnownButSkipped) {
  FillWithDistinctPaths(4);
  EntryAt(2).Done = true;
  EntryAt(3).Done = true;

  EXPECT_TRUE(IsKnownUrl("/p2.htm"));
  EXPECT_TRUE(IsKnownUrl("/p4.htm"));
  EXPECT_EQ(PendingCount(), 2u);

  struct Case {
    std::uint16_t index;
    std::uint16_t next;
  };
  const Case cases[] = {{0, 1}, {1, 4}, {2, 4}, {4, 5}, {5, 6}, {100, 101}};
  for (const Case& c : cases) EXPECT_EQ(NextPending(c.index), c.next) << "after " << c.index;

  EntryAt(1).Done = true;
  EntryAt(4).Done = true;
  EXPECT_EQ(PendingCount(), 0u);
  EXPECT_EQ(NextPending(0), 5u);
}

TEST_F(UrlTableTest, ClearTableEmptiesEverySlot) {
  FillWithDistinctPaths(kUrlTableSize);
  EntryAt(7).Done = true;
  ClearTable();
  EXPECT_EQ(UrlCount(), 0u);
  EXPECT_EQ(PendingCount(), 0u);
  EXPECT_FALSE(IsKnownUrl("/p1.htm"));
  for (std::uint16_t number = 1; number <= kUrlTableSize; ++number) {
    const UrlEntry& entry = EntryAt(number);
    ASSERT_TRUE(entry.Path.empty() && !entry.Done && entry.Level == 0) << "slot " << number;
  }
  AddUrl("/again.htm", 1);
  EXPECT_EQ(UrlCount(), 1u);
  EXPECT_EQ(EntryAt(1).Path, "/again.htm");
}

TEST_F(UrlTableTest, IndexOutsideTheTableTouchesNoEntry) {
  AddUrl("/kept.htm", 1);
  EntryAt(0).Done = true;
  EntryAt(0).Path = Str79("/stray");
  EntryAt(kUrlTableSize + 1).Level = 9;
  EXPECT_FALSE(EntryAt(1).Done);
  EXPECT_EQ(EntryAt(1).Path, "/kept.htm");
  EXPECT_TRUE(EntryAt(0).Path.empty());
  EXPECT_FALSE(IsKnownUrl("/stray"));
}

}  // namespace
}  // namespace siltrow

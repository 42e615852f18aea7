#include "crawl/url_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace siltrow {
namespace {

class UrlTableTest : public ::testing::Test {
 protected:
  // The table's own operations, so the cases read as calls on the table under test.
  void ClearTable() { table_.Clear(); }
  AddResult AddUrl(const Str255& path, std::uint8_t level) { return table_.AddUrl(path, level); }
  bool IsKnownUrl(const Str255& path) const { return table_.IsKnownUrl(path); }
  std::uint32_t PendingCount() const { return table_.PendingCount(); }
  std::uint32_t NextPending(std::uint32_t index) const { return table_.NextPending(index); }
  std::uint32_t UrlCount() const { return table_.UrlCount(); }
  UrlEntry EntryAt(std::uint32_t index) const { return table_.EntryAt(index); }
  void MarkDone(std::uint32_t index) { table_.MarkDone(index); }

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

TEST_F(UrlTableTest, FullTableIgnoresFurtherPathsAndCountsThem) {
  FillWithDistinctPaths(kUrlTableSize);
  ASSERT_EQ(UrlCount(), kUrlTableSize);
  EXPECT_EQ(EntryAt(kUrlTableSize).Path, "/p512.htm");
  EXPECT_EQ(table_.DroppedCount(), 0u);

  EXPECT_EQ(AddUrl("/one-too-many.htm", 1), AddResult::kFull);
  EXPECT_EQ(UrlCount(), kUrlTableSize);
  EXPECT_FALSE(IsKnownUrl("/one-too-many.htm"));
  EXPECT_EQ(EntryAt(kUrlTableSize).Path, "/p512.htm");
  EXPECT_EQ(NextPending(kUrlTableSize), kUrlTableSize + 1);
  EXPECT_EQ(PendingCount(), kUrlTableSize);

  // The link scan offers a refused path again from every page that names it: one link lost.
  AddUrl("/one-too-many.htm", 2);
  AddUrl("/another.htm", 1);
  // Too deep to be queued at all, so the full table loses nothing by it.
  EXPECT_EQ(AddUrl("/deep.htm", 6), AddResult::kTooDeep);
  EXPECT_EQ(table_.DroppedCount(), 2u);
  // Two long paths that share their first 79 characters are two links.
  AddUrl(Str255("/" + std::string(80, 'x') + "1"), 1);
  AddUrl(Str255("/" + std::string(80, 'x') + "2"), 1);
  EXPECT_EQ(table_.DroppedCount(), 4u);

  ClearTable();
  EXPECT_EQ(table_.DroppedCount(), 0u);
}

// A full table counts each refused path once, and past the bound of the paths it remembers it
// still counts every new one, with memory that no longer grows.
TEST(UrlTableCapacity, RefusedPathsAreCountedOnceWithinTheBound) {
  UrlTable table(5, 1);
  ASSERT_EQ(table.AddUrl("/kept.htm", 1), AddResult::kAdded);
  const std::size_t offered = UrlTable::kMostDroppedHeld + 1000;
  for (std::size_t n = 0; n < offered; ++n) {
    ASSERT_EQ(table.AddUrl(Str255("/p" + std::to_string(n)), 1), AddResult::kFull);
  }
  EXPECT_EQ(table.DroppedCount(), offered);
  for (std::size_t n = 0; n < 1000; ++n) table.AddUrl(Str255("/p" + std::to_string(n)), 1);
  EXPECT_EQ(table.DroppedCount(), offered);
  table.Clear();
  EXPECT_EQ(table.DroppedCount(), 0u);
}

TEST(UrlTableCapacity, CapacityAndPathBoundComeFromTheRun) {
  UrlTable table(5, 3, 255);
  EXPECT_EQ(table.Capacity(), 3u);
  const std::string long200 = "/" + std::string(199, 'a');
  const std::string long300 = "/" + std::string(299, 'b');
  EXPECT_EQ(table.AddUrl(Str255(long200), 1), AddResult::kAdded);
  EXPECT_EQ(table.AddUrl(Str255(long300), 1), AddResult::kAdded);
  EXPECT_EQ(table.AddUrl("/c.htm", 1), AddResult::kAdded);
  EXPECT_EQ(table.AddUrl("/d.htm", 1), AddResult::kFull);
  EXPECT_EQ(table.UrlCount(), 3u);
  EXPECT_EQ(table.DroppedCount(), 1u);
  // Kept whole up to the bound, and known by the whole text.
  EXPECT_EQ(table.EntryAt(1).Path.view(), long200);
  EXPECT_TRUE(table.IsKnownUrl(Str255(long200)));
  EXPECT_FALSE(table.IsKnownUrl(Str255(long200.substr(0, 79))));
  // The Str255 of the caller has already cut the longer one.
  EXPECT_EQ(table.EntryAt(2).Path.size(), 255u);
  EXPECT_TRUE(table.IsKnownUrl(Str255(long300)));

  UrlTable one(5, 1);
  EXPECT_EQ(one.AddUrl("/", 1), AddResult::kAdded);
  EXPECT_EQ(one.AddUrl("/", 1), AddResult::kFull);
  EXPECT_EQ(one.NextPending(0), 1u);
}

TEST_F(UrlTableTest, LevelIsComparedWithTheTablesLevelLimit) {
  struct Case {
    std::uint8_t maxLevel;
    std::uint8_t level;
    AddResult result;
  };
  const Case cases[] = {
      {5, 5, AddResult::kAdded},     {5, 6, AddResult::kTooDeep},   {5, 1, AddResult::kAdded},
      {0, 1, AddResult::kTooDeep},   {0, 0, AddResult::kAdded},     {255, 255, AddResult::kAdded},
      {254, 255, AddResult::kTooDeep},
  };
  for (const Case& c : cases) {
    UrlTable table(c.maxLevel);
    EXPECT_EQ(table.AddUrl("/x.htm", c.level), c.result)
        << "MaxLevel " << int(c.maxLevel) << ", level " << int(c.level);
    EXPECT_EQ(table.UrlCount(), c.result == AddResult::kAdded ? 1u : 0u);
    EXPECT_EQ(table.DroppedCount(), 0u);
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
  MarkDone(2);
  MarkDone(3);
  // Marking again, or an index without an entry, changes no count.
  MarkDone(3);
  MarkDone(0);
  MarkDone(5);

  EXPECT_TRUE(IsKnownUrl("/p2.htm"));
  EXPECT_TRUE(IsKnownUrl("/p4.htm"));
  EXPECT_EQ(PendingCount(), 2u);

  struct Case {
    std::uint32_t index;
    std::uint32_t next;
  };
  const Case cases[] = {{0, 1}, {1, 4}, {2, 4}, {4, 5}, {5, 6}, {100, 101}};
  for (const Case& c : cases) EXPECT_EQ(NextPending(c.index), c.next) << "after " << c.index;

  EXPECT_TRUE(EntryAt(2).Done);
  EXPECT_FALSE(EntryAt(4).Done);

  MarkDone(1);
  EXPECT_EQ(NextPending(0), 4u);
  MarkDone(4);
  EXPECT_EQ(PendingCount(), 0u);
  EXPECT_EQ(NextPending(0), 5u);
  EXPECT_EQ(NextPending(2), 5u);
}

TEST_F(UrlTableTest, ClearTableEmptiesEverySlot) {
  FillWithDistinctPaths(kUrlTableSize);
  MarkDone(7);
  MarkDone(1);
  ClearTable();
  EXPECT_EQ(UrlCount(), 0u);
  EXPECT_EQ(PendingCount(), 0u);
  EXPECT_FALSE(IsKnownUrl("/p1.htm"));
  for (std::uint32_t number = 0; number <= kUrlTableSize + 1; ++number) {
    const UrlEntry entry = EntryAt(number);
    ASSERT_TRUE(entry.Path.empty() && !entry.Done && entry.Level == 0) << "slot " << number;
  }
  AddUrl("/again.htm", 1);
  EXPECT_EQ(UrlCount(), 1u);
  EXPECT_EQ(EntryAt(1).Path, "/again.htm");
  EXPECT_FALSE(EntryAt(1).Done);
  EXPECT_EQ(NextPending(0), 1u);
  EXPECT_EQ(PendingCount(), 1u);
}

// A large table against a plain model: every added path is known and in its place, paths never
// added are not, and the pending walk matches a scan whatever the order entries are done in.
TEST(UrlTableModel, LargeTableAgreesWithAPlainModel) {
  constexpr std::uint32_t kEntries = 100000;
  UrlTable table(5, kEntries, 255);
  std::mt19937 random(19);
  std::vector<std::string> paths;
  std::unordered_set<std::string> added;
  // Paths that share long heads and differ late, as on a real site, and a few repeated.
  while (paths.size() < kEntries) {
    std::string path = "/docs/" + std::string(random() % 40, 'd') + "/page" + std::to_string(random() % 150000) + ".htm";
    if (!table.IsKnownUrl(Str255(path))) {
      ASSERT_EQ(table.AddUrl(Str255(path), static_cast<std::uint8_t>(1 + paths.size() % 5)), AddResult::kAdded);
      paths.push_back(path);
      added.insert(path);
    } else {
      ASSERT_TRUE(added.count(path)) << path;
    }
  }
  ASSERT_EQ(table.UrlCount(), kEntries);
  for (std::uint32_t number = 1; number <= kEntries; ++number) {
    ASSERT_EQ(table.EntryAt(number).Path.view(), paths[number - 1]);
    ASSERT_EQ(table.EntryAt(number).Level, 1 + (number - 1) % 5);
  }
  for (int n = 0; n < 150000; ++n) {
    std::string other = "/docs/page" + std::to_string(n) + ".htm";
    ASSERT_EQ(table.IsKnownUrl(Str255(other)), added.count(other) == 1) << other;
  }

  std::vector<bool> done(kEntries + 1, false);
  std::uint32_t doneCount = 0;
  auto modelNext = [&](std::uint32_t index) {
    std::uint32_t candidate = index + 1;
    while (candidate <= kEntries && done[candidate]) ++candidate;
    return candidate;
  };
  // The head of the table done in order, then the rest at random.
  for (std::uint32_t step = 0; step < 3 * kEntries; ++step) {
    std::uint32_t number = step < 1000 ? step + 1 : 1 + random() % kEntries;
    table.MarkDone(number);
    if (!done[number]) ++doneCount;
    done[number] = true;
    if (step % 97 == 0) {
      std::uint32_t from = random() % (kEntries + 2);
      ASSERT_EQ(table.NextPending(from), modelNext(from)) << "after " << from;
      ASSERT_EQ(table.NextPending(0), modelNext(0));
      ASSERT_EQ(table.PendingCount(), kEntries - doneCount);
    }
  }
  for (std::uint32_t number = 1; number <= kEntries; number += 101) ASSERT_TRUE(table.IsKnownUrl(Str255(paths[number - 1])));
}

}  // namespace
}  // namespace siltrow

// The URL table: every path the run has queued, in queue order, with its link depth and whether
// it was obtained. The run owns one table for the run and queues in it the links that the
// scans deliver. Entries are numbered 1 to UrlCount(); index 0 stands before the first entry.
// The table only grows during a run; Clear empties it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/bounded_text.h"
#include "support/string_index.h"

namespace siltrow {

// The capacity of a table when the settings name none.
inline constexpr std::uint32_t kUrlTableSize = 512;
// The longest path an entry keeps when the run names no other bound; longer ones are cut.
inline constexpr std::size_t kClassicPathBound = 79;

// One entry as the table hands it out: a copy, so that nothing written to it reaches the table.
struct UrlEntry {
  Str255 Path;
  bool Done = false;
  std::uint8_t Level = 0;
};

// What AddUrl did with a path.
enum class AddResult { kAdded, kTooDeep, kFull };

class UrlTable {
 public:
  // Links deeper than `maxLevel` are never queued; at most `capacity` entries are held; each
  // path is cut to `pathBound` characters (at most 255) on entry.
  explicit UrlTable(std::uint8_t maxLevel, std::uint32_t capacity = kUrlTableSize,
                    std::size_t pathBound = kClassicPathBound);

  // Removes every entry and forgets the refused paths; UrlCount and DroppedCount become 0.
  void Clear();
  // Appends `path` (cut to the path bound) at `level`. A level above the limit gives kTooDeep,
  // whether or not the table is full; otherwise a full table gives kFull and counts the path
  // among the dropped ones. Does not look for duplicates: the caller asks IsKnownUrl first.
  AddResult AddUrl(const Str255& path, std::uint8_t level);
  // True when an entry, done or pending, equals `path` exactly: same length, same bytes, case
  // counting. The path is compared whole, so one longer than the path bound never matches.
  // Costs the same whatever the number of entries.
  bool IsKnownUrl(const Str255& path) const;
  // The pending entry equal to `path` takes `level` when that is shallower than its own: a
  // shorter way to the document was found after the longer one. A done entry, or an unknown
  // path, changes nothing.
  void LowerLevel(const Str255& path, std::uint8_t level);
  // The number of entries 1 to UrlCount() that are not done.
  std::uint32_t PendingCount() const { return count() - done_; }
  // The first pending entry after `index`, or UrlCount() + 1 when none follows
  // (index + 1 for an index at or above UrlCount()). A walk from 0 to the end costs one step
  // per entry in all, and the done entries at the head of the table cost nothing.
  std::uint32_t NextPending(std::uint32_t index) const;
  // Entry `index` is obtained: it stays known and is no longer pending. An index outside 1 to
  // UrlCount(), or an entry already done, changes nothing.
  void MarkDone(std::uint32_t index);

  std::uint32_t UrlCount() const { return count(); }
  std::uint32_t Capacity() const { return capacity_; }
  // The longest path an entry keeps whole.
  std::size_t PathBound() const { return path_bound_; }
  // Distinct paths refused because the table was full: a path offered again is counted once,
  // as long as fewer than kMostDroppedHeld were refused; past that, memory stays bounded and
  // further refusals are counted without that check (a page of millions of links cannot grow
  // the table's memory without end).
  std::uint32_t DroppedCount() const { return dropped_count_; }
  static constexpr std::size_t kMostDroppedHeld = 1 << 20;
  // Entry `index`, 1 to UrlCount(); any other index gives an empty entry (empty path, not
  // done, level 0).
  UrlEntry EntryAt(std::uint32_t index) const;

 private:
  // One row: its level and state; its path is string number n of paths_ for row n.
  struct Row {
    std::uint8_t level;
    bool done;
  };

  std::uint32_t count() const { return static_cast<std::uint32_t>(rows_.size()); }

  std::vector<Row> rows_;  // entry number n is rows_[n - 1]
  StringIndex paths_;      // entry n's path is paths_.At(n)
  // Hashes of the paths a full table refused, to count each once; at most kMostDroppedHeld.
  std::unordered_set<std::uint64_t> dropped_;
  std::uint32_t dropped_count_ = 0;
  std::uint32_t done_ = 0;
  // Entries 1 to done_head_ are all done: NextPending starts after them.
  std::uint32_t done_head_ = 0;
  std::uint32_t capacity_;
  std::size_t path_bound_;
  std::uint8_t max_level_;
};

}  // namespace siltrow

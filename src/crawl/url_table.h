// The URL table: every path the run has queued, in queue order, with its link depth and whether
// it was obtained. The run owns one table for the run and lends it to the link scan (new
// links). Entries are numbered 1 to UrlCount(); index 0 stands before the first entry. The
// table only grows during a run; Clear empties it.
#pragma once

#include <cstdint>

#include "support/bounded_text.h"

namespace siltrow {

inline constexpr std::uint16_t kUrlTableSize = 512;

struct UrlEntry {
  Str79 Path;
  bool Done = false;
  std::uint8_t Level = 0;
};

class UrlTable {
 public:
  // Links deeper than `maxLevel` are never queued.
  explicit UrlTable(std::uint8_t maxLevel) : max_level_(maxLevel) {}

  // Empties all 512 slots (empty path, not done, level 0); UrlCount becomes 0.
  void Clear();
  // Appends `path` (cut to 79 characters) unless the table is full or `level` exceeds the
  // level limit; a refused path is not reported. Does not look for duplicates: the caller asks
  // IsKnownUrl first.
  void AddUrl(const Str255& path, std::uint8_t level);
  // True when an entry, done or pending, equals `path` exactly: same length, same bytes, case
  // counting. The path is compared whole, so one longer than 79 characters never matches.
  bool IsKnownUrl(const Str255& path) const;
  // The number of entries 1 to UrlCount() that are not done.
  std::uint16_t PendingCount() const;
  // The first pending entry after `index`, or UrlCount() + 1 when none follows
  // (index + 1 for an index at or above UrlCount()).
  std::uint16_t NextPending(std::uint16_t index) const;

  std::uint16_t UrlCount() const { return count_; }
  // Entry `index`, 1 to 512; the run reads Path and Level and sets Done through it. Any other
  // index yields a spare empty entry that belongs to no number, so a stray write harms no row.
  UrlEntry& EntryAt(std::uint16_t index);

 private:
  UrlEntry entries_[kUrlTableSize];  // entry number n lives in entries_[n - 1]
  std::uint16_t count_ = 0;
  std::uint8_t max_level_;
  UrlEntry spare_;
};

}  // namespace siltrow

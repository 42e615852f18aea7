// The URL table as rows in queue order, the path bytes in one buffer and an open-addressing
// index over the rows, so that a look-up costs a hash and a probe or two at any size.
#include "crawl/url_table.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace siltrow {
namespace {

// The index doubles before it is half full; it starts at this many slots.
constexpr std::size_t kFirstIndexSlots = 64;

std::uint64_t HashOf(std::string_view path) { return std::hash<std::string_view>{}(path); }

}  // namespace

UrlTable::UrlTable(std::uint8_t maxLevel, std::uint32_t capacity, std::size_t pathBound)
    : capacity_(capacity), path_bound_(std::min<std::size_t>(pathBound, Str255::kBound)), max_level_(maxLevel) {
  Clear();
}

void UrlTable::Clear() {
  rows_.clear();
  paths_.clear();
  slots_.assign(kFirstIndexSlots, Slot{});
  dropped_.clear();
  done_ = 0;
  done_head_ = 0;
}

AddResult UrlTable::AddUrl(const Str255& path, std::uint8_t level) {
  if (level > max_level_) return AddResult::kTooDeep;
  std::string_view kept = path.view().substr(0, path_bound_);
  std::uint64_t hash = HashOf(kept);
  if (count() >= capacity_) {
    // The whole path: two long paths that share their cut are two links not queued.
    dropped_.insert(kept.size() == path.size() ? hash : HashOf(path.view()));
    return AddResult::kFull;
  }
  Place place = static_cast<Place>(paths_.size()) << 8 | kept.size();
  rows_.push_back(Row{place, level, false});
  paths_.append(kept);
  if (2 * rows_.size() > slots_.size()) GrowIndex();
  Index(Slot{count(), static_cast<std::uint32_t>(hash), place});
  return AddResult::kAdded;
}

bool UrlTable::IsKnownUrl(const Str255& path) const {
  if (path.size() > path_bound_) return false;
  std::uint32_t hash = static_cast<std::uint32_t>(HashOf(path.view()));
  std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& candidate = slots_[slot];
    if (candidate.number == 0) return false;
    if (candidate.hash == hash && PathAt(candidate.place) == path.view()) return true;
  }
}

std::uint32_t UrlTable::NextPending(std::uint32_t index) const {
  if (index >= count()) return index + 1;
  std::uint32_t candidate = std::max(index, done_head_) + 1;
  while (candidate <= count() && rows_[candidate - 1].done) ++candidate;
  return candidate;
}

void UrlTable::MarkDone(std::uint32_t index) {
  if (index < 1 || index > count() || rows_[index - 1].done) return;
  rows_[index - 1].done = true;
  ++done_;
  while (done_head_ < count() && rows_[done_head_].done) ++done_head_;
}

UrlEntry UrlTable::EntryAt(std::uint32_t index) const {
  if (index < 1 || index > count()) return UrlEntry{};
  const Row& row = rows_[index - 1];
  return UrlEntry{Str255(PathAt(row.place)), row.done, row.level};
}

// The entry goes into the first free slot of its probe sequence.
void UrlTable::Index(Slot entry) {
  std::size_t mask = slots_.size() - 1;
  std::size_t slot = entry.hash & mask;
  while (slots_[slot].number != 0) slot = (slot + 1) & mask;
  slots_[slot] = entry;
}

void UrlTable::GrowIndex() {
  std::vector<Slot> old(2 * slots_.size(), Slot{});
  old.swap(slots_);
  for (const Slot& entry : old) {
    if (entry.number != 0) Index(entry);
  }
}

}  // namespace siltrow

// The URL table as rows in queue order beside a StringIndex of their paths, so that a look-up
// costs a hash and a probe or two at any size.
#include "crawl/url_table.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace siltrow {
namespace {

std::uint64_t HashOf(std::string_view path) { return std::hash<std::string_view>{}(path); }

}  // namespace

UrlTable::UrlTable(std::uint8_t maxLevel, std::uint32_t capacity, std::size_t pathBound)
    : capacity_(capacity), path_bound_(std::min<std::size_t>(pathBound, Str255::kBound)), max_level_(maxLevel) {
  Clear();
}

void UrlTable::Clear() {
  rows_.clear();
  paths_.Clear();
  dropped_.clear();
  dropped_count_ = 0;
  done_ = 0;
  done_head_ = 0;
}

AddResult UrlTable::AddUrl(const Str255& path, std::uint8_t level) {
  if (level > max_level_) return AddResult::kTooDeep;
  std::string_view kept = path.view().substr(0, path_bound_);
  if (count() >= capacity_) {
    // The whole path: two long paths that share their cut are two links not queued.
    std::uint64_t hash = HashOf(path.view());
    if (dropped_.size() < kMostDroppedHeld ? dropped_.insert(hash).second : dropped_.count(hash) == 0) {
      ++dropped_count_;
    }
    return AddResult::kFull;
  }
  rows_.push_back(Row{level, false});
  paths_.Append(kept);
  return AddResult::kAdded;
}

bool UrlTable::IsKnownUrl(const Str255& path) const {
  if (path.size() > path_bound_) return false;
  return paths_.Find(path.view()) != 0;
}

void UrlTable::LowerLevel(const Str255& path, std::uint8_t level) {
  if (path.size() > path_bound_) return;
  const std::uint32_t index = paths_.Find(path.view());
  if (index == 0) return;
  Row& row = rows_[index - 1];
  if (!row.done && level < row.level) row.level = level;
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
  return UrlEntry{Str255(paths_.At(index)), row.done, row.level};
}

}  // namespace siltrow

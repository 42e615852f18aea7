// The URL table as one fixed array; every look-up is a linear scan, which the 512 entries
// allow.
#include "crawl/url_table.h"

namespace siltrow {

void UrlTable::Clear() {
  for (UrlEntry& entry : entries_) entry = UrlEntry{};
  count_ = 0;
}

void UrlTable::AddUrl(const Str255& path, std::uint8_t level) {
  if (count_ == kUrlTableSize) return;
  if (level > max_level_) return;
  UrlEntry& entry = entries_[count_++];
  entry.Path = path.view();
  entry.Done = false;
  entry.Level = level;
}

bool UrlTable::IsKnownUrl(const Str255& path) const {
  for (std::uint16_t number = count_; number >= 1; --number) {
    if (entries_[number - 1].Path == path) return true;
  }
  return false;
}

std::uint16_t UrlTable::PendingCount() const {
  std::uint16_t pending = 0;
  for (std::uint16_t number = 1; number <= count_; ++number) {
    if (!entries_[number - 1].Done) ++pending;
  }
  return pending;
}

std::uint16_t UrlTable::NextPending(std::uint16_t index) const {
  std::uint16_t candidate = index + 1;
  while (candidate <= count_ && entries_[candidate - 1].Done) ++candidate;
  return candidate;
}

UrlEntry& UrlTable::EntryAt(std::uint16_t index) {
  if (index >= 1 && index <= kUrlTableSize) return entries_[index - 1];
  spare_ = UrlEntry{};
  return spare_;
}

}  // namespace siltrow

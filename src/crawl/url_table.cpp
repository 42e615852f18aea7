// The URL table as one fixed array; every look-up is a linear scan, which the 512 entries
// allow.
#include "crawl/url_table.h"

#include "run/settings.h"

namespace siltrow {
namespace {

struct UrlTable {
  UrlEntry Entries[kUrlTableSize];  // entry number n lives in Entries[n - 1]
  std::uint16_t UrlCount = 0;
};

UrlTable table;
UrlEntry spare;

}  // namespace

void ClearTable() {
  for (UrlEntry& entry : table.Entries) entry = UrlEntry{};
  table.UrlCount = 0;
}

void AddUrl(const Str255& path, std::uint8_t level) {
  if (table.UrlCount == kUrlTableSize) return;
  if (level > CurrentSettings().MaxLevel) return;
  UrlEntry& entry = table.Entries[table.UrlCount++];
  entry.Path = path.view();
  entry.Done = false;
  entry.Level = level;
}

bool IsKnownUrl(const Str255& path) {
  for (std::uint16_t number = table.UrlCount; number >= 1; --number) {
    if (table.Entries[number - 1].Path == path) return true;
  }
  return false;
}

std::uint16_t PendingCount() {
  std::uint16_t pending = 0;
  for (std::uint16_t number = 1; number <= table.UrlCount; ++number) {
    if (!table.Entries[number - 1].Done) ++pending;
  }
  return pending;
}

std::uint16_t NextPending(std::uint16_t index) {
  std::uint16_t candidate = index + 1;
  while (candidate <= table.UrlCount && table.Entries[candidate - 1].Done) ++candidate;
  return candidate;
}

std::uint16_t UrlCount() { return table.UrlCount; }

UrlEntry& EntryAt(std::uint16_t index) {
  if (index >= 1 && index <= kUrlTableSize) return table.Entries[index - 1];
  spare = UrlEntry{};
  return spare;
}

}  // namespace siltrow

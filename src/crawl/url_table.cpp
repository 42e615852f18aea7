// Placeholder until the table lands.
#include "crawl/url_table.h"
namespace siltrow {
namespace { UrlEntry entries[kUrlTableSize + 1]; }
void ClearTable() {}
void AddUrl(const Str255&, std::uint8_t) {}
bool IsKnownUrl(const Str255&) { return false; }
std::uint16_t PendingCount() { return 0; }
std::uint16_t NextPending(std::uint16_t index) { return index + 1; }
std::uint16_t UrlCount() { return 0; }
UrlEntry& EntryAt(std::uint16_t index) { return entries[index]; }
}  // namespace siltrow

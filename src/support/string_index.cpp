#include "support/string_index.h"

#include <algorithm>
#include <functional>

namespace siltrow {
namespace {

// The index doubles before it is half full; it starts at this many slots.
constexpr std::size_t kFirstIndexSlots = 64;
// Clear empties slot by slot up to this many filled slots, and wipes the whole index beyond.
constexpr std::size_t kMostFilledNoted = 1 << 16;

std::uint32_t HashOf(std::string_view text) { return static_cast<std::uint32_t>(std::hash<std::string_view>{}(text)); }

}  // namespace

void StringIndex::Clear() {
  places_.clear();
  bytes_.clear();
  if (slots_.empty()) {
    slots_.assign(kFirstIndexSlots, Slot{});
  } else if (filled_complete_) {
    for (std::uint32_t slot : filled_) slots_[slot] = Slot{};
  } else {
    std::fill(slots_.begin(), slots_.end(), Slot{});
  }
  filled_.clear();
  filled_complete_ = true;
}

std::uint32_t StringIndex::Append(std::string_view text) {
  std::string_view kept = text.substr(0, kLongest);
  Place place = static_cast<Place>(bytes_.size()) << 8 | kept.size();
  places_.push_back(place);
  bytes_.append(kept);
  if (2 * places_.size() > slots_.size()) GrowIndex();
  Index(Slot{Count(), HashOf(kept), place});
  return Count();
}

std::uint32_t StringIndex::Find(std::string_view text) const {
  if (text.size() > kLongest) return 0;
  std::uint32_t hash = HashOf(text);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& candidate = slots_[slot];
    if (candidate.number == 0) return 0;
    if (candidate.hash == hash && PathAt(candidate.place) == text) return candidate.number;
  }
}

// The string goes into the first free slot of its probe sequence.
void StringIndex::Index(Slot entry) {
  std::size_t mask = slots_.size() - 1;
  std::size_t slot = entry.hash & mask;
  while (slots_[slot].number != 0) slot = (slot + 1) & mask;
  slots_[slot] = entry;
  if (!filled_complete_) return;
  if (filled_.size() == kMostFilledNoted) {
    filled_complete_ = false;
    filled_ = {};
  } else {
    filled_.push_back(static_cast<std::uint32_t>(slot));
  }
}

void StringIndex::GrowIndex() {
  std::vector<Slot> old(2 * slots_.size(), Slot{});
  old.swap(slots_);
  filled_.clear();
  filled_complete_ = true;
  for (const Slot& entry : old) {
    if (entry.number != 0) Index(entry);
  }
}

}  // namespace siltrow

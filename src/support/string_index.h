// Strings of at most 255 bytes kept in insertion order, their bytes one after the other in one
// buffer, with an open-addressed hash index over them: a look-up costs a hash and a probe or
// two at any size. Callers: the URL table (its paths) and the link scan (the links one page
// has offered).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace siltrow {

class StringIndex {
 public:
  // The longest string held; Append cuts longer ones.
  static constexpr std::size_t kLongest = 255;

  StringIndex() { Clear(); }

  // Removes every string; the index keeps the size it grew to, so a set that is filled and
  // emptied again and again does not allocate again.
  void Clear();
  // Appends `text` (cut to kLongest bytes) as string number Count() + 1 and returns that
  // number. Does not look for an equal string: the caller asks Find first when it must.
  std::uint32_t Append(std::string_view text);
  // The number of a string equal to `text` (same bytes, same length; one of them when it was
  // appended more than once), 0 when none is.
  std::uint32_t Find(std::string_view text) const;
  // String `number`, 1 to Count().
  std::string_view At(std::uint32_t number) const { return PathAt(places_[number - 1]); }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(places_.size()); }
  // The bytes of the strings held, without the index.
  std::size_t ByteCount() const { return bytes_.size(); }

 private:
  // Where a string lies in bytes_: its offset times 256 plus its length.
  using Place = std::uint64_t;
  // A slot of the index: a string number (0: free), its hash and place, so that a look-up
  // reads only the slot and, when the hashes agree, the string; a growing index reads none.
  struct Slot {
    std::uint32_t number;
    std::uint32_t hash;
    Place place;
  };

  std::string_view PathAt(Place place) const { return std::string_view(bytes_).substr(place >> 8, place & 0xFF); }
  void Index(Slot slot);
  void GrowIndex();

  std::vector<Place> places_;  // string number n is places_[n - 1]
  std::string bytes_;
  // Never more than half full, so a look-up ends after a few probes; a power of two in size.
  std::vector<Slot> slots_;
  // The slots filled since the last Clear, while they are few: Clear then empties only them.
  std::vector<std::uint32_t> filled_;
  bool filled_complete_ = true;
};

}  // namespace siltrow

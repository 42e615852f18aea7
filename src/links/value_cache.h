// The new values of one page's links, kept so that a value the page names again (navigation,
// images, anchors) is not formed again: forming one asks for a local name, a file URL or the
// mirror. Used by both rewrites, each for one page at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace siltrow {

// A table of slots chosen by the value's hash, sized to the page (a small page does not pay
// for slots it could never fill); a value whose slot holds another one takes the slot over, so
// memory stays bounded and a page whose links all differ pays one hash and one comparison per
// link. Without memory for the slots every value is formed afresh.
class ValueCache {
 public:
  // `mostSlots` bounds the table below its usual most, for keys that a page holds few of.
  explicit ValueCache(std::size_t pageSize, std::size_t mostSlots = kMostSlots)
      : slot_count_(std::clamp<std::size_t>(std::bit_ceil(pageSize / kBytesPerSlot + 1), kFewestSlots,
                                            std::clamp(mostSlots, kFewestSlots, kMostSlots))),
        slots_(new (std::nothrow) Slot[slot_count_]) {}

  // The new value of `value` where it stands (`where`: its quoting and kind of text, as the
  // caller tells them apart): what `form()` gave the first time, nullptr when it gave none (the
  // value stays as it is). `form` returns a const std::string*.
  template <typename Form>
  const std::string* Of(std::string_view value, int where, Form&& form) {
    if (!slots_) return form();
    Slot& slot = slots_[std::hash<std::string_view>{}(value) % slot_count_];
    if (!slot.used || slot.where != where || slot.value != value) {
      const std::string* formed = form();
      slot.used = true;
      slot.where = where;
      slot.value.assign(value);
      slot.changed = formed != nullptr;
      if (formed) slot.newValue.assign(*formed);
    }
    return slot.changed ? &slot.newValue : nullptr;
  }

 private:
  static constexpr std::size_t kFewestSlots = 16;
  static constexpr std::size_t kMostSlots = 4096;
  // A link tag with its value takes a few dozen bytes at the least.
  static constexpr std::size_t kBytesPerSlot = 64;
  struct Slot {
    bool used = false;
    int where = 0;
    bool changed = false;
    std::string value;
    std::string newValue;
  };
  std::size_t slot_count_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace siltrow

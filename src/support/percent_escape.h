// The %XX form of a byte (upper-case hex digits), used wherever a byte must not appear as
// itself: the request target of the fetch and the file URLs of the rewrite.
#pragma once

#include <string_view>

namespace siltrow {

// The three characters; the view lives as long as the object.
class PercentEscape {
 public:
  explicit PercentEscape(unsigned char byte) {
    constexpr char kHexDigits[] = "0123456789ABCDEF";
    text_[0] = '%';
    text_[1] = kHexDigits[byte >> 4];
    text_[2] = kHexDigits[byte & 0x0F];
  }
  std::string_view view() const { return {text_, sizeof text_}; }

 private:
  char text_[3];
};

}  // namespace siltrow

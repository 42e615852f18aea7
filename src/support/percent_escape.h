// The %XX form of a byte (upper-case hex digits), used wherever a byte must not appear as
// itself: the request target of the fetch, the file URLs of the rewrite, and the log and
// console copy of text that came from a server.
#pragma once

#include <string>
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

// `text` with every control byte (below 0x20, and 0x7F) as %XX and every other byte as it is,
// so that a server's text can neither end a log line, cut the log at a Ctrl-Z nor steer the
// console. A "%" stays itself: the copy is for reading, not for decoding.
inline std::string EscapeControlBytes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      escaped += PercentEscape(byte).view();
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace siltrow

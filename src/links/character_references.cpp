#include "links/character_references.h"

#include <cstddef>

#include "support/bounded_text.h"

namespace siltrow {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

struct NamedReference {
  std::string_view name;
  std::string_view text;
  bool withoutSemicolon;  // a browser also takes it without its ";"
};

constexpr NamedReference kNamedReferences[] = {
    {"amp", "&", true},   {"lt", "<", true},    {"gt", ">", true},
    {"quot", "\"", true}, {"apos", "'", false}, {"nbsp", "\xC2\xA0", true},
};

bool IsAsciiAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int DigitValue(char c, int radix) {
  int value = HexDigitValue(c);
  return value < radix ? value : -1;
}

// The numeric reference at the start of `rest` (after "&#"): its length and character, or 0.
std::size_t ReadNumeric(std::string_view rest, char32_t& point) {
  std::size_t at = 0;
  int radix = 10;
  if (!rest.empty() && (rest[0] == 'x' || rest[0] == 'X')) {
    radix = 16;
    at = 1;
  }
  std::size_t digitsStart = at;
  char32_t value = 0;
  for (int digit; at < rest.size() && (digit = DigitValue(rest[at], radix)) >= 0; ++at) {
    // Past the last code point the number stays there: any longer one names no character either.
    value = value > kLastCodePoint ? value : value * static_cast<char32_t>(radix) + static_cast<char32_t>(digit);
  }
  if (at == digitsStart) return 0;
  if (at < rest.size() && rest[at] == ';') ++at;
  point = value;
  return at;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t point) {
  if (point == 0 || point > kLastCodePoint || (point >= 0xD800 && point <= 0xDFFF)) point = kReplacementCharacter;
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

std::string DecodeCharacterReferences(std::string_view value) {
  std::string decoded;
  decoded.reserve(value.size());
  std::size_t at = 0;
  while (at < value.size()) {
    std::size_t amp = value.find('&', at);
    if (amp == std::string_view::npos) amp = value.size();
    decoded.append(value.substr(at, amp - at));
    if (amp == value.size()) break;
    std::string_view rest = value.substr(amp + 1);
    at = amp + 1;
    if (rest.starts_with('#')) {
      char32_t point = 0;
      if (std::size_t length = ReadNumeric(rest.substr(1), point)) {
        AppendUtf8(decoded, point);
        at += 1 + length;
        continue;
      }
    } else {
      bool matched = false;
      for (const NamedReference& ref : kNamedReferences) {
        if (!rest.starts_with(ref.name)) continue;
        std::string_view after = rest.substr(ref.name.size());
        if (after.starts_with(';')) {
          at += ref.name.size() + 1;
        } else if (ref.withoutSemicolon && (after.empty() || (!IsAsciiAlphanumeric(after[0]) && after[0] != '='))) {
          at += ref.name.size();
        } else {
          continue;
        }
        decoded += ref.text;
        matched = true;
        break;
      }
      if (matched) continue;
    }
    decoded += '&';
  }
  return decoded;
}

}  // namespace siltrow

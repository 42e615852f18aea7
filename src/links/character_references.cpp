#include "links/character_references.h"

#include <cstdint>

#include "support/bounded_text.h"

namespace siltrow {
namespace {

bool IsAsciiAlphanumeric(char c) { return (c >= '0' && c <= '9') || (UpperCaseChar(c) >= 'A' && UpperCaseChar(c) <= 'Z'); }

void AppendUtf8(std::string& out, std::uint32_t code) {
  // Surrogates, zero and numbers past Unicode name no character.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A numeric reference at the start of `text` (just after "&#"): its length up to and
// including the ";" when one follows the digits, 0 when no digit follows.
std::size_t ReadNumber(std::string_view text, std::string& out) {
  bool hex = !text.empty() && (text[0] == 'x' || text[0] == 'X');
  std::size_t at = hex ? 1 : 0;
  std::uint32_t code = 0;
  std::size_t digits = 0;
  for (; at < text.size(); ++at, ++digits) {
    int digit = hex ? HexDigitValue(text[at]) : (text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : -1);
    if (digit < 0) break;
    // Past Unicode stays past it: the value only needs to be known as too large.
    if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (digits == 0) return 0;
  AppendUtf8(out, code);
  return at < text.size() && text[at] == ';' ? at + 1 : at;
}

struct NamedReference {
  std::string_view name;
  std::string_view text;
};
// The names that a link value meets in practice; "&nbsp;" is U+00A0.
constexpr NamedReference kNamed[] = {{"amp", "&"},   {"lt", "<"},    {"gt", ">"},
                                     {"quot", "\""}, {"apos", "'"},  {"nbsp", "\xC2\xA0"}};

// A named reference at the start of `text` (just after "&"): its length, 0 when none.
std::size_t ReadName(std::string_view text, std::string& out) {
  for (const NamedReference& named : kNamed) {
    if (!text.starts_with(named.name)) continue;
    std::size_t end = named.name.size();
    if (end < text.size() && text[end] == ';') {
      out += named.text;
      return end + 1;
    }
    // Browsers take the legacy form without ";" only for the four oldest names.
    bool legacy = named.name != "apos" && named.name != "nbsp";
    if (legacy && (end == text.size() || (!IsAsciiAlphanumeric(text[end]) && text[end] != '='))) {
      out += named.text;
      return end;
    }
  }
  return 0;
}

}  // namespace

std::string DecodeCharacterReferences(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t at = 0; at < value.size();) {
    if (value[at] != '&') {
      std::size_t next = value.find('&', at);
      if (next == std::string_view::npos) next = value.size();
      out.append(value.substr(at, next - at));
      at = next;
      continue;
    }
    std::string_view rest = value.substr(at + 1);
    std::size_t taken = rest.starts_with('#') ? ReadNumber(rest.substr(1), out) : ReadName(rest, out);
    if (taken == 0) {
      out += '&';
      ++at;
    } else {
      at += 1 + taken + (rest.starts_with('#') ? 1 : 0);
    }
  }
  return out;
}

}  // namespace siltrow

// Bounded texts: Str255 and Str79, the length-limited strings that every module passes around,
// and UpperCase, the one case conversion of the program. Every assignment and concatenation
// cuts its result at the bound without notice, so no text can grow past what its holder allows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace siltrow {

template <std::size_t Bound>
class BoundedText {
 public:
  static constexpr std::size_t kBound = Bound;

  BoundedText() = default;
  BoundedText(std::string_view text) { Assign(text); }
  BoundedText(const char* text) { Assign(std::string_view(text)); }
  BoundedText(const std::string& text) { Assign(std::string_view(text)); }
  // The copy length is clamped to the source's own bound too, which it never exceeds; that
  // lets the compiler see the copy stays inside both objects.
  template <std::size_t Other>
  BoundedText(const BoundedText<Other>& other) {
    Assign(std::string_view(other.data(), std::min(other.size(), Other)));
  }

  BoundedText& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  BoundedText& operator=(const char* text) {
    Assign(std::string_view(text));
    return *this;
  }
  BoundedText& operator=(const std::string& text) {
    Assign(std::string_view(text));
    return *this;
  }

  std::string_view view() const { return std::string_view(data_, size_); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(data_, size_); }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Positions here are 0-based like the standard library's; Pos below is the 1-based search.
  char operator[](std::size_t index) const { return data_[index]; }
  char& operator[](std::size_t index) { return data_[index]; }
  char back() const { return size_ ? data_[size_ - 1] : '\0'; }

  BoundedText& operator+=(std::string_view text) {
    std::size_t take = std::min(text.size(), Bound - size_);
    if (take) std::memcpy(data_ + size_, text.data(), take);
    size_ += take;
    return *this;
  }
  BoundedText& operator+=(char c) {
    if (size_ < Bound) data_[size_++] = c;
    return *this;
  }

  void clear() { size_ = 0; }
  // Keeps the first `length` characters.
  void Truncate(std::size_t length) { size_ = std::min(size_, length); }
  void PopBack() {
    if (size_) --size_;
  }
  // Removes the first `count` characters.
  void EraseFront(std::size_t count) {
    count = std::min(count, size_);
    std::memmove(data_, data_ + count, size_ - count);
    size_ -= count;
  }

  // 1-based position of the first occurrence of `needle`, 0 when it does not occur.
  std::size_t Pos(std::string_view needle) const {
    std::size_t at = view().find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
  }
  std::size_t Pos(char c) const {
    std::size_t at = view().find(c);
    return at == std::string_view::npos ? 0 : at + 1;
  }
  bool Contains(std::string_view needle) const { return Pos(needle) != 0; }
  bool StartsWith(std::string_view prefix) const { return view().starts_with(prefix); }
  bool EndsWith(std::string_view suffix) const { return view().ends_with(suffix); }

 private:
  void Assign(std::string_view text) {
    size_ = std::min(text.size(), Bound);
    if (size_) std::memmove(data_, text.data(), size_);
  }

  std::size_t size_ = 0;
  char data_[Bound] = {};
};

using Str255 = BoundedText<255>;
using Str79 = BoundedText<79>;

// Concatenation keeps the larger of the two bounds, so Str79 + Str255 is a Str255.
template <std::size_t A, std::size_t B>
BoundedText<(A > B ? A : B)> operator+(const BoundedText<A>& left, const BoundedText<B>& right) {
  BoundedText<(A > B ? A : B)> result(left);
  result += right.view();
  return result;
}
template <std::size_t N>
BoundedText<N> operator+(BoundedText<N> left, std::string_view right) {
  left += right;
  return left;
}
template <std::size_t N>
BoundedText<N> operator+(BoundedText<N> left, const char* right) {
  left += std::string_view(right);
  return left;
}
template <std::size_t N>
BoundedText<N> operator+(BoundedText<N> left, char right) {
  left += right;
  return left;
}
template <std::size_t N>
BoundedText<N> operator+(std::string_view left, const BoundedText<N>& right) {
  BoundedText<N> result(left);
  result += right.view();
  return result;
}
template <std::size_t N>
BoundedText<N> operator+(const char* left, const BoundedText<N>& right) {
  return std::string_view(left) + right;
}

template <std::size_t A, std::size_t B>
bool operator==(const BoundedText<A>& left, const BoundedText<B>& right) {
  return left.view() == right.view();
}
template <std::size_t N>
bool operator==(const BoundedText<N>& left, std::string_view right) {
  return left.view() == right;
}

// The letters a to z become A to Z; no other byte changes, whatever the locale.
constexpr char UpperCaseChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the two texts are equal, or `text` begins with `prefix`, through UpperCaseChar.
constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseChar(a[i]) != UpperCaseChar(b[i])) return false;
  }
  return true;
}
constexpr bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// 1-based position of the first occurrence of `needle` in `text`, both compared through
// UpperCaseChar; 0 when it does not occur (or is empty).
constexpr std::size_t PosIgnoringCase(std::string_view text, std::string_view needle) {
  if (needle.empty() || needle.size() > text.size()) return 0;
  const std::size_t lastStart = text.size() - needle.size();
  const char first = UpperCaseChar(needle[0]);
  // Bytes that are equal through UpperCaseChar are also equal with bit 5 set: a cheap first test.
  const char folded = static_cast<char>(first | 0x20);
  for (std::size_t at = 0; at <= lastStart; ++at) {
    if (static_cast<char>(text[at] | 0x20) != folded || UpperCaseChar(text[at]) != first) continue;
    std::size_t matched = 1;
    while (matched < needle.size() && UpperCaseChar(text[at + matched]) == UpperCaseChar(needle[matched])) ++matched;
    if (matched == needle.size()) return at + 1;
  }
  return 0;
}

// The blank tests of the program, named by what they accept: within a line (INI values,
// header values) blanks and tabs; between the attributes of a tag of the scan of old, or the
// words of a services line, line ends as well; and the blanks of HTML, CSS and URLs as a
// browser reads them, which add the form feed.
constexpr bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsBlankTabOrLineEnd(char c) { return IsBlankOrTab(c) || c == '\r' || c == '\n'; }
constexpr bool IsWebBlank(char c) { return IsBlankTabOrLineEnd(c) || c == '\f'; }

// `text` without the bytes at either end that `blank` accepts.
template <typename Blank>
constexpr std::string_view TrimmedBy(std::string_view text, Blank&& blank) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of a hexadecimal digit in either case, -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

template <std::size_t N>
BoundedText<N> UpperCase(BoundedText<N> text) {
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = UpperCaseChar(text[i]);
  return text;
}

// Decimal text of a number, without leading zeros or blanks; negative numbers begin with "-".
inline Str255 DecimalText(long long number) { return Str255(std::to_string(number)); }

}  // namespace siltrow

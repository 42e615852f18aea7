// A byte scan, not a CSS parser: comments, strings and escapes are read as CSS reads them, so
// that a "url(" inside a comment or a string is no URL, and the rest is passed over.
#include "links/css_links.h"

#include <algorithm>

#include "links/character_references.h"
#include "support/bounded_text.h"

namespace siltrow {
namespace {

constexpr std::string_view kImport = "@IMPORT";
constexpr std::string_view kUrlOpen = "URL(";
// Hex digits of one escape, at most.
constexpr std::size_t kEscapeDigits = 6;

bool IsNewline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }
// Bytes that continue a name: letters, digits, "-", "_" and every non-ASCII byte.
bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// How an escape that starts at the "\" at `at` of `text` ends.
enum class Escape { kRead, kNewline, kCut };

// Reads the escape at `at` into `out` and moves `at` past it. kNewline for a "\" before a line
// end (nothing appended, `at` not moved), kCut when the text ends before the escape does and
// `last` is false.
Escape ReadEscape(std::string_view text, bool last, std::size_t& at, std::string& out) {
  std::size_t i = at + 1;
  if (i == text.size()) {
    if (!last) return Escape::kCut;
    AppendUtf8(out, 0);
    at = i;
    return Escape::kRead;
  }
  if (IsNewline(text[i])) return Escape::kNewline;
  if (!IsHexDigit(text[i])) {
    out += text[i];
    at = i + 1;
    return Escape::kRead;
  }
  char32_t point = 0;
  std::size_t digits = 0;
  for (; i < text.size() && digits < kEscapeDigits && IsHexDigit(text[i]); ++i, ++digits) {
    point = point * 16 + static_cast<char32_t>(HexDigitValue(text[i]));
  }
  // The digits or the blank after them may go on in the next window.
  if (i == text.size() || (text[i] == '\r' && i + 1 == text.size())) {
    if (!last) return Escape::kCut;
  }
  if (i < text.size() && IsWebBlank(text[i])) {
    i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  }
  AppendUtf8(out, point);
  at = i;
  return Escape::kRead;
}

}  // namespace

void CssLinkReader::NextWindow(std::string_view window, bool last) {
  text_ = window;
  last_ = last;
  at_ = 0;
  kept_ = 0;
}

bool CssLinkReader::Next(CssUrl& url) {
  for (;;) {
    bool found = false;
    Step step = ReadToken(url, found);
    if (step == Step::kEnd) kept_ = text_.size();
    if (step != Step::kToken) {
      // The caller may change the window's bytes once this returns.
      if (kept_ > 0) after_name_byte_ = IsNameByte(text_[kept_ - 1]);
      return false;
    }
    if (found) return true;
  }
}

CssLinkReader::Step CssLinkReader::Suspend(std::size_t start, char closing) {
  if (text_.size() - start <= longest_kept_) {
    kept_ = start;
    return Step::kMore;
  }
  // Too long to keep (a font embedded as data: URL, say): no followed URL is that long.
  skip_to_ = closing;
  import_pending_ = false;
  at_ = start + 1;
  return Step::kToken;
}

bool CssLinkReader::ReadString(std::size_t& end, std::string& text) const {
  const char quote = text_[at_];
  std::size_t i = at_ + 1;
  text.clear();
  while (i < text_.size()) {
    char c = text_[i];
    if (c == quote) {
      end = i + 1;
      return true;
    }
    // A line end ends a string that was never closed; what it held still counts.
    if (IsNewline(c)) {
      end = i;
      return true;
    }
    if (c == '\\') {
      Escape escape = ReadEscape(text_, last_, i, text);
      if (escape == Escape::kCut) return false;
      if (escape == Escape::kNewline) {
        // "\" CR LF is one line end, and its LF may stand in the next window.
        bool crlf = text_[i + 1] == '\r' && i + 2 < text_.size() && text_[i + 2] == '\n';
        if (text_[i + 1] == '\r' && i + 2 == text_.size() && !last_) return false;
        i += crlf ? 3 : 2;
      }
      continue;
    }
    text += c;
    ++i;
  }
  end = i;
  return last_;
}

bool CssLinkReader::ReadUnquotedUrl(std::size_t& end, std::string& text, bool& valid) const {
  std::size_t i = at_;
  text.clear();
  valid = true;
  while (i < text_.size()) {
    char c = text_[i];
    if (c == ')') {
      end = i + 1;
      return true;
    }
    if (IsWebBlank(c)) {
      // Only blanks may stand between the value and its ")".
      while (i < text_.size() && IsWebBlank(text_[i])) ++i;
      if (i == text_.size()) break;
      if (text_[i] != ')') valid = false;
      continue;
    }
    if (c == '"' || c == '\'' || c == '(' || (c == '\\' && i + 1 < text_.size() && IsNewline(text_[i + 1]))) {
      valid = false;
      ++i;
      continue;
    }
    if (c == '\\') {
      if (ReadEscape(text_, last_, i, text) == Escape::kCut) return false;
      continue;
    }
    if (valid) text += c;
    ++i;
  }
  end = i;
  if (last_) valid = false;
  return last_;
}

CssLinkReader::Step CssLinkReader::ReadToken(CssUrl& url, bool& found) {
  const std::size_t size = text_.size();
  if (skip_to_ != 0) {
    while (at_ < size && text_[at_] != skip_to_) at_ += text_[at_] == '\\' ? 2 : 1;
    if (at_ >= size) {
      if (last_) return Step::kEnd;
      // A "\" as the window's last byte escapes the first byte of the next one.
      kept_ = at_ > size ? size - 1 : size;
      return Step::kMore;
    }
    skip_to_ = 0;
    ++at_;
    return Step::kToken;
  }
  if (in_comment_) {
    std::size_t close = text_.find("*/", at_);
    if (close == std::string_view::npos) {
      if (last_) return Step::kEnd;
      kept_ = size > at_ + 1 ? size - 1 : at_;
      return Step::kMore;
    }
    in_comment_ = false;
    at_ = close + 2;
    return Step::kToken;
  }
  if (at_ == size) {
    if (last_) return Step::kEnd;
    kept_ = size;
    return Step::kMore;
  }
  const std::size_t start = at_;
  const char c = text_[at_];
  if (IsWebBlank(c)) {
    ++at_;
    return Step::kToken;
  }
  if (c == '/' || c == '@' || c == 'u' || c == 'U' || c == '\\') {
    // These may start a construct whose first bytes are still to come.
    std::string_view rest = text_.substr(at_);
    std::string_view needed = c == '/' ? "/*" : c == '@' ? kImport : c == '\\' ? "\\." : kUrlOpen;
    if (!last_ && rest.size() < needed.size() && (c == '\\' || StartsWithIgnoringCase(rest, needed.substr(0, rest.size())))) {
      return Suspend(start, 0);
    }
  }
  if (c == '/' && at_ + 1 < size && text_[at_ + 1] == '*') {
    in_comment_ = true;
    at_ += 2;
    return Step::kToken;
  }
  if (c == '\\') {
    at_ = std::min(at_ + 2, size);
    import_pending_ = false;
    return Step::kToken;
  }
  if (c == '"' || c == '\'') {
    std::size_t end = 0;
    if (!ReadString(end, url.text)) return Suspend(start, c);
    at_ = end;
    if (import_pending_) {
      import_pending_ = false;
      url.start = start + 1;
      url.size = (end > start + 1 && text_[end - 1] == c ? end - 1 : end) - url.start;
      found = true;
    }
    return Step::kToken;
  }
  if (c == '@' && StartsWithIgnoringCase(text_.substr(at_), kImport)) {
    at_ += kImport.size();
    import_pending_ = true;
    return Step::kToken;
  }
  bool afterName = at_ > 0 ? IsNameByte(text_[at_ - 1]) : after_name_byte_;
  if ((c == 'u' || c == 'U') && !afterName && StartsWithIgnoringCase(text_.substr(at_), kUrlOpen)) {
    import_pending_ = false;
    std::size_t valueStart = at_ + kUrlOpen.size();
    while (valueStart < size && IsWebBlank(text_[valueStart])) ++valueStart;
    if (valueStart == size && !last_) return Suspend(start, ')');
    at_ = valueStart;
    if (at_ < size && (text_[at_] == '"' || text_[at_] == '\'')) {
      const char quote = text_[at_];
      std::size_t end = 0;
      if (!ReadString(end, url.text)) return Suspend(start, ')');
      url.start = at_ + 1;
      url.size = (end > at_ + 1 && text_[end - 1] == quote ? end - 1 : end) - url.start;
      // The rest up to ")" is no part of the URL.
      at_ = end;
      found = true;
      return Step::kToken;
    }
    std::size_t end = 0;
    bool valid = false;
    if (!ReadUnquotedUrl(end, url.text, valid)) return Suspend(start, ')');
    url.start = at_;
    std::size_t valueEnd = end > at_ && text_[end - 1] == ')' ? end - 1 : end;
    while (valueEnd > at_ && IsWebBlank(text_[valueEnd - 1])) --valueEnd;
    url.size = valueEnd - at_;
    at_ = end;
    found = valid;
    return Step::kToken;
  }
  import_pending_ = false;
  ++at_;
  return Step::kToken;
}

}  // namespace siltrow

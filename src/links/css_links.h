// Reads the URLs that a stylesheet names: "@import" strings and "url(...)" values, in CSS
// files, in STYLE elements and in style attributes. Callers: the link scan and the cursor over
// the link values of a page (for STYLE elements).
// The reader works on a whole text or on a text read in windows with the same results, as long
// as no string or url() is longer than the bound it is given; a longer one is passed over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace siltrow {

// A URL of a stylesheet: where its text stands in the current window (quotes and "url(" ")"
// excluded) and what it says once CSS escapes are read.
struct CssUrl {
  std::size_t start = 0;
  std::size_t size = 0;
  std::string text;
};

class CssLinkReader {
 public:
  // A string or url() longer than this many bytes is not kept from one window to the next.
  static constexpr std::size_t kDefaultLongestKept = 64 * 1024;

  // For a text read in windows; give the first window to NextWindow.
  explicit CssLinkReader(std::size_t longestKept = kDefaultLongestKept) : longest_kept_(longestKept) {}
  // For a whole text.
  explicit CssLinkReader(std::string_view css) { NextWindow(css, true); }

  // Continues in `window`: the bytes of the previous window from Kept() on, then the bytes that
  // follow them; `last` when the text ends with it.
  void NextWindow(std::string_view window, bool last);
  // The next URL of the window, in text order; false when the window holds no more.
  bool Next(CssUrl& url);
  // Once Next has returned false for a window that is not the last: where the next window
  // must begin (an unfinished string or url() is read again from its start).
  std::size_t Kept() const { return kept_; }

 private:
  enum class Step { kToken, kMore, kEnd };
  // Reads the construct at at_; a URL goes to `url` and `found` becomes true.
  Step ReadToken(CssUrl& url, bool& found);
  // Reads a string from its quote at at_; false when the window ends first.
  bool ReadString(std::size_t& end, std::string& text) const;
  // Reads the unquoted url() value at at_; false when the window ends first.
  bool ReadUnquotedUrl(std::size_t& end, std::string& text, bool& valid) const;
  // The window ends inside the construct that began at `start`.
  Step Suspend(std::size_t start, char closing);

  std::string_view text_;
  bool last_ = true;
  std::size_t at_ = 0;
  std::size_t kept_ = 0;
  std::size_t longest_kept_ = kDefaultLongestKept;
  bool in_comment_ = false;
  // The construct in hand was longer than the bound: bytes are passed over up to this
  // unescaped byte.
  char skip_to_ = 0;
  // An "@import" was read and its URL may come next.
  bool import_pending_ = false;
  // Whether the byte before the window's first byte can be part of a name ("myurl(" is no url).
  bool after_name_byte_ = false;
};

}  // namespace siltrow

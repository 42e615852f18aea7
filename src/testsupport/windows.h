// Feeds a text to a reader in windows as the link scan reads a stored document: each window is
// what the reader kept of the last one followed by the next bytes. Callers: the tests and fuzz
// targets that compare a reading in windows with the reading of the whole text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace siltrow::testing {

// Calls `read(window, base, last)` for each window of `text`, `readSize` new bytes at a time;
// `base` is the offset of the window's first byte in `text`, and `read` returns where the next
// window begins (the reader's Kept()). Returns the most bytes that a window kept of the last.
template <class Read>
std::size_t ReadInWindows(std::string_view text, std::size_t readSize, Read read) {
  std::string window;
  std::size_t done = 0;
  std::size_t base = 0;
  std::size_t mostKept = 0;
  for (;;) {
    std::string_view chunk = text.substr(done, readSize);
    done += chunk.size();
    window += chunk;
    const bool last = done == text.size();
    std::size_t kept = read(std::string_view(window), base, last);
    if (last) return mostKept;
    base += kept;
    window.erase(0, kept);
    mostKept = std::max(mostKept, window.size());
  }
}

}  // namespace siltrow::testing

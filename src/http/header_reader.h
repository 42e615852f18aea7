// Reading a response header from bytes as they arrive, in pieces of any size: the blocking
// connection and the parallel fetch both feed it. The header runs to its empty line, whatever
// its length, within kMostHeaderBytes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "http/header_lines.h"
#include "support/bounded_text.h"

namespace siltrow {

// Far more than the header of any real response, a megabyte read in milliseconds.
inline constexpr std::size_t kMostHeaderBytes = 1024 * 1024;

class HeaderReader {
 public:
  // Starts a new header into `lines`, which it clears; the reader fills them until Done().
  void Begin(HeaderLines& lines);

  // Takes bytes of `data` up to the end of the header and returns how many it took. Line feeds
  // end lines, carriage returns are dropped, lines are cut at 255 characters. The first 20
  // lines are kept in the lines; of the lines after them the first that holds "Last-modified:"
  // and the first that begins with "Content-Length:", "Connection:", "Transfer-Encoding:",
  // "Content-Type:" or "Location:" (any case) are kept in LateLines().
  std::size_t Feed(std::string_view data);

  // The empty line that ends the header has arrived.
  bool Done() const { return done_; }
  // kMostHeaderBytes arrived without the header's end: a peer that streams one endless line;
  // the header counts as none.
  bool TooLong() const { return taken_ >= kMostHeaderBytes && !done_; }
  const std::vector<Str255>& LateLines() const { return late_lines_; }

 private:
  HeaderLines* lines_ = nullptr;
  std::size_t line_ = 0;
  std::size_t taken_ = 0;
  bool done_ = false;
  Str255 late_;  // a line beyond the kept ones, while it is read
  std::vector<Str255> late_lines_;
  bool late_date_ = false;
  bool late_length_ = false;
  bool late_connection_ = false;
  std::array<bool, 3> late_other_{};  // Transfer-Encoding, Content-Type, Location
};

}  // namespace siltrow

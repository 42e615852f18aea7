// Reading a response header from bytes as they arrive, in pieces of any size. Caller: the
// connection, which feeds it each receive of an answer's header. The header runs to its empty
// line, whatever its length, within kMostHeaderBytes.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

#include "http/header_lines.h"
#include "support/bounded_text.h"

namespace siltrow {

// Far more than the header of any real response, a megabyte read in milliseconds.
inline constexpr std::size_t kMostHeaderBytes = 1024 * 1024;

// The fields that the fetch acts on, upper-cased, looked for beyond the 20 kept lines as well.
inline constexpr std::string_view kLateFieldNames[] = {
    "CONTENT-LENGTH:", "CONNECTION:", "TRANSFER-ENCODING:", "CONTENT-TYPE:", "LOCATION:",
    "CONTENT-ENCODING:", "ETAG:", "RETRY-AFTER:"};

class HeaderReader {
 public:
  // Starts a new header into `lines`, which it clears; the reader fills them until Done().
  void Begin(HeaderLines& lines);

  // Takes bytes of `data` up to the end of the header and returns how many it took. Line feeds
  // end lines, carriage returns are dropped, lines are cut at 255 characters. The first 20
  // lines are kept in the lines; of the lines after them the first that holds "Last-modified:"
  // and the first that begins with each of kLateFieldNames (any case) are kept in LateLines().
  std::size_t Feed(std::string_view data);

  // The empty line that ends the header has arrived.
  bool Done() const { return done_; }
  // kMostHeaderBytes arrived without the header's end: a peer that streams one endless line;
  // the header counts as none.
  bool TooLong() const { return taken_ >= kMostHeaderBytes && !done_; }
  const std::vector<Str255>& LateLines() const { return late_lines_; }
  // Which kept lines (bit n for line n + 1) and which late lines (by their index) lost
  // characters to the 255-character bound: their values are not the server's.
  const std::bitset<kHeaderLineCount>& CutLines() const { return cut_; }
  const std::vector<bool>& CutLateLines() const { return late_cut_; }

 private:
  HeaderLines* lines_ = nullptr;
  std::size_t line_ = 0;
  std::size_t taken_ = 0;
  bool done_ = false;
  Str255 late_;  // a line beyond the kept ones, while it is read
  bool late_cut_now_ = false;  // late_ has lost characters
  std::vector<Str255> late_lines_;
  std::vector<bool> late_cut_;
  std::bitset<kHeaderLineCount> cut_;
  bool late_date_ = false;
  std::array<bool, std::size(kLateFieldNames)> late_found_{};
};

}  // namespace siltrow

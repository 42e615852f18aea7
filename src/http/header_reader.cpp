/*
 * Splits a response header into lines as its bytes arrive. Begin ties the reader to the caller's
 * line buffer and resets its state, so it must run before Feed, which writes through that pointer.
 * Feed may stop in the middle of a line and go on with the next piece, because the line index, the
 * byte count and the partial late line are kept between calls.
 */
#include "http/header_reader.h"

#include <iterator>

namespace siltrow {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
// The date is found on a line that holds its name anywhere, as in the kept lines.
constexpr std::string_view kLateDateName = "LAST-MODIFIED:";

}  // namespace

void HeaderReader::Begin(HeaderLines& lines) {
  for (Str255& line : lines) line.clear();
  lines_ = &lines;
  line_ = 0;
  taken_ = 0;
  done_ = false;
  late_.clear();
  late_cut_now_ = false;
  late_lines_.clear();
  late_cut_.clear();
  cut_.reset();
  late_date_ = false;
  late_found_ = {};
}

std::size_t HeaderReader::Feed(std::string_view data) {
  HeaderLines& lines = *lines_;
  std::size_t used = 0;
  while (used < data.size() && !done_ && taken_ < kMostHeaderBytes) {
    char byte = data[used++];
    ++taken_;
    Str255& current = line_ < lines.size() ? lines[line_] : late_;
    if (byte == kLineFeed) {
      // An empty first line ends the header too. Element 0 then stays empty, which the parallel
      // fetch treats as a failed attempt.
      if (current.empty()) {
        done_ = true;
        break;
      }
      if (line_ >= lines.size()) {
        Str255 upper = UpperCase(late_);
        bool keep = false;
        if (!late_date_ && upper.Contains(kLateDateName)) {
          late_date_ = keep = true;
        } else {
          for (std::size_t n = 0; n < std::size(kLateFieldNames); ++n) {
            if (!late_found_[n] && upper.StartsWith(kLateFieldNames[n])) {
              late_found_[n] = keep = true;
              break;
            }
          }
        }
        if (keep) {
          late_lines_.push_back(late_);
          late_cut_.push_back(late_cut_now_);
        }
        late_.clear();
        late_cut_now_ = false;
      }
      ++line_;
    } else if (byte != kCarriageReturn) {
      if (current.size() == Str255::kBound) {
        if (line_ < lines.size()) {
          cut_.set(line_);
        } else {
          late_cut_now_ = true;
        }
      }
      current += byte;
    }
  }
  return used;
}

}  // namespace siltrow

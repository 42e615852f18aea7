#include "http/header_reader.h"

#include <iterator>

namespace siltrow {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
// The header lines the fetch acts on, searched for beyond the kept lines as well.
constexpr std::string_view kLateDateName = "LAST-MODIFIED:";
constexpr std::string_view kLateLengthName = "CONTENT-LENGTH:";
constexpr std::string_view kLateConnectionName = "CONNECTION:";
constexpr std::string_view kLateNames[] = {"TRANSFER-ENCODING:", "CONTENT-TYPE:", "LOCATION:"};

}  // namespace

void HeaderReader::Begin(HeaderLines& lines) {
  for (Str255& line : lines) line.clear();
  lines_ = &lines;
  line_ = 0;
  taken_ = 0;
  done_ = false;
  late_.clear();
  late_lines_.clear();
  late_date_ = late_length_ = late_connection_ = false;
  late_other_ = {};
}

std::size_t HeaderReader::Feed(std::string_view data) {
  HeaderLines& lines = *lines_;
  std::size_t used = 0;
  while (used < data.size() && !done_ && taken_ < kMostHeaderBytes) {
    char byte = data[used++];
    ++taken_;
    Str255& current = line_ < lines.size() ? lines[line_] : late_;
    if (byte == kLineFeed) {
      if (current.empty()) {
        done_ = true;
        break;
      }
      if (line_ >= lines.size()) {
        Str255 upper = UpperCase(late_);
        if (!late_date_ && upper.Contains(kLateDateName)) {
          late_date_ = true;
          late_lines_.push_back(late_);
        } else if (!late_length_ && upper.StartsWith(kLateLengthName)) {
          late_length_ = true;
          late_lines_.push_back(late_);
        } else if (!late_connection_ && upper.StartsWith(kLateConnectionName)) {
          late_connection_ = true;
          late_lines_.push_back(late_);
        } else {
          for (std::size_t n = 0; n < std::size(kLateNames); ++n) {
            if (!late_other_[n] && upper.StartsWith(kLateNames[n])) {
              late_other_[n] = true;
              late_lines_.push_back(late_);
              break;
            }
          }
        }
        late_.clear();
      }
      ++line_;
    } else if (byte != kCarriageReturn) {
      current += byte;
    }
  }
  return used;
}

}  // namespace siltrow

// Fuzz target for the reader of stylesheet URLs: the first byte picks the size of the windows
// and the bound, the rest is the stylesheet. Checked beyond the sanitizers: read in windows, the
// text gives the URLs of the whole read, at the same places, whenever nothing longer than the
// bound had to be kept; a window never keeps more than the bound and what was just read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "links/css_links.h"
#include "testsupport/windows.h"

namespace {

using siltrow::fuzz::Require;

struct Found {
  std::size_t offset;
  std::string text;
  bool operator==(const Found&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t readSize = 1 + data[0] % 16;
  const std::size_t longestKept = data[0] & 0x80 ? 8 : 4096;
  std::string_view css(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<Found> whole;
  siltrow::CssLinkReader wholeReader{css};
  siltrow::CssUrl url;
  while (wholeReader.Next(url)) {
    Require(url.start + url.size <= css.size(), "a URL lies within the text");
    whole.push_back({url.start, url.text});
  }

  std::vector<Found> windowed;
  siltrow::CssLinkReader reader(longestKept);
  std::size_t mostKept =
      siltrow::testing::ReadInWindows(css, readSize, [&](std::string_view window, std::size_t base, bool last) {
        reader.NextWindow(window, last);
        while (reader.Next(url)) windowed.push_back({base + url.start, url.text});
        Require(reader.Kept() <= window.size(), "a window keeps only its own bytes");
        return reader.Kept();
      });
  Require(mostKept <= longestKept + readSize, "a window keeps no more than the bound");
  // Within the bound nothing was passed over.
  const bool keptLong = mostKept + readSize > longestKept;
  if (!keptLong) Require(windowed == whole, "windows give the URLs of the whole read");
  return 0;
}

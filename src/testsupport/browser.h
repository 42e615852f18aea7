// Headless Chromium for the tests of copies that a browser opens from disk: where it is, a
// screenshot of a URL, and how many decoded pixels two drawings hold unlike (the decoding is
// png_pixels.py's, beside this). Callers: the portable-copy and real-documentation tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace siltrow::testing {

// Chromium, when it is installed: the path to run it, else empty.
std::string ChromiumPath();

// A screenshot of `url` into `png` in a window of 1000 by 1400 pixels, with a profile of its
// own; false when Chromium wrote none (`output` then says what it printed). `flags` are further
// switches of Chromium, such as the host mapping of a test's named sites.
bool Screenshot(const std::string& chromium, const std::string& url, const std::string& png, std::string& output,
                const std::vector<std::string>& flags = {});

// What two drawings share. `problem` is empty when both could be drawn and decoded; then
// `differing` of `total` pixels are unlike, all of them when the sizes differ.
struct PixelDifference {
  std::string problem;
  std::int64_t differing = 0;
  std::int64_t total = 0;
  double Share() const { return total > 0 ? static_cast<double>(differing) / static_cast<double>(total) : 1.0; }
};
PixelDifference ComparePixels(const std::string& firstPng, const std::string& secondPng);

// Screenshots of both URLs, compared.
PixelDifference CompareDrawings(const std::string& chromium, const std::string& firstUrl,
                                const std::string& secondUrl);

}  // namespace siltrow::testing

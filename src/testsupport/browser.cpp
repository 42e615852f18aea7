/*
 * Runs headless Chromium as a separate program to draw pages into PNG files, and counts the pixels
 * in which two such files differ. CompareDrawings draws both URLs with Screenshot into one
 * temporary directory and hands the files to ComparePixels. That compares the bytes first and
 * starts a Python script when they do not settle it. Failures come back as false or as text in
 * `problem`.
 */
#include "testsupport/browser.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "testsupport/file_tree.h"
#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"

namespace siltrow::testing {

namespace {

namespace fs = std::filesystem;

// Width times height from a PNG's IHDR chunk, which stands first; 0 when it is not there.
std::int64_t PngArea(const std::string& bytes) {
  // 24 bytes reach to the end of the height: 8 of signature, then 4 each of chunk length, chunk
  // type, width and height.
  if (bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) return 0;
  auto number = [&bytes](std::size_t at) {
    std::int64_t value = 0;
    // Big-endian: 00 00 05 78 gives 5 * 256 + 120 = 1400. The cast keeps bytes above 127 from
    // counting as negative.
    for (std::size_t i = at; i < at + 4; ++i) value = value * 256 + static_cast<unsigned char>(bytes[i]);
    return value;
  };
  return number(16) * number(20);
}

}  // namespace

std::string ChromiumPath() {
  if (fs::exists("/usr/bin/chromium")) return "/usr/bin/chromium";
  const char* path = std::getenv("PATH");
  // An unset PATH is searched as an empty one. Empty entries are skipped, as they would name
  // /chromium in the root directory.
  for (const std::string& directory : SplitLines(path ? path : "", ":")) {
    if (!directory.empty() && fs::exists(directory + "/chromium")) return directory + "/chromium";
  }
  return {};
}

bool Screenshot(const std::string& chromium, const std::string& url, const std::string& png, std::string& output,
                const std::vector<std::string>& flags) {
  TempDir profile;
  ProgramRun run;
  run.program = chromium;
  run.arguments = {"--headless",
                   "--disable-gpu",
                   "--disable-quic",
                   "--no-first-run",
                   "--disable-background-networking",
                   "--disable-component-update",
                   "--disable-sync",
                   "--user-data-dir=" + profile.path(),
                   "--window-size=1000,1400",
                   "--screenshot=" + png};
  // Chromium refuses to start as root while its sandbox is on.
  if (geteuid() == 0) run.arguments.push_back("--no-sandbox");
  run.arguments.insert(run.arguments.end(), flags.begin(), flags.end());
  run.arguments.push_back(url);
  run.timeoutSeconds = 60;
  ProgramResult result = RunBinary(run);
  output = result.out + result.err;
  // file_size throws for a missing file, so exists is asked first.
  return result.started && !result.timedOut && result.exitCode == 0 && fs::exists(png) && fs::file_size(png) > 0;
}

PixelDifference ComparePixels(const std::string& firstPng, const std::string& secondPng) {
  PixelDifference difference;
  std::string first = FileBytes(firstPng);
  // Chromium encodes the same pixels to the same bytes, so the decoder runs only for pictures
  // that differ somewhere.
  if (!first.empty() && first == FileBytes(secondPng) && PngArea(first) > 0) {
    difference.total = PngArea(first);
    return difference;
  }
  ProgramRun run;
  run.program = "/usr/bin/python3";
  run.arguments = {std::string(SILTROW_SOURCE_DIR) + "/src/testsupport/png_pixels.py", firstPng, secondPng};
  run.timeoutSeconds = 100;
  ProgramResult result = RunBinary(run);
  long long differing = 0;
  long long total = 0;
  if (std::sscanf(result.out.c_str(), "%lld of %lld pixels differ", &differing, &total) == 2 && total > 0) {
    difference.differing = differing;
    difference.total = total;
  } else if (result.out.starts_with("sizes differ")) {
    // Both counts get the same value, at least 1, so Share() gives 1.0.
    difference.differing = difference.total = std::max(PngArea(first), std::int64_t{1});
  } else {
    // The script's name in front keeps `problem` non-empty even when the run printed nothing.
    difference.problem = "png_pixels.py: " + result.out + result.err;
  }
  return difference;
}

PixelDifference CompareDrawings(const std::string& chromium, const std::string& firstUrl,
                                const std::string& secondUrl) {
  TempDir shots;
  PixelDifference difference;
  std::string output;
  for (const auto& [url, png] : {std::pair{firstUrl, shots / "first.png"}, std::pair{secondUrl, shots / "second.png"}}) {
    if (!Screenshot(chromium, url, png, output)) {
      difference.problem = "no screenshot of " + url + ": " + output;
      // `total` is still 0 here, so Share() gives 1.0 and a failed drawing does not look like a
      // match.
      return difference;
    }
  }
  return ComparePixels(shots / "first.png", shots / "second.png");
}

}  // namespace siltrow::testing

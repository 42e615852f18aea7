// Helpers shared by the fuzz targets (src/**/*_fuzz.cpp): a scratch directory that lives as long
// as the fuzzer, whole-file reads and writes, and the test that a local name lies below the
// mirror directory. A failed property ends the fuzzer through Require, which libFuzzer reports
// with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace siltrow::fuzz {

inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

// A fresh directory below the temporary directory, removed with its contents at exit.
inline const std::filesystem::path& ScratchDirectory() {
  struct Scratch {
    std::filesystem::path Directory;
    Scratch() {
      std::random_device seed;
      Directory = std::filesystem::temp_directory_path() / ("siltrow-fuzz-" + std::to_string(seed()));
      std::filesystem::create_directories(Directory);
    }
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(Directory, ignored);
    }
  };
  static const Scratch scratch;
  return scratch.Directory;
}

inline std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// True when no level of `rest`, split at `separator`, is "." or "..".
inline bool NoDotLevels(std::string_view rest, char separator) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(separator, start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view level = rest.substr(start, end - start);
    if (level == "." || level == "..") return false;
    start = end + 1;
  }
  return true;
}

// True when `name` is `top` itself or lies below it: `top`, a separator unless `top` ends in
// one (or in a drive's colon), and levels none of which is "." or "..".
inline bool LiesBelow(std::string_view name, std::string_view top, char separator) {
  if (!name.starts_with(top)) return false;
  std::string_view rest = name.substr(top.size());
  if (rest.empty()) return true;
  if (!top.empty() && top.back() != separator && top.back() != ':' && rest.front() != separator) return false;
  return NoDotLevels(rest, separator);
}

}  // namespace siltrow::fuzz

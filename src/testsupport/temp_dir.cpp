/*
 * Creates a uniquely named directory through mkdtemp, resolves the relative names of its file
 * helpers below it, and removes the whole tree in the destructor.
 */
#include "testsupport/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace siltrow::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "siltrow-test-XXXXXX").string();
  // mkdtemp writes the chosen letters over the X's, so it needs a buffer of its own that may be
  // changed.
  char* made = ::mkdtemp(pattern.data());
  path_ = made ? made : pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The form with an error code does not throw for a failed removal, which in a destructor would
  // end the test program.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool TempDir::Exists(const std::string& relative) const {
  return std::filesystem::exists(std::filesystem::path(path_) / relative);
}

}  // namespace siltrow::testing

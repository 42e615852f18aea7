// A fresh directory below the system's temporary directory for one test, removed with all it
// holds when the test ends. Shared by every module's tests.
#pragma once

#include <string>

namespace siltrow::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes `bytes` to the file (creating missing directories) / reads a whole file ("" when missing).
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace siltrow::testing

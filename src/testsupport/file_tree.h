// Snapshots of a directory tree for end-to-end tests: every entry below a root with its bytes
// and modification time, so a test can tell that a run changed, rewrote or added nothing
// there. Callers: the real-server and hostile-server tests.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace siltrow::testing {

struct TreeEntry {
  bool directory = false;
  std::string bytes;                   // a file's contents; empty for a directory
  std::int64_t modifiedNanoseconds = 0;  // a file's modification time; 0 for a directory
  bool operator==(const TreeEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TreeEntry& entry);

// Entries by path relative to the root ("docs/guide.html"), with "/" between the levels.
using TreeSnapshot = std::map<std::string, TreeEntry>;

// Every file and directory below `root`, except those at or below the relative paths in
// `skipped`. Empty when `root` is missing.
TreeSnapshot SnapshotTree(const std::string& root, const std::vector<std::string>& skipped = {});

// The bytes of the file at `hostPath`; empty when it cannot be read.
std::string FileBytes(const std::string& hostPath);

// The relative paths of the regular files of a snapshot.
std::vector<std::string> FilesOf(const TreeSnapshot& snapshot);

// Sets the modification time of a file (host path), or of every regular file below `root`,
// to `unixSeconds` since 1970 (UTC); false when a file could not be changed.
bool SetFileModified(const std::string& hostPath, std::int64_t unixSeconds);
bool SetTreeModified(const std::string& root, std::int64_t unixSeconds);

}  // namespace siltrow::testing

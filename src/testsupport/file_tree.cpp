/*
 * Reads a directory tree into a map from relative path to contents and modification time, so two
 * walks can be compared with ==, and sets file times. SnapshotTree does the walking. FilesOf
 * filters its result down to the files, and SetTreeModified uses both to find the files it dates.
 * The map keeps paths sorted, so the order in which the system lists a directory has no effect.
 */
#include "testsupport/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace siltrow::testing {
namespace {

namespace fs = std::filesystem;

// The added slash keeps the match to whole path levels: "docs" covers "docs" and "docs/a.html" but
// not "docs2/a.html".
bool IsSkipped(const std::string& relative, const std::vector<std::string>& skipped) {
  for (const std::string& prefix : skipped) {
    if (relative == prefix || relative.starts_with(prefix + "/")) return true;
  }
  return false;
}

}  // namespace

std::string FileBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
  if (entry.directory) return out << "directory";
  return out << entry.bytes.size() << " bytes modified at " << entry.modifiedNanoseconds << " ns";
}

TreeSnapshot SnapshotTree(const std::string& root, const std::vector<std::string>& skipped) {
  TreeSnapshot snapshot;
  std::error_code error;
  // The error_code overloads make a missing root end the loop at once instead of throwing.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::string relative = fs::relative(it->path(), root).generic_string();
    if (IsSkipped(relative, skipped)) {
      // Without this the walk would still descend and read everything below the skipped directory.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    TreeEntry entry;
    entry.directory = it->is_directory();
    if (!entry.directory) {
      entry.bytes = FileBytes(it->path());
      entry.modifiedNanoseconds = fs::last_write_time(it->path()).time_since_epoch().count();
    }
    snapshot[relative] = entry;
  }
  return snapshot;
}

std::vector<std::string> FilesOf(const TreeSnapshot& snapshot) {
  std::vector<std::string> files;
  for (const auto& [relative, entry] : snapshot) {
    if (!entry.directory) files.push_back(relative);
  }
  return files;
}

bool SetFileModified(const std::string& hostPath, std::int64_t unixSeconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, hostPath.c_str(), times, 0) == 0;
}

bool SetTreeModified(const std::string& root, std::int64_t unixSeconds) {
  bool all = true;
  for (const std::string& file : FilesOf(SnapshotTree(root))) {
    // The call stands before "&& all", so one failure does not stop the remaining files from being
    // dated.
    all = SetFileModified((fs::path(root) / file).string(), unixSeconds) && all;
  }
  return all;
}

}  // namespace siltrow::testing

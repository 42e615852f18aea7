#include "mirror/known_directories.h"

#include <string_view>
#include <vector>

#include "host/files.h"

namespace siltrow {

PathStatus KnownDirectories::Ensure(const Str255& filePath) {
  Str255 directory = SlashesToBackslashes(filePath);
  Str255 name;
  SplitPath(directory, name);
  // Held through the listing: a fetch in the same directory waits until its leftovers are
  // gone, so no removal can meet a file that this run is writing.
  std::lock_guard<std::mutex> hold(lock_);
  if (known_.count(directory.str()) != 0) return {};
  if (PathStatus ensured = EnsureDirectory(filePath); !ensured.ok()) return ensured;
  for (const std::string& entry : host::DirectoryEntries(directory.view())) {
    // Named whole, never cut at 255 characters: a cut name could be another document.
    if (IsTemporaryName(entry)) host::RemoveFile(directory.str() + entry);
  }
  known_.insert(directory.str());
  return {};
}

}  // namespace siltrow

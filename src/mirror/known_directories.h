// The directories of the mirror that this run has made sure of. Each is checked (or made) once
// per run, and the temporary files that an earlier run left in it are removed then, from one
// listing: so a document's fetch costs no look-up of its directory and no removal of
// leftovers that are not there. Callers: the fetches of every connection, through one object
// that the run owns; one lock, held for the look-up.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

#include "mirror/local_paths.h"
#include "support/bounded_text.h"

namespace siltrow {

class KnownDirectories {
 public:
  // What EnsureDirectory(filePath) gives. The first time the file's directory is met (and
  // exists afterwards), every temporary file in it (a name holding "$PART$" or "$TEMP$") is
  // removed: none of them belongs to a write of this run yet.
  PathStatus Ensure(const Str255& filePath);

 private:
  std::mutex lock_;
  std::unordered_set<std::string> known_;
};

}  // namespace siltrow

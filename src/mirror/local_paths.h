// Local paths and directories of the mirror: separators, splitting, existence tests, creating
// missing directories, deleting, and the local file name of a URL path. Callers: the fetch,
// the link scan and the rewrite. The operations keep no state; files go through host/files.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/bounded_text.h"

namespace siltrow {

// The find-by-name mask of the existence tests: read-only, hidden, system, directory and
// archive entries match, volume labels never.
inline constexpr std::uint32_t kFindAnyEntryMask = 0x37;
// A drive letter and its colon; a directory text of this length always exists.
inline constexpr std::size_t kDriveDesignatorLength = 2;
// Attempts to create one directory level before the climb gives up.
inline constexpr int kCreateAttempts = 3;
// Exit code of a run whose mirror directory cannot be created.
inline constexpr int kExitCannotCreatePath = 5;
inline constexpr std::string_view kCannotCreatePathMessage = "Can't create path: ";

// Appends "\" unless the path ends in "\" or ":"; the empty path becomes "\". A path of 255
// characters stays unchanged.
void AddBackslash(Str255& path);
// Every "/" becomes "\"; nothing else changes.
Str255 SlashesToBackslashes(const Str255& path);
// Leaves the directory part (with its final "/" or "\") in `path` and the rest in `name`.
void SplitPath(Str255& path, Str255& name);
// True for any text of two characters once a trailing "\" or ":" is dropped, without a
// look-up; otherwise true when a directory of that name exists (an ordinary file does not count).
bool DirectoryExists(const Str255& directory);
// Creates the directory and its missing ancestors, top down; on failure writes "Can't create
// path: " and the highest path that failed as one console line and ends the program with
// exit code 5 (nothing goes to the log).
void CreatePath(const Str255& directory);
// Makes sure every directory on the way to the file `filePath` exists (CreatePath on failure).
void EnsureDirectory(const Str255& filePath);
// True when an entry of that name exists, a directory included.
bool FileExists(const Str255& path);
// Deletes the file; every failure is ignored and leaves no error state behind.
void DeleteFile(const Str255& path);

// The local file name of a URL path: SlashesToBackslashes of mirrorPath followed by urlPath
// (cut at 255), and the DefaultName setting appended when that ends in a separator. The URL
// part always starts a new level below mirrorPath (a "\" is put between them when neither
// supplies one); its "." and empty segments vanish and each ".." removes the level before it,
// a ".." at the top of the mirror being dropped. So the name lies below mirrorPath (or is
// mirrorPath itself when that fills all 255 characters), whatever a server's page says;
// mirrorPath itself is kept as given. The one place that forms this name.
Str255 LocalFileName(const Str255& mirrorPath, const Str255& urlPath);

}  // namespace siltrow

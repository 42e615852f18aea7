// Local paths and directories of the mirror: separators, splitting, existence tests, creating
// missing directories, deleting, and the local file name of a URL path. Callers: the fetch,
// the link scan and the rewrite.
#pragma once

#include "support/bounded_text.h"

namespace siltrow {

// Appends "\" unless the path ends in "\" or ":"; the empty path becomes "\".
void AddBackslash(Str255& path);
Str255 SlashesToBackslashes(const Str255& path);
// Leaves the directory part (with its final "/" or "\") in `path` and the rest in `name`.
void SplitPath(Str255& path, Str255& name);
// True for any text of two characters once a trailing "\" or ":" is dropped; otherwise true
// when a directory of that name exists.
bool DirectoryExists(const Str255& directory);
// Creates the directory and its missing ancestors; on failure writes "Can't create path: "
// and the highest path that failed on the console and ends the program with exit code 5.
void CreatePath(const Str255& directory);
// Makes sure every directory on the way to the file `filePath` exists (CreatePath on failure).
void EnsureDirectory(const Str255& filePath);
// True when an entry of that name exists, a directory included.
bool FileExists(const Str255& path);
// Deletes the file; every failure is ignored.
void DeleteFile(const Str255& path);

// The local file name of a URL path: SlashesToBackslashes of mirrorPath followed by urlPath,
// and the DefaultName setting for a path that ends in a separator. The "." and ".." segments of
// the URL path are resolved within it (a ".." at the root is dropped), so the name always lies
// below mirrorPath, whatever a server's page says. The one place that forms this name.
Str255 LocalFileName(const Str255& mirrorPath, const Str255& urlPath);

}  // namespace siltrow

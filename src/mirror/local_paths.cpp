// Placeholder until the path operations land.
#include "mirror/local_paths.h"
namespace siltrow {
void AddBackslash(Str255&) {}
Str255 SlashesToBackslashes(const Str255& path) { return path; }
void SplitPath(Str255&, Str255&) {}
bool DirectoryExists(const Str255&) { return true; }
void CreatePath(const Str255&) {}
void EnsureDirectory(const Str255&) {}
bool FileExists(const Str255&) { return false; }
void DeleteFile(const Str255&) {}
Str255 LocalFileName(const Str255& mirrorPath, const Str255& urlPath) { return mirrorPath + urlPath; }
}  // namespace siltrow

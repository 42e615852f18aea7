// Path and directory operations of the mirror on the program's local path form ("\" as
// separator, an optional drive designator); the host file layer maps them to host paths.
#include "mirror/local_paths.h"

#include <string_view>

#include "host/files.h"

namespace siltrow {
namespace {

// The text less its last character, shortened further until it is empty or ends in "\".
Str255 ParentDirectory(Str255 text) {
  text.PopBack();
  while (!text.empty() && text.back() != '\\') text.PopBack();
  return text;
}

// Resolves the URL part of a local name (backslash-separated, already cut at the bound): "."
// and empty segments vanish, ".." removes the segment before it and vanishes at the top. A
// part that names a directory (ends in "\", ".", or "..") keeps its final "\". The result
// begins with "\" unless `afterSeparator` says the mirror part already ends in one. It is
// never longer than `part`, so resolving cannot push the name past its bound.
Str255 ResolveUrlPart(std::string_view part, bool afterSeparator) {
  Str255 resolved;
  if (part.empty()) return resolved;
  bool namesDirectory = false;
  std::size_t start = 0;
  while (start <= part.size()) {
    std::size_t end = part.find('\\', start);
    if (end == std::string_view::npos) end = part.size();
    std::string_view segment = part.substr(start, end - start);
    bool last = end == part.size();
    if (segment == "..") {
      std::size_t cut = resolved.view().rfind('\\');
      resolved.Truncate(cut == std::string_view::npos ? 0 : cut);
    } else if (!segment.empty() && segment != ".") {
      resolved += '\\';
      resolved += segment;
    }
    if (last) namesDirectory = segment.empty() || segment == "." || segment == "..";
    start = end + 1;
  }
  if (namesDirectory) resolved += '\\';
  if (resolved.empty()) resolved += '\\';
  if (afterSeparator) resolved.EraseFront(1);
  return resolved;
}

// `name` with everything after its first `mirrorLength` characters resolved.
Str255 ResolveBelow(const Str255& name, std::size_t mirrorLength) {
  if (name.size() <= mirrorLength) return name;
  Str255 result(name.view().substr(0, mirrorLength));
  bool afterSeparator = mirrorLength > 0 && name[mirrorLength - 1] == '\\';
  result += ResolveUrlPart(name.view().substr(mirrorLength), afterSeparator).view();
  return result;
}

}  // namespace

void AddBackslash(Str255& path) {
  if (path.empty() || (path.back() != '\\' && path.back() != ':')) path += '\\';
}

Str255 SlashesToBackslashes(const Str255& path) {
  Str255 converted(path);
  for (std::size_t i = 0; i < converted.size(); ++i) {
    if (converted[i] == '/') converted[i] = '\\';
  }
  return converted;
}

void SplitPath(Str255& path, Str255& name) {
  name = path;
  while (!path.empty() && !IsSeparator(path.back())) path.PopBack();
  name.EraseFront(path.size());
}

bool DirectoryExists(const Str255& directory) {
  Str255 text(directory);
  AddBackslash(text);
  text.PopBack();
  if (text.size() == kDriveDesignatorLength) return true;
  return host::KindOf(text) == host::EntryKind::kDirectory;
}

std::optional<Str255> CreatePath(const Str255& directory) {
  Str255 text = SlashesToBackslashes(directory);
  AddBackslash(text);
  text.PopBack();
  // A failed attempt creates the parent first, so missing levels appear from the top down and
  // the next attempt here succeeds. A parent that cannot be created fails the whole climb,
  // which is why the result names the highest level that failed.
  bool created = false;
  int attempts = 0;
  do {
    ++attempts;
    created = host::MakeDirectory(text);
    if (!created && text.size() > kDriveDesignatorLength) {
      if (std::optional<Str255> failed = CreatePath(ParentDirectory(text))) return failed;
    }
  } while (!created && attempts < kCreateAttempts && text.size() != kDriveDesignatorLength);
  if (created) return std::nullopt;
  return text;
}

std::optional<Str255> EnsureDirectory(const Str255& filePath) {
  Str255 directory = SlashesToBackslashes(filePath);
  Str255 name;
  SplitPath(directory, name);
  AddBackslash(directory);
  if (DirectoryExists(directory)) return std::nullopt;
  return CreatePath(directory);
}

bool FileExists(const Str255& path) { return host::KindOf(path) != host::EntryKind::kNothing; }

void DeleteFile(const Str255& path) { host::RemoveFile(path); }

Str255 LocalFileName(const Str255& mirrorPath, const Str255& urlPath, const Str255& defaultName) {
  Str255 joined(mirrorPath);
  bool mirrorEndsInSeparator = !mirrorPath.empty() && IsSeparator(mirrorPath.back());
  bool urlStartsWithSeparator = !urlPath.empty() && IsSeparator(urlPath[0]);
  if (!mirrorEndsInSeparator && !urlStartsWithSeparator) joined += '\\';
  joined += urlPath.view();
  // Resolve only after the cut, so a cut that leaves a fresh ".." is resolved as well.
  Str255 name = ResolveBelow(SlashesToBackslashes(joined), mirrorPath.size());
  if (name.back() == '\\') {
    // The default name may hold separators of either kind or dots, and the cut may
    // leave a ".." of it; converting and resolving once more keeps the name below the mirror.
    name += SlashesToBackslashes(defaultName).view();
    name = ResolveBelow(name, mirrorPath.size());
  }
  return name;
}

}  // namespace siltrow

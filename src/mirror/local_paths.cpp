// Path and directory operations of the mirror on the program's local path form ("\" as
// separator, an optional drive designator); the host file layer maps them to host paths.
#include "mirror/local_paths.h"

#include <optional>
#include <string>
#include <string_view>

#include "host/files.h"
#include "support/document_key.h"

namespace siltrow {
namespace {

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
  if (IsDriveDesignator(text)) return true;
  return host::KindOf(text) == host::EntryKind::kDirectory;
}

PathStatus CreatePath(const Str255& directory) {
  Str255 text = SlashesToBackslashes(directory);
  AddBackslash(text);
  // Each level from the top down: one that exists is passed, a missing one is made. The first
  // level that is neither (a file of that name, no permission) ends the climb and is named.
  for (std::size_t end = text.view().find('\\'); end != std::string_view::npos;
       end = text.view().find('\\', end + 1)) {
    Str255 level(text.view().substr(0, end));
    if (level.empty() || level.back() == ':' || DirectoryExists(level)) continue;
    host::Status made = host::MakeDirectory(level);
    if (!made.ok() && !DirectoryExists(level)) return host::Failure{PathFailure{level, made.reason()}};
  }
  return {};
}

PathStatus EnsureDirectory(const Str255& filePath) {
  Str255 directory = SlashesToBackslashes(filePath);
  Str255 name;
  SplitPath(directory, name);
  AddBackslash(directory);
  if (DirectoryExists(directory)) return {};
  return CreatePath(directory);
}

bool FileExists(const Str255& path) { return host::KindOf(path) != host::EntryKind::kNothing; }

void DeleteFile(const Str255& path) { host::RemoveFile(path); }

std::string TempFileName(const Str255& localName) {
  Str255 directory = localName;
  Str255 name;
  SplitPath(directory, name);
  std::string temp = directory.str();
  std::size_t dot = name.Pos('.');
  temp += dot ? name.view().substr(0, dot) : (name + ".").view();
  temp += "$TEMP$";
  return temp;
}

bool IsReservedName(const Str255& localName) {
  return localName.EndsWith(kMetaSuffix) || IsTemporaryName(localName.view());
}

namespace {

// True when `host` makes one level of its own: no separator, no control byte, no "%" (which a
// reference to the copy would read as an escape), not "." or "..".
bool IsSafeHostLevel(std::string_view host) {
  if (host.empty() || host == "." || host == "..") return false;
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsSeparator(c) || c == '%' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

Str255 OtherHostFolder(const Str255& mirrorPath, std::string_view key) {
  std::optional<OtherHostParts> parts = SplitOtherHostKey(key);
  if (!parts || !IsSafeHostLevel(parts->server.host)) return {};
  Str255 folder(mirrorPath);
  if (folder.empty() || !IsSeparator(folder.back())) folder += '\\';
  folder += parts->server.tls ? "#https\\" : "#http\\";
  folder += parts->server.host;
  if (parts->server.port != parts->server.SchemePort()) folder += "_" + std::to_string(parts->server.port);
  return folder;
}

Str255 LocalFileName(const Str255& mirrorPath, const Str255& urlPath, const Str255& defaultName, NameRule rule) {
  if (IsOtherHostKey(urlPath.view())) {
    // Below the host's own folder, which the name's ".." levels never leave.
    Str255 folder = OtherHostFolder(mirrorPath, urlPath.view());
    if (folder.empty() || folder.size() >= Str255::kBound - 1) return {};
    return LocalFileName(folder, Str255(SplitOtherHostKey(urlPath.view())->path), defaultName, rule);
  }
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
  if (rule == NameRule::kBrowser && urlPath.Contains("?")) name += QueryNameSuffix(urlPath.view());
  return name;
}

namespace {

constexpr std::string_view kTypedHtml = "#.html";
constexpr std::string_view kTypedCss = "#.css";

// True when the name's own extension already tells a browser what the document is.
bool NamesPageOrStylesheet(const Str255& localName) {
  std::string_view name = localName.view();
  std::size_t level = name.find_last_of("\\/");
  if (level != std::string_view::npos) name.remove_prefix(level + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  Str255 extension = UpperCase(Str255(name.substr(dot + 1)));
  return extension == "HTM" || extension == "HTML" || extension == "CSS";
}

}  // namespace

Str255 TypedLocalName(const Str255& localName, ContentKind kind) {
  if (kind == ContentKind::kOther || NamesPageOrStylesheet(localName)) return localName;
  std::string_view suffix = kind == ContentKind::kHtml ? kTypedHtml : kTypedCss;
  // A name that the suffix would not fit whole keeps its plain form.
  if (localName.size() + suffix.size() > Str255::kBound) return localName;
  return localName + suffix;
}

Str255 StoredLocalName(const Str255& localName) {
  if (NamesPageOrStylesheet(localName)) return localName;
  for (ContentKind kind : {ContentKind::kHtml, ContentKind::kCss}) {
    Str255 typed = TypedLocalName(localName, kind);
    if (typed != localName && FileExists(typed)) return typed;
  }
  return localName;
}

std::string_view QueryNameSuffix(std::string_view urlPath) {
  std::string_view path = urlPath.substr(0, urlPath.find('?'));
  std::size_t level = path.find_last_of("/\\");
  std::string_view last = level == std::string_view::npos ? path : path.substr(level + 1);
  std::size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

std::optional<Str255> QueryUrlOfName(std::string_view namePath) {
  if (namePath.find('?') == std::string_view::npos) return std::nullopt;
  std::string_view suffix = QueryNameSuffix(namePath);
  if (!namePath.ends_with(suffix)) return std::nullopt;
  std::string_view url = namePath.substr(0, namePath.size() - suffix.size());
  // The suffix belongs to the query: a name whose "?" would lose it is no such name.
  if (url.find('?') == std::string_view::npos) return std::nullopt;
  return Str255(url);
}

}  // namespace siltrow

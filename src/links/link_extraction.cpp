// The link scan works on the document's bytes in place; only the text of a tag, at most 255
// characters of it, is copied out.
#include "links/link_extraction.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "crawl/url_table.h"
#include "host/file_url.h"
#include "host/files.h"
#include "links/link_rewriting.h"
#include "mirror/local_paths.h"
#include "run/settings.h"

namespace siltrow {
namespace {

// A "<" closer than this to the end of the document does not start a tag.
constexpr std::size_t kShortestScannedDocument = 4;
// A word of the extension list counts with this many characters at most.
constexpr std::size_t kExtensionWordLength = 10;
// Links of a document at this level would lie deeper than any MaxLevel allows.
constexpr std::uint8_t kDeepestLevel = 255;

// A file URL that a rewrite wrote for a link below the mirror becomes that link's URL path
// again, so a rewritten copy is crawled like the original.
Str255 UnrewrittenValue(const Str255& value, std::string_view mirrorUrl) {
  if (mirrorUrl.empty()) return value;
  std::optional<std::string> below = host::PathBelowFileUrl(value.view(), mirrorUrl);
  if (!below) return value;
  return "/" + Str255(*below);
}

}  // namespace

void ProcessDocument(const Str255& path, const Str255& mirrorPath, std::uint8_t level) {
  Str255 localName = LocalFileName(mirrorPath, path);
  host::File file = host::OpenForReading(localName.view());
  if (!file.IsOpen()) return;
  std::int64_t size = file.Size();
  if (size <= 0) return;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(size)]);
  if (!buffer) return;
  if (file.Read(buffer.get(), size) != size) return;
  file.Close();

  Str255 baseDirectory = path;
  Str255 name;
  SplitPath(baseDirectory, name);
  std::string mirrorUrl = LocalCopyUrl(mirrorPath, "/");
  ScanDocument(buffer.get(), static_cast<std::size_t>(size), baseDirectory, level, mirrorUrl);
  if (CurrentSettings().FixPaths) {
    RewriteDocument(localName, buffer.get(), static_cast<std::size_t>(size), baseDirectory, mirrorPath);
  }
}

void ScanDocument(const char* buffer, std::size_t size, const Str255& baseDirectory, std::uint8_t level,
                  std::string_view mirrorUrl) {
  if (size < kShortestScannedDocument || level == kDeepestLevel) return;
  const std::size_t lastStart = size - kShortestScannedDocument;
  std::size_t i = 0;
  while (i <= lastStart) {
    const char* open = static_cast<const char*>(std::memchr(buffer + i, '<', lastStart - i + 1));
    if (!open) return;
    i = static_cast<std::size_t>(open - buffer);
    const char* close = static_cast<const char*>(std::memchr(open + 1, '>', size - i - 1));
    // No ">" after this "<" means none after any later "<" either: no tag is left.
    if (!close) return;
    std::size_t end = static_cast<std::size_t>(close - buffer) + 1;
    Str255 tag(std::string_view(open, end - i));
    if (IsLinkTag(tag)) {
      Str255 link = ExtractLink(baseDirectory, tag, mirrorUrl);
      if (!link.empty() && !IsKnownUrl(link)) AddUrl(link, static_cast<std::uint8_t>(level + 1));
    }
    i = end;
  }
}

bool IsLinkTag(const Str255& tag) {
  Str255 upper = UpperCase(tag);
  return upper.Contains("HREF") || upper.StartsWith("<IMG");
}

Str255 ExtractLink(const Str255& baseDirectory, const Str255& tag, std::string_view mirrorUrl) {
  Str255 upper = UpperCase(tag);
  Str255 rest = tag;
  if (std::size_t href = upper.Pos("HREF")) {
    rest.EraseFront(href - 1);
  } else if (std::size_t src = upper.Pos("SRC")) {
    rest.EraseFront(src - 1);
  }
  rest.EraseFront(rest.Pos('"'));
  Str255 value;
  if (std::size_t close = rest.Pos('"')) value = rest.view().substr(0, close - 1);

  Str255 path = ResolvePath(baseDirectory, UnrewrittenValue(value, mirrorUrl));
  if (std::size_t hash = path.Pos('#')) path.Truncate(hash - 1);
  if (path.Contains(":") || path == "/") return {};
  if (!ExtensionWanted(path, CurrentSettings().Extentions)) return {};
  return path;
}

Str255 ResolvePath(const Str255& base, const Str255& value) {
  Str255 rest = value;
  if (rest.StartsWith("./")) rest.EraseFront(2);
  Str255 result;
  if (rest.StartsWith("../")) {
    Str255 directory = base;
    while (rest.StartsWith("../")) {
      rest.EraseFront(3);
      if (directory == "/") continue;
      if (directory.EndsWith("/")) directory.PopBack();
      while (!directory.empty() && directory.back() != '/') directory.PopBack();
    }
    result = directory + rest;
  } else if (rest.StartsWith("/")) {
    result = rest;
  } else {
    result = base + rest;
  }
  if (!result.Contains(".") && !result.EndsWith("/")) result += '/';
  return result;
}

bool ExtensionWanted(const Str255& path, const Str255& list) {
  std::size_t dot = path.Pos('.');
  if (dot == 0) return true;
  Str255 upperPath = UpperCase(path);
  Str255 rest = UpperCase(list);
  while (!rest.empty()) {
    std::size_t space = rest.Pos(' ');
    Str255 word = space ? rest.view().substr(0, space - 1) : rest.view();
    word.Truncate(kExtensionWordLength);
    rest.EraseFront(word.size());
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == ',')) rest.EraseFront(1);
    if (!word.empty() && upperPath.Pos(word) > dot) return true;
  }
  return false;
}

}  // namespace siltrow

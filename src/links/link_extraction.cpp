// The link scan works on the document's bytes in place; only the text of a tag, at most 255
// characters of it, is copied out.
#include "links/link_extraction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "crawl/url_table.h"
#include "host/file_url.h"
#include "host/files.h"
#include "links/character_references.h"
#include "links/link_rewriting.h"
#include "links/relative_links.h"
#include "mirror/local_paths.h"

namespace siltrow {
namespace {

// A "<" closer than this to the end of the document does not start a tag.
constexpr std::size_t kShortestScannedDocument = 4;
// A word of the extension list counts with this many characters at most.
constexpr std::size_t kExtensionWordLength = 10;
// Links of a document at this level would lie deeper than any MaxLevel allows.
constexpr std::uint8_t kDeepestLevel = 255;

// The value of a tag's link attribute: the text between the first two double quotes after the
// first "HREF" (or, without one, the first "SRC"); empty when the quotes are missing.
std::string_view LinkValue(std::string_view tag) {
  if (std::size_t href = PosIgnoringCase(tag, "HREF")) {
    tag.remove_prefix(href - 1);
  } else if (std::size_t src = PosIgnoringCase(tag, "SRC")) {
    tag.remove_prefix(src - 1);
  }
  std::size_t open = tag.find('"');
  if (open != std::string_view::npos) tag.remove_prefix(open + 1);
  std::size_t close = tag.find('"');
  return close == std::string_view::npos ? std::string_view() : tag.substr(0, close);
}

}  // namespace

// The links that one scan has already offered to the URL table. Offering such a link again
// changes nothing: it is known by now, or the table refused it and refuses it again, since the
// table only grows and its level limit stays. So a repeated link (a page's navigation, say) skips the
// table's linear search. An open-addressed hash set with room for kMostHeld links; once that
// many are held, further links are searched in the table every time. Links too long for the
// table are never held, since each offer of one adds another cut copy. One set serves every scan:
// Clear empties only the slots that the last scan filled, so a page with a few links costs no
// pass over all 330 KB of slots.
class OfferedLinks {
 public:
  void Clear() {
    for (std::size_t n = 0; n < held_; ++n) slots_[filled_[n]].clear();
    held_ = 0;
  }
  bool Holds(const Str255& link) const {
    if (!slots_ || link.size() > Str79::kBound) return false;
    for (std::size_t slot = Slot(link); !slots_[slot].empty(); slot = (slot + 1) % kSlots) {
      if (slots_[slot] == link) return true;
    }
    return false;
  }
  // `link` is not empty.
  void Remember(const Str255& link) {
    if (!slots_ || link.size() > Str79::kBound || held_ == kMostHeld) return;
    std::size_t slot = Slot(link);
    while (!slots_[slot].empty()) {
      if (slots_[slot] == link) return;
      slot = (slot + 1) % kSlots;
    }
    slots_[slot] = link.view();
    filled_[held_++] = static_cast<std::uint16_t>(slot);
  }

 private:
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::size_t kMostHeld = kSlots / 2;
  static std::size_t Slot(const Str255& link) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (char c : link.view()) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash % kSlots;
  }
  struct FreeSlots {
    void operator()(Str79* slots) const { std::free(slots); }
  };
  // Zeroed memory is a table of empty slots; taken from the system's zero pages, only the
  // pages that links land in are ever touched, so a run of small pages keeps its memory small.
  // Without memory for it every link is searched in the URL table.
  std::unique_ptr<Str79[], FreeSlots> slots_{static_cast<Str79*>(std::calloc(kSlots, sizeof(Str79)))};
  std::uint16_t filled_[kMostHeld] = {};
  std::size_t held_ = 0;
};

LinkScanner::LinkScanner(UrlTable& table, const LinkScope& scope, bool fixPaths, const ActivityLog& log)
    : table_(table),
      scope_(scope),
      fix_paths_(fixPaths),
      log_(log),
      offered_(std::make_unique<OfferedLinks>()),
      mirror_url_(LocalCopyUrl(scope.mirrorPath, "/", scope.defaultName)) {}

LinkScanner::~LinkScanner() = default;

void LinkScanner::ProcessDocument(const Str255& path, std::uint8_t level) {
  Str255 localName = relative_ ? relative_->localName(path) : LocalFileName(scope_.mirrorPath, path, scope_.defaultName);
  host::File file = host::OpenForReading(localName.view());
  if (!file.IsOpen()) return;
  std::int64_t size = file.Size();
  if (size <= 0) return;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(size)]);
  if (!buffer) return;
  if (file.Read(buffer.get(), size) != size) return;
  file.Close();

  if (relative_) {
    ScanRelativeDocument(std::string_view(buffer.get(), static_cast<std::size_t>(size)), path, level, *relative_);
    return;
  }
  Str255 baseDirectory = path;
  Str255 name;
  SplitPath(baseDirectory, name);
  ScanDocument(buffer.get(), static_cast<std::size_t>(size), baseDirectory, level, mirror_url_);
  if (fix_paths_) {
    RewriteDocument(localName, buffer.get(), static_cast<std::size_t>(size), baseDirectory, scope_, log_);
  }
}

void LinkScanner::ScanDocument(const char* buffer, std::size_t size, const Str255& baseDirectory,
                               std::uint8_t level, std::string_view mirrorUrl) {
  if (size < kShortestScannedDocument || level == kDeepestLevel) return;
  const std::size_t lastStart = size - kShortestScannedDocument;
  offered_->Clear();
  std::size_t i = 0;
  while (i <= lastStart) {
    const char* open = static_cast<const char*>(std::memchr(buffer + i, '<', lastStart - i + 1));
    if (!open) return;
    i = static_cast<std::size_t>(open - buffer);
    const char* close = static_cast<const char*>(std::memchr(open + 1, '>', size - i - 1));
    // No ">" after this "<" means none after any later "<" either: no tag is left.
    if (!close) return;
    std::size_t end = static_cast<std::size_t>(close - buffer) + 1;
    std::string_view tag(open, end - i);
    if (IsLinkTag(tag)) {
      Offer(ExtractLink(baseDirectory, tag, scope_.extensions, mirrorUrl), level);
    }
    i = end;
  }
}

void LinkScanner::ScanRelativeDocument(std::string_view page, const Str255& pagePath, std::uint8_t level,
                                       const RelativeLinkContext& context) {
  if (level == kDeepestLevel) return;
  offered_->Clear();
  LinkValueCursor cursor(page);
  LinkValueSpan span;
  while (cursor.Next(span)) {
    std::string_view value = page.substr(span.start, span.size);
    std::string decoded;
    if (context.characterReferences) decoded = DecodeCharacterReferences(value);
    std::optional<std::string> path =
        UrlPathOfRewrittenValue(context.characterReferences ? std::string_view(decoded) : value, pagePath, context);
    if (path) Offer(WantedLinkPath(Str255(*path), scope_.extensions), level);
  }
}

void LinkScanner::Offer(const Str255& link, std::uint8_t level) {
  if (link.empty() || offered_->Holds(link)) return;
  if (!table_.IsKnownUrl(link)) table_.AddUrl(link, static_cast<std::uint8_t>(level + 1));
  offered_->Remember(link);
}

std::size_t PosIgnoringCase(std::string_view text, std::string_view needle) {
  if (needle.empty() || needle.size() > text.size()) return 0;
  const std::size_t lastStart = text.size() - needle.size();
  const char first = UpperCaseChar(needle[0]);
  // Bytes that are equal through UpperCase are also equal with bit 5 set: a cheap first test.
  const char folded = static_cast<char>(first | 0x20);
  for (std::size_t at = 0; at <= lastStart; ++at) {
    if (static_cast<char>(text[at] | 0x20) != folded || UpperCaseChar(text[at]) != first) continue;
    std::size_t matched = 1;
    while (matched < needle.size() && UpperCaseChar(text[at + matched]) == UpperCaseChar(needle[matched])) ++matched;
    if (matched == needle.size()) return at + 1;
  }
  return 0;
}

bool IsLinkTag(std::string_view tag) {
  std::string_view examined = tag.substr(0, Str255::kBound);
  return PosIgnoringCase(examined.substr(0, 4), "<IMG") == 1 || PosIgnoringCase(examined, "HREF") != 0;
}

Str255 ExtractLink(const Str255& baseDirectory, std::string_view tag, const Str255& extensions,
                   std::string_view mirrorUrl) {
  return LinkPathOfValue(baseDirectory, LinkValue(tag.substr(0, Str255::kBound)), extensions, mirrorUrl);
}

Str255 LinkPathOfValue(const Str255& baseDirectory, std::string_view value, const Str255& extensions,
                       std::string_view mirrorUrl) {
  // A file URL that a rewrite wrote for a link below the mirror stands for that link's URL
  // path, so a rewritten copy is crawled like the original.
  std::optional<std::string> below;
  if (!mirrorUrl.empty()) below = host::PathBelowFileUrl(value, mirrorUrl);
  return WantedLinkPath(
      below ? ResolvePath(baseDirectory, ("/" + Str255(*below)).view()) : ResolvePath(baseDirectory, value), extensions);
}

Str255 WantedLinkPath(Str255 path, const Str255& extensions) {
  if (std::size_t hash = path.Pos('#')) path.Truncate(hash - 1);
  if (path.Contains(":") || path == "/") return {};
  // A NUL byte names no file of the mirror; as a directory level it would end the run at the
  // directory climb, so one hostile link could stop every later document.
  if (path.view().find('\0') != std::string_view::npos) return {};
  if (!ExtensionWanted(path, extensions)) return {};
  return path;
}

Str255 ResolvePath(const Str255& base, std::string_view value) {
  std::string_view rest = value.substr(0, Str255::kBound);
  if (rest.starts_with("./")) rest.remove_prefix(2);
  Str255 result;
  if (rest.starts_with("../")) {
    result = base;
    while (rest.starts_with("../")) {
      rest.remove_prefix(3);
      if (result == "/") continue;
      if (result.EndsWith("/")) result.PopBack();
      while (!result.empty() && result.back() != '/') result.PopBack();
    }
    result += rest;
  } else if (rest.starts_with("/")) {
    result = rest;
  } else {
    result = base;
    result += rest;
  }
  if (!result.Contains(".") && !result.EndsWith("/")) result += '/';
  return result;
}

bool ExtensionWanted(const Str255& path, const Str255& list) {
  std::size_t dot = path.Pos('.');
  if (dot == 0) return true;
  std::string_view rest = list.view();
  while (!rest.empty()) {
    std::string_view word = rest.substr(0, std::min(rest.find(' '), kExtensionWordLength));
    rest.remove_prefix(word.size());
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == ',')) rest.remove_prefix(1);
    // Any occurrence after the first dot counts, not only the first one: "/xslt/html/a.html"
    // has its first "HTM" before the dot and still names a page.
    if (PosIgnoringCase(path.view().substr(dot), word) != 0) return true;
  }
  return false;
}

}  // namespace siltrow

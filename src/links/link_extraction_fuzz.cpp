// Fuzz target for the link scan with extraction and path resolution: the first byte picks the
// document's URL path and its level, the rest is the stored document. Checked beyond the
// sanitizers: the scan queues exactly what the tag-by-tag reading of the document gives
// (every stretch from "<" to the next ">" starting before the last three bytes, the link tags
// among them, each new link once, at the level below); every queued path begins with "/",
// has lost its fragment, has a wanted extension (unless the table cut it), and has a local file below the mirror.
// The reader of today's forms, LinkValueCursor with page requisites, walks the document in
// windows of a size the first byte also picks and gives the values of the whole walk. The scan
// of today's forms (of https://site.localhost, with cdn.localhost among the requisite hosts)
// reads the document as a page of the own server or, for an input of odd length, of the CDN:
// every link it delivers is an own path, or a requisite's key on the CDN whose path has no
// fragment and a wanted extension and whose local file lies in the CDN's folder; a page at or
// below MaxLevel delivers its requisites only, at MaxLevel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "crawl/url_table.h"
#include "fuzz_support.h"
#include "links/link_extraction.h"
#include "links/link_rewriting.h"
#include "links/relative_links.h"
#include "mirror/local_paths.h"
#include "support/document_key.h"
#include "testsupport/windows.h"

namespace {

using siltrow::Str255;
using siltrow::fuzz::Require;

constexpr std::uint8_t kMaxLevel = 5;
constexpr std::size_t Str79Bound = siltrow::Str79::kBound;
const std::array<std::string_view, 8> kDocumentPaths = {
    "/dir/page.htm", "/page.htm", "/a/b/c/d.html", "/old.site/page.htm",
    "/dir/sub/", "/x\\y/z.htm", "/deep/er/than/the/others/are/p.htm", "/a b/%41/p.htm",
};
const std::array<std::string_view, 3> kMirrors = {"/srv/m", "C:\\web", "D:\\site.1\\m\\"};

// The directory part of a URL path: up to and including its last "/" or "\".
Str255 BaseDirectory(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return Str255(cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1));
}

constexpr std::string_view kExtensions = "HTM GIF JPG CSS,PNG";
constexpr std::string_view kDefaultName = "Index.htm";

// The scan as the tag-by-tag reading describes it, into `table`.
void ReadTagByTag(std::string_view document, const Str255& base, std::uint8_t level, std::string_view mirrorUrl,
                  siltrow::UrlTable& table) {
  for (std::size_t i = 0; i + 4 <= document.size(); ++i) {
    if (document[i] != '<') continue;
    std::size_t close = document.find('>', i + 1);
    if (close == std::string_view::npos) continue;
    Str255 tag(document.substr(i, close - i + 1));
    i = close;
    if (!siltrow::IsLinkTag(tag)) continue;
    Str255 link = siltrow::ExtractLink(base, tag, kExtensions, mirrorUrl);
    if (!link.empty() && !table.IsKnownUrl(link)) table.AddUrl(link, static_cast<std::uint8_t>(level + 1));
  }
}

// Offset in the page, kind, and the value (or a STYLE element's URL) of each value walked.
using Walk = std::vector<std::tuple<std::size_t, int, std::string>>;

Walk WalkWhole(std::string_view page) {
  Walk walk;
  siltrow::LinkValueCursor cursor(page, siltrow::LinkValueCursor::Values::kRequisites);
  siltrow::LinkValueSpan span;
  while (cursor.Next(span)) {
    Require(span.start + span.size <= page.size(), "a value lies within the page");
    walk.emplace_back(span.start, static_cast<int>(span.kind),
                      std::string(span.kind == siltrow::LinkValueSpan::Kind::kCssUrl ? span.cssUrl
                                                                                     : page.substr(span.start, span.size)));
  }
  return walk;
}

// The walk in windows of `readSize` new bytes; nullopt when a tag or URL outgrew the bound.
std::optional<Walk> WalkInWindows(std::string_view page, std::size_t readSize) {
  constexpr std::size_t kLongestKept = 64;
  Walk walk;
  siltrow::LinkValueCursor cursor(siltrow::LinkValueCursor::Values::kRequisites, kLongestKept);
  std::size_t mostKept =
      siltrow::testing::ReadInWindows(page, readSize, [&](std::string_view window, std::size_t base, bool last) {
        cursor.NextWindow(window, last);
        siltrow::LinkValueSpan span;
        while (cursor.Next(span)) {
          walk.emplace_back(base + span.start, static_cast<int>(span.kind),
                            std::string(span.kind == siltrow::LinkValueSpan::Kind::kCssUrl
                                            ? span.cssUrl
                                            : window.substr(span.start, span.size)));
        }
        Require(cursor.Kept() <= window.size(), "a window keeps only its own bytes");
        return cursor.Kept();
      });
  // Beyond the bound a window may keep the few bytes where the end tag of a STYLE or SCRIPT
  // element may begin ("</script" less its last byte).
  constexpr std::size_t kEndTagLookahead = 7;
  Require(mostKept <= kLongestKept + readSize + kEndTagLookahead, "a window keeps no more than the bound");
  // Within the bound nothing was passed over.
  const bool keptLong = mostKept + readSize > kLongestKept;
  if (keptLong) return std::nullopt;
  return walk;
}

// Keeps every link a scan delivers.
class Found final : public siltrow::LinkSink {
 public:
  void Take(const std::vector<siltrow::FoundLink>& batch) override { links.insert(links.end(), batch.begin(), batch.end()); }
  std::vector<siltrow::FoundLink> links;
};

// The relative style of a run of today's forms; about half of the local names are copies.
const siltrow::RelativeLinkContext& TodaysContext(std::string_view mirror) {
  static std::string mirrorText;
  static siltrow::RelativeLinkContext context;
  mirrorText = std::string(mirror);
  context.mirrorPath = Str255(mirror);
  context.defaultName = Str255(kDefaultName);
  context.origin = "https://site.localhost";
  context.ownOrigins = {"https://site.localhost:443"};
  context.nameRule = siltrow::NameRule::kBrowser;
  context.todaysForms = true;
  context.localName = [](const Str255& key) {
    return siltrow::LocalFileName(Str255(mirrorText), key, Str255(kDefaultName), siltrow::NameRule::kBrowser);
  };
  context.copyExists = [](const Str255& local) { return local.size() % 2 == 0; };
  return context;
}

// Checks what the scan of today's forms delivered for a document at `level` on `cdn` or not.
void CheckTodaysLinks(const std::vector<siltrow::FoundLink>& links, std::uint8_t level, std::string_view mirror) {
  for (const siltrow::FoundLink& link : links) {
    Require(link.level == (level < kMaxLevel ? level + 1 : kMaxLevel), "a link comes a level deeper, or at MaxLevel");
    Require(level < kMaxLevel || link.requisite, "a page at MaxLevel delivers its requisites only");
    std::string_view path = link.path;
    if (siltrow::IsOtherHostKey(link.path)) {
      std::optional<siltrow::OtherHostParts> parts = siltrow::SplitOtherHostKey(link.path);
      Require(parts.has_value() && parts->server.host == "cdn.localhost", "another host's key names an allowed host");
      Require(link.requisite, "another host's document comes only as a requisite");
      path = parts->path;
      Str255 local = siltrow::LocalFileName(Str255(mirror), Str255(link.path), Str255(kDefaultName));
      Str255 folder = siltrow::SlashesToBackslashes(siltrow::OtherHostFolder(Str255(mirror), link.path));
      Require(!folder.empty() && siltrow::fuzz::LiesBelow(local.view(), folder.view(), '\\'),
              "another host's local file lies in its folder");
    }
    Require(!path.empty() && path.front() == '/', "a path begins with /");
    Require(path.find('#') == std::string_view::npos, "a path has no fragment");
    Require(siltrow::ExtensionWanted(Str255(path), kExtensions, true), "a path has a wanted extension");
  }
}

std::vector<std::pair<std::string, int>> TableContents(siltrow::UrlTable& table) {
  std::vector<std::pair<std::string, int>> entries;
  for (std::uint16_t i = 1; i <= table.UrlCount(); ++i) {
    entries.emplace_back(table.EntryAt(i).Path.str(), table.EntryAt(i).Level);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view documentPath = kDocumentPaths[data[0] % kDocumentPaths.size()];
  std::uint8_t level = static_cast<std::uint8_t>(1 + (data[0] / kDocumentPaths.size()) % (kMaxLevel + 1));
  std::string_view mirror = kMirrors[(data[0] / 64) % kMirrors.size()];
  std::string_view document(reinterpret_cast<const char*>(data + 1), size - 1);

  Str255 base = BaseDirectory(documentPath);
  std::string mirrorUrl = siltrow::LocalCopyUrl(mirror, "/", kDefaultName);

  static siltrow::UrlTable table(kMaxLevel);
  static const siltrow::ActivityLog log{Str255()};
  static siltrow::LinkScanner scanner(siltrow::LinkScope{Str255(), kDefaultName, kExtensions}, kMaxLevel,
                                      siltrow::kClassicPathBound, false, log);
  table.Clear();
  ReadTagByTag(document, base, level, mirrorUrl, table);
  std::vector<std::pair<std::string, int>> expected = TableContents(table);

  table.Clear();
  siltrow::TableSink sink(table);
  scanner.ScanDocument(document.data(), document.size(), base, level, sink, mirrorUrl);
  std::vector<std::pair<std::string, int>> queued = TableContents(table);
  Require(queued == expected, "the scan queues what the tag-by-tag reading gives");

  if (std::optional<Walk> windowed = WalkInWindows(document, 1 + data[0] % 13)) {
    Require(*windowed == WalkWhole(document), "the walk in windows gives the values of the whole walk");
  }

  static siltrow::LinkScanner todays = [] {
    siltrow::LinkScope scope{Str255(), kDefaultName, kExtensions};
    scope.requisiteHosts = [](std::string_view host) { return host == "cdn.localhost"; };
    return siltrow::LinkScanner(scope, kMaxLevel, Str255::kBound, false, log);
  }();
  static const bool serverSet = [] {
    todays.UseServer(siltrow::ServerAddress{"site.localhost", 443, true, false});
    return true;
  }();
  (void)serverSet;
  Found found;
  const std::string key = size % 2 == 1 ? "https://cdn.localhost" + std::string(documentPath) : std::string(documentPath);
  todays.ScanRelativeDocument(document, Str255(key), level, TodaysContext(mirror), found);
  CheckTodaysLinks(found.links, level, mirror);

  Str255 top = siltrow::SlashesToBackslashes(mirror);
  for (const auto& [path, entryLevel] : queued) {
    Require(entryLevel == level + 1, "links are queued one level deeper");
    Require(!path.empty() && path.front() == '/', "a queued path begins with /");
    Require(path.find('#') == std::string::npos, "a queued path has no fragment");
    // A path of 79 characters may have been cut by the table, its extension with it.
    if (path.size() < Str79Bound) {
      Require(siltrow::ExtensionWanted(path, kExtensions), "a queued path has a wanted extension");
    }
    Str255 local = siltrow::LocalFileName(mirror, path, kDefaultName);
    Require(siltrow::fuzz::LiesBelow(local.view(), top.view(), '\\'), "a queued path's local file lies below the mirror");
  }
  return 0;
}

// Link extraction: reads a stored HTML document back, finds its links and queues every new
// one a level deeper in the run's URL table; with FixPaths on it hands the same bytes to the
// rewrite. Caller: the run, through one LinkScanner for the run.
// The scan is plain text, not HTML: every stretch from "<" to the next ">" is a tag, and only
// the first double-quoted value after HREF (or, in an IMG tag, after SRC) is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/url_table.h"
#include "log/activity_log.h"
#include "support/bounded_text.h"

namespace siltrow {

// What the scan and the rewrite need of the run's settings.
struct LinkScope {
  Str255 mirrorPath;                // the mirror directory
  Str255 defaultName = "Index.htm"; // the local name of a directory's document
  Str255 extensions = "HTM ";       // the wanted extensions (the Extentions setting)
};

class OfferedLinks;
struct RelativeLinkContext;

// A link that a scan found, at the level it would be queued at.
struct FoundLink {
  Str255 path;
  std::uint8_t level = 0;
};

// Scans documents for one run: queues their links in `table` and, with `fixPaths`, rewrites
// them (a failed rewrite is logged in `log`). The scanner keeps only a scratch set of the links
// one scan has offered, which saves the table's linear search for a page's repeated links.
class LinkScanner {
 public:
  LinkScanner(UrlTable& table, const LinkScope& scope, bool fixPaths, const ActivityLog& log);
  ~LinkScanner();
  LinkScanner(const LinkScanner&) = delete;
  LinkScanner& operator=(const LinkScanner&) = delete;

  // Scans the local copy of the document at URL path `path`, queued at `level`, and rewrites
  // it when FixPaths is on. Never fails: a copy that cannot be opened, is empty, cannot be read
  // whole or finds no memory for its buffer queues nothing and is left as it is.
  void ProcessDocument(const Str255& path, std::uint8_t level);

  // Queues at level + 1 every link of `buffer` that the URL table does not know yet. A "<"
  // among the last three bytes never starts a tag, so a buffer under 4 bytes queues nothing.
  // Links that are file URLs below `mirrorUrl` (the file URL of the mirror directory, as a
  // rewrite writes them) are followed as the URL paths they stand for; an empty `mirrorUrl`
  // follows none.
  void ScanDocument(const char* buffer, std::size_t size, const Str255& baseDirectory, std::uint8_t level,
                    std::string_view mirrorUrl = {});

  // From now on ProcessDocument reads pages in the relative link style of `context` (which
  // must outlive the scanner) and leaves them as they are: the rewrite comes after the crawl.
  void UseRelativeLinks(const RelativeLinkContext* context) { relative_ = context; }

  // From now on the links found go to `found` (when not null), in the order found, each new
  // one of a page once, instead of into the table: a scanner of one fetching thread collects
  // them without the table, which the run then offers them to.
  void CollectInto(std::vector<FoundLink>* found) { found_ = found; }

  // Queues at level + 1 every link of `page`, a page at URL path `pagePath` as the server sent
  // it or as the relative rewrite left it: each HREF and SRC value that LinkValueCursor finds,
  // read by UrlPathOfRewrittenValue, then filtered as ExtractLink filters (the root "/", a
  // colon or NUL byte, the extension list). Both forms of a page queue the same paths.
  void ScanRelativeDocument(std::string_view page, const Str255& pagePath, std::uint8_t level,
                            const RelativeLinkContext& context);

 private:
  // Queues a link of a page at `level`, unless it is empty or this scan offered it already.
  void Offer(const Str255& link, std::uint8_t level);

  UrlTable& table_;
  LinkScope scope_;
  bool fix_paths_;
  const ActivityLog& log_;
  const RelativeLinkContext* relative_ = nullptr;
  std::vector<FoundLink>* found_ = nullptr;
  std::unique_ptr<OfferedLinks> offered_;
  // The file URL of the mirror directory, formed once: a rewritten page's links to it are
  // followed as the URL paths they stand for.
  std::string mirror_url_;
};

// True when the first 255 characters of the tag hold "HREF" in any case or begin with "<IMG":
// the tags that carry links.
bool IsLinkTag(std::string_view tag);

// 1-based position of the first occurrence of `needle` in `text`, both compared through
// UpperCase; 0 when it does not occur (or is empty).
std::size_t PosIgnoringCase(std::string_view text, std::string_view needle);

// The URL path that the tag (its first 255 characters) links to, resolved against
// `baseDirectory` and cut at its "#"; empty when the value holds a colon or a NUL byte, is the
// root "/" or has no extension of `extensions` (see ExtensionWanted).
Str255 ExtractLink(const Str255& baseDirectory, std::string_view tag, const Str255& extensions,
                   std::string_view mirrorUrl = {});
// The same for a link value itself: a file URL below `mirrorUrl` stands for its URL path.
Str255 LinkPathOfValue(const Str255& baseDirectory, std::string_view value, const Str255& extensions,
                       std::string_view mirrorUrl = {});

// `path` cut at its "#"; empty when it holds a colon or a NUL byte, is the root "/" or has no
// extension of `extensions`: the links a scan leaves alone.
Str255 WantedLinkPath(Str255 path, const Str255& extensions);

// `value` taken relative to `base`: a leading "./" dropped, each leading "../" climbing one
// "/"-level (never above "/"), a value starting with "/" kept as it is; a result holding no
// "." gets a final "/".
Str255 ResolvePath(const Str255& base, std::string_view value);

// True for a path without "."; otherwise true when a word of `list` (words of at most 10
// characters, separated by spaces) occurs, in any case, anywhere after the path's first ".".
bool ExtensionWanted(const Str255& path, const Str255& list);

}  // namespace siltrow

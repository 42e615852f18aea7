// Link extraction: reads a stored HTML document or stylesheet back, finds its links and queues
// every new one a level deeper in the run's URL table; with FixPaths on it hands the same bytes
// to the rewrite. Caller: the run, through one LinkScanner for the run.
// For a bare host name the scan is plain text, not HTML: every stretch from "<" to the next ">"
// is a tag, and only the first double-quoted value after HREF (or, in an IMG tag, after SRC) is
// taken. For the address forms of today's web it reads attributes as a browser does
// (LinkValueCursor), and also what a page needs to be drawn: SRCSET candidates, STYLE elements
// and attributes, and the URLs of stylesheets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/url_table.h"
#include "links/link_paths.h"
#include "log/activity_log.h"
#include "support/bounded_text.h"
#include "support/resolve_path.h"
#include "support/server_address.h"

namespace siltrow {


// The log line of a stored document that is a symbolic link, which the scan does not follow;
// the local name follows it.
inline constexpr std::string_view kNotRegularFileMessage = "  Not a regular file: ";

// The bytes that the scan reads from a document at once, and the most it keeps of an unfinished
// tag or stylesheet URL from one window to the next.
inline constexpr std::size_t kScanWindowBytes = 64 * 1024;

class OfferedLinks;
struct RelativeLinkContext;

// A link that a scan found, at the level it would be queued at.
struct FoundLink {
  std::string path;  // as long as the path is, not a Str255: a page may name tens of thousands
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

  // Whether ProcessDocument reads the document at URL path `path`: an HTML page (`isHtml`) in
  // every form; for the address forms of today's web also a stylesheet, told by `isCss` (the
  // server said text/css) or by a name that ends in ".css".
  bool ScansDocument(const Str255& path, bool isHtml, bool isCss) const;

  // Scans the local copy of the document at URL path `path`, queued at `level`, as a stylesheet
  // when ScansDocument takes it for one, and rewrites it when FixPaths is on. Never fails: a copy
  // that cannot be opened, is empty or finds no memory for its buffer queues nothing and is left
  // as it is; a symbolic link in its place is not read and is logged; a read that fails ends the
  // scan where it failed. The copy is read in windows of a bounded size, with the links of the
  // whole read (it is read whole only for the rewrite of the Local style, which needs every byte).
  void ProcessDocument(const Str255& path, std::uint8_t level, bool isCss = false);

  // Queues at level + 1 every link of `buffer` that the URL table does not know yet. A "<"
  // among the last three bytes never starts a tag, so a buffer under 4 bytes queues nothing.
  // Links that are file URLs below `mirrorUrl` (the file URL of the mirror directory, as a
  // rewrite writes them) are followed as the URL paths they stand for; an empty `mirrorUrl`
  // follows none.
  void ScanDocument(const char* buffer, std::size_t size, const Str255& baseDirectory, std::uint8_t level,
                    std::string_view mirrorUrl = {});

  // The server as Address names it. For a bare host name (the default) the scan stays the scan
  // of old; for the forms of today's web it reads every link value as a browser does, follows
  // absolute URLs of `server` like paths and reads stylesheets (see ScansDocument).
  void UseServer(const ServerAddress& server);

  // From now on ProcessDocument reads documents `readSize` bytes at a time and keeps at most
  // `longestKept` bytes of an unfinished tag or URL from one window to the next; a longer one is
  // passed over. The run keeps the defaults; smaller windows show their seams in tests.
  void UseWindows(std::size_t readSize, std::size_t longestKept) {
    window_read_ = readSize;
    longest_kept_ = longestKept;
  }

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
  // colon or NUL byte, the extension list). Both forms of a page queue the same paths. For the
  // forms of today's web the values are read as ProcessDocument reads them (character
  // references, fragments, page requisites) before UrlPathOfRewrittenValue.
  void ScanRelativeDocument(std::string_view page, const Str255& pagePath, std::uint8_t level,
                            const RelativeLinkContext& context);

 private:
  class PageLinks;

  // Queues a link of a page at `level`, unless it is empty or this scan offered it already.
  void Offer(const Str255& link, std::uint8_t level);
  bool ModernForm() const { return !server_.bare; }

  UrlTable& table_;
  LinkScope scope_;
  bool fix_paths_;
  const ActivityLog& log_;
  const RelativeLinkContext* relative_ = nullptr;
  std::vector<FoundLink>* found_ = nullptr;
  // The window that ProcessDocument reads pages through, kept for the next page.
  std::string window_;
  std::unique_ptr<OfferedLinks> offered_;
  // The file URL of the mirror directory, formed once: a rewritten page's links to it are
  // followed as the URL paths they stand for.
  std::string mirror_url_;
  ServerAddress server_;
  std::size_t window_read_ = kScanWindowBytes;
  std::size_t longest_kept_ = kScanWindowBytes;
  // The prefixes of absolute URLs that name the server, for the forms of today's web.
  std::vector<std::string> own_origins_;
};


}  // namespace siltrow

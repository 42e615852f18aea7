// Link extraction: reads a stored HTML document or stylesheet back, finds its links and hands
// every one that may be queued (a level deeper, within MaxLevel) to a LinkSink, in batches of a
// bounded size; with FixPaths on it hands the same bytes to the rewrite. Callers: the run's
// fetchers, each through a LinkScanner of its own, and the tests through TableSink.
// For a bare host name the scan is plain text, not HTML: every stretch from "<" to the next ">"
// is a tag, and only the first double-quoted value after HREF (or, in an IMG tag, after SRC) is
// taken. For the address forms of today's web it reads attributes as a browser does
// (LinkValueCursor), and also what a page needs to be drawn: SRCSET candidates, the lazy and
// media attributes, STYLE elements and attributes, and the URLs of stylesheets; a link without
// "." is asked for as written, not as a directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/url_table.h"
#include "links/link_paths.h"
#include "mirror/run_documents.h"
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
  // What the page needs to be drawn (LinkValueSpan::requisite, or any URL of a stylesheet),
  // with today's address forms only. A requisite of a page at MaxLevel comes at MaxLevel.
  bool requisite = false;
};

// The most links a scan hands to its sink at once: a page of millions of links is never held
// whole, by the scan or by the sink.
inline constexpr std::size_t kFoundLinkBatch = 4096;

// Where a scan delivers the links it found: in page order, each new one of a page once (as
// long as the page names fewer distinct links than the scan remembers), in batches of at most
// kFoundLinkBatch links, the last of a document before ProcessDocument (or the Scan call)
// returns. The batch lives only during the call.
class LinkSink {
 public:
  virtual void Take(const std::vector<FoundLink>& batch) = 0;

 protected:
  ~LinkSink() = default;
};

// A sink that queues each link in `table` unless the table knows it: the table in one place,
// for one thread. Counts what it queued and what a full table refused.
class TableSink final : public LinkSink {
 public:
  explicit TableSink(UrlTable& table) : table_(table) {}
  void Take(const std::vector<FoundLink>& batch) override;
  int Added() const { return added_; }
  int RefusedFull() const { return refused_full_; }

 private:
  UrlTable& table_;
  int added_ = 0;
  int refused_full_ = 0;
};

// Scans documents for one fetcher: hands their links to the sink of each call and, with
// `fixPaths`, rewrites them (a failed rewrite is logged in `log`). Links deeper than
// `maxLevel` are not collected at all: a page at MaxLevel delivers nothing but, with today's
// address forms, its requisites, at MaxLevel (a browser needs them). `pathBound` is
// the longest path the run's table keeps whole. The scanner keeps
// a scratch set of the links one scan has offered (an open-addressed hash set, bounded: it
// starts afresh once it holds many), so that a page's repeated links reach the sink once.
// One scanner per fetcher; it is not shared between threads.
class LinkScanner {
 public:
  LinkScanner(const LinkScope& scope, std::uint8_t maxLevel, std::size_t pathBound, bool fixPaths,
              const ActivityLog& log);
  ~LinkScanner();
  LinkScanner(const LinkScanner&) = delete;
  LinkScanner& operator=(const LinkScanner&) = delete;

  // Scans the local copy of the document at URL path `path`, queued at `level`, read as `kind`
  // says (nothing happens for kOther), and rewrites it when FixPaths is on. `path` may be the
  // key of another host's document (support/document_key.h): its relative links then resolve
  // on that host and come as keys of it, and the Local rewrite leaves it as it is. Never fails: a copy
  // that cannot be opened, is empty or finds no memory for its buffer delivers nothing and is
  // left as it is; a symbolic link in its place is not read and is logged; a read that fails
  // ends the scan where it failed. The copy is read in windows of a bounded size, with the
  // links of the whole read (it is read whole only for the rewrite of the Local style, which
  // needs every byte).
  void ProcessDocument(const Str255& path, std::uint8_t level, DocumentKind kind, LinkSink& sink);

  // Delivers at level + 1 every link of `buffer`, read by the scan of old. A "<" among the last
  // three bytes never starts a tag, so a buffer under 4 bytes delivers nothing. Links that are
  // file URLs below `mirrorUrl` (the file URL of the mirror directory, as a rewrite writes
  // them) are followed as the URL paths they stand for; an empty `mirrorUrl` follows none.
  void ScanDocument(const char* buffer, std::size_t size, const Str255& baseDirectory, std::uint8_t level,
                    LinkSink& sink, std::string_view mirrorUrl = {});

  // The server as Address names it. For a bare host name (the default) the scan stays the scan
  // of old; for the forms of today's web it reads every link value as a browser does, follows
  // absolute URLs of `server` like paths, reads stylesheets, and a "*" among the extensions
  // wants every type. A requisite on another host that the scope's requisiteHosts allows then
  // comes as that document's key; other links to other hosts never come.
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

  // Delivers at level + 1 (requisites of a page at MaxLevel at MaxLevel, as ProcessDocument
  // does) every link of `page`, a page at URL path (or key) `pagePath` as the server
  // sent it or as the relative rewrite left it: each HREF and SRC value that LinkValueCursor
  // finds, read by UrlPathOfRewrittenValue, then filtered as ExtractLink filters (the root "/",
  // a colon or NUL byte, the extension list). Both forms of a page deliver the same paths. For
  // the forms of today's web the values are read as ProcessDocument reads them (character
  // references, fragments, page requisites) before UrlPathOfRewrittenValue.
  void ScanRelativeDocument(std::string_view page, const Str255& pagePath, std::uint8_t level,
                            const RelativeLinkContext& context, LinkSink& sink);

 private:
  class PageLinks;

  // Holds back a link of a page found at `level`, unless it is empty or this scan offered it
  // already; a full batch goes to the sink.
  void Offer(const Str255& link, std::uint8_t level, bool requisite);
  // Hands the links held back to the sink.
  void Deliver();
  // The filter of the extension list, with "*" read for the forms of today's web.
  Str255 Wanted(const Str255& path) const { return WantedLinkPath(path, scope_.extensions, scope_.todaysForms); }
  // The filters for a URL path of the own server or the key of another host's document: the
  // own server's path as Wanted filters it; another host's key only for a requisite of a host
  // that requisiteHosts allows, whose path the extension list wants. Empty when filtered out.
  Str255 WantedKey(std::string_view key, bool requisite) const;

  LinkScope scope_;
  std::uint8_t max_level_;
  bool fix_paths_;
  const ActivityLog& log_;
  const RelativeLinkContext* relative_ = nullptr;
  // The sink of the scan in hand and the links held back for it.
  LinkSink* sink_ = nullptr;
  std::vector<FoundLink> batch_;
  // The window that ProcessDocument reads pages through, kept for the next page.
  std::string window_;
  std::unique_ptr<OfferedLinks> offered_;
  // The file URL of the mirror directory, formed once: a rewritten page's links to it are
  // followed as the URL paths they stand for.
  std::string mirror_url_;
  std::size_t window_read_ = kScanWindowBytes;
  std::size_t longest_kept_ = kScanWindowBytes;
  // The prefixes of absolute URLs that name the server, for the forms of today's web.
  std::vector<std::string> own_origins_;
  // The own server's scheme, which a scheme-relative URL of an own page takes.
  bool own_tls_ = false;
};


}  // namespace siltrow

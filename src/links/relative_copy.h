// The relative link style over one run: which documents the run stored or confirmed, the
// context through which the scan reads pages and the rewrite writes them, and the pass that
// rewrites every HTML page once the crawl is complete. Caller: the run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "links/link_extraction.h"
#include "links/relative_links.h"
#include "log/activity_log.h"
#include "support/bounded_text.h"
#include "support/server_address.h"

namespace siltrow {

// The absolute URL prefix of the server's documents: Origin() of the address, with `port`
// (the port the connection uses) for a bare host name, whose own form names none.
std::string OriginOfServer(const ServerAddress& server, std::uint16_t port);

// The local name rule of a relative copy: kBrowser for the address forms of today's web, so a
// browser takes every file from disk for what it is; kClassic for a bare host name. The fetch,
// the scan and the rewrite of such a run all name files by it.
NameRule RelativeNameRule(const ServerAddress& server);

// What became of one page in the rewrite pass.
enum class PageRewrite {
  kUnchanged,    // the page already reads as the rewrite would write it
  kRewritten,    // the new bytes replaced the page
  kUnreadable,   // the page could not be read; it stays as it is
  kNoTempFile,   // the temporary file could not be created new; the page stays as it is
  kRenameFailed, // the copy could not be written whole or renamed over the page (logged)
  kNotRegular,   // a symbolic link stands under the page's name: not read, not replaced (logged)
  kTooLarge,     // a tag, comment or element longer than the largest window (logged)
  kStopped,      // a stop signal came; the page keeps its bytes
};

inline constexpr std::string_view kTooLargeMessage = "  Too large to rewrite: ";

// Reads the page `localName` (at URL path `pagePath`) through RewriteRelativeInWindows, so
// memory stays bounded whatever its size, and, only when that changes a value, writes the
// rewrite to a temporary file created new beside it (TempFileName) and renames that over the
// page. The page is opened without following a symbolic link: a link is skipped and logged
// ("  Not a regular file: " and the URL path), as is a page that no window holds ("  Too large
// to rewrite: "). A failed write or rename removes the temporary file and logs "Error renaming
// file", as the Local rewrite does. A stop signal (host::StopSignal) before the rename leaves
// the page as it was and the temporary file removed.
PageRewrite RewritePageRelative(const Str255& localName, const Str255& pagePath, const RelativeLinkContext& context,
                                const ActivityLog& log, const RewriteWindow& window = {});

// The same for a stylesheet: read whole (one larger than the window's most is skipped and
// logged as too large), its @import and url() values rewritten by RewriteStylesheetRelative,
// and written only when that changes a byte.
PageRewrite RewriteStylesheetFile(const Str255& localName, const Str255& cssPath, const RelativeLinkContext& context,
                                  const ActivityLog& log, const RewriteWindow& window = {});

// The documents of one run and their relative rewrite. The context reads the run's own record
// of its documents, so the object stays where it was made.
class RelativeCopy {
 public:
  RelativeCopy(const LinkScope& scope, const ServerAddress& server, std::uint16_t port);
  RelativeCopy(const RelativeCopy&) = delete;
  RelativeCopy& operator=(const RelativeCopy&) = delete;

  // For the scanner and the rewrite: a copy exists when this run stored or confirmed it.
  const RelativeLinkContext& Context() const { return context_; }

  // Records a document that this run stored (200) or confirmed (304), and whether it is an
  // HTML page that the pass rewrites. `storedName`, when given, is the local file it went to:
  // a name of its type (TypedLocalName), which links to it then say.
  // `isCss`: a stylesheet, whose @import and url() values the pass rewrites (with the address
  // forms of today's web, which read stylesheets).
  void NotePresent(const Str255& urlPath, bool isHtml, const Str255& storedName = {}, bool isCss = false);

  struct PassResult {
    int rewritten = 0;     // pages whose bytes changed
    bool stopped = false;  // a stop signal ended the pass
  };
  // The pass after a completed crawl: every recorded HTML page once, through
  // RewritePageRelative. A stop signal ends it before the next page (the page in hand keeps
  // its bytes).
  PassResult RewritePages(const ActivityLog& log) const;

 private:
  struct Page {
    Str255 urlPath;
    Str255 localName;
    bool stylesheet = false;
  };
  RelativeLinkContext context_;
  std::unordered_set<std::string> copies_;   // local names of the run's documents
  std::unordered_map<std::string, Str255> typed_names_;  // plain local name -> name of its type
  std::unordered_set<std::string> listed_;   // local names of the pages below
  std::vector<Page> pages_;                  // in the order the run met them
};

}  // namespace siltrow

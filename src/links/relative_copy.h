// The relative link style over one run: the context through which the scan reads pages and the
// rewrite writes them, over the run's record of its documents (RunDocuments), and the pass that
// rewrites every listed page and stylesheet once the crawl is complete. Caller: the run.
#pragma once

#include <cstdint>
#include <string>

#include "links/link_extraction.h"
#include "links/relative_links.h"
#include "log/activity_log.h"
#include "mirror/run_documents.h"
#include "support/bounded_text.h"
#include "support/server_address.h"

namespace siltrow {

// The local name rule of a relative copy: kBrowser for the address forms of today's web, so a
// browser takes every file from disk for what it is; kClassic for a bare host name. The fetch,
// the scan and the rewrite of such a run all name files by it.
NameRule RelativeNameRule(const ServerAddress& server);

// What became of one page in the rewrite pass.
enum class PageRewrite {
  kUnchanged,    // the page already reads as the rewrite would write it
  kRewritten,    // the new bytes replaced the page
  kUnreadable,   // the page could not be read; it stays as it is
  kNoTempFile,   // the temporary file could not be created new; the page stays as it is (logged)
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
// to rewrite: "). A temporary file that cannot be created, or a failed write or rename (which
// removes the temporary file), is logged with the file and the system's reason and noted in
// `failures`, as the Local rewrite does (ReplaceDocument). A stop signal (host::StopSignal)
// before the rename leaves the page as it was and the temporary file removed.
PageRewrite RewritePageRelative(const Str255& localName, const Str255& pagePath, const RelativeLinkContext& context,
                                const ActivityLog& log, const RewriteWindow& window = {},
                                WriteFailures* failures = nullptr);

// The same for a stylesheet: read whole (one larger than the window's most is skipped and
// logged as too large), its @import and url() values rewritten by RewriteStylesheetRelative,
// and written only when that changes a byte.
PageRewrite RewriteStylesheetFile(const Str255& localName, const Str255& cssPath, const RelativeLinkContext& context,
                                  const ActivityLog& log, const RewriteWindow& window = {},
                                  WriteFailures* failures = nullptr);

// The relative rewrite of one run's documents. The context reads the run's record of its
// documents, which must outlive this object; the object stays where it was made.
class RelativeCopy {
 public:
  // `port` is the port the connection uses, which a bare host name does not name.
  RelativeCopy(const LinkScope& scope, const ServerAddress& server, std::uint16_t port, const RunDocuments& documents);
  RelativeCopy(const RelativeCopy&) = delete;
  RelativeCopy& operator=(const RelativeCopy&) = delete;

  // For the scanner and the rewrite: a copy exists when this run stored or confirmed it. Safe
  // to read from any thread: the record has a lock of its own.
  const RelativeLinkContext& Context() const { return context_; }

  struct PassResult {
    int rewritten = 0;     // pages whose bytes changed
    bool stopped = false;  // a stop signal ended the pass
  };
  // The pass after a completed crawl: every listed page through RewritePageRelative, every
  // listed stylesheet through RewriteStylesheetFile, once each, their failures to write noted
  // in the scope's record. Another host's documents are listed under their keys and rewritten
  // on their hosts. A stop signal ends it before the next page (the page in hand keeps
  // its bytes). `threads` pages are read at once (at least one), the largest first, over a
  // frozen copy of the record: a refresh reads every page again and most write nothing. A page
  // alone under its temporary name is written as soon as it is read; pages that share one are
  // written in turn by one thread, in the order met. With one thread each page is written right
  // after it is read, group after group.
  PassResult RewritePages(const ActivityLog& log, int threads = 1) const;

 private:
  const RunDocuments& documents_;
  RelativeLinkContext context_;
  WriteFailures* const write_failures_;  // the scope's; none when it has none
};

}  // namespace siltrow

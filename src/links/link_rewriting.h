// Link rewriting: with FixPaths on, a scanned HTML document is replaced by a copy whose relative
// HREF values are file URLs of the mirrored copies, so the mirror opens in a browser on this
// machine. Caller: ProcessDocument, right after the scan, with the bytes it scanned.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "host/files.h"
#include "links/link_paths.h"
#include "log/activity_log.h"
#include "support/bounded_text.h"

namespace siltrow {

// A copy that could not be written whole or renamed over the document, and one whose
// temporary file could not be created; the document's file and the system's reason follow.
inline constexpr std::string_view kRenameErrorMessage = "Error renaming file";
inline constexpr std::string_view kWriteErrorMessage = "Error writing file";

// The file URL of the local copy of URL path `urlPath` below `mirrorPath`: of its file, or of
// its directory when the path ends in a separator (no default name is added). Empty when the
// local name names no file.
std::string LocalCopyUrl(const Str255& mirrorPath, const Str255& urlPath, const Str255& defaultName);

// What became of a document replaced through its temporary file.
enum class Replaced {
  kReplaced,      // the new bytes stand under the document's name
  kNoTempFile,    // the temporary file could not be created new (logged, but for a document
                  // that bears the temporary name itself); the document stays
  kGivenUp,       // the writer gave up; the document stays, the temporary file is gone
  kRenameFailed,  // the copy could not be written whole or renamed over the document (logged)
};

// Replaces the document `localName` in one step: `write` writes its new bytes into a
// temporary file created new beside it (TempFileName; a document that bears that name itself
// is never replaced, since a failed copy would destroy it), which is then renamed over the
// document. `write` returns false to give up. A temporary file that cannot be created logs
// "Error writing file", a copy that could not be written whole or renamed is removed and logs
// "Error renaming file", each followed by the document's file and the system's reason
// ("Error renaming file /m/a.htm: No space left on device"), which also joins `failures`
// when given. `buffered` gathers small writes before they reach the file. The one way pages
// and stylesheets are replaced.
Replaced ReplaceDocument(const Str255& localName, bool buffered, const std::function<bool(host::Replacement&)>& write,
                         const ActivityLog& log, WriteFailures* failures = nullptr);

// Writes the rewritten copy of `buffer` beside `localName` and renames it over the document in
// one step. Every tag is followed by CR LF unless the document already has one there; all other
// bytes are copied unchanged and in order. A failure leaves the document as it was and no
// temporary file, and is logged in `log` and noted in scope.writeFailures as ReplaceDocument
// does.
void RewriteDocument(const Str255& localName, const char* buffer, std::size_t size, const Str255& baseDirectory,
                     const LinkScope& scope, const ActivityLog& log);

// The bytes of that rewritten copy, handed to `put` piece by piece and in order: what
// RewriteDocument writes, without any file.
void RewriteDocumentBytes(const char* buffer, std::size_t size, const Str255& baseDirectory, const LinkScope& scope,
                          const std::function<void(std::string_view)>& put);

// Rewrites the double-quoted HREF value of `tag` (found in its first 255 characters, the whole
// tag copied) into `rewritten` and returns true: a relative value becomes LocalCopyUrl of the
// path it resolves to against `baseDirectory` in `scope`, its "#" fragment kept; a value starting with "/"
// gets a final "/" when it holds no "."; blanks around "=" vanish. Returns false, leaving the
// tag as it is, for values with a colon or starting with "#", an empty value with today's
// forms (scope.todaysForms: it names the page itself, as in a browser) and one of nothing but
// a query (it names the page's path with that query), values not in double quotes,
// tags without HREF, and relative values whose file URL a scan of the copy would follow to
// another local file than the value itself (or follow where the value is not followed, or the
// reverse): targets that keep "." or ".." levels, such as "sub/../page", or that reach the
// mirror's top through backslashes, such as "../\". With today's forms a path without "." is
// taken as written, and a tag with a link (HREF, SRC, the lazy and media attributes, SRCSET)
// that the scan follows into the mirror (or without any link, as VIDEO) loses its INTEGRITY
// and CROSSORIGIN attributes, which a browser fails for a file on disk; then the function is
// true even when no value changed.
bool RewriteTag(std::string_view tag, const Str255& baseDirectory, const LinkScope& scope, std::string& rewritten);

}  // namespace siltrow

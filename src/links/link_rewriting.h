// Link rewriting: with FixPaths on, a scanned HTML document is replaced by a copy whose relative
// HREF values are file URLs of the mirrored copies, so the mirror opens in a browser on this
// machine. Caller: ProcessDocument, right after the scan, with the bytes it scanned.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "host/files.h"
#include "links/link_extraction.h"
#include "log/activity_log.h"
#include "support/bounded_text.h"

namespace siltrow {

inline constexpr std::string_view kRenameErrorMessage = "Error renaming file";

// Collects a rewritten copy and hands it to the file in large pieces; remembers the first
// failure. The Local and the Relative rewrite write through it.
class BufferedWriter {
 public:
  explicit BufferedWriter(host::File& file) : file_(file) {}
  void Put(std::string_view bytes);
  // True when every byte put so far reached the file.
  bool Flush();

 private:
  static constexpr std::size_t kWriteBufferSize = 64 * 1024;
  host::File& file_;
  char buffer_[kWriteBufferSize];
  std::size_t used_ = 0;
  bool ok_ = true;
};

// The file URL of the local copy of URL path `urlPath` below `mirrorPath`: of its file, or of
// its directory when the path ends in a separator (no default name is added). Empty when the
// local name names no file.
std::string LocalCopyUrl(const Str255& mirrorPath, const Str255& urlPath, const Str255& defaultName);

// Writes the rewritten copy of `buffer` beside `localName` and renames it over the document in
// one step. Every tag is followed by CR LF unless the document already has one there; all other
// bytes are copied unchanged and in order. When the temporary file cannot be created nothing
// happens; when the copy cannot be written whole or the rename fails, the temporary file is
// removed, the document stays as it was and "Error renaming file" is logged in `log`.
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
// tag as it is, for values with a colon or starting with "#", values not in double quotes,
// tags without HREF, and relative values whose file URL a scan of the copy would follow to
// another local file than the value itself (or follow where the value is not followed, or the
// reverse): targets that keep "." or ".." levels, such as "sub/../page", or that reach the
// mirror's top through backslashes, such as "../\".
bool RewriteTag(std::string_view tag, const Str255& baseDirectory, const LinkScope& scope, std::string& rewritten);

}  // namespace siltrow

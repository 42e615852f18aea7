// The side files: each stored document's server modification date, and with today's address
// forms its entity tag, kept in "<local name>.meta" beside it. Caller: the fetch (read for
// If-Modified-Since and If-None-Match, written after a 200).
#pragma once

#include <cstddef>
#include <string_view>

#include "host/result.h"
#include "mirror/local_paths.h"
#include "support/bounded_text.h"

namespace siltrow {

inline constexpr std::string_view kDefaultMetaDate = "Mon, 1 Jan 1996 00:00:00 GMT";

// The first line of the side file (at most 255 characters; a line ends at CR or LF), or
// kDefaultMetaDate when the file is missing, unreadable or its first line is empty. A local
// name too long to take the whole ".meta" suffix within 255 characters has no side file.
Str255 ReadMetaDate(const Str255& localFileName);
// The second line of the side file (the entity tag, bounded and cut like the date); empty
// when there is none. A reader of the first line alone never sees it.
Str255 ReadMetaTag(const Str255& localFileName);
// Both of the above from one read of the side file.
struct MetaRecord {
  Str255 date;
  Str255 tag;
};
MetaRecord ReadMeta(const Str255& localFileName);
// Replaces the side file by one line: `date` and CR LF (and, when `tag` is not empty, a second
// line: `tag` and CR LF), written under the document's partial
// name (created new, never through an existing name) and renamed over the side file, so a
// symbolic link planted at either name is never written through. A side file that cannot be
// written keeps the earlier one, and the failure comes back with the system's reason; for a
// local name that has no side file (see above) nothing is written, so the document itself, or
// another file that a cut name would hit, is never overwritten.
host::Status WriteMetaDate(const Str255& localFileName, const Str255& date, const Str255& tag = {});

}  // namespace siltrow

// The side files: each stored document's server modification date, kept in "<local name>.meta".
// Caller: the fetch (read for If-Modified-Since, written after a 200).
#pragma once

#include <string_view>

#include "support/bounded_text.h"

namespace siltrow {

inline constexpr std::string_view kDefaultMetaDate = "Mon, 1 Jan 1996 00:00:00 GMT";

// The first line of the side file (at most 255 characters), or kDefaultMetaDate when the file
// is missing, unreadable or its first line is empty.
Str255 ReadMetaDate(const Str255& localFileName);
// Replaces the side file by one line: `date` and CR LF. Failures are ignored.
void WriteMetaDate(const Str255& localFileName, const Str255& date);

}  // namespace siltrow

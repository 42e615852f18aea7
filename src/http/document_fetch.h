// The document fetch: one HTTP/1.0 GET per document, conditional on the stored date when
// Refresh is on, with retries; stores the body on 200, keeps the copy on 304. Caller: the run.
#pragma once

#include <cstdint>

#include "http/header_lines.h"
#include "support/bounded_text.h"

namespace siltrow {

// Returns the status code, 200 and 304 meaning the document is now present locally, 0 when
// no status line was obtained. Sets isHtml from the local file name whenever a response came.
std::uint16_t FetchDocument(const Str255& address, const Str255& path, const Str255& mirrorPath,
                            HeaderLines& headerLines, bool& isHtml);

// The three-digit code after the first space of a status line; 0 when it is no number.
std::uint16_t ParseStatus(const Str255& statusLine);

// The value of the first line (up to the first empty one) that contains `name` (ending in a
// colon) without regard to case: the text after its first colon and one more character.
Str255 HeaderValue(const HeaderLines& headerLines, const Str255& name);

}  // namespace siltrow

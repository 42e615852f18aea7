// The document fetch: one HTTP/1.0 GET per document, conditional on the stored date when
// Refresh is on, with up to MaxConnect + 1 attempts over fresh connections; stores the body on
// 200, keeps the copy on 304. Caller: the run.
#pragma once

#include <cstdint>

#include "http/connection.h"
#include "http/header_lines.h"
#include "support/bounded_text.h"

namespace siltrow {

// The name of the side file that receives a body while it arrives: the local file name and
// this suffix. It replaces the local file only once the body is complete.
inline constexpr std::string_view kPartialBodySuffix = ".$PART$";

// Returns the status code, 200 and 304 meaning the document is now present locally, 0 when
// no status line was obtained or a 200 body did not arrive whole (logged as "  Incomplete:  "
// and the path; the earlier copy and its side file stay as they were). Sets isHtml from the
// local file name whenever a response came.
std::uint16_t FetchDocument(const Str255& address, const Str255& path, const Str255& mirrorPath,
                            HeaderLines& headerLines, bool& isHtml);

// The three-digit code after the first space of a status line; 0 when it is no number.
std::uint16_t ParseStatus(const Str255& statusLine);

// The value of the first line (up to the first empty one) that contains `name` (ending in a
// colon) without regard to case: the text after its first colon and one more character.
Str255 HeaderValue(const HeaderLines& headerLines, const Str255& name);

// Stores the rest of the response, from the unread bytes of the receive buffer on, as the
// local file: the body ends when the peer closes the connection or, when the header ended with
// its empty line and declares a Content-Length, once that many bytes have arrived. True when
// the body arrived whole and replaced the local file; otherwise the local file is untouched
// and no partial file is left behind.
bool SaveBody(Socket socket, const Str255& localFileName, const HeaderLines& headerLines);

}  // namespace siltrow

// The document fetch's request over the run's HTTP/2 channel: the request text that the fetch
// writes for HTTP/1 becomes a stream's fields, and the answer comes back as a connection whose
// bytes read as an HTTP/1 answer, so that the fetch treats it as any other. Caller: the
// document fetch, when its options hold a channel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/h2_session.h"
#include "http/connection.h"
#include "http/h2_channel.h"
#include "http/header_lines.h"
#include "support/bounded_text.h"

namespace siltrow {

// The end of the request line of a request over HTTP/2, as the log shows it.
inline constexpr std::string_view kH2RequestLineEnd = " HTTP/2\r\n";

// Whether the fetch goes over the channel: once the server has answered the channel's offer,
// whether it chose h2. The first fetch makes the offer unless the run made it; the connection
// of an offer whose server chose HTTP/1 is left in `kept` (when it holds none) for the request
// to go over.
bool UsesH2(H2Channel& channel, std::optional<Connection>* kept);

// The stream's request for `request`, the fetch's text: "GET target HTTP/2" and its field
// lines, each ended by CR LF; Host becomes the authority.
host::H2Request H2RequestOf(std::string_view request);

// Sends `request` over `channel` and reads the answer's header into `headerLines` and
// `statusLine` ("HTTP/2 200", the fields as "name: value" lines after it). A request that a
// connection left unprocessed (GOAWAY, REFUSED_STREAM) is sent once more on a new connection.
// Nothing, with the lines and the status line empty, when no answer came: no stream, a reset
// before the header, a header beyond kMostHeaderBytes, a stop, or the wait limit passed. The
// connection gives the body as it arrives; it ends as a close at the stream's end and as a
// failure at a reset. Closing it releases the stream. `reason` tells why no answer came.
std::optional<Connection> ExchangeOverH2(H2Channel& channel, std::string_view request, HeaderLines& headerLines,
                                         Str255& statusLine, std::string& reason);

}  // namespace siltrow

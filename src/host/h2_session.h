// An HTTP/2 client session over one TLS connection whose server chose h2 by ALPN, by
// libnghttp2: requests on streams, their responses as events, windows that bound memory.
// Callers: the fetch layer for https:// servers that speak h2. No type of the library crosses
// this header, and every failure is a result or an event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/result.h"
#include "host/tls.h"

namespace siltrow::host {

struct H2Field {
  std::string name;
  std::string value;
};

// One request without a body. The fields go out after the four pseudo-fields, in their order,
// their names in lower case; HTTP/1's connection fields (Connection, Keep-Alive,
// Proxy-Connection, Transfer-Encoding, Upgrade) and Host are left out, so an HTTP/1 request's
// fields can be given as they are.
struct H2Request {
  std::string method = "GET";
  std::string scheme = "https";
  std::string authority;  // "host" or "host:port"
  std::string path;       // with the query: "/a/b.htm?c"
  std::vector<H2Field> fields;
};

using H2StreamId = std::int32_t;

// What Next reports. Per stream, in this order: kHeaders once, kData any number of times, then
// kEnd or kReset; a kReset may come at any point and nothing of that stream follows it.
struct H2Event {
  enum class Kind {
    kHeaders,   // the final response's status and fields (1xx responses are passed over)
    kData,      // the next bytes of the body, in `data`
    kEnd,       // the response is complete
    kReset,     // the stream failed: errorCode, unprocessed, reason
    kTimedOut,  // nothing came within the wait; every stream stays as it was
    kStopped,   // a stop signal came; the streams stay open until the session ends
    kClosed,    // the session is over (reason); each stream still open had its kReset first
  };
  Kind kind = Kind::kClosed;
  H2StreamId stream = 0;
  int status = 0;
  std::vector<H2Field> fields;  // without the pseudo-fields
  std::string data;
  // The HTTP/2 error code of the server's RST_STREAM, else of our own reset (INTERNAL_ERROR
  // for a header beyond the bound, CANCEL, FLOW_CONTROL_ERROR for a window overrun); 0 when
  // the session ended under the stream.
  std::uint32_t errorCode = 0;
  // The server cannot have acted on the request (REFUSED_STREAM, a stream above the last one
  // of a GOAWAY, or a request never sent): it may be sent again, on another connection.
  bool unprocessed = false;
  std::string reason;  // kReset and kClosed: why, in one line
};

struct H2Limits {
  int maxStreams = 100;  // streams at once, whatever the server allows
  // The receive windows: body bytes the server may send ahead of the caller, per stream and
  // over all of them. A server that sends more loses the stream (or the connection).
  std::int32_t streamWindow = 1 << 20;
  std::int32_t connectionWindow = 4 << 20;
  // A response's header fields (name, value and four bytes each, as in an HTTP/1 header, 1xx
  // and trailers counted) beyond this fail the stream, however small they were compressed.
  std::size_t headerBlockLimit = 1 << 20;
};

// Move-only. One thread drives it: Submit queues requests, Next sends what is queued and
// reads until it has an event. Next reads only when no event waits, so the session holds no
// more than one read of 16 KiB decodes to (body bytes, or header fields within their bound).
// The destructor sends GOAWAY if the connection still takes it and closes the TLS stream.
class H2Session {
 public:
  // Takes over `stream`; fails when its server did not choose h2 by ALPN. Nothing is sent
  // yet: the preface and our SETTINGS (no push, our windows and header bound) go out with the
  // first requests.
  static Result<H2Session> Start(TlsStream stream, const H2Limits& limits = {});

  H2Session(H2Session&& other) noexcept;
  H2Session& operator=(H2Session&& other) noexcept;
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;
  ~H2Session();

  // How many more requests Submit takes now: the smaller of maxStreams and the server's
  // SETTINGS_MAX_CONCURRENT_STREAMS, less the streams open on the connection (an ended stream
  // whose last event waits to be taken counts no more); 0 after the server's GOAWAY and once
  // the session is over. Until the server's SETTINGS came its limit is taken as maxStreams: a
  // server that allows fewer may refuse the rest (kReset, unprocessed), or take them for a
  // protocol error and end the connection (see HeardSettings).
  int Room() const;
  // The server's first SETTINGS came: Room() holds its own limit.
  bool HeardSettings() const;
  // Streams it carries at once: the smaller of maxStreams and the server's limit, which is
  // maxStreams until the server's SETTINGS came.
  int AllowedStreams() const;
  // Streams submitted whose kEnd or kReset the caller has not taken yet.
  int Open() const;
  // False after the server's GOAWAY and once the session is over: it takes no stream again.
  bool Accepting() const;

  // Queues a request; fails when Room() is 0 or the request lacks its authority or path.
  Result<H2StreamId> Submit(const H2Request& request);

  // Resets a stream of ours (CANCEL); its kReset follows, unless it had ended already.
  void Cancel(H2StreamId stream);

  // The next event, waiting at most `waitMilliseconds` for the server (every send waits at
  // most the bound given to the TLS stream's Start). Taking a kData event consumes its bytes:
  // only then do the windows reopen by them. After kClosed every call gives kClosed again.
  H2Event Next(int waitMilliseconds);

  struct State;  // the library's session and our streams, in h2_session.cpp

 private:
  explicit H2Session(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace siltrow::host

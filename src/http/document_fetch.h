// The document fetch: one HTTP/1.0 GET per document, conditional on the stored date when
// Refresh is on, with up to MaxConnect + 1 attempts over fresh connections; stores the body on
// 200, keeps the copy on 304. Caller: the run, from one thread per connection; every fetch
// owns its connection and tells what happens through the run's FetchReport.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/connection.h"
#include "http/h2_channel.h"
#include "http/header_lines.h"
#include "mirror/known_directories.h"
#include "mirror/local_paths.h"
#include "support/address_map.h"
#include "support/bounded_text.h"
#include "support/ip_address.h"
#include "support/server_address.h"

namespace siltrow {

class WriteFailures;

inline constexpr std::uint16_t kStatusOk = 200;
inline constexpr std::uint16_t kStatusNotModified = 304;
inline constexpr std::uint16_t kStatusTooManyRequests = 429;

// Only 404 and 410 say that the document itself is gone: its copy is deleted, and with today's
// address forms it is not asked again in the run. A refusal (401, 403, 429), a time-out or a
// failure of the server says nothing of the copy.
bool SaysDocumentGone(std::uint16_t code);

// What a compressed body may decode to: 1 GiB, and beyond that only while the decoded bytes
// stay within kMostDecodingRatio times the compressed ones. A body that would decode to more
// (a compression bomb) is refused like a cut one.
inline constexpr std::int64_t kMostDecodedBytes = std::int64_t{1} << 30;
inline constexpr std::int64_t kMostDecodingRatio = 100;

// What the fetch needs of the run's settings.
struct FetchOptions {
  ServerAddress server;           // the Address setting, parsed: a bare host name, or a form with a port
  host::TlsClient* tls = nullptr; // for https://: the run's client, which outlives every fetch
  // The Resolve setting: hosts and ports connected to at the address it gives (today's address
  // forms only; a bare host name keeps the classic look-up).
  AddressMap resolve;
  Str255 mirrorPath;              // the mirror directory
  Str255 defaultName;             // the local name of a directory's document
  NameRule nameRule = NameRule::kClassic;  // how the local file names are formed
  bool refresh = true;            // ask only for what changed since the stored date
  std::uint8_t maxConnect = 3;    // attempts after the first one that gave no status line
  int waitLimitMilliseconds = kWaitLimitMilliseconds;
  // Ask for compressed bodies (gzip, deflate, br, zstd) and store them decoded; the address
  // forms of today's web do, a bare host name stores every body as it comes.
  bool acceptEncodings = false;
  std::int64_t mostDecodedBytes = kMostDecodedBytes;  // see kMostDecodedBytes
  // The address forms of today's web only: the request line says HTTP/1.1, so that servers
  // that compress only for HTTP/1.1 (nginx as it comes) do, and send a compressed body in
  // chunks rather than ending it with the close; an HTTP/1.1 answer then keeps its
  // connection unless it says "Connection: close". Off, every request says HTTP/1.0.
  bool http11 = false;
  // The directories that this run has made sure of, shared by every fetch of the run; none
  // means every document's directories are checked on the disk, and their partial files
  // cleared: fetches that run at once must share one, or each clears the others' files.
  KnownDirectories* knownDirectories = nullptr;
  // The run's record of files that could not be written (a full disk, a read-only mirror),
  // shared by every fetch of the run; none: the log line alone tells of them.
  WriteFailures* writeFailures = nullptr;
  // Asked with the address that each new connection reached, before a request goes over it:
  // false refuses the document, which is skipped, and its line names the URL and the address.
  // None: every address is taken.
  std::function<bool(const IpAddress& connected)> admitsAddress;
  // For https://: the run's channel, which carries every request instead of connections of
  // their own once the server has chosen h2; none, or a server that chose HTTP/1, means HTTP/1.
  H2Channel* h2 = nullptr;
};

// The line of a document refused for the address its host's connection reached.
inline constexpr std::string_view kPrivateAddressRefused = "Private address refused: ";

// The connection that the last answer left open for the next request, owned by the caller of
// the fetches (one per thread).
using KeptConnection = std::optional<Connection>;

enum class FetchOutcome {
  kStored,         // 200 and the whole body replaced the copy
  kNotModified,    // 304: the copy stands
  kErrorStatus,    // any other status code
  kNoConnection,   // no status line: the host or service unknown, no answer, a cut header
  kIncomplete,     // 200, but the body did not arrive whole, cannot be decoded or cannot be written; the copy stands
  kCannotCreate,   // the document's directory could not be created; nothing was asked
  kSkipped,        // the local name is one the mirror keeps for its own files, or there is none
                   // (another host that makes no folder of its own), or the address that the
                   // connection reached was refused; nothing was asked
  kHalted,         // the quit check said stop before an attempt
};

struct FetchResult {
  FetchOutcome outcome = FetchOutcome::kNoConnection;
  std::uint16_t code = 0;  // the status code, 0 without a status line
  bool isHtml = false;     // from the local file name, whenever a response came
  bool isCss = false;      // the answer said Content-Type text/css, or the local name ends in .css
  std::int64_t bytesStored = 0;  // the body's size, with kStored
  PathFailure failure;     // with kCannotCreate: the directory that could not be made, and why
  // The path that the server moved the document to, when the fetch followed a move; the
  // outcome is then that path's.
  std::optional<Str255> movedTo;
  // The local file of the document, whenever a response came.
  Str255 localName;
  // With 429 and 503: the seconds that the server's Retry-After asked to wait, counted from
  // its answer (0 for a date already past); nothing when it named no wait that can be read.
  std::optional<std::int64_t> retryAfterSeconds;

  // The document is present locally now: the run marks its entry done and scans it.
  bool Present() const { return outcome == FetchOutcome::kStored || outcome == FetchOutcome::kNotModified; }
  // Nothing more will come of this document in this run: present, or never to be asked for.
  bool Done() const {
    return Present() || outcome == FetchOutcome::kSkipped || outcome == FetchOutcome::kCannotCreate;
  }
};

// The steps of a fetch that a console shows as they happen.
enum class FetchStep {
  kKept,       // the request goes over the connection kept from the last answer
  kAttempt,    // a further attempt begins; the value is the number of attempts made so far
  kSearching,  // an attempt looks the server up
  kConnected,  // the attempt's connect is over (failed or not: a failure shows as a reason)
  kAnswered,   // a status line came; the value is its code
  kLineEnd,    // the fetch's line of steps ends here
};

// What a fetch tells as it goes. The fetch calls it from its own thread; what the user reads
// of it is the run's affair.
class FetchReport {
 public:
  // A step of the attempts, for the console.
  virtual void Step(FetchStep step, int value) = 0;
  // A line for the record (the log and the console): the request, the outcome.
  virtual void Line(std::string_view text) = 0;
  // A system's reason for a failure, such as "connect: Connection refused", for stderr.
  virtual void Reason(std::string_view text) = 0;
  // The body so far: `received` bytes of `declared` (-1 when the length is not known).
  virtual void Body(std::int64_t received, std::int64_t declared) = 0;

 protected:
  ~FetchReport() = default;
};

// Asked before every attempt; true ends the fetch with kHalted.
using QuitCheck = std::function<bool()>;
// Asked before a move is followed, with the path moved to: true once the caller holds that
// path's local files for this fetch, which then writes them; false ends the fetch with
// kHalted (the run is halting). The files of the path moved from are not written after it.
using MoveCheck = std::function<bool(const Str255& target)>;

// Fetches the document of key `path` into the mirror: a URL path of the own server, or another
// host's URL (support/document_key.h), whose path is the request's target; `options.server` is
// then that host. A move of another host's document is followed on that host only, and the
// result's movedTo is again a key. `headerLines` receives the header
// of the last response. The earlier copy and its side file stay as they were unless a whole
// 200 body replaced them or a status that says the document is gone (404, 410) deleted the
// copy. With acceptEncodings a compressed body is stored decoded; one that cannot be decoded,
// that would decode beyond the bound, or whose coding is not known is incomplete. A body or
// side file that cannot be written (a full disk, a read-only mirror) keeps what was there; its
// line names the file and the system's reason, which joins options.writeFailures.
// For the address forms with a port and a `kept` connection: a connection left there by the
// last fetch is used first when nothing is waiting on it (when the server closed it meanwhile,
// the request goes once more over a new one, which counts as no attempt), and the connection
// is left there again when the answer said "Connection: keep-alive" and delimited its body.
// `beforeMove`, when given, is asked before each move is followed.
// With a channel whose server chose h2 the request goes out on a stream of it (the channel
// makes the attempts, and sends once more what a connection left unprocessed), and the answer
// is read as an HTTP/1 answer with the status line "HTTP/2 200": the outcomes are the same.
FetchResult FetchDocument(const FetchOptions& options, const Str255& path, HeaderLines& headerLines,
                          FetchReport& report, const QuitCheck& quitRequested, KeptConnection* kept = nullptr,
                          const MoveCheck& beforeMove = {});

// The port that the fetch connects to: the address's own, or for a bare host name the port of
// the services table; 0 when the table has none.
std::uint16_t ServerPort(const ServerAddress& server);

// The code of a status line of the form "HTTP/" digit "." digit, or "HTTP/2" (an answer over
// HTTP/2), one blank, exactly three digits, then a blank or the end of the line; 0 for any
// other line, which keeps the copy.
std::uint16_t ParseStatus(const Str255& statusLine);

// Stores the rest of the response, from the unread bytes of the connection on, as the local
// file: the body ends when the peer closes the connection or, when the header ended with its
// empty line and declares a Content-Length, once that many bytes have arrived; a chunked body
// is decoded and ends with its last chunk. No content coding is undone. True when the body
// arrived whole and replaced the local file; otherwise the local file is untouched and no
// partial file is left behind.
// `stored`, when given, receives the number of body bytes written; `report`, when given, hears
// of the body's progress.
bool SaveBody(Connection& connection, const Str255& localFileName, const HeaderLines& headerLines,
              std::int64_t* stored = nullptr, FetchReport* report = nullptr);

}  // namespace siltrow

// FetchDocument: the request, the attempts, and what each status code does to the mirror.
// Only a statement about the document itself changes the mirror: a server failure (5xx) or an
// unreadable status keeps the copy, and a body that did not arrive whole never replaces it.
#include "http/document_fetch.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/console.h"
#include "host/files.h"
#include "http/fetch_steps.h"
#include "http/meta_store.h"
#include "mirror/local_paths.h"
#include "support/percent_escape.h"

namespace siltrow {
namespace {

// The pause after the request; it ends early as soon as the answer begins to arrive.
constexpr int kAnswerPauseMilliseconds = 200;
constexpr std::string_view kLastModified = "Last-modified:";
constexpr std::string_view kContentLength = "CONTENT-LENGTH:";
constexpr std::string_view kHtmlMark = "HTM";

constexpr std::uint16_t kFirstServerFailure = 500;
constexpr std::uint16_t kLastServerFailure = 599;
constexpr std::size_t kStatusDigits = 3;

constexpr std::string_view kRequestStart = "GET ";
constexpr std::string_view kRequestLineEnd = " HTTP/1.0 \r\n";
constexpr std::string_view kHostStart = "Host: ";
constexpr std::string_view kKeepAliveLine = "Connection: keep-alive\r\n";
constexpr std::string_view kConnectionName = "CONNECTION:";
constexpr std::string_view kKeepAliveToken = "KEEP-ALIVE";

constexpr std::string_view kConditionStart = "If-Modified-Since: ";
constexpr std::string_view kConditionEnd = " \r\n";
// Request-line bytes that would end the line or the target, or are no ASCII text: sent as %XX.
constexpr unsigned char kLastControlOrBlank = 0x20;
constexpr unsigned char kFirstNonText = 0x7F;

// The request holds every byte of the path three times over and a whole stored date, so
// nothing is ever cut from it, its final empty line least of all.
constexpr std::size_t kRequestBound = kRequestStart.size() + 3 * Str255::kBound + kRequestLineEnd.size() +
                                      kConditionStart.size() + 3 * Str255::kBound + kConditionEnd.size() +
                                      kHostStart.size() + Str255::kBound + 2;
using RequestText = BoundedText<kRequestBound>;

// A length no body of this program comes near; longer digit strings are no usable length.
constexpr std::size_t kMaxLengthDigits = 18;

void AppendRequestTarget(RequestText& request, std::string_view path) {
  for (char c : path) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= kLastControlOrBlank || byte >= kFirstNonText) {
      request += PercentEscape(byte).view();
    } else {
      request += c;
    }
  }
}

RequestText BuildRequest(const Str255& path, const Str255& localFileName, bool refresh,
                         const std::string& hostHeader, bool keepAlive) {
  RequestText request(kRequestStart);
  AppendRequestTarget(request, path);
  request += kRequestLineEnd;
  // Name-based hosts tell their sites apart by this line; a bare host name sends none.
  if (!hostHeader.empty()) {
    request += kHostStart;
    request += hostHeader;
    request += "\r\n";
  }
  if (keepAlive) request += kKeepAliveLine;
  if (refresh && FileExists(localFileName)) {
    request += kConditionStart;
    // A date that a server sent with control bytes goes out, and into the log, escaped.
    request += EscapeControlBytes(ReadMetaDate(localFileName).view());
    request += kConditionEnd;
  }
  return request;
}

// True when the extension of the file's own name (after its last ".") holds "HTM", in any
// letter case; the letters in a directory name do not count.
bool NamesHtml(const Str255& localFileName) {
  Str255 directory = localFileName;
  Str255 name;
  SplitPath(directory, name);
  std::size_t dot = name.view().rfind('.');
  if (dot == std::string_view::npos) return false;
  return UpperCase(Str255(name.view().substr(dot + 1))).Contains(kHtmlMark);
}

bool KeepsCopyOn(std::uint16_t code) {
  return code == 0 || (code >= kFirstServerFailure && code <= kLastServerFailure);
}

// Decimal digits between optional blanks; -1 for anything else.
std::int64_t ParseLength(std::string_view text) {
  while (!text.empty() && IsBlankOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrTab(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxLengthDigits) return -1;
  std::int64_t length = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    length = length * 10 + (c - '0');
  }
  return length;
}

// The first line of the kept header lines (up to an empty one), or else of the late ones,
// for which `matches` holds; nullptr when there is none.
template <typename Matches>
const Str255* FirstHeaderLine(const HeaderLines& headerLines, const std::vector<Str255>& lateLines,
                              Matches&& matches) {
  for (const Str255& line : headerLines) {
    if (line.empty()) return nullptr;
    if (matches(UpperCase(line))) return &line;
  }
  for (const Str255& line : lateLines) {
    if (matches(UpperCase(line))) return &line;
  }
  return nullptr;
}

// The body length that the header declares, or -1 when it declares none that can be trusted:
// the first Content-Length line counts, wherever it stands in the header.
std::int64_t DeclaredBodyLength(const HeaderLines& headerLines, const std::vector<Str255>& lateLines) {
  const Str255* declaration = FirstHeaderLine(headerLines, lateLines, [](const Str255& upper) {
    return upper.StartsWith(kContentLength);
  });
  return declaration ? ParseLength(declaration->view().substr(kContentLength.size())) : -1;
}

// The value of the first line that holds `name` (any case): the text after its first colon
// and one more character; empty when there is none.
Str255 ValueOfFirstLineHolding(const HeaderLines& headerLines, const std::vector<Str255>& lateLines,
                               const Str255& name) {
  Str255 wanted = UpperCase(name);
  const Str255* line = FirstHeaderLine(headerLines, lateLines, [&](const Str255& upper) {
    return upper.Contains(wanted);
  });
  if (!line) return {};
  Str255 value = *line;
  value.EraseFront(value.Pos(':') + 1);
  return value;
}

// The server's modification date: the value of the first Last-modified line, wherever it
// stands in the header.
Str255 LastModifiedValue(const HeaderLines& headerLines, const std::vector<Str255>& lateLines) {
  return ValueOfFirstLineHolding(headerLines, lateLines, Str255(kLastModified));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads and throws away `length` bytes of the body; true when all of them came.
bool Drain(Connection& connection, std::int64_t length) {
  std::int64_t left = length;
  while (left > 0) {
    std::string_view piece = connection.TakeUnreadBytes(left);
    left -= static_cast<std::int64_t>(piece.size());
    if (left > 0 && connection.RefillReceiveBuffer() != ReceiveResult::kData) return false;
  }
  return true;
}

// Whether the connection may carry the next request, the error page thrown away where needed.
bool KeepsConnection(Connection& connection, const AnswerFacts& facts, FetchOutcome outcome) {
  switch (KeepVerdictOf(facts, outcome)) {
    case KeepVerdict::kClose:
      return false;
    case KeepVerdict::kKeepAfterDrain:
      if (!Drain(connection, facts.declaredLength)) return false;
      break;
    case KeepVerdict::kKeep:
      break;
  }
  return !connection.HasUnreadBytes();
}

// The bytes of a long body as they arrive, shown on the fetch line of a terminal at most ten
// times a second; a body that ends within the first tenth shows nothing.
class BodyProgress {
 public:
  explicit BodyProgress(std::int64_t declared) : declared_(declared), next_(host::MonotonicMilliseconds() + kEvery) {}

  void Show(std::int64_t received) {
    std::int64_t now = host::MonotonicMilliseconds();
    if (now < next_) return;
    next_ = now + kEvery;
    char text[64];
    double mebibytes = static_cast<double>(received) / (1024.0 * 1024.0);
    if (declared_ > 0) {
      std::snprintf(text, sizeof text, "  %.1f MiB (%d%%)", mebibytes, static_cast<int>(received * 100 / declared_));
    } else {
      std::snprintf(text, sizeof text, "  %.1f MiB", mebibytes);
    }
    host::ConsoleProgress(text);
  }
  void End() { host::ConsoleProgressEnd(); }

 private:
  static constexpr std::int64_t kEvery = 100;
  std::int64_t declared_;
  std::int64_t next_;
};

}  // namespace

std::uint16_t ServerPort(const FetchOptions& options) {
  if (!options.server.bare) return options.server.port;
  return Connection::ServicePort(Str255(kServiceName)).value_or(0);
}

std::uint16_t ParseStatus(const Str255& statusLine) {
  // "HTTP/" digit "." digit, one blank, three digits, then a blank or the end of the line.
  std::string_view line = statusLine.view();
  constexpr std::string_view kVersionStart = "HTTP/";
  constexpr std::size_t kCodeAt = kVersionStart.size() + 4;
  if (!line.starts_with(kVersionStart) || line.size() < kCodeAt + kStatusDigits) return 0;
  if (!IsDigit(line[5]) || line[6] != '.' || !IsDigit(line[7]) || line[8] != ' ') return 0;
  if (line.size() > kCodeAt + kStatusDigits && line[kCodeAt + kStatusDigits] != ' ') return 0;
  std::uint16_t code = 0;
  for (char c : line.substr(kCodeAt, kStatusDigits)) {
    if (!IsDigit(c)) return 0;
    code = static_cast<std::uint16_t>(code * 10 + (c - '0'));
  }
  return code;
}

Str255 HeaderValue(const HeaderLines& headerLines, const Str255& name) {
  return ValueOfFirstLineHolding(headerLines, {}, name);
}

BodyStore::BodyStore(const Str255& localFileName, std::int64_t declaredLength)
    : part_name_(PartialFileName(localFileName)),
      local_file_name_(localFileName),
      declared_(declaredLength) {
  // Created new: a leftover or a planted link of that name is removed, never written through.
  file_ = host::CreateFresh(part_name_);
}

BodyStore::~BodyStore() {
  if (!finished_) Finish(false);
}

bool BodyStore::Put(std::string_view piece) {
  if (!Usable()) return false;
  if (!file_.Write(piece)) {
    failed_ = true;
    return false;
  }
  stored_ += static_cast<std::int64_t>(piece.size());
  return true;
}

bool BodyStore::Finish(bool whole) {
  if (finished_) return false;
  finished_ = true;
  bool opened = file_.IsOpen();
  bool closed = file_.Close();
  if (opened && whole && !failed_ && closed && host::RenameFile(part_name_, local_file_name_.view())) return true;
  host::RemoveFile(part_name_);
  return false;
}

bool SaveBody(Connection& connection, const Str255& localFileName, const HeaderLines& headerLines,
              std::int64_t* storedBytes) {
  BodyStore body(localFileName, DeclaredBodyLength(headerLines, connection.LateLines()));
  if (!body.Usable()) return false;
  bool whole = false;
  BodyProgress progress(body.Wanted());
  // Every round stores what is unread and receives more; each receive either delivers bytes
  // or ends the body, and every wait is bounded by the connection's wait limit.
  for (;;) {
    std::int64_t wanted = body.Wanted();
    if (!body.Put(connection.TakeUnreadBytes(wanted < 0 ? kReceiveBufferSize : wanted))) break;
    progress.Show(body.Stored());
    if (body.Complete()) {
      whole = true;
      break;
    }
    ReceiveResult result = connection.RefillReceiveBuffer();
    if (result == ReceiveResult::kClosed) whole = body.Wanted() < 0;
    if (result != ReceiveResult::kData) break;
  }
  progress.End();
  if (storedBytes) *storedBytes = body.Stored();
  return body.Finish(whole);
}

std::optional<FetchResult> PrepareFetch(const FetchOptions& options, const Str255& path, bool keepAlive,
                                        const LineSink& sink, PreparedFetch& prepared) {
  FetchResult result;
  prepared.shownPath = EscapeControlBytes(path.view());
  prepared.localFileName = LocalFileName(options.mirrorPath, path, options.defaultName, options.nameRule);
  if (IsReservedName(prepared.localFileName)) {
    sink("  Skipped:  " + prepared.shownPath);
    result.outcome = FetchOutcome::kSkipped;
    return result;
  }
  if (std::optional<PathFailure> failed = EnsureDirectory(prepared.localFileName)) {
    result.outcome = FetchOutcome::kCannotCreate;
    result.failure = *failed;
    return result;
  }
  // Whatever the answer, no temporary file of an earlier run stays beside the document.
  host::RemoveFile(PartialFileName(prepared.localFileName));
  host::RemoveFile(TempFileName(prepared.localFileName));
  prepared.request =
      BuildRequest(path, prepared.localFileName, options.refresh, options.server.HostHeader(), keepAlive).str();
  sink(prepared.request);
  return std::nullopt;
}

AnswerFacts FactsOf(const HeaderLines& headerLines, const std::vector<Str255>& lateLines, const Str255& statusLine) {
  AnswerFacts facts;
  facts.code = statusLine.empty() ? 0 : ParseStatus(statusLine);
  facts.lastModified = LastModifiedValue(headerLines, lateLines);
  facts.declaredLength = DeclaredBodyLength(headerLines, lateLines);
  const Str255* connection = FirstHeaderLine(headerLines, lateLines, [](const Str255& upper) {
    return upper.StartsWith(kConnectionName);
  });
  facts.saysKeepAlive = connection && UpperCase(*connection).Contains(kKeepAliveToken);
  return facts;
}

KeepVerdict KeepVerdictOf(const AnswerFacts& facts, FetchOutcome outcome) {
  if (!facts.saysKeepAlive) return KeepVerdict::kClose;
  if (outcome == FetchOutcome::kStored) return facts.declaredLength >= 0 ? KeepVerdict::kKeep : KeepVerdict::kClose;
  if (facts.code == kStatusNotModified) return facts.declaredLength > 0 ? KeepVerdict::kClose : KeepVerdict::kKeep;
  if (outcome == FetchOutcome::kErrorStatus) {
    if (facts.declaredLength == 0) return KeepVerdict::kKeep;
    if (facts.declaredLength > 0 && facts.declaredLength <= kMostDrainedBytes) return KeepVerdict::kKeepAfterDrain;
  }
  return KeepVerdict::kClose;
}

void LogDateWithoutRefresh(const FetchOptions& options, const AnswerFacts& facts, const LineSink& sink) {
  if (!options.refresh) sink(EscapeControlBytes(facts.lastModified.view()));
}

void ConcludeWithoutStatus(const PreparedFetch& prepared, const LineSink& sink, FetchResult& result) {
  sink("  NoConnect:  " + prepared.shownPath);
  result.outcome = FetchOutcome::kNoConnection;
}

void ConcludeAnswer(const PreparedFetch& prepared, const Str255& statusLine, const AnswerFacts& facts,
                    bool bodyStored, std::int64_t bodyBytes, const LineSink& sink, FetchResult& result) {
  const Str255& localFileName = prepared.localFileName;
  result.code = facts.code;
  result.isHtml = NamesHtml(localFileName);
  if (facts.code == kStatusOk) {
    if (bodyStored) {
      WriteMetaDate(localFileName, facts.lastModified);
      sink("  gotcha.");
      result.outcome = FetchOutcome::kStored;
      result.bytesStored = bodyBytes;
    } else {
      sink("  Incomplete:  " + prepared.shownPath);
      result.outcome = FetchOutcome::kIncomplete;
    }
  } else if (facts.code == kStatusNotModified) {
    sink("  not modified.");
    result.outcome = FetchOutcome::kNotModified;
  } else {
    sink("  Error " + EscapeControlBytes(statusLine.view()));
    if (!KeepsCopyOn(facts.code) && FileExists(localFileName)) DeleteFile(localFileName);
    result.outcome = FetchOutcome::kErrorStatus;
  }
}

FetchResult FetchDocument(const FetchOptions& options, const Str255& path, HeaderLines& headerLines,
                          const ActivityLog& log, const QuitCheck& quitRequested, KeptConnection* kept) {
  const LineSink sink = [&log](std::string_view line) { log.LogLine(line); };
  const bool keepAlive = options.keepAlive && kept != nullptr;
  PreparedFetch prepared;
  if (std::optional<FetchResult> early = PrepareFetch(options, path, keepAlive, sink, prepared)) return *early;
  FetchResult result;

  std::optional<Connection> connection;
  Str255 statusLine;
  int attempts = 0;
  // A kept connection first; when it gives no status line the server closed it between two
  // requests, and the request goes once more over a new connection without counting.
  if (keepAlive && *kept) {
    connection = std::move(*kept);
    kept->reset();
    host::ConsoleWrite("  Kept.");
    connection->SendLine(prepared.request);
    connection->ReceiveHeader(headerLines, statusLine);
    if (statusLine.empty()) connection.reset();
  }
  // At most MaxConnect + 1 rounds, each over a fresh connection.
  while (statusLine.empty()) {
    if (quitRequested && quitRequested()) {
      result.outcome = FetchOutcome::kHalted;
      return result;
    }
    if (attempts > 0) host::ConsoleWrite(("  Attempt: " + DecimalText(attempts) + ",").view());
    ++attempts;
    host::ConsoleWrite("  Searching..");
    connection = options.server.bare
                     ? Connection::Open(options.address, Str255(kServiceName), options.waitLimitMilliseconds)
                     : Connection::OpenTo(options.server, options.tls, options.waitLimitMilliseconds);
    if (!connection) {
      log.LogLine("  Can't listen..");
      return result;
    }
    connection->Connect();
    if (!connection->TlsError().empty()) {
      // A certificate that fails is never accepted: the attempt ends without a status line.
      log.LogLine("  TLS:  " + EscapeControlBytes(connection->TlsError()));
      connection->Close();
      if (attempts > options.maxConnect) break;
      continue;
    }
    host::ConsoleWrite("  Connect.");
    connection->SendLine(prepared.request);
    connection->AwaitAnswer(kAnswerPauseMilliseconds);
    connection->ReceiveHeader(headerLines, statusLine);
    if (!statusLine.empty()) break;
    connection->Close();
    if (attempts > options.maxConnect) break;
  }

  AnswerFacts facts = FactsOf(headerLines, connection->LateLines(), statusLine);
  if (!options.refresh) {
    host::ConsoleLineEnd();
    LogDateWithoutRefresh(options, facts, sink);
  }
  if (statusLine.empty()) {
    host::ConsoleLineEnd();
    ConcludeWithoutStatus(prepared, sink, result);
    return result;
  }
  host::ConsoleWrite(("  Code: " + DecimalText(facts.code)).view());
  bool stored = false;
  std::int64_t bytes = 0;
  if (facts.code == kStatusOk) stored = SaveBody(*connection, prepared.localFileName, headerLines, &bytes);
  ConcludeAnswer(prepared, statusLine, facts, stored, bytes, sink, result);
  if (keepAlive && KeepsConnection(*connection, facts, result.outcome)) {
    *kept = std::move(connection);
  } else {
    connection->Close();
  }
  host::ConsoleLineEnd();
  return result;
}

}  // namespace siltrow

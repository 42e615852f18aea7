// FetchDocument: the request, the attempts, and what each status code does to the mirror.
// Only a statement about the document itself changes the mirror: a server failure (5xx) or an
// unreadable status keeps the copy, and a body that did not arrive whole never replaces it.
// Every connection runs this same code; what happens is told through the caller's report.
#include "http/document_fetch.h"

#include <optional>
#include <string>
#include <vector>

#include "host/files.h"
#include "mirror/meta_store.h"
#include "mirror/known_directories.h"
#include "mirror/local_paths.h"
#include "support/percent_escape.h"
#include "support/resolve_path.h"

namespace siltrow {
namespace {

// The pause after the request; it ends early as soon as the answer begins to arrive.
constexpr int kAnswerPauseMilliseconds = 200;
constexpr std::string_view kServiceName = "www-http";
constexpr std::string_view kLastModified = "Last-modified:";
constexpr std::string_view kContentLength = "CONTENT-LENGTH:";
constexpr std::string_view kTransferEncoding = "TRANSFER-ENCODING:";
constexpr std::string_view kContentType = "CONTENT-TYPE:";
constexpr std::string_view kLocation = "LOCATION:";
constexpr std::string_view kHtmlMark = "HTM";

constexpr std::uint16_t kFirstServerFailure = 500;
constexpr std::uint16_t kLastServerFailure = 599;
constexpr std::size_t kStatusDigits = 3;
// Interim answers (1xx) read past before the final one; a server that sends more is broken.
constexpr int kMostInterimAnswers = 8;
// Redirects followed for one document, for the address forms with a port.
constexpr int kMostRedirects = 5;

constexpr std::string_view kRequestStart = "GET ";
constexpr std::string_view kRequestLineEnd = " HTTP/1.0\r\n";
constexpr std::string_view kHostStart = "Host: ";
constexpr std::string_view kUserAgentLine = "User-Agent: siltrow/1.2\r\n";
constexpr std::string_view kKeepAliveLine = "Connection: keep-alive\r\n";
constexpr std::string_view kConnectionName = "CONNECTION:";
constexpr std::string_view kKeepAliveToken = "KEEP-ALIVE";

constexpr std::string_view kConditionStart = "If-Modified-Since: ";
constexpr std::string_view kConditionEnd = " \r\n";
// Request-line bytes that would end the line or the target, or are no ASCII text: sent as %XX.
constexpr unsigned char kLastControlOrBlank = 0x20;
constexpr unsigned char kFirstNonText = 0x7F;

// A length no body of this program comes near; longer digit strings are no usable length.
constexpr std::size_t kMaxLengthDigits = 18;
// An error page of at most this size is read and thrown away, so its connection can be kept.
constexpr std::int64_t kMostDrainedBytes = 1024 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AppendRequestTarget(std::string& request, std::string_view path) {
  for (char c : path) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= kLastControlOrBlank || byte >= kFirstNonText) {
      request += PercentEscape(byte).view();
    } else {
      request += c;
    }
  }
}

// The request text without the final empty line (the send adds it). The target holds every
// byte of the path, the condition the whole stored date: nothing is ever cut from it.
std::string BuildRequest(const Str255& path, const Str255& localFileName, const FetchOptions& options,
                         bool keepAlive) {
  std::string request(kRequestStart);
  AppendRequestTarget(request, path.view());
  request += kRequestLineEnd;
  // Name-based hosts tell their sites apart by this line; a bare host name sends none, as the
  // clients of old did.
  if (!options.server.bare) {
    request += kHostStart;
    request += options.server.HostHeader();
    request += "\r\n";
    request += kUserAgentLine;
  }
  if (keepAlive) request += kKeepAliveLine;
  if (options.refresh && FileExists(localFileName)) {
    request += kConditionStart;
    // A date that a server sent with control bytes goes out, and into the log, escaped.
    request += EscapeControlBytes(ReadMetaDate(localFileName).view());
    request += kConditionEnd;
  }
  return request;
}

// The extension of the file's own name (after its last "."), upper-cased; the letters in a
// directory name do not count.
Str255 UpperExtension(const Str255& localFileName) {
  Str255 directory = localFileName;
  Str255 name;
  SplitPath(directory, name);
  std::size_t dot = name.view().rfind('.');
  if (dot == std::string_view::npos) return {};
  return UpperCase(Str255(name.view().substr(dot + 1)));
}

bool KeepsCopyOn(std::uint16_t code) {
  return code == 0 || (code >= kFirstServerFailure && code <= kLastServerFailure);
}

bool IsInterim(std::uint16_t code) { return code >= 100 && code <= 199; }

bool IsRedirect(std::uint16_t code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Decimal digits between optional blanks; -1 for anything else.
std::int64_t ParseLength(std::string_view text) {
  while (!text.empty() && IsBlankOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrTab(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxLengthDigits) return -1;
  std::int64_t length = 0;
  for (char c : text) {
    if (!IsDigit(c)) return -1;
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

// The value of the first line that begins with `upperName`, blanks around it removed; empty
// when there is none.
std::string_view ValueOfField(const HeaderLines& headerLines, const std::vector<Str255>& lateLines,
                              std::string_view upperName) {
  const Str255* line = FirstHeaderLine(headerLines, lateLines, [&](const Str255& upper) {
    return upper.StartsWith(upperName);
  });
  if (!line) return {};
  std::string_view value = line->view().substr(upperName.size());
  while (!value.empty() && IsBlankOrTab(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlankOrTab(value.back())) value.remove_suffix(1);
  return value;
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

// What a header says that the fetch acts on.
struct AnswerFacts {
  std::uint16_t code = 0;
  Str255 lastModified;
  std::int64_t declaredLength = -1;  // -1: the body ends at the close
  bool chunked = false;              // the body comes in chunks, its end marked by the last one
  bool saysKeepAlive = false;
  bool saysCss = false;              // Content-Type text/css
  bool saysHtml = false;             // Content-Type text/html or application/xhtml+xml
  std::string location;              // the Location value, for a redirect
};

AnswerFacts FactsOf(const HeaderLines& headerLines, const std::vector<Str255>& lateLines, const Str255& statusLine) {
  AnswerFacts facts;
  facts.code = statusLine.empty() ? 0 : ParseStatus(statusLine);
  facts.lastModified = ValueOfFirstLineHolding(headerLines, lateLines, Str255(kLastModified));
  // A chunked body carries its own end; a length beside it says nothing.
  facts.chunked = UpperCase(Str255(ValueOfField(headerLines, lateLines, kTransferEncoding))).Contains("CHUNKED");
  facts.declaredLength = facts.chunked ? -1 : DeclaredBodyLength(headerLines, lateLines);
  const Str255* connection = FirstHeaderLine(headerLines, lateLines, [](const Str255& upper) {
    return upper.StartsWith(kConnectionName);
  });
  facts.saysKeepAlive = connection && UpperCase(*connection).Contains(kKeepAliveToken);
  Str255 type = UpperCase(Str255(ValueOfField(headerLines, lateLines, kContentType)));
  facts.saysCss = type.StartsWith("TEXT/CSS");
  facts.saysHtml = type.StartsWith("TEXT/HTML") || type.StartsWith("APPLICATION/XHTML+XML");
  facts.location = std::string(ValueOfField(headerLines, lateLines, kLocation));
  return facts;
}

// The body of one answer, stored under the partial name (a Replacement of the local file):
// renamed over the local file once whole and removed otherwise.
class BodyStore {
 public:
  BodyStore(const Str255& localFileName, std::int64_t declaredLength)
      : file_(localFileName.str(), PartialFileName(localFileName)), declared_(declaredLength) {}

  bool Usable() const { return file_.Usable(); }
  // Stores `piece`; false when it could not be written.
  bool Put(std::string_view piece) {
    if (!file_.Write(piece)) return false;
    stored_ += static_cast<std::int64_t>(piece.size());
    return true;
  }
  // Bytes still wanted before the declared length is reached; -1 when the body ends at the close.
  std::int64_t Wanted() const { return declared_ < 0 ? -1 : declared_ - stored_; }
  bool Complete() const { return declared_ >= 0 && stored_ >= declared_; }
  std::int64_t Stored() const { return stored_; }
  // Ends the store. With `whole` the partial file replaces the local one (true when it did);
  // otherwise, or when that fails, the partial file is removed and the local one untouched.
  bool Finish(bool whole) {
    if (whole) return file_.Commit().ok();
    file_.Abandon();
    return false;
  }

 private:
  host::Replacement file_;
  std::int64_t declared_;
  std::int64_t stored_ = 0;
};

// Takes a chunked body apart as its bytes arrive: the data of each chunk goes to the store,
// the sizes, extensions, line ends and trailer do not. A size line that is no hexadecimal
// number, or a chunk not followed by its line end, makes the body broken.
class ChunkedBody {
 public:
  enum class State { kSize, kExtension, kSizeLineEnd, kData, kDataEnd, kDataLineEnd, kTrailer, kDone, kBroken };

  // Feeds `bytes`; the data goes to `store`. Returns how many bytes were used: all of them,
  // or fewer once the body is done or broken.
  std::size_t Feed(std::string_view bytes, BodyStore& store) {
    std::size_t used = 0;
    while (used < bytes.size() && state_ != State::kDone && state_ != State::kBroken) {
      if (state_ == State::kData) {
        std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(left_, static_cast<std::uint64_t>(bytes.size() - used)));
        if (!store.Put(bytes.substr(used, take))) {
          state_ = State::kBroken;
          return used;
        }
        used += take;
        left_ -= take;
        if (left_ == 0) state_ = State::kDataEnd;
        continue;
      }
      Step(bytes[used++]);
    }
    return used;
  }
  bool Done() const { return state_ == State::kDone; }
  bool Broken() const { return state_ == State::kBroken; }

 private:
  // Sizes beyond this are no chunk of a real body.
  static constexpr int kMostSizeDigits = 15;

  void Step(char c) {
    switch (state_) {
      case State::kSize:
        if (int digit = HexDigitValue(c); digit >= 0 && digits_ < kMostSizeDigits) {
          left_ = left_ * 16 + static_cast<std::uint64_t>(digit);
          ++digits_;
        } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
          state_ = State::kExtension;
        } else if (digits_ > 0 && c == '\r') {
          state_ = State::kSizeLineEnd;
        } else if (digits_ > 0 && c == '\n') {
          SizeDone();
        } else {
          state_ = State::kBroken;
        }
        break;
      case State::kExtension:
        if (c == '\n') SizeDone();
        break;
      case State::kSizeLineEnd:
        if (c == '\n') {
          SizeDone();
        } else {
          state_ = State::kBroken;
        }
        break;
      case State::kDataEnd:
        state_ = c == '\r' ? State::kDataLineEnd : c == '\n' ? State::kSize : State::kBroken;
        break;
      case State::kDataLineEnd:
        state_ = c == '\n' ? State::kSize : State::kBroken;
        break;
      case State::kTrailer:
        // Trailer lines up to an empty one; carriage returns count for nothing.
        if (c == '\n') {
          if (trailer_line_empty_) state_ = State::kDone;
          trailer_line_empty_ = true;
        } else if (c != '\r') {
          trailer_line_empty_ = false;
        }
        break;
      default:
        break;
    }
  }
  void SizeDone() {
    digits_ = 0;
    if (left_ == 0) {
      state_ = State::kTrailer;
      trailer_line_empty_ = true;
    } else {
      state_ = State::kData;
    }
  }

  State state_ = State::kSize;
  std::uint64_t left_ = 0;
  int digits_ = 0;
  bool trailer_line_empty_ = true;
};

// Stores the body of an answer whose facts are known.
bool StoreBody(Connection& connection, const Str255& localFileName, const AnswerFacts& facts,
               std::int64_t* storedBytes, FetchReport* report) {
  BodyStore body(localFileName, facts.declaredLength);
  if (!body.Usable()) return false;
  std::optional<ChunkedBody> chunks;
  if (facts.chunked) chunks.emplace();
  bool whole = false;
  // Every round stores what is unread and receives more; each receive either delivers bytes
  // or ends the body, and every wait is bounded by the connection's wait limit.
  for (;;) {
    if (chunks) {
      std::string_view piece = connection.PeekUnreadBytes();
      connection.TakeUnreadBytes(static_cast<std::int64_t>(chunks->Feed(piece, body)));
      if (chunks->Broken()) break;
      if (chunks->Done()) {
        whole = true;
        break;
      }
    } else {
      std::int64_t wanted = body.Wanted();
      if (!body.Put(connection.TakeUnreadBytes(wanted < 0 ? kReceiveBufferSize : wanted))) break;
      if (body.Complete()) {
        whole = true;
        break;
      }
    }
    if (report) report->Body(body.Stored(), body.Wanted() < 0 ? -1 : facts.declaredLength);
    ReceiveResult result = connection.RefillReceiveBuffer();
    // A close ends a body without a length; a chunked body ends only with its last chunk.
    if (result == ReceiveResult::kClosed) whole = !chunks && body.Wanted() < 0;
    if (result != ReceiveResult::kData) break;
  }
  if (storedBytes) *storedBytes = body.Stored();
  return body.Finish(whole);
}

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

// Whether the connection may carry the next request after this answer: the answer said
// "Connection: keep-alive" and delimited its body, which was read to its end (an error page
// with a length is read and thrown away first), and nothing came beyond it.
bool KeepsConnection(Connection& connection, const AnswerFacts& facts, FetchOutcome outcome, bool bodyRead) {
  if (!facts.saysKeepAlive) return false;
  if (outcome == FetchOutcome::kStored) {
    if (!bodyRead || facts.declaredLength < 0) return false;
  } else if (facts.code == kStatusNotModified) {
    if (facts.declaredLength > 0 || facts.chunked) return false;
  } else if (outcome == FetchOutcome::kErrorStatus || IsRedirect(facts.code)) {
    if (facts.chunked || facts.declaredLength < 0 || facts.declaredLength > kMostDrainedBytes) return false;
    if (!Drain(connection, facts.declaredLength)) return false;
  } else {
    return false;
  }
  return !connection.HasUnreadBytes();
}

// The document's local name and the checks before any request; a result when the fetch ends
// there.
std::optional<FetchResult> Prepare(const FetchOptions& options, const Str255& path, const std::string& shownPath,
                                   Str255& localFileName, FetchReport& report) {
  FetchResult result;
  localFileName = LocalFileName(options.mirrorPath, path, options.defaultName, options.nameRule);
  // An earlier run may have stored the document under the name its type asked for.
  if (options.nameRule == NameRule::kBrowser) localFileName = StoredLocalName(localFileName);
  if (IsReservedName(localFileName)) {
    report.Line("  Skipped:  " + shownPath);
    result.outcome = FetchOutcome::kSkipped;
    return result;
  }
  KnownDirectories fresh;
  KnownDirectories& known = options.knownDirectories ? *options.knownDirectories : fresh;
  if (PathStatus ensured = known.Ensure(localFileName); !ensured.ok()) {
    result.outcome = FetchOutcome::kCannotCreate;
    result.failure = ensured.reason();
    return result;
  }
  return std::nullopt;
}

// The URL path that a redirect's Location names on the same server, resolved against `path`;
// nothing when it leads to another server or scheme (or is no URL this program can ask for).
std::optional<std::string> SameServerPath(const ServerAddress& server, std::string_view location,
                                          const Str255& path) {
  std::string_view rest = location;
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string target;
  if (rest.starts_with("//") || rest.find("://") != std::string_view::npos) {
    std::string absolute(rest.starts_with("//") ? std::string(server.tls ? "https:" : "http:") + std::string(rest)
                                                : std::string(rest));
    std::size_t hostStart = absolute.find("://") + 3;
    std::size_t pathStart = absolute.find('/', hostStart);
    std::string origin = absolute.substr(0, pathStart);
    std::optional<ServerAddress> named = ParseServerAddress(origin);
    if (!named || named->bare || named->tls != server.tls || named->port != server.port ||
        UpperCase(Str255(named->host)) != UpperCase(Str255(server.host))) {
      return std::nullopt;
    }
    target = pathStart == std::string::npos ? "/" : absolute.substr(pathStart);
  } else if (rest.starts_with("/")) {
    target = std::string(rest);
  } else {
    std::string_view base = path.view();
    std::size_t slash = base.rfind('/');
    target = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) + std::string(rest);
    if (target.empty() || target[0] != '/') target.insert(target.begin(), '/');
  }
  // "." and ".." levels resolved, as the server resolves them.
  std::string resolved = RemoveDotSegments(target);
  if (resolved.size() > Str255::kBound || resolved.find('\0') != std::string::npos) return std::nullopt;
  return resolved;
}

// One document's exchange over as many attempts as it takes: the request, the answer, the
// store. `attempts` counts across the redirects of one document.
FetchResult FetchOnce(const FetchOptions& options, const Str255& path, HeaderLines& headerLines, FetchReport& report,
                      const QuitCheck& quitRequested, KeptConnection* kept, int& attempts,
                      std::optional<std::string>& redirect) {
  redirect.reset();
  const std::string shownPath = EscapeControlBytes(path.view());
  Str255 localFileName;
  if (std::optional<FetchResult> early = Prepare(options, path, shownPath, localFileName, report)) return *early;
  const bool keepAlive = !options.server.bare && kept != nullptr;
  const std::string request = BuildRequest(path, localFileName, options, keepAlive);
  report.Line(request);
  FetchResult result;

  std::optional<Connection> connection;
  Str255 statusLine;
  // A kept connection first, when nothing waits on it; when it gives no status line the
  // server closed it between two requests, and the request goes once more over a new
  // connection without counting.
  if (keepAlive && *kept) {
    connection = std::move(*kept);
    kept->reset();
    if (connection->Idle()) {
      report.Step(FetchStep::kKept, 0);
      connection->SendLine(request);
      connection->ReceiveHeader(headerLines, statusLine);
    }
    if (statusLine.empty()) connection.reset();
  }
  // At most MaxConnect + 1 rounds, each over a fresh connection.
  while (statusLine.empty()) {
    if (quitRequested && quitRequested()) {
      result.outcome = FetchOutcome::kHalted;
      return result;
    }
    if (attempts > 0) report.Step(FetchStep::kAttempt, attempts);
    ++attempts;
    report.Step(FetchStep::kSearching, 0);
    std::string reason;
    connection = Connection::OpenFor(options.server, Str255(kServiceName), options.tls,
                                     options.waitLimitMilliseconds, reason);
    if (!connection) {
      if (!reason.empty()) report.Reason(reason);
      report.Line("  Can't listen..");
      return result;
    }
    connection->Connect();
    if (!connection->ConnectFailure().empty()) report.Reason(connection->ConnectFailure());
    if (!connection->TlsError().empty()) {
      // A certificate that fails is never accepted: the attempt ends without a status line.
      report.Line("  TLS:  " + EscapeControlBytes(connection->TlsError()));
      connection->Close();
      if (attempts > options.maxConnect) break;
      continue;
    }
    report.Step(FetchStep::kConnected, 0);
    connection->SendLine(request);
    connection->AwaitAnswer(kAnswerPauseMilliseconds);
    connection->ReceiveHeader(headerLines, statusLine);
    if (!statusLine.empty()) break;
    connection->Close();
    if (attempts > options.maxConnect) break;
  }
  // Interim answers (100 Continue, 103 Early Hints) say nothing of the document: the next
  // status line is the answer.
  for (int interim = 0; !statusLine.empty() && IsInterim(ParseStatus(statusLine)); ++interim) {
    if (interim == kMostInterimAnswers) {
      statusLine.clear();
      break;
    }
    connection->ReceiveHeader(headerLines, statusLine);
  }

  AnswerFacts facts = FactsOf(headerLines, connection ? connection->LateLines() : std::vector<Str255>{}, statusLine);
  if (!options.refresh) {
    report.Step(FetchStep::kLineEnd, 0);
    report.Line(EscapeControlBytes(facts.lastModified.view()));
  }
  if (statusLine.empty()) {
    report.Step(FetchStep::kLineEnd, 0);
    report.Line("  NoConnect:  " + shownPath);
    result.outcome = FetchOutcome::kNoConnection;
    return result;
  }
  report.Step(FetchStep::kAnswered, facts.code);
  result.code = facts.code;
  // A body that names its type is stored under a name a browser takes it by.
  if (options.nameRule == NameRule::kBrowser && facts.code == kStatusOk) {
    localFileName = TypedLocalName(localFileName, facts.saysHtml  ? ContentKind::kHtml
                                                  : facts.saysCss ? ContentKind::kCss
                                                                  : ContentKind::kOther);
  }
  result.localName = localFileName;
  const Str255 extension = UpperExtension(localFileName);
  result.isHtml = extension.Contains(kHtmlMark);
  result.isCss = facts.saysCss || extension == "CSS";
  bool bodyRead = false;
  if (facts.code == kStatusOk) {
    std::int64_t bytes = 0;
    bodyRead = StoreBody(*connection, localFileName, facts, &bytes, &report);
    if (bodyRead) {
      WriteMetaDate(localFileName, facts.lastModified);
      report.Line("  gotcha.");
      result.outcome = FetchOutcome::kStored;
      result.bytesStored = bytes;
    } else {
      report.Line("  Incomplete:  " + shownPath);
      result.outcome = FetchOutcome::kIncomplete;
    }
  } else if (facts.code == kStatusNotModified) {
    report.Line("  not modified.");
    result.outcome = FetchOutcome::kNotModified;
  } else if (!options.server.bare && IsRedirect(facts.code) && !facts.location.empty()) {
    // The forms of today's web follow a move on the same server; the copy of the old path
    // stays as it was, whichever way the move goes.
    result.outcome = FetchOutcome::kErrorStatus;
    redirect = SameServerPath(options.server, facts.location, path);
    if (redirect) {
      report.Line("  Moved to: " + EscapeControlBytes(*redirect));
    } else {
      report.Line("  Moved elsewhere: " + EscapeControlBytes(facts.location));
    }
  } else {
    report.Line("  Error " + EscapeControlBytes(statusLine.view()));
    if (!KeepsCopyOn(facts.code) && FileExists(localFileName)) DeleteFile(localFileName);
    result.outcome = FetchOutcome::kErrorStatus;
  }
  if (keepAlive && KeepsConnection(*connection, facts, result.outcome, bodyRead)) {
    *kept = std::move(connection);
  } else {
    connection->Close();
  }
  report.Step(FetchStep::kLineEnd, 0);
  return result;
}

}  // namespace

std::uint16_t ServerPort(const ServerAddress& server) {
  if (!server.bare) return server.port;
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

bool SaveBody(Connection& connection, const Str255& localFileName, const HeaderLines& headerLines,
              std::int64_t* storedBytes, FetchReport* report) {
  AnswerFacts facts = FactsOf(headerLines, connection.LateLines(), headerLines[0]);
  return StoreBody(connection, localFileName, facts, storedBytes, report);
}

FetchResult FetchDocument(const FetchOptions& options, const Str255& path, HeaderLines& headerLines,
                          FetchReport& report, const QuitCheck& quitRequested, KeptConnection* kept,
                          const MoveCheck& beforeMove) {
  int attempts = 0;
  Str255 current = path;
  std::optional<std::string> redirect;
  FetchResult result = FetchOnce(options, current, headerLines, report, quitRequested, kept, attempts, redirect);
  for (int hop = 1; redirect; ++hop) {
    if (hop > kMostRedirects) {
      report.Line("  Error: too many moves");
      break;
    }
    current = Str255(*redirect);
    if (beforeMove && !beforeMove(current)) {
      FetchResult halted;
      halted.outcome = FetchOutcome::kHalted;
      return halted;
    }
    result = FetchOnce(options, current, headerLines, report, quitRequested, kept, attempts, redirect);
    result.movedTo = current;
  }
  return result;
}

}  // namespace siltrow

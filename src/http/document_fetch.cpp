// FetchDocument: the request, the attempts, and what each status code does to the mirror.
// Only a statement about the document itself changes the mirror: a whole body replaces the
// copy, 404 and 410 delete it; every other answer (a refusal, a failure of the server, an
// unreadable status) keeps it, and a body that did not arrive whole never replaces it.
// Every connection runs this same code; what happens is told through the caller's report.
#include "http/document_fetch.h"

#include <bitset>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/body_decoder.h"
#include "host/files.h"
#include "http/h2_fetch.h"
#include "http/retry_after.h"
#include "mirror/meta_store.h"
#include "mirror/known_directories.h"
#include "mirror/local_paths.h"
#include "mirror/write_failures.h"
#include "support/content_sniff.h"
#include "support/document_key.h"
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
constexpr std::string_view kContentEncoding = "CONTENT-ENCODING:";
constexpr std::string_view kEntityTag = "ETAG:";
constexpr std::string_view kRetryAfter = "RETRY-AFTER:";
constexpr std::string_view kHtmlMark = "HTM";

constexpr std::uint16_t kStatusNotFound = 404;
constexpr std::uint16_t kStatusGone = 410;
constexpr std::uint16_t kStatusUnavailable = 503;
constexpr std::size_t kStatusDigits = 3;
// Interim answers (1xx) read past before the final one; a server that sends more is broken.
constexpr int kMostInterimAnswers = 8;
// Redirects followed for one document, for the address forms with a port.
constexpr int kMostRedirects = 5;

constexpr std::string_view kRequestStart = "GET ";
constexpr std::string_view kRequestLineEnd = " HTTP/1.0\r\n";
constexpr std::string_view kRequestLineEnd11 = " HTTP/1.1\r\n";
constexpr std::string_view kCloseLine = "Connection: close\r\n";
constexpr std::string_view kCloseToken = "CLOSE";
constexpr std::string_view kHostStart = "Host: ";
constexpr std::string_view kUserAgentLine = "User-Agent: siltrow/1.2\r\n";
constexpr std::string_view kKeepAliveLine = "Connection: keep-alive\r\n";
constexpr std::string_view kAcceptEncodingLine = "Accept-Encoding: gzip, deflate, br, zstd\r\n";
constexpr std::string_view kConnectionName = "CONNECTION:";
constexpr std::string_view kKeepAliveToken = "KEEP-ALIVE";

constexpr std::string_view kConditionStart = "If-Modified-Since: ";
constexpr std::string_view kConditionEnd = " \r\n";
constexpr std::string_view kTagConditionStart = "If-None-Match: ";
// Request-line bytes that would end the line or the target, or are no ASCII text: sent as %XX.
constexpr unsigned char kLastControlOrBlank = 0x20;
constexpr unsigned char kFirstNonText = 0x7F;

// A length no body of this program comes near; longer digit strings are no usable length.
constexpr std::size_t kMaxLengthDigits = 18;
// An error page of at most this size is read and thrown away, so its connection can be kept.
constexpr std::int64_t kMostDrainedBytes = 1024 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A bare host name never asks for a coding, whatever the options say: its requests stay the
// bytes of old.
bool AsksForCodings(const FetchOptions& options) { return options.acceptEncodings && options.server.Todays(); }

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
                         bool keepAlive, bool h2) {
  std::string request(kRequestStart);
  AppendRequestTarget(request, path.view());
  const bool http11 = options.http11 && options.server.Todays();
  request += h2 ? kH2RequestLineEnd : http11 ? kRequestLineEnd11 : kRequestLineEnd;
  // Name-based hosts tell their sites apart by this line; a bare host name sends none, as the
  // clients of old did.
  if (options.server.Todays()) {
    request += kHostStart;
    request += options.server.HostHeader();
    request += "\r\n";
    request += kUserAgentLine;
  }
  if (AsksForCodings(options)) request += kAcceptEncodingLine;
  if (keepAlive) {
    request += kKeepAliveLine;
  } else if (http11 && !h2) {
    // HTTP/1.1 keeps a connection unless told otherwise; this one ends with the answer.
    request += kCloseLine;
  }
  if (options.refresh && FileExists(localFileName)) {
    const MetaRecord stored = ReadMeta(localFileName);
    request += kConditionStart;
    // A date that a server sent with control bytes goes out, and into the log, escaped.
    request += EscapeControlBytes(stored.date.view());
    request += kConditionEnd;
    // The tag lets a server that keeps no dates (generated pages) answer 304 as well; a bare
    // host name never stored one.
    if (options.server.Todays() && !stored.tag.empty()) {
      request += kTagConditionStart;
      request += EscapeControlBytes(stored.tag.view());
      request += "\r\n";
    }
  }
  return request;
}

// The extension of the file's own name (after its last "."), upper-cased; the letters in a
// directory name do not count.
// The bytes a stored copy is looked at for whether it is a page.
constexpr std::size_t kHtmlSniffBytes = 1024;

bool StoredCopyIsHtml(const Str255& localFileName) {
  host::Result<std::string> head = host::ReadWholeFile(localFileName.view(), kHtmlSniffBytes);
  return head.ok() && BeginsLikeHtml(head.value());
}

Str255 UpperExtension(const Str255& localFileName) {
  Str255 directory = localFileName;
  Str255 name;
  SplitPath(directory, name);
  std::size_t dot = name.view().rfind('.');
  if (dot == std::string_view::npos) return {};
  return UpperCase(Str255(name.view().substr(dot + 1)));
}

// Seconds since 1970-01-01 GMT, for a Retry-After date.
std::int64_t UtcSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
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

// A line of the header, and whether it lost characters to the 255-character bound.
struct FoundLine {
  const Str255* line = nullptr;
  bool cut = false;
};

// The first line of the kept header lines (up to an empty one), or else of the late ones that
// `reader` kept, for which `matches` holds; no line when there is none.
template <typename Matches>
FoundLine FirstHeaderLine(const HeaderLines& headerLines, const HeaderReader* reader, Matches&& matches) {
  for (std::size_t n = 0; n < headerLines.size(); ++n) {
    const Str255& line = headerLines[n];
    if (line.empty()) return {};
    if (matches(UpperCase(line))) return {&line, reader && reader->CutLines().test(n)};
  }
  if (!reader) return {};
  const std::vector<Str255>& late = reader->LateLines();
  for (std::size_t n = 0; n < late.size(); ++n) {
    if (matches(UpperCase(late[n]))) return {&late[n], reader->CutLateLines()[n]};
  }
  return {};
}

// The value of the first line that begins with `upperName`, blanks around it removed; empty
// when there is none. `cut`, when given, tells whether the line lost characters.
std::string_view ValueOfField(const HeaderLines& headerLines, const HeaderReader* reader, std::string_view upperName,
                              bool* cut = nullptr) {
  FoundLine found = FirstHeaderLine(headerLines, reader, [&](const Str255& upper) {
    return upper.StartsWith(upperName);
  });
  if (cut) *cut = found.cut;
  if (!found.line) return {};
  std::string_view value = found.line->view().substr(upperName.size());
  while (!value.empty() && IsBlankOrTab(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlankOrTab(value.back())) value.remove_suffix(1);
  return value;
}

// The body length that the header declares, or -1 when it declares none that can be trusted:
// the first Content-Length line counts, wherever it stands in the header.
std::int64_t DeclaredBodyLength(const HeaderLines& headerLines, const HeaderReader* reader) {
  FoundLine declaration = FirstHeaderLine(headerLines, reader, [](const Str255& upper) {
    return upper.StartsWith(kContentLength);
  });
  return declaration.line ? ParseLength(declaration.line->view().substr(kContentLength.size())) : -1;
}

// The value of the first line that holds `name` (any case): the text after its first colon
// and one more character; empty when there is none.
Str255 ValueOfFirstLineHolding(const HeaderLines& headerLines, const HeaderReader* reader, const Str255& name) {
  Str255 wanted = UpperCase(name);
  FoundLine found = FirstHeaderLine(headerLines, reader, [&](const Str255& upper) {
    return upper.Contains(wanted);
  });
  if (!found.line) return {};
  Str255 value = *found.line;
  value.EraseFront(value.Pos(':') + 1);
  return value;
}

// The codings that a Content-Encoding or Transfer-Encoding value lists, in the order they were
// applied; "identity" (and for a transfer, "chunked", which the framing undoes) adds none.
// `unknown` is set when a coding is none that this program can undo.
std::vector<host::BodyCoding> CodingsListed(std::string_view list, bool transfer, bool& unknown) {
  std::vector<host::BodyCoding> codings;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view token = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!token.empty() && IsBlankOrTab(token.front())) token.remove_prefix(1);
    while (!token.empty() && IsBlankOrTab(token.back())) token.remove_suffix(1);
    const Str255 name = UpperCase(Str255(token));
    if (name.empty() || name == "IDENTITY" || (transfer && name == "CHUNKED")) continue;
    if (name == "GZIP" || name == "X-GZIP") {
      codings.push_back(host::BodyCoding::kGzip);
    } else if (name == "DEFLATE") {
      codings.push_back(host::BodyCoding::kDeflate);
    } else if (name == "BR") {
      codings.push_back(host::BodyCoding::kBrotli);
    } else if (name == "ZSTD") {
      codings.push_back(host::BodyCoding::kZstd);
    } else {
      unknown = true;
    }
  }
  return codings;
}

// What a header says that the fetch acts on.
struct AnswerFacts {
  std::uint16_t code = 0;
  Str255 lastModified;
  Str255 entityTag;                  // the ETag value, empty when none came whole
  std::int64_t declaredLength = -1;  // -1: the body ends at the close
  bool chunked = false;              // the body comes in chunks, its end marked by the last one
  bool saysKeepAlive = false;        // said, or implied by HTTP/1.1 without "close"
  bool saysCss = false;              // Content-Type text/css
  bool saysHtml = false;             // Content-Type text/html or application/xhtml+xml
  std::string location;              // the Location value, for a redirect
  bool locationCut = false;          // the Location line lost characters: no target to follow
  std::string retryAfter;            // the Retry-After value
  // With decoding: the codings applied to the body, content codings first; the body is
  // undone from the last. `unknownCoding`: one of them is none that can be undone.
  std::vector<host::BodyCoding> codings;
  bool unknownCoding = false;
};

// `reader` is what read the lines (none when no answer came); with `decoding` the body's
// codings are read as well; `askedHttp11`: the request said HTTP/1.1.
AnswerFacts FactsOf(const HeaderLines& headerLines, const HeaderReader* reader, const Str255& statusLine,
                    bool decoding, bool askedHttp11) {
  AnswerFacts facts;
  facts.code = statusLine.empty() ? 0 : ParseStatus(statusLine);
  facts.lastModified = ValueOfFirstLineHolding(headerLines, reader, Str255(kLastModified));
  // A chunked body carries its own end; a length beside it says nothing.
  const std::string_view transfer = ValueOfField(headerLines, reader, kTransferEncoding);
  facts.chunked = UpperCase(Str255(transfer)).Contains("CHUNKED");
  facts.declaredLength = facts.chunked ? -1 : DeclaredBodyLength(headerLines, reader);
  FoundLine connection = FirstHeaderLine(headerLines, reader, [](const Str255& upper) {
    return upper.StartsWith(kConnectionName);
  });
  facts.saysKeepAlive = connection.line && UpperCase(*connection.line).Contains(kKeepAliveToken);
  if (askedHttp11 && statusLine.StartsWith("HTTP/1.1 ")) {
    facts.saysKeepAlive = !connection.line || !UpperCase(*connection.line).Contains(kCloseToken);
  }
  Str255 type = UpperCase(Str255(ValueOfField(headerLines, reader, kContentType)));
  facts.saysCss = type.StartsWith("TEXT/CSS");
  facts.saysHtml = type.StartsWith("TEXT/HTML") || type.StartsWith("APPLICATION/XHTML+XML");
  facts.location = std::string(ValueOfField(headerLines, reader, kLocation, &facts.locationCut));
  bool tagCut = false;
  facts.entityTag = Str255(ValueOfField(headerLines, reader, kEntityTag, &tagCut));
  // A cut tag would never match; the next refresh asks by the date alone.
  if (tagCut) facts.entityTag.clear();
  facts.retryAfter = std::string(ValueOfField(headerLines, reader, kRetryAfter));
  if (decoding) {
    facts.codings = CodingsListed(ValueOfField(headerLines, reader, kContentEncoding), false, facts.unknownCoding);
    std::vector<host::BodyCoding> transferCodings = CodingsListed(transfer, true, facts.unknownCoding);
    // A transfer coding other than chunked last: the body ends at the close, whatever its length says.
    if (!transferCodings.empty() && !facts.chunked) facts.declaredLength = -1;
    facts.codings.insert(facts.codings.end(), transferCodings.begin(), transferCodings.end());
  }
  return facts;
}

// The body of one answer, stored under the partial name (a Replacement of the local file):
// renamed over the local file once whole and removed otherwise.
class BodyStore {
 public:
  explicit BodyStore(const Str255& localFileName) : file_(localFileName.str(), PartialFileName(localFileName)) {}

  bool Usable() const { return file_.Usable(); }
  // Stores `piece`; false when it could not be written.
  bool Put(std::string_view piece) {
    if (!file_.Write(piece)) return false;
    stored_ += static_cast<std::int64_t>(piece.size());
    return true;
  }
  std::int64_t Stored() const { return stored_; }
  // Ends the store. With `whole` the partial file replaces the local one (true when it did);
  // otherwise, or when that fails, the partial file is removed and the local one untouched.
  // `writeFailure` receives the system's reason when the body was not stored for a failure to
  // write it (a full disk), and stays empty otherwise.
  bool Finish(bool whole, std::string& writeFailure) {
    writeFailure = file_.Reason();
    if (!whole) {
      file_.Abandon();
      return false;
    }
    host::Status committed = file_.Commit();
    writeFailure = committed.reason();
    return committed.ok();
  }

 private:
  host::Replacement file_;
  std::int64_t stored_ = 0;
};

// The way from the body's bytes (any chunking undone) to the store: through a decoder for each
// of the body's codings, the last applied first, as the bytes arrive. What the body decodes to
// is bounded by kMostDecodedBytes and kMostDecodingRatio.
class DecodedBody {
 public:
  DecodedBody(BodyStore& store, const std::vector<host::BodyCoding>& applied, std::int64_t mostDecoded)
      : store_(store), most_decoded_(mostDecoded) {
    for (auto coding = applied.rbegin(); coding != applied.rend(); ++coding) decoders_.emplace_back(*coding);
  }

  // Takes the next bytes of the body; false when they cannot be decoded or stored, or the
  // body would decode beyond its bound.
  bool Put(std::string_view bytes) {
    encoded_ += static_cast<std::int64_t>(bytes.size());
    return Pass(0, bytes);
  }
  // Every coding's stream has reached its proper end: the body was not cut.
  bool Ended() const {
    for (const host::BodyDecoder& decoder : decoders_) {
      if (!decoder.Ended()) return false;
    }
    return true;
  }

 private:
  bool Pass(std::size_t level, std::string_view bytes) {
    if (level == decoders_.size()) {
      const std::int64_t decoded = store_.Stored() + static_cast<std::int64_t>(bytes.size());
      if (!decoders_.empty() && decoded > most_decoded_ && decoded / kMostDecodingRatio > encoded_) return false;
      return store_.Put(bytes);
    }
    return decoders_[level].Decode(bytes, [this, level](std::string_view decoded) {
             return Pass(level + 1, decoded);
           }) == host::DecodeStatus::kOk;
  }

  BodyStore& store_;
  std::vector<host::BodyDecoder> decoders_;  // in the order they are undone
  std::int64_t most_decoded_;
  std::int64_t encoded_ = 0;  // bytes taken, before any decoding
};

// Takes a chunked body apart as its bytes arrive: the data of each chunk goes to the store,
// the sizes, extensions, line ends and trailer do not. A size line that is no hexadecimal
// number, or a chunk not followed by its line end, makes the body broken.
class ChunkedBody {
 public:
  enum class State { kSize, kExtension, kSizeLineEnd, kData, kDataEnd, kDataLineEnd, kTrailer, kDone, kBroken };

  // Feeds `bytes`; the data goes to `body`. Returns how many bytes were used: all of them,
  // or fewer once the body is done or broken.
  std::size_t Feed(std::string_view bytes, DecodedBody& body) {
    std::size_t used = 0;
    while (used < bytes.size() && state_ != State::kDone && state_ != State::kBroken) {
      if (state_ == State::kData) {
        std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(left_, static_cast<std::uint64_t>(bytes.size() - used)));
        if (!body.Put(bytes.substr(used, take))) {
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

// Stores the body of an answer whose facts are known, decoding its codings on the way. The
// declared length counts the bytes on the wire. `writeFailure` receives the system's reason
// when the body could not be written (see BodyStore::Finish).
bool StoreBody(Connection& connection, const Str255& localFileName, const AnswerFacts& facts,
               std::int64_t mostDecoded, std::int64_t* storedBytes, FetchReport* report, std::string& writeFailure) {
  BodyStore store(localFileName);
  if (!store.Usable()) return store.Finish(false, writeFailure);
  DecodedBody body(store, facts.codings, mostDecoded);
  std::optional<ChunkedBody> chunks;
  if (facts.chunked) chunks.emplace();
  const std::int64_t declared = facts.declaredLength;
  std::int64_t received = 0;
  bool whole = false;
  // Every round stores what is unread and receives more; each receive either delivers bytes
  // or ends the body, and every wait is bounded by the connection's wait limit.
  for (;;) {
    if (chunks) {
      std::size_t used = chunks->Feed(connection.PeekUnreadBytes(), body);
      connection.TakeUnreadBytes(static_cast<std::int64_t>(used));
      received += static_cast<std::int64_t>(used);
      if (chunks->Broken()) break;
      if (chunks->Done()) {
        whole = true;
        break;
      }
    } else {
      std::string_view piece = connection.TakeUnreadBytes(declared < 0 ? kReceiveBufferSize : declared - received);
      received += static_cast<std::int64_t>(piece.size());
      if (!body.Put(piece)) break;
      if (declared >= 0 && received >= declared) {
        whole = true;
        break;
      }
    }
    if (report) report->Body(received, declared);
    ReceiveResult result = connection.RefillReceiveBuffer();
    // A close ends a body without a length; a chunked body ends only with its last chunk.
    if (result == ReceiveResult::kClosed) whole = !chunks && declared < 0;
    if (result != ReceiveResult::kData) break;
  }
  // A compressed stream that stopped short of its end was cut, whatever the framing said.
  whole = whole && body.Ended();
  if (storedBytes) *storedBytes = store.Stored();
  return store.Finish(whole, writeFailure);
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
// "Connection: keep-alive" and delimited its body (a length, or chunks to the last one), which
// was read to its end (an error page with a length is read and thrown away first), and
// nothing came beyond it.
bool KeepsConnection(Connection& connection, const AnswerFacts& facts, FetchOutcome outcome, bool bodyRead) {
  if (!facts.saysKeepAlive) return false;
  if (outcome == FetchOutcome::kStored) {
    if (!bodyRead || (facts.declaredLength < 0 && !facts.chunked)) return false;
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
  // Another host whose name makes no folder of its own in the mirror has no local name.
  if (localFileName.empty() || IsReservedName(localFileName)) {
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

// The scheme that a URL reference begins with ("http", "mailto", "javascript": a letter, then
// letters, digits, "+", "-" or ".", then a colon before any "/", "?" or "#"); empty for a
// reference without one, which is a path.
std::string_view SchemeOf(std::string_view reference) {
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (reference.empty() || !isLetter(reference[0])) return {};
  for (std::size_t n = 1; n < reference.size(); ++n) {
    const char c = reference[n];
    if (c == ':') return reference.substr(0, n);
    if (!isLetter(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

// Where a redirect's Location leads.
struct MoveTarget {
  enum class Kind {
    kSameServer,  // `path`: the URL path on the same server, resolved against the old one
    kElsewhere,   // another server or scheme, or no URL this program can ask for
    kTooLong,     // the path would not fit whole within the bound of a path
  };
  Kind kind = Kind::kElsewhere;
  std::string path;
};

MoveTarget TargetOfMove(const ServerAddress& server, std::string_view location, const Str255& path) {
  std::string_view rest = location;
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const Str255 scheme = UpperCase(Str255(SchemeOf(rest)));
  std::string target;
  if (!scheme.empty() || rest.starts_with("//")) {
    // Only a URL of the own scheme with a server part can name the own server.
    if (!scheme.empty() && ((scheme != "HTTP" && scheme != "HTTPS") || !rest.substr(scheme.size() + 1).starts_with("//"))) {
      return {};
    }
    // The server's own origins, with and without its scheme's port; a scheme-less "//host"
    // names the server's own scheme.
    std::optional<std::string_view> onServer = PathOnServer(rest, OriginsOf(server, server.port));
    if (!onServer) return {};
    target = onServer->starts_with('/') ? std::string(*onServer) : "/" + std::string(*onServer);
  } else if (rest.starts_with("/")) {
    target = std::string(rest);
  } else {
    // A relative target resolves against the path before its query: a "/" inside the query
    // names no directory. A target of a query alone names the path itself with that query.
    std::string_view base = path.view();
    base = base.substr(0, base.find('?'));
    std::size_t slash = rest.starts_with('?') ? base.size() - 1 : base.rfind('/');
    target = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) + std::string(rest);
    if (target.empty() || target[0] != '/') target.insert(target.begin(), '/');
  }
  // "." and ".." levels resolved, as the server resolves them.
  std::string resolved = RemoveDotSegments(target);
  if (resolved.find('\0') != std::string::npos) return {};
  if (resolved.size() > Str255::kBound) return {MoveTarget::Kind::kTooLong, {}};
  return {MoveTarget::Kind::kSameServer, std::move(resolved)};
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
  // The channel carries the requests of its own server only; another host's go over HTTP/1.
  const bool h2 = options.h2 && options.h2->Serves(options.server) && UsesH2(*options.h2, kept);
  const bool keepAlive = !h2 && options.server.Todays() && kept != nullptr;
  // Another host's key asks that host for its path.
  const std::optional<OtherHostParts> otherHost = SplitOtherHostKey(path.view());
  const Str255 requestPath = otherHost ? Str255(otherHost->path) : path;
  const std::string request = BuildRequest(requestPath, localFileName, options, keepAlive, h2);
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
  // Over HTTP/2 the channel makes the attempts.
  if (h2) {
    if (quitRequested && quitRequested()) {
      result.outcome = FetchOutcome::kHalted;
      return result;
    }
    report.Step(FetchStep::kKept, 0);
    std::string reason;
    connection = ExchangeOverH2(*options.h2, request, headerLines, statusLine, reason);
    if (!reason.empty()) report.Reason(reason);
  }
  // At most MaxConnect + 1 rounds, each over a fresh connection.
  while (!h2 && statusLine.empty()) {
    if (quitRequested && quitRequested()) {
      result.outcome = FetchOutcome::kHalted;
      return result;
    }
    if (attempts > 0) report.Step(FetchStep::kAttempt, attempts);
    ++attempts;
    report.Step(FetchStep::kSearching, 0);
    std::string reason;
    connection = Connection::OpenFor(options.server, Str255(kServiceName), options.tls,
                                     options.waitLimitMilliseconds, reason, &options.resolve);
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
    if (options.admitsAddress && connection->ConnectedAddress() &&
        !options.admitsAddress(*connection->ConnectedAddress())) {
      const std::string url = otherHost ? path.str() : OtherHostKey(options.server, path.view());
      report.Line(std::string(kPrivateAddressRefused) + EscapeControlBytes(url) + " (" +
                  IpAddressText(*connection->ConnectedAddress()) + ")");
      connection->Close();
      result.outcome = FetchOutcome::kSkipped;
      return result;
    }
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

  AnswerFacts facts = FactsOf(headerLines, connection ? &connection->Header() : nullptr, statusLine,
                              AsksForCodings(options), options.http11 && options.server.Todays());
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
  // A page of today's web whose name says no type (/about, /api/items?page=2) is a page when
  // the server says so; answered "not modified", when its stored copy begins as a page does.
  if (!result.isHtml && extension.empty() && options.server.Todays()) {
    result.isHtml = facts.code == kStatusOk ? facts.saysHtml
                                            : facts.code == kStatusNotModified && StoredCopyIsHtml(localFileName);
  }
  result.isCss = facts.saysCss || extension == "CSS";
  bool bodyRead = false;
  if (facts.code == kStatusOk) {
    std::int64_t bytes = 0;
    std::string writeFailure;
    // A coding that cannot be undone leaves the copy as it is; the body is not read.
    bodyRead = !facts.unknownCoding && StoreBody(*connection, localFileName, facts, options.mostDecodedBytes, &bytes,
                                                 &report, writeFailure);
    if (bodyRead) {
      host::Status dated =
          WriteMetaDate(localFileName, facts.lastModified, options.server.Todays() ? facts.entityTag : Str255());
      report.Line("  gotcha.");
      // The copy stands; without its new date the next refresh asks for the whole body again.
      if (!dated.ok()) {
        report.Line("  Side file not written (" +
                    NoteWriteFailure(options.writeFailures, localFileName.str() + std::string(kMetaSuffix),
                                     dated.reason()) +
                    ")");
      }
      result.outcome = FetchOutcome::kStored;
      result.bytesStored = bytes;
    } else if (!writeFailure.empty()) {
      // The body came, but the mirror could not take it: the line says which file and why.
      report.Line("  Incomplete:  " + shownPath + " (cannot write " +
                  NoteWriteFailure(options.writeFailures, localFileName.view(), writeFailure) + ")");
      result.outcome = FetchOutcome::kIncomplete;
    } else {
      report.Line("  Incomplete:  " + shownPath);
      result.outcome = FetchOutcome::kIncomplete;
    }
  } else if (facts.code == kStatusNotModified) {
    report.Line("  not modified.");
    result.outcome = FetchOutcome::kNotModified;
  } else if (options.server.Todays() && IsRedirect(facts.code) && !facts.location.empty()) {
    // The forms of today's web follow a move on the same server; the copy of the old path
    // stays as it was, whichever way the move goes. A Location cut by the line bound names a
    // path the server never named: it is not followed.
    result.outcome = FetchOutcome::kErrorStatus;
    MoveTarget target = facts.locationCut ? MoveTarget{MoveTarget::Kind::kTooLong, {}}
                                          : TargetOfMove(options.server, facts.location, requestPath);
    // Another host's document moves within that host: the target is its key again.
    if (otherHost && target.kind == MoveTarget::Kind::kSameServer) {
      target.path = OtherHostKey(options.server, target.path);
      if (target.path.size() > Str255::kBound) target = MoveTarget{MoveTarget::Kind::kTooLong, {}};
    }
    switch (target.kind) {
      case MoveTarget::Kind::kSameServer:
        redirect = std::move(target.path);
        report.Line("  Moved to: " + EscapeControlBytes(*redirect));
        break;
      case MoveTarget::Kind::kElsewhere:
        report.Line("  Moved elsewhere: " + EscapeControlBytes(facts.location));
        break;
      case MoveTarget::Kind::kTooLong:
        report.Line("  Error: move target too long");
        break;
    }
  } else {
    report.Line("  Error " + EscapeControlBytes(statusLine.view()));
    if (SaysDocumentGone(facts.code) && FileExists(localFileName)) DeleteFile(localFileName);
    result.outcome = FetchOutcome::kErrorStatus;
    if (facts.code == kStatusTooManyRequests || facts.code == kStatusUnavailable) {
      result.retryAfterSeconds = RetryAfterSeconds(facts.retryAfter, UtcSeconds());
    }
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

bool SaysDocumentGone(std::uint16_t code) { return code == kStatusNotFound || code == kStatusGone; }

std::uint16_t ServerPort(const ServerAddress& server) {
  if (server.Todays()) return server.port;
  return Connection::ServicePort(Str255(kServiceName)).value_or(0);
}

std::uint16_t ParseStatus(const Str255& statusLine) {
  // "HTTP/" digit "." digit, one blank, three digits, then a blank or the end of the line.
  std::string_view line = statusLine.view();
  constexpr std::string_view kVersionStart = "HTTP/";
  constexpr std::string_view kH2Start = "HTTP/2 ";
  // "HTTP/2" stands for "HTTP/2.0": the code is in the same place after it.
  std::string h2Line;
  if (line.starts_with(kH2Start)) {
    h2Line = "HTTP/2.0" + std::string(line.substr(kH2Start.size() - 1));
    line = h2Line;
  }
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
  AnswerFacts facts = FactsOf(headerLines, &connection.Header(), headerLines[0], false, false);
  std::string writeFailure;
  return StoreBody(connection, localFileName, facts, kMostDecodedBytes, storedBytes, report, writeFailure);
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

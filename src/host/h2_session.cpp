// libnghttp2 realisation of the HTTP/2 client session. The library does the framing, HPACK,
// the stream states and the flow-control arithmetic in memory (mem_send, mem_recv); this file
// moves its bytes over the TLS stream, turns its callbacks into events, and decides when
// windows reopen: automatic WINDOW_UPDATE is off, and a kData event taken consumes its bytes.
#include "host/h2_session.h"

#include <nghttp2/nghttp2.h>

#include <charconv>
#include <deque>
#include <iterator>
#include <map>
#include <string_view>

#include "host/signals.h"
#include "host/socket_wait.h"

namespace siltrow::host {
namespace {

// A kData event holds up to this much of one stream; more arrives in the next event.
constexpr std::size_t kLargestDataEvent = 64 * 1024;
// One read from the TLS stream: a full TLS record.
constexpr std::size_t kReadSize = 16 * 1024;
// The frame size every server may use: SETTINGS_MAX_FRAME_SIZE, which we never raise.
constexpr std::size_t kSmallestLargestFrame = 16 * 1024;
// Each header field counts as in an HTTP/1 header: name, ": ", value, CR LF.
constexpr std::size_t kFieldOverhead = 4;

struct Stream {
  bool sent = false;       // its HEADERS went out
  bool answered = false;   // kHeaders was made
  int status = 0;          // of the header block being read
  std::vector<H2Field> fields;
  std::size_t headerBytes = 0;
  std::string failure;     // our reason when we reset it
};

std::string_view Text(const std::uint8_t* bytes, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes), length};
}

// "the server's GOAWAY (NO_ERROR)", "our GOAWAY (PROTOCOL_ERROR): SETTINGS expected": the
// code, and the debug text when there is one, on one line.
std::string GoawayText(const char* whose, const nghttp2_goaway& goaway) {
  std::string text = std::string(whose) + " GOAWAY (" + nghttp2_http2_strerror(goaway.error_code) + ")";
  if (goaway.opaque_data_len > 0) text += ": " + std::string(Text(goaway.opaque_data, goaway.opaque_data_len));
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// Fields of HTTP/1's connection, which HTTP/2 forbids; the host is :authority here.
bool IsConnectionField(std::string_view name) {
  for (std::string_view forbidden : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade",
                                     "host"}) {
    if (name == forbidden) return true;
  }
  return false;
}

}  // namespace

struct H2Session::State {
  TlsStream tls;
  H2Limits limits;
  nghttp2_session* session = nullptr;
  std::map<H2StreamId, Stream> streams;  // open ones only
  std::deque<H2Event> events;
  int open = 0;        // streams the server may still count as open
  int unfinished = 0;  // streams whose kEnd or kReset the caller has not taken

  bool settingsReceived = false;  // the server's first SETTINGS came
  bool goawayReceived = false;
  H2StreamId goawayLastStream = 0;
  // Set once the session is over; kClosed carries it.
  bool closed = false;
  std::string closeReason;
  std::string goawayReason;  // the first GOAWAY of either side, for the close
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReadSize);
  std::string outgoing;  // what SendPending gathers, kept for its capacity

  explicit State(TlsStream stream) : tls(std::move(stream)) {}

  ~State() {
    if (session != nullptr) {
      if (!closed) {
        nghttp2_session_terminate_session(session, NGHTTP2_NO_ERROR);
        SendPending();
      }
      nghttp2_session_del(session);
    }
  }

  Stream* Find(H2StreamId id) {
    auto found = streams.find(id);
    return found == streams.end() ? nullptr : &found->second;
  }

  void Push(H2Event event) { events.push_back(std::move(event)); }

  // The stream's last event; nothing of it comes after.
  void Finish(H2StreamId id, H2Event::Kind kind, std::uint32_t errorCode, bool unprocessed, std::string reason) {
    auto found = streams.find(id);
    if (found == streams.end()) return;
    H2Event event;
    event.kind = kind;
    event.stream = id;
    event.errorCode = errorCode;
    event.unprocessed = unprocessed;
    event.reason = std::move(reason);
    streams.erase(found);
    --open;
    Push(std::move(event));
  }

  // The session is over: every open stream fails, then kClosed. The reason is the
  // connection's (`cause`), after the GOAWAY of either side when there was one; with no
  // cause the session ended by the protocol.
  void CloseAll(std::string cause) {
    if (closed) return;
    std::string reason = cause.empty()           ? (goawayReason.empty() ? "the session ended" : goawayReason)
                         : goawayReason.empty() ? cause
                                                : cause + " after " + goawayReason;
    while (!streams.empty()) {
      auto& [id, stream] = *streams.begin();
      bool unprocessed = !stream.sent || (goawayReceived && id > goawayLastStream);
      Finish(id, H2Event::Kind::kReset, 0, unprocessed, reason);
    }
    closed = true;
    closeReason = std::move(reason);
  }

  // Everything the library has to send, over the TLS stream in one piece (the library gives
  // a frame at a time; one record and one segment carry them all); false when it failed.
  bool SendPending() {
    outgoing.clear();
    for (;;) {
      const std::uint8_t* bytes = nullptr;
      ssize_t length = nghttp2_session_mem_send(session, &bytes);
      if (length < 0) {
        CloseAll(std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(length)));
        return false;
      }
      if (length == 0) break;
      outgoing.append(Text(bytes, static_cast<std::size_t>(length)));
    }
    if (!outgoing.empty() && !tls.SendAll(outgoing)) {
      CloseAll("send failed");
      return false;
    }
    return true;
  }

  H2Event Take() {
    H2Event event = std::move(events.front());
    events.pop_front();
    if (event.kind == H2Event::Kind::kEnd || event.kind == H2Event::Kind::kReset) --unfinished;
    if (event.kind == H2Event::Kind::kData && !event.data.empty()) {
      nghttp2_session_consume(session, event.stream, event.data.size());
    }
    return event;
  }
};

namespace {

H2Session::State& StateOf(void* data) { return *static_cast<H2Session::State*>(data); }

int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* data) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  if (Stream* stream = StateOf(data).Find(frame->hd.stream_id)) {
    stream->status = 0;
    stream->fields.clear();
  }
  return 0;
}

int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
             const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* data) {
  H2Session::State& state = StateOf(data);
  Stream* stream = frame->hd.type == NGHTTP2_HEADERS ? state.Find(frame->hd.stream_id) : nullptr;
  if (stream == nullptr) return 0;
  stream->headerBytes += nameLength + valueLength + kFieldOverhead;
  if (stream->headerBytes > state.limits.headerBlockLimit) {
    // The library resets the stream (INTERNAL_ERROR) and goes on decoding the block without
    // us, so that HPACK stays in step.
    stream->failure = "response header beyond " + std::to_string(state.limits.headerBlockLimit) + " bytes";
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  if (stream->answered) return 0;  // trailers: counted, not kept
  std::string_view key = Text(name, nameLength);
  if (key == ":status") {
    // The library has checked it: three digits.
    std::from_chars(reinterpret_cast<const char*>(value), reinterpret_cast<const char*>(value) + valueLength,
                    stream->status);
  } else if (!key.empty() && key[0] != ':') {
    stream->fields.push_back({std::string(key), std::string(Text(value, valueLength))});
  }
  return 0;
}

int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* data) {
  H2Session::State& state = StateOf(data);
  if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
    state.settingsReceived = true;
    return 0;
  }
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    state.goawayReceived = true;
    state.goawayLastStream = frame->goaway.last_stream_id;
    state.goawayReason = GoawayText("the server's", frame->goaway);
    return 0;
  }
  Stream* stream = state.Find(frame->hd.stream_id);
  if (stream == nullptr || !stream->failure.empty()) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS && !stream->answered && stream->status >= 200) {
    stream->answered = true;
    H2Event event;
    event.kind = H2Event::Kind::kHeaders;
    event.stream = frame->hd.stream_id;
    event.status = stream->status;
    event.fields = std::move(stream->fields);
    stream->fields.clear();
    state.Push(std::move(event));
  }
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
    if (stream->answered) {
      state.Finish(frame->hd.stream_id, H2Event::Kind::kEnd, 0, false, {});
    } else {
      state.Finish(frame->hd.stream_id, H2Event::Kind::kReset, 0, false, "no final response");
    }
  }
  return 0;
}

int OnDataChunk(nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* bytes,
                std::size_t length, void* data) {
  H2Session::State& state = StateOf(data);
  Stream* stream = state.Find(id);
  if (stream == nullptr || !stream->failure.empty()) {
    // Nobody takes these bytes: the windows reopen by them at once.
    nghttp2_session_consume(session, id, length);
    return 0;
  }
  if (!state.events.empty()) {
    H2Event& last = state.events.back();
    if (last.kind == H2Event::Kind::kData && last.stream == id && last.data.size() + length <= kLargestDataEvent) {
      last.data.append(Text(bytes, length));
      return 0;
    }
  }
  H2Event event;
  event.kind = H2Event::Kind::kData;
  event.stream = id;
  event.data.assign(Text(bytes, length));
  state.Push(std::move(event));
  return 0;
}

int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t errorCode, void* data) {
  H2Session::State& state = StateOf(data);
  Stream* stream = state.Find(id);
  if (stream == nullptr) return 0;
  // The library closes the streams above a GOAWAY's last one itself, as REFUSED_STREAM.
  bool aboveGoaway = state.goawayReceived && id > state.goawayLastStream;
  std::string reason = !stream->failure.empty() ? stream->failure
                       : aboveGoaway            ? "not processed before " + state.goawayReason
                       : errorCode != NGHTTP2_NO_ERROR
                           ? std::string("stream reset (") + nghttp2_http2_strerror(errorCode) + ")"
                           : std::string("stream closed before its end");
  bool unprocessed = errorCode == NGHTTP2_REFUSED_STREAM || aboveGoaway;
  state.Finish(id, H2Event::Kind::kReset, errorCode, unprocessed, std::move(reason));
  return 0;
}

int OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* data) {
  if (frame->hd.type == NGHTTP2_HEADERS) {
    if (Stream* stream = StateOf(data).Find(frame->hd.stream_id)) stream->sent = true;
  }
  return 0;
}

// Before the bytes go out: a peer that closed first makes the send fail, and the reason of
// our GOAWAY must not be lost with it.
int BeforeFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* data) {
  H2Session::State& state = StateOf(data);
  if (frame->hd.type == NGHTTP2_GOAWAY && state.goawayReason.empty()) {
    state.goawayReason = GoawayText("our", frame->goaway);
  }
  return 0;
}

int OnFrameNotSent(nghttp2_session*, const nghttp2_frame* frame, int libraryError, void* data) {
  H2Session::State& state = StateOf(data);
  Stream* stream = frame->hd.type == NGHTTP2_HEADERS ? state.Find(frame->hd.stream_id) : nullptr;
  if (stream != nullptr) {
    std::string reason =
        !stream->failure.empty() ? stream->failure : std::string("request not sent: ") + nghttp2_strerror(libraryError);
    state.Finish(frame->hd.stream_id, H2Event::Kind::kReset, 0, true, std::move(reason));
  }
  return 0;
}

// The library's callbacks and options, made once per session and freed by their owners.
struct Setup {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_option* options = nullptr;
  ~Setup() {
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_option_del(options);
  }
};

}  // namespace

H2Session::H2Session(std::unique_ptr<State> state) : state_(std::move(state)) {}
H2Session::H2Session(H2Session&& other) noexcept = default;
H2Session& H2Session::operator=(H2Session&& other) noexcept = default;
H2Session::~H2Session() = default;

Result<H2Session> H2Session::Start(TlsStream stream, const H2Limits& limits) {
  if (stream.Protocol() != ApplicationProtocol::kH2) return Failure{"the server did not choose h2"};
  if (limits.maxStreams <= 0 || limits.streamWindow <= 0 || limits.connectionWindow <= 0) {
    return Failure{"no room for streams"};
  }
  auto state = std::make_unique<State>(std::move(stream));
  state->limits = limits;
  Setup setup;
  if (nghttp2_session_callbacks_new(&setup.callbacks) != 0 || nghttp2_option_new(&setup.options) != 0) {
    return Failure{"HTTP/2: out of memory"};
  }
  nghttp2_session_callbacks_set_on_begin_headers_callback(setup.callbacks, OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(setup.callbacks, OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(setup.callbacks, OnFrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(setup.callbacks, OnDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(setup.callbacks, OnStreamClose);
  nghttp2_session_callbacks_set_on_frame_send_callback(setup.callbacks, OnFrameSent);
  nghttp2_session_callbacks_set_before_frame_send_callback(setup.callbacks, BeforeFrameSent);
  nghttp2_session_callbacks_set_on_frame_not_send_callback(setup.callbacks, OnFrameNotSent);
  nghttp2_option_set_no_auto_window_update(setup.options, 1);
  nghttp2_option_set_peer_max_concurrent_streams(setup.options, static_cast<std::uint32_t>(limits.maxStreams));
  // The library's own bound on CONTINUATION frames would refuse a header far below ours;
  // with this many, a block up to our bound fits even uncompressed in 16 KiB frames.
  nghttp2_option_set_max_continuations(setup.options, limits.headerBlockLimit / kSmallestLargestFrame + 1);
  if (nghttp2_session_client_new2(&state->session, setup.callbacks, state.get(), setup.options) != 0) {
    return Failure{"HTTP/2: out of memory"};
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, static_cast<std::uint32_t>(limits.maxStreams)},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(limits.streamWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(limits.headerBlockLimit)},
  };
  if (nghttp2_submit_settings(state->session, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0 ||
      nghttp2_session_set_local_window_size(state->session, NGHTTP2_FLAG_NONE, 0, limits.connectionWindow) != 0) {
    return Failure{"HTTP/2: cannot queue our SETTINGS"};
  }
  return H2Session(std::move(state));
}

int H2Session::AllowedStreams() const {
  if (!state_) return 0;
  std::uint32_t server = nghttp2_session_get_remote_settings(state_->session, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  return server < static_cast<std::uint32_t>(state_->limits.maxStreams) ? static_cast<int>(server)
                                                                         : state_->limits.maxStreams;
}

int H2Session::Room() const {
  if (!state_ || state_->closed || state_->goawayReceived) return 0;
  const int allowed = AllowedStreams();
  return allowed > state_->open ? allowed - state_->open : 0;
}

int H2Session::Open() const { return state_ ? state_->unfinished : 0; }

bool H2Session::HeardSettings() const { return state_ && state_->settingsReceived; }

bool H2Session::Accepting() const { return state_ && !state_->closed && !state_->goawayReceived; }

Result<H2StreamId> H2Session::Submit(const H2Request& request) {
  if (Room() <= 0) return Failure{"no room for another stream"};
  if (request.authority.empty() || request.path.empty()) return Failure{"no authority or path"};
  std::vector<nghttp2_nv> fields;
  auto add = [&fields](std::string_view name, std::string_view value) {
    fields.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE});
  };
  add(":method", request.method);
  add(":scheme", request.scheme);
  add(":authority", request.authority);
  add(":path", request.path);
  std::vector<std::string> names;
  names.reserve(request.fields.size());
  for (const H2Field& field : request.fields) {
    std::string& name = names.emplace_back(field.name);
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!IsConnectionField(name)) add(name, field.value);
  }
  // The library copies the fields; the request has no body.
  std::int32_t id = nghttp2_submit_request(state_->session, nullptr, fields.data(), fields.size(), nullptr, nullptr);
  if (id < 0) return Failure{std::string("HTTP/2: ") + nghttp2_strerror(id)};
  state_->streams.emplace(id, Stream{});
  ++state_->open;
  ++state_->unfinished;
  return id;
}

void H2Session::Cancel(H2StreamId id) {
  if (!state_ || state_->closed) return;
  Stream* stream = state_->Find(id);
  if (stream == nullptr) return;
  stream->failure = "cancelled";
  // A request still queued is taken off the queue instead (its kReset says unprocessed).
  nghttp2_submit_rst_stream(state_->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
}

H2Event H2Session::Next(int waitMilliseconds) {
  H2Event event;
  if (!state_) return event;
  State& state = *state_;
  std::int64_t deadline = DeadlineAfter(waitMilliseconds);
  // The wait is for an event, not for bytes: frames that make none (PING, WINDOW_UPDATE,
  // SETTINGS) do not keep the call past its wait.
  for (bool first = true;; first = false) {
    if (!state.events.empty()) return state.Take();
    if (state.closed) {
      event.reason = state.closeReason;
      return event;
    }
    if (StopSignal() != 0) {
      event.kind = H2Event::Kind::kStopped;
      return event;
    }
    if (!state.SendPending() || !state.events.empty()) continue;
    if (nghttp2_session_want_read(state.session) == 0 && nghttp2_session_want_write(state.session) == 0) {
      state.CloseAll({});
      continue;
    }
    if (!first && RemainingMilliseconds(deadline) == 0) {
      event.kind = H2Event::Kind::kTimedOut;
      return event;
    }
    switch (state.tls.WaitReadable(RemainingMilliseconds(deadline))) {
      case Readiness::kReadable:
        break;
      case Readiness::kTimedOut:
        event.kind = H2Event::Kind::kTimedOut;
        return event;
      case Readiness::kFailed:
        if (StopSignal() != 0) continue;
        state.CloseAll("connection failed");
        continue;
    }
    std::int64_t got = state.tls.Receive(state.buffer.data(), static_cast<std::int64_t>(state.buffer.size()));
    if (got <= 0) {
      state.CloseAll(got == 0 ? "connection closed" : "connection cut");
      continue;
    }
    ssize_t used = nghttp2_session_mem_recv(state.session, state.buffer.data(), static_cast<std::size_t>(got));
    if (used < 0) {
      // A fatal error of the library: nothing more can be read or sent.
      state.CloseAll(std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(used)));
    }
  }
}

}  // namespace siltrow::host

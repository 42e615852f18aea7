// OpenSSL realisation of the TLS client. The socket is driven non-blocking through a BIO of our
// own, so that every wait is a poll with a deadline and a send to a peer that went away raises
// no SIGPIPE (the library's socket BIO writes without MSG_NOSIGNAL).
#include "host/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "host/socket_wait.h"

namespace siltrow::host {

// The context and the session cache; the stream's callbacks find it through the context.
struct TlsClient::State {
  SSL_CTX* context = nullptr;
  BIO_METHOD* socketMethod = nullptr;
  // The newest session of each key; each holds one reference of ours. The streams of every
  // fetching thread share them, under this lock.
  std::mutex sessionsLock;
  std::map<std::string, SSL_SESSION*, std::less<>> sessions;

  ~State() {
    if (context != nullptr) {
      // A stream that outlives its client finds no cache to store its tickets in.
      SSL_CTX_set_app_data(context, nullptr);
      SSL_CTX_free(context);
    }
    for (auto& [key, session] : sessions) SSL_SESSION_free(session);
    if (socketMethod != nullptr) BIO_meth_free(socketMethod);
  }
};

// Heap-held so that the library's pointers to it (the BIO's data, the SSL's app data) stay
// valid when the stream moves.
struct TlsStream::State {
  SSL* ssl = nullptr;
  int socket = -1;
  int waitMilliseconds = 0;
  std::string sessionKey;
  // The socket gave its end of stream: without close_notify before it, that is a cut.
  bool socketEnded = false;
  // What Receive returns from now on once WaitReadable met the close (0) or a failure (-1).
  std::optional<std::int64_t> outcome;

  ~State() {
    if (ssl != nullptr) {
      // Without close_notify the library would also drop the session from the cache.
      if ((SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN) == 0 && SSL_is_init_finished(ssl)) {
        ERR_clear_error();
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
    }
    if (socket >= 0) ::close(socket);
    ERR_clear_error();
  }
};

namespace {

// ---- The socket BIO: recv and send on the socket of the stream kept as the BIO's data. ----

TlsStream::State& StreamOf(BIO* bio) { return *static_cast<TlsStream::State*>(BIO_get_data(bio)); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int SocketBioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t sent = ::send(StreamOf(bio).socket, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int SocketBioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t got = ::recv(StreamOf(bio).socket, data, static_cast<std::size_t>(size), 0);
  if (got < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  if (got == 0) StreamOf(bio).socketEnded = true;
  return static_cast<int>(got);
}

long SocketBioControl(BIO* bio, int command, long, void* argument) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    // The library asks this after a read of 0 bytes to tell a cut stream from a failed read.
    case BIO_CTRL_EOF:
      return StreamOf(bio).socketEnded ? 1 : 0;
    case BIO_C_GET_FD:
      if (argument != nullptr) *static_cast<int*>(argument) = StreamOf(bio).socket;
      return StreamOf(bio).socket;
    default:
      return 0;
  }
}

int SocketBioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* MakeSocketMethod() {
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                    "siltrow socket");
  if (method == nullptr) return nullptr;
  if (BIO_meth_set_write(method, SocketBioWrite) != 1 || BIO_meth_set_read(method, SocketBioRead) != 1 ||
      BIO_meth_set_ctrl(method, SocketBioControl) != 1 || BIO_meth_set_create(method, SocketBioCreate) != 1) {
    BIO_meth_free(method);
    return nullptr;
  }
  return method;
}

// ---- Errors in one line ----

// The library's first queued error, or `fallback` when the queue is empty; the queue is empty
// afterwards, so the next call starts clean.
std::string LibraryError(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Why the handshake or a transfer failed, after a call that returned `result`.
std::string FailureReason(SSL* ssl, int result, int savedErrno) {
  long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) {
    ERR_clear_error();
    return X509_verify_cert_error_string(verified);
  }
  if (SSL_get_error(ssl, result) == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    ERR_clear_error();
    return savedErrno != 0 ? std::strerror(savedErrno) : "connection closed";
  }
  return LibraryError("connection closed");
}

// ---- Waits ----

enum class Progress { kAgain, kTimedOut, kFailed };

// After a call that wants the socket readable or writable, waits for that until the deadline.
Progress AwaitSocket(int socket, int sslError, std::int64_t deadline) {
  short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  short revents = 0;
  int ready = PollUntil(socket, events, deadline, revents);
  if (ready == 0) return Progress::kTimedOut;
  if (ready < 0 || (revents & POLLNVAL)) return Progress::kFailed;
  return Progress::kAgain;
}

bool WantsSocket(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

bool IsIpLiteral(const std::string& host) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

bool SetNonBlocking(int socket) {
  int flags = ::fcntl(socket, F_GETFL);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Keeps a session the library announces (after a TLS 1.2 handshake, or a TLS 1.3 ticket) as
// the newest of the stream's key; returning 1 tells the library that the reference is ours.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* stream = static_cast<TlsStream::State*>(SSL_get_app_data(ssl));
  auto* client = static_cast<TlsClient::State*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (stream == nullptr || client == nullptr || stream->sessionKey.empty()) return 0;
  std::lock_guard<std::mutex> hold(client->sessionsLock);
  auto [place, added] = client->sessions.try_emplace(stream->sessionKey, session);
  if (!added) {
    SSL_SESSION_free(place->second);
    place->second = session;
  }
  return 1;
}

}  // namespace

// ---- TlsClient ----

TlsClient::TlsClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsClient::TlsClient(TlsClient&& other) noexcept = default;
TlsClient& TlsClient::operator=(TlsClient&& other) noexcept = default;
TlsClient::~TlsClient() = default;

Result<TlsClient> TlsClient::Create(std::string_view caFile) {
  ERR_clear_error();
  auto state = std::make_unique<State>();
  state->context = SSL_CTX_new(TLS_client_method());
  state->socketMethod = MakeSocketMethod();
  if (state->context == nullptr || state->socketMethod == nullptr) {
    return Failure{LibraryError("cannot make the TLS context")};
  }
  SSL_CTX* context = state->context;
  SSL_CTX_set_app_data(context, state.get());
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    return Failure{LibraryError("cannot set the oldest TLS version")};
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (caFile.empty()) {
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
      return Failure{LibraryError("cannot load the system's trusted certificates")};
    }
  } else {
    std::string path(caFile);
    if (path.find('\0') != std::string::npos || SSL_CTX_load_verify_locations(context, path.c_str(), nullptr) != 1) {
      return Failure{"cannot load " + path + ": " + LibraryError("no certificates")};
    }
  }
  // The library's own store would keep sessions by ID only; ours keys them by server.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, KeepNewSession);
  return TlsClient(std::move(state));
}

// ---- TlsStream ----

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsStream::TlsStream(TlsStream&& other) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&& other) noexcept = default;
TlsStream::~TlsStream() = default;

Result<TlsStream> TlsStream::Begin(TlsClient& client, Socket connected, std::string_view hostName,
                                   std::string_view sessionKey, int timeoutMilliseconds, AlpnOffer offer) {
  ERR_clear_error();
  auto state = std::make_unique<State>();
  state->socket = connected;
  state->waitMilliseconds = timeoutMilliseconds;
  state->sessionKey = sessionKey;
  std::string host(hostName);
  if (connected < 0 || !client.state_) {
    return Failure{connected < 0 ? "no connection" : "no TLS context"};
  }
  TlsClient::State& owner = *client.state_;
  if (host.empty() || host.find('\0') != std::string::npos) {
    return Failure{"no valid host name"};
  }
  if (!SetNonBlocking(connected)) {
    return Failure{std::strerror(errno)};
  }
  state->ssl = SSL_new(owner.context);
  BIO* bio = state->ssl != nullptr ? BIO_new(owner.socketMethod) : nullptr;
  if (bio == nullptr) {
    return Failure{LibraryError("cannot make the TLS connection")};
  }
  BIO_set_data(bio, state.get());
  SSL_set_bio(state->ssl, bio, bio);
  SSL* ssl = state->ssl;
  SSL_set_app_data(ssl, state.get());
  bool named = IsIpLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                                 : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                                       SSL_set1_host(ssl, host.c_str()) == 1;
  if (!named) {
    return Failure{LibraryError("cannot set the host name to check")};
  }
  // The protocol list in ALPN's wire form: each name after its length. The call returns 0 on
  // success, unlike the library's other setters.
  static constexpr unsigned char kH2AndHttp1[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  if (offer == AlpnOffer::kH2AndHttp1 && SSL_set_alpn_protos(ssl, kH2AndHttp1, sizeof kH2AndHttp1) != 0) {
    return Failure{LibraryError("cannot offer h2 by ALPN")};
  }
  {
    // SSL_set_session takes a reference of its own, so the session may be replaced after.
    std::lock_guard<std::mutex> hold(owner.sessionsLock);
    if (auto kept = owner.sessions.find(sessionKey); kept != owner.sessions.end()) SSL_set_session(ssl, kept->second);
  }
  return TlsStream(std::move(state));
}

Result<TlsStream::Step> TlsStream::Handshake() {
  if (!state_) return Failure{"no TLS connection"};
  SSL* ssl = state_->ssl;
  ERR_clear_error();
  errno = 0;
  int result = SSL_connect(ssl);
  if (result == 1) return Step::kDone;
  int savedErrno = errno;
  int sslError = SSL_get_error(ssl, result);
  if (sslError == SSL_ERROR_WANT_READ) return Step::kWantRead;
  if (sslError == SSL_ERROR_WANT_WRITE) return Step::kWantWrite;
  std::string reason = FailureReason(ssl, result, savedErrno);
  // A failed handshake has nothing to close politely.
  SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  return Failure{std::move(reason)};
}

Result<TlsStream> TlsStream::Start(TlsClient& client, Socket connected, std::string_view hostName,
                                   std::string_view sessionKey, int timeoutMilliseconds, AlpnOffer offer) {
  std::int64_t deadline = DeadlineAfter(timeoutMilliseconds);
  Result<TlsStream> stream = Begin(client, connected, hostName, sessionKey, timeoutMilliseconds, offer);
  if (!stream.ok()) return stream;
  for (;;) {
    Result<Step> step = stream.value().Handshake();
    if (!step.ok()) return Failure{step.reason()};
    if (step.value() == Step::kDone) return stream;
    Progress progress = AwaitSocket(
        connected, step.value() == Step::kWantWrite ? SSL_ERROR_WANT_WRITE : SSL_ERROR_WANT_READ, deadline);
    if (progress == Progress::kAgain) continue;
    SSL_set_shutdown(stream.value().state_->ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    return Failure{progress == Progress::kTimedOut ? "handshake timed out" : "connection failed"};
  }
}

bool TlsStream::Resumed() const { return state_ && SSL_session_reused(state_->ssl) == 1; }

ApplicationProtocol TlsStream::Protocol() const {
  if (!state_) return ApplicationProtocol::kUnstated;
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(state_->ssl, &name, &length);
  std::string_view chosen(reinterpret_cast<const char*>(name), name != nullptr ? length : 0);
  if (chosen == "h2") return ApplicationProtocol::kH2;
  if (chosen == "http/1.1") return ApplicationProtocol::kHttp1;
  return ApplicationProtocol::kUnstated;
}

bool TlsStream::SendAll(std::string_view first, std::string_view second) {
  if (!state_) return false;
  // Small pieces go out together in one record, as the plain socket sends them in one segment.
  constexpr std::size_t kJoinLimit = 16 * 1024;
  std::string joined;
  if (!first.empty() && !second.empty() && first.size() + second.size() <= kJoinLimit) {
    joined.reserve(first.size() + second.size());
    joined.append(first).append(second);
    first = joined;
    second = {};
  }
  for (std::string_view part : {first, second}) {
    std::int64_t deadline = DeadlineAfter(state_->waitMilliseconds);
    while (!part.empty()) {
      ERR_clear_error();
      std::size_t written = 0;
      int result = SSL_write_ex(state_->ssl, part.data(), part.size(), &written);
      if (result == 1) {
        part.remove_prefix(written);
        deadline = DeadlineAfter(state_->waitMilliseconds);
        continue;
      }
      int sslError = SSL_get_error(state_->ssl, result);
      if (!WantsSocket(sslError) || AwaitSocket(state_->socket, sslError, deadline) != Progress::kAgain) {
        ERR_clear_error();
        return false;
      }
    }
  }
  return true;
}

Readiness TlsStream::WaitReadable(int timeoutMilliseconds) {
  if (!state_) return Readiness::kFailed;
  if (state_->outcome || SSL_pending(state_->ssl) > 0) return Readiness::kReadable;
  std::int64_t deadline = DeadlineAfter(timeoutMilliseconds);
  for (;;) {
    // A peek decrypts what has arrived: bytes on the socket may be only part of a record, or a
    // session ticket with no data behind it.
    ERR_clear_error();
    char probe;
    std::size_t got = 0;
    int result = SSL_peek_ex(state_->ssl, &probe, 1, &got);
    if (result == 1) return Readiness::kReadable;
    int sslError = SSL_get_error(state_->ssl, result);
    if (!WantsSocket(sslError)) {
      state_->outcome = sslError == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      ERR_clear_error();
      return Readiness::kReadable;
    }
    switch (AwaitSocket(state_->socket, sslError, deadline)) {
      case Progress::kAgain:
        continue;
      case Progress::kTimedOut:
        return Readiness::kTimedOut;
      case Progress::kFailed:
        return Readiness::kFailed;
    }
  }
}

std::int64_t TlsStream::Receive(void* buffer, std::int64_t capacity) {
  if (!state_ || capacity <= 0) return -1;
  if (state_->outcome) return *state_->outcome;
  std::int64_t deadline = DeadlineAfter(state_->waitMilliseconds);
  for (;;) {
    ERR_clear_error();
    std::size_t got = 0;
    int result = SSL_read_ex(state_->ssl, buffer, static_cast<std::size_t>(capacity), &got);
    if (result == 1) return static_cast<std::int64_t>(got);
    int sslError = SSL_get_error(state_->ssl, result);
    if (WantsSocket(sslError) && AwaitSocket(state_->socket, sslError, deadline) == Progress::kAgain) continue;
    // The unexpected end of the TCP stream is an error here too: a cut body is never complete.
    state_->outcome = sslError == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    ERR_clear_error();
    return *state_->outcome;
  }
}

void TlsStream::Shutdown() {
  if (!state_ || (SSL_get_shutdown(state_->ssl) & SSL_SENT_SHUTDOWN) != 0) return;
  ERR_clear_error();
  // One try: the alert goes out if the socket takes it now; the library marks it sent anyway.
  SSL_shutdown(state_->ssl);
  ERR_clear_error();
}

}  // namespace siltrow::host

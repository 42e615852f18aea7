// The receive buffer and the waits of one connection. Each wait ends on readiness or when the
// wait limit has passed on the monotonic clock.
#include "http/connection.h"

#include <algorithm>
#include <utility>

#include "host/clock.h"

namespace siltrow {
namespace {

constexpr std::string_view kProtocol = "tcp";
constexpr std::string_view kLineEnd = "\r\n";

// The buffer of the last connection that ended, kept for the next one: a run opens one
// connection after another, and a fresh 256 KiB each time would cost the system two calls per
// document. What a buffer held is never read again: a new connection starts with nothing
// unread. One spare per thread, as each thread has one fetch at a time.
std::unique_ptr<char[]>& SpareBuffer() {
  thread_local std::unique_ptr<char[]> spare;
  return spare;
}

// Moving the spare out leaves it null, so a second connection alive on the same thread gets a
// buffer of its own. A new buffer is not initialised; count_ keeps readers off it until a receive
// has filled it.
std::unique_ptr<char[]> TakeBuffer() {
  std::unique_ptr<char[]>& spare = SpareBuffer();
  return spare ? std::move(spare) : std::unique_ptr<char[]>(new char[kReceiveBufferSize]);
}

}  // namespace

Connection::~Connection() {
  Close();
  KeepSpare();
}

void Connection::KeepSpare() {
  // A moved-from connection has no buffer to give. The size test keeps a 64 KiB source buffer out
  // of the slot, since the next connection would receive up to 256 KiB into it. When a spare is
  // there already, this buffer is freed by its owner.
  if (buffer_ && capacity_ == kReceiveBufferSize && !SpareBuffer()) SpareBuffer() = std::move(buffer_);
}

// A limit of 0 or below becomes kWaitLimitMilliseconds. The buffer is chosen by the parameter and
// not by capacity_, because buffer_ is declared first and so initialised while capacity_ still has
// no value.
Connection::Connection(host::Socket socket, host::Ipv4Endpoint server, int waitLimitMilliseconds,
                       std::int32_t capacity)
    : socket_(socket),
      server_(server),
      wait_limit_milliseconds_(waitLimitMilliseconds > 0 ? waitLimitMilliseconds : kWaitLimitMilliseconds),
      buffer_(capacity == kReceiveBufferSize ? TakeBuffer() : std::unique_ptr<char[]>(new char[capacity])),
      capacity_(capacity) {}

Connection::Connection(Connection&& other) noexcept { *this = std::move(other); }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();
    socket_ = std::exchange(other.socket_, host::kNoSocket);
    server_ = other.server_;
    endpoints_ = std::move(other.endpoints_);
    tls_client_ = other.tls_client_;
    tls_host_ = std::move(other.tls_host_);
    session_key_ = std::move(other.session_key_);
    tls_ = std::move(other.tls_);
    // A moved-from optional still holds a value. Without the reset, Dead() of `other` would be
    // false although its stream has gone.
    other.tls_.reset();
    source_ = std::move(other.source_);
    tls_error_ = std::move(other.tls_error_);
    connect_failure_ = std::move(other.connect_failure_);
    connected_address_ = other.connected_address_;
    wait_limit_milliseconds_ = other.wait_limit_milliseconds_;
    // Must come before the next two lines: it needs the old buffer together with its own
    // capacity_, and the assignment below would free that buffer.
    KeepSpare();
    buffer_ = std::move(other.buffer_);
    capacity_ = other.capacity_;
    // The buffer of `other` is null from here on, so its unread range has to be empty as well, or
    // PeekUnreadBytes would form a view on a null pointer.
    pos_ = std::exchange(other.pos_, 0);
    readable_ = std::exchange(other.readable_, false);
    count_ = std::exchange(other.count_, 0);
    header_ = std::move(other.header_);
  }
  return *this;
}

std::optional<Connection> Connection::OpenTo(const ServerAddress& address, host::TlsClient* tls,
                                             int waitLimitMilliseconds, std::string& reason,
                                             const AddressMap* resolve) {
  std::vector<host::Endpoint> endpoints;
  if (std::optional<IpAddress> given = resolve ? resolve->Find(address.host, address.port) : std::nullopt) {
    endpoints.push_back(host::EndpointOf(*given, address.port));
  } else {
    host::Result<std::vector<host::Endpoint>> found = host::ResolveHost(address.host, address.port);
    if (!found.ok()) {
      reason = found.reason();
      return std::nullopt;
    }
    endpoints = std::move(found).value();
  }
  Connection connection(host::kNoSocket, host::Ipv4Endpoint{}, waitLimitMilliseconds);
  connection.endpoints_ = std::move(endpoints);
  if (address.tls) {
    connection.tls_client_ = tls;
    connection.tls_host_ = address.host;
    connection.session_key_ = address.SessionKey();
  }
  return connection;
}

std::optional<std::uint16_t> Connection::ServicePort(const Str255& serviceName) {
  return host::LookUpServicePort(serviceName, kProtocol);
}

host::Result<host::Ipv4Endpoint> Connection::LookUpClassic(const Str255& hostName, const Str255& serviceName) {
  std::optional<std::uint16_t> port = ServicePort(serviceName);
  if (!port) return host::Failure{""};
  host::Result<std::uint32_t> address = host::LookUpHostAddress(hostName.view());
  if (!address.ok()) return host::Failure{address.reason()};
  return host::Ipv4Endpoint{address.value(), *port};
}

std::optional<Connection> Connection::Open(const Str255& hostName, const Str255& serviceName,
                                           int waitLimitMilliseconds, std::string& reason) {
  reason.clear();
  // The socket comes first, then the look-ups, as the classic client did.
  host::Result<host::Socket> socket = host::OpenStreamSocket();
  if (!socket.ok()) {
    reason = socket.reason();
    return std::nullopt;
  }
  host::Result<host::Ipv4Endpoint> server = LookUpClassic(hostName, serviceName);
  if (!server.ok()) {
    // No Connection owns the socket yet, so no destructor would close it on this way out.
    host::CloseSocket(socket.value());
    reason = server.reason();
    return std::nullopt;
  }
  return Connection(socket.value(), server.value(), waitLimitMilliseconds);
}

std::optional<Connection> Connection::OpenFor(const ServerAddress& address, const Str255& serviceName,
                                              host::TlsClient* tls, int waitLimitMilliseconds, std::string& reason,
                                              const AddressMap* resolve) {
  if (address.bare) return Open(Str255(address.host), serviceName, waitLimitMilliseconds, reason);
  return OpenTo(address, tls, waitLimitMilliseconds, reason, resolve);
}

Connection Connection::OverSocket(host::Socket socket, int waitLimitMilliseconds) {
  return Connection(socket, host::Ipv4Endpoint{}, waitLimitMilliseconds);
}

Connection Connection::OverSource(std::unique_ptr<ByteSource> source, int waitLimitMilliseconds) {
  Connection connection(host::kNoSocket, host::Ipv4Endpoint{}, waitLimitMilliseconds, kSourceBufferSize);
  connection.source_ = std::move(source);
  return connection;
}

host::ApplicationProtocol Connection::Protocol() const {
  return tls_ ? tls_->Protocol() : host::ApplicationProtocol::kUnstated;
}

std::optional<host::TlsStream> Connection::TakeTls() {
  std::optional<host::TlsStream> stream = std::move(tls_);
  tls_.reset();
  return stream;
}

void Connection::Connect(host::AlpnOffer offer) {
  // Empty for a connection made by Open, which has its socket already. That socket is kept even
  // when the connect fails, so Dead() stays false on this path.
  if (endpoints_.empty()) {
    connect_failure_ = host::ConnectSocket(socket_, server_, wait_limit_milliseconds_).reason();
    return;
  }
  host::Result<host::Socket> connected = host::ConnectFirst(endpoints_, wait_limit_milliseconds_);
  connect_failure_ = connected.reason();
  socket_ = connected.ok() ? connected.value() : host::kNoSocket;
  if (socket_ != host::kNoSocket) connected_address_ = host::PeerAddress(socket_);
  if (socket_ == host::kNoSocket || !tls_client_) return;
  // The stream owns the socket from here on, closed or not.
  host::Socket plain = std::exchange(socket_, host::kNoSocket);
  host::Result<host::TlsStream> stream =
      host::TlsStream::Start(*tls_client_, plain, tls_host_, session_key_, wait_limit_milliseconds_, offer);
  if (stream.ok()) {
    tls_ = std::move(stream).value();
  } else {
    // Neither socket_ nor tls_ holds anything now, so Dead() is true: SendLine does nothing and
    // ReceiveHeader ends without a status line.
    tls_.reset();
    tls_error_ = stream.reason().empty() ? "handshake failed" : stream.reason();
  }
}

void Connection::SendLine(std::string_view text) {
  if (tls_) {
    tls_->SendAll(text, kLineEnd);
  } else if (socket_ != host::kNoSocket) {
    host::SendAll(socket_, text, kLineEnd);
  }
}

void Connection::AwaitAnswer(int milliseconds) {
  host::Readiness readiness = host::Readiness::kTimedOut;
  if (tls_) {
    readiness = tls_->WaitReadable(milliseconds);
  } else if (socket_ != host::kNoSocket) {
    readiness = host::WaitReadable(socket_, milliseconds);
  }
  // The first receive needs no wait of its own then.
  readable_ = readiness == host::Readiness::kReadable;
}

ReceiveResult Connection::WaitAndReceive(char* buffer, std::int32_t capacity, std::int32_t& count) {
  count = 0;
  if (source_) return source_->Receive(buffer, capacity, count);
  if (Dead()) return ReceiveResult::kFailed;
  std::int64_t deadline = host::MonotonicMilliseconds() + wait_limit_milliseconds_;
  // The host's wait resumes after interruptions for the time that is left; one more round
  // covers a wait that woke early by the clock's granularity.
  for (bool known = std::exchange(readable_, false); !known;) {
    // The deadline is fixed once, so a further round gets what is left and not a new limit: with
    // 300 ms allowed and 299 gone, 1 ms remains. What is left is at most the limit, an int, so the
    // casts below lose nothing.
    std::int64_t left = deadline - host::MonotonicMilliseconds();
    if (left <= 0) return ReceiveResult::kTimedOut;
    host::Readiness readiness =
        tls_ ? tls_->WaitReadable(static_cast<int>(left)) : host::WaitReadable(socket_, static_cast<int>(left));
    if (readiness == host::Readiness::kFailed) return ReceiveResult::kFailed;
    known = readiness == host::Readiness::kReadable;
  }
  // A receive of zero bytes would return 0 and be taken for the peer's close. The test stands
  // after the wait, so a silent peer gives kTimedOut even with no capacity.
  if (capacity <= 0) return ReceiveResult::kFailed;
  // Over TLS, a peer that closes without close_notify gives a failure: a cut body is never
  // taken for a whole one.
  std::int64_t got = tls_ ? tls_->Receive(buffer, capacity) : host::ReceiveBytes(socket_, buffer, capacity);
  if (got < 0) return ReceiveResult::kFailed;
  if (got == 0) return ReceiveResult::kClosed;
  count = static_cast<std::int32_t>(got);
  return ReceiveResult::kData;
}

// Overwrites the buffer from its start: bytes still unread are lost, and views given out by
// TakeUnreadBytes or PeekUnreadBytes no longer hold their text. Take what is unread, and copy what
// is to be kept, before calling it.
ReceiveResult Connection::RefillReceiveBuffer() {
  ReceiveResult result = WaitAndReceive(buffer_.get(), capacity_, count_);
  pos_ = 0;
  return result;
}

std::string_view Connection::TakeUnreadBytes(std::int64_t limit) {
  if (pos_ >= count_ || limit <= 0) return {};
  // The minimum is taken in 64 bits, so a limit beyond the 32-bit range is not cut first: 100
  // unread bytes and a limit of 5,000,000,000 give 100.
  std::int32_t take = static_cast<std::int32_t>(std::min<std::int64_t>(count_ - pos_, limit));
  std::string_view bytes(buffer_.get() + pos_, static_cast<std::size_t>(take));
  pos_ += take;
  return bytes;
}

void Connection::ReceiveHeader(HeaderLines& headerLines, Str255& statusLine) {
  statusLine.clear();
  header_.Begin(headerLines);
  // Each round takes unread bytes, and each refill either delivers bytes or ends the read.
  while (!header_.Done()) {
    if (header_.TooLong()) return;
    // statusLine was cleared on entry and is set after the loop, so each early return leaves it
    // empty while headerLines keeps what was read.
    if (pos_ >= count_ && RefillReceiveBuffer() != ReceiveResult::kData) return;
    // Feed returns how many bytes it used. After the empty line pos_ stands on the first byte of
    // the body, which TakeUnreadBytes then hands out before any refill.
    pos_ += static_cast<std::int32_t>(
        header_.Feed(std::string_view(buffer_.get() + pos_, static_cast<std::size_t>(count_ - pos_))));
  }
  statusLine = headerLines[0];
}

bool Connection::Idle() {
  if (source_ || Dead() || HasUnreadBytes()) return false;
  host::Readiness readiness = tls_ ? tls_->WaitReadable(0) : host::WaitReadable(socket_, 0);
  return readiness == host::Readiness::kTimedOut;
}

// Once a handshake has begun, socket_ is kNoSocket and the stream owns the socket instead. The
// buffer, pos_ and count_ are left alone, so bytes already received can still be taken.
void Connection::Close() {
  source_.reset();
  tls_.reset();
  host::CloseSocket(socket_);
  socket_ = host::kNoSocket;
}

}  // namespace siltrow

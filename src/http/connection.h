// The connection between the document fetch and the host's sockets: one TCP connection per
// attempt (look up, open, connect, send, read the header, close) and its receive buffer, whose
// unread bytes after the header begin the body. Caller: the document fetch. Every wait is
// bounded by the connection's wait limit on the monotonic clock, so a change of the wall clock
// can neither stretch nor cut it, and blocks without using CPU. The one state it keeps is a
// spare receive buffer per thread, handed from a connection that ended to the next one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/net.h"
#include "host/resolve.h"
#include "host/tls.h"
#include "http/header_lines.h"
#include "http/header_reader.h"
#include "support/address_map.h"
#include "support/bounded_text.h"
#include "support/server_address.h"

namespace siltrow {

// How long one wait (the connect, or the arrival of the next bytes) may last.
inline constexpr int kWaitLimitMilliseconds = 30000;

// The receive buffer holds the bytes of one receive; the body is copied through it in pieces of
// this size. Nothing but the speed of a transfer depends on the size.
inline constexpr std::int32_t kReceiveBufferSize = 256 * 1024;
// The buffer of a connection over a source: a source hands out its bytes in pieces of at most
// this size (an HTTP/2 stream's), and many such connections are open at once.
inline constexpr std::int32_t kSourceBufferSize = 64 * 1024;


enum class ReceiveResult { kData, kClosed, kFailed, kTimedOut };

// Bytes that come from somewhere other than the connection's own socket (an HTTP/2 stream):
// Receive works as WaitAndReceive does, its waits bounded by the source.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ReceiveResult Receive(char* buffer, std::int32_t capacity, std::int32_t& count) = 0;
};

// One connection to the web server. Move-only; the destructor closes the socket. A new
// connection's buffer is empty, so no byte of an earlier answer can be read as this one's.
class Connection {
 public:
  // The classic look-up of a bare host name: the service's port ("tcp") and the host's first
  // IPv4 address; fails when either is missing, with the resolver's reason for the host and
  // an empty one for the service.
  static host::Result<host::Ipv4Endpoint> LookUpClassic(const Str255& hostName, const Str255& serviceName);

  // Opens a TCP socket and looks up the service's port ("tcp") and the host's first IPv4
  // address; nothing when any of the three fails (the socket is then closed again), with
  // `reason` the system's for a failed socket or host look-up, empty for a missing service.
  // `waitLimitMilliseconds` bounds every later wait of the connection (kWaitLimitMilliseconds
  // when it is not positive).
  static std::optional<Connection> Open(const Str255& hostName, const Str255& serviceName,
                                        int waitLimitMilliseconds, std::string& reason);

  // The port of the service in the services table ("tcp"); nothing when the table lacks it.
  static std::optional<std::uint16_t> ServicePort(const Str255& serviceName);

  // For the address forms with a port: looks up every address of the host (IPv4 and IPv6, in
  // the resolver's order); nothing when there is none, with the resolver's `reason`. When
  // `resolve` gives an address for the host and port, that address is the one endpoint and
  // the resolver is not asked; TLS still names and verifies the host. With `tls` the
  // connection speaks HTTPS through it, which must outlive the connection.
  static std::optional<Connection> OpenTo(const ServerAddress& address, host::TlsClient* tls,
                                          int waitLimitMilliseconds, std::string& reason,
                                          const AddressMap* resolve = nullptr);

  // Either of the two above, by the address's form; a bare host name is looked up with
  // `serviceName`, whatever `resolve` says.
  static std::optional<Connection> OpenFor(const ServerAddress& address, const Str255& serviceName,
                                           host::TlsClient* tls, int waitLimitMilliseconds, std::string& reason,
                                           const AddressMap* resolve = nullptr);

  // A connection over a socket that is connected already (a socket pair, say); it owns the
  // socket from now on.
  static Connection OverSocket(host::Socket socket, int waitLimitMilliseconds);
  // A connection whose bytes come from `source`, which it owns and ends with Close: the
  // header and the body are read from it as from a socket. Nothing can be sent over it, and
  // it is never idle.
  static Connection OverSource(std::unique_ptr<ByteSource> source, int waitLimitMilliseconds);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Connects within the wait limit (each address of the host in turn, each within it), then,
  // for HTTPS, completes the handshake with the certificate verified for the host. A failed
  // connect leaves ConnectFailure() set and nothing else: the attempt goes on and its header
  // read ends at once without a status line. A failed handshake leaves TlsError() set.
  // With `offer` kH2AndHttp1 the handshake offers h2 by ALPN (see Protocol and TakeTls).
  void Connect(host::AlpnOffer offer = host::AlpnOffer::kNone);
  // What the server chose by ALPN; kUnstated without TLS.
  host::ApplicationProtocol Protocol() const;
  // The TLS stream, for a session that speaks another protocol over it; the connection is
  // of no further use then.
  std::optional<host::TlsStream> TakeTls();
  // Why the connect failed ("connect: Connection refused"); empty when it did not.
  const std::string& ConnectFailure() const { return connect_failure_; }
  // The address that the last Connect reached; nothing before a connect or after a failed one.
  const std::optional<IpAddress>& ConnectedAddress() const { return connected_address_; }
  // Why the TLS handshake failed, in one line; empty when it did not.
  const std::string& TlsError() const { return tls_error_; }
  // Sends `text` followed by CR LF, however long the text is; failures are not reported.
  void SendLine(std::string_view text);
  // Returns once the answer begins to arrive, or after `milliseconds` at the most.
  void AwaitAnswer(int milliseconds);

  // Waits (within the wait limit) until the socket is readable, then receives up to `capacity`
  // bytes. `count` is their number on kData and 0 otherwise: kClosed when the peer has closed
  // the connection, kFailed when the receive failed (a reset one among others) or `capacity`
  // is not positive, kTimedOut when no byte came within the wait limit.
  ReceiveResult WaitAndReceive(char* buffer, std::int32_t capacity, std::int32_t& count);
  // Refills the receive buffer with WaitAndReceive; on anything but kData nothing is unread.
  ReceiveResult RefillReceiveBuffer();
  // Up to `limit` unread bytes, which count as read from then on; empty when none are unread.
  std::string_view TakeUnreadBytes(std::int64_t limit);
  // The unread bytes, which stay unread.
  std::string_view PeekUnreadBytes() const {
    return pos_ < count_ ? std::string_view(buffer_.get() + pos_, static_cast<std::size_t>(count_ - pos_))
                         : std::string_view();
  }

  // Clears `headerLines` and `statusLine`, then reads the header up to the empty line that
  // ends it, however many lines it has, line feeds ending lines and carriage returns dropped;
  // lines are cut at 255 characters. The status line becomes line 1; the first 20 lines are
  // kept in `headerLines`, and of the lines after them the first that holds "Last-modified:"
  // and the first that begins with each field the fetch acts on (kLateFieldNames) are kept in
  // LateLines(). When the peer closes, the receive fails or the wait limit passes first, it
  // returns at once with an empty status line (the lines collected so far stay). So it does
  // too once kMostHeaderBytes have arrived without the header's end: a peer that streams one
  // endless line would otherwise hold the run for ever. The bytes after the header stay unread.
  void ReceiveHeader(HeaderLines& headerLines, Str255& statusLine);
  // The lines kept from beyond the 20th by the last ReceiveHeader.
  const std::vector<Str255>& LateLines() const { return header_.LateLines(); }
  // What read the last header: its late lines, and which lines were cut.
  const HeaderReader& Header() const { return header_; }

  // True while bytes of the last receive are unread.
  bool HasUnreadBytes() const { return pos_ < count_; }
  // True when the connection can carry a new request: connected, nothing unread, and nothing
  // arrived since (neither bytes, which no request asked for, nor the server's close).
  bool Idle();

  // Closes the socket; the connection is of no further use. Safe to call more than once.
  void Close();

 private:
  // `capacity` other than kReceiveBufferSize: a buffer of its own, not the thread's spare.
  Connection(host::Socket socket, host::Ipv4Endpoint server, int waitLimitMilliseconds,
             std::int32_t capacity = kReceiveBufferSize);

  // The thread's spare buffer, when it has none, is this one's of the common size.
  void KeepSpare();
  // Nothing can be sent or received: the connect failed.
  bool Dead() const { return socket_ == host::kNoSocket && !tls_ && !source_; }

  host::Socket socket_ = host::kNoSocket;
  host::Ipv4Endpoint server_;
  std::vector<host::Endpoint> endpoints_;  // the address forms with a port: connected in turn
  host::TlsClient* tls_client_ = nullptr;
  std::string tls_host_;
  std::string session_key_;
  std::optional<host::TlsStream> tls_;
  std::unique_ptr<ByteSource> source_;
  std::string tls_error_;
  std::string connect_failure_;
  std::optional<IpAddress> connected_address_;
  int wait_limit_milliseconds_ = kWaitLimitMilliseconds;
  std::unique_ptr<char[]> buffer_;
  std::int32_t capacity_ = kReceiveBufferSize;  // of buffer_
  std::int32_t pos_ = 0;    // the next unread byte
  std::int32_t count_ = 0;  // bytes the last receive delivered: pos_ up to count_ are unread
  bool readable_ = false;   // AwaitAnswer saw the socket readable; the next receive need not wait
  HeaderReader header_;
};

}  // namespace siltrow

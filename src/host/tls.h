// TLS over a connected TCP socket, by OpenSSL: the run's client context (trust, the session
// cache that lets the next connection to a server skip the full handshake) and one stream per
// connection. Callers: the connection layer for https:// addresses. OpenSSL's types stay in
// tls.cpp; every failure is a Result, the library's reason in one line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/net.h"
#include "host/result.h"

namespace siltrow::host {

// One per run. Certificates are always verified: against the system's trust store, or with a
// non-empty `caFile` against the CAs of that PEM file only. TLS 1.2 is the oldest version it
// speaks. The last session of each session key (say "host:port") is kept and offered on the
// next connection with that key; TLS 1.3 tickets arrive after the handshake and are kept too.
// Move-only; every stream must end before its client does. Streams of several threads may use
// one client at once.
class TlsClient {
 public:
  // Fails when the context cannot be made or `caFile` not loaded.
  static Result<TlsClient> Create(std::string_view caFile);

  TlsClient(TlsClient&& other) noexcept;
  TlsClient& operator=(TlsClient&& other) noexcept;
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;
  ~TlsClient();

  struct State;  // the library's objects, in tls.cpp

 private:
  explicit TlsClient(std::unique_ptr<State> state);
  friend class TlsStream;
  std::unique_ptr<State> state_;
};

// What a connection offers by ALPN: nothing (the server speaks HTTP/1 as it always has), or
// h2 first and http/1.1 after it.
enum class AlpnOffer { kNone, kH2AndHttp1 };
// What the server chose by ALPN; kUnstated when nothing was offered or the server chose
// nothing, which means HTTP/1 as before.
enum class ApplicationProtocol { kUnstated, kHttp1, kH2 };

// One TLS connection. It owns the socket given to Start from then on, also when Start fails
// (the socket is closed then), and the destructor sends close_notify if Shutdown has not, then
// closes the socket. The socket stays non-blocking: no call waits longer than its own bound.
class TlsStream {
 public:
  // The handshake on `connected` within `timeoutMilliseconds`: SNI with `hostName` unless it is
  // an IP literal, the certificate checked for that name or address, the session of
  // `sessionKey` offered when the client holds one. Fails with the reason in one line: the
  // verification's reason when the certificate was refused, else the library's first error,
  // else "handshake timed out" or "connection closed".
  // `timeoutMilliseconds` also bounds every later wait of SendAll and Receive for progress.
  // With `offer` kH2AndHttp1 the ClientHello names h2 and http/1.1 by ALPN; a server that
  // chooses a protocol not offered fails the handshake.
  static Result<TlsStream> Start(TlsClient& client, Socket connected, std::string_view hostName,
                                 std::string_view sessionKey, int timeoutMilliseconds,
                                 AlpnOffer offer = AlpnOffer::kNone);

  TlsStream(TlsStream&& other) noexcept;
  TlsStream& operator=(TlsStream&& other) noexcept;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  ~TlsStream();

  // The handshake resumed a session of an earlier connection.
  bool Resumed() const;

  // The protocol the server chose by ALPN in the handshake.
  ApplicationProtocol Protocol() const;

  // Sends `first` and then `second`; false when not all of it was sent.
  bool SendAll(std::string_view first, std::string_view second = {});

  // kReadable once Receive has something to give: decrypted bytes, the close or a failure.
  // Bytes that the library holds already count, so this never waits for bytes that arrived.
  Readiness WaitReadable(int timeoutMilliseconds);

  // Up to `capacity` bytes: their number, 0 only after the peer's close_notify, -1 on failure,
  // including a peer that closed the TCP connection without close_notify (a cut-off body).
  // Without anything to give it waits at most the bound given to Start; call WaitReadable
  // first for a bound of the caller's.
  std::int64_t Receive(void* buffer, std::int64_t capacity);

  // Sends close_notify if the socket takes it at once; waits for nothing.
  void Shutdown();

  struct State;  // the library's objects, in tls.cpp

 private:
  // Start in steps: Begin sets the stream up without a byte sent, each Handshake goes as far as
  // the socket allows.
  static Result<TlsStream> Begin(TlsClient& client, Socket connected, std::string_view hostName,
                                 std::string_view sessionKey, int timeoutMilliseconds, AlpnOffer offer);
  enum class Step { kDone, kWantRead, kWantWrite };
  Result<Step> Handshake();

  explicit TlsStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace siltrow::host

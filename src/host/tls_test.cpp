/*
 * Runs real handshakes between TlsStream and servers on loopback, then checks the bytes, the
 * close, the reason of a failure and the time taken. The usual path is a test server with a chosen
 * certificate or behaviour, a TlsClient that trusts the test CA, ConnectTo for the socket, Start
 * for the handshake, then SendAll and ReceiveAll. Sessions live in the TlsClient, so the tests of
 * resumption keep one client over several connections. Every test begins with the skip macro,
 * because the certificates are made at run time and may be unavailable.
 */
#include "host/tls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/clock.h"
#include "host/resolve.h"
#include "testsupport/scripted_server.h"
#include "testsupport/tls_fixture.h"

namespace siltrow::host {
namespace {

using siltrow::testing::CertificateFiles;
using siltrow::testing::MadeCertificates;
using siltrow::testing::ScriptedServer;
using siltrow::testing::TlsTestServer;

// Milliseconds, used for the TCP connect, the handshake and the waits for data alike.
constexpr int kBound = 3000;
const std::string kRequest = "GET / HTTP/1.0\r\n\r\n";
// The tests compare this text byte for byte and don't parse it; Content-Length must still match
// the five bytes of the body.
const std::string kAnswer = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// A macro, not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would run on. It has to come before anything
// that uses the certificate files.
#define SKIP_WITHOUT_CERTIFICATES()                                                      \
  if (!MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure

// A socket connected to the loopback server on `port`; kNoSocket when the connect failed.
Socket ConnectTo(std::uint16_t port) {
  Result<Socket> connected = ConnectFirst({EndpointOf({0x7F000001, port})}, kBound);
  return connected.ok() ? connected.value() : kNoSocket;
}

TlsClient TrustingTestCa() {
  Result<TlsClient> client = TlsClient::Create(MadeCertificates().caFile);
  EXPECT_TRUE(client.ok()) << client.reason();
  // TlsClient is move-only, so it has to be moved out of the Result.
  return std::move(client).value();
}

// A server with the good certificate, a client that trusts the test CA, and a stream from one
// to the other by address; the stream's result says why when the handshake failed.
struct Connected {
  explicit Connected(TlsTestServer::Ending ending = TlsTestServer::Ending::kCloseNotify)
      : server(MadeCertificates().good, kAnswer, ending),
        client(TrustingTestCa()),
        stream(TlsStream::Start(client, ConnectTo(server.port()), "127.0.0.1", "", kBound)) {}

  // The order of these members matters. They are initialised from top to bottom, and the stream
  // needs the server's port and the client; they are destroyed from bottom to top, so the stream
  // ends before its client, as TlsClient requires.
  TlsTestServer server;
  TlsClient client;
  Result<TlsStream> stream;
};

// Everything Receive gives until it returns 0 or -1, which lands in `last`; bounded by rounds.
std::string ReceiveAll(TlsStream& stream, std::int64_t& last) {
  std::string all;
  char buffer[4096];
  // If all 1000 rounds give data, `last` keeps the positive size of the final piece, so a test
  // that expects 0 or -1 fails instead of hanging on an endless sender.
  for (int round = 0; round < 1000; ++round) {
    if (stream.WaitReadable(kBound) != Readiness::kReadable) {
      // -2 is a value that Receive does not return: it tells a wait that ended without anything to
      // read from a close (0) and a failure (-1). The bytes gathered so far are still returned.
      last = -2;
      return all;
    }
    last = stream.Receive(buffer, sizeof buffer);
    if (last <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(last));
  }
  return all;
}

// One request and its whole answer over a fresh connection; Resumed() of it into `resumed`.
// The stream ends without Shutdown: its destructor must close so that the session stays.
std::string Exchange(TlsClient& client, std::uint16_t port, std::string_view key, bool& resumed) {
  Result<TlsStream> started = TlsStream::Start(client, ConnectTo(port), "127.0.0.1", key, kBound);
  // Failures come back as text in place of the answer, so a caller's single comparison with
  // kAnswer both fails and prints the cause, for example "ended with -1".
  if (!started.ok()) return "no stream: " + started.reason();
  TlsStream& stream = started.value();
  resumed = stream.Resumed();
  if (!stream.SendAll(kRequest)) return "not sent";
  std::int64_t last = 0;
  std::string answer = ReceiveAll(stream, last);
  return last == 0 ? answer : "ended with " + std::to_string(last);
}

TEST(TlsStream, VerifiesTheServerByAddressOrNameAndCarriesBytesBothWays) {
  SKIP_WITHOUT_CERTIFICATES();
  TlsTestServer server(MadeCertificates().good, kAnswer);
  ASSERT_TRUE(server.ok()) << server.failure();
  TlsClient client = TrustingTestCa();
  // One certificate has to prove both the IP address and the DNS name, which are matched by
  // separate checks.
  for (const char* name : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(name);
    Result<TlsStream> started = TlsStream::Start(client, ConnectTo(server.port()), name, "", kBound);
    ASSERT_TRUE(started.ok()) << started.reason();
    TlsStream& stream = started.value();
    EXPECT_FALSE(stream.Resumed()) << "no session was kept under the empty key";
    // Request line and end of header in two parts, as the fetch sends them.
    ASSERT_TRUE(stream.SendAll("GET / HTTP/1.0\r\n", "\r\n"));
    std::int64_t last = -3;
    EXPECT_EQ(ReceiveAll(stream, last), kAnswer);
    EXPECT_EQ(last, 0) << "the server closed with close_notify";
    // `last` was checked just above, so it can serve here as a one-byte buffer.
    EXPECT_EQ(stream.Receive(&last, 1), 0) << "the close stays a close";
  }
  ASSERT_EQ(server.Requests().size(), 2u);
  // The two parts given to SendAll must reach the server joined, with nothing between or after
  // them: "GET / HTTP/1.0\r\n" and "\r\n" make up kRequest.
  EXPECT_EQ(server.Requests()[1], kRequest);
}

TEST(TlsStream, OffersH2ByAlpnOnlyWhenAskedAndReportsTheServersChoice) {
  SKIP_WITHOUT_CERTIFICATES();
  using Alpn = TlsTestServer::Alpn;
  struct Case {
    const char* what;
    Alpn server;
    AlpnOffer offer;
    ApplicationProtocol chosen;
  };
  // The first and last rows both end in kUnstated for opposite reasons: in one the client offers
  // nothing, in the other the server chooses nothing.
  const Case cases[] = {
      {"no offer, a server that would choose h2", Alpn::kChooseH2, AlpnOffer::kNone, ApplicationProtocol::kUnstated},
      {"h2 offered and chosen", Alpn::kChooseH2, AlpnOffer::kH2AndHttp1, ApplicationProtocol::kH2},
      {"http/1.1 chosen", Alpn::kChooseHttp1, AlpnOffer::kH2AndHttp1, ApplicationProtocol::kHttp1},
      {"a server without ALPN", Alpn::kNone, AlpnOffer::kH2AndHttp1, ApplicationProtocol::kUnstated},
  };
  TlsClient client = TrustingTestCa();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsTestServer server(MadeCertificates().good, kAnswer, TlsTestServer::Ending::kCloseNotify,
                         TlsTestServer::Version::kAny, c.server);
    ASSERT_TRUE(server.ok()) << server.failure();
    // The client outlives the server of each case, so the key carries the port of the server that
    // issued the session.
    std::string key = "127.0.0.1:" + std::to_string(server.port());
    // The second connection resumes the first one's session: the choice is made again.
    for (int connection = 0; connection < 2; ++connection) {
      Result<TlsStream> started =
          TlsStream::Start(client, ConnectTo(server.port()), "127.0.0.1", key, kBound, c.offer);
      ASSERT_TRUE(started.ok()) << started.reason();
      TlsStream& stream = started.value();
      EXPECT_EQ(stream.Resumed(), connection == 1);
      EXPECT_EQ(stream.Protocol(), c.chosen);
      ASSERT_TRUE(stream.SendAll(kRequest));
      std::int64_t last = -3;
      // Reading to the end also matters for the next round: TLS 1.3 tickets arrive after the
      // handshake, and the client can keep only a session it has read.
      EXPECT_EQ(ReceiveAll(stream, last), kAnswer);
    }
    EXPECT_EQ(server.Requests(), std::vector<std::string>(2, kRequest));
  }
}

TEST(TlsStream, ResumesTheSessionOfTheSameKeyOnTheNextConnection) {
  SKIP_WITHOUT_CERTIFICATES();
  // The two versions deliver sessions differently: TLS 1.2 has them ready with the handshake, TLS
  // 1.3 sends tickets afterwards.
  for (TlsTestServer::Version version : {TlsTestServer::Version::kAny, TlsTestServer::Version::kTls12Only}) {
    SCOPED_TRACE(version == TlsTestServer::Version::kAny ? "TLS 1.3 tickets" : "TLS 1.2 sessions");
    TlsTestServer server(MadeCertificates().good, kAnswer, TlsTestServer::Ending::kCloseNotify, version);
    ASSERT_TRUE(server.ok()) << server.failure();
    TlsClient client = TrustingTestCa();
    std::string key = "127.0.0.1:" + std::to_string(server.port());
    // Before each Exchange the flag is set to the opposite of what is expected, so an Exchange
    // that returns before it writes the flag can't pass the check.
    bool resumed = true;
    EXPECT_EQ(Exchange(client, server.port(), key, resumed), kAnswer);
    EXPECT_FALSE(resumed) << "the first connection has nothing to resume";
    // Connections 2 and 3: the third shows that a connection which was itself resumed still leaves
    // a session to offer.
    for (int again = 0; again < 2; ++again) {
      resumed = false;
      EXPECT_EQ(Exchange(client, server.port(), key, resumed), kAnswer);
      EXPECT_TRUE(resumed) << "connection " << again + 2;
    }
    resumed = true;
    EXPECT_EQ(Exchange(client, server.port(), "other:443", resumed), kAnswer);
    EXPECT_FALSE(resumed) << "a session is offered only under its own key";
  }
}

TEST(TlsStream, RefusesCertificatesThatDoNotProveTheServer) {
  SKIP_WITHOUT_CERTIFICATES();
  struct Case {
    const char* what;
    CertificateFiles files;
    const char* name;
    const char* reason;
  };
  // The exact reason is compared, so a row passes only when the intended check refused the
  // certificate: the chain, the validity period, the address or the name. The last two rows use
  // the same certificate and differ only in how the server is addressed.
  const Case cases[] = {
      {"another CA", MadeCertificates().otherCa, "127.0.0.1", "unable to get local issuer certificate"},
      {"expired", MadeCertificates().expired, "localhost", "certificate has expired"},
      {"another name, by address", MadeCertificates().otherName, "127.0.0.1", "IP address mismatch"},
      {"another name, by name", MadeCertificates().otherName, "localhost", "hostname mismatch"},
  };
  TlsClient client = TrustingTestCa();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsTestServer server(c.files, kAnswer);
    ASSERT_TRUE(server.ok()) << server.failure();
    Result<TlsStream> stream = TlsStream::Start(client, ConnectTo(server.port()), c.name, "", kBound);
    EXPECT_FALSE(stream.ok());
    EXPECT_EQ(stream.reason(), c.reason);
    EXPECT_TRUE(server.Requests().empty()) << "no byte of a request may reach such a server";
  }
}

TEST(TlsStream, TheSystemTrustStoreDoesNotTrustTheTestCa) {
  SKIP_WITHOUT_CERTIFICATES();
  TlsTestServer server(MadeCertificates().good, kAnswer);
  ASSERT_TRUE(server.ok()) << server.failure();
  Result<TlsClient> client = TlsClient::Create("");
  // Making the client succeeds; trust is decided in the handshake, so the refusal shows up in
  // Start.
  ASSERT_TRUE(client.ok()) << client.reason();
  Result<TlsStream> stream = TlsStream::Start(client.value(), ConnectTo(server.port()), "localhost", "", kBound);
  EXPECT_FALSE(stream.ok());
  EXPECT_EQ(stream.reason(), "unable to get local issuer certificate");
}

TEST(TlsClient, ACaFileThatCannotBeLoadedIsAnError) {
  SKIP_WITHOUT_CERTIFICATES();
  const std::string notPem = MadeCertificates().good.key + ".missing";
  // The explicit length 7 keeps the zero byte inside the second path. Treated as a C string it
  // would end after "ca" and name a different file.
  for (const std::string& path : {notPem, std::string("ca\0.pem", 7)}) {
    Result<TlsClient> client = TlsClient::Create(path);
    EXPECT_FALSE(client.ok());
    EXPECT_NE(client.reason().find("cannot load"), std::string::npos) << client.reason();
  }
}

TEST(TlsStream, FailsWithinItsBoundAgainstPlainTextAndSilence) {
  SKIP_WITHOUT_CERTIFICATES();
  struct Case {
    const char* what;
    siltrow::testing::ScriptedResponse response;
    int bound;
    const char* reason;  // nullptr: any non-empty reason
    // Another reason that is as right: a server that closes with the client's hello unread
    // resets the connection instead, when the hello came first.
    const char* otherReason = nullptr;
  };
  const Case cases[] = {
      {"a plain HTTP server",
       siltrow::testing::Respond("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<html></html>").WithoutReadingRequest(),
       kBound, nullptr},
      {"a server that closes at once", siltrow::testing::CloseAtOnce(), kBound,
       "error:0A000126:SSL routines::unexpected eof while reading", "Connection reset by peer"},
      {"a silent server", siltrow::testing::ScriptedResponse().WithoutReadingRequest().Silence(5000), 300,
       "handshake timed out"},
  };
  TlsClient client = TrustingTestCa();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    server.AnswerNextConnection(c.response);
    std::int64_t start = MonotonicMilliseconds();
    Result<TlsStream> stream = TlsStream::Start(client, ConnectTo(server.port()), "127.0.0.1", "", c.bound);
    EXPECT_FALSE(stream.ok());
    EXPECT_LT(MonotonicMilliseconds() - start, c.bound + 1000);
    const std::string& error = stream.reason();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A row without a reason skips the comparison. For the server that closes at once, "Connection
    // reset by peer" is accepted here, and any other text has to equal `reason`.
    if (c.reason != nullptr && (c.otherReason == nullptr || error != c.otherReason)) {
      EXPECT_EQ(error, c.reason);
    }
  }
}

TEST(TlsStream, ACloseWithoutCloseNotifyIsAFailureAfterTheData) {
  SKIP_WITHOUT_CERTIFICATES();
  Connected connected(TlsTestServer::Ending::kCutWithoutCloseNotify);
  ASSERT_TRUE(connected.stream.ok()) << connected.stream.reason();
  TlsStream& stream = connected.stream.value();
  ASSERT_TRUE(stream.SendAll(kRequest));
  std::int64_t last = 0;
  EXPECT_EQ(ReceiveAll(stream, last), kAnswer);
  EXPECT_EQ(last, -1);
  // The peer is gone: a large send fails instead of raising SIGPIPE.
  EXPECT_FALSE(stream.SendAll(std::string(4 * 1024 * 1024, 'x')));
}

TEST(TlsStream, WaitReadableCountsBytesTheLibraryAlreadyHolds) {
  SKIP_WITHOUT_CERTIFICATES();
  // The server keeps the connection open: nothing on the socket but what the answer brought.
  Connected connected(TlsTestServer::Ending::kStayOpen);
  ASSERT_TRUE(connected.stream.ok()) << connected.stream.reason();
  TlsStream& stream = connected.stream.value();
  ASSERT_TRUE(stream.SendAll(kRequest));
  // One byte at a time: the rest of the record is decrypted and waits in the library, not on
  // the socket, so every later wait must say readable at once.
  std::string got;
  while (got.size() < kAnswer.size()) {
    // Only the first wait depends on the network and gets the full bound; the later ones need no
    // new bytes from the socket, so 200 ms is ample.
    ASSERT_EQ(stream.WaitReadable(got.empty() ? kBound : 200), Readiness::kReadable) << "after " << got;
    char byte = 0;
    ASSERT_EQ(stream.Receive(&byte, 1), 1);
    got.push_back(byte);
  }
  EXPECT_EQ(got, kAnswer);
  // With the last byte taken and the connection still open, the wait must time out, which shows
  // that the earlier results came from held bytes and not from a constant yes.
  EXPECT_EQ(stream.WaitReadable(100), Readiness::kTimedOut);
}

TEST(TlsStream, WaitReadableTimesOutWhenOnlyTicketsArrive) {
  SKIP_WITHOUT_CERTIFICATES();
  Connected connected;
  ASSERT_TRUE(connected.stream.ok()) << connected.stream.reason();
  TlsStream& stream = connected.stream.value();
  // No request sent: the server waits for one, and sends nothing but its session tickets.
  std::int64_t start = MonotonicMilliseconds();
  // Tickets make the socket readable but carry no application data, so a wait that looked at the
  // socket alone would wrongly report kReadable.
  EXPECT_EQ(stream.WaitReadable(200), Readiness::kTimedOut);
  EXPECT_LT(MonotonicMilliseconds() - start, 1500);
  // A time-out is not a failure: the same stream must still carry a whole exchange.
  ASSERT_TRUE(stream.SendAll(kRequest));
  std::int64_t last = 0;
  EXPECT_EQ(ReceiveAll(stream, last), kAnswer);
}

}  // namespace
}  // namespace siltrow::host

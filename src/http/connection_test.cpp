/*
 * Runs Connection against a scripted server on the local machine and checks how headers, body
 * bytes, closes, resets, silence and failed look-ups come out. Usually a test queues an answer
 * first, then Connect opens a connection through the fixture's own services file, connects and
 * sends a request. ReceiveHeader fills lines_ and status_, and RestOfStream gathers what follows.
 * Several cases may share one fixture, so lines_, status_ and the thread's spare buffer carry over
 * from one case to the next.
 */
#include "http/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::CloseAtOnce;
using testing::FillerBytes;
using testing::ScriptedResponse;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()); }

  // Every later wait bounded by `tenths` tenths of a second.
  void ReplaceWaitLimit(int tenths) { wait_limit_ = tenths * 100; }

  // Opens and connects a fresh connection to the server and sends a request.
  void Connect() {
    std::string reason;
    connection_ = Connection::Open(Str255("127.0.0.1"), Str255("www-http"), wait_limit_, reason);
    ASSERT_TRUE(connection_.has_value());
    connection_->Connect();
    // The text brings its own CR LF and SendLine adds another, which makes the empty line that
    // ends the request.
    connection_->SendLine("GET /x HTTP/1.0 \r\n");
  }
  void ReceiveHeader() { connection_->ReceiveHeader(lines_, status_); }

  // Everything after the header: the unread bytes, then all until the peer closes.
  std::string RestOfStream() {
    std::string rest(connection_->TakeUnreadBytes(kReceiveBufferSize));
    // A close, a failure and a time-out all end the loop; the count of rounds stops a stream that
    // never ends.
    for (int round = 0; round < 10000 && connection_->RefillReceiveBuffer() == ReceiveResult::kData; ++round) {
      rest += connection_->TakeUnreadBytes(kReceiveBufferSize);
    }
    return rest;
  }

  testing::TempDir dir_;
  testing::ScriptedServer server_;
  // Built from server_ and dir_, so it has to be declared after them; it is also destroyed before
  // them.
  testing::ScopedServices services_{server_, dir_ / "services"};
  int wait_limit_ = 0;
  std::optional<Connection> connection_;
  HeaderLines lines_;
  Str255 status_;
};

std::string Lines(int count, const char* prefix) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += prefix;
    text += std::to_string(i);
    text += "\r\n";
  }
  return text;
}

struct HeaderCase {
  const char* name;
  std::string response;
  std::size_t pieceSize;  // 0: one piece
  std::string status;
  std::vector<std::string> lines;  // the first lines expected, the others empty
  std::string rest;
};

TEST_F(ConnectionTest, ReadsTheHeaderLineByLineAndLeavesTheBodyUnread) {
  std::string twenty = "HTTP/1.0 200 OK\r\n" + Lines(19, "H");
  std::string twentyFive = "HTTP/1.0 200 OK\r\n" + Lines(24, "H");
  std::vector<std::string> twentyLines = {"HTTP/1.0 200 OK"};
  for (int i = 1; i <= 19; ++i) twentyLines.push_back("H" + std::to_string(i));
  // The length is given because the literal holds a zero byte, at which a plain construction would
  // stop: 17 for the status line with its CR LF, 6 for the second line's text and 4 for the last
  // two CR LF pairs make 27.
  std::string nul("HTTP/1.0 200 OK\r\nX: a\0b\r\n\r\n", 27);
  // The long line keeps 255 characters: 13 of "HTTP/1.0 200 " and 242 of the 300 x's. In pieces of
  // 3 the last CR and LF are split, and the LF goes out with "bo", so the header's end and the
  // body share a piece.
  const HeaderCase cases[] = {
      {"crlf", "HTTP/1.0 200 OK\r\nA: 1\r\n\r\nbody", 0, "HTTP/1.0 200 OK", {"HTTP/1.0 200 OK", "A: 1"}, "body"},
      {"bare lf", "HTTP/1.0 200 OK\nA: 1\n\nbody", 0, "HTTP/1.0 200 OK", {"HTTP/1.0 200 OK", "A: 1"}, "body"},
      {"pieces of 3", "HTTP/1.0 200 OK\r\nA: 1\r\n\r\nbody", 3, "HTTP/1.0 200 OK", {"HTTP/1.0 200 OK", "A: 1"}, "body"},
      {"pieces of 1", "HTTP/1.0 304 X\nA: 1\r\n\nbo", 1, "HTTP/1.0 304 X", {"HTTP/1.0 304 X", "A: 1"}, "bo"},
      {"carriage return inside a line", "HTTP/1.0 2\r00 OK\r\n\r\n", 0, "HTTP/1.0 200 OK", {"HTTP/1.0 200 OK"}, ""},
      {"begins with an empty line", "\r\nHTTP/1.0 200 OK\r\n\r\n", 0, "", {}, "HTTP/1.0 200 OK\r\n\r\n"},
      {"exactly 20 lines", twenty + "\r\nbody", 0, "HTTP/1.0 200 OK", twentyLines, "body"},
      {"more than 20 lines", twentyFive + "\r\nbody", 7, "HTTP/1.0 200 OK", twentyLines, "body"},
      {"long line", "HTTP/1.0 200 " + std::string(300, 'x') + "\r\n\r\n", 0,
       "HTTP/1.0 200 " + std::string(242, 'x'), {"HTTP/1.0 200 " + std::string(242, 'x')}, ""},
      {"zero byte", nul, 0, "HTTP/1.0 200 OK", {"HTTP/1.0 200 OK", std::string("X: a\0b", 6)}, ""},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedResponse response;
    if (c.pieceSize == 0) {
      response.Send(c.response);
    } else {
      response.SendInPieces(c.response, c.pieceSize, 2);
    }
    server_.AnswerNextConnection(response);
    Connect();
    ReceiveHeader();
    EXPECT_EQ(status_.str(), c.status);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      // lines_ still holds the previous case's lines when ReceiveHeader starts, so expecting the
      // other lines to be empty also checks that it clears them.
      EXPECT_EQ(lines_[i].str(), i < c.lines.size() ? c.lines[i] : "") << "line " << i + 1;
    }
    EXPECT_EQ(RestOfStream(), c.rest);
    connection_.reset();
  }
}

TEST_F(ConnectionTest, AHeaderThatNeverEndsGivesNoStatusLine) {
  // One endless line, and endless carriage returns, which add nothing to any line: the header
  // would end only well after the bound; the status line stays empty.
  const std::string responses[] = {
      "HTTP/1.0 200 OK" + FillerBytes(kMostHeaderBytes + 1000) + "\r\n\r\nbody",
      "HTTP/1.0 200 OK" + std::string(kMostHeaderBytes, '\r') + "\r\n\r\nbody",
  };
  for (const std::string& response : responses) {
    server_.AnswerNextConnection(ScriptedResponse().Send(response));
    Connect();
    ReceiveHeader();
    EXPECT_EQ(status_.str(), "");
    connection_.reset();
  }
  // Just within the bound the header still counts.
  std::string within = "HTTP/1.0 200 OK" + std::string(kMostHeaderBytes - 20, '\r') + "\n\nbody";
  // Up to its empty line this header takes 15 + (kMostHeaderBytes - 20) + 2 bytes, 3 short of the
  // bound.
  server_.AnswerNextConnection(ScriptedResponse().Send(within));
  Connect();
  ReceiveHeader();
  EXPECT_EQ(status_.str(), "HTTP/1.0 200 OK");
  EXPECT_EQ(RestOfStream(), "body");
}

TEST_F(ConnectionTest, EndsAtOnceWithoutStatusWhenThePeerClosesFirst) {
  struct CloseCase {
    const char* name;
    ScriptedResponse response;
    std::string firstLine;  // what line 1 holds afterwards
  };
  const CloseCase cases[] = {
      {"close after accept", CloseAtOnce(), ""},
      {"close after the request", ScriptedResponse().Close(), ""},
      {"close inside the header", ScriptedResponse().Send("HTTP/1.0 200 OK\r\nA: ").Close(), "HTTP/1.0 200 OK"},
      {"reset inside the header", ScriptedResponse().Send("HTTP/1.0 200 OK\r\n").Pause(50).Reset(), "HTTP/1.0 200 OK"},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_.AnswerNextConnection(c.response);
    steady_clock::time_point start = steady_clock::now();
    Connect();
    ReceiveHeader();
    // The wait limit is the default 30 seconds here, so a read that missed the close and waited
    // for the limit would fail this bound.
    EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
    EXPECT_TRUE(status_.empty());
    EXPECT_EQ(lines_[0].str(), c.firstLine);
    connection_.reset();
  }
}

TEST_F(ConnectionTest, ASilentPeerEndsTheHeaderAfterTheWaitLimit) {
  ReplaceWaitLimit(3);
  server_.AnswerNextConnection(ScriptedResponse().Silence());
  Connect();
  steady_clock::time_point start = steady_clock::now();
  ReceiveHeader();
  steady_clock::duration took = steady_clock::now() - start;
  EXPECT_TRUE(status_.empty());
  // The limit is 300 ms, and 20 ms of slack is allowed below it. The upper bound is wide but far
  // under the 30 second default, so it catches a limit that was ignored.
  EXPECT_GE(took, milliseconds(280));
  EXPECT_LT(took, milliseconds(3000));
}

TEST_F(ConnectionTest, WaitAndReceiveTellsDataCloseResetAndSilenceApart) {
  ReplaceWaitLimit(3);
  struct ReceiveCase {
    const char* name;
    ScriptedResponse response;
    ReceiveResult second;  // the result after the first bytes were taken
  };
  const ReceiveCase cases[] = {
      {"close", ScriptedResponse().Send("ab").Pause(50).Close(), ReceiveResult::kClosed},
      {"reset", ScriptedResponse().Send("ab").Pause(50).Reset(), ReceiveResult::kFailed},
      {"silence", ScriptedResponse().Send("ab").Silence(), ReceiveResult::kTimedOut},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_.AnswerNextConnection(c.response);
    Connect();
    char buffer[16];
    std::int32_t count = -1;
    ASSERT_EQ(connection_->WaitAndReceive(buffer, sizeof buffer, count), ReceiveResult::kData);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "ab");
    EXPECT_EQ(connection_->WaitAndReceive(buffer, sizeof buffer, count), c.second);
    EXPECT_EQ(count, 0);
    connection_.reset();
  }
}

TEST_F(ConnectionTest, OpenFailsWithoutServiceEntryOrHostAndGivesTheResolversReason) {
  struct OpenCase {
    const char* services;
    const char* host;
    const char* reasonStart;  // a missing service entry has no system reason
  };
  // The first two cases fail at the port: one entry has another name, the other is for udp. The
  // last two have a good entry and fail at the host. A null entry leaves the services file as the
  // case before wrote it, so the order matters.
  const OpenCase cases[] = {
      {"http 80/tcp\n", "127.0.0.1", ""},
      {"www-http 80/udp\n", "127.0.0.1", ""},
      {"www-http 80/tcp\n", "", "getaddrinfo: "},
      {nullptr, "no-such-host.invalid", "getaddrinfo: "},
  };
  for (const OpenCase& c : cases) {
    if (c.services) dir_.Write("services", c.services);
    std::string reason = "stale";
    EXPECT_FALSE(Connection::Open(Str255(c.host), Str255("www-http"), 0, reason).has_value())
        << (c.services ? c.services : c.host);
    EXPECT_TRUE(reason.starts_with(c.reasonStart)) << c.host << ": " << reason;
    // Any string starts with the empty one, so the check above proves nothing for these cases.
    if (*c.reasonStart == '\0') {
      EXPECT_EQ(reason, "") << c.host;
    }
  }
}

// A name in .invalid never resolves, so only the Resolve list can take it to the server.
TEST_F(ConnectionTest, TheResolveListTakesItsHostAndPortToTheGivenAddress) {
  server_.AnswerOthers(ScriptedResponse().Send("HTTP/1.0 200 OK\r\n\r\nbody"));
  const std::uint16_t port = server_.port();
  std::string bad;
  std::optional<AddressMap> resolve =
      ParseAddressMap("site.invalid:" + std::to_string(port) + ":127.0.0.1 other.invalid:1:127.0.0.1", bad);
  ASSERT_TRUE(resolve) << bad;
  std::optional<ServerAddress> named = ParseServerAddress("http://site.invalid:" + std::to_string(port));
  ASSERT_TRUE(named);

  std::string reason;
  connection_ = Connection::OpenFor(*named, Str255("www-http"), nullptr, wait_limit_, reason, &*resolve);
  ASSERT_TRUE(connection_.has_value()) << reason;
  connection_->Connect();
  ASSERT_EQ(connection_->ConnectFailure(), "");
  connection_->SendLine("GET /x HTTP/1.0\r\nHost: site.invalid\r\n");
  ReceiveHeader();
  EXPECT_EQ(status_, "HTTP/1.0 200 OK");
  EXPECT_EQ(RestOfStream(), "body");
  connection_.reset();

  // Another port of the same host, and no list at all, ask the resolver, which knows no such name.
  std::optional<ServerAddress> otherPort = ParseServerAddress("site.invalid:" + std::to_string(port == 1 ? 2 : 1));
  ASSERT_TRUE(otherPort);
  // The first pair has the list but a port it does not give for this host: 1, or 2 should the
  // server itself be on 1. The second has the right port and no list. The cast gives both pairs
  // one type, without which the braced list's element type could not be deduced.
  for (const auto& [address, map] : {std::pair{*otherPort, &*resolve}, std::pair{*named, (AddressMap*)nullptr}}) {
    reason.clear();
    EXPECT_FALSE(Connection::OpenFor(address, Str255("www-http"), nullptr, wait_limit_, reason, map)) << address.port;
    EXPECT_TRUE(reason.starts_with("getaddrinfo: ")) << reason;
  }
  // A bare host name keeps the classic look-up, whatever the list says.
  std::optional<ServerAddress> bare = ParseServerAddress("site.invalid");
  ASSERT_TRUE(bare && bare->bare);
  std::optional<AddressMap> bareList = ParseAddressMap("site.invalid:" + std::to_string(port) + ":127.0.0.1", bad);
  ASSERT_TRUE(bareList);
  reason.clear();
  // The service entry exists and the list names this very host with the server's port, so the
  // failure has to come from the host look-up.
  EXPECT_FALSE(Connection::OpenFor(*bare, Str255("www-http"), nullptr, wait_limit_, reason, &*bareList));
  EXPECT_TRUE(reason.starts_with("getaddrinfo: ")) << reason;
}

TEST_F(ConnectionTest, ANewConnectionStartsWithAnEmptyBuffer) {
  // The first answer leaves bytes unread after its header; none of them may reach the next one.
  server_.AnswerNextConnection(ScriptedResponse().Send("HTTP/1.0 200 OK\r\n\r\nleft over"));
  server_.AnswerNextConnection(ScriptedResponse().Send("HTTP/1.0 304 X\r\n\r\n"));
  Connect();
  ReceiveHeader();
  ASSERT_EQ(status_.str(), "HTTP/1.0 200 OK");
  // The buffer moves along with its unread bytes, and both connections are alive from the next
  // Connect on, so each needs a buffer of its own. connection_ still has a value, a moved-from
  // Connection, which Connect assigns over.
  std::optional<Connection> first = std::move(connection_);
  Connect();
  EXPECT_TRUE(connection_->TakeUnreadBytes(kReceiveBufferSize).empty());
  ReceiveHeader();
  EXPECT_EQ(status_.str(), "HTTP/1.0 304 X");
  EXPECT_EQ(RestOfStream(), "");
  // Read last, after the second connection has received, to show that its receives did not write
  // over these bytes.
  EXPECT_EQ(first->TakeUnreadBytes(kReceiveBufferSize), "left over");
}

}  // namespace
}  // namespace siltrow

/*
 * Runs the parallel fetcher against a scripted local server and checks outcomes, log lines,
 * mirrored files and the number of connections. Each test sets the options and the server's
 * answers first and then calls FetchAll, which starts documents until the fetcher refuses one,
 * waits, and starts more as connections come free. Console output goes to a string during each
 * test, so that a test can show what was printed.
 */
#include "http/parallel_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "host/console.h"
#include "support/server_address.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::CloseAtOnce;
using testing::HttpResponse;
using testing::Respond;
using testing::ScriptedResponse;

constexpr const char* kOk = "HTTP/1.0 200 OK";

class ParallelFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    dir_.Write("mirror/.keep", "");
    options_.mirrorPath = Str255(dir_ / "mirror");
    options_.address = "127.0.0.1";
    options_.waitLimitMilliseconds = 2000;
    host::CaptureConsole(&console_);
  }
  // The console must let go of console_ before the fixture that owns the string is destroyed.
  void TearDown() override { host::CaptureConsole(nullptr); }

  // Starts every path (as many at once as the fetcher takes) and waits for all of them.
  std::map<std::string, ParallelFetcher::Ended> FetchAll(const std::vector<std::string>& paths, int connections) {
    ParallelFetcher fetcher(options_, connections);
    std::map<std::string, ParallelFetcher::Ended> ended;
    std::size_t next = 0;
    // The bound on the rounds makes a fetcher that stops making progress fail the test instead of
    // looping forever.
    for (int round = 0; round < 1000 && ended.size() < paths.size(); ++round) {
      while (next < paths.size() && fetcher.Start(static_cast<std::uint16_t>(next + 1), Str255(paths[next]))) ++next;
      // Results are keyed by path, so the paths of one call must differ: a duplicate would keep
      // the map smaller than the list and use up all the rounds. The key is read before the
      // assignment moves the document.
      for (ParallelFetcher::Ended& done : fetcher.Wait()) ended[done.path.str()] = std::move(done);
    }
    EXPECT_FALSE(fetcher.Busy());
    return ended;
  }
  std::string Mirrored(const std::string& name) const { return dir_.Read("mirror/" + name); }

  testing::TempDir dir_;
  testing::ScriptedServer server_;
  // Built from server_ and dir_, so it has to be declared after both.
  testing::ScopedServices services_{server_, dir_ / "services"};
  FetchOptions options_;
  std::string console_;
};

TEST_F(ParallelFetchTest, EachDocumentEndsWithItsOwnLinesInOrder) {
  const std::vector<std::string> paths = {"/a.htm", "/b.gif", "/gone.htm", "/same.htm"};
  server_.Answer("/a.htm", Respond(kOk, {"Last-modified: D1"}, "<P>a</P>"));
  server_.Answer("/b.gif", Respond(kOk, {"Content-Length: 3"}, "GIF"));
  server_.Answer("/gone.htm", Respond("HTTP/1.0 404 Not Found"));
  server_.Answer("/same.htm", Respond("HTTP/1.0 304 Not Modified"));
  // Four documents share three connections, so the last one can start only after another has
  // ended.
  std::map<std::string, ParallelFetcher::Ended> ended = FetchAll(paths, 3);
  ASSERT_EQ(ended.size(), paths.size());
  const std::map<std::string, std::vector<std::string>> expected = {
      {"/a.htm", {"GET /a.htm HTTP/1.0 \r\n", "  gotcha."}},
      {"/b.gif", {"GET /b.gif HTTP/1.0 \r\n", "  gotcha."}},
      {"/gone.htm", {"GET /gone.htm HTTP/1.0 \r\n", "  Error HTTP/1.0 404 Not Found"}},
      {"/same.htm", {"GET /same.htm HTTP/1.0 \r\n", "  not modified."}},
  };
  for (const auto& [path, lines] : expected) EXPECT_EQ(ended[path].lines, lines) << path;
  EXPECT_EQ(ended["/a.htm"].result.outcome, FetchOutcome::kStored);
  EXPECT_TRUE(ended["/a.htm"].result.isHtml);
  EXPECT_EQ(ended["/same.htm"].result.outcome, FetchOutcome::kNotModified);
  EXPECT_EQ(Mirrored("a.htm"), "<P>a</P>");
  EXPECT_EQ(Mirrored("a.htm.meta"), "D1\r\n");
  EXPECT_EQ(Mirrored("b.gif"), "GIF");
  // Nothing goes to the console before the caller hands the lines on.
  EXPECT_EQ(console_, "");
}

TEST_F(ParallelFetchTest, AttemptsAndWaitsAreBoundedAsInTheSequentialFetch) {
  options_.maxConnect = 2;
  // With maxConnect 2 the third failure is the first to exceed the limit, so three closed
  // connections are scripted and the count below must be exactly 3.
  for (int i = 0; i < 3; ++i) server_.AnswerNextConnection(CloseAtOnce());
  ::testing::internal::CaptureStderr();
  std::map<std::string, ParallelFetcher::Ended> ended = FetchAll({"/a.htm"}, 2);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ended["/a.htm"].result.outcome, FetchOutcome::kNoConnection);
  EXPECT_EQ(ended["/a.htm"].lines.back(), "  NoConnect:  /a.htm");
  EXPECT_TRUE(server_.WaitForServed(3, 5000));
  EXPECT_EQ(server_.ConnectionCount(), 3u);

  // A server that falls silent in a body costs one wait limit, and the copy stays.
  options_.waitLimitMilliseconds = 300;
  dir_.Write("mirror/slow.htm", "the earlier copy");
  // The header declares 100 bytes but only 3 arrive and the connection stays open, so nothing but
  // the deadline can end this body.
  server_.Answer("/slow.htm", ScriptedResponse().Send(HttpResponse(kOk, {"Content-Length: 100"}, "<P>")).Silence());
  steady_clock::time_point start = steady_clock::now();
  ended = FetchAll({"/slow.htm"}, 2);
  // The limit is 300 ms from the last bytes; ten times that leaves room for a slow machine.
  EXPECT_LT(steady_clock::now() - start, milliseconds(3000));
  EXPECT_EQ(ended["/slow.htm"].result.outcome, FetchOutcome::kIncomplete);
  EXPECT_EQ(Mirrored("slow.htm"), "the earlier copy");
  EXPECT_FALSE(dir_.Exists("mirror/slow.htm.$PART$"));
}

TEST_F(ParallelFetchTest, AKeptConnectionTheServerClosedIsReplacedWithoutAnAttempt) {
  server_.KeepConnectionsAlive();
  options_.server = *ParseServerAddress("127.0.0.1:" + std::to_string(server_.port()));
  options_.keepAlive = true;
  // With 0 a single counted failure ends a document, so /b.htm can succeed only if the closed kept
  // connection is not counted.
  options_.maxConnect = 0;
  const std::string keep = "Connection: keep-alive";
  // The answer promises to keep the connection, yet the server closes it, which leaves the fetcher
  // holding a dead one for /b.htm.
  server_.Answer("/a.htm", ScriptedResponse().Send(HttpResponse(kOk, {keep, "Content-Length: 1"}, "a")).Close());
  server_.Answer("/b.htm", Respond(kOk, {keep, "Content-Length: 1"}, "b"));
  server_.Answer("/c.htm", Respond(kOk, {keep, "Content-Length: 1"}, "c"));
  // One connection: /b.htm goes over the connection /a.htm's server closed, then over a new
  // one; /c.htm goes over that one, kept.
  std::map<std::string, ParallelFetcher::Ended> ended = FetchAll({"/a.htm", "/b.htm", "/c.htm"}, 1);
  for (const char* name : {"a.htm", "b.htm", "c.htm"}) EXPECT_EQ(Mirrored(name).size(), 1u) << name;
  EXPECT_EQ(ended["/b.htm"].result.outcome, FetchOutcome::kStored);
  EXPECT_EQ(server_.ConnectionCount(), 2u);
}

}  // namespace
}  // namespace siltrow

// End-to-end runs against servers that mean harm or are broken: pages whose links try to leave
// the mirror, bodies cut off by a reset or a close, a server that closes every connection and
// one that never answers. Whatever the server does, the run writes nothing outside its mirror
// directory, keeps every earlier copy whole and ends with exit code 0 in bounded time.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "http/document_fetch.h"
#include "mirror/local_paths.h"
#include "testsupport/file_tree.h"
#include "testsupport/program_runner.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using namespace std::string_literals;
using siltrow::testing::FilesOf;
using siltrow::testing::HttpResponse;
using siltrow::testing::ProgramResult;
using siltrow::testing::ProgramRun;
using siltrow::testing::Respond;
using siltrow::testing::ScriptedResponse;
using siltrow::testing::SnapshotTree;
using siltrow::testing::TreeSnapshot;

constexpr const char* kOk = "HTTP/1.0 200 OK";
const std::string kFirstDate = "Last-Modified: Tue, 15 Oct 1996 10:00:00 GMT";
// The mirror lies three levels below the test's directory, so that a link that climbed out of
// it by up to three levels would still land where the test looks.
const std::string kMirror = "outer/inner/mirror";

std::string Page(const std::vector<std::string>& hrefs) {
  std::string page = "<HTML><BODY>\n";
  for (const std::string& href : hrefs) page += "<A HREF=\"" + href + "\">x</A>\n";
  return page + "</BODY></HTML>\n";
}

std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    dir_.Write("outer/keep.htm", "outside the mirror, one level up");
    dir_.Write("outer/inner/keep.htm", "outside the mirror, two levels up");
    dir_.Write(kMirror + "/.keep", "");
    WriteIni({});
  }

  // site.ini: `lines` first, so that they win over the settings below them.
  void WriteIni(const std::vector<std::string>& lines) const {
    dir_.Write("site.ini", testing::ScriptedSiteIni(lines, Mirror()));
  }

  std::string Mirror() const { return dir_ / mirror_; }
  std::string Mirrored(const std::string& relative) const { return dir_.Read(mirror_ + "/" + relative); }
  std::string Log() const { return dir_.Read("site.LOG"); }
  TreeSnapshot Outside() const { return SnapshotTree(dir_.path(), {mirror_, "site.LOG", "site.upd"}); }

  // The files esc1.htm to esc<count>.htm found in any directory above the test's: where a
  // copy that climbed out of the test's directory would be.
  std::vector<std::string> EscapedAbove(int count) const {
    std::vector<std::string> found;
    for (std::filesystem::path up = std::filesystem::path(dir_.path()).parent_path();; up = up.parent_path()) {
      for (int i = 1; i <= count; ++i) {
        std::filesystem::path name = up / ("esc" + std::to_string(i) + ".htm");
        if (std::filesystem::exists(name)) found.push_back(name.string());
      }
      if (up == up.parent_path()) return found;
    }
  }
  TreeSnapshot MirrorTree() const { return SnapshotTree(Mirror()); }

  // Runs the built binary, its time bounded; returns what it printed.
  // `waitLimitMilliseconds` above 0 bounds every wait of the run.
  std::string RunBinary(int exitCode = 0, int waitLimitMilliseconds = 0) const {
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.environment = {{"SILTROW_SERVICES", dir_ / "services"}};
    if (waitLimitMilliseconds > 0) run.environment.push_back({"SILTROW_WAIT_LIMIT_MS", std::to_string(waitLimitMilliseconds)});
    run.timeoutSeconds = 15;
    ProgramResult result = testing::RunBinary(run);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, exitCode) << result.out << result.err;
    return result.out;
  }

  // A first run against a well-behaved server: index.htm linking pic.gif and page2.htm.
  void MirrorGoodSite() {
    server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page({"pic.gif", "page2.htm"})));
    server_.Answer("/pic.gif", Respond(kOk, {kFirstDate}, "GIF89a" + std::string(2000, 'p')));
    server_.Answer("/page2.htm", Respond(kOk, {kFirstDate}, Page({"index.htm"}) + std::string(3000, 'z')));
    RunBinary();
    ASSERT_EQ(FilesOf(MirrorTree()),
              (std::vector<std::string>{".keep", "index.htm", "index.htm.meta", "page2.htm", "page2.htm.meta",
                                        "pic.gif", "pic.gif.meta"}));
  }

  std::string mirror_ = kMirror;  // the mirror directory, relative to dir_
  testing::TempDir dir_;
  testing::ScriptedServer server_;
  testing::ScopedServices services_{server_, dir_ / "services"};
};

// A document the server says is gone is not asked again in the later passes of a run with the
// address forms of today's web; a bare host name asks again in every pass, as it always did.
TEST_F(HostileServerTest, GoneDocumentsAreAskedOncePerRunWithTodaysForms) {
  server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page({"missing.htm", "gone.htm", "busy.htm"})));
  server_.Answer("/gone.htm", Respond("HTTP/1.0 410 Gone"));
  server_.Answer("/busy.htm", Respond("HTTP/1.0 503 Service Unavailable"));
  struct Case {
    std::string address;
    std::size_t asked;  // requests for each of the three in a run of three passes
  };
  for (const Case& c : {Case{"127.0.0.1:" + std::to_string(server_.port()), 1}, Case{"127.0.0.1", 3}}) {
    SCOPED_TRACE(c.address);
    WriteIni({"Address=" + c.address, "MaxTries=2"});
    const std::size_t before = server_.Requests().size();
    std::string out = RunBinary();
    std::map<std::string, std::size_t> asked;
    const std::vector<std::string> requests = server_.Requests();
    for (std::size_t n = before; n < requests.size(); ++n) ++asked[requests[n].substr(0, requests[n].find(" HTTP/"))];
    EXPECT_EQ(asked["GET /missing.htm"], c.asked);
    EXPECT_EQ(asked["GET /gone.htm"], c.asked);
    EXPECT_EQ(asked["GET /busy.htm"], 3u);  // an answer for now is asked again
    EXPECT_NE(out.find(" 3 errors"), std::string::npos) << out;
  }
}

// With today's address forms the server's robots.txt is read once, first: what it disallows is
// not asked for (the start page the user named is), and the summary counts what it kept out.
// Robots=False, or a bare host name, reads no robots.txt.
TEST_F(HostileServerTest, RobotsTxtKeepsWhatItDisallowsOutOfTheRun) {
  server_.Answer("/robots.txt", Respond(kOk, {"Content-Type: text/plain"},
                                        "User-agent: other\nDisallow: /\n\nUser-agent: *\nDisallow: /private/\n"
                                        "Disallow: /index.htm\nAllow: /private/open.htm\n"));
  server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page({"private/a.htm", "private/b.htm", "private/open.htm",
                                                                "page2.htm"})));
  server_.Answer("/page2.htm", Respond(kOk, {kFirstDate}, Page({"private/a.htm"})));
  server_.AnswerOthers(Respond(kOk, {kFirstDate}, "<P>p</P>"));
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> asked;  // in table order
    bool counted;
  };
  const std::string address = "Address=127.0.0.1:" + std::to_string(server_.port());
  const Case cases[] = {
      {{address}, {"/robots.txt", "/index.htm", "/private/open.htm", "/page2.htm"}, true},
      {{address, "Robots=False"}, {"/index.htm", "/private/a.htm", "/private/b.htm", "/private/open.htm", "/page2.htm"}, false},
      {{"Address=127.0.0.1"}, {"/index.htm", "/private/a.htm", "/private/b.htm", "/private/open.htm", "/page2.htm"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    std::vector<std::string> lines = c.lines;
    lines.push_back("MaxTries=0");
    WriteIni(lines);
    std::filesystem::remove_all(Mirror());
    const std::size_t before = server_.Requests().size();
    std::string out = RunBinary();
    std::vector<std::string> asked;
    const std::vector<std::string> requests = server_.Requests();
    for (std::size_t n = before; n < requests.size(); ++n) asked.push_back(requests[n].substr(4, requests[n].find(" HTTP/") - 4));
    EXPECT_EQ(testing::InRequestOrder(asked), testing::InRequestOrder(c.asked));
    EXPECT_EQ(out.find("2 links not queued: robots.txt") != std::string::npos, c.counted) << out;
  }
}

// RequestPause spaces the requests to the server, whatever the number of connections.
TEST_F(HostileServerTest, RequestPauseSpacesTheRequests) {
  server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page({"a.htm", "b.htm", "c.htm"})));
  server_.AnswerOthers(Respond(kOk, {kFirstDate}, "<P>p</P>"));
  WriteIni({"Address=127.0.0.1:" + std::to_string(server_.port()), "Robots=False", "RequestPause=250"});
  const auto start = std::chrono::steady_clock::now();
  RunBinary();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(server_.Requests().size(), 4u);
  // Three pauses lie between the four requests.
  EXPECT_GE(took, std::chrono::milliseconds(750));
}

// A 429 with Retry-After pauses the server for every connection until then, and the document
// comes in the next pass; a Retry-After beyond the run's bound is said in the log and the next
// pass asks at once. A bare host name keeps no pause.
TEST_F(HostileServerTest, RetryAfterPausesTheServerWithinItsBound) {
  struct Case {
    std::string retryAfter;
    bool paused;
  };
  for (const Case& c : {Case{"1", true}, Case{"3600", false}}) {
    SCOPED_TRACE(c.retryAfter);
    server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page({"a.htm", "b.htm"})));
    server_.Answer("/a.htm", {Respond("HTTP/1.0 429 Too Many Requests", {"Retry-After: " + c.retryAfter}),
                              Respond(kOk, {kFirstDate}, "<P>a</P>")});
    server_.AnswerOthers(Respond(kOk, {kFirstDate}, "<P>p</P>"));
    std::filesystem::remove_all(Mirror());
    std::filesystem::remove(dir_ / "site.LOG");
    WriteIni({"Address=127.0.0.1:" + std::to_string(server_.port()), "Robots=False", "MaxTries=1"});
    const auto start = std::chrono::steady_clock::now();
    std::string out = RunBinary();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Mirrored("a.htm"), "<P>a</P>");
    EXPECT_NE(out.find(" 0 errors"), std::string::npos) << out;
    const bool said = Log().find("  Retry-After: 3600 s is beyond the 60 s a run waits") != std::string::npos;
    EXPECT_EQ(said, !c.paused) << Log();
    // The pause holds the retry of a.htm a second at least; without it the run takes far less.
    if (c.paused) {
      EXPECT_GE(took, std::chrono::milliseconds(950));
    }
  }
}

TEST_F(HostileServerTest, LinksBuiltToEscapeLandBelowTheMirror) {
  // Each link names its own escape target, so a copy that got out can be told by its name.
  const std::vector<std::string> links = {
      "../../../esc1.htm",
      "a/../../../../esc2.htm",
      "/../esc3.htm",
      "/a/b/../../../../../../../esc4.htm",
      "..\\..\\..\\esc5.htm",
      "a\\..\\..\\..\\..\\esc6.htm",
      "\\\\..\\..\\esc7.htm",
      "/./.././../esc8.htm",
      "x/..\\../.\\..\\esc9.htm",
      // Over 79 characters: the queued path is cut, climbing segments and all.
      Repeat("d/", 30) + Repeat("../", 40) + "esc10.htm",
      "/" + Repeat("../", 40) + "esc11.htm",
      // Over 255 characters: the tag is examined on its first 255 only.
      Repeat("../", 100) + "esc12.htm",
      // Within the 255 of the tag, over the 79 of the queue.
      Repeat("e/../", 44) + "../../../esc13.htm",
      // A NUL byte, and a CR LF inside the quoted value.
      "a\0/../../../esc14.htm"s,
      "esc\0x.htm"s,
      "n\0/esc17.htm"s,
      "a\r\n/../../../esc15.htm",
      "\r\nGET /../esc16.htm HTTP/1.0\r\n\r\n",
  };
  server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page(links)));
  server_.AnswerOthers(Respond(kOk, {kFirstDate}, "landed"));
  WriteIni({"FixPaths=True"});
  TreeSnapshot outside = Outside();

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    RunBinary();
    EXPECT_EQ(Outside(), outside);
    EXPECT_EQ(EscapedAbove(16), std::vector<std::string>{});
  }
  // The copies came, below the mirror.
  for (const char* landed : {"esc1.htm", "esc3.htm", "esc5.htm", "esc8.htm", "esc15.htm"}) {
    EXPECT_EQ(Mirrored(landed), "landed") << landed;
  }
  // Every request is one request: the line breaks of a value went out encoded.
  static const std::regex kOneRequest(R"(GET [!-~]+ HTTP/1\.0\r\n(If-Modified-Since: [ -~]+ \r\n)?\r\n)");
  for (const std::string& request : server_.Requests()) {
    EXPECT_TRUE(std::regex_match(request, kOneRequest)) << request;
    // A link holding a NUL byte is never followed: it names no file of the mirror.
    EXPECT_EQ(request.find("%00"), std::string::npos) << request;
  }
}

// A mirror path near the 255 characters of a local name: the cut of the name may leave a
// climbing segment at its end, which is resolved below the mirror like any other.
TEST_F(HostileServerTest, NamesCutAtTheBoundStayBelowALongMirrorPath) {
  const std::vector<std::string> links = {
      "a/../../../esc1.htm",
      "/" + Repeat("../", 20) + "esc2.htm",
      Repeat("x/", 20) + Repeat("../", 19),
      Repeat("y/", 10) + Repeat("..\\", 12) + "esc3.htm",
  };
  server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page(links)));
  server_.AnswerOthers(Respond(kOk, {kFirstDate}, "landed"));
  // An INI line holds 255 characters, so "MirrorPath=" leaves at most 244 for the path.
  const std::size_t lengths[] = {200, 230, 238, 241, 243, 244};
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    std::size_t prefix = (dir_ / "outer/inner/").size();
    ASSERT_LT(prefix, length);
    mirror_ = "outer/inner/" + std::string(length - prefix, 'm');
    ASSERT_EQ(Mirror().size(), length);
    WriteIni({"FixPaths=True"});
    TreeSnapshot outside = Outside();
    RunBinary();
    EXPECT_EQ(Outside(), outside);
    EXPECT_EQ(EscapedAbove(3), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_directory(Mirror()));
  }
}

// A link may name a directory that cannot be made (a mirrored file in its place): that ends
// the run with exit code 5, as any mirror directory that cannot be made does, and even then
// nothing outside the mirror changes and no copy is lost.
TEST_F(HostileServerTest, LinkToADirectoryThatCannotBeMadeIsSkippedAndTheRunGoesOn) {
  // pic.gif is a stored file, so pic.gif/x.htm has no directory to go to; the page after it
  // still comes, and every later run gets past the link as well.
  MirrorGoodSite();
  TreeSnapshot outside = Outside();
  server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page({"pic.gif/x.htm", "pic.gif", "page2.htm", "new.htm"})));
  server_.Answer("/new.htm", Respond(kOk, {kFirstDate}, "after the blocked link"));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::string out = RunBinary(0);
    std::string blocked = "Can't create path: " + std::string(Mirror()) + "/pic.gif";
    EXPECT_NE(out.find(blocked + "\n"), std::string::npos) << out;
    EXPECT_NE(Log().find(blocked + "\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Outside(), outside);
    EXPECT_EQ(Mirrored("new.htm"), "after the blocked link");
    // The summary counts the blocked link as skipped.
    EXPECT_NE(out.find("\nDone: 4 fetched, 0 not modified, 0 errors, 1 skipped; "), std::string::npos) << out;
    EXPECT_EQ(Mirrored("pic.gif"), "GIF89a" + std::string(2000, 'p'));
  }
}

// A page links q.htm/inner.htm, so q.htm becomes a directory of the mirror, and then q.htm
// itself: whatever the server says about it, the directory and what it holds stay.
TEST_F(HostileServerTest, DocumentNamedLikeAMirroredDirectoryLeavesTheDirectoryAlone) {
  const char* const statusLines[] = {kOk, "HTTP/1.0 404 Not Found", "HTTP/1.0 304 Not Modified"};
  server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page({"q.htm/inner.htm", "q.htm"})));
  server_.Answer("/q.htm/inner.htm", Respond(kOk, {kFirstDate}, "inner"));
  TreeSnapshot outside = Outside();
  for (const char* statusLine : statusLines) {
    SCOPED_TRACE(statusLine);
    server_.Answer("/q.htm", Respond(statusLine, {kFirstDate}, "<A HREF=\"x.htm\">"));
    RunBinary();
    EXPECT_EQ(Mirrored("q.htm/inner.htm"), "inner");
    EXPECT_EQ(Outside(), outside);
    for (const std::string& file : FilesOf(MirrorTree())) {
      EXPECT_FALSE(file.ends_with(kPartialBodySuffix)) << file;
    }
  }
}

TEST_F(HostileServerTest, BodiesCutOffOnTheSecondRunKeepTheEarlierCopies) {
  MirrorGoodSite();
  TreeSnapshot before = MirrorTree();
  TreeSnapshot outside = Outside();
  const std::string secondDate = "Last-Modified: Wed, 16 Oct 1996 10:00:00 GMT";
  server_.Answer("/index.htm", Respond("HTTP/1.0 304 Not Modified"));
  // A reset in the middle of the body, and a close before the announced length.
  server_.Answer("/page2.htm",
                 ScriptedResponse().Send(HttpResponse(kOk, {secondDate}, std::string(1500, 'n'))).Pause(20).Reset());
  server_.Answer("/pic.gif", Respond(kOk, {secondDate, "Content-Length: 5000"}, "GIF89a" + std::string(100, 'q')));
  RunBinary();

  EXPECT_EQ(MirrorTree(), before);
  EXPECT_EQ(Outside(), outside);
  EXPECT_NE(Log().find("  Incomplete:  /page2.htm"), std::string::npos) << Log();
  EXPECT_NE(Log().find("  Incomplete:  /pic.gif"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("  gotcha.", Log().rfind("[START]")), std::string::npos) << Log();
}

TEST_F(HostileServerTest, ServerThatClosesEveryConnectionAtOnceChangesNothing) {
  MirrorGoodSite();
  TreeSnapshot before = MirrorTree();
  TreeSnapshot outside = Outside();
  std::size_t served = server_.ConnectionCount();
  // One document, two attempts each pass, two passes.
  for (int i = 0; i < 4; ++i) server_.AnswerNextConnection(testing::CloseAtOnce());
  // The start document did not come: exit code 3, and the update file stays as it was. Four
  // attempts over two passes are one document missing.
  std::string out = RunBinary(3);
  EXPECT_NE(out.find("Done: 0 fetched, 0 not modified, 1 errors, 0 skipped"), std::string::npos) << out;

  EXPECT_EQ(MirrorTree(), before);
  EXPECT_EQ(Outside(), outside);
  EXPECT_EQ(server_.ConnectionCount() - served, 4u);
  std::string log = Log().substr(Log().rfind("[START]"));
  EXPECT_NE(log.find("  NoConnect:  /index.htm\r\nRetry missed files..(1)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  NoConnect:  /index.htm\r\nRetry missed files..(2)\r\n"), std::string::npos) << log;
}

TEST_F(HostileServerTest, SilentServersEndEachWaitAtTheLimitAndChangeNothing) {
  struct SilentCase {
    const char* name;
    ScriptedResponse response;
    std::string logged;  // what the log shows for the start page
  };
  const SilentCase cases[] = {
      {"never answers", ScriptedResponse().Silence(), "  NoConnect:  /index.htm"},
      {"never answers, not even reading the request", ScriptedResponse().WithoutReadingRequest().Silence(),
       "  NoConnect:  /index.htm"},
      {"falls silent in the body",
       ScriptedResponse().Send(HttpResponse(kOk, {"Content-Length: 9000"}, "<HTML>")).Silence(),
       "  Incomplete:  /index.htm"},
  };
  MirrorGoodSite();
  WriteIni({"MaxTries=0"});
  TreeSnapshot before = MirrorTree();
  TreeSnapshot outside = Outside();
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Answer("/index.htm", c.response);
    std::size_t served = server_.ConnectionCount();
    RunBinary(3, 200);
    EXPECT_EQ(MirrorTree(), before);
    EXPECT_EQ(Outside(), outside);
    std::string log = Log().substr(Log().rfind("[START]"));
    EXPECT_NE(log.find(c.logged + "\r\nRetry missed files..(1)\r\n"), std::string::npos) << log;
    // Each attempt on its own connection: MaxConnect 1 allows two when no header came.
    EXPECT_TRUE(server_.WaitForServed(served + (c.logged.find("NoConnect") != std::string::npos ? 2 : 1), 5000));
  }
}

// A listening socket on the loopback whose queue is full: the kernel drops the handshakes of
// further connections, which stay pending until the client gives up.
class FullQueue {
 public:
  FullQueue() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<struct sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    queued_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    filled_ = ::connect(queued_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
  }
  ~FullQueue() {
    ::close(queued_);
    ::close(listener_);
  }
  bool filled() const { return filled_; }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int queued_ = -1;
  bool filled_ = false;
  std::uint16_t port_ = 0;
};

TEST_F(HostileServerTest, ConnectsThatNeverCompleteEndAtTheWaitLimitWithEveryNumberOfConnections) {
  FullQueue server;
  ASSERT_TRUE(server.filled());
  for (int connections : {1, 2}) {
    SCOPED_TRACE(connections);
    dir_.Write("site.ini", testing::ScriptedSiteIni({"Address=127.0.0.1:" + std::to_string(server.port()),
                                                     "Connections=" + std::to_string(connections), "MaxConnect=1",
                                                     "MaxTries=0"},
                                                    Mirror()));
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.environment = {{"SILTROW_WAIT_LIMIT_MS", "300"}};
    run.timeoutSeconds = 15;
    auto start = std::chrono::steady_clock::now();
    ProgramResult result = testing::RunBinary(run);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.timedOut) << "a pending connect held the run";
    // Two attempts of 300 ms each, and no more.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    if (result.err.find("Connection timed out") == std::string::npos) {
      GTEST_SKIP() << "this kernel completed the connect past a full queue: " << result.err;
    }
  }
}

}  // namespace
}  // namespace siltrow

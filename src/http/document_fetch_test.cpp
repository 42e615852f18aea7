/*
 * Runs the document fetch against a scripted server on the loopback address and compares what it
 * leaves behind: the mirrored file, its side file, the log, the console text and the request
 * bytes. FetchTest holds the shared state; its Fetch sets the server address, calls FetchDocument
 * and keeps the result in last_. KeepAliveTest adds a connection that lives from one fetch to the
 * next, TodaysFormTest asks for compressed bodies, and OtherHostTest maps another host name onto
 * the same server. A test first scripts its answers, then fetches, and waits for the server to
 * have served a connection before it relies on the recorded requests or the connection count.
 */
#include "http/document_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/console.h"
#include "host/files.h"
#include "log/activity_log.h"
#include "mirror/write_failures.h"
#include "support/server_address.h"
#include "testsupport/compressed.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::CloseAtOnce;
using testing::FillerBytes;
using testing::HttpResponse;
using testing::Respond;
using testing::ScriptedResponse;

constexpr const char* kOk = "HTTP/1.0 200 OK";
// The date the request carries when a local copy exists but its side file is absent or has an
// empty first line.
constexpr const char* kDefaultDate = "Mon, 1 Jan 1996 00:00:00 GMT";

TEST(ParseStatus, OnlyAnHttpStatusLineCarriesACode) {
  // The long digit string must give 0 rather than some overflowed number, and the lower-case
  // "http" and the leading blank show that neither case nor position is forgiven.
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"HTTP/1.0 200 OK", 200},
      {"HTTP/1.1 304 Not Modified", 304},
      {"HTTP/1.0 404", 404},
      {"HTTP/2.0 503 Busy", 503},
      // Anything else keeps the copy: code 0.
      {"HTTP/1.0 99999999999 X", 0},
      {"HTTP/1.0 2000 X", 0},
      {"GARBAGE 404 junk", 0},
      {"HTTP/1.0 200OK", 0},
      {"HTTP/1.0  20 OK", 0},
      {"HTTP/1.0 20 OK", 0},
      {"HTTP/1.0 7", 0},
      {"HTTP/1.0 2x0 OK", 0},
      {"HTTP/1.0\t200 OK", 0},
      {"HTTP/10 200 OK", 0},
      {"http/1.0 200 OK", 0},
      {" HTTP/1.0 200 OK", 0},
      {"HTTP/1.0 ", 0},
      {"200", 0},
      {"", 0},
  };
  // The failing line is printed with the expectation, since the cases share one statement.
  for (const auto& [line, code] : cases) EXPECT_EQ(ParseStatus(Str255(line)), code) << line;
}

// The fetch's steps as the console of a single connection shows them, its lines in the log.
class ConsoleReport final : public FetchReport {
 public:
  // Holds a reference, so the log must outlive the report; FetchTest declares log_ before report_
  // for that reason.
  explicit ConsoleReport(const ActivityLog& log) : log_(log) {}
  // Writes each step as a fragment without a line end, so that the steps of a fetch form one
  // console line until kLineEnd closes it. The value is used for kAttempt and kAnswered and
  // ignored for the other steps.
  void Step(FetchStep step, int value) override {
    switch (step) {
      case FetchStep::kKept: host::ConsoleWrite("  Kept."); break;
      case FetchStep::kAttempt: host::ConsoleWrite("  Attempt: " + std::to_string(value) + ","); break;
      case FetchStep::kSearching: host::ConsoleWrite("  Searching.."); break;
      case FetchStep::kConnected: host::ConsoleWrite("  Connect."); break;
      case FetchStep::kAnswered: host::ConsoleWrite("  Code: " + std::to_string(value)); break;
      case FetchStep::kLineEnd: host::ConsoleLineEnd(); break;
    }
  }
  void Line(std::string_view text) override { log_.LogLine(text); }
  // Copies the text, because the view need not stay valid after the call returns.
  void Reason(std::string_view text) override { reasons.emplace_back(text); }
  // Progress is dropped, so the console texts compared below hold nothing about body sizes.
  void Body(std::int64_t, std::int64_t) override {}
  std::vector<std::string> reasons;

 private:
  const ActivityLog& log_;
};

// Gives each test a new temporary directory, scripted server, log and options. The address is a
// bare host name by default, which selects the classic request: HTTP/1.0 with no Host line and the
// port taken from the services table.
class FetchTest : public ::testing::Test {
 protected:
  // A server that could not start stops the set-up here, before a test can run into misleading
  // failures.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    // The placeholder file brings the mirror directory into being before the first fetch.
    dir_.Write("mirror/.keep", "");
    options_.server = ParseServerAddress("127.0.0.1").value();
    options_.mirrorPath = Str255(dir_ / "mirror");
    // The console writes into a member of this fixture from here on, so TearDown has to end the
    // capture before console_ is destroyed.
    host::CaptureConsole(&console_);
  }
  void TearDown() override { host::CaptureConsole(nullptr); }

  // Every wait of the fetch bounded by `tenths` tenths of a second.
  void ReplaceWaitLimit(int tenths) { options_.waitLimitMilliseconds = tenths * 100; }

  // The status code of a document that is present or was answered, 0 for one that did not
  // arrive (no status line, or a body that was cut).
  std::uint16_t Fetch(const std::string& path, const char* address = "127.0.0.1") {
    // Text that does not parse becomes an empty ServerAddress, so a test can run a fetch that has
    // no host at all. The assignment also overwrites whatever server address the test had set in
    // the options.
    options_.server = ParseServerAddress(address).value_or(ServerAddress{});
    // No kept connection is passed, so a call through this helper opens its own connection and
    // never reuses an earlier one.
    last_ = FetchDocument(options_, Str255(path), lines_, report_, nullptr);
    // Left unchanged when no status line came, since isHtml is set only with a response. A test
    // can therefore preset is_html_ and see whether the fetch had something to say.
    if (last_.outcome != FetchOutcome::kNoConnection) is_html_ = last_.isHtml;
    // A cut 200 still carries code 200 in the result; mapping kIncomplete to 0 lets a test tell it
    // from a stored document by the return value alone.
    bool arrived = last_.outcome != FetchOutcome::kNoConnection && last_.outcome != FetchOutcome::kIncomplete;
    return arrived ? last_.code : 0;
  }
  std::string Log() const { return dir_.Read("run.LOG"); }
  std::string Mirrored(const std::string& name) const { return dir_.Read("mirror/" + name); }
  bool InMirror(const std::string& name) const { return dir_.Exists("mirror/" + name); }
  // The request bytes of every connection once all `count` of them have been served.
  std::vector<std::string> Requests(std::size_t count) const {
    // The server records from its own side, so reading the requests without this wait could miss
    // the last one. A wait that runs out is reported but does not stop the test.
    EXPECT_TRUE(server_.WaitForServed(count, 10000));
    return server_.Requests();
  }

  // The order of these members matters, as they are built from top to bottom and destroyed in
  // reverse: services_ needs server_ and dir_, log_ needs dir_, and report_ refers to log_.
  testing::TempDir dir_;
  testing::ScriptedServer server_;
  // Leads the port look-up of a bare host name to the scripted server, through a services file
  // that a test may overwrite.
  testing::ScopedServices services_{server_, dir_ / "services"};
  FetchOptions options_;
  // The name is derived from "run.ini" in the temporary directory, and Log() reads the outcome as
  // "run.LOG" beside it.
  ActivityLog log_{DeriveLogFileName(Str255(dir_ / "run.ini"))};
  ConsoleReport report_{log_};
  std::string console_;
  HeaderLines lines_;
  FetchResult last_;
  bool is_html_ = false;
};

// The condition goes out only with Refresh on and a local copy present. A side file without its
// copy is ignored, because a 304 would then leave the mirror with no document.
TEST_F(FetchTest, SendsTheRequestItLogsWithTheStoredDateWhenRefreshing) {
  struct RequestCase {
    const char* name;
    bool refresh;
    bool localCopy;
    std::optional<std::string> sideFile;
    std::string request;
  };
  // 255 characters fill a bounded string to its end. With "If-Modified-Since: " before it and a
  // blank after it the header line has 275 characters, so the request must not be squeezed into
  // one such string.
  std::string longDate(255, 'd');
  // The date is the first line of the side file, which is why "ignored" on the second line does
  // not appear in the request. The blank between the date and the line end is part of the expected
  // bytes.
  const RequestCase cases[] = {
      {"no local copy", true, false, "Tue, 15 Oct 1996 10:00:00 GMT\r\n", "GET /a.txt HTTP/1.0\r\n\r\n"},
      {"stored date", true, true, "Tue, 15 Oct 1996 10:00:00 GMT\r\nignored\r\n",
       "GET /a.txt HTTP/1.0\r\nIf-Modified-Since: Tue, 15 Oct 1996 10:00:00 GMT \r\n\r\n"},
      {"no side file", true, true, std::nullopt,
       "GET /a.txt HTTP/1.0\r\nIf-Modified-Since: " + std::string(kDefaultDate) + " \r\n\r\n"},
      {"empty side file", true, true, "\r\n",
       "GET /a.txt HTTP/1.0\r\nIf-Modified-Since: " + std::string(kDefaultDate) + " \r\n\r\n"},
      {"long stored date", true, true, longDate + "\r\n",
       "GET /a.txt HTTP/1.0\r\nIf-Modified-Since: " + longDate + " \r\n\r\n"},
      {"refresh off", false, true, "Tue, 15 Oct 1996 10:00:00 GMT\r\n", "GET /a.txt HTTP/1.0\r\n\r\n"},
  };
  // A 304 writes nothing, so a case sees just the files it set up itself.
  server_.AnswerOthers(Respond("HTTP/1.0 304 Not Modified"));
  std::size_t served = 0;
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("run.LOG", "");
    // Both files are removed first because a case without a copy or a side file must not inherit
    // the previous one's.
    std::filesystem::remove(dir_ / "mirror/a.txt");
    std::filesystem::remove(dir_ / "mirror/a.txt.meta");
    if (c.localCopy) dir_.Write("mirror/a.txt", "old");
    if (c.sideFile) dir_.Write("mirror/a.txt.meta", *c.sideFile);
    options_.refresh = c.refresh;
    EXPECT_EQ(Fetch("/a.txt"), 304);
    // Each case makes one connection, so waiting for the running count makes back() the request of
    // this case.
    EXPECT_EQ(Requests(++served).back(), c.request);
    // The log holds the request byte for byte, which is why the same expected string serves for
    // both checks.
    EXPECT_TRUE(Log().starts_with(c.request)) << Log();
  }
}

// Only an answer that says the document is gone deletes the copy; refusals, time-outs and
// failures of the server keep it and its side file, in every form of address.
TEST_F(FetchTest, ActsOnTheStatusCode) {
  // One answer and its effects; result is what Fetch returns and logTail is the last line of the
  // log.
  struct StatusCase {
    std::string statusLine;
    std::uint16_t result;
    const char* copyAfter;  // "" when the local file is gone
    std::string logTail;
  };
  // The error line repeats the status line as the server sent it, even one without a readable code
  // such as "HTTP/1.0 abc".
  const auto error = [](const std::string& statusLine) { return "  Error " + statusLine + "\r\n"; };
  const StatusCase cases[] = {
      {kOk, 200, "new body", "  gotcha.\r\n"},
      {"HTTP/1.0 304 Not Modified", 304, "old", "  not modified.\r\n"},
      {"HTTP/1.0 404 Not Found", 404, "", error("HTTP/1.0 404 Not Found")},
      {"HTTP/1.1 410 Gone", 410, "", error("HTTP/1.1 410 Gone")},
      {"HTTP/1.0 301 Moved Permanently", 301, "old", error("HTTP/1.0 301 Moved Permanently")},  // no Location
      {"HTTP/1.0 400 Bad Request", 400, "old", error("HTTP/1.0 400 Bad Request")},
      {"HTTP/1.0 401 Unauthorized", 401, "old", error("HTTP/1.0 401 Unauthorized")},
      {"HTTP/1.0 403 Forbidden", 403, "old", error("HTTP/1.0 403 Forbidden")},
      {"HTTP/1.1 408 Request Timeout", 408, "old", error("HTTP/1.1 408 Request Timeout")},
      {"HTTP/1.1 429 Too Many Requests", 429, "old", error("HTTP/1.1 429 Too Many Requests")},
      {"HTTP/1.1 451 Unavailable For Legal Reasons", 451, "old", error("HTTP/1.1 451 Unavailable For Legal Reasons")},
      {"HTTP/1.0 abc", 0, "old", error("HTTP/1.0 abc")},
      {"HTTP/1.0 500 Internal Server Error", 500, "old", error("HTTP/1.0 500 Internal Server Error")},
      {"HTTP/1.0 503 Service Unavailable", 503, "old", error("HTTP/1.0 503 Service Unavailable")},
  };
  // The explicit port makes this one of today's address forms, although it reaches the same server
  // as the bare name.
  const std::string todays = "127.0.0.1:" + std::to_string(server_.port());
  for (const char* address : {"127.0.0.1", todays.c_str()}) {
    for (const StatusCase& c : cases) {
      SCOPED_TRACE(c.statusLine + " from " + address);
      dir_.Write("mirror/doc.txt", "old");
      dir_.Write("mirror/doc.txt.meta", "Old date\r\n");
      dir_.Write("run.LOG", "");
      // The new date and a body go out with every status, so a fetch that stored either of them on
      // a code other than 200 would be seen.
      server_.Answer("/doc.txt", Respond(c.statusLine, {"Last-Modified: New date"}, "new body"));
      EXPECT_EQ(Fetch("/doc.txt", address), c.result);
      // An absent file is compared as an empty string, which matches the two cases that expect the
      // copy to be deleted.
      EXPECT_EQ(InMirror("doc.txt") ? Mirrored("doc.txt") : "", c.copyAfter);
      // Only the 200 changes the side file. A 404 or 410 deletes the copy but leaves the old date,
      // which does no harm in a later request because the date is sent only when a copy exists.
      EXPECT_EQ(Mirrored("doc.txt.meta"), c.result == 200 ? "New date\r\n" : "Old date\r\n");
      EXPECT_TRUE(Log().ends_with(c.logTail)) << Log();
      EXPECT_FALSE(InMirror("doc.txt" + std::string(kPartialBodySuffix)));
    }
  }
}

// Answers that are no plain header and body: each either delivers the document whole or keeps
// the earlier copy and its date.
TEST_F(FetchTest, InterimAnswersAndChunkedBodies) {
  // The answer is given as raw bytes, since these cases depend on the exact framing. The outcome
  // is compared rather than the code, which would be 0 for more than one reason.
  struct OddCase {
    const char* name;
    std::string answer;
    FetchOutcome outcome;
    std::string copyAfter;
  };
  // A header without Content-Length, so the chunk framing alone says where the body ends.
  const std::string chunked = "HTTP/1.1 200 OK\r\nLast-Modified: New date\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Sizes are hexadecimal: "a" announces the 10 digits and "F" the 15 letters up to "o", while
  // ";name=v" and the trailer line "X-Sum: 1" leave no trace in the file. With size 3 and the data
  // "abcdef" the decoder finds "def" where the chunk's line end must stand, and gives the body up.
  const OddCase cases[] = {
      {"100 Continue before the answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nLast-Modified: New date\r\n\r\nnew",
       FetchOutcome::kStored, "new"},
      {"103 Early Hints before a 304", "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 304 Not Modified\r\n\r\n",
       FetchOutcome::kNotModified, "old"},
      {"two interim answers", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.0 200 OK\r\nLast-Modified: New date\r\n\r\nnew",
       FetchOutcome::kStored, "new"},
      {"chunks", chunked + "7\r\n<html>A\r\n8\r\n</html>B\r\n0\r\n\r\n", FetchOutcome::kStored, "<html>A</html>B"},
      {"chunk extension, hex sizes, trailer", chunked + "a;name=v\r\n0123456789\r\nF\r\nabcdefghijklmno\r\n0\r\nX-Sum: 1\r\n\r\n",
       FetchOutcome::kStored, "0123456789abcdefghijklmno"},
      {"chunks with bare line feeds", chunked + "3\nabc\n0\n\n", FetchOutcome::kStored, "abc"},
      {"a chunk size that is no number", chunked + "zz\r\nabc\r\n0\r\n\r\n", FetchOutcome::kIncomplete, "old"},
      {"a chunk longer than its size", chunked + "3\r\nabcdef\r\n0\r\n\r\n", FetchOutcome::kIncomplete, "old"},
      {"closed before the last chunk", chunked + "3\r\nabc\r\n", FetchOutcome::kIncomplete, "old"},
  };
  for (const OddCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("mirror/doc.txt", "old");
    dir_.Write("mirror/doc.txt.meta", "Old date\r\n");
    // The connection is closed after the bytes. That would end a plain body properly, but a
    // chunked one without its last chunk stays incomplete.
    server_.Answer("/doc.txt", ScriptedResponse().Send(c.answer).Close());
    Fetch("/doc.txt");
    EXPECT_EQ(last_.outcome, c.outcome);
    EXPECT_EQ(Mirrored("doc.txt"), c.copyAfter);
    EXPECT_EQ(Mirrored("doc.txt.meta"), c.outcome == FetchOutcome::kStored ? "New date\r\n" : "Old date\r\n");
    EXPECT_FALSE(InMirror("doc.txt" + std::string(kPartialBodySuffix)));
  }
}

// The side file keeps the value of the first header line that holds "Last-modified:" in any
// case: the text after its first colon and one more character, blanks at the end included.
TEST_F(FetchTest, TheSideFileKeepsTheFirstLineThatHoldsLastModified) {
  // The expected side file is the whole file, line end included.
  struct DateCase {
    const char* name;
    std::vector<std::string> header;
    std::string body;
    std::string sideFile;
  };
  // The skipped character is normally the blank after the colon; in "X-Last-Modified:Tue" there is
  // none, so the "T" is lost and "ue" is stored. In "Last-Modified: 10:00:00" only the first colon
  // separates, and the later ones stay in the value.
  const DateCase cases[] = {
      {"any case, the first of two",
       {"Server: x", "LAST-MODIFIED: Tue, 15 Oct 1996 10:00:00 GMT  ", "Last-modified: second"}, "new",
       "Tue, 15 Oct 1996 10:00:00 GMT  \r\n"},
      {"inside another name, no blank after the colon", {"X-Last-Modified:Tue, 15 Oct 1996"}, "new",
       "ue, 15 Oct 1996\r\n"},
      {"a colon in the value", {"Last-Modified: 10:00:00"}, "new", "10:00:00\r\n"},
      {"no such line", {"Server: x", "Modified: Tue"}, "new", "\r\n"},
      {"only in the body, after the empty line", {"Server: x"}, "Last-modified: Tue\r\n", "\r\n"},
  };
  // The side file is not removed between the cases, so "no such line" also shows that a 200
  // without a date replaces the earlier date with an empty line.
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Answer("/doc.txt", Respond(kOk, c.header, c.body));
    EXPECT_EQ(Fetch("/doc.txt"), 200);
    EXPECT_EQ(Mirrored("doc.txt.meta"), c.sideFile);
  }
}

// Fixes the console text character by character, including the blanks between the steps and the
// empty line after the outcome.
TEST_F(FetchTest, ConsoleShowsOneLinePerFetch) {
  server_.Answer("/a.txt", Respond(kOk, {}, "x"));
  EXPECT_EQ(Fetch("/a.txt"), 200);
  // The request's own "\r\n" is followed by the line end of the record, and the outcome follows
  // the steps on their line.
  EXPECT_EQ(console_, "GET /a.txt HTTP/1.0\r\n\n  Searching..  Connect.  Code: 200  gotcha.\n\n");

  console_.clear();
  options_.refresh = false;
  server_.Answer("/b.txt", Respond("HTTP/1.0 404 Not Found", {"Last-modified: Fri, 1 Mar 1996"}));
  EXPECT_EQ(Fetch("/b.txt"), 404);
  // An answer with a date shows it on a line of its own, between the connect and the code. The
  // first fetch had no such header, so its steps stay on one line.
  EXPECT_EQ(console_,
            "GET /b.txt HTTP/1.0\r\n\n  Searching..  Connect.\nFri, 1 Mar 1996\n"
            "  Code: 404  Error HTTP/1.0 404 Not Found\n\n");
}

// 20000 body bytes in pieces of 100 take at least 200 sends, so the body cannot come from a single
// receive.
TEST_F(FetchTest, StoresABodyInManySmallPiecesWhole) {
  std::string body = FillerBytes(20000);
  server_.Answer("/big.txt", ScriptedResponse().SendInPieces(HttpResponse(kOk, {}, body), 100, 1));
  EXPECT_EQ(Fetch("/big.txt"), 200);
  EXPECT_EQ(Mirrored("big.txt"), body);
}

TEST_F(FetchTest, HeaderAcrossPiecesWithBareLineFeeds) {
  // Pieces of 3 bytes split the header names and values, and the lines end in bare line feeds. The
  // header reader must join lines across receives and take "\n\n" as the end of the header.
  server_.Answer("/a.txt", ScriptedResponse().SendInPieces("HTTP/1.0 200 OK\nLast-modified: D1\n\nbody", 3, 2));
  EXPECT_EQ(Fetch("/a.txt"), 200);
  EXPECT_EQ(Mirrored("a.txt"), "body");
  EXPECT_EQ(Mirrored("a.txt.meta"), "D1\r\n");
}

TEST_F(FetchTest, AHeaderOfAnyLengthEndsAtItsEmptyLine) {
  // Proxies send 20 to 40 header lines: the length on line 20 and the date on line 23 count,
  // and the body is exactly the bytes after the empty line.
  std::vector<std::string> header;
  for (int i = 2; i <= 19; ++i) header.push_back("X-Line-" + std::to_string(i) + ": v");
  header.insert(header.end(), {"Content-Length: 16", "X-After: 21", "X-After: 22",
                               "Last-modified: Tue, 15 Oct 1996 10:00:00 GMT", "X-After: 24"});
  server_.Answer("/a.htm", ScriptedResponse().Send(HttpResponse(kOk, header, "<html>NEW</html>")).Silence());
  ReplaceWaitLimit(50);
  EXPECT_EQ(Fetch("/a.htm"), 200);
  EXPECT_EQ(Mirrored("a.htm"), "<html>NEW</html>");
  EXPECT_EQ(Mirrored("a.htm.meta"), "Tue, 15 Oct 1996 10:00:00 GMT\r\n");
  EXPECT_EQ(lines_[19].str(), "Content-Length: 16");
}

TEST_F(FetchTest, ContentLengthEndsTheBody) {
  // Five seconds, more than the three allowed below. A fetch that waited for the silent peer
  // instead of counting bytes would therefore fail on time.
  ReplaceWaitLimit(50);
  struct LengthCase {
    const char* name;
    ScriptedResponse response;
    std::uint16_t result;
    std::string stored;
  };
  // A readable length decides alone: 4 cuts "0123456789" to "0123", and 10 with five bytes
  // received is incomplete. A length that is no number, or one inside another header name, counts
  // as none, and then the close ends the body.
  const LengthCase cases[] = {
      {"peer stays open", ScriptedResponse().Send(HttpResponse(kOk, {"Content-Length: 10"}, "0123456789")).Silence(),
       200, "0123456789"},
      {"more bytes than declared", Respond(kOk, {"content-length:  4 "}, "0123456789"), 200, "0123"},
      {"length zero", ScriptedResponse().Send(HttpResponse(kOk, {"Content-Length: 0"}, "")).Silence(), 200, ""},
      {"fewer bytes at the close", Respond(kOk, {"Content-Length: 10"}, "01234"), 0, "old"},
      {"unreadable length", Respond(kOk, {"Content-Length: ten"}, "01234"), 200, "01234"},
      {"not at the start of a line", Respond(kOk, {"X-Content-Length: 2"}, "01234"), 200, "01234"},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier text is written again for each case, because the incomplete one is recognised by
    // finding "old" untouched.
    dir_.Write("mirror/a.txt", "old");
    server_.Answer("/a.txt", c.response);
    steady_clock::time_point start = steady_clock::now();
    EXPECT_EQ(Fetch("/a.txt"), c.result);
    EXPECT_LT(steady_clock::now() - start, milliseconds(3000));
    EXPECT_EQ(Mirrored("a.txt"), c.stored);
  }
}

TEST_F(FetchTest, AnIncompleteBodyKeepsTheOldCopyAndSideFile) {
  // 300 milliseconds, so that the case of the silent peer ends quickly.
  ReplaceWaitLimit(3);
  // The header declares no length, so an orderly close would count as the end of the body. A reset
  // and a silence must not be taken for one.
  std::string header = HttpResponse(kOk, {"Last-modified: New date"}, "");
  struct IncompleteCase {
    const char* name;
    ScriptedResponse response;
  };
  // The pause gives the fetch time to read the 5000 bytes before the reset, which may otherwise
  // discard what is still unread.
  const IncompleteCase cases[] = {
      {"reset in the middle", ScriptedResponse().Send(header + FillerBytes(5000)).Pause(100).Reset()},
      {"silence in the middle", ScriptedResponse().Send(header + FillerBytes(5000)).Silence()},
  };
  for (const IncompleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("mirror/a.htm", "old copy");
    dir_.Write("mirror/a.htm.meta", "Old date\r\n");
    dir_.Write("run.LOG", "");
    server_.Answer("/a.htm", c.response);
    EXPECT_EQ(Fetch("/a.htm"), 0);
    EXPECT_EQ(Mirrored("a.htm"), "old copy");
    EXPECT_EQ(Mirrored("a.htm.meta"), "Old date\r\n");
    EXPECT_FALSE(InMirror("a.htm" + std::string(kPartialBodySuffix)));
    // The line names only the path; a system's reason in parentheses is added when the cause was a
    // failed write.
    EXPECT_TRUE(Log().ends_with("  Incomplete:  /a.htm\r\n")) << Log();
    EXPECT_EQ(Log().find("gotcha"), std::string::npos);
  }
}

// The body arrives whole here, and the failure comes only when the file is to be put in place.
TEST_F(FetchTest, AnUnwritableLocalFileIsIncomplete) {
  dir_.Write("mirror/dir/inner", "");  // "dir" is a directory: no file of that name can replace it
  server_.Answer("/dir", Respond(kOk, {}, "body"));
  EXPECT_EQ(Fetch("/dir"), 0);
  // The line names the file that could not be written and the system's reason.
  EXPECT_TRUE(Log().ends_with("  Incomplete:  /dir (cannot write " + (dir_ / "mirror/dir") + ": Is a directory)\r\n"))
      << Log();
  // The partial file must be cleared on this path too, although the transfer itself succeeded.
  EXPECT_FALSE(InMirror("dir" + std::string(kPartialBodySuffix)));
}

// A full disk: each body that cannot be written keeps its earlier copy and gets no side file;
// its line names the file and the system's reason, and the run's record tells the reason once
// for both documents.
TEST_F(FetchTest, ABodyTheDiskCannotTakeNamesTheFileAndTheReasonOnce) {
  // Receives what the run's record of write failures has to say. It is declared before the record,
  // whose callback refers to it.
  std::vector<std::string> told;
  WriteFailures failures([&told](std::string_view line) { told.emplace_back(line); });
  options_.writeFailures = &failures;
  dir_.Write("mirror/a.htm", "earlier copy of a");
  server_.Answer("/a.htm", Respond(kOk, {"Last-Modified: Tue, 15 Oct 1996 10:00:00 GMT"}, "new body of a"));
  server_.Answer("/b.htm", Respond(kOk, {"Last-Modified: Tue, 15 Oct 1996 10:00:00 GMT"}, "new body of b"));
  // The fault stays in force over both fetches, until it is set back to kNone. Left on, it would
  // disturb the writes that follow.
  host::InjectReplacementFaultForTesting(host::ReplacementFault::kNoSpace);
  EXPECT_EQ(Fetch("/a.htm"), 0);
  EXPECT_EQ(last_.outcome, FetchOutcome::kIncomplete);
  EXPECT_EQ(Fetch("/b.htm"), 0);
  host::InjectReplacementFaultForTesting(host::ReplacementFault::kNone);
  for (const std::string name : {"a.htm", "b.htm"}) {
    EXPECT_NE(Log().find("  Incomplete:  /" + name + " (cannot write " + (dir_ / "mirror/") + name +
                         ": No space left on device)\r\n"),
              std::string::npos)
        << Log();
    // The side file belongs to a stored body: a new date beside the old copy would make the next
    // refresh answer 304 for content that never arrived.
    EXPECT_FALSE(InMirror(name + ".meta")) << name;
    EXPECT_FALSE(InMirror(name + std::string(kPartialBodySuffix))) << name;
  }
  EXPECT_EQ(Mirrored("a.htm"), "earlier copy of a");
  EXPECT_FALSE(InMirror("b.htm"));
  // Two files failed for the same reason, but only the first is told; the log above still has a
  // line for each.
  EXPECT_EQ(told, std::vector<std::string>{(dir_ / "mirror/a.htm") + ": No space left on device"});

  // Room for the body but not for its side file: the copy stands, the earlier date is kept.
  dir_.Write("mirror/a.htm.meta", "Wed, 1 Jan 1997 00:00:00 GMT\r\n");
  // One replacement is spared, which lets the body through and makes the next one, the side file,
  // fail. The case therefore depends on the body being put in place before its side file.
  host::InjectReplacementFaultForTesting(host::ReplacementFault::kReadOnly, /*spared=*/1);
  // The document still counts as stored. With the older date kept, the worst outcome of the next
  // refresh is that the body is sent once more.
  EXPECT_EQ(Fetch("/a.htm"), 200);
  host::InjectReplacementFaultForTesting(host::ReplacementFault::kNone);
  EXPECT_EQ(Mirrored("a.htm"), "new body of a");
  EXPECT_EQ(Mirrored("a.htm.meta"), "Wed, 1 Jan 1997 00:00:00 GMT\r\n");
  EXPECT_TRUE(Log().ends_with("  gotcha.\r\n  Side file not written (" + (dir_ / "mirror/a.htm.meta") +
                              ": Read-only file system)\r\n"))
      << Log();
  // The read-only reason is a new one, so it adds a second line.
  EXPECT_EQ(told.size(), 2u);
  // The first reason stays the one reported, even after a different one has joined the record.
  EXPECT_EQ(failures.FirstReason(), "No space left on device");
}

// A connection closed without an answer uses up an attempt, and the next attempt connects anew.
TEST_F(FetchTest, MakesMaxConnectPlusOneAttemptsOverFreshConnections) {
  struct AttemptCase {
    std::uint8_t maxConnect;
    std::string attempts;  // console text of the attempts
  };
  // The number shown is that of the attempts already made, so "Attempt: 1," stands before the
  // second search and the first attempt has no number. With maxConnect 3 there are four searches.
  const AttemptCase cases[] = {
      {0, "  Searching..  Connect."},
      {3,
       "  Searching..  Connect.  Attempt: 1,  Searching..  Connect.  Attempt: 2,  Searching..  Connect."
       "  Attempt: 3,  Searching..  Connect."},
  };
  std::size_t served = 0;
  for (const AttemptCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.maxConnect));
    options_.maxConnect = c.maxConnect;
    console_.clear();
    // The bound is inclusive: maxConnect 3 scripts four closings, one for each expected attempt.
    for (int i = 0; i <= c.maxConnect; ++i) server_.AnswerNextConnection(CloseAtOnce());
    steady_clock::time_point start = steady_clock::now();
    EXPECT_EQ(Fetch("/a.txt"), 0);
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
    EXPECT_EQ(console_, "GET /a.txt HTTP/1.0\r\n\n" + c.attempts + "\n  NoConnect:  /a.txt\n");
    // The count runs across the cases: 1 after the first and 1 + 4 = 5 after the second. The exact
    // comparison below shows that no further attempt was made.
    served += c.maxConnect + 1u;
    EXPECT_EQ(Requests(served).size(), served);
  }
  EXPECT_TRUE(Log().ends_with("  NoConnect:  /a.txt\r\n"));
}

TEST_F(FetchTest, AStatusOnTheLastPermittedAttemptCounts) {
  // Allows three attempts, and the two closings scripted next use up the first two.
  options_.maxConnect = 2;
  server_.AnswerNextConnection(CloseAtOnce());
  // The status line says 200, but the header is cut before its empty line. Such an answer counts
  // as none, so the fetch must try again rather than store an empty body.
  server_.AnswerNextConnection(ScriptedResponse().Send("HTTP/1.0 200 OK\r\nA:").Close());
  server_.Answer("/a.txt", Respond(kOk, {}, "body"));
  EXPECT_EQ(Fetch("/a.txt"), 200);
  EXPECT_EQ(Mirrored("a.txt"), "body");
  EXPECT_EQ(Requests(3).size(), 3u);
}

// The wait limit applies to each attempt anew, not to the fetch as a whole.
TEST_F(FetchTest, ASilentPeerFailsEachAttemptAfterTheWaitLimit) {
  ReplaceWaitLimit(3);
  options_.maxConnect = 1;
  dir_.Write("mirror/a.txt", "old");
  server_.AnswerOthers(ScriptedResponse().Silence());
  steady_clock::time_point start = steady_clock::now();
  EXPECT_EQ(Fetch("/a.txt"), 0);
  steady_clock::duration took = steady_clock::now() - start;
  // Two attempts of 300 milliseconds make 600; the bound of 550 leaves some slack for the timers.
  EXPECT_GE(took, milliseconds(550));
  EXPECT_LT(took, milliseconds(5000));
  EXPECT_EQ(Mirrored("a.txt"), "old");
  EXPECT_TRUE(Log().ends_with("  NoConnect:  /a.txt\r\n"));
}

TEST_F(FetchTest, ARefusedConnectFailsItsAttemptsAtOnce) {
  options_.maxConnect = 3;
  std::uint16_t closedPort;
  {
    // Opened only to obtain a port number. Once the block ends nothing listens there, so a connect
    // is refused.
    testing::ScriptedServer gone;
    closedPort = gone.port();
  }
  // The bare host name takes its port from this table, so the entry leads the fetch to the closed
  // port.
  dir_.Write("services", "www-http " + std::to_string(closedPort) + "/tcp\n");
  ::testing::internal::CaptureStderr();
  steady_clock::time_point start = steady_clock::now();
  EXPECT_EQ(Fetch("/a.txt"), 0);
  // Four refused attempts fit well within the limit, because a refusal is known at once and does
  // not use up the wait.
  EXPECT_LT(steady_clock::now() - start, milliseconds(3000));
  ::testing::internal::GetCapturedStderr();
  // Asserted, not merely expected, because the next line reads the first element.
  ASSERT_FALSE(report_.reasons.empty());
  EXPECT_EQ(report_.reasons[0], "connect: Connection refused");
}

// When the port or the host cannot be found, a further attempt would not help. The fetch gives up
// after one search and reports it in words of its own.
TEST_F(FetchTest, CannotListenWithoutServiceEntryOrHost) {
  struct ListenCase {
    const char* services;
    const char* address;
  };
  // The first table has an entry "http" but none under the name that the fetch looks up; the
  // second case gives an empty address.
  const ListenCase cases[] = {{"http 80/tcp\n", "127.0.0.1"}, {nullptr, ""}};
  for (const ListenCase& c : cases) {
    if (c.services) dir_.Write("services", c.services);
    console_.clear();
    dir_.Write("run.LOG", "");
    // Preset so that the last check can show that a fetch without a response does not touch it.
    is_html_ = true;
    EXPECT_EQ(Fetch("/a.htm", c.address), 0);
    // There is no "Attempt:" in the text although maxConnect allows three more.
    EXPECT_EQ(console_, "GET /a.htm HTTP/1.0\r\n\n  Searching..  Can't listen..\n");
    EXPECT_EQ(Log(), "GET /a.htm HTTP/1.0\r\n\r\n  Can't listen..\r\n");
    EXPECT_TRUE(is_html_);
  }
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// Encoding applies to the bytes that go to the server. Blanks, control characters and bytes from
// 0x7F up become "%" and two capital hex digits.
TEST_F(FetchTest, PercentEncodesTheRequestTargetOnly) {
  // A line break in a path becomes "%0D%0A", so the text after it cannot turn into a header line
  // of its own. The third path needs its explicit length of 7, as a zero byte would otherwise end
  // it, and the last shows that an existing "%20" is not encoded twice.
  const std::pair<std::string, std::string> cases[] = {
      {"/a b.txt", "/a%20b.txt"},
      {"/a\r\nHost: x\r\n.txt", "/a%0D%0AHost:%20x%0D%0A.txt"},
      {std::string("/\x00\x1f\x7f\x80\xe9\xff", 7), "/%00%1F%7F%80%E9%FF"},
      {"/~a%20/?q=1&r#f", "/~a%20/?q=1&r#f"},
  };
  std::size_t served = 0;
  for (const auto& [path, target] : cases) {
    SCOPED_TRACE(target);
    dir_.Write("run.LOG", "");
    server_.Answer(target, Respond("HTTP/1.0 404 Not Found"));
    EXPECT_EQ(Fetch(path), 404);
    std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    EXPECT_EQ(Requests(++served).back(), request);
    EXPECT_TRUE(Log().starts_with(request)) << Log();
  }
}

// Only the last extension counts, in any case: "/f.htm.gif" is no HTML, and neither is
// "/html/e.gif", where the word stands in a directory name.
TEST_F(FetchTest, IsHtmlLooksAtTheExtensionOfTheFileName) {
  const std::pair<const char*, bool> cases[] = {
      {"/a.htm", true}, {"/b.HTML", true}, {"/c.Htm", true},  {"/d.shtml", true},
      {"/html/e.gif", false}, {"/htm.gif", false}, {"/f.htm.gif", false}, {"/noext", false},
  };
  dir_.Write("mirror/html/.keep", "");
  for (const auto& [path, html] : cases) {
    // Preset to the opposite of the expected value, so a fetch that left it alone would fail the
    // case.
    is_html_ = !html;
    server_.Answer(path, Respond(kOk, {}, "x"));
    EXPECT_EQ(Fetch(path), 200) << path;
    EXPECT_EQ(is_html_, html) << path;
  }
}

// The path itself has no extension, so the HTML verdict at the end must come from the local name
// "Index.htm".
TEST_F(FetchTest, APathEndingInASlashIsStoredUnderDefaultName) {
  options_.defaultName = "Index.htm";
  dir_.Write("mirror/sub/.keep", "");
  server_.Answer("/sub/", Respond(kOk, {"Last-modified: D"}, "index"));
  EXPECT_EQ(Fetch("/sub/"), 200);
  EXPECT_EQ(Mirrored("sub/Index.htm"), "index");
  EXPECT_EQ(Mirrored("sub/Index.htm.meta"), "D\r\n");
  EXPECT_TRUE(is_html_);
}

// Five fetches share 900 milliseconds, 180 for each on average, so the pause must be cut short as
// soon as bytes arrive.
TEST_F(FetchTest, ThePauseAfterTheRequestEndsWhenTheAnswerArrives) {
  for (int i = 0; i < 5; ++i) server_.Answer("/" + std::to_string(i), Respond(kOk, {}, "x"));
  steady_clock::time_point start = steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Fetch("/" + std::to_string(i)), 200);
  EXPECT_LT(steady_clock::now() - start, milliseconds(900));
}

TEST_F(FetchTest, TheLeftoverOfALongNameIsNeverACutNameOfAnotherFile) {
  // A local name of 250 characters: its partial file's name is longer than 255, and a name cut
  // there would be the name of another file beside it.
  std::string mirror = dir_ / "mirror";
  // The subtraction allows for the mirror path, one slash and ".htm", which brings the full local
  // name to 250 characters. It is unsigned, so the mirror path must not be longer than 245.
  std::string name = std::string(250 - mirror.size() - 1 - 4, 'n') + ".htm";
  // Five more characters bring the name to 255, the point at which a bounded string would cut the
  // longer partial name.
  std::string cut = name + ".$PAR";
  dir_.Write("mirror/" + cut, "another file");
  server_.Answer("/" + name, Respond(kOk, {}, "body"));
  EXPECT_EQ(Fetch("/" + name), 200);
  EXPECT_EQ(Mirrored(name), "body");
  // Creating, renaming or clearing a partial file under the cut name would have destroyed this
  // neighbour.
  EXPECT_EQ(Mirrored(cut), "another file");
}

TEST_F(FetchTest, TheQuitCheckAndAnUncreatableDirectoryEndTheFetchBeforeAnyRequest) {
  // The check is asked before the first attempt, so a run that is halting opens no connection for
  // this document.
  FetchResult halted = FetchDocument(options_, Str255("/a.htm"), lines_, report_, [] { return true; });
  EXPECT_EQ(halted.outcome, FetchOutcome::kHalted);

  dir_.Write("mirror/file.htm", "a file where a directory is wanted");
  // "file.htm" exists as a file, so the directory of that name cannot be made, and the existing
  // file must survive the try.
  FetchResult blocked = FetchDocument(options_, Str255("/file.htm/b.htm"), lines_, report_, nullptr);
  EXPECT_EQ(blocked.outcome, FetchOutcome::kCannotCreate);
  EXPECT_EQ(Mirrored("file.htm"), "a file where a directory is wanted");
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

// Keeps one connection between fetches. Reuse needs an address with a port, so the server is set
// again here and the tests call KeptFetch instead of Fetch, which would set the bare name.
class KeepAliveTest : public FetchTest {
 protected:
  // The base set-up comes first because it writes the bare address into the options, which the
  // last line here replaces.
  void SetUp() override {
    FetchTest::SetUp();
    server_.KeepConnectionsAlive();
    options_.server = *ParseServerAddress("127.0.0.1:" + std::to_string(server_.port()));
  }
  void TearDown() override {
    // Closes the kept connection first, while the server and the options are still as the test
    // used them.
    kept_.reset();
    FetchTest::TearDown();
  }
  // Passes kept_ both ways: the fetch may use what the previous call left there and leaves its own
  // connection behind when the answer allows it.
  FetchResult KeptFetch(const std::string& path) {
    return FetchDocument(options_, Str255(path), lines_, report_, nullptr, &kept_);
  }
  KeptConnection kept_;
};

const std::string kKeepAlive = "Connection: keep-alive";

// Four answers of different kinds pass over one connection. The 404 page has to be read to its
// ninth byte, or its text would be taken for the start of the next answer.
TEST_F(KeepAliveTest, ADelimitedAnswerThatSaysKeepAliveCarriesTheNextRequest) {
  server_.Answer("/a.htm", Respond(kOk, {kKeepAlive, "Content-Length: 5"}, "aaaaa"));
  server_.Answer("/gone.htm", Respond("HTTP/1.0 404 Not Found", {"Content-Length: 9", kKeepAlive}, "not found"));
  // No length is needed here, since a 304 never has a body.
  server_.Answer("/same.htm", Respond("HTTP/1.0 304 Not Modified", {kKeepAlive}));
  // The lower-case name and the capitals in the value show that both are compared without regard
  // to case.
  server_.Answer("/b.htm", Respond(kOk, {"Content-Length: 3", "connection: Keep-Alive"}, "bbb"));
  for (const char* path : {"/a.htm", "/gone.htm", "/same.htm", "/b.htm"}) {
    FetchResult result = KeptFetch(path);
    EXPECT_TRUE(kept_.has_value()) << path;
    EXPECT_NE(result.outcome, FetchOutcome::kNoConnection) << path;
  }
  EXPECT_EQ(Mirrored("a.htm"), "aaaaa");
  EXPECT_EQ(Mirrored("b.htm"), "bbb");
  ASSERT_TRUE(server_.WaitForServed(4, 5000));
  // A single connection proves the reuse; kept_ holding a value would not be enough, since it
  // could be a new connection each time.
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  // The four requests; a fifth entry may stand for the request the server waits for.
  std::vector<std::string> requests = server_.Requests();
  ASSERT_GE(requests.size(), 4u);
  // Drops the entry of a request that the server may still be waiting for, so that the loop looks
  // at the four complete ones.
  requests.resize(4);
  for (const std::string& request : requests) {
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) + "\r\nUser-Agent: siltrow/1.2\r\nConnection: keep-alive\r\n"),
              std::string::npos)
        << ::testing::PrintToString(request);
  }
}

TEST_F(KeepAliveTest, AnAnswerThatCannotBeDelimitedOrSaysNothingEndsItsConnection) {
  // The next answer can be found only if this one's end is known. Without a length the close is
  // the end, and with length 1 and the body "xyz" two surplus bytes follow, so neither connection
  // can carry another request.
  const std::pair<const char*, ScriptedResponse> cases[] = {
      {"no keep-alive", Respond(kOk, {"Content-Length: 1"}, "x")},
      {"no length", ScriptedResponse().Send(HttpResponse(kOk, {kKeepAlive}, "x")).Close()},
      {"more bytes than the length", Respond(kOk, {kKeepAlive, "Content-Length: 1"}, "xyz")},
      {"an error page of unknown length", Respond("HTTP/1.0 404 Not Found", {kKeepAlive}, "gone")},
  };
  for (const auto& [name, response] : cases) {
    server_.Answer("/x.htm", response);
    KeptFetch("/x.htm");
    EXPECT_FALSE(kept_.has_value()) << name;
  }
}

TEST_F(KeepAliveTest, AConnectionTheServerClosedMeanwhileIsReplacedWithoutAnAttempt) {
  // One attempt is all there is. If replacing the closed connection counted as an attempt, the
  // second fetch would have none left.
  options_.maxConnect = 0;
  server_.Answer("/a.htm", ScriptedResponse().Send(HttpResponse(kOk, {kKeepAlive, "Content-Length: 1"}, "a")).Close());
  server_.Answer("/b.htm", Respond(kOk, {"Content-Length: 1"}, "b"));
  EXPECT_EQ(KeptFetch("/a.htm").outcome, FetchOutcome::kStored);
  // The connection is kept on the word of the answer; that the server closes it right afterwards
  // is discovered only at the next use.
  ASSERT_TRUE(kept_.has_value());
  // Waits until the server is done with the first connection, so that the second fetch really
  // meets a closed one.
  ASSERT_TRUE(server_.WaitForServed(1, 5000));
  console_.clear();
  EXPECT_EQ(KeptFetch("/b.htm").outcome, FetchOutcome::kStored);
  EXPECT_EQ(Mirrored("b.htm"), "b");
  EXPECT_EQ(console_.find("Attempt"), std::string::npos) << console_;
  EXPECT_EQ(server_.ConnectionCount(), 2u);
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

// A kept connection is used again only while nothing waits on it. Otherwise the surplus bytes
// would be stored as the document "/b.htm".
TEST_F(KeepAliveTest, BytesThatArriveAfterTheBodyAreNeverTheNextAnswer) {
  // A length too short for what the server sends, the surplus shaped like an answer.
  server_.Answer("/a.htm", ScriptedResponse()
                               .Send(HttpResponse(kOk, {kKeepAlive, "Content-Length: 3"}, "aaa"))
                               .Pause(50)
                               .Send("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nforged")
                               .Silence(2000));
  server_.Answer("/b.htm", Respond(kOk, {"Content-Length: 6"}, "real b"));
  EXPECT_EQ(KeptFetch("/a.htm").outcome, FetchOutcome::kStored);
  // The surplus had not been sent when the body ended at its third byte, so the connection still
  // looked fit to keep.
  ASSERT_TRUE(kept_.has_value());
  // Longer than the server's pause of 50, so the surplus has arrived before the next request looks
  // at the connection.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(KeptFetch("/b.htm").outcome, FetchOutcome::kStored);
  EXPECT_EQ(Mirrored("b.htm"), "real b");
}

// A move is followed when the Location leads to the same scheme, host and port; otherwise it is
// logged and the outcome is that of an error status.
TEST_F(KeepAliveTest, MovesOnTheSameServerAreFollowedAndOthersAreErrors) {
  options_.defaultName = "Index.htm";
  const std::string self = "http://127.0.0.1:" + std::to_string(server_.port());
  struct MoveCase {
    const char* name;
    std::string path;
    std::string location;
    std::optional<std::string> movedTo;  // nothing: not followed
    std::string logged;
  };
  // The fragment "#part" is dropped, and "../b.htm" from "/a/x.htm" gives "/b.htm". In "a longer
  // port" a 0 is appended to the own port, so a comparison of prefixes alone would wrongly take
  // that URL for the server's own.
  const MoveCase cases[] = {
      {"a directory without its slash", "/docs", "/docs/", "/docs/", "  Moved to: /docs/"},
      {"a relative location", "/a/x.htm", "../b.htm", "/b.htm", "  Moved to: /b.htm"},
      {"the server's own absolute URL", "/old.htm", self + "/new.htm#part", "/new.htm", "  Moved to: /new.htm"},
      {"another server", "/away.htm", "http://elsewhere.example/x.htm", std::nullopt,
       "  Moved elsewhere: http://elsewhere.example/x.htm"},
      {"another scheme", "/tls.htm", "https://127.0.0.1:" + std::to_string(server_.port()) + "/tls.htm", std::nullopt,
       "  Moved elsewhere: https://127.0.0.1:" + std::to_string(server_.port()) + "/tls.htm"},
      {"the own URL without its scheme", "/bare.htm", "//127.0.0.1:" + std::to_string(server_.port()) + "/new.htm",
       "/new.htm", "  Moved to: /new.htm"},
      {"the own URL in capitals", "/caps.htm", "HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/new.htm",
       "/new.htm", "  Moved to: /new.htm"},
      {"a longer port", "/port.htm", self + "0/x.htm", std::nullopt, "  Moved elsewhere: " + self + "0/x.htm"},
  };
  server_.Answer("/docs/", Respond(kOk, {kKeepAlive, "Content-Length: 4"}, "docs"));
  server_.Answer("/b.htm", Respond(kOk, {kKeepAlive, "Content-Length: 1"}, "b"));
  server_.Answer("/new.htm", Respond(kOk, {kKeepAlive, "Content-Length: 3"}, "new"));
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("run.LOG", "");
    // A copy of the old path (not for "/docs", whose name is the new path's directory).
    const bool earlier = c.path.ends_with(".htm");
    // Left out for "/docs", because a file of that name would prevent the directory needed for
    // "docs/Index.htm".
    if (earlier) dir_.Write("mirror/" + c.path.substr(1), "the earlier copy");
    server_.Answer(c.path, Respond("HTTP/1.1 301 Moved Permanently", {kKeepAlive, "Content-Length: 0", "Location: " + c.location}));
    FetchResult result = KeptFetch(c.path);
    // The line end is part of the search, so a longer target that merely begins with the expected
    // one does not pass.
    EXPECT_NE(Log().find(c.logged + "\r\n"), std::string::npos) << Log();
    // The copy of the old path is never deleted by a move.
    if (earlier) {
      EXPECT_EQ(Mirrored(c.path.substr(1)), "the earlier copy");
    }
    if (c.movedTo) {
      // Must hold before the next line reads the value.
      ASSERT_TRUE(result.movedTo.has_value());
      EXPECT_EQ(result.movedTo->str(), *c.movedTo);
      // The outcome belongs to the path moved to, not to the 301 that led there.
      EXPECT_EQ(result.outcome, FetchOutcome::kStored) << Log();
    } else {
      EXPECT_FALSE(result.movedTo.has_value());
      EXPECT_EQ(result.outcome, FetchOutcome::kErrorStatus);
    }
  }
  EXPECT_EQ(Mirrored("docs/Index.htm"), "docs");
  EXPECT_EQ(Mirrored("b.htm"), "b");
  EXPECT_EQ(Mirrored("new.htm"), "new");
}

TEST_F(KeepAliveTest, AMoveInACircleEndsAfterFiveMoves) {
  // The path moves to itself, so without a bound on the number of moves the fetch would never end.
  server_.Answer("/loop.htm", Respond("HTTP/1.1 302 Found", {kKeepAlive, "Content-Length: 0", "Location: /loop.htm"}));
  FetchResult result = KeptFetch("/loop.htm");
  EXPECT_EQ(result.outcome, FetchOutcome::kErrorStatus);
  std::string log = Log();
  std::size_t moves = 0;
  // Counts the move lines by searching on from one character past the last hit.
  for (std::size_t at = log.find("  Moved to: "); at != std::string::npos; at = log.find("  Moved to: ", at + 1)) ++moves;
  // Six lines for five moves followed: the sixth move is logged before the bound turns it down.
  EXPECT_EQ(moves, 6u);
  EXPECT_NE(log.find("  Error: too many moves\r\n"), std::string::npos) << log;
}

// With browser names the local name depends on the Content-Type, which is not known when the next
// request is made. The refresh must find the stored file from the URL path alone.
TEST_F(KeepAliveTest, ABrowserNameEndsInTheTypeTheServerNamesAndARefreshFindsIt) {
  options_.nameRule = NameRule::kBrowser;
  options_.defaultName = "Index.htm";
  struct TypedCase {
    const char* path;
    const char* type;
    const char* stored;  // below the mirror
  };
  // A name whose extension does not fit the type gets "#" and a new one, as "page.php#.html".
  // "plain.htm" already fits, a name with a query gets ".css" without the "#", and the JSON answer
  // leaves its name alone.
  const TypedCase cases[] = {
      {"/page.php", "text/html; charset=utf-8", "page.php#.html"},
      {"/style.php", "text/css", "style.php#.css"},
      {"/feed.php", "application/xhtml+xml", "feed.php#.html"},
      {"/plain.htm", "text/html", "plain.htm"},
      {"/theme.css?v=2", "text/css", "theme.css?v=2.css"},
      {"/data.php", "application/json", "data.php"},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.path);
    // Two answers for one path, given in order: the first fetch stores the body and the second is
    // told that nothing changed.
    server_.Answer(c.path, {Respond(kOk, {kKeepAlive, "Content-Length: 4", std::string("Content-Type: ") + c.type,
                                          "Last-Modified: New date"},
                                    "body"),
                            Respond("HTTP/1.0 304 Not Modified", {kKeepAlive, "Content-Length: 0"})});
    FetchResult first = KeptFetch(c.path);
    EXPECT_EQ(first.outcome, FetchOutcome::kStored);
    EXPECT_EQ(Mirrored(c.stored), "body");
    EXPECT_EQ(Mirrored(std::string(c.stored) + ".meta"), "New date\r\n");
    EXPECT_TRUE(first.localName.EndsWith(c.stored)) << first.localName.view();
    // The next run asks for the stored copy's date under the URL path, and keeps it.
    FetchResult again = KeptFetch(c.path);
    EXPECT_EQ(again.outcome, FetchOutcome::kNotModified);
    std::string log = Log();
    // Searched from the end, because the log also holds the first request and those of the earlier
    // cases.
    std::size_t request = log.rfind(std::string("GET ") + c.path + " HTTP/1.0\r\n");
    ASSERT_NE(request, std::string::npos) << log;
    // The search begins at the last request, so a date sent earlier cannot satisfy it.
    EXPECT_NE(log.find("If-Modified-Since: New date \r\n", request), std::string::npos) << log.substr(request);
    EXPECT_EQ(again.localName, first.localName);
  }
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

// The exact header line, codings in this order; the tests compare it together with the User-Agent
// line before it.
const std::string kAcceptEncoding = "Accept-Encoding: gzip, deflate, br, zstd\r\n";

// A page that compresses well but not to nothing, large enough for many receives and pieces.
std::string SamplePage() {
  std::string page = "<HTML><BODY>\n";
  // The multiplication scatters the numbers (0, 7919, 15838 and so on, reduced modulo 100003), so
  // neighbouring lines differ. The page comes to about 220 KB.
  for (int n = 0; n < 6000; ++n) page += "<P><A HREF=\"p" + std::to_string(n * 7919 % 100003) + ".htm\">page</A></P>\n";
  return page + "</BODY></HTML>\n";
}

// The bytes of a chunked body: `data` in chunks of `size` bytes, then the last chunk.
std::string Chunked(std::string_view data, std::size_t size) {
  // Ten bytes with size 4 give chunks of 4, 4 and 2 and then the last chunk; empty data gives the
  // last chunk alone. The size must not be 0, or the loop would never advance.
  std::string body;
  for (std::size_t at = 0; at < data.size(); at += size) {
    std::string_view chunk = data.substr(at, size);
    char hex[32];
    // Chunk sizes are written in hexadecimal: 7000 bytes are announced as "1b58".
    std::snprintf(hex, sizeof hex, "%zx", chunk.size());
    body += std::string(hex) + "\r\n" + std::string(chunk) + "\r\n";
  }
  return body + "0\r\n\r\n";
}

// The address forms of today's web, which ask for compressed bodies.
class TodaysFormTest : public FetchTest {
 protected:
  void SetUp() override {
    FetchTest::SetUp();
    options_.acceptEncodings = true;
    address_ = "127.0.0.1:" + std::to_string(server_.port());
  }
  // Goes through Fetch with the address that has a port, as Fetch would otherwise set the bare
  // name again. It returns the outcome, because Fetch's 0 does not tell a cut body from a missing
  // answer.
  FetchOutcome FetchToday(const std::string& path) {
    Fetch(path, address_.c_str());
    return last_.outcome;
  }
  std::string address_;
};

TEST_F(TodaysFormTest, EveryCodingIsAskedForAndStoredDecoded) {
  using testing::Brotli;
  using testing::Gzip;
  using testing::RawDeflate;
  using testing::ZlibDeflate;
  using testing::Zstd;
  const std::string page = SamplePage();
  // The header names the codings; the loop below adds the length or the chunked line and the date.
  struct CodingCase {
    const char* name;
    std::vector<std::string> header;  // besides the framing
    std::string body;                 // as on the wire, before any chunking
    bool chunk;                       // sent chunked rather than with a length
  };
  // Codings are listed in the order applied, so "gzip, br" means br over gzip and decoding begins
  // with br. A transfer coding lies outside the content coding and is undone first, hence
  // Gzip(Brotli(page)) in the last case.
  const CodingCase cases[] = {
      {"gzip", {"Content-Encoding: gzip"}, Gzip(page), false},
      {"x-gzip, never asked for", {"Content-Encoding: x-gzip"}, Gzip(page), false},
      {"deflate in the zlib format", {"Content-Encoding: deflate"}, ZlibDeflate(page), false},
      {"deflate raw", {"Content-Encoding: Deflate"}, RawDeflate(page), false},
      {"br", {"Content-Encoding: br"}, Brotli(page), false},
      {"zstd", {"Content-Encoding: zstd"}, Zstd(page), false},
      {"gzip then br", {"Content-Encoding: gzip, br"}, Brotli(Gzip(page)), false},
      {"identity", {"Content-Encoding: identity"}, page, false},
      {"gzip chunked", {"Content-Encoding: gzip"}, Gzip(page), true},
      {"transfer coding gzip, chunked", {"Transfer-Encoding: gzip, chunked"}, Gzip(page), true},
      {"br within a transfer coding", {"Content-Encoding: br", "Transfer-Encoding: gzip, chunked"}, Gzip(Brotli(page)),
       true},
  };
  for (const CodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks the test data itself: a coded body must be smaller than half the page. For identity,
    // where the sizes are equal, the limit rises to one and a half pages and the check passes.
    ASSERT_LT(c.body.size(), page.size() / 2 + (c.body.size() == page.size() ? page.size() : 0));
    std::vector<std::string> header = c.header;
    std::string wire = c.chunk ? Chunked(c.body, 7000) : c.body;
    if (c.chunk) {
      // Looks at the last header line only, so a case with a transfer coding of its own must list
      // it last and include "chunked" there.
      if (!c.header.back().starts_with("Transfer-Encoding")) header.push_back("Transfer-Encoding: chunked");
    } else {
      // The length counts the bytes on the wire, not the decoded ones.
      header.push_back("Content-Length: " + std::to_string(wire.size()));
    }
    header.push_back("Last-Modified: New date");
    // The answer in pieces, so that decoding meets every split of the stream, and then silence:
    // only the length or the last chunk can end the body.
    server_.Answer("/page.htm", ScriptedResponse().SendInPieces(HttpResponse(kOk, header, wire), 1500, 0).Silence(5000));
    dir_.Write("mirror/page.htm", "the earlier copy");
    EXPECT_EQ(FetchToday("/page.htm"), FetchOutcome::kStored) << Log();
    // Compared through EXPECT_TRUE so that a mismatch prints the size and not the whole page
    // twice.
    EXPECT_TRUE(Mirrored("page.htm") == page) << Mirrored("page.htm").size();
    // The count is that of the decoded bytes, not the smaller number that came over the wire.
    EXPECT_EQ(last_.bytesStored, static_cast<std::int64_t>(page.size()));
    EXPECT_EQ(Mirrored("page.htm.meta"), "New date\r\n");
    const std::vector<std::string> requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find("User-Agent: siltrow/1.2\r\n" + kAcceptEncoding), std::string::npos) << requests.back();
  }
}

// A body that cannot be decoded, would decode beyond the bound or names a coding that cannot
// be undone leaves the earlier copy and its date as they were, with no partial file.
TEST_F(TodaysFormTest, BodiesThatCannotBeDecodedKeepTheCopy) {
  using testing::Gzip;
  using testing::Zstd;
  // One MiB instead of the usual bound keeps the data small. The sample page stays below it, so
  // the cut and corrupt cases fail for their own reason and not for their size.
  options_.mostDecodedBytes = 1 << 20;
  const std::string page = SamplePage();
  const std::string gzip = Gzip(page);
  // Four MiB of zeros lie above the bound, where the ratio of 100 decides: the compressed body
  // would need at least 41944 bytes to be admitted, and zeros compress to far less.
  const std::string zeros(4 << 20, '\0');
  const std::string bomb = Zstd(zeros);
  const std::string halfOfZeros(1 << 19, '\0');
  const auto lengthOf = [](const std::string& body) { return "Content-Length: " + std::to_string(body.size()); };
  struct BadCase {
    const char* name;
    ScriptedResponse response;
    FetchOutcome outcome;
  };
  // Losing 5 bytes cuts into the checksum and length that end a gzip stream, so the decoder knows
  // the body is short although the close looks orderly. In "a known and an unknown" the outer
  // coding cannot be undone, and nothing is stored even though gzip is known.
  const BadCase cases[] = {
      {"cut before its length",
       ScriptedResponse().Send(HttpResponse(kOk, {"Content-Encoding: gzip", lengthOf(gzip)}, gzip.substr(0, gzip.size() / 2))).Close(),
       FetchOutcome::kIncomplete},
      {"cut, no length: the close looks like the end",
       ScriptedResponse().Send(HttpResponse(kOk, {"Content-Encoding: gzip"}, gzip.substr(0, gzip.size() - 5))).Close(),
       FetchOutcome::kIncomplete},
      {"cut chunked, its last chunk there",
       Respond(kOk, {"Content-Encoding: gzip", "Transfer-Encoding: chunked"}, Chunked(gzip.substr(0, gzip.size() / 2), 999)),
       FetchOutcome::kIncomplete},
      {"corrupt", Respond(kOk, {"Content-Encoding: gzip"}, "<HTML>no gzip at all</HTML>"), FetchOutcome::kIncomplete},
      {"corrupt in the middle",
       Respond(kOk, {"Content-Encoding: gzip"}, gzip.substr(0, 100) + std::string(200, 'x') + gzip.substr(300)),
       FetchOutcome::kIncomplete},
      {"a bomb", Respond(kOk, {"Content-Encoding: zstd", lengthOf(bomb)}, bomb), FetchOutcome::kIncomplete},
      {"a bomb inside gzip", Respond(kOk, {"Content-Encoding: zstd, gzip"}, Gzip(bomb)), FetchOutcome::kIncomplete},
      {"a coding not known", Respond(kOk, {"Content-Encoding: compress"}, "\x1f\x9d..."), FetchOutcome::kIncomplete},
      {"a known and an unknown", Respond(kOk, {"Content-Encoding: gzip, rot13"}, gzip), FetchOutcome::kIncomplete},
      {"a transfer coding not known", Respond(kOk, {"Transfer-Encoding: zip, chunked"}, Chunked(gzip, 999)),
       FetchOutcome::kIncomplete},
      // Within the bound: a high ratio below the floor is no bomb.
      {"zeros below the bound", Respond(kOk, {"Content-Encoding: zstd"}, Zstd(halfOfZeros)), FetchOutcome::kStored},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("mirror/page.htm", "the earlier copy");
    dir_.Write("mirror/page.htm.meta", "Old date\r\n");
    dir_.Write("run.LOG", "");
    server_.Answer("/page.htm", c.response);
    EXPECT_EQ(FetchToday("/page.htm"), c.outcome) << Log();
    // Nothing below applies to the stored case, whose copy is checked by its size of 512 KiB.
    if (c.outcome == FetchOutcome::kStored) {
      EXPECT_EQ(Mirrored("page.htm").size(), halfOfZeros.size());
      continue;
    }
    EXPECT_EQ(Mirrored("page.htm"), "the earlier copy");
    EXPECT_EQ(Mirrored("page.htm.meta"), "Old date\r\n");
    EXPECT_FALSE(InMirror("page.htm" + std::string(kPartialBodySuffix)));
    EXPECT_TRUE(Log().ends_with("  Incomplete:  /page.htm\r\n")) << Log();
  }
}

// A bare host name asks for no coding and stores every body as it came, as it always did.
TEST_F(FetchTest, TheBareFormAsksForNoCodingAndStoresTheBytesAsTheyCame) {
  const std::string gzip = testing::Gzip("<HTML>page</HTML>");
  options_.acceptEncodings = false;
  server_.Answer("/a.htm", Respond(kOk, {"Content-Encoding: gzip", "ETag: \"v1\""}, gzip));
  // The chunk framing is removed even for a bare host name, since it belongs to the transfer, but
  // the gzip coding inside it stays.
  server_.Answer("/b.htm", Respond(kOk, {"Transfer-Encoding: gzip, chunked"}, Chunked(gzip, 10)));
  EXPECT_EQ(Fetch("/a.htm"), 200);
  EXPECT_EQ(Fetch("/b.htm"), 200);
  EXPECT_EQ(Mirrored("a.htm"), gzip);
  EXPECT_EQ(Mirrored("b.htm"), gzip);
  // No tag is kept, and a tag in the side file is never sent.
  EXPECT_EQ(Mirrored("a.htm.meta"), "\r\n");
  // Written by hand in the form that today's address forms leave, to show that the tag on the
  // second line is not sent from here.
  dir_.Write("mirror/a.htm.meta", "Old date\r\n\"v1\"\r\n");
  server_.Answer("/a.htm", Respond("HTTP/1.0 304 Not Modified"));
  EXPECT_EQ(Fetch("/a.htm"), 304);
  const std::vector<std::string> requests = Requests(3);
  EXPECT_EQ(requests[0], "GET /a.htm HTTP/1.0\r\n\r\n");
  // The request at index 2 belongs to the refresh. It carries the date alone, with none of the
  // header lines of today's forms.
  EXPECT_EQ(requests[2], "GET /a.htm HTTP/1.0\r\nIf-Modified-Since: Old date \r\n\r\n");
}

// A server that keeps no dates answers by the tag alone: the side file keeps it, and the
// refresh sends it back beside the date.
TEST_F(TodaysFormTest, AnEntityTagAloneGivesNotModified) {
  // With its quotes the tag has 302 characters, more than a line of 255 can hold.
  const std::string longTag = "\"" + std::string(300, 't') + "\"";
  struct TagCase {
    const char* name;
    std::vector<std::string> header;
    std::string sideFile;
    std::string conditions;  // of the refresh
  };
  // The date has the first line of the side file and the tag the second, so a tag without a date
  // is stored after an empty line and the default date is sent beside it. Blanks around the tag
  // are dropped, while the mark of a weak tag stays.
  const TagCase cases[] = {
      {"a tag only", {"ETag: \"v1\""}, "\r\n\"v1\"\r\n",
       "If-Modified-Since: " + std::string(kDefaultDate) + " \r\nIf-None-Match: \"v1\"\r\n"},
      {"a weak tag and a date", {"Last-Modified: Tue, 15 Oct 1996 10:00:00 GMT", "etag:  W/\"5-abc\" "},
       "Tue, 15 Oct 1996 10:00:00 GMT\r\nW/\"5-abc\"\r\n",
       "If-Modified-Since: Tue, 15 Oct 1996 10:00:00 GMT \r\nIf-None-Match: W/\"5-abc\"\r\n"},
      // A tag cut by the line bound would never match: only the date is kept and sent.
      {"a tag too long for its line", {"Last-Modified: D", "ETag: " + longTag}, "D\r\n", "If-Modified-Since: D \r\n"},
      {"no tag", {"Last-Modified: D"}, "D\r\n", "If-Modified-Since: D \r\n"},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a copy the first fetch asks unconditionally, even though the side file of the
    // previous case is still there.
    std::filesystem::remove(dir_ / "mirror/page.htm");
    server_.Answer("/page.htm", {Respond(kOk, c.header, "body"), Respond("HTTP/1.1 304 Not Modified", c.header)});
    EXPECT_EQ(FetchToday("/page.htm"), FetchOutcome::kStored);
    EXPECT_EQ(Mirrored("page.htm.meta"), c.sideFile);
    EXPECT_EQ(FetchToday("/page.htm"), FetchOutcome::kNotModified);
    const std::string request = server_.Requests().back();
    const std::string lead = "GET /page.htm HTTP/1.0\r\nHost: " + address_ + "\r\nUser-Agent: siltrow/1.2\r\n" + kAcceptEncoding;
    // Compares the whole request, so an additional or misplaced header line would be noticed too.
    EXPECT_EQ(request, lead + c.conditions + "\r\n");
    // The 304 leaves the side file as it was.
    EXPECT_EQ(Mirrored("page.htm.meta"), c.sideFile);
  }
}

// The wait a 429 or 503 asks for, in seconds or as a date; other answers ask for none.
TEST_F(TodaysFormTest, RetryAfterOfTooManyRequestsAndUnavailable) {
  // An hour ahead of the start of the test; the case that uses it allows for the seconds that pass
  // until its answer is read.
  const std::time_t inAnHour = std::time(nullptr) + 3600;
  std::tm gmt{};
  gmtime_r(&inAnHour, &gmt);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
  struct RetryCase {
    std::string statusLine;
    std::string retryAfter;
    std::optional<std::int64_t> least, most;
  };
  // The date may give 3590 to 3600 seconds, ten fewer than the hour for a slow run. A date in the
  // past gives 0, which is not the same as no value: "soon" and a missing header give none, and
  // neither do the codes 404 and 500.
  const RetryCase cases[] = {
      {"HTTP/1.1 429 Too Many Requests", "120", 120, 120},
      {"HTTP/1.1 503 Service Unavailable", "0", 0, 0},
      {"HTTP/1.1 503 Service Unavailable", date, 3590, 3600},
      {"HTTP/1.1 429 Too Many Requests", "Thu, 01 Jan 1970 00:00:00 GMT", 0, 0},
      {"HTTP/1.1 429 Too Many Requests", "soon", std::nullopt, std::nullopt},
      {"HTTP/1.1 429 Too Many Requests", "", std::nullopt, std::nullopt},
      {"HTTP/1.1 404 Not Found", "120", std::nullopt, std::nullopt},
      {"HTTP/1.1 500 Internal Server Error", "120", std::nullopt, std::nullopt},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.statusLine + " / " + c.retryAfter);
    std::vector<std::string> header;
    // An empty text stands for an answer without the header, not for a header with an empty value.
    if (!c.retryAfter.empty()) header.push_back("Retry-After: " + c.retryAfter);
    server_.Answer("/busy.htm", Respond(c.statusLine, header));
    EXPECT_EQ(FetchToday("/busy.htm"), FetchOutcome::kErrorStatus);
    EXPECT_EQ(last_.retryAfterSeconds.has_value(), c.least.has_value());
    if (c.least && last_.retryAfterSeconds) {
      EXPECT_GE(*last_.retryAfterSeconds, *c.least);
      EXPECT_LE(*last_.retryAfterSeconds, *c.most);
    }
  }
}

// A move is followed only to a path on the same server that the Location names whole.
TEST_F(KeepAliveTest, ACutLocationOrAnotherSchemeIsNeverFollowed) {
  // With "Location: " the line has 315 characters, so it is cut. A cut path could be the name of
  // another document, which is why it is refused and not asked for.
  const std::string longPath = "/" + std::string(300, 'a') + ".htm";
  // "Location: " and this path make a line of 254 characters: it fits.
  const std::string fittingPath = "/" + std::string(239, 'b') + ".htm";
  std::vector<std::string> filler;
  for (int n = 0; n < 20; ++n) filler.push_back("X-Filler-" + std::to_string(n) + ": x");
  struct MoveCase {
    const char* name;
    std::vector<std::string> header;
    std::optional<std::string> followed;  // the path asked for next
    std::string logged;
  };
  std::vector<std::string> lateCut = filler;
  lateCut.push_back("Location: " + longPath);
  const MoveCase cases[] = {
      {"a cut Location", {"Location: " + longPath}, std::nullopt, "  Error: move target too long"},
      {"a cut Location beyond the kept lines", lateCut, std::nullopt, "  Error: move target too long"},
      {"a Location that just fits", {"Location: " + fittingPath}, fittingPath, "  Moved to: " + fittingPath},
      {"javascript:", {"Location: javascript:alert(1)"}, std::nullopt, "  Moved elsewhere: javascript:alert(1)"},
      {"JavaScript: in capitals", {"Location: JavaScript:void(0)"}, std::nullopt, "  Moved elsewhere: JavaScript:void(0)"},
      {"mailto:", {"Location: mailto:someone@example.com"}, std::nullopt,
       "  Moved elsewhere: mailto:someone@example.com"},
      {"data:", {"Location: data:text/html,<b>x</b>"}, std::nullopt, "  Moved elsewhere: data:text/html,<b>x</b>"},
      {"ftp: to the same host", {"Location: ftp://127.0.0.1/x.htm"}, std::nullopt,
       "  Moved elsewhere: ftp://127.0.0.1/x.htm"},
      {"http: without a server part", {"Location: http:x.htm"}, std::nullopt, "  Moved elsewhere: http:x.htm"},
      // A URL inside the query is part of the path.
      {"a path whose query holds a URL", {"Location: /go?to=http://elsewhere.example/"}, "/go?to=http://elsewhere.example/",
       "  Moved to: /go?to=http://elsewhere.example/"},
      {"a relative path with a colon later", {"Location: ./a:b.htm"}, "/a:b.htm", "  Moved to: /a:b.htm"},
  };
  // Any path not scripted gets a 200, so a move followed by mistake would succeed and show up in
  // the result.
  server_.AnswerOthers(Respond(kOk, {kKeepAlive, "Content-Length: 3"}, "new"));
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("run.LOG", "");
    dir_.Write("mirror/old.htm", "the earlier copy");
    std::vector<std::string> header = c.header;
    header.push_back(kKeepAlive);
    header.push_back("Content-Length: 0");
    server_.Answer("/old.htm", Respond("HTTP/1.1 301 Moved Permanently", header));
    FetchResult result = KeptFetch("/old.htm");
    EXPECT_NE(Log().find(c.logged + "\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Mirrored("old.htm"), "the earlier copy");
    if (c.followed) {
      ASSERT_TRUE(result.movedTo.has_value());
      EXPECT_EQ(result.movedTo->str(), *c.followed);
    } else {
      EXPECT_EQ(result.outcome, FetchOutcome::kErrorStatus);
      EXPECT_FALSE(result.movedTo.has_value());
      // Nothing more was asked than the moved path.
      EXPECT_EQ(Log().find("GET /", Log().find("GET /") + 1), std::string::npos) << Log();
    }
  }
}

// A relative Location resolves against the path before its query, as a browser resolves it.
TEST_F(KeepAliveTest, ARelativeMoveResolvesAgainstThePathBeforeItsQuery) {
  const struct {
    const char* path;
    const char* location;
    const char* followed;
  } cases[] = {
      {"/d/old.htm?from=/x/y", "new.htm", "/d/new.htm"},
      {"/d/list?page=1", "?page=2", "/d/list?page=2"},
      {"/d/old.htm", "../up.htm", "/up.htm"},
  };
  server_.AnswerOthers(Respond(kOk, {kKeepAlive, "Content-Length: 3"}, "new"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server_.Answer(c.path, Respond("HTTP/1.1 301 Moved Permanently",
                                   {std::string("Location: ") + c.location, kKeepAlive, "Content-Length: 0"}));
    FetchResult result = KeptFetch(c.path);
    ASSERT_TRUE(result.movedTo.has_value());
    EXPECT_EQ(result.movedTo->str(), c.followed);
  }
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

// Asked in HTTP/1.1, a server may send a compressed page in chunks and keep the connection
// without saying so; "Connection: close" ends it. A bare host name always asks in HTTP/1.0.
TEST_F(KeepAliveTest, InHttp11ACompressedChunkedAnswerKeepsItsConnection) {
  // Takes effect for the address with a port that this fixture sets; the last fetch of the test
  // shows that a bare name ignores it.
  options_.http11 = true;
  options_.acceptEncodings = true;
  const std::string page = SamplePage();
  const std::string chunked = Chunked(testing::Gzip(page), 4000);
  server_.Answer("/a.htm", Respond("HTTP/1.1 200 OK", {"Content-Encoding: gzip", "Transfer-Encoding: chunked"}, chunked));
  server_.Answer("/b.htm", Respond("HTTP/1.1 200 OK", {"Content-Length: 1"}, "b"));
  server_.Answer("/c.htm", Respond("HTTP/1.1 200 OK", {"Content-Length: 1", "Connection: close"}, "c"));
  server_.Answer("/d.htm", Respond("HTTP/1.0 200 OK", {"Content-Length: 1"}, "d"));
  // In HTTP/1.1 a connection stays open unless the answer says otherwise, so "/a.htm" and "/b.htm"
  // keep it without a word. The HTTP/1.0 answer for "/d.htm" would have had to say keep-alive.
  const struct {
    const char* path;
    bool kept;
  } cases[] = {{"/a.htm", true}, {"/b.htm", true}, {"/c.htm", false}, {"/d.htm", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(KeptFetch(c.path).outcome, FetchOutcome::kStored) << c.path;
    EXPECT_EQ(kept_.has_value(), c.kept) << c.path;
  }
  EXPECT_TRUE(Mirrored("a.htm") == page);
  ASSERT_TRUE(server_.WaitForServed(4, 5000));
  EXPECT_EQ(server_.ConnectionCount(), 2u);  // a, b and c over one; d over the next
  const std::vector<std::string> requests = server_.Requests();
  ASSERT_GE(requests.size(), 4u);
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_TRUE(requests[n].starts_with(std::string("GET ") + cases[n].path + " HTTP/1.1\r\nHost: ")) << requests[n];
  }

  // Without a connection to keep, the request says it ends with the answer.
  server_.AnswerOthers(Respond("HTTP/1.1 304 Not Modified"));
  // Called without a place for a kept connection, which is what makes the request announce the
  // close.
  FetchDocument(options_, Str255("/e.htm"), lines_, report_, nullptr);
  ASSERT_TRUE(server_.WaitForServed(5, 5000));
  EXPECT_NE(server_.Requests().back().find("\r\nConnection: close\r\n"), std::string::npos) << server_.Requests().back();

  // A bare host name keeps the request bytes of old.
  Fetch("/f.htm");
  ASSERT_TRUE(server_.WaitForServed(6, 5000));
  // http11 and acceptEncodings are still on in the options, yet neither changes the request of a
  // bare name.
  EXPECT_EQ(server_.Requests().back(), "GET /f.htm HTTP/1.0\r\n\r\n");
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

// Another host's documents: the scripted server stands for cdn.localhost through Resolve.
class OtherHostTest : public KeepAliveTest {
 protected:
  void SetUp() override {
    KeepAliveTest::SetUp();
    port_ = std::to_string(server_.port());
    std::string bad;
    // Connects the name to the loopback address without a look-up. value() throws if the text does
    // not parse, which fails the set-up rather than a later check.
    options_.resolve = ParseAddressMap("cdn.localhost:" + port_ + ":127.0.0.1", bad).value();
    // The server must be the host that the keys name, because the fetch takes only the path out of
    // a key.
    options_.server = *ParseServerAddress("http://cdn.localhost:" + port_);
    options_.http11 = true;
    options_.defaultName = "Index.htm";
  }
  // Builds a document key: the whole URL, port included, in the form that movedTo also comes back
  // in.
  std::string Key(const std::string& path) const { return "http://cdn.localhost:" + port_ + path; }
  std::string port_;
};

TEST_F(OtherHostTest, AsksTheHostForTheKeysPathAndStoresItInTheHostsFolder) {
  server_.Answer("/css/site.css", Respond(kOk, {kKeepAlive, "Content-Length: 4", "Content-Type: text/css"}, "a{} "));
  FetchResult result = KeptFetch(Key("/css/site.css"));
  EXPECT_EQ(result.outcome, FetchOutcome::kStored);
  EXPECT_TRUE(result.isCss);
  // The folder joins host and port with "_", so documents from two ports of one host do not
  // overwrite each other.
  EXPECT_EQ(Mirrored("#http/cdn.localhost_" + port_ + "/css/site.css"), "a{} ");
  std::vector<std::string> requests = Requests(1);
  ASSERT_FALSE(requests.empty());
  // The target is the path alone, and the Host line carries the key's name and port, not the
  // address connected to.
  EXPECT_TRUE(requests.front().starts_with("GET /css/site.css HTTP/1.1\r\nHost: cdn.localhost:" + port_ + "\r\n"))
      << ::testing::PrintToString(requests.front());
  EXPECT_TRUE(kept_.has_value());
}

TEST_F(OtherHostTest, MovesStayOnTheHostAndComeBackAsKeys) {
  struct MoveCase {
    const char* name;
    std::string location;
    std::optional<std::string> movedTo;  // a key; nothing: not followed
  };
  const MoveCase cases[] = {
      {"a relative location", "../fonts/b.woff", Key("/fonts/b.woff")},
      {"a path of the host", "/fonts/b.woff", Key("/fonts/b.woff")},
      {"the host's own absolute URL", "HTTP://CDN.localhost:" + port_ + "/fonts/b.woff", Key("/fonts/b.woff")},
      {"the same port on another name", "http://127.0.0.1:" + port_ + "/fonts/b.woff", std::nullopt},
      {"a key that would pass the bound of a key", "/" + std::string(250, 'x'), std::nullopt},
  };
  server_.Answer("/fonts/b.woff", Respond(kOk, {kKeepAlive, "Content-Length: 4"}, "font"));
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Answer("/css/a.woff",
                   Respond("HTTP/1.1 302 Found", {kKeepAlive, "Content-Length: 0", "Location: " + c.location}));
    FetchResult result = KeptFetch(Key("/css/a.woff"));
    if (c.movedTo) {
      ASSERT_TRUE(result.movedTo.has_value());
      EXPECT_EQ(result.movedTo->str(), *c.movedTo);
      EXPECT_EQ(result.outcome, FetchOutcome::kStored);
    } else {
      // An unfollowed move gives the error outcome of its 302 and no movedTo, so the caller does
      // not mark some other key as fetched.
      EXPECT_FALSE(result.movedTo.has_value());
      EXPECT_EQ(result.outcome, FetchOutcome::kErrorStatus);
    }
  }
  EXPECT_EQ(Mirrored("#http/cdn.localhost_" + port_ + "/fonts/b.woff"), "font");
}

TEST_F(OtherHostTest, AKeyWithoutALocalNameIsSkippedUnasked) {
  // A host that would make no folder of its own: "%" reads as an escape in a reference.
  options_.server = *ParseServerAddress("http://a%2e:" + port_);
  FetchResult result = KeptFetch("http://a%2e:" + port_ + "/x.css");
  EXPECT_EQ(result.outcome, FetchOutcome::kSkipped);
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(OtherHostTest, AnAddressTheRunRefusesSkipsTheDocumentAndSaysWhy) {
  server_.Answer("/x.css", Respond(kOk, {kKeepAlive, "Content-Length: 1"}, "x"));
  std::vector<std::string> seen;
  // Records the address it is asked about and refuses it, so the test sees both that it was asked
  // and with what.
  options_.admitsAddress = [&seen](const IpAddress& address) {
    seen.push_back(IpAddressText(address));
    return false;
  };
  FetchResult result = KeptFetch(Key("/x.css"));
  EXPECT_EQ(result.outcome, FetchOutcome::kSkipped);
  // One entry only: a refusal ends the document and is not tried again, although maxConnect would
  // allow more attempts.
  EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1"});
  EXPECT_NE(Log().find("Private address refused: " + Key("/x.css") + " (127.0.0.1)\r\n"), std::string::npos) << Log();
  EXPECT_FALSE(InMirror("#http/cdn.localhost_" + port_ + "/x.css"));
  EXPECT_FALSE(kept_.has_value());
  // No request went out over the refused connection.
  EXPECT_TRUE(server_.Requests().empty() || server_.Requests().front().empty());
}

}  // namespace
}  // namespace siltrow

// End-to-end crawls of the built binary against the scripted loopback server, whose answers are
// data: which documents a run requests and in what order, how deep it goes, what the URL table
// holds at most, what lands in the mirror, and what a refresh with rewritten pages asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/file_url.h"
#include "testsupport/file_tree.h"
#include "testsupport/program_runner.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using siltrow::testing::ProgramResult;
using siltrow::testing::ProgramRun;
using siltrow::testing::Respond;
using siltrow::testing::RunBinary;
using siltrow::testing::ScriptedResponse;
using siltrow::testing::ScriptedServer;
using siltrow::testing::SplitLines;
using namespace std::string_literals;

const std::string kDate = "Sat, 02 Mar 2024 10:00:00 GMT";
const std::string kLaterDate = "Sun, 03 Mar 2024 11:30:00 GMT";
const std::string kOk = "HTTP/1.0 200 OK";
const std::string kNotModified = "HTTP/1.0 304 Not Modified";
const std::string kRetryLine = "Retry missed files..(1)";

ScriptedResponse Page(const std::string& body, const std::string& date = kDate) {
  return Respond(kOk, {"Content-Type: text/html", "Last-modified: " + date}, body);
}

// An image whose bytes look like markup, with NUL and high bytes and lone line feeds: stored
// as it came, and never scanned for links.
const std::string kLogo = "GIF89a\0\x01\x80\xff<A HREF=\"trap.htm\">\n<IMG SRC=\"trap.gif\">\r\r\n"s +
                          std::string(3000, '<') + "\0>\0"s;

// A small site: pages in subdirectories, an image, "./" and "../" links, a fragment, an external
// link, a filtered extension, a directory link, a page the server fails once, and a page that
// is reached from two places. The levels, with /index.htm at 1:
//   2: /about.htm /docs/guide.htm /img/logo.gif /flaky.htm /docs/
//   3: /docs/deep/page.htm /docs/deep/other.htm, and /docs/deep/late.htm once /flaky.htm comes
//   4: /bottom.htm
const std::map<std::string, std::string> kSite = {
    {"/index.htm",
     "<HTML><BODY><A HREF=\"about.htm\">About</A> <a href = \"docs/guide.htm#intro\">Guide</a>\r\n"
     "<IMG SRC=\"img/logo.gif\" ALT=\"logo\"> <A HREF=\"http://elsewhere.example/x.htm\">away</A>\r\n"
     "<A HREF=\"notes.txt\">notes</A> <A HREF=\"#top\">top</A> <A HREF=\"./about.htm\">again</A>\r\n"
     "<A HREF=\"flaky.htm\">flaky</A> <A HREF=\"docs/\">docs</A></BODY></HTML>\r\n"},
    {"/about.htm", "<P><A HREF=\"index.htm\">home</A> <A HREF=\"docs/deep/page.htm\">deep</A></P>"},
    {"/docs/guide.htm",
     "<A HREF=\"../about.htm\">about</A><A HREF=\"deep/other.htm\">other</A>"
     "<IMG SRC=\"../img/logo.gif\"><A HREF=\"/docs/\">docs</A>"},
    {"/flaky.htm", "<A HREF=\"docs/deep/late.htm\">late</A>"},
    {"/docs/", "<A HREF=\"guide.htm\">guide</A> <A HREF=\"../index.htm\">up</A>"},
    {"/docs/deep/page.htm", "<A HREF=\"../../bottom.htm\">bottom</A>"},
    {"/docs/deep/other.htm", "<A HREF=\"page.htm\">page</A>"},
    {"/docs/deep/late.htm", "<P>late</P>"},
    {"/bottom.htm", "<P>bottom</P> <A HREF=\"notes.txt\">notes</A>"},
};

class SiteCrawlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(server_.WriteServicesFile(dir_ / "services"));
  }

  // Every page of kSite as a 200 with kDate; /flaky.htm fails with 503 once before.
  void AnswerSite() {
    for (const auto& [path, body] : kSite) server_.Answer(path, Page(body));
    server_.Answer("/img/logo.gif", Respond(kOk, {"Content-Type: image/gif", "Last-modified: " + kDate}, kLogo));
    server_.Answer("/flaky.htm", {Respond("HTTP/1.0 503 Service Unavailable"), Page(kSite.at("/flaky.htm"))});
  }

  // site.ini: `lines` first, so they win over the settings after them.
  void WriteIni(const std::vector<std::string>& lines) const {
    std::vector<std::string> all = lines;
    all.insert(all.end(), {"Address=127.0.0.1", "GrabStart=/index.htm", "MirrorPath=" + Mirror(), "Extentions=GIF",
                           "MaxLevel=9", "MaxTries=1", "MaxConnect=0"});
    dir_.Write("site.ini", testing::IniText(all));
  }

  // One run; returns the raw requests it made, in order.
  std::vector<std::string> Run(int timeoutSeconds = 20) {
    std::size_t before = server_.Requests().size();
    std::size_t logMark = dir_.Read("site.LOG").size();
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.environment = {{"SILTROW_SERVICES", dir_ / "services"}};
    run.timeoutSeconds = timeoutSeconds;
    ProgramResult result = RunBinary(run);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    run_log_ = SplitLines(dir_.Read("site.LOG").substr(logMark), "\r\n");
    last_out_ = result.out;
    std::vector<std::string> all = server_.Requests();
    EXPECT_TRUE(server_.WaitForServed(all.size(), 5000));
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }

  std::string Mirror() const { return dir_ / "mirror"; }
  std::string Mirrored(const std::string& relative) const { return dir_.Read("mirror/" + relative); }
  std::string UrlOf(const std::string& relative) const { return host::FileUrl(Mirror() + "/" + relative); }

  std::vector<std::string> FilesBelowMirror() const { return testing::FilesOf(testing::SnapshotTree(Mirror())); }

  int LogCount(const std::string& line) const {
    return static_cast<int>(std::count(run_log_.begin(), run_log_.end(), line));
  }

  testing::TempDir dir_;
  ScriptedServer server_;
  std::vector<std::string> run_log_;
  std::string last_out_;
};

// The request-line targets of raw requests.
std::vector<std::string> Targets(const std::vector<std::string>& requests) {
  std::vector<std::string> targets;
  for (const std::string& request : requests) {
    std::size_t end = request.find(" HTTP/1.");
    targets.push_back(request.starts_with("GET ") && end != std::string::npos ? request.substr(4, end - 4)
                                                                               : "unreadable: " + request);
  }
  return targets;
}

TEST_F(SiteCrawlTest, DocumentsComeInTableOrderLevelByLevelDownToMaxLevel) {
  struct DepthCase {
    int maxLevel;
    std::vector<std::string> targets;  // in the order requested
  };
  const DepthCase cases[] = {
      {1, {"/index.htm"}},
      // The failed page comes again in the second pass.
      {2, {"/index.htm", "/about.htm", "/docs/guide.htm", "/img/logo.gif", "/flaky.htm", "/docs/", "/flaky.htm"}},
      // What the failed page links to is queued in the second pass and fetched in it.
      {3,
       {"/index.htm", "/about.htm", "/docs/guide.htm", "/img/logo.gif", "/flaky.htm", "/docs/",
        "/docs/deep/page.htm", "/docs/deep/other.htm", "/flaky.htm", "/docs/deep/late.htm"}},
      {4,
       {"/index.htm", "/about.htm", "/docs/guide.htm", "/img/logo.gif", "/flaky.htm", "/docs/",
        "/docs/deep/page.htm", "/docs/deep/other.htm", "/bottom.htm", "/flaky.htm", "/docs/deep/late.htm"}},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE("MaxLevel " + std::to_string(c.maxLevel));
    std::filesystem::remove_all(Mirror());
    AnswerSite();
    WriteIni({"MaxLevel=" + std::to_string(c.maxLevel)});
    std::vector<std::string> requests = Run();
    std::vector<std::string> expected = c.targets;
    // /docs/deep/page.htm is linked at level 3 (from /about.htm) and at level 4 (from
    // /docs/deep/other.htm). With several connections the deeper link may be scanned first, and
    // a bare host name keeps the level of the first link: /bottom.htm then lies beyond MaxLevel 4.
    const std::vector<std::string> targets = Targets(requests);
    if (testing::FetchesInParallel() && std::find(targets.begin(), targets.end(), "/bottom.htm") == targets.end()) {
      std::erase(expected, std::string("/bottom.htm"));
    }
    EXPECT_EQ(testing::InRequestOrder(targets), testing::InRequestOrder(expected));
    // A first run holds no copy yet, so no request is conditional.
    for (const std::string& request : requests) EXPECT_EQ(request.find("If-Modified-Since"), std::string::npos);
    // One retry line for the first pass; the second pass ends with the last pending entry.
    EXPECT_EQ(LogCount(kRetryLine), c.maxLevel >= 2 ? 1 : 0);
    EXPECT_EQ(LogCount("Retry missed files..(2)"), 0);
  }
}

TEST_F(SiteCrawlTest, FullUrlTableDropsFurtherLinksAndTheRunEnds) {
  // Far more links on the start page than the table holds, and than the rewrite keeps apart
  // by their hash; every page also links to one more page of its own.
  constexpr int kLinks = 5000;
  std::string index;
  std::string rewrittenIndex;
  for (int n = 0; n < kLinks; ++n) {
    const std::string name = "p" + std::to_string(n) + ".htm";
    index += "<A HREF=\"" + name + "\">" + std::to_string(n) + "</A>\n";
    rewrittenIndex += "<A HREF=\"" + UrlOf(name) + "\">\r\n" + std::to_string(n) + "</A>\r\n\n";
  }
  server_.Answer("/index.htm", Page(index));
  server_.AnswerOthers(Page("<P>leaf <A HREF=\"beyond.htm\">beyond</A></P>"));
  WriteIni({"MaxTries=0", "FixPaths=True"});
  std::vector<std::string> targets = Targets(Run(60));

  // 512 entries: the start page and the first 511 of its links, each once, in document order.
  std::vector<std::string> expected = {"/index.htm"};
  for (int n = 0; n < 511; ++n) expected.push_back("/p" + std::to_string(n) + ".htm");
  EXPECT_EQ(testing::InRequestOrder(targets), testing::InRequestOrder(expected));
  EXPECT_FALSE(std::filesystem::exists(Mirror() + "/p511.htm"));
  EXPECT_EQ(LogCount("  gotcha."), 512);
  // The twelve keys say it too: the 4489 other links and every page's "beyond.htm".
  EXPECT_EQ(LogCount("Table full: links not queued"), 1);
  EXPECT_NE(last_out_.find("; 4490 links not queued: table full (MaxDocuments=512)"), std::string::npos) << last_out_;
  // Every link of the page leads to its own local copy, also those the table had no room for.
  EXPECT_EQ(Mirrored("index.htm"), rewrittenIndex);
}

TEST_F(SiteCrawlTest, MaxDocumentsSetsHowManyDocumentsTheTableHolds) {
  // The start page links 1200 pages; each of them links one more.
  constexpr int kLinks = 1200;
  std::string index;
  for (int n = 0; n < kLinks; ++n) index += "<A HREF=\"p" + std::to_string(n) + ".htm\">" + std::to_string(n) + "</A>\n";
  server_.Answer("/index.htm", Page(index));
  server_.AnswerOthers(Page("<P>leaf <A HREF=\"beyond.htm\">beyond</A></P>"));
  std::vector<std::string> site = {"/index.htm"};
  for (int n = 0; n < kLinks; ++n) site.push_back("/p" + std::to_string(n) + ".htm");
  site.push_back("/beyond.htm");
  for (std::size_t capacity : {std::size_t{3}, site.size()}) {
    SCOPED_TRACE(capacity);
    std::filesystem::remove_all(Mirror());
    WriteIni({"MaxTries=0", "MaxDocuments=" + std::to_string(capacity)});
    EXPECT_EQ(testing::InRequestOrder(Targets(Run(60))),
              testing::InRequestOrder(std::vector<std::string>(site.begin(), site.begin() + capacity)));
    // A cut mirror says so: one log line, and the summary counts the links left out.
    bool full = capacity < site.size();
    EXPECT_EQ(LogCount("Table full: links not queued"), full ? 1 : 0);
    const std::string note = "; " + std::to_string(site.size() - 1 - (capacity - 1)) +
                             " links not queued: table full (MaxDocuments=" + std::to_string(capacity) + ")";
    EXPECT_EQ(last_out_.find(note) != std::string::npos, full) << last_out_;
  }
}

TEST_F(SiteCrawlTest, DocumentsAreStoredAsServedAndHtmlIsRewrittenOnlyWithFixPaths) {
  for (bool fixPaths : {false, true}) {
    SCOPED_TRACE(fixPaths ? "FixPaths on" : "FixPaths off");
    std::filesystem::remove_all(Mirror());
    AnswerSite();
    WriteIni({fixPaths ? "FixPaths=True" : "FixPaths=False", "MaxLevel=2"});
    std::vector<std::string> targets = Targets(Run());
    // The markup inside the image is no link.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/trap.htm"), 0);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/trap.gif"), 0);

    EXPECT_EQ(Mirrored("img/logo.gif"), kLogo);
    EXPECT_EQ(Mirrored("img/logo.gif.meta"), kDate + "\r\n");
    EXPECT_EQ(FilesBelowMirror(),
              (std::vector<std::string>{"about.htm", "about.htm.meta", "docs/Index.htm", "docs/Index.htm.meta",
                                        "docs/guide.htm", "docs/guide.htm.meta", "flaky.htm", "flaky.htm.meta",
                                        "img/logo.gif", "img/logo.gif.meta", "index.htm", "index.htm.meta"}));
    if (!fixPaths) {
      for (const char* path : {"/index.htm", "/about.htm", "/docs/guide.htm", "/flaky.htm"}) {
        EXPECT_EQ(Mirrored(std::string(path).substr(1)), kSite.at(path)) << path;
      }
      EXPECT_EQ(Mirrored("docs/Index.htm"), kSite.at("/docs/"));
      continue;
    }
    // Relative values lead to the local copies, "/" values get their directory slash, external
    // and fragment values stay; a tag that the page follows with CR LF gets no second one.
    EXPECT_EQ(Mirrored("index.htm"),
              "<HTML>\r\n<BODY>\r\n<A HREF=\"" + UrlOf("about.htm") + "\">\r\nAbout</A>\r\n <a href=\"" +
                  UrlOf("docs/guide.htm") + "#intro\">\r\nGuide</a>\r\n<IMG SRC=\"img/logo.gif\" ALT=\"logo\">\r\n" +
                  " <A HREF=\"http://elsewhere.example/x.htm\">\r\naway</A>\r\n<A HREF=\"" + UrlOf("notes.txt") +
                  "\">\r\nnotes</A>\r\n <A HREF=\"#top\">\r\ntop</A>\r\n <A HREF=\"" + UrlOf("about.htm") +
                  "\">\r\nagain</A>\r\n<A HREF=\"" + UrlOf("flaky.htm") + "\">\r\nflaky</A>\r\n <A HREF=\"" +
                  UrlOf("docs/") + "\">\r\ndocs</A>\r\n</BODY>\r\n</HTML>\r\n");
    EXPECT_EQ(Mirrored("docs/guide.htm"),
              "<A HREF=\"" + UrlOf("about.htm") + "\">\r\nabout</A>\r\n<A HREF=\"" + UrlOf("docs/deep/other.htm") +
                  "\">\r\nother</A>\r\n<IMG SRC=\"../img/logo.gif\">\r\n<A HREF=\"/docs/\">\r\ndocs</A>\r\n");
    EXPECT_EQ(LogCount("Error renaming file"), 0);
  }
}

TEST_F(SiteCrawlTest, RefreshOfRewrittenPagesAsksForWhatTheyLinkToAndKeepsTheirBytes) {
  const std::string changedBody = "<P>changed <A HREF=\"sub/new.htm\">new</A></P>";
  const std::map<std::string, std::string> pages = {
      {"/index.htm", "<A HREF=\"a.htm\">a</A> <A HREF=\"sub/b.htm\">b</A> <A HREF=\"/abs/c.htm\">c</A>\r\n"
                     "<IMG SRC=\"pic.gif\"> <A HREF=\"sub/\">sub</A>"},
      {"/a.htm", "<A HREF=\"index.htm#top\">home</A>"},
      {"/sub/b.htm", "<A HREF=\"../a.htm\">a</A> <A HREF=\"c.htm\">c</A>"},
      {"/abs/c.htm", "<P>c</P>"},
      {"/sub/c.htm", "<P>sub c</P>"},
      {"/sub/", "<P>sub index</P>"},
  };
  const std::string picture = "GIF89a\0<A HREF=\"x.htm\">"s;
  // The first request of each document gets it; a later one, which must carry the date of the
  // copy, is told that nothing changed, except for /abs/c.htm, which changed.
  for (const auto& [path, body] : pages) server_.Answer(path, {Page(body), Respond(kNotModified)});
  server_.Answer("/abs/c.htm", {Page(pages.at("/abs/c.htm")), Page(changedBody, kLaterDate)});
  server_.Answer("/pic.gif", {Respond(kOk, {"Last-modified: " + kDate}, picture), Respond(kNotModified)});
  server_.Answer("/abs/sub/new.htm", Page("<P>new</P>"));
  WriteIni({"FixPaths=True"});

  const std::vector<std::string> firstOrder = {"/index.htm", "/a.htm",     "/sub/b.htm", "/abs/c.htm",
                                               "/pic.gif",   "/sub/",      "/sub/c.htm"};
  std::vector<std::string> first = Run();
  ASSERT_EQ(testing::InRequestOrder(Targets(first)), testing::InRequestOrder(firstOrder));
  const std::vector<std::string> htmlCopies = {"index.htm", "a.htm", "sub/b.htm", "sub/c.htm", "sub/Index.htm"};
  std::map<std::string, std::string> rewritten;
  for (const std::string& copy : htmlCopies) rewritten[copy] = Mirrored(copy);
  EXPECT_EQ(rewritten["sub/b.htm"], "<A HREF=\"" + UrlOf("a.htm") + "\">\r\na</A>\r\n <A HREF=\"" +
                                        UrlOf("sub/c.htm") + "\">\r\nc</A>\r\n");
  EXPECT_EQ(Mirrored("pic.gif"), picture);

  // The index is answered 304 and only its rewritten copy is there to scan: every page it
  // links to is asked for again, each with the date of its copy; the changed page brings a new
  // link, followed at the end of the table.
  std::vector<std::string> second = Run();
  std::vector<std::string> secondOrder = firstOrder;
  secondOrder.push_back("/abs/sub/new.htm");
  ASSERT_EQ(testing::InRequestOrder(Targets(second)), testing::InRequestOrder(secondOrder));
  for (const std::string& request : second) {
    const std::string target = Targets({request})[0];
    if (target == "/abs/sub/new.htm") {
      EXPECT_EQ(request, "GET /abs/sub/new.htm HTTP/1.0\r\n\r\n");
    } else {
      EXPECT_EQ(request, "GET " + target + " HTTP/1.0\r\nIf-Modified-Since: " + kDate + " \r\n\r\n");
    }
  }
  if (!testing::FetchesInParallel()) {
    EXPECT_EQ(second.back(), "GET /abs/sub/new.htm HTTP/1.0\r\n\r\n");
  }

  // Rewriting a rewritten copy changes no byte; the changed page is the rewrite of its new body.
  for (const std::string& copy : htmlCopies) EXPECT_EQ(Mirrored(copy), rewritten[copy]) << copy;
  EXPECT_EQ(Mirrored("abs/c.htm"), "<P>\r\nchanged <A HREF=\"" + UrlOf("abs/sub/new.htm") + "\">\r\nnew</A>\r\n</P>\r\n");
  EXPECT_EQ(Mirrored("abs/c.htm.meta"), kLaterDate + "\r\n");
  EXPECT_EQ(Mirrored("pic.gif"), picture);
  EXPECT_EQ(LogCount("  not modified."), 6);
  for (const std::string& file : FilesBelowMirror()) EXPECT_EQ(file.find("$TEMP$"), std::string::npos) << file;
}

// With today's address forms an empty HREF names the page itself: the Local rewrite leaves it
// as it is, and a refresh asks for no directory. A bare host name keeps the link of old, the
// file URL of the page's directory, which the refresh then asks for.
TEST_F(SiteCrawlTest, EmptyLinkNamesThePageItselfWithTodaysForms) {
  const std::string page = "<A HREF=\"\">this page</A> <A HREF=\"q.htm\">q</A>";
  // Each document once, then "not modified".
  auto answer = [&] {
    server_.Answer("/index.htm", {Page("<A HREF=\"d/p.htm\">p</A>"), Respond(kNotModified)});
    server_.Answer("/d/p.htm", {Page(page), Respond(kNotModified)});
    server_.Answer("/d/q.htm", {Page("<P>q</P>"), Respond(kNotModified)});
    server_.Answer("/d/", {Page("<P>the directory</P>"), Respond(kNotModified)});
  };
  const std::vector<std::string> pages = {"/index.htm", "/d/p.htm", "/d/q.htm"};

  answer();
  WriteIni({"Address=127.0.0.1:" + std::to_string(server_.port()), "FixPaths=True", "Robots=False"});
  EXPECT_EQ(testing::InRequestOrder(Targets(Run())), testing::InRequestOrder(pages));
  EXPECT_EQ(Mirrored("d/p.htm"), "<A HREF=\"\">\r\nthis page</A>\r\n <A HREF=\"" + UrlOf("d/q.htm") + "\">\r\nq</A>\r\n");
  EXPECT_EQ(testing::InRequestOrder(Targets(Run())), testing::InRequestOrder(pages));

  std::filesystem::remove_all(Mirror());
  answer();
  WriteIni({"FixPaths=True"});
  Run();
  EXPECT_EQ(Mirrored("d/p.htm"), "<A HREF=\"" + UrlOf("d/") + "\">\r\nthis page</A>\r\n <A HREF=\"" + UrlOf("d/q.htm") +
                                     "\">\r\nq</A>\r\n");
  std::vector<std::string> refresh = Targets(Run());
  EXPECT_NE(std::find(refresh.begin(), refresh.end(), "/d/"), refresh.end());
}

// "Extentions=*" follows documents of every type with today's address forms; with a bare host
// name "*" is a word like any other, which no path holds.
TEST_F(SiteCrawlTest, StarAmongTheExtensionsFollowsEveryTypeWithTodaysForms) {
  server_.Answer("/index.htm", Page("<A HREF=\"a.py\">a</A><A HREF=\"f.woff2\">f</A><A HREF=\"feed.xml\">x</A>"
                                    "<A HREF=\"b.htm\">b</A>"));
  for (const std::string path : {"/a.py", "/f.woff2", "/feed.xml"}) {
    server_.Answer(path, Respond(kOk, {"Content-Type: application/octet-stream", "Last-modified: " + kDate}, path));
  }
  server_.Answer("/b.htm", Page("<P>b</P>"));

  WriteIni({"Address=127.0.0.1:" + std::to_string(server_.port()), "Extentions=*", "Robots=False"});
  EXPECT_EQ(testing::InRequestOrder(Targets(Run())),
            testing::InRequestOrder({"/index.htm", "/a.py", "/f.woff2", "/feed.xml", "/b.htm"}));
  EXPECT_EQ(Mirrored("f.woff2"), "/f.woff2");

  WriteIni({"Extentions=*"});
  EXPECT_EQ(testing::InRequestOrder(Targets(Run())), testing::InRequestOrder({"/index.htm", "/b.htm"}));
}

}  // namespace
}  // namespace siltrow

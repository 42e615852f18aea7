// End-to-end runs of the built binary against the scripted loopback server with the address
// forms of today's web: what a page needs to be drawn comes even below MaxLevel, links without
// an extension and pages with a query are asked for as written, and the copy keeps no check a
// browser would fail on disk. Each case also runs with a bare host name, which keeps the crawl
// of old.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/file_url.h"
#include "testsupport/browser.h"
#include "testsupport/file_tree.h"
#include "testsupport/http_server.h"
#include "testsupport/program_runner.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

namespace fs = std::filesystem;
using siltrow::testing::ProgramResult;
using siltrow::testing::ProgramRun;
using siltrow::testing::Respond;
using siltrow::testing::RunBinary;
using siltrow::testing::ScriptedResponse;
using siltrow::testing::ScriptedServer;

const std::string kDate = "Sat, 02 Mar 2024 10:00:00 GMT";
const std::string kOk = "HTTP/1.0 200 OK";
const std::string kNotModified = "HTTP/1.0 304 Not Modified";

// A document of `type` once, then "not modified" for every refresh.
std::vector<ScriptedResponse> Served(const std::string& type, const std::string& body) {
  return {Respond(kOk, {"Content-Type: " + type, "Last-modified: " + kDate}, body), Respond(kNotModified)};
}
std::vector<ScriptedResponse> Page(const std::string& body) { return Served("text/html", body); }

class RequisitesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(server_.WriteServicesFile(dir_ / "services"));
  }

  std::string TodaysAddress() const { return "Address=127.0.0.1:" + std::to_string(server_.port()); }

  // site.ini: `lines` first, so they win over the settings after them.
  void WriteIni(const std::vector<std::string>& lines) const {
    std::vector<std::string> all = lines;
    all.insert(all.end(), {"Address=127.0.0.1", "GrabStart=/index.htm", "MirrorPath=" + Mirror(),
                           "Extentions=GIF PNG CSS JS", "MaxLevel=9", "MaxTries=1", "MaxConnect=0", "Robots=False"});
    dir_.Write("site.ini", testing::IniText(all));
  }

  // One run; the request-line targets it asked for, in order.
  std::vector<std::string> Run() {
    std::size_t before = server_.Requests().size();
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.environment = {{"SILTROW_SERVICES", dir_ / "services"}};
    run.timeoutSeconds = 20;
    ProgramResult result = RunBinary(run);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> all = server_.Requests();
    EXPECT_TRUE(server_.WaitForServed(all.size(), 5000));
    std::vector<std::string> targets;
    for (std::size_t i = before; i < all.size(); ++i) {
      const std::string& request = all[i];
      std::size_t end = request.find(" HTTP/");
      targets.push_back(request.starts_with("GET ") && end != std::string::npos ? request.substr(4, end - 4)
                                                                                 : "unreadable: " + request);
    }
    return targets;
  }

  std::string Mirror() const { return dir_ / "mirror"; }
  std::string Mirrored(const std::string& relative) const { return dir_.Read("mirror/" + relative); }

  testing::TempDir dir_;
  ScriptedServer server_;
};

// Sorted, for runs whose order depends on the connections.
std::vector<std::string> Sorted(std::vector<std::string> targets) {
  std::sort(targets.begin(), targets.end());
  return targets;
}

// A page at MaxLevel brings its stylesheet, whose import brings another, whose url() brings an
// image, and its lazy image; its link to a page a level deeper is not followed. A bare host name
// stops at MaxLevel.
TEST_F(RequisitesTest, RequisitesOfAPageAtMaxLevelComeWhateverTheirDepth) {
  auto answer = [&] {
    server_.Answer("/index.htm", Page("<A HREF=\"a.htm\">a</A>"));
    server_.Answer("/a.htm", Page("<HTML><HEAD><LINK REL=\"stylesheet\" HREF=\"theme.css\"></HEAD>"
                                  "<BODY><IMG SRC=\"blank.gif\" data-src=\"lazy.png\" ALT=\"x\">"
                                  "<A HREF=\"deeper.htm\">deeper</A></BODY></HTML>"));
    server_.Answer("/theme.css", Served("text/css", "@import url(base.css);\nbody { color: #333 }\n"));
    server_.Answer("/base.css", Served("text/css", "p { background: url(file.png) }\n"));
    for (const std::string path : {"/blank.gif", "/lazy.png", "/file.png"}) {
      server_.Answer(path, Served("image/png", "PNG" + path));
    }
    server_.Answer("/deeper.htm", Page("<P>too deep</P>"));
  };

  answer();
  WriteIni({TodaysAddress(), "MaxLevel=2"});
  EXPECT_EQ(Sorted(Run()),
            Sorted({"/index.htm", "/a.htm", "/theme.css", "/blank.gif", "/lazy.png", "/base.css", "/file.png"}));
  EXPECT_EQ(Mirrored("file.png"), "PNG/file.png");

  fs::remove_all(Mirror());
  answer();
  WriteIni({"MaxLevel=2"});
  EXPECT_EQ(Sorted(Run()), Sorted({"/index.htm", "/a.htm"}));
}

// Clean URLs and a paged list: each is asked for as its link names it, stored under a name a
// browser opens as a page, linked by that name in the relative copy, and confirmed by a
// refresh; nothing is asked for twice or as a directory that is not there.
TEST_F(RequisitesTest, LinksWithoutExtensionAreAskedForAsWritten) {
  auto answer = [&] {
    server_.Answer("/index.htm", Page("<a href=\"/about\">about</a> <a href=\"team/\">team</a> "
                                      "<a href=\"api/items?page=2\">items</a>"));
    server_.Answer("/about", Page("<p>about <a href=\"/index.htm\">home</a></p>"));
    server_.Answer("/team/", Page("<p>team <a href=\"../about\">about</a></p>"));
    server_.Answer("/api/items?page=2", Page("<a href=\"items?page=3\">next</a> <a href=\"?page=1\">first</a>"));
    server_.Answer("/api/items?page=3", Page("<a href=\"?page=2\">back</a>"));
    server_.Answer("/api/items?page=1", Page("<a href=\"items?page=2\">next</a>"));
  };
  const std::vector<std::string> pages = {"/index.htm", "/about", "/team/", "/api/items?page=2", "/api/items?page=3",
                                          "/api/items?page=1"};

  answer();
  WriteIni({TodaysAddress(), "FixPaths=True", "LinkStyle=Relative"});
  EXPECT_EQ(Sorted(Run()), Sorted(pages));
  // Each under the name of its type; the pages' links name those very files.
  for (const std::string name : {"about#.html", "team/Index.htm", "api/items?page=2#.html", "api/items?page=3#.html"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(Mirror()) / name)) << name;
  }
  EXPECT_EQ(Mirrored("index.htm"), "<a href=\"about%23.html\">about</a> <a href=\"team/./Index.htm\">team</a> "
                                   "<a href=\"api/items%3Fpage=2%23.html\">items</a>");
  EXPECT_EQ(Mirrored("api/items?page=2#.html"),
            "<a href=\"items%3Fpage=3%23.html\">next</a> <a href=\"items%3Fpage=1%23.html\">first</a>");
  EXPECT_EQ(Mirrored("team/Index.htm"), "<p>team <a href=\"../about%23.html\">about</a></p>");

  testing::TreeSnapshot before = testing::SnapshotTree(Mirror());
  EXPECT_EQ(Sorted(Run()), Sorted(pages));
  EXPECT_EQ(testing::SnapshotTree(Mirror()), before);

  // The Local style links the file that the fetch wrote under the plain name.
  fs::remove_all(Mirror());
  answer();
  WriteIni({TodaysAddress(), "FixPaths=True"});
  Run();
  EXPECT_TRUE(fs::is_regular_file(fs::path(Mirror()) / "about"));
  EXPECT_NE(Mirrored("team/Index.htm").find("\"" + host::FileUrl(Mirror() + "/about") + "\""), std::string::npos)
      << Mirrored("team/Index.htm");

  // A bare host name takes a link without a dot for a directory, as it always did.
  fs::remove_all(Mirror());
  answer();
  WriteIni({"FixPaths=False"});
  std::vector<std::string> bare = Run();
  EXPECT_NE(std::find(bare.begin(), bare.end(), "/about/"), bare.end());
  EXPECT_EQ(std::find(bare.begin(), bare.end(), "/about"), bare.end());
}

// With today's forms a page whose name says no type is scanned in every style: when the server
// says text/html, and on a refresh answered "not modified", when its copy begins as a page.
TEST_F(RequisitesTest, APageWithoutExtensionIsScannedInEveryStyle) {
  for (const char* style : {"FixPaths=False", "FixPaths=True"}) {
    SCOPED_TRACE(style);
    fs::remove_all(Mirror());
    server_.Answer("/index.htm", Page("<a href=\"/about\">about</a>"));
    server_.Answer("/about", Page("<!DOCTYPE html>\n<p>about <a href=\"staff.htm\">staff</a></p>"));
    server_.Answer("/staff.htm", Page("<p>staff</p>"));
    WriteIni({TodaysAddress(), style});
    EXPECT_EQ(Run(), (std::vector<std::string>{"/index.htm", "/about", "/staff.htm"}));
    EXPECT_EQ(Run(), (std::vector<std::string>{"/index.htm", "/about", "/staff.htm"}));
  }
}

// The tag of `page` (from its "<" to its ">") that holds `text`; empty when none does.
std::string TagHolding(const std::string& page, const std::string& text) {
  std::size_t at = page.find(text);
  if (at == std::string::npos) return {};
  std::size_t open = page.rfind('<', at);
  std::size_t close = page.find('>', at);
  if (open == std::string::npos || close == std::string::npos) return {};
  return page.substr(open, close + 1 - open);
}

// INTEGRITY and CROSSORIGIN leave the tags whose links lead to the copy, in both link styles,
// and stay where the link leads to another server; a bare host name keeps every one.
TEST_F(RequisitesTest, ChecksThatACopyOnDiskFailsAreDropped) {
  const std::string page =
      "<html><head><link rel=\"stylesheet\" href=\"s.css\" integrity=\"sha384-abc\" crossorigin=\"anonymous\">"
      "<script src=\"app.js\" crossorigin></script>"
      "<script src=\"https://cdn.example/lib.js\" integrity=\"sha384-def\" crossorigin=\"anonymous\"></script>"
      "</head><body><p>checks</p></body></html>";
  auto answer = [&] {
    server_.Answer("/index.htm", Page(page));
    server_.Answer("/s.css", Served("text/css", "p { color: red }"));
    server_.Answer("/app.js", Served("text/javascript", "var a = 1;"));
  };
  const std::string cdnTag =
      "<script src=\"https://cdn.example/lib.js\" integrity=\"sha384-def\" crossorigin=\"anonymous\">";

  answer();
  WriteIni({TodaysAddress(), "FixPaths=True", "LinkStyle=Relative"});
  Run();
  std::string relative = Mirrored("index.htm");
  EXPECT_NE(relative.find("<link rel=\"stylesheet\" href=\"s.css\">"), std::string::npos) << relative;
  EXPECT_NE(relative.find("<script src=\"app.js\"></script>"), std::string::npos) << relative;
  EXPECT_NE(relative.find(cdnTag), std::string::npos) << relative;

  fs::remove_all(Mirror());
  answer();
  WriteIni({TodaysAddress(), "FixPaths=True"});
  Run();
  std::string local = Mirrored("index.htm");
  for (const std::string name : {"s.css\"", "app.js\""}) {
    std::string tag = TagHolding(local, name);
    EXPECT_FALSE(tag.empty()) << local;
    EXPECT_EQ(tag.find("integrity"), std::string::npos) << tag;
    EXPECT_EQ(tag.find("crossorigin"), std::string::npos) << tag;
  }
  EXPECT_NE(local.find(cdnTag), std::string::npos) << local;

  fs::remove_all(Mirror());
  answer();
  WriteIni({"FixPaths=True"});
  Run();
  std::string bare = Mirrored("index.htm");
  EXPECT_NE(bare.find("integrity=\"sha384-abc\" crossorigin=\"anonymous\""), std::string::npos) << bare;
  EXPECT_NE(bare.find("<script src=\"app.js\" crossorigin>"), std::string::npos) << bare;
}

// The base64 SHA-256 of a file, as INTEGRITY names it; python3 computes it (the web server of
// this suite is python3's too), so the test needs no hash of its own.
std::string Sha256Base64(const std::string& hostPath) {
  ProgramRun run;
  run.program = "/usr/bin/env";
  run.arguments = {"python3", "-c",
                   "import base64,hashlib,sys;"
                   "print(base64.b64encode(hashlib.sha256(open(sys.argv[1],'rb').read()).digest()).decode(),end='')",
                   hostPath};
  ProgramResult result = RunBinary(run);
  return result.exitCode == 0 ? result.out : std::string();
}

// A page whose stylesheet carries INTEGRITY and CROSSORIGIN, served by a real web server and
// drawn by Chromium from the server and from the relative copy: alike, although the copy's
// stylesheet was rewritten. The same copy with the checks put back draws unstyled, which shows
// that they are what a browser refuses.
TEST(RequisitesBrowserTest, ChromiumDrawsTheCopyOfAPageWithChecksAsServed) {
  std::string chromium = testing::ChromiumPath();
  if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed: no browser check of the copy";
  testing::HttpServer server;
  ASSERT_TRUE(server.ok()) << server.startFailure();
  testing::TempDir dir;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  // The absolute url() is rewritten in the copy, so the stored bytes are not the served ones.
  server.Write("chk/style.css",
               "body { margin: 0; background: #2a6 url(/chk/missing.png) }\n"
               "div { width: 400px; height: 300px; background: #c03; border: 8px solid #036 }\n");
  const std::string hash = Sha256Base64(server.root() + "/chk/style.css");
  ASSERT_FALSE(hash.empty());
  const std::string checkedLink =
      "<link rel=\"stylesheet\" href=\"/chk/style.css\" integrity=\"sha256-" + hash + "\" crossorigin=\"anonymous\">";
  server.Write("chk/index.html", "<!DOCTYPE html><html><head><title>checks</title>" + checkedLink +
                                     "</head><body><div></div></body></html>\n");
  ASSERT_TRUE(server.WriteServicesFile(dir / "services"));
  dir.Write("site.ini", testing::IniText({"Address=127.0.0.1:" + std::to_string(server.port()),
                                          "GrabStart=/chk/index.html", "MirrorPath=" + (dir / "mirror"),
                                          "Extentions=CSS", "MaxLevel=3", "MaxTries=0", "FixPaths=True",
                                          "LinkStyle=Relative", "Robots=False"}));
  ProgramRun run;
  run.arguments = {"site.ini"};
  run.workingDirectory = dir.path();
  run.environment = {{"SILTROW_SERVICES", dir / "services"}};
  ProgramResult result = RunBinary(run);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string copy = dir.Read("mirror/chk/index.html");
  ASSERT_NE(copy.find("<link rel=\"stylesheet\" href=\"style.css\">"), std::string::npos) << copy;
  ASSERT_NE(dir.Read("mirror/chk/style.css"), server.Read("chk/style.css"));

  testing::TempDir shots;
  std::string output;
  if (!testing::Screenshot(chromium, origin + "/chk/index.html", shots / "probe.png", output)) {
    GTEST_SKIP() << "Chromium cannot start here: " << output;
  }
  testing::PixelDifference difference =
      testing::CompareDrawings(chromium, origin + "/chk/index.html", "file://" + (dir / "mirror/chk/index.html"));
  EXPECT_EQ(difference.problem, "");
  EXPECT_EQ(difference.differing, 0) << "of " << difference.total << " pixels";

  std::string withChecks = copy;
  withChecks.replace(withChecks.find("href=\"style.css\">"), std::string("href=\"style.css\">").size(),
                     "href=\"style.css\" integrity=\"sha256-" + hash + "\" crossorigin=\"anonymous\">");
  dir.Write("mirror/chk/checked.html", withChecks);
  testing::PixelDifference refused =
      testing::CompareDrawings(chromium, origin + "/chk/index.html", "file://" + (dir / "mirror/chk/checked.html"));
  EXPECT_EQ(refused.problem, "");
  EXPECT_GT(refused.Share(), 0.1) << refused.differing << " of " << refused.total << " pixels";
}

}  // namespace
}  // namespace siltrow

// End-to-end runs of the built binary with FixPaths=True and LinkStyle=Relative against a real
// web server (python3's http.server on the loopback): the mirror is moved after the run and
// must still be browsable there. Every link of every stored page leads to a local file or to
// the server, every page keeps every byte outside its link values, a refresh of the moved
// mirror changes nothing, and a headless Chromium shows the copies as it shows the served
// pages.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testsupport/browser.h"
#include "testsupport/file_tree.h"
#include "testsupport/http_server.h"
#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

namespace fs = std::filesystem;
using siltrow::testing::HttpServer;
using siltrow::testing::ProgramResult;
using siltrow::testing::ProgramRun;
using siltrow::testing::RunBinary;
using siltrow::testing::SnapshotTree;
using siltrow::testing::SplitLines;
using siltrow::testing::TreeSnapshot;

constexpr std::int64_t kServedTime = 1700000000;
constexpr int kMaxLevel = 4;

// Pages added to the example site: directory links, links from the server's root, images and
// a stylesheet in every quoting, a chain that runs beyond MaxLevel, a link answered 404, and
// text whose rendering a line end after a tag would change.
const std::vector<std::pair<std::string, std::string>> kGeneratedPages = {
    {"gen/index.html",
     "<HTML><HEAD><TITLE>Generated</TITLE><LINK REL=stylesheet HREF=/style/site.css></HEAD>\n"
     "<BODY><H1><IMG SRC='/img/logo.gif' ALT=logo>Generated pages</H1>\n"
     "<P><A HREF=\"sub/\">a directory</A>, <a href='/docs/'>the documents</a>, "
     "<A HREF=\"/about.htm#crew\">the crew</A>.</P>\n"
     "<PRE><B>bold</B><I>italic</I>\n<A HREF=\"chain1.htm\">a chain</A>|<A HREF=\"gone.htm\">gone</A>|</PRE>\n"
     "<P><IMG SRC=\"../img/photo.png\" ALT=photo><A HREF=/docs/guide.html>guide</A>.</P>\n"
     "</BODY></HTML>\n"},
    {"gen/sub/index.html",
     "<HTML><HEAD><TITLE>Deep</TITLE><LINK REL=\"stylesheet\" HREF=\"../../style/site.css\"></HEAD>\n"
     "<BODY><H1><IMG SRC=\"/img/logo.gif\" ALT=\"logo\">A deep page</H1>\n"
     "<P><A HREF=\"../\">up</A>, <A HREF=\"./\">here</A>, <A HREF=\"../../index.html\">start</A>, "
     "<A HREF=\"#end\">end</A>.</P>\n"
     "<P><IMG SRC='../../img/photo.png' ALT=photo WIDTH=96 HEIGHT=64><A NAME=\"end\">end</A></P>\n"
     "</BODY></HTML>\n"},
    {"gen/chain1.htm", "<HTML><BODY><P><A HREF=\"chain2.htm\">next</A>.</P></BODY></HTML>\n"},
    {"gen/chain2.htm", "<HTML><BODY><P><A HREF=\"chain3.htm\">next</A>.</P></BODY></HTML>\n"},
    {"gen/chain3.htm", "<HTML><BODY><P>Beyond the level limit.</P></BODY></HTML>\n"},
};

// HREF and SRC values of a page in every quoting, read without the program's own reader.
const std::regex kLinkValue(R"re(\s(?:href|src)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re", std::regex::icase);

struct LinkValue {
  std::size_t start;
  std::size_t size;
  std::string text;
};

std::vector<LinkValue> LinkValues(const std::string& page) {
  std::vector<LinkValue> values;
  for (std::sregex_iterator it(page.begin(), page.end(), kLinkValue), end; it != end; ++it) {
    for (int group = 1; group <= 3; ++group) {
      if (!(*it)[group].matched) continue;
      values.push_back({static_cast<std::size_t>(it->position(group)), static_cast<std::size_t>(it->length(group)),
                        (*it)[group].str()});
    }
  }
  return values;
}

// The page with every link value cut out: what must stay byte for byte.
std::string OutsideLinkValues(const std::string& page) {
  std::string rest;
  std::size_t at = 0;
  for (const LinkValue& value : LinkValues(page)) {
    rest += page.substr(at, value.start - at);
    rest += '\x01';
    at = value.start + value.size;
  }
  return rest + page.substr(at);
}

std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string ReadFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool IsHtmlName(const std::string& name) { return name.ends_with(".htm") || name.ends_with(".html"); }

// The served file behind a stored page: a directory's document is the server's index.html.
std::string ServedName(const std::string& localName) {
  if (localName == "Index.htm") return "index.html";
  if (localName.ends_with("/Index.htm")) return localName.substr(0, localName.size() - 9) + "index.html";
  return localName;
}

// Where the links of a moved mirror lead.
struct LinkCensus {
  int local = 0;                        // relative values naming an existing file
  std::set<std::string> ownServer;      // absolute URLs of the mirrored server, as paths
  std::set<std::string> otherAbsolute;  // absolute URLs elsewhere
  std::vector<std::string> dead;        // "page: value" for every other value
};

LinkCensus CountLinks(const std::string& mirror, const std::string& origin) {
  LinkCensus census;
  for (const auto& entry : fs::recursive_directory_iterator(mirror)) {
    std::string name = fs::relative(entry.path(), mirror).generic_string();
    if (!entry.is_regular_file() || !IsHtmlName(name)) continue;
    for (const LinkValue& value : LinkValues(ReadFile(entry.path().string()))) {
      const std::string& text = value.text;
      if (text.starts_with(origin + "/")) {
        census.ownServer.insert(text.substr(origin.size()));
      } else if (std::regex_search(text, std::regex("^[A-Za-z][A-Za-z0-9+.-]*:"))) {
        census.otherAbsolute.insert(text);
      } else {
        std::string target = PercentDecoded(std::regex_replace(text.substr(0, text.find('#')), std::regex("&amp;"), "&"));
        bool leads = !text.starts_with("/") &&
                     (target.empty() || fs::is_regular_file(entry.path().parent_path() / target));
        if (leads) {
          ++census.local;
        } else {
          census.dead.push_back(name + ": " + text);
        }
      }
    }
  }
  return census;
}

class PortableCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.startFailure();
    std::string start = server_.Read("index.html");
    server_.Write("index.html",
                  start.insert(start.find("</BODY>"), "<P><A HREF=\"gen/\">Generated pages</A></P>\n"));
    for (const auto& [name, bytes] : kGeneratedPages) server_.Write(name, bytes);
    ASSERT_TRUE(testing::SetTreeModified(server_.root(), kServedTime));
    ASSERT_TRUE(server_.WriteServicesFile(dir_ / "services"));
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // One run into `mirror`; its console output.
  std::string Run(const std::string& mirror) {
    dir_.Write("site.ini", testing::IniText({"Address=127.0.0.1:" + std::to_string(server_.port()),
                                             "GrabStart=/index.html", "MirrorPath=" + mirror,
                                             "Extentions=GIF PNG CSS", "MaxLevel=" + std::to_string(kMaxLevel),
                                             "MaxTries=0", "FixPaths=True", "LinkStyle=Relative"}));
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.environment = {{"SILTROW_SERVICES", dir_ / "services"}};
    ProgramResult result = RunBinary(run);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return result.out;
  }

  // A refresh of `mirror`: nothing fetched again, no byte or time of the copy changed; its
  // console output.
  std::string RefreshChangesNothing() {
    EXPECT_TRUE(testing::SetTreeModified(dir_ / "mirror", kServedTime - 1000));
    TreeSnapshot before = SnapshotTree(dir_ / "mirror");
    std::string console = Run(dir_ / "mirror");
    EXPECT_EQ(SnapshotTree(dir_ / "mirror"), before);
    for (const std::string& line : SplitLines(console, "\n")) EXPECT_FALSE(line.ends_with("  gotcha.")) << line;
    return console;
  }

  // Mirrors the site, then moves the mirror elsewhere.
  void MirrorAndMove() {
    Run(dir_ / "mirror");
    fs::rename(dir_ / "mirror", Moved());
  }
  std::string Moved() const { return dir_ / "moved"; }

  HttpServer server_;
  testing::TempDir dir_;
};

TEST_F(PortableCopyTest, MovedMirrorLinksOnlyToItsOwnFilesOrToTheServer) {
  MirrorAndMove();
  LinkCensus census = CountLinks(Moved(), Origin());
  EXPECT_EQ(census.dead, std::vector<std::string>{});
  // What the mirror lacks: a page answered 404 (twice), a text file the extensions leave out,
  // a page beyond MaxLevel.
  EXPECT_EQ(census.ownServer,
            (std::set<std::string>{"/results.htm", "/files/notes.txt", "/gen/gone.htm", "/gen/chain3.htm"}));
  EXPECT_EQ(census.otherAbsolute, std::set<std::string>{"http://www.example.org/regatta.html"});
  EXPECT_GE(census.local, 40);

  // Directory links lead to the directory's document; links from the root become relative.
  std::string generated = dir_.Read("moved/gen/Index.htm");
  for (const char* link : {R"(HREF="sub/./Index.htm")", "href='../docs/./Index.htm'", "SRC='../img/logo.gif'",
                           "HREF=../style/site.css", R"(HREF="../about.htm#crew")"}) {
    EXPECT_NE(generated.find(link), std::string::npos) << link << " in " << generated;
  }
}

TEST_F(PortableCopyTest, EveryStoredPageEqualsTheServedPageOutsideItsLinkValues) {
  MirrorAndMove();
  int pages = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Moved())) {
    std::string name = fs::relative(entry.path(), Moved()).generic_string();
    if (!entry.is_regular_file() || name.ends_with(".meta")) continue;
    SCOPED_TRACE(name);
    std::string stored = dir_.Read("moved/" + name);
    std::string served = server_.Read(ServedName(name));
    if (!IsHtmlName(name)) {
      EXPECT_EQ(stored, served);
      continue;
    }
    ++pages;
    EXPECT_EQ(OutsideLinkValues(stored), OutsideLinkValues(served));
    EXPECT_EQ(LinkValues(stored).size(), LinkValues(served).size());
  }
  // index.html, about.htm, docs/ twice, guide, steering, tides, gen/, gen/sub/, chain1, chain2.
  EXPECT_EQ(pages, 11);
}

TEST_F(PortableCopyTest, RefreshOfTheMovedMirrorIsAllNotModifiedAndChangesNoByte) {
  MirrorAndMove();
  ASSERT_TRUE(testing::SetTreeModified(Moved(), kServedTime - 1000));
  TreeSnapshot before = SnapshotTree(Moved());
  std::string console = Run(Moved());
  EXPECT_EQ(SnapshotTree(Moved()), before);
  int notModified = 0;
  for (const std::string& line : SplitLines(console, "\n")) {
    if (line.ends_with("  not modified.")) ++notModified;
    EXPECT_FALSE(line.ends_with("  gotcha.")) << line;
  }
  // Every stored document: 11 pages, 2 images, 1 stylesheet; the two 404 links stay errors.
  EXPECT_EQ(notModified, 14) << console;
  EXPECT_NE(console.find("Done: 0 fetched, 14 not modified, 2 errors"), std::string::npos) << console;
}

TEST_F(PortableCopyTest, QueriedAndEscapedLinksAreBrowserNamedAndRefreshAsNotModified) {
  // Values whose read-back once asked the server for the rewritten spelling: a queried
  // stylesheet, "%20", "%C3%A9", "&amp;" and an escaped "%".
  server_.Write("esc/index.html",
                "<HTML><HEAD><LINK REL=stylesheet HREF=\"theme.css?2022.1\"></HEAD><BODY>\n"
                "<A HREF=\"a%20b.htm\">1</A> <A HREF='%C3%A9t%C3%A9.htm'>2</A>\n"
                "<A HREF=\"list.htm?a=1&amp;b=2\">3</A> <A HREF=q%25r.htm>4</A>\n</BODY></HTML>\n");
  server_.Write("esc/theme.css", "body { color: #123456 }\n");
  for (const char* name : {"esc/a b.htm", "esc/\xC3\xA9t\xC3\xA9.htm", "esc/list.htm", "esc/q%r.htm"}) {
    server_.Write(name, "<HTML><BODY><A HREF=\"index.html\">up</A></BODY></HTML>\n");
  }
  std::string start = server_.Read("index.html");
  server_.Write("index.html", start.insert(start.find("</BODY>"), "<P><A HREF=\"esc/\">Escapes</A></P>\n"));
  ASSERT_TRUE(testing::SetTreeModified(server_.root(), kServedTime));

  Run(dir_ / "mirror");
  for (const char* name : {"esc/theme.css?2022.1.css", "esc/a%20b.htm", "esc/%C3%A9t%C3%A9.htm",
                           "esc/list.htm?a=1&b=2.htm", "esc/q%25r.htm"}) {
    EXPECT_TRUE(fs::is_regular_file(dir_ / ("mirror/" + std::string(name)))) << name;
  }
  EXPECT_EQ(dir_.Read("mirror/esc/Index.htm"),
            "<HTML><HEAD><LINK REL=stylesheet HREF=\"theme.css%3F2022.1.css\"></HEAD><BODY>\n"
            "<A HREF=\"a%2520b.htm\">1</A> <A HREF='%25C3%25A9t%25C3%25A9.htm'>2</A>\n"
            "<A HREF=\"list.htm%3Fa=1&amp;b=2.htm\">3</A> <A HREF=q%2525r.htm>4</A>\n</BODY></HTML>\n");
  EXPECT_EQ(CountLinks(dir_ / "mirror", Origin()).dead, std::vector<std::string>{});

  std::string console = RefreshChangesNothing();
  // The 14 documents of the site, the escapes page (as "esc/" and as "esc/index.html") and its 5
  // links; the two 404 links stay errors.
  EXPECT_NE(console.find("Done: 0 fetched, 21 not modified, 2 errors"), std::string::npos) << console;
}

TEST_F(PortableCopyTest, StylesheetsAndStyleAttributesLinkWhatTheCopyLacksOnTheServer) {
  // What a page needs to be drawn, of which some is not on the server: in the copy the missing
  // ones lead to the server, as a missing page's link does, and the present ones to the copy.
  server_.Write("req/index.html",
                "<HTML><HEAD><LINK REL=stylesheet HREF=\"a.css\"></HEAD><BODY>\n"
                "<A HREF=\"missing.html\">m</A><P STYLE=\"background:url(gone.png)\">p</P>\n"
                "<IMG SRCSET=\"dot.png 1x, gone2.png 2x\">\n</BODY></HTML>\n");
  server_.Write("req/a.css", "@import url('missing.css');\nbody { background: url(\"dot.png\") }\n"
                             "p { background: url(nope.png) }\n");
  server_.Write("req/dot.png", "\x89PNG\r\n\x1a\n");
  std::string start = server_.Read("index.html");
  server_.Write("index.html", start.insert(start.find("</BODY>"), "<P><A HREF=\"req/\">Requisites</A></P>\n"));
  ASSERT_TRUE(testing::SetTreeModified(server_.root(), kServedTime));

  Run(dir_ / "mirror");
  const std::string origin = Origin();
  EXPECT_EQ(dir_.Read("mirror/req/a.css"), "@import url('" + origin + "/req/missing.css');\nbody { background: url(\"dot.png\") }\n"
                                           "p { background: url(" + origin + "/req/nope.png) }\n");
  std::string page = dir_.Read("mirror/req/Index.htm");
  EXPECT_NE(page.find("STYLE=\"background:url(" + origin + "/req/gone.png)\""), std::string::npos) << page;
  EXPECT_NE(page.find("SRCSET=\"dot.png 1x, " + origin + "/req/gone2.png 2x\""), std::string::npos) << page;
  EXPECT_EQ(CountLinks(dir_ / "mirror", Origin()).dead, std::vector<std::string>{});

  // A refresh reads every rewritten value back to what the server named and changes no byte.
  std::string console = RefreshChangesNothing();
}

TEST_F(PortableCopyTest, APageServedAsHtmlUnderAnotherNameIsStoredUnderAPageName) {
  // The server says application/xhtml+xml for ".xhtml": a page, whose name a browser opening
  // it from disk would not take for one.
  server_.Write("typed/page.xhtml", "<html><body><a href=\"../index.html\">up</a></body></html>\n");
  std::string start = server_.Read("index.html");
  server_.Write("index.html", start.insert(start.find("</BODY>"), "<P><A HREF=\"typed/page.xhtml\">Typed</A></P>\n"));
  ASSERT_TRUE(testing::SetTreeModified(server_.root(), kServedTime));

  Run(dir_ / "mirror");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "mirror/typed/page.xhtml#.html"));
  EXPECT_FALSE(fs::exists(dir_ / "mirror/typed/page.xhtml"));
  EXPECT_NE(dir_.Read("mirror/index.html").find("HREF=\"typed/page.xhtml%23.html\""), std::string::npos)
      << dir_.Read("mirror/index.html");
  EXPECT_NE(dir_.Read("mirror/typed/page.xhtml#.html").find("href=\"../index.html\""), std::string::npos);
  EXPECT_EQ(CountLinks(dir_ / "mirror", Origin()).dead, std::vector<std::string>{});

  // A refresh asks for /typed/page.xhtml again, is told it is unchanged, and changes no byte.
  std::string console = RefreshChangesNothing();
}

TEST_F(PortableCopyTest, ChromiumShowsTheMovedCopiesAsItShowsTheServedPages) {
  std::string chromium = testing::ChromiumPath();
  if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed: no browser check of the copy";
  MirrorAndMove();
  testing::TempDir shots;
  std::string output;
  if (!testing::Screenshot(chromium, Origin() + "/index.html", shots / "probe.png", output)) {
    GTEST_SKIP() << "Chromium cannot start here: " << output;
  }
  struct Page {
    std::string served;  // URL path on the server
    std::string stored;  // file below the moved mirror
  };
  for (const Page& page : {Page{"/index.html", "index.html"}, Page{"/gen/sub/", "gen/sub/Index.htm"},
                           Page{"/docs/guide.html", "docs/guide.html"}}) {
    SCOPED_TRACE(page.stored);
    testing::PixelDifference difference =
        testing::CompareDrawings(chromium, Origin() + page.served, "file://" + Moved() + "/" + page.stored);
    EXPECT_EQ(difference.problem, "");
    EXPECT_EQ(difference.differing, 0) << "of " << difference.total << " pixels";
  }
}

}  // namespace
}  // namespace siltrow

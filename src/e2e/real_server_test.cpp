// End-to-end runs of the built binary against a real web server (python3's http.server on the
// loopback) that serves a copy of the example site: what lands in the mirror, byte for byte,
// with the server's dates; what a refresh asks for and leaves alone; changed and removed pages;
// rewritten links; and the limits of a crawl.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/file_url.h"
#include "testsupport/file_tree.h"
#include "testsupport/http_server.h"
#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using siltrow::testing::FilesOf;
using siltrow::testing::HttpServer;
using siltrow::testing::ProgramResult;
using siltrow::testing::ProgramRun;
using siltrow::testing::RunBinary;
using siltrow::testing::SnapshotTree;
using siltrow::testing::SplitLines;
using siltrow::testing::TreeSnapshot;

// Every served file carries this time, the server's Last-Modified text of it, and a later one
// for a changed page: whole seconds apart, as the server compares dates in seconds.
constexpr std::int64_t kServedTime = 1700000000;
const std::string kServedDate = "Tue, 14 Nov 2023 22:13:20 GMT";
constexpr std::int64_t kChangedTime = kServedTime + 3600;
const std::string kChangedDate = "Tue, 14 Nov 2023 23:13:20 GMT";
// Set on the mirrored files between runs, so that a file written again shows a new time.
constexpr std::int64_t kLongAgo = 1600000000;

const std::string kGotcha = "  gotcha.";
const std::string kNotModified = "  not modified.";
const std::string kNotFound = "  Error HTTP/1.0 404 File not found";

// The URL paths of the example site that a crawl from /index.html reaches with the extensions
// GIF, PNG and CSS, and the one linked page that the site lacks.
const std::vector<std::string> kSitePaths = {
    "/index.html",      "/about.htm",   "/docs/",         "/docs/guide.html",  "/docs/index.html",
    "/docs/advanced/steering.htm",      "/docs/advanced/more/tides.htm",       "/img/logo.gif",
    "/img/photo.png",   "/style/site.css",
};
const std::string kMissingPath = "/results.htm";

// The mirror's name for a URL path (DefaultName for a directory) and the served file behind it.
std::string LocalName(const std::string& urlPath) {
  return urlPath.substr(1) + (urlPath.ends_with("/") ? "Index.htm" : "");
}
std::string ServedName(const std::string& urlPath) {
  return urlPath.substr(1) + (urlPath.ends_with("/") ? "index.html" : "");
}

// The documents and side files a mirror of `urlPaths` consists of, sorted.
std::vector<std::string> MirrorFilesFor(const std::vector<std::string>& urlPaths) {
  std::set<std::string> files;
  for (const std::string& path : urlPaths) {
    files.insert(LocalName(path));
    files.insert(LocalName(path) + ".meta");
  }
  return {files.begin(), files.end()};
}

std::map<std::string, std::string> Expected(const std::vector<std::string>& paths, const std::string& outcome) {
  std::map<std::string, std::string> outcomes;
  for (const std::string& path : paths) outcomes[path] = outcome;
  return outcomes;
}

class RealServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.startFailure();
    ASSERT_TRUE(testing::SetTreeModified(server_.root(), kServedTime));
    ASSERT_TRUE(server_.WriteServicesFile(dir_ / "services"));
    WriteIni({});
  }

  // site.ini for the server: `lines` first, so they win over the defaults of the test below.
  void WriteIni(const std::vector<std::string>& lines) const {
    std::vector<std::string> all = lines;
    all.insert(all.end(), {"Address=127.0.0.1", "GrabStart=/index.html", "MirrorPath=" + Mirror(),
                           "Extentions=GIF PNG CSS", "MaxLevel=5", "MaxTries=0", "UpdateFile=site.upd"});
    dir_.Write("site.ini", testing::IniText(all));
  }

  // One run of the program; the log and the server's access log of that run are kept.
  void Run(const std::vector<std::string>& extraArguments = {}) {
    std::size_t logMark = dir_.Read("site.LOG").size();
    std::size_t accessMark = server_.AccessLog().size();
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.arguments.insert(run.arguments.end(), extraArguments.begin(), extraArguments.end());
    run.workingDirectory = dir_.path();
    run.environment = {{"SILTROW_SERVICES", dir_ / "services"}};
    ProgramResult result = RunBinary(run);
    ASSERT_TRUE(result.started);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    run_log_ = dir_.Read("site.LOG").substr(logMark);
    run_access_ = server_.AccessLog().substr(accessMark);
  }

  std::string Mirror() const { return dir_ / "mirror"; }
  TreeSnapshot MirrorTree() const { return SnapshotTree(Mirror()); }
  std::string Mirrored(const std::string& relative) const { return dir_.Read("mirror/" + relative); }

  // What the latest run logged for each request: the path of the request line and the line
  // that closed its fetch.
  std::map<std::string, std::string> Outcomes() const {
    std::map<std::string, std::string> outcomes;
    std::string path;
    for (const std::string& line : SplitLines(run_log_, "\r\n")) {
      if (line.starts_with("GET ")) {
        path = line.substr(4, line.find(' ', 4) - 4);
      } else if (!path.empty() && line.starts_with("  ")) {
        outcomes[path] = line;
        path.clear();
      }
    }
    return outcomes;
  }

  // The targets the server saw in the latest run, in its own access log.
  std::multiset<std::string> Requested() const {
    static const std::regex kRequest(R"re("GET (\S+) HTTP/1\.0 ?")re");
    std::multiset<std::string> targets;
    for (std::sregex_iterator it(run_access_.begin(), run_access_.end(), kRequest), end; it != end; ++it) {
      targets.insert((*it)[1].str());
    }
    return targets;
  }

  HttpServer server_;
  testing::TempDir dir_;
  std::string run_log_;
  std::string run_access_;
};

TEST_F(RealServerTest, FirstRunStoresEveryWantedFileAsServedWithTheServersDate) {
  Run();
  EXPECT_EQ(FilesOf(MirrorTree()), MirrorFilesFor(kSitePaths));
  for (const std::string& path : kSitePaths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Mirrored(LocalName(path)), server_.Read(ServedName(path)));
    EXPECT_EQ(Mirrored(LocalName(path) + ".meta"), kServedDate + "\r\n");
  }
  std::map<std::string, std::string> expected = Expected(kSitePaths, kGotcha);
  expected[kMissingPath] = kNotFound;
  EXPECT_EQ(Outcomes(), expected);
  // Each document once; the filtered text file and the external page never.
  std::multiset<std::string> requested(kSitePaths.begin(), kSitePaths.end());
  requested.insert(kMissingPath);
  EXPECT_EQ(Requested(), requested);
  EXPECT_EQ(dir_.Read("site.upd").size(), kServedDate.size() + 2);
}

TEST_F(RealServerTest, RefreshRunIsAnsweredNotModifiedAndRewritesNothing) {
  Run();
  ASSERT_TRUE(testing::SetTreeModified(Mirror(), kLongAgo));
  TreeSnapshot before = MirrorTree();
  Run();
  EXPECT_EQ(MirrorTree(), before);
  std::map<std::string, std::string> expected = Expected(kSitePaths, kNotModified);
  expected[kMissingPath] = kNotFound;
  EXPECT_EQ(Outcomes(), expected);
  for (const std::string& path : kSitePaths) {
    EXPECT_NE(run_log_.find("GET " + path + " HTTP/1.0\r\nIf-Modified-Since: " + kServedDate + " \r\n\r\n"),
              std::string::npos)
        << path;
  }
}

TEST_F(RealServerTest, RefreshOffFetchesEverythingAgainAndLogsEachDate) {
  Run();
  WriteIni({"Refresh=False"});
  Run();
  std::map<std::string, std::string> expected = Expected(kSitePaths, kGotcha);
  expected[kMissingPath] = kNotFound;
  EXPECT_EQ(Outcomes(), expected);
  for (const std::string& path : kSitePaths) {
    // The request without a condition, then the server's date on a line of its own.
    EXPECT_NE(run_log_.find("GET " + path + " HTTP/1.0\r\n\r\n" + kServedDate + "\r\n" + kGotcha),
              std::string::npos)
        << path;
    EXPECT_EQ(Mirrored(LocalName(path)), server_.Read(ServedName(path)));
  }
}

TEST_F(RealServerTest, ChangedPageComesAgainAndRemovedPageLosesItsCopyButNotItsDate) {
  Run();
  ASSERT_TRUE(testing::SetTreeModified(Mirror(), kLongAgo));
  TreeSnapshot before = MirrorTree();
  const std::string changed = server_.Read("docs/guide.html") + "<P>Changed for the second run.</P>\n";
  server_.Write("docs/guide.html", changed);
  ASSERT_TRUE(server_.SetModified("docs/guide.html", kChangedTime));
  ASSERT_TRUE(server_.Remove("about.htm"));
  Run();

  std::map<std::string, std::string> expected = Expected(kSitePaths, kNotModified);
  expected["/docs/guide.html"] = kGotcha;
  expected["/about.htm"] = kNotFound;
  expected[kMissingPath] = kNotFound;
  EXPECT_EQ(Outcomes(), expected);

  TreeSnapshot after = MirrorTree();
  EXPECT_EQ(Mirrored("docs/guide.html"), changed);
  EXPECT_EQ(Mirrored("docs/guide.html.meta"), kChangedDate + "\r\n");
  EXPECT_FALSE(after.contains("about.htm"));
  EXPECT_EQ(after.at("about.htm.meta"), before.at("about.htm.meta"));
  for (const char* touched : {"docs/guide.html", "docs/guide.html.meta", "about.htm"}) {
    before.erase(touched);
    after.erase(touched);
  }
  EXPECT_EQ(after, before);
}

TEST_F(RealServerTest, RewrittenLinksNameFilesOfTheMirrorAndASecondRunKeepsThem) {
  WriteIni({"FixPaths=True", "Extentions=GIF PNG CSS TXT"});
  Run();
  const std::string mirrorUrl = host::FileUrl(Mirror() + "/");
  ASSERT_TRUE(mirrorUrl.starts_with("file:///") && mirrorUrl.ends_with("/")) << mirrorUrl;

  static const std::regex kFileUrl("\"(file:[^\"]*)\"");
  std::map<std::string, std::string> pages;
  std::set<std::string> named;
  std::set<std::string> dangling;
  for (const std::string& file : FilesOf(MirrorTree())) {
    if (file.ends_with(".meta") || file.find(".htm") == std::string::npos) continue;
    pages[file] = Mirrored(file);
    const std::string& bytes = pages[file];
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), kFileUrl), end; it != end; ++it) {
      std::string url = (*it)[1].str();
      url = url.substr(0, url.find('#'));
      std::optional<std::string> below = host::PathBelowFileUrl(url, mirrorUrl);
      ASSERT_TRUE(below) << file << ": " << url;
      named.insert(*below);
      if (!std::filesystem::exists(std::filesystem::path(Mirror()) / *below)) dangling.insert(*below);
    }
  }
  EXPECT_EQ(pages.size(), 7u);
  // Every page's links were rewritten, the directory link to the directory itself; only the
  // page the server lacks has no copy to open.
  EXPECT_EQ(named, (std::set<std::string>{"about.htm", "docs/", "docs/advanced/more/tides.htm",
                                          "docs/advanced/steering.htm", "docs/guide.html", "docs/index.html",
                                          "files/notes.txt", "index.html", "results.htm", "style/site.css"}));
  EXPECT_EQ(dangling, std::set<std::string>{"results.htm"});
  EXPECT_EQ(Mirrored("files/notes.txt"), server_.Read("files/notes.txt"));
  EXPECT_EQ(Mirrored("img/logo.gif"), server_.Read("img/logo.gif"));

  Run();
  for (const auto& [file, bytes] : pages) EXPECT_EQ(Mirrored(file), bytes) << file;
  std::map<std::string, std::string> expected = Expected(kSitePaths, kNotModified);
  expected["/files/notes.txt"] = kNotModified;
  expected[kMissingPath] = kNotFound;
  EXPECT_EQ(Outcomes(), expected);
  EXPECT_EQ(run_log_.find("Error renaming file"), std::string::npos);
}

TEST_F(RealServerTest, ExtensionsMaxLevelAndGrabPathBoundTheCrawl) {
  struct CrawlCase {
    const char* name;
    std::vector<std::string> ini;
    std::vector<std::string> arguments;
    std::vector<std::string> fetched;  // URL paths answered 200
  };
  const CrawlCase cases[] = {
      {"only GIF besides HTM",
       {"Extentions=GIF"},
       {},
       {"/index.html", "/about.htm", "/docs/", "/docs/guide.html", "/docs/index.html",
        "/docs/advanced/steering.htm", "/docs/advanced/more/tides.htm", "/img/logo.gif"}},
      {"two levels",
       {"MaxLevel=2"},
       {},
       {"/index.html", "/about.htm", "/docs/", "/docs/guide.html", "/img/logo.gif", "/img/photo.png",
        "/style/site.css"}},
      {"start path on the command line",
       {"MaxLevel=2"},
       {"/docs/advanced/steering.htm"},
       {"/docs/advanced/steering.htm", "/docs/advanced/more/tides.htm", "/docs/guide.html"}},
      {"a start path ending in a slash",
       {"MaxLevel=1"},
       {"/docs/"},
       {"/docs/"}},
  };
  for (const CrawlCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Mirror());
    WriteIni(c.ini);
    Run(c.arguments);
    EXPECT_EQ(FilesOf(MirrorTree()), MirrorFilesFor(c.fetched));
    for (const std::string& path : c.fetched) EXPECT_EQ(Mirrored(LocalName(path)), server_.Read(ServedName(path)));
    std::multiset<std::string> requested(c.fetched.begin(), c.fetched.end());
    bool reachesMissing = std::find(c.fetched.begin(), c.fetched.end(), "/index.html") != c.fetched.end();
    if (reachesMissing) requested.insert(kMissingPath);
    EXPECT_EQ(Requested(), requested);
  }
}

}  // namespace
}  // namespace siltrow

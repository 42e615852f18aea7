// End-to-end runs of the built binary against real documentation, the Python 3.11 library
// reference of Debian's python3.11-doc (a Sphinx site of 530 pages: a stylesheet linked with a
// query, "pydoctheme.css?2022.1", an @import chain of four stylesheets, images in CSS and in
// pages, scripts that lay out the sidebar), served by nginx with Address=http://, eight
// connections and the relative link style. The copy is moved after the run and must work
// there: every link of every page and stylesheet names a file of the copy or the server, a
// refresh is all "not modified" and changes no byte, and headless Chromium draws the copies'
// pages from file:// as it draws the served pages. Skips when the package, nginx or (for the
// drawing) Chromium is missing; .ci/run installs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/browser.h"
#include "testsupport/copy_links.h"
#include "testsupport/file_tree.h"
#include "testsupport/nginx_server.h"
#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

namespace fs = std::filesystem;
using testing::NginxOptions;
using testing::NginxServer;
using testing::NginxSite;
using testing::ProgramResult;
using testing::ProgramRun;
using testing::SnapshotTree;
using testing::SplitLines;
using testing::TreeSnapshot;

const std::string kDocs = "/usr/share/doc/python3.11/html";

// The pages drawn: the start page, a page with a figure and code near its top, and a page in
// another directory with a figure further down.
const std::vector<std::string> kDrawnPages = {"index.html", "library/pathlib.html", "howto/logging.html"};

// The share of a page's pixels that may differ between the served page and its copy. A copy
// that draws right differs here in 0 to 56 of the 1,400,000 pixels (anti-aliased corners
// and edges, which Chromium rasterises slightly otherwise from run to run); a stylesheet
// that does not load changes 9 to 31% of these pages, and the smallest requisite on them, the
// logo of about 24 by 24 pixels, some 500. 0.01% (140 pixels) lies between the two.
constexpr double kMaxDifferingShare = 0.0001;

class RealDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_regular_file(kDocs + "/index.html")) GTEST_SKIP() << "python3.11-doc is not installed";
    if (NginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed";
    NginxOptions options;
    options.sites = {NginxSite{kDocs, "", true, ""}};
    nginx_ = std::make_unique<NginxServer>(options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(nginx_->port()); }
  std::string Moved() const { return dir_ / "moved"; }

  // One run into `mirror`; its console output.
  std::string Run(const std::string& mirror) {
    dir_.Write("docs.ini", testing::IniText({"Address=" + Origin(), "GrabStart=/index.html", "MirrorPath=" + mirror,
                                             "Extentions=CSS JS PNG SVG", "MaxLevel=60", "MaxTries=0",
                                             "FixPaths=True", "LinkStyle=Relative", "Connections=8",
                                             "MaxDocuments=4096"}));
    ProgramRun run;
    run.arguments = {"docs.ini"};
    run.workingDirectory = dir_.path();
    // The sanitizer build takes several times as long as the 0.5 s of an optimised one.
    run.timeoutSeconds = 120;
    ProgramResult result = RunBinary(run);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("not queued"), std::string::npos) << "the table dropped links";
    return result.out;
  }

  // Mirrors the documentation, then moves the mirror elsewhere; the console of the run.
  std::string MirrorAndMove() {
    std::string console = Run(dir_ / "mirror");
    fs::rename(dir_ / "mirror", Moved());
    return console;
  }

  std::unique_ptr<NginxServer> nginx_;
  testing::TempDir dir_;
};

// The documents of a mirror: its files other than side files.
int StoredDocuments(const std::string& mirror) {
  int documents = 0;
  for (const std::string& name : testing::FilesOf(SnapshotTree(mirror))) {
    if (!name.ends_with(".meta")) ++documents;
  }
  return documents;
}

TEST_F(RealDocsTest, EveryLinkOfTheMovedCopyNamesAFileOfTheCopyOrTheServer) {
  MirrorAndMove();
  testing::CopyLinkCensus census = testing::CensusOfCopy(Moved(), Origin());
  EXPECT_EQ(census.dead, std::vector<std::string>{});
  // Nearly all of the 530 pages are linked; each links about a hundred others.
  EXPECT_GE(census.pages, 500);
  EXPECT_GE(census.local, 50000);
  // A link to the server is for a document that the copy lacks (a source text, which the
  // extensions leave out, or a page that the server does not have), never for one it holds.
  for (const std::string& path : census.ownServer) {
    std::string local = path.substr(0, path.find_first_of("?#"));
    EXPECT_FALSE(fs::is_regular_file(Moved() + local)) << path << " is in the copy but linked on the server";
  }
  EXPECT_FALSE(census.ownServer.empty());
  // The @import chain and the queried stylesheet are in the copy.
  for (const char* sheet : {"_static/default.css", "_static/classic.css", "_static/basic.css"}) {
    EXPECT_TRUE(fs::is_regular_file(Moved() + "/" + sheet)) << sheet;
  }
}

TEST_F(RealDocsTest, RefreshOfTheMovedCopyIsAllNotModifiedAndChangesNoByte) {
  MirrorAndMove();
  TreeSnapshot before = SnapshotTree(Moved());
  std::string console = Run(Moved());
  EXPECT_TRUE(SnapshotTree(Moved()) == before) << "the refresh changed the copy";
  int notModified = 0;
  std::vector<std::string> others;
  for (const std::string& line : SplitLines(console, "\n")) {
    if (line.ends_with("  not modified.")) {
      ++notModified;
    } else if (line.ends_with("  gotcha.") || (line.starts_with("  Error") && line.find(" 404 ") == std::string::npos)) {
      others.push_back(line);
    }
  }
  // Every stored document is asked for again and is unchanged; only the pages the server does
  // not have stay errors.
  EXPECT_EQ(others, std::vector<std::string>{});
  int documents = StoredDocuments(Moved());
  EXPECT_EQ(notModified, documents);
  EXPECT_NE(console.find("Done: 0 fetched, " + std::to_string(documents) + " not modified"), std::string::npos)
      << console.substr(console.rfind("Done:") == std::string::npos ? 0 : console.rfind("Done:"));
}

TEST_F(RealDocsTest, ChromiumDrawsTheMovedCopiesAsTheServedPages) {
  std::string chromium = testing::ChromiumPath();
  if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed: no drawing of the copy";
  MirrorAndMove();
  testing::TempDir shots;
  std::string output;
  if (!testing::Screenshot(chromium, Origin() + "/index.html", shots / "probe.png", output)) {
    GTEST_SKIP() << "Chromium cannot start here: " << output;
  }
  for (const std::string& page : kDrawnPages) {
    SCOPED_TRACE(page);
    testing::PixelDifference difference =
        testing::CompareDrawings(chromium, Origin() + "/" + page, "file://" + Moved() + "/" + page);
    ASSERT_EQ(difference.problem, "");
    std::cout << page << ": " << difference.differing << " of " << difference.total << " pixels differ ("
              << 100.0 * difference.Share() << "%)\n";
    EXPECT_LE(difference.Share(), kMaxDifferingShare)
        << difference.differing << " of " << difference.total << " pixels differ";
  }
}

}  // namespace
}  // namespace siltrow

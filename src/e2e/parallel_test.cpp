// End-to-end runs of the built binary with documents fetched in parallel against nginx: the
// same copy as one at a time, several connections in use at once and never more than asked
// for, each document's lines together in the log, and Q stopping the run once the documents in
// flight have ended, and moves onto a document that another fetch is writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testsupport/file_tree.h"
#include "testsupport/nginx_server.h"
#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using testing::NginxAccess;
using testing::NginxOptions;
using testing::NginxServer;
using testing::NginxSite;
using testing::ProgramResult;
using testing::ProgramRun;

constexpr int kPages = 40;

// The files below `root` with their bytes, times aside.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& [path, entry] : testing::SnapshotTree(root)) {
    if (!entry.directory) files[path] = entry.bytes;
  }
  return files;
}

class ParallelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed";
    // An index linking kPages pages, each with an image and a link back.
    std::string index = "<HTML><BODY>\n";
    for (int i = 1; i <= kPages; ++i) {
      std::string name = "p" + std::to_string(i) + ".htm";
      index += "<A HREF=\"" + name + "\">" + name + "</A>\n";
      dir_.Write("site/" + name, "<HTML><BODY><IMG SRC=\"img" + std::to_string(i) + ".gif\"><A HREF=\"index.htm\">up</A>" +
                                     std::string(static_cast<std::size_t>(i) * 997, 'x') + "</BODY></HTML>\n");
      dir_.Write("site/img" + std::to_string(i) + ".gif", "GIF89a" + std::string(static_cast<std::size_t>(i) * 131, '\xff'));
    }
    dir_.Write("site/index.htm", index + "</BODY></HTML>\n");
    NginxOptions options;
    // Moves onto a document that comes slowly, so that the fetch that was moved arrives while
    // another fetch is still writing the target.
    const std::string slow = "    location = /b.htm { limit_rate 16k; }\n"
                             "    location = /slow.htm { limit_rate 16k; }\n"
                             "    location = /a.htm { return 301 /b.htm; }\n"
                             "    location ~ ^/m[0-9]+\\.htm$ { return 301 /slow.htm; }\n";
    options.sites.push_back(NginxSite{dir_ / "site", "localhost", true, slow});
    nginx_.emplace(options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->failure();
  }

  ProgramResult Run(const std::string& mirror, int connections, const std::string& keys = "",
                    const std::string& start = "/index.htm") {
    dir_.Write("site.ini", testing::IniText({"Connections=" + std::to_string(connections),
                                             "Address=http://localhost:" + std::to_string(nginx_->port()),
                                             "GrabStart=" + start, "MirrorPath=" + mirror, "Extentions=GIF",
                                             "MaxTries=1", fix_paths_ ? "FixPaths=True" : "FixPaths=False",
                                             "Robots=False"}));
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.stdinBytes = keys;
    ProgramResult result = testing::RunBinary(run);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return result;
  }
  std::vector<std::string> LogLines() const { return testing::SplitLines(dir_.Read("site.LOG"), "\r\n"); }

  testing::TempDir dir_;
  std::optional<NginxServer> nginx_;
  bool fix_paths_ = false;
};

TEST_F(ParallelTest, TheCopyIsTheSameAndEveryDocumentsLinesStandTogether) {
  Run("one", 1);
  std::size_t sequentialRequests = nginx_->AccessEntries().size();
  std::filesystem::remove(dir_ / "site.LOG");
  Run("eight", 8);
  EXPECT_EQ(FilesBelow(dir_ / "eight"), FilesBelow(dir_ / "one"));
  EXPECT_EQ(FilesBelow(dir_ / "eight").size(), 2u * (2 * kPages + 1));

  // The parallel run's requests came over more than one connection and at most eight.
  std::vector<NginxAccess> entries = nginx_->AccessEntries();
  std::set<std::uint64_t> connections;
  for (std::size_t i = sequentialRequests; i < entries.size(); ++i) connections.insert(entries[i].connection);
  EXPECT_EQ(entries.size() - sequentialRequests, 2u * kPages + 1);
  EXPECT_GT(connections.size(), 1u);
  EXPECT_LE(connections.size(), 8u);

  // In the log each request is followed by its own outcome before the next request begins.
  std::vector<std::string> log = LogLines();
  int requests = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (!log[i].starts_with("GET ")) continue;
    ++requests;
    ASSERT_LT(i + 6, log.size());
    EXPECT_TRUE(log[i + 1].starts_with("Host: localhost:")) << log[i + 1];
    EXPECT_EQ(log[i + 2], "User-Agent: siltrow/1.2");
    EXPECT_EQ(log[i + 3], "Accept-Encoding: gzip, deflate, br, zstd");
    EXPECT_EQ(log[i + 4], "Connection: keep-alive");
    EXPECT_EQ(log[i + 5], "");
    EXPECT_EQ(log[i + 6], "  gotcha.") << log[i];
  }
  EXPECT_EQ(requests, 2 * kPages + 1);

  // A refresh in parallel is all "not modified" and changes nothing.
  testing::TreeSnapshot before = testing::SnapshotTree(dir_ / "eight");
  ProgramResult refresh = Run("eight", 8);
  EXPECT_NE(refresh.out.find("Done: 0 fetched, " + std::to_string(2 * kPages + 1) + " not modified, 0 errors"),
            std::string::npos)
      << refresh.out;
  EXPECT_EQ(testing::SnapshotTree(dir_ / "eight"), before);
}

TEST_F(ParallelTest, QStopsTheRunOnceTheDocumentsInFlightHaveEnded) {
  ProgramResult result = Run("halted", 4, "Q");
  EXPECT_NE(result.out.find("Siltrow Halted."), std::string::npos) << result.out;
  // The Q waits before the first request; nothing is started after it.
  std::vector<std::string> files = testing::FilesOf(testing::SnapshotTree(dir_ / "halted"));
  EXPECT_LE(files.size(), 2u * 4);
  for (const std::string& file : files) EXPECT_FALSE(file.ends_with(".$PART$")) << file;
}

TEST_F(ParallelTest, TwoPathsOfOneLocalFileAreFetchedOneAfterTheOther) {
  // Large bodies, so that two fetches writing the same partial file at once would overlap, and
  // the rewrite of FixPaths, which reads a page back as soon as its fetch has renamed it and
  // writes it through a temporary copy named after its name up to the first ".".
  const std::string big = "GIF89a" + std::string(4 * 1024 * 1024, '\x5a');
  std::string page = "<HTML>";
  for (int n = 0; n < 20000; ++n) page += "<A HREF=\"big.gif\">" + std::string(100, 'p') + "</A>\n";
  dir_.Write("site/big.gif", big);
  dir_.Write("site/page.htm", page + "</HTML>\n");
  // Another local name whose rewrite uses the same temporary copy, "page.$TEMP$".
  dir_.Write("site/page.html", page + "<P>the other page</P></HTML>\n");
  dir_.Write("site/twins.htm", "<A HREF=\"big.gif\">a</A><A HREF=\"x/../big.gif\">b</A>"
                               "<A HREF=\"page.htm\">c</A><A HREF=\"d/../page.htm\">d</A>"
                               "<A HREF=\"page.html\">e</A>\n");
  fix_paths_ = true;
  // The rewrite names the mirror's own directory: the same one for both kinds of run.
  Run("twins", 1, "", "/twins.htm");
  const std::map<std::string, std::string> single = FilesBelow(dir_ / "twins");
  ASSERT_EQ(single.at("big.gif"), big);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(dir_ / "twins");
    Run("twins", 4, "", "/twins.htm");
    // Compared without printing megabytes.
    std::map<std::string, std::string> twins = FilesBelow(dir_ / "twins");
    for (const auto& [name, bytes] : single) {
      if (name.ends_with(".meta")) continue;
      EXPECT_TRUE(twins.count(name) != 0 && twins.at(name) == bytes) << name << " differs from the single run's";
    }
    for (const auto& [name, bytes] : twins) EXPECT_EQ(name.find("$PART$"), std::string::npos) << name;
  }
}

// The partial and side files of a move's target are the target's: a fetch that is moved onto a
// document another fetch is writing waits for it, and neither cuts the other's file short.
TEST_F(ParallelTest, AMoveOntoADocumentInFlightWaitsForIt) {
  const std::string slowBody = "<HTML><BODY>" + std::string(24 * 1024, 's') + "</BODY></HTML>\n";
  dir_.Write("site/b.htm", slowBody);
  dir_.Write("site/slow.htm", slowBody);
  std::string moves = "<A HREF=\"b.htm\">b</A><A HREF=\"a.htm\">a</A>\n";
  dir_.Write("site/moves.htm", moves);
  std::string eight;
  for (int n = 1; n <= 8; ++n) eight += "<A HREF=\"m" + std::to_string(n) + ".htm\">m</A>\n";
  dir_.Write("site/eight.htm", "<A HREF=\"slow.htm\">s</A>" + eight);

  struct Case {
    const char* start;
    int connections;
    const char* target;
  };
  for (const Case& c : {Case{"/moves.htm", 2, "b.htm"}, Case{"/eight.htm", 8, "slow.htm"}}) {
    SCOPED_TRACE(c.start);
    const std::string mirror = std::string("moved") + std::to_string(c.connections);
    std::filesystem::remove(dir_ / "site.LOG");
    ProgramResult result = Run(mirror, c.connections, "", c.start);
    EXPECT_NE(result.out.find(" 0 errors"), std::string::npos) << result.out;
    EXPECT_EQ(dir_.Read(mirror + "/" + c.target), slowBody);
    const std::string log = dir_.Read("site.LOG");
    EXPECT_EQ(log.find("Incomplete"), std::string::npos) << log;
    for (const std::string& file : testing::FilesOf(testing::SnapshotTree(dir_ / mirror))) {
      EXPECT_EQ(file.find("$PART$"), std::string::npos) << file;
    }
  }
}

}  // namespace
}  // namespace siltrow

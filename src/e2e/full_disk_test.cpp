// End-to-end runs over a mirror that cannot take what the run writes: each file may grow only
// to a few kilobytes (the process's file size limit, which fails a write as a full disk does,
// with no privileges needed), and a temporary name is taken by a directory. The earlier copies
// stay whole, and the run says which files it could not store and why: each reason once on
// standard error, every file in the log, and the summary says the copy is not complete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirror/local_paths.h"
#include "testsupport/file_tree.h"
#include "testsupport/program_runner.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using siltrow::testing::FilesOf;
using siltrow::testing::ProgramResult;
using siltrow::testing::ProgramRun;
using siltrow::testing::Respond;
using siltrow::testing::SnapshotTree;

constexpr const char* kOk = "HTTP/1.0 200 OK";
constexpr const char* kNotModified = "HTTP/1.0 304 Not Modified";
const std::string kDate = "Last-Modified: Tue, 15 Oct 1996 10:00:00 GMT";
// What the run's files may grow to: 64 blocks of the shell's ulimit (32 or 64 KiB), far more
// than the log of these runs and far less than a large page.
constexpr const char* kSizeLimitBlocks = "64";
constexpr std::size_t kLargePage = 200 * 1024;
const std::string kReason = "File too large";

// A page of `size` bytes with links to `hrefs`.
std::string Page(const std::vector<std::string>& hrefs, std::size_t size = 0) {
  std::string page = "<HTML><BODY>\n";
  for (const std::string& href : hrefs) page += "<A HREF=\"" + href + "\">x</A>\n";
  if (page.size() < size) page += std::string(size - page.size(), 'z');
  return page + "</BODY></HTML>\n";
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()); }

  void WriteIni(const std::vector<std::string>& lines) const {
    std::vector<std::string> all = lines;
    all.push_back("Address=127.0.0.1:" + std::to_string(server_.port()));
    dir_.Write("site.ini", testing::ScriptedSiteIni(all, dir_ / "mirror"));
  }

  // Runs the program with every file it writes bounded to a few kilobytes. The shell ignores
  // the signal that the limit raises, and the program inherits that, so a write beyond the
  // limit fails as a write to a full disk does.
  ProgramResult RunLimited() const {
    ProgramRun run;
    run.program = "/bin/sh";
    run.arguments = {"-c", std::string("trap '' XFSZ; ulimit -f ") + kSizeLimitBlocks + " && exec \"$0\" \"$@\"",
                     SILTROW_BINARY, "site.ini"};
    run.workingDirectory = dir_.path();
    run.timeoutSeconds = 15;
    ProgramResult result = testing::RunBinary(run);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    return result;
  }

  std::string Log() const { return dir_.Read("site.LOG"); }
  std::string InMirror(const std::string& name) const { return dir_ / ("mirror/" + name); }

  testing::TempDir dir_;
  testing::ScriptedServer server_;
};

// Two large bodies (one with an earlier copy), each tried in two passes, and small documents
// that fit: the reason is told once, each large document's line names its file and the reason,
// and the earlier copy and its date stay as they were.
TEST_F(FullDiskTest, BodiesThatDoNotFitAreNamedAndTheReasonToldOnce) {
  dir_.Write("mirror/big1.htm", "earlier copy");
  dir_.Write("mirror/big1.htm.meta", "Wed, 1 Jan 1997 00:00:00 GMT\r\n");
  server_.Answer("/index.htm", Respond(kOk, {kDate}, Page({"big1.htm", "big2.htm", "pic.gif"})));
  server_.Answer("/big1.htm", Respond(kOk, {kDate}, Page({}, kLargePage)));
  server_.Answer("/big2.htm", Respond(kOk, {kDate}, Page({}, kLargePage)));
  server_.Answer("/pic.gif", Respond(kOk, {kDate}, "GIF89a small"));
  WriteIni({});
  ProgramResult result = RunLimited();

  EXPECT_EQ(Count(result.err, kReason), 1u) << result.err;
  EXPECT_TRUE(result.err.find(InMirror("big1.htm") + ": " + kReason + "\n") != std::string::npos ||
              result.err.find(InMirror("big2.htm") + ": " + kReason + "\n") != std::string::npos)
      << result.err;
  for (const std::string name : {"big1.htm", "big2.htm"}) {
    EXPECT_NE(Log().find("  Incomplete:  /" + name + " (cannot write " + InMirror(name) + ": " + kReason + ")\r\n"),
              std::string::npos)
        << Log();
  }
  EXPECT_NE(Log().find("; could not store everything: " + kReason + "\r\n"), std::string::npos) << Log();
  EXPECT_NE(result.out.find("; could not store everything: " + kReason), std::string::npos) << result.out;
  EXPECT_EQ(dir_.Read("mirror/big1.htm"), "earlier copy");
  EXPECT_EQ(dir_.Read("mirror/big1.htm.meta"), "Wed, 1 Jan 1997 00:00:00 GMT\r\n");
  EXPECT_EQ(FilesOf(SnapshotTree(dir_ / "mirror")),
            (std::vector<std::string>{"big1.htm", "big1.htm.meta", "index.htm", "index.htm.meta", "pic.gif",
                                      "pic.gif.meta"}));
}

// A large page that did not change is rewritten after the crawl (Relative) or during it
// (Local), and the copy does not fit: the page stays as it was, its line names the file and
// the reason. A temporary name taken by a directory is logged too (before, nothing was).
TEST_F(FullDiskTest, RewritesThatCannotBeWrittenNameTheFileAndTheReason) {
  const struct {
    const char* style;
  } cases[] = {{"Local"}, {"Relative"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    // Both styles change a link of the small page: the directory at its temporary name stops it.
    const std::string index = Page({"big.htm", "/gone.htm"});
    dir_.Write("mirror/index.htm", index);
    dir_.Write("mirror/index.htm.meta", "Tue, 15 Oct 1996 10:00:00 GMT\r\n");
    const std::string big = Page({"a.htm", "/gone.htm"}, kLargePage);
    dir_.Write("mirror/big.htm", big);
    dir_.Write("mirror/big.htm.meta", "Tue, 15 Oct 1996 10:00:00 GMT\r\n");
    dir_.Write("mirror/index.$TEMP$/entry", "kept");
    server_.Answer("/index.htm", Respond(kNotModified));
    server_.Answer("/big.htm", Respond(kNotModified));
    dir_.Write("site.LOG", "");
    WriteIni({"FixPaths=True", std::string("LinkStyle=") + c.style});
    ProgramResult result = RunLimited();

    EXPECT_NE(Log().find("Error renaming file " + InMirror("big.htm") + ": " + kReason + "\r\n"), std::string::npos)
        << Log();
    EXPECT_NE(Log().find("Error writing file " + InMirror("index.htm") + ": File exists\r\n"), std::string::npos)
        << Log();
    EXPECT_EQ(Count(result.err, kReason), 1u) << result.err;
    EXPECT_EQ(Count(result.err, "File exists"), 1u) << result.err;
    EXPECT_NE(Log().find("; could not store everything: "), std::string::npos) << Log();
    EXPECT_EQ(dir_.Read("mirror/big.htm"), big);
    EXPECT_EQ(dir_.Read("mirror/index.htm"), index);
    EXPECT_EQ(dir_.Read("mirror/index.$TEMP$/entry"), "kept");
    EXPECT_FALSE(dir_.Exists("mirror/big.$TEMP$"));
  }
}

}  // namespace
}  // namespace siltrow

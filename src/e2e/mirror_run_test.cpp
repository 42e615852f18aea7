// End-to-end runs of the built binary: what it prints, what it logs, the update file and the
// exit code. The fetch cannot reach any server here (no service entries), so every request
// fails at once and the passes, retry lines and ends of a run can be watched.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using siltrow::testing::ProgramResult;
using siltrow::testing::ProgramRun;
using siltrow::testing::RunBinary;
using siltrow::testing::SplitLines;

// Compared whole with a line of the output, so the leading space counts.
const std::string kUsageLine = " Usage: Siltrow <IniFile> [GrabPath]";
const std::string kHint = "Press \"Q\" to quit program between two requests.";
// Checks the shape alone, since the time of a run cannot be known beforehand. Used with
// regex_match, so text before or after the date fails; a date such as "Tue, 14 Nov 2023 22:13:20
// GMT" matches.
const std::regex kHttpDate(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");

class MirrorRunTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write("services", ""); }

  // site.ini with CR LF line ends: [Siltrow2] and then `lines`.
  void WriteIni(const std::vector<std::string>& lines) const { dir_.Write("site.ini", siltrow::testing::IniText(lines)); }

  // Runs the binary inside dir_, so relative names such as site.ini, site.LOG and the mirror land
  // where the helpers below look. The two checks are EXPECT because GoogleTest's ASSERT macros
  // cannot be used in a function that returns a value; the result comes back even when a check
  // failed.
  ProgramResult Run(const std::vector<std::string>& arguments, const std::string& keys = "",
                    bool closeStdin = false) const {
    ProgramRun run;
    run.arguments = arguments;
    run.workingDirectory = dir_.path();
    // Points the program at the empty file written by SetUp, which is what keeps its requests from
    // reaching a server.
    run.environment = {{"SILTROW_SERVICES", dir_ / "services"}};
    run.stdinBytes = keys;
    run.closeStdin = closeStdin;
    ProgramResult result = RunBinary(run);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  // Splits at CR LF, the line end the program writes in its log, unlike the console output, which
  // the tests split with the default separator.
  std::vector<std::string> LogLines() const { return SplitLines(dir_.Read("site.LOG"), "\r\n"); }

  // Keeps the order and any repeats, so callers can check the pass numbers as well as how many
  // passes there were. A log that several runs appended to yields the lines of all of them.
  std::vector<std::string> RetryLines() const {
    std::vector<std::string> retries;
    for (const std::string& line : LogLines()) {
      if (line.starts_with("Retry missed files")) retries.push_back(line);
    }
    return retries;
  }

  // Lists the top level only: a directory appears by its name and what lies in it is not seen.
  // Comparing the whole set catches a file that should not have been made as well as one that is
  // absent.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  siltrow::testing::TempDir dir_;
};

// A failed ASSERT leaves this helper but not the test that called it. The version line is compared
// by its beginning, so text may follow "Beta".
void ExpectBanner(const std::vector<std::string>& out) {
  ASSERT_GE(out.size(), 2u);
  EXPECT_TRUE(out[0].starts_with("Siltrow 1.2Beta")) << out[0];
  EXPECT_NE(out[1].find("MIT License"), std::string::npos) << out[1];
}

struct UsageCase {
  std::vector<std::string> arguments;
  bool usage;  // the usage lines follow the banner
};

TEST_F(MirrorRunTest, UsageHelpAndVersionPrintAndTouchNoFile) {
  const UsageCase cases[] = {
      {{}, true}, {{"--version"}, false},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "no argument" : c.arguments[0]);
    ProgramResult result = Run(c.arguments);
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::string> out = SplitLines(result.out);
    ExpectBanner(out);
    // The banner's two lines are dropped. The min keeps the start within the output when there are
    // fewer than two lines, because a failed ExpectBanner does not end this test.
    std::vector<std::string> rest(out.begin() + std::min<std::size_t>(2, out.size()), out.end());
    std::vector<std::string> usage;
    // Without usage the expected list stays empty, so nothing at all may follow the banner.
    if (c.usage) usage = {"", kUsageLine, ""};
    EXPECT_EQ(rest, usage);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Entries(), std::set<std::string>{"services"});
  }
}

TEST_F(MirrorRunTest, AnIniFileThatCannotBeReadEndsTheRunCreatingNoFile) {
  struct UnreadableCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
  };
  std::filesystem::create_directory(dir_ / "somedir");
  // An unknown option is taken as the name of an ini file, so "--hepl" gives the same error as a
  // missing file.
  const UnreadableCase cases[] = {
      {"missing", {"sites.ini"}, "Can't read sites.ini: No such file or directory\n"},
      {"a directory", {"somedir"}, "Can't read somedir: Is a directory\n"},
      {"a mistyped option", {"--hepl"}, "Can't read --hepl: No such file or directory\n"},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult result = Run(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(Entries(), (std::set<std::string>{"services", "somedir"}));
    // Entries() does not look into directories, so a file made inside somedir needs this check of
    // its own.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "somedir"));
  }
}

TEST_F(MirrorRunTest, GrabStartThatIsNoPathIsLoggedAndShownThenExit1) {
  const char* const grabStarts[] = {"index.html", nullptr};  // nullptr: no GrabStart line
  for (const char* grabStart : grabStarts) {
    SCOPED_TRACE(grabStart ? grabStart : "no GrabStart");
    // For the first case neither file exists yet; remove() then just returns false.
    std::filesystem::remove(dir_ / "site.ini");
    std::filesystem::remove(dir_ / "site.LOG");
    // Without a GrabStart the Address line takes its place, so the key is truly absent rather than
    // empty.
    WriteIni({grabStart ? std::string("GrabStart=") + grabStart : "Address=x", "UpdateFile=update.txt", "MirrorPath=m"});
    ProgramResult result = Run({"site.ini"});
    EXPECT_EQ(result.exitCode, 1);
    std::vector<std::string> out = SplitLines(result.out);
    ExpectBanner(out);
    EXPECT_EQ(std::vector<std::string>(out.begin() + 2, out.end()),
              std::vector<std::string>{"GrabStart should be a complete path!"});
    // The whole log is this one line, so the refusal comes before the settings echo.
    EXPECT_EQ(dir_.Read("site.LOG"), "GrabStart should be a complete path!\r\n");
    EXPECT_FALSE(dir_.Exists("update.txt"));
  }
}

TEST_F(MirrorRunTest, AWrongSectionNameIsNamedBeforeTheRefusal) {
  // Written directly because WriteIni puts the right section name in. Both GrabStart and
  // MirrorPath would be acceptable values, so the two refusals below show that keys under another
  // section are not read.
  dir_.Write("site.ini", "[Siltrow]\r\nAddress=x\r\nGrabStart=/index.html\r\nMirrorPath=m\r\n");
  ProgramResult result = Run({"site.ini"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "No section [Siltrow2] in site.ini\n");
  // Every key keeps its default, and each problem of that is named.
  EXPECT_EQ(dir_.Read("site.LOG"), "GrabStart should be a complete path!\r\nMirrorPath should name a directory!\r\n");

  // The right section: no notice.
  WriteIni({"GrabStart=index.html"});
  result = Run({"site.ini"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "");
}

TEST_F(MirrorRunTest, AnEmptyMirrorPathIsRefusedBeforeAnyRequest) {
  // A missing or misspelt key, or one that is only the separator, would make the file system's
  // root the mirror.
  for (const char* mirror : {"", "\\"}) {
    SCOPED_TRACE(mirror);
    std::filesystem::remove(dir_ / "site.LOG");
    WriteIni({"Address=127.0.0.1", "GrabStart=/index.html", std::string("MirrorPath=") + mirror});
    ProgramResult result = Run({"site.ini"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(dir_.Read("site.LOG"), "MirrorPath should name a directory!\r\n");
    EXPECT_EQ(Entries(), (std::set<std::string>{"services", "site.ini", "site.LOG"}));
  }
}

TEST_F(MirrorRunTest, AMirrorThatCannotBeMadeStillHasTheSettingsEchoFirst) {
  // A plain file named "taken" stands where the first directory of taken\mirror would have to be,
  // so the path cannot be made and the message names that part.
  dir_.Write("taken", "a file where the mirror's directory would be");
  WriteIni({"Address=127.0.0.1", "GrabStart=/index.html", "MirrorPath=taken\\mirror"});
  ProgramResult result = Run({"site.ini"});
  EXPECT_EQ(result.exitCode, 5) << result.out << result.err;
  std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[1], "[START]");
  EXPECT_EQ(log.back(), "Can't create path: taken");
  EXPECT_NE(std::find(log.begin(), log.end(), "  MirrorPath . : taken\\mirror"), log.end());
}

struct EchoCase {
  std::vector<std::string> ini;
  std::vector<std::string> echo;  // the echo's lines from IniFile on
};

TEST_F(MirrorRunTest, SettingsEchoIsExactInLogAndOnConsole) {
  // The second case also shows values that are changed before the echo: "mirror\" loses its
  // separator, MaxLevel=256 is shown as 0, and HTM stands before the extensions given. All three
  // cases end up with level 0, so nothing is requested and the exit code is 0.
  const EchoCase cases[] = {
      {{"GrabStart=/index.html", "MaxLevel=0", "MirrorPath=m0"},
       {"  IniFile .... : site.ini", "  UpdateFile . : ", "  Address .... : ",
        "  GrabStart .. : /index.html", "  MirrorPath . : m0", "  Extentions . : HTM ",
        "  MaxLevel ... : 0", "  DefaultName  : Index.htm", "  GMTOffset .. : 0",
        "  MaxTries ... : 3", "  MaxConnect . : 3", "  FixPaths ... : False",
        "  RefreshMode  : True"}},
      {{"Address=www.example.org", "GrabStart=/start.html", "MirrorPath=mirror\\",
        "UpdateFile=update.txt", "Extentions=GIF JPG", "MaxLevel=256", "DefaultName=main.htm",
        "GMTOffSet=-5", "MaxTries=2", "MaxConnect=1", "FixPaths=true", "Refresh=false"},
       {"  IniFile .... : site.ini", "  UpdateFile . : update.txt",
        "  Address .... : www.example.org", "  GrabStart .. : /start.html",
        "  MirrorPath . : mirror", "  Extentions . : HTM GIF JPG", "  MaxLevel ... : 0",
        "  DefaultName  : main.htm", "  GMTOffset .. : -5", "  MaxTries ... : 2",
        "  MaxConnect . : 1", "  FixPaths ... : True", "  RefreshMode  : False"}},
      // Keys beyond the twelve follow them, each only when set.
      {{"GrabStart=/index.html", "MaxLevel=0", "MirrorPath=m0", "MaxDocuments=20000", "Connections=2"},
       {"  IniFile .... : site.ini", "  UpdateFile . : ", "  Address .... : ",
        "  GrabStart .. : /index.html", "  MirrorPath . : m0", "  Extentions . : HTM ",
        "  MaxLevel ... : 0", "  DefaultName  : Index.htm", "  GMTOffset .. : 0",
        "  MaxTries ... : 3", "  MaxConnect . : 3", "  FixPaths ... : False",
        "  RefreshMode  : True", "  Connections  : 2", "  MaxDocuments : 20000"}},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.ini[0]);
    std::filesystem::remove(dir_ / "site.LOG");
    WriteIni(c.ini);
    ProgramResult result = Run({"site.ini"});
    EXPECT_EQ(result.exitCode, 0);

    std::vector<std::string> log = LogLines();
    // Six lines surround the echo: an empty line, [START], the time stamp and an empty line before
    // it, an empty line and the retry line after it. The first case has 13 echo lines, so its log
    // has 19.
    ASSERT_EQ(log.size(), c.echo.size() + 6);
    const std::string stampLabel = "  TimeStamp .. : ";
    ASSERT_TRUE(log[2].starts_with(stampLabel)) << log[2];
    EXPECT_TRUE(std::regex_match(log[2].substr(stampLabel.size()), kHttpDate)) << log[2];
    // The stamp differs from run to run, so once its form is checked the logged line itself goes
    // into the expected list.
    std::vector<std::string> expected{"", "[START]", log[2], ""};
    expected.insert(expected.end(), c.echo.begin(), c.echo.end());
    expected.insert(expected.end(), {"", "Retry missed files..(1)"});
    EXPECT_EQ(log, expected);

    // The console shows the same lines, after the banner and an empty line, with the hint
    // before the crawl.
    std::vector<std::string> out = SplitLines(result.out);
    ExpectBanner(out);
    std::vector<std::string> console{""};
    // Leaves out the last expected line, the retry line, because on the console the hint and an
    // empty line come before it.
    console.insert(console.end(), expected.begin(), expected.end() - 1);
    console.insert(console.end(), {kHint, "", "Retry missed files..(1)"});
    // A completed run ends with its summary, on the console only.
    ASSERT_FALSE(out.empty());
    // Only the beginning is compared, as the time taken varies.
    EXPECT_TRUE(out.back().starts_with("Done: 0 fetched, 0 not modified, 0 errors, 0 skipped; 0.0 MiB in ")) << out.back();
    EXPECT_EQ(std::vector<std::string>(out.begin() + 2, out.end() - 1), console);
  }
}

struct UpdateCase {
  const char* updateFile;
  const char* hostName;  // where it lands, nullptr when nothing may be written
};

TEST_F(MirrorRunTest, MaxLevelZeroRunEndsAfterOnePassAndWritesTheUpdateFile) {
  const UpdateCase cases[] = {
      {"update.txt", "update.txt"},
      {"sub\\update.txt", "sub/update.txt"},
      {"missing\\update.txt", nullptr},
      {"", nullptr},
  };
  std::filesystem::create_directory(dir_ / "sub");
  // Two old lines, so that the check for a single date below fails if the file is appended to
  // instead of replaced.
  dir_.Write("sub/update.txt", "an older stamp\r\nand a second line\r\n");
  int runs = 0;
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.updateFile);
    WriteIni({"GrabStart=/index.html", "MaxLevel=0", "MirrorPath=mirror", std::string("UpdateFile=") + c.updateFile});
    ProgramResult result = Run({"site.ini"});
    ++runs;
    EXPECT_EQ(result.exitCode, 0);
    // The log is not removed between these cases, so after the third run it holds three retry
    // lines, all numbered 1.
    EXPECT_EQ(RetryLines(), std::vector<std::string>(runs, "Retry missed files..(1)"));
    EXPECT_EQ(LogLines().back(), "Retry missed files..(1)");
    if (c.hostName) {
      std::string stamp = dir_.Read(c.hostName);
      ASSERT_TRUE(stamp.ends_with("\r\n")) << stamp;
      EXPECT_TRUE(std::regex_match(stamp.substr(0, stamp.size() - 2), kHttpDate)) << stamp;
    }
  }
  // Each run appended its own echo to the same log.
  std::vector<std::string> log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "[START]"), runs);
  // No "missing" here: an update file whose directory does not exist is not written and the
  // directory is not made, yet that run still exits with 0.
  EXPECT_EQ(Entries(), (std::set<std::string>{"services", "site.ini", "site.LOG", "update.txt", "sub", "mirror"}));
}

struct PassCase {
  int maxTries;
  int retryLines;
};

TEST_F(MirrorRunTest, DocumentThatNeverArrivesGetsMaxTriesRetryPasses) {
  // There is one line more than MaxTries, for the first pass comes on top of the retries: 2 gives
  // (1), (2), (3). With 255 the number reaches 256, which a counter of eight bits could not hold.
  const PassCase cases[] = {{0, 1}, {2, 3}, {255, 256}};
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.maxTries);
    std::filesystem::remove(dir_ / "site.LOG");
    std::filesystem::remove(dir_ / "update.txt");
    WriteIni({"Address=127.0.0.1", "GrabStart=/index.html", "MirrorPath=mirror", "UpdateFile=update.txt",
              "MaxConnect=0", "MaxTries=" + std::to_string(c.maxTries)});
    ProgramResult result = Run({"site.ini"});
    // Without its start document the run ends with exit code 3 and no update file.
    EXPECT_EQ(result.exitCode, 3);
    std::vector<std::string> expected;
    for (int pass = 1; pass <= c.retryLines; ++pass) {
      expected.push_back("Retry missed files..(" + std::to_string(pass) + ")");
    }
    EXPECT_EQ(RetryLines(), expected);
    EXPECT_EQ(LogLines().back(), expected.back());
    EXPECT_FALSE(dir_.Exists("update.txt"));
  }
}

struct KeyCase {
  const char* name;
  std::string keys;
  bool closeStdin;
  bool halts;
};

TEST_F(MirrorRunTest, OnlyAnUpperCaseQStopsTheRun) {
  // The keys before and after Q show that other input is passed over and does not hide it. The
  // last two cases differ in that stdin is open but empty, or closed altogether.
  const KeyCase cases[] = {
      {"Q", "Q", false, true},
      {"lower-case q", "q", false, false},
      {"a key before Q", "xQ", false, true},
      {"Q among other keys", "abQcd", false, true},
      {"no key", "", false, false},
      {"no stdin", "", true, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "site.LOG");
    std::filesystem::remove(dir_ / "update.txt");
    WriteIni({"Address=127.0.0.1", "GrabStart=/index.html", "MirrorPath=mirror", "UpdateFile=update.txt",
              "MaxConnect=0", "MaxTries=1"});
    ProgramResult result = Run({"site.ini"}, c.keys, c.closeStdin);
    // No server answers: a run that is not halted ends without its start document.
    EXPECT_EQ(result.exitCode, c.halts ? 0 : 3);
    std::vector<std::string> out = SplitLines(result.out);
    ASSERT_FALSE(out.empty());
    // Compares two truth values, so the message must be last when the run halts and must not be
    // last when it does not.
    EXPECT_EQ(out.back() == "Siltrow Halted.", c.halts) << out.back();
    EXPECT_FALSE(dir_.Exists("update.txt"));
    // A halted run stops before its first retry line; otherwise MaxTries=1 gives two.
    EXPECT_EQ(RetryLines().size(), c.halts ? 0u : 2u);
    // The quit message is for the console only.
    for (const std::string& line : LogLines()) EXPECT_NE(line, "Siltrow Halted.");
  }
}

}  // namespace
}  // namespace siltrow

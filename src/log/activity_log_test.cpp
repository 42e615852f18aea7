/*
 * Checks how the log's name is formed and what one logged line leaves behind. The names are
 * compared through tables of plain strings. The line tests share a fixture that puts the log in a
 * temporary directory and captures the console in a string, so the result of a call can be read at
 * both ends, the file holding CR LF where the console holds a bare line feed.
 */
#include "log/activity_log.h"

#include <gtest/gtest.h>

#include <string>

#include "host/console.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

struct NameCase {
  const char* iniFile;
  const char* logFile;
};

// The last "." counts wherever it stands, even in a directory part: in "..\SITE" it is the second
// character, so "\SITE" gives way to "LOG".
TEST(DeriveLogFileName, ReplacesWhatFollowsTheLastDot) {
  const NameCase cases[] = {
      {"SITE.INI", "SITE.LOG"},
      {"site.ini", "site.LOG"},
      {"SITE.OLD.INI", "SITE.OLD.LOG"},
      {"C:\\CFG\\SITE.INI", "C:\\CFG\\SITE.LOG"},
      {"..\\SITE", "..LOG"},
      {"SITE.", "SITE.LOG"},
      {".ini", ".LOG"},
      {"SITE", "SITE.LOG"},
      {"C:\\CFG\\SITE", "C:\\CFG\\SITE.LOG"},
      {"", ".LOG"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(DeriveLogFileName(c.iniFile).view(), c.logFile) << c.iniFile;
}

TEST(DeriveLogFileName, CutsTheResultAt255) {
  std::string dotted(253, 'a');
  dotted += ".INI";  // 257 characters: the name cuts at 255 after the "." and "LOG"
  EXPECT_EQ(DeriveLogFileName(dotted.substr(0, 255)).view(), std::string(253, 'a') + ".L");
  // No dot: ".LOG" appended and cut.
  EXPECT_EQ(DeriveLogFileName(std::string(253, 'b')).view(), std::string(253, 'b') + ".L");
}

class LogLineTest : public ::testing::Test {
 protected:
  // The console writes into console_ until TearDown lets go of it, which must happen before the
  // string is destroyed.
  void SetUp() override { host::CaptureConsole(&console_); }
  void TearDown() override { host::CaptureConsole(nullptr); }
  void LogLine(std::string_view text) const { log_.LogLine(text); }
  std::string Log() const { return dir_.Read("site.LOG"); }

  siltrow::testing::TempDir dir_;
  std::string console_;
  // Declared after dir_ because its initializer takes the path from it, and members are built in
  // declaration order.
  ActivityLog log_{DeriveLogFileName(Str255(dir_ / "site.ini"))};
};

TEST_F(LogLineTest, CreatesTheLogThenAppendsToIt) {
  ASSERT_FALSE(dir_.Exists("site.LOG"));
  LogLine("first");
  EXPECT_EQ(Log(), "first\r\n");
  LogLine("second");
  LogLine("");
  LogLine("two\r\nlines\r\n");
  EXPECT_EQ(Log(), "first\r\nsecond\r\n\r\ntwo\r\nlines\r\n\r\n");
  EXPECT_EQ(console_, "first\nsecond\n\ntwo\r\nlines\r\n\n");
}

TEST_F(LogLineTest, KeepsTheLinesOfEarlierRuns) {
  dir_.Write("site.LOG", "earlier run\r\n");
  LogLine("this run");
  EXPECT_EQ(Log(), "earlier run\r\nthis run\r\n");
}

TEST_F(LogLineTest, WritesA255CharacterTextWhole) {
  std::string text(255, 'x');
  LogLine(text);
  // The bound of 255 does not include the line end: 255 + 2 = 257.
  EXPECT_EQ(Log().size(), 257u);
  EXPECT_EQ(Log(), text + "\r\n");
}

struct CtrlZCase {
  const char* name;
  std::string before;
  std::string after;
};

TEST_F(LogLineTest, ReplacesACtrlZOnlyWithinTheLast128Bytes) {
  const std::string z(1, '\x1A');
  const std::string filler100(100, 'f');
  // With 127 bytes after it, the Ctrl-Z is the 128th byte from the end and goes; with 128 it is
  // the 129th and stays.
  const CtrlZCase cases[] = {
      {"at the very end", "old\r\n" + z, "old\r\nnew\r\n"},
      {"alone in the file", z, "new\r\n"},
      {"with bytes after it", "old\r\n" + z + "tail", "old\r\nnew\r\n"},
      {"first of two in the window", "a" + z + "b" + z + "c", "anew\r\n"},
      {"exactly 128 bytes from the end", "old" + z + std::string(127, 't'), "oldnew\r\n"},
      {"129 bytes from the end", "old" + z + std::string(128, 't'), "old" + z + std::string(128, 't') + "new\r\n"},
      {"an early one stays, a late one goes",
       z + filler100 + filler100 + z + "t", z + filler100 + filler100 + "new\r\n"},
  };
  for (const CtrlZCase& c : cases) {
    // The fixture's one log serves all cases, so from the second pass on this replaces a file that
    // the log has already written to, and the Ctrl-Z must be looked for again.
    dir_.Write("site.LOG", c.before);
    LogLine("new");
    EXPECT_EQ(Log(), c.after) << c.name;
  }
}

TEST_F(LogLineTest, LogInAMissingDirectoryGoesToTheConsoleOnly) {
  ActivityLog(DeriveLogFileName(Str255(dir_ / "missing/site.ini"))).LogLine("only shown");
  EXPECT_FALSE(dir_.Exists("missing"));
  EXPECT_EQ(console_, "only shown\n");

  // The failure leaves nothing behind: the next log that can be made gets its line.
  LogLine("written");
  EXPECT_EQ(Log(), "written\r\n");
  EXPECT_EQ(console_, "only shown\nwritten\n");
}

}  // namespace
}  // namespace siltrow

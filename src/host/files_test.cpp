/*
 * Drives the host file services against real files and checks their results, the contents on disk
 * and the system's reason texts, which are strerror's in the default C locale. Table tests run one
 * body over rows of input and expectation. Some state belongs to the whole process and outlasts a
 * test: the SILTROW_DRIVE_ variables, the injected fault, the file size limit and the SIGXFSZ
 * handler. A test that changes one of these also clears or restores it.
 */
#include "host/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace siltrow::host {
namespace {

struct PathCase {
  const char* local;
  const char* drive_c;  // value of SILTROW_DRIVE_C, nullptr for unset
  const char* host;
};

TEST(HostPath, MapsSeparatorsAndDriveDesignators) {
  // The "D:\x" row runs with SILTROW_DRIVE_C set and must still land at the host root: the letter
  // picks the variable. The rows mapped to "/srv/d/" and "/" guard against a doubled separator.
  const PathCase cases[] = {
      {"C:\\web\\a.htm", nullptr, "/web/a.htm"},
      {"c:\\web\\a.htm", nullptr, "/web/a.htm"},
      {"C:web", nullptr, "web"},
      {"C:", nullptr, "."},
      {"C:\\", nullptr, "/"},
      {"/home/me/mirror", nullptr, "/home/me/mirror"},
      {"rel\\dir/x", nullptr, "rel/dir/x"},
      {"C:\\web\\a.htm", "/srv/d", "/srv/d/web/a.htm"},
      {"C:\\web", "/srv/d/", "/srv/d/web"},
      {"C:web", "/srv/d", "/srv/d/web"},
      {"C:", "/srv/d", "/srv/d"},
      {"D:\\x", "/srv/d", "/x"},
      {"c:\\web", "/srv/d", "/srv/d/web"},
      {"C:\\web", "/", "/web"},
      {"C:web", "/", "/web"},
      {"C:/web/a.htm", "/srv/d", "/srv/d/web/a.htm"},
      {"C:\\web", "", "/web"},  // set but empty counts as unset
      {"1:\\x", nullptr, "1:/x"},  // no drive letter, no designator
      {"xC:\\y", "/srv/d", "xC:/y"},  // only a leading designator maps
  };
  for (const PathCase& c : cases) {
    // Set or cleared for each row, since a value left by the row before would change the result.
    if (c.drive_c) {
      ::setenv("SILTROW_DRIVE_C", c.drive_c, 1);
    } else {
      ::unsetenv("SILTROW_DRIVE_C");
    }
    std::optional<std::string> mapped = HostPath(c.local);
    ASSERT_TRUE(mapped.has_value()) << c.local;
    EXPECT_EQ(*mapped, c.host) << c.local << " with " << (c.drive_c ? c.drive_c : "(unset)");
  }
  ::unsetenv("SILTROW_DRIVE_C");
}

TEST(HostPath, NulByteNamesNoFile) {
  std::string local("a.htm");
  // The string keeps its length of 5 with the NUL inside. A C call would stop there and see "a",
  // so an unchecked path would create that file.
  local[1] = '\0';
  EXPECT_FALSE(HostPath(local).has_value());
  EXPECT_FALSE(CreateOrReplace(local).IsOpen());
  EXPECT_EQ(KindOf(local), EntryKind::kNothing);
}

TEST(HostPath, MappedDriveReachesItsDirectory) {
  testing::TempDir tmp;
  ::setenv("SILTROW_DRIVE_Q", tmp.path().c_str(), 1);
  // Made first, because creating a file does not create its directories. The two calls spell the
  // drive as Q and q to show that one variable serves both.
  ASSERT_TRUE(MakeDirectory("Q:\\web").ok());
  File file = CreateOrReplace("q:\\web\\a.htm");
  ASSERT_TRUE(file.IsOpen());
  EXPECT_TRUE(file.Write("mapped"));
  EXPECT_TRUE(file.Close());
  ::unsetenv("SILTROW_DRIVE_Q");
  EXPECT_EQ(tmp.Read("web/a.htm"), "mapped");
}

TEST(MakeDirectory, FailsOnAnyExistingEntryWithTheSystemsReason) {
  testing::TempDir tmp;
  tmp.Write("plain.htm", "x");
  Status made = MakeDirectory(tmp / "dir");
  EXPECT_TRUE(made.ok());
  EXPECT_EQ(made.reason(), "");
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "dir"));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {tmp / "dir", "File exists"},
      {tmp / "plain.htm", "File exists"},
      {tmp / "missing/dir", "No such file or directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    Status failed = MakeDirectory(c.path);
    EXPECT_FALSE(failed.ok()) << c.path;
    EXPECT_EQ(failed.reason(), c.reason) << c.path;
  }
}

TEST(KindOf, TellsFilesDirectoriesAndNothing) {
  testing::TempDir tmp;
  tmp.Write("plain.htm", "x");
  std::filesystem::create_directory(tmp / "dir");
  // The row with a backslash shows that lookups map separators too; a name below a plain file
  // fails to resolve and so counts as nothing.
  const struct {
    std::string path;
    EntryKind kind;
  } cases[] = {
      {tmp / "plain.htm", EntryKind::kFile},
      {tmp / "dir", EntryKind::kDirectory},
      {tmp.path() + "\\dir", EntryKind::kDirectory},
      {tmp / "missing", EntryKind::kNothing},
      {tmp / "plain.htm/below", EntryKind::kNothing},
      {"", EntryKind::kNothing},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOf(c.path), c.kind) << c.path;
}

TEST(RemoveFile, RemovesFilesOnly) {
  testing::TempDir tmp;
  tmp.Write("plain.htm", "x");
  std::filesystem::create_directory(tmp / "dir");
  EXPECT_TRUE(RemoveFile(tmp / "plain.htm"));
  EXPECT_FALSE(tmp.Exists("plain.htm"));
  EXPECT_FALSE(RemoveFile(tmp / "plain.htm"));
  // unlink refuses a directory, even an empty one like this.
  EXPECT_FALSE(RemoveFile(tmp / "dir"));
  EXPECT_TRUE(tmp.Exists("dir"));
}

TEST(ReadWholeFile, ReadsEveryByteOrNamesTheCause) {
  siltrow::testing::TempDir tmp;
  // The literal is split because \x1ab would be read as one hex escape, and the length 6 is given
  // so that the NUL does not end the string.
  std::string content("a\r\n\0\x1a" "b", 6);
  // 200006 bytes in all: three reads of 65536 and a short one of 3398, which ends the loop.
  content += std::string(200000, 'z');  // more than one read's worth
  tmp.Write("site.ini", content);
  tmp.Write("dir/placeholder", "");
  tmp.Write("empty.ini", "");

  Result<std::string> whole = ReadWholeFile(tmp / "site.ini");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value(), content);
  EXPECT_EQ(whole.reason(), "");
  Result<std::string> empty = ReadWholeFile(tmp / "empty.ini");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
  // A limit keeps the first bytes, across the reads of a long file too.
  for (std::size_t limit : {std::size_t{0}, std::size_t{4}, std::size_t{70000}, content.size(), content.size() + 1}) {
    // Limit 4 ends just after the NUL, 70000 falls inside the second chunk, the exact size ends
    // the loop by the limit, and one byte more ends it by a short read.
    Result<std::string> read = ReadWholeFile(tmp / "site.ini", limit);
    ASSERT_TRUE(read.ok()) << limit;
    EXPECT_EQ(read.value(), content.substr(0, limit)) << limit;
  }

  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {tmp / "missing.ini", "No such file or directory"},
      {tmp / "dir", "Is a directory"},
      {tmp / "site.ini/x", "Not a directory"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    Result<std::string> read = ReadWholeFile(c.path);
    EXPECT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.reason(), c.reason) << c.path;
  }
}

TEST(ReadWholeFile, UnreadableFileGivesPermissionDenied) {
  siltrow::testing::TempDir tmp;
  tmp.Write("locked.ini", "[Siltrow2]\r\n");
  std::filesystem::permissions(tmp / "locked.ini", std::filesystem::perms::none);
  Result<std::string> read = ReadWholeFile(tmp / "locked.ini");
  // Permission bits do not bind root, so a successful read says nothing about the code and the
  // test is skipped.
  if (read.ok()) GTEST_SKIP() << "this user reads every file (root)";
  EXPECT_EQ(read.reason(), "Permission denied");
}

TEST(OpenStoredForReading, ReadsARegularFileButNoLinkDirectoryOrFifo) {
  testing::TempDir dir;
  std::string file = dir.path() + "/page.htm";
  std::string link = dir.path() + "/link.htm";
  std::string fifo = dir.path() + "/fifo.htm";
  dir.Write("page.htm", "<html>");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // Starts true, so the false expected below proves that the call resets it.
  bool isLink = true;
  EXPECT_TRUE(OpenStoredForReading(file, &isLink).IsOpen());
  EXPECT_FALSE(isLink);
  EXPECT_FALSE(OpenStoredForReading(link, &isLink).IsOpen());
  EXPECT_TRUE(isLink);
  // Nothing writes to this FIFO, so an open without O_NONBLOCK would wait here for ever.
  EXPECT_FALSE(OpenStoredForReading(fifo, &isLink).IsOpen());
  EXPECT_FALSE(isLink);
  EXPECT_FALSE(OpenStoredForReading(dir.path(), &isLink).IsOpen());
  EXPECT_FALSE(OpenStoredForReading(dir.path() + "/missing", &isLink).IsOpen());
}

TEST(Replacement, TheTargetIsTheOldFileOrTheNewOneWhole) {
  testing::TempDir dir;
  const std::string target = dir.path() + "/page.htm";
  const std::string temporary = dir.path() + "/page.$TEMP$";
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    dir.Write("page.htm", "old");
    {
      // The inner block ends the object without a Commit, so its destructor has to remove the
      // temporary file before the checks that follow.
      Replacement abandoned(target, temporary, buffered);
      ASSERT_TRUE(abandoned.Usable());
      EXPECT_TRUE(abandoned.Write("half of the new"));
    }
    EXPECT_EQ(dir.Read("page.htm"), "old");
    EXPECT_FALSE(dir.Exists("page.$TEMP$"));

    Replacement committed(target, temporary, buffered);
    // When buffered, 655 pieces make 65500 bytes and the next would pass 65536, so they are
    // written out then; the last 345 pieces wait for Commit.
    for (int piece = 0; piece < 1000; ++piece) EXPECT_TRUE(committed.Write(std::string(100, 'n')));
    EXPECT_EQ(dir.Read("page.htm"), "old");
    EXPECT_TRUE(committed.Commit().ok());
    EXPECT_EQ(dir.Read("page.htm"), std::string(100000, 'n'));
    EXPECT_FALSE(dir.Exists("page.$TEMP$"));
  }

  // A link planted under the temporary name is removed, never written through.
  dir.Write("secret", "untouched");
  ASSERT_EQ(symlink((dir.path() + "/secret").c_str(), temporary.c_str()), 0);
  Replacement planted(target, temporary);
  EXPECT_TRUE(planted.Write("new"));
  EXPECT_TRUE(planted.Commit().ok());
  EXPECT_EQ(dir.Read("secret"), "untouched");
  EXPECT_EQ(dir.Read("page.htm"), "new");

  // A rename that cannot be made keeps the target and leaves no temporary file.
  const std::string intoDirectory = dir.path() + "/sub";
  // The target is a directory with an entry in it, which rename cannot replace by a file, so the
  // failure comes at the last step of Commit.
  std::filesystem::create_directories(intoDirectory + "/full");
  dir.Write("sub/full/entry", "x");
  Replacement blocked(intoDirectory + "/full", intoDirectory + "/full.$PART$");
  EXPECT_TRUE(blocked.Write("new"));
  Status renamed = blocked.Commit();
  EXPECT_FALSE(renamed.ok());
  EXPECT_FALSE(renamed.reason().empty());
  EXPECT_FALSE(dir.Exists("sub/full.$PART$"));
  EXPECT_EQ(dir.Read("sub/full/entry"), "x");
}

// A file that the system refuses to grow (its size limit for this process, as a full disk
// would), a temporary name taken by a directory, and the injected faults of a full disk and a
// read-only mirror: each Replacement fails with the system's own reason, keeps the target as
// it was and leaves no temporary file.
TEST(Replacement, AFailureKeepsTheSystemsReason) {
  testing::TempDir dir;
  const std::string target = dir.path() + "/page.htm";
  const std::string temporary = dir.path() + "/page.$PART$";
  // Larger than the 65536 byte buffer, so each Write goes straight to the file in both modes and
  // the failure shows before Commit.
  const std::string big(100000, 'n');
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct sigaction ignore {};
  struct sigaction previous {};
  // By default SIGXFSZ ends the process when a write passes the size limit; ignored, it lets the
  // write return EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  const struct {
    const char* name;
    std::function<void()> arrange;  // makes the next Replacement fail
    bool usableAtFirst;             // the failure comes with a write, not at the creation
    std::string reason;
  } cases[] = {
      {"size limit",
       [&] {
         struct rlimit limited = before;
         // The first write stores 4096 bytes and the next attempt gets the error. Only the soft
         // limit is lowered, so the process may raise it again.
         limited.rlim_cur = 4096;
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
       },
       true, "File too large"},
      {"directory at the temporary name", [&] { dir.Write("page.$PART$/entry", "x"); }, false, "File exists"},
      {"full disk", [] { InjectReplacementFaultForTesting(ReplacementFault::kNoSpace); }, true, "No space left on device"},
      {"read-only", [] { InjectReplacementFaultForTesting(ReplacementFault::kReadOnly); }, false, "Read-only file system"},
  };
  for (const auto& c : cases) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (buffered ? ", buffered" : ""));
      dir.Write("page.htm", "old");
      c.arrange();
      Replacement copy(target, temporary, buffered);
      EXPECT_EQ(copy.Usable(), c.usableAtFirst);
      for (int piece = 0; piece < 10; ++piece) copy.Write(big);
      EXPECT_FALSE(copy.Usable());
      EXPECT_EQ(copy.Reason(), c.reason);
      Status committed = copy.Commit();
      // Lifted before the next round writes its files, as the limit holds for the whole process.
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
      InjectReplacementFaultForTesting(ReplacementFault::kNone);
      EXPECT_EQ(committed.reason(), c.reason);
      EXPECT_EQ(dir.Read("page.htm"), "old");
      // Only the directory that held the name remains, as the Replacement created nothing there;
      // remove_all then clears it for the next round.
      EXPECT_EQ(dir.Exists("page.$PART$"), c.reason == "File exists");
      std::filesystem::remove_all(temporary);
    }
  }
  ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);

  // The injected fault spares the Replacements it is told to spare, then meets every one.
  InjectReplacementFaultForTesting(ReplacementFault::kReadOnly, /*spared=*/2);
  std::vector<bool> usable;
  // The four calls see the counts 2, 1, 0 and -1, and only those above 0 are spared. Each object
  // dies at the end of its statement and removes the temporary file it made.
  for (int n = 0; n < 4; ++n) usable.push_back(Replacement(target, temporary).Usable());
  InjectReplacementFaultForTesting(ReplacementFault::kNone);
  EXPECT_EQ(usable, (std::vector<bool>{true, true, false, false}));
  EXPECT_TRUE(Replacement(target, temporary).Usable());
}

}  // namespace
}  // namespace siltrow::host

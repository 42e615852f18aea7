/*
 * Checks the side files as real files in temporary directories. The read tests plant raw bytes and
 * look at them through ReadMetaDate or ReadMetaTag; the write tests compare the bytes left on disk
 * as well as the value read back, so an error that writer and reader share would still show.
 */
#include "mirror/meta_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "host/files.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using testing::TempDir;

// A line ends at the first CR or LF in the raw bytes and is cut only then: 300 x give 255, while
// 254 come back whole.
TEST(ReadMetaDate, TakesTheFirstLineOrTheDefault) {
  const std::string defaultDate(kDefaultMetaDate);
  const struct {
    std::optional<std::string> sideFile;  // nullopt: no side file
    std::string expected;
  } cases[] = {
      {std::nullopt, defaultDate},
      {"", defaultDate},
      {"\r\n", defaultDate},
      {"\r\nTue, 15 Oct 1996 10:00:00 GMT\r\n", defaultDate},  // the empty first line counts
      {"Tue, 15 Oct 1996 10:00:00 GMT\r\n", "Tue, 15 Oct 1996 10:00:00 GMT"},
      {"first\r\nsecond\r\n", "first"},
      {"first\nsecond", "first"},
      {"first\rsecond", "first"},
      {"no date at all", "no date at all"},  // never parsed, and no line end needed
      {" 15 Oct  \r\n", " 15 Oct  "},
      {std::string(300, 'x') + "\r\n", std::string(255, 'x')},
      {std::string(255, 'x') + "\r\n", std::string(255, 'x')},
      {std::string(254, 'x') + "\r\nsecond", std::string(254, 'x')},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    tmp.Write("page.htm", "<html>");
    if (c.sideFile) tmp.Write("page.htm.meta", *c.sideFile);
    EXPECT_EQ(ReadMetaDate(Str255(tmp / "page.htm")).str(), c.expected)
        << (c.sideFile ? *c.sideFile : "(no side file)");
  }
}

TEST(ReadMetaDate, UnreadableSideFileGivesTheDefault) {
  TempDir tmp;
  // A directory under the side file's name exists but gives no line: whether the open or the read
  // fails, ReadMetaLines returns nothing, even when the tests run as root.
  std::filesystem::create_directory(tmp / "page.htm.meta");
  EXPECT_EQ(ReadMetaDate(Str255(tmp / "page.htm")).str(), kDefaultMetaDate);
}

TEST(WriteMetaDate, ReplacesTheSideFileByTheDateAndCrLf) {
  const struct {
    std::string date;
    std::string expectedRead;
  } cases[] = {
      {"Tue, 15 Oct 1996 10:00:00 GMT", "Tue, 15 Oct 1996 10:00:00 GMT"},
      {"", std::string(kDefaultMetaDate)},  // a response without the header
      {"yesterday, more or less", "yesterday, more or less"},
      {std::string(255, 'd'), std::string(255, 'd')},  // CR LF still follows a full text
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // Bytes left over from this earlier, two-line file would show in the comparison below: the
    // empty date must leave just the two bytes CR LF.
    tmp.Write("dir/Index.htm.meta", "an older and much longer date line\r\nand more\r\n");
    Str255 local(tmp / "dir/Index.htm");
    EXPECT_TRUE(WriteMetaDate(local, Str255(c.date)).ok());
    EXPECT_EQ(tmp.Read("dir/Index.htm.meta"), c.date + "\r\n");
    EXPECT_EQ(ReadMetaDate(local).str(), c.expectedRead);
  }
}

TEST(WriteMetaDate, FailureKeepsTheEarlierSideFileAndGivesTheSystemsReason) {
  TempDir tmp;
  host::Status missing = WriteMetaDate(Str255(tmp / "missing/page.htm"), Str255("Tue, 15 Oct 1996 10:00:00 GMT"));
  EXPECT_EQ(missing.reason(), "No such file or directory");
  EXPECT_FALSE(tmp.Exists("missing"));
  EXPECT_EQ(ReadMetaDate(Str255(tmp / "missing/page.htm")).str(), kDefaultMetaDate);

  // A full disk and a mirror mounted read-only, each after an earlier side file was written.
  const struct {
    host::ReplacementFault fault;
    std::string reason;
  } cases[] = {
      {host::ReplacementFault::kNoSpace, "No space left on device"},
      {host::ReplacementFault::kReadOnly, "Read-only file system"},
  };
  for (const auto& c : cases) {
    tmp.Write("page.htm.meta", "Wed, 1 Jan 1997 00:00:00 GMT\r\n");
    host::InjectReplacementFaultForTesting(c.fault);
    host::Status written = WriteMetaDate(Str255(tmp / "page.htm"), Str255("Tue, 15 Oct 1996 10:00:00 GMT"));
    // The fault goes back to kNone before the checks, so the next row and the later tests write
    // normally.
    host::InjectReplacementFaultForTesting(host::ReplacementFault::kNone);
    EXPECT_EQ(written.reason(), c.reason);
    EXPECT_EQ(tmp.Read("page.htm.meta"), "Wed, 1 Jan 1997 00:00:00 GMT\r\n") << c.reason;
    EXPECT_FALSE(tmp.Exists("page.htm" + std::string(kPartialBodySuffix))) << c.reason;
  }
}

// A local name whose ".meta" would be cut names no side file: the cut name would be the
// document itself or a neighbour of it.
TEST(MetaStore, NameTooLongForTheSuffixHasNoSideFile) {
  TempDir tmp;
  const std::string date = "Tue, 15 Oct 1996 10:00:00 GMT";
  // The path and its slash count towards the local name: if they take 21 characters, a
  // 250-character name has 229 n. They must stay below 250, or the unsigned subtraction below
  // would wrap.
  const std::size_t directoryLength = tmp.path().size() + 1;
  const struct {
    std::size_t nameLength;  // the whole local name
    bool hasSideFile;
  } cases[] = {
      {250, true},
      {251, false},
      {254, false},
      {255, false},
  };
  // With the five characters of the suffix, 250 comes to exactly 255 and has a side file, 251 to
  // 256 and has none.
  for (const auto& c : cases) {
    const std::string file(c.nameLength - directoryLength, 'n');
    const Str255 local(tmp / file);
    ASSERT_EQ(local.size(), c.nameLength);
    // The document opens with a date line of its own, so a read that landed on it would give the
    // 1997 date and not the default.
    tmp.Write(file, "Wed, 1 Jan 1997 00:00:00 GMT\r\n<html>");
    EXPECT_TRUE(WriteMetaDate(local, Str255(date)).ok()) << c.nameLength;
    EXPECT_EQ(tmp.Read(file), "Wed, 1 Jan 1997 00:00:00 GMT\r\n<html>") << c.nameLength;
    EXPECT_EQ(tmp.Exists(file + ".meta"), c.hasSideFile) << c.nameLength;
    EXPECT_EQ(ReadMetaDate(local).str(), c.hasSideFile ? date : std::string(kDefaultMetaDate))
        << c.nameLength;
    // These are the names a cut suffix would have made: 251 leaves room for ".met", 254 for "."
    // alone. At 255 nothing fits and the document itself would be hit, which the byte comparison
    // above covers.
    for (std::size_t cut = 1; cut < kMetaSuffix.size(); ++cut) {
      EXPECT_FALSE(tmp.Exists(file + std::string(kMetaSuffix.substr(0, cut)))) << c.nameLength;
    }
  }
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

using testing::TempDir;

// The entity tag rides on a second line, so the first line stays what every reader of the
// date takes.
TEST(MetaStore, TheTagIsTheSecondLineAndTheDateStaysTheFirst) {
  const std::string date = "Tue, 15 Oct 1996 10:00:00 GMT";
  const struct {
    std::string date;
    std::string tag;
    std::string sideFile;
    std::string dateRead;
  } cases[] = {
      {date, "\"abc\"", date + "\r\n\"abc\"\r\n", date},
      {date, "W/\"weak-1\"", date + "\r\nW/\"weak-1\"\r\n", date},
      {date, "", date + "\r\n", date},  // no tag: the one line of old
      {"", "\"only-a-tag\"", "\r\n\"only-a-tag\"\r\n", std::string(kDefaultMetaDate)},
      {std::string(255, 'd'), std::string(255, 't'), std::string(255, 'd') + "\r\n" + std::string(255, 't') + "\r\n",
       std::string(255, 'd')},
  };
  // The row of two full texts makes 255 + 2 + 255 + 2 = 514 bytes, exactly the buffer of
  // ReadMetaLines, so both lines must come back whole from one read.
  for (const auto& c : cases) {
    TempDir tmp;
    Str255 local(tmp / "page.htm");
    // The older tag must go even when the new one is empty; kept, it would stand beside a date it
    // does not belong to.
    tmp.Write("page.htm.meta", "an older line\r\n\"an older tag\"\r\n");
    EXPECT_TRUE(WriteMetaDate(local, Str255(c.date), Str255(c.tag)).ok());
    EXPECT_EQ(tmp.Read("page.htm.meta"), c.sideFile);
    EXPECT_EQ(ReadMetaDate(local).str(), c.dateRead);
    EXPECT_EQ(ReadMetaTag(local).str(), c.tag);
  }
}

// CR LF counts as one line end; taken as two, it would put an empty line before the tag. An empty
// second line is an empty tag, and the third never moves up. The 300-character row is 307 bytes,
// within the 514 read, so its tag is still found.
TEST(ReadMetaTag, TakesTheSecondLineOrNothing) {
  const struct {
    std::optional<std::string> sideFile;
    std::string expected;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"date only\r\n", ""},
      {"date only", ""},
      {"date\r\n\"t\"\r\nthird\r\n", "\"t\""},
      {"date\n\"t\"", "\"t\""},
      {"date\r\"t\"\r", "\"t\""},
      {"date\r\n\r\n\"third\"\r\n", ""},
      // A first line longer than the bound (never written so) leaves its rest out of the tag.
      {std::string(300, 'x') + "\r\n\"t\"\r\n", "\"t\""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    tmp.Write("page.htm", "<html>");
    if (c.sideFile) tmp.Write("page.htm.meta", *c.sideFile);
    EXPECT_EQ(ReadMetaTag(Str255(tmp / "page.htm")).str(), c.expected)
        << (c.sideFile ? *c.sideFile : "(no side file)");
  }
}

}  // namespace
}  // namespace siltrow

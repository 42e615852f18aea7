/*
 * Pins down the link rewrite at three levels: single tags, whole documents in memory, and
 * documents replaced on disk. The tag tests compare a tag with its expected rewritten form, and
 * one of them also extracts the link from both forms, since a mirrored page must lead a later scan
 * to the same place. The disk tests build on the same fixture, add a temporary mirror with a log,
 * and check the document, the leftover temporary file and the log after both successful and failed
 * rewrites. Expected URLs below a temporary mirror are derived at run time, because its path is
 * not known beforehand.
 */
#include "links/link_rewriting.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/file_url.h"
#include "host/files.h"
#include "links/link_extraction.h"
#include "mirror/local_paths.h"
#include "mirror/write_failures.h"
#include "log/activity_log.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

// Wraps the functions under test with fixed arguments, so that a case states just the tag, the
// base directory and the mirror. The static members hide the namespace functions of the same name,
// which is why their bodies call them with the siltrow:: qualifier; without it they would look up
// themselves.
class RewriteTest : public ::testing::Test {
 protected:
  // Sets the first three members and leaves the rest at their defaults, which gives the behaviour
  // for a bare host name. Tests of today's forms or of failure records change the returned scope
  // afterwards.
  static LinkScope Scope(const Str255& mirror) { return LinkScope{mirror, "Index.htm", "HTM GIF"}; }
  static std::string LocalCopyUrl(const Str255& mirror, const Str255& path) {
    return siltrow::LocalCopyUrl(mirror, path, "Index.htm");
  }
  // The extension list must stay equal to the one in Scope, or the scan and the rewrite would
  // judge a link by different rules. An empty mirrorUrl serves tags that hold no file URL of the
  // mirror.
  static Str255 ExtractLink(const Str255& base, std::string_view tag, std::string_view mirrorUrl = {}) {
    return siltrow::ExtractLink(base, tag, "HTM GIF", mirrorUrl);
  }

  // The tag as the rewrite writes it; the tag itself when it is left as it is.
  static std::string Rewrite(const std::string& tag, const Str255& base = "/dir/", const Str255& mirror = "/srv/m") {
    // The marker proves that a false result leaves the output string alone: RewriteTag must not
    // write a partial tag into it before giving up.
    std::string rewritten = "untouched";
    if (!RewriteTag(tag, base, Scope(mirror), rewritten)) {
      EXPECT_EQ(rewritten, "untouched") << tag;
      return tag;
    }
    return rewritten;
  }
};

struct TagCase {
  std::string tag;
  std::string rewritten;
};

// The base is /dir/ and the mirror /srv/m. Levels above the top are dropped: "a/../../../x.htm"
// goes to /dir/a/, back to /dir/, to /, and stays there, giving /srv/m/x.htm. A path without a dot
// gets a final slash, but not when a fragment follows, as "sub" and "sub#s2" show. A "?" belongs
// to the local file's name and so becomes %3F, since a browser would otherwise cut the name there.
TEST_F(RewriteTest, RelativeValuesBecomeFileUrlsOfTheLocalCopies) {
  const TagCase cases[] = {
      {R"(<A HREF="x.htm">)", R"(<A HREF="file:///srv/m/dir/x.htm">)"},
      {R"(<A HREF="./x.htm">)", R"(<A HREF="file:///srv/m/dir/x.htm">)"},
      {R"(<A HREF="sub/y.htm">)", R"(<A HREF="file:///srv/m/dir/sub/y.htm">)"},
      {R"(<A HREF="sub">)", R"(<A HREF="file:///srv/m/dir/sub/">)"},
      {R"(<A HREF="">)", R"(<A HREF="file:///srv/m/dir/">)"},
      {R"(<A HREF="../up.htm">)", R"(<A HREF="file:///srv/m/up.htm">)"},
      {R"(<A HREF="y.htm#s2">)", R"(<A HREF="file:///srv/m/dir/y.htm#s2">)"},
      {R"(<A HREF="sub#s2">)", R"(<A HREF="file:///srv/m/dir/sub#s2">)"},
      {R"(<A HREF="a b.htm">)", R"(<A HREF="file:///srv/m/dir/a%20b.htm">)"},
      {R"(<A HREF="page.htm?x=1">)", R"(<A HREF="file:///srv/m/dir/page.htm%3Fx=1">)"},
      {R"(<A HREF="100%.htm">)", R"(<A HREF="file:///srv/m/dir/100%25.htm">)"},
      {"<A HREF=\"caf\xc3\xa9.htm\">", R"(<A HREF="file:///srv/m/dir/caf%C3%A9.htm">)"},
      {R"(<A HREF="sub/../x.htm">)", R"(<A HREF="file:///srv/m/dir/x.htm">)"},
      {R"(<A HREF="a/../../../x.htm">)", R"(<A HREF="file:///srv/m/x.htm">)"},
      {R"(<A HREF="/abs/z.htm">)", R"(<A HREF="/abs/z.htm">)"},
      {R"(<A HREF="/other">)", R"(<A HREF="/other/">)"},
      {R"(<A HREF="/other/">)", R"(<A HREF="/other/">)"},
      {R"(<a href = "x.htm" target="_top">)", R"(<a href="file:///srv/m/dir/x.htm" target="_top">)"},
      {"<A\nHREF\t=\r\n\"/other\">", "<A\nHREF=\"/other/\">"},
      {R"(<LINK REL="stylesheet" HrEf="main.css">)", R"(<LINK REL="stylesheet" HrEf="file:///srv/m/dir/main.css">)"},
  };
  for (const TagCase& c : cases) EXPECT_EQ(Rewrite(c.tag), c.rewritten) << c.tag;
}

// A value with a colon is left alone, and that includes file URLs, so a page that was already
// rewritten does not change again. The TITLE case pins that the word href inside an earlier
// attribute's value keeps the tag from being rewritten.
TEST_F(RewriteTest, ValuesWithoutALocalCopyAndOtherFormsAreLeftAsTheyAre) {
  const std::string untouched[] = {
      R"(<A HREF="http://host/x.htm">)",
      R"(<A HREF="mailto:me@host">)",
      R"(<A HREF="file:///srv/m/dir/x.htm">)",
      R"(<A HREF="/abs/c:x.htm">)",
      R"(<A HREF="#top">)",
      R"(<A HREF=x.htm>)",
      R"(<A HREF='x.htm'>)",
      R"(<A HREF=x.htm TARGET="_top">)",
      R"(<A HREF="x.htm>)",
      R"(<A HREF>)",
      R"(<A TITLE="href" HREF="x.htm">)",
      R"(<IMG SRC="pic.gif">)",
      R"(<P CLASS="x">)",
      // Dot levels inside: as a file URL the scan of the copy would decide otherwise (queue a
      // link the document's scan filters out, drop one it queues, or name another file).
      R"(<A HREF="sub/../page">)",
      R"(<A HREF="sub/../htmlpage">)",
      R"(<A HREF="a.htm/../b.txt">)",
      R"(<A HREF="../\">)",
  };
  for (const std::string& tag : untouched) EXPECT_EQ(Rewrite(tag), tag);
}

// An empty value or a query alone names the page itself with today's forms, and stays; a path
// without a dot is a file as written; every other value is rewritten as for a bare host name.
TEST_F(RewriteTest, EmptyValueStaysWithTodaysForms) {
  LinkScope todays = Scope("/srv/m");
  todays.todaysForms = true;
  std::string rewritten;
  EXPECT_FALSE(RewriteTag(R"(<A HREF="">)", "/dir/", todays, rewritten));
  EXPECT_FALSE(RewriteTag(R"(<A HREF="?page=3">)", "/dir/", todays, rewritten));
  // A link without a dot names the file as written.
  EXPECT_TRUE(RewriteTag(R"(<A HREF="about">)", "/dir/", todays, rewritten));
  EXPECT_EQ(rewritten, R"(<A HREF="file:///srv/m/dir/about">)");
  // Rewrite uses the default scope, so the same value here names a directory and gains the slash
  // that today's forms leave off.
  EXPECT_EQ(Rewrite(R"(<A HREF="about">)"), R"(<A HREF="file:///srv/m/dir/about/">)");
  EXPECT_TRUE(RewriteTag(R"(<A HREF="x.htm">)", "/dir/", todays, rewritten));
  EXPECT_EQ(rewritten, R"(<A HREF="file:///srv/m/dir/x.htm">)");
  EXPECT_EQ(Rewrite(R"(<A HREF="">)"), R"(<A HREF="file:///srv/m/dir/">)");
}

// With today's forms a tag whose link the scan follows into the mirror loses INTEGRITY and
// CROSSORIGIN, which a browser fails for a file on disk; one whose links lead to the server, or
// are not followed, keeps them, and so does every tag for a bare host name.
TEST_F(RewriteTest, ChecksOfTagsLeadingIntoTheMirrorAreDroppedWithTodaysForms) {
  LinkScope todays = Scope("/srv/m");
  todays.todaysForms = true;
  // The stylesheet and script cases need CSS and JS in the list: the attributes are dropped for
  // links the scan follows, and s.py, which is not listed, shows the opposite outcome.
  todays.extensions = "HTM GIF CSS JS";
  // An empty second member means that the tag must come back unchanged. The s.js case keeps its
  // SRC value and still counts as changed, because dropping the attributes is enough for a true
  // result.
  const TagCase cases[] = {
      {R"(<link rel="stylesheet" href="main.css" integrity="sha384-x+/=" crossorigin="anonymous">)",
       R"(<link rel="stylesheet" href="file:///srv/m/dir/main.css">)"},
      {"<script src=\"s.js\" CROSSORIGIN\n integrity='h'>", R"(<script src="s.js">)"},
      {R"(<img crossorigin srcset="a.gif 1x, https://cdn.example/b.gif 2x">)", R"(<img srcset="a.gif 1x, https://cdn.example/b.gif 2x">)"},
      {R"(<script src="https://cdn.example/s.js" crossorigin integrity="h">)", ""},
      {R"(<script src="//cdn.example/s.js" crossorigin>)", ""},
      {R"(<script src="s.py" crossorigin>)", ""},
      {R"(<p title="crossorigin">)", ""},
      {R"(<video crossorigin>)", "<video>"},
  };
  for (const TagCase& c : cases) {
    std::string rewritten = "untouched";
    bool changed = RewriteTag(c.tag, "/dir/", todays, rewritten);
    EXPECT_EQ(changed ? rewritten : c.tag, c.rewritten.empty() ? c.tag : c.rewritten) << c.tag;
    // The whole document's rewrite does the same.
    std::string document;
    RewriteDocumentBytes(c.tag.data(), c.tag.size(), "/dir/", todays, [&](std::string_view bytes) { document += bytes; });
    // The tag is the whole document here, so nothing follows it and the rewrite adds CR LF in each
    // case, changed or not.
    EXPECT_EQ(document, (c.rewritten.empty() ? c.tag : c.rewritten) + "\r\n");
  }
  EXPECT_EQ(Rewrite(R"(<script src="s.js" crossorigin integrity="h">)"), R"(<script src="s.js" crossorigin integrity="h">)");
}

// In the first case the value ends well inside the examined part and the spaces after it must
// survive. In the second the closing quote lies past character 255, as 9 characters and 260
// letters come before ".htm", so no complete value is seen. In the third HREF itself starts after
// 302 characters.
TEST_F(RewriteTest, LongTagsAreExaminedOnTheirFirst255CharactersAndKeptWhole) {
  const std::string spaces(300, ' ');
  EXPECT_EQ(Rewrite(R"(<A HREF="x.htm")" + spaces + ">"), R"(<A HREF="file:///srv/m/dir/x.htm")" + spaces + ">");
  const std::string valueBeyond = R"(<A HREF=")" + std::string(260, 'a') + R"(.htm">)";
  EXPECT_EQ(Rewrite(valueBeyond), valueBeyond);
  const std::string hrefBeyond = "<A" + spaces + R"(HREF="x.htm">)";
  EXPECT_EQ(Rewrite(hrefBeyond), hrefBeyond);
}

TEST_F(RewriteTest, LocalCopyUrlNamesTheFileOrTheDirectoryBelowTheMirror) {
  ::setenv("SILTROW_DRIVE_D", "/srv/drive-d", 1);
  struct Case {
    const char* mirror;
    const char* path;
    std::string url;
  };
  // A relative mirror name is resolved against the directory the test runs in, so the expected URL
  // has to be built from it.
  const std::string here = host::FileUrl(host::CurrentDirectory());
  // D: maps to the directory in SILTROW_DRIVE_D, so D:\web becomes /srv/drive-d/web, while C:\web
  // becomes /web without a variable being set here. In the last case "#" must be escaped, or a
  // browser would take the rest of the path as a fragment.
  const Case cases[] = {
      {"/srv/m", "/dir/x.htm", "file:///srv/m/dir/x.htm"},
      {"/srv/m", "/dir/", "file:///srv/m/dir/"},
      {"/srv/m", "/", "file:///srv/m/"},
      {"/srv/m", "/dir/sub", "file:///srv/m/dir/sub"},
      {"D:\\web", "/dir/x.htm", "file:///srv/drive-d/web/dir/x.htm"},
      {"C:\\web", "/dir/", "file:///web/dir/"},
      {"mirror", "/dir/x.htm", here + "/mirror/dir/x.htm"},
      {"/srv/my mirror#1", "/x.htm", "file:///srv/my%20mirror%231/x.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalCopyUrl(c.mirror, c.path), c.url) << c.mirror << " " << c.path;
  ::unsetenv("SILTROW_DRIVE_D");
}

// The name is cut at its first dot after the last separator, of either kind: "page.tar.htm" gives
// "page.$TEMP$", while the dots in "m.x" and "dir.y" stay. Keeping the directory matters because
// the copy is renamed over the document, which cannot be done across file systems.
TEST(TempFileName, LiesInTheDocumentsOwnDirectory) {
  struct Case {
    const char* local;
    const char* temp;
  };
  const Case cases[] = {
      {"D:\\web\\dir\\page.htm", "D:\\web\\dir\\page.$TEMP$"},
      {"D:\\web.1\\dir\\page.htm", "D:\\web.1\\dir\\page.$TEMP$"},
      {"/srv/m.x\\dir.y\\page.tar.htm", "/srv/m.x\\dir.y\\page.$TEMP$"},
      {"D:\\web\\dir\\page", "D:\\web\\dir\\page.$TEMP$"},
      {"D:\\web\\.htm", "D:\\web\\.$TEMP$"},
      {"page.htm", "page.$TEMP$"},
  };
  for (const Case& c : cases) EXPECT_EQ(TempFileName(c.local), c.temp) << c.local;
}

TEST_F(RewriteTest, RewrittenTagsLeadBackToTheSameLinks) {
  const char* mirrors[] = {"/srv/m", "/srv/my mirror#1?"};
  const char* bases[] = {"/dir/", "/", "/a/b/", "/old.site/"};
  const char* values[] = {"x.htm",     "./x.htm",       "sub/y.htm", "sub",       "",           "../up.htm",
                          "y.htm#s2",  "sub#s2",        "a b.htm",   "100%.htm",  "page.htm?x=1", "pic.gif",
                          "/abs/z.htm", "/other",       "#top",      "http://h/x.htm", "x.jpg", "caf\xc3\xa9.htm"};
  for (const char* mirror : mirrors) {
    std::string mirrorUrl = LocalCopyUrl(mirror, "/");
    for (const char* base : bases) {
      for (const char* value : values) {
        std::string tag = std::string("<A HREF=\"") + value + "\">";
        std::string rewritten = Rewrite(tag, base, mirror);
        // Only the rewritten tag is extracted with mirrorUrl, which lets the scan turn a file URL
        // below the mirror back into a path. The original tag holds no such URL. Both sides may be
        // empty, as for a link that is not followed.
        EXPECT_EQ(ExtractLink(base, Str255(rewritten), mirrorUrl).str(), ExtractLink(base, Str255(tag)).str())
            << mirror << " " << base << " " << tag << " -> " << rewritten;
        EXPECT_EQ(Rewrite(rewritten, base, mirror), rewritten) << tag;
      }
    }
  }
}

// Adds a real mirror directory for the rewrites that go through files. The members are initialized
// in the order of their declaration and each initializer reads earlier ones, so mirror must stay
// before mirrorPath, and mirrorPath before localName.
class RewriteDocumentTest : public RewriteTest {
 protected:
  void SetUp() override {
    RewriteTest::SetUp();
    host::CaptureConsole(&console);
    // Makes the directory exist from the start; the test that plants a link in it does so before a
    // document is written there.
    mirror.Write("dir/.keep", "");
  }
  void TearDown() override {
    // Ends the capture while the console string still exists, since the capture holds a pointer to
    // this member.
    host::CaptureConsole(nullptr);
    RewriteTest::TearDown();
  }

  // The document /dir/page.htm after a rewrite of `bytes`.
  std::string RewriteFile(const std::string& bytes) {
    mirror.Write("dir/page.htm", bytes);
    RewriteDocument(localName, bytes.data(), bytes.size(), "/dir/", Scope(mirrorPath), log);
    return mirror.Read("dir/page.htm");
  }

  testing::TempDir mirror;
  Str255 mirrorPath{mirror.path()};
  Str255 localName = LocalFileName(mirrorPath, "/dir/page.htm", "Index.htm");
  // The log derived from run.ini is run.LOG in the mirror, the file that the tests read or expect
  // to be absent.
  ActivityLog log{DeriveLogFileName(Str255(mirror / "run.ini"))};
  std::string console;
};

TEST_F(RewriteDocumentTest, EveryTagIsFollowedByOneLineEndAndOtherBytesStayInOrder) {
  const std::string dirUrl = LocalCopyUrl(mirrorPath, "/dir/");
  const std::string longTag = "<P" + std::string(300, 'x') + ">";
  // The case with a zero byte gives its length explicitly, since a plain literal would end at that
  // byte: 12 bytes grow to 14 by one CR LF. Its lone ">" opens no tag and gets no line end.
  // "<P>\n" gains a full CR LF before the LF, because only the exact pair counts as present.
  const std::vector<TagCase> cases = {
      {"<P>word<B>", "<P>\r\nword<B>\r\n"},
      {"plain text, no tags", "plain text, no tags"},
      {"a<TABLE WIDTH=\"1\">b", "a<TABLE WIDTH=\"1\">\r\nb"},
      {"text<B>more<unterminated", "text<B>\r\nmore<unterminated\r\n"},
      {"<", "<\r\n"},
      {"<>", "<>\r\n"},
      {"<P>\r\nword", "<P>\r\nword"},
      {"<P>\nword", "<P>\r\n\nword"},
      {"<P>\r", "<P>\r\n\r"},
      {"<open\r\n", "<open\r\n"},
      {std::string("\0\xff<P>\x01 a > b", 12), std::string("\0\xff<P>\r\n\x01 a > b", 14)},
      {longTag + "after", longTag + "\r\nafter"},
      {R"(<A HREF="x.htm">x</A>)", "<A HREF=\"" + dirUrl + "x.htm\">\r\nx</A>\r\n"},
      {R"(<A HREF="x.htm">)" "\r\n" R"(<IMG SRC="pic.gif">)",
       "<A HREF=\"" + dirUrl + "x.htm\">\r\n<IMG SRC=\"pic.gif\">\r\n"},
  };
  for (const TagCase& c : cases) {
    std::string once = RewriteFile(c.tag);
    EXPECT_EQ(once, c.rewritten) << c.tag;
    // The first result is written back as a new document, so this covers both the CR LF already in
    // place and the file URLs already formed.
    EXPECT_EQ(RewriteFile(once), once) << "rewriting again changed " << c.tag;
    EXPECT_FALSE(mirror.Exists("dir/page.$TEMP$")) << c.tag;
  }
  EXPECT_FALSE(mirror.Exists("run.LOG"));
}

TEST_F(RewriteDocumentTest, CopyThatCannotBeCreatedLeavesEverythingAsItWasAndIsLogged) {
  // A directory with something in it occupies the temporary name, so the copy cannot be created
  // new there.
  mirror.Write("dir/page.$TEMP$/inside", "kept");
  EXPECT_EQ(RewriteFile(R"(<A HREF="x.htm">)"), R"(<A HREF="x.htm">)");
  EXPECT_EQ(mirror.Read("dir/page.$TEMP$/inside"), "kept");
  EXPECT_EQ(mirror.Read("run.LOG"), "Error writing file " + (mirror / "dir/page.htm") + ": File exists\r\n");
}

TEST_F(RewriteDocumentTest, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  testing::TempDir elsewhere;
  elsewhere.Write("target", "not the mirror's");
  std::filesystem::create_symlink(elsewhere / "target", mirror / "dir/page.$TEMP$");
  const std::string document = R"(<A HREF="x.htm">)" + std::string(2000, 'z');
  // The difference shows that the rewrite went through despite the link, so the untouched target
  // below is not merely the result of a rewrite that gave up.
  EXPECT_NE(RewriteFile(document), document);
  EXPECT_EQ(elsewhere.Read("target"), "not the mirror's");
  EXPECT_FALSE(mirror.Exists("dir/page.$TEMP$"));
  EXPECT_FALSE(mirror.Exists("run.LOG"));
}

TEST_F(RewriteDocumentTest, FailedRenameRemovesTheCopyAndKeepsTheDocument) {
  // A document name that is taken by a directory with something in it cannot be renamed over.
  mirror.Write("dir/page.htm/inside", "kept");
  const std::string bytes = R"(<A HREF="x.htm">)";
  // Called directly because RewriteFile would first write the document, whose name is a directory
  // here. The rewrite takes its bytes from memory, so it gets as far as the rename.
  RewriteDocument(localName, bytes.data(), bytes.size(), "/dir/", Scope(mirrorPath), log);
  EXPECT_EQ(mirror.Read("dir/page.htm/inside"), "kept");
  EXPECT_FALSE(mirror.Exists("dir/page.$TEMP$"));
  EXPECT_EQ(mirror.Read("run.LOG"), "Error renaming file " + (mirror / "dir/page.htm") + ": Is a directory\r\n");
}

// A full disk and a read-only mirror: every failed rewrite is logged with its file and the
// system's reason, and the run's record tells each reason once, however many pages meet it.
TEST_F(RewriteDocumentTest, FailedRewritesNameTheFileAndTellEachReasonOnce) {
  std::vector<std::string> told;
  // The callback refers to told, which therefore has to be declared first and outlive the record.
  WriteFailures failures([&told](std::string_view line) { told.emplace_back(line); });
  LinkScope scope = Scope(mirrorPath);
  scope.writeFailures = &failures;
  const std::string bytes = R"(<A HREF="x.htm">)";
  const struct {
    host::ReplacementFault fault;
    std::string line;  // the log line, before the file
    std::string reason;
  } cases[] = {
      {host::ReplacementFault::kNoSpace, "Error renaming file ", "No space left on device"},
      {host::ReplacementFault::kReadOnly, "Error writing file ", "Read-only file system"},
  };
  std::string expectedLog;
  for (const auto& c : cases) {
    for (const std::string page : {"dir/page.htm", "dir/other.htm"}) {
      mirror.Write(page, bytes);
      // The fault is active only around the rewrite, so that the test's own writing and reading of
      // the page are not meant to meet it.
      host::InjectReplacementFaultForTesting(c.fault);
      RewriteDocument(LocalFileName(mirrorPath, Str255("/" + page), "Index.htm"), bytes.data(), bytes.size(), "/dir/",
                      scope, log);
      host::InjectReplacementFaultForTesting(host::ReplacementFault::kNone);
      EXPECT_EQ(mirror.Read(page), bytes) << c.reason;
      expectedLog += c.line + (mirror / page) + ": " + c.reason + "\r\n";
    }
  }
  EXPECT_FALSE(mirror.Exists("dir/page.$TEMP$"));
  EXPECT_FALSE(mirror.Exists("dir/other.$TEMP$"));
  EXPECT_EQ(mirror.Read("run.LOG"), expectedLog);
  // Four failures give four log lines but two told lines, each naming the first page that met the
  // reason; other.htm adds nothing new.
  EXPECT_EQ(told, (std::vector<std::string>{(mirror / "dir/page.htm") + ": No space left on device",
                                            (mirror / "dir/page.htm") + ": Read-only file system"}));
  EXPECT_EQ(failures.FirstReason(), "No space left on device");
}

}  // namespace
}  // namespace siltrow

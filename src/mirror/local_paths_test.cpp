/*
 * Checks the mirror's path functions, from plain separator handling to the name under which a URL
 * path is stored. The first tests work on strings alone. The next ones run against a temporary
 * directory, reached by its host path or, through an environment variable, as drive Q. The rest
 * compare computed names and touch no file: tables give the exact results, and a helper that
 * judges whether a name stayed below its mirror also serves a sweep of hostile paths over mirrors
 * of many lengths.
 */
#include "mirror/local_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/files.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using testing::TempDir;

// The drive letter the tests map onto their temporary directory.
constexpr const char* kDriveVariable = "SILTROW_DRIVE_Q";

// Maps drive Q to a directory for the lifetime of the object. The variable belongs to the whole
// process, so the destructor removes it even when a failed ASSERT leaves the test early; otherwise
// later tests would still see the drive.
class DriveQ {
 public:
  explicit DriveQ(const std::string& directory) { ::setenv(kDriveVariable, directory.c_str(), 1); }
  ~DriveQ() { ::unsetenv(kDriveVariable); }
};

// A path of 255 characters has no room, so the appended "\" is cut off and the path stays as it
// was; one of 254 takes it as its last character.
TEST(AddBackslash, AppendsOnlyWhereNoSeparatorOrColonEnds) {
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"", "\\"},
      {"C:", "C:"},
      {"C:\\web", "C:\\web\\"},
      {"C:\\web\\", "C:\\web\\"},
      {"web/", "web/\\"},  // only the backslash counts as the final separator
      {std::string(255, 'x'), std::string(255, 'x')},
      {std::string(254, 'x'), std::string(254, 'x') + "\\"},
  };
  for (const auto& c : cases) {
    Str255 path(c.path);
    AddBackslash(path);
    EXPECT_EQ(path.str(), c.expected) << "path \"" << c.path << "\"";
  }
}

TEST(SlashesToBackslashes, ChangesSlashesOnly) {
  EXPECT_EQ(SlashesToBackslashes(Str255("/Dir/a%20b\\c.HTM")).str(), "\\Dir\\a%20b\\c.HTM");
  EXPECT_EQ(SlashesToBackslashes(Str255("")).str(), "");
}

// Only "/" and "\" end the directory part. The colon does not, so "C:page.htm" has no directory
// and the drive stays in the name.
TEST(SplitPath, KeepsDirectoryWithItsSeparator) {
  const struct {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"page.htm", "", "page.htm"},
      {"C:\\web\\", "C:\\web\\", ""},
      {"C:\\web\\dir\\page.htm", "C:\\web\\dir\\", "page.htm"},
      {"C:\\web\\dir/page.htm", "C:\\web\\dir/", "page.htm"},
      {"/a/b\\c/d", "/a/b\\c/", "d"},
      {"C:page.htm", "", "C:page.htm"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    Str255 path(c.path);
    // Starts with other content, so that a row with an empty name shows that SplitPath replaces
    // the old value and does not add to it.
    Str255 name("left over");
    SplitPath(path, name);
    EXPECT_EQ(path.str(), c.directory) << c.path;
    EXPECT_EQ(name.str(), c.name) << c.path;
  }
}

// A temporary directory holding the directory "real" and the ordinary file "plain.htm".
class MirrorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(tmp / "real");
    tmp.Write("plain.htm", "<html>");
  }
  TempDir tmp;
};

// DirectoryExists drops the final "\" before it decides. "C:\" becomes "C:", a drive, and is
// answered without a look-up; "ab\" becomes "ab", also two characters but without the colon, and
// is looked up. "\" becomes the empty name, which names nothing. The relative rows rely on the
// working directory holding no "ab", "zz" or "abc".
TEST_F(MirrorFiles, DirectoryExistsTakesOnlyADriveForGranted) {
  const struct {
    std::string directory;
    bool exists;
  } cases[] = {
      {"C:\\", true},   // a drive root, never looked up
      {"ab\\", false},  // two characters that name no directory here
      {"zz", false},
      {tmp / "real", true},
      {tmp / "real\\", true},
      {tmp.path() + "\\real\\", true},
      {tmp / "plain.htm", false},  // an ordinary file is no directory
      {tmp / "plain.htm\\", false},
      {tmp / "missing\\", false},
      {"abc\\", false},
      {"", false},
      {"\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryExists(Str255(c.directory)), c.exists) << c.directory;
  }
}

// Only "no entry at all" counts as missing, so a directory gives true here where an ordinary file
// gives false for DirectoryExists. A path that leads through an ordinary file finds no entry.
TEST_F(MirrorFiles, FileExistsCountsDirectoriesToo) {
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {tmp / "plain.htm", true},
      {tmp / "real", true},
      {tmp.path() + "\\real", true},
      {tmp / "missing.htm", false},
      {tmp / "plain.htm/inner", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileExists(Str255(c.path)), c.exists) << c.path;
  }
}

// DeleteFile returns nothing, so its effect can be seen only in the directory: the ordinary file
// goes, and the failing calls must change nothing there.
TEST_F(MirrorFiles, DeleteFileIgnoresEveryFailure) {
  DeleteFile(Str255(tmp / "plain.htm"));
  EXPECT_FALSE(tmp.Exists("plain.htm"));

  DeleteFile(Str255(tmp / "missing.htm"));
  DeleteFile(Str255(tmp / "real"));  // a directory is not deleted
  EXPECT_TRUE(tmp.Exists("real"));
  DeleteFile(Str255(""));

  // The next file operations see nothing of the failures before them.
  host::File next = host::CreateOrReplace(tmp / "next.htm");
  ASSERT_TRUE(next.IsOpen());
  EXPECT_TRUE(next.Write("after"));
  EXPECT_TRUE(next.Close());
  EXPECT_TRUE(FileExists(Str255(tmp / "next.htm")));
  EXPECT_EQ(tmp.Read("next.htm"), "after");
}

// The last level is taken for a file name and is not made, unless the path ends in a separator.
// "/real/c/d/page.htm" therefore makes "c" and "c/d", and "/real/c/d/e/" then finds those two and
// adds "e".
TEST_F(MirrorFiles, EnsureDirectoryCreatesMissingLevelsTopDown) {
  const std::vector<std::string> files = {
      tmp.path() + "\\real\\a\\b\\page.htm",
      tmp.path() + "/real/c/d/page.htm",
      tmp.path() + "/real/c/d/e/",  // a directory part alone
  };
  for (const std::string& file : files) EXPECT_TRUE(EnsureDirectory(Str255(file)).ok()) << file;
  for (const char* made : {"real/a", "real/a/b", "real/c/d", "real/c/d/e"}) {
    EXPECT_TRUE(std::filesystem::is_directory(tmp / made)) << made;
  }
  // Existing directories are left as they are.
  EXPECT_TRUE(EnsureDirectory(Str255(tmp.path() + "\\real\\a\\b\\other.htm")).ok());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "real/a/b"));
}

// For "Q:\real\x\y\page.htm" the climb passes "Q:" because it ends in a colon, finds "Q:\real",
// and makes the two levels below it. The variable's name holds a capital Q, yet "q:" has to reach
// the same directory.
TEST_F(MirrorFiles, EnsureDirectoryOnAMappedDrive) {
  DriveQ drive(tmp.path());
  EXPECT_TRUE(EnsureDirectory(Str255("Q:\\real\\x\\y\\page.htm")).ok());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "real/x/y"));
  EXPECT_TRUE(EnsureDirectory(Str255("q:\\web\\page.htm")).ok());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "web"));

  // A file directly in the drive root needs no directory.
  std::size_t before = std::distance(std::filesystem::directory_iterator(tmp.path()), {});
  // The directory part is "Q:\", which counts as existing without a look-up, so CreatePath is not
  // called. The equal number of entries before and after shows that nothing was made in the root.
  EXPECT_TRUE(EnsureDirectory(Str255("Q:\\page.htm")).ok());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), before);

  EXPECT_TRUE(DirectoryExists(Str255("Q:\\real\\x")));
  EXPECT_TRUE(FileExists(Str255("Q:\\plain.htm")));
}

// CreatePath takes the directory itself, with no file name to split off. It cuts a level before
// each "\", so it first appends one: without it "Q:\m2" would yield only "Q:", and "m2" would
// never be made.
TEST_F(MirrorFiles, ATwoCharacterDirectoryIsCreated) {
  DriveQ drive(tmp.path());
  EXPECT_TRUE(CreatePath(Str255("Q:\\m2")).ok());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "m2"));
  EXPECT_TRUE(EnsureDirectory(Str255("Q:\\m2\\ab\\page.htm")).ok());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "m2/ab"));
}

// The climb stops at the first level that is no directory and cannot be made. That level is
// reported in the program's own form, with backslashes, even when the path came with slashes,
// because the conversion precedes the cutting into levels.
TEST_F(MirrorFiles, FailedClimbNamesTheDirectoryThatCouldNotBeMade) {
  DriveQ drive(tmp.path());
  const struct {
    std::string file;
    std::string failed;
  } cases[] = {
      // A file is in the way of the first missing level.
      {"Q:\\plain.htm\\x\\page.htm", "Q:\\plain.htm"},
      {"Q:\\real\\plain\\page.htm", "Q:\\real\\plain"},
      {tmp.path() + "/plain.htm/x/page.htm", SlashesToBackslashes(Str255(tmp.path())).str() + "\\plain.htm"},
  };
  // Must come before the loop: the second row needs an ordinary file at "real\plain", or the
  // directory would simply be made and the call would succeed.
  tmp.Write("real/plain", "");
  for (const auto& c : cases) {
    PathStatus failed = EnsureDirectory(Str255(c.file));
    // Ends the test on an unexpected success, since the lines below read a reason that only a
    // failure has.
    ASSERT_FALSE(failed.ok()) << c.file;
    EXPECT_EQ(failed.reason().directory.str(), c.failed) << c.file;
    EXPECT_EQ(failed.reason().reason, "File exists") << c.file;
  }
  EXPECT_FALSE(tmp.Exists("plain.htm/x"));
  // A failed climb does not hinder a later one: both missing levels are made, also from a path
  // written with slashes and a final separator.
  EXPECT_TRUE(CreatePath(Str255("Q:/made/below/")).ok());
  EXPECT_TRUE(tmp.Exists("made/below"));
}

// Whether `name` lies at or below `mirror`: it begins with the mirror, the rest begins a new
// level, and no segment of the rest is "." or "..".
::testing::AssertionResult LiesBelow(const Str255& name, const Str255& mirror) {
  // Names come back with backslashes only, so the mirror has to be brought to that form before the
  // two can be compared.
  Str255 prefix = SlashesToBackslashes(mirror);
  if (!name.StartsWith(prefix)) return ::testing::AssertionFailure() << name.str() << " lost the mirror";
  // Beginning with the mirror is not enough: "D:\webx\a" also begins with "D:\web" but lies beside
  // it. The checks below therefore look at what follows the prefix.
  std::string_view rest = name.view().substr(prefix.size());
  // Nothing after the prefix means the mirror itself, which is the proper result when the mirror
  // already fills all 255 characters.
  if (rest.empty()) return ::testing::AssertionSuccess();
  if (prefix.back() != '\\' && rest[0] != '\\') {
    return ::testing::AssertionFailure() << name.str() << " continues the mirror's last level";
  }
  // The loop below splits at "\" alone, so a slash would hide a level from it: "a/../b" would pass
  // as one harmless segment.
  if (rest.find('/') != std::string_view::npos) {
    return ::testing::AssertionFailure() << name.str() << " holds a slash";
  }
  std::size_t start = 0;
  // The bound is inclusive so that the segment after the last "\" is examined too, even an empty
  // one. For "\a" the segments are "" and "a"; then start is 3, past the size of 2, and the loop
  // ends.
  while (start <= rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view segment = rest.substr(start, end - start);
    if (segment == "." || segment == "..") {
      return ::testing::AssertionFailure() << name.str() << " holds the segment " << segment;
    }
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

class LocalFileNameTest : public ::testing::Test {
 protected:
  Str255 LocalFileName(const Str255& mirror, const Str255& url) const {
    // The qualification is needed: inside the class the plain name finds this member, which takes
    // two arguments, and hides the function under test. With no rule given, the names are those of
    // kClassic.
    return siltrow::LocalFileName(mirror, url, defaultName_);
  }
  // Tests may overwrite it; each test runs on a fixture object of its own, so the next one starts
  // with "Index.htm" again.
  Str255 defaultName_ = "Index.htm";
};

// Only the part after the mirror is resolved. For "/sub/../../../x.htm" it grows to "\sub", the
// first ".." removes that, the other two find nothing left to remove, and "\x.htm" is put behind
// "D:\web". A final "..", "." or separator leaves a directory, which gets the default name:
// "/dir/page.htm/.." becomes "\dir\" and then "\dir\Index.htm".
TEST_F(LocalFileNameTest, FormsTheNameBelowTheMirror) {
  const struct {
    const char* mirror;
    const char* url;
    const char* expected;
  } cases[] = {
      {"D:\\web", "/dir/page.htm", "D:\\web\\dir\\page.htm"},
      {"D:\\web", "/dir/", "D:\\web\\dir\\Index.htm"},
      {"D:\\web", "/", "D:\\web\\Index.htm"},
      {"D:\\web", "/old.site/a b%20.HTM", "D:\\web\\old.site\\a b%20.HTM"},
      {"D:\\web", "/..x/...htm", "D:\\web\\..x\\...htm"},  // dots inside names stay
      {"/home/me/mirror", "/a/b.htm", "\\home\\me\\mirror\\a\\b.htm"},
      {"C:", "/x.htm", "C:\\x.htm"},
      {"", "/x.htm", "\\x.htm"},
      {"C:\\WEB\\", "/x.htm", "C:\\WEB\\x.htm"},
      {"C:\\WEB\\", "", "C:\\WEB\\Index.htm"},
      // Hostile or odd URL paths.
      {"D:\\web", "/sub/../../../x.htm", "D:\\web\\x.htm"},
      {"D:\\web", "sub/../../../x.htm", "D:\\web\\x.htm"},
      {"D:\\web", "/../x.htm", "D:\\web\\x.htm"},
      {"D:\\web", "/a/..\\..\\x.htm", "D:\\web\\x.htm"},
      {"D:\\web", "\\..\\..\\x.htm", "D:\\web\\x.htm"},
      {"D:\\web", "..\\..", "D:\\web\\Index.htm"},
      {"D:\\web", "/dir/..", "D:\\web\\Index.htm"},
      {"D:\\web", "/dir/.", "D:\\web\\dir\\Index.htm"},
      {"D:\\web", "/dir/page.htm/..", "D:\\web\\dir\\Index.htm"},
      {"D:\\web", "/./a/./b.htm", "D:\\web\\a\\b.htm"},
      {"D:\\web", "/a/b/../c.htm", "D:\\web\\a\\c.htm"},
      {"D:\\web", "/a//b.htm", "D:\\web\\a\\b.htm"},  // empty segments fold
      {"D:\\web", "//../x.htm", "D:\\web\\x.htm"},
      {"D:\\web", "x.htm", "D:\\web\\x.htm"},  // a path without its slash still starts a level
      {"D:\\web", "", "D:\\web\\Index.htm"},
      {"C:", "..\\x", "C:\\x"},
      {"C:\\WEB\\", "/../x", "C:\\WEB\\x"},
      {"", "../x", "\\x"},
      {"", "C:x", "\\C:x"},  // no URL path can bring in a drive designator
      {".", "./x", ".\\x"},
      {"/home/me/mirror/..", "/x", "\\home\\me\\mirror\\..\\x"},  // the mirror is kept as given
  };
  for (const auto& c : cases) {
    Str255 name = LocalFileName(Str255(c.mirror), Str255(c.url));
    EXPECT_EQ(name.str(), c.expected) << c.mirror << " + " << c.url;
    EXPECT_TRUE(LiesBelow(name, Str255(c.mirror))) << c.url;
  }
}

// The joined name is cut at 255 first and resolved after that, and the default name is cut in
// turn. With a mirror of 250 characters, five of "/a/..b" fit: "\a\.." resolves to "\", which
// makes 251, and "Inde" fills the rest. With 251 only "\a\." fits; it resolves to "\a\", which
// makes 254, and leaves room for "I".
TEST_F(LocalFileNameTest, ResolvesAfterTheCut) {
  const std::string mirror250 = "D:\\" + std::string(247, 'm');
  const std::string mirror251 = "D:\\" + std::string(248, 'm');
  const std::string mirror252 = "D:\\" + std::string(249, 'm');
  const struct {
    std::string mirror;
    std::string url;
    std::string expected;
  } cases[] = {
      // The cut leaves "\.." of "\..evil": a fresh ".." at the top, resolved away.
      {mirror252, "/..evil/x.htm", mirror252 + "\\In"},
      // The cut leaves "\a\.." or "\a\." of "\a\..b".
      {mirror250, "/a/..b", mirror250 + "\\Inde"},
      {mirror251, "/a/..b", mirror251 + "\\a\\I"},
      {std::string(255, 'm'), "/x.htm", std::string(255, 'm')},
      {std::string(253, 'm') + "\\", "/x.htm", std::string(253, 'm') + "\\I"},
      {"D:\\web", "/" + std::string(200, 'a') + "/" + std::string(60, 'b'),
       "D:\\web\\" + std::string(200, 'a') + "\\" + std::string(47, 'b')},
  };
  for (const auto& c : cases) {
    Str255 name = LocalFileName(Str255(c.mirror), Str255(c.url));
    EXPECT_EQ(name.str(), c.expected) << c.url;
    EXPECT_TRUE(LiesBelow(name, Str255(c.mirror))) << c.url;
  }
}

// The default name is resolved together with the directory it is appended to, so its ".." levels
// may remove "dir" but stop at the mirror. It is appended only once: with ".." as the default
// name, "D:\web\dir\.." becomes "D:\web\", and the name stays a directory.
TEST_F(LocalFileNameTest, DefaultNameCannotLeaveTheMirror) {
  const std::string mirror252 = "D:\\" + std::string(249, 'm');
  const struct {
    const char* defaultName;
    std::string mirror;
    const char* url;
    std::string expected;
  } cases[] = {
      {"Index.htm", "D:\\web", "/dir/", "D:\\web\\dir\\Index.htm"},
      {"default.html", "D:\\web", "/a/../", "D:\\web\\default.html"},
      {"sub/index.htm", "D:\\web", "/dir/", "D:\\web\\dir\\sub\\index.htm"},
      {"..\\..\\evil.htm", "D:\\web", "/dir/", "D:\\web\\evil.htm"},
      {"../../evil.htm", "D:\\web", "/dir/", "D:\\web\\evil.htm"},
      {"..", "D:\\web", "/dir/", "D:\\web\\"},
      {"", "D:\\web", "/dir/", "D:\\web\\dir\\"},
      // The cut leaves ".." of "..evil" right below the mirror.
      {"..evil", mirror252, "/", mirror252 + "\\"},
  };
  for (const auto& c : cases) {
    defaultName_ = Str255(c.defaultName);
    Str255 name = LocalFileName(Str255(c.mirror), Str255(c.url));
    EXPECT_EQ(name.str(), c.expected) << "DefaultName " << c.defaultName;
    EXPECT_TRUE(LiesBelow(name, Str255(c.mirror))) << c.defaultName;
  }
}

// Every hostile path against mirrors of every length that puts a cut inside it.
TEST_F(LocalFileNameTest, HostilePathsLandBelowEveryMirror) {
  std::vector<std::string> mirrors = {"D:\\web", "", "C:", "C:\\WEB\\", "/srv/m", ".", "D:\\a.b"};
  // The path of 79 characters still fits whole behind a mirror of 176; from 177 on the cut moves
  // through it one character at a time, until at 255 nothing of it is left. Both mirrors made for
  // a length have exactly that length, one ending in a letter and one in a separator.
  for (std::size_t length = 170; length <= 255; ++length) {
    mirrors.push_back("D:\\" + std::string(length - 3, 'm'));
    mirrors.push_back("D:\\" + std::string(length - 4, 'm') + "\\");
  }
  const std::vector<std::string> urls = {
      "/sub/../../../x.htm", "/../x.htm", "..\\..", "\\..\\..\\..\\x", "/a/./../../b/",
      "/....//...//../..", "/..", "..", ".", "/.", "", "/", "//", "C:\\x", "/x/..\\/..\\/..",
      "/" + std::string(78, '.'), "/..." + std::string(74, '/'),
      "/" + std::string(120, 'a') + "/../../../../" + std::string(120, 'b') + "/../..",
  };
  for (const char* defaultName : {"Index.htm", "..", "..\\..\\x", "../../x", ".", "...", ""}) {
    defaultName_ = Str255(defaultName);
    for (const std::string& mirror : mirrors) {
      for (const std::string& url : urls) {
        Str255 name = LocalFileName(Str255(mirror), Str255(url));
        // ASSERT ends the test at the first bad combination; the loops make thousands of them, and
        // one broken rule could fail a great many.
        ASSERT_TRUE(LiesBelow(name, Str255(mirror)))
            << "mirror of " << mirror.size() << ", url " << url << ", DefaultName " << defaultName;
      }
    }
  }
}

// Another host's documents are named in that host's folder, and no path of theirs leaves it;
// a host that would not make one level of its own has no name at all.
TEST_F(LocalFileNameTest, OtherHostsKeepTheirDocumentsInTheirOwnFolder) {
  // The key is split into server and path, and the path is then named with the host's folder in
  // the place of the mirror. So the ".." levels of "/../../../x.png" are dropped at
  // "media.example_8080" and reach neither "#http" nor another host's folder. The port shows only
  // when it is not the scheme's own.
  const struct {
    const char* key;
    const char* expected;
  } cases[] = {
      {"https://cdn.example/css/a.css", "D:\\web\\#https\\cdn.example\\css\\a.css"},
      {"https://cdn.example:8443/f/", "D:\\web\\#https\\cdn.example_8443\\f\\Index.htm"},
      {"http://media.example/", "D:\\web\\#http\\media.example\\Index.htm"},
      {"http://media.example:8080/../../../x.png", "D:\\web\\#http\\media.example_8080\\x.png"},
      {"http://[::1]:8080/a/..\\..\\b.png", "D:\\web\\#http\\::1_8080\\b.png"},
      {"https://cdn.example\\..\\x.css", ""},
      {"https://../x.css", ""},
      {"https://a%2fb/x.css", ""},
      {"https://a\\b/x.css", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalFileName(Str255("D:\\web"), Str255(c.key)).str(), c.expected) << c.key;
  }
  EXPECT_EQ(LocalFileName(Str255("D:\\web\\"), Str255("https://cdn.example/a.css")).str(), "D:\\web\\#https\\cdn.example\\a.css");
  for (const char* path : {"/../../a", "/..", "/./../x/../..", "/\\..\\..\\..\\y"}) {
    const std::string key = std::string("https://cdn.example") + path;
    // Measured against the host's folder and not against "D:\web": a name that climbed into a
    // neighbouring host's folder would still lie below the mirror.
    EXPECT_TRUE(LiesBelow(LocalFileName(Str255("D:\\web"), Str255(key)), Str255("D:\\web\\#https\\cdn.example"))) << key;
  }
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

// The suffix comes from the last level before the "?" and is added even when the query already
// ends in it. A slash inside the query still starts a new level in the local name, so
// "/p.htm?a=b/c" ends in "\c" and gets the ".htm" of "p.htm" after it.
TEST(BrowserNames, QueriedPathsEndInTheExtensionOfTheirPath) {
  const struct {
    const char* url;
    const char* browser;  // the classic name is the same without the suffix
  } cases[] = {
      {"/_static/theme.css?2022.1", "D:\\web\\_static\\theme.css?2022.1.css"},
      {"/x.php?a=1&b=2", "D:\\web\\x.php?a=1&b=2.php"},
      {"/theme.css?v=1.css", "D:\\web\\theme.css?v=1.css.css"},  // the query's own ending counts for nothing
      {"/find?q=1.0", "D:\\web\\find?q=1.0"},                    // no extension before the query
      {"/dir.v2/page?x", "D:\\web\\dir.v2\\page?x"},              // the last level's extension only
      {"/p.htm?a=b/c", "D:\\web\\p.htm?a=b\\c.htm"},
      {"/p.htm?", "D:\\web\\p.htm?.htm"},
      // Without a query the names are those of old.
      {"/dir/page.htm", "D:\\web\\dir\\page.htm"},
      {"/dir/", "D:\\web\\dir\\Index.htm"},
      {"/a%3Fb.css", "D:\\web\\a%3Fb.css"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Str255 browser = LocalFileName("D:\\web", c.url, "Index.htm", NameRule::kBrowser);
    EXPECT_EQ(browser.str(), c.browser);
    Str255 classic = LocalFileName("D:\\web", c.url, "Index.htm");
    // Ties the two rules together: the kBrowser name is the classic name plus the suffix, and
    // without a "?" the two are equal.
    EXPECT_EQ(browser.str(), classic.str() + std::string(Str255(c.url).Contains("?") ? QueryNameSuffix(c.url) : ""));
  }
}

TEST(BrowserNames, ANameGivesItsUrlBackAndNoOtherUrlShareIt) {
  // URL paths whose names would meet if the suffix were added only where it is missing.
  const std::vector<std::string> urls = {"/t.css?1",  "/t.css?1.css", "/t.css?1.css.css", "/t.css",
                                         "/t.css?",   "/t.css?.css",  "/t?1.css",         "/t.css%3F1.css",
                                         "/a.php?x",  "/a.php?x.php", "/a?x.php",         "/q?1.0"};
  std::set<std::string> names;
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    Str255 name = LocalFileName("\\m", url, "Index.htm", NameRule::kBrowser);
    // The insertion reports false when the name is already in the set, which would mean that two
    // URL paths share one local file.
    EXPECT_TRUE(names.insert(name.str()).second) << name.str();
    // A link to that name, read as a URL path, gives the URL back.
    std::string namePath(name.view().substr(2));
    // The mirror "\m" has been taken off by its two characters, which leaves the leading separator
    // in place: "\m\t.css?1.css" is now "\t.css?1.css" and becomes "/t.css?1.css", from which
    // "/t.css?1" must come back.
    for (char& c : namePath) c = c == '\\' ? '/' : c;
    std::optional<Str255> back = QueryUrlOfName(namePath);
    // A URL path without "?" has no query name to undo. "%3F" is not decoded, so "/t.css%3F1.css"
    // belongs here as well.
    if (url.find('?') == std::string::npos) {
      EXPECT_FALSE(back);
    } else {
      ASSERT_TRUE(back);
      EXPECT_EQ(back->str(), url);
    }
  }
  // A name that no query URL has: its "?" would not keep the suffix its path asks for.
  EXPECT_FALSE(QueryUrlOfName("/t.css?1"));
  // The part before the "?" asks for ".css" at the end, and ".cs" is not that.
  EXPECT_FALSE(QueryUrlOfName("/t.css?.cs"));
}

}  // namespace
// Only the extension of the last level counts, so "m.htm\data" still gets its suffix. The
// extension is not compared with the kind: "a.html" sent as CSS keeps its name, because any of the
// three extensions is enough.
TEST(TypedLocalName, OnlyANameThatDoesNotSayItsTypeGetsOne) {
  const struct {
    const char* name;
    ContentKind kind;
    const char* typed;
  } cases[] = {
      {"m\\page.php", ContentKind::kHtml, "m\\page.php#.html"},
      {"m\\style.php", ContentKind::kCss, "m\\style.php#.css"},
      {"m\\page", ContentKind::kHtml, "m\\page#.html"},
      {"m\\a.HTM", ContentKind::kHtml, "m\\a.HTM"},
      {"m\\a.html", ContentKind::kCss, "m\\a.html"},
      {"m\\s.Css", ContentKind::kCss, "m\\s.Css"},
      {"m\\t.css?v=1.css", ContentKind::kCss, "m\\t.css?v=1.css"},
      {"m\\data.php", ContentKind::kOther, "m\\data.php"},
      {"m.htm\\data", ContentKind::kHtml, "m.htm\\data#.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(TypedLocalName(Str255(c.name), c.kind).str(), c.typed) << c.name;
  // A name the suffix would push past 255 characters keeps its plain form.
  Str255 longName(std::string(250, 'n'));
  // "#.html" has six characters, and 250 + 6 = 256 is one too many; the five of "#.css" would just
  // fit.
  EXPECT_EQ(TypedLocalName(longName, ContentKind::kHtml), longName);
}

}  // namespace siltrow

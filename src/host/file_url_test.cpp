/*
 * Checks FileUrl and PathBelowFileUrl as a pair: tables of paths with the URLs expected for them,
 * tables of URLs with the rest expected below a directory, and last a round trip through both. The
 * relative cases take their expected prefix from the current directory, so they hold wherever the
 * tests run.
 */
#include "host/file_url.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "host/files.h"

namespace siltrow::host {
namespace {

struct UrlCase {
  std::string local;
  std::string url;
};

TEST(FileUrl, AbsolutePathsAndDriveDesignators) {
  ::setenv("SILTROW_DRIVE_D", "/srv/drive-d", 1);
  const UrlCase cases[] = {
      {"/srv/m/dir/x.htm", "file:///srv/m/dir/x.htm"},
      {"/srv/m\\dir\\x.htm", "file:///srv/m/dir/x.htm"},
      {"/srv/m/dir/", "file:///srv/m/dir/"},
      {"C:\\web\\dir\\page.htm", "file:///web/dir/page.htm"},
      {"D:\\web\\page.htm", "file:///srv/drive-d/web/page.htm"},
      {"/", "file:///"},
  };
  // EXPECT_EQ goes on after a mismatch, so the variable set above is removed again even when a
  // case fails.
  for (const UrlCase& c : cases) EXPECT_EQ(FileUrl(c.local), c.url) << c.local;
  ::unsetenv("SILTROW_DRIVE_D");
}

TEST(FileUrl, EscapesBytesThatWouldChangeTheNamedFile) {
  const UrlCase cases[] = {
      {"/m/a b.htm", "file:///m/a%20b.htm"},
      {"/m/100%.htm", "file:///m/100%25.htm"},
      {"/m/page.htm?x=1", "file:///m/page.htm%3Fx=1"},
      {"/m/a#b.htm", "file:///m/a%23b.htm"},
      {"/m/tab\there\x01\x1f\x7f", "file:///m/tab%09here%01%1F%7F"},
      {"/m/caf\xc3\xa9.htm", "file:///m/caf%C3%A9.htm"},
      {"/m/\"q\"<a>.htm", "file:///m/%22q%22%3Ca%3E.htm"},
      {"/m/keep-_.~!$&'()*+,;=@.htm", "file:///m/keep-_.~!$&'()*+,;=@.htm"},
  };
  for (const UrlCase& c : cases) EXPECT_EQ(FileUrl(c.local), c.url) << c.local;
}

TEST(FileUrl, RelativePathsStartAtTheCurrentDirectory) {
  std::string here = FileUrl(CurrentDirectory());
  // The expectations below are built on this prefix, so the test stops here without it.
  ASSERT_TRUE(here.starts_with("file:///")) << here;
  EXPECT_EQ(FileUrl("mirror\\dir\\x.htm"), here + "/mirror/dir/x.htm");
  EXPECT_EQ(FileUrl("C:mirror"), here + "/mirror");
  EXPECT_EQ(FileUrl("C:"), here);
}

TEST(FileUrl, PathThatNamesNoFileGivesNoUrl) {
  EXPECT_EQ(FileUrl(""), "");
  // The explicit length 6 carries the NUL into the string; without it the path would be a plain
  // "/m/a".
  EXPECT_EQ(FileUrl(std::string("/m/a\0b", 6)), "");
}

struct BelowCase {
  const char* url;
  std::optional<std::string> rest;
};

TEST(PathBelowFileUrl, DecodesTheRestBelowTheDirectory) {
  const std::string directory = "file:///srv/m/";
  // Decoding is done once: "%25d" becomes "%d" and is not read again. An incomplete or non-hex
  // escape stays as it stands. The directory's closing slash keeps "/srv/mirror" from matching,
  // and an empty rest differs from no match.
  const BelowCase cases[] = {
      {"file:///srv/m/dir/x.htm", "dir/x.htm"},
      {"file:///srv/m/dir/sub/", "dir/sub/"},
      {"file:///srv/m/", ""},
      {"file:///srv/m/a%20b%3Fc%25d%C3%a9.htm", "a b?c%d\xc3\xa9.htm"},
      {"file:///srv/m/dir/y.htm#s2", "dir/y.htm#s2"},
      {"file:///srv/m/odd%2", "odd%2"},
      {"file:///srv/m/odd%zz.htm", "odd%zz.htm"},
      {"file:///srv/m/nul%00.htm", std::nullopt},
      {"file:///srv/mirror/x.htm", std::nullopt},
      {"file:///srv/m", std::nullopt},
      {"FILE:///srv/m/x.htm", std::nullopt},
      {"http://host/srv/m/x.htm", std::nullopt},
      {"x.htm", std::nullopt},
  };
  for (const BelowCase& c : cases) EXPECT_EQ(PathBelowFileUrl(c.url, directory), c.rest) << c.url;
  // Every string begins with the empty one, so an empty directory has to be turned down
  // explicitly.
  EXPECT_EQ(PathBelowFileUrl("file:///srv/m/x.htm", ""), std::nullopt);
}

TEST(PathBelowFileUrl, UndoesFileUrlOfEveryByte) {
  std::string name;
  for (int byte = 1; byte < 256; ++byte) {
    // A backslash would come back as a slash, and NUL gives no URL, so neither can make the round
    // trip.
    if (byte != '\\') name += static_cast<char>(byte);
  }
  std::optional<std::string> rest = PathBelowFileUrl(FileUrl("/srv/m/" + name), FileUrl("/srv/m/"));
  EXPECT_EQ(rest, name);
}

}  // namespace
}  // namespace siltrow::host

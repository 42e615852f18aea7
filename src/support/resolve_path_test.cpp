#include "support/resolve_path.h"

#include <gtest/gtest.h>

#include <string>

namespace siltrow {
namespace {

struct ResolveCase {
  const char* base;
  std::string value;
  const char* resolved;
};

TEST(ResolvePath, DotSegmentsRootAndDirectorySlash) {
  const ResolveCase cases[] = {
      {"/dir/", "x.htm", "/dir/x.htm"},
      {"/dir/", "./x.htm", "/dir/x.htm"},
      {"/dir/", "././x.htm", "/dir/./x.htm"},
      {"/dir/", "./../x.htm", "/x.htm"},
      {"/a/b/", "../up.htm", "/a/up.htm"},
      {"/a/b/", "../../x", "/x/"},
      {"/a/", "../../../up.htm", "/up.htm"},
      {"/", "../x.htm", "/x.htm"},
      {"/dir/", "sub/../x.htm", "/dir/sub/../x.htm"},
      {"/dir/", "/abs/z.htm", "/abs/z.htm"},
      {"/dir/", "/other", "/other/"},
      {"/dir/", "/", "/"},
      {"/dir/", "sub", "/dir/sub/"},
      {"/dir/", "sub/", "/dir/sub/"},
      {"/dir/", "", "/dir/"},
      {"", "", "/"},
      {"/old.site/", "sub", "/old.site/sub"},
      {"/dir/", "#top", "/dir/#top/"},
      {"/dir/", "sub#s2", "/dir/sub#s2/"},
      {"/dir/", "y.htm#s2", "/dir/y.htm#s2"},
      {"D:\\web\\dir\\", "x.htm", "D:\\web\\dir\\x.htm"},
      {"D:\\web\\dir\\", "sub", "D:\\web\\dir\\sub/"},
      {"/dir/", "http://host/x.htm", "/dir/http://host/x.htm"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(ResolvePath(c.base, c.value).str(), c.resolved) << c.base << " + " << c.value;
  }
}

TEST(ResolvePath, ResultIsCutAt255Characters) {
  Str255 resolved = ResolvePath("/dir/", Str255(std::string(300, 'a')));
  EXPECT_EQ(resolved.str(), "/dir/" + std::string(250, 'a'));
}

}  // namespace
TEST(RemoveDotSegments, ResolvesLevelsAsABrowserDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/../../c/./d.htm", "/c/d.htm"},
      {"/jdk.net/jdk/net/../../../java.base/x.html", "/java.base/x.html"},
      {"/a/../../../b.htm", "/b.htm"},
      {"/a/b/..", "/a/"},
      {"/a/b/.", "/a/b/"},
      {"/a//b/../c.htm", "/a//c.htm"},
      {"/a/./b.htm?x=../y/./z", "/a/b.htm?x=../y/./z"},
      {"/", "/"},
      {"/..", "/"},
      {"/a.htm", "/a.htm"},
  };
  for (const auto& [path, resolved] : cases) EXPECT_EQ(RemoveDotSegments(path), resolved) << path;
}

}  // namespace siltrow

/*
 * Runs tables of inputs and expected strings through the functions that join a link's text to a
 * base directory, a page path or a host. The first tests join a value to a directory, which
 * PageDirectory can cut out of a page's path. The later ones cover dot levels, absolute URLs and
 * references on another host. The loops use EXPECT and print the row's input, so one failing row
 * neither hides the others nor stays anonymous. The tests share no state and can run in any order.
 */
#include "support/resolve_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace siltrow {
namespace {

// One row for both resolving tests: the base directory, the reference found in it and the expected
// path.
struct ResolveCase {
  const char* base;
  std::string value;
  const char* resolved;
};

// Only one leading "./" is dropped, so "././x.htm" keeps its second one, and a ".." after a level
// stays as text ("sub/../x.htm"). Leading ".." levels climb and stop at the root. A result without
// any dot gets a closing slash, even behind a fragment ("/dir/sub#s2/"); the dot in "/old.site/"
// is enough to prevent it.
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
    // A result with a dot is the same as written.
    if (std::string_view(c.resolved).find('.') != std::string_view::npos) {
      // Results without a dot are left out because the two functions differ there: "/dir/" with
      // "sub" gives "/dir/sub/" above but "/dir/sub" as written.
      EXPECT_EQ(ResolveLinkPath(c.base, c.value, true).str(), c.resolved) << c.base << " + " << c.value;
    }
  }
}

// With the flag true no slash is added: "about" and "about/" stay two different paths.
TEST(ResolveLinkPath, AsWrittenKeepsAPathWithoutExtension) {
  const ResolveCase cases[] = {
      {"/dir/", "about", "/dir/about"},
      {"/dir/", "about/", "/dir/about/"},
      {"/dir/", "/contact", "/contact"},
      {"/a/b/", "../x", "/a/x"},
      {"/api/", "items?page=3", "/api/items?page=3"},
      {"/dir/", "", "/dir/"},
      {"/dir/", "sub#s2", "/dir/sub#s2"},
      {"D:\\web\\dir\\", "sub", "D:\\web\\dir\\sub"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(ResolveLinkPath(c.base, c.value, true).str(), c.resolved) << c.base << " + " << c.value;
  }
}

// The flag decides whether slashes in a query count. For "/api/items?next=/a/b" the search ends at
// "?" and gives "/api/"; without the flag it gives "/api/items?next=/a/". A backslash also ends a
// directory, and a page without either has an empty one.
TEST(PageDirectory, UpToTheLastSlashBeforeTheQueryWhenAsked) {
  const struct {
    const char* page;
    bool beforeQuery;
    const char* directory;
  } cases[] = {
      {"/dir/page.htm", false, "/dir/"},
      {"/dir/page.htm", true, "/dir/"},
      {"/api/items?page=2", true, "/api/"},
      {"/api/items?next=/a/b", true, "/api/"},
      {"/api/items?next=/a/b", false, "/api/items?next=/a/"},
      {"/api/", true, "/api/"},
      {"D:\\web\\page.htm", false, "D:\\web\\"},
      {"page.htm", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PageDirectory(c.page, c.beforeQuery).str(), c.directory) << c.page;
}

// The page's own query goes before its last level is taken, so "/a/b?x=/c/d" with "?y" gives
// "b?y", not "d?y". After "/api/" the last level is empty and the value comes back unchanged, as
// does a value that does not start with "?".
TEST(QueryReferenceOfPage, AQueryAloneNamesThePagesLastLevel) {
  const struct {
    const char* page;
    const char* value;
    const char* reference;
  } cases[] = {
      {"/api/items?page=2", "?page=3", "items?page=3"},
      {"/api/items", "?page=3", "items?page=3"},
      {"/api/", "?q=1", "?q=1"},
      {"/a/b?x=/c/d", "?y", "b?y"},
      {"/api/items?page=2", "other?page=3", "other?page=3"},
      {"/api/items?page=2", "#top", "#top"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryReferenceOfPage(c.page, c.value), c.reference) << c.page << " " << c.value;
}

// The 5 characters of "/dir/" leave room for 250 of the 300, and none for the closing slash that a
// result without a dot otherwise gets.
TEST(ResolvePath, ResultIsCutAt255Characters) {
  Str255 resolved = ResolvePath("/dir/", Str255(std::string(300, 'a')));
  EXPECT_EQ(resolved.str(), "/dir/" + std::string(250, 'a'));
}

}  // namespace
// Each ".." takes away the level before it and is dropped at the root. A path ending in ".." or
// "." keeps a closing slash, an empty level between two slashes survives, and dots behind "?" are
// left alone.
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

namespace {

TEST(KeyOfAbsoluteUrl, TheDocumentAsABrowserReadsTheUrl) {
  const struct {
    const char* url;
    bool relativeTls;
    std::optional<std::string> key;
  } cases[] = {
      {"https://cdn.example/css/site.css", false, "https://cdn.example/css/site.css"},
      {"HTTPS://CDN.Example:443/a.css", false, "https://cdn.example/a.css"},
      {"http://cdn.example:80/a.css", true, "http://cdn.example/a.css"},
      {"https://cdn.example:8443/a.css", false, "https://cdn.example:8443/a.css"},
      {"http://cdn.example:443/a.css", false, "http://cdn.example:443/a.css"},
      // A scheme-relative URL takes the scheme of the document it stands in.
      {"//cdn.example/x.js", true, "https://cdn.example/x.js"},
      {"//cdn.example/x.js", false, "http://cdn.example/x.js"},
      // Dot levels, backslashes, fragment and query as a browser reads them.
      {"https://cdn.example/a/./b/../c.png#part", false, "https://cdn.example/a/c.png"},
      {"https://cdn.example/../../up.png", false, "https://cdn.example/up.png"},
      {"https://cdn.example\\img\\a.png", false, "https://cdn.example/img/a.png"},
      {"https://cdn.example/q.js?v=1.2&x=a\\b/../c", false, "https://cdn.example/q.js?v=1.2&x=a\\b/../c"},
      {"https://cdn.example", false, "https://cdn.example/"},
      {"https://cdn.example?v=1", false, "https://cdn.example/?v=1"},
      {"https://cdn.example#top", false, "https://cdn.example/"},
      {"http://[::1]:8080/a.css", false, "http://[::1]:8080/a.css"},
      // No host, a disguised host, a port that is no port, no URL of a server.
      {"https:///a.css", false, std::nullopt},
      {"//", false, std::nullopt},
      {"https://user@cdn.example/a.css", false, std::nullopt},
      {"https://cdn.example:0/a.css", false, std::nullopt},
      {"https://cdn.example:99999/a.css", false, std::nullopt},
      {"https://cdn.example:/a.css", false, std::nullopt},
      {"ftp://cdn.example/a.css", false, std::nullopt},
      {"/local/a.css", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyOfAbsoluteUrl(c.url, c.relativeTls), c.key) << c.url;
    // Checks one direction only: a URL that has a key must also name its server. Rows without a
    // key make no demand on NamesItsServer.
    EXPECT_TRUE(!c.key || NamesItsServer(c.url)) << c.url;
  }
  EXPECT_FALSE(NamesItsServer("/a.css"));
  EXPECT_FALSE(NamesItsServer("a.css"));
  EXPECT_FALSE(NamesItsServer("mailto:a@b.c"));
}

// The first argument is a whole page path, not a directory, so its last level and query are
// removed first. Backslashes count as slashes before levels are resolved: "sub\..\a.png" becomes
// "/css/a.png". No closing slash is added to "/api/detail/7".
TEST(ResolveOnHost, RelativeValuesOfAnotherHostsDocument) {
  const struct {
    const char* page;
    const char* value;
    const char* path;
  } cases[] = {
      {"/css/site.css", "theme.css", "/css/theme.css"},
      {"/css/site.css", "../fonts/f.woff2", "/fonts/f.woff2"},
      {"/css/site.css", "../../../../up.png", "/up.png"},
      {"/css/site.css", "/img/bg.png", "/img/bg.png"},
      {"/css/site.css", "sub\\..\\a.png", "/css/a.png"},
      {"/css/site.css", "\\img\\b.png", "/img/b.png"},
      {"/css/site.css?v=3", "a.png?x=../y", "/css/a.png?x=../y"},
      {"/api/items?page=2", "?page=3", "/api/items?page=3"},
      {"/api/items?next=/a/b", "detail/7", "/api/detail/7"},
      {"/", "a.css", "/a.css"},
      {"/dir/", "./", "/dir/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveOnHost(c.page, c.value), c.path) << c.page << " + " << c.value;
}

}  // namespace
}  // namespace siltrow

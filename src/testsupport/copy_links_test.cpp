/*
 * Tests the two link scanners on short inputs and the census on a small copy written to a
 * temporary directory. The scanner tests compare whole lists, so order and repeats count as well.
 * The census test gives each kind of link at least one example and checks every field of the
 * result.
 */
#include "testsupport/copy_links.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace siltrow::testing {
namespace {

using Values = std::vector<std::string>;

TEST(CopyLinksTest, PageValuesAreReadAsABrowserReadsThem) {
  struct Case {
    const char* page;
    Values values;
  };
  // "href=no" inside a title is not a link, and neither are those in the comment and the script's
  // string.
  const Case cases[] = {
      {R"(<A HREF="a.htm">x</A><img src='b.png'><LINK rel=stylesheet href=c.css>)", {"a.htm", "b.png", "c.css"}},
      {R"(<a href = " sp.htm " title="href=no">)", {"sp.htm"}},
      {R"(<a href="list.htm?a=1&amp;b=2&#38;c=&#x33;">)", {"list.htm?a=1&b=2&c=3"}},
      {R"(<a href="x&#233;.htm">)", {"x&#233;.htm"}},
      {R"(<img srcset="a.png 1x, b@2x.png 2x" src=a.png>)", {"a.png", "b@2x.png", "a.png"}},
      {R"(<!-- <a href="c.htm"> --><script>var s = '<a href="j.htm">';</script><a href="#top">)", {"#top"}},
      {"<style>@import 'i.css'; p { background: url( bg.png ) }</style><p style=\"background:url('s.png')\">",
       {"i.css", "bg.png", "s.png"}},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlLinkValues(c.page), c.values) << c.page;
}

TEST(CopyLinksTest, StylesheetValuesSkipComments) {
  // The name in format('woff2') is no link, and "URL(" counts in capitals too.
  EXPECT_EQ(CssLinkValues("@import url(\"a.css\");\n@import 'b.css' screen;\n/* url(no.png) */\n"
                          "@font-face { src: url(f.woff2) format('woff2') }\nDIV { background: URL( 'd.png' ) }"),
            (Values{"a.css", "b.css", "f.woff2", "d.png"}));
}

TEST(CopyLinksTest, CensusTellsWhereEachLinkOfACopyLeads) {
  TempDir dir;
  // outside.htm and docs/c.htm both exist, so the links to them are dead because of how they are
  // written, not because a file is missing. "#top" is counted nowhere.
  dir.Write("top/index.html",
            "<a href=\"docs/a%20b.htm#x\">1</a><a href=\"docs/\">2</a><a href=\"/docs/c.htm\">3</a>"
            "<a href=\"../outside.htm\">4</a><a href=\"http://127.0.0.1:80/raw.txt\">5</a>"
            "<a href=\"https://example.org/\">6</a><a href=\"#top\">7</a><a href=\"?q=1\">8</a>"
            "<link href=\"s/theme.css%3Fv=1.css\" rel=stylesheet><a href=\"gone.htm\">9</a>");
  dir.Write("top/docs/a b.htm", "<a href=\"../index.html\">up</a>");
  dir.Write("top/docs/c.htm", "");
  dir.Write("top/s/theme.css?v=1.css", "@import \"base.css\"; body { background: url(img/missing.png) }");
  dir.Write("top/s/base.css", "");
  dir.Write("outside.htm", "");
  CopyLinkCensus census = CensusOfCopy(dir / "top", "http://127.0.0.1:80");
  // Three .htm or .html files and two .css files; outside.htm lies above the root.
  EXPECT_EQ(census.pages, 5);
  // docs/a%20b.htm, ?q=1, the queried stylesheet's name, ../index.html, base.css.
  EXPECT_EQ(census.local, 5);
  EXPECT_EQ(census.ownServer, std::set<std::string>{"/raw.txt"});
  EXPECT_EQ(census.otherAbsolute, std::set<std::string>{"https://example.org/"});
  // A set, because the order in which a directory is walked is not specified.
  std::set<std::string> dead(census.dead.begin(), census.dead.end());
  // A directory, the server's root and a file outside the copy lead nowhere once it is moved.
  EXPECT_EQ(dead, (std::set<std::string>{"index.html: docs/", "index.html: /docs/c.htm", "index.html: ../outside.htm",
                                         "index.html: gone.htm", "s/theme.css?v=1.css: img/missing.png"}));
}

}  // namespace
}  // namespace siltrow::testing

#include "links/css_links.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testsupport/windows.h"

namespace siltrow {
namespace {

std::vector<std::string> UrlsOf(std::string_view css) {
  std::vector<std::string> urls;
  CssLinkReader reader{css};
  CssUrl url;
  while (reader.Next(url)) urls.push_back(url.text);
  return urls;
}

// The URLs of `css` read in windows of `windowSize` new bytes each, with the reader's bound.
std::vector<std::string> UrlsInWindows(std::string_view css, std::size_t windowSize, std::size_t longestKept) {
  std::vector<std::string> urls;
  CssLinkReader reader(longestKept);
  testing::ReadInWindows(css, windowSize, [&](std::string_view window, std::size_t, bool last) {
    reader.NextWindow(window, last);
    CssUrl url;
    while (reader.Next(url)) urls.push_back(url.text);
    return reader.Kept();
  });
  return urls;
}

struct CssCase {
  std::string_view css;
  std::vector<std::string> urls;
};

const CssCase kCssCases[] = {
    // @import forms.
    {R"c(@import "a.css";)c", {"a.css"}},
    {R"c(@import 'a.css' screen;)c", {"a.css"}},
    {R"c(@import url(a.css);)c", {"a.css"}},
    {R"c(@import url("a.css") print;)c", {"a.css"}},
    {R"c(@IMPORT"a.css";@import/*c*/'b.css';)c", {"a.css", "b.css"}},
    {"@import\n  \"a.css\";", {"a.css"}},
    // url() forms, quoted or not, blanks inside the parentheses.
    {R"c(body{background:url(img/bg.png)})c", {"img/bg.png"}},
    {R"c(a{b:url( "x y.png" )} c{d:URL('z.gif')})c", {"x y.png", "z.gif"}},
    {"a{b:url(  x.png  )}", {"x.png"}},
    {R"c(@font-face{src:url(f.woff2) format("woff2"),url(f.woff) format("woff")})c", {"f.woff2", "f.woff"}},
    {R"c(a{b:url()})c", {""}},
    // Strings that no @import leads are no URLs; nor is a name that ends in "url".
    {R"c(a::before{content:"url(x.png)"} b{font-family:"a.css"})c", {}},
    {R"c(a{b:myurl(x.png)} @importx "a.css";)c", {}},
    {R"c(@import "a.css"; b{content:"b.css"})c", {"a.css"}},
    // Comments are skipped, also across what would be a URL.
    {R"c(/* url(no.png) */ a{b:url(yes.png)} /* @import "no.css"; */)c", {"yes.png"}},
    // Escapes.
    {R"c(a{b:url(x\(1\).png)})c", {"x(1).png"}},
    {R"c(a{b:url("q\"uote.png")})c", {"q\"uote.png"}},
    {R"c(a{b:url(\61 .png)})c", {"a.png"}},
    {R"c(a{b:url("\000062.png")})c", {"b.png"}},
    {R"c(a{b:url("caf\e9 .png")})c", {"caf\xC3\xA9.png"}},
    {"a{b:url(\"long\\\nname.png\")}", {"longname.png"}},
    {R"c(a{content:"\"url(no.png)"})c", {}},
    // Bad URLs: a quote or blank inside an unquoted value.
    {R"c(a{b:url(x"y.png)} c{d:url(x y.png)} e{f:url(ok.png)})c", {"ok.png"}},
    // A string that a line end cuts still ends there.
    {"@import \"a.css\n b{c:url(d.png)}", {"a.css", "d.png"}},
    // Cut off at the end of the text.
    {"a{b:url(x.png", {}},
    {"@import \"a.css", {"a.css"}},
    {R"c(/* unclosed url(no.png))c", {}},
};

TEST(CssLinks, ImportAndUrlFormsQuotesCommentsAndEscapes) {
  for (const CssCase& c : kCssCases) EXPECT_EQ(UrlsOf(c.css), c.urls) << c.css;
}

TEST(CssLinks, ReadInWindowsOfAnySizeGivesTheUrlsOfTheWholeText) {
  std::string css;
  for (const CssCase& c : kCssCases) {
    css += c.css;
    css += "\n";
  }
  // The cut cases at the end of a piece run into the next one: only the whole text counts.
  const std::vector<std::string> whole = UrlsOf(css);
  ASSERT_GT(whole.size(), 20u);
  for (std::size_t size = 1; size <= css.size(); ++size) {
    ASSERT_EQ(UrlsInWindows(css, size, 1024), whole) << "windows of " << size;
  }
}

TEST(CssLinks, ConstructLongerThanTheBoundIsPassedOver) {
  const std::string data(5000, 'A');
  const std::string css = "a{b:url(data:font/woff2;base64," + data + ")} c{d:url(\"" + data +
                          "\")} /* " + data + " */ e{f:url(after.png)}";
  EXPECT_EQ(UrlsOf(css).back(), "after.png");
  for (std::size_t size : {1u, 7u, 100u, 999u}) {
    EXPECT_EQ(UrlsInWindows(css, size, 256), std::vector<std::string>{"after.png"}) << size;
  }
}

}  // namespace
}  // namespace siltrow

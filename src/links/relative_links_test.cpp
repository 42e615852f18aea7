#include "links/relative_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "links/link_extraction.h"
#include "mirror/local_paths.h"
#include "testsupport/windows.h"

namespace siltrow {
namespace {

constexpr std::string_view kOrigin = "http://127.0.0.1:8080";

// The mirror's naming rule, kept apart from the run's settings: "\m" followed by the URL path
// with both separators as levels, "." and empty levels dropped, ".." applied, and Index.htm
// for a path that names a directory.
Str255 FakeLocalName(const Str255& urlPath) {
  std::vector<std::string> levels;
  std::string_view rest = urlPath.view();
  bool directory = true;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = std::min(rest.find_first_of("/\\", start), rest.size());
    std::string segment(rest.substr(start, end - start));
    directory = segment.empty() || segment == "." || segment == "..";
    if (segment == "..") {
      if (!levels.empty()) levels.pop_back();
    } else if (!directory) {
      levels.push_back(segment);
    }
    start = end + 1;
  }
  std::string name = "\\m";
  for (const std::string& level : levels) name += "\\" + level;
  if (directory) name += "\\Index.htm";
  return Str255(name);
}

// A mirror holding the copies of the given URL paths.
class FakeMirror {
 public:
  explicit FakeMirror(std::initializer_list<std::string_view> urlPaths) {
    for (std::string_view path : urlPaths) copies_.insert(FakeLocalName(Str255(path)).str());
    context_.mirrorPath = "\\m";
    context_.defaultName = "Index.htm";
    context_.origin = std::string(kOrigin);
    context_.ownOrigins = {"http://localhost:8080"};
    context_.localName = FakeLocalName;
    context_.copyExists = [this](const Str255& local) { return copies_.count(local.str()) != 0; };
  }
  FakeMirror(const FakeMirror&) = delete;
  FakeMirror& operator=(const FakeMirror&) = delete;

  const RelativeLinkContext& Context() const { return context_; }
  // From now on the context is that of today's address forms.
  FakeMirror& Todays() {
    context_.todaysForms = true;
    return *this;
  }

 private:
  std::set<std::string> copies_;
  RelativeLinkContext context_;
};

const FakeMirror& TableMirror() {
  static const FakeMirror mirror{"/dir/page.htm", "/dir/x.htm",   "/dir/sub/",       "/up.htm",
                                 "/dir/",         "/",            "/dir/a%20b.htm",  "/dir/x.php?a=1",
                                 "/other/y.htm",  "/dir/pic.gif", "/dir/a%3Fb.htm",  "/dir/s.js",
                                 "/dir/main.css", "/valgrind/index.html"};
  return mirror;
}

constexpr std::string_view kPage = "/dir/page.htm";

struct ValueCase {
  std::string_view original;
  std::string_view rewritten;
  std::optional<std::string_view> urlPath;  // what both the original and the rewritten value stand for
  // The value keeps "." or ".." levels inside; its path comes back without them, naming the
  // same local copy as the scan's path.
  bool sameCopyOnly = false;
};

const ValueCase kValueCases[] = {
    {"x.htm", "x.htm", "/dir/x.htm"},
    {"./x.htm", "x.htm", "/dir/x.htm"},
    {"../up.htm", "../up.htm", "/up.htm"},
    {"../../../up.htm", "../up.htm", "/up.htm"},
    {"/up.htm", "../up.htm", "/up.htm"},
    {"/dir/x.htm", "x.htm", "/dir/x.htm"},
    {"sub/../x.htm", "x.htm", "/dir/x.htm", true},
    // Directory links lead to the DefaultName copy, marked by a "./" level.
    {"sub/", "sub/./Index.htm", "/dir/sub/"},
    {"sub", "sub/./Index.htm", "/dir/sub/"},
    {"./", "././Index.htm", "/dir/"},
    {"/", ".././Index.htm", "/"},
    {"../", ".././Index.htm", "/"},
    // Explicit links to a file of that name stay as they are.
    {"Index.htm", "Index.htm", "/dir/Index.htm"},
    {"sub/Index.htm", "sub/Index.htm", "/dir/sub/Index.htm"},
    {"x.htm#s2", "x.htm#s2", "/dir/x.htm"},
    {"sub/#top", "sub/./Index.htm#top", "/dir/sub/"},
    {"pic.gif", "pic.gif", "/dir/pic.gif"},
    // Local names holding "?" or "%" are escaped so the browser opens that very file.
    {"x.php?a=1", "x.php%3Fa=1", "/dir/x.php?a=1"},
    {"a%20b.htm", "a%2520b.htm", "/dir/a%20b.htm"},
    {"a%3Fb.htm", "a%253Fb.htm", "/dir/a%3Fb.htm"},
    // Not in the mirror: the document on the server.
    {"missing.htm", "http://127.0.0.1:8080/dir/missing.htm", "/dir/missing.htm"},
    {"missing.htm#f", "http://127.0.0.1:8080/dir/missing.htm#f", "/dir/missing.htm"},
    {"/gone", "http://127.0.0.1:8080/gone/", "/gone/"},
    {"report.pdf?x=1", "http://127.0.0.1:8080/dir/report.pdf?x=1", "/dir/report.pdf?x=1"},
    {"sub/a%20b.htm", "http://127.0.0.1:8080/dir/sub/a%20b.htm", "/dir/sub/a%20b.htm"},
    // Absolute URLs of the own server, in any of its spellings.
    {"http://127.0.0.1:8080/other/y.htm", "../other/y.htm", "/other/y.htm"},
    {"HTTP://LOCALHOST:8080/other/y.htm", "../other/y.htm", "/other/y.htm"},
    {"//127.0.0.1:8080/up.htm", "../up.htm", "/up.htm"},
    {"http://127.0.0.1:8080", ".././Index.htm", "/"},
    {"http://127.0.0.1:8080/nothere.htm", "http://127.0.0.1:8080/nothere.htm", "/nothere.htm"},
    {"http://localhost:8080/nothere.htm#a", "http://127.0.0.1:8080/nothere.htm#a", "/nothere.htm"},
    // Kept as they are.
    {"http://127.0.0.1:80801/x.htm", "http://127.0.0.1:80801/x.htm", std::nullopt},
    {"https://other.example/x.htm", "https://other.example/x.htm", std::nullopt},
    {"http://other.example/x.htm", "http://other.example/x.htm", std::nullopt},
    {"//other.example/x.htm", "//other.example/x.htm", std::nullopt},
    {"mailto:someone@example.org", "mailto:someone@example.org", std::nullopt},
    {"javascript:void(0)", "javascript:void(0)", std::nullopt},
    {"#top", "#top", "/dir/"},
    {"", "", "/dir/"},
};

std::string Rewrite(std::string_view page, std::string_view pagePath = kPage) {
  return RewriteRelative(page, Str255(pagePath), TableMirror().Context());
}

std::optional<std::string> PathOf(std::string_view value, std::string_view pagePath = kPage) {
  return UrlPathOfRewrittenValue(value, Str255(pagePath), TableMirror().Context());
}

std::string Tag(std::string_view value, char quote) {
  std::string tag = "<a href=";
  if (quote) tag += quote;
  tag += value;
  if (quote) tag += quote;
  return tag + ">";
}

TEST(RelativeRewrite, ValuesInEveryQuoting) {
  for (const ValueCase& row : kValueCases) {
    for (char quote : {'"', '\'', '\0'}) {
      EXPECT_EQ(Rewrite(Tag(row.original, quote)), Tag(row.rewritten, quote))
          << "value [" << row.original << "] quote [" << quote << "]";
    }
  }
}

TEST(RelativeRewrite, EveryValueComesBackAsThePathTheScanQueued) {
  for (const ValueCase& row : kValueCases) {
    SCOPED_TRACE(std::string(row.original));
    std::optional<std::string> expected;
    if (row.urlPath) expected = std::string(*row.urlPath);
    EXPECT_EQ(PathOf(row.rewritten), expected);
    if (!row.sameCopyOnly) {
      EXPECT_EQ(PathOf(row.original), expected);
    }
    // The scan's own reading of a value without scheme: resolved against the page's directory
    // and cut at its fragment.
    if (row.original.find(':') != std::string_view::npos || row.original.starts_with("//")) continue;
    Str255 scanned = ResolvePath("/dir/", row.original);
    if (std::size_t hash = scanned.Pos('#')) scanned.Truncate(hash - 1);
    if (row.sameCopyOnly) {
      EXPECT_EQ(FakeLocalName(Str255(*PathOf(row.rewritten))), FakeLocalName(scanned));
    } else {
      EXPECT_EQ(PathOf(row.rewritten), scanned.str());
    }
  }
}

// The scan reads a page's values through one reader: each value, met again or at another
// anchor, reads as it reads alone.
TEST(RelativeRewrite, OneReaderOfAPageReadsEachValueAsItReadsAlone) {
  const RewrittenValueReader reader(Str255(kPage), TableMirror().Context());
  for (int round = 0; round < 2; ++round) {
    for (const ValueCase& row : kValueCases) {
      for (std::string_view value : {row.original, row.rewritten}) {
        EXPECT_EQ(reader.UrlPathOf(value), PathOf(value)) << value;
        const std::string anchored = std::string(value) + (value.find('#') == std::string_view::npos ? "#a" : "b");
        EXPECT_EQ(reader.UrlPathOf(anchored), PathOf(anchored)) << anchored;
      }
    }
  }
}

TEST(RelativeRewrite, RewritingTwiceChangesNothing) {
  std::string page;
  for (const ValueCase& row : kValueCases) {
    for (char quote : {'"', '\'', '\0'}) page += Tag(row.original, quote) + "text\r\n";
  }
  std::string once = Rewrite(page);
  EXPECT_NE(once, page);
  EXPECT_EQ(Rewrite(once), once);
  // The same from a page at the top and from a page deeper down.
  for (std::string_view pagePath : {"/page.htm", "/dir/sub/deep.htm", "/dir/"}) {
    std::string fromThere = Rewrite(page, pagePath);
    EXPECT_EQ(Rewrite(fromThere, pagePath), fromThere) << pagePath;
  }
}

TEST(RelativeRewrite, ReferencesStartFromThePagesOwnFile) {
  FakeMirror mirror{"/hard.html", "/valgrind/index.html", "/docs/", "/docs/a/b.htm", "/img/p.gif"};
  struct {
    std::string_view pagePath, value, rewritten;
  } cases[] = {
      {"/hard.html", "/valgrind/index.html", "valgrind/index.html"},
      {"/hard.html", "docs/", "docs/./Index.htm"},
      {"/docs/", "a/b.htm", "a/b.htm"},            // the page is docs\Index.htm
      {"/docs/", "../img/p.gif", "../img/p.gif"},
      {"/docs/a/b.htm", "/docs/", ".././Index.htm"},
      {"/docs/a/b.htm", "../../hard.html", "../../hard.html"},
      {"/docs/a/./b.htm", "../../hard.html", "../../hard.html"},  // the page's own path is cleaned
      {"/docs//a/b.htm", "/img/p.gif", "../../img/p.gif"},
  };
  for (const auto& row : cases) {
    std::string page = "<a href=\"" + std::string(row.value) + "\">";
    EXPECT_EQ(RewriteRelative(page, Str255(row.pagePath), mirror.Context()),
              "<a href=\"" + std::string(row.rewritten) + "\">")
        << row.pagePath << " " << row.value;
    EXPECT_EQ(UrlPathOfRewrittenValue(row.rewritten, Str255(row.pagePath), mirror.Context()),
              UrlPathOfRewrittenValue(row.value, Str255(row.pagePath), mirror.Context()))
        << row.pagePath << " " << row.value;
  }
}

TEST(RelativeRewrite, OnlyHrefAndSrcAttributesOfTagsChange) {
  // Each line: the page, and the page rewritten. Names in any case, blanks around "=", values
  // that only look like links, and markup that holds no attributes.
  struct {
    std::string_view page, rewritten;
  } cases[] = {
      {"<IMG SRC=\"pic.gif\">", "<IMG SRC=\"pic.gif\">"},
      {"<IMG Src = \"/dir/pic.gif\" WIDTH=\"32\">", "<IMG Src = \"pic.gif\" WIDTH=\"32\">"},
      {"<script src='/dir/s.js'></script>", "<script src='s.js'></script>"},
      {"<LINK REL=stylesheet HREF=/dir/main.css>", "<LINK REL=stylesheet HREF=main.css>"},
      {"<a\nhref\n=\n\"/up.htm\"\n>", "<a\nhref\n=\n\"../up.htm\"\n>"},
      {"<a title=\"href=/up.htm\" href=\"/up.htm\">", "<a title=\"href=/up.htm\" href=\"../up.htm\">"},
      {"<a title='a > b' href=/up.htm>", "<a title='a > b' href=../up.htm>"},
      {"<img data-src=\"/up.htm\" srcset=\"/up.htm\">", "<img data-src=\"/up.htm\" srcset=\"/up.htm\">"},
      {"<a href=\"/up.htm\" href=\"/dir/x.htm\">", "<a href=\"../up.htm\" href=\"x.htm\">"},
      {"<a href=/up.htm/>", "<a href=http://127.0.0.1:8080/up.htm/>"},  // the "/" belongs to the value
      {"<!-- <a href=\"/up.htm\"> --><a href=\"/up.htm\">", "<!-- <a href=\"/up.htm\"> --><a href=\"../up.htm\">"},
      {"<script>s = \"<a href='/up.htm'>\";</script><a href=/up.htm>",
       "<script>s = \"<a href='/up.htm'>\";</script><a href=../up.htm>"},
      {"<STYLE>a<b href=/up.htm></STYLE>", "<STYLE>a<b href=/up.htm></STYLE>"},
      {"</a href=/up.htm><? href=/up.htm ?>a < b href=/up.htm>", "</a href=/up.htm><? href=/up.htm ?>a < b href=/up.htm>"},
      {"<a href=\"/up.htm>never closed", "<a href=\"/up.htm>never closed"},
      {"<a href=\"/up.htm>\"<a href=\"/up.htm\">", "<a href=\"http://127.0.0.1:8080/up.htm>\"<a href=\"../up.htm\">"},
      {"<a href", "<a href"},
      {"<a href=", "<a href="},
      {"<a href=/up.htm", "<a href=../up.htm"},
  };
  for (const auto& row : cases) EXPECT_EQ(Rewrite(row.page), row.rewritten) << row.page;
}

TEST(RelativeRewrite, EveryByteOutsideTheValuesIsKept) {
  std::string page =
      "<HTML>\r\n<HEAD><TITLE>T&amp;t</TITLE></HEAD>\n<BODY>\r\n"
      "<PRE>a <B>b</B>\r\n  <a href=\"x.htm\">x</a>, <a href=\"sub\">s</a>.\r</PRE>"
      "<p>x<y and y>z<img src=/dir/pic.gif alt='a'><a\thref = 'missing.htm#f'>m</a>\n\n"
      "\xC3\xA9\x01\x7F<a href=\"mailto:x@y\"></a>  trailing";
  std::string rewritten = Rewrite(page);
  // Outside the values, both pages hold the same bytes in the same order.
  auto gaps = [](std::string_view text) {
    std::vector<std::string> pieces;
    LinkValueCursor cursor(text);
    LinkValueSpan value;
    std::size_t from = 0;
    while (cursor.Next(value)) {
      pieces.emplace_back(text.substr(from, value.start - from));
      from = value.start + value.size;
    }
    pieces.emplace_back(text.substr(from));
    return pieces;
  };
  EXPECT_EQ(gaps(rewritten), gaps(page));
  EXPECT_EQ(gaps(page).size(), 6u);
  EXPECT_EQ(rewritten,
            "<HTML>\r\n<HEAD><TITLE>T&amp;t</TITLE></HEAD>\n<BODY>\r\n"
            "<PRE>a <B>b</B>\r\n  <a href=\"x.htm\">x</a>, <a href=\"sub/./Index.htm\">s</a>.\r</PRE>"
            "<p>x<y and y>z<img src=pic.gif alt='a'><a\thref = 'http://127.0.0.1:8080/dir/missing.htm#f'>m</a>\n\n"
            "\xC3\xA9\x01\x7F<a href=\"mailto:x@y\"></a>  trailing");
  EXPECT_EQ(Rewrite(""), "");
}

TEST(RelativeRewrite, ValuesThatCouldNotStandInTheirQuotingAreKept) {
  // The page's own path gives the absolute URL a blank, which an unquoted value cannot hold.
  FakeMirror mirror{};
  EXPECT_EQ(RewriteRelative("<a href=x.htm>", "/a b/page.htm", mirror.Context()), "<a href=x.htm>");
  EXPECT_EQ(RewriteRelative("<a href='x.htm'>", "/a b/page.htm", mirror.Context()),
            "<a href='http://127.0.0.1:8080/a b/x.htm'>");
}

TEST(RelativeRewrite, EscapedBytesOfLocalNames) {
  // A control byte and "#" in a file name are escaped; "%", "?", "#" and control escapes are
  // read back only when the copy they name exists, so "%23" keeps its meaning otherwise.
  FakeMirror mirror{"/dir/page.htm", "/dir/tab\t.htm", "/dir/q?r.htm"};
  Str255 page("/dir/page.htm");
  EXPECT_EQ(RewriteRelative("<a href='tab\t.htm'>", page, mirror.Context()), "<a href='tab%09.htm'>");
  EXPECT_EQ(UrlPathOfRewrittenValue("tab%09.htm", page, mirror.Context()), "/dir/tab\t.htm");
  EXPECT_EQ(UrlPathOfRewrittenValue("no%23copy.htm", page, mirror.Context()), "/dir/no%23copy.htm");
  EXPECT_EQ(UrlPathOfRewrittenValue("a%00b.htm", page, mirror.Context()), "/dir/a%00b.htm");
  // An original escape whose read-back copy exists is taken for that copy.
  EXPECT_EQ(UrlPathOfRewrittenValue("q%3Fr.htm", page, mirror.Context()), "/dir/q?r.htm");
  EXPECT_EQ(RewriteRelative("<a href=q%3fr.htm>", page, mirror.Context()), "<a href=q%3Fr.htm>");
  // An original value ending in "/./" and DefaultName is taken for its directory.
  EXPECT_EQ(UrlPathOfRewrittenValue("sub/./Index.htm", page, mirror.Context()), "/dir/sub/");
}

TEST(RelativeRewrite, FileWithoutDotReachedThroughDotLevelIsLinkedAbsolute) {
  // The scan takes "/./name" for a file (its path holds a dot) but "/name" for a directory, so
  // no relative reference to that copy reads back as the same path.
  FakeMirror mirror{"/page.htm", "/name"};
  Str255 page("/page.htm");
  std::string once = RewriteRelative("<a href=\"././name\">", page, mirror.Context());
  EXPECT_EQ(once, "<a href=\"http://127.0.0.1:8080/./name\">");
  EXPECT_EQ(RewriteRelative(once, page, mirror.Context()), once);
  EXPECT_EQ(UrlPathOfRewrittenValue("http://127.0.0.1:8080/./name", page, mirror.Context()), "/./name");
}

TEST(RelativeRewrite, CopyThatAppearsLaterTurnsTheAbsoluteLinkRelative) {
  FakeMirror before{"/dir/page.htm"};
  FakeMirror after{"/dir/page.htm", "/dir/late.htm"};
  Str255 page("/dir/page.htm");
  std::string once = RewriteRelative("<a href=\"late.htm#x\">", page, before.Context());
  EXPECT_EQ(once, "<a href=\"http://127.0.0.1:8080/dir/late.htm#x\">");
  EXPECT_EQ(RewriteRelative(once, page, after.Context()), "<a href=\"late.htm#x\">");
}

// RewriteRelativeInWindows of `page`, read `chunk` bytes at a time at the most.
struct WindowedResult {
  WindowedRewrite end;
  std::string written;
  bool changed;
};
WindowedResult RewriteInWindows(std::string_view page, const RewriteWindow& window, std::size_t chunk,
                                bool changesOnly = false, const RelativeLinkContext& context = TableMirror().Context()) {
  std::size_t at = 0;
  WindowedResult result{WindowedRewrite::kDone, {}, false};
  auto read = [&](char* buffer, std::size_t count) -> std::int64_t {
    std::size_t take = std::min({count, chunk, page.size() - at});
    std::memcpy(buffer, page.data() + at, take);
    at += take;
    return static_cast<std::int64_t>(take);
  };
  auto write = [&](std::string_view bytes) {
    result.written += bytes;
    return true;
  };
  result.end = RewriteRelativeInWindows(read, write, Str255(kPage), context, page.size(), window, changesOnly,
                                        result.changed);
  return result;
}

TEST(RelativeRewrite, InWindowsGivesTheBytesOfTheWholePageRewrite) {
  // Every construct whose end a window may cut: tags, quotes that close late or never,
  // comments, SCRIPT and STYLE text, a "<!-" and a "<" at the end.
  const std::string pieces[] = {
      "<a href=x.htm>x</a> <IMG SRC='/dir/pic.gif'>",
      "<!-- <a href=\"/up.htm\"> -->",
      "<a title=\"a > b\" href=\"/up.htm\">",
      "<script>s = \"<a href='/up.htm'>\";</script><a href=/up.htm>",
      "<STYLE>a<b href=/up.htm></STYLE>",
      "<a href=\"sub\" href='x.php?a=1&amp;b=2'>",
      "<a href=\"/up.htm>\"<a href=\"/up.htm\">",
      "text < b href=/up.htm> more",
      "<a href=\"/up.htm>never closed <a href=x.htm>",
      "<!-- never closed <a href=x.htm>",
      "<a href=/up.htm",
      "<!-",
      "<",
  };
  std::vector<std::string> pages;
  for (std::size_t last = 0; last < std::size(pieces); ++last) {
    std::string page;
    for (std::size_t i = 0; i <= last; ++i) page += pieces[i] + (i % 2 ? "\r\n" : "");
    pages.push_back(page);
    // Each piece as the page's end too, after the others.
    pages.push_back(pieces[0] + pieces[last]);
  }
  for (const std::string& page : pages) {
    std::string whole = Rewrite(page);
    for (std::size_t first : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 1000}) {
      for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, page.size()}) {
        WindowedResult windowed = RewriteInWindows(page, RewriteWindow{first, 1 << 20}, chunk);
        ASSERT_EQ(windowed.end, WindowedRewrite::kDone) << page;
        ASSERT_EQ(windowed.written, whole) << "window " << first << " chunk " << chunk << " page " << page;
        EXPECT_EQ(windowed.changed, whole != page);
        EXPECT_EQ(RewriteInWindows(page, RewriteWindow{first, 1 << 20}, chunk, true).changed, whole != page);
      }
    }
  }
}

TEST(RelativeRewrite, InWindowsStopsAtAConstructLongerThanTheLargestWindow) {
  std::string page = "<a href=x.htm><!--" + std::string(100, 'c') + "--><a href=/up.htm>";
  EXPECT_EQ(RewriteInWindows(page, RewriteWindow{8, 64}, page.size()).end, WindowedRewrite::kTooLarge);
  EXPECT_EQ(RewriteInWindows(page, RewriteWindow{8, 128}, page.size()).written, Rewrite(page));
  // A size that is only a guess, short of the page, costs windows but changes no byte.
  std::string many;
  for (int n = 0; n < 3000; ++n) many += "<a href=/up.htm#" + std::to_string(n) + "> <!-- c --> ";
  for (std::uint64_t guess : {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{many.size() / 2}}) {
    std::size_t at = 0;
    std::string written;
    bool changed = false;
    auto read = [&](char* buffer, std::size_t count) -> std::int64_t {
      std::size_t take = std::min(count, many.size() - at);
      std::memcpy(buffer, many.data() + at, take);
      at += take;
      return static_cast<std::int64_t>(take);
    };
    auto write = [&](std::string_view bytes) {
      written += bytes;
      return true;
    };
    EXPECT_EQ(RewriteRelativeInWindows(read, write, Str255(kPage), TableMirror().Context(), guess,
                                       RewriteWindow{1 << 20, 1 << 22}, false, changed),
              WindowedRewrite::kDone);
    EXPECT_EQ(written, Rewrite(many)) << "guess " << guess;
  }
  // Plain text between tags needs no window of its size.
  std::string long_text = "<a href=/up.htm>" + std::string(10000, 't') + "<a href=/up.htm>";
  EXPECT_EQ(RewriteInWindows(long_text, RewriteWindow{16, 64}, 100).written, Rewrite(long_text));
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

// What the cursor finds: kind, value and, for a STYLE element's URL, its read text, with the
// value's offset in the whole page.
struct Walked {
  std::size_t offset;
  LinkValueSpan::Kind kind;
  std::string value;
  std::string cssUrl;
  bool operator==(const Walked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Walked& w) {
  return out << w.offset << ":" << static_cast<int>(w.kind) << "[" << w.value << "]" << w.cssUrl;
}

std::vector<Walked> WalkWhole(std::string_view page, LinkValueCursor::Values values) {
  std::vector<Walked> walked;
  LinkValueCursor cursor(page, values);
  LinkValueSpan span;
  while (cursor.Next(span)) {
    walked.push_back({span.start, span.kind, std::string(page.substr(span.start, span.size)), std::string(span.cssUrl)});
  }
  return walked;
}

// The walk of `page` given in windows of `readSize` new bytes each.
std::vector<Walked> WalkInWindows(std::string_view page, LinkValueCursor::Values values, std::size_t readSize,
                                  std::size_t longestKept) {
  std::vector<Walked> walked;
  LinkValueCursor cursor(values, longestKept);
  testing::ReadInWindows(page, readSize, [&](std::string_view window, std::size_t base, bool last) {
    cursor.NextWindow(window, last);
    LinkValueSpan span;
    while (cursor.Next(span)) {
      walked.push_back(
          {base + span.start, span.kind, std::string(window.substr(span.start, span.size)), std::string(span.cssUrl)});
    }
    return cursor.Kept();
  });
  return walked;
}

// Every construct the cursor reads, and the ones that cut a walk short. A "</style>" ends the
// STYLE element even inside a CSS comment, as in a browser.
constexpr std::string_view kWalkedPage =
    "<HTML><HEAD><LINK REL=stylesheet HREF=\"/s/main.css\"><STYLE>@import 'a.css';"
    " body{background:url( \"bg.png\" )} /* url(no.png) </style> */ p{b:url(b\\61.png)}</STYLE>"
    "<script>var a = '<a href=\"no.htm\">'; /* </scrip */</SCRIPT ><!-- <a href=no.htm> -->"
    "<a\nhref\n=\n'x.htm' title=\"a > b\" HREF=y.htm/><img src=i.gif srcset=\"i.gif 1x, i2.gif 2x\""
    " style=\"background:url(&quot;s.png&quot;)\"><picture><source srcset='p.webp'></picture>"
    "<a srcset=\"no.gif\" style=\"\">x < y <b>z</b></a><= href=no><a =href=no href=>"
    "<a href=\"/up.htm>\"<a href=\"/up.htm\"><style></style><style>a{b:url(last.png)}";

TEST(LinkValueCursor, WalkInWindowsOfAnySizeIsTheWalkOfTheWholePage) {
  for (LinkValueCursor::Values values : {LinkValueCursor::Values::kLinks, LinkValueCursor::Values::kRequisites}) {
    const std::vector<Walked> whole = WalkWhole(kWalkedPage, values);
    for (std::size_t size = 1; size <= kWalkedPage.size(); ++size) {
      ASSERT_EQ(WalkInWindows(kWalkedPage, values, size, 4096), whole) << "windows of " << size;
    }
  }
}

TEST(LinkValueCursor, RequisitesAreSrcsetStyleAttributesAndStyleElementUrls) {
  using Kind = LinkValueSpan::Kind;
  std::vector<Walked> walked = WalkWhole(kWalkedPage, LinkValueCursor::Values::kRequisites);
  std::vector<std::string> seen;
  for (const Walked& w : walked) {
    seen.push_back(std::to_string(static_cast<int>(w.kind)) + " " + (w.kind == Kind::kCssUrl ? w.cssUrl : w.value));
  }
  const std::vector<std::string> expected = {
      "0 /s/main.css", "3 a.css", "3 bg.png", "0 x.htm", "0 y.htm/", "0 i.gif",
      "1 i.gif 1x, i2.gif 2x", "2 background:url(&quot;s.png&quot;)", "1 p.webp", "2 ", "0 ",
      "0 /up.htm>", "0 /up.htm", "3 last.png",
  };
  EXPECT_EQ(seen, expected);
  // Without requisites the same page gives its HREF and SRC values only.
  std::vector<std::string> links;
  for (const Walked& w : WalkWhole(kWalkedPage, LinkValueCursor::Values::kLinks)) links.push_back(w.value);
  EXPECT_EQ(links, (std::vector<std::string>{"/s/main.css", "x.htm", "y.htm/", "i.gif", "", "/up.htm>", "/up.htm"}));
}

TEST(LinkValueCursor, TagLongerThanTheBoundEndsAtTheNextCloseAndTheWalkGoesOn) {
  const std::string longValue(3000, 'v');
  const std::string page = "<a href=first.htm title=\"" + longValue + "\" href=lost.htm><a href=after.htm>";
  for (std::size_t size : {1u, 100u, 1000u}) {
    std::vector<std::string> values;
    for (const Walked& w : WalkInWindows(page, LinkValueCursor::Values::kLinks, size, 512)) values.push_back(w.value);
    EXPECT_EQ(values, (std::vector<std::string>{"first.htm", "after.htm"})) << size;
  }
}

}  // namespace

namespace {

// The mirror of today's forms for the tests below: the page, what it draws, and pages without
// an extension.
const FakeMirror& TodaysMirror() {
  static FakeMirror mirror{"/dir/page.htm", "/dir/lazy.png", "/dir/l2.png",   "/dir/poster.png", "/dir/movie.swf",
                           "/dir/v.webm",   "/dir/sub.vtt",  "/dir/go.png",   "/dir/main.css",   "/dir/s.js",
                           "/dir/about",    "/dir/about/",   "/api/items?page=3"};
  static const FakeMirror& todays = mirror.Todays();
  return todays;
}

std::string RewriteTodays(std::string_view page, std::string_view pagePath = kPage) {
  return RewriteRelative(page, Str255(pagePath), TodaysMirror().Context());
}

// A new value never brings a quote the old one did not hold: it could close a quote left open
// earlier in the page, and the tags after it would read otherwise. With today's forms a quote
// read from a reference is written back as one; else the value stays as it is.
TEST(RelativeRewrite, NewValuesBringNoQuoteThatCouldCloseAnOpenOne) {
  EXPECT_EQ(RewriteTodays(R"(<a href="open><img src='missing&quot;.htm'>)"),
            R"(<a href="open><img src='http://127.0.0.1:8080/dir/missing&quot;.htm'>)");
  EXPECT_EQ(RewriteTodays(R"(<img src='m&#39;.htm'>)"), R"(<img src='http://127.0.0.1:8080/dir/m&#39;.htm'>)");
  FakeMirror mirror{};
  EXPECT_EQ(RewriteRelative(R"(<a href='open><a href="missing.htm">)", "/a'b/page.htm", mirror.Context()),
            R"(<a href='open><a href="missing.htm">)");
  // A quote the value held already may stay.
  EXPECT_EQ(RewriteRelative(R"(<a href='it"s.htm'>)", "/dir/page.htm", mirror.Context()),
            R"(<a href='http://127.0.0.1:8080/dir/it"s.htm'>)");
}

// A page that names one document at many anchors, in every quoting and kind of text, its
// character references spelling the "/" or the "#" too: each value reads as it would alone,
// the fragment deciding whether the new value fits where it stands.
TEST(RelativeRewrite, OneDocumentAtManyAnchorsReadsAsEachValueAlone) {
  const struct {
    std::string_view original;
    std::string_view rewritten;
  } cases[] = {
      {R"(<a href="./go.png#a">)", R"(<a href="go.png#a">)"},
      {R"(<a href='./go.png#b&amp;c'>)", R"(<a href='go.png#b&amp;c'>)"},
      {R"(<a href="./go.png#x y">)", R"(<a href="go.png#x y">)"},
      {R"(<a href=./go.png#x&#32;y>)", R"(<a href=./go.png#x&#32;y>)"},
      {R"(<a href=./go.png#q&quot;>)", R"(<a href=go.png#q&quot;>)"},
      {R"(<a href=".&#47;go.png#z">)", R"(<a href="go.png#z">)"},
      {R"(<a href="./go.png&#35;z">)", R"(<a href="go.png#z">)"},
      {R"(<img srcset="./go.png#s 1x, ./go.png#t 2x">)", R"(<img srcset="go.png#s 1x, go.png#t 2x">)"},
      {R"x(<p style="background: url(./go.png#u)">)x", R"x(<p style="background: url(go.png#u)">)x"},
      {R"(<a href="missing.htm#f">)", R"(<a href="http://127.0.0.1:8080/dir/missing.htm#f">)"},
      {R"(<a href="missing.htm#g">)", R"(<a href="http://127.0.0.1:8080/dir/missing.htm#g">)"},
      {R"(<a href="#only">)", R"(<a href="#only">)"},
  };
  std::string page;
  std::string rewritten;
  for (const auto& c : cases) {
    EXPECT_EQ(RewriteTodays(c.original), c.rewritten) << c.original;
    page += c.original;
    rewritten += c.rewritten;
  }
  EXPECT_EQ(RewriteTodays(page), rewritten);
  EXPECT_EQ(RewriteTodays(page + page), rewritten + rewritten);
}

// The lazy images of scripts and the media attributes lead to the copies with today's forms; a
// bare host name leaves them as they are.
TEST(RelativeRewrite, LazyAndMediaAttributesWithTodaysForms) {
  const struct {
    std::string_view page;
    std::string_view rewritten;
  } cases[] = {
      {R"(<img src="/dir/go.png" data-src="/dir/lazy.png" data-srcset="/dir/lazy.png 1x, /dir/l2.png 2x">)",
       R"(<img src="go.png" data-src="lazy.png" data-srcset="lazy.png 1x, l2.png 2x">)"},
      {R"(<img data-original='/dir/lazy.png' DATA-LAZY-SRC=/dir/l2.png>)", R"(<img data-original='lazy.png' DATA-LAZY-SRC=l2.png>)"},
      {R"(<video poster="/dir/poster.png"><source src="/dir/v.webm"><track src="/dir/sub.vtt"></video>)",
       R"(<video poster="poster.png"><source src="v.webm"><track src="sub.vtt"></video>)"},
      {R"(<object data="/dir/movie.swf"></object><input type="image" src="/dir/go.png">)",
       R"(<object data="movie.swf"></object><input type="image" src="go.png">)"},
      // DATA counts on OBJECT only; a lazy image not in the mirror leads to the server.
      {R"(<div data="/dir/movie.swf" data-src="/dir/gone.png">)",
       R"(<div data="/dir/movie.swf" data-src="http://127.0.0.1:8080/dir/gone.png">)"},
  };
  FakeMirror bare{"/dir/page.htm", "/dir/lazy.png", "/dir/go.png"};
  for (const auto& c : cases) {
    EXPECT_EQ(RewriteTodays(c.page), c.rewritten);
    EXPECT_EQ(RewriteTodays(c.rewritten), c.rewritten);
  }
  EXPECT_EQ(RewriteRelative(R"(<img src="/dir/go.png" data-src="/dir/lazy.png">)", Str255(kPage), bare.Context()),
            R"(<img src="go.png" data-src="/dir/lazy.png">)");
}

// INTEGRITY and CROSSORIGIN leave a tag whose link leads to a copy in the mirror, wherever they
// stand in it and however they are written; where the link leads to the server they stay, and
// a bare host name keeps them all.
TEST(RelativeRewrite, ChecksOfTagsLeadingToCopiesAreDropped) {
  const struct {
    std::string_view page;
    std::string_view rewritten;
  } cases[] = {
      {R"(<link rel="stylesheet" href="/dir/main.css" integrity="sha384-abc+/=" crossorigin="anonymous">)",
       R"(<link rel="stylesheet" href="main.css">)"},
      {"<script integrity='sha256-x'\n  CROSSORIGIN src=/dir/s.js></script>", "<script src=s.js></script>"},
      // The value stays as it was, and still leads to the copy.
      {R"(<script src="s.js" crossorigin></script>)", R"(<script src="s.js"></script>)"},
      {R"(<script src="https://cdn.example/x.js" integrity="sha384-abc" crossorigin="anonymous"></script>)",
       R"(<script src="https://cdn.example/x.js" integrity="sha384-abc" crossorigin="anonymous"></script>)"},
      {R"(<script src="/dir/gone.js" integrity="sha384-abc" crossorigin></script>)",
       R"(<script src="http://127.0.0.1:8080/dir/gone.js" integrity="sha384-abc" crossorigin></script>)"},
      // Only the tag of the link: the next one keeps its own.
      {R"(<script src="/dir/s.js" crossorigin></script><script src="//cdn.example/y.js" crossorigin></script>)",
       R"(<script src="s.js"></script><script src="http://cdn.example/y.js" crossorigin></script>)"},
      // What follows a check without a blank does not join the value before it.
      {R"(<script src=/dir/s.js integrity="h"data-x=1></script><img src=/dir/go.png crossorigin="x"/>)",
       R"(<script src=s.js data-x=1></script><img src=go.png />)"},
      // An empty link at the page's very end is the tag's link, which leads to the server.
      {R"(<link integrity="h" href=)", R"(<link integrity="h" href=)"},
      // An attribute that begins with "=" would become the value of the one before the check.
      {R"(<img src=/dir/go.png alt integrity="h" ="x>y">)", R"(<img src=go.png alt integrity="h" ="x>y">)"},
      // A media element's children load under its CROSSORIGIN.
      {R"(<video crossorigin="anonymous"><source src="/dir/v.webm"></video>)", R"(<video><source src="v.webm"></video>)"},
      // Not an attribute: text, a comment, a script's text.
      {R"(<p>crossorigin</p><!-- <script src="/dir/s.js" crossorigin> --><script>a = "<x crossorigin>"</script>)",
       R"(<p>crossorigin</p><!-- <script src="/dir/s.js" crossorigin> --><script>a = "<x crossorigin>"</script>)"},
  };
  for (const auto& c : cases) {
    std::string once = RewriteTodays(c.page);
    EXPECT_EQ(once, c.rewritten) << c.page;
    EXPECT_EQ(RewriteTodays(once), once);
    for (std::size_t first : {1, 3, 8, 21, 1000}) {
      WindowedResult windowed = RewriteInWindows(c.page, RewriteWindow{first, 1 << 20}, 5, false, TodaysMirror().Context());
      EXPECT_EQ(windowed.written, once) << "window " << first << " " << c.page;
      EXPECT_EQ(RewriteInWindows(c.page, RewriteWindow{first, 1 << 20}, 5, true, TodaysMirror().Context()).changed,
                once != c.page);
    }
  }
  FakeMirror bare{"/dir/page.htm", "/dir/s.js"};
  EXPECT_EQ(RewriteRelative(R"(<script src="/dir/s.js" crossorigin integrity="h"></script>)", Str255(kPage), bare.Context()),
            R"(<script src="s.js" crossorigin integrity="h"></script>)");
}

// With today's forms a link without an extension names the document as written, beside the
// directory of that name, and a link of a page with a query resolves against the page's path.
TEST(RelativeRewrite, LinksWithoutExtensionAreReadAsWrittenWithTodaysForms) {
  const RelativeLinkContext& todays = TodaysMirror().Context();
  const struct {
    std::string_view value;
    std::string_view pagePath;
    std::string_view urlPath;
  } cases[] = {
      {"about", "/dir/page.htm", "/dir/about"},
      {"about/", "/dir/page.htm", "/dir/about/"},
      {"/contact", "/dir/page.htm", "/contact"},
      {"http://127.0.0.1:8080/dir/about", "/dir/page.htm", "/dir/about"},
      {"items?page=3", "/api/items?page=2", "/api/items?page=3"},
      {"?page=3", "/api/items?page=2", "/api/items?page=3"},
      {"?page=3", "/api/", "/api/?page=3"},
      {"detail/7", "/api/items?next=/a/b", "/api/detail/7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlPathOfRewrittenValue(c.value, Str255(c.pagePath), todays), c.urlPath) << c.value << " in " << c.pagePath;
  }
  // Each leads to its own copy, and reads back as its path.
  EXPECT_EQ(RewriteTodays(R"(<a href="/dir/about"><a href="/dir/about/">)"), R"(<a href="about"><a href="about/./Index.htm">)");
  EXPECT_EQ(RewriteTodays(R"(<a href="?page=3">)", "/api/items?page=2"), R"(<a href="items%3Fpage=3">)");
  // A bare host name takes them for directories, as it always did.
  EXPECT_EQ(UrlPathOfRewrittenValue("about", Str255(kPage), TableMirror().Context()), "/dir/about/");
  EXPECT_EQ(UrlPathOfRewrittenValue("?page=3", Str255("/api/items"), TableMirror().Context()), "/api/?page=3/");
}

// The values that a page needs to be drawn are marked, tag by tag.
TEST(LinkValueCursor, RequisitesAreMarkedByTagAndRel) {
  const std::string_view page =
      R"(<a href=a.htm><link href=s.css rel=stylesheet><link rel="alternate icon" href=i.ico>)"
      R"(<link href=next.htm rel=next><link href=none.htm><iframe src=f.htm><script src=s.js></script>)"
      R"x(<img src=i.png data-src=l.png><frame src=g.htm><video poster=p.png><a style="b:url(x.png)">)x"
      R"(<LINK REL=MODULEPRELOAD HREF=m.js><link title="rel=stylesheet" href=t.htm>)";
  const std::vector<std::string> expected = {
      "a.htm -", "s.css +", "i.ico +", "next.htm -", "none.htm -", "f.htm -", "s.js +",
      "i.png +", "l.png +", "g.htm -", "p.png +", "b:url(x.png) +", "m.js +", "t.htm -",
  };
  // Read whole and in windows of any size, the marks are the same.
  for (std::size_t readSize : {page.size(), std::size_t{1}, std::size_t{7}, std::size_t{40}}) {
    std::vector<std::string> seen;
    LinkValueCursor cursor(LinkValueCursor::Values::kRequisites, 4096);
    testing::ReadInWindows(page, readSize, [&](std::string_view window, std::size_t, bool last) {
      cursor.NextWindow(window, last);
      LinkValueSpan span;
      while (cursor.Next(span)) {
        seen.push_back(std::string(window.substr(span.start, span.size)) + (span.requisite ? " +" : " -"));
      }
      return cursor.Kept();
    });
    EXPECT_EQ(seen, expected) << "windows of " << readSize;
  }
}

// With requisites the cursor gives the lazy and media attributes and the checks, the latter
// whole (name and value); without, none of them.
TEST(LinkValueCursor, LazyMediaAndCheckAttributes) {
  const std::string_view page =
      R"(<img data-src="l.png" data-srcset='a.png 1x, b.png 2x' data-original=o.png data-lazy-src=z.png>)"
      R"(<video poster=p.png><source src=v.webm><track src=t.vtt></video><object data=m.swf><div data=no.swf>)"
      R"(<script integrity = "sha384-x" src=s.js crossorigin></script><link crossorigin=anonymous>)";
  std::vector<std::string> seen;
  for (const Walked& w : WalkWhole(page, LinkValueCursor::Values::kRequisites)) {
    seen.push_back(std::to_string(static_cast<int>(w.kind)) + " " + w.value);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "0 l.png", "1 a.png 1x, b.png 2x", "0 o.png", "0 z.png", "0 p.png", "0 v.webm", "0 t.vtt",
                      "0 m.swf", "4 integrity = \"sha384-x\"", "0 s.js", "4 crossorigin", "4 crossorigin=anonymous"}));
  std::vector<std::string> links;
  for (const Walked& w : WalkWhole(page, LinkValueCursor::Values::kLinks)) links.push_back(w.value);
  EXPECT_EQ(links, (std::vector<std::string>{"v.webm", "t.vtt", "s.js"}));
  for (std::size_t size = 1; size <= page.size(); ++size) {
    ASSERT_EQ(WalkInWindows(page, LinkValueCursor::Values::kRequisites, size, 4096),
              WalkWhole(page, LinkValueCursor::Values::kRequisites))
        << "windows of " << size;
  }
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

// A mirror of https://site.localhost with copies of documents of cdn.localhost and
// media.localhost, named as such a run names them (the browser rule of today's forms).
class OtherHostMirror {
 public:
  OtherHostMirror() {
    for (std::string_view key :
         {"/dir/page.htm", "/page.htm", "/img/logo.png", "https://cdn.localhost/css/site.css",
          "https://cdn.localhost/fonts/f.woff2", "https://cdn.localhost/fonts/", "https://cdn.localhost/js/app.js?v=1.2",
          "https://media.localhost/a.png", "http://cdn.localhost:8080/c.png", "https://cdn.localhost/embed/w.htm"}) {
      copies_.insert(LocalName(Str255(key)).str());
    }
    context_.mirrorPath = "\\m";
    context_.defaultName = "Index.htm";
    context_.origin = "https://site.localhost";
    context_.ownOrigins = {"https://site.localhost:443"};
    context_.localName = LocalName;
    context_.copyExists = [this](const Str255& local) { return copies_.count(local.str()) != 0; };
    context_.nameRule = NameRule::kBrowser;
    context_.todaysForms = true;
  }
  OtherHostMirror(const OtherHostMirror&) = delete;
  OtherHostMirror& operator=(const OtherHostMirror&) = delete;

  const RelativeLinkContext& Context() const { return context_; }
  static Str255 LocalName(const Str255& key) { return LocalFileName("\\m", key, "Index.htm", NameRule::kBrowser); }

 private:
  std::set<std::string> copies_;
  RelativeLinkContext context_;
};

const OtherHostMirror& HostMirror() {
  static const OtherHostMirror mirror;
  return mirror;
}

constexpr std::string_view kCdnStylesheet = "https://cdn.localhost/css/site.css";
constexpr std::string_view kCdnPage = "https://cdn.localhost/embed/w.htm";

struct HostValueCase {
  std::string_view page;  // the key of the page or stylesheet the value stands in
  std::string_view original;
  std::string_view rewritten;
  std::string_view key;   // what both the original and the rewritten value stand for
};

const HostValueCase kHostValueCases[] = {
    // An own page: copies of other hosts by their folder, "#" escaped; the rest stays absolute.
    {kPage, "https://cdn.localhost/css/site.css", "../%23https/cdn.localhost/css/site.css",
     "https://cdn.localhost/css/site.css"},
    {"/page.htm", "https://cdn.localhost/css/site.css", "%23https/cdn.localhost/css/site.css",
     "https://cdn.localhost/css/site.css"},
    {kPage, "//cdn.localhost/js/app.js?v=1.2", "../%23https/cdn.localhost/js/app.js%3Fv=1.2.js",
     "https://cdn.localhost/js/app.js?v=1.2"},
    {kPage, "https://media.localhost/a.png#x", "../%23https/media.localhost/a.png#x", "https://media.localhost/a.png"},
    {kPage, "http://cdn.localhost:8080/c.png", "../%23http/cdn.localhost_8080/c.png", "http://cdn.localhost:8080/c.png"},
    {kPage, "HTTPS://CDN.LOCALHOST:443/css/./site.css", "../%23https/cdn.localhost/css/site.css",
     "https://cdn.localhost/css/site.css"},
    {kPage, "https://cdn.localhost/fonts/", "../%23https/cdn.localhost/fonts/./Index.htm", "https://cdn.localhost/fonts/"},
    {kPage, "https://cdn.localhost/missing.png", "https://cdn.localhost/missing.png", "https://cdn.localhost/missing.png"},
    {kPage, "//cdn.localhost/missing.png#f", "https://cdn.localhost/missing.png#f", "https://cdn.localhost/missing.png"},
    {kPage, "https://site.localhost/img/logo.png", "../img/logo.png", "/img/logo.png"},
    {kPage, "https://other.example/x.png", "https://other.example/x.png", "https://other.example/x.png"},
    // A stylesheet on the CDN: its own relative values on the CDN, references out of its folder.
    {kCdnStylesheet, "../fonts/f.woff2", "../fonts/f.woff2", "https://cdn.localhost/fonts/f.woff2"},
    {kCdnStylesheet, "/fonts/f.woff2", "../fonts/f.woff2", "https://cdn.localhost/fonts/f.woff2"},
    {kCdnStylesheet, "../fonts/", "../fonts/./Index.htm", "https://cdn.localhost/fonts/"},
    {kCdnStylesheet, "//cdn.localhost/js/app.js?v=1.2", "../js/app.js%3Fv=1.2.js", "https://cdn.localhost/js/app.js?v=1.2"},
    {kCdnStylesheet, "missing.png", "https://cdn.localhost/css/missing.png", "https://cdn.localhost/css/missing.png"},
    {kCdnStylesheet, "https://media.localhost/a.png", "../../media.localhost/a.png", "https://media.localhost/a.png"},
    {kCdnStylesheet, "http://cdn.localhost:8080/c.png", "../../../%23http/cdn.localhost_8080/c.png",
     "http://cdn.localhost:8080/c.png"},
    {kCdnStylesheet, "https://site.localhost/img/logo.png", "../../../img/logo.png", "/img/logo.png"},
    // The CDN's own /img/logo.png, which the mirror lacks, however far a value climbs on it.
    {kCdnStylesheet, "/img/logo.png", "https://cdn.localhost/img/logo.png", "https://cdn.localhost/img/logo.png"},
    {kCdnStylesheet, "../../../../img/logo.png", "https://cdn.localhost/img/logo.png",
     "https://cdn.localhost/img/logo.png"},
    // A page on the CDN.
    {kCdnPage, "next.htm", "https://cdn.localhost/embed/next.htm", "https://cdn.localhost/embed/next.htm"},
    {kCdnPage, "/css/site.css", "../css/site.css", "https://cdn.localhost/css/site.css"},
    {kCdnPage, "?page=2", "https://cdn.localhost/embed/w.htm?page=2", "https://cdn.localhost/embed/w.htm?page=2"},
    {kCdnPage, "https://site.localhost/page.htm#top", "../../../page.htm#top", "/page.htm"},
};

// `value` in a document of `page`: a stylesheet's url(), or an IMG tag's SRC.
bool IsStylesheet(std::string_view page) { return page.ends_with(".css"); }
std::string InDocument(std::string_view page, std::string_view value) {
  return IsStylesheet(page) ? "a { b: url(" + std::string(value) + ") }" : "<img src=\"" + std::string(value) + "\">";
}
std::string RewriteIn(std::string_view page, const std::string& document) {
  return IsStylesheet(page) ? RewriteStylesheetRelative(document, Str255(page), HostMirror().Context())
                            : RewriteRelative(document, Str255(page), HostMirror().Context());
}

TEST(RelativeRewriteOfOtherHosts, CopiesAreReachedByTheirLocalNamesTheRestByTheirUrls) {
  for (const HostValueCase& c : kHostValueCases) {
    SCOPED_TRACE(std::string(c.page) + " " + std::string(c.original));
    const std::string once = RewriteIn(c.page, InDocument(c.page, c.original));
    EXPECT_EQ(once, InDocument(c.page, c.rewritten));
    EXPECT_EQ(RewriteIn(c.page, once), once);
    // The scan reads both forms as the same document.
    EXPECT_EQ(UrlPathOfRewrittenValue(c.original, Str255(c.page), HostMirror().Context()), std::string(c.key));
    EXPECT_EQ(UrlPathOfRewrittenValue(c.rewritten, Str255(c.page), HostMirror().Context()), std::string(c.key));
  }
}

// A tag that leads to another host's copy loses its checks, which the copy on disk would fail;
// one that leads to the host keeps them.
TEST(RelativeRewriteOfOtherHosts, ChecksOfTagsLeadingToCopiesOfOtherHostsAreDropped) {
  const std::string page =
      R"(<link rel="stylesheet" href="https://cdn.localhost/css/site.css" integrity="sha384-a" crossorigin="anonymous">)"
      R"(<script src="https://cdn.localhost/js/gone.js" integrity="sha384-b" crossorigin></script>)";
  EXPECT_EQ(RewriteRelative(page, Str255(kPage), HostMirror().Context()),
            R"(<link rel="stylesheet" href="../%23https/cdn.localhost/css/site.css">)"
            R"(<script src="https://cdn.localhost/js/gone.js" integrity="sha384-b" crossorigin></script>)");
}

// Without today's forms no other host's URL is read: the run of a bare host name has no copy
// of one, and its values stay as they are.
TEST(RelativeRewriteOfOtherHosts, BareHostNameReadsNoOtherHost) {
  EXPECT_EQ(UrlPathOfRewrittenValue("https://cdn.localhost/css/site.css", Str255(kPage), TableMirror().Context()),
            std::nullopt);
  EXPECT_EQ(UrlPathOfRewrittenValue("%23https/cdn.localhost/css/site.css", Str255("/page.htm"), TableMirror().Context()),
            "/%23https/cdn.localhost/css/site.css");
}

}  // namespace
}  // namespace siltrow

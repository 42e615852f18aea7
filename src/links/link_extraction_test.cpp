#include "links/link_extraction.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crawl/url_table.h"
#include "links/relative_copy.h"
#include "links/relative_links.h"
#include "log/activity_log.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

struct Queued {
  std::string path;
  int level;
  bool operator==(const Queued&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Queued& queued) {
  return out << queued.path << "@" << queued.level;
}

class LinkTest : public ::testing::Test {
 protected:
  // A new table with the current level limit.
  void ClearTable() { table_ = std::make_unique<UrlTable>(maxLevel_); }
  void AddUrl(const Str255& path, std::uint8_t level) { table_->AddUrl(path, level); }
  std::uint16_t UrlCount() const { return table_->UrlCount(); }
  std::vector<Queued> QueuedUrls() const {
    std::vector<Queued> queued;
    for (std::uint16_t i = 1; i <= table_->UrlCount(); ++i) {
      queued.push_back({table_->EntryAt(i).Path.str(), table_->EntryAt(i).Level});
    }
    return queued;
  }

  LinkScanner Scanner(const Str255& mirrorPath = {}) const {
    return LinkScanner(*table_, LinkScope{mirrorPath, "Index.htm", extensions_}, fixPaths_, log_);
  }
  void Scan(const std::string& document, std::uint8_t level = 1, const Str255& base = "/dir/") const {
    Scanner().ScanDocument(document.data(), document.size(), base, level);
  }
  void ProcessDocument(const Str255& path, const Str255& mirrorPath, std::uint8_t level) const {
    Scanner(mirrorPath).ProcessDocument(path, level);
  }
  Str255 ExtractLink(const Str255& base, std::string_view tag, std::string_view mirrorUrl = {}) const {
    return siltrow::ExtractLink(base, tag, extensions_, mirrorUrl);
  }

  Str255 extensions_ = "HTM GIF";
  std::uint8_t maxLevel_ = 5;
  bool fixPaths_ = false;
  std::unique_ptr<UrlTable> table_ = std::make_unique<UrlTable>(maxLevel_);
  ActivityLog log_{Str255()};
};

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

struct ExtensionCase {
  const char* path;
  const char* list;
  bool wanted;
};

TEST(ExtensionWanted, WordsAfterTheFirstDotInAnyCase) {
  const ExtensionCase cases[] = {
      {"/dir/", "HTM ", true},
      {"/dir/sub", "", true},
      {"/a/page.htm", "HTM ", true},
      {"/a/page.html", "HTM ", true},
      {"/a/page.shtml", "HTM ", true},
      {"/a/PAGE.Htm", "htm", true},
      // An occurrence before the dot does not hide the one after it.
      {"/htm/x.htm", "HTM ", true},
      {"/xslt/html/index.html", "HTM ", true},
      {"/gif/x.png", "HTM GIF", false},
      {"/a/x.gif", "HTM ", false},
      {"/a/x.gif", "HTM GIF", true},
      {"/a/x.GIF", "htm gif", true},
      {"/a/x.gif", "", false},
      {"/a/x.gif", "HTM .GIF", false},
      {"/a/x.gif", "HTM,GIF", false},
      {"/a/x.gif", "HTM ,GIF", true},
      {"/a/x.gif", "HTM  , ,GIF", true},
      {"/a/x.gif", " GIF", true},
      {"/x.y/htm", "HTM", true},
      {"/old.site/sub", "HTM GIF", false},
      {"/a/x.abcdefghij", "HTM ABCDEFGHIJKLM", true},
      {"/a/x.klm", "HTM ABCDEFGHIJKLM", true},
      {"/a/x.abcdefghijz", "HTM ABCDEFGHIJK", true},
      {"/a/x.abcdefghiz", "HTM ABCDEFGHIJK", false},
  };
  for (const ExtensionCase& c : cases) {
    EXPECT_EQ(ExtensionWanted(c.path, c.list), c.wanted) << c.path << " in [" << c.list << "]";
  }
}

struct ExtractCase {
  const char* base;
  std::string tag;
  const char* link;
};

TEST_F(LinkTest, ExtractLinkTakesTheFirstQuotedValueAfterTheAttribute) {
  const ExtractCase cases[] = {
      {"/dir/", R"(<A HREF="x.htm">)", "/dir/x.htm"},
      {"/dir/", R"(<a href="x.htm">)", "/dir/x.htm"},
      {"/dir/", R"(<A HREF = "x.htm">)", "/dir/x.htm"},
      {"/dir/", R"(<A TITLE="t.htm" HREF="x.htm">)", "/dir/x.htm"},
      {"/dir/", R"(<IMG SRC="pic.gif">)", "/dir/pic.gif"},
      {"/dir/", R"(<IMG WIDTH="10" SRC="pic.gif">)", "/dir/pic.gif"},
      {"/dir/", R"(<A HREF=x.htm>)", "/dir/"},
      {"/dir/", R"(<A HREF=x.htm TARGET="_top">)", "/dir/_top/"},
      {"/dir/", R"(<A HREF='x.htm'>)", "/dir/"},
      {"/dir/", R"(<A HREF="x.htm>)", "/dir/"},
      {"/dir/", R"(<A HREF="">)", "/dir/"},
      {"/dir/", std::string("<A HREF=\"n\0/x.htm\">", 19), ""},
      {"/dir/", R"(<A HREF="#top">)", "/dir/"},
      {"/", R"(<A HREF="#top">)", ""},
      {"/dir/", R"(<A HREF="y.htm#s2">)", "/dir/y.htm"},
      {"/dir/", R"(<A HREF="sub#s2">)", "/dir/sub"},
      {"/dir/", R"(<A HREF="sub">)", "/dir/sub/"},
      {"/dir/", R"(<A HREF="/other">)", "/other/"},
      {"/dir/", R"(<A HREF="/abs/z.htm">)", "/abs/z.htm"},
      {"/dir/", R"(<A HREF="./x.htm">)", "/dir/x.htm"},
      {"/dir/", R"(<A HREF="sub/../x.htm">)", "/dir/sub/../x.htm"},
      {"/a/b/", R"(<A HREF="../up.htm">)", "/a/up.htm"},
      {"/a/", R"(<A HREF="../../../up.htm">)", "/up.htm"},
      {"/old.site/", R"(<A HREF="sub">)", ""},
      {"/dir/", R"(<A HREF="http://host/x.htm">)", ""},
      {"/dir/", R"(<A HREF="mailto:me@host">)", ""},
      {"/dir/", R"(<A HREF="/">)", ""},
      {"/dir/", R"(<A HREF="x.jpg">)", ""},
      {"/dir/", R"(<LINK REL="stylesheet" HREF="main.css">)", ""},
  };
  for (const ExtractCase& c : cases) EXPECT_EQ(ExtractLink(c.base, c.tag).str(), c.link) << c.base << " " << c.tag;

  extensions_ = Str255("HTM GIF CSS");
  EXPECT_EQ(ExtractLink("/dir/", R"(<LINK REL="stylesheet" HREF="main.css">)").str(), "/dir/main.css");
  extensions_ = Str255("HTM ");
  EXPECT_EQ(ExtractLink("/dir/", R"(<IMG SRC="pic.gif">)").str(), "");
}

TEST_F(LinkTest, ExtractLinkFollowsFileUrlsBelowTheMirrorAsUrlPaths) {
  const std::string mirrorUrl = "file:///srv/m/";
  const ExtractCase cases[] = {
      {"/dir/", R"(<A HREF="file:///srv/m/dir/x.htm">)", "/dir/x.htm"},
      {"/dir/", R"(<A HREF="file:///srv/m/dir/sub/">)", "/dir/sub/"},
      {"/dir/", R"(<A HREF="file:///srv/m/dir/sub#s2">)", "/dir/sub"},
      {"/dir/", R"(<A HREF="file:///srv/m/up.htm#top">)", "/up.htm"},
      {"/dir/", R"(<A HREF="file:///srv/m/a%20b%3Fc.htm">)", "/a b?c.htm"},
      {"/dir/", R"(<A HREF="file:///srv/m/">)", ""},
      {"/dir/", R"(<A HREF="file:///srv/m/x.jpg">)", ""},
      {"/dir/", R"(<A HREF="file:///srv/mirror/x.htm">)", ""},
      {"/dir/", R"(<A HREF="file:///etc/x.htm">)", ""},
      {"/dir/", R"(<A HREF="file:///srv/m/n%00/x.htm">)", ""},
  };
  for (const ExtractCase& c : cases) {
    EXPECT_EQ(ExtractLink(c.base, c.tag, mirrorUrl).str(), c.link) << c.tag;
  }
  EXPECT_EQ(ExtractLink("/dir/", R"(<A HREF="file:///srv/m/dir/x.htm">)").str(), "");
}

TEST_F(LinkTest, ScanQueuesNewLinksInDocumentOrderOneLevelDeeper) {
  AddUrl("/dir/page.htm", 1);
  Scan(R"(<HTML><BODY BACKGROUND="bg.gif"><A HREF="x.htm">x</A> <IMG SRC="pic.gif">)"
       R"(<LINK HREF="y.htm"><FRAME SRC="f.htm"><SCRIPT SRC="s.htm"></SCRIPT>< IMG SRC="blank.gif">)"
       R"(<a href="x.htm">again</a><A HREF="page.htm">self</A><A HREF="http://elsewhere/">out</A>)"
       R"(<img src="pic.gif"><A HREF="sub">sub</A></BODY></HTML>)",
       2);
  const std::vector<Queued> expected = {
      {"/dir/page.htm", 1}, {"/dir/x.htm", 3}, {"/dir/pic.gif", 3}, {"/dir/y.htm", 3}, {"/dir/sub/", 3}};
  EXPECT_EQ(QueuedUrls(), expected);
}

TEST_F(LinkTest, ScanLeavesLinksAboveMaxLevelAndBelowTheDeepestLevelOut) {
  struct Case {
    std::uint8_t maxLevel;
    std::uint8_t level;
    bool queued;
  };
  const Case cases[] = {{5, 4, true}, {5, 5, false}, {255, 254, true}, {255, 255, false}, {0, 0, false}};
  for (const Case& c : cases) {
    maxLevel_ = c.maxLevel;
    ClearTable();
    Scan(R"(<A HREF="x.htm">)", c.level);
    EXPECT_EQ(UrlCount(), c.queued ? 1u : 0u) << "MaxLevel " << int(c.maxLevel) << ", level " << int(c.level);
  }
}

// What one scan offered must not hold back the next: a link refused as too deep on a deep page
// is queued when a shallower page offers it, and a link is offered again once the table forgot it.
TEST_F(LinkTest, ScanOffersLinksThatEarlierScansAlreadyOffered) {
  Scan(R"(<A HREF="x.htm"><A HREF="y.htm">)", 5);
  EXPECT_EQ(UrlCount(), 0u);
  Scan(R"(<A HREF="y.htm">)", 1);
  EXPECT_EQ(QueuedUrls(), (std::vector<Queued>{{"/dir/y.htm", 2}}));
  ClearTable();
  Scan(R"(<A HREF="y.htm"><A HREF="x.htm">)", 2);
  EXPECT_EQ(QueuedUrls(), (std::vector<Queued>{{"/dir/y.htm", 3}, {"/dir/x.htm", 3}}));
}

struct ScanCase {
  const char* name;
  std::string document;
  std::vector<std::string> queued;
};

TEST_F(LinkTest, ScanFindsTagsWhereverTheyStand) {
  const std::string spaces(300, ' ');
  const std::string longValue(260, 'a');
  const ScanCase cases[] = {
      {"empty", "", {}},
      {"three bytes", "<a>", {}},
      {"IMG tag of five bytes", "<IMG>", {"/dir/"}},
      {"tag at the very end", R"(text <A HREF="x.htm">)", {"/dir/x.htm"}},
      {"lone < in text before a tag", R"(<p>a < b</p><A HREF="x.htm">)", {"/dir/x.htm"}},
      {"< without a later >", R"(<A HREF="x.htm"> and < <A HREF="y.htm")", {"/dir/x.htm"}},
      {"comment holding a link", R"(<!-- <A HREF="c.htm"> -->)", {"/dir/c.htm"}},
      {"HREF beyond 255 characters", "<A" + spaces + R"(HREF="x.htm"><A HREF="y.htm">)", {"/dir/y.htm"}},
      {"value ending beyond 255 characters", R"(<A HREF=")" + longValue + R"(.htm">)", {"/dir/"}},
      {"long tag with its value in front", R"(<A HREF="x.htm")" + spaces + R"(><A HREF="y.htm">)",
       {"/dir/x.htm", "/dir/y.htm"}},
      {"known links once", R"(<A HREF="x.htm"><A HREF="./x.htm"><IMG SRC="x.htm">)", {"/dir/x.htm"}},
  };
  for (const ScanCase& c : cases) {
    ClearTable();
    Scan(c.document);
    std::vector<std::string> queued;
    for (const Queued& q : QueuedUrls()) queued.push_back(q.path);
    EXPECT_EQ(queued, c.queued) << c.name;
  }
}

class ProcessDocumentTest : public LinkTest {
 protected:
  testing::TempDir mirror;
  Str255 mirrorPath{mirror.path()};
};

TEST_F(ProcessDocumentTest, ScansTheStoredCopyOfTheUrlPath) {
  mirror.Write("dir/page.htm", R"(<A HREF="x.htm"><IMG SRC="pic.gif">)");
  mirror.Write("dir/Index.htm", R"(<A HREF="../top.htm">)");
  ProcessDocument("/dir/page.htm", mirrorPath, 2);
  ProcessDocument("/dir/", mirrorPath, 1);
  const std::vector<Queued> expected = {{"/dir/x.htm", 3}, {"/dir/pic.gif", 3}, {"/top.htm", 2}};
  EXPECT_EQ(QueuedUrls(), expected);
  EXPECT_EQ(mirror.Read("dir/page.htm"), R"(<A HREF="x.htm"><IMG SRC="pic.gif">)");
}

TEST_F(ProcessDocumentTest, MissingOrEmptyCopyQueuesNothingAndStaysAsItIs) {
  fixPaths_ = true;
  mirror.Write("dir/empty.htm", "");
  ProcessDocument("/dir/missing.htm", mirrorPath, 1);
  ProcessDocument("/dir/empty.htm", mirrorPath, 1);
  EXPECT_EQ(UrlCount(), 0u);
  EXPECT_FALSE(mirror.Exists("dir/missing.htm"));
  EXPECT_FALSE(mirror.Exists("dir/missing.$TEMP$"));
  EXPECT_FALSE(mirror.Exists("dir/empty.$TEMP$"));
  EXPECT_EQ(mirror.Read("dir/empty.htm"), "");
}

TEST_F(ProcessDocumentTest, RewrittenCopyIsCrawledLikeTheOriginalAndStaysTheSame) {
  const std::string original =
      R"(<HTML><A HREF="x.htm">x</A><A HREF="sub">s</A><A HREF="">d</A><A HREF="y.htm#s2">y</A>)"
      R"(<A HREF="../up.htm">u</A><A HREF="/abs/z.htm">z</A><A HREF="/other">o</A>)"
      R"(<A HREF="#top">t</A><IMG SRC="pic.gif"><A HREF="http://elsewhere/e.htm">e</A></HTML>)";
  mirror.Write("dir/page.htm", original);
  ProcessDocument("/dir/page.htm", mirrorPath, 1);
  const std::vector<Queued> fromOriginal = QueuedUrls();
  ASSERT_EQ(fromOriginal.size(), 8u);

  fixPaths_ = true;
  ClearTable();
  ProcessDocument("/dir/page.htm", mirrorPath, 1);
  EXPECT_EQ(QueuedUrls(), fromOriginal);
  const std::string rewritten = mirror.Read("dir/page.htm");
  EXPECT_NE(rewritten, original);
  EXPECT_NE(rewritten.find("file://"), std::string::npos);

  ClearTable();
  ProcessDocument("/dir/page.htm", mirrorPath, 1);
  EXPECT_EQ(QueuedUrls(), fromOriginal);
  EXPECT_EQ(mirror.Read("dir/page.htm"), rewritten);
  EXPECT_FALSE(mirror.Exists("dir/page.$TEMP$"));
}

// The documents of a run that the pages below link to; the rest are not in the mirror.
class ScanInRelativeStyle : public LinkTest {
 protected:
  ScanInRelativeStyle() {
    extensions_ = "HTM HTML GIF CSS JS";
    for (const char* path : {"/dir/page.htm", "/dir/x.htm", "/dir/sub/", "/up.htm", "/dir/", "/dir/pic.gif",
                             "/style/main.css", "/dir/s.js", "/dir/a%20b.htm", "/valgrind/index.html"}) {
      copy_.NotePresent(path, true);
    }
  }

  // The paths a scan of `page` at /dir/page.htm (level 2) queues.
  std::vector<Queued> ScanRelative(const std::string& page, std::uint8_t level = 2) {
    ClearTable();
    Scanner("\\m").ScanRelativeDocument(page, "/dir/page.htm", level, copy_.Context());
    return QueuedUrls();
  }

  RelativeCopy copy_{LinkScope{"\\m", "Index.htm", "HTM"}, ServerAddress{"127.0.0.1", 8080, false, false}, 8080};
};

TEST_F(ScanInRelativeStyle, RewrittenPageQueuesWhatTheOriginalQueued) {
  struct Case {
    std::string page;
    std::vector<std::string> queued;  // at level 3, in page order
    std::optional<std::vector<std::string>> rewrittenQueued = std::nullopt;  // when it differs in spelling
  };
  const std::vector<Case> cases = {
      {R"(<A HREF="x.htm">)", {"/dir/x.htm"}},
      {R"(<a href='x.htm'><a href=x.htm>)", {"/dir/x.htm"}},
      {R"(<A HREF="./x.htm#part">)", {"/dir/x.htm"}},
      {R"(<A HREF="../up.htm">)", {"/up.htm"}},
      {R"(<A HREF="/up.htm">)", {"/up.htm"}},
      {R"(<A HREF="sub/">)", {"/dir/sub/"}},
      {R"(<A HREF="./">)", {"/dir/"}},
      {R"(<A HREF="#top"><A HREF="">)", {"/dir/"}},
      {R"(<A HREF="/">)", {}},
      {R"(<A HREF="missing.htm"><A HREF="/gone/deep.htm">)", {"/dir/missing.htm", "/gone/deep.htm"}},
      {R"(<A HREF="notes.txt"><A HREF="/files/report.pdf">)", {}},
      {R"(<A HREF="/style/main.css?v=2">)", {"/style/main.css?v=2"}},
      {R"(<A HREF="http://127.0.0.1:8080/up.htm">)", {"/up.htm"}},
      {R"(<A HREF="http://other.example/x.htm"><A HREF="//other.example/y.htm">)", {}},
      {R"x(<A HREF="mailto:a@b.c"><A HREF="javascript:go()">)x", {}},
      {R"(<IMG SRC="pic.gif"><LINK REL="stylesheet" HREF="/style/main.css"><SCRIPT SRC="s.js"></SCRIPT>)",
       {"/dir/pic.gif", "/style/main.css", "/dir/s.js"}},
      {R"(<A HREF="a%20b.htm"><A HREF="/valgrind/index.html">)", {"/dir/a%20b.htm", "/valgrind/index.html"}},
      // The same local copy, spelt without the levels once rewritten.
      {R"(<A HREF="sub/../x.htm">)", {"/dir/sub/../x.htm"}, {{"/dir/x.htm"}}},
      {R"(<!-- <A HREF="hidden.htm"> --><SCRIPT>var s = '<a href="code.htm">';</SCRIPT><A HREF="x.htm">)",
       {"/dir/x.htm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    auto atLevel3 = [](const std::vector<std::string>& paths) {
      std::vector<Queued> queued;
      for (const std::string& path : paths) queued.push_back({path, 3});
      return queued;
    };
    std::string rewritten = RewriteRelative(c.page, "/dir/page.htm", copy_.Context());
    EXPECT_EQ(ScanRelative(c.page), atLevel3(c.queued));
    EXPECT_EQ(ScanRelative(rewritten), atLevel3(c.rewrittenQueued.value_or(c.queued))) << rewritten;
    EXPECT_EQ(RewriteRelative(rewritten, "/dir/page.htm", copy_.Context()), rewritten);
  }
}

TEST_F(ScanInRelativeStyle, APageAtTheDeepestLevelQueuesNothingAndRepeatsAreQueuedOnce) {
  maxLevel_ = 255;
  EXPECT_EQ(ScanRelative(R"(<A HREF="x.htm">)", 255), std::vector<Queued>{});
  EXPECT_EQ(ScanRelative(R"(<A HREF="x.htm"><A HREF="./x.htm"><A HREF="http://127.0.0.1:8080/dir/x.htm">)"),
            (std::vector<Queued>{{"/dir/x.htm", 3}}));
}

}  // namespace
}  // namespace siltrow

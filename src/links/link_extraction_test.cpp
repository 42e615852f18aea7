/*
 * Drives link extraction from crafted HTML and CSS and checks which URL paths come out, in what
 * order, at what level and, for some scans, whether as requisites. The tests go from single
 * functions (a path against the extension list, one tag, one srcset value) to whole scans, either
 * of text in memory or of a copy stored in a temporary mirror directory. The fixtures build on one
 * another: each holds the settings as members, and a fresh scanner is made from them for a scan,
 * so a test must change a member before it asks for the scanner. Found links go to a table, which
 * drops repeats and links that are too deep, or to a recording sink that shows the raw batches.
 * Several tests scan a page, rewrite it and scan it again, because a rewritten copy has to lead
 * the crawl to the same documents.
 */
#include "links/link_extraction.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crawl/url_table.h"
#include "links/relative_copy.h"
#include "links/relative_links.h"
#include "log/activity_log.h"
#include "mirror/local_paths.h"
#include "support/document_key.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

// One table entry reduced to what the tests compare. The defaulted equality lets a whole vector be
// compared at once, which checks order, paths and levels together.
struct Queued {
  std::string path;
  int level;
  bool operator==(const Queued&) const = default;
};

// Found by GoogleTest when a comparison fails, so that a mismatch reads "/dir/x.htm@3" and not as
// a dump of bytes.
std::ostream& operator<<(std::ostream& out, const Queued& queued) {
  return out << queued.path << "@" << queued.level;
}

class LinkTest : public ::testing::Test {
 protected:
  // A new table with the current level limit.
  void ClearTable() { table_ = std::make_unique<UrlTable>(maxLevel_); }
  void AddUrl(const Str255& path, std::uint8_t level) { table_->AddUrl(path, level); }
  std::uint16_t UrlCount() const { return table_->UrlCount(); }
  // Copies the table into a vector in the order of its entries. Entries are numbered from 1, so
  // the loop runs up to and including UrlCount().
  std::vector<Queued> QueuedUrls() const {
    std::vector<Queued> queued;
    for (std::uint16_t i = 1; i <= table_->UrlCount(); ++i) {
      queued.push_back({table_->EntryAt(i).Path.str(), table_->EntryAt(i).Level});
    }
    return queued;
  }

  // Makes a scanner from the members as they are at this moment: extensions_, requisiteHosts_,
  // maxLevel_ and fixPaths_. A member changed afterwards calls for a new scanner. The default
  // empty mirror path is enough for scans of text in memory.
  std::unique_ptr<LinkScanner> Scanner(const Str255& mirrorPath = {}) const {
    LinkScope scope{mirrorPath, "Index.htm", extensions_};
    scope.requisiteHosts = requisiteHosts_;
    return std::make_unique<LinkScanner>(scope, maxLevel_, kClassicPathBound, fixPaths_, log_);
  }
  // Scans text in memory as if it were a page in the directory `base` at `level`; new links land
  // in table_ one level deeper. With the defaults, x.htm in the text becomes /dir/x.htm at level
  // 2.
  void Scan(const std::string& document, std::uint8_t level = 1, const Str255& base = "/dir/") {
    // The sink is made anew for each scan because ClearTable() destroys the table that an earlier
    // sink was given.
    TableSink sink(*table_);
    Scanner()->ScanDocument(document.data(), document.size(), base, level, sink);
  }
  // Unlike Scan(), this reads the document from its copy below mirrorPath, and with fixPaths_ set
  // it also rewrites that copy.
  void ProcessDocument(const Str255& path, const Str255& mirrorPath, std::uint8_t level) {
    TableSink sink(*table_);
    Scanner(mirrorPath)->ProcessDocument(path, level, DocumentKind::kPage, sink);
  }
  Str255 ExtractLink(const Str255& base, std::string_view tag, std::string_view mirrorUrl = {}) const {
    // The qualification is needed: inside the class the plain name finds this member, which hides
    // the function of the namespace. extensions_ is read on each call, so a test can change the
    // list between two calls.
    return siltrow::ExtractLink(base, tag, extensions_, mirrorUrl);
  }

  Str255 extensions_ = "HTM GIF";
  // Empty unless a test sets it; scans then offer no link on another host.
  std::function<bool(std::string_view host)> requisiteHosts_;
  // Must be declared before table_, whose initializer reads it, since members are initialized in
  // order of declaration. A later change reaches the table only through ClearTable().
  std::uint8_t maxLevel_ = 5;
  bool fixPaths_ = false;
  std::unique_ptr<UrlTable> table_ = std::make_unique<UrlTable>(maxLevel_);
  ActivityLog log_{Str255()};
};

struct ExtensionCase {
  const char* path;
  const char* list;
  bool wanted;
};

// The rows fix these rules: a path without a dot is wanted whatever the list says, and otherwise a
// word of the list must occur somewhere after the first dot, so HTM accepts .shtml. That dot may
// stand in a directory name, which is why /old.site/sub is refused. A comma may lead a word ("
// ,GIF") but does not separate two ("HTM,GIF"). Long words act as pieces of ten characters:
// ABCDEFGHIJKLM gives ABCDEFGHIJ and KLM, so .klm is wanted.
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

// An empty `link` means that the tag yields nothing to queue. The tag is a std::string and not a C
// string because one row holds a zero byte in the middle.
struct ExtractCase {
  const char* base;
  std::string tag;
  const char* link;
};

// A tag without a usable double-quoted value counts as an empty link, which names the base
// directory, hence /dir/ for HREF=x.htm. With TARGET="_top" behind it the next quoted value is
// taken instead, giving /dir/_top/. A last part without a dot gets a slash, but not when a
// fragment followed it: "sub" gives /dir/sub/ and "sub#s2" gives /dir/sub. Surplus ".." stop at
// the root, while ".." in the middle of a link stays as written.
TEST_F(LinkTest, ExtractLinkTakesTheFirstQuotedValueAfterTheAttribute) {
  // The row with the zero byte passes the length 19 explicitly, since a string made from the bare
  // literal would end at that byte. The count covers the tag from "<" to ">" with the zero as one
  // character.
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

  // The stylesheet link refused in the table above is taken once CSS is listed, and the picture
  // taken above is refused once GIF is gone: the list decides, not the kind of tag.
  extensions_ = Str255("HTM GIF CSS");
  EXPECT_EQ(ExtractLink("/dir/", R"(<LINK REL="stylesheet" HREF="main.css">)").str(), "/dir/main.css");
  extensions_ = Str255("HTM ");
  EXPECT_EQ(ExtractLink("/dir/", R"(<IMG SRC="pic.gif">)").str(), "");
}

// Rewritten pages hold file URLs, and a later crawl has to turn them back into URL paths. The part
// after the mirror URL becomes the path with its percent escapes decoded, so a%20b%3Fc.htm gives
// "/a b?c.htm"; an escaped zero byte voids the link.
TEST_F(LinkTest, ExtractLinkFollowsFileUrlsBelowTheMirrorAsUrlPaths) {
  // The closing slash matters: with it /srv/mirror/x.htm is not taken for a file below /srv/m.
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
  // Without a mirror URL there is nothing to measure a file URL against, so the same link that
  // worked above yields nothing.
  EXPECT_EQ(ExtractLink("/dir/", R"(<A HREF="file:///srv/m/dir/x.htm">)").str(), "");
}

TEST_F(LinkTest, ScanQueuesNewLinksInDocumentOrderOneLevelDeeper) {
  // The page is in the table at level 1 before the scan. Its link to itself must neither add a
  // second entry nor change that level to 3.
  AddUrl("/dir/page.htm", 1);
  Scan(R"(<HTML><BODY BACKGROUND="bg.gif"><A HREF="x.htm">x</A> <IMG SRC="pic.gif">)"
       R"(<LINK HREF="y.htm"><FRAME SRC="f.htm"><SCRIPT SRC="s.htm"></SCRIPT>< IMG SRC="blank.gif">)"
       R"(<a href="x.htm">again</a><A HREF="page.htm">self</A><A HREF="http://elsewhere/">out</A>)"
       R"(<img src="pic.gif"><A HREF="sub">sub</A></BODY></HTML>)",
       2);
  // The BODY background, the FRAME and SCRIPT sources, the tag with a blank after "<" and the link
  // to another host are missing on purpose. This plain scan reads none of them, and the repeated
  // x.htm and pic.gif keep their first place.
  const std::vector<Queued> expected = {
      {"/dir/page.htm", 1}, {"/dir/x.htm", 3}, {"/dir/pic.gif", 3}, {"/dir/y.htm", 3}, {"/dir/sub/", 3}};
  EXPECT_EQ(QueuedUrls(), expected);
}

// A link lies one level below its page and may be at most at maxLevel: from level 4 it lands on 5
// and is queued, from level 5 it would land on 6. The pair 255, 255 guards the arithmetic, because
// 256 does not fit the 8-bit level and a wrap to 0 would look like a permitted one.
TEST_F(LinkTest, ScanLeavesLinksAboveMaxLevelAndBelowTheDeepestLevelOut) {
  struct Case {
    std::uint8_t maxLevel;
    std::uint8_t level;
    bool queued;
  };
  const Case cases[] = {{5, 4, true}, {5, 5, false}, {255, 254, true}, {255, 255, false}, {0, 0, false}};
  for (const Case& c : cases) {
    // Set before ClearTable(), which builds the new table with this limit, and before Scan(),
    // whose scanner reads it as well.
    maxLevel_ = c.maxLevel;
    ClearTable();
    Scan(R"(<A HREF="x.htm">)", c.level);
    // The casts make the levels print as numbers; an std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(UrlCount(), c.queued ? 1u : 0u) << "MaxLevel " << int(c.maxLevel) << ", level " << int(c.level);
  }
}

// What one scan offered must not hold back the next: a link refused as too deep on a deep page
// is queued when a shallower page offers it, and a link is offered again once the table forgot it.
TEST_F(LinkTest, ScanOffersLinksThatEarlierScansAlreadyOffered) {
  // At level 5 with a limit of 5 both links would be at level 6, so the table has to stay empty.
  Scan(R"(<A HREF="x.htm"><A HREF="y.htm">)", 5);
  EXPECT_EQ(UrlCount(), 0u);
  Scan(R"(<A HREF="y.htm">)", 1);
  EXPECT_EQ(QueuedUrls(), (std::vector<Queued>{{"/dir/y.htm", 2}}));
  ClearTable();
  Scan(R"(<A HREF="y.htm"><A HREF="x.htm">)", 2);
  EXPECT_EQ(QueuedUrls(), (std::vector<Queued>{{"/dir/y.htm", 3}, {"/dir/x.htm", 3}}));
}

// `queued` lists only paths in the order expected; the name shows up when the row fails.
struct ScanCase {
  const char* name;
  std::string document;
  std::vector<std::string> queued;
};

// Covers where a tag may begin and end, and how much of it is read. A tag counts only up to its
// 255th character: an HREF behind that is not seen, and a value whose closing quote lies behind it
// reads as no value, giving /dir/. A "<" that never meets its ">" is dropped. Links inside
// comments are found by this scan.
TEST_F(LinkTest, ScanFindsTagsWhereverTheyStand) {
  // 300 blanks are enough to push whatever follows them past the 255 characters that count, and
  // the 260 letters below do the same to the closing quote of a value.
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
    // Each row starts from an empty table; otherwise /dir/x.htm from one row would count as known
    // in the next and be missing there.
    ClearTable();
    Scan(c.document);
    std::vector<std::string> queued;
    for (const Queued& q : QueuedUrls()) queued.push_back(q.path);
    EXPECT_EQ(queued, c.queued) << c.name;
  }
}

// Keeps every batch a scan delivers.
class RecordingSink final : public LinkSink {
 public:
  // The batch is copied, so it can be looked at after the scan has returned.
  void Take(const std::vector<FoundLink>& batch) override { batches.push_back(batch); }
  std::vector<std::vector<FoundLink>> batches;
};

// A page of more distinct links than a batch holds, and than the scan remembers, named twice:
// the sink gets them in page order, in bounded batches, and the table holds each once.
TEST_F(LinkTest, LinksReachTheSinkInBoundedBatchesInPageOrder) {
  constexpr std::size_t kLinks = 70000;
  // The second argument gives the table room for all 70000 links, which the count at the end
  // relies on.
  table_ = std::make_unique<UrlTable>(maxLevel_, kLinks);
  std::string page;
  // The second pass repeats each link only after all the others, the hardest case for a scan that
  // remembers a limited number of them.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t n = 0; n < kLinks; ++n) page += "<A HREF=\"p" + std::to_string(n) + ".htm\">";
  }
  RecordingSink sink;
  Scanner()->ScanDocument(page.data(), page.size(), "/dir/", 1, sink);
  std::vector<std::string> delivered;
  for (const std::vector<FoundLink>& batch : sink.batches) {
    EXPECT_LE(batch.size(), kFoundLinkBatch);
    EXPECT_FALSE(batch.empty());
    for (const FoundLink& link : batch) {
      EXPECT_EQ(link.level, 2);
      delivered.push_back(link.path);
    }
  }
  // At least kLinks and not exactly: a link forgotten by the time of the second pass may be
  // delivered again. What is fixed is that the first 70000 are the links of the first pass in page
  // order.
  ASSERT_GE(delivered.size(), kLinks);
  for (std::size_t n = 0; n < kLinks; ++n) ASSERT_EQ(delivered[n], "/dir/p" + std::to_string(n) + ".htm");

  // The recorded batches are replayed into a real table, which has to drop the repeats that got
  // through the scan.
  TableSink table(*table_);
  for (const std::vector<FoundLink>& batch : sink.batches) table.Take(batch);
  EXPECT_EQ(table.Added(), static_cast<int>(kLinks));
  // The table is asked directly because the fixture's UrlCount() returns 16 bits, where 70000
  // would come out as 4464.
  EXPECT_EQ(table_->UrlCount(), kLinks);
}

class ProcessDocumentTest : public LinkTest {
 protected:
  // Declared before mirrorPath, which is initialized from it. Each test gets a directory of its
  // own.
  testing::TempDir mirror;
  Str255 mirrorPath{mirror.path()};
};

// A path that ends in a slash is read from Index.htm in its directory. The two pages are scanned
// at levels 2 and 1, so their links come out at 3 and 2 in the order of the calls.
TEST_F(ProcessDocumentTest, ScansTheStoredCopyOfTheUrlPath) {
  mirror.Write("dir/page.htm", R"(<A HREF="x.htm"><IMG SRC="pic.gif">)");
  mirror.Write("dir/Index.htm", R"(<A HREF="../top.htm">)");
  ProcessDocument("/dir/page.htm", mirrorPath, 2);
  ProcessDocument("/dir/", mirrorPath, 1);
  const std::vector<Queued> expected = {{"/dir/x.htm", 3}, {"/dir/pic.gif", 3}, {"/top.htm", 2}};
  EXPECT_EQ(QueuedUrls(), expected);
  // fixPaths_ is off here, so scanning must leave the stored page byte for byte as it was.
  EXPECT_EQ(mirror.Read("dir/page.htm"), R"(<A HREF="x.htm"><IMG SRC="pic.gif">)");
}

// Run with rewriting on, since that is when a file could be created by mistake. Neither the
// document nor a file ending in .$TEMP$ may appear.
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

// Scans one page three times: untouched, while its links are being rewritten, and once more after
// that. All three must queue the same, and the last must not change the file again, or repeated
// runs would drift.
TEST_F(ProcessDocumentTest, RewrittenCopyIsCrawledLikeTheOriginalAndStaysTheSame) {
  const std::string original =
      R"(<HTML><A HREF="x.htm">x</A><A HREF="sub">s</A><A HREF="">d</A><A HREF="y.htm#s2">y</A>)"
      R"(<A HREF="../up.htm">u</A><A HREF="/abs/z.htm">z</A><A HREF="/other">o</A>)"
      R"(<A HREF="#top">t</A><IMG SRC="pic.gif"><A HREF="http://elsewhere/e.htm">e</A></HTML>)";
  mirror.Write("dir/page.htm", original);
  ProcessDocument("/dir/page.htm", mirrorPath, 1);
  const std::vector<Queued> fromOriginal = QueuedUrls();
  // Ten links give eight entries: the empty link and "#top" both name /dir/, and the one to
  // another host is left out.
  ASSERT_EQ(fromOriginal.size(), 8u);

  fixPaths_ = true;
  // The table is emptied before each scan. With the old entries in place nothing would be new, and
  // the comparison would pass without showing anything.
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
  // Notes which documents count as present, which steers how RewriteRelative() spells a link.
  // Paths such as /dir/missing.htm are left out on purpose. A new case that should link to a local
  // copy needs its path added here.
  ScanInRelativeStyle() {
    extensions_ = "HTM HTML GIF CSS JS";
    for (const char* path : {"/dir/page.htm", "/dir/x.htm", "/dir/sub/", "/up.htm", "/dir/", "/dir/pic.gif",
                             "/style/main.css", "/dir/s.js", "/dir/a%20b.htm", "/valgrind/index.html"}) {
      documents_.NotePresent(path, DocumentKind::kPage);
    }
  }

  // The paths a scan of `page` at /dir/page.htm (level 2) queues.
  std::vector<Queued> ScanRelative(const std::string& page, std::uint8_t level = 2) {
    ClearTable();
    TableSink sink(*table_);
    Scanner("\\m")->ScanRelativeDocument(page, "/dir/page.htm", level, copy_.Context(), sink);
    return QueuedUrls();
  }

  // These three members must stay in this order: documents_ takes its naming rule from server_,
  // and copy_ is built from both.
  const ServerAddress server_{"127.0.0.1", 8080, false, false};
  RunDocuments documents_{"\\m", "Index.htm", RelativeNameRule(server_)};
  RelativeCopy copy_{LinkScope{"\\m", "Index.htm", "HTM"}, server_, 8080, documents_};
};

// Checks three things for each page: what the original queues, that the rewritten text queues the
// same, and that rewriting it a second time changes nothing. Documents missing from the mirror
// still have to be queued, while comments and scripts are skipped in both forms.
TEST_F(ScanInRelativeStyle, RewrittenPageQueuesWhatTheOriginalQueued) {
  struct Case {
    std::string page;
    std::vector<std::string> queued;  // at level 3, in page order
    // Left out by the rows whose two scans agree. For "sub/../x.htm" the original queues
    // /dir/sub/../x.htm, but the rewritten link names the copy itself and queues /dir/x.htm.
    std::optional<std::vector<std::string>> rewrittenQueued = std::nullopt;  // when it differs in spelling
  };
  // The row with javascript:go() uses R"x( because its text contains a parenthesis followed by a
  // quote, which would end a plain raw string.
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
    // Rewriting must be stable: a copy that already holds relative links has to come out
    // unchanged.
    EXPECT_EQ(RewriteRelative(rewritten, "/dir/page.htm", copy_.Context()), rewritten);
  }
}

TEST_F(ScanInRelativeStyle, APageAtTheDeepestLevelQueuesNothingAndRepeatsAreQueuedOnce) {
  // Raised to the largest 8-bit value so that the limit alone does not refuse the link. A level of
  // 256 cannot be represented and must not wrap round to 0.
  maxLevel_ = 255;
  EXPECT_EQ(ScanRelative(R"(<A HREF="x.htm">)", 255), std::vector<Queued>{});
  // A plain name, one with "./" and the absolute URL of the own server are three spellings of one
  // document, so a single entry is expected.
  EXPECT_EQ(ScanRelative(R"(<A HREF="x.htm"><A HREF="./x.htm"><A HREF="http://127.0.0.1:8080/dir/x.htm">)"),
            (std::vector<Queued>{{"/dir/x.htm", 3}}));
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

// A run whose Address names the server as today's web does: http://127.0.0.1:8080.
class TodaysFormsTest : public ProcessDocumentTest {
 protected:
  // Replaces the short list of the base fixture, so that a missing link in these tests is due to
  // how the value was read and seldom to its type.
  TodaysFormsTest() { extensions_ = "HTM GIF PNG CSS JS WEBP WOFF2 MP4 WEBM VTT SWF"; }

  // The paths that the scan of `document`, stored for `path`, queues (level 1, so at level 2).
  std::vector<std::string> QueuedBy(const std::string& document, const Str255& path = "/dir/page.htm",
                                    bool isCss = false) {
    ClearTable();
    // The leading slash is cut off to get a file name relative to the mirror directory.
    mirror.Write(path.str().substr(1), document);
    TableSink sink(*table_);
    std::unique_ptr<LinkScanner> scanner = Scanner(mirrorPath);
    // This call switches on the reading of today's link forms and has to come before the scan. A
    // server_ in the bare form keeps the old reading.
    scanner->UseServer(server_);
    scanner->ProcessDocument(path, 1, KindFor(path, isCss, server_), sink);
    std::vector<std::string> queued;
    for (const Queued& q : QueuedUrls()) {
      // Checked here once for all callers, which is why they compare paths without levels.
      EXPECT_EQ(q.level, 2) << q.path;
      queued.push_back(q.path);
    }
    return queued;
  }

  // A document the test names a page unless the run takes it for a stylesheet.
  static DocumentKind KindFor(const Str255& path, bool isCss, const ServerAddress& server) {
    DocumentKind kind = KindOfDocument(path, false, isCss, server);
    return kind == DocumentKind::kOther ? DocumentKind::kPage : kind;
  }

  // Tests may overwrite it; QueuedBy() reads it on each call, both for the scanner and for the
  // kind of document.
  ServerAddress server_{"127.0.0.1", 8080, false, false};
};

// Each row is a small page for one group of rules. Values are trimmed and character references
// decoded, so &#233; becomes the two UTF-8 bytes C3 A9. Unlike in the old reading, a link to the
// page itself queues nothing and "about" gets no slash. Port 80801 makes sure that the port is
// compared whole and not as text that merely begins with 8080.
TEST_F(TodaysFormsTest, EveryLinkValueAsABrowserReadsIt) {
  const ScanCase cases[] = {
      {"any quoting and any tag's SRC",
       "<a href='x.htm'><A HREF=y.htm><script src=s.js></script><frame src=\"f.htm\">",
       {"/dir/x.htm", "/dir/y.htm", "/dir/s.js", "/dir/f.htm"}},
      {"blanks around the value", "<a href=\"  x.htm\n\">", {"/dir/x.htm"}},
      {"character references",
       R"(<a href="q.htm?a=1&amp;b=2"><a href="r.htm?a=1&#38;b=2"><a href="s.htm?a=1&#x26;b=2"><a href="caf&#233;.htm">)",
       {"/dir/q.htm?a=1&b=2", "/dir/r.htm?a=1&b=2", "/dir/s.htm?a=1&b=2", "/dir/caf\xC3\xA9.htm"}},
      {"values naming the page itself", R"(<a href="#top"><a href=""><a href=" #x "><a href="&#35;y">)", {}},
      {"fragments of other documents", R"(<a href="y.htm#s2"><a href="sub/#s3">)", {"/dir/y.htm", "/dir/sub/"}},
      {"absolute URLs of the own server",
       R"(<a href="http://127.0.0.1:8080/up.htm"><a href="HTTP://127.0.0.1:8080/a/b.htm#f">)"
       R"(<a href="//127.0.0.1:8080/c.htm"><a href="http://127.0.0.1:8080/d/../e.htm"><a href="http://127.0.0.1:8080">)",
       {"/up.htm", "/a/b.htm", "/c.htm", "/d/../e.htm"}},
      {"URLs of other servers and schemes",
       R"(<a href="https://127.0.0.1:8080/x.htm"><a href="http://127.0.0.1:8081/x.htm"><a href="http://127.0.0.1/x.htm">)"
       R"(<a href="http://127.0.0.1:80801/x.htm"><a href="//other.example/x.htm"><a href="mailto:a@b.c">)",
       {}},
      {"srcset candidates",
       R"(<img src="a.png" srcset="a.png 1x, img/a@2x.png 2x"><picture><source srcset="p.webp 100w,p2.webp">)"
       R"(<img srcset="&#x63;.png">)",
       {"/dir/a.png", "/dir/img/a@2x.png", "/dir/p.webp", "/dir/p2.webp", "/dir/c.png"}},
      {"srcset of other tags is no link", R"(<a srcset="no.png">)", {}},
      {"style attributes and STYLE elements",
       R"x(<div style="background:url('bg.png')"><p style="b:url(&quot;q.png&quot;)">)x"
       R"x(<style>@import "css/t.css"; a{b:url(/img/i.png)} c{d:url(#svg)}</style>)x",
       {"/dir/bg.png", "/dir/q.png", "/dir/css/t.css", "/img/i.png"}},
      {"comments and scripts hold no links",
       R"(<!-- <a href="c.htm"> --><script>x = '<a href="d.htm">';</script><a href="e.htm">)", {"/dir/e.htm"}},
      {"the scope's rules", R"(<a href="doc.pdf"><a href="/"><a href="http://127.0.0.1:8080/">)", {}},
      {"lazy images of scripts",
       R"(<img src="blank.gif" data-src="lazy.png" data-srcset="l1.png 1x, l2.png 2x">)"
       R"(<img data-original="o.png" DATA-LAZY-SRC='z.png'><div data-src="bg.png">)",
       {"/dir/blank.gif", "/dir/lazy.png", "/dir/l1.png", "/dir/l2.png", "/dir/o.png", "/dir/z.png", "/dir/bg.png"}},
      {"media, objects and image buttons",
       R"(<video poster="poster.png" src="v.mp4"><source src="v.webm" type="video/webm"><track src="sub.vtt"></video>)"
       R"(<object data="movie.swf"></object><div data="no.swf"><input type="image" src="go.png">)",
       {"/dir/poster.png", "/dir/v.mp4", "/dir/v.webm", "/dir/sub.vtt", "/dir/movie.swf", "/dir/go.png"}},
      {"preloads", R"(<link rel="preload" as="image" href="hero.png" imagesrcset="hero.png 1x, hero@2x.png 2x">)",
       {"/dir/hero.png", "/dir/hero@2x.png"}},
      {"checks are no links", R"(<script integrity="sha384-x.js" crossorigin src="s.js">)", {"/dir/s.js"}},
      {"links without an extension as written",
       R"(<a href="about"><a href="/contact"><a href="sub/"><a href="http://127.0.0.1:8080/team">)",
       {"/dir/about", "/contact", "/dir/sub/", "/team"}},
      {"queries of other pages and of the page itself", R"(<a href="items?page=3"><a href="?page=4">)",
       {"/dir/items?page=3", "/dir/page.htm?page=4"}},
  };
  for (const ScanCase& c : cases) EXPECT_EQ(QueuedBy(c.document), c.queued) << c.name;
}

// A page with a query: its links resolve against its path before the query, and a link of
// nothing but a query names the page's own path with it, so a paged list is followed page by
// page at one level and not nested below itself.
TEST_F(TodaysFormsTest, LinksOfAPageWithAQueryResolveAgainstItsPath) {
  // For /api/items?page=2 the base is /api/, so "detail/7" gives /api/detail/7 and "../up" gives
  // /up, while "?page=4" keeps the name items and replaces the query.
  const std::string page = R"(<a href="items?page=3"><a href="?page=4"><a href="detail/7"><a href="../up">)";
  EXPECT_EQ(QueuedBy(page, "/api/items?page=2"),
            (std::vector<std::string>{"/api/items?page=3", "/api/items?page=4", "/api/detail/7", "/up"}));
  // The query now holds slashes itself. It has to be cut off before the last slash is looked for,
  // or the base would become /api/items?next=/a/.
  EXPECT_EQ(QueuedBy(page, "/api/items?next=/a/b"),
            (std::vector<std::string>{"/api/items?page=3", "/api/items?page=4", "/api/detail/7", "/up"}));
}

// The default port may be written or left out: :80 for http and :443 for https name the same
// server. The other scheme on the same host is a different server, and a link that starts with
// "//" takes over the scheme of the own one.
TEST_F(TodaysFormsTest, OwnServerInEverySpellingOfItsAddress) {
  const struct {
    ServerAddress server;
    std::string page;
    std::vector<std::string> queued;
  } cases[] = {
      {{"example.org", 80, false, false},
       R"(<a href="http://example.org/a.htm"><a href="http://EXAMPLE.ORG:80/b.htm"><a href="https://example.org/c.htm">)",
       {"/a.htm", "/b.htm"}},
      {{"example.org", 443, true, false},
       R"(<a href="https://example.org/a.htm"><a href="https://example.org:443/b.htm"><a href="http://example.org/c.htm">)"
       R"(<a href="//example.org/d.htm">)",
       {"/a.htm", "/b.htm", "/d.htm"}},
  };
  for (const auto& c : cases) {
    // Must be set before QueuedBy(), which hands server_ to the scanner.
    server_ = c.server;
    EXPECT_EQ(QueuedBy(c.page), c.queued) << c.page;
  }
}

// A stylesheet's links resolve against its own directory and not that of the page that uses it: in
// /dir/css/ the value ../img/bg.png gives /dir/img/bg.png. The URL in the comment, the data: URL
// and the bare fragment give nothing.
TEST_F(TodaysFormsTest, StylesheetsAreScannedAgainstTheirOwnDirectory) {
  const std::string css =
      "@import \"base.css\";\n@import url(print.css) print;\n"
      "/* url(old.png) */ body { background: url( '../img/bg.png' ) }\n"
      "@font-face { src: url(fonts/f.woff2) format('woff2'), url(data:font/woff;base64,AAAA) }\n"
      "a { b: url(#grad); c: url(\"http://127.0.0.1:8080/abs.png\") }";
  const std::vector<std::string> fromCss = {"/dir/css/base.css", "/dir/css/print.css", "/dir/img/bg.png",
                                            "/dir/css/fonts/f.woff2", "/abs.png"};
  EXPECT_EQ(QueuedBy(css, "/dir/css/site.css"), fromCss);
  // The ending is recognized in capitals and with a query behind it. The directory is the same as
  // before, so the links are too.
  EXPECT_EQ(QueuedBy(css, "/dir/css/SITE.CSS?v=2"), fromCss);
  // The server said text/css of a name that does not tell.
  EXPECT_EQ(QueuedBy(css, "/dir/css/style.php", true), fromCss);
}

TEST_F(TodaysFormsTest, BareHostNameKeepsTheScanOfOld) {
  // Zero port and the last flag make the bare form. On the first page the unquoted-looking x.htm
  // in single quotes is no value, which gives /dir/, and &amp; stays undecoded. On the second the
  // first "SRC" of the IMG tag stands inside DATA-SRC, so l.png is queued and i.png is not.
  server_ = ServerAddress{"127.0.0.1", 0, false, true};
  // Double-quoted values only, taken as they stand; an IMG tag's first "SRC" even inside SRCSET.
  EXPECT_EQ(QueuedBy(R"(<a href='x.htm'><a href="y.htm?a=1&amp;b=2"><img srcset="s.png"><a href="#top">)"),
            (std::vector<std::string>{"/dir/", "/dir/y.htm?a=1&amp;b=2", "/dir/s.png"}));
  // A link without a dot is a directory; lazy attributes are no links.
  EXPECT_EQ(QueuedBy(R"(<a href="about"><img data-src="l.png" src="i.png">)"),
            (std::vector<std::string>{"/dir/about/", "/dir/l.png"}));
  // In the bare form a stylesheet is not searched for url() values, so nothing is queued.
  EXPECT_EQ(QueuedBy("a { b: url(bg.png) }", "/dir/site.css"), std::vector<std::string>{});
}

// A URL runs to the next blank, and a comma at its very end closes the candidate. So "a.png,
// b.png" holds two URLs, but "a.png,b.png" is a single one. A comma within parentheses belongs to
// the descriptor, and lone commas yield no empty URLs.
TEST(SrcsetUrls, EveryCandidatesUrl) {
  const struct {
    std::string_view srcset;
    std::vector<std::string_view> urls;
  } cases[] = {
      {"a.png", {"a.png"}},
      {"img/a.png 1x, img/a@2x.png 2x", {"img/a.png", "img/a@2x.png"}},
      {"  a.png  100w ,\n b.png 200w  ", {"a.png", "b.png"}},
      {"a.png, b.png", {"a.png", "b.png"}},
      // A comma inside a URL belongs to it, as in a browser.
      {"a.png,b.png", {"a.png,b.png"}},
      {"a,b.png 1x", {"a,b.png"}},
      {"a.png 1x (x, y), b.png", {"a.png", "b.png"}},
      {",, ,", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SrcsetUrls(c.srcset), c.urls) << c.srcset;
}

// One page of every construct, read in windows of every size: the same links as the whole read.
TEST_F(TodaysFormsTest, WindowsOfAnySizeQueueWhatTheWholeReadQueues) {
  // Packed with constructs that a window may cut in two: a line break inside a tag, ">" inside a
  // quoted value, a CSS escape, a character reference, and links in a comment and a script that
  // must stay unseen in the forms that skip them.
  const std::string page =
      "<HTML><HEAD><LINK REL=stylesheet HREF=\"css/main.css\"><STYLE>@import 'a.css';"
      " body{background:url( \"bg.png\" )} /* url(no.png) */ p{b:url(b\\61.png)}</STYLE>"
      "<script>var a = '<a href=\"no.htm\">';</SCRIPT ><!-- <a href=no.htm> -->"
      "<a\nhref\n=\n'x.htm' title=\"a > b\" HREF=\"y.htm?a&amp;b\"><img src=i.gif srcset=\"i.gif 1x, i2.gif 2x\""
      " style=\"background:url(&quot;s.png&quot;)\"><A HREF=\"z.htm\">x < y <IMG SRC=\"w.gif\">"
      "<a href=\"http://127.0.0.1:8080/abs.htm#f\"><a href=\"#top\"><a href=\"sub\">";
  const std::string css = "@import \"base.css\"; a{b:url(../img/c.png)} /* url(no.png) */ d{e:url('f\\\"g.png')}";
  RunDocuments documents(mirrorPath, "Index.htm", RelativeNameRule(server_));
  RelativeCopy copy(LinkScope{mirrorPath, "Index.htm", extensions_}, server_, 8080, documents);
  // Only this one document is present, so the relative modes meet both a link with a local copy
  // and links without one.
  documents.NotePresent("/dir/x.htm", DocumentKind::kPage);

  struct Mode {
    const char* name;
    bool bare;
    bool relative;
    Str255 path;
    // Points to one of the two texts above, which outlive the table of modes.
    const std::string* document;
  };
  const Mode modes[] = {
      {"bare", true, false, "/dir/page.htm", &page},
      {"bare, relative", true, true, "/dir/page.htm", &page},
      {"today's", false, false, "/dir/page.htm", &page},
      {"today's, relative", false, true, "/dir/page.htm", &page},
      {"stylesheet", false, false, "/dir/css/main.css", &css},
      {"another host's stylesheet", false, false, "https://cdn.localhost/css/main.css", &css},
      {"another host's stylesheet, relative", false, true, "https://cdn.localhost/css/main.css", &css},
  };
  // Without this the stylesheets on cdn.localhost would have no links to offer, as they resolve to
  // that same host.
  requisiteHosts_ = [](std::string_view host) { return host == "cdn.localhost"; };
  for (const Mode& mode : modes) {
    // The copy must lie where the scanner will look for it, and that place depends on the naming
    // rule of the mode. LocalFileName() returns backslashes, which the next line turns into
    // slashes for the temporary directory.
    std::string local = LocalFileName(Str255(), mode.path, "Index.htm", mode.relative ? documents.Rule() : NameRule::kClassic).str();
    for (char& c : local) c = c == '\\' ? '/' : c;
    mirror.Write(local.substr(1), *mode.document);
    // One complete scan with a fresh table and a fresh scanner. A size of 0 leaves the windows off
    // and gives the reference result; the server and the relative links are set before the
    // document is processed.
    auto queuedIn = [&](std::size_t readSize) {
      ClearTable();
      TableSink sink(*table_);
      std::unique_ptr<LinkScanner> scanner = Scanner(mirrorPath);
      if (!mode.bare) scanner->UseServer(server_);
      if (mode.relative) scanner->UseRelativeLinks(&copy.Context());
      if (readSize != 0) scanner->UseWindows(readSize, 4096);
      scanner->ProcessDocument(mode.path, 1, KindFor(mode.path, false, mode.bare ? ServerAddress{} : server_), sink);
      return QueuedUrls();
    };
    const std::vector<Queued> whole = queuedIn(0);
    // Makes sure that the reference is worth comparing with; two empty results would also be
    // equal.
    EXPECT_GE(whole.size(), 3u) << mode.name;
    // Begins with windows of one byte and goes one past the length of the document, so that every
    // cut position is met and the last window is larger than the whole text.
    for (std::size_t size = 1; size <= mode.document->size() + 1; ++size) {
      // An ASSERT and not an EXPECT, because one broken rule would otherwise fail for hundreds of
      // sizes.
      ASSERT_EQ(queuedIn(size), whole) << mode.name << ", windows of " << size;
    }
  }
}

// A page at MaxLevel has no link that may be queued but, with today's forms, what it needs to
// be drawn: its requisites come at MaxLevel, marked, and so do those of a stylesheet at
// MaxLevel; a bare host name delivers nothing. The Local style still rewrites the page.
TEST_F(TodaysFormsTest, APageAtMaxLevelDeliversItsRequisitesOnly) {
  const std::string page =
      R"(<a href="x.htm"><img src="i.png" srcset="j.png 2x"><style>a{b:url(k.png)}</style>)"
      R"(<link rel=stylesheet href="s.css"><link href="next.htm" rel="next"><iframe src="f.htm"></iframe>)"
      R"(<video poster="p.png"><track src="t.vtt"></video><a href="j.png">)";
  const std::string css = "@import 'base.css'; a { b: url(c.png) }";
  // Left out are the anchor x.htm, the link with rel="next" and the IFRAME, which are documents of
  // their own. j.png is also the target of an anchor, but it is needed by the srcset and comes
  // once.
  const std::vector<std::string> pageNeeds = {"/dir/i.png", "/dir/j.png", "/dir/k.png", "/dir/s.css", "/dir/p.png",
                                              "/dir/t.vtt"};
  const std::vector<std::string> cssNeeds = {"/dir/base.css", "/dir/c.png"};
  extensions_ += " VTT";
  mirror.Write("dir/page.htm", page);
  mirror.Write("dir/site.css", css);
  RunDocuments documents(mirrorPath, "Index.htm", RelativeNameRule(server_));
  RelativeCopy copy(LinkScope{mirrorPath, "Index.htm", extensions_}, server_, 8080, documents);
  // Collects the paths and checks each link on the way: the level has to be the page's own, not
  // one deeper, and the requisite mark must be set.
  auto delivered = [&](const RecordingSink& sink) {
    std::vector<std::string> paths;
    for (const std::vector<FoundLink>& batch : sink.batches) {
      for (const FoundLink& link : batch) {
        EXPECT_EQ(link.level, maxLevel_) << link.path;
        EXPECT_TRUE(link.requisite) << link.path;
        paths.push_back(link.path);
      }
    }
    return paths;
  };
  for (bool bare : {true, false}) {
    for (bool relative : {false, true}) {
      for (bool fixPaths : {false, true}) {
        SCOPED_TRACE(std::string(bare ? "bare" : "today's") + (relative ? ", relative" : "") + (fixPaths ? ", FixPaths" : ""));
        // Must come before Scanner(), which reads it. The page is run through all eight
        // combinations of the three switches.
        fixPaths_ = fixPaths;
        std::unique_ptr<LinkScanner> scanner = Scanner(mirrorPath);
        if (!bare) scanner->UseServer(server_);
        if (relative) scanner->UseRelativeLinks(&copy.Context());
        RecordingSink pageSink;
        scanner->ProcessDocument("/dir/page.htm", maxLevel_, DocumentKind::kPage, pageSink);
        EXPECT_EQ(delivered(pageSink), bare ? std::vector<std::string>{} : pageNeeds);
        RecordingSink cssSink;
        // In the bare form no stylesheet is scanned; cssSink then stays empty, as the next line
        // expects.
        if (!bare) scanner->ProcessDocument("/dir/site.css", maxLevel_, DocumentKind::kStylesheet, cssSink);
        EXPECT_EQ(delivered(cssSink), bare ? std::vector<std::string>{} : cssNeeds);
        RecordingSink readBackSink;
        // The same page as text through the reader of relative copies, which has to obey the same
        // rule at MaxLevel.
        scanner->ScanRelativeDocument(page, "/dir/page.htm", maxLevel_, copy.Context(), readBackSink);
        EXPECT_EQ(delivered(readBackSink), bare ? std::vector<std::string>{} : pageNeeds);
        // One level up the same page delivers all its links, a level deeper.
        RecordingSink sink;
        // With a limit of 5 this scans at level 4, so the links land on 5. The plain anchor x.htm
        // comes first again and carries no requisite mark.
        scanner->ProcessDocument("/dir/page.htm", maxLevel_ - 1, DocumentKind::kPage, sink);
        ASSERT_EQ(sink.batches.size(), 1u);
        EXPECT_EQ(sink.batches[0][0].path, "/dir/x.htm");
        EXPECT_FALSE(sink.batches[0][0].requisite);
        EXPECT_EQ(sink.batches[0][0].level, maxLevel_);
        // Only this combination rewrites the stored page. The original is written back so that the
        // next round starts from the same text; in the others the file must be untouched, even
        // with fixPaths_ set in the relative style.
        if (fixPaths && !relative) {
          EXPECT_NE(mirror.Read("dir/page.htm"), page);
          mirror.Write("dir/page.htm", page);
        } else {
          EXPECT_EQ(mirror.Read("dir/page.htm"), page);
        }
      }
    }
  }
}

// Requisites of a page at MaxLevel reach the table, and a stylesheet's own imports after them:
// the chain of stylesheets of a theme is not cut by the depth bound.
TEST_F(TodaysFormsTest, RequisitesOfRequisitesAtMaxLevelAreQueued) {
  // The table made with the fixture still has the old limit of 5, so it is replaced after the
  // change.
  maxLevel_ = 2;
  ClearTable();
  mirror.Write("dir/page.htm", R"(<link rel="stylesheet" href="a.css"><a href="deeper.htm">)");
  mirror.Write("dir/a.css", "@import url(b.css);");
  mirror.Write("dir/b.css", "p { background: url(file.png) }");
  TableSink sink(*table_);
  std::unique_ptr<LinkScanner> scanner = Scanner(mirrorPath);
  scanner->UseServer(server_);
  // The three calls play the crawl by hand. The page gives a.css, that gives b.css and that gives
  // file.png, each at level 2 where its parent already stands, while the anchor deeper.htm would
  // be at level 3 and is dropped.
  scanner->ProcessDocument("/dir/page.htm", 2, DocumentKind::kPage, sink);
  scanner->ProcessDocument("/dir/a.css", 2, DocumentKind::kStylesheet, sink);
  scanner->ProcessDocument("/dir/b.css", 2, DocumentKind::kStylesheet, sink);
  std::vector<std::string> queued;
  for (const Queued& q : QueuedUrls()) queued.push_back(q.path + " " + std::to_string(q.level));
  EXPECT_EQ(queued, (std::vector<std::string>{"/dir/a.css 2", "/dir/b.css 2", "/dir/file.png 2"}));
}

// "*" among the extensions wants every type with today's forms; a bare host name reads it as
// any other word, which no path holds.
TEST_F(TodaysFormsTest, AStarAmongTheExtensionsWantsEveryTypeWithTodaysFormsOnly) {
  const std::string page =
      R"(<a href="x.htm"><a href="code/a.py"><link href="f.woff2"><a href="feed.xml?v=1"><a href="sub/"><a href="/">)";
  const std::vector<std::string> everything = {"/dir/x.htm", "/dir/code/a.py", "/dir/f.woff2", "/dir/feed.xml?v=1",
                                               "/dir/sub/"};
  // The star counts as a word of its own, alone or after "GIF,". The root "/" stays out even so,
  // since that is not a question of type.
  extensions_ = "HTM *";
  EXPECT_EQ(QueuedBy(page), everything);
  extensions_ = "HTM GIF, *";
  EXPECT_EQ(QueuedBy(page), everything);
  // "*.*" is not the star but a word like any other. What is left is what HTM accepts and sub/,
  // which has no dot.
  extensions_ = "HTM *.*";
  EXPECT_EQ(QueuedBy(page), (std::vector<std::string>{"/dir/x.htm", "/dir/sub/"}));
  extensions_ = "HTM *";
  server_ = ServerAddress{"127.0.0.1", 0, false, true};
  EXPECT_EQ(QueuedBy(R"(<a href="x.htm"><a href="code/a.py"><a href="sub/">)"),
            (std::vector<std::string>{"/dir/x.htm", "/dir/sub/"}));
  EXPECT_FALSE(ExtensionWanted("/a.py", "HTM *"));
  // The third argument turns the star on; the call above without it looks for a literal "*" after
  // the dot.
  EXPECT_TRUE(ExtensionWanted("/a.py", "HTM *", true));
}

TEST_F(TodaysFormsTest, SymbolicLinkInPlaceOfACopyIsNotReadAndIsLogged) {
  testing::TempDir elsewhere;
  elsewhere.Write("secret.htm", R"(<a href="x.htm"><a href="y.htm">)");
  // Written only to create the directory dir in the mirror, without which the symbolic link could
  // not be placed.
  mirror.Write("dir/keep.htm", "");
  ASSERT_EQ(::symlink((elsewhere / "secret.htm").c_str(), (mirror / "dir/page.htm").c_str()), 0);
  const ActivityLog log{Str255(elsewhere / "run.log")};
  for (bool bare : {true, false}) {
    for (bool fixPaths : {false, true}) {
      ClearTable();
      TableSink sink(*table_);
      // Built directly and not through Scanner(), because this test needs its own log to read
      // back. The link must be refused in both reading forms, with and without rewriting.
      LinkScanner scanner(LinkScope{mirrorPath, "Index.htm", extensions_}, maxLevel_, kClassicPathBound, fixPaths, log);
      if (!bare) scanner.UseServer(server_);
      scanner.ProcessDocument("/dir/page.htm", 1, DocumentKind::kPage, sink);
      EXPECT_EQ(UrlCount(), 0u);
    }
  }
  // Rewriting through the link would have changed this file outside the mirror.
  EXPECT_EQ(elsewhere.Read("secret.htm"), R"(<a href="x.htm"><a href="y.htm">)");
  const std::string line =
      "  Not a regular file: " + LocalFileName(mirrorPath, "/dir/page.htm", "Index.htm").str() + "\r\n";
  std::string expected;
  // Two forms times two settings of fixPaths make four scans, and each logs the line exactly once.
  for (int n = 0; n < 4; ++n) expected += line;
  EXPECT_EQ(elsewhere.Read("run.log"), expected);
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

// A run of https://site.localhost whose pages draw from cdn.localhost and media.localhost, the
// hosts its requisiteHosts allows.
class OtherHostsTest : public TodaysFormsTest {
 protected:
  OtherHostsTest() {
    server_ = ServerAddress{"site.localhost", 443, true, false};
    extensions_ = "HTM CSS JS PNG WOFF2";
    // The hosts are compared as whole names, so tracker.example in the test pages stands for a
    // host that is refused.
    requisiteHosts_ = [](std::string_view host) { return host == "cdn.localhost" || host == "media.localhost"; };
  }

  // The keys that the scan of `document`, stored as the copy of the document of `key`, delivers
  // at `level`, in the style of old or (`relative`) in the relative style. Every other host's
  // key comes as a requisite.
  std::vector<std::string> Found(const std::string& document, const Str255& key, DocumentKind kind, bool relative,
                                 std::uint8_t level = 1) {
    // The style decides the file name, so the document is stored under the same rule that the
    // scanner will use to find it.
    NameRule rule = relative ? RelativeNameRule(server_) : NameRule::kClassic;
    std::string local = LocalFileName(Str255(), key, "Index.htm", rule).str();
    for (char& c : local) c = c == '\\' ? '/' : c;
    mirror.Write(local.substr(1), document);
    RunDocuments documents(mirrorPath, "Index.htm", RelativeNameRule(server_));
    RelativeCopy copy(LinkScope{mirrorPath, "Index.htm", extensions_}, server_, server_.port, documents);
    std::unique_ptr<LinkScanner> scanner = Scanner(mirrorPath);
    scanner->UseServer(server_);
    if (relative) scanner->UseRelativeLinks(&copy.Context());
    // Recorded and not put into a table, so that the requisite mark can be checked and repeats
    // would show.
    RecordingSink sink;
    scanner->ProcessDocument(key, level, kind, sink);
    std::vector<std::string> keys;
    for (const std::vector<FoundLink>& batch : sink.batches) {
      for (const FoundLink& link : batch) {
        // A link on another host may come only as something a page needs, never as a page to
        // crawl; paths of the own server are free of that condition.
        EXPECT_TRUE(link.requisite || !IsOtherHostKey(link.path)) << link.path;
        keys.push_back(link.path);
      }
    }
    return keys;
  }

  static constexpr std::string_view kOwnPage =
      R"(<link rel="stylesheet" href="https://cdn.localhost/css/site.css">)"
      R"(<script src="//cdn.localhost/js/app.js?v=1.2"></script>)"
      R"(<a href="https://cdn.localhost/about.htm"><iframe src="https://cdn.localhost/frame.htm"></iframe>)"
      R"(<a href="//media.localhost/a.png"><img src="https://tracker.example/pixel.png">)"
      R"(<img srcset="https://media.localhost/a.png 1x, //media.localhost/a@2x.png 2x">)"
      R"(<img src="HTTPS://CDN.LOCALHOST:443/img/./x/../b.png#f"><img src="http://cdn.localhost:8080/c.png">)"
      R"(<img src="https://cdn.localhost\img\d.png"><img src="https://cdn.localhost/doc.pdf">)"
      R"(<img src="https://user@cdn.localhost/e.png">)"
      R"(<img src="https://site.localhost/own.png"><img src="//site.localhost:443/own2.png">)"
      R"x(<div style="background:url(https://media.localhost/bg.png)">)x"
      R"x(<style>@import url(https://cdn.localhost/css/print.css);</style>)x";
};

// Each document in both styles: the key of every requisite on an allowed host, the paths of
// the own server, and nothing of pages on other hosts, of refused hosts or unwanted types.
TEST_F(OtherHostsTest, RequisitesOfAllowedHostsComeAsTheirKeys) {
  // Links resolve against the host of the document that holds them. In the sheet on cdn.localhost
  // /img/bg.png stays on that host, and an absolute URL of site.localhost shrinks to a plain path.
  // In the sheet on port 8080 i.png keeps the port, while //cdn.localhost/j.png takes only the
  // scheme. The page on the CDN gives its picture and script, but not next.htm.
  const struct {
    const char* name;
    Str255 key;
    DocumentKind kind;
    std::string document;
    std::vector<std::string> found;
  } cases[] = {
      {"own page", "/index.htm", DocumentKind::kPage, std::string(kOwnPage),
       {"https://cdn.localhost/css/site.css", "https://cdn.localhost/js/app.js?v=1.2", "https://media.localhost/a.png",
        "https://media.localhost/a@2x.png", "https://cdn.localhost/img/b.png", "http://cdn.localhost:8080/c.png",
        "https://cdn.localhost/img/d.png", "/own.png", "/own2.png", "https://media.localhost/bg.png",
        "https://cdn.localhost/css/print.css"}},
      {"stylesheet on the CDN", "https://cdn.localhost/css/site.css", DocumentKind::kStylesheet,
       "@import 'theme.css';\n@import url(https://media.localhost/m.css);\n"
       "@font-face { src: url(../fonts/f.woff2) format('woff2') }\n"
       "a { b: url(/img/bg.png); c: url(../../../../up.png); d: url(https://site.localhost/own.png) }\n"
       "e { f: url(//tracker.example/t.png); g: url(img/x.pdf); h: url(#grad); i: url(data:image/png;base64,AA) }",
       {"https://cdn.localhost/css/theme.css", "https://media.localhost/m.css", "https://cdn.localhost/fonts/f.woff2",
        "https://cdn.localhost/img/bg.png", "https://cdn.localhost/up.png", "/own.png"}},
      {"stylesheet it imports from the media host", "https://media.localhost/m.css", DocumentKind::kStylesheet,
       "@import 'n.css'; a { b: url(//cdn.localhost/k.png) }",
       {"https://media.localhost/n.css", "https://cdn.localhost/k.png"}},
      {"stylesheet with a query on a port of its own", "http://cdn.localhost:8080/s/a.css?v=2", DocumentKind::kStylesheet,
       "a { b: url(i.png) } c { d: url(//cdn.localhost/j.png) }",
       {"http://cdn.localhost:8080/s/i.png", "http://cdn.localhost/j.png"}},
      {"page on the CDN", "https://cdn.localhost/embed/w.htm", DocumentKind::kPage,
       R"(<a href="next.htm"><img src="i.png"><a href="https://site.localhost/back.htm"><script src="/s.js"></script>)"
       R"(<a href="https://media.localhost/p.htm"><img src="https://tracker.example/t.png">)",
       {"https://cdn.localhost/embed/i.png", "/back.htm", "https://cdn.localhost/s.js"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Found(c.document, c.key, c.kind, false), c.found) << c.name;
    EXPECT_EQ(Found(c.document, c.key, c.kind, true), c.found) << c.name << ", relative";
  }
}

TEST_F(OtherHostsTest, APageAtMaxLevelDeliversTheRequisitesOfOtherHostsToo) {
  for (bool relative : {false, true}) {
    std::vector<std::string> found = Found(std::string(kOwnPage), "/index.htm", DocumentKind::kPage, relative, maxLevel_);
    // The same eleven links as in the "own page" row above, nine of them on the two other hosts or
    // on a port of one, and two on the own server.
    EXPECT_EQ(found.size(), 11u) << relative;
  }
}

// What the predicate refuses is never offered; without one no other host is, and a bare host
// name reads its pages as of old whatever the predicate says.
TEST_F(OtherHostsTest, HostsThePredicateRefusesAndTheBareForm) {
  requisiteHosts_ = [](std::string_view host) { return host == "media.localhost"; };
  const std::vector<std::string> mediaOnly = {"https://media.localhost/a.png", "https://media.localhost/a@2x.png",
                                              "/own.png", "/own2.png", "https://media.localhost/bg.png"};
  requisiteHosts_ = {};
  const std::vector<std::string> ownOnly = {"/own.png", "/own2.png"};
  for (bool relative : {false, true}) {
    // Set before Found(), which builds its scanner from it. The predicate affects other hosts
    // only: own.png and own2.png are expected with it and without it.
    requisiteHosts_ = [](std::string_view host) { return host == "media.localhost"; };
    EXPECT_EQ(Found(std::string(kOwnPage), "/index.htm", DocumentKind::kPage, relative), mediaOnly) << relative;
    requisiteHosts_ = {};
    EXPECT_EQ(Found(std::string(kOwnPage), "/index.htm", DocumentKind::kPage, relative), ownOnly) << relative;
  }
  // The bare form reads the page the old way, so even a predicate that accepts every host must not
  // change the result or let a key of another host through.
  server_ = ServerAddress{"site.localhost", 0, false, true};
  requisiteHosts_ = {};
  const std::vector<std::string> bare = QueuedBy(std::string(kOwnPage), "/index.htm");
  requisiteHosts_ = [](std::string_view) { return true; };
  EXPECT_EQ(QueuedBy(std::string(kOwnPage), "/index.htm"), bare);
  for (const std::string& path : bare) EXPECT_FALSE(IsOtherHostKey(path)) << path;
}

}  // namespace
}  // namespace siltrow

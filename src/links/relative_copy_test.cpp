#include "links/relative_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crawl/url_table.h"
#include "links/link_extraction.h"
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

std::ostream& operator<<(std::ostream& out, const Queued& queued) { return out << queued.path << "@" << queued.level; }

std::vector<Queued> QueuedUrls(UrlTable& table) {
  std::vector<Queued> queued;
  for (std::uint16_t i = 1; i <= table.UrlCount(); ++i) queued.push_back({table.EntryAt(i).Path.str(), table.EntryAt(i).Level});
  return queued;
}

ServerAddress Server(std::uint16_t port) { return ServerAddress{"127.0.0.1", port, false, false}; }

const LinkScope kScope{"\\m", "Index.htm", "HTM HTML GIF CSS JS"};

// The documents of a run that the pages below link to; the rest are not in the mirror.
class ScanInRelativeStyle : public ::testing::Test {
 protected:
  ScanInRelativeStyle() {
    for (const char* path : {"/dir/page.htm", "/dir/x.htm", "/dir/sub/", "/up.htm", "/dir/", "/dir/pic.gif",
                             "/style/main.css", "/dir/s.js", "/dir/a%20b.htm", "/valgrind/index.html"}) {
      copy_.NotePresent(path, true);
    }
  }

  // The paths a scan of `page` at /dir/page.htm (level 2) queues.
  std::vector<Queued> Scan(const std::string& page) {
    UrlTable table(5);
    ActivityLog log{Str255()};
    LinkScanner scanner(table, kScope, true, log);
    scanner.ScanRelativeDocument(page, "/dir/page.htm", 2, copy_.Context());
    return QueuedUrls(table);
  }

  RelativeCopy copy_{kScope, Server(8080), 8080};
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
    EXPECT_EQ(Scan(c.page), atLevel3(c.queued));
    EXPECT_EQ(Scan(rewritten), atLevel3(c.rewrittenQueued.value_or(c.queued))) << rewritten;
    EXPECT_EQ(RewriteRelative(rewritten, "/dir/page.htm", copy_.Context()), rewritten);
  }
}

TEST_F(ScanInRelativeStyle, APageAtTheDeepestLevelQueuesNothingAndRepeatsAreQueuedOnce) {
  UrlTable table(255);
  ActivityLog log{Str255()};
  LinkScanner scanner(table, kScope, true, log);
  scanner.ScanRelativeDocument(R"(<A HREF="x.htm">)", "/dir/page.htm", 255, copy_.Context());
  EXPECT_EQ(table.UrlCount(), 0);
  EXPECT_EQ(Scan(R"(<A HREF="x.htm"><A HREF="./x.htm"><A HREF="http://127.0.0.1:8080/dir/x.htm">)"),
            (std::vector<Queued>{{"/dir/x.htm", 3}}));
}

TEST(OriginOfServer, NamesTheServerAsLinksToItsDocumentsDo) {
  struct Case {
    ServerAddress server;
    std::uint16_t port;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {{"127.0.0.1", 8080, false, false}, 8080, "http://127.0.0.1:8080"},
      {{"127.0.0.1", 80, false, false}, 80, "http://127.0.0.1"},
      {{"docs.example", 443, true, false}, 443, "https://docs.example"},
      {{"::1", 8443, true, false}, 8443, "https://[::1]:8443"},
      // A bare host name: the port the services table gave the connection.
      {{"127.0.0.1", 0, false, true}, 8123, "http://127.0.0.1:8123"},
      {{"www.example", 0, false, true}, 80, "http://www.example"},
  };
  for (const Case& c : cases) EXPECT_EQ(OriginOfServer(c.server, c.port), c.origin) << c.origin;
}

TEST(RelativeCopy, LinksSpellingOutTheDefaultPortNameTheOwnServer) {
  RelativeCopy copy(kScope, Server(80), 80);
  copy.NotePresent("/up.htm", true);
  EXPECT_EQ(UrlPathOfRewrittenValue("http://127.0.0.1:80/up.htm", "/dir/page.htm", copy.Context()), "/up.htm");
  EXPECT_EQ(RewriteRelative(R"(<A HREF="/gone.htm">)", "/dir/page.htm", copy.Context()),
            R"(<A HREF="http://127.0.0.1/gone.htm">)");
}

class RewritePassTest : public ::testing::Test {
 protected:
  RewritePassTest() : copy_(LinkScope{Str255(mirror_.path()), "Index.htm", "HTM"}, Server(8080), 8080) {}

  testing::TempDir mirror_;
  RelativeCopy copy_;
  ActivityLog log_{Str255(mirror_ / "run.LOG")};
};

TEST_F(RewritePassTest, RewritesEveryRecordedPageOnceAndOnlyPagesThatChange) {
  mirror_.Write("Index.htm", R"(<A HREF="docs/">docs</A> <A HREF="/missing.htm">)");
  mirror_.Write("docs/Index.htm", R"(<A HREF="../index.html">up</A>)");
  mirror_.Write("docs/plain.htm", "no links at all");
  mirror_.Write("docs/notes.htm", R"(<A HREF="plain.htm">)");
  copy_.NotePresent("/", true);
  copy_.NotePresent("/docs/", true);
  copy_.NotePresent("/docs/Index.htm", true);  // the same file again: rewritten once
  copy_.NotePresent("/docs/plain.htm", true);
  // Stored but not an HTML page: a copy that links may reach, never rewritten itself.
  copy_.NotePresent("/docs/notes.htm", false);
  const auto plainTime = std::filesystem::last_write_time(mirror_ / "docs/plain.htm");

  EXPECT_EQ(copy_.RewritePages(log_), 2);
  EXPECT_EQ(mirror_.Read("Index.htm"), R"(<A HREF="docs/./Index.htm">docs</A> <A HREF="http://127.0.0.1:8080/missing.htm">)");
  // "/index.html" was not stored by this run: its link leads to the server.
  EXPECT_EQ(mirror_.Read("docs/Index.htm"), R"(<A HREF="http://127.0.0.1:8080/index.html">up</A>)");
  EXPECT_EQ(mirror_.Read("docs/plain.htm"), "no links at all");
  EXPECT_EQ(std::filesystem::last_write_time(mirror_ / "docs/plain.htm"), plainTime);
  EXPECT_EQ(mirror_.Read("docs/notes.htm"), R"(<A HREF="plain.htm">)");
  EXPECT_FALSE(mirror_.Exists("Index.$TEMP$"));
  EXPECT_FALSE(mirror_.Exists("run.LOG"));

  // A second pass finds nothing to do.
  EXPECT_EQ(copy_.RewritePages(log_), 0);
}

TEST_F(RewritePassTest, PageThatCannotBeReplacedStaysAsItWas) {
  const Str255 page(mirror_ / "page.htm");
  const std::string bytes = R"(<A HREF="/gone.htm">)";

  // A planted link at the temporary name is removed, never written through.
  testing::TempDir elsewhere;
  elsewhere.Write("target", "not the mirror's");
  mirror_.Write("page.htm", bytes);
  std::filesystem::create_symlink(elsewhere / "target", mirror_ / "page.$TEMP$");
  EXPECT_EQ(RewritePageRelative(page, "/page.htm", copy_.Context(), log_), PageRewrite::kRewritten);
  EXPECT_EQ(elsewhere.Read("target"), "not the mirror's");
  EXPECT_FALSE(mirror_.Exists("page.$TEMP$"));

  // A temporary name taken by a directory with something in it cannot be created new.
  mirror_.Write("page.htm", bytes);
  mirror_.Write("page.$TEMP$/inside", "kept");
  EXPECT_EQ(RewritePageRelative(page, "/page.htm", copy_.Context(), log_), PageRewrite::kNoTempFile);
  EXPECT_EQ(mirror_.Read("page.htm"), bytes);
  EXPECT_FALSE(mirror_.Exists("run.LOG"));

  // A directory where the page should be is no page to read; it keeps what it holds.
  const Str255 taken(mirror_ / "taken.htm");
  mirror_.Write("taken.htm/inside", "kept");
  EXPECT_EQ(RewritePageRelative(taken, "/taken.htm", copy_.Context(), log_), PageRewrite::kUnreadable);
  EXPECT_EQ(mirror_.Read("taken.htm/inside"), "kept");
  EXPECT_FALSE(mirror_.Exists("taken.$TEMP$"));
}

}  // namespace
}  // namespace siltrow

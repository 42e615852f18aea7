#include "links/relative_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "links/relative_links.h"
#include "log/activity_log.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

ServerAddress Server(std::uint16_t port) { return ServerAddress{"127.0.0.1", port, false, false}; }

const LinkScope kScope{"\\m", "Index.htm", "HTM HTML GIF CSS JS"};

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

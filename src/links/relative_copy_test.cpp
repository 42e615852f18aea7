#include "links/relative_copy.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/signals.h"
#include "links/character_references.h"
#include "links/link_extraction.h"
#include "links/relative_links.h"
#include "log/activity_log.h"
#include "mirror/local_paths.h"
#include "mirror/write_failures.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

ServerAddress Server(std::uint16_t port) { return ServerAddress{"127.0.0.1", port, false, false}; }

const LinkScope kScope{"\\m", "Index.htm", "HTM HTML GIF CSS JS"};

// A run's record of its documents and the relative copy over it.
struct RunCopy {
  RunCopy(const LinkScope& scope, const ServerAddress& server, std::uint16_t port)
      : documents(scope.mirrorPath, scope.defaultName, RelativeNameRule(server)), copy(scope, server, port, documents) {}
  void NotePresent(const Str255& urlPath, bool isHtml) {
    documents.NotePresent(urlPath, isHtml ? DocumentKind::kPage : DocumentKind::kOther);
  }
  RunDocuments documents;
  RelativeCopy copy;
};

TEST(RelativeCopy, LinksSpellingOutTheDefaultPortNameTheOwnServer) {
  RunCopy run(kScope, Server(80), 80);
  run.NotePresent("/up.htm", true);
  EXPECT_EQ(UrlPathOfRewrittenValue("http://127.0.0.1:80/up.htm", "/dir/page.htm", run.copy.Context()), "/up.htm");
  EXPECT_EQ(RewriteRelative(R"(<A HREF="/gone.htm">)", "/dir/page.htm", run.copy.Context()),
            R"(<A HREF="http://127.0.0.1/gone.htm">)");
}

class RewritePassTest : public ::testing::Test {
 protected:
  RewritePassTest() : run_(LinkScope{Str255(mirror_.path()), "Index.htm", "HTM"}, Server(8080), 8080) {}

  testing::TempDir mirror_;
  RunCopy run_;
  RelativeCopy& copy_ = run_.copy;
  ActivityLog log_{Str255(mirror_ / "run.LOG")};
};

TEST_F(RewritePassTest, RewritesEveryRecordedPageOnceAndOnlyPagesThatChange) {
  mirror_.Write("Index.htm", R"(<A HREF="docs/">docs</A> <A HREF="/missing.htm">)");
  mirror_.Write("docs/Index.htm", R"(<A HREF="../index.html">up</A>)");
  mirror_.Write("docs/plain.htm", "no links at all");
  mirror_.Write("docs/notes.htm", R"(<A HREF="plain.htm">)");
  run_.NotePresent("/", true);
  run_.NotePresent("/docs/", true);
  run_.NotePresent("/docs/Index.htm", true);  // the same file again: rewritten once
  run_.NotePresent("/docs/plain.htm", true);
  // Stored but not an HTML page: a copy that links may reach, never rewritten itself.
  run_.NotePresent("/docs/notes.htm", false);
  const auto plainTime = std::filesystem::last_write_time(mirror_ / "docs/plain.htm");

  EXPECT_EQ(copy_.RewritePages(log_).rewritten, 2);
  EXPECT_EQ(mirror_.Read("Index.htm"), R"(<A HREF="docs/./Index.htm">docs</A> <A HREF="http://127.0.0.1:8080/missing.htm">)");
  // "/index.html" was not stored by this run: its link leads to the server.
  EXPECT_EQ(mirror_.Read("docs/Index.htm"), R"(<A HREF="http://127.0.0.1:8080/index.html">up</A>)");
  EXPECT_EQ(mirror_.Read("docs/plain.htm"), "no links at all");
  EXPECT_EQ(std::filesystem::last_write_time(mirror_ / "docs/plain.htm"), plainTime);
  EXPECT_EQ(mirror_.Read("docs/notes.htm"), R"(<A HREF="plain.htm">)");
  EXPECT_FALSE(mirror_.Exists("Index.$TEMP$"));
  EXPECT_FALSE(mirror_.Exists("run.LOG"));

  // A second pass finds nothing to do.
  EXPECT_EQ(copy_.RewritePages(log_).rewritten, 0);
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
  EXPECT_EQ(mirror_.Read("run.LOG"), "Error writing file " + (mirror_ / "page.htm") + ": File exists\r\n");

  // A directory where the page should be is no page to read; it keeps what it holds.
  const Str255 taken(mirror_ / "taken.htm");
  mirror_.Write("taken.htm/inside", "kept");
  EXPECT_EQ(RewritePageRelative(taken, "/taken.htm", copy_.Context(), log_), PageRewrite::kUnreadable);
  EXPECT_EQ(mirror_.Read("taken.htm/inside"), "kept");
  EXPECT_FALSE(mirror_.Exists("taken.$TEMP$"));
}

// Pages rewritten at once never share a temporary file: "v.1.htm" to "v.40.htm" all write
// "v.$TEMP$" beside them, and each must still come out whole with its own links.
TEST_F(RewritePassTest, PagesAtOnceThatShareATemporaryNameComeOutWhole) {
  constexpr int kPages = 40;
  for (int i = 1; i <= kPages; ++i) {
    const std::string name = "v." + std::to_string(i) + ".htm";
    mirror_.Write("d/" + name, std::string(20000, ' ') + "<A HREF=\"/gone" + std::to_string(i) + ".htm\">");
    run_.NotePresent(Str255("/d/" + name), true);
  }
  EXPECT_EQ(copy_.RewritePages(log_, 8).rewritten, kPages);
  for (int i = 1; i <= kPages; ++i) {
    EXPECT_EQ(mirror_.Read("d/v." + std::to_string(i) + ".htm"),
              std::string(20000, ' ') + "<A HREF=\"http://127.0.0.1:8080/gone" + std::to_string(i) + ".htm\">")
        << i;
  }
  EXPECT_FALSE(mirror_.Exists("d/v.$TEMP$"));
  EXPECT_FALSE(mirror_.Exists("run.LOG"));
}

// Several threads read the pages in another order than one thread does (the largest first)
// and write only those that change, group by group: the mirror and the log come out as one
// thread leaves them. The group "v." holds pages that stay, pages that change and a planted
// link after a changed page, which is logged once, when it is read.
TEST(RewritePass, ThreadsLeaveTheMirrorAndTheLogAsOneThreadDoes) {
  struct Page {
    const char* name;
    std::string bytes;
    std::string after;  // empty: a planted link, left alone
  };
  const std::string padding(30000, ' ');
  const std::vector<Page> pages = {
      {"d/v.1.htm", "<A HREF=\"v.2.htm\">", "<A HREF=\"v.2.htm\">"},
      {"d/v.2.htm", "<A HREF=\"/gone.htm\">", "<A HREF=\"http://127.0.0.1:8080/gone.htm\">"},
      {"d/v.3.htm", "", ""},
      {"d/v.4.htm", padding + "<A HREF=\"v.1.htm\">", padding + "<A HREF=\"v.1.htm\">"},
      {"d/v.5.htm", padding + padding + "<A HREF=\"/d/v.4.htm\">", padding + padding + "<A HREF=\"v.4.htm\">"},
      {"d/w.htm", "<IMG SRC=\"http://127.0.0.1:8080/d/v.1.htm\">", "<IMG SRC=\"v.1.htm\">"},
      {"big.htm", padding + padding + padding + "<A HREF=\"d/\">", padding + padding + padding + "<A HREF=\"http://127.0.0.1:8080/d/\">"},
  };
  std::optional<std::string> logOfOne;
  for (int threads : {1, 8}) {
    testing::TempDir mirror;
    testing::TempDir elsewhere;
    elsewhere.Write("target", "<A HREF=\"/gone.htm\">");
    RunCopy run(LinkScope{Str255(mirror.path()), "Index.htm", "HTM"}, Server(8080), 8080);
    for (const Page& page : pages) {
      if (page.after.empty()) {
        std::filesystem::create_symlink(elsewhere / "target", mirror / page.name);
      } else {
        mirror.Write(page.name, page.bytes);
      }
      run.NotePresent(Str255("/" + std::string(page.name)), true);
    }
    const auto unchangedTime = std::filesystem::last_write_time(mirror / "d/v.4.htm");
    ActivityLog log{Str255(mirror / "run.LOG")};

    RelativeCopy::PassResult result = run.copy.RewritePages(log, threads);
    EXPECT_FALSE(result.stopped) << threads;
    EXPECT_EQ(result.rewritten, 4) << threads;
    for (const Page& page : pages) {
      if (!page.after.empty()) {
        EXPECT_EQ(mirror.Read(page.name), page.after) << threads << " " << page.name;
      }
    }
    EXPECT_EQ(elsewhere.Read("target"), "<A HREF=\"/gone.htm\">") << threads;
    EXPECT_EQ(std::filesystem::last_write_time(mirror / "d/v.4.htm"), unchangedTime) << threads;
    EXPECT_FALSE(mirror.Exists("d/v.$TEMP$")) << threads;
    const std::string written = mirror.Read("run.LOG");
    EXPECT_EQ(written, std::string(kNotRegularFileMessage) + "/d/v.3.htm\r\n") << threads;
    if (logOfOne) {
      EXPECT_EQ(written, *logOfOne);
    }
    logOfOne = written;
  }
}

// The pass over a full disk and over a read-only mirror: every page and stylesheet that could
// not be replaced stays as it was and is logged with its file and the system's reason; the
// run's record tells each reason once.
TEST(RelativeCopy, PassThatCannotWriteNamesEachFileAndTellsEachReasonOnce) {
  testing::TempDir mirror;
  std::vector<std::string> told;
  WriteFailures failures([&told](std::string_view line) { told.emplace_back(line); });
  LinkScope scope{Str255(mirror.path()), "Index.htm", "HTM CSS"};
  scope.writeFailures = &failures;
  RunCopy run(scope, Server(8080), 8080);
  const std::string page = R"(<A HREF="/gone.htm">)";
  const std::string css = "a { background: url(/gone.gif) }";
  mirror.Write("a.htm", page);
  mirror.Write("b.htm", page);
  mirror.Write("s.css", css);
  run.NotePresent("/a.htm", true);
  run.NotePresent("/b.htm", true);
  run.documents.NotePresent("/s.css", DocumentKind::kStylesheet);
  const struct {
    host::ReplacementFault fault;
    std::string line;
    std::string reason;
  } cases[] = {
      {host::ReplacementFault::kNoSpace, "Error renaming file ", "No space left on device"},
      {host::ReplacementFault::kReadOnly, "Error writing file ", "Read-only file system"},
  };
  for (const auto& c : cases) {
    ActivityLog log{Str255(mirror / (c.reason + ".LOG"))};
    host::InjectReplacementFaultForTesting(c.fault);
    RelativeCopy::PassResult result = run.copy.RewritePages(log);
    host::InjectReplacementFaultForTesting(host::ReplacementFault::kNone);
    EXPECT_EQ(result.rewritten, 0) << c.reason;
    EXPECT_EQ(mirror.Read("a.htm"), page) << c.reason;
    EXPECT_EQ(mirror.Read("s.css"), css) << c.reason;
    EXPECT_EQ(mirror.Read(c.reason + ".LOG"), c.line + (mirror / "a.htm") + ": " + c.reason + "\r\n" + c.line +
                                                  (mirror / "b.htm") + ": " + c.reason + "\r\n" + c.line +
                                                  (mirror / "s.css") + ": " + c.reason + "\r\n");
    for (const std::string temp : {"a.$TEMP$", "b.$TEMP$", "s.$TEMP$"}) EXPECT_FALSE(mirror.Exists(temp)) << c.reason;
  }
  EXPECT_EQ(told, (std::vector<std::string>{(mirror / "a.htm") + ": No space left on device",
                                            (mirror / "a.htm") + ": Read-only file system"}));
}

TEST_F(RewritePassTest, SymbolicLinkAndPageNoWindowHoldsAreSkippedAndLogged) {
  testing::TempDir elsewhere;
  elsewhere.Write("secret.htm", R"(<A HREF="/gone.htm">)");
  std::filesystem::create_symlink(elsewhere / "secret.htm", mirror_ / "linked.htm");
  EXPECT_EQ(RewritePageRelative(Str255(mirror_ / "linked.htm"), "/linked.htm", copy_.Context(), log_),
            PageRewrite::kNotRegular);
  EXPECT_EQ(elsewhere.Read("secret.htm"), R"(<A HREF="/gone.htm">)");
  EXPECT_TRUE(std::filesystem::is_symlink(mirror_ / "linked.htm"));

  const std::string huge = R"(<A HREF="/gone.htm"><!--)" + std::string(5000, 'c') + "-->";
  mirror_.Write("huge.htm", huge);
  EXPECT_EQ(RewritePageRelative(Str255(mirror_ / "huge.htm"), "/huge.htm", copy_.Context(), log_,
                                RewriteWindow{256, 4096}),
            PageRewrite::kTooLarge);
  EXPECT_EQ(mirror_.Read("huge.htm"), huge);
  EXPECT_FALSE(mirror_.Exists("huge.$TEMP$"));
  // With room for the comment the same page is rewritten, in windows far smaller than itself.
  EXPECT_EQ(RewritePageRelative(Str255(mirror_ / "huge.htm"), "/huge.htm", copy_.Context(), log_,
                                RewriteWindow{256, 8192}),
            PageRewrite::kRewritten);
  EXPECT_EQ(mirror_.Read("huge.htm"), RewriteRelative(huge, "/huge.htm", copy_.Context()));
  EXPECT_EQ(mirror_.Read("run.LOG"), "  Not a regular file: /linked.htm\r\n  Too large to rewrite: /huge.htm\r\n");
}

// The stop flag is one for the process and stays set: each case runs in a child of its own.
TEST_F(RewritePassTest, StopSignalLeavesThePageInHandAndEndsThePassBeforeTheNext) {
  const std::string bytes = R"(<A HREF="/gone.htm">)";
  mirror_.Write("a.htm", bytes);
  mirror_.Write("b.htm", bytes);
  auto unchanged = [&] {
    return mirror_.Read("a.htm") == bytes && mirror_.Read("b.htm") == bytes && !mirror_.Exists("a.$TEMP$");
  };
  // The signal comes while the page is being rewritten.
  EXPECT_EXIT(
      {
        host::CatchStopSignals();
        RelativeLinkContext context = copy_.Context();
        context.copyExists = [](const Str255&) {
          std::raise(SIGTERM);
          return false;
        };
        PageRewrite outcome = RewritePageRelative(Str255(mirror_ / "a.htm"), "/a.htm", context, log_);
        std::_Exit(outcome == PageRewrite::kStopped && unchanged() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The signal came before the pass, or between two of its pages.
  EXPECT_EXIT(
      {
        host::CatchStopSignals();
        run_.NotePresent("/a.htm", true);
        run_.NotePresent("/b.htm", true);
        std::raise(SIGHUP);
        RelativeCopy::PassResult pass = copy_.RewritePages(log_);
        std::_Exit(pass.stopped && pass.rewritten == 0 && unchanged() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(unchanged());
}

// One kind of link value each: what the page says, what the rewrite makes of it (the copy's
// name, as a browser reads a reference), and the URL path both stand for.
struct RefreshCase {
  std::string_view original;
  std::string_view rewritten;
  std::string_view urlPath;
};
const RefreshCase kRefreshCases[] = {
    {"_static/theme.css?2022.1", "_static/theme.css%3F2022.1.css", "/_static/theme.css?2022.1"},
    {"a%20b.htm", "a%2520b.htm", "/a%20b.htm"},
    {"%C3%A9t%C3%A9.htm", "%25C3%25A9t%25C3%25A9.htm", "/%C3%A9t%C3%A9.htm"},
    {"caf\xC3\xA9.htm", "caf\xC3\xA9.htm", "/caf\xC3\xA9.htm"},
    {"a b.htm", "a b.htm", "/a b.htm"},
    {"x.php?a=1&amp;b=2", "x.php%3Fa=1&amp;b=2.php", "/x.php?a=1&b=2"},
    {"p&#38;q.htm", "p&amp;q.htm", "/p&q.htm"},
    {"q%3Fr.htm", "q%253Fr.htm", "/q%3Fr.htm"},  // an escaped "?" of the server's own name
    {"sub/i.htm?v=3#top", "sub/i.htm%3Fv=3.htm#top", "/sub/i.htm?v=3"},
    {"find?q=1.0", "find%3Fq=1.0", "/find?q=1.0"},  // no extension before the query: none added
};

// The page of the table's values, each in double quotes.
std::string RefreshPage(bool rewritten) {
  std::string page = "<HTML><BODY>\n";
  for (const RefreshCase& row : kRefreshCases) {
    page += "<A HREF=\"" + std::string(rewritten ? row.rewritten : row.original) + "\">x</A>\n";
  }
  return page + "</BODY></HTML>\n";
}

// Every link value of `page` as the scan of a run with `context` reads it: its character
// references first, then UrlPathOfRewrittenValue.
std::vector<std::optional<std::string>> ReadBack(std::string_view page, const RelativeLinkContext& context) {
  EXPECT_TRUE(context.todaysForms);
  std::vector<std::optional<std::string>> paths;
  LinkValueCursor cursor(page);
  LinkValueSpan span;
  while (cursor.Next(span)) {
    std::string value = DecodeCharacterReferences(page.substr(span.start, span.size));
    paths.push_back(UrlPathOfRewrittenValue(value, "/page.htm", context));
  }
  return paths;
}

TEST_F(RewritePassTest, RefreshReadsEveryRewrittenValueBackAsTheUrlPathOfTheOriginal) {
  std::vector<std::optional<std::string>> expected;
  for (const RefreshCase& row : kRefreshCases) expected.emplace_back(std::string(row.urlPath));
  // The first run scans the page as the server sent it, before any of its links is stored.
  mirror_.Write("page.htm", RefreshPage(false));
  ASSERT_EQ(ReadBack(RefreshPage(false), copy_.Context()), expected);
  run_.NotePresent("/page.htm", true);
  for (const RefreshCase& row : kRefreshCases) {
    Str255 local = copy_.Context().localName(Str255(row.urlPath));
    ASSERT_TRUE(EnsureDirectory(local).ok());
    host::File file = host::CreateOrReplace(local.view());
    ASSERT_TRUE(file.IsOpen() && file.Write("stored") && file.Close()) << local.view();
    run_.NotePresent(Str255(row.urlPath), false);
  }
  EXPECT_EQ(copy_.RewritePages(log_).rewritten, 1);
  EXPECT_EQ(mirror_.Read("page.htm"), RefreshPage(true));

  // The refresh is a new run: it scans the rewritten page before it confirms any copy.
  RunCopy refresh(LinkScope{Str255(mirror_.path()), "Index.htm", "HTM"}, Server(8080), 8080);
  EXPECT_EQ(ReadBack(RefreshPage(true), refresh.copy.Context()), expected);
  refresh.NotePresent("/page.htm", true);
  for (const RefreshCase& row : kRefreshCases) refresh.NotePresent(Str255(row.urlPath), false);
  EXPECT_EQ(refresh.copy.RewritePages(log_).rewritten, 0);
  EXPECT_EQ(mirror_.Read("page.htm"), RefreshPage(true));
}

TEST_F(RewritePassTest, BrowserNamesOfQueriedDocumentsEndInTheirExtension) {
  // The copies a browser opens from disk; every one a name of its own.
  for (const RefreshCase& row : kRefreshCases) {
    Str255 local = copy_.Context().localName(Str255(row.urlPath));
    EXPECT_EQ(local, LocalFileName(Str255(mirror_.path()), Str255(row.urlPath), "Index.htm", NameRule::kBrowser));
  }
  EXPECT_TRUE(copy_.Context().localName("/_static/theme.css?2022.1").EndsWith("theme.css?2022.1.css"));
  // A bare host name keeps the names of old.
  RunCopy bare(kScope, ServerAddress{"www.example", 0, false, true}, 80);
  EXPECT_EQ(bare.copy.Context().localName("/_static/theme.css?2022.1"), "\\m\\_static\\theme.css?2022.1");
}

// A run of https://site.localhost with copies from cdn.localhost and media.localhost: the pass
// rewrites the own page and the CDN's stylesheet, each link to a copy relative to it and the
// rest absolute on its host; a refresh reads every value back as its document's key and
// changes nothing.
TEST_F(RewritePassTest, OtherHostsCopiesAreLinkedFromPagesAndStylesheetsAlike) {
  const LinkScope scope{Str255(mirror_.path()), "Index.htm", "HTM CSS PNG WOFF2 JS"};
  const ServerAddress site{"site.localhost", 443, true, false};
  const std::string page =
      R"(<link rel=stylesheet href="https://cdn.localhost/css/site.css"><img src="//media.localhost/a.png">)"
      R"(<script src="https://cdn.localhost/js/gone.js"></script>)";
  const std::string css = "a { b: url(../fonts/f.woff2); c: url(missing.png); d: url(https://site.localhost/logo.png) }";
  const std::vector<std::pair<std::string, DocumentKind>> stored = {
      {"/index.htm", DocumentKind::kPage},
      {"https://cdn.localhost/css/site.css", DocumentKind::kStylesheet},
      {"https://cdn.localhost/fonts/f.woff2", DocumentKind::kOther},
      {"https://media.localhost/a.png", DocumentKind::kOther},
      {"/logo.png", DocumentKind::kOther},
  };
  auto store = [&](const Str255& key, const std::string& bytes) {
    Str255 local = LocalFileName(scope.mirrorPath, key, scope.defaultName, NameRule::kBrowser);
    ASSERT_TRUE(EnsureDirectory(local).ok());
    host::File file = host::CreateOrReplace(local.view());
    ASSERT_TRUE(file.IsOpen() && file.Write(bytes) && file.Close()) << local.view();
  };
  RunCopy run(scope, site, 443);
  for (const auto& [key, kind] : stored) {
    store(Str255(key), kind == DocumentKind::kPage ? page : kind == DocumentKind::kStylesheet ? css : "stored");
    run.documents.NotePresent(Str255(key), kind);
  }
  EXPECT_EQ(run.copy.RewritePages(log_).rewritten, 2);
  const std::string rewrittenPage =
      R"(<link rel=stylesheet href="%23https/cdn.localhost/css/site.css"><img src="%23https/media.localhost/a.png">)"
      R"(<script src="https://cdn.localhost/js/gone.js"></script>)";
  const std::string rewrittenCss =
      "a { b: url(../fonts/f.woff2); c: url(https://cdn.localhost/css/missing.png); d: url(../../../logo.png) }";
  EXPECT_EQ(mirror_.Read("index.htm"), rewrittenPage);
  EXPECT_EQ(mirror_.Read("#https/cdn.localhost/css/site.css"), rewrittenCss);

  RunCopy refresh(scope, site, 443);
  const struct {
    const char* page;
    const char* value;
    const char* key;
  } readBack[] = {
      {"/index.htm", "%23https/cdn.localhost/css/site.css", "https://cdn.localhost/css/site.css"},
      {"/index.htm", "%23https/media.localhost/a.png", "https://media.localhost/a.png"},
      {"https://cdn.localhost/css/site.css", "../../../logo.png", "/logo.png"},
      {"https://cdn.localhost/css/site.css", "../fonts/f.woff2", "https://cdn.localhost/fonts/f.woff2"},
  };
  for (const auto& row : readBack) {
    EXPECT_EQ(UrlPathOfRewrittenValue(row.value, Str255(row.page), refresh.copy.Context()), row.key) << row.value;
  }
  for (const auto& [key, kind] : stored) refresh.documents.NotePresent(Str255(key), kind);
  EXPECT_EQ(refresh.copy.RewritePages(log_).rewritten, 0);
  EXPECT_EQ(mirror_.Read("index.htm"), rewrittenPage);
  EXPECT_EQ(mirror_.Read("#https/cdn.localhost/css/site.css"), rewrittenCss);
}

}  // namespace
}  // namespace siltrow

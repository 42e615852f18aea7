/*
 * Exercises how the crawl's documents are classified and recorded. The first test feeds a table of
 * paths and content flags to KindOfDocument for two servers. The others note documents in a
 * RunDocuments, then read them back by URL path, by local file and as the list of pages and
 * stylesheets. They also cover recording from several threads and the frozen copy.
 */
#include "mirror/run_documents.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace siltrow {
namespace {

// The same host twice, with different ports and last flags; the table below expects stylesheets to
// be recognised for kTodays alone.
const ServerAddress kBare{"127.0.0.1", 0, false, true};
const ServerAddress kTodays{"127.0.0.1", 8080, false, false};

// The page flag outranks the name. Failing that, under kTodays either the CSS flag or a path
// ending in ".css" gives a stylesheet, with case and query ignored: "/dir/SITE.CSS?v=2" counts,
// while "/dir/site.css.gz" and "/dir/x.css/" end otherwise and do not.
TEST(KindOfDocument, PagesInEveryFormStylesheetsWithTodaysFormsOnly) {
  const struct {
    const char* path;
    bool isHtml;
    bool isCss;
    DocumentKind bare;
    DocumentKind todays;
  } cases[] = {
      {"/dir/page.htm", true, false, DocumentKind::kPage, DocumentKind::kPage},
      {"/dir/site.css", true, false, DocumentKind::kPage, DocumentKind::kPage},  // what the server says wins
      {"/dir/site.css", false, false, DocumentKind::kOther, DocumentKind::kStylesheet},
      {"/dir/SITE.CSS?v=2", false, false, DocumentKind::kOther, DocumentKind::kStylesheet},
      {"/dir/style.php", false, true, DocumentKind::kOther, DocumentKind::kStylesheet},
      {"/dir/site.css.gz", false, false, DocumentKind::kOther, DocumentKind::kOther},
      {"/dir/x.css/", false, false, DocumentKind::kOther, DocumentKind::kOther},
      {"/img/logo.gif", false, false, DocumentKind::kOther, DocumentKind::kOther},
      {"/.css", false, false, DocumentKind::kOther, DocumentKind::kStylesheet},
      // Another host's key is read by its path as an own path is.
      {"https://cdn.example/css/site.css?v=3", false, false, DocumentKind::kOther, DocumentKind::kStylesheet},
      {"https://cdn.example/font.css.woff2", false, false, DocumentKind::kOther, DocumentKind::kOther},
  };
  // Each row runs against both servers, and the path is printed on a mismatch because the line
  // number is the same for all rows.
  for (const auto& c : cases) {
    EXPECT_EQ(KindOfDocument(c.path, c.isHtml, c.isCss, kBare), c.bare) << c.path;
    EXPECT_EQ(KindOfDocument(c.path, c.isHtml, c.isCss, kTodays), c.todays) << c.path;
  }
}

TEST(RunDocuments, RecordsCopiesUnderTheirTypedNamesAndListsEachFileOnce) {
  RunDocuments documents("\\m", "Index.htm", NameRule::kBrowser);
  EXPECT_FALSE(documents.Holds("\\m\\a.htm"));
  // A path ending in a slash is stored under the default name, here \m\docs\Index.htm, so the next
  // note meets a file already recorded.
  documents.NotePresent("/docs/", DocumentKind::kPage);
  documents.NotePresent("/docs/Index.htm", DocumentKind::kPage);  // the same file
  // The third argument is the local name actually used, and it replaces the one the path alone
  // would give.
  documents.NotePresent("/about", DocumentKind::kPage, "\\m\\about.html");
  documents.NotePresent("/s/site.css", DocumentKind::kStylesheet);
  // Held and named like the rest, but absent from the list below, which has pages and stylesheets
  // only.
  documents.NotePresent("/img/logo.gif", DocumentKind::kOther);
  documents.NotePresent("https://cdn.example:8443/css/site.css", DocumentKind::kStylesheet);

  EXPECT_TRUE(documents.Holds("\\m\\docs\\Index.htm"));
  EXPECT_TRUE(documents.Holds("\\m\\about.html"));
  EXPECT_TRUE(documents.Holds("\\m\\img\\logo.gif"));
  EXPECT_EQ(documents.LocalName("/about"), "\\m\\about.html");
  EXPECT_EQ(documents.LocalName("/img/logo.gif"), "\\m\\img\\logo.gif");
  // Another host's copy goes below a directory for its scheme, and the port's colon becomes an
  // underscore.
  EXPECT_EQ(documents.LocalName("https://cdn.example:8443/css/site.css"), "\\m\\#https\\cdn.example_8443\\css\\site.css");
  EXPECT_TRUE(documents.Holds("\\m\\#https\\cdn.example_8443\\css\\site.css"));
  // A document confirmed later without a name keeps the typed one.
  documents.NotePresent("/about", DocumentKind::kPage);
  EXPECT_EQ(documents.LocalName("/about"), "\\m\\about.html");

  std::vector<std::string> listed;
  for (const RunDocuments::Listed& page : documents.ListedPages()) {
    listed.push_back(page.urlPath.str() + " " + page.localName.str() + (page.stylesheet ? " css" : ""));
  }
  // Five notes of pages or stylesheets plus the repeated "/about" give four entries, in the order
  // first noted; the shared file keeps "/docs/", the path that came first.
  EXPECT_EQ(listed, (std::vector<std::string>{"/docs/ \\m\\docs\\Index.htm", "/about \\m\\about.html",
                                              "/s/site.css \\m\\s\\site.css css",
                                              "https://cdn.example:8443/css/site.css "
                                              "\\m\\#https\\cdn.example_8443\\css\\site.css css"}));
}

// Fetchers record while scanners read: every record is seen whole.
TEST(RunDocuments, FetchersRecordAndReadFromManyThreads) {
  RunDocuments documents("\\m", "Index.htm", NameRule::kClassic);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The number t is captured by value, since the loop changes it while earlier threads still
    // run.
    threads.emplace_back([&documents, t] {
      for (int n = 0; n < kEach; ++n) {
        Str255 path("/t" + std::to_string(t) + "/p" + std::to_string(n) + ".htm");
        documents.NotePresent(path, DocumentKind::kPage);
        // Reads back at once, while the other threads are still adding records.
        EXPECT_TRUE(documents.Holds(documents.LocalName(path)));
      }
    });
  }
  // Joined before the count is read, so that all notes are in; destroying a thread that is still
  // joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  // No two paths are equal, so 4 threads with 500 pages each must leave 2000 entries.
  EXPECT_EQ(documents.ListedPages().size(), static_cast<std::size_t>(kThreads * kEach));
}

// The pass after the crawl reads a frozen copy: it answers as the record did when it was
// taken, names typed and plain alike, and no later note reaches it.
TEST(RunDocuments, FrozenCopyAnswersAsTheRecordDidWhenTaken) {
  RunDocuments documents("\\m", "Index.htm", NameRule::kBrowser);
  documents.NotePresent("/docs/", DocumentKind::kPage);
  documents.NotePresent("/about", DocumentKind::kPage, "\\m\\about.html");
  documents.NotePresent("/img/logo.gif", DocumentKind::kOther);
  const RunDocuments::Frozen frozen = documents.Freeze();
  documents.NotePresent("/late.htm", DocumentKind::kPage);
  // Renames a document noted before the freeze: the live record moves to the .png name, the copy
  // keeps .gif.
  documents.NotePresent("/img/logo.gif", DocumentKind::kOther, "\\m\\img\\logo.png");

  // Includes paths never noted, for which both must still work out the same name.
  for (const char* path : {"/docs/", "/docs/Index.htm", "/about", "/missing.htm"}) {
    EXPECT_EQ(frozen.LocalName(path), documents.LocalName(path)) << path;
  }
  EXPECT_EQ(frozen.LocalName("/about"), "\\m\\about.html");
  EXPECT_EQ(frozen.LocalName("/img/logo.gif"), "\\m\\img\\logo.gif");
  EXPECT_EQ(documents.LocalName("/img/logo.gif"), "\\m\\img\\logo.png");
  EXPECT_TRUE(frozen.Holds("\\m\\docs\\Index.htm"));
  EXPECT_TRUE(frozen.Holds("\\m\\img\\logo.gif"));
  EXPECT_FALSE(frozen.Holds("\\m\\late.htm"));
  EXPECT_TRUE(documents.Holds("\\m\\late.htm"));
  // Fatal on a mismatch, because the next line indexes the second entry. The image is held but not
  // listed, which leaves "/docs/" and "/about".
  ASSERT_EQ(frozen.ListedPages().size(), 2u);
  EXPECT_EQ(frozen.ListedPages()[1].localName, "\\m\\about.html");
  EXPECT_EQ(documents.ListedPages().size(), 3u);
}

}  // namespace
}  // namespace siltrow

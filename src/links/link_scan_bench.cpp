// Throughput of the link scan and the link rewrite on one generated 50 MB page: running text
// with markup, relative, absolute and external links, images and fragments, as a large site
// index would hold them. Prints MB/s (best of a few runs) for each, and the rewrite figure for
// a page of the same form whose links all differ; then the scan of the stored page, read in
// windows, as a bare host name and as the address forms of today's web read it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "crawl/url_table.h"
#include "links/link_extraction.h"
#include "links/link_rewriting.h"
#include "mirror/local_paths.h"
#include "log/activity_log.h"
#include "testsupport/bench_timing.h"
#include "testsupport/temp_dir.h"

namespace {

using siltrow::Str255;

constexpr std::size_t kPageBytes = 50u * 1000u * 1000u;
constexpr int kRuns = 5;
// A site index names a few hundred pages again and again; a page of every link distinct shows
// the cost of forming each link's file URL afresh.
constexpr unsigned kRepeatedTargets = 300;
constexpr unsigned kDistinctTargets = 1000u * 1000u * 1000u;

std::string GeneratePage(unsigned targets) {
  std::string page = "<HTML><HEAD><TITLE>Index</TITLE></HEAD><BODY>\r\n";
  page.reserve(kPageBytes + 1024);
  for (unsigned n = 0; page.size() < kPageBytes; ++n) {
    unsigned target = (n * 7919u) % targets;
    std::string number = std::to_string(target);
    page += "<P>Paragraph " + std::to_string(n) + " tells of item " + number +
            ", with <B>bold</B> and <I>slanted</I> words, a comparison a < b in running text, "
            "and the link <A HREF=\"item" + number + ".htm\">item " + number + "</A>. ";
    switch (n % 5) {
      case 0: page += "<IMG SRC=\"img/pic" + number + ".gif\" WIDTH=\"32\" HEIGHT=\"32\" ALT=\"picture\">"; break;
      case 1: page += "See <A HREF=\"http://elsewhere.example/page" + number + ".htm\">elsewhere</A>."; break;
      case 2: page += "Up: <A HREF=\"../up" + number + ".htm#top\">up</A>."; break;
      case 3: page += "<A HREF=\"/abs/part" + number + "\">part</A> and <A HREF=\"#sec" + number + "\">here</A>."; break;
      default: page += "<A href = \"sub/deeper" + number + ".htm\" target=\"_top\">deeper</A>."; break;
    }
    page += "</P>\r\n";
  }
  page += "</BODY></HTML>\r\n";
  return page;
}

}  // namespace

int main() {
  siltrow::testing::TempDir mirror;
  Str255 mirrorPath(mirror.path());
  const siltrow::LinkScope scope{mirrorPath, "Index.htm", "HTM GIF JPG"};
  const siltrow::ActivityLog log{Str255()};
  siltrow::UrlTable table(5);
  siltrow::LinkScanner scanner(scope, 5, siltrow::kClassicPathBound, false, log);
  siltrow::TableSink sink(table);
  Str255 localName = siltrow::LocalFileName(mirrorPath, "/dir/page.htm", scope.defaultName);
  mirror.Write("dir/page.htm", "");
  std::string mirrorUrl = siltrow::LocalCopyUrl(mirrorPath, "/", scope.defaultName);

  const std::string page = GeneratePage(kRepeatedTargets);
  double scan = siltrow::testing::BestMegabytesPerSecond(page.size(), kRuns, [&] {
    table.Clear();
    scanner.ScanDocument(page.data(), page.size(), "/dir/", 1, sink, mirrorUrl);
  });
  std::uint16_t queued = table.UrlCount();
  double rewrite = siltrow::testing::BestMegabytesPerSecond(page.size(), kRuns, [&] {
    siltrow::RewriteDocument(localName, page.data(), page.size(), "/dir/", scope, log);
  });
  std::size_t rewrittenBytes = mirror.Read("dir/page.htm").size();
  const std::string distinctPage = GeneratePage(kDistinctTargets);
  double rewriteDistinct = siltrow::testing::BestMegabytesPerSecond(distinctPage.size(), kRuns, [&] {
    siltrow::RewriteDocument(localName, distinctPage.data(), distinctPage.size(), "/dir/", scope, log);
  });

  mirror.Write("dir/stored.htm", page);
  siltrow::LinkScanner todays(scope, 5, siltrow::kClassicPathBound, false, log);
  todays.UseServer(siltrow::ServerAddress{"127.0.0.1", 8080, false, false});
  double storedBare = siltrow::testing::BestMegabytesPerSecond(page.size(), kRuns, [&] {
    table.Clear();
    scanner.ProcessDocument("/dir/stored.htm", 1, siltrow::DocumentKind::kPage, sink);
  });
  double storedTodays = siltrow::testing::BestMegabytesPerSecond(page.size(), kRuns, [&] {
    table.Clear();
    todays.ProcessDocument("/dir/stored.htm", 1, siltrow::DocumentKind::kPage, sink);
  });

  std::printf("page: %.1f MB, %u links queued, rewritten copy %.1f MB\n", page.size() / 1e6,
              static_cast<unsigned>(queued), rewrittenBytes / 1e6);
  std::printf("scan:    %8.1f MB/s\n", scan);
  std::printf("rewrite: %8.1f MB/s\n", rewrite);
  std::printf("rewrite, every link distinct: %8.1f MB/s\n", rewriteDistinct);
  std::printf("stored page, bare host name: %8.1f MB/s\n", storedBare);
  std::printf("stored page, today's forms:  %8.1f MB/s\n", storedTodays);
  return 0;
}

// Throughput of the relative rewrite on a generated 1 MB page holding 10 000 links: relative
// and directory links, absolute links of the own server, external links and fragments, half of
// the targets in the mirror. Prints MB/s (best of a few runs) for the rewrite, for the rewrite
// of its own result, for the rewrite through the pass's window, for the refresh's question
// through that window (does a value of the rewritten page change? it does not), for an index
// that names a few documents with a fragment per link, and for reading every value of the
// result back; then, with today's forms, for a page whose external links lead to a CDN whose
// copies are in the mirror for half of them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "links/relative_links.h"
#include "testsupport/bench_timing.h"
#include "mirror/local_paths.h"

namespace {

using siltrow::Str255;

constexpr std::size_t kPageBytes = 1000u * 1000u;
constexpr unsigned kLinks = 10000;
constexpr unsigned kRepeatedTargets = 300;
constexpr int kRuns = 20;

// `targets` distinct targets named in turn; a site's navigation names a few hundred again and again.
// The external links lead to `external` followed by a number and ".htm".
std::string GeneratePage(unsigned targets, std::string_view external = "http://elsewhere.example/p") {
  std::string page = "<HTML><HEAD><TITLE>Index</TITLE></HEAD><BODY>\r\n";
  page.reserve(kPageBytes + 4096);
  for (unsigned n = 0; n < kLinks; ++n) {
    std::string number = std::to_string(n % targets);
    switch (n % 6) {
      case 0: page += "<A HREF=\"item" + number + ".htm\">item</A> "; break;
      case 1: page += "<IMG SRC='img/pic" + number + ".gif' WIDTH=32>"; break;
      case 2: page += "<a href=../up" + number + ".htm#top>up</a> "; break;
      case 3: page += "<A HREF=\"sub" + number + "/\">dir</A> "; break;
      case 4: page += "<A HREF=\"http://127.0.0.1:8080/abs/part" + number + ".htm\">abs</A> "; break;
      default: page += "<A HREF=\"" + std::string(external) + number + ".htm\">ext</A> <a href=\"#s\">s</a>"; break;
    }
    // Running text, so that the page reaches its size with the links spread over it.
    std::size_t textBytes = kPageBytes / kLinks > 50 ? kPageBytes / kLinks - 50 : 0;
    page += "<P>" + std::string(textBytes, 'w') + "</P>\r\n";
  }
  page += "</BODY></HTML>\r\n";
  return page;
}

// An index: `kLinks` links to `documents` documents, each link with a fragment of its own.
std::string GenerateIndex(unsigned documents) {
  std::string page = "<HTML><BODY>\r\n";
  for (unsigned n = 0; n < kLinks; ++n) {
    page += "<LI><A HREF=\"item" + std::to_string(n % documents) + ".htm#entry" + std::to_string(n) +
            "\">entry</A> " + std::string(40, 'w') + "</LI>\r\n";
  }
  page += "</BODY></HTML>\r\n";
  return page;
}

// RewriteRelativeInWindows of `page` read 64 KiB at a time, as the pass reads a stored page;
// the bytes written, unless only asked whether a value changes.
std::string RewriteThroughWindows(const std::string& page, const Str255& pagePath,
                                  const siltrow::RelativeLinkContext& context, bool changesOnly, bool& changed) {
  std::string written;
  std::size_t at = 0;
  siltrow::RewriteRelativeInWindows(
      [&](char* buffer, std::size_t count) {
        std::size_t take = std::min({count, std::size_t{64 * 1024}, page.size() - at});
        std::copy_n(page.data() + at, take, buffer);
        at += take;
        return static_cast<std::int64_t>(take);
      },
      [&](std::string_view bytes) {
        written += bytes;
        return true;
      },
      pagePath, context, page.size(), siltrow::RewriteWindow{}, changesOnly, changed);
  return written;
}

}  // namespace

int main() {
  const Str255 mirrorPath("/tmp/mirror");
  // Looked up by the name's view, as the run's own test would, without a copy per link.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_set<std::string, NameHash, std::equal_to<>> copies;
  siltrow::RelativeLinkContext context;
  context.mirrorPath = mirrorPath;
  context.defaultName = siltrow::Str255("Index.htm");
  context.origin = "http://127.0.0.1:8080";
  context.ownOrigins = {"http://localhost:8080"};
  context.localName = [&](const Str255& urlPath) { return siltrow::LocalFileName(mirrorPath, urlPath, context.defaultName); };
  context.copyExists = [&](const Str255& local) { return copies.find(local.view()) != copies.end(); };
  for (unsigned n = 0; n < kLinks; n += 2) {
    std::string number = std::to_string(n);
    for (std::string path : {"/dir/item" + number + ".htm", "/dir/img/pic" + number + ".gif", "/up" + number + ".htm",
                             "/dir/sub" + number + "/", "/abs/part" + number + ".htm"}) {
      copies.insert(context.localName(Str255(path)).str());
    }
  }

  const std::string page = GeneratePage(kLinks);
  const Str255 pagePath("/dir/page.htm");
  std::string rewritten;
  double rewrite = siltrow::testing::BestMegabytesPerSecond(page.size(), kRuns, [&] { rewritten = siltrow::RewriteRelative(page, pagePath, context); });
  std::string again;
  double rewriteAgain = siltrow::testing::BestMegabytesPerSecond(rewritten.size(), kRuns, [&] { again = siltrow::RewriteRelative(rewritten, pagePath, context); });
  std::size_t values = 0;
  double readBack = siltrow::testing::BestMegabytesPerSecond(rewritten.size(), kRuns, [&] {
    values = 0;
    siltrow::LinkValueCursor cursor(rewritten);
    siltrow::LinkValueSpan span;
    while (cursor.Next(span)) {
      values += siltrow::UrlPathOfRewrittenValue(std::string_view(rewritten).substr(span.start, span.size), pagePath,
                                                 context).has_value();
    }
  });

  // The pass reads pages through a window; the same page read 64 KiB at a time.
  std::string windowed;
  bool changed = false;
  double rewriteWindowed = siltrow::testing::BestMegabytesPerSecond(page.size(), kRuns, [&] {
    windowed = RewriteThroughWindows(page, pagePath, context, false, changed);
  });
  // A refresh asks of every page whether a value changes; of a rewritten page, none does.
  bool changedAgain = true;
  double askWindowed = siltrow::testing::BestMegabytesPerSecond(rewritten.size(), kRuns, [&] {
    RewriteThroughWindows(rewritten, pagePath, context, true, changedAgain);
  });
  const bool sameInWindows = windowed == rewritten;

  const bool stable = again == rewritten;
  const std::string repeating = GeneratePage(kRepeatedTargets);
  double rewriteRepeating = siltrow::testing::BestMegabytesPerSecond(repeating.size(), kRuns, [&] { rewritten = siltrow::RewriteRelative(repeating, pagePath, context); });
  const std::string index = GenerateIndex(kRepeatedTargets);
  std::string indexRewritten;
  double rewriteIndex = siltrow::testing::BestMegabytesPerSecond(index.size(), kRuns, [&] { indexRewritten = siltrow::RewriteRelative(index, pagePath, context); });

  std::printf("page: %.2f MB, %u links, rewritten %.2f MB, %s the second time\n", page.size() / 1e6, kLinks,
              again.size() / 1e6, stable ? "unchanged" : "CHANGED");
  std::printf("rewrite:        %8.1f MB/s\n", rewrite);
  std::printf("rewrite again:  %8.1f MB/s\n", rewriteAgain);
  std::printf("rewrite in windows: %8.1f MB/s, %s\n", rewriteWindowed, sameInWindows ? "the same bytes" : "OTHER BYTES");
  std::printf("asked whether the rewritten page changes, in windows: %8.1f MB/s, %s\n", askWindowed,
              changedAgain ? "CHANGED" : "unchanged");
  std::printf("rewrite, %u targets named again and again: %8.1f MB/s\n", kRepeatedTargets, rewriteRepeating);
  std::printf("rewrite of an index, %u documents, a fragment per link: %8.1f MB/s, %s\n", kRepeatedTargets,
              rewriteIndex, indexRewritten != index ? "rewritten" : "UNCHANGED");
  std::printf("read back %zu values: %8.1f MB/s\n", values, readBack);

  // Today's forms: names by the browser rule, and the external links lead to another host.
  siltrow::RelativeLinkContext todays = context;
  todays.todaysForms = true;
  todays.nameRule = siltrow::NameRule::kBrowser;
  todays.localName = [&](const Str255& key) {
    return siltrow::LocalFileName(mirrorPath, key, todays.defaultName, siltrow::NameRule::kBrowser);
  };
  for (unsigned n = 0; n < kLinks; n += 2) copies.insert(todays.localName(Str255("https://cdn.localhost/p" + std::to_string(n) + ".htm")).str());
  const std::string cdnPage = GeneratePage(kLinks, "https://cdn.localhost/p");
  std::string cdnRewritten;
  double rewriteCdn = siltrow::testing::BestMegabytesPerSecond(cdnPage.size(), kRuns, [&] { cdnRewritten = siltrow::RewriteRelative(cdnPage, pagePath, todays); });
  std::size_t cdnValues = 0;
  double readBackCdn = siltrow::testing::BestMegabytesPerSecond(cdnRewritten.size(), kRuns, [&] {
    cdnValues = 0;
    siltrow::LinkValueCursor cursor(cdnRewritten);
    siltrow::LinkValueSpan span;
    while (cursor.Next(span)) {
      cdnValues += siltrow::UrlPathOfRewrittenValue(std::string_view(cdnRewritten).substr(span.start, span.size),
                                                    pagePath, todays).has_value();
    }
  });
  std::printf("today's forms, external links to a CDN: rewrite %8.1f MB/s, %s the second time; read back %zu values: %8.1f MB/s\n",
              rewriteCdn, siltrow::RewriteRelative(cdnRewritten, pagePath, todays) == cdnRewritten ? "unchanged" : "CHANGED",
              cdnValues, readBackCdn);
  return 0;
}

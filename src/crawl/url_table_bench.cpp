// Cost of the URL table per document as a crawl uses it, at 500, 10,000, 100,000 and 1,000,000
// entries: each document is picked with NextPending, offers ten links (three new ones, queued
// with AddUrl, and seven the table knows, as a site's navigation repeats), each asked with
// IsKnownUrl first, and is marked done. Prints nanoseconds per document (best of a few runs)
// and the heap bytes per entry, counted by the allocator of this program, with and beyond the
// bytes of the paths themselves. Flat figures are the target.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "crawl/url_table.h"

namespace {

// Live and peak bytes handed out by operator new: each block carries its size in front.
std::size_t live_bytes = 0;
std::size_t peak_bytes = 0;
constexpr std::size_t kBlockHead = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  void* block = std::malloc(size + kBlockHead);
  if (!block) std::abort();
  *static_cast<std::size_t*>(block) = size;
  live_bytes += size;
  peak_bytes = std::max(peak_bytes, live_bytes);
  return static_cast<char*>(block) + kBlockHead;
}

void Release(void* pointer) {
  if (!pointer) return;
  void* block = static_cast<char*>(pointer) - kBlockHead;
  live_bytes -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }

namespace {

using siltrow::Str255;
using siltrow::UrlTable;

constexpr std::uint32_t kNewLinksPerPage = 3;
constexpr std::uint32_t kKnownLinksPerPage = 7;
// A site's navigation: the pages that most pages link to.
constexpr std::uint32_t kNavigationPages = 300;

void AppendDecimal(Str255& text, std::uint32_t value) {
  char digits[10];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text += std::string_view(digits, static_cast<std::size_t>(end - digits));
}

// Path number `n` of a documentation tree: a few hundred directories, paths of 45 to 60
// characters. Written afresh for every link, as the link scan hands over a link it has just
// read, so that only the table's own memory is far away.
Str255 SitePath(std::uint32_t n) {
  Str255 path("/usr/share/doc/package/html/section");
  AppendDecimal(path, n % 317);
  path += "/page-";
  AppendDecimal(path, n);
  path += ".html";
  return path;
}

struct Figures {
  double nanosecondsPerDocument = 1e30;
  std::size_t heapBytes = 0;  // held by the table once the crawl is over
  std::size_t peakBytes = 0;  // the most held at any moment, the growth of its arrays included
};

// One crawl of the whole site, best of `runs`. The known links of a page are the navigation's,
// or, with `spread`, any page queued so far, which defeats every cache.
Figures Crawl(std::uint32_t count, bool spread, int runs) {
  Figures figures;
  for (int run = 0; run < runs; ++run) {
    std::size_t before = live_bytes;
    peak_bytes = live_bytes;
    auto start = std::chrono::steady_clock::now();
    UrlTable table(255, count, 255);
    table.AddUrl(SitePath(0), 1);
    std::uint32_t queued = 1;
    std::uint32_t documents = 0;
    std::uint32_t mix = 1;
    for (std::uint32_t index = table.NextPending(0); index <= table.UrlCount(); index = table.NextPending(index)) {
      for (std::uint32_t link = 0; link < kNewLinksPerPage + kKnownLinksPerPage; ++link) {
        mix = mix * 1103515245u + 12345u;
        std::uint32_t known = (mix >> 8) % (spread ? queued : std::min(queued, kNavigationPages));
        Str255 path = SitePath(link < kNewLinksPerPage && queued < count ? queued : known);
        if (!table.IsKnownUrl(path)) {
          table.AddUrl(path, 2);
          ++queued;
        }
      }
      table.MarkDone(index);
      ++documents;
    }
    std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    figures.nanosecondsPerDocument = std::min(figures.nanosecondsPerDocument, elapsed.count() / documents);
    figures.heapBytes = live_bytes - before;
    figures.peakBytes = peak_bytes - before;
    if (documents != count || table.PendingCount() != 0) std::printf("crawl incomplete!\n");
  }
  return figures;
}

// The part of a document's figure that is not the table's: writing its ten links.
double MakingLinksPerDocument(std::uint32_t count, int runs) {
  double best = 1e30;
  std::size_t sink = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    for (std::uint32_t document = 0; document < count; ++document) {
      for (std::uint32_t link = 0; link < kNewLinksPerPage + kKnownLinksPerPage; ++link) {
        sink += SitePath(document * 7 + link).size();
      }
    }
    std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / count);
  }
  if (sink == 0) std::printf("no links!\n");
  return best;
}

}  // namespace

int main() {
  std::printf("%10s %14s %14s %16s %12s %12s %12s\n", "documents", "links ns/doc", "table (nav)", "table (spread)",
              "bytes/entry", "beyond path", "peak beyond");
  for (std::uint32_t count : {500u, 10000u, 100000u, 1000000u}) {
    std::size_t pathBytes = 0;
    for (std::uint32_t n = 0; n < count; ++n) pathBytes += SitePath(n).size();
    int runs = count >= 1000000u ? 2 : 5;
    // The heap bytes do not depend on the pattern: the same paths are queued.
    Figures navigation = Crawl(count, false, runs);
    Figures spread = Crawl(count, true, runs);
    double perEntry = static_cast<double>(navigation.heapBytes) / count;
    double pathsPerEntry = static_cast<double>(pathBytes) / count;
    double links = MakingLinksPerDocument(count, runs);
    std::printf("%10u %14.1f %14.1f %16.1f %12.1f %12.1f %12.1f\n", count, links,
                navigation.nanosecondsPerDocument - links, spread.nanosecondsPerDocument - links, perEntry,
                perEntry - pathsPerEntry,
                static_cast<double>(navigation.peakBytes) / count - pathsPerEntry);
  }
  std::printf("(ns per document, best of a few runs; a document offers %u links: %u new ones and %u the\n"
              " table knows, from the %u pages of the navigation, or, spread, from anywhere; the table's\n"
              " figures are the crawl's less the writing of the links; paths of about 50 bytes)\n",
              kNewLinksPerPage + kKnownLinksPerPage, kNewLinksPerPage, kKnownLinksPerPage, kNavigationPages);
}

// Cost of the schedule per document as a crawl uses it, at 10,000 and 100,000 entries: each
// document is taken, ends stored and offers three new links. Three mixes of keys: the own
// server alone (a site of old), one link in three on one of three other hosts, and the same
// with every take preferring one of those hosts (a worker whose kept connection leads there),
// which makes Take look past own entries. Prints nanoseconds per document, best of a few runs;
// flat figures, and the mixes near the own server's, are the target.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "crawl/crawl_schedule.h"

namespace {

using siltrow::Claim;
using siltrow::CrawlSchedule;
using siltrow::DocumentEnd;
using siltrow::Ending;
using siltrow::OfferedPath;
using siltrow::Str255;
using siltrow::Taken;
using siltrow::UrlTable;

constexpr std::uint32_t kNewLinksPerPage = 3;
constexpr int kRuns = 3;

enum class Mix { kOwnOnly, kOtherHosts, kPreferOtherHost };

std::string KeyOf(std::uint32_t n, Mix mix) {
  const std::string path = "/d" + std::to_string(n / 100) + "/p" + std::to_string(n) + ".htm";
  if (mix == Mix::kOwnOnly || n % 3 != 0) return path;
  return "https://cdn" + std::to_string(n % 9 / 3) + ".example" + path;
}

// Nanoseconds per document of one crawl of `documents` entries.
double Crawl(std::uint32_t documents, Mix mix) {
  UrlTable table(255, documents + kNewLinksPerPage + 1, 255);
  // One name per document, as a mirror's local name.
  CrawlSchedule schedule(
      table, [](const Str255& key) { return std::vector<std::string>{key.str()}; }, 0,
      siltrow::ServerAddress{});
  schedule.Start(Str255("/index.htm"));
  std::uint32_t next = 1;
  std::vector<std::string> keys;
  std::vector<OfferedPath> links;
  const std::optional<std::uint16_t> prefer =
      mix == Mix::kPreferOtherHost ? std::optional<std::uint16_t>(1) : std::nullopt;
  auto start = std::chrono::steady_clock::now();
  std::uint32_t ended = 0;
  for (;;) {
    Taken taken = schedule.Take(0, prefer);
    if (taken.kind != Taken::Kind::kFetch) break;
    keys.clear();
    links.clear();
    for (std::uint32_t n = 0; n < kNewLinksPerPage && next < documents; ++n) keys.push_back(KeyOf(next++, mix));
    for (const std::string& key : keys) links.push_back(OfferedPath{key, 2});
    Ending ending;
    ending.end = DocumentEnd::kStored;
    schedule.End(taken.claim, ending, links, 0);
    ++ended;
  }
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / std::max<std::uint32_t>(ended, 1);
}

}  // namespace

int main() {
  const char* names[] = {"own server only", "1 in 3 on other hosts", "  and preferring one"};
  std::printf("%-24s %14s %14s\n", "ns per document", "10,000", "100,000");
  for (Mix mix : {Mix::kOwnOnly, Mix::kOtherHosts, Mix::kPreferOtherHost}) {
    std::printf("%-24s", names[static_cast<int>(mix)]);
    for (std::uint32_t documents : {10000u, 100000u}) {
      double best = 0;
      for (int run = 0; run < kRuns; ++run) {
        double ns = Crawl(documents, mix);
        best = run == 0 ? ns : std::min(best, ns);
      }
      std::printf(" %14.0f", best);
    }
    std::printf("\n");
  }
  return 0;
}

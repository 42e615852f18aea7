/*
 * Checks the whole summary line, with and without documents from other hosts.
 */
#include "run/run_reports.h"

#include <gtest/gtest.h>

#include <string>

namespace siltrow {
namespace {

TEST(SummaryLine, SaysHowManyCameFromOtherHostsOnlyWhenAnyDid) {
  struct Case {
    int fromOtherHosts;
    const char* line;
  };
  const Case cases[] = {
      {0, "Done: 7 fetched, 2 not modified, 1 errors, 1 skipped; 1.5 MiB in 2.5 s"},
      {3, "Done: 7 fetched, 2 not modified, 1 errors, 1 skipped; 3 from other hosts; 1.5 MiB in 2.5 s"},
  };
  UrlTable table(5, 10, 255);
  // Stays pending because nothing fetches it, which gives the "1 errors" of both lines.
  table.AddUrl(Str255("/missing.htm"), 1);
  for (const Case& c : cases) {
    CrawlCounts counts;
    counts.fetched = 7;
    counts.notModified = 2;
    counts.skipped = 1;
    // 1536 KiB is 1.5 MiB, and the 2500 ms below read as 2.5 s.
    counts.bytesStored = 1536 * 1024;
    counts.fromOtherHosts = c.fromOtherHosts;
    EXPECT_EQ(SummaryLine(counts, table, 2500), c.line);
  }
}

}  // namespace
}  // namespace siltrow

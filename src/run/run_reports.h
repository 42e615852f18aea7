// What the user reads of the run's fetches: the live console of a single connection, the
// gathered lines of parallel ones, and the summary line. Callers: the fetch pool's workers
// (one report each) and the run's end.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/crawl_schedule.h"
#include "http/document_fetch.h"
#include "log/activity_log.h"

namespace siltrow {

// The console of one fetch when a single connection fetches: each step shows as it happens,
// on one console line, and each line reaches the log at once.
class LiveReport final : public FetchReport {
 public:
  explicit LiveReport(const ActivityLog& log) : log_(log) {}

  void Step(FetchStep step, int value) override;
  void Line(std::string_view text) override;
  void Reason(std::string_view text) override;
  // The bytes of a long body as they arrive, on a terminal at most ten times a second; a body
  // that ends within the first tenth shows nothing.
  void Body(std::int64_t received, std::int64_t declared) override;

 private:
  static constexpr std::int64_t kProgressEvery = 100;
  void EndProgress();

  const ActivityLog& log_;
  std::int64_t next_progress_ = 0;
  bool showing_ = false;
};

// The lines of one fetch among several in flight, gathered until its document ends so that
// they reach the log together; reasons go to standard error at once, one whole line at a time.
class GatheredReport final : public FetchReport {
 public:
  explicit GatheredReport(std::mutex& errorLock) : error_lock_(errorLock) {}

  void Step(FetchStep, int) override {}
  void Line(std::string_view text) override { lines_.emplace_back(text); }
  void Reason(std::string_view text) override;
  void Body(std::int64_t, std::int64_t) override {}
  // The lines gathered since the last call.
  std::vector<std::string> Take();

 private:
  std::mutex& error_lock_;  // shared by every report of the run's fetches
  std::vector<std::string> lines_;
};

// The status line of a run on a terminal with today's address forms: documents done and known,
// MiB stored, the rate, the time so far and an estimate of what is left, drawn a few times a
// second at the foot of the console. Every worker may update it.
class StatusLine {
 public:
  explicit StatusLine(std::int64_t start) : start_(start) {}
  ~StatusLine();
  // Draws the figures of `done` of `known` documents and `bytes` stored, unless the line was
  // drawn less than a quarter of a second ago.
  void Update(std::uint32_t done, std::uint32_t known, std::int64_t bytes);

 private:
  static constexpr std::int64_t kEvery = 250;
  std::mutex mu_;
  const std::int64_t start_;
  std::int64_t next_ = 0;  // guarded by mu_
};

// The line that a document which needs the user's eyes shows on a console with a status line:
// its outcome (the last of its lines), after its path unless the outcome names it. Empty for a
// document whose lines hold no outcome.
std::string OutcomeLine(const std::string& path, const std::vector<std::string>& lines);

// What the run did, for the console: "Done: 47 fetched, 0 not modified, 2 errors, 0 skipped;
// 3.2 MiB in 0.4 s", with "; 9 from other hosts" after the counts when some of the documents
// present came from other hosts, and when the table had no room for some links "; 37 links not queued:
// table full (MaxDocuments=512)", and when robots.txt kept some from the table "; 5 links not
// queued: robots.txt", and when a file could not be written "; could not store everything: "
// and `lostReason`, the first reason. The errors are the documents still missing at the end,
// however many passes tried them, and those the server said are gone.
std::string SummaryLine(const CrawlCounts& counts, const UrlTable& table, std::int64_t milliseconds,
                        std::string_view lostReason = {});

}  // namespace siltrow

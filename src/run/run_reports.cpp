/*
 * Turns the events of fetches and the totals of a run into text for the user. A LiveReport writes
 * to the console as events arrive, and closes an open progress display before a step or a log
 * line. A GatheredReport holds its lines until Take hands them over, and only its reasons go out
 * at once. StatusLine limits its own drawing by the clock, while OutcomeLine and SummaryLine just
 * build strings and leave the printing to the caller.
 */
#include "run/run_reports.h"

#include <cstdio>
#include <utility>

#include "host/clock.h"
#include "host/console.h"
#include "support/bounded_text.h"

namespace siltrow {

void LiveReport::Step(FetchStep step, int value) {
  EndProgress();
  switch (step) {
    case FetchStep::kKept:
      host::ConsoleWrite("  Kept.");
      break;
    case FetchStep::kAttempt:
      host::ConsoleWrite(("  Attempt: " + DecimalText(value) + ",").view());
      break;
    case FetchStep::kSearching:
      host::ConsoleWrite("  Searching..");
      break;
    case FetchStep::kConnected:
      host::ConsoleWrite("  Connect.");
      break;
    case FetchStep::kAnswered:
      host::ConsoleWrite(("  Code: " + DecimalText(value)).view());
      break;
    case FetchStep::kLineEnd:
      host::ConsoleLineEnd();
      break;
  }
}

void LiveReport::Line(std::string_view text) {
  EndProgress();
  log_.LogLine(text);
}

void LiveReport::Reason(std::string_view text) { host::ConsoleErrorLine(text); }

// The first call for a body only sets the time of the first drawing: at 5000 ms it sets 5100, a
// call at 5099 draws nothing, and one at 5130 draws and sets 5230.
void LiveReport::Body(std::int64_t received, std::int64_t declared) {
  std::int64_t now = host::MonotonicMilliseconds();
  if (next_progress_ == 0) next_progress_ = now + kProgressEvery;
  if (now < next_progress_) return;
  next_progress_ = now + kProgressEvery;
  char text[64];
  double mebibytes = static_cast<double>(received) / (1024.0 * 1024.0);
  // A declared length of 0 or less leaves the percentage out, which also keeps the division from a
  // zero. 1500000 of 2000000 bytes shows as "  1.4 MiB (75%)".
  if (declared > 0) {
    std::snprintf(text, sizeof text, "  %.1f MiB (%d%%)", mebibytes, static_cast<int>(received * 100 / declared));
  } else {
    std::snprintf(text, sizeof text, "  %.1f MiB", mebibytes);
  }
  host::ConsoleProgress(text);
  showing_ = true;
}

void LiveReport::EndProgress() {
  // Zero marks that no body is under way, so the next one waits its own 100 ms before it shows.
  next_progress_ = 0;
  if (showing_) host::ConsoleProgressEnd();
  showing_ = false;
}

void GatheredReport::Reason(std::string_view text) {
  std::lock_guard<std::mutex> hold(error_lock_);
  host::ConsoleErrorLine(text);
}

// Leaves an empty list behind, so the same report can gather the next document's lines.
std::vector<std::string> GatheredReport::Take() { return std::exchange(lines_, {}); }

StatusLine::~StatusLine() { host::ConsoleStatusEnd(); }

void StatusLine::Update(std::uint32_t done, std::uint32_t known, std::int64_t bytes) {
  // Held through the drawing as well as the time check, so two workers cannot both pass the check
  // or draw at once.
  std::lock_guard<std::mutex> hold(mu_);
  std::int64_t now = host::MonotonicMilliseconds();
  if (now < next_) return;
  next_ = now + kEvery;
  const double seconds = static_cast<double>(now - start_) / 1000.0;
  const double mebibytes = static_cast<double>(bytes) / (1024.0 * 1024.0);
  char text[160];
  int length = std::snprintf(text, sizeof text, "%u of %u documents, %.1f MiB, %.1f MiB/s, %.0f s", done, known,
                             mebibytes, seconds > 0 ? mebibytes / seconds : 0.0, seconds);
  // The estimate takes the average pace so far: 30 of 120 documents in 15 s leave 15 * 90 / 30 =
  // 45 s. The conditions prevent a division by zero and an unsigned wrap of known - done, and
  // append only to a text that was not cut.
  if (done > 0 && known > done && length > 0 && static_cast<std::size_t>(length) < sizeof text) {
    std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ", about %.0f s left",
                  seconds * static_cast<double>(known - done) / static_cast<double>(done));
  }
  host::ConsoleStatus(text);
}

std::string OutcomeLine(const std::string& path, const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  std::string_view outcome = lines.back();
  while (!outcome.empty() && outcome.front() == ' ') outcome.remove_prefix(1);
  if (outcome.empty()) return {};
  if (outcome.find(path) != std::string_view::npos) return std::string(outcome);
  return path + ": " + std::string(outcome);
}

std::string SummaryLine(const CrawlCounts& counts, const UrlTable& table, std::int64_t milliseconds,
                        std::string_view lostReason) {
  char text[160];
  // Documents still pending in the table and those counted as gone add up to the errors.
  std::snprintf(text, sizeof text, "Done: %d fetched, %d not modified, %d errors, %d skipped", counts.fetched,
                counts.notModified, static_cast<int>(table.PendingCount()) + counts.gone, counts.skipped);
  std::string line = text;
  if (counts.fromOtherHosts > 0) line += "; " + std::to_string(counts.fromOtherHosts) + " from other hosts";
  std::snprintf(text, sizeof text, "; %.1f MiB in %.1f s", static_cast<double>(counts.bytesStored) / (1024.0 * 1024.0),
                static_cast<double>(milliseconds) / 1000.0);
  line += text;
  if (table.DroppedCount() > 0) {
    line += "; " + std::to_string(table.DroppedCount()) + " links not queued: table full (MaxDocuments=" +
            std::to_string(table.Capacity()) + ")";
  }
  if (counts.robotsRefused > 0) line += "; " + std::to_string(counts.robotsRefused) + " links not queued: robots.txt";
  if (!lostReason.empty()) line += "; could not store everything: " + std::string(lostReason);
  return line;
}

}  // namespace siltrow

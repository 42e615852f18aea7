// The run: start-up, the settings echo, the crawl passes and the end of the run. One MirrorRun
// owns the settings, the log and the URL table for the whole run, and one fetcher per
// connection (its kept connection, header buffer and link scanner); every document goes
// through FetchDocument, and the pages fetched go to the fetcher's scanner, whose links reach
// the table batch by batch while the page is scanned.
#include "run/mirror_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crawl/url_table.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/files.h"
#include "host/signals.h"
#include "host/tls.h"
#include "http/document_fetch.h"
#include "http/header_lines.h"
#include "links/link_extraction.h"
#include "links/relative_copy.h"
#include "log/activity_log.h"
#include "mirror/known_directories.h"
#include "mirror/local_paths.h"
#include "mirror/run_documents.h"
#include "settings/settings.h"
#include "support/bounded_text.h"
#include "support/http_date.h"
#include "support/server_address.h"

namespace siltrow {
namespace {

constexpr std::string_view kQuitHint = "Press \"Q\" to quit program between two requests.";
constexpr std::string_view kHaltedMessage = "Siltrow Halted.";
constexpr std::string_view kMirrorInUseMessage = "Mirror in use by another run: ";

constexpr int kQuitKey = 'Q';
// The start document is level 1; the links found in a level-n page are queued at n + 1.
constexpr std::uint8_t kStartLevel = 1;
// The date texts of the run are written unshifted: the clock's local time, labelled GMT.
constexpr std::int32_t kDateOffsetHours = 0;

std::string_view TrueFalse(bool value) { return value ? "True" : "False"; }

Str255 DateNow() { return HttpDate(host::ReadLocalClock(), kDateOffsetHours); }

// True when an upper-case Q is among the keys waiting, all of which are read: a Q typed after
// another key still stops the run. A stop signal counts as Q.
bool QuitKeyPressed() {
  if (host::StopSignal() != 0) return true;
  bool quit = false;
  while (host::KeyWaiting()) {
    if (host::ReadKey() == kQuitKey) quit = true;
  }
  return quit;
}

// What the link scan and the rewrite need of the settings.
LinkScope ScopeOf(const Settings& settings) {
  return LinkScope{settings.MirrorPath, settings.DefaultName, settings.Extentions};
}

// The longest path a table entry keeps: the classic 79 characters for a bare host name, the
// whole path for the address forms of today's web, whose paths are often longer.
std::size_t PathBoundOf(const ServerAddress& server) {
  return server.bare ? kClassicPathBound : Str255::kBound;
}

// What the fetch needs of the settings. The settings check has made sure the address parses.
FetchOptions FetchOptionsOf(const SettingsReading& reading, const RunOptions& options, KnownDirectories& directories) {
  const Settings& settings = reading.settings;
  FetchOptions fetch;
  fetch.server = reading.server;
  fetch.mirrorPath = settings.MirrorPath;
  fetch.defaultName = settings.DefaultName;
  fetch.refresh = settings.Refresh;
  fetch.maxConnect = settings.MaxConnect;
  fetch.waitLimitMilliseconds = options.waitLimitMilliseconds;
  fetch.knownDirectories = &directories;
  // The relative copy's files are named so a browser takes them from disk; fetch, scan and
  // rewrite name them alike.
  if (RelativeLinks(settings)) fetch.nameRule = RelativeNameRule(fetch.server);
  return fetch;
}

// The console of one fetch when a single connection fetches: each step shows as it happens,
// on one console line, and each line reaches the log at once.
class LiveReport final : public FetchReport {
 public:
  explicit LiveReport(const ActivityLog& log) : log_(log) {}

  void Step(FetchStep step, int value) override {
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
  void Line(std::string_view text) override {
    EndProgress();
    log_.LogLine(text);
  }
  void Reason(std::string_view text) override { host::ConsoleErrorLine(text); }
  // The bytes of a long body as they arrive, on a terminal at most ten times a second; a body
  // that ends within the first tenth shows nothing.
  void Body(std::int64_t received, std::int64_t declared) override {
    std::int64_t now = host::MonotonicMilliseconds();
    if (next_progress_ == 0) next_progress_ = now + kProgressEvery;
    if (now < next_progress_) return;
    next_progress_ = now + kProgressEvery;
    char text[64];
    double mebibytes = static_cast<double>(received) / (1024.0 * 1024.0);
    if (declared > 0) {
      std::snprintf(text, sizeof text, "  %.1f MiB (%d%%)", mebibytes, static_cast<int>(received * 100 / declared));
    } else {
      std::snprintf(text, sizeof text, "  %.1f MiB", mebibytes);
    }
    host::ConsoleProgress(text);
    showing_ = true;
  }

 private:
  static constexpr std::int64_t kProgressEvery = 100;
  void EndProgress() {
    next_progress_ = 0;
    if (showing_) host::ConsoleProgressEnd();
    showing_ = false;
  }
  const ActivityLog& log_;
  std::int64_t next_progress_ = 0;
  bool showing_ = false;
};

// The state of one run after its settings were read.
class MirrorRun {
 public:
  MirrorRun(const SettingsReading& reading, const RunOptions& options)
      : settings_(reading.settings),
        unknown_keys_(reading.unknownKeys),
        log_(DeriveLogFileName(settings_.IniFile)),
        table_(settings_.MaxLevel, settings_.MaxDocuments.value_or(kUrlTableSize), PathBoundOf(reading.server)),
        fetch_(FetchOptionsOf(reading, options, directories_)) {
    // The relative style rewrites once the crawl is complete; meanwhile the scanner reads every
    // page, as sent or as an earlier run rewrote it, in that style.
    if (RelativeLinks(settings_)) {
      documents_ = std::make_unique<RunDocuments>(settings_.MirrorPath, settings_.DefaultName, fetch_.nameRule);
      relative_ = std::make_unique<RelativeCopy>(ScopeOf(settings_), fetch_.server, ServerPort(fetch_.server), *documents_);
    }
  }

  RunEnd Run() {
    // The lock of the mirror keeps a second run from writing into the same files; a run that
    // finds it held writes nothing, not even its echo.
    const bool existed = DirectoryExists(settings_.MirrorPath);
    if (existed && !TakeMirrorLock()) return MirrorInUse();
    host::ConsoleLineEnd();
    LogSettingsEcho();
    // A mirror directory that cannot be made ends the run before any request.
    if (PathStatus made = CreatePath(settings_.MirrorPath); !made.ok()) {
      ReportCannotCreate(made.reason());
      return RunEnd::kCannotCreate;
    }
    if (!existed && !TakeMirrorLock()) return MirrorInUse();
    if (fetch_.server.tls) {
      // One client for the run: its session cache lets every connection after the first
      // resume the TLS session instead of a full handshake.
      std::string caFile;
      if (settings_.CaFile) caFile = host::HostPath(settings_.CaFile->view()).value_or("");
      host::Result<host::TlsClient> client = host::TlsClient::Create(caFile);
      if (!client.ok()) {
        log_.LogLine("  TLS:  " + client.reason());
        return RunEnd::kBadSettings;
      }
      tls_ = std::move(client).value();
      fetch_.tls = &*tls_;
    }
    for (const Str255& key : unknown_keys_) host::ConsoleWriteLine((Str255("Unknown key ignored: ") + key).view());
    host::ConsoleWriteLine(kQuitHint);
    host::ConsoleLineEnd();

    table_.AddUrl(settings_.GrabStart, kStartLevel);
    // A start path deeper than MaxLevel asks for nothing, and a run that asks for nothing is
    // complete.
    start_obtained_ = table_.UrlCount() == 0;
    std::int64_t start = host::MonotonicMilliseconds();
    RunEnd end = Crawl(settings_.Connections.value_or(1));
    if (end != RunEnd::kCompleted) return end;
    // A stop signal during the rewrite ends the run by the signal, without the update file.
    if (relative_ && relative_->RewritePages(log_).stopped) return RunEnd::kStopped;
    // Without its start document the run is no copy of the site: the update file stays.
    if (start_obtained_) WriteUpdateFile();
    host::ConsoleWriteLine(SummaryLine(host::MonotonicMilliseconds() - start));
    return start_obtained_ ? RunEnd::kCompleted : RunEnd::kStartMissing;
  }

 private:
  // False when another run holds the mirror.
  bool TakeMirrorLock() {
    return lock_of_mirror_.Take(settings_.MirrorPath) != host::DirectoryLock::Result::kHeldElsewhere;
  }
  RunEnd MirrorInUse() const {
    host::ConsoleWriteLine((Str255(kMirrorInUseMessage) + settings_.MirrorPath).view());
    return RunEnd::kMirrorInUse;
  }

  // The settings of this run, as they were read, at the head of its part of the log.
  void LogSettingsEcho() const {
    const Settings& s = settings_;
    log_.LogLine("");
    log_.LogLine("[START]");
    log_.LogLine(Str255("  TimeStamp .. : ") + DateNow());
    log_.LogLine("");
    log_.LogLine(Str255("  IniFile .... : ") + s.IniFile);
    log_.LogLine(Str255("  UpdateFile . : ") + s.UpdateFile);
    log_.LogLine(Str255("  Address .... : ") + s.Address);
    log_.LogLine(Str255("  GrabStart .. : ") + s.GrabStart);
    log_.LogLine(Str255("  MirrorPath . : ") + s.MirrorPath);
    log_.LogLine(Str255("  Extentions . : ") + s.Extentions);
    log_.LogLine(Str255("  MaxLevel ... : ") + DecimalText(s.MaxLevel));
    log_.LogLine(Str255("  DefaultName  : ") + s.DefaultName);
    log_.LogLine(Str255("  GMTOffset .. : ") + DecimalText(s.GMTOffSet));
    log_.LogLine(Str255("  MaxTries ... : ") + DecimalText(s.MaxTries));
    log_.LogLine(Str255("  MaxConnect . : ") + DecimalText(s.MaxConnect));
    log_.LogLine(Str255("  FixPaths ... : ") + TrueFalse(s.FixPaths));
    log_.LogLine(Str255("  RefreshMode  : ") + TrueFalse(s.Refresh));
    // Keys beyond the twelve appear only when set, so an INI file of the twelve keys keeps
    // its echo exactly.
    if (s.CaFile) log_.LogLine(Str255("  CaFile ..... : ") + *s.CaFile);
    if (s.LinkStyle) log_.LogLine(Str255("  LinkStyle .. : ") + *s.LinkStyle);
    if (s.Connections) log_.LogLine(Str255("  Connections  : ") + DecimalText(*s.Connections));
    if (s.MaxDocuments) log_.LogLine(Str255("  MaxDocuments : ") + DecimalText(*s.MaxDocuments));
    log_.LogLine("");
  }

  // Queues a scan's batch of links in the table under lock_. The idle fetchers are woken once
  // the document has ended, one per new entry: the fetcher that ends it takes the next one
  // first, on its kept connection.
  class QueueSink final : public LinkSink {
   public:
    explicit QueueSink(MirrorRun& run) : run_(run) {}
    void Take(const std::vector<FoundLink>& batch) override {
      std::lock_guard<std::mutex> hold(run_.lock_);
      added_ += run_.QueueFound(batch);
    }
    // The entries queued since the last call; the caller holds lock_.
    int TakeAdded() { return std::exchange(added_, 0); }

   private:
    MirrorRun& run_;
    int added_ = 0;  // guarded by run_.lock_
  };

  // The work of one fetching thread (or of the run itself, with one connection): the next
  // document, its fetch, its end; again until the crawl is over.
  struct Fetcher {
    explicit Fetcher(MirrorRun& run)
        : scanner(ScopeOf(run.settings_), run.settings_.MaxLevel, run.table_.PathBound(), run.settings_.FixPaths,
                  run.log_),
          sink(run) {
      // The address forms of today's web read links as browsers do; a bare host name as of old.
      scanner.UseServer(run.fetch_.server);
      if (run.relative_) scanner.UseRelativeLinks(&run.relative_->Context());
    }
    KeptConnection kept;
    HeaderLines headerLines{};
    // Scans this fetcher's pages, without the run's lock; `sink` queues each batch it finds.
    LinkScanner scanner;
    QueueSink sink;
  };

  // A document that a fetcher took: its entry, path and level, and the names of the files its
  // fetch writes, each of which one fetch at a time may hold.
  struct Pick {
    std::uint32_t index = 0;
    Str255 path;
    std::uint8_t level = 0;
    std::vector<std::string> names;
  };

  // The crawl: passes over the table until nothing is pending or the retry passes are used
  // up, with up to `connections` documents in flight. A pass takes every pending entry in table
  // order, the entries that pages of the pass add included, and ends once every document it
  // took has ended. Q stops the taking, and the run halts once the documents in flight have
  // ended. With one connection the run fetches itself, each fetch's steps shown as they
  // happen; with more, each connection has a thread, and a document's lines reach the log
  // together when it ends. Everything the threads share is behind `lock_`.
  RunEnd Crawl(int connections) {
    if (connections <= 1) {
      Fetcher fetcher(*this);
      LiveReport report(log_);
      FetchAll(fetcher, report, /*live=*/true);
    } else {
      std::vector<std::thread> threads;
      for (int n = 0; n < connections; ++n) {
        threads.emplace_back([this] {
          Fetcher fetcher(*this);
          GatheredReport report(*this);
          FetchAll(fetcher, report, /*live=*/false);
        });
      }
      for (std::thread& thread : threads) thread.join();
    }
    return end_;
  }

  // A fetch's lines, gathered until the document ends; reasons go to stderr at once.
  class GatheredReport final : public FetchReport {
   public:
    explicit GatheredReport(MirrorRun& run) : run_(run) {}
    void Step(FetchStep, int) override {}
    void Line(std::string_view text) override { lines_.emplace_back(text); }
    void Reason(std::string_view text) override {
      std::lock_guard<std::mutex> hold(run_.lock_);
      host::ConsoleErrorLine(text);
    }
    void Body(std::int64_t, std::int64_t) override {}
    std::vector<std::string> Take() { return std::exchange(lines_, {}); }

   private:
    MirrorRun& run_;
    std::vector<std::string> lines_;
  };

  void FetchAll(Fetcher& fetcher, FetchReport& report, bool live) {
    const QuitCheck quit = live ? QuitCheck(QuitKeyPressed) : QuitCheck([this] { return quitting_.load(); });
    std::optional<Pick> pick;
    {
      std::unique_lock<std::mutex> hold(lock_);
      pick = NextDocument(hold);
    }
    while (pick) {
      if (live) host::ConsoleBatchBegin();
      FetchResult result = FetchDocument(fetch_, pick->path, fetcher.headerLines, report, quit, &fetcher.kept);
      if (!live) log_.LogLines(static_cast<GatheredReport&>(report).Take());
      // A move's target is known to the table before the page's links reach it, so that a
      // link to the page itself asks for nothing more. The page is scanned without the lock: its
      // links reach the table batch by batch, and the relative style reads the run's record of
      // its documents, which has a lock of its own.
      if (!Stopping(result)) {
        if (result.movedTo && result.Done()) {
          std::lock_guard<std::mutex> hold(lock_);
          if (!over_) RecordMove(*pick, result);
        }
        const Str255& path = PathOf(*pick, result);
        DocumentKind kind = KindOfDocument(path, result.isHtml, result.isCss, fetch_.server);
        // The relative copy's record of the run's documents first: the scan of a page reads
        // the names of the documents stored so far, and the rewrite pass rewrites the pages
        // recorded.
        if (documents_ && result.Present()) documents_->NotePresent(path, kind, result.localName);
        if (result.Present()) fetcher.scanner.ProcessDocument(path, pick->level, kind, fetcher.sink);
      }
      // The fetcher that ends a document takes the next one before the lock is let go: it holds
      // a kept connection, which the idle fetchers woken meanwhile do not.
      std::unique_lock<std::mutex> hold(lock_);
      DocumentEnded(*pick, result);
      // Each new entry wakes one idle fetcher, no more: the others would only find nothing.
      for (int added = fetcher.sink.TakeAdded(); added > 0; --added) changed_.notify_one();
      if (live) host::ConsoleBatchEnd();
      pick = NextDocument(hold);
    }
  }

  // The next document to fetch, once one is due; nothing when this fetcher is done because
  // the crawl is over, halted or stopped (end_ says which). `hold` holds lock_.
  std::optional<Pick> NextDocument(std::unique_lock<std::mutex>& hold) {
    for (;;) {
      if (over_) return std::nullopt;
      if (host::StopSignal() != 0) return Finish(RunEnd::kStopped);
      if (!quitting_ && QuitKeyPressed()) quitting_ = true;
      if (quitting_) {
        if (in_flight_ == 0) return Finish(Halt());
        changed_.wait(hold);
        continue;
      }
      std::uint32_t next = table_.NextPending(current_index_);
      if (next <= table_.UrlCount()) {
        Pick pick{next, table_.EntryAt(next).Path, table_.EntryAt(next).Level, NamesWritten(table_.EntryAt(next).Path)};
        // Two documents that write one file are fetched one after the other: two paths of one
        // local file write the same partial file, and with FixPaths "page.htm" and "page.html"
        // the same temporary copy.
        if (std::any_of(pick.names.begin(), pick.names.end(),
                        [&](const std::string& name) { return in_flight_names_.count(name) != 0; })) {
          ++waiting_for_name_;
          changed_.wait(hold);
          --waiting_for_name_;
          continue;
        }
        current_index_ = next;
        in_flight_names_.insert(pick.names.begin(), pick.names.end());
        ++in_flight_;
        return pick;
      }
      if (in_flight_ > 0) {
        changed_.wait(hold);
        continue;
      }
      EndPass();
      if (CrawlOver()) return Finish(RunEnd::kCompleted);
    }
  }

  // The names of the files that the fetch of `path` writes besides the side and partial files,
  // which follow from the local name: the local name, and with the Local rewrite of FixPaths
  // (during the crawl) its temporary copy, which other local names share.
  std::vector<std::string> NamesWritten(const Str255& path) const {
    Str255 local = LocalFileName(settings_.MirrorPath, path, settings_.DefaultName, fetch_.nameRule);
    std::vector<std::string> names{local.str()};
    if (settings_.FixPaths && !relative_) names.push_back(TempFileName(local));
    return names;
  }

  // The path that a document's links resolve against: the one it was moved to, if it was.
  static const Str255& PathOf(const Pick& pick, const FetchResult& result) {
    return result.movedTo ? *result.movedTo : pick.path;
  }
  // A halted fetch, or any after a stop signal, leaves nothing to scan.
  static bool Stopping(const FetchResult& result) {
    return result.outcome == FetchOutcome::kHalted || host::StopSignal() != 0;
  }

  // What becomes of a document that ended, with the links found in it; the caller holds lock_.
  void DocumentEnded(const Pick& pick, const FetchResult& result) {
    --in_flight_;
    for (const std::string& name : pick.names) in_flight_names_.erase(name);
    if (waiting_for_name_ > 0) changed_.notify_all();
    if (over_) return;
    if (result.outcome == FetchOutcome::kHalted) {
      quitting_ = true;
      if (in_flight_ == 0) Finish(Halt());
      return;
    }
    QueueAndMark(pick, result);
    if (host::StopSignal() != 0) {
      Finish(RunEnd::kStopped);
    } else if (table_.PendingCount() == 0 && in_flight_ == 0) {
      Finish(RunEnd::kCompleted);
    }
  }

  // Ends the crawl for every fetcher; nothing, for the caller to return.
  std::nullopt_t Finish(RunEnd end) {
    if (!over_) end_ = end;
    over_ = true;
    changed_.notify_all();
    return std::nullopt;
  }

  // A pass has run past the last entry: the retry line, and the next pass starts at the top.
  void EndPass() {
    current_index_ = 0;
    changed_.notify_all();
    ++retry_pass_;
    log_.LogLine(Str255("Retry missed files..(") + DecimalText(retry_pass_) + ")");
  }

  // Nothing is pending, or the retry passes are used up.
  bool CrawlOver() const { return table_.PendingCount() == 0 || retry_pass_ > settings_.MaxTries; }

  // What a document that ended does to the table: its counts, and its entry done when nothing
  // more will come of it (its links were queued while it was scanned).
  void QueueAndMark(const Pick& pick, const FetchResult& result) {
    // A document whose directory is taken (by a file, say) is skipped for this run; the
    // documents after it still come.
    if (result.outcome == FetchOutcome::kCannotCreate) ReportCannotCreate(result.failure);
    CountOutcome(result);
    if (pick.index == 1 && result.Present()) start_obtained_ = true;
    if (result.Done()) table_.MarkDone(pick.index);
  }

  // A moved document is the final path's: its links resolve against that path, which the table
  // then knows, so no link to it asks again. Only a move that ended in the document is
  // recorded: a path that gave no document is not queued of its own, so a chain of moves is
  // followed again only through its first path. The caller holds lock_.
  void RecordMove(const Pick& pick, const FetchResult& result) {
    const Str255& path = PathOf(pick, result);
    if (!table_.IsKnownUrl(path) && table_.AddUrl(path, pick.level) == AddResult::kAdded) {
      table_.MarkDone(table_.UrlCount());
    }
  }

  // Queues the links of a scan's batch that the table does not know; returns how many it
  // queued. The caller holds lock_.
  int QueueFound(const std::vector<FoundLink>& found) {
    TableSink queue(table_);
    queue.Take(found);
    if (queue.RefusedFull() > 0 && !noted_full_) {
      // A cut mirror must not look whole: the first refusal is logged, the summary counts them.
      noted_full_ = true;
      log_.LogLine("Table full: links not queued");
    }
    return queue.Added();
  }

  static RunEnd Halt() {
    if (host::StopSignal() != 0) return RunEnd::kStopped;
    host::ConsoleWriteLine(kHaltedMessage);
    return RunEnd::kHalted;
  }

  void CountOutcome(const FetchResult& result) {
    switch (result.outcome) {
      case FetchOutcome::kStored:
        ++fetched_;
        bytes_stored_ += result.bytesStored;
        break;
      case FetchOutcome::kNotModified:
        ++not_modified_;
        break;
      case FetchOutcome::kSkipped:
      case FetchOutcome::kCannotCreate:
        ++skipped_;
        break;
      default:
        break;
    }
  }

  // What the run did, for the console only: "Done: 47 fetched, 0 not modified, 2 errors,
  // 0 skipped; 3.2 MiB in 0.4 s", and when the table had no room for some links "; 37 links
  // not queued: table full (MaxDocuments=512)". The errors are the documents still missing at
  // the end, however many passes tried them.
  std::string SummaryLine(std::int64_t milliseconds) const {
    char text[160];
    std::snprintf(text, sizeof text, "Done: %d fetched, %d not modified, %d errors, %d skipped; %.1f MiB in %.1f s",
                  fetched_, not_modified_, static_cast<int>(table_.PendingCount()), skipped_,
                  static_cast<double>(bytes_stored_) / (1024.0 * 1024.0), static_cast<double>(milliseconds) / 1000.0);
    std::string line = text;
    if (table_.DroppedCount() > 0) {
      line += "; " + std::to_string(table_.DroppedCount()) + " links not queued: table full (MaxDocuments=" +
              std::to_string(table_.Capacity()) + ")";
    }
    return line;
  }

  // "Can't create path: " and the directory on the console and in the log, the system's
  // reason on standard error.
  void ReportCannotCreate(const PathFailure& failure) const {
    // Named as the host names it, which is how the user wrote the mirror path.
    std::string directory = host::HostPath(failure.directory.view()).value_or(failure.directory.str());
    if (!failure.reason.empty()) host::ConsoleErrorLine(directory + ": " + failure.reason);
    log_.LogLine(std::string(kCannotCreatePathMessage) + directory);
  }

  // The finishing time of a completed run, for whoever schedules the next one. Failures are
  // not reported: the run itself is complete.
  void WriteUpdateFile() const {
    if (settings_.UpdateFile.empty()) return;
    host::File update = host::CreateOrReplace(settings_.UpdateFile);
    if (update.IsOpen() && update.Write(DateNow())) update.Write(kFileLineEnd);
    update.Close();
  }

  const Settings settings_;
  const std::vector<Str255> unknown_keys_;
  const ActivityLog log_;
  UrlTable table_;
  // With FixPaths and LinkStyle=Relative only: the record of the run's documents (its own
  // lock) and the relative rewrite over it.
  std::unique_ptr<RunDocuments> documents_;
  std::unique_ptr<RelativeCopy> relative_;
  std::optional<host::TlsClient> tls_;
  KnownDirectories directories_;
  FetchOptions fetch_;
  host::DirectoryLock lock_of_mirror_;
  int fetched_ = 0;
  int not_modified_ = 0;
  int skipped_ = 0;
  std::int64_t bytes_stored_ = 0;
  bool start_obtained_ = false;
  bool noted_full_ = false;

  // Shared by the fetchers: the table, the log and the console, the counts above and the
  // crawl's place below. The scanners are each fetcher's own; the record of documents has a
  // lock of its own.
  std::mutex lock_;
  std::condition_variable changed_;
  // The table entry last taken; 0 before the first pick and after the end of each pass.
  std::uint32_t current_index_ = 0;
  // Passes that have run past the last entry. Wider than MaxTries, so that MaxTries 255 still
  // ends the crawl (after the 256th pass).
  std::uint16_t retry_pass_ = 0;
  int in_flight_ = 0;
  int waiting_for_name_ = 0;
  std::unordered_set<std::string> in_flight_names_;
  std::atomic<bool> quitting_ = false;
  bool over_ = false;
  RunEnd end_ = RunEnd::kCompleted;
};

}  // namespace

RunEnd RunMirror(const SettingsReading& reading, const RunOptions& options) {
  // The run holds a URL table and a scanner's scratch set: on the heap, not the stack.
  auto run = std::make_unique<MirrorRun>(reading, options);
  return run->Run();
}

}  // namespace siltrow

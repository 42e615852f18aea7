// The run: start-up, the settings echo, the crawl passes and the end of the run. One MirrorRun
// owns the settings, the log, the URL table and the header buffer for the whole run; every
// document goes through FetchDocument, and the fetched HTML pages go to the link scanner,
// which queues what they link to.
#include "run/mirror_run.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "crawl/url_table.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/files.h"
#include "host/signals.h"
#include "host/tls.h"
#include "http/document_fetch.h"
#include "http/header_lines.h"
#include "http/parallel_fetch.h"
#include "links/link_extraction.h"
#include "links/relative_copy.h"
#include "log/activity_log.h"
#include "mirror/local_paths.h"
#include "settings/settings.h"
#include "support/bounded_text.h"
#include "support/http_date.h"
#include "support/server_address.h"

namespace siltrow {
namespace {

constexpr std::string_view kBannerName = "Siltrow 1.2Beta - mirrors part of a web site over HTTP/1.0";
constexpr std::string_view kBannerRights =
    "Copyright (c) 2026 The Siltrow developers. Free software under the MIT License.";
constexpr std::string_view kUsageLine = " Usage: Siltrow <IniFile> [GrabPath]";
constexpr std::string_view kQuitHint = "Press \"Q\" to quit program between two requests.";
constexpr std::string_view kHaltedMessage = "Siltrow Halted.";
constexpr std::string_view kMirrorInUseMessage = "Mirror in use by another run: ";

constexpr int kQuitKey = 'Q';
// The start document is level 1; the links found in a level-n page are queued at n + 1.
constexpr std::uint8_t kStartLevel = 1;
// The date texts of the run are written unshifted: the clock's local time, labelled GMT.
constexpr std::int32_t kDateOffsetHours = 0;

void ConsoleLine(std::string_view text) {
  host::ConsoleWrite(text);
  host::ConsoleLineEnd();
}

void ShowBanner() {
  ConsoleLine(kBannerName);
  ConsoleLine(kBannerRights);
}

void ShowUsage() {
  host::ConsoleLineEnd();
  ConsoleLine(kUsageLine);
  host::ConsoleLineEnd();
}

std::string_view TrueFalse(bool value) { return value ? "True" : "False"; }

Str255 DateNow() { return HttpDate(host::ReadLocalClock(), kDateOffsetHours); }

// True on an upper-case Q; any other key is discarded with every key still waiting.
bool QuitKeyPressed() {
  if (host::StopSignal() != 0) return true;
  if (!host::KeyWaiting()) return false;
  if (host::ReadKey() == kQuitKey) return true;
  while (host::KeyWaiting()) host::ReadKey();
  return false;
}

// What the link scan and the rewrite need of the settings.
LinkScope ScopeOf(const Settings& settings) {
  return LinkScope{settings.MirrorPath, settings.DefaultName, settings.Extentions};
}

// What the fetch needs of the settings. The forms of Address with a port keep connections
// alive; a bare host name asks as HTTP/1.0 clients of old did. The settings check has made
// sure the address parses.
FetchOptions FetchOptionsOf(const Settings& settings, const RunOptions& options) {
  FetchOptions fetch;
  fetch.address = settings.Address;
  fetch.server = ParseServerAddress(settings.Address.view()).value_or(ServerAddress{});
  fetch.mirrorPath = settings.MirrorPath;
  fetch.defaultName = settings.DefaultName;
  fetch.refresh = settings.Refresh;
  fetch.maxConnect = settings.MaxConnect;
  fetch.waitLimitMilliseconds = options.waitLimitMilliseconds;
  fetch.keepAlive = !fetch.server.bare;
  // The relative copy's files are named so a browser takes them from disk; fetch, scan and
  // rewrite name them alike.
  if (RelativeLinks(settings)) fetch.nameRule = RelativeNameRule(fetch.server);
  return fetch;
}

// The state of one run after its settings were read.
class MirrorRun {
 public:
  MirrorRun(const Settings& settings, const std::vector<Str255>& unknownKeys, const RunOptions& options)
      : settings_(settings),
        unknown_keys_(unknownKeys),
        log_(DeriveLogFileName(settings.IniFile)),
        table_(settings.MaxLevel),
        scanner_(table_, ScopeOf(settings), settings.FixPaths, log_),
        fetch_(FetchOptionsOf(settings, options)) {
    // The relative style rewrites once the crawl is complete; meanwhile the scanner reads every
    // page, as sent or as an earlier run rewrote it, in that style.
    if (RelativeLinks(settings)) {
      relative_ = std::make_unique<RelativeCopy>(ScopeOf(settings), fetch_.server, ServerPort(fetch_));
      scanner_.UseRelativeLinks(&relative_->Context());
    }
  }

  RunEnd Run() {
    // The mirror directory comes first: one that cannot be made ends the run before any
    // request, and its lock keeps a second run from writing into the same files.
    if (std::optional<PathFailure> failed = CreatePath(settings_.MirrorPath)) {
      ReportCannotCreate(*failed);
      return RunEnd::kCannotCreate;
    }
    if (lock_.Take(settings_.MirrorPath) == host::DirectoryLock::Result::kHeldElsewhere) {
      ConsoleLine((Str255(kMirrorInUseMessage) + settings_.MirrorPath).view());
      return RunEnd::kMirrorInUse;
    }
    if (fetch_.server.tls) {
      // One client for the run: its session cache lets every connection after the first
      // resume the TLS session instead of a full handshake.
      std::string error;
      std::string caFile;
      if (settings_.CaFile) caFile = host::HostPath(settings_.CaFile->view()).value_or("");
      tls_ = host::TlsClient::Create(caFile, error);
      if (!tls_) {
        log_.LogLine("  TLS:  " + error);
        return RunEnd::kBadSettings;
      }
      fetch_.tls = &*tls_;
    }
    host::ConsoleLineEnd();
    LogSettingsEcho();
    for (const Str255& key : unknown_keys_) ConsoleLine((Str255("Unknown key ignored: ") + key).view());
    ConsoleLine(kQuitHint);
    host::ConsoleLineEnd();

    table_.AddUrl(settings_.GrabStart, kStartLevel);
    std::int64_t start = host::MonotonicMilliseconds();
    int connections = settings_.Connections.value_or(1);
    RunEnd end = connections > 1 ? CrawlInParallel(connections) : Crawl();
    if (end == RunEnd::kCompleted) {
      // A stop signal during the rewrite ends the run by the signal, without the update file.
      if (relative_ && relative_->RewritePages(log_).stopped) return RunEnd::kStopped;
      WriteUpdateFile();
      ConsoleLine(SummaryLine(host::MonotonicMilliseconds() - start));
    }
    return end;
  }

 private:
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
    log_.LogLine("");
  }

  // Passes over the table until nothing is pending or the retry passes are used up.
  RunEnd Crawl() {
    for (;;) {
      if (QuitKeyPressed()) return Halt();
      current_index_ = table_.NextPending(current_index_);
      if (current_index_ <= table_.UrlCount()) {
        Str255 path = table_.EntryAt(current_index_).Path;
        std::uint8_t level = table_.EntryAt(current_index_).Level;
        host::ConsoleBatchBegin();
        FetchResult result = FetchDocument(fetch_, path, header_lines_, log_, QuitKeyPressed, &kept_);
        if (result.outcome != FetchOutcome::kHalted) Handle(current_index_, path, level, result);
        host::ConsoleBatchEnd();
        if (result.outcome == FetchOutcome::kHalted) return Halt();
        if (host::StopSignal() != 0) return RunEnd::kStopped;
      } else {
        EndPass();
      }
      if (CrawlOver()) return RunEnd::kCompleted;
    }
  }

  // A pass has run past the last entry: the retry line, and the next pass starts at the top.
  void EndPass() {
    current_index_ = 0;
    ++retry_pass_;
    log_.LogLine(Str255("Retry missed files..(") + DecimalText(retry_pass_) + ")");
  }

  // Nothing is pending, or the retry passes are used up.
  bool CrawlOver() const { return table_.PendingCount() == 0 || retry_pass_ > settings_.MaxTries; }

  // What becomes of a document that ended, in either crawl.
  void Handle(std::uint16_t index, const Str255& path, std::uint8_t level, const FetchResult& result) {
    // A document whose directory is taken (by a file, say) is skipped for this run; the
    // documents after it still come.
    if (result.outcome == FetchOutcome::kCannotCreate) ReportCannotCreate(result.failure);
    Count(result);
    if (relative_ && result.Present()) relative_->NotePresent(path, result.isHtml);
    if (result.Present() && result.isHtml) scanner_.ProcessDocument(path, level);
    if (result.Done()) table_.EntryAt(index).Done = true;
  }

  // The crawl with up to `connections` documents in flight. The passes keep their meaning: a
  // pass starts every pending entry in table order, the entries that pages of the pass add
  // included, and ends once every document it started has ended. Q stops the starting, and
  // the run halts once the documents in flight have ended.
  RunEnd CrawlInParallel(int connections) {
    ParallelFetcher fetcher(fetch_, connections);
    std::vector<bool> inFlight(kUrlTableSize + 2, false);
    bool quitting = false;
    for (;;) {
      while (!quitting && !fetcher.Full()) {
        if (QuitKeyPressed()) {
          quitting = true;
          break;
        }
        std::uint16_t next = table_.NextPending(current_index_);
        while (next <= table_.UrlCount() && inFlight[next]) next = table_.NextPending(next);
        if (next > table_.UrlCount()) break;
        current_index_ = next;
        inFlight[next] = true;
        fetcher.Start(next, table_.EntryAt(next).Path);
      }
      if (!fetcher.Busy()) {
        if (quitting) return Halt();
        EndPass();
        if (CrawlOver()) return RunEnd::kCompleted;
        continue;
      }
      // The lines of each document that ended reach the log and the console together, those
      // of the documents that ended at the same time in one write.
      std::vector<ParallelFetcher::Ended> ended = fetcher.Wait();
      std::vector<std::string> lines;
      for (ParallelFetcher::Ended& document : ended) {
        for (std::string& line : document.lines) lines.push_back(std::move(line));
      }
      host::ConsoleBatchBegin();
      log_.LogLines(lines);
      for (const ParallelFetcher::Ended& document : ended) {
        inFlight[document.index] = false;
        Handle(document.index, document.path, table_.EntryAt(document.index).Level, document.result);
      }
      host::ConsoleBatchEnd();
      if (host::StopSignal() != 0) return RunEnd::kStopped;
      if (table_.PendingCount() == 0 && !fetcher.Busy()) return RunEnd::kCompleted;
    }
  }

  static RunEnd Halt() {
    if (host::StopSignal() != 0) return RunEnd::kStopped;
    ConsoleLine(kHaltedMessage);
    return RunEnd::kHalted;
  }

  void Count(const FetchResult& result) {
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
      case FetchOutcome::kHalted:
        break;
      default:
        ++errors_;
    }
  }

  // What the run did, for the console only: "Done: 47 fetched, 0 not modified, 2 errors,
  // 0 skipped; 3.2 MiB in 0.4 s". Each attempt of a document in a retry pass counts again.
  std::string SummaryLine(std::int64_t milliseconds) const {
    char text[160];
    std::snprintf(text, sizeof text, "Done: %d fetched, %d not modified, %d errors, %d skipped; %.1f MiB in %.1f s",
                  fetched_, not_modified_, errors_, skipped_, static_cast<double>(bytes_stored_) / (1024.0 * 1024.0),
                  static_cast<double>(milliseconds) / 1000.0);
    return text;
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
  LinkScanner scanner_;
  // With FixPaths and LinkStyle=Relative only.
  std::unique_ptr<RelativeCopy> relative_;
  std::optional<host::TlsClient> tls_;
  FetchOptions fetch_;
  // Ends before the TLS client above, which its stream needs.
  KeptConnection kept_;
  host::DirectoryLock lock_;
  HeaderLines header_lines_{};
  int fetched_ = 0;
  int not_modified_ = 0;
  int errors_ = 0;
  int skipped_ = 0;
  std::int64_t bytes_stored_ = 0;
  // The table entry being worked on; 0 before the first pick and after the end of each pass.
  std::uint16_t current_index_ = 0;
  // Passes that have run past the last entry. Wider than MaxTries, so that MaxTries 255 still
  // ends the crawl (after the 256th pass).
  std::uint16_t retry_pass_ = 0;
};

}  // namespace

RunEnd RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
  host::BreakKeysOff();
  host::CatchStopSignals();
  ShowBanner();
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
    ShowUsage();
    return RunEnd::kCompleted;
  }
  if (arguments[0] == "--version") return RunEnd::kCompleted;

  Str255 iniFile(arguments[0]);
  SettingsReading reading = ReadSettings(iniFile, arguments);
  if (!reading.unreadable.empty()) {
    host::ConsoleErrorLine("Can't read " + iniFile.str() + ": " + reading.unreadable);
    return RunEnd::kBadSettings;
  }
  if (!reading.refusal.empty()) {
    ActivityLog(DeriveLogFileName(iniFile)).LogLine(reading.refusal);
    return RunEnd::kBadSettings;
  }
  // The run holds a URL table and a scanner's scratch set: on the heap, not the stack.
  auto run = std::make_unique<MirrorRun>(reading.settings, reading.unknownKeys, options);
  return run->Run();
}

int ExitCodeOf(RunEnd end) {
  switch (end) {
    case RunEnd::kCompleted:
    case RunEnd::kHalted:
      return 0;
    case RunEnd::kBadSettings:
    case RunEnd::kMirrorInUse:
      return 1;
    case RunEnd::kCannotCreate:
      return 5;
    case RunEnd::kStopped:
      return 128 + host::StopSignal();
  }
  return 0;
}

}  // namespace siltrow

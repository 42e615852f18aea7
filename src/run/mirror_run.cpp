// The run: start-up, the settings echo, the crawl and the end of the run. One MirrorRun owns
// the settings, the log, the URL table and the crawl's schedule for the whole run; the fetch
// pool runs one DocumentFetcher per connection (its kept connection, header buffer and link
// scanner), each of which fetches through FetchDocument and scans what it fetched.
#include "run/mirror_run.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "crawl/crawl_schedule.h"
#include "crawl/robots_rules.h"
#include "crawl/url_table.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/files.h"
#include "host/signals.h"
#include "host/tls.h"
#include "http/document_fetch.h"
#include "http/header_lines.h"
#include "links/relative_copy.h"
#include "log/activity_log.h"
#include "mirror/known_directories.h"
#include "mirror/local_paths.h"
#include "mirror/write_failures.h"
#include "run/address_check.h"
#include "run/document_fetcher.h"
#include "run/fetch_pool.h"
#include "run/run_reports.h"
#include "settings/settings.h"
#include "support/bounded_text.h"
#include "support/http_date.h"
#include "support/server_address.h"

namespace siltrow {
namespace {

constexpr std::string_view kHaltedMessage = "Siltrow Halted.";
constexpr std::string_view kMirrorInUseMessage = "Mirror in use by another run: ";

// The date texts of the run are written unshifted: the clock's local time, labelled GMT.
constexpr std::int32_t kDateOffsetHours = 0;

Str255 DateNow() { return HttpDate(host::ReadLocalClock(), kDateOffsetHours); }

// The longest path a table entry keeps: the classic 79 characters for a bare host name, the
// whole path for the address forms of today's web, whose paths are often longer.
std::size_t PathBoundOf(const ServerAddress& server) {
  return server.Todays() ? Str255::kBound : kClassicPathBound;
}

// What the fetch needs of the settings. The settings check has made sure the address parses.
FetchOptions FetchOptionsOf(const SettingsReading& reading, const RunOptions& options, KnownDirectories& directories) {
  const Settings& settings = reading.settings;
  FetchOptions fetch;
  fetch.server = reading.server;
  fetch.resolve = reading.resolve;
  fetch.mirrorPath = settings.MirrorPath;
  fetch.defaultName = settings.DefaultName;
  fetch.refresh = settings.Refresh;
  fetch.maxConnect = settings.MaxConnect;
  fetch.waitLimitMilliseconds = options.waitLimitMilliseconds;
  fetch.knownDirectories = &directories;
  fetch.acceptEncodings = fetch.server.Todays();
  fetch.http11 = fetch.server.Todays();
  // The relative copy's files are named so a browser takes them from disk; fetch, scan and
  // rewrite name them alike.
  if (RelativeLinks(settings)) fetch.nameRule = RelativeNameRule(fetch.server);
  return fetch;
}

// Where a server keeps the rules for robots.
constexpr std::string_view kRobotsPath = "/robots.txt";
// The longest pause between two requests that a robots.txt can ask for, in seconds: a longer
// Crawl-delay would hold a run of a few hundred documents for days.
constexpr int kLongestCrawlDelay = 10;

// The state of one run after its settings were read.
class MirrorRun {
 public:
  MirrorRun(const SettingsReading& reading, const RunOptions& options)
      : settings_(reading.settings),
        unknown_keys_(reading.unknownKeys),
        warnings_(reading.warnings),
        requisite_hosts_(reading.requisiteHosts),
        log_(DeriveLogFileName(settings_.IniFile)),
        table_(settings_.MaxLevel, MaxDocumentsOf(reading).value_or(kUrlTableSize), PathBoundOf(reading.server)),
        fetch_(FetchOptionsOf(reading, options, directories_)),
        schedule_(table_, [this](const Str255& path) { return NamesWritten(path); }, settings_.MaxTries,
                  reading.server) {
    fetch_.writeFailures = &write_failures_;
    // With other hosts to ask, every own connection tells the rule where the own server is.
    if (fetch_.server.Todays() && !requisite_hosts_.None()) {
      addresses_ = std::make_unique<AddressCheck>(requisite_hosts_, reading.resolve, options.publicAddresses);
      fetch_.admitsAddress = [check = addresses_.get()](const IpAddress& address) {
        check->NoteOwn(address);
        return true;
      };
    }
    // The relative style rewrites once the crawl is complete; meanwhile the scanner reads every
    // page, as sent or as an earlier run rewrote it, in that style.
    if (RelativeLinks(settings_)) {
      documents_ = std::make_unique<RunDocuments>(settings_.MirrorPath, settings_.DefaultName, fetch_.nameRule);
      relative_ =
          std::make_unique<RelativeCopy>(ScopeOf(settings_, fetch_, requisite_hosts_), fetch_.server, ServerPort(fetch_.server), *documents_);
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
      ReportCannotCreate(log_, made.reason());
      return RunEnd::kCannotCreate;
    }
    if (!existed && !TakeMirrorLock()) return MirrorInUse();
    if (fetch_.server.tls || addresses_) {
      // One client for the run: its session cache lets every connection to a host after the
      // first resume that host's TLS session instead of a full handshake. An http:// server
      // needs it only for other hosts' https:// requisites, which a failed client leaves out.
      std::string caFile;
      if (settings_.CaFile) caFile = host::HostPath(settings_.CaFile->view()).value_or("");
      host::Result<host::TlsClient> client = host::TlsClient::Create(caFile);
      if (!client.ok()) {
        log_.LogLine("  TLS:  " + client.reason());
        if (fetch_.server.tls) return RunEnd::kBadSettings;
      } else {
        tls_ = std::move(client).value();
        fetch_.tls = &*tls_;
        // When the server chooses h2, up to Connections connections carry the channel's
        // streams between them. The offer is made before the crawl, so that the crawl knows
        // how many documents it can have in flight.
        if (fetch_.server.tls && settings_.Http2.value_or(true)) {
          h2_ = std::make_unique<H2Channel>(fetch_.server, *tls_, fetch_.waitLimitMilliseconds, fetch_.resolve,
                                            settings_.Connections.value_or(1), host::H2Limits{}, fetch_.admitsAddress);
          fetch_.h2 = h2_.get();
        }
        // Other hosts' https:// requisites have channels of their own, for an http:// run too.
        if (fetch_.server.Todays() && !requisite_hosts_.None() && settings_.Http2.value_or(true)) {
          other_channels_ = std::make_unique<H2Channels>(*tls_, fetch_.waitLimitMilliseconds, fetch_.resolve,
                                                          settings_.Connections.value_or(1));
        }
      }
    }
    for (const Str255& key : unknown_keys_) host::ConsoleWriteLine((Str255("Unknown key ignored: ") + key).view());
    for (const std::string& warning : warnings_) host::ConsoleWriteLine(warning);
    host::ConsoleWriteLine(host::kQuitHint);
    host::ConsoleLineEnd();

    schedule_.Start(settings_.GrabStart);
    std::int64_t start = host::MonotonicMilliseconds();
    int inFlight = settings_.Connections.value_or(1);
    if (h2_) {
      h2_->Probe();
      if (h2_->SpeaksH2()) inFlight = h2_->DocumentsInFlight();
    }
    RunEnd end = Crawl(inFlight);
    if (end != RunEnd::kCompleted) return end;
    // A stop signal during the rewrite ends the run by the signal, without the update file.
    // The pass rewrites as many pages at once as the run fetched documents at once (over
    // HTTP/2, the channel's documents in flight), at most one per processor.
    const int rewriting = std::min(std::max(inFlight, 1),
                                   static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    if (relative_ && relative_->RewritePages(log_, rewriting).stopped) return RunEnd::kStopped;
    // Without its start document the run is no copy of the site: the update file stays.
    const bool startObtained = schedule_.StartObtained();
    if (startObtained) WriteUpdateFile();
    const std::string summary = SummaryLine(schedule_.Counts(), table_, host::MonotonicMilliseconds() - start,
                                            write_failures_.FirstReason());
    if (!fetch_.server.Todays()) {
      host::ConsoleWriteLine(summary);
    } else {
      // With today's address forms the log keeps the summary too, and a cut mirror is said
      // once more at the very end, where the user looks.
      log_.LogLine(summary);
      if (table_.DroppedCount() > 0) {
        log_.LogLine("Table full: " + std::to_string(table_.DroppedCount()) +
                     " links not queued; a larger MaxDocuments (now " + std::to_string(table_.Capacity()) +
                     ") holds them");
      }
    }
    return startObtained ? RunEnd::kCompleted : RunEnd::kStartMissing;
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
    for (const std::string& line : SettingsEchoLines(s)) log_.LogLine(line);
    log_.LogLine("");
  }

  // The crawl: passes over the table until nothing is pending or the retry passes are used
  // up, with up to `connections` documents in flight. With one connection each fetch's steps
  // show as they happen; with more, a document's lines reach the log together when it ends.
  RunEnd Crawl(int connections) {
    std::mutex errorLock;
    FetchShared shared{settings_, fetch_,          log_, documents_.get(), relative_.get(),
                       errorLock, requisite_hosts_, addresses_.get(), other_channels_.get()};
    ConsoleShows shows = connections <= 1 ? ConsoleShows::kSteps : ConsoleShows::kDocuments;
    if (fetch_.server.Todays() && !settings_.FullConsole.value_or(false) && host::ConsoleIsTerminal()) {
      shows = ConsoleShows::kStatus;
    }
    std::vector<std::unique_ptr<DocumentWork>> works;
    for (int n = 0; n < std::max(connections, 1); ++n) {
      works.push_back(std::make_unique<DocumentFetcher>(table_, shared, shows));
    }
    FetchPool pool(schedule_, log_);
    if (h2_ && h2_->SpeaksH2()) pool.TakeOffersAtOnce();
    std::int64_t pause = settings_.RequestPause.value_or(0);
    if (fetch_.server.Todays() && settings_.Robots.value_or(true)) {
      std::optional<int> delay = ReadRobots(static_cast<DocumentFetcher&>(*works.front()), pool);
      if (delay) pause = std::max<std::int64_t>(pause, std::min(*delay, kLongestCrawlDelay) * 1000LL);
    }
    schedule_.SpaceServer(0, pause);
    // RequestPause holds for each host on its own; a Crawl-delay speaks for the own server only.
    schedule_.SpaceNewServers(settings_.RequestPause.value_or(0));
    std::optional<StatusLine> status;
    if (shows == ConsoleShows::kStatus) {
      status.emplace(host::MonotonicMilliseconds());
      pool.WatchProgress([&status](const CrawlProgress& progress) {
        status->Update(progress.done, progress.known, progress.bytesStored);
      });
    }
    switch (pool.Run(works)) {
      case CrawlOver::kDone:
        return RunEnd::kCompleted;
      case CrawlOver::kQuit:
        if (host::StopSignal() != 0) return RunEnd::kStopped;
        host::ConsoleWriteLine(kHaltedMessage);
        return RunEnd::kHalted;
      case CrawlOver::kStopped:
        break;
    }
    return RunEnd::kStopped;
  }

  // With today's address forms the server's robots.txt comes first, fetched into the mirror as
  // any document is (so a refresh only asks whether it changed) and read once: what it
  // disallows is not queued. Returns its Crawl-delay in seconds, if it names one. A file that
  // is missing or cannot be read allows everything.
  std::optional<int> ReadRobots(DocumentFetcher& fetcher, FetchPool& pool) {
    FetchResult result = fetcher.FetchAside(Str255(kRobotsPath), pool);
    if (!result.Present()) return std::nullopt;
    host::Result<std::string> text = host::ReadWholeFile(result.localName.view(), kRobotsReadLimit);
    if (!text.ok()) return std::nullopt;
    RobotsRules rules = ParseRobots(text.value());
    std::optional<int> delay = rules.CrawlDelaySeconds();
    schedule_.UseRobots(std::move(rules));
    return delay;
  }

  // The names of the files that the fetch of `path` writes besides the side and partial files,
  // which follow from the local name: the local name, and with the Local rewrite of FixPaths
  // (during the crawl) its temporary copy, which other local names share.
  // The directories below the mirror that the name lies in are held too, shared: a document
  // named like one of them ("/q.htm" beside "/q.htm/inner.htm") waits for the fetches into it,
  // as one connection would have fetched them in table order.
  std::vector<std::string> NamesWritten(const Str255& path) const {
    Str255 local = LocalFileName(settings_.MirrorPath, path, settings_.DefaultName, fetch_.nameRule);
    std::vector<std::string> names{local.str()};
    if (settings_.FixPaths && !relative_) names.push_back(TempFileName(local));
    const std::string name = names.front();
    for (std::size_t separator = name.find('\\', settings_.MirrorPath.size() + 1); separator != std::string::npos;
         separator = name.find('\\', separator + 1)) {
      names.push_back(name.substr(0, separator + 1));
    }
    return names;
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
  const std::vector<std::string> warnings_;
  const RequisiteHosts requisite_hosts_;
  const ActivityLog log_;
  UrlTable table_;
  // With FixPaths and LinkStyle=Relative only: the record of the run's documents (its own
  // lock) and the relative rewrite over it.
  std::unique_ptr<RunDocuments> documents_;
  std::unique_ptr<RelativeCopy> relative_;
  std::optional<host::TlsClient> tls_;
  std::unique_ptr<H2Channel> h2_;  // ends before the TLS client
  std::unique_ptr<H2Channels> other_channels_;  // the same
  // With today's address forms when other hosts are asked: the private network rule.
  std::unique_ptr<AddressCheck> addresses_;
  KnownDirectories directories_;
  // Each reason that a file of the mirror could not be written goes to standard error once.
  WriteFailures write_failures_{[](std::string_view line) { host::ConsoleErrorLine(line); }};
  FetchOptions fetch_;
  host::DirectoryLock lock_of_mirror_;
  CrawlSchedule schedule_;
};

}  // namespace

RunEnd RunMirror(const SettingsReading& reading, const RunOptions& options) {
  // The run holds a URL table and a scanner's scratch set: on the heap, not the stack.
  auto run = std::make_unique<MirrorRun>(reading, options);
  return run->Run();
}

}  // namespace siltrow

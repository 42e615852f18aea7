#include "run/document_fetcher.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "host/console.h"
#include "host/files.h"
#include "host/signals.h"
#include "support/document_key.h"
#include "support/percent_escape.h"

namespace siltrow {
namespace {

// The longest pause that a server's Retry-After makes the run keep before it asks that server
// again; a longer one leaves the document for the next pass without a pause.
constexpr std::int64_t kLongestRetryAfterSeconds = 60;

// What the schedule needs to know of a fetch's result. With today's address forms a 429 slows
// the run down on that server, a Retry-After within the bound pauses it, and a document the
// server says is gone is not asked again; a bare host name asks again, as it always did.
Ending EndingOf(const FetchResult& result, const ServerAddress& server) {
  Ending ending;
  ending.movedTo = result.movedTo;
  if (server.Todays()) {
    ending.slowDown = result.code == kStatusTooManyRequests;
    if (result.retryAfterSeconds && *result.retryAfterSeconds <= kLongestRetryAfterSeconds) {
      ending.pauseMilliseconds = std::max<std::int64_t>(*result.retryAfterSeconds, 0) * 1000;
    }
  }
  switch (result.outcome) {
    case FetchOutcome::kStored:
      ending.end = DocumentEnd::kStored;
      ending.bytesStored = result.bytesStored;
      break;
    case FetchOutcome::kNotModified:
      ending.end = DocumentEnd::kNotModified;
      break;
    case FetchOutcome::kSkipped:
    case FetchOutcome::kCannotCreate:
      ending.end = DocumentEnd::kSkipped;
      break;
    case FetchOutcome::kHalted:
      ending.end = DocumentEnd::kHalted;
      break;
    case FetchOutcome::kErrorStatus:
      ending.end = server.Todays() && SaysDocumentGone(result.code) ? DocumentEnd::kGone : DocumentEnd::kMissed;
      break;
    default:
      ending.end = DocumentEnd::kMissed;
      break;
  }
  return ending;
}

// Hands a scan's batches of links to the pool, which queues them at once: a page of a million
// links never holds them all.
class PoolSink final : public LinkSink {
 public:
  explicit PoolSink(FetchPool& pool) : pool_(pool) {}
  void Take(const std::vector<FoundLink>& batch) override {
    offered_.clear();
    for (const FoundLink& link : batch) offered_.push_back(OfferedPath{link.path, link.level});
    pool_.Offer(offered_);
  }

 private:
  FetchPool& pool_;
  std::vector<OfferedPath> offered_;
};

// Outcomes that the status console shows: the document is missing.
bool NeedsTheUsersEyes(FetchOutcome outcome) {
  return outcome == FetchOutcome::kErrorStatus || outcome == FetchOutcome::kNoConnection ||
         outcome == FetchOutcome::kIncomplete;
}

// The path that a document's links resolve against: the one it was moved to, if it was.
const Str255& PathOf(const Claim& claim, const FetchResult& result) {
  return result.movedTo ? *result.movedTo : claim.path;
}

// A halted fetch, or any after a stop signal, leaves nothing to scan.
bool Stopping(const FetchResult& result) { return result.outcome == FetchOutcome::kHalted || host::StopSignal() != 0; }

}  // namespace

// What the link scan and the rewrite need of the settings, and the fetch's record of failed writes.
LinkScope ScopeOf(const Settings& settings, const FetchOptions& fetch, const RequisiteHosts& hosts) {
  LinkScope scope{settings.MirrorPath, settings.DefaultName, FollowedExtensions(settings, fetch.server.Todays())};
  scope.writeFailures = fetch.writeFailures;
  if (!hosts.None()) scope.requisiteHosts = [hosts](std::string_view host) { return hosts.Allows(host); };
  return scope;
}

void ReportCannotCreate(const ActivityLog& log, const PathFailure& failure) {
  // Named as the host names it, which is how the user wrote the mirror path.
  std::string directory = host::HostPath(failure.directory.view()).value_or(failure.directory.str());
  if (!failure.reason.empty()) host::ConsoleErrorLine(directory + ": " + failure.reason);
  log.LogLine(std::string(kCannotCreatePathMessage) + directory);
}

// The work of one connection: its kept connection, its header buffer, its link scanner and
// its report, live on the console or gathered until the document ends.
DocumentFetcher::DocumentFetcher(const UrlTable& table, const FetchShared& shared, ConsoleShows shows)
    : shared_(shared),
      shows_(shows),
      live_(shows == ConsoleShows::kSteps),
      scanner_(ScopeOf(shared.settings, shared.fetch, shared.requisiteHosts), shared.settings.MaxLevel, table.PathBound(),
               shared.settings.FixPaths, shared.log),
      live_report_(shared.log),
      gathered_report_(shared.errorLock) {
  // The address forms of today's web read links as browsers do; a bare host name as of old.
  scanner_.UseServer(shared.fetch.server);
  if (shared.relative) scanner_.UseRelativeLinks(&shared.relative->Context());
}

Ending DocumentFetcher::Fetch(Claim& claim, FetchPool& pool) {
  if (live_) host::ConsoleBatchBegin();
  MoveCheck move = [&pool, &claim](const Str255& target) { return pool.ClaimMove(claim, target); };
  KeepOnlyFor(claim);
  const FetchOptions& options = OptionsFor(claim.path);
  if (options.server.tls && options.tls == nullptr) {
    // The run has no TLS client (its CaFile could not be read): an https:// host is left out.
    shared_.log.LogLine("  Skipped:  " + EscapeControlBytes(claim.path.view()) + " (no TLS)");
    if (live_) host::ConsoleBatchEnd();
    Ending skipped;
    skipped.end = DocumentEnd::kSkipped;
    return skipped;
  }
  FetchResult result = FetchAndReport(options, claim.path, pool, move, /*tellMissing=*/true);
  // A document whose directory is taken (by a file, say) is skipped for this run; the
  // documents after it still come.
  if (result.outcome == FetchOutcome::kCannotCreate) ReportCannotCreate(shared_.log, result.failure);
  Ending ending = EndingOf(result, options.server);
  if (!Stopping(result) && result.Present()) {
    const Str255& path = PathOf(claim, result);
    // A move's target is known to the table before the page's links reach it, so that a
    // link of the page to itself asks for nothing more.
    if (result.movedTo) pool.RecordMove(claim, *result.movedTo);
    DocumentKind kind = KindOfDocument(path, result.isHtml, result.isCss, shared_.fetch.server);
    // The record of the run's documents first: the scan of a page reads the names of the
    // documents stored so far, and the rewrite pass rewrites the pages recorded.
    if (shared_.documents) shared_.documents->NotePresent(path, kind, result.localName);
    PoolSink sink(pool);
    scanner_.ProcessDocument(path, claim.level, kind, sink);
  }
  if (live_) host::ConsoleBatchEnd();
  return ending;
}

FetchResult DocumentFetcher::FetchAside(const Str255& path, FetchPool& pool) {
  if (live_) host::ConsoleBatchBegin();
  Claim own;
  KeepOnlyFor(own);
  FetchResult result = FetchAndReport(shared_.fetch, path, pool, {}, /*tellMissing=*/false);
  if (live_) host::ConsoleBatchEnd();
  return result;
}

std::optional<std::uint16_t> DocumentFetcher::KeptServer() const {
  if (!kept_) return std::nullopt;
  return kept_server_;
}

const FetchOptions& DocumentFetcher::OptionsFor(const Str255& key) {
  std::optional<OtherHostParts> parts = SplitOtherHostKey(key.view());
  if (!parts) return shared_.fetch;
  auto found = other_hosts_.find(std::string(parts->origin));
  if (found != other_hosts_.end()) return found->second;
  FetchOptions options = shared_.fetch;
  // The host's own address gives its Host line, its TLS name and session, the origins its
  // moves are read against, and its entries in Resolve.
  options.server = parts->server;
  options.admitsAddress = {};
  if (AddressCheck* check = shared_.addresses) {
    options.admitsAddress = [check, host = parts->server.host](const IpAddress& address) {
      return check->Admits(host, address);
    };
  }
  // An https:// host has a channel of its own, which speaks HTTP/2 once its server offers it.
  options.h2 = nullptr;
  if (shared_.otherChannels && parts->server.tls && options.tls) {
    options.h2 = shared_.otherChannels->For(parts->server, options.admitsAddress);
  }
  return other_hosts_.emplace(std::string(parts->origin), std::move(options)).first->second;
}

void DocumentFetcher::KeepOnlyFor(const Claim& claim) {
  std::optional<OtherHostParts> parts = SplitOtherHostKey(claim.path.view());
  const std::string_view origin = parts ? parts->origin : std::string_view();
  if (kept_ && kept_origin_ != origin) {
    kept_->Close();
    kept_.reset();
  }
  kept_server_ = claim.server;
  kept_origin_ = origin;
}

FetchResult DocumentFetcher::FetchAndReport(const FetchOptions& options, const Str255& path, FetchPool& pool,
                                            const MoveCheck& move, bool tellMissing) {
  FetchReport& report = live_ ? static_cast<FetchReport&>(live_report_) : gathered_report_;
  // Q is seen before every attempt, by whichever connection makes it.
  QuitCheck quit = [&pool] { return pool.QuitRequested(); };
  FetchResult result = FetchDocument(options, path, header_lines_, report, quit, &kept_, move);
  if (options.server.Todays() && result.retryAfterSeconds &&
      *result.retryAfterSeconds > kLongestRetryAfterSeconds) {
    report.Line("  Retry-After: " + std::to_string(*result.retryAfterSeconds) + " s is beyond the " +
                std::to_string(kLongestRetryAfterSeconds) + " s a run waits: asked again in the next pass");
  }
  if (shows_ == ConsoleShows::kDocuments) shared_.log.LogLines(gathered_report_.Take());
  if (shows_ == ConsoleShows::kStatus) {
    std::vector<std::string> lines = gathered_report_.Take();
    shared_.log.RecordLines(lines);
    const Str255& shown = result.movedTo ? *result.movedTo : path;
    if (tellMissing && NeedsTheUsersEyes(result.outcome)) host::ConsoleWriteLine(OutcomeLine(shown.str(), lines));
  }
  return result;
}

}  // namespace siltrow

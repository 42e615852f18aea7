// The crawl's schedule: which document is fetched next, which local files each fetch holds,
// the passes over the URL table, the counts and the end of the crawl. Single-threaded and
// free of I/O, so every decision can be driven by a test; the run's fetch pool wraps it in a lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crawl/robots_rules.h"
#include "crawl/url_table.h"
#include "support/bounded_text.h"
#include "support/document_key.h"
#include "support/server_address.h"

namespace siltrow {

// The local files that fetching a URL path writes besides those that follow from them (the
// partial and side files): the local name and, where a rewrite copies through one, its
// temporary copy. Two fetches that would write one of the same files never run at once. A name
// that ends in a separator ("/" or "\") is a directory that the fetch makes or writes into:
// any number of fetches may hold it at once, but none while another writes a file of that name.
using NamesOfPath = std::function<std::vector<std::string>(const Str255& path)>;

// What became of a document, as far as the schedule cares.
enum class DocumentEnd {
  kStored,       // a body replaced the copy
  kNotModified,  // the copy was confirmed
  kSkipped,      // nothing will be asked for this path in this run (a name the mirror keeps for
                 // itself, a directory that could not be made)
  kMissed,       // no document this time: pending again in the next pass
  kGone,         // the server said the document is gone (404, 410): an error not asked again
                 // in this run
  kHalted,       // Q came before an attempt: the document stays pending and the crawl halts
};

// A document that ended: how, the bytes it stored, and the path the server moved it to when
// the fetch followed a move (its outcome is then that path's).
struct Ending {
  DocumentEnd end = DocumentEnd::kMissed;
  std::int64_t bytesStored = 0;
  std::optional<Str255> movedTo;
  // The server asked for a pause (Retry-After) of this many milliseconds before it is asked
  // again; 0 when it did not.
  std::int64_t pauseMilliseconds = 0;
  // The server said it was asked too often (429): fewer of its documents at once from now on.
  bool slowDown = false;
};

// A link a page offers to the table, at the level it would be queued at.
struct OfferedPath {
  std::string_view path;
  std::uint8_t level = 0;
};

// A document handed to a fetch: its entry, path, level and server, and the local files the
// fetch holds. A fetch writes only files it holds.
struct Claim {
  std::uint32_t index = 0;
  Str255 path;
  std::uint8_t level = 0;
  std::uint16_t server = 0;
  std::vector<std::string> names;
};

// Why the crawl is over.
enum class CrawlOver {
  kDone,     // nothing pending, or the retry passes are used up
  kQuit,     // Q, once the documents in flight had ended
  kStopped,  // a stop signal
};

// What Take gives.
struct Taken {
  enum class Kind { kFetch, kWait, kOver };
  Kind kind = Kind::kWait;
  Claim claim;                        // with kFetch
  CrawlOver over = CrawlOver::kDone;  // with kOver
  // The number of the pass that ended during this Take, 0 when none did: the caller logs its
  // retry line ("Retry missed files..(n)").
  std::uint16_t passEnded = 0;
  // With kWait: when a paused server may be asked again (monotonic milliseconds), 0 when only
  // the end of a document in flight can change anything.
  std::int64_t wakeAt = 0;
};

// What a move's target did to a claim.
enum class MoveClaim {
  kHeld,     // the target's files are now the claim's
  kBlocked,  // another fetch holds one of them; the claim holds nothing until it tries again
};

// The counts of the run's summary; the errors are the entries still pending at the end and
// those that are gone.
struct CrawlCounts {
  int fetched = 0;
  int notModified = 0;
  int skipped = 0;
  int gone = 0;  // documents the server said are gone, among the errors
  std::uint32_t robotsRefused = 0;  // distinct links not queued because robots.txt disallows them
  std::int64_t bytesStored = 0;
  int fromOtherHosts = 0;  // documents present (stored or confirmed) from hosts other than the own
};

// How far past the next entry in table order Take looks for a document of a server that may be
// asked now (or of the server it prefers): a page's other hosts are not held up by a paused own
// server, and the cost of a take stays bounded.
inline constexpr int kScheduleLookAhead = 64;

class CrawlSchedule {
 public:
  // The table holds the run's paths; `namesOf` gives the files a path's fetch writes; `retries`
  // is the number of passes after the first (MaxTries); `server` is the run's own server,
  // number 0.
  CrawlSchedule(UrlTable& table, NamesOfPath namesOf, std::uint8_t retries, const ServerAddress& server);

  // From now on a link that `rules` disallow is not queued (and counted once). The start path
  // is not asked: the user named it.
  void UseRobots(RobotsRules rules) { robots_ = std::move(rules); }

  // Queues the start path at level 1. A start path deeper than MaxLevel is no document, and a
  // crawl without one is complete (its start counts as obtained).
  void Start(const Str255& startPath);

  // The next document to fetch, or a wait, or the end. `now` is the monotonic clock in
  // milliseconds, for servers that are paused. A pass takes the pending entries in table
  // order, those that its pages add included, and ends once every document it took has ended.
  // Each server's documents come in table order; an entry whose server may not be asked now
  // (paused, at its limit, or its files held) lets entries of other servers after it go
  // first, up to kScheduleLookAhead entries on. With `prefer` (the server of the caller's kept
  // connection) a document of that server within that reach comes before the others.
  Taken Take(std::int64_t now, std::optional<std::uint16_t> prefer = std::nullopt);

  // Links found in the document of `claim` (or any page of the crawl): each one that the table
  // does not know is queued. Returns the number of entries queued.
  int Offer(std::span<const OfferedPath> links);

  // The document of `claim` ended at `now` (monotonic milliseconds): its files are let go, its
  // counts taken, its entry done when nothing more will come of it this run, its server paused
  // or slowed down when it asked for that. Returns the number of entries that became ready to
  // take (those that `links` queued).
  int End(const Claim& claim, const Ending& ending, std::span<const OfferedPath> links = {}, std::int64_t now = 0);

  // The fetch of `claim` ended in a document at `target`, where the server moved it: the table
  // knows that path from now on, as done, so no link to it asks again. End does the same for a
  // move that ended in the document.
  void RecordMove(const Claim& claim, const Str255& target);

  // The fetch of `claim` was moved to `target`: it writes nothing for its own path any more,
  // so it lets go of its files and takes the target's if no other fetch holds them.
  MoveClaim Move(Claim& claim, const Str255& target);
  // True when no fetch holds any of the files of `target`'s fetch.
  bool NamesFree(const Str255& target) const;

  // Q: no document is taken from now on; the crawl is over once those in flight have ended.
  void Quit() { quitting_ = true; }
  bool Quitting() const { return quitting_; }
  // A stop signal: the crawl is over at once.
  void Stop();
  // The number of documents in flight at once that the run allows, for SlowDown.
  void UseConnections(int connections) { connections_ = connections; }

  // Server `server` is asked nothing before `until` (monotonic milliseconds).
  void PauseServer(std::uint16_t server, std::int64_t until);
  // At most `limit` documents of server `server` in flight at once (at least one).
  void LimitServer(std::uint16_t server, int limit);
  // Halves the documents of server `server` in flight at once (at least one), from `connections`
  // when it has no limit of its own yet.
  void SlowDown(std::uint16_t server, int connections);
  // At least `milliseconds` between the starts of two documents of server `server`.
  void SpaceServer(std::uint16_t server, std::int64_t milliseconds);
  // The spacing that each server numbered from now on starts with (RequestPause holds for
  // every host).
  void SpaceNewServers(std::int64_t milliseconds) { new_server_spacing_ = std::max<std::int64_t>(milliseconds, 0); }
  // The number of the server of a document key: 0 for an own path, for another host's key the
  // number its origin got when its first key was queued (a new one if none was yet).
  std::uint16_t ServerOf(std::string_view key);
  std::size_t ServerCount() const { return servers_.size(); }
  const ServerAddress& Server(std::uint16_t server) const { return servers_[server].address; }

  bool Over() const { return over_.has_value(); }
  // Why the crawl is over, once it is.
  CrawlOver OverReason() const { return over_.value_or(CrawlOver::kDone); }
  const CrawlCounts& Counts() const { return counts_; }
  bool StartObtained() const { return start_obtained_; }
  // True once: after the first link that a full table refused, for the one log line that says so.
  bool TakeTableFullNotice();
  const UrlTable& Table() const { return table_; }

 private:
  struct ServerState {
    ServerAddress address;
    int inFlight = 0;
    int limit = 0;  // 0: no limit of its own
    std::int64_t pausedUntil = 0;
    std::int64_t spacing = 0;  // milliseconds between the starts of two of its documents
  };

  // False while server `server` may not start a document at `now`; `wakeAt` then learns when
  // a pause ends.
  bool Ready(const ServerState& server, std::int64_t now, std::int64_t& wakeAt) const;
  // Hands entry `index` to a fetch.
  Taken Claimed(std::uint32_t index, const UrlEntry& entry, std::uint16_t server, std::vector<std::string> names,
                std::int64_t now, Taken taken);
  // The first pending entry after `index` that this pass has not taken yet.
  std::uint32_t NextUntaken(std::uint32_t index) const;
  bool AnyHeld(const std::vector<std::string>& names) const;
  void Hold(const std::vector<std::string>& names);
  void Release(const std::vector<std::string>& names);
  Taken Finish(CrawlOver over, Taken taken);
  void Count(const Claim& claim, const Ending& ending);

  UrlTable& table_;
  NamesOfPath names_of_;
  std::uint8_t retries_;
  std::vector<ServerState> servers_;
  // The server number of each other host's origin ("https://cdn.example:8443").
  struct OriginHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view origin) const { return std::hash<std::string_view>{}(origin); }
  };
  std::unordered_map<std::string, std::uint16_t, OriginHash, std::equal_to<>> server_numbers_;
  std::int64_t new_server_spacing_ = 0;
  // Entries after current_index_ that this pass took out of table order; forgotten once the
  // pass reaches them.
  std::set<std::uint32_t> taken_ahead_;
  // The files held by fetches in flight, with the number of claims holding each (one, as
  // Take and Move never give a held name to a second claim).
  std::unordered_map<std::string, int> held_;
  CrawlCounts counts_;
  // The table entry last taken; 0 before the first take and after the end of each pass.
  std::uint32_t current_index_ = 0;
  // Passes that have run past the last entry. Wider than MaxTries, so that 255 retries still
  // end the crawl (after the 256th pass).
  std::uint16_t passes_ended_ = 0;
  int in_flight_ = 0;
  int connections_ = 1;
  bool quitting_ = false;
  bool start_obtained_ = false;
  bool table_full_seen_ = false;
  bool table_full_told_ = false;
  std::optional<CrawlOver> over_;
  std::optional<RobotsRules> robots_;
  // Hashes of the links robots.txt refused, to count each once.
  std::unordered_set<std::uint64_t> robots_refused_;
};

}  // namespace siltrow

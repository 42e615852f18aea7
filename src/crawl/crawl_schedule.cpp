#include "crawl/crawl_schedule.h"

#include <algorithm>
#include <utility>

namespace siltrow {
namespace {

// The start document is level 1; the links found in a level-n page are queued at n + 1.
constexpr std::uint8_t kStartLevel = 1;
// Server numbers are 16 bits wide; hosts beyond the last number are scheduled with the own server.
constexpr std::size_t kMostServerNumber = 0xFFFF;

bool Present(DocumentEnd end) { return end == DocumentEnd::kStored || end == DocumentEnd::kNotModified; }
// Nothing more will come of the document in this run.
bool Done(DocumentEnd end) { return Present(end) || end == DocumentEnd::kSkipped || end == DocumentEnd::kGone; }

}  // namespace

CrawlSchedule::CrawlSchedule(UrlTable& table, NamesOfPath namesOf, std::uint8_t retries, const ServerAddress& server)
    : table_(table), names_of_(std::move(namesOf)), retries_(retries) {
  servers_.push_back(ServerState{server});
}

void CrawlSchedule::Start(const Str255& startPath) {
  table_.AddUrl(startPath, kStartLevel);
  start_obtained_ = table_.UrlCount() == 0;
}

Taken CrawlSchedule::Take(std::int64_t now, std::optional<std::uint16_t> prefer) {
  Taken taken;
  for (;;) {
    if (over_) {
      taken.kind = Taken::Kind::kOver;
      taken.over = *over_;
      return taken;
    }
    if (quitting_) {
      if (in_flight_ == 0) return Finish(CrawlOver::kQuit, taken);
      return taken;  // wait for the documents in flight
    }
    std::uint32_t next = NextUntaken(current_index_);
    if (next <= table_.UrlCount()) {
      // Servers whose next document cannot start now: their later entries wait behind it, so
      // each server's documents keep the table order.
      std::vector<std::uint16_t> stopped;
      std::optional<std::uint32_t> fallback;
      std::int64_t wakeAt = 0;
      int looked = 0;
      for (std::uint32_t index = next; index <= table_.UrlCount() && looked < kScheduleLookAhead;
           index = NextUntaken(index), ++looked) {
        UrlEntry entry = table_.EntryAt(index);
        const std::uint16_t number = ServerOf(entry.Path.view());
        if (std::find(stopped.begin(), stopped.end(), number) != stopped.end()) continue;
        stopped.push_back(number);
        if (!Ready(servers_[number], now, wakeAt)) continue;
        std::vector<std::string> names = names_of_(entry.Path);
        // Two documents that write one file are fetched one after the other: two paths of one
        // local file write the same partial file, and with FixPaths "page.htm" and "page.html"
        // the same temporary copy. The entry waits its turn, so the table order stays.
        if (AnyHeld(names)) continue;
        if (!prefer || number == *prefer) return Claimed(index, entry, number, std::move(names), now, taken);
        if (!fallback) fallback = index;
      }
      if (fallback) {
        UrlEntry entry = table_.EntryAt(*fallback);
        return Claimed(*fallback, entry, ServerOf(entry.Path.view()), names_of_(entry.Path), now, taken);
      }
      taken.wakeAt = wakeAt;
      return taken;
    }
    if (in_flight_ > 0) return taken;  // the pass ends with its last document
    current_index_ = 0;
    taken_ahead_.clear();
    ++passes_ended_;
    taken.passEnded = passes_ended_;
    if (table_.PendingCount() == 0 || passes_ended_ > retries_) return Finish(CrawlOver::kDone, taken);
  }
}

bool CrawlSchedule::Ready(const ServerState& server, std::int64_t now, std::int64_t& wakeAt) const {
  if (server.pausedUntil > now) {
    wakeAt = wakeAt == 0 ? server.pausedUntil : std::min(wakeAt, server.pausedUntil);
    return false;
  }
  return server.limit == 0 || server.inFlight < server.limit;
}

Taken CrawlSchedule::Claimed(std::uint32_t index, const UrlEntry& entry, std::uint16_t number,
                             std::vector<std::string> names, std::int64_t now, Taken taken) {
  if (index == NextUntaken(current_index_)) {
    current_index_ = index;
    taken_ahead_.erase(taken_ahead_.begin(), taken_ahead_.upper_bound(index));
  } else {
    taken_ahead_.insert(index);
  }
  Hold(names);
  ++in_flight_;
  ServerState& server = servers_[number];
  ++server.inFlight;
  if (server.spacing > 0) server.pausedUntil = now + server.spacing;
  taken.kind = Taken::Kind::kFetch;
  taken.claim = Claim{index, entry.Path, entry.Level, number, std::move(names)};
  return taken;
}

std::uint32_t CrawlSchedule::NextUntaken(std::uint32_t index) const {
  std::uint32_t next = table_.NextPending(index);
  while (next <= table_.UrlCount() && taken_ahead_.count(next) != 0) next = table_.NextPending(next);
  return next;
}

std::uint16_t CrawlSchedule::ServerOf(std::string_view key) {
  if (!IsOtherHostKey(key)) return 0;
  // A known origin is found by the key's text up to its path, without reading the address.
  const std::string_view origin = key.substr(0, key.find('/', key.find("://") + 3));
  if (auto known = server_numbers_.find(origin); known != server_numbers_.end()) return known->second;
  std::optional<OtherHostParts> parts = SplitOtherHostKey(key);
  // A key that names no server the fetch can ask is scheduled with the own server: its fetch
  // finds no local name for it and skips it.
  if (!parts) return 0;
  if (servers_.size() > kMostServerNumber) return 0;
  const auto number = static_cast<std::uint16_t>(servers_.size());
  ServerState state{parts->server};
  state.spacing = new_server_spacing_;
  servers_.push_back(std::move(state));
  server_numbers_.emplace(std::string(parts->origin), number);
  return number;
}

int CrawlSchedule::Offer(std::span<const OfferedPath> links) {
  int added = 0;
  for (const OfferedPath& link : links) {
    Str255 path(link.path);
    if (table_.IsKnownUrl(path)) {
      // With several connections a deeper page may be scanned before a shallower one that
      // links to the same document; with today's forms the document keeps the shallower
      // level as long as it is pending, so MaxLevel cuts where one connection would. A bare
      // host name keeps the level of the first link, as it always did.
      if (servers_[0].address.Todays()) table_.LowerLevel(path, link.level);
      continue;
    }
    // The own server's robots.txt speaks of its own paths only.
    if (robots_ && !IsOtherHostKey(link.path) && !robots_->Allowed(link.path)) {
      if (robots_refused_.insert(std::hash<std::string_view>{}(link.path)).second) ++counts_.robotsRefused;
      continue;
    }
    AddResult queued = table_.AddUrl(path, link.level);
    if (queued == AddResult::kAdded) {
      ++added;
      ServerOf(path.view());
    }
    if (queued == AddResult::kFull) table_full_seen_ = true;
  }
  return added;
}

int CrawlSchedule::End(const Claim& claim, const Ending& ending, std::span<const OfferedPath> links,
                       std::int64_t now) {
  --in_flight_;
  --servers_[claim.server].inFlight;
  Release(claim.names);
  if (over_) return 0;
  if (ending.pauseMilliseconds > 0) PauseServer(claim.server, now + ending.pauseMilliseconds);
  if (ending.slowDown) SlowDown(claim.server, connections_);
  if (ending.end == DocumentEnd::kHalted) {
    quitting_ = true;
    return 0;
  }
  Count(claim, ending);
  // A moved document is the final path's: its links resolve against that path, which the
  // table then knows, so no link to it asks again. Only a move that ended in the document is
  // recorded: a path that gave no document is not queued of its own, so a chain of moves is
  // followed again only through its first path.
  if (ending.movedTo && Done(ending.end)) RecordMove(claim, *ending.movedTo);
  if (claim.index == 1 && Present(ending.end)) start_obtained_ = true;
  int added = Offer(links);
  if (Done(ending.end)) table_.MarkDone(claim.index);
  if (table_.PendingCount() == 0 && in_flight_ == 0) over_ = CrawlOver::kDone;
  return added;
}

void CrawlSchedule::RecordMove(const Claim& claim, const Str255& target) {
  if (over_ || table_.IsKnownUrl(target)) return;
  if (table_.AddUrl(target, claim.level) == AddResult::kAdded) table_.MarkDone(table_.UrlCount());
}

MoveClaim CrawlSchedule::Move(Claim& claim, const Str255& target) {
  Release(claim.names);
  claim.names.clear();
  std::vector<std::string> names = names_of_(target);
  if (AnyHeld(names)) return MoveClaim::kBlocked;
  Hold(names);
  claim.names = std::move(names);
  return MoveClaim::kHeld;
}

bool CrawlSchedule::NamesFree(const Str255& target) const { return !AnyHeld(names_of_(target)); }

void CrawlSchedule::Stop() {
  if (!over_) over_ = CrawlOver::kStopped;
}

void CrawlSchedule::PauseServer(std::uint16_t server, std::int64_t until) {
  servers_[server].pausedUntil = std::max(servers_[server].pausedUntil, until);
}

void CrawlSchedule::LimitServer(std::uint16_t server, int limit) { servers_[server].limit = std::max(limit, 1); }

void CrawlSchedule::SlowDown(std::uint16_t server, int connections) {
  int now = servers_[server].limit > 0 ? servers_[server].limit : connections;
  servers_[server].limit = std::max(now / 2, 1);
}

void CrawlSchedule::SpaceServer(std::uint16_t server, std::int64_t milliseconds) {
  servers_[server].spacing = std::max<std::int64_t>(milliseconds, 0);
}

bool CrawlSchedule::TakeTableFullNotice() {
  if (!table_full_seen_ || table_full_told_) return false;
  table_full_told_ = true;
  return true;
}

bool CrawlSchedule::AnyHeld(const std::vector<std::string>& names) const {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    if (name.empty()) return false;
    const char last = name.back();
    // A directory is shared: it stands in the way of a file of its name only.
    if (last == '/' || last == '\\') return held_.count(name.substr(0, name.size() - 1)) != 0;
    return held_.count(name) != 0 || held_.count(name + '/') != 0 || held_.count(name + '\\') != 0;
  });
}

void CrawlSchedule::Hold(const std::vector<std::string>& names) {
  for (const std::string& name : names) ++held_[name];
}

void CrawlSchedule::Release(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto found = held_.find(name);
    if (found != held_.end() && --found->second <= 0) held_.erase(found);
  }
}

Taken CrawlSchedule::Finish(CrawlOver over, Taken taken) {
  over_ = over;
  taken.kind = Taken::Kind::kOver;
  taken.over = over;
  return taken;
}

void CrawlSchedule::Count(const Claim& claim, const Ending& ending) {
  if (claim.server != 0 && Present(ending.end)) ++counts_.fromOtherHosts;
  switch (ending.end) {
    case DocumentEnd::kStored:
      ++counts_.fetched;
      counts_.bytesStored += ending.bytesStored;
      break;
    case DocumentEnd::kNotModified:
      ++counts_.notModified;
      break;
    case DocumentEnd::kSkipped:
      ++counts_.skipped;
      break;
    case DocumentEnd::kGone:
      ++counts_.gone;
      break;
    default:
      break;
  }
}

}  // namespace siltrow

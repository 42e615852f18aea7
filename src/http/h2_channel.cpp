// The channel's connections and mailboxes. One mutex guards the mailboxes and the state of each
// connection; a connection's session is used, outside the mutex, only by the thread that marked
// the connection busy, so that no thread waits for the network while holding the mutex.
#include "http/h2_channel.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "host/clock.h"

namespace siltrow {
namespace {

// How long one thread reads from the session before it lets the others submit or read.
constexpr int kPumpMilliseconds = 2;
// The events one read round takes at most, and the body bytes, before they are handed out.
constexpr int kMostRoundEvents = 64;
constexpr std::size_t kMostRoundBytes = 256 * 1024;

host::H2Event EventOf(host::H2Event::Kind kind, std::string reason = {}) {
  host::H2Event event;
  event.kind = kind;
  event.reason = std::move(reason);
  return event;
}

// A waiting owner's longest sleep: a stream whose reader left while nobody waited is read
// again after this at the latest.
constexpr int kLongestSleepMilliseconds = 20;

std::chrono::steady_clock::time_point Within(std::int64_t deadline, int most) {
  const std::int64_t now = host::MonotonicMilliseconds();
  const std::int64_t until = std::min(deadline, now + most);
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(until - now, 0));
}

std::chrono::steady_clock::time_point SoonOrDeadline(std::int64_t deadline) {
  return Within(deadline, kPumpMilliseconds);
}

std::chrono::steady_clock::time_point WakeAtTheLatest(std::int64_t deadline) {
  return Within(deadline, kLongestSleepMilliseconds);
}

}  // namespace

H2Channel::H2Channel(ServerAddress server, host::TlsClient& tls, int waitLimitMilliseconds, AddressMap resolve,
                     int mostConnections, const host::H2Limits& limits)
    : server_(std::move(server)),
      tls_(tls),
      wait_limit_milliseconds_(waitLimitMilliseconds > 0 ? waitLimitMilliseconds : kWaitLimitMilliseconds),
      resolve_(std::move(resolve)),
      most_connections_(std::max(mostConnections, 1)),
      limits_(limits) {}

H2Channel::~H2Channel() = default;

void H2Channel::Probe() {
  std::unique_lock<std::mutex> lock(mu_);
  // The prober's connect is bounded by the wait limit.
  ++changed_waiters_;
  changed_.wait(lock, [this] { return !probing_; });
  --changed_waiters_;
  if (decided_) return;
  probing_ = true;
  lock.unlock();
  std::string reason;
  std::optional<Connection> http1;
  std::optional<host::H2Session> session = Connect(reason, &http1);
  lock.lock();
  probing_ = false;
  failure_ = reason;
  if (session) {
    links_.push_back(std::make_unique<Link>(std::move(*session), next_generation_++));
    ++opened_;
    speaks_h2_ = true;
  }
  decided_ = session || http1;
  http1_ = std::move(http1);
  NotifyChanged();
}

std::optional<Connection> H2Channel::TakeHttp1() {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<Connection> taken = std::move(http1_);
  http1_.reset();
  return taken;
}

bool H2Channel::Decided() const {
  std::lock_guard<std::mutex> lock(mu_);
  return decided_;
}

bool H2Channel::SpeaksH2() const {
  std::lock_guard<std::mutex> lock(mu_);
  return speaks_h2_;
}

std::string H2Channel::Failure() const {
  std::lock_guard<std::mutex> lock(mu_);
  return failure_;
}

std::optional<host::H2Session> H2Channel::Connect(std::string& reason, std::optional<Connection>* http1) {
  std::optional<Connection> connection = Connection::OpenTo(server_, &tls_, wait_limit_milliseconds_, reason, &resolve_);
  if (!connection) return std::nullopt;
  connection->Connect(host::AlpnOffer::kH2AndHttp1);
  if (!connection->ConnectFailure().empty()) {
    reason = connection->ConnectFailure();
    return std::nullopt;
  }
  if (!connection->TlsError().empty()) {
    reason = "TLS: " + connection->TlsError();
    return std::nullopt;
  }
  if (connection->Protocol() != host::ApplicationProtocol::kH2) {
    reason = "the server did not choose h2";
    if (http1) *http1 = std::move(connection);
    return std::nullopt;
  }
  std::optional<host::TlsStream> stream = connection->TakeTls();
  host::Result<host::H2Session> session = host::H2Session::Start(std::move(*stream), limits_);
  if (!session.ok()) {
    reason = session.reason();
    return std::nullopt;
  }
  return std::move(session).value();
}

int H2Channel::ConnectionsOpened() const {
  std::lock_guard<std::mutex> lock(mu_);
  return opened_;
}

void H2Channel::DropIdleRetired() {
  for (auto link = links_.begin(); link != links_.end();) {
    Link* candidate = link->get();
    const bool referred = std::any_of(mailboxes_.begin(), mailboxes_.end(),
                                      [candidate](const auto& entry) { return entry.second.link == candidate; });
    if (candidate->retiring && !candidate->busy && !referred) {
      for (auto owner = owners_.begin(); owner != owners_.end();) {
        owner = owner->first.first == candidate ? owners_.erase(owner) : std::next(owner);
      }
      link = links_.erase(link);
    } else {
      ++link;
    }
  }
}

std::optional<H2Channel::Ticket> H2Channel::Submit(const host::H2Request& request, std::string& reason,
                                                   std::optional<std::uint64_t> avoidGeneration) {
  const std::int64_t deadline = host::MonotonicMilliseconds() + wait_limit_milliseconds_;
  std::unique_lock<std::mutex> lock(mu_);
  bool mayOpen = true;  // until a connect of this request failed
  for (;;) {
    if (stopped_) {
      reason = "stopped";
      return std::nullopt;
    }
    DropIdleRetired();
    // The live connection with room and the fewest streams, one that no thread reads from
    // first; a request that a connection left unprocessed goes out on another one.
    Link* chosen = nullptr;
    Link* full = nullptr;  // one without room, to read from while none has any
    int live = 0;
    for (const std::unique_ptr<Link>& link : links_) {
      if (link->retiring) continue;
      if (avoidGeneration && link->generation == *avoidGeneration) {
        link->retiring = true;
        continue;
      }
      ++live;
      if (link->room <= 0) {
        if (!full || (full->busy && !link->busy)) full = link.get();
        continue;
      }
      if (!chosen || link->streams < chosen->streams || (link->streams == chosen->streams && chosen->busy)) {
        chosen = link.get();
      }
    }
    // Another connection while each carries its share and more may open, so that the
    // server's work on them can spread over its processes.
    const bool another = mayOpen && live < most_connections_ && !opening_ &&
                         (!chosen || chosen->streams >= kStreamsBeforeAnotherConnection);
    if (another) {
      opening_ = true;
      lock.unlock();
      std::string failure;
      std::optional<host::H2Session> session = Connect(failure);
      lock.lock();
      opening_ = false;
      NotifyChanged();
      if (!session) {
        // With connections open the request waits for room on them.
        mayOpen = false;
        if (live > 0) continue;
        reason = failure;
        return std::nullopt;
      }
      links_.push_back(std::make_unique<Link>(std::move(*session), next_generation_++));
      ++opened_;
      continue;
    }
    if (chosen && !chosen->busy) {
      if (!chosen->session.Accepting()) {
        chosen->retiring = true;
        continue;
      }
      host::Result<host::H2StreamId> stream = chosen->session.Submit(request);
      chosen->room = chosen->session.Room();
      if (!stream.ok()) {
        if (chosen->room <= 0) continue;
        reason = stream.reason();
        return std::nullopt;
      }
      ++chosen->streams;
      Ticket ticket{next_ticket_++, chosen->generation};
      Mailbox& mailbox = mailboxes_[ticket.id];
      mailbox.link = chosen;
      mailbox.stream = stream.value();
      owners_[{chosen, stream.value()}] = ticket.id;
      return ticket;
    }
    // No room anywhere: the streams of others end as somebody reads; this thread reads too.
    Link* awaited = chosen;
    if (!chosen && full && !full->busy && full->waiters == 0 && buffered_ <= kMostChannelBufferedBytes) {
      Pump(lock, *full, nullptr);
      continue;
    }
    if (!chosen && full && full->busy) awaited = full;
    if (host::MonotonicMilliseconds() >= deadline) {
      reason = "no room for the request in time";
      return std::nullopt;
    }
    // The readers hand a busy session over once their round ends.
    if (awaited && !awaited->busy) awaited = nullptr;
    if (awaited) ++awaited->waiters;
    ++changed_waiters_;
    changed_.wait_until(lock, SoonOrDeadline(deadline));
    --changed_waiters_;
    if (awaited) {
      --awaited->waiters;
      HandOver(*awaited);
    }
  }
}

host::H2Event H2Channel::Next(const Ticket& ticket, int waitMilliseconds) {
  const std::int64_t deadline = host::MonotonicMilliseconds() + std::max(waitMilliseconds, 0);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    auto found = mailboxes_.find(ticket.id);
    if (found == mailboxes_.end()) return EventOf(host::H2Event::Kind::kClosed, "no such stream");
    Mailbox& mailbox = found->second;
    if (!mailbox.events.empty()) {
      host::H2Event event = std::move(mailbox.events.front());
      mailbox.events.pop_front();
      if (event.kind == host::H2Event::Kind::kData) {
        const bool wasFull = buffered_ > kMostChannelBufferedBytes;
        buffered_ -= event.data.size();
        // The readers that held back for the bound may read again.
        if (wasFull && buffered_ <= kMostChannelBufferedBytes) WakeAll();
      }
      return event;
    }
    if (mailbox.finished) return EventOf(host::H2Event::Kind::kClosed, "the stream ended");
    if (stopped_) return EventOf(host::H2Event::Kind::kStopped);
    if (host::MonotonicMilliseconds() >= deadline) return EventOf(host::H2Event::Kind::kTimedOut);
    Link& link = *mailbox.link;
    if (!link.busy && link.waiters == 0 && buffered_ <= kMostChannelBufferedBytes) {
      Pump(lock, link, &mailbox);
      continue;
    }
    // Woken by an event of the stream or when the session is handed over; the bound only
    // covers a hand-over that found nobody waiting at that moment.
    mailbox.waiting = true;
    mailbox.ready.wait_until(lock, WakeAtTheLatest(deadline));
    mailbox.waiting = false;
  }
}

void H2Channel::Pump(std::unique_lock<std::mutex>& lock, Link& link, Mailbox* own) {
  link.busy = true;
  lock.unlock();
  std::vector<host::H2Event> round;
  std::size_t bytes = 0;
  for (int wait = kPumpMilliseconds; static_cast<int>(round.size()) < kMostRoundEvents && bytes < kMostRoundBytes;
       wait = 0) {
    host::H2Event event = link.session.Next(wait);
    if (event.kind == host::H2Event::Kind::kTimedOut) break;
    bytes += event.data.size();
    const bool last = event.kind == host::H2Event::Kind::kStopped || event.kind == host::H2Event::Kind::kClosed;
    round.push_back(std::move(event));
    if (last) break;
  }
  const bool accepting = link.session.Accepting();
  const int room = link.session.Room();
  lock.lock();
  link.room = room;
  for (host::H2Event& event : round) Dispatch(link, std::move(event));
  if (!accepting) link.retiring = true;
  link.busy = false;
  // The reader stays on unless its own event came; then another owner of a stream on the
  // connection takes over.
  if (own == nullptr || !own->events.empty()) HandOver(link);
}

void H2Channel::HandOver(Link& link) {
  if (link.waiters > 0) {
    NotifyChanged();
    return;
  }
  for (auto& [id, mailbox] : mailboxes_) {
    if (mailbox.link == &link && mailbox.waiting && mailbox.events.empty() && !mailbox.finished) {
      mailbox.ready.notify_one();
      return;
    }
  }
}

void H2Channel::NotifyChanged() {
  if (changed_waiters_ > 0) changed_.notify_all();
}

void H2Channel::WakeAll() {
  for (auto& [id, mailbox] : mailboxes_) mailbox.ready.notify_one();
  NotifyChanged();
}

void H2Channel::Dispatch(Link& link, host::H2Event event) {
  using Kind = host::H2Event::Kind;
  if (event.kind == Kind::kStopped) {
    stopped_ = true;
    WakeAll();
    return;
  }
  if (event.kind == Kind::kClosed || event.kind == Kind::kTimedOut) return;
  auto owner = owners_.find({&link, event.stream});
  // A stream released by its owner: what still comes of it is dropped.
  if (owner == owners_.end()) return;
  Mailbox& mailbox = mailboxes_[owner->second];
  if (event.kind == Kind::kEnd || event.kind == Kind::kReset) {
    mailbox.finished = true;
    owners_.erase(owner);
  }
  buffered_ += event.data.size();
  mailbox.events.push_back(std::move(event));
  mailbox.ready.notify_one();
}

void H2Channel::Release(const Ticket& ticket) {
  std::unique_lock<std::mutex> lock(mu_);
  auto found = mailboxes_.find(ticket.id);
  if (found == mailboxes_.end()) return;
  Mailbox& mailbox = found->second;
  for (const host::H2Event& event : mailbox.events) buffered_ -= event.data.size();
  Link& link = *mailbox.link;
  if (!mailbox.finished) {
    owners_.erase({&link, mailbox.stream});
    // The session is another thread's while it reads: the cancel waits for the end of its round.
    ++link.waiters;
    ++changed_waiters_;
    changed_.wait(lock, [&link] { return !link.busy; });
    --changed_waiters_;
    --link.waiters;
    link.session.Cancel(mailbox.stream);
    link.room = link.session.Room();
  }
  --link.streams;
  mailboxes_.erase(found);
  // A thread may wait for room; the readers that held back for this one read again.
  NotifyChanged();
  HandOver(link);
}

}  // namespace siltrow

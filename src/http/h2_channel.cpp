// The channel's connections and mailboxes. One mutex guards the mailboxes, the queues and the
// state of each connection; a connection's session is used, outside the mutex, by its reading
// thread alone, so that no fetching thread waits for the network while holding the mutex and
// none ever waits for another's turn at the session.
#include "http/h2_channel.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "host/clock.h"

namespace siltrow {
namespace {

// How long a reading thread with streams in flight waits for the server before it looks for
// new requests and cancels again.
constexpr int kReadWaitMilliseconds = 1;
// The events one read round takes at most, and the body bytes, before they are handed out.
constexpr int kMostRoundEvents = 64;
constexpr std::size_t kMostRoundBytes = 256 * 1024;

host::H2Event EventOf(host::H2Event::Kind kind, std::string reason = {}) {
  host::H2Event event;
  event.kind = kind;
  event.reason = std::move(reason);
  return event;
}

std::chrono::steady_clock::time_point At(std::int64_t deadline) {
  const std::int64_t left = std::max<std::int64_t>(deadline - host::MonotonicMilliseconds(), 0);
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(left);
}

}  // namespace

H2Channel::H2Channel(ServerAddress server, host::TlsClient& tls, int waitLimitMilliseconds, AddressMap resolve,
                     int mostConnections, const host::H2Limits& limits,
                     std::function<bool(const IpAddress& connected)> admits)
    : server_(std::move(server)),
      tls_(tls),
      wait_limit_milliseconds_(waitLimitMilliseconds > 0 ? waitLimitMilliseconds : kWaitLimitMilliseconds),
      resolve_(std::move(resolve)),
      most_connections_(std::max(mostConnections, 1)),
      limits_(limits),
      admits_(std::move(admits)) {}

H2Channel::~H2Channel() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = true;
    WakeAll();
  }
  // Every reading thread sees the end within one wait of the network.
  for (const std::unique_ptr<Link>& link : links_) {
    if (link->reader.joinable()) link->reader.join();
  }
}

void H2Channel::Probe() {
  std::unique_lock<std::mutex> lock(mu_);
  // The prober's connect is bounded by the wait limit.
  changed_.wait(lock, [this] { return !probing_; });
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
    AddLink(std::move(*session));
    speaks_h2_ = true;
  }
  decided_ = session || http1;
  http1_ = std::move(http1);
  changed_.notify_all();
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

int H2Channel::ConnectionsOpened() const {
  std::lock_guard<std::mutex> lock(mu_);
  return opened_;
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
  if (admits_ && connection->ConnectedAddress() && !admits_(*connection->ConnectedAddress())) {
    reason = "address refused: " + IpAddressText(*connection->ConnectedAddress());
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

void H2Channel::AddLink(host::H2Session session) {
  links_.push_back(std::make_unique<Link>(std::move(session), next_generation_++));
  ++opened_;
  Link& link = *links_.back();
  link.reader = std::thread([this, &link] { Read(link); });
}

void H2Channel::DropEnded() {
  for (auto link = links_.begin(); link != links_.end();) {
    Link* candidate = link->get();
    const bool referred = std::any_of(mailboxes_.begin(), mailboxes_.end(),
                                      [candidate](const auto& entry) { return entry.second.link == candidate; });
    if (candidate->ended && !referred) {
      // Its thread has nothing left to do but return.
      if (candidate->reader.joinable()) candidate->reader.join();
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
    if (stopped_ || ending_) {
      reason = "stopped";
      return std::nullopt;
    }
    DropEnded();
    // The live connection with the fewest streams; a request that a connection left
    // unprocessed goes out on another one.
    Link* chosen = nullptr;
    int live = 0;
    for (const std::unique_ptr<Link>& link : links_) {
      if (link->retiring) continue;
      if (avoidGeneration && link->generation == *avoidGeneration) continue;
      ++live;
      if (!chosen || link->streams < chosen->streams) chosen = link.get();
    }
    // Another connection while each carries its share and more may open, so that the
    // server's work on them can spread over its processes.
    if (mayOpen && !opening_ && live < most_connections_ &&
        (!chosen || chosen->streams >= kStreamsBeforeAnotherConnection)) {
      opening_ = true;
      lock.unlock();
      std::string failure;
      std::optional<host::H2Session> session = Connect(failure);
      lock.lock();
      opening_ = false;
      changed_.notify_all();
      if (session) {
        AddLink(std::move(*session));
        continue;
      }
      // With connections open the request goes out on one of them.
      mayOpen = false;
      if (!chosen) {
        reason = failure;
        return std::nullopt;
      }
    }
    if (chosen) {
      Ticket ticket{next_ticket_++, chosen->generation};
      Mailbox& mailbox = mailboxes_[ticket.id];
      mailbox.link = chosen;
      ++chosen->streams;
      chosen->queued.push_back({ticket.id, request});
      chosen->work.notify_one();
      return ticket;
    }
    // Another thread opens a connection: its end is awaited.
    if (host::MonotonicMilliseconds() >= deadline) {
      reason = "no connection in time";
      return std::nullopt;
    }
    changed_.wait_until(lock, At(deadline));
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
        // The readers that held back for the bound read again.
        if (wasFull && buffered_ <= kMostChannelBufferedBytes) {
          for (const std::unique_ptr<Link>& link : links_) link->work.notify_one();
        }
      }
      return event;
    }
    if (mailbox.finished) return EventOf(host::H2Event::Kind::kClosed, "the stream ended");
    if (stopped_) return EventOf(host::H2Event::Kind::kStopped);
    if (host::MonotonicMilliseconds() >= deadline) return EventOf(host::H2Event::Kind::kTimedOut);
    mailbox.waiting = true;
    mailbox.ready.wait_until(lock, At(deadline));
    mailbox.waiting = false;
  }
}

void H2Channel::Release(const Ticket& ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = mailboxes_.find(ticket.id);
  if (found == mailboxes_.end()) return;
  Mailbox& mailbox = found->second;
  for (const host::H2Event& event : mailbox.events) buffered_ -= event.data.size();
  Link& link = *mailbox.link;
  if (!mailbox.finished) {
    if (mailbox.stream == 0) {
      std::erase_if(link.queued, [&ticket](const Queued& queued) { return queued.ticket == ticket.id; });
    } else {
      owners_.erase({&link, mailbox.stream});
      link.cancelled.push_back(mailbox.stream);
      link.work.notify_one();
    }
  }
  --link.streams;
  mailboxes_.erase(found);
  // Room in the bound, perhaps: the readers look again.
  for (const std::unique_ptr<Link>& other : links_) other->work.notify_one();
}

void H2Channel::Read(Link& link) {
  host::H2Session& session = link.session;
  std::vector<Queued> sending;
  std::vector<host::H2StreamId> cancelling;
  std::vector<host::H2Event> round;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (ending_ || stopped_) break;
    // Requests as the session has room for them, and the cancels. Until the server has said
    // how many streams it allows, one: a server may take a stream beyond its limit for a
    // protocol error and end the connection with every stream on it.
    const int room = session.HeardSettings() ? session.Room() : (session.Open() == 0 ? 1 : 0);
    while (static_cast<int>(sending.size()) < room && !link.queued.empty()) {
      sending.push_back(std::move(link.queued.front()));
      link.queued.pop_front();
    }
    cancelling.swap(link.cancelled);
    const bool full = buffered_ > kMostChannelBufferedBytes;
    if (sending.empty() && cancelling.empty() && (session.Open() == 0 || full)) {
      if (!session.Accepting() && session.Open() == 0) break;
      // Nothing to send or read, or no room to keep what is read: wait for either.
      link.work.wait_for(lock, std::chrono::milliseconds(full ? kReadWaitMilliseconds : wait_limit_milliseconds_));
      continue;
    }
    lock.unlock();
    std::vector<std::pair<std::uint64_t, host::Result<host::H2StreamId>>> sent;
    for (Queued& queued : sending) sent.emplace_back(queued.ticket, session.Submit(queued.request));
    sending.clear();
    for (host::H2StreamId stream : cancelling) session.Cancel(stream);
    cancelling.clear();
    // One round of the server's events: the first within the wait, the rest as they are there.
    std::size_t bytes = 0;
    if (!full && session.Open() > 0) {
      for (int wait = kReadWaitMilliseconds; static_cast<int>(round.size()) < kMostRoundEvents && bytes < kMostRoundBytes;
           wait = 0) {
        host::H2Event event = session.Next(wait);
        if (event.kind == host::H2Event::Kind::kTimedOut) break;
        bytes += event.data.size();
        const bool last = event.kind == host::H2Event::Kind::kStopped || event.kind == host::H2Event::Kind::kClosed;
        round.push_back(std::move(event));
        if (last) break;
      }
    }
    const bool accepting = session.Accepting();
    lock.lock();
    for (auto& [id, stream] : sent) {
      auto mailbox = mailboxes_.find(id);
      if (!stream.ok()) {
        if (mailbox != mailboxes_.end()) {
          // A request the session refused (no authority, say): no other connection takes it.
          host::H2Event failed = EventOf(host::H2Event::Kind::kReset, stream.reason());
          mailbox->second.finished = true;
          mailbox->second.events.push_back(std::move(failed));
          mailbox->second.ready.notify_one();
        }
      } else if (mailbox == mailboxes_.end()) {
        // Released while it went out.
        link.cancelled.push_back(stream.value());
      } else {
        mailbox->second.stream = stream.value();
        owners_[{&link, stream.value()}] = id;
      }
    }
    for (host::H2Event& event : round) Dispatch(link, std::move(event));
    round.clear();
    if (!accepting && !link.retiring) {
      link.retiring = true;
      FailQueued(link, "the connection takes no more streams");
    }
    if (link.ended) break;
  }
  link.ended = true;
  link.retiring = true;
  FailQueued(link, stopped_ ? "stopped" : "the connection ended");
}

void H2Channel::FailQueued(Link& link, const std::string& reason) {
  for (Queued& queued : link.queued) {
    auto mailbox = mailboxes_.find(queued.ticket);
    if (mailbox == mailboxes_.end()) continue;
    host::H2Event failed = EventOf(host::H2Event::Kind::kReset, reason);
    failed.unprocessed = true;
    mailbox->second.finished = true;
    mailbox->second.events.push_back(std::move(failed));
    mailbox->second.ready.notify_one();
  }
  link.queued.clear();
}

void H2Channel::WakeAll() {
  for (auto& [id, mailbox] : mailboxes_) mailbox.ready.notify_one();
  for (const std::unique_ptr<Link>& link : links_) link->work.notify_one();
  changed_.notify_all();
}

void H2Channel::Dispatch(Link& link, host::H2Event event) {
  using Kind = host::H2Event::Kind;
  if (event.kind == Kind::kStopped) {
    stopped_ = true;
    WakeAll();
    return;
  }
  if (event.kind == Kind::kClosed) {
    link.ended = true;
    return;
  }
  if (event.kind == Kind::kTimedOut) return;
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
  if (mailbox.waiting) mailbox.ready.notify_one();
}

}  // namespace siltrow

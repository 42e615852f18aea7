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
// new requests and cancels again; with a full buffer, how long it waits before it looks for
// room again.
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
      admits_(std::move(admits)),
      in_flight_(InFlightAfter(0)) {}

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
  const std::int64_t start = host::MonotonicMilliseconds();
  std::optional<host::H2Session> session = Connect(reason, &http1);
  const std::int64_t took = host::MonotonicMilliseconds() - start;
  lock.lock();
  probing_ = false;
  in_flight_ = InFlightAfter(took);
  failure_ = reason;
  if (session) {
    AddLink(std::move(session));
    speaks_h2_ = true;
  }
  decided_ = session || http1;
  http1_ = std::move(http1);
  changed_.notify_all();
}

int H2Channel::DocumentsInFlight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return in_flight_;
}

int H2Channel::ShareOfEachConnection() const {
  const int inFlight = in_flight_;
  return std::clamp((inFlight + most_connections_ - 1) / most_connections_, 1, kStreamsBeforeAnotherConnection);
}

int H2Channel::InFlightAfter(std::int64_t probeMilliseconds) const {
  const std::int64_t most = std::min<std::int64_t>(
      kMostDocumentsInFlight, static_cast<std::int64_t>(most_connections_) * std::max(limits_.maxStreams, 1));
  // At least one per processor: a fast line leaves the fetches, stores and scans to them.
  const std::int64_t least = std::min<std::int64_t>(
      std::max<std::int64_t>(most_connections_, std::max(1u, std::thread::hardware_concurrency())), most);
  const std::int64_t wanted = probeMilliseconds * kDocumentsPerConnectMillisecond;
  return static_cast<int>(std::clamp<std::int64_t>(wanted, least, most));
}

std::optional<Connection> H2Channel::TakeHttp1() {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<Connection> taken = std::move(http1_);
  http1_.reset();
  return taken;
}

// Asked before every document: read without the lock, which the fetching threads share.
bool H2Channel::Decided() const { return decided_.load(); }

bool H2Channel::SpeaksH2() const { return speaks_h2_.load(); }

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

void H2Channel::AddLink(std::optional<host::H2Session> session) {
  links_.push_back(std::make_unique<Link>(next_generation_++));
  Link& link = *links_.back();
  if (session) {
    link.session = std::move(session);
    ++opened_;
  } else {
    link.connecting = true;
  }
  link.reader = std::thread([this, &link] { Serve(link); });
}

void H2Channel::DropEnded() {
  // Asked on every request: the mailboxes are looked through only when a connection ended.
  if (std::none_of(links_.begin(), links_.end(), [](const std::unique_ptr<Link>& link) { return link->ended; })) {
    return;
  }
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

int H2Channel::CarryingLinks() const {
  return static_cast<int>(
      std::count_if(links_.begin(), links_.end(), [](const std::unique_ptr<Link>& link) { return !link->retiring; }));
}

std::optional<H2Channel::Ticket> H2Channel::Submit(const host::H2Request& request, std::string& reason,
                                                   std::optional<std::uint64_t> avoidGeneration) {
  std::unique_lock<std::mutex> lock(mu_);
  if (stopped_ || ending_) {
    reason = "stopped";
    return std::nullopt;
  }
  DropEnded();
  // The demand on the connections that may take this request, this one counted, against
  // what they carry between them at their share each.
  int carrying = 0;
  std::size_t demand = queued_.size() + 1;
  for (const std::unique_ptr<Link>& link : links_) {
    if (link->retiring) continue;
    if (avoidGeneration && link->generation == *avoidGeneration) continue;
    ++carrying;
    demand += static_cast<std::size_t>(link->streams);
  }
  // Another connection while each carries its share and more may open, so that the server's
  // work on them can spread over its processes; it opens while the others carry on.
  if (carrying < most_connections_ &&
      demand > static_cast<std::size_t>(carrying) * static_cast<std::size_t>(ShareOfEachConnection())) {
    AddLink(std::nullopt);
  }
  Ticket ticket{next_ticket_++};
  mailboxes_[ticket.id];
  queued_.push_back({ticket.id, request, avoidGeneration});
  std::vector<std::shared_ptr<std::condition_variable>> readers;
  WakeReaders(&readers);
  // Woken outside the lock, so that a reader does not wake only to wait for it.
  lock.unlock();
  for (const std::shared_ptr<std::condition_variable>& reader : readers) reader->notify_one();
  return ticket;
}

host::H2Event H2Channel::Next(const Ticket& ticket, int waitMilliseconds) {
  const std::int64_t wait = std::max(waitMilliseconds, 0);
  const std::int64_t start = host::MonotonicMilliseconds();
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
          for (const std::unique_ptr<Link>& link : links_) link->work->notify_one();
        }
      }
      return event;
    }
    if (mailbox.finished) return EventOf(host::H2Event::Kind::kClosed, "the stream ended");
    if (stopped_) return EventOf(host::H2Event::Kind::kStopped);
    // The wait counts from the request going out, and a request that waits for room or for
    // a connection waits no longer than two waits in all.
    const std::int64_t deadline =
        mailbox.link != nullptr ? std::min(std::max(start, mailbox.takenAt) + wait, start + 2 * wait) : start + 2 * wait;
    if (host::MonotonicMilliseconds() >= deadline) return EventOf(host::H2Event::Kind::kTimedOut);
    mailbox.waiting = true;
    mailbox.ready->wait_until(lock, At(deadline));
    mailbox.waiting = false;
  }
}

std::optional<std::uint64_t> H2Channel::CarrierOf(const Ticket& ticket) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = mailboxes_.find(ticket.id);
  if (found == mailboxes_.end() || found->second.link == nullptr) return std::nullopt;
  return found->second.link->generation;
}

void H2Channel::Release(const Ticket& ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = mailboxes_.find(ticket.id);
  if (found == mailboxes_.end()) return;
  Mailbox& mailbox = found->second;
  const bool wasFull = buffered_ > kMostChannelBufferedBytes;
  for (const host::H2Event& event : mailbox.events) buffered_ -= event.data.size();
  if (mailbox.link == nullptr) {
    std::erase_if(queued_, [&ticket](const Queued& queued) { return queued.ticket == ticket.id; });
  } else {
    Link& link = *mailbox.link;
    // A stream still open is reset by its reader; a request on its way out is cancelled by
    // the reader once it is sent.
    if (!mailbox.finished && mailbox.stream != 0) {
      owners_.erase({&link, mailbox.stream});
      link.cancelled.push_back(mailbox.stream);
      link.work->notify_one();
    }
    --link.streams;
  }
  mailboxes_.erase(found);
  // Room in the bound: the readers that held back read again.
  if (wasFull && buffered_ <= kMostChannelBufferedBytes) {
    for (const std::unique_ptr<Link>& link : links_) link->work->notify_one();
  }
}

void H2Channel::Serve(Link& link) {
  if (!link.session) {
    std::string reason;
    std::optional<host::H2Session> session = Connect(reason);
    std::lock_guard<std::mutex> lock(mu_);
    link.connecting = false;
    if (!session) {
      link.retiring = true;
      link.ended = true;
      // Requests that no connection can take fail as the connect did.
      FailQueuedWhenNoneCarries(reason, false);
      return;
    }
    link.session = std::move(session);
    ++opened_;
  }
  Read(link);
}

void H2Channel::Read(Link& link) {
  host::H2Session& session = *link.session;
  std::vector<Queued> sending;
  std::vector<host::H2StreamId> cancelling;
  std::vector<host::H2Event> round;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (ending_ || stopped_) break;
    // Requests as the session has room for them, and the cancels. Until the server has said
    // how many streams it allows, as many as it allowed on another connection, or one when
    // none has heard it yet: a server may take a stream beyond its limit for a protocol error
    // and end the connection with every stream on it.
    if (session.HeardSettings()) known_streams_ = session.AllowedStreams();
    int room = 0;
    if (session.HeardSettings() || !session.Accepting()) {
      room = session.Room();
    } else if (known_streams_ > 0) {
      room = std::max(std::min(session.Room(), known_streams_ - session.Open()), 0);
    } else {
      room = session.Open() == 0 ? 1 : 0;
    }
    // A request that another connection left unprocessed goes out on the first with room.
    const int takes = TakesAtMost(link, room);
    for (auto queued = queued_.begin(); static_cast<int>(sending.size()) < room && queued != queued_.end();) {
      if ((queued->avoid && *queued->avoid == link.generation) ||
          (static_cast<int>(sending.size()) >= takes && !queued->avoid)) {
        ++queued;
        continue;
      }
      auto mailbox = mailboxes_.find(queued->ticket);
      if (mailbox == mailboxes_.end()) {
        queued = queued_.erase(queued);
        continue;
      }
      mailbox->second.link = &link;
      mailbox->second.takenAt = host::MonotonicMilliseconds();
      ++link.streams;
      sending.push_back(std::move(*queued));
      queued = queued_.erase(queued);
    }
    link.room = room - static_cast<int>(sending.size());
    link.open = session.Open() + static_cast<int>(sending.size());
    // What this one left is for the others, those below their share first.
    if (!queued_.empty()) WakeReaders();
    cancelling.swap(link.cancelled);
    const bool full = buffered_ > kMostChannelBufferedBytes;
    if (sending.empty() && cancelling.empty() && (session.Open() == 0 || full)) {
      if (!session.Accepting() && session.Open() == 0) break;
      // Nothing to send or read, or no room to keep what is read: wait for either.
      link.work->wait_for(lock, std::chrono::milliseconds(full ? kReadWaitMilliseconds : wait_limit_milliseconds_));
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
          mailbox->second.ready->notify_one();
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
    link.open = session.Open();
    if (!accepting && !link.retiring) {
      link.retiring = true;
      FailQueuedWhenNoneCarries("the connection takes no more streams", true);
    }
    if (link.ended) break;
    if (!link.woken.empty()) {
      // Woken outside the lock, so that an owner does not wake only to wait for it.
      lock.unlock();
      for (const std::shared_ptr<std::condition_variable>& ready : link.woken) ready->notify_one();
      link.woken.clear();
      lock.lock();
    }
  }
  link.ended = true;
  link.retiring = true;
  FailQueuedWhenNoneCarries(stopped_ ? "stopped" : "the connection ended", !stopped_);
  // Its last owners are woken with the lock held: once a connection has ended, its thread takes
  // the lock no more, since DropEnded joins the thread under the lock.
  for (const std::shared_ptr<std::condition_variable>& ready : link.woken) ready->notify_one();
  link.woken.clear();
}

void H2Channel::FailQueuedWhenNoneCarries(const std::string& reason, bool unprocessed) {
  if (CarryingLinks() > 0) return;
  for (Queued& queued : queued_) {
    auto mailbox = mailboxes_.find(queued.ticket);
    if (mailbox == mailboxes_.end()) continue;
    host::H2Event failed = EventOf(host::H2Event::Kind::kReset, reason);
    failed.unprocessed = unprocessed;
    mailbox->second.finished = true;
    mailbox->second.events.push_back(std::move(failed));
    mailbox->second.ready->notify_one();
  }
  queued_.clear();
}

bool H2Channel::BelowShare(const Link& link, int share) {
  return !link.retiring && !link.connecting && link.room > 0 && link.open < share;
}

int H2Channel::TakesAtMost(const Link& link, int room) const {
  const int share = ShareOfEachConnection();
  const bool anotherBelow = std::any_of(links_.begin(), links_.end(), [&link, share](const std::unique_ptr<Link>& other) {
    return other.get() != &link && BelowShare(*other, share);
  });
  return anotherBelow ? std::min(room, std::max(share - link.open, 0)) : room;
}

void H2Channel::WakeReaders(std::vector<std::shared_ptr<std::condition_variable>>* later) {
  // The readers with room, as many as the waiting requests need, those below their share
  // first: one that has none takes a request once one of its streams ends, and its reader
  // wakes for that end anyway.
  const int share = ShareOfEachConnection();
  std::size_t covered = 0;
  for (const bool below : {true, false}) {
    for (const std::unique_ptr<Link>& link : links_) {
      if (covered >= queued_.size()) return;
      if (link->retiring || link->connecting || link->room <= 0 || BelowShare(*link, share) != below) continue;
      if (later != nullptr) {
        later->push_back(link->work);
      } else {
        link->work->notify_one();
      }
      covered += static_cast<std::size_t>(below ? std::min(link->room, share - link->open) : link->room);
    }
  }
}

void H2Channel::WakeAll() {
  for (auto& [id, mailbox] : mailboxes_) mailbox.ready->notify_one();
  for (const std::unique_ptr<Link>& link : links_) link->work->notify_one();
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
  if (mailbox.waiting) link.woken.push_back(mailbox.ready);
}

H2Channel* H2Channels::For(const ServerAddress& server,
                            const std::function<bool(const IpAddress& connected)>& admits) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string origin = server.host + ":" + std::to_string(server.port);
  auto found = channels_.find(origin);
  if (found != channels_.end()) return found->second.get();
  if (channels_.size() >= kMostOtherHostChannels) return nullptr;
  auto channel = std::make_unique<H2Channel>(server, tls_, wait_limit_milliseconds_, resolve_, most_connections_,
                                             host::H2Limits{}, admits);
  return channels_.emplace(origin, std::move(channel)).first->second.get();
}

}  // namespace siltrow

// The run's HTTP/2 channels to https:// servers that chose h2 by ALPN: connections whose
// streams carry the documents of every fetching thread at once, more connections as the demand
// grows, and a fresh one when one ends or its server sends GOAWAY. Callers: the run opens them,
// the document fetch (h2_fetch) carries one document at a time over them from each thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/h2_session.h"
#include "host/tls.h"
#include "http/connection.h"
#include "support/address_map.h"
#include "support/ip_address.h"
#include "support/server_address.h"

namespace siltrow {

// Body bytes that the channel holds for the streams' owners, over all streams: while more
// wait, no connection is read from, so the server's windows close and memory stays bounded.
inline constexpr std::size_t kMostChannelBufferedBytes = 4 << 20;
// Streams that each connection carries at most before the channel opens another, while it
// may: a server spreads its connections over its processes, while the streams of one
// connection are one process's work (its compression of the bodies, say). Fewer when the
// documents in flight are few, so that they still spread over every connection allowed.
// Beyond that every connection takes as many as its server allows.
inline constexpr int kStreamsBeforeAnotherConnection = 16;
// The documents in flight over a channel at most, whatever the line: each has a thread.
inline constexpr int kMostDocumentsInFlight = 256;
// Documents in flight per millisecond that the probe's connect took: about what the run can
// end in a millisecond, over the two or three round trips of that connect.
inline constexpr int kDocumentsPerConnectMillisecond = 3;

// Thread-safe. Each connection's session belongs to a reading thread of its own, which sends
// the requests that the fetching threads queue, reads the server's frames and hands each
// event to the mailbox of the stream it belongs to; a fetching thread only queues and waits.
class H2Channel {
 public:
  // A channel to `server` (https://) that connects with the first Probe. `tls` outlives it.
  // It connects where `resolve` says, as an HTTP/1 connection does. It keeps up to
  // `mostConnections` connections, each carrying up to the smaller of `limits.maxStreams` and
  // the server's SETTINGS_MAX_CONCURRENT_STREAMS streams at once.
  // `admits`, when given, is asked with the address each new connection reached, as the
  // document fetch asks its own: false leaves that connection unused.
  H2Channel(ServerAddress server, host::TlsClient& tls, int waitLimitMilliseconds, AddressMap resolve = {},
            int mostConnections = 1, const host::H2Limits& limits = {},
            std::function<bool(const IpAddress& connected)> admits = {});
  // Ends the reading threads, then the connections (each says GOAWAY when it still can).
  ~H2Channel();
  H2Channel(const H2Channel&) = delete;
  H2Channel& operator=(const H2Channel&) = delete;

  // Until a server has answered the offer: connects as an HTTP/1 connection does, offering h2
  // by ALPN. When the server chooses h2 the channel speaks it from then on; when it chooses
  // HTTP/1 the channel keeps the connection, ready for an HTTP/1 request, for TakeHttp1, and
  // never speaks h2. A connect that fails decides nothing (Failure() says why), and the next
  // Probe tries again. Once decided, and in the threads that waited for another's Probe,
  // nothing happens.
  void Probe();
  // The connection of a Probe whose server chose HTTP/1, once; nothing after that.
  std::optional<Connection> TakeHttp1();
  // The server has answered the offer, either way.
  bool Decided() const;
  bool SpeaksH2() const;
  // Why the last Probe did not end in h2.
  std::string Failure() const;
  int WaitLimitMilliseconds() const { return wait_limit_milliseconds_; }
  // `server` is the one this channel connects to.
  bool Serves(const ServerAddress& server) const {
    return server.host == server_.host && server.port == server_.port && server.tls == server_.tls;
  }
  // The documents to keep in flight over the channel, each with a fetching thread of its own:
  // enough for the answers of about one round trip, as the probe's connect measured it (the
  // TCP and TLS handshakes take two or three), at least one per connection and per processor,
  // and at most kMostDocumentsInFlight or what the connections carry at once. Over a fast
  // line more threads would only cost their start, their wake-ups and their end.
  int DocumentsInFlight() const;

  // One request's stream, from Submit until Release.
  struct Ticket {
    std::uint64_t id = 0;
  };

  // Queues `request` for the first connection with room, opening another (in the background,
  // several at once when the demand calls for them) while those open and opening each carry
  // their share and fewer than the most are open; with `avoidGeneration` never on that
  // connection (a request that it left unprocessed). A request that waits for room is taken
  // by whichever connection has room first, so a connection that opens takes over what the
  // busy ones could not send yet. Nothing when the channel stopped, with `reason`.
  std::optional<Ticket> Submit(const host::H2Request& request, std::string& reason,
                               std::optional<std::uint64_t> avoidGeneration = std::nullopt);
  // The stream's next event within `waitMilliseconds` of the request going out: kTimedOut
  // when none came, kStopped once a stop signal came; after kEnd or kReset of the stream,
  // kClosed. A request that waits for room or for a connection waits at most twice as long.
  host::H2Event Next(const Ticket& ticket, int waitMilliseconds);
  // The generation of the connection that carries the stream, once one took it; for a
  // request that the connection left unprocessed, the one to avoid with the next Submit.
  std::optional<std::uint64_t> CarrierOf(const Ticket& ticket) const;
  // Ends the caller's use of the stream: a stream still open is cancelled, a request not sent
  // yet is dropped, and so is what waits for it.
  void Release(const Ticket& ticket);

  // Connections opened so far, the first one counted.
  int ConnectionsOpened() const;

 private:
  struct Queued {
    std::uint64_t ticket = 0;
    host::H2Request request;
    std::optional<std::uint64_t> avoid;  // the generation that must not take it
  };
  // One connection, its session and its reading thread, which opens the connection first
  // when the channel starts it without a session.
  struct Link {
    explicit Link(std::uint64_t number) : generation(number) {}
    std::optional<host::H2Session> session;  // used by the reading thread alone once it runs
    const std::uint64_t generation;
    std::thread reader;       // started once the link is in links_, joined by the channel
    bool connecting = false;  // guarded by mu_: its thread still opens the connection
    bool retiring = false;    // guarded by mu_: it takes no new streams
    bool ended = false;       // guarded by mu_: the reading thread is done and takes mu_ no more
    int streams = 0;          // guarded by mu_: requests it took and that were not released
    int room = 0;             // guarded by mu_: what its session had room for when the reader
                              // last looked, less what it took then
    int open = 0;             // guarded by mu_: its streams in flight when the reader last
                              // looked, those it took then counted
    std::vector<host::H2StreamId> cancelled;  // guarded by mu_: streams to reset
    // The reader waits for requests, cancels or room in the bound. Shared with a thread that
    // wakes the reader after it let go of the lock, while the connection may end and go.
    std::shared_ptr<std::condition_variable> work = std::make_shared<std::condition_variable>();
    // The owners its reader dispatched events to and wakes once it let go of the lock; used by
    // the reader alone.
    std::vector<std::shared_ptr<std::condition_variable>> woken;
  };
  struct Mailbox {
    Link* link = nullptr;         // nullptr while the request waits in queued_
    host::H2StreamId stream = 0;  // 0 until the request went out
    std::int64_t takenAt = 0;     // when a connection took the request
    std::deque<host::H2Event> events;
    bool finished = false;  // its kEnd or kReset is among the events or was taken
    bool waiting = false;   // its owner sleeps on `ready`
    // An event came. Shared with the reader that wakes the owner after it let go of the lock,
    // while the owner may already have released the mailbox.
    std::shared_ptr<std::condition_variable> ready = std::make_shared<std::condition_variable>();
  };

  // A new connection's session, or nothing with `reason`; called without mu_. A connection
  // whose server chose HTTP/1 goes to `http1` when it is given.
  std::optional<host::H2Session> Connect(std::string& reason, std::optional<Connection>* http1 = nullptr);
  // Adds a connection with `session`, or one that its thread opens first when there is none,
  // and starts its reading thread; with mu_ held.
  void AddLink(std::optional<host::H2Session> session);
  // The thread of `link`: opens its connection when it has none, then reads.
  void Serve(Link& link);
  // The reading loop of `link`.
  void Read(Link& link);
  // Hands the events that the reading thread read to their mailboxes, and the owners to wake
  // to link.woken; with mu_ held.
  void Dispatch(Link& link, host::H2Event event);
  // Once no connection is open or opening, fails every request that waits for one, as one
  // that no connection processed when `unprocessed`; with mu_ held.
  void FailQueuedWhenNoneCarries(const std::string& reason, bool unprocessed);
  // Connections that take requests or are opening; with mu_ held.
  int CarryingLinks() const;
  // DocumentsInFlight after a probe whose connect took `probeMilliseconds`; the number of
  // processors is read once for it, since reading it costs a file's read.
  int InFlightAfter(std::int64_t probeMilliseconds) const;
  // The streams each connection carries before another opens: the documents in flight spread
  // evenly over the most connections, and no more than kStreamsBeforeAnotherConnection; with
  // mu_ held.
  int ShareOfEachConnection() const;
  // A connection that takes requests, has room and carries less than `share`; with mu_ held.
  static bool BelowShare(const Link& link, int share);
  // The requests `link` takes now, with `room` in its session: beyond its share only while no
  // other open connection is below its own, so that the streams spread over the connections,
  // and the server's work over its processes, as soon as they open; with mu_ held.
  int TakesAtMost(const Link& link, int room) const;
  // Wakes the reading threads that could send a request now, or adds them to `later` for the
  // caller to wake once it let go of mu_; with mu_ held.
  void WakeReaders(std::vector<std::shared_ptr<std::condition_variable>>* later = nullptr);
  // Wakes every waiting thread (a stop, the channel's end); with mu_ held.
  void WakeAll();
  // Joins and drops the ended connections that no stream refers to; with mu_ held.
  void DropEnded();

  const ServerAddress server_;
  host::TlsClient& tls_;
  const int wait_limit_milliseconds_;
  const AddressMap resolve_;
  const int most_connections_;
  const host::H2Limits limits_;
  const std::function<bool(const IpAddress& connected)> admits_;

  mutable std::mutex mu_;
  // For threads that wait to probe.
  std::condition_variable changed_;
  std::list<std::unique_ptr<Link>> links_;          // guarded by mu_; the newest last
  std::deque<Queued> queued_;                       // guarded by mu_: requests no connection took yet
  std::map<std::uint64_t, Mailbox> mailboxes_;      // guarded by mu_; by ticket id
  std::map<std::pair<Link*, host::H2StreamId>, std::uint64_t> owners_;  // guarded by mu_
  std::size_t buffered_ = 0;                        // guarded by mu_: body bytes in mailboxes
  std::uint64_t next_ticket_ = 1;                   // guarded by mu_
  std::uint64_t next_generation_ = 1;               // guarded by mu_
  bool stopped_ = false;                            // guarded by mu_: a stop signal came
  bool ending_ = false;                             // guarded by mu_: the channel is destroyed
  bool probing_ = false;                            // guarded by mu_: a thread probes
  std::atomic<bool> decided_{false};                // written under mu_, read without it
  std::atomic<bool> speaks_h2_{false};              // written under mu_, read without it
  std::string failure_;                             // guarded by mu_: of the last Probe
  std::optional<Connection> http1_;                 // guarded by mu_: the Probe's, for TakeHttp1
  int opened_ = 0;                                  // guarded by mu_
  int in_flight_;                                   // guarded by mu_: DocumentsInFlight
  // The streams at once that the server allowed on a connection that heard its SETTINGS; 0
  // until one did. Every connection of the channel goes to the same server.
  int known_streams_ = 0;                           // guarded by mu_
};

// Other hosts with HTTP/2 channels of their own at most, over a run.
inline constexpr std::size_t kMostOtherHostChannels = 16;

// The run's HTTP/2 channels to other hosts, one per origin, each made when a document of its
// host is first fetched and offered h2 by its own first fetch. Thread-safe; the channels live
// as long as it does. Callers: the run makes it, the document fetcher asks it for a host's.
class H2Channels {
 public:
  // Channels that connect with `tls` where `resolve` says, each keeping up to
  // `mostConnections` connections.
  H2Channels(host::TlsClient& tls, int waitLimitMilliseconds, AddressMap resolve, int mostConnections)
      : tls_(tls),
        wait_limit_milliseconds_(waitLimitMilliseconds),
        resolve_(std::move(resolve)),
        most_connections_(mostConnections) {}
  H2Channels(const H2Channels&) = delete;
  H2Channels& operator=(const H2Channels&) = delete;

  // The channel to `server` (https://), made with `admits` at the first call for its origin;
  // nothing once kMostOtherHostChannels are made, so that a page naming hosts by the hundred
  // cannot keep their connections and reading threads open for the rest of the run: the
  // hosts beyond them are asked over HTTP/1.1, whose kept connection each fetcher closes to
  // switch hosts.
  H2Channel* For(const ServerAddress& server, const std::function<bool(const IpAddress& connected)>& admits);

 private:
  host::TlsClient& tls_;
  const int wait_limit_milliseconds_;
  const AddressMap resolve_;
  const int most_connections_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<H2Channel>> channels_;  // guarded by mu_; by host and port
};

}  // namespace siltrow

// The run's HTTP/2 channel to an https:// server that chose h2 by ALPN: connections whose
// streams carry the documents of every fetching thread at once, and a fresh connection when one
// ends or its server sends GOAWAY. Callers: the run opens it, the document fetch
// (h2_fetch) carries one document at a time over it from each of its threads.
#pragma once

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
// Streams that each connection carries before the channel opens another, while it may: a
// server spreads its connections over its processes, while the streams of one connection are
// one process's work. Beyond that every connection takes as many as its server allows.
inline constexpr int kStreamsBeforeAnotherConnection = 16;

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
  // The documents that the channel carries at once when the server allows it, spread over
  // its connections: the threads that make use of them. More would wait for room, and every
  // thread more costs its wake-ups.
  int MostStreams() const { return limits_.maxStreams; }

  // One request's stream, from Submit until Release.
  struct Ticket {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;  // of the connection that carries it
  };

  // Queues `request` on the connection with the fewest streams, opening another while each
  // carries its share and fewer than the most are open; with `avoidGeneration` never on that
  // connection (a request that it left unprocessed). The request goes out once the connection
  // has room. Nothing on failure (no connection could be opened, a stop), with `reason`.
  std::optional<Ticket> Submit(const host::H2Request& request, std::string& reason,
                               std::optional<std::uint64_t> avoidGeneration = std::nullopt);
  // The stream's next event within `waitMilliseconds`: kTimedOut when none came, kStopped once
  // a stop signal came; after kEnd or kReset of the stream, kClosed.
  host::H2Event Next(const Ticket& ticket, int waitMilliseconds);
  // Ends the caller's use of the stream: a stream still open is cancelled, a request not sent
  // yet is dropped, and so is what waits for it.
  void Release(const Ticket& ticket);

  // Connections opened so far, the first one counted.
  int ConnectionsOpened() const;

 private:
  struct Queued {
    std::uint64_t ticket = 0;
    host::H2Request request;
  };
  // One connection, its session and its reading thread.
  struct Link {
    Link(host::H2Session opened, std::uint64_t number) : session(std::move(opened)), generation(number) {}
    host::H2Session session;  // used by the reading thread alone once it runs
    std::uint64_t generation = 0;
    std::thread reader;       // started once the link is in links_, joined by the channel
    bool retiring = false;    // guarded by mu_: it takes no new streams
    bool ended = false;       // guarded by mu_: the reading thread is done
    int streams = 0;          // guarded by mu_: tickets queued here and not released
    std::deque<Queued> queued;                // guarded by mu_: requests not sent yet
    std::vector<host::H2StreamId> cancelled;  // guarded by mu_: streams to reset
    std::condition_variable work;  // the reader waits for requests, cancels or room in the bound
  };
  struct Mailbox {
    Link* link = nullptr;
    host::H2StreamId stream = 0;  // 0 while the request waits to be sent
    std::deque<host::H2Event> events;
    bool finished = false;  // its kEnd or kReset is among the events or was taken
    bool waiting = false;   // its owner sleeps on `ready`
    std::condition_variable ready;  // an event came
  };

  // A new connection's session, or nothing with `reason`; called without mu_. A connection
  // whose server chose HTTP/1 goes to `http1` when it is given.
  std::optional<host::H2Session> Connect(std::string& reason, std::optional<Connection>* http1 = nullptr);
  // Adds a connection and starts its reading thread; with mu_ held.
  void AddLink(host::H2Session session);
  // The reading thread of `link`.
  void Read(Link& link);
  // Hands the events that the reading thread read to their mailboxes; with mu_ held.
  void Dispatch(Link& link, host::H2Event event);
  // Fails every queued request of `link` as one that it did not process; with mu_ held.
  void FailQueued(Link& link, const std::string& reason);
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
  // For threads that wait to probe or for a connection being opened.
  std::condition_variable changed_;
  std::list<std::unique_ptr<Link>> links_;          // guarded by mu_; the newest last
  std::map<std::uint64_t, Mailbox> mailboxes_;      // guarded by mu_; by ticket id
  std::map<std::pair<Link*, host::H2StreamId>, std::uint64_t> owners_;  // guarded by mu_
  std::size_t buffered_ = 0;                        // guarded by mu_: body bytes in mailboxes
  std::uint64_t next_ticket_ = 1;                   // guarded by mu_
  std::uint64_t next_generation_ = 1;               // guarded by mu_
  bool opening_ = false;                            // guarded by mu_: a thread connects
  bool stopped_ = false;                            // guarded by mu_: a stop signal came
  bool ending_ = false;                             // guarded by mu_: the channel is destroyed
  bool probing_ = false;                            // guarded by mu_: a thread probes
  bool decided_ = false;                            // guarded by mu_
  bool speaks_h2_ = false;                          // guarded by mu_
  std::string failure_;                             // guarded by mu_
  std::optional<Connection> http1_;                 // guarded by mu_: the Probe's, for TakeHttp1
  int opened_ = 0;                                  // guarded by mu_
};

}  // namespace siltrow

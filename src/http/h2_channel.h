// The run's HTTP/2 channel to an https:// server that chose h2 by ALPN: one connection whose
// streams carry the documents of every fetching thread at once, and a fresh connection when the
// server sends GOAWAY or the connection ends. Callers: the run opens it, the document fetch
// (h2_fetch) carries one document at a time over it from each of its threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "host/h2_session.h"
#include "host/tls.h"
#include "http/connection.h"
#include "support/address_map.h"
#include "support/server_address.h"

namespace siltrow {

// Body bytes that the channel holds for the streams' owners, over all streams: while more
// wait, nobody reads from the connection, so the server's windows close and memory stays
// bounded.
inline constexpr std::size_t kMostChannelBufferedBytes = 4 << 20;
// Streams that each connection carries before the channel opens another, while it may: a
// server spreads its connections over its processes, while the streams of one connection are
// one process's work. Beyond that every connection takes as many as its server allows.
inline constexpr int kStreamsBeforeAnotherConnection = 16;

// Thread-safe. The session of a connection is used by one thread at a time: a thread that
// waits for its stream's events and finds none takes the session for a short read and hands
// every event it reads to the mailbox of the stream it belongs to.
class H2Channel {
 public:
  // A channel to `server` (https://) that connects with the first Probe. `tls` outlives it.
  // It connects where `resolve` says, as an HTTP/1 connection does. It keeps up to
  // `mostConnections` connections, each carrying up to the smaller of `limits.maxStreams` and
  // the server's SETTINGS_MAX_CONCURRENT_STREAMS streams at once.
  H2Channel(ServerAddress server, host::TlsClient& tls, int waitLimitMilliseconds, AddressMap resolve = {},
            int mostConnections = 1, const host::H2Limits& limits = {});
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
  // The documents that the channel can carry at once, over all its connections, when the
  // server allows it: the threads that make use of them.
  int MostStreams() const { return most_connections_ * limits_.maxStreams; }

  // One request's stream, from Submit until Release.
  struct Ticket {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;  // of the connection that carries it
  };

  // Submits `request` on the connection with the fewest streams that has room, opening
  // another while each carries its share and fewer than the most are open, else waiting
  // within the wait limit for room; with `avoidGeneration` never on that connection (a request that it left
  // unprocessed), opening a new one. Nothing on failure, with `reason`.
  std::optional<Ticket> Submit(const host::H2Request& request, std::string& reason,
                               std::optional<std::uint64_t> avoidGeneration = std::nullopt);
  // The stream's next event within `waitMilliseconds`: kTimedOut when none came, kStopped once
  // a stop signal came; after kEnd or kReset of the stream, kClosed.
  host::H2Event Next(const Ticket& ticket, int waitMilliseconds);
  // Ends the caller's use of the stream: a stream still open is cancelled, what waits for it
  // is dropped.
  void Release(const Ticket& ticket);

  // Connections opened so far, the first one counted.
  int ConnectionsOpened() const;

 private:
  // One connection and its session.
  struct Link {
    Link(host::H2Session opened, std::uint64_t number) : session(std::move(opened)), generation(number) {
      room = session.Room();
    }
    host::H2Session session;  // used only by the thread that set `busy`
    std::uint64_t generation = 0;
    bool busy = false;       // guarded by mu_: a thread reads from or submits to the session
    bool retiring = false;   // guarded by mu_: it takes no new streams
    // Guarded by mu_: threads that wait to submit or cancel; readers leave the session to them.
    int waiters = 0;
    int streams = 0;  // guarded by mu_: tickets submitted here and not released
    // Guarded by mu_: the session's Room() when its last user let it go.
    int room = 0;
  };
  struct Mailbox {
    Link* link = nullptr;
    host::H2StreamId stream = 0;
    std::list<host::H2Event> events;
    bool finished = false;  // its kEnd or kReset is among the events or was taken
    bool waiting = false;   // its owner sleeps on `ready`
    std::condition_variable ready;  // an event came, or the owner is to read the session
  };

  // A new connection's session, or nothing with `reason`; called without mu_. A connection
  // whose server chose HTTP/1 goes to `http1` when it is given.
  std::optional<host::H2Session> Connect(std::string& reason, std::optional<Connection>* http1 = nullptr);
  // Reads one round from `link`'s session (which the caller marked busy) and dispatches it;
  // called with mu_ held, released while the session reads.
  // `own` is the mailbox of the reading thread's stream, none for a thread that submits.
  void Pump(std::unique_lock<std::mutex>& lock, Link& link, Mailbox* own);
  // Wakes a thread to read `link` now that its reader left: one that waits to submit or
  // cancel, else one owner that waits for an event; with mu_ held.
  void HandOver(Link& link);
  // Wakes every waiting thread (a stop, room in the bound); with mu_ held.
  void WakeAll();
  // Wakes the threads that wait on changed_, when there are any; with mu_ held.
  void NotifyChanged();
  void Dispatch(Link& link, host::H2Event event);
  // Ends the retired connections that have no stream left; with mu_ held.
  void DropIdleRetired();

  const ServerAddress server_;
  host::TlsClient& tls_;
  const int wait_limit_milliseconds_;
  const AddressMap resolve_;
  const int most_connections_;
  const host::H2Limits limits_;

  mutable std::mutex mu_;
  // For threads that wait to submit, to cancel or to probe: a link or the state changed.
  std::condition_variable changed_;
  int changed_waiters_ = 0;  // guarded by mu_: threads that wait on changed_
  std::list<std::unique_ptr<Link>> links_;          // guarded by mu_; the newest last
  std::map<std::uint64_t, Mailbox> mailboxes_;      // guarded by mu_; by ticket id
  std::map<std::pair<Link*, host::H2StreamId>, std::uint64_t> owners_;  // guarded by mu_
  std::size_t buffered_ = 0;                        // guarded by mu_: body bytes in mailboxes
  std::uint64_t next_ticket_ = 1;                   // guarded by mu_
  std::uint64_t next_generation_ = 1;               // guarded by mu_
  bool opening_ = false;                            // guarded by mu_: a thread connects
  bool stopped_ = false;                            // guarded by mu_: a stop signal came
  bool probing_ = false;                            // guarded by mu_: a thread probes
  bool decided_ = false;                            // guarded by mu_
  bool speaks_h2_ = false;                          // guarded by mu_
  std::string failure_;                             // guarded by mu_
  std::optional<Connection> http1_;                 // guarded by mu_: the Probe's, for TakeHttp1
  int opened_ = 0;                                  // guarded by mu_
};

}  // namespace siltrow

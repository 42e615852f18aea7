// The parallel fetches as one state machine per connection, driven by one poll over all of
// them. A document moves through connect, TLS handshake, request, header and body; every step
// that would wait returns to the poll instead, so no connection holds up another.
#include "http/parallel_fetch.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "host/clock.h"
#include "host/net.h"
#include "host/resolve.h"
#include "host/signals.h"
#include "host/tls.h"
#include "http/fetch_steps.h"
#include "http/header_reader.h"
#include "support/percent_escape.h"

namespace siltrow {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// The receive buffer of each connection, as large as the sequential fetch's: a large body
// costs as few receives; the pages that a small answer does not reach are never touched.
constexpr std::int32_t kLinkBufferSize = kReceiveBufferSize;
// Receives of one connection before the others get their turn.
constexpr int kReceivesPerTurn = 16;

// kDrain reads off the body of an answer that is not stored, so that the connection can carry the
// next request. Only the last three phases take bytes of an answer.
enum class Phase { kConnecting, kHandshaking, kHeader, kBody, kDrain };

bool Receiving(Phase phase) { return phase == Phase::kHeader || phase == Phase::kBody || phase == Phase::kDrain; }

// One connection of a slot: a plain socket or a TLS stream over one, and its receive buffer.
struct Link {
  // Once TLS begins, the descriptor moves into the stream and this becomes kNoSocket, so Fd has to
  // ask the stream first.
  host::Socket socket = host::kNoSocket;
  std::optional<host::TlsStream> tls;
  std::unique_ptr<char[]> buffer;
  std::int32_t pos = 0;
  std::int32_t count = 0;
  bool wantWrite = false;  // the TLS library waits for the socket to take bytes

  bool Open() const { return socket != host::kNoSocket || tls.has_value(); }
  host::Socket Fd() const { return tls ? tls->SocketOf() : socket; }
  bool HasUnread() const { return pos < count; }
  // Bytes can be had without waiting for the socket.
  bool Pending() const { return HasUnread() || (tls && tls->HasPending()); }
  // Unread bytes belong to the old connection and go with it, while the buffer stays allocated for
  // the slot's next one.
  void Close() {
    tls.reset();
    host::CloseSocket(socket);
    socket = host::kNoSocket;
    pos = count = 0;
    wantWrite = false;
  }
  ~Link() { Close(); }
};

}  // namespace

// A job is built in place in its slot and must not be copied or moved: the reader keeps a pointer
// to the header member, and every sink captures this. EndJob destroys the job, which leaves
// references and sinks dangling.
struct ParallelFetcher::Job {
  std::uint32_t index = 0;
  Str255 path;
  PreparedFetch prepared;
  std::vector<std::string> lines;
  FetchResult result;
  int attempts = 0;
  bool onKept = false;    // the request went over a connection kept from the last document
  bool gotBytes = false;  // the answer has begun
  Phase phase = Phase::kConnecting;
  std::vector<host::Endpoint> endpoints;
  std::size_t nextEndpoint = 0;
  std::string connectReason;
  HeaderLines header{};
  HeaderReader reader;
  Str255 statusLine;
  AnswerFacts facts;
  std::unique_ptr<BodyStore> body;
  std::int64_t drainLeft = 0;
  // A moment on the monotonic clock. A new connect, the start of a handshake, a request and each
  // receive that brings bytes renew it, so it bounds a single wait and not the whole document.
  std::int64_t deadline = 0;

  void Line(std::string_view text) { lines.emplace_back(text); }
  // The fetch steps' lines go to the document's own list.
  LineSink Sink() {
    return [this](std::string_view text) { Line(text); };
  }
};

struct ParallelFetcher::Slot {
  std::optional<Job> job;
  // The link outlives the job, which is how a connection is kept from one document to the next.
  Link link;
};

ParallelFetcher::ParallelFetcher(const FetchOptions& options, int connections)
    : options_(options),
      wait_(options.waitLimitMilliseconds > 0 ? options.waitLimitMilliseconds : kWaitLimitMilliseconds) {
  for (int i = 0; i < std::max(connections, 1); ++i) slots_.push_back(std::make_unique<Slot>());
}

// Defined here because destroying the slots needs the complete Slot type.
ParallelFetcher::~ParallelFetcher() = default;

// Ended documents count as well: they have left their slot but still wait in ended_ for the caller
// to collect them.
bool ParallelFetcher::Busy() const {
  return !ended_.empty() || std::any_of(slots_.begin(), slots_.end(), [](const auto& slot) { return slot->job.has_value(); });
}

bool ParallelFetcher::Full() const {
  return std::all_of(slots_.begin(), slots_.end(), [](const auto& slot) { return slot->job.has_value(); });
}

// True means that the document was taken, not that it is in flight: an early result from
// PrepareFetch or a failure to connect can end it within this call. Wait then hands it back
// without polling.
bool ParallelFetcher::Start(std::uint32_t index, const Str255& path) {
  auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& slot) { return !slot->job; });
  if (free == slots_.end()) return false;
  Slot& slot = **free;
  Job& job = slot.job.emplace();
  job.index = index;
  job.path = path;
  const LineSink sink = job.Sink();
  if (std::optional<FetchResult> early = PrepareFetch(options_, path, options_.keepAlive, sink, job.prepared)) {
    job.result = *early;
    EndJob(slot, true);
    return true;
  }
  if (options_.keepAlive && slot.link.Open()) {
    job.onKept = true;
    SendRequest(slot);
  } else {
    slot.link.Close();
    NewAttempt(slot);
  }
  return true;
}

// The callers have closed the link before this, as ConnectNext sets up a new socket in it.
// Requests over a kept connection bypass this method and leave attempts at 0.
void ParallelFetcher::NewAttempt(Slot& slot) {
  Job& job = *slot.job;
  job.onKept = false;
  ++job.attempts;
  if (options_.server.bare) {
    // The classic form looks the service and the host up for every attempt.
    std::optional<host::Ipv4Endpoint> server = Connection::LookUpClassic(options_.address, Str255(kServiceName));
    job.endpoints.clear();
    if (server) job.endpoints.push_back(host::EndpointOf(*server));
  } else {
    // Looked up once for the run; a look-up that found nothing is tried again.
    if (endpoints_.empty()) endpoints_ = host::ResolveHost(options_.server.host, options_.server.port);
    job.endpoints = endpoints_;
  }
  if (job.endpoints.empty()) {
    job.Line("  Can't listen..");
    EndJob(slot, false);
    return;
  }
  job.nextEndpoint = 0;
  job.connectReason.clear();
  ConnectNext(slot);
}

// One attempt covers the whole address list. The index moves on before the outcome is known, so
// with addresses A and B a timeout of A brings Advance back here to try B. When the list runs out,
// the reason of the last failure is reported and the attempt fails.
void ParallelFetcher::ConnectNext(Slot& slot) {
  Job& job = *slot.job;
  // Each address in turn, each within the wait limit, as the sequential connect tries them.
  while (job.nextEndpoint < job.endpoints.size()) {
    std::string reason;
    host::ConnectStep step = host::BeginConnect(job.endpoints[job.nextEndpoint++], slot.link.socket, reason);
    if (step == host::ConnectStep::kConnected) {
      AfterConnect(slot);
      return;
    }
    if (step == host::ConnectStep::kPending) {
      job.phase = Phase::kConnecting;
      job.deadline = host::MonotonicMilliseconds() + wait_;
      return;
    }
    job.connectReason = reason;
  }
  host::ReportConnectFailure(job.connectReason);
  AttemptFailed(slot);
}

void ParallelFetcher::AfterConnect(Slot& slot) {
  Job& job = *slot.job;
  if (!options_.server.tls) {
    SendRequest(slot);
    return;
  }
  std::string error;
  host::Socket connected = std::exchange(slot.link.socket, host::kNoSocket);
  slot.link.tls = options_.tls ? host::TlsStream::Begin(*options_.tls, connected, options_.server.host,
                                                        options_.server.SessionKey(),
                                                        wait_, error)
                               : std::nullopt;
  if (!slot.link.tls) {
    // Without a TLS context Begin never ran, so the descriptor is held by this local variable
    // alone and has to be closed here.
    if (!options_.tls) host::CloseSocket(connected);
    job.Line("  TLS:  " + EscapeControlBytes(error.empty() ? "no TLS context" : error));
    AttemptFailed(slot);
    return;
  }
  job.phase = Phase::kHandshaking;
  job.deadline = host::MonotonicMilliseconds() + wait_;
  // In TLS the client speaks first, so the first handshake step runs now; only then is there
  // anything from the server to poll for.
  Advance(slot);
}

void ParallelFetcher::SendRequest(Slot& slot) {
  Job& job = *slot.job;
  Link& link = slot.link;
  if (link.tls) {
    link.tls->SendAll(job.prepared.request, kLineEnd);
  } else {
    host::SendAll(link.socket, job.prepared.request, kLineEnd);
  }
  // Plain new leaves the bytes uninitialised. The one-argument make_unique would zero them and so
  // touch every page.
  if (!link.buffer) link.buffer.reset(new char[kLinkBufferSize]);
  link.pos = link.count = 0;
  job.phase = Phase::kHeader;
  job.reader.Begin(job.header);
  job.statusLine.clear();
  job.gotBytes = false;
  job.deadline = host::MonotonicMilliseconds() + wait_;
}

// The count is compared after it was raised: with maxConnect 2, attempts runs 1, 2, 3 and only 3 >
// 2 ends the document, after three attempts. This bound also ends the recursion through NewAttempt
// and ConnectNext when connects fail at once.
void ParallelFetcher::AttemptFailed(Slot& slot) {
  Job& job = *slot.job;
  slot.link.Close();
  if (job.attempts > options_.maxConnect) {
    const LineSink sink = job.Sink();
    LogDateWithoutRefresh(options_, FactsOf(job.header, job.reader.LateLines(), Str255()), sink);
    ConcludeWithoutStatus(job.prepared, sink, job.result);
    EndJob(slot, false);
    return;
  }
  NewAttempt(slot);
}

// The job is gone after this call, so callers must return without touching it again. The path and
// the result are copied out first and the lines moved.
void ParallelFetcher::EndJob(Slot& slot, bool keepConnection) {
  Job& job = *slot.job;
  if (!keepConnection) slot.link.Close();
  ended_.push_back(Ended{job.index, job.path, job.result, std::move(job.lines)});
  slot.job.reset();
}

void ParallelFetcher::TakeHeaderBytes(Slot& slot) {
  Job& job = *slot.job;
  Link& link = slot.link;
  // Feed stops right after the empty line. If 300 bytes came and the header took 180, pos becomes
  // 180 and the other 120 stay unread as the start of the body.
  link.pos += static_cast<std::int32_t>(
      job.reader.Feed(std::string_view(link.buffer.get() + link.pos, static_cast<std::size_t>(link.count - link.pos))));
  if (job.reader.TooLong()) {
    AttemptFailed(slot);
    return;
  }
  if (!job.reader.Done()) return;
  job.statusLine = job.header[0];
  if (job.statusLine.empty()) {
    AttemptFailed(slot);
    return;
  }
  const LineSink sink = job.Sink();
  job.facts = FactsOf(job.header, job.reader.LateLines(), job.statusLine);
  LogDateWithoutRefresh(options_, job.facts, sink);
  if (job.facts.code == kStatusOk) {
    job.body = std::make_unique<BodyStore>(job.prepared.localFileName, job.facts.declaredLength);
    job.phase = Phase::kBody;
    if (!job.body->Usable()) {
      FinishBody(slot, false);
    } else if (job.body->Complete()) {
      FinishBody(slot, true);
    }
    return;
  }
  ConcludeAnswer(job.prepared, job.statusLine, job.facts, false, 0, sink, job.result);
  KeepVerdict verdict = options_.keepAlive ? KeepVerdictOf(job.facts, job.result.outcome) : KeepVerdict::kClose;
  // The unwanted body has to be read off first, or the next document would read it as the start of
  // its own header.
  if (verdict == KeepVerdict::kKeepAfterDrain) {
    job.phase = Phase::kDrain;
    job.drainLeft = job.facts.declaredLength;
    return;
  }
  // Bytes left over after the end of an answer belong to no request, so such a connection is
  // closed rather than kept.
  EndJob(slot, verdict == KeepVerdict::kKeep && !link.HasUnread());
}

void ParallelFetcher::FinishBody(Slot& slot, bool whole) {
  Job& job = *slot.job;
  const LineSink sink = job.Sink();
  bool stored = job.body->Finish(whole);
  ConcludeAnswer(job.prepared, job.statusLine, job.facts, stored, job.body->Stored(), sink, job.result);
  job.body.reset();
  // A body that broke off may still have bytes on their way, so only a stored one lets the
  // connection be kept.
  bool keep = options_.keepAlive && stored && KeepVerdictOf(job.facts, job.result.outcome) == KeepVerdict::kKeep &&
              !slot.link.HasUnread();
  EndJob(slot, keep);
}

// Takes the unread bytes for the document's phase; false once the document has ended.
bool ParallelFetcher::TakeBytes(Slot& slot) {
  Job& job = *slot.job;
  Link& link = slot.link;
  std::int64_t unread = link.count - link.pos;
  switch (job.phase) {
    case Phase::kHeader:
      TakeHeaderBytes(slot);
      break;
    case Phase::kBody: {
      std::int64_t wanted = job.body->Wanted();
      // A negative Wanted sets no limit. Otherwise the surplus stays unread: with 100 wanted and
      // 120 unread, 20 remain, and FinishBody then closes the connection.
      std::int64_t take = wanted < 0 ? unread : std::min(unread, wanted);
      bool put = job.body->Put(std::string_view(link.buffer.get() + link.pos, static_cast<std::size_t>(take)));
      link.pos += static_cast<std::int32_t>(take);
      if (!put) {
        FinishBody(slot, false);
      } else if (job.body->Complete()) {
        FinishBody(slot, true);
      }
      break;
    }
    case Phase::kDrain: {
      std::int64_t take = std::min(unread, job.drainLeft);
      link.pos += static_cast<std::int32_t>(take);
      job.drainLeft -= take;
      if (job.drainLeft == 0) EndJob(slot, !link.HasUnread());
      break;
    }
    default:
      break;
  }
  // The handlers may have ended the job or begun a new attempt, so the state is read afresh from
  // the slot and not through the reference above.
  return slot.job.has_value() && Receiving(slot.job->phase);
}

void ParallelFetcher::Receive(Slot& slot) {
  // A round is either one receive or one pass over unread bytes, so 16 rounds hold at most 8
  // receives that bring data.
  for (int round = 0; round < kReceivesPerTurn; ++round) {
    if (!slot.job || !Receiving(slot.job->phase)) return;
    Job& job = *slot.job;
    Link& link = slot.link;
    if (link.HasUnread()) {
      if (!TakeBytes(slot)) return;
      continue;
    }
    std::int64_t got;
    if (link.tls) {
      got = link.tls->TryReceive(link.buffer.get(), kLinkBufferSize, link.wantWrite);
      if (got == host::TlsStream::kWouldWait) return;
    } else {
      got = host::TryReceiveBytes(link.socket, link.buffer.get(), kLinkBufferSize);
      if (got == host::kWouldWait) return;
    }
    if (got > 0) {
      link.pos = 0;
      link.count = static_cast<std::int32_t>(got);
      job.gotBytes = true;
      job.deadline = host::MonotonicMilliseconds() + wait_;
      continue;
    }
    // The peer closed (0) or the receive failed (-1).
    switch (job.phase) {
      case Phase::kHeader:
        // A kept connection that the server closed meanwhile: once more over a new one,
        // which counts as no attempt.
        if (job.onKept && !job.gotBytes) {
          // NewAttempt clears onKept, so this extra try happens at most once for a document.
          link.Close();
          NewAttempt(slot);
        } else {
          AttemptFailed(slot);
        }
        return;
      case Phase::kBody:
        // A close ends the body properly only when Wanted is negative. A close before the wanted
        // bytes have come, or a failed receive, leaves it incomplete.
        FinishBody(slot, got == 0 && job.body->Wanted() < 0);
        return;
      default:
        // While draining, the result is already settled, so only the connection is lost.
        EndJob(slot, false);
        return;
    }
  }
}

void ParallelFetcher::Advance(Slot& slot) {
  if (!slot.job) return;
  Job& job = *slot.job;
  Link& link = slot.link;
  // Being late counts only if the step below makes no progress: a connect or handshake that
  // completes now still succeeds, and bytes already held are still taken.
  bool timedOut = host::MonotonicMilliseconds() >= job.deadline;
  switch (job.phase) {
    case Phase::kConnecting: {
      std::string reason;
      host::ConnectStep step = host::EndConnect(link.socket, reason);
      if (step == host::ConnectStep::kConnected) {
        AfterConnect(slot);
        return;
      }
      if (step == host::ConnectStep::kFailed || timedOut) {
        host::CloseSocket(link.socket);
        link.socket = host::kNoSocket;
        job.connectReason = step == host::ConnectStep::kFailed ? reason : "Connection timed out";
        ConnectNext(slot);
      }
      return;
    }
    case Phase::kHandshaking: {
      std::string error;
      host::TlsStream::Step step = link.tls->Handshake(error);
      if (step == host::TlsStream::Step::kDone) {
        SendRequest(slot);
        return;
      }
      if (step == host::TlsStream::Step::kFailed || timedOut) {
        job.Line("  TLS:  " + EscapeControlBytes(step == host::TlsStream::Step::kFailed ? error : "handshake timed out"));
        AttemptFailed(slot);
        return;
      }
      link.wantWrite = step == host::TlsStream::Step::kWantWrite;
      return;
    }
    default:
      if (timedOut && !link.Pending()) {
        switch (job.phase) {
          case Phase::kHeader:
            AttemptFailed(slot);
            return;
          case Phase::kBody:
            FinishBody(slot, false);
            return;
          default:
            EndJob(slot, false);
            return;
        }
      }
      Receive(slot);
      return;
  }
}

std::vector<ParallelFetcher::Ended> ParallelFetcher::Wait() {
  while (ended_.empty()) {
    // Entry i of waits belongs to entry i of owners. Both are rebuilt on each pass, because a step
    // can change a slot's descriptor, direction and deadline.
    std::vector<host::SocketWait> waits;
    std::vector<Slot*> owners;
    std::int64_t now = host::MonotonicMilliseconds();
    std::int64_t soonest = now + wait_;
    bool pending = false;
    for (const auto& slot : slots_) {
      if (!slot->job) continue;
      const Job& job = *slot->job;
      // Bytes already held by the link or the TLS library do not make the socket readable, so the
      // poll must not sleep on them.
      pending = pending || (Receiving(job.phase) && slot->link.Pending());
      bool forWriting = job.phase == Phase::kConnecting || slot->link.wantWrite;
      waits.push_back(host::SocketWait{slot->link.Fd(), forWriting, false});
      owners.push_back(slot.get());
      soonest = std::min(soonest, job.deadline);
    }
    if (owners.empty()) break;
    // The poll sleeps until the nearest deadline: at 1000, with deadlines 1500 and 1200, for 200
    // ms. A deadline already past gives 0.
    int timeout = pending ? 0 : static_cast<int>(std::max<std::int64_t>(soonest - now, 0));
    host::WaitForAny(waits, timeout);
    // Documents in flight stay in their slots, so after a stop signal the returned list can be
    // empty while Busy is still true.
    if (host::StopSignal() != 0) break;
    now = host::MonotonicMilliseconds();
    for (std::size_t i = 0; i < owners.size(); ++i) {
      Slot& slot = *owners[i];
      if (!slot.job) continue;
      bool ready = waits[i].ready || (Receiving(slot.job->phase) && slot.link.Pending());
      if (ready || now >= slot.job->deadline) Advance(slot);
    }
  }
  return std::exchange(ended_, {});
}

}  // namespace siltrow

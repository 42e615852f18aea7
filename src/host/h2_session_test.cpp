/*
 * Runs the client session over real TLS connections on loopback against test servers, most of them
 * driven by a named scenario, and checks the events it hands out. A test starts a server, has
 * Connected build the client, socket, TLS stream and session in that order, queues requests with
 * Get, then lets Drive pull events and sort them by stream into an Events record. Submitting only
 * queues: bytes move inside Next, so requests made before one Drive go out together. Drive returns
 * as soon as no stream is open, so a test that expects kClosed may have to drive a second time
 * with the same record.
 */
#include "host/h2_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "host/clock.h"
#include "host/resolve.h"
#include "host/signals.h"
#include "testsupport/h2_server.h"
#include "testsupport/tls_fixture.h"

namespace siltrow::host {
namespace {

using siltrow::testing::H2TestServer;
using siltrow::testing::MadeCertificates;
using siltrow::testing::TlsTestServer;
using Kind = H2Event::Kind;

// Milliseconds allowed for the TCP connect and for the TLS stream, and the longer wait given to
// Drive where the server is slow to answer.
constexpr int kBound = 3000;
// Short, so that a test that waits for nothing ends soon.
constexpr int kWait = 300;

// The body the script sends for /bytes/N.
std::string Pattern(std::size_t size) {
  // Pattern(n) is a prefix of every longer pattern, so a body cut short can be compared with the
  // start of the full one.
  std::string bytes(size, '\0');
  // 251 is prime and divides no power of two, so a lost or doubled block shows. Dropping 16384
  // bytes shifts the pattern by 16384 % 251 = 69, and the comparison fails even if the size came
  // out right.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// What a run of events said about one stream.
struct Outcome {
  int status = 0;
  // By name, so of a repeated field only the last value stays.
  std::map<std::string, std::string> fields;
  std::string body;
  std::vector<Kind> kinds;  // every event of the stream, in order
  std::uint32_t errorCode = 0;
  bool unprocessed = false;
  std::string reason;
};

// Drive adds to this and clears nothing: passing the same record to a second call continues the
// run, a fresh one looks only at what follows.
struct Events {
  std::map<H2StreamId, Outcome> streams;
  Kind last = Kind::kClosed;  // the event that ended the run, or kEnd/kReset when all streams ended
  std::string reason;         // of a kClosed
  std::size_t largestData = 0;
  // Stream events across all streams in the order taken; the only record of how the streams
  // interleaved.
  std::vector<std::pair<H2StreamId, Kind>> order;
};

// Takes events until no stream is open, or the session times out, stops or closes; bounded
// by rounds as well.
void Drive(H2Session& session, Events& run, int wait = kWait) {
  // The wait bounds a single Next, not the run: a server that kept producing events would
  // otherwise hold the test for ever.
  for (int round = 0; round < 10000; ++round) {
    H2Event event = session.Next(wait);
    run.last = event.kind;
    if (event.kind == Kind::kTimedOut || event.kind == Kind::kStopped) return;
    if (event.kind == Kind::kClosed) {
      run.reason = event.reason;
      return;
    }
    // The entry is made by the stream's first event, so an empty map means that no stream had any
    // event. Session-wide kinds returned above and never get here.
    Outcome& outcome = run.streams[event.stream];
    outcome.kinds.push_back(event.kind);
    run.order.emplace_back(event.stream, event.kind);
    switch (event.kind) {
      case Kind::kHeaders:
        outcome.status = event.status;
        for (H2Field& field : event.fields) outcome.fields[field.name] = field.value;
        break;
      case Kind::kData:
        outcome.body += event.data;
        run.largestData = std::max(run.largestData, event.data.size());
        break;
      case Kind::kReset:
        outcome.errorCode = event.errorCode;
        outcome.unprocessed = event.unprocessed;
        outcome.reason = event.reason;
        break;
      default:
        break;
    }
    // Open() falls when a kEnd or kReset is taken, not when it is queued, so no event of a
    // submitted stream is left behind here. A kClosed that is due after the last stream's end is
    // left for the next call.
    if (session.Open() == 0) return;
  }
  ADD_FAILURE() << "no end after 10000 events";
}

// A session with `server` over TLS that offered h2; fails the test when there is none.
struct Connected {
  // A constructor cannot use ASSERT_, so each failed step records its reason and returns with
  // `session` still null, which CONNECT then turns into the end of the test.
  explicit Connected(const H2TestServer& server, const H2Limits& limits = {}) {
    Result<TlsClient> made = TlsClient::Create(MadeCertificates().caFile);
    if (!made.ok()) {
      ADD_FAILURE() << made.reason();
      return;
    }
    client = std::make_unique<TlsClient>(std::move(made).value());
    Result<Socket> socket = ConnectFirst({EndpointOf({0x7F000001, server.port()})}, kBound);
    if (!socket.ok()) {
      ADD_FAILURE() << socket.reason();
      return;
    }
    // Both protocols are offered, so that h2 is the server's choice.
    Result<TlsStream> stream =
        TlsStream::Start(*client, socket.value(), "127.0.0.1", "", kBound, AlpnOffer::kH2AndHttp1);
    if (!stream.ok()) {
      ADD_FAILURE() << stream.reason();
      return;
    }
    Result<H2Session> started = H2Session::Start(std::move(stream).value(), limits);
    if (!started.ok()) {
      ADD_FAILURE() << started.reason();
      return;
    }
    session = std::make_unique<H2Session>(std::move(started).value());
  }

  // Gives 0 when Submit refused. No request has that id: a client's streams are odd, 1, 3, 5 and
  // so on.
  H2StreamId Get(const std::string& path, std::vector<H2Field> fields = {}) {
    Result<H2StreamId> id = session->Submit({"GET", "https", "127.0.0.1", path, std::move(fields)});
    EXPECT_TRUE(id.ok()) << path << ": " << id.reason();
    return id.ok() ? id.value() : 0;
  }

  std::unique_ptr<TlsClient> client;  // outlives the session's TLS stream
  // Declared after `client`, so destroyed before it: the session's destructor may still send a
  // GOAWAY over the TLS stream.
  std::unique_ptr<H2Session> session;
};

// A macro, because GTEST_SKIP and ASSERT_TRUE return from the function they stand in, and the
// server must live in the test's own scope. It expands to several statements, so it cannot be the
// body of an unbraced if.
#define START_SERVER(server, scenario)                                        \
  H2TestServer server(scenario);                                              \
  if (server.missing()) GTEST_SKIP() << "python3's h2 module is not installed"; \
  ASSERT_TRUE(server.ok()) << server.failure()

// The arguments after the name go to Connected's constructor: the server, and the limits where a
// test sets them.
#define CONNECT(connected, ...)    \
  Connected connected(__VA_ARGS__); \
  ASSERT_TRUE(connected.session)

TEST(H2Session, CarriesSeveralStreamsAtOnceWithinTheServersLimitAndOurWindows) {
  START_SERVER(server, "serve");
  H2Limits limits;
  limits.streamWindow = 16384;
  limits.connectionWindow = 65536;
  CONNECT(connected, server, limits);
  H2Session& session = *connected.session;
  // Nothing was sent or read yet. The session tells the library to assume maxStreams for the
  // server until its SETTINGS come, so Room() is 100 - 0.
  EXPECT_EQ(session.Room(), 100) << "before the server's SETTINGS, our own bound";
  EXPECT_FALSE(session.HeardSettings());

  // Mixed-case names show the lowering, and Connection and Host show the fields that must be
  // dropped; x-a needs no change.
  H2StreamId first = connected.Get(
      "/bytes/10", {{"If-None-Match", "\"v1\""}, {"Connection", "keep-alive"}, {"Host", "127.0.0.1"}, {"x-a", "b"}});
  Events opening;
  Drive(session, opening);
  const Outcome& echo = opening.streams[first];
  // Exactly one kData: ten bytes fit one event, and neighbouring chunks of a stream are joined up
  // to 64 KiB.
  EXPECT_EQ(echo.kinds, (std::vector<Kind>{Kind::kHeaders, Kind::kData, Kind::kEnd}));
  EXPECT_EQ(echo.status, 200);
  EXPECT_TRUE(echo.body == Pattern(10));
  // What the server saw in our SETTINGS.
  EXPECT_EQ(echo.fields.at("x-client-push"), "0");
  EXPECT_EQ(echo.fields.at("x-client-window"), "16384");
  // The default headerBlockLimit, 1 << 20.
  EXPECT_EQ(echo.fields.at("x-client-header-list"), "1048576");
  EXPECT_EQ(echo.fields.count(":status"), 0u) << "pseudo-fields are not fields";
  // The request's fields as the server read them: in lower case, without HTTP/1's own.
  EXPECT_EQ(echo.fields.at("echo-if-none-match"), "\"v1\"");
  EXPECT_EQ(echo.fields.at("echo-x-a"), "b");
  EXPECT_EQ(echo.fields.count("echo-connection") + echo.fields.count("echo-host"), 0u);

  EXPECT_TRUE(session.HeardSettings());
  // The first stream has ended, so this is min(100, 3) - 0.
  ASSERT_EQ(session.Room(), 3) << "the server allows three streams";
  // An empty body, then about 6 and 18 times the stream window of 16384. Together they are 400000
  // bytes, about 6 times the connection window of 65536, so both kinds of window must reopen for
  // the bodies to complete.
  const std::size_t sizes[] = {0, 100000, 300000};
  std::vector<H2StreamId> ids;
  for (std::size_t size : sizes) ids.push_back(connected.Get("/bytes/" + std::to_string(size)));
  EXPECT_EQ(session.Room(), 0);
  EXPECT_EQ(session.Open(), 3);
  // Refused by Submit's own check of Room(), before the library sees it; the three streams go on
  // undisturbed.
  EXPECT_FALSE(session.Submit({"GET", "https", "127.0.0.1", "/bytes/1", {}}).ok());

  Events run;
  Drive(session, run);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const Outcome& outcome = run.streams[ids[i]];
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body.size(), sizes[i]);
    EXPECT_TRUE(outcome.body == Pattern(sizes[i]));
    EXPECT_EQ(outcome.kinds.back(), Kind::kEnd);
  }
  // Bodies many times the windows arrived, so the windows reopened as the events were taken;
  // the bytes of the two large streams came interleaved, on one connection.
  EXPECT_LE(run.largestData, 64u * 1024);
  // The index of the first such event, or the size of the list when there is none. A missing kData
  // of the largest stream therefore fails the comparison below, and a missing kEnd was caught in
  // the loop above.
  auto at = [&](H2StreamId id, Kind kind) {
    for (std::size_t i = 0; i < run.order.size(); ++i) {
      if (run.order[i] == std::make_pair(id, kind)) return i;
    }
    return run.order.size();
  };
  EXPECT_LT(at(ids[2], Kind::kData), at(ids[1], Kind::kEnd));
  EXPECT_EQ(session.Room(), 3);
}

TEST(H2Session, InformationalResponsesAndTrailersAreNotTheHeader) {
  START_SERVER(server, "serve");
  CONNECT(connected, server);
  H2Session& session = *connected.session;
  H2StreamId early = connected.Get("/early/30");
  H2StreamId trailed = connected.Get("/trailers/40");
  Events run;
  Drive(session, run);
  // A single kHeaders is the point: a 1xx block makes no event because its status is below 200,
  // and trailers make none because the stream was already answered.
  const std::vector<Kind> whole = {Kind::kHeaders, Kind::kData, Kind::kEnd};
  for (auto [id, size] : {std::pair{early, 30}, std::pair{trailed, 40}}) {
    SCOPED_TRACE(id);
    const Outcome& outcome = run.streams[id];
    EXPECT_EQ(outcome.kinds, whole);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_TRUE(outcome.body == Pattern(size));
    // The fields of a 1xx are cleared when the next header block begins, and trailer fields are
    // counted against the bound but not kept.
    EXPECT_EQ(outcome.fields.count("link") + outcome.fields.count("x-checksum"), 0u);
    EXPECT_EQ(outcome.fields.count("x-client-window"), 1u);
  }
}

TEST(H2Session, AResetStreamFailsAloneMidBody) {
  START_SERVER(server, "reset");
  CONNECT(connected, server);
  H2Session& session = *connected.session;
  H2StreamId cut = connected.Get("/reset/5000");
  H2StreamId whole = connected.Get("/bytes/2000");
  Events run;
  Drive(session, run);
  const Outcome& reset = run.streams[cut];
  EXPECT_EQ(reset.status, 200);
  // The bytes and the reset may be read together, but events leave in the order they were queued,
  // so kReset cannot overtake the body.
  EXPECT_TRUE(reset.body == Pattern(5000)) << "the bytes before the reset still come: " << reset.body.size();
  EXPECT_EQ(reset.kinds.back(), Kind::kReset);
  EXPECT_EQ(reset.errorCode, 0x8u) << "CANCEL";
  // The server had begun to answer. Only REFUSED_STREAM, a GOAWAY below the stream or a request
  // never sent counts as unprocessed.
  EXPECT_FALSE(reset.unprocessed);
  EXPECT_EQ(reset.reason, "stream reset (CANCEL)");
  EXPECT_TRUE(run.streams[whole].body == Pattern(2000)) << run.streams[whole].body.size();
  EXPECT_EQ(run.streams[whole].kinds.back(), Kind::kEnd);

  // The connection goes on, and a request of ours cancelled before it went out fails alone.
  H2StreamId cancelled = connected.Get("/bytes/5");
  // No Next ran since the request was queued, so its HEADERS never leave. The library reports the
  // frame as not sent, and that path makes the kReset with unprocessed set.
  session.Cancel(cancelled);
  H2StreamId after = connected.Get("/bytes/7");
  Events more;
  Drive(session, more);
  EXPECT_TRUE(more.streams[after].body == Pattern(7));
  EXPECT_EQ(more.streams[cancelled].kinds, std::vector<Kind>{Kind::kReset});
  EXPECT_EQ(more.streams[cancelled].reason, "cancelled");
  EXPECT_TRUE(more.streams[cancelled].unprocessed);
}

TEST(H2Session, GoawayEndsTheSessionAndNamesTheStreamsNotProcessed) {
  struct Case {
    const char* scenario;
    Kind firstEnds;
    // How much of the 20000-byte pattern the first stream gets.
    std::size_t firstBody;
    const char* closed;
  };
  const Case cases[] = {
      // The server finishes the stream it processed, then closes.
      {"goaway", Kind::kEnd, 20000, "the server's GOAWAY (NO_ERROR)"},
      // The server closes before it finished: that stream was processed, so it is no retry.
      {"goaway-cut", Kind::kReset, 10000, "connection cut after the server's GOAWAY (NO_ERROR)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    START_SERVER(server, c.scenario);
    CONNECT(connected, server);
    H2Session& session = *connected.session;
    // Queued together, so they are streams 1, 3 and 5 of this connection. The expected split needs
    // a GOAWAY that names stream 1 as the last: 3 and 5 lie above it. The first body is checked
    // against the table, not against the number in its path.
    std::vector<H2StreamId> ids = {connected.Get("/bytes/1"), connected.Get("/bytes/2"), connected.Get("/bytes/3")};
    Events run;
    Drive(session, run);
    // The last stream's end made the first call return with kClosed still to come.
    if (run.last != Kind::kClosed) Drive(session, run);
    EXPECT_EQ(run.last, Kind::kClosed);
    EXPECT_EQ(run.reason, c.closed);
    const Outcome& first = run.streams[ids[0]];
    EXPECT_EQ(first.kinds.back(), c.firstEnds) << first.reason;
    EXPECT_TRUE(first.body == Pattern(20000).substr(0, c.firstBody)) << first.body.size();
    // In the cut case too: its HEADERS went out and its id is not above the GOAWAY's last stream,
    // so sending it again could repeat its effect.
    EXPECT_FALSE(first.unprocessed);
    for (H2StreamId id : {ids[1], ids[2]}) {
      const Outcome& refused = run.streams[id];
      EXPECT_EQ(refused.kinds, std::vector<Kind>{Kind::kReset});
      EXPECT_TRUE(refused.unprocessed) << "stream " << id << " may go to another connection";
      EXPECT_EQ(refused.reason, "not processed before the server's GOAWAY (NO_ERROR)");
    }
    EXPECT_EQ(session.Room(), 0);
    EXPECT_EQ(session.Open(), 0);
    EXPECT_FALSE(session.Submit({"GET", "https", "127.0.0.1", "/bytes/1", {}}).ok());
    EXPECT_EQ(session.Next(kWait).kind, Kind::kClosed) << "closed stays closed";
  }
}

TEST(H2Session, AWindowThatNeverOpensEndsInTheWaitAndHoldsNoMoreThanTheWindow) {
  START_SERVER(server, "stall");
  H2Limits limits;
  limits.streamWindow = 16384;
  CONNECT(connected, server, limits);
  H2Session& session = *connected.session;
  H2StreamId id = connected.Get("/stall");
  std::int64_t start = MonotonicMilliseconds();
  Events run;
  Drive(session, run);
  EXPECT_EQ(run.last, Kind::kTimedOut);
  // Each Next has a fresh wait of 300 ms, so the events before the stall add to the total; the
  // 2000 ms are slack for them.
  EXPECT_LT(MonotonicMilliseconds() - start, kWait + 2000);
  EXPECT_TRUE(run.streams[id].body == Pattern(16384)) << run.streams[id].body.size();
  EXPECT_EQ(session.Open(), 1) << "a wait that ran out leaves the stream open";

  // Unlike a request still in the queue, this one was sent: RST_STREAM goes out on the next Next,
  // and the closing of the stream makes the kReset.
  session.Cancel(id);
  Events cancelled;
  Drive(session, cancelled);
  EXPECT_EQ(cancelled.streams[id].kinds, std::vector<Kind>{Kind::kReset});
  EXPECT_EQ(cancelled.streams[id].reason, "cancelled");
  EXPECT_EQ(session.Open(), 0);
}

TEST(H2Session, FramesWithoutEventsDoNotHoldTheWaitOpen) {
  START_SERVER(server, "chatter");
  CONNECT(connected, server);
  H2Session& session = *connected.session;
  connected.Get("/bytes/1");
  std::int64_t start = MonotonicMilliseconds();
  Events run;
  Drive(session, run);
  EXPECT_EQ(run.last, Kind::kTimedOut);
  // Next fixes its deadline once, on entry. A wait restarted by each read would never run out
  // while frames keep arriving.
  EXPECT_LT(MonotonicMilliseconds() - start, kWait + 1000) << "a flood of WINDOW_UPDATE is no answer";
  EXPECT_TRUE(run.streams.empty());
}

TEST(H2Session, AStreamThatSendsBeyondItsWindowFailsWithoutItsBytes) {
  START_SERVER(server, "overrun");
  H2Limits limits;
  // Smaller than one DATA frame of the server's.
  limits.streamWindow = 4096;
  // The connection window keeps its default of 4 MiB, so the overrun is the stream's alone and the
  // session can carry another request.
  CONNECT(connected, server, limits);
  H2Session& session = *connected.session;
  H2StreamId id = connected.Get("/overrun");
  Events run;
  Drive(session, run);
  const Outcome& overrun = run.streams[id];
  ASSERT_FALSE(overrun.kinds.empty());
  EXPECT_EQ(overrun.kinds.front(), Kind::kHeaders);
  EXPECT_EQ(overrun.kinds.back(), Kind::kReset);
  // The session's own reset: the library finds the overrun and closes the stream with this code.
  EXPECT_EQ(overrun.errorCode, 0x3u) << "FLOW_CONTROL_ERROR";
  // The library passes DATA on as it reads it, so part of the first frame may come through;
  // nothing of the dozens behind it.
  EXPECT_LE(overrun.body.size(), 16384u);
  EXPECT_EQ(overrun.reason, "stream reset (FLOW_CONTROL_ERROR)");

  H2StreamId after = connected.Get("/bytes/10");
  Events more;
  Drive(session, more);
  EXPECT_TRUE(more.streams[after].body == Pattern(10)) << "the connection goes on";
}

TEST(H2Session, AHeaderBlockBeyondTheBoundFailsItsStreamOnly) {
  START_SERVER(server, "huge");
  CONNECT(connected, server);
  H2Session& session = *connected.session;
  // 1.2 MB of fields in a few kilobytes of HPACK.
  H2StreamId huge = connected.Get("/huge");
  // 300 fields of 1.5 KB (460 KB) over some 28 frames; then 700 of them (1.05 MB).
  H2StreamId wide = connected.Get("/wide/300");
  // The bound counts names and values uncompressed, plus four bytes a field: 700 times 1.5 KB
  // passes 1048576, 300 times does not.
  H2StreamId wider = connected.Get("/wide/700");
  H2StreamId after = connected.Get("/bytes/100");
  Events run;
  // The script takes its time to encode a megabyte.
  Drive(session, run, kBound);
  for (H2StreamId refused : {huge, wider}) {
    SCOPED_TRACE(refused);
    const Outcome& outcome = run.streams[refused];
    // No kHeaders first: the bound is passed while the block is still being decoded, and a stream
    // with a failure set makes no more events but its reset.
    EXPECT_EQ(outcome.kinds, std::vector<Kind>{Kind::kReset});
    EXPECT_EQ(outcome.reason, "response header beyond 1048576 bytes");
    EXPECT_FALSE(outcome.unprocessed);
  }
  // Within the bound however many frames it takes, as a header of HTTP/1 would be.
  EXPECT_EQ(run.streams[wide].kinds, (std::vector<Kind>{Kind::kHeaders, Kind::kEnd}));
  // The last of the 300 fields, so the block came whole. The session allows 1048576 / 16384 + 1 =
  // 65 CONTINUATION frames, well above what this block takes.
  EXPECT_EQ(run.streams[wide].fields.count("x-wide-299"), 1u);
  // The next stream's header is decoded with the same HPACK table.
  EXPECT_EQ(run.streams[after].status, 200);
  EXPECT_TRUE(run.streams[after].body == Pattern(100)) << run.streams[after].body.size();
}

TEST(H2Session, APushPromiseAgainstOurSettingsEndsTheSession) {
  START_SERVER(server, "push");
  CONNECT(connected, server);
  H2Session& session = *connected.session;
  H2StreamId id = connected.Get("/push");
  Events run;
  Drive(session, run);
  if (run.last != Kind::kClosed) Drive(session, run);
  // After its GOAWAY the library wants neither to read nor to write, and Next closes the session
  // with that GOAWAY's text as the reason.
  EXPECT_EQ(run.last, Kind::kClosed);
  // The library's own words after the code: "PUSH_PROMISE: push disabled".
  EXPECT_NE(run.reason.find("our GOAWAY (PROTOCOL_ERROR): PUSH_PROMISE"), std::string::npos) << run.reason;
  // Checked before the lookup below, which would add an entry for a stream that had none.
  EXPECT_EQ(run.streams.size(), 1u) << "nothing of the promised stream reaches the caller";
  EXPECT_EQ(run.streams[id].kinds.back(), Kind::kReset);
}

TEST(H2Session, AServerThatChoseH2AndSpeaksHttp1FailsInBoundedTime) {
  START_SERVER(server, "http1");
  CONNECT(connected, server);
  H2Session& session = *connected.session;
  H2StreamId id = connected.Get("/bytes/1");
  std::int64_t start = MonotonicMilliseconds();
  Events run;
  Drive(session, run);
  if (run.last != Kind::kClosed) Drive(session, run);
  EXPECT_EQ(run.last, Kind::kClosed);
  // Alone, or after "send failed": the server may have closed before it went out.
  EXPECT_NE(run.reason.find("our GOAWAY (PROTOCOL_ERROR)"), std::string::npos) << run.reason;
  // Bytes that are no HTTP/2 must end the session by a protocol error, not leave the caller to one
  // wait after another.
  EXPECT_LT(MonotonicMilliseconds() - start, kWait + 2000);
  EXPECT_EQ(run.streams[id].kinds, std::vector<Kind>{Kind::kReset});
}

TEST(H2Session, StartsOnlyOnAConnectionThatChoseH2) {
  if (!MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
  TlsTestServer server(MadeCertificates().good, "");
  ASSERT_TRUE(server.ok()) << server.failure();
  // Built step by step, since Connected would report the refusal expected here as a failure of the
  // test.
  Result<TlsClient> client = TlsClient::Create(MadeCertificates().caFile);
  ASSERT_TRUE(client.ok()) << client.reason();
  Result<Socket> socket = ConnectFirst({EndpointOf({0x7F000001, server.port()})}, kBound);
  ASSERT_TRUE(socket.ok()) << socket.reason();
  Result<TlsStream> stream =
      TlsStream::Start(client.value(), socket.value(), "127.0.0.1", "", kBound, AlpnOffer::kH2AndHttp1);
  // TLS itself must succeed, so that the refusal below comes from the protocol chosen and not from
  // the handshake.
  ASSERT_TRUE(stream.ok()) << stream.reason();
  Result<H2Session> session = H2Session::Start(std::move(stream).value());
  EXPECT_FALSE(session.ok());
  EXPECT_EQ(session.reason(), "the server did not choose h2");
}

TEST(H2SessionDeathTest, AStopSignalEndsTheWait) {
  // This style runs the test binary anew for the child instead of going on in a bare fork, which
  // suits a test that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    // Asked outside the child, where a skip can still be reported; the braces end this server
    // before the child starts its own.
    H2TestServer probe("stall");
    if (probe.missing()) GTEST_SKIP() << "python3's h2 module is not installed";
  }
  // In a child process: the stop flag, once set, stays set for the whole process.
  EXPECT_EXIT(
      {
        int code = 1;
        {
          H2TestServer server("stall");
          CatchStopSignals();
          Connected connected(server);
          if (connected.session) {
            connected.Get("/stall");
            // The delay lets the main thread settle into its wait, so that the signal has to break
            // a wait under way.
            std::thread signaller([] {
              std::this_thread::sleep_for(std::chrono::milliseconds(200));
              ::kill(::getpid(), SIGTERM);
            });
            std::int64_t start = MonotonicMilliseconds();
            Events run;
            Drive(*connected.session, run, 20000);
            // Joined before the block ends: destroying a thread that is still joinable terminates
            // the process.
            signaller.join();
            // 5 seconds against a wait of 20: only the signal can have ended it this early.
            // Otherwise `code` stays 1 and the parent sees a failure. The block closes before
            // _exit, which runs no destructors, so session and server are still torn down.
            if (run.last == Kind::kStopped && MonotonicMilliseconds() - start < 5000) code = 0;
          }
        }
        ::_exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace siltrow::host

#include "http/h2_fetch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/signals.h"
#include "host/tls.h"
#include "http/document_fetch.h"
#include "mirror/meta_store.h"
#include "testsupport/h2_server.h"
#include "testsupport/recording_report.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tls_fixture.h"

namespace siltrow {
namespace {

using testing::RecordingReport;

using testing::H2TestServer;
using testing::MadeCertificates;

constexpr const char* kSiteDate = "Mon, 01 Jan 2024 00:00:00 GMT";
constexpr const char* kSiteTag = "\"v1\"";
const std::string kPage = "<html><body><a href=\"b.htm\">b</a></body></html>\n";
constexpr const char* kOldCopy = "the copy of an earlier run";
constexpr int kWaitLimit = 2000;

// The body of /bytes/N.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int n = 0; n < times; ++n) all += text;
  return all;
}

// The names in a directory, sorted.
std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A mirror of the scripted server's site over one channel.
class H2Fetch : public ::testing::Test {
 protected:
  // Starts `scenario` and opens the channel; false (the test skips or fails) without them.
  bool Start(const std::string& scenario, int waitLimit = kWaitLimit) {
    if (!MadeCertificates().failure.empty()) {
      skip_ = MadeCertificates().failure;
      return false;
    }
    server_ = std::make_unique<H2TestServer>(scenario);
    if (server_->missing()) {
      skip_ = "python3's h2 module is not installed";
      return false;
    }
    EXPECT_TRUE(server_->ok()) << server_->failure();
    if (!server_->ok()) return false;
    host::Result<host::TlsClient> client = host::TlsClient::Create(MadeCertificates().caFile);
    EXPECT_TRUE(client.ok()) << client.reason();
    if (!client.ok()) return false;
    tls_ = std::make_unique<host::TlsClient>(std::move(client).value());
    options_.server = ParseServerAddress("https://127.0.0.1:" + std::to_string(server_->port())).value();
    options_.tls = tls_.get();
    options_.mirrorPath = Str255(dir_ / "mirror");
    options_.acceptEncodings = true;
    options_.http11 = true;
    options_.waitLimitMilliseconds = waitLimit;
    // Shared as the run shares it: a fetch that meets a directory first clears the partial
    // files that an earlier run left there, and only one record knows which are this run's.
    options_.knownDirectories = &directories_;
    dir_.Write("mirror/.keep", "");
    // The script serves one connection at a time: every stream goes over the one.
    channel_ = std::make_unique<H2Channel>(options_.server, *tls_, waitLimit, AddressMap(), 1);
    channel_->Probe();
    EXPECT_FALSE(channel_->TakeHttp1());
    EXPECT_TRUE(channel_->SpeaksH2()) << channel_->Failure();
    options_.h2 = channel_.get();
    return channel_->SpeaksH2();
  }

  FetchResult Fetch(const std::string& path) {
    HeaderLines lines;
    FetchResult result = FetchDocument(options_, Str255(path), lines, report_, nullptr);
    std::lock_guard<std::mutex> lock(mu_);
    last_lines_ = lines;
    return result;
  }

  // Fetches every path at once, one thread each.
  std::map<std::string, FetchResult> FetchAtOnce(const std::vector<std::string>& paths) {
    std::map<std::string, FetchResult> results;
    std::mutex mu;
    std::vector<std::thread> threads;
    for (const std::string& path : paths) {
      threads.emplace_back([&, path] {
        FetchResult result = Fetch(path);
        std::lock_guard<std::mutex> lock(mu);
        results[path] = result;
      });
    }
    for (std::thread& thread : threads) thread.join();
    return results;
  }

  std::string Mirrored(const std::string& name) const { return dir_.Read("mirror/" + name); }
  // Nothing but these files in the mirror: no partial file left behind.
  void ExpectOnlyFiles(std::vector<std::string> names) const {
    names.push_back(".keep");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(NamesIn(dir_ / "mirror"), names);
  }

  testing::TempDir dir_;
  std::unique_ptr<H2TestServer> server_;
  std::unique_ptr<host::TlsClient> tls_;  // outlives the channel
  std::unique_ptr<H2Channel> channel_;
  KnownDirectories directories_;
  FetchOptions options_;
  RecordingReport report_;
  std::mutex mu_;
  HeaderLines last_lines_;  // guarded by mu_
  std::string skip_;
};

#define START(...)                                   \
  if (!Start(__VA_ARGS__)) {                         \
    if (!skip_.empty()) GTEST_SKIP() << skip_;       \
    return;                                          \
  }

TEST_F(H2Fetch, StoresAPageWithItsDateAndTagThenAsksForItByThemAndKeepsIt) {
  START("site");
  FetchResult first = Fetch("/page.htm");
  EXPECT_EQ(first.outcome, FetchOutcome::kStored);
  EXPECT_EQ(first.code, 200);
  EXPECT_TRUE(first.isHtml);
  EXPECT_EQ(Mirrored("page.htm"), kPage);
  EXPECT_EQ(last_lines_[0], Str255("HTTP/2 200"));
  MetaRecord meta = ReadMeta(first.localName);
  EXPECT_EQ(meta.date, Str255(kSiteDate));
  EXPECT_EQ(meta.tag, Str255(kSiteTag));

  FetchResult second = Fetch("/page.htm");
  EXPECT_EQ(second.outcome, FetchOutcome::kNotModified);
  EXPECT_EQ(Mirrored("page.htm"), kPage);
  // The same request lines as HTTP/1, the protocol named in the request line.
  EXPECT_EQ(report_.Lines(),
            "GET /page.htm HTTP/2\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                "\r\nUser-Agent: siltrow/1.2\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n\n"
                "  gotcha.\n"
                "GET /page.htm HTTP/2\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                "\r\nUser-Agent: siltrow/1.2\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"
                "If-Modified-Since: " + kSiteDate + " \r\nIf-None-Match: " + kSiteTag + "\r\n\n"
                "  not modified.\n");
  for (FetchStep step : report_.Steps()) EXPECT_NE(step, FetchStep::kSearching);
  ExpectOnlyFiles({"page.htm", "page.htm.meta"});
  EXPECT_EQ(channel_->ConnectionsOpened(), 1);
}

TEST_F(H2Fetch, EachAnswerDoesToTheCopyWhatItDoesOverHttp1) {
  START("site");
  struct Case {
    const char* path;
    const char* local;   // the local name
    bool earlierCopy;    // a copy stood before the fetch
    FetchOutcome outcome;
    std::string stored;  // the local file afterwards; empty: none
    const char* logged;  // a line of the log
  };
  const Case cases[] = {
      {"/gz.htm", "gz.htm", true, FetchOutcome::kStored, Repeated(kPage, 50), "  gotcha."},
      {"/old.htm", "page.htm", false, FetchOutcome::kStored, kPage, "  Moved to: /page.htm"},
      {"/gone.htm", "gone.htm", true, FetchOutcome::kErrorStatus, "", "  Error HTTP/2 404"},
      {"/reset/5000", "reset/5000", true, FetchOutcome::kIncomplete, kOldCopy, "  Incomplete:  /reset/5000"},
      {"/huge", "huge", true, FetchOutcome::kNoConnection, kOldCopy, "  NoConnect:  /huge"},
      // A push promise that our SETTINGS refused ends the connection; the next fetch opens another.
      {"/push", "push", true, FetchOutcome::kNoConnection, kOldCopy, "  NoConnect:  /push"},
      {"/bytes/70000", "bytes/70000", true, FetchOutcome::kStored, Pattern(70000), "  gotcha."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.earlierCopy) dir_.Write(std::string("mirror/") + c.local, kOldCopy);
    const std::int64_t start = host::MonotonicMilliseconds();
    FetchResult result = Fetch(c.path);
    EXPECT_LT(host::MonotonicMilliseconds() - start, kWaitLimit);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(dir_.Exists(std::string("mirror/") + c.local), !c.stored.empty());
    EXPECT_EQ(Mirrored(c.local), c.stored);
    EXPECT_NE(report_.Lines().find(std::string(c.logged) + "\n"), std::string::npos) << report_.Lines();
    EXPECT_EQ(result.outcome, c.outcome) << report_.Reasons();
  }
  EXPECT_EQ(channel_->ConnectionsOpened(), 2);
  ExpectOnlyFiles({"bytes", "gz.htm", "gz.htm.meta", "huge", "page.htm", "page.htm.meta", "push", "reset"});
}

TEST_F(H2Fetch, ManyThreadsCarryTheirDocumentsOverOneConnectionWholeAndInBoundedMemory) {
  // A wait limit of its own: the server's script is slow to send this many bytes on a busy machine.
  START("site", 10000);
  std::vector<std::string> paths;
  // Bodies beyond what the channel buffers for all of them together.
  for (int n = 0; n < 12; ++n) paths.push_back("/bytes/" + std::to_string(1000 + n * 400000));
  std::map<std::string, FetchResult> results = FetchAtOnce(paths);
  for (int n = 0; n < 12; ++n) {
    const std::string& path = paths[static_cast<std::size_t>(n)];
    EXPECT_EQ(results[path].outcome, FetchOutcome::kStored) << path;
    EXPECT_TRUE(Mirrored(path.substr(1)) == Pattern(static_cast<std::size_t>(1000 + n * 400000))) << path;
  }
  EXPECT_EQ(channel_->ConnectionsOpened(), 1);
}

TEST_F(H2Fetch, RequestsBeyondWhatTheServerAllowsAtOnceWaitForRoomOnTheOneConnection) {
  // The server allows three streams at once; the rest wait in the channel, not at the server.
  START("serve", 10000);
  std::vector<std::string> paths;
  for (int n = 0; n < 24; ++n) paths.push_back("/bytes/" + std::to_string(5000 + n));
  std::map<std::string, FetchResult> results = FetchAtOnce(paths);
  for (int n = 0; n < 24; ++n) {
    const std::string& path = paths[static_cast<std::size_t>(n)];
    EXPECT_EQ(results[path].outcome, FetchOutcome::kStored) << path << report_.Reasons();
    EXPECT_TRUE(Mirrored(path.substr(1)) == Pattern(static_cast<std::size_t>(5000 + n))) << path;
  }
  EXPECT_EQ(channel_->ConnectionsOpened(), 1);
}

TEST_F(H2Fetch, AGoawayWithStreamsOpenSendsTheUnansweredOnesAgainOverANewConnection) {
  const std::vector<std::string> paths = {"/bytes/30000", "/bytes/20001", "/bytes/20002"};
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut after the GOAWAY" : "the first body ends after the GOAWAY");
    START(cut ? "site-goaway-cut" : "site-goaway");
    for (const std::string& path : paths) dir_.Write("mirror" + path, kOldCopy);
    std::map<std::string, FetchResult> results = FetchAtOnce(paths);
    int incomplete = 0;
    for (const std::string& path : paths) {
      const std::size_t size = static_cast<std::size_t>(std::stoi(path.substr(7)));
      if (results[path].outcome == FetchOutcome::kIncomplete) {
        ++incomplete;
        EXPECT_EQ(Mirrored(path.substr(1)), kOldCopy) << path;
      } else {
        EXPECT_EQ(results[path].outcome, FetchOutcome::kStored) << path;
        EXPECT_TRUE(Mirrored(path.substr(1)) == Pattern(size)) << path;
      }
    }
    // Only the stream that the server took and cut is incomplete; the other two came over
    // the second connection.
    EXPECT_EQ(incomplete, cut ? 1 : 0) << report_.Reasons();
    EXPECT_EQ(channel_->ConnectionsOpened(), 2);
    for (const std::string& name : NamesIn(dir_ / "mirror/bytes")) {
      EXPECT_EQ(name.find("$PART$"), std::string::npos) << name;
    }
    channel_.reset();
  }
}

TEST_F(H2Fetch, AWindowThatNeverOpensEndsIncompleteWithinTheWaitLimit) {
  START("stall", 500);
  dir_.Write("mirror/stall", kOldCopy);
  const std::int64_t start = host::MonotonicMilliseconds();
  FetchResult result = Fetch("/stall");
  EXPECT_LT(host::MonotonicMilliseconds() - start, 3000);
  EXPECT_EQ(result.outcome, FetchOutcome::kIncomplete);
  EXPECT_EQ(Mirrored("stall"), kOldCopy);
  ExpectOnlyFiles({"stall"});
}

TEST_F(H2Fetch, ARequestGoesOutAtOnceWhileTheConnectionWaitsForAnotherStreamsBody) {
  // The first stream's body comes only after the second one's request: that request must not
  // wait for the first stream's wait to end.
  START("hold", 5000);
  std::map<std::string, FetchResult> results;
  std::thread held([&] { results["/hold"] = Fetch("/hold"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::int64_t start = host::MonotonicMilliseconds();
  FetchResult second = Fetch("/bytes/100");
  const std::int64_t took = host::MonotonicMilliseconds() - start;
  held.join();
  EXPECT_EQ(second.outcome, FetchOutcome::kStored) << report_.Reasons();
  EXPECT_LT(took, 2000);
  EXPECT_EQ(results["/hold"].outcome, FetchOutcome::kStored) << report_.Reasons();
  EXPECT_TRUE(Mirrored("hold") == Pattern(100));
  EXPECT_TRUE(Mirrored("bytes/100") == Pattern(100));
}

// Three fetches over a connection whose server stopped reading, a stop signal after 300 ms:
// 0 when each ended within 5 s, none present and every copy kept, no partial file left.
class H2FetchDeathTest : public H2Fetch {
 protected:
  int StopInFlight() {
    host::CatchStopSignals();
    if (!Start("stall", 20000)) return 2;
    const std::vector<std::string> paths = {"/stall", "/stall2", "/stall3"};
    for (const std::string& path : paths) dir_.Write("mirror" + path, kOldCopy);
    std::thread signaller([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(::getpid(), SIGTERM);
    });
    const std::int64_t start = host::MonotonicMilliseconds();
    // The server stops reading once it has answered /stall: the two after it get no answer.
    std::map<std::string, FetchResult> results;
    std::thread first([&] { results["/stall"] = Fetch("/stall"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::map<std::string, FetchResult> later = FetchAtOnce({"/stall2", "/stall3"});
    first.join();
    signaller.join();
    results.insert(later.begin(), later.end());
    const bool bounded = host::MonotonicMilliseconds() - start < 5000;
    for (const std::string& path : paths) {
      if (results[path].Present() || Mirrored(path.substr(1)) != kOldCopy) return 3;
    }
    channel_.reset();
    return bounded && NamesIn(dir_ / "mirror").size() == 4 ? 0 : 4;
  }
};

TEST_F(H2FetchDeathTest, AStopSignalEndsEveryFetchInFlightAndKeepsTheCopies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    H2TestServer probe("stall");
    if (probe.missing()) GTEST_SKIP() << "python3's h2 module is not installed";
  }
  // In a child process: the stop flag, once set, stays set for the whole process.
  EXPECT_EXIT(::_exit(StopInFlight()), ::testing::ExitedWithCode(0), "");
}

TEST_F(H2Fetch, AServerThatChoseH2AndSpeaksHttp1GivesNoAnswerAndKeepsTheCopy) {
  START("http1", 1000);
  dir_.Write("mirror/page.htm", kOldCopy);
  for (int round = 0; round < 2; ++round) {
    const std::int64_t start = host::MonotonicMilliseconds();
    FetchResult result = Fetch("/page.htm");
    EXPECT_LT(host::MonotonicMilliseconds() - start, 3000);
    EXPECT_EQ(result.outcome, FetchOutcome::kNoConnection);
  }
  EXPECT_EQ(Mirrored("page.htm"), kOldCopy);
  ExpectOnlyFiles({"page.htm"});
  EXPECT_NE(report_.Reasons().find("HTTP/2"), std::string::npos) << report_.Reasons();
}

TEST(H2ChannelProbe, AServerThatDoesNotChooseH2GetsItsRequestOverTheProbesConnection) {
  if (!MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
  for (auto alpn : {testing::TlsTestServer::Alpn::kNone, testing::TlsTestServer::Alpn::kChooseHttp1}) {
    testing::TlsTestServer server(MadeCertificates().good, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                                  testing::TlsTestServer::Ending::kCloseNotify, testing::TlsTestServer::Version::kAny,
                                  alpn);
    ASSERT_TRUE(server.ok()) << server.failure();
    host::Result<host::TlsClient> client = host::TlsClient::Create(MadeCertificates().caFile);
    ASSERT_TRUE(client.ok());
    const ServerAddress address = ParseServerAddress("https://127.0.0.1:" + std::to_string(server.port())).value();
    H2Channel channel(address, client.value(), 2000);
    // The run makes the offer before its first fetch; the fetch gets the connection then.
    if (alpn == testing::TlsTestServer::Alpn::kChooseHttp1) channel.Probe();
    std::optional<Connection> kept;
    EXPECT_FALSE(UsesH2(channel, &kept));
    EXPECT_TRUE(channel.Decided());
    EXPECT_EQ(channel.Failure(), "the server did not choose h2");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->Idle());
    EXPECT_FALSE(UsesH2(channel, &kept));
    // Over HTTP/1 with the probe's connection: the one connection the server saw.
    FetchOptions options;
    options.server = address;
    options.tls = &client.value();
    options.h2 = &channel;
    options.http11 = true;
    testing::TempDir dir;
    dir.Write("mirror/.keep", "");
    options.mirrorPath = Str255(dir / "mirror");
    HeaderLines lines;
    RecordingReport report;
    FetchResult result = FetchDocument(options, Str255("/a.htm"), lines, report, nullptr, &kept);
    EXPECT_EQ(result.outcome, FetchOutcome::kStored);
    EXPECT_EQ(server.ConnectionCount(), 1u);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(server.Requests()[0].starts_with("GET /a.htm HTTP/1.1\r\n")) << server.Requests()[0];
  }
}

TEST(H2ChannelProbe, AnotherHostsRequestGoesOverHttp1AndTheChannelIsNeverAsked) {
  if (!MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
  testing::TlsTestServer server(MadeCertificates().good, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                                testing::TlsTestServer::Ending::kCloseNotify);
  ASSERT_TRUE(server.ok()) << server.failure();
  host::Result<host::TlsClient> client = host::TlsClient::Create(MadeCertificates().caFile);
  ASSERT_TRUE(client.ok());
  // The run's channel is to its own server, which nothing listens for here.
  H2Channel channel(ParseServerAddress("https://127.0.0.1:1").value(), client.value(), 2000);
  FetchOptions options;
  options.server = ParseServerAddress("https://127.0.0.1:" + std::to_string(server.port())).value();
  options.tls = &client.value();
  options.h2 = &channel;
  options.http11 = true;
  testing::TempDir dir;
  dir.Write("mirror/.keep", "");
  options.mirrorPath = Str255(dir / "mirror");
  HeaderLines lines;
  RecordingReport report;
  FetchResult result = FetchDocument(options, Str255("/a.htm"), lines, report, nullptr);
  EXPECT_EQ(result.outcome, FetchOutcome::kStored) << report.Reasons();
  EXPECT_FALSE(channel.Decided());
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(server.Requests()[0].starts_with("GET /a.htm HTTP/1.1\r\n")) << server.Requests()[0];
}

TEST(H2Channels, EachHostHasOneChannelAndHostsBeyondTheBoundHaveNone) {
  host::Result<host::TlsClient> client = host::TlsClient::Create("");
  ASSERT_TRUE(client.ok()) << client.reason();
  host::TlsClient tls = std::move(client).value();
  H2Channels channels(tls, kWaitLimit, AddressMap(), 2);
  // No channel connects until a fetch asks it: these hosts are never reached.
  auto host = [](std::size_t n) {
    return ParseServerAddress("https://cdn" + std::to_string(n) + ".invalid:8443").value();
  };
  std::vector<H2Channel*> made;
  for (std::size_t n = 0; n < kMostOtherHostChannels; ++n) {
    H2Channel* channel = channels.For(host(n), {});
    ASSERT_NE(channel, nullptr) << n;
    EXPECT_TRUE(channel->Serves(host(n)));
    made.push_back(channel);
  }
  EXPECT_EQ(channels.For(host(kMostOtherHostChannels), {}), nullptr);
  // A host that has one keeps it.
  EXPECT_EQ(channels.For(host(3), {}), made[3]);
  EXPECT_EQ(std::set<H2Channel*>(made.begin(), made.end()).size(), made.size());
}

TEST(H2RequestOf, TheFetchsRequestTextBecomesTheStreamsFields) {
  host::H2Request request = H2RequestOf(
      "GET /a%20b.htm?x=1 HTTP/2\r\nHost: example.org:8443\r\nUser-Agent: siltrow/1.2\r\n"
      "If-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT \r\nIf-None-Match: \"v1\"");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/a%20b.htm?x=1");
  EXPECT_EQ(request.authority, "example.org:8443");
  ASSERT_EQ(request.fields.size(), 3u);
  EXPECT_EQ(request.fields[0].name, "User-Agent");
  EXPECT_EQ(request.fields[1].value, "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(request.fields[2].value, "\"v1\"");
}

}  // namespace
}  // namespace siltrow

// The HTTP/2 channel against nginx with several connections: documents fetched at once from
// many threads spread over the connections that the demand opens, each asked for once and
// stored whole, when the server allows only a few streams on each connection.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/tls.h"
#include "http/document_fetch.h"
#include "http/h2_channel.h"
#include "mirror/known_directories.h"
#include "testsupport/nginx_server.h"
#include "testsupport/recording_report.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tls_fixture.h"

namespace siltrow {
namespace {

using testing::MadeCertificates;
using testing::NginxAccess;
using testing::NginxOptions;
using testing::NginxServer;
using testing::RecordingReport;

constexpr int kDocuments = 64;
constexpr int kMostConnections = 4;
constexpr int kWaitLimit = 5000;

// Large enough that one connection is still busy with its share when the others have opened.
std::string BodyOf(int n) { return "document " + std::to_string(n) + " " + std::string(512 * 1024, 'x'); }

// Fetches /d0.txt to /d<count-1>.txt over `fetch`, each from a thread of its own, all asked for
// at once when every thread has started; the outcomes by number.
std::map<int, FetchOutcome> FetchAtOnce(const FetchOptions& fetch, int count, FetchReport& report) {
  std::map<int, FetchOutcome> outcomes;
  std::mutex mu;
  std::vector<std::thread> threads;
  std::latch start(count);
  for (int n = 0; n < count; ++n) {
    threads.emplace_back([&, n] {
      start.arrive_and_wait();
      HeaderLines lines;
      FetchResult result = FetchDocument(fetch, Str255("/d" + std::to_string(n) + ".txt"), lines, report, nullptr);
      std::lock_guard<std::mutex> lock(mu);
      outcomes[n] = result.outcome;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

// Writes site/d0.txt to site/d<kDocuments-1>.txt and mirror/ into `dir`; nginx options that
// serve the site over h2 with `siteLines` in its block.
NginxOptions OptionsWithDocuments(testing::TempDir& dir, const std::string& siteLines) {
  for (int n = 0; n < kDocuments; ++n) dir.Write("site/d" + std::to_string(n) + ".txt", BodyOf(n));
  dir.Write("mirror/.keep", "");
  NginxOptions options;
  options.sites = {{dir / "site", "", true, siteLines}};
  options.certificate = &MadeCertificates().good;
  options.http2 = true;
  return options;
}

// nginx serving the documents over h2, a TLS client that trusts it and the options that fetch
// them into mirror/; `failure` says what did not start.
struct H2Site {
  H2Site(const std::string& siteLines, int waitLimit) : server(OptionsWithDocuments(dir, siteLines)) {
    if (!server.ok()) {
      failure = server.failure();
      return;
    }
    host::Result<host::TlsClient> client = host::TlsClient::Create(MadeCertificates().caFile);
    if (!client.ok()) {
      failure = client.reason();
      return;
    }
    tls.emplace(std::move(client).value());
    fetch.server = ParseServerAddress("https://127.0.0.1:" + std::to_string(server.tlsPort())).value();
    fetch.tls = &*tls;
    fetch.mirrorPath = Str255(dir / "mirror");
    fetch.acceptEncodings = true;
    fetch.http11 = true;
    fetch.waitLimitMilliseconds = waitLimit;
    fetch.knownDirectories = &directories;
  }

  testing::TempDir dir;
  NginxServer server;
  std::optional<host::TlsClient> tls;
  KnownDirectories directories;
  FetchOptions fetch;
  std::string failure;
};

TEST(H2Connections, DocumentsBeyondWhatOneConnectionCarriesSpreadOverTheConnectionsTheDemandOpens) {
  if (NginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed";
  if (!MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
  // Four streams at once per connection: the rest wait in the channel for room.
  H2Site site("    http2_max_concurrent_streams 4;\n", kWaitLimit);
  ASSERT_TRUE(site.failure.empty()) << site.failure;
  testing::TempDir& dir = site.dir;
  NginxServer& server = site.server;
  FetchOptions& fetch = site.fetch;

  for (const bool refresh : {false, true}) {
    SCOPED_TRACE(refresh ? "refresh" : "first run");
    fetch.refresh = refresh;
    const std::size_t logged = server.AccessEntries().size();
    H2Channel channel(fetch.server, *site.tls, kWaitLimit, AddressMap(), kMostConnections);
    channel.Probe();
    ASSERT_TRUE(channel.SpeaksH2()) << channel.Failure();
    fetch.h2 = &channel;
    RecordingReport report;
    std::map<int, FetchOutcome> outcomes = FetchAtOnce(fetch, kDocuments, report);

    for (int n = 0; n < kDocuments; ++n) {
      EXPECT_EQ(outcomes[n], refresh ? FetchOutcome::kNotModified : FetchOutcome::kStored) << n << report.Reasons();
      EXPECT_EQ(dir.Read("mirror/d" + std::to_string(n) + ".txt"), BodyOf(n)) << n;
    }
    // Each document asked for once, over no more connections than allowed; the bodies of a
    // first run keep the first connection busy while the others open and take their share.
    const std::vector<NginxAccess> all = server.AccessEntries();
    const std::vector<NginxAccess> run(all.begin() + static_cast<std::ptrdiff_t>(logged), all.end());
    std::multiset<std::string> requests;
    std::set<std::uint64_t> connections;
    for (const NginxAccess& entry : run) {
      requests.insert(entry.request);
      connections.insert(entry.connection);
      EXPECT_EQ(entry.status, refresh ? 304 : 200) << entry.request;
    }
    EXPECT_EQ(run.size(), static_cast<std::size_t>(kDocuments)) << server.AccessLog();
    for (int n = 0; n < kDocuments; ++n) {
      EXPECT_EQ(requests.count("GET /d" + std::to_string(n) + ".txt HTTP/2.0"), 1u) << n;
    }
    if (!refresh) {
      EXPECT_GE(connections.size(), 2u) << server.AccessLog();
    }
    EXPECT_LE(static_cast<int>(connections.size()), channel.ConnectionsOpened()) << server.AccessLog();
    EXPECT_LE(channel.ConnectionsOpened(), kMostConnections);
  }
}

// With two connections open and idle, the requests beyond the first one's share go out on the
// second, at once: its reader sleeps until the channel wakes it for them.
TEST(H2Connections, RequestsBeyondOneConnectionsShareGoOutAtOnceOnAnotherIdleOne) {
  if (NginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed";
  if (!MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
  // Long enough that a sleeping reader that nobody wakes shows as a round that lasts it.
  constexpr int kLongWaitLimit = 8000;
  H2Site site("", kLongWaitLimit);
  ASSERT_TRUE(site.failure.empty()) << site.failure;
  testing::TempDir& dir = site.dir;
  FetchOptions& fetch = site.fetch;
  H2Channel channel(fetch.server, *site.tls, kLongWaitLimit, AddressMap(), 2);
  channel.Probe();
  ASSERT_TRUE(channel.SpeaksH2()) << channel.Failure();
  fetch.h2 = &channel;

  // The first round's demand opens the second connection; the round waits until it is open.
  RecordingReport report;
  for (const auto& [n, outcome] : FetchAtOnce(fetch, kDocuments, report)) {
    ASSERT_EQ(outcome, FetchOutcome::kStored) << n << report.Reasons();
  }
  for (int round = 0; round < 250 && channel.ConnectionsOpened() < 2; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(channel.ConnectionsOpened(), 2);

  // Into a mirror of its own, so that every answer brings its body again.
  dir.Write("mirror2/.keep", "");
  fetch.mirrorPath = Str255(dir / "mirror2");
  const std::size_t logged = site.server.AccessEntries().size();
  const auto start = std::chrono::steady_clock::now();
  const std::map<int, FetchOutcome> outcomes = FetchAtOnce(fetch, kDocuments, report);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  for (int n = 0; n < kDocuments; ++n) {
    EXPECT_EQ(outcomes.at(n), FetchOutcome::kStored) << n << report.Reasons();
    EXPECT_EQ(dir.Read("mirror2/d" + std::to_string(n) + ".txt"), BodyOf(n)) << n;
  }
  // Half the wait limit: a round that waited for the second reader's own wake would last
  // nearly all of it.
  EXPECT_LT(took.count(), kLongWaitLimit / 2);
  const std::vector<NginxAccess> all = site.server.AccessEntries();
  std::map<std::uint64_t, int> perConnection;
  for (auto entry = all.begin() + static_cast<std::ptrdiff_t>(logged); entry != all.end(); ++entry) {
    ++perConnection[entry->connection];
  }
  EXPECT_EQ(perConnection.size(), 2u) << site.server.AccessLog();
}

}  // namespace
}  // namespace siltrow

// The HTTP/2 channel against nginx with several connections: documents fetched at once from
// many threads spread over the connections that the demand opens, each asked for once and
// stored whole, when the server allows only a few streams on each connection.
#include <gtest/gtest.h>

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
#include "testsupport/temp_dir.h"
#include "testsupport/tls_fixture.h"

namespace siltrow {
namespace {

using testing::MadeCertificates;
using testing::NginxAccess;
using testing::NginxOptions;
using testing::NginxServer;

constexpr int kDocuments = 64;
constexpr int kMostConnections = 4;
constexpr int kWaitLimit = 5000;

// Why a fetch went wrong, from any thread.
class ReasonsReport final : public FetchReport {
 public:
  void Step(FetchStep, int) override {}
  void Line(std::string_view) override {}
  void Reason(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    reasons_ += std::string(text) + "\n";
  }
  void Body(std::int64_t, std::int64_t) override {}
  std::string Reasons() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reasons_;
  }

 private:
  mutable std::mutex mu_;
  std::string reasons_;  // guarded by mu_
};

// Large enough that one connection is still busy with its share when the others have opened.
std::string BodyOf(int n) { return "document " + std::to_string(n) + " " + std::string(512 * 1024, 'x'); }

TEST(H2Connections, DocumentsBeyondWhatOneConnectionCarriesSpreadOverTheConnectionsTheDemandOpens) {
  if (NginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed";
  if (!MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
  testing::TempDir dir;
  for (int n = 0; n < kDocuments; ++n) dir.Write("site/d" + std::to_string(n) + ".txt", BodyOf(n));
  dir.Write("mirror/.keep", "");
  NginxOptions options;
  // Four streams at once per connection: the rest wait in the channel for room.
  options.sites = {{dir / "site", "", true, "    http2_max_concurrent_streams 4;\n"}};
  options.certificate = &MadeCertificates().good;
  options.http2 = true;
  NginxServer server(options);
  ASSERT_TRUE(server.ok()) << server.failure();

  host::Result<host::TlsClient> client = host::TlsClient::Create(MadeCertificates().caFile);
  ASSERT_TRUE(client.ok()) << client.reason();
  host::TlsClient tls = std::move(client).value();
  KnownDirectories directories;
  FetchOptions fetch;
  fetch.server = ParseServerAddress("https://127.0.0.1:" + std::to_string(server.tlsPort())).value();
  fetch.tls = &tls;
  fetch.mirrorPath = Str255(dir / "mirror");
  fetch.acceptEncodings = true;
  fetch.http11 = true;
  fetch.waitLimitMilliseconds = kWaitLimit;
  fetch.knownDirectories = &directories;

  for (const bool refresh : {false, true}) {
    SCOPED_TRACE(refresh ? "refresh" : "first run");
    fetch.refresh = refresh;
    const std::size_t logged = server.AccessEntries().size();
    H2Channel channel(fetch.server, tls, kWaitLimit, AddressMap(), kMostConnections);
    channel.Probe();
    ASSERT_TRUE(channel.SpeaksH2()) << channel.Failure();
    fetch.h2 = &channel;
    ReasonsReport report;
    std::map<int, FetchOutcome> outcomes;
    std::mutex mu;
    std::vector<std::thread> threads;
    // Every request is asked for at once, when all threads have started.
    std::latch start(kDocuments);
    for (int n = 0; n < kDocuments; ++n) {
      threads.emplace_back([&, n] {
        start.arrive_and_wait();
        HeaderLines lines;
        FetchResult result = FetchDocument(fetch, Str255("/d" + std::to_string(n) + ".txt"), lines, report, nullptr);
        std::lock_guard<std::mutex> lock(mu);
        outcomes[n] = result.outcome;
      });
    }
    for (std::thread& thread : threads) thread.join();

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

}  // namespace
}  // namespace siltrow

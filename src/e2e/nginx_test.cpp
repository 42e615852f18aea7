// End-to-end runs of the built binary against nginx, the way today's sites are served: HTTPS
// with a private CA and connections kept alive, name-based sites sharing one port, IPv6, and
// certificates that must be refused. Each run must leave everything outside its mirror as it
// was, the served sites included.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/file_tree.h"
#include "testsupport/nginx_server.h"
#include "testsupport/program_runner.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tls_fixture.h"

namespace siltrow {
namespace {

using testing::MadeCertificates;
using testing::NginxAccess;
using testing::NginxOptions;
using testing::NginxServer;
using testing::NginxSite;
using testing::SnapshotTree;
using testing::TreeSnapshot;

using SiteFiles = std::map<std::string, std::string>;  // relative path -> bytes

// Every served file carries this time, and nginx's Last-Modified text of it.
constexpr std::int64_t kServedTime = 1700000000;
const std::string kServedDate = "Tue, 14 Nov 2023 22:13:20 GMT";
constexpr std::int64_t kChangedTime = kServedTime + 3600;
// Set on the mirrored files between runs, so that a file written again shows a new time.
constexpr std::int64_t kLongAgo = 1600000000;

const std::string kGotcha = "  gotcha.";
const std::string kNotModified = "  not modified.";

// The named site: pages that link each other by relative, absolute and parent links, and an
// image whose bytes hold NUL, CR LF and 0xFF so that any text handling would show.
const SiteFiles kNamedSite = {
    {"index.html",
     "<HTML><BODY><H1><IMG SRC=\"img/logo.gif\"> The named site</H1>\n"
     "<P><A HREF=\"about.html\">About</A> and the <A HREF=\"/docs/guide.html\">guide</A>.</P>\n"
     "</BODY></HTML>\n"},
    {"about.html", "<HTML><BODY><P>Back <A HREF=\"index.html\">home</A>, on to the "
                   "<A HREF=\"docs/guide.html\">guide</A>.</P></BODY></HTML>\n"},
    {"docs/guide.html", "<HTML><BODY><P><IMG SRC=\"../img/logo.gif\"> <A HREF=\"../index.html\">Home</A>, "
                        "<A HREF=\"../about.html\">about</A>.</P></BODY></HTML>\n"},
    {"img/logo.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\r\n\xff\xff\xff\x00\x00\x00!;", 23)},
};

// What the default server answers for a request that names no known site.
const SiteFiles kDefaultSite = {
    {"index.html", "<HTML><BODY><P>The default server. See <A HREF=\"other.html\">other</A>.</P></BODY></HTML>\n"},
    {"other.html", "<HTML><BODY><P>Only the default server has this page.</P></BODY></HTML>\n"},
};

// nginx's entity tag of a served file: its time and its size in hexadecimal.
std::string ServedTag(const std::string& bytes) {
  std::ostringstream tag;
  tag << std::hex << '"' << kServedTime << '-' << bytes.size() << '"';
  return tag.str();
}

// The mirror's files for a served site: each document and its side file with the date, and
// with today's address forms the entity tag.
SiteFiles MirrorOf(const SiteFiles& site, bool tags = true) {
  SiteFiles mirror;
  for (const auto& [path, bytes] : site) {
    mirror[path] = bytes;
    mirror[path + ".meta"] = kServedDate + "\r\n" + (tags ? ServedTag(bytes) + "\r\n" : "");
  }
  return mirror;
}

SiteFiles FilesBelow(const std::string& root) {
  SiteFiles files;
  for (const auto& [path, entry] : SnapshotTree(root)) {
    if (!entry.directory) files[path] = entry.bytes;
  }
  return files;
}

// Whether a run's log shows the fetch of every document of `site`: its request as sent (the
// request line, `headerLines` ended by CR LF each, with `tagged` the document's If-None-Match,
// the empty line) and right after it `outcome`.
::testing::AssertionResult LogsEveryFetch(const std::string& log, const SiteFiles& site,
                                          const std::string& headerLines, const std::string& outcome,
                                          bool tagged = false, const std::string& protocol = "") {
  // Today's address forms, which send a Host line, speak HTTP/1.1; a bare host name HTTP/1.0.
  const std::string version = !protocol.empty()    ? " " + protocol + "\r\n"
                              : headerLines.empty() ? " HTTP/1.0\r\n"
                                                    : " HTTP/1.1\r\n";
  for (const auto& [path, bytes] : site) {
    const std::string tag = tagged ? "If-None-Match: " + ServedTag(bytes) + "\r\n" : "";
    const std::string fetch = "GET /" + path + version + headerLines + tag + "\r\n" + outcome + "\r\n";
    if (log.find(fetch) == std::string::npos) return ::testing::AssertionFailure() << "no " << fetch << " in " << log;
  }
  return ::testing::AssertionSuccess();
}

std::size_t DistinctConnections(const std::vector<NginxAccess>& entries) {
  std::set<std::uint64_t> connections;
  for (const NginxAccess& entry : entries) connections.insert(entry.connection);
  return connections.size();
}

class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed";
    WriteSite("named", kNamedSite);
    WriteSite("default", kDefaultSite);
  }

  void WriteSite(const std::string& name, const SiteFiles& files) const {
    for (const auto& [path, bytes] : files) dir_.Write(name + "/" + path, bytes);
    ASSERT_TRUE(testing::SetTreeModified(dir_ / name, kServedTime));
  }
  std::string SiteRoot(const std::string& name) const { return dir_ / name; }

  void WriteIni(const std::string& address, const std::string& mirror, bool caFile = false) const {
    std::vector<std::string> lines = {"Address=" + address, "GrabStart=/index.html", "MirrorPath=" + mirror,
                                      "Extentions=GIF", "MaxLevel=5", "MaxTries=0", "MaxConnect=0",
                                      "UpdateFile=site.upd", "Robots=False"};
    if (caFile) lines.push_back("CaFile=" + MadeCertificates().caFile);
    dir_.Write("site.ini", testing::IniText(lines));
  }

  // One run of the program with the latest site.ini; its log and nginx's access entries of the
  // run are kept. Nothing but `mirror`, the log and the update file may change.
  // `exitCode` is 3 when the start document cannot come.
  void Run(const std::string& mirror, const NginxServer& server, int exitCode = 0) {
    testing::NginxRun run = testing::RunSiteIni(server, dir_, {mirror, "site.LOG", "site.upd"});
    ASSERT_TRUE(testing::EndedAsExpected(run, exitCode)) << mirror;
    run_log_ = run.log;
    run_access_ = run.access;
  }

  // Starts nginx or skips (no nginx, no certificates) or fails with nginx's reason.
  void Start(std::optional<NginxServer>& server, const NginxOptions& options) {
    if (options.certificate && !MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
    server.emplace(options);
    ASSERT_TRUE(server->ok()) << server->failure();
  }

  NginxOptions NamedSiteOnly() const { return {{{SiteRoot("named"), "", true, ""}}, nullptr, false}; }

  testing::TempDir dir_;
  std::string run_log_;
  std::vector<NginxAccess> run_access_;
};

TEST_F(NginxTest, SiteOverHttpsIsMirroredOnKeptConnectionsAndRefreshedNotModified) {
  std::optional<NginxServer> server;
  NginxOptions options = NamedSiteOnly();
  options.certificate = &MadeCertificates().good;
  ASSERT_NO_FATAL_FAILURE(Start(server, options));
  if (IsSkipped()) return;
  const std::string hostPort = "127.0.0.1:" + std::to_string(server->tlsPort());
  WriteIni("https://" + hostPort, "mirror", true);

  // Over HTTP/2 (the suite's second run) the request lines name it and ask for no kept
  // connection, and one connection carries every request.
  const bool h2 = testing::SuitesSpeakHttp2();
  const std::string protocol = h2 ? "HTTP/2" : "";
  const std::size_t mostConnections = h2 ? 1 : kNamedSite.size() - 1;

  ASSERT_NO_FATAL_FAILURE(Run("mirror", *server));
  EXPECT_EQ(FilesBelow(dir_ / "mirror"), MirrorOf(kNamedSite));
  const std::string hostLines = "Host: " + hostPort + "\r\nUser-Agent: siltrow/1.2\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n" +
                                (h2 ? "" : "Connection: keep-alive\r\n");
  EXPECT_TRUE(LogsEveryFetch(run_log_, kNamedSite, hostLines, kGotcha, false, protocol));
  ASSERT_EQ(run_access_.size(), kNamedSite.size()) << server->AccessLog();
  EXPECT_LE(DistinctConnections(run_access_), mostConnections) << server->AccessLog();
  for (const NginxAccess& entry : run_access_) {
    EXPECT_TRUE(entry.request.ends_with(h2 ? " HTTP/2.0" : " HTTP/1.1")) << entry.request;
  }

  ASSERT_TRUE(testing::SetTreeModified(dir_ / "mirror", kLongAgo));
  TreeSnapshot before = SnapshotTree(dir_ / "mirror");
  ASSERT_NO_FATAL_FAILURE(Run("mirror", *server));
  EXPECT_EQ(SnapshotTree(dir_ / "mirror"), before);
  EXPECT_TRUE(LogsEveryFetch(run_log_, kNamedSite, hostLines + "If-Modified-Since: " + kServedDate + " \r\n",
                             kNotModified, true, protocol));
  ASSERT_EQ(run_access_.size(), kNamedSite.size()) << server->AccessLog();
  for (const NginxAccess& entry : run_access_) EXPECT_EQ(entry.status, 304) << entry.request;
  EXPECT_LE(DistinctConnections(run_access_), mostConnections) << server->AccessLog();
}

TEST_F(NginxTest, HostLineReachesTheNamedSiteAndABareNameTheDefaultServer) {
  std::optional<NginxServer> server;
  ASSERT_NO_FATAL_FAILURE(
      Start(server, {{{SiteRoot("named"), "localhost", false, ""}, {SiteRoot("default"), "", true, ""}}, nullptr, false}));
  const std::string port = std::to_string(server->port());

  WriteIni("http://localhost:" + port, "named-mirror");
  ASSERT_NO_FATAL_FAILURE(Run("named-mirror", *server));
  EXPECT_EQ(FilesBelow(dir_ / "named-mirror"), MirrorOf(kNamedSite));
  EXPECT_TRUE(
      LogsEveryFetch(run_log_, kNamedSite, "Host: localhost:" + port + "\r\nUser-Agent: siltrow/1.2\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nConnection: keep-alive\r\n", kGotcha));
  ASSERT_EQ(run_access_.size(), kNamedSite.size()) << server->AccessLog();
  for (const NginxAccess& entry : run_access_) EXPECT_EQ(entry.serverName, "localhost") << entry.request;

  // The bare form sends no Host line, so nginx cannot tell the site and answers as its default.
  WriteIni("127.0.0.1", "bare-mirror");
  ASSERT_NO_FATAL_FAILURE(Run("bare-mirror", *server));
  EXPECT_EQ(FilesBelow(dir_ / "bare-mirror"), MirrorOf(kDefaultSite, false));
  EXPECT_TRUE(LogsEveryFetch(run_log_, kDefaultSite, "", kGotcha));
  ASSERT_EQ(run_access_.size(), kDefaultSite.size()) << server->AccessLog();
  for (const NginxAccess& entry : run_access_) EXPECT_EQ(entry.serverName, "") << entry.request;
  // One connection per document, as HTTP/1.0 without keep-alive has it.
  EXPECT_EQ(DistinctConnections(run_access_), run_access_.size()) << server->AccessLog();
}

TEST_F(NginxTest, SiteOnIpv6LoopbackIsMirrored) {
  std::string reason;
  if (!testing::LoopbackIpv6Available(reason)) GTEST_SKIP() << "no IPv6 loopback: " << reason;
  std::optional<NginxServer> server;
  NginxOptions options = NamedSiteOnly();
  options.ipv6 = true;
  ASSERT_NO_FATAL_FAILURE(Start(server, options));
  const std::string hostPort = "[::1]:" + std::to_string(server->port());
  WriteIni("http://" + hostPort + "/", "mirror");
  ASSERT_NO_FATAL_FAILURE(Run("mirror", *server));
  EXPECT_EQ(FilesBelow(dir_ / "mirror"), MirrorOf(kNamedSite));
  EXPECT_TRUE(LogsEveryFetch(run_log_, kNamedSite, "Host: " + hostPort + "\r\nUser-Agent: siltrow/1.2\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nConnection: keep-alive\r\n", kGotcha));
  EXPECT_EQ(run_access_.size(), kNamedSite.size()) << server->AccessLog();
}

TEST_F(NginxTest, RefusedCertificateKeepsTheEarlierCopy) {
  {
    std::optional<NginxServer> good;
    NginxOptions options = NamedSiteOnly();
    options.certificate = &MadeCertificates().good;
    ASSERT_NO_FATAL_FAILURE(Start(good, options));
    if (IsSkipped()) return;
    WriteIni("https://127.0.0.1:" + std::to_string(good->tlsPort()), "mirror", true);
    ASSERT_NO_FATAL_FAILURE(Run("mirror", *good));
    ASSERT_EQ(FilesBelow(dir_ / "mirror"), MirrorOf(kNamedSite));
  }
  // The site changes, so a fetch that got through would rewrite the copy.
  dir_.Write("named/index.html", "<HTML><BODY><P>must not be stored</P></BODY></HTML>\n");
  ASSERT_TRUE(testing::SetFileModified(dir_ / "named/index.html", kChangedTime));
  ASSERT_TRUE(testing::SetTreeModified(dir_ / "mirror", kLongAgo));
  const TreeSnapshot before = SnapshotTree(dir_ / "mirror");

  const std::pair<const char*, const testing::CertificateFiles*> cases[] = {
      {"another CA", &MadeCertificates().otherCa},
      {"another name", &MadeCertificates().otherName},
  };
  for (const auto& [name, certificate] : cases) {
    SCOPED_TRACE(name);
    std::optional<NginxServer> refused;
    NginxOptions options = NamedSiteOnly();
    options.certificate = certificate;
    ASSERT_NO_FATAL_FAILURE(Start(refused, options));
    WriteIni("https://127.0.0.1:" + std::to_string(refused->tlsPort()), "mirror", true);
    ASSERT_NO_FATAL_FAILURE(Run("mirror", *refused, 3));
    EXPECT_EQ(SnapshotTree(dir_ / "mirror"), before);
    EXPECT_NE(run_log_.find("\r\n  TLS:  "), std::string::npos) << run_log_;
    EXPECT_NE(run_log_.find("  NoConnect:  /index.html\r\n"), std::string::npos) << run_log_;
    // The handshake failed, so nginx never saw a request.
    EXPECT_TRUE(run_access_.empty()) << refused->AccessLog();
  }
}

TEST_F(NginxTest, SiteIsMirroredOverHttp2ByDefaultOnOneConnectionAndRefreshedNotModifiedAndHttp2FalseSpeaksHttp11) {
  // The suite's HTTP/2 run asks for HTTP/2 before this test's own keys.
  if (testing::SuitesSpeakHttp2()) GTEST_SKIP() << "asks for HTTP/2 and HTTP/1.1 by its own keys";
  std::optional<NginxServer> server;
  NginxOptions options = NamedSiteOnly();
  options.certificate = &MadeCertificates().good;
  options.http2 = true;
  ASSERT_NO_FATAL_FAILURE(Start(server, options));
  if (IsSkipped()) return;
  const std::string hostPort = "127.0.0.1:" + std::to_string(server->tlsPort());
  WriteIni("https://" + hostPort, "mirror", true);
  // No Http2 key: an https:// address speaks HTTP/2 when the server offers it.
  const std::string ini = dir_.Read("site.ini") + "Connections=4\r\n";
  dir_.Write("site.ini", ini);

  ASSERT_NO_FATAL_FAILURE(Run("mirror", *server));
  EXPECT_EQ(run_log_.find("  Http2 "), std::string::npos) << run_log_;
  EXPECT_EQ(FilesBelow(dir_ / "mirror"), MirrorOf(kNamedSite));
  // The request lines of HTTP/1.1 but for the connection's own, the protocol named.
  const std::string hostLines = "Host: " + hostPort + "\r\nUser-Agent: siltrow/1.2\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n";
  EXPECT_TRUE(LogsEveryFetch(run_log_, kNamedSite, hostLines, kGotcha, false, "HTTP/2"));
  ASSERT_EQ(run_access_.size(), kNamedSite.size()) << server->AccessLog();
  EXPECT_EQ(DistinctConnections(run_access_), 1u) << server->AccessLog();
  for (const NginxAccess& entry : run_access_) EXPECT_TRUE(entry.request.ends_with(" HTTP/2.0")) << entry.request;

  ASSERT_TRUE(testing::SetTreeModified(dir_ / "mirror", kLongAgo));
  TreeSnapshot before = SnapshotTree(dir_ / "mirror");
  ASSERT_NO_FATAL_FAILURE(Run("mirror", *server));
  EXPECT_EQ(SnapshotTree(dir_ / "mirror"), before);
  EXPECT_TRUE(LogsEveryFetch(run_log_, kNamedSite, hostLines + "If-Modified-Since: " + kServedDate + " \r\n",
                             kNotModified, true, "HTTP/2"));
  ASSERT_EQ(run_access_.size(), kNamedSite.size()) << server->AccessLog();
  for (const NginxAccess& entry : run_access_) EXPECT_EQ(entry.status, 304) << entry.request;
  EXPECT_EQ(DistinctConnections(run_access_), 1u) << server->AccessLog();

  // Http2=False: the same site over HTTP/1.1.
  dir_.Write("site.ini", ini + "Http2=False\r\n");
  ASSERT_NO_FATAL_FAILURE(Run("mirror", *server));
  EXPECT_EQ(SnapshotTree(dir_ / "mirror"), before);
  EXPECT_NE(run_log_.find("  Http2 ...... : False\r\n"), std::string::npos) << run_log_;
  EXPECT_TRUE(LogsEveryFetch(run_log_, kNamedSite,
                             hostLines + "Connection: keep-alive\r\nIf-Modified-Since: " + kServedDate + " \r\n",
                             kNotModified, true));
}

}  // namespace
}  // namespace siltrow

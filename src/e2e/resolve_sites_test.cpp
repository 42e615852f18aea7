// End-to-end runs of the built binary with Resolve: several name-based sites of one nginx port
// on the loopback, each reached by its name through the address the list gives, over HTTP and
// HTTPS. The name goes into the Host line and into TLS (sent as SNI and verified against the
// certificate) while the connection goes to the list's address; a bare host name keeps its
// classic look-up; a malformed list stops the run before any request.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/file_tree.h"
#include "testsupport/nginx_server.h"
#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tls_fixture.h"

namespace siltrow {
namespace {

using testing::MadeCertificates;
using testing::NginxAccess;
using testing::NginxOptions;
using testing::NginxServer;
using testing::ProgramResult;
using testing::SnapshotTree;

using SiteFiles = std::map<std::string, std::string>;  // relative path -> bytes

constexpr int kNoStartDocument = 3;
constexpr int kUnusableSettings = 1;

// The site of site.localhost: two pages and an image whose bytes hold NUL, CR LF and 0xFF, so
// that any text handling on the way would show.
const SiteFiles kSite = {
    {"index.html", "<HTML><BODY><H1><IMG SRC=\"img/logo.gif\"> site.localhost</H1>\n"
                   "<P><A HREF=\"about.html\">About</A>.</P></BODY></HTML>\n"},
    {"about.html", "<HTML><BODY><P>About site.localhost; <A HREF=\"index.html\">home</A>.</P></BODY></HTML>\n"},
    {"img/logo.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\r\n\xff\xff\xff\x00\x00\x00!;", 23)},
};
// The CDN host's own pages on the same port.
const SiteFiles kCdn = {
    {"index.html", "<HTML><BODY><P>cdn.localhost <A HREF=\"fonts.html\">fonts</A></P></BODY></HTML>\n"},
    {"fonts.html", "<HTML><BODY><P>Only cdn.localhost has this page.</P></BODY></HTML>\n"},
};
// What a request gets whose Host names neither.
const SiteFiles kDefault = {
    {"index.html", "<HTML><BODY><P>The default server; <A HREF=\"other.html\">other</A>.</P></BODY></HTML>\n"},
    {"other.html", "<HTML><BODY><P>Only the default server has this page.</P></BODY></HTML>\n"},
};

// The documents below `root`, without their side files.
SiteFiles DocumentsBelow(const std::string& root) {
  SiteFiles files;
  for (const auto& [path, entry] : SnapshotTree(root)) {
    if (!entry.directory && !path.ends_with(".meta")) files[path] = entry.bytes;
  }
  return files;
}

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed";
    WriteSite("site", kSite);
    WriteSite("cdn", kCdn);
    WriteSite("default", kDefault);
  }

  void WriteSite(const std::string& name, const SiteFiles& files) const {
    for (const auto& [path, bytes] : files) dir_.Write(name + "/" + path, bytes);
  }

  // nginx with the three sites on one port (and one TLS port with `certificate`), on ::1 with
  // `ipv6`, or a skip.
  void Start(const testing::CertificateFiles* certificate, bool ipv6 = false) {
    if (certificate && !MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
    NginxOptions options;
    options.sites = {{dir_ / "site", "site.localhost", false, ""},
                     {dir_ / "cdn", "cdn.localhost", false, ""},
                     {dir_ / "default", "", true, ""}};
    options.certificate = certificate;
    options.ipv6 = ipv6;
    server_.emplace(options);
    ASSERT_TRUE(server_->ok()) << server_->failure();
  }

  void WriteIni(const std::string& address, const std::string& resolve, const std::string& mirror) const {
    std::vector<std::string> lines = {"Address=" + address, "GrabStart=/index.html", "MirrorPath=" + mirror,
                                      "Extentions=GIF", "MaxLevel=5", "MaxTries=0", "MaxConnect=0",
                                      "UpdateFile=site.upd", "Robots=False", "CaFile=" + MadeCertificates().caFile};
    if (!resolve.empty()) lines.push_back("Resolve=" + resolve);
    dir_.Write("site.ini", testing::IniText(lines));
  }

  // One run with the latest site.ini; its log and nginx's access entries of the run are kept.
  // Nothing but `mirror`, the log and the update file may change.
  ProgramResult Run(const std::string& mirror, int exitCode) {
    testing::NginxRun run = testing::RunSiteIni(*server_, dir_, {mirror, "site.LOG", "site.upd"});
    EXPECT_TRUE(testing::EndedAsExpected(run, exitCode)) << mirror;
    run_log_ = run.log;
    run_access_ = run.access;
    return run.program;
  }

  // Every request of the last run reached `site`'s block with `host` in its Host line and
  // `tlsName` in its TLS handshake (empty over plain HTTP), and the run logged that Host line.
  void ExpectEveryRequestNamed(const std::string& site, const std::string& host, const std::string& tlsName,
                               std::size_t requests) const {
    ASSERT_EQ(run_access_.size(), requests) << server_->AccessLog();
    for (const NginxAccess& entry : run_access_) {
      SCOPED_TRACE(entry.request);
      EXPECT_EQ(entry.serverName, site);
      EXPECT_EQ(entry.host, host);
      EXPECT_EQ(entry.tlsName, tlsName);
      EXPECT_EQ(entry.status, 200);
    }
    EXPECT_NE(run_log_.find("\r\nHost: " + host + "\r\n"), std::string::npos) << run_log_;
  }

  testing::TempDir dir_;
  std::optional<NginxServer> server_;
  std::string run_log_;
  std::vector<NginxAccess> run_access_;
};

TEST_F(ResolveTest, NamedSitesOverHttpsAreReachedThroughTheListByteForByte) {
  ASSERT_NO_FATAL_FAILURE(Start(&MadeCertificates().sites));
  if (IsSkipped()) return;
  const std::string port = std::to_string(server_->tlsPort());
  const std::string resolve = "site.localhost:" + port + ":127.0.0.1, cdn.localhost:" + port + ":127.0.0.1";

  WriteIni("https://site.localhost:" + port + "/", resolve, "site-mirror");
  ASSERT_NO_FATAL_FAILURE(Run("site-mirror", 0));
  EXPECT_EQ(DocumentsBelow(dir_ / "site-mirror"), kSite);
  ExpectEveryRequestNamed("site.localhost", "site.localhost:" + port, "site.localhost", kSite.size());
  // The echo names the list as written.
  EXPECT_NE(run_log_.find("\r\n  Resolve .... : " + resolve + "\r\n"), std::string::npos) << run_log_;

  WriteIni("https://cdn.localhost:" + port, resolve, "cdn-mirror");
  ASSERT_NO_FATAL_FAILURE(Run("cdn-mirror", 0));
  EXPECT_EQ(DocumentsBelow(dir_ / "cdn-mirror"), kCdn);
  ExpectEveryRequestNamed("cdn.localhost", "cdn.localhost:" + port, "cdn.localhost", kCdn.size());
}

TEST_F(ResolveTest, APlainSiteIsNamedInTheHostLineAndTheListsAddressIsTheOneConnectedTo) {
  ASSERT_NO_FATAL_FAILURE(Start(nullptr));
  const std::string port = std::to_string(server_->port());
  WriteIni("http://site.localhost:" + port, "site.localhost:" + port + ":127.0.0.1", "mirror");
  ASSERT_NO_FATAL_FAILURE(Run("mirror", 0));
  EXPECT_EQ(DocumentsBelow(dir_ / "mirror"), kSite);
  ExpectEveryRequestNamed("site.localhost", "site.localhost:" + port, "", kSite.size());

  // nginx listens on 127.0.0.1 alone, so the list's 127.0.0.2 is refused, whatever the
  // system's resolver would have answered for the name.
  WriteIni("http://site.localhost:" + port, "site.localhost:" + port + ":127.0.0.2", "other-mirror");
  ASSERT_NO_FATAL_FAILURE(Run("other-mirror", kNoStartDocument));
  EXPECT_TRUE(run_access_.empty()) << server_->AccessLog();
  EXPECT_NE(run_log_.find("  NoConnect:  /index.html\r\n"), std::string::npos) << run_log_;
  EXPECT_EQ(DocumentsBelow(dir_ / "other-mirror"), SiteFiles{});
}

TEST_F(ResolveTest, AnIpv6AddressInBracketsIsConnectedTo) {
  std::string reason;
  if (!testing::LoopbackIpv6Available(reason)) GTEST_SKIP() << "no IPv6 loopback: " << reason;
  ASSERT_NO_FATAL_FAILURE(Start(&MadeCertificates().sites, true));
  if (IsSkipped()) return;
  const std::string port = std::to_string(server_->tlsPort());
  WriteIni("https://site.localhost:" + port + "/", "site.localhost:" + port + ":[::1]", "mirror");
  ASSERT_NO_FATAL_FAILURE(Run("mirror", 0));
  EXPECT_EQ(DocumentsBelow(dir_ / "mirror"), kSite);
  ExpectEveryRequestNamed("site.localhost", "site.localhost:" + port, "site.localhost", kSite.size());
}

TEST_F(ResolveTest, ACertificateForAnotherNameFailsEvenThoughItNamesTheAddress) {
  // `good` names 127.0.0.1 and localhost, the very address connected to; `otherName` names
  // neither. The handshake verifies the host's name, so both are refused.
  const std::pair<const char*, const testing::CertificateFiles*> cases[] = {
      {"the address connected to", &MadeCertificates().good},
      {"another name", &MadeCertificates().otherName},
  };
  for (const auto& [name, certificate] : cases) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(Start(certificate));
    if (IsSkipped()) return;
    const std::string port = std::to_string(server_->tlsPort());
    WriteIni("https://site.localhost:" + port + "/", "site.localhost:" + port + ":127.0.0.1", "mirror");
    ASSERT_NO_FATAL_FAILURE(Run("mirror", kNoStartDocument));
    EXPECT_NE(run_log_.find("\r\n  TLS:  "), std::string::npos) << run_log_;
    EXPECT_NE(run_log_.find("  NoConnect:  /index.html\r\n"), std::string::npos) << run_log_;
    EXPECT_TRUE(run_access_.empty()) << server_->AccessLog();
    EXPECT_EQ(DocumentsBelow(dir_ / "mirror"), SiteFiles{});
    server_.reset();
  }
}

TEST_F(ResolveTest, AMalformedListStopsTheRunBeforeAnyRequest) {
  ASSERT_NO_FATAL_FAILURE(Start(nullptr));
  const std::string port = std::to_string(server_->port());
  const std::string accepted =
      "Resolve should be host:port:address, such as cdn.localhost:443:127.0.0.1 or cdn.localhost:443:[::1], "
      "entries separated by blanks or commas: ";
  const std::pair<std::string, std::string> cases[] = {
      {"site.localhost:" + port, accepted + "site.localhost:" + port},
      {"site.localhost:" + port + ":localhost", accepted + "site.localhost:" + port + ":localhost"},
      {"site.localhost:" + port + ":127.0.0.1;cdn.localhost:" + port + ":127.0.0.1",
       accepted + "site.localhost:" + port + ":127.0.0.1;cdn.localhost:" + port + ":127.0.0.1"},
      {"site.localhost:" + port + ":127.0.0.1 site.localhost:" + port + ":::1",
       "Resolve names the host and port of site.localhost:" + port + ":::1 twice: keep one address for them."},
  };
  for (const auto& [resolve, refusal] : cases) {
    SCOPED_TRACE(resolve);
    WriteIni("http://site.localhost:" + port, resolve, "mirror");
    ProgramResult result = Run("mirror", kUnusableSettings);
    EXPECT_NE(run_log_.find(refusal + "\r\n"), std::string::npos) << run_log_;
    EXPECT_NE(result.out.find(refusal), std::string::npos) << result.out;
    EXPECT_TRUE(run_access_.empty()) << server_->AccessLog();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "mirror"));
  }
}

TEST_F(ResolveTest, ABareHostNameKeepsTheClassicLookUp) {
  ASSERT_NO_FATAL_FAILURE(Start(nullptr));
  const std::string port = std::to_string(server_->port());
  const std::string elsewhere = "localhost:" + port + ":127.0.0.2";

  // The bare form finds its port in the services table and localhost through the resolver,
  // sends no Host line and so gets the default server, as it always did.
  WriteIni("localhost", elsewhere, "bare-mirror");
  ASSERT_NO_FATAL_FAILURE(Run("bare-mirror", 0));
  EXPECT_EQ(DocumentsBelow(dir_ / "bare-mirror"), kDefault);
  ASSERT_EQ(run_access_.size(), kDefault.size()) << server_->AccessLog();
  for (const NginxAccess& entry : run_access_) EXPECT_EQ(entry.host, "") << entry.request;

  // The same entry takes the form with a port to the address where nothing listens.
  WriteIni("localhost:" + port, elsewhere, "port-mirror");
  ASSERT_NO_FATAL_FAILURE(Run("port-mirror", kNoStartDocument));
  EXPECT_TRUE(run_access_.empty()) << server_->AccessLog();
}

}  // namespace
}  // namespace siltrow

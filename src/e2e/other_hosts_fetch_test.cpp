// End-to-end runs of the built binary on a site that draws its stylesheets and fonts from a CDN
// host: nginx on the loopback serves site.localhost and cdn.localhost on one port, both reached
// by name through Resolve over HTTPS. The CDN's requisites land in its own folder of the
// mirror, its pages are never followed, a refresh asks it conditionally too, RequisiteHosts
// chooses whether it is asked at all, and a public server cannot make the run fetch from the
// loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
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
using testing::SnapshotTree;

using SiteFiles = std::map<std::string, std::string>;  // relative path -> bytes

// The run treats the own server as public at the addresses this variable names.
constexpr const char* kPublicAddressesVariable = "SILTROW_PUBLIC_ADDRESSES";

// The documents below `root`, without their side files.
SiteFiles DocumentsBelow(const std::string& root) {
  SiteFiles files;
  for (const auto& [path, entry] : SnapshotTree(root)) {
    if (!entry.directory && !path.ends_with(".meta")) files[path] = entry.bytes;
  }
  return files;
}

const SiteFiles kCdn = {
    {"css/site.css", "@import \"parts/more.css\";\nbody { font-family: f; }\n"},
    {"css/parts/more.css", "@font-face { font-family: f; src: url(../../fonts/f.woff2); }\n"},
    {"fonts/f.woff2", std::string("wOF2\x00\x01\r\n\xff", 9)},
    {"page.html", "<HTML><BODY><P>A page of the CDN: never followed.</P></BODY></HTML>\n"},
};

class OtherHostsFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed";
    if (!MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
    for (const auto& [path, bytes] : kCdn) dir_.Write("cdn/" + path, bytes);
    // The CDN's tree answers by name and, on its plain port, by address.
    NginxOptions options;
    options.sites = {{dir_ / "site", "site.localhost", false, ""},
                     {dir_ / "cdn", "cdn.localhost", false, ""},
                     {dir_ / "cdn", "", true, ""}};
    options.certificate = &MadeCertificates().sites;
    WriteSite();
    server_.emplace(options);
    ASSERT_TRUE(server_->ok()) << server_->failure();
    port_ = std::to_string(server_->tlsPort());
    cdn_ = "https://cdn.localhost:" + port_;
    cdn_folder_ = "#https/cdn.localhost_" + port_ + "/";
    // The pages need the ports, which nginx chose.
    WriteSite();
  }
  void TearDown() override { ::unsetenv(kPublicAddressesVariable); }

  void WriteSite() const {
    dir_.Write("site/index.html",
               "<HTML><HEAD><LINK REL=\"stylesheet\" HREF=\"" + cdn_ + "/css/site.css\"></HEAD><BODY>\n"
               "<P><IMG SRC=\"img/logo.gif\"> <A HREF=\"" + cdn_ + "/page.html\">the CDN's page</A></P>\n"
               "</BODY></HTML>\n");
    dir_.Write("site/img/logo.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\r\n", 15));
    const std::string plain = server_ ? std::to_string(server_->port()) : "0";
    dir_.Write("site/plain.html", "<HTML><HEAD><LINK REL=\"stylesheet\" HREF=\"http://127.0.0.1:" + plain +
                                      "/css/site.css\"></HEAD><BODY><P>plain</P></BODY></HTML>\n");
  }

  void WriteIni(const std::string& start, const std::vector<std::string>& more = {}) const {
    std::vector<std::string> lines = more;
    for (const std::string& line : std::vector<std::string>{
             "Address=https://site.localhost:" + port_ + start, "MirrorPath=mirror", "Extentions=*", "MaxLevel=5",
          "MaxTries=0", "MaxConnect=0", "UpdateFile=site.upd", "Robots=False", "FixPaths=True",
          "LinkStyle=Relative", "CaFile=" + MadeCertificates().caFile,
          "Resolve=site.localhost:" + port_ + ":127.0.0.1 cdn.localhost:" + port_ + ":127.0.0.1"}) {
      lines.push_back(line);
    }
    dir_.Write("site.ini", testing::IniText(lines));
  }

  // One run with the latest site.ini; nothing but the mirror, the log and the update file may
  // change.
  testing::NginxRun Run(int exitCode = 0) {
    testing::NginxRun run = testing::RunSiteIni(*server_, dir_, {"mirror", "site.LOG", "site.upd"});
    EXPECT_TRUE(testing::EndedAsExpected(run, exitCode));
    return run;
  }

  // The access entries of `run` that the CDN's block answered.
  static std::vector<NginxAccess> CdnEntries(const testing::NginxRun& run) {
    std::vector<NginxAccess> entries;
    for (const NginxAccess& entry : run.access) {
      if (entry.serverName != "site.localhost") entries.push_back(entry);
    }
    return entries;
  }

  testing::TempDir dir_;
  std::optional<NginxServer> server_;
  std::string port_;
  std::string cdn_ = "https://cdn.localhost:0";
  std::string cdn_folder_;
};

TEST_F(OtherHostsFetchTest, TheCdnsRequisitesLandInItsFolderAndARefreshAsksItConditionally) {
  WriteIni("/index.html");
  testing::NginxRun first = Run();
  SiteFiles mirror = DocumentsBelow(dir_ / "mirror");
  for (const char* path : {"css/site.css", "css/parts/more.css", "fonts/f.woff2"}) {
    ASSERT_EQ(mirror.count(cdn_folder_ + path), 1u) << path << "\n" << first.log;
    EXPECT_EQ(mirror[cdn_folder_ + path], kCdn.at(path)) << path;
  }
  EXPECT_EQ(mirror.count(cdn_folder_ + "page.html"), 0u);
  EXPECT_EQ(mirror.size(), 5u);  // the page, its image and the CDN's three
  // The page draws from the copies: its stylesheet link leads into the CDN's folder.
  EXPECT_NE(mirror["index.html"].find("%23https/cdn.localhost_" + port_ + "/css/site.css"), std::string::npos)
      << mirror["index.html"];
  // Every CDN request named the CDN in its Host line and in TLS; its page was never asked.
  std::vector<NginxAccess> cdn = CdnEntries(first);
  EXPECT_EQ(cdn.size(), 3u) << server_->AccessLog();
  for (const NginxAccess& entry : cdn) {
    SCOPED_TRACE(entry.request);
    EXPECT_EQ(entry.serverName, "cdn.localhost");
    EXPECT_EQ(entry.host, "cdn.localhost:" + port_);
    EXPECT_EQ(entry.tlsName, "cdn.localhost");
    EXPECT_EQ(entry.status, 200);
    EXPECT_EQ(entry.request.find("page.html"), std::string::npos);
  }
  // Over HTTP/2 the own server's documents go over its connection and the CDN's over one
  // of their own, every request in HTTP/2.
  if (testing::SuitesSpeakHttp2()) {
    std::set<std::uint64_t> own, other;
    for (const NginxAccess& entry : first.access) {
      (entry.serverName == "site.localhost" ? own : other).insert(entry.connection);
      EXPECT_TRUE(entry.request.ends_with(" HTTP/2.0")) << entry.request;
    }
    EXPECT_EQ(own.size(), 1u) << server_->AccessLog();
    EXPECT_EQ(other.size(), 1u) << server_->AccessLog();
  }
  // One connection takes the own server's documents first on the connection it keeps, then
  // the CDN's on one connection of their own.
  if (!testing::FetchesInParallel() && !testing::SuitesSpeakHttp2()) {
    std::set<std::uint64_t> own, other;
    for (const NginxAccess& entry : first.access) {
      (entry.serverName == "site.localhost" ? own : other).insert(entry.connection);
    }
    EXPECT_EQ(own.size(), 1u) << server_->AccessLog();
    EXPECT_EQ(other.size(), 1u) << server_->AccessLog();
    ASSERT_GE(first.access.size(), 2u);
    EXPECT_EQ(first.access[1].request, "GET /img/logo.gif HTTP/1.1") << server_->AccessLog();
  }
  EXPECT_NE(first.log.find("Done: 5 fetched, 0 not modified, 0 errors, 0 skipped; 3 from other hosts;"),
            std::string::npos)
      << first.log;

  // The refresh asks every document conditionally, the CDN's too, and changes no byte.
  testing::NginxRun again = Run();
  EXPECT_EQ(again.access.size(), first.access.size()) << server_->AccessLog();
  for (const NginxAccess& entry : again.access) EXPECT_EQ(entry.status, 304) << entry.request;
  EXPECT_EQ(CdnEntries(again).size(), 3u);
  EXPECT_EQ(DocumentsBelow(dir_ / "mirror"), mirror);
  EXPECT_NE(again.log.find("Done: 0 fetched, 5 not modified, 0 errors, 0 skipped; 3 from other hosts;"),
            std::string::npos)
      << again.log;
}

TEST_F(OtherHostsFetchTest, RequisiteHostsNamesTheHostsThatAreAsked) {
  const struct {
    const char* line;
    bool cdnAsked;
  } cases[] = {
      {"RequisiteHosts=none", false},
      {"RequisiteHosts=media.localhost", false},
      {"RequisiteHosts=.localhost", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove_all(dir_ / "mirror");
    WriteIni("/index.html", {c.line});
    testing::NginxRun run = Run();
    EXPECT_EQ(CdnEntries(run).size(), c.cdnAsked ? 3u : 0u) << server_->AccessLog();
    SiteFiles mirror = DocumentsBelow(dir_ / "mirror");
    EXPECT_EQ(mirror.count(cdn_folder_ + "css/site.css"), c.cdnAsked ? 1u : 0u);
    // A stylesheet that is not in the copy stays the CDN's URL.
    if (!c.cdnAsked) {
      EXPECT_NE(mirror["index.html"].find(cdn_ + "/css/site.css"), std::string::npos) << mirror["index.html"];
    }
  }
}

TEST_F(OtherHostsFetchTest, APublicServerCannotMakeTheRunFetchFromTheLoopback) {
  const std::string url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/css/site.css";
  const std::string folder = "#http/127.0.0.1_" + std::to_string(server_->port()) + "/";
  // The own server at 127.0.0.1 counts as public; the stylesheet's host, the loopback by its
  // address, is named nowhere.
  ::setenv(kPublicAddressesVariable, "127.0.0.1", 1);
  WriteIni("/plain.html");
  testing::NginxRun refused = Run();
  EXPECT_NE(refused.log.find("Private address refused: " + url + " (127.0.0.1)\r\n"), std::string::npos)
      << refused.log;
  EXPECT_TRUE(CdnEntries(refused).empty()) << server_->AccessLog();
  EXPECT_NE(refused.log.find("Done: 1 fetched, 0 not modified, 0 errors, 1 skipped;"), std::string::npos)
      << refused.log;
  SiteFiles mirror = DocumentsBelow(dir_ / "mirror");
  EXPECT_EQ(mirror.size(), 1u);
  EXPECT_NE(mirror["plain.html"].find("HREF=\"" + url + "\""), std::string::npos) << mirror["plain.html"];

  // An own server on the loopback may draw from it.
  ::unsetenv(kPublicAddressesVariable);
  testing::NginxRun admitted = Run();
  EXPECT_EQ(admitted.log.find("Private address refused"), std::string::npos) << admitted.log;
  EXPECT_EQ(DocumentsBelow(dir_ / "mirror").count(folder + "css/site.css"), 1u) << admitted.log;
}

TEST_F(OtherHostsFetchTest, AnHttpRunWhoseCaFileCannotBeReadLeavesTheHttpsHostsOut) {
  // The own server over plain HTTP; the CDN over HTTPS, which the missing CA file rules out.
  const std::string plain = std::to_string(server_->port());
  dir_.Write("site.ini", testing::IniText({"Address=http://site.localhost:" + plain + "/index.html",
                                           "MirrorPath=mirror", "Extentions=*", "MaxTries=0", "MaxConnect=0",
                                           "Robots=False", "CaFile=" + (dir_ / "missing.pem"),
                                           "Resolve=site.localhost:" + plain + ":127.0.0.1 cdn.localhost:" + port_ +
                                               ":127.0.0.1"}));
  testing::NginxRun run = Run();
  EXPECT_NE(run.log.find("\r\n  TLS:  "), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("  Skipped:  " + cdn_ + "/css/site.css (no TLS)\r\n"), std::string::npos) << run.log;
  EXPECT_TRUE(CdnEntries(run).empty()) << server_->AccessLog();
  EXPECT_NE(run.log.find("Done: 2 fetched, 0 not modified, 0 errors, 1 skipped;"), std::string::npos) << run.log;
}

}  // namespace
}  // namespace siltrow

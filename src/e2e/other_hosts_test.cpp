// End-to-end runs of the built binary against a site that draws from three hosts: nginx serves
// site.localhost, cdn.localhost and media.localhost on one loopback TLS port, reached through
// Resolve. The relative copy holds what the pages need from every host and nothing of the other
// hosts' pages, has no dead link, draws in Chromium from another folder with the servers stopped
// as the served pages draw, and a refresh is answered "not modified" throughout and changes no
// byte. RequisiteHosts chooses which other hosts are asked at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/file_url.h"
#include "testsupport/browser.h"
#include "testsupport/copy_links.h"
#include "testsupport/file_tree.h"
#include "testsupport/nginx_server.h"
#include "testsupport/other_hosts_site.h"
#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tls_fixture.h"

namespace siltrow {
namespace {

namespace fs = std::filesystem;
using testing::MadeCertificates;
using testing::NginxAccess;
using testing::NginxRun;
using testing::NginxServer;

// Every document of the site as nginx logs it, "<host> <target>": the pages of site.localhost
// (clean names and the paged list), what they and their stylesheets need from the three hosts
// (the imported sheet, the font, the script, lazy and srcset images, backgrounds). The CDN's
// page /status, which a page links by A HREF, is not among them.
const std::vector<std::string> kEveryDocument = {
    "site.localhost /",
    "site.localhost /about",
    "site.localhost /docs/intro",
    "site.localhost /list?page=1",
    "site.localhost /list?page=2",
    "site.localhost /list?page=3",
    "site.localhost /placeholder.png",
    "cdn.localhost /css/site.css",
    "cdn.localhost /css/fonts.css",
    "cdn.localhost /fonts/brand.ttf",
    "cdn.localhost /js/app.js",
    "media.localhost /img/hero.png",
    "media.localhost /img/thumb.png",
    "media.localhost /img/thumb-2x.png",
    "media.localhost /img/texture.png",
    "media.localhost /img/avatar.png",
};
constexpr int kFromOtherHosts = 9;

// The pages that are drawn: the served path and the stored name below the mirror.
struct DrawnPage {
  std::string served;
  std::string stored;
};
const std::vector<DrawnPage> kDrawnPages = {
    {"/", "Index.htm"},
    {"/about", "about#.html"},
    {"/docs/intro", "docs/intro#.html"},
    {"/list?page=2", "list?page=2#.html"},
};

// A share of pixels that may differ between the served and the copied drawing of a page.
constexpr double kMostDifferingShare = 0.001;

std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// "<host> <target>" of each access entry, sorted.
std::vector<std::string> Requested(const std::vector<NginxAccess>& access) {
  std::vector<std::string> requested;
  for (const NginxAccess& entry : access) {
    std::size_t end = entry.request.rfind(" HTTP/");
    std::string target = entry.request.starts_with("GET ") && end != std::string::npos
                             ? entry.request.substr(4, end - 4)
                             : "unreadable: " + entry.request;
    requested.push_back(entry.serverName + " " + target);
  }
  return Sorted(requested);
}

// The documents below `root`, without their side files, as relative paths.
std::set<std::string> DocumentsBelow(const std::string& root) {
  std::set<std::string> documents;
  for (const std::string& file : testing::FilesOf(testing::SnapshotTree(root))) {
    if (!file.ends_with(".meta")) documents.insert(file);
  }
  return documents;
}

class ThreeHostSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::Binary().empty()) GTEST_SKIP() << "nginx is not installed: no three-host site";
    if (!MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
    if (testing::OtherHostsSiteFont().empty()) GTEST_SKIP() << "fonts-dejavu-core is not installed: no font to serve";
    testing::NginxOptions options;
    options.sites = testing::OtherHostsSiteBlocks(dir_ / "served");
    options.certificate = &MadeCertificates().sites;
    server_.emplace(options);
    ASSERT_TRUE(server_->ok()) << server_->failure();
    port_ = std::to_string(server_->tlsPort());
    ASSERT_EQ(testing::WriteOtherHostsSite(dir_ / "served", server_->tlsPort()), "");
  }

  std::string Origin(const std::string& host) const { return "https://" + host + ":" + port_; }
  // The folder of another host's documents below the mirror.
  std::string HostFolder(const std::string& host) const { return "#https/" + host + "_" + port_; }
  std::string Mirror() const { return dir_ / "mirror"; }

  // site.ini: `lines` first, so that they win over the settings after them.
  void WriteIni(const std::vector<std::string>& lines) const {
    std::string resolve;
    for (const std::string& host : testing::kOtherHostsSiteHosts) {
      resolve += (resolve.empty() ? "" : ", ") + host + ":" + port_ + ":127.0.0.1";
    }
    std::vector<std::string> all = lines;
    all.insert(all.end(), {"Address=" + Origin("site.localhost") + "/", "GrabStart=/", "MirrorPath=" + Mirror(),
                           "Extentions=CSS JS PNG TTF", "MaxLevel=5", "MaxTries=1", "MaxConnect=0", "Robots=False",
                           "FixPaths=True", "LinkStyle=Relative", "UpdateFile=site.upd",
                           "CaFile=" + MadeCertificates().caFile, "Resolve=" + resolve});
    dir_.Write("site.ini", testing::IniText(all));
  }

  // One run of the latest site.ini, which must end with exit code 0 and change nothing but the
  // mirror, the log and the update file.
  NginxRun Run() const {
    NginxRun run = testing::RunSiteIni(*server_, dir_, {"mirror", "site.LOG", "site.upd"});
    EXPECT_TRUE(testing::EndedAsExpected(run, 0));
    return run;
  }

  testing::TempDir dir_;
  std::optional<NginxServer> server_;
  std::string port_;
};

TEST_F(ThreeHostSiteTest, TheCopyHoldsWhatThePagesNeedFromEveryHostAndNoDeadLink) {
  WriteIni({});
  NginxRun run = Run();
  EXPECT_EQ(Requested(run.access), Sorted(kEveryDocument))
      << "each document of the site and each requisite on the other hosts is asked for once, and no page of "
         "another host";
  EXPECT_NE(run.program.out.find("; " + std::to_string(kFromOtherHosts) + " from other hosts"), std::string::npos)
      << run.program.out;

  const std::string cdn = HostFolder("cdn.localhost");
  const std::string media = HostFolder("media.localhost");
  EXPECT_EQ(DocumentsBelow(Mirror()),
            (std::set<std::string>{"Index.htm", "about#.html", "docs/intro#.html", "list?page=1#.html",
                                   "list?page=2#.html", "list?page=3#.html", "placeholder.png",
                                   cdn + "/css/site.css", cdn + "/css/fonts.css", cdn + "/fonts/brand.ttf",
                                   cdn + "/js/app.js", media + "/img/hero.png", media + "/img/thumb.png",
                                   media + "/img/thumb-2x.png", media + "/img/texture.png",
                                   media + "/img/avatar.png"}))
      << "each other host's documents lie in a folder of their own";

  testing::CopyLinkCensus census = testing::CensusOfCopy(Mirror(), Origin("site.localhost"));
  EXPECT_EQ(census.dead, std::vector<std::string>{}) << "every link of the copy names a file of it or a server";
  EXPECT_EQ(census.ownServer, std::set<std::string>{}) << "every page of the site is in the copy";
  EXPECT_EQ(census.otherAbsolute, std::set<std::string>{Origin("cdn.localhost") + "/status"})
      << "the link to the CDN's page, which is not followed, stays its server's URL";
}

TEST_F(ThreeHostSiteTest, ARefreshIsAnsweredNotModifiedThroughoutAndChangesNoByte) {
  WriteIni({});
  Run();
  const testing::TreeSnapshot before = testing::SnapshotTree(Mirror());
  NginxRun refresh = Run();

  EXPECT_EQ(Requested(refresh.access), Sorted(kEveryDocument)) << "the refresh asks each host for its documents again";
  std::vector<std::string> answered;
  for (const NginxAccess& entry : refresh.access) {
    if (entry.status != 304) answered.push_back(entry.serverName + " " + entry.request + " " + std::to_string(entry.status));
  }
  EXPECT_EQ(answered, std::vector<std::string>{}) << "nginx answers each conditional request \"not modified\"";
  std::size_t notModified = 0;
  for (const std::string& line : testing::SplitLines(refresh.log, "\r\n")) {
    EXPECT_FALSE(line.ends_with("  gotcha.")) << "the refresh stored a document anew: " << line;
    notModified += line.ends_with("  not modified.") ? 1 : 0;
  }
  EXPECT_EQ(notModified, kEveryDocument.size()) << refresh.log;
  EXPECT_EQ(testing::SnapshotTree(Mirror()), before) << "the refresh changed the copy";
}

// Which other hosts a run asks, by the value of RequisiteHosts; the links to what it did not
// fetch stay their servers' URLs, so the copy has no dead link either way.
TEST_F(ThreeHostSiteTest, RequisiteHostsChoosesTheOtherHostsThatAreAsked) {
  struct Case {
    std::string line;
    std::set<std::string> asked;
  };
  const Case cases[] = {
      {"RequisiteHosts=none", {"site.localhost"}},
      {"RequisiteHosts=CDN.localhost", {"site.localhost", "cdn.localhost"}},
      {"RequisiteHosts=.localhost", {"site.localhost", "cdn.localhost", "media.localhost"}},
  };
  for (const Case& with : cases) {
    SCOPED_TRACE(with.line);
    fs::remove_all(Mirror());
    WriteIni({with.line});
    NginxRun run = Run();
    std::set<std::string> asked;
    for (const NginxAccess& entry : run.access) asked.insert(entry.serverName);
    EXPECT_EQ(asked, with.asked);
    for (const std::string host : {"cdn.localhost", "media.localhost"}) {
      EXPECT_EQ(fs::exists(fs::path(Mirror()) / HostFolder(host)), with.asked.contains(host)) << host;
    }
    EXPECT_EQ(testing::CensusOfCopy(Mirror(), Origin("site.localhost")).dead, std::vector<std::string>{})
        << "a link to what the run did not fetch leads to its server, whatever form the page wrote it in";
  }
}

TEST_F(ThreeHostSiteTest, TheMovedCopyDrawsAsServedWithTheServersStopped) {
  const std::string chromium = testing::ChromiumPath();
  if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed: no browser check of the copy";
  // Chromium reaches the three names on the loopback and accepts the test CA's certificate.
  const std::vector<std::string> flags = {"--host-resolver-rules=MAP *.localhost 127.0.0.1",
                                          "--ignore-certificate-errors"};
  WriteIni({});
  Run();

  testing::TempDir shots;
  std::string output;
  std::size_t accessMark = server_->AccessEntries().size();
  if (!testing::Screenshot(chromium, Origin("site.localhost") + "/", shots / "probe.png", output, flags)) {
    GTEST_SKIP() << "Chromium cannot start here: " << output;
  }
  for (std::size_t page = 0; page < kDrawnPages.size(); ++page) {
    const std::string url = Origin("site.localhost") + kDrawnPages[page].served;
    ASSERT_TRUE(testing::Screenshot(chromium, url, shots / (std::to_string(page) + "-served.png"), output, flags))
        << url << ": " << output;
  }
  std::vector<NginxAccess> served = server_->AccessEntries();
  std::vector<std::string> drawnFrom =
      Requested({served.begin() + static_cast<std::ptrdiff_t>(std::min(accessMark, served.size())), served.end()});
  for (const std::string needed : {"cdn.localhost /fonts/brand.ttf", "cdn.localhost /js/app.js",
                                   "media.localhost /img/hero.png"}) {
    EXPECT_TRUE(std::binary_search(drawnFrom.begin(), drawnFrom.end(), needed))
        << "the served pages drew on " << needed << ", so the comparison shows the other hosts' part";
  }

  server_.reset();
  const std::string moved = dir_ / "moved";
  fs::rename(Mirror(), moved);
  for (std::size_t page = 0; page < kDrawnPages.size(); ++page) {
    SCOPED_TRACE(kDrawnPages[page].stored);
    const std::string copy = shots / (std::to_string(page) + "-copy.png");
    ASSERT_TRUE(testing::Screenshot(chromium, host::FileUrl(moved + "/" + kDrawnPages[page].stored), copy, output,
                                    flags))
        << output;
    testing::PixelDifference difference =
        testing::ComparePixels(shots / (std::to_string(page) + "-served.png"), copy);
    EXPECT_EQ(difference.problem, "");
    EXPECT_LE(difference.Share(), kMostDifferingShare) << difference.differing << " of " << difference.total
                                                       << " pixels differ from the served drawing";
  }
}

}  // namespace
}  // namespace siltrow

// End-to-end runs of what a newcomer meets first: a URL on the command line, an Address that
// ends in the start path, every problem of a refused INI file at once, the warnings of values
// read in an unexpected way, and the usage text of --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testsupport/program_runner.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using testing::ProgramResult;
using testing::ProgramRun;
using testing::Respond;
using testing::SplitLines;

const std::string kHint = "Press \"Q\" to quit program between two requests.";

class FirstHourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    server_.Answer("/docs/index.htm",
                   Respond("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<A HREF=\"a.htm\">a</A>"));
    server_.Answer("/docs/a.htm", Respond("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<P>a</P>"));
  }

  ProgramResult Run(const std::vector<std::string>& arguments) const {
    ProgramRun run;
    run.arguments = arguments;
    run.workingDirectory = dir_.path();
    run.environment = {{"SILTROW_WAIT_LIMIT_MS", "2000"}};
    ProgramResult result = testing::RunBinary(run);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::string MirrorName() const { return "127.0.0.1_" + std::to_string(server_.port()); }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const std::string& request : server_.Requests()) {
      targets.push_back(request.substr(4, request.find(" HTTP/") - 4));
    }
    std::sort(targets.begin(), targets.end());
    return targets;
  }

  testing::ScriptedServer server_;
  testing::TempDir dir_;
};

TEST_F(FirstHourTest, AUrlIsMirroredAndItsIniFileRefreshesTheMirror) {
  const std::string url = Origin() + "/docs/index.htm";
  const std::string ini = MirrorName() + ".ini";
  ProgramResult result = Run({url});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // The server's robots.txt is asked first, once per run.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/docs/a.htm", "/docs/index.htm", "/robots.txt"}));
  EXPECT_EQ(dir_.Read(MirrorName() + "/docs/a.htm"), "<P>a</P>");
  // The mirror, its settings and its log, side by side, and nothing else.
  EXPECT_EQ(Entries(), (std::set<std::string>{MirrorName(), ini, MirrorName() + ".LOG"}));
  const std::string settings = dir_.Read(ini);
  const std::vector<std::string> lines = {"[Siltrow2]\r\n",
                                         "\r\nAddress=" + url + "\r\n",
                                         "\r\nMirrorPath=" + MirrorName() + "\r\n",
                                         "\r\nExtentions=*\r\n",
                                         "\r\nFixPaths=True\r\n",
                                         "\r\nLinkStyle=Relative\r\n",
                                         "\r\nConnections=8\r\n",
                                         "\r\nMaxDocuments=100000\r\n"};
  for (const std::string& line : lines) {
    EXPECT_NE(settings.find(line), std::string::npos) << line << " in\n" << settings;
  }
  // The echo shows the start path that the URL ends in; the last line says how to refresh.
  const std::string log = dir_.Read(MirrorName() + ".LOG");
  EXPECT_NE(log.find("\r\n  GrabStart .. : /docs/index.htm\r\n"), std::string::npos) << log;
  std::vector<std::string> out = SplitLines(result.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "The settings are in " + ini + ": siltrow " + ini + " refreshes the mirror.");

  // The same URL again uses the same file; so does the file itself. Each run refreshes.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{url}, std::vector<std::string>{ini}}) {
    SCOPED_TRACE(arguments[0]);
    std::size_t requests = server_.Requests().size();
    result = Run(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(dir_.Read(ini), settings);
    EXPECT_EQ(server_.Requests().size(), requests + 3);
    const std::string last = server_.Requests().back();
    EXPECT_NE(last.find("\r\nIf-Modified-Since: "), std::string::npos) << last;
  }
}

TEST_F(FirstHourTest, AnIniFileOfOtherSettingsIsNeverReplaced) {
  const std::string ini = MirrorName() + ".ini";
  const std::string mine = "[Siltrow2]\r\nAddress=" + Origin() + "/docs/index.htm\r\nMirrorPath=elsewhere\r\n";
  dir_.Write(ini, mine);
  ProgramResult result = Run({Origin() + "/docs/"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, ini + " exists and holds other settings; it stays as it is. Refresh with siltrow " + ini +
                            ", or name another mirror directory: siltrow " + Origin() + "/docs/ <MirrorPath>\n");
  EXPECT_EQ(dir_.Read(ini), mine);
  EXPECT_EQ(Entries(), std::set<std::string>{ini});
  EXPECT_EQ(server_.ConnectionCount(), 0u);

  // A mirror directory named on the command line has its own file beside it.
  std::filesystem::create_directory(dir_ / "copies");
  result = Run({Origin() + "/docs/index.htm", "copies/docs/"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(dir_.Read("copies/docs.ini").find("\r\nMirrorPath=copies/docs/\r\n"), std::string::npos);
  EXPECT_EQ(dir_.Read("copies/docs/docs/a.htm"), "<P>a</P>");
}

TEST_F(FirstHourTest, AHostThatMakesNoPlainDirectoryNameWritesNothing) {
  for (const char* url : {"http://../", "http://a..b:8080/x", "http://.hidden/", "http://%2e%2e/", "http://a\\b/",
                          "http://*/", "https://"}) {
    SCOPED_TRACE(url);
    ProgramResult result = Run({url});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.starts_with("The host of ") || result.err.starts_with("Can't mirror ")) << result.err;
    EXPECT_NE(result.err.find("http"), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << url;
  }
}

TEST_F(FirstHourTest, ARefusedIniFileNamesEveryProblemAndExits1) {
  dir_.Write("site.ini", testing::IniText({"Address=" + Origin(), "Connections=0", "LinkStyle=Absolute"}));
  ProgramResult result = Run({"site.ini"});
  EXPECT_EQ(result.exitCode, 1);
  std::vector<std::string> log = SplitLines(dir_.Read("site.LOG"), "\r\n");
  ASSERT_EQ(log.size(), 4u) << dir_.Read("site.LOG");
  EXPECT_TRUE(log[0].starts_with("GrabStart should be a complete path! Write one that begins with /")) << log[0];
  EXPECT_EQ(log[1], "MirrorPath should name a directory!");
  EXPECT_EQ(log[2], "LinkStyle should be Local or Relative!");
  EXPECT_EQ(log[3], "Connections should be a number from 1 to 16!");
  // The console shows the same lines after the banner.
  std::vector<std::string> out = SplitLines(result.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(out.begin() + 2, out.end()), log);
  EXPECT_EQ(server_.ConnectionCount(), 0u);

  // Both a start path in Address and another in GrabStart: the message names both.
  dir_.Write("site.ini", testing::IniText({"Address=" + Origin() + "/docs/", "GrabStart=/other.htm", "MirrorPath=m"}));
  std::filesystem::remove(dir_ / "site.LOG");
  result = Run({"site.ini"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(dir_.Read("site.LOG"), "Address ends in the start path /docs/ and GrabStart gives /other.htm: keep one of "
                                   "them (Address=" + Origin() + "/docs/ without GrabStart, or Address=" + Origin() +
                                   " with GrabStart=/docs/).\r\n");
  // A URL in the place of the start path says where a URL goes.
  result = Run({"site.ini", Origin() + "/docs/"});
  EXPECT_EQ(result.exitCode, 1);
  const std::string refused = dir_.Read("site.LOG");
  EXPECT_TRUE(refused.ends_with("give it first: siltrow " + Origin() + "/docs/\r\n")) << refused;
}

TEST_F(FirstHourTest, ValuesReadUnexpectedlyGetAConsoleLineAfterTheEcho) {
  dir_.Write("site.ini", testing::IniText({"Address=" + Origin() + "/docs/index.htm", "MirrorPath=m", "FixPaths=yes",
                                           "LinkStyle=Relative", "MaxLevel=300", "Extentions=ALL", "Colour=blue"}));
  ProgramResult result = Run({"site.ini"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  std::vector<std::string> out = SplitLines(result.out);
  auto hint = std::find(out.begin(), out.end(), kHint);
  ASSERT_NE(hint, out.end()) << result.out;
  auto echoEnd = std::find(out.begin(), hint, "  RefreshMode  : True");
  ASSERT_NE(echoEnd, hint) << result.out;
  // After the echo's closing empty line: the notices in the order of the keys, then the hint.
  std::vector<std::string> notices(std::find(echoEnd, hint, "") + 1, hint);
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "Unknown key ignored: Colour",
                         "MaxLevel=300 is read as 44: it keeps only its low 8 bits; write 0 to 255.",
                         "FixPaths=yes is read as False: write True or False.",
                         "LinkStyle=Relative does nothing without FixPaths=True.",
                         "Extentions: ALL is read as * (documents of every type).",
                     }));
  // The warnings are for the user's eyes: the log keeps its lines.
  EXPECT_EQ(dir_.Read("site.LOG").find("is read as"), std::string::npos);
}

TEST_F(FirstHourTest, TodaysFormsHoldMoreThanTheClassicTableWithoutMaxDocuments) {
  // A start page of 600 links: beyond the classic 512 entries, well within today's default.
  std::string page;
  for (int i = 0; i < 600; ++i) page += "<A HREF=\"p" + std::to_string(i) + ".htm\">p</A>\n";
  server_.Answer("/many.htm", Respond("HTTP/1.0 200 OK", {"Content-Type: text/html"}, page));
  server_.AnswerOthers(Respond("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<P>p</P>"));
  ASSERT_TRUE(server_.WriteServicesFile(dir_ / "services"));
  const struct {
    std::string address;
    std::size_t requests;
    bool full;
  } cases[] = {
      // Today's forms ask for robots.txt too.
      {Origin(), 602, false},
      // A bare host name keeps its table of 512: the start page and 511 of its links.
      {"127.0.0.1", 512, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const std::size_t before = server_.Requests().size();
    dir_.Write("site.ini", testing::IniText({"Address=" + c.address, "GrabStart=/many.htm", "MirrorPath=m" +
                                             std::to_string(before), "MaxLevel=2", "MaxTries=0"}));
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.environment = {{"SILTROW_SERVICES", dir_ / "services"}, {"SILTROW_WAIT_LIMIT_MS", "2000"}};
    ProgramResult result = testing::RunBinary(run);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(server_.Requests().size() - before, c.requests);
    const std::string log = dir_.Read("site.LOG");
    // A full table is logged once.
    std::size_t fullLines = 0;
    for (const std::string& line : SplitLines(log, "\r\n")) fullLines += line == "Table full: links not queued";
    EXPECT_EQ(fullLines, c.full ? 1u : 0u);
    // The default shows nowhere in the echo: MaxDocuments is not set.
    EXPECT_EQ(log.find("  MaxDocuments : "), std::string::npos);
    std::filesystem::remove(dir_ / "site.LOG");
  }
}

TEST_F(FirstHourTest, HelpListsEveryKeyAndNamesTheManualPage) {
  ProgramResult result = Run({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  std::vector<std::string> out = SplitLines(result.out);
  for (const char* key : {"Address", "GrabStart", "MirrorPath", "UpdateFile", "Extentions", "MaxLevel", "DefaultName",
                          "GMTOffSet", "MaxTries", "MaxConnect", "FixPaths", "Refresh", "CaFile", "LinkStyle",
                          "Connections", "MaxDocuments"}) {
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [&](const std::string& line) { return line.starts_with("  " + std::string(key) + " "); }),
              1)
        << key;
  }
  const std::string manual = " The manual page: man siltrow (doc/siltrow.1 in the source).";
  EXPECT_NE(std::find(out.begin(), out.end(), manual), out.end()) << result.out;
  EXPECT_NE(result.out.find("Siltrow http://host[:port]/path/ [MirrorPath]"), std::string::npos) << result.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace siltrow

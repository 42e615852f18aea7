// End-to-end runs of the built binary over HTTPS and with the address forms that carry a port:
// a certificate the run can verify is mirrored byte for byte, every other one is refused with
// the copy kept, and the forms with a port name the host in a Host line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/program_runner.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tls_fixture.h"

namespace siltrow {
namespace {

using testing::CertificateFiles;
using testing::MadeCertificates;
using testing::ProgramResult;
using testing::ProgramRun;
using testing::TlsTestServer;

// The bytes \x01 and \xff are neither printable ASCII nor, in the case of \xff, valid UTF-8, so a
// run that filtered or recoded text on its way to disk would fail the byte-for-byte comparison.
const std::string kBody = "<HTML><BODY>over TLS \x01\xff</BODY></HTML>\n";
// Held without a header name because it is matched in three places: the Last-Modified line sent,
// the .meta file beside the copy, and the If-Modified-Since line of the next run.
const std::string kDate = "Tue, 15 Oct 1996 10:00:00 GMT";

// Content-Length is computed from `body`, so the client can tell a whole body from a cut one. The
// test of a cut body writes its response by hand because it must announce no length.
std::string Answer(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nLast-Modified: " + kDate + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// A test writes site.ini with WriteIni, then calls Run, then reads the mirror and the log.
// GoogleTest builds a new fixture for each test, so runs share a directory only within one test,
// which is how a second run finds the first one's copy.
class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so a machine that cannot make the
    // certificates reports skips, not failures.
    if (!MadeCertificates().failure.empty()) GTEST_SKIP() << MadeCertificates().failure;
  }

  // With `caFile` false the CaFile line is left out, and the test CA is then unknown to the run.
  // Robots=False matters to the tests that count requests: an https address would otherwise ask
  // for /robots.txt first.
  void WriteIni(const std::string& address, bool caFile = true) const {
    std::vector<std::string> lines = {"Address=" + address, "GrabStart=/index.htm", "MirrorPath=mirror",
                                      "MaxLevel=1", "MaxTries=0", "MaxConnect=0", "Robots=False"};
    if (caFile) lines.push_back("CaFile=" + MadeCertificates().caFile);
    dir_.Write("site.ini", testing::IniText(lines));
  }

  // `exitCode` is 3 when the start document cannot come.
  ProgramResult Run(int exitCode = 0) const {
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    // Bounds a single wait, while timeoutSeconds below bounds the whole run, so a stalled
    // handshake can end by itself well before the run is stopped.
    run.environment = {{"SILTROW_WAIT_LIMIT_MS", "2000"}};
    run.timeoutSeconds = 20;
    ProgramResult result = testing::RunBinary(run);
    // These are EXPECT checks because the ASSERT macros return without a value and cannot be used
    // in a function that returns a result.
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, exitCode) << result.out << result.err;
    return result;
  }
  std::string Log() const { return dir_.Read("site.LOG"); }

  testing::TempDir dir_;
};

TEST_F(HttpsTest, AVerifiedSiteIsMirroredByteForByteAndRefreshed) {
  TlsTestServer server(MadeCertificates().good, Answer(kBody));
  ASSERT_TRUE(server.ok()) << server.failure();
  std::string address = "https://127.0.0.1:" + std::to_string(server.port());
  WriteIni(address);
  Run();
  EXPECT_EQ(dir_.Read("mirror/index.htm"), kBody);
  EXPECT_EQ(dir_.Read("mirror/index.htm.meta"), kDate + "\r\n");
  // An ASSERT, since indexing an empty list on the next line would be undefined.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nUser-Agent: siltrow/1.2\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_NE(Log().find("  CaFile ..... : " + MadeCertificates().caFile + "\r\n"), std::string::npos);

  // A second server on its own port, with the same mirror directory: the stored copy and its .meta
  // file are what make this run's request conditional.
  TlsTestServer unchanged(MadeCertificates().good, "HTTP/1.0 304 Not Modified\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(unchanged.ok()) << unchanged.failure();
  WriteIni("https://127.0.0.1:" + std::to_string(unchanged.port()));
  Run();
  EXPECT_EQ(dir_.Read("mirror/index.htm"), kBody);
  ASSERT_EQ(unchanged.Requests().size(), 1u);
  // The space before the line break is part of the expected text.
  EXPECT_NE(unchanged.Requests()[0].find("If-Modified-Since: " + kDate + " \r\n"), std::string::npos);
  EXPECT_NE(Log().find("  not modified.\r\n"), std::string::npos);
}

TEST_F(HttpsTest, EveryCertificateThatFailsIsRefusedAndTheCopyKept) {
  struct RefusedCase {
    const char* name;
    const CertificateFiles* files;
    bool caFile;
  };
  // The last case pairs the good certificate with no CaFile, so the missing trust is the one
  // reason left for refusal.
  const RefusedCase cases[] = {
      {"another CA", &MadeCertificates().otherCa, true},
      {"expired", &MadeCertificates().expired, true},
      {"another name", &MadeCertificates().otherName, true},
      {"the system's trust store does not know the test CA", &MadeCertificates().good, false},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so every round starts from the same copy.
    dir_.Write("mirror/index.htm", "the earlier copy");
    TlsTestServer server(*c.files, Answer("<P>must not be stored</P>"));
    ASSERT_TRUE(server.ok()) << server.failure();
    WriteIni("https://127.0.0.1:" + std::to_string(server.port()), c.caFile);
    ProgramResult result = Run(3);
    EXPECT_EQ(dir_.Read("mirror/index.htm"), "the earlier copy");
    EXPECT_NE(Log().find("\r\n  TLS:  "), std::string::npos) << Log();
    EXPECT_NE(Log().find("  NoConnect:  /index.htm\r\n"), std::string::npos) << Log();
    // The refusal comes during the handshake, so no request, not even its path, has reached the
    // server.
    EXPECT_EQ(server.Requests().size(), 0u);
  }
}

TEST_F(HttpsTest, APlainServerOrACutBodyBehindHttpsStoresNothing) {
  dir_.Write("mirror/index.htm", "the earlier copy");
  testing::ScriptedServer plain;
  ASSERT_TRUE(plain.ok());
  // The server speaks plain HTTP to a client that opens with a TLS handshake, so the failure is
  // logged as TLS.
  plain.AnswerOthers(testing::Respond("HTTP/1.0 200 OK", {}, "<P>plain</P>"));
  WriteIni("https://127.0.0.1:" + std::to_string(plain.port()));
  Run(3);
  EXPECT_EQ(dir_.Read("mirror/index.htm"), "the earlier copy");
  EXPECT_NE(Log().find("\r\n  TLS:  "), std::string::npos) << Log();

  // No length, and the TCP connection closed without close_notify: the body may be cut.
  TlsTestServer cut(MadeCertificates().good, "HTTP/1.0 200 OK\r\n\r\n<P>cut", TlsTestServer::Ending::kCutWithoutCloseNotify);
  ASSERT_TRUE(cut.ok()) << cut.failure();
  WriteIni("https://127.0.0.1:" + std::to_string(cut.port()));
  Run(3);
  EXPECT_EQ(dir_.Read("mirror/index.htm"), "the earlier copy");
  // Here the handshake succeeded and a header came, so the log says Incomplete where a refused
  // certificate gives NoConnect.
  EXPECT_NE(Log().find("  Incomplete:  /index.htm\r\n"), std::string::npos) << Log();
}

TEST_F(HttpsTest, TheFormsWithAPortNameTheHostAndABareNameDoesNot) {
  testing::ScriptedServer server;
  ASSERT_TRUE(server.ok());
  // The bare host name carries no port, so the run has to learn the server's port from this file,
  // passed in through SILTROW_SERVICES.
  ASSERT_TRUE(server.WriteServicesFile(dir_ / "services"));
  server.AnswerOthers(testing::Respond("HTTP/1.0 200 OK", {}, "<P>x</P>"));
  const std::string port = std::to_string(server.port());
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:" + port, "Host: 127.0.0.1:" + port + "\r\nUser-Agent: siltrow/1.2\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nConnection: keep-alive\r\n"},
      {"http://localhost:" + port + "/", "Host: localhost:" + port + "\r\nUser-Agent: siltrow/1.2\r\nAccept-Encoding: gzip, deflate, br, zstd\r\nConnection: keep-alive\r\n"},
      {"127.0.0.1", ""},
  };
  std::size_t served = 0;
  for (const auto& [address, hostLine] : cases) {
    SCOPED_TRACE(address);
    dir_.Write("site.ini", testing::IniText({"Address=" + address, "GrabStart=/index.htm", "MirrorPath=mirror",
                                             "Refresh=False", "MaxLevel=1", "Robots=False"}));
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.environment = {{"SILTROW_SERVICES", dir_ / "services"}};
    run.timeoutSeconds = 20;
    EXPECT_EQ(testing::RunBinary(run).exitCode, 0);
    // Waits until the server has counted this round's connection, so that back() below is this
    // round's request. `served` goes 1, 2, 3 over the three cases.
    ASSERT_TRUE(server.WaitForServed(++served, 5000));
    // Today's forms, which send a Host line, speak HTTP/1.1; a bare host name HTTP/1.0.
    EXPECT_EQ(server.Requests().back(),
              std::string("GET /index.htm ") + (hostLine.empty() ? "HTTP/1.0" : "HTTP/1.1") + "\r\n" + hostLine + "\r\n");
    EXPECT_EQ(dir_.Read("mirror/index.htm"), "<P>x</P>");
  }
  // A form that cannot be parsed stops the run before any request.
  dir_.Write("site.ini", testing::IniText({"Address=http://host:http/", "GrabStart=/index.htm", "MirrorPath=mirror"}));
  ProgramRun run;
  run.arguments = {"site.ini"};
  run.workingDirectory = dir_.path();
  ProgramResult result = testing::RunBinary(run);
  EXPECT_EQ(result.exitCode, 1);
  const std::string refusal = "Address should be a host name or an http:// or https:// address! Accepted: ";
  // The leading line break in the search ties the message to the start of a log line.
  EXPECT_NE(Log().rfind("\r\n" + refusal), std::string::npos) << Log();
  EXPECT_TRUE(Log().ends_with(".\r\n")) << Log();
  // `served` is still 3 from the loop, so an equal count shows that the refused address opened no
  // connection to this server.
  EXPECT_EQ(server.ConnectionCount(), served);
}

}  // namespace
}  // namespace siltrow

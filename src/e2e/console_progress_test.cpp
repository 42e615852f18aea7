// The console of a run as a person at a terminal sees it: the progress of a long body on the
// fetch line, replaced by the final text, and none of it in the log or on a console that is no
// terminal; with today's address forms a status line instead of every request's lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/program_runner.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using testing::ProgramResult;
using testing::ProgramRun;
using testing::ScriptedResponse;

constexpr std::size_t kPieces = 8;
constexpr std::size_t kPieceBytes = 512 * 1024;

class ConsoleProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(server_.WriteServicesFile(dir_ / "services"));
    dir_.Write("site.ini", testing::IniText({"Address=127.0.0.1", "GrabStart=/big.bin", "MirrorPath=mirror"}));
  }

  // One run while /big.bin, 4 MiB with its length declared (or not), arrives over some 800 ms.
  ProgramResult Run(bool terminal, bool declared) {
    ScriptedResponse response;
    response.Send(std::string("HTTP/1.0 200 OK\r\n") +
                  (declared ? "Content-Length: " + std::to_string(kPieces * kPieceBytes) + "\r\n" : "") + "\r\n");
    for (std::size_t i = 0; i < kPieces; ++i) response.Pause(100).SendFiller(kPieceBytes);
    if (!declared) response.Close();
    server_.Answer("/big.bin", response);
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.environment = {{"SILTROW_SERVICES", dir_ / "services"}};
    run.stdoutTerminal = terminal;
    ProgramResult result = testing::RunBinary(run);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(dir_.Read("mirror/big.bin").size(), kPieces * kPieceBytes);
    return result;
  }

  testing::TempDir dir_;
  testing::ScriptedServer server_;
};

TEST_F(ConsoleProgressTest, ALongBodyShowsItsProgressOnATerminalOnly) {
  ProgramResult shown = Run(true, true);
  EXPECT_NE(shown.out.find(" MiB ("), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("%)"), std::string::npos) << shown.out;
  // The progress is erased before the final text, which ends the line as before.
  EXPECT_NE(shown.out.find("\b  gotcha.\r\n"), std::string::npos) << shown.out;

  ProgramResult unknownLength = Run(true, false);
  EXPECT_NE(unknownLength.out.find(" MiB"), std::string::npos) << unknownLength.out;
  EXPECT_EQ(unknownLength.out.find("%)"), std::string::npos) << unknownLength.out;

  ProgramResult piped = Run(false, true);
  EXPECT_EQ(piped.out.find(" MiB ("), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find('\b'), std::string::npos);
  EXPECT_NE(piped.out.find("  Code: 200  gotcha.\n"), std::string::npos) << piped.out;
  std::string log = dir_.Read("site.LOG");
  EXPECT_EQ(log.find("MiB ("), std::string::npos);
  EXPECT_EQ(log.find('\b'), std::string::npos);
}

// With today's address forms a terminal shows the status line and the documents that are
// missing, not every request; the log has every line and the summary, and a console that is no
// terminal shows every request as before.
TEST_F(ConsoleProgressTest, TodaysFormsShowAStatusLineAndTheMissingDocumentsOnATerminal) {
  std::string index = "<A HREF=\"gone.htm\">g</A>";
  for (int n = 1; n <= 6; ++n) index += "<A HREF=\"p" + std::to_string(n) + ".htm\">p</A>";
  server_.Answer("/index.htm", testing::Respond("HTTP/1.0 200 OK", {}, index));
  for (int n = 1; n <= 6; ++n) {
    server_.Answer("/p" + std::to_string(n) + ".htm",
                   ScriptedResponse().Pause(120).Send(testing::HttpResponse("HTTP/1.0 200 OK", {}, "page")));
  }
  dir_.Write("site.ini", testing::IniText({"Address=127.0.0.1:" + std::to_string(server_.port()),
                                           "GrabStart=/index.htm", "MirrorPath=mirror", "MaxTries=0"}));
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    std::filesystem::remove_all(dir_ / "mirror");
    std::filesystem::remove(dir_ / "site.LOG");
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.stdoutTerminal = terminal;
    ProgramResult result = testing::RunBinary(run);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string log = dir_.Read("site.LOG");
    EXPECT_NE(log.find("GET /p6.htm HTTP/1.1"), std::string::npos) << log;
    EXPECT_NE(log.find("Done: 7 fetched, 0 not modified, 1 errors"), std::string::npos) << log;
    EXPECT_NE(result.out.find("Done: 7 fetched"), std::string::npos) << result.out;
    if (terminal) {
      EXPECT_EQ(result.out.find("GET /"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find(" of 8 documents, "), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("/gone.htm: Error HTTP/1.0 404"), std::string::npos) << result.out;
    } else {
      EXPECT_NE(result.out.find("GET /p6.htm HTTP/1.1"), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find(" documents, "), std::string::npos) << result.out;
    }
  }
}

}  // namespace
}  // namespace siltrow

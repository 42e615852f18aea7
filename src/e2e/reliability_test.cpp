// End-to-end runs of the built binary where data could be lost or written where it must not:
// a second run on a mirror in use, a run killed or stopped by a signal in the middle of a body,
// a closed standard output, links planted in the mirror, documents named like the run's own
// side and temporary files, control bytes from the server and a host that cannot be found.
// Every case also checks that nothing outside the mirror changed and no earlier copy was lost.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mirror/local_paths.h"
#include "testsupport/file_tree.h"
#include "testsupport/program_runner.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

extern char** environ;

namespace siltrow {
namespace {

using namespace std::string_literals;
using siltrow::testing::FilesOf;
using siltrow::testing::HttpResponse;
using siltrow::testing::ProgramResult;
using siltrow::testing::ProgramRun;
using siltrow::testing::Respond;
using siltrow::testing::ScriptedResponse;
using siltrow::testing::SnapshotTree;
using siltrow::testing::TreeSnapshot;
using Clock = std::chrono::steady_clock;

constexpr const char* kOk = "HTTP/1.0 200 OK";
const std::string kFirstDate = "Last-Modified: Tue, 15 Oct 1996 10:00:00 GMT";
const std::string kSecondDate = "Last-Modified: Wed, 16 Oct 1996 10:00:00 GMT";
const std::string kMirror = "outer/inner/mirror";
const std::string kOldCopy = "<HTML>the earlier copy</HTML>";
// A body long enough to arrive in two parts with a pause between them.
const std::string kNewBody = "<HTML>" + std::string(6000, 'n') + "</HTML>";
constexpr std::size_t kFirstPart = 1000;

// The date of a Last-Modified header line as its side file holds it.
std::string SideFileOf(const std::string& headerLine) { return headerLine.substr(headerLine.find(": ") + 2) + "\r\n"; }

std::string Page(const std::vector<std::string>& hrefs) {
  std::string page = "<HTML><BODY>\n";
  for (const std::string& href : hrefs) page += "<A HREF=\"" + href + "\">x</A>\n";
  return page + "</BODY></HTML>\n";
}

// The new body: its header and first part at once, the rest after `pauseMilliseconds`.
ScriptedResponse SlowBody(int pauseMilliseconds) {
  std::string whole = HttpResponse(kOk, {kSecondDate, "Content-Length: " + std::to_string(kNewBody.size())}, kNewBody);
  std::size_t split = whole.size() - kNewBody.size() + kFirstPart;
  return ScriptedResponse().Send(whole.substr(0, split)).Pause(pauseMilliseconds).Send(whole.substr(split));
}

// The new body's header and first part, then nothing until the client goes: for runs that are
// ended in the middle, so that the server is free for the next run at once.
ScriptedResponse BodyThatStops() {
  std::string whole = HttpResponse(kOk, {kSecondDate, "Content-Length: " + std::to_string(kNewBody.size())}, kNewBody);
  return ScriptedResponse().Send(whole.substr(0, whole.size() - kNewBody.size() + kFirstPart)).Silence(20000);
}

std::int64_t FileSize(const std::string& hostPath) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(hostPath, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

std::size_t Occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Polls `ready` every few milliseconds for at most `milliseconds`.
template <typename Condition>
bool WaitUntil(Condition ready, int milliseconds) {
  auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!ready()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The binary started in the background, so that a test can act while it runs: stdin reads
// end of input, stdout goes to `stdoutFd` (or to /dev/null), stderr to /dev/null. A child
// still running when the object ends is killed and reaped.
class BackgroundRun {
 public:
  BackgroundRun(const std::string& workingDirectory, const std::vector<std::pair<std::string, std::string>>& environment,
                int stdoutFd = -1) {
    // The test's environment with the run's variables in place of any of the same name.
    std::vector<std::string> envTexts;
    for (char** entry = environ; *entry; ++entry) {
      std::string_view text = *entry;
      bool replaced = false;
      for (const auto& [name, value] : environment) replaced = replaced || text.starts_with(name + "=");
      if (!replaced) envTexts.emplace_back(text);
    }
    for (const auto& [name, value] : environment) envTexts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : envTexts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = SILTROW_BINARY;
    std::string argument = "site.ini";
    char* argv[] = {program.data(), argument.data(), nullptr};
    child_ = ::fork();
    if (child_ != 0) return;
    // The child of a fork: only async-signal-safe calls until exec.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, nullptr);
    int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(stdoutFd >= 0 ? stdoutFd : nothing, STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ~BackgroundRun() {
    if (running()) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, &status_, 0);
    }
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  bool started() const { return child_ > 0; }
  bool running() const { return child_ > 0 && !reaped_; }
  bool Signal(int signal) const { return running() && ::kill(child_, signal) == 0; }

  // Waits at most `milliseconds` for the child to end; kills it on overrun. False then.
  bool Wait(int milliseconds) {
    bool ended = WaitUntil(
        [&] {
          reaped_ = reaped_ || ::waitpid(child_, &status_, WNOHANG) == child_;
          return reaped_;
        },
        milliseconds);
    if (!ended) {
      ::kill(child_, SIGKILL);
      reaped_ = ::waitpid(child_, &status_, 0) == child_;
    }
    return ended;
  }
  int exitCode() const { return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  int signal() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

 private:
  pid_t child_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

class ReliabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    dir_.Write("outer/keep.htm", "outside the mirror, one level up");
    dir_.Write(kMirror + "/.keep", "");
    WriteIni({});
  }

  // site.ini: `lines` first, so that they win over the settings below them.
  void WriteIni(const std::vector<std::string>& lines) const {
    dir_.Write("site.ini", testing::ScriptedSiteIni(lines, Mirror()));
  }

  std::string Mirror() const { return dir_ / kMirror; }
  std::string InMirror(const std::string& relative) const { return Mirror() + "/" + relative; }
  std::string Mirrored(const std::string& relative) const { return dir_.Read(kMirror + "/" + relative); }
  std::string Log() const { return dir_.Read("site.LOG"); }
  // The log of the latest run only.
  std::string LastLog() const {
    std::string log = Log();
    std::size_t start = log.rfind("[START]");
    return start == std::string::npos ? std::string() : log.substr(start);
  }
  TreeSnapshot Outside() const { return SnapshotTree(dir_.path(), {kMirror, "site.LOG", "site.upd"}); }
  TreeSnapshot MirrorTree() const { return SnapshotTree(Mirror()); }
  std::vector<std::pair<std::string, std::string>> Environment(int waitLimitMilliseconds = 0) const {
    std::vector<std::pair<std::string, std::string>> environment = {{"SILTROW_SERVICES", dir_ / "services"}};
    if (waitLimitMilliseconds > 0) environment.push_back({"SILTROW_WAIT_LIMIT_MS", std::to_string(waitLimitMilliseconds)});
    return environment;
  }

  ProgramResult RunBinary(int waitLimitMilliseconds = 0) const {
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir_.path();
    run.environment = Environment(waitLimitMilliseconds);
    run.timeoutSeconds = 15;
    ProgramResult result = testing::RunBinary(run);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    return result;
  }
  void RunAndExpectExit(int exitCode, int waitLimitMilliseconds = 0) const {
    ProgramResult result = RunBinary(waitLimitMilliseconds);
    EXPECT_EQ(result.exitCode, exitCode) << result.out << result.err;
  }

  // A first run that stores index.htm as kOldCopy, and the page it links.
  void MirrorOldCopy() {
    server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, kOldCopy + Page({"page2.htm"})));
    server_.Answer("/page2.htm", Respond(kOk, {kFirstDate}, "<HTML>second page</HTML>"));
    RunAndExpectExit(0);
    ASSERT_EQ(FilesOf(MirrorTree()),
              (std::vector<std::string>{".keep", "index.htm", "index.htm.meta", "page2.htm", "page2.htm.meta"}));
  }

  // Waits until the run has stored the first part of the new body into its partial file.
  bool FirstPartArrived() const {
    return WaitUntil([&] { return FileSize(InMirror("index.htm") + std::string(kPartialBodySuffix)) ==
                                  static_cast<std::int64_t>(kFirstPart); },
                     5000);
  }

  std::vector<std::string> PartialFiles() const {
    std::vector<std::string> found;
    for (const std::string& file : FilesOf(MirrorTree())) {
      if (file.find("$PART$") != std::string::npos || file.find("$TEMP$") != std::string::npos) found.push_back(file);
    }
    return found;
  }

  // The whole new body in place of the old copy, the other page as it was, no temporary file
  // left and nothing outside the mirror changed.
  void ExpectNewBodyStored(const TreeSnapshot& outside) const {
    EXPECT_EQ(Mirrored("index.htm"), kNewBody);
    EXPECT_EQ(Mirrored("page2.htm"), "<HTML>second page</HTML>");
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});
    EXPECT_EQ(Outside(), outside);
  }

  testing::TempDir dir_;
  testing::ScriptedServer server_;
  testing::ScopedServices services_{server_, dir_ / "services"};
};

TEST_F(ReliabilityTest, SecondRunOnAMirrorInUseEndsAtOnceAndTouchesNothing) {
  MirrorOldCopy();
  TreeSnapshot outside = Outside();
  server_.Answer("/index.htm", SlowBody(2500));
  BackgroundRun first(dir_.path(), Environment());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(FirstPartArrived());

  // The first run is paused in the middle of the body: whatever changes now is the second's.
  TreeSnapshot during = MirrorTree();
  std::string log = Log();
  Clock::time_point start = Clock::now();
  ProgramResult second = RunBinary();
  EXPECT_LT(MillisecondsSince(start), 2000);
  EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
  EXPECT_NE(second.out.find("Mirror in use by another run: " + Mirror() + "\n"), std::string::npos) << second.out;
  EXPECT_EQ(MirrorTree(), during);
  EXPECT_EQ(Log(), log);
  EXPECT_TRUE(first.running());

  ASSERT_TRUE(first.Wait(10000));
  EXPECT_EQ(first.exitCode(), 0);
  ExpectNewBodyStored(outside);
}

TEST_F(ReliabilityTest, RunKilledInTheBodyLeavesNoLockAndTheEarlierCopy) {
  MirrorOldCopy();
  TreeSnapshot outside = Outside();
  server_.Answer("/index.htm", BodyThatStops());
  {
    BackgroundRun killed(dir_.path(), Environment());
    ASSERT_TRUE(killed.started());
    ASSERT_TRUE(FirstPartArrived());
    ASSERT_TRUE(killed.Signal(SIGKILL));
    ASSERT_TRUE(killed.Wait(5000));
    EXPECT_EQ(killed.signal(), SIGKILL);
  }
  EXPECT_EQ(Mirrored("index.htm"), kOldCopy + Page({"page2.htm"}));

  // The next run takes the mirror and clears what the killed one left.
  server_.Answer("/index.htm", Respond(kOk, {kSecondDate}, kNewBody));
  ProgramResult next = RunBinary();
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_EQ(next.out.find("Mirror in use"), std::string::npos) << next.out;
  ExpectNewBodyStored(outside);
}

TEST_F(ReliabilityTest, StopSignalInTheBodyEndsTheRunByThatSignalWithTheEarlierCopy) {
  MirrorOldCopy();
  TreeSnapshot before = MirrorTree();
  TreeSnapshot outside = Outside();
  for (int stop : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(stop);
    // The server's silence outlasts the wait limit, and the limit is far above what the test
    // allows the run once signalled: only the signal can end the wait in time.
    server_.Answer("/index.htm", BodyThatStops());
    BackgroundRun run(dir_.path(), Environment(6000));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(FirstPartArrived());
    Clock::time_point signalled = Clock::now();
    ASSERT_TRUE(run.Signal(stop));
    ASSERT_TRUE(run.Wait(5000));
    EXPECT_LT(MillisecondsSince(signalled), 2000);
    EXPECT_EQ(run.signal(), stop) << "exit code " << run.exitCode();
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});
    EXPECT_EQ(MirrorTree(), before);
    EXPECT_EQ(Outside(), outside);
  }
}

TEST_F(ReliabilityTest, OneStopSignalEndsTheWaitsOfEveryConnection) {
  // Four documents in flight, each waiting for an answer that does not come: one connection
  // the server holds in silence, the others queued behind it.
  server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page({"a.htm", "b.htm", "c.htm", "d.htm"})));
  for (const char* path : {"/a.htm", "/b.htm", "/c.htm", "/d.htm"}) server_.Answer(path, ScriptedResponse().Silence(20000));
  WriteIni({"Connections=4", "MaxConnect=0", "MaxTries=0"});
  BackgroundRun run(dir_.path(), Environment(15000));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(WaitUntil([&] { return server_.Requests().size() >= 2; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Clock::time_point signalled = Clock::now();
  ASSERT_TRUE(run.Signal(SIGTERM));
  ASSERT_TRUE(run.Wait(5000));
  EXPECT_LT(MillisecondsSince(signalled), 2000);
  EXPECT_EQ(run.signal(), SIGTERM) << "exit code " << run.exitCode();
  EXPECT_EQ(PartialFiles(), std::vector<std::string>{});
  EXPECT_FALSE(dir_.Exists("site.upd"));
}

TEST_F(ReliabilityTest, CtrlCShowsTheQuitHintOnceAndTheRunGoesOn) {
  MirrorOldCopy();
  TreeSnapshot outside = Outside();
  const std::string hint = "Press \"Q\" to quit program between two requests.";
  ProgramResult plain = RunBinary();
  ASSERT_EQ(plain.exitCode, 0) << plain.out << plain.err;
  const std::size_t hintsWithoutCtrlC = Occurrences(plain.out, hint);
  ASSERT_GE(hintsWithoutCtrlC, 1u) << plain.out;

  // Two presses of Ctrl+C in the middle of a body, well within the hint's interval.
  server_.Answer("/index.htm", SlowBody(1500));
  testing::TempDir consoleDir;
  int console = ::open((consoleDir / "console.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(console, 0);
  BackgroundRun run(dir_.path(), Environment(), console);
  ::close(console);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(FirstPartArrived());
  ASSERT_TRUE(run.Signal(SIGINT));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(run.Signal(SIGINT));
  ASSERT_TRUE(run.Wait(10000));
  EXPECT_EQ(run.signal(), 0);
  EXPECT_EQ(run.exitCode(), 0);
  std::string out = consoleDir.Read("console.out");
  EXPECT_EQ(Occurrences(out, hint), hintsWithoutCtrlC + 1) << out;
  // The hint stands on a line of its own.
  EXPECT_NE(out.find("\n" + hint + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Siltrow Halted."), std::string::npos) << out;
  ExpectNewBodyStored(outside);
}

TEST_F(ReliabilityTest, LeftoverTemporaryFilesGoWhateverTheAnswer) {
  MirrorOldCopy();
  const char* const statusLines[] = {"HTTP/1.0 404 Not Found", "HTTP/1.0 304 Not Modified", "HTTP/1.0 500 Oops", kOk};
  server_.Answer("/index.htm", Respond("HTTP/1.0 304 Not Modified"));
  TreeSnapshot outside = Outside();
  for (const char* statusLine : statusLines) {
    SCOPED_TRACE(statusLine);
    server_.Answer("/page2.htm", Respond(statusLine, {kSecondDate}, "<HTML>new second page</HTML>"));
    dir_.Write(kMirror + "/page2.htm" + std::string(kPartialBodySuffix), "left by a killed run");
    dir_.Write(kMirror + "/page2.$TEMP$", "left by a killed rewrite");
    dir_.Write(kMirror + "/index.htm" + std::string(kPartialBodySuffix), "left by a killed run");
    RunAndExpectExit(0);
    EXPECT_EQ(PartialFiles(), std::vector<std::string>{});
    EXPECT_EQ(Mirrored("index.htm"), kOldCopy + Page({"page2.htm"}));
    EXPECT_EQ(Outside(), outside);
  }
  EXPECT_EQ(Mirrored("page2.htm"), "<HTML>new second page</HTML>");
}

TEST_F(ReliabilityTest, ClosedStandardOutputStillStoresAndLogsEverything) {
  struct OutputCase {
    const char* name;
    bool throughHead;  // a shell pipe into `head -c 100`, else a pipe closed before the start
  };
  const OutputCase cases[] = {{"read end closed", false}, {"head -c 100", true}};
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Mirror());
    std::filesystem::remove(dir_ / "site.LOG");
    TreeSnapshot outside = Outside();
    // The pause lets head take its 100 bytes and go before the run writes the rest.
    server_.Answer("/index.htm", ScriptedResponse()
                                     .Pause(300)
                                     .Send(HttpResponse(kOk, {kFirstDate}, Page({"page2.htm", "pic.gif"}))));
    server_.Answer("/page2.htm", Respond(kOk, {kFirstDate}, "<HTML>second page</HTML>"));
    server_.Answer("/pic.gif", Respond(kOk, {kFirstDate}, "GIF89a"));
    int exitCode = -1;
    if (c.throughHead) {
      ProgramRun run;
      run.program = "/bin/bash";
      run.arguments = {"-c", "\"$0\" site.ini | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}", SILTROW_BINARY};
      run.workingDirectory = dir_.path();
      run.environment = Environment();
      ProgramResult result = testing::RunBinary(run);
      ASSERT_TRUE(result.started);
      EXPECT_FALSE(result.timedOut);
      exitCode = result.exitCode;
    } else {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      ::close(ends[0]);
      BackgroundRun run(dir_.path(), Environment(), ends[1]);
      ::close(ends[1]);
      ASSERT_TRUE(run.started());
      ASSERT_TRUE(run.Wait(10000));
      EXPECT_EQ(run.signal(), 0);
      exitCode = run.exitCode();
    }
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Mirrored("page2.htm"), "<HTML>second page</HTML>");
    EXPECT_EQ(Mirrored("pic.gif"), "GIF89a");
    std::string log = LastLog();
    for (const char* line : {"GET /index.htm HTTP/1.0", "GET /page2.htm HTTP/1.0", "GET /pic.gif HTTP/1.0"}) {
      EXPECT_NE(log.find(std::string(line) + "\r\n"), std::string::npos) << line << "\n" << log;
    }
    std::size_t gotchas = 0;
    for (std::size_t at = log.find("  gotcha.\r\n"); at != std::string::npos; at = log.find("  gotcha.\r\n", at + 1)) {
      ++gotchas;
    }
    EXPECT_EQ(gotchas, 3u) << log;
    EXPECT_EQ(Outside(), outside);
  }
}

TEST_F(ReliabilityTest, PlantedLinksInTheMirrorAreNeverWrittenThrough) {
  struct PlantedCase {
    const char* name;  // the link's name in the mirror
    bool fixPaths;
  };
  const PlantedCase cases[] = {
      {"page2.htm.$PART$", false},
      {"page2.htm.meta", false},
      {"index.$TEMP$", true},
  };
  MirrorOldCopy();
  dir_.Write("outer/target.txt", "outside the mirror, the target of a planted link");
  for (const PlantedCase& c : cases) {
    for (bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (dangling ? ", dangling" : ""));
      WriteIni({c.fixPaths ? "FixPaths=True" : "FixPaths=False"});
      std::string planted = InMirror(c.name);
      std::filesystem::remove(planted);
      std::filesystem::create_symlink(dir_ / (dangling ? "outer/made-through-link.txt" : "outer/target.txt"), planted);
      server_.Answer("/index.htm", Respond(kOk, {kSecondDate}, kOldCopy + Page({"page2.htm"})));
      server_.Answer("/page2.htm", Respond(kOk, {kSecondDate}, "new second page, no tags to rewrite"));
      TreeSnapshot outside = Outside();
      RunAndExpectExit(0);
      EXPECT_EQ(Outside(), outside);
      EXPECT_FALSE(std::filesystem::exists(dir_ / "outer/made-through-link.txt"));
      EXPECT_EQ(Mirrored("page2.htm"), "new second page, no tags to rewrite");
      EXPECT_EQ(Mirrored("page2.htm.meta"), SideFileOf(kSecondDate));
      EXPECT_EQ(PartialFiles(), std::vector<std::string>{});
      // The side file, if that was the name, is a file of its own now.
      EXPECT_FALSE(std::filesystem::is_symlink(InMirror("page2.htm.meta")));
      std::filesystem::remove(planted);
    }
  }
}

TEST_F(ReliabilityTest, DocumentsNamedLikeSideOrTemporaryFilesAreSkipped) {
  const std::vector<std::string> reserved = {"a.htm.meta", "a.htm.$PART$", "x$TEMP$.htm"};
  // The reserved names on both sides of the real document, so neither order can harm it.
  server_.Answer("/index.htm", Respond(kOk, {kFirstDate}, Page({reserved[0], "a.htm", reserved[1], reserved[2]})));
  server_.Answer("/a.htm", Respond(kOk, {kFirstDate}, "<HTML>the real a</HTML>"));
  server_.AnswerOthers(Respond(kOk, {kSecondDate}, "a document named like one of the run's own files"));
  TreeSnapshot outside = Outside();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    RunAndExpectExit(0);
    std::string log = LastLog();
    for (const std::string& name : reserved) {
      EXPECT_NE(log.find("  Skipped:  /" + name + "\r\n"), std::string::npos) << name << "\n" << log;
    }
    EXPECT_EQ(Mirrored("a.htm"), "<HTML>the real a</HTML>");
    EXPECT_EQ(Mirrored("a.htm.meta"), SideFileOf(kFirstDate));
    EXPECT_EQ(FilesOf(MirrorTree()),
              (std::vector<std::string>{".keep", "a.htm", "a.htm.meta", "index.htm", "index.htm.meta"}));
    EXPECT_EQ(Outside(), outside);
  }
  for (const std::string& request : server_.Requests()) {
    EXPECT_TRUE(request.starts_with("GET /index.htm ") || request.starts_with("GET /a.htm ")) << request;
  }
}

TEST_F(ReliabilityTest, ControlBytesFromTheServerAreEscapedInTheLog) {
  MirrorOldCopy();
  // Without refresh the server's date of every answer is logged as well.
  WriteIni({"Refresh=False"});
  TreeSnapshot outside = Outside();
  server_.Answer("/index.htm", Respond(kOk, {kSecondDate}, Page({"bad.htm", "after.htm"})));
  server_.Answer("/bad.htm", Respond("HTTP/1.0 404 Not\x1A" "Found\0x"s, {"Last-Modified: Tue,\x1B[2J 15 Oct 1996"}));
  server_.Answer("/after.htm", Respond(kOk, {kSecondDate}, "<HTML>after</HTML>"));
  ProgramResult result = RunBinary();
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  std::string log = LastLog();
  // The escaped lines, and after them the next document's request, date and outcome, whole
  // (in parallel the two documents may end in either order, each with its lines together).
  const std::string bad = "GET /bad.htm HTTP/1.0\r\n\r\nTue,%1B[2J 15 Oct 1996\r\n"
                          "  Error HTTP/1.0 404 Not%1AFound%00x\r\n";
  const std::string after = "GET /after.htm HTTP/1.0\r\n\r\n" + SideFileOf(kSecondDate) + "  gotcha.\r\n";
  if (testing::FetchesInParallel()) {
    EXPECT_NE(log.find(bad), std::string::npos) << log;
    EXPECT_NE(log.find(after), std::string::npos) << log;
  } else {
    EXPECT_NE(log.find(bad + after), std::string::npos) << log;
  }
  for (char raw : {'\x1A', '\x1B', '\0'}) {
    EXPECT_EQ(Log().find(raw), std::string::npos) << static_cast<int>(raw);
    EXPECT_EQ(result.out.find(raw), std::string::npos) << static_cast<int>(raw);
  }
  EXPECT_EQ(Mirrored("after.htm"), "<HTML>after</HTML>");
  EXPECT_EQ(Mirrored("page2.htm"), "<HTML>second page</HTML>");
  EXPECT_EQ(Outside(), outside);
}

TEST_F(ReliabilityTest, HostThatCannotBeFoundIsLoggedAsTheRequestsOutcome) {
  MirrorOldCopy();
  WriteIni({"Address=no-such-host.invalid"});
  TreeSnapshot before = MirrorTree();
  TreeSnapshot outside = Outside();
  ProgramResult result = RunBinary(500);
  EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
  std::string log = LastLog();
  // Each request of each pass, and each followed by its outcome.
  const std::string request = "GET /index.htm HTTP/1.0\r\nIf-Modified-Since: Tue, 15 Oct 1996 10:00:00 GMT \r\n\r\n";
  for (int pass = 1; pass <= 2; ++pass) {
    std::string outcome = request + "  Can't listen..\r\nRetry missed files..(" + std::to_string(pass) + ")\r\n";
    EXPECT_NE(log.find(outcome), std::string::npos) << pass << "\n" << log;
  }
  EXPECT_NE(result.out.find("  Can't listen.."), std::string::npos) << result.out;
  // The resolver's reason, as a connect's would be.
  EXPECT_NE(result.err.find("getaddrinfo: "), std::string::npos) << result.err;
  EXPECT_EQ(MirrorTree(), before);
  EXPECT_EQ(Outside(), outside);
}

}  // namespace
}  // namespace siltrow

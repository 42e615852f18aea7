// Runs the built siltrow binary (or another program) as a child process for end-to-end tests:
// chosen arguments, working directory, extra environment variables and stdin bytes; captures
// stdout, stderr and how the child ended. Every run is bounded: a child still running after
// its time limit is killed, so no test can hang on it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace siltrow::testing {

struct ProgramRun {
  std::vector<std::string> arguments;  // without the program name
  std::string workingDirectory;        // empty: the test's own
  // Added to the test's environment; a name that is already set takes the new value.
  std::vector<std::pair<std::string, std::string>> environment;
  // Fed through a pipe that is closed after them, so the child then reads end of input.
  // They are in the pipe before the child starts, so its first key test sees them.
  std::string stdinBytes;
  // When above 0, stdinBytes are written only this long after the child started (keys that a
  // user presses while the run is under way); stdin stays open until then.
  int stdinDelayMilliseconds = 0;
  bool closeStdin = false;  // the child starts with no stdin at all (stdinBytes unused)
  int timeoutSeconds = 20;
  // stdout is a pseudo-terminal instead of a pipe (what the child writes is captured all the
  // same, its line ends as the terminal turns them: "\r\n").
  bool stdoutTerminal = false;
  std::string program = SILTROW_BINARY;
};

struct ProgramResult {
  std::string out;      // everything written to stdout
  std::string err;      // everything written to stderr
  int exitCode = -1;    // the exit code; -1 when the child did not exit normally
  int signal = 0;       // the signal that ended the child, 0 when none did
  bool timedOut = false;  // the child was killed at its time limit
  bool started = false;   // false when the child could not be created or the program run
};

ProgramResult RunBinary(const ProgramRun& run);

// The text of an INI file for the program: the [Siltrow2] section holding `lines` (such as
// "MaxLevel=2") in order, every line ended by CR LF. The first line of a key wins, so a test
// puts its own lines in front of its defaults. With the environment variable
// SILTROW_TEST_CONNECTIONS set, "Connections=" and its value come first: the build runs the
// end-to-end suites once more so, with documents fetched in parallel.
inline constexpr const char* kConnectionsVariable = "SILTROW_TEST_CONNECTIONS";
std::string IniText(const std::vector<std::string>& lines);
// With SILTROW_TEST_HTTP2=1 the HTTPS suites run once more over HTTP/2: nginx offers h2 on
// its TLS port and "Http2=True" comes first in every INI file.
inline constexpr const char* kHttp2Variable = "SILTROW_TEST_HTTP2";
bool SuitesSpeakHttp2();
// True when the suites run with documents fetched in parallel: their requests reach the server
// in the order the connections get to them, not in table order.
bool FetchesInParallel();
// `targets` as a test compares them: in their order with one connection, sorted with several.
std::vector<std::string> InRequestOrder(std::vector<std::string> targets);

// The INI text of the scripted-server runs of the hostile-server and reliability suites:
// `lines` first, so that they win over the defaults after them (127.0.0.1, /index.htm, the
// mirror `mirror`, GIF, five levels, one retry pass, one connect retry, site.upd).
std::string ScriptedSiteIni(const std::vector<std::string>& lines, const std::string& mirror);

// `text` cut into lines at every `lineEnd`; a final line end does not start another line.
std::vector<std::string> SplitLines(const std::string& text, const std::string& lineEnd = "\n");

}  // namespace siltrow::testing

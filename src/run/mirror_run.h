// One mirror run from start to end: banner, settings, the crawl passes over the URL table and
// the update file. Caller: main, which alone turns the way the run ended into the exit code.
#pragma once

#include <string>
#include <vector>

namespace siltrow {

// Every way a run can end.
enum class RunEnd {
  kCompleted,      // the usage text, --help, -h, --version, or the end of the crawl
  kHalted,         // the Q key between two requests
  kBadSettings,    // the settings cannot be used
  kMirrorInUse,    // another run holds the mirror
  kCannotCreate,   // the mirror directory cannot be created
  kStopped,        // SIGTERM or SIGHUP: main ends the process as that signal would
  kStartMissing,   // the crawl ended without the start document, neither stored nor confirmed
};

// How the run is carried out, beyond its settings.
struct RunOptions {
  // Bounds every wait for the server; 0 or less means the 30 seconds of a normal run.
  int waitLimitMilliseconds = 0;
};

// Runs the program with its command-line arguments (without the program name).
RunEnd RunProgram(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The exit code of each ending: 0 for a completed or halted run, 1 for unusable settings or a
// mirror in use, 3 when the start document was not obtained, 5 when the mirror directory
// cannot be created. A stopped run has none: main
// ends it by its signal.
int ExitCodeOf(RunEnd end);

}  // namespace siltrow

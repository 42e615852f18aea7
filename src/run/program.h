// The program's entry: the command line read, the settings checked, the run started, and the
// exit code of each ending. Caller: main, which alone ends the process.
#pragma once

#include <string>
#include <vector>

#include "run/mirror_run.h"

namespace siltrow {

// Runs the program with its command-line arguments (without the program name).
RunEnd RunProgram(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The exit code of each ending: 0 for a completed or halted run, 1 for unusable settings or a
// mirror in use, 3 when the start document was not obtained, 5 when the mirror directory
// cannot be created. A stopped run has none: main ends it by its signal.
int ExitCodeOf(RunEnd end);

}  // namespace siltrow

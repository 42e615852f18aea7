// One mirror run from start to end: banner, settings, the crawl passes over the URL table,
// the update file and the exit code. Callers: main; the fetch calls CheckQuitKey.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/header_lines.h"

namespace siltrow {

// The state of the crawl, one program-wide record that lives for the whole run.
struct RunState {
  // The table entry being worked on; 0 before the first pick and after the end of each pass.
  std::uint16_t CurrentIndex = 0;
  // Passes that have run past the last entry. Wider than MaxTries, so that MaxTries 255
  // still ends the crawl (after the 256th pass).
  std::uint16_t RetryPass = 0;
  // The header of the latest response, filled by every fetch.
  siltrow::HeaderLines HeaderLines{};
  // Set by the fetch; read only after a status of 200 or 304.
  bool IsHtml = false;
  // The latest fetch result: an HTTP status code, or 0 when no response came.
  std::uint16_t Status = 0;
};

RunState& CurrentRunState();
// Puts the run state back to its start (for tests).
void ResetRunState();

// Runs the program with its command-line arguments (without the program name) and returns
// the exit code of a completed run: 0 for the usage text, --help, -h, --version and the end of
// the crawl. The other ways out (bad settings, the Q key, a mirror directory that cannot be
// made) end the program where they occur.
int RunProgram(const std::vector<std::string>& arguments);

// Returns at once when no key is waiting. On an upper-case Q it writes "Siltrow Halted." and
// ends the program with exit code 0; any other key is discarded with every key still waiting.
void CheckQuitKey();

}  // namespace siltrow

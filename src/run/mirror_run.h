// One mirror run from start to end: banner, settings, the crawl passes over the URL table,
// the update file and the exit code. Callers: main; the fetch calls CheckQuitKey.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace siltrow {

// Runs the program with its command-line arguments (without the program name) and returns
// the exit code of a completed run; the other ways out end the program where they occur.
int RunProgram(const std::vector<std::string>& arguments);

// Returns at once when no key is waiting. On an upper-case Q it writes "Siltrow Halted." and
// ends the program with exit code 0; any other key is discarded with every key still waiting.
void CheckQuitKey();

}  // namespace siltrow

// The process: ending at once with an exit code. Callers: the run (usage, Q key, completed
// run), the settings check (exit 1) and the directory climb (exit 5).
#pragma once

namespace siltrow::host {

// Restores the console and ends the program with `code`, from wherever it is called.
[[noreturn]] void ExitProgram(int code);

}  // namespace siltrow::host

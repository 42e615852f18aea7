// The activity log: every record of a run goes to the log file beside the INI file and to the
// console at once. Callers: the run, the settings, the fetch, the rewrite.
#pragma once

#include <string_view>

#include "support/bounded_text.h"

namespace siltrow {

// LogFileName becomes IniFile up to its last ".", followed by "LOG"; a name without any "."
// gets ".LOG" appended.
void DeriveLogFileName(const Str255& iniFile);
const Str255& LogFileName();
// Empties LogFileName (for tests).
void ResetLog();

// Appends `text` and CR LF to the log file (created when missing; a Ctrl-Z in its last 128
// bytes and all after it are removed first), then writes `text` and a line end on the console.
// File failures are ignored and leave nothing behind. The text is written whole: all but the
// fetch's request text are Str255.
void LogLine(std::string_view text);

}  // namespace siltrow

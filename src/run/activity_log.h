// The activity log: every record of a run goes to the log file beside the INI file and to the
// console at once. Callers: the run, the settings, the fetch, the rewrite.
#pragma once

#include <string_view>

#include "support/bounded_text.h"

namespace siltrow {

// Lines of the log and of the update file end in CR LF, whatever the host's text files use.
inline constexpr std::string_view kFileLineEnd = "\r\n";

// LogFileName becomes IniFile up to its last ".", followed by "LOG"; a name without any "."
// gets ".LOG" appended. Both are cut to 255 characters.
void DeriveLogFileName(const Str255& iniFile);
const Str255& LogFileName();
// Empties LogFileName (for tests).
void ResetLog();

// Appends `text` and CR LF to the log file (created when missing; a Ctrl-Z in its last 128
// bytes and all after it are removed first), then writes `text` and a line end on the console.
// File failures are ignored and leave nothing behind: a log that can be neither opened nor
// created gets nothing, the console copy is written all the same. The text is written whole:
// all but the fetch's request text are Str255.
void LogLine(std::string_view text);

}  // namespace siltrow

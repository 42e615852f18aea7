// Placeholder until the log lands.
#include "run/activity_log.h"
#include "host/console.h"
namespace siltrow {
namespace { Str255 log_file_name; }
void DeriveLogFileName(const Str255& iniFile) { log_file_name = iniFile; }
// Refers to the one stored name, so a reference kept by the caller changes with the next
// DeriveLogFileName or ResetLog.
const Str255& LogFileName() { return log_file_name; }
void ResetLog() { log_file_name.clear(); }
void LogLine(std::string_view text) { host::ConsoleWrite(text); host::ConsoleLineEnd(); }
}  // namespace siltrow

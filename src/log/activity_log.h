// The activity log: every record of a run goes to the log file beside the INI file and to the
// console at once. The run owns the log and lends it to the fetch and the rewrite.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/bounded_text.h"

namespace siltrow {

// Lines of the log and of the update file end in CR LF, whatever the host's text files use.
inline constexpr std::string_view kFileLineEnd = "\r\n";

// IniFile up to its last ".", followed by "LOG"; a name without any "." gets ".LOG" appended.
// Cut to 255 characters.
Str255 DeriveLogFileName(const Str255& iniFile);

// The lines of one call reach the file, and the console, together: calls from several threads
// never mix their lines.
class ActivityLog {
 public:
  explicit ActivityLog(const Str255& fileName) : file_name_(fileName) {}

  const Str255& FileName() const { return file_name_; }

  // Appends `text` and CR LF to the log file (created when missing; a Ctrl-Z in its last 128
  // bytes and all after it are removed first), then writes `text` and a line end on the
  // console. File failures are ignored and leave nothing behind: a log that can be neither
  // opened nor created gets nothing, the console copy is written all the same. The text is
  // written whole: all but the fetch's request text are Str255.
  void LogLine(std::string_view text) const;
  // The same for several lines at once, in one write to the file and one to the console: the
  // lines of documents that ended together.
  void LogLines(const std::vector<std::string>& texts) const;

 private:
  Str255 file_name_;
  mutable std::mutex lock_;
};

}  // namespace siltrow

// The activity log: every record of a run goes to the log file beside the INI file and to the
// console at once. The run owns the log and lends it to the fetch and the rewrite.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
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

  // Appends `text` and CR LF to the log file (created when missing; when it is opened, with
  // the first line, a Ctrl-Z in its last 128 bytes and all after it are removed), then writes
  // `text` and a line end on the console. File failures are ignored and leave nothing behind:
  // a log that can be neither opened nor created gets nothing, the console copy is written all
  // the same. The text is written whole: all but the fetch's request text are Str255.
  void LogLine(std::string_view text) const;
  // The same for several lines at once, in one write to the file and one to the console: the
  // lines of documents that ended together.
  void LogLines(const std::vector<std::string>& texts) const;
  // The same lines to the log file only: for a console that shows a status line instead.
  void RecordLines(const std::vector<std::string>& texts) const;

 private:
  // Writes `bytes` to the log file, opening it first when it is not open; lock_ is held.
  void Append(std::string_view bytes) const;

  Str255 file_name_;
  mutable std::mutex lock_;
  mutable host::File file_;
  mutable std::int64_t known_size_ = -1;  // the log's size after our last write; -1: unknown
};

}  // namespace siltrow

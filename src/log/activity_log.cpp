// The log file is opened, appended to and closed again for every line, so each line is on
// disk when LogLine returns and another program may move or read the log between two lines.
#include "log/activity_log.h"

#include <cstdint>
#include <string>

#include "host/console.h"
#include "host/files.h"

namespace siltrow {
namespace {

// An end-of-file mark that editors of the log's home system leave behind; the next line
// takes its place when it lies within the file's last kCtrlZWindow bytes.
constexpr char kCtrlZ = 26;
constexpr std::int64_t kCtrlZWindow = 128;
constexpr std::string_view kLogExtension = "LOG";

// Removes a Ctrl-Z within the log's last 128 bytes together with all after it, so the next
// line takes its place. False when the log cannot be examined; the caller then writes nothing
// rather than risk earlier lines.
bool CutTrailingCtrlZ(host::File& log) {
  std::int64_t size = log.Size();
  if (size < 0) return false;
  std::int64_t windowStart = size > kCtrlZWindow ? size - kCtrlZWindow : 0;
  char window[kCtrlZWindow];
  std::int64_t windowSize = size - windowStart;
  if (windowSize > 0 && log.ReadAt(windowStart, window, windowSize) == windowSize) {
    for (std::int64_t i = 0; i < windowSize; ++i) {
      if (window[i] == kCtrlZ) return log.Truncate(windowStart + i);
    }
  }
  return true;
}

}  // namespace

Str255 DeriveLogFileName(const Str255& iniFile) {
  Str255 name;
  std::size_t lastDot = iniFile.view().rfind('.');
  if (lastDot == std::string_view::npos) {
    name = iniFile + '.';
  } else {
    name = iniFile.view().substr(0, lastDot + 1);
  }
  name += kLogExtension;
  return name;
}

void ActivityLog::LogLines(const std::vector<std::string>& texts) const {
  if (texts.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  std::string lines;
  std::string console;
  for (const std::string& text : texts) {
    lines.append(text).append(kFileLineEnd);
    console.append(text).append("\n");
  }
  host::File log = host::OpenForAppend(file_name_);
  if (log.IsOpen() && CutTrailingCtrlZ(log)) log.Write(lines);
  log.Close();
  host::ConsoleWrite(console);
}

void ActivityLog::LogLine(std::string_view text) const {
  // Opened in append mode, so that runs sharing a log never overwrite each other's lines; one
  // write per line, since the log is reopened for every line.
  std::lock_guard<std::mutex> hold(lock_);
  host::File log = host::OpenForAppend(file_name_);
  std::string line;
  line.reserve(text.size() + kFileLineEnd.size());
  line.append(text).append(kFileLineEnd);
  if (log.IsOpen() && CutTrailingCtrlZ(log)) log.Write(line);
  log.Close();
  host::ConsoleWriteLine(text);
}

}  // namespace siltrow

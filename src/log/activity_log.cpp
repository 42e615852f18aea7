// The log file is opened with the first line and appended to by one write per call, so each
// line has reached the file when LogLine returns and other programs may read it meanwhile.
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
  std::string lines;
  std::string console;
  for (const std::string& text : texts) {
    lines.append(text).append(kFileLineEnd);
    console.append(text).append("\n");
  }
  std::lock_guard<std::mutex> hold(lock_);
  Append(lines);
  host::ConsoleWrite(console);
}

void ActivityLog::RecordLines(const std::vector<std::string>& texts) const {
  std::string lines;
  for (const std::string& text : texts) lines.append(text).append(kFileLineEnd);
  if (lines.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  Append(lines);
}

void ActivityLog::LogLine(std::string_view text) const {
  std::string line;
  line.reserve(text.size() + kFileLineEnd.size());
  line.append(text).append(kFileLineEnd);
  std::lock_guard<std::mutex> hold(lock_);
  Append(line);
  host::ConsoleWriteLine(text);
}

void ActivityLog::Append(std::string_view bytes) const {
  // Opened in append mode, so that runs sharing a log never overwrite each other's lines, and
  // kept open from the first line on. Before each write the log's size tells whether another
  // program wrote to it since the last line; only then is its end looked at for a Ctrl-Z. A
  // log that cannot be opened is tried again with the next line.
  if (!file_.IsOpen()) {
    file_ = host::OpenForAppend(file_name_);
    known_size_ = -1;
  }
  if (!file_.IsOpen()) return;
  std::int64_t size = file_.Size();
  if (size >= 0 && size != known_size_) size = CutTrailingCtrlZ(file_) ? file_.Size() : -1;
  if (size < 0) return;
  known_size_ = file_.Write(bytes) ? size + static_cast<std::int64_t>(bytes.size()) : -1;
}

}  // namespace siltrow

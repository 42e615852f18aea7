// The program as the command line starts it: the banner, the usage text and the settings;
// a run whose settings can be used goes to the mirror run.
#include "run/program.h"

#include <string_view>

#include "host/console.h"
#include "host/signals.h"
#include "log/activity_log.h"
#include "run/mirror_run.h"
#include "settings/settings.h"
#include "support/bounded_text.h"

namespace siltrow {
namespace {

constexpr std::string_view kBannerName = "Siltrow 1.2Beta - mirrors part of a web site over HTTP/1.0";
constexpr std::string_view kBannerRights =
    "Copyright (c) 2026 The Siltrow developers. Free software under the MIT License.";
constexpr std::string_view kUsageLine = " Usage: Siltrow <IniFile> [GrabPath]";

void ShowBanner() {
  host::ConsoleWriteLine(kBannerName);
  host::ConsoleWriteLine(kBannerRights);
}

void ShowUsage() {
  host::ConsoleLineEnd();
  host::ConsoleWriteLine(kUsageLine);
  host::ConsoleLineEnd();
}

}  // namespace

RunEnd RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
  host::BreakKeysOff();
  host::CatchStopSignals();
  ShowBanner();
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
    ShowUsage();
    return RunEnd::kCompleted;
  }
  if (arguments[0] == "--version") return RunEnd::kCompleted;

  Str255 iniFile(arguments[0]);
  SettingsReading reading = ReadSettings(iniFile, arguments);
  if (!reading.unreadable.empty()) {
    host::ConsoleErrorLine("Can't read " + iniFile.str() + ": " + reading.unreadable);
    return RunEnd::kBadSettings;
  }
  if (!reading.missingSection.empty()) host::ConsoleErrorLine(reading.missingSection);
  if (!reading.refusals.empty()) {
    ActivityLog(DeriveLogFileName(iniFile)).LogLines(reading.refusals);
    return RunEnd::kBadSettings;
  }
  return RunMirror(reading, options);
}

int ExitCodeOf(RunEnd end) {
  switch (end) {
    case RunEnd::kCompleted:
    case RunEnd::kHalted:
      return 0;
    case RunEnd::kBadSettings:
    case RunEnd::kMirrorInUse:
      return 1;
    case RunEnd::kCannotCreate:
      return 5;
    case RunEnd::kStartMissing:
      return 3;
    case RunEnd::kStopped:
      return 128 + host::StopSignal();
  }
  return 0;
}

}  // namespace siltrow

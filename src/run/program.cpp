// The program as the command line starts it: the banner, the usage text and the settings, from
// an INI file or from a URL; a run whose settings can be used goes to the mirror run.
#include "run/program.h"

#include <string_view>

#include "host/console.h"
#include "host/files.h"
#include "host/signals.h"
#include "log/activity_log.h"
#include "run/mirror_run.h"
#include "settings/settings.h"
#include "settings/url_settings.h"
#include "support/bounded_text.h"

namespace siltrow {
namespace {

constexpr std::string_view kBannerName = "Siltrow 1.2Beta - mirrors part of a web site over HTTP/1.0";
constexpr std::string_view kBannerRights =
    "Copyright (c) 2026 The Siltrow developers. Free software under the MIT License.";
constexpr std::string_view kUsageLine = " Usage: Siltrow <IniFile> [GrabPath]";
constexpr std::string_view kUrlUsageLine = "        Siltrow http://host[:port]/path/ [MirrorPath]   (or https://)";
constexpr std::string_view kManualLine = " The manual page: man siltrow (doc/siltrow.1 in the source).";

void ShowBanner() {
  host::ConsoleWriteLine(kBannerName);
  host::ConsoleWriteLine(kBannerRights);
}

void ShowUsage() {
  host::ConsoleLineEnd();
  host::ConsoleWriteLine(kUsageLine);
  host::ConsoleLineEnd();
}

// The usage text of --help: both forms of the command line, the keys, and the manual page.
void ShowHelp() {
  host::ConsoleLineEnd();
  host::ConsoleWriteLine(kUsageLine);
  host::ConsoleWriteLine(kUrlUsageLine);
  host::ConsoleLineEnd();
  host::ConsoleWriteLine(" The keys of the section [Siltrow2] of the INI file:");
  for (const std::string& line : SettingsKeyLines()) host::ConsoleWriteLine(line);
  host::ConsoleLineEnd();
  host::ConsoleWriteLine(kManualLine);
  host::ConsoleLineEnd();
}

// The run of the INI file `iniFile`; `arguments` as the command line gave them.
RunEnd RunIniFile(const Str255& iniFile, const std::vector<std::string>& arguments, const RunOptions& options) {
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

// "siltrow <url> [MirrorPath]": the INI file of the URL is written beside the mirror (an
// existing one is used when it holds the same settings, and never replaced when it holds
// others) and run; its name is said at the end, for the refreshes to come.
RunEnd RunUrl(const std::vector<std::string>& arguments, const RunOptions& options) {
  UrlSettings url = SettingsForUrl(arguments[0], arguments.size() >= 2 ? arguments[1] : std::string());
  if (!url.refusal.empty()) {
    host::ConsoleErrorLine(url.refusal);
    return RunEnd::kBadSettings;
  }
  const std::string iniFile = url.iniFile.str();
  host::Result<std::string> existing = host::ReadWholeFile(iniFile);
  if (existing.ok() && existing.value() != url.iniText) {
    host::ConsoleErrorLine(iniFile + " exists and holds other settings; it stays as it is. Refresh with siltrow " +
                           iniFile + ", or name another mirror directory: siltrow " + arguments[0] + " <MirrorPath>");
    return RunEnd::kBadSettings;
  }
  if (!existing.ok()) {
    // Created new, so that nothing else of that name is ever written through.
    host::File file = host::CreateNew(iniFile);
    const bool opened = file.IsOpen();
    if (!opened || !file.Write(url.iniText) || !file.Close()) {
      if (opened) host::RemoveFile(iniFile);
      host::ConsoleErrorLine("Can't write " + iniFile + ": the settings of the mirror go there, beside it.");
      return RunEnd::kBadSettings;
    }
  }
  RunEnd end = RunIniFile(url.iniFile, {iniFile}, options);
  host::ConsoleWriteLine("The settings are in " + iniFile + ": siltrow " + iniFile + " refreshes the mirror.");
  return end;
}

}  // namespace

RunEnd RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
  host::BreakKeysOff();
  host::CatchStopSignals();
  ShowBanner();
  if (arguments.empty()) {
    ShowUsage();
    return RunEnd::kCompleted;
  }
  if (arguments[0] == "--help" || arguments[0] == "-h") {
    ShowHelp();
    return RunEnd::kCompleted;
  }
  if (arguments[0] == "--version") return RunEnd::kCompleted;
  if (IsUrl(arguments[0])) return RunUrl(arguments, options);
  return RunIniFile(Str255(arguments[0]), arguments, options);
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

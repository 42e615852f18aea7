// The run: start-up, the settings echo, the crawl passes and the end of the run. Every
// document goes through FetchDocument; the fetched HTML pages go to the link scan, which
// queues what they link to.
#include "run/mirror_run.h"

#include <string_view>

#include "crawl/url_table.h"
#include "host/console.h"
#include "host/files.h"
#include "host/process.h"
#include "http/document_fetch.h"
#include "links/link_extraction.h"
#include "run/activity_log.h"
#include "run/settings.h"
#include "support/bounded_text.h"
#include "support/http_date.h"

namespace siltrow {
namespace {

constexpr std::string_view kBannerName = "Siltrow 1.2Beta - mirrors part of a web site over HTTP/1.0";
constexpr std::string_view kBannerRights =
    "Copyright (c) 2026 The Siltrow developers. Free software under the MIT License.";
constexpr std::string_view kUsageLine = " Usage: Siltrow <IniFile> [GrabPath]";
constexpr std::string_view kQuitHint = "Press \"Q\" to quit program between two requests.";
constexpr std::string_view kHaltedMessage = "Siltrow Halted.";

constexpr int kQuitKey = 'Q';
// The start document is level 1; the links found in a level-n page are queued at n + 1.
constexpr std::uint8_t kStartLevel = 1;
constexpr std::uint16_t kStatusOk = 200;
constexpr std::uint16_t kStatusNotModified = 304;
// The date texts of the run are written unshifted: the clock's local time, labelled GMT.
constexpr std::int32_t kDateOffsetHours = 0;

RunState run_state;

void ConsoleLine(std::string_view text) {
  host::ConsoleWrite(text);
  host::ConsoleLineEnd();
}

void ShowBanner() {
  ConsoleLine(kBannerName);
  ConsoleLine(kBannerRights);
}

void ShowUsage() {
  host::ConsoleLineEnd();
  ConsoleLine(kUsageLine);
  host::ConsoleLineEnd();
}

std::string_view TrueFalse(bool value) { return value ? "True" : "False"; }

// The settings of this run, as they were read, at the head of its part of the log.
void LogSettingsEcho(const Settings& settings) {
  LogLine("");
  LogLine("[START]");
  LogLine(Str255("  TimeStamp .. : ") + HttpDate(kDateOffsetHours));
  LogLine("");
  LogLine(Str255("  IniFile .... : ") + settings.IniFile);
  LogLine(Str255("  UpdateFile . : ") + settings.UpdateFile);
  LogLine(Str255("  Address .... : ") + settings.Address);
  LogLine(Str255("  GrabStart .. : ") + settings.GrabStart);
  LogLine(Str255("  MirrorPath . : ") + settings.MirrorPath);
  LogLine(Str255("  Extentions . : ") + settings.Extentions);
  LogLine(Str255("  MaxLevel ... : ") + DecimalText(settings.MaxLevel));
  LogLine(Str255("  DefaultName  : ") + settings.DefaultName);
  LogLine(Str255("  GMTOffset .. : ") + DecimalText(settings.GMTOffSet));
  LogLine(Str255("  MaxTries ... : ") + DecimalText(settings.MaxTries));
  LogLine(Str255("  MaxConnect . : ") + DecimalText(settings.MaxConnect));
  LogLine(Str255("  FixPaths ... : ") + TrueFalse(settings.FixPaths));
  LogLine(Str255("  RefreshMode  : ") + TrueFalse(settings.Refresh));
  LogLine("");
}

// Passes over the table until nothing is pending or the retry passes are used up.
void Crawl(const Settings& settings) {
  for (;;) {
    CheckQuitKey();
    run_state.CurrentIndex = NextPending(run_state.CurrentIndex);
    if (run_state.CurrentIndex <= UrlCount()) {
      Str255 path = EntryAt(run_state.CurrentIndex).Path;
      std::uint8_t level = EntryAt(run_state.CurrentIndex).Level;
      run_state.Status = FetchDocument(settings.Address, path, settings.MirrorPath,
                                       run_state.HeaderLines, run_state.IsHtml);
      if (run_state.Status == kStatusOk || run_state.Status == kStatusNotModified) {
        if (run_state.IsHtml) ProcessDocument(path, settings.MirrorPath, level);
        EntryAt(run_state.CurrentIndex).Done = true;
      }
    } else {
      run_state.CurrentIndex = 0;
      ++run_state.RetryPass;
      LogLine(Str255("Retry missed files..(") + DecimalText(run_state.RetryPass) + ")");
    }
    if (PendingCount() == 0 || run_state.RetryPass > settings.MaxTries) return;
  }
}

// The finishing time of a completed run, for whoever schedules the next one. Failures are
// not reported: the run itself is complete.
void WriteUpdateFile(const Settings& settings) {
  if (settings.UpdateFile.empty()) return;
  host::File update = host::CreateOrReplace(settings.UpdateFile);
  if (update.IsOpen() && update.Write(HttpDate(kDateOffsetHours))) update.Write(kFileLineEnd);
  update.Close();
}

}  // namespace

RunState& CurrentRunState() { return run_state; }

void ResetRunState() { run_state = RunState{}; }

int RunProgram(const std::vector<std::string>& arguments) {
  host::BreakKeysOff();
  ShowBanner();
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
    ShowUsage();
    return 0;
  }
  if (arguments[0] == "--version") return 0;

  ClearTable();
  Settings& settings = CurrentSettings();
  settings.IniFile = std::string_view(arguments[0]);
  DeriveLogFileName(settings.IniFile);
  ReadSettings(arguments);
  host::ConsoleLineEnd();
  LogSettingsEcho(settings);
  ConsoleLine(kQuitHint);
  host::ConsoleLineEnd();

  AddUrl(settings.GrabStart, kStartLevel);
  run_state.RetryPass = 0;
  run_state.CurrentIndex = 0;
  Crawl(settings);
  WriteUpdateFile(settings);
  return 0;
}

void CheckQuitKey() {
  if (!host::KeyWaiting()) return;
  if (host::ReadKey() == kQuitKey) {
    ConsoleLine(kHaltedMessage);
    host::ExitProgram(0);
  }
  while (host::KeyWaiting()) host::ReadKey();
}

}  // namespace siltrow

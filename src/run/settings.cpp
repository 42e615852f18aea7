// ReadSettings: defaults first, then the twelve keys of [Siltrow2], then the command line,
// then the one check and the two adjustments the rest of the program relies on.
#include "run/settings.h"

#include <memory>
#include <string_view>

#include "host/process.h"
#include "run/activity_log.h"
#include "support/ini_reader.h"

namespace siltrow {
namespace {

constexpr std::uint16_t kIniBufferSize = 10240;
constexpr std::string_view kSection = "Siltrow2";
// The link scan looks for this word among the wanted extensions; it is always there.
constexpr std::string_view kHtmlExtension = "HTM ";
constexpr int kBadSettingsExitCode = 1;

Settings settings;

void ReadText(IniReader& reader, std::string_view key, Str255& field) {
  IniRead(reader, Str255(key), Str255(kSection), field);
}

// The number is read whole and the field keeps the low 8 bits, so 300 gives 44 and -1 gives 255.
void ReadByte(IniReader& reader, std::string_view key, std::uint8_t& field) {
  std::int32_t value = field;
  if (IniRead(reader, Str255(key), Str255(kSection), value)) {
    field = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
  }
}

void ReadNumber(IniReader& reader, std::string_view key, std::int32_t& field) {
  IniRead(reader, Str255(key), Str255(kSection), field);
}

void ReadFlag(IniReader& reader, std::string_view key, bool& field) {
  IniRead(reader, Str255(key), Str255(kSection), field);
}

[[noreturn]] void RefuseSettings(std::string_view message) {
  LogLine(message);
  host::ExitProgram(kBadSettingsExitCode);
}

}  // namespace

Settings& CurrentSettings() { return settings; }

void ResetSettings() { settings = Settings{}; }

void ReadSettings(const std::vector<std::string>& arguments) {
  Str255 iniFile = settings.IniFile;
  settings = Settings{};
  settings.IniFile = iniFile;

  std::unique_ptr<IniReader> reader = IniOpen(kIniBufferSize, settings.IniFile);
  if (!reader) RefuseSettings("Not enough memory!");
  ReadText(*reader, "Address", settings.Address);
  ReadText(*reader, "GrabStart", settings.GrabStart);
  ReadText(*reader, "MirrorPath", settings.MirrorPath);
  ReadText(*reader, "UpdateFile", settings.UpdateFile);
  ReadText(*reader, "Extentions", settings.Extentions);
  ReadByte(*reader, "MaxLevel", settings.MaxLevel);
  ReadText(*reader, "DefaultName", settings.DefaultName);
  ReadNumber(*reader, "GMTOffSet", settings.GMTOffSet);
  ReadByte(*reader, "MaxTries", settings.MaxTries);
  ReadByte(*reader, "MaxConnect", settings.MaxConnect);
  ReadFlag(*reader, "FixPaths", settings.FixPaths);
  ReadFlag(*reader, "Refresh", settings.Refresh);
  IniClose(reader);

  settings.Extentions = Str255(kHtmlExtension) + settings.Extentions;
  if (arguments.size() == 2) settings.GrabStart = std::string_view(arguments[1]);
  if (!settings.GrabStart.StartsWith("/")) RefuseSettings("GrabStart should be a complete path!");
  // The fetch appends URL paths, which begin with "/", directly to the mirror directory.
  if (settings.MirrorPath.back() == '\\') settings.MirrorPath.PopBack();
}

}  // namespace siltrow

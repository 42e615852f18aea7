// ReadSettings: defaults first, then the twelve keys of [Siltrow2], then the command line,
// then the one check and the two adjustments the rest of the program relies on.
#include "settings/settings.h"

#include <memory>
#include <string_view>
#include <variant>

#include "support/ini_reader.h"

namespace siltrow {
namespace {

constexpr std::uint16_t kIniBufferSize = 10240;
constexpr std::string_view kSection = "Siltrow2";
// The link scan looks for this word among the wanted extensions; it is always there.
constexpr std::string_view kHtmlExtension = "HTM ";

// Text, 32-bit numbers and flags go straight into their field; a key that is not found
// leaves the field as it was.
template <typename Field>
void ReadField(IniReader& reader, std::string_view key, Field& field) {
  IniRead(reader, Str255(key), Str255(kSection), field);
}
// The number is read whole and the field keeps the low 8 bits, so 300 gives 44 and -1 gives 255.
void ReadField(IniReader& reader, std::string_view key, std::uint8_t& field) {
  std::int32_t value = field;
  if (IniRead(reader, Str255(key), Str255(kSection), value)) {
    field = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
  }
}

struct SettingKey {
  std::string_view key;
  std::variant<Str255 Settings::*, std::uint8_t Settings::*, std::int32_t Settings::*, bool Settings::*> field;
};

// The keys of the section, in the order in which they are read.
const SettingKey kSettingKeys[] = {
    {"Address", &Settings::Address},       {"GrabStart", &Settings::GrabStart},
    {"MirrorPath", &Settings::MirrorPath}, {"UpdateFile", &Settings::UpdateFile},
    {"Extentions", &Settings::Extentions}, {"MaxLevel", &Settings::MaxLevel},
    {"DefaultName", &Settings::DefaultName}, {"GMTOffSet", &Settings::GMTOffSet},
    {"MaxTries", &Settings::MaxTries},     {"MaxConnect", &Settings::MaxConnect},
    {"FixPaths", &Settings::FixPaths},     {"Refresh", &Settings::Refresh},
};

}  // namespace

SettingsReading ReadSettings(const Str255& iniFile, const std::vector<std::string>& arguments) {
  SettingsReading reading;
  Settings& settings = reading.settings;
  settings.IniFile = iniFile;

  std::unique_ptr<IniReader> reader = IniOpen(kIniBufferSize, settings.IniFile);
  if (!reader) {
    reading.refusal = "Not enough memory!";
    return reading;
  }
  for (const SettingKey& setting : kSettingKeys) {
    std::visit([&](auto member) { ReadField(*reader, setting.key, settings.*member); }, setting.field);
  }
  IniClose(reader);

  settings.Extentions = Str255(kHtmlExtension) + settings.Extentions;
  if (arguments.size() == 2) settings.GrabStart = std::string_view(arguments[1]);
  if (!settings.GrabStart.StartsWith("/")) {
    reading.refusal = "GrabStart should be a complete path!";
    return reading;
  }
  // The fetch appends URL paths, which begin with "/", directly to the mirror directory.
  if (settings.MirrorPath.back() == '\\') settings.MirrorPath.PopBack();
  // Without a mirror directory every document would land below the file system's root.
  if (settings.MirrorPath.empty()) reading.refusal = "MirrorPath should name a directory!";
  return reading;
}

}  // namespace siltrow

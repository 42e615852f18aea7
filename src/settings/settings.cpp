// ReadSettings: defaults first, then the twelve keys of [Siltrow2], then the command line,
// then the one check and the two adjustments the rest of the program relies on.
#include "settings/settings.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "host/files.h"
#include "support/ini_reader.h"
#include "support/server_address.h"

namespace siltrow {
namespace {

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

constexpr std::string_view kExtentionsKey = "Extentions";

// The keys of the section, in the order in which they are read.
const SettingKey kSettingKeys[] = {
    {"Address", &Settings::Address},       {"GrabStart", &Settings::GrabStart},
    {"MirrorPath", &Settings::MirrorPath}, {"UpdateFile", &Settings::UpdateFile},
    {kExtentionsKey, &Settings::Extentions}, {"MaxLevel", &Settings::MaxLevel},
    {"DefaultName", &Settings::DefaultName}, {"GMTOffSet", &Settings::GMTOffSet},
    {"MaxTries", &Settings::MaxTries},     {"MaxConnect", &Settings::MaxConnect},
    {"FixPaths", &Settings::FixPaths},     {"Refresh", &Settings::Refresh},
};
// The usual spelling of Extentions, read as another name of it.
constexpr std::string_view kExtensionsSpelling = "Extensions";
// Keys beyond the twelve: each takes effect, and shows in the echo, only when it is set.
constexpr std::string_view kCaFileKey = "CaFile";
constexpr std::string_view kLinkStyleKey = "LinkStyle";
constexpr std::string_view kConnectionsKey = "Connections";
constexpr std::int32_t kMostConnections = 16;
constexpr std::string_view kMaxDocumentsKey = "MaxDocuments";
// A million paths of 255 bytes keep the table within a few hundred megabytes.
constexpr std::int32_t kMostDocuments = 1000000;

bool SameName(std::string_view a, std::string_view b) { return UpperCase(Str255(a)) == UpperCase(Str255(b)); }

bool IsKnownKey(const Str255& key) {
  for (const SettingKey& setting : kSettingKeys) {
    if (SameName(key, setting.key)) return true;
  }
  for (std::string_view extra : {kExtensionsSpelling, kCaFileKey, kLinkStyleKey, kConnectionsKey, kMaxDocumentsKey}) {
    if (SameName(key, extra)) return true;
  }
  return false;
}

// The spelling of the extension list that the file names first, so that the first line of
// either counts, as for any key.
std::string_view ExtensionsKey(const std::vector<Str255>& keys) {
  for (const Str255& key : keys) {
    if (SameName(key, kExtensionsSpelling)) return kExtensionsSpelling;
    if (SameName(key, kExtentionsKey)) break;
  }
  return kExtentionsKey;
}

template <typename Value>
std::optional<Value> ReadOptional(IniReader& reader, std::string_view key) {
  Value value{};
  if (!IniRead(reader, Str255(key), Str255(kSection), value)) return std::nullopt;
  return value;
}

}  // namespace

SettingsReading ReadSettings(const Str255& iniFile, const std::vector<std::string>& arguments) {
  SettingsReading reading;
  Settings& settings = reading.settings;
  settings.IniFile = iniFile;

  host::Result<std::string> bytes = host::ReadWholeFile(settings.IniFile.view());
  if (!bytes.ok()) {
    reading.unreadable = bytes.reason();
    return reading;
  }
  std::unique_ptr<IniReader> reader = IniFromBytes(std::move(bytes).value());
  if (!reader) {
    reading.refusal = "Not enough memory!";
    return reading;
  }
  if (!IniHasSection(*reader, Str255(kSection))) {
    reading.missingSection = "No section [" + std::string(kSection) + "] in " + settings.IniFile.str();
  }
  std::vector<Str255> keys = IniKeys(*reader, Str255(kSection));
  for (const SettingKey& setting : kSettingKeys) {
    std::string_view key = setting.key == kExtentionsKey ? ExtensionsKey(keys) : setting.key;
    std::visit([&](auto member) { ReadField(*reader, key, settings.*member); }, setting.field);
  }
  settings.CaFile = ReadOptional<Str255>(*reader, kCaFileKey);
  settings.LinkStyle = ReadOptional<Str255>(*reader, kLinkStyleKey);
  settings.Connections = ReadOptional<std::int32_t>(*reader, kConnectionsKey);
  settings.MaxDocuments = ReadOptional<std::int32_t>(*reader, kMaxDocumentsKey);
  IniClose(reader);
  for (const Str255& key : keys) {
    if (!IsKnownKey(key)) reading.unknownKeys.push_back(key);
  }

  settings.Extentions = Str255(kHtmlExtension) + settings.Extentions;
  if (arguments.size() == 2) settings.GrabStart = std::string_view(arguments[1]);
  if (!settings.GrabStart.StartsWith("/")) {
    reading.refusal = "GrabStart should be a complete path!";
    return reading;
  }
  // The fetch appends URL paths, which begin with "/", directly to the mirror directory.
  if (settings.MirrorPath.back() == '\\') settings.MirrorPath.PopBack();
  // Without a mirror directory every document would land below the file system's root.
  if (settings.MirrorPath.empty()) {
    reading.refusal = "MirrorPath should name a directory!";
    return reading;
  }
  std::optional<ServerAddress> server = ParseServerAddress(settings.Address.view());
  if (!server) {
    reading.refusal = "Address should be a host name or an http:// or https:// address!";
    return reading;
  }
  reading.server = *server;
  if (settings.LinkStyle && !SameName(*settings.LinkStyle, "Local") && !SameName(*settings.LinkStyle, "Relative")) {
    reading.refusal = "LinkStyle should be Local or Relative!";
    return reading;
  }
  if (settings.Connections && (*settings.Connections < 1 || *settings.Connections > kMostConnections)) {
    reading.refusal = "Connections should be a number from 1 to 16!";
    return reading;
  }
  if (settings.MaxDocuments && (*settings.MaxDocuments < 1 || *settings.MaxDocuments > kMostDocuments)) {
    reading.refusal = "MaxDocuments should be a number from 1 to 1000000!";
    return reading;
  }
  return reading;
}

bool RelativeLinks(const Settings& settings) {
  return settings.FixPaths && settings.LinkStyle && SameName(*settings.LinkStyle, "Relative");
}

}  // namespace siltrow

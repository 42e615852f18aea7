// The settings of a run: the record, its defaults, the INI section [Siltrow2] and the command
// line. The run reads them once at start-up and hands each module the values it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bounded_text.h"
#include "support/server_address.h"

namespace siltrow {

struct Settings {
  Str255 IniFile;
  Str255 Address;
  Str255 GrabStart;
  Str255 MirrorPath;
  Str255 UpdateFile;
  Str255 Extentions;
  std::uint8_t MaxLevel = 5;
  Str255 DefaultName = "Index.htm";
  std::int32_t GMTOffSet = 0;
  std::uint8_t MaxTries = 3;
  std::uint8_t MaxConnect = 3;
  bool FixPaths = false;
  bool Refresh = true;
  // Keys beyond the twelve, empty when the INI file does not set them.
  std::optional<Str255> CaFile;             // PEM file of the CAs that HTTPS trusts
  std::optional<Str255> LinkStyle;          // "Local" or "Relative", with FixPaths
  std::optional<std::int32_t> Connections;  // documents in flight at once, 1 to 16
  std::optional<std::int32_t> MaxDocuments; // capacity of the URL table, 1 to 1000000
};

// The settings and what was made of them: Address parsed once, for every part that needs it.
struct SettingsReading {
  Settings settings;
  // Address in its parsed form, when the settings can be used.
  ServerAddress server;
  // Empty when the settings can be used; otherwise the line to log before the run ends with
  // exit code 1 ("Not enough memory!", "GrabStart should be a complete path!", "MirrorPath
  // should name a directory!").
  std::string_view refusal;
  // Not empty when the INI file cannot be read: the system's reason. The run then ends with
  // exit code 1 before it creates any file.
  std::string unreadable;
  // "No section [Siltrow2] in <file>" when the INI file was read but has no such section (its
  // keys then all keep their defaults); empty otherwise. The run goes on.
  std::string missingSection;
  // Keys of [Siltrow2] that the program does not know, as the file writes them.
  std::vector<Str255> unknownKeys;
};

// Every field from the defaults, then the INI file `iniFile` and the command line (`arguments`
// without the program name; the second one replaces GrabStart when there are exactly two).
// Afterwards Extentions begins with "HTM " and MirrorPath has lost one trailing "\"; a
// MirrorPath that is then empty is refused.
// "Extensions" is read as another spelling of Extentions (the first line of either counts).
SettingsReading ReadSettings(const Str255& iniFile, const std::vector<std::string>& arguments);

// True when FixPaths is on and LinkStyle says Relative.
bool RelativeLinks(const Settings& settings);

}  // namespace siltrow

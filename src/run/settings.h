// The settings of a run: the record, its defaults, the INI section [Siltrow2] and the command
// line. The run calls ReadSettings once at start-up; every other module only reads Settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bounded_text.h"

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
};

// The program-wide settings record.
Settings& CurrentSettings();
// Puts every field, IniFile included, back to its default (for tests).
void ResetSettings();

// Sets every field but IniFile from the defaults, the INI file named by IniFile and the
// command line (`arguments` without the program name; the second one replaces GrabStart when
// there are exactly two). Afterwards Extentions begins with "HTM " and MirrorPath has lost one
// trailing "\". Returns only when the settings can be used; otherwise logs "Not enough
// memory!" or "GrabStart should be a complete path!" and ends the program with exit code 1.
void ReadSettings(const std::vector<std::string>& arguments);

}  // namespace siltrow

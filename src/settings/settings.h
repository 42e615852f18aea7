// The settings of a run: the record, its defaults, the INI section [Siltrow2], the command
// line, and the one key table that reads them, echoes them into the log and lists them in the
// usage text. The run reads them once at start-up and hands each module the values it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/requisite_hosts.h"
#include "support/address_map.h"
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
  std::optional<bool> Robots;               // read robots.txt (today's address forms; True when unset)
  std::optional<std::int32_t> RequestPause; // milliseconds between two requests to the server
  std::optional<bool> FullConsole;          // every request's lines on a terminal too
  std::optional<Str255> Resolve;            // host:port:address entries connected to as given
  std::optional<Str255> RequisiteHosts;     // other hosts whose requisites are fetched: *, none or names
  std::optional<bool> Http2;                // https:// speaks HTTP/2 when the server offers it (True when unset)
};

// The settings and what was made of them: Address parsed once, for every part that needs it.
struct SettingsReading {
  Settings settings;
  // Address in its parsed form, when the settings can be used.
  ServerAddress server;
  // Resolve in its parsed form; empty when it is not set (or cannot be used).
  AddressMap resolve;
  // RequisiteHosts in its parsed form: every host when it is not set with today's address
  // forms; none with a bare host name, which never asks another host.
  siltrow::RequisiteHosts requisiteHosts;
  // Empty when the settings can be used; otherwise every problem found, one line each, for the
  // log before the run ends with exit code 1 ("GrabStart should be a complete path!",
  // "MirrorPath should name a directory!", ...).
  std::vector<std::string> refusals;
  // Not empty when the INI file cannot be read: the system's reason. The run then ends with
  // exit code 1 before it creates any file.
  std::string unreadable;
  // "No section [Siltrow2] in <file>" when the INI file was read but has no such section (its
  // keys then all keep their defaults); empty otherwise. The run goes on.
  std::string missingSection;
  // Keys of [Siltrow2] that the program does not know, as the file writes them.
  std::vector<Str255> unknownKeys;
  // Values that were read in a way the writer may not expect (FixPaths=yes read as False,
  // MaxLevel=300 read as 44, ...), one console line each; the run goes on.
  std::vector<std::string> warnings;
};

// Every field from the defaults, then the INI file `iniFile` and the command line (`arguments`
// without the program name; the second one replaces the start path when there are exactly
// two). An http:// or https:// Address may end in the start path, which then stands for a
// GrabStart that is not given. Afterwards Extentions begins with "HTM " and MirrorPath has lost
// one trailing "\"; a MirrorPath that is then empty is refused.
// "Extensions" is read as another spelling of Extentions (the first line of either counts).
SettingsReading ReadSettings(const Str255& iniFile, const std::vector<std::string>& arguments);

// The lines of the settings echo from "  IniFile .... : " on: one per key, each label 17
// characters, the keys beyond the twelve only when they are set.
std::vector<std::string> SettingsEchoLines(const Settings& settings);

// One line per key for the usage text: the key and what it takes.
std::vector<std::string> SettingsKeyLines();

// True when FixPaths is on and LinkStyle says Relative.
bool RelativeLinks(const Settings& settings);

// The capacity of the URL table with today's address forms when MaxDocuments is not set: the
// table is hashed and its memory grows with what it holds, so the bound can fit a documentation
// site.
inline constexpr std::int32_t kTodaysMaxDocuments = 100000;

// MaxDocuments when it is set; kTodaysMaxDocuments with today's address forms; nothing for a
// bare host name, whose table keeps its classic size.
std::optional<std::int32_t> MaxDocumentsOf(const SettingsReading& reading);

// An http:// or https:// Address split at the first "/" after the scheme: the server's part
// and the start path that the address ends in (without a "#" part, which names a place in the
// page). Any other form, and one without a path, has an empty path.
struct AddressParts {
  std::string_view server;
  std::string_view path;
};
AddressParts SplitAddress(std::string_view address);

// True when `text` begins with http:// or https://, in any letter case: a URL of today's web.
bool IsUrl(std::string_view text);

// True for an Extentions word that asks for documents of every type: "*", "*.*" or "ALL" in any
// letter case.
bool MeansEveryType(std::string_view word);

// The Extentions words as the link scan reads them: with today's address forms (`todays`) every
// word of MeansEveryType becomes "*", which the scan reads as every type; a bare host name
// reads the words as they stand.
Str255 FollowedExtensions(const Settings& settings, bool todays);

}  // namespace siltrow

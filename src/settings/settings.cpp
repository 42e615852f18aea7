// ReadSettings: defaults first, then the keys of [Siltrow2], then the command line, then the
// checks and the adjustments the rest of the program relies on. One table names every key:
// how it is read, how the echo labels it and what the usage text says of it.
#include "settings/settings.h"

#include <algorithm>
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
// Between the two blanks that open an echo label and the " : " that ends it, the name and its
// filler (a blank, then dots) take this many characters: every label is 17 wide.
constexpr std::size_t kEchoNameWidth = 12;
// The key and the blanks after it, at the head of each line of the usage text.
constexpr std::size_t kKeyColumnWidth = 16;

constexpr std::int32_t kMostConnections = 16;
// A million paths of 255 bytes keep the table within a few hundred megabytes.
constexpr std::int32_t kMostDocuments = 1000000;
constexpr std::int32_t kLongestRequestPause = 60000;

constexpr std::string_view kGrabStartMessage = "GrabStart should be a complete path!";
// Below the 255 characters of a line by "Resolve=" and a margin for blanks around "=".
constexpr std::size_t kLongestResolve = 240;
constexpr std::string_view kResolveMessage =
    "Resolve should be host:port:address, such as cdn.localhost:443:127.0.0.1 or cdn.localhost:443:[::1], "
    "entries separated by blanks or commas";

using Field = std::variant<Str255 Settings::*, std::uint8_t Settings::*, std::int32_t Settings::*, bool Settings::*,
                           std::optional<Str255> Settings::*, std::optional<std::int32_t> Settings::*,
                           std::optional<bool> Settings::*>;

struct SettingKey {
  std::string_view key;    // as the INI file names it
  std::string_view label;  // as the echo names it
  Field field;
  std::string_view help;   // empty for IniFile, which the command line gives
};

constexpr std::string_view kExtentionsKey = "Extentions";
// The usual spelling of Extentions, read as another name of it.
constexpr std::string_view kExtensionsSpelling = "Extensions";

// Every key, in the order of the echo. The twelve come first; the keys after them take effect,
// and show in the echo, only when they are set.
const SettingKey kSettingKeys[] = {
    {"IniFile", "IniFile", &Settings::IniFile, ""},
    {"UpdateFile", "UpdateFile", &Settings::UpdateFile, "file that receives the time each completed run ended"},
    {"Address", "Address", &Settings::Address, "host, host:port, or http[s]://host[:port][/start path]"},
    {"GrabStart", "GrabStart", &Settings::GrabStart, "path of the start document, such as /index.html"},
    {"MirrorPath", "MirrorPath", &Settings::MirrorPath, "local directory that receives the mirror"},
    {kExtentionsKey, "Extentions", &Settings::Extentions, "extensions followed besides HTML (GIF JPG); * for all"},
    {"MaxLevel", "MaxLevel", &Settings::MaxLevel, "deepest link level followed, 0 to 255 (5)"},
    {"DefaultName", "DefaultName", &Settings::DefaultName, "local name of a directory's document (Index.htm)"},
    {"GMTOffSet", "GMTOffset", &Settings::GMTOffSet, "hours between local time and GMT, echoed only (0)"},
    {"MaxTries", "MaxTries", &Settings::MaxTries, "retry passes over documents not obtained, 0 to 255 (3)"},
    {"MaxConnect", "MaxConnect", &Settings::MaxConnect, "connection attempts per document, 0 to 255 (3)"},
    {"FixPaths", "FixPaths", &Settings::FixPaths, "True: stored pages link to the local copies (False)"},
    {"Refresh", "RefreshMode", &Settings::Refresh, "True: ask only for documents changed since stored (True)"},
    {"CaFile", "CaFile", &Settings::CaFile, "PEM file of the CAs that https:// trusts (the system's)"},
    {"LinkStyle", "LinkStyle", &Settings::LinkStyle, "Local or Relative: the links FixPaths writes (Local)"},
    {"Connections", "Connections", &Settings::Connections, "documents fetched at once, 1 to 16 (1)"},
    {"MaxDocuments", "MaxDocuments", &Settings::MaxDocuments,
     "most documents, 1 to 1000000 (512; 100000 with http[s]://)"},
    {"Robots", "Robots", &Settings::Robots, "False: robots.txt is not read (True with host:port, http[s]://)"},
    {"RequestPause", "RequestPause", &Settings::RequestPause,
     "milliseconds between two requests to the server, 0 to 60000 (0)"},
    {"FullConsole", "FullConsole", &Settings::FullConsole, "True: a terminal shows every request's lines (False)"},
    {"Resolve", "Resolve", &Settings::Resolve,
     "host:port:address list: connect there, still naming the host (none)"},
    {"RequisiteHosts", "OtherHosts", &Settings::RequisiteHosts,
     "other hosts whose requisites are fetched: *, none or names, .domain (* with http[s]://)"},
    {"Http2", "Http2", &Settings::Http2, "False: https:// never speaks HTTP/2, even when the server offers it (True)"},
};

bool SameName(std::string_view a, std::string_view b) { return UpperCase(Str255(a)) == UpperCase(Str255(b)); }

bool IsKnownKey(const Str255& key) {
  if (SameName(key, kExtensionsSpelling)) return true;
  for (const SettingKey& setting : kSettingKeys) {
    if (!setting.help.empty() && SameName(key, setting.key)) return true;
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

// One key of the file read into its field: a key that is not found leaves the field as it was.
// A value read in a way the writer may not expect adds a warning.
class KeyReader {
 public:
  KeyReader(IniReader& reader, std::vector<std::string>& warnings) : reader_(reader), warnings_(warnings) {}

  void Read(std::string_view key, Str255& field) { IniRead(reader_, Str255(key), Str255(kSection), field); }
  void Read(std::string_view key, std::int32_t& field) {
    Str255 text;
    if (!Text(key, text)) return;
    IniRead(reader_, Str255(key), Str255(kSection), field);
    if (NotANumber(text, field)) Warn(key, text, "is read as 0: it is no number");
  }
  // The number is read whole and the field keeps the low 8 bits, so 300 gives 44 and -1 gives 255.
  void Read(std::string_view key, std::uint8_t& field) {
    Str255 text;
    if (!Text(key, text)) return;
    std::int32_t value = 0;
    IniRead(reader_, Str255(key), Str255(kSection), value);
    field = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
    if (NotANumber(text, value)) {
      Warn(key, text, "is read as 0: it is no number");
    } else if (value != field) {
      Warn(key, text, "is read as " + std::to_string(field) + ": it keeps only its low 8 bits; write 0 to 255");
    }
  }
  void Read(std::string_view key, bool& field) {
    Str255 text;
    if (!Text(key, text)) return;
    IniRead(reader_, Str255(key), Str255(kSection), field);
    Str255 upper = UpperCase(text);
    if (upper != "TRUE" && upper != "FALSE") Warn(key, text, "is read as False: write True or False");
  }
  // A boolean key beyond the twelve: read and warned of as the twelve's are, set only when written.
  void Read(std::string_view key, std::optional<bool>& field) {
    Str255 text;
    if (!Text(key, text)) return;
    bool value = false;
    Read(key, value);
    field = value;
  }
  template <typename Value>
  void Read(std::string_view key, std::optional<Value>& field) {
    Str255 text;
    if (!Text(key, text)) return;
    // Read straight into the field (GCC 12 with ThreadSanitizer misreads a copy into it as an
    // overflow).
    IniRead(reader_, Str255(key), Str255(kSection), field.emplace());
  }

 private:
  bool Text(std::string_view key, Str255& text) { return IniRead(reader_, Str255(key), Str255(kSection), text); }
  // A number that reads as 0 from text that holds more than a sign, "$" and zeros.
  static bool NotANumber(const Str255& text, std::int32_t value) {
    return value == 0 && text.view().find_first_not_of("+-$0") != std::string_view::npos;
  }
  void Warn(std::string_view key, const Str255& text, std::string_view what) {
    warnings_.push_back(std::string(key) + "=" + text.str() + " " + std::string(what) + ".");
  }
  IniReader& reader_;
  std::vector<std::string>& warnings_;
};

// The words of Extentions as the file wrote them (after "HTM ").
std::vector<std::string_view> ExtensionWords(std::string_view list) {
  std::vector<std::string_view> words;
  while (!list.empty()) {
    std::size_t start = list.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    list.remove_prefix(start);
    std::size_t end = std::min(list.find(' '), list.size());
    words.push_back(list.substr(0, end));
    list.remove_prefix(end);
  }
  return words;
}

// Resolve parsed into reading.resolve, or a refusal that names the entry and what is accepted.
void CheckResolve(SettingsReading& reading) {
  const Str255& text = *reading.settings.Resolve;
  // The INI reader keeps the first 255 characters of a line, so a longer list loses its end
  // without a word, or keeps a shorter address that still reads as one ("127.0.0.12" cut to
  // "127.0.0.1"). A value this long may have been cut.
  if (text.size() >= kLongestResolve) {
    reading.refusals.push_back("Resolve should be shorter than " + std::to_string(kLongestResolve) +
                               " characters (the line is read up to 255): give fewer entries.");
    return;
  }
  std::string bad;
  std::optional<AddressMap> map = ParseAddressMap(text.view(), bad);
  if (map) {
    reading.resolve = std::move(*map);
    return;
  }
  std::string alone;
  if (ParseAddressMap(bad, alone)) {
    reading.refusals.push_back("Resolve names the host and port of " + bad + " twice: keep one address for them.");
  } else {
    reading.refusals.push_back(std::string(kResolveMessage) + ": " + bad);
  }
}

// RequisiteHosts parsed into reading.requisiteHosts, or a refusal that names the word and what
// is accepted. A bare host name asks no other host, whatever the key says.
void CheckRequisiteHosts(SettingsReading& reading) {
  reading.requisiteHosts = RequisiteHosts();
  if (!reading.server.Todays()) return;
  if (!reading.settings.RequisiteHosts) {
    reading.requisiteHosts = RequisiteHosts::Every();
    return;
  }
  std::string bad;
  std::optional<RequisiteHosts> hosts = RequisiteHosts::Parse(reading.settings.RequisiteHosts->view(), bad);
  if (!hosts) {
    reading.refusals.push_back(
        "RequisiteHosts should be *, none, or host names separated by commas or blanks, such as "
        "cdn.example.org .example.net (a leading . for a domain): " +
        bad);
    return;
  }
  reading.requisiteHosts = std::move(*hosts);
}

// The checks of the start path, the address and the new keys: every problem found, in the
// order of the echo.
void CheckSettings(SettingsReading& reading, const std::vector<std::string>& arguments) {
  Settings& settings = reading.settings;
  std::vector<std::string>& refusals = reading.refusals;
  const bool fromCommandLine = arguments.size() == 2;
  if (fromCommandLine) settings.GrabStart = std::string_view(arguments[1]);

  // A bare host name keeps its messages as they always were; the forms of today's web say
  // what would be accepted.
  AddressParts address = SplitAddress(settings.Address.view());
  std::optional<ServerAddress> server = ParseServerAddress(address.server);
  const bool bare = server && server->bare;
  bool startChecked = false;
  if (!server) {
    refusals.push_back(
        "Address should be a host name or an http:// or https:// address! Accepted: www.example.org, "
        "www.example.org:8080, http://www.example.org/docs/, https://[::1]:8443/index.html.");
  } else {
    reading.server = *server;
    if (!address.path.empty() && !fromCommandLine) {
      if (settings.GrabStart.empty()) {
        settings.GrabStart = address.path;
      } else if (settings.GrabStart != address.path && address.path != "/") {
        refusals.push_back("Address ends in the start path " + std::string(address.path) + " and GrabStart gives " +
                           settings.GrabStart.str() + ": keep one of them (Address=" + settings.Address.str() +
                           " without GrabStart, or Address=" + std::string(address.server) +
                           " with GrabStart=" + std::string(address.path) + ").");
        startChecked = true;
      }
    }
  }
  if (!startChecked && !settings.GrabStart.StartsWith("/")) {
    if (fromCommandLine && IsUrl(arguments[1])) {
      refusals.push_back("The start path on the command line should begin with /, such as /index.html; to mirror " +
                         arguments[1] + ", give it first: siltrow " + arguments[1]);
    } else if (bare) {
      refusals.push_back(std::string(kGrabStartMessage));
    } else if (fromCommandLine) {
      refusals.push_back("The start path on the command line should begin with /, such as /index.html: " +
                         arguments[1]);
    } else {
      refusals.push_back(std::string(kGrabStartMessage) +
                         " Write one that begins with / (GrabStart=/index.html), or end Address in it "
                         "(Address=http://www.example.org/index.html).");
    }
  }
  // The fetch appends URL paths, which begin with "/", directly to the mirror directory.
  if (settings.MirrorPath.back() == '\\') settings.MirrorPath.PopBack();
  // Without a mirror directory every document would land below the file system's root.
  if (settings.MirrorPath.empty()) refusals.push_back("MirrorPath should name a directory!");
  if (settings.LinkStyle && !SameName(*settings.LinkStyle, "Local") && !SameName(*settings.LinkStyle, "Relative")) {
    refusals.push_back("LinkStyle should be Local or Relative!");
  }
  if (settings.Connections && (*settings.Connections < 1 || *settings.Connections > kMostConnections)) {
    refusals.push_back("Connections should be a number from 1 to 16!");
  }
  if (settings.MaxDocuments && (*settings.MaxDocuments < 1 || *settings.MaxDocuments > kMostDocuments)) {
    refusals.push_back("MaxDocuments should be a number from 1 to 1000000!");
  }
  if (settings.RequestPause && (*settings.RequestPause < 0 || *settings.RequestPause > kLongestRequestPause)) {
    refusals.push_back("RequestPause should be a number of milliseconds from 0 to 60000!");
  }
  if (settings.Resolve) CheckResolve(reading);
  CheckRequisiteHosts(reading);
}

// Warnings on what the keys mean together, once every key is read. A bare host name reads its
// keys as it always did, without a word: the warnings are for today's address forms.
void WarnOfCombinations(SettingsReading& reading) {
  if (!reading.server.Todays()) {
    reading.warnings.clear();
    return;
  }
  const Settings& settings = reading.settings;
  if (settings.LinkStyle && !settings.FixPaths) {
    reading.warnings.push_back("LinkStyle=" + settings.LinkStyle->str() + " does nothing without FixPaths=True.");
  }
  for (std::string_view word : ExtensionWords(settings.Extentions.view().substr(kHtmlExtension.size()))) {
    if (MeansEveryType(word) && word != "*") {
      reading.warnings.push_back("Extentions: " + std::string(word) + " is read as * (documents of every type).");
    }
  }
}

std::string EchoLabel(std::string_view name) {
  std::string label = "  " + std::string(name);
  if (name.size() < kEchoNameWidth) label += " " + std::string(kEchoNameWidth - 1 - name.size(), '.');
  return label + " : ";
}

// The text of a field for the echo; nothing for a key beyond the twelve that is not set.
struct EchoValue {
  std::optional<Str255> operator()(Str255 Settings::*member) const { return settings.*member; }
  std::optional<Str255> operator()(std::uint8_t Settings::*member) const { return DecimalText(settings.*member); }
  std::optional<Str255> operator()(std::int32_t Settings::*member) const { return DecimalText(settings.*member); }
  std::optional<Str255> operator()(bool Settings::*member) const {
    return Str255(settings.*member ? "True" : "False");
  }
  std::optional<Str255> operator()(std::optional<Str255> Settings::*member) const { return settings.*member; }
  std::optional<Str255> operator()(std::optional<std::int32_t> Settings::*member) const {
    if (!(settings.*member)) return std::nullopt;
    return DecimalText(*(settings.*member));
  }
  std::optional<Str255> operator()(std::optional<bool> Settings::*member) const {
    if (!(settings.*member)) return std::nullopt;
    return Str255(*(settings.*member) ? "True" : "False");
  }
  const Settings& settings;
};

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
    reading.refusals.push_back("Not enough memory!");
    return reading;
  }
  if (!IniHasSection(*reader, Str255(kSection))) {
    reading.missingSection = "No section [" + std::string(kSection) + "] in " + settings.IniFile.str();
  }
  std::vector<Str255> keys = IniKeys(*reader, Str255(kSection));
  KeyReader keyReader(*reader, reading.warnings);
  for (const SettingKey& setting : kSettingKeys) {
    if (setting.help.empty()) continue;
    std::string_view key = setting.key == kExtentionsKey ? ExtensionsKey(keys) : setting.key;
    std::visit([&](auto member) { keyReader.Read(key, settings.*member); }, setting.field);
  }
  IniClose(reader);
  for (const Str255& key : keys) {
    if (!IsKnownKey(key)) reading.unknownKeys.push_back(key);
  }

  settings.Extentions = Str255(kHtmlExtension) + settings.Extentions;
  CheckSettings(reading, arguments);
  WarnOfCombinations(reading);
  return reading;
}

std::vector<std::string> SettingsEchoLines(const Settings& settings) {
  std::vector<std::string> lines;
  for (const SettingKey& setting : kSettingKeys) {
    std::optional<Str255> value = std::visit(EchoValue{settings}, setting.field);
    // Each line is a Str255, so an echo of a long value is cut as any line of the log.
    if (value) lines.push_back((Str255(EchoLabel(setting.label)) + *value).str());
  }
  return lines;
}

std::vector<std::string> SettingsKeyLines() {
  std::vector<std::string> lines;
  for (const SettingKey& setting : kSettingKeys) {
    if (setting.help.empty()) continue;
    std::string line = "  " + std::string(setting.key);
    // A key as wide as the column still keeps a blank before its help.
    line.resize(std::max(kKeyColumnWidth, line.size() + 1), ' ');
    lines.push_back(line + std::string(setting.help));
  }
  return lines;
}

bool RelativeLinks(const Settings& settings) {
  return settings.FixPaths && settings.LinkStyle && SameName(*settings.LinkStyle, "Relative");
}

std::optional<std::int32_t> MaxDocumentsOf(const SettingsReading& reading) {
  if (reading.settings.MaxDocuments) return reading.settings.MaxDocuments;
  if (reading.server.Todays()) return kTodaysMaxDocuments;
  return std::nullopt;
}

AddressParts SplitAddress(std::string_view address) {
  std::size_t hostStart = 0;
  if (StartsWithIgnoringCase(address, "https://")) {
    hostStart = 8;
  } else if (StartsWithIgnoringCase(address, "http://")) {
    hostStart = 7;
  } else {
    return {address, {}};
  }
  std::size_t slash = address.find('/', hostStart);
  if (slash == std::string_view::npos) return {address, {}};
  std::string_view path = address.substr(slash);
  return {address.substr(0, slash), path.substr(0, path.find('#'))};
}

bool IsUrl(std::string_view text) {
  return StartsWithIgnoringCase(text, "http://") || StartsWithIgnoringCase(text, "https://");
}

bool MeansEveryType(std::string_view word) { return word == "*" || word == "*.*" || SameName(word, "ALL"); }

Str255 FollowedExtensions(const Settings& settings, bool todays) {
  if (!todays) return settings.Extentions;
  std::string followed;
  std::string_view words = settings.Extentions.view();
  while (!words.empty()) {
    std::size_t end = words.find(' ');
    std::string_view word = words.substr(0, end);
    if (!followed.empty() && !word.empty()) followed += ' ';
    followed += MeansEveryType(word) ? std::string_view("*") : word;
    words = end == std::string_view::npos ? std::string_view() : words.substr(end + 1);
  }
  // The scan looks for each word followed by a blank, as the settings leave them.
  if (settings.Extentions.view().ends_with(' ')) followed += ' ';
  return Str255(followed);
}

}  // namespace siltrow

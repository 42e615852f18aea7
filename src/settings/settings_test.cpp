/*
 * Drives the settings reader with small INI files and argument lists and compares every outcome
 * with a table of expected values. A test writes site.ini into a temporary directory, the
 * fixture's reader calls the real one and copies most of its result into members, and the
 * expectations then look at those members. Several tests read again and again with one fixture, so
 * each read has to replace what the one before it left. The echo lines and the followed extensions
 * are also checked on a Settings record filled by hand, without any file.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "host/console.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

// Every field as the settings echo would show it, so that one table covers fields of every type.
std::string FieldText(const Settings& s, const std::string& field) {
  // The name is matched by a plain chain of comparisons, in the exact spelling of the field. Only
  // the twelve classic keys are covered; the optional keys are compared directly in the tests that
  // set them.
  if (field == "Address") return s.Address.str();
  if (field == "GrabStart") return s.GrabStart.str();
  if (field == "MirrorPath") return s.MirrorPath.str();
  if (field == "UpdateFile") return s.UpdateFile.str();
  if (field == "Extentions") return s.Extentions.str();
  // The 8-bit fields are promoted to int here, so 44 comes out as "44" and not as the character
  // with that code.
  if (field == "MaxLevel") return std::to_string(s.MaxLevel);
  if (field == "DefaultName") return s.DefaultName.str();
  if (field == "GMTOffSet") return std::to_string(s.GMTOffSet);
  if (field == "MaxTries") return std::to_string(s.MaxTries);
  if (field == "MaxConnect") return std::to_string(s.MaxConnect);
  if (field == "FixPaths") return s.FixPaths ? "true" : "false";
  if (field == "Refresh") return s.Refresh ? "true" : "false";
  // A misspelt field name yields text such as "?MaxLevle", which no expected value equals, so a
  // mistake in a table fails and shows the name.
  return "?" + field;
}

// The order matters: the test that sets all twelve keys pairs this list by index with its own list
// of expected values. IniFile is left out because it comes from the caller and not from a key.
const char* const kAllFields[] = {"Address",    "GrabStart",   "MirrorPath", "UpdateFile",
                                  "Extentions", "MaxLevel",    "DefaultName", "GMTOffSet",
                                  "MaxTries",   "MaxConnect",  "FixPaths",   "Refresh"};

// GoogleTest builds a new fixture for each test, so nothing read in one test reaches the next.
// Within a test the members hold the result of the latest read only.
class ReadSettingsTest : public ::testing::Test {
 protected:
  // The capture gets the address of a member, so it has to end in TearDown, while the fixture and
  // its string still exist.
  void SetUp() override { host::CaptureConsole(&console_); }
  void TearDown() override { host::CaptureConsole(nullptr); }

  // Reads the settings into settings_; the refusals and warnings into refusals_ and warnings_.
  void ReadSettings(const std::vector<std::string>& arguments) {
    // The qualifier is needed: inside the class the plain name finds this member, which hides the
    // function of the namespace and takes other parameters.
    SettingsReading reading = siltrow::ReadSettings(iniFile_, arguments);
    settings_ = reading.settings;
    refusals_ = reading.refusals;
    warnings_ = reading.warnings;
    unreadable_ = reading.unreadable;
    missingSection_ = reading.missingSection;
    resolve_ = reading.resolve;
    requisite_hosts_ = reading.requisiteHosts;
    // The other members are overwritten by assignment, but this one is filled by appending, so
    // without the clear the unknown keys of earlier table rows would pile up.
    unknown_.clear();
    for (const Str255& key : reading.unknownKeys) unknown_.push_back(key.str());
  }
  const Settings& CurrentSettings() const { return settings_; }

  // Writes the INI file with CR LF line ends: [Siltrow2] and then `lines`.
  void WriteIni(const std::vector<std::string>& lines, const std::string& section = "[Siltrow2]") {
    // The section text goes in as it stands, so a caller can pass several lines at once, such as
    // another section with a key of its own ahead of the wanted header.
    std::string text = section + "\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    // Loops over tables call this once per row and rely on site.ini then holding just the text of
    // that row.
    dir_.Write("site.ini", text);
  }
  std::vector<std::string> Arguments(const std::vector<std::string>& rest = {}) const {
    // The INI file counts as the first argument. One entry in `rest` therefore makes exactly two
    // arguments, the case in which the start path is replaced; two entries make three, and the
    // file's start path stays.
    std::vector<std::string> arguments{iniFile_.str()};
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    return arguments;
  }

  siltrow::testing::TempDir dir_;
  // Its initializer uses dir_, so dir_ has to stay declared above it: members are initialized in
  // the order of declaration.
  Str255 iniFile_{dir_ / "site.ini"};
  std::string console_;
  Settings settings_;
  std::vector<std::string> refusals_;
  std::vector<std::string> warnings_;
  std::string unreadable_;
  std::string missingSection_;
  std::vector<std::string> unknown_;
  AddressMap resolve_;
  RequisiteHosts requisite_hosts_;
};

// Extentions is empty in a fresh Settings but "HTM " here, because the reader puts that word in
// front even when the key is absent. MirrorPath stays empty, which is a refusal, yet the fields
// are filled all the same; this test looks only at the fields.
TEST_F(ReadSettingsTest, OnlyGrabStartGivesEveryOtherDefault) {
  WriteIni({"GrabStart=/index.html"});
  ReadSettings(Arguments());
  const Settings& s = CurrentSettings();
  const std::pair<const char*, const char*> expected[] = {
      {"Address", ""},       {"GrabStart", "/index.html"}, {"MirrorPath", ""}, {"UpdateFile", ""},
      {"Extentions", "HTM "}, {"MaxLevel", "5"},           {"DefaultName", "Index.htm"},
      {"GMTOffSet", "0"},    {"MaxTries", "3"},            {"MaxConnect", "3"},
      {"FixPaths", "false"}, {"Refresh", "true"}};
  for (const auto& [field, value] : expected) EXPECT_EQ(FieldText(s, field), value) << field;
  EXPECT_EQ(s.IniFile.view(), dir_ / "site.ini");
  // The reader hands its findings back in the result and prints nothing itself.
  EXPECT_EQ(console_, "");
}

struct ValueCase {
  const char* line;   // the key line below GrabStart=/a
  const char* field;
  const char* value;  // the field afterwards
};

// The three 8-bit keys keep the low 8 bits of the number: 300 is 256 + 44 and gives 44, -1 gives
// 255, and $1FF is hexadecimal for 511 and gives 255. GMTOffSet is 32 bits wide, so 300 stays 300.
// Text that is no number gives 0, not the default. A switch is on only for "true" in any letter
// case, so "yes" and "1" turn it off.
TEST_F(ReadSettingsTest, ConvertsEachKeyByItsKindAndWidth) {
  const ValueCase cases[] = {
      {"Address=www.example.org", "Address", "www.example.org"},
      {"MirrorPath=C:\\WEB", "MirrorPath", "C:\\WEB"},
      {"UpdateFile=C:\\WEB\\UPDATE.TXT", "UpdateFile", "C:\\WEB\\UPDATE.TXT"},
      {"Extentions=GIF JPG", "Extentions", "HTM GIF JPG"},
      {"Extentions=", "Extentions", "HTM "},
      {"DefaultName=default.htm", "DefaultName", "default.htm"},
      {"MaxLevel=7", "MaxLevel", "7"},
      {"MaxLevel=300", "MaxLevel", "44"},
      {"MaxLevel=-1", "MaxLevel", "255"},
      {"MaxLevel=256", "MaxLevel", "0"},
      {"MaxLevel=deep", "MaxLevel", "0"},
      {"MaxTries=$1FF", "MaxTries", "255"},
      {"MaxTries=0", "MaxTries", "0"},
      {"MaxConnect=-255", "MaxConnect", "1"},
      {"MaxConnect=9", "MaxConnect", "9"},
      {"GMTOffSet=-5", "GMTOffSet", "-5"},
      {"GMTOffSet=300", "GMTOffSet", "300"},
      {"GMTOffSet=2147483647", "GMTOffSet", "2147483647"},
      {"FixPaths=True", "FixPaths", "true"},
      {"FixPaths=true", "FixPaths", "true"},
      {"FixPaths=yes", "FixPaths", "false"},
      {"FixPaths=1", "FixPaths", "false"},
      {"Refresh=False", "Refresh", "false"},
      {"Refresh=TRUE", "Refresh", "true"},
      {"MaxConnect=1", "Refresh", "true"},
      {"maxlevel=2", "MaxLevel", "2"},
      {"EXTENTIONS=PDF", "Extentions", "HTM PDF"},
      {"Extensions=PDF", "Extentions", "HTM PDF"},
      {"MaxTries=5", "MaxLevel", "5"},
  };
  for (const ValueCase& c : cases) {
    // MirrorPath is missing in these files, so each read also carries a refusal; the conversion of
    // the values does not depend on that.
    WriteIni({"GrabStart=/a", c.line});
    ReadSettings(Arguments());
    EXPECT_EQ(FieldText(CurrentSettings(), c.field), c.value) << c.line;
  }
}

TEST_F(ReadSettingsTest, ReadsAllTwelveKeysAndStartsEachReadFromTheDefaults) {
  // Each value differs from the default of its key, so a key that was skipped would show up. The
  // trailing backslash of MirrorPath is gone in the expected list below.
  WriteIni({"Address=host.example", "GrabStart=/start/", "MirrorPath=mirror\\", "UpdateFile=upd.txt",
            "Extentions=GIF", "MaxLevel=2", "DefaultName=main.htm", "GMTOffSet=1", "MaxTries=4",
            "MaxConnect=0", "FixPaths=true", "Refresh=false"});
  ReadSettings(Arguments());
  const char* const full[] = {"host.example", "/start/", "mirror", "upd.txt", "HTM GIF", "2",
                              "main.htm",     "1",       "4",      "0",       "true",    "false"};
  for (std::size_t i = 0; i < std::size(kAllFields); ++i) {
    EXPECT_EQ(FieldText(CurrentSettings(), kAllFields[i]), full[i]) << kAllFields[i];
  }

  // A second read of a sparser file leaves nothing of the first one behind.
  WriteIni({"GrabStart=/"});
  // This second read would expose a reader that fills an existing record instead of starting from
  // a new one: MaxLevel would still be 2 instead of 5.
  ReadSettings(Arguments());
  // The expected values come from the member initializers themselves, apart from the one key in
  // the file and the "HTM " that reading adds. A changed default therefore needs no change here.
  Settings defaults;
  defaults.GrabStart = Str255("/");
  defaults.Extentions = Str255("HTM ");
  for (const char* field : kAllFields) {
    EXPECT_EQ(FieldText(CurrentSettings(), field), FieldText(defaults, field)) << field;
  }
}

// The first read comes before anything has written site.ini, so the file does not exist yet. The
// expected texts are the wording of a POSIX system for the two errors.
TEST_F(ReadSettingsTest, AnIniFileThatCannotBeReadGivesTheReason) {
  ReadSettings(Arguments({"/from-argument"}));
  EXPECT_EQ(unreadable_, "No such file or directory");
  // A directory in place of the file gives a second kind of failure: the path exists but has no
  // text to read.
  std::filesystem::create_directory(dir_ / "site.ini");
  ReadSettings(Arguments({"/from-argument"}));
  EXPECT_EQ(unreadable_, "Is a directory");
}

// The header counts only when it starts its line and has its closing bracket; letter case does not
// matter, and other sections may precede it. When it is not found, its keys are ignored and
// MaxLevel stays 5 instead of 1, but the start path from the command line still applies.
TEST_F(ReadSettingsTest, MissingSectionLeavesTheDefaultsAndIsNamed) {
  const std::string notice = "No section [Siltrow2] in " + iniFile_.str();
  const std::pair<const char*, bool> sections[] = {
      {"[Other]", false}, {" [Siltrow2]", false}, {"[Siltrow]", false}, {"[Siltrow2", false},
      {"[siltrow2]", true}, {"[Other]\r\nX=1\r\n[SILTROW2]", true},
  };
  for (const auto& [section, found] : sections) {
    WriteIni({"Address=a.example", "MaxLevel=1", "MirrorPath=m"}, section);
    ReadSettings(Arguments({"/from-argument"}));
    EXPECT_EQ(unreadable_, "");
    EXPECT_EQ(missingSection_, found ? "" : notice) << section;
    EXPECT_EQ(CurrentSettings().Address.view(), found ? "a.example" : "") << section;
    EXPECT_EQ(CurrentSettings().MaxLevel, found ? 1 : 5) << section;
    EXPECT_EQ(CurrentSettings().GrabStart.view(), "/from-argument");
  }
  // An empty file has no section either; a section without keys is there.
  dir_.Write("site.ini", "");
  // The two cases differ although neither gives a key: an empty file has no header and is
  // reported, while a header with nothing below it counts as found.
  ReadSettings(Arguments({"/from-argument"}));
  EXPECT_EQ(missingSection_, notice);
  WriteIni({});
  ReadSettings(Arguments({"/from-argument"}));
  EXPECT_EQ(missingSection_, "");
}

struct GrabCase {
  const char* iniGrabStart;  // nullptr: no GrabStart line
  std::vector<std::string> extra;  // arguments after the INI file
  // The GrabStart expected after the read. The test of refused paths leaves it empty and does not
  // compare it.
  const char* grabStart;
};

// The number of arguments decides, not their content. With one extra argument even an unusable
// GrabStart in the file does no harm, because it is replaced before it is checked. With two or
// more extras, none of them is taken as a start path, so "arg.html" causes no complaint about
// itself.
TEST_F(ReadSettingsTest, SecondArgumentReplacesGrabStartOnlyWhenThereAreExactlyTwo) {
  const GrabCase cases[] = {
      {"/ini.html", {}, "/ini.html"},
      {"/ini.html", {"/arg.html"}, "/arg.html"},
      {"index.html", {"/arg.html"}, "/arg.html"},
      {nullptr, {"/arg.html"}, "/arg.html"},
      {"/ini.html", {"/arg.html", "third"}, "/ini.html"},
      {"/ini.html", {"arg.html", "third", "fourth"}, "/ini.html"},
      {"/", {}, "/"},
  };
  for (const GrabCase& c : cases) {
    if (c.iniGrabStart) {
      WriteIni({std::string("GrabStart=") + c.iniGrabStart});
    } else {
      WriteIni({});
    }
    ReadSettings(Arguments(c.extra));
    EXPECT_EQ(CurrentSettings().GrabStart.view(), c.grabStart)
        << (c.iniGrabStart ? c.iniGrabStart : "none") << " with " << c.extra.size() << " more";
  }
  EXPECT_EQ(console_, "");
}

// The check looks at the path left after the replacement, so a good path in the file does not help
// when the argument "index.html" takes its place. A leading tab is kept as part of the value, so
// "\t/index.html" does not begin with "/".
TEST_F(ReadSettingsTest, GrabStartThatIsNoCompletePathIsRefused) {
  const GrabCase cases[] = {
      {"index.html", {}, ""},
      {nullptr, {}, ""},
      {"", {}, ""},
      {"\t/index.html", {}, ""},
      {"/index.html", {"index.html"}, ""},
      {"index.html", {"/arg.html", "third"}, ""},
      {"http://host/index.html", {}, ""},
  };
  int row = 0;
  for (const GrabCase& c : cases) {
    SCOPED_TRACE(row++);
    if (c.iniGrabStart) {
      // MirrorPath is given so that its own refusal does not join the one expected; the comparison
      // below wants exactly one line.
      WriteIni({std::string("GrabStart=") + c.iniGrabStart, "MirrorPath=m"});
    } else {
      // The host is a bare name on purpose: it brings no start path of its own, and it keeps the
      // short form of the message.
      WriteIni({"Address=host", "MirrorPath=m"});
    }
    ReadSettings(Arguments(c.extra));
    EXPECT_EQ(refusals_, std::vector<std::string>{"GrabStart should be a complete path!"});
  }
}

// A row holds the whole file text, because some rows test bytes that WriteIni would not produce,
// such as those before the header.
struct ForgivingCase {
  const char* name;
  std::string text;  // the whole INI file
  std::string address;
  std::string extensions;
  std::vector<std::string> unknown;
};

// A byte order mark before the header must not hide the section, and blanks and tabs after a value
// are dropped. Of Extentions and Extensions the line that comes first wins, whichever spelling it
// uses. Unknown keys are compared without regard to letter case: "adress" repeats "Adress", so one
// entry remains, in the spelling met first.
TEST_F(ReadSettingsTest, ForgivingReading) {
  // Appended to each row so that the required keys are present and the expected list of refusals
  // can be empty.
  const std::string tail = "GrabStart=/a\r\nMirrorPath=m\r\n";
  const ForgivingCase cases[] = {
      {"byte order mark", "\xEF\xBB\xBF[Siltrow2]\r\nAddress=host\r\n" + tail, "host", "HTM ", {}},
      {"blanks and tabs after values", "[Siltrow2]\r\nAddress=127.0.0.1 \t \r\nExtentions=GIF\t\r\n" + tail,
       "127.0.0.1", "HTM GIF", {}},
      {"the usual spelling", "[Siltrow2]\r\nExtensions=PDF\r\n" + tail, "", "HTM PDF", {}},
      {"the first line of either spelling", "[Siltrow2]\r\nextensions=PDF\r\nExtentions=GIF\r\n" + tail, "",
       "HTM PDF", {}},
      {"the other order", "[Siltrow2]\r\nExtentions=GIF\r\nEXTENSIONS=PDF\r\n" + tail, "", "HTM GIF", {}},
      {"unknown keys, once each", "[Siltrow2]\r\nAdress=x\r\nMaxLevels=2\r\nadress=y\r\nCaFile=ca.pem\r\n" + tail,
       "", "HTM ", {"Adress", "MaxLevels"}},
  };
  for (const ForgivingCase& c : cases) {
    dir_.Write("site.ini", c.text);
    ReadSettings(Arguments());
    EXPECT_EQ(refusals_, std::vector<std::string>{}) << c.name;
    EXPECT_EQ(CurrentSettings().Address.view(), c.address) << c.name;
    EXPECT_EQ(CurrentSettings().Extentions.view(), c.extensions) << c.name;
    EXPECT_EQ(CurrentSettings().MirrorPath.view(), "m") << c.name;
    EXPECT_EQ(unknown_, c.unknown) << c.name;
  }
}

// An absent optional key has to stay empty and not take a default, since later code tells "not
// set" from "set to the usual value".
TEST_F(ReadSettingsTest, NewKeysAreUnsetUnlessWrittenAndChecked) {
  WriteIni({"GrabStart=/a", "MirrorPath=m"});
  ReadSettings(Arguments());
  // Each optional converts to true when it holds something, even a 0 or an empty text, so this one
  // expression shows that none of the four was set.
  EXPECT_FALSE(CurrentSettings().CaFile || CurrentSettings().LinkStyle || CurrentSettings().Connections ||
               CurrentSettings().MaxDocuments);
  WriteIni({"GrabStart=/a", "MirrorPath=m", "maxdocuments=20000"});
  ReadSettings(Arguments());
  EXPECT_EQ(CurrentSettings().MaxDocuments, 20000);
  EXPECT_EQ(unknown_, std::vector<std::string>{});
  // The number keys are tried on both sides of their limits: 16 passes and 17 is refused, 1000000
  // passes and 1000001 is refused. Unlike MaxLevel they do not wrap, and "20,000" is refused
  // rather than read as 20. A Resolve refusal ends with the entry at fault, not the whole list;
  // two entries for the same host and port are refused even when host case and address differ.
  const std::pair<const char*, std::string_view> cases[] = {
      {"LinkStyle=relative", ""},
      {"LinkStyle=Local", ""},
      {"LinkStyle=Absolute", "LinkStyle should be Local or Relative!"},
      {"Connections=16", ""},
      {"Connections=0", "Connections should be a number from 1 to 16!"},
      {"Connections=17", "Connections should be a number from 1 to 16!"},
      {"MaxDocuments=1", ""},
      {"MaxDocuments=1000000", ""},
      {"MaxDocuments=0", "MaxDocuments should be a number from 1 to 1000000!"},
      {"MaxDocuments=1000001", "MaxDocuments should be a number from 1 to 1000000!"},
      {"MaxDocuments=-512", "MaxDocuments should be a number from 1 to 1000000!"},
      {"MaxDocuments=20,000", "MaxDocuments should be a number from 1 to 1000000!"},
      {"Resolve=cdn.localhost:443:127.0.0.1, site.localhost:443:[::1]", ""},
      {"Resolve=", ""},
      {"Resolve=cdn.localhost:443",
       "Resolve should be host:port:address, such as cdn.localhost:443:127.0.0.1 or cdn.localhost:443:[::1], "
       "entries separated by blanks or commas: cdn.localhost:443"},
      {"Resolve=site.localhost:443:127.0.0.1 cdn.localhost:443:cdn.example",
       "Resolve should be host:port:address, such as cdn.localhost:443:127.0.0.1 or cdn.localhost:443:[::1], "
       "entries separated by blanks or commas: cdn.localhost:443:cdn.example"},
      {"Resolve=cdn.localhost:443:127.0.0.1 CDN.localhost:443:127.0.0.2",
       "Resolve names the host and port of CDN.localhost:443:127.0.0.2 twice: keep one address for them."},
  };
  for (const auto& [line, refusal] : cases) {
    WriteIni({"GrabStart=/a", "MirrorPath=m", line});
    ReadSettings(Arguments());
    EXPECT_EQ(refusals_, refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(refusal)})
        << line;
  }
}

// A MirrorPath as the file writes it and as the settings hold it afterwards.
struct MirrorCase {
  const char* value;
  const char* adjusted;
};

// The field keeps the list as written while the map holds the parsed entries. An IPv6 address may
// stand without brackets: in cdn.localhost:443:::1 the address is all that follows the second
// colon, which is ::1.
TEST_F(ReadSettingsTest, ResolveIsParsedForTheConnectionsAndALongListRefused) {
  WriteIni({"Address=https://site.localhost:8443/", "MirrorPath=m",
            "Resolve=site.localhost:8443:127.0.0.1,cdn.localhost:443:::1"});
  ReadSettings(Arguments());
  EXPECT_EQ(refusals_, std::vector<std::string>{});
  EXPECT_EQ(CurrentSettings().Resolve, Str255("site.localhost:8443:127.0.0.1,cdn.localhost:443:::1"));
  ASSERT_EQ(resolve_.mappings().size(), 2u);
  // This has to be an assertion that stops the test, because the next line dereferences the result
  // of the same lookup.
  ASSERT_TRUE(resolve_.Find("site.localhost", 8443));
  EXPECT_EQ(IpAddressText(*resolve_.Find("site.localhost", 8443)), "127.0.0.1");
  EXPECT_EQ(IpAddressText(*resolve_.Find("cdn.localhost", 443)), "::1");

  // The reader keeps 255 characters of a line, so a list that long may have lost its end; one
  // just below the bound is read whole.
  const std::string refusal =
      "Resolve should be shorter than 240 characters (the line is read up to 255): give fewer entries.";
  // 239 is the longest list accepted and 240 the shortest refused. "Resolve=" takes 8 characters,
  // so a list of 247 fills a line of 255 exactly, and one of 300 runs past it.
  for (std::size_t length : {239u, 240u, 247u, 300u}) {
    std::string entries;
    while (entries.size() < length) entries += "h" + std::to_string(entries.size()) + ":443:127.0.0.1 ";
    // The cut can leave a blank, colon or dot at the end, which the next line turns into a digit.
    // At 240 the last character is a blank; since blanks after a value are dropped, the list would
    // otherwise be read as 239 characters and be accepted.
    entries.resize(length);
    while (entries.back() == ' ' || entries.back() == ':' || entries.back() == '.') entries.back() = '1';
    WriteIni({"Address=https://site.localhost:8443/", "MirrorPath=m", "Resolve=" + entries});
    ReadSettings(Arguments());
    SCOPED_TRACE(length);
    if (length < 240) {
      EXPECT_EQ(refusals_, std::vector<std::string>{});
      EXPECT_FALSE(resolve_.empty());
    } else {
      EXPECT_EQ(refusals_, std::vector<std::string>{refusal});
      // A refused list leaves no entries at all, not even those that came through whole.
      EXPECT_TRUE(resolve_.empty());
    }
  }
}

TEST_F(ReadSettingsTest, RequisiteHostsAreEveryHostWithTodaysFormsAndNoneWithABareName) {
  // Two questions are asked of the same parsed key: whether requisites of cdn.example.org may be
  // fetched, and whether the key names that host itself. "*" allows it without naming it.
  struct HostsCase {
    std::vector<std::string> lines;
    std::string refusal;
    bool cdn;  // cdn.example.org's requisites are fetched
    bool named;
  };
  // The message ends with the word at fault, so the rows append it. An empty value has no such
  // word, and the message then stops after the colon and blank.
  const std::string refusal =
      "RequisiteHosts should be *, none, or host names separated by commas or blanks, such as cdn.example.org "
      ".example.net (a leading . for a domain): ";
  // An address with a port counts as a form of today even without a scheme, so site.example:8080
  // allows every host by default. Names match in any letter case, and ".example.org" covers
  // cdn.example.org. "*" cannot be combined with names. A refused value allows no host.
  const HostsCase cases[] = {
      {{"Address=https://site.example/"}, "", true, false},
      {{"Address=site.example:8080", "GrabStart=/"}, "", true, false},
      {{"Address=https://site.example/", "RequisiteHosts=*"}, "", true, false},
      {{"Address=https://site.example/", "RequisiteHosts=None"}, "", false, false},
      {{"Address=https://site.example/", "RequisiteHosts=media.example.org, CDN.example.org"}, "", true, true},
      {{"Address=https://site.example/", "RequisiteHosts=.example.org"}, "", true, true},
      {{"Address=https://site.example/", "RequisiteHosts=media.example.org"}, "", false, false},
      {{"Address=https://site.example/", "RequisiteHosts="}, refusal, false, false},
      {{"Address=https://site.example/", "RequisiteHosts=cdn.example.org *"}, refusal + "*", false, false},
      {{"Address=https://site.example/", "RequisiteHosts=cdn/example"}, refusal + "cdn/example", false, false},
      // A bare host name asks its own server only, whatever the key says, as Robots and Resolve.
      {{"Address=site.example", "GrabStart=/", "RequisiteHosts=*"}, "", false, false},
      {{"Address=site.example", "GrabStart=/", "RequisiteHosts=cdn/example"}, "", false, false},
  };
  for (const HostsCase& c : cases) {
    // The trace takes the last line of the row, which in most rows is the RequisiteHosts line,
    // before MirrorPath is added to the copy.
    SCOPED_TRACE(c.lines.back());
    std::vector<std::string> lines = c.lines;
    lines.push_back("MirrorPath=m");
    WriteIni(lines);
    ReadSettings(Arguments());
    EXPECT_EQ(refusals_, c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal});
    EXPECT_EQ(requisite_hosts_.Allows("cdn.example.org"), c.cdn);
    EXPECT_EQ(requisite_hosts_.Names("cdn.example.org"), c.named);
  }
}

// Just one backslash is removed, so a value ending in two keeps one, and a slash is left alone.
// The drive root "C:\" becomes "C:", and a lone backslash becomes an empty path.
TEST_F(ReadSettingsTest, MirrorPathLosesOneTrailingBackslash) {
  const MirrorCase cases[] = {
      {"C:\\WEB\\", "C:\\WEB"}, {"C:\\WEB", "C:\\WEB"},     {"C:\\", "C:"},   {"C:", "C:"},
      {"", ""},                 {"C:\\WEB\\\\", "C:\\WEB\\"}, {"\\", ""},      {"mirror/", "mirror/"},
  };
  for (const MirrorCase& c : cases) {
    WriteIni({"GrabStart=/a", std::string("MirrorPath=") + c.value});
    ReadSettings(Arguments());
    EXPECT_EQ(CurrentSettings().MirrorPath.view(), c.adjusted) << c.value;
  }
}

// A key called IniFile in the file does not change the path that the caller gave, and it is no
// refusal. MaxLevel=x gives 0, which shows that a failed number does not fall back to 5.
TEST_F(ReadSettingsTest, LeavesIniFileAlone) {
  WriteIni({"GrabStart=/a", "MirrorPath=m", "IniFile=other.ini", "MaxLevel=x"});
  ReadSettings(Arguments());
  EXPECT_EQ(CurrentSettings().IniFile.view(), dir_ / "site.ini");
  EXPECT_EQ(refusals_, std::vector<std::string>{});
  EXPECT_EQ(CurrentSettings().MaxLevel, 0);
}

// Only the beginning of the message, since the text goes on after "Accepted:"; it is compared with
// starts_with.
constexpr const char* kAddressRefusal = "Address should be a host name or an http:// or https:// address! Accepted: ";

struct StartCase {
  const char* address;
  const char* grabStart;           // nullptr: no GrabStart line
  std::vector<std::string> extra;  // arguments after the INI file
  const char* start;               // GrabStart afterwards, when accepted
  const char* refusal;             // the beginning of the one refusal, nullptr when accepted
};

// The path is split off only after a scheme, so docs.example:8080/docs/ is refused as a whole. A
// path in the address and a GrabStart may both be given when they agree or when the address has
// only "/". Otherwise the conflict is the one refusal, even for "docs", which also lacks its
// leading slash. A start path on the command line settles the matter before any conflict is looked
// for.
TEST_F(ReadSettingsTest, AnAddressThatEndsInAPathGivesTheStartPath) {
  const StartCase cases[] = {
      {"http://127.0.0.1:28080/docs/index.html", nullptr, {}, "/docs/index.html", nullptr},
      {"https://docs.example/library/", nullptr, {}, "/library/", nullptr},
      {"HTTP://docs.example/a?b=1#top", nullptr, {}, "/a?b=1", nullptr},
      {"http://docs.example/", nullptr, {}, "/", nullptr},
      // A lone "/" after the host is the form of today, which GrabStart completes.
      {"http://docs.example/", "/index.htm", {}, "/index.htm", nullptr},
      {"http://docs.example/docs/", "/docs/", {}, "/docs/", nullptr},
      // The command line replaces the start path, whatever the file gave.
      {"http://docs.example/docs/", nullptr, {"/other.htm"}, "/other.htm", nullptr},
      {"http://docs.example/docs/", "/other.htm", {},
       nullptr, "Address ends in the start path /docs/ and GrabStart gives /other.htm: keep one of them "
                "(Address=http://docs.example/docs/ without GrabStart, or Address=http://docs.example with "
                "GrabStart=/docs/)."},
      {"http://docs.example/docs/", "docs", {}, nullptr,
       "Address ends in the start path /docs/ and GrabStart gives docs"},
      {"http://docs.example", nullptr, {}, nullptr,
       "GrabStart should be a complete path! Write one that begins with / (GrabStart=/index.html)"},
      {"docs.example:8080", "index.htm", {}, nullptr, "GrabStart should be a complete path! Write one"},
      // A bare host name keeps its message as it always was.
      {"docs.example", nullptr, {}, nullptr, "GrabStart should be a complete path!"},
      {"docs.example", nullptr, {"index.htm"}, nullptr, "GrabStart should be a complete path!"},
      {"http://docs.example", nullptr, {"index.htm"}, nullptr,
       "The start path on the command line should begin with /, such as /index.html: index.htm"},
      {"docs.example", nullptr, {"http://docs.example/a.htm"}, nullptr,
       "The start path on the command line should begin with /, such as /index.html; to mirror "
       "http://docs.example/a.htm, give it first: siltrow http://docs.example/a.htm"},
      {"docs.example:8080/docs/", "/", {}, nullptr, kAddressRefusal},
      {"http://docs.example:0/docs/", "/", {}, nullptr, kAddressRefusal},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + (c.grabStart ? c.grabStart : "none"));
    std::vector<std::string> lines{std::string("Address=") + c.address, "MirrorPath=m"};
    if (c.grabStart) lines.push_back(std::string("GrabStart=") + c.grabStart);
    WriteIni(lines);
    ReadSettings(Arguments(c.extra));
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusals_, std::vector<std::string>{});
      EXPECT_EQ(CurrentSettings().GrabStart.view(), c.start);
      // The echo keeps the Address as written.
      EXPECT_EQ(CurrentSettings().Address.view(), c.address);
    } else {
      // The test stops here on any other count, because the next lines read the first entry.
      ASSERT_EQ(refusals_.size(), 1u) << ::testing::PrintToString(refusals_);
      EXPECT_TRUE(refusals_[0].starts_with(c.refusal)) << refusals_[0];
      // The short message is also the beginning of the longer one with advice, so starts_with
      // alone would accept either. Rows that expect the short form need this exact comparison. The
      // string_view makes it compare characters; two plain pointers would compare addresses.
      if (std::string_view(c.refusal) == "GrabStart should be a complete path!") {
        EXPECT_EQ(refusals_[0], c.refusal);
      }
    }
  }
  // The server part is what the fetch connects to.
  WriteIni({"Address=https://127.0.0.1:28443/docs/index.html", "MirrorPath=m"});
  SettingsReading reading = siltrow::ReadSettings(iniFile_, Arguments());
  EXPECT_EQ(reading.server.host, "127.0.0.1");
  EXPECT_EQ(reading.server.port, 28443);
  EXPECT_TRUE(reading.server.tls);
  EXPECT_FALSE(reading.server.bare);
}

// One read collects all the problems instead of stopping at the first, so a user can correct them
// in one go. GrabStart and MirrorPath are refused here because they are missing.
TEST_F(ReadSettingsTest, EveryProblemIsNamedInTheOrderOfTheEcho) {
  WriteIni({"Address=gopher://x", "LinkStyle=Absolute", "Connections=0", "MaxDocuments=0"});
  ReadSettings(Arguments());
  // Checked with an assertion, because the lines below index all six entries.
  ASSERT_EQ(refusals_.size(), 6u) << ::testing::PrintToString(refusals_);
  EXPECT_TRUE(refusals_[0].starts_with("Address should be")) << refusals_[0];
  EXPECT_TRUE(refusals_[1].starts_with("GrabStart should be a complete path!")) << refusals_[1];
  EXPECT_EQ(refusals_[2], "MirrorPath should name a directory!");
  EXPECT_EQ(refusals_[3], "LinkStyle should be Local or Relative!");
  EXPECT_EQ(refusals_[4], "Connections should be a number from 1 to 16!");
  EXPECT_EQ(refusals_[5], "MaxDocuments should be a number from 1 to 1000000!");
}

struct WarningCase {
  std::vector<std::string> lines;  // besides Address, GrabStart and MirrorPath
  std::vector<std::string> warnings;
};

// A value at the edge of its range is no surprise and gives no warning: 255 and $0 are silent,
// while 300 is reported with the 44 it becomes. Extentions gets one warning per word, quoted as
// written; only whole words count, so BALL is not taken for ALL. LinkStyle=Relative is reported
// only while FixPaths is off.
TEST_F(ReadSettingsTest, ValuesReadUnexpectedlyAreWarnedOfWithTodaysFormsOnly) {
  const WarningCase cases[] = {
      {{"FixPaths=yes"}, {"FixPaths=yes is read as False: write True or False."}},
      {{"Refresh=1"}, {"Refresh=1 is read as False: write True or False."}},
      {{"FixPaths=TRUE", "Refresh=false"}, {}},
      {{"MaxLevel=300"}, {"MaxLevel=300 is read as 44: it keeps only its low 8 bits; write 0 to 255."}},
      {{"MaxTries=-1"}, {"MaxTries=-1 is read as 255: it keeps only its low 8 bits; write 0 to 255."}},
      {{"MaxConnect=$1FF"}, {"MaxConnect=$1FF is read as 255: it keeps only its low 8 bits; write 0 to 255."}},
      {{"MaxLevel=255", "MaxTries=0", "MaxConnect=$0"}, {}},
      {{"MaxLevel=deep"}, {"MaxLevel=deep is read as 0: it is no number."}},
      {{"GMTOffSet=+1h"}, {"GMTOffSet=+1h is read as 0: it is no number."}},
      {{"GMTOffSet=-5"}, {}},
      {{"LinkStyle=Relative"}, {"LinkStyle=Relative does nothing without FixPaths=True."}},
      {{"LinkStyle=Relative", "FixPaths=True"}, {}},
      {{"Extentions=ALL"}, {"Extentions: ALL is read as * (documents of every type)."}},
      {{"Extentions=GIF *.* all"},
       {"Extentions: *.* is read as * (documents of every type).",
        "Extentions: all is read as * (documents of every type)."}},
      {{"Extentions=*"}, {}},
      {{"Extentions=GIF BALL"}, {}},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    // Each row runs with both kinds of address, so it proves the warning for one and the silence
    // for the other. Neither ends in a path, so GrabStart=/ does not conflict.
    for (const char* address : {"http://docs.example", "docs.example"}) {
      std::vector<std::string> lines{std::string("Address=") + address, "GrabStart=/", "MirrorPath=m"};
      lines.insert(lines.end(), c.lines.begin(), c.lines.end());
      WriteIni(lines);
      ReadSettings(Arguments());
      EXPECT_EQ(refusals_, std::vector<std::string>{});
      // A bare host name reads its keys as it always did, without a word.
      EXPECT_EQ(warnings_, std::string_view(address) == "docs.example" ? std::vector<std::string>{} : c.warnings)
          << address;
    }
  }
}

// The capacity depends on the key and on the form of the address, so the function takes the whole
// reading and not just the settings. A value in the file wins with either form; without one, the
// bare name yields nothing and the others 100000.
TEST_F(ReadSettingsTest, MaxDocumentsDefaultsToAHundredThousandWithTodaysForms) {
  const std::tuple<const char*, const char*, std::optional<std::int32_t>> cases[] = {
      {"docs.example", nullptr, std::nullopt},
      {"docs.example", "MaxDocuments=20", 20},
      {"http://docs.example", nullptr, 100000},
      {"docs.example:8080", nullptr, 100000},
      {"https://docs.example", "MaxDocuments=7", 7},
  };
  for (const auto& [address, line, expected] : cases) {
    SCOPED_TRACE(address);
    std::vector<std::string> lines{std::string("Address=") + address, "GrabStart=/", "MirrorPath=m"};
    if (line) lines.push_back(line);
    WriteIni(lines);
    SettingsReading reading = siltrow::ReadSettings(iniFile_, Arguments());
    // Both sides are optionals, so an empty result equals std::nullopt and differs from any
    // number, 0 included.
    EXPECT_EQ(MaxDocumentsOf(reading), expected);
    // The echo shows MaxDocuments only when the file sets it.
    EXPECT_EQ(reading.settings.MaxDocuments.has_value(), line != nullptr);
  }
}

// The record is filled by hand, so Extentions shows just what was assigned. Some labels differ
// from the key they stand for: Refresh is shown as RefreshMode and RequisiteHosts as OtherHosts.
TEST(SettingsEchoLines, LabelsEveryKeyInSeventeenCharactersAndTheNewKeysOnlyWhenSet) {
  Settings s;
  s.IniFile = "site.ini";
  s.Address = "https://docs.example/";
  s.GrabStart = "/";
  s.MirrorPath = "m";
  s.Extentions = "HTM GIF";
  s.GMTOffSet = -5;
  s.MaxLevel = 200;
  s.FixPaths = true;
  s.Refresh = false;
  // The list has thirteen lines: IniFile and then the twelve classic keys. They are shown even
  // when empty, as UpdateFile is, so the log has the same lines for every run.
  const std::vector<std::string> twelve = {
      "  IniFile .... : site.ini", "  UpdateFile . : ",     "  Address .... : https://docs.example/",
      "  GrabStart .. : /",        "  MirrorPath . : m",    "  Extentions . : HTM GIF",
      "  MaxLevel ... : 200",      "  DefaultName  : Index.htm", "  GMTOffset .. : -5",
      "  MaxTries ... : 3",        "  MaxConnect . : 3",    "  FixPaths ... : True",
      "  RefreshMode  : False"};
  EXPECT_EQ(SettingsEchoLines(s), twelve);
  s.CaFile = Str255("ca.pem");
  s.LinkStyle = Str255("Relative");
  s.Connections = 8;
  s.MaxDocuments = 100000;
  // False is a set value like any other: whether the line appears depends on the optional being
  // filled, not on what it holds.
  s.Robots = false;
  s.RequestPause = 250;
  s.FullConsole = true;
  s.Resolve = Str255("cdn.localhost:443:127.0.0.1");
  s.RequisiteHosts = Str255("cdn.example .example.net");
  s.Http2 = false;
  std::vector<std::string> all = twelve;
  all.insert(all.end(), {"  CaFile ..... : ca.pem", "  LinkStyle .. : Relative", "  Connections  : 8",
                         "  MaxDocuments : 100000", "  Robots ..... : False", "  RequestPause : 250",
                         "  FullConsole  : True", "  Resolve .... : cdn.localhost:443:127.0.0.1",
                         "  OtherHosts . : cdn.example .example.net",
                         "  Http2 ...... : False"});
  EXPECT_EQ(SettingsEchoLines(s), all);
  // A line holds 255 characters at most, as every line of the log.
  s.MirrorPath = Str255(std::string(255, 'd'));
  // The label takes 17 of the 255 characters, so 238 of the 255 letters remain and the end of the
  // value is cut. MirrorPath is the fifth line of the echo, hence index 4.
  EXPECT_EQ(SettingsEchoLines(s)[4], "  MirrorPath . : " + std::string(255 - 17, 'd'));
}

// Reads the keys back out of the usage text and gives each to the reader, so that a key listed
// there but not read is noticed.
TEST_F(ReadSettingsTest, TheUsageTextListsEveryKeyThatIsRead) {
  const std::vector<std::string> lines = SettingsKeyLines();
  // Twelve classic keys and ten optional ones. A new key in the table changes this number.
  ASSERT_EQ(lines.size(), 22u);
  for (const std::string& line : lines) {
    ASSERT_TRUE(line.starts_with("  ")) << line;
    // The key runs from the third character to the next blank: in a line that begins "  MaxLevel "
    // that blank is at index 10, so 8 characters are taken.
    std::string key = line.substr(2, line.find(' ', 2) - 2);
    SCOPED_TRACE(key);
    // Longer than the indent and a key alone, so each line also has to say what the key takes.
    EXPECT_GT(line.size(), 20u);
    // Each key listed is one that the file may set: it is not an unknown key.
    WriteIni({"GrabStart=/", "MirrorPath=m", key + "=1"});
    // The value 1 does not suit every key, LinkStyle for one, so refusals may occur here; only the
    // list of unknown keys matters.
    ReadSettings(Arguments());
    EXPECT_EQ(unknown_, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace siltrow

namespace siltrow {
namespace {

// With today's address forms the words that can only mean every type reach the scan as "*";
// a bare host name reads every word as it stands.
TEST(FollowedExtensionsTest, WordsForEveryTypeBecomeTheStarWithTodaysForms) {
  // The words are replaced one by one, in place and without merging, so "*.*" and "all" at the end
  // give two stars. With the flag off the text comes back unchanged.
  Settings settings;
  settings.Extentions = "HTM ALL GIF *.* all";
  EXPECT_EQ(FollowedExtensions(settings, true), "HTM * GIF * *");
  EXPECT_EQ(FollowedExtensions(settings, false), "HTM ALL GIF *.* all");
  // The blank after HTM has to survive even when there is no other word, so the text cannot simply
  // be split and joined again.
  settings.Extentions = "HTM ";
  EXPECT_EQ(FollowedExtensions(settings, true), "HTM ");
}

}  // namespace
}  // namespace siltrow

/*
 * Pins what a URL on the command line turns into: a directory name, an INI text or a refusal. The
 * name rules are checked on their own first, then the whole INI text is compared byte for byte, so
 * a changed key, order or line end fails here. A second URL goes through the file system and
 * ReadSettings, which ties the written keys to the ones the reader knows. Refusals are matched by
 * their beginning only, which leaves the rest of the wording free to change.
 */
#include "settings/url_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

// Each row runs with 443 as the scheme's port, so 443 adds no suffix while 80 does. For "::1" and
// 8443 the two colons become "__", then "1" and "_8443" follow.
TEST(MirrorNameOf, KeepsPlainHostNamesAndRefusesEveryPathTrick) {
  const struct {
    const char* host;
    int port;
    const char* name;  // "" when refused
  } cases[] = {
      {"docs.example.org", 443, "docs.example.org"},
      {"Docs.Example.ORG", 443, "docs.example.org"},
      {"127.0.0.1", 28080, "127.0.0.1_28080"},
      {"::1", 8443, "__1_8443"},
      {"my-host", 80, "my-host_80"},
      {"..", 443, ""},
      {".", 443, ""},
      {"a..b", 443, ""},
      {".hidden", 443, ""},
      {"host.", 443, ""},
      {"a\\b", 443, ""},
      {"a/b", 443, ""},
      {"%2e%2e", 443, ""},
      {"a b", 443, ""},
      {"x*y", 443, ""},
      {"caf\xC3\xA9", 443, ""},
      {"", 443, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MirrorNameOf(c.host, c.port, 443), c.name) << c.host;
  }
}

TEST(SettingsForUrl, WritesTheSettingsOfABrowsableCopyBesideTheMirror) {
  UrlSettings url = SettingsForUrl("https://docs.example.org/library/", "");
  ASSERT_EQ(url.refusal, "");
  EXPECT_EQ(url.mirrorPath.view(), "docs.example.org");
  EXPECT_EQ(url.iniFile.view(), "docs.example.org.ini");
  EXPECT_EQ(url.iniText,
            "; The mirror docs.example.org of https://docs.example.org/library/\r\n"
            "; siltrow docs.example.org.ini refreshes it; the keys below say what it fetches.\r\n"
            "[Siltrow2]\r\n"
            "Address=https://docs.example.org/library/\r\n"
            "MirrorPath=docs.example.org\r\n"
            "Extentions=*\r\n"
            "FixPaths=True\r\n"
            "LinkStyle=Relative\r\n"
            "Connections=8\r\n"
            "MaxDocuments=100000\r\n"
            "RequisiteHosts=*\r\n");

  // The file reads back as the settings it names: the start path from the URL, no warning,
  // no unknown key.
  testing::TempDir dir;
  // This URL has no path, so "/" is added to it and comes back as GrabStart. The trailing
  // separator is dropped for the INI name only: "copies/docs/" gives "copies/docs.ini", while
  // MirrorPath keeps its slash.
  url = SettingsForUrl("http://127.0.0.1:28080", dir / "copies/docs/");
  ASSERT_EQ(url.refusal, "");
  EXPECT_EQ(url.iniFile.view(), dir / "copies/docs.ini");
  dir.Write("copies/docs.ini", url.iniText);
  SettingsReading reading = ReadSettings(url.iniFile, {url.iniFile.str()});
  EXPECT_EQ(reading.refusals, std::vector<std::string>{});
  EXPECT_EQ(reading.warnings, std::vector<std::string>{});
  EXPECT_TRUE(reading.unknownKeys.empty());
  EXPECT_EQ(reading.settings.GrabStart.view(), "/");
  EXPECT_EQ(reading.settings.MirrorPath.view(), dir / "copies/docs/");
  EXPECT_TRUE(RelativeLinks(reading.settings));
  EXPECT_EQ(reading.settings.Connections, 8);
  EXPECT_EQ(reading.server.port, 28080);
}

TEST(SettingsForUrl, RefusesWhatItCannotMirrorAndSaysWhatWouldDo) {
  const struct {
    const char* url;
    const char* mirror;
    const char* refusal;  // its beginning
  } cases[] = {
      {"http://", "", "Can't mirror http://: give http:// or https://"},
      {"https://host:99999/", "", "Can't mirror https://host:99999/"},
      {"http://a@b/", "", "Can't mirror"},
      {"http://../etc/", "", "The host of http://../etc/ makes no plain directory name: name the mirror directory"},
      {"http://a..b/", "", "The host of"},
      // With a mirror directory named, the host's name is not needed.
      {"http://a..b/", "m", nullptr},
  };
  for (const auto& c : cases) {
    UrlSettings url = SettingsForUrl(c.url, c.mirror);
    // A null refusal marks a row that must be accepted.
    if (c.refusal == nullptr) {
      EXPECT_EQ(url.refusal, "") << c.url;
      continue;
    }
    EXPECT_TRUE(url.refusal.starts_with(c.refusal)) << c.url << ": " << url.refusal;
    EXPECT_TRUE(url.iniFile.empty() && url.iniText.empty()) << c.url;
  }
  // The reader keeps 255 characters of a line.
  const std::string longUrl = "http://h/" + std::string(240, 'p');
  // The URL is 9 + 240 = 249 characters; with the 8 of "Address=" the line has 257, two over the
  // bound.
  EXPECT_TRUE(SettingsForUrl(longUrl, "").refusal.starts_with("The URL or the mirror directory is too long"));
  // Cut to 247 characters, the URL makes a line of exactly 255, which still fits.
  EXPECT_EQ(SettingsForUrl(longUrl.substr(0, 255 - 8), "").refusal, "");
}

}  // namespace
}  // namespace siltrow

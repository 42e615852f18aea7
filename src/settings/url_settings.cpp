// SettingsForUrl: the URL checked as an Address, the mirror directory named safely after its
// host, and the INI text of the settings that a browsable copy of a site needs today.
#include "settings/url_settings.h"

#include <optional>

#include "settings/settings.h"
#include "support/server_address.h"

namespace siltrow {
namespace {

constexpr std::string_view kIniExtension = ".ini";
constexpr std::string_view kLineEnd = "\r\n";

bool Separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string MirrorNameOf(std::string_view host, int port, int schemePort) {
  std::string name;
  for (char c : host) {
    if (c >= 'A' && c <= 'Z') {
      name += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
      name += c;
    } else if (c == ':') {
      name += '_';
    } else {
      return {};
    }
  }
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos) return {};
  if (port != schemePort) name += "_" + std::to_string(port);
  return name;
}

UrlSettings SettingsForUrl(std::string_view url, std::string_view mirrorPath) {
  UrlSettings result;
  // The URL is an Address that ends in its start path; the settings check reads it so.
  AddressParts parts = SplitAddress(url);
  std::optional<ServerAddress> address = ParseServerAddress(parts.server);
  if (!address || address->bare) {
    result.refusal = "Can't mirror " + std::string(url) +
                     ": give http:// or https://, a host, a port if need be and a path, such as "
                     "https://docs.example.org/docs/ or http://127.0.0.1:8080/index.html.";
    return result;
  }
  // Without a path the URL names the server's root.
  std::string start(url);
  if (parts.path.empty()) start += '/';
  std::string mirror(mirrorPath);
  if (mirror.empty()) {
    mirror = MirrorNameOf(address->host, address->port, address->SchemePort());
    if (mirror.empty()) {
      result.refusal = "The host of " + std::string(url) +
                       " makes no plain directory name: name the mirror directory after the URL: siltrow " +
                       std::string(url) + " <MirrorPath>";
      return result;
    }
  }
  std::string ini = mirror;
  while (ini.size() > 1 && Separator(ini.back())) ini.pop_back();
  ini += kIniExtension;
  const std::string addressLine = "Address=" + start;
  const std::string mirrorLine = "MirrorPath=" + mirror;
  // The reader keeps 255 characters of a line, and the run names its log after the INI file.
  if (addressLine.size() > Str255::kBound || mirrorLine.size() > Str255::kBound || ini.size() > Str255::kBound) {
    result.refusal = "The URL or the mirror directory is too long for an INI file (255 characters a line): "
                     "write the INI file with Address, GrabStart and MirrorPath, and run siltrow <IniFile>.";
    return result;
  }
  result.mirrorPath = Str255(mirror);
  result.iniFile = Str255(ini);
  // The lines before the section belong to no key: they tell the reader what the file is.
  const std::string lines[] = {
      "; The mirror " + mirror + " of " + start,
      "; siltrow " + ini + " refreshes it; the keys below say what it fetches.",
      "[Siltrow2]",
      addressLine,
      mirrorLine,
      "Extentions=*",
      "FixPaths=True",
      "LinkStyle=Relative",
      "Connections=" + std::to_string(kUrlConnections),
      "MaxDocuments=" + std::to_string(kTodaysMaxDocuments),
      "RequisiteHosts=*",
  };
  for (const std::string& line : lines) result.iniText += line + std::string(kLineEnd);
  return result;
}

}  // namespace siltrow

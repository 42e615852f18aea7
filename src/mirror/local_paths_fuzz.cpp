// Fuzz target for the local file name of a URL path: the first byte picks a mirror directory,
// the second a DefaultName, the rest is the URL path as a server's page may give it. Whatever
// the path, the local name must begin with the mirror directory and hold no "." or ".." level
// below it, both in the program's own form and as the host path that the files are opened by.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/files.h"
#include "mirror/local_paths.h"
#include "run/settings.h"

namespace {

using siltrow::Str255;

const std::array<std::string, 12> kMirrors = {
    "C:\\web", "/tmp/mirror", "mirror", "C:", "C:\\", "D:\\site.1\\m\\", "", "C:/web/",
    "C:\\" + std::string(200, 'm'), "C:\\" + std::string(247, 'm'), "C:\\" + std::string(251, 'm'),
    "C:\\" + std::string(252, 'm'),
};
const std::array<std::string, 6> kDefaultNames = {"Index.htm", "index.html", "", "..", "a/../../b.htm", "..\\x"};

// True when no level of `rest`, split at `separator`, is "." or "..".
bool NoDotLevels(std::string_view rest, char separator) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find(separator, start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view level = rest.substr(start, end - start);
    if (level == "." || level == "..") return false;
    start = end + 1;
  }
  return true;
}

// True when `name` is `top` itself or lies below it: `top`, a separator unless `top` ends in
// one, and levels none of which is "." or "..".
bool LiesBelow(std::string_view name, std::string_view top, char separator) {
  if (!name.starts_with(top)) return false;
  std::string_view rest = name.substr(top.size());
  if (rest.empty()) return true;
  if (!top.empty() && top.back() != separator && top.back() != ':') {
    if (rest.front() != separator) return false;
  }
  return NoDotLevels(rest, separator);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string& mirror = kMirrors[data[0] % kMirrors.size()];
  siltrow::ResetSettings();
  siltrow::CurrentSettings().DefaultName = std::string_view(kDefaultNames[data[1] % kDefaultNames.size()]);
  Str255 urlPath(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));

  Str255 name = siltrow::LocalFileName(mirror, urlPath);
  Str255 top = siltrow::SlashesToBackslashes(mirror);
  if (!LiesBelow(name.view(), top.view(), '\\')) std::abort();

  // On the host the mirror is taken with its separator: "C:" alone names the current directory
  // of the drive, while "C:" followed by a URL path starts at the drive's root.
  if (name == top) return 0;
  std::string topLevel = top.str();
  if (topLevel.empty() || topLevel.back() != '\\') topLevel += '\\';
  std::optional<std::string> hostName = siltrow::host::HostPath(name.view());
  std::optional<std::string> hostTop = siltrow::host::HostPath(topLevel);
  if (hostName && hostTop && !LiesBelow(*hostName, *hostTop, '/')) std::abort();
  return 0;
}

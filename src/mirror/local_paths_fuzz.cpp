// Fuzz target for the local file name of a URL path: the first byte picks a mirror directory,
// the second a DefaultName, the rest is the URL path as a server's page may give it. Whatever
// the path, the local name must begin with the mirror directory and hold no "." or ".." level
// below it, both in the program's own form and as the host path that the files are opened by.
// A path that is another host's key ("https://host/...") lies below that host's folder, or has
// the empty name (a host that makes no level of its own: nothing is stored for it).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/files.h"
#include "mirror/local_paths.h"
#include "support/document_key.h"

namespace {

using siltrow::Str255;

const std::array<std::string, 12> kMirrors = {
    "C:\\web", "/tmp/mirror", "mirror", "C:", "C:\\", "D:\\site.1\\m\\", "", "C:/web/",
    "C:\\" + std::string(200, 'm'), "C:\\" + std::string(247, 'm'), "C:\\" + std::string(251, 'm'),
    "C:\\" + std::string(252, 'm'),
};
const std::array<std::string, 6> kDefaultNames = {"Index.htm", "index.html", "", "..", "a/../../b.htm", "..\\x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string& mirror = kMirrors[data[0] % kMirrors.size()];
  Str255 defaultName(kDefaultNames[data[1] % kDefaultNames.size()]);
  Str255 urlPath(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));

  Str255 name = siltrow::LocalFileName(mirror, urlPath, defaultName);
  Str255 top = siltrow::SlashesToBackslashes(mirror);
  if (siltrow::IsOtherHostKey(urlPath.view())) {
    if (name.empty()) return 0;
    top = siltrow::SlashesToBackslashes(siltrow::OtherHostFolder(Str255(mirror), urlPath.view()));
    siltrow::fuzz::Require(!top.empty(), "a named key has a host folder");
  }
  siltrow::fuzz::Require(siltrow::fuzz::LiesBelow(name.view(), top.view(), '\\'), "the local name lies below the mirror");

  // On the host the mirror is taken with its separator: "C:" alone names the current directory
  // of the drive, while "C:" followed by a URL path starts at the drive's root.
  if (name == top) return 0;
  std::string topLevel = top.str();
  if (topLevel.empty() || topLevel.back() != '\\') topLevel += '\\';
  std::optional<std::string> hostName = siltrow::host::HostPath(name.view());
  std::optional<std::string> hostTop = siltrow::host::HostPath(topLevel);
  if (hostName && hostTop) {
    siltrow::fuzz::Require(siltrow::fuzz::LiesBelow(*hostName, *hostTop, '/'), "the host path lies below the mirror");
  }
  return 0;
}

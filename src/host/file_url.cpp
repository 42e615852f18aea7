// File URLs are formed from host paths, so the drive mapping of HostPath decides where a
// local path of the program's own form lands.
#include "host/file_url.h"

#include "host/files.h"
#include "support/bounded_text.h"
#include "support/percent_escape.h"

namespace siltrow::host {
namespace {

constexpr std::string_view kFileScheme = "file://";

// Besides the bytes that would change what the URL names, the quotes and angle brackets are
// escaped, so a URL always fits in a double-quoted attribute of a tag.
bool NeedsEscape(unsigned char byte) {
  return byte <= 0x20 || byte >= 0x7F || byte == '%' || byte == '#' || byte == '?' || byte == '"' || byte == '<' ||
         byte == '>';
}

}  // namespace

std::string FileUrl(std::string_view localPath) {
  std::optional<std::string> path = HostPath(localPath);
  if (!path || path->empty()) return {};
  std::string_view relative = *path;
  std::string absolute;
  if (relative[0] != '/') {
    absolute = CurrentDirectory();
    if (absolute.empty() || absolute[0] != '/') return {};
    if (relative == ".") relative = {};
    if (relative.starts_with("./")) relative.remove_prefix(2);
    if (!relative.empty() && absolute.back() != '/') absolute += '/';
  }
  absolute += relative;

  std::string url;
  url.reserve(kFileScheme.size() + absolute.size() + absolute.size() / 4);
  url += kFileScheme;
  std::size_t plainFrom = 0;
  for (std::size_t i = 0; i < absolute.size(); ++i) {
    auto byte = static_cast<unsigned char>(absolute[i]);
    if (!NeedsEscape(byte)) continue;
    url.append(absolute, plainFrom, i - plainFrom);
    url += PercentEscape(byte).view();
    plainFrom = i + 1;
  }
  url.append(absolute, plainFrom, std::string::npos);
  return url;
}

std::optional<std::string> PathBelowFileUrl(std::string_view url, std::string_view directoryUrl) {
  if (directoryUrl.empty() || !url.starts_with(directoryUrl)) return std::nullopt;
  url.remove_prefix(directoryUrl.size());
  std::string rest;
  rest.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    int high = -1;
    int low = -1;
    if (url[i] == '%' && i + 2 < url.size()) {
      high = HexDigitValue(url[i + 1]);
      low = HexDigitValue(url[i + 2]);
    }
    if (high < 0 || low < 0) {
      rest += url[i];
      continue;
    }
    char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    rest += decoded;
    i += 2;
  }
  return rest;
}

}  // namespace siltrow::host

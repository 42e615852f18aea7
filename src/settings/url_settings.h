// The INI file that a URL on the command line stands for ("siltrow https://host/docs/"): the
// settings a browsable copy of a site needs today, and the mirror directory named after the
// host. Caller: the program's entry, which writes the file beside the mirror and runs it.
#pragma once

#include <string>
#include <string_view>

#include "support/bounded_text.h"

namespace siltrow {

// The settings that a copy of a site of today's web needs, when the URL names nothing else.
inline constexpr int kUrlConnections = 8;

struct UrlSettings {
  Str255 mirrorPath;    // the MirrorPath given, or the host's directory name
  Str255 iniFile;       // mirrorPath (without a trailing separator) and ".ini": beside the mirror
  std::string iniText;  // the whole INI file, lines ended by CR LF
  // Empty when the URL can be mirrored; otherwise the line that says why not and what would be
  // accepted. The other fields are then empty.
  std::string refusal;
};

// The settings for `url`, which begins with http:// or https:// (with or without a path), and
// `mirrorPath`, which may be empty: the mirror is then the directory named after the URL's host
// (and its port when that is not the scheme's) in the current directory.
UrlSettings SettingsForUrl(std::string_view url, std::string_view mirrorPath);

// The directory name of a host and port: letters in lower case, digits, "-" and "." as the name
// has them, the ":" of an IPv6 literal as "_", and "_port" after it when the port is not the
// scheme's. Empty when the host holds anything else or would not stay one plain name of the
// current directory (".", "..", a leading or trailing ".", "..", any "/" or "\").
std::string MirrorNameOf(std::string_view host, int port, int schemePort);

}  // namespace siltrow

// File URLs of local paths: the links that a rewritten page carries to the mirrored copies on
// this machine, and the way back from such a link to the path below a mirror directory.
// Callers: the link rewrite (forming the links) and the link scan (following them again).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace siltrow::host {

// "file://" followed by the absolute host path of `localPath` (a relative one is taken from the
// current directory). "%", "#", "?", space, control and non-ASCII bytes, and the quote and the
// angle brackets, are written as "%XX", so the URL names exactly that file and fits in a quoted
// attribute. Empty when the path names no file.
std::string FileUrl(std::string_view localPath);

// When `url` begins with `directoryUrl` (a FileUrl of a directory, ending in "/"), the rest of
// `url` with its "%XX" escapes decoded, for instance "dir/x.htm"; nullopt when it does not
// begin so, or when an escape decodes to a NUL byte.
std::optional<std::string> PathBelowFileUrl(std::string_view url, std::string_view directoryUrl);

}  // namespace siltrow::host

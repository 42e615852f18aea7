// The key of a document in the crawl's table: its URL path ("/a/b.htm") for the run's own
// server, its whole URL for another host ("https://cdn.example:8443/a.css"). The own paths
// start with a separator, so the two never meet. Callers: the link scan, the schedule, the
// fetch and the local names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/server_address.h"

namespace siltrow {

// True for the key of another host's document: it starts with "http://" or "https://".
bool IsOtherHostKey(std::string_view key);

// The key of `path` (which starts with "/") on `server`: the server's origin (scheme and host
// in lower case, the port only when it is not the scheme's own) followed by the path.
std::string OtherHostKey(const ServerAddress& server, std::string_view path);

// A key of another host, taken apart: its server (never bare) and its path ("/" at least).
struct OtherHostParts {
  ServerAddress server;
  std::string_view path;
  std::string_view origin;  // the key up to its path: "https://cdn.example:8443"
};
// The parts of an other host's key; nothing for an own path or a key that is no absolute
// http:// or https:// URL with a host.
std::optional<OtherHostParts> SplitOtherHostKey(std::string_view key);

}  // namespace siltrow

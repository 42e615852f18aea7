/*
 * A server and a path become one key text, and such a key is split back into them. Both directions
 * fill in the scheme's port for 0.
 */
#include "support/document_key.h"

#include <cctype>

namespace siltrow {

namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

}  // namespace

bool IsOtherHostKey(std::string_view key) { return key.starts_with(kHttp) || key.starts_with(kHttps); }

std::string OtherHostKey(const ServerAddress& server, std::string_view path) {
  ServerAddress lowered = server;
  lowered.bare = false;
  // "CDN.Example" and "cdn.example" must give one key, or a document would stand in the table
  // twice.
  for (char& c : lowered.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered.port == 0) lowered.port = lowered.SchemePort();
  std::string key = lowered.Origin();
  key += path.empty() ? std::string_view("/") : path;
  return key;
}

std::optional<OtherHostParts> SplitOtherHostKey(std::string_view key) {
  if (!IsOtherHostKey(key)) return std::nullopt;
  const std::size_t hostAt = key.find("://") + 3;
  const std::size_t pathAt = key.find('/', hostAt);
  const std::string_view origin = key.substr(0, pathAt);
  std::optional<ServerAddress> server = ParseServerAddress(origin);
  if (!server || server->bare || server->host.empty()) return std::nullopt;
  if (server->port == 0) server->port = server->SchemePort();
  // `path` and `origin` point into `key`, whose text must outlive them.
  OtherHostParts parts{std::move(*server), pathAt == std::string_view::npos ? std::string_view("/") : key.substr(pathAt),
                       origin};
  return parts;
}

}  // namespace siltrow

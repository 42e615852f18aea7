// The forms of the Address setting: a bare host name (the port from the services table, the
// request without a Host line), "host:port", "http://host[:port][/]" and
// "https://host[:port][/]". Callers: the settings check and the fetch's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace siltrow {

struct ServerAddress {
  std::string host;        // without brackets for an IPv6 literal
  std::uint16_t port = 0;  // 0 for a bare host name: the services table gives it
  bool tls = false;        // https://
  bool bare = true;        // a bare host name: the request exactly as HTTP/1.0 clients of old sent it

  // One of the address forms of today's web (host:port, http://, https://): the run reads
  // links, stylesheets and moves as browsers do. A bare host name keeps every behaviour of old.
  bool Todays() const { return !bare; }

  // The port of the scheme: 443 for https://, 80 otherwise.
  std::uint16_t SchemePort() const { return tls ? 443 : 80; }

  // "host[:port]" for the Host line, the port only when it is not the scheme's default; an
  // IPv6 literal in brackets. Empty for a bare host name, which sends no Host line.
  std::string HostHeader() const;
  // "http://host[:port]" or "https://host[:port]", as HostHeader: the absolute form of the
  // server's documents.
  std::string Origin() const;
  // "host:port": the server's name for the TLS sessions kept to resume.
  std::string SessionKey() const { return host + ":" + std::to_string(port); }
};

// The prefixes of absolute URLs that name `server`'s documents when it is reached on `port`:
// first its origin, the form a link to it is written in ("http://host:port", the port shown for
// a bare host name too), then, when `port` is the scheme's own, the origin with that port spelt
// out, which names the same server.
std::vector<std::string> OriginsOf(const ServerAddress& server, std::uint16_t port);

// The rest of `url` after `origin` ("http://host:port") or after its scheme-less form
// ("//host:port"), in any case, when a path, a query or nothing follows: the URL names that
// server. Nothing otherwise, and for an empty origin.
std::optional<std::string_view> PathAfterOrigin(std::string_view url, std::string_view origin);
// The same for the first of `origins` that `url` begins with.
std::optional<std::string_view> PathOnServer(std::string_view url, const std::vector<std::string>& origins);

// The port of decimal text of one to five digits, 0 to 65535; nothing for any other text.
std::optional<std::uint16_t> ParsePortNumber(std::string_view digits);

// The address of `text`. Text without ":", "/" or "[" is a bare host name, whatever it holds.
// Nothing when the text is none of the four forms (a path after the host, a port that is no
// number from 1 to 65535, an unknown scheme, an empty host).
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

}  // namespace siltrow

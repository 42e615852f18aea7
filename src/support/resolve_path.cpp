/*
 * Resolves link values to URL paths in two ways. ResolveLinkPath works on bounded Str255 text and
 * climbs only for "../" at the start of a value, with PageDirectory giving a base for it. For
 * other hosts, KeyOfAbsoluteUrl splits off the server and hands the rest to ResolveOnHost, which
 * joins it to a page path and ends in RemoveDotSegments, where dot levels anywhere in the path are
 * resolved.
 */
#include "support/resolve_path.h"

#include "support/document_key.h"
#include "support/server_address.h"

namespace siltrow {

Str255 ResolvePath(const Str255& base, std::string_view value) { return ResolveLinkPath(base, value, false); }

Str255 PageDirectory(const Str255& pagePath, bool beforeQuery) {
  std::string_view path = pagePath.view();
  if (beforeQuery) path = path.substr(0, path.find('?'));
  // Without `beforeQuery` a slash in the query counts too: "/api/items?next=/a/b" gives
  // "/api/items?next=/a/".
  std::size_t slash = path.find_last_of("/\\");
  return Str255(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string QueryReferenceOfPage(const Str255& pagePath, std::string_view value) {
  if (!value.starts_with("?")) return std::string(value);
  std::string_view path = pagePath.view().substr(0, pagePath.view().find('?'));
  // The directory is a prefix of `path`, as both are cut at the same "?", so its length is where
  // the last level starts.
  std::string reference(path.substr(PageDirectory(pagePath, true).size()));
  reference += value;
  return reference;
}

Str255 ResolveLinkPath(const Str255& base, std::string_view value, bool asWritten) {
  std::string_view rest = value.substr(0, Str255::kBound);
  if (rest.starts_with("./")) rest.remove_prefix(2);
  Str255 result;
  if (rest.starts_with("../")) {
    result = base;
    while (rest.starts_with("../")) {
      rest.remove_prefix(3);
      if (result == "/") continue;
      // The final "/" has to go first, or the loop below would stop at once: "/a/b/" becomes
      // "/a/b", then "/a/".
      if (result.EndsWith("/")) result.PopBack();
      while (!result.empty() && result.back() != '/') result.PopBack();
    }
    result += rest;
  } else if (rest.starts_with("/")) {
    result = rest;
  } else {
    result = base;
    result += rest;
  }
  // A "." anywhere in the result counts, one in a directory's name included.
  if (!asWritten && !result.Contains(".") && !result.EndsWith("/")) result += '/';
  return result;
}

std::string RemoveDotSegments(std::string_view path) {
  std::size_t query = path.find('?');
  std::string_view walk = path.substr(0, query);
  std::string resolved;
  bool directory = false;
  // Each level from the first "/" on: "/" followed by the level's bytes.
  for (std::size_t start = walk.starts_with("/") ? 1 : 0; start <= walk.size();) {
    std::size_t end = walk.find('/', start);
    if (end == std::string_view::npos) end = walk.size();
    std::string_view level = walk.substr(start, end - start);
    bool last = end == walk.size();
    directory = level == "." || level == "..";
    if (level == "..") {
      std::size_t cut = resolved.rfind('/');
      // Takes the last level with its "/": "/a/b" becomes "/a", then empty. At the root there is
      // nothing to find and the text stays empty.
      resolved.erase(cut == std::string::npos ? 0 : cut);
    } else if (level != ".") {
      resolved += '/';
      resolved += level;
    }
    if (last) break;
    start = end + 1;
  }
  // "/a/b/.." has left "/a" and becomes "/a/"; "/a/.." has left nothing and becomes "/".
  if (resolved.empty() || directory) resolved += '/';
  if (query != std::string_view::npos) resolved += path.substr(query);
  return resolved;
}

bool NamesItsServer(std::string_view url) {
  return url.starts_with("//") || StartsWithIgnoringCase(url, "http://") || StartsWithIgnoringCase(url, "https://");
}

std::optional<std::string> KeyOfAbsoluteUrl(std::string_view url, bool relativeTls) {
  // The fragment goes first, so that a "/", "?" or "@" inside it cannot affect the split below.
  url = url.substr(0, url.find('#'));
  bool tls = relativeTls;
  if (StartsWithIgnoringCase(url, "https://")) {
    tls = true;
    url.remove_prefix(8);
  } else if (StartsWithIgnoringCase(url, "http://")) {
    tls = false;
    url.remove_prefix(7);
  } else if (url.starts_with("//")) {
    url.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  const std::size_t authorityEnd = url.find_first_of("/\\?");
  std::string_view authority = url.substr(0, authorityEnd);
  // A user name before the host is how a link disguises the host it leads to.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::optional<ServerAddress> server = ParseServerAddress((tls ? "https://" : "http://") + std::string(authority));
  if (!server || server->host.empty()) return std::nullopt;
  std::string_view rest = authorityEnd == std::string_view::npos ? std::string_view() : url.substr(authorityEnd);
  // With "/" as the page, an empty rest gives "/" and "?q" gives "/?q".
  return OtherHostKey(*server, ResolveOnHost("/", rest));
}

std::string ResolveOnHost(std::string_view pagePath, std::string_view value) {
  const std::size_t query = value.find('?');
  std::string path;
  const std::string_view page = pagePath.substr(0, pagePath.find('?'));
  if (query == 0) {
    path = page;
  } else if (!value.starts_with('/') && !value.starts_with('\\')) {
    // Without a "/" in the page, rfind gives npos, and adding 1 wraps it to 0: the directory is
    // empty, and the root "/" is added below.
    path = page.substr(0, page.rfind('/') + 1);
  }
  for (char c : value.substr(0, query)) path += c == '\\' ? '/' : c;
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  if (query != std::string_view::npos) path += value.substr(query);
  return RemoveDotSegments(path);
}

}  // namespace siltrow

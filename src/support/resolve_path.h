// How a link value names a URL path relative to the directory of its document, the one reading
// of relative values of the link scan and of both rewrites. Callers: src/links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/bounded_text.h"

namespace siltrow {

// `value` taken relative to `base`: a leading "./" dropped, each leading "../" climbing one
// "/"-level (never above "/"), a value starting with "/" kept as it is; a result holding no
// "." gets a final "/".
Str255 ResolvePath(const Str255& base, std::string_view value);
// The same, but with `asWritten` (the address forms of today's web) a result holding no "."
// keeps its form, as a browser asks for it: "about" in "/dir/" gives "/dir/about".
Str255 ResolveLinkPath(const Str255& base, std::string_view value, bool asWritten);

// The directory that the links of the page at URL path `pagePath` are taken relative to: up
// to and including its last "/"; with `beforeQuery` (today's forms) the last "/" before its
// query, as a browser takes it ("/api/items?next=/a/b" gives "/api/").
Str255 PageDirectory(const Str255& pagePath, bool beforeQuery);

// `value` as a reference from the directory of the page at `pagePath`: a value of nothing but
// a query names the page's own last level with that query ("?page=3" from "/api/items?page=2"
// gives "items?page=3"); any other value stays as it is.
std::string QueryReferenceOfPage(const Str255& pagePath, std::string_view value);

// The URL path `path` (beginning with "/") with its "." and ".." levels resolved as a browser
// and a server resolve them: "." dropped, ".." taking the level before it away (never above
// the root), a path whose last level was one of them ending in "/"; empty levels and the query
// (from the first "?") stay as they are. "/a/b/../../c/./d.htm?x=../y" gives "/c/d.htm?x=../y".
std::string RemoveDotSegments(std::string_view path);

// Whether `url` names its server: an absolute http:// or https:// URL (the scheme in any
// case) or a scheme-relative one ("//host/...").
bool NamesItsServer(std::string_view url);

// The document key (support/document_key.h) that `url`, an absolute or scheme-relative URL
// (NamesItsServer), names as a browser reads it: a scheme-relative URL takes https:// when
// `relativeTls`, else http://; the host ends at the first "/", "\", "?" or "#"; the path has
// "\" read as "/" (before its query), its "." and ".." levels resolved and its fragment cut,
// its query kept; an empty path is "/". The key has the form of another host's key even when
// the URL names the run's own server, which the caller tells apart. Nothing when the URL names
// no server (no host, a user name before "@", a port that is no number from 1 to 65535).
std::optional<std::string> KeyOfAbsoluteUrl(std::string_view url, bool relativeTls);

// The URL path that `value`, a reference without scheme or host (its fragment cut), names in
// the document at URL path `pagePath` of another host, as a browser resolves it: "\" read as
// "/" before the query, a value of nothing but a query naming the page's path with it, one
// starting with "/" the path itself, any other taken from the page's directory (before its
// query); then the "." and ".." levels resolved, never above "/".
std::string ResolveOnHost(std::string_view pagePath, std::string_view value);

}  // namespace siltrow

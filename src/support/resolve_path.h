// How a link value names a URL path relative to the directory of its document, the one reading
// of relative values of the link scan and of both rewrites. Callers: src/links.
#pragma once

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

}  // namespace siltrow

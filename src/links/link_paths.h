// The rules that turn a link value into the URL path it names, and the scope they apply: the
// one reading of a link for the scan, which queues the path, and for the rewrite, which names
// its local copy. Callers: the link scan and the link rewriting.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "support/bounded_text.h"
#include "support/server_address.h"

namespace siltrow {

class WriteFailures;

// What the scan and the rewrite need of the run's settings.
struct LinkScope {
  Str255 mirrorPath;                // the mirror directory
  Str255 defaultName = "Index.htm"; // the local name of a directory's document
  Str255 extensions = "HTM ";       // the wanted extensions (the Extentions setting)
  // The run's Address is one of the forms of today's web (ServerAddress::Todays): "*" among
  // the extensions wants every type, and the Local rewrite leaves a value that names the page
  // itself as it is.
  bool todaysForms = false;
  // The run's record of files that could not be written, which a failed rewrite joins; none:
  // the log line alone tells of it.
  WriteFailures* writeFailures = nullptr;
  // Whether the scan offers what a page needs from `host` (in lower case, as keys hold it),
  // another host than the run's own server. Empty: no other host; the scan offers documents
  // of the own server only.
  std::function<bool(std::string_view host)> requisiteHosts = {};
};

// True when the first 255 characters of the tag hold "HREF" in any case or begin with "<IMG":
// the tags that carry links.
bool IsLinkTag(std::string_view tag);

// The URL path that the tag (its first 255 characters) links to, resolved against
// `baseDirectory` and cut at its "#"; empty when the value holds a colon or a NUL byte, is the
// root "/" or has no extension of `extensions` (see ExtensionWanted).
Str255 ExtractLink(const Str255& baseDirectory, std::string_view tag, const Str255& extensions,
                   std::string_view mirrorUrl = {});
// The same for a link value itself: a file URL below `mirrorUrl` stands for its URL path.
// With `todaysForms` (the address forms of today's web) "*" wants every type and a path
// without "." is asked for as written (ResolveLinkPath), not as a directory.
Str255 LinkPathOfValue(const Str255& baseDirectory, std::string_view value, const Str255& extensions,
                       std::string_view mirrorUrl = {}, bool todaysForms = false);

// `path` cut at its "#"; empty when it holds a colon or a NUL byte, is the root "/" or has no
// extension of `extensions` (ExtensionWanted, with `everyTypeWord`): the links a scan leaves
// alone.
Str255 WantedLinkPath(Str255 path, const Str255& extensions, bool everyTypeWord = false);

// The word of the extension list that wants documents of every type, where it is read.
inline constexpr std::string_view kEveryTypeWord = "*";

// True for a path without "."; otherwise true when a word of `list` (words of at most 10
// characters, separated by spaces) occurs, in any case, anywhere after the path's first ".".
// With `everyTypeWord` (the address forms of today's web) the word "*" wants every path.
bool ExtensionWanted(const Str255& path, const Str255& list, bool everyTypeWord = false);

// The server of another host's document key (support/document_key.h); nothing for a URL path of
// the own server.
std::optional<ServerAddress> HostOfKey(std::string_view key);
// The URL path of a document key: the key itself for the own server, the path of another
// host's key; nothing for a key that is no URL of a host.
std::optional<std::string_view> UrlPathOfKey(std::string_view key);

// The URLs of the candidates of a SRCSET value ("a.png 1x, a@2x.png 2x" holds two), in order.
std::vector<std::string_view> SrcsetUrls(std::string_view srcset);

}  // namespace siltrow

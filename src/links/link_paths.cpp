#include "links/link_paths.h"

#include <algorithm>
#include <optional>
#include <string>

#include "host/file_url.h"
#include "support/document_key.h"
#include "support/resolve_path.h"

namespace siltrow {
namespace {

// A word of the extension list counts with this many characters at most.
constexpr std::size_t kExtensionWordLength = 10;

// The value of a tag's link attribute: the text between the first two double quotes after the
// first "HREF" (or, without one, the first "SRC"); empty when the quotes are missing.
std::string_view LinkValue(std::string_view tag) {
  if (std::size_t href = PosIgnoringCase(tag, "HREF")) {
    tag.remove_prefix(href - 1);
  } else if (std::size_t src = PosIgnoringCase(tag, "SRC")) {
    tag.remove_prefix(src - 1);
  }
  std::size_t open = tag.find('"');
  if (open != std::string_view::npos) tag.remove_prefix(open + 1);
  std::size_t close = tag.find('"');
  return close == std::string_view::npos ? std::string_view() : tag.substr(0, close);
}

}  // namespace

std::optional<ServerAddress> HostOfKey(std::string_view key) {
  std::optional<OtherHostParts> parts = SplitOtherHostKey(key);
  if (!parts) return std::nullopt;
  return std::move(parts->server);
}

std::optional<std::string_view> UrlPathOfKey(std::string_view key) {
  if (!IsOtherHostKey(key)) return key;
  std::optional<OtherHostParts> parts = SplitOtherHostKey(key);
  if (!parts) return std::nullopt;
  return parts->path;
}

std::vector<std::string_view> SrcsetUrls(std::string_view srcset) {
  std::vector<std::string_view> urls;
  std::size_t at = 0;
  while (at < srcset.size()) {
    while (at < srcset.size() && (IsWebBlank(srcset[at]) || srcset[at] == ',')) ++at;
    if (at == srcset.size()) break;
    std::size_t start = at;
    while (at < srcset.size() && !IsWebBlank(srcset[at])) ++at;
    std::string_view url = srcset.substr(start, at - start);
    if (url.ends_with(',')) {
      // "a.png, b.png": commas at the end of a URL end its candidate; inside it they belong to it.
      while (url.ends_with(',')) url.remove_suffix(1);
    } else {
      // The descriptors run to the next comma outside parentheses.
      int depth = 0;
      for (; at < srcset.size() && (srcset[at] != ',' || depth > 0); ++at) {
        if (srcset[at] == '(') ++depth;
        if (srcset[at] == ')' && depth > 0) --depth;
      }
    }
    if (!url.empty()) urls.push_back(url);
  }
  return urls;
}

bool IsLinkTag(std::string_view tag) {
  std::string_view examined = tag.substr(0, Str255::kBound);
  return PosIgnoringCase(examined.substr(0, 4), "<IMG") == 1 || PosIgnoringCase(examined, "HREF") != 0;
}

Str255 ExtractLink(const Str255& baseDirectory, std::string_view tag, const Str255& extensions,
                   std::string_view mirrorUrl) {
  return LinkPathOfValue(baseDirectory, LinkValue(tag.substr(0, Str255::kBound)), extensions, mirrorUrl);
}

Str255 LinkPathOfValue(const Str255& baseDirectory, std::string_view value, const Str255& extensions,
                       std::string_view mirrorUrl, bool todaysForms) {
  // A file URL that a rewrite wrote for a link below the mirror stands for that link's URL
  // path, so a rewritten copy is crawled like the original.
  std::optional<std::string> below;
  if (!mirrorUrl.empty()) below = host::PathBelowFileUrl(value, mirrorUrl);
  Str255 path = below ? ResolveLinkPath(baseDirectory, ("/" + Str255(*below)).view(), todaysForms)
                      : ResolveLinkPath(baseDirectory, value, todaysForms);
  return WantedLinkPath(path, extensions, todaysForms);
}

Str255 WantedLinkPath(Str255 path, const Str255& extensions, bool everyTypeWord) {
  if (std::size_t hash = path.Pos('#')) path.Truncate(hash - 1);
  if (path.Contains(":") || path == "/") return {};
  // A NUL byte names no file of the mirror; as a directory level it would end the run at the
  // directory climb, so one hostile link could stop every later document.
  if (path.view().find('\0') != std::string_view::npos) return {};
  if (!ExtensionWanted(path, extensions, everyTypeWord)) return {};
  return path;
}

namespace {

// Calls `each` with every word of the extension list, in order, until it says true.
template <typename Each>
bool AnyExtensionWord(std::string_view list, Each&& each) {
  while (!list.empty()) {
    std::string_view word = list.substr(0, std::min(list.find(' '), kExtensionWordLength));
    list.remove_prefix(word.size());
    while (!list.empty() && (list[0] == ' ' || list[0] == ',')) list.remove_prefix(1);
    if (each(word)) return true;
  }
  return false;
}

}  // namespace

bool ExtensionWanted(const Str255& path, const Str255& list, bool everyTypeWord) {
  std::size_t dot = path.Pos('.');
  if (dot == 0) return true;
  return AnyExtensionWord(list.view(), [&](std::string_view word) {
    // No file has the extension "*": where it is read, the word wants every type.
    if (everyTypeWord && word == kEveryTypeWord) return true;
    // Any occurrence after the first dot counts, not only the first one: "/xslt/html/a.html"
    // has its first "HTM" before the dot and still names a page.
    return PosIgnoringCase(path.view().substr(dot), word) != 0;
  });
}

}  // namespace siltrow

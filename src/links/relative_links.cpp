// The relative rewrite is one pass over the page: the cursor walks the link values, and the
// bytes between two replaced values are appended to the result in one piece.
#include "links/relative_links.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "links/character_references.h"
#include "links/link_paths.h"
#include "links/value_cache.h"
#include "mirror/local_paths.h"
#include "support/document_key.h"
#include "support/percent_escape.h"
#include "support/resolve_path.h"

namespace siltrow {
namespace {

constexpr char kLocalSeparator = '\\';

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a tag or attribute name is `known`, in any case. The cursor asks it a dozen times for
// every tag and attribute, and most names differ from the known one in length already.
inline bool NameIs(std::string_view name, std::string_view known) {
  return name.size() == known.size() && EqualIgnoringCase(name, known);
}

// The bytes of a local name that a URL would misread: "%" starts an escape, "?" a query, "#" a
// fragment, and a browser drops or mangles control bytes. Only these are written as %XX, and
// only these are read back, so an escape such as "%20" in a page means what it meant before.
bool IsEscapedInReference(unsigned char c) { return c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7F; }

// `text` with every %XX of an escaped byte read back into `decoded`; false when it holds none.
bool ReadBackEscapes(std::string_view text, Str255& decoded) {
  bool changed = false;
  decoded.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = HexDigitValue(text[i + 1]);
      int low = HexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        auto byte = static_cast<unsigned char>(high * 16 + low);
        if (IsEscapedInReference(byte)) {
          decoded += static_cast<char>(byte);
          i += 2;
          changed = true;
          continue;
        }
      }
    }
    decoded += text[i];
  }
  return changed;
}

// Every "&" of `value` as "&amp;", and every quote as a character reference: a quote that a
// reference read back into the path would otherwise close a quote the page left open before it.
void EscapeReferences(std::string& value) {
  if (value.find_first_of("&\"'") == std::string::npos) return;
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '"') {
      escaped += "&quot;";
    } else if (c == '\'') {
      escaped += "&#39;";
    } else {
      escaped += c;
    }
  }
  value = std::move(escaped);
}

void AppendEscaped(std::string& out, std::string_view segment) {
  for (char c : segment) {
    if (IsEscapedInReference(static_cast<unsigned char>(c))) {
      out += PercentEscape(static_cast<unsigned char>(c)).view();
    } else {
      out += c;
    }
  }
}

// Whether `value` can replace `old` of that quoting without changing where the value ends or
// how the page around it reads. An unquoted value ends at a blank or ">", and one that starts
// with a quote would be read as quoted. A quote of either kind that `old` did not hold could
// close a quote left open earlier in the page (whose tag then ends at the next ">").
bool FitsQuoting(std::string_view value, std::string_view old, char quote) {
  for (char mark : {'"', '\''}) {
    if (value.find(mark) != std::string_view::npos && old.find(mark) == std::string_view::npos) return false;
  }
  if (quote != 0) return value.find(quote) == std::string_view::npos;
  if (value.empty() || value[0] == '"' || value[0] == '\'') return false;
  for (char c : value) {
    if (IsWebBlank(c) || c == '>') return false;
  }
  return true;
}

// Whether a new value can stand where the old one stood, beyond its quoting: a candidate of
// SRCSET holds no blank or comma, a URL of CSS no quote, parenthesis, backslash or blank (so it
// fits url() with or without quotes, and @import).
bool FitsText(std::string_view value, UrlText text) {
  std::string_view forbidden;
  if (text == UrlText::kSrcset) forbidden = " \t\n\r\f,";
  if (text == UrlText::kCss || text == UrlText::kCssInHtml) forbidden = "\"'()\\ \t\n\r\f";
  return value.find_first_of(forbidden) == std::string_view::npos;
}

// The directory of a URL path as a browser sees it: "." and empty levels dropped, ".." levels
// applied (never above the top), both separators counted, always ending in "/".
Str255 CleanDirectory(const Str255& path) {
  std::string_view rest = path.view();
  std::size_t last = rest.find_last_of("/\\");
  rest = last == std::string_view::npos ? std::string_view() : rest.substr(0, last);
  Str255 directory = "/";
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of("/\\");
    std::string_view segment = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (directory.size() > 1) {
        directory.PopBack();
        while (directory.back() != '/') directory.PopBack();
      }
      continue;
    }
    directory += segment;
    directory += '/';
  }
  return directory;
}

// The folder of another host's documents as a path below the mirror ("/#https/cdn.example_8443"
// for the key "https://cdn.example:8443/a.css"): where a reference from a local copy leads to
// reach that host's copies. Empty for a key whose host makes no folder.
Str255 HostFolderPath(std::string_view key) {
  Str255 path = OtherHostFolder(Str255(), key);
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == kLocalSeparator) path[i] = '/';
  }
  return path;
}

// The key of the document whose copy lies at `path` below the mirror, for a path into another
// host's folder ("/#https/cdn.example_8443/a.css" gives "https://cdn.example:8443/a.css"), its
// "." and ".." levels resolved; nothing for any other path, and for a folder that no key names.
std::optional<Str255> KeyOfHostFolderPath(std::string_view path) {
  bool tls = false;
  std::string_view rest = path;
  if (rest.starts_with("/#https/")) {
    tls = true;
    rest.remove_prefix(8);
  } else if (rest.starts_with("/#http/")) {
    rest.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const std::size_t end = rest.find('/');
  const std::string_view level = rest.substr(0, end);
  const std::string_view folder = path.substr(0, path.size() - rest.size() + level.size());
  const std::string below = RemoveDotSegments(end == std::string_view::npos ? "/" : rest.substr(end));
  // The folder is read as the one that the key it gives is named under, so that a host whose
  // name ends in "_" and digits is not taken for a port.
  auto keyIn = [&](std::string_view host, std::uint16_t port) -> std::optional<Str255> {
    std::string key = OtherHostKey(ServerAddress{std::string(host), port, tls, false}, below);
    if (key.size() > Str255::kBound || HostFolderPath(key) != folder) return std::nullopt;
    return Str255(key);
  };
  if (std::size_t mark = level.rfind('_'); mark != std::string_view::npos) {
    std::optional<std::uint16_t> port = ParsePortNumber(level.substr(mark + 1));
    if (port && *port != 0) {
      if (std::optional<Str255> key = keyIn(level.substr(0, mark), *port)) return key;
    }
  }
  return keyIn(level, tls ? 443 : 80);
}

// Whether the relative reference `text` from the document at URL path `path` climbs above
// "/" at some level, where a browser stops it: no reference that the rewrite writes does.
bool ClimbsAboveTop(std::string_view path, std::string_view text) {
  path = path.substr(0, path.find('?'));
  std::ptrdiff_t depth = std::count(path.begin(), path.end(), '/') - 1;
  text = text.substr(0, text.find('?'));
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
    std::string_view level = text.substr(start, end - start);
    if (level == "..") {
      if (--depth < 0) return true;
    } else if (level != "." && end < text.size()) {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

// The document of a key as the browser name rule reads a name with a query back: the key
// whose name `key` spells ("/s/theme.css?v=1.css" for "/s/theme.css?v=1"), or nothing.
std::optional<Str255> QueryKeyOfName(const Str255& key) {
  std::optional<OtherHostParts> parts = SplitOtherHostKey(key.view());
  if (!parts) return QueryUrlOfName(key.view());
  std::optional<Str255> path = QueryUrlOfName(parts->path);
  if (!path) return std::nullopt;
  std::string named = OtherHostKey(parts->server, path->view());
  if (named.size() > Str255::kBound) return std::nullopt;
  return Str255(named);
}

// What a link value stands for.
struct LinkReading {
  enum class Kind {
    Foreign,        // another scheme, a colon or a NUL byte: never followed, kept
    PageDirectory,  // empty or "#..." only: kept; the scan takes it for the page's directory
    Document,       // a document of the own server or, with today's forms, of another host
  };
  Kind kind = Kind::Foreign;
  Str255 path;           // the document's key: its URL path, or another host's URL; no fragment
  std::string fragment;  // from the "#" on, or empty; character references read
  bool absolute = false; // written as the absolute URL of another host, its scheme included
};

class LinkReader {
 public:
  // `pagePath` is the page's key: for another host's page, its links resolve on that host.
  LinkReader(const Str255& pagePath, const RelativeLinkContext& context)
      : context_(context),
        host_(HostOfKey(pagePath.view())),
        hostPage_(host_ ? std::optional<Str255>(*UrlPathOfKey(pagePath.view())) : std::nullopt),
        hostFolder_(host_ ? std::optional<Str255>(HostFolderPath(pagePath.view())) : std::nullopt),
        page_(hostPage_ ? *hostPage_ : pagePath),
        base_(CleanDirectory(context.todaysForms || host_ ? PageDirectory(page_, true) : page_)) {
    for (char c : context.defaultName.view()) defaultUrlName_ += c == kLocalSeparator ? '/' : c;
    directoryMarker_ = "/./";
    directoryMarker_ += defaultUrlName_.view();
  }

  // `value` with its character references read, where the run reads them.
  LinkReading Read(std::string_view value) const {
    LinkReading reading;
    if (value.empty() || value[0] == '#') {
      reading.kind = LinkReading::Kind::PageDirectory;
      reading.path = host_ ? Str255(OtherHostKey(*host_, base_.view())) : base_;
      return reading;
    }
    if (value.find('\0') != std::string_view::npos) return reading;
    std::size_t hash = value.find('#');
    if (hash != std::string_view::npos) reading.fragment = value.substr(hash);
    ReadBody(value.substr(0, hash), reading);
    return reading;
  }

 protected:
  // What the part of a value before its fragment stands for, into `reading`: `body` is not
  // empty and holds no NUL byte. The fragment plays no part in it, so a page that names one
  // document at many anchors can read its body once.
  void ReadBody(std::string_view body, LinkReading& reading) const {
    if (std::optional<std::string_view> rest = PathOnOwnServer(body)) {
      Str255 path = rest->empty() || (*rest)[0] == '?' ? "/" + Str255(*rest) : Str255(*rest);
      reading.path = ResolveLinkPath("/", path.view(), context_.todaysForms);
    } else if (context_.todaysForms && NamesItsServer(body)) {
      // Another host, or the own server spelt otherwise; a scheme-relative URL takes the
      // scheme of the page it stands in.
      std::optional<std::string> key = KeyOfAbsoluteUrl(body, host_ ? host_->tls : context_.origin.starts_with("https:"));
      if (!key || key->size() > Str255::kBound) return;
      if (std::optional<std::string_view> own = PathOnOwnServer(*key)) {
        reading.path = Str255(*own);
      } else {
        reading.path = Str255(*key);
        reading.absolute = !body.starts_with("//");
      }
    } else if (body.find(':') != std::string_view::npos || body.starts_with("//")) {
      return;
    } else if (host_) {
      std::optional<Str255> key = HostRelativePath(body);
      if (!key) return;
      reading.path = *key;
    } else if (context_.todaysForms && body.starts_with("?")) {
      reading.path = RelativePath(QueryReferenceOfPage(page_, body));
    } else {
      reading.path = RelativePath(body);
    }
    std::optional<std::string_view> path = UrlPathOfKey(reading.path.view());
    if (!path || path->find(':') != std::string_view::npos || path->find('\0') != std::string_view::npos) {
      return;
    }
    reading.kind = LinkReading::Kind::Document;
  }

  const RelativeLinkContext& context_;
  // For another host's page: its host, its URL path there and its folder (HostFolderPath).
  const std::optional<ServerAddress> host_;
  const std::optional<Str255> hostPage_;
  const std::optional<Str255> hostFolder_;
  const Str255& page_;  // the page's URL path on its server: the caller's, which outlives the reader, or hostPage_
  const Str255 base_;
  Str255 defaultUrlName_;
  Str255 directoryMarker_;

 private:
  // The rest of `body` after a prefix that names the own server, with or without the scheme.
  std::optional<std::string_view> PathOnOwnServer(std::string_view body) const {
    if (auto rest = PathAfterOrigin(body, context_.origin)) return rest;
    return PathOnServer(body, context_.ownOrigins);
  }

  // A relative value (or one starting with "/") resolved against the page's directory, a
  // directory marker at its end dropped. The read-back form of its escapes counts when the
  // copy it names is in the mirror, from this run or an earlier one: a refresh reads the
  // pages that the last run rewrote before it meets their links' copies again. With the
  // browser name rule, a read-back name that holds "?" stands for the URL with that query.
  Str255 RelativePath(std::string_view body) const {
    Str255 decoded;
    bool escaped = ReadBackEscapes(body, decoded);
    Str255 literal = ResolveAgainstPage(body);
    if (!escaped) return literal;
    Str255 readBack = ResolveAgainstPage(decoded.view());
    if (readBack.view().find('\0') != std::string_view::npos) return literal;
    if (context_.todaysForms && readBack.view().starts_with("/#")) {
      // A reference into another host's folder ("%23https/cdn.example/a.css") stands for that
      // host's document; no document of the own server lies there.
      std::optional<Str255> key = KeyOfHostFolderPath(readBack.view());
      if (!key) return literal;
      return CopyOf(*key).value_or(literal);
    }
    return CopyOf(readBack).value_or(literal);
  }

  bool InMirror(const Str255& urlPath) const {
    Str255 local = context_.localName(urlPath);
    return context_.copyExists(local) || (context_.storedEarlier && context_.storedEarlier(local));
  }

  // The document of key `key` whose copy is in the mirror: with the browser name rule the
  // document whose name `key` spells first, then `key` itself; nothing when neither is there.
  std::optional<Str255> CopyOf(const Str255& key) const {
    if (context_.nameRule == NameRule::kBrowser) {
      if (std::optional<Str255> query = QueryKeyOfName(key); query && InMirror(*query)) return query;
    }
    if (InMirror(key)) return key;
    return std::nullopt;
  }

  // `text` without a directory marker at its end: "sub/./Index.htm" stands for "sub/".
  std::string_view WithoutDirectoryMarker(std::string_view text) const {
    if (!defaultUrlName_.empty() && text.ends_with(directoryMarker_.view())) {
      text.remove_suffix(directoryMarker_.size() - 1);
    }
    return text;
  }

  Str255 ResolveAgainstPage(std::string_view text) const {
    return ResolveLinkPath(base_, WithoutDirectoryMarker(text), context_.todaysForms);
  }

  // The key that a relative value of another host's page names: a document of that host, as
  // the server reads it. A reference that the rewrite wrote to a copy elsewhere in the mirror
  // counts when that copy is there: one whose escapes read back name it, or one that climbs
  // out of the host's folder ("../../../img/a.png" from "#https\cdn\css\a.css"), which on
  // the host itself would stop at its top. One that would climb above the mirror's top too
  // is the host's own: the rewrite never writes it. Nothing for a key beyond the bound.
  std::optional<Str255> HostRelativePath(std::string_view body) const {
    const std::string_view text = WithoutDirectoryMarker(body);
    if (!hostFolder_->empty() && !text.starts_with('/') && !text.starts_with('\\')) {
      const std::string pageInMirror = hostFolder_->str() + page_.str();
      Str255 decoded;
      if (ReadBackEscapes(text, decoded) && decoded.view().find('\0') == std::string_view::npos) {
        if (std::optional<Str255> copy = CopyInMirror(ResolveOnHost(pageInMirror, decoded.view()))) return copy;
      }
      std::string inMirror = ResolveOnHost(pageInMirror, text);
      if (!inMirror.starts_with(hostFolder_->str() + "/") && !ClimbsAboveTop(pageInMirror, text)) {
        if (std::optional<Str255> copy = CopyInMirror(inMirror)) return copy;
      }
    }
    std::string key = OtherHostKey(*host_, ResolveOnHost(page_.view(), text));
    if (key.size() > Str255::kBound) return std::nullopt;
    return Str255(key);
  }

  // The document whose copy lies at `path` below the mirror, when it is there: another host's
  // in its folder, else the own server's.
  std::optional<Str255> CopyInMirror(std::string_view path) const {
    if (path.starts_with("/#")) {
      std::optional<Str255> key = KeyOfHostFolderPath(path);
      return key ? CopyOf(*key) : std::nullopt;
    }
    if (path.size() > Str255::kBound) return std::nullopt;
    return CopyOf(Str255(path));
  }
};

// Forms the new values of one page's links.
class RelativeRewriter : public LinkReader {
 public:
  // The table of new values grows with the page, so a small page does not pay for slots it
  // could never fill.
  RelativeRewriter(const Str255& pagePath, const RelativeLinkContext& context, std::size_t pageSize)
      : LinkReader(pagePath, context),
        pagePath_(pagePath),
        pageLocal_(context.localName(pagePath)),
        values_(pageSize),
        references_(pageSize, kMostDocumentSlots) {
    std::size_t last = pageLocal_.view().rfind(kLocalSeparator);
    pageDirectory_ = last == std::string_view::npos ? std::string_view() : pageLocal_.view().substr(0, last + 1);
    for (char c : context.defaultName.view()) localDefaultName_ += c == '/' ? kLocalSeparator : c;
  }

  // The replacement of the URL `value` as it stands in the page (`text` says in what), or
  // nullptr when the value stays as it is.
  const std::string* NewValue(std::string_view value, char quote, UrlText text) {
    // Navigation, images and anchors name the same targets again and again; forming a value
    // asks the mirror for the copy.
    int where = static_cast<unsigned char>(quote) | static_cast<int>(text) << 8;
    return values_.Of(value, where, [&] { return FormNewValue(value, quote, text); });
  }

  // Whether the URL `value` as it stands in the page names a document whose copy is in the
  // mirror from this run.
  bool LeadsToCopy(std::string_view value, UrlText text) const {
    LinkReading reading = ReadStanding(value, text);
    return reading.kind == LinkReading::Kind::Document && context_.copyExists(context_.localName(reading.path));
  }

 private:
  // Whether the run reads character references in `text`: they are HTML's, and CSS text of a
  // STYLE element or a stylesheet has none.
  bool ReadsReferences(UrlText text) const { return context_.todaysForms && text != UrlText::kCss; }

  // `value` as the browser reads it in `text`: its character references read, into
  // `decoded` when it has any.
  std::string_view Standing(std::string_view value, UrlText text, std::string& decoded) const {
    if (!ReadsReferences(text) || value.find('&') == std::string_view::npos) return value;
    decoded = DecodeCharacterReferences(value);
    return decoded;
  }

  LinkReading ReadStanding(std::string_view value, UrlText text) const {
    std::string decoded;
    return Read(Standing(value, text, decoded));
  }

  const std::string* FormNewValue(std::string_view value, char quote, UrlText text) {
    const bool references = ReadsReferences(text);
    std::string decoded;
    const std::string_view standing = Standing(value, text, decoded);
    // The page's directory and what holds a NUL byte stay as they are (see Read).
    if (standing.empty() || standing[0] == '#' || standing.find('\0') != std::string_view::npos) return nullptr;
    const std::size_t hash = standing.find('#');
    const std::string_view body = standing.substr(0, hash);
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : standing.substr(hash);
    // The values of a page name few documents, each with many fragments (an index, a table
    // of contents): the part before the fragment is read, and the reference to its document
    // formed, once per page.
    const std::string* reference = references_.Of(body, 0, [&]() -> const std::string* {
      LinkReading reading;
      ReadBody(body, reading);
      if (reading.kind != LinkReading::Kind::Document) return nullptr;
      return FormReference(reading.path, reading.absolute);
    });
    if (!reference) return nullptr;
    newValue_ = *reference;
    newValue_ += fragment;
    // The value is read back through its character references: an "&" of the new value is
    // written as "&amp;", so that no "amp;", "lt" or "#38;" after it makes it another byte.
    if (references) EscapeReferences(newValue_);
    if (newValue_ == value || !FitsQuoting(newValue_, value, quote) || !FitsText(newValue_, text)) return nullptr;
    return &newValue_;
  }

  // What a value that names the document `path` (`absolute`: written as another host's
  // absolute URL) becomes, before its fragment, in reference_; nullptr when it stays as it is.
  const std::string* FormReference(const Str255& path, bool absolute) {
    Str255 local = context_.localName(path);
    reference_.clear();
    if (!context_.copyExists(local) || !ReferenceTo(local, path.EndsWith("/")) ||
        (!PlainlyReadBack(path) && !ReadsBackAs(local))) {
      // A "#" that an escape read back would end the path of an absolute URL; such a value
      // stays as it is.
      if (path.Contains("#")) return nullptr;
      reference_.clear();
      if (IsOtherHostKey(path.view())) {
        // Another host's document without a copy is the URL it has on that host; one written
        // as that URL stays as it is written. A scheme-relative one gets its scheme: from a
        // copy on disk it would name a file.
        if (absolute) return nullptr;
      } else {
        reference_ += context_.origin;
      }
      reference_ += path.view();
    }
    return &reference_;
  }

  // Whether the reference in reference_ is surely read back as `path` itself: the page's path
  // and `path` hold only plain levels, far from the length bound, and no escape needs reading
  // back. Then the levels of the reference are those of the URL paths, and checking it would
  // cost a second local name per link.
  bool PlainlyReadBack(const Str255& path) const {
    constexpr std::size_t kPlainLength = Str255::kBound - 55;
    auto plain = [](std::string_view text) {
      return text.size() < kPlainLength && text.find('\\') == std::string_view::npos &&
             text.find("//") == std::string_view::npos && text.find("/./") == std::string_view::npos &&
             text.find("/../") == std::string_view::npos && !text.ends_with("/.") && !text.ends_with("/..");
    };
    return plain(path.view()) && plain(pagePath_.view()) && reference_.find('%') == std::string::npos;
  }

  // Whether the reference in reference_ is read back as a path of the copy `local`. For a bare
  // host name the scan takes a path without any "." for a directory, so a file reached through
  // a "./" level ("./name") has no relative spelling of its own; its link is written absolute.
  bool ReadsBackAs(const Str255& local) const {
    LinkReading back = Read(reference_);
    return back.kind == LinkReading::Kind::Document && context_.localName(back.path) == local;
  }

  // Appends to reference_ the reference from the page's local file to `local`; false when the
  // two share no directory level to start from.
  bool ReferenceTo(const Str255& local, bool directoryLink) {
    std::string_view target = local.view();
    bool markDirectory = false;
    if (directoryLink && !localDefaultName_.empty() && target.size() > localDefaultName_.size() &&
        target.ends_with(localDefaultName_.view()) &&
        target[target.size() - localDefaultName_.size() - 1] == kLocalSeparator) {
      target.remove_suffix(localDefaultName_.size());
      markDirectory = true;
    }
    std::size_t last = target.rfind(kLocalSeparator);
    if (last == std::string_view::npos) return false;
    std::string_view targetDirectory = target.substr(0, last + 1);
    std::string_view name = target.substr(last + 1);
    if (!markDirectory && name.empty()) return false;

    // The longest run of whole levels that both directories begin with.
    std::size_t common = 0;
    for (std::size_t i = 0; i < pageDirectory_.size() && i < targetDirectory.size(); ++i) {
      if (pageDirectory_[i] != targetDirectory[i]) break;
      if (pageDirectory_[i] == kLocalSeparator) common = i + 1;
    }
    if (common == 0) return false;
    for (std::size_t i = common; i < pageDirectory_.size(); ++i) {
      if (pageDirectory_[i] == kLocalSeparator) reference_ += "../";
    }
    std::string_view down = targetDirectory.substr(common);
    while (!down.empty()) {
      std::size_t end = down.find(kLocalSeparator);
      AppendEscaped(reference_, down.substr(0, end));
      reference_ += '/';
      down.remove_prefix(end + 1);
    }
    if (!markDirectory) {
      AppendEscaped(reference_, name);
      return true;
    }
    if (reference_.empty()) reference_ += "./";
    reference_ += "./";
    AppendEscaped(reference_, defaultUrlName_.view());
    return true;
  }

  const Str255 pagePath_;
  const Str255 pageLocal_;
  std::string_view pageDirectory_;  // of pageLocal_, with its final separator
  Str255 localDefaultName_;
  std::string newValue_;
  std::string reference_;
  ValueCache values_;
  // By document: the reference before its fragment. A page names a few hundred documents at
  // most; a table as large as that of its values would only be memory to clear.
  static constexpr std::size_t kMostDocumentSlots = 512;
  ValueCache references_;
};

// Tags whose link values lead to other pages rather than to what the page draws.
bool IsPageTag(std::string_view name) {
  // Views of the names, so that no comparison measures a name again.
  static constexpr std::string_view kPageTags[] = {"a", "area", "base", "frame", "iframe"};
  for (std::string_view page : kPageTags) {
    if (NameIs(name, page)) return true;
  }
  return false;
}

// Whether the REL value in the text of a LINK tag (from its "<" to its ">") asks for what the
// page draws: a stylesheet, an icon ("shortcut icon", "apple-touch-icon"), a preload or
// modulepreload, a manifest. A tag without REL asks for nothing. The text is searched for the
// first attribute named REL; a value that spells "rel=" inside another one may mislead it,
// which costs at most a requisite fetched or left at the depth bound.
bool RelAsksForRequisite(std::string_view tag) {
  for (std::size_t at = PosIgnoringCase(tag, "rel"); at != 0;) {
    std::size_t name = at - 1;
    std::size_t next = name + 3;
    if (name > 0 && IsWebBlank(tag[name - 1])) {
      while (next < tag.size() && IsWebBlank(tag[next])) ++next;
      if (next < tag.size() && tag[next] == '=') {
        ++next;
        while (next < tag.size() && IsWebBlank(tag[next])) ++next;
        std::string_view value = tag.substr(next);
        if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
          value = value.substr(1, value.find(value[0], 1) - 1);
        } else {
          std::size_t end = 0;
          while (end < value.size() && !IsWebBlank(value[end]) && value[end] != '>') ++end;
          value = value.substr(0, end);
        }
        static constexpr std::string_view kWanted[] = {"stylesheet", "icon", "preload", "manifest"};
        for (std::string_view wanted : kWanted) {
          if (PosIgnoringCase(value, wanted) != 0) return true;
        }
        return false;
      }
    }
    std::size_t further = PosIgnoringCase(tag.substr(name + 3), "rel");
    at = further == 0 ? 0 : name + 3 + further;
  }
  return false;
}

// The kind of an attribute's value where requisites are walked, or nullopt for one that is
// not walked at all.
std::optional<LinkValueSpan::Kind> RequisiteKind(std::string_view name, bool srcsetTag, bool objectTag) {
  using Kind = LinkValueSpan::Kind;
  static constexpr std::string_view kLazy[] = {"data-src", "data-original", "data-lazy-src", "poster"};
  for (std::string_view lazy : kLazy) {
    if (NameIs(name, lazy)) return Kind::kLink;
  }
  if (objectTag && NameIs(name, "data")) return Kind::kLink;
  if ((srcsetTag && NameIs(name, "srcset")) || NameIs(name, "data-srcset") ||
      NameIs(name, "imagesrcset")) {
    return Kind::kSrcset;
  }
  if (NameIs(name, "style")) return Kind::kStyle;
  if (NameIs(name, "integrity") || NameIs(name, "crossorigin")) return Kind::kCheck;
  return std::nullopt;
}

}  // namespace

LinkValueCursor::LinkValueCursor(std::string_view page, Values values)
    : page_(page), requisites_(values == Values::kRequisites), css_(longest_kept_) {}

LinkValueCursor::LinkValueCursor(Values values, std::size_t longestKept)
    : last_(false), requisites_(values == Values::kRequisites), longest_kept_(longestKept), css_(longestKept) {}

void LinkValueCursor::NextWindow(std::string_view window, bool last) {
  base_ += kept_;
  page_ = window;
  last_ = last;
  at_ = 0;
  kept_ = 0;
}

LinkValueCursor::Step LinkValueCursor::NextTag() {
  constexpr std::string_view kCommentOpen = "!--";
  const std::size_t size = page_.size();
  auto more = [&](std::size_t keep) {
    kept_ = keep;
    return Step::kMore;
  };
  for (;;) {
    if (skipToTagEnd_) {
      std::size_t close = page_.find('>', at_);
      if (close == std::string_view::npos) return last_ ? Step::kEnd : more(size);
      skipToTagEnd_ = false;
      at_ = close + 1;
    }
    if (inComment_) {
      std::size_t close = page_.find("-->", at_);
      if (close == std::string_view::npos) return last_ ? Step::kEnd : more(std::max(at_, size - std::min<std::size_t>(size, 2)));
      inComment_ = false;
      at_ = close + 3;
    }
    if (!rawTextEnd_.empty()) {
      std::size_t end = PosIgnoringCase(page_.substr(at_), rawTextEnd_);
      // Where the end tag may begin among the bytes still to come.
      std::size_t cut = std::max(at_, size - std::min(size, rawTextEnd_.size() - 1));
      if (requisites_ && rawTextEnd_ == "</style") {
        styleStart_ = at_;
        styleEnd_ = end != 0 ? at_ + end - 1 : last_ ? size : cut;
        styleClosed_ = end != 0 || last_;
        return Step::kStyleText;
      }
      if (end == 0) return last_ ? Step::kEnd : more(cut);
      rawTextEnd_ = {};
      at_ += end - 1;
    }
    Settle(at_);
    const void* open = std::memchr(page_.data() + at_, '<', size - at_);
    if (!open) {
      Settle(size);
      return last_ ? Step::kEnd : more(size);
    }
    tagStart_ = static_cast<std::size_t>(static_cast<const char*>(open) - page_.data());
    at_ = tagStart_ + 1;
    std::string_view rest = page_.substr(at_);
    // A "<!-" at the end may be a comment that the page's further bytes open.
    if (rest.size() < kCommentOpen.size() && kCommentOpen.starts_with(rest)) frozen_ = true;
    if (!last_ && rest.size() < kCommentOpen.size() && kCommentOpen.starts_with(rest)) return more(tagStart_);
    if (rest.starts_with(kCommentOpen)) {
      at_ += kCommentOpen.size();
      inComment_ = true;
      continue;
    }
    if (at_ == size || !IsAsciiLetter(page_[at_])) continue;
    std::size_t nameStart = at_;
    while (at_ < size && !IsWebBlank(page_[at_]) && page_[at_] != '/' && page_[at_] != '>') ++at_;
    if (at_ == size && !last_) {
      if (size - tagStart_ <= longest_kept_) return more(tagStart_);
      // A name longer than the bound is no element the cursor knows.
      skipToTagEnd_ = true;
      continue;
    }
    std::string_view name = page_.substr(nameStart, at_ - nameStart);
    if (NameIs(name, "script")) rawTextEnd_ = "</script";
    if (NameIs(name, "style")) rawTextEnd_ = "</style";
    // Only the walk of requisites tells tags apart.
    srcsetTag_ = requisites_ && (NameIs(name, "img") || NameIs(name, "source"));
    objectTag_ = requisites_ && NameIs(name, "object");
    requisiteTag_ = requisites_ && !IsPageTag(name);
    if (requisites_ && NameIs(name, "link")) {
      // REL may follow HREF: the tag is read to its ">" first, within the bound of what is
      // kept, so that a walk in windows reads it as the walk of the whole page.
      std::string_view ahead = page_.substr(tagStart_, longest_kept_);
      std::size_t close = ahead.find('>');
      if (close == std::string_view::npos && !last_ && ahead.size() < longest_kept_) return more(tagStart_);
      requisiteTag_ = close == std::string_view::npos || RelAsksForRequisite(ahead.substr(0, close));
    }
    inTag_ = true;
    return Step::kTag;
  }
}

void LinkValueCursor::Settle(std::size_t at) {
  if (!frozen_) settled_ = at;
}

void LinkValueCursor::LeaveTag(std::size_t afterClose) {
  at_ = afterClose;
  inTag_ = false;
}

bool LinkValueCursor::SuspendTag() {
  inTag_ = false;
  if (page_.size() - tagStart_ <= longest_kept_) {
    // Read again from its "<": its name sets the element kind once more.
    rawTextEnd_ = {};
    kept_ = tagStart_;
    return true;
  }
  skipToTagEnd_ = true;
  at_ = page_.size();
  return false;
}

bool LinkValueCursor::NextCssUrl(LinkValueSpan& value) {
  if (css_.Next(cssUrl_)) {
    value = LinkValueSpan{styleStart_ + cssUrl_.start, cssUrl_.size, 0, LinkValueSpan::Kind::kCssUrl, true,
                          base_ + styleStart_, cssUrl_.text};
    return true;
  }
  inStyleText_ = false;
  if (styleClosed_) {
    at_ = styleEnd_;
    rawTextEnd_ = {};
    css_ = CssLinkReader(longest_kept_);
  } else {
    kept_ = styleStart_ + css_.Kept();
  }
  return false;
}

bool LinkValueCursor::Next(LinkValueSpan& value) {
  const std::size_t size = page_.size();
  for (;;) {
    if (inStyleText_) {
      if (NextCssUrl(value)) return true;
      if (!styleClosed_) return false;
      continue;
    }
    if (!inTag_) {
      Step step = NextTag();
      if (step == Step::kEnd) {
        at_ = size;
        kept_ = size;
        return false;
      }
      if (step == Step::kMore) return false;
      if (step == Step::kStyleText) {
        inStyleText_ = true;
        css_.NextWindow(page_.substr(styleStart_, styleEnd_ - styleStart_), styleClosed_);
        continue;
      }
    }
    while (at_ < size && (IsWebBlank(page_[at_]) || page_[at_] == '/')) ++at_;
    if (at_ == size) {
      if (!last_) {
        if (SuspendTag()) return false;
        continue;
      }
      LeaveTag(size);
      return false;
    }
    if (page_[at_] == '>') {
      LeaveTag(at_ + 1);
      continue;
    }
    std::size_t nameStart = at_;
    if (page_[at_] == '=') ++at_;  // a name may begin with "="
    while (at_ < size && !IsWebBlank(page_[at_]) && page_[at_] != '/' && page_[at_] != '>' && page_[at_] != '=') ++at_;
    std::string_view name = page_.substr(nameStart, at_ - nameStart);
    std::size_t next = at_;
    while (next < size && IsWebBlank(page_[next])) ++next;
    if (next == size && !last_) {
      if (SuspendTag()) return false;
      continue;
    }
    if (next == size || page_[next] != '=') {
      at_ = next;
      // A check without a value ("crossorigin") counts as one with an empty value.
      if (requisites_ && RequisiteKind(name, srcsetTag_, objectTag_) == LinkValueSpan::Kind::kCheck) {
        LinkValueSpan check;
        check.start = nameStart;
        check.size = name.size();
        check.kind = LinkValueSpan::Kind::kCheck;
        if (Give(check, value)) return true;
      }
      continue;
    }
    ++next;
    while (next < size && IsWebBlank(page_[next])) ++next;
    if (next == size && !last_) {
      if (SuspendTag()) return false;
      continue;
    }
    LinkValueSpan found;
    if (next < size && (page_[next] == '"' || page_[next] == '\'')) {
      found.quote = page_[next];
      std::size_t close = page_.find(found.quote, next + 1);
      if (close == std::string_view::npos) {
        // The page's further bytes may close this value, and then what follows is part of it.
        frozen_ = true;
        if (!last_) {
          if (SuspendTag()) return false;
          continue;
        }
        // The rest of the page would be this value; take the tag to end at the next ">".
        std::size_t tagEnd = page_.find('>', next + 1);
        LeaveTag(tagEnd == std::string_view::npos ? size : tagEnd + 1);
        continue;
      }
      found.start = next + 1;
      found.size = close - found.start;
      at_ = close + 1;
    } else {
      std::size_t end = next;
      while (end < size && !IsWebBlank(page_[end]) && page_[end] != '>') ++end;
      if (end == size && !last_) {
        if (SuspendTag()) return false;
        continue;
      }
      found.start = next;
      found.size = end - next;
      at_ = end;
    }
    if (NameIs(name, "href") || NameIs(name, "src")) {
      found.kind = LinkValueSpan::Kind::kLink;
    } else if (std::optional<LinkValueSpan::Kind> kind = requisites_ ? RequisiteKind(name, srcsetTag_, objectTag_)
                                                                     : std::nullopt) {
      found.kind = *kind;
    } else {
      continue;
    }
    if (found.kind == LinkValueSpan::Kind::kCheck) {
      // The whole attribute: the rewrite that drops it takes its name and value together.
      found.size = at_ - nameStart;
      found.start = nameStart;
      found.quote = 0;
    }
    if (Give(found, value)) return true;
  }
}

bool LinkValueCursor::Give(const LinkValueSpan& found, LinkValueSpan& value) {
  // A tag read again from its "<" gives its values before this one once only.
  if (base_ + found.start < given_until_) return false;
  given_until_ = base_ + found.start + 1;
  value.start = found.start;
  value.size = found.size;
  value.quote = found.quote;
  value.kind = found.kind;
  value.tag = base_ + tagStart_;
  value.requisite = found.kind != LinkValueSpan::Kind::kLink || requisiteTag_;
  value.cssUrl = {};
  return true;
}

namespace {

// Calls `each(start, size, quote, text, value)` for every URL that `span` of `page` holds, in
// page order: the value itself for a link, each candidate of a SRCSET, each URL of the CSS of
// a STYLE attribute or element. `start` counts in `page`; `value` is the URL as the reader
// gives it (CSS escapes read), valid during the call.
template <typename Each>
void ForEachUrl(std::string_view page, const LinkValueSpan& span, Each&& each) {
  std::string_view raw = page.substr(span.start, span.size);
  switch (span.kind) {
    case LinkValueSpan::Kind::kLink:
      each(span.start, span.size, span.quote, UrlText::kHtml, raw);
      break;
    case LinkValueSpan::Kind::kSrcset:
      for (std::string_view url : SrcsetUrls(raw)) {
        each(span.start + static_cast<std::size_t>(url.data() - raw.data()), url.size(), span.quote, UrlText::kSrcset,
             url);
      }
      break;
    case LinkValueSpan::Kind::kStyle: {
      CssLinkReader reader{raw};
      CssUrl url;
      while (reader.Next(url)) each(span.start + url.start, url.size, span.quote, UrlText::kCssInHtml, url.text);
      break;
    }
    case LinkValueSpan::Kind::kCssUrl:
      each(span.start, span.size, char{0}, UrlText::kCss, span.cssUrl);
      break;
    case LinkValueSpan::Kind::kCheck:
      break;
  }
}

// The changes of a page's values, in page order: each URL's new value, and, in a tag one of
// whose links leads to a copy in the mirror (or that has no link of its own), its INTEGRITY
// and CROSSORIGIN attributes dropped with the blanks before them. A copy on disk fails both: the hash of INTEGRITY is that of the
// served bytes, which a rewritten stylesheet no longer has, and its new hash would need the
// target's final bytes, which the pass does not have when it rewrites the page; a browser
// checks neither a file it loads from disk that way nor one asked for with CROSSORIGIN (a page
// on disk has no origin that a file could allow), and refuses it. A tag whose links lead to
// the server keeps both: the server still sends what they check. The values of a tag are held
// until the tag ends, since a check may stand before the link that decides it; a URL of a
// STYLE element is changed at once (its view lives only until the cursor's next value).
class PageEdits {
 public:
  // Only the cursor of today's forms (`checks`) gives checks: without, no value is held.
  PageEdits(std::string_view page, RelativeRewriter& rewriter, bool checks)
      : page_(page), rewriter_(rewriter), checks_(checks) {}

  // Calls edit(start, size, replacement) for the changes up to and including `span`'s tag
  // once they are settled; false as soon as an edit says false.
  template <typename Edit>
  bool Take(const LinkValueSpan& span, Edit&& edit) {
    if (!held_.empty() && held_.front().tag != span.tag && !Flush(edit)) return false;
    if (!checks_ || span.kind == LinkValueSpan::Kind::kCssUrl) return Changes(span, edit);
    held_.push_back(span);
    return true;
  }

  // The changes of the values held, for the end of the page or of the bytes settled.
  template <typename Edit>
  bool Flush(Edit&& edit) {
    bool checks = false;
    for (const LinkValueSpan& span : held_) {
      if (span.kind == LinkValueSpan::Kind::kCheck) checks = true;
    }
    // A tag without a link of its own (VIDEO or AUDIO, whose SOURCE children load under its
    // CROSSORIGIN) loses its checks too: a media file plays without them, wherever it is.
    bool anyLink = false;
    bool toCopy = false;
    if (checks) {
      for (const LinkValueSpan& span : held_) {
        ForEachUrl(page_, span, [&](std::size_t, std::size_t, char, UrlText text, std::string_view value) {
          anyLink = true;
          toCopy = toCopy || rewriter_.LeadsToCopy(value, text);
        });
      }
      toCopy = toCopy || !anyLink;
    }
    bool going = true;
    std::size_t lastEnd = 0;
    for (const LinkValueSpan& span : held_) {
      if (!going) break;
      if (span.kind == LinkValueSpan::Kind::kCheck) {
        if (!toCopy) continue;
        std::size_t from = span.start;
        const std::size_t end = span.start + span.size;
        while (from > lastEnd && IsWebBlank(page_[from - 1])) --from;
        std::size_t next = end;
        while (next < page_.size() && IsWebBlank(page_[next])) ++next;
        // An attribute after it that begins with "=" would become the value of the one before
        // it: such a check stays.
        if (next < page_.size() && page_[next] == '=') continue;
        // What follows the check without a blank ("integrity=\"h\"next=1", or "/>") would
        // otherwise join what stands before it, an unquoted value say: one blank stays.
        if (from < span.start && end < page_.size() && !IsWebBlank(page_[end]) && page_[end] != '>') ++from;
        going = edit(from, end - from, std::string_view());
        lastEnd = end;
        continue;
      }
      going = Changes(span, edit);
      lastEnd = span.start + span.size;
    }
    held_.clear();
    return going;
  }

 private:
  template <typename Edit>
  bool Changes(const LinkValueSpan& span, Edit&& edit) {
    bool going = true;
    ForEachUrl(page_, span, [&](std::size_t start, std::size_t size, char quote, UrlText text, std::string_view value) {
      if (!going) return;
      if (const std::string* newValue = rewriter_.NewValue(value, quote, text)) going = edit(start, size, *newValue);
    });
    return going;
  }

  std::string_view page_;
  RelativeRewriter& rewriter_;
  const bool checks_;
  std::vector<LinkValueSpan> held_;
};

// The cursor's values for the rewrite: with today's address forms what a page needs to be
// drawn too, as the scan reads it.
LinkValueCursor::Values RewrittenValues(const RelativeLinkContext& context) {
  return context.todaysForms ? LinkValueCursor::Values::kRequisites : LinkValueCursor::Values::kLinks;
}

}  // namespace

std::string RewriteRelative(std::string_view page, const Str255& pagePath, const RelativeLinkContext& context) {
  RelativeRewriter rewriter(pagePath, context, page.size());
  std::string rewritten;
  rewritten.reserve(page.size() + page.size() / 8);
  LinkValueCursor cursor(page, RewrittenValues(context));
  LinkValueSpan span;
  std::size_t copied = 0;
  auto edit = [&](std::size_t start, std::size_t size, std::string_view newValue) {
    rewritten.append(page.substr(copied, start - copied));
    rewritten += newValue;
    copied = start + size;
    return true;
  };
  PageEdits edits(page, rewriter, context.todaysForms);
  while (cursor.Next(span)) edits.Take(span, edit);
  edits.Flush(edit);
  rewritten.append(page.substr(copied));
  return rewritten;
}

std::string RewriteStylesheetRelative(std::string_view css, const Str255& cssPath, const RelativeLinkContext& context) {
  RelativeRewriter rewriter(cssPath, context, css.size());
  std::string rewritten;
  CssLinkReader reader{css};
  CssUrl url;
  std::size_t copied = 0;
  while (reader.Next(url)) {
    const std::string* newValue = rewriter.NewValue(url.text, 0, UrlText::kCss);
    if (!newValue) continue;
    rewritten.append(css.substr(copied, url.start - copied));
    rewritten += *newValue;
    copied = url.start + url.size;
  }
  rewritten.append(css.substr(copied));
  return rewritten;
}

namespace {

// Room for a page window, taken without throwing: no memory is a result, not an abort.
struct WindowBuffer {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t used = 0;

  bool Grow(std::size_t to) {
    std::unique_ptr<char[]> larger(new (std::nothrow) char[to]);
    if (!larger) return false;
    if (used) std::memcpy(larger.get(), bytes.get(), used);
    bytes = std::move(larger);
    capacity = to;
    return true;
  }
  // Moves the bytes from `count` on to the front.
  void Drop(std::size_t count) {
    std::memmove(bytes.get(), bytes.get() + count, used - count);
    used -= count;
  }
  std::string_view View() const { return {bytes.get(), used}; }
};

}  // namespace

WindowedRewrite RewriteRelativeInWindows(const PageReader& read, const PageWriter& write, const Str255& pagePath,
                                         const RelativeLinkContext& context, std::uint64_t pageSize,
                                         const RewriteWindow& window, bool changesOnly, bool& changed) {
  changed = false;
  RelativeRewriter rewriter(pagePath, context, static_cast<std::size_t>(std::min<std::uint64_t>(pageSize, SIZE_MAX)));
  WindowBuffer buffer;
  // A failed allocation of the first window is the page being too large for this memory.
  if (!buffer.Grow(std::max<std::size_t>(window.first, 1))) return WindowedRewrite::kTooLarge;
  // A window that settles nowhere holds a single tag, comment or element: it doubles, up to
  // the most.
  auto growWindow = [&] {
    return buffer.capacity < window.most &&
           buffer.Grow(std::min(buffer.capacity * 2, std::max(window.most, buffer.capacity)));
  };
  bool atEnd = false;
  for (;;) {
    while (!atEnd && buffer.used < buffer.capacity) {
      std::int64_t got = read(buffer.bytes.get() + buffer.used, buffer.capacity - buffer.used);
      if (got < 0) return WindowedRewrite::kReadFailed;
      if (got == 0) atEnd = true;
      buffer.used += static_cast<std::size_t>(got);
    }
    std::string_view page = buffer.View();
    // Asked only whether a value changes, a window that is not the page's last is walked once:
    // a change counts once the walk has settled past it, since the values before the settled
    // position are those of the page; the next window begins there.
    if (changesOnly && !atEnd) {
      LinkValueCursor cursor(RewrittenValues(context));
      cursor.NextWindow(page, false);
      std::optional<std::size_t> firstChange;
      auto note = [&](std::size_t start, std::size_t, std::string_view) {
        if (!firstChange) firstChange = start;
        return true;
      };
      PageEdits edits(page, rewriter, context.todaysForms);
      LinkValueSpan span;
      bool settledPast = false;
      while (!settledPast && cursor.Next(span)) {
        edits.Take(span, note);
        settledPast = firstChange && *firstChange < cursor.Settled();
      }
      if (!settledPast) edits.Flush(note);
      const std::size_t settled = cursor.Settled();
      if (firstChange && *firstChange < settled) {
        changed = true;
        return WindowedRewrite::kDone;
      }
      if (settled == 0) {
        if (!growWindow()) return WindowedRewrite::kTooLarge;
        continue;
      }
      buffer.Drop(settled);
      continue;
    }
    // How far the window is settled: all of it at the page's end, else what the cursor says.
    std::size_t settled = page.size();
    if (!atEnd) {
      LinkValueCursor probe(page);
      LinkValueSpan ignored;
      while (probe.Next(ignored)) {
      }
      settled = probe.Settled();
    }
    if (settled == 0 && !atEnd) {
      if (!growWindow()) return WindowedRewrite::kTooLarge;
      continue;
    }
    // The values before the settled position are those of the page; each is replaced as the
    // whole page's rewrite replaces it, the bytes between copied as they are.
    LinkValueCursor cursor(page, RewrittenValues(context));
    LinkValueSpan span;
    std::size_t copied = 0;
    bool failed = false;
    // An edit says false to stop: the writer failed, or the one change asked for is found.
    auto edit = [&](std::size_t start, std::size_t size, std::string_view newValue) {
      changed = true;
      if (changesOnly) return false;
      failed = !write(page.substr(copied, start - copied)) || !write(newValue);
      copied = start + size;
      return !failed;
    };
    PageEdits edits(page, rewriter, context.todaysForms);
    bool going = true;
    // At the page's end every value counts, an empty one after its last byte included: it is
    // a link of its tag, which keeps the tag's checks.
    while (going && cursor.Next(span) && (atEnd || span.start < settled)) going = edits.Take(span, edit);
    if (going) edits.Flush(edit);
    if (changed && changesOnly) return WindowedRewrite::kDone;
    if (failed) return WindowedRewrite::kWriteFailed;
    if (!changesOnly && !write(page.substr(copied, settled - copied))) return WindowedRewrite::kWriteFailed;
    if (atEnd) return WindowedRewrite::kDone;
    buffer.Drop(settled);
  }
}

// Holds the page's path: the reader refers to it.
class RewrittenValueReader::Page {
 public:
  Page(const Str255& pagePath, const RelativeLinkContext& context) : path_(pagePath), reader_(path_, context) {}
  const LinkReader& Reader() const { return reader_; }

 private:
  const Str255 path_;
  const LinkReader reader_;
};

RewrittenValueReader::RewrittenValueReader(const Str255& pagePath, const RelativeLinkContext& context)
    : page_(std::make_unique<const Page>(pagePath, context)) {}

RewrittenValueReader::~RewrittenValueReader() = default;

std::optional<std::string> RewrittenValueReader::UrlPathOf(std::string_view value) const {
  LinkReading reading = page_->Reader().Read(value);
  if (reading.kind == LinkReading::Kind::Foreign) return std::nullopt;
  return reading.path.str();
}

std::optional<std::string> UrlPathOfRewrittenValue(std::string_view value, const Str255& pagePath,
                                                   const RelativeLinkContext& context) {
  return RewrittenValueReader(pagePath, context).UrlPathOf(value);
}

}  // namespace siltrow

// Relative link style: rewrites the HREF and SRC values of a stored HTML page into relative
// references to the mirrored copies, or into absolute URLs of the server for documents that are
// not in the mirror, and reads such values back into the URL paths they stand for.
// Callers: the run's rewrite pass after the crawl, and the link scan of a rewritten page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/css_links.h"
#include "mirror/local_paths.h"
#include "support/bounded_text.h"
#include "support/server_address.h"

namespace siltrow {

// What the relative style needs to know of the run; the module keeps no state of its own.
struct RelativeLinkContext {
  Str255 mirrorPath;   // the mirror directory, local path form
  Str255 defaultName;  // the local name of a directory's document, e.g. "Index.htm"
  // Absolute URL prefix of the server without a final "/", e.g. "http://127.0.0.1:8080": the
  // form in which links to documents outside the mirror are written.
  std::string origin;
  // Further prefixes that name the same server, e.g. "http://host" without its default port.
  // `origin` always counts and need not be repeated here.
  std::vector<std::string> ownOrigins;
  std::function<Str255(const Str255& urlPath)> localName;   // local file name of a URL path
  std::function<bool(const Str255& localName)> copyExists;  // whether this run stored or confirmed it
  // Whether that file lies in the mirror from an earlier run; may be empty (none does).
  std::function<bool(const Str255& localName)> storedEarlier;
  // The rule that `localName` follows; kBrowser names of URLs with a query are read back.
  NameRule nameRule = NameRule::kClassic;
  // Whether the run's Address is one of the forms of today's web (ServerAddress::Todays): the
  // scan then reads the character references of link values ("&amp;") and what a page needs
  // to be drawn, and the rewrite reads and writes them alike ("&" as "&amp;").
  bool todaysForms = false;
};

// What text a URL stands in, for what its new value may hold and how it is read.
enum class UrlText {
  kHtml,       // an attribute value: character references are read
  kSrcset,     // a candidate of a SRCSET attribute
  kCssInHtml,  // a URL of the CSS of a STYLE attribute
  kCss,        // a URL of a STYLE element or a stylesheet: CSS text, no character references
};

// Where a link value lies in a page: its bytes (quotes excluded) and how it is quoted: '"',
// '\'' or 0 for an unquoted value; and what kind of value it is.
struct LinkValueSpan {
  enum class Kind : unsigned char {
    kLink,    // an HREF or SRC attribute; with requisites also the lazy and media ones (see
              // LinkValueCursor)
    kSrcset,  // the SRCSET attribute of an IMG or SOURCE tag (DATA-SRCSET and the IMAGESRCSET of
              // a preload of any): candidates of URLs
    kStyle,   // a STYLE attribute: CSS text
    kCssUrl,  // a URL inside a STYLE element, its CSS escapes read into `cssUrl`
    kCheck,   // an INTEGRITY or CROSSORIGIN attribute, whole: its name, and its "=" and value
              // when it has one; a copy on disk fails such a check (see RewriteRelative)
  };
  std::size_t start = 0;
  std::size_t size = 0;
  char quote = 0;
  Kind kind = Kind::kLink;
  // Whether a page needs the URL to be drawn: every URL of CSS and SRCSET, and the values of
  // tags other than A, AREA, BASE, FRAME and IFRAME, and of a LINK whose REL asks for a
  // stylesheet, an icon, a preload or a manifest.
  bool requisite = false;
  // Where the value's tag begins (its "<"), counted in the whole page: the values of one tag
  // share it.
  std::uint64_t tag = 0;
  // For kCssUrl; lives until the next call of Next.
  std::string_view cssUrl;
};

// Walks the HREF and SRC attribute values of every start tag of a page, in page order, in the
// way a browser reads attributes: names in any case, blanks around "=", double, single or no
// quotes, a quoted value may hold ">". Values inside comments and inside SCRIPT and STYLE
// elements are not attributes and are passed over; so is a value whose quote never closes.
// The rewrite and the scan of a page walk the same values through this. With kRequisites it
// also walks what pages need to be drawn: SRCSET of IMG and SOURCE, STYLE attributes, the
// URLs of STYLE elements, the lazy images of scripts (DATA-SRC, DATA-ORIGINAL, DATA-LAZY-SRC,
// DATA-SRCSET), POSTER and the DATA of OBJECT, and the INTEGRITY and CROSSORIGIN attributes
// (kCheck).
// A page may come whole or in windows: the walk of a page in windows gives the values of the
// walk of the whole page, as long as no tag (from its "<" on) and no URL of a STYLE element is
// longer than the bound. A longer tag is taken to end at the next ">", its values after the
// bound passed over.
class LinkValueCursor {
 public:
  enum class Values { kLinks, kRequisites };
  static constexpr std::size_t kDefaultLongestKept = 64 * 1024;

  explicit LinkValueCursor(std::string_view page, Values values = Values::kLinks);
  // For a page read in windows; give the first window to NextWindow.
  explicit LinkValueCursor(Values values, std::size_t longestKept = kDefaultLongestKept);

  // Continues the walk in `window`: the bytes of the previous window from Kept() on, then the
  // bytes that follow them; `last` when the page ends with it. Spans count from its start.
  void NextWindow(std::string_view window, bool last);
  // The next value; false when the window holds no more.
  bool Next(LinkValueSpan& value);
  // Once Next has returned false for a window that is not the last: where the next window
  // must begin.
  std::size_t Kept() const { return kept_; }

  // Once Next has said false: where the page is settled, for a page that goes on past the
  // bytes given. The values before that position are those that the longer page holds there,
  // and a cursor over the bytes from there on (the further ones included) finds the values
  // that a cursor over the longer page finds after it. A tag, comment or SCRIPT element that
  // the end cuts (or a quote that never closes) leaves the position before its start. While
  // the walk goes on it only grows: a position before it is settled already.
  std::size_t Settled() const { return settled_; }

 private:
  enum class Step { kTag, kStyleText, kMore, kEnd };
  Step NextTag();
  void LeaveTag(std::size_t afterClose);
  // The window ends inside the tag in hand: it is read again from its "<" in the next window,
  // or, when it is longer than the bound, taken to end at the next ">".
  bool SuspendTag();
  bool NextCssUrl(LinkValueSpan& value);
  // Gives `found` (of the tag in hand) as the next value, unless it was given before.
  bool Give(const LinkValueSpan& found, LinkValueSpan& value);
  // A position outside any tag, comment and SCRIPT or STYLE text: a fresh cursor starts there
  // as this one goes on. Past a quote that the given bytes do not close nothing settles.
  void Settle(std::size_t at);

  std::string_view page_;
  bool last_ = true;
  bool requisites_ = false;
  std::size_t longest_kept_ = kDefaultLongestKept;
  std::size_t at_ = 0;
  std::size_t kept_ = 0;
  bool inTag_ = false;
  std::size_t tagStart_ = 0;
  // Whether the tag in hand is IMG or SOURCE, whose SRCSET counts; OBJECT, whose DATA counts;
  // one whose values a page needs to be drawn (LinkValueSpan::requisite).
  bool srcsetTag_ = false;
  bool objectTag_ = false;
  bool requisiteTag_ = false;
  bool inComment_ = false;
  bool skipToTagEnd_ = false;
  // The end tag that closes the element whose text is not markup, e.g. "</script".
  std::string_view rawTextEnd_;
  // Inside the text of a STYLE element, read up to styleEnd_ (the "</style" or the bytes the
  // window may cut), styleClosed_ when its end tag is in the window.
  bool inStyleText_ = false;
  bool styleClosed_ = false;
  std::size_t styleStart_ = 0;
  std::size_t styleEnd_ = 0;
  CssLinkReader css_;
  CssUrl cssUrl_;
  // Offsets in the whole page: of the window's first byte, and past the last value given, so
  // that a tag read again gives no value twice.
  std::uint64_t base_ = 0;
  std::uint64_t given_until_ = 0;
  std::size_t settled_ = 0;
  bool frozen_ = false;
};

// The page with every link value that leads to a document of the own server replaced:
// - when the document's local copy exists, by the relative reference from the page's own
//   local file to that copy ("x.htm", "../up.htm", "sub/y.htm"), its fragment kept. The bytes
//   "%", "?", "#" and control bytes of the local name are written as %XX, so a browser opens
//   exactly that file, and (with todaysForms) an "&" as "&amp;". A link to a directory leads to the directory's DefaultName copy and is
//   written with a "./" level before that name ("sub/" becomes "sub/./Index.htm", "./"
//   becomes "././Index.htm"): a browser drops that level, and it tells a directory link from
//   an explicit link to a file of that name ("sub/Index.htm", which stays as it is);
// - otherwise by `origin` followed by the document's URL path and the value's fragment. So is
//   a link to a copy that no relative reference would bring back to the same path, such as a
//   file without "." reached through a "./" level for a bare host name (whose scan takes
//   "/name" for a directory but "/./name" for a file) or a path at the length bound.
// Values with another scheme or holding a colon, links to other hosts ("//host/..." included),
// values that are empty or start with "#", and values whose new form could not stand in their
// quoting stay as they are; but with todaysForms a link to another host's document whose copy
// is in the mirror (its key's local name, support/document_key.h) becomes the relative reference
// to that copy, the "#" of the host's folder written as "%23", and one without a copy that is
// written without its scheme ("//cdn.example/a.css") gets the page's scheme. `pagePath` may be another host's
// key: its relative values then name documents of that host, and those without a copy become
// their absolute URLs on that host. Every other byte of the page is kept. Rewriting the result again
// changes nothing as long as the same copies exist (an absolute link whose copy has appeared
// since becomes relative). `pagePath` is the page's URL path; links are taken relative to its
// directory with "." and empty levels dropped and ".." levels applied. With
// todaysForms, values are read as a browser reads them, "&amp;" as "&".
// With the address forms of today's web (context.todaysForms) the URLs of what a page
// needs to be drawn are rewritten by the same rules: SRCSET candidates, the lazy and media
// attributes, and the URLs of STYLE attributes and elements, each where its new value fits its
// text (else it stays). A link without "." then names the document as written ("about", not
// the directory "about/"), and the links of a page with a query are taken relative to its path
// before the query ("?page=3" of "/api/items?page=2" is "/api/items?page=3"). A tag one of
// whose links leads to a copy in the mirror loses its INTEGRITY and CROSSORIGIN attributes, with
// the blanks before them: a browser refuses a file on disk under either (the hash is that of
// the served bytes, which a rewritten stylesheet no longer has; a new one would need the
// target's final bytes, which the pass does not have when it rewrites the page; and a page on
// disk has no origin that a file could allow). So does a tag without a link of its own (VIDEO
// or AUDIO, whose SOURCE children load under its CROSSORIGIN). Tags whose links lead to the
// server keep both.
std::string RewriteRelative(std::string_view page, const Str255& pagePath, const RelativeLinkContext& context);

// The same for a stylesheet at URL path `cssPath`: each @import and url() value.
std::string RewriteStylesheetRelative(std::string_view css, const Str255& cssPath, const RelativeLinkContext& context);

// The page bytes for RewriteRelativeInWindows: up to `count` more into `buffer`; 0 at the end
// of the page, -1 on failure.
using PageReader = std::function<std::int64_t(char* buffer, std::size_t count)>;
// The rewritten bytes, in order; false stops the rewrite.
using PageWriter = std::function<bool(std::string_view bytes)>;

// The window through which RewriteRelativeInWindows reads: it starts at `first` bytes and
// grows (doubling) only while a single tag, comment or SCRIPT or STYLE element does not fit,
// up to `most`.
struct RewriteWindow {
  std::size_t first = 256 * 1024;
  std::size_t most = 64 * 1024 * 1024;
};

enum class WindowedRewrite {
  kDone,         // every byte written (or, asked only whether, the answer found)
  kTooLarge,     // a tag, comment or element longer than the window's most; nothing more written
  kReadFailed,   // the reader failed
  kWriteFailed,  // the writer said stop
};

// RewriteRelative of the page that `read` gives, written to `write`, in memory bounded by
// the window whatever the page's size: the same bytes as RewriteRelative of the whole page.
// `pageSize` (or a guess) sizes the table of values formed. With `changesOnly` nothing is
// written and the rewrite ends at the first value that changes; `changed` tells whether one
// did.
WindowedRewrite RewriteRelativeInWindows(const PageReader& read, const PageWriter& write, const Str255& pagePath,
                                         const RelativeLinkContext& context, std::uint64_t pageSize,
                                         const RewriteWindow& window, bool changesOnly, bool& changed);

// The URL path that a link value of a page rewritten by RewriteRelative stands for, so that a
// scan of the rewritten page queues what the scan of the original queued. The caller applies the
// scan's own filters afterwards (the root "/", the extension list). `value` comes with its
// character references read where the context says the run reads them (the scan reads them,
// as RewriteRelative does). Rules:
// - an absolute URL of the own server stands for its path ("http://host:port/a/b.htm" for
//   "/a/b.htm"), in the rewritten and in the original page alike;
// - a relative value is resolved against the page's directory like the scan resolves it, after
//   the %XX forms of "%", "?", "#" and control bytes are read back when the file that the
//   read-back form names is in the mirror (stored or confirmed by this run, or by an earlier
//   one: a refresh scans the rewritten pages before it confirms their links' copies); with
//   NameRule::kBrowser a read-back name of a URL with a query stands for that URL
//   ("theme.css%3Fv=1.css" for "theme.css?v=1"). Otherwise the literal form counts, so an
//   original value holding such an escape keeps its meaning. "%20" and every other escape are
//   never read back: the scan took them literally, and so does this;
// - a value ending in "/./" and DefaultName stands for the directory ("sub/./Index.htm" for
//   "/dir/sub/"); any other value naming DefaultName stands for that file;
// - an empty value or one starting with "#" stands for the page's directory, as in the scan;
// - with todaysForms, an absolute URL of another host stands for its key (KeyOfAbsoluteUrl),
//   and so does a reference into that host's folder of the mirror ("../%23https/cdn.example/
//   a.css" for "https://cdn.example/a.css") when the copy is in the mirror; for another host's
//   page (a key as `pagePath`) its relative values stand for keys of that host, and a
//   reference that climbs out of the host's folder to a copy in the mirror for that copy's key;
// - nullopt for other schemes, other hosts without todaysForms, and values holding a colon
//   (in their path) or a NUL byte.
// A relative value with "." or ".." levels inside ("sub/../x.htm") is rewritten to the plain
// reference of the same copy, so its path comes back without those levels ("/dir/x.htm"): the
// same local file, spelt as the server names it.
std::optional<std::string> UrlPathOfRewrittenValue(std::string_view value, const Str255& pagePath,
                                                   const RelativeLinkContext& context);

// UrlPathOfRewrittenValue for the values of one page: what the page's path says (its directory,
// its host) is read once, not once per value. The context must outlive it.
class RewrittenValueReader {
 public:
  RewrittenValueReader(const Str255& pagePath, const RelativeLinkContext& context);
  ~RewrittenValueReader();
  RewrittenValueReader(const RewrittenValueReader&) = delete;
  RewrittenValueReader& operator=(const RewrittenValueReader&) = delete;

  std::optional<std::string> UrlPathOf(std::string_view value) const;

 private:
  class Page;
  std::unique_ptr<const Page> page_;
};

}  // namespace siltrow

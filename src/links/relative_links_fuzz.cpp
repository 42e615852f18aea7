// Fuzz target for the relative rewrite: the first byte picks the page's URL path, the rest is
// the page. Which copies are in the mirror is decided by a hash of the local name, so about half
// of all links lead to a copy and the other half to the server. Checked beyond the sanitizers:
// - the page and its rewritten form hold the same URLs at the same places of the same bytes:
//   every byte outside them is kept, in order (with today's forms, where no INTEGRITY or
//   CROSSORIGIN attribute was dropped: the URLs stay in their places then); with today's forms
//   the URLs of SRCSET candidates and of CSS count as well;
// - rewriting the rewritten page again changes no byte;
// - each value of the rewritten page stands for a document exactly when the original value did,
//   for the same key when the new value is an absolute URL, and for a key with the same local
//   copy when it is a relative reference;
// - the rewrite through small windows (1 to 16 bytes at first) writes the same bytes, and asked
//   only whether a value changes it answers whether the whole page's rewrite changed a byte.
// Half of the inputs (the first byte's high bit) name copies by the browser rule and read
// character references, as the address forms of today's web do; those may also be pages of
// other hosts (cdn.localhost, media.localhost:8080), whose copies lie in their hosts' folders
// and are found by the same hash.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "links/character_references.h"
#include "links/css_links.h"
#include "links/link_paths.h"
#include "links/relative_links.h"
#include "mirror/local_paths.h"
#include "support/resolve_path.h"

namespace {

using siltrow::Str255;
using siltrow::fuzz::Require;

// The own server's pages first; the others are pages of other hosts, for today's forms only.
constexpr std::size_t kOwnPages = 6;
const std::array<std::string_view, 9> kPagePaths = {"/dir/page.htm",
                                                    "/page.htm",
                                                    "/a/b/c.html",
                                                    "/dir/sub/",
                                                    "/sp ace/%41.htm",
                                                    "/x/./y/../z.htm",
                                                    "https://cdn.localhost/embed/p.htm",
                                                    "http://media.localhost:8080/a/b/",
                                                    "https://cdn.localhost/q.htm?page=2"};
const Str255 kMirror("M");

bool InMirror(const Str255& localName) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : localName.view()) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return (hash & 1) == 0;
}

// The mirror under either name rule.
const siltrow::RelativeLinkContext& Context(siltrow::NameRule rule) {
  auto make = [](siltrow::NameRule rule) {
    siltrow::RelativeLinkContext made;
    made.mirrorPath = kMirror;
    made.defaultName = siltrow::Str255("Index.htm");
    made.origin = "http://127.0.0.1:8080";
    made.ownOrigins = {"http://localhost:8080"};
    made.nameRule = rule;
    // As in a run: the address forms of today's web name by the browser rule and read
    // character references.
    made.todaysForms = rule == siltrow::NameRule::kBrowser;
    made.localName = [rule](const Str255& urlPath) {
      return siltrow::LocalFileName(kMirror, urlPath, siltrow::Str255("Index.htm"), rule);
    };
    made.copyExists = InMirror;
    return made;
  };
  static const siltrow::RelativeLinkContext classic = make(siltrow::NameRule::kClassic);
  static const siltrow::RelativeLinkContext browser = make(siltrow::NameRule::kBrowser);
  return rule == siltrow::NameRule::kBrowser ? browser : classic;
}

// RewriteRelativeInWindows of `page` through windows of `window` bytes at first, and whether it
// found a change; with `changesOnly` nothing is written.
std::string RewriteInWindows(std::string_view page, const Str255& pagePath, const siltrow::RelativeLinkContext& context,
                             std::size_t window, bool changesOnly, bool& changed) {
  std::string written;
  std::size_t at = 0;
  siltrow::RewriteRelativeInWindows(
      [&](char* buffer, std::size_t count) {
        std::size_t take = std::min(count, page.size() - at);
        std::copy_n(page.data() + at, take, buffer);
        at += take;
        return static_cast<std::int64_t>(take);
      },
      [&](std::string_view bytes) {
        written += bytes;
        return true;
      },
      pagePath, context, page.size(), siltrow::RewriteWindow{window, 1 << 20}, changesOnly, changed);
  return written;
}

// A URL of the page: its bytes, and its text as the rewrite reads it (CSS escapes read).
struct Url {
  std::string_view bytes;
  std::string text;
  bool references = false;  // whether its character references are read too
};

struct Values {
  std::vector<Url> values;
  std::vector<std::string_view> gaps;  // the bytes before each value, and after the last
};

// The URLs that the rewrite reads in `page`: with today's forms each candidate of a SRCSET and
// each URL of the CSS of a STYLE attribute or element too.
Values Split(std::string_view page, bool todays) {
  using Kind = siltrow::LinkValueSpan::Kind;
  Values split;
  siltrow::LinkValueCursor cursor(page, todays ? siltrow::LinkValueCursor::Values::kRequisites
                                               : siltrow::LinkValueCursor::Values::kLinks);
  siltrow::LinkValueSpan span;
  std::size_t from = 0;
  auto add = [&](std::size_t start, std::size_t size, std::string text, bool references) {
    split.gaps.push_back(page.substr(from, start - from));
    split.values.push_back(Url{page.substr(start, size), std::move(text), references});
    from = start + size;
  };
  while (cursor.Next(span)) {
    std::string_view raw = page.substr(span.start, span.size);
    switch (span.kind) {
      case Kind::kLink:
        add(span.start, span.size, std::string(raw), todays);
        break;
      case Kind::kSrcset:
        for (std::string_view url : siltrow::SrcsetUrls(raw)) {
          add(span.start + static_cast<std::size_t>(url.data() - raw.data()), url.size(), std::string(url), true);
        }
        break;
      case Kind::kStyle: {
        siltrow::CssLinkReader reader{raw};
        siltrow::CssUrl url;
        while (reader.Next(url)) add(span.start + url.start, url.size, url.text, true);
        break;
      }
      case Kind::kCssUrl:
        add(span.start, span.size, std::string(span.cssUrl), false);
        break;
      case Kind::kCheck:
        break;
    }
  }
  split.gaps.push_back(page.substr(from));
  return split;
}

// Whether the cursor of today's forms finds an INTEGRITY or CROSSORIGIN attribute in the page.
bool HoldsCheck(std::string_view page) {
  siltrow::LinkValueCursor cursor(page, siltrow::LinkValueCursor::Values::kRequisites);
  siltrow::LinkValueSpan span;
  while (cursor.Next(span)) {
    if (span.kind == siltrow::LinkValueSpan::Kind::kCheck) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool todays = (data[0] & 0x80) != 0;
  const Str255 pagePath(kPagePaths[(data[0] & 0x7F) % (todays ? kPagePaths.size() : kOwnPages)]);
  std::string_view page(reinterpret_cast<const char*>(data + 1), size - 1);
  const siltrow::RelativeLinkContext& context =
      Context(todays ? siltrow::NameRule::kBrowser : siltrow::NameRule::kClassic);

  std::string once = siltrow::RewriteRelative(page, pagePath, context);
  Require(siltrow::RewriteRelative(once, pagePath, context) == once, "rewriting twice changes nothing");
  const std::size_t window = 1 + (data[0] >> 3) % 16;
  bool changed = false;
  Require(RewriteInWindows(page, pagePath, context, window, false, changed) == once,
          "the rewrite in windows writes the bytes of the whole page's rewrite");
  bool asked = false;
  Require(RewriteInWindows(page, pagePath, context, window, true, asked).empty(), "asked only whether, nothing is written");
  Require(asked == (once != page), "asked only whether, the rewrite in windows finds a change exactly when one is made");

  Values before = Split(page, context.todaysForms);
  Values after = Split(once, context.todaysForms);
  Require(after.values.size() == before.values.size(), "the rewritten page holds the page's values");
  if (!context.todaysForms || !HoldsCheck(page)) Require(after.gaps == before.gaps, "the bytes outside the values are kept, in order");
  for (std::size_t i = 0; i < before.values.size(); ++i) {
    const Url& original = before.values[i];
    const Url& rewritten = after.values[i];
    if (original.bytes == rewritten.bytes) continue;
    // Read as the scan reads them.
    auto read = [&](const Url& url) {
      std::string decoded = url.references ? siltrow::DecodeCharacterReferences(url.text) : url.text;
      return siltrow::UrlPathOfRewrittenValue(decoded, pagePath, context);
    };
    std::optional<std::string> was = read(original);
    std::optional<std::string> is = read(rewritten);
    Require(was.has_value() && is.has_value(), "only values that stand for a document are rewritten");
    // A path cut at 255 characters cannot be spelt back.
    if (was->size() >= Str255::kBound - 1 || is->size() >= Str255::kBound - 1) continue;
    if (rewritten.text.starts_with(context.origin) ||
        (context.todaysForms && siltrow::NamesItsServer(rewritten.text))) {
      Require(*is == *was, "an absolute link names the key of the original value");
    } else {
      Require(context.localName(Str255(*is)) == context.localName(Str255(*was)),
              "a relative link names the copy of the original value");
    }
  }
  return 0;
}

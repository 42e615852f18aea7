// Fuzz target for the relative rewrite: the first byte picks the page's URL path, the rest is
// the page. Which copies are in the mirror is decided by a hash of the local name, so about half
// of all links lead to a copy and the other half to the server. Checked beyond the sanitizers:
// - the page and its rewritten form hold the same link values at the same places of the same
//   bytes: every byte outside the values is kept, in order (with today's forms, where no
//   INTEGRITY or CROSSORIGIN attribute was dropped: the values stay in their places then);
// - rewriting the rewritten page again changes no byte;
// - each value of the rewritten page stands for a document exactly when the original value did,
//   for the same URL path when the new value is an absolute URL, and for a path with the same
//   local copy when it is a relative reference;
// - the rewrite through small windows (1 to 16 bytes at first) writes the same bytes.
// Half of the inputs (the first byte's high bit) name copies by the browser rule and read
// character references, as the address forms of today's web do.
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
#include "links/relative_links.h"
#include "mirror/local_paths.h"

namespace {

using siltrow::Str255;
using siltrow::fuzz::Require;

const std::array<std::string_view, 6> kPagePaths = {"/dir/page.htm", "/page.htm", "/a/b/c.html",
                                                    "/dir/sub/", "/sp ace/%41.htm", "/x/./y/../z.htm"};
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

// RewriteRelativeInWindows of `page` through windows of `window` bytes at first.
std::string RewriteInWindows(std::string_view page, const Str255& pagePath, const siltrow::RelativeLinkContext& context,
                             std::size_t window) {
  std::string written;
  std::size_t at = 0;
  bool changed = false;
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
      pagePath, context, page.size(), siltrow::RewriteWindow{window, 1 << 20}, false, changed);
  return written;
}

struct Values {
  std::vector<std::string_view> values;
  std::vector<std::string_view> gaps;  // the bytes before each value, and after the last
};

Values Split(std::string_view page) {
  Values split;
  siltrow::LinkValueCursor cursor(page);
  siltrow::LinkValueSpan span;
  std::size_t from = 0;
  while (cursor.Next(span)) {
    split.gaps.push_back(page.substr(from, span.start - from));
    split.values.push_back(page.substr(span.start, span.size));
    from = span.start + span.size;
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
  const Str255 pagePath(kPagePaths[data[0] % kPagePaths.size()]);
  std::string_view page(reinterpret_cast<const char*>(data + 1), size - 1);
  const siltrow::RelativeLinkContext& context =
      Context(data[0] & 0x80 ? siltrow::NameRule::kBrowser : siltrow::NameRule::kClassic);

  std::string once = siltrow::RewriteRelative(page, pagePath, context);
  Require(siltrow::RewriteRelative(once, pagePath, context) == once, "rewriting twice changes nothing");
  Require(RewriteInWindows(page, pagePath, context, 1 + (data[0] >> 3) % 16) == once,
          "the rewrite in windows writes the bytes of the whole page's rewrite");

  Values before = Split(page);
  Values after = Split(once);
  Require(after.values.size() == before.values.size(), "the rewritten page holds the page's values");
  if (!context.todaysForms || !HoldsCheck(page)) Require(after.gaps == before.gaps, "the bytes outside the values are kept, in order");
  for (std::size_t i = 0; i < before.values.size(); ++i) {
    std::string_view original = before.values[i];
    std::string_view rewritten = after.values[i];
    if (original == rewritten) continue;
    // Read as the scan reads them.
    auto read = [&](std::string_view value) {
      std::string decoded = context.todaysForms ? siltrow::DecodeCharacterReferences(value) : std::string(value);
      return siltrow::UrlPathOfRewrittenValue(decoded, pagePath, context);
    };
    std::optional<std::string> was = read(original);
    std::optional<std::string> is = read(rewritten);
    Require(was.has_value() && is.has_value(), "only values that stand for a document are rewritten");
    // A path cut at 255 characters cannot be spelt back.
    if (was->size() >= Str255::kBound - 1 || is->size() >= Str255::kBound - 1) continue;
    if (rewritten.starts_with(context.origin)) {
      Require(*is == *was, "an absolute link names the path of the original value");
    } else {
      Require(context.localName(Str255(*is)) == context.localName(Str255(*was)),
              "a relative link names the copy of the original value");
    }
  }
  return 0;
}

// The rewrite is one pass over the document's bytes, written through a buffer to a temporary
// file that replaces the document only when it is complete.
#include "links/link_rewriting.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "host/file_url.h"
#include "host/files.h"
#include "links/character_references.h"
#include "links/link_paths.h"
#include "links/relative_links.h"
#include "support/resolve_path.h"
#include "links/value_cache.h"
#include "mirror/local_paths.h"
#include "mirror/write_failures.h"

namespace siltrow {


namespace {

// A tag gets no line end of its own when the document already has one right after it (for a
// tag that runs to the end of the document: when it ends in one), so a copy rewritten again
// comes out the same.
bool LineEndFollows(std::string_view tag, const char* after, const char* end) {
  if (after == end) return tag.ends_with(kFileLineEnd);
  return static_cast<std::size_t>(end - after) >= kFileLineEnd.size() &&
         std::string_view(after, kFileLineEnd.size()) == kFileLineEnd;
}

// Where the double-quoted HREF value of a tag lies: the head runs up to and including "HREF",
// the value from valueStart to the closing quote at valueEnd.
struct HrefValue {
  std::size_t headEnd = 0;
  std::size_t valueStart = 0;
  std::size_t valueEnd = 0;
};

// The HREF value in the first 255 characters of `tag`, with only blanks around its "="; false
// when there is none of that form.
bool FindHrefValue(std::string_view tag, HrefValue& found) {
  constexpr std::string_view kHref = "HREF";
  std::string_view examined = tag.substr(0, Str255::kBound);
  std::size_t href = PosIgnoringCase(examined, kHref);
  if (href == 0) return false;
  std::size_t at = href - 1 + kHref.size();
  found.headEnd = at;
  while (at < examined.size() && IsBlankTabOrLineEnd(examined[at])) ++at;
  if (at == examined.size() || examined[at] != '=') return false;
  ++at;
  while (at < examined.size() && IsBlankTabOrLineEnd(examined[at])) ++at;
  if (at == examined.size() || examined[at] != '"') return false;
  found.valueStart = at + 1;
  found.valueEnd = examined.find('"', found.valueStart);
  return found.valueEnd != std::string_view::npos;
}

// True when a scan of the copy, finding `newValue` where the document has `value`, queues a
// link to the same local file as the scan of the document, or queues none where it queued none.
bool CrawledAlike(std::string_view value, std::string_view newValue, const Str255& baseDirectory,
                  const LinkScope& scope, std::string_view mirrorUrl) {
  Str255 before = LinkPathOfValue(baseDirectory, value, scope.extensions, mirrorUrl, scope.todaysForms);
  Str255 after = LinkPathOfValue(baseDirectory, newValue, scope.extensions, mirrorUrl, scope.todaysForms);
  if (before.empty() || after.empty()) return before.empty() == after.empty();
  // The usual case: the file URL reads back as the very path; its name need not be formed.
  if (before == after) return true;
  return LocalFileName(scope.mirrorPath, before, scope.defaultName) ==
         LocalFileName(scope.mirrorPath, after, scope.defaultName);
}

// What a link value becomes in the copy; empty when it stays as it is.
std::string NewValue(std::string_view valueText, const Str255& baseDirectory, const LinkScope& scope,
                     std::string_view mirrorUrl) {
  Str255 value(valueText);
  if (value.Contains(":") || value.StartsWith("#")) return {};
  // An empty value names the page itself; the scan of old took it for the page's directory,
  // and a bare host name keeps that reading.
  if (value.empty() && scope.todaysForms) return {};
  // A value of nothing but a query names the page's own path with it, which the directory
  // alone does not tell: it stays as it is.
  if (value.StartsWith("?") && scope.todaysForms) return {};
  if (value.StartsWith("/")) return ResolveLinkPath(baseDirectory, value.view(), scope.todaysForms).str();
  Str255 target = ResolveLinkPath(baseDirectory, value.view(), scope.todaysForms);
  if (std::size_t hash = target.Pos('#')) target.Truncate(hash - 1);
  std::string newValue = LocalCopyUrl(scope.mirrorPath, target, scope.defaultName);
  if (newValue.empty()) return {};
  if (std::size_t hash = value.Pos('#')) newValue += value.view().substr(hash - 1);
  // A target that keeps a "." or ".." level inside ("sub/../page"), or one that only empty
  // levels and backslashes bring to the mirror's top ("../\"), is queued in that spelling, and
  // the extension test sees the dots of that level; its file URL names the resolved file. Where
  // that would send a later scan of the copy elsewhere than the document's link, the value
  // stays as it is, so a refresh crawls the copy exactly like the original.
  if (!CrawledAlike(value.view(), newValue, baseDirectory, scope, mirrorUrl)) return {};
  return newValue;
}

// The tag with its HREF value replaced by what `newValueOf` gives for it, and "=" between head
// and value; false, `rewritten` unused, when the tag keeps its bytes.
template <typename NewValueOf>
bool RewriteTagFrom(std::string_view tag, std::string& rewritten, NewValueOf&& newValueOf) {
  HrefValue href;
  if (!FindHrefValue(tag, href)) return false;
  const std::string& newValue = newValueOf(tag.substr(href.valueStart, href.valueEnd - href.valueStart));
  if (newValue.empty()) return false;
  rewritten.assign(tag.substr(0, href.headEnd));
  rewritten += "=\"";
  rewritten += newValue;
  rewritten += tag.substr(href.valueEnd);
  return true;
}


// Whether the tag holds a check attribute anywhere: most tags hold none, and need no walk.
bool HoldsCheck(std::string_view tag) {
  return PosIgnoringCase(tag, "integrity") != 0 || PosIgnoringCase(tag, "crossorigin") != 0;
}

// The tag without the checks that a copy on disk fails, as the relative style drops them (see
// PageEdits there): with today's forms, the INTEGRITY and CROSSORIGIN attributes of a tag one of
// whose links the scan follows into the mirror, or that has no link of its own, with the
// blanks before them. False, `kept` unused, when the tag keeps them: its links lead to the
// server or are not followed.
bool DropChecks(std::string_view tag, const Str255& baseDirectory, const LinkScope& scope, std::string_view mirrorUrl,
                std::string& kept) {
  std::vector<LinkValueSpan> checks;
  bool anyLink = false;
  bool toMirror = false;
  LinkValueCursor cursor(tag, LinkValueCursor::Values::kRequisites);
  LinkValueSpan span;
  auto followed = [&](std::string_view raw) {
    anyLink = true;
    std::string value = DecodeCharacterReferences(raw);
    std::string_view trimmed = TrimmedBy(value, IsWebBlank);
    if (trimmed.starts_with("//")) return false;
    return !LinkPathOfValue(baseDirectory, trimmed, scope.extensions, mirrorUrl, scope.todaysForms).empty();
  };
  while (cursor.Next(span)) {
    std::string_view raw = tag.substr(span.start, span.size);
    if (span.kind == LinkValueSpan::Kind::kCheck) {
      checks.push_back(span);
    } else if (span.kind == LinkValueSpan::Kind::kLink) {
      toMirror = toMirror || followed(raw);
    } else if (span.kind == LinkValueSpan::Kind::kSrcset) {
      std::string srcset = DecodeCharacterReferences(raw);
      for (std::string_view url : SrcsetUrls(srcset)) toMirror = toMirror || followed(url);
    }
  }
  // A tag without a link of its own (VIDEO, AUDIO) loses them as the relative style has it.
  if (checks.empty() || (anyLink && !toMirror)) return false;
  kept.clear();
  std::size_t copied = 0;
  for (const LinkValueSpan& check : checks) {
    std::size_t from = check.start;
    while (from > copied && IsWebBlank(tag[from - 1])) --from;
    kept.append(tag.substr(copied, from - copied));
    copied = check.start + check.size;
  }
  kept.append(tag.substr(copied));
  return true;
}

// The tag as the copy holds it: its checks dropped where DropChecks says, its HREF value
// replaced by what `newValueOf` gives; false, `rewritten` unused, when the tag keeps its bytes.
// `scratch` holds the tag without its checks.
// `mirrorUrl()` gives the file URL of the mirror directory.
template <typename MirrorUrl, typename NewValueOf>
bool RewriteWholeTag(std::string_view tag, const Str255& baseDirectory, const LinkScope& scope, MirrorUrl&& mirrorUrl,
                     std::string& scratch, std::string& rewritten, NewValueOf&& newValueOf) {
  const bool dropped =
      scope.todaysForms && HoldsCheck(tag) && DropChecks(tag, baseDirectory, scope, mirrorUrl(), scratch);
  if (RewriteTagFrom(dropped ? std::string_view(scratch) : tag, rewritten, newValueOf)) return true;
  if (!dropped) return false;
  rewritten = scratch;
  return true;
}

}  // namespace

std::string LocalCopyUrl(const Str255& mirrorPath, const Str255& urlPath, const Str255& defaultName) {
  Str255 local = LocalFileName(mirrorPath, urlPath, defaultName);
  if (urlPath.empty() || IsSeparator(urlPath.back())) {
    Str255 defaultName;
    SplitPath(local, defaultName);
  }
  return host::FileUrl(local.view());
}

Replaced ReplaceDocument(const Str255& localName, bool buffered, const std::function<bool(host::Replacement&)>& write,
                         const ActivityLog& log, WriteFailures* failures) {
  auto logFailure = [&](std::string_view message, std::string_view reason) {
    log.LogLine(std::string(message) + " " + NoteWriteFailure(failures, localName.view(), reason));
  };
  std::string temp = TempFileName(localName);
  if (temp == localName.view()) return Replaced::kNoTempFile;
  host::Replacement copy(localName.str(), temp, buffered);
  if (!copy.Usable()) {
    logFailure(kWriteErrorMessage, copy.Reason());
    return Replaced::kNoTempFile;
  }
  if (!write(copy)) {
    copy.Abandon();
    return Replaced::kGivenUp;
  }
  if (host::Status committed = copy.Commit(); !committed.ok()) {
    logFailure(kRenameErrorMessage, committed.reason());
    return Replaced::kRenameFailed;
  }
  return Replaced::kReplaced;
}

void RewriteDocument(const Str255& localName, const char* buffer, std::size_t size, const Str255& baseDirectory,
                     const LinkScope& scope, const ActivityLog& log) {
  ReplaceDocument(localName, /*buffered=*/true, [&](host::Replacement& copy) {
    RewriteDocumentBytes(buffer, size, baseDirectory, scope, [&](std::string_view bytes) { copy.Write(bytes); });
    return true;
  }, log, scope.writeFailures);
}

void RewriteDocumentBytes(const char* buffer, std::size_t size, const Str255& baseDirectory, const LinkScope& scope,
                          const std::function<void(std::string_view)>& put) {
  ValueCache values(size);
  // Formed at the first value: a document without links never needs it.
  std::string mirrorUrl;
  auto formedMirrorUrl = [&]() -> std::string_view {
    if (mirrorUrl.empty()) mirrorUrl = LocalCopyUrl(scope.mirrorPath, "/", scope.defaultName);
    return mirrorUrl;
  };
  std::string formed;
  auto newValueOf = [&](std::string_view value) -> const std::string& {
    return *values.Of(value, 0, [&]() -> const std::string* {
      formed = NewValue(value, baseDirectory, scope, formedMirrorUrl());
      return &formed;
    });
  };
  std::string rewritten;
  std::string scratch;
  const char* end = buffer + size;
  const char* at = buffer;
  while (at < end) {
    const char* open = static_cast<const char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)));
    if (!open) {
      put(std::string_view(at, static_cast<std::size_t>(end - at)));
      break;
    }
    put(std::string_view(at, static_cast<std::size_t>(open - at)));
    const char* close = static_cast<const char*>(std::memchr(open + 1, '>', static_cast<std::size_t>(end - open - 1)));
    at = close ? close + 1 : end;
    std::string_view tag(open, static_cast<std::size_t>(at - open));
    // Only a tag with HREF in its first 255 characters can change, and every such tag is a link tag.
    bool changed = RewriteWholeTag(tag, baseDirectory, scope, formedMirrorUrl, scratch, rewritten, newValueOf);
    put(changed ? std::string_view(rewritten) : tag);
    if (!LineEndFollows(tag, at, end)) put(kFileLineEnd);
  }
}

bool RewriteTag(std::string_view tag, const Str255& baseDirectory, const LinkScope& scope, std::string& rewritten) {
  // Formed only for a tag that holds a value to rewrite: most tags hold none.
  std::string mirrorUrl;
  auto formedMirrorUrl = [&]() -> std::string_view {
    if (mirrorUrl.empty()) mirrorUrl = LocalCopyUrl(scope.mirrorPath, "/", scope.defaultName);
    return mirrorUrl;
  };
  auto newValueOf = [&](std::string_view value) { return NewValue(value, baseDirectory, scope, formedMirrorUrl()); };
  std::string scratch;
  return RewriteWholeTag(tag, baseDirectory, scope, formedMirrorUrl, scratch, rewritten, newValueOf);
}

}  // namespace siltrow

// The link scan reads a document in windows of a bounded size: the scan of old keeps no more
// than the first 255 characters of the tag in hand, the reading of today's forms no more than
// the unfinished tag or stylesheet URL at a window's end, up to a bound.
#include "links/link_extraction.h"

#include "support/resolve_path.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "crawl/url_table.h"
#include "host/file_url.h"
#include "host/files.h"
#include "links/character_references.h"
#include "links/css_links.h"
#include "links/link_rewriting.h"
#include "links/relative_links.h"
#include "mirror/local_paths.h"
#include "support/document_key.h"
#include "support/percent_escape.h"
#include "support/string_index.h"

namespace siltrow {
namespace {

// A "<" closer than this to the end of the document does not start a tag.
constexpr std::size_t kShortestScannedDocument = 4;

// A link value as a browser takes it for a URL: blanks around it dropped, and tabs and line
// ends inside it. Most values hold none inside and come back as they are; the others are
// written to `room`.
std::string_view TrimmedUrl(std::string_view value, std::string& room) {
  value = TrimmedBy(value, IsWebBlank);
  if (value.find_first_of("\t\n\r") == std::string_view::npos) return value;
  room.clear();
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') room += c;
  }
  return room;
}

}  // namespace

// The links that one scan has already offered. Offering such a link again changes nothing:
// the sink (the URL table) knows it by now, or refused it and refuses it again, since the
// table only grows and its level limit stays. So a repeated link (a page's navigation, say)
// reaches the sink once per page. The set is bounded: once it holds kMostHeld links or
// kMostBytes bytes of them it starts afresh, and the links after that may reach the sink
// again, which dedupes them. Links longer than the table keeps are never held, since each
// offer of one adds another cut copy. One set serves every scan of the fetcher.
class OfferedLinks {
 public:
  // Links longer than `longestHeld` (the table's path bound) are never held.
  explicit OfferedLinks(std::size_t longestHeld) : longest_held_(std::min<std::size_t>(longestHeld, Str255::kBound)) {}

  void Clear() { links_.Clear(); }
  bool Holds(const Str255& link) const { return link.size() <= longest_held_ && links_.Find(link.view()) != 0; }
  // `link` is not empty and not held.
  void Remember(const Str255& link) {
    if (link.size() > longest_held_) return;
    if (links_.Count() == kMostHeld || links_.ByteCount() + link.size() > kMostBytes) links_.Clear();
    links_.Append(link.view());
  }

 private:
  static constexpr std::uint32_t kMostHeld = 1 << 16;
  static constexpr std::size_t kMostBytes = 4 << 20;
  std::size_t longest_held_;
  StringIndex links_;
};

// One document's scan: what its links resolve against and how its values are read. The
// document comes in windows (or whole, as one last window); each window's scan returns where
// the next window must begin.
class LinkScanner::PageLinks {
 public:
  enum class Reading {
    kOldTags,     // the scan of old
    kAttributes,  // every attribute as a browser reads it, without character references: the
                  // relative style for a bare host name
    kTodays,      // attributes, character references and page requisites
    kStylesheet,  // a CSS document
  };

  // A document at URL path `path` in directory `base`, read as `reading` says; `relative` for
  // the relative link style; file URLs below `mirrorUrl` stand for their URL paths. For the
  // key of another host's document, the path and directory are those of the key's path on
  // that host, and no file URL stands for a link.
  PageLinks(LinkScanner& scanner, Reading reading, const Str255& path, const Str255& base, std::uint8_t level,
            const RelativeLinkContext* relative, std::string_view mirrorUrl, LinkSink& sink)
      : scanner_(scanner),
        reading_(reading),
        key_(path),
        host_(HostOfKey(path.view())),
        path_(host_ ? Str255(*UrlPathOfKey(path.view())) : path),
        base_(host_ ? PageDirectory(path_, true) : base),
        level_(level),
        relative_(relative),
        read_back_(relative ? std::make_unique<RewrittenValueReader>(key_, *relative) : nullptr),
        mirror_url_(host_ ? std::string_view() : mirrorUrl),
        cursor_(reading == Reading::kTodays ? LinkValueCursor::Values::kRequisites : LinkValueCursor::Values::kLinks,
                scanner.longest_kept_),
        css_(scanner.longest_kept_) {
    scanner_.offered_->Clear();
    scanner_.sink_ = &sink;
  }
  // The links held back reach the sink before the scan returns.
  ~PageLinks() {
    scanner_.Deliver();
    scanner_.sink_ = nullptr;
  }
  PageLinks(const PageLinks&) = delete;
  PageLinks& operator=(const PageLinks&) = delete;

  std::size_t Scan(std::string_view window, bool last) {
    switch (reading_) {
      case Reading::kOldTags:
        return ScanTags(window);
      case Reading::kAttributes:
      case Reading::kTodays:
        return ScanAttributes(window, last);
      case Reading::kStylesheet:
        break;
    }
    return ScanStylesheet(window, last);
  }

 private:
  // The scan of old: each stretch from "<" to the next ">" is a tag, of which the first 255
  // characters count.
  std::size_t ScanTags(std::string_view window) {
    std::size_t at = 0;
    while (at < window.size()) {
      std::string_view tag;
      if (in_tag_) {
        // A tag that began in an earlier window: its start is held in tag_.
        std::size_t close = window.find('>');
        std::size_t end = close == std::string_view::npos ? window.size() : close + 1;
        if (tag_.size() < Str255::kBound) tag_ += window.substr(0, end);
        if (close == std::string_view::npos) break;
        in_tag_ = false;
        at = end;
        tag = tag_.view();
      } else {
        std::size_t open = window.find('<', at);
        if (open == std::string_view::npos) break;
        std::size_t close = window.find('>', open + 1);
        if (close == std::string_view::npos) {
          in_tag_ = true;
          tag_ = window.substr(open);
          break;
        }
        at = close + 1;
        tag = window.substr(open, at - open);
      }
      if (IsLinkTag(tag)) scanner_.Offer(ExtractLink(base_, tag, scanner_.scope_.extensions, mirror_url_), level_, false);
    }
    return window.size();
  }

  std::size_t ScanAttributes(std::string_view window, bool last) {
    cursor_.NextWindow(window, last);
    LinkValueSpan span;
    while (cursor_.Next(span)) {
      std::string_view raw = window.substr(span.start, span.size);
      if (reading_ == Reading::kAttributes) {
        // The relative style for a bare host name reads its values as it always did.
        OfferReadBack(raw, false);
        continue;
      }
      const bool requisite = span.requisite;
      switch (span.kind) {
        case LinkValueSpan::Kind::kLink:
          // A value without "&" holds no character reference.
          if (raw.find('&') == std::string_view::npos) {
            OfferUrl(raw, requisite);
          } else {
            OfferUrl(DecodeCharacterReferences(raw), requisite);
          }
          break;
        case LinkValueSpan::Kind::kSrcset: {
          std::string srcset = DecodeCharacterReferences(raw);
          for (std::string_view url : SrcsetUrls(srcset)) OfferUrl(url, requisite);
          break;
        }
        case LinkValueSpan::Kind::kStyle: {
          std::string style = DecodeCharacterReferences(raw);
          CssLinkReader reader{std::string_view(style)};
          CssUrl url;
          while (reader.Next(url)) OfferUrl(url.text, requisite);
          break;
        }
        case LinkValueSpan::Kind::kCssUrl:
          OfferUrl(span.cssUrl, requisite);
          break;
        case LinkValueSpan::Kind::kCheck:
          break;
      }
    }
    return cursor_.Kept();
  }

  // What a stylesheet imports or draws is what its page needs.
  std::size_t ScanStylesheet(std::string_view window, bool last) {
    css_.NextWindow(window, last);
    CssUrl url;
    while (css_.Next(url)) OfferUrl(url.text, true);
    return css_.Kept();
  }

  // A URL that the document names, which its page needs to be drawn when `requisite`. A URL of
  // nothing but a fragment names the document itself.
  void OfferUrl(std::string_view text, bool requisite) {
    std::string_view url = TrimmedUrl(text, trimmed_);
    if (url.empty() || url[0] == '#') return;
    if (relative_) {
      OfferReadBack(url, requisite);
      return;
    }
    if (std::optional<std::string_view> rest = PathOnServer(url, scanner_.own_origins_)) {
      Str255 path = rest->empty() || (*rest)[0] == '?' ? "/" + Str255(*rest) : Str255(*rest);
      scanner_.Offer(scanner_.Wanted(ResolveLinkPath("/", path.view(), scanner_.scope_.todaysForms)), level_, requisite);
      return;
    }
    // Another host, or the own server spelt otherwise; a scheme-relative URL takes the scheme
    // of the document it stands in.
    if (scanner_.scope_.todaysForms && NamesItsServer(url)) {
      if (std::optional<std::string> key = KeyOfAbsoluteUrl(url, host_ ? host_->tls : scanner_.own_tls_)) {
        scanner_.Offer(scanner_.WantedKey(*key, requisite), level_, requisite);
      }
      return;
    }
    // A URL of another server without its scheme.
    if (url.starts_with("//")) return;
    // A relative link of another host's document names a document of that host.
    if (host_) {
      scanner_.Offer(scanner_.WantedKey(OtherHostKey(*host_, ResolveOnHost(path_.view(), url)), requisite), level_,
                     requisite);
      return;
    }
    // The "." and ".." levels inside a value are resolved, as a browser resolves them: pages
    // that spell one document several ways ask for it once. A value of nothing but a query
    // asks for the page's own path with that query.
    std::string value = scanner_.scope_.todaysForms ? QueryReferenceOfPage(path_, url) : std::string(url);
    Str255 path = LinkPathOfValue(base_, value, scanner_.scope_.extensions, mirror_url_, scanner_.scope_.todaysForms);
    if (!path.empty()) {
      path = scanner_.Wanted(
          ResolveLinkPath("/", RemoveDotSegments(path.view()), scanner_.scope_.todaysForms));
    }
    scanner_.Offer(path, level_, requisite);
  }

  // A value in the relative style: as it was sent, or as the relative rewrite wrote it.
  void OfferReadBack(std::string_view value, bool requisite) {
    std::optional<std::string> path = read_back_->UrlPathOf(value);
    if (path) scanner_.Offer(scanner_.WantedKey(*path, requisite), level_, requisite);
  }

  LinkScanner& scanner_;
  const Reading reading_;
  const Str255 key_;                         // the document's key: its URL path, or another host's URL
  const std::optional<ServerAddress> host_;  // the other host the document is on
  const Str255 path_;                        // its URL path on its server
  const Str255 base_;
  const std::uint8_t level_;
  const RelativeLinkContext* const relative_;
  // For the relative style: reads the page's values as UrlPathOfRewrittenValue does.
  const std::unique_ptr<const RewrittenValueReader> read_back_;
  const std::string_view mirror_url_;
  LinkValueCursor cursor_;
  CssLinkReader css_;
  bool in_tag_ = false;
  Str255 tag_;
  std::string trimmed_;  // room for a URL that TrimmedUrl changes
};

void TableSink::Take(const std::vector<FoundLink>& batch) {
  for (const FoundLink& found : batch) {
    Str255 link(found.path);
    if (table_.IsKnownUrl(link)) continue;
    AddResult queued = table_.AddUrl(link, found.level);
    if (queued == AddResult::kAdded) ++added_;
    if (queued == AddResult::kFull) ++refused_full_;
  }
}

LinkScanner::LinkScanner(const LinkScope& scope, std::uint8_t maxLevel, std::size_t pathBound, bool fixPaths,
                         const ActivityLog& log)
    : scope_(scope),
      max_level_(maxLevel),
      fix_paths_(fixPaths),
      log_(log),
      offered_(std::make_unique<OfferedLinks>(pathBound)),
      mirror_url_(LocalCopyUrl(scope.mirrorPath, "/", scope.defaultName)) {
  batch_.reserve(kFoundLinkBatch);
}

LinkScanner::~LinkScanner() = default;

void LinkScanner::UseServer(const ServerAddress& server) {
  scope_.todaysForms = server.Todays();
  own_tls_ = server.tls;
  own_origins_.clear();
  if (server.Todays()) own_origins_ = OriginsOf(server, server.port);
}

void LinkScanner::ProcessDocument(const Str255& path, std::uint8_t level, DocumentKind kind, LinkSink& sink) {
  if (kind == DocumentKind::kOther) return;
  Str255 localName = relative_ ? relative_->localName(path) : LocalFileName(scope_.mirrorPath, path, scope_.defaultName);
  const bool stylesheet = kind == DocumentKind::kStylesheet;
  bool isLink = false;
  std::int64_t size = 0;
  host::File file = host::OpenStoredForReading(localName.view(), &isLink, &size);
  if (!file.IsOpen()) {
    // A link planted in the mirror is never read through: its target is no copy of the site.
    if (isLink) log_.LogLine(std::string(kNotRegularFileMessage) + EscapeControlBytes(localName.view()));
    return;
  }
  if (size <= 0) return;
  // A page at MaxLevel has no link that may be queued but, with today's forms, its
  // requisites; without them only the Local rewrite reads it then.
  const bool scanned = level < max_level_ || scope_.todaysForms;
  // The Local style leaves another host's documents as they are.
  const bool rewritten = fix_paths_ && !relative_ && !stylesheet && !IsOtherHostKey(path.view());
  if (!scanned && !rewritten) return;
  Str255 baseDirectory = PageDirectory(path, scope_.todaysForms);
  using Reading = PageLinks::Reading;
  Reading reading = stylesheet          ? Reading::kStylesheet
                    : scope_.todaysForms ? Reading::kTodays
                    : relative_        ? Reading::kAttributes
                                       : Reading::kOldTags;
  PageLinks page(*this, reading, path, baseDirectory, level, relative_, mirror_url_, sink);

  if (fix_paths_ && !relative_) {
    // The Local style rewrites the page from its whole bytes (a stylesheet is only scanned).
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(size)]);
    if (!buffer) return;
    if (file.Read(buffer.get(), size) != size) return;
    file.Close();
    if (scanned) page.Scan(std::string_view(buffer.get(), static_cast<std::size_t>(size)), true);
    if (rewritten) RewriteDocument(localName, buffer.get(), static_cast<std::size_t>(size), baseDirectory, scope_, log_);
    return;
  }
  // The window's memory serves every page of the scanner: no allocation per page. The size
  // that the open found says where the page ends, so no read is spent on its end.
  std::string& window = window_;
  window.clear();
  std::int64_t left = size;
  for (;;) {
    std::size_t kept = window.size();
    std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(window_read_)));
    window.resize(kept + wanted);
    std::int64_t got = file.Read(window.data() + kept, static_cast<std::int64_t>(wanted));
    if (got < 0) return;
    window.resize(kept + static_cast<std::size_t>(got));
    left -= got;
    const bool last = static_cast<std::size_t>(got) < wanted || left <= 0;
    std::size_t next = page.Scan(window, last);
    if (last) return;
    window.erase(0, next);
  }
}

void LinkScanner::ScanDocument(const char* buffer, std::size_t size, const Str255& baseDirectory,
                               std::uint8_t level, LinkSink& sink, std::string_view mirrorUrl) {
  if (size < kShortestScannedDocument || level >= max_level_) return;
  PageLinks(*this, PageLinks::Reading::kOldTags, {}, baseDirectory, level, nullptr, mirrorUrl, sink)
      .Scan(std::string_view(buffer, size), true);
}

void LinkScanner::ScanRelativeDocument(std::string_view page, const Str255& pagePath, std::uint8_t level,
                                       const RelativeLinkContext& context, LinkSink& sink) {
  if (level >= max_level_ && !scope_.todaysForms) return;
  Str255 baseDirectory = PageDirectory(pagePath, scope_.todaysForms);
  PageLinks::Reading reading = scope_.todaysForms ? PageLinks::Reading::kTodays : PageLinks::Reading::kAttributes;
  PageLinks(*this, reading, pagePath, baseDirectory, level, &context, mirror_url_, sink).Scan(page, true);
}

Str255 LinkScanner::WantedKey(std::string_view key, bool requisite) const {
  if (!IsOtherHostKey(key)) return Wanted(Str255(key));
  if (std::optional<std::string_view> rest = PathOnServer(key, own_origins_)) return Wanted(Str255(*rest));
  // A key cut to the bound would name another document.
  if (!requisite || !scope_.requisiteHosts || key.size() > Str255::kBound) return {};
  std::optional<OtherHostParts> parts = SplitOtherHostKey(key);
  if (!parts || !scope_.requisiteHosts(parts->server.host)) return {};
  Str255 path = Wanted(Str255(parts->path));
  if (path.empty()) return {};
  // The filter cuts a "#" that an escape read back, as it does for the own server's paths.
  return path.size() == parts->path.size() ? Str255(key) : Str255(OtherHostKey(parts->server, path.view()));
}

void LinkScanner::Offer(const Str255& link, std::uint8_t level, bool requisite) {
  if (link.empty() || offered_->Holds(link)) return;
  // A requisite of a page at MaxLevel comes at MaxLevel, so that what it needs in turn (the
  // imports of a stylesheet) comes too; another link would be too deep, and a later offer of
  // it as a requisite still counts.
  if (level >= max_level_ && !requisite) return;
  const auto queuedAt = static_cast<std::uint8_t>(level < max_level_ ? level + 1 : max_level_);
  batch_.push_back(FoundLink{link.str(), queuedAt, requisite});
  if (batch_.size() == kFoundLinkBatch) Deliver();
  offered_->Remember(link);
}

void LinkScanner::Deliver() {
  if (batch_.empty()) return;
  if (sink_) sink_->Take(batch_);
  batch_.clear();
}

}  // namespace siltrow

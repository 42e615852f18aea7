#include "links/relative_copy.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "host/files.h"
#include "host/signals.h"
#include "support/percent_escape.h"
#include "links/link_rewriting.h"
#include "mirror/local_paths.h"

namespace siltrow {
namespace {

// Opens the stored page `localName` (at URL path `pagePath`) for the pass into `file`, with
// its size; otherwise the outcome: a link planted under its name is never read through, nor
// replaced by a file (logged).
std::optional<PageRewrite> OpenPage(const Str255& localName, const Str255& pagePath, const ActivityLog& log,
                                    host::File& file, std::int64_t& size) {
  bool isLink = false;
  file = host::OpenStoredForReading(localName.view(), &isLink, &size);
  if (file.IsOpen()) return std::nullopt;
  if (isLink) log.LogLine(std::string(kNotRegularFileMessage) + EscapeControlBytes(pagePath.view()));
  return isLink ? PageRewrite::kNotRegular : PageRewrite::kUnreadable;
}

PageRewrite TooLarge(const Str255& pagePath, const ActivityLog& log) {
  log.LogLine(std::string(kTooLargeMessage) + EscapeControlBytes(pagePath.view()));
  return PageRewrite::kTooLarge;
}

}  // namespace

std::string OriginOfServer(const ServerAddress& server, std::uint16_t port) {
  if (!server.bare) return server.Origin();
  ServerAddress withPort = server;
  withPort.bare = false;
  withPort.port = port;
  return withPort.Origin();
}

NameRule RelativeNameRule(const ServerAddress& server) {
  return server.bare ? NameRule::kClassic : NameRule::kBrowser;
}

PageRewrite RewritePageRelative(const Str255& localName, const Str255& pagePath, const RelativeLinkContext& context,
                                const ActivityLog& log, const RewriteWindow& window) {
  host::File page;
  std::int64_t size = 0;
  if (std::optional<PageRewrite> unopened = OpenPage(localName, pagePath, log, page, size)) return *unopened;
  bool stopped = false;
  // A stop signal ends the reading, and with it the page's rewrite: the page keeps its bytes.
  PageReader read = [&](char* buffer, std::size_t count) -> std::int64_t {
    if (host::StopSignal() != 0) {
      stopped = true;
      return -1;
    }
    return page.ReadSome(buffer, static_cast<std::int64_t>(count));
  };
  // A page that needs no change keeps its file, its time and its inode: a refresh of an
  // unchanged site writes nothing. Whether one value changes is found first, without a copy.
  bool changed = false;
  WindowedRewrite asked = RewriteRelativeInWindows(read, {}, pagePath, context, static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)),
                                                   window, true, changed);
  if (stopped) return PageRewrite::kStopped;
  if (asked == WindowedRewrite::kTooLarge) return TooLarge(pagePath, log);
  if (asked != WindowedRewrite::kDone) return PageRewrite::kUnreadable;
  if (!changed) return PageRewrite::kUnchanged;
  if (!page.Seek(0)) return PageRewrite::kUnreadable;

  std::string temp = TempFileName(localName);
  if (temp == localName.view()) return PageRewrite::kNoTempFile;
  host::Replacement copy(localName.str(), temp, /*buffered=*/true);
  if (!copy.Usable()) return PageRewrite::kNoTempFile;
  PageRewrite outcome = PageRewrite::kRewritten;
  PageWriter write = [&](std::string_view bytes) {
    copy.Write(bytes);
    return true;
  };
  WindowedRewrite written = RewriteRelativeInWindows(read, write, pagePath, context, static_cast<std::uint64_t>(size),
                                                     window, false, changed);
  if (stopped || host::StopSignal() != 0) {
    outcome = PageRewrite::kStopped;
  } else if (written == WindowedRewrite::kTooLarge) {
    outcome = PageRewrite::kTooLarge;
  } else if (written != WindowedRewrite::kDone) {
    outcome = PageRewrite::kUnreadable;
  } else if (!copy.Commit().ok()) {
    outcome = PageRewrite::kRenameFailed;
    log.LogLine(kRenameErrorMessage);
  }
  if (outcome != PageRewrite::kRewritten) copy.Abandon();
  if (outcome == PageRewrite::kTooLarge) return TooLarge(pagePath, log);
  return outcome;
}

PageRewrite RewriteStylesheetFile(const Str255& localName, const Str255& cssPath, const RelativeLinkContext& context,
                                  const ActivityLog& log, const RewriteWindow& window) {
  host::File file;
  std::int64_t size = 0;
  if (std::optional<PageRewrite> unopened = OpenPage(localName, cssPath, log, file, size)) return *unopened;
  // A stylesheet is read whole, up to the bound of the pages' windows.
  if (size < 0 || static_cast<std::uint64_t>(size) > window.most) return TooLarge(cssPath, log);
  std::string css(static_cast<std::size_t>(size), '\0');
  if (file.Read(css.data(), size) != size) return PageRewrite::kUnreadable;
  file.Close();
  std::string rewritten = RewriteStylesheetRelative(css, cssPath, context);
  if (rewritten == css) return PageRewrite::kUnchanged;
  if (host::StopSignal() != 0) return PageRewrite::kStopped;
  std::string temp = TempFileName(localName);
  if (temp == localName.view()) return PageRewrite::kNoTempFile;
  host::Replacement copy(localName.str(), temp);
  if (!copy.Usable()) return PageRewrite::kNoTempFile;
  copy.Write(rewritten);
  if (!copy.Commit().ok()) {
    log.LogLine(kRenameErrorMessage);
    return PageRewrite::kRenameFailed;
  }
  return PageRewrite::kRewritten;
}

RelativeCopy::RelativeCopy(const LinkScope& scope, const ServerAddress& server, std::uint16_t port) {
  context_.mirrorPath = scope.mirrorPath;
  context_.defaultName = scope.defaultName;
  context_.origin = OriginOfServer(server, port);
  // The origin leaves the scheme's own port out; links that spell it out name the same server.
  if (port == server.SchemePort()) context_.ownOrigins.push_back(context_.origin + ":" + std::to_string(port));
  Str255 mirrorPath = scope.mirrorPath;
  Str255 defaultName = scope.defaultName;
  NameRule rule = RelativeNameRule(server);
  context_.nameRule = rule;
  // The scan reads character references in the address forms of today's web; so does the rewrite.
  context_.characterReferences = !server.bare;
  // A document this run stored under the name of its type is linked by that name.
  context_.localName = [this, mirrorPath, defaultName, rule](const Str255& urlPath) {
    Str255 plain = LocalFileName(mirrorPath, urlPath, defaultName, rule);
    auto typed = typed_names_.find(plain.str());
    return typed == typed_names_.end() ? plain : typed->second;
  };
  context_.copyExists = [this](const Str255& localName) { return copies_.count(localName.str()) != 0; };
  // A regular file only: what a link read back stands for is a document the mirror stored.
  context_.storedEarlier = [](const Str255& localName) {
    bool isLink = false;
    return host::OpenStoredForReading(localName.view(), &isLink).IsOpen();
  };
}

void RelativeCopy::NotePresent(const Str255& urlPath, bool isHtml, const Str255& storedName, bool isCss) {
  if (!storedName.empty()) {
    Str255 plain = LocalFileName(context_.mirrorPath, urlPath, context_.defaultName, context_.nameRule);
    if (plain != storedName) typed_names_[plain.str()] = storedName;
  }
  Str255 localName = context_.localName(urlPath);
  copies_.insert(localName.str());
  // Two URL paths of one file ("/d/" and "/d/Index.htm") rewrite it once, from the first.
  if ((isHtml || isCss) && listed_.insert(localName.str()).second) pages_.push_back(Page{urlPath, localName, !isHtml});
}

RelativeCopy::PassResult RelativeCopy::RewritePages(const ActivityLog& log) const {
  PassResult result;
  for (const Page& page : pages_) {
    if (host::StopSignal() != 0) {
      result.stopped = true;
      break;
    }
    PageRewrite outcome = page.stylesheet ? RewriteStylesheetFile(page.localName, page.urlPath, context_, log)
                                          : RewritePageRelative(page.localName, page.urlPath, context_, log);
    if (outcome == PageRewrite::kRewritten) ++result.rewritten;
    if (outcome == PageRewrite::kStopped) {
      result.stopped = true;
      break;
    }
  }
  return result;
}

}  // namespace siltrow

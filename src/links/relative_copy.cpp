#include "links/relative_copy.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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

// The pass reads a page of up to a few megabytes (a site's table of contents or index) in one
// window: a page read in several is walked twice in each but the last, once to find where the
// window is settled. The first window holds no more than the page, so small pages take little.
constexpr RewriteWindow kPassWindow{4 * 1024 * 1024};

PageRewrite TooLarge(const Str255& pagePath, const ActivityLog& log) {
  log.LogLine(std::string(kTooLargeMessage) + EscapeControlBytes(pagePath.view()));
  return PageRewrite::kTooLarge;
}

}  // namespace

NameRule RelativeNameRule(const ServerAddress& server) {
  return server.Todays() ? NameRule::kBrowser : NameRule::kClassic;
}

PageRewrite RewritePageRelative(const Str255& localName, const Str255& pagePath, const RelativeLinkContext& context,
                                const ActivityLog& log, const RewriteWindow& window, WriteFailures* failures,
                                RewriteMemory* memory) {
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
                                                   window, true, changed, memory);
  if (stopped) return PageRewrite::kStopped;
  if (asked == WindowedRewrite::kTooLarge) return TooLarge(pagePath, log);
  if (asked != WindowedRewrite::kDone) return PageRewrite::kUnreadable;
  if (!changed) return PageRewrite::kUnchanged;
  if (!page.Seek(0)) return PageRewrite::kUnreadable;

  PageRewrite outcome = PageRewrite::kRewritten;
  Replaced replaced = ReplaceDocument(localName, /*buffered=*/true, [&](host::Replacement& copy) {
    PageWriter write = [&](std::string_view bytes) {
      copy.Write(bytes);
      return true;
    };
    WindowedRewrite written = RewriteRelativeInWindows(read, write, pagePath, context, static_cast<std::uint64_t>(size),
                                                       window, false, changed, memory);
    if (stopped || host::StopSignal() != 0) {
      outcome = PageRewrite::kStopped;
    } else if (written == WindowedRewrite::kTooLarge) {
      outcome = PageRewrite::kTooLarge;
    } else if (written != WindowedRewrite::kDone) {
      outcome = PageRewrite::kUnreadable;
    }
    return outcome == PageRewrite::kRewritten;
  }, log, failures);
  if (replaced == Replaced::kNoTempFile) return PageRewrite::kNoTempFile;
  if (replaced == Replaced::kRenameFailed) return PageRewrite::kRenameFailed;
  if (outcome == PageRewrite::kTooLarge) return TooLarge(pagePath, log);
  return outcome;
}

PageRewrite RewriteStylesheetFile(const Str255& localName, const Str255& cssPath, const RelativeLinkContext& context,
                                  const ActivityLog& log, const RewriteWindow& window, WriteFailures* failures) {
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
  // A failed write shows in the rename, which is logged.
  Replaced replaced = ReplaceDocument(localName, /*buffered=*/false, [&](host::Replacement& copy) {
    copy.Write(rewritten);
    return true;
  }, log, failures);
  if (replaced == Replaced::kNoTempFile) return PageRewrite::kNoTempFile;
  return replaced == Replaced::kReplaced ? PageRewrite::kRewritten : PageRewrite::kRenameFailed;
}

RelativeCopy::RelativeCopy(const LinkScope& scope, const ServerAddress& server, std::uint16_t port,
                           const RunDocuments& documents)
    : documents_(documents), write_failures_(scope.writeFailures) {
  context_.mirrorPath = scope.mirrorPath;
  context_.defaultName = scope.defaultName;
  std::vector<std::string> origins = OriginsOf(server, port);
  context_.origin = origins.front();
  context_.ownOrigins.assign(origins.begin() + 1, origins.end());
  context_.nameRule = documents.Rule();
  context_.todaysForms = server.Todays();
  // A document this run stored under the name of its type is linked by that name.
  context_.localName = [&documents](const Str255& urlPath) { return documents.LocalName(urlPath); };
  context_.copyExists = [&documents](const Str255& localName) { return documents.Holds(localName); };
  // A regular file only: what a link read back stands for is a document the mirror stored.
  context_.storedEarlier = [](const Str255& localName) {
    bool isLink = false;
    return host::OpenStoredForReading(localName.view(), &isLink).IsOpen();
  };
}

RelativeCopy::PassResult RelativeCopy::RewritePages(const ActivityLog& log, int threads) const {
  const std::vector<RunDocuments::Listed> pages = documents_.ListedPages();
  // Each page is read and written on its own, but pages of one directory whose names agree up
  // to their first "." share one temporary name ("2.6.html" and "2.7.html" both write
  // "2.$TEMP$"): such pages form one group, rewritten one after the other by one thread.
  std::vector<std::vector<std::size_t>> groups;
  {
    std::unordered_map<std::string, std::size_t> groupOfTemp;
    for (std::size_t at = 0; at < pages.size(); ++at) {
      auto [found, added] = groupOfTemp.try_emplace(TempFileName(pages[at].localName), groups.size());
      if (added) groups.emplace_back();
      groups[found->second].push_back(at);
    }
  }
  // The crawl is over, so the record no longer changes: the pass reads a frozen copy of it,
  // whose look-ups (several for every link) take no lock that the threads would contend for.
  const DocumentNames names = documents_.Frozen();
  RelativeLinkContext context = context_;
  context.localName = [&names](const Str255& urlPath) { return names.LocalName(urlPath); };
  context.copyExists = [&names](const Str255& localName) { return names.Holds(localName.view()); };
  // The groups are shared out one at a time.
  std::atomic<std::size_t> next{0};
  std::atomic<int> rewritten{0};
  std::atomic<bool> stopped{false};
  auto work = [&] {
    // A thread reads its pages into the memory of its last one, as large as a pass window.
    RewriteMemory memory;
    memory.most = kPassWindow.first;
    for (std::size_t group = next++; group < groups.size() && !stopped; group = next++) {
      for (std::size_t at : groups[group]) {
        if (host::StopSignal() != 0) stopped = true;
        if (stopped) break;
        const RunDocuments::Listed& page = pages[at];
        PageRewrite outcome =
            page.stylesheet ? RewriteStylesheetFile(page.localName, page.urlPath, context, log, kPassWindow, write_failures_)
                            : RewritePageRelative(page.localName, page.urlPath, context, log, kPassWindow, write_failures_,
                                                  &memory);
        if (outcome == PageRewrite::kRewritten) ++rewritten;
        if (outcome == PageRewrite::kStopped) stopped = true;
      }
    }
  };
  const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), groups.size());
  std::vector<std::thread> running;
  for (std::size_t i = 1; i < helpers; ++i) running.emplace_back(work);
  work();
  for (std::thread& thread : running) thread.join();
  PassResult result;
  result.rewritten = rewritten;
  result.stopped = stopped;
  return result;
}

}  // namespace siltrow

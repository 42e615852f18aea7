#include "links/relative_copy.h"

#include <algorithm>
#include <atomic>
#include <barrier>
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

PageRewrite TooLarge(const Str255& pagePath, const ActivityLog& log) {
  log.LogLine(std::string(kTooLargeMessage) + EscapeControlBytes(pagePath.view()));
  return PageRewrite::kTooLarge;
}

}  // namespace

NameRule RelativeNameRule(const ServerAddress& server) {
  return server.Todays() ? NameRule::kBrowser : NameRule::kClassic;
}

namespace {

// The rewrite of the stored page `localName`; with `askOnly` the page is only read, and one
// that a value would change comes back as nullopt.
std::optional<PageRewrite> RewritePage(const Str255& localName, const Str255& pagePath, const RelativeLinkContext& context,
                                       const ActivityLog& log, const RewriteWindow& window, WriteFailures* failures,
                                       bool askOnly) {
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
  if (askOnly) return std::nullopt;
  if (!page.Seek(0)) return PageRewrite::kUnreadable;

  PageRewrite outcome = PageRewrite::kRewritten;
  Replaced replaced = ReplaceDocument(localName, /*buffered=*/true, [&](host::Replacement& copy) {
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
    }
    return outcome == PageRewrite::kRewritten;
  }, log, failures);
  if (replaced == Replaced::kNoTempFile) return PageRewrite::kNoTempFile;
  if (replaced == Replaced::kRenameFailed) return PageRewrite::kRenameFailed;
  if (outcome == PageRewrite::kTooLarge) return TooLarge(pagePath, log);
  return outcome;
}

// The same for a stylesheet.
std::optional<PageRewrite> RewriteStylesheet(const Str255& localName, const Str255& cssPath,
                                             const RelativeLinkContext& context, const ActivityLog& log,
                                             const RewriteWindow& window, WriteFailures* failures, bool askOnly) {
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
  if (askOnly) return std::nullopt;
  if (host::StopSignal() != 0) return PageRewrite::kStopped;
  // A failed write shows in the rename, which is logged.
  Replaced replaced = ReplaceDocument(localName, /*buffered=*/false, [&](host::Replacement& copy) {
    copy.Write(rewritten);
    return true;
  }, log, failures);
  if (replaced == Replaced::kNoTempFile) return PageRewrite::kNoTempFile;
  return replaced == Replaced::kReplaced ? PageRewrite::kRewritten : PageRewrite::kRenameFailed;
}

std::optional<PageRewrite> RewriteListed(const RunDocuments::Listed& page, const RelativeLinkContext& context,
                                         const ActivityLog& log, WriteFailures* failures, bool askOnly) {
  return page.stylesheet ? RewriteStylesheet(page.localName, page.urlPath, context, log, {}, failures, askOnly)
                         : RewritePage(page.localName, page.urlPath, context, log, {}, failures, askOnly);
}

}  // namespace

PageRewrite RewritePageRelative(const Str255& localName, const Str255& pagePath, const RelativeLinkContext& context,
                                const ActivityLog& log, const RewriteWindow& window, WriteFailures* failures) {
  return *RewritePage(localName, pagePath, context, log, window, failures, false);
}

PageRewrite RewriteStylesheetFile(const Str255& localName, const Str255& cssPath, const RelativeLinkContext& context,
                                  const ActivityLog& log, const RewriteWindow& window, WriteFailures* failures) {
  return *RewriteStylesheet(localName, cssPath, context, log, window, failures, false);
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
  // The crawl is over and the record no longer changes: the pass reads a frozen copy of it,
  // whose look-ups take no lock, however many threads ask it for every link.
  const RunDocuments::Frozen record = documents_.Freeze();
  RelativeLinkContext context = context_;
  context.localName = [&record](const Str255& urlPath) { return record.LocalName(urlPath); };
  context.copyExists = [&record](const Str255& localName) { return record.Holds(localName); };
  const std::vector<RunDocuments::Listed>& pages = record.ListedPages();

  // Each page is read and written on its own, but pages of one directory whose names agree up
  // to their first "." share one temporary name ("2.6.html" and "2.7.html" both write
  // "2.$TEMP$"): such pages form one group, written one after the other by one thread.
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> groupOf(pages.size());
  {
    std::unordered_map<std::string, std::size_t> groupOfTemp;
    for (std::size_t at = 0; at < pages.size(); ++at) {
      auto [found, added] = groupOfTemp.try_emplace(TempFileName(pages[at].localName), groups.size());
      if (added) groups.emplace_back();
      groups[found->second].push_back(at);
      groupOf[at] = found->second;
    }
  }
  // What the page-by-page reading found: an outcome, or nullopt for a page of a larger group
  // that a value would change, which its group's turn writes.
  std::vector<std::optional<PageRewrite>> asked(pages.size(), PageRewrite::kUnchanged);
  // The groups to write, each from the first page whose reading found a change: the pages
  // before it stay as they were read.
  struct ToWrite {
    std::size_t group;
    std::size_t from;
  };
  std::vector<ToWrite> toWrite;
  toWrite.reserve(groups.size());
  // With one thread every page is read and written in turn, group after group, as it comes.
  const bool oneByOne = threads <= 1 || pages.size() <= 1;
  if (oneByOne) {
    for (std::size_t group = 0; group < groups.size(); ++group) toWrite.push_back(ToWrite{group, 0});
  }

  std::atomic<int> rewritten{0};
  std::atomic<bool> stopped{false};
  auto goOn = [&] {
    if (host::StopSignal() != 0) stopped = true;
    return !stopped;
  };
  // Reading a page writes nothing, so every page is read at once, the largest first: a refresh
  // that changes nothing then ends as soon as its largest page is read, and no thread waits on
  // a group of large pages that share a temporary name. A page alone in its group is written
  // as soon as it is read.
  std::vector<std::int64_t> sizes(pages.size(), 0);
  std::vector<std::size_t> order(pages.size());
  std::atomic<std::size_t> nextSize{0};
  std::atomic<std::size_t> nextRead{0};
  auto byLargest = [&]() noexcept {
    for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return sizes[a] != sizes[b] ? sizes[a] > sizes[b] : a < b;
    });
  };
  auto groupsToWrite = [&]() noexcept {
    for (std::size_t group = 0; group < groups.size(); ++group) {
      for (std::size_t at = 0; at < groups[group].size(); ++at) {
        if (asked[groups[group][at]]) continue;
        toWrite.push_back(ToWrite{group, at});
        break;
      }
    }
  };
  const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), pages.size());
  std::barrier sized(static_cast<std::ptrdiff_t>(std::max<std::size_t>(helpers, 1)), byLargest);
  std::barrier read(static_cast<std::ptrdiff_t>(std::max<std::size_t>(helpers, 1)), groupsToWrite);
  std::atomic<std::size_t> nextWrite{0};
  auto work = [&] {
    if (!oneByOne) {
      for (std::size_t at = nextSize++; at < pages.size(); at = nextSize++) {
        bool isLink = false;
        host::OpenStoredForReading(pages[at].localName.view(), &isLink, &sizes[at]);
      }
      sized.arrive_and_wait();
      for (std::size_t k = nextRead++; k < order.size() && goOn(); k = nextRead++) {
        const std::size_t at = order[k];
        const bool alone = groups[groupOf[at]].size() == 1;
        asked[at] = RewriteListed(pages[at], context, log, write_failures_, !alone);
        if (asked[at] == PageRewrite::kRewritten) ++rewritten;
        if (asked[at] == PageRewrite::kStopped) stopped = true;
      }
      read.arrive_and_wait();
    }
    for (std::size_t next = nextWrite++; next < toWrite.size() && !stopped; next = nextWrite++) {
      const std::vector<std::size_t>& group = groups[toWrite[next].group];
      for (std::size_t member = toWrite[next].from; member < group.size() && goOn(); ++member) {
        const std::size_t at = group[member];
        // A page found unreadable, a link or too large was logged when it was read; a page
        // read before a page of its group was written is read again, in case both are one file.
        if (asked[at] && asked[at] != PageRewrite::kUnchanged) continue;
        std::optional<PageRewrite> outcome = RewriteListed(pages[at], context, log, write_failures_, false);
        if (outcome == PageRewrite::kRewritten) ++rewritten;
        if (outcome == PageRewrite::kStopped) stopped = true;
      }
    }
  };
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

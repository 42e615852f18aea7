// Wall time of the relative rewrite pass over an unchanged mirror, the pass of a refresh: every
// page is read and none is written. Without arguments the mirror is generated: a site of many
// small pages, a few index pages of some hundred kilobytes and one table of contents of a few
// megabytes, all linking to each other. `relative_copy_bench MIRROR [PORT]` passes over a
// mirror that a run with LinkStyle=Relative and Address=https://127.0.0.1:PORT left: every
// file with a name ending in ".html" or ".htm" counts as a page, ".css" as a stylesheet.
// Prints the best and the median milliseconds of a pass for several numbers of threads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "links/relative_copy.h"
#include "log/activity_log.h"
#include "mirror/local_paths.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace siltrow;

constexpr int kRuns = 15;
constexpr int kSmallPages = 500;
constexpr int kIndexPages = 20;

bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && EqualIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

// The documents below `directory` (URL path `urlDirectory`), in the order the system lists them.
void NoteMirror(const std::string& directory, const std::string& urlDirectory, RunDocuments& documents, int& pages) {
  for (const std::string& name : host::DirectoryEntries(directory)) {
    const std::string local = directory + "/" + name;
    if (host::KindOf(local) == host::EntryKind::kDirectory) {
      NoteMirror(local, urlDirectory + name + "/", documents, pages);
      continue;
    }
    if (EndsWithIgnoringCase(name, ".meta") || EndsWithIgnoringCase(name, ".LOG")) continue;
    DocumentKind kind = DocumentKind::kOther;
    if (EndsWithIgnoringCase(name, ".html") || EndsWithIgnoringCase(name, ".htm")) kind = DocumentKind::kPage;
    if (EndsWithIgnoringCase(name, ".css")) kind = DocumentKind::kStylesheet;
    if (kind != DocumentKind::kOther) ++pages;
    // A name that the browser name rule gave a URL with a query stands for that URL.
    const Str255 urlPath(urlDirectory + name);
    documents.NotePresent(QueryUrlOfName(urlPath.view()).value_or(urlPath), kind);
  }
}

// A page of `bytes` or more: running text with links to the small pages, their anchors and
// the pictures, as a documentation tree's pages hold them.
std::string GeneratePage(std::size_t bytes, unsigned seed) {
  std::string page = "<html><head><link rel=\"stylesheet\" href=\"_static/site.css\"></head><body>\n";
  for (unsigned n = seed; page.size() < bytes; ++n) {
    const std::string target = std::to_string((n * 7919u) % kSmallPages);
    page += "<li><a class=\"reference internal\" href=\"lib/page" + target + ".html#section-" +
            std::to_string(n % 13) + "\">Section " + std::to_string(n) + " of page " + target +
            "</a>, with <code>words</code> around it";
    if (n % 7 == 0) page += " <img src=\"_static/pic" + std::to_string(n % 40) + ".png\" alt=\"\">";
    if (n % 11 == 0) page += " <a href=\"https://elsewhere.example/x" + target + "\">out</a>";
    page += "</li>\n";
  }
  return page + "</body></html>\n";
}

void GenerateMirror(const testing::TempDir& mirror, RunDocuments& documents) {
  mirror.Write("_static/site.css", "body { background: url(pic1.png) }\n");
  documents.NotePresent("/_static/site.css", DocumentKind::kStylesheet);
  for (int n = 0; n < 40; ++n) {
    mirror.Write("_static/pic" + std::to_string(n) + ".png", "png");
    documents.NotePresent(Str255("/_static/pic" + std::to_string(n) + ".png"), DocumentKind::kOther);
  }
  mirror.Write("contents.html", GeneratePage(2500u * 1000u, 1));
  documents.NotePresent("/contents.html", DocumentKind::kPage);
  for (int n = 0; n < kSmallPages; ++n) {
    const std::string name = "lib/page" + std::to_string(n) + ".html";
    mirror.Write(name, GeneratePage(8u * 1000u, static_cast<unsigned>(n)));
    documents.NotePresent(Str255("/" + name), DocumentKind::kPage);
    if (n % (kSmallPages / kIndexPages) == 0) {
      const std::string index = "genindex-" + std::to_string(n) + ".html";
      mirror.Write(index, GeneratePage(300u * 1000u, static_cast<unsigned>(n)));
      documents.NotePresent(Str255("/" + index), DocumentKind::kPage);
    }
  }
}

void TimePasses(const RelativeCopy& copy, const ActivityLog& log) {
  // The first pass settles the pages; every later one reads them and writes none.
  RelativeCopy::PassResult first = copy.RewritePages(log, 8);
  std::printf("settling pass: %d pages rewritten\n", first.rewritten);
  for (int threads : {1, 4, 8, 15}) {
    std::vector<double> times;
    int rewritten = 0;
    const std::clock_t cpuStart = std::clock();
    for (int run = 0; run < kRuns; ++run) {
      auto start = std::chrono::steady_clock::now();
      rewritten += copy.RewritePages(log, threads).rewritten;
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double cpu = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC / kRuns;
    std::sort(times.begin(), times.end());
    std::printf("pass of an unchanged mirror, %2d threads: best %6.2f ms, median %6.2f ms, CPU %6.2f ms%s\n", threads,
                times.front(), times[times.size() / 2], cpu, rewritten != 0 ? " (pages rewritten!)" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint16_t port = argc > 2 ? static_cast<std::uint16_t>(std::atoi(argv[2])) : 8443;
  const ServerAddress server{"127.0.0.1", port, true, false};
  testing::TempDir scratch;
  const std::string mirrorPath = argc > 1 ? std::string(argv[1]) : scratch.path();
  const LinkScope scope{Str255(mirrorPath), "Index.htm", "HTML CSS PNG", true};
  RunDocuments documents(scope.mirrorPath, scope.defaultName, RelativeNameRule(server));
  int pages = 0;
  if (argc > 1) {
    NoteMirror(mirrorPath, "/", documents, pages);
  } else {
    GenerateMirror(scratch, documents);
    pages = 2 + kSmallPages + kIndexPages;
  }
  RelativeCopy copy(scope, server, port, documents);
  const ActivityLog log(Str255(scratch / "bench.LOG"));
  std::printf("%d pages and stylesheets under %s\n", pages, mirrorPath.c_str());
  TimePasses(copy, log);
  return 0;
}

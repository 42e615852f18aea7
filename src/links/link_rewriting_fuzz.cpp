// Fuzz target for the link rewrite: the first byte picks the document's URL path, the rest is
// the stored document, which is written into a scratch mirror and rewritten there. Checked
// beyond the sanitizers:
// - every byte outside the tags reaches the copy unchanged and in order, and a tag is followed
//   by CR LF exactly when the document did not already have one there;
// - each tag of the copy is the tag of the document or its RewriteTag form;
// - rewriting the copy again changes no byte;
// - scanning the copy queues links to the same local files as scanning the document, when
//   every rewritten tag fits in the 255 characters that the scan examines and no link is so
//   long that the URL table cuts it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/url_table.h"
#include "fuzz_support.h"
#include "host/files.h"
#include "links/link_extraction.h"
#include "links/link_rewriting.h"
#include "mirror/local_paths.h"
#include "log/activity_log.h"

namespace {

using siltrow::Str255;
using siltrow::fuzz::Require;

const std::array<std::string_view, 5> kDocumentPaths = {"/dir/page.htm", "/page.htm", "/a/b/c.html",
                                                        "/dir/sub/", "/sp ace/%41.htm"};

struct Split {
  std::vector<std::string_view> Tags;  // from "<" to the next ">", or to the end without one
  std::string Outside;                 // every other byte, in order
};

Split SplitTags(std::string_view bytes) {
  Split split;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '<') {
      split.Outside += bytes[i++];
      continue;
    }
    std::size_t close = bytes.find('>', i + 1);
    std::size_t end = close == std::string_view::npos ? bytes.size() : close + 1;
    split.Tags.push_back(bytes.substr(i, end - i));
    i = end;
  }
  return split;
}

// What the copy must hold outside its tags: the document's bytes, with CR LF after every tag
// that ends with ">" and is not followed by CR LF already. (A tag without ">" runs to the end
// of the copy, its CR LF included.)
std::string ExpectedOutside(std::string_view document) {
  std::string expected;
  std::size_t i = 0;
  while (i < document.size()) {
    if (document[i] != '<') {
      expected += document[i++];
      continue;
    }
    std::size_t close = document.find('>', i + 1);
    if (close == std::string_view::npos) break;
    i = close + 1;
    if (document.substr(i, 2) != "\r\n") expected += "\r\n";
  }
  return expected;
}

// The local files of the links that a scan of `document` queues; `cut` tells whether the table
// had to cut one of them.
std::set<std::string> QueuedLocalFiles(std::string_view document, const Str255& base, const siltrow::LinkScope& scope,
                                       bool& cut) {
  static siltrow::UrlTable table(255);
  static const siltrow::ActivityLog log{Str255()};
  table.Clear();
  std::string mirrorUrl = siltrow::LocalCopyUrl(scope.mirrorPath, "/", scope.defaultName);
  siltrow::LinkScanner(table, scope, false, log).ScanDocument(document.data(), document.size(), base, 1, mirrorUrl);
  std::set<std::string> files;
  for (std::uint16_t i = 1; i <= table.UrlCount(); ++i) {
    const siltrow::Str79& path = table.EntryAt(i).Path;
    cut = cut || path.size() == siltrow::Str79::kBound;
    files.insert(siltrow::LocalFileName(scope.mirrorPath, path, scope.defaultName).str());
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view documentPath = kDocumentPaths[data[0] % kDocumentPaths.size()];
  std::string_view document(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::filesystem::path& scratch = siltrow::fuzz::ScratchDirectory();
  Str255 mirror((scratch / "mirror").string());
  const siltrow::LinkScope scope{mirror, "Index.htm", "HTM GIF"};
  const siltrow::ActivityLog log{Str255()};
  Str255 localName = siltrow::LocalFileName(mirror, documentPath, scope.defaultName);
  std::filesystem::path hostName = *siltrow::host::HostPath(localName.view());
  std::filesystem::create_directories(hostName.parent_path());
  siltrow::fuzz::WriteWhole(hostName, document);
  Str255 base(documentPath.substr(0, documentPath.find_last_of('/') + 1));

  siltrow::RewriteDocument(localName, document.data(), document.size(), base, scope, log);
  std::string copy = siltrow::fuzz::ReadWhole(hostName);
  Split before = SplitTags(document);
  Split after = SplitTags(copy);
  Require(after.Outside == ExpectedOutside(document), "the bytes outside the tags are kept, in order");
  Require(after.Tags.size() == before.Tags.size(), "the copy has the document's tags");
  for (std::size_t i = 0; i < before.Tags.size(); ++i) {
    std::string rewritten;
    bool changed = siltrow::RewriteTag(before.Tags[i], base, scope, rewritten);
    std::string_view expected = changed ? std::string_view(rewritten) : before.Tags[i];
    std::string_view tag = after.Tags[i];
    // A tag that runs to the end of the document may carry the CR LF that follows it.
    bool unended = !before.Tags[i].ends_with('>');
    Require(tag == expected || (unended && tag == std::string(expected) + "\r\n"), "each tag is kept or rewritten");
  }

  siltrow::RewriteDocument(localName, copy.data(), copy.size(), base, scope, log);
  Require(siltrow::fuzz::ReadWhole(hostName) == copy, "rewriting the copy changes nothing");

  bool tagsFit = true;
  for (std::string_view tag : after.Tags) tagsFit = tagsFit && tag.size() <= Str255::kBound;
  bool cut = false;
  std::set<std::string> fromCopy = QueuedLocalFiles(copy, base, scope, cut);
  std::set<std::string> fromDocument = QueuedLocalFiles(document, base, scope, cut);
  if (tagsFit && !cut) Require(fromCopy == fromDocument, "the copy leads the crawl to the same local files");
  for (const auto& entry : std::filesystem::directory_iterator(hostName.parent_path())) {
    Require(entry.path() == hostName || entry.is_directory(), "no temporary file is left behind");
  }
  return 0;
}

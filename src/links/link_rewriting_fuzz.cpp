// Fuzz target for the link rewrite: the first byte picks the document's URL path, the rest is
// the stored document, rewritten in memory by RewriteDocumentBytes, the function through which
// RewriteDocument writes its copy (the file steps around it have unit tests). Checked beyond
// the sanitizers:
// - every byte outside the tags reaches the copy unchanged and in order, and a tag is followed
//   by CR LF exactly when the document did not already have one there;
// - each tag of the copy (the first kCheckedTags) is the tag of the document or its RewriteTag
//   form;
// - rewriting the copy again changes no byte;
// - scanning the copy queues links to the same local files as scanning the document, when
//   every rewritten tag fits in the 255 characters that the scan examines and no link is so
//   long that the URL table cuts it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "links/link_extraction.h"
#include "links/link_rewriting.h"
#include "mirror/local_paths.h"

namespace {

using siltrow::Str255;
using siltrow::fuzz::Require;

constexpr std::size_t kCheckedTags = 4;

const std::array<std::string_view, 5> kDocumentPaths = {"/dir/page.htm", "/page.htm", "/a/b/c.html",
                                                        "/dir/sub/", "/sp ace/%41.htm"};

struct Split {
  std::vector<std::string_view> Tags;  // from "<" to the next ">", or to the end without one
  std::string Outside;                 // every other byte, in order
};

// Both helpers take the text between tags in runs: a byte at a time, the checks would cost
// more than the rewrite they check.
Split SplitTags(std::string_view bytes) {
  Split split;
  split.Outside.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t open = std::min(bytes.find('<', i), bytes.size());
    split.Outside.append(bytes.substr(i, open - i));
    if (open == bytes.size()) break;
    std::size_t close = bytes.find('>', open + 1);
    std::size_t end = close == std::string_view::npos ? bytes.size() : close + 1;
    split.Tags.push_back(bytes.substr(open, end - open));
    i = end;
  }
  return split;
}

// What the copy must hold outside its tags: the document's bytes, with CR LF after every tag
// that ends with ">" and is not followed by CR LF already. (A tag without ">" runs to the end
// of the copy, its CR LF included.)
std::string ExpectedOutside(std::string_view document) {
  std::string expected;
  expected.reserve(document.size() + 64);
  std::size_t i = 0;
  while (i < document.size()) {
    std::size_t open = std::min(document.find('<', i), document.size());
    expected.append(document.substr(i, open - i));
    if (open == document.size()) break;
    std::size_t close = document.find('>', open + 1);
    if (close == std::string_view::npos) break;
    i = close + 1;
    if (document.substr(i, 2) != "\r\n") expected += "\r\n";
  }
  return expected;
}

// The local files of the links that a scan queues from these tags (ScanDocument takes every
// link tag that ends in ">" through ExtractLink); `cut` tells whether the URL table would have
// to cut one of them.
std::set<std::string> QueuedLocalFiles(const std::vector<std::string_view>& tags, const Str255& base,
                                       const siltrow::LinkScope& scope, bool& cut) {
  static const std::string mirrorUrl = siltrow::LocalCopyUrl(scope.mirrorPath, "/", scope.defaultName);
  std::set<std::string> files;
  for (std::string_view tag : tags) {
    if (!tag.ends_with('>') || !siltrow::IsLinkTag(tag)) continue;
    Str255 path = siltrow::ExtractLink(base, tag, scope.extensions, mirrorUrl);
    if (path.empty()) continue;
    cut = cut || path.size() >= siltrow::Str79::kBound;
    files.insert(siltrow::LocalFileName(scope.mirrorPath, path, scope.defaultName).str());
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view documentPath = kDocumentPaths[data[0] % kDocumentPaths.size()];
  std::string_view document(reinterpret_cast<const char*>(data + 1), size - 1);

  // The rewrite works on bytes in memory; the mirror directory is only named, never touched.
  static const siltrow::LinkScope scope{Str255("/tmp/siltrow-fuzz-mirror"), "Index.htm", "HTM GIF"};
  Str255 base(documentPath.substr(0, documentPath.find_last_of('/') + 1));
  auto rewrite = [&](std::string_view bytes) {
    std::string copy;
    copy.reserve(bytes.size() * 2 + 64);
    siltrow::RewriteDocumentBytes(bytes.data(), bytes.size(), base, scope, [&](std::string_view piece) { copy += piece; });
    return copy;
  };

  std::string copy = rewrite(document);
  Split before = SplitTags(document);
  Split after = SplitTags(copy);
  Require(after.Outside == ExpectedOutside(document), "the bytes outside the tags are kept, in order");
  Require(after.Tags.size() == before.Tags.size(), "the copy has the document's tags");
  // Each tag against its own rewrite, as far as kCheckedTags: every tag forms its value
  // afresh there, which would make a page of many tags cost many times its rewrite.
  for (std::size_t i = 0; i < std::min(before.Tags.size(), kCheckedTags); ++i) {
    std::string rewritten;
    bool changed = siltrow::RewriteTag(before.Tags[i], base, scope, rewritten);
    std::string_view expected = changed ? std::string_view(rewritten) : before.Tags[i];
    std::string_view tag = after.Tags[i];
    // A tag that runs to the end of the document may carry the CR LF that follows it.
    bool unended = !before.Tags[i].ends_with('>');
    Require(tag == expected || (unended && tag == std::string(expected) + "\r\n"), "each tag is kept or rewritten");
  }

  Require(rewrite(copy) == copy, "rewriting the copy changes nothing");

  bool tagsFit = true;
  for (std::string_view tag : after.Tags) tagsFit = tagsFit && tag.size() <= Str255::kBound;
  bool cut = false;
  std::set<std::string> fromCopy = QueuedLocalFiles(after.Tags, base, scope, cut);
  std::set<std::string> fromDocument = QueuedLocalFiles(before.Tags, base, scope, cut);
  if (tagsFit && !cut) Require(fromCopy == fromDocument, "the copy leads the crawl to the same local files");
  return 0;
}

// The rewrite is one pass over the document's bytes, written through a buffer to a temporary
// file that replaces the document only when it is complete.
#include "links/link_rewriting.h"

#include <cstring>

#include "host/file_url.h"
#include "host/files.h"
#include "links/link_extraction.h"
#include "mirror/local_paths.h"
#include "run/activity_log.h"

namespace siltrow {
namespace {

constexpr std::string_view kTempSuffix = "$TEMP$";
constexpr std::size_t kWriteBufferSize = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Collects the copy and hands it to the file in large pieces; remembers the first failure.
class BufferedWriter {
 public:
  explicit BufferedWriter(host::File& file) : file_(file) {}

  void Put(std::string_view bytes) {
    if (bytes.size() > kWriteBufferSize - used_) {
      Flush();
      if (bytes.size() >= kWriteBufferSize) {
        ok_ = ok_ && file_.Write(bytes);
        return;
      }
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // True when every byte put so far reached the file.
  bool Flush() {
    if (used_) ok_ = ok_ && file_.Write(buffer_, static_cast<std::int64_t>(used_));
    used_ = 0;
    return ok_;
  }

 private:
  host::File& file_;
  char buffer_[kWriteBufferSize];
  std::size_t used_ = 0;
  bool ok_ = true;
};

// A tag gets no line end of its own when the document already has one right after it (for a
// tag that runs to the end of the document: when it ends in one), so a copy rewritten again
// comes out the same.
bool LineEndFollows(std::string_view tag, const char* after, const char* end) {
  if (after == end) return tag.ends_with(kFileLineEnd);
  return static_cast<std::size_t>(end - after) >= kFileLineEnd.size() &&
         std::string_view(after, kFileLineEnd.size()) == kFileLineEnd;
}

}  // namespace

std::string LocalCopyUrl(const Str255& mirrorPath, const Str255& urlPath) {
  Str255 local = LocalFileName(mirrorPath, urlPath);
  if (urlPath.empty() || IsSeparator(urlPath.back())) {
    Str255 defaultName;
    SplitPath(local, defaultName);
  }
  return host::FileUrl(local.view());
}

std::string TempFileName(const Str255& localName) {
  Str255 directory = localName;
  Str255 name;
  SplitPath(directory, name);
  std::string temp = directory.str();
  std::size_t dot = name.Pos('.');
  temp += dot ? name.view().substr(0, dot) : (name + ".").view();
  temp += kTempSuffix;
  return temp;
}

void RewriteDocument(const Str255& localName, const char* buffer, std::size_t size, const Str255& baseDirectory,
                     const Str255& mirrorPath) {
  std::string temp = TempFileName(localName);
  // A document that bears the temporary name itself would be destroyed by a failed copy.
  if (temp == localName.view()) return;
  host::File file = host::CreateOrReplace(temp);
  if (!file.IsOpen()) return;

  BufferedWriter writer(file);
  std::string rewritten;
  const char* end = buffer + size;
  const char* at = buffer;
  while (at < end) {
    const char* open = static_cast<const char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)));
    if (!open) {
      writer.Put(std::string_view(at, static_cast<std::size_t>(end - at)));
      break;
    }
    writer.Put(std::string_view(at, static_cast<std::size_t>(open - at)));
    const char* close = static_cast<const char*>(std::memchr(open + 1, '>', static_cast<std::size_t>(end - open - 1)));
    at = close ? close + 1 : end;
    std::string_view tag(open, static_cast<std::size_t>(at - open));
    bool changed = IsLinkTag(tag) && RewriteTag(tag, baseDirectory, mirrorPath, rewritten);
    writer.Put(changed ? std::string_view(rewritten) : tag);
    if (!LineEndFollows(tag, at, end)) writer.Put(kFileLineEnd);
  }
  bool complete = writer.Flush();
  complete = file.Close() && complete;
  if (!complete || !host::RenameFile(temp, localName.view())) {
    host::RemoveFile(temp);
    LogLine(kRenameErrorMessage);
  }
}

bool RewriteTag(std::string_view tag, const Str255& baseDirectory, const Str255& mirrorPath, std::string& rewritten) {
  constexpr std::string_view kHref = "HREF";
  std::string_view examined = tag.substr(0, Str255::kBound);
  std::size_t href = PosIgnoringCase(examined, kHref);
  if (href == 0) return false;
  std::size_t headEnd = href - 1 + kHref.size();
  std::size_t at = headEnd;
  while (at < examined.size() && IsBlank(examined[at])) ++at;
  if (at == examined.size() || examined[at] != '=') return false;
  ++at;
  while (at < examined.size() && IsBlank(examined[at])) ++at;
  if (at == examined.size() || examined[at] != '"') return false;
  std::size_t valueStart = at + 1;
  std::size_t valueEnd = examined.find('"', valueStart);
  if (valueEnd == std::string_view::npos) return false;
  Str255 value(examined.substr(valueStart, valueEnd - valueStart));
  if (value.Contains(":") || value.StartsWith("#")) return false;

  std::string newValue;
  if (value.StartsWith("/")) {
    newValue = ResolvePath(baseDirectory, value).str();
  } else {
    Str255 target = ResolvePath(baseDirectory, value);
    if (std::size_t hash = target.Pos('#')) target.Truncate(hash - 1);
    newValue = LocalCopyUrl(mirrorPath, target);
    if (newValue.empty()) return false;
    if (std::size_t hash = value.Pos('#')) newValue += value.view().substr(hash - 1);
  }
  rewritten.assign(tag.substr(0, headEnd));
  rewritten += "=\"";
  rewritten += newValue;
  rewritten += tag.substr(valueEnd);
  return true;
}

}  // namespace siltrow

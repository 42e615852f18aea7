// Side files of the stored documents: one text line with the server's modification date,
// and a second with its entity tag when it sent one, stored and handed back as they came,
// never parsed.
#include "mirror/meta_store.h"

#include <array>
#include <optional>
#include <string>

#include "host/files.h"

namespace siltrow {
namespace {

// The side file's name, or nothing when the suffix would be cut: a cut name could be the
// document itself (a 255-character local name) or another document of the mirror.
std::optional<Str255> MetaFileName(const Str255& localFileName) {
  if (localFileName.size() + kMetaSuffix.size() > Str255::kBound) return std::nullopt;
  return localFileName + kMetaSuffix;
}

// The side file's first two lines as they stand, each cut to 255 characters; nothing when
// the file is missing or unreadable.
std::optional<std::array<Str255, 2>> ReadMetaLines(const Str255& localFileName) {
  std::optional<Str255> metaName = MetaFileName(localFileName);
  if (!metaName) return std::nullopt;
  host::File file = host::OpenForReading(*metaName);
  if (!file.IsOpen()) return std::nullopt;
  // Two lines of at most 255 characters and their line ends.
  char buffer[2 * (Str255::kBound + 2)];
  // The side file is two short lines, which one read gives whole.
  std::int64_t got = file.ReadSome(buffer, sizeof buffer);
  file.Close();
  if (got <= 0) return std::nullopt;
  std::string_view rest(buffer, static_cast<std::size_t>(got));
  std::array<Str255, 2> lines;
  for (Str255& line : lines) {
    std::size_t end = rest.find_first_of("\r\n");
    line = Str255(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    // One line end: CR LF, or a lone CR or LF.
    rest.remove_prefix(end + (rest.substr(end).starts_with("\r\n") ? 2 : 1));
  }
  return lines;
}

}  // namespace

MetaRecord ReadMeta(const Str255& localFileName) {
  std::optional<std::array<Str255, 2>> lines = ReadMetaLines(localFileName);
  if (!lines) return {Str255(kDefaultMetaDate), {}};
  return {(*lines)[0].empty() ? Str255(kDefaultMetaDate) : (*lines)[0], (*lines)[1]};
}

Str255 ReadMetaDate(const Str255& localFileName) { return ReadMeta(localFileName).date; }

Str255 ReadMetaTag(const Str255& localFileName) { return ReadMeta(localFileName).tag; }

host::Status WriteMetaDate(const Str255& localFileName, const Str255& date, const Str255& tag) {
  std::optional<Str255> metaName = MetaFileName(localFileName);
  if (!metaName) return {};
  host::Replacement file(metaName->str(), PartialFileName(localFileName));
  file.Write(date.str() + "\r\n" + (tag.empty() ? std::string() : tag.str() + "\r\n"));
  // A side file that cannot be written keeps the earlier one; the next refresh asks again.
  return file.Commit();
}

}  // namespace siltrow

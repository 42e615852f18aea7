// Side files of the stored documents: one text line with the server's modification date,
// stored and handed back as it came, never parsed.
#include "mirror/meta_store.h"

#include <optional>

#include "host/files.h"

namespace siltrow {
namespace {

// The side file's name, or nothing when the suffix would be cut: a cut name could be the
// document itself (a 255-character local name) or another document of the mirror.
std::optional<Str255> MetaFileName(const Str255& localFileName) {
  if (localFileName.size() + kMetaSuffix.size() > Str255::kBound) return std::nullopt;
  return localFileName + kMetaSuffix;
}

}  // namespace

Str255 ReadMetaDate(const Str255& localFileName) {
  std::optional<Str255> metaName = MetaFileName(localFileName);
  if (!metaName) return Str255(kDefaultMetaDate);
  host::File file = host::OpenForReading(*metaName);
  if (!file.IsOpen()) return Str255(kDefaultMetaDate);
  char buffer[Str255::kBound];
  // The side file is one short line, which one read gives whole.
  std::int64_t got = file.ReadSome(buffer, sizeof buffer);
  file.Close();
  if (got <= 0) return Str255(kDefaultMetaDate);
  std::string_view line(buffer, static_cast<std::size_t>(got));
  line = line.substr(0, line.find_first_of("\r\n"));
  if (line.empty()) return Str255(kDefaultMetaDate);
  return Str255(line);
}

void WriteMetaDate(const Str255& localFileName, const Str255& date) {
  std::optional<Str255> metaName = MetaFileName(localFileName);
  if (!metaName) return;
  host::Replacement file(metaName->str(), PartialFileName(localFileName));
  file.Write(date.str() + "\r\n");
  // A side file that cannot be written keeps the earlier one; the next refresh asks again.
  [[maybe_unused]] host::Status written = file.Commit();
}

}  // namespace siltrow

// Placeholder until the reader lands: every read finds nothing.
#include "support/ini_reader.h"

namespace siltrow {
struct IniReader {};
std::unique_ptr<IniReader> IniOpen(std::uint16_t, const Str255&) { return std::make_unique<IniReader>(); }
bool IniRead(IniReader&, const Str255&, const Str255&, Str255&) { return false; }
bool IniRead(IniReader&, const Str255&, const Str255&, std::int32_t&) { return false; }
bool IniRead(IniReader&, const Str255&, const Str255&, bool&) { return false; }
void IniClose(std::unique_ptr<IniReader>& reader) { reader.reset(); }
}  // namespace siltrow

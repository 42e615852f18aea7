// Placeholder until the side files land.
#include "http/meta_store.h"
namespace siltrow {
Str255 ReadMetaDate(const Str255&) { return Str255(kDefaultMetaDate); }
void WriteMetaDate(const Str255&, const Str255&) {}
}  // namespace siltrow

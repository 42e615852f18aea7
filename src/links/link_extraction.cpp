// Placeholder until the scan lands.
#include "links/link_extraction.h"
namespace siltrow {
void ProcessDocument(const Str255&, const Str255&, std::uint8_t) {}
}  // namespace siltrow

// Stand-in until the connection lands: no document is ever obtained.
#include "http/document_fetch.h"
namespace siltrow {
std::uint16_t FetchDocument(const Str255&, const Str255&, const Str255&, HeaderLines&, bool&) { return 0; }
std::uint16_t ParseStatus(const Str255&) { return 0; }
Str255 HeaderValue(const HeaderLines&, const Str255&) { return {}; }
}  // namespace siltrow

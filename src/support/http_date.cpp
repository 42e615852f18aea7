// Placeholder until the date text lands.
#include "support/http_date.h"
namespace siltrow {
Str255 HttpDate(std::int32_t) { return "Thu, 01 Jan 1970 00:00:00 GMT"; }
}  // namespace siltrow

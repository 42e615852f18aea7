// The HTTP date text of the current local time, moved by whole hours. Callers: the run, for the
// time stamp of the settings echo and for the update file.
#pragma once

#include <cstdint>

#include "support/bounded_text.h"

namespace siltrow {

// "Thu, 01 Jan 1970 00:00:00 GMT" form of the local clock plus `offsetHours` hours, labelled
// GMT whatever the offset; at most 35 characters.
Str255 HttpDate(std::int32_t offsetHours);

}  // namespace siltrow

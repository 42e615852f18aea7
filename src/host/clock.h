// The clock: the local date and time of day with hundredths, and a monotonic clock for
// bounding waits. Callers: the run (the dates it writes), the connection's waits.
#pragma once

#include <cstdint>

#include "support/http_date.h"

namespace siltrow::host {

using siltrow::ClockReading;

ClockReading ReadLocalClock();

// Milliseconds on a clock that no change of the wall clock moves.
std::int64_t MonotonicMilliseconds();

}  // namespace siltrow::host

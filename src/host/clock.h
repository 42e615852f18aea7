// The clock: the local date and time of day with hundredths, and a monotonic clock for
// bounding waits. Callers: the HTTP date, the time-out timer, the connection's waits.
// Tests replace the wall clock to stand at a chosen moment and step it.
#pragma once

#include <cstdint>
#include <functional>

namespace siltrow::host {

struct ClockReading {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

ClockReading ReadLocalClock();

// Milliseconds on a clock that no change of the wall clock moves.
std::int64_t MonotonicMilliseconds();

// Test seam: every ReadLocalClock returns what `source` returns; an empty function gives
// the host clock back.
void ReplaceClock(std::function<ClockReading()> source);

}  // namespace siltrow::host

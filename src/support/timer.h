// Time-outs in tenths of a second on the local time of day, valid across midnight.
// Caller: the connection layer, to give up on a receive after 30 seconds. The clock's
// hundredths are cut to tenths, never rounded.
#pragma once

#include <cstdint>

namespace siltrow {

inline constexpr std::int32_t kTenthsPerDay = 864000;

struct Timer {
  std::int32_t Deadline = 0;  // tenths since midnight
  bool Wrapped = false;       // the deadline lies after the next midnight
};

// Sets the deadline `durationTenths` after the current time of day. A deadline from the
// last tenth of the day on is reached only after midnight, so it is kept as a time of the
// following day with Wrapped set (Deadline is then -1 for that last tenth).
void StartTimer(std::int32_t durationTenths, Timer& timer);
// True once the time of day is strictly past the timer's deadline. For a wrapped timer,
// readings outside the hour after midnight count as the day on which it started.
bool TimerExpired(const Timer& timer);

// The current time of day in tenths of a second, as both operations read it.
std::int32_t TimeOfDayTenths();

}  // namespace siltrow

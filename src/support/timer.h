// Time-outs in tenths of a second on the local time of day, valid across midnight.
// Caller: the connection layer, to give up on a receive after 30 seconds.
#pragma once

#include <cstdint>

namespace siltrow {

inline constexpr std::int32_t kTenthsPerDay = 864000;

struct Timer {
  std::int32_t Deadline = 0;  // tenths since midnight
  bool Wrapped = false;       // the deadline lies after the next midnight
};

void StartTimer(std::int32_t durationTenths, Timer& timer);
// True once the time of day is strictly past the timer's deadline.
bool TimerExpired(const Timer& timer);

}  // namespace siltrow

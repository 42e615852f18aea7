// The timer polls the local clock; there is no other time source and nothing runs between
// two polls.
#include "support/timer.h"

#include <algorithm>
#include <limits>

#include "host/clock.h"

namespace siltrow {
namespace {

constexpr std::int32_t kTenthsPerHour = 36000;
constexpr std::int32_t kTenthsPerMinute = 600;

std::int32_t TenthsOf(const host::ClockReading& clock) {
  return clock.hour * kTenthsPerHour + clock.minute * kTenthsPerMinute + clock.second * 10 +
         clock.hundredths / 10;
}

}  // namespace

std::int32_t TimeOfDayTenths() { return TenthsOf(host::ReadLocalClock()); }

void StartTimer(std::int32_t durationTenths, Timer& timer) {
  std::int64_t deadline = static_cast<std::int64_t>(TimeOfDayTenths()) + durationTenths;
  // No reading of the clock exceeds the day's last tenth, so a deadline on it could never be
  // passed before midnight: it wraps like any later one.
  timer.Wrapped = deadline >= kTenthsPerDay - 1;
  if (timer.Wrapped) deadline -= kTenthsPerDay;
  timer.Deadline = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      deadline, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool TimerExpired(const Timer& timer) {
  host::ClockReading clock = host::ReadLocalClock();
  std::int32_t now = TenthsOf(clock);
  if (timer.Wrapped && clock.hour != 0) now -= kTenthsPerDay;
  return now > timer.Deadline;
}

}  // namespace siltrow

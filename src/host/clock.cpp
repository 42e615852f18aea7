// Host clock: localtime_r for the wall clock, CLOCK_MONOTONIC for waits.
#include "host/clock.h"

#include <sys/time.h>
#include <time.h>

namespace siltrow::host {

ClockReading ReadLocalClock() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  // Seconds and hundredths both come from the one reading in now, so they belong to the same
  // instant.
  time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);
  ClockReading reading;
  reading.year = local.tm_year + 1900;
  reading.month = local.tm_mon + 1;
  reading.day = local.tm_mday;
  reading.hour = local.tm_hour;
  reading.minute = local.tm_min;
  // A leap second, which tm_sec gives as 60, is held at 59.
  reading.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  // Cuts off instead of rounding: 987654321 ns gives 98, so the result stays within 0 to 99.
  reading.hundredths = static_cast<int>(now.tv_nsec / 10000000);
  return reading;
}

std::int64_t MonotonicMilliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace siltrow::host

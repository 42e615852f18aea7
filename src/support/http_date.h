// The HTTP date text of a clock reading, moved by whole hours, and the calendar steps behind
// it. Callers: the run, for the time stamp of the settings echo and for the update file, with
// a reading of the host clock. English names, in-house arithmetic: no locale and no time-zone
// data are consulted.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/bounded_text.h"

namespace siltrow {

// A reading of the local date and time of day, as the host clock gives it.
struct ClockReading {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

// "Thu, 01 Jan 1970 00:00:00 GMT" form of `clock` plus `offsetHours` hours, labelled GMT
// whatever the offset (the offset is the only correction); the clock's hundredths are
// dropped. At most 35 characters, 29 for a four-digit year.
Str255 HttpDate(const ClockReading& clock, std::int32_t offsetHours);

inline constexpr std::size_t kHttpDateBound = 35;
inline constexpr std::int32_t kDayNumberOf1970 = 25568;  // 1970-01-01, a Thursday
inline constexpr std::int64_t kSecondsPerDay = 86400;

// Days in the first k months of a year, k = 0 to 12; row 1 is for a leap year.
inline constexpr std::int32_t MonthStarts[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
// Indexed by weekday, 0 being Sunday.
inline constexpr std::string_view DayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};
// Indexed by month, 1 to 12.
inline constexpr std::string_view MonthNames[13] = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

struct DateTime {
  std::int32_t Year = 1970;
  std::int32_t Month = 1;
  std::int32_t Day = 1;
  std::int32_t Hours = 0;
  std::int32_t Minutes = 0;
  std::int32_t Seconds = 0;
};

// Calendar steps, exposed for tests. Every fourth year is a leap year (no century rule), which
// is exact from 1901 to 2099.

// Days counted so that 1970-01-01 is day 25568. `month` outside 1..12 counts as the nearest.
std::int32_t DayNumber(std::int32_t year, std::int32_t month, std::int32_t day);
// The date of a day number: the inverse of DayNumber.
void DayToDate(std::int32_t dayNumber, std::int32_t& year, std::int32_t& month, std::int32_t& day);
// Seconds since 1970-01-01 00:00:00, the moment counted as if it were GMT. The count is 64
// bits wide, so moments after 2038-01-19 03:14:07 and any hour offset stay exact.
std::int64_t DateTimeToSerial(const DateTime& moment);
// The inverse of DateTimeToSerial; a negative serial gives a moment before 1970.
DateTime SerialToDateTime(std::int64_t serial);
// The decimal number with a leading zero below 10: 7 gives "07", 1997 gives "1997".
Str255 TwoDigits(std::int64_t number);

}  // namespace siltrow

// HttpDate by day-number arithmetic over a clock reading.
#include "support/http_date.h"

#include <algorithm>

namespace siltrow {
namespace {

constexpr std::int64_t kSecondsPerHour = 3600;
// Four years of 365 days and one leap day.
constexpr std::int32_t kDaysPerFourYears = 1461;
constexpr std::size_t kNameLetters = 3;

std::int32_t LeapRow(std::int32_t year) { return year % 4 == 0 ? 1 : 0; }

// Division and remainder that round toward minus infinity, so that a moment before 1970
// splits into the previous day and a time of day from 00:00:00 to 23:59:59.
std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  // C++ division rounds toward zero: -1 / 86400 is 0 with remainder -1, so the quotient is lowered
  // to -1 and FloorModulo gives 86399. The divisor must be positive.
  return (value % divisor < 0) ? quotient - 1 : quotient;
}
std::int64_t FloorModulo(std::int64_t value, std::int64_t divisor) {
  return value - FloorDivide(value, divisor) * divisor;
}

}  // namespace

// Both directions count in 64 bits so that no year or day number the types admit overflows;
// the results are exact within the calendar's range.
std::int32_t DayNumber(std::int32_t year, std::int32_t month, std::int32_t day) {
  std::int64_t y = static_cast<std::int64_t>(year) - 1900;
  std::int32_t leap = LeapRow(year);
  // y / 4 already counts the leap day of a leap year from its first of January, so `leap` takes it
  // off and row 1 of MonthStarts adds it again from March on. For 1970-01-01: 25550 + 17 - 0 + 0 +
  // 1 = 25568. The clamp keeps the index within the row.
  return static_cast<std::int32_t>(365 * y + y / 4 - leap + MonthStarts[leap][std::clamp(month, 1, 12) - 1] + day);
}

void DayToDate(std::int32_t dayNumber, std::int32_t& year, std::int32_t& month, std::int32_t& day) {
  std::int64_t y = (4 * static_cast<std::int64_t>(dayNumber)) / kDaysPerFourYears;
  std::int64_t rest = dayNumber - (365 * y + y / 4);
  year = static_cast<std::int32_t>(y + 1900);
  std::int32_t leap = LeapRow(year);
  // The first of January leaves 1 in a common year but 0 in a leap year, whose leap day y / 4 has
  // already counted. After this step `rest` is the day of the year, from 1.
  rest += leap;
  // The month moves on while `rest` lies past its end: 60 stops at February 29 in a leap year and
  // at March 1 in others.
  month = 1;
  while (month < 12 && rest > MonthStarts[leap][month]) ++month;
  day = static_cast<std::int32_t>(rest - MonthStarts[leap][month - 1]);
}

std::int64_t DateTimeToSerial(const DateTime& moment) {
  std::int64_t days = DayNumber(moment.Year, moment.Month, moment.Day) - kDayNumberOf1970;
  return days * kSecondsPerDay + moment.Hours * kSecondsPerHour + moment.Minutes * 60 + moment.Seconds;
}

DateTime SerialToDateTime(std::int64_t serial) {
  DateTime moment;
  std::int64_t rest = FloorModulo(serial, kSecondsPerDay);
  std::int32_t dayNumber = static_cast<std::int32_t>(FloorDivide(serial, kSecondsPerDay) + kDayNumberOf1970);
  DayToDate(dayNumber, moment.Year, moment.Month, moment.Day);
  moment.Hours = static_cast<std::int32_t>(rest / kSecondsPerHour);
  moment.Minutes = static_cast<std::int32_t>((rest % kSecondsPerHour) / 60);
  moment.Seconds = static_cast<std::int32_t>(rest % 60);
  return moment;
}

Str255 TwoDigits(std::int64_t number) {
  Str255 digits = DecimalText(number);
  return digits.size() < 2 ? "0" + digits : digits;
}

Str255 HttpDate(const ClockReading& clock, std::int32_t offsetHours) {
  DateTime local{clock.year, clock.month, clock.day, clock.hour, clock.minute, clock.second};
  // Going through seconds lets the offset carry into day, month and year: 1996-12-31 23:30 plus 1
  // hour is 1997-01-01 00:30.
  DateTime moved = SerialToDateTime(DateTimeToSerial(local) + offsetHours * kSecondsPerHour);
  // Day 0 counts as a Sunday, so 25568 gives 4, Thursday. The floor form keeps the index from 0 to
  // 6 for negative day numbers too.
  std::int64_t weekday = FloorModulo(DayNumber(moved.Year, moved.Month, moved.Day), 7);

  Str255 text(DayNames[weekday].substr(0, kNameLetters));
  text += ", ";
  text += TwoDigits(moved.Day).view();
  text += " ";
  text += MonthNames[moved.Month].substr(0, kNameLetters);
  text += " ";
  text += TwoDigits(moved.Year).view();
  text += " ";
  text += TwoDigits(moved.Hours).view();
  text += ":";
  text += TwoDigits(moved.Minutes).view();
  text += ":";
  text += TwoDigits(moved.Seconds).view();
  text += " GMT";
  // All but the year takes 25 characters, which leaves ten for the year.
  text.Truncate(kHttpDateBound);
  return text;
}

}  // namespace siltrow

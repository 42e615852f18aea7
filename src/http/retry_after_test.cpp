/*
 * Checks the Retry-After reader with tables of field values and expected results. Waits are
 * measured from one fixed moment, so no clock is read. Parsed dates are compared with serials that
 * the standard calendar computes, so the parser is not checked against its own arithmetic.
 */
#include "http/retry_after.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace siltrow {
namespace {

// Seconds since 1970 of a civil date, by the standard library's calendar: an oracle of its own.
std::int64_t SerialOf(int year, unsigned month, unsigned day, int hours, int minutes, int seconds) {
  using namespace std::chrono;
  sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // Dividing the day count by one second gives a plain number in seconds: 1970-01-02 gives 86400
  // before the time of day is added.
  return date.time_since_epoch() / std::chrono::seconds(1) + hours * 3600 + minutes * 60 + seconds;
}

TEST(RetryAfter, SecondsOrADateFromNow) {
  // Each date row's wait counts from this noon: 13:00:00 the same day gives 3600.
  const std::int64_t now = SerialOf(2026, 12, 26, 12, 0, 0);
  const struct {
    const char* value;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"120", 120},
      {"0", 0},
      {"  30 ", 30},
      {"Sat, 26 Dec 2026 12:02:00 GMT", 120},
      {"Saturday, 26-Dec-26 13:00:00 GMT", 3600},
      {"Sat Dec 26 12:00:10 2026", 10},
      {"Sat Dec  26 12:00:10 2026", 10},
      {"Sun, 27 Dec 2026 12:00:00 GMT", 86400},
      {"Fri, 25 Dec 2026 12:00:00 GMT", 0},  // past: no wait
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      // Nothing usable.
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"12 seconds", std::nullopt},
      {"9999999999999", std::nullopt},
      {"soon", std::nullopt},
      {"Sat, 26 Dec 2026 12:02:00 CET", std::nullopt},
      {"Sat, 26 Foo 2026 12:02:00 GMT", std::nullopt},
      {"Sat, 32 Dec 2026 12:02:00 GMT", std::nullopt},
      {"Sat, 26 Dec 2026 24:02:00 GMT", std::nullopt},
      {"Sat, 26 Dec 26 12:02:00 GMT", std::nullopt},
      {"Sat, 26 Dec 2026 12:02 GMT", std::nullopt},
  };
  // Comparing optionals keeps "no wait" (0) apart from "nothing usable" (nullopt).
  for (const auto& c : cases) EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds) << c.value;
}

// The 2038 row is 2^31 seconds, one more than a signed 32-bit count holds. Two-digit years go both
// ways: 94 is 1994, 31 is 2031.
TEST(ParseHttpDate, AgreesWithTheStandardCalendar) {
  const struct {
    const char* text;
    std::int64_t serial;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", SerialOf(1994, 11, 6, 8, 49, 37)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", SerialOf(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", SerialOf(1994, 11, 6, 8, 49, 37)},
      {"Thu, 29 Feb 2024 23:59:59 GMT", SerialOf(2024, 2, 29, 23, 59, 59)},
      {"Tue, 19 Jan 2038 03:14:08 GMT", SerialOf(2038, 1, 19, 3, 14, 8)},
      {"Wednesday, 01-Jan-31 00:00:00 GMT", SerialOf(2031, 1, 1, 0, 0, 0)},
      {"mon, 01 jan 1996 00:00:00 GMT", SerialOf(1996, 1, 1, 0, 0, 0)},
  };
  // An empty result equals no serial, so a date that is refused fails its row.
  for (const auto& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.serial) << c.text;
}

}  // namespace
}  // namespace siltrow

/*
 * The tests check the finished date text first, then the calendar steps behind it. HttpDate gets
 * fixed clock readings, so the host's clock plays no part. The day numbers are compared with the
 * calendar of std::chrono, and the conversions are run both ways.
 */
#include "support/http_date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>

namespace siltrow {
namespace {

// Holds the reading that stands for the clock; a test sets it before it calls HttpDate.
class HttpDateTest : public ::testing::Test {
 protected:
  void StandAt(int year, int month, int day, int hour, int minute, int second, int hundredths = 0) {
    now_ = {year, month, day, hour, minute, second, hundredths};
  }

  ClockReading now_;
};

TEST_F(HttpDateTest, ClockAndOffsetGiveTheDateText) {
  struct Case {
    ClockReading clock;
    std::int32_t offset;
    const char* text;
  };
  // The offsets carry over the ends of days, months and years, forward and back. Two hours after
  // 23:00 on February 28 is February 29 in 1996 but March 1 in 1997. The last row gives a serial
  // of 1800 - 3600 = -1800, so it needs the division that rounds down.
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {{1997, 6, 15, 14, 35, 59, 99}, 0, "Sun, 15 Jun 1997 14:35:59 GMT"},  // hundredths dropped
      {{1996, 12, 31, 23, 30, 0, 0}, 1, "Wed, 01 Jan 1997 00:30:00 GMT"},
      {{1996, 2, 28, 23, 0, 0, 0}, 2, "Thu, 29 Feb 1996 01:00:00 GMT"},
      {{1997, 2, 28, 23, 0, 0, 0}, 2, "Sat, 01 Mar 1997 01:00:00 GMT"},
      {{1997, 3, 1, 0, 30, 0, 0}, -1, "Fri, 28 Feb 1997 23:30:00 GMT"},
      {{2000, 1, 1, 0, 0, 0, 0}, -1, "Fri, 31 Dec 1999 23:00:00 GMT"},
      {{2000, 2, 29, 12, 0, 0, 0}, 0, "Tue, 29 Feb 2000 12:00:00 GMT"},
      {{2004, 3, 1, 5, 6, 7, 0}, -24, "Sun, 29 Feb 2004 05:06:07 GMT"},
      {{1996, 1, 1, 0, 0, 0, 0}, 0, "Mon, 01 Jan 1996 00:00:00 GMT"},
      {{2001, 9, 9, 1, 2, 3, 0}, 0, "Sun, 09 Sep 2001 01:02:03 GMT"},
      {{1997, 4, 30, 23, 59, 59, 0}, 0, "Wed, 30 Apr 1997 23:59:59 GMT"},
      {{1997, 4, 30, 12, 0, 0, 0}, 12, "Thu, 01 May 1997 00:00:00 GMT"},
      {{1997, 7, 31, 22, 0, 0, 0}, 2, "Fri, 01 Aug 1997 00:00:00 GMT"},
      {{1997, 11, 1, 0, 0, 0, 0}, -1, "Fri, 31 Oct 1997 23:00:00 GMT"},
      {{1997, 1, 1, 0, 0, 0, 0}, 365 * 24, "Thu, 01 Jan 1998 00:00:00 GMT"},
      {{2038, 1, 19, 3, 14, 7, 0}, 0, "Tue, 19 Jan 2038 03:14:07 GMT"},
      {{2038, 1, 19, 3, 14, 7, 0}, 1, "Tue, 19 Jan 2038 04:14:07 GMT"},  // past the 32-bit serial
      {{2099, 12, 31, 23, 59, 59, 0}, 0, "Thu, 31 Dec 2099 23:59:59 GMT"},
      {{1970, 1, 1, 0, 30, 0, 0}, -1, "Wed, 31 Dec 1969 23:30:00 GMT"},
  };
  for (const Case& c : cases) {
    now_ = c.clock;
    Str255 text = HttpDate(now_, c.offset);
    EXPECT_EQ(text.str(), c.text) << "offset " << c.offset;
    EXPECT_EQ(text.size(), 29u) << c.text;
  }
}

TEST_F(HttpDateTest, EveryMonthHasItsName) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int month = 1; month <= 12; ++month) {
    StandAt(1999, month, 10, 8, 0, 0);
    // The month name starts at position 8, after "Sun, 10 ". `names` counts from 0, while months
    // count from 1.
    EXPECT_EQ(HttpDate(now_, 0).view().substr(8, 3), names[month - 1]) << "month " << month;
  }
}

TEST_F(HttpDateTest, ExtremeOffsetsStayWithinTheBound) {
  // Offsets this large move the year past four digits or below zero, and INT32_MAX hours in
  // seconds need more than 32 bits. Only the length is checked, not the date.
  const std::int32_t offsets[] = {INT32_MAX, INT32_MIN, 1000000, -1000000};
  StandAt(2024, 5, 17, 12, 0, 0);
  for (std::int32_t offset : offsets) {
    EXPECT_LE(HttpDate(now_, offset).size(), kHttpDateBound) << offset;
  }
}

TEST(CalendarSteps, DayNumbersMatchTheCalendarFrom1901To2099) {
  using namespace std::chrono;
  // 1900 and 2100 have no leap day but LeapRow gives them one, so the two calendars agree only
  // between those years.
  const sys_days first = year{1901} / January / 1;
  const sys_days last = year{2099} / December / 31;
  // The day before the first one, so that the first pass also has a number to follow.
  std::int32_t previous = DayNumber(1900, 12, 31);
  for (sys_days at = first; at <= last; at += days{1}) {
    year_month_day date(at);
    std::int32_t y = int(date.year()), m = int(unsigned(date.month())), d = int(unsigned(date.day()));
    std::int32_t number = DayNumber(y, m, d);
    // Asserted, because one wrong day would make the days after it fail as well.
    ASSERT_EQ(number, previous + 1) << y << "-" << m << "-" << d;
    ASSERT_EQ(number - kDayNumberOf1970, at.time_since_epoch().count()) << y << "-" << m << "-" << d;
    // Zero is no valid month or day, so values that DayToDate left unset would show.
    std::int32_t backYear = 0, backMonth = 0, backDay = 0;
    DayToDate(number, backYear, backMonth, backDay);
    ASSERT_EQ(backYear, y);
    ASSERT_EQ(backMonth, m) << y << "-" << m << "-" << d;
    ASSERT_EQ(backDay, d) << y << "-" << m << "-" << d;
    previous = number;
  }
  EXPECT_EQ(DayNumber(1970, 1, 1), kDayNumberOf1970);
  // 25568 is 7 * 3652 + 4, and DayNames[4] is Thursday.
  EXPECT_EQ(kDayNumberOf1970 % 7, 4);  // a Thursday
}

TEST(CalendarSteps, SerialsCountSecondsFrom1970) {
  struct Case {
    DateTime moment;
    std::int64_t serial;
  };
  // The second before 1970 must give -1 and still split into 23:59:59 of the day before.
  // 1996-01-01 is 9496 days of 86400 seconds. The last two rows stand on either side of the 32-bit
  // limit.
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1970, 1, 1, 0, 0, 1}, 1},
      {{1970, 1, 2, 0, 0, 0}, 86400},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{1996, 1, 1, 0, 0, 0}, 820454400},
      {{2038, 1, 19, 3, 14, 7}, INT32_MAX},
      {{2038, 1, 19, 3, 14, 8}, std::int64_t{INT32_MAX} + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToSerial(c.moment), c.serial) << c.serial;
    // The serial is turned back and compared field by field, so an error that changes only one
    // direction is seen.
    DateTime back = SerialToDateTime(c.serial);
    EXPECT_EQ(back.Year, c.moment.Year) << c.serial;
    EXPECT_EQ(back.Month, c.moment.Month) << c.serial;
    EXPECT_EQ(back.Day, c.moment.Day) << c.serial;
    EXPECT_EQ(back.Hours, c.moment.Hours) << c.serial;
    EXPECT_EQ(back.Minutes, c.moment.Minutes) << c.serial;
    EXPECT_EQ(back.Seconds, c.moment.Seconds) << c.serial;
  }
}

TEST(CalendarSteps, TwoDigitsPadsBelowTen) {
  struct Case {
    std::int64_t number;
    const char* text;
  };
  // The padding goes by the length of the text, not by the value: "-5" already has two characters
  // and stays as it is.
  const Case cases[] = {{0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {12, "12"},
                        {99, "99"}, {100, "100"}, {1997, "1997"}, {-5, "-5"}};
  for (const Case& c : cases) EXPECT_EQ(TwoDigits(c.number).str(), c.text) << c.number;
}

}  // namespace
}  // namespace siltrow

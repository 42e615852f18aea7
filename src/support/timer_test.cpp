/*
 * Checks the timer against a clock that the tests set by hand. The fixture installs a closure that
 * returns now_, StandAt moves that reading, and the timer functions called next see the new time.
 * One table checks the conversion to tenths of a second, 864000 to a day; another starts one timer
 * per row and asks it at several readings. The last test tries both ends of the int32 range.
 */
#include "support/timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/clock.h"

namespace siltrow {
namespace {

struct TimeOfDay {
  int hour, minute, second, hundredths;
};

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closure holds a pointer to this fixture, so TearDown has to replace it before the
    // fixture is destroyed.
    host::ReplaceClock([this] { return now_; });
  }
  void TearDown() override { host::ReplaceClock(nullptr); }

  void StandAt(TimeOfDay time) {
    // The date stays as now_ was initialised, so a row that crosses midnight shows the timer an
    // hour that falls back, not a new day.
    now_.hour = time.hour;
    now_.minute = time.minute;
    now_.second = time.second;
    now_.hundredths = time.hundredths;
  }

  host::ClockReading now_{1997, 3, 1, 0, 0, 0, 0};
};

TEST_F(TimerTest, HundredthsAreCutToTenths) {
  struct Case {
    TimeOfDay time;
    std::int32_t tenths;
  };
  // 12:00:30.19 is 12 * 36000 + 30 * 10 + 1 = 432301: the last digit of the hundredths is dropped,
  // not rounded.
  const Case cases[] = {
      {{0, 0, 0, 0}, 0},          {{0, 0, 0, 9}, 0},           {{0, 0, 0, 10}, 1},
      {{12, 0, 30, 19}, 432301},  {{12, 0, 30, 99}, 432309},   {{23, 59, 59, 99}, 863999},
      {{1, 1, 1, 50}, 36615},
  };
  for (const Case& c : cases) {
    StandAt(c.time);
    EXPECT_EQ(TimeOfDayTenths(), c.tenths) << c.time.hour << ":" << c.time.minute << ":"
                                            << c.time.second << "." << c.time.hundredths;
  }
}

struct Reading {
  TimeOfDay time;
  bool expired;
};

struct TimerCase {
  const char* what;
  TimeOfDay start;
  std::int32_t duration;
  std::int32_t deadline;
  bool wrapped;
  std::vector<Reading> readings;
};

TEST_F(TimerTest, ExpiresStrictlyAfterTheDeadline) {
  // 23:59:50.0 is 863900; 300 more make 864200, which wraps to 864200 - 864000 = 200.
  const TimerCase cases[] = {
      {"at noon", {12, 0, 0, 0}, 300, 432300, false,
       {{{12, 0, 0, 0}, false}, {{12, 0, 30, 0}, false}, {{12, 0, 30, 9}, false},
        {{12, 0, 30, 10}, true}, {{12, 0, 30, 19}, true}, {{13, 0, 0, 0}, true}}},
      {"start hundredths are cut as well", {12, 0, 0, 99}, 300, 432309, false,
       {{{12, 0, 30, 90}, false}, {{12, 0, 30, 99}, false}, {{12, 0, 31, 0}, true}}},
      {"across midnight", {23, 59, 50, 0}, 300, 200, true,
       {{{23, 59, 50, 0}, false}, {{23, 59, 59, 90}, false}, {{0, 0, 0, 0}, false},
        {{0, 0, 20, 0}, false}, {{0, 0, 20, 9}, false}, {{0, 0, 20, 10}, true},
        {{0, 59, 59, 99}, true}}},
      {"deadline exactly at midnight", {23, 59, 30, 0}, 300, 0, true,
       {{{23, 59, 59, 99}, false}, {{0, 0, 0, 0}, false}, {{0, 0, 0, 10}, true}}},
      // No reading lies past 23:59:59.9, so this deadline is passed at midnight.
      {"deadline on the last tenth of the day", {23, 59, 29, 90}, 300, -1, true,
       {{{23, 59, 29, 90}, false}, {{23, 59, 59, 90}, false}, {{23, 59, 59, 99}, false},
        {{0, 0, 0, 0}, true}}},
      {"deadline one tenth before the last", {23, 59, 29, 80}, 300, 863998, false,
       {{{23, 59, 59, 89}, false}, {{23, 59, 59, 90}, true}}},
      {"zero duration", {8, 0, 0, 0}, 0, 288000, false,
       {{{8, 0, 0, 9}, false}, {{8, 0, 0, 10}, true}}},
  };
  for (const TimerCase& c : cases) {
    StandAt(c.start);
    Timer timer;
    StartTimer(c.duration, timer);
    EXPECT_EQ(timer.Deadline, c.deadline) << c.what;
    EXPECT_EQ(timer.Wrapped, c.wrapped) << c.what;
    for (const Reading& r : c.readings) {
      StandAt(r.time);
      EXPECT_EQ(TimerExpired(timer), r.expired) << c.what << " at " << r.time.hour << ":" << r.time.minute
                                                << ":" << r.time.second << "." << r.time.hundredths;
    }
  }
}

TEST_F(TimerTest, ExtremeDurationsDoNotOverflow) {
  StandAt({23, 59, 59, 99});
  Timer timer;
  // 863999 + INT32_MAX does not fit in 32 bits, so a plain int32 sum would overflow here.
  StartTimer(INT32_MAX, timer);
  EXPECT_TRUE(timer.Wrapped);
  EXPECT_FALSE(TimerExpired(timer));
  // The same timer is started again, so this call has to clear the Wrapped that the last one set.
  StartTimer(INT32_MIN, timer);
  EXPECT_FALSE(timer.Wrapped);
  EXPECT_TRUE(TimerExpired(timer));
}

}  // namespace
}  // namespace siltrow

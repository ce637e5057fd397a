// Date arithmetic of the simulation clock: validation, day numbers across months and leap years,
// exact carrying of seconds into days.
#include <gtest/gtest.h>

#include "base/DateTime.h"

namespace {

// Builds a DateTime from calendar fields, with the time of day defaulting to midnight. Every call
// in these tests passes a valid date.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0, double s = 0) {
  return MakeDateTime(CalendarDate{y, mo, d, h, mi, s});
}

TEST(DateTime, ValidatesCalendarFields) {
  struct Case { CalendarDate date; bool valid; };
  // Each rule is tested on both sides. Month 0 and 13, hour 24, minute and second 60, a negative
  // second, day 0 and April 31 all fail. February 29 holds in 2004 and 2000 but not in 2003 or
  // 1900, and years 0 and 10000 fall outside the range.
  const Case cases[] = {
      {{2004, 1, 1, 0, 0, 0}, true},    {{2004, 13, 1, 0, 0, 0}, false},
      {{2004, 0, 1, 0, 0, 0}, false},   {{2004, 4, 31, 0, 0, 0}, false},
      {{2004, 4, 30, 23, 59, 59}, true}, {{2004, 1, 1, 25, 0, 0}, false},
      {{2004, 1, 1, 24, 0, 0}, false},  {{2004, 1, 1, 0, 60, 0}, false},
      {{2004, 1, 1, 0, 0, 60}, false},  {{2004, 1, 1, 0, 0, -1}, false},
      {{2004, 2, 29, 0, 0, 0}, true},   {{2003, 2, 29, 0, 0, 0}, false},
      {{1900, 2, 29, 0, 0, 0}, false},  {{2000, 2, 29, 0, 0, 0}, true},
      {{0, 1, 1, 0, 0, 0}, false},      {{10000, 1, 1, 0, 0, 0}, false},
      {{2004, 1, 0, 0, 0, 0}, false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsValidCalendarDate(c.date), c.valid)
        << c.date.year << "-" << c.date.month << "-" << c.date.day << " " << c.date.hour;
}

TEST(DateTime, DayNumbersAreContinuousAcrossMonthsAndLeapYears) {
  // Day 0 is 1970-01-01, so the earlier dates in the loop below have negative numbers.
  EXPECT_EQ(DayNumber(1970, 1, 1), 0);
  // Day by day over several centuries (1900 no leap year, 2000 one), both ways.
  int y = 1890, m = 1, d = 1;
  // The calendar is kept by hand next to the day number, so every n must map to that date and
  // back.
  for (std::int32_t n = DayNumber(1890, 1, 1); n < DayNumber(2110, 1, 1); ++n) {
    ASSERT_EQ(DayNumber(y, m, d), n);
    const CalendarDate c = ToCalendar(DateTime{n, 0.0});
    ASSERT_EQ(c.year, y);
    ASSERT_EQ(c.month, m);
    ASSERT_EQ(c.day, d);
    // This rollover brings in the leap-year rule: in 1900 the day after February 28 is March 1.
    if (++d > DaysInMonth(y, m)) {
      d = 1;
      if (++m > 12) m = 1, ++y;
    }
  }
}

TEST(DateTime, AddingSecondsCarriesWholeDays) {
  const DateTime start = At(2004, 2, 28, 23, 0, 0);
  // 2004 is a leap year, so 23:00 plus an hour is February 29, and another 86400 s reaches March
  // 1.
  EXPECT_EQ(FormatDateTime(AddSeconds(start, 3600.0)), "2004-02-29 00:00:00");
  EXPECT_EQ(FormatDateTime(AddSeconds(start, 3600.0 + 86400.0)), "2004-03-01 00:00:00");
  EXPECT_EQ(FormatDateTime(AddSeconds(At(2003, 12, 31, 23, 59, 30), 30.0)), "2004-01-01 00:00:00");
  // A negative amount borrows a whole day.
  EXPECT_EQ(FormatDateTime(AddSeconds(At(2004, 3, 1), -1.0)), "2004-02-29 23:59:59");
  // 30000 s is 8 h 20 min.
  EXPECT_EQ(FormatDateTime(AddSeconds(At(2004, 1, 1), 1000 * 30.0)), "2004-01-01 08:20:00");
  // Seconds stay within the day, and a long run adds its steps without drift.
  DateTime t = At(2004, 1, 1);
  // 100000 half-seconds make 50000 s, exact in binary, so any drift would show in the difference.
  for (int i = 0; i < 100000; ++i) t = AddSeconds(t, 0.5);
  EXPECT_GE(t.seconds, 0.0);
  EXPECT_LT(t.seconds, 86400.0);
  EXPECT_DOUBLE_EQ(DiffSeconds(t, At(2004, 1, 1)), 50000.0);
  // Whole days must carry out of the seconds field and leave only the 0.25 s fraction.
  const DateTime far = AddSeconds(At(2004, 1, 1), 100.0 * 365.0 * 86400.0 + 0.25);
  EXPECT_DOUBLE_EQ(far.seconds, 0.25);
  EXPECT_TRUE(At(2004, 1, 1) < far);
}

TEST(DateTime, FormatRoundsToTheNearestSecond) {
  // 59.6 s rounds to the next minute, and 23:59:59.7 on December 31 carries into the next year.
  EXPECT_EQ(FormatDateTime(At(2004, 1, 1, 0, 0, 59.6)), "2004-01-01 00:01:00");
  EXPECT_EQ(FormatDateTime(At(2004, 12, 31, 23, 59, 59.7)), "2005-01-01 00:00:00");
  EXPECT_EQ(FormatDateTime(At(2004, 6, 15, 12, 30, 0.2)), "2004-06-15 12:30:00");
}

}  // namespace

// Date and time helpers: unit differences, weekday occurrences, ISO weeks and interval parts.
#include <gtest/gtest.h>

#include "engine/foundation/datetime.h"
#include "platform/rtl/dateutils.h"

using namespace trelsa;
using rtl::EncodeDate;
using rtl::EncodeTime;

// Each difference is the whole number of units from the first argument to the second, cut toward
// zero. From a to b is 1.2 seconds, which gives 1. From b to a is -1.2, which gives -1 rather than
// -2.
TEST(DateTime, DifferencesTruncateTowardZero) {
  TDateTime day = EncodeDate(2021, 3, 1);
  TDateTime a = day + EncodeTime(10, 0, 0, 900);
  TDateTime b = day + EncodeTime(10, 0, 2, 100);
  EXPECT_EQ(SecondsDiff(a, b), 1);
  EXPECT_EQ(SecondsDiff(b, a), -1);

  TDateTime noon = day + EncodeTime(12, 0, 0, 0);
  TDateTime nextDay = EncodeDate(2021, 3, 2) + EncodeTime(11, 59, 0, 0);
  // Noon to 11:59 the next day is 23 hours 59 minutes: no whole day, 23 whole hours and 1439
  // minutes.
  EXPECT_EQ(DaysDiff(noon, nextDay), 0);
  EXPECT_EQ(HoursDiff(noon, nextDay), 23);
  EXPECT_EQ(MinutesDiff(noon, nextDay), 23 * 60 + 59);
  EXPECT_EQ(MinutesDiff(nextDay, noon), -(23 * 60 + 59));

  TDateTime later = EncodeDate(2021, 3, 15) + EncodeTime(11, 0, 0, 0);
  EXPECT_EQ(WeeksDiff(noon, later), 1);  // 13 days 23 hours
  // The same span holds 13 whole days. The checks after it cross the 1899 origin: 1800 to 2000 is
  // 200 × 365 days plus 48 leap days, because neither 1800 nor 1900 is a leap year.
  EXPECT_EQ(DaysDiff(noon, later), 13);
  // Across the 1899 origin and over centuries.
  EXPECT_EQ(DaysDiff(EncodeDate(1800, 1, 1), EncodeDate(2000, 1, 1)), 73048);
  // -1.25 is 29 December 1899 06:00: before the origin the fraction counts forward from the day.
  EXPECT_EQ(SecondsDiff(-1.25, EncodeDate(1899, 12, 30)), 64800);
}

// Each row gives a selector, a weekday and a date. The last four rows reuse the date of a true row
// with a selector or weekday just outside the span the other rows use, and all four expect false;
// one row checks the leap day 29 February 2024.
TEST(DateTime, WeekdayOccurrences) {
  struct Case {
    int selector, weekday, y, m, d;
    bool expected;
  };
  const Case cases[] = {
      {33, 3, 2021, 3, 9, true},   {33, 3, 2021, 3, 2, false},  {33, 3, 2021, 3, 16, false},
      {32, 3, 2021, 3, 2, true},   {35, 3, 2021, 3, 23, true},  {36, 3, 2021, 3, 30, true},
      {36, 1, 2021, 2, 28, true},  {36, 1, 2021, 2, 21, false}, {34, 1, 2021, 2, 21, true},
      {36, 2, 2021, 12, 27, true}, {36, 7, 2021, 12, 25, true}, {32, 4, 2024, 2, 7, true},
      {36, 5, 2024, 2, 29, true},  {31, 3, 2021, 3, 9, false},  {37, 3, 2021, 3, 30, false},
      {33, 0, 2021, 3, 9, false},  {33, 8, 2021, 3, 9, false},
  };
  for (const Case& c : cases) {
    // The 0.75 day added to each date checks that the time of day has no effect on the answer.
    EXPECT_EQ(IsWeekdayOccurrence(c.selector, c.weekday, EncodeDate(c.y, c.m, c.d) + 0.75), c.expected)
        << c.selector << ' ' << c.weekday << ' ' << c.y << '-' << c.m << '-' << c.d;
  }
}

TEST(DateTime, IsoDaysAndWeeks) {
  EXPECT_EQ(ISODayOfWeek(EncodeDate(2021, 1, 3)), 7);  // Sunday
  EXPECT_EQ(ISODayOfWeek(EncodeDate(2021, 1, 4)), 1);  // Monday
  struct Case {
    int y, m, d, week;
  };
  // Days near the turn of a year can fall in the neighbouring year's weeks: 3 January 2021 is in
  // week 53, while 31 December 2024 and 31 December 2018 are in week 1.
  const Case cases[] = {
      {2021, 1, 3, 53}, {2021, 1, 4, 1},   {2024, 12, 31, 1}, {2020, 12, 31, 53}, {2021, 1, 10, 1},
      {2021, 1, 11, 2}, {2015, 12, 31, 53}, {2016, 1, 3, 53}, {2018, 12, 31, 1},  {2026, 6, 15, 25},
  };
  for (const Case& c : cases) {
    // Half a day is added so that the check shows the time of day does not shift the week.
    EXPECT_EQ(ISOWeekNumber(EncodeDate(c.y, c.m, c.d) + 0.5), c.week) << c.y << '-' << c.m << '-' << c.d;
  }
  // Week one starts on the Monday on or before 4 January, so it can begin in the previous year, as
  // it does for 2015.
  EXPECT_EQ(ISOWeekOneStart(2021), EncodeDate(2021, 1, 4));
  EXPECT_EQ(ISOWeekOneStart(2015), EncodeDate(2014, 12, 29));  // 1 January 2015 was a Thursday
  EXPECT_EQ(ISOWeekOneStart(2018), EncodeDate(2018, 1, 1));
  EXPECT_EQ(DayNumberOfYear(EncodeDate(2021, 1, 1)), 1);
  EXPECT_EQ(DayNumberOfYear(EncodeDate(2020, 12, 31)), 366);
  // 1 March 2021 is day 31 + 28 + 1 = 60, and the 0.9 day of time does not round it up to 61.
  EXPECT_EQ(DayNumberOfYear(EncodeDate(2021, 3, 1) + 0.9), 60);
}

// A year here is a block of 365 days of 86400000 ms each, 31536000000 ms in all. Each part is what
// remains after the larger units, so one year, one day and 5 ms split into 1 year, 1 day, 0 hours
// and 5 ms.
TEST(DateTime, MillisecondCountSplitsIntoParts) {
  const int64_t ms = 31536000000LL + 86400000LL + 5;
  EXPECT_EQ(MSecsToYears(ms), 1);
  EXPECT_EQ(MSecsToDays(ms), 1);
  EXPECT_EQ(MSecsToHours(ms), 0);
  EXPECT_EQ(MSecsToMSecs(ms), 5);
  // Three years, 200 days, 5 hours, 7 minutes, 9 seconds and 999 ms come back unit by unit, with
  // no carry between the parts.
  const int64_t mixed = 3 * 31536000000LL + 200 * 86400000LL + 5 * 3600000LL + 7 * 60000LL + 9 * 1000 + 999;
  EXPECT_EQ(MSecsToYears(mixed), 3);
  EXPECT_EQ(MSecsToDays(mixed), 200);
  EXPECT_EQ(MSecsToHours(mixed), 5);
  EXPECT_EQ(MSecsToMinutes(mixed), 7);
  EXPECT_EQ(MSecsToSeconds(mixed), 9);
  EXPECT_EQ(MSecsToMSecs(mixed), 999);
}

// Date arithmetic of the class-library stand-ins: day numbers, encode/decode, weekdays, time stamps.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/rtl/dateutils.h"

using namespace rtl;

// Ordinals count from 1 January of year 1 as day 1. 1899-12-30 is ordinal 693594, which is
// TDateTime zero.
TEST(DateUtils, DayNumbersAreProlepticGregorianOrdinals) {
  struct Case {
    int y, m, d;
    int32_t ordinal;
  };
  const Case cases[] = {
      {1, 1, 1, 1},           {1899, 12, 30, 693594}, {1900, 3, 1, 693655},  {2000, 1, 1, 730120},
      {2000, 2, 29, 730179},  {2000, 12, 31, 730485}, {2100, 3, 1, 766704},  {9999, 12, 31, 3652059},
      {1600, 12, 31, 584388}, {400, 12, 31, 146097},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateToDayNumber(c.y, c.m, c.d), c.ordinal) << c.y << '-' << c.m << '-' << c.d;
    int y, m, d;
    DayNumberToDate(c.ordinal, y, m, d);
    // Packing the date into one yyyymmdd number reports a mismatch as a single value.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.ordinal;
  }
  // Every day number round-trips over four centuries around the leap rules.
  for (int32_t n = 584000; n < 584000 + 146097 + 400; ++n) {
    int y, m, d;
    DayNumberToDate(n, y, m, d);
    ASSERT_EQ(DateToDayNumber(y, m, d), n);
  }
}

TEST(DateUtils, EncodeDecodeAndWeekday) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  // EncodeDate is the ordinal minus 693594: 730120 - 693594 = 36526.
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_THROW(EncodeDate(2021, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);

  TDateTime dt = EncodeDate(2021, 3, 9) + EncodeTime(13, 2, 3, 4);
  int y, m, d, h, n, s, ms;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20210309);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 130203004);
  // Sunday counts as 1 and Saturday as 7, so Tuesday is 3.
  EXPECT_EQ(DayOfWeek(EncodeDate(2021, 3, 9)), 3);   // Tuesday
  EXPECT_EQ(DayOfWeek(EncodeDate(2021, 1, 3)), 1);   // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7); // Saturday
}

TEST(DateUtils, TimeStampsOfNegativeValuesKeepTheTimeOfDay) {
  // Before 30 December 1899 the sign belongs to the day: -1.25 is 29 December 06:00.
  TTimeStamp ts = DateTimeToTimeStamp(-1.25);
  // 693593 is the day before ordinal 693594. The .25 is taken forward from that day's midnight,
  // giving 6 h = 21600000 ms.
  EXPECT_EQ(ts.Date, 693593);
  EXPECT_EQ(ts.Time, 6 * 3600000);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(ts), -1.25);
  ts = DateTimeToTimeStamp(36526.5);
  EXPECT_EQ(ts.Date, 730120);
  EXPECT_EQ(ts.Time, 43200000);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(ts), 36526.5);
  // Huge values and NaN raise. So does -700000, because 693594 - 700000 falls before day 1.
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(-700000.0), EConvertError);
}

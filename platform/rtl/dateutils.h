// Class-library date arithmetic: encoding and decoding of date-time values, weekdays and the
// conversion between date-time values and time stamps.
#pragma once

#include <cstdint>

#include "platform/rtl/sysutils.h"

namespace rtl {

constexpr int32_t MSecsPerDay = 86400000;
// Days from 1 January of year 1 (day 1) to 30 December 1899 (date-time 0).
constexpr int32_t DateDelta = 693594;

bool IsLeapYear(int Year);
// 0 for a month outside 1 to 12.
int DaysInMonth(int Year, int Month);

// Years 1 to 9999; False (nothing written) for an invalid date or time.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);
// The same, raising EConvertError "Invalid argument to date encode" / "... time encode".
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);

// The date part (whole days, the sign of a negative value applies to the day only) and the time
// of day rounded to milliseconds. A value outside the years 1 to 9999 raises EConvertError.
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);

// 1 = Sunday to 7 = Saturday.
int DayOfWeek(TDateTime Value);

// Date: days since 1 January of year 1 (that day 1); Time: milliseconds since midnight.
// Raises EConvertError for a value that is not a finite date-time within the years 1 to 9999.
TTimeStamp DateTimeToTimeStamp(TDateTime Value);
TDateTime TimeStampToDateTime(const TTimeStamp& Value);

// Year, month and day of a day number counted as in a time stamp (must be at least 1).
void DayNumberToDate(int32_t DayNumber, int& Year, int& Month, int& Day);
// Day number of a valid date, counted as in a time stamp.
int32_t DateToDayNumber(int Year, int Month, int Day);

}  // namespace rtl

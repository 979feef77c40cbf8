// Proleptic Gregorian date arithmetic behind the class library's date-time routines.
#include "platform/rtl/dateutils.h"

#include <cmath>

namespace rtl {

namespace {

// 31 December 9999 as a day number: the last day a date-time value may name.
constexpr int32_t kMaxDayNumber = 3652059;

}  // namespace

bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInMonth(int Year, int Month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

int32_t DateToDayNumber(int Year, int Month, int Day) {
  int32_t days = Day;
  for (int m = 1; m < Month; ++m) days += DaysInMonth(Year, m);
  int32_t y = Year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + days;
}

void DayNumberToDate(int32_t DayNumber, int& Year, int& Month, int& Day) {
  // Count whole 400-, 100-, 4- and 1-year periods from 1 January of year 1.
  int32_t t = DayNumber - 1;
  int32_t y = 1;
  y += (t / 146097) * 400;
  t %= 146097;
  int32_t c = t / 36524;
  if (c == 4) c = 3;  // the last day of a 400-year period
  y += c * 100;
  t -= c * 36524;
  y += (t / 1461) * 4;
  t %= 1461;
  int32_t n = t / 365;
  if (n == 4) n = 3;  // the last day of a leap 4-year period
  y += n;
  t -= n * 365;
  int m = 1;
  while (t >= DaysInMonth(y, m)) {
    t -= DaysInMonth(y, m);
    ++m;
  }
  Year = y;
  Month = m;
  Day = t + 1;
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) {
    return false;
  }
  Result = static_cast<TDateTime>(DateToDayNumber(Year, Month, Day) - DateDelta);
  return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) {
    return false;
  }
  Result = static_cast<TDateTime>(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime result;
  if (!TryEncodeDate(Year, Month, Day, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime result;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, result)) throw EConvertError("Invalid argument to time encode");
  return result;
}

TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
  // The bound keeps the millisecond count far inside 64 bits before any rounding.
  if (!std::isfinite(Value) || Value < 1 - DateDelta - 1 || Value > kMaxDayNumber - DateDelta + 1) {
    throw EConvertError("Invalid date-time value");
  }
  int64_t ms = std::llround(Value * MSecsPerDay);
  int64_t days = ms / MSecsPerDay;  // toward zero: the sign belongs to the day
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(DateDelta + days);
  ts.Time = static_cast<int32_t>((ms < 0 ? -ms : ms) % MSecsPerDay);
  if (ts.Date < 1 || ts.Date > kMaxDayNumber) throw EConvertError("Invalid date-time value");
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& Value) {
  TDateTime days = static_cast<TDateTime>(Value.Date - DateDelta);
  TDateTime fraction = static_cast<TDateTime>(Value.Time) / MSecsPerDay;
  return days < 0 ? days - fraction : days + fraction;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  DayNumberToDate(DateTimeToTimeStamp(Value).Date, Year, Month, Day);
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec) {
  int32_t ms = DateTimeToTimeStamp(Value).Time;
  Hour = ms / 3600000;
  Min = ms / 60000 % 60;
  Sec = ms / 1000 % 60;
  MSec = ms % 1000;
}

int DayOfWeek(TDateTime Value) {
  // Day number 1 (1 January of year 1) was a Monday.
  return DateTimeToTimeStamp(Value).Date % 7 + 1;
}

}  // namespace rtl

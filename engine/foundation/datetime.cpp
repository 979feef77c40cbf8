// Date and time helpers over the class library's date arithmetic.
#include "engine/foundation/datetime.h"

#include <cmath>

#include "platform/rtl/dateutils.h"

namespace trelsa {

namespace {

// A year here is 365 days: 365 × 86,400,000 ms gives 31,536,000,000, with no leap days.
constexpr int64_t kMSecsPerYear = 31536000000LL;
constexpr int64_t kMSecsPerDay = 86400000LL;
constexpr int64_t kMSecsPerHour = 3600000LL;
constexpr int64_t kMSecsPerMinute = 60000LL;

// Both values are valid date-times, so the result is far inside 64 bits.
int64_t Truncated(double value) { return static_cast<int64_t>(std::trunc(value)); }

// The day part and the millisecond-of-day part of a difference, each signed, so every unit can
// scale whole days exactly.
struct Span {
  double Days;
  double MSecs;
};

// Days and times of day are subtracted separately, so MSecs can be negative. Example: from day 10
// at 23:00 to day 11 at 01:00 gives Days 1 and MSecs -79,200,000, and SecondsDiff gives 86,400 -
// 79,200 = 7,200.
Span Between(TDateTime From, TDateTime To) {
  rtl::TTimeStamp f = rtl::DateTimeToTimeStamp(From);
  rtl::TTimeStamp t = rtl::DateTimeToTimeStamp(To);
  return {static_cast<double>(t.Date) - f.Date, static_cast<double>(t.Time) - f.Time};
}

int32_t DayNumberOf(TDateTime Date) { return rtl::DateTimeToTimeStamp(Date).Date; }

// ISO week 1's Monday as a day number.
int32_t WeekOneStartDay(int Year) {
  int32_t jan1 = rtl::DateToDayNumber(Year, 1, 1);
  // Day number 1 was a Monday, so (day - 1) mod 7 is 0 on Mondays.
  int32_t monday = jan1 + (7 - (jan1 - 1) % 7) % 7;
  if (monday > jan1 + 3) monday -= 7;
  return monday;
}

}  // namespace

int64_t SecondsDiff(TDateTime From, TDateTime To) {
  Span s = Between(From, To);
  return Truncated(s.Days * 86400 + s.MSecs / 1000);
}

int64_t MinutesDiff(TDateTime From, TDateTime To) {
  Span s = Between(From, To);
  return Truncated(s.Days * 1440 + s.MSecs / 1000 / 60);
}

int64_t HoursDiff(TDateTime From, TDateTime To) {
  Span s = Between(From, To);
  return Truncated(s.Days * 24 + s.MSecs / 1000 / 60 / 60);
}

int64_t DaysDiff(TDateTime From, TDateTime To) {
  Span s = Between(From, To);
  return Truncated(s.Days + s.MSecs / 1000 / 60 / 60 / 24);
}

int64_t WeeksDiff(TDateTime From, TDateTime To) {
  Span s = Between(From, To);
  return Truncated(s.Days / 7 + s.MSecs / 1000 / 60 / 60 / 24 / 7);
}

bool IsWeekdayOccurrence(int Selector, int Weekday, TDateTime Date) {
  if (Selector < WeekdayFirst || Selector > WeekdayLast || Weekday < 1 || Weekday > 7) return false;
  int year, month, day;
  rtl::DecodeDate(Date, year, month, day);
  int32_t first = rtl::DateToDayNumber(year, month, 1);
  int lastDay = rtl::DaysInMonth(year, month);
  // 1 = Sunday scale: if the 1st is a Monday, (first - 1) % 7 is 0, so day 1 gives 2.
  auto weekdayOf = [&](int d) { return (first + d - 1) % 7 + 1; };
  if (Selector == WeekdayLast) {
    for (int d = lastDay; d >= 1; --d) {
      if (weekdayOf(d) == Weekday) return d == day;
    }
    return false;
  }
  // Selectors 32 to 35 ask for the 1st to the 4th occurrence.
  int wanted = Selector - WeekdayFirst + 1;
  int count = 0;
  for (int d = 1; d <= lastDay; ++d) {
    if (weekdayOf(d) == Weekday && ++count == wanted) return d == day;
  }
  return false;
}

int ISODayOfWeek(TDateTime Date) {
  int dow = rtl::DayOfWeek(Date);
  // The library's weekday is 1 = Sunday, so Sunday becomes 7 and Monday 2 becomes 1.
  return dow == 1 ? 7 : dow - 1;
}

int64_t DayNumberOfYear(TDateTime Date) {
  int year, month, day;
  rtl::DecodeDate(Date, year, month, day);
  return static_cast<int64_t>(DayNumberOf(Date)) - rtl::DateToDayNumber(year, 1, 1) + 1;
}

// Subtracting DateDelta turns a day number into a TDateTime.
TDateTime ISOWeekOneStart(int Year) { return static_cast<TDateTime>(WeekOneStartDay(Year) - rtl::DateDelta); }

int ISOWeekNumber(TDateTime Date) {
  int year, month, day;
  rtl::DecodeDate(Date, year, month, day);
  int32_t a = DayNumberOf(Date);
  int32_t s0 = WeekOneStartDay(year);
  int32_t offset;
  // A late-December date may already lie in next year's week 1. Stopping at year 9999 keeps year +
  // 1 in range. A date before s0 belongs to the previous year's last week.
  if (year < 9999 && a >= WeekOneStartDay(year + 1)) {
    offset = a - WeekOneStartDay(year + 1) + 1;
  } else if (a >= s0) {
    offset = a - s0 + 1;
  } else {
    offset = a - WeekOneStartDay(year - 1) + 1;
  }
  // Offsets 1 to 7 give week 1, 8 to 14 give week 2.
  return offset % 7 == 0 ? offset / 7 : offset / 7 + 1;
}

int64_t MSecsToYears(int64_t MSecs) { return MSecs / kMSecsPerYear; }

// Example: 31,536,000,000 + 90,061,001 ms splits into 1 year, 1 day, 1 hour, 1 minute, 1 second
// and 1 ms.
int64_t MSecsToDays(int64_t MSecs) { return (MSecs % kMSecsPerYear) / kMSecsPerDay; }

int64_t MSecsToHours(int64_t MSecs) { return (MSecs % kMSecsPerYear % kMSecsPerDay) / kMSecsPerHour; }

int64_t MSecsToMinutes(int64_t MSecs) {
  return (MSecs % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour) / kMSecsPerMinute;
}

int64_t MSecsToSeconds(int64_t MSecs) {
  return (MSecs % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour % kMSecsPerMinute) / 1000;
}

// Every larger unit is a multiple of 1000 ms, so this equals the remainder after all of them.
int64_t MSecsToMSecs(int64_t MSecs) { return MSecs % 1000; }

}  // namespace trelsa

// Date and time helpers of the engine: whole-unit differences, weekday occurrences in a month,
// ISO 8601 weeks and days, and the split of a millisecond count into interval parts.
#pragma once

#include <cstdint>

#include "platform/rtl/sysutils.h"

namespace trelsa {

using rtl::TDateTime;

// Whole units from From to To (negative when To is earlier), truncated toward zero.
int64_t SecondsDiff(TDateTime From, TDateTime To);
int64_t MinutesDiff(TDateTime From, TDateTime To);
int64_t HoursDiff(TDateTime From, TDateTime To);
int64_t DaysDiff(TDateTime From, TDateTime To);
int64_t WeeksDiff(TDateTime From, TDateTime To);

// Selectors of IsWeekdayOccurrence.
constexpr int WeekdayFirst = 32;
constexpr int WeekdaySecond = 33;
constexpr int WeekdayThird = 34;
constexpr int WeekdayFourth = 35;
constexpr int WeekdayLast = 36;

// True when Date is the first to fourth (selectors 32 to 35) or the last (36) day of its month
// whose weekday (1 = Sunday .. 7 = Saturday) is Weekday; False for any other selector.
bool IsWeekdayOccurrence(int Selector, int Weekday, TDateTime Date);

// 1 = Monday .. 7 = Sunday.
int ISODayOfWeek(TDateTime Date);
// 1 for 1 January.
int64_t DayNumberOfYear(TDateTime Date);
// The Monday that starts ISO week 1 of the year.
TDateTime ISOWeekOneStart(int Year);
int ISOWeekNumber(TDateTime Date);

// A millisecond count split into years of 365 days, days, hours, minutes, seconds and ms; each
// routine gives its own part of what is left after the larger units.
int64_t MSecsToYears(int64_t MSecs);
int64_t MSecsToDays(int64_t MSecs);
int64_t MSecsToHours(int64_t MSecs);
int64_t MSecsToMinutes(int64_t MSecs);
int64_t MSecsToSeconds(int64_t MSecs);
int64_t MSecsToMSecs(int64_t MSecs);

}  // namespace trelsa

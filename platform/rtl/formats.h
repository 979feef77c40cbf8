// Class-library stand-ins for the process's format settings and the local text conversions of
// numbers, currency and date-time values that follow them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/rtl/sysutils.h"

namespace rtl {

// The process's regional formats. Date and time format strings use the class library's letters
// (d, m, y; h, n or m after h, s, z; AM/PM, A/P, AMPM; '/' and ':' stand for the separators).
struct TFormatSettings {
  std::string CurrencyString;
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  uint8_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  char TimeSeparator = ':';
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // Two-digit years fall within this many years before the current year and 100 - this after.
  int TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings. Callers that change them for a while serialise through the engine's
// locale section and restore them afterwards.
TFormatSettings& FormatSettings();

// General format with 15 significant digits ("1.5", "1E15", "1E-5"), the local decimal separator.
std::string FloatToStr(double Value);
// Signed decimal digits with an optional local decimal separator and exponent; surrounding blanks
// allowed. Raises EConvertError "'%s' is not a valid floating point value".
double StrToFloat(const std::string& Text);
bool TryStrToFloat(const std::string& Text, double& Value);

// Currency without trailing zeros ("1.5", "-0.05", "100").
std::string CurrToStr(Currency Value);
// As StrToFloat, rounded to four places; outside the currency range raises EConvertError.
Currency StrToCurr(const std::string& Text);
bool TryStrToCurr(const std::string& Text, Currency& Value);

// Decimal text, or "$"/"0x" hexadecimal; leading blanks allowed. Raises EConvertError
// "'%s' is not a valid integer value" for bad text or a value out of range.
int32_t StrToInt(const std::string& Text);
int64_t StrToInt64(const std::string& Text);
bool TryStrToInt(const std::string& Text, int32_t& Value);
bool TryStrToInt64(const std::string& Text, int64_t& Value);

// The date-time under a format string (an empty format means "c": short date and long time,
// the time left out when it is midnight).
std::string FormatDateTime(const std::string& Format, TDateTime Value);

// Local date and time text: day, month and year in the order of ShortDateFormat separated by
// DateSeparator (a missing year is the current one, a one- or two-digit year is placed in the
// century window); times as h[:n[:s[.z]]] with an optional AM/PM marker. Raise EConvertError
// "'%s' is not a valid date", "... time", "... date and time".
TDateTime StrToDate(const std::string& Text);
TDateTime StrToTime(const std::string& Text);
TDateTime StrToDateTime(const std::string& Text);

// A year of one or two digits placed in the window around CurrentYear.
int ExpandTwoDigitYear(int Year, int CurrentYear, int Window);
int CurrentYear();

}  // namespace rtl

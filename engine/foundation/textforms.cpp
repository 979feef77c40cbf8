// Canonical, local and formatted text forms of values, and the numeric helpers beside them.
#include "engine/foundation/textforms.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/foundation/charcase.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/formats.h"

namespace trelsa {

namespace {

// Builds the message by putting Text in place of the first "%s" in the format, then throws it as
// an rtl::EConvertError. It never returns, so callers need no return statement after it.
[[noreturn]] void RaiseConvertError(const char* format, const std::string& text) {
  std::string message = format;
  message.replace(message.find("%s"), 2, text);
  throw rtl::EConvertError(message);
}

// Pads to at least two digits with leading zeros, so 5 gives "05" and 123 stays "123".
std::string Pad2(int v) { return PadLeft(std::to_string(v), 2, '0'); }

// The text is trimmed before it is read, so " 07 " reads as 7. Value is only written on success.
bool ReadInteger(const std::string& text, int& value) {
  int32_t v;
  if (!rtl::TryStrToInt(TrimText(text), v)) return false;
  value = v;
  return true;
}

// Combines a date and a time of day the way date-time values do before 1899 as well.
TDateTime Combine(TDateTime date, TDateTime time) { return date < 0 ? date - time : date + time; }

// Takes the text by value and returns the changed copy. When from equals to, the text comes back
// unchanged.
std::string ReplaceChar(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// Removes the first occurrence of Marker found ignoring case; True when found.
bool CutMarker(std::string& text, const char* marker) {
  // Markers are passed in upper case, so searching an upper-cased copy finds them in any case. The
  // position found there is then erased from the original text.
  std::string upper = AnsiUpperCase(text);
  size_t at = upper.find(marker);
  if (at == std::string::npos) return false;
  text.erase(at, std::strlen(marker));
  return true;
}

// ---- Field buffer access -------------------------------------------------------------------------

bool ReadBufferText(const void* buffer, size_t size, std::string& text) {
  // Only the bytes before the first NUL inside the buffer form the text. Without a NUL within size
  // bytes there is no text, and the call fails.
  const char* p = static_cast<const char*>(buffer);
  const void* nul = std::memchr(p, '\0', size);
  if (nul == nullptr) return false;
  text.assign(p, static_cast<const char*>(nul));
  return true;
}

// The text and its terminator must both fit. When they don't, the buffer is left holding an empty
// text and the call fails. A zero-sized buffer is not touched at all.
bool WriteBufferText(void* buffer, size_t size, const std::string& text) {
  if (size == 0) return false;
  char* p = static_cast<char*>(buffer);
  if (text.size() + 1 > size) {
    p[0] = '\0';
    return false;
  }
  std::memcpy(p, text.c_str(), text.size() + 1);
  return true;
}

// Gives the bytes a stored value needs, which callers check against the buffer size before writing
// in place. Other types give 0, but every caller has already returned for those.
size_t StoredSize(uint8_t fieldType) {
  switch (fieldType) {
    case FieldTypeDate:
    case FieldTypeTime: return 4;
    case FieldTypeFloat:
    case FieldTypeTimeStamp: return 8;
    case FieldTypeBCD: return sizeof(TBcd);
    default: return 0;
  }
}

// Date and time fields keep only one 4-byte half of the timestamp: the day number or the
// milliseconds of the day. A timestamp field keeps both halves as one double count of
// milliseconds, Date * MSecsPerDay + Time.
void StoreDateTime(void* buffer, uint8_t fieldType, TDateTime value) {
  rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(value);
  if (fieldType == FieldTypeDate) {
    std::memcpy(buffer, &ts.Date, 4);
  } else if (fieldType == FieldTypeTime) {
    std::memcpy(buffer, &ts.Time, 4);
  } else {
    double ms = static_cast<double>(ts.Date) * rtl::MSecsPerDay + ts.Time;
    std::memcpy(buffer, &ms, 8);
  }
}

// This is the reverse of StoreDateTime.
TDateTime LoadDateTime(const void* buffer, uint8_t fieldType) {
  rtl::TTimeStamp ts;
  if (fieldType == FieldTypeDate) {
    std::memcpy(&ts.Date, buffer, 4);
    ts.Time = 0;
  } else if (fieldType == FieldTypeTime) {
    // A time field has no day of its own, so day 1 is supplied, which passes the range check
    // below.
    ts.Date = 1;
    std::memcpy(&ts.Time, buffer, 4);
  } else {
    double ms;
    std::memcpy(&ms, buffer, 8);
    // The double is rounded to whole milliseconds, then bounded before the cast so that the int64
    // conversion stays in range. NaN, infinities and negative counts are rejected.
    double whole = std::round(ms);
    if (!std::isfinite(whole) || whole < 0 || whole > 4.0e17) throw rtl::EConvertError("Invalid timestamp value");
    int64_t count = static_cast<int64_t>(whole);
    ts.Date = static_cast<int32_t>(count / rtl::MSecsPerDay);
    ts.Time = static_cast<int32_t>(count % rtl::MSecsPerDay);
  }
  // Values read raw from a buffer are checked here. A bad value becomes an EConvertError, which
  // the callers catch and report as a failure.
  if (ts.Date < 1 || ts.Date > 3652059 || ts.Time < 0 || ts.Time >= rtl::MSecsPerDay) {
    throw rtl::EConvertError("Invalid date-time value");
  }
  return rtl::TimeStampToDateTime(ts);
}

template <typename Parse>
bool TextToDateTimeField(void* buffer, size_t size, uint8_t fieldType, Parse parse) {
  // Only the three date-time types are converted; any other type is left untouched and reports
  // success.
  if (fieldType != FieldTypeDate && fieldType != FieldTypeTime && fieldType != FieldTypeTimeStamp) return true;
  // The stored value overwrites the text in the same buffer, so the buffer must hold it.
  if (size < StoredSize(fieldType)) return false;
  std::string text;
  // The text is copied out first, so overwriting the buffer below cannot corrupt it.
  bool ok = ReadBufferText(buffer, size, text);
  TDateTime value = 0;
  if (ok) {
    try {
      value = parse(text);
      // The conversion is done once inside the try, so that any EConvertError it raises for the
      // parsed value counts as a parse failure and does not escape from StoreDateTime.
      rtl::DateTimeToTimeStamp(value);
    } catch (const rtl::EConvertError&) {
      ok = false;
    }
  }
  // The buffer is written even on failure, holding the value of date-time 0.
  StoreDateTime(buffer, fieldType, ok ? value : 0.0);
  return ok;
}

// Holds 10^0 to 10^20. Callers clamp their index into 0..20.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                   1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};

// From this magnitude on a double has no fractional bits left to cut.
constexpr double kNoFraction = 4503599627370496.0;  // 2^52

// Decimals are clamped to 0..4 and mapped to 10^(4 - decimals). Two decimals give 100, so values
// are cut to multiples of 100 raw units.
int64_t CurrencyFactor(int decimals) {
  static const int64_t kFactors[] = {10000, 1000, 100, 10, 1};
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  return kFactors[decimals];
}

}  // namespace

// ---- Canonical forms ---------------------------------------------------------------------------

std::string FormatAnsiDate(TDateTime Value) {
  int y, m, d;
  rtl::DecodeDate(Value, y, m, d);
  return PadLeft(std::to_string(y), 4, '0') + "-" + Pad2(m) + "-" + Pad2(d);
}

std::string FormatAnsiTime(bool Use24Hour, TDateTime Value) {
  int h, n, s, ms;
  rtl::DecodeTime(Value, h, n, s, ms);
  // For the 12-hour clock, hour 0 shows as 12, hour 13 as 1, and hour 12 stays 12. For example,
  // 13:05 shows as "01:05 PM".
  int shownHour = Use24Hour ? h : (h % 12 == 0 ? 12 : h % 12);
  std::string result = Pad2(shownHour) + ":" + Pad2(n);
  // Milliseconds need the seconds in front of them, also when those are 0.
  if (s != 0 || ms != 0) result += ":" + Pad2(s);
  // Five milliseconds show as ".005", with the seconds in front, even when those are 0.
  if (ms != 0) result += "." + PadLeft(std::to_string(ms), 3, '0');
  if (!Use24Hour) result += h >= 12 ? " PM" : " AM";
  return result;
}

std::string FormatAnsiDateTime(bool Use24Hour, TDateTime Value) {
  return FormatAnsiDate(Value) + " " + FormatAnsiTime(Use24Hour, Value);
}

TDateTime ParseAnsiDate(const std::string& Text) {
  // The text is split at its first two hyphens into year, month and day pieces. Any further hyphen
  // ends up in the day piece, which then fails to read.
  size_t first = Text.find('-');
  size_t second = first == std::string::npos ? std::string::npos : Text.find('-', first + 1);
  int y, m, d;
  TDateTime result;
  if (second == std::string::npos || !ReadInteger(Text.substr(0, first), y) ||
      !ReadInteger(Text.substr(first + 1, second - first - 1), m) || !ReadInteger(Text.substr(second + 1), d) ||
      !rtl::TryEncodeDate(y, m, d, result)) {
    RaiseConvertError("'%s' is not a valid date", Text);
  }
  return result;
}

TDateTime ParseAnsiTime(const std::string& Text) {
  std::string rest = Text;
  // PM is only looked for when no AM was found. Either marker may sit anywhere in the text and is
  // removed before the digits are read.
  bool am = CutMarker(rest, "AM");
  bool pm = !am && CutMarker(rest, "PM");
  rest = TrimText(rest);
  int h = 0, n = 0, s = 0, ms = 0;
  bool ok = false;
  size_t colon1 = rest.find(':');
  // The text needs at least "h:m". The seconds and the ".ms" part are each optional, but the
  // milliseconds need the seconds in front of them.
  if (colon1 != std::string::npos && ReadInteger(rest.substr(0, colon1), h)) {
    size_t colon2 = rest.find(':', colon1 + 1);
    std::string minutes = rest.substr(colon1 + 1, colon2 == std::string::npos ? std::string::npos : colon2 - colon1 - 1);
    ok = ReadInteger(minutes, n);
    if (ok && colon2 != std::string::npos) {
      std::string seconds = rest.substr(colon2 + 1);
      size_t dot = seconds.find('.');
      ok = ReadInteger(seconds.substr(0, dot), s);
      if (ok && dot != std::string::npos) ok = ReadInteger(seconds.substr(dot + 1), ms);
    }
  }
  // This maps the 12-hour clock onto 24 hours: 12 AM becomes 0, 1 PM becomes 13, and 12 PM stays
  // 12. An hour of 13 with PM becomes 25, which TryEncodeTime then rejects.
  if (ok && (am || pm)) {
    if (am && h == 12) h = 0;
    if (pm && h != 12) h += 12;
  }
  TDateTime result;
  if (!ok || !rtl::TryEncodeTime(h, n, s, ms, result)) RaiseConvertError("'%s' is not a valid time", Text);
  return result;
}

TDateTime ParseAnsiDateTime(const std::string& Text) {
  // Only the first blank splits the date from the time, so a time such as "10:30 PM" keeps its
  // inner blank. Without a blank, a colon means a bare time; otherwise the text is read as a bare
  // date.
  std::string text = TrimText(Text);
  try {
    size_t blank = text.find(' ');
    if (blank != std::string::npos) {
      return Combine(ParseAnsiDate(text.substr(0, blank)), ParseAnsiTime(text.substr(blank + 1)));
    }
    if (text.find(':') != std::string::npos) return ParseAnsiTime(text);
    return ParseAnsiDate(text);
  } catch (const rtl::EConvertError&) {
    // Any inner date or time error is replaced by one that names the whole untrimmed text.
    RaiseConvertError("'%s' is not a valid date and time", Text);
  }
}

std::string FormatAnsiBoolean(bool Value) { return Value ? "True" : "False"; }

bool ParseAnsiBoolean(const std::string& Text) {
  // The comparison ignores case, so "true" and "True" are both accepted.
  if (CompareTextNoCase(Text, "TRUE") == 0) return true;
  if (CompareTextNoCase(Text, "FALSE") == 0) return false;
  RaiseConvertError("'%s' is not a valid boolean", Text);
}

std::string FormatAnsiFloat(double Value) {
  // FloatToStr writes the regional decimal separator, which is then swapped for '.'. The parse
  // functions below do the reverse before reading.
  return ReplaceChar(rtl::FloatToStr(Value), rtl::FormatSettings().DecimalSeparator, '.');
}

std::string FormatAnsiCurrency(Currency Value) {
  return ReplaceChar(rtl::CurrToStr(Value), rtl::FormatSettings().DecimalSeparator, '.');
}

double ParseAnsiFloat(const std::string& Text) {
  return rtl::StrToFloat(ReplaceChar(Text, '.', rtl::FormatSettings().DecimalSeparator));
}

Currency ParseAnsiCurrency(const std::string& Text) {
  return rtl::StrToCurr(ReplaceChar(Text, '.', rtl::FormatSettings().DecimalSeparator));
}

namespace {

// Only EConvertError counts as failure; any other exception passes through to the caller.
template <typename F>
bool Succeeds(F f) {
  try {
    f();
    return true;
  } catch (const rtl::EConvertError&) {
    return false;
  }
}

}  // namespace

// Each check runs the full parser and discards its result.
bool IsValidAnsiBoolean(const std::string& Text) { return Succeeds([&] { ParseAnsiBoolean(Text); }); }
bool IsValidAnsiFloat(const std::string& Text) { return Succeeds([&] { ParseAnsiFloat(Text); }); }
bool IsValidAnsiCurrency(const std::string& Text) { return Succeeds([&] { ParseAnsiCurrency(Text); }); }
bool IsValidAnsiDate(const std::string& Text) { return Succeeds([&] { ParseAnsiDate(Text); }); }
bool IsValidAnsiDateTime(const std::string& Text) { return Succeeds([&] { ParseAnsiDateTime(Text); }); }
bool IsValidAnsiTime(const std::string& Text) { return Succeeds([&] { ParseAnsiTime(Text); }); }

// ---- Local forms and integers ------------------------------------------------------------------

std::string IntegerToText(int32_t Value) { return std::to_string(Value); }
std::string LargeIntToText(int64_t Value) { return std::to_string(Value); }
std::string FloatToLocalText(double Value) { return rtl::FloatToStr(Value); }
int32_t TextToInteger(const std::string& Text) { return rtl::StrToInt(Text); }

bool IsValidIntegerText(const std::string& Text) {
  int32_t v;
  return rtl::TryStrToInt(Text, v);
}

bool IsValidLargeIntText(const std::string& Text) {
  int64_t v;
  return rtl::TryStrToInt64(Text, v);
}

// The range is that of a signed 16-bit value.
bool IsValidSmallIntText(const std::string& Text) {
  int32_t v;
  return rtl::TryStrToInt(Text, v) && v >= -32768 && v <= 32767;
}

// The range is that of an unsigned 16-bit value.
bool IsValidWordText(const std::string& Text) {
  int32_t v;
  return rtl::TryStrToInt(Text, v) && v >= 0 && v <= 65535;
}

// These local checks use rtl's regional parsing instead of the canonical forms above.
bool IsValidLocalDate(const std::string& Text) { return Succeeds([&] { rtl::StrToDate(Text); }); }
bool IsValidLocalDateTime(const std::string& Text) { return Succeeds([&] { rtl::StrToDateTime(Text); }); }
bool IsValidLocalTime(const std::string& Text) { return Succeeds([&] { rtl::StrToTime(Text); }); }

// ---- Formatted forms ---------------------------------------------------------------------------

TDateTime ParseFormattedDate(const std::string& Text, const std::string& Format) {
  // Takes the current year and the regional two-digit-year window.
  return ParseFormattedDate(Text, Format, rtl::CurrentYear(), rtl::FormatSettings().TwoDigitYearCenturyWindow);
}

// For example, the format "dd/mm/yyyy" gives the field order D, M, Y and the separator '/'. Spaces
// are skipped and a repeated letter counts once. Any other character, even another letter, becomes
// the separator if it comes first.
TDateTime ParseFormattedDate(const std::string& Text, const std::string& Format, int CurrentYear, int Window) {
  char fields[3];
  int fieldCount = 0;
  char separator = '\0';
  for (char c : Format) {
    if (c == ' ') continue;
    char u = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
    if (u == 'D' || u == 'M' || u == 'Y') {
      bool seen = false;
      for (int i = 0; i < fieldCount; ++i) seen = seen || fields[i] == u;
      if (!seen && fieldCount < 3) fields[fieldCount++] = u;
    } else if (separator == '\0') {
      separator = c;
    }
  }
  int y = 0, m = 0, d = 0;
  size_t yearDigits = 4;
  // A date format needs at least one field letter and a separator.
  bool ok = fieldCount > 0 && separator != '\0';
  std::string rest = Text;
  for (int i = 0; ok && i < 3; ++i) {
    std::string piece;
    if (i < 2) {
      // The first two pieces end at the separator; the third is whatever text remains.
      SplitHead(rest, std::string(1, separator), piece);
    } else {
      piece = rest;
    }
    // Pieces past the format's fields are not read. Their day, month or year stays 0 for
    // TryEncodeDate to judge.
    if (i >= fieldCount) continue;
    int value;
    ok = ReadInteger(piece, value);
    if (!ok) break;
    if (fields[i] == 'D') d = value;
    if (fields[i] == 'M') m = value;
    if (fields[i] == 'Y') {
      y = value;
      // The year's width is that of its trimmed piece. "07" counts 2 and is moved into the century
      // window, while "2007" counts 4 and is kept as written.
      yearDigits = TrimText(piece).size();
    }
  }
  // When the format has no year, the default width of 4 means no expansion is done.
  if (ok && yearDigits <= 2) y = rtl::ExpandTwoDigitYear(y, CurrentYear, Window);
  TDateTime result;
  if (!ok || !rtl::TryEncodeDate(y, m, d, result)) RaiseConvertError("'%s' is not a valid date", Text);
  return result;
}

TDateTime ParseFormattedTime(const std::string& Text, const std::string& Format) {
  char fields[4];
  int fieldCount = 0;
  char separator = '\0';
  bool twelveHour = false;
  for (size_t i = 0; i < Format.size(); ++i) {
    char c = Format[i];
    if (c == ' ') continue;
    char u = static_cast<char>(AnsiUpperChar(static_cast<uint8_t>(c)));
    // An A or P followed by M in either case is the AM/PM marker. It switches on the 12-hour
    // reading, and both characters are skipped.
    if ((u == 'A' || u == 'P') && i + 1 < Format.size() && (Format[i + 1] == 'M' || Format[i + 1] == 'm')) {
      twelveHour = true;
      ++i;
      continue;
    }
    // "n" is the minute letter of the format strings that write times, so it reads minutes too.
    if (u == 'N') u = 'M';
    if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
      bool seen = false;
      for (int k = 0; k < fieldCount; ++k) seen = seen || fields[k] == u;
      if (!seen && fieldCount < 4) fields[fieldCount++] = u;
    } else if (separator == '\0') {
      separator = c;
    }
  }
  // Values are indexed by field letter, so a letter missing from the format reads as 0.
  int values[256] = {};  // by field letter
  // Unlike dates, a time format may have no separator; the pieces then fall back to '.' or take
  // the whole rest.
  bool ok = fieldCount > 0;
  bool am = false;
  bool pm = false;
  std::string rest = Text;
  for (int i = 0; ok && i < 4; ++i) {
    std::string piece;
    if (i < 3) {
      size_t cut = separator == '\0' ? std::string::npos : rest.find(separator);
      // A '.' also ends a piece. With format "hh:nn:ss.zzz", the text "10:30:15.250" splits into
      // "10", "30", "15" and "250", giving 10:30:15 and 250 ms.
      if (cut == std::string::npos) cut = rest.find('.');
      if (cut == std::string::npos) {
        piece = rest;
        rest.clear();
      } else {
        piece = rest.substr(0, cut);
        rest.erase(0, cut + 1);
      }
    } else {
      piece = rest;
    }
    // The marker is removed from every piece, so the piece "30 PM" reads as 30 and sets pm.
    if (twelveHour) {
      if (CutMarker(piece, "AM")) {
        am = true;
      } else if (CutMarker(piece, "PM")) {
        pm = true;
      }
      piece = TrimText(piece);
    }
    if (i >= fieldCount) continue;
    ok = ReadInteger(piece, values[static_cast<uint8_t>(fields[i])]);
  }
  int h = values['H'];
  if (ok && twelveHour) {
    // If no marker is found in a 12-hour time, the hour is taken as written.
    if (am && h == 12) h = 0;
    if (pm && h != 12) h += 12;
  }
  TDateTime result;
  if (!ok || !rtl::TryEncodeTime(h, values['M'], values['S'], values['Z'], result)) {
    RaiseConvertError("'%s' is not a valid time", Text);
  }
  return result;
}

TDateTime ParseFormattedDateTime(const std::string& Text, const std::string& DateFormat, const std::string& TimeFormat) {
  // Only the first blank splits the text, so the time part keeps any blank before its AM/PM
  // marker.
  size_t blank = Text.find(' ');
  std::string datePart = blank == std::string::npos ? Text : Text.substr(0, blank);
  std::string timePart = blank == std::string::npos ? std::string() : Text.substr(blank + 1);
  // Both parts and both formats must be non-empty.
  if (datePart.empty() || DateFormat.empty() || timePart.empty() || TimeFormat.empty()) {
    RaiseConvertError("'%s' is not a valid date and time", Text);
  }
  try {
    return Combine(ParseFormattedDate(datePart, DateFormat), ParseFormattedTime(timePart, TimeFormat));
  } catch (const rtl::EConvertError&) {
    RaiseConvertError("'%s' is not a valid date and time", Text);
  }
}

// DecimalChar is turned into the regional separator before parsing. With DecimalChar ',' and a
// regional '.', "3,5" becomes "3.5".
double ParseFloatWithDecimal(const std::string& Text, char DecimalChar) {
  return rtl::StrToFloat(ReplaceChar(Text, DecimalChar, rtl::FormatSettings().DecimalSeparator));
}

Currency ParseCurrencyWithDecimal(const std::string& Text, char DecimalChar) {
  return rtl::StrToCurr(ReplaceChar(Text, DecimalChar, rtl::FormatSettings().DecimalSeparator));
}

// This is the reverse: the regional separator written by FloatToStr is replaced with DecimalChar.
std::string FormatFloatWithDecimal(char DecimalChar, double Value) {
  return ReplaceChar(rtl::FloatToStr(Value), rtl::FormatSettings().DecimalSeparator, DecimalChar);
}

std::string FormatCurrencyWithDecimal(char DecimalChar, Currency Value) {
  return ReplaceChar(rtl::CurrToStr(Value), rtl::FormatSettings().DecimalSeparator, DecimalChar);
}

// ---- Field buffers -----------------------------------------------------------------------------

bool AnsiTextToDateTimeField(void* Buffer, size_t BufferSize, uint8_t FieldType) {
  // The parser is chosen by field type; a timestamp reads a date, a blank and a time.
  return TextToDateTimeField(Buffer, BufferSize, FieldType, [FieldType](const std::string& text) {
    if (FieldType == FieldTypeDate) return ParseAnsiDate(text);
    if (FieldType == FieldTypeTime) return ParseAnsiTime(text);
    return ParseAnsiDateTime(text);
  });
}

bool FormattedTextToDateTimeField(void* Buffer, size_t BufferSize, uint8_t FieldType, const std::string& DateFormat,
                                  const std::string& TimeFormat) {
  // The formats are captured by reference, which holds because the lambda only runs inside this
  // call.
  return TextToDateTimeField(Buffer, BufferSize, FieldType, [&](const std::string& text) {
    if (FieldType == FieldTypeDate) return ParseFormattedDate(text, DateFormat);
    if (FieldType == FieldTypeTime) return ParseFormattedTime(text, TimeFormat);
    return ParseFormattedDateTime(text, DateFormat, TimeFormat);
  });
}

// The stored value is read, then replaced in place by its text.
bool DateTimeFieldToFormattedText(void* Buffer, size_t BufferSize, uint8_t FieldType, const std::string& DateFormat,
                                  const std::string& TimeFormat) {
  if (FieldType != FieldTypeDate && FieldType != FieldTypeTime && FieldType != FieldTypeTimeStamp) return true;
  if (BufferSize < StoredSize(FieldType)) return false;
  std::string text;
  try {
    // A stored value outside the accepted range raises here, and the buffer then gets an empty
    // text.
    TDateTime value = LoadDateTime(Buffer, FieldType);
    if (FieldType == FieldTypeDate) {
      text = rtl::FormatDateTime(DateFormat, value);
    } else if (FieldType == FieldTypeTime) {
      text = rtl::FormatDateTime(TimeFormat, value);
    } else {
      // A timestamp is formatted with the date format, a blank and the time format.
      text = rtl::FormatDateTime(DateFormat + " " + TimeFormat, value);
    }
  } catch (const rtl::EConvertError&) {
    WriteBufferText(Buffer, BufferSize, std::string());
    return false;
  }
  // Text too long for the buffer leaves an empty text and reports failure.
  return WriteBufferText(Buffer, BufferSize, text);
}

bool TextToNumericField(void* Buffer, size_t BufferSize, uint8_t FieldType, char DecimalChar) {
  if (FieldType != FieldTypeFloat && FieldType != FieldTypeBCD) return true;
  if (BufferSize < StoredSize(FieldType)) return false;
  std::string text;
  bool ok = ReadBufferText(Buffer, BufferSize, text);
  if (FieldType == FieldTypeFloat) {
    double value = 0;
    // The text is copied out before the double overwrites the start of the buffer. On any failure
    // 0 is stored.
    ok = ok && rtl::TryStrToFloat(ReplaceChar(text, DecimalChar, rtl::FormatSettings().DecimalSeparator), value);
    if (!ok) value = 0;
    std::memcpy(Buffer, &value, sizeof(value));
  } else {
    Currency value = 0;
    ok = ok && rtl::TryStrToCurr(ReplaceChar(text, DecimalChar, rtl::FormatSettings().DecimalSeparator), value);
    if (!ok) value = 0;
    TBcd bcd;
    CurrencyToBCD(bcd, value);
    // The currency value goes through BCD form and is written as bytes over the text.
    rtl::BcdToBytes(bcd, static_cast<uint8_t*>(Buffer));
  }
  return ok;
}

bool NumericFieldToText(void* Buffer, size_t BufferSize, uint8_t FieldType, char DecimalChar) {
  if (FieldType != FieldTypeFloat && FieldType != FieldTypeBCD) return true;
  if (BufferSize < StoredSize(FieldType)) return false;
  std::string text;
  if (FieldType == FieldTypeFloat) {
    double value;
    std::memcpy(&value, Buffer, sizeof(value));
    text = FormatFloatWithDecimal(DecimalChar, value);
  } else {
    try {
      // A BCD value beyond the currency range raises EConvertError, which leaves an empty text.
      // The float path has no such catch.
      text = FormatCurrencyWithDecimal(DecimalChar, BCDToCurrency(rtl::BcdFromBytes(static_cast<uint8_t*>(Buffer))));
    } catch (const rtl::EConvertError&) {
      WriteBufferText(Buffer, BufferSize, std::string());
      return false;
    }
  }
  return WriteBufferText(Buffer, BufferSize, text);
}

// ---- Numbers -----------------------------------------------------------------------------------

double TruncateFloat(int Decimals, double X) {
  // Zero, including -0.0, returns +0.
  if (X == 0) return 0;
  // From 2^52 on, values have no fraction to cut, and NaN and infinities pass through unchanged.
  if (!std::isfinite(X) || std::fabs(X) >= kNoFraction) return X;
  if (Decimals <= 0) return std::trunc(X);
  double scale = kPowersOfTen[Decimals > 20 ? 20 : Decimals];
  // For example, 2 decimals on -3.14159 truncate -314.159 to -314 and give -3.14.
  return std::trunc(X * scale) / scale;
}

double RoundFloat(int Decimals, double X) {
  // Zero, including -0.0, returns +0.
  if (X == 0) return 0;
  if (!std::isfinite(X) || std::fabs(X) >= kNoFraction) return X;
  double scale = kPowersOfTen[Decimals <= 0 ? 0 : (Decimals > 20 ? 20 : Decimals)];
  double scaled = X * scale;
  // Half is added away from zero before truncating, so with 0 decimals 2.5 gives 3 and -2.5 gives
  // -3.
  return std::trunc(X > 0 ? scaled + 0.5 : scaled - 0.5) / scale;
}

Currency TruncateCurrency(int Decimals, Currency C) {
  if (C == 0) return 0;
  int64_t factor = CurrencyFactor(Decimals);
  // Integer division truncates toward zero. With 2 decimals (factor 100), 12399 gives 12300 and
  // -12399 gives -12300.
  return C / factor * factor;
}

Currency RoundCurrency(int Decimals, Currency C) {
  if (C == 0) return 0;
  int64_t factor = CurrencyFactor(Decimals);
  int64_t quotient = C / factor;
  int64_t remainder = C % factor;
  // The remainder carries the sign of C, so its magnitude is compared. With factor 100, 12350 has
  // quotient 123 and remainder 50, which rounds to 12400. -12350 rounds to -12400.
  if (2 * (remainder < 0 ? -remainder : remainder) >= factor) quotient += C < 0 ? -1 : 1;
  int64_t result;
  // Rounding up near the int64 limit can overflow when the quotient is multiplied back by the
  // factor.
  if (__builtin_mul_overflow(quotient, factor, &result)) throw rtl::EMathError("Currency overflow");
  return result;
}

void CurrencyToBCD(TBcd& BCD, Currency C) {
  BCD = TBcd{};
  BCD = rtl::CurrToBcd(C);
}

Currency BCDToCurrency(const TBcd& BCD) {
  // A TBcd whose precision is 0, as a zero-initialised one is, reads as 0 without calling
  // BcdToCurr.
  if (BCD.Precision == 0) return 0;
  return rtl::BcdToCurr(BCD);
}

Currency UpgradeBCDValue(int64_t Value) {
  // The integer's exact digits (the float text of any value below 10^15 is the same).
  std::string text = std::to_string(Value);
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  // The last digit gives the number of places. For 123452 this is 2, which leaves "12345" and
  // yields "123.45".
  size_t places = static_cast<size_t>(text.back() - '0');
  text.pop_back();
  // Zeros are padded in front so that the separator has digits to sit before. For -52, "5" becomes
  // "05", then ".05", "0.05" and "-0.05". A value of 0 gives "0".
  text = PadLeft(text, places, '0');
  // The regional separator is inserted because StrToCurr reads the regional form.
  if (places > 0) text.insert(text.size() - places, 1, rtl::FormatSettings().DecimalSeparator);
  if (text.empty() || text[0] == rtl::FormatSettings().DecimalSeparator) text.insert(0, 1, '0');
  if (negative) text.insert(0, 1, '-');
  return rtl::StrToCurr(text);
}

// The negation is done in unsigned arithmetic, where wraparound is defined. 5 becomes 4294967291
// as uint32, which reads back as -5.
int32_t NegateInteger(int32_t N) {
  // The most negative value has no positive counterpart; it stays itself as on the wire.
  return static_cast<int32_t>(0u - static_cast<uint32_t>(N));
}

int32_t NextUpdateCount(int32_t N) { return N == std::numeric_limits<int32_t>::max() ? 1 : N + 1; }

// The pointer is set to null, so a second call sees null and frees nothing.
void FreeMemAndNil(void*& P) {
  if (P != nullptr) std::free(P);
  P = nullptr;
}

// ---- Names -------------------------------------------------------------------------------------

std::string OptimizeLevelName(TOptimizeLevel Level) {
  // A value outside the enum gives an empty string.
  switch (Level) {
    case olNone: return "UN-OPTIMIZED";
    case olPartial: return "PARTIALLY-OPTIMIZED";
    case olFull: return "OPTIMIZED";
  }
  return std::string();
}

// jtNone names the join without a condition; a value outside the enum gives an empty string.
std::string JoinTypeName(TJoinType JoinType) {
  switch (JoinType) {
    case jtNone: return "CARTESIAN JOIN";
    case jtInner: return "INNER JOIN";
    case jtLeftOuter: return "LEFT OUTER JOIN";
  }
  return std::string();
}

// mtNone and values outside the enum give an empty string.
std::string MergeTypeName(TMergeType MergeType) {
  switch (MergeType) {
    case mtUnion: return "UNION";
    case mtUnionAll: return "UNION ALL";
    case mtIntersect: return "INTERSECT";
    case mtIntersectAll: return "INTERSECT ALL";
    case mtExcept: return "EXCEPT";
    case mtExceptAll: return "EXCEPT ALL";
    case mtNone: break;
  }
  return std::string();
}

std::string DataTypeToSQL(uint8_t DataType, uint8_t SubType, int32_t Size, int32_t Decimals) {
  // Size - 1 is used only by the character types. BYTES and VARBYTES show Size itself, and DECIMAL
  // shows 0 and Decimals.
  const std::string n = std::to_string(Size - 1);
  switch (DataType) {
    case 1:
      if (SubType == 31) return "CHAR(" + n + ")";
      if (SubType == 32) return "WIDECHAR(" + n + ")";
      if (SubType == 50) return "GUID";
      return "VARCHAR(" + n + ")";
    case 2: return "DATE";
    case 3:
      if (SubType == 22) return "MEMO";
      if (SubType == 26) return "GRAPHIC";
      return "BLOB";
    case 4: return "BOOLEAN";
    case 5: return "SMALLINT";
    // The subtype separates AUTOINC from INTEGER, and MONEY from FLOAT in the case below.
    case 6: return SubType == 29 ? "AUTOINC" : "INTEGER";
    case 7: return SubType == 21 ? "MONEY" : "FLOAT";
    case 8: return "DECIMAL(0," + std::to_string(Decimals) + ")";
    case 9: return "BYTES(" + std::to_string(Size) + ")";
    case 10: return "TIME";
    case 11: return "TIMESTAMP";
    case 12: return "WORD";
    case 15: return "VARBYTES(" + std::to_string(Size) + ")";
    case 18: return "LARGEINT";
    // Unlisted data types give an empty string.
    default: return std::string();
  }
}

}  // namespace trelsa

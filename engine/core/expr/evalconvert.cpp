// Value conversion between engine field types on raw value buffers, and the numeric, currency and
// clock helpers of the evaluator.
#include "engine/core/expr/evalconvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "engine/core/expr/evalbytes.h"
#include "engine/foundation/textforms.h"
#include "platform/rtl/formats.h"

namespace trelsa {

namespace {

// Type codes not listed here fall to the default branches: size 0 in NaturalSize, and no
// conversion in ConvertValue.
constexpr uint8_t tString = 1, tDate = 2, tBlob = 3, tBoolean = 4, tSmallInt = 5, tInteger = 6,
                  tFloat = 7, tBCD = 8, tBytes = 9, tTime = 10, tTimeStamp = 11, tWord = 12,
                  tVarBytes = 15, tLargeInt = 18;
constexpr size_t BCDSize = 34;

bool IsIntegerType(uint8_t t) {
  return t == tSmallInt || t == tInteger || t == tWord || t == tLargeInt;
}
bool IsBytesType(uint8_t t) { return t == tBytes || t == tVarBytes; }

// Bytes a value of the type occupies; text and raw bytes report 0.
size_t NaturalSize(uint8_t t) {
  switch (t) {
    case tBoolean: case tSmallInt: case tWord: return 2;
    case tDate: case tInteger: case tTime: return 4;
    case tFloat: case tTimeStamp: case tLargeInt: return 8;
    case tBCD: return BCDSize;
    default: return 0;
  }
}

// Clears max(DestSize, natural size) bytes, so a date is cleared over 4 bytes even when DestSize
// is 0. The zero date is DateDelta, not day 0. The zero timestamp is DateDelta x MSecsPerDay
// milliseconds.
void ZeroTarget(uint8_t DestType, uint16_t DestSize, uint8_t* b) {
  std::memset(b, 0, std::max<size_t>(DestSize, NaturalSize(DestType)));
  if (DestType == tDate) evalops::Store<int32_t>(b, DateDelta);
  if (DestType == tTimeStamp) evalops::Store<double>(b, double(int64_t(DateDelta) * MSecsPerDay));
}

// Text results never write past DestSize and always end with a NUL inside it.
void WriteText(uint8_t* b, uint16_t DestSize, const std::string& text) {
  // DestSize 0 writes nothing, not even the NUL. With DestSize 4, "12345" becomes "123" plus NUL.
  if (DestSize == 0) return;
  size_t n = std::min<size_t>(text.size(), size_t(DestSize) - 1);
  std::memcpy(b, text.data(), n);
  b[n] = 0;
}

// Narrowing keeps the low bits through unsigned casts, so 70000 stored as tSmallInt reads back as
// 4464. Types that are not integers are left untouched.
void WriteInteger(uint8_t DestType, uint8_t* b, int64_t v) {
  using namespace evalops;
  switch (DestType) {
    case tSmallInt: Store<int16_t>(b, int16_t(uint16_t(uint64_t(v)))); break;
    case tWord: Store<uint16_t>(b, uint16_t(uint64_t(v))); break;
    case tInteger: Store<int32_t>(b, int32_t(uint32_t(uint64_t(v)))); break;
    case tLargeInt: Store<int64_t>(b, v); break;
    default: break;
  }
}

// The whole days count from DateDelta. The time fraction is added for days on or after it and
// subtracted before it, so day DateDelta - 1 at 06:00 gives -1.25.
TDateTime DayTimeToDateTime(int64_t day, int64_t msecs) {
  double d = double(day - DateDelta);
  double f = double(msecs) / double(MSecsPerDay);
  return d >= 0 ? d + f : d - f;
}

// The fraction is taken as an absolute value and rounded to whole milliseconds. A fraction that
// rounds up to a full day carries into the day, away from zero. For example, 1.9999999999 yields
// day DateDelta + 2 and 0 ms.
void DateTimeToDayTime(TDateTime v, int32_t& day, int32_t& msecs) {
  double whole = std::trunc(v);
  double frac = std::fabs(v - whole);
  int64_t ms = std::llround(frac * double(MSecsPerDay));
  int64_t d = int64_t(whole) + DateDelta;
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    d += whole >= 0 ? 1 : -1;
  }
  day = int32_t(d);
  msecs = int32_t(ms);
}

bool ValidDay(int64_t day) { return day >= 1 && day <= MaxDayNumber; }

// Allows leading and trailing spaces and one sign; a space in the middle, as in "12 3", fails. The
// overflow test runs before each multiply. The negative limit is one larger, so
// "-9223372036854775808" parses but the same digits without the sign fail.
bool ParseLargeIntText(const std::string& text, int64_t& out) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i >= n) return false;
  uint64_t acc = 0;
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                             : uint64_t(std::numeric_limits<int64_t>::max());
  for (; i < n && text[i] != ' '; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    uint64_t digit = uint64_t(text[i] - '0');
    if (acc > (limit - digit) / 10) return false;
    acc = acc * 10 + digit;
  }
  while (i < n && text[i] == ' ') ++i;
  if (i != n) return false;
  out = neg ? int64_t(0 - acc) : int64_t(acc);
  return true;
}

// Fixed-point text of currency with the given places and decimal separator.
std::string CurrencyText(int64_t c, int decimals, char separator) {
  // c is the value x 10,000. With fewer than four places it is rounded by RoundCurrency, then the
  // fraction is cut. With more, the fraction is padded with zeros, so 12345 at 6 places is
  // "1.234500". The minus sign is dropped when the magnitude is zero.
  if (decimals < 4) c = RoundCurrency(decimals, c);
  bool neg = c < 0;
  uint64_t a = neg ? 0 - uint64_t(c) : uint64_t(c);
  std::string text = std::to_string(a / 10000);
  if (decimals > 0) {
    std::string frac = std::to_string(a % 10000);
    frac.insert(0, 4 - frac.size(), '0');
    if (decimals < 4) frac.resize(size_t(decimals));
    else frac.append(size_t(decimals - 4), '0');
    text += separator;
    text += frac;
  }
  if (neg && a != 0) text.insert(0, 1, '-');
  return text;
}

// Currency of v x 10,000 when it fits; rounding to nearest with ties to even.
bool FloatToCurrency(long double v, int64_t& out) {
  // nearbyint follows the current rounding mode. The negated range test also rejects NaN, and 2^63
  // itself is out of range.
  long double scaled = std::nearbyint(v * 10000.0L);
  if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L)) return false;
  out = int64_t(scaled);
  return true;
}

// The same negated test rejects NaN and values that do not fit after truncation toward zero.
bool TruncToInt64(long double v, int64_t& out) {
  long double t = std::trunc(v);
  if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) return false;
  out = int64_t(t);
  return true;
}

// At most SourceSize - 1 bytes are read, stopping at the first NUL; SourceSize 0 gives empty text.
std::string ReadText(const uint8_t* b, uint16_t SourceSize) {
  size_t limit = SourceSize > 0 ? size_t(SourceSize) - 1 : 0;
  const char* p = reinterpret_cast<const char*>(b);
  return std::string(p, strnlen(p, limit));
}

// src and b are the same buffer when called from ConvertValue, so the text is copied out first.
// Byte targets keep the raw bytes and are only zero-filled from SourceSize up to DestSize. Parse
// errors raised as rtl::Exception fall through to the zero target and false.
bool FromString(const uint8_t* src, uint16_t SourceSize, uint8_t DestType, uint16_t DestSize,
                uint8_t DestDecimals, uint8_t* b) {
  using namespace evalops;
  std::string text = ReadText(src, SourceSize);
  if (IsBytesType(DestType)) {
    size_t keep = std::min<size_t>(SourceSize, DestSize);
    if (DestSize > keep) std::memset(b + keep, 0, DestSize - keep);
    return true;
  }
  try {
    switch (DestType) {
      case tDate: {
        int32_t day, ms;
        // Only the day is stored, so any time in the text is discarded.
        DateTimeToDayTime(ParseAnsiDate(text), day, ms);
        Store<int32_t>(b, day);
        return true;
      }
      case tTime: {
        int32_t day, ms;
        DateTimeToDayTime(ParseAnsiTime(text), day, ms);
        Store<int32_t>(b, ms);
        return true;
      }
      case tTimeStamp: {
        int32_t day, ms;
        DateTimeToDayTime(ParseAnsiDateTime(text), day, ms);
        // Timestamps are stored as milliseconds counted from day 0.
        Store<double>(b, double(int64_t(day) * MSecsPerDay + ms));
        return true;
      }
      case tBoolean: Store<uint16_t>(b, ParseAnsiBoolean(text) ? 1 : 0); return true;
      case tSmallInt: case tWord: case tInteger:
        WriteInteger(DestType, b, TextToInteger(text));
        return true;
      case tLargeInt: {
        int64_t v;
        if (!ParseLargeIntText(text, v)) break;
        Store<int64_t>(b, v);
        return true;
      }
      case tFloat: {
        // Only '.' separates decimals here, whatever the regional settings say.
        char local = rtl::FormatSettings().DecimalSeparator;
        // With ',' as the regional separator, "1,5" is rejected rather than read as something
        // else.
        if (local != '.' && text.find(local) != std::string::npos) break;
        Store<double>(b, ParseAnsiFloat(text));
        return true;
      }
      case tBCD:
        WriteBCDCurrency(b, ParseCurrencyWithDecimal(text, rtl::FormatSettings().DecimalSeparator),
                         DestDecimals);
        return true;
      default: break;
    }
  } catch (const rtl::Exception&) {
  }
  ZeroTarget(DestType, DestSize, b);
  return false;
}

// The range check before scaling keeps v x 10,000 from overflowing. The largest accepted value is
// 922337203685477.
bool FromInteger(int64_t v, uint8_t DestType, uint16_t DestSize, uint8_t DestDecimals, uint8_t* b) {
  switch (DestType) {
    case tString: WriteText(b, DestSize, std::to_string(v)); return true;
    case tBoolean: evalops::Store<uint16_t>(b, v != 0); return true;
    case tSmallInt: case tWord: case tInteger: case tLargeInt: WriteInteger(DestType, b, v); return true;
    case tFloat: evalops::Store<double>(b, double(v)); return true;
    case tBCD:
      if (v > std::numeric_limits<int64_t>::max() / 10000 ||
          v < std::numeric_limits<int64_t>::min() / 10000)
        break;
      WriteBCDCurrency(b, v * 10000, DestDecimals);
      return true;
    default: break;
  }
  ZeroTarget(DestType, DestSize, b);
  return false;
}

}  // namespace

int64_t ReadBCDCurrency(const void* Value) {
  return BCDToCurrency(rtl::BcdFromBytes(static_cast<const uint8_t*>(Value)));
}

// Places are capped at 32 and rounded when fewer than four. The digit string is the integer part
// followed by the fraction at that many places. An integer part of "0" is dropped when there are
// places, so 500 (0.05) at 4 places gives "0500" with precision 4.
void WriteBCDCurrency(void* Dest, int64_t C, uint8_t Decimals) {
  int places = Decimals > 32 ? 32 : Decimals;
  if (places < 4) C = RoundCurrency(places, C);
  bool neg = C < 0;
  uint64_t a = neg ? 0 - uint64_t(C) : uint64_t(C);
  // All digits of the value at `places` decimals, most significant first.
  std::string digits = std::to_string(a / 10000);
  std::string frac = std::to_string(a % 10000);
  frac.insert(0, 4 - frac.size(), '0');
  if (places < 4) frac.resize(size_t(places));
  else frac.append(size_t(places - 4), '0');
  if (digits == "0" && places > 0) digits.clear();
  digits += frac;
  if (digits.empty()) digits = "0";
  if (digits.size() > 64) {  // more places than the record holds: keep the value, fewer places
    places -= int(digits.size() - 64);
    digits.resize(64);
  }
  rtl::TBcd bcd;
  bcd.Precision = uint8_t(digits.size());
  // The sign bit is set only for a nonzero negative value; the low six bits carry the places.
  bcd.SignSpecialPlaces = uint8_t((neg && a != 0 ? 0x80 : 0) | (places & 0x3F));
  // Digits are packed two per byte, high nibble first, so "12345" becomes 0x12, 0x34, 0x50.
  for (size_t i = 0; i < digits.size(); ++i) {
    uint8_t d = uint8_t(digits[i] - '0');
    if (i % 2 == 0) bcd.Fraction[i / 2] = uint8_t(d << 4);
    else bcd.Fraction[i / 2] = uint8_t(bcd.Fraction[i / 2] | d);
  }
  rtl::BcdToBytes(bcd, static_cast<uint8_t*>(Dest));
}

double EvalRoundFloat(int Decimals, double X) { return RoundFloat(Decimals, X); }
double EvalTruncateFloat(int Decimals, double X) { return TruncateFloat(Decimals, X); }
int64_t EvalRoundCurrency(int Decimals, int64_t C) { return RoundCurrency(Decimals, C); }
int64_t EvalTruncateCurrency(int Decimals, int64_t C) { return TruncateCurrency(Decimals, C); }

// Counts the completed years before this one plus their leap days, then the day of the year. For 1
// January 1900: 1899 x 365 + 474 - 18 + 4 + 0 + 1 = 693596, which is DateDelta + 2.
void LocalNowDayTime(int32_t& Day, int32_t& MSecs) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  // Days from 1 January of year 1 through the civil calendar.
  int y = local.tm_year + 1900 - 1;
  int64_t days = int64_t(y) * 365 + y / 4 - y / 100 + y / 400 + local.tm_yday + 1;
  Day = int32_t(days);
  MSecs = int32_t((int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
                  ts.tv_nsec / 1000000);
}

// Non-finite values, and magnitudes past 9e15 ms, give day 0 and time 0. Floor division keeps the
// time between 0 and MSecsPerDay - 1, so -1 ms splits into day -1 and 86399999.
void SplitTimeStamp(double MSecs, int32_t& Day, int32_t& Time) {
  double r = std::nearbyint(MSecs);
  if (!std::isfinite(r) || std::fabs(r) > 9.0e15) {
    Day = 0;
    Time = 0;
    return;
  }
  int64_t ms = int64_t(r);
  int64_t d = ms / MSecsPerDay;
  int64_t t = ms % MSecsPerDay;
  if (t < 0) {
    t += MSecsPerDay;
    --d;
  }
  Day = int32_t(d);
  Time = int32_t(t);
}

namespace {
// Works in place: the source value is read from Buffer and the result overwrites it. For the same
// type, only text is cut: with SourceSize 10 and DestSize 4, the NUL goes to byte 3.
bool ConvertValue(uint8_t SourceType, uint16_t SourceSize, uint8_t SourceDecimals,
                  uint8_t DestType, uint16_t DestSize, uint8_t DestDecimals, void* Buffer) {
  using namespace evalops;
  uint8_t* b = static_cast<uint8_t*>(Buffer);
  if (SourceType == DestType) {
    if (SourceType == tString && DestSize < SourceSize && DestSize > 0) b[DestSize - 1] = 0;
    return true;
  }
  // Raw bytes keep their bytes whatever type they are read as.
  bool toBytes = IsBytesType(DestType);
  switch (SourceType) {
    case tString:
      return FromString(b, SourceSize, DestType, DestSize, DestDecimals, b);

    case tDate: {
      if (toBytes) return true;
      int32_t day = Load<int32_t>(b);
      if (DestType == tString) {
        // An invalid day gives empty text and false, not the zero target.
        if (!ValidDay(day)) {
          WriteText(b, DestSize, std::string());
          return false;
        }
        WriteText(b, DestSize, FormatAnsiDate(DayTimeToDateTime(day, 0)));
        return true;
      }
      if (DestType == tTimeStamp) {
        bool ok = ValidDay(day);
        Store<double>(b, ok ? double(int64_t(day) * MSecsPerDay) : 0.0);
        return ok;
      }
      break;
    }

    case tBoolean: {
      if (toBytes) return true;
      bool v = Load<uint16_t>(b) != 0;
      if (DestType == tString) {
        WriteText(b, DestSize, FormatAnsiBoolean(v));
        return true;
      }
      if (DestType == tFloat) {
        Store<double>(b, v ? 1.0 : 0.0);
        return true;
      }
      if (IsIntegerType(DestType) || DestType == tBCD)
        return FromInteger(v ? 1 : 0, DestType, DestSize, DestDecimals, b);
      break;
    }

    case tSmallInt: case tInteger: case tWord: case tLargeInt: {
      if (toBytes) return true;
      // Widens to 64 bits first, so word 65535 converted to smallint wraps to -1.
      int64_t v = ValueAsLargeInt(SourceType, b);
      return FromInteger(v, DestType, DestSize, DestDecimals, b);
    }

    case tFloat: {
      if (toBytes) return true;
      double v = Load<double>(b);
      if (DestType == tString) {
        WriteText(b, DestSize, FormatAnsiFloat(v));
        return true;
      }
      if (DestType == tBoolean) {
        Store<uint16_t>(b, v != 0);
        return true;
      }
      if (IsIntegerType(DestType)) {
        int64_t i;
        // Truncates toward zero. Values outside int64 fail; values inside int64 but outside a
        // narrower type wrap in WriteInteger.
        if (!TruncToInt64(v, i)) break;
        WriteInteger(DestType, b, i);
        return true;
      }
      if (DestType == tBCD) {
        int64_t c;
        if (!FloatToCurrency(v, c)) break;
        WriteBCDCurrency(b, c, DestDecimals);
        return true;
      }
      break;
    }

    case tBCD: {
      if (toBytes) return true;
      int64_t c;
      try {
        c = ReadBCDCurrency(b);
      } catch (const rtl::Exception&) {
        // An unreadable BCD converted to text gives empty text rather than a zero of the target
        // type.
        if (DestType == tString) {
          WriteText(b, DestSize, std::string());
          return false;
        }
        break;
      }
      if (DestType == tString) {
        WriteText(b, DestSize, CurrencyText(c, SourceDecimals, rtl::FormatSettings().DecimalSeparator));
        return true;
      }
      if (DestType == tBoolean) {
        Store<uint16_t>(b, c != 0);
        return true;
      }
      if (IsIntegerType(DestType)) {
        // Integer division truncates toward zero, so -15000 (-1.5) becomes -1.
        WriteInteger(DestType, b, c / 10000);
        return true;
      }
      if (DestType == tFloat) {
        Store<double>(b, double(c) / 10000.0);
        return true;
      }
      break;
    }

    // Bytes keep their bytes for any target except blob, with only the text-style cut at DestSize.
    case tBytes: case tVarBytes:
      if (DestType == tBlob) break;
      if (DestSize < SourceSize && DestSize > 0) b[DestSize - 1] = 0;
      return true;

    case tTime: {
      if (toBytes) return true;
      int32_t ms = Load<int32_t>(b);
      if (DestType == tString) {
        WriteText(b, DestSize, FormatAnsiTime(true, double(ms) / double(MSecsPerDay)));
        return true;
      }
      if (DestType == tTimeStamp) {
        int32_t today, now;
        // Only today's local date is taken from the clock; the source time supplies the
        // milliseconds.
        LocalNowDayTime(today, now);
        Store<double>(b, double(int64_t(today) * MSecsPerDay + ms));
        return true;
      }
      break;
    }

    case tTimeStamp: {
      if (toBytes) return true;
      int32_t day, time;
      double ms = Load<double>(b);
      if (!std::isfinite(ms)) break;
      SplitTimeStamp(ms, day, time);
      if (DestType == tString) {
        WriteText(b, DestSize, FormatAnsiDateTime(true, DayTimeToDateTime(day, time)));
        return true;
      }
      if (DestType == tDate) {
        Store<int32_t>(b, day);
        return true;
      }
      if (DestType == tTime) {
        Store<int32_t>(b, time);
        return true;
      }
      break;
    }

    // Blobs and unlisted source types succeed with the buffer unchanged.
    default:
      return true;
  }
  ZeroTarget(DestType, DestSize, b);
  return false;
}

}  // namespace

// The catch here is what makes the header's no-raise promise hold for the helpers called below.
bool ConvertFieldValue(uint8_t SourceType, uint16_t SourceSize, uint8_t SourceDecimals,
                       uint8_t DestType, uint16_t DestSize, uint8_t DestDecimals, void* Buffer) {
  try {
    return ConvertValue(SourceType, SourceSize, SourceDecimals, DestType, DestSize, DestDecimals,
                        Buffer);
  } catch (const rtl::Exception&) {
    // Every range or parse failure of the routines below is the False result.
    ZeroTarget(DestType, DestSize, static_cast<uint8_t*>(Buffer));
    return false;
  }
}

// BCD is read as currency and scaled back by 10,000; booleans and non-numeric types give 0.
double ValueAsFloat(uint8_t DataType, const void* Value) {
  switch (DataType) {
    case tSmallInt: case tInteger: case tWord: case tLargeInt:
      return double(ValueAsLargeInt(DataType, Value));
    case tFloat: return evalops::Load<double>(Value);
    case tBCD: return double(ReadBCDCurrency(Value)) / 10000.0;
    default: return 0;
  }
}

// Booleans read as 0 or 1.
int64_t ValueAsLargeInt(uint8_t DataType, const void* Value) {
  using namespace evalops;
  switch (DataType) {
    case tSmallInt: return Load<int16_t>(Value);
    case tWord: return Load<uint16_t>(Value);
    case tInteger: return Load<int32_t>(Value);
    case tLargeInt: return Load<int64_t>(Value);
    case tBoolean: return Load<uint16_t>(Value) != 0;
    default: return 0;
  }
}

// Large integers keep their low 32 bits, so 2^32 + 5 gives 5.
int32_t ValueAsInteger(uint8_t DataType, const void* Value) {
  switch (DataType) {
    case tSmallInt: case tWord: case tInteger: return int32_t(ValueAsLargeInt(DataType, Value));
    case tLargeInt: return int32_t(uint32_t(uint64_t(evalops::Load<int64_t>(Value))));
    default: return 0;
  }
}

uint16_t NormalizeBoolean(uint16_t Value) { return Value == 0 ? 0 : 1; }

int32_t SignOf(int32_t Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

// Numeric sources become a long double v. toRange truncates v and pins it into the destination
// range. For example, 40000.7 cast to smallint loses its fraction and is pinned to 32767, with
// Clamped set.
void CastValue(uint8_t SourceType, const void* SourceValue, uint8_t DestType,
               uint8_t DestDecimals, void* Dest, bool& Clamped) {
  using namespace evalops;
  Clamped = false;
  // The source as an exact long double where it is numeric (currency as value / 10,000).
  long double v = 0;
  bool numeric = true;
  switch (SourceType) {
    case tSmallInt: case tInteger: case tWord: case tLargeInt:
      v = (long double)ValueAsLargeInt(SourceType, SourceValue);
      break;
    case tFloat: v = Load<double>(SourceValue); break;
    case tBCD:
      try {
        v = (long double)ReadBCDCurrency(SourceValue) / 10000.0L;
      } catch (const rtl::Exception&) {
        numeric = false;
      }
      break;
    case tBoolean: v = Load<uint16_t>(SourceValue) != 0 ? 1 : 0; break;
    default: numeric = false; break;
  }
  auto toRange = [&](long double lo, long double hi) -> int64_t {
    // NaN is stored as 0 and reported as clamped.
    if (std::isnan(v)) {
      Clamped = true;
      return 0;
    }
    long double t = std::trunc(v);
    // A lost fraction is reported too: the caller then compares in the constant's own type.
    if (t != v) Clamped = true;
    if (t < lo) {
      Clamped = true;
      return int64_t(lo);
    }
    if (t > hi) {
      Clamped = true;
      return int64_t(hi);
    }
    return int64_t(t);
  };
  switch (DestType) {
    case tDate:
      // Only a timestamp converts to a date; Clamped reports a time-of-day part that was dropped.
      if (SourceType == tTimeStamp) {
        int32_t day, time;
        SplitTimeStamp(Load<double>(SourceValue), day, time);
        if (time != 0) Clamped = true;
        Store<int32_t>(Dest, day);
      }
      return;
    case tBoolean:
      // Only integer sources set a boolean.
      if (IsIntegerType(SourceType)) Store<uint16_t>(Dest, v != 0);
      return;
    case tSmallInt:
      if (numeric) Store<int16_t>(Dest, int16_t(toRange(-32768, 32767)));
      return;
    case tInteger:
      if (numeric) Store<int32_t>(Dest, int32_t(toRange(-2147483648.0L, 2147483647.0L)));
      return;
    case tWord:
      if (numeric) Store<uint16_t>(Dest, uint16_t(toRange(0, 65535)));
      return;
    case tLargeInt:
      if (numeric) Store<int64_t>(Dest, toRange(-9223372036854775808.0L, 9223372036854775807.0L));
      return;
    case tFloat:
      // Clamped reports a value that double cannot hold exactly, such as int64 values above 2^53.
      if (numeric && SourceType != tBoolean) {
        double d = double(v);
        if ((long double)d != v) Clamped = true;
        Store<double>(Dest, d);
      }
      return;
    case tBCD:
      // Out-of-range values pin to the int64 extremes. Inexact scaling is reported too: 0.00005
      // scales to 0.5, rounds to 0, and sets Clamped.
      if (numeric && SourceType != tBoolean) {
        int64_t c = 0;
        if (!FloatToCurrency(v, c)) {
          Clamped = true;
          c = v < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        } else if ((long double)c != v * 10000.0L) {
          Clamped = true;
        }
        WriteBCDCurrency(Dest, c, DestDecimals);
      }
      return;
    case tTimeStamp:
      // Only a date converts to a timestamp, at midnight of its day.
      if (SourceType == tDate)
        Store<double>(Dest, double(int64_t(Load<int32_t>(SourceValue)) * MSecsPerDay));
      return;
    default:
      return;
  }
}

}  // namespace trelsa

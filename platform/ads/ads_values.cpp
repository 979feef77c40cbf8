// Decoding, converting and key-encoding the field values of Advantage records.
#include "platform/ads/ads_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/ads/ads_names.h"

namespace ads {

namespace {

int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }
int64_t GetI64(const uint8_t* p) { return static_cast<int64_t>(GetU64(p)); }

// True for n of 0.
bool AllBytes(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != value) return false;
  return true;
}

// Fixed-width text: up to the first NUL, trailing blanks removed.
std::string FixedText(const uint8_t* p, size_t width) {
  // AdtFixedTextLength gives the length up to the first NUL with trailing blanks removed;
  // AdtMakeText builds the string.
  return AdtMakeText(reinterpret_cast<const char*>(p), AdtFixedTextLength(p, width));
}

bool IsDoubleNull(const uint8_t* p) {
  static const uint8_t pattern[8] = {0x20, 0, 0, 0, 0, 0, 0, 0x80};
  // NULL only for this exact byte pattern; any other bytes, including all zeros (0.0), are a
  // value.
  return std::memcmp(p, pattern, 8) == 0;
}

// Windows-1252 bytes 0x80-0x9F as Unicode; 0 where the code page has no character.
const uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char UnicodeToCp1252(uint16_t u) {
  // Below 0x80 and from 0xA0 to 0xFF, Unicode and Windows-1252 share code points.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == u) return static_cast<char>(0x80 + i);
  return '?';
}

// UTF-16LE code units to Windows-1252; characters the code page lacks become "?".
std::string Utf16ToCp1252(const uint8_t* p, size_t units) {
  std::string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) out.push_back(UnicodeToCp1252(GetU16(p + 2 * i)));
  return out;
}

[[noreturn]] void RaiseBadValue(const TAdtFile& file, const TAdtFieldDef& field, uint32_t recNo, const std::string& what) {
  throw EADSDatabaseError("table " + file.GetPath() + " is damaged: field \"" + field.Name + "\" of record " +
                          std::to_string(recNo) + " " + what);
}

// Raises for a day outside kFirstJulianDay to kLastJulianDay rather than returning a date that
// cannot be shown.
int64_t CheckedJulianDay(const TAdtFile& file, const TAdtFieldDef& field, uint32_t recNo, int64_t day) {
  if (day < kFirstJulianDay || day > kLastJulianDay) RaiseBadValue(file, field, recNo, "holds an invalid date");
  return day;
}

// A time of day must lie in [0, kMsPerDay).
int64_t CheckedMs(const TAdtFile& file, const TAdtFieldDef& field, uint32_t recNo, int64_t ms) {
  if (ms < 0 || ms >= kMsPerDay) RaiseBadValue(file, field, recNo, "holds an invalid time");
  return ms;
}

// Trims blanks and tabs only.
std::string TrimBoth(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, e - b);
}

bool ParseDouble(const std::string& text, double& out) {
  std::string t = TrimBoth(text);
  // from_chars rejects a leading "+", so it is dropped here; "1e5" is accepted, while infinities
  // and NaN are refused by the isfinite test.
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return false;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && end == t.data() + t.size() && std::isfinite(out);
}

bool ParseInteger(const std::string& text, int64_t& out) {
  std::string t = TrimBoth(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return false;
  // A value outside int64 sets an error code, so it yields false rather than a wrapped number.
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && end == t.data() + t.size();
}

// A Numeric field's text as a number.
double NumericOf(const TAdtFile& file, const TAdtFieldDef& field, const uint8_t* p, uint32_t recNo) {
  const char* text = reinterpret_cast<const char*>(p);
  double value = 0;
  // The quick plain-decimal reader goes first; otherwise the whole field width is parsed after
  // trimming blanks and tabs.
  if (!AdtParsePlainDecimal(text, text + field.Width, value) && !ParseDouble(std::string(text, field.Width), value))
    RaiseBadValue(file, field, recNo, "holds no number");
  return value;
}

// The value of a non-NULL Integer, ShortInt, AutoInc or LongInt field.
int64_t IntegerOf(const TAdtFieldDef& field, const uint8_t* p) {
  // ShortInt is sign-extended from 16 bits, AutoInc read unsigned from 32, LongInt as 64 bits, and
  // any other type (Integer) as signed 32.
  switch (field.FieldType) {
    case aftShortInt: return static_cast<int16_t>(GetU16(p));
    case aftAutoInc: return GetU32(p);
    case aftLongInt: return GetI64(p);
    default: return GetI32(p);
  }
}

bool IsIntegerType(TAdtFieldType type) {
  return type == aftInteger || type == aftShortInt || type == aftAutoInc || type == aftLongInt;
}

double DoubleOf(const uint8_t* p) {
  double d;
  // memcpy reads the double from a record byte position with no alignment needed.
  std::memcpy(&d, p, 8);
  return d;
}

bool LogicalOf(const uint8_t* p) { return AdtLogicalIsTrue(p[0]); }

// Digits of a whole number written at `out`; returns the end.
char* PutDecimal(char* out, uint64_t value) { return std::to_chars(out, out + 20, value).ptr; }

// Decimal text to ten-thousandths, rounding half away from zero after the fourth place.
bool ParseCurrency(const std::string& text, rtl::Currency& out) {
  std::string t = TrimBoth(text);
  bool negative = false;
  size_t i = 0;
  // Only the fifth decimal decides rounding: "12.34565" keeps 123456, then rounds up to 123457,
  // that is 12.3457; "0.00004999" rounds down to 0.
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  __int128 value = 0;
  int places = -1, digits = 0;
  bool roundUp = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.' && places < 0) { places = 0; continue; }
    if (c < '0' || c > '9') return false;
    ++digits;
    if (places >= 4) {
      if (places == 4) roundUp = c >= '5';
      ++places;
      continue;
    }
    value = value * 10 + (c - '0');
    // The cap keeps __int128 far from overflow while staying above the int64 range, so the final
    // range check still decides.
    if (value > (static_cast<__int128>(1) << 70)) return false;
    if (places >= 0) ++places;
  }
  // A sign or a dot with no digits is not a number.
  if (digits == 0) return false;
  // Scales up to four places: "7" becomes 70000 and "7.5" becomes 75000.
  for (int p = places < 0 ? 0 : std::min(places, 4); p < 4; ++p) value *= 10;
  // Rounding is applied to the magnitude before the sign, so halves round away from zero.
  if (roundUp) ++value;
  if (negative) value = -value;
  if (value > std::numeric_limits<int64_t>::max() || value < std::numeric_limits<int64_t>::min()) return false;
  out = static_cast<int64_t>(value);
  return true;
}

// Uses only integer division, so it suits non-negative day numbers; 2451545 gives year 2000, month
// 1, day 1.
void JulianToYmd(int64_t jd, int& year, int& month, int& day) {
  // Julian day number to the proleptic Gregorian calendar (Fliegel and Van Flandern).
  int64_t l = jd + 68569;
  int64_t n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  int64_t i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  int64_t j = 80 * l / 2447;
  day = static_cast<int>(l - 2447 * j / 80);
  l = j / 11;
  month = static_cast<int>(j + 2 - 12 * l);
  year = static_cast<int>(100 * (n - 49) + i + l);
}

// The day and time of day of a date-time (a negative date-time counts its fraction forward).
void SplitDateTime(rtl::TDateTime value, int64_t& julianDay, int64_t& ms) {
  // A negative value keeps its fraction as the time, so -1.25 is the day before the epoch at 6:00.
  double whole = std::trunc(value);
  double fraction = std::fabs(value - whole);
  julianDay = static_cast<int64_t>(whole) + kJulianDayOfDelphiEpoch;
  ms = std::llround(fraction * static_cast<double>(kMsPerDay));
  // Rounding a fraction just below 1 could give a whole day; it is held to the last millisecond.
  if (ms >= kMsPerDay) ms = kMsPerDay - 1;
}

// Most significant byte first, so memcmp orders keys as the numbers.
void PutBigEndian(uint64_t v, uint8_t* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

// Flipping the sign bit puts negatives before positives: -1 becomes 7F FF.., 0 becomes 80 00...
void PutOrderedInt(int64_t v, uint8_t* out) { PutBigEndian(static_cast<uint64_t>(v) ^ (1ull << 63), out); }

void PutOrderedDouble(double d, uint8_t* out) {
  // Adding zero turns -0 into +0.
  if (d == 0) d = 0;  // -0 and 0 are one key
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  // Negative doubles have every bit inverted, so a larger magnitude sorts first; positive ones get
  // the sign bit set, so they follow all negatives.
  bits = (bits & (1ull << 63)) ? ~bits : bits ^ (1ull << 63);
  PutBigEndian(bits, out);
}

enum TKeyKind { kkText, kkCiText, kkBytes, kkInt, kkUnsigned, kkDouble, kkLogical, kkDate, kkTime, kkTimeStamp, kkMoney };

// Types with no key form (Memo, NChar, Guid and others) raise here, so both sorting and searching
// refuse them.
TKeyKind KeyKind(const TAdtFile& file, const TAdtFieldDef& field) {
  switch (field.FieldType) {
    case aftCharacter:
    case aftVarCharFox: return kkText;
    case aftCiCharacter: return kkCiText;
    case aftRaw: return kkBytes;
    case aftInteger:
    case aftShortInt:
    case aftLongInt:
    case aftAutoInc: return kkInt;
    case aftRowVersion: return kkUnsigned;
    case aftNumeric:
    case aftDouble:
    case aftCurDouble: return kkDouble;
    case aftLogical: return kkLogical;
    case aftDate: return kkDate;
    case aftTime: return kkTime;
    case aftTimeStamp:
    case aftModTime: return kkTimeStamp;
    case aftMoney: return kkMoney;
    default: break;
  }
  throw EADSDatabaseError("field \"" + field.Name + "\" of " + file.GetPath() + " has the type " +
                          AdtFieldTypeName(field.FieldType) + ", which cannot be a key or a sort column");
}

size_t PayloadWidth(TKeyKind kind, const TAdtFieldDef& field) {
  switch (kind) {
    case kkText:
    case kkCiText:
    // A VarCharFox key leaves out the field's last two bytes, which hold its length.
    case kkBytes: return field.FieldType == aftVarCharFox ? field.Width - 2 : field.Width;
    case kkLogical: return 1;
    default: return 8;
  }
}

}  // namespace

bool AdtFieldIsNull(const TAdtFieldDef& field, const uint8_t* record) {
  const uint8_t* p = record + field.Offset;
  const size_t w = field.Width;
  switch (field.FieldType) {
    // Logical is NULL when blank or zero.
    case aftLogical: return p[0] == ' ' || p[0] == 0;
    case aftNumeric: return AllBytes(p, w, 0) || AllBytes(p, w, ' ');
    case aftCharacter:
    // A Character field holding only blanks is NULL, so an empty text and a NULL text cannot be
    // told apart.
    case aftCiCharacter: return AdtFixedTextLength(p, w) == 0;
    case aftMemo:
    case aftBinary:
    case aftImage:
    // A 9-byte reference is NULL when its 32-bit word at byte 4 is 0; any other width only when
    // all bytes are 0.
    case aftNMemo: return w == 9 ? GetU32(p + 4) == 0 : AllBytes(p, w, 0);
    case aftVarCharOld:
    case aftRaw:
    case aftGuid: return AllBytes(p, w, 0);
    case aftDate: return GetI32(p) == 0;
    case aftDouble:
    case aftCurDouble: return IsDoubleNull(p);
    // The smallest int32 marks NULL, so that value can never be read back as a number.
    case aftInteger: return GetI32(p) == std::numeric_limits<int32_t>::min();
    case aftShortInt: return GetU16(p) == 0x8000;
    case aftTime: return GetI32(p) == -1;
    case aftTimeStamp:
    case aftModTime: return GetI32(p) == 0;
    case aftAutoInc:
    // AutoInc and RowVersion never read as NULL.
    case aftRowVersion: return false;
    case aftMoney:
    case aftLongInt: return GetI64(p) == std::numeric_limits<int64_t>::min();
    case aftVarCharFox:
    case aftVarBinaryFox:
    case aftNVarChar: {
      // The length sits in the field's last two bytes; 0 or 0xFFFF is NULL, so an empty VarChar
      // reads as NULL.
      uint16_t length = GetU16(p + w - 2);
      return length == 0 || length == 0xFFFF;
    }
    case aftNChar: {
      size_t units = w / 2;
      while (units > 0 && (GetU16(p + 2 * (units - 1)) == 0x20 || GetU16(p + 2 * (units - 1)) == 0)) --units;
      return units == 0;
    }
  }
  return false;
}

TAdsValue AdtFieldValue(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo) {
  // The NULL test runs first, so every case below handles a non-NULL field only.
  if (AdtFieldIsNull(field, record)) return std::monostate{};
  const uint8_t* p = record + field.Offset;
  const size_t w = field.Width;
  switch (field.FieldType) {
    case aftLogical: return LogicalOf(p);
    case aftNumeric: return NumericOf(file, field, p, recNo);
    case aftCharacter:
    case aftCiCharacter: return FixedText(p, w);
    case aftRaw: return std::string(reinterpret_cast<const char*>(p), w);
    case aftMemo:
    case aftBinary:
    case aftImage:
    case aftNMemo: {
      // Only the 9-byte reference form is read; any other width raises.
      if (w != 9)
        throw EADSDatabaseError("field \"" + field.Name + "\" of " + file.GetPath() +
                                " holds compressed values, which cannot be read without the Advantage engine");
      std::string bytes = file.ReadMemo(field, p);
      // NMemo bytes are UTF-16LE, turned to Windows-1252 text; the other memo kinds return their
      // bytes unchanged.
      if (field.FieldType != aftNMemo) return bytes;
      if (bytes.size() % 2 != 0) RaiseBadValue(file, field, recNo, "holds Unicode text of an odd length");
      return Utf16ToCp1252(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() / 2);
    }
    case aftVarCharOld:
      throw EADSDatabaseError("field \"" + field.Name + "\" of " + file.GetPath() +
                              " has the old VarChar type, whose values cannot be read without the Advantage engine");
    case aftDate:
      // A Date becomes a date-time at midnight.
      return DateTimeValue{JulianDayToDateTime(CheckedJulianDay(file, field, recNo, GetI32(p)), 0)};
    // A Time becomes a date-time on the epoch day, so only its fraction carries the time.
    case aftTime: return DateTimeValue{JulianDayToDateTime(kJulianDayOfDelphiEpoch, CheckedMs(file, field, recNo, GetI32(p)))};
    case aftTimeStamp:
    case aftModTime: {
      int64_t day = CheckedJulianDay(file, field, recNo, GetI32(p));
      return DateTimeValue{JulianDayToDateTime(day, CheckedMs(file, field, recNo, GetI32(p + 4)))};
    }
    case aftDouble:
    case aftCurDouble: return DoubleOf(p);
    case aftInteger:
    case aftShortInt:
    case aftAutoInc:
    case aftLongInt: return IntegerOf(field, p);
    // Money is held as a whole number of ten-thousandths.
    case aftMoney: return CurrencyValue{GetI64(p)};
    case aftRowVersion: {
      uint64_t v = GetU64(p);
      // Values above the int64 range raise instead of turning negative.
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        RaiseBadValue(file, field, recNo, "holds a row version out of range");
      return static_cast<int64_t>(v);
    }
    case aftVarCharFox:
    case aftVarBinaryFox: {
      uint16_t length = GetU16(p + w - 2);
      // A stored length past the w - 2 data bytes marks the table as damaged.
      if (length > w - 2) RaiseBadValue(file, field, recNo, "holds a length past the field's end");
      return std::string(reinterpret_cast<const char*>(p), length);
    }
    case aftNChar: {
      size_t units = w / 2;
      while (units > 0 && (GetU16(p + 2 * (units - 1)) == 0x20 || GetU16(p + 2 * (units - 1)) == 0)) --units;
      return Utf16ToCp1252(p, units);
    }
    case aftNVarChar: {
      uint16_t length = GetU16(p + w - 2);  // in characters
      // The stored length counts characters, so at most (w - 2) / 2 fit.
      if (length > (w - 2) / 2) RaiseBadValue(file, field, recNo, "holds a length past the field's end");
      return Utf16ToCp1252(p, length);
    }
    case aftGuid: {
      // Windows GUID order: three little-endian groups, then eight bytes as stored.
      char text[40];
      // The first eight bytes are read as little-endian groups of 4, 2 and 2; the last eight are
      // printed in stored order.
      std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", GetU32(p), GetU16(p + 4),
                    GetU16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
      return std::string(text);
    }
  }
  // Reached only by a type not listed above.
  return std::monostate{};
}

namespace {

// m/d/yyyy of a Julian day at `out`; returns the end (at most 40 bytes).
char* PutDateText(char* out, int64_t julianDay) {
  // Month and day are written with no leading zeros.
  int y, m, d;
  JulianToYmd(julianDay, y, m, d);
  out = std::to_chars(out, out + 16, m).ptr;
  *out++ = '/';
  out = std::to_chars(out, out + 16, d).ptr;
  *out++ = '/';
  return std::to_chars(out, out + 12, y).ptr;
}

// h:nn:ss AM/PM of a time of day (0 to kMsPerDay - 1) at `out`; returns the end (11 bytes at most).
char* PutTimeText(char* out, int64_t msOfDay) {
  // Milliseconds are dropped: 47109500 ms gives 47109 seconds, h = 13, n = 5, s = 9, and "1:05:09
  // PM"; hour 0 is written as 12 AM.
  const int64_t seconds = msOfDay / 1000;
  const int h = static_cast<int>(seconds / 3600), n = static_cast<int>(seconds / 60 % 60), s = static_cast<int>(seconds % 60);
  const int h12 = h % 12 == 0 ? 12 : h % 12;
  if (h12 >= 10) *out++ = static_cast<char>('0' + h12 / 10);
  *out++ = static_cast<char>('0' + h12 % 10);
  for (int part : {n, s}) {
    *out++ = ':';
    *out++ = static_cast<char>('0' + part / 10);
    *out++ = static_cast<char>('0' + part % 10);
  }
  *out++ = ' ';
  *out++ = h < 12 ? 'A' : 'P';
  *out++ = 'M';
  return out;
}

}  // namespace

std::string AdsDateText(int64_t julianDay) {
  char text[48];
  return AdtMakeText(text, static_cast<size_t>(PutDateText(text, julianDay) - text));
}

std::string AdsTimeText(int64_t msOfDay) {
  char text[24];
  // Values outside one day go through snprintf, which, unlike PutTimeText, copes with a sign or
  // more than two digits in a part.
  if (msOfDay < 0 || msOfDay >= kMsPerDay) {
    int64_t seconds = msOfDay / 1000;
    int h = static_cast<int>(seconds / 3600), n = static_cast<int>(seconds / 60 % 60), s = static_cast<int>(seconds % 60);
    std::snprintf(text, sizeof text, "%d:%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, n, s, h < 12 ? "AM" : "PM");
    return text;
  }
  // A time of day, the usual case, written by hand: this text is made once per field and record.
  return AdtMakeText(text, static_cast<size_t>(PutTimeText(text, msOfDay) - text));
}

std::string AdsDateTimeText(int64_t julianDay, int64_t msOfDay) {
  // A time stamp at exactly midnight is written as its date alone.
  if (msOfDay == 0) return AdsDateText(julianDay);
  if (msOfDay < 0 || msOfDay >= kMsPerDay) return AdsDateText(julianDay) + " " + AdsTimeText(msOfDay);
  // One text, not three joined: a time stamp's text is longer than a short string.
  char text[64];
  char* end = PutDateText(text, julianDay);
  *end++ = ' ';
  end = PutTimeText(end, msOfDay);
  return std::string(text, static_cast<size_t>(end - text));
}

namespace {

// The text "%.15G" writes, with the exponent as AdsFloatText gives it, of a number whose
// significant digits are `digits` (at most 15, the first not 0) with the first at the decimal
// exponent `exponent`.
std::string GeneralText(bool negative, const char* digits, int count, int exponent) {
  while (count > 1 && digits[count - 1] == '0') --count;
  // With digits "15": exponent -7 gives "1.5E-7", exponent -3 gives "0.0015", exponent 3 gives
  // "1500" and exponent 1 gives "15".
  char text[48];
  char* out = text;
  if (negative) *out++ = '-';
  auto put = [&](const char* from, int n) {
    std::memcpy(out, from, static_cast<size_t>(n));
    out += n;
  };
  // The exponent form is chosen at the same bounds "%.15G" uses, below -4 or at 15 and up.
  if (exponent < -4 || exponent >= 15) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      put(digits + 1, count - 1);
    }
    *out++ = 'E';
    if (exponent < 0) *out++ = '-';
    out = std::to_chars(out, out + 8, exponent < 0 ? -exponent : exponent).ptr;
  } else if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > exponent; --i) *out++ = '0';
    put(digits, count);
  } else if (count <= exponent + 1) {
    put(digits, count);
    for (int i = count; i <= exponent; ++i) *out++ = '0';
  } else {
    put(digits, exponent + 1);
    *out++ = '.';
    put(digits + exponent + 1, count - exponent - 1);
  }
  return AdtMakeText(text, static_cast<size_t>(out - text));
}

}  // namespace

std::string AdsFloatText(double value) {
  static constexpr double kPowersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const double magnitude = std::fabs(value);
  // For 12.5: wholeDigits is 2, places 13, scaled 125000000000000, which divides back to exactly
  // 12.5, so the decimal 125e12 at scale 13 goes to AdsDecimalText and is written "12.5".
  if (magnitude >= 1e-4 && magnitude < 1e15) {
    // As many decimal places as keep 15 digits: when the value is the double nearest to those
    // digits over the power of ten, they are the ones "%.15G" gives (amounts, halves and other
    // short decimals, the usual case, with no search for digits). Within these bounds the text
    // has no exponent, which AdsDecimalText then writes without coming back here.
    int wholeDigits = 0;
    while (wholeDigits < 15 && magnitude >= kPowersOfTen[wholeDigits]) ++wholeDigits;
    const int places = 15 - wholeDigits;
    const double scaled = std::nearbyint(magnitude * kPowersOfTen[places]);
    // The quick path is taken only when the scaled digits divide back to exactly the value;
    // otherwise the digit search below runs.
    if (scaled < 1e15 && scaled / kPowersOfTen[places] == magnitude) {
      const TAdtDecimal decimal{static_cast<uint64_t>(scaled), static_cast<unsigned>(places), std::signbit(value)};
      return AdsDecimalText(decimal);
    }
  }
  // Zero, infinities, NaN and numbers below the normal range skip this path.
  if (std::isfinite(value) && magnitude >= std::numeric_limits<double>::min()) {
    // The shortest digits that read back as the value: when they are at most 15, they are the
    // ones "%.15G" rounds to, and this is much quicker than rounding to 15 places. Not so below
    // the normal range, where a double has fewer bits than 15 digits need: there the shortest
    // digits can be fewer and other than the value's own first 15 (5E-324 for 4.94065645841247E-324).
    char text[48];
    const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    const char* p = text;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[24];
    int count = 0;
    for (; p < end && *p != 'e' && count < 24; ++p)
      if (*p != '.') digits[count++] = *p;
    // More than 15 shortest digits fall through, since "%.15G" would round them.
    if (count <= 15 && p + 2 < end && *p == 'e') {
      const bool negativeExponent = p[1] == '-';
      int exponent = 0;
      std::from_chars(p + 2, end, exponent);
      return GeneralText(negative, digits, count, negativeExponent ? -exponent : exponent);
    }
  }
  // to_chars with a precision writes what printf's "%.15g" writes; the text form is in capitals.
  char text[48];
  // Infinities and NaN come out as "INF" and "NAN" after the upper-casing below.
  std::string out(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  size_t e = out.find('E');
  if (e == std::string::npos) return out;
  // "1E+20" and "1.5E-07" as "1E20" and "1.5E-7".
  std::string mantissa = out.substr(0, e), exponent = out.substr(e + 1);
  bool negative = !exponent.empty() && exponent[0] == '-';
  // Skips the exponent's sign and leading zeros but keeps its last digit, so "E+00" becomes "E0".
  size_t i = (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) ? 1 : 0;
  while (i + 1 < exponent.size() && exponent[i] == '0') ++i;
  return mantissa + "E" + (negative ? "-" : "") + exponent.substr(i);
}

std::string AdsDecimalText(const TAdtDecimal& decimal) {
  // A decimal of at most 15 significant digits is what "%.15G" gives back for the double nearest
  // to it, so its text is its own digits, the trailing zeros of its fraction dropped.
  uint64_t mantissa = decimal.Mantissa;
  int scale = static_cast<int>(decimal.Scale);
  // Trailing zeros of the fraction go first: 125000 at scale 4 becomes 125 at scale 1, written
  // "12.5".
  while (scale > 0 && mantissa != 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  // Zero, and mantissas of 16 or more digits, take the slower path through the double.
  if (mantissa != 0 && mantissa < 1000000000000000ull) {
    char digits[24];
    const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, mantissa).ptr - digits);
    const int exponent = count - 1 - scale;
    // exponent = count - 1 - scale, the decimal exponent of the first digit; below -4 the text
    // needs an exponent, which AdsFloatText writes.
    if (exponent >= -4) return GeneralText(decimal.Negative, digits, count, exponent);
  }
  return AdsFloatText(AdtDecimalValue(decimal));
}

std::string AdsCurrencyText(rtl::Currency value) {
  bool negative = value < 0;
  // Negating in uint64_t also handles the smallest int64 value, whose negation does not fit in
  // int64.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char text[32];
  char* end = text;
  if (negative) *end++ = '-';
  end = PutDecimal(end, magnitude / 10000);
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction != 0) {
    *end++ = '.';
    // Stops at the last non-zero digit: a fraction of 5000 gives ".5" and 1234 gives ".1234";
    // -12345 is written "-1.2345".
    for (unsigned unit = 1000; fraction != 0; unit /= 10) {  // four places at most, no trailing zeros
      *end++ = static_cast<char>('0' + fraction / unit);
      fraction %= unit;
    }
  }
  return AdtMakeText(text, static_cast<size_t>(end - text));
}

// NULL becomes the empty text, and a date-time is written as a date, a time or both according to
// the field's type.
std::string AdsValueToString(const TAdsValue& value, TAdtFieldType type) {
  struct Visitor {
    TAdtFieldType Type;
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return AdsFloatText(v); }
    std::string operator()(CurrencyValue v) const { return AdsCurrencyText(v.Value); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(DateTimeValue v) const {
      int64_t day, ms;
      SplitDateTime(v.Value, day, ms);
      if (Type == aftDate) return AdsDateText(day);
      if (Type == aftTime) return AdsTimeText(ms);
      return AdsDateTimeText(day, ms);
    }
  };
  return std::visit(Visitor{type}, value);
}

namespace {

[[noreturn]] void RaiseNoConversion(const std::string& fieldName, const char* kind) {
  throw EADSDatabaseError("field \"" + fieldName + "\" cannot be read as " + kind);
}

}  // namespace

// NULL counts as 0; a date-time, or any other kind not handled below, raises.
int64_t AdsValueToInteger(const TAdsValue& value, const std::string& fieldName) {
  if (std::holds_alternative<std::monostate>(value)) return 0;
  if (auto b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  if (auto i = std::get_if<int64_t>(&value)) return *i;
  if (auto d = std::get_if<double>(&value)) {
    // nearbyint rounds in the current rounding mode, half to even by default; the bound ±9.2e18
    // stays just inside the int64 range.
    double r = std::nearbyint(*d);
    if (!(r >= -9.2e18 && r <= 9.2e18)) throw rtl::EConvertError(AdsFloatText(*d) + " is out of the integer range");
    return static_cast<int64_t>(r);
  }
  if (auto c = std::get_if<CurrencyValue>(&value)) {
    // Rounded half to even, as the dataset framework rounds.
    int64_t q = c->Value / 10000, r = c->Value % 10000;
    if (r > 5000 || (r == 5000 && (q & 1))) ++q;
    if (r < -5000 || (r == -5000 && (q & 1))) --q;
    return q;
  }
  if (auto s = std::get_if<std::string>(&value)) {
    int64_t out;
    if (!ParseInteger(*s, out)) throw rtl::EConvertError("'" + *s + "' is not a valid integer value");
    return out;
  }
  RaiseNoConversion(fieldName, "an integer");
}

// A date-time gives its raw day number and fraction; text must parse fully as a finite number.
double AdsValueToFloat(const TAdsValue& value, const std::string& fieldName) {
  if (std::holds_alternative<std::monostate>(value)) return 0;
  if (auto b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  if (auto i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&value)) return *d;
  if (auto c = std::get_if<CurrencyValue>(&value)) return static_cast<double>(c->Value) / 10000.0;
  if (auto t = std::get_if<DateTimeValue>(&value)) return t->Value;
  if (auto s = std::get_if<std::string>(&value)) {
    double out;
    if (!ParseDouble(*s, out)) throw rtl::EConvertError("'" + *s + "' is not a valid floating point value");
    return out;
  }
  RaiseNoConversion(fieldName, "a float");
}

// Integers are checked before scaling by 10000 so the product cannot overflow.
rtl::Currency AdsValueToCurrency(const TAdsValue& value, const std::string& fieldName) {
  if (std::holds_alternative<std::monostate>(value)) return 0;
  if (auto c = std::get_if<CurrencyValue>(&value)) return c->Value;
  if (auto i = std::get_if<int64_t>(&value)) {
    if (*i > INT64_MAX / 10000 || *i < INT64_MIN / 10000) throw rtl::EConvertError(std::to_string(*i) + " is out of the currency range");
    return *i * 10000;
  }
  if (auto d = std::get_if<double>(&value)) {
    // std::round takes halves away from zero, unlike the half-to-even rounding used for integers.
    double scaled = std::round(*d * 10000.0);
    if (!(scaled > -9.2e18 && scaled < 9.2e18)) throw rtl::EConvertError(AdsFloatText(*d) + " is out of the currency range");
    return static_cast<int64_t>(scaled);
  }
  if (auto s = std::get_if<std::string>(&value)) {
    rtl::Currency out;
    if (!ParseCurrency(*s, out)) throw rtl::EConvertError("'" + *s + "' is not a valid currency value");
    return out;
  }
  // A date-time cannot become currency and raises below.
  if (auto b = std::get_if<bool>(&value)) return *b ? 10000 : 0;
  RaiseNoConversion(fieldName, "currency");
}

bool AdsValueToBoolean(const TAdsValue& value, const std::string& fieldName) {
  if (std::holds_alternative<std::monostate>(value)) return false;
  if (auto b = std::get_if<bool>(&value)) return *b;
  if (auto i = std::get_if<int64_t>(&value)) return *i != 0;
  if (auto d = std::get_if<double>(&value)) return *d != 0;
  if (auto c = std::get_if<CurrencyValue>(&value)) return c->Value != 0;
  if (auto s = std::get_if<std::string>(&value))
    return !s->empty() && ((*s)[0] == 'T' || (*s)[0] == 't' || (*s)[0] == 'Y' || (*s)[0] == 'y');
  RaiseNoConversion(fieldName, "a Boolean");
}

// Only a date-time, a double or NULL (0) convert; any other kind raises.
rtl::TDateTime AdsValueToDateTime(const TAdsValue& value, const std::string& fieldName) {
  if (std::holds_alternative<std::monostate>(value)) return 0;
  if (auto t = std::get_if<DateTimeValue>(&value)) return t->Value;
  if (auto d = std::get_if<double>(&value)) return *d;
  RaiseNoConversion(fieldName, "a date and time");
}

// The types read straight from the record below give what the generic conversions of
// AdtFieldValue give (the NULL form first, then the same checks in the same order); every other
// type goes through the value.

std::string AdtFieldAsString(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo) {
  const uint8_t* p = record + field.Offset;
  switch (field.FieldType) {
    case aftCharacter:
    // No NULL test is needed: a NULL Character field is already the empty text.
    case aftCiCharacter: return FixedText(p, field.Width);
    case aftInteger:
    case aftShortInt:
    case aftAutoInc:
    case aftLongInt: {
      if (AdtFieldIsNull(field, record)) return {};
      char text[24];
      const char* end = std::to_chars(text, text + sizeof text, IntegerOf(field, p)).ptr;
      return AdtMakeText(text, static_cast<size_t>(end - text));
    }
    case aftLogical:
      if (AdtFieldIsNull(field, record)) return {};
      return LogicalOf(p) ? "True" : "False";
    case aftDate:
      if (AdtFieldIsNull(field, record)) return {};
      return AdsDateText(CheckedJulianDay(file, field, recNo, GetI32(p)));
    case aftTime:
      if (AdtFieldIsNull(field, record)) return {};
      return AdsTimeText(CheckedMs(file, field, recNo, GetI32(p)));
    case aftTimeStamp:
    case aftModTime: {
      if (AdtFieldIsNull(field, record)) return {};
      const int64_t day = CheckedJulianDay(file, field, recNo, GetI32(p));
      return AdsDateTimeText(day, CheckedMs(file, field, recNo, GetI32(p + 4)));
    }
    case aftMoney:
      if (AdtFieldIsNull(field, record)) return {};
      return AdsCurrencyText(GetI64(p));
    case aftDouble:
    case aftCurDouble:
      if (AdtFieldIsNull(field, record)) return {};
      return AdsFloatText(DoubleOf(p));
    case aftNumeric:
      if (AdtFieldIsNull(field, record)) return {};
      return AdsFloatText(NumericOf(file, field, p, recNo));
    // Every other type is decoded into a value and written by AdsValueToString.
    default: return AdsValueToString(AdtFieldValue(file, field, record, recNo), field.FieldType);
  }
}

std::string AdtWindowFieldAsString(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo) {
  TAdtDecimal decimal;
  // When AdtWindowDecimal reads the Numeric bytes as a decimal, its own digits are written without
  // passing through a double.
  if (field.FieldType == aftNumeric && AdtWindowDecimal(record + field.Offset, field.Width, decimal))
    return AdsDecimalText(decimal);  // never a NULL form
  return AdtFieldAsString(file, field, record, recNo);
}

int64_t AdtFieldAsInteger(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo) {
  if (IsIntegerType(field.FieldType))
    return AdtFieldIsNull(field, record) ? 0 : IntegerOf(field, record + field.Offset);
  return AdsValueToInteger(AdtFieldValue(file, field, record, recNo), field.Name);
}

double AdtFieldAsFloat(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo) {
  const uint8_t* p = record + field.Offset;
  switch (field.FieldType) {
    case aftDouble:
    case aftCurDouble: return IsDoubleNull(p) ? 0 : DoubleOf(p);
    case aftNumeric: {
      // A plain decimal is not NULL (a NULL is all blanks or all zero bytes): try it first.
      const char* text = reinterpret_cast<const char*>(p);
      double value;
      // Tried before the NULL test, which a plain decimal never fails.
      if (AdtParsePlainDecimal(text, text + field.Width, value)) return value;
      return AdtFieldIsNull(field, record) ? 0 : NumericOf(file, field, p, recNo);
    }
    case aftInteger:
    case aftShortInt:
    case aftAutoInc:
    case aftLongInt: return AdtFieldIsNull(field, record) ? 0 : static_cast<double>(IntegerOf(field, p));
    case aftMoney: return AdtFieldIsNull(field, record) ? 0 : static_cast<double>(GetI64(p)) / 10000.0;
    case aftDate:
    case aftTime:
    case aftTimeStamp:
    // Date and time types give the TDateTime number of AdtFieldAsDateTime.
    case aftModTime: return AdtFieldAsDateTime(file, field, record, recNo);
    default: return AdsValueToFloat(AdtFieldValue(file, field, record, recNo), field.Name);
  }
}

rtl::Currency AdtFieldAsCurrency(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo) {
  switch (field.FieldType) {
    case aftMoney: return AdtFieldIsNull(field, record) ? 0 : GetI64(record + field.Offset);
    case aftNumeric:
    case aftDouble:
    case aftCurDouble:
      if (AdtFieldIsNull(field, record)) return 0;
      // Number types go through AdtFieldAsFloat and are then rounded to ten-thousandths, halves
      // away from zero.
      return AdsValueToCurrency(TAdsValue(AdtFieldAsFloat(file, field, record, recNo)), field.Name);
    default: return AdsValueToCurrency(AdtFieldValue(file, field, record, recNo), field.Name);
  }
}

bool AdtFieldAsBoolean(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo) {
  // A NULL Logical reads as false.
  if (field.FieldType == aftLogical) return !AdtFieldIsNull(field, record) && LogicalOf(record + field.Offset);
  return AdsValueToBoolean(AdtFieldValue(file, field, record, recNo), field.Name);
}

rtl::TDateTime AdtFieldAsDateTime(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo) {
  const uint8_t* p = record + field.Offset;
  switch (field.FieldType) {
    case aftDate:
      if (AdtFieldIsNull(field, record)) return 0;
      return JulianDayToDateTime(CheckedJulianDay(file, field, recNo, GetI32(p)), 0);
    case aftTime:
      if (AdtFieldIsNull(field, record)) return 0;
      return JulianDayToDateTime(kJulianDayOfDelphiEpoch, CheckedMs(file, field, recNo, GetI32(p)));
    case aftTimeStamp:
    case aftModTime: {
      if (AdtFieldIsNull(field, record)) return 0;
      const int64_t day = CheckedJulianDay(file, field, recNo, GetI32(p));
      return JulianDayToDateTime(day, CheckedMs(file, field, recNo, GetI32(p + 4)));
    }
    case aftDouble:
    case aftCurDouble:
    // Number types are taken as TDateTime numbers as they stand.
    case aftNumeric: return AdtFieldAsFloat(file, field, record, recNo);
    default: return AdsValueToDateTime(AdtFieldValue(file, field, record, recNo), field.Name);
  }
}

size_t AdtKeyWidth(const TAdtFile& file, const TAdtFieldDef& field) {
  // One flag byte plus the payload: a Character field of width 10 gives 11 bytes, any Integer 9.
  return 1 + PayloadWidth(KeyKind(file, field), field);
}

void AdtEncodeKey(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo, uint8_t* out) {
  TKeyKind kind = KeyKind(file, field);
  size_t width = PayloadWidth(kind, field);
  // A NULL key is all zero bytes, and its flag of 0 sorts before every value's flag of 1.
  if (AdtFieldIsNull(field, record)) {
    std::memset(out, 0, 1 + width);
    return;
  }
  out[0] = 1;
  uint8_t* payload = out + 1;
  const uint8_t* p = record + field.Offset;
  switch (kind) {
    case kkText:
    case kkCiText: {
      // VarCharFox text comes from its stored length; Character text is the fixed field trimmed.
      std::string text = field.FieldType == aftVarCharFox ? std::get<std::string>(AdtFieldValue(file, field, record, recNo))
                                                          : FixedText(p, width);
      // Blank padding makes "AB" and "AB  " one key, as ComparePadded does for filters.
      std::memset(payload, ' ', width);
      std::memcpy(payload, text.data(), std::min(text.size(), width));
      // CiCharacter keys are upper-cased byte by byte, so keys differing only in case sort
      // together.
      if (kind == kkCiText)
        for (size_t i = 0; i < width; ++i) payload[i] = AdsUpperChar(payload[i]);
      return;
    }
    case kkBytes: std::memcpy(payload, p, width); return;
    case kkLogical: payload[0] = std::get<bool>(AdtFieldValue(file, field, record, recNo)) ? 1 : 0; return;
    case kkUnsigned: PutBigEndian(GetU64(p), payload); return;
    // Numbers go through the decoded value as doubles, so Numeric text is parsed for each record.
    case kkDouble: PutOrderedDouble(AdsValueToFloat(AdtFieldValue(file, field, record, recNo), field.Name), payload); return;
    case kkMoney: PutOrderedInt(GetI64(p), payload); return;
    case kkDate: PutOrderedInt(CheckedJulianDay(file, field, recNo, GetI32(p)), payload); return;
    case kkTime: PutOrderedInt(CheckedMs(file, field, recNo, GetI32(p)), payload); return;
    case kkTimeStamp:
      // Day times kMsPerDay plus the time of day gives one number that orders both.
      PutOrderedInt(CheckedJulianDay(file, field, recNo, GetI32(p)) * kMsPerDay + CheckedMs(file, field, recNo, GetI32(p + 4)),
                    payload);
      return;
    case kkInt: PutOrderedInt(AdsValueToInteger(AdtFieldValue(file, field, record, recNo), field.Name), payload); return;
  }
}

// Builds a search key in the same layout as AdtEncodeKey, so CompareAt can memcmp it against the
// stored keys.
TAdsSearchPart AdtEncodeSearchValue(const TAdtFile& file, const TAdtFieldDef& field, const TAdsValue& value) {
  TKeyKind kind = KeyKind(file, field);
  size_t width = PayloadWidth(kind, field);
  TAdsSearchPart part;
  part.Bytes.assign(1 + width, 0);
  uint8_t* payload = part.Bytes.data() + 1;
  // A NULL value leaves all bytes zero, the NULL key.
  if (std::holds_alternative<std::monostate>(value)) return part;
  switch (kind) {
    case kkText:
    case kkCiText:
    case kkBytes: {
      std::string text = AdsValueToString(value, field.FieldType);
      if (kind != kkBytes)
        while (!text.empty() && text.back() == ' ') text.pop_back();
      // An empty or all-blank text becomes the NULL key, since a blank Character field is NULL and
      // encoded as one.
      if (text.empty() && kind != kkBytes) return part;  // an empty text is the NULL key
      std::memset(payload, kind == kkBytes ? 0 : ' ', width);
      std::memcpy(payload, text.data(), std::min(text.size(), width));
      // Text longer than the field is cut to its width and marked Longer, so CompareAt treats a
      // field equal to the cut part as below it.
      part.Longer = text.size() > width;
      if (kind == kkCiText)
        for (size_t i = 0; i < width; ++i) payload[i] = AdsUpperChar(payload[i]);
      break;
    }
    case kkLogical: payload[0] = AdsValueToBoolean(value, field.Name) ? 1 : 0; break;
    case kkInt:
    case kkUnsigned: {
      int64_t v;
      if (auto s = std::get_if<std::string>(&value)) {
        // A blank text searches for the NULL key instead of failing to parse as an integer.
        if (TrimBoth(*s).empty()) return part;
      }
      v = AdsValueToInteger(value, field.Name);
      if (kind == kkInt) PutOrderedInt(v, payload);
      else PutBigEndian(static_cast<uint64_t>(v), payload);
      break;
    }
    case kkDouble: PutOrderedDouble(AdsValueToFloat(value, field.Name), payload); break;
    case kkMoney: PutOrderedInt(AdsValueToCurrency(value, field.Name), payload); break;
    case kkDate:
    case kkTime:
    case kkTimeStamp: {
      int64_t day, ms;
      SplitDateTime(AdsValueToDateTime(value, field.Name), day, ms);
      // Date keys use the day, Time keys the milliseconds and time stamps both combined, matching
      // AdtEncodeKey.
      PutOrderedInt(kind == kkDate ? day : kind == kkTime ? ms : day * kMsPerDay + ms, payload);
      break;
    }
  }
  // The flag is set only here, so every early return above leaves the NULL key.
  part.Bytes[0] = 1;
  return part;
}

}  // namespace ads

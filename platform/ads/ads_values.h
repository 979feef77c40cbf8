// Field values of Advantage records: the NULL form and the decoding of every field type, the
// conversions a field offers (text, integer, float, currency, Boolean, date-time), and the
// order-preserving key bytes that index order, seeks, ranges and ORDER BY sort on.
#pragma once

#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "platform/ads/adt_file.h"
#include "platform/rtl/sysutils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ads {

// A currency amount (ten-thousandths) and a date-time, kept apart from the plain integer and
// double they are stored as, so a variant tells them from an Integer or a Double field.
struct CurrencyValue {
  rtl::Currency Value = 0;
  bool operator==(const CurrencyValue&) const = default;
};
struct DateTimeValue {
  rtl::TDateTime Value = 0;
  bool operator==(const DateTimeValue&) const = default;
};

// A field's value: NULL, Logical, whole numbers, Numeric and Double, Money, dates and times, and
// text or bytes (Windows-1252 text; raw bytes for Binary, Image, Raw and VarBinary).
using TAdsValue = std::variant<std::monostate, bool, int64_t, double, CurrencyValue, DateTimeValue, std::string>;

// Days from 30 December 1899 of a Julian day number, and back.
constexpr int64_t kJulianDayOfDelphiEpoch = 2415019;
constexpr int64_t kMsPerDay = 86400000;
// The Julian days of years 1 to 9999, the range of a date-time.
constexpr int64_t kFirstJulianDay = 1721426;
constexpr int64_t kLastJulianDay = 5373484;
inline rtl::TDateTime JulianDayToDateTime(int64_t julianDay, int64_t msOfDay) {
  double day = static_cast<double>(julianDay - kJulianDayOfDelphiEpoch);
  double fraction = static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
  return day >= 0 ? day + fraction : day - fraction;
}

// Whether the field holds its type's NULL (for ADT, empty and NULL are one thing).
bool AdtFieldIsNull(const TAdtFieldDef& field, const uint8_t* record);

// Bytes of fixed-width text up to its first NUL, trailing blanks removed. Eight bytes at a time,
// the last eight overlapping the ones before, since every text field of every record goes here.
inline size_t AdtFixedTextLength(const uint8_t* p, size_t width) {
  static_assert(std::endian::native == std::endian::little, "byte i of a loaded word is bits 8i to 8i+7");
  constexpr uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  size_t n = width;
  if (width < 8) {
    for (size_t i = 0; i < width; ++i)
      if (p[i] == 0) {
        n = i;
        break;
      }
  } else {
    for (size_t i = 0; i < width; i += 8) {
      const size_t at = i + 8 <= width ? i : width - 8;  // bytes before i hold no NUL
      uint64_t w;
      std::memcpy(&w, p + at, 8);
      // The lowest flagged byte is the first NUL: a false flag only ever follows a true one.
      const uint64_t zeros = (w - k01) & ~w & k80;
      if (zeros != 0) {
        n = at + static_cast<size_t>(std::countr_zero(zeros)) / 8;
        break;
      }
    }
  }
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, 8);
    const uint64_t nonBlank = w ^ kBlanks;
    if (nonBlank != 0) return n - 8 + static_cast<size_t>(63 - std::countl_zero(nonBlank)) / 8 + 1;
    n -= 8;
  }
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

// A plain decimal ("  -12.50") of at most 19 digits whose digits and power of ten are exact
// doubles: their quotient is then the correctly rounded value, the one from_chars gives. False
// for every other text (exponents, a "+", more digits), which the general parse then takes.
// Inline: Numeric fields are read as numbers once per record.
inline bool AdtParsePlainDecimal(const char* b, const char* e, double& out) {
  static constexpr double kPowersOfTen[20] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                              1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
  auto isDigit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  const bool negative = b < e && *b == '-';
  if (negative) ++b;
  uint64_t mantissa = 0;  // wraps only past 19 digits, which are refused below
  const char* start = b;
  for (; b < e && isDigit(*b); ++b) mantissa = mantissa * 10 + static_cast<uint64_t>(*b - '0');
  const ptrdiff_t whole = b - start;
  ptrdiff_t scale = 0;
  if (b < e && *b == '.') {
    const char* fraction = ++b;
    for (; b < e && isDigit(*b); ++b) mantissa = mantissa * 10 + static_cast<uint64_t>(*b - '0');
    scale = b - fraction;
    if (scale == 0) return false;
  }
  if (b != e || whole == 0 || whole + scale > 19 || mantissa > (1ull << 53)) return false;
  const double value = static_cast<double>(mantissa) / kPowersOfTen[scale];
  out = negative ? -value : value;
  return true;
}

// A plain decimal's parts: (-1 if Negative) x Mantissa / 10^Scale.
struct TAdtDecimal {
  uint64_t Mantissa = 0;
  unsigned Scale = 0;
  bool Negative = false;
};

// The parts of the plain decimal in a Numeric field of at most 16 bytes of a record in a file's
// window (TAdtFile::kWindowSlack bytes readable after it): the blanks, digits, sign and point
// come from bit masks of one 16-byte load, so that only the digits are visited. False where the
// text is not blanks, an optional "-", digits and an optional point followed by digits, then
// blanks, or its digits are more than a double holds exactly (or there is a tab, or the field is
// wider): AdtParsePlainDecimal then decides. Where both read a value it is the same. Inline, so
// that a Numeric read as a number costs no call (the field accessors are forced inline, so they
// stay inline around it).
inline bool AdtWindowDecimal(const uint8_t* p, size_t width, TAdtDecimal& out) {
#if defined(__SSE2__)
  static_assert(TAdtFile::kWindowSlack >= 16);
  if (width > 16) return false;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digitValues = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  auto mask = [](__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); };
  const uint32_t field = (1u << width) - 1;
  const uint32_t blank = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))) & field;
  const uint32_t digit = mask(_mm_cmpeq_epi8(_mm_min_epu8(digitValues, _mm_set1_epi8(9)), digitValues)) & field;
  const uint32_t point = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))) & field;
  const uint32_t minus = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('-'))) & field;
  const uint32_t text = field & ~blank;
  if (text == 0) return false;
  const unsigned first = static_cast<unsigned>(std::countr_zero(text));
  const unsigned last = 31u - static_cast<unsigned>(std::countl_zero(text));
  const uint32_t span = (2u << last) - (1u << first);
  const unsigned negative = minus == (1u << first) ? 1u : 0u;
  // One run of text; a sign only first; at most one point, with a digit on each side.
  if (text != span || (text & ~(digit | point | minus)) != 0 || (minus != 0 && negative == 0) || (point & (point - 1)) != 0)
    return false;
  const unsigned start = first + negative;
  unsigned end = last + 1;  // of the whole part
  unsigned scale = 0;
  if (point != 0) {
    end = static_cast<unsigned>(std::countr_zero(point));
    scale = last - end;
    if (end == start || scale == 0) return false;
  } else if (start == end) {
    return false;
  }
  uint64_t mantissa = 0;
  for (unsigned i = start; i < end; ++i) mantissa = mantissa * 10 + static_cast<uint8_t>(p[i] - '0');
  for (unsigned i = end + 1; i <= last; ++i) mantissa = mantissa * 10 + static_cast<uint8_t>(p[i] - '0');
  if (mantissa > (1ull << 53)) return false;  // sixteen digits may be more than a double holds exactly
  out.Mantissa = mantissa;
  out.Scale = scale;
  out.Negative = negative != 0;
  return true;
#else
  (void)p, (void)width, (void)out;
  return false;
#endif
}

// The value of plain decimal parts, as AdtParsePlainDecimal gives it: both parts are exact
// doubles, so their quotient is the correctly rounded value.
inline double AdtDecimalValue(const TAdtDecimal& d) {
  static constexpr double kPowersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const double value = static_cast<double>(d.Mantissa) / kPowersOfTen[d.Scale];
  return d.Negative ? -value : value;
}

// As AdtParsePlainDecimal, for a Numeric field of a record in a file's window.
inline bool AdtWindowPlainDecimal(const uint8_t* p, size_t width, double& out) {
  TAdtDecimal d;
  if (AdtWindowDecimal(p, width, d)) {
    out = AdtDecimalValue(d);
    return true;
  }
  return AdtParsePlainDecimal(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p) + width, out);
}

// Whether a Logical field's byte stands for True: "T", "t", "Y", "y" or "1" (a NULL blank or 0
// reads as False). A table, not a chain of tests: a column's values change from record to record.
inline bool AdtLogicalIsTrue(uint8_t c) {
  static constexpr struct TTrueBytes {
    bool IsTrue[256] = {};
    constexpr TTrueBytes() {
      for (uint8_t b : {'T', 't', 'Y', 'y', '1'}) IsTrue[b] = true;
    }
  } kTrueBytes;
  return kTrueBytes.IsTrue[c];
}

// A string of the `n` bytes at `text`. Up to the short-string size the copy has a length known
// when compiling, a few moves, where a length known only at run time is a call to memcpy: every
// text field of every record is made here.
inline std::string AdtMakeText(const char* text, size_t n) {
  switch (n) {
    case 0: return std::string();
    case 1: return std::string(text, 1);
    case 2: return std::string(text, 2);
    case 3: return std::string(text, 3);
    case 4: return std::string(text, 4);
    case 5: return std::string(text, 5);
    case 6: return std::string(text, 6);
    case 7: return std::string(text, 7);
    case 8: return std::string(text, 8);
    case 9: return std::string(text, 9);
    case 10: return std::string(text, 10);
    case 11: return std::string(text, 11);
    case 12: return std::string(text, 12);
    case 13: return std::string(text, 13);
    case 14: return std::string(text, 14);
    case 15: return std::string(text, 15);
    default: return std::string(text, n);
  }
}

// Text of a Character or CiCharacter field: up to its first NUL, trailing blanks removed.
inline std::string AdtFixedText(const TAdtFieldDef& field, const uint8_t* record) {
  const uint8_t* p = record + field.Offset;
  return AdtMakeText(reinterpret_cast<const char*>(p), AdtFixedTextLength(p, field.Width));
}

// As AdtFixedTextLength, for a field of a record in a file's window, after which
// TAdtFile::kWindowSlack bytes are readable: up to 64 bytes are read 16 at a time whatever the
// width, and the first NUL and the last non-blank come from bit masks, with no branch on the
// text's own bytes.
inline size_t AdtWindowTextLength(const uint8_t* p, size_t width) {
#if defined(__SSE2__)
  static_assert(TAdtFile::kWindowSlack >= 16);
  if (width <= 16) {  // most text fields: one load, masks of 32 bits
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const uint32_t nul = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) | (1u << width);
    const uint32_t blank = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    const uint32_t kept = ~blank & ((nul & (0u - nul)) - 1);
    return static_cast<size_t>(32 - std::countl_zero(kept));
  }
  if (width <= 64) {
    const __m128i zeros = _mm_setzero_si128(), blanks = _mm_set1_epi8(' ');
    uint64_t nul = 0, blank = 0;
    size_t at = 0;
    do {  // a field is at least one byte wide
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      nul |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zeros)))) << at;
      blank |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks)))) << at;
      at += 16;
    } while (at < width);
    if (width < 64) nul |= 1ull << width;  // the field's end stops the text as a NUL would
    // The bytes before the first NUL (all 64 when there is none), less the blanks among them.
    const uint64_t kept = ~blank & ((nul & (0 - nul)) - 1);
    return static_cast<size_t>(64 - std::countl_zero(kept));
  }
#endif
  return AdtFixedTextLength(p, width);
}

// As AdtFixedText, for a field of a record in a file's window: a text that fits a short string
// is copied as 15 bytes and cut, one fixed move whatever its length, where a length known only
// at run time costs a branch or a call. Flattened: left to itself the compiler calls out for the
// 15-byte copy.
[[gnu::flatten]] inline std::string AdtWindowFixedText(const uint8_t* p, size_t width) {
  static_assert(TAdtFile::kWindowSlack >= 15);
  const size_t n = AdtWindowTextLength(p, width);
  // One named result on every path: a second one would be moved, a copy of run-time length.
  std::string text(reinterpret_cast<const char*>(p), 15);
  if (n > 15) text.append(reinterpret_cast<const char*>(p) + 15, n - 15);
  else text.erase(n);  // inline where resize is a call
  return text;
}
inline std::string AdtWindowFixedText(const TAdtFieldDef& field, const uint8_t* record) {
  return AdtWindowFixedText(record + field.Offset, field.Width);
}

// The field's value; raises EADSDatabaseError naming the table for a value that cannot be
// decoded (an invalid date, a Numeric that is not a number, a bad memo reference).
TAdsValue AdtFieldValue(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo);

// The field's value converted as the field's As... accessors give it: the same results as the
// conversions below applied to AdtFieldValue, read straight from the record where the type allows.
std::string AdtFieldAsString(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo);
// As AdtFieldAsString, for a record in the file's window: a short Numeric field's text is made
// from its digits, not from the double they stand for.
std::string AdtWindowFieldAsString(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo);
int64_t AdtFieldAsInteger(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo);
double AdtFieldAsFloat(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo);
rtl::Currency AdtFieldAsCurrency(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo);
bool AdtFieldAsBoolean(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo);
rtl::TDateTime AdtFieldAsDateTime(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo);

// Conversions of a value of a field of type `type`, as the field's As... accessors give them.
// NULL gives "", 0, false. A text that is not a number raises rtl::EConvertError; a value
// that has no such form (a date as a Boolean) raises EADSDatabaseError.
std::string AdsValueToString(const TAdsValue& value, TAdtFieldType type);
int64_t AdsValueToInteger(const TAdsValue& value, const std::string& fieldName);
double AdsValueToFloat(const TAdsValue& value, const std::string& fieldName);
rtl::Currency AdsValueToCurrency(const TAdsValue& value, const std::string& fieldName);
bool AdsValueToBoolean(const TAdsValue& value, const std::string& fieldName);
rtl::TDateTime AdsValueToDateTime(const TAdsValue& value, const std::string& fieldName);

// Text forms: a date as m/d/yyyy, a time as h:nn:ss AM/PM, a date-time as both (the time left
// out at midnight), a float in at most 15 significant digits, currency without trailing zeros.
std::string AdsDateText(int64_t julianDay);
std::string AdsTimeText(int64_t msOfDay);
std::string AdsDateTimeText(int64_t julianDay, int64_t msOfDay);
std::string AdsFloatText(double value);
// AdsFloatText of the value of plain decimal parts.
std::string AdsDecimalText(const TAdtDecimal& decimal);
std::string AdsCurrencyText(rtl::Currency value);

// Order-preserving key bytes of one field: a NULL marker byte then a fixed-width image, so
// keys compare with memcmp. Raises EADSDatabaseError for a type that cannot be a key (memo,
// binary, Unicode text).
size_t AdtKeyWidth(const TAdtFile& file, const TAdtFieldDef& field);
void AdtEncodeKey(TAdtFile& file, const TAdtFieldDef& field, const uint8_t* record, uint32_t recNo, uint8_t* out);

// The key bytes of a value searched for (FindKey, SetRange), converted to the field's type. A
// text longer than the field is cut to it and marked `Longer`: it then sorts after every key
// equal to the part kept, so it never matches a stored value by its first bytes alone.
struct TAdsSearchPart {
  std::vector<uint8_t> Bytes;
  bool Longer = false;
};
TAdsSearchPart AdtEncodeSearchValue(const TAdtFile& file, const TAdtFieldDef& field, const TAdsValue& value);

}  // namespace ads

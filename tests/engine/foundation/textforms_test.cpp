// Text forms of values: canonical forms both ways, formatted forms, field buffers, rounding, names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "engine/foundation/textforms.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/formats.h"

using namespace trelsa;
using rtl::EncodeDate;
using rtl::EncodeTime;

namespace {

// Runs f and returns the message of the rtl::EConvertError it throws, or "no exception" when f
// returns normally. Any other exception type is not caught here, so an error of the wrong kind
// fails the test instead of being compared as a message.
std::string ConvertMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const rtl::EConvertError& e) {
    return e.Message();
  }
  return "no exception";
}

// Switches the process's decimal separator for one test and puts it back.
class DecimalComma {
 public:
  // The current separator is saved in the initializer before it is overwritten, so the destructor
  // writes back exactly what the test started with, also when an ASSERT leaves the scope early.
  DecimalComma() : FSaved(rtl::FormatSettings().DecimalSeparator) { rtl::FormatSettings().DecimalSeparator = ','; }
  ~DecimalComma() { rtl::FormatSettings().DecimalSeparator = FSaved; }

 private:
  // The separator in effect when the object was built; only the destructor reads it.
  char FSaved;
};

}  // namespace

TEST(TextForms, CanonicalTimesAndDates) {
  struct Case {
    bool use24;
    int h, n, s, ms;
    const char* text;
  };
  // The cases pin the formatter's rules. Seconds appear only when seconds or milliseconds are
  // non-zero. Milliseconds are always three digits, so 5 ms gives ".005". In the 12-hour form,
  // hour 0 is written "12 AM" and hour 12 is written "12 PM".
  const Case cases[] = {
      {true, 9, 5, 0, 0, "09:05"},
      {true, 9, 5, 7, 250, "09:05:07.250"},
      {true, 9, 5, 7, 0, "09:05:07"},
      // Milliseconds need their seconds, also when those are 0.
      {true, 9, 5, 0, 500, "09:05:00.500"},
      {true, 9, 5, 3, 5, "09:05:03.005"},
      {false, 0, 30, 0, 0, "12:30 AM"},
      {false, 12, 0, 0, 0, "12:00 PM"},
      {false, 23, 59, 59, 999, "11:59:59.999 PM"},
      {true, 23, 59, 59, 999, "23:59:59.999"},
  };
  for (const Case& c : cases) {
    TDateTime t = EncodeTime(c.h, c.n, c.s, c.ms);
    std::string text = FormatAnsiTime(c.use24, t);
    EXPECT_EQ(text, c.text);
    // The text reads back as the same time of day.
    EXPECT_NEAR(ParseAnsiTime(text), t, 1e-9) << text;
  }
  // A year below 1000 is padded to four digits.
  EXPECT_EQ(FormatAnsiDate(EncodeDate(799, 3, 5)), "0799-03-05");
  // The 0.99 fraction is a time close to midnight; the date form drops it instead of rounding up
  // to 2022-01-01.
  EXPECT_EQ(FormatAnsiDate(EncodeDate(2021, 12, 31) + 0.99), "2021-12-31");
  EXPECT_EQ(FormatAnsiDateTime(true, EncodeDate(2021, 3, 9) + EncodeTime(10, 0, 0, 0)), "2021-03-09 10:00");
  // Subtracting 18 hours from this pre-1899 date still shows 1850-01-02 at 06:00 PM. For these
  // values the whole part names the date and the size of the fraction gives the time.
  EXPECT_EQ(FormatAnsiDateTime(false, EncodeDate(1850, 1, 2) - EncodeTime(18, 0, 0, 0)), "1850-01-02 06:00 PM");
  EXPECT_EQ(ParseAnsiDate("0799-03-05"), EncodeDate(799, 3, 5));
  // Reading accepts one-digit month and day, although formatting always writes two digits.
  EXPECT_EQ(ParseAnsiDate("2021-3-9"), EncodeDate(2021, 3, 9));
}

TEST(TextForms, ParsingTimesReadsMillisecondsAsACount) {
  // "12:15 AM" is read as hour 0.
  EXPECT_NEAR(ParseAnsiTime("12:15 AM"), EncodeTime(0, 15, 0, 0), 1e-12);
  // "1:02:03.4 PM" becomes 13:02:03 plus 4 ms: the digits after the point are a millisecond count,
  // not a fraction of a second.
  EXPECT_NEAR(ParseAnsiTime("1:02:03.4 PM"), EncodeTime(13, 2, 3, 4), 1e-12);
  // The AM/PM marker may come before the time and may be lower case. In "pm 12:01", hour 12 with
  // PM stays 12.
  EXPECT_NEAR(ParseAnsiTime("pm 12:01"), EncodeTime(12, 1, 0, 0), 1e-12);
  EXPECT_NEAR(ParseAnsiTime("10:00:00.5"), EncodeTime(10, 0, 0, 5), 1e-12);
  EXPECT_NEAR(ParseAnsiDateTime("2021-03-09 10:00"), EncodeDate(2021, 3, 9) + EncodeTime(10, 0, 0, 0), 1e-9);
  // A time on its own gives a value whose date part is 0, and a date on its own gives a whole
  // number.
  EXPECT_NEAR(ParseAnsiDateTime("10:00"), EncodeTime(10, 0, 0, 0), 1e-12);
  EXPECT_EQ(ParseAnsiDateTime("2021-03-09"), EncodeDate(2021, 3, 9));
  // Before 1899 the time of day still counts forward from the date.
  TDateTime old = ParseAnsiDateTime("1850-01-02 18:00");
  // Parsing and then formatting a pre-1899 date-time gives back both the date and 18:00 unchanged.
  EXPECT_EQ(FormatAnsiDateTime(true, old), "1850-01-02 18:00");
}

TEST(TextForms, ConversionErrorMessages) {
  struct Case {
    std::function<void()> parse;
    const char* message;
  };
  // Each message quotes the input in single quotes and names the kind of value expected. The
  // date-time parsers always say "date and time", even when only the time part is bad (25:00). The
  // cases reject 2021-02-29 because 2021 is not a leap year, reject hour 13 with PM, and reject a
  // date-only text when a time format is also given.
  const Case cases[] = {
      {[] { ParseAnsiDate("2021/03/09"); }, "'2021/03/09' is not a valid date"},
      {[] { ParseAnsiDate("2021-02-29"); }, "'2021-02-29' is not a valid date"},
      {[] { ParseAnsiDate("2021-03"); }, "'2021-03' is not a valid date"},
      {[] { ParseAnsiTime("1000"); }, "'1000' is not a valid time"},
      {[] { ParseAnsiTime("24:00"); }, "'24:00' is not a valid time"},
      {[] { ParseAnsiTime("13:00 PM"); }, "'13:00 PM' is not a valid time"},
      {[] { ParseAnsiTime("10:x"); }, "'10:x' is not a valid time"},
      {[] { ParseAnsiDateTime("2021-03-09 25:00"); }, "'2021-03-09 25:00' is not a valid date and time"},
      {[] { ParseAnsiDateTime("yesterday"); }, "'yesterday' is not a valid date and time"},
      {[] { ParseAnsiBoolean("yes"); }, "'yes' is not a valid boolean"},
      {[] { ParseFormattedDate("31/31/21", "dd/mm/yy"); }, "'31/31/21' is not a valid date"},
      {[] { ParseFormattedTime("10-61", "hh-nn"); }, "'10-61' is not a valid time"},
      {[] { ParseFormattedDateTime("03/09/21", "mm/dd/yy", "hh:mm"); }, "'03/09/21' is not a valid date and time"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertMessage(c.parse), c.message);
}

TEST(TextForms, BooleansAndNumbers) {
  EXPECT_EQ(FormatAnsiBoolean(true), "True");
  EXPECT_EQ(FormatAnsiBoolean(false), "False");
  EXPECT_TRUE(ParseAnsiBoolean("true"));
  EXPECT_FALSE(ParseAnsiBoolean("FaLsE"));
  // Only true and false, in any letter case, count as booleans, so "1" is refused.
  EXPECT_FALSE(IsValidAnsiBoolean("1"));
  EXPECT_TRUE(IsValidAnsiDate("2021-03-09"));
  EXPECT_FALSE(IsValidAnsiTime("noon"));
  EXPECT_TRUE(IsValidAnsiDateTime("2021-03-09 10:00:01.5"));

  {
    // Inside this scope the process separator is ','. The Ansi forms still write and read '.',
    // FloatToLocalText follows the setting, and the *WithDecimal functions use only the character
    // passed to them.
    DecimalComma comma;
    EXPECT_EQ(FormatAnsiFloat(1.5), "1.5");
    // Currency is an integer scaled by 10000: -500 / 10000 = -0.05, written without trailing
    // zeros.
    EXPECT_EQ(FormatAnsiCurrency(-500), "-0.05");
    EXPECT_EQ(FloatToLocalText(1.5), "1,5");
    EXPECT_EQ(ParseAnsiFloat("2.25"), 2.25);
    EXPECT_EQ(ParseAnsiCurrency("12.3456"), 123456);
    EXPECT_EQ(FormatFloatWithDecimal('#', 0.5), "0#5");
    EXPECT_EQ(ParseFloatWithDecimal("7#25", '#'), 7.25);
    // "7;5" with ';' as the decimal character is 7.5, which is stored as 75000.
    EXPECT_EQ(ParseCurrencyWithDecimal("7;5", ';'), 75000);
  }
  // 1e15 switches to exponent form, while the 15-digit 123456789012345 just below it keeps plain
  // digits.
  EXPECT_EQ(FormatAnsiFloat(1e15), "1E15");
  EXPECT_EQ(FormatAnsiFloat(123456789012345.0), "123456789012345");
  // 0.1 + 0.2 is 0.30000000000000004 as a double, yet the formatter writes "0.3", so it uses fewer
  // digits than an exact round trip would need.
  EXPECT_EQ(FormatAnsiFloat(0.1 + 0.2), "0.3");
  EXPECT_EQ(FormatAnsiFloat(-0.00001), "-1E-5");
  EXPECT_FALSE(IsValidAnsiFloat("1,5"));
  // "1e30" is valid float text, but it is far beyond the largest currency value, about 9.22e14
  // (the Int64 maximum divided by 10000).
  EXPECT_FALSE(IsValidAnsiCurrency("1e30"));

  EXPECT_EQ(IntegerToText(-42), "-42");
  // The Int64 minimum has no positive counterpart, so it must print without being negated first.
  EXPECT_EQ(LargeIntToText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  // A leading space is accepted, but trailing characters throw.
  EXPECT_EQ(TextToInteger(" 17"), 17);
  EXPECT_THROW(TextToInteger("17x"), rtl::EConvertError);
  // The bounds are Int32 -2147483648..2147483647, SmallInt -32768..32767 and Word 0..65535; each
  // check here sits just inside or one past a bound.
  EXPECT_TRUE(IsValidIntegerText("-2147483648"));
  EXPECT_FALSE(IsValidIntegerText("2147483648"));
  EXPECT_TRUE(IsValidLargeIntText("2147483648"));
  EXPECT_TRUE(IsValidSmallIntText("-32768"));
  EXPECT_FALSE(IsValidSmallIntText("32768"));
  EXPECT_TRUE(IsValidWordText("65535"));
  EXPECT_FALSE(IsValidWordText("-1"));
}

TEST(TextForms, FormattedDatesAndTimes) {
  // With 2024 and 50, the two-digit year 21 reads as 2021 and 80 as 1980. With 0 in the last
  // argument, 21 still reads as 2021.
  EXPECT_EQ(ParseFormattedDate("03/09/21", "mm/dd/yy", 2024, 50), EncodeDate(2021, 3, 9));
  EXPECT_EQ(ParseFormattedDate("03/09/80", "mm/dd/yy", 2024, 50), EncodeDate(1980, 3, 9));
  EXPECT_EQ(ParseFormattedDate("03/09/21", "mm/dd/yy", 2024, 0), EncodeDate(2021, 3, 9));
  // The single letters d and m accept one-digit values, and spaces around the separators in the
  // format are matched in the text.
  EXPECT_EQ(ParseFormattedDate("09.03.2021", "d.m.yyyy", 2024, 50), EncodeDate(2021, 3, 9));
  EXPECT_EQ(ParseFormattedDate("2021 - 3 - 9", "yyyy - mm - dd", 2024, 50), EncodeDate(2021, 3, 9));
  // "mm" right after "hh" is read as minutes, not as a month.
  EXPECT_NEAR(ParseFormattedTime("10:30:15", "hh:mm:ss"), EncodeTime(10, 30, 15, 0), 1e-12);
  // As in ParseAnsiTime, "zzz" reads ".25" as 25 milliseconds.
  EXPECT_NEAR(ParseFormattedTime("10:30:15.25", "hh:mm:ss.zzz"), EncodeTime(10, 30, 15, 25), 1e-12);
  EXPECT_NEAR(ParseFormattedTime("12:05 AM", "h:mm AMPM"), EncodeTime(0, 5, 0, 0), 1e-12);
  // A time written with "nn" minutes reads back with its minutes.
  TDateTime t = EncodeTime(10, 47, 0, 0);
  EXPECT_NEAR(ParseFormattedTime(rtl::FormatDateTime("hh:nn", t), "hh:nn"), t, 1e-12);
  // A lower-case "am/pm" marker in the format accepts "pm" in the text.
  EXPECT_NEAR(ParseFormattedTime("1:05 pm", "h:mm am/pm"), EncodeTime(13, 5, 0, 0), 1e-12);
  // The date and time formats are passed separately; the text holds the date, a space, then the
  // time.
  EXPECT_NEAR(ParseFormattedDateTime("2021-03-09 1:05 PM", "yyyy-mm-dd", "h:mm AMPM"),
              EncodeDate(2021, 3, 9) + EncodeTime(13, 5, 0, 0), 1e-9);
}

TEST(TextForms, FieldBuffersConvertInPlace) {
  char buf[64];
  std::strcpy(buf, "2021-03-09");
  // Each converter overwrites the text in the buffer with the binary field value. A date field
  // becomes a 4-byte day number.
  ASSERT_TRUE(AnsiTextToDateTimeField(buf, sizeof(buf), FieldTypeDate));
  int32_t date;
  // memcpy reads the value from the char buffer without relying on its alignment.
  std::memcpy(&date, buf, 4);
  EXPECT_EQ(date, rtl::DateToDayNumber(2021, 3, 9));

  std::strcpy(buf, "13:02:03.004");
  ASSERT_TRUE(AnsiTextToDateTimeField(buf, sizeof(buf), FieldTypeTime));
  int32_t time;
  std::memcpy(&time, buf, 4);
  // A time field holds milliseconds since midnight: 13*3600000 + 2*60000 + 3004 = 46923004.
  EXPECT_EQ(time, 13 * 3600000 + 2 * 60000 + 3004);

  std::strcpy(buf, "2021-03-09 00:00:01");
  ASSERT_TRUE(AnsiTextToDateTimeField(buf, sizeof(buf), FieldTypeTimeStamp));
  double stamp;
  std::memcpy(&stamp, buf, 8);
  // A timestamp is a double of day number times 86400000 ms, plus 1000 ms for 00:00:01.
  EXPECT_EQ(stamp, static_cast<double>(rtl::DateToDayNumber(2021, 3, 9)) * 86400000 + 1000);

  // A bad text stores date-time 0 and says so.
  std::strcpy(buf, "not a date");
  // A failing call still writes a value into the buffer, so callers must check the result before
  // using the bytes.
  EXPECT_FALSE(AnsiTextToDateTimeField(buf, sizeof(buf), FieldTypeDate));
  std::memcpy(&date, buf, 4);
  EXPECT_EQ(date, 693594);
  // A text without its NUL inside the buffer is not read past the buffer.
  char unterminated[4] = {'1', '2', '3', '4'};
  // The size argument bounds the read; these 4 bytes hold no NUL, and the call returns false.
  EXPECT_FALSE(AnsiTextToDateTimeField(unterminated, sizeof(unterminated), FieldTypeDate));

  // Formatted, both ways.
  std::strcpy(buf, "09/03/2021");
  // "09/03/2021" read as dd/mm/yyyy and written back as yyyy.mm.dd gives 2021.03.09, which shows
  // that day and month came from their format positions.
  ASSERT_TRUE(FormattedTextToDateTimeField(buf, sizeof(buf), FieldTypeDate, "dd/mm/yyyy", "hh:nn"));
  ASSERT_TRUE(DateTimeFieldToFormattedText(buf, sizeof(buf), FieldTypeDate, "yyyy.mm.dd", "hh:nn"));
  EXPECT_STREQ(buf, "2021.03.09");
  // buf now holds text, so the earlier timestamp (2021-03-09 00:00:01) is copied in again.
  std::memcpy(buf, &stamp, 8);
  ASSERT_TRUE(DateTimeFieldToFormattedText(buf, sizeof(buf), FieldTypeTimeStamp, "m/d/yyyy", "hh:nn:ss"));
  EXPECT_STREQ(buf, "3/9/2021 00:00:01");
  time = 13 * 3600000 + 5 * 60000;
  std::memcpy(buf, &time, 4);
  // A time field ignores the empty date format; 13:05 in the "h:mm AMPM" form is "1:05 PM".
  ASSERT_TRUE(DateTimeFieldToFormattedText(buf, sizeof(buf), FieldTypeTime, "", "h:mm AMPM"));
  EXPECT_STREQ(buf, "1:05 PM");
  // Text that does not fit the buffer: empty text and False.
  std::memcpy(buf, &stamp, 8);
  // "2021-03-09 00:00:01" needs 19 characters plus a NUL, more than the 10 bytes allowed.
  EXPECT_FALSE(DateTimeFieldToFormattedText(buf, 10, FieldTypeTimeStamp, "yyyy-mm-dd", "hh:nn:ss"));
  EXPECT_STREQ(buf, "");

  // Numbers with a chosen decimal character.
  std::strcpy(buf, "12,5");
  ASSERT_TRUE(TextToNumericField(buf, sizeof(buf), FieldTypeFloat, ','));
  double d;
  std::memcpy(&d, buf, 8);
  EXPECT_EQ(d, 12.5);
  ASSERT_TRUE(NumericFieldToText(buf, sizeof(buf), FieldTypeFloat, ','));
  EXPECT_STREQ(buf, "12,5");
  std::strcpy(buf, "-3,1416");
  // A BCD field holds "-3,1416" as -3.1416; BCDToCurrency scales it to -31416.
  ASSERT_TRUE(TextToNumericField(buf, sizeof(buf), FieldTypeBCD, ','));
  EXPECT_EQ(BCDToCurrency(rtl::BcdFromBytes(reinterpret_cast<uint8_t*>(buf))), -31416);
  ASSERT_TRUE(NumericFieldToText(buf, sizeof(buf), FieldTypeBCD, ','));
  EXPECT_STREQ(buf, "-3,1416");
  std::strcpy(buf, "abc");
  // A float text that does not parse stores 0.0 and returns false.
  EXPECT_FALSE(TextToNumericField(buf, sizeof(buf), FieldTypeFloat, '.'));
  std::memcpy(&d, buf, 8);
  EXPECT_EQ(d, 0.0);
  // Other types are left alone.
  std::strcpy(buf, "keep");
  // Type codes a converter does not handle return true and leave the bytes unchanged.
  EXPECT_TRUE(TextToNumericField(buf, sizeof(buf), 6, '.'));
  EXPECT_TRUE(AnsiTextToDateTimeField(buf, sizeof(buf), 1));
  EXPECT_STREQ(buf, "keep");
}

TEST(TextForms, RoundingAndTruncation) {
  struct FloatCase {
    double (*f)(int, double);
    int decimals;
    double x, expected;
  };
  // Truncation goes toward zero (-2.9 gives -2). Rounding takes halves away from zero (2.5 gives
  // 3, -2.5 gives -3, -1.125 gives -1.13). Asking for 25 decimals leaves 0.5 as it is. 1e19 is
  // already above Int64's 9.22e18 before any scaling. In the 4-decimal case, 123456789012.3456789
  // * 10^4 is about 1.23e15, which fits.
  const FloatCase cases[] = {
      {TruncateFloat, 2, 2.678, 2.67},  {TruncateFloat, 2, -2.678, -2.67}, {TruncateFloat, 0, -2.9, -2.0},
      {RoundFloat, 1, 0.25, 0.3},       {RoundFloat, 0, -2.5, -3.0},       {RoundFloat, 0, 2.5, 3.0},
      {RoundFloat, 2, -1.125, -1.13},   {RoundFloat, 25, 0.5, 0.5},        {TruncateFloat, 0, 0.0, 0.0},
      // Far outside the Int64 range: unchanged instead of overflowing.
      {TruncateFloat, 0, 1e300, 1e300}, {RoundFloat, 0, -1e300, -1e300},   {TruncateFloat, 2, 1e19, 1e19},
      {RoundFloat, 4, 123456789012.3456789, 123456789012.3457},          {TruncateFloat, 20, 1e-30, 0.0},
  };
  // EXPECT_DOUBLE_EQ allows a few ULPs, which is needed because results like 2.67 have no exact
  // binary form.
  for (const FloatCase& c : cases) EXPECT_DOUBLE_EQ(c.f(c.decimals, c.x), c.expected) << c.decimals << ' ' << c.x;

  // 12350 is 1.2350; rounded to 2 decimals it gives 1.24 (12400), with the same
  // halves-away-from-zero rule for negative values.
  EXPECT_EQ(RoundCurrency(2, 12350), 12400);
  EXPECT_EQ(RoundCurrency(2, -12350), -12400);
  EXPECT_EQ(RoundCurrency(2, 12349), 12300);
  EXPECT_EQ(TruncateCurrency(2, 12399), 12300);
  // With 0 decimals, -1.2399 truncates to -1, which is -10000.
  EXPECT_EQ(TruncateCurrency(0, -12399), -10000);
  // 9 decimals exceed the four that currency keeps, so the value is unchanged.
  EXPECT_EQ(RoundCurrency(9, 12345), 12345);
  EXPECT_EQ(TruncateCurrency(9, 12345), 12345);
  // The Int64 maximum ends in 5807, which is 0.5807 and would round up past the largest Int64; the
  // call throws instead of wrapping.
  EXPECT_THROW(RoundCurrency(0, std::numeric_limits<int64_t>::max()), rtl::EMathError);
}

TEST(TextForms, CurrencyBcdAndHelpers) {
  rtl::TBcd bcd;
  CurrencyToBCD(bcd, 123450);
  // BcdToStr drops the trailing zero: 123450 is 12.3450, shown as "12.345".
  EXPECT_EQ(rtl::BcdToStr(bcd), "12.345");
  EXPECT_EQ(BCDToCurrency(bcd), 123450);
  // A default TBcd reads as 0.
  EXPECT_EQ(BCDToCurrency(rtl::TBcd{}), 0);

  EXPECT_EQ(UpgradeBCDValue(123452), 1234500);
  EXPECT_EQ(UpgradeBCDValue(-52), -500);
  EXPECT_EQ(UpgradeBCDValue(0), 0);
  EXPECT_EQ(UpgradeBCDValue(70), 70000);
  {
    DecimalComma comma;
    // The same result under a decimal comma shows that this conversion does not follow the process
    // separator.
    EXPECT_EQ(UpgradeBCDValue(123452), 1234500);
  }

  // The count wraps from the Int32 maximum to 1, skipping 0 and the negative values.
  EXPECT_EQ(NextUpdateCount(2147483647), 1);
  EXPECT_EQ(NextUpdateCount(5), 6);
  EXPECT_EQ(NegateInteger(7), -7);
  EXPECT_EQ(MaxInteger(-1, 3), 3);
  EXPECT_EQ(MinCurrency(-1, 3), -1);
  EXPECT_EQ(MaxFloat(-0.5, -1.5), -0.5);
  void* block = std::malloc(16);
  // FreeMemAndNil frees the block and sets the pointer to null; the second call, on the null
  // pointer, is expected to do nothing.
  FreeMemAndNil(block);
  EXPECT_EQ(block, nullptr);
  FreeMemAndNil(block);
}

TEST(TextForms, Names) {
  EXPECT_EQ(OptimizeLevelName(olPartial), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(JoinTypeName(jtLeftOuter), "LEFT OUTER JOIN");
  // An enum value with no name gives an empty string.
  EXPECT_EQ(JoinTypeName(static_cast<TJoinType>(9)), "");
  EXPECT_EQ(MergeTypeName(mtIntersectAll), "INTERSECT ALL");
  EXPECT_EQ(MergeTypeName(mtNone), "");
  struct Case {
    uint8_t type, sub;
    int32_t size, decimals;
    const char* text;
  };
  // The sub-type picks among names of one type (3 with 22, 26 or 0 gives MEMO, GRAPHIC or BLOB).
  // VARCHAR, CHAR and WIDECHAR show their size minus one (31 gives 30), while BYTES and VARBYTES
  // show their size as it is. Type 13 has no name.
  const Case cases[] = {
      {1, 0, 31, 0, "VARCHAR(30)"}, {1, 31, 11, 0, "CHAR(10)"}, {1, 32, 21, 0, "WIDECHAR(20)"}, {1, 50, 39, 0, "GUID"},
      {2, 0, 4, 0, "DATE"},         {3, 22, 4, 0, "MEMO"},      {3, 26, 4, 0, "GRAPHIC"},       {3, 0, 4, 0, "BLOB"},
      {4, 0, 2, 0, "BOOLEAN"},      {5, 0, 2, 0, "SMALLINT"},   {6, 29, 4, 0, "AUTOINC"},       {6, 0, 4, 0, "INTEGER"},
      {7, 21, 8, 0, "MONEY"},       {7, 0, 8, 0, "FLOAT"},      {8, 0, 34, 2, "DECIMAL(0,2)"},  {9, 0, 16, 0, "BYTES(16)"},
      {10, 0, 4, 0, "TIME"},        {11, 0, 8, 0, "TIMESTAMP"}, {12, 0, 2, 0, "WORD"},          {15, 0, 100, 0, "VARBYTES(100)"},
      {18, 0, 8, 0, "LARGEINT"},    {13, 0, 8, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DataTypeToSQL(c.type, c.sub, c.size, c.decimals), c.text);
}

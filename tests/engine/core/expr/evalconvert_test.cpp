// Value conversion between field types: the converter, the constant folder's cast and the
// assignment between nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/exprtoken.h"
#include "tests/engine/core/eval_test_support.h"
#include "platform/rtl/formats.h"

using namespace trelsa;

namespace {

// TBuf is a 128-byte zeroed scratch buffer. Each test writes a source value at offset 0, converts
// it in place through the same pointer, and reads the result back from those same bytes.
struct TBuf {
  // 128 bytes is enough for the widest value these tests put through: the 34-byte BCD and the
  // 40-byte text destination.
  std::vector<uint8_t> B = std::vector<uint8_t>(128, 0);
  template <typename T>
  TBuf& Put(T v) {
    // Only the first sizeof v bytes are overwritten, and the rest keep what they held, which is
    // what lets the truncation test check byte 8 afterwards.
    std::memcpy(B.data(), &v, sizeof v);
    return *this;
  }
  TBuf& Text(const std::string& s) {
    // The terminating NUL is copied too, so a shorter text written over a longer one still reads
    // back alone through Str.
    std::memcpy(B.data(), s.c_str(), s.size() + 1);
    return *this;
  }
  template <typename T>
  T Get() const {
    T v;
    std::memcpy(&v, B.data(), sizeof v);
    return v;
  }
  // Str reads up to the first NUL, so it depends on the converter leaving its text result
  // terminated inside the buffer.
  std::string Str() const { return reinterpret_cast<const char*>(B.data()); }
};

// Restores the process's decimal separator when a test changed it.
struct TDecimalSeparator {
  // The default member initializer runs before the constructor body, so Saved holds the separator
  // from before the change.
  char Saved = rtl::FormatSettings().DecimalSeparator;
  explicit TDecimalSeparator(char c) { rtl::FormatSettings().DecimalSeparator = c; }
  ~TDecimalSeparator() { rtl::FormatSettings().DecimalSeparator = Saved; }
};

}  // namespace

// Text source sizes count the terminating NUL: "-1234" is passed as 6 and "2020-03-01" as 11. A
// false return still leaves a defined value in the destination bytes.
TEST(ConvertFieldValueTest, TextToTypes) {
  TBuf b;
  EXPECT_FALSE(ConvertFieldValue(ftype::String, 4, 0, ftype::Integer, 4, 0, b.Text("abc").B.data()));
  EXPECT_EQ(b.Get<int32_t>(), 0);
  EXPECT_TRUE(ConvertFieldValue(ftype::String, 6, 0, ftype::Integer, 4, 0, b.Text("-1234").B.data()));
  EXPECT_EQ(b.Get<int32_t>(), -1234);
  // 70000 is 0x11170, so only 0x1170, which is 4464, is kept.
  EXPECT_TRUE(ConvertFieldValue(ftype::String, 6, 0, ftype::SmallInt, 2, 0, b.Text("70000").B.data()));
  EXPECT_EQ(b.Get<int16_t>(), int16_t(70000 & 0xFFFF));  // the low 16 bits, no range check
  // The lowest largeint parses, but its magnitude as a positive number (one past INT64_MAX) is
  // refused on the next call.
  EXPECT_TRUE(ConvertFieldValue(ftype::String, 21, 0, ftype::LargeInt, 8, 0,
                                b.Text("-9223372036854775808").B.data()));
  EXPECT_EQ(b.Get<int64_t>(), INT64_MIN);
  EXPECT_FALSE(ConvertFieldValue(ftype::String, 21, 0, ftype::LargeInt, 8, 0,
                                 b.Text("9223372036854775808").B.data()));
  EXPECT_TRUE(ConvertFieldValue(ftype::String, 5, 0, ftype::Float, 8, 0, b.Text("12.5").B.data()));
  EXPECT_EQ(b.Get<double>(), 12.5);
  EXPECT_TRUE(ConvertFieldValue(ftype::String, 5, 0, ftype::Boolean, 2, 0, b.Text("true").B.data()));
  EXPECT_EQ(b.Get<uint16_t>(), 1);
  // Text dates in yyyy-mm-dd form become the same day number that DayNumber computes.
  EXPECT_TRUE(ConvertFieldValue(ftype::String, 11, 0, ftype::Date, 4, 0, b.Text("2020-03-01").B.data()));
  EXPECT_EQ(b.Get<int32_t>(), evaltest::DayNumber(2020, 3, 1));
  // A failed date conversion writes DateDelta rather than zero.
  EXPECT_FALSE(ConvertFieldValue(ftype::String, 4, 0, ftype::Date, 4, 0, b.Text("bad").B.data()));
  EXPECT_EQ(b.Get<int32_t>(), DateDelta);  // 30 December 1899
  // A failed timestamp conversion also writes a fixed nonzero value into the buffer.
  EXPECT_FALSE(ConvertFieldValue(ftype::String, 4, 0, ftype::TimeStamp, 8, 0, b.Text("bad").B.data()));
  EXPECT_EQ(b.Get<double>(), 59926521600000.0);
  // "10:30" becomes milliseconds since midnight: 10.5 h × 3,600,000 = 37,800,000.
  EXPECT_TRUE(ConvertFieldValue(ftype::String, 6, 0, ftype::Time, 4, 0, b.Text("10:30").B.data()));
  EXPECT_EQ(b.Get<int32_t>(), 37800000);
}

// Text to BCD is read with the process's decimal separator, while text to Float refuses the comma
// even while it is the separator.
TEST(ConvertFieldValueTest, TextToBCDFollowsTheRegionalSeparator) {
  TBuf b;
  {
    TDecimalSeparator comma(',');
    EXPECT_TRUE(ConvertFieldValue(ftype::String, 5, 0, ftype::BCD, 34, 2, b.Text("12,5").B.data()));
    // BCD values read back scaled by 10,000, so 12.5 is 125000.
    EXPECT_EQ(ReadBCDCurrency(b.B.data()), 125000);
    EXPECT_FALSE(ConvertFieldValue(ftype::String, 5, 0, ftype::Float, 8, 0, b.Text("12,5").B.data()));
  }
  // The inner scope has ended, so the separator is restored before this Float conversion runs.
  EXPECT_TRUE(ConvertFieldValue(ftype::String, 5, 0, ftype::Float, 8, 0, b.Text("12.5").B.data()));
  EXPECT_EQ(b.Get<double>(), 12.5);
}

TEST(ConvertFieldValueTest, NumbersBetweenTypes) {
  TBuf b;
  // The 16 bits are reinterpreted, not range checked: 60000 − 65536 = −5536.
  EXPECT_TRUE(ConvertFieldValue(ftype::Word, 2, 0, ftype::SmallInt, 2, 0, b.Put<uint16_t>(60000).B.data()));
  EXPECT_EQ(b.Get<int16_t>(), -5536);
  EXPECT_TRUE(ConvertFieldValue(ftype::SmallInt, 2, 0, ftype::Word, 2, 0, b.Put<int16_t>(-1).B.data()));
  EXPECT_EQ(b.Get<uint16_t>(), 65535);
  // Any nonzero integer becomes TRUE, stored as the 2-byte value 1.
  EXPECT_TRUE(ConvertFieldValue(ftype::Integer, 4, 0, ftype::Boolean, 2, 0, b.Put<int32_t>(5).B.data()));
  EXPECT_EQ(b.Get<uint16_t>(), 1);
  EXPECT_TRUE(ConvertFieldValue(ftype::Integer, 4, 0, ftype::Boolean, 2, 0, b.Put<int32_t>(0).B.data()));
  EXPECT_EQ(b.Get<uint16_t>(), 0);
  // The fraction is dropped toward zero, so −1.9 gives −1, not −2.
  EXPECT_TRUE(ConvertFieldValue(ftype::Float, 8, 0, ftype::Integer, 4, 0, b.Put<double>(-1.9).B.data()));
  EXPECT_EQ(b.Get<int32_t>(), -1);
  // 1e19 is beyond the largeint range, so the conversion fails and writes 0.
  EXPECT_FALSE(ConvertFieldValue(ftype::Float, 8, 0, ftype::LargeInt, 8, 0, b.Put<double>(1e19).B.data()));
  EXPECT_EQ(b.Get<int64_t>(), 0);
  // INT64_MAX cannot be held as BCD with two places, so the conversion is refused.
  EXPECT_FALSE(ConvertFieldValue(ftype::LargeInt, 8, 0, ftype::BCD, 34, 2, b.Put<int64_t>(INT64_MAX).B.data()));
  EXPECT_TRUE(ConvertFieldValue(ftype::Integer, 4, 0, ftype::BCD, 34, 2, b.Put<int32_t>(-3).B.data()));
  EXPECT_EQ(ReadBCDCurrency(b.B.data()), -30000);
  // The buffer still holds the −30000 BCD from the line above, so this step depends on that order.
  EXPECT_TRUE(ConvertFieldValue(ftype::BCD, 34, 2, ftype::Integer, 4, 0, b.B.data()));
  EXPECT_EQ(b.Get<int32_t>(), -3);
  EXPECT_TRUE(ConvertFieldValue(ftype::Integer, 4, 0, ftype::String, 12, 0, b.Put<int32_t>(-42).B.data()));
  EXPECT_EQ(b.Str(), "-42");
  // Integer to Date is refused and leaves DateDelta, as a failed text date does.
  EXPECT_FALSE(ConvertFieldValue(ftype::Integer, 4, 0, ftype::Date, 4, 0, b.Put<int32_t>(5).B.data()));
  EXPECT_EQ(b.Get<int32_t>(), DateDelta);
}

TEST(ConvertFieldValueTest, DatesTimesAndText) {
  TBuf b;
  int32_t day = evaltest::DayNumber(2020, 3, 1);
  EXPECT_TRUE(ConvertFieldValue(ftype::Date, 4, 0, ftype::String, 11, 0, b.Put<int32_t>(day).B.data()));
  EXPECT_EQ(b.Str(), "2020-03-01");
  // Day 0 cannot be formatted, so the conversion fails and leaves an empty text.
  EXPECT_FALSE(ConvertFieldValue(ftype::Date, 4, 0, ftype::String, 11, 0, b.Put<int32_t>(0).B.data()));
  EXPECT_EQ(b.Str(), "");
  // A date becomes a timestamp at its midnight: day × 86,400,000 ms.
  EXPECT_TRUE(ConvertFieldValue(ftype::Date, 4, 0, ftype::TimeStamp, 8, 0, b.Put<int32_t>(day).B.data()));
  EXPECT_EQ(b.Get<double>(), double(day) * 86400000.0);
  // The stamp is 10:30 plus 0.4 ms. The conversions below drop the fraction for Time and the whole
  // time of day for Date.
  double stamp = double(day) * 86400000.0 + 37800000.4;
  EXPECT_TRUE(ConvertFieldValue(ftype::TimeStamp, 8, 0, ftype::Time, 4, 0, b.Put<double>(stamp).B.data()));
  EXPECT_EQ(b.Get<int32_t>(), 37800000);
  EXPECT_TRUE(ConvertFieldValue(ftype::TimeStamp, 8, 0, ftype::Date, 4, 0, b.Put<double>(stamp).B.data()));
  EXPECT_EQ(b.Get<int32_t>(), day);
  EXPECT_TRUE(ConvertFieldValue(ftype::TimeStamp, 8, 0, ftype::String, 40, 0, b.Put<double>(stamp).B.data()));
  EXPECT_EQ(b.Str(), "2020-03-01 10:30");
  // A time becomes a timestamp of today.
  int32_t today, now;
  // Today is read before the conversion. The day may differ by one if midnight passes between the
  // two readings.
  LocalNowDayTime(today, now);
  EXPECT_TRUE(ConvertFieldValue(ftype::Time, 4, 0, ftype::TimeStamp, 8, 0, b.Put<int32_t>(37800000).B.data()));
  int32_t gotDay, gotTime;
  SplitTimeStamp(b.Get<double>(), gotDay, gotTime);
  EXPECT_EQ(gotTime, 37800000);
  EXPECT_LE(std::abs(gotDay - today), 1);
}

TEST(ConvertFieldValueTest, TextIsCutAndNeverWrittenPastDestSize) {
  TBuf b;
  // A destination size of 6 keeps 5 characters and the NUL.
  EXPECT_TRUE(ConvertFieldValue(ftype::String, 11, 0, ftype::String, 6, 0, b.Text("abcdefghij").B.data()));
  EXPECT_EQ(b.Str(), "abcde");
  // A text result longer than the destination is cut, with its NUL inside DestSize.
  std::memset(b.B.data(), 0x55, b.B.size());
  b.Put<double>(-1234.5678);
  // A size of 5 leaves room for 4 characters and the NUL, so "-1234.5678" becomes "-123".
  EXPECT_TRUE(ConvertFieldValue(ftype::Float, 8, 0, ftype::String, 5, 0, b.B.data()));
  EXPECT_EQ(b.Str(), "-123");
  EXPECT_EQ(b.B[8], 0x55);  // the source took bytes 0 to 7; nothing beyond is touched
  b.Put<uint16_t>(1);
  // TRUE as text is cut to the 2 characters that fit before the NUL in a size of 3.
  EXPECT_TRUE(ConvertFieldValue(ftype::Boolean, 2, 0, ftype::String, 3, 0, b.B.data()));
  EXPECT_EQ(b.Str(), "Tr");
}

// CastValue folds a value into the destination type and sets clamped when the stored value differs
// from the source, whether by range or by a lost fraction.
TEST(CastValueTest, FoldsAndReportsValuesThatDoNotFit) {
  struct Case {
    uint8_t SourceType;
    double Source;
    uint8_t DestType;
    int64_t Expected;
    bool Clamped;
  } cases[] = {
      {ftype::Word, 60000, ftype::SmallInt, 32767, true},
      {ftype::Integer, 70000, ftype::SmallInt, 32767, true},
      {ftype::Integer, -70000, ftype::SmallInt, -32768, true},
      {ftype::Integer, 1234, ftype::SmallInt, 1234, false},
      {ftype::Float, 1.9, ftype::Integer, 1, true},  // a lost fraction is reported too
      {ftype::Float, -1.9, ftype::Integer, -1, true},
      {ftype::Float, 3.0, ftype::Integer, 3, false},
      {ftype::LargeInt, 5e9, ftype::Integer, 2147483647, true},
      {ftype::Integer, -1, ftype::Word, 0, true},
      {ftype::SmallInt, -1, ftype::Word, 0, true},
      {ftype::Integer, 70000, ftype::Word, 65535, true},
      {ftype::Float, 1e30, ftype::LargeInt, INT64_MAX, true},
      {ftype::Integer, 7, ftype::LargeInt, 7, false},
  };
  for (const Case& c : cases) {
    TBuf src, dst;
    // The source is stored at its own width. Float cases fall to the 8-byte double.
    switch (c.SourceType) {
      case ftype::Word: src.Put<uint16_t>(uint16_t(c.Source)); break;
      case ftype::SmallInt: src.Put<int16_t>(int16_t(c.Source)); break;
      case ftype::Integer: src.Put<int32_t>(int32_t(c.Source)); break;
      case ftype::LargeInt: src.Put<int64_t>(int64_t(c.Source)); break;
      default: src.Put<double>(c.Source); break;
    }
    // The flag starts at the opposite of the expected answer, so a pass proves CastValue set it
    // either way rather than leaving it alone.
    bool clamped = !c.Clamped;
    CastValue(c.SourceType, src.B.data(), c.DestType, 0, dst.B.data(), clamped);
    // The result is read at the destination's width. Any type not listed here is read as 8 bytes.
    int64_t got = c.DestType == ftype::SmallInt ? dst.Get<int16_t>()
                  : c.DestType == ftype::Word   ? dst.Get<uint16_t>()
                  : c.DestType == ftype::Integer ? dst.Get<int32_t>()
                                                 : dst.Get<int64_t>();
    EXPECT_EQ(got, c.Expected) << int(c.SourceType) << " " << c.Source;
    EXPECT_EQ(clamped, c.Clamped) << int(c.SourceType) << " " << c.Source;
  }
  TBuf src, dst;
  bool clamped = true;
  // 1.25 is exact at two places, giving 12500 with nothing reported.
  CastValue(ftype::Float, src.Put<double>(1.25).B.data(), ftype::BCD, 2, dst.B.data(), clamped);
  EXPECT_EQ(ReadBCDCurrency(dst.B.data()), 12500);
  EXPECT_FALSE(clamped);
  // 1.23456 has more digits than four places hold, so the loss is reported.
  CastValue(ftype::Float, src.Put<double>(1.23456).B.data(), ftype::BCD, 4, dst.B.data(), clamped);
  EXPECT_TRUE(clamped);
  int32_t day = evaltest::DayNumber(2020, 3, 1);
  CastValue(ftype::Date, src.Put<int32_t>(day).B.data(), ftype::TimeStamp, 0, dst.B.data(), clamped);
  EXPECT_EQ(dst.Get<double>(), double(day) * 86400000.0);
  // One millisecond past midnight is dropped when folding to a date, and that loss counts as
  // clamped.
  CastValue(ftype::TimeStamp, src.Put<double>(double(day) * 86400000.0 + 1).B.data(), ftype::Date, 0,
            dst.B.data(), clamped);
  EXPECT_EQ(dst.Get<int32_t>(), day);
  EXPECT_TRUE(clamped);
}

// AssignConvertedValue converts the source node's value into the destination node's type and size.
TEST(AssignConvertedValueTest, NullsFailuresAndLongValues) {
  TExpToken src, dst;
  src.SetStringValue("abc");
  dst.SetDataType(ftype::Integer);
  dst.SetDataSize(4);
  // A conversion that fails leaves the destination NULL rather than holding a partial value.
  AssignConvertedValue(&dst, &src);
  EXPECT_TRUE(dst.GetIsNull());  // CAST('abc' AS INTEGER) is NULL

  // Values longer than 513 bytes convert whole and are copied back whole.
  std::string longText(3000, 'x');
  longText += "END";
  src.SetStringValue(longText);
  // The 3003 characters and their NUL fit in 4000 bytes, so the text arrives whole.
  TExpToken wide;
  wide.SetDataType(ftype::String);
  wide.SetDataSize(4000);
  AssignConvertedValue(&wide, &src);
  EXPECT_FALSE(wide.GetIsNull());
  EXPECT_EQ(wide.StringValue(), longText);
  TExpToken narrow;
  narrow.SetDataType(ftype::String);
  narrow.SetDataSize(2000);
  // 2000 bytes hold 1999 characters and the NUL, so the tail, including "END", is lost.
  AssignConvertedValue(&narrow, &src);
  EXPECT_EQ(narrow.StringValue(), std::string(1999, 'x'));

  TExpToken boolean;
  boolean.SetDataType(ftype::Boolean);
  boolean.SetDataSize(2);
  TExpToken number;
  number.SetDataType(ftype::Integer);
  number.SetDataSize(4);
  int32_t v = 0x10000;  // low 16 bits zero: still TRUE
  std::memcpy(number.Value(), &v, 4);
  // The whole 32-bit value is tested for nonzero, not just the 2 bytes a boolean occupies.
  AssignConvertedValue(&boolean, &number);
  uint16_t b;
  std::memcpy(&b, boolean.Value(), 2);
  EXPECT_EQ(b, 1);

  TExpToken memo;
  // The memo destination has no size set, and it takes its size from the source.
  memo.SetDataType(ftype::Blob);
  memo.SetSubType(fsub::Memo);
  src.SetStringValue("hello");
  AssignConvertedValue(&memo, &src);
  EXPECT_EQ(memo.GetDataSize(), 7);  // source size plus a NUL for the memo
  EXPECT_STREQ(reinterpret_cast<const char*>(memo.Value()), "hello");
  // A NULL source makes the memo NULL and shrinks its size to 1.
  src.SetIsNull(true);
  AssignConvertedValue(&memo, &src);
  EXPECT_TRUE(memo.GetIsNull());
  EXPECT_EQ(memo.GetDataSize(), 1);
}

TEST(ValueReadersTest, BooleansSignsAndNumbers) {
  // Any nonzero word normalises to 1.
  EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
  EXPECT_EQ(NormalizeBoolean(1), 1);
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(SignOf(-5), -1);
  EXPECT_EQ(SignOf(0), 0);
  EXPECT_EQ(SignOf(9), 1);
  uint16_t w = 65535;
  // 0x100000005 reads as 5, so the 1 above bit 32 is not kept by ValueAsInteger.
  int64_t big = 0x100000005;
  EXPECT_EQ(ValueAsInteger(ftype::Word, &w), 65535);
  EXPECT_EQ(ValueAsInteger(ftype::LargeInt, &big), 5);
  // A Float source given to ValueAsInteger reads as 0 here.
  EXPECT_EQ(ValueAsInteger(ftype::Float, &big), 0);
  uint8_t bcd[34];
  WriteBCDCurrency(bcd, 12345, 2);  // 1.2345 kept at two places
  // The BCD keeps two places, so 1.2345 reads back as 1.23.
  EXPECT_DOUBLE_EQ(ValueAsFloat(ftype::BCD, bcd), 1.23);
}

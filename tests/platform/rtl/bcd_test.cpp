// The stored 34-byte BCD and its conversions to and from currency.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/rtl/sysutils.h"

using namespace rtl;

namespace {

// Serializes a TBcd into its 34-byte stored form for comparison.
std::vector<uint8_t> Bytes(const TBcd& bcd) {
  std::vector<uint8_t> out(34);
  BcdToBytes(bcd, out.data());
  return out;
}

// Builds the stored form: byte 0 is the digit count, byte 1 holds the places with 0x80 marking a
// negative value, and the digits follow packed two per byte, high nibble first, with the rest
// zero.
std::vector<uint8_t> Expected(uint8_t precision, uint8_t signPlaces, std::vector<uint8_t> digitBytes) {
  std::vector<uint8_t> out(34, 0);
  out[0] = precision;
  out[1] = signPlaces;
  for (size_t i = 0; i < digitBytes.size(); ++i) out[2 + i] = digitBytes[i];
  return out;
}

}  // namespace

// Trailing fractional zeros are dropped. For example, 123.4500 stores as the five digits 12345
// with two places, packed as 12 34 50, and zero keeps a single 0 digit.
TEST(Bcd, StoredBytesOfKnownValues) {
  struct Case {
    Currency value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, Expected(1, 0, {0x00})},
      {123 * CurrencyScale + 4500, Expected(5, 2, {0x12, 0x34, 0x50})},        // 123.45
      {-(123 * CurrencyScale + 4500), Expected(5, 0x82, {0x12, 0x34, 0x50})},  // -123.45
      {5000, Expected(1, 1, {0x50})},                                          // 0.5
      {1, Expected(4, 4, {0x00, 0x01})},                                       // 0.0001
      {100 * CurrencyScale, Expected(3, 0, {0x10, 0x00})},                     // 100
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bytes(CurrToBcd(c.value)), c.bytes) << c.value;
    EXPECT_EQ(BcdToCurr(BcdFromBytes(c.bytes.data())), c.value) << c.value;
  }
}

TEST(Bcd, CurrencyRoundTripsAtTheEnds) {
  // INT64_MIN has no positive counterpart, so it checks that negation is never needed on the way
  // through.
  for (Currency v : {INT64_MAX, INT64_MIN, INT64_MIN + 1, Currency{-1}, Currency{987654321}}) {
    EXPECT_EQ(BcdToCurr(CurrToBcd(v)), v);
  }
}

TEST(Bcd, TextForms) {
  // Leading and trailing zeros are trimmed, and negative zero prints as "0".
  EXPECT_EQ(BcdToStr(StrToBcd("-0012.3400")), "-12.34");
  EXPECT_EQ(BcdToStr(StrToBcd("-0")), "0");
  EXPECT_EQ(BcdToStr(StrToBcd(".5")), "0.5");
  EXPECT_THROW(StrToBcd("12a"), EConvertError);
  EXPECT_THROW(StrToBcd(""), EConvertError);
  EXPECT_THROW(StrToBcd("1.2.3"), EConvertError);
}

TEST(Bcd, ExtraPlacesRoundHalfAwayFromZero) {
  // 1.00005 has a fifth place, and rounding half away from zero gives 1.0001, that is 10001.
  // StrToCurr in the formats test rounds half to even instead.
  EXPECT_EQ(BcdToCurr(StrToBcd("1.00005")), 10001);
  EXPECT_EQ(BcdToCurr(StrToBcd("-1.00005")), -10001);
  EXPECT_EQ(BcdToCurr(StrToBcd("1.00004")), 10000);
}

TEST(Bcd, OutOfCurrencyRangeOrMalformedRaises) {
  // The currency maximum is INT64_MAX / 10000 = 922337203685477.5807, so this whole number is one
  // step too high.
  EXPECT_THROW(BcdToCurr(StrToBcd("922337203685478")), EConvertError);  // above 922337203685477.5807
  EXPECT_NO_THROW(BcdToCurr(StrToBcd("922337203685477.5807")));
  EXPECT_THROW(BcdToCurr(StrToBcd("922337203685477.5808")), EConvertError);
  EXPECT_EQ(BcdToCurr(StrToBcd("-922337203685477.5808")), INT64_MIN);

  TBcd bad = CurrToBcd(10000);
  // The high nibble of the first fraction byte holds the first digit, and 0xA is ten.
  bad.Fraction[0] = 0xA0;  // a nibble above 9
  EXPECT_THROW(BcdToCurr(bad), EConvertError);
  TBcd tooLong;
  // 32 digit bytes hold at most 64 nibbles, so a precision of 65 cannot describe stored digits.
  tooLong.Precision = 65;
  EXPECT_THROW(BcdToCurr(tooLong), EConvertError);
  TBcd placesAbovePrecision;
  // Two places cannot fit inside a single digit.
  placesAbovePrecision.Precision = 1;
  placesAbovePrecision.SignSpecialPlaces = 2;
  EXPECT_THROW(BcdToCurr(placesAbovePrecision), EConvertError);
}

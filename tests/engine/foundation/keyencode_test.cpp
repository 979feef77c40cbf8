// Key encodings: exact bytes of known values, and byte order equal to value order over samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/keyencode.h"
#include "engine/foundation/textforms.h"
#include "platform/rtl/sysutils.h"

using namespace trelsa;

namespace {

// Writes each byte as two upper-case hex digits, high nibble first, so expected keys read in
// memory order.
std::string Hex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// Encodes into an 8-byte buffer, the widest key, and returns only the first width bytes as hex, so
// narrower encoders leave the tail unchecked.
template <typename T, typename Encode>
std::string Encoded(T value, size_t width, Encode encode) {
  uint8_t out[8];
  encode(value, out);
  return Hex(out, width);
}

// Maps a comparison result to -1, 0 or 1, because memcmp only promises the sign.
int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(KeyEncode, KnownBytes) {
  // Signed integers come out big-endian with the sign bit flipped: -1 is FFFFFFFF, which becomes
  // 7FFFFFFF, and the minimum becomes all zeros, so negatives sort below 0.
  EXPECT_EQ(Encoded<int32_t>(-1, 4, EncodeIntegerKey), "7FFFFFFF");
  EXPECT_EQ(Encoded<int32_t>(0, 4, EncodeIntegerKey), "80000000");
  EXPECT_EQ(Encoded<int32_t>(1, 4, EncodeIntegerKey), "80000001");
  EXPECT_EQ(Encoded<int32_t>(std::numeric_limits<int32_t>::min(), 4, EncodeIntegerKey), "00000000");
  EXPECT_EQ(Encoded<int16_t>(-32768, 2, EncodeSmallIntKey), "0000");
  EXPECT_EQ(Encoded<int16_t>(32767, 2, EncodeSmallIntKey), "FFFF");
  // The unsigned word is stored big-endian with no bit flipped.
  EXPECT_EQ(Encoded<uint16_t>(1, 2, EncodeWordKey), "0001");
  EXPECT_EQ(Encoded<int64_t>(-1, 8, EncodeLargeIntKey), "7FFFFFFFFFFFFFFF");
  EXPECT_EQ(Encoded<int64_t>(10000, 8, EncodeCurrencyKey), "8000000000002710");  // currency 1.0
  // A positive double gets its sign bit set (3FF0… becomes BFF0…). A negative double has every bit
  // inverted (BFF0… becomes 400F…), so a larger magnitude gives a smaller key, as -2.0 against
  // -1.0 shows.
  EXPECT_EQ(Encoded<double>(1.0, 8, EncodeFloatKey), "BFF0000000000000");
  EXPECT_EQ(Encoded<double>(-1.0, 8, EncodeFloatKey), "400FFFFFFFFFFFFF");
  EXPECT_EQ(Encoded<double>(-2.0, 8, EncodeFloatKey), "3FFFFFFFFFFFFFFF");
  EXPECT_EQ(Encoded<double>(0.0, 8, EncodeFloatKey), "8000000000000000");
  // Negative zero must encode exactly like zero so that equal values give equal keys.
  EXPECT_EQ(Encoded<double>(-0.0, 8, EncodeFloatKey), "8000000000000000");
}

TEST(KeyEncode, ByteOrderFollowsValueOrder) {
  std::mt19937_64 rng(20260512);
  // Fails on the first pair whose memcmp sign over width bytes disagrees with the values' own
  // order, and prints both values.
  auto check = [](auto a, auto b, size_t width, auto encode) {
    uint8_t ka[8], kb[8];
    encode(a, ka);
    encode(b, kb);
    int expected = a < b ? -1 : (b < a ? 1 : 0);
    ASSERT_EQ(Sign(std::memcmp(ka, kb, width)), expected) << a << " vs " << b;
  };
  std::uniform_real_distribution<double> mag(-300, 300);
  for (int i = 0; i < 20000; ++i) {
    uint64_t r1 = rng(), r2 = rng();
    check(static_cast<int16_t>(r1), static_cast<int16_t>(r2), 2, EncodeSmallIntKey);
    check(static_cast<uint16_t>(r1), static_cast<uint16_t>(r2), 2, EncodeWordKey);
    check(static_cast<int32_t>(r1), static_cast<int32_t>(r2), 4, EncodeIntegerKey);
    check(static_cast<int64_t>(r1), static_cast<int64_t>(r2), 8, EncodeLargeIntKey);
    // Doubles over the whole range of magnitudes and both signs, plus near neighbours.
    double a = std::copysign(std::pow(10.0, mag(rng)), (r1 & 1) ? 1.0 : -1.0);
    double b = std::copysign(std::pow(10.0, mag(rng)), (r2 & 1) ? 1.0 : -1.0);
    check(a, b, 8, EncodeFloatKey);
    // The next double toward zero differs in the last mantissa bit, so this checks order between
    // adjacent representable values.
    check(a, std::nextafter(a, 0.0), 8, EncodeFloatKey);
    // Doubles made from int32 values are integers, and equal pairs here must give equal keys.
    check(static_cast<double>(static_cast<int32_t>(r1)), static_cast<double>(static_cast<int32_t>(r2)), 8,
          EncodeFloatKey);
  }
  // Each neighbour in this ascending list must encode in ascending byte order, covering
  // infinities, the extremes and the smallest denormals around zero.
  const double edges[] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::max(), -1.0,
                          -std::numeric_limits<double>::denorm_min(), 0.0, std::numeric_limits<double>::denorm_min(),
                          1.0, std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity()};
  for (size_t i = 0; i + 1 < std::size(edges); ++i) check(edges[i], edges[i + 1], 8, EncodeFloatKey);
}

TEST(KeyEncode, FieldValues) {
  uint8_t out[40];
  // BCD 12.345 goes through the currency count 123,450.
  rtl::TBcd bcd = rtl::StrToBcd("12.345");
  uint8_t stored[34];
  rtl::BcdToBytes(bcd, stored);
  EncodeFieldKey(8, stored, 8, false, 0, out);
  // 12.345 times 10000 is 123450, which is 0x1E23A, so the 8-byte key is that count with the sign
  // bit set.
  EXPECT_EQ(Hex(out, 8), "80000000" "0001E23A");
  // A BCD of precision 0 is the value 0.
  uint8_t zeroBcd[34] = {};
  EncodeFieldKey(8, zeroBcd, 8, false, 0, out);
  EXPECT_EQ(Hex(out, 8), "8000000000000000");
  // Beyond the currency range: a conversion error, never a wrapped key.
  rtl::BcdToBytes(rtl::StrToBcd("922337203685478"), stored);
  // The currency count is an int64 scaled by 10000. 922337203685478 times 10000 exceeds
  // 9223372036854775807, so encoding must throw.
  EXPECT_THROW(EncodeFieldKey(8, stored, 8, false, 0, out), rtl::EConvertError);

  // Strings: up to the NUL, the rest zero; upper-cased for a case-insensitive index only.
  char text[10] = "Smith";
  // Pre-filling with 0xEE shows that the zero bytes after the text are written by the encoder, not
  // left over.
  std::memset(out, 0xEE, sizeof(out));
  EncodeFieldKey(1, text, 10, false, 0, out);
  EXPECT_EQ(Hex(out, 10), "536D6974680000000000");
  uint8_t upper1[10], upper2[10], exact1[10], exact2[10];
  char other[10] = "SMITH";
  EncodeFieldKey(1, text, 10, true, 0, upper1);
  EncodeFieldKey(1, other, 10, true, 0, upper2);
  EncodeFieldKey(1, text, 10, false, 0, exact1);
  EncodeFieldKey(1, other, 10, false, 0, exact2);
  EXPECT_EQ(std::memcmp(upper1, upper2, 10), 0);
  EXPECT_NE(std::memcmp(exact1, exact2, 10), 0);
  // A text filling its whole width without a NUL is read no further than the width.
  std::vector<char> full(4, 'z');
  // Four bytes with no NUL, upper-cased, give four 0x5A bytes and no byte past the width.
  EncodeFieldKey(1, full.data(), 4, true, 0, out);
  EXPECT_EQ(Hex(out, 4), "5A5A5A5A");

  int32_t date = 730120;
  EncodeFieldKey(2, &date, 4, false, 0, out);
  // A 4-byte integer gets the same sign flip: 730120 is 0xB2408, which becomes 800B2408.
  EXPECT_EQ(Hex(out, 4), "800B2408");
  int16_t small = -2;
  EncodeFieldKey(5, &small, 2, false, 0, out);
  EXPECT_EQ(Hex(out, 2), "7FFE");
  uint16_t flag = 1;
  EncodeFieldKey(4, &flag, 2, false, 0, out);
  EXPECT_EQ(Hex(out, 2), "0001");
  double stamp = -1.0;
  EncodeFieldKey(11, &stamp, 8, false, 0, out);
  EXPECT_EQ(Hex(out, 8), "400FFFFFFFFFFFFF");
  int64_t large = 1;
  EncodeFieldKey(18, &large, 8, false, 0, out);
  EXPECT_EQ(Hex(out, 8), "8000000000000001");
  const uint8_t bytes[3] = {0xFF, 0x00, 0x7F};
  EncodeFieldKey(9, bytes, 3, false, 0, out);
  EXPECT_EQ(Hex(out, 3), "FF007F");
}

TEST(KeyEncode, PrefixAndZeroCounts) {
  std::vector<uint8_t> a(300, 7), b(300, 7);
  // Three hundred equal bytes report 254, so the count is capped there.
  EXPECT_EQ(CountCommonPrefixBytes(a.data(), b.data(), 300), 254);
  b[10] = 8;
  EXPECT_EQ(CountCommonPrefixBytes(a.data(), b.data(), 300), 10);
  EXPECT_EQ(CountCommonPrefixBytes(a.data(), b.data(), 5), 5);
  EXPECT_EQ(CountCommonPrefixBytes(a.data(), b.data(), 0), 0);

  std::vector<uint8_t> z(300, 0);
  z[0] = 1;
  // Counts zero bytes backward from the given pointer, capped at 254 like the prefix count.
  EXPECT_EQ(CountTrailingZeroBytes(&z[299], 300), 254);
  EXPECT_EQ(CountTrailingZeroBytes(&z[5], 300), 5);  // stops at the non-zero byte 0
  // The length argument also bounds the count: z[5], z[4] and z[3] are zero, giving 3.
  EXPECT_EQ(CountTrailingZeroBytes(&z[5], 3), 3);
  z[5] = 9;
  EXPECT_EQ(CountTrailingZeroBytes(&z[5], 3), 0);

  uint8_t buf[4] = {1, 2, 3, 4};
  ZeroFill(buf, 3);
  EXPECT_EQ(Hex(buf, 4), "00000004");
}

// The word-at-a-time comparison agrees with a byte-by-byte unsigned comparison at every length and
// wherever the first difference lies, including bytes with the top bit set.
TEST(KeyEncode, CompareKeyBytesOrdersAsUnsignedBytes) {
  std::mt19937 random(5);
  for (size_t n = 0; n <= 27; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      for (int round = 0; round < 8; ++round) {
        // Each vector holds one byte more than n, so data() is valid even when n is 0.
        std::vector<uint8_t> a(n + 1), b;
        for (uint8_t& byte : a) byte = static_cast<uint8_t>(random());
        b = a;
        // When at equals n no byte is changed, so the two inputs compare equal and 0 is expected.
        if (at < n) b[at] = static_cast<uint8_t>(random());
        const int bytewise = std::memcmp(a.data(), b.data(), n);
        const int expected = (bytewise > 0) - (bytewise < 0);
        ASSERT_EQ(CompareKeyBytes(a.data(), b.data(), n), expected) << "length " << n << ", difference at " << at;
        ASSERT_EQ(CompareKeyBytes(b.data(), a.data(), n), -expected) << "length " << n << ", difference at " << at;
      }
    }
  }
}

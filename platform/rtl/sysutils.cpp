// BCD conversions of the class-library stand-ins.
#include "platform/rtl/sysutils.h"

#include <algorithm>
#include <cstring>

namespace rtl {
namespace {

// Digit i is in byte i/2: the high nibble when i is even, the low nibble when odd. Digit 3, for
// example, is the low nibble of byte 1.
uint8_t Digit(const TBcd& bcd, int i) {
  uint8_t b = bcd.Fraction[i / 2];
  return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

// Changes only one nibble, so writing digits in any order keeps the neighbour digit intact.
void SetDigit(TBcd& bcd, int i, uint8_t d) {
  uint8_t& b = bcd.Fraction[i / 2];
  if (i % 2 == 0)
    b = static_cast<uint8_t>((b & 0x0F) | (d << 4));
  else
    b = static_cast<uint8_t>((b & 0xF0) | d);
}

// Builds a BCD from a sign, a digit string and the number of its digits after the point.
TBcd MakeBcd(bool negative, const std::string& digits, int places) {
  // StrToBcd and CurrToBcd always pass places no larger than the digit count.
  if (static_cast<int>(digits.size()) < places) throw EConvertError("Invalid BCD value");
  std::string intPart = digits.substr(0, digits.size() - places);
  std::string fracPart = digits.substr(digits.size() - places);
  // Leading zeros before the point and trailing zeros after it carry nothing.
  while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
  while (!intPart.empty() && intPart.front() == '0') intPart.erase(0, 1);
  // A value of all zeros becomes one digit 0 with no places. For example, "012300" with places 4
  // gives "1" and "23": precision 3, places 2, value 1.23.
  if (intPart.empty() && fracPart.empty()) intPart = "0";
  std::string all = intPart + fracPart;
  // 64 digits fill the 32 Fraction bytes. 63 is the most that bits 0 to 5 can hold.
  if (all.size() > 64 || fracPart.size() > 63) throw EConvertError("BCD overflow");
  TBcd bcd;
  bcd.Precision = static_cast<uint8_t>(all.size());
  // Zero is never stored as negative.
  bool zero = all == "0";
  bcd.SignSpecialPlaces = static_cast<uint8_t>(((negative && !zero) ? 0x80 : 0) | fracPart.size());
  for (size_t i = 0; i < all.size(); ++i) SetDigit(bcd, static_cast<int>(i), static_cast<uint8_t>(all[i] - '0'));
  return bcd;
}

void CheckBcd(const TBcd& bcd) {
  // Only bits 0 to 5 give the places; bit 6 is not checked. Only the first Precision nibbles are
  // validated.
  int places = bcd.SignSpecialPlaces & 0x3F;
  if (bcd.Precision > 64 || places > bcd.Precision) throw EConvertError("Invalid BCD value");
  for (int i = 0; i < bcd.Precision; ++i)
    if (Digit(bcd, i) > 9) throw EConvertError("Invalid BCD value");
}

}  // namespace

TBcd CurrToBcd(Currency value) {
  bool negative = value < 0;
  // Work in unsigned so the smallest currency value has a magnitude too.
  uint64_t magnitude = negative ? (~static_cast<uint64_t>(value) + 1) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  // Padding to five digits leaves at least one digit before the four places. For example, 12345
  // becomes 1.2345, and -1500000 becomes -150 with no places.
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return MakeBcd(negative, digits, 4);
}

Currency BcdToCurr(const TBcd& bcd) {
  CheckBcd(bcd);
  int places = bcd.SignSpecialPlaces & 0x3F;
  bool negative = (bcd.SignSpecialPlaces & 0x80) != 0;
  // Accumulate the magnitude in ten-thousandths with overflow checks.
  const unsigned __int128 limit = negative ? (static_cast<unsigned __int128>(INT64_MAX) + 1) : INT64_MAX;
  unsigned __int128 acc = 0;
  int intDigits = bcd.Precision - places;
  // Only the first four fraction digits are kept; a fifth one only decides rounding.
  int kept = std::min(places, 4);
  for (int i = 0; i < intDigits + kept; ++i) {
    acc = acc * 10 + Digit(bcd, i);
    // Checking inside the loop matters: 64 digits would overflow even 128 bits, while limit *
    // 10000 fits.
    if (acc > limit * 10000) throw EConvertError("BCD value out of currency range");
  }
  // Scales up to ten-thousandths. For example, 1.5 gives 15 after the loop, then 15000.
  for (int i = kept; i < 4; ++i) acc *= 10;
  // Rounds the magnitude, so negatives also round away from zero. For example, 1.23456 gives
  // 12345, and the fifth digit 6 makes it 12346.
  if (places > 4 && Digit(bcd, intDigits + 4) >= 5) acc += 1;  // half away from zero
  if (acc > limit) throw EConvertError("BCD value out of currency range");
  // Negating in unsigned arithmetic reaches INT64_MIN without overflow.
  if (negative) return static_cast<Currency>(~static_cast<uint64_t>(acc) + 1);
  return static_cast<Currency>(static_cast<uint64_t>(acc));
}

std::string BcdToStr(const TBcd& bcd) {
  CheckBcd(bcd);
  int places = bcd.SignSpecialPlaces & 0x3F;
  std::string intPart, fracPart;
  for (int i = 0; i < bcd.Precision; ++i) {
    char c = static_cast<char>('0' + Digit(bcd, i));
    if (i < bcd.Precision - places)
      intPart += c;
    else
      fracPart += c;
  }
  while (intPart.size() > 1 && intPart.front() == '0') intPart.erase(0, 1);
  if (intPart.empty()) intPart = "0";
  while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
  std::string text = intPart;
  if (!fracPart.empty()) text += "." + fracPart;
  // The sign bit is ignored for zero, so the text is never "-0".
  if ((bcd.SignSpecialPlaces & 0x80) && text != "0") text.insert(0, "-");
  return text;
}

TBcd StrToBcd(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;
  // -1 means no point has been seen. A second point is rejected by the else branch, "." alone
  // fails the empty-digit check, and "5." has 0 places.
  int places = -1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      if (places >= 0) ++places;
    } else if (c == '.' && places < 0) {
      places = 0;
    } else {
      throw EConvertError("'" + text + "' is not a valid BCD value");
    }
  }
  if (digits.empty()) throw EConvertError("'" + text + "' is not a valid BCD value");
  return MakeBcd(negative, digits, places < 0 ? 0 : places);
}

void BcdToBytes(const TBcd& bcd, uint8_t* out) {
  // out must hold 34 bytes: precision, then the sign and places byte, then the 32 Fraction bytes.
  out[0] = bcd.Precision;
  out[1] = bcd.SignSpecialPlaces;
  std::memcpy(out + 2, bcd.Fraction.data(), bcd.Fraction.size());
}

TBcd BcdFromBytes(const uint8_t* in) {
  // Nothing is validated here; CheckBcd runs when the value is converted.
  TBcd bcd;
  bcd.Precision = in[0];
  bcd.SignSpecialPlaces = in[1];
  std::memcpy(bcd.Fraction.data(), in + 2, bcd.Fraction.size());
  return bcd;
}

}  // namespace rtl

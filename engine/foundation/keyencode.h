// Order-preserving key encodings: numeric values written so that comparing their bytes as
// unsigned strings (first difference decides) gives the values' numeric order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace trelsa {

// Each encoder writes exactly its width into Out.
void EncodeSmallIntKey(int16_t Value, uint8_t* Out);    // 2 bytes, big-endian, top bit flipped
void EncodeWordKey(uint16_t Value, uint8_t* Out);       // 2 bytes, big-endian
void EncodeIntegerKey(int32_t Value, uint8_t* Out);     // 4 bytes, big-endian, top bit flipped
void EncodeLargeIntKey(int64_t Value, uint8_t* Out);    // 8 bytes, big-endian, top bit flipped
void EncodeCurrencyKey(int64_t Value, uint8_t* Out);    // 8 bytes, the ten-thousandths count
// 8 bytes: a value >= 0 (both zeros included) big-endian with the sign bit set; a negative value
// big-endian with every bit inverted. Both zeros encode as 80 00 00 00 00 00 00 00.
void EncodeFloatKey(double Value, uint8_t* Out);

// The key bytes of one field value (the flag byte in front of them is the caller's). KeySize is
// the field's key width: the data size, or 8 for BCD. Value holds the stored value: for a string
// its NUL-terminated text within KeySize bytes, for BCD the 34 stored bytes. String keys of a
// case-insensitive index are upper-cased under the table's locale; bytes after a string's NUL
// are written as 0. A BCD value beyond the currency range raises rtl::EConvertError.
void EncodeFieldKey(uint8_t DataType, const void* Value, uint16_t KeySize, bool CaseInsensitive, uint32_t Locale,
                    uint8_t* Out);

// -1, 0 or 1 as the first differing byte of two key images (unsigned) decides. Inline and eight
// bytes at a time: every step of every index search compares two images.
inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  static_assert(std::endian::native == std::endian::little, "a loaded word is byte-swapped to compare");
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  if (n >= 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
    n -= 4;
    a += 4;
    b += 4;
  }
  for (; n > 0; --n, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// Equal leading bytes of two buffers, at most Count and at most 254.
uint8_t CountCommonPrefixBytes(const void* Buffer1, const void* Buffer2, size_t Count);
// Zero bytes walking backwards from Position (its own byte first), at most Count and at most 254.
uint8_t CountTrailingZeroBytes(const void* Position, size_t Count);
void ZeroFill(void* Buffer, uint8_t Count);

}  // namespace trelsa

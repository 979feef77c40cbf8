// Order-preserving key encodings: numeric values written so that comparing their bytes as
// unsigned strings (first difference decides) gives the values' numeric order.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Equal leading bytes of two buffers, at most Count and at most 254.
uint8_t CountCommonPrefixBytes(const void* Buffer1, const void* Buffer2, size_t Count);
// Zero bytes walking backwards from Position (its own byte first), at most Count and at most 254.
uint8_t CountTrailingZeroBytes(const void* Position, size_t Count);
void ZeroFill(void* Buffer, uint8_t Count);

}  // namespace trelsa

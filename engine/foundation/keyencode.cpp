// Order-preserving key encodings of the engine's numeric and text field values.
#include "engine/foundation/keyencode.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/localecompare.h"
#include "engine/foundation/textforms.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

namespace {

// Writes the low width bytes of value, most significant first: 0x1234 with width 2 gives 12 34,
// and any higher bytes of value are dropped.
void StoreBigEndian(uint64_t value, int width, uint8_t* out) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// Treats the first byte as least significant and reads byte by byte, so the result does not depend
// on the host's byte order or on how p is aligned.
uint64_t LoadLittleEndian(const void* p, int width) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

constexpr uint8_t kTypeString = 1;
constexpr uint8_t kTypeDate = 2;
constexpr uint8_t kTypeBoolean = 4;
constexpr uint8_t kTypeSmallInt = 5;
constexpr uint8_t kTypeInteger = 6;
constexpr uint8_t kTypeFloat = 7;
constexpr uint8_t kTypeBCD = 8;
constexpr uint8_t kTypeTime = 10;
constexpr uint8_t kTypeTimeStamp = 11;
constexpr uint8_t kTypeWord = 12;
constexpr uint8_t kTypeLargeInt = 18;

}  // namespace

void EncodeSmallIntKey(int16_t Value, uint8_t* Out) {
  // Flipping the top bit puts negatives below positives: -1 (FFFF) becomes 7F FF and 0 becomes 80
  // 00, so -1 sorts just under 0.
  StoreBigEndian(static_cast<uint16_t>(Value) ^ 0x8000u, 2, Out);
}

void EncodeWordKey(uint16_t Value, uint8_t* Out) { StoreBigEndian(Value, 2, Out); }

void EncodeIntegerKey(int32_t Value, uint8_t* Out) {
  StoreBigEndian(static_cast<uint32_t>(Value) ^ 0x80000000u, 4, Out);
}

void EncodeLargeIntKey(int64_t Value, uint8_t* Out) {
  StoreBigEndian(static_cast<uint64_t>(Value) ^ 0x8000000000000000ull, 8, Out);
}

void EncodeCurrencyKey(int64_t Value, uint8_t* Out) { EncodeLargeIntKey(Value, Out); }

void EncodeFloatKey(double Value, uint8_t* Out) {
  uint64_t bits;
  std::memcpy(&bits, &Value, 8);
  // -0.0 also passes Value >= 0, so it gets the same key as +0.0. Inverting a negative reverses
  // magnitude order: -1.0 (BFF0…) gives 400F…, -2.0 (C000…) gives 3FFF…, so -2 sorts first.
  bits = Value >= 0 ? (bits | 0x8000000000000000ull) : ~bits;
  StoreBigEndian(bits, 8, Out);
}

void EncodeFieldKey(uint8_t DataType, const void* Value, uint16_t KeySize, bool CaseInsensitive, uint32_t Locale,
                    uint8_t* Out) {
  switch (DataType) {
    case kTypeString: {
      const char* text = static_cast<const char*>(Value);
      const void* nul = std::memchr(text, '\0', KeySize);
      size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : KeySize;
      // Zeroing first means the bytes after a shorter text are 0, whatever the stored value held
      // past its NUL.
      std::memset(Out, 0, KeySize);
      if (CaseInsensitive) {
        std::string upper = LocaleUpperCase(Locale, std::string(text, length));
        // No more than the original length is copied, so an upper-cased form that comes out longer
        // still fits within KeySize.
        std::memcpy(Out, upper.data(), std::min<size_t>(upper.size(), length));
      } else {
        std::memcpy(Out, text, length);
      }
      return;
    }
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime:
      // Date, integer and time values are all 4-byte signed little-endian values, so they share
      // the integer encoding.
      EncodeIntegerKey(static_cast<int32_t>(static_cast<uint32_t>(LoadLittleEndian(Value, 4))), Out);
      return;
    case kTypeBoolean:
    case kTypeWord:
      EncodeWordKey(static_cast<uint16_t>(LoadLittleEndian(Value, 2)), Out);
      return;
    case kTypeSmallInt:
      EncodeSmallIntKey(static_cast<int16_t>(static_cast<uint16_t>(LoadLittleEndian(Value, 2))), Out);
      return;
    case kTypeFloat:
    case kTypeTimeStamp: {
      double d;
      std::memcpy(&d, Value, 8);
      EncodeFloatKey(d, Out);
      return;
    }
    case kTypeBCD:
      // The BCD value becomes a count of ten-thousandths, and that count is encoded like a
      // LargeInt.
      EncodeCurrencyKey(BCDToCurrency(rtl::BcdFromBytes(static_cast<const uint8_t*>(Value))), Out);
      return;
    case kTypeLargeInt:
      EncodeLargeIntKey(static_cast<int64_t>(LoadLittleEndian(Value, 8)), Out);
      return;
    default:
      // Any other type is copied unchanged, so its keys order as its raw bytes do.
      std::memcpy(Out, Value, KeySize);
      return;
  }
}

uint8_t CountCommonPrefixBytes(const void* Buffer1, const void* Buffer2, size_t Count) {
  const uint8_t* a = static_cast<const uint8_t*>(Buffer1);
  const uint8_t* b = static_cast<const uint8_t*>(Buffer2);
  // The cap keeps the count within the uint8_t result: identical buffers with Count 300 give 254.
  size_t limit = Count < 254 ? Count : 254;
  size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return static_cast<uint8_t>(n);
}

uint8_t CountTrailingZeroBytes(const void* Position, size_t Count) {
  const uint8_t* p = static_cast<const uint8_t*>(Position);
  size_t limit = Count < 254 ? Count : 254;
  size_t n = 0;
  while (n < limit && *(p - n) == 0) ++n;
  return static_cast<uint8_t>(n);
}

void ZeroFill(void* Buffer, uint8_t Count) { std::memset(Buffer, 0, Count); }

}  // namespace trelsa

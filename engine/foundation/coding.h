// Fixed-width little-endian reads and writes: the one home of byte order for every file and wire layout.
// Nobody casts a buffer to a struct; layouts are read and written field by field with these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace trelsa {

inline void EncodeFixed8(uint8_t* dst, uint8_t value) { dst[0] = value; }

inline void EncodeFixed16(uint8_t* dst, uint16_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
}

inline void EncodeFixed32(uint8_t* dst, uint32_t value) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void EncodeFixed64(uint8_t* dst, uint64_t value) {
  for (int i = 0; i < 8; ++i) dst[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void EncodeInt16(uint8_t* dst, int16_t value) { EncodeFixed16(dst, static_cast<uint16_t>(value)); }
inline void EncodeInt32(uint8_t* dst, int32_t value) { EncodeFixed32(dst, static_cast<uint32_t>(value)); }
inline void EncodeInt64(uint8_t* dst, int64_t value) { EncodeFixed64(dst, static_cast<uint64_t>(value)); }

inline void EncodeDouble(uint8_t* dst, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  EncodeFixed64(dst, bits);
}

inline uint8_t DecodeFixed8(const uint8_t* src) { return src[0]; }

inline uint16_t DecodeFixed16(const uint8_t* src) {
  return static_cast<uint16_t>(src[0] | (static_cast<uint16_t>(src[1]) << 8));
}

inline uint32_t DecodeFixed32(const uint8_t* src) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | src[i];
  return value;
}

inline uint64_t DecodeFixed64(const uint8_t* src) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | src[i];
  return value;
}

inline int16_t DecodeInt16(const uint8_t* src) { return static_cast<int16_t>(DecodeFixed16(src)); }
inline int32_t DecodeInt32(const uint8_t* src) { return static_cast<int32_t>(DecodeFixed32(src)); }
inline int64_t DecodeInt64(const uint8_t* src) { return static_cast<int64_t>(DecodeFixed64(src)); }

inline double DecodeDouble(const uint8_t* src) {
  uint64_t bits = DecodeFixed64(src);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A short string: one length byte, then up to Capacity characters, in a slot of Capacity + 1 bytes.
// Writing cuts the text to Capacity; reading trusts no length byte beyond Capacity.
inline void EncodeShortString(uint8_t* dst, size_t capacity, const std::string& text) {
  size_t length = text.size() < capacity ? text.size() : capacity;
  std::memset(dst, 0, capacity + 1);
  dst[0] = static_cast<uint8_t>(length);
  std::memcpy(dst + 1, text.data(), length);
}

inline std::string DecodeShortString(const uint8_t* src, size_t capacity) {
  size_t length = src[0] < capacity ? src[0] : capacity;
  return std::string(reinterpret_cast<const char*>(src + 1), length);
}

}  // namespace trelsa

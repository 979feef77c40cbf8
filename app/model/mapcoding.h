// Little-endian reading and writing of the map file's values: 32-bit integers, bytes and counted
// strings. The reader never trusts a length: every count is checked against the bytes left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/sysutils.h"

namespace orvex {

// A map file that ends early or holds a length beyond its end.
class EMapReadError : public rtl::Exception {
 public:
  using Exception::Exception;
};

class TMapFileReader {
 public:
  TMapFileReader(const char* data, size_t size) : FData(data), FSize(size) {}

  size_t BytesLeft() const { return FSize - FPos; }
  int32_t ReadInt32();
  uint8_t ReadByte();
  bool ReadBoolean() { return ReadByte() != 0; }
  // A 32-bit byte count then that many bytes; a count below 1 is an empty string with no bytes.
  std::string ReadString();
  // A 32-bit count of records that each take at least minRecordSize bytes: a negative count reads
  // as none, a count that the bytes left cannot hold raises instead of driving a huge allocation.
  int32_t ReadCount(size_t minRecordSize);

 private:
  void Need(size_t bytes) const;

  const char* FData;
  size_t FSize;
  size_t FPos = 0;
};

class TMapFileWriter {
 public:
  void WriteInt32(int32_t value);
  void WriteByte(uint8_t value) { FBytes.push_back(static_cast<char>(value)); }
  void WriteBoolean(bool value) { WriteByte(value ? 1 : 0); }
  void WriteString(const std::string& text);
  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
};

}  // namespace orvex

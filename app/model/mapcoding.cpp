// Little-endian values and counted strings of the map file.
#include "app/model/mapcoding.h"

#include <limits>

namespace orvex {

void TMapFileReader::Need(size_t bytes) const {
  // Comparing against BytesLeft instead of adding to FPos keeps a huge request from wrapping
  // around.
  if (bytes > BytesLeft()) throw EMapReadError("Stream read error");
}

int32_t TMapFileReader::ReadInt32() {
  Need(4);
  uint32_t value = 0;
  // Builds the value from the highest byte down, so bytes 01 02 00 00 give 0x0201 = 513.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(FData[FPos + i]);
  FPos += 4;
  return static_cast<int32_t>(value);
}

uint8_t TMapFileReader::ReadByte() {
  Need(1);
  return static_cast<uint8_t>(FData[FPos++]);
}

std::string TMapFileReader::ReadString() {
  int32_t count = ReadInt32();
  // A zero or negative count uses up only its own 4 bytes and gives an empty string.
  if (count < 1) return std::string();
  Need(static_cast<size_t>(count));
  std::string text(FData + FPos, static_cast<size_t>(count));
  FPos += static_cast<size_t>(count);
  return text;
}

int32_t TMapFileReader::ReadCount(size_t minRecordSize) {
  int32_t count = ReadInt32();
  if (count < 1) return 0;
  // Dividing instead of multiplying cannot overflow. With 30 bytes left and 12-byte records, a
  // count of 3 fails because 30 / 12 = 2.
  if (minRecordSize > 0 && static_cast<size_t>(count) > BytesLeft() / minRecordSize)
    throw EMapReadError("Stream read error");
  return count;
}

void TMapFileWriter::WriteInt32(int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value);
  // Lowest byte first, the reverse of ReadInt32's assembly, so -1 becomes four 0xFF bytes.
  for (int i = 0; i < 4; ++i) FBytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void TMapFileWriter::WriteString(const std::string& text) {
  // A string longer than a 32-bit count can say cannot be stored; maps never come near it.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw rtl::Exception("Text too long for an import map file");
  WriteInt32(static_cast<int32_t>(text.size()));
  FBytes += text;
}

}  // namespace orvex

// Shared helpers of the configuration tests: an engine for the store's cipher and compression, a
// collector of log lines, and store bytes built by hand from the file layout with zlib and the
// Blowfish primitive directly, so that the reader is checked against the layout, not against our
// own writer.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/blowfish.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/md5.h"
#include "engine/server/config.h"
#include "platform/rtl/dateutils.h"

namespace configtest {

using Bytes = std::vector<uint8_t>;

// Little-endian bytes appended field by field, as the body layout lists them.
struct BodyBytes {
  Bytes B;
  BodyBytes& U8(uint8_t v) {
    B.push_back(v);
    return *this;
  }
  BodyBytes& U16(uint16_t v) {
    B.push_back(static_cast<uint8_t>(v));
    B.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  BodyBytes& I32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  BodyBytes& F64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) B.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  BodyBytes& Str(const std::string& s) {
    I32(static_cast<int32_t>(s.size()));
    B.insert(B.end(), s.begin(), s.end());
    return *this;
  }
};

inline Bytes Deflate(const Bytes& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

inline Bytes Inflate(const Bytes& packed) {
  Bytes out(1 << 20);
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK) {
    throw std::runtime_error("uncompress failed");
  }
  out.resize(size);
  return out;
}

inline trelsa::TBlowfishContext KeyFor(const std::string& password) {
  uint8_t key[16];
  trelsa::MD5DigestToBytes(trelsa::MD5String(password), key);
  trelsa::TBlowfishContext ctx;
  trelsa::BlowfishInit(ctx, key, 16, nullptr);
  return ctx;
}

// A whole store file: the version, then the body deflated and enciphered over its whole blocks.
inline Bytes StoreFile(const Bytes& plainBody, int64_t version, const std::string& password) {
  Bytes packed = Deflate(plainBody);
  trelsa::TBlowfishContext ctx = KeyFor(password);
  trelsa::BlowfishEncryptBuffer(ctx, packed.data(), packed.size());
  BodyBytes file;
  uint64_t v = static_cast<uint64_t>(version);
  for (int i = 0; i < 8; ++i) file.U8(static_cast<uint8_t>(v >> (8 * i)));
  file.B.insert(file.B.end(), packed.begin(), packed.end());
  return file.B;
}

// The plain body of a store file, deciphered and inflated independently of the reader.
inline Bytes PlainBodyOf(const Bytes& file, const std::string& password) {
  Bytes packed(file.begin() + 8, file.end());
  trelsa::TBlowfishContext ctx = KeyFor(password);
  trelsa::BlowfishDecryptBuffer(ctx, packed.data(), packed.size());
  return Inflate(packed);
}

inline Bytes ReadFileBytes(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline rtl::TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return rtl::EncodeDate(y, mo, d) + rtl::EncodeTime(h, mi, s, ms);
}

// Log lines of the configuration and the events, kept for the test to look at.
class LogCollector {
 public:
  trelsa::TConfiguration::TLogFunction Function() {
    return [this](trelsa::TLogCategory category, trelsa::TLogEventType type, const std::string& text) {
      std::lock_guard<std::mutex> lock(FSection);
      FLines.push_back({category, type, text});
    };
  }
  struct Line {
    trelsa::TLogCategory Category;
    trelsa::TLogEventType EventType;
    std::string Text;
  };
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(FSection);
    return FLines;
  }
  // True when a line of the category starts with the prefix.
  bool Has(trelsa::TLogCategory category, const std::string& prefix) {
    for (const Line& l : Lines()) {
      if (l.Category == category && l.Text.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  size_t Count(const std::string& text) {
    size_t n = 0;
    for (const Line& l : Lines()) n += l.Text == text ? 1 : 0;
    return n;
  }

 private:
  std::mutex FSection;
  std::vector<Line> FLines;
};

}  // namespace configtest

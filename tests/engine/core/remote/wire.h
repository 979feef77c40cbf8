// Test-side builder of protocol messages, written from the message layout (offsets 0 signature,
// 16 total size, 20 compression byte, 21 code, 23 body size, 27 body, zero padding to a multiple
// of 8; whole blocks from offset 20 enciphered) and not from the engine's codec, so that the
// tests compare the codec with the layout rather than with itself.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/blowfish.h"
#include "engine/foundation/md5.h"

namespace wire {

using TBytes = std::vector<uint8_t>;

inline void Put16(TBytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(TBytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Put64(TBytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A message body: items appended in order.
struct TBody {
  TBytes bytes;
  TBody& Raw(const void* p, size_t n) {
    Put32(bytes, uint32_t(n));
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
  TBody& Str(const std::string& s) { return Raw(s.data(), s.size()); }
  TBody& U8(uint8_t v) { return Raw(&v, 1); }
  TBody& U16(uint16_t v) {
    TBytes t;
    Put16(t, v);
    return Raw(t.data(), 2);
  }
  TBody& I32(int32_t v) {
    TBytes t;
    Put32(t, uint32_t(v));
    return Raw(t.data(), 4);
  }
  TBody& I64(int64_t v) {
    TBytes t;
    Put64(t, uint64_t(v));
    return Raw(t.data(), 8);
  }
  TBody& F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return I64(int64_t(bits));
  }
  // A length word without the bytes it claims (hostile bodies).
  TBody& Length(int32_t n) {
    Put32(bytes, uint32_t(n));
    return *this;
  }
};

inline TBytes Digest(const std::string& signature) {
  trelsa::TMD5Digest d = trelsa::MD5String(signature);
  TBytes out(16);
  trelsa::MD5DigestToBytes(d, out.data());
  return out;
}

inline TBytes Deflate(const TBytes& in, int level) {
  uLongf size = compressBound(in.size());
  TBytes out(size);
  compress2(out.data(), &size, in.data(), in.size(), level);
  out.resize(size);
  return out;
}

inline TBytes Inflate(const uint8_t* in, size_t n, size_t expected) {
  TBytes out(expected);
  uLongf size = expected;
  if (uncompress(out.data(), &size, in, n) != Z_OK) return {};
  out.resize(size);
  return out;
}

// Enciphers bytes 20 to the end in whole blocks with the key MD5(password), as the layout says.
inline void Encipher(TBytes& message, const std::string& password) {
  trelsa::TMD5Digest d = trelsa::MD5String(password);
  uint8_t key[16];
  trelsa::MD5DigestToBytes(d, key);
  trelsa::TBlowfishContext ctx;
  trelsa::BlowfishInit(ctx, key, 16, nullptr);
  trelsa::BlowfishEncryptBuffer(ctx, message.data() + 20, message.size() - 20);
}

inline void Decipher(TBytes& message, const std::string& password) {
  trelsa::TMD5Digest d = trelsa::MD5String(password);
  uint8_t key[16];
  trelsa::MD5DigestToBytes(d, key);
  trelsa::TBlowfishContext ctx;
  trelsa::BlowfishInit(ctx, key, 16, nullptr);
  trelsa::BlowfishDecryptBuffer(ctx, message.data() + 20, message.size() - 20);
}

struct TMessage {
  uint16_t code = 0;
  TBytes body;
  uint8_t compression = 0;  // the byte as sent; the body is deflated when its level is not 0
  std::string signature = "AGAIQX_WJO";
  std::string cipherPassword;  // empty: clear
  // Overrides for hostile messages.
  bool overrideTotal = false;
  int32_t total = 0;
  bool overrideBodySize = false;
  int32_t bodySize = 0;

  TBytes Build() const {
    TBytes sent = body;
    const int level = compression < 10 ? compression : compression % 10;
    if (level != 0) sent = Deflate(body, level);
    TBytes m = Digest(signature);
    const uint32_t wholeSize = uint32_t((27 + sent.size() + 7) / 8 * 8);
    Put32(m, overrideTotal ? uint32_t(total) : wholeSize);
    m.push_back(compression);
    Put16(m, code);
    Put32(m, overrideBodySize ? uint32_t(bodySize) : uint32_t(sent.size()));
    m.insert(m.end(), sent.begin(), sent.end());
    m.resize(wholeSize, 0);
    if (!cipherPassword.empty()) Encipher(m, cipherPassword);
    return m;
  }
};

inline TBytes Message(uint16_t code, const TBody& body) {
  TMessage m;
  m.code = code;
  m.body = body.bytes;
  return m.Build();
}

inline std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace wire

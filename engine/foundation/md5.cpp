// MD5 after RFC 1321's reference implementation: init, update, final and the block transform.
#include "engine/foundation/md5.h"

#include <cstring>

namespace trelsa {

namespace {

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

#define MD5_STEP(f, a, b, c, d, x, s, ac) \
  a += f(b, c, d) + (x) + static_cast<uint32_t>(ac); \
  a = Rotl(a, s) + b;

inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);

  MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478)
  MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756)
  MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db)
  MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee)
  MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf)
  MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a)
  MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613)
  MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501)
  MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8)
  MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af)
  MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1)
  MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be)
  MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122)
  MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193)
  MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e)
  MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821)

  MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562)
  MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340)
  MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51)
  MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
  MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d)
  MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453)
  MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681)
  MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
  MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6)
  MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6)
  MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87)
  MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed)
  MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905)
  MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8)
  MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9)
  MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a)

  MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942)
  MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681)
  MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122)
  MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c)
  MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44)
  MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9)
  MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60)
  MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70)
  MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6)
  MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa)
  MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085)
  MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05)
  MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039)
  MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5)
  MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8)
  MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665)

  MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244)
  MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97)
  MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7)
  MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039)
  MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3)
  MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92)
  MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d)
  MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1)
  MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f)
  MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
  MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314)
  MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1)
  MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82)
  MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235)
  MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
  MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP

}  // namespace

void MD5Init(TMD5Context& Context) {
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xefcdab89;
  Context.State[2] = 0x98badcfe;
  Context.State[3] = 0x10325476;
  Context.Count[0] = 0;
  Context.Count[1] = 0;
  std::memset(Context.Buffer, 0, sizeof(Context.Buffer));
}

void MD5Update(TMD5Context& Context, const void* Data, size_t Count) {
  const uint8_t* input = static_cast<const uint8_t*>(Data);
  size_t index = (Context.Count[0] >> 3) & 0x3F;
  uint64_t bits = (static_cast<uint64_t>(Context.Count[1]) << 32) | Context.Count[0];
  bits += static_cast<uint64_t>(Count) << 3;
  Context.Count[0] = static_cast<uint32_t>(bits);
  Context.Count[1] = static_cast<uint32_t>(bits >> 32);

  size_t partLen = 64 - index;
  size_t i = 0;
  if (Count >= partLen) {
    std::memcpy(Context.Buffer + index, input, partLen);
    Transform(Context.State, Context.Buffer);
    for (i = partLen; i + 63 < Count; i += 64) Transform(Context.State, input + i);
    index = 0;
  }
  if (Count > i) std::memcpy(Context.Buffer + index, input + i, Count - i);
}

void MD5Final(TMD5Digest& Digest, TMD5Context& Context) {
  static const uint8_t kPadding[64] = {0x80};
  uint8_t bits[8];
  StoreLE32(bits, Context.Count[0]);
  StoreLE32(bits + 4, Context.Count[1]);
  size_t index = (Context.Count[0] >> 3) & 0x3F;
  size_t padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(Context, kPadding, padLen);
  MD5Update(Context, bits, 8);
  uint8_t out[16];
  for (int i = 0; i < 4; ++i) StoreLE32(out + 4 * i, Context.State[i]);
  Digest = MD5DigestFromBytes(out);
  std::memset(&Context, 0, sizeof(Context));
}

// One pass without a context (record hashes take one per record written): whole blocks straight
// from the input, then the tail with its padding and length in one block of its own, or two.
void MD5Buffer(const void* Data, size_t Count, TMD5Digest& Digest) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const uint8_t* input = static_cast<const uint8_t*>(Data);
  const size_t whole = Count & ~static_cast<size_t>(63);
  for (size_t i = 0; i < whole; i += 64) Transform(state, input + i);
  const size_t rest = Count - whole;
  const size_t padded = rest < 56 ? 64 : 128;
  uint8_t tail[128];
  if (rest > 0) std::memcpy(tail, input + whole, rest);
  tail[rest] = 0x80;
  std::memset(tail + rest + 1, 0, padded - 8 - rest - 1);
  const uint64_t bits = static_cast<uint64_t>(Count) << 3;
  StoreLE32(tail + padded - 8, static_cast<uint32_t>(bits));
  StoreLE32(tail + padded - 4, static_cast<uint32_t>(bits >> 32));
  Transform(state, tail);
  if (padded == 128) Transform(state, tail + 64);
  Digest.A = static_cast<int32_t>(state[0]);
  Digest.B = static_cast<int32_t>(state[1]);
  Digest.C = static_cast<int32_t>(state[2]);
  Digest.D = static_cast<int32_t>(state[3]);
}

void MD5String(const std::string& S, TMD5Digest& Digest) { MD5Buffer(S.data(), S.size(), Digest); }

TMD5Digest MD5Buffer(const void* Data, size_t Count) {
  TMD5Digest digest;
  MD5Buffer(Data, Count, digest);
  return digest;
}

TMD5Digest MD5String(const std::string& S) { return MD5Buffer(S.data(), S.size()); }

void MD5DigestToBytes(const TMD5Digest& Digest, uint8_t* Out) {
  StoreLE32(Out, static_cast<uint32_t>(Digest.A));
  StoreLE32(Out + 4, static_cast<uint32_t>(Digest.B));
  StoreLE32(Out + 8, static_cast<uint32_t>(Digest.C));
  StoreLE32(Out + 12, static_cast<uint32_t>(Digest.D));
}

TMD5Digest MD5DigestFromBytes(const uint8_t* In) {
  TMD5Digest d;
  d.A = static_cast<int32_t>(LoadLE32(In));
  d.B = static_cast<int32_t>(LoadLE32(In + 4));
  d.C = static_cast<int32_t>(LoadLE32(In + 8));
  d.D = static_cast<int32_t>(LoadLE32(In + 12));
  return d;
}

std::string MD5DigestToString(const TMD5Digest& Digest) {
  static const char kHex[] = "0123456789ABCDEF";
  uint8_t bytes[16];
  MD5DigestToBytes(Digest, bytes);
  std::string result(32, '0');
  for (int i = 0; i < 16; ++i) {
    result[2 * i] = kHex[bytes[i] >> 4];
    result[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  return result;
}

bool MD5DigestsEqual(const TMD5Digest& A, const TMD5Digest& B) {
  return A.A == B.A && A.B == B.B && A.C == B.C && A.D == B.D;
}

}  // namespace trelsa

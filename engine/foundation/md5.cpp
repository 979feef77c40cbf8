// MD5 after RFC 1321's reference implementation: init, update, final and the block transform.
#include "engine/foundation/md5.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace trelsa {

namespace {

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The 64 steps of a block: round function, the four registers in turn, message word, shift and
// constant. The scalar transform and the lanes expand them with their own step.
#define MD5_STEPS(S) \
  S(F, a, b, c, d, 0, 7, 0xd76aa478) \
  S(F, d, a, b, c, 1, 12, 0xe8c7b756) \
  S(F, c, d, a, b, 2, 17, 0x242070db) \
  S(F, b, c, d, a, 3, 22, 0xc1bdceee) \
  S(F, a, b, c, d, 4, 7, 0xf57c0faf) \
  S(F, d, a, b, c, 5, 12, 0x4787c62a) \
  S(F, c, d, a, b, 6, 17, 0xa8304613) \
  S(F, b, c, d, a, 7, 22, 0xfd469501) \
  S(F, a, b, c, d, 8, 7, 0x698098d8) \
  S(F, d, a, b, c, 9, 12, 0x8b44f7af) \
  S(F, c, d, a, b, 10, 17, 0xffff5bb1) \
  S(F, b, c, d, a, 11, 22, 0x895cd7be) \
  S(F, a, b, c, d, 12, 7, 0x6b901122) \
  S(F, d, a, b, c, 13, 12, 0xfd987193) \
  S(F, c, d, a, b, 14, 17, 0xa679438e) \
  S(F, b, c, d, a, 15, 22, 0x49b40821) \
  S(G, a, b, c, d, 1, 5, 0xf61e2562) \
  S(G, d, a, b, c, 6, 9, 0xc040b340) \
  S(G, c, d, a, b, 11, 14, 0x265e5a51) \
  S(G, b, c, d, a, 0, 20, 0xe9b6c7aa) \
  S(G, a, b, c, d, 5, 5, 0xd62f105d) \
  S(G, d, a, b, c, 10, 9, 0x02441453) \
  S(G, c, d, a, b, 15, 14, 0xd8a1e681) \
  S(G, b, c, d, a, 4, 20, 0xe7d3fbc8) \
  S(G, a, b, c, d, 9, 5, 0x21e1cde6) \
  S(G, d, a, b, c, 14, 9, 0xc33707d6) \
  S(G, c, d, a, b, 3, 14, 0xf4d50d87) \
  S(G, b, c, d, a, 8, 20, 0x455a14ed) \
  S(G, a, b, c, d, 13, 5, 0xa9e3e905) \
  S(G, d, a, b, c, 2, 9, 0xfcefa3f8) \
  S(G, c, d, a, b, 7, 14, 0x676f02d9) \
  S(G, b, c, d, a, 12, 20, 0x8d2a4c8a) \
  S(H, a, b, c, d, 5, 4, 0xfffa3942) \
  S(H, d, a, b, c, 8, 11, 0x8771f681) \
  S(H, c, d, a, b, 11, 16, 0x6d9d6122) \
  S(H, b, c, d, a, 14, 23, 0xfde5380c) \
  S(H, a, b, c, d, 1, 4, 0xa4beea44) \
  S(H, d, a, b, c, 4, 11, 0x4bdecfa9) \
  S(H, c, d, a, b, 7, 16, 0xf6bb4b60) \
  S(H, b, c, d, a, 10, 23, 0xbebfbc70) \
  S(H, a, b, c, d, 13, 4, 0x289b7ec6) \
  S(H, d, a, b, c, 0, 11, 0xeaa127fa) \
  S(H, c, d, a, b, 3, 16, 0xd4ef3085) \
  S(H, b, c, d, a, 6, 23, 0x04881d05) \
  S(H, a, b, c, d, 9, 4, 0xd9d4d039) \
  S(H, d, a, b, c, 12, 11, 0xe6db99e5) \
  S(H, c, d, a, b, 15, 16, 0x1fa27cf8) \
  S(H, b, c, d, a, 2, 23, 0xc4ac5665) \
  S(I, a, b, c, d, 0, 6, 0xf4292244) \
  S(I, d, a, b, c, 7, 10, 0x432aff97) \
  S(I, c, d, a, b, 14, 15, 0xab9423a7) \
  S(I, b, c, d, a, 5, 21, 0xfc93a039) \
  S(I, a, b, c, d, 12, 6, 0x655b59c3) \
  S(I, d, a, b, c, 3, 10, 0x8f0ccc92) \
  S(I, c, d, a, b, 10, 15, 0xffeff47d) \
  S(I, b, c, d, a, 1, 21, 0x85845dd1) \
  S(I, a, b, c, d, 8, 6, 0x6fa87e4f) \
  S(I, d, a, b, c, 15, 10, 0xfe2ce6e0) \
  S(I, c, d, a, b, 6, 15, 0xa3014314) \
  S(I, b, c, d, a, 13, 21, 0x4e0811a1) \
  S(I, a, b, c, d, 4, 6, 0xf7537e82) \
  S(I, d, a, b, c, 11, 10, 0xbd3af235) \
  S(I, c, d, a, b, 2, 15, 0x2ad7d2bb) \
  S(I, b, c, d, a, 9, 21, 0xeb86d391)

#define MD5_STEP(f, a, b, c, d, j, s, ac) \
  a += f(b, c, d) + x[j] + static_cast<uint32_t>(ac); \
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
  MD5_STEPS(MD5_STEP)
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP

#if defined(__x86_64__)

// Several messages at once: lane l of each vector is message l's register or word. The round
// functions are written so that each is three vector operations or fewer.
// They may alias their words: the table of constants below is read as vectors.
typedef uint32_t TLanes4 __attribute__((vector_size(16), may_alias));
typedef uint32_t TLanes8 __attribute__((vector_size(32), may_alias));

#define MD5_LANE_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_LANE_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_LANE_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_LANE_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The step's constant comes from a table of it in every lane, a memory operand of the addition
// (made in a register from an immediate it took three instructions). Each step is taken in every
// group before the next: the groups' chains of dependent operations overlap.
#define MD5_LANE_STEP(f, a, b, c, d, j, s, ac) \
  for (int g = 0; g < G; ++g) { \
    a[g] += MD5_LANE_##f(b[g], c[g], d[g]) + w[g][j] + constants[step]; \
    a[g] = ((a[g] << (s)) | (a[g] >> (32 - (s)))) + b[g]; \
  } \
  ++step;

#define MD5_CONSTANT(f, a, b, c, d, j, s, ac) static_cast<uint32_t>(ac),
constexpr uint32_t kStepConstants[64] = {MD5_STEPS(MD5_CONSTANT)};
#undef MD5_CONSTANT

template <int L>
struct TLaneConstants {
  alignas(4 * L) uint32_t K[64][L];
  constexpr TLaneConstants() : K{} {
    for (int i = 0; i < 64; ++i)
      for (int l = 0; l < L; ++l) K[i][l] = kStepConstants[i];
  }
};
constexpr TLaneConstants<4> kLaneConstants4;
constexpr TLaneConstants<8> kLaneConstants8;

// G groups of L messages of the same length, message i at Messages[i] (group i / L, lane i % L).
// Each block's words are gathered from the messages; past the end of the messages a word is padding
// (the same in every lane) or holds the last bytes with the end marker, so that no message is
// copied to a padded tail of its own. Inlined into each width's entry, whose instruction set it is
// compiled for (no helper takes a vector by value, so the baseline build of the AVX2 width's types
// never crosses a call).
template <class V, int L, int G>
__attribute__((always_inline)) inline void HashLanes(const uint8_t* const* Messages, size_t Length,
                                                      TMD5Digest* Digests) {
  const uint8_t* m[G * L];
  for (int i = 0; i < G * L; ++i) m[i] = Messages[i];
  V sa[G], sb[G], sc[G], sd[G];
  for (int g = 0; g < G; ++g) {
    sa[g] = V{} + 0x67452301u;
    sb[g] = V{} + 0xefcdab89u;
    sc[g] = V{} + 0x98badcfeu;
    sd[g] = V{} + 0x10325476u;
  }
  const uint64_t bits = static_cast<uint64_t>(Length) << 3;
  // The end marker and the length's 8 bytes follow the message: one block more, or two.
  const size_t blocks = (Length + 8) / 64 + 1;
  V w[G][16];
  const V* constants = reinterpret_cast<const V*>(L == 8 ? &kLaneConstants8.K[0][0] : &kLaneConstants4.K[0][0]);
  for (size_t k = 0; k < blocks; ++k) {
    for (size_t j = 0; j < 16; ++j) {
      const size_t at = 64 * k + 4 * j;
      if (at + 4 <= Length) {
        for (int i = 0; i < G * L; ++i) {
          uint32_t v;
          std::memcpy(&v, m[i] + at, 4);
          w[i / L][j][i % L] = v;
        }
      } else if (at <= Length) {
        // The last 0 to 3 bytes, then the end marker.
        const size_t have = Length - at;
        for (int i = 0; i < G * L; ++i) {
          const uint8_t* p = m[i] + at;
          uint32_t v = 0x80u << (8 * have);
          switch (have) {
            case 3:
              v |= static_cast<uint32_t>(p[2]) << 16;
              [[fallthrough]];
            case 2:
              v |= static_cast<uint32_t>(p[1]) << 8;
              [[fallthrough]];
            case 1:
              v |= p[0];
              break;
            default:
              break;
          }
          w[i / L][j][i % L] = v;
        }
      } else {
        const uint32_t v = k + 1 == blocks && j >= 14 ? static_cast<uint32_t>(j == 14 ? bits : bits >> 32) : 0;
        for (int g = 0; g < G; ++g) w[g][j] = V{} + v;
      }
    }
    // Hidden from the optimiser for each block, which would otherwise make each constant from an
    // immediate again, or copy all of them to the stack before the first block.
    asm("" : "+r"(constants));
    V a[G], b[G], c[G], d[G];
    for (int g = 0; g < G; ++g) {
      a[g] = sa[g];
      b[g] = sb[g];
      c[g] = sc[g];
      d[g] = sd[g];
    }
    int step = 0;
    MD5_STEPS(MD5_LANE_STEP)
    for (int g = 0; g < G; ++g) {
      sa[g] += a[g];
      sb[g] += b[g];
      sc[g] += c[g];
      sd[g] += d[g];
    }
  }
  for (int i = 0; i < G * L; ++i) {
    Digests[i].A = static_cast<int32_t>(sa[i / L][i % L]);
    Digests[i].B = static_cast<int32_t>(sb[i / L][i % L]);
    Digests[i].C = static_cast<int32_t>(sc[i / L][i % L]);
    Digests[i].D = static_cast<int32_t>(sd[i / L][i % L]);
  }
}

#undef MD5_LANE_STEP
#undef MD5_LANE_F
#undef MD5_LANE_G
#undef MD5_LANE_H
#undef MD5_LANE_I

using THashLanes = void (*)(const uint8_t* const* Messages, size_t Length, TMD5Digest* Digests);

// Each width hashes one group of messages, or 16 messages in groups side by side (more groups of
// the narrower lanes: their registers hold as many).
constexpr size_t kWideMessages = 16;

void HashLanes4(const uint8_t* const* Messages, size_t Length, TMD5Digest* Digests) {
  HashLanes<TLanes4, 4, 1>(Messages, Length, Digests);
}

void HashLanes4x4(const uint8_t* const* Messages, size_t Length, TMD5Digest* Digests) {
  HashLanes<TLanes4, 4, 4>(Messages, Length, Digests);
}

__attribute__((target("avx2"))) void HashLanes8(const uint8_t* const* Messages, size_t Length,
                                                 TMD5Digest* Digests) {
  HashLanes<TLanes8, 8, 1>(Messages, Length, Digests);
}

__attribute__((target("avx2"))) void HashLanes8x2(const uint8_t* const* Messages, size_t Length,
                                                   TMD5Digest* Digests) {
  HashLanes<TLanes8, 8, 2>(Messages, Length, Digests);
}

// SSE2 is part of every x86-64 processor; AVX2 is asked for once.
int BestLanes() {
  static const int best = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 8 : 4;
  }();
  return best;
}

#else

int BestLanes() { return 1; }

#endif

// 0 until decided (or set by a test).
std::atomic<int> GMD5Lanes{0};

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

int GetMD5ManyLanes() {
  int lanes = GMD5Lanes.load(std::memory_order_relaxed);
  if (lanes == 0) {
    lanes = BestLanes();
    GMD5Lanes.store(lanes, std::memory_order_relaxed);
  }
  return lanes;
}

int SetMD5ManyLanes(int Lanes) {
  const int best = BestLanes();
  const int lanes = Lanes >= 8 ? best : Lanes >= 4 ? std::min(best, 4) : 1;
  GMD5Lanes.store(lanes, std::memory_order_relaxed);
  return lanes;
}

void MD5Many(const uint8_t* First, size_t Stride, size_t Length, size_t Count, TMD5Digest* Digests) {
  size_t i = 0;
#if defined(__x86_64__)
  const int lanes = GetMD5ManyLanes();
  if (lanes > 1) {
    const size_t width = static_cast<size_t>(lanes);
    const THashLanes one = lanes == 8 ? HashLanes8 : HashLanes4;
    const THashLanes wide = lanes == 8 ? HashLanes8x2 : HashLanes4x4;
    const uint8_t* messages[kWideMessages];
    for (; i + kWideMessages <= Count; i += kWideMessages) {
      for (size_t l = 0; l < kWideMessages; ++l) messages[l] = First + (i + l) * Stride;
      wide(messages, Length, Digests + i);
    }
    // The last few take a call of their own unless one is left, whose lanes cost more than it
    // alone: the free lanes hash the first of them again.
    const size_t rest = Count - i;
    if (rest > 1) {
      const size_t taken = rest > width ? kWideMessages : width;
      TMD5Digest digests[kWideMessages];
      for (size_t l = 0; l < taken; ++l) messages[l] = First + (i + (l < rest ? l : 0)) * Stride;
      (taken == width ? one : wide)(messages, Length, digests);
      for (size_t l = 0; l < rest; ++l) Digests[i + l] = digests[l];
      i = Count;
    }
  }
#endif
  for (; i < Count; ++i) MD5Buffer(First + i * Stride, Length, Digests[i]);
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

// MD5 digests (RFC 1321): record hashes, file and message signatures, password digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trelsa {

// A digest as four words; its 16 bytes are A, B, C, D, each least significant byte first.
struct TMD5Digest {
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t D = 0;
};
static_assert(sizeof(TMD5Digest) == 16, "a digest is 16 bytes");

// Running state of one digest; lives on the caller's stack.
struct TMD5Context {
  uint32_t State[4];
  uint32_t Count[2];  // message length in bits, low word first
  uint8_t Buffer[64];
};
static_assert(sizeof(TMD5Context) == 88, "the context is 88 bytes");

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Data, size_t Count);
// Writes the digest and wipes the context.
void MD5Final(TMD5Digest& Digest, TMD5Context& Context);

void MD5Buffer(const void* Data, size_t Count, TMD5Digest& Digest);
void MD5String(const std::string& S, TMD5Digest& Digest);
TMD5Digest MD5Buffer(const void* Data, size_t Count);
TMD5Digest MD5String(const std::string& S);

// The digests of Count messages of Length bytes each, message i at First + i * Stride, each what
// MD5Buffer gives. The messages are hashed side by side in vector lanes: 8 with AVX2, 4 with SSE2,
// one at a time elsewhere.
void MD5Many(const uint8_t* First, size_t Stride, size_t Length, size_t Count, TMD5Digest* Digests);

// The lanes MD5Many hashes in: 8, 4 or 1, chosen once from what the processor offers. Setting a
// width (tests take each path) keeps it to what the processor offers; answers the width in use.
int GetMD5ManyLanes();
int SetMD5ManyLanes(int Lanes);

// The digest's 16 bytes in order, and back.
void MD5DigestToBytes(const TMD5Digest& Digest, uint8_t* Out);
TMD5Digest MD5DigestFromBytes(const uint8_t* In);

// 32 upper-case hexadecimal characters, two per byte in byte order.
std::string MD5DigestToString(const TMD5Digest& Digest);
bool MD5DigestsEqual(const TMD5Digest& A, const TMD5Digest& B);

}  // namespace trelsa

// The Blowfish block cipher and the engine's CBC framing of it (encrypted tables, connections and
// the server's configuration file).
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelsa {

// One keyed cipher with its CBC chain; kept as a flat block of 4,184 bytes in this order.
struct TBlowfishContext {
  uint8_t IV[8];
  uint8_t Chain[8];
  uint32_t S[4][256];
  uint32_t P[18];
};
static_assert(sizeof(TBlowfishContext) == 4184, "the cipher context is 4,184 bytes");

constexpr size_t BlowfishBlockSize = 8;

// Keys the context (KeyLen >= 1; the engine passes a 16-byte MD5 digest). IV is 8 bytes or null
// for zeros; the chain starts at the IV. Costs 521 block encryptions: key once, reuse.
void BlowfishInit(TBlowfishContext& Context, const void* Key, int KeyLen, const void* IV);

// One 8-byte block, halves read and written big-endian. In and out may be the same bytes.
void BlowfishEncryptBlock(const TBlowfishContext& Context, const void* InBlock, void* OutBlock);
void BlowfishDecryptBlock(const TBlowfishContext& Context, const void* InBlock, void* OutBlock);

// One 8-byte block in place, chained through the context's chain value.
void BlowfishEncryptCBC(TBlowfishContext& Context, void* Block);
void BlowfishDecryptCBC(TBlowfishContext& Context, void* Block);

// Chain value := initialisation vector.
void BlowfishReset(TBlowfishContext& Context);

// The engine's default buffer cipher: the whole 8-byte blocks of the buffer in CBC mode, the chain
// restarted before the buffer and after it; a trailing part block stays in clear.
void BlowfishEncryptBuffer(TBlowfishContext& Context, void* Buffer, size_t BufferSize);
void BlowfishDecryptBuffer(TBlowfishContext& Context, void* Buffer, size_t BufferSize);

}  // namespace trelsa

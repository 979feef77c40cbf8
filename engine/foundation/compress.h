// Whole-buffer compression with zlib (the engine's default compression) and the caps on how far
// an inflated buffer may grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trelsa {

using TByteBuffer = std::vector<uint8_t>;

// Caps on decompressed sizes. A small compressed input can claim gigabytes, so every caller
// names the largest output it can legitimately expect; more raises the decompression error.
// One chunk of a compressed copy stream never inflates beyond its 64 KiB source chunk.
constexpr size_t MaxCopyChunkDecompressedBytes = 65536;
// A BLOB value is at most Int32 range long.
constexpr size_t MaxBlobDecompressedBytes = 2147483647;
// A message body must fit the message's 32-bit total size (a multiple of 8, 27 header bytes).
constexpr size_t MaxProtocolBodyDecompressedBytes = 0x7FFFFFF8 - 27;

// Output space grows in these steps while deflating and inflating.
constexpr size_t CompressGrowStep = 256;
constexpr size_t DecompressGrowStep = 65536;

// Inputs are at most Int32 range long.
// Deflates InBytes bytes at Level (0 to 9) into a zlib stream (window bits 15, memory level 8,
// default strategy). Raises rtl::Exception "Compression error: ..." on any zlib failure.
TByteBuffer CompressBuffer(const void* InBuffer, size_t InBytes, uint8_t Level);

// Inflates a complete zlib stream. Raises rtl::Exception "Decompression error: ..." when the data
// is not a complete zlib stream or would inflate to more than MaxOutBytes.
TByteBuffer DecompressBuffer(const void* InBuffer, size_t InBytes, size_t MaxOutBytes);

// Pass a zlib result through, or raise for a negative one with zlib's text for the code.
int CheckCompressResult(int Code);
int CheckDecompressResult(int Code);

}  // namespace trelsa

// Deflate and inflate of whole buffers over zlib, growing the output as the stream needs it.
#include "engine/foundation/compress.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/rtl/sysutils.h"

namespace trelsa {

namespace {

// Ends a zlib stream on every path out of the routine that started it.
struct DeflateGuard {
  z_stream* Stream;
  ~DeflateGuard() { deflateEnd(Stream); }
};
struct InflateGuard {
  z_stream* Stream;
  ~InflateGuard() { inflateEnd(Stream); }
};

// Buffers are Int32-sized, as the engine's lengths are; this also keeps the first output estimate
// (input plus a tenth) within zlib's 32-bit counts.
constexpr size_t kMaxBufferBytes = std::numeric_limits<int32_t>::max();
constexpr size_t kMaxZlibCount = std::numeric_limits<uInt>::max();

}  // namespace

int CheckCompressResult(int Code) {
  if (Code < 0) throw rtl::Exception(std::string("Compression error: ") + zError(Code));
  return Code;
}

int CheckDecompressResult(int Code) {
  if (Code < 0) throw rtl::Exception(std::string("Decompression error: ") + zError(Code));
  return Code;
}

TByteBuffer CompressBuffer(const void* InBuffer, size_t InBytes, uint8_t Level) {
  if (InBytes > kMaxBufferBytes) CheckCompressResult(Z_BUF_ERROR);
  size_t size = InBytes + InBytes / 10 + 12;
  size = (size + CompressGrowStep - 1) / CompressGrowStep * CompressGrowStep;
  TByteBuffer out(size);

  z_stream stream{};
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
  stream.avail_in = static_cast<uInt>(InBytes);
  CheckCompressResult(deflateInit2(&stream, Level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY));
  DeflateGuard guard{&stream};
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    int rc = CheckCompressResult(deflate(&stream, Z_FINISH));
    if (rc == Z_STREAM_END) break;
    size_t written = out.size() - stream.avail_out;
    out.resize(out.size() + CompressGrowStep);
    stream.next_out = out.data() + written;
    stream.avail_out = static_cast<uInt>(out.size() - written);
  }
  out.resize(stream.total_out);
  out.shrink_to_fit();
  return out;
}

TByteBuffer DecompressBuffer(const void* InBuffer, size_t InBytes, size_t MaxOutBytes) {
  if (InBytes > kMaxBufferBytes) CheckDecompressResult(Z_DATA_ERROR);
  z_stream stream{};
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(InBuffer));
  stream.avail_in = static_cast<uInt>(InBytes);
  CheckDecompressResult(inflateInit(&stream));
  InflateGuard guard{&stream};

  // The buffer may hold one byte beyond the cap: producing that byte proves the stream too big.
  const size_t limit = MaxOutBytes == std::numeric_limits<size_t>::max() ? MaxOutBytes : MaxOutBytes + 1;
  TByteBuffer out;
  size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      size_t grow = std::min(DecompressGrowStep, limit - out.size());
      if (grow == 0) break;
      out.resize(out.size() + grow);
    }
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxZlibCount));
    int rc = inflate(&stream, Z_NO_FLUSH);
    produced = out.size() - stream.avail_out;
    if (rc == Z_STREAM_END) {
      if (produced > MaxOutBytes) break;
      out.resize(produced);
      out.shrink_to_fit();
      return out;
    }
    if (rc == Z_NEED_DICT) CheckDecompressResult(Z_DATA_ERROR);
    if (rc == Z_BUF_ERROR && stream.avail_out != 0) {
      // No progress with output space left: the input ended before the stream did.
      CheckDecompressResult(Z_BUF_ERROR);
    }
    if (rc != Z_BUF_ERROR) CheckDecompressResult(rc);
    if (produced > MaxOutBytes) break;
  }
  throw rtl::Exception("Decompression error: output exceeds " + std::to_string(MaxOutBytes) + " bytes");
}

}  // namespace trelsa

// Whole-buffer compression: round trips, growth of the output, refusal of bad and oversized input.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "engine/foundation/compress.h"
#include "platform/rtl/sysutils.h"

using namespace trelsa;

namespace {

std::vector<uint8_t> Text(size_t n) {
  std::vector<uint8_t> v(n);
  const char* words = "patient encounter appointment ";
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(words[(i * 7 + i / 31) % 30]);
  return v;
}

std::vector<uint8_t> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const rtl::Exception& e) {
    return e.Message();
  }
  return "no exception";
}

}  // namespace

TEST(Compress, RoundTripAtEveryLevel) {
  const std::vector<uint8_t> data = Text(200000);
  for (int level = 0; level <= 9; ++level) {
    TByteBuffer packed = CompressBuffer(data.data(), data.size(), static_cast<uint8_t>(level));
    if (level > 0) {
      EXPECT_LT(packed.size(), data.size() / 4) << level;
    }
    // The output is a plain zlib stream that zlib itself reads back.
    std::vector<uint8_t> check(data.size());
    uLongf checkLen = check.size();
    ASSERT_EQ(uncompress(check.data(), &checkLen, packed.data(), packed.size()), Z_OK) << level;
    EXPECT_EQ(checkLen, data.size());
    TByteBuffer back = DecompressBuffer(packed.data(), packed.size(), MaxBlobDecompressedBytes);
    EXPECT_EQ(back, data) << level;
  }
}

TEST(Compress, EmptyAndIncompressibleInput) {
  TByteBuffer empty = CompressBuffer(nullptr, 0, 6);
  EXPECT_GT(empty.size(), 0u);
  EXPECT_TRUE(DecompressBuffer(empty.data(), empty.size(), 0).empty());

  // Random bytes grow past the first estimate only by whole steps of output space; the result
  // must still be exact.
  const std::vector<uint8_t> noise = Random(100000, 42);
  for (int level : {0, 9}) {
    TByteBuffer packed = CompressBuffer(noise.data(), noise.size(), static_cast<uint8_t>(level));
    EXPECT_GT(packed.size(), noise.size());
    EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), noise.size()), noise);
  }
}

TEST(Compress, OutputLargerThanOneGrowStepComesBackExact) {
  // Several 64 KiB steps plus an odd tail.
  const std::vector<uint8_t> data = Text(3 * 65536 + 1234);
  TByteBuffer packed = CompressBuffer(data.data(), data.size(), 6);
  TByteBuffer back = DecompressBuffer(packed.data(), packed.size(), data.size());
  EXPECT_EQ(back.size(), data.size());
  EXPECT_EQ(back, data);
}

TEST(Compress, InflatedSizeIsCapped) {
  // A few kilobytes that inflate to 8 MiB: refused under the copy-chunk cap, and under any cap
  // one byte short of the real size; accepted at exactly its size.
  const std::vector<uint8_t> zeros(8 << 20, 0);
  TByteBuffer bomb = CompressBuffer(zeros.data(), zeros.size(), 9);
  ASSERT_LT(bomb.size(), 64u * 1024);
  EXPECT_EQ(MessageOf([&] { DecompressBuffer(bomb.data(), bomb.size(), MaxCopyChunkDecompressedBytes); })
                .rfind("Decompression error: ", 0), 0u);
  EXPECT_THROW(DecompressBuffer(bomb.data(), bomb.size(), zeros.size() - 1), rtl::Exception);
  EXPECT_EQ(DecompressBuffer(bomb.data(), bomb.size(), zeros.size()).size(), zeros.size());

  const std::vector<uint8_t> chunk = Text(65536);
  TByteBuffer packed = CompressBuffer(chunk.data(), chunk.size(), 1);
  EXPECT_EQ(DecompressBuffer(packed.data(), packed.size(), MaxCopyChunkDecompressedBytes), chunk);
}

TEST(Compress, BadStreamsRaiseWithZlibTexts) {
  const std::vector<uint8_t> garbage = Random(1000, 7);
  EXPECT_EQ(MessageOf([&] { DecompressBuffer(garbage.data(), garbage.size(), 1 << 20); })
                .rfind("Decompression error: ", 0), 0u);

  const std::vector<uint8_t> data = Text(50000);
  TByteBuffer packed = CompressBuffer(data.data(), data.size(), 6);
  // Cut short: not a complete stream.
  EXPECT_EQ(MessageOf([&] { DecompressBuffer(packed.data(), packed.size() / 2, 1 << 20); }),
            "Decompression error: buffer error");
  // A flipped byte in the body breaks the data or its checksum.
  TByteBuffer damaged = packed;
  damaged[damaged.size() - 2] ^= 0xFF;
  EXPECT_EQ(MessageOf([&] { DecompressBuffer(damaged.data(), damaged.size(), 1 << 20); }),
            "Decompression error: data error");
  EXPECT_THROW(DecompressBuffer(nullptr, 0, 1 << 20), rtl::Exception);

  EXPECT_EQ(MessageOf([&] { CompressBuffer(data.data(), data.size(), 10); }), "Compression error: stream error");
}

TEST(Compress, CheckRoutinesPassResultsThrough) {
  EXPECT_EQ(CheckCompressResult(Z_OK), Z_OK);
  EXPECT_EQ(CheckDecompressResult(Z_STREAM_END), Z_STREAM_END);
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {{Z_STREAM_ERROR, "stream error"}, {Z_DATA_ERROR, "data error"},
                        {Z_MEM_ERROR, "insufficient memory"}, {Z_BUF_ERROR, "buffer error"},
                        {Z_VERSION_ERROR, "incompatible version"}, {Z_ERRNO, "file error"}};
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf([&] { CheckCompressResult(c.code); }), std::string("Compression error: ") + c.text);
    EXPECT_EQ(MessageOf([&] { CheckDecompressResult(c.code); }), std::string("Decompression error: ") + c.text);
  }
}

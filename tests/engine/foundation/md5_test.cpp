// MD5 digests against known values, their text form and their comparison.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/foundation/md5.h"

using namespace trelsa;

TEST(MD5, KnownDigests) {
  struct Case {
    std::string text;
    const char* hex;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"AGAIQX_WJO", "39602E16CB322762218861DEC27FB69F"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      // 80 bytes: the length crosses a 64-byte block and the padding needs a second block.
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MD5DigestToString(MD5String(c.text)), c.hex) << '"' << c.text << '"';
  }
}

TEST(MD5, PiecewiseUpdatesEqualOneBuffer) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7 + 3);
  TMD5Digest whole = MD5Buffer(text.data(), text.size());
  // Pieces of awkward sizes cross block boundaries at every offset.
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
    TMD5Context ctx;
    MD5Init(ctx);
    for (size_t pos = 0; pos < text.size(); pos += piece) {
      MD5Update(ctx, text.data() + pos, std::min(piece, text.size() - pos));
    }
    TMD5Digest d;
    MD5Final(d, ctx);
    EXPECT_TRUE(MD5DigestsEqual(d, whole)) << piece;
    // The context is wiped after the final step.
    EXPECT_EQ(ctx.State[0], 0u);
    EXPECT_EQ(ctx.Count[0], 0u);
  }
}

// The one-shot digest pads on its own: every tail length, including those whose padding needs a
// second block (56-63 bytes past a block), must give the streaming digest.
TEST(MD5, OneShotEqualsStreamingAtEveryLength) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>(i * 37 + 11);
  for (size_t length = 0; length <= text.size(); ++length) {
    TMD5Context ctx;
    MD5Init(ctx);
    // Two pieces, so that the streaming side goes through its buffered path too.
    MD5Update(ctx, text.data(), length / 3);
    MD5Update(ctx, text.data() + length / 3, length - length / 3);
    TMD5Digest streamed;
    MD5Final(streamed, ctx);
    EXPECT_EQ(MD5DigestToString(MD5Buffer(text.data(), length)), MD5DigestToString(streamed)) << length;
  }
}

TEST(MD5, DigestBytesAreWordsLeastSignificantFirst) {
  TMD5Digest d = MD5String("abc");
  // 90 01 50 98 ...: A's low byte first.
  EXPECT_EQ(static_cast<uint32_t>(d.A), 0x98500190u);
  uint8_t bytes[16];
  MD5DigestToBytes(d, bytes);
  EXPECT_EQ(bytes[0], 0x90);
  EXPECT_EQ(bytes[15], 0x72);
  EXPECT_TRUE(MD5DigestsEqual(MD5DigestFromBytes(bytes), d));
}

TEST(MD5, EqualityFollowsEveryByte) {
  TMD5Digest base = MD5String("abc");
  uint8_t bytes[16];
  MD5DigestToBytes(base, bytes);
  for (int i = 0; i < 16; ++i) {
    uint8_t changed[16];
    std::copy(bytes, bytes + 16, changed);
    changed[i] ^= 0x80;  // also flips the sign of a word when i is a top byte
    EXPECT_FALSE(MD5DigestsEqual(MD5DigestFromBytes(changed), base)) << i;
  }
  EXPECT_TRUE(MD5DigestsEqual(MD5DigestFromBytes(bytes), base));
}

// Messages hashed side by side give each message's own digest, on every path the processor offers:
// whole blocks, tails that leave room for the length and those that need a block more, groups
// filled and partly filled, messages apart or packed. The buffer ends with the last message, so a
// read past it is caught by the sanitizer build.
TEST(MD5, ManyEqualsOneAtATime) {
  const int best = GetMD5ManyLanes();
  std::mt19937 rng(5);
  for (int want : {8, 4, 1}) {
    const int lanes = SetMD5ManyLanes(want);
    EXPECT_EQ(GetMD5ManyLanes(), lanes);
    EXPECT_LE(lanes, want);
    SCOPED_TRACE("lanes " + std::to_string(lanes));
    for (size_t length : {0u, 1u, 3u, 15u, 40u, 55u, 56u, 57u, 63u, 64u, 65u, 100u, 119u, 120u, 128u, 1000u}) {
      for (size_t count : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 16u, 17u, 31u}) {
        for (size_t gap : {0u, 1u, 13u}) {
          const size_t stride = length + gap;
          std::vector<uint8_t> data((count - 1) * stride + length);
          for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
          std::vector<TMD5Digest> digests(count);
          MD5Many(data.data(), stride, length, count, digests.data());
          for (size_t i = 0; i < count; ++i) {
            EXPECT_TRUE(MD5DigestsEqual(digests[i], MD5Buffer(data.data() + i * stride, length)))
                << "length " << length << " count " << count << " stride " << stride << " message " << i;
          }
        }
      }
    }
  }
  EXPECT_EQ(SetMD5ManyLanes(8), best);
}

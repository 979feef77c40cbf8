// Blowfish against the published test vectors, and the engine's CBC framing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/blowfish.h"
#include "engine/foundation/md5.h"

using namespace trelsa;

namespace {

// Reads the string two hex digits at a time, so "4EF9" gives {0x4E, 0xF9}; a trailing odd digit is
// dropped because the loop needs both characters of a pair.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the high nibble first in upper case, so 0x4E becomes "4E" and the result compares
// directly with the upper-case vectors below.
std::string ToHex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// No initialisation vector is passed; the ECB cases need only the key, and the context is returned
// on the heap.
std::unique_ptr<TBlowfishContext> Keyed(const std::vector<uint8_t>& key) {
  auto ctx = std::make_unique<TBlowfishContext>();
  BlowfishInit(*ctx, key.data(), static_cast<int>(key.size()), nullptr);
  return ctx;
}

}  // namespace

TEST(Blowfish, StandardEcbVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
  };
  for (const Case& c : cases) {
    auto ctx = Keyed(FromHex(c.key));
    std::vector<uint8_t> plain = FromHex(c.plain);
    uint8_t out[8];
    // Each case checks encryption against the expected cipher text, then decrypts that result back
    // to the plain text.
    BlowfishEncryptBlock(*ctx, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), c.cipher) << c.key;
    BlowfishDecryptBlock(*ctx, out, out);  // in place
    EXPECT_EQ(ToHex(out, 8), c.plain) << c.key;
  }
}

// One context carries the chain between calls, so two equal plain blocks encrypted in a row must
// come out different, and BlowfishReset must restart the chain so the first block encrypts as it
// did before.
TEST(Blowfish, CbcChainsAndResets) {
  TMD5Digest key = MD5String("secret");
  TBlowfishContext ctx;
  BlowfishInit(ctx, &key, sizeof(key), nullptr);
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t b[8];
  uint8_t c[8];
  std::memcpy(b, a, 8);
  std::memcpy(c, a, 8);
  BlowfishEncryptCBC(ctx, a);
  BlowfishEncryptCBC(ctx, b);
  EXPECT_NE(std::memcmp(a, b, 8), 0) << "equal blocks in a row must differ";
  BlowfishReset(ctx);
  BlowfishEncryptCBC(ctx, c);
  EXPECT_EQ(std::memcmp(a, c, 8), 0) << "after a reset the first block encrypts as before";

  // Decryption restarts the chain too and takes the blocks in the order they were encrypted, a
  // then b; reversing them would break the chaining.
  BlowfishReset(ctx);
  BlowfishDecryptCBC(ctx, a);
  BlowfishDecryptCBC(ctx, b);
  const uint8_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(a, plain, 8), 0);
  EXPECT_EQ(std::memcmp(b, plain, 8), 0);
}

TEST(Blowfish, InitialisationVectorStartsTheChain) {
  // Only the first key byte is 9; the other fifteen are zero.
  const uint8_t key[16] = {9};
  const uint8_t iv[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
  TBlowfishContext withIv;
  TBlowfishContext plain;
  BlowfishInit(withIv, key, 16, iv);
  BlowfishInit(plain, key, 16, nullptr);
  uint8_t block[8] = {0};
  BlowfishEncryptCBC(withIv, block);
  uint8_t expected[8];
  std::memcpy(expected, iv, 8);  // zero block XOR IV, then the raw cipher
  BlowfishEncryptBlock(plain, expected, expected);
  EXPECT_EQ(std::memcmp(block, expected, 8), 0);
}

TEST(Blowfish, BufferCipherLeavesTailClearAndRestartsPerBuffer) {
  TMD5Digest key = MD5String("password");
  TBlowfishContext ctx;
  BlowfishInit(ctx, &key, sizeof(key), nullptr);
  // Sizes cover empty, shorter than one block, exactly one block and a partial tail: for 21, whole
  // is 16, so bytes 16 to 20 stay plain; for 5, whole is 0 and nothing changes.
  for (size_t size : {0u, 5u, 8u, 21u, 64u}) {
    std::vector<uint8_t> original(size);
    for (size_t i = 0; i < size; ++i) original[i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<uint8_t> first = original;
    std::vector<uint8_t> second = original;
    BlowfishEncryptBuffer(ctx, first.data(), first.size());
    // Encrypting the same bytes twice with one context gives equal results only if each buffer
    // call starts a fresh chain.
    BlowfishEncryptBuffer(ctx, second.data(), second.size());
    EXPECT_EQ(first, second) << "each buffer starts a fresh chain, size " << size;
    size_t whole = size / 8 * 8;
    EXPECT_TRUE(std::equal(first.begin() + whole, first.end(), original.begin() + whole))
        << "the part block stays clear, size " << size;
    // Sizes 0 and 5 have no whole block, so there is nothing encrypted to compare.
    if (whole > 0) {
      EXPECT_NE(std::vector<uint8_t>(first.begin(), first.begin() + whole),
                std::vector<uint8_t>(original.begin(), original.begin() + whole));
    }
    BlowfishDecryptBuffer(ctx, first.data(), first.size());
    EXPECT_EQ(first, original) << size;
  }
}

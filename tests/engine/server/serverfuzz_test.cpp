// Runs the server readers' fuzz entry over its seed corpus and over seeded mutations of it, so
// that every build exercises what the libFuzzer target exercises at length.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "tests/engine/server/serverfuzz.h"

namespace {

using TInput = std::vector<uint8_t>;

std::vector<TInput> LoadCorpus() {
  std::vector<TInput> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(SERVER_FUZZ_CORPUS_DIR)) {
    std::ifstream f(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// Mutations that matter to length-prefixed layouts: flipped bits, 32-bit lengths and counts
// overwritten with edge values, cut or repeated pieces, splices of two seeds. The first byte
// (the reader) is left alone.
TInput Mutate(const std::vector<TInput>& seeds, std::mt19937& rng) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  TInput in = seeds[pick(seeds.size())];
  if (in.size() < 2) return in;
  const int steps = 1 + static_cast<int>(pick(3));
  for (int s = 0; s < steps && in.size() > 1; ++s) {
    const size_t at = 1 + pick(in.size() - 1);
    switch (pick(5)) {
      case 0:
        in[at] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      case 1:
        if (in.size() >= 5) {
          static const uint32_t values[] = {0, 1, 4, 8, 9, 768, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 2000};
          const uint32_t v = values[pick(std::size(values))];
          const size_t p = 1 + pick(in.size() - 4);
          for (int i = 0; i < 4; ++i) in[p + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        break;
      case 2:
        in.resize(at);
        break;
      case 3: {
        const size_t len = 1 + pick(std::min<size_t>(64, in.size() - at));
        TInput part(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + len));
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), part.begin(), part.end());
        break;
      }
      default: {
        const TInput& other = seeds[pick(seeds.size())];
        const size_t from = pick(other.size() + 1);
        in.resize(at);
        in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
    }
  }
  return in;
}

TEST(ServerFuzzCorpus, FramesLoginBlocksAndParameterBlocks) {
  const std::vector<TInput> seeds = LoadCorpus();
  ASSERT_GE(seeds.size(), 10u) << "seed corpus missing";
  for (const TInput& in : seeds) EXPECT_EQ(serverfuzz::FuzzServerInput(in.data(), in.size()), 0);
  std::mt19937 rng(43500u);
  for (int i = 0; i < 6000; ++i) {
    TInput in = Mutate(seeds, rng);
    SCOPED_TRACE("mutation " + std::to_string(i));
    ASSERT_EQ(serverfuzz::FuzzServerInput(in.data(), in.size()), 0);
  }
}

}  // namespace

// Runs the message-decoding fuzz entry over its seed corpus and seeded mutations in every build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "tests/fuzz/remotefuzz.h"

namespace {

using TInput = std::vector<uint8_t>;

std::vector<TInput> LoadSeeds() {
  std::vector<TInput> seeds;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(EXPR_FUZZ_CORPUS_DIR) / "remote_frame")) {
    std::ifstream f(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// Mutations that matter for length-prefixed binary: bit flips, lengths and counts overwritten
// with edge values, cuts, and the mode byte changed so a seed meets every reader.
TInput MutateFrame(const std::vector<TInput>& seeds, std::mt19937& rng) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  TInput in = seeds[pick(seeds.size())];
  for (int steps = 1 + int(pick(3)); steps > 0; --steps) {
    switch (pick(5)) {
      case 0:
        if (!in.empty()) in[pick(in.size())] ^= uint8_t(1u << pick(8));
        break;
      case 1:
        if (in.size() >= 5) {
          static const uint32_t values[] = {0, 1, 3, 8, 27, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1u << 30, 4096};
          const uint32_t v = values[pick(std::size(values))];
          const size_t at = 1 + pick(in.size() - 4);
          for (int i = 0; i < 4; ++i) in[at + i] = uint8_t(v >> (8 * i));
        }
        break;
      case 2:
        in.resize(pick(in.size() + 1));
        break;
      case 3:
        if (!in.empty()) in[0] = uint8_t(rng());
        break;
      default:
        if (!in.empty()) in.insert(in.begin() + long(pick(in.size())), uint8_t(rng()));
    }
  }
  return in;
}

TEST(RemoteFuzzCorpus, MessagesFromAPeerDecodeWithoutFaults) {
  std::vector<TInput> seeds = LoadSeeds();
  ASSERT_GE(seeds.size(), 10u) << "seed corpus remote_frame missing";
  for (const TInput& in : seeds) EXPECT_EQ(remotefuzz::FuzzMessage(in.data(), in.size()), 0);
  std::mt19937 rng(43500u);
  for (int i = 0; i < 6000; ++i) {
    TInput in = MutateFrame(seeds, rng);
    SCOPED_TRACE("mutation " + std::to_string(i));
    ASSERT_EQ(remotefuzz::FuzzMessage(in.data(), in.size()), 0);
  }
}

}  // namespace

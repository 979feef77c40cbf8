// Runs the store reader's fuzz entry over its seed corpus and over seeded mutations of it, so that
// every build exercises what the libFuzzer target exercises at length.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "engine/foundation/engine.h"
#include "engine/server/config.h"
#include "tests/engine/server/configfuzz.h"

namespace {

using TInput = std::vector<uint8_t>;

// Reads every file in the corpus directory whole, as raw bytes. The directory's iteration order is
// unspecified, so the order of the seeds can differ between machines.
std::vector<TInput> LoadCorpus() {
  std::vector<TInput> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(CONFIG_FUZZ_CORPUS_DIR)) {
    std::ifstream f(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// Byte mutations: flips, interesting values (over a count or a length too), erasures, copies and
// splices from another seed.
TInput Mutate(const std::vector<TInput>& seeds, std::mt19937& rng) {
  // When n is 0 the modulus falls back to 1, so pick returns 0 instead of dividing by zero.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  TInput in = seeds[pick(seeds.size())];
  // Applies one to three mutations to a copy of one randomly chosen seed.
  const int steps = 1 + static_cast<int>(pick(3));
  for (int s = 0; s < steps; ++s) {
    switch (pick(5)) {
      case 0:
        // Every mutation leaves index 0 alone, so the mode byte that chooses store or body
        // survives. Only a splice can change it, when its insert starts from the other seed's byte
        // 0.
        if (in.size() > 1) in[1 + pick(in.size() - 1)] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      case 1:
        if (in.size() > 5) {
          static const uint32_t values[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 1000000};
          const uint32_t v = values[pick(std::size(values))];
          // The start position runs from 1 to size-4, so the four written bytes stay in range. For
          // example, with size 6 the start is 1 or 2, and the last write lands at index 5 at most.
          const size_t at = 1 + pick(in.size() - 4);
          for (int i = 0; i < 4; ++i) in[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        }
        break;
      case 2:
        if (in.size() > 2) {
          const size_t from = 1 + pick(in.size() - 1);
          // The erased length is 1 + pick(min(16, size-from)), which never exceeds size-from, so
          // the range ends within the vector.
          in.erase(in.begin() + static_cast<std::ptrdiff_t>(from),
                   in.begin() + static_cast<std::ptrdiff_t>(from + 1 + pick(std::min<size_t>(16, in.size() - from))));
        }
        break;
      case 3:
        if (in.size() > 1) {
          const size_t from = 1 + pick(in.size() - 1);
          // The copied length is likewise capped by the bytes left after from, and also by 24.
          const size_t len = 1 + pick(std::min<size_t>(24, in.size() - from));
          TInput part(in.begin() + static_cast<std::ptrdiff_t>(from),
                      in.begin() + static_cast<std::ptrdiff_t>(from + len));
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(1 + pick(in.size())), part.begin(), part.end());
        }
        break;
      default: {
        const TInput& other = seeds[pick(seeds.size())];
        // Truncates to at least one byte, keeping the mode byte. It then appends the tail of
        // another seed, starting after that seed's first byte.
        in.resize(1 + pick(in.size()));
        if (other.size() > 1) in.insert(in.end(), other.begin() + 1 + static_cast<std::ptrdiff_t>(pick(other.size() - 1)), other.end());
        break;
      }
    }
  }
  return in;
}

class ConfigFuzzTest : public ::testing::Test {
 protected:
  int Run(const TInput& input) {
    return configfuzz::FuzzConfigStore(FScope.Engine(), FCipher.Data(), input.data(), input.size());
  }

  trelsa::TEngineInstanceScope FScope;
  // Members are initialised in declaration order, so FScope exists before FuzzCipher asks it for
  // the engine.
  trelsa::TCryptoContext FCipher = configfuzz::FuzzCipher(FScope.Engine());
};

TEST_F(ConfigFuzzTest, SeedsAreReadableStoresAndBodies) {
  const std::vector<TInput> seeds = LoadCorpus();
  ASSERT_GE(seeds.size(), 10u);
  trelsa::TEngineInstanceScope& scope = FScope;
  for (const TInput& seed : seeds) {
    // Each seed needs its mode byte plus at least one byte of content.
    ASSERT_GE(seed.size(), 2u);
    // Every seed is a store or body that reads: mutations start from inputs that go deep.
    if ((seed[0] & 1) == 0) {
      EXPECT_NO_THROW(trelsa::DecodeConfigFile(scope.Engine(), FCipher.Data(), TInput(seed.begin() + 1, seed.end())));
    } else {
      static const int64_t versions[8] = {40000, 40400, 40500, 40900, 42200, 42300, 43500, 43500};
      // Bits 1-3 of the first byte index the version table. For example, a first byte of 0x05
      // gives index 2, which is 40500.
      EXPECT_NO_THROW(trelsa::ParseConfigBody(seed.data() + 1, seed.size() - 1, versions[(seed[0] >> 1) & 7]));
    }
    EXPECT_EQ(Run(seed), 0);
  }
}

TEST_F(ConfigFuzzTest, SeededMutations) {
  const std::vector<TInput> seeds = LoadCorpus();
  const uint32_t seed = 20240305;
  // A fixed seed makes the 4000 mutations the same on every run, provided the corpus is read in
  // the same order. The failure message therefore names the seed and the mutation index, so the
  // failing input can be rebuilt.
  std::mt19937 rng(seed);
  for (int i = 0; i < 4000; ++i) {
    const TInput input = Mutate(seeds, rng);
    ASSERT_EQ(Run(input), 0) << "seed " << seed << ", mutation " << i;
  }
}

}  // namespace

// Runs the rich-text fuzz entry point over its seed corpus and over seeded random mutations of it,
// so that every build exercises what the libFuzzer target exercises at length.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/app/ui/rtffuzz.h"

namespace uitest {
namespace {

using TInput = std::vector<uint8_t>;

// Reads every entry of the corpus folder as raw bytes, opening in binary mode so line endings
// reach the reader unchanged.
std::vector<TInput> LoadCorpus() {
  std::vector<TInput> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(RTF_FUZZ_CORPUS_DIR)) {
    std::ifstream f(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// Builds one input from a randomly chosen seed with 1 to 5 random edits: a bit flip, a token
// insert, a short delete, a run of opening braces, or a copied slice pasted elsewhere.
TInput Mutate(const std::vector<TInput>& seeds, std::mt19937& rng) {
  static const std::string tokens[] = {"{", "}", "\\", "\\'", "\\par", "\\pard", "\\b", "\\b0", "\\fs",
                                       "\\cf", "\\li-", "\\fi", "\\tab", "\\*", "{\\colortbl ;", "\\red255;",
                                       "{\\fonttbl", "99999999999", "-", "\\'zz", "\\'4", "\r\n", ";"};
  // A zero bound is treated as 1, so pick(0) gives 0 rather than dividing by zero.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  TInput in = seeds[pick(seeds.size())];
  const int steps = 1 + static_cast<int>(pick(5));
  for (int s = 0; s < steps; ++s) {
    switch (pick(5)) {
      case 0:
        if (!in.empty()) in[pick(in.size())] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      case 1: {
        const std::string& t = tokens[pick(std::size(tokens))];
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)), t.begin(), t.end());
        break;
      }
      case 2:
        if (in.size() > 1) {
          const size_t from = pick(in.size());
          // The length never runs past the end: with 10 bytes and from 7, the bound is min(16, 3),
          // so len is 1 to 3 and from + len stays at most 10.
          const size_t len = 1 + pick(std::min<size_t>(16, in.size() - from));
          in.erase(in.begin() + static_cast<std::ptrdiff_t>(from), in.begin() + static_cast<std::ptrdiff_t>(from + len));
        }
        break;
      case 3:
        // Deep nesting in one go.
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)), 1 + pick(80), '{');
        break;
      default:
        if (!in.empty()) {
          const size_t from = pick(in.size());
          const size_t len = 1 + pick(std::min<size_t>(32, in.size() - from));
          const TInput part(in.begin() + static_cast<std::ptrdiff_t>(from),
                            in.begin() + static_cast<std::ptrdiff_t>(from + len));
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)), part.begin(), part.end());
        }
    }
  }
  return in;
}

TEST(RtfFuzz, SeedsAndMutationsGiveTextOrACleanError) {
  const std::vector<TInput> seeds = LoadCorpus();
  ASSERT_GE(seeds.size(), 3u);
  for (const TInput& seed : seeds) rtffuzz::FuzzRtfText(seed.data(), seed.size());
  // A fixed seed gives the same 20000 inputs on every run, so a failing input can be reproduced;
  // the check itself is the abort inside FuzzRtfText, not a gtest assertion.
  std::mt19937 rng(20240607);
  for (int i = 0; i < 20000; ++i) {
    const TInput input = Mutate(seeds, rng);
    rtffuzz::FuzzRtfText(input.data(), input.size());
  }
}

}  // namespace
}  // namespace uitest

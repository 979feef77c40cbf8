// Runs the expression fuzz entry points over their seed corpus and over seeded random mutations
// of it, so that every build exercises what the libFuzzer targets exercise at length.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/exprfuzz.h"

namespace {

using TInput = std::vector<uint8_t>;

// Joins the folder name onto EXPR_FUZZ_CORPUS_DIR, which the build has to define as a macro or
// this file does not compile.
std::filesystem::path CorpusDir(const char* name) {
  return std::filesystem::path(EXPR_FUZZ_CORPUS_DIR) / name;
}

// Reads each file in the folder whole, in binary, in directory iteration order (which is
// unspecified); directory_iterator throws filesystem_error if the folder does not exist.
std::vector<TInput> LoadCorpus(const char* name) {
  std::vector<TInput> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir(name))) {
    std::ifstream f(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// Byte-level mutations in the manner of libFuzzer's: flips, inserts of interesting bytes and
// tokens, erasures, copies inside the input and splices from another seed.
TInput MutateText(const std::vector<TInput>& seeds, std::mt19937& rng) {
  // Fragments of expression syntax inserted whole by case 2, so mutations reach grammar paths that
  // single-byte changes rarely build.
  static const std::string tokens[] = {"(", ")", "'", "\"", "[", " AND ", " OR ", " NOT ",
                                       " IN (", " BETWEEN ", " LIKE ", " IS NULL", "CASE ",
                                       " WHEN ", " END", "CAST(", " AS ", "--", "/*", "*/",
                                       "?", "*", ".", ",", "#", "||", "\r\n", "SELECT "};
  // Returns a value in [0, n); n == 0 is treated as 1 so the modulo never divides by zero, e.g.
  // pick(0) == 0, pick(in.size() + 1) on an empty input == 0.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  TInput in = seeds[pick(seeds.size())];
  // One to four mutations stacked on the chosen seed.
  int steps = 1 + static_cast<int>(pick(4));
  for (int s = 0; s < steps; ++s) {
    // Cases 0 to 5 plus the default splice give seven equally likely kinds of step.
    switch (pick(7)) {
      case 0:
        if (!in.empty()) in[pick(in.size())] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      case 1: {
        static const uint8_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, '0', '9', ' ', '\n'};
        // The position is drawn from size + 1 values, so the byte can also be appended at the end.
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)),
                  interesting[pick(sizeof(interesting))]);
        break;
      }
      case 2: {
        const std::string& t = tokens[pick(std::size(tokens))];
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)), t.begin(), t.end());
        break;
      }
      case 3:
        if (in.size() > 1) {
          // from < size and len <= size - from keep the erased range inside the input, e.g. size 5
          // and from 3 give len 1 or 2.
          size_t from = pick(in.size());
          size_t len = 1 + pick(std::min<size_t>(16, in.size() - from));
          in.erase(in.begin() + static_cast<std::ptrdiff_t>(from),
                   in.begin() + static_cast<std::ptrdiff_t>(from + len));
        }
        break;
      case 4:
        if (!in.empty()) {
          size_t from = pick(in.size());
          size_t len = 1 + pick(std::min<size_t>(32, in.size() - from));
          // The slice is copied out first because inserting into in while reading from in would
          // use iterators the insert invalidates.
          TInput part(in.begin() + static_cast<std::ptrdiff_t>(from),
                      in.begin() + static_cast<std::ptrdiff_t>(from + len));
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)), part.begin(),
                    part.end());
        }
        break;
      case 5:
        // A 32-bit little-endian value written over four bytes: lengths and counts.
        if (in.size() >= 4) {
          static const uint32_t values[] = {0, 1, 4, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 111, 4096};
          uint32_t v = values[pick(std::size(values))];
          // at ranges over 0..size-4 so all four written bytes fit, e.g. size 4 gives at 0 only.
          size_t at = pick(in.size() - 3);
          // Least significant byte first: 4096 becomes 00 10 00 00.
          for (int i = 0; i < 4; ++i) in[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        break;
      default: {
        const TInput& other = seeds[pick(seeds.size())];
        // Keeps the first cut bytes and appends the other seed from from on; from may equal
        // other.size(), which makes the step a plain truncation.
        size_t cut = pick(in.size() + 1);
        size_t from = pick(other.size() + 1);
        in.resize(cut);
        in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
    }
  }
  return in;
}

void RunCorpusAndMutations(const char* corpus, int (*entry)(const uint8_t*, size_t),
                           unsigned seed, int mutations) {
  std::vector<TInput> seeds = LoadCorpus(corpus);
  // ASSERT stops the test here, so the mutation loop never runs on an empty or tiny seed list.
  ASSERT_GE(seeds.size(), 10u) << "seed corpus " << corpus << " missing";
  // EXPECT rather than ASSERT so that every seed runs and all failing seeds are reported.
  for (const TInput& in : seeds) EXPECT_EQ(entry(in.data(), in.size()), 0);
  // mt19937's output sequence is fixed by the standard, so mutation i is the same input on every
  // build; changing the seed, the count or MutateText changes the whole set.
  std::mt19937 rng(seed);
  for (int i = 0; i < mutations; ++i) {
    TInput in = MutateText(seeds, rng);
    SCOPED_TRACE("mutation " + std::to_string(i));
    // ASSERT ends the test at the first failing mutation, and the trace above names its index for
    // replay.
    ASSERT_EQ(entry(in.data(), in.size()), 0);
  }
}

}  // namespace

TEST(ExpressionFuzzCorpus, TextThroughParserVerifierAndPacker) {
  RunCorpusAndMutations("expr_text", exprfuzz::FuzzExpressionText, 20261212u, 4000);
}

TEST(ExpressionFuzzCorpus, PackedTreesFromTheWire) {
  RunCorpusAndMutations("expr_pack", exprfuzz::FuzzPackedTree, 4350u, 4000);
}

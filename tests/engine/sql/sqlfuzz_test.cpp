// Runs the SQL parser's fuzz entry over its seed corpus and over seeded mutations of it, so that
// every build exercises what the libFuzzer target exercises at length.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/engine/sql/sql_fixture.h"
#include "tests/engine/sql/sqlfuzz.h"

namespace sqltest {
namespace {

using TInput = std::string;

// Reads each file of the corpus folder whole and in binary; the order follows the directory
// iteration, so tests must not rely on it.
std::vector<TInput> LoadCorpus() {
  std::vector<TInput> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(SQL_FUZZ_CORPUS_DIR)) {
    std::ifstream f(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// Token-aware mutations: statement words and punctuation inserted, bytes flipped, spans erased,
// copied or spliced from another seed.
TInput Mutate(const std::vector<TInput>& seeds, std::mt19937& rng) {
  static const char* const tokens[] = {"(", ")", ",", ";", ".", "\\", "'", "\"", "[", "]", "?", "*", "@",
                                       " SELECT ", " FROM ", " WHERE ", " JOIN ", " ON ", " UNION ", " IN (",
                                       " INTO ", " TABLE ", " INDEX ", " PRIMARY KEY ", " UNIQUE ", " ADD ",
                                       " REDEFINE ", " DROP ", " AT ", " COMMIT ", " INTERVAL ", " FULL ",
                                       " TEXT INDEX (", " STOP WORDS ", " VARCHAR(", " DEFAULT ", "--", "/*", "\n"};
  // Gives a value in [0, n), and 0 when n is 0, so empty inputs and empty seeds need no guard;
  // with n = size + 1 the end of the text is a possible position.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  TInput in = seeds[pick(seeds.size())];
  // One to four mutations are applied to the same text in turn.
  const int steps = 1 + static_cast<int>(pick(4));
  for (int s = 0; s < steps; ++s) {
    switch (pick(5)) {
      case 0:
        // Flips one bit of one byte.
        if (!in.empty()) in[pick(in.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        in.insert(pick(in.size() + 1), tokens[pick(std::size(tokens))]);
        break;
      case 2:
        if (in.size() > 1) {
          const size_t from = pick(in.size());
          // The erased length never runs past the end: with size 10 and from 7 it is 1 + pick(3),
          // so 1 to 3 bytes.
          in.erase(from, 1 + pick(std::min<size_t>(12, in.size() - from)));
        }
        break;
      case 3:
        if (!in.empty()) {
          const size_t from = pick(in.size());
          // Copies up to 24 bytes starting at from (substr stops at the end) and inserts them
          // anywhere in the text, the end included.
          in.insert(pick(in.size() + 1), in.substr(from, 1 + pick(24)));
        }
        break;
      default: {
        const TInput& other = seeds[pick(seeds.size())];
        in = in.substr(0, pick(in.size() + 1)) + other.substr(pick(other.size() + 1));
        break;
      }
    }
  }
  return in;
}

class SqlFuzzTest : public SqlTest {
 protected:
  // Hides SqlTest::Run: passes the text to the fuzz entry with the fixture's database, so it is
  // only parsed, never run.
  int Run(const TInput& input) {
    return sqlfuzz::FuzzSqlText(Directory, reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
};

TEST_F(SqlFuzzTest, SeedsParseOrFailWithAParseError) {
  const std::vector<TInput> seeds = LoadCorpus();
  // A missing or nearly empty corpus would make the loop below pass with nothing checked.
  ASSERT_GE(seeds.size(), 40u);
  for (const TInput& seed : seeds) EXPECT_EQ(Run(seed), 0) << seed;
}

TEST_F(SqlFuzzTest, SeededMutations) {
  const std::vector<TInput> seeds = LoadCorpus();
  // A fixed seed gives the same 4000 mutations on every run; it is printed with any failing input
  // so the case can be repeated.
  const uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  for (int i = 0; i < 4000; ++i) {
    const TInput input = Mutate(seeds, rng);
    // ASSERT ends the test at the first failing input.
    ASSERT_EQ(Run(input), 0) << "seed " << seed << ", input: " << input;
  }
}

}  // namespace
}  // namespace sqltest

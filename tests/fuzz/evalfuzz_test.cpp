// Runs the evaluator fuzz entry over seeded random inputs in every build (sanitizers included).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/fuzz/evalfuzz.h"

TEST(EvalFuzz, SeededRandomTreesEvaluateWithoutFaults) {
  std::mt19937 rng(20261212);
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> input(16 + rng() % 200);
    for (auto& b : input) b = uint8_t(rng());
    ASSERT_EQ(evalfuzz::FuzzEvaluator(input.data(), input.size()), 0) << "input " << i;
  }
}

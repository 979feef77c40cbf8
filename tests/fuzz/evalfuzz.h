// Fuzz entry of the evaluator, shared by the libFuzzer target and the seeded test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace evalfuzz {

// The bytes drive a generator: an expression text over a typed test table (parsed, verified and
// compiled as a filter, then evaluated against generated records) and a raw tree of random
// kinds, types and sizes evaluated without verification. Engine errors and the arithmetic errors
// that the evaluator raises are expected outcomes; a crash or undefined behaviour is not.
int FuzzEvaluator(const uint8_t* Data, size_t Size);

}  // namespace evalfuzz

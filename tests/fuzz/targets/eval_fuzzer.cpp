// libFuzzer target: generated expressions and raw trees through the evaluator.
#include "tests/fuzz/evalfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return evalfuzz::FuzzEvaluator(Data, Size);
}

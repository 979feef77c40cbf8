// libFuzzer target: packed expression trees as they arrive from the wire.
#include "tests/fuzz/exprfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return exprfuzz::FuzzPackedTree(Data, Size);
}

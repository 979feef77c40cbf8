// libFuzzer target: expression text through the tokenizer, parser, verifier and packer.
#include "tests/fuzz/exprfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return exprfuzz::FuzzExpressionText(Data, Size);
}

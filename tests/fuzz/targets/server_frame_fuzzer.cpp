// libFuzzer target: what a client sends the server: frames, login blocks, parameter blocks.
#include "tests/engine/server/serverfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return serverfuzz::FuzzServerInput(Data, Size);
}

// libFuzzer target: protocol messages as they arrive from a peer.
#include "tests/fuzz/remotefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) { return remotefuzz::FuzzMessage(Data, Size); }

// Fuzz entry of the server's readers of client input: whole frames (reader, opening with and
// without the cipher, inflation, item walks), the login block and the parameter block. Used by
// the libFuzzer target and by the seed run in CTest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace serverfuzz {

// The first byte picks the reader: 0 a frame, 1 a login block, 2 a parameter block; the rest is
// its input. Returns 0 (libFuzzer's convention); a fault is a crash or a sanitizer report.
int FuzzServerInput(const uint8_t* Data, size_t Size);

}  // namespace serverfuzz

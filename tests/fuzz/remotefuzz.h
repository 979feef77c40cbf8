// Fuzz entry point of the client/server message decoding, shared by the libFuzzer target and the
// corpus test that runs in every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace remotefuzz {

// First byte: bit 0 the bytes are a whole message (else a body that gets a header), bit 1 the
// message is enciphered, bits 2-5 which item reader walks the body, bits 6-7 the piece size in
// which the reader is fed. Reads the message with the frame reader, opens it (decipher, size
// checks, capped inflate) and runs the item reader; an engine error is an expected outcome,
// anything else escapes or aborts.
int FuzzMessage(const uint8_t* Data, size_t Size);

}  // namespace remotefuzz

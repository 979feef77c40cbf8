// Fuzz entry point of the server configuration store reader, shared by the libFuzzer target and
// the corpus test that runs in every build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/hooks.h"

namespace trelsa {
class TDataEngine;
}

namespace configfuzz {

// The cipher context of the password the seeds' files are keyed with ("quorlintexa").
trelsa::TCryptoContext FuzzCipher(trelsa::TDataEngine& Engine);

// First byte: bit 0 clear, the rest is a whole store file (version, enciphered compressed body);
// bit 0 set, the rest is a plain body of the layout version chosen by bits 1-3 (4.00, 4.04, 4.05,
// 4.09, 4.22, 4.23, 4.35, 4.35). A refused store is an expected outcome; any other exception
// escapes, and a body that parses must write and parse back to the same bytes, else it aborts.
int FuzzConfigStore(trelsa::TDataEngine& Engine, void* Cipher, const uint8_t* Data, size_t Size);

}  // namespace configfuzz

// Fuzz entry point of the rich-text reader, shared by the libFuzzer target and the corpus test
// that runs in every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtffuzz {

// Reads the bytes as rich text. Either text comes out (never more than the input can give, every
// run holding text, the colour table within its cap) or a clean error with an empty document;
// anything else aborts.
int FuzzRtfText(const uint8_t* Data, size_t Size);

}  // namespace rtffuzz

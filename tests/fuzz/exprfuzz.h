// Fuzz entry points of the expression front end, shared by the libFuzzer targets and the
// corpus test that runs in every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace exprfuzz {

// First byte: bit 0 SQL context (else filter), bits 1-6 the parse options; the rest is the text.
// Parses, verifies, renders, packs and unpacks; an engine error is an expected outcome, anything
// else (another exception, a broken round trip) escapes or aborts.
int FuzzExpressionText(const uint8_t* Data, size_t Size);

// First byte: bit 0 old peer, bit 1 filter error code, bits 2-7 the highest field number; the
// rest is a packed tree. Unpacks, verifies, renders and packs again.
int FuzzPackedTree(const uint8_t* Data, size_t Size);

}  // namespace exprfuzz

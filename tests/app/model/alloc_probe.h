// The largest single allocation made by this test program since the last reset.
#pragma once

#include <cstddef>

namespace allocprobe {
void Reset();
size_t Largest();
}  // namespace allocprobe

// Deleting and renaming tables through their database, and the sorted lists and callers the
// whole-table jobs share.
#pragma once

#include <cstdint>
#include <vector>

namespace trelsa {

// Binary search of an ascending list: true with the entry's position when found, else false with
// the position where the value would be inserted (0 for an empty list).
bool FindSortedValue(const std::vector<int32_t>& list, int32_t value, int& index);

}  // namespace trelsa

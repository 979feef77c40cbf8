// Header checks and repairs of the three table files. CheckHeader raises at the first fault (8961, or
// 15878 for a missing locale); RepairHeader reports every fault as one log line and, unless verifying
// only, corrects the in-memory header and definitions, which the table's next flush writes.
// The operations themselves are members of TDataFile, TIndexFile and TBlobFile; this header only
// names the helpers they share.
#pragma once

#include <cstdint>

namespace trelsa {

// A page or block number is valid when it is 0, or 1..NextEnding - 1 when the file has any.
inline bool IsValidChainNumber(int32_t number, int32_t nextEnding) {
  return number == 0 || (nextEnding > 1 && number >= 1 && number <= nextEnding - 1);
}

}  // namespace trelsa

// Helpers shared by the cursor's source files: the read gate as a guard object.
#pragma once

#include "engine/core/cursor.h"

namespace trelsa {

// Passes the cursor's read gate and releases the table read lock when the operation ends, also
// when it leaves with an error.
class TTableRead {
 public:
  explicit TTableRead(TDataCursor& cursor) : FCursor(cursor) { FCursor.BeginTableRead(); }
  ~TTableRead() {
    try {
      FCursor.ReadUnlockTable();
    } catch (const std::exception&) {
      // The operation's own result or error is the one to report; a failed unlock surfaces at
      // the next lock of the table.
    }
  }
  TTableRead(const TTableRead&) = delete;
  TTableRead& operator=(const TTableRead&) = delete;

 private:
  TDataCursor& FCursor;
};

}  // namespace trelsa

// Helpers shared by the cursor's source files: the read gate as a guard object.
#pragma once

#include <exception>

#include "engine/core/cursor/cursor.h"

namespace trelsa {

// Passes the cursor's read gate and releases the table read lock when the operation ends, also
// when it leaves with an error.
class TTableRead {
 public:
  explicit TTableRead(TDataCursor& cursor) : FCursor(cursor) {
    FCursor.CheckOpen();
    FCursor.BeginTableRead();
  }
  ~TTableRead() noexcept(false) {
    try {
      FCursor.ReadUnlockTable();
    } catch (const std::exception&) {
      // While the operation's own error leaves, that error is the one to report.
      if (std::uncaught_exceptions() == 0) throw;
    }
  }
  TTableRead(const TTableRead&) = delete;
  TTableRead& operator=(const TTableRead&) = delete;

 private:
  TDataCursor& FCursor;
};

}  // namespace trelsa

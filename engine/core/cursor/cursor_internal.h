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

// Puts the page a walk holds back when the walk ends, also when it leaves with an error.
class TPageRelease {
 public:
  TPageRelease(TDataCursor& cursor, TPage*& page) : FCursor(cursor), FPage(page) {}
  ~TPageRelease() { FCursor.PutPage(FPage); }
  TPageRelease(const TPageRelease&) = delete;
  TPageRelease& operator=(const TPageRelease&) = delete;

 private:
  TDataCursor& FCursor;
  TPage*& FPage;
};

// Added to a move's direction for RefreshCurrentRecord by a caller inside its read gate, which
// gives back whatever read lock a cache miss takes for the cursor: the record may then be read
// without a cache buffer of its own.
constexpr uint8_t kDirectionInGate = 0x80;

}  // namespace trelsa

// Bookmarks, field lookups by name, the cursor's record, table and semaphore locks, and the table's
// size on disk.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

// ---- Bookmarks ----

void TDataCursor::GetBookmark(uint8_t* bookmarkBuffer) {
  if (GetIsPhysicalNavigation()) {
    EncodeInt32(bookmarkBuffer, FCurRecordNumber);
    return;
  }
  if (GetIsRemote()) return GetRemoteBookmark(bookmarkBuffer);
  // With no current entry (BOF and EOF together, or no positive record number) the buffer is
  // zero-filled instead of copied from a key.
  const uint8_t* key = (FBOF && FEOF) || FCurRecordNumber <= 0 ? nullptr : GetCurrentKey();
  if (key == nullptr)
    std::memset(bookmarkBuffer, 0, FKeySize);
  else
    std::memcpy(bookmarkBuffer, key, FKeySize);
}

void TDataCursor::ClearBookmark(uint8_t* bookmarkBuffer) const {
  // Clears GetBookmarkSize() bytes, which need not be FKeySize.
  std::memset(bookmarkBuffer, 0, static_cast<size_t>(GetBookmarkSize()));
}

int TDataCursor::CompareBookmarks(const uint8_t* first, const uint8_t* second) const {
  if (GetIsPhysicalNavigation()) {
    const int32_t a = DecodeInt32(first);
    const int32_t b = DecodeInt32(second);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  // Key bookmarks are compared with the index's own key order, then reduced to -1, 0 or 1 like
  // record numbers.
  const int c = CompareKeys(first, second, FKeySize);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool TDataCursor::SetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet, bool suppressChangeDetection) {
  if (GetIsRemote()) return RemoteSetToBookmark(bookmarkBuffer, nearSet, suppressChangeDetection);
  // The table read lock is taken only when change detection is not suppressed; TUnlock releases
  // exactly that hold on every return and on exceptions.
  if (!suppressChangeDetection) BeginTableRead();
  struct TUnlock {
    TDataCursor* C;
    bool Active;
    ~TUnlock() noexcept(false) {
      if (!Active) return;
      try {
        C->ReadUnlockTable();
      } catch (const std::exception&) {
        // An unlock error is rethrown only when no other exception is unwinding, so it never
        // replaces the one in flight; the destructor is noexcept(false) for this rethrow.
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } unlock{this, !suppressChangeDetection};
  if (GetIsPhysicalNavigation()) {
    const int32_t number = DecodeInt32(bookmarkBuffer);
    // Record number 0 comes from a cleared bookmark: nothing moves, and only a near set reports
    // success.
    if (number == 0) return nearSet;
    const int32_t used = GetPhysicalRecordsUsed();
    if (used == 0) return nearSet;
    // Out-of-range numbers are pulled into 1..used: with 10 records used, 15 goes to record 10 and
    // -3 to record 1.
    SetToPhysicalRecord(std::clamp(number, 1, used));
    FBOF = FEOF = false;
  } else {
    std::array<uint8_t, kKeyBufferSize> key{};
    std::memcpy(key.data(), bookmarkBuffer, FKeySize);
    // A soft seek lands on the first key not below the bookmark key, so a deleted entry still
    // leaves the cursor nearby.
    FindKeyInTree(key.data(), true, false);
  }
  RefreshCurrentRecord(dirForward);
  VerifyCurrentRecord(dirForward);
  if (nearSet) return true;
  std::array<uint8_t, kKeyBufferSize> reached{};
  GetBookmark(reached.data());
  // An exact set succeeds only if the bookmark read back from the landing place equals the
  // requested one and the cursor is not at both BOF and EOF.
  return CompareBookmarks(reached.data(), bookmarkBuffer) == 0 && !(FBOF && FEOF);
}

// ---- Field definitions by name ----

int TDataCursor::GetFieldPosByName(const std::string& nameOfField) const {
  // Case-insensitive linear scan; the first matching definition wins.
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
    if (CompareTextNoCase(FFieldDefinitions[i].FieldName, nameOfField) == 0) return static_cast<int>(i);
  return -1;
}

const TFieldDefinition* TDataCursor::GetFieldDefinitionByName(const std::string& nameOfField) const {
  const int pos = GetFieldPosByName(nameOfField);
  if (pos < 0) {
    TErrorContext context;
    context.TableName = GetProperTableName();
    context.FieldName = nameOfField;
    // An unknown name raises an out-of-range table error naming the table and field.
    RaiseTableError(TRELSA_OUTOFRANGE, context);
  }
  return &FFieldDefinitions[static_cast<size_t>(pos)];
}

bool TDataCursor::FieldExists(const std::string& nameOfField) const { return GetFieldPosByName(nameOfField) >= 0; }

// ---- Locks ----

void TDataCursor::LockRecord(int32_t recordToLock) {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  // Zero means the current record; a result still not positive (no current record) raises a lock
  // failure.
  if (recordToLock == 0) recordToLock = FCurRecordNumber;
  if (recordToLock <= 0) RaiseError(TRELSA_RECLOCKFAILED);
  if (GetIsRemote()) return (void)FDataTable->LockRecord(recordToLock);  // the server locked it with the edit
  // Without strict change detection the table object takes the table read lock for us; it is
  // released with our own hold so that a lock held by an enclosing reader stays.
  const bool strict = GetStrictChangeDetection();
  // FReadLockCount is raised to count the read hold the table object takes, and TRelease gives it
  // back through ReadUnlockTable on every exit.
  if (!strict) ++FReadLockCount;
  struct TRelease {
    TDataCursor* C;
    bool Active;
    ~TRelease() noexcept(false) {
      if (!Active) return;
      try {
        C->ReadUnlockTable();
      } catch (const std::exception&) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } release{this, !strict};
  const bool changed = FDataTable->LockRecord(recordToLock);
  // The cursor refreshes when the lock call reports a change or change detection finds one.
  if (changed || PerformChangeDetection()) ForceRefresh();
}

void TDataCursor::UnlockRecord(int32_t recordToUnlock) {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  if (recordToUnlock == 0) recordToUnlock = FCurRecordNumber;
  if (GetIsRemote()) return RemoteUnlockRecord(recordToUnlock);
  FDataTable->UnlockRecord(recordToUnlock);
}

void TDataCursor::LockTable() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  if (GetIsRemote()) return RemoteLockTable();
  const bool changed = FDataTable->LockTable();
  if (changed || PerformChangeDetection()) ForceRefresh();
}

void TDataCursor::UnlockTable() {
  if (FDataTable == nullptr || FExclusive || FMarkedReadOnly) return;
  if (GetIsRemote()) return RemoteUnlockTable();
  FDataTable->UnlockTable();
}

bool TDataCursor::LockSemaphore(int32_t semaphoreToLock) {
  // Unlike record and table locks, semaphores are not skipped for exclusive or read-only cursors.
  if (FDataTable == nullptr) return false;
  if (GetIsRemote()) return RemoteSemaphore(REQUEST_LOCKSEMAPHORE, semaphoreToLock);
  return FDataTable->LockSemaphore(semaphoreToLock);
}

bool TDataCursor::UnlockSemaphore(int32_t semaphoreToUnlock) {
  if (FDataTable == nullptr) return false;
  if (GetIsRemote()) return RemoteSemaphore(REQUEST_UNLOCKSEMAPHORE, semaphoreToUnlock);
  return FDataTable->UnlockSemaphore(semaphoreToUnlock);
}

bool TDataCursor::RecordIsLocked() const {
  return FDataTable != nullptr && FDataTable->RecordIsLocked(FCurRecordNumber);
}

bool TDataCursor::TableIsLocked() const { return FDataTable != nullptr && FDataTable->TableIsLocked(); }

int64_t TDataCursor::GetTableSize() const {
  if (!FIsOpen || FDataTable == nullptr) return 0;
  // const_cast because the remote request is a non-const member.
  if (GetIsRemote()) return const_cast<TDataCursor*>(this)->RemoteTableSize();
  int64_t size = FDataTable->GetDataFileSize() + FDataTable->GetIndexFileSize();
  // The blob file size counts only when the table has blob fields.
  if (FDataTable->GetBlobFieldCount() > 0) size += FDataTable->GetBlobFileSize();
  return size;
}

}  // namespace trelsa

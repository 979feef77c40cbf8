// The table object's locks: record, table and semaphore locks on the data file, the table read and
// write locks of the lock file, change detection, and the table's part in transactions.
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"

namespace trelsa {

namespace {

// Grows a lock bitmap so that it holds bit n.
void EnsureBit(TDataBitmap& bitmap, int32_t n) {
  if (n > bitmap.GetBitCount()) bitmap.SetBitCount(std::max(n, bitmap.GetBitCount() * 2));
}

}  // namespace

bool TDataTable::CheckForRecordLock(int32_t recordNum) const { return FRecordLocks.BitSetChecked(recordNum); }

bool TDataTable::CheckForTransactionRecordLock(int32_t recordNum) const {
  return FTransactionRecordLocks.BitSetChecked(recordNum);
}

// ---- Change detection ----

bool TDataTable::PerformChangeDetection() {
  // Every process that takes the table's read or write lock looks for a dead writer's journal first:
  // it can only be there while no live writer holds the table.
  if (RecoverFromJournal()) return true;
  if (!FDataFile->CheckForChanges()) return false;
  FFilesKnown = false;
  FDataFile->FreeBuffers();
  if (FIndexFile->GetIsOpen()) {
    FIndexFile->ReadHeader();
    FIndexFile->FreeBuffers();
  }
  if (HasBlobFile()) {
    FBlobFile->ReadHeader();
    FBlobFile->FreeBuffers();
  }
  return true;
}

// ---- Table read and write locks ----

bool TDataTable::ReadLockTable() {
  if (FDataTableLocks == nullptr || FTableLock) return false;
  if (!FDataTableLocks->ReadLock()) return false;
  return PerformChangeDetection();
}

void TDataTable::ReadUnlockTable() {
  if (FDataTableLocks == nullptr || FTableLock) return;
  FDataTableLocks->ReadUnlock();
}

bool TDataTable::WriteLockTable() {
  if (FDataTableLocks == nullptr || FTableLock || FInWriteBatch) return false;
  if (!FDataTableLocks->WriteLock(!FInTransaction)) return false;
  return PerformChangeDetection();
}

void TDataTable::WriteUnlockTable() {
  if (FDataTableLocks == nullptr || FTableLock || FInWriteBatch) return;
  FDataTableLocks->WriteUnlock(!FInTransaction);
}

bool TDataTable::BeginWriteBatch() {
  if (FInWriteBatch) return false;
  const bool changed = WriteLockTable();
  FInWriteBatch = true;
  return changed;
}

void TDataTable::EndWriteBatch() {
  if (!FInWriteBatch) return;
  FInWriteBatch = false;
  // The lock goes whether or not the flush succeeds; a failed flush was rolled back by its journal.
  struct TUnlock {
    TDataTable* T;
    ~TUnlock() noexcept(false) {
      if (std::uncaught_exceptions() == 0) {
        T->WriteUnlockTable();
        return;
      }
      try {
        T->WriteUnlockTable();
      } catch (const std::exception&) {  // the flush's failure is the one reported
      }
    }
  } unlock{this};
  FlushBuffers(false, true, true, HasBlobFile(), false);
}

// ---- Lock bytes of the data file ----

bool TDataTable::TryLockRegion(int64_t offset, int64_t length, bool releaseReadLockBetween, bool& detected) {
  TDataSession* session = GetDataSession();
  int failures = 0;
  while (!FDataFile->LockRegion(offset, length, true)) {
    if (releaseReadLockBetween) ReadUnlockTable();
    if (++failures > session->GetLockRetries()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(session->GetLockWait()));
    if (releaseReadLockBetween) {
      const bool changed = ReadLockTable();
      detected = detected || changed;
    }
  }
  return true;
}

// ---- Record locks ----

bool TDataTable::LockRecord(int32_t recordToLock) {
  // A write batch holds the write lock: no other process can reach the records it writes.
  if (FTableLock || FTransactionTableLock || FInWriteBatch) return false;
  if (recordToLock <= 0 || CheckForRecordLock(recordToLock)) RaiseError(TRELSA_RECLOCKFAILED);
  bool detected = false;
  if (!CheckForTransactionRecordLock(recordToLock) && !GetIsRemote()) {
    // Without strict change detection the table read lock is taken here and stays held for the
    // calling cursor, which releases it; with it the cursor already holds it.
    const bool strict = GetDataSession()->GetStrictChangeDetection();
    if (!strict) detected = ReadLockTable();
    TDataEngine& engine = GetDataSession()->GetDataEngine();
    if (!TryLockRegion(engine.GetRecordLockByte() - recordToLock, 1, true, detected))
      RaiseError(TRELSA_RECLOCKFAILED);
  }
  EnsureBit(FRecordLocks, recordToLock);
  FRecordLocks.SetBit(recordToLock);
  if (FTransactionRecordLocks.InRange(recordToLock)) FTransactionRecordLocks.ClearBit(recordToLock);
  return detected;
}

void TDataTable::UnlockRecord(int32_t recordToUnlock) {
  if (FTableLock || FTransactionTableLock) return;
  const bool locked = CheckForRecordLock(recordToUnlock);
  const bool transactionLocked = CheckForTransactionRecordLock(recordToUnlock);
  // A record written in a write batch was never locked.
  if (FInWriteBatch && !locked && !transactionLocked) return;
  if (recordToUnlock <= 0 || (!locked && !transactionLocked)) RaiseError(TRELSA_UNLOCKFAILED);
  if (FInTransaction) {
    EnsureBit(FTransactionRecordLocks, recordToUnlock);
    FTransactionRecordLocks.SetBit(recordToUnlock);
  } else {
    if (!GetIsRemote()) {
      TDataEngine& engine = GetDataSession()->GetDataEngine();
      if (!FDataFile->LockRegion(engine.GetRecordLockByte() - recordToUnlock, 1, false))
        RaiseError(TRELSA_UNLOCKFAILED);
    }
    if (transactionLocked) FTransactionRecordLocks.ClearBit(recordToUnlock);
  }
  if (locked) FRecordLocks.ClearBit(recordToUnlock);
}

void TDataTable::UnlockAll(bool transactionLocks) {
  TDataBitmap& bitmap = transactionLocks ? FTransactionRecordLocks : FRecordLocks;
  // Highest record first: its lock byte is the lowest still held, which the operating system finds
  // at the front of the descriptor's sorted lock list; lowest first walks past every other lock.
  // Most tables hold no record lock: the set-bit count says so without a walk over the bitmap.
  int32_t n = bitmap.GetBitCount() + 1;
  while (bitmap.TotalBitsSet() > 0 && bitmap.PriorBitSet(n)) UnlockRecord(n);
  if (transactionLocks ? FTransactionTableLock : FTableLock) UnlockTable();
}

// ---- The table lock ----

bool TDataTable::LockTable() {
  if (FTableLock || FRecordLocks.TotalBitsSet() > 0 || FTransactionRecordLocks.TotalBitsSet() > 0)
    RaiseError(TRELSA_LOCKED);
  bool detected = false;
  if (!FTransactionTableLock && !GetIsRemote()) {
    TDataEngine& engine = GetDataSession()->GetDataEngine();
    const int64_t range = engine.GetRecordLockRange();
    if (!TryLockRegion(engine.GetRecordLockByte() - range, range, false, detected)) RaiseError(TRELSA_LOCKED);
    // Holding none of the lock file's locks, this object has not looked for changes yet.
    if (FDataTableLocks != nullptr && FDataTableLocks->GetLockStates() == 0) detected = PerformChangeDetection();
  }
  FTableLock = true;
  return detected;
}

void TDataTable::UnlockTable() {
  if (!FTableLock && !FTransactionTableLock) RaiseError(TRELSA_UNLOCKFAILED);
  if (FInTransaction) {
    FTransactionTableLock = true;
  } else {
    if (!GetIsRemote()) {
      TDataEngine& engine = GetDataSession()->GetDataEngine();
      const int64_t range = engine.GetRecordLockRange();
      if (!FDataFile->LockRegion(engine.GetRecordLockByte() - range, range, false)) RaiseError(TRELSA_UNLOCKFAILED);
    }
    FTransactionTableLock = false;
  }
  FTableLock = false;
}

// ---- Semaphores ----

bool TDataTable::LockSemaphore(int32_t semaphoreToLock) {
  TDataEngine& engine = GetDataSession()->GetDataEngine();
  if (semaphoreToLock <= 0 || semaphoreToLock > engine.GetSemaphoreLockRange()) return false;
  bool detected = false;
  if (!TryLockRegion(engine.GetSemaphoreLockByte() - semaphoreToLock, 1, false, detected)) return false;
  FSemaphoreLocks.SetBit(semaphoreToLock);
  return true;
}

bool TDataTable::UnlockSemaphore(int32_t semaphoreToUnlock) {
  TDataEngine& engine = GetDataSession()->GetDataEngine();
  if (semaphoreToUnlock <= 0 || semaphoreToUnlock > engine.GetSemaphoreLockRange()) return false;
  if (!FDataFile->LockRegion(engine.GetSemaphoreLockByte() - semaphoreToUnlock, 1, false)) return false;
  FSemaphoreLocks.ClearBit(semaphoreToUnlock);
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  int32_t n = 0;
  while (FSemaphoreLocks.TotalBitsSet() > 0 && FSemaphoreLocks.NextBitSet(n)) UnlockSemaphore(n);
}

// ---- Transactions ----

void TDataTable::StartTransaction() {
  if (FReadOnly || FInTransaction) return;
  if (!GetIsRemote()) {
    // What an exclusive table deferred is written now, so that a rollback returns to it.
    if (FExclusive) FlushBuffers(false, false, false, false, false);
    if (FDataTableLocks != nullptr) {
      if (FDataDirectory->GetRestrictedTransaction()) {
        if (FDataTableLocks->TransLock()) PerformChangeDetection();
      } else {
        FDataTableLocks->SetLockStates(FDataTableLocks->GetLockStates() | lsTransLocked);
        PerformChangeDetection();
      }
    }
  }
  FInTransaction = true;
}

void TDataTable::RollbackTransaction() {
  if (!FInTransaction || FReadOnly) return;
  FInTransaction = false;
  if (!GetIsRemote()) FreeBuffers(true, true, false);
  UnlockAll(true);
  if (!GetIsRemote() && FDataTableLocks != nullptr && FDataDirectory->GetRestrictedTransaction())
    FDataTableLocks->TransUnlock();
}

void TDataTable::CommitTransaction(bool forceFlush, bool releaseLocks) {
  if (!FInTransaction || FReadOnly) return;
  FInTransaction = false;
  // A failed write back leaves the table in its transaction, with its locks, so that the
  // database can still roll it back.
  if (!GetIsRemote()) {
    const bool restricted = FDataTableLocks != nullptr && FDataDirectory->GetRestrictedTransaction();
    if (restricted) {
      try {
        FDataTableLocks->WriteLock(false);
      } catch (...) {
        FInTransaction = true;
        throw;
      }
    }
    try {
      FlushBuffers(releaseLocks, false, false, false, forceFlush);
    } catch (...) {
      if (restricted) FDataTableLocks->WriteUnlock(false);
      FInTransaction = true;
      throw;
    }
    if (restricted) {
      FDataTableLocks->WriteUnlock(false);
      if (releaseLocks) FDataTableLocks->TransUnlock();
    }
  }
  if (!releaseLocks) {
    // A flush in the middle of a transaction: the table stays in it with every lock.
    FInTransaction = true;
    return;
  }
  UnlockAll(true);
}

}  // namespace trelsa

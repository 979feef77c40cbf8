// The record write path: append, modify, delete and cancel, each in rounds that the engine's error
// callback may repeat. A round that fails after it began to change the table is undone from a
// journal of the index pages, header values and record slot it touched, so that neither a later
// flush nor a repeated round meets a half-written record.
#include <algorithm>
#include <cstring>
#include <map>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_writeround.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/flagscope.h"

namespace trelsa {

namespace {

// Runs an action when the scope ends; an exception from it does not replace one in flight.
template <class F>
class TFinally {
 public:
  explicit TFinally(F f) : FAction(std::move(f)) {}
  ~TFinally() noexcept(false) {
    if (!FArmed) return;
    if (std::uncaught_exceptions() > FUncaught) {
      try {
        FAction();
      } catch (const std::exception&) {  // the first failure is the one reported
      }
    } else {
      FAction();
    }
  }
  void Dismiss() { FArmed = false; }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FAction;
  bool FArmed = true;
  int FUncaught = std::uncaught_exceptions();
};

// Runs an action when the scope is left by an exception: every normal exit dismisses it (and does
// the same work itself where it must), so that the guard never asks whether an exception is in
// flight; the append takes several per record. An exception from the action does not replace the
// one in flight.
template <class F>
class TOnFailure {
 public:
  explicit TOnFailure(F f) : FAction(std::move(f)) {}
  ~TOnFailure() {
    if (!FArmed) return;
    try {
      FAction();
    } catch (const std::exception&) {  // the first failure is the one reported
    }
  }
  void Dismiss() { FArmed = false; }
  TOnFailure(const TOnFailure&) = delete;
  TOnFailure& operator=(const TOnFailure&) = delete;

 private:
  F FAction;
  bool FArmed = true;
};

// Undoes a round that did not commit. When the undo itself fails, a shared table outside a
// transaction drops its cached buffers instead (everything before this round was flushed); an
// exclusive table, an open transaction or a write batch holds earlier work in the cache and cannot.
void UndoRound(TDataCursor& cursor, TDataCursor::TWriteRound* round);

}  // namespace

// ---- Triggers and the error callback ----

void TDataCursor::RunTrigger(uint8_t triggerType, int32_t recordNumber, uint8_t* recordBuffer) {
  if (FSuppressTriggers || FDataDirectory == nullptr || FDataDirectory->GetSuppressTriggers()) return;
  TDataSession* session = GetDataSession();
  if (session == nullptr) return;
  if (FLastRecord.size() != FRecordSize) FLastRecord.assign(FRecordSize, 0);
  session->GetDataEngine().Trigger(triggerType, session, FDataDirectory, this, recordNumber,
                                   reinterpret_cast<char*>(recordBuffer), reinterpret_cast<char*>(FLastRecord.data()));
}

uint8_t TDataCursor::OfferError(uint8_t errorType, int32_t recordNumber, uint8_t* recordBuffer,
                                const std::exception& e) {
  uint8_t response = 0;
  if (FSuppressTriggers || FDataDirectory == nullptr || FDataDirectory->GetSuppressTriggers()) return response;
  TDataSession* session = GetDataSession();
  if (session == nullptr) return response;
  session->GetDataEngine().Error(errorType, session, FDataDirectory, this, recordNumber,
                                 reinterpret_cast<char*>(recordBuffer), e, response);
  return response;
}

namespace {

// The retry loop shared by the three writers: 0 re-raises, 1 aborts silently, 2 repeats the round.
template <class Round, class Offer>
void RunRounds(Round round, Offer offer) {
  uint8_t response = 2;
  while (response == 2) {
    response = 0;
    try {
      round();
    } catch (const rtl::EAbort&) {
      throw;
    } catch (const std::exception& e) {
      response = offer(e);
      if (response == 1) throw rtl::EAbort("Operation aborted");
      if (response != 2) throw;
    }
  }
}

void UndoRound(TDataCursor& cursor, TDataCursor::TWriteRound* round) {
  if (round == nullptr || round->GetCommitted()) return;
  TDataTable* table = cursor.GetDataTable();
  const bool holdsEarlierWork = cursor.GetExclusive() || table->GetInTransaction() || table->GetInWriteBatch();
  try {
    round->Undo();
    // A shared table re-reads its headers from the file at the next write lock: the restored
    // state goes to the files at once, so that cache and headers agree again.
    if (!holdsEarlierWork) table->FlushBuffers(false, true, true, true, false);
  } catch (const std::exception&) {
    if (holdsEarlierWork) throw;
    // Everything before this round was flushed: what the files hold is the state before it.
    table->FreeBuffers(false, true, true);
  }
}

}  // namespace

// Key images of every unique index: a key already present is a duplicate (9729). On a modify,
// an index whose key did not change is skipped.
void TDataCursor::CheckUniqueKeys(const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer) {
  std::array<uint8_t, kKeyBufferSize> oldKey{};
  const int count = GetIndexCount();
  for (int position = 0; position <= count; ++position) {
    if (!IndexIsUnique(static_cast<uint8_t>(position))) continue;
    SelectIndexPos(static_cast<uint8_t>(position));
    GetKeyValues(recordBuffer, FWorkKey.data());
    if (oldRecordBuffer != nullptr) {
      GetKeyValues(oldRecordBuffer, oldKey.data());
      if (std::memcmp(oldKey.data(), FWorkKey.data(), FKeySize) == 0) continue;
    }
    if (SearchKey(FWorkKey.data())) RaiseKeyViolation();
  }
}

// As CheckUniqueKeys on a new record; each unique index's descent is kept for the insert that
// follows, which then need not search that index's pages again.
int TDataCursor::PlanUniqueKeys(const uint8_t* recordBuffer) {
  int selected = -1;
  const int count = GetIndexCount();
  if (FInsertPlans.size() < static_cast<size_t>(count) + 1) FInsertPlans.resize(static_cast<size_t>(count) + 1);
  for (int position = 0; position <= count; ++position) {
    if (!IndexIsUnique(static_cast<uint8_t>(position))) continue;
    SelectIndexPos(static_cast<uint8_t>(position));
    selected = position;
    GetKeyValues(recordBuffer, FWorkKey.data());
    if (PlanUniqueInsert(FWorkKey.data(), FInsertPlans[static_cast<size_t>(position)])) RaiseKeyViolation();
  }
  return selected;
}

// Every index's key of a new record; the plans are used up here.
void TDataCursor::InsertRecordKeys(const uint8_t* recordBuffer, int32_t recordNumber, uint8_t landOn,
                                   int loaded) {
  FInsertLanding.Valid = false;
  // Each index takes one key, so each leaf one new entry: the round notes that entry rather than
  // copying the leaf.
  TFlagScope noteLeaves(FNoteLeafInserts);
  // The index whose description this append loaded last (Loaded, the key checks' last) goes first
  // and the cursor's own index last, so that neither loads its description again: the write lock
  // keeps the definitions as they are.
  TFlagScope keepDescriptions(FKeepKeyDescription);
  const int count = GetIndexCount();
  const int first = loaded >= 0 && loaded <= count && loaded == FIndexPos ? loaded : -1;
  const int last = landOn <= count && landOn != first ? landOn : -1;
  std::array<uint8_t, kIndexPositions> order{};
  int n = 0;
  if (first >= 0) order[static_cast<size_t>(n++)] = static_cast<uint8_t>(first);
  for (int position = 0; position <= count; ++position)
    if (position != first && position != last) order[static_cast<size_t>(n++)] = static_cast<uint8_t>(position);
  if (last >= 0) order[static_cast<size_t>(n++)] = static_cast<uint8_t>(last);
  for (int i = 0; i < n; ++i) {
    const uint8_t position = order[static_cast<size_t>(i)];
    SelectIndexPos(position);
    GetKeyValues(recordBuffer, FWorkKey.data());
    const TInsertPlan* plan = nullptr;
    if (static_cast<size_t>(position) < FInsertPlans.size()) {
      TInsertPlan& planned = FInsertPlans[static_cast<size_t>(position)];
      // The key checked must be the key inserted, or the plan leads elsewhere.
      if (planned.Valid && std::memcmp(planned.Key.data(), FWorkKey.data(), FKeySize) == 0) plan = &planned;
    }
    InsertKeyFromRoot(FWorkKey.data(), recordNumber, plan, position == landOn ? &FInsertLanding : nullptr);
  }
  for (TInsertPlan& plan : FInsertPlans) plan.Valid = false;
}

void TDataCursor::StoreRecordImage(TRecord* record, const uint8_t* image) {
  std::memset(record->GetData(), 0, record->GetSize());
  std::memcpy(record->GetData(), image, std::min<size_t>(FRecordSize, record->GetSize()));
  if (FCachedUpdates) record->SetStatus(rsCached);
  record->SetIsDirty(true);
}

// ---- Append ----

void TDataCursor::AppendRecord(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                               bool skipAutoInc, bool copyRecordNo) {
  CheckNotReadOnly();
  if (GetIsRemote()) return RemoteWriteRecord(REQUEST_APPENDRECORD, recordBuffer, false, refreshFilter);
  RunRounds([&] { AppendRound(recordBuffer, refreshFilter, setRecordHash, skipKeyChecks, skipAutoInc, copyRecordNo); },
            [&](const std::exception& e) { return OfferError(0, -1, recordBuffer, e); });
}

void TDataCursor::AppendRound(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                              bool skipAutoInc, bool copyRecordNo) {
  FLastRecord.assign(FRecordSize, 0);
  RunTrigger(0, -1, recordBuffer);
  TOnFailure clearLast([this] { FLastRecord.assign(FRecordSize, 0); });
  const bool inTransaction = GetInTransaction();
  if (inTransaction)
    DetectChanges();
  else
    WriteLockTable();
  TOnFailure writeUnlock([this, inTransaction] {
    if (!inTransaction) WriteUnlockTable();
  });
  const int32_t slot = FDataTable->GetNextFreeRecordNumber();
  const bool slotFromEnd = slot == FDataTable->GetPhysicalRecordsUsed() + 1;
  LockRecord(slot);
  TOnFailure unlock([this, slot] {
    if (!FExclusive && !FMarkedReadOnly && FDataTable->RecordIsLocked(slot)) UnlockRecord(slot);
  });
  const uint8_t savedIndexPos = FIndexPos;
  const bool savedRange = FRangeInEffect;
  // Selecting an index drops the position: a failed round puts the cursor back on its record.
  TOnFailure reselect([this, savedIndexPos, savedRange] {
    ReselectOwnIndex(savedIndexPos, savedRange);
    RepositionCurrentRecord();
  });

  FScratchRecord.assign(FRecordSize, 0);
  std::memcpy(FScratchRecord.data(), recordBuffer, FRecordSize);
  if (!copyRecordNo) PutRecordNo(0, FScratchRecord.data());
  if (FHasAutoIncFields && !skipAutoInc) SetAutoIncFields(FScratchRecord.data(), false);
  if (FHasValidityChecks) CheckRecordValidity(FScratchRecord.data());
  SetRecordID(FScratchRecord.data(), false);
  if (setRecordHash) PutRecordHash(CalcRecordHash(FScratchRecord.data()), FScratchRecord.data());
  for (TInsertPlan& plan : FInsertPlans) plan.Valid = false;
  const int loaded = skipKeyChecks ? -1 : PlanUniqueKeys(FScratchRecord.data());

  // From here the table changes; a failure undoes the round before the error callback decides.
  TWriteRound round(*this);
  TOnFailure undo([this, &round] { UndoRound(*this, &round); });
  TRecord* record = nullptr;
  TakeFreeRecord(record);
  if (record->GetNumber() != slot) {
    PutRecord(record);
    RaiseError(TRELSA_FILECORRUPT);
  }
  // The slot's image goes to the round before anything in it changes: a slot from the free chain
  // holds its link there, which an undo must put back with it.
  round.SaveSlot(*record, slotFromEnd);
  record->SetOriginalNumber(slot);
  const bool hasBlobs = FDataTable->GetBlobFieldCount() > 0;
  bool blobsWritten = false;
  // An exclusive cursor writes nothing before its flush, so the record as cached stays what this
  // round stored: the cursor takes it from here instead of reading it back after the round.
  bool storedIsCached = false;
  {
    TOnFailure put([this, &record] { PutRecord(record); });
    if (hasBlobs) {
      // Taken while the record still holds its handles; first blocks kept in the slot by an
      // earlier delete are written over, not lost.
      const std::vector<TBlobBuffer*> posted = PostedBlobBuffers(FScratchRecord.data());
      CopyBlobBlocks(record->GetData(), FScratchRecord.data(), true);
      UpdateBlobBlocks(FScratchRecord.data(), posted, true);
      UpdateBlobSignatures(FScratchRecord.data(), posted);
      blobsWritten = WriteBlobBuffers(posted);
      UpdateBlobBlocks(FScratchRecord.data(), posted, false);
    }
    StoreRecordImage(record, FScratchRecord.data());
    if (FExclusive && !FCachedUpdates && record->GetStatus() != rsDeleted) {
      // The number a read of the record sets in the cached copy (not a change of its own).
      record->SetOriginalNumber(slot);
      storedIsCached = true;
    }
    put.Dismiss();
    PutRecord(record);
  }
  IncRecordCount();
  std::vector<uint8_t>& stored = FStoredRecord;
  stored = FScratchRecord;
  if (FCachedUpdates) stored[0] = rsCached;
  SetAutoIncFields(stored.data(), true);
  SetRecordID(stored.data(), true);
  InsertRecordKeys(stored.data(), slot, savedIndexPos, loaded);
  AppendTextIndexKeys(stored.data(), slot, recordBuffer);

  FCurrentRecord = stored;
  PutRecordNo(slot, FCurrentRecord.data());
  FCurRecordNumber = slot;
  FCurrentRecordSlot = slot;
  FBOF = FEOF = false;
  PutRecordNo(slot, recordBuffer);
  FlushBuffers(false, false, true, true, blobsWritten);
  round.Commit();
  undo.Dismiss();
  if (hasBlobs) {
    TextIndexBlobsPosted(recordBuffer);
    FreeAllBlobs(false, true);
  }

  reselect.Dismiss();
  {
    // The inserts ended on the own index (or the full-text words went back to it) in this round.
    TFlagScope keepDescription(FKeepKeyDescription);
    ReselectOwnIndex(savedIndexPos, savedRange);
  }
  if (refreshFilter) RefreshRangeAndFilterUpdate(slot, FCurrentRecord.data(), FCurrentRecord.data());
  // Back on the new record where its own index's insert put it; else as after any write.
  if (PositionAtInsertLanding()) {
    if (storedIsCached)
      CalcExpressionFields(FCurrentRecord.data());
    else
      RefreshCurrentRecord(dirNone);
    VerifyCurrentRecord(dirNone);
  } else {
    RepositionCurrentRecord();
  }
  unlock.Dismiss();
  if (!FExclusive && !FMarkedReadOnly) UnlockRecord(slot);
  writeUnlock.Dismiss();
  if (!inTransaction) WriteUnlockTable();
  RunTrigger(1, slot, FCurrentRecord.data());
  clearLast.Dismiss();
  FLastRecord.assign(FRecordSize, 0);
}

// ---- Modify ----

void TDataCursor::ModifyRecord(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks) {
  CheckNotReadOnly();
  if (GetIsRemote()) return RemoteWriteRecord(REQUEST_MODIFYRECORD, recordBuffer, unlockIt, refreshFilter);
  RunRounds([&] { ModifyRound(recordBuffer, unlockIt, refreshFilter, skipKeyChecks); },
            [&](const std::exception& e) { return OfferError(1, FCurRecordNumber, recordBuffer, e); });
}

void TDataCursor::ModifyRound(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks) {
  if (FLastRecord.size() != FRecordSize) FLastRecord.assign(FRecordSize, 0);
  RunTrigger(2, FCurRecordNumber, recordBuffer);
  if ((FBOF && FEOF) || FCurRecordNumber <= 0) RaiseError(TRELSA_NOCURRREC);
  const int32_t recordNumber = FCurRecordNumber;
  // The old keys and the record written are those of the record read, and locked when an edit
  // began: after a move that read no record, another record's keys would go and this one's stay.
  if (FCurrentRecordSlot != recordNumber || (FEditRecordNumber != 0 && FEditRecordNumber != recordNumber))
    RaiseError(TRELSA_KEYORRECDELETED);
  const bool inTransaction = GetInTransaction();
  if (inTransaction)
    DetectChanges();
  else
    WriteLockTable();
  TFinally writeUnlock([this, inTransaction] {
    if (!inTransaction) WriteUnlockTable();
  });
  TDataSession* session = GetDataSession();
  const bool optimistic = session != nullptr && session->GetLockProtocol() == lpOptimistic;
  bool lockedHere = false;
  TFinally unlockOptimistic([this, &lockedHere, recordNumber] {
    if (lockedHere && FDataTable->RecordIsLocked(recordNumber)) UnlockRecord(recordNumber);
  });
  if (FCurRecordNumber != recordNumber) RaiseError(TRELSA_KEYORRECDELETED);
  if (optimistic && !FExclusive) {
    // The record as stored now, against the image the edit began with.
    RefreshCurrentRecord(dirNone);
    const bool same = std::memcmp(FLastRecord.data() + kRecordHashOffset, FCurrentRecord.data() + kRecordHashOffset,
                                  sizeof(TMD5Digest)) == 0 &&
                      GetRecordID(FLastRecord.data()) == GetRecordID(FCurrentRecord.data());
    if (!same || GetRecordStatus(FCurrentRecord.data()) == rsDeleted) RaiseError(TRELSA_KEYORRECDELETED);
    LockRecord(recordNumber);
    lockedHere = true;
  }
  const uint8_t savedIndexPos = FIndexPos;
  const bool savedRange = FRangeInEffect;
  // Selecting an index drops the position: a failed round puts the cursor back on its record.
  TFinally reselect([this, savedIndexPos, savedRange] {
    ReselectOwnIndex(savedIndexPos, savedRange);
    RepositionCurrentRecord();
  });

  FScratchRecord.assign(FRecordSize, 0);
  std::memcpy(FScratchRecord.data(), recordBuffer, FRecordSize);
  PutRecordNo(recordNumber, FScratchRecord.data());
  PutRecordStatus(FCurrentRecord[0] == rsCached ? rsCached : rsLive, FScratchRecord.data());
  if (FHasValidityChecks) CheckRecordValidity(FScratchRecord.data());
  if (!FSuppressRecordIDs) PutRecordID(GetRecordID(FCurrentRecord.data()), FScratchRecord.data());
  if (!FCachedUpdates) PutRecordHash(CalcRecordHash(FScratchRecord.data()), FScratchRecord.data());
  if (!skipKeyChecks) CheckUniqueKeys(FScratchRecord.data(), FCurrentRecord.data());

  TWriteRound round(*this);
  TFinally undo([this, &round] { UndoRound(*this, &round); });
  TRecord* record = nullptr;
  if (!GetRecord(recordNumber, false, false, record, dirNone) && !GetRecord(recordNumber, false, false, record, dirNone))
    RaiseError(TRELSA_FILECORRUPT);
  round.SaveSlot(*record, false);
  const bool hasBlobs = FDataTable->GetBlobFieldCount() > 0;
  bool blobsWritten = false;
  {
    TFinally put([this, &record] { PutRecord(record); });
    if (hasBlobs) {
      const std::vector<TBlobBuffer*> posted = PostedBlobBuffers(FScratchRecord.data());
      UpdateBlobSignatures(FScratchRecord.data(), posted);
      blobsWritten = WriteBlobBuffers(posted);
      UpdateBlobBlocks(FScratchRecord.data(), posted, false);
    }
    StoreRecordImage(record, FScratchRecord.data());
  }
  if (FCachedUpdates) FScratchRecord[0] = rsCached;
  SetRecordID(FScratchRecord.data(), true);
  std::array<uint8_t, kKeyBufferSize> oldKey{};
  bool keyChanged = false;
  const int count = GetIndexCount();
  for (int position = 0; position <= count; ++position) {
    SelectIndexPos(static_cast<uint8_t>(position));
    GetKeyValues(FCurrentRecord.data(), oldKey.data());
    GetKeyValues(FScratchRecord.data(), FWorkKey.data());
    if (std::memcmp(oldKey.data(), FWorkKey.data(), FKeySize) == 0) continue;
    round.DeleteKey(oldKey.data());
    InsertKeyFromRoot(FWorkKey.data(), recordNumber);
    keyChanged = true;
  }
  if (ModifyTextIndexKeys(FScratchRecord.data(), FCurrentRecord.data(), recordNumber, recordBuffer)) keyChanged = true;

  FCurrentRecord = FScratchRecord;
  FlushBuffers(false, false, true, keyChanged, blobsWritten);
  round.Commit();
  if (hasBlobs) {
    TextIndexBlobsPosted(recordBuffer);
    FreeAllBlobs(false, true);
  }
  if (unlockIt && !optimistic && !FExclusive && !FMarkedReadOnly && FDataTable->RecordIsLocked(recordNumber))
    UnlockRecord(recordNumber);

  reselect.Dismiss();
  ReselectOwnIndex(savedIndexPos, savedRange);
  if (refreshFilter) RefreshRangeAndFilterUpdate(recordNumber, FCurrentRecord.data(), FLastRecord.data());
  RepositionCurrentRecord();
  unlockOptimistic.Dismiss();
  if (lockedHere && FDataTable->RecordIsLocked(recordNumber)) UnlockRecord(recordNumber);
  writeUnlock.Dismiss();
  if (!inTransaction) WriteUnlockTable();
  FEditRecordNumber = 0;
  RunTrigger(3, recordNumber, FScratchRecord.data());
  if (hasBlobs && !FSuppressTriggers) ReleaseRecordBlobs(FLastRecord.data(), true);
  FLastRecord.assign(FRecordSize, 0);
}

// ---- Delete ----

void TDataCursor::DeleteRecord(uint8_t* recordBuffer, bool refreshFilter) {
  CheckNotReadOnly();
  if (GetIsRemote()) return RemoteWriteRecord(REQUEST_DELETERECORD, recordBuffer, false, refreshFilter);
  RunRounds([&] { DeleteRound(recordBuffer, refreshFilter); },
            [&](const std::exception& e) { return OfferError(3, FCurRecordNumber, recordBuffer, e); });
}

void TDataCursor::DeleteRound(uint8_t* recordBuffer, bool refreshFilter) {
  FLastRecord = FCurrentRecord;
  RunTrigger(4, FCurRecordNumber, FCurrentRecord.data());
  TFinally clearLast([this] { FLastRecord.assign(FRecordSize, 0); });
  const bool inTransaction = GetInTransaction();
  if (inTransaction)
    DetectChanges();
  else
    WriteLockTable();
  TFinally writeUnlock([this, inTransaction] {
    if (!inTransaction) WriteUnlockTable();
  });
  // Without a current record there is nothing to lock: say so rather than fail on the lock.
  if ((FBOF && FEOF) || FCurRecordNumber <= 0) {
    ClearRecord(recordBuffer);
    RaiseError(TRELSA_NOCURRREC);
  }
  const int32_t recordNumber = FCurRecordNumber;
  // Only the record read is deleted (an exclusive cursor does not compare hashes below).
  if (FCurrentRecordSlot != recordNumber) RaiseError(TRELSA_KEYORRECDELETED);
  LockRecord(recordNumber);
  TFinally unlock([this, recordNumber] {
    if (!FExclusive && !FMarkedReadOnly && FDataTable->RecordIsLocked(recordNumber)) UnlockRecord(recordNumber);
  });
  if (!FExclusive) {
    RefreshCurrentRecord(dirNone);
    const bool same = std::memcmp(recordBuffer + kRecordHashOffset, FCurrentRecord.data() + kRecordHashOffset,
                                  sizeof(TMD5Digest)) == 0;
    if (!same || GetRecordStatus(FCurrentRecord.data()) == rsDeleted) RaiseError(TRELSA_KEYORRECDELETED);
  }
  const uint8_t savedIndexPos = FIndexPos;
  const bool savedRange = FRangeInEffect;
  // Selecting an index drops the position: a failed round puts the cursor back on its record.
  TFinally reselect([this, savedIndexPos, savedRange] {
    ReselectOwnIndex(savedIndexPos, savedRange);
    RepositionCurrentRecord();
  });

  TWriteRound round(*this);
  TFinally undo([this, &round] { UndoRound(*this, &round); });
  TRecord* record = nullptr;
  if (!GetRecord(recordNumber, false, false, record, dirNone) && !GetRecord(recordNumber, false, false, record, dirNone))
    RaiseError(TRELSA_FILECORRUPT);
  round.SaveSlot(*record, false);
  TFinally put([this, &record] {
    PutRecord(record);
    record = nullptr;
  });
  const int count = GetIndexCount();
  for (int position = 0; position <= count; ++position) {
    SelectIndexPos(static_cast<uint8_t>(position));
    GetKeyValues(FCurrentRecord.data(), FWorkKey.data());
    round.DeleteKey(FWorkKey.data());
  }
  DecRecordCount();
  const bool hasBlobs = FDataTable->GetBlobFieldCount() > 0;
  const bool blobsWritten = ReleaseRecordContents(record, FCurrentRecord.data());
  PushFreeRecord(record);
  record->SetIsDirty(true);
  std::memcpy(FCurrentRecord.data(), record->GetData(), std::min<size_t>(FRecordSize, record->GetSize()));
  put.Dismiss();
  PutRecord(record);
  FlushBuffers(false, false, true, true, blobsWritten);
  round.Commit();

  reselect.Dismiss();
  ReselectOwnIndex(savedIndexPos, savedRange);
  if (refreshFilter) RefreshRangeAndFilterDelete(recordNumber, FCurrentRecord.data());
  RepositionCurrentRecord();
  unlock.Dismiss();
  if (!FExclusive && !FMarkedReadOnly && FDataTable->RecordIsLocked(recordNumber)) UnlockRecord(recordNumber);
  writeUnlock.Dismiss();
  if (!inTransaction) WriteUnlockTable();
  if (FEditRecordNumber == recordNumber) FEditRecordNumber = 0;
  FScratchRecord.assign(FRecordSize, 0);
  PutRecordNo(recordNumber, FScratchRecord.data());
  RunTrigger(5, recordNumber, FScratchRecord.data());
  if (hasBlobs && !FSuppressTriggers) ReleaseRecordBlobs(FLastRecord.data(), true);
}

// ---- Cancel ----

void TDataCursor::CancelRecord() {
  if (GetIsRemote()) return RemoteCancelRecord();
  TDataSession* session = GetDataSession();
  const bool pessimistic = session == nullptr || session->GetLockProtocol() == lpPessimistic;
  // The lock goes from the record the edit locked, wherever the cursor moved since.
  const int32_t locked = FEditRecordNumber != 0 ? FEditRecordNumber : FCurRecordNumber;
  if (pessimistic && !FExclusive && !FMarkedReadOnly && FDataTable != nullptr && locked > 0 &&
      FDataTable->RecordIsLocked(locked))
    UnlockRecord(locked);
  FEditRecordNumber = 0;
  FLastRecord.assign(FRecordSize, 0);
}


void TDataCursor::ReselectOwnIndex(uint8_t indexPos, bool rangeInEffect) {
  SelectIndexPos(indexPos);
  FRangeInEffect = rangeInEffect;
  UpdateFiltersInEffect();
}

bool TDataCursor::ReleaseRecordContents(TRecord* record, const uint8_t* recordData) {
  if (FDataTable->GetBlobFieldCount() == 0) {
    DeleteTextIndexKeys(recordData);
    return false;
  }
  // Every BLOB is emptied; its first block stays with the free slot for the next append.
  std::vector<uint8_t> image(recordData, recordData + FRecordSize);
  DeleteAllBlobs(image.data());
  DeleteTextIndexKeys(image.data());  // the memos' words come from the emptied buffers' old values
  const std::vector<TBlobBuffer*> posted = PostedBlobBuffers(image.data());
  UpdateBlobSignatures(image.data(), posted);
  const bool blobsWritten = WriteBlobBuffers(posted);
  UpdateBlobBlocks(image.data(), posted, false);
  FreeAllBlobs(false, true);
  for (const TFieldDefinition& f : FFieldDefinitions)
    if (f.DataType == ftBlob && static_cast<size_t>(f.Offset) + 9 <= FRecordSize) {
      std::memcpy(record->GetData() + f.Offset + 1, image.data() + f.Offset + 1, 8);
      record->GetData()[f.Offset] = 0;
    }
  return blobsWritten;
}

}  // namespace trelsa

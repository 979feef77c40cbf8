// Record headers, the free chains of records and BLOB blocks, and the cursor's thin access to the
// buffers of its table's caches.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/files/blobfile.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_internal.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/foundation/coding.h"

namespace trelsa {

namespace {

// A read that reports a change of the table (the cache dropped its buffers and re-read the headers)
// is repeated; a read that keeps failing is a damaged file.
constexpr int kChangedReadAttempts = 4;

}  // namespace

// ---- Record header ----

int32_t TDataCursor::GetRecordNo(const uint8_t* recordBuffer) { return DecodeInt32(recordBuffer + kRecordNumberOffset); }
void TDataCursor::PutRecordNo(int32_t value, uint8_t* recordBuffer) { EncodeInt32(recordBuffer + kRecordNumberOffset, value); }
int32_t TDataCursor::GetRecordID(const uint8_t* recordBuffer) { return DecodeInt32(recordBuffer + kRecordIDOffset); }
void TDataCursor::PutRecordID(int32_t value, uint8_t* recordBuffer) { EncodeInt32(recordBuffer + kRecordIDOffset, value); }

TMD5Digest TDataCursor::GetRecordHash(const uint8_t* recordBuffer) {
  const uint8_t* p = recordBuffer + kRecordHashOffset;
  TMD5Digest d;
  d.A = DecodeInt32(p);
  d.B = DecodeInt32(p + 4);
  d.C = DecodeInt32(p + 8);
  d.D = DecodeInt32(p + 12);
  return d;
}

void TDataCursor::PutRecordHash(const TMD5Digest& value, uint8_t* recordBuffer) {
  uint8_t* p = recordBuffer + kRecordHashOffset;
  EncodeInt32(p, value.A);
  EncodeInt32(p + 4, value.B);
  EncodeInt32(p + 8, value.C);
  EncodeInt32(p + 12, value.D);
}

int32_t TDataCursor::GetBlobSignature(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) {
  const TFieldDefinition* field = nullptr;
  if (usePhysicalFields) {
    field = FTable->GetPhysicalFieldDefinition(fieldNum);
  } else {
    for (const TFieldDefinition& f : FFieldDefinitions)
      if (f.FieldNum == fieldNum) field = &f;
  }
  if (field == nullptr || static_cast<size_t>(field->Offset) + 9 > FRecordSize) RaiseError(TRELSA_FILECORRUPT);
  return DecodeInt32(recordBuffer + field->Offset + 5);
}

void TDataCursor::PutBlobSignature(uint16_t fieldNum, uint8_t* recordBuffer, int32_t blobSignature,
                                   bool usePhysicalFields) {
  const TFieldDefinition* field = nullptr;
  if (usePhysicalFields) {
    field = FTable->GetPhysicalFieldDefinition(fieldNum);
  } else {
    for (const TFieldDefinition& f : FFieldDefinitions)
      if (f.FieldNum == fieldNum) field = &f;
  }
  if (field == nullptr || static_cast<size_t>(field->Offset) + 9 > FRecordSize) RaiseError(TRELSA_FILECORRUPT);
  EncodeInt32(recordBuffer + field->Offset + 5, blobSignature);
}

// ---- Free chains ----

// The chain's head is trusted only as far as the file shows it to be free: a head taken from the
// chain (not from the end of the file) must name a deleted slot inside the file, so that a damaged
// header or link never hands a live record to the writer.
void TDataCursor::TakeFreeRecord(TRecord*& record) {
  record = nullptr;
  const int32_t used = FDataTable->GetPhysicalRecordsUsed();
  const int32_t head = FDataTable->GetNextFreeRecordNumber();
  const bool fromChain = head != used + 1;
  if (head < 1 || head > used + 1) RaiseError(TRELSA_FILECORRUPT);
  TRecord* slot = nullptr;
  int attempt = 0;
  while (!GetRecord(head, false, false, slot, dirNone))
    if (++attempt == kChangedReadAttempts) RaiseError(TRELSA_FILECORRUPT);
  int32_t next = 0;
  if (slot->GetStatus() == rsDeleted) next = slot->GetNextFreeNumber();
  if (fromChain && (slot->GetStatus() != rsDeleted || next < 0 || next > used)) {
    PutRecord(slot);
    RaiseError(TRELSA_FILECORRUPT);
  }
  FDataTable->SetNextFreeRecordNumber(next);
  record = slot;
}

void TDataCursor::PushFreeRecord(TRecord* record) {
  record->SetStatus(rsDeleted);
  if (FCachedUpdates) return;
  const int32_t head = FDataTable->GetNextFreeRecordNumber();
  record->SetNextFreeNumber(head == FDataTable->GetPhysicalRecordsUsed() + 1 ? 0 : head);
  FDataTable->SetNextFreeRecordNumber(record->GetNumber());
}

void TDataCursor::TakeFreeBlock(TBlock*& block) {
  block = nullptr;
  const int32_t used = FDataTable->GetPhysicalBlocksUsed();
  const int32_t head = FDataTable->GetNextFreeBlockNumber();
  // A block from the chain must lie inside the BLOB file; only the end of the file may grow it.
  if (head < 1 || head > used + 1) RaiseError(TRELSA_MEMOCORRUPT);
  TBlock* taken = nullptr;
  int attempt = 0;
  while (!GetBlock(head, dirForward, taken, 1))
    if (++attempt == kChangedReadAttempts) RaiseError(TRELSA_MEMOCORRUPT);
  const int32_t next = taken->GetNextNumber();
  if (head != used + 1 && (next < 0 || next > used)) {
    PutBlock(taken);
    RaiseError(TRELSA_MEMOCORRUPT);
  }
  FDataTable->SetNextFreeBlockNumber(head == used + 1 ? 0 : next);
  taken->Initialize(0);
  block = taken;
}

// ---- Buffer access ----

bool TDataCursor::GetRecord(int32_t recordNum, bool readAhead, bool setOriginal, TRecord*& record, uint8_t direction) {
  record = nullptr;
  if (!FDataTable->GetRecord(this, recordNum, readAhead, direction, record)) return false;
  if (setOriginal && !FCachedUpdates && record->GetStatus() != rsDeleted) record->SetOriginalNumber(recordNum);
  return true;
}

void TDataCursor::PutRecord(TRecord* record) {
  if (record != nullptr) FDataTable->PutRecord(record);
}

std::unique_ptr<TRecord> TDataCursor::CreateRecord() { return FDataTable->CreateRecord(); }

bool TDataCursor::GetBlock(int32_t blockNum, uint8_t direction, TBlock*& block, int32_t readAheadBlocks) {
  FReadAheadBlocks = readAheadBlocks;
  struct TPending {
    bool& Flag;
    ~TPending() { Flag = false; }
  } pending{FBlobReadPending};
  FBlobReadPending = true;
  return FDataTable->GetBlock(this, blockNum, true, direction, block);
}

void TDataCursor::PutBlock(TBlock* block) {
  if (block != nullptr) FDataTable->PutBlock(block);
}

void TDataCursor::SetIndexDefinition(uint8_t curIndexPos, const TIndexDefinition& buffer) {
  FDataTable->SetIndexDefinition(curIndexPos, buffer);
  if (curIndexPos == FIndexPos) LoadKeyDescription();
}

void TDataCursor::UpdateIndexDefinition(uint8_t curIndexPos, const TIndexDefinition& buffer) {
  FDataTable->UpdateIndexDefinition(curIndexPos, buffer);
  if (curIndexPos == FIndexPos) LoadKeyDescription();
}

bool TDataCursor::IndexExists(const std::string& newName) const { return FDataTable->IndexExists(newName); }

// ---- The current record ----

void TDataCursor::RefreshCurrentRecord(uint8_t direction) {
  const bool inGate = (direction & kDirectionInGate) != 0;
  direction = static_cast<uint8_t>(direction & ~kDirectionInGate);
  if (FCurRecordNumber > 0 && !(FBOF && FEOF)) {
    // An entry naming a slot beyond the data file is a damaged index, never a reason to grow the file.
    if (FCurRecordNumber > FDataTable->GetPhysicalRecordsUsed()) RaiseIndexCorrupt();
    // A move reads a record the cache does not hold without giving it a buffer: a run of
    // consecutive records through the cache's pass window, each copied once, a record apart from
    // its neighbours alone. A pass over more records than the budget would otherwise fill and
    // evict a buffer for each, and a table opened for one statement allocate one for each.
    // Only where a miss's read lock is given back (a read gate or hold of this cursor's, or none
    // taken): a miss outside them leaves the lock to the cursor's next release, and such reads
    // go on as before.
    // A read outside every gate and hold whose miss takes the table's read lock gives it back
    // with the record, as the read of a cached record would have taken none.
    const IDataTableLocks* locks = FDataTable->GetDataTableLocks();
    const bool unheld = !inGate && FReadLockCount == 0 && !FExclusive && !FMarkedReadOnly && locks != nullptr &&
                        (locks->GetLockStates() & lsReadLocked) == 0 && !FDataTable->TableIsLocked();
    struct TGiveBack {
      TDataCursor& C;
      const IDataTableLocks* Locks;
      bool Unheld;
      ~TGiveBack() noexcept(false) {
        if (!Unheld || (Locks->GetLockStates() & lsReadLocked) == 0) return;
        try {
          C.FDataTable->ReadUnlockTable();
        } catch (const std::exception&) {
          // While the read's own error leaves, that error is the one to report.
          if (std::uncaught_exceptions() == 0) throw;
        }
      }
    } giveBack{*this, locks, unheld};
    TBufferedFile::TPassCopy copy = TBufferedFile::pcUseGetBuffer;
    if (direction != dirNone && !FCachedUpdates &&
        (inGate || FReadLockCount > 0 || FExclusive || FMarkedReadOnly || GetStrictChangeDetection())) {
      TBufferedFile* file = FDataTable->GetDataFile();
      copy = file->CopyPassBlock(this, FCurRecordNumber, direction, FCurrentRecord.data(), FCurrentRecord.size());
      // A record read alone takes the table's read lock on its miss unless it is held already;
      // cached, the next reads of it would take none.
      const bool missLocks = !FExclusive && !FMarkedReadOnly && locks != nullptr && locks->GetLockStates() == 0 &&
                             !FDataTable->TableIsLocked() && !GetStrictChangeDetection();
      if (copy == TBufferedFile::pcUseGetBuffer && !missLocks)
        copy = file->CopyBlock(this, FCurRecordNumber, FCurrentRecord.data(), FCurrentRecord.size());
    }
    if (copy == TBufferedFile::pcCopied) {
      // The number GetRecord sets in a cached live record.
      if (FCurrentRecord[kRecordStatusOffset] != rsDeleted) PutRecordNo(FCurRecordNumber, FCurrentRecord.data());
    } else {
      TRecord* record = nullptr;
      if (!GetRecord(FCurRecordNumber, direction != dirNone, true, record, direction) &&
          !GetRecord(FCurRecordNumber, direction != dirNone, true, record, direction))
        RaiseError(TRELSA_FILECORRUPT);
      const size_t n = std::min(FCurrentRecord.size(), record->Size());
      std::memcpy(FCurrentRecord.data(), record->Data(), n);
      PutRecord(record);
    }
    FCurrentRecordSlot = FCurRecordNumber;
  } else {
    std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
    FCurrentRecordSlot = 0;
  }
  CalcExpressionFields(FCurrentRecord.data());
}

void TDataCursor::SetCurrentRecord(int32_t recNumber) {
  struct TUnlock {
    TDataCursor* C;
    ~TUnlock() noexcept(false) {
      try {
        C->ReadUnlockTable();
      } catch (const std::exception&) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } unlock{this};
  if (recNumber < 1 || recNumber > FDataTable->GetPhysicalRecordsUsed()) {
    std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
    FCurrentRecordSlot = 0;
  } else {
    FCurRecordNumber = recNumber;
    TRecord* record = nullptr;
    if (!GetRecord(recNumber, true, true, record, dirForward) && !GetRecord(recNumber, true, true, record, dirForward))
      RaiseError(TRELSA_FILECORRUPT);
    const size_t n = std::min(FCurrentRecord.size(), record->Size());
    std::memcpy(FCurrentRecord.data(), record->Data(), n);
    PutRecord(record);
    FCurrentRecordSlot = recNumber;
    FBOF = FEOF = false;
  }
  CalcExpressionFields(FCurrentRecord.data());
}

// ---- Removing a record ----

void TDataCursor::DeleteRecordKeys(const uint8_t* recordBuffer, const std::vector<uint8_t>& positions) {
  const uint8_t saved = FIndexPos;
  struct TRestore {
    TDataCursor* C;
    uint8_t Pos;
    ~TRestore() noexcept(false) {
      try {
        C->SelectIndexPos(Pos);
      } catch (const std::exception&) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } restore{this, saved};
  std::array<uint8_t, kKeyBufferSize> key{};
  for (uint8_t position : positions) {
    SelectIndexPos(position);
    GetKeyValues(recordBuffer, key.data());
    DeleteKey(key.data());
  }
}

void TDataCursor::RemoveRecord(TRecord* record, const std::vector<uint8_t>& keyedIndexes) {
  // The keys and words come from the record as stored, before its slot is reused.
  // A cursor with computed fields has a longer record than the stored one: copy only what is stored.
  std::vector<uint8_t> data(FRecordSize, 0);
  std::memcpy(data.data(), record->GetData(), std::min<size_t>(FRecordSize, static_cast<size_t>(record->GetSize())));
  DeleteRecordKeys(data.data(), keyedIndexes);
  ReleaseRecordContents(record, data.data());
  DecRecordCount();
  PushFreeRecord(record);
  record->SetIsDirty(true);
}

}  // namespace trelsa

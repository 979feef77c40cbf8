// STAND-INS for the cursor core and the filters, which are not built yet. Each is the least that the
// index code needs: no filters, no table locks, and navigation by the index alone. Replace them with
// the real operations; nothing else in the index code depends on how they work inside.
#include "engine/core/cursor.h"

namespace trelsa {

// STUB (cursor core): the read gate. Without a lock file there is nothing to lock or detect.
void TDataCursor::BeginTableRead() {}

// STUB (cursor core): the table read lock. Counts holds only; reports no change.
bool TDataCursor::ReadLockTable() {
  ++FReadLockCount;
  return false;
}

void TDataCursor::ReadUnlockTable() {
  if (FReadLockCount > 0) --FReadLockCount;
}

// STUB (cursor core): no current record.
void TDataCursor::ClearPosition() {
  FSequenceNumber = 0;
  FBeginSequenceNumber = 0;
  FEndSequenceNumber = 0;
  FCurRecordNumber = 0;
  FFilterKeyPos = 0;
  FBOF = FEOF = true;
  FCurKeyCounter = 0;
  if (FCurrentPage)
    FCurrentPage->InitializeFor(FIndexPos == kPhysicalOrderPos ? nullptr : FTable->GetIndexDefinition(FIndexPos));
}

// STUB (cursor core): first and last record of the index order or of the range; no filters.
void TDataCursor::PositionAtFirst() {
  if (GetRecordCount() == 0) return ClearPosition();
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool restart = false;
    TPage* page = nullptr;
    int position = 1;
    int64_t sequence = 1;
    std::array<uint8_t, kKeyBufferSize> lowest{};
    SetLowestKey(lowest.data());
    const uint8_t* key = FRangeInEffect ? FBeginBuffer.data() : lowest.data();
    bool ok = DescendRangeBegin(key, page, position, sequence, restart);
    if (!restart && ok && FRangeInEffect && CompareKeys(page->GetKey(position), FEndBuffer.data(), FKeySize) > 0) ok = false;
    if (!restart && ok) {
      TakeEntry(page, position, sequence);
      FEOF = false;
    }
    PutPage(page);
    if (restart) continue;
    if (!ok) ClearPosition();
    return;
  }
  RaiseIndexCorrupt();
}

void TDataCursor::PositionAtLast() {
  if (GetRecordCount() == 0) return ClearPosition();
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool restart = false;
    TPage* page = nullptr;
    int position = 1;
    int64_t sequence = 1;
    std::array<uint8_t, kKeyBufferSize> highest{};
    SetHighestKey(highest.data());
    const uint8_t* key = FRangeInEffect ? FEndBuffer.data() : highest.data();
    bool ok = DescendRangeEnd(key, page, position, sequence, restart);
    if (!restart && ok && FRangeInEffect && CompareKeys(page->GetKey(position), FBeginBuffer.data(), FKeySize) < 0) ok = false;
    if (!restart && ok) {
      TakeEntry(page, position, sequence);
      FEOF = false;
    }
    PutPage(page);
    if (restart) continue;
    if (!ok) ClearPosition();
    return;
  }
  RaiseIndexCorrupt();
}

// STUB (cursor core): moves by re-positioning on a sequence number.
void TDataCursor::SkipRecords(int64_t n) {
  if (n == 0) return;
  int64_t target = FSequenceNumber - FBeginSequenceNumber + 1 + n;
  int64_t count = GetRecordCount();
  if (target < 1) {
    PositionAtFirst();
    FBOF = true;
  } else if (target > count) {
    PositionAtLast();
    FEOF = true;
  } else {
    SetToSequenceNumber(target);
  }
}

// STUB (cursor core): records of the current order, the range honoured; no filters.
int64_t TDataCursor::GetRecordCount() {
  if (!FRangeInEffect) return FTable->GetTotalRecordCount();
  return FBeginSequenceNumber > 0 && FEndSequenceNumber > 0 ? FEndSequenceNumber - FBeginSequenceNumber + 1 : 0;
}

// STUB (filters): no filters, so never filter-key mode.
bool TDataCursor::InFilterKeyMode() const { return false; }

bool TDataCursor::FindFilterKey(const uint8_t* key, int& listPosition) {
  (void)key;
  listPosition = 0;
  return false;
}

// STUB (filters): no filters, so every record passes.
bool TDataCursor::RecordInFilterBitmap(int32_t recordNumber) const {
  (void)recordNumber;
  return true;
}

}  // namespace trelsa

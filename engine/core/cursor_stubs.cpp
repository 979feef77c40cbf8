// STAND-INS for the cursor's filters, which are not built yet: a cursor has no filters. Physical
// order still runs through the filter bitmap, which then holds every live record slot. Replace
// these with the real operations; nothing else in the cursor depends on how they work inside.
#include "engine/core/cursor.h"
#include "engine/core/datafile.h"

namespace trelsa {

// STUB (filters): no filters, so never filter-key mode.
bool TDataCursor::InFilterKeyMode() const { return false; }

// STUB (filters): no filters, so every record passes in index order; physical order asks the bitmap.
bool TDataCursor::RecordInFilterBitmap(int32_t recordNumber) const {
  if (!GetIsPhysicalNavigation()) return true;
  return FFilterBitmap.BitSetChecked(recordNumber);
}

// STUB (filters): physical order always runs through the bitmap; index order needs it only for filters.
void TDataCursor::UpdateFiltersInEffect() { FFiltersInEffect = GetIsPhysicalNavigation(); }

// STUB (filters): the bitmap of no filters: every slot, less the deleted ones.
void TDataCursor::UpdateAllFilterBitmaps() {
  const int32_t used = FTable->GetPhysicalRecordsUsed();
  FFilterBitmap.SetBitCount(used);
  FFilterBitmap.SetBits();
  if (FDataTable != nullptr) ClearDeletedRecordBits(FFilterBitmap);
}

// STUB (filters): the live records of the bitmap.
void TDataCursor::UpdateFilterRecordCount() { FFilterRecordCount = FFilterBitmap.TotalBitsSet(); }

// STUB (filters): no filter keys without filters.
void TDataCursor::BuildFilterKeys() { ClearFilterKeys(); }

// STUB (filters): a record passes when it is live; a deleted one loses its bit.
bool TDataCursor::VerifyRangeAndFilters(int32_t recordNumber, const uint8_t* recordBuffer) {
  if (!GetIsPhysicalNavigation()) return true;
  if (recordBuffer[0] != rsDeleted) return true;
  FFilterBitmap.ClearBitChecked(recordNumber);
  return false;
}

// STUB (filters): nothing to free.
void TDataCursor::FreeAllFilters() {}

// STUB (filters): no callback filters.
bool TDataCursor::HasActiveCallbackFilter() const { return false; }

}  // namespace trelsa

namespace trelsa {

// The filters' pass over a bitmap (here until the filters come): reads every record whose bit is
// set, in physical order, and clears the bits of deleted ones.
void TDataCursor::ClearDeletedRecordBits(TDataBitmap& bitmap) {
  int32_t record = 0;
  while (bitmap.NextBitSet(record)) {
    if (record > FTable->GetPhysicalRecordsUsed()) {
      bitmap.ClearBit(record);
      continue;
    }
    TRecord* cached = nullptr;
    int attempt = 0;
    while (!GetRecord(record, true, false, cached, dirForward))
      if (++attempt == 4) RaiseCursorError(TRELSA_FILECORRUPT, GetProperTableName());
    const bool deleted = cached->GetStatus() == rsDeleted;
    PutRecord(cached);
    if (deleted) bitmap.ClearBit(record);
  }
}

}  // namespace trelsa

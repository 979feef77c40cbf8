// Navigation: the cursor's position in index or physical order, its moves to the ends, to a record
// number and by n records, the record number and count it reports, and the read-ahead counts the
// data and BLOB caches ask for.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_internal.h"
#include "engine/core/files/datafile.h"

namespace trelsa {

namespace {

constexpr uint16_t kBeginningOfTable = 8705;
constexpr uint16_t kEndOfTable = 8706;

// A page borrowed from the cache, put back when the holder goes.
class TPageHold {
 public:
  explicit TPageHold(TDataCursor& cursor) : FCursor(cursor) {}
  ~TPageHold() { FCursor.PutPage(P); }
  TPageHold(const TPageHold&) = delete;
  TPageHold& operator=(const TPageHold&) = delete;
  TPage* P = nullptr;

 private:
  TDataCursor& FCursor;
};

}  // namespace

// ---- Position helpers ----

void TDataCursor::ClearPosition() {
  FSequenceNumber = 0;
  // The range's sequence numbers stay: they describe the range, not the position, and the record
  // count and moves by number read them before the cursor finds a record again.
  // The filtered record count stays: it counts the filter bitmap, which losing a position does not
  // change, and a zero here would make a filtered cursor look empty until its next refresh.
  FCurRecordNumber = 0;
  FFilterKeyPos = 0;
  FBOF = FEOF = true;
  FCurKeyCounter = 0;
  if (FCurrentPage)
    FCurrentPage->InitializeFor(FIndexPos < kIndexPositions ? FTable->GetIndexDefinition(FIndexPos) : nullptr);
}

int64_t TDataCursor::GetRecordCount() {
  if (GetIsRemote()) return FRemoteRecordCount;
  if (FFiltersInEffect) return FFilterRecordCount;
  // Without a range the order holds every live record of the table.
  if (!FRangeInEffect) return FTable->GetTotalRecordCount();
  return FBeginSequenceNumber > 0 && FEndSequenceNumber > 0 ? FEndSequenceNumber - FBeginSequenceNumber + 1 : 0;
}

int64_t TDataCursor::GetRecordNumber() {
  if (GetIsRemote()) return FSequenceNumber;
  if (GetIsPhysicalNavigation() || GetRecordCount() == 0 || FSequenceNumber <= 0) return 0;
  return FSequenceNumber - (FRangeInEffect ? FBeginSequenceNumber : 1) + 1;
}

int32_t TDataCursor::GetPhysicalRecordNumber() {
  if (GetIsRemote()) return FRemoteRecordCount == 0 ? 0 : FCurRecordNumber;
  if (GetRecordCount() == 0) return 0;
  if (GetIsPhysicalNavigation()) return FCurRecordNumber;
  return FCurrentPage && FCurKeyCounter >= 1 && FCurKeyCounter <= FCurrentPage->GetNumberOfKeys()
             ? FCurrentPage->GetRecordNumber(FCurKeyCounter)
             : 0;
}

bool TDataCursor::PositionAtEndStep(bool last, bool& restart) {
  if (GetRecordCount() == 0) {
    ClearPosition();
    return false;
  }
  TPageHold page(*this);
  int position = 1;
  int64_t sequence = 1;
  std::array<uint8_t, kKeyBufferSize> bound{};
  if (last)
    SetHighestKey(bound.data());
  else
    SetLowestKey(bound.data());
  const uint8_t* key = FRangeInEffect ? (last ? FEndBuffer.data() : FBeginBuffer.data()) : bound.data();
  bool ok = DescendRangeBound(key, last, page.P, position, sequence, restart);
  if (restart) return false;
  // The entry found may lie beyond the other end of the range.
  if (ok && FRangeInEffect) {
    ok = last ? CompareKeys(page.P->GetKey(position), FBeginBuffer.data(), FKeySize) >= 0
              : CompareKeys(page.P->GetKey(position), FEndBuffer.data(), FKeySize) <= 0;
  }
  if (ok && FFiltersInEffect && !RecordInFilterBitmap(page.P->GetRecordNumber(position))) {
    bool moved = false;
    ok = StepEntry(page.P, sequence, moved, restart, position, !last, FRangeInEffect, true);
    if (restart) return false;
  }
  if (!ok) {
    ClearPosition();
    return false;
  }
  TakeEntry(page.P, position, sequence);
  FBOF = FEOF = false;
  return true;
}

void TDataCursor::PositionAtFirst() {
  if (GetIsPhysicalNavigation()) {
    int32_t record = 0;
    if (GetRecordCount() == 0 || !FFilterBitmap.NextBitSet(record)) return ClearPosition();
    FBOF = FEOF = false;
    FSequenceNumber = 0;
    FCurRecordNumber = record;
    return;
  }
  RunRestartable([&](bool& restart) { return PositionAtEndStep(false, restart); });
}

void TDataCursor::PositionAtLast() {
  if (GetIsPhysicalNavigation()) {
    int32_t record = std::min(FFilterBitmap.GetBitCount(), GetPhysicalRecordsUsed()) + 1;
    if (GetRecordCount() == 0 || !FFilterBitmap.PriorBitSet(record)) return ClearPosition();
    FBOF = FEOF = false;
    FSequenceNumber = 0;
    FCurRecordNumber = record;
    return;
  }
  RunRestartable([&](bool& restart) { return PositionAtEndStep(true, restart); });
}

void TDataCursor::SkipRecords(int64_t n) {
  if (n == 0) return;
  if (GetIsPhysicalNavigation()) {
    if (GetRecordCount() == 0) return ClearPosition();
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(std::llabs(n), INT32_MAX));
    int32_t record = FCurRecordNumber;
    const bool found = n > 0 ? FFilterBitmap.NextBitsSet(record, count) : FFilterBitmap.PriorBitsSet(record, count);
    if (found) {
      FCurRecordNumber = record;
      FBOF = FEOF = false;
    } else {
      // Past the end the move goes toward.
      FEOF = n > 0;
      FBOF = n < 0;
    }
    return;
  }
  RunRestartable([&](bool& restart) { return SkipRecordsStep(n, restart); });
}

bool TDataCursor::SkipRecordsStep(int64_t n, bool& restart) {
  if (GetRecordCount() == 0) {
    ClearPosition();
    return false;
  }
  if (!FCurrentPage || FCurrentPage->GetNumber() <= 0) {
    // No current entry: the moves start at the end the direction leaves from.
    if (n > 0) PositionAtFirst(); else PositionAtLast();
    if (FBOF && FEOF) return false;
    n += n > 0 ? -1 : 1;
    if (n == 0) return true;
  }
  TPageHold page(*this);
  // The leaf as cached now must still hold the current entry where the cursor's copy has it: a
  // change of the table can have moved it, and the steps count from it.
  if (!GetPage(FCurrentPage->GetNumber(), page.P) || !LeafHoldsCurrentEntry(*page.P)) {
    PutPage(page.P);
    RepositionOnCurrentKey();
    restart = true;
    return false;
  }
  bool bof = FBOF, eof = FEOF;
  int64_t sequence = FSequenceNumber;
  int position = FCurKeyCounter;
  const bool forward = n > 0;
  const bool filtered = FFiltersInEffect;
  for (int64_t i = 0; i < std::llabs(n); ++i) {
    bool moved = false;
    bool ok = StepEntry(page.P, sequence, moved, restart, position, forward, FRangeInEffect, filtered);
    if (ok) {
      bof = eof = false;
      continue;
    }
    if (restart) return false;
    bool back = true;
    const bool stay = filtered && !moved && RecordInFilterBitmap(page.P->GetRecordNumber(position));
    if ((!filtered && moved) || (filtered && !stay)) {
      bool movedBack = false;
      back = StepEntry(page.P, sequence, movedBack, restart, position, !forward, FRangeInEffect, filtered);
      if (restart) return false;
    }
    if (!back) {
      ClearPosition();
      return false;
    }
    eof = forward;
    bof = !forward;
    break;
  }
  TakeEntry(page.P, position, sequence);
  FBOF = bof;
  FEOF = eof;
  return true;
}

void TDataCursor::SetToPhysicalRecord(int32_t n) {
  if (!GetIsPhysicalNavigation() || n == 0) return;
  FBOF = FEOF = false;
  FSequenceNumber = 0;
  FCurRecordNumber = std::clamp(n, 1, std::max(1, GetPhysicalRecordsUsed()));
  RepositionPhysical();
}

void TDataCursor::RepositionPhysical() {
  if (GetRecordCount() == 0) return ClearPosition();
  int32_t record = FCurRecordNumber > 0 ? FCurRecordNumber - 1 : 0;
  if (FFilterBitmap.NextBitSet(record)) {
    FCurRecordNumber = record;
    return;
  }
  record = FCurRecordNumber + 1;
  if (FFilterBitmap.PriorBitSet(record)) {
    FCurRecordNumber = record;
    return;
  }
  ClearPosition();
}

void TDataCursor::RepositionOnCurrentKey() {
  if (GetRecordCount() == 0) return ClearPosition();
  std::array<uint8_t, kKeyBufferSize> key{};
  // The record as read (and perhaps just written) gives the key; after a move that read no record
  // the position's own key does, as for a cursor without record buffers (the index engine's stand-in).
  if (!FCurrentRecord.empty() && FCurRecordNumber > 0 && FCurrentRecordSlot == FCurRecordNumber) {
    GetKeyValues(FCurrentRecord.data(), key.data());
  } else if (const uint8_t* current = GetCurrentKey()) {
    std::memcpy(key.data(), current, FKeySize);
  } else {
    return ClearPosition();
  }
  FindKeyInTree(key.data(), true, true);
}

// ---- The moves of the application ----

void TDataCursor::SetToBegin() {
  if (GetIsRemote()) return RemoteSetToBegin();
  TTableRead gate(*this);
  PositionAtFirst();
  RefreshCurrentRecord(dirForward);
  VerifyCurrentRecord(dirForward);
  SkipRecords(-1);
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
}

void TDataCursor::SetToEnd() {
  if (GetIsRemote()) return RemoteSetToEnd();
  TTableRead gate(*this);
  PositionAtLast();
  RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
  SkipRecords(1);
  RefreshCurrentRecord(dirForward);
  VerifyCurrentRecord(dirForward);
}

bool TDataCursor::SetToRecordNumber(int64_t value) {
  if (GetIsRemote()) return RemoteSetToRecordNumber(value);
  TTableRead gate(*this);
  SetToSequenceNumber(value);
  RefreshCurrentRecord(dirForward);
  VerifyCurrentRecord(dirForward);
  return GetRecordNumber() == value;
}

// A live record that a physical-order move found in the filter bitmap stands as it is when no
// filter needs evaluating and the bitmap covers the file: VerifyCurrentRecord would find it
// passing and change nothing.
bool TDataCursor::PhysicalRecordStands() const {
  return GetIsPhysicalNavigation() && FFilterBuildDepth == 0 && !(FBOF && FEOF) && FCurRecordNumber > 0 &&
         FCurrentRecord[kRecordStatusOffset] != rsDeleted && !HasActiveFilters() &&
         FTable->GetTotalRecordCount() != 0 &&
         FFilterBitmap.GetBitCount() == std::max(FTable->GetPhysicalRecordsUsed(), 0) &&
         FFilterBitmap.BitSetChecked(FCurRecordNumber);
}

uint16_t TDataCursor::GetNextRecord(uint8_t* recordBuffer) {
  if (GetIsRemote()) return RemoteReadRecord(REQUEST_GETNEXTRECORD, recordBuffer);
  TTableRead gate(*this);
  if (FBOF)
    PositionAtFirst();
  else
    SkipRecords(1);
  RefreshCurrentRecord(dirForward | kDirectionInGate);
  if (!PhysicalRecordStands()) VerifyCurrentRecord(dirForward);
  if (FEOF) {
    if (recordBuffer != nullptr) std::memset(recordBuffer, 0, FRecordSize);
    return kEndOfTable;
  }
  if (recordBuffer != nullptr) std::memcpy(recordBuffer, FCurrentRecord.data(), FRecordSize);
  return 0;
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* recordBuffer) {
  if (GetIsRemote()) return RemoteReadRecord(REQUEST_GETPRIORRECORD, recordBuffer);
  TTableRead gate(*this);
  if (FEOF)
    PositionAtLast();
  else
    SkipRecords(-1);
  RefreshCurrentRecord(2 | kDirectionInGate);
  if (!PhysicalRecordStands()) VerifyCurrentRecord(2);
  if (FBOF) {
    if (recordBuffer != nullptr) std::memset(recordBuffer, 0, FRecordSize);
    return kBeginningOfTable;
  }
  if (recordBuffer != nullptr) std::memcpy(recordBuffer, FCurrentRecord.data(), FRecordSize);
  return 0;
}

// ---- Read-ahead counts ----

int32_t TDataCursor::GetReadAheadRecords(int32_t count, unsigned direction) const {
  const int32_t result = GetIsPhysicalNavigation()
                             ? CountPhysicalReadAhead(count, direction)
                             : CountConsecutiveRecords(FCurrentPage.get(), count, FCurKeyCounter, direction);
  ++FTotalReadAheads;
  FTotalSizeReadAheads += result;
  return result;
}

int32_t TDataCursor::CountConsecutiveRecords(const TPage* page, int32_t count, int position,
                                             unsigned direction) const {
  if (page == nullptr || count < 1 || position < 1 || position > page->GetNumberOfKeys()) return 1;
  const int step = direction == dirForward ? 1 : -1;
  int32_t result = 1;
  int32_t previous = page->GetRecordNumber(position);
  for (int k = position + step; k >= 1 && k <= page->GetNumberOfKeys() && result < count; k += step) {
    const int32_t number = page->GetRecordNumber(k);
    if (number != previous + step) break;
    previous = number;
    ++result;
  }
  return result;
}

int32_t TDataCursor::CountPhysicalReadAhead(int32_t count, unsigned direction) const {
  if (count <= 1 || FCurRecordNumber < 1) return 1;
  const int32_t gapAllowed = count / 4;
  int32_t result = 1;
  int32_t record = FCurRecordNumber;
  if (direction == dirForward) {
    // Every record up to count ahead passing (a pass without filters): no gap to measure.
    if (static_cast<int64_t>(FCurRecordNumber) + count - 1 <= FFilterBitmap.GetBitCount() &&
        FFilterBitmap.RangeSet(FCurRecordNumber + 1, FCurRecordNumber + count - 1))
      return count;
    while (result < count) {
      int32_t next = record;
      if (!FFilterBitmap.NextBitSet(next)) break;
      if (next - record - 1 > gapAllowed) break;
      result = std::min(count, result + (next - record));
      record = next;
    }
  } else {
    // Backward: the records before the current one, never before record 1.
    while (result < count) {
      int32_t prior = record;
      if (!FFilterBitmap.PriorBitSet(prior)) break;
      if (record - prior - 1 > gapAllowed) break;
      result = std::min({count, result + (record - prior), FCurRecordNumber});
      record = prior;
    }
  }
  return std::max(1, result);
}

int32_t TDataCursor::GetBlobBlockCount(int32_t size, int32_t offset) const {
  if (size <= 0 || offset >= size) return 1;
  const int32_t data = GetBlobBlockSize() - 18;
  if (data <= 0) return 1;
  return (size - offset + data - 1) / data;
}

}  // namespace trelsa

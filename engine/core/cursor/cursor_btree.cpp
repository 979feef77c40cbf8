// The cursor's B-trees: page access, searches inside a page, descents that find keys and sequence
// numbers, steps from entry to entry, and key insert and delete with splits, merges and rebalancing.
//
// Every index is a B+-tree. Internal entries carry the first key of their child and, unless the index
// has NoKeyStatistics, the number of keys below them, so that the 1-based position of a key in the
// index order (its sequence number) comes from one descent. Leaves hold the keys with their record
// numbers; each level is chained left to right.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_writeround.h"

namespace trelsa {

namespace {

constexpr uint16_t kKeyViolation = 9729;

// A page borrowed from the cache, put back when the holder goes, also when an error leaves early.
class THeld {
 public:
  explicit THeld(TDataCursor* cursor) : FCursor(cursor) {}
  ~THeld() {
    if (P != nullptr) FCursor->PutPage(P);
  }
  THeld(const THeld&) = delete;
  THeld& operator=(const THeld&) = delete;
  TPage* P = nullptr;

 private:
  TDataCursor* FCursor;
};

// One binary search of a page: the largest entry below the key (0 when none), the first above it
// (count + 1 when none) and the equal entry (0 when none). Probes the middle entry (low + high) div 2.
struct TProbe {
  int Below;
  int Above;
  int Equal;
};

TProbe Probe(const TDataCursor& cursor, const TPage* page, const uint8_t* key, int length) {
  int lo = 1, hi = page->GetNumberOfKeys();
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int r = cursor.CompareKeys(page->GetKey(mid), key, length);
    if (r < 0)
      lo = mid + 1;
    else if (r > 0)
      hi = mid - 1;
    else
      return {mid - 1, mid + 1, mid};
  }
  return {hi, lo, 0};
}

// Probe for an insert. Keys that arrive in increasing order (record IDs, a bulk load's keys) go
// after every key of each page on their way down: when the index's last insert did, one comparison
// with the page's last key tries that first (the binary search would end there too).
TProbe ProbeInsert(const TDataCursor& cursor, const TPage* page, const uint8_t* key, int length, bool tryEnd) {
  if (tryEnd) {
    const int n = page->GetNumberOfKeys();
    if (n > 0 && cursor.CompareKeys(page->GetKey(n), key, length) < 0) return {n, n + 1, 0};
  }
  return Probe(cursor, page, key, length);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Page access
// ------------------------------------------------------------------------------------------------

bool TDataCursor::GetPage(int32_t pageNum, TPage*& page) { return FTable->GetPage(FIndexPos, pageNum, page); }

void TDataCursor::PutPage(TPage*& page) {
  if (page != nullptr) FTable->PutPage(page);
  page = nullptr;
}

int32_t TDataCursor::GetRootPageNumber() { return FTable->GetRootPageNumber(FIndexPos); }
void TDataCursor::SetRootPageNumber(int32_t value) { FTable->SetRootPageNumber(FIndexPos, value); }

bool TDataCursor::GetRootPage(TPage*& page, bool& changed) {
  page = nullptr;
  changed = false;
  int32_t root = GetRootPageNumber();
  if (root == 0) return false;
  if (!GetPage(root, page)) {
    changed = true;
    return false;
  }
  if ((page->GetPageType() != ptRoot && page->GetPageType() != ptRootLeaf) || page->GetNumberOfKeys() == 0) {
    PutPage(page);
    RaiseIndexCorrupt();
  }
  return true;
}

// Pages of a writing descent. The writer holds the table's write lock, so another process cannot
// change the file meanwhile; a read that still reports a change is the cache re-reading its headers,
// and is repeated.
TPage* TDataCursor::ReadWritePage(int32_t pageNum) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    TPage* page = nullptr;
    if (GetPage(pageNum, page)) return page;
  }
  RaiseIndexCorrupt();
}

// Internal pages on the way down of a writing descent change only by the lower-key count of the
// entry taken, which a write round's journal notes as a count instead of a copy of the page; the
// page the descent ends on (a leaf, which the insert or delete changes next) is saved whole.
TPage* TDataCursor::ReadPathPage(int32_t pageNum) {
  if (FActiveRound == nullptr) return ReadWritePage(pageNum);
  for (int attempt = 0; attempt < 4; ++attempt) {
    TPage* page = nullptr;
    if (FActiveRound->GetUnsavedPage(FIndexPos, pageNum, page)) {
      // An append's insert notes its leaf by the entry it adds (see InsertKeyFromRoot).
      if (page->IsLeaf() && !FNoteLeafInserts) FActiveRound->SavePage(FIndexPos, *page);
      return page;
    }
  }
  RaiseIndexCorrupt();
}

// Empties a page for the current index. A page last used by another index takes this index's key
// attributes; otherwise it is emptied field by field, which keeps its place on the cache's write list.
void TDataCursor::ResetPage(TPage* page) {
  const TIndexDefinition* d = FTable->GetIndexDefinition(FIndexPos);
  if (d == nullptr) RaiseIndexCorrupt();
  if (page->GetKeySize() != d->KeySize || page->GetKeyUnique() != d->KeyUnique ||
      page->GetKeyCompressionType() != d->KeyCompressionType || page->GetNoKeyStatistics() != d->NoKeyStatistics)
    page->InitializeFor(d);
  page->SetPageType(ptRoot);
  page->SetNumberOfKeys(0);
  page->SetLeftNumber(0);
  page->SetRightNumber(0);
  page->RecalcCompressedSize();
  page->SetIsDirty(true);
}

// A page from the chain (not from the end of the file) must lie inside the file and hold no keys,
// so that a damaged head or link never hands a page of a live tree to the writer.
TPage* TDataCursor::TakeFreePage() {
  const int32_t used = FTable->GetPhysicalPagesUsed();
  const int32_t head = FTable->GetNextFreePageNumber();
  if (head < 1 || head > used + 1) RaiseIndexCorrupt();
  TPage* page = ReadWritePage(head);
  const int32_t next = page->GetRightNumber();
  if (head != used + 1 && (page->GetNumberOfKeys() != 0 || next < 0 || next > used)) {
    PutPage(page);
    RaiseIndexCorrupt();
  }
  FTable->SetNextFreePageNumber(head == used + 1 ? 0 : next);
  ResetPage(page);
  return page;
}

void TDataCursor::PushFreePage(TPage* page) {
  int32_t head = FTable->GetNextFreePageNumber();
  ResetPage(page);
  page->SetRightNumber(head == FTable->GetPhysicalPagesUsed() + 1 ? 0 : head);
  FTable->SetNextFreePageNumber(page->GetNumber());
}

// ------------------------------------------------------------------------------------------------
// Searches inside one page
// ------------------------------------------------------------------------------------------------

bool TDataCursor::SearchPage(TPage* page, const uint8_t* key, int length, int& position) {
  if (page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
  TProbe p = Probe(*this, page, key, length);
  if (p.Equal != 0) {
    position = p.Equal;
    return page->IsLeaf();
  }
  position = std::max(1, p.Below);
  return false;
}

bool TDataCursor::SearchPageWithSequence(TPage* page, const uint8_t* key, bool softSeek, int& position,
                                         int64_t& sequence) {
  int n = page->GetNumberOfKeys();
  if (n == 0) RaiseIndexCorrupt();
  TProbe p = Probe(*this, page, key, FKeySize);
  bool found = p.Equal != 0;
  if (found)
    position = p.Equal;
  else if (page->IsLeaf() && softSeek)
    position = std::min(p.Above, n);
  else
    position = std::max(1, p.Below);
  sequence += page->GetPageKeyCount(position);
  return found;
}

bool TDataCursor::SearchPageBeforeRangeEnd(TPage* page, const uint8_t* key, bool softSeek, int& position,
                                           int64_t& sequence, const uint8_t* endKey) {
  int n = page->GetNumberOfKeys();
  if (n == 0) RaiseIndexCorrupt();
  position = 1;
  if (!page->IsLeaf()) {
    for (int k = 2; k <= n; ++k) {
      const uint8_t* entry = page->GetKey(k);
      if (CompareKeys(entry, endKey, FKeySize) > 0 || CompareKeys(entry, key, FKeySize) > 0) break;
      sequence += page->GetLowerKeyCount(k - 1);
      position = k;
    }
    return false;
  }
  for (int k = 1; k <= n; ++k) {
    const uint8_t* entry = page->GetKey(k);
    if (CompareKeys(entry, endKey, FKeySize) > 0) return false;
    int r = CompareKeys(entry, key, FKeySize);
    if (r == 0) {
      sequence += k - position;
      position = k;
      return true;
    }
    if (r > 0) {
      if (softSeek) {
        sequence += k - position;
        position = k;
      }
      return false;
    }
    sequence += k - position;
    position = k;
  }
  return false;
}

bool TDataCursor::SearchPageBySequence(TPage* page, int64_t wanted, int& position, int64_t& sequence) {
  int n = page->GetNumberOfKeys();
  if (n == 0) RaiseIndexCorrupt();
  position = 1;
  for (;;) {
    int64_t relative = sequence - FBeginSequenceNumber + 1;
    if (relative == wanted) return true;
    int64_t below = page->GetLowerKeyCount(position);
    if (relative + below - 1 >= wanted) return false;
    if (position == n) return false;
    if (sequence + below > FEndSequenceNumber) {
      if (page->IsLeaf()) FEOF = true;
      return false;
    }
    sequence += below;
    ++position;
  }
}

void TDataCursor::FirstPagePosition(TPage* page, int& position) {
  if (page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
  position = 1;
}

void TDataCursor::LastPagePosition(TPage* page, int& position, int64_t& sequence) {
  if (page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
  position = page->GetNumberOfKeys();
  sequence += page->GetPageKeyCount(position);
}

void TDataCursor::SearchPageRangeBegin(TPage* page, const uint8_t* key, int& position) {
  int n = page->GetNumberOfKeys();
  if (n == 0) RaiseIndexCorrupt();
  TProbe p = Probe(*this, page, key, FKeySize);
  if (page->IsLeaf())
    position = p.Equal != 0 ? p.Equal : std::min(p.Above, n);
  else
    position = p.Equal != 0 ? p.Equal : std::max(1, p.Below);
}

void TDataCursor::SearchPageRangeEnd(TPage* page, const uint8_t* key, int& position) {
  if (page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
  TProbe p = Probe(*this, page, key, FKeySize);
  position = p.Equal != 0 ? p.Equal : std::max(1, p.Below);
}

void TDataCursor::SeekRangeBegin(TPage* page, const uint8_t* key, int& position, int64_t& sequence) {
  SearchPageRangeBegin(page, key, position);
  sequence += page->GetPageKeyCount(position);
}

void TDataCursor::SeekRangeEnd(TPage* page, const uint8_t* key, int& position, int64_t& sequence) {
  SearchPageRangeEnd(page, key, position);
  sequence += page->GetPageKeyCount(position);
}

void TDataCursor::CountKeysBeforeBegin(TPage* page, const uint8_t* key, int& position, int64_t& count) {
  SearchPageRangeBegin(page, key, position);
  count += page->GetPageKeyCount(position);
}

void TDataCursor::CountKeysBeforeEnd(TPage* page, const uint8_t* key, int& position, int64_t& count) {
  SearchPageRangeEnd(page, key, position);
  count += page->GetPageKeyCount(position);
}

// ------------------------------------------------------------------------------------------------
// Descents and positioning
// ------------------------------------------------------------------------------------------------

// Walks from the root held in Page down to a leaf: Search sets Position on each page, and the child
// there is read next, after the parent went back (a read that meets a change drops every cached
// page). False, with Restart set and no page, when a child could not be read. A path deeper than the
// deepest tree, as a damaged file could make, is refused.
template <class Search>
bool TDataCursor::DescendFrom(TPage*& page, int& position, bool& restart, Search search) {
  for (int level = 1;; ++level) {
    search(page);
    if (page->IsLeaf()) return true;
    if (level >= kMaxIndexLevels) RaiseIndexCorrupt();
    int32_t child = page->GetRecordNumber(position);
    PutPage(page);
    if (!GetPage(child, page)) {
      restart = true;
      return false;
    }
  }
}

// Reads the root and walks down from it as DescendFrom does. False with no page: the index is empty,
// or (Restart) the table changed.
template <class Search>
bool TDataCursor::Descend(TPage*& page, int& position, bool& restart, Search search) {
  bool changed;
  if (!GetRootPage(page, changed)) {
    restart = changed;
    return false;
  }
  return DescendFrom(page, position, restart, search);
}

// Follows SearchPage from the root to a leaf. False with no page: the index is empty, or (Restart)
// the table changed.
bool TDataCursor::DescendToLeaf(const uint8_t* key, int length, TPage*& page, int& position, bool& restart) {
  bool found = false;
  if (!Descend(page, position, restart, [&](TPage* p) { found = SearchPage(p, key, length, position); }))
    return false;
  return found;
}

void TDataCursor::TakeEntry(TPage* page, int position, int64_t sequence) {
  // A step within the leaf the cursor's copy already holds takes only the new current entry: the
  // copy is read at its current entry (the key, the record number, the check that the leaf still
  // holds it), its other entries only guess how far records run on for a read-ahead. A full leaf
  // is large, and a walk in index order would copy it once per record.
  const TPage& copy = *FCurrentPage;
  const bool sameLeaf = copy.GetNumber() == page->GetNumber() && page->IsLeaf() && position >= 1 &&
                        position <= page->GetNumberOfKeys() && copy.GetKeySize() == page->GetKeySize() &&
                        copy.GetKeyUnique() == page->GetKeyUnique() &&
                        copy.GetKeyCompressionType() == page->GetKeyCompressionType() &&
                        copy.GetNoKeyStatistics() == page->GetNoKeyStatistics() &&
                        copy.GetPageType() == page->GetPageType() &&
                        copy.GetNumberOfKeys() == page->GetNumberOfKeys() &&
                        copy.GetLeftNumber() == page->GetLeftNumber() &&
                        copy.GetRightNumber() == page->GetRightNumber() &&
                        copy.GetCompressedSize() == page->GetCompressedSize();
  if (sameLeaf) {
    FCurrentPage->UpdateKey(page->GetKey(position), position);
    FCurrentPage->SetRecordNumber(position, page->GetRecordNumber(position));
  } else {
    FCurrentPage->CopyPage(*page);
  }
  FCurKeyCounter = position;
  FSequenceNumber = sequence;
  FCurRecordNumber = page->GetRecordNumber(position);
  FBOF = false;
}

bool TDataCursor::LeafHoldsCurrentEntry(const TPage& page) const {
  const int k = FCurKeyCounter;
  return page.IsLeaf() && page.GetKeySize() == FKeySize && FCurrentPage && k >= 1 &&
         k <= page.GetNumberOfKeys() && k <= FCurrentPage->GetNumberOfKeys() &&
         page.GetRecordNumber(k) == FCurrentPage->GetRecordNumber(k) &&
         std::memcmp(page.GetKey(k), FCurrentPage->GetKey(k), FKeySize) == 0;
}

const uint8_t* TDataCursor::GetCurrentKey() const {
  if (!FCurrentPage || FCurKeyCounter < 1 || FCurKeyCounter > FCurrentPage->GetNumberOfKeys()) return nullptr;
  return FCurrentPage->GetKey(FCurKeyCounter);
}

bool TDataCursor::SearchKey(const uint8_t* key) {
  return RunRestartable([&](bool& restart) {
    THeld page(this);
    int position = 0;
    bool found = DescendToLeaf(key, FKeySize, page.P, position, restart);
    return found && !restart;
  });
}

bool TDataCursor::FindExactKey(const uint8_t* key) {
  int length = FKeyUnique ? FKeySize : FKeySize - 4;
  return RunRestartable([&](bool& restart) {
    THeld page(this);
    int position = 0;
    bool found = DescendToLeaf(key, length, page.P, position, restart);
    if (restart) return false;
    if (page.P == nullptr) {
      ClearPosition();
      return false;
    }
    if (!found) return false;
    FCurrentPage->CopyPage(*page.P);
    FCurKeyCounter = position;
    FCurRecordNumber = page.P->GetRecordNumber(position);
    FBOF = FEOF = false;
    return true;
  });
}

bool TDataCursor::PositionOnKey(const uint8_t* key, bool& restart) {
  THeld page(this);
  int64_t sequence = 1;
  int position = 1;
  bool found = false;
  if (!Descend(page.P, position, restart,
               [&](TPage* p) { found = SearchPageWithSequence(p, key, false, position, sequence); })) {
    // Without a restart the index is empty.
    if (!restart) ClearPosition();
    return false;
  }
  if (!found) return false;
  TakeEntry(page.P, position, sequence);
  FEOF = false;
  return true;
}

bool TDataCursor::FindKeyForRecord(const uint8_t* key, int32_t recordNumber) {
  return RunRestartable([&](bool& restart) {
    THeld page(this);
    bool changed;
    if (!GetRootPage(page.P, changed)) {
      restart = changed;
      return false;
    }
    for (int level = 1;; ++level) {
      int position = 0;
      bool found = SearchPage(page.P, key, FKeySize, position);
      if (page.P->IsLeaf()) return found && page.P->GetRecordNumber(position) == recordNumber;
      if (level >= kMaxIndexLevels) RaiseIndexCorrupt();
      std::memcpy(FWorkKey.data(), page.P->GetKey(position), FKeySize);
      int32_t child = page.P->GetRecordNumber(position);
      PutPage(page.P);
      if (!GetPage(child, page.P)) {
        restart = true;
        return false;
      }
      if (page.P->GetNumberOfKeys() == 0 || CompareKeys(FWorkKey.data(), page.P->GetKey(1), FKeySize) != 0)
        return false;
    }
  });
}

bool TDataCursor::FindKeyInTree(const uint8_t* key, bool softSeek, bool restoreFlags) {
  return RunRestartable(
      [&](bool& restart) { return FindKeyInTreeStep(key, softSeek, restoreFlags, restart); });
}

bool TDataCursor::FindKeyInTreeStep(const uint8_t* key, bool softSeek, bool restoreFlags, bool& restart) {
  if (GetRecordCount() == 0) {
    ClearPosition();
    return false;
  }
  bool wasBOF = FBOF, wasEOF = FEOF;
  bool result = false;

  if (InFilterKeyMode()) {
    int listPosition = 0;
    bool found = FindFilterKey(key, listPosition);
    if (!found && !softSeek) return false;
    bool pastEnd = false;
    if (!found && listPosition >= static_cast<int>(FFilterKeys.size())) {
      listPosition = static_cast<int>(FFilterKeys.size()) - 1;
      pastEnd = true;
    }
    if (listPosition < 0) {
      ClearPosition();
      return false;
    }
    FFilterKeyPos = listPosition;
    if (!PositionOnKey(FFilterKeys[listPosition].data(), restart)) {
      if (!restart) ClearPosition();
      return false;
    }
    FBOF = false;
    FEOF = pastEnd;
    result = found;
  } else {
    THeld page(this);
    bool changed;
    if (!GetRootPage(page.P, changed)) {
      restart = changed;
      if (!changed) ClearPosition();
      return false;
    }
    if (FRangeInEffect && CompareKeys(key, FBeginBuffer.data(), FKeySize) < 0) {
      PutPage(page.P);
      PositionAtFirst();
      return false;
    }
    if (FRangeInEffect && CompareKeys(key, FEndBuffer.data(), FKeySize) > 0) {
      PutPage(page.P);
      PositionAtLast();
      return false;
    }
    int64_t sequence = 1;
    int position = 1;
    bool found = false;
    if (!DescendFrom(page.P, position, restart, [&](TPage* p) {
          position = 1;
          found = FRangeInEffect ? SearchPageBeforeRangeEnd(p, key, softSeek, position, sequence, FEndBuffer.data())
                                 : SearchPageWithSequence(p, key, softSeek, position, sequence);
        }))
      return false;
    bool eof = false;
    bool passes = !FFiltersInEffect || RecordInFilterBitmap(page.P->GetRecordNumber(position));
    found = found && passes;
    if (!found) {
      if (!softSeek) return false;
      if (CompareKeys(page.P->GetKey(position), key, FKeySize) < 0 || !passes) {
        if (!StepToPassingEntry(page.P, sequence, position, eof, restart)) return false;
      }
    }
    TakeEntry(page.P, position, sequence);
    FEOF = eof;
    result = found;
  }

  if (restoreFlags) {
    if (wasBOF) {
      SkipRecords(-1);
      if (!FBOF) SkipRecords(1);
    } else {
      FBOF = false;
    }
    if (wasEOF) {
      SkipRecords(1);
      if (!FEOF) SkipRecords(-1);
    } else {
      FEOF = false;
    }
  }
  return result;
}

void TDataCursor::SetToSequenceNumber(int64_t n) {
  if (GetIsPhysicalNavigation()) {
    if (FTable->GetPhysicalRecordsUsed() == 0 || GetRecordCount() == 0) {
      ClearPosition();
      return;
    }
    FBOF = FEOF = false;
    FCurRecordNumber = 0;
    int32_t record = 0;
    if (n < 1 || n > INT32_MAX || !FFilterBitmap.NextBitsSet(record, static_cast<int32_t>(n)))
      FEOF = true;
    else
      FCurRecordNumber = record;
    return;
  }
  RunRestartable([&](bool& restart) { return SetToSequenceStep(n, restart); });
}

bool TDataCursor::SetToSequenceStep(int64_t n, bool& restart) {
  if (InFilterKeyMode()) {
    int lo = 0, hi = static_cast<int>(FFilterKeys.size()) - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      FFilterKeyPos = mid;
      if (!PositionOnKey(FFilterKeys[mid].data(), restart)) {
        if (!restart) ClearPosition();
        return false;
      }
      int r = CompareSequenceNumbers(FSequenceNumber, n);
      if (r < 0)
        lo = mid + 1;
      else if (r > 0)
        hi = mid - 1;
      else
        break;
    }
    return true;
  }
  PositionAtFirst();
  if (FBOF && FEOF) return false;
  if (n < FSequenceNumber - FBeginSequenceNumber + 1) {
    FBOF = true;
    FEOF = false;
    return true;
  }
  PositionAtLast();
  if (FBOF && FEOF) return false;
  if (n > FSequenceNumber - FBeginSequenceNumber + 1) {
    FEOF = true;
    return true;
  }
  THeld page(this);
  int64_t sequence = 1;
  int position = 1;
  if (!Descend(page.P, position, restart, [&](TPage* p) { SearchPageBySequence(p, n, position, sequence); })) {
    // Without a restart the index is empty.
    if (!restart) ClearPosition();
    return false;
  }
  int64_t relative = sequence - FBeginSequenceNumber + 1;
  bool passes = !FFiltersInEffect || RecordInFilterBitmap(page.P->GetRecordNumber(position));
  bool eof = false;
  if (relative < n || !passes) {
    if (!StepToPassingEntry(page.P, sequence, position, eof, restart)) return false;
  }
  TakeEntry(page.P, position, sequence);
  FEOF = eof;
  return true;
}

// Moves on to the next entry that the range and filters let through. When there is none it stays on,
// or steps back to, the last such entry and sets Eof. False when the step restarts, or when no entry is
// left, the position then being cleared.
bool TDataCursor::StepToPassingEntry(TPage*& page, int64_t& sequence, int& position, bool& eof, bool& restart) {
  bool moved = false;
  bool stepped = StepEntry(page, sequence, moved, restart, position, true, FRangeInEffect, FFiltersInEffect);
  if (restart) return false;
  if (stepped) return true;
  eof = true;
  if (moved || (FFiltersInEffect && !RecordInFilterBitmap(page->GetRecordNumber(position)))) {
    bool back = StepEntry(page, sequence, moved, restart, position, false, FRangeInEffect, FFiltersInEffect);
    if (restart) return false;
    if (!back) {
      ClearPosition();
      return false;
    }
  }
  return true;
}

// Descends to the leaf of Key, counting on the way the keys before the range begin (or end) there.
// False, with Restart set when a page changed, when there is no tree to descend.
bool TDataCursor::DescendCounting(const uint8_t* key, bool toEnd, TPage*& page, int& position, int64_t& count,
                                  bool& restart) {
  count = 1;
  position = 1;
  return Descend(page, position, restart, [&](TPage* p) {
    if (toEnd)
      CountKeysBeforeEnd(p, key, position, count);
    else
      CountKeysBeforeBegin(p, key, position, count);
  });
}

// The sequence number of the first key not below Key: 0 when there is none or the index is empty.
int64_t TDataCursor::RankOfFirstNotBelow(const uint8_t* key, bool& restart) { return RankOfBound(key, false, restart); }

// The sequence number of the last key not above Key: 0 when there is none or the index is empty.
int64_t TDataCursor::RankOfLastNotAbove(const uint8_t* key, bool& restart) { return RankOfBound(key, true, restart); }

// The two above. When every key of the leaf found lies beyond Key on the wanted side, the answer is
// the neighbour leaf's nearest key, when that one is not beyond it.
int64_t TDataCursor::RankOfBound(const uint8_t* key, bool toEnd, bool& restart) {
  THeld page(this);
  int64_t count = 0;
  int position = 0;
  if (!DescendCounting(key, toEnd, page.P, position, count, restart)) return 0;
  auto onWantedSide = [&] {
    int r = CompareKeys(page.P->GetKey(position), key, FKeySize);
    return toEnd ? r <= 0 : r >= 0;
  };
  if (onWantedSide()) return count;
  if (!GetNeighbourLeafPage(page.P, restart, position, !toEnd)) return 0;
  return onWantedSide() ? count + (toEnd ? -1 : 1) : 0;
}

void TDataCursor::CalcRangeSequenceNumbers() {
  RunRestartable([&](bool& restart) {
    CalcRangeStep(restart);
    return true;
  });
}

// Without key statistics the counts of internal entries are not kept, so the numbers computed here
// are not meaningful for such an index; nothing else goes wrong, and nothing walks the leaves instead.
void TDataCursor::CalcRangeStep(bool& restart) {
  if (GetIsPhysicalNavigation() || !FRangeInEffect || FFiltersInEffect) {
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = FTable->GetTotalRecordCount();
    return;
  }
  if (CompareKeys(FBeginBuffer.data(), FEndBuffer.data(), FKeySize) > 0) {
    FBeginSequenceNumber = FEndSequenceNumber = 0;
    return;
  }
  int64_t begin = RankOfFirstNotBelow(FBeginBuffer.data(), restart);
  if (restart) return;
  int64_t end = RankOfLastNotAbove(FEndBuffer.data(), restart);
  if (restart) return;
  FBeginSequenceNumber = begin;
  FEndSequenceNumber = end;
}

void TDataCursor::SetRangeBits(TPage*& page, TDataBitmap& bitmap, bool& restart, int& position,
                               const uint8_t* endKey) {
  for (;;) {
    int n = page->GetNumberOfKeys();
    int last = n;
    bool stop = false;
    if (CompareKeys(page->GetKey(n), endKey, FKeySize) > 0) {
      SearchPageRangeEnd(page, endKey, last);
      if (CompareKeys(page->GetKey(last), endKey, FKeySize) > 0) last = position - 1;
      stop = true;
    }
    for (int k = position; k <= last; ++k)
      if (!bitmap.SetBitChecked(page->GetRecordNumber(k))) RaiseIndexCorrupt();
    if (stop) return;
    if (!GetNextLeafPage(page, restart, position)) return;
  }
}

bool TDataCursor::GetNextLeafPage(TPage*& page, bool& restart, int& position) {
  return GetNeighbourLeafPage(page, restart, position, true);
}

bool TDataCursor::GetPriorLeafPage(TPage*& page, bool& restart, int& position) {
  return GetNeighbourLeafPage(page, restart, position, false);
}

// Moves to the right (Forward) or left neighbour of a leaf, on its first or last entry. Without a
// neighbour the leaf stays held; otherwise it is put back before the neighbour is read, since a read
// that meets a change drops every cached page, and Page is then null with Restart set.
bool TDataCursor::GetNeighbourLeafPage(TPage*& page, bool& restart, int& position, bool forward) {
  int32_t neighbourNumber = forward ? page->GetRightNumber() : page->GetLeftNumber();
  if (neighbourNumber == 0) return false;
  PutPage(page);
  if (!GetPage(neighbourNumber, page)) {
    restart = true;
    page = nullptr;
    return false;
  }
  if (page->GetNumberOfKeys() == 0) {
    restart = true;
    PutPage(page);
    return false;
  }
  position = forward ? 1 : page->GetNumberOfKeys();
  return true;
}

// One step toward the end (Forward) or the start: past the range bound of that side when InRange,
// and over entries whose records the filter leaves out when Filtered.
bool TDataCursor::StepEntry(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position,
                            bool forward, bool inRange, bool filtered) {
  moved = false;
  for (;;) {
    if (forward ? position < page->GetNumberOfKeys() : position > 1) {
      position += forward ? 1 : -1;
    } else if (!GetNeighbourLeafPage(page, restart, position, forward)) {
      return false;
    }
    sequence += forward ? 1 : -1;
    moved = true;
    if (inRange) {
      int r = CompareKeys(page->GetKey(position), forward ? FEndBuffer.data() : FBeginBuffer.data(), FKeySize);
      if (forward ? r > 0 : r < 0) return false;
    }
    if (!filtered || RecordInFilterBitmap(page->GetRecordNumber(position))) return true;
  }
}

bool TDataCursor::StepNextKey(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position) {
  return StepEntry(page, sequence, moved, restart, position, true, false, false);
}
bool TDataCursor::StepPriorKey(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position) {
  return StepEntry(page, sequence, moved, restart, position, false, false, false);
}
bool TDataCursor::StepNextKeyInRange(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position) {
  return StepEntry(page, sequence, moved, restart, position, true, true, false);
}
bool TDataCursor::StepPriorKeyInRange(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position) {
  return StepEntry(page, sequence, moved, restart, position, false, true, false);
}
bool TDataCursor::StepNextKeyInRangeFiltered(TPage*& page, int64_t& sequence, bool& moved, bool& restart,
                                             int& position) {
  return StepEntry(page, sequence, moved, restart, position, true, true, true);
}
bool TDataCursor::StepPriorKeyInRangeFiltered(TPage*& page, int64_t& sequence, bool& moved, bool& restart,
                                              int& position) {
  return StepEntry(page, sequence, moved, restart, position, false, true, true);
}
bool TDataCursor::StepNextKeyFiltered(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position) {
  return StepEntry(page, sequence, moved, restart, position, true, false, true);
}
bool TDataCursor::StepPriorKeyFiltered(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position) {
  return StepEntry(page, sequence, moved, restart, position, false, false, true);
}

// The leaf entry of the first key not below Key, with its sequence number; false when there is none.
bool TDataCursor::DescendRangeBegin(const uint8_t* key, TPage*& page, int& position, int64_t& sequence,
                                    bool& restart) {
  return DescendRangeBound(key, false, page, position, sequence, restart);
}

// The leaf entry of the last key not above Key, with its sequence number; false when there is none.
bool TDataCursor::DescendRangeEnd(const uint8_t* key, TPage*& page, int& position, int64_t& sequence,
                                  bool& restart) {
  return DescendRangeBound(key, true, page, position, sequence, restart);
}

// The leaf entry of the first key not below Key, without its sequence number (a probe that only
// reads the entries from there on counts none); false when there is none.
bool TDataCursor::DescendToFirstNotBelow(const uint8_t* key, TPage*& page, int& position, bool& restart) {
  if (!Descend(page, position, restart, [&](TPage* p) { SearchPageRangeBegin(p, key, position); })) return false;
  if (CompareKeys(page->GetKey(position), key, FKeySize) >= 0) return true;
  if (!GetNeighbourLeafPage(page, restart, position, true)) return false;
  return CompareKeys(page->GetKey(position), key, FKeySize) >= 0;
}

// The two above: the leaf found may hold only keys beyond Key on the wanted side, and then the answer
// is the neighbour leaf's entry next to it.
bool TDataCursor::DescendRangeBound(const uint8_t* key, bool toEnd, TPage*& page, int& position, int64_t& sequence,
                                    bool& restart) {
  sequence = 1;
  if (!Descend(page, position, restart, [&](TPage* p) {
        if (toEnd)
          SeekRangeEnd(p, key, position, sequence);
        else
          SeekRangeBegin(p, key, position, sequence);
      }))
    return false;
  auto onWantedSide = [&] {
    int r = CompareKeys(page->GetKey(position), key, FKeySize);
    return toEnd ? r <= 0 : r >= 0;
  };
  if (onWantedSide()) return true;
  if (!GetNeighbourLeafPage(page, restart, position, !toEnd)) return false;
  sequence += toEnd ? -1 : 1;
  return onWantedSide();
}

// ------------------------------------------------------------------------------------------------
// Key insert
// ------------------------------------------------------------------------------------------------

void TDataCursor::ClearPath() {
  FParentPages.fill(0);
  FIndexKeyCounters.fill(0);
}

void TDataCursor::LevelDown() {
  if (FCurIndexLevel >= kMaxIndexLevels) RaiseIndexCorrupt();
  ++FCurIndexLevel;
}

void TDataCursor::InsertKey(const uint8_t* key, int32_t recordNumber) { InsertKeyFromRoot(key, recordNumber); }

void TDataCursor::RaiseKeyViolation() {
  RaiseCursorError(kKeyViolation, GetProperTableName(), FIndexName.empty() ? std::string("Primary") : FIndexName);
}

void TDataCursor::IncRecordCount() { FTable->SetTotalRecordCount(FTable->GetTotalRecordCount() + 1); }
void TDataCursor::DecRecordCount() { FTable->SetTotalRecordCount(FTable->GetTotalRecordCount() - 1); }
void TDataCursor::SetTotalRecordCount(int32_t value) { FTable->SetTotalRecordCount(value); }
int32_t TDataCursor::GetTotalRecordCount() { return FTable->GetTotalRecordCount(); }

int TDataCursor::FindInsertPosition(TPage* page, const uint8_t* key) {
  if (page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
  bool& atEnd = FInsertsAtEnd[FIndexPos];
  TProbe p = ProbeInsert(*this, page, key, FKeySize, atEnd);
  if (page->IsLeaf()) {
    atEnd = p.Equal == 0 && p.Below == page->GetNumberOfKeys();
    return p.Equal != 0 ? p.Equal - 1 : p.Below;
  }
  return p.Equal != 0 ? p.Equal : std::max(1, p.Below);
}

int TDataCursor::FindDeletePosition(TPage* page, const uint8_t* key) {
  if (page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
  TProbe p = Probe(*this, page, key, FKeySize);
  return p.Equal != 0 ? p.Equal : std::max(1, p.Below);
}

// The descent of SearchKey, by the insert's rule for the entry taken on each page (the same entry
// SearchPage takes while the key is absent), noting it in Plan.
bool TDataCursor::PlanUniqueInsert(const uint8_t* key, TInsertPlan& plan) {
  return RunRestartable([&](bool& restart) {
    plan.Valid = false;
    THeld page(this);
    bool changed;
    if (!GetRootPage(page.P, changed)) {
      restart = changed;
      return false;
    }
    plan.Root = page.P->GetNumber();
    bool& atEnd = FInsertsAtEnd[FIndexPos];
    for (int level = 1;; ++level) {
      if (page.P->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
      const TProbe p = ProbeInsert(*this, page.P, key, FKeySize, atEnd);
      if (page.P->IsLeaf()) {
        atEnd = p.Equal == 0 && p.Below == page.P->GetNumberOfKeys();
        if (p.Equal != 0) return true;
        plan.Positions[level] = p.Below;
        plan.Levels = level;
        std::memcpy(plan.Key.data(), key, FKeySize);
        plan.Valid = true;
        return false;
      }
      if (level >= kMaxIndexLevels) RaiseIndexCorrupt();
      const int position = p.Equal != 0 ? p.Equal : std::max(1, p.Below);
      plan.Positions[level] = position;
      const int32_t child = page.P->GetRecordNumber(position);
      PutPage(page.P);
      if (!GetPage(child, page.P)) {
        restart = true;
        return false;
      }
    }
  });
}

void TDataCursor::InsertKeyFromRoot(const uint8_t* key, int32_t recordNumber, const TInsertPlan* plan,
                                    TInsertLanding* landing) {
  if (landing != nullptr) landing->Valid = false;
  int32_t root = GetRootPageNumber();
  // A plan made for another root (the index was emptied or grew a level since) is not followed.
  if (plan != nullptr && (!plan->Valid || plan->Root != root)) plan = nullptr;
  if (root == 0) {
    THeld page(this);
    page.P = TakeFreePage();
    page.P->SetPageType(ptRootLeaf);
    int position = 0;
    page.P->InsertKey(key, position);
    page.P->SetRecordNumber(position, recordNumber);
    page.P->UpdateCompressedSize(position, true, false);
    SetRootPageNumber(page.P->GetNumber());
    return;
  }
  THeld page(this);
  int64_t before = 0;
  DescendForWrite(root, key, true, page.P, plan, landing != nullptr ? &before : nullptr);
  const int32_t leaf = page.P->GetNumber();
  // The key goes after the entry the descent ended on.
  const int position = FIndexKeyCounters[FCurIndexLevel] + 1;
  if (FNoteLeafInserts && FActiveRound != nullptr) FActiveRound->NoteLeafInsert(FIndexPos, *page.P, position, recordNumber);
  InsertKeyInPage(page.P, key, 0, recordNumber);
  if (landing == nullptr) return;
  // A split may have moved the key to the new page: the check at positioning sends that case back
  // to a search. Its place in the order is the keys left of the way down and those before it in
  // the leaf, whatever the split did.
  landing->IndexPos = FIndexPos;
  landing->Page = leaf;
  landing->Position = position;
  landing->Sequence = before + position;
  landing->RecordNumber = recordNumber;
  std::memcpy(landing->Key.data(), key, FKeySize);
  landing->Valid = true;
}

bool TDataCursor::PositionAtInsertLanding() {
  TInsertLanding& landing = FInsertLanding;
  const bool applies = landing.Valid && landing.IndexPos == FIndexPos && !GetIsPhysicalNavigation() &&
                       !FRangeInEffect && !FFiltersInEffect && !FNoKeyStatistics &&
                       FCurRecordNumber == landing.RecordNumber && FCurrentRecordSlot == FCurRecordNumber;
  landing.Valid = false;
  if (!applies) return false;
  THeld page(this);
  if (!GetPage(landing.Page, page.P)) return false;
  const TPage& leaf = *page.P;
  const int k = landing.Position;
  if (!leaf.IsLeaf() || leaf.GetKeySize() != FKeySize || k < 1 || k > leaf.GetNumberOfKeys() ||
      leaf.GetRecordNumber(k) != landing.RecordNumber || std::memcmp(leaf.GetKey(k), landing.Key.data(), FKeySize) != 0)
    return false;
  TakeEntry(page.P, k, landing.Sequence);
  FEOF = false;
  return true;
}

// The descent of an insert (Inserting) or a delete: from the root to the leaf of Key, recording the
// path (parent pages and entry positions) for the change that follows, and counting the key in or out
// of the lower-key count of each entry passed. An insert with a plan takes the planned entries instead
// of searching; a page that does not fit the plan means the tree changed under the write lock.
void TDataCursor::DescendForWrite(int32_t root, const uint8_t* key, bool inserting, TPage*& page,
                                  const TInsertPlan* plan, int64_t* sequence) {
  FCurIndexLevel = 1;
  ClearPath();
  page = ReadPathPage(root);
  if ((page->GetPageType() != ptRoot && page->GetPageType() != ptRootLeaf) || page->GetNumberOfKeys() == 0)
    RaiseIndexCorrupt();
  for (;;) {
    int position;
    if (plan != nullptr) {
      const bool leaf = page->IsLeaf();
      position = plan->Positions[FCurIndexLevel];
      if (leaf != (FCurIndexLevel == plan->Levels) || position < (leaf ? 0 : 1) ||
          position > page->GetNumberOfKeys())
        RaiseIndexCorrupt();
    } else {
      position = inserting ? FindInsertPosition(page, key) : FindDeletePosition(page, key);
    }
    FIndexKeyCounters[FCurIndexLevel] = position;
    if (page->IsLeaf()) return;
    if (sequence != nullptr) *sequence += page->GetPageKeyCount(position);
    if (inserting)
      page->IncLowerKeyCount(position);
    else
      page->DecLowerKeyCount(position);
    if (FActiveRound != nullptr) FActiveRound->NoteCountChange(FIndexPos, *page, position, inserting ? 1 : -1);
    int32_t child = page->GetRecordNumber(position);
    int32_t parent = page->GetNumber();
    PutPage(page);
    LevelDown();
    FParentPages[FCurIndexLevel] = parent;
    page = ReadPathPage(child);
    if (page->GetNumberOfKeys() == 0) RaiseIndexCorrupt();
  }
}

void TDataCursor::InsertKeyInPage(TPage* page, const uint8_t* key, int32_t lowerKeyCount, int32_t number) {
  int position = FIndexKeyCounters[FCurIndexLevel];
  page->InsertKey(key, position);
  FIndexKeyCounters[FCurIndexLevel] = position;
  page->SetRecordNumber(position, number);
  page->SetLowerKeyCount(position, lowerKeyCount);
  page->UpdateCompressedSize(position, true, false);
  UpdateParentKey(page, key);
  if (!page->PageDataOverflowed()) return;
  // The split changes more than the new entry: a leaf noted by it gets its image first.
  if (FActiveRound != nullptr) FActiveRound->SaveNotedLeaf(*page);

  bool wasRoot = page->GetPageType() == ptRoot || page->GetPageType() == ptRootLeaf;
  THeld newPage(this);
  newPage.P = TakeFreePage();
  SplitPage(page, newPage.P);
  if (wasRoot) {
    if (FCurIndexLevel != 1) RaiseCursorError(TRELSA_TABLEFULL, GetProperTableName());
    THeld root(this);
    root.P = TakeFreePage();
    root.P->SetPageType(ptRoot);
    int at = 0;
    root.P->InsertKey(page->GetKey(1), at);
    root.P->SetRecordNumber(at, page->GetNumber());
    root.P->SetLowerKeyCount(at, static_cast<int32_t>(page->GetTotalLowerKeyCount()));
    root.P->InsertKey(newPage.P->GetKey(1), at);
    root.P->SetRecordNumber(at, newPage.P->GetNumber());
    root.P->SetLowerKeyCount(at, static_cast<int32_t>(newPage.P->GetTotalLowerKeyCount()));
    SetRootPageNumber(root.P->GetNumber());
    FIndexKeyCounters[FCurIndexLevel] = 2;
    return;
  }
  int32_t parentNumber = FParentPages[FCurIndexLevel];
  if (parentNumber == 0) RaiseIndexCorrupt();
  THeld parent(this);
  parent.P = ReadWritePage(parentNumber);
  int level = FCurIndexLevel;
  --FCurIndexLevel;
  int c = std::max(1, FIndexKeyCounters[FCurIndexLevel]);
  FIndexKeyCounters[FCurIndexLevel] = c;
  parent.P->SetLowerKeyCount(c, static_cast<int32_t>(page->GetTotalLowerKeyCount()));
  std::array<uint8_t, kKeyBufferSize> newFirst{};
  std::memcpy(newFirst.data(), newPage.P->GetKey(1), FKeySize);
  InsertKeyInPage(parent.P, newFirst.data(), static_cast<int32_t>(newPage.P->GetTotalLowerKeyCount()),
                  newPage.P->GetNumber());
  FCurIndexLevel = level;
}

void TDataCursor::UpdateParentKey(TPage* page, const uint8_t* key) {
  (void)page;
  int level = FCurIndexLevel;
  while (FCurIndexLevel > 1 && FIndexKeyCounters[FCurIndexLevel] <= 1 && FParentPages[FCurIndexLevel] != 0) {
    THeld parent(this);
    parent.P = ReadWritePage(FParentPages[FCurIndexLevel]);
    --FCurIndexLevel;
    int c = std::max(1, FIndexKeyCounters[FCurIndexLevel]);
    if (c > parent.P->GetNumberOfKeys()) {
      FCurIndexLevel = level;
      RaiseIndexCorrupt();
    }
    parent.P->UpdateKey(key, c);
    if (c != 1) break;
  }
  FCurIndexLevel = level;
}

// Appends entry K of From to the end of To (key, number and lower-key count).
static void AppendEntry(TPage* to, const TPage* from, int k) {
  int at = to->GetNumberOfKeys();
  to->InsertKey(from->GetKey(k), at);
  to->SetRecordNumber(at, from->GetRecordNumber(k));
  to->SetLowerKeyCount(at, from->GetLowerKeyCount(k));
}

void TDataCursor::MoveEntry(TPage* from, int fromPos, TPage* to, int toAfter) {
  std::memcpy(FWorkKey.data(), from->GetKey(fromPos), FKeySize);
  int32_t number = from->GetRecordNumber(fromPos);
  int32_t lower = from->GetLowerKeyCount(fromPos);
  from->UpdateCompressedSize(fromPos, false, false);
  from->DeleteKey(fromPos);
  int at = toAfter;
  to->InsertKey(FWorkKey.data(), at);
  to->SetRecordNumber(at, number);
  to->SetLowerKeyCount(at, lower);
  to->UpdateCompressedSize(at, true, false);
}

void TDataCursor::SplitPage(TPage* page, TPage* newPage) {
  int n = page->GetNumberOfKeys();
  int keep = n - n / 2;
  uint8_t type = page->GetPageType() == ptRoot || page->GetPageType() == ptInternal ? ptInternal : ptLeaf;
  page->SetPageType(type);
  newPage->SetPageType(type);
  for (int k = keep + 1; k <= n; ++k) AppendEntry(newPage, page, k);
  page->SetNumberOfKeys(static_cast<uint16_t>(keep));

  int32_t right = page->GetRightNumber();
  newPage->SetRightNumber(right);
  if (right != 0) {
    THeld neighbour(this);
    neighbour.P = ReadWritePage(right);
    neighbour.P->SetLeftNumber(newPage->GetNumber());
    neighbour.P->SetIsDirty(true);
  }
  page->SetRightNumber(newPage->GetNumber());
  newPage->SetLeftNumber(page->GetNumber());
  page->SetIsDirty(true);
  newPage->SetIsDirty(true);

  // The entries the page keeps are its first ones, each still after the same entry as before:
  // their counts stand and only the size changes. The new page's first entry has no predecessor.
  page->RecalcCompressedSize();
  newPage->RecountEntries();
  bool compressedLeaf = type == ptLeaf && FKeyCompressionType >= icDuplicateByte && FKeyCompressionType <= icFull;
  if (compressedLeaf) {
    int area = FTable->GetIndexPageSize() - static_cast<int>(kPageHeaderSize);
    if (page->GetCompressedSize() > area) {
      while (page->GetCompressedSize() > area && page->GetNumberOfKeys() > 1)
        MoveEntry(page, page->GetNumberOfKeys(), newPage, 0);
      if (newPage->GetCompressedSize() > area) RaiseIndexCorrupt();
    } else {
      while (newPage->GetCompressedSize() > area && newPage->GetNumberOfKeys() > 1)
        MoveEntry(newPage, 1, page, page->GetNumberOfKeys());
      if (page->GetCompressedSize() > area) RaiseIndexCorrupt();
    }
    if (page->GetCompressedSize() > area || newPage->GetCompressedSize() > area) RaiseIndexCorrupt();
  }
}

// ------------------------------------------------------------------------------------------------
// Key delete
// ------------------------------------------------------------------------------------------------

void TDataCursor::DeleteKey(const uint8_t* key) {
  if (!SearchKey(key)) RaiseIndexCorrupt();
  DeleteKeyFromRoot(key);
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
  if (!SearchKey(oldKey)) RaiseIndexCorrupt();
  DeleteKeyFromRoot(oldKey);
  InsertKeyFromRoot(newKey, recordNumber);
}

void TDataCursor::DeleteKeyFromRoot(const uint8_t* key) {
  int32_t root = GetRootPageNumber();
  if (root == 0) RaiseIndexCorrupt();
  THeld page(this);
  DescendForWrite(root, key, false, page.P);
  DeleteKeyInPage(page.P);
}

void TDataCursor::DeleteKeyInPage(TPage* page) {
  int position = FIndexKeyCounters[FCurIndexLevel];
  if (position < 1 || position > page->GetNumberOfKeys()) RaiseIndexCorrupt();
  page->UpdateCompressedSize(position, false, false);
  page->DeleteKey(position);
  FIndexKeyCounters[FCurIndexLevel] = position;
  if (page->GetNumberOfKeys() > 0) {
    std::array<uint8_t, kKeyBufferSize> first{};
    std::memcpy(first.data(), page->GetKey(position), FKeySize);
    UpdateParentKey(page, first.data());
  }
  bool hasParent = FCurIndexLevel > 1 && FParentPages[FCurIndexLevel] != 0;
  uint8_t type = page->GetPageType();

  // Takes the page out of its level and out of its parent: its neighbours link past it, it goes on the
  // free chain, and the parent's entry for it is deleted (which may cascade upward).
  auto unlinkAndDropFromParent = [&]() {
    THeld parent(this);
    parent.P = ReadWritePage(FParentPages[FCurIndexLevel]);
    int level = FCurIndexLevel;
    --FCurIndexLevel;
    int32_t left = page->GetLeftNumber(), right = page->GetRightNumber();
    if (right != 0) {
      THeld neighbour(this);
      neighbour.P = ReadWritePage(right);
      neighbour.P->SetLeftNumber(left);
      neighbour.P->SetIsDirty(true);
    }
    if (left != 0) {
      THeld neighbour(this);
      neighbour.P = ReadWritePage(left);
      neighbour.P->SetRightNumber(right);
      neighbour.P->SetIsDirty(true);
    }
    PushFreePage(page);
    FIndexKeyCounters[FCurIndexLevel] = std::max(1, FIndexKeyCounters[FCurIndexLevel]);
    DeleteKeyInPage(parent.P);
    FCurIndexLevel = level;
  };

  if (type == ptLeaf || type == ptRootLeaf) {
    if (page->GetNumberOfKeys() > 0) return;
    if (hasParent) {
      unlinkAndDropFromParent();
    } else {
      PushFreePage(page);
      SetRootPageNumber(0);
    }
    return;
  }
  if (type != ptRoot && type != ptInternal) RaiseIndexCorrupt();
  int maximum = page->GetMaximumKeys();
  if (page->GetNumberOfKeys() >= maximum / 2 && page->GetNumberOfKeys() > 0) return;

  if (!hasParent) {
    if (page->GetNumberOfKeys() == 1) {
      // The root's only child becomes the root.
      THeld child(this);
      child.P = ReadWritePage(page->GetRecordNumber(1));
      child.P->SetPageType(child.P->IsLeaf() ? ptRootLeaf : ptRoot);
      child.P->SetLeftNumber(0);
      child.P->SetRightNumber(0);
      child.P->SetIsDirty(true);
      SetRootPageNumber(child.P->GetNumber());
      PushFreePage(page);
    } else if (page->GetNumberOfKeys() == 0) {
      // A root whose last child left: the index is empty.
      PushFreePage(page);
      SetRootPageNumber(0);
    }
    return;
  }

  THeld parent(this);
  parent.P = ReadWritePage(FParentPages[FCurIndexLevel]);
  int level = FCurIndexLevel;
  --FCurIndexLevel;
  int c = std::max(1, FIndexKeyCounters[FCurIndexLevel]);
  int parentCount = parent.P->GetNumberOfKeys();
  if (c > parentCount || parent.P->GetRecordNumber(c) != page->GetNumber()) RaiseIndexCorrupt();

  // The partner is a sibling under the same parent: the left one, or for the first child the right
  // one. A parent with this page as its only child has no such sibling: the page stays as it is, and
  // only a page left without entries goes, as an emptied leaf does.
  if (parentCount == 1) {
    FCurIndexLevel = level;
    PutPage(parent.P);
    if (page->GetNumberOfKeys() == 0) unlinkAndDropFromParent();
    return;
  }
  THeld partner(this);
  if (c > 1) {
    int32_t leftNumber = parent.P->GetRecordNumber(c - 1);
    if (page->GetLeftNumber() != leftNumber || leftNumber == 0) RaiseIndexCorrupt();
    partner.P = ReadWritePage(leftNumber);
    if (page->GetNumberOfKeys() + partner.P->GetNumberOfKeys() < maximum) {
      MergeIntoLeft(page, partner.P);
      PushFreePage(page);
      parent.P->SetLowerKeyCount(c - 1, static_cast<int32_t>(partner.P->GetTotalLowerKeyCount()));
      FIndexKeyCounters[FCurIndexLevel] = c;
      PutPage(partner.P);
      DeleteKeyInPage(parent.P);
    } else {
      BalanceWithLeft(page, partner.P);
      parent.P->UpdateKey(page->GetKey(1), c);
      parent.P->SetLowerKeyCount(c, static_cast<int32_t>(page->GetTotalLowerKeyCount()));
      parent.P->SetLowerKeyCount(c - 1, static_cast<int32_t>(partner.P->GetTotalLowerKeyCount()));
    }
  } else {
    int32_t rightNumber = parent.P->GetRecordNumber(2);
    if (page->GetRightNumber() != rightNumber || rightNumber == 0) RaiseIndexCorrupt();
    partner.P = ReadWritePage(rightNumber);
    if (page->GetNumberOfKeys() + partner.P->GetNumberOfKeys() < maximum) {
      MergeIntoRight(page, partner.P);
      PushFreePage(page);
      parent.P->UpdateKey(partner.P->GetKey(1), 2);
      parent.P->SetLowerKeyCount(2, static_cast<int32_t>(partner.P->GetTotalLowerKeyCount()));
      FIndexKeyCounters[FCurIndexLevel] = 1;
      PutPage(partner.P);
      DeleteKeyInPage(parent.P);
    } else {
      BalanceWithRight(page, partner.P);
      parent.P->SetLowerKeyCount(1, static_cast<int32_t>(page->GetTotalLowerKeyCount()));
      parent.P->UpdateKey(partner.P->GetKey(1), 2);
      parent.P->SetLowerKeyCount(2, static_cast<int32_t>(partner.P->GetTotalLowerKeyCount()));
      // A page that had no entries took a new first key, which its ancestors carry too.
      std::array<uint8_t, kKeyBufferSize> first{};
      std::memcpy(first.data(), page->GetKey(1), FKeySize);
      parent.P->UpdateKey(first.data(), 1);
      FIndexKeyCounters[FCurIndexLevel] = 1;
      UpdateParentKey(parent.P, first.data());
    }
  }
  FCurIndexLevel = level;
}

void TDataCursor::MergeIntoLeft(TPage* page, TPage* left) {
  for (int k = 1; k <= page->GetNumberOfKeys(); ++k) AppendEntry(left, page, k);
  int32_t right = page->GetRightNumber();
  left->SetRightNumber(right);
  left->SetIsDirty(true);
  if (right != 0) {
    THeld neighbour(this);
    neighbour.P = ReadWritePage(right);
    neighbour.P->SetLeftNumber(left->GetNumber());
    neighbour.P->SetIsDirty(true);
  }
  page->SetNumberOfKeys(0);
}

void TDataCursor::MergeIntoRight(TPage* page, TPage* right) {
  for (int k = page->GetNumberOfKeys(); k >= 1; --k) MoveEntry(page, k, right, 0);
  int32_t left = page->GetLeftNumber();
  right->SetLeftNumber(left);
  right->SetIsDirty(true);
  if (left != 0) {
    THeld neighbour(this);
    neighbour.P = ReadWritePage(left);
    neighbour.P->SetRightNumber(right->GetNumber());
    neighbour.P->SetIsDirty(true);
  }
}

void TDataCursor::BalanceWithLeft(TPage* page, TPage* left) {
  int t = page->GetNumberOfKeys() + left->GetNumberOfKeys();
  int leftKeeps = t - t / 2;
  while (left->GetNumberOfKeys() > leftKeeps) MoveEntry(left, left->GetNumberOfKeys(), page, 0);
  while (left->GetNumberOfKeys() < leftKeeps) MoveEntry(page, 1, left, left->GetNumberOfKeys());
}

void TDataCursor::BalanceWithRight(TPage* page, TPage* right) {
  int t = page->GetNumberOfKeys() + right->GetNumberOfKeys();
  int pageGets = t / 2;
  while (page->GetNumberOfKeys() < pageGets) MoveEntry(right, 1, page, page->GetNumberOfKeys());
  while (page->GetNumberOfKeys() > pageGets) MoveEntry(page, page->GetNumberOfKeys(), right, 0);
}

}  // namespace trelsa

// Looking records up by value: Find by the current index's key, Locate by any list of fields
// (through an index that leads with them, else by a scan in the cursor's order), and key ranges.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datatable.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

// Releases the read gate's lock at the end of an operation, also on failure.
struct TReadGate {
  // C is the cursor whose table read lock is taken on construction and released on destruction.
  TDataCursor* C;
  explicit TReadGate(TDataCursor* cursor) : C(cursor) { C->BeginTableRead(); }
  // Destructors are noexcept by default, so noexcept(false) is needed to let an unlock failure
  // propagate. It is rethrown only when no other exception is in flight; during unwinding it is
  // swallowed, which keeps the first error and avoids terminate.
  ~TReadGate() noexcept(false) {
    try {
      C->ReadUnlockTable();
    } catch (const std::exception&) {
      if (std::uncaught_exceptions() == 0) throw;
    }
  }
  // Not copyable, so the unlock runs exactly once.
  TReadGate(const TReadGate&) = delete;
  TReadGate& operator=(const TReadGate&) = delete;
};

}  // namespace

// Chooses a partial search for fewer key fields than the index has, for a non-unique index, or for
// a partial length with no field count. A partial search fills the key tail with the minimum,
// seeks softly to the first key not below it, and reports found when the key reached matches over
// compareLength bytes. Otherwise the tree search decides.
bool TDataCursor::SearchForKey(uint8_t* key, int searchFieldCount, uint16_t partialLength, bool softSeek,
                               int& compareLength) {
  int n = searchFieldCount;
  const bool partial = (n > 0 && n < FKeyFieldCount) || !FKeyUnique || (n == 0 && partialLength > 0);
  bool found;
  if (partial) {
    // With no field count on a non-unique index, the comparison covers all key fields.
    if (!FKeyUnique && n == 0 && partialLength == 0) n = FKeyFieldCount;
    // Example: partialLength 3, n = 1, and KeyFieldOffset(1) returning 10 gives (3 + 1) + 10 = 14
    // bytes, capped at FKeySize.
    compareLength = (partialLength > 0 ? partialLength + 1 : 0) + KeyFieldOffset(n);
    compareLength = std::min<int>(compareLength, FKeySize);
    FillKeyMinimum(key, compareLength);
    FindKeyInTree(key, true, false);
    const uint8_t* current = GetCurrentKey();
    found = GetRecordCount() > 0 && current != nullptr && !(FBOF && FEOF) && !FEOF &&
            CompareKeys(current, key, compareLength) == 0;
  } else {
    found = FindKeyInTree(key, softSeek, false);
    compareLength = 0;
  }
  // found is settled before this step. The refresh and verify then move forward past records the
  // range or filters refuse. When that runs off the end, the cursor goes to the last record and
  // verifies backwards, so it stands on a record whenever one is visible.
  RefreshCurrentRecord(dirForward);
  VerifyCurrentRecord(dirForward);
  if (FEOF) {
    PositionAtLast();
    RefreshCurrentRecord(dirBackward);
    VerifyCurrentRecord(dirBackward);
  }
  return found;
}

bool TDataCursor::Find(bool keyProvided, const uint8_t* buffer, int searchFieldCount, bool isSoftSeek,
                       uint16_t partialLength, uint8_t* newRecordBuffer) {
  // Remotely, a null buffer answers false without a server call.
  if (GetIsRemote()) return buffer != nullptr && RemoteFind(keyProvided, buffer, searchFieldCount, isSoftSeek, partialLength, newRecordBuffer);
  TReadGate gate(this);
  // Physical navigation has no key order to search.
  if (buffer == nullptr || GetIsPhysicalNavigation()) return false;
  std::array<uint8_t, kKeyBufferSize> key{};
  if (keyProvided)
    std::memcpy(key.data(), buffer, FKeySize);
  else
    GetKeyValues(buffer, key.data());
  int length = 0;
  bool found = SearchForKey(key.data(), searchFieldCount, partialLength, isSoftSeek, length);
  // An exact find is checked again against the record the verify left the cursor on. It compares
  // the partial length when there was one, else the whole key.
  if (found && !isSoftSeek) found = CompareCurrentRecordToKey(key.data(), length > 0 ? length : FKeySize);
  // Copied whether or not the key was found, so the caller gets the record the cursor ended on.
  if (newRecordBuffer != nullptr) std::memcpy(newRecordBuffer, FCurrentRecord.data(), FRecordSize);
  return found;
}

// Takes no read gate and has no remote branch. When FindExactKey fails it returns at once, without
// refreshing or copying.
bool TDataCursor::ExactFind(const uint8_t* buffer, uint8_t* newRecordBuffer) {
  if (buffer == nullptr || GetIsPhysicalNavigation()) return false;
  std::array<uint8_t, kKeyBufferSize> key{};
  GetKeyValues(buffer, key.data());
  if (!FindExactKey(key.data())) return false;
  RefreshCurrentRecord(dirNone);
  if (newRecordBuffer != nullptr) std::memcpy(newRecordBuffer, FCurrentRecord.data(), FRecordSize);
  return true;
}

bool TDataCursor::CompareFind(const uint8_t* buffer, int searchFieldCount) {
  if (buffer == nullptr || GetIsPhysicalNavigation()) return false;
  std::array<uint8_t, kKeyBufferSize> key{};
  GetKeyValues(buffer, key.data());
  bool result;
  if (searchFieldCount > 0 && searchFieldCount < FKeyFieldCount) {
    const int length = KeyFieldOffset(searchFieldCount);
    FillKeyMinimum(key.data(), length);
    FindKeyInTree(key.data(), true, false);
    const uint8_t* current = GetCurrentKey();
    // The soft seek lands on a key not below the minimum-filled prefix, so a comparison of <= 0
    // over the leading fields means those fields are equal.
    result = GetRecordCount() > 0 && current != nullptr && CompareKeys(current, key.data(), length) <= 0;
  } else {
    result = FindKeyInTree(key.data(), true, false);
  }
  if (FEOF) PositionAtLast();
  RefreshCurrentRecord(dirNone);
  return result;
}

// The current record's key is built in the layout of the index now selected, then compared over
// compareLength bytes.
bool TDataCursor::CompareCurrentRecordToKey(const uint8_t* keyBuffer, int compareLength) {
  std::array<uint8_t, kKeyBufferSize> key{};
  GetKeyValues(FCurrentRecord.data(), key.data());
  return CompareKeys(key.data(), keyBuffer, compareLength) == 0;
}

bool TDataCursor::Locate(uint16_t numberOfFields, const std::vector<uint16_t>& fields, const uint8_t* recordBuffer,
                         bool isCaseInsensitive, uint16_t lastPartialLength, uint8_t* newRecordBuffer) {
  // Remotely, a null buffer answers false without a server call.
  if (GetIsRemote()) return recordBuffer != nullptr && RemoteLocate(numberOfFields, fields, recordBuffer, isCaseInsensitive, lastPartialLength, newRecordBuffer);
  TReadGate gate(this);
  if (recordBuffer == nullptr || numberOfFields == 0 || fields.size() < numberOfFields) return false;
  uint8_t position = 0;
  if (IndexAvailableForFields(numberOfFields, fields, isCaseInsensitive, false, position) &&
      (!FRangeInEffect || position == FIndexPos)) {
    if (lastPartialLength > 0)
      return LocateByIndex(position, recordBuffer, newRecordBuffer, lastPartialLength, true, numberOfFields - 1);
    return LocateByIndex(position, recordBuffer, newRecordBuffer, 0, false, numberOfFields);
  }
  return LocateByFilter(numberOfFields, fields, newRecordBuffer, lastPartialLength, isCaseInsensitive, recordBuffer);
}

// Searches in the index at indexPos. When that is not the cursor's own, the inner block switches
// to it and TBack switches back on leaving the block, also on failure. The record found is then
// found again in the cursor's own order, by key, or by record number under physical navigation.
bool TDataCursor::LocateByIndex(uint8_t indexPos, const uint8_t* recordBuffer, uint8_t* newRecordBuffer,
                                uint16_t partialLength, bool softSeek, int searchFieldCount) {
  if (recordBuffer == nullptr) return false;
  const uint8_t own = FIndexPos;
  std::array<uint8_t, kKeyBufferSize> key{};
  int length = 0;
  bool found = false;
  int locateKeySize = 0;
  {
    // Selecting an index drops the position in it: the cursor's own index is searched in place.
    struct TBack {
      TDataCursor* C;
      uint8_t Pos;
      bool Switched;
      bool Range;
      ~TBack() noexcept(false) {
        if (!Switched) return;
        try {
          C->ReselectOwnIndex(Pos, Range);
        } catch (const std::exception&) {
          if (std::uncaught_exceptions() == 0) throw;
        }
      }
    } back{this, own, indexPos != own, FRangeInEffect};
    if (indexPos != own) {
      SelectIndexPos(indexPos);
      // The filter bitmap names record slots, so it holds in any index: the search skips what the
      // cursor's filters refuse (the sorted key list belongs to the cursor's own index only).
      UpdateFiltersInEffect();
    }
    GetKeyValues(recordBuffer, key.data());
    found = SearchForKey(key.data(), searchFieldCount, partialLength, softSeek, length);
    // Read while the locate index is still selected, because TBack restores the own index when the
    // block closes.
    locateKeySize = FKeySize;
    // The search may have moved on past the key (a range or a filter): the record reached must
    // itself carry the key in the locate index before the cursor's own order is looked at.
    if (found) found = CompareCurrentRecordToKey(key.data(), length > 0 ? length : locateKeySize);
  }
  if (!found) return false;
  if (indexPos != own && !GetIsPhysicalNavigation()) {
    GetKeyValues(FCurrentRecord.data(), key.data());
    FindKeyInTree(key.data(), true, false);
    RefreshCurrentRecord(dirNone);
    // The record's key in the cursor's own index must match the whole key of the record the cursor
    // now stands on.
    found = CompareCurrentRecordToKey(key.data(), FKeySize);
  } else if (indexPos != own) {
    SetToPhysicalRecord(FCurRecordNumber);
    RefreshCurrentRecord(dirNone);
  }
  if (found && newRecordBuffer != nullptr) std::memcpy(newRecordBuffer, FCurrentRecord.data(), FRecordSize);
  return found;
}

// Without an index the records are visited in the cursor's own order (inside its range) and the
// first whose listed fields match is made current; when none matches the cursor goes back.
bool TDataCursor::LocateByFilter(uint16_t numberOfFields, const std::vector<uint16_t>& fields,
                                 uint8_t* newRecordBuffer, uint16_t lastPartialLength, bool isCaseInsensitive,
                                 const uint8_t* recordBuffer) {
  if (recordBuffer == nullptr) return false;
  std::vector<const TFieldDefinition*> defs;
  for (uint16_t i = 0; i < numberOfFields; ++i) {
    const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(fields[i]);
    // A field that does not exist, or whose data would run past the record, raises an out-of-range
    // error naming the field number.
    if (f == nullptr || static_cast<size_t>(f->Offset) + 1 + f->DataSize > FRecordSize) {
      TErrorContext context;
      context.TableName = GetProperTableName();
      context.FieldName = std::to_string(fields[i]);
      RaiseTableError(TRELSA_OUTOFRANGE, context);
    }
    defs.push_back(f);
  }
  const uint32_t locale = static_cast<uint32_t>(GetTableLocaleID());
  auto matches = [&](const uint8_t* record) {
    for (size_t i = 0; i < defs.size(); ++i) {
      const TFieldDefinition& f = *defs[i];
      // Flag byte 0 marks a blank value: two blanks match, and one blank does not match a value.
      const bool blankA = record[f.Offset] == 0, blankB = recordBuffer[f.Offset] == 0;
      if (blankA || blankB) {
        if (blankA != blankB) return false;
        continue;
      }
      const uint8_t* a = record + f.Offset + 1;
      const uint8_t* b = recordBuffer + f.Offset + 1;
      if (f.DataType == ftString) {
        std::string sa(reinterpret_cast<const char*>(a), strnlen(reinterpret_cast<const char*>(a), f.DataSize));
        std::string sb(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), f.DataSize));
        const bool last = i + 1 == defs.size();
        // Only the last field may be partial. Example: partial length 3 cuts the search value
        // "Smithers" to "Smi" and the record's "Smith" to "Smi", so they match, while a record's
        // "Sm" stays "Sm" and fails.
        if (last && lastPartialLength > 0) {
          if (sb.size() > lastPartialLength) sb.resize(lastPartialLength);
          if (sa.size() > sb.size()) sa.resize(sb.size());
        }
        if (isCaseInsensitive ? LocaleCompareText(locale, sa.c_str(), sb.c_str(), 0, true) != 0 : sa != sb) return false;
      } else if (std::memcmp(a, b, f.DataSize) != 0) {
        return false;
      }
    }
    return true;
  };
  std::array<uint8_t, kKeyBufferSize> bookmark{};
  GetBookmark(bookmark.data());
  // The position and flags are saved before SetToBegin, so a scan that finds nothing can put the
  // cursor back.
  const bool wasBOF = FBOF, wasEOF = FEOF;
  std::vector<uint8_t> record(FRecordSize);
  SetToBegin();
  while (GetNextRecord(record.data()) == 0) {
    if (matches(record.data())) {
      // The cursor is left on the match.
      if (newRecordBuffer != nullptr) std::memcpy(newRecordBuffer, FCurrentRecord.data(), FRecordSize);
      return true;
    }
  }
  // A cursor that stood nowhere (both BOF and EOF) is cleared rather than sent to a bookmark.
  if (wasBOF && wasEOF)
    ClearPosition();
  else
    SetToBookmark(bookmark.data(), true, true);
  return false;
}

bool TDataCursor::IndexAvailableForFields(uint16_t numberOfFields, const std::vector<uint16_t>& fields,
                                          bool isCaseInsensitive, bool matchDescending, uint8_t& availableIndexPos) {
  // The field count must be 1 through kMaxKeyFields and covered by fields.
  if (numberOfFields == 0 || numberOfFields > kMaxKeyFields || fields.size() < numberOfFields) return false;
  TIndexDefinition wanted;
  wanted.KeyFieldCount = static_cast<uint8_t>(numberOfFields);
  for (uint16_t i = 0; i < numberOfFields; ++i) wanted.KeyFields[i] = fields[i];
  wanted.KeyCaseInsensitive = isCaseInsensitive;
  const int count = GetIndexCount();
  // Visits count + 1 positions, 0 through count, and skips missing or fieldless ones. The first
  // definition that matches, allowing a partial match, wins.
  for (int position = 0; position <= count; ++position) {
    const TIndexDefinition* d = FTable->GetIndexDefinition(static_cast<uint8_t>(position));
    if (d == nullptr || d->KeyFieldCount == 0) continue;
    if (CompareIndexDefinitions(wanted, *d, true, matchDescending)) {
      availableIndexPos = static_cast<uint8_t>(position);
      return true;
    }
  }
  return false;
}

bool TDataCursor::CompareIndexDefinitions(const TIndexDefinition& first, const TIndexDefinition& second,
                                          bool partialFieldsMatch, bool descendingFieldsMatch) {
  int count = 0;
  bool caseMatters = false;
  // The field list of first ends at kMaxKeyFields or at a field number of 0. The case flags must
  // agree only when one of those fields is a string.
  while (count < kMaxKeyFields && first.KeyFields[count] != 0) {
    const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(first.KeyFields[count]);
    if (f != nullptr && f->DataType == ftString) caseMatters = true;
    ++count;
  }
  if (!partialFieldsMatch && first.KeyFieldCount != second.KeyFieldCount) return false;
  if (descendingFieldsMatch && first.KeyDescending != second.KeyDescending) return false;
  if (caseMatters && first.KeyCaseInsensitive != second.KeyCaseInsensitive) return false;
  // With partial matching, first may be a leading part of second. Example: [3,5] matches [3,5,8],
  // but [5,3] does not, and [3,5,8] does not match [3,5].
  if (count > second.KeyFieldCount) return false;
  for (int i = 0; i < count; ++i) {
    if (second.KeyFields[i] != first.KeyFields[i]) return false;
    if (descendingFieldsMatch && first.KeyDescendingFields[i] != second.KeyDescendingFields[i]) return false;
  }
  return true;
}

// A missing side is stored as the lowest or highest key of the index, so that the stored bounds
// always mean what they say: a blank key given as a bound is a real bound, even though its bytes
// are all zero.
void TDataCursor::SetRange(bool keysProvided, const uint8_t* beginBuffer, int beginFieldCount,
                           const uint8_t* endBuffer, int endFieldCount) {
  if (GetIsRemote()) return RemoteSetRange(keysProvided, beginBuffer, beginFieldCount, endBuffer, endFieldCount);
  TReadGate gate(this);
  if (GetIsPhysicalNavigation()) return;
  std::array<uint8_t, kKeyBufferSize> key{};
  auto build = [&](const uint8_t* buffer, int fieldCount, bool upper) {
    // Zeroed first, so nothing of the other side's key is left over.
    key.fill(0);
    if (keysProvided)
      std::memcpy(key.data(), buffer, FKeySize);
    else
      GetKeyValues(buffer, key.data());
    // For fewer fields, or a non-unique index, the rest of the key is filled with the maximum for
    // an end and the minimum for a begin. The range then holds every key that shares the given
    // leading fields. Example: begin "A", end "C" over 1 of 2 fields stores ("A", min) and ("C",
    // max).
    if ((fieldCount > 0 && fieldCount < FKeyFieldCount) || !FKeyUnique) {
      const int n = fieldCount > 0 ? fieldCount : FKeyFieldCount;
      if (upper)
        FillKeyMaximum(key.data(), KeyFieldOffset(n));
      else
        FillKeyMinimum(key.data(), KeyFieldOffset(n));
    }
  };
  FRangeHasBegin = beginBuffer != nullptr;
  if (FRangeHasBegin)
    build(beginBuffer, beginFieldCount, false);
  else
    SetLowestKey(key.data());
  SetRangeBeginKey(key.data());
  FRangeHasEnd = endBuffer != nullptr;
  if (FRangeHasEnd)
    build(endBuffer, endFieldCount, true);
  else
    SetHighestKey(key.data());
  SetRangeEndKey(key.data());
  // The bounds are stored before the range is switched on; then the filters are refreshed and the
  // cursor repositioned inside the new range.
  SetRangeInEffect();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

// Clears the bounds and both side flags, then refreshes the filters and repositions in the same
// order SetRange uses.
void TDataCursor::ResetRange() {
  if (GetIsRemote()) return RemoteResetRange();
  TReadGate gate(this);
  ClearRange();
  FRangeHasBegin = FRangeHasEnd = false;
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

}  // namespace trelsa

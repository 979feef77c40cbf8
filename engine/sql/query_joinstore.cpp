// The in-memory copy of a small join target, grouped by the joined field's value.
#include <algorithm>

#include "engine/core/cursor/cursor.h"
#include "engine/sql/query_internal.h"

namespace trelsa {

namespace {

// Keys spanning at most this many slots per record are looked up in an array.
constexpr uint64_t kDenseShare = 4;

}  // namespace

// Equal values of these types have equal bytes and unequal values unequal bytes.
bool TJoinRecordStore::HeldKeyType(uint8_t dataType) {
  switch (dataType) {
    case ftSmallInt: case ftInteger: case ftWord: case ftLargeInt: case ftDate: case ftTime:
      return true;
    default:
      return false;
  }
}

uint64_t TJoinRecordStore::KeyOf(const uint8_t* value) const {
  uint64_t key = 0;
  std::memcpy(&key, value, FValueSize);
  return key;
}

std::unique_ptr<TJoinRecordStore> TJoinRecordStore::Build(TDataCursor& cursor, uint16_t fieldNum, size_t maxBytes) {
  const TFieldDefinition* d = cursor.GetTable()->GetPhysicalFieldDefinition(fieldNum);
  if (d == nullptr || !HeldKeyType(d->DataType) || d->DataSize == 0 || d->DataSize > 8) return nullptr;
  // A record held here names its BLOBs' blocks, which a writer may free and reuse meanwhile.
  for (int i = 0; i < cursor.GetFieldCount(); ++i)
    if (cursor.GetFieldDefinitionByPos(i)->DataType == ftBlob) return nullptr;
  const size_t recordSize = static_cast<size_t>(cursor.GetRecordSize());
  const int64_t count = cursor.GetRecordCount();
  if (recordSize == 0 || count < 0 || static_cast<uint64_t>(count) * recordSize > maxBytes) return nullptr;
  auto store = std::make_unique<TJoinRecordStore>();
  store->FValueSize = d->DataSize;
  store->FRecordSize = recordSize;

  // Read in the cursor's order (its filters applied), then laid out by value and record number.
  struct TEntry {
    uint64_t Key;
    bool Null;
    int32_t Record;
    uint32_t Read;
  };
  std::vector<TEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  std::vector<uint8_t> read;
  read.reserve(static_cast<size_t>(count) * recordSize);
  std::vector<uint8_t> buffer(recordSize);
  uint64_t low = UINT64_MAX, high = 0;
  size_t nulls = 0;
  bool ascending = true;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    if (TDataCursor::GetRecordStatus(buffer.data()) != 0) continue;
    // Others may have appended since the count: what no longer fits is probed as before.
    if (read.size() + recordSize > maxBytes) return nullptr;
    const bool isNull = sqlq::FieldIsNull(*d, buffer.data());
    const uint64_t key = isNull ? 0 : store->KeyOf(sqlq::FieldValue(*d, buffer.data()));
    const int32_t record = cursor.GetPhysicalRecordNumber();
    if (!entries.empty() && record <= entries.back().Record) ascending = false;
    if (isNull) {
      ++nulls;
    } else {
      low = std::min(low, key);
      high = std::max(high, key);
    }
    entries.push_back({key, isNull, record, static_cast<uint32_t>(entries.size())});
    read.insert(read.end(), buffer.begin(), buffer.end());
  }
  const size_t n = entries.size();
  store->FData.resize(read.size());
  store->FRecords.resize(n);
  auto place = [&](const TEntry& e, size_t at) {
    std::memcpy(store->FData.data() + at * recordSize, read.data() + static_cast<size_t>(e.Read) * recordSize,
                recordSize);
    store->FRecords[at] = e.Record;
  };
  const bool dense = nulls < n && high - low < kDenseShare * n;
  if (dense && ascending) {
    // Read in physical order: placing each record after those of its value read before it keeps
    // that order within the value, without sorting.
    store->FDenseBase = low;
    store->FDenseRanges.resize(static_cast<size_t>(high - low) + 1);
    for (const TEntry& e : entries)
      if (!e.Null) ++store->FDenseRanges[static_cast<size_t>(e.Key - low)].Count;
    store->FNullRange = {0, static_cast<uint32_t>(nulls)};
    uint32_t next = static_cast<uint32_t>(nulls);
    for (TRange& range : store->FDenseRanges) {
      range.First = next;
      next += range.Count;
    }
    std::vector<uint32_t> filled(store->FDenseRanges.size(), 0);
    uint32_t nullsPlaced = 0;
    for (const TEntry& e : entries) {
      if (e.Null) {
        place(e, nullsPlaced++);
        continue;
      }
      const size_t k = static_cast<size_t>(e.Key - low);
      place(e, store->FDenseRanges[k].First + filled[k]++);
    }
    return store;
  }
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    if (a.Null != b.Null) return a.Null;
    if (a.Key != b.Key) return a.Key < b.Key;
    return a.Record < b.Record;
  });
  if (dense) {
    store->FDenseBase = low;
    store->FDenseRanges.resize(static_cast<size_t>(high - low) + 1);
  } else {
    store->FRanges.reserve(n);
  }
  for (size_t i = 0; i < n; ++i) {
    const TEntry& e = entries[i];
    place(e, i);
    TRange& range = e.Null ? store->FNullRange
                    : dense  ? store->FDenseRanges[static_cast<size_t>(e.Key - low)]
                             : store->FRanges[e.Key];
    if (range.Count == 0) range.First = static_cast<uint32_t>(i);
    ++range.Count;
  }
  return store;
}

void TJoinRecordStore::Find(const TExpToken* constant, std::vector<int32_t>& records, size_t& first) const {
  records.clear();
  first = 0;
  TRange range;
  if (constant == nullptr || constant->GetIsNull()) {
    range = FNullRange;
  } else if (!FDenseRanges.empty()) {
    const uint64_t offset = KeyOf(constant->Value()) - FDenseBase;
    if (offset >= FDenseRanges.size()) return;
    range = FDenseRanges[static_cast<size_t>(offset)];
  } else {
    const auto it = FRanges.find(KeyOf(constant->Value()));
    if (it == FRanges.end()) return;
    range = it->second;
  }
  first = range.First;
  records.assign(FRecords.begin() + range.First, FRecords.begin() + range.First + range.Count);
}

}  // namespace trelsa

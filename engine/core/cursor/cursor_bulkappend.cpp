// The one-pass fill of an empty table: records made as appends make them, staged as the blocks of
// the slots after the last one in use and written a run at a time, encoded as the cache's flush
// encodes them (an append's record would sit in a cache buffer until the table's flush wrote it
// anyway); keys gathered per index, and each tree built bottom up from the sorted keys once the
// records are in: full leaves chained left to right, then each internal level from the first key
// of each page below it and, unless the index keeps no statistics, the number of keys under that
// page. The pages are those the tree code reads and changes (see cursor_btree.cpp): later inserts,
// deletes, searches and the verifier work on them as on a tree made by inserts. The tree builder is
// shared with the builds of new or rebuilt indexes over existing records (TSortedIndexBuild).
#include "engine/core/cursor/cursor_bulkappend.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <queue>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/tables/datatable.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/keyencode.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/oslayer.h"

namespace trelsa {

namespace {

// Gathered keys a fill may hold before it goes on by inserts (see SetKeyBudget).
std::atomic<size_t> GKeyBudget{size_t{64} << 20};

// A page of the index being built, put back when the holder goes, also when an error leaves early.
class TBuildPage {
 public:
  explicit TBuildPage(TDataCursor& cursor) : FCursor(cursor) {}
  ~TBuildPage() { Release(); }
  TBuildPage(const TBuildPage&) = delete;
  TBuildPage& operator=(const TBuildPage&) = delete;
  void Release() {
    if (P != nullptr) FCursor.PutPage(P);
  }
  TPage* P = nullptr;

 private:
  TDataCursor& FCursor;
};

bool HasTextIndex(const TDataTable& table) {
  const TIndexDefinition* text = table.GetIndexDefinition(kTextIndexPos);
  return text != nullptr && text->KeyFieldCount > 0 && text->KeyFields[0] != 0;
}

// Records staged before one write of their run of blocks.
constexpr size_t kStageBytes = size_t{1} << 16;

// One page of a level in the making: its number and the keys below it.
struct TLevelEntry {
  int32_t Page;
  int64_t Count;
};

}  // namespace

void TBulkAppend::SetKeyBudget(size_t bytes) { GKeyBudget = std::max<size_t>(bytes, 1); }
size_t TBulkAppend::GetKeyBudget() { return GKeyBudget; }

bool TBulkAppend::Applies(const TDataCursor& cursor, bool storedBlobs) {
  const TDataCursor& c = cursor;
  if (!c.FIsOpen || c.GetIsRemote() || c.FDataTable == nullptr || !c.FExclusive || c.FReadOnly ||
      c.FMarkedReadOnly || c.FCachedUpdates || c.GetInTransaction() || c.HasActiveFilters())
    return false;
  const bool triggersOff =
      c.FSuppressTriggers || (c.FDataDirectory != nullptr && c.FDataDirectory->GetSuppressTriggers());
  if (!triggersOff) return false;
  TDataTable& table = *c.FDataTable;
  if ((table.GetBlobFieldCount() > 0 && !storedBlobs) || table.GetPhysicalRecordsUsed() != 0 || table.GetRecordCount() != 0 ||
      table.GetNextFreeRecordNumber() != 1 || table.GetDataFile() == nullptr)
    return false;
  const int count = table.GetIndexCount();
  if (count < 0 || count > kMaxSecondaryIndexes) return false;
  for (int p = 0; p <= count; ++p)
    if (table.GetIndexDefinition(p) == nullptr || table.GetRootPageNumber(p) != 0) return false;
  return !HasTextIndex(table) || table.GetRootPageNumber(kTextIndexPos) == 0;
}

TBulkAppend::TBulkAppend(TDataCursor& cursor, bool setRecordHash, bool skipAutoInc, bool copyRecordNo,
                         bool storedBlobs)
    : FCursor(cursor),
      FSetRecordHash(setRecordHash),
      FSkipAutoInc(skipAutoInc),
      FCopyRecordNo(copyRecordNo),
      FSavedIndexPos(cursor.FIndexPos),
      FSavedRange(cursor.FRangeInEffect) {
  if (!Applies(cursor, storedBlobs)) RaiseCursorError(TRELSA_NEEDEXCLACCESS, cursor.GetProperTableName());
  TDataCursor& c = FCursor;
  try {
    const int count = c.GetIndexCount();
    FIndexes.resize(static_cast<size_t>(count) + 1);
    for (int p = 0; p <= count; ++p) {
      TIndexKeys& keys = FIndexes[static_cast<size_t>(p)];
      c.SelectIndexPos(static_cast<uint8_t>(p));
      TakeShape(c, keys.Shape);
      keys.Stride = static_cast<size_t>(keys.Shape.KeySize) + 4;
      keys.FixedKey = PlanFixedKey(c, keys.Shape, keys.FixedFields);
    }
    if (HasTextIndex(*c.FDataTable)) FText = std::make_unique<TSortedIndexBuild>(c, std::vector<uint8_t>{kTextIndexPos});
    FRecord.assign(c.FRecordSize, 0);
    if (FSetRecordHash) FHash = PlanHash(c);
    FDataFile = c.FDataTable->GetDataFile();
    FBlockBytes = static_cast<size_t>(std::max(FDataFile->GetBufferSize(), 1));
    FStageCapacity = static_cast<int32_t>(std::max<size_t>(1, kStageBytes / FBlockBytes));
    // A record's hash is read before its run is written only as a key (a DISTINCT result's index
    // keys on it); the digest covers bytes the image holds.
    FHashAtWrite = (FHash.Kind == THashPlan::kDirect || FHash.Kind == THashPlan::kRanges) &&
                   FHash.Length <= std::min(c.FRecordSize, FBlockBytes);
    for (const TIndexKeys& keys : FIndexes)
      for (int i = 0; i < keys.Shape.FieldCount; ++i)
        if (keys.Shape.Fields[i] == kRecordHashFieldNum) FHashAtWrite = false;
    c.FInsertLanding.Valid = false;
  } catch (...) {
    // Nothing was stored yet: the cursor only goes back to its own index.
    c.ReselectOwnIndex(FSavedIndexPos, FSavedRange);
    FDone = true;
    throw;
  }
}

TBulkAppend::~TBulkAppend() {
  if (!FDone) Abandon();
}

void TBulkAppend::TakeShape(const TDataCursor& c, TKeyShape& shape) {
  shape.IndexPos = c.FIndexPos;
  shape.KeySize = c.FKeySize;
  shape.FieldCount = c.FKeyFieldCount;
  for (int i = 0; i < c.FKeyFieldCount; ++i) {
    shape.Fields[i] = c.FKeyFields[i];
    shape.Definitions[i] = c.FKeyFieldDefinitions[i];
    shape.DescendingFields[i] = c.FKeyDescendingFields[i];
  }
  shape.Descending = c.FKeyDescending;
  shape.CaseInsensitive = c.FKeyCaseInsensitive;
  shape.Unique = c.FKeyUnique;
  shape.PlainBytes = c.FKeyPlainBytes;
  shape.CompressionType = c.FKeyCompressionType;
  shape.NoKeyStatistics = c.FNoKeyStatistics;
  shape.LocaleID = c.FLocaleID;
}

// Puts a kept description in place: what GetKeyValues and CompareKeys read. Entries past the field
// count stay clear, as a description's load leaves them.
void TBulkAppend::PutShape(TDataCursor& c, const TKeyShape& shape) {
  const int used = c.FKeyFieldCount;
  c.FIndexPos = shape.IndexPos;
  c.FKeySize = shape.KeySize;
  c.FKeyFieldCount = shape.FieldCount;
  for (int i = 0; i < shape.FieldCount; ++i) {
    c.FKeyFields[i] = shape.Fields[i];
    c.FKeyFieldDefinitions[i] = shape.Definitions[i];
    c.FKeyDescendingFields[i] = shape.DescendingFields[i];
  }
  for (int i = shape.FieldCount; i < used; ++i) {
    c.FKeyFields[i] = 0;
    c.FKeyFieldDefinitions[i] = nullptr;
    c.FKeyDescendingFields[i] = false;
  }
  c.FKeyDescending = shape.Descending;
  c.FKeyCaseInsensitive = shape.CaseInsensitive;
  c.FKeyUnique = shape.Unique;
  c.FKeyPlainBytes = shape.PlainBytes;
  c.FKeyCompressionType = shape.CompressionType;
  c.FNoKeyStatistics = shape.NoKeyStatistics;
  c.FLocaleID = shape.LocaleID;
}

// The key of a fixed-size field is its value encoded, the value of a null field being zero, as the
// general key builder makes it.
bool TBulkAppend::PlanFixedKey(const TDataCursor& c, const TKeyShape& shape, std::vector<TFixedKeyField>& fields) {
  fields.clear();
  const size_t recordSize = c.FTable->GetPhysicalRecordSize();
  size_t total = shape.Unique ? 0 : 4;
  for (int i = 0; i < shape.FieldCount; ++i) {
    const TFieldDefinition* f = shape.Definitions[i];
    if (f == nullptr) return false;
    int width = 0;
    switch (f->DataType) {
      case ftInteger:
      case ftDate:
      case ftTime:
        width = 4;
        break;
      case ftSmallInt:
      case ftWord:
      case ftBoolean:
        width = 2;
        break;
      case ftFloat:
      case ftTimeStamp:
      case ftLargeInt:
        width = 8;
        break;
      default:
        fields.clear();
        return false;
    }
    if (f->DataSize != width || GetFieldKeySize(*f) != width ||
        static_cast<size_t>(f->Offset) + 1 + static_cast<size_t>(width) > recordSize) {
      fields.clear();
      return false;
    }
    const bool pseudo = f->FieldNum == kRecordIDFieldNum || f->FieldNum == kRecordHashFieldNum;
    fields.push_back(
        {static_cast<uint16_t>(f->Offset), f->DataType, static_cast<uint8_t>(width), pseudo});
    total += static_cast<size_t>(width) + 1;
  }
  if (total != shape.KeySize) {
    fields.clear();
    return false;
  }
  return true;
}

void TBulkAppend::MakeFixedKey(const TKeyShape& shape, const std::vector<TFixedKeyField>& fields,
                               const uint8_t* record, uint8_t* key) {
  // The value read in place (zero for a null field) and encoded as the general key builder encodes it.
  for (const TFixedKeyField& f : fields) {
    const uint8_t* field = record + f.RecordOffset;
    const bool blank = !f.Pseudo && field[0] != 1;
    const uint8_t* value = field + (f.Pseudo ? 0 : 1);
    *key++ = blank ? 0 : 1;
    // The integer kinds straight to their encoders, each value read at its own width: a key is
    // made for every row.
    switch (f.DataType) {
      case ftInteger:
      case ftDate:
      case ftTime: {
        int32_t v = 0;
        if (!blank) std::memcpy(&v, value, 4);
        EncodeIntegerKey(v, key);
        break;
      }
      case ftSmallInt: {
        int16_t v = 0;
        if (!blank) std::memcpy(&v, value, 2);
        EncodeSmallIntKey(v, key);
        break;
      }
      case ftLargeInt: {
        int64_t v = 0;
        if (!blank) std::memcpy(&v, value, 8);
        EncodeLargeIntKey(v, key);
        break;
      }
      default: {
        uint8_t bytes[8] = {};
        if (!blank) std::memcpy(bytes, value, f.Width);
        EncodeFieldKey(f.DataType, bytes, f.Width, shape.CaseInsensitive, static_cast<uint32_t>(shape.LocaleID), key);
        break;
      }
    }
    key += f.Width;
  }
  if (!shape.Unique) {
    int32_t id;
    std::memcpy(&id, record + kRecordIDOffset, 4);
    EncodeIntegerKey(id, key);
  }
}

// The cursor's record hash leaves out BLOB, hidden and computed fields by hashing a copy of the
// record with only the other fields' bytes in it: the same copy is made here from a plan of the
// byte ranges those fields cover, over an image whose other bytes are never written.
TBulkAppend::THashPlan TBulkAppend::PlanHash(const TDataCursor& c) {
  THashPlan plan;
  const size_t length =
      c.FDataTable != nullptr ? std::min(c.FRecordSize, static_cast<size_t>(c.FDataTable->GetRecordSize())) : c.FRecordSize;
  if (length <= static_cast<size_t>(kRecordHeaderSize)) return plan;
  bool plain = !c.FResultSet && (c.FDataTable == nullptr || c.FDataTable->GetBlobFieldCount() == 0);
  for (const TFieldDefinition& f : c.FFieldDefinitions)
    if (f.Hidden) plain = false;
  plan.Length = length;
  if (plain) {
    plan.Kind = THashPlan::kDirect;
    return plan;
  }
  const size_t header = kRecordHeaderSize;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const TFieldDefinition& f : c.FFieldDefinitions) {
    if (f.DataType == ftBlob || f.Hidden || f.ExpressionField) continue;
    const size_t from = f.Offset, to = from + static_cast<size_t>(f.DataSize) + 1;
    // The cursor's own hash raises for such a field.
    if (to > c.FRecordSize) return plan;
    const size_t a = std::max(from, header), b = std::min(to, length);
    if (a < b) ranges.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
  }
  std::sort(ranges.begin(), ranges.end());
  for (const auto& r : ranges) {
    if (!plan.Ranges.empty() && r.first <= plan.Ranges.back().second)
      plan.Ranges.back().second = std::max(plan.Ranges.back().second, r.second);
    else
      plan.Ranges.push_back(r);
  }
  if (plan.Ranges.size() == 1 && plan.Ranges[0].first == header && plan.Ranges[0].second == length) {
    plan.Kind = THashPlan::kDirect;
    return plan;
  }
  plan.Image.assign(length, 0);
  plan.Kind = THashPlan::kRanges;
  return plan;
}

TMD5Digest TBulkAppend::RecordHash(const uint8_t* record) {
  TMD5Digest digest{};
  switch (FHash.Kind) {
    case THashPlan::kDirect:
      MD5Buffer(record + kRecordHeaderSize, FHash.Length - kRecordHeaderSize, digest);
      return digest;
    case THashPlan::kRanges:
      for (const auto& [from, to] : FHash.Ranges) std::memcpy(FHash.Image.data() + from, record + from, to - from);
      MD5Buffer(FHash.Image.data() + kRecordHeaderSize, FHash.Length - kRecordHeaderSize, digest);
      return digest;
    default:
      return FCursor.CalcRecordHash(record);
  }
}

void TBulkAppend::Append(uint8_t* recordBuffer) {
  if (FDone) RaiseCursorError(TRELSA_NEEDEXCLACCESS, FCursor.GetProperTableName());
  TDataCursor& c = FCursor;
  try {
    // A full stage goes first: FRecord is the last record staged until the next one is made in it.
    if (FStageCount == FStageCapacity) WriteStage();
    // The record as AppendRound makes it from the caller's buffer.
    uint8_t* record = FRecord.data();
    std::memcpy(record, recordBuffer, c.FRecordSize);
    if (!FCopyRecordNo) TDataCursor::PutRecordNo(0, record);
    if (c.FHasAutoIncFields && !FSkipAutoInc) c.SetAutoIncFields(record, false);
    if (c.FHasValidityChecks) c.CheckRecordValidity(record);
    c.SetRecordID(record, false);
    // Hashed here, or with its run just before the run is written.
    if (FSetRecordHash && !HashAtWrite()) TDataCursor::PutRecordHash(RecordHash(record), record);

    // The slot after the last, as an append takes it from an empty table; its image is staged.
    const int32_t number = FDataFile->TakeFreshBlock();
    if (FStageCount == 0) {
      FStageFirst = number;
    } else if (number != FStageFirst + FStageCount) {
      c.RaiseError(TRELSA_FILECORRUPT);
    }
    if (FRecords == 0) c.FDataTable->SetNextFreeRecordNumber(0);
    const size_t end = (static_cast<size_t>(FStageCount) + 1) * FBlockBytes;
    if (FStage.size() < end)
      FStage.resize(std::min(std::max(end, FStage.size() * 2), static_cast<size_t>(FStageCapacity) * FBlockBytes));
    uint8_t* image = FStage.data() + end - FBlockBytes;
    const size_t n = std::min(c.FRecordSize, FBlockBytes);
    std::memcpy(image, record, n);
    if (n < FBlockBytes) std::memset(image + n, 0, FBlockBytes - n);
    // A live record's slot carries its number, as an exclusive cursor's cached copy does.
    if (image[kRecordStatusOffset] != rsDeleted) TDataCursor::PutRecordNo(number, image);
    ++FStageCount;

    c.IncRecordCount();
    if (c.FHasAutoIncFields) c.SetAutoIncFields(record, true);
    c.SetRecordID(record, true);
    GatherKeys(record, number);
    if (FText) FText->AddTextKeys(record, number);
    TDataCursor::PutRecordNo(number, recordBuffer);
    FLastSlot = number;
    ++FRecords;
    if (FKeyBytes > GKeyBudget) Spill();
  } catch (...) {
    Abandon();
    throw;
  }
}

void TBulkAppend::ExpectRecords(int64_t count) {
  if (count <= 0 || FRecords > 0) return;
  // Room for the keys of that many records, within the key budget: the lists then never move.
  size_t total = 0;
  for (const TIndexKeys& keys : FIndexes) total += keys.Stride;
  if (total == 0) return;
  const size_t records = std::min(static_cast<size_t>(count), GKeyBudget.load() / total + 1);
  for (TIndexKeys& keys : FIndexes) keys.Entries.reserve(records * keys.Stride);
}

void TBulkAppend::WriteStage() {
  if (FStageCount == 0) return;
  if (FSetRecordHash && HashAtWrite()) HashStage();
  FDataFile->WriteFreshBlocks(FStageFirst, FStageCount, FStage.data(), FBlockBytes);
  FStageCount = 0;
}

// The digests as RecordHash makes them, side by side: straight from the images for the direct plan,
// from a zeroed image per record with the hashed ranges copied in for the ranges plan. The last
// record appended takes its hash too, for the cursor's record after Finish.
void TBulkAppend::HashStage() {
  const size_t count = static_cast<size_t>(FStageCount);
  FDigests.resize(count);
  HashRecords(FCursor, FHash, FStage.data(), FBlockBytes, count, FDigests.data(), FHashImages);
  for (size_t i = 0; i < count; ++i) TDataCursor::PutRecordHash(FDigests[i], FStage.data() + i * FBlockBytes);
  std::memcpy(FRecord.data() + kRecordHashOffset, FStage.data() + (count - 1) * FBlockBytes + kRecordHashOffset,
              sizeof(TMD5Digest));
}

void TBulkAppend::HashRecords(TDataCursor& cursor, const THashPlan& plan, const uint8_t* records, size_t stride,
                              size_t count, TMD5Digest* digests, std::vector<uint8_t>& scratch) {
  if (count == 0) return;
  if (plan.Kind == THashPlan::kCursor) {
    for (size_t i = 0; i < count; ++i) digests[i] = cursor.CalcRecordHash(records + i * stride);
    return;
  }
  const size_t length = plan.Length - kRecordHeaderSize;
  if (plan.Kind == THashPlan::kDirect) {
    MD5Many(records + kRecordHeaderSize, stride, length, count, digests);
    return;
  }
  // The bytes outside the ranges are never written, so they stay zero from one call to the next.
  // Grown as calls need it: a fill of a few rows clears no room for a whole stage.
  if (scratch.size() < count * length) scratch.resize(std::max(count * length, scratch.size() * 2), 0);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* image = records + i * stride;
    uint8_t* hashed = scratch.data() + i * length;
    for (const auto& [from, to] : plan.Ranges) std::memcpy(hashed + (from - kRecordHeaderSize), image + from, to - from);
  }
  MD5Many(scratch.data(), length, length, count, digests);
}

// Each index's key of a stored record goes to the end of its list. The list notes whether every key
// came above the one before (no sort) or below it (the order reversed); an equal key in a unique
// index is the insert's key violation as it comes while the keys come in order.
void TBulkAppend::GatherKeys(const uint8_t* record, int32_t slot) {
  TDataCursor& c = FCursor;
  // The cursor's description is put in place only for keys made or compared by the general code;
  // with one index it stays in place from record to record.
  const bool swap = FIndexes.size() > 1;
  for (TIndexKeys& keys : FIndexes) {
    bool placed = false;
    auto place = [&] {
      if (!placed && (swap || c.FIndexPos != keys.Shape.IndexPos)) PutShape(c, keys.Shape);
      placed = true;
    };
    // The list grows by doubling, its new bytes cleared once; Used is its length.
    const size_t at = keys.Used;
    if (keys.Entries.size() < at + keys.Stride)
      keys.Entries.resize(std::max({at + keys.Stride, keys.Entries.size() * 2, keys.Entries.capacity()}));
    keys.Used = at + keys.Stride;
    uint8_t* entry = keys.Entries.data() + at;
    if (keys.FixedKey) {
      MakeFixedKey(keys.Shape, keys.FixedFields, record, entry);
    } else {
      place();
      c.GetKeyValues(record, entry);
    }
    EncodeInt32(entry + keys.Shape.KeySize, slot);
    FKeyBytes += keys.Stride;
    if (at == 0 || !(keys.InOrder || keys.Reversed)) continue;
    int r;
    if (keys.Shape.PlainBytes) {
      r = keys.Shape.KeySize > 0 ? CompareKeyBytes(entry - keys.Stride, entry, keys.Shape.KeySize) : 0;
    } else {
      place();
      r = c.CompareKeys(entry - keys.Stride, entry, keys.Shape.KeySize);
    }
    if (r == 0 && keys.Shape.Unique && keys.InOrder) {
      c.SelectIndexPos(keys.Shape.IndexPos);
      c.RaiseKeyViolation();
    }
    if (r >= 0) keys.InOrder = false;
    if (r <= 0) keys.Reversed = false;
  }
}

void TBulkAppend::BuildTrees() {
  for (TIndexKeys& keys : FIndexes) {
    FCursor.SelectIndexPos(keys.Shape.IndexPos);
    BuildTree(keys);
  }
}

void TBulkAppend::Finish() {
  if (FDone) return;
  TDataCursor& c = FCursor;
  try {
    WriteStage();
    // Keys that went to runs are merged with the rest, which go out as the last runs.
    if (FRunFile) Spill();
    BuildTrees();
    if (FText) {
      FText->Build();
      FText.reset();
    }
    FIndexes.clear();
    FDone = true;
    c.FInsertLanding.Valid = false;
    c.FlushBuffers(false, false, true, true, false);
    c.ReselectOwnIndex(FSavedIndexPos, FSavedRange);
    c.RefreshRangeAndFilters();
    if (FRecords > 0) {
      // On the last record appended, as after the last of a series of appends.
      c.FCurrentRecord = FRecord;
      TDataCursor::PutRecordNo(FLastSlot, c.FCurrentRecord.data());
      c.FCurRecordNumber = FLastSlot;
      c.FCurrentRecordSlot = FLastSlot;
      c.FBOF = c.FEOF = false;
      c.RepositionCurrentRecord();
    }
  } catch (...) {
    Abandon();
    throw;
  }
}

void TBulkAppend::Abandon() noexcept {
  FDone = true;
  FIndexes.clear();
  FText.reset();
  FRunFile.reset();
  FStageCount = 0;
  TDataCursor& c = FCursor;
  try {
    c.ReselectOwnIndex(FSavedIndexPos, FSavedRange);
  } catch (...) {  // the emptying below selects again
  }
  try {
    c.EmptyTable();
  } catch (...) {  // the failure that ended the fill is the one reported
  }
}


// ---- Trees from sorted keys ----

namespace {

// Keys a sorted build holds in memory before it writes them out as a sorted run.
std::atomic<size_t> GSortBudget{size_t{128} << 20};

// Bytes of sorted runs written or read at once.
constexpr size_t kRunTransfer = size_t{1} << 20;

}  // namespace

void TSortedIndexBuild::SetMemoryBudget(size_t bytes) { GSortBudget = std::max<size_t>(bytes, 1); }
size_t TSortedIndexBuild::GetMemoryBudget() { return GSortBudget; }

// The sorted runs of every index, one after another in one temporary file that has no name on disk
// once it is open, so that nothing is left behind however the build ends.
class TSortedRunFile {
 public:
  explicit TSortedRunFile(const TDataCursor& cursor) : FCursor(cursor) {
    std::string name = GetTempDirectoryPath() + "trelsa-sort-XXXXXX";
    FHandle = ::mkstemp(name.data());
    if (FHandle < 0) Fail(TRELSA_WRITEERR);
    ::unlink(name.c_str());
  }
  ~TSortedRunFile() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TSortedRunFile(const TSortedRunFile&) = delete;
  TSortedRunFile& operator=(const TSortedRunFile&) = delete;

  uint64_t Append(const uint8_t* data, size_t length) {
    const uint64_t at = FSize;
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pwrite(FHandle, data + done, length - done, static_cast<off_t>(FSize + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(TRELSA_WRITEERR);
      done += static_cast<size_t>(n);
    }
    FSize += length;
    return at;
  }

  // Count entries of Stride bytes, in the order given (none: as they lie), as one run; out is the
  // caller's staging buffer, kept between runs.
  TSortedRun AppendRun(const uint8_t* entries, size_t stride, size_t count, const uint32_t* order,
                       std::vector<uint8_t>& out) {
    TSortedRun run{0, count};
    bool first = true;
    out.clear();
    auto flush = [&] {
      const uint64_t at = Append(out.data(), out.size());
      if (first) run.Offset = at;
      first = false;
      out.clear();
    };
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = entries + (order == nullptr ? i : order[i]) * stride;
      out.insert(out.end(), e, e + stride);
      if (out.size() >= kRunTransfer) flush();
    }
    if (!out.empty()) flush();
    return run;
  }
  void Read(uint64_t offset, uint8_t* data, size_t length) const {
    if (offset > FSize || length > FSize - offset) Fail(TRELSA_READERR);
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(FHandle, data + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(TRELSA_READERR);
      done += static_cast<size_t>(n);
    }
  }

 private:
  [[noreturn]] void Fail(uint16_t code) const { RaiseCursorError(code, FCursor.GetProperTableName()); }
  const TDataCursor& FCursor;
  int FHandle = -1;
  uint64_t FSize = 0;
};

// The runs of one index merged: each entry in key order, the earlier run first among equal keys
// (runs are written in arrival order, so the merge keeps arrival order among equal keys).
class TSortedRunMerge {
 public:
  TSortedRunMerge(const TDataCursor& cursor, const TSortedRunFile& file, const std::vector<TSortedRun>& runs, size_t stride,
         size_t keySize, size_t budget)
      : FCursor(cursor), FFile(file), FStride(stride), FKeySize(static_cast<int>(keySize)),
        FHeap([this](size_t a, size_t b) { return After(a, b); }) {
    const size_t share = std::max(stride, std::min(kRunTransfer, budget / std::max<size_t>(runs.size(), 1)));
    const size_t perRead = std::max<size_t>(1, share / stride);
    for (const TSortedRun& run : runs) {
      TReader reader;
      reader.Run = run;
      reader.PerRead = perRead;
      FReaders.push_back(std::move(reader));
    }
    for (size_t i = 0; i < FReaders.size(); ++i)
      if (Fill(FReaders[i])) FHeap.push(i);
  }

  // The next entry, valid until the next call; null at the end.
  const uint8_t* Next() {
    if (FLast != kNone) {
      TReader& r = FReaders[FLast];
      ++r.Position;
      if (r.Position < r.Held || Fill(r)) FHeap.push(FLast);
      FLast = kNone;
    }
    if (FHeap.empty()) return nullptr;
    FLast = FHeap.top();
    FHeap.pop();
    return Current(FReaders[FLast]);
  }

 private:
  static constexpr size_t kNone = ~size_t{0};
  struct TReader {
    TSortedRun Run{};
    size_t Taken = 0;    // entries of the run read into Buffer so far
    size_t Held = 0;     // entries in Buffer
    size_t Position = 0; // the current one
    size_t PerRead = 1;
    std::vector<uint8_t> Buffer;
  };
  const uint8_t* Current(const TReader& r) const { return r.Buffer.data() + r.Position * FStride; }
  bool Fill(TReader& r) {
    const size_t count = std::min(r.PerRead, r.Run.Count - r.Taken);
    if (count == 0) return false;
    r.Buffer.resize(count * FStride);
    FFile.Read(r.Run.Offset + static_cast<uint64_t>(r.Taken) * FStride, r.Buffer.data(), count * FStride);
    r.Taken += count;
    r.Held = count;
    r.Position = 0;
    return true;
  }
  bool After(size_t a, size_t b) const {
    const int r = FCursor.CompareKeys(Current(FReaders[a]), Current(FReaders[b]), FKeySize);
    return r != 0 ? r > 0 : a > b;
  }

  const TDataCursor& FCursor;
  const TSortedRunFile& FFile;
  size_t FStride;
  int FKeySize;
  std::vector<TReader> FReaders;
  std::priority_queue<size_t, std::vector<size_t>, std::function<bool(size_t, size_t)>> FHeap;
  size_t FLast = kNone;
};

TSortedIndexBuild::TSortedIndexBuild(TDataCursor& cursor, std::vector<uint8_t> positions) : FCursor(cursor) {
  TDataCursor& c = FCursor;
  size_t largest = 0;
  for (uint8_t p : positions) {
    c.SelectIndexPos(p);
    TIndexKeys keys;
    keys.Position = p;
    TBulkAppend::TakeShape(c, keys.Shape);
    keys.FixedKey = TBulkAppend::PlanFixedKey(c, keys.Shape, keys.FixedFields);
    keys.KeySize = c.FKeySize;
    keys.Stride = keys.KeySize + 4;
    keys.Unique = c.FKeyUnique;
    largest += keys.Stride;
    FIndexes.push_back(std::move(keys));
  }
  FKey.resize(largest);
  c.SelectIndexPos(kPhysicalOrderPos);
}

TSortedIndexBuild::~TSortedIndexBuild() = default;

void TSortedIndexBuild::Add(const uint8_t* record, int32_t slot) {
  TDataCursor& c = FCursor;
  // Every key is made before any is kept: a record whose key fails has none. The general builder
  // reads the cursor's description, put in place from the one kept (a load per index per record
  // would cost more than the key).
  const bool swap = FIndexes.size() > 1;
  size_t at = 0;
  for (TIndexKeys& keys : FIndexes) {
    if (keys.Position == kTextIndexPos) continue;
    uint8_t* key = FKey.data() + at;
    if (keys.FixedKey) {
      TBulkAppend::MakeFixedKey(keys.Shape, keys.FixedFields, record, key);
    } else {
      if (swap || c.FIndexPos != keys.Position) TBulkAppend::PutShape(c, keys.Shape);
      c.GetKeyValues(record, key);
    }
    EncodeInt32(key + keys.KeySize, slot);
    at += keys.Stride;
  }
  at = 0;
  for (TIndexKeys& keys : FIndexes) {
    if (keys.Position == kTextIndexPos) continue;
    keys.Entries.insert(keys.Entries.end(), FKey.data() + at, FKey.data() + at + keys.Stride);
    at += keys.Stride;
    FHeldBytes += keys.Stride + sizeof(uint32_t);
  }
  ++FRecords;
  if (FHeldBytes > GSortBudget) Spill();
}

void TSortedIndexBuild::AddTextKeys(const uint8_t* record, int32_t slot) {
  for (TIndexKeys& keys : FIndexes) {
    if (keys.Position != kTextIndexPos) continue;
    ForEachTextKey(FCursor, record, slot, nullptr, [&](const uint8_t* key) {
      const size_t at = keys.Entries.size();
      keys.Entries.resize(at + keys.Stride);
      std::memcpy(keys.Entries.data() + at, key, keys.KeySize);
      EncodeInt32(keys.Entries.data() + at + keys.KeySize, slot);
      FHeldBytes += keys.Stride + sizeof(uint32_t);
    });
  }
  if (FHeldBytes > GSortBudget) Spill();
}

void TSortedIndexBuild::ExpectRecords(int64_t count) {
  if (count <= 0 || FRecords > 0) return;
  size_t perRecord = 0;
  for (const TIndexKeys& keys : FIndexes)
    if (keys.Position != kTextIndexPos) perRecord += keys.Stride + sizeof(uint32_t);
  if (perRecord == 0) return;
  const size_t records = std::min(static_cast<size_t>(count), GSortBudget.load() / perRecord + 1);
  for (TIndexKeys& keys : FIndexes)
    if (keys.Position != kTextIndexPos) keys.Entries.reserve(records * keys.Stride);
}

namespace {

// An entry of a byte-wise sort: the key's eight bytes from the offset sorted on, as a big-endian
// number (zero past the key's end), and the entry's arrival number.
struct TSortWord {
  uint64_t Word;
  uint32_t Index;
};

uint64_t KeyWord(const uint8_t* key, size_t keySize, size_t from) {
  uint8_t bytes[8] = {};
  std::memcpy(bytes, key + from, std::min<size_t>(8, keySize - from));
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return __builtin_bswap64(word);
}

// Below this many entries a comparison sort is cheaper than the radix passes.
constexpr size_t kRadixLeast = 64;

// Sorts a[0, n), in arrival order on entry, by the key bytes from offset From on, arrival order
// among equal keys: a stable radix sort of the words at From (a byte per pass, the passes in which
// every word has the same byte skipped), then each run of equal words by the bytes after them.
void SortByBytes(TSortWord* a, TSortWord* spare, size_t n, const uint8_t* entries, size_t stride, size_t keySize,
                 size_t from) {
  if (n < 2 || from >= keySize) return;
  for (size_t i = 0; i < n; ++i) a[i].Word = KeyWord(entries + size_t{a[i].Index} * stride, keySize, from);
  const size_t after = from + 8;
  if (n < kRadixLeast) {
    std::sort(a, a + n, [&](const TSortWord& x, const TSortWord& y) {
      if (x.Word != y.Word) return x.Word < y.Word;
      if (after < keySize) {
        const int r = CompareKeyBytes(entries + size_t{x.Index} * stride + after,
                                      entries + size_t{y.Index} * stride + after, keySize - after);
        if (r != 0) return r < 0;
      }
      return x.Index < y.Index;
    });
    return;
  }
  std::array<std::array<uint32_t, 256>, 8> counts{};
  for (size_t i = 0; i < n; ++i)
    for (int pass = 0; pass < 8; ++pass) ++counts[static_cast<size_t>(pass)][(a[i].Word >> (8 * pass)) & 0xFF];
  TSortWord* from0 = a;
  TSortWord* to = spare;
  for (int pass = 0; pass < 8; ++pass) {
    std::array<uint32_t, 256>& count = counts[static_cast<size_t>(pass)];
    const uint64_t first = (from0[0].Word >> (8 * pass)) & 0xFF;
    if (count[first] == n) continue;
    uint32_t total = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = total;
      total += here;
    }
    for (size_t i = 0; i < n; ++i) to[count[(from0[i].Word >> (8 * pass)) & 0xFF]++] = from0[i];
    std::swap(from0, to);
  }
  if (from0 != a) std::copy(from0, from0 + n, a);
  if (after >= keySize) return;
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    while (end < n && a[end].Word == a[i].Word) ++end;
    if (end - i > 1) SortByBytes(a + i, spare + i, end - i, entries, stride, keySize, after);
    i = end;
  }
}

}  // namespace

void TSortedIndexBuild::SortHeld(TIndexKeys& keys) {
  TDataCursor& c = FCursor;
  const size_t n = keys.Entries.size() / keys.Stride;
  if (keys.Order.size() == n) return;
  if (c.FIndexPos != keys.Position) c.SelectIndexPos(keys.Position);
  keys.Order.resize(n);
  const uint8_t* entries = keys.Entries.data();
  const size_t stride = keys.Stride;
  const int keySize = static_cast<int>(keys.KeySize);
  if (c.FKeyPlainBytes) {
    // Images that compare as bytes: sorted eight bytes at a time by a radix sort, which keeps
    // arrival order among equal words.
    std::vector<TSortWord> sorted(n), spare(n);
    for (size_t i = 0; i < n; ++i) sorted[i].Index = static_cast<uint32_t>(i);
    SortByBytes(sorted.data(), spare.data(), n, entries, stride, keys.KeySize, 0);
    for (size_t i = 0; i < n; ++i) keys.Order[i] = sorted[i].Index;
    return;
  }
  std::iota(keys.Order.begin(), keys.Order.end(), 0u);
  std::stable_sort(keys.Order.begin(), keys.Order.end(), [&](uint32_t a, uint32_t b) {
    return c.CompareKeys(entries + a * stride, entries + b * stride, keySize) < 0;
  });
}

// The held keys of every index go to the run file, sorted, and memory is free for the next ones.
void TSortedIndexBuild::Spill() {
  if (!FRunFile) FRunFile = std::make_unique<TSortedRunFile>(FCursor);
  std::vector<uint8_t> out;
  for (TIndexKeys& keys : FIndexes) {
    const size_t n = keys.Entries.size() / keys.Stride;
    if (n == 0) continue;
    SortHeld(keys);
    keys.Runs.push_back(FRunFile->AppendRun(keys.Entries.data(), keys.Stride, n, keys.Order.data(), out));
    std::vector<uint8_t>().swap(keys.Entries);
    std::vector<uint32_t>().swap(keys.Order);
  }
  FHeldBytes = 0;
}

void TSortedIndexBuild::ForEachSorted(TIndexKeys& keys, const std::function<void(const uint8_t*)>& visit) {
  TDataCursor& c = FCursor;
  if (keys.Runs.empty()) {
    SortHeld(keys);
    // The visitor compares keys of this index.
    if (c.FIndexPos != keys.Position) c.SelectIndexPos(keys.Position);
    for (uint32_t i : keys.Order) visit(keys.Entries.data() + static_cast<size_t>(i) * keys.Stride);
    return;
  }
  // Keys still held go out as the last run: the merge reads them in their place among the others.
  if (!keys.Entries.empty()) Spill();
  if (c.FIndexPos != keys.Position) c.SelectIndexPos(keys.Position);
  TSortedRunMerge merge(c, *FRunFile, keys.Runs, keys.Stride, keys.KeySize, GSortBudget);
  while (const uint8_t* e = merge.Next()) visit(e);
}

std::vector<TSortedIndexBuild::TDuplicate> TSortedIndexBuild::FindDuplicates() {
  TDataCursor& c = FCursor;
  // Every run of equal keys in a unique index is a group; a record may be in one group per index.
  struct TMember {
    int32_t Slot;
    uint32_t Group;
  };
  std::vector<TMember> members;
  std::vector<uint8_t> groupPosition;
  for (TIndexKeys& keys : FIndexes) {
    if (!keys.Unique) continue;
    const int keySize = static_cast<int>(keys.KeySize);
    std::vector<uint8_t> previous(keys.Stride);
    bool havePrevious = false, inGroup = false;
    ForEachSorted(keys, [&](const uint8_t* e) {
      if (havePrevious && c.CompareKeys(previous.data(), e, keySize) == 0) {
        if (!inGroup) {
          groupPosition.push_back(keys.Position);
          members.push_back({DecodeInt32(previous.data() + keySize), static_cast<uint32_t>(groupPosition.size() - 1)});
          inGroup = true;
        }
        members.push_back({DecodeInt32(e + keySize), static_cast<uint32_t>(groupPosition.size() - 1)});
      } else {
        inGroup = false;
      }
      std::memcpy(previous.data(), e, keys.Stride);
      havePrevious = true;
    });
  }
  std::vector<TDuplicate> duplicates;
  if (members.empty()) return duplicates;
  std::sort(members.begin(), members.end(), [&](const TMember& a, const TMember& b) {
    if (a.Slot != b.Slot) return a.Slot < b.Slot;
    return groupPosition[a.Group] < groupPosition[b.Group];
  });
  // In physical order a record keeps its keys unless a kept record before it holds one of them.
  std::vector<bool> taken(groupPosition.size(), false);
  for (size_t i = 0; i < members.size();) {
    size_t end = i;
    while (end < members.size() && members[end].Slot == members[i].Slot) ++end;
    size_t hit = end;
    for (size_t m = i; m < end && hit == end; ++m)
      if (taken[members[m].Group]) hit = m;
    if (hit != end) {
      duplicates.push_back({members[i].Slot, groupPosition[members[hit].Group]});
    } else {
      for (size_t m = i; m < end; ++m) taken[members[m].Group] = true;
    }
    i = end;
  }
  return duplicates;
}

void TSortedIndexBuild::Build(const std::vector<int32_t>& leaveOut, bool keepRepeats) {
  TDataCursor& c = FCursor;
  for (TIndexKeys& keys : FIndexes) {
    c.SelectIndexPos(keys.Position);
    const size_t keySize = keys.KeySize;
    auto kept = [&](const uint8_t* e) {
      return leaveOut.empty() || !std::binary_search(leaveOut.begin(), leaveOut.end(), DecodeInt32(e + keySize));
    };
    if (keys.Runs.empty()) {
      SortHeld(keys);
      size_t next = 0;
      BuildTree(c, [&]() -> const uint8_t* {
        while (next < keys.Order.size()) {
          const uint8_t* e = keys.Entries.data() + static_cast<size_t>(keys.Order[next++]) * keys.Stride;
          if (kept(e)) return e;
        }
        return nullptr;
      }, keepRepeats);
    } else {
      if (!keys.Entries.empty()) Spill();
      c.SelectIndexPos(keys.Position);
      TSortedRunMerge merge(c, *FRunFile, keys.Runs, keys.Stride, keys.KeySize, GSortBudget);
      BuildTree(c, [&]() -> const uint8_t* {
        while (const uint8_t* e = merge.Next())
          if (kept(e)) return e;
        return nullptr;
      }, keepRepeats);
    }
    c.FInsertsAtEnd[keys.Position] = false;
    std::vector<uint8_t>().swap(keys.Entries);
    std::vector<uint32_t>().swap(keys.Order);
  }
  c.SelectIndexPos(kPhysicalOrderPos);
}

// One level at a time: pages filled in order until the next entry would overflow them, each linked
// to the one before; the leaves from the entries, then each level above from the first key, page
// and key count of each page below, until one page is left: the root. An entry that repeats the key
// before it in a unique index is the insert's key violation.
void TSortedIndexBuild::BuildTree(TDataCursor& c, const std::function<const uint8_t*()>& next, bool keepRepeats) {
  const uint8_t* pending = next();
  if (pending == nullptr) return;
  const int keySize = c.FKeySize;
  const bool unique = c.FKeyUnique && !keepRepeats;
  std::vector<TLevelEntry> pages;
  std::vector<uint8_t> firstKeys;
  // Take moves to the level's next entry (false at its end); Add puts it at the end of a page, or
  // answers false with the page as it was when it does not fit.
  auto buildLevel = [&](uint8_t type, auto take, auto add) {
    pages.clear();
    firstKeys.clear();
    TBuildPage page(c);
    auto finish = [&] {
      pages.push_back({page.P->GetNumber(), page.P->GetTotalLowerKeyCount()});
      firstKeys.insert(firstKeys.end(), page.P->GetKey(1), page.P->GetKey(1) + keySize);
    };
    auto start = [&] {
      TBuildPage fresh(c);
      fresh.P = c.TakeFreePage();
      fresh.P->SetPageType(type);
      if (page.P != nullptr) {
        finish();
        page.P->SetRightNumber(fresh.P->GetNumber());
        fresh.P->SetLeftNumber(page.P->GetNumber());
        page.Release();
      }
      std::swap(page.P, fresh.P);
    };
    start();
    while (take()) {
      if (add(page.P)) continue;
      // The entry goes to a page of its own instead.
      if (page.P->GetNumberOfKeys() == 0) c.RaiseIndexCorrupt();
      start();
      if (!add(page.P)) c.RaiseIndexCorrupt();
    }
    finish();
  };

  const uint8_t* current = nullptr;
  std::vector<uint8_t> previous(static_cast<size_t>(keySize));
  bool havePrevious = false;
  buildLevel(
      ptLeaf,
      [&] {
        current = pending != nullptr ? pending : next();
        pending = nullptr;
        if (current == nullptr) return false;
        if (unique) {
          if (havePrevious && c.CompareKeys(previous.data(), current, keySize) == 0) c.RaiseKeyViolation();
          if (keySize > 0) std::memcpy(previous.data(), current, static_cast<size_t>(keySize));
          havePrevious = true;
        }
        return true;
      },
      [&](TPage* page) { return page->AppendLeafEntry(current, DecodeInt32(current + keySize)); });
  bool leafRoot = true;
  while (pages.size() > 1) {
    const std::vector<TLevelEntry> below = pages;
    const std::vector<uint8_t> belowKeys = firstKeys;
    size_t k = 0, taken = 0;
    buildLevel(
        ptInternal,
        [&] {
          k = taken;
          return taken++ < below.size();
        },
        [&](TPage* page) {
          int at = page->GetNumberOfKeys();
          page->InsertKey(belowKeys.data() + k * static_cast<size_t>(keySize), at);
          page->SetRecordNumber(at, below[k].Page);
          page->SetLowerKeyCount(at, static_cast<int32_t>(below[k].Count));
          if (!page->PageDataOverflowed()) return true;
          page->UpdateCompressedSize(at, false, false);
          page->DeleteKey(at);
          return false;
        });
    leafRoot = false;
  }
  TBuildPage root(c);
  root.P = c.ReadWritePage(pages.front().Page);
  root.P->SetPageType(leafRoot ? ptRootLeaf : ptRoot);
  root.P->SetIsDirty(true);
  c.SetRootPageNumber(root.P->GetNumber());
}

// ---- A fill's keys: sorted in memory, or in runs past the key budget ----

// The index is selected: keys are compared with its description, and a violation names it.
void TBulkAppend::SortKeys(TIndexKeys& keys, std::vector<uint32_t>& order) {
  TDataCursor& c = FCursor;
  const size_t stride = keys.Stride;
  const int keySize = keys.Shape.KeySize;
  const size_t n = keys.Used / stride;
  order.clear();
  // Arrival order when the keys came in order, its reverse when each came below the one before
  // (no two equal), else a sort of it.
  if (keys.InOrder || n < 2) return;
  order.resize(n);
  if (keys.Reversed) {
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(n - 1 - i);
    return;
  }
  const uint8_t* entries = keys.Entries.data();
  auto entry = [&](size_t i) { return entries + i * stride; };
  if (keys.Shape.PlainBytes) {
    std::vector<TSortWord> sorted(n), spare(n);
    for (size_t i = 0; i < n; ++i) sorted[i].Index = static_cast<uint32_t>(i);
    SortByBytes(sorted.data(), spare.data(), n, entries, stride, static_cast<size_t>(keySize), 0);
    for (size_t i = 0; i < n; ++i) order[i] = sorted[i].Index;
  } else {
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return c.CompareKeys(entry(a), entry(b), keySize) < 0; });
  }
  if (keys.Shape.Unique)
    for (size_t i = 1; i < n; ++i)
      if (c.CompareKeys(entry(order[i - 1]), entry(order[i]), keySize) == 0) c.RaiseKeyViolation();
}

void TBulkAppend::Spill() {
  if (!FRunFile) FRunFile = std::make_unique<TSortedRunFile>(FCursor);
  std::vector<uint32_t> order;
  std::vector<uint8_t> out;
  for (TIndexKeys& keys : FIndexes) {
    const size_t n = keys.Used / keys.Stride;
    if (n == 0) continue;
    FCursor.SelectIndexPos(keys.Shape.IndexPos);
    SortKeys(keys, order);
    keys.Runs.push_back(
        FRunFile->AppendRun(keys.Entries.data(), keys.Stride, n, order.empty() ? nullptr : order.data(), out));
    // The list keeps its room for the keys that follow.
    keys.Used = 0;
    keys.InOrder = keys.Reversed = true;
  }
  FKeyBytes = 0;
}

void TBulkAppend::BuildTree(TIndexKeys& keys) {
  TDataCursor& c = FCursor;
  const size_t stride = keys.Stride;
  if (!keys.Runs.empty()) {
    // Merged in key order, the earlier run first among equal keys: arrival order, as in memory.
    TSortedRunMerge merge(c, *FRunFile, keys.Runs, stride, static_cast<size_t>(keys.Shape.KeySize), GKeyBudget);
    TSortedIndexBuild::BuildTree(c, [&]() -> const uint8_t* { return merge.Next(); });
    c.FInsertsAtEnd[keys.Shape.IndexPos] = false;
    return;
  }
  const size_t n = keys.Used / stride;
  if (n == 0) return;
  std::vector<uint32_t> order;
  SortKeys(keys, order);
  size_t next = 0;
  TSortedIndexBuild::BuildTree(c, [&]() -> const uint8_t* {
    if (next == n) return nullptr;
    const size_t i = next++;
    return keys.Entries.data() + (order.empty() ? i : order[i]) * stride;
  });
  // Keys that came in order leave the next insert after every key, as appends in order do.
  c.FInsertsAtEnd[keys.Shape.IndexPos] = keys.InOrder;
}

}  // namespace trelsa

// Optimizing a table (rewriting it in the order of an index into a fresh table that takes its
// place), copying a table into another database, and emptying a table or its index.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_bulkappend.h"
#include "engine/core/cursor/cursor_internal.h"
#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/maint/progress.h"
#include "engine/core/maint/tableswap.h"
#include "engine/core/maint/upkeep_internal.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/strutils.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

namespace {

// The right a server user needs on the destination of a copy.
constexpr uint8_t kCreateRight = 4;
// Largest value bytes of a non-BLOB field (a wide string of 256 characters).
constexpr size_t kFieldValueBytes = 2 * 256 + 1 + 8;

// The parameters a table has when it was given none.
const TTextIndexParams& DefaultTextParams() {
  static const TTextIndexParams defaults = [] {
    TTextIndexParams params;
    rtl::TStringList words;
    TDataEngine::GetDefaultTextIndexParams(words, params.SpaceChars, params.IncludeChars);
    for (int i = 0; i < words.GetCount(); ++i) params.StopWords.push_back(words[i]);
    return params;
  }();
  return defaults;
}

bool SameTextParams(const TTextIndexParams& a, const TTextIndexParams& b) {
  return a.StopWords == b.StopWords && a.SpaceChars == b.SpaceChars && a.IncludeChars == b.IncludeChars;
}

// A cursor made for the job, freed when the job ends.
struct TCursorFree {
  void operator()(TDataCursor* cursor) const { TDataCursor::Free(cursor); }
};
using TOwnedCursor = std::unique_ptr<TDataCursor, TCursorFree>;

// A directory opened for the job, closed when it ends (nothing for the cursor's own directory).
class TJobDirectory {
 public:
  TJobDirectory() = default;
  ~TJobDirectory() {
    if (FOpened != nullptr) {
      try {
        FOpened->GetDataSession()->CloseDataDirectory(FOpened, false);
      } catch (const std::exception&) {
        // The job's own outcome is what is reported.
      }
    }
  }
  TJobDirectory(const TJobDirectory&) = delete;
  TJobDirectory& operator=(const TJobDirectory&) = delete;
  void Open(TDataSession& session, const std::string& name, const std::string& path) {
    FOpened = session.OpenDataDirectory(name, path, false, false, false);
    FDirectory = FOpened;
  }
  void Use(TDataDirectory* directory) { FDirectory = directory; }
  TDataDirectory* Get() const { return FDirectory; }

 private:
  TDataDirectory* FOpened = nullptr;
  TDataDirectory* FDirectory = nullptr;
};

}  // namespace

class TTableRebuild {
 public:
  explicit TTableRebuild(TDataCursor& source) : C(source) {}

  // Copies one record of the source (its buffer, its fields by logical number) into the target's
  // fields 1.. and appends it with the source's record ID and hash, its auto-increment values kept.
  static void CopyRecord(TDataCursor& source, const uint8_t* sourceRecord, const std::vector<uint16_t>& sourceFields,
                         TDataCursor& target, std::vector<uint8_t>& targetRecord) {
    target.InitRecord(targetRecord.data());
    std::vector<uint8_t> image(sourceRecord, sourceRecord + source.GetRecordSize());
    std::array<uint8_t, kFieldValueBytes> value{};
    for (size_t i = 0; i < sourceFields.size(); ++i) {
      const uint16_t targetField = static_cast<uint16_t>(i + 1);
      const TFieldDefinition* f = source.GetFieldDefinition(sourceFields[i]);
      bool blank = true;
      source.GetField(sourceFields[i], image.data(), value.data(), blank);
      if (f->DataType != ftBlob) {
        target.PutField(targetField, targetRecord.data(), blank ? nullptr : value.data(), false, false);
        continue;
      }
      if (blank) {
        target.PutField(targetField, targetRecord.data(), nullptr, false, false);
        continue;
      }
      int32_t size = 0;
      source.OpenBlob(f->FieldNum, image.data(), 1, false, true, size);
      std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
      int32_t got = 0;
      try {
        if (size > 0) source.GetBlob(f->FieldNum, image.data(), 0, bytes.data(), size, got, false);
      } catch (...) {
        source.FreeBlob(f->FieldNum, image.data(), false, true);
        throw;
      }
      source.FreeBlob(f->FieldNum, image.data(), false, true);
      int32_t newSize = 0;
      const uint16_t targetNum = target.GetFieldDefinition(targetField)->FieldNum;
      target.OpenBlob(targetNum, targetRecord.data(), 2, false, true, newSize);
      target.PutBlob(targetNum, targetRecord.data(), 0, bytes.data(), got, false);
    }
    target.PutRecordID(TDataCursor::GetRecordID(sourceRecord), targetRecord.data());
    target.PutRecordHash(TDataCursor::GetRecordHash(sourceRecord), targetRecord.data());
    try {
      target.AppendRecord(targetRecord.data(), false, false, true, true, false);
    } catch (...) {
      target.FreeAllBlobs(true, true);
      throw;
    }
  }

  // The cursor on the new table: created with the source's table parameters, open, exclusive,
  // without new record IDs or triggers, in physical order.
  static TOwnedCursor CreateTarget(TDataCursor& source, TDataDirectory& directory, const std::string& tableName,
                                   std::vector<TFieldDefinition> fields, uint8_t indexCount,
                                   std::array<TIndexDefinition, kIndexPositions> indexes, bool keepOpen) {
    TDataTable& table = *source.FDataTable;
    source.GetTextIndexParams();
    const TTextIndexParams text = source.FTextParams;
    TOwnedCursor target(TDataCursor::Create(&directory));
    target->SetTableName(tableName);
    target->SetErrorTableName(source.GetProperTableName());
    target->SetExclusive(true);
    target->CreateTable(table.GetLocaleID(), table.GetUserMajorVersion(), table.GetUserMinorVersion(),
                        table.GetEncrypted(), table.GetPassword(), table.GetDescription(), table.GetIndexPageSize(),
                        table.GetBlobBlockSize(), table.GetLastAutoIncID(), &text.StopWords, text.SpaceChars,
                        text.IncludeChars, false, std::move(fields), indexCount, std::move(indexes), keepOpen);
    if (keepOpen) {
      target->SetSuppressRecordIDs(true);
      target->SetSuppressTriggers(true);
      target->SetIndexPos(kPhysicalOrderPos);
    }
    return target;
  }

  int32_t Optimize(const std::string& optimizeIndexName, bool suppressBackups) {
    C.OpenCursor();
    TJobCursorClose close(C);
    C.SetIndexName(optimizeIndexName);
    TJobDirectory temp;
    if (C.FDataDirectory->GetInMemory())
      temp.Open(*C.GetDataSession(), "Memory", "Temp");
    else
      temp.Use(C.FDataDirectory);
    TDataTable& table = *C.FDataTable;
    const std::vector<TFieldDefinition> fields = table.Data().FieldDefinitions();
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    const int indexCount = C.GetIndexCount();
    for (int p = 0; p <= indexCount; ++p) indexes[static_cast<size_t>(p)] = *table.GetIndexDefinition(p);
    indexes[kTextIndexPos] = *table.GetIndexDefinition(kTextIndexPos);
    TOwnedCursor target = CreateTarget(C, *temp.Get(), FreeWorkTableName(*temp.Get()), fields,
                                       static_cast<uint8_t>(indexCount), indexes, true);
    int32_t copied = 0;
    TJobProgress progress([this](uint16_t percent) { C.DoProgress(percent); }, C.GetProgressPercent());
    try {
      std::vector<uint16_t> sourceFields;
      for (size_t i = 0; i < fields.size(); ++i) sourceFields.push_back(static_cast<uint16_t>(i + 1));
      std::vector<uint8_t> record(target->GetRecordSize(), 0);
      const int64_t total = C.GetRecordCount();
      C.SetToBegin();
      if (TBulkAppend::Applies(*target, true)) {
        // The copy has the source's fields: each record's bytes go over as they are, a run of
        // blocks at a time, its BLOBs' chains block by block, and every index is built from its
        // sorted keys at the end.
        TBulkAppend fill(*target, false, true, false, true);
        fill.ExpectRecords(total);
        const size_t length = std::min(record.size(), C.FCurrentRecord.size());
        std::vector<const TFieldDefinition*> blobs;
        for (const TFieldDefinition& f : target->FFieldDefinitions)
          if (f.DataType == ftBlob && static_cast<size_t>(f.Offset) + 9 <= length) blobs.push_back(&f);
        while (C.GetNextRecord(nullptr) == 0) {
          ++copied;
          std::memcpy(record.data(), C.FCurrentRecord.data(), length);
          for (const TFieldDefinition* f : blobs) CopyBlobChain(*target, *f, record.data());
          fill.Append(record.data());
          progress.Advance(copied, total);
        }
        fill.Finish();
      } else {
        while (C.GetNextRecord(nullptr) == 0) {
          ++copied;
          CopyRecord(C, C.FCurrentRecord.data(), sourceFields, *target, record);
          progress.Advance(copied, total);
        }
      }
      // A record the index does not reach would be lost with the old files: the copy must hold
      // every live record.
      if (copied != CountLiveSlots()) RaiseTableError(TRELSA_INDEXCORRUPT, C.GetProperTableName());
      target->FDataTable->SetLastAutoIncID(table.GetLastAutoIncID());
      target->FDataTable->SetLastRecordID(table.GetLastRecordID());
      target->CloseCursor(false);
    } catch (...) {
      DiscardRebuiltTable(*target);
      throw;
    }
    C.CloseCursor(false);
    try {
      SwapInRebuiltTable(C, *target, !suppressBackups);
    } catch (...) {
      DiscardRebuiltTable(*target);
      throw;
    }
    progress.Finish();
    return copied;
  }

  // The stored chain of one BLOB field of a source record, copied into the target's BLOB file block
  // by block (the stored bytes as they are, compressed or not) with its signature; the record's
  // field is pointed at the copy. A chain that leaves the file, ends early or does not carry the
  // record's signature is damage.
  void CopyBlobChain(TDataCursor& target, const TFieldDefinition& f, uint8_t* record) {
    uint8_t* field = record + f.Offset;
    if (field[0] == 0) {
      std::memset(field + 1, 0, 8);
      return;
    }
    const int32_t first = DecodeInt32(field + 1);
    if (first == 0) return;
    const int32_t signature = DecodeInt32(field + 5);
    const int32_t used = C.FDataTable->GetPhysicalBlocksUsed();
    const int32_t dataSize = C.GetBlobBlockSize() - static_cast<int32_t>(kBlockHeaderSize);
    if (dataSize <= 0 || target.GetBlobBlockSize() != C.GetBlobBlockSize()) C.RaiseError(TRELSA_MEMOCORRUPT);
    struct THeld {
      TDataCursor& Owner;
      TBlock* Block = nullptr;
      ~THeld() { Release(); }
      void Release() {
        if (Block != nullptr) Owner.PutBlock(Block);
        Block = nullptr;
      }
    };
    THeld from{C}, to{target}, before{target};
    auto read = [&](int32_t number, int32_t readAhead) {
      from.Release();
      if (number < 1 || number > used) C.RaiseError(TRELSA_MEMOCORRUPT);
      if (!C.GetBlock(number, dirForward, from.Block, readAhead) && !C.GetBlock(number, dirForward, from.Block, readAhead))
        C.RaiseError(TRELSA_MEMOCORRUPT);
    };
    read(first, 1);
    const int32_t size = from.Block->GetTotalLength();
    if (from.Block->GetSignature() != signature || size < 0 ||
        static_cast<int64_t>(size) > static_cast<int64_t>(used) * dataSize)
      C.RaiseError(TRELSA_MEMOCORRUPT);
    FBlobBytes.resize(static_cast<size_t>(dataSize));
    int32_t copied = 0;
    int32_t copyFirst = 0;
    for (bool head = true;; head = false) {
      target.TakeFreeBlock(to.Block);
      to.Block->SetPrevNumber(before.Block != nullptr ? before.Block->GetNumber() : 0);
      to.Block->SetNextNumber(0);
      to.Block->SetSignature(head ? signature : 0);
      to.Block->SetTotalLength(head ? size : 0);
      const int32_t want = std::min(dataSize, size - copied);
      if (want > 0) {
        const uint16_t got = from.Block->GetBlockData(0, static_cast<uint16_t>(want), FBlobBytes.data());
        if (got != want || to.Block->PutBlockData(0, got, FBlobBytes.data()) != got) C.RaiseError(TRELSA_ENDOFBLOB);
        copied += want;
      }
      to.Block->SetIsDirty(true);
      if (head) copyFirst = to.Block->GetNumber();
      if (before.Block != nullptr) {
        before.Block->SetNextNumber(to.Block->GetNumber());
        before.Block->SetIsDirty(true);
      }
      before.Release();
      std::swap(before.Block, to.Block);
      if (copied >= size) break;
      read(from.Block->GetNextNumber(), C.GetBlobBlockCount(size, copied));
    }
    EncodeInt32(field + 1, copyFirst);
  }

  int32_t CountLiveSlots() {
    const int32_t used = C.GetPhysicalRecordsUsed();
    int32_t live = 0;
    for (int32_t slot = 1; slot <= used; ++slot) {
      TRecord* record = nullptr;
      int attempt = 0;
      while (!C.GetRecord(slot, true, false, record, dirForward))
        if (++attempt == 4) RaiseTableError(TRELSA_FILECORRUPT, C.GetProperTableName());
      if (record->GetStatus() == rsLive) ++live;
      C.PutRecord(record);
    }
    return live;
  }

  void Copy(const std::string& newDataDirectoryName, const std::string& newTableName, bool copyIndexes,
            bool copyData) {
    TDataSession& session = *C.GetDataSession();
    TJobDirectory destination;
    OpenDestination(session, newDataDirectoryName, destination);
    // The copy keeps the fields that are not hidden, in order; computed ones become plain fields.
    std::vector<TFieldDefinition> fields;
    std::vector<uint16_t> sourceFields;
    std::map<uint16_t, uint16_t> newNumbers;
    for (uint16_t pos = 1; pos <= C.GetFieldCount(); ++pos) {
      const TFieldDefinition& f = *C.GetFieldDefinition(pos);
      if (f.Hidden) continue;
      TFieldDefinition copy = f;
      copy.ExpressionField = false;
      copy.ExpressionTokens = nullptr;
      copy.FieldNum = static_cast<uint16_t>(fields.size() + 1);
      if (!f.ExpressionField) newNumbers.emplace(f.FieldNum, copy.FieldNum);
      fields.push_back(std::move(copy));
      sourceFields.push_back(pos);
    }
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    uint8_t indexCount = 0;
    if (copyIndexes) {
      TDataTable& table = *C.FDataTable;
      auto mapped = [&](const TIndexDefinition& stored, bool dropMissing, TIndexDefinition& result) {
        result = stored;
        result.KeyFields.fill(0);
        result.KeyDescendingFields.fill(false);
        int kept = 0;
        for (int k = 0; k < kMaxKeyFields && stored.KeyFields[static_cast<size_t>(k)] != 0; ++k) {
          const uint16_t number = stored.KeyFields[static_cast<size_t>(k)];
          uint16_t target = number;
          if (number != kRecordIDFieldNum && number != kRecordHashFieldNum) {
            auto it = newNumbers.find(number);
            if (it == newNumbers.end()) {
              if (dropMissing) return false;
              continue;
            }
            target = it->second;
          }
          result.KeyFields[static_cast<size_t>(kept)] = target;
          result.KeyDescendingFields[static_cast<size_t>(kept)] = stored.KeyDescendingFields[static_cast<size_t>(k)];
          ++kept;
        }
        result.KeyFieldCount = static_cast<uint8_t>(kept);
        return true;
      };
      TIndexDefinition primary;
      if (mapped(*table.GetIndexDefinition(0), true, primary)) indexes[0] = primary;
      for (int p = 1; p <= C.GetIndexCount(); ++p) {
        TIndexDefinition secondary;
        if (mapped(*table.GetIndexDefinition(p), true, secondary)) indexes[static_cast<size_t>(++indexCount)] = secondary;
      }
      TIndexDefinition text;
      mapped(*table.GetIndexDefinition(kTextIndexPos), false, text);
      indexes[kTextIndexPos] = text;
    }
    // The source's read lock is held for the whole copy. A read of the cursor that only looked for
    // changes still counts one hold down when it ends, so the copy's hold stands far above what its
    // reads can bring down, and is set back exactly at the end.
    constexpr int kHoldSlack = 1 << 30;
    const int holdsBefore = C.FReadLockCount;
    C.ReadLockTable();
    C.FReadLockCount += kHoldSlack;
    struct TUnlock {
      TDataCursor& C;
      int Holds;
      ~TUnlock() noexcept(false) {
        C.FReadLockCount = Holds + 1;
        try {
          C.ReadUnlockTable();
        } catch (const std::exception&) {
          if (std::uncaught_exceptions() == 0) throw;
        }
      }
    } unlock{C, holdsBefore};
    TOwnedCursor target =
        CreateTarget(C, *destination.Get(), newTableName, std::move(fields), indexCount, indexes, copyData);
    if (!copyData) return;
    try {
      TJobProgress progress([this](uint16_t percent) { C.DoProgress(percent); }, C.GetProgressPercent());
      std::vector<uint8_t> record(target->GetRecordSize(), 0);
      const int64_t total = C.GetRecordCount();
      int64_t done = 0;
      C.SetToBegin();
      while (C.GetNextRecord(nullptr) == 0) {
        ++done;
        // Computed values are copied as they are now, as plain data.
        C.CalcExpressionFields(C.FCurrentRecord.data());
        CopyRecord(C, C.FCurrentRecord.data(), sourceFields, *target, record);
        progress.Advance(done, total);
      }
      target->FDataTable->SetLastAutoIncID(C.GetLastAutoIncID());
      target->FDataTable->SetLastRecordID(C.GetLastRecordID());
      progress.Finish();
      target->CloseCursor(false);
    } catch (...) {
      DiscardRebuiltTable(*target);
      throw;
    }
  }

 private:
  void OpenDestination(TDataSession& session, const std::string& requested, TJobDirectory& destination) {
    std::string name = StripTrailingDelimiters(NormalizePathDelimiters(requested));
    TDataDirectory& own = *C.FDataDirectory;
    if (session.GetIsServer()) {
      if (name.empty()) name = own.GetName();
      while (!name.empty() && name.front() == '/') name.erase(0, 1);
      std::string path;
      session.DoGetPath(name, path);
      destination.Open(session, name, path);
      int32_t rights = 0;
      session.DoGetRights(name, rights);
      destination.Get()->SetServerRights(rights);
      session.DoCheckRights(destination.Get(), kCreateRight);
      return;
    }
    if (name.empty()) name = own.GetInMemory() ? own.GetName() : own.GetDirectory();
    if (IsMemoryDirectory(name)) {
      std::string path;
      session.DoGetPath(name, path);
      destination.Open(session, name, path);
    } else {
      destination.Open(session, name, name);
    }
  }

  TDataCursor& C;
  // One block's data on its way from the source's BLOB file to the copy's.
  std::vector<uint8_t> FBlobBytes;
};

int32_t TDataCursor::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups, bool sendProgress) {
  // Progress travels only to a server; here the callback that is set is called.
  (void)sendProgress;
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (GetIsRemote()) return RemoteOptimizeTable(optimizeIndexName, suppressBackups, sendProgress);
  return TTableRebuild(*this).Optimize(optimizeIndexName, suppressBackups);
}

void TDataCursor::CopyTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                            bool copyIndexes, bool sendProgress, bool copyData) {
  (void)sendProgress;
  CheckTransaction();
  CheckOpen();
  if (GetIsRemote()) return RemoteCopyTable(newDataDirectoryName, newTableName, copyIndexes, sendProgress, copyData);
  TTableRebuild(*this).Copy(newDataDirectoryName, newTableName, copyIndexes, copyData);
}

void TDataCursor::EmptyTable() {
  CheckTransaction();
  CheckOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (GetIsRemote()) return RemoteEmptyTable();
  // The parameters live in the index file, which is truncated: read now, written again when the
  // cursor closes. A table without a text index whose chain holds the defaults (or that has no
  // chain) is left without one: reading no chain gives the defaults. Emptying a reused result per
  // statement then costs no chain read and write.
  const TIndexDefinition* text = FTable->GetIndexDefinition(kTextIndexPos);
  const bool hasTextIndex = text != nullptr && text->KeyFieldCount > 0 && text->KeyFields[0] != 0;
  bool keepParams = true;
  if (!FTextParamsRead && !hasTextIndex) {
    if (FDataTable->Index().GetDataRootPageNumber(kTextIndexPos) == 0) {
      keepParams = false;
    } else {
      GetTextIndexParams();
      keepParams = !SameTextParams(FTextParams, DefaultTextParams());
    }
  }
  if (keepParams) GetTextIndexParams();
  FreeAllBlobs(true, true);
  FDataTable->EmptyTable();
  if (keepParams) FTextParamsDirty = true;
  // The truncated files and their headers reach the disk together.
  FlushBuffers(true, false, true, true, FDataTable->GetBlobFieldCount() > 0);
  TTableRead gate(*this);
  RefreshRangeAndFilters();
  SetToBegin();
}

void TDataCursor::EmptyIndex() {
  Table().EmptyIndex();
  FCurrentPage = std::make_unique<TPage>(FTable->GetIndexFile());
}

}  // namespace trelsa

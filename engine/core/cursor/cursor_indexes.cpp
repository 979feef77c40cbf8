// Whole indexes: selecting the current one, adding an index to a table that holds records,
// deleting indexes, rebuilding the automatic primary index, space statistics and dumps, and keeping
// range, filters and position consistent after the index or the data changed.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_bulkappend.h"
#include "engine/core/cursor/cursor_internal.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/oslayer.h"

namespace trelsa {

namespace {

constexpr int kPageReadAttempts = 4;

// Selects an index position for the length of a job and the previous one again at its end.
class TKeepIndexPos {
 public:
  explicit TKeepIndexPos(TDataCursor& cursor) : FCursor(cursor), FPos(cursor.GetIndexPos()) {}
  ~TKeepIndexPos() noexcept(false) {
    if (FPos >= kIndexPositions && FPos != kPhysicalOrderPos) return;  // no index was selected
    try {
      // An index deleted meanwhile leaves the cursor on the primary index.
      FCursor.SelectIndexPos(FPos == kPhysicalOrderPos || FCursor.IndexPositionInUse(FPos) ? FPos : 0);
    } catch (const std::exception&) {
      if (std::uncaught_exceptions() == 0) throw;
    }
  }

 private:
  TDataCursor& FCursor;
  uint8_t FPos;
};

}  // namespace

// ---- Selecting ----

void TDataCursor::SetIndexPos(uint8_t value) {
  if (value == FIndexPos) return;
  if (GetIsRemote()) {
    // The server's cursor must change order too: an index goes by its name; an order the
    // protocol cannot name is refused rather than left to differ between the two sides.
    const TIndexDefinition* d = value < kIndexPositions && IndexPositionInUse(value) ? FTable->GetIndexDefinition(value) : nullptr;
    if (d == nullptr) RaiseError(TRELSA_INVALIDINDEXNAME, std::to_string(value));
    return RemoteSetIndexName(d->IndexName, value);
  }
  TTableRead gate(*this);
  ClearRange();
  SelectIndexPos(value);
  UpdateFiltersInEffect();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TDataCursor::SetIndexName(const std::string& name) {
  if (!GetIsPhysicalNavigation() && FIndexPos < kIndexPositions && SameName(name, FIndexName)) return;
  const int count = GetIndexCount();
  for (int p = 0; p <= count && p <= kMaxSecondaryIndexes; ++p) {
    const TIndexDefinition* d = FTable->GetIndexDefinition(static_cast<uint8_t>(p));
    if (d != nullptr && SameName(d->IndexName, name)) {
      if (GetIsRemote()) return RemoteSetIndexName(name, static_cast<uint8_t>(p));
      SetIndexPos(static_cast<uint8_t>(p));
      return;
    }
  }
  RaiseError(TRELSA_INVALIDINDEXNAME, name);
}

bool TDataCursor::IndexPositionInUse(uint8_t position) const {
  return position == 0 || position == kTextIndexPos || (position >= 1 && position <= GetIndexCount());
}

bool TDataCursor::IndexIsUnique(uint8_t position) const {
  const TIndexDefinition* d = FTable->GetIndexDefinition(position);
  return d != nullptr && d->KeyUnique;
}

void TDataCursor::SetRangeBeginKey(const uint8_t* key) {
  FBeginBuffer.fill(0);
  std::memcpy(FBeginBuffer.data(), key, std::min<size_t>(FKeySize, FBeginBuffer.size()));
}

void TDataCursor::SetRangeEndKey(const uint8_t* key) {
  FEndBuffer.fill(0);
  std::memcpy(FEndBuffer.data(), key, std::min<size_t>(FKeySize, FEndBuffer.size()));
}

void TDataCursor::ClearRange() {
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
  FBeginSequenceNumber = 1;
  FEndSequenceNumber = FTable != nullptr ? FTable->GetTotalRecordCount() : 0;
  FRangeInEffect = false;
}

// ---- Adding indexes ----

void TDataCursor::AddPrimaryIndex(const TIndexDefinition& newIndexDefinition, bool suppressKeyViolation,
                                  bool sendProgress, bool sendDataLost) {
  AddIndex(newIndexDefinition, true, suppressKeyViolation, sendProgress, sendDataLost);
}

void TDataCursor::AddSecondaryIndex(const TIndexDefinition& newIndexDefinition, bool suppressKeyViolation,
                                    bool sendProgress, bool sendDataLost) {
  AddIndex(newIndexDefinition, false, suppressKeyViolation, sendProgress, sendDataLost);
}

void TDataCursor::AddIndex(const TIndexDefinition& newIndexDefinition, bool primary, bool suppressKeyViolation,
                           bool sendProgress, bool sendDataLost) {
  // A cursor whose open failed keeps its exclusive flag; it has no table to add to.
  CheckOpen();
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  TIndexDefinition definition = newIndexDefinition;
  const std::string errorName = primary ? std::string("Primary") : definition.IndexName;
  int keySize = 0;
  int fieldCount = 0;
  while (fieldCount < kMaxKeyFields && definition.KeyFields[static_cast<size_t>(fieldCount)] != 0) {
    const TFieldDefinition* field =
        FTable->GetPhysicalFieldDefinition(definition.KeyFields[static_cast<size_t>(fieldCount)]);
    if (field == nullptr) RaiseError(TRELSA_INVALIDKEY, errorName);
    keySize += GetFieldKeySize(*field) + 1;
    ++fieldCount;
  }
  const int pageLimit = (FDataTable->Index().GetPageSize() - static_cast<int>(kPageHeaderSize)) / 3;
  if (keySize > kMaxKeySize || keySize > pageLimit || (!primary && keySize == 0)) RaiseError(TRELSA_INVALIDKEY, errorName);
  if (!primary && !definition.KeyUnique) keySize += 4;
  definition.KeySize = static_cast<uint16_t>(keySize);
  definition.KeyFieldCount = static_cast<uint8_t>(fieldCount);
  if (primary) definition.KeyUnique = true;
  // A remote table keeps the definition as the server completes it: with its key size.
  if (GetIsRemote()) return RemoteAddIndex(definition, primary, sendProgress, sendDataLost);

  InternalBackupIndex(FDataDirectory);
  const uint8_t previousPos = FIndexPos;
  bool completed = true;
  try {
    std::vector<uint8_t> keyedIndexes;
    const int secondaries = GetIndexCount();
    uint8_t position = 0;
    if (primary) {
      // The automatic index's tree goes back to the free chain before position 0 gets the new
      // definition: keys of another size must never meet in one tree.
      if (GetAutoPrimaryIndex()) DeleteIndexByPos(0, false, false);
      FDataTable->AddPrimaryIndex(definition);
      FDataTable->SetRootPageNumber(0, 0);
      for (int p = 1; p <= secondaries; ++p) keyedIndexes.push_back(static_cast<uint8_t>(p));
    } else {
      FDataTable->AddSecondaryIndex(definition);
      position = static_cast<uint8_t>(GetIndexCount());
      FDataTable->SetRootPageNumber(position, 0);
      for (int p = 0; p < position; ++p) keyedIndexes.push_back(static_cast<uint8_t>(p));
    }
    std::vector<int32_t> removals;
    if (FTable->GetTotalRecordCount() > 0 || GetPhysicalRecordsUsed() > 0)
      completed = BuildIndexKeys(position, suppressKeyViolation, sendProgress, sendDataLost, removals);
    // Removals wait until the build is known to stand: a stopped build puts the old index file
    // back, and records removed meanwhile would have left its keys naming freed slots.
    if (completed) {
      for (int32_t slot : removals) {
        TRecord* record = nullptr;
        int attempt = 0;
        while (!GetRecord(slot, false, false, record, dirNone))
          if (++attempt == kPageReadAttempts) RaiseError(TRELSA_FILECORRUPT);
        try {
          RemoveRecord(record, keyedIndexes);
        } catch (...) {
          PutRecord(record);
          throw;
        }
        PutRecord(record);
      }
      // The new index reaches the disk before its backup is dropped.
      FlushBuffers(true, false, true, true, FDataTable->GetBlobFieldCount() > 0);
    }
  } catch (...) {
    try {
      InternalRestoreIndex(FDataDirectory, false, true);
      FreeBuffers(false, true, true);
      if (previousPos < kIndexPositions || previousPos == kPhysicalOrderPos) SelectIndexPos(previousPos);
    } catch (const std::exception&) {
      // The build's own error is the one to report.
    }
    throw;
  }
  if (completed) {
    InternalRestoreIndex(FDataDirectory, true, true);
  } else {
    InternalRestoreIndex(FDataDirectory, false, true);
    FreeBuffers(false, true, true);
  }
  ClearRange();
  SelectIndexPos(previousPos < kIndexPositions || previousPos == kPhysicalOrderPos ? previousPos : 0);
  UpdateFiltersInEffect();
  TTableRead gate(*this);
  RefreshRangeAndFilters();
  SetToBegin();
}

bool TDataCursor::BuildIndexKeys(uint8_t position, bool suppressKeyViolation, bool sendProgress, bool sendDataLost,
                                 std::vector<int32_t>& removals) {
  const int32_t used = GetPhysicalRecordsUsed();
  const uint16_t step = std::max<uint16_t>(1, GetProgressPercent());
  int lastPercent = 0;
  bool stopAsking = false;
  std::vector<uint8_t> record(FRecordSize);
  // The two flags only travel to a server, which then reports back; here the callbacks that are
  // set are called (an unset one answers "continue").
  (void)sendProgress;
  (void)sendDataLost;
  auto ask = [&](uint8_t cause, const std::string& context) {
    bool cont = true;
    if (!stopAsking) DoDataLost(cause, context, cont, stopAsking);
    return cont;
  };
  // The records are read once in physical order and their keys sorted; the tree is then filled
  // from the sorted keys. Progress follows the reading, its last step coming once the tree stands.
  TSortedIndexBuild build(*this, {position});
  for (int32_t slot = 1; slot <= used; ++slot) {
    SelectIndexPos(kPhysicalOrderPos);
    TRecord* cached = nullptr;
    int attempt = 0;
    while (!GetRecord(slot, true, true, cached, dirForward))
      if (++attempt == kPageReadAttempts) RaiseError(TRELSA_FILECORRUPT);
    std::memcpy(record.data(), cached->Data(), std::min(record.size(), cached->Size()));
    PutRecord(cached);
    if (GetRecordStatus(record.data()) != rsDeleted) {
      bool failed = false;
      try {
        build.Add(record.data(), slot);
      } catch (const std::exception&) {
        failed = true;
      }
      // A record whose key cannot be made stays out of the index; the question comes outside the
      // handler, so that a callback's own error leaves the build as any error does.
      if (failed && !ask(dlUnknown, std::string())) {
        SelectIndexPos(kPhysicalOrderPos);
        return false;
      }
    }
    const int percent = static_cast<int>(static_cast<int64_t>(slot) * 100 / used);
    if (percent >= lastPercent + step && percent < 100) {
      DoProgress(static_cast<uint16_t>(percent));
      lastPercent = percent;
    }
  }
  // Of records sharing the key of a unique index the first in physical order keeps it; each later
  // one is the insert's key violation, and leaves the table once the build stands.
  std::string violated;
  for (const TSortedIndexBuild::TDuplicate& duplicate : build.FindDuplicates()) {
    if (!suppressKeyViolation) {
      if (violated.empty()) {
        SelectIndexPos(position);
        violated = FIndexName.empty() ? std::string("Primary") : FIndexName;
        SelectIndexPos(kPhysicalOrderPos);
      }
      if (!ask(dlKeyViolation, violated)) {
        SelectIndexPos(kPhysicalOrderPos);
        return false;
      }
    }
    removals.push_back(duplicate.Slot);
  }
  build.Build(removals);
  DoProgress(100);
  return true;
}

// Around a build the index file is set aside by the table object, in the cursor's own database.
void TDataCursor::InternalBackupIndex(TDataDirectory* tempDataDirectory) {
  FDataTable->InternalBackupIndex(tempDataDirectory);
}

void TDataCursor::InternalRestoreIndex(TDataDirectory* tempDataDirectory, bool removeOnly, bool removeBackup) {
  FDataTable->InternalRestoreIndex(tempDataDirectory, removeOnly, removeBackup);
}

// ---- Deleting indexes ----

void TDataCursor::DeleteIndex(const std::string& deleteIndexName) {
  CheckOpen();
  CheckExclusive();
  CheckNotReadOnly();
  const int count = GetIndexCount();
  int found = -1;
  for (int p = 0; p <= count && p <= kMaxSecondaryIndexes && found < 0; ++p) {
    const TIndexDefinition* d = FTable->GetIndexDefinition(static_cast<uint8_t>(p));
    if (d != nullptr && SameName(d->IndexName, deleteIndexName)) found = p;
  }
  if (found < 0) RaiseError(TRELSA_INVALIDINDEXNAME, deleteIndexName);
  if (GetIsRemote()) return RemoteDeleteIndex(deleteIndexName, static_cast<uint8_t>(found));
  ClearRange();
  DeleteIndexByPos(static_cast<uint8_t>(found), true, true);
  SelectIndexPos(0);
  UpdateFiltersInEffect();
  TTableRead gate(*this);
  RefreshRangeAndFilters();
  SetToBegin();
}

void TDataCursor::DeleteIndexByPos(uint8_t curIndexPos, bool addPrimaryIfNeeded, bool adjustIndexDefinitions) {
  const bool wasAuto = GetAutoPrimaryIndex();
  if ((curIndexPos >= 1 && curIndexPos <= GetIndexCount()) || (curIndexPos == 0 && !wasAuto) ||
      (curIndexPos == 0 && !adjustIndexDefinitions && !addPrimaryIfNeeded)) {
    TKeepIndexPos keep(*this);
    SelectIndexPos(curIndexPos);
    const int32_t root = GetRootPageNumber();
    if (root != 0) {
      FreeIndexPages(root);
      SetRootPageNumber(0);
    }
  }
  if (!(curIndexPos == 0 && wasAuto)) FDataTable->DeleteIndex(curIndexPos, adjustIndexDefinitions);
  if (curIndexPos == 0 && !wasAuto && addPrimaryIfNeeded) {
    TKeepIndexPos keep(*this);
    SelectIndexPos(0);
    RebuildPrimaryIndex();
  }
}

void TDataCursor::DeleteAllIndexes() {
  CheckOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (GetIsRemote()) return RemoteDeleteAllIndexes();
  ClearRange();
  for (int p = GetIndexCount(); p >= 0; --p) DeleteIndexByPos(static_cast<uint8_t>(p), true, true);
  SelectIndexPos(0);
  UpdateFiltersInEffect();
  TTableRead gate(*this);
  RefreshRangeAndFilters();
  SetToBegin();
}

void TDataCursor::FreeIndexPages(int32_t pageNum) {
  std::function<void(int32_t, int)> freePage = [&](int32_t number, int depth) {
    if (depth > kMaxIndexLevels) RaiseIndexCorrupt();
    std::vector<int32_t> children;
    TPage* page = ReadWritePage(number);
    if (!page->IsLeaf())
      for (int k = 1; k <= page->GetNumberOfKeys(); ++k) children.push_back(page->GetRecordNumber(k));
    PutPage(page);
    for (int32_t child : children) freePage(child, depth + 1);
    page = ReadWritePage(number);
    PushFreePage(page);
    PutPage(page);
  };
  freePage(pageNum, 1);
}

// ---- The automatic primary index ----

void TDataCursor::RecreatePrimaryIndex() {
  WriteLockTable();
  const bool locked = true;
  struct TUnlock {
    TDataCursor* C;
    bool Locked;
    ~TUnlock() noexcept(false) {
      if (!Locked) return;
      try {
        C->WriteUnlockTable();
      } catch (const std::exception&) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } unlock{this, locked};
  FDataTable->SetIndexDefinition(0, MakeAutoPrimaryIndex());
  FDataTable->SetRootPageNumber(0, 0);
  RebuildPrimaryIndex();
  TIndexDefinition text;
  CompleteTextIndexDefinition(text);
  FDataTable->SetIndexDefinition(kTextIndexPos, text);
  FlushBuffers(true, false, false, true, false);
}

// The keys of the live records, read once in physical order (slots the cache does not hold copied
// out of windows read in one transfer), sorted and filled into the tree bottom up. A record ID
// that repeats (a damaged table) keeps both entries, as inserts would.
void TDataCursor::RebuildPrimaryIndex() {
  TKeepIndexPos keep(*this);
  const int32_t used = GetPhysicalRecordsUsed();
  TBufferedFile& file = *FDataTable->GetDataFile();
  const int32_t window = TBufferedFile::PassWindowBlocks(file.GetIOBlockSize());
  std::vector<uint8_t> record(FTable->GetPhysicalRecordSize());
  TSortedIndexBuild build(*this, {0});
  build.ExpectRecords(used);
  int32_t live = 0;
  for (int32_t slot = 1; slot <= used; ++slot) {
    const int32_t span = std::max(1, std::min(window, used - slot + 1));
    if (file.CopyBlock(this, slot, record.data(), record.size(), span) != TBufferedFile::pcCopied) {
      TRecord* cached = nullptr;
      int attempt = 0;
      while (!GetRecord(slot, true, true, cached, dirForward))
        if (++attempt == kPageReadAttempts) RaiseError(TRELSA_FILECORRUPT);
      std::memcpy(record.data(), cached->Data(), std::min(record.size(), cached->Size()));
      PutRecord(cached);
    }
    if (GetRecordStatus(record.data()) == rsDeleted) continue;
    ++live;
    build.Add(record.data(), slot);
  }
  FTable->SetTotalRecordCount(live);
  build.Build({}, true);
}

// ---- Statistics and dumps ----

void TDataCursor::WalkIndexPages(int32_t pageNum, int depth, const std::function<void(TPage*)>& visit) {
  if (depth > kMaxIndexLevels) RaiseIndexCorrupt();
  std::vector<int32_t> children;
  TPage* page = ReadWritePage(pageNum);
  try {
    visit(page);
    if (!page->IsLeaf())
      for (int k = 1; k <= page->GetNumberOfKeys(); ++k) children.push_back(page->GetRecordNumber(k));
  } catch (...) {
    PutPage(page);
    throw;
  }
  PutPage(page);
  for (int32_t child : children) WalkIndexPages(child, depth + 1, visit);
}

void TDataCursor::GetIndexSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int32_t& internalSpace,
                                     int32_t& externalCount, int32_t& externalSpace, int32_t& keyCount) {
  internalCount = internalSpace = externalCount = externalSpace = keyCount = 0;
  if (!IndexPositionInUse(indexPosToCheck)) return;
  ReadLockTable();
  struct TUnlock {
    TDataCursor* C;
    ~TUnlock() { C->ReadUnlockTable(); }
  } unlock{this};
  TKeepIndexPos keep(*this);
  SelectIndexPos(indexPosToCheck);
  const int32_t root = GetRootPageNumber();
  if (root == 0) return;
  WalkIndexPages(root, 1, [&](TPage* page) {
    const int32_t keys = page->GetNumberOfKeys();
    if (!page->IsLeaf()) {
      ++internalCount;
      internalSpace += keys * (FKeySize + 8);
    } else {
      ++externalCount;
      externalSpace += FKeyCompressionType != icNone ? page->GetCompressedSize() : keys * (FKeySize + 4);
      keyCount += keys;
    }
  });
}

void TDataCursor::GetIndexFreeSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int32_t& internalSpace,
                                         int32_t& externalCount, int32_t& externalSpace) {
  internalCount = internalSpace = externalCount = externalSpace = 0;
  if (!IndexPositionInUse(indexPosToCheck)) return;
  ReadLockTable();
  struct TUnlock {
    TDataCursor* C;
    ~TUnlock() { C->ReadUnlockTable(); }
  } unlock{this};
  TKeepIndexPos keep(*this);
  SelectIndexPos(indexPosToCheck);
  const int32_t root = GetRootPageNumber();
  if (root == 0) return;
  const int32_t bufferSize = FTable->GetIndexPageSize() - static_cast<int32_t>(kPageHeaderSize);
  WalkIndexPages(root, 1, [&](TPage* page) {
    const int32_t keys = page->GetNumberOfKeys();
    if (!page->IsLeaf()) {
      ++internalCount;
      internalSpace += bufferSize - keys * (FKeySize + 8);
    } else {
      ++externalCount;
      const bool packed = FKeyCompressionType != icNone && keys > page->GetMaximumKeys();
      externalSpace += bufferSize - (packed ? page->GetCompressedSize() : keys * (FKeySize + 4));
    }
  });
}

std::string TDataCursor::DumpIndex(uint8_t indexPosToDump) {
  std::string text;
  if (!IndexPositionInUse(indexPosToDump)) return text;
  ReadLockTable();
  struct TUnlock {
    TDataCursor* C;
    ~TUnlock() { C->ReadUnlockTable(); }
  } unlock{this};
  TKeepIndexPos keep(*this);
  SelectIndexPos(indexPosToDump);
  const int32_t root = GetRootPageNumber();
  if (root == 0) return text;
  static const char* const kTitles[] = {"\r\n\r\nRoot Page # ", "\r\n\r\nInternal Page # ", "\r\n\r\nExternal Page # ",
                                        "\r\n\r\nRoot/External Page # "};
  const std::string rule(30, '=');
  try {
    WalkIndexPages(root, 1, [&](TPage* page) {
      const uint8_t type = page->GetPageType();
      text += type <= ptRootLeaf ? kTitles[type] : "\r\n\r\nPage # ";
      text += std::to_string(page->GetNumber()) + "\r\n" + rule + "\r\nKey Count: " +
              std::to_string(page->GetNumberOfKeys()) + "\r\nTotal Page Size: " +
              std::to_string(page->GetCompressedSize()) + "\r\n" + rule + "\r\n";
      for (int k = 1; k <= page->GetNumberOfKeys(); ++k) {
        const uint8_t* key = page->GetKey(k);
        text.append(reinterpret_cast<const char*>(key), strnlen(reinterpret_cast<const char*>(key), FKeySize));
        text += "\r\n\r\nRow/Page Pointer: " + std::to_string(page->GetRecordNumber(k)) + "\r\n\r\n";
      }
    });
  } catch (const ETRELSAEngineError&) {
    // A dump is a diagnostic: a damaged page ends it with what was read so far, which is what the
    // reader of the dump needs to see where the tree breaks.
  }
  return text;
}

// ---- Keeping the cursor consistent ----

void TDataCursor::RefreshRangeAndFilters() {
  CalcRangeSequenceNumbers();
  if (FFiltersInEffect) {
    UpdateAllFilterBitmaps();
    UpdateFilterRecordCount();
    BuildFilterKeys();
  }
}

void TDataCursor::RefreshRangeAndFilterUpdate(int32_t recordUpdated, const uint8_t* recordBuffer,
                                              const uint8_t* oldRecordBuffer) {
  // The write moved through the indexes with SelectIndexPos, which leaves filters out of effect.
  UpdateFiltersInEffect();
  CalcRangeSequenceNumbers();
  if (FFiltersInEffect) {
    UpdateRecordInFilters(recordUpdated, recordBuffer);
    UpdateFilterRecordCount();
    UpdateFilterKey(recordUpdated, recordBuffer, oldRecordBuffer);
  }
}

void TDataCursor::RefreshRangeAndFilterDelete(int32_t recordDeleted, const uint8_t* recordBuffer) {
  UpdateFiltersInEffect();
  CalcRangeSequenceNumbers();
  if (FFiltersInEffect) {
    DeleteRecordFromFilters(recordDeleted);
    UpdateFilterRecordCount();
    DeleteFilterKey(recordBuffer);
  }
}

void TDataCursor::RepositionCurrentRecord() {
  if (GetIsPhysicalNavigation()) {
    FSequenceNumber = 0;
    RepositionPhysical();
  } else {
    RepositionOnCurrentKey();
  }
  RefreshCurrentRecord(dirNone);
  VerifyCurrentRecord(dirNone);
}

void TDataCursor::VerifyCurrentRecord(uint8_t direction) {
  bool forward = direction != 2;
  bool turned = false;
  // A repositioning (after a write, say) that finds its record gone reads the neighbour it lands
  // on alone: the cursor's next moves read ahead from there themselves, and a read-ahead here
  // would fill buffers, inside a transaction in place of ones the next moves still need, for
  // records those moves read again anyway. A longer search reads ahead as a move does.
  bool readAlone = direction == dirNone;
  // Each pass moves one record or turns once; the number of records bounds the passes.
  for (int64_t pass = 0; pass <= static_cast<int64_t>(GetPhysicalRecordsUsed()) + 2; ++pass) {
    if ((FBOF && FEOF) || FCurRecordNumber <= 0) return;
    if (VerifyRangeAndFilters(FCurRecordNumber, FCurrentRecord.data())) return;
    UpdateFilterRecordCount();
    const int32_t before = FCurRecordNumber;
    SkipRecords(forward ? 1 : -1);
    RefreshCurrentRecord(readAlone ? dirNone : forward ? dirForward : 2);
    readAlone = false;
    if ((FBOF && FEOF)) return;
    if (FCurRecordNumber == before) {
      // The end in this direction: search the other way, then keep the end flag of the first search.
      if (turned) {
        ClearPosition();
        RefreshCurrentRecord(dirNone);
        return;
      }
      turned = true;
      const bool wasForward = forward;
      forward = !forward;
      SkipRecords(forward ? 1 : -1);
      RefreshCurrentRecord(forward ? dirForward : 2);
      if (wasForward) {
        FEOF = true;
      } else {
        FBOF = true;
      }
    }
  }
  ClearPosition();
}

void TDataCursor::CheckError(uint16_t errorCode, const std::string& errorMsg) {
  if (errorCode == 0) return;
  TErrorContext context;
  context.TableName = GetProperTableName();
  context.Message = errorMsg;
  if (FDataDirectory != nullptr) context.DatabaseName = FDataDirectory->GetProperDataDirectoryName();
  RaiseTableError(errorCode, context);
}

}  // namespace trelsa

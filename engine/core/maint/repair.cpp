// Verifying and repairing a table: the three headers, the full-text parameters, every record's ID,
// status and checksum, every BLOB chain, every index entry and tree, the free chains of records,
// pages and blocks, and the header counters. Each finding is one log line; a repair mends what it
// finds and rebuilds the indexes from the records when they cannot be trusted.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_bulkappend.h"
#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/maint/progress.h"
#include "engine/core/maint/upkeep_internal.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/enginefile.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/localestringlist.h"
#include "engine/foundation/oslayer.h"
#include "platform/rtl/formats.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

namespace {

constexpr int kReadAttempts = 4;
std::atomic<int64_t> GRebuildMemoryLimit{int64_t(512) << 20};

std::string ErrorText(const std::exception& e) { return e.what(); }

// A cached record held for the length of one step.
class THeldRecord {
 public:
  explicit THeldRecord(TDataCursor& cursor) : FCursor(cursor) {}
  ~THeldRecord() { Release(); }
  THeldRecord(const THeldRecord&) = delete;
  THeldRecord& operator=(const THeldRecord&) = delete;
  TRecord* Read(int32_t slot) {
    Release();
    for (int attempt = 0; attempt < kReadAttempts; ++attempt)
      if (FCursor.GetRecord(slot, true, true, FRecord, dirForward)) return FRecord;
    FRecord = nullptr;
    RaiseTableError(TRELSA_FILECORRUPT, FCursor.GetProperTableName());
  }
  void Release() {
    if (FRecord != nullptr) FCursor.PutRecord(FRecord);
    FRecord = nullptr;
  }
  TRecord* Get() const { return FRecord; }

 private:
  TDataCursor& FCursor;
  TRecord* FRecord = nullptr;
};

// A page of the current index, held while it is looked at.
class THeldPage {
 public:
  explicit THeldPage(TDataCursor& cursor) : FCursor(cursor) {}
  ~THeldPage() { Release(); }
  THeldPage(const THeldPage&) = delete;
  THeldPage& operator=(const THeldPage&) = delete;
  void Release() { FCursor.PutPage(FPage); }
  bool Read(int32_t number) {
    FCursor.PutPage(FPage);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt)
      if (FCursor.GetPage(number, FPage)) return true;
    return false;
  }
  TPage* operator->() const { return FPage; }
  TPage* Get() const { return FPage; }

 private:
  TDataCursor& FCursor;
  TPage* FPage = nullptr;
};

// One record slot as the pass over every slot sees it. The slots the cache does not hold are copied
// a batch at a time out of windows of slots read in one transfer, without buffers of their own, and
// their record hashes made together; a cached slot (a change of this run, or a read of the free
// chain) is used where it is. A change is made to the cached record, taken at the first change:
// nothing else writes the table meanwhile, so its bytes are the copy's.
class TSlotRecord {
 public:
  explicit TSlotRecord(TDataCursor& cursor)
      : FCursor(cursor),
        FFile(*cursor.GetDataTable()->GetDataFile()),
        FStride(static_cast<size_t>(std::max(FFile.GetBufferSize(), 0))),
        FWindow(TBufferedFile::PassWindowBlocks(FFile.GetIOBlockSize())),
        FHash(TBulkAppend::PlanHash(cursor)) {}
  ~TSlotRecord() { Release(); }
  TSlotRecord(const TSlotRecord&) = delete;
  TSlotRecord& operator=(const TSlotRecord&) = delete;

  // Last: the last slot the pass reads, so that no window reads a slot beyond it.
  void Read(int32_t slot, int32_t last) {
    Release();
    FSlot = slot;
    if (slot < FBatchFirst || slot >= FBatchFirst + FBatchCount) LoadBatch(slot, last);
    const size_t i = static_cast<size_t>(slot - FBatchFirst);
    if (FCopied[i]) {
      FData = FBatch.data() + i * FStride;
      FSize = FStride;
      FDigest = FHashed ? &FDigests[i] : nullptr;
      return;
    }
    Take(true);
  }
  void Release() {
    if (FRecord != nullptr) FCursor.PutRecord(FRecord);
    FRecord = nullptr;
    FData = nullptr;
    FSize = 0;
    FDigest = nullptr;
  }
  bool Loaded() const { return FData != nullptr; }
  uint8_t* Data() const { return FData; }
  size_t Size() const { return FSize; }
  uint8_t GetStatus() const { return FData[kRecordStatusOffset]; }
  int32_t GetID() const { return TDataCursor::GetRecordID(FData); }
  // The record hash of the slot's bytes as read (a change to its header leaves it as it is).
  TMD5Digest Hash() const { return FDigest != nullptr ? *FDigest : FCursor.CalcRecordHash(FData); }
  // The cached record, to be changed.
  TRecord& Writable() {
    if (FRecord == nullptr) Take(false);
    return *FRecord;
  }

 private:
  static constexpr int32_t kBatch = 64;

  void LoadBatch(int32_t first, int32_t last) {
    FBatchFirst = first;
    FBatchCount = std::max(1, std::min(kBatch, last - first + 1));
    FBatch.resize(static_cast<size_t>(FBatchCount) * FStride);
    FCopied.assign(static_cast<size_t>(FBatchCount), false);
    FDigests.resize(static_cast<size_t>(FBatchCount));
    if (FStride == 0) return;
    int32_t copied = 0;
    for (int32_t i = 0; i < FBatchCount; ++i) {
      const int32_t slot = first + i;
      uint8_t* image = FBatch.data() + static_cast<size_t>(i) * FStride;
      const int32_t span = std::max(1, std::min(FWindow, last - slot + 1));
      if (FFile.CopyBlock(&FCursor, slot, image, FStride, span) != TBufferedFile::pcCopied) {
        std::memset(image, 0, FStride);
        continue;
      }
      FCopied[static_cast<size_t>(i)] = true;
      ++copied;
      // The number a read of the cached record puts in a live one.
      if (image[kRecordStatusOffset] != rsDeleted) TDataCursor::PutRecordNo(slot, image);
    }
    FHashed = false;
    if (copied == 0 || FHash.Length > FStride) return;
    try {
      TBulkAppend::HashRecords(FCursor, FHash, FBatch.data(), FStride, static_cast<size_t>(FBatchCount), FDigests.data(),
                               FHashImages);
      FHashed = true;
    } catch (const std::exception&) {
      // A hash that cannot be made is made again for each record, whose check reports the error.
    }
  }

  void Take(bool readAhead) {
    FData = nullptr;
    FDigest = nullptr;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt)
      if (FCursor.GetRecord(FSlot, readAhead, true, FRecord, dirForward)) {
        FData = FRecord->Data();
        FSize = FRecord->Size();
        return;
      }
    FRecord = nullptr;
    RaiseTableError(TRELSA_FILECORRUPT, FCursor.GetProperTableName());
  }

  TDataCursor& FCursor;
  TBufferedFile& FFile;
  size_t FStride;
  int32_t FWindow;
  TBulkAppend::THashPlan FHash;
  // Slots [FBatchFirst, FBatchFirst + FBatchCount): the copied ones' images and record hashes.
  int32_t FBatchFirst = 0;
  int32_t FBatchCount = 0;
  std::vector<uint8_t> FBatch;
  std::vector<bool> FCopied;
  std::vector<TMD5Digest> FDigests;
  bool FHashed = false;
  std::vector<uint8_t> FHashImages;
  int32_t FSlot = 0;
  TRecord* FRecord = nullptr;
  uint8_t* FData = nullptr;
  size_t FSize = 0;
  const TMD5Digest* FDigest = nullptr;
};

}  // namespace

void SetRebuildMemoryLimit(int64_t bytes) { GRebuildMemoryLimit = bytes; }

// ---- The tree of one index ----

namespace {

// The walk of one tree: the pages of each level in key order, with their sibling links and their
// first and last keys, so that each level can be checked as the chain that navigation follows.
class TTreeWalk {
 public:
  TTreeWalk(TDataCursor& cursor, TDataBitmap& visited, int32_t pagesUsed, int32_t recordsUsed)
      : FCursor(cursor), FVisited(visited), FPagesUsed(pagesUsed), FRecordsUsed(recordsUsed) {}

  bool Run(int32_t pageNumber, const uint8_t* parentKey, int64_t expected) {
    int64_t counted = 0;
    if (!Check(pageNumber, parentKey, expected, 1, counted)) return false;
    return CheckLevels();
  }

 private:
  struct TLevelPage {
    int32_t Number = 0;
    int32_t Left = 0;
    int32_t Right = 0;
    std::vector<uint8_t> FirstKey;
    std::vector<uint8_t> LastKey;
  };

  bool Check(int32_t number, const uint8_t* parentKey, int64_t expected, int depth, int64_t& counted) {
    if (depth > kMaxIndexLevels) return false;
    if (number < 1 || number > FPagesUsed) return false;
    if (FVisited.BitSetChecked(number)) return false;
    FVisited.SetBitChecked(number);
    const int keySize = FCursor.GetKeySize();
    THeldPage page(FCursor);
    if (!page.Read(number)) return false;
    const int keys = page->GetNumberOfKeys();
    if (keys == 0) return false;
    const uint8_t type = page->GetPageType();
    const bool typeFits = depth == 1 ? (type == ptRoot || type == ptRootLeaf) : (type == ptInternal || type == ptLeaf);
    if (!typeFits) return false;
    if (parentKey != nullptr && FCursor.CompareKeys(parentKey, page->GetKey(1), keySize) != 0) return false;
    for (int k = 2; k <= keys; ++k)
      if (FCursor.CompareKeys(page->GetKey(k - 1), page->GetKey(k), keySize) >= 0) return false;
    if (static_cast<int>(FLevels.size()) < depth) FLevels.resize(static_cast<size_t>(depth));
    TLevelPage entry;
    entry.Number = number;
    entry.Left = page->GetLeftNumber();
    entry.Right = page->GetRightNumber();
    entry.FirstKey.assign(page->GetKey(1), page->GetKey(1) + keySize);
    entry.LastKey.assign(page->GetKey(keys), page->GetKey(keys) + keySize);
    FLevels[static_cast<size_t>(depth - 1)].push_back(std::move(entry));
    int64_t total = 0;
    if (page->IsLeaf()) {
      if (FLeafDepth == 0) FLeafDepth = depth;
      if (FLeafDepth != depth) return false;
      for (int k = 1; k <= keys; ++k) {
        const int32_t record = page->GetRecordNumber(k);
        if (record < 1 || record > FRecordsUsed) return false;
      }
      total = keys;
    } else {
      struct TChild {
        int32_t Number;
        int64_t Count;
        std::vector<uint8_t> Key;
      };
      std::vector<TChild> children;
      for (int k = 1; k <= keys; ++k)
        children.push_back({page->GetRecordNumber(k), page->GetLowerKeyCount(k),
                             std::vector<uint8_t>(page->GetKey(k), page->GetKey(k) + keySize)});
      page.Release();  // the walk below holds one page per level at most
      for (const TChild& child : children) {
        int64_t below = 0;
        if (!Check(child.Number, child.Key.data(), child.Count, depth + 1, below)) return false;
        total += below;
      }
    }
    if (!FCursor.FNoKeyStatistics && total != expected) return false;
    counted = total;
    return true;
  }

  // Each level, left to right, is one chain: no left neighbour for the first page, no right one
  // for the last, each page the other's neighbour, and keys rising from page to page.
  bool CheckLevels() const {
    const int keySize = FCursor.GetKeySize();
    for (const std::vector<TLevelPage>& level : FLevels) {
      if (level.empty()) continue;
      if (level.front().Left != 0 || level.back().Right != 0) return false;
      for (size_t i = 0; i + 1 < level.size(); ++i) {
        if (level[i].Right != level[i + 1].Number || level[i + 1].Left != level[i].Number) return false;
        if (FCursor.CompareKeys(level[i].LastKey.data(), level[i + 1].FirstKey.data(), keySize) >= 0) return false;
      }
    }
    return true;
  }

  TDataCursor& FCursor;
  TDataBitmap& FVisited;
  int32_t FPagesUsed;
  int32_t FRecordsUsed;
  std::vector<std::vector<TLevelPage>> FLevels;
  int FLeafDepth = 0;
};

}  // namespace

bool TDataCursor::VerifyIndexPage(int32_t pageNum, const uint8_t* parentKey, int64_t expected) {
  TDataTable& table = Table();
  const int32_t pages = PagesInFile(table);
  TDataBitmap own;
  if (!FRunWideVisits) own.SetBitCount(pages);
  TTreeWalk walk(*this, FRunWideVisits ? FVisitedPages : own, pages, RecordsInFile(table));
  try {
    return walk.Run(pageNum, parentKey, expected);
  } catch (const ETRELSAEngineError&) {
    return false;
  }
}

// ---- The full-text words of one record ----

bool TDataCursor::VerifyTextIndexKeys(const uint8_t* recordBuffer, int32_t recordNumber) {
  const TIndexDefinition* text = FTable->GetIndexDefinition(kTextIndexPos);
  if (text == nullptr || text->KeyFieldCount == 0 || text->KeyFields[0] == 0) return true;
  GetTextIndexParams();
  TLocaleStringList stop;
  stop.SetLocaleID(FTable->GetLocaleID());
  for (const std::string& word : FTextParams.StopWords) stop.Add(word);
  TDataEngine& engine = GetDataSession()->GetDataEngine();
  const uint8_t saved = FIndexPos;
  struct TRestore {
    TDataCursor* C;
    uint8_t Pos;
    ~TRestore() noexcept(false) {
      if (std::uncaught_exceptions() == 0) C->SelectIndexPos(Pos);
    }
  } restore{this, saved};
  std::array<uint8_t, kKeyBufferSize> key{};
  for (int i = 0; i < kMaxKeyFields && i < text->KeyFieldCount && text->KeyFields[i] != 0; ++i) {
    const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(text->KeyFields[i]);
    if (f == nullptr) return false;
    std::string value;
    if (recordBuffer[f->Offset] != 0 && f->DataType == ftString) {
      const char* p = reinterpret_cast<const char*>(recordBuffer + f->Offset + 1);
      value.assign(p, strnlen(p, f->DataSize));
    } else if (f->DataType == ftBlob && DecodeInt32(recordBuffer + f->Offset + 1) != 0) {
      std::vector<uint8_t> image(recordBuffer, recordBuffer + FRecordSize);
      PutRecordNo(recordNumber, image.data());
      int32_t size = 0;
      OpenBlob(f->FieldNum, image.data(), 1, true, true, size);
      value.resize(static_cast<size_t>(std::max(size, 0)));
      int32_t got = 0;
      if (size > 0) GetBlob(f->FieldNum, image.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, got, true);
      value.resize(static_cast<size_t>(got));
      FreeBlob(f->FieldNum, image.data(), true, true);
    }
    const std::string filtered =
        engine.TextIndexFilter(GetProperTableName(), f->FieldName, value.data(), static_cast<int32_t>(value.size()));
    const std::vector<std::string> words = BuildTextWordList(f->FieldName, filtered, false);
    SelectIndexPos(kTextIndexPos);
    for (const std::string& word : words) {
      int index = 0;
      if (stop.Find(word, index)) continue;
      BuildTextKey(f->FieldNum, word, GetRecordID(recordBuffer), key.data());
      if (!FindKeyForRecord(key.data(), recordNumber)) return false;
    }
  }
  return true;
}

// ---- The run ----

class TTableRepair {
 public:
  TTableRepair(TDataCursor& cursor, bool verifyOnly, bool fixBlobSignatures, bool forceIndexRebuild,
               bool recoverDeletedRecords)
      : C(cursor),
        FVerifyOnly(verifyOnly),
        FFixBlobSignatures(fixBlobSignatures),
        FForceIndexRebuild(forceIndexRebuild || recoverDeletedRecords),
        FRecoverDeleted(recoverDeletedRecords) {}

  bool Run() {
    const std::string name = C.GetProperTableName();
    C.DoLog((FVerifyOnly ? "Verification of table " : "Repair of table ") + name + " " + "started at " + LogTimeNow());
    // Without a data file there is no table: the open below says so.
    const bool indexLost = DataFileExists() && !IndexFileUsable();
    if (indexLost) {
      if (FVerifyOnly) {
        // Opening would create an index file: a verification changes nothing.
        C.DoLog("Index file missing or unreadable");
        C.DoLog("Verification of table " + name + " " + "completed at " + LogTimeNow());
        return false;
      }
      DropUnreadableIndexFile();
    }
    C.SetRepairing(true);
    struct TEnd {
      TDataCursor& C;
      ~TEnd() noexcept(false) {
        C.FRunWideVisits = false;
        C.FVisitedBlocks = TDataBitmap();
        C.FVisitedPages = TDataBitmap();
        try {
          C.CloseCursor(true);
        } catch (const std::exception&) {
          C.SetRepairing(false);
          if (std::uncaught_exceptions() == 0) throw;
        }
        C.SetRepairing(false);
      }
    } end{C};
    C.OpenCursor();
    if (indexLost) {
      C.DoLog("Index file missing or unreadable, primary index rebuilt and secondary index definitions lost");
      FResult = false;
    }
    // The free record chain as the header left it: the header repair starts it afresh (the deleted
    // records are pushed on it again below), so it is looked at first.
    C.SelectIndexPos(kPhysicalOrderPos);
    FRecords = RecordsInFile(*C.FDataTable);
    CheckFreeRecordChain();
    CheckHeaders();
    C.SelectIndexPos(kPhysicalOrderPos);
    FRecords = RecordsInFile(*C.FDataTable);
    FBlocks = BlocksInFile(*C.FDataTable);
    FPages = PagesInFile(*C.FDataTable);
    C.FVisitedBlocks.SetBitCount(FBlocks);
    C.FVisitedPages.SetBitCount(FPages);
    C.FRunWideVisits = true;
    FNextID = C.FDataTable->GetLastRecordID();
    FStartLastRecordID = FNextID;
    CheckRecords();
    if (FCollecting && !FForceIndexRebuild && FIndexValid) CheckKeysInOrder();
    if (C.FDataTable->GetBlobFieldCount() > 0) CheckFreeBlockChain();
    CheckIndexStructure();
    if (FIndexValid && !FForceIndexRebuild) CheckFreePageChain();
    RebuildIndexes();
    CheckCounters();
    C.DoLog((FVerifyOnly ? "Verification of table " : "Repair of table ") + name + " " + "completed at " + LogTimeNow());
    return FResult;
  }

 private:
  std::string Step(const char* verifying, const char* repairing) const {
    return FVerifyOnly ? verifying : repairing;
  }

  TJobProgress Progress(const std::string& step) const {
    TDataCursor* cursor = &C;
    return TJobProgress([cursor, step](uint16_t percent) { cursor->DoSteppedProgress(step, percent); },
                        C.GetProgressPercent());
  }

  std::string Fixed(const std::string& line) const { return FVerifyOnly ? line : line + ", error fixed"; }

  // The table is held exclusively, so its changed blocks stay in the caches until the close; a
  // cache full of changed blocks is slow to find room in. They are written out now and then.
  void WriteChangedBlocks(int32_t slot) const {
    if (FVerifyOnly || slot % 1024 != 0) return;
    C.FDataTable->GetDataFile()->FlushBuffers();
    C.FDataTable->GetIndexFile()->FlushBuffers();
  }

  // ---- Index file ----

  std::string IndexFileName() const {
    TDataEngine& engine = C.GetDataSession()->GetDataEngine();
    return C.FDataDirectory->GetDirectory() + C.FTableName + engine.GetIndexExtension();
  }

  bool DataFileExists() const {
    TDataEngine& engine = C.GetDataSession()->GetDataEngine();
    return GetFileTable().FileExists(C.FDataDirectory->GetDirectory() + C.FTableName + engine.GetDataExtension(),
                                     C.FDataDirectory->GetInMemory(), false);
  }

  // An index file that is there and long enough to hold its header and definitions.
  bool IndexFileUsable() const {
    TEngineFile file;
    file.SetFileName(IndexFileName());
    file.SetInMemory(C.FDataDirectory->GetInMemory());
    if (!file.Exists()) return false;
    file.OpenFile();
    const int64_t size = file.GetSize();
    file.CloseFile();
    return size >= kIndexHeaderAreaSize;
  }

  // Removes an index file too short to be read, once the table is known to be used by nobody; the
  // open that follows makes a new one with the primary index rebuilt from the records.
  void DropUnreadableIndexFile() {
    const std::string indexName = IndexFileName();
    const bool inMemory = C.FDataDirectory->GetInMemory();
    if (!GetFileTable().FileExists(indexName, inMemory, false)) return;
    TEngineFile data;
    data.SetFileName(C.FDataDirectory->GetDirectory() + C.FTableName +
                     C.GetDataSession()->GetDataEngine().GetDataExtension());
    data.SetInMemory(inMemory);
    data.SetExclusive(true);
    data.OpenFile();
    const int32_t result = GetFileTable().DeleteFile(indexName, inMemory);
    data.CloseFile();
    if (result < 0) {
      TErrorContext context;
      context.TableName = C.GetProperTableName();
      RaiseTableError(static_cast<uint16_t>(-result), context);
    }
  }

  // ---- Step 1 and 2: headers and full-text parameters ----

  void CheckHeaders() {
    TJobProgress progress = Progress(Step("Verifying headers", "Repairing headers"));
    progress.Start();
    bool dataValid = true, indexValid = true, blobValid = true;
    C.RepairHeaders(FVerifyOnly, dataValid, indexValid, blobValid);
    if (!(dataValid && indexValid && blobValid)) FResult = false;
    FIndexValid = indexValid;
    try {
      C.GetTextIndexParams();
    } catch (const ETRELSAEngineError&) {
      C.DoLog(Fixed("Invalid or corrupt text indexing parameters in index"));
      FResult = false;
      FIndexValid = false;
      TTextIndexParams defaults;
      rtl::TStringList words;
      TDataEngine::GetDefaultTextIndexParams(words, defaults.SpaceChars, defaults.IncludeChars);
      for (int i = 0; i < words.GetCount(); ++i) defaults.StopWords.push_back(words[i]);
      C.FTextParams = defaults;
      C.FTextParamsRead = true;
      C.FTextParamsDirty = !FVerifyOnly;
    }
    progress.Finish();
  }

  // ---- Step 4: every record slot ----

  void CheckRecords() {
    TJobProgress progress = Progress(Step("Verifying record, index, and BLOB data", "Repairing record, index, and BLOB data"));
    progress.Start();
    const std::vector<TFieldDefinition> fields = C.FDataTable->Data().FieldDefinitions();
    const TIndexDefinition* text = C.FDataTable->GetIndexDefinition(kTextIndexPos);
    FHasTextIndex = text != nullptr && text->KeyFieldCount > 0 && text->KeyFields[0] != 0;
    // The records of this pass are kept (when they fit in memory) for the key check in key order
    // below, and for a rebuild, which then need not read them again. A forced rebuild keeps only
    // the keys of every index, gathered here.
    FCollecting = !FForceIndexRebuild && RebuildFitsInMemory();
    if (FCollecting) {
      // Room for every slot at once (the limit above bounds it): the lists never move as they grow.
      FCollectedSlots.reserve(static_cast<size_t>(FRecords));
      FCollectedRecords.reserve(static_cast<size_t>(FRecords) * static_cast<size_t>(C.FDataTable->GetRecordSize()));
    }
    if (FForceIndexRebuild && !FVerifyOnly) {
      std::vector<uint8_t> positions;
      for (int p = 0; p <= C.GetIndexCount(); ++p) positions.push_back(static_cast<uint8_t>(p));
      if (FHasTextIndex) positions.push_back(kTextIndexPos);
      FBuild = std::make_unique<TSortedIndexBuild>(C, positions);
      FBuild->ExpectRecords(FRecords);
    }
    TSlotRecord record(C);
    for (int32_t slot = 1; slot <= FRecords; ++slot) {
      int32_t id = 0;
      try {
        record.Read(slot, FRecords);
        id = CheckRecordID(record, slot);
        if (record.GetStatus() != rsLive) {
          if (FRecoverDeleted) {
            // A verification counts it live without touching the record.
            if (!FVerifyOnly) record.Writable().SetStatus(rsLive);
            ++FLive;
          } else {
            if (!FVerifyOnly) ChainFreeRecord(record, slot);
            CheckBlobFields(record, fields, slot, id);
          }
        } else {
          CheckLiveRecord(record, fields, slot, id);
        }
      } catch (const std::exception& e) {
        C.DoLog("Unexpected error '" + ErrorText(e) + "'" +
                (FVerifyOnly ? " during verification for physical record # " : " during repair for physical record # ") +
                std::to_string(slot) + " (logical record ID of " + std::to_string(id) + "), " +
                (FVerifyOnly ? "continuing with verification" : "continuing with repair"));
        FResult = false;
      }
      if (record.Loaded() && record.GetStatus() == rsLive) {
        if (FCollecting) {
          FCollectedSlots.push_back(slot);
          FCollectedRecords.insert(FCollectedRecords.end(), record.Data(),
                                   record.Data() + C.FDataTable->GetRecordSize());
        }
        if (FBuild) GatherKeys(record, slot);
      }
      record.Release();
      WriteChangedBlocks(slot);
      progress.Advance(slot, FRecords);
    }
    C.SelectIndexPos(kPhysicalOrderPos);
    progress.Finish();
  }

  // The keys and words of a live record for the forced rebuild. A key that cannot be made leaves
  // the record out of every index; words that cannot be made leave the record's other words out.
  // The findings are logged with the rebuild's.
  void GatherKeys(const TSlotRecord& record, int32_t slot) {
    try {
      FBuild->Add(record.Data(), slot);
    } catch (const std::exception& e) {
      FKeyFailures.push_back({slot, record.GetID(), ErrorText(e)});
      FResult = false;
      return;
    }
    if (!FHasTextIndex) return;
    try {
      FBuild->AddTextKeys(record.Data(), slot);
    } catch (const std::exception& e) {
      FWordFailures.push_back({slot, record.GetID(), ErrorText(e)});
      FResult = false;
    }
  }

  // A deleted record goes on the free chain again, which the header repair started afresh. A slot
  // that already links to the record the push would give it is left as it is, so that a chain
  // rebuilt in its old order writes no slot.
  void ChainFreeRecord(TSlotRecord& record, int32_t slot) {
    const int32_t head = C.FDataTable->GetNextFreeRecordNumber();
    const int32_t next = head == C.FDataTable->GetPhysicalRecordsUsed() + 1 ? 0 : head;
    if (record.GetStatus() == rsDeleted && DecodeInt32(record.Data() + kRecordNumberOffset) == next) {
      C.FDataTable->SetNextFreeRecordNumber(slot);
      return;
    }
    TRecord& cached = record.Writable();
    C.PushFreeRecord(&cached);
    cached.SetIsDirty(true);
  }

  int32_t CheckRecordID(TSlotRecord& record, int32_t slot) {
    int32_t id = record.GetID();
    if (id == 0 || FIDs.TestAndSet(id)) {
      C.DoLog(Fixed("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(slot) + " is invalid"));
      FResult = false;
      if (FVerifyOnly) {
        FNextID = NextUpdateCount(FNextID);
        id = FNextID;
      } else {
        id = C.FDataTable->GetNextRecordID();
        record.Writable().SetID(id);
      }
      FIDs.TestAndSet(id);
    }
    FHighestID = std::max(FHighestID, id);
    return id;
  }

  void CheckLiveRecord(TSlotRecord& record, const std::vector<TFieldDefinition>& fields, int32_t slot, int32_t id) {
    const TMD5Digest computed = record.Hash();
    const TMD5Digest stored = C.GetRecordHash(record.Data());
    if (std::memcmp(&computed, &stored, sizeof computed) != 0) {
      C.DoLog(RecordFinding("Checksum for physical record # ", slot, id, true) + " is invalid and " +
              (FVerifyOnly ? "the data is most likely corrupted" : "the data is most likely corrupted, error fixed"));
      FResult = false;
      if (!FVerifyOnly) record.Writable().SetHash(computed);
    }
    ++FLive;
    if (!FForceIndexRebuild && FIndexValid && !FCollecting) {
      try {
        std::array<uint8_t, kKeyBufferSize> key{};
        const int count = C.GetIndexCount();
        for (int p = 0; p <= count && FIndexValid; ++p) {
          C.SelectIndexPos(static_cast<uint8_t>(p));
          C.GetKeyValues(record.Data(), key.data());
          if (!C.FindKeyForRecord(key.data(), slot)) FIndexValid = false;
        }
      } catch (const std::exception&) {
        FIndexValid = false;
      }
      C.SelectIndexPos(kPhysicalOrderPos);
    }
    for (const TFieldDefinition& f : fields) {
      if (f.DataType != ftInteger || f.SubType != stAutoInc || record.Data()[f.Offset] == 0) continue;
      const int32_t value = DecodeInt32(record.Data() + f.Offset + 1);
      if (value != 0) FHighestAutoInc = std::max(FHighestAutoInc, value);
    }
    // The record as it was before its BLOB fields are checked, for the checks that read it so: only
    // when one of them runs.
    const bool checkWords = !FForceIndexRebuild && FIndexValid && FHasTextIndex;
    const bool adopt = FVerifyOnly && FFixBlobSignatures;
    if (!checkWords && !adopt) {
      CheckBlobFields(record, fields, slot, id);
      return;
    }
    std::vector<uint8_t> image(record.Data(), record.Data() + record.Size());
    CheckBlobFields(record, fields, slot, id, &image);
    if (!FForceIndexRebuild && FIndexValid) {
      try {
        if (!C.VerifyTextIndexKeys(image.data(), slot)) FIndexValid = false;
      } catch (const std::exception&) {
        FIndexValid = false;
      }
      C.SelectIndexPos(kPhysicalOrderPos);
    }
  }

  // Image, when given, is the record as the rest of the checks read it: a verification that adopts
  // a first block's signature (without writing it) reads the BLOB under that signature.
  void CheckBlobFields(TSlotRecord& record, const std::vector<TFieldDefinition>& fields, int32_t slot, int32_t id,
                       std::vector<uint8_t>* image = nullptr) {
    if (C.FDataTable->GetBlobFieldCount() == 0) return;
    for (const TFieldDefinition& f : fields) {
      if (f.DataType != ftBlob || static_cast<size_t>(f.Offset) + 9 > record.Size()) continue;
      const uint8_t* data = record.Data();
      int32_t block = DecodeInt32(data + f.Offset + 1);
      const int32_t signature = DecodeInt32(data + f.Offset + 5);
      const bool blank = data[f.Offset] == 0;
      auto offsetLine = [&] {
        return "Invalid BLOB offset into BLOB file for physical record # " + std::to_string(slot) +
               (FVerifyOnly ? " (" : "(") + "logical record ID of " + std::to_string(id) +
               (FVerifyOnly ? ")" : "), error fixed");
      };
      if (block != 0 && (block < 0 || block > FBlocks)) {
        C.DoLog(offsetLine());
        FResult = false;
        block = 0;
      } else if (block != 0) {
        if (FVerifyOnly && FFixBlobSignatures && image != nullptr) AdoptedSignature(block, f, *image);
        if (!C.VerifyBlobChain(FVerifyOnly, block, signature, slot, id, FFixBlobSignatures)) FResult = false;
      } else if (!blank) {
        C.DoLog(offsetLine());
        FResult = false;
      }
      if (FVerifyOnly) continue;
      if (block != DecodeInt32(record.Data() + f.Offset + 1) || (block == 0 && record.Data()[f.Offset] != 0)) {
        TRecord& cached = record.Writable();
        EncodeInt32(cached.Data() + f.Offset + 1, block);
        if (block == 0) cached.Data()[f.Offset] = 0;
        cached.SetIsDirty(true);
      }
    }
  }

  void AdoptedSignature(int32_t block, const TFieldDefinition& f, std::vector<uint8_t>& image) {
    if (block < 1 || block > FBlocks) return;
    TBlock* first = nullptr;
    try {
      if (!C.GetBlock(block, dirForward, first, 1)) return;
    } catch (const ETRELSAEngineError&) {
      return;
    }
    EncodeInt32(image.data() + f.Offset + 5, first->GetSignature());
    C.PutBlock(first);
  }

  // ---- Free chains ----

  // A chain that loops, leaves the file or names a live record would hand that slot to the next
  // append. A repair rebuilds the chain from the deleted records it meets.
  void CheckFreeRecordChain() {
    TDataBitmap seen;
    seen.SetBitCount(FRecords);
    int32_t number = C.FDataTable->Data().GetHeader().NextFreeRecord;
    THeldRecord held(C);
    while (number != 0) {
      bool bad = number < 1 || number > FRecords || seen.BitSet(number);
      int32_t next = 0;
      if (!bad) {
        seen.SetBit(number);
        try {
          TRecord* record = held.Read(number);
          bad = record->GetStatus() == rsLive;
          next = record->GetNextFreeNumber();
        } catch (const ETRELSAEngineError&) {
          bad = true;
        }
        held.Release();
      }
      if (bad) {
        C.DoLog(Fixed("Invalid free record chain at physical record # " + std::to_string(number)));
        FResult = false;
        return;
      }
      number = next;
    }
  }

  // After every BLOB has been walked: a free block owned by a chain, or met twice, would be handed
  // out again by the next write, so the chain ends before it.
  void CheckFreeBlockChain() {
    TBlobFile& blob = C.FDataTable->Blob();
    int32_t number = blob.GetHeader().NextFreeBlock;
    int32_t previous = 0;
    TBlock* previousBlock = nullptr;
    struct TPut {
      TDataCursor& C;
      TBlock*& B;
      ~TPut() {
        if (B != nullptr) C.PutBlock(B);
      }
    } put{C, previousBlock};
    while (number != 0) {
      bool bad = number < 1 || number > FBlocks || C.FVisitedBlocks.BitSetChecked(number);
      TBlock* block = nullptr;
      if (!bad) {
        C.FVisitedBlocks.SetBitChecked(number);
        try {
          bool got = false;
          for (int attempt = 0; attempt < kReadAttempts && !got; ++attempt) got = C.GetBlock(number, dirForward, block, 1);
          bad = !got;
        } catch (const ETRELSAEngineError&) {
          bad = true;
          block = nullptr;
        }
      }
      if (bad) {
        C.DoLog(Fixed("Invalid free BLOB block chain at block # " + std::to_string(number)));
        FResult = false;
        if (!FVerifyOnly) {
          if (previous == 0)
            blob.SetNextFreeBlockNumber(0);
          else
            previousBlock->SetNextNumber(0);
        }
        return;
      }
      if (previousBlock != nullptr) C.PutBlock(previousBlock);
      previousBlock = block;
      previous = number;
      number = block->GetNextNumber();
    }
  }

  // A free page that a tree or the full-text parameters use, or one met twice, makes the indexes
  // untrustworthy: they are rebuilt (which starts the chain afresh).
  void CheckFreePageChain() {
    C.SelectIndexPos(0);
    MarkTextParamPages();
    int32_t number = C.FDataTable->Index().GetHeader().NextFreePage;
    while (number != 0 && FIndexValid) {
      if (number < 1 || number > FPages || C.FVisitedPages.BitSetChecked(number)) {
        FIndexValid = false;
        break;
      }
      C.FVisitedPages.SetBitChecked(number);
      THeldPage page(C);
      try {
        if (!page.Read(number) || page->GetNumberOfKeys() != 0) {
          FIndexValid = false;
          break;
        }
      } catch (const ETRELSAEngineError&) {
        FIndexValid = false;
        break;
      }
      number = page->GetRightNumber();
    }
    C.SelectIndexPos(kPhysicalOrderPos);
  }

  void MarkTextParamPages() {
    int32_t number = C.FDataTable->Index().GetHeader().DataRootPages[kTextIndexPos];
    while (number >= 1 && number <= FPages && !C.FVisitedPages.BitSetChecked(number)) {
      C.FVisitedPages.SetBitChecked(number);
      THeldPage page(C);
      try {
        if (!page.Read(number)) return;
      } catch (const ETRELSAEngineError&) {
        return;
      }
      number = page->GetRightNumber();
    }
  }

  // ---- Step 5: the trees ----

  void CheckIndexStructure() {
    // A rebuild that is coming anyway needs no look at the trees.
    if (!FIndexValid || FForceIndexRebuild) return;
    TJobProgress progress = Progress(Step("Verifying index data", "Repairing index data"));
    const int count = C.GetIndexCount();
    if (count > 0) progress.Start();
    std::vector<uint8_t> positions;
    for (int p = 0; p <= count; ++p) positions.push_back(static_cast<uint8_t>(p));
    positions.push_back(kTextIndexPos);
    for (size_t i = 0; i < positions.size() && FIndexValid; ++i) {
      const uint8_t p = positions[i];
      try {
        C.SelectIndexPos(p);
        const int32_t root = C.GetRootPageNumber();
        // Without a live record every tree is empty: keys of deleted records must not survive.
        if (FLive == 0 || (root == 0 && p == kTextIndexPos)) {
          if (root != 0) FIndexValid = false;
        } else if (root == 0 || !C.VerifyIndexPage(root, nullptr, FLive)) {
          FIndexValid = false;
        }
      } catch (const std::exception&) {
        FIndexValid = false;
      }
      if (count > 0 && p != kTextIndexPos) progress.Advance(p, count);
    }
    C.SelectIndexPos(kPhysicalOrderPos);
    if (count > 0) progress.Finish();
  }

  // ---- Step 6: the rebuild ----

  void RebuildIndexes() {
    if (!FForceIndexRebuild && FIndexValid) return;
    if (FVerifyOnly) {
      C.DoLog("Indexes do not match record data and are invalid");
      if (!FForceIndexRebuild) FResult = false;
      return;
    }
    if (!FForceIndexRebuild) C.DoLog("Indexes do not match record data and are invalid, starting to fix indexes");
    TJobProgress progress = Progress(FForceIndexRebuild ? "Rebuilding indexes" : "Repairing indexes");
    progress.Start();
    C.GetTextIndexParams();
    C.FTextParamsDirty = true;
    C.EmptyIndex();
    C.FVisitedPages = TDataBitmap();
    if (FBuild)
      RebuildFromGatheredKeys(progress);
    else if (!RebuildInKeyOrder(progress))
      RebuildFromSortedKeys(progress);
    progress.Finish();
    if (!FForceIndexRebuild) {
      C.DoLog("Invalid indexes fixed");
      FResult = false;
    }
  }

  // The same outcome for tables whose records do not fit in memory: the keys of every live record
  // gathered in physical order and sorted (in runs when they are many), the records that repeat an
  // earlier record's unique key deleted, each tree filled from its sorted keys, and the words of the
  // records that stay added in a last pass.
  void RebuildFromSortedKeys(TJobProgress& progress) {
    const int count = C.GetIndexCount();
    std::vector<uint8_t> positions;
    for (int p = 0; p <= count; ++p) positions.push_back(static_cast<uint8_t>(p));
    const int64_t work = int64_t{FRecords} * (FHasTextIndex ? 3 : 2) + 1;
    int64_t done = 0;
    TSortedIndexBuild build(C, positions);
    std::vector<int32_t> leaveOut;
    {
      THeldRecord held(C);
      std::vector<uint8_t> data;
      for (int32_t slot = 1; slot <= FRecords; ++slot) {
        TRecord* record = held.Read(slot);
        if (record->GetStatus() == rsLive) {
          data.assign(record->Data(), record->Data() + record->Size());
          held.Release();
          try {
            build.Add(data.data(), slot);
          } catch (const std::exception& e) {
            RebuildError(ErrorText(e), slot, TDataCursor::GetRecordID(data.data()));
            leaveOut.push_back(slot);
            FResult = false;
          }
          C.SelectIndexPos(kPhysicalOrderPos);
        }
        held.Release();
        progress.Advance(++done, work);
      }
    }
    BuildSorted(build, leaveOut, progress, done, work);
  }

  // The forced rebuild, from the keys its pass over the slots gathered.
  void RebuildFromGatheredKeys(TJobProgress& progress) {
    std::vector<int32_t> leaveOut;
    for (const TKeyFailure& failure : FKeyFailures) {
      RebuildError(failure.Text, failure.Slot, failure.ID);
      leaveOut.push_back(failure.Slot);
    }
    BuildSorted(*FBuild, leaveOut, progress, 0, int64_t{FRecords} + 1, true);
    FBuild.reset();
    for (const TKeyFailure& failure : FWordFailures) RebuildError(failure.Text, failure.Slot, failure.ID);
  }

  // The records that repeat an earlier record's unique key deleted, every tree built from the sorted
  // keys without them and those of LeaveOut (ascending), and the words of the records that stay
  // (from the build when it gathered them too).
  void BuildSorted(TSortedIndexBuild& build, const std::vector<int32_t>& leaveOut, TJobProgress& progress,
                   int64_t done, int64_t work, bool wordsGathered = false) {
    std::vector<int32_t> dropped;
    for (const TSortedIndexBuild::TDuplicate& duplicate : build.FindDuplicates()) {
      THeldRecord held(C);
      TRecord* record = held.Read(duplicate.Slot);
      std::vector<uint8_t> data(record->Data(), record->Data() + record->Size());
      C.DoLog("Error rebuilding index keys for physical record # " + std::to_string(duplicate.Slot) +
              " (logical record ID of " + std::to_string(TDataCursor::GetRecordID(data.data())) + "), " +
              "error fixed but physical record deleted");
      // The duplicate has no key anywhere: it leaves with its BLOBs and words only. The header's
      // count is set from the live records at the end.
      C.SelectIndexPos(kPhysicalOrderPos);
      C.ReleaseRecordContents(record, data.data());
      C.PushFreeRecord(record);
      record->SetIsDirty(true);
      --FLive;
      FResult = false;
      dropped.push_back(duplicate.Slot);
      held.Release();
      WriteChangedBlocks(duplicate.Slot);
    }
    std::vector<int32_t> all;
    std::merge(leaveOut.begin(), leaveOut.end(), dropped.begin(), dropped.end(), std::back_inserter(all));
    build.Build(all);
    done += FRecords;
    progress.Advance(done, work);
    if (!FHasTextIndex || wordsGathered) return;
    // The words of every record that keeps its keys.
    THeldRecord held(C);
    std::vector<uint8_t> data;
    for (int32_t slot = 1; slot <= FRecords; ++slot) {
      TRecord* record = held.Read(slot);
      if (record->GetStatus() == rsLive && !std::binary_search(all.begin(), all.end(), slot)) {
        data.assign(record->Data(), record->Data() + record->Size());
        held.Release();
        try {
          C.AppendTextIndexKeys(data.data(), slot);
        } catch (const std::exception& e) {
          RebuildError(ErrorText(e), slot, TDataCursor::GetRecordID(data.data()));
          FResult = false;
        }
        C.SelectIndexPos(kPhysicalOrderPos);
        WriteChangedBlocks(slot);
      }
      held.Release();
      progress.Advance(++done, work);
    }
  }

  // With the records held in memory (when they fit): per index, the keys of all records sorted and
  // each tree filled from them. Of records sharing a unique key the first in physical order stays,
  // as when the keys go in one record at a time in physical order.
  bool RebuildInKeyOrder(TJobProgress& progress) {
    const int count = C.GetIndexCount();
    const size_t length = static_cast<size_t>(C.FDataTable->GetRecordSize());
    if (!RebuildFitsInMemory()) return false;
    // The live records, in physical order.
    std::vector<int32_t> slots;
    std::vector<uint8_t> records;
    if (FCollecting) {
      slots.swap(FCollectedSlots);
      records.swap(FCollectedRecords);
    } else {
      THeldRecord held(C);
      for (int32_t slot = 1; slot <= FRecords; ++slot) {
        TRecord* record = held.Read(slot);
        if (record->GetStatus() == rsLive) {
          slots.push_back(slot);
          records.insert(records.end(), record->Data(), record->Data() + length);
        }
        held.Release();
      }
    }
    const size_t live = slots.size();
    auto recordAt = [&](size_t i) { return records.data() + i * length; };
    const int64_t work = static_cast<int64_t>(live) * (count + 2) + 1;
    int64_t done = 0;
    std::vector<bool> excluded(live, false);
    // Per index: keys and the key order.
    struct TIndexKeys {
      std::vector<uint8_t> Keys;
      std::vector<uint32_t> Order;
    };
    std::vector<TIndexKeys> indexes(static_cast<size_t>(count) + 1);
    std::vector<std::vector<uint32_t>> groupsOf(live);
    uint32_t groups = 0;
    for (int p = 0; p <= count; ++p) {
      C.SelectIndexPos(static_cast<uint8_t>(p));
      const size_t keySize = C.GetKeySize();
      TIndexKeys& index = indexes[static_cast<size_t>(p)];
      index.Keys.assign(live * keySize, 0);
      for (size_t i = 0; i < live; ++i) {
        try {
          C.GetKeyValues(recordAt(i), index.Keys.data() + i * keySize);
        } catch (const std::exception& e) {
          if (!excluded[i]) RebuildError(ErrorText(e), slots[i], TDataCursor::GetRecordID(recordAt(i)));
          excluded[i] = true;
          FResult = false;
        }
        progress.Advance(++done, work);
      }
      index.Order.resize(live);
      for (size_t i = 0; i < live; ++i) index.Order[i] = static_cast<uint32_t>(i);
      const uint8_t* keys = index.Keys.data();
      std::stable_sort(index.Order.begin(), index.Order.end(), [&](uint32_t a, uint32_t b) {
        return C.CompareKeys(keys + a * keySize, keys + b * keySize, static_cast<int>(keySize)) < 0;
      });
      if (!C.IndexIsUnique(static_cast<uint8_t>(p))) continue;
      // Runs of equal keys: each run is one group; its members are resolved below.
      for (size_t k = 0; k + 1 < live;) {
        size_t end = k + 1;
        while (end < live && C.CompareKeys(keys + index.Order[k] * keySize, keys + index.Order[end] * keySize,
                                           static_cast<int>(keySize)) == 0)
          ++end;
        if (end - k > 1) {
          for (size_t m = k; m < end; ++m) groupsOf[index.Order[m]].push_back(groups);
          ++groups;
        }
        k = end;
      }
    }
    // In physical order a record leaves when a record before it, still in the table, holds one of
    // its unique keys.
    std::vector<bool> taken(groups, false);
    for (size_t i = 0; i < live; ++i) {
      if (groupsOf[i].empty() || excluded[i]) continue;
      bool duplicate = false;
      for (uint32_t g : groupsOf[i]) duplicate = duplicate || taken[g];
      if (!duplicate) {
        for (uint32_t g : groupsOf[i]) taken[g] = true;
        continue;
      }
      excluded[i] = true;
      C.DoLog("Error rebuilding index keys for physical record # " + std::to_string(slots[i]) +
              " (logical record ID of " + std::to_string(TDataCursor::GetRecordID(recordAt(i))) + "), " +
              "error fixed but physical record deleted");
      FResult = false;
      C.SelectIndexPos(kPhysicalOrderPos);
      THeldRecord held(C);
      TRecord* record = held.Read(slots[i]);
      C.ReleaseRecordContents(record, recordAt(i));
      C.PushFreeRecord(record);
      record->SetIsDirty(true);
      --FLive;
    }
    // Each tree filled from its sorted keys, leaves first.
    std::vector<uint8_t> entry;
    for (int p = 0; p <= count; ++p) {
      C.SelectIndexPos(static_cast<uint8_t>(p));
      const size_t keySize = C.GetKeySize();
      const TIndexKeys& index = indexes[static_cast<size_t>(p)];
      entry.assign(keySize + 4, 0);
      size_t next = 0;
      TSortedIndexBuild::BuildTree(C, [&]() -> const uint8_t* {
        while (next < index.Order.size()) {
          const uint32_t i = index.Order[next++];
          progress.Advance(++done, work);
          if (excluded[i]) continue;
          std::memcpy(entry.data(), index.Keys.data() + i * keySize, keySize);
          EncodeInt32(entry.data() + keySize, slots[i]);
          return entry.data();
        }
        return nullptr;
      });
      indexes[static_cast<size_t>(p)] = TIndexKeys();
      C.FDataTable->GetIndexFile()->FlushBuffers();
    }
    C.SelectIndexPos(kPhysicalOrderPos);
    for (size_t i = 0; i < live; ++i) {
      if (!excluded[i]) {
        try {
          C.AppendTextIndexKeys(recordAt(i), slots[i]);
        } catch (const std::exception& e) {
          RebuildError(ErrorText(e), slots[i], TDataCursor::GetRecordID(recordAt(i)));
          FResult = false;
        }
        C.SelectIndexPos(kPhysicalOrderPos);
      }
      progress.Advance(++done, work);
    }
    return true;
  }

  // Every live record's key in every index, held against the index in one walk of its leaves:
  // the records' keys sorted as the index sorts them must be the leaves' entries, naming those
  // records, one for one. Any difference (a key missing, one too many, one naming another record)
  // or any error makes the indexes invalid.
  void CheckKeysInOrder() {
    const size_t live = FCollectedSlots.size();
    const size_t length = static_cast<size_t>(C.FDataTable->GetRecordSize());
    const int count = C.GetIndexCount();
    try {
      for (int p = 0; p <= count && FIndexValid; ++p) {
        C.SelectIndexPos(static_cast<uint8_t>(p));
        const size_t keySize = C.GetKeySize();
        std::vector<uint8_t> keys(live * keySize, 0);
        for (size_t i = 0; i < live; ++i)
          C.GetKeyValues(FCollectedRecords.data() + i * length, keys.data() + i * keySize);
        std::vector<uint32_t> order(live);
        for (size_t i = 0; i < live; ++i) order[i] = static_cast<uint32_t>(i);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
          return C.CompareKeys(keys.data() + a * keySize, keys.data() + b * keySize, static_cast<int>(keySize)) < 0;
        });
        FIndexValid = LeavesMatch(keys, keySize, order);
      }
    } catch (const std::exception&) {
      FIndexValid = false;
    }
    C.SelectIndexPos(kPhysicalOrderPos);
  }

  bool LeavesMatch(const std::vector<uint8_t>& keys, size_t keySize, const std::vector<uint32_t>& order) {
    const int32_t root = C.GetRootPageNumber();
    if (order.empty()) return true;  // the tree walk requires an empty tree then
    if (root < 1 || root > FPages) return false;
    THeldPage page(C);
    int32_t number = root;
    for (int depth = 1;; ++depth) {
      if (depth > kMaxIndexLevels || number < 1 || number > FPages || !page.Read(number)) return false;
      if (page->GetNumberOfKeys() == 0) return false;
      if (page->IsLeaf()) break;
      number = page->GetRecordNumber(1);
    }
    size_t k = 0;
    for (int32_t leaves = 1;; ++leaves) {
      for (int e = 1; e <= page->GetNumberOfKeys(); ++e) {
        if (k >= order.size()) return false;
        if (page->GetRecordNumber(e) != FCollectedSlots[order[k]] ||
            C.CompareKeys(page->GetKey(e), keys.data() + order[k] * keySize, static_cast<int>(keySize)) != 0)
          return false;
        ++k;
      }
      const int32_t next = page->GetRightNumber();
      if (next == 0) break;
      if (leaves >= FPages || next < 1 || next > FPages || !page.Read(next) || !page->IsLeaf()) return false;
    }
    return k == order.size();
  }

  bool RebuildFitsInMemory() const {
    const int count = C.GetIndexCount();
    int64_t keyBytes = 0;
    for (int p = 0; p <= count; ++p) keyBytes = std::max<int64_t>(keyBytes, C.FDataTable->GetIndexDefinition(p)->KeySize);
    const int64_t length = C.FDataTable->GetRecordSize();
    return static_cast<int64_t>(FRecords) * (length + keyBytes + 16) <= GRebuildMemoryLimit.load();
  }

  void RebuildError(const std::string& text, int32_t slot, int32_t id) {
    C.DoLog("Unexpected error '" + text + "'" + " during rebuild of index keys for physical record # " +
            std::to_string(slot) + " (logical record ID of " + std::to_string(id) + "), " + "continuing with repair");
  }

  // ---- Steps 7 to 9: the header's counters ----

  void CheckCounters() {
    TDataTable& table = *C.FDataTable;
    if (FVerifyOnly) {
      if (FNextID < FHighestID || FNextID == INT32_MAX) {
        C.DoLog("Invalid next available record ID of " + std::to_string(FNextID));
        FResult = false;
      }
    } else if (table.GetLastRecordID() < FHighestID || FStartLastRecordID == INT32_MAX) {
      C.DoLog("Invalid next available record ID of " + std::to_string(table.GetLastRecordID()) + ", error fixed");
      table.SetLastRecordID(FHighestID);
      FResult = false;
    }
    const int32_t lastAutoInc = table.GetLastAutoIncID();
    if (lastAutoInc < FHighestAutoInc || lastAutoInc == INT32_MAX) {
      C.DoLog(Fixed("Invalid next available auto-increment value of " + std::to_string(lastAutoInc)));
      if (!FVerifyOnly) table.SetLastAutoIncID(FHighestAutoInc);
      FResult = false;
    }
    const int32_t recordCount = table.GetRecordCount();
    if (recordCount != FLive) {
      if (FRecoverDeleted)
        C.DoLog("Record count adjusted to reflect undeleted records");
      else
        C.DoLog(Fixed("Invalid total record count of " + std::to_string(recordCount)));
      if (!FVerifyOnly) table.SetRecordCount(FLive);
      FResult = false;
    }
  }

  TDataCursor& C;
  bool FVerifyOnly;
  bool FFixBlobSignatures;
  bool FForceIndexRebuild;
  bool FRecoverDeleted;
  bool FResult = true;
  bool FIndexValid = true;
  int32_t FRecords = 0;
  int32_t FBlocks = 0;
  int32_t FPages = 0;
  int32_t FLive = 0;
  int32_t FNextID = 0;
  int32_t FStartLastRecordID = 0;
  int32_t FHighestID = 0;
  int32_t FHighestAutoInc = 0;
  TRecordIDSet FIDs;
  bool FCollecting = false;
  bool FHasTextIndex = false;
  std::vector<int32_t> FCollectedSlots;
  std::vector<uint8_t> FCollectedRecords;
  // A forced rebuild's keys, gathered by the pass over the slots, and the records whose keys could
  // not be made.
  struct TKeyFailure {
    int32_t Slot;
    int32_t ID;
    std::string Text;
  };
  std::unique_ptr<TSortedIndexBuild> FBuild;
  std::vector<TKeyFailure> FKeyFailures;
  std::vector<TKeyFailure> FWordFailures;
};

bool TDataCursor::RepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress, bool sendLog,
                              bool forceIndexRebuild, bool recoverDeletedRecords) {
  // Progress and log lines travel only to a server; here the callbacks that are set are called.
  (void)sendProgress;
  (void)sendLog;
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  if (!verifyOnly) CheckNotReadOnly();
  if (GetIsRemote()) return RemoteRepairTable(verifyOnly, fixBlobSignatures, sendProgress, sendLog, forceIndexRebuild);
  TTableRepair run(*this, verifyOnly, fixBlobSignatures, forceIndexRebuild, recoverDeletedRecords);
  return run.Run();
}

}  // namespace trelsa

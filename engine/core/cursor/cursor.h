// TDataCursor: the engine's cursor on one table of a database: its life and change detection, record
// headers and free chains, table creation, index management and navigation, over the index engine
// (key images, B-tree search, insert and delete, key ranges) and the seam to the shared table.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/callbackobject.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/filters/filterlist.h"
#include "engine/core/filters/filteroptimize.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/files/tabledefs.h"
#include "engine/core/files/tablefile.h"
#include "engine/core/tables/tablemaint.h"
#include "engine/core/files/textindexparams.h"
#include "engine/core/expr/exprtoken.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/foundation/databitmap.h"
#include "engine/foundation/handleobjects.h"
#include "engine/foundation/keyencode.h"
#include "engine/foundation/locales.h"
#include "engine/foundation/upcalls.h"

namespace trelsa {

// Index positions besides 0..30.
constexpr uint8_t kPhysicalOrderPos = 255;
// Deepest B-tree a descent follows.
constexpr int kMaxIndexLevels = 64;
// A key image buffer holds the largest key an existing file may store.
constexpr size_t kKeyBufferSize = kMaxStoredKeySize;
// Bytes of the local value buffer a key field is read into.
constexpr size_t kKeyValueBufferSize = 514;

// Raises an engine error naming the table and, where the message has a slot for it, the index
// (cursor_errors.cpp).
[[noreturn]] void RaiseCursorError(uint16_t code, const std::string& tableName, const std::string& indexName = {});

// What the cursor's index code needs of its shared table. The shared table object implements it over
// its block cache; TIndexPageStore (cursor_pagestore.h) is a plain stand-in over an index file.
class ICursorTable {
 public:
  virtual ~ICursorTable() = default;

  virtual const std::string& GetTableName() const = 0;
  virtual int32_t GetLocaleID() const = 0;
  // The table locale's 256 characters in collation order.
  virtual const TLocaleCharMap& GetCharMap() const = 0;
  virtual const TIndexDefinition* GetIndexDefinition(uint8_t indexPos) = 0;
  // By field number; the record-ID pseudo field included. Null when the table has no such field.
  virtual const TFieldDefinition* GetPhysicalFieldDefinition(uint16_t fieldNum) = 0;
  virtual size_t GetPhysicalRecordSize() const = 0;
  virtual int32_t GetIndexPageSize() const = 0;
  // The file whose pages these are (the cursor's own copy of its current leaf belongs to it too).
  virtual TIndexFile* GetIndexFile() = 0;

  // Index pages. A read returns false (and no page) when the table changed while it was read; the
  // table's cached pages are then dropped, those got earlier too, so a caller holds no page across
  // a read (it puts back what it holds first) and starts its step again with fresh pages. Every
  // page got is put back.
  virtual bool GetPage(uint8_t indexPos, int32_t pageNum, TPage*& page) = 0;
  virtual void PutPage(TPage* page) = 0;
  virtual int32_t GetRootPageNumber(uint8_t indexPos) = 0;
  virtual void SetRootPageNumber(uint8_t indexPos, int32_t value) = 0;
  // The free-page chain's head, or the page after the last when the chain is empty.
  virtual int32_t GetNextFreePageNumber() = 0;
  virtual void SetNextFreePageNumber(int32_t value) = 0;
  virtual int32_t GetPhysicalPagesUsed() = 0;

  // Live records of the table, and record slots in the data file (the size of every record bitmap).
  virtual int32_t GetTotalRecordCount() = 0;
  virtual void SetTotalRecordCount(int32_t value) = 0;
  virtual int32_t GetPhysicalRecordsUsed() = 0;
};

// Comparison of a field with a value when key ranges are built from it. The codes are those of the
// expression operators (eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoBETWEEN, eoNOTBETWEEN), so the filter
// code passes its operator unchanged.
enum TKeyRangeOperator : uint8_t {
  koEQ = 3, koNE = 4, koGT = 5, koLT = 6, koGE = 7, koLE = 8, koBetween = 33, koNotBetween = 34,
};

// The value bytes of one field after its flag byte in a key image (the flag is the caller's); the
// encoding depends on the data type alone.
void FieldValueToKey(const TFieldDefinition& fieldDefinition, const uint8_t* valueBuffer, uint8_t* keyPart,
                     bool caseInsensitive, int32_t localeID);

class TDataSession;
class TDataTable;
class TUnpackBuffer;
class TKeptReply;
class TRemoteRequest;
class TRecord;
class TBlock;
class TDataTableSeam;
class TBlobBuffer;
struct TDataHeader;
struct TBlobHeader;


// An equal-key probe of a cursor prepared for many values: the index chosen and its key size, and
// the key buffers (FindEqualKeyRecords).
struct TEqualKeyProbe {
  uint16_t FieldNum = 0;
  uint8_t IndexPos = kPhysicalOrderPos;
  uint16_t KeySize = 0;
  int FieldKeySize = 0;
  std::array<uint8_t, kKeyBufferSize> Low{}, High{};
};

class TDataCursor : public THandleObject, public IDirectoryMember, public IBufferCursor, public TTableLog {
 public:
  // A cursor over a stand-in table (the index engine's tests and benchmarks): no database, always open.
  explicit TDataCursor(ICursorTable* table);
  // A cursor of a database, closed; use Create to have it registered there.
  explicit TDataCursor(TDataDirectory* owner, bool noRemoteCall = false);
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  ICursorTable* GetTable() const { return FTable; }
  // ErrorTableName when set, else TableName (the stand-in table's name for a stand-in cursor).
  const std::string& GetProperTableName() const;

  // ---------------------------------------------------------------------------------------------
  // Key description of the current index (cursor_keys.cpp)
  // ---------------------------------------------------------------------------------------------
  // Makes an index position current and loads its key description (255: physical order, no key).
  void SelectIndexPos(uint8_t indexPos);
  // Returns the index's definition (null in physical order).
  const TIndexDefinition* LoadKeyDescription();
  uint8_t GetIndexPos() const { return FIndexPos; }
  uint16_t GetKeySize() const { return FKeySize; }
  bool GetKeyUnique() const { return FKeyUnique; }
  bool GetIsPhysicalNavigation() const { return FIndexPos == kPhysicalOrderPos; }

  // ---------------------------------------------------------------------------------------------
  // Key images and comparison (cursor_keys.cpp)
  // ---------------------------------------------------------------------------------------------
  // One field of a record buffer by physical field number. A blank field's value bytes are zeroed,
  // so every blank of a field makes one key image. Returns IsBlank.
  bool GetPhysicalField(uint16_t fieldNum, const uint8_t* recordBuffer, uint8_t* fieldBuffer);
  // The key image of the current index for a record buffer; KeyBuffer holds FKeySize bytes.
  void GetKeyValues(const uint8_t* recordBuffer, uint8_t* keyBuffer);
  int CompareKeys(const uint8_t* key1, const uint8_t* key2, int compareLength) const {
    // Images of plain bytes (no locale text, no descending field) compare here, inline.
    if (FKeyPlainBytes) return compareLength > 0 ? CompareKeyBytes(key1, key2, static_cast<size_t>(compareLength)) : 0;
    return CompareFieldKeys(key1, key2, compareLength);
  }
  // Field by field, with the locale's text order and descending fields.
  int CompareFieldKeys(const uint8_t* key1, const uint8_t* key2, int compareLength) const;
  static int CompareSequenceNumbers(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

  // ---------------------------------------------------------------------------------------------
  // Page access and the writing descents' path (cursor_btree.cpp)
  // ---------------------------------------------------------------------------------------------
  bool GetPage(int32_t pageNum, TPage*& page);
  void PutPage(TPage*& page);
  // False with Changed false: the index is empty. False with Changed true: the table changed.
  bool GetRootPage(TPage*& page, bool& changed);
  int32_t GetRootPageNumber();
  void SetRootPageNumber(int32_t value);
  // Takes a page from the free chain (or the end of the file), initialized for the current index.
  TPage* TakeFreePage();
  void PushFreePage(TPage* page);

  // ---------------------------------------------------------------------------------------------
  // Searches inside one page (cursor_btree.cpp). Positions count from 1.
  // ---------------------------------------------------------------------------------------------
  bool SearchPage(TPage* page, const uint8_t* key, int length, int& position);
  bool SearchPageWithSequence(TPage* page, const uint8_t* key, bool softSeek, int& position, int64_t& sequence);
  bool SearchPageBeforeRangeEnd(TPage* page, const uint8_t* key, bool softSeek, int& position, int64_t& sequence,
                                const uint8_t* endKey);
  bool SearchPageBySequence(TPage* page, int64_t wanted, int& position, int64_t& sequence);
  void FirstPagePosition(TPage* page, int& position);
  void LastPagePosition(TPage* page, int& position, int64_t& sequence);
  void SeekRangeBegin(TPage* page, const uint8_t* key, int& position, int64_t& sequence);
  void SearchPageRangeBegin(TPage* page, const uint8_t* key, int& position);
  void SeekRangeEnd(TPage* page, const uint8_t* key, int& position, int64_t& sequence);
  void SearchPageRangeEnd(TPage* page, const uint8_t* key, int& position);
  void CountKeysBeforeBegin(TPage* page, const uint8_t* key, int& position, int64_t& count);
  void CountKeysBeforeEnd(TPage* page, const uint8_t* key, int& position, int64_t& count);

  // ---------------------------------------------------------------------------------------------
  // Tree searches and positioning (cursor_btree.cpp)
  // ---------------------------------------------------------------------------------------------
  bool SearchKey(const uint8_t* key);
  bool KeyExists(const uint8_t* key) { return SearchKey(key); }
  bool FindExactKey(const uint8_t* key);
  bool PositionOnKey(const uint8_t* key, bool& restart);
  bool FindKeyForRecord(const uint8_t* key, int32_t recordNumber);
  const uint8_t* GetCurrentKey() const;
  bool FindKeyInTree(const uint8_t* key, bool softSeek, bool restoreFlags);
  // Sequence numbers come from the lower-key counts of internal entries. An index with
  // NoKeyStatistics keeps no counts: for it these numbers, and the range sizes made from them, are not
  // meaningful. That is accepted; nothing raises and nothing walks the leaves to count instead.
  void SetToSequenceNumber(int64_t n);
  void CalcRangeSequenceNumbers();
  // Sets the bits of the record numbers of the entries from Position on, up to the end key.
  void SetRangeBits(TPage*& page, TDataBitmap& bitmap, bool& restart, int& position, const uint8_t* endKey);
  bool GetNextLeafPage(TPage*& page, bool& restart, int& position);
  bool GetPriorLeafPage(TPage*& page, bool& restart, int& position);

  // Steps by one entry. The sequence number moves with the position; Moved tells whether the
  // position changed; the result is false when the step failed (an end, or a range bound passed).
  bool StepNextKey(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position);
  bool StepPriorKey(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position);
  bool StepNextKeyInRange(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position);
  bool StepPriorKeyInRange(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position);
  bool StepNextKeyInRangeFiltered(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position);
  bool StepPriorKeyInRangeFiltered(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position);
  bool StepNextKeyFiltered(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position);
  bool StepPriorKeyFiltered(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position);

  // ---------------------------------------------------------------------------------------------
  // Key insert and delete (cursor_btree.cpp)
  // ---------------------------------------------------------------------------------------------
  void InsertKey(const uint8_t* key, int32_t recordNumber);
  void DeleteKey(const uint8_t* key);
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
  [[noreturn]] void RaiseKeyViolation();
  void IncRecordCount();
  void DecRecordCount();
  void SetTotalRecordCount(int32_t value);
  int32_t GetTotalRecordCount();

  // ---------------------------------------------------------------------------------------------
  // Key ranges and key counts (cursor_ranges.cpp)
  // ---------------------------------------------------------------------------------------------
  void FillKeyMinimum(uint8_t* key, int position) const;
  void FillKeyMaximum(uint8_t* key, int position) const;
  void SetLowestKey(uint8_t* key) const;
  void SetHighestKey(uint8_t* key) const;
  void IncrementKey(uint8_t* key, int& position, int fillLength) const;
  void DecrementKey(uint8_t* key, int& position, int fillLength) const;
  void StepKey(uint8_t* key, int& position, int fillLength, bool up) const;
  void StepKeyAbove(uint8_t* key, const uint8_t* value, int position, uint8_t dataType) const;
  void StepKeyBelow(uint8_t* key, const uint8_t* value, int position, uint8_t dataType) const;
  void BuildKeyRange(TKeyRangeOperator op, uint8_t dataType, bool keepNulls, bool isNull, uint8_t* upperKey,
                     uint8_t* lowerKey, int partialLength, int fieldKeySize) const;
  int32_t CountKeysInRange(const uint8_t* lowerKey, const uint8_t* upperKey);
  void SetKeyRangeBits(const uint8_t* lowerKey, const uint8_t* upperKey, TDataBitmap& bitmap);

  uint8_t GetKeyByteType(int position) const;
  bool GetKeyByteDescending(int position) const;
  bool IsLowestChar(uint8_t c) const;
  bool IsHighestChar(uint8_t c) const;
  int CollationPosition(uint8_t c) const;
  uint8_t PriorCollationChar(uint8_t c) const;
  uint8_t NextCollationChar(uint8_t c) const;

  // ---------------------------------------------------------------------------------------------
  // Filters (cursor_stubs.cpp until the filters exist: no filters)
  // ---------------------------------------------------------------------------------------------
  // Filter-key mode: filters in effect with a sorted key list built for this index.
  bool InFilterKeyMode() const;
  // Whether a record passes the range and filters (its bit in FFilterBitmap).
  bool RecordInFilterBitmap(int32_t recordNumber) const;
  void UpdateFiltersInEffect();
  void UpdateAllFilterBitmaps();
  void UpdateFilterRecordCount();
  void BuildFilterKeys();
  bool VerifyRangeAndFilters(int32_t recordNumber, const uint8_t* recordBuffer);
  void FreeAllFilters();
  bool HasActiveCallbackFilter() const;
  // Clears the bits of deleted record slots (physical order).
  void ClearDeletedRecordBits(TDataBitmap& bitmap);

  // ---------------------------------------------------------------------------------------------
  // Lifecycle, identity and change detection (cursor_lifecycle.cpp)
  // ---------------------------------------------------------------------------------------------
  // Makes a cursor on a database and registers it there; the database owns it until Free.
  static TDataCursor* Create(TDataDirectory* owner, bool noRemoteCall = false);
  // Unregisters the cursor and destroys it.
  static void Free(TDataCursor* cursor);
  // IDirectoryMember.
  void Reset() override;
  void CheckCallbacks(void* newClientData) override;

  void OpenCursor(bool noRemoteCall = false, bool initializeOnly = false);
  void CloseCursor(bool freeIfTemporary);
  bool GetIsOpen() const { return FIsOpen; }
  TDataDirectory* GetDataDirectory() const { return FDataDirectory; }
  TDataSession* GetDataSession() const;
  TDataTable* GetDataTable() const { return FDataTable; }
  bool GetIsRemote() const;
  const std::string& GetTableName() const { return FTableName; }
  void SetTableName(const std::string& value);
  const std::string& GetErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const std::string& value);

  // Mode flags, set while closed.
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetMarkedReadOnly() const { return FMarkedReadOnly; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool GetResultSet() const { return FResultSet; }
  void SetResultSet(bool value) { FResultSet = value; }
  bool GetSourceTable() const { return FSourceTable; }
  void SetSourceTable(bool value) { FSourceTable = value; }
  bool GetSystemOpen() const { return FSystemOpen; }
  void SetSystemOpen(bool value) { FSystemOpen = value; }
  bool GetRepairing() const { return FRepairing; }
  void SetRepairing(bool value) { FRepairing = value; }
  bool GetAlteringStructure() const { return FAlteringStructure; }
  void SetAlteringStructure(bool value) { FAlteringStructure = value; }
  bool GetCachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool value) { FCachedUpdates = value; }
  bool GetNoCursorChangeDetection() const { return FNoCursorChangeDetection; }
  void SetNoCursorChangeDetection(bool value) { FNoCursorChangeDetection = value; }

  void CheckNotOpen();
  // Misuse of a closed cursor is refused (a stand-in cursor is always open).
  void CheckOpen() const;
  void CheckExclusive();
  void CheckNotReadOnly();
  void CheckTransaction();

  void Refresh();
  void ForceRefresh();
  void SynchLastUpdateStamps();
  bool PerformChangeDetection();
  void DetectChanges();
  // The read gate; a reader calls ReadUnlockTable when done, whether or not the gate took the lock.
  void BeginTableRead();
  // The table read and write locks of the cursor; true when a change by another process was found
  // (the cursor has then refreshed itself).
  bool ReadLockTable();
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  // Writes the table's buffers (only the stamps for an exclusive cursor unless forced).
  void FlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                    bool forceBlobHeader);
  void FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes);

  void InitFieldDefinitions();
  void FreeFieldDefinitions();
  void CalcExpressionFields(uint8_t* recordBuffer);
  uint16_t GetFieldCount() const { return static_cast<uint16_t>(FFieldDefinitions.size()); }
  const TFieldDefinition* GetFieldDefinitionByPos(int fieldIndex) const;
  size_t GetRecordSize() const { return FRecordSize; }
  void ClearFilterKeys();
  // Binary search of the filter keys: true at a match, else false with the insert position.
  bool FindFilterKey(const uint8_t* key, int& listPosition);

  // Header values of the open table.
  int32_t GetLastAutoIncID() const;
  int32_t GetBlobBlockSize() const;
  int32_t GetIndexPageSize() const;
  int32_t GetTableLocaleID() const;
  int32_t GetLastRecordID() const;
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t value);
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t value);
  int32_t GetPhysicalRecordsUsed() const { return FTable->GetPhysicalRecordsUsed(); }
  int GetIndexCount() const;
  bool GetAutoPrimaryIndex() const;
  bool GetInTransaction() const;

  // Whole-table job callbacks.
  void SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback) {
    FCallbacks.SetSteppedProgressCallback(clientData, callback);
  }
  void SetLogCallback(void* clientData, pLogCallback callback) { FCallbacks.SetLogCallback(clientData, callback); }
  void SetProgressCallback(void* clientData, pProgressCallback callback) {
    FCallbacks.SetProgressCallback(clientData, callback);
  }
  void SetDataLostCallback(void* clientData, pDataLostCallback callback) {
    FCallbacks.SetDataLostCallback(clientData, callback);
    FHasDataLostCallback = callback != nullptr;
  }
  void DoProgress(uint16_t percentDone) const { FCallbacks.DoProgress(percentDone); }
  void DoDataLost(uint8_t cause, const std::string& contextInfo, bool& cont, bool& stopAsking) const {
    FCallbacks.DoDataLost(cause, contextInfo, cont, stopAsking);
  }
  bool HasDataLostCallback() const { return FHasDataLostCallback; }
  uint16_t GetProgressPercent() const;

  // IBufferCursor.
  bool GetStrictChangeDetection() const override;
  bool ReadLockForBuffer() override;
  int32_t GetReadAheadCount(int32_t readAheadBuffers, unsigned direction) const override;
  // TTableLog: the repair log of the table files goes to the log callback.
  void DoLog(const std::string& line) override { FCallbacks.DoLog(line); }

  // ---------------------------------------------------------------------------------------------
  // Record headers, free chains and buffer access (cursor_records.cpp)
  // ---------------------------------------------------------------------------------------------
  static uint8_t GetRecordStatus(const uint8_t* recordBuffer) { return recordBuffer[0]; }
  static void PutRecordStatus(uint8_t recordStatus, uint8_t* recordBuffer) { recordBuffer[0] = recordStatus; }
  static int32_t GetRecordNo(const uint8_t* recordBuffer);
  static void PutRecordNo(int32_t value, uint8_t* recordBuffer);
  static int32_t GetRecordID(const uint8_t* recordBuffer);
  static void PutRecordID(int32_t value, uint8_t* recordBuffer);
  static TMD5Digest GetRecordHash(const uint8_t* recordBuffer);
  static void PutRecordHash(const TMD5Digest& value, uint8_t* recordBuffer);
  int32_t GetBlobSignature(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields);
  void PutBlobSignature(uint16_t fieldNum, uint8_t* recordBuffer, int32_t blobSignature, bool usePhysicalFields);

  // The slot at the head of the free chain (or the end of the file), read for writing.
  void TakeFreeRecord(TRecord*& record);
  void PushFreeRecord(TRecord* record);
  void TakeFreeBlock(TBlock*& block);

  bool GetRecord(int32_t recordNum, bool readAhead, bool setOriginal, TRecord*& record, uint8_t direction);
  void PutRecord(TRecord* record);
  std::unique_ptr<TRecord> CreateRecord();
  bool GetBlock(int32_t blockNum, uint8_t direction, TBlock*& block, int32_t readAheadBlocks);
  void PutBlock(TBlock* block);
  void SetIndexDefinition(uint8_t curIndexPos, const TIndexDefinition& buffer);
  void UpdateIndexDefinition(uint8_t curIndexPos, const TIndexDefinition& buffer);
  bool IndexExists(const std::string& newName) const;

  // Reads the current record into FCurrentRecord (direction 0 none, 1 forward, 2 backward).
  void RefreshCurrentRecord(uint8_t direction);
  void SetCurrentRecord(int32_t recNumber);
  const std::vector<uint8_t>& GetCurrentRecord() const { return FCurrentRecord; }
  // Removes a stored record: its keys from the indexes that hold them, its full-text words and
  // BLOBs, then the slot goes on the free chain. KeyedIndexes lists the positions holding its keys.
  void RemoveRecord(TRecord* record, const std::vector<uint8_t>& keyedIndexes);

  // ---------------------------------------------------------------------------------------------
  // Creating a table (cursor_create.cpp)
  // ---------------------------------------------------------------------------------------------
  // FieldDefinitions in field order; IndexDefinitions: 0 primary, 1..IndexCount secondary, 31 full text.
  void CreateTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                   bool newEncrypted, const std::string& newPassword, const std::string& newDescription,
                   int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncValue,
                   const std::vector<std::string>* newTextIndexStopWords, const TCharSet& newTextIndexSpaceChars,
                   const TCharSet& newTextIndexIncludeChars, bool ignoreExisting,
                   std::vector<TFieldDefinition> fieldDefinitions, uint8_t indexCount,
                   std::array<TIndexDefinition, kIndexPositions> indexDefinitions, bool keepOpen);
  // The full-text parameters: read once per open, written at close when changed.
  void GetTextIndexParams();
  void SetTextIndexParams(const TTextIndexParams& params);
  const TTextIndexParams& GetTextParams() const { return FTextParams; }

  // ---------------------------------------------------------------------------------------------
  // Index management (cursor_indexes.cpp)
  // ---------------------------------------------------------------------------------------------
  void SetIndexPos(uint8_t value);
  const std::string& GetIndexName() const { return FIndexName; }
  void SetIndexName(const std::string& name);
  int GetBookmarkSize() const { return GetIsPhysicalNavigation() ? 4 : FKeySize; }
  bool IndexIsUnique(uint8_t position) const;
  // Position 0, a secondary position up to the index count, or the full-text position.
  bool IndexPositionInUse(uint8_t position) const;
  void SetRangeBeginKey(const uint8_t* key);
  void SetRangeEndKey(const uint8_t* key);
  void SetRangeInEffect() { FRangeInEffect = true; }
  void ClearRange();
  void AddPrimaryIndex(const TIndexDefinition& newIndexDefinition, bool suppressKeyViolation, bool sendProgress,
                       bool sendDataLost);
  void AddSecondaryIndex(const TIndexDefinition& newIndexDefinition, bool suppressKeyViolation, bool sendProgress,
                         bool sendDataLost);
  void DeleteIndex(const std::string& deleteIndexName);
  void DeleteIndexByPos(uint8_t curIndexPos, bool addPrimaryIfNeeded, bool adjustIndexDefinitions);
  void DeleteAllIndexes();
  void RecreatePrimaryIndex();
  void RebuildPrimaryIndex();
  void FreeIndexPages(int32_t pageNum);
  void GetIndexSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int32_t& internalSpace,
                          int32_t& externalCount, int32_t& externalSpace, int32_t& keyCount);
  void GetIndexFreeSpaceStats(uint8_t indexPosToCheck, int32_t& internalCount, int32_t& internalSpace,
                              int32_t& externalCount, int32_t& externalSpace);
  std::string DumpIndex(uint8_t indexPosToDump);
  void RefreshRangeAndFilters();
  void RefreshRangeAndFilterUpdate(int32_t recordUpdated, const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer);
  void RefreshRangeAndFilterDelete(int32_t recordDeleted, const uint8_t* recordBuffer);
  void RepositionCurrentRecord();
  void VerifyCurrentRecord(uint8_t direction);
  void CheckError(uint16_t errorCode, const std::string& errorMsg);
  // The table's index file set aside around a build, and put back or removed after it.
  void InternalBackupIndex(TDataDirectory* tempDataDirectory);
  void InternalRestoreIndex(TDataDirectory* tempDataDirectory, bool removeOnly, bool removeBackup);

  // ---------------------------------------------------------------------------------------------
  // Navigation (cursor_navigation.cpp)
  // ---------------------------------------------------------------------------------------------
  void SetToBegin();
  void SetToEnd();
  bool SetToRecordNumber(int64_t value);
  // 0, or 8706 at the end (8705 at the beginning); RecordBuffer may be null.
  uint16_t GetNextRecord(uint8_t* recordBuffer);
  uint16_t GetPriorRecord(uint8_t* recordBuffer);
  bool IsBOF() const { return FBOF; }
  bool IsEOF() const { return FEOF; }
  void ClearPosition();
  void PositionAtFirst();
  void PositionAtLast();
  void SkipRecords(int64_t n);
  void SetToPhysicalRecord(int32_t n);
  void RepositionPhysical();
  void RepositionOnCurrentKey();
  int64_t GetRecordNumber();
  int32_t GetPhysicalRecordNumber();
  int64_t GetRecordCount();
  int32_t GetReadAheadRecords(int32_t count, unsigned direction) const;
  int32_t CountConsecutiveRecords(const TPage* page, int32_t count, int position, unsigned direction) const;
  int32_t CountPhysicalReadAhead(int32_t count, unsigned direction) const;
  int32_t GetBlobReadAhead(int32_t count) const { return count < FReadAheadBlocks ? count : FReadAheadBlocks; }
  int32_t GetBlobBlockCount(int32_t size, int32_t offset) const;


  // ---------------------------------------------------------------------------------------------
  // State
  // ---------------------------------------------------------------------------------------------
  // Key description.
  uint8_t FIndexPos = kPhysicalOrderPos;
  std::string FIndexName;
  uint16_t FKeySize = 0;
  uint8_t FKeyFieldCount = 0;
  std::array<uint16_t, kMaxKeyFields> FKeyFields{};
  std::array<const TFieldDefinition*, kMaxKeyFields> FKeyFieldDefinitions{};
  std::array<bool, kMaxKeyFields> FKeyDescendingFields{};
  bool FKeyDescending = false;
  bool FKeyCaseInsensitive = false;
  bool FKeyUnique = false;
  // No descending field and no text under a locale: a key compares as its bytes.
  bool FKeyPlainBytes = false;
  uint8_t FKeyCompressionType = 0;
  bool FNoKeyStatistics = false;
  int32_t FLocaleID = 0;

  // Position in the current index.
  std::unique_ptr<TPage> FCurrentPage;
  int FCurKeyCounter = 0;
  int64_t FSequenceNumber = 0;
  int64_t FBeginSequenceNumber = 0;
  int64_t FEndSequenceNumber = 0;
  int32_t FCurRecordNumber = 0;
  std::array<uint8_t, kKeyBufferSize> FBeginBuffer{};
  std::array<uint8_t, kKeyBufferSize> FEndBuffer{};
  bool FRangeInEffect = false;
  bool FFiltersInEffect = false;
  TDataBitmap FFilterBitmap;
  std::vector<std::vector<uint8_t>> FFilterKeys;
  int FFilterKeyPos = 0;
  uint8_t FFilterKeyIndexPos = kPhysicalOrderPos;
  bool FEOF = true;
  bool FBOF = true;

  // Path of a writing descent: per level the parent's page number and the chosen entry.
  int FCurIndexLevel = 1;
  std::array<int32_t, kMaxIndexLevels + 1> FParentPages{};
  std::array<int32_t, kMaxIndexLevels + 1> FIndexKeyCounters{};

  // Holds of the table read lock taken by this cursor's own steps.
  int FReadLockCount = 0;

  // Lifecycle.
  TDataDirectory* FDataDirectory = nullptr;
  TDataTable* FDataTable = nullptr;
  std::unique_ptr<TDataTableSeam> FSeam;
  std::string FTableName;
  std::string FErrorTableName;
  int32_t FLastDataUpdateStamp = 0;
  int32_t FLastIndexUpdateStamp = 0;
  int32_t FLastBlobUpdateStamp = 0;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FResultSet = false;
  bool FSourceTable = false;
  bool FTemporary = false;
  bool FSystemOpen = false;
  bool FCachedUpdates = false;
  bool FRepairing = false;
  bool FAlteringStructure = false;
  bool FNoCursorChangeDetection = false;
  std::vector<TFieldDefinition> FFieldDefinitions;
  size_t FRecordSize = 0;
  bool FHasValidityChecks = false;
  bool FHasDefaultValues = false;
  bool FHasExpressionFields = false;
  bool FHasAutoIncFields = false;
  bool FCalculatingFields = false;
  std::vector<uint8_t> FCurrentRecord;
  // The slot whose image FCurrentRecord holds (0: none). A move that reads no record (SkipRecords,
  // positioning by physical number) leaves it behind FCurRecordNumber; a write then refuses.
  int32_t FCurrentRecordSlot = 0;
  std::vector<uint8_t> FLastRecord;
  // The record an edit read and locked (GetCurrentRecord with LockIt) until it is posted or
  // cancelled; 0 without an edit.
  int32_t FEditRecordNumber = 0;
  std::vector<uint8_t> FScratchRecord;
  // The record as an append stores it, kept from append to append.
  std::vector<uint8_t> FStoredRecord;
  std::vector<uint8_t> FHashRecord;
  TDataBitmap FRangeBitmap;
  int64_t FFilterRecordCount = 0;
  // The filter bitmap's bit count when FFilterRecordCount last matched its set bits, which the
  // record upkeep keeps in step from then on; -1 when it must be counted again.
  int32_t FFilterCountBits = -1;
  int32_t FRecordsToRead = 1;
  int32_t FReadAheadBlocks = 0;
  mutable int64_t FTotalReadAheads = 0;
  mutable int64_t FTotalSizeReadAheads = 0;
  bool FBlobReadPending = false;
  TTextIndexParams FTextParams;
  bool FTextParamsRead = false;
  bool FTextParamsDirty = false;
  TMaintenanceCallbacks FCallbacks;
  bool FHasDataLostCallback = false;

 private:
  friend class TTableRead;
  [[noreturn]] void RaiseError(uint16_t code, const std::string& indexName = {}) const;
  TDataTable& Table() const;
  void CreateRecordBuffers();
  void FreeRecordBuffers();
  // Index builds: visit every slot in physical order and insert its key into the index at Position.
  // Removals collects the slots whose keys collided, to be removed once the build stands.
  bool BuildIndexKeys(uint8_t position, bool suppressKeyViolation, bool sendProgress, bool sendDataLost,
                      std::vector<int32_t>& removals);
  void AddIndex(const TIndexDefinition& newIndexDefinition, bool primary, bool suppressKeyViolation,
                bool sendProgress, bool sendDataLost);
  void DeleteRecordKeys(const uint8_t* recordBuffer, const std::vector<uint8_t>& positions);
  void DumpIndexPage(int32_t pageNum, int depth, std::string& text);
  void WalkIndexPages(int32_t pageNum, int depth, const std::function<void(TPage*)>& visit);
  bool SkipRecordsStep(int64_t n, bool& restart);
  bool PositionAtEndStep(bool last, bool& restart);

  // GetPhysicalField with the definition at hand.
  bool ReadKeyField(const TFieldDefinition& f, const uint8_t* recordBuffer, size_t recordSize, uint8_t* fieldBuffer);
  int KeyFieldOffset(int fieldIndex) const;
  int KeyFieldAt(int position, int* fieldStart) const;
  [[noreturn]] void RaiseIndexCorrupt() const;

  // Runs one read step, again from the start while a page read reports a changed table. After a few
  // restarts it takes the table read lock so that no writer can keep it from finishing.
  template <class Step>
  auto RunRestartable(Step step);

  // Descents.
  template <class Search>
  bool DescendFrom(TPage*& page, int& position, bool& restart, Search search);
  template <class Search>
  bool Descend(TPage*& page, int& position, bool& restart, Search search);
  bool DescendToLeaf(const uint8_t* key, int length, TPage*& page, int& position, bool& restart);
  void TakeEntry(TPage* page, int position, int64_t sequence);
  // Whether a leaf as read now holds the current entry at the current position, as the cursor's
  // copy of its leaf does.
  bool LeafHoldsCurrentEntry(const TPage& page) const;
  bool FindKeyInTreeStep(const uint8_t* key, bool softSeek, bool restoreFlags, bool& restart);
  bool SetToSequenceStep(int64_t n, bool& restart);
  void CalcRangeStep(bool& restart);
  bool DescendCounting(const uint8_t* key, bool toEnd, TPage*& page, int& position, int64_t& count, bool& restart);
  int64_t RankOfFirstNotBelow(const uint8_t* key, bool& restart);
  int64_t RankOfLastNotAbove(const uint8_t* key, bool& restart);
  int64_t RankOfBound(const uint8_t* key, bool toEnd, bool& restart);
  bool DescendRangeBegin(const uint8_t* key, TPage*& page, int& position, int64_t& sequence, bool& restart);
  bool DescendRangeEnd(const uint8_t* key, TPage*& page, int& position, int64_t& sequence, bool& restart);
  bool DescendToFirstNotBelow(const uint8_t* key, TPage*& page, int& position, bool& restart);
  bool DescendRangeBound(const uint8_t* key, bool toEnd, TPage*& page, int& position, int64_t& sequence,
                         bool& restart);
  bool GetNeighbourLeafPage(TPage*& page, bool& restart, int& position, bool forward);
  bool StepEntry(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position, bool forward,
                 bool inRange, bool filtered);
  bool StepToPassingEntry(TPage*& page, int64_t& sequence, int& position, bool& eof, bool& restart);

  // Writing descents.
  void ClearPath();
  void LevelDown();
  // The way down to a new unique key's place, found by the descent that checked the key: the entry
  // taken on each level from the root, so that the insert follows it without searching the pages
  // again. Valid only until the round's inserts: the table's write lock keeps the tree as it was.
  struct TInsertPlan {
    bool Valid = false;
    int Levels = 0;
    int32_t Root = 0;
    std::array<int, kMaxIndexLevels + 1> Positions{};
    std::array<uint8_t, kKeyBufferSize> Key{};
  };
  // True when the key is in the current index already; otherwise Plan holds the way to its place
  // (not valid when the index is empty).
  bool PlanUniqueInsert(const uint8_t* key, TInsertPlan& plan);
  // Where an append's insert put the key of the cursor's own index: the leaf, the entry and the
  // key's place in the index order. The cursor goes back on the new record from it instead of
  // searching its index again, once the leaf as cached still shows the key there.
  struct TInsertLanding {
    bool Valid = false;
    uint8_t IndexPos = 0;
    int32_t Page = 0;
    int Position = 0;
    int64_t Sequence = 0;
    int32_t RecordNumber = 0;
    std::array<uint8_t, kKeyBufferSize> Key{};
  };
  TInsertLanding FInsertLanding;
  void InsertKeyFromRoot(const uint8_t* key, int32_t recordNumber, const TInsertPlan* plan = nullptr,
                         TInsertLanding* landing = nullptr);
  // The sequence receives the keys left of the way down (the count of a descent that numbers).
  void DescendForWrite(int32_t root, const uint8_t* key, bool inserting, TPage*& page,
                       const TInsertPlan* plan = nullptr, int64_t* sequence = nullptr);
  // The append's way back onto its record through FInsertLanding; false when it does not apply
  // (a range or filter could exclude the record, or the leaf changed), and nothing moved.
  bool PositionAtInsertLanding();
  int FindInsertPosition(TPage* page, const uint8_t* key);
  void InsertKeyInPage(TPage* page, const uint8_t* key, int32_t lowerKeyCount, int32_t number);
  void UpdateParentKey(TPage* page, const uint8_t* key);
  void SplitPage(TPage* page, TPage* newPage);
  void DeleteKeyFromRoot(const uint8_t* key);
  int FindDeletePosition(TPage* page, const uint8_t* key);
  void DeleteKeyInPage(TPage* page);
  void MergeIntoLeft(TPage* page, TPage* left);
  void MergeIntoRight(TPage* page, TPage* right);
  void BalanceWithLeft(TPage* page, TPage* left);
  void BalanceWithRight(TPage* page, TPage* right);
  TPage* ReadWritePage(int32_t pageNum);
  // A page on the way down of a writing descent (see DescendForWrite).
  TPage* ReadPathPage(int32_t pageNum);
  void ResetPage(TPage* page);
  void MoveEntry(TPage* from, int fromPos, TPage* to, int toAfter);

  // Key range helpers.
  int CompareCharsLocale(uint8_t a, uint8_t b) const;
  void FillKeyExtreme(uint8_t* key, int position, bool highest) const;
  void SetExtremeKey(uint8_t* key, bool highest) const;
  void StepKeyPast(uint8_t* key, int position, uint8_t dataType, bool above) const;
  int64_t CountStep(const uint8_t* lowerKey, const uint8_t* upperKey, bool& restart);

  ICursorTable* FTable;
  TFieldDefinition FRecordIDField;
  TFieldDefinition FRecordHashField;
  std::array<uint8_t, kKeyBufferSize> FWorkKey{};

  // ---- Record initialisation and integrity (cursor_integrity.cpp) ----
 public:
  void ClearRecord(uint8_t* recordBuffer) const;
  // Zero-fills and applies the fields' default values.
  void InitRecord(uint8_t* recordBuffer);
  // Raises the first violation of Required (9732), Minimum (9730) or Maximum (9731).
  void CheckRecordValidity(const uint8_t* recordBuffer);
  // Kind 1 minimum, 2 maximum; false when the value lies beyond the limit.
  bool CheckFieldLimit(const std::string& limit, uint8_t kind, const TFieldDefinition& field, const uint8_t* value);
  // Without Increment: blank auto-increment fields get the header's last value + 1. With Increment:
  // the header's last value rises to the record's values.
  void SetAutoIncFields(uint8_t* recordBuffer, bool increment);
  void SetRecordID(uint8_t* recordBuffer, bool increment);
  TMD5Digest CalcRecordHash(const uint8_t* recordBuffer);
  // 0, or 8705/8706/8709 for no current record; with LockIt the edit begins (8708 when the caller's
  // copy is stale).
  uint16_t GetCurrentRecord(uint8_t* recordBuffer, bool lockIt);
  // A copy of the current record that owns copies of its BLOBs and leaves auto-increment fields
  // blank; 0, or 8709 without a current record. A null buffer only positions.
  uint16_t CloneCurrentRecord(uint8_t* recordBuffer);
  bool GetSuppressRecordIDs() const { return FSuppressRecordIDs; }
  void SetSuppressRecordIDs(bool value) { FSuppressRecordIDs = value; }
  bool GetSuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool value) { FSuppressTriggers = value; }
  const std::vector<uint8_t>& GetLastRecord() const { return FLastRecord; }

  bool FSuppressRecordIDs = false;
  bool FSuppressTriggers = false;

  // ---- Record write path (cursor_write.cpp) ----
  void AppendRecord(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                    bool skipAutoInc, bool copyRecordNo);
  void ModifyRecord(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks);
  void DeleteRecord(uint8_t* recordBuffer, bool refreshFilter);
  void CancelRecord();
  // The journal of one write round (cursor_write.cpp).
  class TWriteRound;

 private:
  void AppendRound(uint8_t* recordBuffer, bool refreshFilter, bool setRecordHash, bool skipKeyChecks,
                   bool skipAutoInc, bool copyRecordNo);
  void ModifyRound(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter, bool skipKeyChecks);
  void DeleteRound(uint8_t* recordBuffer, bool refreshFilter);
  void RunTrigger(uint8_t triggerType, int32_t recordNumber, uint8_t* recordBuffer);
  // Offers a failure to the engine's error callback: 0 raise, 1 abort silently, 2 repeat.
  uint8_t OfferError(uint8_t errorType, int32_t recordNumber, uint8_t* recordBuffer, const std::exception& e);
  void CheckUniqueKeys(const uint8_t* recordBuffer, const uint8_t* oldRecordBuffer);
  // CheckUniqueKeys for an append, keeping each unique index's way to the new key for its insert.
  // Returns the position of the last index it selected, -1 for none.
  int PlanUniqueKeys(const uint8_t* recordBuffer);
  // The insert into index LandOn notes its place in FInsertLanding; Loaded is the index whose key
  // description the append loaded last (-1: none).
  void InsertRecordKeys(const uint8_t* recordBuffer, int32_t recordNumber, uint8_t landOn, int loaded);
  std::vector<TInsertPlan> FInsertPlans;
  void StoreRecordImage(TRecord* record, const uint8_t* image);
 public:
  // A record leaving the table (a delete, a duplicate dropped by an index build) gives up its
  // BLOBs and full-text words; the slot keeps its first BLOB blocks for the next append. True when
  // BLOB blocks were written.
  bool ReleaseRecordContents(TRecord* record, const uint8_t* recordData);
 private:
  // Back on the cursor's own index after a write or locate moved through others; its range and its
  // filters stay in effect (selecting an index on its own drops both).
  void ReselectOwnIndex(uint8_t indexPos, bool rangeInEffect);

  // ---- Bookmarks and cursor locks (cursor_bookmarks.cpp) ----
 public:
  void GetBookmark(uint8_t* bookmarkBuffer);
  void ClearBookmark(uint8_t* bookmarkBuffer) const;
  int CompareBookmarks(const uint8_t* first, const uint8_t* second) const;
  bool SetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet, bool suppressChangeDetection);
  // Stands on the record the other cursor of the same table stands on, searched in this cursor's
  // own order (the source may use another index); 8710 when it is not there, also when it lies
  // outside this cursor's range or filters, and when the two cursors cannot share a record.
  void SetToDataCursor(TDataCursor& sourceDataCursor);
  // 0 means the current record.
  void LockRecord(int32_t recordToLock);
  void UnlockRecord(int32_t recordToUnlock);
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t semaphoreToLock);
  bool UnlockSemaphore(int32_t semaphoreToUnlock);
  bool RecordIsLocked() const;
  bool TableIsLocked() const;
  int GetFieldPosByName(const std::string& nameOfField) const;
  const TFieldDefinition* GetFieldDefinitionByName(const std::string& nameOfField) const;
  bool FieldExists(const std::string& nameOfField) const;
  int64_t GetTableSize() const;

  // ---- Key search, locate and ranges (cursor_search.cpp) ----
  bool Find(bool keyProvided, const uint8_t* buffer, int searchFieldCount, bool isSoftSeek, uint16_t partialLength,
            uint8_t* newRecordBuffer);
  bool ExactFind(const uint8_t* buffer, uint8_t* newRecordBuffer);
  bool CompareFind(const uint8_t* buffer, int searchFieldCount);
  bool CompareCurrentRecordToKey(const uint8_t* keyBuffer, int compareLength);
  bool Locate(uint16_t numberOfFields, const std::vector<uint16_t>& fields, const uint8_t* recordBuffer,
              bool isCaseInsensitive, uint16_t lastPartialLength, uint8_t* newRecordBuffer);
  bool LocateByIndex(uint8_t indexPos, const uint8_t* recordBuffer, uint8_t* newRecordBuffer, uint16_t partialLength,
                     bool softSeek, int searchFieldCount);
  bool LocateByFilter(uint16_t numberOfFields, const std::vector<uint16_t>& fields, uint8_t* newRecordBuffer,
                      uint16_t lastPartialLength, bool isCaseInsensitive, const uint8_t* recordBuffer);
  bool IndexAvailableForFields(uint16_t numberOfFields, const std::vector<uint16_t>& fields, bool isCaseInsensitive,
                               bool matchDescending, uint8_t& availableIndexPos);
  bool CompareIndexDefinitions(const TIndexDefinition& first, const TIndexDefinition& second,
                               bool partialFieldsMatch, bool descendingFieldsMatch);
  void SetRange(bool keysProvided, const uint8_t* beginBuffer, int beginFieldCount, const uint8_t* endBuffer,
                int endFieldCount);
  void ResetRange();
  // Whether the range has a lower or upper bound: kept apart from the key bytes, since a blank key
  // can be all zero too.
  bool FRangeHasBegin = false;
  bool FRangeHasEnd = false;

 private:
  // The key search shared by Find and LocateByIndex; CompareLength receives L.
  bool SearchForKey(uint8_t* key, int searchFieldCount, uint16_t partialLength, bool softSeek, int& compareLength);

  // ---- Cursor BLOB operations (cursor_blobs.cpp) ----
 public:
  // Field numbers are logical, or physical with UsePhysicalFields; modes 1 read, 2 write, 3 copy.
  TBlobBuffer* FindBlobBuffer(int32_t handle) const;
  void OpenBlob(uint16_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields, bool systemBlob,
                int32_t& newSize);
  void FreeBlob(uint16_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields, bool systemBlob);
  void GetBlob(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t offset, uint8_t* buffer, int32_t readBytes,
               int32_t& actualBytes, bool usePhysicalFields);
  void PutBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t offset, const uint8_t* buffer, int32_t writeBytes,
               bool usePhysicalFields);
  void TruncateBlob(uint16_t fieldNum, uint8_t* recordBuffer, int32_t newBytes, bool usePhysicalFields);
  void GetBlobSize(uint16_t fieldNum, const uint8_t* recordBuffer, int32_t& size, bool usePhysicalFields);
  bool ValidBlobHandle(uint16_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields);
  void DeleteAllBlobs(uint8_t* recordBuffer);
  void CopyBlobBlocks(const uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer, bool usePhysicalFields);
  // The open buffers whose handles a record buffer holds, one per BLOB field: all that a post of the
  // record writes. Buffers an application keeps open for other records stay as they are.
  std::vector<TBlobBuffer*> PostedBlobBuffers(const uint8_t* recordBuffer) const;
  // The three steps of a post over its record's buffers (Posted).
  void UpdateBlobBlocks(uint8_t* recordBuffer, const std::vector<TBlobBuffer*>& posted, bool reuseBlockNumbers);
  void UpdateBlobSignatures(uint8_t* recordBuffer, const std::vector<TBlobBuffer*>& posted);
  bool WriteBlobBuffers(const std::vector<TBlobBuffer*>& posted);
  void ReadBlobChain(TBlobBuffer& blobBuffer, bool& changed);
  void WriteBlobChain(TBlobBuffer& blobBuffer);
  void WriteEmptyBlob(TBlobBuffer& blobBuffer);
  void CancelAllBlobs(uint8_t* recordBuffer);
  void FreeAllBlobs(bool forceFree, bool noRemoteCall);
  void CreateBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields);
  void ReleaseRecordBlobs(uint8_t* recordBuffer, bool usePhysicalFields);
  int GetOpenBlobCount() const { return static_cast<int>(FOpenBlobs.size()); }

 private:
  const TFieldDefinition& BlobFieldDefinition(uint16_t fieldNum, bool usePhysicalFields);
  TBlobBuffer& BlobBufferOfField(const TFieldDefinition& field, const uint8_t* recordBuffer);
  void RemoveBlobBuffer(TBlobBuffer* blobBuffer);
  // Open BLOB buffers by handle. The handle table owns them and gives out the lowest free handle;
  // the map lists them in handle order.
  std::unique_ptr<THandleObjects> FBlobHandles;
  std::map<int32_t, TBlobBuffer*> FOpenBlobs;
  // The write round in progress, which journals the BLOB blocks it changes.
  TWriteRound* FActiveRound = nullptr;
  // The journal's storage, kept from round to round: page images of finished rounds, the list of
  // a round's saved pages and the image of its record slot.
  struct TSavedPage {
    int32_t Number;
    uint8_t IndexPos;
    uint32_t Order;  // when the image was taken, among the round's journal entries
    std::unique_ptr<TPage> Image;
    // Without an image: a leaf that only took one new entry, record RecordNumber's key at
    // InsertedAt; undone by taking the entry out again.
    int InsertedAt = 0;
    int32_t RecordNumber = 0;
  };
  // An append's inserts note their leaves by the entry they add instead of an image of the page.
  bool FNoteLeafInserts = false;
  // Per index: its last insert (or unique key check) went after every key of its leaf, as keys
  // arriving in increasing order do; the next one's descent tries each page's end first.
  std::array<bool, 256> FInsertsAtEnd{};  // by FIndexPos, whatever its value
  // Within an append's inserts, under its write lock: selecting the index already selected keeps
  // its key description instead of loading it again.
  bool FKeepKeyDescription = false;
  // A lower-key count a writing descent changed on its way down, noted instead of a page image.
  struct TCountChange {
    int32_t Number;
    uint8_t IndexPos;
    int Position;
    int Delta;
    uint32_t Order;
  };
  std::vector<std::unique_ptr<TPage>> FSparePages;
  std::vector<TSavedPage> FJournalPages;
  std::vector<TCountChange> FJournalCounts;
  std::vector<uint8_t> FJournalSlot;

  // ---- Full-text words (cursor_fulltext.cpp) ----
 public:
  bool IsTextIndexField(uint16_t fieldNum);
  bool TextSearch(uint16_t fieldNum, const std::string& fieldName, const char* searchWordBuffer,
                  int32_t searchWordBufferSize, const char* valueWordBuffer, int32_t valueWordBufferSize);
  int32_t TextOccurs(uint16_t fieldNum, const std::string& fieldName, const char* searchWordBuffer,
                     int32_t searchWordBufferSize, const char* valueWordBuffer, int32_t valueWordBufferSize);
  // The 68-byte key of one word of a field of a record.
  static void BuildTextKey(uint16_t fieldNum, const std::string& upperWord, int32_t recordID, uint8_t* key);
  // The word keys of a record's text-indexed fields. A memo's text is that of the open BLOB buffer
  // that PostedRecordBuffer (the record as posted; by default the record itself) names in the field:
  // its value for an append or modify, its value as read for a delete. A field the posted record
  // did not open keeps the text of the chain the stored record names.
  void AppendTextIndexKeys(const uint8_t* recordBuffer, int32_t recordNumber,
                           const uint8_t* postedRecordBuffer = nullptr);
  bool ModifyTextIndexKeys(const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, int32_t recordNumber,
                           const uint8_t* postedRecordBuffer = nullptr);
  void DeleteTextIndexKeys(const uint8_t* recordBuffer);
  // After a committed post: the values just written become the old values of the posted record's
  // open memo buffers, so that a later post of the same buffers replaces the right words.
  void TextIndexBlobsPosted(const uint8_t* postedRecordBuffer);
  // The words of a text under the table's full-text parameters (upper-cased, distinct).
  std::vector<std::string> BuildTextWordList(const std::string& fieldName, const std::string& text,
                                             bool partialWords);

 private:
  const TBlobBuffer* PostedTextBlob(const TFieldDefinition& field, const uint8_t* postedRecordBuffer);
  std::string StoredBlobText(const TFieldDefinition& field, const uint8_t* recordBuffer, int32_t recordNumber);

  // =============================================================================================
  // Filters of the cursor (cursor_filters.cpp)
  // =============================================================================================
 public:
  // The cursor's side of its filters: what the filter list, the filters and the planner ask of it.
  class TFilterSide;
  struct TFilterSideDeleter {
    void operator()(TFilterSide* side) const;
  };
  // Raises 9482 past 64 filters and 10051 for a bad text or neither text, tree nor callback.
  int32_t AddFilter(void* clientData, const std::string* filterExpr, TExpToken* nextToken, bool freeTokens,
                    pFilterFunction filterCallBack, bool useExisting, bool calculateCosts, bool caseInsensitive,
                    bool noPartialMatch);
  // Raises 10050 for an unknown handle.
  TFilter* FindFilter(int32_t filterHandle);
  // Handle 0 means every filter.
  void DropFilter(int32_t filterHandle);
  void ActivateFilter(int32_t filterHandle);
  void DeactivateFilter(int32_t filterHandle);
  // Refolds the filter's outer-row constants from RecordBuffer and rebuilds its bitmap.
  void ResetFilter(int32_t filterHandle, void* recordBuffer, void* clientData, pEvaluateFieldCallback fieldCallback,
                   uint32_t localeID);
  TOptimizeLevel GetFilterOptimizeLevel() const;
  double GetFilterExecutionTime() const { return FFilterExecutionTime; }
  bool GetFiltersInEffect() const { return FFiltersInEffect; }
  int64_t GetFilterRecordCount() const { return FFilterRecordCount; }
  // Entries of the sparse-filter key list (0 when navigation walks the bitmap).
  size_t GetFilterKeyCount() const { return FFilterKeys.size(); }
  const TDataBitmap& GetFilterBitmap() const { return FFilterBitmap; }
  // The interfaces the filter code runs against (the planner's tests use them directly).
  IFilterListCursor& GetFilterListCursor();
  IOptimizeCursor& GetOptimizeCursor();

  // Record upkeep after a write.
  void UpdateRecordInFilters(int32_t recordNumber, const uint8_t* recordBuffer);
  void UpdateFilterKey(int32_t recordNumber, const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer);
  void DeleteRecordFromFilters(int32_t recordNumber);
  void DeleteFilterKey(const uint8_t* recordBuffer);

  // Record by record (physical order): with eoAND over the set bits, else over every slot after
  // setting all bits; deleted and failing records lose their bits.
  void EvaluateBitmapRecords(TDataBitmap& bitmap, TExpToken* token, pFilterFunction callback, void* clientData,
                             TExpOperator upperOperator);
  bool VerifyRecordFilter(const uint8_t* recordBuffer, int32_t recordNumber, pFilterFunction callback,
                          void* clientData, TExpToken* token);
  // The evaluator's field source for filters (ClientData is the cursor) and the verifier's field lookup.
  static bool GetFilterFieldValue(void* clientData, void* recordData, TExpToken* fieldToken);
  static bool VerifyFilterField(void* clientData, TExpToken* fieldToken);
  // Key range counts for the planner: keys of the current index satisfying a comparison.
  int32_t GetOptimizationCount(TExpOperator op, const TExpToken* fieldToken, const TExpToken* constantToken,
                               int partialLength);
  bool ChangeToIndexForFields(uint16_t fieldNum, bool isCaseInsensitive, bool anyIndex);
  // The key image of a value for the current index: flag byte 1, then the field's key bytes.
  void MakeValueKey(uint16_t fieldNum, const TExpToken* value, uint8_t* key);
  // The records whose key lies between the range's begin and end key.
  void UpdateRangeBitmap(TDataBitmap& rangeBitmap);
  // Records of the full-text index holding every search word (not a stop word) in the field.
  void BuildTextSearchBitmap(TDataBitmap& bitmap, uint16_t fieldNumber, const std::string& searchText,
                             const std::string& fieldName);
  // The record slots a filter "field = constant" would pass, through the index such a filter uses,
  // in ascending record number, without a bitmap of the table: a probe whose cost follows the
  // matches. False (Records empty) when no index serves the field.
  bool FindEqualKeyRecords(uint16_t fieldNum, const TExpToken* constant, std::vector<int32_t>& records);
  // The same probe repeated for many values (the rows of a join's outer table): the index and the
  // key's layout are chosen on the first probe and checked against the index's definition on each
  // later one, so that a probe builds only its key and descends.
  bool FindEqualKeyRecords(TEqualKeyProbe& probe, uint16_t fieldNum, const TExpToken* constant,
                           std::vector<int32_t>& records);
  // The record slots a filter "field IN (values)" would pass, in ascending record number and each
  // once: one ordered walk over the index's keys from the smallest value's to the largest's, which
  // takes the entries of the values and descends again where the next value lies beyond the next
  // leaf. Value(i, token) gives the i-th value (a null token for NULL), or false to leave it out.
  // False (Records empty) when no index serves the field.
  bool FindEqualKeyRecords(uint16_t fieldNum, size_t count,
                           const std::function<bool(size_t, const TExpToken*&)>& value,
                           std::vector<int32_t>& records);
  // Over the current index: the record number of the first entry of every distinct value of the
  // keys' first prefix bytes, in index order; leaves wholly within one value are passed over, not
  // read entry by entry. False in physical order or when prefix leaves no key bytes after it.
  bool FirstRecordsOfKeyPrefixes(int prefix, std::vector<int32_t>& records);
  // Reads one record slot by its physical number, whatever its status, under the table read lock.
  // Locked: the caller holds that lock (taken by ReadLockTable) for the whole of its reads, and
  // this read does not take it once more.
  // Through: the caller reads more slots up to that number soon, in order; a read that misses
  // the cache then reads the slots between in one transfer and the next reads take them from it.
  void ReadRecordSlot(int32_t recordNumber, uint8_t* buffer, bool locked = false, int32_t through = 0);
  // The most slots one such transfer reads; 1 where reads gain nothing from being taken together.
  int32_t GetRecordSlotsPerTransfer() const;
  // A hint that ReadRecordSlot will soon read this slot: scattered slots read one after another
  // each wait for memory, and loading a few ahead lets those waits overlap. Changes nothing.
  void PrefetchRecordSlot(int32_t recordNumber);
  bool HasActiveFilters() const;
  // After a move in physical order: the record found stands without a check of the filters.
  bool PhysicalRecordStands() const;

 private:
  friend class TFilterSide;
  // Switches the key description only, for the filter code's index work; the position stays.
  void SelectFilterIndexPos(uint8_t indexPos);
  bool SelectEqualKeyIndex(TEqualKeyProbe& probe, uint16_t fieldNum);
  bool MakeEqualKeyRange(const TEqualKeyProbe& probe, const TFieldDefinition& field, const TExpToken* constant,
                         uint8_t* low, uint8_t* high);
  void ReadFilterBlob(const TFieldDefinition& field, const uint8_t* recordBuffer, TExpToken* fieldToken);
  TCursorFilters& Filters();
  void RecountAndReposition();
  std::unique_ptr<TFilterSide, TFilterSideDeleter> FFilterSide;
  double FFilterExecutionTime = 0;
  // Bitmap builds in progress; a refresh asked for meanwhile is run once the build ends.
  int FFilterBuildDepth = 0;
  // Set while an open refreshes from the headers it has just read under the table's read lock,
  // of a table without deleted slots: a filter-free physical bitmap then needs no lock of its own.
  bool FFreshHeaders = false;
  bool FFilterRebuildPending = false;

  // =============================================================================================
  // Table upkeep: headers of closed tables, deleting, renaming and swapping tables
  // (cursor_upkeep.cpp); field access, field mapping and computed fields (cursor_fieldmap.cpp); the
  // whole-table jobs of engine/core/maint (verify and repair, optimize, copy, empty, alter, record
  // blocks).
  // =============================================================================================
 public:
  // ---- Headers, open or closed (cursor_upkeep.cpp) ----
  // A closed cursor reads the data file itself: an older file version is converted to the current
  // header layout; an encrypted table needs a known password (10498).
  void GetDataHeader(TDataHeader& header, std::string& password);
  // Copies of the open table's headers; a closed cursor leaves the header untouched.
  void GetIndexHeader(TIndexHeader& header) const;
  void GetBlobHeader(TBlobHeader& header) const;
  uint16_t GetUserMajorVersion() const;
  uint16_t GetUserMinorVersion() const;
  std::string GetVersionNum() const;
  std::string GetDescription() const;
  double GetLastUpdated() const;
  bool GetEncrypted() const;
  std::string GetPassword() const;
  int32_t GetBlobBlockBufferSize() const { return GetBlobBlockSize() - 18; }
  int32_t GetIndexPageBufferSize() const { return GetIndexPageSize() - 13; }
  void RepairHeaders(bool verifyOnly, bool& dataValid, bool& indexValid, bool& blobValid);
  void UpdateDataHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                        bool newEncrypted, const std::string& newPassword, const std::string& newDescription,
                        int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncID);
  void DoSteppedProgress(const std::string& step, uint16_t percentDone) const {
    FCallbacks.DoSteppedProgress(step, percentDone);
  }

  // ---- Deleting and renaming, and moving rebuilt tables (cursor_upkeep.cpp) ----
  void DeleteTable();
  void RenameTable(const std::string& newTableName);
  // The table's files under the backup extensions, same name and directory.
  void InternalBackupTable();
  // The cursor's (closed) table moved into another directory under another name, never replacing
  // a file; across file systems its files are copied in under a free name, flushed, then renamed.
  void InternalRestoreTable(TDataDirectory* actualDataDirectory, const std::string& actualTableName);

  // ---- Field access and the logical field list (cursor_fieldmap.cpp) ----
  // By position (1 ..), or by number while a structure change maps an old table onto a new one;
  // 65535 and 65534 are the record-ID and record-hash pseudo fields. Others raise 9985.
  const TFieldDefinition* GetFieldDefinition(uint16_t fieldNum) const;
  void GetField(uint16_t fieldNum, const uint8_t* recordBuffer, uint8_t* fieldBuffer, bool& isBlank);
  void PutField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer, bool writeToExpressions,
                bool blobEmpty);
  void PutPhysicalField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer, bool blobEmpty);
  // Installs the fields a result presents; computed fields live after the stored record. The
  // expression trees stay their caller's.
  void SetFieldMapping(const std::vector<TFieldDefinition>& fieldDefinitions);
  void SetDefaultFieldMapping();
  bool GetHasExpressionFields() const { return FHasExpressionFields; }
  // Field numbers become positions, in the fields and in every index's key fields.
  void RenumberFields();

  // ---- Verifying and repairing (maint/repair.cpp, maint/blobcheck.cpp) ----
  bool RepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress, bool sendLog, bool forceIndexRebuild,
                   bool recoverDeletedRecords);
  // The tree below a page of the current index: keys present and ascending, parent keys equal to
  // their child's first key, leaf entries naming record slots, sibling links matching each level,
  // at most 64 levels, every page once; Expected keys unless the index keeps no statistics.
  bool VerifyIndexPage(int32_t pageNum, const uint8_t* parentKey, int64_t expected);
  bool VerifyBlobChain(bool verifyOnly, int32_t& firstBlock, int32_t blobSignature, int32_t physicalRecordNumber,
                       int32_t logicalRecordID, bool adoptSignature);
  int64_t GetBlobSpaceUsed();
  // Whether the full-text index holds every word of the record.
  bool VerifyTextIndexKeys(const uint8_t* recordBuffer, int32_t recordNumber);

  // ---- Upgrading an older file version (maint/upgrade.cpp) ----
  // The cursor is set up for the table but closed; the old files stay under the upgrade extensions.
  void UpgradeTable(bool sendProgress, bool sendLog);

  // ---- Optimizing, copying and emptying (maint/rebuild.cpp) ----
  int32_t OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups, bool sendProgress);
  void CopyTable(const std::string& newDataDirectoryName, const std::string& newTableName, bool copyIndexes,
                 bool sendProgress, bool copyData);
  void EmptyTable();
  void EmptyIndex();

  // ---- Structure change (maint/alter.cpp) ----
  void AlterTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion, bool newEncrypted,
                  const std::string& newPassword, const std::string& newDescription, int32_t newIndexPageSize,
                  int32_t newBlobBlockSize, int32_t newLastAutoIncID, const std::vector<std::string>* newStopWords,
                  const TCharSet& newSpaceChars, const TCharSet& newIncludeChars, bool suppressBackups,
                  bool sendProgress, bool sendDataLost, std::vector<TFieldDefinition> fieldDefinitions,
                  uint8_t indexCount, std::array<TIndexDefinition, kIndexPositions> indexDefinitions);

  // ---- Record blocks (maint/recordblocks.cpp) ----
  // Records buffer: NumRecords x RecordSize; bookmarks buffer: NumRecords x BookmarkSize. Results 0,
  // 8705 or 8706; NumRecords comes back as the number delivered.
  uint16_t ReadFirstRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  uint16_t ReadNextRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  uint16_t ReadPriorRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  uint16_t ReadLastRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  uint16_t ReadAbsoluteRecordBlock(int32_t readOffset, int32_t& numRecords, uint8_t* recordsBuffer,
                                   uint8_t* bookmarksBuffer);
  uint16_t ReadBookmarkRecordBlock(int32_t readOffset, const uint8_t* bookmarkBuffer, bool resetPosition,
                                   int32_t& numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  void RefreshRecordBlock(int32_t numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  // The parameter record: per field in order, a BLOB as 9 bytes (flag, Int32 length, address 0)
  // followed by its data, any other field as a flag byte and DataSize value bytes. ParamRecordSize
  // bounds what is read of it.
  void AddRecordBlock(int32_t& recordsAdded, const uint8_t* paramRecordBuffer, size_t paramRecordSize,
                      uint8_t* recordBuffer, uint8_t* bookmarkBuffer);
  void UpdateRecordBlock(int32_t& recordsUpdated, const uint8_t* paramRecordBuffer, size_t paramRecordSize,
                         uint8_t* recordBuffer, uint8_t* bookmarkBuffer);
  void DeleteRecordBlock(int32_t numRecords, int32_t& recordsDeleted, uint8_t* recordsBuffer,
                         uint8_t* bookmarksBuffer);

  // ---- Table streams and the cached-update error report (maint/streams.cpp) ----
  // Modes: 0 plain records, 1 records with their identity, 2 the changes of a cache table. The
  // saved block is the caller's, freed with ResizeBuffer(0, ...).
  void SaveToStream(uint8_t*& destBuffer, int32_t& destBufferSize, uint8_t mode, bool sendProgress);
  void LoadFromStream(const uint8_t* sourceBuffer, int32_t sourceBufferSize, uint8_t mode, bool sendProgress,
                      bool sendErrors);
  // Response: 0 re-raise, 1 abort silently, 2 try the record again, other: go on with the next.
  using pCacheErrorCallback = void (*)(void* clientData, int32_t recordNumber, uint16_t recordSize,
                                       uint8_t* recordBuffer, uint8_t* oldRecordBuffer, const std::exception& e,
                                       uint8_t operationType, bool retrying, uint8_t& response);
  void SetCacheErrorCallback(void* clientData, pCacheErrorCallback callback) {
    FCacheErrorClientData = clientData;
    FCacheErrorCallback = callback;
  }
  void CacheError(int32_t recordNumber, uint8_t* recordBuffer, uint8_t* oldRecordBuffer, const std::exception& e,
                  uint8_t operationType, bool retrying, uint8_t& response);
  void* FCacheErrorClientData = nullptr;
  pCacheErrorCallback FCacheErrorCallback = nullptr;
  // What the last change-stream load (mode 2) applied, in stream order: the table's record number,
  // record ID and hash of each record appended or modified, or that it was removed.
  struct TAppliedChange {
    int32_t Index = 0;
    bool Removed = false;
    int32_t RecordNo = 0;
    int32_t RecordID = 0;
    TMD5Digest Hash{};
  };
  const std::vector<TAppliedChange>& GetAppliedChanges() const { return FAppliedChanges; }
  std::vector<TAppliedChange> FAppliedChanges;

  // ---- Cached updates (cursor_cached.cpp) ----
  // The shadow table in a private session's in-memory database, (re)filled from this table.
  TDataCursor* GetCachedUpdatesCursor();
  void PopulateCachedUpdates();
  // Called on the shadow: its changes go to DestCursor; the records applied become unchanged
  // copies of the table's, the others stay cached (also when the apply stops).
  void ApplyCachedUpdatesToCursor(TDataCursor* destCursor, bool sendErrors);
  void FreeCachedUpdatesCursor();
  TDataCursor* GetCacheDataCursor() const { return FCacheDataCursor; }
  // The shadow records of Slots (in change-stream order) that the load applied take the table's state.
  void AdoptAppliedChanges(const std::vector<int32_t>& slots, const std::vector<TAppliedChange>& applied);
  TDataSession* FCacheDataSession = nullptr;
  TDataDirectory* FCacheDataDirectory = nullptr;
  TDataCursor* FCacheDataCursor = nullptr;
  // On a shadow: the table's record number of each slot (0 for a record the shadow added). Kept
  // apart from the record-number field, which a write in the shadow sets to the shadow's slot.
  std::vector<int32_t> FCacheTableNumbers;
  // On a shadow: the cursor it shadows, which forgets it when the shadow's session goes first.
  TDataCursor* FCacheOwner = nullptr;

  // ---- Delimited text import and export (maint/textio.cpp) ----
  // Fields: the cursor's fields by name, in file column order; an import entry may be null (that
  // column is read and ignored). Both answer the number of records appended or written.
  int32_t ImportTable(const std::string& fileToImport, char delimiter, bool readHeaders,
                      const std::vector<const TFieldDefinition*>& fieldDefinitions, const std::string& dateFormat,
                      const std::string& timeFormat, char decSeparator, bool sendProgress);
  int32_t ExportTable(const std::string& exportToFile, char delimiter, bool writeHeaders,
                      const std::vector<const TFieldDefinition*>& fieldDefinitions, const std::string& dateFormat,
                      const std::string& timeFormat, char decSeparator, bool sendProgress);

 private:
  friend class TTableRepair;
  friend class TTableRebuild;
  friend class TTableAlter;
  friend class TRecordBlocks;
  // Fills an empty table in one pass: records first, then each index built from its sorted keys.
  friend class TBulkAppend;
  // Builds the trees of empty indexes from the sorted keys of the records.
  friend class TSortedIndexBuild;
  // The data header of the closed table, for the header-backed properties.
  TDataHeader ClosedDataHeader() const;
  // Blocks and index pages met so far by a verify or repair run (the whole run shares them, so that
  // a block or page reached twice is found); empty outside a run.
  TDataBitmap FVisitedBlocks;
  TDataBitmap FVisitedPages;
  bool FRunWideVisits = false;

  // =============================================================================================
  // The remote form (cursor_remote*.cpp): the server's handle of the cursor, the cursor state its
  // replies carry, the kept copy of a read-ahead reply and the requests of each operation.
  // =============================================================================================
 public:
  int32_t GetRemoteID() const { return FRemoteID; }
  void SetRemoteID(int32_t value) { FRemoteID = value; }
  // The server's engine version (times 10,000) and build number.
  int64_t GetRemoteEngineVersion() const;
  int32_t GetRemoteEngineBuildNumber() const;
  int32_t GetRecordsToRead() const { return FRecordsToRead; }
  // At least 1.
  void SetRecordsToRead(int32_t value) { FRecordsToRead = value < 1 ? 1 : value; }
  bool GetServerSynched() const { return FServerSynched; }
  void SetServerSynched(bool value) { FServerSynched = value; }
  // Cursor information: sequence number, record number, record count, the table's variable header
  // values, bookmark, BOF and EOF; widths exact, else 15002.
  void UnpackCursorInfo(TUnpackBuffer& items);
  // A statement's result: its cursor's identity, its field list (with computed fields) and its
  // position with the index position, which is selected.
  void UnpackResultSetInfo(TUnpackBuffer& items);
  void UnpackResultSetFields(TUnpackBuffer& items);
  void UnpackResultSetCursorInfo(TUnpackBuffer& items);
  // Opens a statement's result cursor (created without a remote call, its identity read) from the
  // statement's reply: the table-info block when present, the cursor information, the index.
  void OpenRemoteResult(TUnpackBuffer& items);
  // After a statement ran again: BLOB buffers and filters go (the server's went), no range, and
  // the position is the reply's cursor information.
  void RefreshRemoteResult(TUnpackBuffer& items);
  // The code of the last request that replaced the kept reply's right to serve reads (0: none).
  uint16_t GetLastRequestCode() const { return FLastRequestCode; }
  // Bytes left in the kept reply.
  size_t LocalRemaining() const;
  const std::vector<uint8_t>& GetRemoteBookmark() const { return FBookmarkBuffer; }
  void GetRemoteBookmark(uint8_t* bookmarkBuffer) const;

 private:
  friend class TCursorRemoteCallbacks;
  // Notes a request as sent: all but the codes that leave the last request header alone.
  void NoteRequestSent(uint16_t requestCode);
  // The position block of a request: bookmark, BOF, EOF.
  void PackPosition(TRemoteRequest& request) const;
  // Sends the request and reads its final reply, serving the cursor's callback types; an error
  // reply raises the server's error unless checkException is off.
  void ExecuteRemote(TRemoteRequest& request, bool checkException = true);
  // The next entry of a kept read-ahead reply (result, cursor information, record); false when the
  // reply has nothing left for a request of this code.
  bool NeedNewReadAhead(uint16_t requestCode) const;
  uint16_t TakeReadAheadEntry(uint8_t* recordBuffer);
  void FreeKeptReply();
  void ResizeBookmark();
  // Cursor information followed by the index position, which is selected before the bookmark
  // (of that index's size) is taken.
  void UnpackCursorInfoAndIndexPos(TUnpackBuffer& items);
  // The remote forms of the operations (cursor_remote_ops.cpp).
  void RemoteCreate();
  void RemoteOpen(bool noRemoteCall);
  void InitRemoteCursorState();
  void RemoteClose();
  void RemoteFree();
  void RemoteRefresh();
  void RemoteSetToBegin();
  void RemoteSetToEnd();
  bool RemoteSetToRecordNumber(int64_t value);
  uint16_t RemoteReadRecord(uint16_t requestCode, uint8_t* recordBuffer);
  uint16_t RemoteGetCurrentRecord(uint8_t* recordBuffer, bool lockIt);
  // The key image a search sends: the key as given, or the key of a record buffer; zeros for none.
  void RemoteKeyOf(bool keyProvided, const uint8_t* buffer, std::vector<uint8_t>& key);
  bool RemoteFind(bool keyProvided, const uint8_t* buffer, int searchFieldCount, bool isSoftSeek,
                  uint16_t partialLength, uint8_t* newRecordBuffer);
  bool RemoteLocate(uint16_t numberOfFields, const std::vector<uint16_t>& fields, const uint8_t* recordBuffer,
                    bool isCaseInsensitive, uint16_t lastPartialLength, uint8_t* newRecordBuffer);
  void RemoteSetRange(bool keysProvided, const uint8_t* beginBuffer, int beginFieldCount, const uint8_t* endBuffer,
                      int endFieldCount);
  void RemoteResetRange();
  bool RemoteSetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet, bool suppressChangeDetection);
  void RemoteSetToDataCursor(TDataCursor& source);
  void RemoteUnlockRecord(int32_t recordToUnlock);
  void RemoteLockTable();
  void RemoteUnlockTable();
  bool RemoteSemaphore(uint16_t requestCode, int32_t semaphore);
  void RemoteFlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader,
                          bool forceBlobHeader);
  int64_t RemoteTableSize();
  void RemoteSetIndexName(const std::string& name, uint8_t position);
  void RemoteAddIndex(const TIndexDefinition& definition, bool primary, bool sendProgress, bool sendDataLost);
  void RemoteDeleteIndex(const std::string& name, uint8_t position);
  void RemoteDeleteAllIndexes();
  void RemoteCreateTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                         bool newEncrypted, const std::string& newPassword, const std::string& newDescription,
                         int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncValue,
                         const std::vector<std::string>* newTextIndexStopWords, const TCharSet& newTextIndexSpaceChars,
                         const TCharSet& newTextIndexIncludeChars, bool ignoreExisting,
                         const std::vector<TFieldDefinition>& fieldDefinitions, uint8_t indexCount,
                         const std::array<TIndexDefinition, kIndexPositions>& indexDefinitions, bool keepOpen);
  // The record as the server is to see it: its BLOB fields hold the server's handles.
  std::vector<uint8_t> RemoteRecordImage(const uint8_t* recordBuffer) const;
  void PackChangedBlobs(TRemoteRequest& request, const uint8_t* recordBuffer);
  void RemoteWriteRecord(uint16_t requestCode, uint8_t* recordBuffer, bool unlockIt, bool refreshFilter);
  void RemoteCancelRecord();
  uint16_t RemoteCloneCurrentRecord(uint8_t* recordBuffer);
  // NoRemoteCall: the value is the next of the reply being read (FPendingBlobItems).
  void RemoteOpenBlob(const TFieldDefinition& f, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields,
                      bool systemBlob, bool noRemoteCall, int32_t& newSize);
  void RemoteFreeBlob(const TFieldDefinition& f, TBlobBuffer& buffer, uint8_t* recordBuffer, bool usePhysicalFields,
                      bool systemBlob);
  void RemoteFreeAllBlobs(bool forceFree);
  TUnpackBuffer* FPendingBlobItems = nullptr;
  // While OpenRemoteResult runs: the statement reply that the open reads.
  TUnpackBuffer* FPendingResultItems = nullptr;
  // Record blocks and whole-table jobs (cursor_remote_jobs.cpp).
  uint16_t RemoteReadRecordBlock(uint16_t requestCode, int32_t readOffset, const uint8_t* bookmarkBuffer,
                                 bool resetPosition, int32_t& numRecords, uint8_t* recordsBuffer,
                                 uint8_t* bookmarksBuffer);
  void RemoteRefreshRecordBlock(int32_t numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer);
  void PackFieldValues(TRemoteRequest& request, const uint8_t* paramRecordBuffer, size_t paramRecordSize);
  void RemoteWriteRecordBlock(uint16_t requestCode, int32_t& recordsWritten, const uint8_t* paramRecordBuffer,
                              size_t paramRecordSize, uint8_t* recordBuffer, uint8_t* bookmarkBuffer);
  void RemoteDeleteRecordBlock(int32_t numRecords, int32_t& recordsDeleted, uint8_t* recordsBuffer,
                               uint8_t* bookmarksBuffer);
  bool RemoteRepairTable(bool verifyOnly, bool fixBlobSignatures, bool sendProgress, bool sendLog,
                         bool forceIndexRebuild);
  void RemoteUpgradeTable(bool sendProgress, bool sendLog);
  void RemoteEmptyTable();
  int32_t RemoteOptimizeTable(const std::string& optimizeIndexName, bool suppressBackups, bool sendProgress);
  void RemoteCopyTable(const std::string& newDataDirectoryName, const std::string& newTableName, bool copyIndexes,
                       bool sendProgress, bool copyData);
  void RemoteAlterTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                        bool newEncrypted, const std::string& newPassword, const std::string& newDescription,
                        int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncID,
                        const std::vector<std::string>* newStopWords, const TCharSet& newSpaceChars,
                        const TCharSet& newIncludeChars, bool suppressBackups, bool sendProgress, bool sendDataLost,
                        const std::vector<TFieldDefinition>& fieldDefinitions, uint8_t indexCount,
                        const std::array<TIndexDefinition, kIndexPositions>& indexDefinitions);
  // Delimited text (560, 570) and table streams (590, 580) on the server's cursor.
  int32_t RemoteTextTransfer(uint16_t requestCode, const std::string& fileName, char delimiter, bool headers,
                             const std::vector<const TFieldDefinition*>& fieldDefinitions,
                             const std::string& dateFormat, const std::string& timeFormat, char decSeparator,
                             bool sendProgress);
  void RemoteSaveToStream(uint8_t*& destBuffer, int32_t& destBufferSize, uint8_t mode, bool sendProgress);
  void RemoteLoadFromStream(const uint8_t* sourceBuffer, int32_t sourceBufferSize, uint8_t mode, bool sendProgress,
                            bool sendErrors);
  void RemoteGetTextIndexParams();
  void RemoteDeleteTable();
  void RemoteRenameTable(const std::string& newTableName);
  void RemoteGetDataHeader(TDataHeader& header, std::string& password);
  // The filter of that handle, just added to the list, is built on the server (720 or 730).
  int32_t RemoteAddFilter(int32_t handle, bool freeTokens, bool useExisting, bool calculateCosts);
  // 740, 750 or 760 for one filter (or all, handle 0); the local list follows the server.
  void RemoteFilterRequest(uint16_t requestCode, int32_t filterHandle);
  int32_t FRemoteID = 0;
  bool FServerSynched = true;
  std::vector<uint8_t> FBookmarkBuffer;
  int64_t FRemoteRecordCount = 0;
  uint16_t FLastRequestCode = 0;
  std::unique_ptr<TKeptReply> FKeptReply;
  // Expression trees of a result's computed fields, received with its field list.
  std::vector<TExpTokenTree> FRemoteExpressionTrees;

 public:
  // The component wrapper of a record that trigger and error events receive: created on first use,
  // freed with the cursor. Declared last so that it goes first, while the cursor is still whole.
  ICallbackObject* GetCallbackRecordObject() const { return FCallbackRecordObject.get(); }
  void SetCallbackRecordObject(std::unique_ptr<ICallbackObject> value) { FCallbackRecordObject = std::move(value); }

 private:
  std::unique_ptr<ICallbackObject> FCallbackRecordObject;
};

template <class Step>
auto TDataCursor::RunRestartable(Step step) {
  // A step that keeps meeting changes of another process gets the table read lock after this many
  // restarts, so that no writer can keep it from finishing; under the lock a change can only be the
  // cache's own (one re-read), so a step that still restarts meets a damaged tree.
  constexpr int kRestartsBeforeLock = 8;
  constexpr int kRestartsUnderLock = 4;
  struct TUnlock {
    TDataCursor* Cursor;
    bool Locked = false;
    ~TUnlock() {
      if (Locked) Cursor->ReadUnlockTable();
    }
  } unlock{this};
  for (int attempt = 0;; ++attempt) {
    if (attempt == kRestartsBeforeLock) {
      ReadLockTable();
      unlock.Locked = true;
    } else if (attempt > kRestartsBeforeLock + kRestartsUnderLock) {
      RaiseIndexCorrupt();
    }
    bool restart = false;
    auto result = step(restart);
    if (!restart) return result;
  }
}

}  // namespace trelsa

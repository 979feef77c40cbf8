// TDataCursor: the engine's cursor on one table. This header declares the index engine's share of it
// (key images and comparison, B-tree search, positioning, insert and delete, key ranges and counts)
// and the seam to the shared table that those parts read and write pages through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/indexfile.h"
#include "engine/core/tabledefs.h"
#include "engine/foundation/databitmap.h"
#include "engine/foundation/locales.h"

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

  // Index pages. A read returns false (and no page) when the table changed while it was read: the
  // caller starts its step again with fresh pages. Every page got is put back.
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

class TDataCursor {
 public:
  explicit TDataCursor(ICursorTable* table);
  ~TDataCursor();
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  ICursorTable* GetTable() const { return FTable; }
  const std::string& GetProperTableName() const { return FTable->GetTableName(); }

  // ---------------------------------------------------------------------------------------------
  // Key description of the current index (cursor_keys.cpp)
  // ---------------------------------------------------------------------------------------------
  // Makes an index position current and loads its key description (255: physical order, no key).
  void SelectIndexPos(uint8_t indexPos);
  void LoadKeyDescription();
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
  int CompareKeys(const uint8_t* key1, const uint8_t* key2, int compareLength) const;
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
  // Cursor core and filters (cursor_stubs.cpp until those parts exist)
  // ---------------------------------------------------------------------------------------------
  // The read gate; returns whether the table lock was taken. ReadUnlockTable releases it.
  void BeginTableRead();
  bool ReadLockTable();
  void ReadUnlockTable();
  void ClearPosition();
  void PositionAtFirst();
  void PositionAtLast();
  void SkipRecords(int64_t n);
  int64_t GetRecordCount();
  // Filter-key mode: filters in effect with a sorted key list built for this index.
  bool InFilterKeyMode() const;
  bool FindFilterKey(const uint8_t* key, int& listPosition);
  // Whether a record passes the range and filters (its bit in FFilterBitmap).
  bool RecordInFilterBitmap(int32_t recordNumber) const;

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

 private:
  // Key helpers.
  int KeyFieldOffset(int fieldIndex) const;
  int KeyFieldAt(int position, int* fieldStart) const;
  [[noreturn]] void RaiseIndexCorrupt() const;

  // Runs one read step, again from the start while a page read reports a changed table. After a few
  // restarts it takes the table read lock so that no writer can keep it from finishing.
  template <class Step>
  auto RunRestartable(Step step);

  // Descents.
  bool DescendToLeaf(const uint8_t* key, int length, TPage*& page, int& position, bool& restart);
  void TakeEntry(TPage* page, int position, int64_t sequence);
  bool FindKeyInTreeStep(const uint8_t* key, bool softSeek, bool restoreFlags, bool& restart);
  bool SetToSequenceStep(int64_t n, bool& restart);
  void CalcRangeStep(bool& restart);
  int64_t RankOfFirstNotBelow(const uint8_t* key, bool& restart);
  int64_t RankOfLastNotAbove(const uint8_t* key, bool& restart);
  bool DescendRangeBegin(const uint8_t* key, TPage*& page, int& position, int64_t& sequence, bool& restart);
  bool DescendRangeEnd(const uint8_t* key, TPage*& page, int& position, int64_t& sequence, bool& restart);
  bool StepNext(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position, bool inRange,
                bool filtered);
  bool StepPrior(TPage*& page, int64_t& sequence, bool& moved, bool& restart, int& position, bool inRange,
                 bool filtered);

  // Writing descents.
  void ClearPath();
  void LevelDown();
  void InsertKeyFromRoot(const uint8_t* key, int32_t recordNumber);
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
  void ResetPage(TPage* page);
  void MoveEntry(TPage* from, int fromPos, TPage* to, int toAfter);

  // Key range helpers.
  int CompareCharsLocale(uint8_t a, uint8_t b) const;
  int64_t CountStep(const uint8_t* lowerKey, const uint8_t* upperKey, bool& restart);

  ICursorTable* FTable;
  TFieldDefinition FRecordIDField;
  TFieldDefinition FRecordHashField;
  std::array<uint8_t, kKeyBufferSize> FWorkKey{};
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

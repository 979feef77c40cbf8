// A one-pass fill of an empty table: each record is made as an append makes it and written with
// the records after it a run of blocks at a time, each index's keys are gathered, and at the end
// every index is built bottom up from its sorted keys. And the same bottom-up build for the empty
// indexes of a table that has records (a new index, a rebuild), from keys sorted in memory or in
// runs merged from a temporary file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/cursor/cursor.h"

namespace trelsa {

class TSortedIndexBuild;

// Sorted key entries written out of memory: runs one after another in a temporary file with no name
// on disk, and the merge of an index's runs back into key order (both in cursor_bulkappend.cpp).
struct TSortedRun {
  uint64_t Offset;
  size_t Count;
};
class TSortedRunFile;
class TSortedRunMerge;

// Between its start and Finish the table is the fill's: nothing may read or write it through the
// cursor or another one. Each record takes its slot at once and reaches the file with its run (at
// the latest in Finish), without a cache buffer of its own; the trees stand only after Finish.
// A failure (of Append, of Finish, or on the caller's side before Finish) empties the table again
// before the error goes on, so that no half-built table is seen.
class TBulkAppend {
 public:
  // Whether a fill can run on the cursor: an open, local, exclusive, writable table without records
  // or index pages in use, without BLOB fields, outside a transaction, with
  // neither cached updates nor active filters, and with triggers suppressed (a fill runs none and
  // offers no error to the engine's error callback).
  // With StoredBlobs a table with BLOB fields is filled too: the caller puts each BLOB's chain in
  // the table's BLOB file itself and gives the records their stored block numbers and signatures,
  // which the fill keeps as they are.
  static bool Applies(const TDataCursor& cursor, bool storedBlobs = false);

  // The flags are AppendRecord's, and a record is stored as AppendRecord stores it with them (key
  // checks aside: a unique index always refuses a repeated key, with the insert's key violation).
  // Raises 10253 when Applies does not hold.
  TBulkAppend(TDataCursor& cursor, bool setRecordHash, bool skipAutoInc, bool copyRecordNo,
              bool storedBlobs = false);
  // A fill left before Finish empties the table.
  ~TBulkAppend();
  TBulkAppend(const TBulkAppend&) = delete;
  TBulkAppend& operator=(const TBulkAppend&) = delete;

  // Stores one record; RecordBuffer receives its record number, as after AppendRecord.
  void Append(uint8_t* recordBuffer);
  // Builds the indexes, writes the headers' stamps and puts the cursor on the last record appended
  // (its own index and range as before). The fill is over whether or not this raises.
  void Finish();
  int32_t GetRecordsAppended() const { return FRecords; }
  // A hint before the first Append: about this many records follow.
  void ExpectRecords(int64_t count);

  // Bytes of gathered keys past which the keys so far go, sorted, to runs in a temporary file, merged
  // when the trees are built, so that a huge fill holds no more than this.
  static void SetKeyBudget(size_t bytes);
  static size_t GetKeyBudget();

  // The record hash's digest over the record with the fields it leaves out cleared: the byte ranges
  // of the fields it takes, merged, copied over a zeroed image whose other bytes stay zero.
  struct THashPlan {
    enum : uint8_t { kCursor, kDirect, kRanges } Kind = kCursor;
    size_t Length = 0;  // bytes of the stored record the digest covers (from the header's end)
    std::vector<std::pair<uint32_t, uint32_t>> Ranges;
    std::vector<uint8_t> Image;
  };
  // How the cursor's record hash (CalcRecordHash) is made for the records of its table.
  static THashPlan PlanHash(const TDataCursor& cursor);
  // The record hashes of Count records Stride bytes apart, each as CalcRecordHash makes it, side by
  // side. Scratch holds the images a ranges plan hashes: kept for the same plan only.
  static void HashRecords(TDataCursor& cursor, const THashPlan& plan, const uint8_t* records, size_t stride,
                          size_t count, TMD5Digest* digests, std::vector<uint8_t>& scratch);

 private:
  // The part of a key description that makes and compares key images, kept per index so that a
  // record's keys are made without loading each description again.
  struct TKeyShape {
    uint8_t IndexPos = 0;
    uint16_t KeySize = 0;
    uint8_t FieldCount = 0;
    std::array<uint16_t, kMaxKeyFields> Fields{};
    std::array<const TFieldDefinition*, kMaxKeyFields> Definitions{};
    std::array<bool, kMaxKeyFields> DescendingFields{};
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    bool PlainBytes = false;
    uint8_t CompressionType = 0;
    bool NoKeyStatistics = false;
    int32_t LocaleID = 0;
  };
  // A key field of a number, date or time whose key bytes are its encoded value alone.
  struct TFixedKeyField {
    uint16_t RecordOffset = 0;  // the null byte (the value itself for a pseudo-field)
    uint8_t DataType = 0;
    uint8_t Width = 0;          // value and key bytes
    bool Pseudo = false;        // no null byte: the record ID
  };
  struct TIndexKeys {
    TKeyShape Shape;
    size_t Stride = 0;               // key and record number (4)
    std::vector<uint8_t> Entries;    // in arrival order, the first Used bytes
    size_t Used = 0;
    bool InOrder = true;             // each key above the one before
    bool Reversed = true;            // each key below the one before
    // Every key field fixed: the key is made here from the fields, not by the general builder.
    bool FixedKey = false;
    std::vector<TFixedKeyField> FixedFields;
    // Sorted runs of keys held earlier, in the run file.
    std::vector<TSortedRun> Runs;
  };
  // The sorted build makes its keys with the same descriptions.
  friend class TSortedIndexBuild;
  static void TakeShape(const TDataCursor& c, TKeyShape& shape);
  // True when every key field is fixed: Fields then says where each lies and how it is encoded.
  static bool PlanFixedKey(const TDataCursor& c, const TKeyShape& shape, std::vector<TFixedKeyField>& fields);
  TMD5Digest RecordHash(const uint8_t* record);
  // Whether the staged records get their hashes together as their run is written.
  bool HashAtWrite() const { return FHashAtWrite; }
  // The record hashes of the staged records into their images, in one pass over all of them.
  void HashStage();
  static void MakeFixedKey(const TKeyShape& shape, const std::vector<TFixedKeyField>& fields, const uint8_t* record,
                           uint8_t* key);
  // Writes the staged records to the data file, a run of consecutive blocks at once.
  void WriteStage();
  static void PutShape(TDataCursor& c, const TKeyShape& shape);
  void GatherKeys(const uint8_t* record, int32_t slot);
  // The order of an index's held keys in key order, arrival order among equal keys (empty: they
  // are in order as they came); a unique index holding a key twice raises the key violation.
  void SortKeys(TIndexKeys& keys, std::vector<uint32_t>& order);
  // The held keys of every index to a sorted run each.
  void Spill();
  // The tree of the selected index from its gathered keys.
  void BuildTree(TIndexKeys& keys);
  void BuildTrees();
  // Empties the table and gives the cursor back its own index; errors of its own are dropped, the
  // first failure being the one reported.
  void Abandon() noexcept;

  TDataCursor& FCursor;
  bool FSetRecordHash;
  bool FSkipAutoInc;
  bool FCopyRecordNo;
  bool FDone = false;
  uint8_t FSavedIndexPos;
  bool FSavedRange;
  int32_t FRecords = 0;
  int32_t FLastSlot = 0;
  size_t FKeyBytes = 0;
  // The record being appended (the last one once appended), as the cursor's record buffers are.
  std::vector<uint8_t> FRecord;
  std::vector<TIndexKeys> FIndexes;
  THashPlan FHash;
  // The full-text keys, gathered and sorted apart (in runs past their own budget) and built into
  // their tree by Finish.
  std::unique_ptr<TSortedIndexBuild> FText;
  std::unique_ptr<TSortedRunFile> FRunFile;
  // Records stored but not written yet: images of the data file's blocks from FStageFirst on.
  TBufferedFile* FDataFile = nullptr;
  size_t FBlockBytes = 0;
  int32_t FStageCapacity = 0;
  int32_t FStageFirst = 0;
  int32_t FStageCount = 0;
  std::vector<uint8_t> FStage;
  // A record's hash is made with its run's (see Append): nothing reads it before the run is
  // written.
  bool FHashAtWrite = false;
  // The bytes each staged record's hash covers, one image after another (ranges plan only).
  std::vector<uint8_t> FHashImages;
  std::vector<TMD5Digest> FDigests;
};


// The trees of empty indexes of a table built from the keys of its live records: the keys are
// gathered in physical order, sorted (in memory within a budget, else as sorted runs in a temporary
// file merged at the end), and each tree is filled bottom up, its leaves full and chained left to
// right. Of records that repeat a key in a unique index, the first in physical order keeps it, as
// when the keys are inserted one record at a time in physical order.
class TSortedIndexBuild {
 public:
  // Positions: indexes of the cursor's table whose trees are empty (the full-text index fed by
  // AddTextKeys only).
  TSortedIndexBuild(TDataCursor& cursor, std::vector<uint8_t> positions);
  ~TSortedIndexBuild();
  TSortedIndexBuild(const TSortedIndexBuild&) = delete;
  TSortedIndexBuild& operator=(const TSortedIndexBuild&) = delete;

  // The keys of one live record, slots ascending from call to call. A key that cannot be made
  // passes its error on, and the record then has no key in any of the indexes. The cursor is left
  // with the key description of one of the indexes: select an index before other use of it.
  void Add(const uint8_t* record, int32_t slot);
  // The full-text keys of one live record, for a build whose positions include the full-text
  // index (which Add leaves alone): the keys AppendTextIndexKeys inserts, gathered instead.
  void AddTextKeys(const uint8_t* record, int32_t slot);
  int64_t GetRecordsAdded() const { return FRecords; }
  // A hint before the first Add: about this many records follow (room for their keys is made once,
  // within the memory budget).
  void ExpectRecords(int64_t count);

  // A record that repeats, in a unique index, the key of a record before it that keeps its keys.
  struct TDuplicate {
    int32_t Slot;
    uint8_t Position;  // the first such index
  };
  // The records that would meet a key violation inserted in physical order, ascending by slot. A
  // record found here holds no key against the records after it.
  std::vector<TDuplicate> FindDuplicates();
  // Builds every tree without the keys of the slots named (ascending); a unique index that still
  // holds a key twice raises the key violation, unless KeepRepeats (the entries then stand side by
  // side, in physical order). The cursor is left on physical order.
  void Build(const std::vector<int32_t>& leaveOut = {}, bool keepRepeats = false);

  // Calls Visit with each full-text key of a record (numbered RecordNumber), as the table's
  // parameters, stop words and filter make them; a memo's text is taken from the posted record's
  // open buffer when it has one, else from the stored chain.
  static void ForEachTextKey(TDataCursor& cursor, const uint8_t* record, int32_t recordNumber, const uint8_t* posted,
                             const std::function<void(const uint8_t*)>& visit);

  // Bytes of keys held in memory before they go to a sorted run (a seam for the run path).
  static void SetMemoryBudget(size_t bytes);
  static size_t GetMemoryBudget();

  // Fills the selected (empty) index's tree from entries of a key and its slot (Int32), taken in
  // key order from Next until it answers null. A unique index refuses a repeated key unless
  // KeepRepeats.
  static void BuildTree(TDataCursor& cursor, const std::function<const uint8_t*()>& next, bool keepRepeats = false);

 private:
  struct TIndexKeys {
    uint8_t Position = 0;
    TBulkAppend::TKeyShape Shape;
    // Every key field fixed: the key is made from the fields, not by the general builder.
    bool FixedKey = false;
    std::vector<TBulkAppend::TFixedKeyField> FixedFields;
    size_t KeySize = 0;
    size_t Stride = 0;
    bool Unique = false;
    std::vector<uint8_t> Entries;  // the keys since the last run, in arrival order
    std::vector<uint32_t> Order;   // their key order once sorted
    std::vector<TSortedRun> Runs;
  };

  void SortHeld(TIndexKeys& keys);
  void Spill();
  // Calls Visit with each entry of the index in key order, arrival order among equal keys.
  void ForEachSorted(TIndexKeys& keys, const std::function<void(const uint8_t*)>& visit);

  TDataCursor& FCursor;
  std::vector<TIndexKeys> FIndexes;
  std::unique_ptr<TSortedRunFile> FRunFile;
  size_t FHeldBytes = 0;
  int64_t FRecords = 0;
  std::vector<uint8_t> FKey;
};

}  // namespace trelsa

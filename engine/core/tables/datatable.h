// The shared table object: the one object per table and open database that all its cursors share.
// It owns the table's data, index and BLOB files, the password that decrypts them and the
// bookkeeping of this object's record, table and semaphore locks; it opens, closes, flushes,
// detects other processes' changes and takes part in transactions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/tables/sessionpasswords.h"
#include "engine/core/tables/tablejournal.h"
#include "engine/core/files/tablefile.h"
#include "engine/foundation/blockcache.h"
#include "engine/foundation/databitmap.h"
#include "engine/foundation/upcalls.h"

namespace trelsa {

class TDataDirectory;
class TDataSession;
class TDataTable;
class IDataTableLocks;
class TDataFile;
class TIndexFile;
class TBlobFile;
class TRecord;
class TPage;
class TBlock;
struct TDataHeader;
struct TIndexHeader;
struct TBlobHeader;
struct TFieldDefinition;
struct TIndexDefinition;
struct TTableParams;
class TUnpackBuffer;

// The three file kinds of a table as the table object drives them, beyond what every buffered
// file offers. The table file layer registers its implementation.
class ITableFileKinds {
 public:
  virtual ~ITableFileKinds() = default;
  virtual std::unique_ptr<TBufferedFile> NewDataFile(TDataTable& table) = 0;
  virtual std::unique_ptr<TBufferedFile> NewIndexFile(TDataTable& table) = 0;
  virtual std::unique_ptr<TBufferedFile> NewBlobFile(TDataTable& table) = 0;
  // The data file is open: the index and BLOB files take their sizes and cipher from its header.
  virtual void DataFileOpened(TDataTable& table) { (void)table; }
  // The BLOB field count of the data header held in memory.
  virtual uint16_t GetBlobFieldCount(TBufferedFile& dataFile) = 0;
  // Writes the field definitions (data file) or the 32 index definitions (index file) when dirty
  // or forced; false when nothing was written. A BLOB file has none.
  virtual bool WriteDefinitions(TBufferedFile& file, bool force) = 0;
  virtual void ReadIndexDefinitions(TBufferedFile& indexFile) = 0;

  // ---- What the table's journal asks (by default: all of the header area, always due) ----
  // The [offset, length) ranges that the file's next header write, and its definitions write when
  // those are due (or withDefinitions), overwrite.
  virtual void GetHeaderRanges(TBufferedFile& file, bool withDefinitions,
                               std::vector<std::pair<int64_t, int64_t>>& ranges) {
    (void)withDefinitions;
    ranges.emplace_back(0, file.GetHeaderSize());
  }
  // Whether the header in memory holds changes the file does not have yet.
  virtual bool GetHeaderDirty(TBufferedFile& file) {
    (void)file;
    return true;
  }
  // Reads the data file's field definitions again (after a rollback put older ones back).
  virtual void ReadFieldDefinitions(TBufferedFile& dataFile) { (void)dataFile; }
  // The store the file's own header reads and writes go through, for the journal to use as well
  // (null: the journal reads and writes through a store of its own).
  virtual TTableFileStore* GetStore(TBufferedFile& file) {
    (void)file;
    return nullptr;
  }
};

// The name of a table's journal: its data file's name on disk followed by "-journal".
std::string JournalFileName(const std::string& dataFileName);

// The table file layer: the engine's table files, unless another was put in (nullptr restores them).
void SetTableFileKinds(ITableFileKinds* kinds);
ITableFileKinds* GetTableFileKinds();

// The cipher the table files use: the table password's, through the table object.
class TTableDataCipher : public TTableCipher {
 public:
  explicit TTableDataCipher(TDataTable& table) : FTable(table) {}
  void Encrypt(uint8_t* buffer, size_t size) const override;
  void Decrypt(uint8_t* buffer, size_t size) const override;

 private:
  TDataTable& FTable;
};

class TDataTable : public IBufferTable {
 public:
  explicit TDataTable(TDataDirectory* owner);
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // ---- Lifecycle ----
  void OpenTable(bool systemOpen, bool doHeaderChecks);
  // mayIdle: a shared table whose last use ends keeps its files open idle (no locks, no share
  // held against other processes) with what it read of them, for the next open of its database
  // to take back when nobody changed them meanwhile (GetIdle tells whether it did).
  void CloseTable(bool freeIfTemporary, bool systemOpen, bool mayIdle = false);
  bool GetIdle() const { return FIdle; }
  // The file kinds the table's file objects were made by.
  const ITableFileKinds* GetMadeWith() const { return FMadeWith; }
  // Deletes the data and index files, and the BLOB file when there is one (local tables only).
  void DeleteTable();
  // Moves the files into newDataDirectory under newTableName, with the normal or the backup
  // extensions. A rename never replaces a file; when one file cannot be renamed, the files
  // renamed before it are renamed back and the error passes on.
  void RenameTable(TDataDirectory* newDataDirectory, const std::string& newTableName, bool backupExtensions);
  void AssignTableParams(bool useTemporaryFlag, bool isResultSet);
  // Creates the table's files from a checked description (CheckTableParams) and leaves the table
  // open; the BLOB file only when there are BLOB fields. On a failure every file made is deleted.
  void CreateTable(const TTableParams& params, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                   const std::string& newDescription, bool isResultSet, bool useTemporaryFlag);
  // Around an index rebuild: the index file is copied aside into the temporary directory under
  // the index backup extension, and later copied back, removed, or moved into the table's own
  // directory (where it is kept should that copy fail).
  void InternalBackupIndex(TDataDirectory* tempDataDirectory);
  void InternalRestoreIndex(TDataDirectory* tempDataDirectory, bool removeOnly, bool removeBackup);
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  void IncClientUseCount() { ++FClientUseCount; }
  void DecClientUseCount() {
    if (FClientUseCount > 0) --FClientUseCount;
  }
  // Nothing to do: the objects a reset would drop belong to the cursors.
  void Reset() {}
  // A parked table stays open with no cursor on it, kept by its database under a key (the shape
  // of a statement result) until a later result of that shape takes it (TDataDirectory).
  bool GetParked() const { return !FParkedKey.empty(); }
  const std::string& GetParkedKey() const { return FParkedKey; }
  void SetParkedKey(std::string key, uint64_t sequence) {
    FParkedKey = std::move(key);
    FParkedSequence = sequence;
  }
  uint64_t GetParkedSequence() const { return FParkedSequence; }
  // What its parker found the table to be when it parked it (its fields and indexes), for the
  // next user to check against when it parks it again.
  const std::string& GetParkedShape() const { return FParkedShape; }
  void SetParkedShape(std::string shape) { FParkedShape = std::move(shape); }

  // ---- Buffers ----
  void FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                    bool forceOSFlush);
  void UpdateHeaderStamps(bool updateDataHeader, bool updateIndexHeader, bool updateBlobHeader);
  void FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes);
  void FlushOSBuffers();

  // ---- Headers ----
  void ReadHeaders();
  void CheckHeaders();
  void ClearHeaders();
  // Asks each file to verify (or repair) its header; a table without BLOB fields has a valid one.
  void RepairHeaders(IBufferCursor* dataCursor, bool verifyOnly, bool& dataValid, bool& indexValid, bool& blobValid);
  // No records, pages or blocks any more; every cached buffer is dropped.
  void EmptyTable();
  // No index pages any more; the index file's cached pages are dropped.
  void EmptyIndex();
  void ClearIndexHeader();

  // ---- Passwords and encryption ----
  // Finds the session password whose digest matches the stored one, asking the session's
  // password callback while it supplies new ones; 10498 when it gives up.
  void VerifyDigest(const TMD5Digest& value);
  bool AskForPassword();
  TDataPassword* GetDataPassword(const std::string& value);
  TDataPassword* CheckForDigest(const TMD5Digest& value);
  // The digest a data header stores for the password (asking for it like VerifyDigest).
  TMD5Digest GetDigestForPassword(const std::string& value);
  void Encrypt(void* buffer, int32_t bufferSize);
  void Decrypt(void* buffer, int32_t bufferSize);
  const TDataPassword& GetDataPasswordObject() const { return FDataPassword; }
  const std::string& GetPassword() const { return FDataPassword.GetPassword(); }
  const TTableCipher& GetCipher() const { return FCipher; }

  // ---- Buffers and header values for cursors (datatable_access.cpp) ----
  // Over the engine's table files only. The Boolean results are false when a change by another
  // process was found while the buffer was read; the caller then starts its operation again.
  bool GetRecord(IBufferCursor* dataCursor, int32_t recordNum, bool readAhead, uint8_t direction,
                 TRecord*& recordToGet);
  void PutRecord(TRecord* recordToRelease);
  std::unique_ptr<TRecord> CreateRecord();
  bool GetPage(IBufferCursor* dataCursor, uint8_t definitionPos, int32_t pageNum, TPage*& pageToGet);
  void PutPage(TPage* pageToRelease);
  std::unique_ptr<TPage> CreatePage(uint8_t indexPos);
  bool GetBlock(IBufferCursor* dataCursor, int32_t blockNum, bool readAhead, uint8_t direction,
                TBlock*& blockToGet);
  void PutBlock(TBlock* blockToRelease);
  TDataFile& Data() const;
  TIndexFile& Index() const;
  TBlobFile& Blob() const;
  void GetDataHeader(TDataHeader& header) const;
  void GetIndexHeader(TIndexHeader& header) const;
  // Left untouched for a table without BLOB fields.
  void GetBlobHeader(TBlobHeader& header) const;
  // Hands the new header values to the data file; an encrypted table's digest comes from its
  // password (asked for when the session does not know it).
  void UpdateDataHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                        bool newEncrypted, const std::string& newPassword, const std::string& newDescription,
                        int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncID);
  TFieldDefinition* GetFieldDefinitionByPos(int fieldIndex) const;
  TFieldDefinition* GetFieldDefinitionByNumber(uint16_t fieldNum) const;
  TFieldDefinition* GetFieldDefinitionByName(const std::string& nameOfField) const;
  uint16_t GetFieldNumber(const std::string& nameOfField) const;
  void UpdateFieldDefinitionByPos(int fieldIndex, const TFieldDefinition& buffer);
  TIndexDefinition* GetIndexDefinition(int curIndexPos) const;
  void SetIndexDefinition(int curIndexPos, const TIndexDefinition& buffer);
  void UpdateIndexDefinition(int curIndexPos, const TIndexDefinition& buffer);
  bool IndexExists(const std::string& newName) const;
  void AddPrimaryIndex(const TIndexDefinition& newIndexDefinition);
  void AddSecondaryIndex(const TIndexDefinition& newIndexDefinition);
  void DeleteIndex(int curIndexPos, bool adjustIndexDefinitions);
  int32_t GetRootPageNumber(int indexPos) const;
  void SetRootPageNumber(int indexPos, int32_t value);
  int32_t GetDataRootPageNumber(int indexPos) const;
  void SetDataRootPageNumber(int indexPos, int32_t value);
  int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t value);
  int32_t GetLastRecordID() const;
  void SetLastRecordID(int32_t value);
  int32_t GetNextRecordID();
  int32_t GetLastAutoIncID() const;
  void SetLastAutoIncID(int32_t value);
  int32_t GetLastBlobSignature() const;
  void SetLastBlobSignature(int32_t value);
  int32_t GetNextBlobSignature();
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t value);
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t value);
  void IncRecordCount();
  void DecRecordCount();
  int32_t GetRecordCount() const;
  void SetRecordCount(int32_t value);
  int GetIndexCount() const;
  void SetIndexCount(int value);
  bool GetAutoPrimaryIndex() const;
  int32_t GetRecordSize() const;
  int32_t GetPhysicalRecordsUsed() const;
  int32_t GetPhysicalPagesUsed() const;
  int32_t GetPhysicalBlocksUsed() const;
  // Data header values.
  std::string GetDescription() const;
  double GetLastUpdated() const;
  bool GetEncrypted() const;
  int32_t GetLocaleID() const;
  uint16_t GetUserMajorVersion() const;
  uint16_t GetUserMinorVersion() const;
  uint8_t GetVersionNum() const;
  uint16_t GetFieldCount() const;
  int32_t GetBlobBlockSize() const;
  int32_t GetIndexPageSize() const;
  int32_t GetRecordBufferSize() const { return FDataFile->GetBufferSize(); }
  int32_t GetIndexPageBufferSize() const { return FIndexFile->GetBufferSize(); }
  int32_t GetBlobBlockBufferSize() const { return FBlobFile->GetBufferSize(); }
  // The caches' counters.
  int32_t GetDataCacheHits() const { return FDataFile->GetCacheHits(); }
  int32_t GetDataCacheMisses() const { return FDataFile->GetCacheMisses(); }
  int32_t GetDataReads() const { return FDataFile->GetReads(); }
  int32_t GetDataWrites() const { return FDataFile->GetWrites(); }
  int32_t GetIndexCacheHits() const { return FIndexFile->GetCacheHits(); }
  int32_t GetIndexCacheMisses() const { return FIndexFile->GetCacheMisses(); }
  int32_t GetIndexReads() const { return FIndexFile->GetReads(); }
  int32_t GetIndexWrites() const { return FIndexFile->GetWrites(); }
  int32_t GetBlobCacheHits() const { return FBlobFile->GetCacheHits(); }
  int32_t GetBlobCacheMisses() const { return FBlobFile->GetCacheMisses(); }
  int32_t GetBlobReads() const { return FBlobFile->GetReads(); }
  int32_t GetBlobWrites() const { return FBlobFile->GetWrites(); }

  // ---- Locks (datatable_locks.cpp) ----
  // The Boolean results of LockRecord, LockTable, ReadLockTable and WriteLockTable tell that a
  // change by another process was detected while the lock was taken.
  bool LockRecord(int32_t recordToLock);
  void UnlockRecord(int32_t recordToUnlock);
  void UnlockAll(bool transactionLocks);
  void UnlockAllSemaphores();
  bool LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t semaphoreToLock);
  bool UnlockSemaphore(int32_t semaphoreToUnlock);
  bool ReadLockTable();
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  // A run of writes under one hold of the write lock: inside it the writes' own write lock and
  // unlock leave the hold alone and their flushes only move the update stamps; its end flushes
  // once and lets the lock go, so that other processes see all of its writes or none. Begin's
  // result is WriteLockTable's.
  bool BeginWriteBatch();
  void EndWriteBatch();
  bool GetInWriteBatch() const { return FInWriteBatch; }
  bool CheckForRecordLock(int32_t recordNum) const;
  bool CheckForTransactionRecordLock(int32_t recordNum) const;
  bool RecordIsLocked(int32_t recordNum) const { return recordNum != 0 && CheckForRecordLock(recordNum); }
  bool TableIsLocked() const { return FTableLock; }
  bool PerformChangeDetection();

  // ---- Transactions ----
  void StartTransaction();
  void CommitTransaction(bool forceFlush, bool releaseLocks);
  void RollbackTransaction();

  // ---- A remote table (remote/tableinfo.cpp) ----
  // Takes a table-info block: read-only flags, headers, definitions and the table password.
  void UnpackStaticTableInfo(TUnpackBuffer& items, int64_t serverVersion);
  // Whether a table-info block has been taken since the table was created.
  bool GetHasStaticInfo() const { return FHasStaticInfo; }

  // ---- Properties ----
  TDataDirectory* GetDataDirectory() const { return FDataDirectory; }
  TDataSession* GetDataSession() const;
  std::string GetProperDataDirectoryName() const;
  TBufferedFile* GetDataFile() const { return FDataFile.get(); }
  TBufferedFile* GetIndexFile() const { return FIndexFile.get(); }
  TBufferedFile* GetBlobFile() const { return FBlobFile.get(); }
  IDataTableLocks* GetDataTableLocks() const { return FDataTableLocks; }
  uint16_t GetUseCount() const { return FUseCount; }
  uint16_t GetClientUseCount() const { return FClientUseCount; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetMarkedReadOnly() const { return FMarkedReadOnly; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  void SetTableName(const std::string& value) { FTableName = value; }
  const std::string& GetErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const std::string& value) { FErrorTableName = value; }
  std::string GetProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
  bool GetIsOpen() const { return FIsOpen; }
  bool GetMissingIndex() const { return FMissingIndex; }
  // The repair job rebuilds an index file that cannot be read: with this set, an exclusive open
  // replaces such a file with an empty one instead of failing.
  void SetRebuildUnreadableIndex(bool value) { FRebuildUnreadableIndex = value; }
  uint16_t GetBlobFieldCount() const;
  int32_t GetLastDataUpdateStamp() const;
  int32_t GetLastIndexUpdateStamp() const;
  int32_t GetLastBlobUpdateStamp() const;
  int64_t GetDataFileSize() const;
  int64_t GetIndexFileSize() const;
  int64_t GetBlobFileSize() const;
  int32_t GetRecordLockCount() const { return FRecordLocks.TotalBitsSet(); }

  // IBufferTable.
  bool GetIsRemote() const override;
  // Keeps the old bytes of the blocks the cache is about to write (an exclusive table's cache
  // writes blocks between flushes to make room).
  void BeforeBlocksWritten(TBufferedFile& file) override;
  bool GetWrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo(bool value) override { FWrittenTo = value; }
  bool GetInTransaction() const override { return FInTransaction; }
  bool GetForceBufferFlush() const override;
  std::string GetTableName() const override { return FTableName; }
  std::string GetDatabaseName() const override { return GetProperDataDirectoryName(); }

 private:
  ITableFileKinds& Kinds() const;
  bool HasBlobFile() const;
  void OpenIndexFile();
  void CreateEmptyIndexFile();
  // Writes one file's dirty blocks, header and definitions; true when anything was written.
  bool FlushFile(TBufferedFile& file, bool forceHeader, bool withDefinitions, bool adjustBuffers, bool forceOSFlush);
  void CloseFiles();
  // The open files put aside idle, or taken back; false when any could not be (the caller closes
  // them all then).
  bool IdleFiles();
  bool ResumeFiles();
  // The data, index, BLOB and journal files (the journal's null when it has none).
  std::array<TEngineFile*, 4> EngineFiles() const;
  // Opens the data, index and BLOB files and reads their headers and definitions.
  void OpenTableFiles();
  // Tries a lock of the data file with the session's retries and wait.
  bool TryLockRegion(int64_t offset, int64_t length, bool releaseReadLockBetween, bool& detected);
  [[noreturn]] void RaiseError(uint16_t code) const;

  // ---- The rollback journal (datatable_journal.cpp) ----
  // Remote, in-memory and temporary tables keep none.
  bool UsesJournal() const;
  // Opens the table's journal, making it when the table is writable and it is missing.
  void OpenJournal();
  void CloseJournal();
  // The table's files by journal number (0 data, 1 index, 2 BLOB); null when not open.
  std::array<TBufferedFile*, kJournalFileCount> JournalFiles() const;
  int JournalNumberOf(const TBufferedFile& file) const;
  std::array<int64_t, kJournalFileCount> HeaderAreas() const;
  // Adds the byte ranges of the given blocks of a file, consecutive blocks as one range.
  void AddBlockRanges(TBufferedFile& file, int number, const std::vector<int32_t>& blocks);
  // Before a full flush writes anything: the old bytes of everything it may overwrite.
  void JournalFlush();
  // A full flush failed part way: a shared table's files go back to the state before it and what it
  // wrote is due again; an exclusive table's journal runs on to its next flush.
  void FlushFailed() noexcept;
  // After a complete flush: the files' sizes as it left them.
  void NoteFlushedSizes(const std::array<int64_t, kJournalFileCount>& oldSizes);
  // A writer died in the middle of a flush: its journal is valid while nobody holds the table.
  // Rolls the table back under what keeps every writer out, drops the cache and re-reads the
  // headers; true when it did.
  bool RecoverFromJournal();

  TDataDirectory* FDataDirectory;
  uint16_t FUseCount = 0;
  uint16_t FClientUseCount = 0;
  std::string FParkedKey;
  uint64_t FParkedSequence = 0;
  std::string FParkedShape;
  std::string FTableName;
  std::string FErrorTableName;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  IDataTableLocks* FDataTableLocks = nullptr;
  TDataBitmap FRecordLocks;
  TDataBitmap FTransactionRecordLocks;
  bool FTableLock = false;
  bool FTransactionTableLock = false;
  TDataBitmap FSemaphoreLocks;
  std::unique_ptr<TBufferedFile> FDataFile;
  std::unique_ptr<TBufferedFile> FIndexFile;
  std::unique_ptr<TBufferedFile> FBlobFile;
  // The same files as the engine's own kinds, found once: every buffer access goes through them.
  // Null where a file kind of another sort stands in.
  TDataFile* FDataKind = nullptr;
  TIndexFile* FIndexKind = nullptr;
  TBlobFile* FBlobKind = nullptr;
  bool FMissingIndex = false;
  bool FHasStaticInfo = false;
  bool FRebuildUnreadableIndex = false;
  bool FInTransaction = false;
  bool FInWriteBatch = false;
  bool FWrittenTo = false;
  bool FIdle = false;
  bool FHeadersChecked = false;  // since the files were opened
  const ITableFileKinds* FMadeWith = nullptr;
  int32_t FIdleDataStamp = 0;  // when the files went idle: every flush moves it
  TDataPassword FDataPassword;
  TTableDataCipher FCipher;
  // The journal: its file, the stores it reads and writes through, and the blocks and definitions
  // of the full flush in progress.
  std::unique_ptr<TEngineFile> FJournalFile;
  std::unique_ptr<TEngineFileStore> FJournalStore;
  std::array<std::unique_ptr<TEngineFileStore>, kJournalFileCount> FJournalFileStores;
  std::unique_ptr<TTableJournal> FJournal;
  std::array<std::vector<int32_t>, kJournalFileCount> FFlushBlocks;
  std::array<bool, kJournalFileCount> FFlushDefinitions{};
  // Definitions a failed flush had written, due again at the next one.
  std::array<bool, kJournalFileCount> FRedoDefinitions{};
  // Inside FlushBuffers, writing: the journal holds everything the cache writes.
  bool FFullFlush = false;
  // The files are as this object's last complete flush left them (nobody has written since): their
  // sizes are FKnownSizes and their headers what their stores last moved. Saves the journal reads.
  bool FFilesKnown = false;
  std::array<int64_t, kJournalFileCount> FKnownSizes{-1, -1, -1};
  std::vector<TJournalRange> FJournalRanges;
  std::vector<int32_t> FBlockNumbers;
  std::vector<std::pair<int64_t, int64_t>> FHeaderRanges;
};

}  // namespace trelsa

// One open database of a session: a directory on disk, the in-memory database "Memory" or a
// server's database. It owns the shared table objects of its open tables, its cursors and
// statements, its lock file and the state of its transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tables/callbackobject.h"
#include "engine/foundation/handleobjects.h"
#include "engine/foundation/lockfile.h"
#include "engine/foundation/upcalls.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

class TDataSession;
class TDataTable;

// ---- The lock file as the directory and its tables use it ----

// One table's entry in the database's lock file: its id (the lock order of transactions) and its
// read, write and transaction locks (lsReadLocked, lsWriteLocked, lsTransLocked). Failures raise
// 10225 to 10230.
class IDataTableLocks {
 public:
  virtual ~IDataTableLocks() = default;
  virtual int32_t GetTableID() const = 0;
  virtual uint8_t GetLockStates() const = 0;
  // Marks the entry without locking: a full transaction's database lock covers every table.
  virtual void SetLockStates(uint8_t value) = 0;
  // True when the lock was newly taken.
  virtual bool ReadLock() = 0;
  virtual void ReadUnlock() = 0;
  // True when the transaction byte was newly taken with it.
  virtual bool WriteLock(bool transLock) = 0;
  virtual void WriteUnlock(bool transUnlock) = 0;
  virtual bool TransLock() = 0;
  virtual void TransUnlock() = 0;
};

// The lock manager of one directory's lock file.
class IDataDirectoryLocks {
 public:
  virtual ~IDataDirectoryLocks() = default;
  virtual void Open() = 0;
  // The lock file could only be used read-only: every lock succeeds without effect.
  virtual bool GetReadOnly() const = 0;
  // The table's entry, registered in the lock file when new (9480 when the list is full).
  virtual IDataTableLocks* AddDataTable(const std::string& tableName) = 0;
  // The table's entry when this manager has handed it out before (no look at the lock file), else
  // nullptr.
  virtual IDataTableLocks* GetKnownDataTable(const std::string& tableName) {
    (void)tableName;
    return nullptr;
  }
  virtual void TransLockDataDirectory() = 0;
  virtual void TransUnlockDataDirectory() = 0;
  virtual void TransWriteLockDataDirectory() = 0;
  virtual void TransWriteUnlockDataDirectory() = 0;
};

// The maker of a directory's lock manager: by default the database's lock file; tests may put
// another in (an empty maker restores the default).
using TDirectoryLocksMaker = std::function<std::unique_ptr<IDataDirectoryLocks>(ILockDirectory& directory)>;
void SetDirectoryLocksMaker(TDirectoryLocksMaker maker);
// The lock manager over the database's lock file.
std::unique_ptr<IDataDirectoryLocks> MakeLockFileLocks(ILockDirectory& directory);

// ---- Cursors and statements, as their directory keeps them ----

// A cursor or SQL statement created on a directory; the directory frees those still listed.
class IDirectoryMember {
 public:
  virtual ~IDirectoryMember() = default;
  virtual void Reset() = 0;
  virtual void CheckCallbacks(void* newClientData) = 0;
};

using pSteppedProgressCallback = void (*)(void* ClientData, const std::string& Step, uint16_t PercentDone);
using pLogCallback = void (*)(void* ClientData, const std::string& LogMessage);

// Longest database name; longer names are cut.
constexpr size_t MaxDataDirectoryNameLength = 60;
constexpr size_t MaxTableNameLength = 60;

class TDataDirectory : public THandleObject, public ILockDirectory {
 public:
  TDataDirectory(TDataSession* owner, const std::string& newName, const std::string& newDirectory);
  ~TDataDirectory() override;

  TDataSession* GetDataSession() const { return FDataSession; }
  const std::string& GetName() const { return FName; }
  const std::string& GetDirectory() const { return FDirectory; }
  // The name errors carry: the name for a remote or server database, else the path.
  std::string GetProperDataDirectoryName() const;
  bool GetIsRemote() const;
  bool GetInMemory() const override;
  bool GetReadOnly() const { return FReadOnly; }
  // A remote database: the server's handle of it and its read-only flag, from the open request.
  int32_t GetRemoteID() const { return FRemoteID; }
  void SetRemoteID(int32_t value) { FRemoteID = value; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetKeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool value) { FKeepTablesOpen = value; }
  uint16_t GetUseCount() const { return FUseCount; }
  void SetUseCount(uint16_t value) { FUseCount = value; }
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  bool GetResetting() const { return FResetting; }
  IDataDirectoryLocks* GetLocks() const { return FLocks.get(); }
  bool GetInTransaction() const { return FInTransaction; }
  bool GetRestrictedTransaction() const { return FRestrictedTransaction; }
  bool GetSuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool value) { FSuppressTriggers = value; }
  int32_t GetServerRights() const { return FServerRights; }
  void SetServerRights(int32_t value) { FServerRights = value; }
  uint16_t GetProgressPercent() const;
  bool HasOpenTables() const { return !FDataTableList.empty(); }
  // The open tables in name order.
  const std::vector<std::unique_ptr<TDataTable>>& GetDataTableList() const { return FDataTableList; }
  const std::vector<TDataTable*>& GetTransactionDataTableList() const { return FTransactionDataTableList; }

  // ILockDirectory.
  std::string GetDirectoryPath() const override { return FDirectory; }
  std::vector<std::string> GetTableNames() const override;
  std::string GetDatabaseName() const override { return GetProperDataDirectoryName(); }

  // Rolls back a transaction and resets every statement, cursor and table; they stay listed.
  void Reset();

  // Cursors and statements register here when made; removal (from their owner's close) hands the
  // object back and is ignored while the directory frees its lists or for an unknown object.
  void AddDataCursor(std::unique_ptr<IDirectoryMember> cursor);
  std::unique_ptr<IDirectoryMember> RemoveDataCursor(IDirectoryMember* cursor);
  void AddQueryStatement(std::unique_ptr<IDirectoryMember> statement);
  std::unique_ptr<IDirectoryMember> RemoveQueryStatement(IDirectoryMember* statement);

  void CheckCallbacks(void* newClientData);
  void SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback);
  void SetLogCallback(void* clientData, pLogCallback callback);
  // Locally the step text is a file name whose extension names the step.
  void DoSteppedProgress(const std::string& step, uint16_t percentDone);
  void DoLog(const std::string& logMessage);

  // ---- Tables ----
  void ListTableNames(rtl::TStringList& tableNameList, bool partialDirectory) const;
  TDataTable* OpenDataTable(const std::string& existingTableName, const std::string& existingErrorTableName,
                            bool isExclusive, bool isTemporary, bool isResultSet, bool isSourceTable,
                            bool isSystemOpen, bool doHeaderChecks);
  void CloseDataTable(TDataTable* existingDataTable, bool freeIfTemporary, bool isResultSet, bool isSourceTable,
                      bool isSystemOpen);
  bool DataTableExists(const std::string& searchTableName, bool openOnly, bool isTemporary);
  std::string GetTempDataTableName();
  // Statement results kept between statements: creating a result table and deleting it again
  // costs more than a small query. The exclusive temporary table whose only cursor is about to
  // close is parked under a key (its whole shape) instead of being deleted when that cursor
  // closes; the oldest parked table goes when the database keeps enough. False when the table
  // cannot be parked (in a transaction or open elsewhere).
  // The shape is what the parker found the table to be, handed to the next taker.
  bool ParkDataTable(TDataTable* table, const std::string& key, std::string shape = std::string());
  // Takes over a table object that has just created its files (exclusive and temporary, the files
  // still open): the next open of its name uses that object, and the files are never closed and
  // opened again in between (a temporary file holding its bytes in memory would not outlive that).
  void AdoptCreatedDataTable(std::unique_ptr<TDataTable> table);
  // The name of a parked table of that key, which is parked no more (a cursor opens it by the
  // name); empty when there is none. Any open of a parked table takes it out of the park. shape,
  // when given, receives the shape it was parked with (empty when none was given).
  std::string TakeParkedDataTable(const std::string& key, std::string* shape = nullptr);
  // 11013 for the table when the database is read-only.
  void CheckNotReadOnly(const std::string& tableName) const;
  // The open table of that name, or nullptr.
  TDataTable* FindDataTable(const std::string& tableName) const;

  // ---- Maintenance (tablemaint.cpp) ----
  void DeleteDataTable(const std::string& existingTableName);
  void RenameDataTable(const std::string& existingTableName, TDataDirectory* newDataDirectory,
                       const std::string& newTableName, bool backupExtensions);

  // The components' wrapper of this directory; freed first when the directory goes.
  ICallbackObject* GetCallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
  void SetCallbackDatabaseObject(std::unique_ptr<ICallbackObject> value) { FCallbackDatabaseObject = std::move(value); }

  // ---- The remote forms (remote/datadirectory_remote.cpp): requests with the database's handle,
  // read with the directory's exchange (stepped progress and log lines served on the way) ----
  void RemoteListTableNames(rtl::TStringList& tableNameList) const;
  bool RemoteDataTableExists(const std::string& searchTableName);
  void RemoteStartTransaction(const rtl::TStringList* tablesList);
  void RemoteCommitTransaction(bool forceFlush, bool releaseLocks);
  void RemoteRollbackTransaction();
  bool RemoteBackup(const std::string& backupName, const std::string& backupDescription, uint8_t compression,
                    const std::vector<std::string>& backupTables, bool sendProgress, bool sendLog);
  bool RemoteBackupInfo(const std::string& backupName, std::string& backupDescription, double& backupDateTime,
                        std::vector<std::string>& backupTables);
  bool RemoteRestore(const std::string& backupName, const std::vector<std::string>& backupTables, bool sendProgress,
                     bool sendLog);

  // ---- Backup and restore (maint/backup.cpp) ----
  // Failures never raise: they answer False, Backup and Restore after an error log line.
  bool Backup(const std::string& backupName, const std::string& backupDescription, uint8_t compression,
              const std::vector<std::string>& backupTables, bool sendProgress, bool sendLog);
  bool BackupInfo(const std::string& backupName, std::string& backupDescription, double& backupDateTime,
                  std::vector<std::string>& backupTables);
  bool Restore(const std::string& backupName, const std::vector<std::string>& backupTables, bool sendProgress,
               bool sendLog);

  // ---- Transactions (transactions.cpp) ----
  // A list of at least one name starts a restricted transaction; nullptr or empty a full one.
  void StartTransaction(bool noRemoteCall, const rtl::TStringList* tablesList);
  void CommitTransaction(bool forceFlush, bool releaseLocks, bool noRemoteCall);
  void RollbackTransaction(bool noRemoteCall);
  void CheckTransaction();

 private:
  // Binary search over the sorted open-table list by trimmed name, ignoring case.
  bool FindTablePos(const std::string& tableName, size_t& pos) const;
  void InsertDataTable(std::unique_ptr<TDataTable> table);
  std::unique_ptr<TDataTable> DetachDataTable(TDataTable* table);
  void FreeDataTable(TDataTable* table);
  // Closes, last first, the tables that only a transaction held.
  void CloseUnusedTables();
  // Closes an idle table that the directory keeps open, with keeping switched off meanwhile.
  void CloseKeptTable(TDataTable& table);
  // Tables whose last use ended with their files left open idle (TDataTable::CloseTable), for the
  // next statement to take back without opening and reading them again. A few per database and in
  // the process, for a little while: an idle table holds descriptors and its cache.
  struct TIdleTable {
    std::unique_ptr<TDataTable> Table;
    uint32_t Since = 0;
  };
  bool MayIdle(const TDataTable& table) const;
  std::unique_ptr<TDataTable> TakeIdleTable(const std::string& tableName);
  void KeepIdleTable(std::unique_ptr<TDataTable> table);
  // Closes the idle tables that waited too long, and the oldest beyond keepAtMost.
  void DropIdleTables(size_t keepAtMost);
  void DoTransactionTrigger(uint8_t triggerType, const rtl::TStringList* tables);
  [[noreturn]] void RaiseTableError(uint16_t code, const std::string& tableName) const;

  TDataSession* FDataSession;
  int32_t FRemoteID = 0;
  std::string FName;
  std::string FDirectory;
  bool FReadOnly = false;
  bool FKeepTablesOpen = false;
  uint64_t FParkSequence = 0;
  std::unique_ptr<IDataDirectoryLocks> FLocks;
  bool FFreeing = false;
  std::vector<std::unique_ptr<TDataTable>> FDataTableList;
  std::vector<TIdleTable> FIdleTables;  // the oldest first
  std::vector<TDataTable*> FTransactionDataTableList;
  std::vector<std::unique_ptr<IDirectoryMember>> FDataCursorList;
  std::vector<std::unique_ptr<IDirectoryMember>> FQueryStatementList;
  uint16_t FUseCount = 0;
  bool FResetting = false;
  bool FInTransaction = false;
  bool FRestrictedTransaction = false;
  bool FSuppressTriggers = false;
  int32_t FServerRights = 0;
  pSteppedProgressCallback FSteppedProgressCallback = nullptr;
  void* FSteppedProgressClientData = nullptr;
  pLogCallback FLogCallback = nullptr;
  void* FLogClientData = nullptr;
  // Last, so that it goes first: the wrapper may still look at the directory.
  std::unique_ptr<ICallbackObject> FCallbackDatabaseObject;
};

// The bare table name: without directory and the extension, cut to 60 characters.
std::string BareTableName(const std::string& tableName, const std::string& extension);

}  // namespace trelsa

// The lock file of a database directory and the table locks built on it: every lock is an OS
// byte-range lock on the file (never written into it); the file holds the list of table names
// whose positions are the table ids that select each table's lock bytes.
//
// Lock file layout (little-endian):
// | Offset | Size  | Field                                                                    |
// |--------|-------|--------------------------------------------------------------------------|
// | 0      | 4     | update counter (signed 32-bit; after 2,147,483,647 comes 1, never 0)      |
// | 4      | 4     | list length L = 4 + sum over the entries of (1 + name length)            |
// | 8      | L - 4 | entries in table-id order: length byte n (<= 255), then n bytes of name  |
// The file is L + 4 bytes long; entries are only appended.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/enginefile.h"
#include "engine/foundation/upcalls.h"

namespace trelsa {

class TDataDirectoryLocks;
struct TLockGates;
struct TRegionGate;

// Lock states of a table entry (a set of bits).
constexpr uint8_t lsReadLocked = 1;
constexpr uint8_t lsWriteLocked = 2;
constexpr uint8_t lsTransLocked = 4;

// The largest number of tables a lock file lists.
constexpr int32_t MaxLockFileTables = 4096;

class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks* owner, int32_t tableID, std::string tableName);

  // Reads a length byte and that many bytes of name from buffer; the bytes consumed.
  size_t Read(const uint8_t* buffer, size_t available);
  // Appends the length byte (at most 255) and the name's bytes.
  void Write(std::vector<uint8_t>& buffer) const;

  // False, taking nothing, when any lock state is already set.
  bool ReadLock();
  void ReadUnlock();
  // True only when this call took the transaction byte.
  bool WriteLock(bool transLock);
  void WriteUnlock(bool transUnlock);
  bool TransLock();
  void TransUnlock();

  int32_t GetTableID() const { return FTableID; }
  const std::string& GetTableName() const { return FTableName; }
  uint8_t GetLockStates() const { return FLockStates; }

 private:
  friend class TDataDirectoryLocks;
  TDataDirectoryLocks* FDataDirectoryLocks;
  int32_t FTableID;
  std::string FTableName;
  uint8_t FLockStates = 0;
};

class TDataDirectoryLocks {
 public:
  explicit TDataDirectoryLocks(ILockDirectory* owner);
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Creates the lock file when it is missing (never over another process's file) or opens the
  // existing one, and reads its list. Locking is off only when the lock file is marked read-only
  // or the directory cannot take a new file; any other failure raises.
  void Open();
  void CheckTableLimit();
  // The 0-based index of the name in id order (letter case ignored), or -1.
  int FindDataTable(const std::string& tableName) const;
  TDataTableLocks* AddDataTable(const std::string& tableName);
  void TransLockDataDirectory();
  void TransUnlockDataDirectory();
  void TransWriteLockDataDirectory();
  void TransWriteUnlockDataDirectory();

  bool GetReadOnly() const { return FReadOnly; }
  int32_t GetUpdateCount() const { return FUpdateCount; }
  size_t GetTableCount() const { return FDataTableLocksList.size(); }
  TDataTableLocks* GetTable(size_t index) const { return FDataTableLocksList[index].get(); }
  TEngineFile* GetLockFile() const { return FLockFile.get(); }
  std::string GetDatabaseName() const { return FDataDirectory->GetDatabaseName(); }

 private:
  friend class TDataTableLocks;
  void BuildTableList();
  void ReadTableList();
  void WriteTableList(TEngineFile& file);
  // Writes a new lock file under a temporary name and renames it into place, so that no process
  // ever sees a lock file without its list. False when another lock file got there first.
  bool CreateLockFile();
  void ReadLockLockFile();
  void ReadUnlockLockFile();
  void WriteLockLockFile();
  void WriteUnlockLockFile();
  TRegionGate& Gate(int64_t offset);
  // A read lock of the region at base: the process's one read byte, taken by its first reader.
  bool LockSlot(uint16_t retries, uint16_t waitMs, int64_t base);
  bool UnlockSlot(int64_t base);
  // The process's one read byte of a region, shared by its readers. Both run under the gate's
  // mutex (held by guard), which they let go meanwhile. Take: false when another process holds
  // the region.
  void WaitForSlotChange(TRegionGate& gate, std::unique_lock<std::mutex>& guard);
  bool TakeSharedSlot(TRegionGate& gate, int64_t base, std::unique_lock<std::mutex>& guard);
  // Takes or gives back the read byte outside the gate's mutex, sessions that meet it meanwhile
  // waiting for the outcome; false when the lock file refused.
  bool ChangeSharedSlot(TRegionGate& gate, int64_t base, uint16_t slot, bool lockIt,
                        std::unique_lock<std::mutex>& guard);
  bool LockRange(uint16_t retries, uint16_t waitMs, int64_t length, int64_t offset);
  bool UnlockRange(int64_t length, int64_t offset);
  [[noreturn]] void RaiseDatabaseError(int32_t code) const;

  ILockDirectory* FDataDirectory;
  // The turns of this process's sessions on each region of this lock file (shared by every
  // directory object of the process that opened the same file).
  std::shared_ptr<TLockGates> FGates;
  // The gates this object used, by offset (they live as long as FGates).
  std::unordered_map<int64_t, TRegionGate*> FGateCache;
  // Locks this object holds: a session holding any of them is never kept waiting behind a writer
  // of this process, which could be waiting for it.
  int32_t FHeldLocks = 0;
  std::unique_ptr<TEngineFile> FLockFile;
  int32_t FUpdateCount = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> FDataTableLocksList;
  bool FReadOnly = false;
  std::mt19937 FRandom;
};

}  // namespace trelsa

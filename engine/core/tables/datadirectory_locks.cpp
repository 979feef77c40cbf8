// The directory's lock manager over the database's lock file. A table that joins a full
// transaction after it started is marked as covered by the database's transaction lock here,
// since the lock file marks only the tables it listed when the lock was taken.
#include <algorithm>
#include <string>
#include <utility>

#include "engine/core/tables/datadirectory.h"

namespace trelsa {

namespace {

class TLockFileTableLocks : public IDataTableLocks {
 public:
  TLockFileTableLocks(TDataTableLocks* entry, std::string name) : FEntry(entry), FName(std::move(name)) {}

  int32_t GetTableID() const override { return FEntry->GetTableID(); }
  uint8_t GetLockStates() const override {
    return static_cast<uint8_t>(FEntry->GetLockStates() | (FCoveredByDatabase ? lsTransLocked : 0));
  }
  void SetLockStates(uint8_t value) override {
    FCoveredByDatabase = (value & lsTransLocked) != 0 && (FEntry->GetLockStates() & lsTransLocked) == 0;
  }
  // Inside the database's transaction lock a table's own read byte would lie in the range that the
  // commit's database write lock takes: like the lock file's marked tables, it takes none.
  bool ReadLock() override {
    if (FCoveredByDatabase) return false;
    return FEntry->ReadLock();
  }
  void ReadUnlock() override { FEntry->ReadUnlock(); }
  bool WriteLock(bool transLock) override { return FEntry->WriteLock(transLock && !FCoveredByDatabase); }
  void WriteUnlock(bool transUnlock) override { FEntry->WriteUnlock(transUnlock && !FCoveredByDatabase); }
  bool TransLock() override {
    if (FCoveredByDatabase) return false;
    return FEntry->TransLock();
  }
  void TransUnlock() override {
    if (FCoveredByDatabase) {
      FCoveredByDatabase = false;
      return;
    }
    FEntry->TransUnlock();
  }
  TDataTableLocks* Entry() const { return FEntry; }
  const std::string& Name() const { return FName; }
  void ClearCover() { FCoveredByDatabase = false; }

 private:
  TDataTableLocks* FEntry;
  std::string FName;  // as first asked for
  bool FCoveredByDatabase = false;
};

class TLockFileLocks : public IDataDirectoryLocks {
 public:
  explicit TLockFileLocks(ILockDirectory& directory) : FLocks(&directory) {}

  void Open() override { FLocks.Open(); }
  bool GetReadOnly() const override { return FLocks.GetReadOnly(); }
  IDataTableLocks* AddDataTable(const std::string& tableName) override {
    // The lock file's list of tables only grows while it is open (a table keeps its place and so its
    // lock bytes): a name met before needs no look at the list, whose lock and read cost every open
    // of a table four system calls.
    if (IDataTableLocks* known = GetKnownDataTable(tableName)) return known;
    TDataTableLocks* entry = FLocks.AddDataTable(tableName);
    for (const auto& wrapper : FWrappers)
      if (wrapper->Entry() == entry) return wrapper.get();
    FWrappers.push_back(std::make_unique<TLockFileTableLocks>(entry, tableName));
    return FWrappers.back().get();
  }
  IDataTableLocks* GetKnownDataTable(const std::string& tableName) override {
    for (const auto& wrapper : FWrappers)
      if (wrapper->Name() == tableName) return wrapper.get();
    return nullptr;
  }
  void TransLockDataDirectory() override { FLocks.TransLockDataDirectory(); }
  void TransUnlockDataDirectory() override {
    FLocks.TransUnlockDataDirectory();
    for (const auto& wrapper : FWrappers) wrapper->ClearCover();
  }
  void TransWriteLockDataDirectory() override { FLocks.TransWriteLockDataDirectory(); }
  void TransWriteUnlockDataDirectory() override { FLocks.TransWriteUnlockDataDirectory(); }

 private:
  TDataDirectoryLocks FLocks;
  std::vector<std::unique_ptr<TLockFileTableLocks>> FWrappers;
};

}  // namespace

std::unique_ptr<IDataDirectoryLocks> MakeLockFileLocks(ILockDirectory& directory) {
  return std::make_unique<TLockFileLocks>(directory);
}

}  // namespace trelsa

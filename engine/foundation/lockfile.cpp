// The lock file of a database directory: creating and reading its table list, and the list,
// table and database locks as byte ranges of the file.
#include "engine/foundation/lockfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/foundation/engine.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

constexpr uint16_t ListLockRetries = 32768;
constexpr uint16_t ListLockWait = 3;
// The longest list a lock file can hold: every entry at its longest.
constexpr int64_t MaxListLength = 4 + int64_t{MaxLockFileTables} * 256;

TDataEngine& Engine() {
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw rtl::EDatabaseError("The database engine is not active");
  return *engine;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void PutInt32(std::vector<uint8_t>& out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(u >> shift));
}

int32_t GetInt32(const uint8_t* in) {
  return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                              static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24);
}

// OS refusals that say the directory cannot take a new file: waiting does not help.
bool DirectoryRefusesFiles(int osError) {
  return osError == EROFS || osError == EACCES || osError == EPERM;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDataTableLocks

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks* owner, int32_t tableID, std::string tableName)
    : FDataDirectoryLocks(owner), FTableID(tableID), FTableName(std::move(tableName)) {}

size_t TDataTableLocks::Read(const uint8_t* buffer, size_t available) {
  if (available < 1 || available < 1 + static_cast<size_t>(buffer[0])) return 0;
  FTableName.assign(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
  return 1 + static_cast<size_t>(buffer[0]);
}

void TDataTableLocks::Write(std::vector<uint8_t>& buffer) const {
  const size_t n = std::min<size_t>(255, FTableName.size());
  buffer.push_back(static_cast<uint8_t>(n));
  buffer.insert(buffer.end(), FTableName.begin(), FTableName.begin() + static_cast<std::ptrdiff_t>(n));
}

bool TDataTableLocks::ReadLock() {
  if (FLockStates != 0) return false;
  TDataEngine& engine = Engine();
  const int64_t base = engine.GetReadLockByte() - FTableID * engine.GetReadLockRange();
  if (!FDataDirectoryLocks->LockSlot(FReadLockSlot, engine.GetReadLockRetries(), engine.GetReadLockWaitTime(), base)) {
    RaiseFileError(10225, FTableName, FDataDirectoryLocks->GetDatabaseName());
  }
  FLockStates |= lsReadLocked;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if ((FLockStates & lsReadLocked) == 0) return;
  TDataEngine& engine = Engine();
  const int64_t base = engine.GetReadLockByte() - FTableID * engine.GetReadLockRange();
  if (!FDataDirectoryLocks->UnlockSlot(FReadLockSlot, base)) {
    RaiseFileError(10226, FTableName, FDataDirectoryLocks->GetDatabaseName());
  }
  FLockStates &= static_cast<uint8_t>(~lsReadLocked);
}

bool TDataTableLocks::WriteLock(bool transLock) {
  if ((FLockStates & lsWriteLocked) != 0) return false;
  TDataEngine& engine = Engine();
  bool result = false;
  const int64_t transByte = engine.GetTransLockByte() - FTableID;
  if (transLock && (FLockStates & lsTransLocked) == 0) {
    if (!FDataDirectoryLocks->LockRange(engine.GetWriteLockRetries(), engine.GetWriteLockWaitTime(), 1, transByte)) {
      RaiseFileError(10227, FTableName, FDataDirectoryLocks->GetDatabaseName());
    }
    FLockStates |= lsTransLocked;
    result = true;
  }
  const int64_t range = engine.GetWriteLockRange();
  if (FDataDirectoryLocks->LockRange(engine.GetWriteLockRetries(), engine.GetWriteLockWaitTime(), range,
                                     engine.GetWriteLockByte() - FTableID * range)) {
    FLockStates |= lsWriteLocked;
    return result;
  }
  if (result) {
    FDataDirectoryLocks->UnlockRange(1, transByte);
    FLockStates &= static_cast<uint8_t>(~lsTransLocked);
  }
  RaiseFileError(10227, FTableName, FDataDirectoryLocks->GetDatabaseName());
}

void TDataTableLocks::WriteUnlock(bool transUnlock) {
  if ((FLockStates & lsWriteLocked) == 0) return;
  TDataEngine& engine = Engine();
  const int64_t range = engine.GetWriteLockRange();
  if (!FDataDirectoryLocks->UnlockRange(range, engine.GetWriteLockByte() - FTableID * range)) {
    RaiseFileError(10228, FTableName, FDataDirectoryLocks->GetDatabaseName());
  }
  FLockStates &= static_cast<uint8_t>(~lsWriteLocked);
  if (transUnlock && (FLockStates & lsTransLocked) != 0) {
    if (!FDataDirectoryLocks->UnlockRange(1, engine.GetTransLockByte() - FTableID)) {
      RaiseFileError(10228, FTableName, FDataDirectoryLocks->GetDatabaseName());
    }
    FLockStates &= static_cast<uint8_t>(~lsTransLocked);
  }
}

bool TDataTableLocks::TransLock() {
  if ((FLockStates & lsTransLocked) != 0) return false;
  TDataEngine& engine = Engine();
  if (!FDataDirectoryLocks->LockRange(engine.GetTransLockRetries(), engine.GetTransLockWaitTime(), 1,
                                      engine.GetTransLockByte() - FTableID)) {
    FDataDirectoryLocks->RaiseDatabaseError(10229);
  }
  FLockStates |= lsTransLocked;
  return true;
}

void TDataTableLocks::TransUnlock() {
  if ((FLockStates & lsTransLocked) == 0) return;
  if (!FDataDirectoryLocks->UnlockRange(1, Engine().GetTransLockByte() - FTableID)) {
    FDataDirectoryLocks->RaiseDatabaseError(10230);
  }
  FLockStates &= static_cast<uint8_t>(~lsTransLocked);
}

// ---------------------------------------------------------------------------------------------
// TDataDirectoryLocks

TDataDirectoryLocks::TDataDirectoryLocks(ILockDirectory* owner)
    : FDataDirectory(owner), FLockFile(std::make_unique<TEngineFile>()), FRandom(std::random_device{}()) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  FDataTableLocksList.clear();
  if (FLockFile->GetIsOpen()) FLockFile->CloseFile();
}

void TDataDirectoryLocks::RaiseDatabaseError(int32_t code) const {
  TDataEngine* engine = GetDataEngine();
  if (engine == nullptr) throw rtl::EDatabaseError("The database engine is not active");
  TErrorContext context;
  context.DatabaseName = FDataDirectory->GetDatabaseName();
  engine->RaiseError(static_cast<uint16_t>(code), context);
}

void TDataDirectoryLocks::Open() {
  TDataEngine& engine = Engine();
  const bool inMemory = FDataDirectory->GetInMemory();
  FLockFile->SetFileName(FDataDirectory->GetDirectoryPath() + engine.GetLockFileName());
  FLockFile->SetInMemory(inMemory);
  FLockFile->SetHidden(true);
  FLockFile->SetExclusive(false);
  const int attempts = inMemory ? 32769 : 11;
  const uint32_t waitMs = inMemory ? 5 : 100;
  bool built = false;
  int32_t lastCode = 0;
  int lastOSError = 0;
  bool createRefused = false;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) SleepMs(waitMs);
    try {
      if (!built && !FLockFile->Exists()) {
        try {
          built = CreateLockFile();
        } catch (const ETRELSAEngineError& e) {
          createRefused = DirectoryRefusesFiles(e.OSErrorCode()) || e.ErrorCode() == 11010;
          throw;
        }
      }
      FLockFile->OpenFile();
      FReadOnly = FLockFile->GetMarkedReadOnly();
      if (!built) {
        ReadLockLockFile();
        try {
          ReadTableList();
        } catch (...) {
          ReadUnlockLockFile();
          throw;
        }
        ReadUnlockLockFile();
      }
      return;
    } catch (const ETRELSAEngineError& e) {
      if (FLockFile->GetIsOpen()) FLockFile->CloseFile();
      lastCode = e.ErrorCode();
      lastOSError = e.OSErrorCode();
      // A damaged or cut list, or a directory that takes no files, does not mend by waiting: a
      // lock file is only ever published whole.
      if (lastCode == 12036 || lastCode == 9217 || createRefused) break;
    }
  }
  // Locking may be off only where no process can write: a directory that refuses new files.
  if (createRefused && DirectoryRefusesFiles(lastOSError)) {
    FReadOnly = true;
    return;
  }
  RaiseFileError(lastCode != 0 ? lastCode : 11047, FLockFile->GetFileName(), FDataDirectory->GetDatabaseName());
}

bool TDataDirectoryLocks::CreateLockFile() {
  TFileTable& table = GetFileTable();
  const bool inMemory = FDataDirectory->GetInMemory();
  const std::string lockName = FLockFile->GetFileName();
  const std::string tempName = table.GetTempFileName(FDataDirectory->GetDirectoryPath(), ".lck", inMemory, true);
  TEngineFile file;
  file.SetFileName(tempName);
  file.SetInMemory(inMemory);
  file.SetHidden(true);
  file.SetExclusive(true);
  file.SetMustNotExist(true);
  file.CreateFile();
  try {
    FUpdateCount = 0;
    BuildTableList();
    WriteTableList(file);
    file.CloseFile();
    const int32_t result = table.RenameFile(tempName, inMemory, lockName);
    if (result < 0) {
      table.DeleteFile(tempName, inMemory);
      FDataTableLocksList.clear();
      FUpdateCount = 0;
      // Another process published its lock file first: use that one.
      if (FLockFile->Exists()) return false;
      RaiseFileError(-result, lockName, FDataDirectory->GetDatabaseName());
    }
    return true;
  } catch (...) {
    if (file.GetIsOpen()) file.CloseFile();
    table.DeleteFile(tempName, inMemory);
    FDataTableLocksList.clear();
    FUpdateCount = 0;
    throw;
  }
}

void TDataDirectoryLocks::BuildTableList() {
  FDataTableLocksList.clear();
  for (const std::string& name : FDataDirectory->GetTableNames()) {
    CheckTableLimit();
    FDataTableLocksList.push_back(
        std::make_unique<TDataTableLocks>(this, static_cast<int32_t>(FDataTableLocksList.size()) + 1, name));
  }
}

void TDataDirectoryLocks::ReadTableList() {
  if (FReadOnly) return;
  TFileSectionGuard section(*FLockFile);
  const std::string& name = FLockFile->GetFileName();
  const int64_t size = FLockFile->GetSize();
  uint8_t head[8];
  FLockFile->Seek(0, soFromBeginning);
  FLockFile->Read(head, 4, false);
  const int32_t counter = GetInt32(head);
  if (counter == FUpdateCount) return;
  FLockFile->Read(head + 4, 4, false);
  const int32_t length = GetInt32(head + 4);
  // The stored length must describe exactly the bytes the file holds.
  if (length < 4 || length > MaxListLength || int64_t{length} + 4 != size) {
    RaiseFileError(12036, name, FDataDirectory->GetDatabaseName());
  }
  std::vector<uint8_t> entries(static_cast<size_t>(length - 4));
  if (!entries.empty()) FLockFile->Read(entries.data(), static_cast<int32_t>(entries.size()), false);
  // Walk with the stored lengths; validate everything before changing the known entries.
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < entries.size()) {
    const size_t n = entries[pos];
    if (pos + 1 + n > entries.size() || names.size() >= static_cast<size_t>(MaxLockFileTables)) {
      RaiseFileError(12036, name, FDataDirectory->GetDatabaseName());
    }
    names.emplace_back(reinterpret_cast<const char*>(entries.data() + pos + 1), n);
    pos += 1 + n;
  }
  for (size_t i = FDataTableLocksList.size(); i < names.size(); ++i) {
    FDataTableLocksList.push_back(std::make_unique<TDataTableLocks>(this, static_cast<int32_t>(i) + 1, names[i]));
  }
  FUpdateCount = counter;
}

void TDataDirectoryLocks::WriteTableList(TEngineFile& file) {
  if (FReadOnly) return;
  FUpdateCount = FUpdateCount >= INT32_MAX || FUpdateCount < 0 ? 1 : FUpdateCount + 1;
  std::vector<uint8_t> list;
  PutInt32(list, 0);  // the length, filled in below
  for (const auto& entry : FDataTableLocksList) entry->Write(list);
  const auto length = static_cast<int32_t>(list.size());
  list[0] = static_cast<uint8_t>(length);
  list[1] = static_cast<uint8_t>(length >> 8);
  list[2] = static_cast<uint8_t>(length >> 16);
  list[3] = static_cast<uint8_t>(length >> 24);
  std::vector<uint8_t> counter;
  PutInt32(counter, FUpdateCount);
  TFileSectionGuard section(file);
  file.Seek(0, soFromBeginning);
  file.Write(counter.data(), 4);
  file.Write(list.data(), length);
  file.Flush();
}

void TDataDirectoryLocks::CheckTableLimit() {
  if (FDataTableLocksList.size() >= static_cast<size_t>(MaxLockFileTables)) RaiseDatabaseError(9480);
}

int TDataDirectoryLocks::FindDataTable(const std::string& tableName) const {
  for (size_t i = 0; i < FDataTableLocksList.size(); ++i) {
    if (CompareTextNoCase(FDataTableLocksList[i]->FTableName, tableName) == 0) return static_cast<int>(i);
  }
  return -1;
}

TDataTableLocks* TDataDirectoryLocks::AddDataTable(const std::string& tableName) {
  WriteLockLockFile();
  TDataTableLocks* entry = nullptr;
  try {
    ReadTableList();
    const int index = FindDataTable(tableName);
    if (index >= 0) {
      entry = FDataTableLocksList[static_cast<size_t>(index)].get();
    } else {
      CheckTableLimit();
      FDataTableLocksList.push_back(std::make_unique<TDataTableLocks>(
          this, static_cast<int32_t>(FDataTableLocksList.size()) + 1, tableName));
      entry = FDataTableLocksList.back().get();
      try {
        WriteTableList(*FLockFile);
      } catch (...) {
        FDataTableLocksList.pop_back();
        throw;
      }
    }
  } catch (...) {
    UnlockRange(Engine().GetFileLockRange(), Engine().GetFileLockByte() - Engine().GetFileLockRange());
    throw;
  }
  WriteUnlockLockFile();
  return entry;
}

void TDataDirectoryLocks::ReadLockLockFile() {
  TDataEngine& engine = Engine();
  if (!LockSlot(FLockSlot, ListLockRetries, ListLockWait, engine.GetFileLockByte() - engine.GetFileLockRange())) {
    RaiseDatabaseError(10221);
  }
}

void TDataDirectoryLocks::ReadUnlockLockFile() {
  TDataEngine& engine = Engine();
  if (!UnlockSlot(FLockSlot, engine.GetFileLockByte() - engine.GetFileLockRange())) RaiseDatabaseError(10222);
}

void TDataDirectoryLocks::WriteLockLockFile() {
  TDataEngine& engine = Engine();
  if (!LockRange(ListLockRetries, ListLockWait, engine.GetFileLockRange(),
                 engine.GetFileLockByte() - engine.GetFileLockRange())) {
    RaiseDatabaseError(10223);
  }
}

void TDataDirectoryLocks::WriteUnlockLockFile() {
  TDataEngine& engine = Engine();
  if (!UnlockRange(engine.GetFileLockRange(), engine.GetFileLockByte() - engine.GetFileLockRange())) {
    RaiseDatabaseError(10224);
  }
}

void TDataDirectoryLocks::TransLockDataDirectory() {
  TDataEngine& engine = Engine();
  const int64_t range = engine.GetTransLockRange();
  if (!LockRange(engine.GetTransLockRetries(), engine.GetTransLockWaitTime(), range, engine.GetTransLockByte() - range)) {
    RaiseDatabaseError(10229);
  }
  for (const auto& entry : FDataTableLocksList) entry->FLockStates |= lsTransLocked;
}

void TDataDirectoryLocks::TransUnlockDataDirectory() {
  TDataEngine& engine = Engine();
  const int64_t range = engine.GetTransLockRange();
  if (!UnlockRange(range, engine.GetTransLockByte() - range)) RaiseDatabaseError(10230);
  for (const auto& entry : FDataTableLocksList) entry->FLockStates &= static_cast<uint8_t>(~lsTransLocked);
}

void TDataDirectoryLocks::TransWriteLockDataDirectory() {
  TDataEngine& engine = Engine();
  const int64_t range = engine.GetTransWriteLockRange();
  if (!LockRange(engine.GetWriteLockRetries(), engine.GetWriteLockWaitTime(), range, engine.GetWriteLockByte() - range)) {
    RaiseDatabaseError(10229);
  }
  for (const auto& entry : FDataTableLocksList) entry->FLockStates |= lsWriteLocked;
}

void TDataDirectoryLocks::TransWriteUnlockDataDirectory() {
  TDataEngine& engine = Engine();
  const int64_t range = engine.GetTransWriteLockRange();
  if (!UnlockRange(range, engine.GetWriteLockByte() - range)) RaiseDatabaseError(10230);
  for (const auto& entry : FDataTableLocksList) entry->FLockStates &= static_cast<uint8_t>(~lsWriteLocked);
}

bool TDataDirectoryLocks::LockSlot(uint16_t& slot, uint16_t retries, uint16_t waitMs, int64_t base) {
  if (FReadOnly) return true;
  std::uniform_int_distribution<int> pick(0, 65534);
  for (uint32_t attempt = 0;; ++attempt) {
    slot = static_cast<uint16_t>(std::max(1, pick(FRandom)));
    if (FLockFile->LockRegion(base + slot - 1, 1, true)) return true;
    if (attempt >= retries) return false;
    SleepMs(waitMs);
  }
}

bool TDataDirectoryLocks::UnlockSlot(uint16_t slot, int64_t base) {
  if (FReadOnly) return true;
  return FLockFile->LockRegion(base + slot - 1, 1, false);
}

bool TDataDirectoryLocks::LockRange(uint16_t retries, uint16_t waitMs, int64_t length, int64_t offset) {
  if (FReadOnly) return true;
  for (uint32_t attempt = 0;; ++attempt) {
    if (FLockFile->LockRegion(offset, length, true)) return true;
    if (attempt >= retries) return false;
    SleepMs(waitMs);
  }
}

bool TDataDirectoryLocks::UnlockRange(int64_t length, int64_t offset) {
  if (FReadOnly) return true;
  return FLockFile->LockRegion(offset, length, false);
}

}  // namespace trelsa

// The lock file of a database directory: creating and reading its table list, and the list,
// table and database locks as byte ranges of the file.
#include "engine/foundation/lockfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <atomic>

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

void SleepMilliseconds(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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

using TClock = std::chrono::steady_clock;

// How long a reader of this process waits behind a waiting (not yet holding) writer of this
// process before it goes ahead anyway: the writer may be waiting for another process, or for a
// session of this process that waits for this reader's session.
constexpr auto WriterPreferenceLimit = std::chrono::milliseconds(50);
// How long the one waiting writer spins for readers already in before it sleeps.
constexpr auto WriterSpinLimit = std::chrono::microseconds(40);
// How long a reader spins for another session's taking or giving back of the process's read byte.
constexpr auto SlotSpinLimit = std::chrono::microseconds(50);

}  // namespace

// The sessions of this process taking turns on one region (a table's read slots and write range,
// the list's, a transaction byte). The byte-range locks stay the only judge of who holds what; this
// only orders the attempts of this process and wakes them when a holder of this process lets go,
// so that a writer is not starved by a stream of readers and nobody polls for a holder it shares
// the process with. Holders in other processes are found by the timed retries alone.
//
// The readers of this process hold one read byte of the region between them: the first reader in
// takes it, the last one out gives it back. Another process sees a reader as long as any reader of
// this one is in, which is all the byte says; sessions of this process are kept apart by the gate
// (a writer waits for Readers to fall to 0, and the byte is given back before the last reader
// leaves the count). Readers that come and go while others are in then make no system call and
// pass no lock of the file object, which every session of the process would otherwise queue on.
struct TRegionGate {
  // Guards every field below but ReadersNow; a region's traffic never waits on another's.
  std::mutex Mutex;
  int32_t Readers = 0;           // admitted readers, trying or holding
  bool Writer = false;           // an admitted writer, trying or holding
  int32_t WaitingWriters = 0;
  int32_t WaitingReaders = 0;    // queued behind a writer
  int32_t RetryingReaders = 0;   // refused by the lock and waiting to try again
  uint64_t Turn = 0;             // bumped by each writer's release, which admits the queued readers
  uint16_t SharedSlot = 0;       // the read byte the process's readers hold (from 1), 0 when none
  // A session is taking or giving back the read byte (set under the mutex; read outside it by a
  // reader that spins for the outcome, one system call away).
  std::atomic<bool> SlotChanging{false};
  std::condition_variable ReaderWake;
  std::condition_variable WriterWake;
  std::condition_variable SlotWake;
  // Readers as last set, for a writer that spins a moment instead of sleeping.
  std::atomic<int32_t> ReadersNow{0};
  void AddReaders(int32_t n) {
    Readers += n;
    ReadersNow.store(Readers, std::memory_order_release);
  }
  // A reader is out (or gave up): the last one wakes a waiting writer.
  void LeaveReader() {
    AddReaders(-1);
    if (Readers == 0 && WaitingWriters > 0) WriterWake.notify_one();
  }
};

struct TLockGates {
  std::mutex Mutex;  // guards the map; a region's gate, once made, stays until the gates go
  std::map<int64_t, std::unique_ptr<TRegionGate>> Regions;
  TRegionGate& Region(int64_t offset) {
    std::unique_ptr<TRegionGate>& region = Regions[offset];
    if (!region) region = std::make_unique<TRegionGate>();
    return *region;
  }
};

namespace {

// One set of gates per lock file name in the process, alive while a directory object uses it.
std::shared_ptr<TLockGates> GatesFor(const std::string& lockFileName, bool inMemory) {
  static std::mutex registryMutex;
  static std::unordered_map<std::string, std::weak_ptr<TLockGates>> registry;
  const std::string key = (inMemory ? "m:" : "d:") + lockFileName;
  std::lock_guard<std::mutex> guard(registryMutex);
  for (auto it = registry.begin(); it != registry.end();) {
    it = it->second.expired() && it->first != key ? registry.erase(it) : std::next(it);
  }
  std::shared_ptr<TLockGates> gates = registry[key].lock();
  if (!gates) {
    gates = std::make_shared<TLockGates>();
    registry[key] = gates;
  }
  return gates;
}

// A failed attempt ends the wait only once the attempts are used up and as much time has passed
// as the retries would have slept: an early wake-up never shortens a lock's time-out.
bool OutOfTime(uint32_t attempt, uint16_t retries, TClock::time_point deadline) {
  return attempt >= retries && TClock::now() >= deadline;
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
  if (!FDataDirectoryLocks->LockSlot(engine.GetReadLockRetries(), engine.GetReadLockWaitTime(), base)) {
    RaiseFileError(10225, FTableName, FDataDirectoryLocks->GetDatabaseName());
  }
  FLockStates |= lsReadLocked;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if ((FLockStates & lsReadLocked) == 0) return;
  TDataEngine& engine = Engine();
  const int64_t base = engine.GetReadLockByte() - FTableID * engine.GetReadLockRange();
  if (!FDataDirectoryLocks->UnlockSlot(base)) {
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
  FGates = GatesFor(FLockFile->GetFileName(), inMemory);
  FGateCache.clear();
  const int attempts = inMemory ? 32769 : 11;
  const uint32_t waitMs = inMemory ? 5 : 100;
  bool built = false;
  int32_t lastCode = 0;
  int lastOSError = 0;
  bool createRefused = false;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) SleepMilliseconds(waitMs);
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
  if (!LockSlot(ListLockRetries, ListLockWait, engine.GetFileLockByte() - engine.GetFileLockRange())) {
    RaiseDatabaseError(10221);
  }
}

void TDataDirectoryLocks::ReadUnlockLockFile() {
  TDataEngine& engine = Engine();
  if (!UnlockSlot(engine.GetFileLockByte() - engine.GetFileLockRange())) RaiseDatabaseError(10222);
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

TRegionGate& TDataDirectoryLocks::Gate(int64_t offset) {
  if (!FGates) {
    FGates = GatesFor(FLockFile->GetFileName(), FDataDirectory->GetInMemory());
    FGateCache.clear();
  }
  // A directory object serves one session at a time: its own table of the gates it used spares
  // every lock a turn on the mutex that all sessions of the process share.
  auto cached = FGateCache.find(offset);
  if (cached != FGateCache.end()) return *cached->second;
  std::lock_guard<std::mutex> guard(FGates->Mutex);
  TRegionGate& gate = FGates->Region(offset);
  FGateCache.emplace(offset, &gate);
  return gate;
}

bool TDataDirectoryLocks::LockSlot(uint16_t retries, uint16_t waitMs, int64_t base) {
  if (FReadOnly) return true;
  const auto wait = std::chrono::milliseconds(waitMs);
  const TClock::time_point deadline = TClock::now() + wait * retries;
  const TClock::time_point preferenceEnd = TClock::now() + WriterPreferenceLimit;
  TRegionGate& gate = Gate(base);
  const bool holdsOthers = FHeldLocks > 0;
  bool queued = false;
  uint64_t turn = 0;
  std::unique_lock<std::mutex> guard(gate.Mutex);
  for (uint32_t attempt = 0;;) {
    // Behind a writer of this process that holds the region or waits for it, unless this session
    // holds a lock the writer may need, a writer's turn passed since it queued, or it waited long
    // enough.
    const auto mayEnter = [&] {
      return !gate.Writer && (gate.WaitingWriters == 0 || holdsOthers || (queued && gate.Turn != turn) ||
                              TClock::now() >= preferenceEnd);
    };
    bool admitted = mayEnter();
    if (admitted) {
      gate.AddReaders(1);
    } else {
      if (!queued || gate.Turn != turn) {
        queued = true;
        turn = gate.Turn;
      }
      ++gate.WaitingReaders;
      // Woken by the writer's release (or its giving up); a writer that only waits is waited for
      // until the preference ends.
      const TClock::time_point now = TClock::now();
      const TClock::time_point until = std::max(now, now < preferenceEnd ? std::min(preferenceEnd, deadline) : deadline);
      gate.ReaderWake.wait_until(guard, until, [&] {
        return gate.Turn != turn || (!gate.Writer && (gate.WaitingWriters == 0 || TClock::now() >= preferenceEnd));
      });
      if (gate.Turn != turn) {
        admitted = true;  // the writer's release counted this reader in
      } else {
        --gate.WaitingReaders;
        admitted = mayEnter();
        if (admitted) gate.AddReaders(1);
      }
    }
    if (!admitted) {
      if (TClock::now() >= deadline) return false;
      continue;
    }
    // In: the process's read byte is held already, or being taken or given back by another session
    // of the process, whose outcome decides.
    WaitForSlotChange(gate, guard);
    bool held = gate.SharedSlot != 0;
    if (!held) {
      try {
        held = TakeSharedSlot(gate, base, guard);
      } catch (...) {
        gate.LeaveReader();
        throw;
      }
    }
    if (held) {
      ++FHeldLocks;
      return true;
    }
    gate.LeaveReader();
    if (OutOfTime(attempt, retries, deadline)) return false;
    ++attempt;
    // Held elsewhere: a release in this process ends the wait early.
    ++gate.RetryingReaders;
    gate.ReaderWake.wait_for(guard, wait);
    --gate.RetryingReaders;
  }
}

void TDataDirectoryLocks::WaitForSlotChange(TRegionGate& gate, std::unique_lock<std::mutex>& guard) {
  if (!gate.SlotChanging.load(std::memory_order_relaxed)) return;
  // One system call of another session: sooner over than a sleeping thread is woken.
  guard.unlock();
  const TClock::time_point spinEnd = TClock::now() + SlotSpinLimit;
  while (gate.SlotChanging.load(std::memory_order_acquire) && TClock::now() < spinEnd) {
  }
  guard.lock();
  gate.SlotWake.wait(guard, [&gate] { return !gate.SlotChanging.load(std::memory_order_relaxed); });
}

bool TDataDirectoryLocks::ChangeSharedSlot(TRegionGate& gate, int64_t base, uint16_t slot, bool lockIt,
                                           std::unique_lock<std::mutex>& guard) {
  gate.SlotChanging.store(true, std::memory_order_relaxed);
  guard.unlock();
  bool changed = false;
  try {
    changed = FLockFile->LockRegion(base + slot - 1, 1, lockIt);
  } catch (...) {
    guard.lock();
    gate.SlotChanging.store(false, std::memory_order_release);
    gate.SlotWake.notify_all();
    throw;
  }
  guard.lock();
  if (changed) gate.SharedSlot = lockIt ? slot : 0;
  gate.SlotChanging.store(false, std::memory_order_release);
  gate.SlotWake.notify_all();
  return changed;
}

bool TDataDirectoryLocks::TakeSharedSlot(TRegionGate& gate, int64_t base, std::unique_lock<std::mutex>& guard) {
  std::uniform_int_distribution<int> pick(0, 65534);
  return ChangeSharedSlot(gate, base, static_cast<uint16_t>(std::max(1, pick(FRandom))), true, guard);
}

bool TDataDirectoryLocks::UnlockSlot(int64_t base) {
  if (FReadOnly) return true;
  TRegionGate& gate = Gate(base);
  std::unique_lock<std::mutex> guard(gate.Mutex);
  if (gate.Readers <= 0 || gate.SharedSlot == 0) return false;
  // The last reader out gives the byte back before it leaves the count, so that a writer of this
  // process never finds the byte still held; a reader that comes meanwhile waits for the outcome.
  if (gate.Readers == 1 && !ChangeSharedSlot(gate, base, gate.SharedSlot, false, guard)) return false;
  --FHeldLocks;
  gate.LeaveReader();
  return true;
}

bool TDataDirectoryLocks::LockRange(uint16_t retries, uint16_t waitMs, int64_t length, int64_t offset) {
  if (FReadOnly) return true;
  const auto wait = std::chrono::milliseconds(waitMs);
  const TClock::time_point deadline = TClock::now() + wait * retries;
  TRegionGate& gate = Gate(offset);
  std::unique_lock<std::mutex> guard(gate.Mutex);
  ++gate.WaitingWriters;
  // Giving up: queued readers no longer wait behind this writer, and the wake-up this writer may
  // have taken passes to the next one.
  auto leave = [&gate] {
    --gate.WaitingWriters;
    if (gate.WaitingReaders > 0 || gate.RetryingReaders > 0) gate.ReaderWake.notify_all();
    if (!gate.Writer && gate.Readers == 0 && gate.WaitingWriters > 0) gate.WriterWake.notify_one();
  };
  for (uint32_t attempt = 0;;) {
    // The only writer waiting, behind readers that are already in: they leave within
    // microseconds, sooner than a sleeping thread is woken.
    if (gate.Readers > 0 && !gate.Writer && gate.WaitingWriters == 1) {
      guard.unlock();
      const TClock::time_point spinEnd = TClock::now() + WriterSpinLimit;
      while (gate.ReadersNow.load(std::memory_order_acquire) > 0 && TClock::now() < spinEnd) {
      }
      guard.lock();
    }
    // Holders of this process wake the next writer when they let go: no polling for them, and
    // none of the waiting writers wakes up before then.
    if (!gate.WriterWake.wait_until(guard, std::max(deadline, TClock::now()),
                                    [&gate] { return !gate.Writer && gate.Readers == 0; })) {
      leave();
      return false;
    }
    gate.Writer = true;
    --gate.WaitingWriters;
    guard.unlock();
    const bool locked = FLockFile->LockRegion(offset, length, true);
    guard.lock();
    if (locked) {
      ++FHeldLocks;
      return true;
    }
    // Held by another process (or by a lock of this process over a wider region): retried after
    // the wait, as ever.
    gate.Writer = false;
    ++gate.WaitingWriters;
    if (OutOfTime(attempt, retries, deadline)) {
      leave();
      return false;
    }
    ++attempt;
    gate.WriterWake.wait_for(guard, wait);
  }
}

bool TDataDirectoryLocks::UnlockRange(int64_t length, int64_t offset) {
  if (FReadOnly) return true;
  if (!FLockFile->LockRegion(offset, length, false)) return false;
  --FHeldLocks;
  TRegionGate& gate = Gate(offset);
  std::unique_lock<std::mutex> guard(gate.Mutex);
  gate.Writer = false;
  ++gate.Turn;
  // The readers queued behind this writer go first, all at once; else the next writer.
  const bool letIn = gate.WaitingReaders > 0;
  if (letIn) {
    gate.AddReaders(gate.WaitingReaders);
    gate.WaitingReaders = 0;
  }
  if (gate.Readers > 0 || gate.RetryingReaders > 0) gate.ReaderWake.notify_all();
  if (gate.Readers == 0 && gate.WaitingWriters > 0) gate.WriterWake.notify_one();
  // While they wake, the readers let in get the process's read byte taken for them, instead of
  // the first of them taking it while the others wait once more. Should it fail, they try
  // themselves as ever (and meet the failure themselves).
  if (letIn && gate.SharedSlot == 0 && !gate.SlotChanging.load(std::memory_order_relaxed)) {
    try {
      TakeSharedSlot(gate, offset, guard);
    } catch (const std::exception&) {
    }
  }
  return true;
}

}  // namespace trelsa

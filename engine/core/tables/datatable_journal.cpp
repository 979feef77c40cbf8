// The table object's rollback journal: opened with the table, filled before every full flush and
// before an exclusive table's cache writes blocks between flushes, completed after the flush, and
// played back when a writer died in the middle of one.
#include <chrono>
#include <thread>

#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/oslayer.h"

namespace trelsa {

namespace {

// Holds what keeps every writer out while a dead writer's flush is put right: the table's write
// lock, taken here when the table object does not hold it. A read lock of its own is given up
// meanwhile (the write lock covers it) and taken again after.
class TRecoveryLock {
 public:
  explicit TRecoveryLock(IDataTableLocks* locks) : FLocks(locks) {
    if (FLocks == nullptr || (FLocks->GetLockStates() & lsWriteLocked) != 0) return;
    FHadRead = (FLocks->GetLockStates() & lsReadLocked) != 0;
    if (FHadRead) FLocks->ReadUnlock();
    try {
      FLocks->WriteLock(false);
    } catch (...) {
      if (FHadRead) FLocks->ReadLock();
      throw;
    }
    FTook = true;
  }
  ~TRecoveryLock() {
    try {
      Release();
    } catch (const std::exception&) {
      // Leaving on an error already: that error is the one to report.
    }
  }
  TRecoveryLock(const TRecoveryLock&) = delete;
  TRecoveryLock& operator=(const TRecoveryLock&) = delete;

  void Release() {
    if (FTook) {
      FTook = false;
      FLocks->WriteUnlock(false);
    }
    if (FHadRead) {
      FHadRead = false;
      FLocks->ReadLock();
    }
  }

 private:
  IDataTableLocks* FLocks;
  bool FHadRead = false;
  bool FTook = false;
};

// Opens the journal file shared; false when it is not there. Another opener may hold it exclusively
// for the moment it takes to make it: that open is tried again.
bool OpenShared(TEngineFile& file) {
  for (int attempt = 0;; ++attempt) {
    try {
      file.OpenFile();
      return true;
    } catch (const ETRELSAEngineError& e) {
      if (e.ErrorCode() == TRELSA_OSENOENT) return false;
      if (e.ErrorCode() != TRELSA_OSEACCES || attempt >= 200) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

std::string JournalFileName(const std::string& dataFileName) {
  // Named after the data file as it is on disk, so that every opener, whatever letter case it used
  // for the table's name, finds the same journal.
  return ResolveDiskFileName(dataFileName) + "-journal";
}

bool TDataTable::UsesJournal() const { return !GetIsRemote() && !FDataDirectory->GetInMemory() && !FTemporary; }

std::array<TBufferedFile*, kJournalFileCount> TDataTable::JournalFiles() const {
  return {FDataFile->GetIsOpen() ? FDataFile.get() : nullptr, FIndexFile->GetIsOpen() ? FIndexFile.get() : nullptr,
          HasBlobFile() ? FBlobFile.get() : nullptr};
}

int TDataTable::JournalNumberOf(const TBufferedFile& file) const {
  if (&file == FDataFile.get()) return 0;
  if (&file == FIndexFile.get()) return 1;
  if (&file == FBlobFile.get()) return 2;
  return -1;
}

std::array<int64_t, kJournalFileCount> TDataTable::HeaderAreas() const {
  std::array<int64_t, kJournalFileCount> areas{};
  const auto files = JournalFiles();
  for (size_t i = 0; i < areas.size(); ++i) areas[i] = files[i] != nullptr ? files[i]->GetHeaderSize() : 0;
  return areas;
}

void TDataTable::OpenJournal() {
  CloseJournal();
  if (!UsesJournal()) return;
  auto file = std::make_unique<TEngineFile>();
  file->SetFileName(JournalFileName(FDataFile->GetFileName()));
  file->SetReadOnly(FReadOnly);
  if (!OpenShared(*file)) {
    // A table that cannot be written has nothing to journal; it looks again at every lock.
    if (FReadOnly) return;
    file->SetMustNotExist(true);
    try {
      file->CreateFile();
      file->CloseFile();
    } catch (const ETRELSAEngineError& e) {
      // Another opener made it first.
      if (e.ErrorCode() != TRELSA_OSEACCES) {
        file->SetMustNotExist(false);
        throw;
      }
    }
    file->SetMustNotExist(false);
    if (!OpenShared(*file)) RaiseError(TRELSA_OSENOENT);
  }
  const auto files = JournalFiles();
  std::array<TTableFileStore*, kJournalFileCount> stores{};
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i] == nullptr) continue;
    // Through the file's own store where it has one: what the journal writes back is then what
    // that store knows of the file's header.
    stores[i] = Kinds().GetStore(*files[i]);
    if (stores[i] != nullptr) continue;
    FJournalFileStores[i] = std::make_unique<TEngineFileStore>(*files[i], false);
    stores[i] = FJournalFileStores[i].get();
  }
  FJournalFile = std::move(file);
  FJournalStore = std::make_unique<TEngineFileStore>(*FJournalFile, false);
  FJournal = std::make_unique<TTableJournal>(*FJournalStore, stores, GetProperTableName());
}

void TDataTable::CloseJournal() {
  FFilesKnown = false;
  FJournal.reset();
  FJournalStore.reset();
  for (auto& store : FJournalFileStores) store.reset();
  if (FJournalFile != nullptr) FJournalFile->CloseFile();
  FJournalFile.reset();
  FRedoDefinitions.fill(false);
}

void TDataTable::AddBlockRanges(TBufferedFile& file, int number, const std::vector<int32_t>& blocks) {
  const int64_t headerSize = file.GetHeaderSize();
  const int64_t blockSize = file.GetIOBlockSize();
  for (size_t i = 0; i < blocks.size();) {
    size_t end = i + 1;
    while (end < blocks.size() && blocks[end] == blocks[end - 1] + 1) ++end;
    FJournalRanges.push_back(TJournalRange{number, headerSize + (static_cast<int64_t>(blocks[i]) - 1) * blockSize,
                                           static_cast<int64_t>(end - i) * blockSize});
    i = end;
  }
}

void TDataTable::JournalFlush() {
  for (auto& blocks : FFlushBlocks) blocks.clear();
  FFlushDefinitions.fill(false);
  if (FJournal == nullptr) return;
  FJournalRanges.clear();
  bool needed = FJournal->GetActive();
  const auto files = JournalFiles();
  for (size_t i = 0; i < files.size(); ++i) {
    TBufferedFile* file = files[i];
    if (file == nullptr) continue;
    file->GetWriteListBlocks(FFlushBlocks[i]);
    AddBlockRanges(*file, static_cast<int>(i), FFlushBlocks[i]);
    FHeaderRanges.clear();
    Kinds().GetHeaderRanges(*file, FRedoDefinitions[i], FHeaderRanges);
    for (const auto& [offset, length] : FHeaderRanges) {
      FJournalRanges.push_back(TJournalRange{static_cast<int>(i), offset, length});
      if (offset + length > kJournalTableHeaderBytes) FFlushDefinitions[i] = true;
    }
    needed = needed || !FFlushBlocks[i].empty() || FFlushDefinitions[i] || Kinds().GetHeaderDirty(*file);
  }
  // Nothing but headers written as they are (their stamps alone move): each is one write of its own.
  if (needed) FJournal->Record(FJournalRanges, FFilesKnown ? &FKnownSizes : nullptr, FFilesKnown);
}

void TDataTable::NoteFlushedSizes(const std::array<int64_t, kJournalFileCount>& oldSizes) {
  const auto files = JournalFiles();
  FFilesKnown = true;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i] == nullptr) {
      FKnownSizes[i] = -1;
      continue;
    }
    if (oldSizes[i] < 0) {
      FFilesKnown = false;
      return;
    }
    int64_t size = oldSizes[i];
    if (!FFlushBlocks[i].empty())
      size = std::max(size, files[i]->GetHeaderSize() +
                                static_cast<int64_t>(FFlushBlocks[i].back()) * files[i]->GetIOBlockSize());
    FKnownSizes[i] = size;
  }
}

void TDataTable::BeforeBlocksWritten(TBufferedFile& file) {
  if (FJournal == nullptr) return;
  // Blocks written outside a full flush (an exclusive table's cache making room) change the files.
  if (!FFullFlush) FFilesKnown = false;
  const int number = JournalNumberOf(file);
  if (number < 0) return;
  file.GetWriteListBlocks(FBlockNumbers);
  FJournalRanges.clear();
  AddBlockRanges(file, number, FBlockNumbers);
  // Inside a full flush all of them are kept already and nothing is written here.
  FJournal->Record(FJournalRanges);
}

void TDataTable::FlushFailed() noexcept {
  FFilesKnown = false;
  if (FJournal == nullptr || !FJournal->GetActive() || FExclusive) return;
  try {
    FJournal->Rollback(HeaderAreas());
    // The files hold the state before the flush again: everything it was to write is due again,
    // from the cache, which still holds every block it wrote.
    const auto files = JournalFiles();
    for (size_t i = 0; i < files.size(); ++i) {
      TBufferedFile* file = files[i];
      if (file == nullptr) continue;
      const int32_t misses = file->GetCacheMisses();
      for (int32_t number : FFlushBlocks[i]) {
        TBuffer* buffer = nullptr;
        if (!file->GetBuffer(nullptr, 255, number, false, dirNone, buffer) || buffer == nullptr)
          throw rtl::Exception("block not cached");
        buffer->SetIsDirty(true);
        file->PutBuffer(buffer);
      }
      if (file->GetCacheMisses() != misses) throw rtl::Exception("block not cached");
      file->UpdateHeaderStamp();
      if (FFlushDefinitions[i]) FRedoDefinitions[i] = true;
    }
    FJournal->Complete();
  } catch (const std::exception&) {
    // The files could not be put back, or the cache lost what the flush wrote: the journal stays
    // valid and whoever takes the table's lock next (this object too) rolls the files back; the
    // cache follows the files.
    try {
      FreeBuffers(false, true, true);
    } catch (const std::exception&) {
    }
  }
}

bool TDataTable::RecoverFromJournal() {
  if (FJournal == nullptr) {
    // A read-only opener finds a journal that a writer made after it opened the table.
    if (!FReadOnly || !UsesJournal() || !FIsOpen) return false;
    OpenJournal();
    if (FJournal == nullptr) return false;
  }
  if (!FJournal->IsValidOnDisk()) return false;
  FFilesKnown = false;
  // An exclusive table's own journal of blocks written between flushes is no dead writer's.
  if (FJournal->GetActive() && FExclusive) return false;
  // This open cannot write the table back to a consistent state, nor read it without.
  if (FReadOnly) RaiseError(TRELSA_HEADERCORRUPT);
  TRecoveryLock lock(FExclusive ? nullptr : FDataTableLocks);
  // Another process may have put it right while this one waited for the lock; its new stamp makes
  // change detection drop what this one cached.
  if (!FJournal->IsValidOnDisk()) {
    lock.Release();
    return false;
  }
  FDataFile->ReadHeader();
  const int32_t torn = FDataFile->GetLastUpdateStamp();
  const TJournalRollback restored = FJournal->Rollback(HeaderAreas());
  // Every process that cached pages of the table drops them at its next change detection: the
  // stamp moves past the restored value and past the one the dead writer may have written.
  FDataFile->ReadHeader();
  if (NextUpdateCount(FDataFile->GetLastUpdateStamp()) == torn) FDataFile->UpdateHeaderStamp();
  FDataFile->WriteHeader(true);
  FJournal->Complete();
  FreeBuffers(false, true, restored.Definitions[1]);
  if (restored.Definitions[0]) Kinds().ReadFieldDefinitions(*FDataFile);
  lock.Release();
  FDataDirectory->DoLog("The table '" + GetProperTableName() +
                        "' was rolled back to its last complete write: a writer stopped in the middle of one");
  return true;
}

}  // namespace trelsa

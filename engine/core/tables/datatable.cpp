// The shared table object: creation, opening and closing its files, flushing, headers, passwords,
// and deleting or renaming its files.
#include "engine/core/tables/datatable.h"

#include <vector>

#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/strutils.h"

namespace trelsa {

namespace {

constexpr int32_t InitialLockBits = 8192;

}  // namespace

void TTableDataCipher::Encrypt(uint8_t* buffer, size_t size) const {
  FTable.Encrypt(buffer, static_cast<int32_t>(size));
}

void TTableDataCipher::Decrypt(uint8_t* buffer, size_t size) const {
  FTable.Decrypt(buffer, static_cast<int32_t>(size));
}

TDataTable::TDataTable(TDataDirectory* owner)
    : FDataDirectory(owner), FDataPassword(owner->GetDataSession()), FCipher(*this) {
  FRecordLocks.SetBitCount(InitialLockBits);
  FTransactionRecordLocks.SetBitCount(InitialLockBits);
  FSemaphoreLocks.SetBitCount(static_cast<int32_t>(GetDataSession()->GetDataEngine().GetSemaphoreLockRange()));
  ITableFileKinds& kinds = Kinds();
  FMadeWith = &kinds;
  FDataFile = kinds.NewDataFile(*this);
  FIndexFile = kinds.NewIndexFile(*this);
  FBlobFile = kinds.NewBlobFile(*this);
  FDataKind = dynamic_cast<TDataFile*>(FDataFile.get());
  FIndexKind = dynamic_cast<TIndexFile*>(FIndexFile.get());
  FBlobKind = dynamic_cast<TBlobFile*>(FBlobFile.get());
}

TDataTable::~TDataTable() {
  FParkedKey.clear();
  try {
    CloseTable(true, false);
  } catch (const std::exception&) {
    // A destructor cannot pass the failure on; the files are closed below all the same.
  }
  // Locks still held (a session freed with cursors open) would outlive this object in the shared
  // file's lock list and keep every other session of the process out.
  FInTransaction = false;
  FInWriteBatch = false;
  auto release = [](const auto& step) {
    try {
      step();
    } catch (const std::exception&) {
    }
  };
  if (FIsOpen && !GetIsRemote()) {
    release([this] { UnlockAll(true); });
    release([this] { UnlockAll(false); });
    release([this] { UnlockAllSemaphores(); });
    release([this] { ReadUnlockTable(); });
    release([this] { WriteUnlockTable(); });
  }
  release([this] { CloseFiles(); });
}

ITableFileKinds& TDataTable::Kinds() const { return *GetTableFileKinds(); }

TDataSession* TDataTable::GetDataSession() const { return FDataDirectory->GetDataSession(); }

std::string TDataTable::GetProperDataDirectoryName() const { return FDataDirectory->GetProperDataDirectoryName(); }

bool TDataTable::GetIsRemote() const { return GetDataSession()->GetIsRemote(); }

bool TDataTable::GetForceBufferFlush() const { return GetDataSession()->GetForceBufferFlush(); }

void TDataTable::RaiseError(uint16_t code) const {
  TErrorContext context;
  context.TableName = GetProperTableName();
  context.DatabaseName = GetProperDataDirectoryName();
  GetDataSession()->GetDataEngine().RaiseError(code, context);
}

uint16_t TDataTable::GetBlobFieldCount() const {
  if (!FDataFile->GetIsOpen()) return 0;
  return Kinds().GetBlobFieldCount(*FDataFile);
}

bool TDataTable::HasBlobFile() const { return GetBlobFieldCount() > 0 && FBlobFile->GetIsOpen(); }

int32_t TDataTable::GetLastDataUpdateStamp() const { return FDataFile->GetLastUpdateStamp(); }
int32_t TDataTable::GetLastIndexUpdateStamp() const { return FIndexFile->GetLastUpdateStamp(); }
int32_t TDataTable::GetLastBlobUpdateStamp() const { return HasBlobFile() ? FBlobFile->GetLastUpdateStamp() : 0; }
int64_t TDataTable::GetDataFileSize() const { return FDataFile->GetIsOpen() ? FDataFile->GetFileSize() : 0; }
int64_t TDataTable::GetIndexFileSize() const { return FIndexFile->GetIsOpen() ? FIndexFile->GetFileSize() : 0; }
int64_t TDataTable::GetBlobFileSize() const { return HasBlobFile() ? FBlobFile->GetFileSize() : 0; }

// ---- File names ----

void TDataTable::AssignTableParams(bool useTemporaryFlag, bool isResultSet) {
  TDataEngine& engine = GetDataSession()->GetDataEngine();
  const bool temporary = FTemporary;
  const std::string base = FDataDirectory->GetDirectory() + FTableName;
  const std::string dataExtension = temporary ? engine.GetDataTempExtension() : engine.GetDataExtension();
  const std::string indexExtension = temporary ? engine.GetIndexTempExtension() : engine.GetIndexExtension();
  const std::string blobExtension = temporary ? engine.GetBlobTempExtension() : engine.GetBlobExtension();
  const bool inMemory = FDataDirectory->GetInMemory();
  struct Assignment {
    TBufferedFile* File;
    std::string Extension;
  };
  for (const Assignment& a : {Assignment{FDataFile.get(), dataExtension}, Assignment{FIndexFile.get(), indexExtension},
                              Assignment{FBlobFile.get(), blobExtension}}) {
    a.File->SetFileName(ReplaceFileExtension(base, dataExtension, a.Extension));
    a.File->SetExclusive(FExclusive);
    a.File->SetReadOnly(FReadOnly);
    a.File->SetInMemory(inMemory);
    a.File->SetTemporary(useTemporaryFlag && temporary);
  }
  if (isResultSet && !inMemory) FIndexFile->SetBufferAll(true);
}

// ---- Opening and closing ----

void TDataTable::OpenTableFiles() {
  FDataFile->OpenFile();
  Kinds().DataFileOpened(*this);
  OpenIndexFile();
  if (GetBlobFieldCount() > 0) FBlobFile->OpenFile();
}

std::array<TEngineFile*, 4> TDataTable::EngineFiles() const {
  return {FDataFile.get(), FIndexFile.get(), FBlobFile.get(), FJournalFile.get()};
}

bool TDataTable::IdleFiles() {
  if (FExclusive || FTemporary || FInTransaction || FInWriteBatch || FUseCount > 0 || FDataTableLocks == nullptr ||
      FMarkedReadOnly || GetParked() || GetIsRemote() || FDataDirectory->GetInMemory())
    return false;
  // An enciphered table proves its password at every open.
  if (FDataKind == nullptr || FIndexKind == nullptr || FDataKind->GetHeader().Encrypted) return false;
  if (!FDataFile->GetIsOpen() || !FIndexFile->GetIsOpen()) return false;
  FIdleDataStamp = GetLastDataUpdateStamp();
  for (TEngineFile* file : EngineFiles()) {
    if (file != nullptr && file->GetIsOpen() && !file->IdleFile()) return false;
  }
  FIdle = true;
  return true;
}

bool TDataTable::ResumeFiles() {
  FIdle = false;
  for (TEngineFile* file : EngineFiles()) {
    if (file != nullptr && file->GetIdle() && !file->ResumeFile()) return false;
  }
  return true;
}

void TDataTable::OpenTable(bool systemOpen, bool doHeaderChecks) {
  if (!systemOpen) IncUseCount();
  if (FIsOpen) return;
  if (GetIsRemote()) {
    FIsOpen = true;
    return;
  }
  // Files left idle by the last use are taken back when nobody touched them meanwhile; else they
  // are opened afresh as for a table met for the first time.
  bool resumed = false;
  if (FIdle) {
    resumed = ResumeFiles();
    if (!resumed) {
      try {
        CloseFiles();
      } catch (...) {
        if (!systemOpen) DecUseCount();
        throw;
      }
    }
  }
  // A table this database has locked before is read-locked before its files open: the headers
  // and definitions the open reads are then the ones believed, where read without the lock they
  // had to be read again under it. A table met for the first time is locked once it is known to
  // exist, so that no name that is not a table's enters the lock file's list.
  IDataDirectoryLocks* directoryLocks = FDataDirectory->GetLocks();
  IDataTableLocks* early = nullptr;
  if (!FExclusive && directoryLocks != nullptr) early = directoryLocks->GetKnownDataTable(FTableName);
  bool taken = false;
  struct TOpenLock {
    IDataTableLocks*& Locks;
    bool& Taken;
    void Release() {
      if (Taken) Locks->ReadUnlock();
      Taken = false;
    }
    ~TOpenLock() {
      try {
        Release();
      } catch (const std::exception&) {
        // Only reached while the open's own error leaves; that one is reported.
      }
    }
  } openLock{early, taken};
  try {
    FMissingIndex = false;
    FIsOpen = true;
    AssignTableParams(true, false);
    if (early != nullptr) taken = early->ReadLock();
    if (!resumed) OpenTableFiles();
    FReadOnly = FReadOnly || FDataFile->GetReadOnly() || FIndexFile->GetReadOnly() ||
                (FBlobFile->GetIsOpen() && FBlobFile->GetReadOnly());
    FMarkedReadOnly = FDataFile->GetMarkedReadOnly() || FIndexFile->GetMarkedReadOnly() ||
                      (FBlobFile->GetIsOpen() && FBlobFile->GetMarkedReadOnly());
    if (FMarkedReadOnly) FReadOnly = true;
    // A table marked read-only takes no locks: one taken early goes.
    if (FMarkedReadOnly) openLock.Release();
    if (!resumed) OpenJournal();
    FDataTableLocks = nullptr;
    if (!FExclusive && !FMarkedReadOnly && directoryLocks != nullptr)
      FDataTableLocks = early != nullptr ? early : directoryLocks->AddDataTable(FTableName);
    if (FDataTableLocks != nullptr) {
      const bool readUnlocked = !taken;
      if (readUnlocked) {
        early = FDataTableLocks;
        taken = FDataTableLocks->ReadLock();
      }
      // A flush that a dead writer left unfinished is undone before the headers are believed.
      RecoverFromJournal();
      if (resumed) {
        // Every flush moves the data file's stamp: one that stands means the headers, definitions
        // and blocks kept are the table's still, and were checked when it was opened. Else the
        // files are read afresh, under the lock already held.
        FDataFile->ReadHeader();
        if (GetLastDataUpdateStamp() != FIdleDataStamp) {
          resumed = false;
          CloseFiles();
          OpenTableFiles();
          OpenJournal();
        }
      } else if (readUnlocked) {
        ReadHeaders();
      }
      if (doHeaderChecks && !(resumed && FHeadersChecked)) {
        CheckHeaders();
        FHeadersChecked = true;
      }
      openLock.Release();
    } else {
      RecoverFromJournal();
    }
  } catch (...) {
    // Undo everything of this open, whatever the directory's keep-open setting says.
    if (!systemOpen) DecUseCount();
    if (FUseCount == 0 && !FInTransaction) {
      try {
        UnlockAll(false);
        UnlockAllSemaphores();
        ReadUnlockTable();
        WriteUnlockTable();
      } catch (const std::exception&) {
        // The open's own error is the one to report.
      }
      try {
        CloseFiles();
      } catch (const std::exception&) {
      }
      FDataTableLocks = nullptr;
      FIsOpen = false;
    }
    throw;
  }
}

void TDataTable::OpenIndexFile() {
  try {
    FIndexFile->OpenFile();
    return;
  } catch (const ETRELSAEngineError& e) {
    if (e.ErrorCode() == TRELSA_READERR && FRebuildUnreadableIndex && FExclusive) {
      // Only the repair job, holding the table exclusively, may throw away an unreadable index
      // file: it rebuilds the definitions it needs from its own knowledge of the table.
      FIndexFile->CloseFile();
      FIndexFile->DeleteFile();
    } else if (e.ErrorCode() != TRELSA_OSENOENT) {
      // A file that exists but cannot be read keeps its definitions: it is never replaced here.
      throw;
    }
  }
  CreateEmptyIndexFile();
  FDataDirectory->DoLog("The index file of the table '" + GetProperTableName() +
                        "' was missing and has been created empty");
}

void TDataTable::CreateEmptyIndexFile() {
  // The new file is made only when no file of that name exists: a file another process has just
  // created is opened instead of being emptied. It is held exclusively while it is written.
  const bool exclusive = FIndexFile->GetExclusive();
  FIndexFile->CloseFile();
  FIndexFile->SetMustNotExist(true);
  FIndexFile->SetExclusive(true);
  bool created = false;
  try {
    FIndexFile->CreateFile();
    created = true;
  } catch (const ETRELSAEngineError& e) {
    FIndexFile->SetMustNotExist(false);
    FIndexFile->SetExclusive(exclusive);
    if (e.ErrorCode() != TRELSA_OSEACCES || !FIndexFile->Exists()) throw;
  }
  FIndexFile->SetMustNotExist(false);
  if (created) {
    FMissingIndex = true;
    try {
      FIndexFile->WriteHeader(true);
      Kinds().WriteDefinitions(*FIndexFile, true);
    } catch (...) {
      FIndexFile->CloseFile();
      FIndexFile->SetExclusive(exclusive);
      throw;
    }
    FIndexFile->CloseFile();
    FIndexFile->SetExclusive(exclusive);
  }
  FIndexFile->OpenFile();
}

void TDataTable::CloseTable(bool freeIfTemporary, bool systemOpen, bool mayIdle) {
  if (!FIsOpen) return;
  if (!systemOpen) DecUseCount();
  if (FInTransaction || FUseCount > 0) return;
  if (GetIsRemote()) {
    UnlockAll(false);
    FIsOpen = false;
    return;
  }
  if (FExclusive && !FReadOnly) {
    // A parked table is used again: what its last cursor wrote stays.
    if (FTemporary && freeIfTemporary && !GetParked())
      FreeBuffers(true, false, false);
    else
      FlushBuffers(true, false, false, false, false);
  }
  UnlockAll(false);
  UnlockAllSemaphores();
  ReadUnlockTable();
  WriteUnlockTable();
  if (GetParked()) return;
  if (FDataDirectory->GetKeepTablesOpen() && !systemOpen && !FExclusive) return;
  if (mayIdle && !systemOpen && IdleFiles()) {
    FDataTableLocks = nullptr;
    FWrittenTo = false;
    FIsOpen = false;
    return;
  }
  CloseFiles();
  FDataTableLocks = nullptr;
  FIsOpen = false;
}

void TDataTable::CloseFiles() {
  FIdle = false;
  FHeadersChecked = false;
  CloseJournal();
  FIndexFile->CloseFile();
  FBlobFile->CloseFile();
  FDataFile->CloseFile();
  FMissingIndex = false;
  FWrittenTo = false;
  FDataPassword.Clear();
}

// ---- Buffers ----

bool TDataTable::FlushFile(TBufferedFile& file, bool forceHeader, bool withDefinitions, bool adjustBuffers,
                           bool forceOSFlush) {
  const bool blocksWritten = file.FlushBuffers();
  const bool headerWritten = file.WriteHeader(forceHeader || blocksWritten);
  const int number = JournalNumberOf(file);
  const bool redo = number >= 0 && FRedoDefinitions[static_cast<size_t>(number)];
  const bool definitionsWritten = withDefinitions && Kinds().WriteDefinitions(file, redo);
  if (redo) FRedoDefinitions[static_cast<size_t>(number)] = false;
  if ((blocksWritten || headerWritten || definitionsWritten) && (forceOSFlush || GetForceBufferFlush())) file.Flush();
  if (adjustBuffers) file.AdjustBuffers();
  return headerWritten;
}

void TDataTable::FlushBuffers(bool adjustBuffers, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                              bool forceOSFlush) {
  if (FReadOnly) return;
  if (FInTransaction || FInWriteBatch) {
    UpdateHeaderStamps(forceDataHeader, forceIndexHeader, forceBlobHeader);
    return;
  }
  // An interrupted flush can tear a B-tree across several page writes, whatever their order: the
  // journal keeps the old bytes of everything this flush overwrites, so that a process killed in the
  // middle leaves a table that rolls back to the state before it.
  // Sizes are known after the flush only when its journal began with it: blocks an exclusive
  // table's cache wrote before (under the same journal) lengthened the files too.
  const bool journalBegunHere = FJournal != nullptr && !FJournal->GetActive();
  try {
    JournalFlush();
    FFullFlush = true;
    // The data file goes last: its header (record count, free chain, update stamp) is what other
    // processes look at. The caches are trimmed only once every file is written, so that a failed
    // flush finds every block it wrote still cached.
    bool otherHeaderWritten = false;
    if (HasBlobFile()) otherHeaderWritten = FlushFile(*FBlobFile, forceBlobHeader, false, false, forceOSFlush);
    if (FIndexFile->GetIsOpen())
      otherHeaderWritten = FlushFile(*FIndexFile, forceIndexHeader, true, false, forceOSFlush) || otherHeaderWritten;
    // Other processes look only at the data header's stamp: it moves with every change.
    if (FDataFile->GetIsOpen()) FlushFile(*FDataFile, forceDataHeader || otherHeaderWritten, true, false, forceOSFlush);
    FFullFlush = false;
    if (FJournal != nullptr && FJournal->GetActive()) {
      const auto oldSizes = FJournal->GetOldSizes();
      FJournal->Complete();
      if (journalBegunHere)
        NoteFlushedSizes(oldSizes);
      else
        FFilesKnown = false;
    }
  } catch (...) {
    FFullFlush = false;
    FlushFailed();
    throw;
  }
  if (adjustBuffers) {
    for (TBufferedFile* file : JournalFiles())
      if (file != nullptr) file->AdjustBuffers();
  }
}

void TDataTable::UpdateHeaderStamps(bool updateDataHeader, bool updateIndexHeader, bool updateBlobHeader) {
  if (updateDataHeader && FDataFile->GetIsOpen()) FDataFile->UpdateHeaderStamp();
  if (updateIndexHeader && FIndexFile->GetIsOpen()) FIndexFile->UpdateHeaderStamp();
  if (updateBlobHeader && HasBlobFile()) FBlobFile->UpdateHeaderStamp();
}

void TDataTable::FreeBuffers(bool adjustBuffers, bool readHeaders, bool readIndexes) {
  FFilesKnown = false;
  // Blocks an exclusive table's cache wrote since its last flush are undone before the headers are
  // read again: the cache that matched them is about to go.
  if (readHeaders && FExclusive && FJournal != nullptr && FJournal->GetActive()) {
    FJournal->Rollback(HeaderAreas());
    FJournal->Complete();
  }
  if (FDataFile->GetIsOpen()) {
    FDataFile->FreeBuffers();
    if (adjustBuffers) FDataFile->AdjustBuffers();
    if (readHeaders) FDataFile->ReadHeader();
  }
  if (FIndexFile->GetIsOpen()) {
    FIndexFile->FreeBuffers();
    if (adjustBuffers) FIndexFile->AdjustBuffers();
    if (readHeaders) FIndexFile->ReadHeader();
    if (readIndexes) Kinds().ReadIndexDefinitions(*FIndexFile);
  }
  if (HasBlobFile()) {
    FBlobFile->FreeBuffers();
    if (adjustBuffers) FBlobFile->AdjustBuffers();
    if (readHeaders) FBlobFile->ReadHeader();
  }
}

void TDataTable::FlushOSBuffers() {
  if (FReadOnly || GetForceBufferFlush()) return;
  if (FDataFile->GetIsOpen()) FDataFile->Flush();
  if (FIndexFile->GetIsOpen()) FIndexFile->Flush();
  if (HasBlobFile()) FBlobFile->Flush();
}

// ---- Headers ----

void TDataTable::ReadHeaders() {
  FDataFile->ReadHeader();
  FIndexFile->ReadHeader();
  if (HasBlobFile()) FBlobFile->ReadHeader();
}

void TDataTable::CheckHeaders() {
  FDataFile->CheckHeader();
  if (!FMissingIndex) FIndexFile->CheckHeader();
  if (HasBlobFile()) FBlobFile->CheckHeader();
}

void TDataTable::ClearHeaders() {
  FFilesKnown = false;
  if (FDataFile->GetIsOpen()) FDataFile->ClearHeader();
  if (FIndexFile->GetIsOpen()) FIndexFile->ClearHeader();
  if (HasBlobFile()) FBlobFile->ClearHeader();
}

void TDataTable::RepairHeaders(IBufferCursor* dataCursor, bool verifyOnly, bool& dataValid, bool& indexValid,
                               bool& blobValid) {
  FFilesKnown = false;
  dataValid = FDataFile->RepairHeader(dataCursor, verifyOnly);
  indexValid = FIndexFile->RepairHeader(dataCursor, verifyOnly);
  blobValid = HasBlobFile() ? FBlobFile->RepairHeader(dataCursor, verifyOnly) : true;
}

void TDataTable::EmptyTable() {
  ClearHeaders();
  FreeBuffers(true, false, false);
}

void TDataTable::EmptyIndex() {
  ClearIndexHeader();
  if (FIndexFile->GetIsOpen()) FIndexFile->FreeBuffers();
}

void TDataTable::ClearIndexHeader() {
  FFilesKnown = false;
  if (FIndexFile->GetIsOpen()) FIndexFile->ClearHeader();
}

// ---- Passwords ----

bool TDataTable::AskForPassword() { return GetDataSession()->AskForPassword(); }

TDataPassword* TDataTable::GetDataPassword(const std::string& value) {
  return GetDataSession()->GetDataPassword(value);
}

TDataPassword* TDataTable::CheckForDigest(const TMD5Digest& value) {
  return GetDataSession()->GetDataPasswordForDigest(value);
}

void TDataTable::VerifyDigest(const TMD5Digest& value) {
  TDataSession* session = GetDataSession();
  for (;;) {
    if (TDataPassword* password = CheckForDigest(value)) {
      FDataPassword.Copy(*password);
      return;
    }
    // A callback that answers true without giving a new password would be asked for ever.
    const size_t known = session->GetPasswordCount();
    if (!AskForPassword() || session->GetPasswordCount() == known) RaiseError(TRELSA_NOTSUFFTABLERIGHTS);
  }
}

TMD5Digest TDataTable::GetDigestForPassword(const std::string& value) {
  TDataSession* session = GetDataSession();
  for (;;) {
    if (TDataPassword* password = GetDataPassword(value)) {
      FDataPassword.Copy(*password);
      return EncryptedDigestOf(*password);
    }
    const size_t known = session->GetPasswordCount();
    if (!AskForPassword() || session->GetPasswordCount() == known) RaiseError(TRELSA_NOTSUFFTABLERIGHTS);
  }
}

void TDataTable::Encrypt(void* buffer, int32_t bufferSize) {
  if (FDataPassword.GetData() == nullptr) return;
  GetDataSession()->GetDataEngine().Encrypt(FDataPassword.GetData(), static_cast<char*>(buffer), bufferSize);
}

void TDataTable::Decrypt(void* buffer, int32_t bufferSize) {
  if (FDataPassword.GetData() == nullptr) return;
  GetDataSession()->GetDataEngine().Decrypt(FDataPassword.GetData(), static_cast<char*>(buffer), bufferSize);
}

}  // namespace trelsa

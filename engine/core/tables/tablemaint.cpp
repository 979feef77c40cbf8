// Deleting and renaming a table's files, through the shared table object and its database.
#include "engine/core/tables/tablemaint.h"

#include <vector>

#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/strutils.h"

namespace trelsa {

bool FindSortedValue(const std::vector<int32_t>& list, int32_t value, int& index) {
  size_t low = 0;
  size_t high = list.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (list[mid] == value) {
      index = static_cast<int>(mid);
      return true;
    }
    if (list[mid] < value)
      low = mid + 1;
    else
      high = mid;
  }
  index = static_cast<int>(low);
  return false;
}

namespace {

// Refuses a table whose data file another process holds open: on this system a file in use can
// be unlinked or renamed under its users, so the exclusive open is the test.
void CheckNotInUseElsewhere(TBufferedFile& dataFile) {
  if (dataFile.GetInMemory()) return;
  const bool exclusive = dataFile.GetExclusive();
  dataFile.SetExclusive(true);
  try {
    dataFile.TEngineFile::OpenFile();
  } catch (...) {
    dataFile.SetExclusive(exclusive);
    throw;
  }
  dataFile.TEngineFile::CloseFile();
  dataFile.SetExclusive(exclusive);
}

}  // namespace

void TDataTable::DeleteTable() {
  if (GetIsRemote()) return;
  AssignTableParams(false, false);
  if (!FDataFile->Exists()) FDataFile->DeleteFile();  // raises the missing table's 11010
  CheckNotInUseElsewhere(*FDataFile);
  // The journal goes with the table: left behind it would be played over a new table of the name.
  TEngineFile journal;
  journal.SetFileName(JournalFileName(FDataFile->GetFileName()));
  journal.SetInMemory(FDataFile->GetInMemory());
  FDataFile->DeleteFile();
  if (FIndexFile->Exists()) FIndexFile->DeleteFile();
  if (FBlobFile->Exists()) FBlobFile->DeleteFile();
  if (journal.Exists()) journal.DeleteFile();
}

void TDataTable::RenameTable(TDataDirectory* newDataDirectory, const std::string& newTableName,
                             bool backupExtensions) {
  if (GetIsRemote()) return;
  AssignTableParams(false, false);
  TDataEngine& engine = GetDataSession()->GetDataEngine();
  const std::string base =
      newDataDirectory->GetDirectory() + BareTableName(newTableName, engine.GetDataExtension());
  const std::string newNames[3] = {
      base + (backupExtensions ? engine.GetDataBackupExtension() : engine.GetDataExtension()),
      base + (backupExtensions ? engine.GetIndexBackupExtension() : engine.GetIndexExtension()),
      base + (backupExtensions ? engine.GetBlobBackupExtension() : engine.GetBlobExtension())};
  TBufferedFile* tableFiles[3] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  if (!FDataFile->Exists()) FDataFile->RenameFile(newNames[0]);  // raises the missing table's 11010
  CheckNotInUseElsewhere(*FDataFile);
  // The journal moves with the table (a valid one is played back at the next open under the new
  // name); one already under the new name belongs to no table there and goes.
  TEngineFile journal;
  journal.SetFileName(JournalFileName(FDataFile->GetFileName()));
  journal.SetInMemory(FDataFile->GetInMemory());
  TEngineFile staleJournal;
  staleJournal.SetFileName(newNames[0] + "-journal");
  staleJournal.SetInMemory(FDataFile->GetInMemory());
  TEngineFile* files[4] = {tableFiles[0], tableFiles[1], tableFiles[2], &journal};
  const std::string newJournalName = staleJournal.GetFileName();
  const bool inMemory = FDataDirectory->GetInMemory();
  if (backupExtensions) {
    // Old backups give way to the new ones.
    for (const std::string& name : newNames) {
      if (GetFileTable().FileExists(name, inMemory, false)) {
        const int32_t result = GetFileTable().DeleteFile(name, inMemory);
        if (result < 0) {
          TErrorContext context;
          context.TableName = name;
          context.DatabaseName = GetProperDataDirectoryName();
          engine.RaiseError(static_cast<uint16_t>(-result), context);
        }
      }
    }
  }
  if (!inMemory && staleJournal.Exists() && !GetFileTable().FileExists(newNames[0], false, false))
    staleJournal.DeleteFile();
  std::vector<std::pair<TEngineFile*, std::string>> renamed;
  try {
    for (int i = 0; i < 4; ++i) {
      if (!files[i]->Exists()) continue;
      const std::string oldName = files[i]->GetFileName();
      files[i]->RenameFile(i < 3 ? newNames[i] : newJournalName);
      renamed.emplace_back(files[i], oldName);
    }
  } catch (...) {
    // A table half under its old name and half under its new one could be opened by neither:
    // the files already moved go back.
    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
      try {
        it->first->RenameFile(it->second);
      } catch (const std::exception&) {
        // The rename's own error is the one to report.
      }
    }
    throw;
  }
}

// ---- The index set aside around a rebuild ----

void TDataTable::InternalBackupIndex(TDataDirectory* tempDataDirectory) {
  FlushBuffers(false, false, false, false, false);
  TDataEngine& engine = GetDataSession()->GetDataEngine();
  FIndexFile->CopyToFile(tempDataDirectory->GetDirectory() + FTableName + engine.GetIndexBackupExtension(), 0,
                         nullptr, nullptr, GetDataSession()->GetProgressPercent());
}

void TDataTable::InternalRestoreIndex(TDataDirectory* tempDataDirectory, bool removeOnly, bool removeBackup) {
  TDataEngine& engine = GetDataSession()->GetDataEngine();
  const std::string extension = engine.GetIndexBackupExtension();
  TEngineFile backup;
  backup.SetFileName(tempDataDirectory->GetDirectory() + FTableName + extension);
  backup.SetInMemory(tempDataDirectory->GetInMemory());
  if (!removeOnly) {
    FFilesKnown = false;
    FIndexFile->FreeBuffers();
    FIndexFile->CopyFromFile(backup.GetFileName(), nullptr, nullptr, GetDataSession()->GetProgressPercent());
    // The copy overwrote the file from its start: what lies beyond the backup's bytes goes.
    {
      TFileSectionGuard guard(*FIndexFile);
      FIndexFile->Write(nullptr, 0);
    }
    FIndexFile->ReadHeader();
    Kinds().ReadIndexDefinitions(*FIndexFile);
  }
  if (removeBackup) {
    if (backup.Exists()) backup.DeleteFile();
    return;
  }
  if (tempDataDirectory == FDataDirectory || tempDataDirectory->GetDirectory() == FDataDirectory->GetDirectory())
    return;
  backup.SetExclusive(true);
  backup.OpenFile();
  try {
    backup.CopyToFile(FDataDirectory->GetDirectory() + FTableName + extension, 0, nullptr, nullptr,
                      GetDataSession()->GetProgressPercent());
  } catch (...) {
    // The copy in the temporary directory is the only one left: it stays.
    backup.CloseFile();
    throw;
  }
  backup.CloseFile();
  backup.DeleteFile();
}

// ---- Through the database ----

void TDataDirectory::DeleteDataTable(const std::string& existingTableName) {
  CheckNotReadOnly(existingTableName);
  if (TDataTable* table = FindDataTable(existingTableName)) {
    if (table->GetUseCount() > 0) RaiseTableError(TRELSA_OSEACCES, table->GetProperTableName());
    if (table->GetInTransaction()) RaiseTableError(TRELSA_OSEACCES, table->GetProperTableName());
    if (FKeepTablesOpen) CloseKeptTable(*table);
    table->DeleteTable();
    FreeDataTable(table);
    return;
  }
  TDataTable transient(this);
  transient.SetTableName(existingTableName);
  transient.DeleteTable();
}

void TDataDirectory::RenameDataTable(const std::string& existingTableName, TDataDirectory* newDataDirectory,
                                     const std::string& newTableName, bool backupExtensions) {
  CheckNotReadOnly(existingTableName);
  if (newDataDirectory == nullptr) newDataDirectory = this;
  if (TDataTable* table = FindDataTable(existingTableName)) {
    if (table->GetUseCount() > 0 || table->GetInTransaction())
      RaiseTableError(TRELSA_OSEACCES, table->GetProperTableName());
    if (FKeepTablesOpen) CloseKeptTable(*table);
    table->RenameTable(newDataDirectory, newTableName, backupExtensions);
    std::unique_ptr<TDataTable> moved = DetachDataTable(table);
    moved->SetTableName(newTableName);
    if (newDataDirectory == this) InsertDataTable(std::move(moved));
    return;
  }
  TDataTable transient(this);
  transient.SetTableName(existingTableName);
  transient.RenameTable(newDataDirectory, newTableName, backupExtensions);
}

}  // namespace trelsa

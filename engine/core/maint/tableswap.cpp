// Moving a rebuilt table into place: the old table steps aside first and comes back when the move
// fails, so that no failure between the two steps loses it.
#include "engine/core/maint/tableswap.h"

#include <exception>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/filetable.h"

namespace trelsa {

std::string FreeWorkTableName(TDataDirectory& directory) {
  TDataEngine& engine = directory.GetDataSession()->GetDataEngine();
  const std::string stem = BareTableName(directory.GetTempDataTableName(), engine.GetDataExtension());
  const bool inMemory = directory.GetInMemory();
  for (int attempt = 0;; ++attempt) {
    const std::string name = attempt == 0 ? stem : stem + "_" + std::to_string(attempt);
    if (directory.FindDataTable(name) != nullptr) continue;
    bool taken = false;
    for (const std::string& extension :
         {engine.GetDataExtension(), engine.GetIndexExtension(), engine.GetBlobExtension()})
      taken = taken || GetFileTable().FileExists(directory.GetDirectory() + name + extension, inMemory, false);
    if (!taken) return name;
  }
}

namespace {

// The backup files back under the table's own extensions.
void RestoreFromBackupNames(TDataDirectory& directory, const std::string& tableName) {
  TDataEngine& engine = directory.GetDataSession()->GetDataEngine();
  const std::string base = directory.GetDirectory() + tableName;
  const bool inMemory = directory.GetInMemory();
  const std::pair<std::string, std::string> names[] = {
      {engine.GetDataBackupExtension(), engine.GetDataExtension()},
      {engine.GetIndexBackupExtension(), engine.GetIndexExtension()},
      {engine.GetBlobBackupExtension(), engine.GetBlobExtension()}};
  for (const auto& [from, to] : names)
    if (GetFileTable().FileExists(base + from, inMemory, false)) GetFileTable().RenameFile(base + from, inMemory, base + to);
}

}  // namespace

void SwapInRebuiltTable(TDataCursor& table, TDataCursor& rebuilt, bool keepBackup) {
  TDataDirectory& directory = *table.GetDataDirectory();
  const std::string tableName = table.GetTableName();
  // An in-memory database keeps no backups.
  const bool backup = keepBackup && !directory.GetInMemory();
  std::string asideName;
  if (backup) {
    table.InternalBackupTable();
  } else {
    asideName = FreeWorkTableName(directory);
    directory.RenameDataTable(tableName, &directory, asideName, false);
  }
  try {
    rebuilt.InternalRestoreTable(&directory, tableName);
  } catch (...) {
    try {
      if (backup)
        RestoreFromBackupNames(directory, tableName);
      else
        directory.RenameDataTable(asideName, &directory, tableName, false);
    } catch (const std::exception&) {
      // The move's own error is the one to report; the old files stay under their other name.
    }
    throw;
  }
  if (!backup) directory.DeleteDataTable(asideName);
}

void DiscardRebuiltTable(TDataCursor& rebuilt) {
  try {
    rebuilt.CloseCursor(true);
  } catch (const std::exception&) {
    // Closing a table that is thrown away may fail on its own; its files go all the same.
  }
  try {
    TDataDirectory* directory = rebuilt.GetDataDirectory();
    if (directory->DataTableExists(rebuilt.GetTableName(), false, false))
      directory->DeleteDataTable(rebuilt.GetTableName());
  } catch (const std::exception&) {
    // The job's own error (or stop) is what the caller reports.
  }
}

}  // namespace trelsa

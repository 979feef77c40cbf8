// Creating a table: the cursor completes and checks the description, has the three files made and
// stores the full-text parameters; a creation that fails leaves no file behind.
#include <cstring>
#include <memory>

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/oslayer.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

namespace {

// The files of a table being created, so that a failure can take them away again.
struct TCreatedFiles {
  std::vector<std::string> Names;
  bool InMemory = false;

  // Runs while the creation's own error leaves, which is the one reported; a file that cannot be
  // deleted stays.
  void Delete() const {
    for (const std::string& name : Names)
      if (GetFileTable().FileExists(name, InMemory, false)) GetFileTable().DeleteFile(name, InMemory);
  }
};

// The database's part of a creation: a table object of its own creates the files (deleting them
// again when that fails). Given the full-text parameters it stores them and the creation ends here;
// otherwise the cursor opens the new table through its database afterwards. The files are created
// without the temporary flag: a temporary table's files made here get it (and vanish at their last
// close) only when the cursor opens them through its database.
TCreatedFiles CreateTableFiles(TDataDirectory& directory, const std::string& tableName, bool temporary,
                               bool isResultSet, const TTableParams& params, const std::string& description,
                               uint16_t userMajorVersion, uint16_t userMinorVersion,
                               const TTextIndexParams* textParams) {
  auto table = std::make_unique<TDataTable>(&directory);
  table->SetTableName(tableName);
  table->SetExclusive(true);
  table->SetTemporary(temporary);
  table->CreateTable(params, userMajorVersion, userMinorVersion, description, isResultSet, false);
  TCreatedFiles created;
  created.InMemory = directory.GetInMemory();
  for (TBufferedFile* file : {table->GetDataFile(), table->GetIndexFile(), table->GetBlobFile()})
    if (file->GetIsOpen()) created.Names.push_back(file->GetFileName());
  try {
    if (textParams != nullptr) WriteTextIndexParams(table->Index(), *textParams);
    table->CloseTable(false, false);
  } catch (...) {
    table.reset();  // a table object that could not close closes its files as it goes
    created.Delete();
    throw;
  }
  return created;
}

}  // namespace

void TDataCursor::CreateTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                              bool newEncrypted, const std::string& newPassword, const std::string& newDescription,
                              int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncValue,
                              const std::vector<std::string>* newTextIndexStopWords,
                              const TCharSet& newTextIndexSpaceChars, const TCharSet& newTextIndexIncludeChars,
                              bool ignoreExisting, std::vector<TFieldDefinition> fieldDefinitions, uint8_t indexCount,
                              std::array<TIndexDefinition, kIndexPositions> indexDefinitions, bool keepOpen) {
  CheckNotOpen();
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  if (GetIsRemote()) return RemoteCreateTable(newLocaleID, newUserMajorVersion, newUserMinorVersion, newEncrypted, newPassword, newDescription, newIndexPageSize, newBlobBlockSize, newLastAutoIncValue, newTextIndexStopWords, newTextIndexSpaceChars, newTextIndexIncludeChars, ignoreExisting, fieldDefinitions, indexCount, indexDefinitions, keepOpen);

  TTableParams params;
  params.LocaleID = newLocaleID;
  params.Encrypted = newEncrypted;
  params.Password = newPassword;
  params.IndexPageSize = RoundUpTo8(newIndexPageSize);
  params.BlobBlockSize = RoundUpTo8(newBlobBlockSize);
  params.LastAutoIncValue = newLastAutoIncValue == -1 ? 0 : newLastAutoIncValue;
  params.FieldDefinitions = std::move(fieldDefinitions);
  params.IndexCount = indexCount;
  params.IndexDefinitions = std::move(indexDefinitions);
  TDefinitionContext context;
  context.TableName = GetProperTableName();
  context.DatabaseName = FDataDirectory->GetProperDataDirectoryName();
  CheckTableParams(params, context);

  if (!ignoreExisting && FDataDirectory->DataTableExists(FTableName, false, FTemporary)) RaiseError(TRELSA_TABLEEXISTS);

  // The database's part: a read-only database refuses, and an entry of that name still open is in
  // the way (its files are held open).
  FDataDirectory->CheckNotReadOnly(GetProperTableName());
  if (FDataDirectory->FindDataTable(FTableName) != nullptr) RaiseError(TRELSA_OSEACCES);
  TTextIndexParams text;
  rtl::TStringList defaults;
  TDataEngine::GetDefaultTextIndexParams(defaults, text.SpaceChars, text.IncludeChars);
  for (int i = 0; i < defaults.GetCount(); ++i) text.StopWords.push_back(defaults[i]);
  if (newTextIndexStopWords != nullptr) text.StopWords = *newTextIndexStopWords;
  if (newTextIndexSpaceChars.any()) text.SpaceChars = newTextIndexSpaceChars;
  if (newTextIndexIncludeChars.any()) text.IncludeChars = newTextIndexIncludeChars;
  const std::string description = newDescription.substr(0, 100);

  // Without KeepOpen the creation ends with the files closed and the parameters stored.
  if (!keepOpen) {
    CreateTableFiles(*FDataDirectory, FTableName, FTemporary, FResultSet, params, description,
                     newUserMajorVersion, newUserMinorVersion, &text);
    return;
  }
  TCreatedFiles created;
  if (FTemporary && !FDataDirectory->GetInMemory() && !FDataDirectory->GetKeepTablesOpen()) {
    // A temporary table on disk is made by the table object the cursor goes on to use: its files
    // are temporary from the start, so they hold their bytes in memory while they are small, and
    // they are never closed before the cursor has them (a temporary file goes at its last close).
    auto table = std::make_unique<TDataTable>(FDataDirectory);
    table->SetTableName(FTableName);
    table->SetErrorTableName(FErrorTableName);
    table->SetExclusive(true);
    table->SetTemporary(true);
    table->CreateTable(params, newUserMajorVersion, newUserMinorVersion, description, FResultSet, true);
    FDataDirectory->AdoptCreatedDataTable(std::move(table));
  } else {
    created = CreateTableFiles(*FDataDirectory, FTableName, FTemporary, FResultSet, params, description,
                               newUserMajorVersion, newUserMinorVersion, nullptr);
  }
  try {
    FDataTable = FDataDirectory->OpenDataTable(FTableName, FErrorTableName, true, FTemporary, FResultSet,
                                               FSourceTable, FSystemOpen, true);
  } catch (...) {
    // An adopted table the open could not take goes, and its files with it.
    try {
      if (TDataTable* left = FDataDirectory->FindDataTable(FTableName))
        FDataDirectory->CloseDataTable(left, true, FResultSet, FSourceTable, FSystemOpen);
    } catch (const std::exception&) {
    }
    created.Delete();
    throw;
  }
  try {
    // The parameters are written when the cursor closes.
    FTextParams = std::move(text);
    FTextParamsRead = true;
    FTextParamsDirty = true;
    OpenCursor(false, true);
  } catch (...) {
    // A failed creation leaves no file behind: the cursor has let the table go (its open closes
    // it on a failure), a table object that could not close is freed, then the files go.
    try {
      FTextParamsDirty = false;
      if (TDataTable* left = FDataDirectory->FindDataTable(FTableName))
        FDataDirectory->CloseDataTable(left, true, FResultSet, FSourceTable, FSystemOpen);
    } catch (const std::exception&) {
      // The creation's own error is the one to report; the files are deleted all the same.
    }
    created.Delete();
    throw;
  }
}

void TDataCursor::GetTextIndexParams() {
  if (FTextParamsRead) return;
  if (GetIsRemote()) return RemoteGetTextIndexParams();
  TTextIndexParams defaults;
  rtl::TStringList words;
  TDataEngine::GetDefaultTextIndexParams(words, defaults.SpaceChars, defaults.IncludeChars);
  for (int i = 0; i < words.GetCount(); ++i) defaults.StopWords.push_back(words[i]);
  FTextParams = ReadTextIndexParams(FDataTable->Index(), defaults);
  FTextParamsRead = true;
  FTextParamsDirty = false;
}

void TDataCursor::SetTextIndexParams(const TTextIndexParams& params) {
  FTextParams = params;
  FTextParamsRead = true;
  FTextParamsDirty = true;
}

}  // namespace trelsa

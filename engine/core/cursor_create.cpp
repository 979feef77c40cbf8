// Creating a table: the cursor completes and checks the description, has the three files made and
// stores the full-text parameters; a creation that fails leaves no file behind.
#include <cstring>
#include <memory>

#include "engine/core/cursor.h"
#include "engine/core/datadirectory.h"
#include "engine/core/datafile.h"
#include "engine/core/datatable.h"
#include "engine/core/session.h"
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

  void Delete() const {
    for (const std::string& name : Names)
      if (GetFileTable().FileExists(name, InMemory, false)) GetFileTable().DeleteFile(name, InMemory);
  }
};

// The database's part of a creation: a table object of its own creates the files (deleting them
// again when that fails) and closes them; the cursor then opens the new table through its database.
TCreatedFiles CreateTableFiles(TDataDirectory& directory, const std::string& tableName, bool temporary,
                               bool keepOpen, bool isResultSet, const TTableParams& params,
                               const std::string& description, uint16_t userMajorVersion,
                               uint16_t userMinorVersion) {
  auto table = std::make_unique<TDataTable>(&directory);
  table->SetTableName(tableName);
  table->SetExclusive(true);
  table->SetTemporary(temporary);
  table->CreateTable(params, userMajorVersion, userMinorVersion, description, isResultSet, keepOpen);
  TCreatedFiles created;
  created.InMemory = directory.GetInMemory();
  for (TBufferedFile* file : {table->GetDataFile(), table->GetIndexFile(), table->GetBlobFile()})
    if (file->GetIsOpen()) created.Names.push_back(file->GetFileName());
  try {
    table->CloseTable(false, false);
  } catch (...) {
    table.reset();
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
  if (GetIsRemote()) GetDataSession()->RaiseRemoteUnavailable();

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

  if (!ignoreExisting && FDataDirectory->DataTableExists(FTableName, false, false)) RaiseError(TRELSA_TABLEEXISTS);

  // The database's part: a read-only database refuses, and an entry of that name still open is in
  // the way (its files are held open).
  FDataDirectory->CheckNotReadOnly(GetProperTableName());
  if (FDataDirectory->FindDataTable(FTableName) != nullptr) RaiseError(TRELSA_OSEACCES);
  const TCreatedFiles created =
      CreateTableFiles(*FDataDirectory, FTableName, FTemporary, keepOpen, FResultSet, params,
                       newDescription.substr(0, 100), newUserMajorVersion, newUserMinorVersion);

  try {
    FDataTable = FDataDirectory->OpenDataTable(FTableName, FErrorTableName, true, FTemporary, FResultSet,
                                               FSourceTable, FSystemOpen, true);
  } catch (...) {
    created.Delete();
    throw;
  }
  FIsOpen = true;
  try {
    TTextIndexParams text;
    rtl::TStringList defaults;
    TDataEngine::GetDefaultTextIndexParams(defaults, text.SpaceChars, text.IncludeChars);
    for (int i = 0; i < defaults.GetCount(); ++i) text.StopWords.push_back(defaults[i]);
    if (newTextIndexStopWords != nullptr) text.StopWords = *newTextIndexStopWords;
    if (newTextIndexSpaceChars.any()) text.SpaceChars = newTextIndexSpaceChars;
    if (newTextIndexIncludeChars.any()) text.IncludeChars = newTextIndexIncludeChars;
    FTextParams = std::move(text);
    FTextParamsRead = true;
    FTextParamsDirty = true;
    if (keepOpen) {
      FIsOpen = false;
      OpenCursor(false, true);
    } else {
      CloseCursor(false);
    }
  } catch (...) {
    // A failed creation leaves no file behind: the cursor lets the table go, a table object that
    // could not close is freed (which closes its files), then the files go.
    try {
      FTextParamsDirty = false;
      FIsOpen = FDataTable != nullptr || FIsOpen;
      CloseCursor(false);
    } catch (const std::exception&) {
      // The creation's own error is the one to report.
    }
    try {
      if (TDataTable* left = FDataDirectory->FindDataTable(FTableName))
        FDataDirectory->CloseDataTable(left, true, FResultSet, FSourceTable, FSystemOpen);
    } catch (const std::exception&) {
      // As above; the files are deleted all the same.
    }
    created.Delete();
    throw;
  }
}

void TDataCursor::GetTextIndexParams() {
  if (FTextParamsRead) return;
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

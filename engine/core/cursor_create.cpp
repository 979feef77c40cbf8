// Creating a table: the cursor completes and checks the description, has the three files made and
// stores the full-text parameters; a creation that fails leaves no file behind.
#include <cstring>
#include <memory>

#include "engine/core/blobfile.h"
#include "engine/core/cursor.h"
#include "engine/core/datadirectory.h"
#include "engine/core/datafile.h"
#include "engine/core/datatable.h"
#include "engine/core/indexfile.h"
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

// Makes the three files of a new table through a table object of its own, closes them again and
// returns their names. Every file made is deleted again when a step fails.
TCreatedFiles CreateTableFiles(TDataDirectory& directory, const std::string& tableName, bool temporary,
                               bool keepOpen, bool isResultSet, const TTableParams& params, bool encrypted,
                               const std::string& password, const std::string& description,
                               uint16_t userMajorVersion, uint16_t userMinorVersion) {
  auto table = std::make_unique<TDataTable>(&directory);
  table->SetTableName(tableName);
  table->SetExclusive(true);
  table->SetTemporary(temporary);
  table->AssignTableParams(keepOpen, isResultSet);
  TCreatedFiles created;
  created.InMemory = directory.GetInMemory();
  TDataFile& data = table->Data();
  TIndexFile& index = table->Index();
  TBlobFile& blob = table->Blob();
  try {
    created.Names.push_back(data.GetFileName());
    data.CreateFile();
    TMD5Digest digest;
    if (encrypted) {
      directory.GetDataSession()->AddPassword(password);
      digest = table->GetDigestForPassword(password);
    }
    data.UpdateHeader(params.LocaleID, userMajorVersion, userMinorVersion, encrypted, digest, description,
                      params.IndexPageSize, params.BlobBlockSize, params.LastAutoIncValue);
    data.SetFieldDefinitions(params.FieldDefinitions);
    data.WriteHeader(true);
    data.WriteFieldDefinitions();
    data.InitializeBuffers();
    GetTableFileKinds()->DataFileOpened(*table);

    created.Names.push_back(index.GetFileName());
    index.CreateFile();
    index.AddPrimaryIndex(params.IndexDefinitions[0], data.FieldDefinitions());
    for (int i = 1; i <= params.IndexCount; ++i)
      index.AddSecondaryIndex(params.IndexDefinitions[static_cast<size_t>(i)], data.FieldDefinitions());
    index.SetIndexDefinition(kTextIndexPos, params.IndexDefinitions[kTextIndexPos]);
    index.WriteHeader(true);
    index.WriteIndexDefinitions(true);
    index.InitializeBuffers();

    if (data.GetHeader().BlobFieldCount > 0) {
      created.Names.push_back(blob.GetFileName());
      blob.CreateFile();
      blob.WriteHeader(true);
      blob.InitializeBuffers();
    }
    blob.CloseFile();
    index.CloseFile();
    data.CloseFile();
  } catch (...) {
    try {
      blob.CloseFile();
      index.CloseFile();
      data.CloseFile();
      created.Delete();
    } catch (const std::exception&) {
      // The creation's own error is the one to report.
    }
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
      CreateTableFiles(*FDataDirectory, FTableName, FTemporary, keepOpen, FResultSet, params, newEncrypted,
                       newPassword, newDescription.substr(0, 100), newUserMajorVersion, newUserMinorVersion);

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
    // A failed creation leaves no file behind: the cursor lets the table go, then its files go.
    try {
      FTextParamsDirty = false;
      FIsOpen = FDataTable != nullptr || FIsOpen;
      CloseCursor(false);
    } catch (const std::exception&) {
      // The creation's own error is the one to report.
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

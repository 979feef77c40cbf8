// Preparation and execution of the table, index and maintenance statements: the new field and
// index definitions of CREATE TABLE, CREATE INDEX and ALTER TABLE, and the table jobs they start.
#include <algorithm>
#include <limits>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/sql/query.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

constexpr size_t kMaxNameLength = 60;
constexpr size_t kMaxTextLength = 100;

std::string Cut(const std::string& text, size_t length) { return text.size() > length ? text.substr(0, length) : text; }

bool SameText(const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) == 0; }

// The members a column definition gives; the table job completes sizes and offsets.
TFieldDefinition MakeFieldDefinition(const TCreateField& field, uint16_t fieldNum) {
  TFieldDefinition d;
  d.FieldNum = fieldNum;
  d.FieldName = Cut(field.FFieldName, kMaxNameLength);
  d.Description = Cut(field.FDescription, kMaxTextLength);
  d.DataType = field.FDataType;
  d.SubType = field.FSubType;
  if (d.DataType == ftString || d.DataType == ftBytes || d.DataType == ftVarBytes) d.Length = field.FLength;
  if (d.DataType == ftBCD) d.Decimals = field.FDecimals;
  d.Required = field.FRequired;
  d.CharCase = field.FCharCase;
  d.Default = Cut(field.FDefaultValue, kMaxTextLength);
  d.Minimum = Cut(field.FMinimumValue, kMaxTextLength);
  d.Maximum = Cut(field.FMaximumValue, kMaxTextLength);
  d.Compression = field.FCompression;
  d.ExpressionField = false;
  return d;
}

// The rows a job reports, within the statement's 32-bit count.
int32_t ClampedRowCount(int64_t count) {
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, std::numeric_limits<int32_t>::max()));
}

TIndexDefinition RecordIDPrimaryIndex() {
  TIndexDefinition d;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = kRecordIDFieldNum;
  return d;
}

// Closes the target cursor when a step ends: Close on the way out of a step that succeeded (a
// failing close is then the step's failure), the destructor when the step failed.
class TCloseCursor {
 public:
  explicit TCloseCursor(TDataCursor* cursor) : FCursor(cursor) {}
  ~TCloseCursor() {
    try {
      if (FCursor->GetIsOpen()) FCursor->CloseCursor(false);
    } catch (const std::exception&) {
      // The step's own error is the one the caller gets.
    }
  }
  void Close() {
    if (FCursor->GetIsOpen()) FCursor->CloseCursor(false);
  }
  TCloseCursor(const TCloseCursor&) = delete;
  TCloseCursor& operator=(const TCloseCursor&) = delete;

 private:
  TDataCursor* FCursor;
};

// EXPORT and IMPORT on the opened target: copies of the table's definitions, COLUMNS in their
// listed order (9985 for a name the table does not have), else every field in order.
void RunTransfer(TDataQuery& query, bool exporting) {
  TDataCursor* cursor = query.FResultTable;
  TCloseCursor close(cursor);
  cursor->OpenCursor();
  std::vector<TFieldDefinition> columns;
  if (query.FFields) {
    for (int i = 0; i < query.FFields->GetCount(); ++i)
      columns.push_back(*cursor->GetFieldDefinitionByName((*query.FFields)[i]));
  } else {
    for (int i = 0; i < cursor->GetFieldCount(); ++i) columns.push_back(*cursor->GetFieldDefinitionByPos(i));
  }
  std::vector<const TFieldDefinition*> pointers;
  for (const TFieldDefinition& column : columns) pointers.push_back(&column);
  cursor->SetProgressCallback(&query, QueryProgressCallback);
  query.FRowsAffected =
      exporting ? cursor->ExportTable(query.FResultFile, query.FDelimiter, query.FHeaders, pointers, query.FDateFormat,
                                      query.FTimeFormat, query.FDecSeparator, false)
                : cursor->ImportTable(query.FResultFile, query.FDelimiter, query.FHeaders, pointers, query.FDateFormat,
                                      query.FTimeFormat, query.FDecSeparator, false);
  close.Close();
}

// VERIFY and REPAIR (the job opens and closes the table itself): the findings reach the caller as
// log lines; the job's verdict is no statement result.
void RunRepair(TDataQuery& query, bool verifyOnly) {
  TDataCursor* cursor = query.FResultTable;
  cursor->SetSteppedProgressCallback(&query, QuerySteppedProgressCallback);
  cursor->SetLogCallback(&query, QueryLogCallback);
  cursor->RepairTable(verifyOnly, false, false, false, !verifyOnly && query.FForceIndexRebuild, false);
}

// The field number an index column names among the new fields: a field of that name, else the
// record ID or the record hash pseudo-field; 0 when none.
uint16_t ResolveKeyColumn(const std::vector<TFieldDefinition>& fields, const std::string& name) {
  for (const TFieldDefinition& f : fields) {
    if (SameText(f.FieldName, name)) return f.FieldNum;
    if (SameText(name, "RecordID")) return kRecordIDFieldNum;
    if (SameText(name, "RecordHash")) return kRecordHashFieldNum;
  }
  return 0;
}

// The definitions are counted before their slots are filled: the arrays have fixed sizes.
[[noreturn]] void RaiseStructureLimit(const TDataQuery& query, uint16_t code) {
  TErrorContext context;
  context.TableName = query.FResultTable != nullptr ? query.FResultTable->GetTableName() : query.FResultTableName;
  context.DatabaseName = query.FResultDataDirectory != nullptr
                             ? query.FResultDataDirectory->GetProperDataDirectoryName()
                             : query.GetDataDirectory()->GetProperDataDirectoryName();
  query.GetDataSession()->GetDataEngine().RaiseError(code, context);
}

void FillIndexDefinition(const TDataQuery& query, TExpressionVerifier& verifier, TIndexDefinition& d,
                         const TCreateIndex& index, const std::vector<TFieldDefinition>& fields, bool textIndex) {
  if (index.FFieldsList.size() > static_cast<size_t>(kMaxKeyFields)) RaiseStructureLimit(query, TRELSA_INDEXLIMIT);
  d = TIndexDefinition();
  if (textIndex) {
    d.IndexName = kTextIndexName;
    d.KeyCompressionType = 3;
    d.NoKeyStatistics = true;
  } else {
    d.IndexName = Cut(index.FIndexName, kMaxNameLength);
    d.KeyUnique = index.FUnique;
    d.KeyCaseInsensitive = index.FCaseInsensitive;
    d.KeyCompressionType = index.FCompressionLevel;
    d.NoKeyStatistics = index.FNoKeyStats;
  }
  d.KeyFieldCount = static_cast<uint8_t>(index.FFieldsList.size());
  for (size_t i = 0; i < index.FFieldsList.size(); ++i) {
    const TCreateIndexField& column = *index.FFieldsList[i];
    const uint16_t number = ResolveKeyColumn(fields, column.FFieldName);
    if (number == 0) verifier.ExpectedTokenTypesError(column.FExpressionTokens.get(), ExpTokenTypeBit(etFIELD));
    d.KeyFields[i] = number;
    if (!textIndex && column.FDescending) {
      d.KeyDescendingFields[i] = true;
      d.KeyDescending = true;
    }
  }
}

}  // namespace

void TDataQuery::PrepareTargetCursor(bool exclusive) {
  FResultTable->SetTemporary(false);
  FResultTable->SetResultSet(false);
  FResultTable->SetExclusive(exclusive);
}

bool TDataQuery::IfExistsFails() {
  return FOnlyIfExists && !FResultDataDirectory->DataTableExists(FResultTable->GetTableName(), false, false);
}

// ---- Preparation ----

void TDataQuery::PrepareCreateTable() {
  OpenResultTable();
  FFieldDefinitions.clear();
  FFieldCount = 0;
  FIndexDefinitions = {};
  FIndexCount = 0;
  if (FCreateFields.size() > static_cast<size_t>(kMaxFieldCount)) RaiseStructureLimit(*this, TRELSA_FLDLIMIT);
  if (FCreateIndexes.size() > static_cast<size_t>(kMaxSecondaryIndexes) + 1)
    RaiseStructureLimit(*this, TRELSA_INDEXLIMIT);
  for (size_t i = 0; i < FCreateFields.size(); ++i) {
    TCreateField& field = *FCreateFields[i];
    field.FFieldNum = static_cast<uint16_t>(i + 1);
    FFieldDefinitions.push_back(MakeFieldDefinition(field, field.FFieldNum));
  }
  FFieldCount = static_cast<uint16_t>(FFieldDefinitions.size());
  if (FCreateIndexes.empty()) {
    FIndexDefinitions[0] = RecordIDPrimaryIndex();
  } else {
    // In statement order: column-level keys as their columns came, then the table constraint.
    for (size_t j = 0; j < FCreateIndexes.size(); ++j)
      FillIndexDefinition(*this, Verifier(), FIndexDefinitions[j], *FCreateIndexes[j], FFieldDefinitions, false);
    FIndexCount = static_cast<uint8_t>(FCreateIndexes.size() - 1);
  }
  if (FCreateTextIndex)
    FillIndexDefinition(*this, Verifier(), FIndexDefinitions[kTextIndexPos], *FCreateTextIndex, FFieldDefinitions,
                        true);
}

void TDataQuery::PrepareCreateIndex() {
  OpenResultTable();
  FIndexDefinitions = {};
  FIndexCount = 0;
  TDataCursor* cursor = FResultTable;
  cursor->SetSystemOpen(true);
  cursor->SetTemporary(false);
  cursor->SetResultSet(false);
  cursor->SetExclusive(true);
  cursor->OpenCursor();
  TCloseCursor close(cursor);
  std::vector<TFieldDefinition> fields;
  for (int i = 0; i < cursor->GetFieldCount(); ++i) fields.push_back(*cursor->GetFieldDefinitionByPos(i));
  FillIndexDefinition(*this, Verifier(), FIndexDefinitions[1], *FCreateIndexes.front(), fields, false);
  FIndexCount = 1;
  close.Close();
}

void TDataQuery::PrepareAlterTable() {
  OpenResultTable();
  FFieldDefinitions.clear();
  FFieldCount = 0;
  FIndexDefinitions = {};
  FIndexCount = 0;
  TDataCursor* cursor = FResultTable;
  cursor->SetSystemOpen(true);
  cursor->SetExclusive(true);
  cursor->SetTemporary(false);
  cursor->SetResultSet(false);
  if (IfExistsFails()) return;
  cursor->OpenCursor();
  TCloseCursor close(cursor);
  TDataTable* table = cursor->GetDataTable();
  TExpressionVerifier& verifier = Verifier();

  // Table options: what the statement does not set keeps the table's value.
  if (FEncryptedSet) {
    FStructureAltered = true;
  } else {
    FEncrypted = table->GetEncrypted();
    FEncryptionPassword = table->GetPassword();
  }
  if (FLocaleIDSet) FStructureAltered = true; else FLocaleID = cursor->GetTableLocaleID();
  if (FIndexPageSizeSet) FStructureAltered = true; else FIndexPageSize = cursor->GetIndexPageSize();
  if (FBlobBlockSizeSet) FStructureAltered = true; else FBlobBlockSize = cursor->GetBlobBlockSize();
  if (FDescriptionSet) FStructureAltered = true; else FDescription = table->GetDescription();
  if (FUserMajorVersionSet) FStructureAltered = true; else FUserMajorVersion = table->GetUserMajorVersion();
  if (FUserMinorVersionSet) FStructureAltered = true; else FUserMinorVersion = table->GetUserMinorVersion();
  if (FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet) FStructureAltered = true;

  // Fields: a kept field keeps its number, a new one gets a number above all in use.
  uint16_t maxNum = 0;
  for (int i = 0; i < cursor->GetFieldCount(); ++i) {
    const TFieldDefinition& f = *cursor->GetFieldDefinitionByPos(i);
    if (f.Hidden) continue;
    FFieldDefinitions.push_back(f);
    maxNum = std::max(maxNum, f.FieldNum);
  }
  auto find = [this](const std::string& name) -> int {
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
      if (SameText(FFieldDefinitions[i].FieldName, name)) return static_cast<int>(i);
    return -1;
  };
  for (const auto& item : FCreateFields) {
    TCreateField& field = *item;
    TExpToken* at = field.FExpressionTokens.get();
    if (field.FAtPosSet && field.FAtPos == 0)
      verifier.GeneralError(at->GetLine(), at->GetColumn(), "AT column position must be greater than or equal to 1");
    const int found = find(field.FFieldName);
    if (field.FAddField) {
      if (found >= 0) {
        if (field.FOnlyIfNotExists) continue;
        verifier.GeneralError(at->GetLine(), at->GetColumn(), "Duplicate " + field.FFieldName + " column not allowed");
      }
      if (FFieldDefinitions.size() >= static_cast<size_t>(kMaxFieldCount)) RaiseStructureLimit(*this, TRELSA_FLDLIMIT);
      FStructureAltered = true;
      field.FFieldNum = ++maxNum;
      TFieldDefinition d = MakeFieldDefinition(field, field.FFieldNum);
      const size_t newCount = FFieldDefinitions.size() + 1;
      if (field.FAtPosSet && field.FAtPos <= newCount)
        FFieldDefinitions.insert(FFieldDefinitions.begin() + (field.FAtPos - 1), std::move(d));
      else
        FFieldDefinitions.push_back(std::move(d));
    } else if (field.FRedefineField) {
      if (found < 0) {
        if (field.FOnlyIfExists) continue;
        verifier.ExpectedTokenTypesError(at, ExpTokenTypeBit(etFIELD));
      }
      field.FFieldNum = FFieldDefinitions[static_cast<size_t>(found)].FieldNum;
      size_t slot = static_cast<size_t>(found);
      if (field.FAtPosSet) {
        const size_t target = std::min<size_t>(field.FAtPos, FFieldDefinitions.size()) - 1;
        if (target != slot) {
          TFieldDefinition moved = std::move(FFieldDefinitions[slot]);
          FFieldDefinitions.erase(FFieldDefinitions.begin() + static_cast<std::ptrdiff_t>(slot));
          FFieldDefinitions.insert(FFieldDefinitions.begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
          slot = target;
          FStructureAltered = true;
        }
      }
      TFieldDefinition& d = FFieldDefinitions[slot];
      if (field.FDataType != 0) {
        d.DataType = field.FDataType;
        d.SubType = field.FSubType;
        if (d.DataType == ftString || d.DataType == ftBytes || d.DataType == ftVarBytes) d.Length = field.FLength;
        if (d.DataType == ftBCD) d.Decimals = field.FDecimals;
        FStructureAltered = true;
      }
      if (!field.FNewFieldName.empty()) {
        d.FieldName = Cut(field.FNewFieldName, kMaxNameLength);
        FStructureAltered = true;
      }
      if (field.FDescriptionSet) {
        d.Description = Cut(field.FDescription, kMaxTextLength);
        FStructureAltered = true;
      }
      if (field.FCharCaseSet) {
        d.CharCase = field.FCharCase;
        FStructureAltered = true;
      }
      if (field.FRequiredSet) {
        d.Required = field.FRequired;
        FStructureAltered = true;
      }
      if (field.FDefaultValueSet) {
        d.Default = Cut(field.FDefaultValue, kMaxTextLength);
        FStructureAltered = true;
      }
      if (field.FMinimumValueSet) {
        d.Minimum = Cut(field.FMinimumValue, kMaxTextLength);
        FStructureAltered = true;
      }
      if (field.FMaximumValueSet) {
        d.Maximum = Cut(field.FMaximumValue, kMaxTextLength);
        FStructureAltered = true;
      }
      if (field.FCompressionSet) {
        d.Compression = field.FCompression;
        FStructureAltered = true;
      }
      d.ExpressionField = false;
    } else if (field.FDropField) {
      if (found < 0) {
        if (field.FOnlyIfExists) continue;
        verifier.ExpectedTokenTypesError(at, ExpTokenTypeBit(etFIELD));
      }
      FStructureAltered = true;
      FFieldDefinitions.erase(FFieldDefinitions.begin() + found);
    }
  }
  FFieldCount = static_cast<uint16_t>(FFieldDefinitions.size());

  // Indexes: the table's own; ALTER TABLE changes only the primary key and the full-text index.
  FIndexCount = static_cast<uint8_t>(std::clamp(cursor->GetIndexCount(), 0, kMaxSecondaryIndexes));
  ICursorTable* definitions = cursor->GetTable();
  for (int p = 0; p <= FIndexCount; ++p)
    if (const TIndexDefinition* d = definitions->GetIndexDefinition(static_cast<uint8_t>(p)))
      FIndexDefinitions[static_cast<size_t>(p)] = *d;
  bool primaryDropped = false;
  for (const auto& item : FCreateIndexes) {
    const TCreateIndex& index = *item;
    FStructureAltered = true;
    if (index.FDropIndex) {
      FIndexDefinitions[0] = RecordIDPrimaryIndex();
      primaryDropped = true;
      continue;
    }
    if (index.FAddIndex && !cursor->GetAutoPrimaryIndex() && !primaryDropped)
      verifier.GeneralError(index.FLine, index.FColumn,
                            "Cannot REDEFINE an existing primary index using the ADD keyword");
    FillIndexDefinition(*this, verifier, FIndexDefinitions[0], index, FFieldDefinitions, false);
  }
  if (const TIndexDefinition* text = definitions->GetIndexDefinition(kTextIndexPos))
    FIndexDefinitions[kTextIndexPos] = *text;
  if (FCreateTextIndex) {
    FillIndexDefinition(*this, verifier, FIndexDefinitions[kTextIndexPos], *FCreateTextIndex, FFieldDefinitions, true);
    FStructureAltered = true;
  }
  close.Close();
}

// ---- Execution ----

void TDataQuery::ExecuteDDL() {
  switch (FQueryType) {
    case skCreateTable: ExecuteCreateTable(); break;
    case skAlterTable: ExecuteAlterTable(); break;
    case skEmptyTable: ExecuteEmptyTable(); break;
    case skOptimizeTable: ExecuteOptimizeTable(); break;
    case skExportTable: ExecuteExportTable(); break;
    case skImportTable: ExecuteImportTable(); break;
    case skVerifyTable: ExecuteVerifyTable(); break;
    case skRepairTable: ExecuteRepairTable(); break;
    case skUpgradeTable: ExecuteUpgradeTable(); break;
    case skDropTable: ExecuteDropTable(); break;
    case skRenameTable: ExecuteRenameTable(); break;
    case skCreateIndex: ExecuteCreateIndex(); break;
    case skDropIndex: ExecuteDropIndex(); break;
    default: break;
  }
}

void TDataQuery::ExecuteCreateTable() {
  PrepareTargetCursor(true);
  FResultTable->SetSystemOpen(false);
  if (FOnlyIfNotExists && FResultDataDirectory->DataTableExists(FResultTable->GetTableName(), false, false)) return;
  const bool textParams = FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet;
  std::vector<std::string> stopWords;
  for (int i = 0; i < FStopWords->GetCount(); ++i) stopWords.push_back((*FStopWords)[i]);
  FResultTable->CreateTable(FLocaleID, FUserMajorVersion, FUserMinorVersion, FEncrypted, FEncryptionPassword,
                            FDescription, FIndexPageSize, FBlobBlockSize, FLastAutoInc,
                            textParams ? &stopWords : nullptr, FSpaceChars, FIncludeChars, false,
                            FFieldDefinitions, FIndexCount, FIndexDefinitions, false);
}

void TDataQuery::ExecuteCreateIndex() {
  // Key columns are field numbers, which a structure change since preparation may have given to
  // other columns: the definition is built again from the table as it is now.
  CloseResultTable();
  PrepareCreateIndex();
  TDataCursor* cursor = FResultTable;
  PrepareTargetCursor(false);
  cursor->SetSystemOpen(false);
  TCloseCursor close(cursor);
  cursor->OpenCursor();
  if (FOnlyIfNotExists && cursor->IndexExists(FIndexDefinitions[1].IndexName)) {
    close.Close();
    return;
  }
  cursor->CloseCursor(false);
  cursor->SetExclusive(true);
  cursor->OpenCursor();
  cursor->SetProgressCallback(this, QueryProgressCallback);
  cursor->SetDataLostCallback(this, QueryDataLostCallback);
  cursor->AddSecondaryIndex(FIndexDefinitions[1], false, false, false);
  close.Close();
}

void TDataQuery::ExecuteAlterTable() {
  // The definitions name the table's fields by number, and every structure change renumbers them:
  // definitions built for an earlier state of the table (at preparation, before another statement
  // altered it, or for this statement's last run) would put its data into the wrong columns. They
  // are built again from the table as it is now; only LAST AUTOINC alters before that.
  CloseResultTable();
  FStructureAltered = FLastAutoInc >= 0;
  PrepareAlterTable();
  TDataCursor* cursor = FResultTable;
  PrepareTargetCursor(true);
  cursor->SetSystemOpen(false);
  if (!FStructureAltered || IfExistsFails()) return;
  // Without any of the three text clauses the job keeps the table's own text parameters.
  const bool textParams = FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet;
  std::vector<std::string> stopWords;
  if (textParams)
    for (int i = 0; i < FStopWords->GetCount(); ++i) stopWords.push_back((*FStopWords)[i]);
  // The job opens and closes the table itself.
  cursor->SetProgressCallback(this, QueryProgressCallback);
  cursor->SetDataLostCallback(this, QueryDataLostCallback);
  cursor->AlterTable(FLocaleID, FUserMajorVersion, FUserMinorVersion, FEncrypted, FEncryptionPassword, FDescription,
                     FIndexPageSize, FBlobBlockSize, FLastAutoInc, textParams ? &stopWords : nullptr,
                     textParams ? FSpaceChars : TCharSet(), textParams ? FIncludeChars : TCharSet(), FNoBackups,
                     false, false, FFieldDefinitions, FIndexCount, FIndexDefinitions);
}

void TDataQuery::ExecuteEmptyTable() {
  TDataCursor* cursor = FResultTable;
  PrepareTargetCursor(true);
  FRowsAffected = 0;
  if (IfExistsFails()) return;
  TCloseCursor close(cursor);
  cursor->OpenCursor();
  // Exclusive use: the count read here is what the job removes.
  const int32_t removed = ClampedRowCount(cursor->GetRecordCount());
  cursor->EmptyTable();
  close.Close();
  FRowsAffected = removed;
}

void TDataQuery::ExecuteOptimizeTable() {
  TDataCursor* cursor = FResultTable;
  PrepareTargetCursor(true);
  FRowsAffected = 0;
  if (IfExistsFails()) return;
  // The job opens and closes the table itself.
  cursor->SetProgressCallback(this, QueryProgressCallback);
  FRowsAffected = cursor->OptimizeTable(FResultIndexName, FNoBackups, false);
}

void TDataQuery::ExecuteExportTable() {
  PrepareTargetCursor(FResultExclusive);
  FRowsAffected = 0;
  if (IfExistsFails()) return;
  RunTransfer(*this, true);
}

void TDataQuery::ExecuteImportTable() {
  PrepareTargetCursor(FResultExclusive);
  FRowsAffected = 0;
  if (IfExistsFails()) return;
  RunTransfer(*this, false);
}

void TDataQuery::ExecuteVerifyTable() {
  PrepareTargetCursor(true);
  if (IfExistsFails()) return;
  RunRepair(*this, true);
}

void TDataQuery::ExecuteRepairTable() {
  PrepareTargetCursor(true);
  if (IfExistsFails()) return;
  RunRepair(*this, false);
}

void TDataQuery::ExecuteUpgradeTable() {
  PrepareTargetCursor(true);
  if (IfExistsFails()) return;
  FResultTable->SetSteppedProgressCallback(this, QuerySteppedProgressCallback);
  FResultTable->SetLogCallback(this, QueryLogCallback);
  FResultTable->UpgradeTable(false, false);
}

void TDataQuery::ExecuteDropTable() {
  PrepareTargetCursor(true);
  if (IfExistsFails()) return;
  FResultTable->DeleteTable();
}

void TDataQuery::ExecuteRenameTable() {
  PrepareTargetCursor(true);
  if (IfExistsFails()) return;
  FResultTable->RenameTable(FNewResultTableName);
}

void TDataQuery::ExecuteDropIndex() {
  TDataCursor* cursor = FResultTable;
  PrepareTargetCursor(true);
  TCloseCursor close(cursor);
  cursor->OpenCursor();
  if (SameText(FResultIndexName, "PRIMARY")) {
    // The primary index is the unnamed one; without IF EXISTS even the automatic one is "dropped",
    // which leaves it as it is.
    if (!(FOnlyIfExists && cursor->GetAutoPrimaryIndex())) cursor->DeleteIndex(std::string());
  } else if (!(FOnlyIfExists && !cursor->IndexExists(FResultIndexName))) {
    cursor->DeleteIndex(FResultIndexName);
  }
  close.Close();
}

}  // namespace trelsa

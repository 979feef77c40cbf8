// Field access on record buffers by logical and physical field number, the logical field list a
// result presents (computed fields after the stored record), computing those fields, and turning
// field numbers into positions after a structure change.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/evaluator.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

constexpr size_t kMaxOriginLength = 100;

// The evaluator's field source while computed fields are filled in: the stored fields of the same
// record buffer, read as filters read them. A read that would start computing again (a BLOB open
// that refreshes the cursor) finds the flag set and leaves the record as it is.
bool ComputedFieldSource(void* clientData, void* recordData, TExpToken* fieldToken) {
  auto* cursor = static_cast<TDataCursor*>(clientData);
  if (cursor->FCalculatingFields) return false;
  cursor->FCalculatingFields = true;
  // The guard clears the flag even when the read throws, so a failed read does not leave computed
  // fields switched off for this cursor; CalcExpressionFields also returns at once while the flag
  // is set.
  struct TClear {
    TDataCursor* C;
    ~TClear() { C->FCalculatingFields = false; }
  } clear{cursor};
  return TDataCursor::GetFilterFieldValue(clientData, recordData, fieldToken);
}

// Stamps a field with where it came from: table name and field name joined by a dot, its own
// number as origin number, and the database origin, both strings cut to kMaxOriginLength; table
// Orders with field Total gives Orders.Total.
void AddOrigin(TFieldDefinition& f, const std::string& tableName, const std::string& databaseOrigin) {
  f.FieldOrigin = (tableName + "." + f.FieldName).substr(0, kMaxOriginLength);
  f.OriginFieldNum = f.FieldNum;
  f.FieldDatabaseOrigin = databaseOrigin.substr(0, kMaxOriginLength);
}

}  // namespace

// ---- Definitions ----

const TFieldDefinition* TDataCursor::GetFieldDefinition(uint16_t fieldNum) const {
  // The two system field numbers resolve to the cursor's own definitions, not to entries of the
  // list.
  if (fieldNum == kRecordIDFieldNum) return &FRecordIDField;
  if (fieldNum == kRecordHashFieldNum) return &FRecordHashField;
  // While the structure is being altered, numbers need not match positions, so the list is
  // searched by FieldNum; otherwise the number is a 1-based position, e.g. 3 gives
  // FFieldDefinitions[2].
  if (FAlteringStructure && FDataDirectory != nullptr && !GetIsRemote()) {
    for (const TFieldDefinition& f : FFieldDefinitions)
      if (f.FieldNum == fieldNum) return &f;
  } else if (fieldNum >= 1 && fieldNum <= FFieldDefinitions.size()) {
    return &FFieldDefinitions[fieldNum - 1u];
  }
  // Any other number ends in an out-of-range error that carries the number in place of a field
  // name.
  TErrorContext context;
  context.TableName = GetProperTableName();
  context.FieldName = std::to_string(fieldNum);
  if (FDataDirectory != nullptr) context.DatabaseName = FDataDirectory->GetProperDataDirectoryName();
  RaiseTableError(TRELSA_OUTOFRANGE, context);
}

// ---- Reading and writing one field ----

void TDataCursor::GetField(uint16_t fieldNum, const uint8_t* recordBuffer, uint8_t* fieldBuffer, bool& isBlank) {
  const TFieldDefinition* f = GetFieldDefinition(fieldNum);
  isBlank = ReadFieldValue(*f, recordBuffer, FRecordSize, fieldBuffer, GetProperTableName());
}

namespace {

// Binds the cursor's locale into upper- and lower-case functions handed to WriteFieldValue; the
// locale ID is passed on as unsigned.
TFieldCaseMapping CaseMappingFor(int32_t localeID) {
  TFieldCaseMapping mapping;
  const uint32_t locale = static_cast<uint32_t>(localeID);
  mapping.Upper = [locale](char* text) { LocaleUpperCase(locale, text); };
  mapping.Lower = [locale](char* text) { LocaleLowerCase(locale, text); };
  return mapping;
}

}  // namespace

void TDataCursor::PutField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer,
                           bool writeToExpressions, bool blobEmpty) {
  const TFieldDefinition* f = GetFieldDefinition(fieldNum);
  const bool written = WriteFieldValue(*f, recordBuffer, FRecordSize, fieldBuffer, writeToExpressions, blobEmpty,
                                       CaseMappingFor(FLocaleID), GetProperTableName());
  // Writing a stored field recomputes every computed field of the buffer; writing a computed field
  // does not, so it never starts its own recomputation.
  if (written && !f->ExpressionField) CalcExpressionFields(recordBuffer);
}

void TDataCursor::PutPhysicalField(uint16_t fieldNum, uint8_t* recordBuffer, const uint8_t* fieldBuffer,
                                   bool blobEmpty) {
  CheckOpen();
  // Physical numbers address the table's stored layout rather than the logical list, so the write
  // is bounded by the physical record size.
  const TFieldDefinition* f = FTable->GetPhysicalFieldDefinition(fieldNum);
  if (f == nullptr) {
    TErrorContext context;
    context.TableName = GetProperTableName();
    context.FieldName = std::to_string(fieldNum);
    RaiseTableError(TRELSA_OUTOFRANGE, context);
  }
  const bool written = WriteFieldValue(*f, recordBuffer, FTable->GetPhysicalRecordSize(), fieldBuffer, false,
                                       blobEmpty, CaseMappingFor(FLocaleID), GetProperTableName());
  // Any successful write recomputes the computed fields of the same buffer.
  if (written) CalcExpressionFields(recordBuffer);
}

// ---- Computed fields ----

void TDataCursor::CalcExpressionFields(uint8_t* recordBuffer) {
  // A computation already running stops here, which together with ComputedFieldSource keeps the
  // evaluation from recursing.
  if (!FHasExpressionFields || FCalculatingFields || recordBuffer == nullptr) return;
  const TFieldCaseMapping caseMapping = CaseMappingFor(FLocaleID);
  for (const TFieldDefinition& f : FFieldDefinitions) {
    if (!f.ExpressionField) continue;
    TExpToken* tree = f.ExpressionTokens;
    // A BLOB value has no blocks to live in inside a record: such a computed field stays blank.
    if (tree == nullptr || f.DataType == ftBlob) {
      WriteFieldValue(f, recordBuffer, FRecordSize, nullptr, true, false, caseMapping, GetProperTableName());
      continue;
    }
    // The expression reads the other fields of this same buffer through ComputedFieldSource, with
    // the cursor as client data.
    EvaluateExpression(tree, recordBuffer, this, &ComputedFieldSource, static_cast<uint32_t>(FLocaleID));
    // A null result is written as a blank field.
    if (tree->GetIsNull() || tree->Value() == nullptr) {
      WriteFieldValue(f, recordBuffer, FRecordSize, nullptr, true, false, caseMapping, GetProperTableName());
      continue;
    }
    // The value in the field's own type and size; room for the larger of both forms.
    const size_t room = std::max<size_t>({static_cast<size_t>(tree->ValueBufferSize()), f.DataSize, 8}) + 1;
    // Example: a 4-byte result for a field of DataSize 20 gives room max(4, 20, 8) + 1 = 21.
    std::vector<uint8_t> value(room, 0);
    std::memcpy(value.data(), tree->Value(), static_cast<size_t>(tree->ValueBufferSize()));
    bool converted = true;
    // When the conversion fails, the field is written blank instead of with bytes of the wrong
    // type.
    if (tree->GetDataType() != f.DataType)
      converted = ConvertFieldValue(tree->GetDataType(), static_cast<uint16_t>(std::max(tree->GetDataSize(), 0)),
                                    tree->GetDataDecimals(), f.DataType, f.DataSize, f.DataDecimals, value.data());
    WriteFieldValue(f, recordBuffer, FRecordSize, converted ? value.data() : nullptr, true, false, caseMapping,
                    GetProperTableName());
  }
}

// ---- The logical field list ----

void TDataCursor::SetFieldMapping(const std::vector<TFieldDefinition>& fieldDefinitions) {
  std::vector<TFieldDefinition> fields = fieldDefinitions;
  TDefinitionContext context;
  context.TableName = GetProperTableName();
  if (FDataDirectory != nullptr) context.DatabaseName = FDataDirectory->GetProperDataDirectoryName();
  // The check runs on a copy, and nothing is assigned before the size test, so a rejected list
  // leaves the current mapping as it was.
  CheckFieldDefinitions(false, true, fields, context);
  // Computed values follow the stored record, whatever an earlier mapping placed there.
  size_t size = FDataTable != nullptr ? static_cast<size_t>(FDataTable->GetRecordSize()) : FRecordSize;
  // Without an open table, the old computed fields are taken off the current size: 200 bytes with
  // one computed field of DataSize 9 gives 190.
  if (FDataTable == nullptr)
    for (const TFieldDefinition& f : FFieldDefinitions)
      if (f.ExpressionField) size -= static_cast<size_t>(f.DataSize) + 1;
  // The flags are rebuilt from scratch from the new list.
  FHasValidityChecks = FHasDefaultValues = FHasExpressionFields = FHasAutoIncFields = false;
  for (TFieldDefinition& f : fields) {
    if (f.ExpressionField) {
      // Each computed field takes DataSize plus one byte after the previous one; sizes 4 and 10 on
      // a 100-byte record land at offsets 100 and 105, ending at 116.
      f.Offset = static_cast<uint16_t>(size);
      size += static_cast<size_t>(f.DataSize) + 1;
      FHasExpressionFields = true;
    }
    if (f.DataType == ftInteger && f.SubType == stAutoInc) FHasAutoIncFields = true;
    if (f.Required || !f.Minimum.empty() || !f.Maximum.empty()) FHasValidityChecks = true;
    if (!f.Default.empty()) FHasDefaultValues = true;
  }
  // The limit is the maximum record length plus 8.
  if (size > static_cast<size_t>(kMaxRecordLength) + 8) RaiseError(TRELSA_RECTOOBIG);
  FFieldDefinitions = std::move(fields);
  FRecordSize = size;
  if (FIsOpen && FDataDirectory != nullptr) {
    // Buffers are rebuilt for the new size; the current record is reread only when the cursor
    // stands on one.
    CreateRecordBuffers();
    // A remote cursor's record comes with its next read; there is no table file here to read.
    if (FCurRecordNumber > 0 && !(FBOF && FEOF) && !GetIsRemote()) RefreshCurrentRecord(0);
  }
}

// Places computed fields after the stored record as SetFieldMapping does, but on the current list
// without checks, and stamps each field's origin.
void TDataCursor::SetDefaultFieldMapping() {
  size_t size = FDataTable != nullptr ? static_cast<size_t>(FDataTable->GetRecordSize()) : FRecordSize;
  if (FDataTable == nullptr)
    for (const TFieldDefinition& f : FFieldDefinitions)
      if (f.ExpressionField) size -= static_cast<size_t>(f.DataSize) + 1;
  std::string databaseOrigin;
  if (FDataDirectory != nullptr)
    databaseOrigin = GetDataSession()->GetIsServer() ? FDataDirectory->GetName() : FDataDirectory->GetDirectory();
  for (TFieldDefinition& f : FFieldDefinitions) {
    if (f.ExpressionField) {
      f.Offset = static_cast<uint16_t>(size);
      size += static_cast<size_t>(f.DataSize) + 1;
    }
    AddOrigin(f, FTableName, databaseOrigin);
  }
  // Buffers are rebuilt only when the size actually changed.
  if (size != FRecordSize) {
    FRecordSize = size;
    if (FIsOpen && FDataDirectory != nullptr) CreateRecordBuffers();
  }
}

// Brings field numbers in line with positions in the stored data layout: index key fields are
// mapped to positions, each field then gets its 1-based position as number, and the cursor reloads
// its definitions from the table.
void TDataCursor::RenumberFields() {
  TDataTable& table = Table();
  const std::vector<TFieldDefinition> physical = table.Data().FieldDefinitions();
  const int count = GetIndexCount();
  // Index positions up to the index count are visited, plus the full-text position; empty
  // positions are skipped.
  for (int p = 0; p <= kTextIndexPos; ++p) {
    if (p > count && p != kTextIndexPos) continue;
    const TIndexDefinition* stored = table.GetIndexDefinition(p);
    if (stored == nullptr) continue;
    TIndexDefinition definition = *stored;
    // Key numbers are looked up in the copy taken before renumbering, which still holds the old
    // field numbers.
    MapKeyFieldsToPositions(definition, physical);
    UpdateIndexDefinition(static_cast<uint8_t>(p), definition);
  }
  for (size_t i = 0; i < physical.size(); ++i) {
    TFieldDefinition f = physical[i];
    f.FieldNum = static_cast<uint16_t>(i + 1);
    table.UpdateFieldDefinitionByPos(static_cast<int>(i + 1), f);
  }
  InitFieldDefinitions();
}

}  // namespace trelsa

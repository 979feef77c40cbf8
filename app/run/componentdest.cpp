// Destination tables over the table component.
#include "app/run/componentdest.h"

#include "engine/components/table.h"
#include "platform/rtl/formats.h"

namespace orvex {

using trelsa::components::TTRELSATable;

// The component is created without an owner, so the unique_ptr alone frees it. The database, table
// and index names are all set before Open, so the table opens on that index. A failure to open
// raises out of the constructor, and no object is left behind.
TComponentDestTable::TComponentDestTable(const std::string& databaseName, const std::string& tableName,
                                         const std::string& indexName)
    : FTable(std::make_unique<TTRELSATable>(nullptr)) {
  FTable->SetDatabaseName(databaseName);
  FTable->SetTableName(tableName);
  FTable->SetIndexName(indexName);
  FTable->Open();
}

// Defined here rather than in the header because the header only forward-declares TTRELSATable,
// and the unique_ptr's deleter needs the complete type that this file includes.
TComponentDestTable::~TComponentDestTable() = default;

bool TComponentDestTable::GetActive() const { return FTable->GetActive(); }
std::string TComponentDestTable::GetTableName() const { return FTable->GetTableName(); }
std::string TComponentDestTable::GetIndexName() const { return FTable->GetIndexName(); }
void TComponentDestTable::SetIndexName(const std::string& indexName) { FTable->SetIndexName(indexName); }

bool TComponentDestTable::FindKey(const std::vector<std::string>& keyValues) {
  // Each key text becomes a variant in the same order, so the values line up with the current
  // index's key fields. The "By Phone", "By Description" and "By Code" lookups each pass one
  // value.
  std::vector<db::Variant> values;
  values.reserve(keyValues.size());
  for (const std::string& v : keyValues) values.emplace_back(v);
  return FTable->FindKey(values);
}

bool TComponentDestTable::Locate(const std::string& fieldName, const std::string& value, bool caseInsensitive) {
  // The Boolean maps onto the component's locate options; 0 asks for a case-sensitive match of the
  // whole value.
  return FTable->Locate(fieldName, db::Variant(value), caseInsensitive ? db::loCaseInsensitive : 0);
}

void TComponentDestTable::First() { FTable->First(); }
void TComponentDestTable::Next() { FTable->Next(); }
bool TComponentDestTable::GetEof() const { return FTable->GetEOF(); }
void TComponentDestTable::Append() { FTable->Append(); }
void TComponentDestTable::Edit() { FTable->Edit(); }
void TComponentDestTable::Post() { FTable->Post(); }
void TComponentDestTable::Cancel() { FTable->Cancel(); }

bool TComponentDestTable::IsFieldNull(const std::string& fieldName) const {
  return FTable->FieldByName(fieldName)->GetIsNull();
}

bool TComponentDestTable::IsTextField(const std::string& fieldName) const {
  // Only the string, fixed-char, wide-string and memo types count as text. Dates, numbers,
  // Booleans and any other type give false.
  switch (FTable->FieldByName(fieldName)->GetDataType()) {
    case db::ftString: case db::ftFixedChar: case db::ftWideString: case db::ftMemo: case db::ftFmtMemo:
      return true;
    default:
      return false;
  }
}

std::string TComponentDestTable::GetFieldText(const std::string& fieldName) const {
  return FTable->FieldByName(fieldName)->GetAsString();
}

int32_t TComponentDestTable::GetFieldInteger(const std::string& fieldName) const {
  db::TField* field = FTable->FieldByName(fieldName);
  // NULL gives 0 before any conversion is tried. A text field goes through StrToInt, so "12" gives
  // 12 and "12a" raises instead of giving a partial number. Every other type uses the field's own
  // integer conversion.
  if (field->GetIsNull()) return 0;
  if (IsTextField(fieldName)) return rtl::StrToInt(field->GetAsString());
  return field->GetAsInteger();
}

void TComponentDestTable::SetFieldText(const std::string& fieldName, const std::string& value) {
  FTable->FieldByName(fieldName)->SetAsString(value);
}

void TComponentDestTable::SetFieldInteger(const std::string& fieldName, int32_t value) {
  FTable->FieldByName(fieldName)->SetAsInteger(value);
}

void TComponentDestTable::SetFieldBoolean(const std::string& fieldName, bool value) {
  FTable->FieldByName(fieldName)->SetAsBoolean(value);
}

void TComponentDestTable::SetFieldDateTime(const std::string& fieldName, rtl::TDateTime value) {
  FTable->FieldByName(fieldName)->SetAsDateTime(value);
}

void TComponentDestTable::SetFieldValue(const std::string& fieldName, const TDestValue& value) {
  // The variant's held alternative picks the assignment. An empty variant clears the field to
  // NULL. A TDestDateTime goes in as a date variant, so it is not taken for a plain double. Each
  // other alternative is handed over as a variant, and the field converts it to its own type.
  db::TField* field = FTable->FieldByName(fieldName);
  struct TAssign {
    db::TField* F;
    void operator()(std::monostate) const { F->Clear(); }
    void operator()(bool v) const { F->SetAsVariant(db::Variant(v)); }
    void operator()(int64_t v) const { F->SetAsVariant(db::Variant(v)); }
    void operator()(double v) const { F->SetAsVariant(db::Variant(v)); }
    void operator()(const TDestDateTime& v) const { F->SetAsVariant(db::Variant::FromDate(v.Value)); }
    void operator()(const std::string& v) const { F->SetAsVariant(db::Variant(v)); }
  };
  std::visit(TAssign{field}, value);
}

std::unique_ptr<IDestTable> TComponentDestDatabase::OpenTable(const std::string& tableName,
                                                              const std::string& indexName) {
  // Each call builds a new component on the same database name, so opening one table twice gives
  // two independent cursors. The caller owns and frees each result.
  return std::make_unique<TComponentDestTable>(FDatabaseName, tableName, indexName);
}

}  // namespace orvex

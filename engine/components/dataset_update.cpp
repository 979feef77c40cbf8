// A provider's apply of one changed record: the OnUpdateRecord event, then the update object's SQL
// with parameters taken from the changed record's old and new values.
#include <cctype>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/components/params.h"

namespace trelsa::components {

namespace {

constexpr int kPurposeProvider = 6;

bool StartsWithOld(const std::string& Name) {
  return Name.size() > 4 && std::toupper(static_cast<unsigned char>(Name[0])) == 'O' &&
         std::toupper(static_cast<unsigned char>(Name[1])) == 'L' &&
         std::toupper(static_cast<unsigned char>(Name[2])) == 'D' && Name[3] == '_';
}

bool IsBlank(const std::string& Text) {
  for (char c : Text) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

}  // namespace

TTRELSADataSetUpdateObject::~TTRELSADataSetUpdateObject() {
  if (FDataSet != nullptr && FDataSet->GetUpdateObject() == this) FDataSet->SetUpdateObject(nullptr);
}

void TTRELSADataSet::SetUpdateObject(TTRELSADataSetUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  if (FUpdateObject != nullptr && FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  FUpdateObject = Value;
  if (Value == nullptr) return;
  TTRELSADataSet* served = Value->GetDataSet();
  if (served != nullptr && served != this) served->SetUpdateObject(nullptr);
  Value->SetDataSet(this);
}

db::Variant TTRELSADataSet::GetOldFieldValue(db::TField& Field) { return FieldValueInState(Field, db::dsOldValue); }

db::Variant TTRELSADataSet::GetNewFieldValue(db::TField& Field) { return FieldValueInState(Field, db::dsNewValue); }

db::Variant TTRELSADataSet::FieldValueInState(db::TField& Field, db::TDataSetState State) {
  const db::TDataSetState saved = SetTempState(State);
  try {
    db::Variant v = Field.GetAsVariant();
    RestoreState(saved);
    return v;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
}

TUpdateAction TTRELSADataSet::DoUpdateRecord(TUpdateKind UpdateKind, TTRELSADataSet& Delta) {
  TUpdateAction action = uaFail;
  if (OnUpdateRecord) OnUpdateRecord(&Delta, UpdateKind, action);
  return action;
}

bool TTRELSADataSet::PSUpdateRecord(TUpdateKind UpdateKind, TTRELSADataSet& Delta) {
  return DoUpdateRecord(UpdateKind, Delta) == uaApplied;
}

int32_t TTRELSADBDataSet::PSExecuteStatement(const std::string& SQL, const TTRELSAParams* Params) {
  TPurpose purpose(*this, kPurposeProvider);
  return GetDatabase()->Execute(SQL, Params != nullptr && Params->GetCount() > 0 ? Params : nullptr);
}

bool TTRELSADBDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TTRELSADataSet& Delta) {
  if (OnUpdateRecord) {
    // Only a handler that failed leaves the record to the SQL; skipping or aborting runs nothing.
    const TUpdateAction action = DoUpdateRecord(UpdateKind, Delta);
    if (action != uaFail) return action == uaApplied;
  }
  if (FUpdateObject == nullptr) return false;
  const std::string sql = FUpdateObject->GetSQL(UpdateKind);
  if (IsBlank(sql)) return false;
  TTRELSAParams params(this);
  {
    int32_t pos = 1, line = 1, column = 1, lastLine = 1, lastColumn = 1;
    std::string text;
    params.ParseNextStatement(sql, pos, line, column, lastLine, lastColumn, true, text);
  }
  for (int i = 0; i < params.GetCount(); ++i) {
    auto* p = static_cast<TTRELSAParam*>(params.rtl::TCollection::GetItem(i));
    if (p->GetParamRef() != p) continue;  // a later occurrence shares the first one's value
    const std::string& name = p->GetName();
    if (StartsWithOld(name)) {
      if (db::TField* f = Delta.FindField(name.substr(4))) p->AssignFieldValue(*f, Delta.GetOldFieldValue(*f));
      continue;
    }
    db::TField* f = Delta.FindField(name);
    if (f == nullptr) continue;
    db::Variant value = Delta.GetNewFieldValue(*f);
    if (value.IsEmpty()) value = Delta.GetOldFieldValue(*f);
    p->AssignFieldValue(*f, value);
  }
  if (PSExecuteStatement(sql, &params) == 0) db::DatabaseError("Record not found or changed by another user");
  return true;
}

}  // namespace trelsa::components

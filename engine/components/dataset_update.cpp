// A provider's apply of one changed record: the OnUpdateRecord event, then the update object's SQL
// with parameters taken from the changed record's old and new values.
#include <cctype>

#include "engine/components/components_internal.h"
#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/foundation/engineerror.h"

namespace trelsa::components {

namespace {

bool StartsWithOld(const std::string& Name) {
  // True for "OLD_ID" or "old_name", but false for "OLD_" alone, because a field name must follow
  // the prefix.
  return Name.size() > 4 && std::toupper(static_cast<unsigned char>(Name[0])) == 'O' &&
         std::toupper(static_cast<unsigned char>(Name[1])) == 'L' &&
         std::toupper(static_cast<unsigned char>(Name[2])) == 'D' && Name[3] == '_';
}

}  // namespace

TTRELSADataSetUpdateObject::~TTRELSADataSetUpdateObject() {
  // Detaches only when the dataset still points at this object, so a dataset that has already
  // moved to another update object keeps it.
  if (FDataSet != nullptr && FDataSet->GetUpdateObject() == this) FDataSet->SetUpdateObject(nullptr);
}

void TTRELSADataSet::SetUpdateObject(TTRELSADataSetUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  // The link is kept one to one. The old object is released only if it still serves this dataset,
  // and a dataset that held Value before is told to let it go.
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
  // Switching to dsOldValue or dsNewValue makes the field read the record's old or new value. The
  // previous state comes back on both the normal and the exception path.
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
  // Starts as uaFail, so with no handler assigned the record counts as not applied.
  TUpdateAction action = uaFail;
  if (OnUpdateRecord) OnUpdateRecord(&Delta, UpdateKind, action);
  return action;
}

bool TTRELSADataSet::PSUpdateRecord(TUpdateKind UpdateKind, TTRELSADataSet& Delta) {
  return DoUpdateRecord(UpdateKind, Delta) == uaApplied;
}

db::EUpdateError TTRELSADataSet::PSGetUpdateException(std::exception_ptr E, const db::EUpdateError* Prev) {
  try {
    // Rethrowing is how the stored exception's type is inspected. A null E falls straight through
    // to the framework's answer.
    if (E) std::rethrow_exception(E);
  } catch (const ETRELSAEngineError& e) {
    // Carries the engine's error code, along with the previous update error's code, or 0 when
    // there is no previous error.
    return db::EUpdateError(e.what(), std::string(), e.ErrorCode(), Prev != nullptr ? Prev->GetErrorCode() : 0, E);
  } catch (...) {
    // Not the engine's: the framework's answer below.
  }
  return db::TDataSet::PSGetUpdateException(E, Prev);
}

void TTRELSADataSet::PSReset() {
  db::TDataSet::PSReset();
  if (FHandle == nullptr) return;
  FHandle->Refresh();
  // The buffers were read before the refresh: the first record is read again as it now is.
  if (GetActive()) {
    CursorPosChanged();
    First();
  }
}

bool TTRELSADBDataSet::PSInTransaction() const {
  TTRELSASession* session = GetEngineInstance()->GetSessionByName(FSessionName);
  // A database that the session does not hold counts as not in a transaction.
  TTRELSADatabase* database = session->FindDatabase(FDatabaseName);
  return database != nullptr && database->GetInTransaction();
}

void TTRELSADBDataSet::PSStartTransaction() {
  const bool wasSet = UseDatabase(kPurposeProvider, true);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    // On failure, the provider's use of the database is released only when UseDatabase returned
    // false; the exception then continues.
    if (!wasSet) UseDatabase(kPurposeProvider, false);
    throw;
  }
}

void TTRELSADBDataSet::PSEndTransaction(bool Commit) {
  struct TRelease {
    TTRELSADBDataSet& D;
    // Releases the provider's use of the database on every way out. An error from that release is
    // rethrown only when no other exception is already unwinding, because throwing during
    // unwinding would end the program.
    ~TRelease() noexcept(false) {
      try {
        D.UseDatabase(kPurposeProvider, false);
      } catch (...) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } release{*this};
  // Without a transaction started here the database may not be held: it has none to end.
  if (FDatabase == nullptr) db::DatabaseErrorFmt("Database '%s' has no active transaction", {FDatabaseName});
  if (Commit) {
    FDatabase->Commit(true);
  } else {
    FDatabase->Rollback();
  }
}

int32_t TTRELSADBDataSet::PSExecuteStatement(const std::string& SQL, const db::TParams* Params,
                                             std::unique_ptr<TTRELSAQuery>* ResultSet) {
  if (Params == nullptr || Params->GetCount() <= 0) return ExecuteProviderStatement(SQL, nullptr, ResultSet);
  TTRELSAParams params(this);
  // Each parameter is copied into a fresh engine parameter, so the statement runs with the
  // component's own parameter type.
  for (int i = 0; i < Params->GetCount(); ++i) params.CreateParam(db::ftUnknown, "")->Assign(*Params->GetItem(i));
  return ExecuteProviderStatement(SQL, &params, ResultSet);
}

int32_t TTRELSADBDataSet::ExecuteProviderStatement(const std::string& SQL, const TTRELSAParams* Params,
                                                   std::unique_ptr<TTRELSAQuery>* ResultSet) {
  // The TPurpose object lives for the whole call, so FDatabase is used only inside that scope.
  TPurpose purpose(*this, kPurposeProvider);
  if (ResultSet == nullptr) return FDatabase->Execute(SQL, Params);
  // The query that receives the result is created only when the caller asks for one, and ownership
  // moves to the caller after Execute.
  auto query = std::make_unique<TTRELSAQuery>(nullptr);
  const int32_t rows = FDatabase->Execute(SQL, Params, query.get());
  *ResultSet = std::move(query);
  return rows;
}

bool TTRELSADBDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TTRELSADataSet& Delta) {
  // Only a handler that applied the record itself keeps it from the update object's SQL: any other
  // answer (fail, skip, abort, retry) leaves it not applied.
  if (OnUpdateRecord && DoUpdateRecord(UpdateKind, Delta) == uaApplied) return true;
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
      // "OLD_NAME" binds the old value of field NAME, and it stays unbound when the delta has no
      // such field.
      if (db::TField* f = Delta.FindField(name.substr(4))) p->AssignFieldValue(*f, Delta.GetOldFieldValue(*f));
      continue;
    }
    db::TField* f = Delta.FindField(name);
    if (f == nullptr) continue;
    db::Variant value = Delta.GetNewFieldValue(*f);
    // An empty new value stands for an unchanged field, so the old value is used in its place.
    if (value.IsEmpty()) value = Delta.GetOldFieldValue(*f);
    p->AssignFieldValue(*f, value);
  }
  // Zero affected rows raises instead of returning, so the provider reports this record as failed.
  if (ExecuteProviderStatement(sql, &params, nullptr) == 0) db::DatabaseError("Record not found or changed by another user");
  return true;
}

}  // namespace trelsa::components

// The SQL statement object: life, prepare and execute, parameter values and callbacks. A remote
// statement runs every step on the database server (statement_remote.cpp).
#include "engine/sql/statement.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/sql/query_internal.h"

namespace trelsa {

namespace {

// The value size a parameter of the type must have: the fixed width, or 0 for a type whose size
// varies (strings, bytes, BLOB slots) or that no parameter can have.
int32_t FixedParamSize(uint8_t dataType) {
  // Types handled before the default in StatementParamSizeFits never reach here, so 0 only refuses
  // types no parameter can have.
  switch (dataType) {
    case ftDate: case ftInteger: case ftTime: return 4;
    case ftFloat: case ftTimeStamp: case ftLargeInt: return 8;
    case ftBoolean: case ftSmallInt: case ftWord: return 2;
    case ftBCD: return 34;
    default: return 0;
  }
}

}  // namespace

// Strings and bytes must lie within a range, a BLOB must be exactly one slot, and every other type
// must match its fixed width. For example, ftInteger passes with size 4 and fails with 8, and an
// unlisted type fails for any size because its fixed width is 0.
bool StatementParamSizeFits(uint8_t dataType, int32_t size) {
  switch (dataType) {
    case ftString: return size >= 1 && size <= kMaxParamStringSize;
    case ftBytes: case ftVarBytes: return size >= 1 && size <= kMaxParamBytesSize;
    case ftBlob: return size == kBlobParamSlotSize;
    default: {
      const int32_t fixed = FixedParamSize(dataType);
      return fixed != 0 && size == fixed;
    }
  }
}

namespace {

// An unnamed parameter is reported by its 1-based position, so index 2 appears as "3".
std::string ParamName(const TFieldDefinition& d, size_t index) {
  return d.FieldName.empty() ? std::to_string(index + 1) : d.FieldName;
}

}  // namespace

// A remote statement builds no local query, parser or verifier; its work goes through the Remote*
// calls.
TQueryStatement::TQueryStatement(TDataDirectory* owner) : FDataDirectory(owner) {
  if (!GetIsRemote()) {
    FDataQuery = std::make_unique<TDataQuery>(this);
    MakeParserAndVerifier();
  }
}

TQueryStatement::~TQueryStatement() {
  try {
    // On a remote statement Reset forwards to RemoteReset, which can also throw here.
    Reset();
  } catch (const std::exception&) {
    // A destructor cannot pass the failure on; what the tree held is released by its database.
  }
}

// The directory takes ownership; the returned pointer stays valid until Free removes it from
// there.
TQueryStatement* TQueryStatement::Create(TDataDirectory* owner) {
  auto statement = std::make_unique<TQueryStatement>(owner);
  // The server creates its statement first and gives it its handle there.
  if (owner->GetIsRemote()) statement->RemoteCreate();
  TQueryStatement* result = statement.get();
  owner->AddQueryStatement(std::move(statement));
  return result;
}

void TQueryStatement::Free(TQueryStatement* statement) {
  if (statement == nullptr) return;
  // The unique_ptr taken back deletes the statement when Free returns, after the Reset below, so
  // the caller must not touch it afterwards.
  std::unique_ptr<IDirectoryMember> owned = statement->FDataDirectory->RemoveQueryStatement(statement);
  if (owned == nullptr) return;  // the database is freeing its members itself
  statement->Reset();
}

// Both objects call back into this statement as their host. ParseStatement replaces them on every
// parse.
void TQueryStatement::MakeParserAndVerifier() {
  FExpressionParser = std::make_unique<TSQLParser>(this);
  FExpressionParser->SetStatementHost(this);
  FExpressionVerifier = std::make_unique<TExpressionVerifier>(this);
  FExpressionVerifier->SetSourceTableHost(this);
}

// Unlike ClearPreparedState, this drops the parser, verifier and plan but leaves the statement
// type, parameter count and table name as they were.
void TQueryStatement::Reset() {
  if (GetIsRemote()) return RemoteReset();
  FPrepared = false;
  FDataQuery.reset();
  FConstantParameters.clear();
  FExpressionParser.reset();
  FExpressionVerifier.reset();
  FPlan.Clear();
}

// The parser and verifier survive, so a failed parse can be followed by another parse without
// rebuilding anything else first.
void TQueryStatement::ClearPreparedState() {
  FPrepared = false;
  FDataQuery.reset();
  FConstantParameters.clear();
  FParametersCount = 0;
  FStatementType = skNone;
  FIsLiveResult = FInplaceResult = FSelectAllColumns = false;
  FTableName.clear();
}

// Only callbacks already installed get the new client data; empty slots stay unbound.
void TQueryStatement::CheckCallbacks(void* newClientData) {
  if (FAbortProgressCallback != nullptr) FAbortProgressClientData = newClientData;
  if (FProgressCallback != nullptr) FProgressClientData = newClientData;
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = newClientData;
  if (FDataLostCallback != nullptr) FDataLostClientData = newClientData;
  if (FLogCallback != nullptr) FLogClientData = newClientData;
}

// ---- Prepare ----

void TQueryStatement::ParseStatement(const std::string& sqlText, int32_t sqlLineOffset, int32_t sqlColumnOffset) {
  // The server parses and prepares in one step.
  if (GetIsRemote()) return RemotePrepare(sqlText, sqlLineOffset, sqlColumnOffset);
  // A new tree every time: the previous one (open, executed or half-built) goes with its cursors.
  ClearPreparedState();
  // A fresh parser per statement. FConstantParameters was emptied above, so AddConstantParameter
  // collects this text's parameters from zero.
  MakeParserAndVerifier();
  FDataQuery = std::make_unique<TDataQuery>(this);
  const std::string databaseName = GetProperDataDirectoryName();
  TSQLParser& parser = *FExpressionParser;
  // Parser and verifier get the same error code and context, so errors from either name the same
  // database and say "SQL statement".
  parser.SetErrorCode(TRELSA_SQLPARSE);
  parser.SetErrorDBName(databaseName);
  parser.SetErrorTableName(std::string());
  parser.SetErrorContext("SQL statement");
  parser.SetObjectContext(FDataQuery.get());
  TExpressionVerifier& verifier = *FExpressionVerifier;
  verifier.SetErrorCode(TRELSA_SQLPARSE);
  verifier.SetErrorDBName(databaseName);
  verifier.SetErrorTableName(std::string());
  verifier.SetErrorContext("SQL statement");
  try {
    parser.SetExpression(sqlText, sqlLineOffset, sqlColumnOffset);
    parser.NextToken();
    // The top-level query has no calling query, hence nullptr.
    FDataQuery->ParseQuery(nullptr);
  } catch (...) {
    // A failed parse leaves nothing half-built: the type returns to skNone and the query tree is
    // dropped before the error goes on.
    ClearPreparedState();
    throw;
  }
  FStatementType = FDataQuery->FQueryType;
}

void TQueryStatement::PrepareStatement(const std::string& sqlText, int32_t sqlLineOffset, int32_t sqlColumnOffset) {
  ParseStatement(sqlText, sqlLineOffset, sqlColumnOffset);
  if (GetIsRemote()) return;
  try {
    TDataQuery& query = *FDataQuery;
    // Only a SELECT honours the caller's live-result wish and row limit. Every other kind is
    // prepared live with a row limit of -1.
    if (FStatementType == skSelect) {
      query.FWantLiveResult = FWantLiveResult;
      query.FMaxNumOfRows = FMaxNumOfRows;
    } else {
      query.FWantLiveResult = true;
      query.FMaxNumOfRows = -1;
    }
    query.PrepareQuery();
    FIsLiveResult = query.FLiveResult;
    FInplaceResult = query.FInPlaceResult;
    FSelectAllColumns = query.FSelectAllColumns;
    // The count is the number of parameter tokens the parser registered through
    // AddConstantParameter.
    FParametersCount = static_cast<int32_t>(FConstantParameters.size());
    // These two branches depend on the enum order: skInsert..skDelete take the name from the
    // master source table, and skCreateTable..skDropIndex take it from the result table.
    if (FStatementType >= skInsert && FStatementType <= skDelete) {
      if (TSourceTable* target = query.GetMasterSourceTable()) FTableName = target->FTableName;
    } else if (FStatementType >= skCreateTable && FStatementType <= skDropIndex) {
      if (query.FResultTable != nullptr) FTableName = query.FResultTable->GetTableName();
    }
  } catch (...) {
    ClearPreparedState();
    throw;
  }
  // Set only after every step has succeeded, so ExecuteStatement refuses a statement whose
  // preparation failed.
  FPrepared = true;
}

// ---- Execute ----

void TQueryStatement::ExecuteStatement(TDataCursor*& resultSet, uint16_t paramCount,
                                       const TFieldDefinition* const* params, const uint8_t* paramBuffer,
                                       bool generatePlan, std::string& plan, bool progressWanted,
                                       bool dataLostWanted, bool logWanted) {
  // The three flags only tell a server which callbacks to send back.
  if (GetIsRemote())
    return RemoteExecute(resultSet, paramCount, params, paramBuffer, generatePlan, plan, progressWanted,
                         dataLostWanted, logWanted);
  // Cleared first, so a caller sees nullptr when execution fails early.
  resultSet = nullptr;
  if (!FPrepared || FDataQuery == nullptr) ExecuteError("The SQL statement has not been prepared");
  FGeneratePlan = generatePlan;
  FPlan.Clear();
  FAborted = false;
  // With no values given, the parameter tokens keep whatever an earlier execution put in them.
  if (paramCount > 0) SetStatementParameters(paramCount, params, paramBuffer);
  RegisterQueryEvaluatorServices();
  {
    // The scope is closed before the timing and row count are read.
    TExecutingStatementScope executing(FDataQuery.get());
    // A false result from ExecuteQuery is recorded as an abort.
    FAborted = !FDataQuery->ExecuteQuery(resultSet);
  }
  FExecutionTime = FDataQuery->FExecutionTime;
  FRowsAffected = FDataQuery->FRowsAffected;
  plan.clear();
  // The plan lines are joined with CRLF and no trailing break, so lines a, b, c become
  // "a\r\nb\r\nc".
  if (generatePlan) {
    for (int i = 0; i < FPlan.GetCount(); ++i) {
      if (i > 0) plan += "\r\n";
      plan += FPlan[i];
    }
  }
}

void TQueryStatement::SetStatementParameters(uint16_t paramCount, const TFieldDefinition* const* params,
                                             const uint8_t* paramBuffer) {
  if (paramCount > 0 && (params == nullptr || paramBuffer == nullptr))
    ExecuteError("Parameter values are missing");
  // Values beyond the registered parameters are ignored. If fewer are sent, the remaining tokens
  // keep their previous values.
  const size_t count = std::min<size_t>(paramCount, FConstantParameters.size());
  for (size_t i = 0; i < count; ++i) {
    const TFieldDefinition* d = params[i];
    if (d == nullptr) ExecuteError("Parameter " + std::to_string(i + 1) + " has no description");
    // The sizes come from the caller (on a server, from a client's request): a value that does
    // not fit its type is refused before anything is copied.
    if (!StatementParamSizeFits(d->DataType, d->DataSize))
      ExecuteError("Invalid data size " + std::to_string(d->DataSize) + " for parameter " + ParamName(*d, i));
    TExpToken* t = FConstantParameters[i];
    // Each value starts at its Offset with a flag byte (0 means NULL), and the data follows it.
    const uint8_t* v = paramBuffer + d->Offset;
    const bool isNull = v[0] == 0;
    t->SetDataType(d->DataType);
    t->SetSubType(d->SubType);
    if (d->DataType != ftBlob) {
      t->SetDataSize(d->DataSize);
      t->SetDataDecimals(d->DataDecimals);
      t->SetIsNull(isNull);
      std::memcpy(t->Value(), v + 1, d->DataSize);
      // A string keeps a terminator after its bytes whatever the caller sent.
      if (t->ValueBufferSize() > d->DataSize) t->Value()[d->DataSize] = 0;
      continue;
    }
    // A BLOB slot holds an int32 length followed by a pointer to the bytes. Both are copied out
    // with memcpy because they may be unaligned.
    int32_t length = 0;
    const uint8_t* bytes = nullptr;
    std::memcpy(&length, v + 1, sizeof length);
    std::memcpy(&bytes, v + 1 + sizeof length, sizeof bytes);
    const bool memo = d->SubType == stMemo;
    // The refusals are a negative length, a memo length whose +1 below would overflow, and a
    // non-NULL value with a length but no bytes.
    if (length < 0 || (memo && length == std::numeric_limits<int32_t>::max()) ||
        (length > 0 && bytes == nullptr && !isNull))
      ExecuteError("Invalid BLOB length " + std::to_string(length) + " for parameter " + ParamName(*d, i));
    // A memo gets one extra zeroed byte as a terminator. For example, length 10 gives size 11: all
    // 11 bytes are cleared and then 10 are copied.
    const int32_t size = memo ? length + 1 : length;
    t->SetDataSize(size);
    t->SetDataDecimals(0);
    t->SetIsNull(isNull);
    if (size > 0) std::memset(t->Value(), 0, static_cast<size_t>(size));
    if (length > 0 && bytes != nullptr) std::memcpy(t->Value(), bytes, static_cast<size_t>(length));
  }
}

void TQueryStatement::SaveResultToTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                                        bool sendProgress) {
  if (GetIsRemote()) return RemoteSaveResult(newDataDirectoryName, newTableName, sendProgress);
  // Locally progress reaches the statement's progress callback.
  if (FDataQuery != nullptr) FDataQuery->SaveResultToTable(newDataDirectoryName, newTableName, false);
}

// ---- Callbacks ----

void TQueryStatement::SetAbortProgressCallback(void* clientData, pAbortProgressCallback callback) {
  FAbortProgressClientData = clientData;
  FAbortProgressCallback = callback;
}
void TQueryStatement::SetProgressCallback(void* clientData, pProgressCallback callback) {
  FProgressClientData = clientData;
  FProgressCallback = callback;
}
void TQueryStatement::SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback) {
  FSteppedProgressClientData = clientData;
  FSteppedProgressCallback = callback;
}
void TQueryStatement::SetDataLostCallback(void* clientData, pDataLostCallback callback) {
  FDataLostClientData = clientData;
  FDataLostCallback = callback;
}
void TQueryStatement::SetLogCallback(void* clientData, pLogCallback callback) {
  FLogClientData = clientData;
  FLogCallback = callback;
}

void TQueryStatement::DoAbortProgress(uint16_t percentDone, bool& abort) {
  // Each Do* method does nothing when its callback is unset, so callers need not check.
  if (FAbortProgressCallback != nullptr) FAbortProgressCallback(FAbortProgressClientData, percentDone, abort);
}
void TQueryStatement::DoProgress(uint16_t percentDone) {
  if (FProgressCallback != nullptr) FProgressCallback(FProgressClientData, percentDone);
}
void TQueryStatement::DoSteppedProgress(const std::string& step, uint16_t percentDone) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressCallback(FSteppedProgressClientData, step, percentDone);
}
void TQueryStatement::DoDataLost(uint8_t cause, const std::string& contextInfo, bool& cont, bool& stopAsking) {
  if (FDataLostCallback != nullptr) FDataLostCallback(FDataLostClientData, cause, contextInfo, cont, stopAsking);
}
void TQueryStatement::DoLog(const std::string& logMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, logMessage);
}

// The error carries TRELSA_SQLEXEC and this statement's database name, and it is raised through
// the session's engine.
void TQueryStatement::ExecuteError(const std::string& errorMessage) const {
  TErrorContext context;
  context.DatabaseName = GetProperDataDirectoryName();
  context.Message = errorMessage;
  FDataDirectory->GetDataSession()->GetDataEngine().RaiseError(TRELSA_SQLEXEC, context);
}

// ---- The expression parser's host ----

void TQueryStatement::AddConstantParameter(TExpToken* node) { FConstantParameters.push_back(node); }

// The calling query owns the new sub-query. The parser only sees it as an opaque pointer until
// ParseSubQuery.
void* TQueryStatement::CreateSubQuery(void* callingQuery) {
  auto query = std::make_unique<TDataQuery>(this);
  query->FSubSelectType = TSubSelectType::stSubSelect;
  query->FWantLiveResult = true;
  TDataQuery* result = query.get();
  static_cast<TDataQuery*>(callingQuery)->AddSubQuery(std::move(query));
  return result;
}

// The sub-select's kind replaces the error context while it is parsed; the calling query's comes
// back afterwards.
void TQueryStatement::ParseSubQuery(void* subQuery, void* callingQuery) {
  // false is passed through to ParseNestedQuery unchanged.
  static_cast<TDataQuery*>(callingQuery)->ParseNestedQuery(static_cast<TDataQuery*>(subQuery), false);
}

std::string TQueryStatement::GetSubQueryStatementText(void* subQuery) {
  return static_cast<TDataQuery*>(subQuery)->FStatementText;
}

// With no query to attach to, no table is made. Otherwise the table is owned by the query's
// FExtraTables.
TSourceTable* TQueryStatement::CreateExtraSourceTable(void* clientData, const std::string& tableName) {
  auto* query = static_cast<TDataQuery*>(clientData);
  if (query == nullptr) return nullptr;
  query->FExtraTables.push_back(std::make_unique<TSourceTable>(query));
  TSourceTable* table = query->FExtraTables.back().get();
  table->SetTableName(tableName);
  return table;
}

// ---- Properties ----

TDataCursor* TQueryStatement::GetResultTable() const {
  // A remote statement's result is the cursor handed back by the server, not a local query's
  // result.
  if (GetIsRemote()) return FRemoteResultTable;
  return FDataQuery == nullptr ? nullptr : FDataQuery->FResultTable;
}

int32_t TQueryStatement::GetLocaleID() const {
  TDataCursor* result = GetResultTable();
  // A locale is reported only for an open SELECT result; every other case gives 0.
  if (FStatementType != skSelect || result == nullptr || !result->GetIsOpen()) return 0;
  return result->GetTableLocaleID();
}

void TQueryStatement::SetMaxNumOfRows(int32_t value) {
  // The new limit is also pushed into a prepared query, so the next execution uses it without
  // preparing again.
  if (value == FMaxNumOfRows) return;
  FMaxNumOfRows = value;
  if (FDataQuery != nullptr) FDataQuery->FMaxNumOfRows = value;
}

uint16_t TQueryStatement::GetProgressPercent() const { return GetDataSession()->GetProgressPercent(); }
TDataSession* TQueryStatement::GetDataSession() const { return FDataDirectory->GetDataSession(); }
std::string TQueryStatement::GetProperDataDirectoryName() const {
  return FDataDirectory->GetProperDataDirectoryName();
}
bool TQueryStatement::GetIsRemote() const { return FDataDirectory->GetIsRemote(); }
bool TQueryStatement::GetIsEncrypted() const { return GetDataSession()->GetIsEncrypted(); }
bool TQueryStatement::GetConnected() const { return GetDataSession()->GetConnected(); }

}  // namespace trelsa

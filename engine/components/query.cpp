// The query component: the script loop, preparing, parameters from the master, and the result.
#include "engine/components/query.h"

#include "engine/components/components_internal.h"
#include "engine/components/database.h"
#include "engine/sql/statement.h"

#include <algorithm>
#include <cctype>

namespace trelsa::components {

// ---- The master link ----

db::TDataSet* TTRELSAQueryDataLink::GetDetailDataSet() const { return &FQuery; }

// Runs when the master dataset opens or closes. The query is re-run only while it is open itself,
// and RefreshForMaster then reopens it only when the master is active and not in dsSetKey.
void TTRELSAQueryDataLink::ActiveChanged() {
  if (FQuery.GetActive()) FQuery.RefreshForMaster();
}

// Only a record-wide notification (no field given) re-runs the query against the master's new
// current record. A change reported for a single field leaves the query alone.
void TTRELSAQueryDataLink::RecordChanged(db::TField* Field) {
  if (Field == nullptr && FQuery.GetActive()) FQuery.RefreshForMaster();
}

void TTRELSAQueryDataLink::CheckBrowseMode() {
  if (FQuery.GetActive()) FQuery.CheckBrowseMode();
}

// ---- The component ----

TTRELSAQuery::TTRELSAQuery(rtl::TComponent* AOwner) : TTRELSADBDataSet(AOwner), FParams(this), FDataLink(*this) {}

// Destroying is called before the close, so the close runs in destroy mode. Errors from closing
// and unpreparing go to db::HandleException instead of leaving the destructor. The data link is
// detached last.
TTRELSAQuery::~TTRELSAQuery() {
  Destroying();
  try {
    CloseQuietly();
    UnPrepare();
  } catch (const std::exception& e) {
    db::HandleException(e);
  }
  FDataLink.SetDataSource(nullptr);
}

// Unchanged text returns at once, so an open query stays open. Otherwise the query is closed and
// unprepared before the text is replaced, because the prepared statement belongs to the old text.
void TTRELSAQuery::SetSQL(const std::string& Value) {
  if (Value == FSQL) return;
  Close();
  UnPrepare();
  FSQL = Value;
  SQLChanged();
}

// Positions go back to the start so the split begins at the script's first statement. While
// reading from a stream, the text is only cut: parameters already read are kept, and nothing is
// closed or unprepared. Otherwise the list is rebuilt when CreatesParams says so.
void TTRELSAQuery::SQLChanged() {
  FPositions = TTextPositions();
  if (HasState(rtl::csReading)) {
    SplitStatement(false);
    return;
  }
  Close();
  UnPrepare();
  SplitStatement(CreatesParams());
  DataEvent(db::dePropertyChange, 0);
}

// The positions before the cut are saved; aaRetry in ExecuteScript goes back to them to cut the
// same statement again. When parameters are created, a fresh list is parsed and then takes over
// the old values by name, so values set before a re-split survive. Without creation, the splitter
// only advances over the text.
void TTRELSAQuery::SplitStatement(bool CreateParams) {
  FSavePositions = FPositions;
  std::string text;
  if (CreateParams) {
    TTRELSAParams list(this);
    list.ParseNextStatement(FSQL, FPositions.Pos, FPositions.Line, FPositions.Column, FPositions.LastLine,
                            FPositions.LastColumn, true, text);
    list.AssignValues(FParams);
    FParams.Assign(list);
  } else {
    FParams.ParseNextStatement(FSQL, FPositions.Pos, FPositions.Line, FPositions.Column, FPositions.LastLine,
                               FPositions.LastColumn, false, text);
  }
  FText = text;
}

// Refuses a source whose dataset is already linked to this query, which would make a master-detail
// loop.
void TTRELSAQuery::SetDataSource(db::TDataSource* Value) {
  if (IsLinkedTo(Value)) db::DatabaseError("Circular data links are not allowed");
  FDataLink.SetDataSource(Value);
}

// Stored for later prepares (PrepareStatement passes it on) and applied at once to a statement
// that is already prepared.
void TTRELSAQuery::SetMaxRowCount(int32_t Value) {
  FMaxRowCount = Value;
  if (FStmtHandle != nullptr) FStmtHandle->SetMaxNumOfRows(Value);
}

// An unchanged value returns before CheckInactive, so setting the same value on an open query does
// not raise.
void TTRELSAQuery::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

bool TTRELSAQuery::GetResultIsLive() const { return FStmtHandle != nullptr && FStmtHandle->GetIsLiveResult(); }

// The engine's kind number is cast straight to TSQLStatementType. Any kind outside
// skSelect..skRestore, or no prepared statement, gives stUnknown.
TSQLStatementType TTRELSAQuery::GetSQLStatementType() const {
  if (FStmtHandle == nullptr) return stUnknown;
  const uint8_t kind = FStmtHandle->GetStatementType();
  return kind >= skSelect && kind <= skRestore ? static_cast<TSQLStatementType>(kind) : stUnknown;
}

std::string TTRELSAQuery::GetTableName() const {
  return FStmtHandle != nullptr ? FStmtHandle->GetTableName() : std::string();
}

int32_t TTRELSAQuery::GetLocaleID() const { return FStmtHandle != nullptr ? FStmtHandle->GetLocaleID() : 0; }

// ---- Preparing ----

void TTRELSAQuery::PrepareStatement() {
  // Already prepared means nothing is done. The new statement is stored in FStmtHandle only after
  // it has been set up and prepared; on any failure it is freed and the handle stays nullptr. The
  // settings must be made before PrepareStatement, because they are passed to the statement there.
  if (FStmtHandle != nullptr) return;
  if (GetActive()) db::DatabaseError("Cannot perform this operation on an open dataset");
  if (IsBlank(FText)) db::DatabaseError("No SQL statement available");
  TDataDirectory* dir = GetDBHandle();
  if (dir == nullptr) db::DatabaseError("Cannot perform this operation on a closed database");
  TQueryStatement* statement = TQueryStatement::Create(dir);
  try {
    statement->SetWantLiveResult(FRequestLive);
    statement->SetMaxNumOfRows(FMaxRowCount);
    statement->PrepareStatement(FText, FPositions.LastLine, FPositions.LastColumn);
  } catch (...) {
    TQueryStatement::Free(statement);
    throw;
  }
  FStmtHandle = statement;
}

// The handle is cleared before Free, so it never points at a freed statement, even if Free throws.
void TTRELSAQuery::UnprepareStatement() {
  if (FStmtHandle == nullptr) return;
  TQueryStatement* statement = FStmtHandle;
  FStmtHandle = nullptr;
  TQueryStatement::Free(statement);
}

// The prepared hold is taken before preparing. On failure it is given back only if that call
// returned false. When it returned true, the hold is left as it was, so a hold held before the
// call survives a failed prepare.
void TTRELSAQuery::Prepare() {
  const bool wasSet = UseDatabase(kPurposePrepared, true);
  try {
    if (GetActive()) db::DatabaseError("Cannot perform this operation on an open dataset");
    PrepareStatement();
  } catch (...) {
    if (!wasSet) UseDatabase(kPurposePrepared, false);
    throw;
  }
}

void TTRELSAQuery::UnPrepare() {
  UnprepareStatement();
  UseDatabase(kPurposePrepared, false);
}

// Purposes are bits in the 16-bit database flags. Example: flags 0x0002 and releasing purpose 1
// gives bit 0x0002, and no other bit is set, so the statement is unprepared before the base class
// lets the database go. With flags 0x0003, another hold remains and the statement stays prepared.
// Purposes outside 0..15 skip the check.
bool TTRELSAQuery::UseDatabase(int Purpose, bool InUse) {
  if (!InUse && Purpose >= 0 && Purpose <= 15) {
    const auto bit = static_cast<uint16_t>(1u << Purpose);
    // The last reason to hold the database goes: so does the statement prepared on it.
    if ((GetDBFlags() & bit) != 0 && (GetDBFlags() & ~bit) == 0) UnprepareStatement();
  }
  return TTRELSADBDataSet::UseDatabase(Purpose, InUse);
}

// ---- Running ----

TDataCursor* TTRELSAQuery::CreateHandle() {
  if (FUseExistingHandle) return FExistingHandle;
  if (FSQL.empty()) db::DatabaseError("No SQL statement available");
  return ExecuteScript();
}

// When the last prepared statement is a SELECT that produced a cursor, the dataset opens on it and
// keeps the open hold. TDone clears the handoff even if Open throws. Any other result gives the
// hold back. On error the hold is released, and a failure in that release is swallowed.
void TTRELSAQuery::ExecSQL() {
  CheckInactive();
  UseDatabase(kPurposeOpen, true);
  try {
    if (FSQL.empty()) db::DatabaseError("No SQL statement available");
    TDataCursor* result = ExecuteScript();
    if (FStmtHandle != nullptr && FStmtHandle->GetStatementType() == skSelect && result != nullptr) {
      FUseExistingHandle = true;
      FExistingHandle = result;
      struct TDone {
        TTRELSAQuery& Q;
        ~TDone() {
          Q.FUseExistingHandle = false;
          Q.FExistingHandle = nullptr;
        }
      } done{*this};
      Open();
    } else {
      UseDatabase(kPurposeOpen, false);
    }
  } catch (...) {
    try {
      UseDatabase(kPurposeOpen, false);
    } catch (const std::exception&) {
      // The execution's own error is the one reported.
    }
    throw;
  }
}

// Runs each statement of FSQL in turn and returns the last cursor produced. FRowsAffected and
// FExecutionTime add up over the whole script.
TDataCursor* TTRELSAQuery::ExecuteScript() {
  const auto length = static_cast<int32_t>(FSQL.size());
  // Pos not past the end means the first statement was not the whole text, so this is a script and
  // each statement is prepared anew. A single-statement text keeps its existing preparation.
  if (FStmtHandle != nullptr && FPositions.Pos <= length) UnprepareStatement();
  TDataCursor* result = nullptr;
  FRowsAffected = 0;
  FExecutionTime = 0;
  bool scriptMode = false;
  bool scriptTransaction = false;
  auto backToFirst = [&] {
    // Text, Params and a later Prepare refer to the first statement of a script.
    if (!scriptMode) return;
    FPositions = TTextPositions();
    SplitStatement(CreatesParams());
  };
  auto rollBackScript = [&] {
    TTRELSADatabase* database = GetDatabase();
    if (scriptTransaction && database != nullptr && database->GetInTransaction()) database->Rollback();
  };
  try {
    for (;;) {
      try {
        PrepareStatement();
        // More text after the current statement marks script mode, so the text, the parameters and
        // a later Prepare are set back to the first statement afterwards.
        if (FPositions.Pos <= length) scriptMode = true;
        ExecuteCurrentStatement(result, scriptTransaction);
      } catch (const rtl::Exception& e) {
        result = nullptr;
        TAbortAction action = aaContinue;
        // Without an OnQueryError handler, or at design time, the error ends the script. A
        // transaction that the script started and left open is rolled back first.
        if (!OnQueryError || HasState(rtl::csDesigning)) {
          rollBackScript();
          throw;
        }
        OnQueryError(this, e, action);
        if (action == aaAbort) {
          rollBackScript();
          throw rtl::EAbort("Operation aborted");
        }
        // Retry returns to the positions saved before this statement, so the next SplitStatement
        // cuts the same statement and it runs again. With aaContinue the script moves on.
        // AfterExecute runs in both cases.
        if (action == aaRetry) FPositions = FSavePositions;
      }
      if (AfterExecute) AfterExecute(this);
      if (FPositions.Pos > length) break;
      SplitStatement(CreatesParams());
      // Text left after the last statement that holds nothing but blanks ends the script.
      if (IsBlank(FText)) break;
      UnprepareStatement();
    }
  } catch (...) {
    try {
      backToFirst();
    } catch (const std::exception&) {
      // The script's own error is the one reported.
    }
    throw;
  }
  // A read-only result makes the query read-only as well.
  if (result != nullptr && result->GetReadOnly()) FReadOnly = true;
  backToFirst();
  return result;
}

// TRemove clears the engine callbacks on every exit. The order matters: InstallCallbacks may fill
// parameters from OnGetParams and the master, so it runs before the marker check and before
// packing. The block must live until ExecuteStatement returns, because the engine reads its
// descriptors and buffer.
void TTRELSAQuery::ExecuteCurrentStatement(TDataCursor*& Result, bool& ScriptTransaction) {
  struct TRemove {
    TTRELSAQuery& Q;
    ~TRemove() { Q.RemoveCallbacks(); }
  } remove{*this};
  bool progressWanted = false, dataLostWanted = false, logWanted = false;
  InstallCallbacks(FStmtHandle->GetStatementType(), ScriptTransaction, progressWanted, dataLostWanted, logWanted);
  if (BeforeExecute) BeforeExecute(this);
  FPlan.Clear();
  if (FParamCheck) FParams.CheckParamMarkers(FText);
  TParamBlock block;
  const uint16_t count = FParams.PackParams(block);
  std::string plan;
  FStmtHandle->ExecuteStatement(Result, count, block.Descriptors(), block.Buffer(), FGeneratePlan, plan,
                                progressWanted, dataLostWanted, logWanted);
  FRowsAffected += FStmtHandle->GetRowsAffected();
  FExecutionTime += FStmtHandle->GetExecutionTime();
  FPlan.SetText(plan);
}

// Sets the engine callbacks for the statement kind and reports back, through the flags, whether a
// handler exists for progress, data loss and log. A START TRANSACTION sets ScriptTransaction and a
// COMMIT or ROLLBACK clears it, so a failed script rolls back only a transaction it opened itself.
void TTRELSAQuery::InstallCallbacks(uint8_t Kind, bool& ScriptTransaction, bool& ProgressWanted,
                                    bool& DataLostWanted, bool& LogWanted) {
  TQueryStatement& s = *FStmtHandle;
  auto progress = [&](pProgressCallback callback) {
    s.SetProgressCallback(this, callback);
    ProgressWanted = callback != nullptr;
  };
  auto stepped = [&](pSteppedProgressCallback callback, pLogCallback log) {
    s.SetSteppedProgressCallback(this, callback);
    s.SetLogCallback(this, log);
    ProgressWanted = callback != nullptr;
    LogWanted = log != nullptr;
  };
  auto dataLost = [&] {
    s.SetDataLostCallback(this, DataLostCallback());
    DataLostWanted = static_cast<bool>(OnDataLost);
  };
  switch (Kind) {
    case skSelect: case skInsert: case skUpdate: case skDelete:
      s.SetAbortProgressCallback(this, OnQueryProgress ? &QueryProgressHandler : nullptr);
      ProgressWanted = static_cast<bool>(OnQueryProgress);
      // Only data statements take parameters from the user event and then from the master, in that
      // order, so a parameter bound by OnGetParams is not overwritten by the master.
      if (FParams.GetCount() > 0 && OnGetParams) OnGetParams(this);
      if (FDataLink.GetDataSource() != nullptr) ParamsFromMaster();
      break;
    case skAlterTable:
      progress(ProgressCallback<&TTRELSADataSet::OnAlterProgress>());
      dataLost();
      break;
    case skOptimizeTable: progress(ProgressCallback<&TTRELSADataSet::OnOptimizeProgress>()); break;
    case skExportTable: progress(ProgressCallback<&TTRELSADataSet::OnExportProgress>()); break;
    case skImportTable: progress(ProgressCallback<&TTRELSADataSet::OnImportProgress>()); break;
    case skVerifyTable:
      stepped(SteppedProgressCallback<&TTRELSADataSet::OnVerifyProgress>(),
              LogCallback<&TTRELSADataSet::OnVerifyLog>());
      break;
    case skRepairTable:
      stepped(SteppedProgressCallback<&TTRELSADataSet::OnRepairProgress>(),
              LogCallback<&TTRELSADataSet::OnRepairLog>());
      break;
    case skUpgradeTable:
      stepped(SteppedProgressCallback<&TTRELSADataSet::OnUpgradeProgress>(),
              LogCallback<&TTRELSADataSet::OnUpgradeLog>());
      break;
    case skCreateIndex:
      progress(ProgressCallback<&TTRELSADataSet::OnIndexProgress>());
      dataLost();
      break;
    case skStartTransaction: ScriptTransaction = true; break;
    case skRollback: case skCommit: ScriptTransaction = false; break;
    default: break;
  }
}

// Clears all five hooks, so the engine cannot call into the query after the statement has run.
// Does nothing when no statement is prepared.
void TTRELSAQuery::RemoveCallbacks() {
  if (FStmtHandle == nullptr) return;
  FStmtHandle->SetAbortProgressCallback(nullptr, nullptr);
  FStmtHandle->SetProgressCallback(nullptr, nullptr);
  FStmtHandle->SetSteppedProgressCallback(nullptr, nullptr);
  FStmtHandle->SetDataLostCallback(nullptr, nullptr);
  FStmtHandle->SetLogCallback(nullptr, nullptr);
}

// The engine passes back the query that was registered as client data in SetAbortProgressCallback.
void TTRELSAQuery::QueryProgressHandler(void* ClientData, uint16_t PercentDone, bool& Abort) {
  auto* self = static_cast<TTRELSAQuery*>(ClientData);
  if (self->OnQueryProgress) self->OnQueryProgress(self, PercentDone, Abort);
}

// The base GetItem is used so that each item itself is visited, not only its reference parameter.
// Only unbound parameters take the master field of their name.
void TTRELSAQuery::ParamsFromMaster() {
  db::TDataSet* master = FDataLink.GetDataSet();
  if (master == nullptr) return;
  for (int i = 0; i < FParams.GetCount(); ++i) {
    auto* p = static_cast<TTRELSAParam*>(FParams.rtl::TCollection::GetItem(i));
    if (p->GetBound()) continue;
    p->AssignField(*master->FieldByName(p->GetName()));
    // It follows the master at every execution.
    p->SetBound(false);
  }
}

// Controls are disabled around the reopen and re-enabled by TEnable on every exit. An error from
// EnableControls is rethrown only when no other exception is unwinding, since throwing during
// unwinding would terminate the program.
void TTRELSAQuery::RefreshForMaster() {
  DisableControls();
  struct TEnable {
    TTRELSAQuery& Q;
    ~TEnable() noexcept(false) {
      try {
        Q.EnableControls();
      } catch (const std::exception&) {
        if (std::uncaught_exceptions() == 0) throw;
      }
    }
  } enable{*this};
  db::TDataSet* master = FDataLink.GetDataSet();
  if (master != nullptr && master->GetActive() && master->GetState() != db::dsSetKey) {
    Close();
    Open();
  }
}

// Import, export, load and save all work on the open result's cursor, so each one requires the
// query to be open.
void TTRELSAQuery::ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders,
                               const std::vector<std::string>* FieldsToImport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator) {
  CheckActive();
  ImportInto(*FHandle, FileToImport, Delimiter, ReadHeaders, FieldsToImport, DateFormat, TimeFormat, DecSeparator);
}

void TTRELSAQuery::ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders,
                               const std::vector<std::string>* FieldsToExport, const std::string& DateFormat,
                               const std::string& TimeFormat, char DecSeparator) {
  CheckActive();
  ExportFrom(*FHandle, ExportToFile, Delimiter, WriteHeaders, FieldsToExport, DateFormat, TimeFormat, DecSeparator);
}

void TTRELSAQuery::LoadFromStream(rtl::TStream& SourceStream) {
  CheckActive();
  LoadInto(*FHandle, SourceStream);
}

void TTRELSAQuery::SaveToStream(rtl::TStream& DestStream) {
  CheckActive();
  SaveFrom(*FHandle, DestStream);
}

// Does nothing unless the query is both prepared and open. The unary + turns the captureless
// lambda into a plain function pointer, so it can be chosen against nullptr. TRemove clears the
// callback afterwards.
void TTRELSAQuery::SaveToTable(const std::string& NewDatabaseName, const std::string& NewTableName) {
  if (FStmtHandle == nullptr || FHandle == nullptr) return;
  struct TRemove {
    TQueryStatement* S;
    ~TRemove() { S->SetProgressCallback(nullptr, nullptr); }
  } remove{FStmtHandle};
  FStmtHandle->SetProgressCallback(this, OnSaveProgress ? +[](void* ClientData, uint16_t PercentDone) {
    auto* self = static_cast<TTRELSAQuery*>(ClientData);
    if (self->OnSaveProgress) self->OnSaveProgress(self, PercentDone);
  } : nullptr);
  FStmtHandle->SaveResultToTable(NewDatabaseName, NewTableName, static_cast<bool>(OnSaveProgress));
}

}  // namespace trelsa::components

// ---- Provider answers ----

namespace trelsa::components {

namespace {

// The SQL text as the class library reads it for a provider: words, quoted names, and single
// characters; string literals and comments are dropped.
struct TSQLToken {
  enum TKind { tkWord, tkName, tkNumber, tkSymbol } Kind;
  std::string Text;
};

// Bytes 128 and above count as word characters, as do _, $, # and @.
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c == '@' || c >= 128; }

std::vector<TSQLToken> TokenizeSQL(const std::string& SQL) {
  std::vector<TSQLToken> tokens;
  size_t i = 0;
  const size_t n = SQL.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(SQL[i]);
    if (c <= ' ') {
      ++i;
    } else if (c == '-' && i + 1 < n && SQL[i + 1] == '-') {
      while (i < n && SQL[i] != '\n' && SQL[i] != '\r') ++i;
    } else if (c == '/' && i + 1 < n && SQL[i + 1] == '*') {
      const size_t end = SQL.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == '\'') {
      // A literal: skipped whole, doubled quotes included.
      ++i;
      while (i < n) {
        if (SQL[i] == '\'' && i + 1 < n && SQL[i + 1] == '\'') {
          i += 2;
        } else if (SQL[i] == '\'') {
          ++i;
          break;
        } else {
          ++i;
        }
      }
      tokens.push_back({TSQLToken::tkSymbol, "'"});
    } else if (c == '"' || c == '[') {
      const char close = c == '"' ? '"' : ']';
      std::string name;
      ++i;
      while (i < n) {
        if (SQL[i] == close && close == '"' && i + 1 < n && SQL[i + 1] == '"') {
          name += '"';
          i += 2;
        } else if (SQL[i] == close) {
          ++i;
          break;
        } else {
          name += SQL[i++];
        }
      }
      tokens.push_back({TSQLToken::tkName, name});
    } else if (std::isdigit(c)) {
      size_t start = i;
      while (i < n && (std::isdigit(static_cast<unsigned char>(SQL[i])) || SQL[i] == '.')) ++i;
      tokens.push_back({TSQLToken::tkNumber, SQL.substr(start, i - start)});
    } else if (IsWordChar(c)) {
      size_t start = i;
      while (i < n && IsWordChar(static_cast<unsigned char>(SQL[i]))) ++i;
      tokens.push_back({TSQLToken::tkWord, SQL.substr(start, i - start)});
    } else {
      tokens.push_back({TSQLToken::tkSymbol, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return tokens;
}

// Word must be upper case, and only the token's letters are upper-cased. The lengths must match:
// "from" matches FROM, "fromx" does not.
bool IsKeyword(const TSQLToken& Token, const char* Word) {
  if (Token.Kind != TSQLToken::tkWord) return false;
  const std::string& t = Token.Text;
  size_t k = 0;
  for (; k < t.size() && Word[k] != '\0'; ++k) {
    if (std::toupper(static_cast<unsigned char>(t[k])) != Word[k]) return false;
  }
  return k == t.size() && Word[k] == '\0';
}

bool IsName(const TSQLToken& Token) { return Token.Kind == TSQLToken::tkWord || Token.Kind == TSQLToken::tkName; }

// A name at Pos, possibly qualified ("a.b"): its last part; Pos moves past it. Empty when none.
std::string ReadName(const std::vector<TSQLToken>& Tokens, size_t& Pos) {
  // Example: db."my table".t reads db, then "my table", then t, and returns "t". A trailing dot
  // with no name after it is left at Pos.
  if (Pos >= Tokens.size() || !IsName(Tokens[Pos])) return std::string();
  std::string name = Tokens[Pos++].Text;
  while (Pos + 1 < Tokens.size() && Tokens[Pos].Text == "." && Tokens[Pos].Kind == TSQLToken::tkSymbol &&
         IsName(Tokens[Pos + 1])) {
    name = Tokens[Pos + 1].Text;
    Pos += 2;
  }
  return name;
}

// The position of the first keyword at parenthesis depth 0 from Start, or npos.
size_t FindTopLevel(const std::vector<TSQLToken>& Tokens, size_t Start, const char* Word) {
  // Keywords inside parentheses are skipped. In SELECT (SELECT MAX(b) FROM u) FROM t, the inner
  // FROM is at depth 1, so the outer one is found.
  int depth = 0;
  for (size_t i = Start; i < Tokens.size(); ++i) {
    const TSQLToken& t = Tokens[i];
    if (t.Kind == TSQLToken::tkSymbol && t.Text == "(") ++depth;
    if (t.Kind == TSQLToken::tkSymbol && t.Text == ")") --depth;
    if (depth == 0 && IsKeyword(t, Word)) return i;
  }
  return std::string::npos;
}

// The first keyword decides where the name sits: after the top-level FROM for SELECT and DELETE,
// after INTO for INSERT, and directly after UPDATE. Any other statement gives an empty name.
std::string TableNameFromSQL(const std::string& SQL) {
  const std::vector<TSQLToken> tokens = TokenizeSQL(SQL);
  if (tokens.empty()) return std::string();
  size_t pos = std::string::npos;
  if (IsKeyword(tokens[0], "SELECT") || IsKeyword(tokens[0], "DELETE")) {
    pos = FindTopLevel(tokens, 1, "FROM");
    if (pos != std::string::npos) ++pos;
  } else if (IsKeyword(tokens[0], "INSERT")) {
    pos = FindTopLevel(tokens, 1, "INTO");
    if (pos != std::string::npos) ++pos;
  } else if (IsKeyword(tokens[0], "UPDATE")) {
    pos = 1;
  }
  if (pos == std::string::npos) return std::string();
  std::string name = ReadName(tokens, pos);
  if (name.empty()) return std::string();
  // Several tables or a join: no single table.
  if (IsKeyword(tokens[0], "SELECT")) {
    size_t end = tokens.size();
    for (const char* w : {"WHERE", "GROUP", "HAVING", "ORDER", "UNION"}) end = std::min(end, FindTopLevel(tokens, pos, w));
    for (size_t i = pos; i < end; ++i) {
      if ((tokens[i].Kind == TSQLToken::tkSymbol && tokens[i].Text == ",") || IsKeyword(tokens[i], "JOIN")) {
        return std::string();
      }
    }
  }
  return name;
}

}  // namespace

std::string TTRELSAQuery::PSGetTableName() { return TableNameFromSQL(FSQL); }

void TTRELSAQuery::PSSetCommandText(const std::string& CommandText) {
  if (!CommandText.empty()) SetSQL(CommandText);
}

// An order from the base class wins. Otherwise the top-level ORDER BY list becomes the order, and
// any item that cannot be mapped yields no order at all.
std::unique_ptr<db::TIndexDef> TTRELSAQuery::PSGetDefaultOrder() {
  if (auto order = TTRELSADBDataSet::PSGetDefaultOrder()) return order;
  const std::vector<TSQLToken> tokens = TokenizeSQL(FSQL);
  size_t pos = FindTopLevel(tokens, 0, "ORDER");
  if (pos == std::string::npos || pos + 1 >= tokens.size() || !IsKeyword(tokens[pos + 1], "BY")) return nullptr;
  pos += 2;
  std::string fields, desc;
  while (pos < tokens.size()) {
    std::string name;
    if (tokens[pos].Kind == TSQLToken::tkNumber) {
      // A column position: the result's field there.
      int number = 0;
      for (char ch : tokens[pos].Text) {
        // A column number accepts digits only and stops before it can overflow. Example: with
        // fields id, city, name, ORDER BY 2 DESC, name gives fields "city;name" and desc "city".
        if (ch < '0' || ch > '9' || number > 100000) return nullptr;
        number = number * 10 + (ch - '0');
      }
      if (number < 1 || number > GetFieldCount()) return nullptr;
      name = GetField(number - 1)->GetFieldName();
      ++pos;
    } else {
      name = ReadName(tokens, pos);
      if (name.empty()) return nullptr;
      // When fields exist, a name must match one of them and takes that field's spelling. Without
      // fields, it is used as written.
      if (GetFieldCount() > 0) {
        db::TField* field = FindField(name);
        if (field == nullptr) return nullptr;
        name = field->GetFieldName();
      }
    }
    bool descending = false;
    // Words after the name up to the next item: a direction, a collation.
    while (pos < tokens.size() && !(tokens[pos].Kind == TSQLToken::tkSymbol && tokens[pos].Text == ",")) {
      if (tokens[pos].Kind == TSQLToken::tkSymbol && tokens[pos].Text == ";") break;
      if (IsKeyword(tokens[pos], "DESC") || IsKeyword(tokens[pos], "DESCENDING")) descending = true;
      // A semicolon, TOP, LIMIT or FOR ends the whole list.
      if (IsKeyword(tokens[pos], "TOP") || IsKeyword(tokens[pos], "LIMIT") || IsKeyword(tokens[pos], "FOR")) break;
      ++pos;
    }
    fields += (fields.empty() ? "" : ";") + name;
    if (descending) desc += (desc.empty() ? "" : ";") + name;
    if (pos < tokens.size() && tokens[pos].Text == ",") {
      ++pos;
      continue;
    }
    break;
  }
  if (fields.empty()) return nullptr;
  auto order = std::make_unique<db::TIndexDef>(nullptr);
  order->SetFields(fields);
  order->SetDescFields(desc);
  if (!desc.empty()) order->SetOptions(db::ixDescending);
  return order;
}

// Each call rebuilds the member list and returns its address, so the pointer stays valid as long
// as the query does. The contents are replaced on the next call.
db::TParams* TTRELSAQuery::PSGetParams() {
  FParams.AssignTo(FPSParams);
  return &FPSParams;
}

// An empty list keeps the current parameters, but the query is closed either way. Otherwise the
// list is rebuilt inside one update bracket, closed on failure too. Each new item starts untyped
// and unnamed and takes its type, value, bound state and name from the source.
void TTRELSAQuery::PSSetParams(const db::TParams& AParams) {
  if (AParams.GetCount() > 0) {
    FParams.BeginUpdate();
    try {
      FParams.Clear();
      for (int i = 0; i < AParams.GetCount(); ++i) FParams.CreateParam(db::ftUnknown, "")->Assign(*AParams.GetItem(i));
    } catch (...) {
      FParams.EndUpdate();
      throw;
    }
    FParams.EndUpdate();
  }
  Close();
}

}  // namespace trelsa::components

// The remote forms of the SQL statement: each step is one request to the database server, which
// holds the real statement. A SELECT's result is opened here as a remote cursor on the result's
// database (opened without a remote call), filled from the prepare reply and refreshed from each
// execute reply. Transactions that a statement starts or ends are mirrored on the local database
// object so that the client knows its transaction state.
#include <cstring>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/remote/remoterequest.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// Server versions from which items were added to the statement requests and replies.
constexpr int64_t kTableNameVersion = 40100;     // 800: the table of a statement that is no SELECT
constexpr int64_t kParamCountAfterVersion = 40300;  // 800: the "?" count, from the next version on
constexpr int64_t kRestrictedListVersion = 40600;   // 810: the tables of START TRANSACTION
constexpr int64_t kOffsetsVersion = 40900;          // 800: line and column of the text
constexpr int64_t kPlanVersion = 41100;             // 810: the plan flag and the plan
constexpr int64_t kResultHandleVersion = 42400;     // 800: the live result database's handle

// Server callback of a statement's request: progress that may abort (percent, abort).
constexpr uint16_t kAbortProgressCallback = 3;

// The canned result of a statement lives in a database of this name on the server.
const char* const kCannedResultDatabase = "Remote_Query";

// No name, plan or table list the server sends is longer than this.
constexpr size_t kMaxNameItem = 4096;
constexpr size_t kMaxPlanItem = 64u << 20;
constexpr int32_t kMaxStatementParams = 1024;

class TStatementRemoteCallbacks final : public IRemoteCallbacks {
 public:
  explicit TStatementRemoteCallbacks(TQueryStatement& statement) : S(statement) {}

  bool ServeRemoteCallback(TRemoteRequest& request, uint16_t callbackType) override {
    TUnpackBuffer& items = request.Reply();
    switch (callbackType) {
      case rcProgress:
        S.DoProgress(items.UnpackUInt16());
        return true;
      case kAbortProgressCallback: {
        const uint16_t percent = items.UnpackUInt16();
        bool abort = items.UnpackBool();
        S.DoAbortProgress(percent, abort);
        request.BeginAnswer();
        request.Answer().PackBool(abort);
        request.SendAnswer();
        return true;
      }
      case rcSteppedProgress: {
        const std::string step = items.UnpackString();
        S.DoSteppedProgress(step, items.UnpackUInt16());
        return true;
      }
      case rcLog:
        S.DoLog(items.UnpackString());
        return true;
      case rcDataLost: {
        const uint8_t cause = items.UnpackUInt8();
        const std::string context = items.UnpackString();
        bool cont = items.UnpackBool();
        bool stopAsking = items.UnpackBool();
        S.DoDataLost(cause, context, cont, stopAsking);
        request.BeginAnswer();
        request.Answer().PackBool(cont);
        request.Answer().PackBool(stopAsking);
        request.SendAnswer();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  TQueryStatement& S;
};

}  // namespace

int64_t TQueryStatement::GetRemoteEngineVersion() const {
  return GetIsRemote() ? GetDataSession()->GetRemoteEngineVersionNumber() : 0;
}

void TQueryStatement::RemoteCreate() {
  TRemoteRequest request(*GetDataSession(), REQUEST_CREATESTMT);
  request.PackInt32(FDataDirectory->GetRemoteID());
  TStatementRemoteCallbacks callbacks(*this);
  request.Execute(&callbacks);
  FRemoteID = request.Reply().UnpackInt32();
}

void TQueryStatement::RemoteReset() {
  // Resetting never fails: the server's statement goes with the connection anyway.
  if (FRemoteID != 0) {
    try {
      TRemoteRequest request(*GetDataSession(), REQUEST_FREESTMT);
      request.PackInt32(FRemoteID);
      request.Execute();
    } catch (const std::exception&) {
    }
    FRemoteID = 0;
  }
  try {
    CloseRemoteResultTable();
  } catch (const std::exception&) {
  }
  FPrepared = false;
}

void TQueryStatement::RemotePrepare(const std::string& sqlText, int32_t sqlLineOffset, int32_t sqlColumnOffset) {
  FPrepared = false;
  TRemoteRequest request(*GetDataSession(), REQUEST_PREPARESTMT);
  const int64_t version = request.GetServerVersion();
  request.PackInt32(FRemoteID);
  request.PackInt32(static_cast<int32_t>(sqlText.size()));
  request.PackString(sqlText);
  request.PackBool(FWantLiveResult);
  request.PackInt32(FMaxNumOfRows);
  if (version >= kOffsetsVersion) {
    request.PackInt32(sqlLineOffset);
    request.PackInt32(sqlColumnOffset);
  }
  TStatementRemoteCallbacks callbacks(*this);
  request.Execute(&callbacks);
  TUnpackBuffer& reply = request.Reply();
  const uint8_t statementType = reply.UnpackUInt8();
  const bool isLive = reply.UnpackBool();
  const bool inplace = reply.UnpackBool();
  const bool selectAll = reply.UnpackBool();
  int32_t parametersCount = FParametersCount;
  if (version > kParamCountAfterVersion) {
    parametersCount = reply.UnpackInt32();
    if (parametersCount < 0 || parametersCount > kMaxStatementParams) reply.RaiseBad();
  }
  FStatementType = statementType;
  FIsLiveResult = isLive;
  FInplaceResult = inplace;
  FSelectAllColumns = selectAll;
  FParametersCount = parametersCount;
  if (FStatementType == skSelect) {
    FTableName.clear();
    CloseRemoteResultTable();
    OpenRemoteResultTable(reply, version);
  } else {
    FTableName = version >= kTableNameVersion ? reply.UnpackString(kMaxNameItem) : std::string();
  }
  FPrepared = true;
}

void TQueryStatement::OpenRemoteResultTable(TUnpackBuffer& reply, int64_t version) {
  std::string name = kCannedResultDatabase;
  int32_t handle = 0;
  if (FIsLiveResult) {
    name = reply.UnpackString(kMaxNameItem);
    if (name.empty()) reply.RaiseBad();
    if (version >= kResultHandleVersion) handle = reply.UnpackInt32();
  }
  FRemoteResultDataDirectoryName = name;
  FRemoteResultDataDirectory = GetDataSession()->OpenDataDirectory(name, std::string(), false, true, false);
  if (FRemoteResultDataDirectory->GetRemoteID() == 0) FRemoteResultDataDirectory->SetRemoteID(handle);
  try {
    FRemoteResultTable = TDataCursor::Create(FRemoteResultDataDirectory, true);
    FRemoteResultTable->UnpackResultSetInfo(reply);
    FRemoteResultTable->OpenRemoteResult(reply);
    if (FIsLiveResult) {
      if (FSelectAllColumns)
        FRemoteResultTable->SetDefaultFieldMapping();
      else
        FRemoteResultTable->UnpackResultSetFields(reply);
    }
  } catch (...) {
    CloseRemoteResultTable();
    throw;
  }
}

void TQueryStatement::CloseRemoteResultTable() {
  if (FRemoteResultTable != nullptr) {
    TDataCursor* cursor = FRemoteResultTable;
    FRemoteResultTable = nullptr;
    // The server frees its result cursor with the statement: nothing is sent for it.
    cursor->SetRemoteID(0);
    TDataCursor::Free(cursor);
  }
  if (FRemoteResultDataDirectory != nullptr) {
    TDataDirectory* directory = FRemoteResultDataDirectory;
    FRemoteResultDataDirectory = nullptr;
    GetDataSession()->CloseDataDirectory(directory, true);
  }
  FRemoteResultDataDirectoryName.clear();
}

void TQueryStatement::PackStatementParameters(TRemoteRequest& request, uint16_t paramCount,
                                              const TFieldDefinition* const* params, const uint8_t* paramBuffer) {
  if (paramCount > 0 && (params == nullptr || paramBuffer == nullptr))
    ExecuteError("Parameter values are missing");
  if (paramCount > kMaxStatementParams) ExecuteError("Too many parameter values");
  // Everything is checked before the first item goes out: a refused value sends nothing.
  for (uint16_t i = 0; i < paramCount; ++i) {
    const TFieldDefinition* d = params[i];
    if (d == nullptr) ExecuteError("Parameter " + std::to_string(i + 1) + " has no description");
    if (!StatementParamSizeFits(d->DataType, d->DataSize))
      ExecuteError("Invalid data size " + std::to_string(d->DataSize) + " for parameter " +
                   (d->FieldName.empty() ? std::to_string(i + 1) : d->FieldName));
  }
  TPackBuffer& items = request.Items();
  items.PackUInt16(paramCount);
  std::vector<uint8_t> image(kDefinitionSize);
  for (uint16_t i = 0; i < paramCount; ++i) {
    std::fill(image.begin(), image.end(), 0);
    params[i]->EncodeTo(image.data());
    items.Pack(image.data(), image.size());
  }
  for (uint16_t i = 0; i < paramCount; ++i) {
    const TFieldDefinition* d = params[i];
    const uint8_t* v = paramBuffer + d->Offset;
    if (d->DataType != ftBlob) {
      items.Pack(v, static_cast<size_t>(d->DataSize) + 1);
      continue;
    }
    int32_t length = 0;
    const uint8_t* bytes = nullptr;
    std::memcpy(&length, v + 1, sizeof length);
    std::memcpy(&bytes, v + 1 + sizeof length, sizeof bytes);
    if (length < 0 || (length > 0 && bytes == nullptr))
      ExecuteError("Invalid BLOB length " + std::to_string(length) + " for parameter " + std::to_string(i + 1));
    // The slot as it travels: the null flag, the length and 0 where the pointer stood; the
    // bytes follow as an item of their own.
    uint8_t slot[9] = {};
    slot[0] = v[0];
    EncodeInt32(slot + 1, length);
    items.Pack(slot, sizeof slot);
    items.Pack(bytes, static_cast<size_t>(length));
  }
}

void TQueryStatement::RemoteExecute(TDataCursor*& resultSet, uint16_t paramCount,
                                    const TFieldDefinition* const* params, const uint8_t* paramBuffer,
                                    bool generatePlan, std::string& plan, bool progressWanted, bool dataLostWanted,
                                    bool logWanted) {
  resultSet = nullptr;
  if (!FPrepared) ExecuteError("The SQL statement has not been prepared");
  FGeneratePlan = generatePlan;
  TRemoteRequest request(*GetDataSession(), REQUEST_EXECUTESTMT);
  const int64_t version = request.GetServerVersion();
  request.PackInt32(FRemoteID);
  PackStatementParameters(request, paramCount, params, paramBuffer);
  if (version >= kPlanVersion) request.PackBool(generatePlan);
  request.PackBool(progressWanted);
  request.PackBool(dataLostWanted);
  request.PackBool(logWanted);
  TStatementRemoteCallbacks callbacks(*this);
  request.Execute(&callbacks);
  TUnpackBuffer& reply = request.Reply();
  FExecutionTime = reply.UnpackDouble();
  FRowsAffected = reply.UnpackInt32();
  if (version >= kPlanVersion && generatePlan) {
    const int32_t length = reply.UnpackInt32();
    std::string text = reply.UnpackString(kMaxPlanItem);
    if (length < 0 || static_cast<size_t>(length) != text.size()) reply.RaiseBad();
    plan = std::move(text);
  }
  switch (FStatementType) {
    case skSelect:
      if (FRemoteResultTable != nullptr) {
        FRemoteResultTable->RefreshRemoteResult(reply);
        resultSet = FRemoteResultTable;
      }
      break;
    case skStartTransaction: {
      std::unique_ptr<rtl::TStringList> tables;
      if (version >= kRestrictedListVersion) {
        const int32_t count = reply.UnpackCount();
        tables = std::make_unique<rtl::TStringList>();
        for (int32_t i = 0; i < count; ++i) tables->Add(reply.UnpackString(kMaxNameItem));
      }
      // An unrestricted transaction comes as an empty list.
      const rtl::TStringList* list = tables != nullptr && tables->Count() > 0 ? tables.get() : nullptr;
      if (!FDataDirectory->GetInTransaction()) FDataDirectory->StartTransaction(true, list);
      break;
    }
    case skRollback:
      if (FDataDirectory->GetInTransaction()) FDataDirectory->RollbackTransaction(true);
      break;
    case skCommit:
      if (FDataDirectory->GetInTransaction()) FDataDirectory->CommitTransaction(false, true, true);
      break;
    default:
      break;
  }
}

void TQueryStatement::RemoteSaveResult(const std::string& newDataDirectoryName, const std::string& newTableName,
                                       bool sendProgress) {
  TRemoteRequest request(*GetDataSession(), REQUEST_SAVERESULT);
  request.PackInt32(FRemoteID);
  request.PackString(newDataDirectoryName);
  request.PackString(newTableName);
  request.PackBool(sendProgress);
  TStatementRemoteCallbacks callbacks(*this);
  request.Execute(&callbacks);
}

}  // namespace trelsa

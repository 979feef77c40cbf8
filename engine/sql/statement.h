// TQueryStatement: one SQL statement of one open database, prepared once and executed any number
// of times, with the engine parameter block through which "?" values arrive and the callbacks
// through which long table jobs report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/expr/exprparser.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/core/files/tabledefs.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/tablemaint.h"
#include "engine/foundation/handleobjects.h"
#include "engine/sql/query.h"
#include "engine/sql/sqlparser.h"

namespace trelsa {

class TDataCursor;
class TDataSession;
class TRemoteRequest;
class TUnpackBuffer;

using pAbortProgressCallback = void (*)(void* ClientData, uint16_t PercentDone, bool& Abort);

// Engine parameter block: a descriptor (FieldNum, FieldName, DataType, SubType, DataSize,
// DataDecimals and Offset are read) per value, and one buffer in which each value is a
// null-indicator byte (1 = a value) followed by DataSize bytes in record-buffer encoding. A BLOB's
// slot is an Int32 length followed by a native pointer to the bytes: 12 bytes in this process.
constexpr int32_t kBlobParamSlotSize = BlobParamSlotSize;
// Longest string (terminator included) and byte string a parameter may carry.
constexpr int32_t kMaxParamStringSize = 513;
constexpr int32_t kMaxParamBytesSize = 512;
// Whether a parameter descriptor's size fits its type (a BLOB's is the slot's).
bool StatementParamSizeFits(uint8_t dataType, int32_t size);

class TQueryStatement : public THandleObject,
                        public IDirectoryMember,
                        public IExprStatementHost,
                        public IExprSourceTableHost {
 public:
  // A statement of the database, closed; use Create to have it registered there.
  explicit TQueryStatement(TDataDirectory* owner);
  ~TQueryStatement() override;
  TQueryStatement(const TQueryStatement&) = delete;
  TQueryStatement& operator=(const TQueryStatement&) = delete;

  // Makes a statement on a database and registers it there; the database owns it until Free.
  static TQueryStatement* Create(TDataDirectory* owner);
  // Unregisters the statement and destroys it.
  static void Free(TQueryStatement* statement);

  // IDirectoryMember: back to no parse tree, parser, verifier, parameter list or plan.
  void Reset() override;
  void CheckCallbacks(void* newClientData) override;

  // Parses and prepares one statement; the offsets are the line and column of the text's first
  // character within a larger script. Every prepare builds a new tree; a failed one leaves the
  // statement unprepared.
  void PrepareStatement(const std::string& sqlText, int32_t sqlLineOffset = 1, int32_t sqlColumnOffset = 1);
  // The first half of PrepareStatement: the text becomes the query tree and the statement kind,
  // without opening anything. The statement is not prepared by it.
  void ParseStatement(const std::string& sqlText, int32_t sqlLineOffset = 1, int32_t sqlColumnOffset = 1);
  // Runs the prepared statement. Only the first ParamCount entries of Params are read.
  void ExecuteStatement(TDataCursor*& resultSet, uint16_t paramCount, const TFieldDefinition* const* params,
                        const uint8_t* paramBuffer, bool generatePlan, std::string& plan, bool progressWanted,
                        bool dataLostWanted, bool logWanted);
  // Copies the parameter values into the "?" constants, by position.
  void SetStatementParameters(uint16_t paramCount, const TFieldDefinition* const* params, const uint8_t* paramBuffer);
  void SaveResultToTable(const std::string& newDataDirectoryName, const std::string& newTableName, bool sendProgress);

  void SetAbortProgressCallback(void* clientData, pAbortProgressCallback callback);
  void SetProgressCallback(void* clientData, pProgressCallback callback);
  void SetSteppedProgressCallback(void* clientData, pSteppedProgressCallback callback);
  void SetDataLostCallback(void* clientData, pDataLostCallback callback);
  void SetLogCallback(void* clientData, pLogCallback callback);
  void DoAbortProgress(uint16_t percentDone, bool& abort);
  bool HasAbortProgressCallback() const { return FAbortProgressCallback != nullptr; }
  void DoProgress(uint16_t percentDone);
  void DoSteppedProgress(const std::string& step, uint16_t percentDone);
  void DoDataLost(uint8_t cause, const std::string& contextInfo, bool& cont, bool& stopAsking);
  void DoLog(const std::string& logMessage);

  // Raises 11950 with the message and the statement's database name.
  [[noreturn]] void ExecuteError(const std::string& errorMessage) const;

  // IExprStatementHost: "?" markers and IN sub-selects met by the expression parser.
  void AddConstantParameter(TExpToken* node) override;
  void* CreateSubQuery(void* callingQuery) override;
  void ParseSubQuery(void* subQuery, void* callingQuery) override;
  std::string GetSubQueryStatementText(void* subQuery) override;
  // IExprSourceTableHost: the table IDENT_CURRENT or LASTAUTOINC names, owned by the query.
  TSourceTable* CreateExtraSourceTable(void* clientData, const std::string& tableName) override;

  // Properties.
  TDataCursor* GetResultTable() const;
  int32_t GetLocaleID() const;
  int32_t GetMaxNumOfRows() const { return FMaxNumOfRows; }
  void SetMaxNumOfRows(int32_t value);
  bool GetWantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool value) { FWantLiveResult = value; }
  uint16_t GetProgressPercent() const;
  TDataSession* GetDataSession() const;
  TDataDirectory* GetDataDirectory() const { return FDataDirectory; }
  std::string GetProperDataDirectoryName() const;
  bool GetIsRemote() const;
  bool GetIsEncrypted() const;
  bool GetConnected() const;
  TSQLParser* GetExpressionParser() const { return FExpressionParser.get(); }
  TExpressionVerifier* GetExpressionVerifier() const { return FExpressionVerifier.get(); }
  int32_t GetParametersCount() const { return FParametersCount; }
  const std::vector<TExpToken*>& GetConstantParameters() const { return FConstantParameters; }
  TDataQuery* GetDataQuery() const { return FDataQuery.get(); }
  uint8_t GetStatementType() const { return FStatementType; }
  double GetExecutionTime() const { return FExecutionTime; }
  bool GetIsLiveResult() const { return FIsLiveResult; }
  bool GetInPlaceResult() const { return FInplaceResult; }
  bool GetSelectAllColumns() const { return FSelectAllColumns; }
  const std::string& GetTableName() const { return FTableName; }
  int32_t GetRowsAffected() const { return FRowsAffected; }
  int32_t GetRemoteID() const { return FRemoteID; }
  // The server's engine version (4.11 as 41100); 0 for a local statement.
  int64_t GetRemoteEngineVersion() const;
  bool GetGeneratePlan() const { return FGeneratePlan; }
  rtl::TStringList& GetPlan() { return FPlan; }
  bool GetPrepared() const { return FPrepared; }
  // The last execution was stopped through the abort-progress callback; its rows so far stay.
  bool GetAborted() const { return FAborted; }

 private:
  // Frees the tree and everything a prepare set, keeping parser and verifier.
  void ClearPreparedState();
  void MakeParserAndVerifier();

  // Remote forms (statement_remote.cpp).
  void RemoteCreate();
  void RemoteReset();
  void RemotePrepare(const std::string& sqlText, int32_t sqlLineOffset, int32_t sqlColumnOffset);
  void RemoteExecute(TDataCursor*& resultSet, uint16_t paramCount, const TFieldDefinition* const* params,
                     const uint8_t* paramBuffer, bool generatePlan, std::string& plan, bool progressWanted,
                     bool dataLostWanted, bool logWanted);
  void RemoteSaveResult(const std::string& newDataDirectoryName, const std::string& newTableName, bool sendProgress);
  void PackStatementParameters(TRemoteRequest& request, uint16_t paramCount, const TFieldDefinition* const* params,
                               const uint8_t* paramBuffer);
  void OpenRemoteResultTable(TUnpackBuffer& reply, int64_t version);
  void CloseRemoteResultTable();

  TDataDirectory* FDataDirectory;
  int32_t FRemoteID = 0;
  std::unique_ptr<TSQLParser> FExpressionParser;
  std::unique_ptr<TExpressionVerifier> FExpressionVerifier;
  std::unique_ptr<TDataQuery> FDataQuery;
  int32_t FParametersCount = 0;
  std::vector<TExpToken*> FConstantParameters;
  void* FAbortProgressClientData = nullptr;
  pAbortProgressCallback FAbortProgressCallback = nullptr;
  void* FProgressClientData = nullptr;
  pProgressCallback FProgressCallback = nullptr;
  void* FSteppedProgressClientData = nullptr;
  pSteppedProgressCallback FSteppedProgressCallback = nullptr;
  pDataLostCallback FDataLostCallback = nullptr;
  void* FDataLostClientData = nullptr;
  void* FLogClientData = nullptr;
  pLogCallback FLogCallback = nullptr;
  uint8_t FStatementType = skNone;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  int32_t FMaxNumOfRows = -1;
  bool FIsLiveResult = false;
  bool FInplaceResult = false;
  bool FSelectAllColumns = false;
  std::string FTableName;
  int32_t FRowsAffected = 0;
  bool FGeneratePlan = false;
  rtl::TStringList FPlan;
  // A tree stands ready for execution (the last prepare succeeded).
  bool FPrepared = false;
  bool FAborted = false;
  // Remote: the database of a SELECT's result, opened without a remote call, and the result's
  // cursor (owned from the prepare until the next prepare of a SELECT or the reset).
  std::string FRemoteResultDataDirectoryName;
  TDataDirectory* FRemoteResultDataDirectory = nullptr;
  TDataCursor* FRemoteResultTable = nullptr;
};

}  // namespace trelsa

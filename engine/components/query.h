// The query component: SQL text of one or more statements run against a database, each statement
// prepared with its own parameters and callbacks, the last one's SELECT result shown as a dataset;
// parameters may follow a master dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/components/dataset.h"
#include "engine/components/params.h"
#include "platform/db/datasource.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {
class TQueryStatement;
}

namespace trelsa::components {

enum TSQLStatementType : uint8_t {
  stUnknown, stSelect, stInsert, stUpdate, stDelete, stCreateTable, stAlterTable, stEmptyTable, stOptimizeTable,
  stExportTable, stImportTable, stVerifyTable, stRepairTable, stUpgradeTable, stDropTable, stRenameTable,
  stCreateIndex, stDropIndex, stStartTransaction, stRollbackTransaction, stCommitTransaction, stBackup, stRestore
};

// What a script does after a statement failed.
enum TAbortAction : uint8_t { aaContinue, aaRetry, aaAbort };

class TTRELSAQuery;

using TAbortProgressEvent = std::function<void(db::TDataSet* Sender, uint16_t PercentDone, bool& Abort)>;
using TQueryNotifyEvent = std::function<void(db::TDataSet* Sender)>;
using TAbortErrorEvent = std::function<void(db::TDataSet* Sender, const std::exception& E, TAbortAction& Action)>;

// The query's link to its master: a move of the master runs the query again.
class TTRELSAQueryDataLink : public db::TDetailDataLink {
 public:
  explicit TTRELSAQueryDataLink(TTRELSAQuery& Query) : FQuery(Query) {}
  db::TDataSet* GetDetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(db::TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TTRELSAQuery& FQuery;
};

class TTRELSAQuery : public TTRELSADBDataSet {
 public:
  explicit TTRELSAQuery(rtl::TComponent* AOwner);
  ~TTRELSAQuery() override;

  // The SQL text: one statement, or several separated by ";". A new text closes and unprepares the
  // query and makes the first statement's parameters.
  const std::string& GetSQL() const { return FSQL; }
  void SetSQL(const std::string& Value);
  // The current statement's text.
  const std::string& GetText() const { return FText; }

  TQueryStatement* GetStmtHandle() const { return FStmtHandle; }
  bool GetPrepared() const { return FStmtHandle != nullptr; }
  void SetPrepared(bool Value) {
    if (Value) {
      Prepare();
    } else {
      UnPrepare();
    }
  }
  void Prepare();
  void UnPrepare();
  // Runs the script; a SELECT as the last statement opens the query on its result.
  void ExecSQL();

  TTRELSAParams& GetParams() { return FParams; }
  // Takes over the values of equally named parameters.
  void SetParams(const TTRELSAParams& Value) { FParams.AssignValues(Value); }
  TTRELSAParam* ParamByName(const std::string& Value) const { return FParams.ParamByName(Value); }
  int GetParamCount() const { return FParams.GetCount(); }
  bool GetParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }

  db::TDataSource* GetDataSource() const override { return FDataLink.GetDataSource(); }
  // "Circular data links are not allowed" when the source shows this query or one of its details.
  void SetDataSource(db::TDataSource* Value);

  bool GetRequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }
  int32_t GetMaxRowCount() const { return FMaxRowCount; }
  void SetMaxRowCount(int32_t Value);
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool GetGeneratePlan() const { return FGeneratePlan; }
  void SetGeneratePlan(bool Value) { FGeneratePlan = Value; }
  const rtl::TStringList& GetPlan() const { return FPlan; }
  int32_t GetRowsAffected() const { return FRowsAffected; }
  double GetExecutionTime() const { return FExecutionTime; }
  bool GetResultIsLive() const;
  TSQLStatementType GetSQLStatementType() const;
  std::string GetTableName() const;
  int32_t GetLocaleID() const;
  std::string GetEngineVersion() const { return EngineVersionText; }

  // ---- Provider answers ----
  // The one table the SQL reads or changes (empty for none, several, or a join).
  std::string PSGetTableName() override;
  // A non-empty text becomes the SQL.
  void PSSetCommandText(const std::string& CommandText) override;
  // The order of the SQL's ORDER BY (a number names the result's field at that position); none
  // without one, or when it names something the result does not have.
  std::unique_ptr<db::TIndexDef> PSGetDefaultOrder() override;
  // A copy of Params, kept by the query.
  db::TParams* PSGetParams() override;
  // A non-empty list replaces Params; the query is closed.
  void PSSetParams(const db::TParams& AParams) override;
  void PSExecute() override { ExecSQL(); }

  // The transfers of the open result.
  void ImportTable(const std::string& FileToImport, char Delimiter, bool ReadHeaders = false,
                   const std::vector<std::string>* FieldsToImport = nullptr,
                   const std::string& DateFormat = DefaultDateFormat, const std::string& TimeFormat = DefaultTimeFormat,
                   char DecSeparator = '.') override;
  void ExportTable(const std::string& ExportToFile, char Delimiter, bool WriteHeaders = false,
                   const std::vector<std::string>* FieldsToExport = nullptr,
                   const std::string& DateFormat = DefaultDateFormat, const std::string& TimeFormat = DefaultTimeFormat,
                   char DecSeparator = '.') override;
  void LoadFromStream(rtl::TStream& SourceStream) override;
  void SaveToStream(rtl::TStream& DestStream) override;

  // Writes the open result into a new table.
  void SaveToTable(const std::string& NewDatabaseName, const std::string& NewTableName);

  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TQueryNotifyEvent OnGetParams, BeforeExecute, AfterExecute;
  TAbortErrorEvent OnQueryError;

  bool UseDatabase(int Purpose, bool InUse) override;

 protected:
  TDataCursor* CreateHandle() override;
  bool GetCanModifyState() override { return FCanModify && !FReadOnly; }

 private:
  friend class TTRELSAQueryDataLink;
  struct TTextPositions {
    int32_t Pos = 1, Line = 1, Column = 1, LastLine = 1, LastColumn = 1;
  };
  // Cuts the next statement off the SQL text at the current position into Text (and Params when
  // CreateParams).
  void SplitStatement(bool CreateParams);
  void SQLChanged();
  void PrepareStatement();
  void UnprepareStatement();
  // Runs every statement from the current position; the last one's result cursor (or none).
  TDataCursor* ExecuteScript();
  void ExecuteCurrentStatement(TDataCursor*& Result, bool& ScriptTransaction);
  void InstallCallbacks(uint8_t Kind, bool& ScriptTransaction, bool& ProgressWanted, bool& DataLostWanted,
                        bool& LogWanted);
  void RemoveCallbacks();
  void ParamsFromMaster();
  void RefreshForMaster();
  bool CreatesParams() const { return FParamCheck || HasState(rtl::csDesigning); }
  static void QueryProgressHandler(void* ClientData, uint16_t PercentDone, bool& Abort);

  TQueryStatement* FStmtHandle = nullptr;
  std::string FSQL;
  std::string FText;
  TTRELSAParams FParams;
  db::TParams FPSParams{this};
  TTextPositions FPositions, FSavePositions;
  TTRELSAQueryDataLink FDataLink;
  rtl::TStringList FPlan;
  bool FGeneratePlan = false;
  bool FRequestLive = false;
  int32_t FMaxRowCount = -1;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  bool FParamCheck = true;
  bool FReadOnly = false;
  bool FUseExistingHandle = false;
  TDataCursor* FExistingHandle = nullptr;
};

}  // namespace trelsa::components

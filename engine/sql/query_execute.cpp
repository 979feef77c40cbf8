// Preparing and running a query node: sub-queries and merge partners first, then the node by its
// kind, with the plan's banner and closing lines and the execution time; and the forwarders that
// hand cursor job reports to the statement's callbacks.
#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/oslayer.h"
#include "engine/foundation/textforms.h"
#include "engine/sql/query.h"
#include "engine/sql/query_internal.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// The engine version the plan banner names.
constexpr const char* kPlanEngineVersion = "4.35 Build 1";

// The client data of every forwarder below is taken as the TDataQuery that runs the cursor job.
TDataQuery* QueryOf(void* clientData) { return static_cast<TDataQuery*>(clientData); }

}  // namespace

// Depth first: each sub-query and merge query, with its own children, is prepared before this node
// is prepared by its kind.
void TDataQuery::PrepareQuery() {
  for (auto& sub : FSubQueries) sub->PrepareQuery();
  for (auto& merge : FMergeQueries) merge->PrepareQuery();
  switch (FQueryType) {
    case skSelect: PrepareSelect(); break;
    case skInsert: PrepareInsert(); break;
    case skUpdate: PrepareUpdate(); break;
    case skDelete: PrepareDelete(); break;
    case skCreateTable: PrepareCreateTable(); break;
    case skAlterTable: PrepareAlterTable(); break;
    case skCreateIndex: PrepareCreateIndex(); break;
    default:
      // Kinds in the skEmptyTable to skDropIndex range without a case above only open the result
      // table; any other kind prepares nothing here.
      if (FQueryType >= skEmptyTable && FQueryType <= skDropIndex) OpenResultTable();
      break;
  }
}

// Children run before this node and their result sets are discarded. Only a data statement can
// report that it did not complete; DDL and transaction statements always return true.
bool TDataQuery::ExecuteQuery(TDataCursor*& resultSet) {
  const uint32_t startTicks = GetTicks();
  const bool plan = GetGeneratePlan();
  const std::string rule80(80, '=');
  const std::string dash80(80, '-');
  if (plan) {
    // The top-level query gets the '=' banner naming the engine version; a child gets dashed lines
    // naming its merge type or "Sub-query".
    if (FParentQuery == nullptr) {
      AddPlanLine(rule80);
      AddPlanLine(std::string("SQL statement (Executed with ") + kPlanEngineVersion + ")");
      AddPlanLine(rule80);
    } else {
      AddPlanLine(dash80);
      AddPlanLine(FMergeType != mtNone ? MergeTypeName(FMergeType) + " query" : std::string("Sub-query"));
      AddPlanLine(dash80);
    }
    AddPlanLine(std::string());
    AddPlanLine(sqlq::TrimTrailingBlanks(FStatementText));
    AddPlanLine(std::string());
  }
  for (auto& sub : FSubQueries) {
    TDataCursor* ignored = nullptr;
    // A child that does not complete makes this return false at once, before resultSet is cleared
    // and without closing plan lines or an execution time.
    if (!sub->ExecuteQuery(ignored)) return false;
  }
  for (auto& merge : FMergeQueries) {
    TDataCursor* ignored = nullptr;
    if (!merge->ExecuteQuery(ignored)) return false;
  }
  resultSet = nullptr;
  bool completed = true;
  // The dispatch rests on the order of the statement kinds: each kind falls into one contiguous
  // range, and the ranges are tried in turn.
  if (FQueryType >= skSelect && FQueryType <= skDelete)
    completed = ExecuteDataStatement(resultSet);
  else if (FQueryType >= skCreateTable && FQueryType <= skDropIndex)
    ExecuteDDL();
  else if (FQueryType >= skStartTransaction && FQueryType <= skCommit)
    ExecuteTransactionStatement();
  const uint32_t endTicks = GetTicks();
  // Ticks are taken as milliseconds: 5000 to 6250 gives 1.25 seconds. A counter that wrapped, so
  // that the end is not above the start, gives 0.
  FExecutionTime = endTicks > startTicks ? (endTicks - startTicks) / 1000.0 : 0;
  if (plan) {
    if (FParentQuery == nullptr) {
      AddPlanLine(rule80);
      AddPlanLine(">>>>> " + std::to_string(FRowsAffected) + " rows affected in " +
                  FloatToLocalText(FExecutionTime) + " seconds");
      AddPlanLine(rule80);
    } else {
      AddPlanLine(dash80);
      AddPlanLine(std::string());
    }
  }
  return completed;
}

// ---- Callback forwarders ----

void QueryProgressCallback(void* clientData, uint16_t percentDone) {
  // Each forwarder hands the cursor's report to the owning statement's callback of the same kind;
  // the bool references carry the statement's answer back to the cursor.
  QueryOf(clientData)->GetQueryStatement()->DoProgress(percentDone);
}

void QuerySteppedProgressCallback(void* clientData, const std::string& step, uint16_t percentDone) {
  QueryOf(clientData)->GetQueryStatement()->DoSteppedProgress(step, percentDone);
}

void QueryDataLostCallback(void* clientData, uint8_t cause, const std::string& contextInfo, bool& cont,
                           bool& stopAsking) {
  QueryOf(clientData)->GetQueryStatement()->DoDataLost(cause, contextInfo, cont, stopAsking);
}

void QueryLogCallback(void* clientData, const std::string& logMessage) {
  QueryOf(clientData)->GetQueryStatement()->DoLog(logMessage);
}

void QueryAbortProgressCallback(void* clientData, uint16_t percentDone, bool& abort) {
  QueryOf(clientData)->GetQueryStatement()->DoAbortProgress(percentDone, abort);
}

}  // namespace trelsa

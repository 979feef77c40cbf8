// The steps of the data and transaction statements that query execution provides: preparing and
// running SELECT, INSERT, UPDATE and DELETE, running START TRANSACTION, ROLLBACK and COMMIT, and
// saving a result. Until it is part of the engine each refuses with 11950 instead of passing as
// done.
#include "engine/sql/query.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

[[noreturn]] void NotAvailable(const TDataQuery& query, const std::string& step) {
  query.ExecuteError(step + " of " + StatementTypeName(query.FQueryType) +
                     " statements needs query execution, which is not available");
}

}  // namespace

void TDataQuery::PrepareSelect() { NotAvailable(*this, "Preparation"); }
void TDataQuery::PrepareInsert() { NotAvailable(*this, "Preparation"); }
void TDataQuery::PrepareUpdate() { NotAvailable(*this, "Preparation"); }
void TDataQuery::PrepareDelete() { NotAvailable(*this, "Preparation"); }

bool TDataQuery::ExecuteDataStatement(TDataCursor*& resultSet) {
  resultSet = nullptr;
  NotAvailable(*this, "Execution");
}

void TDataQuery::ExecuteTransactionStatement() { NotAvailable(*this, "Execution"); }

void TDataQuery::SaveResultToTable(const std::string& newDataDirectoryName, const std::string& newTableName,
                                   bool sendProgress) {
  (void)newDataDirectoryName;
  (void)newTableName;
  (void)sendProgress;
  ExecuteError("Saving a query result needs the CopyTable table job, which is not available");
}

}  // namespace trelsa

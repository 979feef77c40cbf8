// Transactions of a database directory: full (every open table, under the database's transaction
// lock) or restricted (only the listed tables, each locked in lock-file order).
#include <algorithm>

#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"

namespace trelsa {

namespace {

// Event codes handed to DoTransactionTrigger, telling its handlers whether a transaction started,
// committed or rolled back.
constexpr uint8_t ttStart = 0;
constexpr uint8_t ttCommit = 1;
constexpr uint8_t ttRollback = 2;

// Lock order: tables without a lock-file entry first, then by ascending table id.
int32_t LockOrderOf(const TDataTable* table) {
  return table->GetDataTableLocks() == nullptr ? 0 : table->GetDataTableLocks()->GetTableID();
}

}  // namespace

void TDataDirectory::StartTransaction(bool noRemoteCall, const rtl::TStringList* tablesList) {
  // A second start while a transaction is open does nothing: it neither raises nor adds the newly
  // listed tables.
  if (FReadOnly || FInTransaction) return;
  // On a remote directory the remote side is started first, unless noRemoteCall is set; the local
  // steps below still run either way.
  if (GetIsRemote() && !noRemoteCall) RemoteStartTransaction(tablesList);
  const std::string extension = FDataSession->GetDataEngine().GetDataExtension();
  if (tablesList != nullptr && tablesList->GetCount() > 0) {
    FRestrictedTransaction = true;
    try {
      // Tables not open here are opened for the transaction alone (no client use).
      for (int i = 0; i < tablesList->GetCount(); ++i) {
        const std::string name = BareTableName((*tablesList)[i], extension);
        if (!DataTableExists(name, true, false))
          OpenDataTable(name, std::string(), false, false, false, false, true, true);
      }
      FTransactionDataTableList.clear();
      for (const auto& table : FDataTableList) {
        for (int i = 0; i < tablesList->GetCount(); ++i) {
          // Names are compared trimmed and without regard to case, so the list collects tables in
          // FDataTableList order before the sort.
          if (CompareTextNoCase(TrimText(table->GetTableName()), TrimText(BareTableName((*tablesList)[i], extension))) == 0)
            FTransactionDataTableList.push_back(table.get());
        }
      }
      // The sort is stable, so tables with equal keys keep their list order. For example, ids 7,
      // none and 3 lock as none (0), 3, 7, the same order every time.
      std::stable_sort(FTransactionDataTableList.begin(), FTransactionDataTableList.end(),
                       [](const TDataTable* a, const TDataTable* b) { return LockOrderOf(a) < LockOrderOf(b); });
      for (TDataTable* table : FTransactionDataTableList) table->StartTransaction();
      FInTransaction = true;
      DoTransactionTrigger(ttStart, tablesList);
    } catch (...) {
      // Rollback runs in reverse lock order. CloseUnusedTables then drops the tables that were
      // opened above for this transaction alone.
      for (auto it = FTransactionDataTableList.rbegin(); it != FTransactionDataTableList.rend(); ++it) {
        try {
          (*it)->RollbackTransaction();
        } catch (const std::exception&) {
          // The start's own error is the one to report.
        }
      }
      FInTransaction = false;
      FRestrictedTransaction = false;
      FTransactionDataTableList.clear();
      CloseUnusedTables();
      throw;
    }
    return;
  }
  FRestrictedTransaction = false;
  // A full transaction takes the directory-wide transaction lock before any table starts, and only
  // on a local directory.
  if (!GetIsRemote()) FLocks->TransLockDataDirectory();
  try {
    for (const auto& table : FDataTableList) table->StartTransaction();
    FInTransaction = true;
    DoTransactionTrigger(ttStart, nullptr);
  } catch (...) {
    for (const auto& table : FDataTableList) {
      try {
        table->RollbackTransaction();
      } catch (const std::exception&) {
      }
    }
    // A failure to unlock is swallowed, so the rethrow reports the error that stopped the start.
    try {
      if (!GetIsRemote()) FLocks->TransUnlockDataDirectory();
    } catch (const std::exception&) {
    }
    FInTransaction = false;
    throw;
  }
}

void TDataDirectory::CommitTransaction(bool forceFlush, bool releaseLocks, bool noRemoteCall) {
  if (FReadOnly || !FInTransaction) return;
  if (GetIsRemote() && !noRemoteCall) RemoteCommitTransaction(forceFlush, releaseLocks);
  if (FRestrictedTransaction) {
    // Tables commit in reverse lock order, highest table id first.
    for (auto it = FTransactionDataTableList.rbegin(); it != FTransactionDataTableList.rend(); ++it)
      (*it)->CommitTransaction(forceFlush, releaseLocks);
  } else {
    // The write lock covers every table's commit. On a failure it is released before the rethrow,
    // while FInTransaction stays true, so a rollback can still follow.
    if (!GetIsRemote()) FLocks->TransWriteLockDataDirectory();
    try {
      for (auto it = FDataTableList.rbegin(); it != FDataTableList.rend(); ++it)
        (*it)->CommitTransaction(forceFlush, releaseLocks);
    } catch (...) {
      if (!GetIsRemote()) FLocks->TransWriteUnlockDataDirectory();
      throw;
    }
    if (!GetIsRemote()) {
      FLocks->TransWriteUnlockDataDirectory();
      if (releaseLocks) FLocks->TransUnlockDataDirectory();
    }
  }
  // When releaseLocks is false, the tables are committed but the transaction stays open, its lock
  // and table list are kept, and no commit trigger fires; a later commit or rollback ends it.
  if (!releaseLocks) return;
  FInTransaction = false;
  FRestrictedTransaction = false;
  FTransactionDataTableList.clear();
  DoTransactionTrigger(ttCommit, nullptr);
  CloseUnusedTables();
}

void TDataDirectory::RollbackTransaction(bool noRemoteCall) {
  if (FReadOnly || !FInTransaction) return;
  if (GetIsRemote() && !noRemoteCall) RemoteRollbackTransaction();
  if (FRestrictedTransaction) {
    for (auto it = FTransactionDataTableList.rbegin(); it != FTransactionDataTableList.rend(); ++it)
      (*it)->RollbackTransaction();
  } else {
    for (auto it = FDataTableList.rbegin(); it != FDataTableList.rend(); ++it) (*it)->RollbackTransaction();
    // The directory lock is released only after every table has rolled back.
    if (!GetIsRemote()) FLocks->TransUnlockDataDirectory();
  }
  // The state is cleared before the trigger runs, so its handlers see no open transaction.
  FInTransaction = false;
  FRestrictedTransaction = false;
  FTransactionDataTableList.clear();
  DoTransactionTrigger(ttRollback, nullptr);
  CloseUnusedTables();
}

void TDataDirectory::CheckTransaction() {
  // Ends any open transaction by committing it with a forced flush and released locks; the remote
  // call is not suppressed.
  if (FInTransaction) CommitTransaction(true, true, false);
}

}  // namespace trelsa

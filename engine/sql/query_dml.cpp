// INSERT, UPDATE and DELETE through the target table's cursor, row by row inside a transaction of
// their own (committed every so many rows) unless the caller holds one; and START TRANSACTION,
// ROLLBACK and COMMIT.
#include <algorithm>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/evalconvert.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/sql/query_internal.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// A value as text for a message: strings as they are, other types through their text form.
std::string EvaluatedText(const TExpToken* t) {
  if (t->GetIsNull()) return std::string();
  const uint8_t type = t->GetDataType();
  if (type == ftString || type == ftBlob) return t->StringValue();
  std::vector<uint8_t> buffer(std::max<size_t>(static_cast<size_t>(std::max(t->GetDataSize(), 0)), 600) + 1, 0);
  const size_t available = std::min<size_t>(static_cast<size_t>(std::max(t->GetDataSize(), 0)),
                                            static_cast<size_t>(t->ValueBufferSize()));
  if (available > 0) std::memcpy(buffer.data(), t->Value(), available);
  if (!ConvertFieldValue(type, static_cast<uint16_t>(available), t->GetDataDecimals(), ftString, 513, 0, buffer.data()))
    return t->GetTokenLiteral();
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

}  // namespace

// The transaction of INSERT ... SELECT, UPDATE and DELETE: its own, restricted to the target and
// committed every interval, unless the caller's transaction is open.
class TStatementTransaction {
 public:
  explicit TStatementTransaction(TDataQuery& query)
      : Q(query), FTarget(*query.GetMasterSourceTable()), FDirectory(FTarget.FDataDirectory) {}

  void Begin() {
    FOwn = !FDirectory->GetInTransaction();
    if (FOwn) {
      if (Q.FCommitIntervalSet) {
        FInterval = Q.FCommitInterval;
      } else {
        const TDataEngine& engine = Q.GetDataSession()->GetDataEngine();
        const size_t recordSize = std::max<size_t>(FTarget.FDataCursor->GetTable()->GetPhysicalRecordSize(), 1);
        FInterval = static_cast<int32_t>(std::min<int64_t>(
            2 * static_cast<int64_t>(engine.GetMaxDataBufferSize()) / static_cast<int64_t>(recordSize),
            engine.GetMaxDataBufferCount()));
      }
      if (!Q.FTransactionTables) Q.FTransactionTables = std::make_unique<rtl::TStringList>();
      Q.FTransactionTables->Clear();
      Q.FTransactionTables->Add(FTarget.FTableName);
      FDirectory->StartTransaction(false, Q.FTransactionTables.get());
      FStarted = true;
    } else {
      FInterval = Q.FCommitIntervalSet ? Q.FCommitInterval : 0;
    }
  }

  void RowWritten(int32_t count) {
    const bool due = FInterval > 0 && count % FInterval == 0;
    if (!FOwn) Q.FRowsAffected = count;
    if (due) {
      // The work so far is kept; the transaction and its locks go on.
      FDirectory->CommitTransaction(Q.FCommitFlush, false, false);
      FTarget.FDataCursor->SynchLastUpdateStamps();
      Q.FRowsAffected = count;
    }
  }

  // An own transaction is committed, or rolled back after an abort (the intermediate commits stay).
  void End(int32_t count, bool aborted) {
    if (!FStarted) {
      if (!aborted) Q.FRowsAffected = count;
      return;
    }
    FStarted = false;
    if (aborted) {
      FDirectory->RollbackTransaction(false);
      return;
    }
    FDirectory->CommitTransaction(Q.FCommitFlush, true, false);
    Q.FRowsAffected = count;
  }

  ~TStatementTransaction() {
    if (!FStarted) return;
    try {
      FDirectory->RollbackTransaction(false);
    } catch (const std::exception&) {
      // The failure that brought us here is the one reported.
    }
  }
  TStatementTransaction(const TStatementTransaction&) = delete;
  TStatementTransaction& operator=(const TStatementTransaction&) = delete;

 private:
  TDataQuery& Q;
  TSourceTable& FTarget;
  TDataDirectory* FDirectory;
  bool FOwn = false;
  bool FStarted = false;
  int32_t FInterval = 0;
};

namespace {

// From this many candidate rows on, INSERT ... SELECT, UPDATE and DELETE lock the whole table instead
// of each record:
// the operating system checks every new record lock against all the locks held on the file, so a
// transaction that locks n records one by one costs O(n^2).
constexpr int64_t kTableLockRows = 256;

// The table lock of a many-row INSERT ... SELECT, UPDATE or DELETE, taken only when it is free at
// once (another process editing a record keeps it from us, and the statement then locks record by
// record), and given back at the end (inside a transaction it stays until the transaction ends, as
// the record locks would have).
class TStatementTableLock {
 public:
  TStatementTableLock(TDataCursor& cursor, int64_t candidates) : C(cursor) {
    if (candidates < kTableLockRows || C.GetIsRemote() || C.GetExclusive() || C.GetMarkedReadOnly() ||
        C.TableIsLocked())
      return;
    TDataSession* session = C.GetDataSession();
    if (session == nullptr) return;
    const uint8_t retries = session->GetLockRetries();
    session->SetLockRetries(0);
    try {
      C.LockTable();
      FLocked = C.TableIsLocked();
    } catch (const ETRELSAEngineError& e) {
      // Held elsewhere (or this table object holds record locks): record by record, as without it.
      if (e.ErrorCode() != TRELSA_LOCKED) {
        session->SetLockRetries(retries);
        throw;
      }
    }
    session->SetLockRetries(retries);
  }
  ~TStatementTableLock() {
    if (!FLocked || !C.GetIsOpen() || !C.TableIsLocked()) return;
    try {
      C.UnlockTable();
    } catch (const std::exception&) {
      // The lock goes with the transaction or the table at the latest.
    }
  }
  TStatementTableLock(const TStatementTableLock&) = delete;
  TStatementTableLock& operator=(const TStatementTableLock&) = delete;

 private:
  TDataCursor& C;
  bool FLocked = false;
};

}  // namespace

void TDataQuery::SetNoChangeDetection(bool value) {
  const TSourceTable* target = GetMasterSourceTable();
  for (auto& table : FSourceTables) {
    if (table->FDataCursor == nullptr || table->FDataDirectory != target->FDataDirectory ||
        CompareTextNoCase(table->FTableName, target->FTableName) != 0)
      continue;
    table->FDataCursor->SetNoCursorChangeDetection(value);
  }
}

void TDataQuery::StoreValue(size_t index, TExpToken* value, uint8_t* record, bool update) {
  using namespace sqlq;
  TDataCursor& cursor = *GetMasterSourceTable()->FDataCursor;
  const TUpdateField& f = *FUpdateFields[index];
  const TFieldDefinition& d = CursorField(cursor, f.FFieldNum);
  if (d.DataType == ftBlob) {
    if (value->GetIsNull()) {
      if (update)
        WriteBlob(cursor, d, record, nullptr, 0, true);
      else
        SetFieldNull(d, record);
      return;
    }
    int32_t size = std::max(value->GetDataSize(), 0);
    if (value->GetDataType() == ftString || (value->GetDataType() == ftBlob && value->GetSubType() == stMemo))
      size = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(value->Value()), static_cast<size_t>(size)));
    WriteBlob(cursor, d, record, value->Value(), size, true);
    return;
  }
  if (value->GetIsNull()) {
    SetFieldNull(d, record);
    return;
  }
  const size_t available = std::min<size_t>(static_cast<size_t>(std::clamp(value->GetDataSize(), 0, 513)),
                                            static_cast<size_t>(value->ValueBufferSize()));
  // Kept from row to row: a value is stored for every row written.
  thread_local std::vector<uint8_t> bytes;
  bytes.assign(std::max<size_t>({available, d.DataSize, 64}) + 1, 0);
  if (available > 0) std::memcpy(bytes.data(), value->Value(), available);
  if (value->GetDataType() != d.DataType &&
      !ConvertFieldValue(value->GetDataType(), static_cast<uint16_t>(available), value->GetDataDecimals(), d.DataType,
                         d.DataSize, d.DataDecimals, bytes.data()))
    ExecuteError("Internal error: type mismatch between column " + f.FFieldName + " and constant value " +
                 EvaluatedText(value) + (update ? " in UPDATE statement" : " in INSERT statement"));
  PutFieldValue(cursor, d, record, bytes.data());
}

void TDataQuery::ExecuteInsertValues() {
  FRowsAffected = 0;
  TSourceTable& target = *GetMasterSourceTable();
  TDataCursor& cursor = *target.FDataCursor;
  std::vector<uint8_t>& work = target.FCurRecordBuffer;
  struct TFreeBlobs {
    TDataCursor& C;
    ~TFreeBlobs() {
      if (C.GetOpenBlobCount() > 0) C.FreeAllBlobs(true, true);
    }
  } freeBlobs{cursor};
  cursor.InitRecord(work.data());
  const uint32_t locale = static_cast<uint32_t>(FLocaleID);
  for (size_t i = 0; i < FUpdateValues.size(); ++i) {
    TExpToken* value = FUpdateValues[i]->FExpressionTokens.get();
    EvaluateExpression(value, nullptr, this, nullptr, locale);
    StoreValue(i, value, work.data(), false);
  }
  cursor.AppendRecord(work.data(), true, true, false, false, false);
  FRowsAffected = 1;
}

bool TDataQuery::ExecuteInsertSelect() {
  TSourceTable& target = *GetMasterSourceTable();
  TDataCursor& cursor = *target.FDataCursor;
  TDataQuery& select = *FSubQueries.front();
  TDataCursor& source = *select.FResultTable;
  TSourceTable* selectDriver = select.GetMasterSourceTable();
  if (select.FLiveResult && selectDriver != nullptr && selectDriver->FCurRecordBuffer.empty())
    selectDriver->InitializeCurRecordBuffer();
  std::vector<uint8_t>& work = target.FCurRecordBuffer;
  std::vector<uint8_t> row(source.GetRecordSize());
  struct TFreeBlobs {
    TDataCursor& C;
    ~TFreeBlobs() {
      if (C.GetOpenBlobCount() > 0) C.FreeAllBlobs(true, true);
    }
  } freeBlobs{cursor};
  TStatementTransaction transaction(*this);
  transaction.Begin();
  FRowsAffected = 0;
  int32_t count = 0;
  const int64_t total = source.GetRecordCount();
  // Each appended record is locked while it is written: many rows take the table lock instead.
  TStatementTableLock tableLock(cursor, total);
  const int32_t step = std::max<int32_t>(GetProgressPercent(), 1);
  int32_t lastPercent = 0;
  int64_t read = 0;
  const uint32_t locale = static_cast<uint32_t>(select.FLocaleID);
  source.SetToBegin();
  while (!FAborted && source.GetNextRecord(row.data()) == 0) {
    ++read;
    const int64_t percent = total <= 0 ? 100 : std::min<int64_t>(read * 100 / total, 100);
    if (percent >= lastPercent + step) {
      lastPercent = static_cast<int32_t>(percent);
      bool abort = false;
      FQueryStatement->DoAbortProgress(static_cast<uint16_t>(percent), abort);
      if (abort) {
        FAborted = true;
        break;
      }
    }
    if (TDataCursor::GetRecordStatus(row.data()) == 1) continue;
    if (select.FLiveResult) selectDriver->FCurRecordBuffer = row;
    cursor.InitRecord(work.data());
    for (size_t i = 0; i < FUpdateValues.size(); ++i) {
      TExpToken* value = FUpdateValues[i]->FExpressionTokens.get();
      if (select.FLiveResult)
        EvaluateExpression(value, nullptr, &select, SourceFieldReader, locale);
      else
        EvaluateExpression(value, row.data(), &select, ResultRowReader, locale);
      StoreValue(i, value, work.data(), false);
    }
    cursor.AppendRecord(work.data(), true, true, false, false, false);
    ++count;
    transaction.RowWritten(count);
    if (select.FLiveResult) select.ReleaseSourceBlobs();
  }
  transaction.End(count, FAborted);
  if (!FAborted && lastPercent != 100) {
    bool abort = false;
    FQueryStatement->DoAbortProgress(100, abort);
  }
  return !FAborted;
}

bool TDataQuery::ExecuteUpdate(bool deleting) {
  if (FWhereExpressionTokens) {
    WriteWhereHeader();
    AddWhereFilters(1);
  }
  if (HasJoins()) OptimizeJoinOrder();
  if (FWhereExpressionTokens) AddWhereFilters(0);
  // UPDATE and DELETE show their scan expressions even without a plan.
  WriteScanPlan(true);

  TSourceTable& target = *GetMasterSourceTable();
  TDataCursor& cursor = *target.FDataCursor;
  // Physical order: a rewritten record keeps its place, so no row is skipped or met twice.
  cursor.SetIndexPos(kPhysicalOrderPos);
  struct TFreeBlobs {
    TDataCursor& C;
    ~TFreeBlobs() {
      if (C.GetOpenBlobCount() > 0) C.FreeAllBlobs(true, true);
    }
  } freeBlobs{cursor};
  TStatementTransaction transaction(*this);
  transaction.Begin();
  SetNoChangeDetection(true);
  struct TDetection {
    TDataQuery& Q;
    ~TDetection() {
      try {
        Q.SetNoChangeDetection(false);
      } catch (const std::exception&) {
        // Only a flag of cursors that exist is set back.
      }
    }
  } detection{*this};
  FRowsAffected = 0;
  int32_t count = 0;
  int32_t lastUpdated = 0;
  const bool joins = HasJoins();
  const uint32_t locale = static_cast<uint32_t>(FLocaleID);
  std::vector<uint8_t>& work = target.FCurRecordBuffer;
  TStatementTableLock tableLock(cursor, cursor.GetRecordCount());
  TCandidateLoop loop(*this);
  while (loop.Fetch()) {
    if (!ScanQualifies()) continue;
    if (deleting) {
      cursor.DeleteRecord(work.data(), false);
      ++count;
      transaction.RowWritten(count);
      loop.CurrentDeleted();
      continue;
    }
    const int32_t physical = cursor.GetPhysicalRecordNumber();
    if (!joins && physical == lastUpdated) continue;
    // The candidate row is the work record: a SET value reads the columns assigned before it.
    const uint16_t status = cursor.GetCurrentRecord(work.data(), true);
    if (status != 0) RaiseCursorError(status, cursor.GetProperTableName());
    try {
      for (size_t i = 0; i < FUpdateValues.size(); ++i) {
        TExpToken* value = FUpdateValues[i]->FExpressionTokens.get();
        EvaluateExpression(value, nullptr, this, SourceFieldReader, locale);
        StoreValue(i, value, work.data(), true);
      }
      cursor.ModifyRecord(work.data(), true, false, false);
    } catch (...) {
      cursor.CancelRecord();
      throw;
    }
    cursor.GetCurrentRecord(work.data(), false);
    lastUpdated = physical;
    ++count;
    transaction.RowWritten(count);
    // A row the change takes out of an optimised WHERE leaves the cursor's filtered set, and the
    // cursor's place then stands on the next candidate, as after a delete: read it from there
    // (a row still in the set comes back once and is skipped as the last one updated).
    if (!joins) loop.CurrentDeleted();
  }
  transaction.End(count, FAborted);
  loop.Finish();
  return !FAborted;
}

void TDataQuery::ExecuteTransactionStatement() {
  TDataDirectory* directory = GetDataDirectory();
  const std::string name = FQueryStatement->GetProperDataDirectoryName();
  switch (FQueryType) {
    case skStartTransaction:
      if (directory->GetInTransaction()) ExecuteError("Transaction already in progress for " + name + " database");
      directory->StartTransaction(false, FTransactionTables && FTransactionTables->GetCount() > 0
                                             ? FTransactionTables.get()
                                             : nullptr);
      break;
    case skRollback:
      if (!directory->GetInTransaction()) ExecuteError("No transaction in progress for " + name + " database");
      directory->RollbackTransaction(false);
      break;
    case skCommit:
      if (!directory->GetInTransaction()) ExecuteError("No transaction in progress for " + name + " database");
      directory->CommitTransaction(FCommitFlush, true, false);
      break;
    default:
      break;
  }
}

}  // namespace trelsa

// Running SELECT: the previous execution's filters dropped, the candidate rows read through the
// joins and tested against the scan expressions, result rows built and aggregated on the fly into
// the result table by one of five generators, then merged with UNION, INTERSECT and EXCEPT partners
// and cut to the row limit.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_bulkappend.h"
#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/core/filters/filtercompile.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/localecompare.h"
#include "engine/sql/query_internal.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// Gives a source table's read lock back when the scope ends; a failure there is not reported (the
// lock goes with the table at the latest, and what ended the scope is what is reported).
template <class F>
struct TLockGiveBack {
  F GiveBack;
  ~TLockGiveBack() {
    try {
      GiveBack();
    } catch (const std::exception&) {
    }
  }
};
template <class F>
TLockGiveBack(F) -> TLockGiveBack<F>;

// Rows that go into an emptied result without a look at it fill it in one pass when the result
// allows (see TBulkAppend): each record goes to its slot, each index is built from its sorted keys
// at the end. Otherwise each row is appended with AppendRecord's flags as given. The first few rows
// are held back: a result of so few rows is appended row by row, which costs less than the fill's
// own start and end.
class TResultFill {
 public:
  TResultFill(TDataCursor& result, bool setRecordHash)
      : FResult(result), FSetRecordHash(setRecordHash), FBulk(TBulkAppend::Applies(result)) {}
  void Append(uint8_t* row, bool refreshFilter) {
    if (FFill) {
      FFill->Append(row);
    } else if (!FBulk) {
      FResult.AppendRecord(row, refreshFilter, FSetRecordHash, true, true, false);
    } else if (FHeld.size() < kFewRows) {
      FHeld.push_back({std::vector<uint8_t>(row, row + FResult.GetRecordSize()), refreshFilter});
    } else {
      FFill.emplace(FResult, FSetRecordHash, true, false);
      for (THeldRow& held : FHeld) FFill->Append(held.Row.data());
      FHeld.clear();
      FFill->Append(row);
    }
  }
  // Before anything reads the result; a fill not finished empties the result when it goes.
  void Finish() {
    if (FFill) FFill->Finish();
    for (THeldRow& held : FHeld)
      FResult.AppendRecord(held.Row.data(), held.RefreshFilter, FSetRecordHash, true, true, false);
    FHeld.clear();
  }

 private:
  static constexpr size_t kFewRows = 4;
  struct THeldRow {
    std::vector<uint8_t> Row;
    bool RefreshFilter;
  };
  TDataCursor& FResult;
  bool FSetRecordHash;
  bool FBulk;
  std::vector<THeldRow> FHeld;
  std::optional<TBulkAppend> FFill;
};

// The value of one field of a record into a node: strings as their text, BLOBs whole (a memo with
// a terminating zero), other types as stored; the node's NULL flag is the field's.
void ReadRecordField(TDataCursor& cursor, const TFieldDefinition& d, const uint8_t* record, TExpToken* t) {
  using namespace sqlq;
  const bool isNull = FieldIsNull(d, record);
  if (d.DataType == ftBlob) {
    const bool memo = d.SubType == stMemo;
    const std::string data = isNull ? std::string() : ReadBlob(cursor, d, record);
    t->SetDataSize(static_cast<int32_t>(data.size()) + (memo ? 1 : 0));
    if (t->Value() != nullptr) {
      if (!data.empty()) std::memcpy(t->Value(), data.data(), data.size());
      if (memo) t->Value()[data.size()] = 0;
    }
  } else if (d.DataType == ftString) {
    const char* text = reinterpret_cast<const char*>(FieldValue(d, record));
    const size_t length = isNull ? 0 : strnlen(text, d.DataSize);
    t->SetDataSize(static_cast<int32_t>(length) + 1);
    if (length > 0) std::memcpy(t->Value(), text, length);
    t->Value()[length] = 0;
  } else {
    t->SetDataSize(d.DataSize);
    if (d.DataSize > 0) std::memcpy(t->Value(), FieldValue(d, record), d.DataSize);
  }
  t->SetIsNull(isNull);
}

// Positions a cursor in physical order on a record slot and reads it; false when the slot holds no
// live record any more.
bool ReadPhysicalRecord(TDataCursor& cursor, int32_t number, uint8_t* buffer) {
  cursor.SetToPhysicalRecord(number);
  if (cursor.GetPhysicalRecordNumber() != number) return false;
  cursor.RefreshCurrentRecord(0);
  return cursor.GetCurrentRecord(buffer, false) == 0 && TDataCursor::GetRecordStatus(buffer) == 0;
}

int64_t ReadInt(uint8_t type, const uint8_t* value) {
  if (type == ftDate || type == ftTime) {
    int32_t v = 0;
    std::memcpy(&v, value, 4);
    return v;
  }
  return ValueAsLargeInt(type, value);
}

void WriteInt(uint8_t type, uint8_t* dest, int64_t v) {
  if (type == ftLargeInt) {
    std::memcpy(dest, &v, 8);
  } else if (type == ftSmallInt) {
    const int16_t s = static_cast<int16_t>(v);
    std::memcpy(dest, &s, 2);
  } else if (type == ftWord) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(dest, &w, 2);
  } else {
    const int32_t i = static_cast<int32_t>(v);
    std::memcpy(dest, &i, 4);
  }
}

double ReadDouble(const uint8_t* value) {
  double d = 0;
  std::memcpy(&d, value, 8);
  return d;
}

void WriteDouble(uint8_t* dest, double v) { std::memcpy(dest, &v, 8); }

int32_t ReadInt32(const uint8_t* value) {
  int32_t v = 0;
  std::memcpy(&v, value, 4);
  return v;
}

bool IsInt32Type(uint8_t type) { return type == ftInteger || type == ftDate || type == ftTime; }

// The visible values of a result column as text for messages.
std::string ValueText(const TExpToken* t) {
  if (t->GetIsNull()) return std::string();
  if (t->GetDataType() == ftString || (t->GetDataType() == ftBlob && t->GetSubType() == stMemo))
    return t->StringValue();
  return t->GetTokenLiteral();
}

}  // namespace

// ---- Field readers ----

bool TDataQuery::SourceFieldReader(void* clientData, void* recordData, TExpToken* t) {
  (void)clientData;
  (void)recordData;
  TSourceTable* table = t->GetDataSource();
  if (table == nullptr || table->FCurRecordBuffer.empty() || table->FDataCursor == nullptr) {
    t->SetIsNull(true);
    return true;
  }
  const TFieldDefinition* d = table->FieldDefinition(t->GetFieldNumber());
  if (d == nullptr) {
    t->SetIsNull(true);
    return true;
  }
  ReadRecordField(*table->FDataCursor, *d, table->FCurRecordBuffer.data(), t);
  return true;
}

bool TDataQuery::ResultRowReader(void* clientData, void* recordData, TExpToken* t) {
  auto* query = static_cast<TDataQuery*>(clientData);
  TDataCursor* cursor = query->FResultTable;
  const TFieldDefinition* d = cursor != nullptr ? cursor->GetTable()->GetPhysicalFieldDefinition(t->GetFieldNumber()) : nullptr;
  if (d == nullptr || recordData == nullptr) {
    t->SetIsNull(true);
    return true;
  }
  ReadRecordField(*cursor, *d, static_cast<const uint8_t*>(recordData), t);
  return true;
}

// ---- The candidate rows ----

TCandidateLoop::TCandidateLoop(TDataQuery& query) : Q(query), FDriver(query.GetMasterSourceTable()) {
  FTotal = FDriver->FDataCursor->GetRecordCount();
  FStep = std::max<uint16_t>(Q.GetProgressPercent(), 1);
}

bool TCandidateLoop::Fetch() {
  Q.ReleaseSourceBlobs();
  if (Q.FAborted) return false;
  bool found;
  if (!FStarted) {
    FStarted = true;
    if (!ConstantScansHold()) return false;
    if (Q.StartDriverProbe()) FTotal = static_cast<int64_t>(FDriver->FProbeRecords.size());
    Q.HoldSourceReadLocks();
    found = FDriver->FirstRecordRead(jtNone);
  } else if (FRefresh) {
    FRefresh = false;
    found = FDriver->RefreshRecordRead();
  } else {
    found = FDriver->NextRecordRead();
  }
  if (!found) return false;
  Progress();
  return !Q.FAborted;
}

void TCandidateLoop::Finish() {
  if (!Q.FAborted && FLastPercent != 100) {
    bool abort = false;
    Q.FQueryStatement->DoAbortProgress(100, abort);
    FLastPercent = 100;
  }
}

bool TCandidateLoop::ConstantScansHold() {
  for (TExpToken* scan : {Q.FScanExpressionTokens.get(), Q.FTempScanExpressionTokens.get()}) {
    if (scan == nullptr || ContainsFieldToken(scan)) continue;
    EvaluateExpression(scan, nullptr, &Q, TDataQuery::SourceFieldReader, static_cast<uint32_t>(Q.FLocaleID));
    if (!sqlq::BooleanValue(scan)) return false;
  }
  return true;
}

void TCandidateLoop::Progress() {
  const int32_t record = FDriver->FLastRecordNumber;
  if (record == FLastRecord) return;
  FLastRecord = record;
  if (++FChanges < FNextReport) return;
  // Others may append meanwhile: the count can pass the total taken at the start.
  const int64_t percent = FTotal <= 0 ? 100 : std::min<int64_t>(FChanges * 100 / FTotal, 100);
  const int64_t due = percent < FLastPercent + FStep ? FLastPercent + FStep : percent + FStep;
  // The least count whose percentage reaches the next due one (none past 100).
  FNextReport = due > 100 ? INT64_MAX : FTotal <= 0 ? 0 : (due * FTotal + 99) / 100;
  if (percent < FLastPercent + FStep) return;
  FLastPercent = static_cast<int32_t>(percent);
  // Nobody to tell: the read locks need not be given back for a report that is not made.
  if (!Q.FQueryStatement->HasAbortProgressCallback()) return;
  bool abort = false;
  const std::vector<TSourceTable*> paused = Q.PauseSourceReadLocks();
  Q.FQueryStatement->DoAbortProgress(static_cast<uint16_t>(percent), abort);
  Q.ResumeSourceReadLocks(paused);
  if (abort) Q.FAborted = true;
}

void TDataQuery::HoldSourceReadLocks() {
  for (auto& table : FSourceTables)
    if (table->FDataCursor != nullptr && !table->FDataCursor->GetIsRemote() && !WritesTableOf(*table))
      table->HoldReadLock();
}

std::vector<TSourceTable*> TDataQuery::PauseSourceReadLocks() {
  std::vector<TSourceTable*> paused;
  for (auto& table : FSourceTables)
    if (table->FReadHeld) {
      table->ReleaseReadLock();
      paused.push_back(table.get());
    }
  return paused;
}

void TDataQuery::ResumeSourceReadLocks(const std::vector<TSourceTable*>& tables) {
  for (TSourceTable* table : tables) table->HoldReadLock();
}

bool TDataQuery::WritesTableOf(const TSourceTable& table) const {
  if (FQueryType == skSelect) return false;
  const TSourceTable* target = GetMasterSourceTable();
  return target != nullptr && target->FDataCursor != nullptr && table.FDataCursor != nullptr &&
         target->FDataCursor->GetTable() == table.FDataCursor->GetTable();
}

namespace {

bool IsProbedIntegerType(uint8_t type) {
  return type == ftSmallInt || type == ftInteger || type == ftWord || type == ftLargeInt;
}

// Group rows held in memory while a grouped result is generated, at most: this many times the
// engine's data buffer size, in bytes.
constexpr size_t kGatheredGroupBuffers = 256;
// The record ID at the end of a key of an index that is not unique.
constexpr int kRecordIDKeySize = 4;

// The driver's filters pass at most one record in this many: the passing records are read one by
// one rather than by the cursor, whose reading ahead would fetch the records between them.
constexpr int64_t kSparseDriverShare = 4;

// A constant of a field's integer type; false when the value does not fit it.
bool MakeIntegerConstant(uint8_t type, int64_t v, TExpToken& constant) {
  constant.SetTokenType(etCONST);
  constant.SetTokenOperator(eoCONST);
  constant.SetDataType(type);
  uint8_t bytes[8] = {};
  int32_t size = 0;
  switch (type) {
    case ftSmallInt: {
      if (v < INT16_MIN || v > INT16_MAX) return false;
      const int16_t x = static_cast<int16_t>(v);
      std::memcpy(bytes, &x, 2);
      size = 2;
      break;
    }
    case ftWord: {
      if (v < 0 || v > UINT16_MAX) return false;
      const uint16_t x = static_cast<uint16_t>(v);
      std::memcpy(bytes, &x, 2);
      size = 2;
      break;
    }
    case ftInteger: {
      if (v < INT32_MIN || v > INT32_MAX) return false;
      const int32_t x = static_cast<int32_t>(v);
      std::memcpy(bytes, &x, 4);
      size = 4;
      break;
    }
    default:
      std::memcpy(bytes, &v, 8);
      size = 8;
      break;
  }
  constant.SetDataSize(size);
  constant.SetIsNull(false);
  std::memset(constant.Value(), 0, static_cast<size_t>(constant.ValueBufferSize()));
  std::memcpy(constant.Value(), bytes, static_cast<size_t>(size));
  return true;
}

// The first "field IN (sub-select)" among the conjuncts that every candidate row must pass.
const TExpToken* FindDriverInCondition(const TExpToken* t, const TSourceTable* driver) {
  if (t == nullptr) return nullptr;
  if (t->GetTokenType() == etBINARY && t->GetTokenOperator() == eoAND) {
    if (const TExpToken* found = FindDriverInCondition(t->GetLeftExpToken(), driver)) return found;
    return FindDriverInCondition(t->GetRightExpToken(), driver);
  }
  if (t->GetTokenType() != etEXTBINARY || t->GetTokenOperator() != eoSUBIN || t->ArgumentCount() != 2) return nullptr;
  const TExpToken* outer = t->GetArgumentExpToken(0);
  const TExpToken* column = t->GetArgumentExpToken(1);
  if (outer == nullptr || column == nullptr || outer->GetTokenType() != etFIELD || outer->GetDataSource() != driver ||
      !IsProbedIntegerType(outer->GetDataType()) || column->GetSourceObject() == nullptr)
    return nullptr;
  return t;
}

}  // namespace

bool TDataQuery::StartDriverProbe() {
  TSourceTable* driver = GetMasterSourceTable();
  // Rows in the driver's physical order only, and nothing written meanwhile.
  if (FQueryType != skSelect || driver == nullptr || driver->FProbing || driver->FDataCursor->GetIsRemote() ||
      !driver->FDataCursor->GetIsPhysicalNavigation())
    return false;
  if (StartInProbe(*driver)) return true;
  // Few records pass the driver's filters: they are read one by one, as a join reads its target,
  // instead of reading ahead through the records between them.
  TDataCursor& cursor = *driver->FDataCursor;
  const int64_t used = cursor.GetTable()->GetPhysicalRecordsUsed();
  if (!cursor.HasActiveFilters() || cursor.GetFilterRecordCount() * kSparseDriverShare > used) return false;
  driver->HoldReadLock();
  std::vector<int32_t> records;
  records.reserve(static_cast<size_t>(cursor.GetFilterRecordCount()));
  const TDataBitmap& passing = cursor.GetFilterBitmap();
  int32_t record = 0;
  while (passing.NextBitSet(record)) records.push_back(record);
  driver->FProbeRecords = std::move(records);
  driver->FProbeCurrent = -1;
  driver->FProbing = true;
  return true;
}

bool TDataQuery::StartInProbe(TSourceTable& table) {
  TSourceTable* driver = &table;
  if (!FScanExpressionTokens) return false;
  const TExpToken* in = FindDriverInCondition(FScanExpressionTokens.get(), driver);
  if (in == nullptr) return false;
  const TExpToken* outer = in->GetArgumentExpToken(0);
  const TExpToken* column = in->GetArgumentExpToken(1);
  TDataQuery* sub = nullptr;
  for (auto& q : FSubQueries)
    if (q.get() == column->GetSourceObject() && q->FSubSelectType == TSubSelectType::stSubSelect) sub = q.get();
  if (sub == nullptr) return false;
  std::vector<int64_t> values;
  bool hasNull = false;
  if (!sub->SubSelectIntegerValues(column, values, hasNull)) return false;
  // Worth it while the probes touch a small share of the table; a scan reads it in order.
  TDataCursor& cursor = *driver->FDataCursor;
  const int64_t probes = static_cast<int64_t>(values.size()) + (hasNull ? 1 : 0);
  if (probes * 16 > cursor.GetTable()->GetPhysicalRecordsUsed()) return false;
  driver->HoldReadLock();
  // One walk over the index through the values' keys; a value the field's type cannot hold finds
  // nothing.
  std::sort(values.begin(), values.end());
  std::vector<int32_t> records;
  TExpToken constant;
  const uint8_t type = outer->GetDataType();
  auto value = [&](size_t i, const TExpToken*& token) {
    token = nullptr;
    if (i == values.size()) return true;
    token = &constant;
    return MakeIntegerConstant(type, values[i], constant);
  };
  if (!cursor.FindEqualKeyRecords(outer->GetFieldNumber(), values.size() + (hasNull ? 1 : 0), value, records)) {
    driver->ReleaseReadLock();
    return false;
  }
  driver->FProbeRecords = std::move(records);
  driver->FProbeCurrent = -1;
  driver->FProbing = true;
  return true;
}

namespace {

// A scan condition that is one "integer field [NOT] IN (sub-select)" answered from the sub-select's
// value counts and the field's bytes in the current record, without the evaluator. What does not
// change during an execution (the sub-select, the table, the field) is found once per execution;
// each row answers false when the evaluator must answer: the counts are not read yet (its first
// answer reads them), the value is NULL or does not fit the sub-select column's type.
TDataQuery::TRecordInScan MakeRecordInScan(const TDataQuery& query, const TExpToken* scan) {
  TDataQuery::TRecordInScan in;
  in.Scan = scan;
  if (!sqlq::IsSubSelectNode(scan) || scan->ArgumentCount() != 2) return in;
  const TExpToken* outer = scan->GetArgumentExpToken(0);
  const TExpToken* column = scan->GetArgumentExpToken(1);
  if (outer == nullptr || column == nullptr || outer->GetTokenType() != etFIELD) return in;
  const TSourceTable* table = outer->GetDataSource();
  if (table == nullptr || table->FDataCursor == nullptr) return in;
  const TDataQuery* sub = nullptr;
  for (const auto& q : query.FSubQueries)
    if (q.get() == column->GetSourceObject()) sub = q.get();
  // Whether the sub-select's result holds still depends on the statement's tables alone.
  if (sub == nullptr || sub->FSubSelectType != TSubSelectType::stSubSelect || !sub->SubSelectResultSettled())
    return in;
  const TFieldDefinition* d = table->FieldDefinition(outer->GetFieldNumber());
  if (d == nullptr || !IsProbedIntegerType(d->DataType) || d->DataType != outer->GetDataType()) return in;
  in.Sub = sub;
  in.Table = table;
  in.Field = d;
  in.In = scan->GetTokenOperator() == eoSUBIN;
  return in;
}

bool SubSelectInFromRecord(const TDataQuery::TRecordInScan& in, bool& holds) {
  using namespace sqlq;
  const TDataQuery* sub = in.Sub;
  if (sub == nullptr || !sub->FSubSelectProbesReady || !sub->FSubSelectIntegerProbes ||
      in.Table->FCurRecordBuffer.empty())
    return false;
  const uint8_t* record = in.Table->FCurRecordBuffer.data();
  if (FieldIsNull(*in.Field, record)) return false;
  const int64_t v = ValueAsLargeInt(in.Field->DataType, FieldValue(*in.Field, record));
  if (!FitsIntegerType(sub->FSubSelectIntegerType, v)) return false;
  const int64_t count = sub->SubSelectIntegerCount(v);
  holds = in.In ? count > 0 : count == 0;
  return true;
}

}  // namespace

bool TDataQuery::ScanQualifies() {
  const uint32_t locale = static_cast<uint32_t>(FLocaleID);
  TExpToken* const scans[2] = {FScanExpressionTokens.get(), FTempScanExpressionTokens.get()};
  if (!FFastScansReady) {
    for (size_t i = 0; i < 2; ++i) {
      FFastScans[i] = TFastLikeCondition::Make(scans[i], locale);
      FInScans[i] = MakeRecordInScan(*this, scans[i]);
    }
    FFastScansReady = true;
  }
  for (size_t i = 0; i < 2; ++i) {
    if (scans[i] == nullptr) continue;
    if (FFastScans[i]) {
      if (!FFastScans[i]->Holds()) return false;
      continue;
    }
    // The expressions were swapped since the first candidate: worked out again.
    if (FInScans[i].Scan != scans[i]) FInScans[i] = MakeRecordInScan(*this, scans[i]);
    if (bool holds = false; SubSelectInFromRecord(FInScans[i], holds)) {
      if (!holds) return false;
      continue;
    }
    EvaluateExpression(scans[i], nullptr, this, SourceFieldReader, locale);
    if (!sqlq::BooleanValue(scans[i])) return false;
  }
  return true;
}

void TDataQuery::ReleaseSourceBlobs() {
  for (auto& table : FSourceTables)
    if (table->FDataCursor != nullptr && table->FDataCursor->GetOpenBlobCount() > 0)
      table->FDataCursor->FreeAllBlobs(true, true);
}

// ---- Execution entry of SELECT, INSERT, UPDATE and DELETE ----

namespace {

// A WHERE that is one "integer column = constant" on the only table, for plain rows: the records
// an index finds for the value are the candidates, read one by one, instead of a filter that builds
// and counts a bitmap of the whole table. The index's key range is the one the filter's bitmap
// would come from, so the rows are the same. Not when the plan is written: its lines describe the
// filter; and every other generator (counts, extremes, DISTINCT from an index) keeps the filter.
bool ProbeSingleEquality(TDataQuery& q) {
  if (q.GetGeneratePlan() || q.GetQueryType() != skSelect || q.FLiveResult || q.FIdentityOnly || q.FSingleRowResult ||
      q.FGroupedResult || q.FDistinctResult || q.FOrderByExistingIndex || q.FSourceTables.size() != 1 ||
      !q.FSubQueries.empty() || !q.FMergeQueries.empty() || q.FScanExpressionTokens || q.FTempScanExpressionTokens)
    return false;
  TSourceTable* driver = q.GetMasterSourceTable();
  if (driver == nullptr || driver->FDataCursor == nullptr || driver->FProbing || driver->FJoinScanTokens ||
      !driver->FJoins.empty())
    return false;
  TDataCursor& cursor = *driver->FDataCursor;
  if (cursor.GetIsRemote() || cursor.HasActiveFilters() || !cursor.GetIsPhysicalNavigation()) return false;
  const TExpToken* t = q.FWhereExpressionTokens.get();
  if (t == nullptr || (t->GetTokenType() != etBINARY && t->GetTokenType() != etCOMPARE) ||
      t->GetTokenOperator() != eoEQ)
    return false;
  const TExpToken* field = t->GetLeftExpToken();
  const TExpToken* value = t->GetRightExpToken();
  if (field != nullptr && field->GetTokenType() == etCONST) std::swap(field, value);
  if (field == nullptr || value == nullptr || field->GetTokenType() != etFIELD || value->GetTokenType() != etCONST ||
      field->GetDataSource() != driver || !IsProbedIntegerType(field->GetDataType()) ||
      !IsProbedIntegerType(value->GetDataType()) || value->GetIsNull())
    return false;
  // A value outside the column's type is left to the filter's comparison.
  TExpToken constant;
  if (!MakeIntegerConstant(field->GetDataType(), ReadInt(value->GetDataType(), value->Value()), constant))
    return false;
  std::vector<int32_t> records;
  if (!cursor.FindEqualKeyRecords(field->GetFieldNumber(), &constant, records)) return false;
  // Candidates in physical order, as the filtered walk gives them. Each is checked against the
  // condition as it is read: a record changed by another process while the table's read lock was
  // given back between stretches of reads is not taken on the index's word.
  std::sort(records.begin(), records.end());
  q.FTempScanExpressionTokens.reset(CopyExpTokens(t));
  driver->FProbeRecords = std::move(records);
  driver->FProbeCurrent = -1;
  driver->FProbing = true;
  return true;
}

}  // namespace

void TDataQuery::ResetSourceFilters() {
  FWhereCostSet = false;
  FTotalWhereCost = 0;
  for (auto& table : FSourceTables) {
    for (auto& join : table->FJoins) {
      join->DropJoinFilter();
      join->FScanTokensGenerated = false;
    }
  }
  for (auto& table : FSourceTables) table->StopProbing();
  // Only the filters of the last execution go: dropping a filter recounts the cursor's records.
  for (auto& table : FSourceTables) {
    std::vector<int32_t> handles;
    handles.swap(table->FWhereFilterHandles);
    if (table->FDataCursor != nullptr && table->FDataCursor->GetIsOpen())
      for (int32_t handle : handles) table->FDataCursor->DropFilter(handle);
    table->FEndOfTable = false;
  }
  // A live sub-select's result is its source table's cursor: the last run's IN filter would keep
  // restricting it.
  if (FSubSelectFilterHandle != 0 && FResultTable != nullptr && FResultTable->GetIsOpen())
    FResultTable->DropFilter(FSubSelectFilterHandle);
  FSubSelectFilterHandle = 0;
  FSubSelectParamTokens.clear();
  FSubSelectProbesReady = false;
  FSubSelectValuesRead = false;
  FSubSelectHasNull = false;
  FSubSelectIntegerProbes = false;
  FSubSelectIntegerCounts.clear();
  FSubSelectDenseCounts.clear();
  FSubSelectDenseBase = 0;
  FSubSelectProbeCounts.clear();
  FTempScanExpressionTokens.reset();
  FHasTempScanExpressions = false;
  for (auto& fast : FFastScans) fast.reset();
  FFastScansReady = false;
  FColumnCopies.clear();
  FColumnCopiesFor = nullptr;
}

void TDataQuery::ReverifyParameters() {
  TExpressionVerifier& verifier = Verifier();
  if (FQueryType == skSelect || FQueryType == skUpdate || FQueryType == skDelete) {
    VerifyWhere(true);
    VerifyScanExpressions(true);
    for (auto& table : FSourceTables) table->VerifyJoins(true);
  }
  if (FQueryType == skUpdate || (FQueryType == skInsert && FSubQueries.empty())) {
    for (auto& value : FUpdateValues) {
      verifier.SetFieldCallback(this, FQueryType == skInsert ? nullptr : SourceFieldCallback);
      verifier.VerifyExpression(value->FExpressionTokens.get(), false, true);
    }
  }
}

void TDataQuery::WriteTablesInvolved() {
  const bool plan = GetGeneratePlan();
  if (plan) {
    AddPlanLine("Tables Involved");
    AddPlanLine("---------------");
    AddPlanLine(std::string());
  }
  for (auto& table : FSourceTables) {
    table->FDataCursor->Refresh();
    if (plan)
      AddPlanLine(table->FTableName + " (" + table->FAliasName + ") table opened " +
                  (table->FDataCursor->GetExclusive() ? "exclusive" : "shared") + ", has " +
                  std::to_string(table->FDataCursor->GetRecordCount()) + " rows");
  }
  if (plan) AddPlanLine(std::string());
}

void TDataQuery::CheckExtraTables() {
  for (auto& table : FExtraTables) {
    if (table->FDataCursor == nullptr || !table->FDataCursor->GetIsOpen())
      ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->FDataCursor->Refresh();
  }
}

bool TDataQuery::ExecuteDataStatement(TDataCursor*& resultSet) {
  FAborted = false;
  ResetSourceFilters();
  // The rows are read by now: joins that probed their targets give back the read locks they held.
  struct TEndProbes {
    TDataQuery& Q;
    ~TEndProbes() {
      for (auto& table : Q.FSourceTables) {
        try {
          for (auto& join : table->FJoins) join->StopProbing();
          table->StopProbing();
        } catch (const std::exception&) {
          // The lock goes with the table at the latest; what ended the run is what is reported.
        }
      }
    }
  } endProbes{*this};
  if (!FQueryStatement->GetConstantParameters().empty()) ReverifyParameters();
  bool completed = true;
  switch (FQueryType) {
    case skSelect:
      // The source tables stay read-locked from here to the last row (given back as the rows are
      // read and around progress reports): the refresh, the filters and the reads that follow then
      // take no lock of their own, and all see the tables as they stand now.
      HoldSourceReadLocks();
      WriteTablesInvolved();
      CheckExtraTables();
      completed = ExecuteSelect();
      FRowsAffected = static_cast<int32_t>(FResultTable->GetRecordCount());
      resultSet = FResultTable;
      FIsOpen = true;
      break;
    case skInsert:
      if (FSubQueries.empty()) {
        ExecuteInsertValues();
      } else {
        WriteTablesInvolved();
        CheckExtraTables();
        completed = ExecuteInsertSelect();
      }
      break;
    case skUpdate:
    case skDelete:
      WriteTablesInvolved();
      CheckExtraTables();
      completed = ExecuteUpdate(FQueryType == skDelete);
      break;
    default:
      break;
  }
  return completed;
}

bool TDataQuery::ExecuteSelect() {
  if (!FLiveResult) return ExecuteCannedSelect();
  WriteResultSetPlan();
  if (FWhereExpressionTokens) {
    WriteWhereHeader();
    AddWhereFilters(0);
  }
  FResultTable->SetToBegin();
  return true;
}

void TDataQuery::SetResultIndex() {
  TDataCursor* result = FResultTable;
  if (FDistinctResult && !FGroupedResult)
    result->SetIndexName("Distinct");
  else if (FGroupedResult)
    FSingleRowResult ? result->SetIndexPos(0) : result->SetIndexName("GroupBy");
  else if (FSingleRowResult)
    result->SetIndexPos(0);
  else
    // Plain rows go in physical order: each append then finds its place again by record number
    // instead of by a key search. The result is read in its primary order afterwards.
    result->SetIndexPos(kPhysicalOrderPos);
}

bool TDataQuery::ExecuteCannedSelect() {
  WriteResultSetPlan();
  TDataCursor* result = FResultTable;
  result->DropFilter(0);
  // A first run finds the new table empty already.
  if (result->GetPhysicalRecordsUsed() > 0) result->EmptyTable();
  SetResultIndex();
  if (!FIdentityOnly) {
    const bool filtered = FWhereExpressionTokens && !ProbeSingleEquality(*this);
    if (filtered) {
      WriteWhereHeader();
      AddWhereFilters(1);
    }
    if (HasJoins() && !FOrderByExistingIndex) OptimizeJoinOrder();
    if (filtered) AddWhereFilters(0);
    WriteScanPlan(false);
    WriteJoinExecutionPlan();
  }
  bool completed;
  if (FIdentityOnly)
    completed = GenerateIdentityRow();
  else if (FSingleRowResult)
    completed = GenerateSingleRow();
  else if (FGroupedResult)
    completed = GenerateGroupedRows();
  else if (FDistinctResult)
    completed = GenerateDistinctRows();
  else
    completed = GeneratePlainRows();
  if (completed) MergeResults();
  result->ForceRefresh();
  result->SetIndexPos(0);
  result->SetToBegin();
  return completed;
}

// ---- Row limits ----

int32_t TDataQuery::RowLimit() const {
  // With merge partners the limit applies to the merged result.
  if (!FMergeQueries.empty()) return -1;
  int32_t limit = FMaxNumOfRows;
  if (FTopRows >= 0) limit = limit < 0 ? FTopRows : std::min(limit, FTopRows);
  return limit;
}

bool TDataQuery::RowLimitReached(int32_t count) const {
  const int32_t limit = RowLimit();
  return limit >= 0 && count >= limit;
}

void TDataQuery::TrimResult(int32_t limit) {
  if (limit < 0) return;
  TDataCursor* result = FResultTable;
  result->SetIndexPos(0);
  std::vector<uint8_t> buffer(result->GetRecordSize());
  while (result->GetRecordCount() > limit) {
    result->SetToEnd();
    if (result->GetPriorRecord(buffer.data()) != 0) break;
    result->DeleteRecord(buffer.data(), true);
  }
}

void TDataQuery::AppendTopRow(uint8_t* row, int32_t limit) {
  if (limit == 0) return;
  TDataCursor* result = FResultTable;
  const uint8_t saved = result->GetIndexPos();
  // Selecting an index costs a pass over the cursor's filters: only when it is not current yet.
  if (saved != 0) result->SetIndexPos(0);
  struct TRestore {
    TDataCursor* C;
    uint8_t P;
    ~TRestore() noexcept(false) {
      if (P != 0 && std::uncaught_exceptions() == 0) C->SetIndexPos(P);
    }
  } restore{result, saved};
  // The ORDER BY part of the key: all of it but the record ID at its end.
  const int prefix = result->GetKeySize() - 5;
  // A full result keeps the key of its last row: a row that does not sort before it is dropped
  // before anything else is done for it.
  if (FTopLastKey.size() == kKeyBufferSize) {
    FTopRowKey.resize(kKeyBufferSize);
    result->GetKeyValues(row, FTopRowKey.data());
    if (result->CompareKeys(FTopRowKey.data(), FTopLastKey.data(), prefix) >= 0) return;
  }
  // The last row in order, whose key decides whether a new row is kept.
  std::vector<uint8_t> last(result->GetRecordSize());
  auto rememberLast = [&] {
    FTopLastKey.assign(kKeyBufferSize, 0);
    FTopLastValueSet = false;
    result->SetToEnd();
    if (result->GetPriorRecord(last.data()) == 0) {
      result->GetKeyValues(last.data(), FTopLastKey.data());
      RememberTopLastValue(last.data());
    }
  };
  if (result->GetRecordCount() < limit) {
    result->AppendRecord(row, false, false, true, true, false);
    if (result->GetRecordCount() == limit) rememberLast();
    return;
  }
  result->CompareFind(row, static_cast<int>(std::min<size_t>(FOrderByFields.size(), 127)));
  const int64_t position = result->GetRecordNumber();
  if (position <= 0 || position > limit) return;
  result->AppendRecord(row, false, false, true, true, false);
  result->SetToEnd();
  if (result->GetPriorRecord(last.data()) == 0) result->DeleteRecord(last.data(), false);
  rememberLast();
}

namespace {

bool IsPlainNumber(uint8_t type) {
  return type == ftSmallInt || type == ftInteger || type == ftWord || type == ftLargeInt || type == ftFloat;
}

}  // namespace

void TDataQuery::PrepareTopShortcut() {
  FTopSourceField = nullptr;
  FTopLastValueSet = false;
  if (FHasExpressions || FSourceTables.size() != 1 || FOrderByFields.size() != 1 || !FMergeQueries.empty()) return;
  const TOrderByField& order = *FOrderByFields.front();
  const TResultField* column = nullptr;
  for (const auto& f : FResultFields)
    if (f->FResultNum == order.FFieldNum) column = f.get();
  TSourceTable* driver = GetMasterSourceTable();
  if (column == nullptr || column->FIsExpression || column->FCalculationType != rcNone ||
      column->FSourceTable != driver || driver->FProbing)
    return;
  const TFieldDefinition* source = driver->FieldDefinition(column->FFieldNum);
  const TFieldDefinition* target = FResultTable->GetTable()->GetPhysicalFieldDefinition(order.FFieldNum);
  if (source == nullptr || target == nullptr || !IsPlainNumber(source->DataType) ||
      source->DataType != target->DataType || driver->FCurRecordBuffer.size() < source->Offset + 1u + source->DataSize)
    return;
  FTopSourceField = source;
  FTopResultOffset = target->Offset;
  FTopDescending = order.FDescending;
}

void TDataQuery::RememberTopLastValue(const uint8_t* lastRow) {
  FTopLastValueSet = false;
  if (FTopSourceField == nullptr || FTopResultOffset < 0 || lastRow[FTopResultOffset] == 0) return;
  FTopLastValue = ValueAsFloat(FTopSourceField->DataType, lastRow + FTopResultOffset + 1);
  FTopLastValueSet = true;
}

bool TDataQuery::TopCandidateOutranked() const {
  if (!FTopLastValueSet) return false;
  const uint8_t* record = GetMasterSourceTable()->FCurRecordBuffer.data() + FTopSourceField->Offset;
  if (record[0] == 0) return false;
  const double value = ValueAsFloat(FTopSourceField->DataType, record + 1);
  // Rounding to double keeps the order of integers (never reverses it): a strict difference
  // holds for the exact values too.
  return FTopDescending ? value < FTopLastValue : value > FTopLastValue;
}

// ---- Building result rows ----

namespace {

// The texts of LIST columns: kept beside the row until the row is written, so that a row that only
// adds to its group never opens a BLOB of its own.
struct TListValue {
  bool Present = false;
  std::string Text;
};
thread_local std::vector<TListValue>* GListValues = nullptr;

// Stores a column's value of the current candidate, prepared for the column's calculation.
void StoreColumnValue(TDataQuery& query, TResultField& f, uint8_t* row, const TExpToken* value);

// A value converted to a result field's type; false when it does not convert.
bool ConvertToField(const TExpToken* value, const TFieldDefinition& d, std::vector<uint8_t>& out) {
  const size_t size = std::max<size_t>({static_cast<size_t>(std::max(value->GetDataSize(), 0)), d.DataSize, 64});
  out.resize(size + 1);
  std::fill(out.begin(), out.end(), 0);
  const size_t available = std::min<size_t>(static_cast<size_t>(std::max(value->GetDataSize(), 0)),
                                            static_cast<size_t>(value->ValueBufferSize()));
  if (available > 0) std::memcpy(out.data(), value->Value(), available);
  if (value->GetDataType() == d.DataType) return true;
  return ConvertFieldValue(value->GetDataType(), static_cast<uint16_t>(std::min<size_t>(available, 65535)),
                           value->GetDataDecimals(), d.DataType, d.DataSize, d.DataDecimals, out.data());
}

// Types whose value a column of the same type and size stores as the field's bytes, unchanged.
bool CopiesAsBytes(uint8_t type) {
  switch (type) {
    case ftInteger: case ftSmallInt: case ftWord: case ftLargeInt: case ftDate: case ftTime: case ftFloat:
    case ftTimeStamp:
      return true;
    default:
      return false;
  }
}

// A plain column of a source field of such a type takes the field's bytes, or NULL: what reading
// the field into a value and writing it to the column gives, without the value in between (a row
// is built for every candidate). Table null when the column is not such a copy.
TDataQuery::TColumnCopy ColumnCopyOf(const TDataQuery& query, const TResultField& f, const TExpToken* field) {
  TDataCursor& result = *query.FResultTable;
  if (field == nullptr || field->GetTokenType() != etFIELD) return {};
  const TSourceTable* table = field->GetDataSource();
  if (table == nullptr || table->FCurRecordBuffer.empty() || table->FDataCursor == nullptr) return {};
  const TFieldDefinition* source = table->FieldDefinition(field->GetFieldNumber());
  if (source == nullptr || !CopiesAsBytes(source->DataType)) return {};
  const TFieldDefinition& d = sqlq::CursorField(result, f.FResultNum);
  if (d.DataType != source->DataType || d.DataSize != source->DataSize || d.ExpressionField ||
      static_cast<size_t>(source->Offset) + 1 + source->DataSize > table->FCurRecordBuffer.size() ||
      static_cast<size_t>(d.Offset) + 1 + d.DataSize > result.GetRecordSize())
    return {};
  return {table, table->FDataCursor, &d, source->Offset, d.Offset, d.DataSize};
}

void ApplyColumnCopy(const TDataQuery::TColumnCopy& copy, uint8_t* row) {
  const uint8_t* from = copy.Table->FCurRecordBuffer.data() + copy.From;
  if (from[0] == 0) {
    sqlq::SetFieldNull(*copy.Result, row);
  } else {
    row[copy.To] = 1;
    std::memcpy(row + copy.To + 1, from + 1, copy.Size);
  }
}

}  // namespace

void TDataQuery::BuildResultRow(uint8_t* row) {
  FResultTable->InitRecord(row);
  CopySourceColumns(row);
  if (FHasExpressions) EvaluateColumnExpressions(row);
}

// The plain columns that take a source field's bytes, worked out once per execution: the conditions
// stay as they are while it runs.
void TDataQuery::PlanColumnCopies() {
  FColumnCopiesFor = FResultTable;
  FColumnCopies.assign(FResultFields.size(), TColumnCopy{});
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    const TResultField& f = *FResultFields[i];
    if (f.FIsExpression || f.FIsAggregateExpression || f.FCountAll || f.FCalculationType != rcNone) continue;
    const TExpToken* tree = f.FExpressionTokens.get();
    const TExpToken* field = tree != nullptr && tree->GetTokenType() == etFUNC ? tree->GetArgumentExpToken(0) : tree;
    FColumnCopies[i] = ColumnCopyOf(*this, f, field);
  }
}

// The plain columns and the aggregates of a field: the field's value prepared for the column's
// calculation (widened for sums, squared for STDDEV, 1 or 0 for COUNT).
void TDataQuery::CopySourceColumns(uint8_t* row) {
  if (FColumnCopiesFor != FResultTable || FColumnCopies.size() != FResultFields.size()) PlanColumnCopies();
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    TResultField& f = *FResultFields[i];
    if (f.FIsExpression || f.FIsAggregateExpression) continue;
    // A byte copy as planned; any other column, and a copy whose table was opened again since the
    // plan, through the field's value, which gives the same bytes.
    const TColumnCopy& copy = FColumnCopies[i];
    if (copy.Table != nullptr && copy.Table->FDataCursor == copy.Cursor && !copy.Table->FCurRecordBuffer.empty()) {
      ApplyColumnCopy(copy, row);
      continue;
    }
    if (f.FCountAll) {
      const TFieldDefinition& d = sqlq::CursorField(*FResultTable, f.FResultNum);
      const int32_t one = 1;
      sqlq::PutFieldValue(*FResultTable, d, row, reinterpret_cast<const uint8_t*>(&one));
      continue;
    }
    TExpToken* tree = f.FExpressionTokens.get();
    TExpToken* field = tree != nullptr && tree->GetTokenType() == etFUNC ? tree->GetArgumentExpToken(0) : tree;
    if (field == nullptr) continue;
    SourceFieldReader(this, nullptr, field);
    StoreColumnValue(*this, f, row, field);
  }
}

void TDataQuery::EvaluateColumnExpressions(uint8_t* row) {
  const uint32_t locale = static_cast<uint32_t>(FLocaleID);
  for (auto& column : FResultFields) {
    TResultField& f = *column;
    if (!f.FIsExpression || f.FIsAggregateExpression || !f.FExpressionTokens) continue;
    TExpToken* tree = f.FExpressionTokens.get();
    EvaluateExpression(tree, nullptr, this, SourceFieldReader, locale);
    StoreColumnValue(*this, f, row, tree);
  }
}

namespace {

void StoreColumnValue(TDataQuery& query, TResultField& f, uint8_t* row, const TExpToken* value) {
  using namespace sqlq;
  TDataCursor& result = *query.FResultTable;
  const TFieldDefinition& d = CursorField(result, f.FResultNum);
  if (f.FCalculationType == rcCount) {
    // A COUNT counts the values that are there: never NULL itself.
    const int32_t n = value->GetIsNull() ? 0 : 1;
    PutFieldValue(result, d, row, reinterpret_cast<const uint8_t*>(&n));
    return;
  }
  if (value->GetIsNull()) {
    SetFieldNull(d, row);
    return;
  }
  if (d.DataType == ftBlob) {
    int32_t size = std::max(value->GetDataSize(), 0);
    const bool text = value->GetDataType() == ftString || (value->GetDataType() == ftBlob && value->GetSubType() == stMemo);
    if (text) size = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(value->Value()), static_cast<size_t>(size)));
    if (f.FCalculationType == rcList) {
      if (GListValues != nullptr && f.FResultNum <= GListValues->size()) {
        TListValue& slot = (*GListValues)[f.FResultNum - 1];
        slot.Present = true;
        slot.Text.assign(reinterpret_cast<const char*>(value->Value()), static_cast<size_t>(size));
      }
      return;
    }
    WriteBlob(result, d, row, value->Value(), size, false);
    return;
  }
  // Kept from row to row: a row is built for every candidate.
  thread_local std::vector<uint8_t> bytes;
  if (f.FCalculationType == rcStdDev) {
    thread_local std::vector<uint8_t> asFloat;
    TFieldDefinition floatField;
    floatField.DataType = ftFloat;
    floatField.DataSize = 8;
    if (!ConvertToField(value, floatField, asFloat))
      query.ExecuteError("Internal error: type mismatch in STDDEV of column " + f.FResultName);
    const double x = ReadDouble(asFloat.data());
    const double square = x * x;
    PutFieldValue(result, CursorField(result, f.FSumNum), row, asFloat.data());
    PutFieldValue(result, d, row, reinterpret_cast<const uint8_t*>(&square));
    const int32_t one = 1;
    PutFieldValue(result, CursorField(result, f.FCountNum), row, reinterpret_cast<const uint8_t*>(&one));
    return;
  }
  if (!ConvertToField(value, d, bytes))
    query.ExecuteError("Internal error: type mismatch between column " + f.FResultName + " and value " + ValueText(value));
  PutFieldValue(result, d, row, bytes.data());
  if (f.FCalculationType == rcAvg) {
    const int32_t one = 1;
    PutFieldValue(result, CursorField(result, f.FCountNum), row, reinterpret_cast<const uint8_t*>(&one));
    if (f.FAvgSumNum != 0) {
      const int64_t sum = ReadInt(d.DataType, bytes.data());
      PutFieldValue(result, CursorField(result, f.FAvgSumNum), row, reinterpret_cast<const uint8_t*>(&sum));
    }
  }
}

[[noreturn]] void TooLarge(TDataQuery& query, const TResultField& f) {
  query.ExecuteError("Aggregate value too large for column " + f.FResultName);
}

// group := group + new, by the column's type; sums that pass the column's range are refused.
void AddValues(TDataQuery& query, const TResultField& f, uint8_t type, uint8_t decimals, uint8_t* group,
               const uint8_t* added) {
  if (IsInt32Type(type) || type == ftLargeInt || type == ftSmallInt || type == ftWord) {
    const int64_t a = ReadInt(type, group);
    const int64_t b = ReadInt(type, added);
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) TooLarge(query, f);
    const bool fits = type == ftLargeInt || (type == ftSmallInt ? sum >= INT16_MIN && sum <= INT16_MAX
                                             : type == ftWord   ? sum >= 0 && sum <= UINT16_MAX
                                                                : sum >= INT32_MIN && sum <= INT32_MAX);
    if (!fits) TooLarge(query, f);
    WriteInt(type, group, sum);
  } else if (type == ftFloat || type == ftTimeStamp) {
    WriteDouble(group, ReadDouble(group) + ReadDouble(added));
  } else if (type == ftBCD) {
    const int64_t a = EvalRoundCurrency(decimals, ReadBCDCurrency(group));
    int64_t sum = 0;
    if (__builtin_add_overflow(a, ReadBCDCurrency(added), &sum)) TooLarge(query, f);
    WriteBCDCurrency(group, EvalRoundCurrency(decimals, sum), decimals);
  }
}

int CompareValues(const TFieldDefinition& d, const uint8_t* a, const uint8_t* b, int32_t locale) {
  switch (d.DataType) {
    case ftString:
      return LocaleCompareText(static_cast<uint32_t>(locale), reinterpret_cast<const char*>(a),
                               reinterpret_cast<const char*>(b), 0, false);
    case ftFloat:
    case ftTimeStamp: {
      const double x = ReadDouble(a), y = ReadDouble(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case ftBCD: {
      const int64_t x = ReadBCDCurrency(a), y = ReadBCDCurrency(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default: {
      const int64_t x = ReadInt(d.DataType, a), y = ReadInt(d.DataType, b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
  }
}

void SetNotNull(const TFieldDefinition& d, uint8_t* row) { row[d.Offset] = 1; }

}  // namespace

void TDataQuery::AccumulateAggregates(uint8_t* newRow, uint8_t* groupRow) {
  using namespace sqlq;
  TDataCursor& result = *FResultTable;
  for (auto& column : FResultFields) {
    TResultField& f = *column;
    if (f.FCalculationType == rcNone) continue;
    const TFieldDefinition& d = CursorField(result, f.FResultNum);
    if (f.FCalculationType == rcList) {
      if (GListValues == nullptr || f.FResultNum > GListValues->size()) continue;
      TListValue& added = (*GListValues)[f.FResultNum - 1];
      if (!added.Present) continue;
      // The separator goes between texts only, never in front of the first.
      int32_t current = 0;
      result.OpenBlob(f.FResultNum, groupRow, 2, true, true, current);
      const std::string text = current > 0 ? f.FListSeparator + added.Text : added.Text;
      if (!text.empty())
        result.PutBlob(f.FResultNum, groupRow, current, reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<int32_t>(text.size()), true);
      continue;
    }
    const bool newNull = FieldIsNull(d, newRow);
    uint8_t* group = FieldValue(d, groupRow);
    const uint8_t* added = FieldValue(d, newRow);
    switch (f.FCalculationType) {
      case rcCount:
        AddValues(*this, f, ftInteger, 0, group, added);
        SetNotNull(d, groupRow);
        continue;
      case rcSum:
      case rcRunSum:
        if (newNull) continue;
        AddValues(*this, f, d.DataType, d.DataDecimals, group, added);
        SetNotNull(d, groupRow);
        continue;
      case rcAvg: {
        if (newNull) continue;
        if (f.FAvgSumNum != 0) {
          const TFieldDefinition& s = CursorField(result, f.FAvgSumNum);
          AddValues(*this, f, ftLargeInt, 0, FieldValue(s, groupRow), FieldValue(s, newRow));
          SetNotNull(s, groupRow);
        } else {
          AddValues(*this, f, d.DataType, d.DataDecimals, group, added);
        }
        SetNotNull(d, groupRow);
        const TFieldDefinition& c = CursorField(result, f.FCountNum);
        AddValues(*this, f, ftInteger, 0, FieldValue(c, groupRow), FieldValue(c, newRow));
        SetNotNull(c, groupRow);
        continue;
      }
      case rcStdDev: {
        if (newNull) continue;
        WriteDouble(group, ReadDouble(group) + ReadDouble(added));
        SetNotNull(d, groupRow);
        const TFieldDefinition& c = CursorField(result, f.FCountNum);
        AddValues(*this, f, ftInteger, 0, FieldValue(c, groupRow), FieldValue(c, newRow));
        SetNotNull(c, groupRow);
        const TFieldDefinition& s = CursorField(result, f.FSumNum);
        WriteDouble(FieldValue(s, groupRow), ReadDouble(FieldValue(s, groupRow)) + ReadDouble(FieldValue(s, newRow)));
        SetNotNull(s, groupRow);
        continue;
      }
      case rcMin:
      case rcMax: {
        if (newNull) continue;
        const bool take = FieldIsNull(d, groupRow) ||
                          (f.FCalculationType == rcMin ? CompareValues(d, added, group, FLocaleID) < 0
                                                       : CompareValues(d, added, group, FLocaleID) > 0);
        if (take) {
          std::memcpy(group, added, d.DataSize);
          SetNotNull(d, groupRow);
        }
        continue;
      }
      default:
        continue;
    }
  }
}

void TDataQuery::FinishAggregates(uint8_t* row) {
  using namespace sqlq;
  TDataCursor& result = *FResultTable;
  for (auto& column : FResultFields) {
    TResultField& f = *column;
    const TFieldDefinition& d = CursorField(result, f.FResultNum);
    if (f.FCalculationType == rcAvg) {
      const TFieldDefinition& c = CursorField(result, f.FCountNum);
      const int32_t count = FieldIsNull(c, row) ? 0 : ReadInt32(FieldValue(c, row));
      if (f.FAvgSumNum != 0) {
        const TFieldDefinition& s = CursorField(result, f.FAvgSumNum);
        if (FieldIsNull(s, row)) continue;
        const int64_t sum = ReadInt(ftLargeInt, FieldValue(s, row));
        WriteInt(d.DataType, FieldValue(d, row), count == 0 ? 0 : sum / count);
        SetNotNull(d, row);
        continue;
      }
      if (FieldIsNull(d, row)) continue;
      uint8_t* value = FieldValue(d, row);
      switch (d.DataType) {
        case ftFloat:
        case ftTimeStamp:
          WriteDouble(value, count == 0 ? 0 : ReadDouble(value) / count);
          break;
        case ftBCD: {
          const int64_t currency = ReadBCDCurrency(value);
          const double average = count == 0 ? 0 : static_cast<double>(currency) / count;
          WriteBCDCurrency(value, EvalRoundCurrency(d.DataDecimals, static_cast<int64_t>(std::llround(average))),
                           d.DataDecimals);
          break;
        }
        default: {
          const int64_t sum = ReadInt(d.DataType, value);
          WriteInt(d.DataType, value, count == 0 ? 0 : sum / count);
          break;
        }
      }
    } else if (f.FCalculationType == rcStdDev) {
      const TFieldDefinition& s = CursorField(result, f.FSumNum);
      if (FieldIsNull(s, row)) continue;
      const TFieldDefinition& c = CursorField(result, f.FCountNum);
      const int32_t count = FieldIsNull(c, row) ? 0 : ReadInt32(FieldValue(c, row));
      const double sum = ReadDouble(FieldValue(s, row));
      const double squares = ReadDouble(FieldValue(d, row));
      const double q = count == 0 ? 0 : sum * sum / count;
      // Rounding can take the difference a little below zero.
      const double spread = std::max(squares - q, 0.0);
      WriteDouble(FieldValue(d, row), count <= 1 ? 0 : std::sqrt(spread / (count - 1)));
      SetNotNull(d, row);
    }
  }
}

void TDataQuery::EvaluateAggregateExpressions(uint8_t* row) {
  using namespace sqlq;
  const uint32_t locale = static_cast<uint32_t>(FLocaleID);
  TDataCursor& result = *FResultTable;
  for (auto& column : FResultFields) {
    TResultField& f = *column;
    if (!f.FIsAggregateExpression || !f.FExpressionTokens) continue;
    TExpToken* tree = f.FExpressionTokens.get();
    EvaluateExpression(tree, row, this, ResultRowReader, locale);
    const TFieldDefinition& d = CursorField(result, f.FResultNum);
    if (tree->GetIsNull()) {
      SetFieldNull(d, row);
      continue;
    }
    if (d.DataType == ftBlob) {
      int32_t size = std::max(tree->GetDataSize(), 0);
      if (tree->GetDataType() == ftString || tree->GetSubType() == stMemo)
        size = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(tree->Value()), static_cast<size_t>(size)));
      WriteBlob(result, d, row, tree->Value(), size, true);
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!ConvertToField(tree, d, bytes)) {
      SetFieldNull(d, row);
      continue;
    }
    PutFieldValue(result, d, row, bytes.data());
  }
}

// ---- The generators ----

namespace {

// The LIST texts of the row being built, installed for the generator's run.
class TListScope {
 public:
  explicit TListScope(const TDataQuery& query) : FSaved(GListValues) {
    FValues.resize(query.FResultFields.size());
    GListValues = &FValues;
  }
  ~TListScope() { GListValues = FSaved; }
  TListScope(const TListScope&) = delete;
  TListScope& operator=(const TListScope&) = delete;
  void Clear() {
    for (TListValue& v : FValues) {
      v.Present = false;
      v.Text.clear();
    }
  }
  std::vector<TListValue>& Values() { return FValues; }

 private:
  std::vector<TListValue>* FSaved;
  std::vector<TListValue> FValues;
};

// Writes the LIST texts kept beside a row into its BLOB fields.
void WriteLists(TDataQuery& query, uint8_t* row, const std::vector<TListValue>& values) {
  for (auto& column : query.FResultFields) {
    if (column->FCalculationType != rcList || column->FResultNum > values.size()) continue;
    const TListValue& v = values[column->FResultNum - 1];
    if (!v.Present) continue;
    const TFieldDefinition& d = sqlq::CursorField(*query.FResultTable, column->FResultNum);
    sqlq::WriteBlob(*query.FResultTable, d, row, reinterpret_cast<const uint8_t*>(v.Text.data()),
                    static_cast<int32_t>(v.Text.size()), false);
  }
}

// A result cursor's BLOBs left open by a row that was not written.
void FreeResultBlobs(TDataCursor& result) {
  if (result.GetOpenBlobCount() > 0) result.FreeAllBlobs(true, true);
}

}  // namespace

bool TDataQuery::GenerateIdentityRow() {
  TDataCursor& result = *FResultTable;
  std::vector<uint8_t> row(result.GetRecordSize());
  result.InitRecord(row.data());
  const int32_t identity = GetDataSession()->GetSessionLastAutoInc();
  sqlq::PutFieldValue(result, sqlq::CursorField(result, 1), row.data(), reinterpret_cast<const uint8_t*>(&identity));
  result.AppendRecord(row.data(), false, true, true, true, false);
  return true;
}

bool TDataQuery::GenerateSingleRow() {
  using namespace sqlq;
  TDataCursor& result = *FResultTable;
  std::vector<uint8_t> row(result.GetRecordSize()), accumulator(result.GetRecordSize());
  TListScope lists(*this);
  std::vector<TListValue> accumulated(FResultFields.size());
  result.InitRecord(accumulator.data());
  bool any = false;
  TSourceTable* driver = GetMasterSourceTable();
  if (FSimpleFunctionResult) {
    TResultField& f = *FResultFields.front();
    if (f.FCountAll) {
      const int32_t count = static_cast<int32_t>(driver->FDataCursor->GetRecordCount());
      PutFieldValue(result, CursorField(result, f.FResultNum), accumulator.data(),
                    reinterpret_cast<const uint8_t*>(&count));
      any = true;
    } else {
      TDataCursor* cursor = driver->FDataCursor;
      cursor->SetIndexPos(FSimpleFunctionIndexPos);
      const TIndexDefinition* index = cursor->GetTable()->GetIndexDefinition(FSimpleFunctionIndexPos);
      const bool descending = index != nullptr && index->KeyDescendingFields[0];
      // The first value in the wanted direction; NULL keys are passed over.
      const bool forward = (f.FCalculationType == rcMin) != descending;
      const TFieldDefinition* field = driver->FieldDefinition(f.FFieldNum);
      bool found = forward ? driver->FirstRecordRead(jtNone) : driver->LastRecordRead(jtNone);
      while (found && field != nullptr && FieldIsNull(*field, driver->FCurRecordBuffer.data()))
        found = forward ? driver->NextRecordRead() : driver->PriorRecordRead();
      if (found) {
        BuildResultRow(accumulator.data());
        any = true;
      }
      ReleaseSourceBlobs();
      cursor->SetIndexPos(kPhysicalOrderPos);
    }
  } else if (GenerateExtremesFromIndexes(accumulator.data(), any)) {
    TCandidateLoop(*this).Finish();
  } else {
    TCandidateLoop loop(*this);
    while (loop.Fetch()) {
      if (!ScanQualifies()) continue;
      lists.Clear();
      if (!any) {
        BuildResultRow(accumulator.data());
        accumulated = lists.Values();
        any = true;
      } else {
        BuildResultRow(row.data());
        for (auto& column : FResultFields) {
          if (column->FCalculationType != rcList) continue;
          TListValue& into = accumulated[column->FResultNum - 1];
          const TListValue& added = lists.Values()[column->FResultNum - 1];
          if (!added.Present) continue;
          if (into.Present && !into.Text.empty()) into.Text += column->FListSeparator;
          into.Text += added.Text;
          into.Present = true;
        }
        lists.Clear();
        AccumulateAggregates(row.data(), accumulator.data());
      }
      FreeResultBlobs(result);
    }
    loop.Finish();
  }
  if (FAborted) return false;
  if (!any) {
    result.InitRecord(accumulator.data());
    for (auto& column : FResultFields) {
      if (column->FCalculationType != rcCount) continue;
      const int32_t zero = 0;
      PutFieldValue(result, CursorField(result, column->FResultNum), accumulator.data(),
                    reinterpret_cast<const uint8_t*>(&zero));
    }
  }
  if (FHasAvgs || FHasStdDevs) FinishAggregates(accumulator.data());
  if (FHasAggregateCalcs) EvaluateAggregateExpressions(accumulator.data());
  WriteLists(*this, accumulator.data(), accumulated);
  if (FMaxNumOfRows != 0) result.AppendRecord(accumulator.data(), true, true, true, true, false);
  FreeResultBlobs(result);
  return true;
}

namespace {

// Types whose index order is the order MIN and MAX compare their values in, equal values having
// equal bytes (a float zero aside: -0 and 0 share a key).
bool IndexOrdersLikeMinMax(const TFieldDefinition& d) {
  switch (d.DataType) {
    case ftSmallInt: case ftInteger: case ftWord: case ftLargeInt: case ftDate: case ftTime: case ftFloat:
    case ftTimeStamp:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TDataQuery::GenerateExtremesFromIndexes(uint8_t* accumulator, bool& any) {
  using namespace sqlq;
  TSourceTable* driver = GetMasterSourceTable();
  if (FSourceTables.size() != 1 || !FSubQueries.empty() || FWhereExpressionTokens || FScanExpressionTokens ||
      FTempScanExpressionTokens || FHavingExpressionTokens || driver->FJoinScanTokens || !driver->FJoins.empty() ||
      !FHiddenResultFields.empty() || FHasAggregateCalcs || !FGroupByFields.empty() || FResultFields.empty())
    return false;
  TDataCursor& cursor = *driver->FDataCursor;
  if (cursor.GetIsRemote() || cursor.HasActiveFilters() || !cursor.GetIsPhysicalNavigation()) return false;
  struct TColumn {
    TResultField* Field;
    TExpToken* Value;
    const TFieldDefinition* Definition;
    uint8_t IndexPos;
  };
  std::vector<TColumn> columns;
  for (auto& column : FResultFields) {
    TResultField& f = *column;
    if (f.FIsExpression || f.FIsAggregateExpression || (f.FCalculationType != rcMin && f.FCalculationType != rcMax) ||
        f.FSourceTable != driver)
      return false;
    TExpToken* tree = f.FExpressionTokens.get();
    TExpToken* value = tree != nullptr && tree->GetTokenType() == etFUNC ? tree->GetArgumentExpToken(0) : tree;
    const TFieldDefinition* d = driver->FieldDefinition(f.FFieldNum);
    uint8_t position = 0;
    if (value == nullptr || value->GetTokenType() != etFIELD || d == nullptr || !IndexOrdersLikeMinMax(*d) ||
        !cursor.IndexAvailableForFields(1, {f.FFieldNum}, false, false, position))
      return false;
    columns.push_back({&f, value, d, position});
  }
  // Each column's first value in its index in the wanted direction, NULL keys passed over. Float
  // zeros share one key whatever their sign: when both signs stand at the end, the rows decide (the
  // scan keeps the zero it meets first).
  std::vector<uint8_t> row(FResultTable->GetRecordSize());
  FResultTable->InitRecord(row.data());
  struct THome {
    TDataCursor& C;
    ~THome() noexcept(false) {
      if (std::uncaught_exceptions() == 0) C.SetIndexPos(kPhysicalOrderPos);
    }
  } home{cursor};
  bool found = false;
  for (const TColumn& c : columns) {
    cursor.SetIndexPos(c.IndexPos);
    const TIndexDefinition* index = cursor.GetTable()->GetIndexDefinition(c.IndexPos);
    const bool descending = index != nullptr && index->KeyDescendingFields[0];
    const bool forward = (c.Field->FCalculationType == rcMin) != descending;
    bool at = forward ? driver->FirstRecordRead(jtNone) : driver->LastRecordRead(jtNone);
    found = found || at;
    while (at && FieldIsNull(*c.Definition, driver->FCurRecordBuffer.data()))
      at = forward ? driver->NextRecordRead() : driver->PriorRecordRead();
    if (!at) continue;
    SourceFieldReader(this, nullptr, c.Value);
    if (c.Definition->DataType == ftFloat || c.Definition->DataType == ftTimeStamp) {
      auto valueOf = [&] {
        double v = 0;
        std::memcpy(&v, FieldValue(*c.Definition, driver->FCurRecordBuffer.data()), sizeof v);
        return v;
      };
      const double first = valueOf();
      if (!std::isfinite(first)) return false;
      if (first == 0) {
        const bool negative = std::signbit(first);
        while ((forward ? driver->NextRecordRead() : driver->PriorRecordRead()) &&
               !FieldIsNull(*c.Definition, driver->FCurRecordBuffer.data()) && valueOf() == 0)
          if (std::signbit(valueOf()) != negative) return false;
      }
    }
    StoreColumnValue(*this, *c.Field, row.data(), c.Value);
  }
  std::memcpy(accumulator, row.data(), row.size());
  any = found;
  return true;
}

bool TDataQuery::GeneratePlainRows() {
  TDataCursor& result = *FResultTable;
  std::vector<uint8_t> row(result.GetRecordSize());
  TSourceTable* driver = GetMasterSourceTable();
  const TIndexDefinition* primary = result.GetTable()->GetIndexDefinition(0);
  const bool keepIDs = FSourceTables.size() == 1 && primary != nullptr && primary->KeyFieldCount == 1 &&
                       primary->KeyFields[0] == kRecordIDFieldNum;
  result.SetSuppressRecordIDs(keepIDs);
  struct TClear {
    TDataCursor& C;
    ~TClear() { C.SetSuppressRecordIDs(false); }
  } clear{result};
  if (FOrderByExistingIndex) driver->FDataCursor->SetIndexPos(FOrderByIndexPos);
  const int32_t limit = RowLimit();
  // Rows ordered by the result's own index are limited as TOP limits them: the best n are kept.
  const bool top = limit >= 0 && FOrderedResult && !FOrderByExistingIndex;
  FTopLastKey.clear();
  FTopLastValueSet = false;
  FTopSourceField = nullptr;
  // TOP keeps its best rows by the result's own order.
  if (top) {
    result.SetIndexPos(0);
    PrepareTopShortcut();
  }
  int32_t count = 0;
  // TOP reads its own rows back through the result's index; other rows are not looked at until
  // the last is in.
  std::optional<TResultFill> fill;
  if (!top) fill.emplace(result, true);
  TCandidateLoop loop(*this);
  while (loop.Fetch()) {
    if (!ScanQualifies()) continue;
    if (top && TopCandidateOutranked()) continue;
    if (!top && RowLimitReached(count)) break;
    BuildResultRow(row.data());
    if (keepIDs) TDataCursor::PutRecordID(TDataCursor::GetRecordID(driver->FCurRecordBuffer.data()), row.data());
    if (top) {
      AppendTopRow(row.data(), limit);
    } else {
      fill->Append(row.data(), false);
      ++count;
    }
    FreeResultBlobs(result);
  }
  // An abort keeps the rows so far: the fill ends as after the last row.
  if (fill) fill->Finish();
  if (!FAborted) loop.Finish();
  return !FAborted;
}

namespace {

// Types whose key is its value: equal keys mean equal column bytes (strings: case-sensitive keys
// of single-byte text, which hold the text whole).
bool KeyHoldsValue(const TFieldDefinition& f) {
  switch (f.DataType) {
    case ftInteger: case ftSmallInt: case ftWord: case ftLargeInt: case ftDate: case ftTime: case ftBoolean:
      return true;
    case ftString:
      return f.SubType != stWideChar;
    default:
      return false;
  }
}

}  // namespace

bool TDataQuery::GenerateDistinctFromIndex() {
  TSourceTable* driver = GetMasterSourceTable();
  if (FSourceTables.size() != 1 || !FSubQueries.empty() || FWhereExpressionTokens || FScanExpressionTokens ||
      FTempScanExpressionTokens || driver->FJoinScanTokens || FHasExpressions || FHasBlobFields)
    return false;
  TDataCursor& cursor = *driver->FDataCursor;
  if (cursor.GetIsRemote() || cursor.HasActiveFilters() || !cursor.GetIsPhysicalNavigation() ||
      cursor.GetTable()->GetPhysicalRecordsUsed() <= 0)
    return false;
  // Record slots in the order of their record IDs, as appends without reused slots leave them: the
  // first entry of each value in the index is then the value's first record in physical order.
  if (cursor.GetLastRecordID() != cursor.GetTable()->GetPhysicalRecordsUsed()) return false;
  std::vector<uint16_t> fields;
  for (const auto& column : FResultFields) {
    const TResultField& f = *column;
    if (f.FIsExpression || f.FIsAggregateExpression || f.FCalculationType != rcNone || f.FSourceTable != driver)
      return false;
    const TFieldDefinition* d = driver->FieldDefinition(f.FFieldNum);
    if (d == nullptr || !KeyHoldsValue(*d)) return false;
    if (std::find(fields.begin(), fields.end(), f.FFieldNum) == fields.end()) fields.push_back(f.FFieldNum);
  }
  if (fields.empty()) return false;
  // An index whose leading key fields are exactly the columns, compared case-sensitively, with key
  // bytes after them (so that a seek past a value's last entry is a key of its own).
  const int count = std::min(cursor.GetIndexCount(), kMaxSecondaryIndexes);
  int position = -1;
  int prefix = 0;
  for (int p = 0; p <= count && position < 0; ++p) {
    const TIndexDefinition* d = cursor.GetTable()->GetIndexDefinition(static_cast<uint8_t>(p));
    if (d == nullptr || d->KeyFieldCount < fields.size() || d->KeyCaseInsensitive) continue;
    int length = 0;
    bool match = true;
    for (size_t i = 0; i < fields.size() && match; ++i) {
      const uint16_t key = static_cast<uint16_t>(d->KeyFields[i]);
      const TFieldDefinition* f = driver->FieldDefinition(key);
      match = f != nullptr && std::find(fields.begin(), fields.end(), key) != fields.end();
      if (match) length += GetFieldKeySize(*f) + 1;
    }
    if (match && length < d->KeySize) {
      position = p;
      prefix = length;
    }
  }
  if (position < 0) return false;

  driver->HoldReadLock();
  TLockGiveBack release{[driver] { driver->ReleaseReadLock(); }};
  const uint8_t home = cursor.GetIndexPos();
  cursor.SetIndexPos(static_cast<uint8_t>(position));
  struct TRestore {
    TDataCursor& C;
    uint8_t Home;
    ~TRestore() {
      try {
        C.SetIndexPos(Home);
      } catch (const std::exception&) {
        // The statement positions the cursor itself before it reads again.
      }
    }
  } restore{cursor, home};
  // The first record of each value, by record number.
  std::vector<int32_t> numbers;
  if (!cursor.FirstRecordsOfKeyPrefixes(prefix, numbers)) return false;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> firsts;
  firsts.reserve(numbers.size());
  for (const int32_t number : numbers) {
    std::vector<uint8_t> record(std::max(cursor.GetRecordSize(), cursor.GetTable()->GetPhysicalRecordSize()));
    cursor.ReadRecordSlot(number, record.data(), true);
    if (TDataCursor::GetRecordStatus(record.data()) != 0 || TDataCursor::GetRecordID(record.data()) != number)
      return false;
    firsts.emplace_back(number, std::move(record));
  }
  std::sort(firsts.begin(), firsts.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  TDataCursor& result = *FResultTable;
  std::vector<uint8_t> row(result.GetRecordSize());
  // Each entry is another value of the columns: no row can repeat one before it, so none is looked
  // for, and the rows go in physical order (each append finds its place again by record number
  // instead of by a search of the hash index), or fill the result in one pass.
  result.SetIndexPos(kPhysicalOrderPos);
  TResultFill fill(result, false);
  for (auto& [number, record] : firsts) {
    std::memcpy(driver->FCurRecordBuffer.data(), record.data(), std::min(record.size(), driver->FCurRecordBuffer.size()));
    driver->FLastRecordNumber = number;
    BuildResultRow(row.data());
    TDataCursor::PutRecordHash(result.CalcRecordHash(row.data()), row.data());
    fill.Append(row.data(), true);
  }
  fill.Finish();
  return true;
}

bool TDataQuery::GenerateDistinctRows() {
  TDataCursor& result = *FResultTable;
  if (GenerateDistinctFromIndex()) {
    bool abort = false;
    FQueryStatement->DoAbortProgress(100, abort);
    TrimResult(RowLimit());
    result.SetIndexPos(0);
    return true;
  }
  std::vector<uint8_t> row(result.GetRecordSize());
  TCandidateLoop loop(*this);
  while (loop.Fetch()) {
    if (!ScanQualifies()) continue;
    BuildResultRow(row.data());
    TDataCursor::PutRecordHash(result.CalcRecordHash(row.data()), row.data());
    if (!result.ExactFind(row.data(), nullptr)) result.AppendRecord(row.data(), true, false, true, true, false);
    FreeResultBlobs(result);
  }
  if (FAborted) return false;
  loop.Finish();
  TrimResult(RowLimit());
  result.SetIndexPos(0);
  return true;
}

bool TDataQuery::GenerateGroupedRows() {
  TDataCursor& result = *FResultTable;
  std::vector<uint8_t> row(result.GetRecordSize()), group(result.GetRecordSize());
  TListScope lists(*this);
  // The groups are gathered in memory, keyed as the "GroupBy" index keys them, and written once each
  // in the order they were found, as rewriting a group row for every source row would leave them.
  // Lists are written into BLOBs as they grow: such results go to the table row by row.
  bool gathering = true;
  for (const auto& column : FResultFields)
    if (column->FResultDataType == ftBlob) gathering = false;
  const int keyLength = result.GetKeySize() - (result.GetKeyUnique() ? 0 : kRecordIDKeySize);
  auto keyLess = [&result, keyLength](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return result.CompareKeys(a.data(), b.data(), keyLength) < 0;
  };
  std::map<std::vector<uint8_t>, size_t, decltype(keyLess)> found(keyLess);
  std::vector<std::vector<uint8_t>> groups;
  std::vector<uint8_t> key(static_cast<size_t>(result.GetKeySize()) + 1);
  // The result is empty while groups are gathered: they fill it in one pass where it allows.
  auto writeGroups = [&] {
    TResultFill fill(result, true);
    for (std::vector<uint8_t>& g : groups) fill.Append(g.data(), true);
    fill.Finish();
    groups.clear();
    found.clear();
    gathering = false;
  };
  const size_t budget = static_cast<size_t>(std::max(GetDataSession()->GetDataEngine().GetMaxDataBufferSize(), 1)) *
                        kGatheredGroupBuffers;
  const size_t maxGroups = std::max<size_t>(1, budget / std::max<size_t>(row.size(), 1));
  TCandidateLoop loop(*this);
  while (loop.Fetch()) {
    if (!ScanQualifies()) continue;
    lists.Clear();
    BuildResultRow(row.data());
    if (gathering) {
      result.GetKeyValues(row.data(), key.data());
      std::vector<uint8_t> k(key.begin(), key.begin() + keyLength);
      auto it = found.find(k);
      if (it != found.end()) {
        AccumulateAggregates(row.data(), groups[it->second].data());
        continue;
      }
      if (groups.size() < maxGroups) {
        found.emplace(std::move(k), groups.size());
        groups.push_back(row);
        continue;
      }
      // Too many groups to hold: those so far go to the table, and the rest are kept there.
      writeGroups();
    }
    if (result.ExactFind(row.data(), group.data())) {
      // The row's own BLOBs go first: a write takes the open BLOBs of one record only.
      result.ReleaseRecordBlobs(row.data(), true);
      AccumulateAggregates(row.data(), group.data());
      result.ModifyRecord(group.data(), false, false, true);
    } else {
      WriteLists(*this, row.data(), lists.Values());
      result.AppendRecord(row.data(), true, true, true, true, false);
    }
    FreeResultBlobs(result);
  }
  // Also after an abort: the groups found so far stay in the result.
  if (gathering) writeGroups();
  if (FAborted) return false;
  loop.Finish();
  return FinishGroups();
}

bool TDataQuery::FinishGroups() {
  using namespace sqlq;
  TDataCursor& result = *FResultTable;
  std::vector<uint8_t> row(result.GetRecordSize()), accumulator(result.GetRecordSize());
  if (FHasRunSums) {
    // Running sums over the groups in the result's order.
    result.SetIndexPos(0);
    result.SetToBegin();
    result.InitRecord(accumulator.data());
    bool first = true;
    while (result.GetNextRecord(row.data()) == 0) {
      for (auto& column : FResultFields) {
        if (column->FCalculationType != rcRunSum) continue;
        const TFieldDefinition& d = CursorField(result, column->FResultNum);
        if (first) {
          if (FieldIsNull(d, row.data())) continue;
          std::memcpy(FieldValue(d, accumulator.data()), FieldValue(d, row.data()), d.DataSize);
          SetNotNull(d, accumulator.data());
          continue;
        }
        const bool wasNull = FieldIsNull(d, accumulator.data());
        if (!FieldIsNull(d, row.data())) {
          AddValues(*this, *column, d.DataType, d.DataDecimals, FieldValue(d, accumulator.data()), FieldValue(d, row.data()));
          SetNotNull(d, accumulator.data());
        }
        if (!wasNull) {
          std::memcpy(FieldValue(d, row.data()), FieldValue(d, accumulator.data()), d.DataSize);
          SetNotNull(d, row.data());
        }
      }
      first = false;
      result.ModifyRecord(row.data(), false, false, true);
    }
  }
  if (FHasAvgs || FHasStdDevs || FHasAggregateCalcs) {
    result.SetIndexName("GroupBy");
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == 0) {
      if (FHasAvgs || FHasStdDevs) FinishAggregates(row.data());
      if (FHasAggregateCalcs) EvaluateAggregateExpressions(row.data());
      result.ModifyRecord(row.data(), false, false, true);
      FreeResultBlobs(result);
    }
  }
  if (FHavingExpressionTokens) {
    // The rows that fail HAVING are found first and deleted afterwards, in physical order.
    TExpToken* having = FHavingExpressionTokens.get();
    const uint32_t locale = static_cast<uint32_t>(FLocaleID);
    result.SetIndexPos(kPhysicalOrderPos);
    result.SetToBegin();
    std::vector<int32_t> failing;
    while (result.GetNextRecord(row.data()) == 0) {
      EvaluateExpression(having, row.data(), this, ResultRowReader, locale);
      if (!BooleanValue(having)) failing.push_back(result.GetPhysicalRecordNumber());
      FreeResultBlobs(result);
    }
    for (int32_t number : failing)
      if (ReadPhysicalRecord(result, number, row.data())) result.DeleteRecord(row.data(), true);
  }
  TrimResult(RowLimit());
  result.SetIndexPos(0);
  return true;
}

// ---- UNION, INTERSECT and EXCEPT ----

void TDataQuery::AddMergeIndex(bool unique) {
  TIndexDefinition d;
  d.IndexName = "Merge";
  d.KeyFields[0] = kRecordHashFieldNum;
  d.KeyFieldCount = 1;
  d.KeyUnique = unique;
  d.KeyCompressionType = 1;
  d.NoKeyStatistics = true;
  FResultTable->AddSecondaryIndex(d, true, false, false);
  FResultTable->SetIndexName("Merge");
}

void TDataQuery::DropMergeIndex() {
  if (FResultTable->IndexExists("Merge")) FResultTable->DeleteIndex("Merge");
  FResultTable->SetIndexPos(0);
}

bool TDataQuery::ReadResultColumn(TDataQuery& partner, size_t column, uint8_t* partnerRow, TExpToken& value) {
  TResultField& f = *partner.FResultFields[column];
  if (partner.FLiveResult) {
    // A live partner's record is its driver's: the column is computed from the source fields.
    TExpToken* tree = f.FExpressionTokens.get();
    if (tree == nullptr) return false;
    EvaluateExpression(tree, nullptr, &partner, SourceFieldReader, static_cast<uint32_t>(partner.FLocaleID));
    value.CopyValue(tree);
    return true;
  }
  value.SetFieldNumber(f.FResultNum);
  value.SetDataType(f.FResultDataType);
  value.SetSubType(f.FResultSubType);
  value.SetDataDecimals(f.FResultDataDecimals);
  ResultRowReader(&partner, partnerRow, &value);
  return true;
}

// Few rows of many kept: the rows that stay are written again into the emptied table, in the
// result's order, instead of deleting each of the others with its keys. Not with BLOB columns,
// whose blocks go with the emptied table.
bool TDataQuery::KeepOnlyMarked(const TFieldDefinition& mark, size_t unmarked, size_t marked, bool clearMarks) {
  TDataCursor& result = *FResultTable;
  if (unmarked <= marked || unmarked < 64 || result.GetDataTable() == nullptr ||
      result.GetDataTable()->GetBlobFieldCount() > 0)
    return false;
  const uint8_t home = result.GetIndexPos();
  result.SetIndexPos(0);
  std::vector<std::vector<uint8_t>> kept;
  kept.reserve(marked);
  std::vector<uint8_t> row(result.GetRecordSize());
  result.SetToBegin();
  while (result.GetNextRecord(row.data()) == 0)
    if (!sqlq::FieldIsNull(mark, row.data())) kept.push_back(row);
  result.EmptyTable();
  TResultFill fill(result, false);
  for (std::vector<uint8_t>& keep : kept) {
    if (clearMarks) sqlq::SetFieldNull(mark, keep.data());
    fill.Append(keep.data(), false);
  }
  fill.Finish();
  result.SetIndexPos(home);
  return true;
}

namespace {

// Rows of a merge are equal when their record hashes are: the key of the merge index.
struct TDigestHash {
  size_t operator()(const TMD5Digest& d) const noexcept {
    const uint64_t high = (static_cast<uint64_t>(static_cast<uint32_t>(d.A)) << 32) | static_cast<uint32_t>(d.B);
    const uint64_t low = (static_cast<uint64_t>(static_cast<uint32_t>(d.C)) << 32) | static_cast<uint32_t>(d.D);
    return static_cast<size_t>(high ^ (low * 0x9E3779B97F4A7C15ull));
  }
};
struct TDigestEqual {
  bool operator()(const TMD5Digest& a, const TMD5Digest& b) const noexcept {
    return a.A == b.A && a.B == b.B && a.C == b.C && a.D == b.D;
  }
};
using TDigestSet = std::unordered_set<TMD5Digest, TDigestHash, TDigestEqual>;

// UNION, INTERSECT or EXCEPT without ALL (and without BLOB columns) by the rows' record hashes in
// memory instead of a merge index over the result searched per partner row: the rows that stay, and
// the first of equal rows that stays, are the same. partnerRows(take) calls take with each partner
// row in the result's layout, its record hash set; mark is the INTERSECT mark column.
template <class TPartnerRows>
void MergeByHashes(TDataCursor& result, TMergeType op, const TFieldDefinition* mark, bool nextIntersect,
                   TPartnerRows partnerRows) {
  std::vector<uint8_t> row(result.GetRecordSize());
  // The result's rows in physical order: the first of each hash stays, later equal ones go.
  TDigestSet own;
  std::vector<std::pair<TMD5Digest, int32_t>> firsts;
  std::vector<int32_t> gone;
  result.SetIndexPos(kPhysicalOrderPos);
  result.SetToBegin();
  while (result.GetNextRecord(row.data()) == 0) {
    const TMD5Digest hash = TDataCursor::GetRecordHash(row.data());
    const int32_t number = result.GetPhysicalRecordNumber();
    if (own.insert(hash).second)
      firsts.emplace_back(hash, number);
    else
      gone.push_back(number);
  }
  TDigestSet partnerHashes;
  std::vector<std::vector<uint8_t>> added;
  partnerRows([&](const uint8_t* r) {
    const TMD5Digest hash = TDataCursor::GetRecordHash(r);
    if (op != mtUnion)
      partnerHashes.insert(hash);
    else if (own.insert(hash).second)
      added.emplace_back(r, r + row.size());
  });
  std::vector<int32_t> kept;
  for (const auto& [hash, number] : firsts) {
    const bool inPartner = op != mtUnion && partnerHashes.count(hash) > 0;
    if (op == mtExcept ? inPartner : (op == mtIntersect && !inPartner))
      gone.push_back(number);
    else
      kept.push_back(number);
  }
  std::sort(gone.begin(), gone.end());
  // INTERSECT marks the rows it keeps, unmarked again for an INTERSECT that follows.
  const uint16_t yes = 1;
  auto marked = [&](uint8_t* r) {
    if (nextIntersect)
      sqlq::SetFieldNull(*mark, r);
    else
      sqlq::PutFieldValue(result, *mark, r, reinterpret_cast<const uint8_t*>(&yes));
  };
  // Rows written into the emptied table, the partner's new ones after them, fill it in one pass.
  std::optional<TResultFill> fill;
  if (gone.size() >= 64 && gone.size() > kept.size()) {
    // Few rows of many stay: written again into the emptied table, in the same order.
    std::vector<std::vector<uint8_t>> rows;
    rows.reserve(kept.size());
    for (int32_t number : kept)
      if (ReadPhysicalRecord(result, number, row.data())) rows.push_back(row);
    result.EmptyTable();
    fill.emplace(result, false);
    for (std::vector<uint8_t>& keep : rows) {
      if (op == mtIntersect) marked(keep.data());
      fill->Append(keep.data(), false);
    }
  } else {
    for (int32_t number : gone)
      if (ReadPhysicalRecord(result, number, row.data())) result.DeleteRecord(row.data(), true);
    if (op == mtIntersect && !nextIntersect) {
      for (int32_t number : kept) {
        if (!ReadPhysicalRecord(result, number, row.data())) continue;
        marked(row.data());
        result.ModifyRecord(row.data(), false, false, true);
      }
    }
  }
  for (std::vector<uint8_t>& r : added) {
    if (fill)
      fill->Append(r.data(), true);
    else
      result.AppendRecord(r.data(), true, false, true, true, false);
  }
  if (fill) fill->Finish();
  result.SetIndexPos(0);
}

}  // namespace

void TDataQuery::MergeResults() {
  using namespace sqlq;
  if (FMergeQueries.empty()) return;
  TDataCursor& result = *FResultTable;
  result.ForceRefresh();
  const size_t visible = static_cast<size_t>(std::count_if(FResultFields.begin(), FResultFields.end(),
                                                           [](const auto& f) { return !f->FIsHidden; }));
  const bool lastAll = FMergeQueries.back()->FMergeType == mtUnionAll;
  std::vector<uint8_t> row(result.GetRecordSize()), found(result.GetRecordSize());
  const TFieldDefinition* mark = result.GetFieldCount() > 0 ? result.GetFieldDefinitionByPos(result.GetFieldCount() - 1) : nullptr;
  const bool withBlobs = result.GetDataTable() == nullptr || result.GetDataTable()->GetBlobFieldCount() > 0;

  // Calls take(row) with each row of the partner in the result's layout, its record hash set.
  auto forEachPartnerRow = [&](TDataQuery& partner, auto take) {
    TDataCursor* source = partner.FResultTable;
    TSourceTable* partnerDriver = partner.GetMasterSourceTable();
    if (partner.FLiveResult && partnerDriver != nullptr && partnerDriver->FCurRecordBuffer.empty())
      partnerDriver->InitializeCurRecordBuffer();
    std::vector<uint8_t> partnerRow(source->GetRecordSize());
    TExpToken value;
    // The partner's current row (a live partner's is its driver's record) in the result's layout.
    auto takeRow = [&] {
      result.InitRecord(row.data());
      for (size_t i = 0; i < visible; ++i) {
        ReadResultColumn(partner, i, partnerRow.data(), value);
        const TFieldDefinition& d = CursorField(result, FResultFields[i]->FResultNum);
        if (value.GetIsNull()) {
          SetFieldNull(d, row.data());
          continue;
        }
        if (d.DataType == ftBlob) {
          int32_t size = std::max(value.GetDataSize(), 0);
          if (value.GetDataType() == ftString || value.GetSubType() == stMemo)
            size = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(value.Value()), static_cast<size_t>(size)));
          WriteBlob(result, d, row.data(), value.Value(), size, false);
          continue;
        }
        std::vector<uint8_t> bytes;
        if (!ConvertToField(&value, d, bytes))
          ExecuteError("Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT operation");
        PutFieldValue(result, d, row.data(), bytes.data());
      }
      TDataCursor::PutRecordHash(result.CalcRecordHash(row.data()), row.data());
      take(row.data());
      FreeResultBlobs(result);
      if (partner.FLiveResult) partner.ReleaseSourceBlobs();
    };
    // A live partner whose filters pass few of its table's records is read through those records
    // one by one, as such a driver is read for a canned result, instead of by its cursor, which
    // reads ahead through every record between them.
    if (partner.FLiveResult && partnerDriver != nullptr && partner.FSourceTables.size() == 1 &&
        partner.FSubQueries.empty() && partnerDriver->FJoins.empty() && partner.StartDriverProbe()) {
      TLockGiveBack stop{[partnerDriver] { partnerDriver->StopProbing(); }};
      for (bool found = partnerDriver->FirstRecordRead(jtNone); found; found = partnerDriver->NextRecordRead())
        takeRow();
      return;
    }
    source->SetToBegin();
    while (source->GetNextRecord(partnerRow.data()) == 0) {
      if (TDataCursor::GetRecordStatus(partnerRow.data()) != 0) continue;
      if (partner.FLiveResult) partnerDriver->FCurRecordBuffer = partnerRow;
      takeRow();
    }
  };

  for (size_t p = 0; p < FMergeQueries.size(); ++p) {
    TDataQuery& partner = *FMergeQueries[p];
    const TMergeType op = partner.FMergeType;
    const bool nextIntersect = p + 1 < FMergeQueries.size() && (FMergeQueries[p + 1]->FMergeType == mtIntersect ||
                                                                FMergeQueries[p + 1]->FMergeType == mtIntersectAll);
    // UNION, INTERSECT and EXCEPT without ALL compare record hashes in memory instead of building a
    // merge index over the result and searching it per partner row; the rows that stay, and the
    // first of equal rows that stays, are the same. The ALL forms and BLOB columns take the index.
    if (!withBlobs && (op == mtUnion || op == mtExcept || (op == mtIntersect && mark != nullptr))) {
      MergeByHashes(result, op, mark, nextIntersect, [&](auto take) { forEachPartnerRow(partner, take); });
      continue;
    }

    const bool all = op == mtUnionAll || op == mtIntersectAll || op == mtExceptAll;
    const bool indexed = !(op == mtUnionAll && lastAll);
    if (indexed) AddMergeIndex(!all);
    struct TDrop {
      TDataQuery& Q;
      bool Armed;
      ~TDrop() noexcept(false) {
        if (Armed && std::uncaught_exceptions() == 0) Q.DropMergeIndex();
      }
    } drop{*this, indexed};
    forEachPartnerRow(partner, [&](uint8_t* r) {
      switch (op) {
        case mtUnion:
          if (!result.ExactFind(r, nullptr)) result.AppendRecord(r, true, false, true, true, false);
          break;
        case mtUnionAll:
          result.AppendRecord(r, true, true, true, true, false);
          break;
        case mtIntersect:
          if (mark != nullptr && result.ExactFind(r, found.data()) && FieldIsNull(*mark, found.data())) {
            const uint16_t yes = 1;
            PutFieldValue(result, *mark, found.data(), reinterpret_cast<const uint8_t*>(&yes));
            result.ModifyRecord(found.data(), false, false, true);
          }
          break;
        case mtIntersectAll:
          if (mark != nullptr && result.ExactFind(r, found.data())) {
            result.SetRange(false, r, 1, r, 1);
            result.SetToBegin();
            while (result.GetNextRecord(found.data()) == 0) {
              if (!FieldIsNull(*mark, found.data())) continue;
              const uint16_t yes = 1;
              PutFieldValue(result, *mark, found.data(), reinterpret_cast<const uint8_t*>(&yes));
              result.ModifyRecord(found.data(), false, false, true);
              break;
            }
            result.ResetRange();
          }
          break;
        case mtExcept:
        case mtExceptAll:
          if (result.ExactFind(r, found.data())) result.DeleteRecord(found.data(), true);
          break;
        default:
          break;
      }
    });
    if ((op == mtIntersect || op == mtIntersectAll) && mark != nullptr) {
      // Rows without a mark had no partner row; the marks of the rest start again for the next one.
      result.SetIndexPos(kPhysicalOrderPos);
      result.SetToBegin();
      std::vector<int32_t> unmarked, marked;
      while (result.GetNextRecord(row.data()) == 0)
        (FieldIsNull(*mark, row.data()) ? unmarked : marked).push_back(result.GetPhysicalRecordNumber());
      if (KeepOnlyMarked(*mark, unmarked.size(), marked.size(), nextIntersect)) {
        unmarked.clear();
        marked.clear();
      }
      for (int32_t number : unmarked)
        if (ReadPhysicalRecord(result, number, row.data())) result.DeleteRecord(row.data(), true);
      if (nextIntersect) {
        for (int32_t number : marked) {
          if (!ReadPhysicalRecord(result, number, row.data())) continue;
          SetFieldNull(*mark, row.data());
          result.ModifyRecord(row.data(), false, false, true);
        }
      }
    }
    drop.Armed = false;
    if (indexed) DropMergeIndex();
  }
  int32_t limit = FMaxNumOfRows;
  if (FTopRows >= 0) limit = limit < 0 ? FTopRows : std::min(limit, FTopRows);
  TrimResult(limit);
}

}  // namespace trelsa

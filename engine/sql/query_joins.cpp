// Source tables and joins: opening a table of a statement, its nested-loop navigation, the join
// filters that position a target on the records matching the outer row, and the join structure a
// query builds from its FROM, JOIN and WHERE clauses (cartesian chain, ON clauses, right outer joins
// turned round, validation, reduction and the re-ordering that lets a small table drive).
#include <algorithm>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/core/filters/filtercompile.h"
#include "engine/core/filters/filteroptimize.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"
#include "engine/sql/query_internal.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// The statement must hold an expression verifier by the time join conditions are verified, since
// the pointer is dereferenced as it comes back.
TExpressionVerifier& VerifierOf(TDataQuery* query) { return *query->GetQueryStatement()->GetExpressionVerifier(); }

}  // namespace

// ---- Source tables ----

void TSourceTable::Open(bool wantLive) {
  // The session resolves paths and rights, while the query's own directory supplies the keep-open
  // setting that every table of the statement is opened with.
  TDataSession* session = FDataQuery->GetDataSession();
  TDataDirectory* own = FDataQuery->GetDataDirectory();
  const bool keep = own->GetKeepTablesOpen();
  // A server session asks the session for both the path and the rights of the named directory,
  // stores the rights on it, and checks read rights before any cursor is created, so a table
  // without read rights never reaches OpenCursor.
  if (session->GetIsServer()) {
    std::string path;
    session->DoGetPath(FDirectoryName, path);
    FDataDirectory = session->OpenDataDirectory(FDirectoryName, path, keep, false, true);
    int32_t rights = 0;
    session->DoGetRights(FDirectoryName, rights);
    FDataDirectory->SetServerRights(rights);
    session->DoCheckRights(FDataDirectory, drRead);
  } else if (IsMemoryDirectory(FDirectoryName)) {
    // A memory directory reuses the query's own directory string when that directory is itself in
    // memory; when it is not, or that string is empty, the session resolves the path.
    std::string path = own->GetInMemory() ? own->GetDirectory() : std::string();
    if (path.empty()) session->DoGetPath(FDirectoryName, path);
    FDataDirectory = session->OpenDataDirectory(FDirectoryName, path, keep, false, false);
  } else {
    // Any other directory name is opened as a path. When it equals the query's own directory, the
    // query directory's name goes along as the first argument; otherwise that argument is left
    // empty.
    FDataDirectory = session->OpenDataDirectory(FDirectoryName == own->GetDirectory() ? own->GetName() : std::string(),
                                                FDirectoryName, keep, false, false);
  }
  FDataCursor = TDataCursor::Create(FDataDirectory);
  FDataCursor->SetTableName(FTableName);
  // The cursor is read-only unless a live result was asked for. Every setting goes in before
  // OpenCursor, which is called last.
  FDataCursor->SetReadOnly(!wantLive);
  FDataCursor->SetExclusive(FExclusive);
  FDataCursor->SetSourceTable(true);
  FDataCursor->OpenCursor();
}

// Zero stands for both "no cursor" and "no such field". The result is the field's number, not its
// position: a field found at position 2 whose definition carries FieldNum 5 yields 5.
uint16_t TSourceTable::FindField(const std::string& sourceFieldName) const {
  if (FDataCursor == nullptr) return 0;
  const int pos = FDataCursor->GetFieldPosByName(sourceFieldName);
  return pos < 0 ? 0 : FDataCursor->GetFieldDefinitionByPos(pos)->FieldNum;
}

std::string TSourceTable::FindFirstFieldName(uint16_t& fieldNumber) const {
  // The first field is taken by position 0. With no cursor, or no field there, the number comes
  // back 0 and the name empty.
  const TFieldDefinition* first = FDataCursor != nullptr ? FDataCursor->GetFieldDefinitionByPos(0) : nullptr;
  fieldNumber = first != nullptr ? first->FieldNum : 0;
  return first != nullptr ? first->FieldName : std::string();
}

const TFieldDefinition* TSourceTable::FieldDefinition(uint16_t fieldNum) const {
  // The lookup is by physical field number, not by position, and gives null when no cursor is
  // open.
  return FDataCursor != nullptr ? FDataCursor->GetTable()->GetPhysicalFieldDefinition(fieldNum) : nullptr;
}

// The record size is stored truncated to 16 bits, but the buffer is sized from the full value and
// zero-filled. A buffer that is still empty makes Acceptable reject every record.
void TSourceTable::InitializeCurRecordBuffer() {
  FRecordSize = static_cast<uint16_t>(FDataCursor->GetRecordSize());
  FCurRecordBuffer.assign(FDataCursor->GetRecordSize(), 0);
}

// A new condition for a target already joined is merged into the existing join when the types
// agree or the existing one is cartesian (jtNone). For example, AddCartesianJoins first links A to
// B; an inner ON clause for A to B then lands in that join and turns its type to inner.
// AddJoinTokens ignores a null token tree, so a second cartesian link leaves the first one
// unchanged.
void TSourceTable::AddJoin(TJoinType newJoinType, TExpToken* nextJoinToken, TSourceTable* newTargetTable) {
  for (auto& join : FJoins) {
    if (join->FTargetTable != newTargetTable || (join->FJoinType != newJoinType && join->FJoinType != jtNone))
      continue;
    join->AddJoinTokens(newJoinType, nextJoinToken);
    return;
  }
  FJoins.push_back(std::make_unique<TJoin>(this, newJoinType, nextJoinToken, newTargetTable));
}

// Only an exact join-type match counts, so a cartesian link is not reported as an inner join.
bool TSourceTable::IsJoinedTo(TJoinType joinType, const TSourceTable* targetTable) const {
  return GetJoin(joinType, targetTable) != nullptr;
}

TJoin* TSourceTable::GetJoin(TJoinType joinType, const TSourceTable* targetTable) const {
  for (const auto& join : FJoins)
    if (join->FTargetTable == targetTable && join->FJoinType == joinType) return join.get();
  return nullptr;
}

// Cartesian links are passed over; any typed join to the target is returned, the first one in join
// order.
TJoin* TSourceTable::GetAnyJoin(const TSourceTable* targetTable) const {
  for (const auto& join : FJoins)
    if (join->FTargetTable == targetTable && join->FJoinType != jtNone) return join.get();
  return nullptr;
}

// The result is one past the index of the last existing join whose target the given join depends
// on, or 0 when it depends on none. For example, with joins to X, Y and Z and a join that depends
// only on Y, the result is 2, so an insertion there lands between Y and Z and after the join it
// needs.
int TSourceTable::GetJoinPosition(const TJoin* existingJoin) const {
  int position = 0;
  for (size_t i = 0; i < FJoins.size(); ++i)
    if (existingJoin->DependsUpon(FJoins[i]->FTargetTable)) position = static_cast<int>(i) + 1;
  return position;
}

// Each typed join's target gets this table's order plus one, and the walk continues below it.
// Cartesian targets keep their order. The recursion relies on the joins forming no cycle.
void TSourceTable::BumpJoinOrders() {
  for (auto& join : FJoins) {
    if (join->FJoinType == jtNone) continue;
    join->FTargetTable->FJoinOrder = static_cast<uint16_t>(FJoinOrder + 1);
    join->FTargetTable->BumpJoinOrders();
  }
}

// Joins that carry no condition, such as cartesian links, have nothing to reduce.
void TSourceTable::ReduceJoins() {
  for (auto& join : FJoins)
    if (join->FJoinTokens) join->ReduceJoinExpression();
}

// The field callback is set again before each condition is verified, so every condition resolves
// its fields through the query's WHERE callback. Boolean types are checked after the expression
// itself is verified.
void TSourceTable::VerifyJoins(bool allowUnknownTypes) {
  TExpressionVerifier& verifier = VerifierOf(FDataQuery);
  for (auto& join : FJoins) {
    if (!join->FJoinTokens) continue;
    verifier.SetFieldCallback(FDataQuery, TDataQuery::WhereFieldCallback);
    verifier.VerifyExpression(join->FJoinTokens.get(), true, allowUnknownTypes);
    verifier.CheckBooleanTypes(join->FJoinTokens.get(), allowUnknownTypes);
  }
}

void TSourceTable::AddJoinScanTokens(TExpToken* nextJoinToken) {
  // The tree is released around CombineWithAnd because combining can replace the root pointer; the
  // combined root is owned again afterwards.
  TExpToken* tree = FJoinScanTokens.release();
  CombineWithAnd(tree, nextJoinToken);
  FJoinScanTokens.reset(tree);
}

// ---- Navigation ----

bool TSourceTable::Acceptable() {
  // A buffer that is still empty, or any nonzero record status, rejects the row before any
  // condition is evaluated. Otherwise the join scan expression, holding the conditions no filter
  // could take, is evaluated against the current rows of all tables through SourceFieldReader.
  if (FCurRecordBuffer.empty() || TDataCursor::GetRecordStatus(FCurRecordBuffer.data()) != 0) return false;
  if (!FJoinScanTokens) return true;
  EvaluateExpression(FJoinScanTokens.get(), nullptr, FDataQuery, TDataQuery::SourceFieldReader,
                     static_cast<uint32_t>(FDataQuery->FLocaleID));
  return sqlq::BooleanValue(FJoinScanTokens.get());
}

int32_t TSourceTable::ProbeReadThrough(int64_t current, int32_t record) {
  // A record inside the span the last read already brought in is read as it stands.
  if (record >= FProbeSpanFirst && record <= FProbeSpanLast) return record;
  // Slots a transfer would read for nothing cost a few bytes of copying each; a slot read alone
  // costs a transfer of its own. A span pays when it holds a few slots and not too few of them.
  constexpr int64_t kFewest = 4;
  // The span grows while the next probed record lies fewer than a transfer's worth of slots past
  // this one. For example, with 32 slots per transfer and probed records 100, 102, 105, 110, 300
  // starting at 100: records up to 110 qualify, giving 4 reads over 11 slots, which is within 4
  // times 64. The span becomes 100..110, and 110 is returned as the read-through limit.
  constexpr int64_t kMostSlotsPerRead = 64;
  const int64_t most = FDataCursor->GetRecordSlotsPerTransfer();
  const auto count = static_cast<int64_t>(FProbeRecords.size());
  int64_t last = current;
  while (last + 1 < count && FProbeRecords[static_cast<size_t>(last + 1)] - int64_t{record} < most) ++last;
  const int64_t reads = last - current + 1;
  const int64_t span = int64_t{FProbeRecords[static_cast<size_t>(last)]} - record + 1;
  // Fewer than 4 records, or more than 64 slots per wanted record, read each slot alone and leave
  // the previous span as it was.
  if (reads < kFewest || span > reads * kMostSlotsPerRead) return record;
  FProbeSpanFirst = record;
  FProbeSpanLast = FProbeRecords[static_cast<size_t>(last)];
  return FProbeSpanLast;
}

// There are two modes. A probing table walks its list of probed record numbers by index; any other
// table steps its cursor. Both clear the buffer and set the end flag of the direction when they
// run out. The buffer then holds only zeros, which Acceptable rejects.
bool TSourceTable::Step(bool forward) {
  if (FProbing) {
    TDataCursor& cursor = *FDataCursor;
    // The slots of the probe that the target's own WHERE filters pass, read one by one.
    const bool filtered = cursor.HasActiveFilters();
    const int64_t count = static_cast<int64_t>(FProbeRecords.size());
    for (;;) {
      // The index is clamped to the range -1 to count, so stepping past an end any number of times
      // leaves it just outside. For example, with 3 records, going forward from index 3 stays at
      // 3, and one step back then lands on 2.
      FProbeCurrent = std::clamp<int64_t>(FProbeCurrent + (forward ? 1 : -1), -1, count);
      if (FProbeCurrent < 0 || FProbeCurrent >= count) {
        (forward ? FEndOfTable : FBeginOfTable) = true;
        std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), 0);
        return false;
      }
      const int32_t record = FProbeRecords[static_cast<size_t>(FProbeCurrent)];
      // A record store, built when the target is small, is read instead of the file. Entries start
      // at FStoreFirst, which Find set for the current outer value, and the copy is cut to the
      // smaller of the two sizes.
      const TJoinRecordStore* store = FProbeJoin != nullptr ? FProbeJoin->FRecordStore.get() : nullptr;
      if (store != nullptr) {
        // The store holds only records that passed the filters; the lock is still given back now
        // and then, as reads would.
        TouchReadLock();
        const size_t entry = FProbeJoin->FStoreFirst + static_cast<size_t>(FProbeCurrent);
        const size_t size = std::min(store->RecordSize(), FCurRecordBuffer.size());
        std::memcpy(FCurRecordBuffer.data(), store->Record(entry), size);
        FLastRecordNumber = record;
        if (Acceptable()) return true;
        continue;
      }
      // The cursor's own filters are tested through their bitmap before any read, so records they
      // reject cost no I/O.
      if (filtered && !cursor.RecordInFilterBitmap(record)) continue;
      TouchReadLock();
      // Only forward steps read through a span, since spans are built towards higher record
      // numbers.
      const int32_t through = forward ? ProbeReadThrough(FProbeCurrent, record) : record;
      if (forward && (record < FProbeSpanFirst || record > FProbeSpanLast)) {
        // Slots read one by one lie scattered over the file, each a wait for memory: the next few
        // start loading now, so that their waits overlap this one's.
        constexpr int64_t kAhead = 8;
        // The first record prefetches the next seven. After that, each step prefetches only the
        // one seven places ahead, since the ones before it were already requested. For example,
        // index 0 prefetches 1 to 7, and index 1 prefetches only 8.
        const int64_t from = FProbeCurrent == 0 ? 1 : FProbeCurrent + kAhead - 1;
        const int64_t to = std::min(count, FProbeCurrent + kAhead);
        for (int64_t ahead = from; ahead < to; ++ahead)
          cursor.PrefetchRecordSlot(FProbeRecords[static_cast<size_t>(ahead)]);
      }
      // The statement's hold of the table's read lock covers the read.
      cursor.ReadRecordSlot(record, FCurRecordBuffer.data(), FReadHeld, through);
      FLastRecordNumber = record;
      if (Acceptable()) return true;
    }
  }
  // Any nonzero result from GetNextRecord or GetPriorRecord is taken as the end of the table in
  // that direction.
  for (;;) {
    TouchReadLock();
    const uint16_t result = forward ? FDataCursor->GetNextRecord(FCurRecordBuffer.data())
                                    : FDataCursor->GetPriorRecord(FCurRecordBuffer.data());
    if (result != 0) {
      (forward ? FEndOfTable : FBeginOfTable) = true;
      std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), 0);
      return false;
    }
    // The physical record number is kept so that RefreshRecord can tell whether the cursor has
    // already moved past the record last read.
    FLastRecordNumber = FDataCursor->GetPhysicalRecordNumber();
    if (Acceptable()) return true;
  }
}

bool TSourceTable::FirstRecord() {
  // Both end flags are cleared. The probe index is set to -1 so that the forward step lands on
  // index 0.
  FBeginOfTable = FEndOfTable = false;
  if (FProbing)
    FProbeCurrent = -1;
  else
    FDataCursor->SetToBegin();
  return Step(true);
}

bool TSourceTable::LastRecord() {
  // The probe index is set to the list's size so that the backward step lands on the last probed
  // record.
  FBeginOfTable = FEndOfTable = false;
  if (FProbing)
    FProbeCurrent = static_cast<int64_t>(FProbeRecords.size());
  else
    FDataCursor->SetToEnd();
  return Step(false);
}

bool TSourceTable::NextRecord() { return Step(true); }
bool TSourceTable::PriorRecord() { return Step(false); }
// After its current record was deleted, a cursor in physical order may already stand on the next
// record: that one is read, not stepped over.
bool TSourceTable::RefreshRecord() {
  // Probing tables have no cursor position to re-read and simply step on. Otherwise, if the cursor
  // walks in physical order, is not at EOF and stands past the last record read (for example,
  // record 7 was read and deleted and the cursor is now at 8), record 8 is re-read in place
  // instead of being stepped over.
  if (FProbing) return Step(true);
  const int32_t now = FDataCursor->GetPhysicalRecordNumber();
  if (FDataCursor->GetIsPhysicalNavigation() && !FDataCursor->IsEOF() && now > FLastRecordNumber) {
    FDataCursor->RefreshCurrentRecord(0);
    if (FDataCursor->GetCurrentRecord(FCurRecordBuffer.data(), false) == 0) {
      FLastRecordNumber = now;
      if (Acceptable()) return true;
    }
  }
  return Step(true);
}

void TSourceTable::HoldReadLock() {
  // The lock is taken only once per hold. Reads between releases are the used records divided by
  // the engine's maximum read-lock count, with both clamped to at least 1. For example, 10000
  // records and a maximum of 100 give the lock back every 100 reads.
  if (FReadHeld || FDataCursor == nullptr) return;
  FDataCursor->ReadLockTable();
  FReadHeld = true;
  const int64_t maxReadLocks =
      std::max<int64_t>(1, FDataQuery->GetDataSession()->GetDataEngine().GetMaxReadLockCount());
  FReadStretch = std::max<int64_t>(1, FDataCursor->GetTable()->GetPhysicalRecordsUsed() / maxReadLocks);
  FReadsSinceLock = 0;
}

void TSourceTable::TouchReadLock() {
  // Each read counts towards the stretch. When the count reaches it, the counter restarts and the
  // lock is released and taken again. Nothing happens without a hold.
  if (!FReadHeld || ++FReadsSinceLock < FReadStretch) return;
  FReadsSinceLock = 0;
  FDataCursor->ReadUnlockTable();
  FDataCursor->ReadLockTable();
}

void TSourceTable::ReleaseReadLock() {
  // The flag is cleared first. The unlock is skipped when the cursor is gone or already closed.
  if (!FReadHeld) return;
  FReadHeld = false;
  if (FDataCursor != nullptr && FDataCursor->GetIsOpen()) FDataCursor->ReadUnlockTable();
}

void TSourceTable::StopProbing() {
  // The owning join clears its own probing state as well as this table's. The fields are then
  // cleared here again for the case of no owning join, and the read lock taken for probing is
  // given back.
  if (FProbeJoin != nullptr) FProbeJoin->StopProbing();
  FProbing = false;
  FProbeRecords.clear();
  FProbeCurrent = -1;
  ReleaseReadLock();
}

bool TSourceTable::InitializeAllJoins() {
  // Every join is initialised even after one fails, so each target stands on its first match or at
  // its end. The result is true only when all of them found a row or are left outer joins.
  bool all = true;
  for (auto& join : FJoins)
    if (!join->InitializeJoin()) all = false;
  return all;
}

void TSourceTable::StandAtEnd(bool forward) {
  (forward ? FEndOfTable : FBeginOfTable) = true;
  std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), 0);
  if (FProbing)
    FProbeCurrent = forward ? static_cast<int64_t>(FProbeRecords.size()) : -1;
  else if (forward)
    FDataCursor->SetToEnd();
  else
    FDataCursor->SetToBegin();
}

// The whole subtree below this table is put at its end in the same direction, so no target keeps
// the values of an earlier outer row.
void TSourceTable::JoinsAtEnd(bool forward) {
  for (auto& join : FJoins) {
    // Not searched: NULL matches NULL, so a search on this table's cleared fields could find rows.
    // The filter still takes the cleared values, so that it holds no value of an earlier row.
    join->PrepareJoinFilter();
    TSourceTable& target = *join->FTargetTable;
    target.StandAtEnd(forward);
    target.JoinsAtEnd(forward);
  }
}

// The join type argument is not used.
bool TSourceTable::FirstRecordRead(TJoinType) {
  // The driver at its end ends the rows: nothing below it is read again.
  const bool below = FDataQuery->GetMasterSourceTable() != this;
  if (!FirstRecord()) {
    if (below) JoinsAtEnd(true);
    return false;
  }
  // Without joins the first acceptable record is the row. With joins, records are read on until
  // one lets every join find its first row.
  if (FJoins.empty()) return true;
  for (;;) {
    if (InitializeAllJoins()) return true;
    // The joins stand where the last record's left them; a left outer join above takes this
    // table's end as a row.
    if (!NextRecord()) {
      if (below) JoinsAtEnd(true);
      return false;
    }
  }
}

// Unlike the forward read, the backward read puts the joins at their end even when this table is
// the driver.
bool TSourceTable::LastRecordRead(TJoinType) {
  if (!LastRecord()) {
    JoinsAtEnd(false);
    return false;
  }
  if (FJoins.empty()) return true;
  for (;;) {
    if (InitializeAllJoins()) return true;
    if (!PriorRecord()) {
      JoinsAtEnd(false);
      return false;
    }
  }
}

// The refresh step follows the same pattern as the forward read: a refreshed record only counts
// when every join can be initialised for it, and otherwise the table moves on.
bool TSourceTable::RefreshRecordRead() {
  if (!RefreshRecord()) {
    JoinsAtEnd(true);
    return false;
  }
  if (FJoins.empty()) return true;
  for (;;) {
    if (InitializeAllJoins()) return true;
    if (!NextRecord()) {
      JoinsAtEnd(true);
      return false;
    }
  }
}

bool TSourceTable::NextRecordRead() {
  // The innermost join turns first. This table moves only when every join below it is exhausted,
  // and each new record of its own must initialise all of its joins before it is a row.
  if (FJoins.empty()) return NextRecord();
  if (PriorJoinReadNext(static_cast<int>(FJoins.size()) - 1)) return true;
  for (;;) {
    if (!NextRecord()) return false;
    if (InitializeAllJoins()) return true;
  }
}

bool TSourceTable::PriorRecordRead() {
  // The backward counterpart of NextRecordRead: joins are turned backwards first, then this table
  // steps back until all of its joins can be positioned.
  if (FJoins.empty()) return PriorRecord();
  if (PriorJoinReadPrior(static_cast<int>(FJoins.size()) - 1)) return true;
  for (;;) {
    if (!PriorRecord()) return false;
    if (InitializeAllJoins()) return true;
  }
}

// The joins of a table turn like the wheels of an odometer, the last one fastest. A join whose
// target restarts without a match lets the joins before it turn on, instead of giving up the row.
bool TSourceTable::PriorJoinReadNext(int joinPos) {
  // For example, take joins to B (position 0) and C (position 1). C is advanced first. When C runs
  // out, the recursion advances B, and C restarts from its first match for B's new row. For an
  // inner join, a C with no match sends the loop back to advance B again; for a left outer join,
  // the empty C is accepted as a row.
  if (joinPos < 0) return false;
  TJoin& join = *FJoins[static_cast<size_t>(joinPos)];
  if (join.FTargetTable->NextRecordRead()) return true;
  while (PriorJoinReadNext(joinPos - 1)) {
    if (join.FTargetTable->FirstRecordRead(join.FJoinType) || join.FJoinType == jtLeftOuter) return true;
  }
  return false;
}

bool TSourceTable::PriorJoinReadPrior(int joinPos) {
  // This mirrors PriorJoinReadNext backwards: a restarted target begins from its last record, and
  // a left outer join again accepts a target with no match.
  if (joinPos < 0) return false;
  TJoin& join = *FJoins[static_cast<size_t>(joinPos)];
  if (join.FTargetTable->PriorRecordRead()) return true;
  while (PriorJoinReadPrior(joinPos - 1)) {
    if (join.FTargetTable->LastRecordRead(join.FJoinType) || join.FJoinType == jtLeftOuter) return true;
  }
  return false;
}

// ---- Joins ----

TJoin::TJoin(TSourceTable* owner, TJoinType joinType, TExpToken* nextJoinToken, TSourceTable* targetTable)
    : FSourceTable(owner), FJoinType(joinType), FTargetTable(targetTable), FJoinTokens(nextJoinToken) {}

TJoin::~TJoin() {
  // Destruction must not throw. A std::exception from dropping the filter is swallowed, since the
  // filter goes with its cursor anyway.
  try {
    DropJoinFilter();
  } catch (const std::exception&) {
    // The cursor goes with its table; the filter goes with it.
  }
}

void TJoin::DropJoinFilter() {
  // Probing is stopped first, so the target no longer points at this join. The handle is cleared
  // before DropFilter, so a throw from the drop leaves no stale handle. The folded parameter
  // copies are then released, since they belonged to the dropped filter.
  StopProbing();
  if (FJoinFilterHandle != 0 && FTargetTable->FDataCursor != nullptr && FTargetTable->FDataCursor->GetIsOpen()) {
    const int32_t handle = FJoinFilterHandle;
    FJoinFilterHandle = 0;
    FTargetTable->FDataCursor->DropFilter(handle);
  }
  FJoinFilterHandle = 0;
  FParamTokens.clear();
}

void TJoin::AddJoinTokens(TJoinType joinType, TExpToken* nextJoinToken) {
  // A null condition leaves both the tree and the type as they are; only a real condition can
  // change a cartesian join into a typed one.
  if (nextJoinToken == nullptr) return;
  FJoinType = joinType;
  TExpToken* tree = FJoinTokens.release();
  CombineWithAnd(tree, nextJoinToken);
  FJoinTokens.reset(tree);
}

namespace {

// Comparisons are reached only through NOT, AND and OR. Each comparison found gets FlipComparison,
// and any other node is left unchanged with its subtree.
void FlipComparisons(TExpToken* t) {
  if (t == nullptr) return;
  if (sqlq::IsComparisonNode(t)) {
    FlipComparison(t);
    return;
  }
  if (t->GetTokenType() == etUNARY && t->GetTokenOperator() == eoNOT) {
    FlipComparisons(t->GetLeftExpToken());
  } else if (t->GetTokenType() == etBINARY && (t->GetTokenOperator() == eoAND || t->GetTokenOperator() == eoOR)) {
    FlipComparisons(t->GetLeftExpToken());
    FlipComparisons(t->GetRightExpToken());
  }
}

// A comparison with fields on both sides decides on its own, without looking deeper: it depends on
// the parent only when the first field table of one of its sides is the parent. Other nodes depend
// on the parent when any child or argument does.
bool DependsOnTable(const TExpToken* t, const TSourceTable* parent) {
  using namespace sqlq;
  if (t == nullptr) return false;
  if (IsComparisonNode(t) && ContainsFieldToken(t->GetLeftExpToken()) && ContainsFieldToken(t->GetRightExpToken()))
    return FirstFieldTable(t->GetLeftExpToken()) == parent || FirstFieldTable(t->GetRightExpToken()) == parent;
  if (DependsOnTable(t->GetLeftExpToken(), parent) || DependsOnTable(t->GetRightExpToken(), parent)) return true;
  for (const TExpToken* a : t->ArgumentExpTokens())
    if (DependsOnTable(a, parent)) return true;
  return false;
}

}  // namespace

void TJoin::FlipJoinTokens() { FlipComparisons(FJoinTokens.get()); }

// Conditions of joins further down the target's subtree count as well, so a join depends on a
// table that any condition below it names.
bool TJoin::DependsUpon(const TSourceTable* parentTable) const {
  if (DependsOnTable(FJoinTokens.get(), parentTable)) return true;
  for (const auto& below : FTargetTable->FJoins)
    if (below->DependsUpon(parentTable)) return true;
  return false;
}

// The join filter tree (see BuildNextJoinFilter in the header): conditions on the target are
// compiled as filters; everything read from outer tables becomes a constant refolded per outer row.
TExpToken* TJoin::BuildNextJoinFilter(const TExpToken* t, void* clientData, pEvaluateFieldCallback fieldCallback,
                                      int32_t localeID) {
  using namespace sqlq;
  // The locale is converted once for the folding and compiling helpers.
  if (t == nullptr) return nullptr;
  const uint32_t locale = static_cast<uint32_t>(localeID);
  // The outer side is copied into FParamTokens, which the join owns. It is then folded into a
  // constant typed like the template, and the copy is linked as the constant's parameter. Later
  // resets of the filter evaluate that parameter again for each outer row.
  auto foldWithParam = [&](const TExpToken* templ, const TExpToken* side) {
    FParamTokens.emplace_back(CopyExpTokens(side));
    TExpToken* param = FParamTokens.back().get();
    TExpToken* constant = FoldConstantToken(templ, param, nullptr, clientData, fieldCallback, locale);
    constant->SetParamExpToken(param);
    return constant;
  };
  auto compile = [&](const TExpToken* node) {
    return CompileFilterTokens(node, clientData, fieldCallback, locale, false, true);
  };
  // The shell keeps the node's own type, operator and flags but none of its children, arguments,
  // parent or parameter, so the rebuilt subtrees can be attached to it.
  auto shell = [](const TExpToken* node) {
    auto* copy = new TExpToken();
    copy->Copy(node);
    copy->SetLeftExpToken(nullptr);
    copy->SetRightExpToken(nullptr);
    copy->SetUpperExpToken(nullptr);
    copy->ArgumentExpTokens().clear();
    copy->SetParamExpToken(nullptr);
    return copy;
  };
  const TExpTokenType type = t->GetTokenType();
  const TExpOperator op = t->GetTokenOperator();
  // AND, OR and other non-comparison binary nodes, and a NOT over fields, keep their shape, and
  // their sides are rebuilt one by one.
  if ((type == etBINARY && !IsComparison(op)) ||
      (type == etUNARY && op == eoNOT && ContainsFieldToken(t->GetLeftExpToken()))) {
    TExpTokenTree node(shell(t));
    TExpToken* left = BuildNextJoinFilter(t->GetLeftExpToken(), clientData, fieldCallback, localeID);
    node->SetLeftExpToken(left);
    if (left != nullptr) left->SetUpperExpToken(node.get());
    if (type == etBINARY) {
      TExpToken* right = BuildNextJoinFilter(t->GetRightExpToken(), clientData, fieldCallback, localeID);
      node->SetRightExpToken(right);
      if (right != nullptr) right->SetUpperExpToken(node.get());
    }
    return node.release();
  }
  if (IsComparisonNode(t)) {
    const TExpToken* l = t->GetLeftExpToken();
    const TExpToken* r = t->GetRightExpToken();
    std::vector<TSourceTable*> lt, rt;
    CollectTables(l, lt);
    CollectTables(r, rt);
    // Both sides name tables, and different sets of them (compared as lists, so order counts). For
    // example, with target b, a.x < b.y has the target on the right: the operator is mirrored, and
    // the node reads b.y > constant, where the constant is a.x refolded for each row and typed
    // like b.y.
    if (!lt.empty() && !rt.empty() && lt != rt) {
      // The target's side goes left, the outer side becomes a constant of the target side's type.
      const bool targetRight = std::find(rt.begin(), rt.end(), FTargetTable) != rt.end();
      const TExpToken* targetSide = targetRight ? r : l;
      const TExpToken* outerSide = targetRight ? l : r;
      TExpTokenTree node(shell(t));
      node->SetTokenType(etBINARY);
      if (targetRight) MirrorComparisonOperator(node.get());
      // When both sides are wrapped in the same upper or lower function of a field, the comparison
      // is marked case-insensitive.
      if (IsUpperLowerOfField(l) && IsUpperLowerOfField(r) && l->GetTokenOperator() == r->GetTokenOperator())
        node->SetCaseInsensitive(true);
      TExpToken* left = compile(targetSide);
      node->SetLeftExpToken(left);
      if (left != nullptr) left->SetUpperExpToken(node.get());
      TExpToken* right = foldWithParam(targetSide, outerSide);
      node->SetRightExpToken(right);
      right->SetUpperExpToken(node.get());
      return node.release();
    }
    std::vector<TSourceTable*> all = lt;
    for (TSourceTable* x : rt)
      if (std::find(all.begin(), all.end(), x) == all.end()) all.push_back(x);
    // No side names the target. For example, a.x > 5 with outer table a gives a left side refolded
    // from a.x and a right side refolded from 5 but typed like a.x. Both change only with the
    // outer row. A side with fields is folded as its own type; a side without fields is folded as
    // the field side's type.
    if (!all.empty() && std::find(all.begin(), all.end(), FTargetTable) == all.end()) {
      // Only outer tables: both sides are refolded, the field side first.
      const bool swap = lt.empty();
      const TExpToken* first = swap ? r : l;
      const TExpToken* second = swap ? l : r;
      TExpTokenTree node(shell(t));
      node->SetTokenType(etBINARY);
      if (swap) MirrorComparisonOperator(node.get());
      TExpToken* left = foldWithParam(first, first);
      node->SetLeftExpToken(left);
      left->SetUpperExpToken(node.get());
      TExpToken* right = ContainsFieldToken(second) ? foldWithParam(second, second) : foldWithParam(first, second);
      node->SetRightExpToken(right);
      right->SetUpperExpToken(node.get());
      return node.release();
    }
    // Comparisons naming only the target, or only constants, are compiled into the filter as they
    // are.
    return compile(t);
  }
  // A function or extended binary node whose first argument is a field of an outer table is folded
  // argument by argument, each typed like that first argument. A null argument stays null.
  if (type == etEXTBINARY || type == etFUNC) {
    const TExpToken* first = t->GetArgumentExpToken(0);
    TSourceTable* firstTable = FirstFieldTable(first);
    if (first != nullptr && first->GetTokenType() == etFIELD && firstTable != nullptr && firstTable != FTargetTable) {
      TExpTokenTree node(shell(t));
      for (size_t i = 0; i < t->ArgumentCount(); ++i) {
        const TExpToken* arg = t->GetArgumentExpToken(i);
        TExpToken* folded = arg == nullptr ? nullptr : foldWithParam(first, arg);
        node->SetArgumentExpToken(i, folded);
        if (folded != nullptr) folded->SetUpperExpToken(node.get());
      }
      return node.release();
    }
  }
  return compile(t);
}

namespace {

// The target is read into memory when it has at most this many records per outer row, and its
// records take at most this many bytes.
constexpr int64_t kStoreProbeShare = 2;
constexpr size_t kMaxJoinStoreBytes = 16u << 20;

// The probed comparison of a join filter tree: "field = constant" with the constant refolded per
// outer row, compared case-sensitively; null otherwise.
const TExpToken* ProbedComparison(const TExpToken* root) {
  // Only an equality compared with case counts. A case-insensitive comparison would need keys that
  // differ in bytes to match.
  if (root == nullptr || root->GetTokenType() != etBINARY || root->GetTokenOperator() != eoEQ ||
      root->GetCaseInsensitive())
    return nullptr;
  const TExpToken* field = root->GetLeftExpToken();
  const TExpToken* constant = root->GetRightExpToken();
  // The field must be a non-blob field on the left, and the constant must carry the outer
  // parameter that is refolded for each row.
  if (field == nullptr || field->GetTokenType() != etFIELD || field->GetDataType() == ftBlob || constant == nullptr ||
      constant->GetTokenType() != etCONST || constant->GetParamExpToken() == nullptr)
    return nullptr;
  return root;
}

// Probes the records of the current outer row with the probed comparison's outer value as it is
// evaluated, when it has the field's own type among those whose equal values have equal bytes: the
// filter's constants are then not refolded for every outer row. False when the value must be
// refolded (another type, or an invalid value) or the index cannot be probed.
bool ProbeWithOuterValue(TJoin& join, TDataCursor& cursor, TDataQuery* query) {
  // The filter of the join's handle must exist, since its tokens are read without a check.
  const TExpToken* root = ProbedComparison(cursor.FindFilter(join.FJoinFilterHandle)->GetFilterTokens());
  if (root == nullptr) return false;
  const TExpToken* field = root->GetLeftExpToken();
  TExpToken* outer = root->GetRightExpToken()->GetParamExpToken();
  // Only key types whose equal values have equal bytes, and an outer expression of exactly the
  // field's type, can be probed with the evaluated value itself.
  if (outer == nullptr || !TJoinRecordStore::HeldKeyType(field->GetDataType()) ||
      outer->GetDataType() != field->GetDataType())
    return false;
  EvaluateExpression(outer, nullptr, query, TDataQuery::SourceFieldReader, static_cast<uint32_t>(query->FLocaleID));
  // An invalid value, or a non-null value whose type changed in evaluation, falls back to
  // refolding. A NULL value is passed as null, so the store or the index can match NULL to NULL.
  if (outer->GetInvalidValue() || (!outer->GetIsNull() && outer->GetDataType() != field->GetDataType())) return false;
  TSourceTable& target = *join.FTargetTable;
  target.FProbeCurrent = -1;
  const TExpToken* value = outer->GetIsNull() ? nullptr : outer;
  // The store answers from memory. It is reported as probed even when no record matches, since an
  // empty list is a valid probe.
  if (join.FRecordStore) {
    join.FRecordStore->Find(value, target.FProbeRecords, join.FStoreFirst);
    return true;
  }
  target.TouchReadLock();
  // The read lock is touched before the index lookup, as any read would be.
  return join.ProbeIndex(field->GetFieldNumber(), value);
}

}  // namespace

// The first call for a join builds and adds the filter. Every later call, one per outer row, only
// refreshes the constants of that filter.
void TJoin::BuildJoinFilter() {
  if (!FJoinTokens) return;
  TDataQuery* query = FSourceTable->FDataQuery;
  TDataCursor* cursor = FTargetTable->FDataCursor;
  const uint32_t locale = static_cast<uint32_t>(query->FLocaleID);
  if (FJoinFilterHandle != 0) {
    // Probing tries the outer value directly, then a refold and a probe with the folded constant.
    // If both fail, probing stops for good and the filter is activated, so the target is scanned
    // through the filter from then on.
    if (FProbing) {
      if (ProbeWithOuterValue(*this, *cursor, query)) return;
      cursor->FindFilter(FJoinFilterHandle)->ResetFilterExpression(nullptr, query, TDataQuery::SourceFieldReader, locale);
      if (Probe()) return;
      StopProbing();
      cursor->ActivateFilter(FJoinFilterHandle);
      return;
    }
    cursor->ResetFilter(FJoinFilterHandle, nullptr, query, TDataQuery::SourceFieldReader, locale);
    return;
  }
  // Parameter copies left from an earlier build are cleared before the new tree takes new ones.
  FParamTokens.clear();
  TExpToken* tree = BuildNextJoinFilter(FJoinTokens.get(), query, TDataQuery::SourceFieldReader, query->FLocaleID);
  // The filter is added here, but activated only when probing is not used. A probing target reads
  // its probed records by slot instead.
  FJoinFilterHandle = cursor->AddFilter(query, nullptr, tree, true, nullptr, true, query->FJoinOptimizeCosts, false, false);
  // The plan reports whether the filter was rewritten and how far it could be optimised, and, when
  // join costs are optimised, the root's estimated cost per candidate row.
  if (query->GetGeneratePlan()) {
    TFilter* filter = cursor->FindFilter(FJoinFilterHandle);
    const TExpToken* root = filter->GetFilterTokens();
    std::string verdict = (filter->GetRewritten() ? "has been rewritten and is " : "is ") +
                          OptimizeLevelName(filter->GetOptimizeLevel());
    if (query->FJoinOptimizeCosts)
      verdict += " and is estimated to cost " + std::to_string(root != nullptr ? root->GetOptimizeCost() : 0) +
                 " bytes per candidate row";
    query->AddExpressionPlanLines(sqlq::TreeText(FJoinTokens.get()), verdict, FJoinTokens.get());
  }
  if (StartProbing()) {
    if (Probe()) return;
    StopProbing();
  }
  cursor->ActivateFilter(FJoinFilterHandle);
}

// Probing needs a local cursor, a fully optimised filter and an equality that ProbedComparison
// accepts. Otherwise the plain filter is used.
bool TJoin::StartProbing() {
  TDataCursor* cursor = FTargetTable->FDataCursor;
  TFilter* filter = cursor->FindFilter(FJoinFilterHandle);
  if (cursor->GetIsRemote() || filter->GetOptimizeLevel() != olFull || ProbedComparison(filter->GetFilterTokens()) == nullptr)
    return false;
  FProbing = true;
  FTargetTable->FProbing = true;
  FTargetTable->FProbeJoin = this;
  FTargetTable->FProbeRecords.clear();
  FTargetTable->FProbeCurrent = -1;
  TDataQuery& query = *FSourceTable->FDataQuery;
  // A statement that writes the target's table takes no read lock for probing and builds no record
  // store.
  if (query.WritesTableOf(*FTargetTable)) return true;
  FTargetTable->HoldReadLock();
  // A driver with about as many rows as the target would read most of the target one probe at a
  // time: the target is read once instead. The driver's rows are those its probe or filters pass.
  if (FSourceTable == query.GetMasterSourceTable()) {
    // For example, a driver whose filters pass 1000 rows, against a target of 1800 records, is
    // within twice its rows: the target's records are read into a store keyed on the probed field.
    // Build may leave the store empty, and the index is then probed as usual.
    const int64_t outerRows = FSourceTable->FProbing ? static_cast<int64_t>(FSourceTable->FProbeRecords.size())
                                                     : FSourceTable->FDataCursor->GetRecordCount();
    if (cursor->GetRecordCount() <= kStoreProbeShare * outerRows) {
      const TExpToken* field = ProbedComparison(filter->GetFilterTokens())->GetLeftExpToken();
      FRecordStore = TJoinRecordStore::Build(*cursor, field->GetFieldNumber(), kMaxJoinStoreBytes);
    }
  }
  return true;
}

bool TJoin::Probe() {
  TDataCursor* cursor = FTargetTable->FDataCursor;
  // The folded constant is used as filter refolding left it. This method must be called only while
  // ProbedComparison accepts the filter.
  const TExpToken* root = ProbedComparison(cursor->FindFilter(FJoinFilterHandle)->GetFilterTokens());
  const TExpToken* field = root->GetLeftExpToken();
  const TExpToken* constant = root->GetRightExpToken();
  // Key ranges take the constant's bytes as they are: NULL or a value of the field's own type.
  if (!constant->GetIsNull() && (constant->GetInvalidValue() || constant->GetDataType() != field->GetDataType()))
    return false;
  FTargetTable->FProbeCurrent = -1;
  if (FRecordStore) {
    FRecordStore->Find(constant, FTargetTable->FProbeRecords, FStoreFirst);
    return true;
  }
  FTargetTable->TouchReadLock();
  return ProbeIndex(field->GetFieldNumber(), constant);
}

bool TJoin::ProbeIndex(uint16_t fieldNum, const TExpToken* value) {
  // The key probe is created on first use and kept, so the same probe serves every outer row.
  if (!FKeyProbe) FKeyProbe = std::make_unique<TEqualKeyProbe>();
  return FTargetTable->FDataCursor->FindEqualKeyRecords(*FKeyProbe, fieldNum, value, FTargetTable->FProbeRecords);
}

void TJoin::StopProbing() {
  // The target's probing state is cleared only when this join owns it. This join's own flag and
  // record store are cleared in every case.
  if (FTargetTable->FProbeJoin == this) {
    FTargetTable->FProbeJoin = nullptr;
    FTargetTable->FProbing = false;
    FTargetTable->FProbeRecords.clear();
    FTargetTable->FProbeCurrent = -1;
  }
  FProbing = false;
  FRecordStore.reset();
  FStoreFirst = 0;
}

void TJoin::PrepareJoinFilter() {
  BuildJoinFilter();
  TDataQuery* query = FSourceTable->FDataQuery;
  // The unoptimised scan expression of the target is reported in the plan only once per join, not
  // once per outer row.
  if (!FScanTokensGenerated) {
    FScanTokensGenerated = true;
    if (FTargetTable->FJoinScanTokens && query->GetGeneratePlan())
      query->AddExpressionPlanLines(sqlq::TreeText(FTargetTable->FJoinScanTokens.get()), "is UN-OPTIMIZED", nullptr);
  }
}

// A left outer join counts a target without a match as a row. The target then stands at its end
// with its cleared buffer.
bool TJoin::InitializeJoin() {
  PrepareJoinFilter();
  const bool found = FTargetTable->FirstRecordRead(FJoinType);
  return found || FJoinType == jtLeftOuter;
}

namespace {

// Reduction of a join condition: nodes that no join filter can take move to the WHERE clause or to
// the target's join scan expression.
class TJoinReducer {
 public:
  TJoinReducer(TDataQuery& query, TJoin& join) : FQuery(query), FJoin(join) {}

  // Returns true when the node at Slot moved away (Slot is then null).
  bool Reduce(TExpToken*& slot, bool isRoot, bool insideOr) {
    // GetTableSet's boolean result decides the mixed cases below: when it is true, the node goes
    // to the target's join scan expression.
    TExpToken* t = slot;
    if (t == nullptr) return false;
    std::string set;
    const bool mixed = FQuery.GetTableSet(t, set);
    const TExpTokenType type = t->GetTokenType();
    const TExpOperator op = t->GetTokenOperator();
    const bool inner = FJoin.FJoinType != jtLeftOuter;
    // A comparison between fields stays in the join as a join condition, unless GetTableSet marks
    // it.
    if (sqlq::IsComparisonNode(t) && ContainsFieldToken(t->GetLeftExpToken()) &&
        ContainsFieldToken(t->GetRightExpToken())) {
      if (mixed) return MoveToScan(slot);
      return false;
    }
    const bool oneSided = sqlq::IsComparisonNode(t) && (ContainsFieldToken(t->GetLeftExpToken()) ||
                                                        ContainsFieldToken(t->GetRightExpToken()));
    // One-sided comparisons, NOT and function nodes get their field side on the left first. For an
    // inner join such a node filters rows the same in WHERE, so it moves there when it is not
    // inside an OR. For a left outer join, moving it would drop the rows that have no match, so it
    // stays, except that a whole root no filter can optimise goes to the scan expression.
    if (oneSided || (type == etUNARY && op == eoNOT) || type == etEXTBINARY || type == etFUNC) {
      if (oneSided && !ContainsFieldToken(t->GetLeftExpToken())) FlipComparison(t);
      if (mixed) return MoveToScan(slot);
      if (inner) {
        if (!insideOr) return MoveToWhere(slot);
        return false;
      }
      if (isRoot && !insideOr && !Optimisable(t)) return MoveToScan(slot);
      return false;
    }
    // An OR with a mixed table set cannot be split, so it is evaluated as a whole in the scan
    // expression.
    if (type == etBINARY && op == eoOR && mixed) return MoveToScan(slot);
    if (type == etBINARY && (op == eoAND || op == eoOR)) {
      // An AND or OR with no join condition on either side is handled as a single leaf, under the
      // same inner and left outer rules as above.
      if (!FQuery.ContainsJoinCondition(t->GetLeftExpToken()) && !FQuery.ContainsJoinCondition(t->GetRightExpToken())) {
        if (inner) {
          if (!insideOr) return MoveToWhere(slot);
          return false;
        }
        if (isRoot && !insideOr && !Optimisable(t)) return MoveToScan(slot);
        return false;
      }
      // Below an OR, no side may leave on its own, so insideOr passes down from the first OR
      // reached.
      const bool sidesInsideOr = insideOr || op == eoOR;
      TExpToken* left = t->GetLeftExpToken();
      TExpToken* right = t->GetRightExpToken();
      const bool leftMoved = Reduce(left, false, sidesInsideOr);
      const bool rightMoved = Reduce(right, false, sidesInsideOr);
      t->SetLeftExpToken(left);
      t->SetRightExpToken(right);
      // When both sides moved, the node is deleted and the slot is emptied. When one side moved,
      // the node is replaced by the remaining side. For example, for an inner join, (a.x = b.y)
      // AND (b.z = 5) sends b.z = 5 to WHERE, and the join keeps a.x = b.y alone.
      if (leftMoved && rightMoved) {
        delete t;
        slot = nullptr;
        return true;
      }
      if (leftMoved || rightMoved) {
        TExpToken* rest = leftMoved ? right : left;
        t->SetLeftExpToken(nullptr);
        t->SetRightExpToken(nullptr);
        delete t;
        rest->SetUpperExpToken(nullptr);
        slot = rest;
      }
      return false;
    }
    return false;
  }

 private:
  // The node is ANDed onto the WHERE tree, and the WHERE expression is marked present, so a query
  // without a WHERE clause gets one.
  bool MoveToWhere(TExpToken*& slot) {
    TExpToken* where = FQuery.FWhereExpressionTokens.release();
    CombineWithAnd(where, slot);
    FQuery.FWhereExpressionTokens.reset(where);
    FQuery.FHasWhereExpression = true;
    slot = nullptr;
    return true;
  }
  bool MoveToScan(TExpToken*& slot) {
    FJoin.FTargetTable->AddJoinScanTokens(slot);
    slot = nullptr;
    return true;
  }
  // The test build would add parameter copies to the join, so the join's list is swapped out for
  // the build and restored afterwards. The test tree is freed before the swap back, which leaves
  // the join's parameters as they were.
  bool Optimisable(const TExpToken* t) {
    TDataCursor* cursor = FJoin.FTargetTable->FDataCursor;
    std::vector<TExpTokenTree> saved;
    saved.swap(FJoin.FParamTokens);
    TExpTokenTree tree(FJoin.BuildNextJoinFilter(t, &FQuery, TDataQuery::SourceFieldReader, FQuery.FLocaleID));
    const TOptimizeLevel level = tree ? GetExpressionOptimizeLevel(cursor->GetOptimizeCursor(), tree.get(), false) : olNone;
    tree.reset();
    FJoin.FParamTokens.swap(saved);
    return level != olNone;
  }

  TDataQuery& FQuery;
  TJoin& FJoin;
};

}  // namespace

// The root can end up null when every part of the condition moved away; the join is then left
// without a condition.
void TJoin::ReduceJoinExpression() {
  TDataQuery* query = FSourceTable->FDataQuery;
  TJoinReducer reducer(*query, *this);
  TExpToken* root = FJoinTokens.release();
  reducer.Reduce(root, true, false);
  FJoinTokens.reset(root);
}

// ---- The join structure of a query ----

bool TDataQuery::HasJoins() const {
  for (const auto& table : FSourceTables)
    if (!table->FJoins.empty()) return true;
  return false;
}

// The first table holding a join of exactly this type to the target is returned, or null when
// there is none.
TSourceTable* TDataQuery::JoinSource(const TSourceTable* target, TJoinType joinType) const {
  for (const auto& table : FSourceTables)
    for (const auto& join : table->FJoins)
      if (join->FTargetTable == target && join->FJoinType == joinType) return table.get();
  return nullptr;
}

void TDataQuery::BuildJoinStructure() {
  // Cartesian links come first, so that each ON clause can merge into the link to its target.
  // Right outer joins are turned round only once all conditions are attached.
  AddCartesianJoins();
  AttachJoinExpressions();
  ConvertRightOuterJoins();
}

void TDataQuery::AddCartesianJoins() {
  // Each table is linked to the next in declaration order. For example, A, B and C give A to B and
  // B to C.
  for (size_t i = 0; i + 1 < FSourceTables.size(); ++i)
    FSourceTables[i]->AddJoin(jtNone, nullptr, FSourceTables[i + 1].get());
}

void TDataQuery::AttachJoinExpressions() {
  TExpressionVerifier& verifier = Verifier();
  // Each condition is verified, then attached to its source table. A condition with no source
  // table, or one naming a table that comes at or after its target in join order, is an error. For
  // example, in A JOIN B ON B.x = C.y JOIN C, C's order 3 is later than B's 2.
  for (auto& expression : FJoinExpressions) {
    TExpToken* condition = expression->FJoinTokens.get();
    TSourceTable* target = expression->FTargetTable;
    verifier.SetFieldCallback(this, WhereFieldCallback);
    verifier.VerifyExpression(condition, true, false);
    verifier.CheckBooleanTypes(condition, false);
    TSourceTable* source = FindJoinSourceTable(condition, target);
    TExpToken* at = const_cast<TExpToken*>(sqlq::ConditionStart(condition));
    if (source == nullptr)
      verifier.GeneralError(at, "JOIN clause expression for table " + target->FAliasName + " is invalid");
    std::vector<TSourceTable*> tables;
    sqlq::CollectTables(condition, tables);
    bool later = source->FJoinOrder >= target->FJoinOrder;
    for (TSourceTable* t : tables)
      if (t->FJoinOrder > target->FJoinOrder) later = true;
    if (later)
      verifier.GeneralError(at, "Table correlation name " + source->FAliasName + " in JOIN clause " +
                                    "expression is invalid");
    source->AddJoin(expression->FJoinType, expression->FJoinTokens.release(), target);
  }
  // Every expression's tokens have been released into the joins, so the list only holds empty
  // shells at this point.
  FJoinExpressions.clear();
}

TSourceTable* TDataQuery::FindJoinSourceTable(TExpToken* condition, TSourceTable* target) {
  using namespace sqlq;
  TExpToken* t = condition;
  if (t == nullptr) return nullptr;
  const TExpTokenType type = t->GetTokenType();
  const TExpOperator op = t->GetTokenOperator();
  // For an AND or OR, the side whose source table is later in join order wins, so a condition over
  // A and B on both sides has B as its source.
  if (type == etBINARY && (op == eoAND || op == eoOR)) {
    TSourceTable* l = FindJoinSourceTable(t->GetLeftExpToken(), target);
    TSourceTable* r = FindJoinSourceTable(t->GetRightExpToken(), target);
    if (l != nullptr && r != nullptr) return l->FJoinOrder > r->FJoinOrder ? l : r;
    return l != nullptr ? l : r;
  }
  if (IsComparisonNode(t)) {
    const bool leftField = ContainsFieldToken(t->GetLeftExpToken());
    const bool rightField = ContainsFieldToken(t->GetRightExpToken());
    // Between two fields, the left side's table is the source unless it is the target. When the
    // right side gives the source instead, the comparison is flipped.
    if (leftField && rightField) {
      TSourceTable* l = FirstFieldTable(t->GetLeftExpToken());
      TSourceTable* r = FirstFieldTable(t->GetRightExpToken());
      if (l != nullptr && l != target) return l;
      if (r != nullptr && r != target) {
        // The target's field ends on the right.
        if (l == target) FlipComparison(t);
        return r;
      }
      return nullptr;
    }
    // A comparison with fields on one side only takes its source from the search in that side.
    if (leftField) return FindJoinSourceTable(t->GetLeftExpToken(), target);
    if (rightField) return FindJoinSourceTable(t->GetRightExpToken(), target);
    return nullptr;
  }
  if (type == etUNARY && op == eoNOT) return FindJoinSourceTable(t->GetLeftExpToken(), target);
  // For a function with at least two arguments and a field in the first, the first argument's
  // table is the source unless it is the target, and then the first other argument naming a
  // non-target table is used.
  if ((type == etEXTBINARY || type == etFUNC) && t->ArgumentCount() >= 2 &&
      ContainsFieldToken(t->GetArgumentExpToken(0))) {
    TSourceTable* first = FirstFieldTable(t->GetArgumentExpToken(0));
    if (first != nullptr && first != target) return first;
    for (size_t i = 1; i < t->ArgumentCount(); ++i) {
      TSourceTable* other = FirstFieldTable(t->GetArgumentExpToken(i));
      if (other != nullptr && other != target) return other;
    }
  }
  return nullptr;
}

void TDataQuery::RenumberSourceTables() {
  // Join orders are 1-based positions in the table list, so the first table is always order 1.
  for (size_t i = 0; i < FSourceTables.size(); ++i) FSourceTables[i]->FJoinOrder = static_cast<uint16_t>(i + 1);
}

void TDataQuery::SortSourceTables() {
  // The sort is stable, so tables with equal orders keep their relative positions before
  // renumbering.
  std::stable_sort(FSourceTables.begin(), FSourceTables.end(),
                   [](const auto& a, const auto& b) { return a->FJoinOrder < b->FJoinOrder; });
  RenumberSourceTables();
}

void TDataQuery::ConvertRightOuterJoins() {
  // Each pass turns one right outer join round and then starts over, since reversal moves tables
  // in the list being iterated. The loop ends once no table is reached through a right outer join.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& entry : FSourceTables) {
      TSourceTable* table = entry.get();
      // The table, or a table on its chain of inner-join sources, is the target of a right outer join.
      bool rightTarget = false;
      // The walk goes up through inner-join sources, so a table reached by an inner join from a
      // right outer target is counted as well.
      for (const TSourceTable* t = table; t != nullptr && !rightTarget; t = JoinSource(t, jtInner))
        rightTarget = JoinSource(t, jtRightOuter) != nullptr;
      if (!rightTarget) continue;
      // For statements other than SELECT, the table's chain of sources is followed to its top. If
      // the top is the driver (the changed table), reversing would make it the optional side, and
      // that is an error.
      if (FQueryType != skSelect) {
        // The table being changed cannot be the side whose rows a right outer join keeps optional.
        const TSourceTable* root = table;
        for (;;) {
          const TSourceTable* next = JoinSource(root, jtInner);
          if (next == nullptr) next = JoinSource(root, jtLeftOuter);
          if (next == nullptr) next = JoinSource(root, jtRightOuter);
          if (next == nullptr) break;
          root = next;
        }
        const TSourceTable* driver = GetMasterSourceTable();
        if (root == driver)
          Verifier().GeneralError(driver->FLine, driver->FColumn,
                                  driver->FTableName + " table cannot be the " + "target of a RIGHT OUTER JOIN");
      }
      ReverseJoinPath(jtRightOuter, table);
      RenumberSourceTables();
      changed = true;
      break;
    }
  }
}

// For example, A right outer joined to B: the join moves from A to B, its condition is flipped,
// and it becomes left outer from B to A. A had no other join, so A and B swap places and B drives.
// The chain above is reversed first, through inner joins or, failing those, cartesian links.
void TDataQuery::ReverseJoinPath(TJoinType joinType, TSourceTable* b) {
  TSourceTable* c = JoinSource(b, joinType);
  if (c == nullptr && joinType == jtRightOuter) {
    c = JoinSource(b, jtInner);
    if (c == nullptr) c = JoinSource(b, jtNone);
  }
  if (c == nullptr) return;
  ReverseJoinPath(joinType, c);
  auto it = std::find_if(c->FJoins.begin(), c->FJoins.end(),
                         [&](const auto& j) { return j->FTargetTable == b; });
  // A source whose joins don't include the target is an internal inconsistency, and the statement
  // stops.
  if (it == c->FJoins.end()) ExecuteError("Internal error: join optimization error");
  const bool cHadMore = c->FJoins.size() > 1;
  std::unique_ptr<TJoin> join = std::move(*it);
  c->FJoins.erase(it);
  join->FTargetTable = c;
  join->FSourceTable = b;
  join->FlipJoinTokens();
  if (join->FJoinType == jtRightOuter) join->FJoinType = jtLeftOuter;
  // The moved join goes after the joins of B whose targets its condition depends on, so those
  // targets are positioned before it is evaluated.
  const int position = b->GetJoinPosition(join.get());
  b->FJoins.insert(b->FJoins.begin() + position, std::move(join));

  auto find = [&](const TSourceTable* t) {
    auto at = std::find_if(FSourceTables.begin(), FSourceTables.end(), [&](const auto& e) { return e.get() == t; });
    if (at == FSourceTables.end()) ExecuteError("Internal error: join optimization error");
    return static_cast<size_t>(at - FSourceTables.begin());
  };
  const size_t bPos = find(b);
  const size_t cPos = find(c);
  // When C had other joins, those stay with C. B, and every table below it except C, moves as a
  // block into C's old place.
  if (!cHadMore) {
    std::swap(FSourceTables[bPos], FSourceTables[cPos]);
    return;
  }
  // B takes C's place, and the tables hanging below B come with it, right after it.
  std::vector<TSourceTable*> moved{b};
  // A breadth-first walk over B's joins collects its subtree once each, leaving C out so that C
  // keeps its own place.
  for (size_t i = 0; i < moved.size(); ++i)
    for (const auto& j : moved[i]->FJoins)
      if (j->FTargetTable != c && std::find(moved.begin(), moved.end(), j->FTargetTable) == moved.end())
        moved.push_back(j->FTargetTable);
  std::vector<std::unique_ptr<TSourceTable>> taken;
  for (TSourceTable* t : moved) {
    const size_t at = find(t);
    taken.push_back(std::move(FSourceTables[at]));
    FSourceTables.erase(FSourceTables.begin() + static_cast<std::ptrdiff_t>(at));
  }
  const size_t insertAt = find(c);
  FSourceTables.insert(FSourceTables.begin() + static_cast<std::ptrdiff_t>(insertAt),
                       std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
}

void TDataQuery::ValidateJoinTargets() {
  TExpressionVerifier& verifier = Verifier();
  for (auto& table : FSourceTables) {
    // Joins are walked backwards so that erasing one does not skip the next.
    for (size_t i = table->FJoins.size(); i-- > 0;) {
      TJoin& join = *table->FJoins[i];
      bool other = false;
      for (auto& t2 : FSourceTables)
        for (auto& j2 : t2->FJoins)
          if (j2.get() != &join && j2->FJoinType != jtNone && j2->FTargetTable == join.FTargetTable) other = true;
      // A target reached by two typed joins is an error, reported at the condition when there is
      // one and at the table in every case.
      if (other && join.FJoinType != jtNone) {
        const TExpToken* at = join.FJoinTokens ? join.FJoinTokens.get() : nullptr;
        const std::string message = "Table correlation name " + join.FTargetTable->FAliasName +
                                    " is the target of multiple " + "join conditions in the WHERE or JOIN clause";
        if (at != nullptr) verifier.GeneralError(const_cast<TExpToken*>(sqlq::ConditionStart(at)), message);
        verifier.GeneralError(join.FTargetTable->FLine, join.FTargetTable->FColumn, message);
      }
      // A cartesian link is dropped when a typed join already reaches its target, or when the
      // target is the first table, which has nothing to be joined to.
      if (join.FJoinType == jtNone && (other || join.FTargetTable->FJoinOrder == 1))
        table->FJoins.erase(table->FJoins.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void TDataQuery::ReduceSourceJoins() {
  for (auto& table : FSourceTables) table->ReduceJoins();
}

bool TDataQuery::ReachedThroughLeftOuterJoin(const TSourceTable* table) const {
  // The walk climbs inner-join sources, so a table below an inner join under a left outer join is
  // still counted as reached through it.
  for (const TSourceTable* t = table; t != nullptr; t = JoinSource(t, jtInner))
    if (JoinSource(t, jtLeftOuter) != nullptr) return true;
  return false;
}

TOptimizeLevel TDataQuery::EvaluateJoinOptimizeLevel() {
  // Starting from full, each join's level is combined in turn. Each join's own level is stored on
  // the join, and the result is the level of the whole join set.
  TOptimizeLevel combined = olFull;
  for (auto& table : FSourceTables) {
    for (auto& join : table->FJoins) {
      if (!join->FJoinTokens) continue;
      // The trial build must not disturb the parameters of a filter that may already be built, so
      // they are swapped out for it and restored afterwards.
      std::vector<TExpTokenTree> saved;
      saved.swap(join->FParamTokens);
      TExpTokenTree tree(join->BuildNextJoinFilter(join->FJoinTokens.get(), this, SourceFieldReader, FLocaleID));
      join->FJoinOptimizeLevel =
          tree ? GetExpressionOptimizeLevel(join->FTargetTable->FDataCursor->GetOptimizeCursor(), tree.get(), false)
               : olNone;
      tree.reset();
      join->FParamTokens.swap(saved);
      combined = EvaluateAndOptimizeLevels(combined, join->FJoinOptimizeLevel);
    }
  }
  return combined;
}

std::string TDataQuery::DescribeJoins() const {
  using namespace sqlq;
  const TSourceTable* driver = GetMasterSourceTable();
  // Without a driver there is nothing to describe.
  if (driver == nullptr) return std::string();
  std::string text = "The driver table is the " + driver->FTableName + " table (" + driver->FAliasName + ")";
  for (const auto& table : FSourceTables) {
    for (const auto& join : table->FJoins) {
      const TSourceTable* target = join->FTargetTable;
      text += "\r\n\r\nThe " + table->FTableName + " table (" + table->FAliasName + ") is joined to the " +
              target->FTableName + " table (" + target->FAliasName + ")";
      if (join->FJoinType == jtNone) {
        text += " with a CARTESIAN JOIN";
        continue;
      }
      // The join's own condition is followed by the target's scan expression, joined with AND, or
      // the scan expression alone when no condition remains.
      text += " with the " + JoinTypeName(join->FJoinType) + " expression:\r\n\r\n";
      if (join->FJoinTokens) {
        text += TreeText(join->FJoinTokens.get());
        if (target->FJoinScanTokens) text += " AND " + TreeText(target->FJoinScanTokens.get());
      } else if (target->FJoinScanTokens) {
        text += TreeText(target->FJoinScanTokens.get());
      }
    }
  }
  return text;
}

namespace {

// Whether every join condition names only tables whose join order is not later than its target's.
bool JoinOrderHolds(const TDataQuery& query) {
  // A reordering is acceptable only when each condition still evaluates after every table it
  // reads.
  for (const auto& table : query.FSourceTables)
    for (const auto& join : table->FJoins) {
      std::vector<TSourceTable*> tables;
      sqlq::CollectTables(join->FJoinTokens.get(), tables);
      for (const TSourceTable* t : tables)
        if (t->FJoinOrder > join->FTargetTable->FJoinOrder) return false;
    }
  return true;
}

// A full level must stay full and a partial one must not fall to none; a query that was not
// optimised at all cannot get worse.
bool NotWorse(TOptimizeLevel before, TOptimizeLevel after) {
  if (before == olFull) return after == olFull;
  if (before == olPartial) return after != olNone;
  return true;
}

}  // namespace

void TDataQuery::OptimizeJoinOrder() {
  const bool plan = GetGeneratePlan();
  const TOptimizeLevel current = EvaluateJoinOptimizeLevel();
  if (plan) {
    AddPlanLine("Join Ordering");
    AddPlanLine("-------------");
    AddPlanLine(std::string());
    AddPlanLine(DescribeJoins());
    AddPlanLine(std::string());
    if (!FNoJoinOptimizations) {
      AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
      AddPlanLine("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave "
                  "the joins in their declared order");
      AddPlanLine(std::string());
    }
  }
  // The list of tables already tried as driver starts empty, and it grows by one per attempt, so
  // no table is tried twice.
  FLastSmallestTable.clear();
  bool anyScan = false;
  for (const auto& table : FSourceTables)
    if (table->FJoinScanTokens) anyScan = true;
  bool reordered = false;
  // Reordering is skipped when any table has a scan expression, and is tried at most once per
  // table.
  if (!FNoJoinOptimizations && !anyScan) {
    for (size_t attempt = 0; attempt < FSourceTables.size(); ++attempt) {
      TSourceTable* driver = GetMasterSourceTable();
      TSourceTable* candidate = nullptr;
      int64_t smallest = 0;
      for (const auto& entry : FSourceTables) {
        TSourceTable* table = entry.get();
        // Only inner-join targets can take over as driver. A target under a left outer join in its
        // inner chain stays where it is. A statement other than SELECT keeps its driver and every
        // table whose chain leads up to it.
        if (FQueryType != skSelect && table == driver) continue;
        if (JoinSource(table, jtInner) == nullptr) continue;
        bool outer = false;
        for (const TSourceTable* t = JoinSource(table, jtInner); t != nullptr && !outer; t = JoinSource(t, jtInner))
          outer = JoinSource(t, jtLeftOuter) != nullptr;
        if (outer) continue;
        if (FQueryType != skSelect) {
          const TSourceTable* up = table;
          for (;;) {
            const TSourceTable* next = JoinSource(up, jtInner);
            if (next == nullptr) next = JoinSource(up, jtLeftOuter);
            if (next == nullptr) next = JoinSource(up, jtRightOuter);
            if (next == nullptr) break;
            up = next;
          }
          if (up == driver) continue;
        }
        if (std::find(FLastSmallestTable.begin(), FLastSmallestTable.end(), table) != FLastSmallestTable.end()) continue;
        const int64_t count = table->FDataCursor->GetRecordCount();
        if (candidate == nullptr || count < smallest) {
          candidate = table;
          smallest = count;
        }
      }
      // The search stops when no table is left or the smallest table is not smaller than the
      // driver. For example, a 50-record target of an inner join under a 10000-row driver is made
      // the driver.
      if (candidate == nullptr || candidate == driver || smallest >= driver->FDataCursor->GetRecordCount()) break;
      ReverseJoinPath(jtInner, candidate);
      RenumberSourceTables();
      FLastSmallestTable.push_back(candidate);
      const TOptimizeLevel after = EvaluateJoinOptimizeLevel();
      // A reordering that keeps the optimisation level and the order of join conditions is kept.
      // Otherwise, reversing from the old driver puts it back in front, and the next smallest
      // table is tried.
      if (NotWorse(current, after) && JoinOrderHolds(*this)) {
        reordered = true;
        break;
      }
      ReverseJoinPath(jtInner, driver);
      RenumberSourceTables();
    }
  }
  // Plan lines are written only when a plan is asked for. The reordering above happens either way.
  if (!plan) return;
  if (reordered) {
    AddPlanLine("Optimized Join Ordering");
    AddPlanLine("-----------------------");
    AddPlanLine(std::string());
    AddPlanLine(DescribeJoins());
    AddPlanLine(std::string());
  } else if (FNoJoinOptimizations) {
    AddPlanLine("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE clause");
    AddPlanLine(std::string());
  } else {
    AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
    AddPlanLine(std::string());
  }
}

}  // namespace trelsa

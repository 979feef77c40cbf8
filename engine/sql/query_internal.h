// Small helpers that the preparation and execution files of a query share: tree tests, the
// tables a subtree reads, and record-buffer field access of result and target cursors.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/expr/exprtoken.h"
#include "engine/core/files/tabledefs.h"
#include "engine/sql/query.h"

namespace trelsa::sqlq {

inline bool IsComparison(TExpOperator op) {
  return op == eoEQ || op == eoNE || op == eoGT || op == eoLT || op == eoGE || op == eoLE;
}

inline bool IsComparisonNode(const TExpToken* t) {
  return t != nullptr && (t->GetTokenType() == etBINARY || t->GetTokenType() == etCOMPARE) &&
         IsComparison(t->GetTokenOperator());
}

inline bool IsAggregateOperator(TExpOperator op) {
  switch (op) {
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG: case eoSTDDEV: case eoLIST:
      return true;
    default:
      return false;
  }
}

inline bool IsAggregateFunction(const TExpToken* t) {
  return t != nullptr && t->GetTokenType() == etFUNC && IsAggregateOperator(t->GetTokenOperator());
}

inline bool IsSubSelectNode(const TExpToken* t) {
  return t != nullptr && t->GetTokenType() == etEXTBINARY &&
         (t->GetTokenOperator() == eoSUBIN || t->GetTokenOperator() == eoNOTSUBIN);
}

// The value of an evaluated boolean node; NULL counts as false.
inline bool BooleanValue(const TExpToken* t) {
  if (t == nullptr || t->GetIsNull() || t->Value() == nullptr) return false;
  uint16_t v = 0;
  std::memcpy(&v, t->Value(), sizeof v);
  return v != 0;
}

// Where a condition starts in the text: its leftmost operand (a function or NOT at its own word).
inline const TExpToken* ConditionStart(const TExpToken* t) {
  while (t != nullptr && (t->GetTokenType() == etBINARY || t->GetTokenType() == etCOMPARE ||
                          t->GetTokenType() == etEXTBINARY)) {
    const TExpToken* next = t->GetTokenType() == etEXTBINARY ? t->GetArgumentExpToken(0) : t->GetLeftExpToken();
    if (next == nullptr) break;
    t = next;
  }
  return t;
}

// The distinct source tables whose fields a subtree reads, in the order first met.
void CollectTables(const TExpToken* t, std::vector<TSourceTable*>& tables);
// The source table of the first field of a subtree, or null.
TSourceTable* FirstFieldTable(const TExpToken* t);

std::string TrimTrailingBlanks(const std::string& text);
std::string TreeText(const TExpToken* t);

// Whether an integer fits a column type, so that the conversion to it keeps the value.
inline bool FitsIntegerType(uint8_t type, int64_t v) {
  switch (type) {
    case ftSmallInt: return v >= INT16_MIN && v <= INT16_MAX;
    case ftWord: return v >= 0 && v <= UINT16_MAX;
    case ftInteger: return v >= INT32_MIN && v <= INT32_MAX;
    default: return type == ftLargeInt;
  }
}

// Field access of a record buffer by physical field number.
const TFieldDefinition& CursorField(TDataCursor& cursor, uint16_t fieldNum);
bool FieldIsNull(const TFieldDefinition& field, const uint8_t* record);
uint8_t* FieldValue(const TFieldDefinition& field, uint8_t* record);
const uint8_t* FieldValue(const TFieldDefinition& field, const uint8_t* record);
// Stores DataSize bytes of Value (strings as a text cut to the field, trailing blanks removed for
// VARCHAR, empty text as NULL); Value null sets the field NULL.
void PutFieldValue(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record, const uint8_t* value);
void SetFieldNull(const TFieldDefinition& field, uint8_t* record);

// The whole BLOB of a record's field as bytes (without a terminator); empty for NULL.
std::string ReadBlob(TDataCursor& cursor, const TFieldDefinition& field, const uint8_t* record);
// Writes bytes as a BLOB field's new content (opened for writing on the record; the write path
// stores it with the record).
void WriteBlob(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record, const uint8_t* data,
               int32_t size, bool truncate);
// Appends bytes at the end of an open writable BLOB of the record, opening it first when needed.
void AppendBlob(TDataCursor& cursor, const TFieldDefinition& field, uint8_t* record, const uint8_t* data,
                int32_t size);

}  // namespace trelsa::sqlq

namespace trelsa {

// Installs the SQL engine's evaluator services, once per process.
void RegisterQueryEvaluatorServices();

// Marks a statement as executing on this thread while it runs: the evaluator services answer the
// nodes of executing statements only.
class TExecutingStatementScope {
 public:
  explicit TExecutingStatementScope(TDataQuery* query);
  ~TExecutingStatementScope();
  TExecutingStatementScope(const TExecutingStatementScope&) = delete;
  TExecutingStatementScope& operator=(const TExecutingStatementScope&) = delete;
};

// Reads the driver with its joins, row by row, reporting progress on the driver's physical record
// number through the abort-progress callback, and frees what reading left open.
class TCandidateLoop {
 public:
  explicit TCandidateLoop(TDataQuery& query);
  // The next candidate row; false at the end or after an abort.
  bool Fetch();
  // The driver's current record was deleted: the next fetch reads on from where it was.
  void CurrentDeleted() { FRefresh = true; }
  // Progress 100 when the loop ran to its end without abort and 100 was not the last value.
  void Finish();

 private:
  bool ConstantScansHold();
  void Progress();

  TDataQuery& Q;
  TSourceTable* FDriver;
  int64_t FTotal = 0;
  int64_t FChanges = 0;
  int32_t FLastRecord = -1;
  int32_t FLastPercent = 0;
  uint16_t FStep = 1;
  bool FStarted = false;
  bool FRefresh = false;
  // The change count from which the percentage can reach the next report.
  int64_t FNextReport = 0;
};

// The records of a join's target that its filters pass, copied once in physical order and grouped
// by the value of the joined field. Many outer rows probing a small target then read each of its
// records once instead of one read per match; only types whose equal values have equal bytes (the
// integers, dates and times) are grouped so, which keeps the index's idea of equality.
class TJoinRecordStore {
 public:
  // Null when the field's type does not qualify, the table has BLOB columns or the records would
  // take more than maxBytes.
  static std::unique_ptr<TJoinRecordStore> Build(TDataCursor& cursor, uint16_t fieldNum, size_t maxBytes);
  // Whether fields of the type are grouped so.
  static bool HeldKeyType(uint8_t dataType);
  // The records whose field equals the constant (NULL matches NULL), in physical order; they are
  // the entries from First on.
  void Find(const TExpToken* constant, std::vector<int32_t>& records, size_t& first) const;
  const uint8_t* Record(size_t entry) const { return FData.data() + entry * FRecordSize; }
  size_t RecordSize() const { return FRecordSize; }

 private:
  struct TRange {
    uint32_t First = 0;
    uint32_t Count = 0;
  };
  uint64_t KeyOf(const uint8_t* value) const;

  uint16_t FValueSize = 0;
  size_t FRecordSize = 0;
  std::vector<uint8_t> FData;
  std::vector<int32_t> FRecords;
  std::unordered_map<uint64_t, TRange> FRanges;
  // Keys that lie close together (record IDs, say) are looked up by their offset from the least.
  std::vector<TRange> FDenseRanges;
  uint64_t FDenseBase = 0;
  TRange FNullRange;
};

}  // namespace trelsa

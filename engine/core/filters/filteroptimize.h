// Optimisation levels, counts and costs of filter trees, and the rewrite that moves the cheapest
// operand of an AND chain first: the cursor's side of filter planning, over its indexes.
#pragma once

#include <cstdint>

#include "engine/core/expr/exprtoken.h"

namespace trelsa {

// The cursor services the planner asks for.
class IOptimizeCursor {
 public:
  virtual ~IOptimizeCursor() = default;
  virtual uint8_t GetIndexPos() const = 0;
  virtual void SelectIndexPos(uint8_t IndexPos) = 0;
  virtual bool ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) = 0;
  virtual int32_t GetPhysicalRecordsUsed() = 0;
  virtual int32_t GetRecordSize() = 0;
  // Key size of the current index, whether it compresses keys and keeps no key statistics.
  virtual int32_t GetIndexKeySize() = 0;
  virtual bool GetIndexKeyCompressed() = 0;
  virtual bool GetIndexNoKeyStatistics() = 0;
  // Estimated keys of the current index that satisfy the comparison (from the B-tree's counts).
  virtual int32_t GetOptimizationCount(TExpOperator Operator, const TExpToken* FieldToken,
                                       const TExpToken* ConstantToken, int PartialLength) = 0;
  // Whether the field is a key field of the full-text index.
  virtual bool IsTextIndexField(uint16_t FieldNum) = 0;
};

TOptimizeLevel EvaluateAndOptimizeLevels(TOptimizeLevel Left, TOptimizeLevel Right);
TOptimizeLevel EvaluateOrOptimizeLevels(TOptimizeLevel Left, TOptimizeLevel Right);

// Sets level, count and cost on every node; the cursor's index position is restored.
TOptimizeLevel GetExpressionOptimizeLevel(IOptimizeCursor& Cursor, TExpToken* Token, bool CalculateCosts);

// The cheaper of two leaves (R or L).
TExpToken* CompareCosts(TExpToken* L, TExpToken* R, bool UseCosts);
// Cheapest leaf of a chain of nested ANDs; sets parent links and depths on the way.
TExpToken* GetSmallestCost(TExpToken* Token, bool UseCosts);
// Moves the cheapest AND operands first; True when something moved.
bool RewriteExpression(TExpToken* Token, bool UseCosts);

// Whether the sparse-filter key list is built: records exist, an index (not physical order)
// is navigated, no range, and at most Threshold percent of the record slots pass.
bool ShouldBuildFilterKeys(int64_t RecordCount, bool PhysicalOrder, bool RangeInEffect,
                           int64_t FilterRecordCount, int64_t PhysicalRecordsUsed, double Threshold);

}  // namespace trelsa

// Compilation of verified trees into record filters (constant folding into the partner field's
// type, prefix comparisons, case-insensitive marks) and the small tree tests and rewrites that the
// filter code and the SQL engine share.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/expr/evaluator.h"
#include "engine/core/expr/exprtoken.h"

namespace trelsa {

// A new compiled tree (the input is not changed); nil for etCOMPARE, etTUPLE and etNULL nodes.
TExpToken* CompileFilterTokens(const TExpToken* Token, void* ClientData,
                               pEvaluateFieldCallback FieldCallback, uint32_t LocaleID,
                               bool CaseInsensitive, bool NoPartialMatch);

// A new etCONST node with Subtree's value in Template's type. A value that Template's type cannot
// hold exactly (out of range, a lost fraction, a time of day dropped) keeps its own type so that
// it is compared exactly, and the node's InvalidValue is set.
TExpToken* FoldConstantToken(const TExpToken* Template, TExpToken* Subtree, void* RecordBuffer,
                             void* ClientData, pEvaluateFieldCallback FieldCallback,
                             uint32_t LocaleID);

// The six comparisons: =, <>, >, <, >=, <=.
inline bool IsComparisonOperator(TExpOperator op) {
  return op == eoEQ || op == eoNE || op == eoGT || op == eoLT || op == eoGE || op == eoLE;
}

// Key ranges are built from the constant's own bytes, so only a constant of the field's own type
// (or NULL) can be served by the field's index; one that folding left in a wider type, because the
// field's type cannot hold it, is compared record by record.
bool ConstantFitsField(const TExpToken* Field, const TExpToken* Constant);

// Escape 0 means none.
bool IsPrefixPattern(const std::string& Pattern, char Wildcard, char Escape);

bool ContainsFieldToken(const TExpToken* Token);
bool ContainsConstant(const TExpToken* Token);
bool ContainsNotOperator(const TExpToken* Token);
bool ContainsNonAggregateField(const TExpToken* Token);
bool ContainsAggregate(const TExpToken* Token);
bool ContainsTextSearch(const TExpToken* Token);

void MirrorComparisonOperator(TExpToken* Token);
TExpToken* SwapOperands(TExpToken* Token);
TExpToken* FlipComparison(TExpToken* Token);
// A and B exchange their places in their parents; both must have parents.
void ExchangeTokens(TExpToken* A, TExpToken* B);
void CombineWithAnd(TExpToken*& Tree, TExpToken* Token);

}  // namespace trelsa

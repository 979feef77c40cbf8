// Filter planning: optimisation levels, counts, costs and the AND rewrite.
#include "engine/core/filters/filteroptimize.h"

#include <algorithm>

#include "engine/core/filters/filtercompile.h"

namespace trelsa {

namespace {

// Saves the current index position and restores it on scope exit, also when an exception leaves,
// because ChangeToIndexForFields switches the cursor's index while each node is planned.
struct TIndexRestore {
  IOptimizeCursor& C;
  uint8_t Saved;
  explicit TIndexRestore(IOptimizeCursor& c) : C(c), Saved(c.GetIndexPos()) {}
  ~TIndexRestore() { C.SelectIndexPos(Saved); }
};

// The index cost of a count: count x key size, plus 40% without key compression or 30% with it.
int64_t IndexCost(IOptimizeCursor& c, int64_t count) {
  // Example: 100 keys of 10 bytes give 1000 bytes, costing 1300 with key compression and 1400
  // without.
  int64_t bytes = count * int64_t(c.GetIndexKeySize());
  return bytes + (c.GetIndexKeyCompressed() ? bytes * 3 / 10 : bytes * 4 / 10);
}

int64_t Count(IOptimizeCursor& c, TExpOperator op, const TExpToken* field, const TExpToken* constant,
              int partial) {
  // An index without key statistics reports a count of 0, which also makes its IndexCost 0.
  if (c.GetIndexNoKeyStatistics()) return 0;
  return c.GetOptimizationCount(op, field, constant, partial);
}

// The field of a node: itself, or inside UPPER or LOWER when case-insensitive; ci tells which.
const TExpToken* IndexField(const TExpToken* operand, bool caseInsensitive, bool& ci) {
  ci = false;
  if (operand && operand->GetTokenType() == etFIELD) return operand;
  // UPPER or LOWER may wrap the field only when the node is case-insensitive; ci then asks for a
  // case-insensitive index.
  if (caseInsensitive && IsUpperLowerOfField(operand)) {
    ci = true;
    return operand->GetArgumentExpToken(0);
  }
  return nullptr;
}

}  // namespace

TOptimizeLevel EvaluateAndOptimizeLevels(TOptimizeLevel L, TOptimizeLevel R) {
  // Example: Full AND None is Partial, since the indexed side still narrows the records the other
  // side must read.
  if (L == olFull && R == olFull) return olFull;
  if (L == olNone && R == olNone) return olNone;
  return olPartial;
}

TOptimizeLevel EvaluateOrOptimizeLevels(TOptimizeLevel L, TOptimizeLevel R) {
  if (L == olFull && R == olFull) return olFull;
  // Any None side makes the OR None, because Full OR None still needs every record read; Full OR
  // Partial is Partial.
  if (L != olNone && R != olNone) return olPartial;
  return olNone;
}

TOptimizeLevel GetExpressionOptimizeLevel(IOptimizeCursor& c, TExpToken* t, bool costs) {
  if (!t) return olNone;
  TIndexRestore restore(c);
  int64_t records = c.GetPhysicalRecordsUsed();
  int64_t recordSize = c.GetRecordSize();
  auto set = [&](TOptimizeLevel level, int64_t count, int64_t cost) {
    t->SetOptimizeLevel(level);
    if (costs) {
      t->SetOptimizeCount(int32_t(std::min<int64_t>(count, INT32_MAX)));
      t->SetOptimizeCost(cost);
    }
    return level;
  };
  // A subtree without fields is a constant: it is Full, with every record as its count and a full
  // read as its cost.
  if (!ContainsFieldToken(t)) return set(olFull, records, records * recordSize);
  set(olNone, records, records * recordSize);
  TExpOperator op = t->GetTokenOperator();
  const TExpToken* left = t->GetLeftExpToken();
  const TExpToken* right = t->GetRightExpToken();
  switch (t->GetTokenType()) {
    case etUNARY: {
      TExpToken* operand = t->GetLeftExpToken();
      if (op == eoNOT) {
        TOptimizeLevel l = GetExpressionOptimizeLevel(c, operand, costs);
        // NOT of an indexed operand is Partial, and its cost adds reading the operand's records:
        // count 50, cost 600 and record size 100 give 600 + 5000 = 5600.
        return set(l == olNone ? olNone : olPartial, operand->GetOptimizeCount(),
                   operand->GetOptimizeCost() + int64_t(operand->GetOptimizeCount()) * recordSize);
      }
      if (op == eoMINUS || op == eoPLUS) {
        TOptimizeLevel l = GetExpressionOptimizeLevel(c, operand, costs);
        return set(l, operand->GetOptimizeCount(), operand->GetOptimizeCost());
      }
      // Any other unary operator is read record by record.
      return olNone;
    }
    case etBINARY: {
      if (op == eoAND || op == eoOR) {
        TExpToken* l = t->GetLeftExpToken();
        TExpToken* r = t->GetRightExpToken();
        TOptimizeLevel ll = GetExpressionOptimizeLevel(c, l, costs);
        TOptimizeLevel rl = GetExpressionOptimizeLevel(c, r, costs);
        // Without costs only the levels are combined; set then writes no count or cost.
        if (!costs) return set(op == eoAND ? EvaluateAndOptimizeLevels(ll, rl) : EvaluateOrOptimizeLevels(ll, rl), 0, 0);
        if (op == eoOR) {
          TOptimizeLevel level = EvaluateOrOptimizeLevels(ll, rl);
          // An unindexed OR returns with the full-scan values set earlier; otherwise the counts
          // and costs of both sides are added.
          if (level == olNone) return olNone;
          return set(level, int64_t(l->GetOptimizeCount()) + r->GetOptimizeCount(),
                     l->GetOptimizeCost() + r->GetOptimizeCost());
        }
        // AND: an operand dearer than reading the records the other leaves is read record by record.
        auto demote = [&](TExpToken* cheap, TExpToken* dear) {
          // Example: with record size 100, a cheap side of count 5 and cost 200 against a dear
          // side of cost 10000 passes both tests (200 < 10000 and 500 < 10000), so the dear side
          // becomes None with count 5 and cost 500.
          if (cheap->GetOptimizeCost() < dear->GetOptimizeCost() &&
              int64_t(cheap->GetOptimizeCount()) * recordSize < dear->GetOptimizeCost()) {
            dear->SetOptimizeLevel(olNone);
            dear->SetOptimizeCount(cheap->GetOptimizeCount());
            dear->SetOptimizeCost(int64_t(cheap->GetOptimizeCount()) * recordSize);
          }
        };
        // Equal costs skip demotion and take one side's cost rather than the sum.
        if (l->GetOptimizeCost() == r->GetOptimizeCost()) {
          return set(EvaluateAndOptimizeLevels(ll, rl), std::min(l->GetOptimizeCount(), r->GetOptimizeCount()),
                     l->GetOptimizeCost());
        }
        demote(l, r);
        demote(r, l);
        // Levels are read again after demotion: continuing the example, Full AND None gives
        // Partial, with count 5 and cost 700.
        return set(EvaluateAndOptimizeLevels(l->GetOptimizeLevel(), r->GetOptimizeLevel()),
                   std::min(l->GetOptimizeCount(), r->GetOptimizeCount()),
                   l->GetOptimizeCost() + r->GetOptimizeCost());
      }
      // Only a field compared with a constant can use an index; the field must be on the left, as
      // PutFieldFirst arranges for filter texts.
      if (!IsComparisonOperator(op) || !right || right->GetTokenType() != etCONST) return olNone;
      if (IsTextSearchFunction(left)) {
        // TEXTSEARCH takes the words as argument 0 and the field as argument 1.
        const TExpToken* field = left->GetArgumentExpToken(1);
        const TExpToken* words = left->GetArgumentExpToken(0);
        // Only = and <> with a boolean are served by the text index (both honour the constant).
        if ((op != eoEQ && op != eoNE) || !field || field->GetTokenType() != etFIELD || !words ||
            words->GetTokenType() != etCONST || !c.IsTextIndexField(field->GetFieldNumber()))
          return olNone;
        return set(olFull, 0, 0);  // full-text conditions carry no statistics
      }
      bool ci = false;
      const TExpToken* field = IndexField(left, t->GetCaseInsensitive(), ci);
      // The index chosen here stays current for Count and IndexCost; TIndexRestore puts the old
      // one back.
      if (!field || !ConstantFitsField(field, right) || !c.ChangeToIndexForFields(field->GetFieldNumber(), ci, false))
        return olNone;
      int64_t n = costs ? Count(c, op, field, right, 0) : 0;
      return set(olFull, n, costs ? IndexCost(c, n) : 0);
    }
    case etCOMPARE: {
      if (!right || right->GetTokenType() != etCONST) return olNone;
      bool ci = t->GetCaseInsensitive();
      const TExpToken* field = left && left->GetTokenType() == etFIELD ? left : nullptr;
      if (!field && ci && IsUpperLowerOfField(left)) field = left->GetArgumentExpToken(0);
      if (!field || !ConstantFitsField(field, right) || !c.ChangeToIndexForFields(field->GetFieldNumber(), ci, false))
        return olNone;
      int partial = t->GetPartialLength();
      int64_t n = costs ? Count(c, op, field, right, partial) : 0;
      // A partial <> is not one key range, so it is Partial, and its cost adds reading the n
      // records.
      if (op == eoNE && partial > 0)
        return set(olPartial, n, costs ? IndexCost(c, n) + n * recordSize : 0);
      return set(olFull, n, costs ? IndexCost(c, n) : 0);
    }
    case etEXTBINARY: {
      if (op != eoIN && op != eoNOTIN && op != eoBETWEEN && op != eoNOTBETWEEN) return olNone;
      if (t->ArgumentCount() < 2) return olNone;
      bool ci = false;
      const TExpToken* field = IndexField(t->GetArgumentExpToken(0), t->GetCaseInsensitive(), ci);
      // Every value argument must fit the field; the loop also ends at once when no field was
      // found.
      for (size_t i = 1; i < t->ArgumentCount() && field; ++i)
        if (!ConstantFitsField(field, t->GetArgumentExpToken(i))) return olNone;
      if (!field || !c.ChangeToIndexForFields(field->GetFieldNumber(), ci, false)) return olNone;
      int64_t n = 0;
      if (costs) {
        if (op == eoIN || op == eoNOTIN) {
          // IN sums one = count per value and NOT IN one <> count per value: counts 4, 0 and 7
          // give 11.
          for (size_t i = 1; i < t->ArgumentCount(); ++i)
            n += Count(c, op == eoIN ? eoEQ : eoNE, field, t->GetArgumentExpToken(i), 0);
        } else if (t->ArgumentCount() >= 3) {
          // BETWEEN and NOT BETWEEN both take the smaller of the >= low and <= high counts, so 80
          // and 30 give 30; with fewer than three arguments n stays 0.
          n = std::min(Count(c, eoGE, field, t->GetArgumentExpToken(1), 0),
                       Count(c, eoLE, field, t->GetArgumentExpToken(2), 0));
        }
      }
      return set(olFull, n, costs ? IndexCost(c, n) : 0);
    }
    default:
      return olNone;
  }
}

TExpToken* CompareCosts(TExpToken* L, TExpToken* R, bool UseCosts) {
  TOptimizeLevel l = L->GetOptimizeLevel(), r = R->GetOptimizeLevel();
  if (UseCosts && L->GetOptimizeCost() != R->GetOptimizeCost()) {
    // A cheaper R wins unless that would trade an indexed L for an unindexed R: L as None at 500
    // loses to R as Full at 300, but L as Full at 500 beats R as None at 300.
    if (R->GetOptimizeCost() < L->GetOptimizeCost() && (r != olNone || l == olNone)) return R;
    return L;
  }
  // With equal costs, or when costs are not used, the better level wins (Full over Partial over
  // None), and ties keep L.
  if ((l == olNone && r != olNone) || (l == olPartial && r == olFull)) return R;
  return L;
}

TExpToken* GetSmallestCost(TExpToken* Token, bool UseCosts) {
  // Any node other than AND is a leaf of the chain.
  if (Token->GetTokenType() != etBINARY || Token->GetTokenOperator() != eoAND) return Token;
  TExpToken* best = nullptr;
  for (TExpToken* child : {Token->GetLeftExpToken(), Token->GetRightExpToken()}) {
    if (!child) continue;
    child->SetUpperExpToken(Token);
    child->SetLevel(Token->GetLevel() + 1);
    TExpToken* leaf = GetSmallestCost(child, UseCosts);
    // Leaves are compared from left to right, so a tie keeps the leftmost leaf.
    best = best ? CompareCosts(best, leaf, UseCosts) : leaf;
  }
  return best ? best : Token;
}

bool RewriteExpression(TExpToken* Token, bool UseCosts) {
  if (!Token) return false;
  // Levels are relative: each recursive call numbers its own node 1 and its children 2.
  Token->SetLevel(1);
  if (Token->GetTokenType() != etBINARY || Token->GetTokenOperator() != eoAND) return false;
  TExpToken* left = Token->GetLeftExpToken();
  TExpToken* right = Token->GetRightExpToken();
  if (!left || !right) return false;
  for (TExpToken* child : {left, right}) {
    child->SetUpperExpToken(Token);
    child->SetLevel(2);
  }
  TExpToken* l = GetSmallestCost(left, UseCosts);
  TExpToken* r = GetSmallestCost(right, UseCosts);
  bool changed = false;
  // Either way the cheapest leaf ends up as the node's left operand or nearer to it.
  if (CompareCosts(l, r, UseCosts) == l) {
    if (r->GetLevel() < l->GetLevel()) {
      ExchangeTokens(l, r);
      SwapOperands(Token);
      changed = true;
    }
  } else {
    // When R is cheaper, it is exchanged with a shallower L; otherwise the node's operands are
    // swapped to bring R's side to the left.
    if (l->GetLevel() < r->GetLevel()) ExchangeTokens(l, r);
    else SwapOperands(Token);
    changed = true;
  }
  // The recursive call comes first in each expression, so || never skips rewriting a child.
  changed = RewriteExpression(Token->GetLeftExpToken(), UseCosts) || changed;
  changed = RewriteExpression(Token->GetRightExpToken(), UseCosts) || changed;
  return changed;
}

bool ShouldBuildFilterKeys(int64_t RecordCount, bool PhysicalOrder, bool RangeInEffect,
                           int64_t FilterRecordCount, int64_t PhysicalRecordsUsed, double Threshold) {
  if (RecordCount <= 0 || PhysicalOrder || RangeInEffect || FilterRecordCount <= 0 ||
      PhysicalRecordsUsed <= 0)
    return false;
  // Example: 50 passing records out of 2000 slots is 2.5 percent, which is within a Threshold of
  // 5.
  return double(FilterRecordCount) / double(PhysicalRecordsUsed) * 100.0 <= Threshold;
}

}  // namespace trelsa

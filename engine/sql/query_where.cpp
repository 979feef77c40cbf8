// The WHERE clause split at preparation (joins, per-table conditions, scan expressions), the cursor
// filters it becomes at each execution, the filter that answers an IN sub-select, and the plan
// sections that describe them.
#include <algorithm>
#include <cstdint>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/core/filters/filtercompile.h"
#include "engine/core/filters/filteroptimize.h"
#include "engine/core/filters/filters.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"
#include "engine/sql/query_internal.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// Splits a ';'-separated set of correlation names, drops empty names and sorts the rest
// case-insensitively. For example, "b;;A" gives {A, b}, and "" gives an empty list.
std::vector<std::string> SplitSet(const std::string& set) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= set.size()) {
    const size_t end = set.find(';', start);
    const std::string name = set.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!name.empty()) names.push_back(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) < 0; });
  return names;
}

// A linear, case-insensitive membership test.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (CompareTextNoCase(n, name) == 0) return true;
  return false;
}

// Combines two correlation-name sets; true when they differ.
bool CombineTableSets(const std::string& s1, const std::string& s2, std::string& combined) {
  // An empty set adds no table, so the other set is the result and the two count as the same.
  if (s1.empty() || s2.empty()) {
    combined = s1.empty() ? s2 : s1;
    return false;
  }
  // Two single names are the same set when they are equal ignoring case. For example, "a" and "A"
  // give "a" and false, while "a" and "b" give "a;b" and true.
  if (s1.find(';') == std::string::npos && s2.find(';') == std::string::npos) {
    if (CompareTextNoCase(s1, s2) == 0) {
      combined = s1;
      return false;
    }
    combined = s1 + ";" + s2;
    return true;
  }
  const std::vector<std::string> a = SplitSet(s1);
  const std::vector<std::string> b = SplitSet(s2);
  // Every name of the smaller set is looked up in the larger one. For example, with "a;b" and "b",
  // b is found in {a, b}.
  const std::vector<std::string>& shorter = a.size() <= b.size() ? a : b;
  const std::vector<std::string>& longer = a.size() <= b.size() ? b : a;
  bool same = true;
  for (const std::string& n : shorter) same = same && Contains(longer, n);
  // When the smaller set lies within the larger, the larger set's text is the combination and
  // nothing differs. For example, "a;b" with "b" gives "a;b" and false.
  if (same) {
    combined = a.size() == b.size() ? s1 : (a.size() < b.size() ? s2 : s1);
    return false;
  }
  // Otherwise, names of s2 missing from s1 are appended in sorted order. For example, "a;b" with
  // "c;a" gives "a;b;c" and true.
  combined = s1;
  for (const std::string& n : b)
    if (!Contains(a, n)) combined += ";" + n;
  return true;
}

// True for a binary node with the given operator. Here that operator is always AND or OR.
bool IsAndOr(const TExpToken* t, TExpOperator op) {
  return t != nullptr && t->GetTokenType() == etBINARY && t->GetTokenOperator() == op;
}

// Puts the field side of one-table comparisons first, without moving anything.
void PutFieldsFirst(TExpToken* t) {
  // The walk descends through both sides of any node that is not a comparison. A comparison with
  // fields only on its right side is flipped so that the field side comes first.
  if (t == nullptr) return;
  if (sqlq::IsComparisonNode(t)) {
    if (!ContainsFieldToken(t->GetLeftExpToken()) && ContainsFieldToken(t->GetRightExpToken())) FlipComparison(t);
    return;
  }
  PutFieldsFirst(t->GetLeftExpToken());
  PutFieldsFirst(t->GetRightExpToken());
}

}  // namespace

// ---- Table sets ----

bool TDataQuery::GetTableSet(TExpToken* t, std::string& tableSet) {
  // Stores in tableSet the correlation names referenced under t. Returns true when the subtree
  // mixes tables, so that no single table's cursor can evaluate it.
  tableSet.clear();
  if (t == nullptr) return false;
  switch (t->GetTokenType()) {
    case etUNARY:
      return GetTableSet(t->GetLeftExpToken(), tableSet);
    case etBINARY:
    case etCOMPARE: {
      std::string l, r;
      const bool mixedLeft = GetTableSet(t->GetLeftExpToken(), l);
      const bool mixedRight = GetTableSet(t->GetRightExpToken(), r);
      const bool differ = CombineTableSets(l, r, tableSet);
      // A mixed side makes the whole node mixed, even though tableSet still holds the combined
      // names.
      if (mixedLeft || mixedRight) return true;
      // A comparison with fields on both sides counts as not mixed here, even across tables.
      // Callers that tell joins apart compare the two sides' sets themselves.
      if (sqlq::IsComparison(t->GetTokenOperator()) && ContainsFieldToken(t->GetLeftExpToken()) &&
          ContainsFieldToken(t->GetRightExpToken()))
        return false;
      return differ;
    }
    case etEXTBINARY:
    case etFUNC: {
      // A sub-select argument always counts as mixed.
      if (sqlq::IsSubSelectNode(t)) return true;
      std::string gathered;
      // The argument sets are merged in order, and arguments with no table are skipped. A mixed
      // argument, or two arguments over different tables, makes the node mixed.
      for (TExpToken* a : t->ArgumentExpTokens()) {
        std::string s;
        if (GetTableSet(a, s)) return true;
        if (s.empty()) continue;
        if (gathered.empty()) {
          gathered = s;
        } else if (CombineTableSets(gathered, s, gathered)) {
          return true;
        }
      }
      tableSet = gathered;
      return false;
    }
    case etFIELD: {
      auto* own = static_cast<TDataQuery*>(t->GetSourceObject());
      if (own == nullptr) own = this;
      // A field of a canned IN sub-select, seen from another query, yields no table and no mix.
      if (own != this && own->FSubSelectType == TSubSelectType::stSubSelect && !own->FLiveResult) return false;
      // An unresolved field is first resolved by the query that owns it, so that its data source
      // can name the table.
      if (t->GetDataSource() == nullptr) own->ResolveSourceField(t);
      if (t->GetDataSource() != nullptr) tableSet = t->GetDataSource()->FAliasName;
      return false;
    }
    case etCONST:
      // A constant may carry a source alias, which then becomes its table set.
      tableSet = t->GetSourceAlias();
      return false;
    default:
      return false;
  }
}

// True when a comparison under NOT, AND or OR has fields of different tables on its two sides. It
// is also true when an extended operator's first argument and a later argument with fields span
// different tables.
bool TDataQuery::ContainsJoinCondition(TExpToken* t) {
  if (t == nullptr) return false;
  const TExpTokenType type = t->GetTokenType();
  const TExpOperator op = t->GetTokenOperator();
  std::string a, b;
  if (type == etUNARY && op == eoNOT) return ContainsJoinCondition(t->GetLeftExpToken());
  if (IsAndOr(t, eoAND) || IsAndOr(t, eoOR))
    return ContainsJoinCondition(t->GetLeftExpToken()) || ContainsJoinCondition(t->GetRightExpToken());
  if (sqlq::IsComparisonNode(t)) {
    if (!ContainsFieldToken(t->GetLeftExpToken()) || !ContainsFieldToken(t->GetRightExpToken())) return false;
    GetTableSet(t->GetLeftExpToken(), a);
    GetTableSet(t->GetRightExpToken(), b);
    std::string combined;
    return CombineTableSets(a, b, combined);
  }
  if (type == etEXTBINARY && ContainsFieldToken(t->GetArgumentExpToken(0))) {
    GetTableSet(t->GetArgumentExpToken(0), a);
    // LIKE and NOT LIKE compare only argument 1 with argument 0. Other extended operators check
    // each later argument that contains a field.
    if (op == eoLIKE || op == eoNOTLIKE) {
      if (!ContainsFieldToken(t->GetArgumentExpToken(1))) return false;
      GetTableSet(t->GetArgumentExpToken(1), b);
      std::string combined;
      return CombineTableSets(a, b, combined);
    }
    for (size_t i = 1; i < t->ArgumentCount(); ++i) {
      if (!ContainsFieldToken(t->GetArgumentExpToken(i))) continue;
      GetTableSet(t->GetArgumentExpToken(i), b);
      std::string combined;
      if (CombineTableSets(a, b, combined)) return true;
    }
  }
  return false;
}

// ---- Preparation: the split ----

void TDataQuery::AddToScan(TExpToken* node) {
  // The scan tree is moved out of its holder, ANDed with node and put back. Every scan expression
  // collects here.
  TExpToken* scan = FScanExpressionTokens.release();
  CombineWithAnd(scan, node);
  FScanExpressionTokens.reset(scan);
  FHasScanExpressions = true;
}

namespace {

// Walks the WHERE tree at preparation. Conjuncts that become joins or scan expressions are
// detached, and single-table conditions stay in place.
class TWhereDistributor {
 public:
  explicit TWhereDistributor(TDataQuery& query) : Q(query) {}

  // True when the node at Slot left the WHERE (Slot is then null).
  bool Walk(TExpToken*& slot, TExpToken* parent) {
    // Each visited node's parent link is set first, so that later detaching, flipping and
    // replacement start from a consistent tree.
    TExpToken* t = slot;
    if (t == nullptr) return false;
    t->SetUpperExpToken(parent);
    const TExpTokenType type = t->GetTokenType();
    const TExpOperator op = t->GetTokenOperator();
    std::string set;
    if (type == etUNARY && op == eoNOT) {
      // A NOT over mixed tables, or over any join comparison, cannot become a table filter, so the
      // whole NOT moves to the scan.
      if (Q.GetTableSet(t, set) || Q.ContainsJoinCondition(t->GetLeftExpToken())) return ToScan(slot);
      PutFieldsFirst(t->GetLeftExpToken());
      return false;
    }
    // An OR is never split. It stays only when all of it, including both sides, is free of joins
    // and mixing.
    if (IsAndOr(t, eoOR)) {
      if (Q.GetTableSet(t, set) || Q.ContainsJoinCondition(t->GetLeftExpToken()) ||
          Q.ContainsJoinCondition(t->GetRightExpToken()))
        return ToScan(slot);
      PutFieldsFirst(t);
      return false;
    }
    // Only AND nodes are split. Each side is walked through a local slot and written back, because
    // the walk may replace or null that side.
    if (IsAndOr(t, eoAND)) {
      TExpToken* left = t->GetLeftExpToken();
      TExpToken* right = t->GetRightExpToken();
      const bool leftGone = Walk(left, t);
      const bool rightGone = Walk(right, t);
      t->SetLeftExpToken(left);
      t->SetRightExpToken(right);
      // With both sides detached, the AND is deleted and its slot emptied, so the caller treats
      // the node as gone.
      if (leftGone && rightGone) {
        delete t;
        slot = nullptr;
        return true;
      }
      // With one side detached, the remaining side replaces the AND in its slot and takes the
      // AND's parent. The children are unlinked before the AND is deleted.
      if (leftGone || rightGone) {
        TExpToken* rest = leftGone ? right : left;
        t->SetLeftExpToken(nullptr);
        t->SetRightExpToken(nullptr);
        delete t;
        rest->SetUpperExpToken(parent);
        slot = rest;
      }
      // Returns false even when one side left, because the slot still holds a node.
      return false;
    }
    if (sqlq::IsComparisonNode(t)) {
      const bool leftField = ContainsFieldToken(t->GetLeftExpToken());
      const bool rightField = ContainsFieldToken(t->GetRightExpToken());
      // Fields on both sides are decided as a possible join between two tables.
      if (leftField && rightField) return Comparison(slot);
      // A comparison with a field only on the right is flipped, so that the field side is on the
      // left.
      if (rightField && !leftField) FlipComparison(t);
      // A single-sided comparison whose table set is mixed goes to the scan.
      if ((leftField || rightField) && Q.GetTableSet(t, set)) return ToScan(slot);
      return false;
    }
    // Functions and extended operators stay in the WHERE unless they mix tables.
    if (type == etEXTBINARY || type == etFUNC) {
      if (Q.GetTableSet(t, set)) return ToScan(slot);
      return false;
    }
    return false;
  }

 private:
  // The detached node loses its parent link and joins the scan expression. Returning true tells
  // the caller to remove it from the WHERE.
  bool ToScan(TExpToken*& slot) {
    slot->SetUpperExpToken(nullptr);
    Q.AddToScan(slot);
    slot = nullptr;
    return true;
  }

  // A comparison of fields on both sides: a join between two tables, a scan expression, or a
  // condition on one table that stays.
  bool Comparison(TExpToken*& slot) {
    TExpToken* t = slot;
    std::string set, l, r;
    // Sides that are already mixed cannot form a two-table join, so the comparison goes to the
    // scan.
    if (Q.GetTableSet(t, set)) return ToScan(slot);
    Q.GetTableSet(t->GetLeftExpToken(), l);
    Q.GetTableSet(t->GetRightExpToken(), r);
    // The same table on both sides, ignoring case, leaves a one-table condition in place.
    if (CompareTextNoCase(l, r) == 0) return false;
    TSourceTable* t1 = Q.FindSourceTable(l);
    TSourceTable* t2 = Q.FindSourceTable(r);
    if (t1 == nullptr || t2 == nullptr)
      Q.GetQueryStatement()->GetExpressionVerifier()->GeneralError(
          t, "Internal error: cannot validate table correlation names involved in join");
    // Flipping the comparison and swapping the tables happen together, so t1 always stays on the
    // node's left side.
    auto exchange = [&] {
      FlipComparison(t);
      std::swap(t1, t2);
    };
    // t1 is made the table that comes earlier in join order.
    if (t2->FJoinOrder < t1->FJoinOrder) exchange();
    // An existing inner join from t1 to t2 takes the comparison as one more of its conditions.
    if (t1->IsJoinedTo(jtInner, t2)) return Join(slot, t1, t2);
    // Tables linked by a left outer join in either direction keep the comparison as a scan
    // expression.
    if (t1->IsJoinedTo(jtLeftOuter, t2) || t2->IsJoinedTo(jtLeftOuter, t1)) return ToScan(slot);
    // An inner join that runs from t2 to t1 takes the condition after a swap, so that it attaches
    // to that join's source.
    if (t2->IsJoinedTo(jtInner, t1)) {
      exchange();
      return Join(slot, t1, t2);
    }
    // When t2 is not yet the target of any inner join, a new inner join from t1 to t2 is added.
    if (!InnerTarget(t2)) return Join(slot, t1, t2);
    // A second path to a table already reached from t1, or a join between two tables that are both
    // inner-join targets, is not added. The comparison is scanned instead.
    if (Reachable(t1, t2) || InnerTarget(t1)) return ToScan(slot);
    // Here t2 is a target and t1 is not. A non-SELECT whose t1 comes first in join order reverses
    // t2's join path and renumbers the tables. Any other statement swaps the tables and places the
    // former t1 right after the other, before BumpJoinOrders runs.
    if (Q.FQueryType != skSelect && t1->FJoinOrder == 1) {
      Q.ReverseJoinPath(jtInner, t2);
      Q.RenumberSourceTables();
    } else {
      exchange();
      t2->FJoinOrder = static_cast<uint16_t>(t1->FJoinOrder + 1);
      t2->BumpJoinOrders();
    }
    return Join(slot, t1, t2);
  }

  bool Join(TExpToken*& slot, TSourceTable* t1, TSourceTable* t2) {
    TExpToken* t = slot;
    const TExpToken* right = t->GetRightExpToken();
    // A right side that is not a plain constant but contains a constant is sent to the scan
    // instead of the join.
    if (right->GetTokenType() != etCONST && ContainsConstant(right)) return ToScan(slot);
    t->SetUpperExpToken(nullptr);
    // The comparison becomes owned by t1's inner join to t2, and the query is marked as having a
    // joined result.
    t1->AddJoin(jtInner, t, t2);
    Q.FJoinedResult = true;
    slot = nullptr;
    return true;
  }

  // True when any source table has an inner join whose target is table.
  bool InnerTarget(const TSourceTable* table) const {
    for (const auto& s : Q.FSourceTables)
      if (s->IsJoinedTo(jtInner, table)) return true;
    return false;
  }

  // Depth-first search over joins of any type except jtNone. The seen list makes cycles in the
  // join graph end.
  bool Reachable(const TSourceTable* from, const TSourceTable* to) const {
    std::vector<const TSourceTable*> pending{from}, seen{from};
    while (!pending.empty()) {
      const TSourceTable* s = pending.back();
      pending.pop_back();
      for (const auto& j : s->FJoins) {
        if (j->FJoinType == jtNone) continue;
        if (j->FTargetTable == to) return true;
        if (std::find(seen.begin(), seen.end(), j->FTargetTable) != seen.end()) continue;
        seen.push_back(j->FTargetTable);
        pending.push_back(j->FTargetTable);
      }
    }
    return false;
  }

  TDataQuery& Q;
};

}  // namespace

// Runs at preparation. The WHERE tree is moved out and walked, and whatever remains, possibly
// nothing, is put back. FHasWhereExpression records whether anything is left.
void TDataQuery::DistributeWhere() {
  if (!FWhereExpressionTokens) {
    FHasWhereExpression = false;
    return;
  }
  TWhereDistributor distributor(*this);
  TExpToken* root = FWhereExpressionTokens.release();
  distributor.Walk(root, nullptr);
  FWhereExpressionTokens.reset(root);
  FHasWhereExpression = root != nullptr;
}

// ---- Execution: the filters ----

void TDataQuery::AddWhereFilters(int pass) {
  // Splits the remaining WHERE into single-table conditions and hands each one to its table. The
  // pass decides which conditions are added now; see AddTableWhereFilter.
  if (!FWhereExpressionTokens) return;
  std::vector<TExpToken*> pending{FWhereExpressionTokens.get()};
  std::vector<TExpToken*> conditions;
  // Mixed ANDs and NOTs are walked into; the rest are conditions of one table each, in tree order.
  while (!pending.empty()) {
    TExpToken* t = pending.back();
    pending.pop_back();
    std::string set;
    const bool mixed = GetTableSet(t, set);
    const TExpTokenType type = t->GetTokenType();
    if (mixed && (type == etBINARY || type == etCOMPARE)) {
      // The right side is pushed before the left, so the left pops first and conditions keep their
      // tree order.
      pending.push_back(t->GetRightExpToken());
      pending.push_back(t->GetLeftExpToken());
      continue;
    }
    if (mixed && type == etUNARY) {
      pending.push_back(t->GetLeftExpToken());
      continue;
    }
    // A mixed node that is not a binary, compare or unary node cannot be split, which is an
    // internal error.
    if (mixed) ExecuteError("Internal error: table filter error");
    conditions.push_back(t);
  }
  for (TExpToken* condition : conditions) {
    std::string set;
    GetTableSet(condition, set);
    // A condition that names no table, for example constants only, is applied to the master table.
    TSourceTable* table = set.empty() ? GetMasterSourceTable() : FindSourceTable(set);
    if (table == nullptr)
      ExecuteError("Internal error: table correlation name " + set + " referenced in WHERE clause is " +
                   "not defined in the FROM clause");
    AddTableWhereFilter(pass, condition, table);
  }
}

// Compiles the condition and decides, from the result type, the pass, the optimisation level and
// the joins, whether it becomes a filter on the table's cursor or a temporary scan expression.
// Optimisable conditions are added in pass 1 and un-optimised ones in pass 0.
void TDataQuery::AddTableWhereFilter(int pass, TExpToken* condition, TSourceTable* table) {
  TDataCursor* cursor = table->FDataCursor;
  const uint32_t locale = static_cast<uint32_t>(FLocaleID);
  const bool plan = GetGeneratePlan();
  TExpTokenTree compiled(CompileFilterTokens(condition, this, SourceFieldReader, locale, false, true));
  // A condition that does not compile adds nothing in this pass.
  if (!compiled) return;
  const std::string text = sqlq::TreeText(condition);
  // Hands the compiled tree to the cursor. With checkCost, once any WHERE cost is recorded, a
  // filter costing more than the running total is dropped. For example, with a total of 100, a
  // cost of 250 is dropped, while a cost of 80 is kept and the total becomes 180.
  auto addFilter = [&](bool checkCost) {
    // compiled is released here, so every path below calls addFilter at most once.
    const int32_t handle = cursor->AddFilter(this, nullptr, compiled.release(), true, nullptr, false, true, false, false);
    TFilter* filter = cursor->FindFilter(handle);
    const int64_t cost = filter->GetFilterTokens() != nullptr ? filter->GetFilterTokens()->GetOptimizeCost() : 0;
    if (checkCost && FWhereCostSet && cost > FTotalWhereCost) {
      cursor->DropFilter(handle);
      return false;
    }
    table->FWhereFilterHandles.push_back(handle);
    FTotalWhereCost += cost;
    FWhereCostSet = true;
    if (plan) AddFilterPlanLines(condition, cursor, handle, table);
    cursor->ActivateFilter(handle);
    return true;
  };
  auto toTempScan = [&] {
    // A copy of the condition is ANDed into the temporary scan, leaving the original in the WHERE
    // tree.
    TExpToken* scan = FTempScanExpressionTokens.release();
    CombineWithAnd(scan, CopyExpTokens(condition));
    FTempScanExpressionTokens.reset(scan);
    FHasTempScanExpressions = true;
  };
  auto unoptimised = [&](TOptimizeLevel level) {
    if (plan)
      AddExpressionPlanLines(text, "is " + OptimizeLevelName(level) + " and will be applied to each candidate row in the " +
                                       table->FTableName + " table (" + table->FAliasName +
                                       ") as the result set is generated",
                             nullptr);
  };
  auto outerTarget = [&] {
    toTempScan();
    if (plan)
      AddExpressionPlanLines(text,
                             "will be applied to each candidate row in the result set as the result set is generated "
                             "due to the " + table->FTableName + " table (" + table->FAliasName +
                                 ") being the target of an OUTER join",
                             nullptr);
  };
  // A live or simple-function result filters its cursor directly, with no level or cost checks.
  if (FLiveResult || FSimpleFunctionResult) {
    // A simple-function result adds each condition once, in the first pass.
    if (FLiveResult || pass == 1) addFilter(false);
    return;
  }
  const TOptimizeLevel level = GetExpressionOptimizeLevel(cursor->GetOptimizeCursor(), compiled.get(), false);
  const bool joins = HasJoins();
  if (level != olNone) {
    // Optimisable conditions are added only in pass 1.
    if (pass != 1) return;
    // A table reached through a left outer join gets the condition as a temporary scan, not as a
    // filter on its cursor.
    if (joins && ReachedThroughLeftOuterJoin(table))
      outerTarget();
    else
      addFilter(false);
    return;
  }
  // Un-optimised conditions are added only in pass 0.
  if (pass != 0) return;
  if (!joins) {
    toTempScan();
    unoptimised(level);
    return;
  }
  if (ReachedThroughLeftOuterJoin(table)) {
    outerTarget();
    return;
  }
  // With joins, an un-optimised filter is tried against the running cost. One that costs too much
  // is applied as a temporary scan instead.
  if (!addFilter(true)) {
    toTempScan();
    unoptimised(level);
  }
}

// ---- IN sub-selects ----

void TDataQuery::BuildSubSelectFilter(TExpToken* nextToken) {
  // Builds the filter "column = outer value" on the sub-query's result only once. Later calls just
  // reset the existing filter with the current reader and locale.
  TDataCursor* result = FResultTable;
  const uint32_t locale = static_cast<uint32_t>(FLocaleID);
  if (result == nullptr) ExecuteError("Internal error: sub-query has no result");
  if (FSubSelectFilterHandle != 0) {
    result->ResetFilter(FSubSelectFilterHandle, nullptr, this, SourceFieldReader, locale);
    return;
  }
  // Argument 0 is the outer expression and argument 1 the sub-query's column.
  const TExpToken* outer = nextToken->GetArgumentExpToken(0);
  const TExpToken* column = nextToken->GetArgumentExpToken(1);
  FSubSelectParamTokens.clear();
  TExpTokenTree tree(new TExpToken());
  // The equality node is built by hand as a Boolean node with data size 2.
  tree->SetTokenType(etBINARY);
  tree->SetTokenOperator(eoEQ);
  tree->SetTokenLiteral("=");
  tree->SetDataType(ftype::Boolean);
  tree->SetDataSize(2);
  TExpToken* left = CopyExpTokens(column);
  left->SetUpperExpToken(tree.get());
  tree->SetLeftExpToken(left);
  // The copied outer expression lives in FSubSelectParamTokens and is linked as the parameter of
  // the folded right side.
  FSubSelectParamTokens.emplace_back(CopyExpTokens(outer));
  TExpToken* param = FSubSelectParamTokens.back().get();
  TExpToken* right = FoldConstantToken(left, param, nullptr, this, SourceFieldReader, locale);
  right->SetParamExpToken(param);
  right->SetUpperExpToken(tree.get());
  tree->SetRightExpToken(right);
  const TExpToken* own = FResultFields.empty() ? nullptr : FResultFields.front()->FExpressionTokens.get();
  // When both sides are the same UPPER or LOWER function over fields, the comparison is made
  // case-insensitive.
  if (IsUpperLowerOfField(outer) && IsUpperLowerFunction(own) && own->GetTokenOperator() == outer->GetTokenOperator())
    tree->SetCaseInsensitive(true);
  FSubSelectFilterHandle = result->AddFilter(this, nullptr, tree.release(), true, nullptr, true, true, false, false);
  if (GetGeneratePlan()) {
    TFilter* filter = result->FindFilter(FSubSelectFilterHandle);
    const TExpToken* root = filter->GetFilterTokens();
    AddPlanLine("Sub-Query Execution");
    AddPlanLine("-------------------");
    AddPlanLine(std::string());
    AddPlanLine("The expression:");
    AddPlanLine(std::string());
    // The plan shows the whole IN expression and the level and cost of the filter actually added.
    AddPlanLine(sqlq::TreeText(nextToken));
    AddPlanLine(std::string());
    AddPlanLine((filter->GetRewritten() ? "has been rewritten and is " : "is ") +
                OptimizeLevelName(filter->GetOptimizeLevel()) + " and is estimated to cost " +
                std::to_string(root != nullptr ? root->GetOptimizeCost() : 0) + " bytes per candidate row");
    AddPlanLine(std::string());
  }
  result->ActivateFilter(FSubSelectFilterHandle);
}

namespace {

bool IsIntegerType(uint8_t type) {
  return type == ftSmallInt || type == ftInteger || type == ftWord || type == ftLargeInt;
}

// Outer values remembered per execution, at most: a scan of a huge table with distinct values
// would otherwise keep them all.
constexpr size_t kMaxRememberedProbes = 1 << 20;

}  // namespace

// True when the result can be read once and reused for every probe. That is always so for a canned
// result. A live result qualifies only when the root statement is a SELECT, or when its table is
// neither the root's master table nor its result table.
bool TDataQuery::SubSelectResultSettled() const {
  if (!FLiveResult) return true;
  // A live result is its source table, read as it is at each probe: it holds still unless the
  // statement writes to that table.
  const TSourceTable* driver = GetMasterSourceTable();
  // A live result without a master table or cursor counts as unsettled.
  if (driver == nullptr || driver->FDataCursor == nullptr) return false;
  const TDataQuery* root = this;
  while (root->FParentQuery != nullptr) root = root->FParentQuery;
  if (root->FQueryType == skSelect) return true;
  const ICursorTable* table = driver->FDataCursor->GetTable();
  const TSourceTable* target = root->GetMasterSourceTable();
  if (target != nullptr && target->FDataCursor != nullptr && target->FDataCursor->GetTable() == table) return false;
  return root->FResultTable == nullptr || root->FResultTable->GetTable() != table;
}

const TFieldDefinition* TDataQuery::SubSelectColumnField(const TExpToken* column) const {
  // The column in the result's records: a canned result's own field, a live result's source field.
  if (!FLiveResult) {
    if (column->GetTokenType() == etFIELD) return FResultTable->GetTable()->GetPhysicalFieldDefinition(column->GetFieldNumber());
  } else if (TSourceTable* driver = GetMasterSourceTable(); driver != nullptr && !FResultFields.empty()) {
    const TResultField& f = *FResultFields.front();
    // A live result maps its column to a field only when the first result field is a plain field
    // of the master table. Expressions give null.
    if (!f.FIsExpression && f.FSourceTable == driver) return driver->FieldDefinition(f.FFieldNum);
  }
  return nullptr;
}

void TDataQuery::ReadSubSelectValues(const TExpToken* column) {
  if (FSubSelectValuesRead) return;
  // The flag is set before reading, so a column that does not qualify is not examined again.
  FSubSelectValuesRead = true;
  // The result does not change while the outer statement runs: an integer column is read once
  // into counts per value, which answer every probe of an integer outer value.
  TDataCursor* result = FResultTable;
  const TFieldDefinition* field = SubSelectColumnField(column);
  // Integer probes need an integer column whose type equals the column token's type. Otherwise
  // FSubSelectIntegerProbes stays false and the filter answers.
  if (field == nullptr || !IsIntegerType(field->DataType) || field->DataType != column->GetDataType()) return;
  const uint8_t savedIndex = result->GetIndexPos();
  // A canned result is scanned in physical order and its index position is restored afterwards. A
  // live cursor keeps its position.
  if (!FLiveResult) result->SetIndexPos(kPhysicalOrderPos);
  std::vector<uint8_t> record(result->GetRecordSize());
  result->SetToBegin();
  while (result->GetNextRecord(record.data()) == 0) {
    // Records with a non-zero status are skipped.
    if (TDataCursor::GetRecordStatus(record.data()) != 0) continue;
    if (sqlq::FieldIsNull(*field, record.data())) {
      FSubSelectHasNull = true;
      continue;
    }
    // Counts are kept per value. For example, column values 3, 3 and 7 give {3: 2, 7: 1}, and null
    // values only set FSubSelectHasNull.
    ++FSubSelectIntegerCounts[ValueAsLargeInt(field->DataType, sqlq::FieldValue(*field, record.data()))];
  }
  if (!FLiveResult) result->SetIndexPos(savedIndex);
  FSubSelectIntegerProbes = true;
  FSubSelectIntegerType = field->DataType;
  if (FSubSelectIntegerCounts.empty()) return;
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (const auto& [value, count] : FSubSelectIntegerCounts) {
    low = std::min(low, value);
    high = std::max(high, value);
  }
  // Unsigned arithmetic gives the span without overflow, even from INT64_MIN to INT64_MAX.
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
  // A dense array is used when the span is below max(4096, 4 × distinct values). For example,
  // values 10..20 give span 10 and an 11-slot array based at 10, while values 0 and 1000000 stay
  // in the map.
  if (span < std::max<uint64_t>(4096, 4 * FSubSelectIntegerCounts.size())) {
    FSubSelectDenseBase = low;
    FSubSelectDenseCounts.assign(span + 1, 0);
    for (const auto& [value, count] : FSubSelectIntegerCounts)
      FSubSelectDenseCounts[static_cast<size_t>(static_cast<uint64_t>(value) - static_cast<uint64_t>(low))] = count;
  }
}

// Looks up the dense array by offset from its base, or the map otherwise; absent or out-of-range
// values give 0. For example, with base 10 the value 15 reads slot 5.
int64_t TDataQuery::SubSelectIntegerCount(int64_t value) const {
  if (!FSubSelectDenseCounts.empty()) {
    if (value < FSubSelectDenseBase) return 0;
    const uint64_t at = static_cast<uint64_t>(value) - static_cast<uint64_t>(FSubSelectDenseBase);
    return at < FSubSelectDenseCounts.size() ? FSubSelectDenseCounts[static_cast<size_t>(at)] : 0;
  }
  auto it = FSubSelectIntegerCounts.find(value);
  return it == FSubSelectIntegerCounts.end() ? 0 : it->second;
}

// Gives the distinct integer values in the map's order and whether a null was seen. Returns false
// when the result is unsettled or the column does not qualify for integer probes.
bool TDataQuery::SubSelectIntegerValues(const TExpToken* column, std::vector<int64_t>& values, bool& hasNull) {
  values.clear();
  hasNull = false;
  if (FResultTable == nullptr || column == nullptr || !SubSelectResultSettled()) return false;
  ReadSubSelectValues(column);
  if (!FSubSelectIntegerProbes) return false;
  values.reserve(FSubSelectIntegerCounts.size());
  for (const auto& [value, count] : FSubSelectIntegerCounts) values.push_back(value);
  hasNull = FSubSelectHasNull;
  return true;
}

// Answers one probe of an IN sub-select with the number of matching result rows. An unsettled
// result or a missing argument runs the filter on every probe. Otherwise, integer values use the
// counts and other values use the filter once per distinct key.
int64_t TDataQuery::SubSelectMatchCount(TExpToken* nextToken) {
  TDataCursor* result = FResultTable;
  const TExpToken* outer = nextToken->GetArgumentExpToken(0);
  const TExpToken* column = nextToken->GetArgumentExpToken(1);
  if (result == nullptr || outer == nullptr || column == nullptr || !SubSelectResultSettled()) {
    BuildSubSelectFilter(nextToken);
    // The result's record count under the filter is the answer. With no result the answer is 0.
    return result != nullptr ? result->GetRecordCount() : 0;
  }
  if (!FSubSelectProbesReady) {
    FSubSelectProbesReady = true;
    ReadSubSelectValues(column);
    // The plan describes the filter of the first probe.
    if (GetGeneratePlan()) BuildSubSelectFilter(nextToken);
  }
  const bool outerNull = outer->GetIsNull() || outer->Value() == nullptr;
  // An integer outer value that fits the column's type is answered from the counts. One that does
  // not fit falls through to the filter.
  if (FSubSelectIntegerProbes && !outerNull && IsIntegerType(outer->GetDataType())) {
    const int64_t v = ValueAsLargeInt(outer->GetDataType(), outer->Value());
    if (sqlq::FitsIntegerType(FSubSelectIntegerType, v)) return SubSelectIntegerCount(v);
  }
  // Any other value: the filter answers, once per distinct outer value.
  std::string key;
  // The key is the type, subtype, decimals and null flag, one byte each, then the value bytes
  // clamped to the value buffer. Every null of one type, subtype and decimals therefore shares a
  // key.
  key += static_cast<char>(outer->GetDataType());
  key += static_cast<char>(outer->GetSubType());
  key += static_cast<char>(outer->GetDataDecimals());
  key += static_cast<char>(outerNull ? 1 : 0);
  if (!outerNull) {
    const int32_t size = std::clamp(outer->GetDataSize(), 0, outer->ValueBufferSize());
    key.append(reinterpret_cast<const char*>(outer->Value()), static_cast<size_t>(size));
  }
  auto it = FSubSelectProbeCounts.find(key);
  if (it != FSubSelectProbeCounts.end()) return it->second;
  BuildSubSelectFilter(nextToken);
  const int64_t count = result->GetRecordCount();
  // Beyond kMaxRememberedProbes, new values are still answered but their counts are not stored.
  if (FSubSelectProbeCounts.size() < kMaxRememberedProbes) FSubSelectProbeCounts.emplace(std::move(key), count);
  return count;
}

// ---- Plan sections ----

void TDataQuery::AddExpressionPlanLines(const std::string& text, const std::string& verdict, const TExpToken* notes) {
  // The notes section appears only when a notes tree is given and holds TEXTSEARCH or NOT. Every
  // current caller passes null.
  if (notes != nullptr && ContainsTextSearch(notes)) {
    AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
                "costs");
    AddPlanLine(std::string());
  }
  if (notes != nullptr && ContainsNotOperator(notes)) {
    AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
                "need for an additional record scan to remove deleted records");
    AddPlanLine(std::string());
  }
  AddPlanLine("The expression:");
  AddPlanLine(std::string());
  AddPlanLine(text);
  AddPlanLine(std::string());
  AddPlanLine(verdict);
  AddPlanLine(std::string());
}

void TDataQuery::AddFilterPlanLines(const TExpToken* condition, TDataCursor* cursor, int32_t filterHandle,
                                    const TSourceTable* table) {
  TFilter* filter = cursor->FindFilter(filterHandle);
  const TExpToken* root = filter->GetFilterTokens();
  // The verdict gives the filter's level, row or key count and cost as taken from its optimised
  // tree, or 0 when the filter has no tree.
  const std::string verdict = std::string(filter->GetRewritten() ? "has been rewritten and is " : "is ") +
                              OptimizeLevelName(filter->GetOptimizeLevel()) + ", covers " +
                              std::to_string(root != nullptr ? root->GetOptimizeCount() : 0) +
                              " rows or index keys, costs " +
                              std::to_string(root != nullptr ? root->GetOptimizeCost() : 0) +
                              " bytes, and will be applied " + "to the " + table->FTableName + " table (" +
                              table->FAliasName + ") before any joins";
  AddExpressionPlanLines(sqlq::TreeText(condition), verdict, nullptr);
}

void TDataQuery::WriteWhereHeader() {
  // Written only when a plan is requested and a WHERE remains after the split.
  if (!GetGeneratePlan() || !FWhereExpressionTokens) return;
  AddPlanLine("WHERE Clause Execution");
  AddPlanLine("----------------------");
  AddPlanLine(std::string());
  if (ContainsTextSearch(FWhereExpressionTokens.get())) {
    AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
                "costs");
    AddPlanLine(std::string());
  }
  if (ContainsNotOperator(FWhereExpressionTokens.get())) {
    AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
                "need for an additional record scan to remove deleted records");
    AddPlanLine(std::string());
  }
}

void TDataQuery::WriteScanPlan(bool always) {
  // With always set, the scan section is written even when no plan is requested, but only if a
  // scan expression exists.
  if (!FScanExpressionTokens || (!always && !GetGeneratePlan())) return;
  AddPlanLine("Scan Expression Execution");
  AddPlanLine("-------------------------");
  AddPlanLine(std::string());
  AddPlanLine("The expression:");
  AddPlanLine(std::string());
  AddPlanLine(sqlq::TreeText(FScanExpressionTokens.get()));
  AddPlanLine(std::string());
  AddPlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
              "generated");
  AddPlanLine(std::string());
}

void TDataQuery::WriteJoinExecutionPlan() {
  if (!GetGeneratePlan() || !HasJoins()) return;
  AddPlanLine("Join Execution");
  AddPlanLine("--------------");
  AddPlanLine(std::string());
  // The text follows FJoinOptimizeCosts, which the JOINOPTIMIZECOSTS clause controls.
  if (FJoinOptimizeCosts) {
    AddPlanLine("Costs ARE being taken into account when executing this join");
    AddPlanLine("Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to stop "
                "considering costs when optimizing this join");
  } else {
    AddPlanLine("Costs ARE NOT being taken into account when executing this join");
    AddPlanLine("Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to consider "
                "costs when optimizing this join");
  }
  AddPlanLine(std::string());
}

void TDataQuery::WriteResultSetPlan() {
  if (!GetGeneratePlan()) return;
  AddPlanLine("Result Set Generation");
  AddPlanLine("---------------------");
  AddPlanLine(std::string());
  TSourceTable* driver = GetMasterSourceTable();
  // kPhysicalOrderPos means physical order, position 0 means the primary index, and any other
  // position names a secondary index of the master table.
  auto indexLines = [&] {
    if (driver == nullptr) return;
    if (FOrderByIndexPos == kPhysicalOrderPos) {
      AddPlanLine("Result set will be in physical record order for the table " + driver->FTableName);
    } else if (FOrderByIndexPos == 0) {
      AddPlanLine("Result set will be ordered by the primary index for the table " + driver->FTableName);
    } else {
      const TIndexDefinition* d = driver->FDataCursor->GetTable()->GetIndexDefinition(FOrderByIndexPos);
      AddPlanLine("Result set will be ordered by the secondary index " + (d != nullptr ? d->IndexName : std::string()) +
                  " for the table " + driver->FTableName);
    }
    AddPlanLine(std::string());
  };
  if (FLiveResult) {
    AddPlanLine("Result set will be live");
    AddPlanLine(std::string());
    AddPlanLine("Result set will consist of one or more rows");
    AddPlanLine(std::string());
    indexLines();
    return;
  }
  AddPlanLine("Result set will be canned");
  AddPlanLine(std::string());
  // Lists the key fields of the result table's index named indexName, or of position 0 when
  // indexName is null, skipping record-ID and hash key fields. Only the first matching index is
  // listed.
  auto keyNames = [&](const char* indexName, bool withDirection) {
    if (FResultTable == nullptr) return;
    ICursorTable* table = FResultTable->GetTable();
    for (int p = 0; p < kIndexPositions; ++p) {
      const TIndexDefinition* d = table->GetIndexDefinition(static_cast<uint8_t>(p));
      if (d == nullptr || (indexName != nullptr && !SameName(d->IndexName, indexName)) || (indexName == nullptr && p != 0))
        continue;
      for (int k = 0; k < d->KeyFieldCount; ++k) {
        const uint16_t num = d->KeyFields[static_cast<size_t>(k)];
        if (num == kRecordIDFieldNum || num == kRecordHashFieldNum) continue;
        const TFieldDefinition* f = table->GetPhysicalFieldDefinition(num);
        std::string line = f != nullptr ? f->FieldName : std::string();
        if (withDirection) line += d->KeyDescendingFields[static_cast<size_t>(k)] ? " DESC" : " ASC";
        AddPlanLine(line);
      }
      AddPlanLine(std::string());
      return;
    }
  };
  // Exactly one shape is reported, checked in this order: a single grouped row, grouped rows,
  // distinct rows, then plain rows.
  if (FSingleRowResult) {
    AddPlanLine("Result set will consist of one grouped row");
    AddPlanLine(std::string());
  } else if (FGroupedResult) {
    AddPlanLine("Result set will consist of one or more grouped rows");
    AddPlanLine(std::string());
    AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
    AddPlanLine(std::string());
    keyNames("GroupBy", false);
    if (FHavingExpressionTokens) {
      AddPlanLine("The expression:");
      AddPlanLine(std::string());
      AddPlanLine(sqlq::TreeText(FHavingExpressionTokens.get()));
      AddPlanLine(std::string());
      AddPlanLine("will be applied to each grouped row in the result set after the result set is generated");
      AddPlanLine(std::string());
    }
  } else if (FDistinctResult) {
    AddPlanLine("Result set will consist of one or more distinct rows");
    AddPlanLine(std::string());
    AddPlanLine("Duplicate result set rows will be removed using a temporary index on all of the result set columns");
    AddPlanLine(std::string());
  } else {
    AddPlanLine("Result set will consist of one or more rows");
    AddPlanLine(std::string());
  }
  if (FOrderedResult) {
    if (FOrderByExistingIndex) {
      indexLines();
    } else {
      AddPlanLine(std::string("Result set will be ordered by the following column(s) using a ") +
                  (FOrderByCaseInsensitive ? "case-insensitive" : "case-sensitive") + " temporary index:");
      AddPlanLine(std::string());
      keyNames(nullptr, true);
    }
  } else if (FGroupedResult && !FSingleRowResult) {
    AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
    AddPlanLine(std::string());
  }
  // Any merged query adds the UNION, INTERSECT or EXCEPT section.
  if (!FMergeQueries.empty()) {
    AddPlanLine("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, "
                "and any distinct merging will use a temporary index");
    AddPlanLine(std::string());
  }
}

}  // namespace trelsa

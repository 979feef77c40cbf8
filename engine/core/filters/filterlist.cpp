// The filter list of a cursor.
#include "engine/core/filters/filterlist.h"

#include <algorithm>

#include "engine/core/expr/exprerror.h"
#include "engine/core/expr/exprparser.h"
#include "engine/core/filters/filtercompile.h"
#include "engine/core/filters/filteroptimize.h"
#include "engine/foundation/engineerror.h"

namespace trelsa {

void PutFieldFirst(TExpToken* Tree) {
  TExpToken* t = Tree;
  while (t && t->GetTokenType() == etUNARY) t = t->GetLeftExpToken();
  if (!t || t->GetTokenType() != etBINARY || !IsComparisonOperator(t->GetTokenOperator())) return;
  // Only a comparison whose field sits wholly on the right is flipped: 5 < Age goes to
  // FlipComparison, while Age < 5, and A < B with fields on both sides, stay as they are.
  if (!ContainsFieldToken(t->GetLeftExpToken()) && ContainsFieldToken(t->GetRightExpToken()))
    FlipComparison(t);
}

TCursorFilters::TCursorFilters(IFilterListCursor* Cursor)
    : FCursor(Cursor), FHandles(std::make_unique<THandleObjects>(MaxCursorFilters, false)) {}

// Members are destroyed in reverse declaration order, so FHandles is gone before FOwned deletes
// the filters; each filter is therefore unregistered here, in the body, which runs first.
TCursorFilters::~TCursorFilters() {
  // The handle table must not free what this list owns.
  for (auto& f : FOwned) FHandles->RemoveObject(f.get(), false);
}

// Parses, verifies and type-checks the text, moves the field to the left of a top comparison, and
// returns the compiled tree; AddFilter hands that tree to a TFilter told to free it.
TExpToken* TCursorFilters::CompileFilterText(const std::string& Text, bool CaseInsensitive,
                                             bool NoPartialMatch) {
  TExpressionParser p(FCursor);
  p.SetErrorCode(TRELSA_INVALIDFILTER);
  p.SetErrorContext("filter expression");
  p.SetErrorDBName(FCursor->GetDatabaseName());
  p.SetErrorTableName(FCursor->GetTableName());
  p.SetExpression(Text, 1, 1);
  p.NextToken();
  TExpTokenTree tree(p.ParseExpression1(pmAllowExtPredicates));
  // A token left after the parsed expression means trailing text the grammar did not consume,
  // which is reported as an invalid expression.
  if (p.GetToken() != 0) p.InvalidExpressionError();
  TExpressionVerifier v(FCursor);
  v.SetErrorCode(TRELSA_INVALIDFILTER);
  v.SetErrorContext("filter expression");
  v.SetErrorDBName(FCursor->GetDatabaseName());
  v.SetErrorTableName(FCursor->GetTableName());
  v.SetFieldCallback(FCursor->GetFieldClientData(), FCursor->GetVerifyFieldCallback());
  v.VerifyExpression(tree.get(), true, true);
  if (tree->GetDataType() != ftype::Boolean) {
    // The whole text is at fault: the position given is its end.
    const size_t lastBreak = Text.find_last_of('\n');
    // Line and column point just past the last character: for the seven characters "A = 1", a line
    // break and "B", the break is at index 5, so line is 2 and column is 1 + (7 - 5 - 1) = 2.
    const int32_t line = 1 + int32_t(std::count(Text.begin(), Text.end(), '\n'));
    const int32_t column = 1 + int32_t(lastBreak == std::string::npos ? Text.size() : Text.size() - lastBreak - 1);
    RaiseExpressionError(TRELSA_INVALIDFILTER, FCursor->GetDatabaseName(), FCursor->GetTableName(),
                         "filter expression must be a boolean expression", line, column);
  }
  // This runs after verification, so the compiler receives top comparisons with the field as the
  // left operand.
  PutFieldFirst(tree.get());
  return CompileFilterTokens(tree.get(), FCursor->GetFieldClientData(), FCursor->GetFilterFieldCallback(),
                             FCursor->GetLocaleID(), CaseInsensitive, NoPartialMatch);
}

int32_t TCursorFilters::AddFilter(void* ClientData, const std::string* FilterExpr, TExpToken* NextToken,
                                  bool FreeTokens, pFilterFunction FilterCallBack, bool UseExisting,
                                  bool CalculateCosts, bool CaseInsensitive, bool NoPartialMatch) {
  // The limit counts every owned filter, active or not.
  if (int32_t(FOwned.size()) >= MaxCursorFilters)
    RaiseExpressionError(TRELSA_INTERNALLIMIT, FCursor->GetDatabaseName(), FCursor->GetTableName(),
                         std::string(), 0, 0);
  std::unique_ptr<TFilter> filter;
  // A non-empty text takes precedence over a ready tree, and a tree over a callback; an empty text
  // string counts as absent.
  if (FilterExpr && !FilterExpr->empty()) {
    TExpToken* compiled = CompileFilterText(*FilterExpr, CaseInsensitive, NoPartialMatch);
    // A tree compiled here is always owned by the filter, whatever FreeTokens says.
    filter = std::make_unique<TFilter>(FCursor, FilterExpr, compiled, true, UseExisting, CalculateCosts,
                                       nullptr, nullptr);
  } else if (NextToken) {
    filter = std::make_unique<TFilter>(FCursor, FilterExpr, NextToken, FreeTokens, UseExisting,
                                       CalculateCosts, nullptr, nullptr);
  } else if (FilterCallBack) {
    // Callback filters never calculate costs and carry no expression or tokens.
    filter = std::make_unique<TFilter>(FCursor, nullptr, nullptr, false, UseExisting, false, ClientData,
                                       FilterCallBack);
  } else {
    RaiseExpressionError(TRELSA_INVALIDFILTER, FCursor->GetDatabaseName(), FCursor->GetTableName(),
                         "invalid filter specified", 1, 1);
  }
  // The filter is registered and placed in order before its handle is read, and FOwned takes
  // ownership last.
  FHandles->AddObject(filter.get(), false);
  InsertFilter(filter.get());
  int32_t handle = filter->GetHandle();
  FOwned.push_back(std::move(filter));
  return handle;
}

// Filters that build on earlier bitmaps come after all those that do not.
void TCursorFilters::InsertFilter(TFilter* Filter) {
  if (Filter->GetUseExistingBitmaps()) {
    FOrder.push_back(Filter);
    return;
  }
  // Example: with order A, B (building from scratch) then C (building on earlier bitmaps), a new
  // scratch filter D gives A, B, D, C; each group keeps the order in which its filters were added.
  auto it = std::find_if(FOrder.begin(), FOrder.end(), [](TFilter* f) { return f->GetUseExistingBitmaps(); });
  FOrder.insert(it, Filter);
}

TFilter* TCursorFilters::FindFilter(int32_t FilterHandle) {
  for (TFilter* f : FOrder)
    if (f->GetHandle() == FilterHandle && FilterHandle != 0) return f;
  RaiseExpressionError(TRELSA_NOSUCHFILTER, FCursor->GetDatabaseName(), FCursor->GetTableName(),
                       std::string(), 0, 0);
}

// Unregistering and unlinking come before the erase from FOwned, because that erase destroys the
// filter this pointer refers to.
void TCursorFilters::RemoveFilter(TFilter* Filter) {
  FHandles->RemoveObject(Filter, false);
  FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), Filter), FOrder.end());
  FOwned.erase(std::remove_if(FOwned.begin(), FOwned.end(), [&](const auto& p) { return p.get() == Filter; }),
               FOwned.end());
}

void TCursorFilters::DropFilter(int32_t FilterHandle) {
  if (FilterHandle == 0) {
    while (!FOrder.empty()) RemoveFilter(FOrder.back());
    return;
  }
  RemoveFilter(FindFilter(FilterHandle));
}

void TCursorFilters::ActivateFilter(int32_t FilterHandle) {
  if (FilterHandle == 0) {
    for (TFilter* f : FOrder) f->Activate();
    // All filters are activated first and then rebuilt once in list order, so filters that build
    // on earlier bitmaps see them.
    UpdateAllFilterBitmaps();
  } else {
    TFilter* f = FindFilter(FilterHandle);
    f->Activate();
    // Only this filter's bitmap is rebuilt; the other filters keep theirs.
    UpdateFilterBitmap(f);
  }
}

// Deactivation rebuilds no bitmap: inactive filters are skipped when bitmaps are built or
// combined.
void TCursorFilters::DeactivateFilter(int32_t FilterHandle) {
  if (FilterHandle == 0) {
    for (TFilter* f : FOrder) f->Deactivate();
  } else {
    FindFilter(FilterHandle)->Deactivate();
  }
}

TOptimizeLevel TCursorFilters::GetFilterOptimizeLevel() const {
  if (FOrder.empty()) return olNone;
  // Every filter, active or not, is folded in with the AND rule: Full, Full, None gives Full and
  // then Partial; an empty list gives None.
  TOptimizeLevel level = FOrder.front()->GetOptimizeLevel();
  for (size_t i = 1; i < FOrder.size(); ++i)
    level = EvaluateAndOptimizeLevels(level, FOrder[i]->GetOptimizeLevel());
  return level;
}

bool TCursorFilters::AnyActive() const {
  return std::any_of(FOrder.begin(), FOrder.end(), [](TFilter* f) { return f->GetIsActive(); });
}

void TCursorFilters::UpdateFilterBitmap(TFilter* Filter) {
  int32_t used = FCursor->GetPhysicalRecordsUsed();
  // Inactive filters and an empty table leave the filter's bitmap untouched.
  if (!Filter->GetIsActive() || used <= 0) return;
  FFilterBitmap.SetBitCount(used);
  TDataBitmap& b = Filter->GetFilterBitmap();
  b.SetBitCount(used);
  TExpOperator upper = eoNOTDEFINED;
  bool allSet = true;
  // The starting set is either the range's records, with upper set to eoAND to mark it as already
  // restricted, or all slots, with eoNOTDEFINED.
  if (FCursor->GetRangeInEffect()) {
    FRangeBitmap.SetBitCount(used);
    FCursor->UpdateRangeBitmap(FRangeBitmap);
    b.Assign(FRangeBitmap);
    upper = eoAND;
    allSet = false;
  } else {
    b.SetBits();
  }
  // A fully optimised filter builds from its index keys alone; other filters that build on earlier
  // bitmaps start from the AND of every earlier active filter in FOrder.
  if (Filter->GetOptimizeLevel() != olFull && Filter->GetUseExistingBitmaps()) {
    for (TFilter* earlier : FOrder) {
      if (earlier == Filter) break;
      if (!earlier->GetIsActive()) continue;
      // Example without a range: an earlier active A with bits 1 and 3 is copied in rather than
      // ANDed with an all-set bitmap; a later active B would then be ANDed in.
      if (allSet) b.Assign(earlier->GetFilterBitmap());
      else b.AndBits(earlier->GetFilterBitmap());
      allSet = false;
      upper = eoAND;
    }
  }
  Filter->Update(upper);
}

void TCursorFilters::UpdateAllFilterBitmaps() {
  if (FCursor->GetPhysicalRecordsUsed() <= 0) return;
  // Walking in list order means each earlier bitmap is rebuilt before a later filter reads it.
  for (TFilter* f : FOrder)
    if (f->GetIsActive()) UpdateFilterBitmap(f);
}

int32_t TCursorFilters::UpdateFilterRecordCount(int32_t TableRecordCount) {
  int32_t used = FCursor->GetPhysicalRecordsUsed();
  if (used <= 0) return 0;
  FFilterBitmap.SetBitCount(used);
  // With a range, the range bitmap's current contents, as filled in UpdateFilterBitmap, are ANDed
  // with every active filter's bitmap, and the count is capped at the table's record count.
  if (FCursor->GetRangeInEffect()) {
    FRangeBitmap.SetBitCount(used);
    FFilterBitmap.Assign(FRangeBitmap);
    for (TFilter* f : FOrder)
      if (f->GetIsActive()) FFilterBitmap.AndBits(f->GetFilterBitmap());
    return std::min(FFilterBitmap.TotalBitsSet(), TableRecordCount);
  }
  FFilterBitmap.SetBits();
  // With no filters, the table count is returned without counting bits.
  if (FOrder.empty()) return TableRecordCount;
  bool first = true;
  for (TFilter* f : FOrder) {
    if (!f->GetIsActive()) continue;
    // The first active filter's bitmap replaces the all-set start; if none is active, the bitmap
    // stays all set and every slot in use is counted.
    if (first) FFilterBitmap.Assign(f->GetFilterBitmap());
    else FFilterBitmap.AndBits(f->GetFilterBitmap());
    first = false;
  }
  return FFilterBitmap.TotalBitsSet();
}

}  // namespace trelsa

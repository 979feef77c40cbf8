// Preparing SELECT, INSERT, UPDATE and DELETE: source tables opened, column references resolved,
// the result's shape worked out (live or canned, grouped, single-row, distinct, ordered), the
// column lists checked against the engine's limits, and the conditions turned into joins, filters
// and scan expressions.
#include <algorithm>

#include "engine/core/cursor/cursor.h"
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

// Caps checked in BuildResultColumns: a list longer than 1024 is reported at its 1025th entry, the
// first one past the limit.
constexpr size_t kMaxResultColumns = 1024;
constexpr size_t kMaxOrderByColumns = 1024;
// A GROUP BY key is copied into the primary index with the record ID after it: 127 + 1 key fields.
constexpr size_t kMaxGroupByColumns = 127;
constexpr size_t kMaxDistinctColumns = 1024;
// Result string sizes are clamped to the range 0 to this value in CheckResultTypes, and a string
// column of unknown size (1 or less) is widened to it.
constexpr int32_t kMaxResultStringSize = 513;
// A BYTES or VARBYTES source larger than this is refused, and one of size 0 is widened to it.
constexpr int32_t kMaxResultBytesSize = 512;
// Result names keep only their last 60 characters, so a long name is cut at the front, not the
// end.
constexpr size_t kMaxResultNameLength = 60;

// True for an aggregate column and for an expression built from aggregates; such columns can never
// be matched as plain fields by name.
bool IsAggregateColumn(const TResultField& f) { return f.FCalculationType != rcNone || f.FIsAggregateExpression; }

// Counts the columns a caller sees. BuildResultColumns appends hidden aggregate columns after the
// visible ones, so the first VisibleCount entries of FResultFields are exactly the visible
// columns, and CheckMergeColumns and FindByItem index on that.
size_t VisibleCount(const TDataQuery& q) {
  size_t n = 0;
  for (const auto& f : q.FResultFields)
    if (!f->FIsHidden) ++n;
  return n;
}

TExpToken* ColumnToken(TResultField& f) { return f.FExpressionTokens.get(); }

void SetTokenType(TExpToken* t, uint8_t type, uint8_t subType, int32_t size, uint8_t decimals) {
  t->SetDataType(type);
  t->SetSubType(subType);
  t->SetDataSize(size);
  t->SetDataDecimals(decimals);
}

// Keeps the tail of the text: ("ABCDEF", 4) gives "CDEF". Text of n characters or fewer comes back
// whole.
std::string LastCharacters(const std::string& text, size_t n) { return text.size() <= n ? text : text.substr(text.size() - n); }

}  // namespace

// ---- Field resolution ----

TSourceTable* TDataQuery::FindSourceTable(const std::string& aliasName) const {
  // Alias match ignores case, and the first table with that alias wins.
  for (const auto& t : FSourceTables)
    if (CompareTextNoCase(t->FAliasName, aliasName) == 0) return t.get();
  return nullptr;
}

// With an empty alias every source table is searched in list order, and the first one holding the
// field wins, so an unqualified name shared by two tables binds to the earlier one. FindField
// returns 0 for a missing field, and that 0 is left in fieldNum on failure.
TSourceTable* TDataQuery::FindFieldTable(const std::string& aliasName, const std::string& fieldName,
                                         uint16_t& fieldNum) const {
  fieldNum = 0;
  for (const auto& t : FSourceTables) {
    if (!aliasName.empty() && CompareTextNoCase(t->FAliasName, aliasName) != 0) continue;
    fieldNum = t->FindField(fieldName);
    if (fieldNum != 0) return t.get();
  }
  return nullptr;
}

// Binds a field token to its table and field number and copies the field definition's type. The
// alias is rewritten to the table's own spelling, so later case-sensitive comparisons of the token
// see one form.
bool TDataQuery::ResolveSourceField(TExpToken* t) {
  uint16_t fieldNum = 0;
  TSourceTable* table = FindFieldTable(t->GetSourceAlias(), t->GetFieldName(), fieldNum);
  if (table == nullptr) return false;
  const TFieldDefinition* d = table->FieldDefinition(fieldNum);
  if (d == nullptr) return false;
  t->SetDataSource(table);
  t->SetFieldNumber(fieldNum);
  t->SetSourceAlias(table->FAliasName);
  SetTokenType(t, d->DataType, d->SubType, d->DataSize, d->DataDecimals);
  return true;
}

namespace {

// Tokens made for a particular query (star expansion, INSERT ... SELECT values) carry that query
// as their source object. Any other token belongs to the query that is running the verification.
TDataQuery* OwnQuery(void* clientData, TExpToken* t) {
  auto* own = static_cast<TDataQuery*>(t->GetSourceObject());
  return own != nullptr ? own : static_cast<TDataQuery*>(clientData);
}

}  // namespace

bool TDataQuery::SourceFieldCallback(void* clientData, TExpToken* t) {
  return OwnQuery(clientData, t)->ResolveSourceField(t);
}

// A field token owned by an IN sub-select stands for that sub-query's first result column. If the
// sub-query's result is canned, the token becomes a reference to that result column by number,
// with no data source. If it is live, the token is renamed to the underlying field and alias and
// resolved against the sub-query's tables.
bool TDataQuery::WhereFieldCallback(void* clientData, TExpToken* t) {
  auto* query = static_cast<TDataQuery*>(clientData);
  TDataQuery* own = OwnQuery(clientData, t);
  if (own != query && own->FSubSelectType == TSubSelectType::stSubSelect) {
    // The column of an IN sub-select: the sub-query's first result column.
    if (own->FResultFields.empty()) return false;
    const TResultField& first = *own->FResultFields.front();
    if (!own->FLiveResult) {
      t->SetFieldName(first.FResultName);
      t->SetFieldNumber(first.FResultNum);
      t->SetSourceAlias(std::string());
      t->SetDataSource(nullptr);
      SetTokenType(t, first.FResultDataType, first.FResultSubType, first.FResultDataSize, first.FResultDataDecimals);
      return true;
    }
    t->SetFieldName(first.FFieldName);
    t->SetSourceAlias(first.FAliasName);
  }
  return own->ResolveSourceField(t);
}

// First HAVING pass. Only fields inside aggregate arguments, as collected by VerifyHaving, are
// resolved against the source tables. Every other field is accepted untouched, so it can be
// matched against the result columns in the second pass.
bool TDataQuery::HavingFirstCallback(void* clientData, TExpToken* t) {
  auto* query = static_cast<TDataQuery*>(clientData);
  const auto& args = query->FHavingAggregateFields;
  if (std::find(args.begin(), args.end(), t) == args.end()) return true;
  return OwnQuery(clientData, t)->ResolveSourceField(t);
}

// Second HAVING pass, which resolves each field against the result columns. A token that
// ConvertHavingAggregates already turned into a column reference is matched by number and result
// name. Otherwise a qualified name must match a plain column's alias and field, and an unqualified
// name may match a plain column's field or any column's result name.
bool TDataQuery::HavingSecondCallback(void* clientData, TExpToken* t) {
  auto* query = static_cast<TDataQuery*>(clientData);
  const TResultField* found = nullptr;
  for (const auto& f : query->FResultFields) {
    // An aggregate already turned into a reference to its column.
    if (t->GetDataSource() == nullptr && t->GetFieldNumber() == f->FResultNum && t->GetFieldNumber() != 0 &&
        CompareTextNoCase(t->GetFieldName(), f->FResultName) == 0) {
      found = f.get();
      break;
    }
  }
  const std::string& alias = t->GetSourceAlias();
  // The loop condition stops at the first match, so an earlier column wins over a later one with
  // the same name.
  for (size_t i = 0; found == nullptr && i < query->FResultFields.size(); ++i) {
    const TResultField& f = *query->FResultFields[i];
    const bool plain = !IsAggregateColumn(f) && !f.FIsExpression;
    if (!alias.empty()) {
      if (plain && CompareTextNoCase(f.FAliasName, alias) == 0 && CompareTextNoCase(f.FFieldName, t->GetFieldName()) == 0)
        found = &f;
    } else if ((plain && CompareTextNoCase(f.FFieldName, t->GetFieldName()) == 0) ||
               CompareTextNoCase(f.FResultName, t->GetFieldName()) == 0) {
      found = &f;
    }
  }
  if (found == nullptr) return false;
  t->SetSourceAlias(found->FAliasName);
  t->SetFieldNumber(found->FResultNum);
  t->SetDataSource(nullptr);
  SetTokenType(t, found->FResultDataType, found->FResultSubType, found->FResultDataSize, found->FResultDataDecimals);
  return true;
}

// ---- Opening ----

void TDataQuery::OpenSourceTables() {
  // Join order is the 1-based list position, so the first table gets 1. Only tables not yet open
  // are opened, which makes a second call harmless for tables that are already open.
  for (size_t i = 0; i < FSourceTables.size(); ++i) {
    TSourceTable& table = *FSourceTables[i];
    table.FJoinOrder = static_cast<uint16_t>(i + 1);
    if (table.FDataCursor == nullptr) table.Open(FWantLiveResult);
  }
  // Without an explicit locale, the query takes the locale of the first source table's cursor,
  // which the loop above has just opened.
  if (!FLocaleIDSet && !FSourceTables.empty()) FLocaleID = FSourceTables.front()->FDataCursor->GetTableLocaleID();
}

// Extra tables are always opened as non-live.
void TDataQuery::OpenExtraTables() {
  for (auto& table : FExtraTables)
    if (table->FDataCursor == nullptr) table->Open(false);
}

void TDataQuery::InitializeCurRecordBuffers() {
  for (auto& table : FSourceTables) table->InitializeCurRecordBuffer();
}

// ---- Result columns ----

std::string TDataQuery::MakeResultName(const std::string& name, const std::string& requested,
                                       TResultCalculation calculation, bool expression, size_t position) const {
  // A name the user gave wins. Otherwise the name comes from the calculation's entry in the prefix
  // table plus the field name (for example, the entry "Sum Of " with field "Amount" gives "Sum Of
  // Amount"), or from the fixed expression names when the column is an expression.
  std::string base = LastCharacters(requested, kMaxResultNameLength);
  if (base.empty()) {
    static const char* const kPrefixes[] = {"", "Sum Of ", "Running Sum Of ", "Min Of ", "Max Of ", "Average Of ",
                                            "StdDev Of ", "", "Count Of ", "List Of "};
    static const char* const kExpressions[] = {"Expression",  "Sum Of Expr",    "Running Sum Of Expr",
                                               "Min Of Expr", "Max Of Expr",    "Average Of Expr",
                                               "StdDev Of Expr", "Expression", "Count Of Expr", "List of Expr"};
    base = expression ? kExpressions[calculation] : kPrefixes[calculation] + name;
    base = LastCharacters(base, kMaxResultNameLength);
  }
  std::string candidate = base;
  for (int n = 0;;) {
    // RecordID and RecordHash always count as taken. Only columns before this position are
    // compared, so the first of two equal names keeps it and later ones are renamed.
    bool clash = CompareTextNoCase(candidate, "RecordID") == 0 || CompareTextNoCase(candidate, "RecordHash") == 0;
    for (size_t i = 0; i < position && !clash; ++i)
      clash = CompareTextNoCase(candidate, FResultFields[i]->FResultName) == 0;
    if (!clash) return candidate;
    // Suffixes count up until a name is free: "Total" taken, then "Total_1", then "Total_2". The
    // base is cut from the front to leave room, so a 60-character base keeps its last 58
    // characters before "_1".
    const std::string suffix = "_" + std::to_string(++n);
    candidate = LastCharacters(base, kMaxResultNameLength - suffix.size()) + suffix;
  }
}

// Inserts one plain column for each non-hidden field, in the cursor's field order, starting at
// position. It returns how many it inserted so the caller can step past them. Each token names
// this query as its source object, so OwnQuery resolves it here, and it takes the star's line and
// column so errors point at the star.
size_t TDataQuery::ExpandTableColumns(size_t position, TSourceTable& table, const TResultField& star) {
  TDataCursor* cursor = table.FDataCursor;
  size_t inserted = 0;
  const TExpToken* starToken = star.FExpressionTokens.get();
  for (int i = 0; i < cursor->GetFieldCount(); ++i) {
    const TFieldDefinition* d = cursor->GetFieldDefinitionByPos(i);
    if (d == nullptr || d->Hidden) continue;
    auto f = std::make_unique<TResultField>(this);
    f->FSourceTable = &table;
    f->FAliasName = table.FAliasName;
    f->FFieldName = d->FieldName;
    f->FFieldNum = d->FieldNum;
    f->FResultName = d->FieldName;
    f->FAutoResultName = false;
    f->FExpressionLiteral = d->FieldName;
    auto* token = new TExpToken();
    f->FExpressionTokens.reset(token);
    token->SetTokenType(etFIELD);
    token->SetTokenOperator(eoFIELD);
    token->SetFieldName(d->FieldName);
    token->SetTokenLiteral(d->FieldName);
    token->SetSourceAlias(table.FAliasName);
    token->SetSourceObject(this);
    if (starToken != nullptr) {
      token->SetLine(starToken->GetLine());
      token->SetColumn(starToken->GetColumn());
    }
    FResultFields.insert(FResultFields.begin() + static_cast<std::ptrdiff_t>(position + inserted), std::move(f));
    ++inserted;
  }
  return inserted;
}

// The source type comes from an aggregate's first argument, and the result type comes from the
// whole tree. For SUM(Qty), for example, FDataType is Qty's type and FResultDataType is SUM's
// type. Both sizes are clamped to 0..513 before being stored in 16 bits.
void TDataQuery::CheckResultTypes(TResultField& f) {
  TExpressionVerifier& verifier = Verifier();
  TExpToken* tree = ColumnToken(f);
  if (tree == nullptr) return;
  const TExpToken* source = tree;
  if (tree->GetTokenType() == etFUNC && f.FCalculationType != rcNone && tree->GetArgumentExpToken(0) != nullptr)
    source = tree->GetArgumentExpToken(0);
  f.FDataType = source->GetDataType();
  f.FSubType = source->GetSubType();
  f.FDataSize = static_cast<uint16_t>(std::clamp(source->GetDataSize(), 0, kMaxResultStringSize));
  f.FDataDecimals = source->GetDataDecimals();
  f.FResultDataType = tree->GetDataType();
  f.FResultSubType = tree->GetSubType();
  f.FResultDataSize = static_cast<uint16_t>(std::clamp(tree->GetDataSize(), 0, kMaxResultStringSize));
  f.FResultDataDecimals = tree->GetDataDecimals();
  if (f.FDataType == ftBlob) {
    FHasBlobFields = true;
    if (f.FIsExpression) FHasBlobExpressions = true;
  }
  switch (f.FDataType) {
    case ftString:
      // An unknown string size is widened to the maximum. The result size is widened too only when
      // the result is also a string.
      if (f.FDataSize <= 1) {
        f.FDataSize = kMaxResultStringSize;
        if (f.FResultDataType == ftString) f.FResultDataSize = kMaxResultStringSize;
      }
      break;
    case ftBytes:
    case ftVarBytes:
      // The unclamped source size is tested, so a 600-byte source is refused even though its
      // stored size has been clamped.
      if (source->GetDataSize() > kMaxResultBytesSize)
        verifier.GeneralError(tree, "Maximum field size (" + std::to_string(kMaxResultBytesSize) + ") exceeded for " +
                                        "column expression " + f.FExpressionLiteral);
      if (f.FDataSize == 0) {
        f.FDataSize = kMaxResultBytesSize;
        if (f.FResultDataType == f.FDataType) f.FResultDataSize = kMaxResultBytesSize;
      }
      break;
    default:
      // A bare NULL constant as a column gets no usable type, so it is refused here. The string
      // and bytes cases above do not refuse it.
      if (tree->GetTokenType() == etCONST && tree->GetIsNull()) verifier.GeneralError(tree, "Invalid column expression");
      break;
  }
  // A COUNT is never NULL and is counted in 32 bits.
  if (f.FCalculationType == rcCount) {
    f.FResultDataType = ftInteger;
    f.FResultSubType = 0;
    f.FResultDataSize = 4;
  }
}

namespace {

// Inside an expression built from aggregates, each aggregate becomes a reference to the hidden
// column that computes it.
void ReplaceAggregates(TExpToken* t, const TDataQuery& query) {
  // Aggregates are matched by pointer identity with a hidden column's FSourceAggregate. A matched
  // aggregate's operands and arguments are freed and the token is turned into a reference to that
  // column by result number. An unmatched aggregate is left as it is and not descended into.
  if (t == nullptr) return;
  if (sqlq::IsAggregateFunction(t)) {
    for (const auto& f : query.FResultFields) {
      if (f->FSourceAggregate != t) continue;
      TExpToken* left = t->GetLeftExpToken();
      TExpToken* right = t->GetRightExpToken();
      FreeExpTokens(left);
      FreeExpTokens(right);
      t->SetLeftExpToken(nullptr);
      t->SetRightExpToken(nullptr);
      for (TExpToken*& a : t->ArgumentExpTokens()) FreeExpTokens(a);
      t->ArgumentExpTokens().clear();
      t->SetTokenType(etFIELD);
      t->SetTokenOperator(eoFIELD);
      t->SetFieldName(f->FResultName);
      t->SetFieldNumber(f->FResultNum);
      t->SetSourceAlias(std::string());
      t->SetDataSource(nullptr);
      SetTokenType(t, f->FResultDataType, f->FResultSubType, f->FResultDataSize, f->FResultDataDecimals);
      return;
    }
    return;
  }
  ReplaceAggregates(t->GetLeftExpToken(), query);
  ReplaceAggregates(t->GetRightExpToken(), query);
  for (TExpToken* a : t->ArgumentExpTokens()) ReplaceAggregates(a, query);
}

}  // namespace

void TDataQuery::BuildResultColumns() {
  TExpressionVerifier& verifier = Verifier();
  // 1. The aggregates taken out of column expressions come after the visible columns.
  for (auto& hidden : FHiddenResultFields) FResultFields.push_back(std::move(hidden));
  FHiddenResultFields.clear();

  // 2. Stars.
  for (size_t i = 0; i < FResultFields.size();) {
    TResultField& f = *FResultFields[i];
    // Plain stars are expanded. COUNT(*) also has the field name "*" but carries a calculation, so
    // it is skipped here.
    if (f.FFieldName != "*" || f.FCalculationType != rcNone) {
      ++i;
      continue;
    }
    // A star cannot take an AS name. The error points at the name's tokens when they exist.
    if (!f.FAutoResultName) {
      TExpToken* at = f.FResultExpressionTokens ? f.FResultExpressionTokens.get() : f.FExpressionTokens.get();
      verifier.GeneralError(at, "Invalid use of column correlation name " + f.FResultName);
    }
    // The star entry is taken out and its expansion is put in its place.
    std::unique_ptr<TResultField> star = std::move(FResultFields[i]);
    FResultFields.erase(FResultFields.begin() + static_cast<std::ptrdiff_t>(i));
    size_t inserted = 0;
    if (!star->FAliasName.empty()) {
      TSourceTable* table = FindSourceTable(star->FAliasName);
      if (table == nullptr) verifier.ExpectedTokenTypesError(star->FExpressionTokens.get(), ExpTokenTypeBit(etFIELD));
      inserted = ExpandTableColumns(i, *table, *star);
    } else {
      std::vector<TSourceTable*> tables;
      for (auto& t : FSourceTables) tables.push_back(t.get());
      // Stable sorting by FOutputOrder keeps the list order for tables with equal output order.
      std::stable_sort(tables.begin(), tables.end(),
                       [](const TSourceTable* a, const TSourceTable* b) { return a->FOutputOrder < b->FOutputOrder; });
      // Each table's columns go after those of the previous table.
      for (TSourceTable* t : tables) inserted += ExpandTableColumns(i + inserted, *t, *star);
    }
    // The index moves past the inserted columns so they are not examined again. If a table had no
    // visible fields, i stays put and now points at the entry after the removed star.
    i += inserted;
  }

  // 3. The engine's limit.
  if (FResultFields.size() > kMaxResultColumns)
    verifier.GeneralError(FResultFields[kMaxResultColumns]->FExpressionTokens.get(),
                          "Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") exceeded");

  // 4. Verification and types.
  for (auto& f : FResultFields) {
    if (!f->FExpressionTokens) continue;
    // Fields in the select list resolve against this query's own source tables.
    verifier.SetFieldCallback(this, SourceFieldCallback);
    verifier.VerifyExpression(f->FExpressionTokens.get(), false, true);
    CheckResultTypes(*f);
  }

  // 5. Classification and names.
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    TResultField& f = *FResultFields[i];
    // Result numbers are 1-based and given after star expansion. HAVING resolution, ORDER BY and
    // GROUP BY matching, and the aggregate replacement in step 6 all refer to columns by these
    // numbers.
    f.FResultNum = static_cast<uint16_t>(i + 1);
    // An empty requested name makes MakeResultName generate one.
    const std::string requested = f.FAutoResultName ? std::string() : f.FResultName;
    TExpToken* tree = f.FExpressionTokens.get();
    // COUNT(*) is bound to the master table, or to the table of its alias. Its field becomes that
    // table's first field, with FFieldNum filled by FindFirstFieldName, and its name is built from
    // the count prefix and "*".
    if (f.FCalculationType == rcCount && f.FFieldName == "*") {
      f.FCountAll = true;
      FContainsCalcFields = true;
      TSourceTable* table = f.FAliasName.empty() ? GetMasterSourceTable() : FindSourceTable(f.FAliasName);
      if (table == nullptr) verifier.ExpectedTokenTypesError(tree, ExpTokenTypeBit(etFIELD));
      f.FSourceTable = table;
      f.FFieldName = table->FindFirstFieldName(f.FFieldNum);
      f.FResultName = MakeResultName("*", requested, rcCount, false, i);
      continue;
    }
    if (f.FCalculationType != rcNone) {
      FContainsCalcFields = true;
      if (f.FIsExpression) {
        f.FSourceTable = f.FAliasName.empty() ? GetMasterSourceTable() : FindSourceTable(f.FAliasName);
      } else {
        uint16_t num = 0;
        f.FSourceTable = FindFieldTable(f.FAliasName, f.FFieldName, num);
        TExpToken* field = tree != nullptr ? tree->GetArgumentExpToken(0) : nullptr;
        if (f.FSourceTable == nullptr) verifier.ExpectedTokenTypesError(field != nullptr ? field : tree, ExpTokenTypeBit(etFIELD));
        f.FFieldNum = num;
        f.FAliasName = f.FSourceTable->FAliasName;
      }
      f.FResultName = MakeResultName(f.FFieldName, requested, f.FCalculationType, f.FIsExpression, i);
      continue;
    }
    // A column makes the query contain non-aggregate output if it is a plain field, has no tree,
    // or is an expression using a field outside any aggregate. Step 7 needs this.
    if (!f.FIsExpression || tree == nullptr || ContainsNonAggregateField(tree)) FContainsNonCalcFields = true;
    if (!f.FIsExpression) {
      uint16_t num = 0;
      // A table already bound during verification is preferred to a new name lookup, and the field
      // number follows the same choice.
      f.FSourceTable = tree != nullptr && tree->GetDataSource() != nullptr ? tree->GetDataSource()
                                                                           : FindFieldTable(f.FAliasName, f.FFieldName, num);
      if (f.FSourceTable == nullptr) verifier.ExpectedTokenTypesError(tree, ExpTokenTypeBit(etFIELD));
      f.FFieldNum = tree != nullptr && tree->GetDataSource() != nullptr ? tree->GetFieldNumber() : num;
      f.FAliasName = f.FSourceTable->FAliasName;
      if (const TFieldDefinition* d = f.FSourceTable->FieldDefinition(f.FFieldNum)) f.FFieldName = d->FieldName;
    } else {
      f.FSourceTable = f.FAliasName.empty() ? GetMasterSourceTable() : FindSourceTable(f.FAliasName);
      // An expression with an unknown or empty alias falls back to the master table.
      if (f.FSourceTable == nullptr) f.FSourceTable = GetMasterSourceTable();
    }
    f.FResultName = MakeResultName(f.FFieldName, requested, rcNone, f.FIsExpression, i);
  }

  // 6. Aggregates inside expressions refer to their hidden columns.
  if (FHasAggregateCalcs)
    for (auto& f : FResultFields)
      if (f->FIsAggregateExpression) ReplaceAggregates(f->FExpressionTokens.get(), *this);

  // 7. Aggregates beside plain columns need a grouping.
  if (FContainsCalcFields && FContainsNonCalcFields && FGroupByFields.empty()) {
    // Every aggregate column is reported, not only the first, whenever plain and aggregate output
    // mix without GROUP BY.
    for (auto& f : FResultFields)
      if (f->FCalculationType != rcNone)
        verifier.GeneralError(f->FExpressionTokens.get(),
                              "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
  }

  // 8. An IN sub-select yields one column.
  if (FSubSelectType == TSubSelectType::stSubSelect && VisibleCount(*this) > 1)
    verifier.GeneralError(FResultFields[1]->FExpressionTokens.get(),
                          "The number of columns in an IN sub-query cannot be more than 1");

  // 9. Merge partners.
  CheckMergeColumns();
}

// Compares this query's visible columns pairwise with each UNION, INTERSECT or EXCEPT partner. On
// a count mismatch the error points at the partner's first extra column, or at its last column
// when it has too few. For example, 3 here and 5 there points at its 4th column, while 3 here and
// 2 there points at its 2nd.
void TDataQuery::CheckMergeColumns() {
  TExpressionVerifier& verifier = Verifier();
  const size_t visible = VisibleCount(*this);
  for (auto& partner : FMergeQueries) {
    const size_t other = VisibleCount(*partner);
    if (other != visible) {
      TResultField& at = other > visible ? *partner->FResultFields[visible] : *partner->FResultFields[other - 1];
      verifier.GeneralError(at.FExpressionTokens.get(),
                            "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation "
                            "must match");
    }
    const TMergeType op = partner->FMergeType;
    // Only these three merge types remove duplicates. Any other merge type skips the BLOB refusal
    // below but still gets the type checks.
    const bool distinct = op == mtUnion || op == mtIntersect || op == mtExcept;
    for (size_t i = 0; i < visible; ++i) {
      TResultField& mine = *FResultFields[i];
      TResultField& theirs = *partner->FResultFields[i];
      const bool blob = mine.FResultDataType == ftBlob || theirs.FResultDataType == ftBlob;
      if (distinct && blob)
        verifier.GeneralError(theirs.FExpressionTokens.get(),
                              "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on "
                              "queries containing BLOB columns");
      TExpToken* a = mine.FExpressionTokens.get();
      TExpToken* b = theirs.FExpressionTokens.get();
      if (a == nullptr || b == nullptr) continue;
      verifier.CheckArgumentTypes(a, b, true);
      if (blob) {
        verifier.CheckBlobTypes(a, true);
        verifier.CheckBlobTypes(b, true);
      }
    }
  }
}

namespace {

// Resolves an ORDER BY or GROUP BY item to a result column. A number counts visible columns from
// 1, so ORDER BY 2 means FResultFields[1], and a number above the visible count is refused. A name
// is matched as in HAVING, except that an unqualified field name must belong to a plain
// non-expression column. The found result number is written back into the item, and from then on
// the item is used by number.
template <class TItem>
TResultField* FindByItem(TDataQuery& q, TExpressionVerifier& verifier, TItem& item, size_t visible,
                         const char* blobNumber, const char* blobName) {
  TResultField* found = nullptr;
  if (item.FFieldNum != 0) {
    if (item.FFieldNum > visible) verifier.ExpectedExpressionError(item.FExpressionTokens.get(), "column number");
    found = q.FResultFields[item.FFieldNum - 1].get();
    if (found->FDataType == ftBlob) verifier.GeneralError(item.FExpressionTokens.get(), blobNumber);
    return found;
  }
  for (auto& f : q.FResultFields) {
    // Aggregates never match by field name. Expressions are excluded only in the unqualified
    // branch.
    const bool plain = !IsAggregateColumn(*f);
    if (!item.FAliasName.empty()) {
      if (plain && CompareTextNoCase(f->FAliasName, item.FAliasName) == 0 &&
          CompareTextNoCase(f->FFieldName, item.FFieldName) == 0) {
        found = f.get();
        break;
      }
    } else if ((plain && !f->FIsExpression && CompareTextNoCase(f->FFieldName, item.FFieldName) == 0) ||
               CompareTextNoCase(f->FResultName, item.FFieldName) == 0) {
      found = f.get();
      break;
    }
  }
  if (found == nullptr) verifier.ExpectedExpressionError(item.FExpressionTokens.get(), "column name");
  item.FFieldNum = found->FResultNum;
  if (found->FDataType == ftBlob) verifier.GeneralError(item.FExpressionTokens.get(), blobName);
  return found;
}

}  // namespace

void TDataQuery::CheckOrderByColumns() {
  TExpressionVerifier& verifier = Verifier();
  if (FOrderByFields.size() > kMaxOrderByColumns)
    verifier.GeneralError(FOrderByFields[kMaxOrderByColumns]->FExpressionTokens.get(),
                          "Maximum number of ORDER BY columns (" + std::to_string(kMaxOrderByColumns) + ") exceeded");
  const size_t visible = VisibleCount(*this);
  for (auto& item : FOrderByFields)
    FindByItem(*this, verifier, *item, visible, "Invalid ORDER BY BLOB column number", "Invalid ORDER BY BLOB column name");
}

void TDataQuery::CheckGroupByColumns() {
  TExpressionVerifier& verifier = Verifier();
  // A list longer than 127 is reported at its 128th item.
  if (FGroupByFields.size() > kMaxGroupByColumns)
    verifier.GeneralError(FGroupByFields[kMaxGroupByColumns]->FExpressionTokens.get(),
                          "Maximum number of GROUP BY columns (" + std::to_string(kMaxGroupByColumns) + ") exceeded");
  const size_t visible = VisibleCount(*this);
  for (auto& item : FGroupByFields)
    FindByItem(*this, verifier, *item, visible, "Invalid GROUP BY BLOB column number", "Invalid GROUP BY BLOB column name");
}

void TDataQuery::CheckDistinctColumns() {
  TExpressionVerifier& verifier = Verifier();
  const size_t visible = VisibleCount(*this);
  if (visible > kMaxDistinctColumns)
    verifier.GeneralError(FResultFields[kMaxDistinctColumns]->FExpressionTokens.get(),
                          "Maximum number of DISTINCT columns (" + std::to_string(kMaxDistinctColumns) + ") exceeded");
  // The BLOB check covers every column, hidden ones included, while the count limit above counts
  // only visible ones.
  for (auto& f : FResultFields)
    if (f->FDataType == ftBlob) verifier.GeneralError(f->FExpressionTokens.get(), "Invalid DISTINCT BLOB column");
}

// An index of the driver whose leading key fields are the ORDER BY columns, in their directions.
// Only plain columns of the driver can be served by its index.
void TDataQuery::MatchOrderByIndex() {
  // Results are reset on each call because PrepareSelect can call this twice, and the second call
  // must not reuse the first call's match.
  FOrderByContainsExpressions = false;
  FOrderByIndexPos = 0;
  FOrderByExistingIndex = false;
  if (FOrderByFields.empty()) return;
  TSourceTable* driver = GetMasterSourceTable();
  // More ORDER BY columns than an index can have key fields can never be served by an index.
  if (driver == nullptr || FOrderByFields.size() > static_cast<size_t>(kMaxKeyFields)) return;
  TIndexDefinition wanted;
  wanted.KeyCaseInsensitive = FOrderByCaseInsensitive;
  wanted.KeyFieldCount = static_cast<uint8_t>(FOrderByFields.size());
  for (size_t i = 0; i < FOrderByFields.size(); ++i) {
    const TOrderByField& item = *FOrderByFields[i];
    // FindByItem has already turned every item into a column number, so a 0 or an out-of-range
    // number leaves the order unmatched.
    if (item.FFieldNum == 0 || item.FFieldNum > FResultFields.size()) return;
    const TResultField& column = *FResultFields[item.FFieldNum - 1];
    // An expression or aggregate in ORDER BY flags the order as containing expressions, which on
    // its own rules out a live result.
    if (column.FIsExpression || IsAggregateColumn(column)) {
      FOrderByContainsExpressions = true;
      return;
    }
    if (column.FSourceTable != driver) return;
    wanted.KeyFields[i] = column.FFieldNum;
    wanted.KeyDescendingFields[i] = item.FDescending;
    // The wanted index is descending if any of its key fields is.
    if (item.FDescending) wanted.KeyDescending = true;
  }
  // Merged queries still get the expression flag set above, but they are never given an existing
  // index.
  if (!FMergeQueries.empty()) return;
  TDataCursor* cursor = driver->FDataCursor;
  // This flag is passed as the third argument of CompareIndexDefinitions. It is false only for an
  // auto-ordered IN sub-select.
  const bool partial = !(FSubSelectType == TSubSelectType::stSubSelect && FAutoOrderedResult);
  // Positions 0 through GetIndexCount are tried, and the first definition that matches is used.
  for (int p = 0; p <= cursor->GetIndexCount(); ++p) {
    const TIndexDefinition* d = cursor->GetTable()->GetIndexDefinition(static_cast<uint8_t>(p));
    if (d == nullptr || d->KeyFieldCount == 0) continue;
    if (cursor->CompareIndexDefinitions(wanted, *d, partial, true)) {
      FOrderByExistingIndex = true;
      FOrderByIndexPos = static_cast<uint8_t>(p);
      return;
    }
  }
}

bool TDataQuery::IsSimpleFunctionResult() {
  // Only a single aggregate over one table, with no sub-queries and no grouping, qualifies.
  if (!FSubQueries.empty() || FSourceTables.size() != 1 || FResultFields.size() != 1 || !FGroupByFields.empty())
    return false;
  const TResultField& f = *FResultFields.front();
  if (f.FCountAll) return true;
  // COUNT(*) always qualifies. MIN or MAX qualifies only on a plain field that an index covers,
  // and the position of that index is kept for later use.
  if ((f.FCalculationType != rcMin && f.FCalculationType != rcMax) || f.FIsExpression) return false;
  uint8_t position = 0;
  if (!GetMasterSourceTable()->FDataCursor->IndexAvailableForFields(1, {f.FFieldNum}, false, false, position))
    return false;
  FSimpleFunctionIndexPos = position;
  return true;
}

bool TDataQuery::IsLiveResultPossible() const {
  // Any of these forces a canned result: a result table name, DISTINCT, joins, grouping, HAVING,
  // BLOB expressions, TOP, merges or sub-queries.
  if (!FWantLiveResult || !FResultTableName.empty() || FDistinctResult || FSourceTables.size() != 1 ||
      FGroupedResult || FHavingExpressionTokens || FHasBlobExpressions || FTopRows >= 0 || !FMergeQueries.empty() ||
      !FSubQueries.empty())
    return false;
  // An ordered result can be live only when an existing index gives the order and no ORDER BY
  // entry is an expression.
  if (FOrderedResult && (!FOrderByExistingIndex || FOrderByContainsExpressions)) return false;
  switch (FSubSelectType) {
    case TSubSelectType::stNone:
      return true;
    case TSubSelectType::stSubSelect:
      // The caller reads a live IN sub-select's column as a source field, so an expression column
      // cannot be read live.
      for (const auto& f : FResultFields)
        if (f->FIsExpression) return false;
      return true;
    case TSubSelectType::stInsertSelect: {
      const TSourceTable* target = FParentQuery != nullptr ? FParentQuery->GetMasterSourceTable() : nullptr;
      if (target == nullptr) return true;
      // An INSERT ... SELECT reading from its own target table, with directory and table compared
      // ignoring case, must not be live.
      for (const auto& t : FSourceTables)
        if (CompareTextNoCase(t->FDirectoryName, target->FDirectoryName) == 0 &&
            CompareTextNoCase(t->FTableName, target->FTableName) == 0)
          return false;
      return true;
    }
  }
  return false;
}

// ---- Conditions ----

void TDataQuery::VerifyWhere(bool allowUnknownTypes) {
  if (!FWhereExpressionTokens) return;
  TExpressionVerifier& verifier = Verifier();
  verifier.SetFieldCallback(this, WhereFieldCallback);
  verifier.VerifyExpression(FWhereExpressionTokens.get(), true, allowUnknownTypes);
  verifier.CheckBooleanTypes(FWhereExpressionTokens.get(), allowUnknownTypes);
}

void TDataQuery::VerifyScanExpressions(bool allowUnknownTypes) {
  if (!FScanExpressionTokens) return;
  TExpressionVerifier& verifier = Verifier();
  verifier.SetFieldCallback(this, WhereFieldCallback);
  verifier.VerifyExpression(FScanExpressionTokens.get(), true, allowUnknownTypes);
  verifier.CheckBooleanTypes(FScanExpressionTokens.get(), allowUnknownTypes);
}

namespace {

// Collects the field tokens found inside aggregate arguments, at any depth. In HAVING SUM(Qty) >
// Limit only Qty is collected, and Limit is left for the second pass.
void CollectAggregateFields(const TExpToken* t, bool inside, std::vector<const TExpToken*>& fields) {
  if (t == nullptr) return;
  if (t->GetTokenType() == etFIELD) {
    if (inside) fields.push_back(t);
    return;
  }
  const bool now = inside || sqlq::IsAggregateFunction(t);
  CollectAggregateFields(t->GetLeftExpToken(), now, fields);
  CollectAggregateFields(t->GetRightExpToken(), now, fields);
  for (const TExpToken* a : t->ArgumentExpTokens()) CollectAggregateFields(a, now, fields);
}

}  // namespace

// Each aggregate in HAVING must have the same tree, compared by CompareExpTokens, as some result
// column. It is then replaced by a reference to that column, with its operands and arguments
// freed. For example, HAVING COUNT(*) > 1 needs COUNT(*) in the select list.
void TDataQuery::ConvertHavingAggregates(TExpToken* t) {
  if (t == nullptr) return;
  if (sqlq::IsAggregateFunction(t)) {
    for (const auto& f : FResultFields) {
      if (!f->FExpressionTokens || !CompareExpTokens(t, f->FExpressionTokens.get())) continue;
      TExpToken* left = t->GetLeftExpToken();
      TExpToken* right = t->GetRightExpToken();
      FreeExpTokens(left);
      FreeExpTokens(right);
      t->SetLeftExpToken(nullptr);
      t->SetRightExpToken(nullptr);
      for (TExpToken*& a : t->ArgumentExpTokens()) FreeExpTokens(a);
      t->ArgumentExpTokens().clear();
      t->SetTokenType(etFIELD);
      t->SetTokenOperator(eoFIELD);
      t->SetFieldName(f->FResultName);
      t->SetFieldNumber(f->FResultNum);
      t->SetSourceAlias(std::string());
      t->SetDataSource(nullptr);
      SetTokenType(t, f->FResultDataType, f->FResultSubType, f->FResultDataSize, f->FResultDataDecimals);
      return;
    }
    Verifier().GeneralError(t, "Expression in HAVING clause not found in source columns");
  }
  // Aggregates inside predicates and function arguments (BETWEEN, IN, ABS(...)) mean the same
  // grouped values as anywhere else.
  ConvertHavingAggregates(t->GetLeftExpToken());
  ConvertHavingAggregates(t->GetRightExpToken());
  for (TExpToken* a : t->ArgumentExpTokens()) ConvertHavingAggregates(a);
}

// HAVING is verified twice. The first pass resolves aggregate arguments against the source tables,
// and after ConvertHavingAggregates the second pass resolves everything against result columns,
// with unknown types no longer allowed.
void TDataQuery::VerifyHaving() {
  TExpressionVerifier& verifier = Verifier();
  TExpToken* having = FHavingExpressionTokens.get();
  FHavingAggregateFields.clear();
  CollectAggregateFields(having, false, FHavingAggregateFields);
  verifier.SetFieldCallback(this, HavingFirstCallback);
  verifier.VerifyExpression(having, true, true);
  verifier.CheckBooleanTypes(having, true);
  // The collected pointers must be dropped before ConvertHavingAggregates, because it frees the
  // aggregate arguments they point into.
  FHavingAggregateFields.clear();
  ConvertHavingAggregates(having);
  verifier.SetFieldCallback(this, HavingSecondCallback);
  verifier.VerifyExpression(having, true, false);
  verifier.CheckBooleanTypes(having, false);
}

// ---- SELECT ----

void TDataQuery::PrepareSelect() {
  // An identity-only query skips source tables and columns and only builds its result table.
  if (FIdentityOnly) {
    OpenResultTable();
    CreateResultTable();
    return;
  }
  // Grouping already yields unique rows, so DISTINCT is dropped.
  if (FDistinctResult && FGroupedResult) FDistinctResult = false;
  OpenSourceTables();
  BuildResultColumns();
  if (!FGroupedResult) {
    if (FHavingExpressionTokens)
      Verifier().GeneralError(const_cast<TExpToken*>(sqlq::ConditionStart(FHavingExpressionTokens.get())),
                              "A GROUP BY clause must exist in order to use the HAVING clause");
    // Aggregates alone without GROUP BY form one group and yield a single row.
    if (FContainsCalcFields && !FContainsNonCalcFields) {
      FSingleRowResult = true;
      FGroupedResult = true;
    }
  }
  FSimpleFunctionResult = FSingleRowResult && IsSimpleFunctionResult();
  if (FOrderedResult) {
    CheckOrderByColumns();
    MatchOrderByIndex();
  }
  if (IsLiveResultPossible()) {
    // On the live path the driver's own cursor is the result, and only WHERE is verified and
    // distributed. No join structure, HAVING or result table is built.
    FLiveResult = FInPlaceResult = true;
    VerifyWhere(true);
    DistributeWhere();
    TSourceTable* driver = GetMasterSourceTable();
    const bool nested = FSubSelectType != TSubSelectType::stNone || FMergeType != mtNone;
    if (!nested) {
      // Only a top-level live query marks the driver cursor as a result set and adds a client use
      // to its data table.
      driver->FDataCursor->SetResultSet(true);
      if (driver->FDataCursor->GetSourceTable()) driver->FDataCursor->GetDataTable()->IncClientUseCount();
    }
    OpenExtraTables();
    // The mapping gives the caller's cursor the shape of the select list; the engine's own readers
    // of a nested live result read its source fields.
    if (!nested) SetLiveFieldMapping();
    FResultTable = driver->FDataCursor;
    // Nested live results are read in physical order. A top-level one uses the matched ORDER BY
    // index, and position 0 when none matched.
    FResultTable->SetIndexPos(nested ? kPhysicalOrderPos : FOrderByIndexPos);
    return;
  }
  FLiveResult = FInPlaceResult = false;
  InitializeCurRecordBuffers();
  BuildJoinStructure();
  // Without TOP an existing index is not used for a canned result. With TOP and ORDER BY the match
  // is redone after BuildJoinStructure, against the master table as it stands then.
  if (FTopRows < 0)
    FOrderByExistingIndex = false;
  else if (FOrderedResult)
    MatchOrderByIndex();
  VerifyWhere(true);
  DistributeWhere();
  // HAVING is verified after WHERE has been distributed and before the tables are sorted.
  if (FHavingExpressionTokens) VerifyHaving();
  SortSourceTables();
  ValidateJoinTargets();
  // A grouped multi-row result checks GROUP BY columns. A single-row grouped result skips both
  // checks, and only an ungrouped DISTINCT checks distinct columns.
  if (FGroupedResult && !FSingleRowResult)
    CheckGroupByColumns();
  else if (FDistinctResult)
    CheckDistinctColumns();
  VerifyScanExpressions(true);
  if (HasJoins()) {
    for (auto& table : FSourceTables) table->VerifyJoins(true);
    // Reducing the joins can change where conditions belong, so WHERE is distributed again.
    ReduceSourceJoins();
    DistributeWhere();
  }
  OpenResultTable();
  CreateResultTable();
  OpenExtraTables();
}

// ---- INSERT, UPDATE and DELETE ----

void TDataQuery::ResolveTargetColumns(bool allowStar) {
  TExpressionVerifier& verifier = Verifier();
  TSourceTable* target = GetMasterSourceTable();
  TDataCursor* cursor = target->FDataCursor;
  for (size_t i = 0; i < FUpdateFields.size();) {
    TUpdateField& f = *FUpdateFields[i];
    TExpToken* token = f.FExpressionTokens.get();
    if (f.FFieldName == "*" && allowStar) {
      std::unique_ptr<TUpdateField> star = std::move(FUpdateFields[i]);
      FUpdateFields.erase(FUpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
      size_t inserted = 0;
      for (int p = 0; p < cursor->GetFieldCount(); ++p) {
        const TFieldDefinition* d = cursor->GetFieldDefinitionByPos(p);
        if (d == nullptr || d->Hidden) continue;
        auto column = std::make_unique<TUpdateField>(this);
        column->FFieldName = d->FieldName;
        column->FExpressionLiteral = d->FieldName;
        auto* t = new TExpToken();
        column->FExpressionTokens.reset(t);
        t->SetTokenType(etFIELD);
        t->SetTokenOperator(eoFIELD);
        t->SetFieldName(d->FieldName);
        t->SetTokenLiteral(d->FieldName);
        t->SetSourceObject(this);
        t->SetLine(star->FExpressionTokens->GetLine());
        t->SetColumn(star->FExpressionTokens->GetColumn());
        FUpdateFields.insert(FUpdateFields.begin() + static_cast<std::ptrdiff_t>(i + inserted), std::move(column));
        ++inserted;
      }
      // i is not advanced, so the first inserted column is the next one handled. A table with no
      // visible fields leaves i at the entry after the star.
      continue;  // the inserted columns are resolved below, in turn
    }
    uint16_t num = 0;
    TSourceTable* table = FindFieldTable(f.FAliasName, f.FFieldName, num);
    if (table == nullptr) verifier.ExpectedTokenTypesError(token, ExpTokenTypeBit(etFIELD));
    if (table != target) verifier.GeneralError(token, "Only columns from the table being updated can be assigned a value");
    const TFieldDefinition* d = target->FieldDefinition(num);
    f.FSourceTable = target;
    f.FFieldName = d->FieldName;
    f.FFieldNum = d->FieldNum;
    f.FAliasName = target->FAliasName;
    f.FDataType = d->DataType;
    f.FSubType = d->SubType;
    f.FDataSize = d->DataSize;
    f.FDataDecimals = d->DataDecimals;
    token->SetFieldName(d->FieldName);
    token->SetFieldNumber(d->FieldNum);
    token->SetSourceAlias(target->FAliasName);
    token->SetDataSource(target);
    SetTokenType(token, d->DataType, d->SubType, d->DataSize, d->DataDecimals);
    if (d->DataType == ftBlob) FHasBlobFields = true;
    ++i;
  }
  // The error points at the first column without a value, or at the last column when values
  // outnumber columns. For example, 3 columns with 2 values points at the 3rd column.
  if (FUpdateFields.size() != FUpdateValues.size()) {
    TUpdateField& at = FUpdateFields.size() > FUpdateValues.size() ? *FUpdateFields[FUpdateValues.size()]
                                                                    : *FUpdateFields.back();
    verifier.GeneralError(at.FExpressionTokens.get(), "The number of columns must match match the number of values");
  }
}

void TDataQuery::VerifyValues() {
  TExpressionVerifier& verifier = Verifier();
  // Values fed from an INSERT ... SELECT were built from the sub-query's columns and are not
  // verified again. Only their date-time literals and their type compatibility with the target
  // column are checked, pairwise by position.
  const bool fed = FQueryType == skInsert && !FSubQueries.empty();
  for (size_t i = 0; i < FUpdateValues.size(); ++i) {
    TExpToken* value = FUpdateValues[i]->FExpressionTokens.get();
    if (!fed) {
      // INSERT values name no fields; IDENT_CURRENT and LASTAUTOINC still get their tables.
      if (FQueryType == skInsert)
        verifier.SetFieldCallback(this, nullptr);
      else
        verifier.SetFieldCallback(this, SourceFieldCallback);
      verifier.VerifyExpression(value, false, true);
    }
    TExpToken* column = FUpdateFields[i]->FExpressionTokens.get();
    verifier.VerifyDateTimeLiteral(column, value);
    verifier.CheckArgumentTypes(column, value, true);
  }
}

void TDataQuery::PrepareInsert() {
  OpenSourceTables();
  InitializeCurRecordBuffers();
  TSourceTable* target = GetMasterSourceTable();
  // Statement rights are checked only inside a server session, against the target table's
  // directory.
  if (GetDataSession()->GetIsServer()) CheckStatementRights(target->FDataDirectory);
  if (!FSubQueries.empty()) {
    TDataQuery& select = *FSubQueries.front();
    // Any VALUES list is replaced by one value for each visible column of the sub-select, in
    // order.
    FUpdateValues.clear();
    for (auto& column : select.FResultFields) {
      if (column->FIsHidden) continue;
      auto value = std::make_unique<TUpdateValue>(this);
      value->FExpressionLiteral = column->FExpressionLiteral;
      // A live sub-select feeds copies of its column expressions, which read source fields
      // directly. A canned one feeds field tokens that point at its result columns by number, with
      // the sub-select as source object so OwnQuery resolves them there.
      if (select.FLiveResult) {
        value->FExpressionTokens.reset(CopyExpTokens(column->FExpressionTokens.get()));
      } else {
        auto* t = new TExpToken();
        value->FExpressionTokens.reset(t);
        t->SetTokenType(etFIELD);
        t->SetTokenOperator(eoFIELD);
        t->SetFieldName(column->FResultName);
        t->SetTokenLiteral(column->FResultName);
        t->SetSourceAlias(column->FAliasName);
        t->SetFieldNumber(column->FResultNum);
        t->SetSourceObject(&select);
        // The result row holds the result type, whatever the source was.
        SetTokenType(t, column->FResultDataType, column->FResultSubType, column->FResultDataSize,
                     column->FResultDataDecimals);
        if (const TExpToken* at = column->FExpressionTokens.get()) {
          t->SetLine(at->GetLine());
          t->SetColumn(at->GetColumn());
        }
      }
      FUpdateValues.push_back(std::move(value));
    }
  }
  // Target columns are resolved after the values are built, so the count check in
  // ResolveTargetColumns compares against the sub-select's visible columns.
  ResolveTargetColumns(true);
  VerifyValues();
  OpenExtraTables();
}

// Shared preparation for UPDATE (update true) and DELETE. WHERE is verified once before the source
// tables are sorted and again after the target columns are bound. The master table used for the
// rights check is taken after sorting.
void TDataQuery::PrepareChange(bool update) {
  OpenSourceTables();
  InitializeCurRecordBuffers();
  BuildJoinStructure();
  VerifyWhere(true);
  DistributeWhere();
  SortSourceTables();
  if (GetDataSession()->GetIsServer()) CheckStatementRights(GetMasterSourceTable()->FDataDirectory);
  ValidateJoinTargets();
  if (update) {
    ResolveTargetColumns(false);
    VerifyValues();
  }
  VerifyWhere(true);
  VerifyScanExpressions(true);
  if (HasJoins()) {
    for (auto& table : FSourceTables) table->VerifyJoins(true);
    ReduceSourceJoins();
    DistributeWhere();
  }
  OpenExtraTables();
}

void TDataQuery::PrepareUpdate() { PrepareChange(true); }
void TDataQuery::PrepareDelete() { PrepareChange(false); }

}  // namespace trelsa

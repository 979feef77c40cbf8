// Grammar of SELECT, INSERT, UPDATE and DELETE: what each clause leaves in the query tree.
#include <charconv>
#include <cstdint>
#include <cstring>

#include "engine/core/expr/exprsql.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/sql/query.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// Result columns allow aggregates and "*" but not parameters or sub-selects. WHERE adds parameters
// and sub-selects. HAVING allows aggregates but not parameters. INSERT values take no table
// qualifier.
constexpr TParseOptions kColumnOptions =
    pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates | pmAllowTableQualifier;
constexpr TParseOptions kJoinOptions = pmAllowExtPredicates | pmAllowParameters | pmAllowTableQualifier;
constexpr TParseOptions kWhereOptions =
    pmAllowExtPredicates | pmAllowParameters | pmAllowSubSelects | pmAllowTableQualifier;
constexpr TParseOptions kHavingOptions = pmAllowAggregates | pmAllowExtPredicates | pmAllowTableQualifier;
constexpr TParseOptions kInsertValueOptions = pmAllowExtPredicates | pmAllowParameters;
constexpr TParseOptions kSetValueOptions = pmAllowExtPredicates | pmAllowParameters | pmAllowTableQualifier;

// Words after a table name that are not its correlation name, per place.
const std::vector<const char*> kSelectStopWords = {
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE",
    "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "UNION", "INTERSECT", "EXCEPT"};
// The SELECT that feeds an INSERT also stops at COMMIT, so in "INSERT ... SELECT ... FROM t COMMIT
// INTERVAL 10" COMMIT is not read as t's correlation name.
const std::vector<const char*> kInsertSelectStopWords = [] {
  std::vector<const char*> words = kSelectStopWords;
  words.push_back("COMMIT");
  return words;
}();
// A joined table's correlation name ends at ON.
const std::vector<const char*> kJoinStopWords = {"EXCLUSIVE", "ON"};
const std::vector<const char*> kInsertStopWords = {"EXCLUSIVE", "VALUES", "SELECT"};
const std::vector<const char*> kUpdateTargetStopWords = {"EXCLUSIVE", "SET"};
const std::vector<const char*> kChangeStopWords = {"EXCLUSIVE", "LEFT",  "RIGHT",          "INNER",
                                                   "JOIN",      "WHERE", "COMMIT",         "NOJOINOPTIMIZE",
                                                   "JOINOPTIMIZECOSTS"};

bool IsAggregateNode(const TExpToken* t) {
  // Only function nodes with one of these eight operators count as aggregates.
  if (t == nullptr || t->GetTokenType() != etFUNC) return false;
  switch (t->GetTokenOperator()) {
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG: case eoSTDDEV: case eoLIST:
      return true;
    default:
      return false;
  }
}

// Searches the left and right operands and every argument, so an aggregate at any depth is found.
bool ContainsAggregate(const TExpToken* t) {
  if (t == nullptr) return false;
  if (IsAggregateNode(t)) return true;
  if (ContainsAggregate(t->GetLeftExpToken()) || ContainsAggregate(t->GetRightExpToken())) return true;
  for (const TExpToken* a : t->ArgumentExpTokens())
    if (ContainsAggregate(a)) return true;
  return false;
}

}  // namespace

// ---- SELECT ----

void TDataQuery::ParseSelect() {
  TSQLParser& parser = Parser();
  // "SELECT @@IDENTITY" is read as two "@" tokens followed by IDENTITY, and it stands alone as the
  // whole statement.
  if (parser.CheckToken('@')) {
    parser.NextToken();
    parser.ErrorIfNotSkipToken('@');
    RequireSymbol("IDENTITY");
    FIdentityOnly = true;
    ParseStatementEnd();
    return;
  }
  SkipSymbol("ALL");
  if (SkipSymbol("DISTINCT")) FDistinctResult = true;
  do {
    ParseResultField();
  } while (parser.SkipToken(','));
  // Only a single bare "*" selects all columns. "SELECT *, a" does not, and neither does COUNT(*),
  // because its calculation type is set.
  if (FResultFields.size() == 1 && FResultFields.front()->FFieldName == "*" &&
      FResultFields.front()->FCalculationType == rcNone)
    FSelectAllColumns = true;
  if (parser.CheckTokenSymbol("INTO")) ParseInto();
  RequireSymbol("FROM");
  // This query feeds an INSERT either directly or as a merge operand of the feeding query. COMMIT
  // then has to end its table list.
  const bool feedsInsert = FSubSelectType == TSubSelectType::stInsertSelect ||
                           (FMergeType != mtNone && FParentQuery != nullptr &&
                            FParentQuery->FSubSelectType == TSubSelectType::stInsertSelect);
  ParseSourceList(feedsInsert ? kInsertSelectStopWords : kSelectStopWords, false);
  if (parser.CheckTokenSymbol("WHERE")) ParseWhere();
  if (parser.CheckTokenSymbol("GROUP")) ParseGroupBy();
  if (parser.CheckTokenSymbol("HAVING")) ParseHaving();
  // Merge operands leave ORDER BY to the first query, whose ParseMergeQuery reads it after the
  // last operand.
  if (FMergeType == mtNone) ParseOrderBy();
  ParseSelectOptions();
  if (FUsingParentheses) parser.ErrorIfNotSkipToken(')');
  // Operands return before looking for UNION, INTERSECT or EXCEPT, so a chain of them is collected
  // by the first query's loop rather than nested.
  if (FMergeType != mtNone) return;
  // A written ORDER BY ends the chain; an automatic order still lets operands follow.
  if (!FOrderedResult || FAutoOrderedResult) ParseMergeQuery();
  // Only a statement that is not a sub-select checks for the end; a nested query leaves the rest
  // to its caller.
  if (FSubSelectType == TSubSelectType::stNone) ParseStatementEnd();
}

void TDataQuery::ParseResultField() {
  TSQLParser& parser = Parser();
  FResultFields.push_back(std::make_unique<TResultField>(this));
  TResultField& field = *FResultFields.back();
  parser.MarkExpression();
  field.FExpressionTokens.reset(parser.ParseExpression1(kColumnOptions));
  field.FExpressionLiteral = parser.ExpressionAsString();
  TExpTokenTree name;
  if (SkipSymbol("AS")) {
    name.reset(parser.ParseExpression8(pmAllowTableQualifier));
  } else if (parser.TokenIsSymbol() && !TokenIsOneOf({"INTO", "FROM"})) {
    name.reset(parser.ParseExpression8(pmAllowTableQualifier));
  }
  if (name) Verifier().CheckFieldTokenType(name.get());

  TExpToken* tree = field.FExpressionTokens.get();
  // A plain column takes its name from the tree. A lone aggregate becomes a calculation. An
  // expression holding aggregates gets hidden aggregate fields. Anything else is an ordinary
  // expression.
  if (tree->GetTokenType() == etFIELD) {
    field.FAliasName = tree->GetSourceAlias();
    field.SetFieldName(tree->GetFieldName());
  } else if (IsAggregateNode(tree)) {
    SetAggregateCalculation(field, tree);
  } else if (ContainsAggregate(tree)) {
    CollectHiddenAggregates(tree);
    field.FIsExpression = true;
    field.FIsAggregateExpression = true;
    FHasExpressions = true;
    FHasAggregateCalcs = true;
  } else {
    field.FIsExpression = true;
    FHasExpressions = true;
  }
  // The name is applied after SetAggregateCalculation, so an AS name survives that routine's
  // clearing of FResultName.
  if (name) {
    field.FResultName = name->GetFieldName();
    field.FAutoResultName = false;
    field.FResultExpressionLiteral = name->GetTokenLiteral();
    field.FResultExpressionTokens = std::move(name);
  }
}

// Walks an expression that holds aggregates. Each aggregate found gets its own hidden result
// field, and a bare column outside an aggregate is reported. For "SUM(a)+1", SUM(a) becomes one
// hidden field and the constant adds nothing.
void TDataQuery::CollectHiddenAggregates(TExpToken* node) {
  if (node == nullptr) return;
  switch (node->GetTokenType()) {
    case etUNARY:
      CollectHiddenAggregates(node->GetLeftExpToken());
      break;
    case etBINARY:
      CollectHiddenAggregates(node->GetLeftExpToken());
      CollectHiddenAggregates(node->GetRightExpToken());
      break;
    case etEXTBINARY:
      for (TExpToken* a : node->ArgumentExpTokens()) CollectHiddenAggregates(a);
      break;
    case etFIELD:
      Verifier().GeneralError(node, "Invalid use of non-aggregated column in expression");
    // A non-aggregate function is searched through its arguments, so ROUND(SUM(a), 2) yields one
    // hidden SUM.
    case etFUNC:
      if (IsAggregateNode(node)) {
        FHiddenResultFields.push_back(std::make_unique<TResultField>(this));
        TResultField& hidden = *FHiddenResultFields.back();
        hidden.FIsHidden = true;
        // The hidden field owns a copy of the aggregate, while FSourceAggregate points at the node
        // inside the visible field's tree, which that tree owns.
        hidden.FExpressionTokens.reset(CopyExpTokens(node));
        ExpressionToSQL(node, hidden.FExpressionLiteral);
        hidden.FSourceAggregate = node;
        SetAggregateCalculation(hidden, hidden.FExpressionTokens.get());
      } else {
        for (TExpToken* a : node->ArgumentExpTokens()) CollectHiddenAggregates(a);
      }
      break;
    default:
      break;
  }
}

// Both callers shown have already passed IsAggregateNode, so the default branch is reached only by
// the LIST operator.
void TDataQuery::SetAggregateCalculation(TResultField& field, TExpToken* aggregate) {
  TExpToken* first = aggregate->ArgumentCount() > 0 ? aggregate->GetArgumentExpToken(0) : nullptr;
  // Reports an aggregate whose first argument itself contains an aggregate, for example
  // SUM(MAX(a)).
  if (ContainsAggregate(first)) Verifier().GeneralError(aggregate, "Invalid nesting of aggregate functions");
  switch (aggregate->GetTokenOperator()) {
    case eoSUM: field.FCalculationType = rcSum; break;
    case eoRUNSUM: field.FCalculationType = rcRunSum; FHasRunSums = true; break;
    case eoCOUNT: field.FCalculationType = rcCount; break;
    case eoMIN: field.FCalculationType = rcMin; break;
    case eoMAX: field.FCalculationType = rcMax; break;
    case eoAVG: field.FCalculationType = rcAvg; FHasAvgs = true; break;
    case eoSTDDEV: field.FCalculationType = rcStdDev; FHasStdDevs = true; break;
    default: {
      field.FCalculationType = rcList;
      TExpToken* separator = aggregate->ArgumentCount() > 1 ? aggregate->GetArgumentExpToken(1) : nullptr;
      // The separator is evaluated as constant text; without a second argument, LIST uses ",".
      field.FListSeparator = separator != nullptr ? EvaluateConstantText(separator) : std::string(",");
      break;
    }
  }
  // When the argument is a plain column, the field refers to that column and drops any automatic
  // result name. Any other argument makes the field an expression.
  if (first != nullptr && first->GetTokenType() == etFIELD) {
    field.FIsExpression = false;
    field.FAliasName = first->GetSourceAlias();
    field.SetFieldName(first->GetFieldName());
    field.FResultName.clear();
  } else {
    field.FIsExpression = true;
    FHasExpressions = true;
  }
}

void TDataQuery::ParseInto() {
  TSQLParser& parser = Parser();
  // INTO is allowed only in a query without a parent; it makes the result a table instead of a
  // live result.
  if (FParentQuery != nullptr) parser.InvalidExpressionError(false);
  parser.NextToken();
  FWantLiveResult = false;
  FResultTableName = ParseTableName();
}

// ---- Source lists and joins ----

void TDataQuery::ParseSourceList(const std::vector<const char*>& stopWords, bool updateTarget) {
  TSQLParser& parser = Parser();
  // Numbering continues after the tables already present; for UPDATE the target is 1, so FROM
  // tables start at 2.
  uint16_t position = static_cast<uint16_t>(FSourceTables.size() + 1);
  int openParentheses = 0;
  bool first = true;
  for (;;) {
    SkipOpenParentheses(openParentheses);
    // In UPDATE ... FROM, the first entry must name the target again, compared without case and
    // without the data extension. Any correlation name given must equal the target's.
    if (first && updateTarget) {
      // The first entry of an UPDATE's FROM is the target itself, under its own correlation name.
      TSourceTable& target = *FSourceTables.front();
      TTokenMark mark;
      const std::string name = ParseTableName(&mark);
      const std::string extension = GetDataSession()->GetDataEngine().GetDataExtension();
      if (CompareTextNoCase(BareTableName(name, extension), target.FTableName) != 0)
        parser.ExpectedAt("UPDATE table name", mark);
      bool hasAlias = false;
      if (SkipSymbol("AS")) {
        if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("table correlation name");
        hasAlias = true;
      } else if (parser.TokenIsSymbol()) {
        hasAlias = true;
        // A symbol counts as a correlation name only if it is none of the stop words.
        for (const char* w : stopWords) hasAlias = hasAlias && !parser.CheckTokenSymbol(w);
      }
      if (hasAlias) {
        if (CompareTextNoCase(parser.TokenAsString(), target.FAliasName) != 0)
          parser.ExpectedExpressionError("UPDATE table correlation name");
        parser.NextToken();
      }
      if (SkipSymbol("EXCLUSIVE")) target.FExclusive = true;
    } else {
      ParseSourceTable(stopWords, position);
    }
    first = false;
    ParseFromTables(openParentheses, position);
    // A comma adds another table, which also marks the result as joined.
    if (!parser.SkipToken(',')) break;
    FJoinedResult = true;
  }
}

TSourceTable& TDataQuery::ParseSourceTable(const std::vector<const char*>& stopWords, uint16_t& position) {
  FSourceTables.push_back(std::make_unique<TSourceTable>(this));
  TSourceTable& table = *FSourceTables.back();
  // Tables are numbered in the order they are read, and the caller's counter advances with them.
  table.FOutputOrder = position++;
  TTokenMark mark;
  const std::string name = ParseTableName(&mark);
  table.FLine = mark.Line;
  table.FColumn = mark.Column;
  table.SetTableName(name);
  ParseCorrelationName(table, stopWords);
  if (SkipSymbol("EXCLUSIVE")) table.FExclusive = true;
  // Checked after the correlation name is read, so the name tested is the one this table is known
  // by.
  CheckDuplicateCorrelationName(table.FAliasName, &table);
  return table;
}

// AS name, or a bare symbol that is not one of the place's stop words (a "(" is never a symbol).
void TDataQuery::ParseCorrelationName(TSourceTable& table, const std::vector<const char*>& stopWords) {
  TSQLParser& parser = Parser();
  if (SkipSymbol("AS")) {
    if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("table correlation name");
    table.SetAliasName(parser.TokenAsString());
    parser.NextToken();
    return;
  }
  if (!parser.TokenIsSymbol()) return;
  for (const char* w : stopWords)
    if (parser.CheckTokenSymbol(w)) return;
  const TTokenMark mark = parser.MarkCurrentToken();
  // FULL is tested before it is taken as a name, so "t FULL JOIN u" can be reported at FULL.
  const bool full = parser.CheckTokenSymbol("FULL");
  table.SetAliasName(parser.TokenAsString());
  parser.NextToken();
  // FULL before JOIN or OUTER is a full outer join, which is not supported; alone it is a name.
  if (full && TokenIsOneOf({"JOIN", "OUTER"})) parser.InvalidAt(mark);
}

void TDataQuery::CheckDuplicateCorrelationName(const std::string& name, TSourceTable* table) {
  for (const auto& other : FSourceTables) {
    // Every other table is compared without case. The error is placed at the earlier table that
    // holds the same name.
    if (other.get() == table || CompareTextNoCase(other->FAliasName, name) != 0) continue;
    Verifier().GeneralError(other->FLine, other->FColumn, "Duplicate table or table correlation name " + name);
  }
}

void TDataQuery::ParseFromTables(int& openParentheses, uint16_t& position) {
  TSQLParser& parser = Parser();
  // Reads a chain of INNER, LEFT [OUTER] and RIGHT [OUTER] joins, each with its table and ON
  // condition.
  if (!TokenIsOneOf({"JOIN", "INNER", "LEFT", "RIGHT"})) return;
  for (;;) {
    TJoinType type;
    if (SkipSymbol("JOIN")) {
      type = jtInner;
    } else if (SkipSymbol("INNER")) {
      RequireSymbol("JOIN");
      type = jtInner;
    } else if (SkipSymbol("LEFT")) {
      SkipSymbol("OUTER");
      RequireSymbol("JOIN");
      type = jtLeftOuter;
    } else if (SkipSymbol("RIGHT")) {
      SkipSymbol("OUTER");
      RequireSymbol("JOIN");
      type = jtRightOuter;
    } else {
      break;
    }
    FJoinedResult = true;
    TSourceTable& target = ParseSourceTable(kJoinStopWords, position);
    RequireSymbol("ON");
    TExpTokenTree condition(parser.ParseExpression1(kJoinOptions));
    // The join owns the released condition tree and points at its table, which FSourceTables owns.
    FJoinExpressions.push_back(std::make_unique<TJoinExpression>(this, type, condition.release(), &target));
    while (openParentheses > 0 && parser.SkipToken(')')) --openParentheses;
  }
  if (parser.CheckTokenSymbol("FULL")) parser.InvalidExpressionError(false);
  // Parentheses left open after the last join are reported.
  if (openParentheses > 0) parser.ExpectedTokenError(')');
}

// ---- Conditions, grouping and ordering ----

void TDataQuery::ParseWhere() {
  RequireSymbol("WHERE");
  FHasWhereExpression = true;
  FWhereExpressionTokens.reset(Parser().ParseExpression1(kWhereOptions));
}

void TDataQuery::ParseHaving() {
  RequireSymbol("HAVING");
  FHasHavingExpression = true;
  // A HAVING clause also marks the result for HAVING filtering.
  FHavingResult = true;
  FHavingExpressionTokens.reset(Parser().ParseExpression1(kHavingOptions));
}

namespace {

// An ORDER BY or GROUP BY item: a column, or the number of a result column.
template <class TItem>
void ParseByItem(TSQLParser& parser, TExpressionVerifier& verifier, TItem& item, bool* descending) {
  // GROUP BY passes no direction, so ASC and DESC are not read there.
  parser.MarkExpression();
  TExpTokenTree token(parser.ParseExpression8(pmAllowTableQualifier));
  if (descending != nullptr) {
    if (parser.CheckTokenSymbol("ASC") || parser.CheckTokenSymbol("ASCENDING")) {
      parser.NextToken();
    } else if (parser.CheckTokenSymbol("DESC") || parser.CheckTokenSymbol("DESCENDING")) {
      *descending = true;
      parser.NextToken();
    }
  }
  item.FExpressionLiteral = parser.ExpressionAsString();
  verifier.CheckFieldConstantTokenType(token.get());
  if (token->GetTokenType() == etFIELD) {
    item.FAliasName = token->GetSourceAlias();
    item.FFieldName = token->GetFieldName();
  } else {
    verifier.CheckIntegerTypes(token.get(), false);
    // A column number outside the result can never name a column.
    const int64_t number = token->GetDataType() == ftype::LargeInt ? INT64_MAX : ValueAsInteger(token.get());
    if (token->GetIsNull() || number < 1 || number > UINT16_MAX)
      verifier.ExpectedExpressionError(token.get(), "column number");
    item.FFieldNum = static_cast<uint16_t>(number);
  }
  item.FExpressionTokens = std::move(token);
}

}  // namespace

void TDataQuery::ParseGroupBy() {
  TSQLParser& parser = Parser();
  RequireSymbol("GROUP");
  RequireSymbol("BY");
  FGroupedResult = true;
  do {
    FGroupByFields.push_back(std::make_unique<TGroupByField>(this));
    ParseByItem(parser, Verifier(), *FGroupByFields.back(), nullptr);
  } while (parser.SkipToken(','));
}

void TDataQuery::ParseOrderBy() {
  TSQLParser& parser = Parser();
  if (SkipSymbol("ORDER")) {
    RequireSymbol("BY");
    // A written ordering after merged operands replaces a sub-select's automatic one.
    if (FAutoOrderedResult) {
      FOrderByFields.clear();
      FAutoOrderedResult = false;
    }
    FOrderedResult = true;
    do {
      FOrderByFields.push_back(std::make_unique<TOrderByField>(this));
      TOrderByField& item = *FOrderByFields.back();
      ParseByItem(parser, Verifier(), item, &item.FDescending);
    } while (parser.SkipToken(','));
    // NOCASE comes after the whole list and applies to every ordering column.
    if (SkipSymbol("NOCASE")) FOrderByCaseInsensitive = true;
    return;
  }
  // The automatic order is added only to an IN sub-select, and only once.
  if (FSubSelectType != TSubSelectType::stSubSelect || FAutoOrderedResult) return;
  // An IN sub-select is ordered by its first column.
  FOrderedResult = true;
  FAutoOrderedResult = true;
  FOrderByCaseInsensitive = false;
  FOrderByFields.push_back(std::make_unique<TOrderByField>(this));
  TOrderByField& item = *FOrderByFields.back();
  item.FExpressionLiteral = "1";
  item.FFieldNum = 1;
  // The constant 1 is built by hand as a 4-byte integer, matching the data size set just before.
  auto* one = new TExpToken();
  item.FExpressionTokens.reset(one);
  one->SetTokenType(etCONST);
  one->SetTokenOperator(eoCONST);
  one->SetTokenLiteral("1");
  one->SetDataType(ftype::Integer);
  one->SetDataSize(4);
  const int32_t value = 1;
  std::memcpy(one->Value(), &value, sizeof value);
  one->SetSourceObject(this);
}

void TDataQuery::ParseSelectOptions() {
  // TOP, LOCALE, ENCRYPTED, NOJOINOPTIMIZE and JOINOPTIMIZECOSTS are each optional, in this order.
  if (SkipSymbol("TOP")) FTopRows = static_cast<int32_t>(ParseIntegerToken(0, INT32_MAX));
  if (SkipSymbol("LOCALE")) ParseLocale();
  if (SkipSymbol("ENCRYPTED")) ParseEncrypted();
  if (SkipSymbol("NOJOINOPTIMIZE")) FNoJoinOptimizations = true;
  if (SkipSymbol("JOINOPTIMIZECOSTS")) FJoinOptimizeCosts = true;
}

// Each UNION, INTERSECT or EXCEPT adds an operand query that this query owns. After the last
// operand, ORDER BY and the select options apply to the merged result.
void TDataQuery::ParseMergeQuery() {
  TSQLParser& parser = Parser();
  bool merged = false;
  while (TokenIsOneOf({"UNION", "INTERSECT", "EXCEPT"})) {
    const bool unionOp = parser.CheckTokenSymbol("UNION");
    const bool intersect = parser.CheckTokenSymbol("INTERSECT");
    parser.NextToken();
    const bool all = SkipSymbol("ALL");
    // DISTINCT is accepted and gives the same kind as no word at all.
    if (!all) SkipSymbol("DISTINCT");
    auto operand = std::make_unique<TDataQuery>(FQueryStatement);
    operand->FWantLiveResult = true;
    operand->FMergeType = unionOp   ? (all ? mtUnionAll : mtUnion)
                          : intersect ? (all ? mtIntersectAll : mtIntersect)
                                      : (all ? mtExceptAll : mtExcept);
    TDataQuery* nested = operand.get();
    // The operand is handed to this query before its parse starts.
    AddMergeQuery(std::move(operand));
    ParseNestedQuery(nested, false);
    merged = true;
  }
  if (!merged) return;
  ParseOrderBy();
  ParseSelectOptions();
}

// ---- INSERT, UPDATE, DELETE ----

void TDataQuery::ParseUpdateField() {
  TSQLParser& parser = Parser();
  FUpdateFields.push_back(std::make_unique<TUpdateField>(this));
  TUpdateField& field = *FUpdateFields.back();
  parser.MarkExpression();
  // The target column may carry a table qualifier but must be a column.
  field.FExpressionTokens.reset(parser.ParseExpression8(pmAllowTableQualifier));
  Verifier().CheckFieldTokenType(field.FExpressionTokens.get());
  field.FExpressionLiteral = parser.ExpressionAsString();
  field.FAliasName = field.FExpressionTokens->GetSourceAlias();
  field.FFieldName = field.FExpressionTokens->GetFieldName();
}

void TDataQuery::ParseUpdateValue(TParseOptions options) {
  TSQLParser& parser = Parser();
  FUpdateValues.push_back(std::make_unique<TUpdateValue>(this));
  TUpdateValue& value = *FUpdateValues.back();
  parser.MarkExpression();
  // The value expression is a full expression, under options that depend on INSERT or UPDATE.
  value.FExpressionTokens.reset(parser.ParseExpression1(options));
  value.FExpressionLiteral = parser.ExpressionAsString();
}

void TDataQuery::ParseInsert() {
  TSQLParser& parser = Parser();
  FWantLiveResult = true;
  RequireSymbol("INTO");
  // The INSERT target is source table 1.
  FSourceTables.push_back(std::make_unique<TSourceTable>(this));
  TSourceTable& target = *FSourceTables.back();
  target.FOutputOrder = 1;
  TTokenMark mark;
  const std::string name = ParseTableName(&mark);
  target.FLine = mark.Line;
  target.FColumn = mark.Column;
  target.SetTableName(name);
  ParseCorrelationName(target, kInsertStopWords);
  if (SkipSymbol("EXCLUSIVE")) target.FExclusive = true;

  // With no column list, one "*" column stands for every column, at the position of the token
  // after the table.
  auto allColumns = [&](const TTokenMark& at) {
    FUpdateFields.push_back(std::make_unique<TUpdateField>(this));
    TUpdateField& field = *FUpdateFields.back();
    field.FFieldName = "*";
    field.FExpressionLiteral = "*";
    auto* star = new TExpToken();
    field.FExpressionTokens.reset(star);
    star->SetTokenType(etFIELD);
    star->SetTokenOperator(eoFIELD);
    star->SetFieldName("*");
    star->SetTokenLiteral("*");
    star->SetLine(at.Line);
    star->SetColumn(at.Column);
    star->SetSourceObject(this);
  };
  bool selectInParentheses = false;
  const TTokenMark columnsMark = parser.MarkCurrentToken();
  // After "(", SELECT means the parentheses enclose the feeding query; anything else starts the
  // column list.
  if (parser.SkipToken('(')) {
    if (parser.CheckTokenSymbol("SELECT")) {
      // INSERT INTO t (SELECT ...): the parentheses belong to the feeding query.
      selectInParentheses = true;
      allColumns(columnsMark);
    } else {
      do {
        ParseUpdateField();
      } while (parser.SkipToken(','));
      parser.ErrorIfNotSkipToken(')');
    }
  } else {
    allColumns(columnsMark);
  }
  if (!selectInParentheses && SkipSymbol("VALUES")) {
    parser.ErrorIfNotSkipToken('(');
    do {
      ParseUpdateValue(kInsertValueOptions);
    } while (parser.SkipToken(','));
    parser.ErrorIfNotSkipToken(')');
  } else {
    // Without VALUES, a SELECT must follow unless one was already met inside the parentheses.
    if (!selectInParentheses && !parser.CheckTokenSymbol("SELECT")) parser.ExpectedExpressionError("VALUES or SELECT");
    auto select = std::make_unique<TDataQuery>(FQueryStatement);
    select->FSubSelectType = TSubSelectType::stInsertSelect;
    select->FWantLiveResult = true;
    TDataQuery* nested = select.get();
    AddSubQuery(std::move(select));
    // The opening "(" has already been consumed, so the nested query requires SELECT and its own
    // ")".
    ParseNestedQuery(nested, selectInParentheses);
  }
  // COMMIT options come after the values or the feeding query.
  ParseCommitInterval();
  ParseStatementEnd();
}

void TDataQuery::ParseUpdate() {
  TSQLParser& parser = Parser();
  FWantLiveResult = true;
  if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("table name");
  FSourceTables.push_back(std::make_unique<TSourceTable>(this));
  TSourceTable& target = *FSourceTables.back();
  target.FOutputOrder = 1;
  TTokenMark mark;
  const std::string name = ParseTableName(&mark);
  target.FLine = mark.Line;
  target.FColumn = mark.Column;
  target.SetTableName(name);
  ParseCorrelationName(target, kUpdateTargetStopWords);
  if (SkipSymbol("EXCLUSIVE")) target.FExclusive = true;
  RequireSymbol("SET");
  do {
    ParseUpdateField();
    parser.ErrorIfNotSkipToken('=');
    ParseUpdateValue(kSetValueOptions);
  } while (parser.SkipToken(','));
  // The first FROM entry is checked against the UPDATE target instead of being added as a new
  // table.
  if (SkipSymbol("FROM")) ParseSourceList(kChangeStopWords, true);
  if (parser.CheckTokenSymbol("WHERE")) ParseWhere();
  ParseDmlOptions();
  ParseStatementEnd();
}

void TDataQuery::ParseDelete() {
  TSQLParser& parser = Parser();
  FWantLiveResult = true;
  RequireSymbol("FROM");
  ParseSourceList(kChangeStopWords, false);
  if (parser.CheckTokenSymbol("WHERE")) ParseWhere();
  ParseDmlOptions();
  ParseStatementEnd();
}

void TDataQuery::ParseCommitInterval() {
  // Takes COMMIT INTERVAL n [FLUSH], or COMMIT FLUSH alone; COMMIT with neither is reported.
  if (!SkipSymbol("COMMIT")) return;
  if (SkipSymbol("INTERVAL")) {
    FCommitInterval = static_cast<int32_t>(ParseIntegerToken(0, INT32_MAX));
    FCommitIntervalSet = true;
    if (SkipSymbol("FLUSH")) FCommitFlush = true;
  } else if (SkipSymbol("FLUSH")) {
    FCommitFlush = true;
  } else {
    Parser().ExpectedExpressionError("INTERVAL and/or FLUSH");
  }
}

void TDataQuery::ParseDmlOptions() {
  ParseCommitInterval();
  // The join options come after any COMMIT clause, in this order.
  if (SkipSymbol("NOJOINOPTIMIZE")) FNoJoinOptimizations = true;
  if (SkipSymbol("JOINOPTIMIZECOSTS")) FJoinOptimizeCosts = true;
}

}  // namespace trelsa

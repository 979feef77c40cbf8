// Grammar of expressions: trees built from texts, preset types, options, and the parse errors of
// both contexts with their positions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/expr/exprparser.h"
#include "tests/engine/core/expr_test_support.h"

using namespace trelsa;
using exprtest::CatchEngineError;
using exprtest::Dump;
using exprtest::ParseWhole;

namespace {

// Filter parsing allows only extended predicates. The SQL set adds aggregates, all-field
// references, parameters, sub-selects and table qualifiers.
constexpr TParseOptions FilterOptions = pmAllowExtPredicates;
constexpr TParseOptions ParserOptions = pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates |
                                     pmAllowParameters | pmAllowSubSelects | pmAllowTableQualifier;

// Parses under the SQL setup with the given options and returns the tree's text form, which the
// tables below compare against.
std::string ParseDump(const std::string& text, TParseOptions options = ParserOptions) {
  TExpressionParser p(nullptr);
  exprtest::SetupSQL(p);
  TExpTokenTree tree(ParseWhole(p, text, options));
  return Dump(tree.get());
}

// Parses under the filter setup, where extended predicates are the only extra syntax allowed.
TExpTokenTree ParseFilter(const std::string& text) {
  TExpressionParser p(nullptr);
  exprtest::SetupFilter(p);
  return TExpTokenTree(ParseWhole(p, text, FilterOptions));
}

int32_t IntValue(const TExpToken* t) {
  int32_t v;
  // Reads the first four bytes of the node's value as a 32-bit integer in host byte order. memcpy
  // avoids an unaligned read.
  std::memcpy(&v, t->Value(), 4);
  return v;
}

// A stand-in for the SQL statement: records parameters and parses sub-queries up to their ")".
class TFakeStatement : public IExprStatementHost {
 public:
  // Keeps the parser so that ParseSubQuery reads the sub-query's tokens from the same token
  // stream.
  explicit TFakeStatement(TExpressionParser& p) : FParser(p) {}
  // Each ? node arrives here in the order the parser meets it.
  void AddConstantParameter(TExpToken* Node) override { Parameters.push_back(Node); }
  // Records which query asked, and returns the address of SubQuery as the handle. The test expects
  // that handle as the source object of the sub-query node.
  void* CreateSubQuery(void* CallingQuery) override {
    Calling.push_back(CallingQuery);
    return &SubQuery;
  }
  void ParseSubQuery(void* Query, void*) override {
    // The parser must already have switched its object context to the new sub-query when it hands
    // over.
    EXPECT_EQ(FParser.GetObjectContext(), Query);
    FParser.MarkStatement();
    int depth = 0;
    // Consumes tokens until the end of input or a ) at depth 0, so inner parentheses don't stop
    // it. For "WHERE f(1) = 2)", the ( raises depth to 1 and its ) lowers it to 0, so only the
    // last ) ends the loop, and it stays current for the parser.
    while (FParser.GetToken() != 0 && !(depth == 0 && FParser.CheckToken(')'))) {
      if (FParser.CheckToken('(')) ++depth;
      if (FParser.CheckToken(')')) --depth;
      FParser.NextToken();
    }
    // The text from the mark up to the stopping token becomes the sub-query's statement text.
    Text = FParser.StatementAsString();
  }
  std::string GetSubQueryStatementText(void*) override { return Text; }

  std::vector<TExpToken*> Parameters;
  std::vector<void*> Calling;
  int SubQuery = 0;
  std::string Text;

 private:
  TExpressionParser& FParser;
};

}  // namespace

// The dumps show precedence and grouping: AND below OR, * below +, left-to-right chains of -, and
// a unary minus that binds tighter than *. Operator literals keep their source spelling, as in "is
// not  null" and "< >". FOR, FROM, WITH, TO and IN inside a call only separate arguments. A CASE
// holds an option list and a result list, and a missing ELSE appears as NULL.
TEST(ExprParser, TreesOfTexts) {
  struct Case {
    const char* Text;
    const char* Tree;
  } cases[] = {
      {"a OR b AND c", "(OR a (AND b c))"},
      {"NOT a = b", "(NOT (= a b))"},
      {"a + b * c", "(+ a (* b c))"},
      {"a - b - c", "(- (- a b) c)"},
      {"- a * b", "(* (- a) b)"},
      {"a || b", "(|| a b)"},
      {"a MOD 2 / 3", "(/ (MOD a 2) 3)"},
      {"Name = 'Smith' AND Qty > 5", "(AND (= Name 'Smith') (> Qty 5))"},
      {"x >< 5", "(>< x 5)"},
      {"x < > 5", "(< > x 5)"},
      {"x <= 5 or y >= 6", "(or (<= x 5) (>= y 6))"},
      {"(a = 1 OR b = 2) AND c = 3", "(AND (OR (= a 1) (= b 2)) (= c 3))"},
      {"a IS NULL", "(IS NULL a <null>)"},
      {"a is not  null", "(is not  null a <null>)"},
      {"x NOT BETWEEN 1 AND 5", "(NOT BETWEEN x 1 5)"},
      {"x LIKE 'a%' ESCAPE '\\'", "(LIKE x 'a%' '\\')"},
      {"x NOT IN (1, 2, 3)", "(NOT IN x 1 2 3)"},
      {"T.Name = [My Field]", "(= T.Name My Field)"},
      {"\"C:\\data\\T.dat\".Name", "T.Name"},
      {"t.*", "t.*"},
      {"COUNT(*) + SUM(x)", "(+ (COUNT *) (SUM x))"},
      {"LIST(a, ';')", "(LIST a ';')"},
      {"LEFT(Name, 3)", "(LEFT Name 3)"},
      {"LEFT(Name FOR 3)", "(LEFT Name 3)"},
      {"[LEFT] = \"LEFT\"", "(= LEFT LEFT)"},
      {"SUBSTRING(s FROM 2 FOR 3)", "(SUBSTRING s 2 3)"},
      {"REPLACE('a' WITH 'b' IN s)", "(REPLACE 'a' 'b' s)"},
      {"POSITION('a' IN s)", "(POSITION 'a' s)"},
      {"CONCAT(a WITH b)", "(CONCAT a b)"},
      {"TRIM(LEADING 'x' FROM Name)", "(TRIM 'x' Name)"},
      {"LTRIM(Name)", "(LTRIM   Name)"},
      {"EXTRACT(YEAR FROM D)", "(EXTRACT D)"},
      {"ROUND(x TO 2) + TRUNC(y)", "(+ (ROUND x 2) (TRUNC y))"},
      {"MOD(a, b)", "(MOD a b)"},
      {"POWER(2 TO 8) + PI + PI() + RAND + RAND(RANGE 10)",
       "(+ (+ (+ (+ (POWER 2 8) (PI)) (PI)) (RAND)) (RAND 10))"},
      {"IF(a > 1 THEN 'x' ELSE 'y')", "(IF (> a 1) 'x' 'y')"},
      {"IFNULL(a, 0, 1) + NULLIF(a, 0)", "(+ (IFNULL a 0 1) (NULLIF a 0))"},
      {"COALESCE(a, b, 7)", "(COALESCE a b 7)"},
      {"CASE x WHEN 1 THEN 'a' END", "(CASE (CASE (= x 1)) (CASE 'a' NULL))"},
      {"CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END", "(CASE (CASE a b) (CASE 1 2 3))"},
      {"TEXTSEARCH('a b' IN Memo)", "(TEXTSEARCH 'a b' Memo)"},
      {"IDENT_CURRENT('T') + LASTAUTOINC('T')", "(+ (IDENT_CURRENT 'T') (LASTAUTOINC 'T'))"},
      {"CURRENT_DATE = CURRENT_DATE()", "(= (CURRENT_DATE) (CURRENT_DATE))"},
      {"CAST(x AS CHAR(10))", "(CAST x 10)"},
      {"a = ?", "(= a ?)"},
      {"TRUE AND NOT FALSE", "(AND TRUE (NOT FALSE))"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDump(c.Text), c.Tree) << c.Text;
}

TEST(ExprParser, ALevelStopsAtTheFirstTokenThatCannotContinueIt) {
  TExpressionParser p(nullptr);
  exprtest::SetupFilter(p);
  p.SetExpression("a = b = c", 1, 1);
  p.NextToken();
  TExpTokenTree tree(p.ParseExpression1(FilterOptions));
  EXPECT_EQ(Dump(tree.get()), "(= a b)");
  EXPECT_TRUE(p.CheckToken('='));
  EXPECT_EQ(p.GetCurColumn(), 7);
}

TEST(ExprParser, NodesCarryKindsTypesAndPositions) {
  TExpTokenTree tree = ParseFilter("Name = 'Smith' AND\n  Qty > 5");
  ASSERT_EQ(tree->GetTokenType(), etBINARY);
  EXPECT_EQ(tree->GetTokenOperator(), eoAND);
  EXPECT_EQ(tree->GetDataType(), ftype::Boolean);
  const TExpToken* eq = tree->GetLeftExpToken();
  EXPECT_EQ(eq->GetTokenOperator(), eoEQ);
  EXPECT_EQ(eq->GetLeftExpToken()->GetTokenType(), etFIELD);
  EXPECT_EQ(eq->GetLeftExpToken()->GetFieldName(), "Name");
  const TExpToken* smith = eq->GetRightExpToken();
  EXPECT_EQ(smith->GetTokenType(), etCONST);
  EXPECT_EQ(smith->GetDataType(), ftype::String);
  EXPECT_EQ(smith->GetDataSize(), 6);
  EXPECT_EQ(smith->StringValue(), "Smith");
  EXPECT_EQ(smith->GetColumn(), 8);
  const TExpToken* gt = tree->GetRightExpToken();
  EXPECT_EQ(gt->GetTokenOperator(), eoGT);
  EXPECT_EQ(gt->GetLine(), 2);
  EXPECT_EQ(gt->GetColumn(), 7);
  EXPECT_EQ(gt->GetRightExpToken()->GetDataType(), ftype::Integer);
  EXPECT_EQ(IntValue(gt->GetRightExpToken()), 5);
}

TEST(ExprParser, ConstantsOfEveryForm) {
  // Integer literals widen by range. 2147483647 still fits in Integer, one more needs LargeInt,
  // and a value beyond that becomes Float. The empty string is a null string of size 1, and NULL
  // has type 0 and size 0.
  struct Case {
    const char* Text;
    uint8_t Type;
    int32_t Size;
    bool IsNull;
  } cases[] = {
      {"2147483647", ftype::Integer, 4, false},  {"2147483648", ftype::LargeInt, 8, false},
      {"99999999999999999999", ftype::Float, 8, false}, {"1.5e3", ftype::Float, 8, false},
      {"''", ftype::String, 1, true},            {"#65", ftype::String, 3, false},
      {"TRUE", ftype::Boolean, 2, false},        {"NULL", 0, 0, true},
  };
  for (const auto& c : cases) {
    TExpTokenTree t = ParseFilter(c.Text);
    EXPECT_EQ(t->GetTokenType(), etCONST) << c.Text;
    EXPECT_EQ(t->GetDataType(), c.Type) << c.Text;
    EXPECT_EQ(t->GetDataSize(), c.Size) << c.Text;
    EXPECT_EQ(t->GetIsNull(), c.IsNull) << c.Text;
  }
  TExpTokenTree a = ParseFilter("#65");
  EXPECT_EQ(a->StringValue(), "A");
  EXPECT_EQ(ParseFilter("#0065")->StringValue(), "A") << "leading zeros are digits too";
  EXPECT_EQ(ParseFilter("#0")->Value()[0], 0);
  TExpTokenTree f = ParseFilter("1.5e3");
  double d;
  std::memcpy(&d, f->Value(), 8);
  EXPECT_EQ(d, 1500.0);
}

TEST(ExprParser, PresetTypesAndShapes) {
  // A negated literal stays a unary node, with the sign kept in its literal and Integer preset.
  TExpTokenTree minus = ParseFilter("-5");
  EXPECT_EQ(minus->GetTokenType(), etUNARY);
  EXPECT_EQ(minus->GetTokenLiteral(), "-5");
  EXPECT_EQ(minus->GetDataType(), ftype::Integer);

  TExpressionParser p(nullptr);
  exprtest::SetupSQL(p);
  // DECIMAL(10, 2) gives three arguments, the operand followed by both numbers. CHAR(10) puts its
  // length in argument 1 and sets the fixed-char subtype, and IDENTITY sets AutoInc.
  TExpTokenTree cast(ParseWhole(p, "CAST(x AS DECIMAL(10, 2))", ParserOptions));
  EXPECT_EQ(cast->GetDataType(), ftype::BCD);
  ASSERT_EQ(cast->ArgumentCount(), 3u);
  TExpTokenTree chr(ParseWhole(p, "CAST(x AS CHAR(10))", ParserOptions));
  EXPECT_EQ(chr->GetDataType(), ftype::String);
  EXPECT_EQ(chr->GetSubType(), fsub::FixedChar);
  EXPECT_EQ(IntValue(chr->GetArgumentExpToken(1)), 10);
  TExpTokenTree ident(ParseWhole(p, "CAST(x AS INTEGER IDENTITY)", ParserOptions));
  EXPECT_EQ(ident->GetSubType(), fsub::AutoInc);

  // LENGTH comes out preset as an Integer of size 4, and EXTRACT carries its unit in the operator
  // rather than in an argument.
  TExpTokenTree len = ParseFilter("LENGTH(Name) + EXTRACT(MONTH FROM D)");
  EXPECT_EQ(len->GetLeftExpToken()->GetDataType(), ftype::Integer);
  EXPECT_EQ(len->GetLeftExpToken()->GetDataSize(), 4);
  EXPECT_EQ(len->GetRightExpToken()->GetTokenOperator(), eoEXTRACTMONTH);

  // RTRIM becomes a trailing trim with an added first argument, the one-space string of size 2.
  TExpTokenTree trim = ParseFilter("RTRIM(Name)");
  EXPECT_EQ(trim->GetTokenOperator(), eoTRIMTRAILING);
  ASSERT_EQ(trim->ArgumentCount(), 2u);
  EXPECT_EQ(trim->GetArgumentExpToken(0)->StringValue(), " ");
  EXPECT_EQ(trim->GetArgumentExpToken(0)->GetDataSize(), 2);

  // Two WHENs give two options and three results, the third being a null for the missing ELSE.
  // Each option compares its own copy of the selector x.
  TExpTokenTree cs = ParseFilter("CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END");
  const TExpToken* options = cs->GetArgumentExpToken(0);
  const TExpToken* results = cs->GetArgumentExpToken(1);
  EXPECT_EQ(options->GetTokenOperator(), eoCASEOPTION);
  EXPECT_EQ(results->GetTokenOperator(), eoCASERESULT);
  ASSERT_EQ(options->ArgumentCount(), 2u);
  ASSERT_EQ(results->ArgumentCount(), 3u);
  EXPECT_NE(options->GetArgumentExpToken(0)->GetLeftExpToken(),
            options->GetArgumentExpToken(1)->GetLeftExpToken())
      << "each option holds its own copy of the selector";
  EXPECT_TRUE(results->GetArgumentExpToken(2)->GetIsNull());
}

TEST(ExprParser, ParametersGoToTheStatement) {
  TExpressionParser p(nullptr);
  exprtest::SetupSQL(p);
  TFakeStatement statement(p);
  p.SetStatementHost(&statement);
  TExpTokenTree tree(ParseWhole(p, "a = ? AND b IN (?, 3)", ParserOptions));
  ASSERT_EQ(statement.Parameters.size(), 2u);
  // Each ? reaches the host as the very node that sits in the tree. The first is the right side of
  // a = ?, and the second is at argument 1 of the IN, after its operand.
  EXPECT_EQ(statement.Parameters[0], tree->GetLeftExpToken()->GetRightExpToken());
  EXPECT_EQ(statement.Parameters[1], tree->GetRightExpToken()->GetArgumentExpToken(1));
}

TEST(ExprParser, SubSelectsAreParsedByTheStatement) {
  TExpressionParser p(nullptr);
  exprtest::SetupSQL(p);
  int outerQuery = 0;
  // The outer query is the object context. The sub-select must get its own context and then hand
  // this one back.
  p.SetObjectContext(&outerQuery);
  TFakeStatement statement(p);
  p.SetStatementHost(&statement);
  TExpTokenTree tree(
      ParseWhole(p, "x NOT IN (SELECT id FROM t WHERE f(1) = 2) AND y = 1", ParserOptions));
  // NOT IN over a sub-select becomes eoNOTSUBIN. The sub-query sits in argument 1 as a field node.
  // Its source object is the CreateSubQuery handle, and its literal is the text ParseSubQuery
  // captured.
  const TExpToken* in = tree->GetLeftExpToken();
  EXPECT_EQ(in->GetTokenOperator(), eoNOTSUBIN);
  const TExpToken* sub = in->GetArgumentExpToken(1);
  EXPECT_EQ(sub->GetTokenType(), etFIELD);
  EXPECT_EQ(sub->GetSourceObject(), &statement.SubQuery);
  EXPECT_EQ(sub->GetTokenLiteral(), "SELECT id FROM t WHERE f(1) = 2");
  ASSERT_EQ(statement.Calling.size(), 1u);
  EXPECT_EQ(statement.Calling[0], &outerQuery);
  EXPECT_EQ(p.GetObjectContext(), &outerQuery) << "the outer query is the context again";
  // Fields parsed after the sub-select belong to the outer query again.
  EXPECT_EQ(tree->GetRightExpToken()->GetSourceObject(), &outerQuery);
}

// One expected failure: the text, the parse options, the message, and the 1-based line and column
// where the error is reported.
struct TErrorCase {
  const char* Text;
  TParseOptions Options;
  const char* Message;  // without the context
  int32_t Line, Column;
};

// Every error case is run in both contexts: the code and the context text follow the owner.
TEST(ExprParser, ErrorsWithPositionsInBothContexts) {
  // Most positions point at the offending token. A "Missing" error points just past the end
  // instead: "Name = 'Smith' OR" is 17 characters long, so it reports column 18. With options 0
  // extended predicates are off, so BETWEEN and IS NOT NULL are refused where they start.
  const TErrorCase cases[] = {
      {"Name = 'Smith' OR", FilterOptions, "Missing expression", 1, 18},
      {"x NOT y", FilterOptions, "Expected expression but instead found y", 1, 7},
      {"a = = b", FilterOptions, "Expected expression but instead found =", 1, 5},
      {"Total BETWEEN 1 AND 5", 0, "Invalid expression BETWEEN found ", 1, 7},
      {"Total NOT  BETWEEN 1 AND 5", 0, "Invalid expression NOT  BETWEEN found ", 1, 7},
      {"a IS NOT NULL", 0, "Invalid expression IS NOT NULL found ", 1, 3},
      {"a IS 5", FilterOptions, "Expected NULL or NOT but instead found 5", 1, 6},
      {"a IS NOT 5", FilterOptions, "Expected NULL but instead found 5", 1, 10},
      {"a BETWEEN 1 OR 2", FilterOptions, "Expected AND but instead found OR", 1, 13},
      {"a IN 1", FilterOptions, "Expected ( but instead found 1", 1, 6},
      {"a IN (1, 2", FilterOptions, "Missing )", 1, 11},
      {"a | b", FilterOptions, "Expected | but instead found b", 1, 5},
      {"#256", FilterOptions, "Expected character constant but instead found #256", 1, 1},
      {"#99999999999", FilterOptions, "Expected character constant but instead found #99999999999", 1, 1},
      {"# = 1", FilterOptions, "Expected character constant but instead found #", 1, 1},
      {"5.e", FilterOptions, "Expected numeric expression but instead found 5.e", 1, 1},
      {"SUM(x) > 1", FilterOptions, "Invalid expression SUM found ", 1, 1},
      {"SUM(*)", ParserOptions, "Invalid expression * found ", 1, 5},
      {"* = 1", ParserOptions, "Invalid expression * = found ", 1, 1},
      {"LEFT(Name) = 'a'", FilterOptions, "Expected FOR or , but instead found )", 1, 10},
      {"LEFT = 1", FilterOptions, "Expected ( but instead found =", 1, 6},
      {"TRIM(x FROM y)", FilterOptions,
       "Expected LEADING, TRAILING, or BOTH but instead found x", 1, 6},
      {"EXTRACT(CENTURY FROM d)", FilterOptions,
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND "
       "but instead found CENTURY",
       1, 9},
      {"CASE x 1 THEN 2 END", FilterOptions, "Expected WHEN but instead found 1", 1, 8},
      {"CASE WHEN a 1 END", FilterOptions, "Expected THEN but instead found 1", 1, 13},
      {"CASE WHEN a THEN 1", FilterOptions, "Missing END", 1, 19},
      {"CAST(x AS DECIMAL(10))", FilterOptions, "Expected , but instead found )", 1, 21},
      {"CAST(x AS STRING)", FilterOptions, "Expected SQL data type but instead found STRING", 1,
       11},
      {"CAST(x, CHAR 5)", FilterOptions, "Expected ( but instead found 5", 1, 14},
      {"NULLIF(a; b)", FilterOptions, "Expected , but instead found ;", 1, 9},
      {"MOD(a TO b)", FilterOptions, "Expected , but instead found TO", 1, 7},
      {"T.Name = 1", FilterOptions, "Invalid expression . found ", 1, 2},
      {"T.'x' = 1", ParserOptions, "Expected identifier but instead found 'x'", 1, 3},
      {"T.* = 1", pmAllowTableQualifier, "Invalid expression * found ", 1, 3},
      {"a = ?", FilterOptions, "Invalid expression ? found ", 1, 5},
      {"a IN (SELECT b FROM t)", FilterOptions, "Invalid expression SELECT found ", 1, 7},
      {"a IN (SELECT b FROM t)", ParserOptions, "Invalid expression SELECT found ", 1, 7},
      {"(a = 1", FilterOptions, "Missing )", 1, 7},
      {")", FilterOptions, "Expected expression but instead found )", 1, 1},
      {"a = 'open", FilterOptions, "Expected ' but instead found 'ope", 1, 5},
      {"a =\n  b AND\n  c NOT LIKE", FilterOptions, "Missing expression", 3, 13},
  };
  // The empty name selects the filter setup. SELECT and UPDATE select the SQL setup, whose message
  // names the statement.
  for (const char* statement : {"", "SELECT", "UPDATE"}) {
    bool sql = *statement != 0;
    for (const auto& c : cases) {
      TExpressionParser p(nullptr);
      if (sql) exprtest::SetupSQL(p, statement);
      else exprtest::SetupFilter(p);
      auto e = CatchEngineError([&] { TExpTokenTree t(ParseWhole(p, c.Text, c.Options)); });
      std::string context = sql ? std::string(statement) + " SQL statement" : "filter expression";
      ASSERT_TRUE(e.Raised) << c.Text;
      // The owner decides both the error code and the text after "in".
      EXPECT_EQ(e.Code, sql ? TRELSA_SQLPARSE : TRELSA_INVALIDFILTER) << c.Text;
      EXPECT_EQ(e.Message, std::string(c.Message) + " in " + context) << c.Text;
      EXPECT_EQ(e.Line, c.Line) << c.Text;
      EXPECT_EQ(e.Column, c.Column) << c.Text;
    }
  }
}

TEST(ExprParser, SavedTokenKeepsTheColumnOffsetOfItsLine) {
  TExpressionParser p(nullptr);
  exprtest::SetupSQL(p, "SELECT");
  auto e = CatchEngineError([&] {
    p.SetExpression("x NOT\nBETWEEN 1 AND 2", 3, 20);
    p.NextToken();
    TExpTokenTree t(p.ParseExpression1(0));
  });
  ASSERT_TRUE(e.Raised);
  EXPECT_EQ(e.Message, "Invalid expression NOT\nBETWEEN found  in SELECT SQL statement");
  EXPECT_EQ(e.Line, 3);
  EXPECT_EQ(e.Column, 22);
}

TEST(ExprParser, NestingIsBounded) {
  // 5000 nested parentheses exceed the bound and are refused with the filter code.
  std::string deep(5000, '(');
  deep += "1" + std::string(5000, ')');
  auto e = CatchEngineError([&] { ParseFilter(deep); });
  ASSERT_TRUE(e.Raised);
  EXPECT_EQ(e.Code, TRELSA_INVALIDFILTER);
  EXPECT_NE(e.Message.find("Invalid expression"), std::string::npos);

  std::string chain = "a = 1";
  // 801 comparisons joined by OR are still accepted.
  for (int i = 0; i < 800; ++i) chain += " OR a = " + std::to_string(i);
  TExpTokenTree ok = ParseFilter(chain);
  EXPECT_EQ(ok->GetTokenOperator(), eoOR);

  // Lists of arguments side by side are not nesting, however long.
  std::string in = "a IN (0", coalesce = "COALESCE(a", cases = "CASE a";
  // i runs from 1 to 4999. The IN list starts at 0 and so gets 5000 values, COALESCE gets a plus
  // 4999 numbers, and CASE gets 4999 WHEN branches.
  for (int i = 1; i < 5000; ++i) {
    in += ", " + std::to_string(i);
    coalesce += ", " + std::to_string(i);
    cases += " WHEN " + std::to_string(i) + " THEN 'x'";
  }
  TExpTokenTree list = ParseFilter(in + ")");
  ASSERT_EQ(list->ArgumentCount(), size_t{5001});  // the operand, then the 5000 values
  EXPECT_EQ(ParseFilter(coalesce + ") = 1")->GetLeftExpToken()->ArgumentCount(), size_t{5000});
  TExpTokenTree caseTree = ParseFilter(cases + " END = 'x'");
  // The option list holds one entry per WHEN, 4999 in all.
  EXPECT_EQ(caseTree->GetLeftExpToken()->GetArgumentExpToken(0)->ArgumentCount(), size_t{4999});
}

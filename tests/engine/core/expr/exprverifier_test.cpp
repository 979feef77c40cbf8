// Verifier: result types, field resolution, boolean rewriting and the type errors.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/expr/exprverifier.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/hooks.h"
#include "tests/engine/core/expr_test_support.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using exprtest::CatchEngineError;
using exprtest::Dump;

namespace {

// SQL verification parses with these flags while filter verification uses only
// pmAllowExtPredicates, which is why aggregates such as SUM appear only in SQL cases.
constexpr TParseOptions SQLOptions = pmAllowAggregates | pmAllowExtPredicates |
                                     pmAllowParameters | pmAllowTableQualifier;

// Fixture with one field of each type the cases need; Hidden carries field number 0, and the type
// errors show such a field cannot be resolved by name.
class VerifierTest : public ::testing::Test {
 protected:
  VerifierTest() {
    FFields.Add({"Name", 1, ftype::String, 0, 32, 0});
    FFields.Add({"Qty", 2, ftype::Integer, 0, 4, 0});
    FFields.Add({"Total", 3, ftype::Integer, 0, 4, 0});
    FFields.Add({"Price", 4, ftype::Float, fsub::Money, 8, 0});
    FFields.Add({"Active", 5, ftype::Boolean, 0, 2, 0});
    FFields.Add({"OrderDate", 6, ftype::Date, 0, 4, 0});
    FFields.Add({"Photo", 7, ftype::Blob, fsub::Graphic, 8, 0});
    FFields.Add({"Notes", 8, ftype::Blob, fsub::Memo, 8, 0});
    FFields.Add({"Amount", 9, ftype::BCD, 0, 34, 2});
    FFields.Add({"Stamp", 10, ftype::TimeStamp, 0, 8, 0});
    FFields.Add({"Small", 11, ftype::SmallInt, 0, 2, 0});
    FFields.Add({"Big", 12, ftype::LargeInt, 0, 8, 0});
    FFields.Add({"Id", 13, ftype::Integer, fsub::AutoInc, 4, 0});
    FFields.Add({"Hidden", 0, ftype::Integer, 0, 4, 0});
  }

  // Parsed and verified as a cursor does for a filter, or as a statement does for SQL.
  TExpTokenTree Verify(const std::string& text, bool filter = true) {
    TExpressionParser p(nullptr);
    // Filter and SQL setups give the parser different error codes and contexts, which the verifier
    // then reuses.
    if (filter) exprtest::SetupFilter(p);
    else exprtest::SetupSQL(p);
    TExpTokenTree tree(exprtest::ParseWhole(p, text, filter ? TParseOptions(pmAllowExtPredicates) : SQLOptions));
    TExpressionVerifier v(nullptr);
    // Copying the parser's code and context makes type errors read like parse errors:
    // TRELSA_INVALIDFILTER with "filter expression", or TRELSA_SQLPARSE with "SELECT SQL
    // statement".
    v.SetErrorCode(p.GetErrorCode());
    v.SetErrorContext(p.GetErrorContext());
    // The field list is the client data of the field lookup; the IDENT_CURRENT test shows the same
    // pointer reaching the source-table host.
    v.SetFieldCallback(&FFields, TExprFieldList::Lookup);
    // Null unless a test installs a host first.
    v.SetSourceTableHost(FHost);
    // Both flags follow filter mode; in filter mode bare Boolean and Integer operands are
    // rewritten into comparisons with TRUE, while SQL mode leaves them as they are.
    v.VerifyExpression(tree.get(), filter, filter);
    return tree;
  }

  TExprFieldList FFields;
  IExprSourceTableHost* FHost = nullptr;
};

}  // namespace

// String sizes count one terminating zero: Name (32) + Name (32) gives 63, REPEAT('ab', 3) gives 7
// and CAST to VARCHAR(20) gives 21. Widening shows in SUM(Qty) becoming LargeInt and Qty + Big
// taking the larger type, while Amount * 1.5 leaves BCD for Float.
TEST_F(VerifierTest, ResultTypesOfOperators) {
  struct Case {
    const char* Text;
    uint8_t Type;
    uint8_t SubType;
    int32_t Size;
  } cases[] = {
      {"Total / 2", ftype::Float, 0, 8},
      {"Total + 2", ftype::Integer, 0, 4},
      {"Small * Small", ftype::Integer, 0, 4},
      {"Qty + Big", ftype::LargeInt, 0, 8},
      {"Price * 2", ftype::Float, fsub::Money, 8},
      {"2 - Price", ftype::Float, fsub::Money, 8},
      {"Amount + 1", ftype::BCD, 0, 34},
      {"Amount / 3", ftype::BCD, 0, 34},
      {"Amount * 1.5", ftype::Float, 0, 8},
      {"OrderDate - OrderDate", ftype::Integer, 0, 4},
      {"OrderDate + 1", ftype::Date, 0, 4},
      {"Stamp - OrderDate", ftype::Float, 0, 8},
      {"Name + Name", ftype::String, 0, 63},
      {"Name + Notes", ftype::Blob, fsub::Memo, 39},
      {"Qty MOD 3", ftype::Integer, 0, 4},
      {"Big MOD 3", ftype::LargeInt, 0, 8},
      {"-Price", ftype::Float, fsub::Money, 8},
      {"SUM(Small)", ftype::Integer, 0, 4},
      {"SUM(Qty)", ftype::LargeInt, 0, 8},
      {"AVG(Price)", ftype::Float, fsub::Money, 8},
      {"MAX(Id)", ftype::Integer, 0, 4},
      {"COUNT(*)", ftype::Integer, 0, 4},
      {"UPPER(Notes)", ftype::Blob, fsub::Memo, 8},
      {"LEFT(Name, 3)", ftype::String, 0, 32},
      {"REPEAT('ab', 3)", ftype::String, 0, 7},
      {"CONCAT(Name, 'xy')", ftype::String, 0, 34},
      {"MOD(Small, Small)", ftype::Integer, 0, 4},
      {"CEILING(Price)", ftype::LargeInt, 0, 8},
      {"COALESCE(NULL, Qty, Big)", ftype::LargeInt, 0, 8},
      {"IF(Qty > 1, 'a', 'abc')", ftype::String, 0, 4},
      {"CASE WHEN Qty > 1 THEN Amount ELSE 0 END", ftype::BCD, 0, 34},
      {"CAST(Qty AS VARCHAR(20))", ftype::String, 0, 21},
      {"CAST(Name AS WIDECHAR(256))", ftype::String, fsub::Wide, 257},
      {"CAST(Name AS DECIMAL(10, 2))", ftype::BCD, 0, 34},
      {"CAST(Qty AS BYTES(16))", ftype::Bytes, 0, 16},
      {"EXTRACT(YEAR FROM '2016-02-29')", ftype::Integer, 0, 4},
      {"Name LIKE 'a%'", ftype::Boolean, 0, 2},
      {"Qty IN (1, 2, 3)", ftype::Boolean, 0, 2},
  };
  for (const auto& c : cases) {
    TExpTokenTree t = Verify(c.Text, false);
    EXPECT_EQ(t->GetDataType(), c.Type) << c.Text;
    EXPECT_EQ(t->GetSubType(), c.SubType) << c.Text;
    EXPECT_EQ(t->GetDataSize(), c.Size) << c.Text;
  }
  // Decimals are checked apart from the table: the DECIMAL scale of 2 carries into the node.
  EXPECT_EQ(Verify("CAST(Name AS DECIMAL(10, 2))", false)->GetDataDecimals(), 2);
}

// ResultType is static; operands in either order, as Integer + Date, still yield Date, and a pair
// with no rule, such as Boolean + Integer, gives 0.
TEST_F(VerifierTest, ResultTypeIsLookedUpBothWays) {
  EXPECT_EQ(TExpressionVerifier::ResultType(eoADD, ftype::Integer, ftype::Date), ftype::Date);
  EXPECT_EQ(TExpressionVerifier::ResultType(eoSUB, ftype::Date, ftype::TimeStamp), ftype::Float);
  EXPECT_EQ(TExpressionVerifier::ResultType(eoDIV, ftype::Integer, ftype::BCD), ftype::BCD);
  EXPECT_EQ(TExpressionVerifier::ResultType(eoADD, ftype::Boolean, ftype::Integer), 0);
}

// An Integer under + is left alone, unlike a bare one at the root. Each node's upper link names
// its parent, the root's is nil, and the field takes its number 2 from the list.
TEST_F(VerifierTest, FieldsAreResolvedAndLinkedToTheirParents) {
  TExpTokenTree t = Verify("Qty + 1 > 2");
  EXPECT_EQ(Dump(t.get()), "(> (+ Qty 1) 2)") << "an integer inside arithmetic stays as it is";
  const TExpToken* qty = t->GetLeftExpToken()->GetLeftExpToken();
  EXPECT_EQ(qty->GetFieldNumber(), 2);
  EXPECT_EQ(qty->GetDataType(), ftype::Integer);
  EXPECT_EQ(qty->GetUpperExpToken(), t->GetLeftExpToken());
  EXPECT_EQ(t->GetLeftExpToken()->GetUpperExpToken(), t.get());
  EXPECT_EQ(t->GetUpperExpToken(), nullptr);
}

// The rewrite inserts an = node above the operand and makes it the operand's parent; it also
// reaches operands under NOT and the result of TEXTSEARCH.
TEST_F(VerifierTest, BareBooleanAndIntegerOperandsBecomeComparisonsWithTrue) {
  TExpTokenTree qty = Verify("Qty");
  EXPECT_EQ(Dump(qty.get()), "(= Qty TRUE)");
  EXPECT_EQ(qty->GetDataType(), ftype::Boolean);
  EXPECT_EQ(qty->GetLeftExpToken()->GetUpperExpToken(), qty.get());
  EXPECT_EQ(qty->GetLeftExpToken()->GetFieldNumber(), 2);

  TExpTokenTree both = Verify("Active AND NOT Qty");
  EXPECT_EQ(Dump(both.get()), "(AND (= Active TRUE) (NOT (= Qty TRUE)))");
  EXPECT_EQ(Dump(Verify("TEXTSEARCH('a' IN Name)").get()), "(= (TEXTSEARCH 'a' Name) TRUE)");
  EXPECT_EQ(Dump(Verify("Qty", false).get()), "Qty") << "SQL verification keeps the operand";
}

// A string compared with a Date field becomes a 4-byte Date value, on whichever side the string
// stands.
TEST_F(VerifierTest, DateLiteralsAreConvertedToTheirPartner) {
  TExpTokenTree t = Verify("OrderDate = '2016-02-29'");
  const TExpToken* literal = t->GetRightExpToken();
  EXPECT_EQ(literal->GetDataType(), ftype::Date);
  EXPECT_EQ(literal->GetDataSize(), 4);
  int32_t day;
  std::memcpy(&day, literal->Value(), 4);
  EXPECT_EQ(day, 736023) << "days from 1 January of year 1, that day being 1";
  TExpTokenTree reversed = Verify("'2016-02-29' < OrderDate");
  EXPECT_EQ(reversed->GetLeftExpToken()->GetDataType(), ftype::Date);
}

// Each error points at the operand that broke the rule, as Name = 5 reports the 5 at column 8.
// Fields numbered 0 do not resolve, CAST lengths must lie from 1 to 512 with WIDECHAR(257)
// refused, DECIMAL scale must be 0 to 4, IDENT_CURRENT needs a constant, and REPEAT(Name,
// 2000000000) exceeds the 16777216-byte limit.
TEST_F(VerifierTest, TypeErrors) {
  struct Case {
    const char* Text;
    const char* Message;  // without " in filter expression"
    int32_t Line, Column;
  } cases[] = {
      {"Name = 5", "Expected NULL, FixedChar, GUID, or String expression but instead found 5", 1, 8},
      {"OrderDate = '2016-13-45'",
       "Expected NULL, Date, Time, or Timestamp expression but instead found '2016-13-45'", 1, 13},
      {"Photo = Photo", "Expected NULL expression but instead found Photo", 1, 9},
      {"LOWER(5) = 'a'", "Expected NULL, Memo expression but instead found 5", 1, 7},
      {"Nam = 1", "Expected column name but instead found Nam", 1, 1},
      {"Hidden = 1", "Expected column name but instead found Hidden", 1, 1},
      {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b'", 1, 19},
      {"Qty > 'x'",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
       "expression but instead found 'x'",
       1, 7},
      {"LEFT(Name, 'x') = 'a'",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead "
       "found 'x'",
       1, 12},
      {"Active > Active",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression "
       "but instead found Active",
       1, 1},
      {"NOT Name", "Expected NULL, Boolean expression but instead found Name", 1, 5},
      {"Name AND Active", "Expected NULL, Boolean expression but instead found Name", 1, 1},
      {"EXTRACT(DAY FROM 'soon') = 1",
       "Expected NULL, Date, Time, or Timestamp expression but instead found 'soon'", 1, 18},
      {"IF(Qty > 1 THEN NULL ELSE NULL)",
       "At least one of the IF expression arguments must be a non-NULL value", 1, 17},
      {"CAST(Name AS CHAR(0)) = 'a'",
       "Length argument must be greater than 0 and less than or equal to 512", 1, 1},
      {"CAST(Name AS VARCHAR(513)) = 'a'",
       "Length argument must be greater than 0 and less than or equal to 512", 1, 1},
      {"CAST(Name AS WIDECHAR(257)) = 'a'",
       "Length argument must be greater than 0 and less than or equal to 512", 1, 1},
      {"CAST(Name AS DECIMAL(10, 5)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0",
       1, 26},
      {"CAST(OrderDate AS INTEGER) = 1",
       "Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, or BCD expression but instead found OrderDate",
       1, 6},
      {"IDENT_CURRENT(Name) = 1", "Expected constant value but instead found Name", 1, 15},
      {"REPEAT(Name, 2000000000) = 'a'",
       "Expression result longer than 16777216 bytes", 1, 1},
  };
  for (const auto& c : cases) {
    auto e = CatchEngineError([&] { Verify(c.Text); });
    ASSERT_TRUE(e.Raised) << c.Text;
    EXPECT_EQ(e.Code, TRELSA_INVALIDFILTER) << c.Text;
    // Every case runs in filter mode, so the context suffix is appended to the listed text.
    EXPECT_EQ(e.Message, std::string(c.Message) + " in filter expression") << c.Text;
    EXPECT_EQ(e.Line, c.Line) << c.Text;
    EXPECT_EQ(e.Column, c.Column) << c.Text;
  }
}

TEST_F(VerifierTest, SqlTypeErrorsNameTheStatement) {
  // The same type fault under SQL verification carries the SQL code and the statement context.
  auto e = CatchEngineError([&] { Verify("Name = 5", false); });
  ASSERT_TRUE(e.Raised);
  EXPECT_EQ(e.Code, TRELSA_SQLPARSE);
  EXPECT_EQ(e.Message,
            "Expected NULL, FixedChar, GUID, or String expression but instead found 5 in "
            "SELECT SQL statement");
}

// Bounds that pass: WIDECHAR(256) is the largest accepted wide length, a NULL may be cast, and
// byte strings can be ordered.
TEST_F(VerifierTest, PassingCastsAndByteOrdering) {
  EXPECT_NO_THROW(Verify("CAST(Name AS WIDECHAR(256))", false));
  EXPECT_NO_THROW(Verify("CAST(NULL AS INTEGER) = 1"));
  EXPECT_NO_THROW(Verify("CAST(Qty AS BYTES(4)) > CAST(Qty AS BYTES(4))"));
}

// IDENT_CURRENT with a constant table name asks the host for an extra source table, passing the
// field lookup's client data and the name; the returned pointer becomes the node's data source.
TEST_F(VerifierTest, SourceTablesOfIdentCurrentComeFromTheQuery) {
  struct THost : IExprSourceTableHost {
    TSourceTable* CreateExtraSourceTable(void* ClientData, const std::string& TableName) override {
      Client = ClientData;
      Name = TableName;
      // The marker's address serves only as a distinct pointer for the comparison below.
      return reinterpret_cast<TSourceTable*>(&Marker);
    }
    void* Client = nullptr;
    std::string Name;
    int Marker = 0;
  } host;
  FHost = &host;
  TExpTokenTree t = Verify("IDENT_CURRENT('Orders') > 0", false);
  EXPECT_EQ(host.Name, "Orders");
  EXPECT_EQ(host.Client, &FFields);
  EXPECT_EQ(t->GetLeftExpToken()->GetDataSource(), reinterpret_cast<TSourceTable*>(&host.Marker));
}

namespace {

// Custom-function callback: fills one definition, DaysBetween returning Integer with a parameter
// count of 2, reports one function through count and returns true.
bool OneFunction(void*, uint16_t& count, TFunctionDefinitions& definitions) {
  definitions[0] = std::make_unique<TFunctionDefinition>();
  definitions[0]->SetFunctionName("DaysBetween");
  definitions[0]->ResultType = ftype::Integer;
  definitions[0]->ParamCount = 2;
  definitions[0]->ParamDefinitions[0] = ftype::Date;
  definitions[0]->ParamDefinitions[2] = ftype::Date;
  count = 1;
  return true;
}

}  // namespace

TEST_F(VerifierTest, CustomFunctionsAreTypedByTheirDefinition) {
  std::unique_ptr<TEngineInstanceScope> scope;
  // Custom functions come from the engine, so an engine scope is created only when none exists,
  // and the callback is installed before Initialize, with its lock file in a temporary directory.
  if (!GetDataEngine()) scope = std::make_unique<TEngineInstanceScope>();
  TDataEngine* engine = GetDataEngine();
  engine->Reset();
  engine->SetGetCustomFunctionsCallback(nullptr, OneFunction);
  testsupport::TempDir dir;
  engine->Initialize((dir.Path() / "trelsa.lck").string());

  // The name matches regardless of case; the node keeps the text as written and takes its Integer
  // type from the definition.
  TExpTokenTree t = Verify("daysbetween(OrderDate, OrderDate) > 3");
  const TExpToken* fn = t->GetLeftExpToken();
  EXPECT_EQ(fn->GetTokenOperator(), eoCUSTOMFUNC);
  EXPECT_EQ(fn->GetTokenLiteral(), "daysbetween");
  EXPECT_EQ(fn->GetDataType(), ftype::Integer);
  EXPECT_EQ(fn->GetDataSize(), 4);
  ASSERT_EQ(fn->ArgumentCount(), 2u);

  // Arguments are checked against the definition, and the message shows a Date parameter also
  // accepting NULL or Timestamp.
  auto wrongType = CatchEngineError([&] { Verify("DaysBetween(Name, OrderDate) > 3"); });
  EXPECT_EQ(wrongType.Message,
            "Expected NULL, Date, or Timestamp expression but instead found Name in filter "
            "expression");
  // Too few arguments already fail in parsing, which expects a comma where the ) stands.
  auto tooFew = CatchEngineError([&] { Verify("DaysBetween(OrderDate) > 3"); });
  EXPECT_EQ(tooFew.Message, "Expected , but instead found ) in filter expression");

  // Resetting and clearing the callback keeps the function out of later tests that share the
  // engine.
  engine->Reset();
  engine->SetGetCustomFunctionsCallback(nullptr, nullptr);
}

// Evaluator, operators and built-in functions: tables of expressions with their exact results,
// including the dialect's NULL rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/evaluator.h"
#include "tests/engine/core/eval_test_support.h"
#include "tests/engine/core/expr_test_support.h"
#include "platform/rtl/sysutils.h"

using namespace trelsa;
using evaltest::EvalText;
using evaltest::TRecord;

namespace {

// SampleRecord sets fields by number in the order of TestFields: 1 is Name, and so on up to 14,
// which is Fixed. Field 11, Code, is NULL.
TRecord SampleRecord() {
  TRecord r;
  r.SetText(1, "Smith");
  r.SetInt(2, ftype::Integer, 7);
  r.SetFloat(3, 2.5);
  r.SetInt(4, ftype::Boolean, 1);
  r.SetDate(5, 2020, 3, 1);
  r.SetBCD(6, 15000, 2);  // 1.5
  // Stamp is 1 March 2020 at 01:00, which is that day's midnight plus 3,600,000 ms.
  r.SetTimeStamp(7, double(evaltest::DayNumber(2020, 3, 1)) * 86400000.0 + 3600000.0);
  r.SetInt(8, ftype::SmallInt, 30000);
  // Big holds the lowest largeint so that the wrapping tests start at the edge.
  r.SetInt(9, ftype::LargeInt, INT64_MIN);
  r.SetInt(10, ftype::Word, 60000);
  r.SetNull(11);
  r.SetText(12, "memo text");
  r.SetInt(13, ftype::Time, 37800000);  // 10:30
  r.SetText(14, "ab   ");
  return r;
}

struct TCase {
  const char* Text;
  const char* Expected;
};

// Bare NULL operands pass the verifier in the filter context only (unknown types allowed there).
void RunCases(const std::vector<TCase>& cases, bool filter = false) {
  for (const TCase& c : cases) {
    TRecord r = SampleRecord();
    try {
      EXPECT_EQ(evaltest::Show(evaltest::Eval(c.Text, r, filter).get()), c.Expected) << c.Text;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.Text << ": " << e.what();
    }
  }
}

}  // namespace

// In this dialect, NULL = NULL is TRUE, while any ordering against NULL is FALSE. A NULL text
// compares as '', and '' itself is NULL, so "Code = ''" holds. NULL text concatenates as empty,
// and LENGTH of NULL is 0.
TEST(EvaluatorTest, NullRulesOfTheDialect) {
  RunCases({
      {"NULL = NULL", "TRUE"},
      {"NULL <> NULL", "FALSE"},
      {"5 = NULL", "FALSE"},
      {"5 <> NULL", "TRUE"},
      {"Code = NULL", "TRUE"},  // a NULL field equals NULL
      {"Code = ''", "TRUE"},    // '' is NULL
      {"NULL > 5", "FALSE"},
      {"5 >= NULL", "FALSE"},
      {"Code > 'a'", "FALSE"},  // a NULL text compares as the empty text
      {"Code < 'a'", "TRUE"},
      {"Qty + NULL", "NULL"},
      {"7 / 0", "NULL"},
      {"7 MOD 0", "NULL"},
      {"'x' LIKE NULL", "FALSE"},
      {"'x' NOT LIKE NULL", "TRUE"},
      {"NULL IN (1, NULL)", "TRUE"},
      {"1 IN (2, 1, 1 / 0)", "TRUE"},
      {"TRIM(BOTH ' ' FROM '  ')", "NULL"},
      {"LENGTH(NULL)", "0"},
      {"LENGTH(Code)", "0"},
      {"'abc' + Code", "'abc'"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"COALESCE(Code, NULL)", "NULL"},
      {"CASE WHEN FALSE THEN 1 END", "NULL"},
      {"Active AND Code = 'x'", "FALSE"},
      {"NOT (Code = 'x')", "TRUE"},
  }, true);
}

// MOD takes the sign of the dividend: −7 MOD 2 is −1, but 7 MOD −2 is 1. Small + Small gives
// 60000, beyond smallint. Date minus date counts days, 29 across February 2020. Stamp − OrderDate
// is 3600000 ms.
TEST(EvaluatorTest, Arithmetic) {
  RunCases({
      {"7 / 2", "3.5"},
      {"Qty / 2", "3.5"},
      {"7 MOD 2", "1"},
      {"-7 MOD 2", "-1"},
      {"7 MOD -2", "1"},
      {"Small + Small", "60000"},
      {"W + 1", "60001"},
      {"Qty * 3 - 1", "20"},
      {"Price * 2", "5"},
      {"Price + Qty", "9.5"},
      {"Amount + 1", "BCD 2.5000"},
      {"Amount * 2", "BCD 3.0000"},
      {"Amount / 4", "BCD 0.3800"},  // 0.375 rounded to the record's two places, ties to even
      {"Amount * Amount", "BCD 2.2500"},
      {"-Qty", "-7"},
      {"-Price", "-2.5"},
      {"-Amount", "BCD -1.5000"},
      {"'abc' + 'def'", "'abcdef'"},
      {"CONCAT('ab' WITH 'cd')", "'abcd'"},
      {"OrderDate + 1", "2020-03-02"},
      {"OrderDate - 1", "2020-02-29"},
      {"OrderDate - CAST('2020-02-01' AS DATE)", "29"},
      {"Stamp - OrderDate", "3600000"},
      {"Clock + 1000", "37801000"},
      {"Clock - Clock", "0"},
  });
}

// A boolean equals any nonzero number, so Active = 5 holds. Word compares unsigned (60000 >
// 32767), and text comparison is case-sensitive.
TEST(EvaluatorTest, ComparisonsBetweenTypes) {
  RunCases({
      {"Active = 5", "TRUE"},
      {"Active = 0", "FALSE"},
      {"Amount = 1.5", "TRUE"},
      {"Amount = Price - 1", "TRUE"},
      {"Amount > 1", "TRUE"},
      {"Qty = 7.0", "TRUE"},
      {"Qty < 7.5", "TRUE"},
      {"Big < 0", "TRUE"},
      {"W > 32767", "TRUE"},
      {"Name = 'Smith'", "TRUE"},
      {"Name = 'smith'", "FALSE"},
      {"Name > 'Sm'", "TRUE"},
      {"Name BETWEEN 'A' AND 'T'", "TRUE"},
      {"Qty NOT BETWEEN 1 AND 10", "FALSE"},
      {"Name LIKE 'Sm%'", "TRUE"},
      {"Name LIKE 'S_ith'", "TRUE"},
      {"Name IN ('Jones', 'Smith')", "TRUE"},
      {"Qty NOT IN (1, 2)", "TRUE"},
      {"Stamp > OrderDate", "TRUE"},
      {"OrderDate = CAST(Stamp AS DATE)", "TRUE"},
  });
}

// SUBSTRING from 0 still starts at the first character. RIGHT with a count beyond the length is
// NULL while LEFT gives the whole text. A REPLACE that empties the text is NULL, since '' is NULL.
TEST(EvaluatorTest, StringFunctions) {
  RunCases({
      {"SUBSTRING('abcdef' FROM 3 FOR 2)", "'cd'"},
      {"SUBSTRING('abc' FROM 0 FOR 2)", "'ab'"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", "NULL"},
      {"POSITION('c' IN 'abc')", "3"},
      {"POSITION('z' IN 'abc')", "0"},
      {"POSITION('a' IN Code)", "0"},
      {"OCCURS('aa' IN 'aaaa')", "2"},
      {"UPPER(Name)", "'SMITH'"},
      {"LOWER('\xC0" "BC')", "'\xE0" "bc'"},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", "'axx'"},
      {"TRIM(TRAILING 'x' FROM 'xxaxx')", "'xxa'"},
      {"TRIM(BOTH 'x' FROM 'xxaxx')", "'a'"},
      {"LENGTH(Name)", "5"},
      {"LEFT(Name FOR 2)", "'Sm'"},
      {"RIGHT(Name FOR 2)", "'th'"},
      {"LEFT(Name FOR 99)", "'Smith'"},
      {"RIGHT(Name FOR 99)", "NULL"},
      {"LEFT(Name FOR -3)", "NULL"},
      {"REPEAT('ab' FOR 3)", "'ababab'"},
      {"REPEAT('ab' FOR 0)", "NULL"},
      {"REPLACE('a' WITH 'xy' IN 'banana')", "'bxynxynxy'"},
      {"REPLACE('an' WITH 'an' IN 'banana')", "'banana'"},
      {"REPLACE('a' WITH '' IN 'aaa')", "NULL"},
      // A long text trimmed short: the node's own buffer shrinks under the kept part.
      {"TRIM(LEADING 'x' FROM REPEAT('x' FOR 1500) + 'ab')", "'ab'"},
  });
}

// ROUND takes halves away from zero (−2.5 to −3) while TRUNCATE goes toward zero. CEILING and
// FLOOR work beyond the integer range. Domain errors such as ACOS(2) or LOG(0) give NULL.
TEST(EvaluatorTest, NumericFunctions) {
  RunCases({
      {"ABS(-5)", "5"},
      {"ABS(-2.5)", "2.5"},
      {"ABS(-Amount)", "BCD 1.5000"},
      {"TRUNCATE(2.567 TO 2)", "2.56"},
      {"ROUND(2.567 TO 2)", "2.57"},
      {"TRUNCATE(-2.5)", "-2"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(Qty)", "7"},
      {"MOD(-7, 2)", "-1"},
      {"CEILING(2.1)", "3"},
      {"FLOOR(-2.1)", "-3"},
      {"CEILING(3000000000.5)", "3000000001"},
      {"FLOOR(-3000000000.5)", "-3000000001"},
      {"SIGN(-3.5)", "-1"},
      {"SIGN(0)", "0"},
      {"SIGN(Amount)", "1"},
      {"SQRT(16)", "4"},
      {"POWER(2 TO 10)", "1024"},
      {"ATAN2(1, 1) * 4", "3.14159265358979"},
      {"DEGREES(PI())", "180"},
      {"RADIANS(180)", "3.14159265358979"},
      {"ACOS(2)", "NULL"},
      {"ASIN(-2)", "NULL"},
      {"LOG(0)", "NULL"},
      {"LOG(-1)", "NULL"},
      {"LOG10(1000)", "3"},
      {"EXP(100000)", "NULL"},
      {"COT(0)", "NULL"},
      {"EXP(0)", "1"},
  });
}

// 1 March 2020 is day 61 of a leap year and in week 9. A date has hour 0, and a time has year 0.
// IFNULL gives its THEN value when the test is NULL.
TEST(EvaluatorTest, DateFunctionsAndConditionals) {
  RunCases({
      {"EXTRACT(YEAR FROM OrderDate)", "2020"},
      {"EXTRACT(MONTH FROM OrderDate)", "3"},
      {"EXTRACT(DAY FROM OrderDate)", "1"},
      {"EXTRACT(HOUR FROM OrderDate)", "0"},
      {"EXTRACT(HOUR FROM Stamp)", "1"},
      {"EXTRACT(MINUTE FROM Clock)", "30"},
      {"EXTRACT(DAYOFWEEK FROM OrderDate)", "7"},  // 1 March 2020 was a Sunday
      {"EXTRACT(DAYOFYEAR FROM OrderDate)", "61"},
      {"EXTRACT(WEEK FROM OrderDate)", "9"},
      {"EXTRACT(YEAR FROM Clock)", "0"},
      {"HOURSFROMMSECS(3723000)", "1"},
      {"YEARSFROMMSECS(31536000000 * 2 + 5)", "2"},
      {"DAYSFROMMSECS(86400000 * 3 + 1)", "3"},
      {"MSECSFROMMSECS(3723004)", "4"},
      {"CAST(Stamp AS VARCHAR(20))", "'2020-03-01 01:00'"},
      {"EXTRACT(YEAR FROM Stamp + 31622400000)", "2021"},
      {"MINSFROMMSECS(3723000)", "2"},
      {"SECSFROMMSECS(3723000)", "3"},
      {"IF(Qty > 5 THEN 'big' ELSE 'small')", "'big'"},
      {"IFNULL(NULL THEN 'a' ELSE 'b')", "'a'"},
      {"IFNULL(5 THEN 'a' ELSE 'b')", "'b'"},
      {"NULLIF(Qty, 7)", "NULL"},
      {"NULLIF(Qty, 8)", "7"},
      {"COALESCE(Code, Name)", "'Smith'"},
      {"COALESCE(NULL, 2, 1 / 0)", "2"},
      {"CASE WHEN Qty = 1 THEN 'one' WHEN Qty = 7 THEN 'seven' ELSE 'other' END", "'seven'"},
      {"CASE Qty WHEN 1 THEN 'one' ELSE 'other' END", "'other'"},
      {"CAST('abc' AS INTEGER)", "NULL"},
      {"CAST('12' AS INTEGER) + 1", "13"},
      {"CAST(Qty AS VARCHAR(10))", "'7'"},
      {"CAST(Price AS INTEGER)", "2"},
      {"CAST(Amount AS VARCHAR(10))", "'1.50'"},
      {"CAST(OrderDate AS VARCHAR(10))", "'2020-03-01'"},
  });
}

// These cases raise EMathError instead of becoming NULL as ACOS(2) or LOG(0) do.
TEST(EvaluatorTest, FloatingPointErrorsThatPropagate) {
  TRecord r = SampleRecord();
  for (const char* text : {"SQRT(-1)", "COS(1e308 * 10)", "POWER(0 TO -1)"}) {
    EXPECT_THROW(evaltest::Eval(text, r), rtl::EMathError) << text;
  }
  EXPECT_THROW(evaltest::Eval("1e308 * 10", r), rtl::EMathError);
}

TEST(EvaluatorTest, IntegerEdgesWrapInsteadOfTrapping) {
  TRecord r = SampleRecord();
  // The smallest largeint MOD -1 is 0; negating it and adding past the top wrap.
  EXPECT_EQ(EvalText("Big MOD -1", r), "0");
  // Negating the lowest largeint wraps back to itself.
  EXPECT_EQ(EvalText("-Big", r), std::to_string(INT64_MIN));
  EXPECT_EQ(EvalText("Big - 1", r), std::to_string(INT64_MAX));
  // Integer addition wraps at 32 bits: 2147483647 + 1 gives −2147483648.
  EXPECT_EQ(EvalText("2147483647 + 1", r), "-2147483648");
  // ABS of the lowest largeint wraps to the same value.
  EXPECT_EQ(EvalText("ABS(Big)", r), std::to_string(INT64_MIN));
  EXPECT_EQ(EvalText("CAST(-2147483648 AS INTEGER) MOD -1", r), "0");
}

TEST(EvaluatorTest, SizesFromInputAreCapped) {
  TRecord r = SampleRecord();
  // Counts far beyond any text make nothing larger than the text (LEFT, RIGHT) or are refused.
  EXPECT_EQ(EvalText("LEFT(Name FOR 2147483647)", r), "'Smith'");
  r.SetInt(2, ftype::Integer, 2147483647);
  // 5 characters × 2147483647 passes the 16777216-byte cap, so REPEAT raises before building
  // anything.
  auto refused = exprtest::CatchEngineError([&] { evaltest::Eval("REPEAT(Name FOR Qty)", r); });
  EXPECT_TRUE(refused.Raised);
  EXPECT_EQ(refused.Code, TRELSA_SQLPARSE);
  EXPECT_EQ(refused.Message, "Expression result longer than 16777216 bytes");
  r.SetInt(2, ftype::Integer, 3);
  EXPECT_EQ(EvalText("REPEAT(Name FOR Qty)", r), "'SmithSmithSmith'");
  // An empty text repeated the largest count is empty at once, not after two billion steps.
  r.SetInt(2, ftype::Integer, 2147483647);
  EXPECT_EQ(EvalText("REPEAT(Code FOR Qty)", r), "NULL");
}

// A field needs the record callback. Evaluating with no callback raises the engine's parse error,
// which names the column.
TEST(EvaluatorTest, FieldWithoutCallbackRaises) {
  TExpTokenTree t = evaltest::Parse("Qty > 1");
  auto c = exprtest::CatchEngineError([&] { EvaluateExpression(t.get(), nullptr, nullptr, nullptr, 0); });
  EXPECT_TRUE(c.Raised);
  EXPECT_EQ(c.Code, TRELSA_SQLPARSE);
  EXPECT_EQ(c.Message, "Internal error: Column \"Qty\" specified illegally");
}

TEST(EvaluatorTest, ShortCircuitSkipsTheRightOperand) {
  // The right operand would raise if it were evaluated.
  TRecord r = SampleRecord();
  EXPECT_EQ(EvalText("Qty = 1 AND SQRT(-1) > 0", r), "FALSE");
  EXPECT_EQ(EvalText("Qty = 7 OR SQRT(-1) > 0", r), "TRUE");
  // IN stops at the first matching element, so the raising SQRT is never evaluated.
  EXPECT_EQ(EvalText("Qty IN (7, SQRT(-1))", r), "TRUE");
}

// The second argument limits how many characters are compared: with 2, "abc" equals "abz", and
// with 0 the whole texts count. The third argument ignores case. Two NULLs are equal, while a NULL
// and a text are not.
TEST(EvaluatorTest, CompareStringTokensPartialAndCaseInsensitive) {
  auto text = [](const char* s) {
    auto t = std::make_unique<TExpToken>();
    t->SetStringValue(s);
    return t;
  };
  TExpToken res;
  res.SetDataType(ftype::Boolean);
  res.SetDataSize(2);
  auto result = [&] {
    uint16_t v;
    std::memcpy(&v, res.Value(), 2);
    return v;
  };
  auto abc = text("abc"), abz = text("abz"), ABC = text("ABC");
  CompareStringTokens(eoEQ, 2, false, abc.get(), abz.get(), &res, 0);
  EXPECT_EQ(result(), 1);
  CompareStringTokens(eoEQ, 0, false, abc.get(), abz.get(), &res, 0);
  EXPECT_EQ(result(), 0);
  CompareStringTokens(eoNE, 0, false, abc.get(), abz.get(), &res, 0);
  EXPECT_EQ(result(), 1);
  CompareStringTokens(eoEQ, 0, true, ABC.get(), abc.get(), &res, 0);
  EXPECT_EQ(result(), 1);
  CompareStringTokens(eoEQ, 0, false, ABC.get(), abc.get(), &res, 0);
  EXPECT_EQ(result(), 0);
  abz->SetIsNull(true);
  CompareStringTokens(eoEQ, 0, false, abc.get(), abz.get(), &res, 0);
  EXPECT_EQ(result(), 0);
  abc->SetIsNull(true);
  CompareStringTokens(eoEQ, 0, false, abc.get(), abz.get(), &res, 0);
  EXPECT_EQ(result(), 1);
}

// Bytes values order by their bytes in sequence: {1,2,3} < {1,2,4}, decided at the third byte.
TEST(EvaluatorTest, BytesOrderByTheirBytes) {
  auto bytes = [](std::initializer_list<uint8_t> b) {
    auto t = std::make_unique<TExpToken>();
    t->SetDataType(ftype::Bytes);
    t->SetDataSize(int32_t(b.size()));
    std::copy(b.begin(), b.end(), t->Value());
    return t;
  };
  auto a = bytes({1, 2, 3}), b = bytes({1, 2, 4});
  TExpToken res;
  res.SetDataType(ftype::Boolean);
  res.SetDataSize(2);
  auto run = [&](TExpOperator op, TExpToken* l, TExpToken* r) {
    EvaluateBinary(op, l, r, &res, 0);
    uint16_t v;
    std::memcpy(&v, res.Value(), 2);
    return v;
  };
  EXPECT_EQ(run(eoLT, a.get(), b.get()), 1);
  EXPECT_EQ(run(eoGT, a.get(), b.get()), 0);
  EXPECT_EQ(run(eoLE, a.get(), a.get()), 1);
  EXPECT_EQ(run(eoEQ, a.get(), b.get()), 0);
  EXPECT_EQ(run(eoNE, a.get(), b.get()), 1);
}

TEST(EvaluatorTest, CurrentDateAndGuid) {
  TRecord r = SampleRecord();
  int32_t day, ms;
  LocalNowDayTime(day, ms);
  TExpTokenTree d = evaltest::Eval("CURRENT_DATE", r);
  int32_t got;
  std::memcpy(&got, d->Value(), 4);
  EXPECT_LE(std::abs(got - day), 1);  // a midnight may pass between the two readings
  // The GUID text is 38 characters, with braces at both ends.
  TExpTokenTree g = evaltest::Eval("CURRENT_GUID", r);
  std::string guid = g->StringValue();
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
}

TEST(EvaluatorTest, RandomNumbersStayInTheirRange) {
  TRecord r = SampleRecord();
  // Over 200 draws, RAND() stays in [0, 1), and RAND(RANGE 10) gives whole numbers in [0, 10).
  for (int i = 0; i < 200; ++i) {
    TExpTokenTree unit = evaltest::Eval("RAND()", r);
    double u;
    std::memcpy(&u, unit->Value(), 8);
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
    TExpTokenTree ranged = evaltest::Eval("RAND(RANGE 10)", r);
    double v;
    std::memcpy(&v, ranged->Value(), 8);
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 10.0);
    EXPECT_EQ(v, std::trunc(v));
  }
}

// Differential run of the evaluator against SQLite: seeded random values through string, numeric
// and date functions, each written in both dialects, with the results compared.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "engine/core/expr/evaluator.h"
#include "engine/core/expr/exprparser.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/foundation/engineerror.h"

using namespace trelsa;

namespace {

// Runs one expression at a time through an in-memory SQLite database, opened with the object and
// closed in its destructor. The result is turned into the same text form as Ours produces.
class TSQLite {
 public:
  TSQLite() { sqlite3_open(":memory:", &FDb); }
  ~TSQLite() { sqlite3_close(FDb); }
  // The single value of a SELECT as text; "NULL" for NULL; "ERROR" when SQLite refuses it.
  std::string Value(const std::string& expr, bool* isNumber = nullptr) {
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT " + expr;
    // A statement SQLite cannot prepare yields "ERROR", the same text as a step that returns no
    // row.
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "ERROR";
    std::string out = "ERROR";
    // isNumber is set only when a row comes back; without a row, out stays "ERROR".
    if (sqlite3_step(st) == SQLITE_ROW) {
      int type = sqlite3_column_type(st, 0);
      if (isNumber) *isNumber = type == SQLITE_INTEGER || type == SQLITE_FLOAT;
      // Integers go through double and Number just like floats, so 3 and 3.0 both read "3" and
      // match our integer results.
      if (type == SQLITE_NULL) out = "NULL";
      else if (type == SQLITE_FLOAT) out = Number(sqlite3_column_double(st, 0));
      else if (type == SQLITE_INTEGER) out = Number(double(sqlite3_column_int64(st, 0)));
      else out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    // Reached on every path once prepare has succeeded, including when no row came back.
    sqlite3_finalize(st);
    return out;
  }
  // Twelve significant digits with %g: 12.35 reads "12.35", 3.0 reads "3", and 1e15 reads "1e+15".
  // Float differences beyond twelve digits do not show. v == 0 also holds for -0.0, so a negative
  // zero prints as "0".
  static std::string Number(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.12g", v == 0 ? 0.0 : v);
    return b;
  }

 private:
  sqlite3* FDb = nullptr;
};

// Parses, verifies and evaluates the text in our dialect, then renders the result the way
// TSQLite::Value does, so the two strings can be compared directly. The test catches any
// std::exception thrown here.
std::string Ours(const std::string& text) {
  TExpressionParser p(nullptr);
  p.SetErrorCode(TRELSA_SQLPARSE);
  p.SetErrorContext("SELECT SQL statement");
  p.SetExpression(text, 1, 1);
  p.NextToken();
  TExpTokenTree t(p.ParseExpression1(TParseOptions(pmAllowExtPredicates)));
  TExpressionVerifier v(nullptr);
  v.SetErrorCode(TRELSA_SQLPARSE);
  v.SetErrorContext("SELECT SQL statement");
  v.VerifyExpression(t.get(), false, false);
  EvaluateExpression(t.get(), nullptr, nullptr, nullptr, 0);
  if (t->GetIsNull()) return "NULL";
  // The value comes as raw bytes. load copies them into a variable of the wanted type with memcpy,
  // which reads them whatever their alignment.
  const uint8_t* b = t->Value();
  auto load = [&](auto x) {
    std::memcpy(&x, b, sizeof x);
    return x;
  };
  switch (t->GetDataType()) {
    case ftype::String: return t->StringValue();
    // A Boolean is read as a 16-bit value and printed as a number, to compare with SQLite's 0 and
    // 1 results.
    case ftype::Boolean: return TSQLite::Number(load(uint16_t()));
    case ftype::SmallInt: return TSQLite::Number(load(int16_t()));
    case ftype::Word: return TSQLite::Number(load(uint16_t()));
    case ftype::Integer: return TSQLite::Number(load(int32_t()));
    case ftype::LargeInt: return TSQLite::Number(double(load(int64_t())));
    case ftype::Float: return TSQLite::Number(load(double()));
    // Any other type gives "?type" followed by its number, which none of the SQLite expressions
    // here produce, so it shows up as a mismatch.
    default: return "?type " + std::to_string(t->GetDataType());
  }
}

// Doubles each single quote, so it's becomes 'it''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

struct TGen {
  // The seed is fixed, so every run generates the same arguments and a failure can be reproduced.
  std::mt19937 Rng{20261212};
  // Both bounds are inclusive, as uniform_int_distribution's are.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Rng); }
  std::string Text(int maxLen = 8) {
    static const char alphabet[] = "abcxyzAB  x";
    std::string s;
    int n = Int(0, maxLen);
    // sizeof counts the terminating zero, so the highest index is the size minus 2, the final x.
    // The spaces and x letters are there for the TRIM cases.
    for (int i = 0; i < n; ++i) s += alphabet[Int(0, int(sizeof alphabet) - 2)];
    return s;
  }
  std::string Date() {
    char b[16];
    // Days stop at 28, so every year and month gives a real date.
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", Int(1900, 2100), Int(1, 12), Int(1, 28));
    return b;
  }
};

// One function in both dialects: ours(args) and SQLite's, over generated arguments.
struct TPair {
  const char* Name;
  // Returns our expression first and SQLite's second.
  std::function<std::pair<std::string, std::string>(TGen&)> Make;
};

}  // namespace

TEST(EvaluatorAgainstSQLite, FunctionsAgreeOnRandomValues) {
  TSQLite db;
  // A SQLite build without math functions rejects ceil with "ERROR", and the math pairs below are
  // then left out.
  bool math = db.Value("ceil(1.5)") != "ERROR";
  // A text argument: ours as a literal ('' is NULL), SQLite's the same text made NULL when empty.
  auto lit = [](const std::string& s) { return Quote(s); };
  auto sl = [](const std::string& s) { return "NULLIF(" + Quote(s) + ", '')"; };
  // A text result: an empty one is NULL in our dialect.
  auto sr = [](const std::string& e) { return "NULLIF(" + e + ", '')"; };
  // Every lambda draws from the one generator in turn, so the cases produced depend on the order
  // of this list.
  std::vector<TPair> pairs = {
      {"UPPER", [&](TGen& g) { auto s = g.Text(); return std::pair{"UPPER(" + lit(s) + ")", sr("upper(" + sl(s) + ")")}; }},
      {"LOWER", [&](TGen& g) { auto s = g.Text(); return std::pair{"LOWER(" + lit(s) + ")", sr("lower(" + sl(s) + ")")}; }},
      {"LENGTH", [&](TGen& g) { auto s = g.Text(); return std::pair{"LENGTH(" + lit(s) + ")", "IFNULL(length(" + sl(s) + "), 0)"}; }},
      {"SUBSTRING", [&](TGen& g) {
         // Start from 1 to 10 and length from 0 to 10; both dialects count positions from 1.
         auto s = g.Text(); int a = g.Int(1, 10), n = g.Int(0, 10);
         return std::pair{"SUBSTRING(" + lit(s) + " FROM " + std::to_string(a) + " FOR " + std::to_string(n) + ")",
                          sr("substr(" + sl(s) + ", " + std::to_string(a) + ", " + std::to_string(n) + ")")};
       }},
      {"TRIM", [&](TGen& g) { auto s = g.Text(); return std::pair{"TRIM(BOTH 'x' FROM " + lit(s) + ")", sr("trim(" + sl(s) + ", 'x')")}; }},
      {"LTRIM", [&](TGen& g) { auto s = g.Text(); return std::pair{"TRIM(LEADING ' ' FROM " + lit(s) + ")", sr("ltrim(" + sl(s) + ")")}; }},
      {"RTRIM", [&](TGen& g) { auto s = g.Text(); return std::pair{"TRIM(TRAILING ' ' FROM " + lit(s) + ")", sr("rtrim(" + sl(s) + ")")}; }},
      {"REPLACE", [&](TGen& g) {
         auto s = g.Text(); auto f = g.Text(2); auto r = g.Text(3);
         // An empty search text would be '' and so NULL in our dialect, so a one-letter text is
         // used instead.
         if (f.empty()) f = "a";
         // The search and replacement texts go to SQLite plainly quoted rather than through sl,
         // since f is never empty here.
         return std::pair{"REPLACE(" + lit(f) + " WITH " + lit(r) + " IN " + lit(s) + ")",
                          sr("replace(" + sl(s) + ", " + Quote(f) + ", " + Quote(r) + ")")};
       }},
      {"POSITION", [&](TGen& g) {
         auto s = g.Text(); auto f = g.Text(2);
         if (f.empty()) f = "b";
         // instr gives 0 when the text is not found, and IFNULL turns the NULL of an empty s into
         // 0, the answer expected from ours.
         return std::pair{"POSITION(" + lit(f) + " IN " + lit(s) + ")", "IFNULL(instr(" + sl(s) + ", " + Quote(f) + "), 0)"};
       }},
      {"LEFT", [&](TGen& g) { auto s = g.Text(); int n = g.Int(0, 10);
         // The first n characters are substr from 1 for n, and an empty result counts as NULL, as
         // in ours.
         return std::pair{"LEFT(" + lit(s) + " FOR " + std::to_string(n) + ")", sr("substr(" + sl(s) + ", 1, " + std::to_string(n) + ")")}; }},
      {"CONCAT", [&](TGen& g) { auto a = g.Text(), b = g.Text();
         // Each part is made '' if NULL before joining, and an empty whole becomes NULL. Ours is
         // expected to give the same for +.
         return std::pair{lit(a) + " + " + lit(b), sr("IFNULL(" + sl(a) + ", '') || IFNULL(" + sl(b) + ", '')")}; }},
      {"compare text", [&](TGen& g) { auto a = g.Text(3), b = g.Text(3);
         // An empty operand would be NULL in ours, so both become "a" and the comparison gives 0
         // on both sides.
         if (a.empty() || b.empty()) a = b = "a";
         return std::pair{"IF(" + lit(a) + " < " + lit(b) + " THEN 1 ELSE 0)", "(" + Quote(a) + " < " + Quote(b) + ")"}; }},
      {"arithmetic", [&](TGen& g) { int a = g.Int(-1000, 1000), b = g.Int(-1000, 1000), c = g.Int(-50, 50);
         // With |a| at most 1000 and |c| at most 50, the product stays within 50000, and the same
         // text is valid in both dialects.
         std::string e = std::to_string(a) + " * " + std::to_string(c) + " - " + std::to_string(b);
         return std::pair{e, e}; }},
      {"division", [&](TGen& g) { int a = g.Int(-1000, 1000), b = g.Int(-9, 9);
         // SQLite divides two integers as integers, so the left operand is made REAL to compare
         // with ours.
         return std::pair{std::to_string(a) + " / " + std::to_string(b), "CAST(" + std::to_string(a) + " AS REAL) / " + std::to_string(b)}; }},
      {"MOD", [&](TGen& g) { int a = g.Int(-1000, 1000), b = g.Int(-9, 9);
         return std::pair{std::to_string(a) + " MOD " + std::to_string(b), std::to_string(a) + " % " + std::to_string(b)}; }},
      {"ABS", [&](TGen& g) { int a = g.Int(-1000, 1000);
         return std::pair{"ABS(" + std::to_string(a) + ")", "abs(" + std::to_string(a) + ")"}; }},
      // Decimal halves are not exact in binary and the two round them differently: no ties here.
      {"ROUND", [&](TGen& g) { int k = g.Int(-100000, 100000); if (k % 10 == 5 || k % 10 == -5) ++k;
         // A k ending in 5, or in -5 for negatives under C++'s %, is moved by one, so no case lies
         // on a half: 12345 becomes 12.346 and rounds to 12.35, while -12345 becomes -12.344 and
         // rounds to -12.34.
         double x = k / 1000.0; int d = 2;
         // x is written out with Number for both sides, so both engines read the same digits.
         std::string xs = TSQLite::Number(x);
         return std::pair{"ROUND(" + xs + " TO " + std::to_string(d) + ")", "round(" + xs + ", " + std::to_string(d) + ")"}; }},
      {"EXTRACT", [&](TGen& g) { auto d = g.Date();
         static const char* ours[] = {"YEAR", "MONTH", "DAY", "DAYOFYEAR"};
         static const char* theirs[] = {"%Y", "%m", "%d", "%j"};
         // i picks the same field for both sides.
         int i = g.Int(0, 3);
         // strftime yields zero-padded text, which the cast turns into an integer: %j for
         // 2000-02-01 gives "032", read as 32.
         return std::pair{"EXTRACT(" + std::string(ours[i]) + " FROM CAST(" + Quote(d) + " AS DATE))",
                          "CAST(strftime('" + std::string(theirs[i]) + "', " + Quote(d) + ") AS INTEGER)"}; }},
      {"DAYOFWEEK", [&](TGen& g) { auto d = g.Date();
         // strftime %w counts Sunday as 0. (w + 6) % 7 + 1 turns Sunday 0 into 7 and Monday 1 into
         // 1, the Monday-first numbering expected from ours.
         return std::pair{"EXTRACT(DAYOFWEEK FROM CAST(" + Quote(d) + " AS DATE))",
                          "(CAST(strftime('%w', " + Quote(d) + ") AS INTEGER) + 6) % 7 + 1"}; }},
      {"date difference", [&](TGen& g) { auto a = g.Date(), b = g.Date();
         // For whole dates the julianday difference is whole: 2000-03-01 minus 2000-02-28 gives 2,
         // across the leap day.
         return std::pair{"CAST(" + Quote(a) + " AS DATE) - CAST(" + Quote(b) + " AS DATE)",
                          "CAST(julianday(" + Quote(a) + ") - julianday(" + Quote(b) + ") AS INTEGER)"}; }},
      {"date plus days", [&](TGen& g) { auto a = g.Date(); int n = g.Int(-400, 400);
         // Ours is cast to VARCHAR(10) to get YYYY-MM-DD text. SQLite's modifier needs an explicit
         // "+", while to_string already puts "-" before a negative n.
         return std::pair{"CAST(CAST(" + Quote(a) + " AS DATE) + " + std::to_string(n) + " AS VARCHAR(10))",
                          "date(" + Quote(a) + ", '" + (n >= 0 ? "+" : "") + std::to_string(n) + " days')"}; }},
  };
  if (math) {
    // x has two decimals and lies between -1000 and 1000.
    pairs.push_back({"CEILING", [&](TGen& g) { double x = g.Int(-100000, 100000) / 100.0; std::string xs = TSQLite::Number(x);
                       return std::pair{"CEILING(" + xs + ")", "ceil(" + xs + ")"}; }});
    pairs.push_back({"FLOOR", [&](TGen& g) { double x = g.Int(-100000, 100000) / 100.0; std::string xs = TSQLite::Number(x);
                       return std::pair{"FLOOR(" + xs + ")", "floor(" + xs + ")"}; }});
    pairs.push_back({"SQRT", [&](TGen& g) { int x = g.Int(0, 100000);
                       return std::pair{"SQRT(" + std::to_string(x) + ")", "sqrt(" + std::to_string(x) + ")"}; }});
    // A negative y gives fractions, such as 2 to the power -3 giving 0.125.
    pairs.push_back({"POWER", [&](TGen& g) { int x = g.Int(1, 20), y = g.Int(-3, 6);
                       return std::pair{"POWER(" + std::to_string(x) + " TO " + std::to_string(y) + ")",
                                        "power(" + std::to_string(x) + ", " + std::to_string(y) + ")"}; }});
  }
  TGen g;
  int compared = 0;
  for (const TPair& p : pairs) {
    for (int i = 0; i < 200; ++i) {
      auto [ours, theirs] = p.Make(g);
      std::string a;
      try {
        a = Ours(ours);
      } catch (const std::exception& e) {
        ADD_FAILURE() << p.Name << ": " << ours << " raised " << e.what();
        continue;
      }
      std::string b = db.Value(theirs);
      // An "ERROR" from SQLite means the generated case itself is malformed, so the whole test
      // stops.
      ASSERT_NE(b, "ERROR") << theirs;
      EXPECT_EQ(a, b) << p.Name << ": " << ours << "  vs  " << theirs;
      ++compared;
    }
  }
  // Every case must have been compared, so a case skipped after a throw makes this check fail as
  // well.
  EXPECT_EQ(compared, int(pairs.size()) * 200);
}

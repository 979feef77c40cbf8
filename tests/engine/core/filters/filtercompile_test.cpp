// Filter compilation: folded constants, prefix comparisons, case-insensitive marks, and the tree
// tests and rewrites.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/filters/filtercompile.h"
#include "tests/engine/core/eval_test_support.h"
#include "tests/engine/core/expr_test_support.h"

using namespace trelsa;
using TEvalRecord = evaltest::TRecord;

namespace {

// Parses the text with the test fields, then compiles it against an empty record, so constants
// fold but no field value is known; caseInsensitive and noPartialMatch go straight through as the
// filter's options, and the result is a separate tree from the parsed one.
TExpTokenTree Compile(const std::string& text, bool caseInsensitive = false,
                      bool noPartialMatch = false) {
  TExpTokenTree parsed = evaltest::Parse(text, true);
  TEvalRecord none;
  return TExpTokenTree(CompileFilterTokens(parsed.get(), &none, TEvalRecord::FieldValue, 0,
                                           caseInsensitive, noPartialMatch));
}

// Evaluates the compiled tree against one record and reads the root's value as a 2-byte boolean;
// any nonzero value counts as passing.
bool Passes(TExpToken* compiled, TEvalRecord& r) {
  EvaluateExpression(compiled, nullptr, &r, TEvalRecord::FieldValue, 0);
  uint16_t v;
  std::memcpy(&v, compiled->Value(), 2);
  return v != 0;
}

// Record whose field 1 holds the given text, or is NULL when name is null.
TEvalRecord WithName(const char* name) {
  TEvalRecord r;
  if (name) r.SetText(1, name);
  else r.SetNull(1);
  return r;
}

}  // namespace

TEST(FilterCompileTest, TrailingWildcardBecomesPrefixComparison) {
  TExpTokenTree t = Compile("Name = 'Smi*'");
  EXPECT_EQ(t->GetTokenType(), etCOMPARE);
  // The trailing '*' is stripped: the constant becomes 'Smi' with partial length 3, so only the
  // first 3 bytes are compared; the data size of 4 is one more than the 3 characters.
  EXPECT_EQ(t->GetPartialLength(), 3);
  EXPECT_EQ(t->GetRightExpToken()->StringValue(), "Smi");
  EXPECT_EQ(t->GetRightExpToken()->GetDataSize(), 4);
  // 'Smi' passes because its 3 prefix bytes match; 'Sm' is too short, 'smith' differs in case, and
  // NULL never matches a prefix.
  for (auto [name, expected] : {std::pair<const char*, bool>{"Smith", true}, {"Smi", true},
                                {"Sm", false}, {"smith", false}, {nullptr, false}}) {
    TEvalRecord r = WithName(name);
    EXPECT_EQ(Passes(t.get(), r), expected) << (name ? name : "NULL");
  }
  // With noPartialMatch the asterisk stays a literal character: partial length 0, and only the
  // exact text 'Smi*' passes.
  TExpTokenTree whole = Compile("Name = 'Smi*'", false, true);
  EXPECT_EQ(whole->GetTokenType(), etCOMPARE);
  EXPECT_EQ(whole->GetPartialLength(), 0);
  EXPECT_EQ(whole->GetRightExpToken()->StringValue(), "Smi*");
  TEvalRecord smith = WithName("Smith"), literal = WithName("Smi*");
  EXPECT_FALSE(Passes(whole.get(), smith));
  EXPECT_TRUE(Passes(whole.get(), literal));
}

TEST(FilterCompileTest, OnlyWildcardsMatchEverythingOrNothing) {
  TExpTokenTree all = Compile("Name = '*'");
  TExpTokenTree none = Compile("Name <> '**'");
  TExpTokenTree likeAll = Compile("Name LIKE '%'");
  // A lone wildcard folds to a constant on the left, so the answer is the same for every record,
  // NULL and empty names included; '**' under <> fails everywhere.
  EXPECT_EQ(all->GetTokenType(), etBINARY);
  EXPECT_EQ(all->GetLeftExpToken()->GetTokenType(), etCONST);
  for (const char* name : {"Smith", "", static_cast<const char*>(nullptr)}) {
    TEvalRecord r = WithName(name);
    EXPECT_TRUE(Passes(all.get(), r));
    EXPECT_FALSE(Passes(none.get(), r));
    EXPECT_TRUE(Passes(likeAll.get(), r));
  }
}

TEST(FilterCompileTest, LikeWithOnlyATrailingPercentBecomesAComparison) {
  TExpTokenTree t = Compile("Name LIKE 'Sm%'");
  EXPECT_EQ(t->GetTokenType(), etCOMPARE);
  // LIKE 'Sm%' becomes a prefix equality of length 2 with its LIKE arguments dropped, and NOT LIKE
  // becomes <>.
  EXPECT_EQ(t->GetTokenOperator(), eoEQ);
  EXPECT_EQ(t->GetPartialLength(), 2);
  EXPECT_EQ(t->ArgumentCount(), 0u);
  TExpTokenTree notLike = Compile("Name NOT LIKE 'Sm%'");
  EXPECT_EQ(notLike->GetTokenOperator(), eoNE);
  TEvalRecord smith = WithName("Smith"), jones = WithName("Jones"), null = WithName(nullptr);
  EXPECT_TRUE(Passes(t.get(), smith));
  EXPECT_FALSE(Passes(t.get(), jones));
  // NULL fails the prefix equality but passes NOT LIKE, because after the rewrite to <> a NULL
  // counts as not equal.
  EXPECT_FALSE(Passes(t.get(), null));
  EXPECT_FALSE(Passes(notLike.get(), smith));
  EXPECT_TRUE(Passes(notLike.get(), null));
  // A '_', a leading '%' or a '%' in the middle keeps the general pattern match as an extended
  // binary token.
  for (const char* text : {"Name LIKE 'S_m%'", "Name LIKE '%mith'", "Name LIKE 'S%h'"}) {
    EXPECT_EQ(Compile(text)->GetTokenType(), etEXTBINARY) << text;
  }
  // An escaped '%' before the wildcard stays a literal '%'.
  TExpTokenTree escaped = Compile("Name LIKE 'ab!%%' ESCAPE '!'");
  ASSERT_EQ(escaped->GetTokenType(), etCOMPARE);
  // With escape '!', 'ab!%%' yields prefix 'ab%': the escaped '%' is a literal third character, so
  // 'ab%cd' passes and 'abcd' fails.
  EXPECT_EQ(escaped->GetPartialLength(), 3);
  EXPECT_EQ(escaped->GetRightExpToken()->StringValue(), "ab%");
  TEvalRecord lit = WithName("ab%cd"), other = WithName("abcd");
  EXPECT_TRUE(Passes(escaped.get(), lit));
  EXPECT_FALSE(Passes(escaped.get(), other));
}

TEST(FilterCompileTest, CaseInsensitiveMarks) {
  // UPPER on both sides marks the comparison case-insensitive, and UPPER('smith') folds to the
  // constant 'SMITH'.
  TExpTokenTree t = Compile("UPPER(Name) = UPPER('smith')");
  EXPECT_TRUE(t->GetCaseInsensitive());
  EXPECT_EQ(t->GetRightExpToken()->GetTokenType(), etCONST);
  EXPECT_EQ(t->GetRightExpToken()->StringValue(), "SMITH");
  // An IN list is marked only when every item is wrapped in UPPER; a plain item, or LOWER on the
  // other side, leaves the mark off.
  EXPECT_TRUE(Compile("UPPER(Name) IN (UPPER('a'), UPPER('b'))")->GetCaseInsensitive());
  EXPECT_FALSE(Compile("UPPER(Name) IN (UPPER('a'), 'b')")->GetCaseInsensitive());
  EXPECT_FALSE(Compile("UPPER(Name) = LOWER('a')")->GetCaseInsensitive());
  // The filter's own option makes a whole-text comparison case-insensitive.
  TExpTokenTree ci = Compile("Name = 'smith'", true);
  EXPECT_EQ(ci->GetTokenType(), etCOMPARE);
  EXPECT_TRUE(ci->GetCaseInsensitive());
  EXPECT_EQ(ci->GetPartialLength(), 0);
  TEvalRecord smith = WithName("SMITH");
  // With the mark, the record's 'SMITH' matches the lower-case constant.
  EXPECT_TRUE(Passes(ci.get(), smith));
}

TEST(FilterCompileTest, ConstantsFoldIntoTheFieldType) {
  // 10 / 4 folds to 2.5 and is stored as an 8-byte Float constant, so the fraction is not lost.
  TExpTokenTree t = Compile("Price > 10 / 4");
  const TExpToken* c = t->GetRightExpToken();
  ASSERT_EQ(c->GetTokenType(), etCONST);
  EXPECT_EQ(c->GetDataType(), ftype::Float);
  double v;
  std::memcpy(&v, c->Value(), 8);
  EXPECT_EQ(v, 2.5);

  // 70000 - 69999 = 1 fits a SmallInt, so the folded constant takes that type and is not marked
  // invalid.
  TExpTokenTree exact = Compile("Small = 70000 - 69999");
  EXPECT_EQ(exact->GetRightExpToken()->GetDataType(), ftype::SmallInt);
  EXPECT_FALSE(exact->GetRightExpToken()->GetInvalidValue());

  // With no field the whole expression folds to one Boolean constant; NOT (1 = 2) is true, stored
  // as 1.
  TExpTokenTree noField = Compile("NOT (1 = 2)");
  EXPECT_EQ(noField->GetTokenType(), etCONST);
  EXPECT_EQ(noField->GetDataType(), ftype::Boolean);
  uint16_t b;
  std::memcpy(&b, noField->Value(), 2);
  EXPECT_EQ(b, 1);
}

// Constants that the field's type cannot hold keep their own type, so the record-by-record
// answer is exact: a clamped 32,767 or a truncated 1 would match wrongly.
TEST(FilterCompileTest, ConstantsThatDoNotFitCompareExactly) {
  struct Case {
    const char* Text;
    int64_t FieldValue;
    bool Expected;
  } cases[] = {
      {"Small = 70000", 32767, false}, {"Small < 70000", 32767, true},
      {"Small > 70000", 32767, false}, {"Small <> 70000", 32767, true},
      {"Small >= -70000", -32768, true},
      {"Qty = 1.9", 1, false},         {"Qty > 1.9", 2, true},
      {"Qty > 1.9", 1, false},         {"Qty <= 1.9", 1, true},
      {"Qty IN (1.5, 2)", 1, false},   {"Qty BETWEEN 0.5 AND 1.5", 1, true},
      {"W = -1", 65535, false},        {"W > -1", 0, true},
  };
  // W = -1 with 65535 is the unsigned case: -1 read as a 16-bit Word would be 65535 and match, so
  // the constant must keep its signed type.
  for (const Case& c : cases) {
    TExpTokenTree t = Compile(c.Text);
    TEvalRecord r;
    // The same number goes into fields 2, 8 and 10 as Integer, SmallInt and Word, so whichever
    // field a case names reads that value.
    r.SetInt(2, ftype::Integer, c.FieldValue);
    r.SetInt(8, ftype::SmallInt, c.FieldValue);
    r.SetInt(10, ftype::Word, c.FieldValue);
    EXPECT_EQ(Passes(t.get(), r), c.Expected) << c.Text << " with " << c.FieldValue;
  }
  TExpTokenTree t = Compile("Small = 70000");
  // 70000 cannot be a SmallInt, so the constant is flagged invalid and carries another type.
  EXPECT_TRUE(t->GetRightExpToken()->GetInvalidValue());
  EXPECT_NE(t->GetRightExpToken()->GetDataType(), ftype::SmallInt);
}

TEST(FilterCompileTest, FieldFreeCaseConditionsKeepTheirItems) {
  // The condition 1 = 1 folds, but the CASE must keep its THEN item so Name still comes from each
  // record.
  TExpTokenTree t = Compile("CASE WHEN 1 = 1 THEN Name ELSE 'x' END = 'Smith'");
  TEvalRecord smith = WithName("Smith");
  EXPECT_TRUE(Passes(t.get(), smith));
  // NULLIF(Qty, 3) with Qty 4 yields 4, so its field argument also survives compilation.
  TExpTokenTree n = Compile("NULLIF(Qty, 3) = 4");
  TEvalRecord r;
  r.SetInt(2, ftype::Integer, 4);
  EXPECT_TRUE(Passes(n.get(), r));
}

TEST(FilterCompileTest, InputTreeIsUnchanged) {
  TExpTokenTree parsed = evaltest::Parse("Name = 'Smi*' AND Qty > 1 + 1", true);
  // Deep copy taken before compiling and compared afterwards, proving compilation leaves its input
  // alone.
  TExpTokenTree before(CopyExpTokens(parsed.get()));
  TEvalRecord none;
  TExpTokenTree compiled(CompileFilterTokens(parsed.get(), &none, TEvalRecord::FieldValue, 0, false, false));
  EXPECT_TRUE(CompareExpTokens(parsed.get(), before.get()));
  // The compiled child points back at the compiled root, so parent links in the new tree refer to
  // the new tree.
  EXPECT_EQ(compiled->GetLeftExpToken()->GetUpperExpToken(), compiled.get());
}

TEST(FilterCompileTest, PrefixPatterns) {
  struct Case {
    const char* Pattern;
    char Wildcard;
    char Escape;
    bool Expected;
  } cases[] = {
      {"abc*", '*', 0, true},   {"ab**", '*', 0, true},   {"*", '*', 0, true},
      {"**", '*', 0, true},     {"*abc", '*', 0, false},  {"ab*c", '*', 0, false},
      {"a*b*", '*', 0, false},  {"", '*', 0, false},      {"abc", '*', 0, false},
      {"a*", '*', 0, true},     {"ab!%%", '%', '!', true}, {"ab!%", '%', '!', false},
      {"ab%", '%', '!', true},  {"a%b%", '%', '!', false},
  };
  // Only wildcards at the very end make a prefix pattern: '*' and '**' count; '*abc', 'ab*c',
  // 'a*b*', the empty string and a pattern with no wildcard do not; '!%' is an escaped literal, so
  // 'ab!%' has no wildcard left.
  for (const Case& c : cases)
    EXPECT_EQ(IsPrefixPattern(c.Pattern, c.Wildcard, c.Escape), c.Expected) << c.Pattern;
}

TEST(FilterCompileTest, TreeTests) {
  struct Case {
    const char* Text;
    bool Field, Constant, Not, Aggregate, NonAggregateField;
  } cases[] = {
      {"Qty > 1", true, true, false, false, true},
      {"NOT (Qty > 1)", true, true, true, false, true},
      {"-Qty > 1", true, true, false, false, true},
      {"SUM(Qty) > 1", true, true, false, true, false},
      {"SUM(Qty) > Price", true, false, false, true, true},
      {"UPPER(Name) = 'A'", true, true, false, false, true},
  };
  for (const Case& c : cases) {
    TExpTokenTree parsed = evaltest::Parse(c.Text, false);
    EXPECT_EQ(ContainsFieldToken(parsed.get()), c.Field) << c.Text;
    EXPECT_EQ(ContainsConstant(parsed.get()), c.Constant) << c.Text;
    // Unary minus in '-Qty' is not a NOT, so only the NOT case reports the operator.
    EXPECT_EQ(ContainsNotOperator(parsed.get()), c.Not) << c.Text;
    // In 'SUM(Qty) > 1' the only field sits inside the aggregate; comparing with Price adds a
    // field outside it and removes the constant.
    EXPECT_EQ(ContainsAggregate(parsed.get()), c.Aggregate) << c.Text;
    EXPECT_EQ(ContainsNonAggregateField(parsed.get()), c.NonAggregateField) << c.Text;
    EXPECT_FALSE(ContainsTextSearch(parsed.get()));
  }
}

TEST(FilterCompileTest, Rewrites) {
  TExpTokenTree t = evaltest::Parse("5 < Price", true);
  // Mirroring puts the field on the left: 5 < Price becomes Price > 5, while an equality keeps its
  // operator and only swaps sides.
  FlipComparison(t.get());
  EXPECT_EQ(exprtest::Dump(t.get()), "(> Price 5)");
  TExpTokenTree eq = evaltest::Parse("5 = Price", true);
  FlipComparison(eq.get());
  EXPECT_EQ(eq->GetTokenOperator(), eoEQ);
  EXPECT_EQ(eq->GetLeftExpToken()->GetFieldName(), "Price");

  TExpTokenTree both = evaltest::Parse("(Qty > 1) AND (Price < 2)", true);
  TExpToken* a = both->GetLeftExpToken()->GetLeftExpToken();   // Qty
  TExpToken* b = both->GetRightExpToken()->GetRightExpToken();  // 2
  // Tokens in different branches trade places, each taking the other's slot under the other's
  // parent.
  ExchangeTokens(a, b);
  EXPECT_EQ(exprtest::Dump(both.get()), "(AND (> 2 1) (< Price Qty))");
  TExpToken* l = both->GetLeftExpToken()->GetLeftExpToken();
  TExpToken* r = both->GetLeftExpToken()->GetRightExpToken();
  // Siblings under one parent swap too, turning (> 2 1) into (> 1 2).
  ExchangeTokens(l, r);  // siblings
  EXPECT_EQ(exprtest::Dump(both.get()), "(AND (> 1 2) (< Price Qty))");

  TExpToken* tree = nullptr;
  // On an empty tree CombineWithAnd adopts the expression as the root; the second call wraps both
  // under a new Boolean AND node.
  CombineWithAnd(tree, evaltest::Parse("Qty > 1", true).release());
  EXPECT_EQ(exprtest::Dump(tree), "(> Qty 1)");
  CombineWithAnd(tree, evaltest::Parse("Qty < 9", true).release());
  EXPECT_EQ(exprtest::Dump(tree), "(AND (> Qty 1) (< Qty 9))");
  EXPECT_EQ(tree->GetDataType(), ftype::Boolean);
  TEvalRecord r5;
  r5.SetInt(2, ftype::Integer, 5);
  EXPECT_TRUE(Passes(tree, r5));
  // The combined tree owns both released parse trees, so this one call frees them all.
  FreeExpTokens(tree);
}

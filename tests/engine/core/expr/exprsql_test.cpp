// Expression trees rendered back as SQL text.
#include <gtest/gtest.h>

#include "engine/core/expr/exprsql.h"
#include "engine/core/expr/exprverifier.h"
#include "tests/engine/core/expr_test_support.h"

using namespace trelsa;

namespace {

// Every Render call parses with all of these flags, so the cases below can mix aggregates,
// qualified names, parameters and the extended predicates.
constexpr TParseOptions SqlOptions = pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates |
                                     pmAllowParameters | pmAllowTableQualifier;

// Parses the text with the SQL setup, optionally runs the verifier over the tree, then renders the
// tree back to SQL text.
std::string Render(const std::string& text, bool verify = false) {
  TExpressionParser p(nullptr);
  exprtest::SetupSQL(p);
  TExpTokenTree tree(exprtest::ParseWhole(p, text, SqlOptions));
  // Verification is optional because only the CAST cases need the type the verifier gives the
  // node; the other cases render from literals alone.
  if (verify) {
    TExpressionVerifier v(nullptr);
    v.VerifyExpression(tree.get(), false, true);
  }
  // Seeding the output means every expectation also proves that ExpressionToSQL replaces the
  // string instead of appending to it.
  std::string out = "leftover";
  ExpressionToSQL(tree.get(), out);
  return out;
}

}  // namespace

// The expected texts show what rendering drops: operators get single spaces, grouping parentheses
// vanish, ESCAPE is left out, FROM and FOR become commas, and IS NOT NULL keeps a trailing space.
TEST(ExpressionToSQL, RendersTreesFromTheirLiterals) {
  struct Case {
    const char* Text;
    const char* Sql;
  } cases[] = {
      {"A = 1 AND B = 2", "A = 1 AND B = 2"},
      {"A=1 AND B=2", "A = 1 AND B = 2"},
      {"(A = 1 OR B = 2) AND C = 3", "A = 1 OR B = 2 AND C = 3"},
      {"X IN (1, 2, 3)", "X IN (1 , 2 , 3)"},
      {"X NOT IN (1,2)", "X NOT IN (1 , 2)"},
      {"X BETWEEN 1 AND 5", "X BETWEEN 1 AND 5"},
      {"X LIKE 'a%' ESCAPE '!'", "X LIKE 'a%' '!'"},
      {"UPPER(Name)", "UPPER(Name)"},
      {"EXTRACT(YEAR FROM D)", "EXTRACT(YEAR,D)"},
      {"TRIM(LEADING 'x' FROM Name)", "TRIM(LEADING 'x',Name)"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name,2,3)"},
      {"NOT A = 1", "NOT A = 1"},
      {"-A * 2", "-A * 2"},
      {"A IS NOT NULL", "A IS NOT NULL "},
      {"T.Name <> 'x'", "T.Name <> 'x'"},
      {"COUNT(*)", "COUNT(*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.Text), c.Sql) << c.Text;
}

TEST(ExpressionToSQL, CastNamesTheTypeOfTheNode) {
  EXPECT_EQ(Render("CAST(Qty AS CHAR(10))", true), "CAST(Qty,CHAR(10))");
  // The scale comes out as written but the precision does not, so DECIMAL(10, 2) renders as
  // DECIMAL(0,2).
  EXPECT_EQ(Render("CAST(Qty AS DECIMAL(10, 2))", true), "CAST(Qty,DECIMAL(0,2))");
}

// The nil tree shows the seeded text is cleared; the bare constant node, which has no literal,
// also yields nothing.
TEST(ExpressionToSQL, EmptyTextsForNilTreesAndFoldedConstants) {
  std::string out = "leftover";
  ExpressionToSQL(nullptr, out);
  EXPECT_EQ(out, "");
  TExpToken folded;
  folded.SetTokenType(etCONST);
  ExpressionToSQL(&folded, out);
  EXPECT_EQ(out, "");
}

// An IN sub-select node holds the sub-select's text as the literal of its second argument; the
// rendering puts it back between the parentheses it was written in.
TEST(ExpressionToSQL, SubSelectsKeepTheirParentheses) {
  struct Case {
    TExpOperator Op;
    const char* Literal;
    const char* Sql;
  } cases[] = {
      {eoSUBIN, "IN", "cust IN (SELECT id FROM c WHERE id < 10)"},
      {eoNOTSUBIN, "NOT IN", "cust NOT IN (SELECT id FROM c WHERE id < 10)"},
  };
  for (const auto& c : cases) {
    TExpTokenTree node(new TExpToken());
    node->SetTokenType(etEXTBINARY);
    node->SetTokenOperator(c.Op);
    // The node's literal supplies the operator text placed between the outer operand and the
    // parenthesised sub-select.
    node->SetTokenLiteral(c.Literal);
    auto* outer = new TExpToken();
    outer->SetTokenType(etFIELD);
    outer->SetTokenLiteral("cust");
    node->SetArgumentExpToken(0, outer);
    auto* column = new TExpToken();
    column->SetTokenType(etFIELD);
    // This field node only carries the sub-select text as its literal; rendering wraps that text
    // in parentheses.
    column->SetTokenLiteral("SELECT id FROM c WHERE id < 10");
    node->SetArgumentExpToken(1, column);
    std::string out;
    ExpressionToSQL(node.get(), out);
    EXPECT_EQ(out, c.Sql);
  }
}

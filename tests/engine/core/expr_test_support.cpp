// Helpers of the expression tests.
#include "tests/engine/core/expr_test_support.h"

#include <stdexcept>

namespace exprtest {

using namespace trelsa;

TExpToken* ParseWhole(TExpressionParser& p, const std::string& text, TParseOptions options) {
  p.SetExpression(text, 1, 1);
  p.NextToken();
  TExpTokenTree tree(p.ParseExpression1(options));
  // A token kind other than 0 after the parse means text was left over. That is an error here, not
  // a silently ignored tail.
  if (p.GetToken() != 0) throw std::runtime_error("text left after the expression: " + text);
  // The tree is released to the caller only after the leftover check has passed.
  return tree.release();
}

// Dump builds the text form recursively, depth first. For example, a unary minus over the field
// Qty dumps as "(- Qty)". Any unary operator that is neither NOT nor minus prints as "+", and a
// token type not listed here prints as "?".
std::string Dump(const TExpToken* t) {
  if (!t) return "nil";
  switch (t->GetTokenType()) {
    case etBINARY:
    case etCOMPARE:
      return "(" + t->GetTokenLiteral() + " " + Dump(t->GetLeftExpToken()) + " " +
             Dump(t->GetRightExpToken()) + ")";
    case etUNARY: {
      std::string op = t->GetTokenOperator() == eoNOT     ? "NOT"
                       : t->GetTokenOperator() == eoMINUS ? "-"
                                                          : "+";
      return "(" + op + " " + Dump(t->GetLeftExpToken()) + ")";
    }
    case etEXTBINARY:
    case etFUNC: {
      std::string s = "(" + t->GetTokenLiteral();
      for (const TExpToken* a : t->ArgumentExpTokens()) s += " " + Dump(a);
      return s + ")";
    }
    case etFIELD:
      return t->GetSourceAlias().empty() ? t->GetFieldName()
                                         : t->GetSourceAlias() + "." + t->GetFieldName();
    case etCONST:
      // Only a constant with empty literal text that is also flagged null prints as "<null>". Any
      // other constant prints its literal.
      return t->GetTokenLiteral().empty() && t->GetIsNull() ? "<null>" : t->GetTokenLiteral();
    default:
      return "?";
  }
}

}  // namespace exprtest

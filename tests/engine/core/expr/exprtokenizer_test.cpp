// Scanning of expression text: token kinds, values, comments, positions and the scan errors.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/expr/exprtokenizer.h"
#include "tests/engine/core/expr_test_support.h"

using namespace trelsa;
using exprtest::CatchEngineError;

namespace {

// One scanned token as the tests see it: kind, the text as written, the value with quoting
// removed, and the position the tokenizer reports.
struct TScanned {
  char Kind;
  std::string Literal;
  std::string Value;
  int32_t Line;
  int32_t Column;
};

// The error code and context set here are what the scan errors carry, which is why their messages
// end in "in filter expression"; scanning stops when NextToken returns 0.
std::vector<TScanned> Scan(const std::string& text, int32_t line = 1, int32_t column = 1) {
  TExpressionTokenizer t(nullptr);
  t.SetErrorCode(TRELSA_INVALIDFILTER);
  t.SetErrorContext("filter expression");
  t.SetExpression(text, line, column);
  std::vector<TScanned> out;
  while (t.NextToken() != 0)
    out.push_back({t.GetToken(), t.TokenLiteralString(), t.TokenAsString(), t.GetCurLine(),
                   t.GetCurColumn()});
  return out;
}

// Writes kinds below 32 as number:literal and any other kind, a single punctuation character, as
// its literal alone.
std::string Kinds(const std::vector<TScanned>& tokens) {
  std::string s;
  for (const auto& t : tokens) {
    if (!s.empty()) s += ' ';
    s += t.Kind < 32 ? std::to_string(int(t.Kind)) + ":" + t.Literal : t.Literal;
  }
  return s;
}

}  // namespace

// The cases pin token borders: identifiers may hold !, $ and @; a minus after a number is its own
// token; "1.2.3" stays one number while ".5.6" splits at its second point; "<>" is two tokens; a
// lone # is still a token; a byte above 127 can start an identifier.
TEST(ExprTokenizer, TokenKindsAndTheirText) {
  struct Case {
    const char* Text;
    const char* Expected;  // kind:literal for kinds 0-7, the character itself otherwise
  } cases[] = {
      {"a.b", "1:a . 1:b"},
      {"Name! x$1 _a@b", "1:Name! 1:x$1 1:_a@b"},
      {"12-3", "6:12 - 6:3"},
      {"1e-3 1.5 1.2.3", "7:1e-3 7:1.5 7:1.2.3"},
      {".5 5. 5.e", "7:.5 7:5. 7:5.e"},
      {".5.6", "7:.5 7:.6"},
      {"#65 # x", "5:#65 5:# 1:x"},
      {"[my field] \"q\"\"d\" 'It''s' ''", "2:[my field] 4:\"q\"\"d\" 3:'It''s' 3:''"},
      {"a<>b", "1:a < > 1:b"},
      {"?(*),", "? ( * ) ,"},
      {"\xC4rger=1", "1:\xC4rger = 6:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Kinds(Scan(c.Text)), c.Expected) << c.Text;
}

// Values drop the outer quotes or brackets and fold a doubled quote to one, even inside brackets,
// so [a''b] gives a'b.
TEST(ExprTokenizer, ValuesOfQuotedTokens) {
  auto tokens = Scan("[my field] \"q\"\"d\" 'It''s' '' [a''b]");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0].Value, "my field");
  EXPECT_EQ(tokens[1].Value, "q\"d");
  EXPECT_EQ(tokens[2].Value, "It's");
  EXPECT_EQ(tokens[3].Value, "");
  EXPECT_EQ(tokens[4].Value, "a'b");
}

TEST(ExprTokenizer, CommentsAndLinePositions) {
  auto tokens = Scan("a--comment\r\n= 1 /* two\nlines */ b\n\n  c");
  ASSERT_EQ(Kinds(tokens), "1:a = 6:1 1:b 1:c");
  EXPECT_EQ(tokens[0].Line, 1);
  EXPECT_EQ(tokens[1].Line, 2);
  EXPECT_EQ(tokens[1].Column, 1);
  EXPECT_EQ(tokens[2].Column, 3);
  EXPECT_EQ(tokens[3].Line, 3);
  EXPECT_EQ(tokens[3].Column, 10);
  EXPECT_EQ(tokens[4].Line, 5);
  EXPECT_EQ(tokens[4].Column, 3);
}

// The given column shifts only the first line: x at 10, y at 12, then z after the break restarts
// at column 1.
TEST(ExprTokenizer, ColumnOffsetAppliesToTheFirstLineOnly) {
  auto tokens = Scan("x y\nz", 4, 10);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].Line, 4);
  EXPECT_EQ(tokens[0].Column, 10);
  EXPECT_EQ(tokens[1].Column, 12);
  EXPECT_EQ(tokens[2].Line, 5);
  EXPECT_EQ(tokens[2].Column, 1);
}

// CheckTokenSymbol matches only an unquoted identifier, ignoring case; a bracketed name still
// counts as a symbol but not as a keyword, and a quoted string is matched through
// CheckTokenString, also ignoring case.
TEST(ExprTokenizer, KeywordTestsSeeOnlyPlainIdentifiers) {
  TExpressionTokenizer t(nullptr);
  t.SetExpression("select [SELECT] 'select'");
  t.NextToken();
  EXPECT_TRUE(t.CheckTokenSymbol("SELECT"));
  EXPECT_TRUE(t.TokenIsSymbol());
  t.NextToken();
  EXPECT_FALSE(t.CheckTokenSymbol("SELECT"));
  EXPECT_TRUE(t.TokenIsSymbol());
  t.NextToken();
  EXPECT_FALSE(t.CheckTokenSymbol("select"));
  EXPECT_TRUE(t.CheckTokenString("SELECT"));
  EXPECT_TRUE(t.TokenIsString());
}

TEST(ExprTokenizer, MarkedTextsAndSavedTokens) {
  TExpressionTokenizer t(nullptr);
  t.SetExpression("SELECT a\r\n + b FROM x");
  t.NextToken();
  // Marks are taken at SELECT for the statement, then at a for both the expression and the saved
  // token.
  t.MarkStatement();
  t.NextToken();
  t.MarkExpression();
  t.MarkSaveToken();
  t.NextToken();  // +
  t.NextToken();  // b
  // The saved-token text runs from a through the current token b, with the line break kept.
  EXPECT_EQ(t.SaveTokenLiteralString(), "a\r\n + b");
  t.NextToken();  // FROM
  // After FROM is read, the expression and statement texts both end at b; the expression text
  // folds the line break and spaces to one space, while the statement text keeps them.
  EXPECT_EQ(t.ExpressionAsString(), "a + b");
  EXPECT_EQ(t.StatementAsString(), "SELECT a\r\n + b");
  std::unique_ptr<TExpToken> node(t.GetNewExpToken());
  EXPECT_EQ(node->GetTokenLiteral(), "a\r\n + b FROM");
  EXPECT_EQ(node->GetLine(), 1);
  EXPECT_EQ(node->GetColumn(), 8);
}

// An open block comment is reported at the token before it, with the found text running from there
// to the end; brackets and quotes are reported at their opening character, with the scanned text
// minus its last character, so [abc gives [ab and a lone [ gives nothing.
TEST(ExprTokenizer, ScanErrors) {
  struct Case {
    const char* Text;
    const char* Message;
    int32_t Line, Column;
  } cases[] = {
      {"a /* open", "Expected / but instead found a /* open in filter expression", 1, 1},
      {"x = a /* open\n  and on", "Expected / but instead found a /* open\n  and on in filter expression", 1, 5},
      {"[abc", "Expected ] but instead found [ab in filter expression", 1, 1},
      {"[", "Expected ] but instead found  in filter expression", 1, 1},
      {"x = 'abc\nd'", "Expected ' but instead found 'ab in filter expression", 1, 5},
      {"x = \"ab", "Expected \" but instead found \"a in filter expression", 1, 5},
  };
  for (const auto& c : cases) {
    auto e = CatchEngineError([&] { Scan(c.Text); });
    ASSERT_TRUE(e.Raised) << c.Text;
    EXPECT_EQ(e.Code, TRELSA_INVALIDFILTER);
    EXPECT_EQ(e.Message, c.Message) << c.Text;
    EXPECT_EQ(e.Line, c.Line) << c.Text;
    EXPECT_EQ(e.Column, c.Column) << c.Text;
  }
}

TEST(ExprTokenizer, ErrorFormsOfTheCurrentToken) {
  TExpressionTokenizer t(nullptr);
  // Here the errors carry the SQL parse code, and the context replaces "filter expression" in
  // every message.
  t.SetErrorCode(TRELSA_SQLPARSE);
  t.SetErrorContext("SELECT SQL statement");
  t.SetExpression("? x");
  t.NextToken();
  auto invalid = CatchEngineError([&] { t.InvalidExpressionError(false); });
  EXPECT_EQ(invalid.Message, "Invalid expression ? found  in SELECT SQL statement");
  EXPECT_EQ(invalid.Code, TRELSA_SQLPARSE);
  t.NextToken();
  t.NextToken();
  // Two more reads move past x to the end, so the missing-expression error points at column 4,
  // just past the three-character text.
  auto missing = CatchEngineError([&] { t.ExpectedExpressionError("expression"); });
  EXPECT_EQ(missing.Message, "Missing expression in SELECT SQL statement");
  EXPECT_EQ(missing.Column, 4);
  // ErrorIfNotToken raises when the current token is not ), here the end of the text.
  auto missingToken = CatchEngineError([&] { t.ErrorIfNotToken(')'); });
  EXPECT_EQ(missingToken.Message, "Missing ) in SELECT SQL statement");
}

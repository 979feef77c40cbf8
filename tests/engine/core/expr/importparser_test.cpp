// Delimited-text tokenizer: values, quotes, delimiters, line breaks and the import errors.
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/expr/importparser.h"
#include "tests/engine/core/expr_test_support.h"

using namespace trelsa;
using exprtest::CatchEngineError;

namespace {

// A token as the walk records it: kind, text, and the parser's line and column just after reading
// it. Equality compares all four, so a token at the wrong position fails as surely as one with the
// wrong text.
struct TToken {
  int Kind;
  std::string Value;
  int32_t Line;
  int32_t Column;
  bool operator==(const TToken& o) const {
    return Kind == o.Kind && Value == o.Value && Line == o.Line && Column == o.Column;
  }
};

// gtest calls PrintTo to show a TToken in a failure message, so a mismatch prints each token as
// {kind, "text", line, column} and not as raw bytes.
void PrintTo(const TToken& t, std::ostream* os) {
  *os << "{" << t.Kind << ", \"" << t.Value << "\", " << t.Line << ", " << t.Column << "}";
}

// The error code, table name and context set here are what the error tests read back; the context
// is why every message ends with "in import data".
void Prepare(TImportParser& p, char delimiter) {
  p.SetFieldDelimiter(delimiter);
  p.SetErrorCode(TRELSA_IMPORTERROR);
  p.SetErrorTableName("patients");
  p.SetErrorContext("import data");
}

// Walks the text as the import does: a line feed token counts the line.
std::vector<TToken> Tokens(const std::string& text, char delimiter = ',') {
  TImportParser p(nullptr);
  Prepare(p, delimiter);
  p.SetExpression(text.c_str());
  std::vector<TToken> out;
  // The guard stops the walk after 100 tokens, so a parser that never returns tkEnd fails the
  // comparison instead of hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    char kind = p.NextToken();
    if (kind == TImportParser::tkEnd) break;
    out.push_back({kind, p.TokenAsString(), p.GetCurLine(), p.GetCurColumn()});
    if (kind == TImportParser::tkLineFeed) p.IncLine();
  }
  return out;
}

}  // namespace

TEST(ImportParser, ValuesDelimitersAndLineBreaks) {
  std::vector<TToken> expected = {
      {3, "a,b", 1, 1}, {',', ",", 1, 6}, {1, "c", 1, 7}, {13, "\r", 1, 8}, {10, "\n", 1, 9},
      {4, "say \"hi\"", 2, 1}, {',', ",", 2, 13}, {',', ",", 2, 14}, {1, "O'Brien ", 2, 15},
  };
  // Traced: 'a,b' is a quoted value (kind 3) that keeps its comma, and the comma after it is at
  // column 6. "\r" and "\n" come back as two tokens. Doubled double quotes collapse inside a kind
  // 4 value. Two commas in a row give no empty value between them. The unquoted O''Brien also
  // collapses its doubled quote and keeps its trailing blank.
  EXPECT_EQ(Tokens("'a,b',c\r\n\"say \"\"hi\"\"\",,O''Brien "), expected);
}

TEST(ImportParser, BlanksTabsAndOtherDelimiters) {
  std::vector<TToken> expected = {
      {1, "x y  ", 1, 3}, {';', ";", 1, 8}, {1, "\tz", 1, 9}, {';', ";", 1, 11},
      {3, "", 1, 12},
  };
  // The two leading blanks are skipped, so x starts at column 3, but blanks inside and after the
  // value are kept. A tab is not skipped: "\tz" starts at column 9. '' gives a kind 3 value with
  // empty text.
  EXPECT_EQ(Tokens("  x y  ;\tz;''", ';'), expected);
}

TEST(ImportParser, EndOfTextRepeatsWithoutMoving) {
  TImportParser p(nullptr);
  Prepare(p, ',');
  const char* text = "a";
  p.SetExpression(text);
  EXPECT_EQ(p.NextToken(), TImportParser::tkValue);
  EXPECT_EQ(p.NextToken(), TImportParser::tkEnd);
  const char* at = p.GetTokenPtr();
  // Once the end is reached, further calls keep returning tkEnd and leave the token pointer where
  // it was.
  EXPECT_EQ(p.NextToken(), TImportParser::tkEnd);
  EXPECT_EQ(p.GetTokenPtr(), at);
}

TEST(ImportParser, TokenTests) {
  TImportParser p(nullptr);
  Prepare(p, ',');
  p.SetExpression("name,'Name'");
  p.NextToken();
  // Both checks ignore case, but each accepts only its own kind. The symbol check matches only the
  // unquoted name, and the string check matches only the quoted 'Name'.
  EXPECT_TRUE(p.CheckTokenSymbol("NAME"));
  EXPECT_FALSE(p.CheckTokenString("NAME"));
  p.NextToken();
  EXPECT_TRUE(p.CheckToken(','));
  p.NextToken();
  EXPECT_TRUE(p.CheckTokenString("name"));
  EXPECT_FALSE(p.CheckTokenSymbol("name"));
}

TEST(ImportParser, Errors) {
  auto unterminated = CatchEngineError([] { Tokens("x,'abc\r\n"); });
  ASSERT_TRUE(unterminated.Raised);
  EXPECT_EQ(unterminated.Code, TRELSA_IMPORTERROR);
  EXPECT_EQ(unterminated.Message, "Missing ' in import data");
  EXPECT_EQ(unterminated.Line, 1);
  EXPECT_EQ(unterminated.Column, 3);

  auto atEnd = CatchEngineError([] { Tokens("\"open"); });
  EXPECT_EQ(atEnd.Message, "Missing \" in import data");

  TImportParser p(nullptr);
  Prepare(p, ',');
  p.SetExpression("a\rb");
  p.NextToken();
  p.NextToken();
  // With "a\rb" the three calls return a, "\r" and then b, so b is the current token for the error
  // calls below.
  p.NextToken();  // b, where a line feed should stand
  auto cr = CatchEngineError([&] { p.ExpectedTokenError('\n'); });
  // The expected token is written into the message as is, so the text holds a real newline
  // character.
  EXPECT_EQ(cr.Message, "Expected \n but instead found b in import data");
  auto invalid = CatchEngineError([&] { p.InvalidExpressionError(); });
  // The double blank before "in" is part of the message as the parser builds it. Column 3 is where
  // b starts.
  EXPECT_EQ(invalid.Message, "Invalid expression b found  in import data");
  EXPECT_EQ(invalid.Column, 3);
  // This call moves past b to the end of the text.
  p.NextToken();
  auto missing = CatchEngineError([&] { p.ExpectedExpressionError("value"); });
  EXPECT_EQ(missing.Message, "Missing value in import data");
  auto own = CatchEngineError([&] { p.InvalidError("Invalid number of fields"); });
  EXPECT_EQ(own.Message, "Invalid number of fields in import data");
}

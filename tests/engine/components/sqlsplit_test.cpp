// The statement splitter: named references become "?" markers, scripts split at ";" with the line
// and column each statement starts at, and the "?" count outside quotes, brackets and comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/sqlsplit.h"

namespace trelsa::components::testing {
namespace {

struct TStatement {
  std::string Text;
  int32_t Line = 0;
  int32_t Column = 0;
  std::vector<std::string> Names;
};

// Every statement of a script, as a caller repeats the split until the text is used up.
std::vector<TStatement> SplitAll(const std::string& script) {
  std::vector<TStatement> result;
  TSplitPosition position;
  while (position.TextPos <= static_cast<int32_t>(script.size())) {
    TStatement s;
    const int32_t before = position.TextPos;
    s.Text = SplitNextStatement(script, position, s.Line, s.Column, &s.Names);
    if (position.TextPos <= before) {
      ADD_FAILURE() << "the splitter did not move on at " << before;
      break;
    }
    result.push_back(s);
  }
  return result;
}

TEST(SqlSplitTest, NamedReferencesBecomeMarkers) {
  struct Case {
    std::string sql;
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE a = :x AND b = :y", "SELECT * FROM t WHERE a = ? AND b = ?", {"x", "y"}},
      {"WHERE a = :x OR b = :x", "WHERE a = ? OR b = ?", {"x", "x"}},
      {"WHERE s = ':x'", "WHERE s = ':x'", {}},
      {"WHERE s = \"a:x\"", "WHERE s = \"a:x\"", {}},
      {"WHERE s = 'it''s :x' AND b = :y", "WHERE s = 'it''s :x' AND b = ?", {"y"}},
      {"WHERE [a:b] = 1", "WHERE [a:b] = 1", {}},
      {"WHERE a = : AND b = 1", "WHERE a = ? AND b = 1", {}},
      {"WHERE a = :", "WHERE a = ?", {}},
      {"WHERE a = :\"my name\" AND b = :\"q\"\"t\"", "WHERE a = ? AND b = ?", {"my name", "q\"t"}},
      {"WHERE a = :[p q]+1", "WHERE a = ?+1", {"p q"}},
      {"WHERE a = :a$b@c!d_1,2", "WHERE a = ?,2", {"a$b@c!d_1"}},
      {"WHERE a = :x\xE9y-1", "WHERE a = ?-1", {"x\xE9y"}},
      {"-- :c\nSELECT :y", "-- :c\nSELECT ?", {"y"}},
      {"/* :c\n */ SELECT :y /* :d", "/* :c\n */ SELECT ? /* :d", {"y"}},
  };
  for (const Case& c : cases) {
    std::vector<TStatement> s = SplitAll(c.sql);
    ASSERT_EQ(s.size(), 1u) << c.sql;
    EXPECT_EQ(s[0].Text, c.text) << c.sql;
    EXPECT_EQ(s[0].Names, c.names) << c.sql;
  }
}

TEST(SqlSplitTest, WithoutNamesTheTextIsTheSame) {
  TSplitPosition position;
  int32_t line = 0, column = 0;
  EXPECT_EQ(SplitNextStatement("a = :x AND b = :y", position, line, column, nullptr), "a = ? AND b = ?");
}

TEST(SqlSplitTest, StatementsStartWhereTheScriptHasThem) {
  struct Expected {
    std::string text;
    int32_t line;
    int32_t column;
  };
  struct Case {
    std::string script;
    std::vector<Expected> statements;
  };
  const std::vector<Case> cases = {
      // The blank after ";" belongs to the first statement.
      {"SELECT 1; SELECT 2", {{"SELECT 1 ", 1, 1}, {"SELECT 2", 1, 11}}},
      {"SELECT 1; SELECT 2;  SELECT 3", {{"SELECT 1 ", 1, 1}, {"SELECT 2  ", 1, 11}, {"SELECT 3", 1, 22}}},
      {"SELECT 1;\nSELECT 2", {{"SELECT 1\n", 1, 1}, {"SELECT 2", 2, 1}}},
      // CR LF is one line break.
      {"SELECT 1;\r\n\r\n  SELECT 2", {{"SELECT 1\r\n\r\n  ", 1, 1}, {"SELECT 2", 3, 3}}},
      {"SELECT 1;\rSELECT 2", {{"SELECT 1\r", 1, 1}, {"SELECT 2", 2, 1}}},
      // Line breaks inside a literal, a bracketed name and a comment count.
      {"SELECT 'a\nb' FROM t;\nSELECT 2", {{"SELECT 'a\nb' FROM t\n", 1, 1}, {"SELECT 2", 3, 1}}},
      {"SELECT [a\nb] FROM t; SELECT 2", {{"SELECT [a\nb] FROM t ", 1, 1}, {"SELECT 2", 2, 12}}},
      {"SELECT 1 /* x\ny */; SELECT 2", {{"SELECT 1 /* x\ny */ ", 1, 1}, {"SELECT 2", 2, 7}}},
      {"SELECT :\"a\nb\"; SELECT 2", {{"SELECT ? ", 1, 1}, {"SELECT 2", 2, 5}}},
      // A comment after ";" goes with the statement before it.
      {"SELECT 1; -- note\nSELECT 2", {{"SELECT 1 -- note\n", 1, 1}, {"SELECT 2", 2, 1}}},
      // A ";" in a literal, in brackets or in a comment ends nothing.
      {"SELECT ';' FROM [a;b] -- ;\n; SELECT 2", {{"SELECT ';' FROM [a;b] -- ;\n ", 1, 1}, {"SELECT 2", 2, 3}}},
      // Unclosed quotes and comments run to the end of the text.
      {"SELECT 'abc; SELECT 2", {{"SELECT 'abc; SELECT 2", 1, 1}}},
      {"SELECT 1 /* ; SELECT 2", {{"SELECT 1 /* ; SELECT 2", 1, 1}}},
      {"SELECT 1;", {{"SELECT 1", 1, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<TStatement> s = SplitAll(c.script);
    ASSERT_EQ(s.size(), c.statements.size()) << c.script;
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(s[i].Text, c.statements[i].text) << c.script << " #" << i;
      EXPECT_EQ(s[i].Line, c.statements[i].line) << c.script << " #" << i;
      EXPECT_EQ(s[i].Column, c.statements[i].column) << c.script << " #" << i;
    }
  }
}

TEST(SqlSplitTest, TheCallersPositionCarriesOn) {
  // A script handed over from line 4, column 7 of a larger text.
  const std::string script = "UPDATE t SET a = 1;\n  DELETE FROM t";
  TSplitPosition position{1, 4, 7};
  int32_t line = 0, column = 0;
  EXPECT_EQ(SplitNextStatement(script, position, line, column, nullptr), "UPDATE t SET a = 1\n  ");
  EXPECT_EQ(line, 4);
  EXPECT_EQ(column, 7);
  EXPECT_EQ(position.TextLine, 5);
  EXPECT_EQ(position.TextColumn, 3);
  SplitNextStatement(script, position, line, column, nullptr);
  EXPECT_EQ(line, 5);
  EXPECT_EQ(column, 3);
  EXPECT_EQ(position.TextPos, static_cast<int32_t>(script.size()) + 1);
}

TEST(SqlSplitTest, MarkersCountOnlyOutsideQuotesBracketsAndComments) {
  struct Case {
    std::string text;
    int32_t markers;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"a = ? AND b = ?", 2},
      {"a = '?' AND b = \"?\" AND [c?] = ?", 1},
      {"a = ? -- ?\n AND b = /* ? */ ?", 2},
      {"a = 'it''s ?' AND b = ?", 1},
      {"a = ?? ", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CountParamMarkers(c.text), c.markers) << c.text;
}

}  // namespace
}  // namespace trelsa::components::testing

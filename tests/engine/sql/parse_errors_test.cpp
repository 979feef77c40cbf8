// Parse errors of statements: the exact message, its context and the position of the offending
// token, for errors of the entry, of each grammar and of the verifier.
#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

struct TErrorCase {
  const char* Sql;
  const char* Message;
  int Column;
};

class ParseErrorTest : public SqlTest {};

// Test: the Text member carries the whole formatted error, not just the message: the prefix with
// the code, the message with its statement context, then the position. Columns count from 1, so
// the x after the seven characters of "COMMIT " is at column 8.
TEST_F(ParseErrorTest, CommitWithExtraTokenNamesTheWholeError) {
  TRaised r = PrepareError("COMMIT x");
  EXPECT_EQ(r.Code, 11949);
  EXPECT_EQ(r.Text,
            "TRELSA Engine Error # 11949 SQL parsing error - Expected end of statement but instead found x in "
            "COMMIT SQL statement at line 1, column 8");
}

TEST_F(ParseErrorTest, MessagesAndColumnsOnTheFirstLine) {
  // Each Column is the first character of the token the error names, counted from 1. For example,
  // in "DROP X" the X is at column 6, and in "(UPDATE t SET a=1)" UPDATE is at column 2. In
  // "create unique index i on t (a", the text is 29 characters long, so the missing ) is reported
  // at column 30, just past the end; its context is CREATE UNIQUE, upper case although the text is
  // lower. The "Invalid expression ... found  in" messages hold two spaces, and the comparison is
  // exact.
  const TErrorCase cases[] = {
      {"(UPDATE t SET a=1)", "Expected SELECT but instead found UPDATE in SQL statement", 2},
      {"DROP X", "Expected TABLE or INDEX but instead found X in SQL statement", 6},
      {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)",
       "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement", 34},
      {"CREATE TABLE t (a INTEGER DEFAULT 0 NOT NULL)",
       "Expected ) but instead found NOT in CREATE TABLE SQL statement", 37},
      {"CREATE INDEX UNIQUE i ON t (a)", "Expected INDEX but instead found i in CREATE INDEX SQL statement", 21},
      {"EXPORT TABLE t TO 'c:\\x.txt'",
       "Expected file name but instead found 'c:\\x.txt' in EXPORT TABLE SQL statement", 19},
      {"UPDATE t SET a = 1 FROM u", "Missing UPDATE table name in UPDATE SQL statement", 25},
      {"SELECT a FROM t LEFT JOIN u ON t.a = u.a FULL JOIN v ON u.a = v.a",
       "Invalid expression FULL found  in SELECT SQL statement", 42},
      {"SELECT * FROM t, t", "Duplicate table or table correlation name t in SELECT SQL statement", 15},
      {"create unique index i on t (a", "Missing ) in CREATE UNIQUE SQL statement", 30},
      {"SELECT a + SUM(b) FROM t", "Invalid use of non-aggregated column in expression in SELECT SQL statement", 8},
      {"UPDATE t SET a = 1 COMMIT x", "Expected INTERVAL and/or FLUSH but instead found x in UPDATE SQL statement",
       27},
      // FULL right after a table stays a correlation name unless a join follows it.
      {"SELECT a FROM t FULL JOIN u ON t.a = u.a", "Invalid expression FULL found  in SELECT SQL statement", 17},
      {"SELECT a FROM t FULL OUTER JOIN u ON t.a = u.a", "Invalid expression FULL found  in SELECT SQL statement",
       17},
      {"FETCH a", "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
                  "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found FETCH in SQL statement",
       1},
      {"[SELECT] a FROM t", "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
                            "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found "
                            "[SELECT] in SQL statement",
       1},
      {"CREATE VIEW v", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 8},
      {"EMPTY t", "Expected TABLE but instead found t in SQL statement", 7},
      {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 7},
      {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u",
       "Expected end of statement but instead found UNION in SELECT SQL statement", 28},
      {"SELECT SUM(MAX(a)) FROM t", "Invalid nesting of aggregate functions in SELECT SQL statement", 8},
      {"SELECT a FROM t WHERE b IN (SELECT c INTO x FROM u)", "Invalid expression INTO found  in SELECT SQL statement",
       38},
      {"SELECT a FROM (t JOIN u ON t.a = u.a", "Missing ) in SELECT SQL statement", 37},
      {"UPDATE t SET a = 1 FROM t x JOIN u ON x.a = u.a",
       "Expected UPDATE table correlation name but instead found x in UPDATE SQL statement", 27},
      {"UPDATE t SET a = 1 FROM u WHERE a = 2", "Expected UPDATE table name but instead found u in UPDATE SQL statement",
       25},
      {"CREATE TABLE t (a INTEGER DEFAULT x)",
       "Expected default expression but instead found x in CREATE TABLE SQL statement", 35},
      {"ALTER TABLE t ADD b INTEGER UNIQUE", "Invalid expression UNIQUE found  in ALTER TABLE SQL statement", 29},
      {"ALTER TABLE t REDEFINE a PRIMARY KEY", "Invalid expression PRIMARY found  in ALTER TABLE SQL statement", 26},
      {"ALTER TABLE t REDEFINE a UNIQUE", "Invalid expression UNIQUE found  in ALTER TABLE SQL statement", 26},
      {"INSERT INTO t (a) (SELECT b FROM u)", "Expected VALUES or SELECT but instead found ( in INSERT SQL statement",
       19},
      {"SELECT @x FROM t", "Expected @ but instead found x in SELECT SQL statement", 9},
      {"CREATE TABLE t (a VARCHAR(600))",
       "Length argument must be greater than 0 and less than or equal to 512 in CREATE TABLE SQL statement", 17},
      {"CREATE TABLE t (a BLOB COMPRESS 300)", "Expected Integer but instead found 300 in CREATE TABLE SQL statement",
       33},
      {"SELECT a FROM t ORDER BY 0", "Expected column number but instead found 0 in SELECT SQL statement", 26},
      {"SELECT a FROM t TOP x", "Expected Integer but instead found x in SELECT SQL statement", 21},
      {"CREATE TABLE t (a INTEGER, LOCALE CODE 999999)",
       "Expected locale code but instead found 999999 in CREATE TABLE SQL statement", 40},
      {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP WORDS b)",
       "Expected constant value but instead found b in CREATE TABLE SQL statement", 54},
  };
  // SCOPED_TRACE puts the statement text into every failure inside the loop, since the case table
  // alone gives no index.
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TRaised r = PrepareError(c.Sql);
    // Every case has the same code. Message is compared without the prefix and position that Text
    // carries. Line is 1 because no case text holds a line break.
    EXPECT_EQ(r.Code, 11949);
    EXPECT_EQ(r.Message, c.Message);
    EXPECT_EQ(r.Line, 1);
    EXPECT_EQ(r.Column, c.Column);
  }
}

TEST_F(ParseErrorTest, PositionsFollowLinesAndScriptOffsets) {
  TRaised r = PrepareError("COMMIT x", 3, 5);
  EXPECT_EQ(r.Line, 3);
  EXPECT_EQ(r.Column, 12);

  r = PrepareError("SELECT a\r\nFROM t,\n  t");
  EXPECT_EQ(r.Message, "Duplicate table or table correlation name t in SELECT SQL statement");
  EXPECT_EQ(r.Line, 2);
  EXPECT_EQ(r.Column, 6);

  // A later line counts its columns from 1, whatever the first line's offset.
  r = PrepareError("SELECT a FROM t\nWHERE a = 1 COMMIT", 4, 10);
  EXPECT_EQ(r.Message, "Expected end of statement but instead found COMMIT in SELECT SQL statement");
  EXPECT_EQ(r.Line, 5);
  EXPECT_EQ(r.Column, 13);
}

// A sub-select's own context holds inside it; after it the statement's context is back.
TEST_F(ParseErrorTest, NestedQueriesRestoreTheOuterContext) {
  // The sub-select in the WHERE clause does not leave its SELECT context behind, so the later
  // COMMIT error still names UPDATE.
  TRaised r = PrepareError("UPDATE t SET a = 1 WHERE b IN (SELECT c FROM u) COMMIT x");
  EXPECT_EQ(r.Message, "Expected INTERVAL and/or FLUSH but instead found x in UPDATE SQL statement");
  r = PrepareError("INSERT INTO t SELECT a FROM u COMMIT y");
  EXPECT_EQ(r.Message, "Expected INTERVAL and/or FLUSH but instead found y in INSERT SQL statement");
  // An error inside the sub-select is reported in that sub-select's own SELECT context, not in the
  // UPDATE's.
  r = PrepareError("UPDATE t SET a = 1 WHERE b IN (SELECT c FROM u WHERE d = ) ");
  EXPECT_EQ(r.Message, "Expected expression but instead found ) in SELECT SQL statement");
}

}  // namespace
}  // namespace sqltest

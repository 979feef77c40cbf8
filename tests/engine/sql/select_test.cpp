// SELECT on real tables: result columns and their names, aggregates and their helper fields, row
// limits, INTO tables, identity functions, and the errors of preparation with their positions.
#include <cmath>
#include <cstdint>
#include <filesystem>

#include "engine/foundation/sharedfile.h"
#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

class SelectTest : public SqlTest {
 protected:
  // Runs each statement of a script; the texts hold no ";" of their own.
  void Script(const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) Run(sql);
  }
  std::vector<std::string> ColumnNames(const TResult& r) {
    std::vector<std::string> names;
    for (int i = 0; i < r.Cursor->GetFieldCount(); ++i) names.push_back(r.Cursor->GetFieldDefinitionByPos(i)->FieldName);
    return names;
  }
};

TEST_F(SelectTest, ResultColumnsAreNamedWithoutClashes) {
  Script({"CREATE TABLE t (name VARCHAR(10), a INTEGER)", "CREATE TABLE u (name VARCHAR(10))",
          "INSERT INTO t (name, a) VALUES ('x', 1)", "INSERT INTO u (name) VALUES ('y')"});
  auto r = Open("SELECT t.name, u.name, a AS recordid, COUNT(*), SUM(a), MAX(u.name), a + 1, u.name AS Name_1 "
                "FROM t, u GROUP BY 1, 2, 3, 7");
  EXPECT_EQ(ColumnNames(*r), (std::vector<std::string>{"name", "name_1", "recordid_1", "Count Of *", "Sum Of a",
                                                        "Max Of name", "Expression", "Name_1_1"}));
  ASSERT_EQ(r->Records.size(), 1u);
  EXPECT_EQ(r->Text(0, 0), "x");
  EXPECT_EQ(r->Text(0, 1), "y");
  EXPECT_EQ(r->Int(0, 6), 2);
}

TEST_F(SelectTest, StarsExpandInFromOrderAndRefuseAnAlias) {
  Script({"CREATE TABLE t (a INTEGER, b INTEGER)", "CREATE TABLE u (c INTEGER)", "INSERT INTO t (a, b) VALUES (1, 2)",
          "INSERT INTO u (c) VALUES (3)"});
  auto r = Open("SELECT u.*, * FROM t, u");
  EXPECT_EQ(ColumnNames(*r), (std::vector<std::string>{"c", "a", "b", "c_1"}));
  EXPECT_EQ(r->Int(0, 0), 3);
  EXPECT_EQ(r->Int(0, 1), 1);
  EXPECT_EQ(r->Int(0, 3), 3);
}

TEST_F(SelectTest, AvgAndStdDevKeepHiddenHelpersNumberedByThemselves) {
  Script({"CREATE TABLE t (c INTEGER, a INTEGER, b FLOAT)", "INSERT INTO t (c, a, b) VALUES (1, 1, 2)",
          "INSERT INTO t (c, a, b) VALUES (1, 2, 4)", "INSERT INTO t (c, a, b) VALUES (2, 7, 1)"});
  auto r = Open("SELECT c, AVG(a), STDDEV(b) FROM t GROUP BY c");
  EXPECT_EQ(ColumnNames(*r), (std::vector<std::string>{"c", "Average Of a", "StdDev Of b", "Sys__Avg__Count4",
                                                        "Sys__StdDev__Count5", "Sys__StdDev__Sum6"}));
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(r->Cursor->GetFieldDefinitionByPos(i)->Hidden);
  ASSERT_EQ(r->Records.size(), 2u);
  EXPECT_EQ(r->Int(0, 1), 1);  // an average of integers is truncated
  EXPECT_NEAR(r->Float(0, 2), std::sqrt(2.0), 1e-12);
  EXPECT_EQ(r->Float(1, 2), 0);  // one value has no spread

  Run("CREATE TABLE u (c INTEGER)");
  auto m = Open("SELECT c FROM t INTERSECT SELECT c FROM u");
  const std::vector<std::string> names = ColumnNames(*m);
  EXPECT_EQ(names.back(), "Sys__Intersect__Mark2");
}

// MIN and MAX of indexed columns of a whole table are read at the ends of their indexes; with a
// condition every row is read. Both give the same row, descending indexes, NULLs and zeros included.
TEST_F(SelectTest, MinAndMaxAnswerAlikeFromIndexesAndFromTheRows) {
  Script({"CREATE TABLE t (id INTEGER, a INTEGER, f FLOAT, d DATE, z FLOAT, n INTEGER, w FLOAT)",
          "CREATE INDEX ia ON t (a)", "CREATE INDEX jf ON t (f DESC)", "CREATE INDEX kd ON t (d)",
          "CREATE INDEX lz ON t (z)", "CREATE INDEX mn ON t (n)", "CREATE INDEX nw ON t (w)"});
  const char* rows[] = {"1, 5, -2.5, '2024-03-01', 0, NULL, 0", "2, NULL, 7.25, NULL, -1, NULL, 3",
                        "3, -3, NULL, '2023-12-31', 0, NULL, NULL", "4, 12, 0.5, '2024-01-15', 2, NULL, 0"};
  for (const char* row : rows) Run(std::string("INSERT INTO t (id, a, f, d, z, n, w) VALUES (") + row + ")");
  struct TCase {
    const char* Columns;
    TRows Expected;
  } cases[] = {
      {"MIN(a), MAX(a)", {{"-3", "12"}}},
      {"MAX(f), MIN(f), MIN(d), MAX(d)", {{"7.25", "-2.5", "2023-12-31", "2024-03-01"}}},
      {"MAX(z), MIN(z)", {{"2", "-1"}}},
      {"MIN(w), MAX(w)", {{"0", "3"}}},
      {"MIN(n), MAX(n), MIN(a)", {{"NULL", "NULL", "-3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Columns);
    const std::string select = std::string("SELECT ") + c.Columns + " FROM t";
    const TRows fromIndexes = Query(select);
    EXPECT_EQ(fromIndexes, Query(select + " WHERE id = id"));
    EXPECT_EQ(fromIndexes, c.Expected);
  }
  Run("DELETE FROM t");
  EXPECT_EQ(Query("SELECT MIN(a), MAX(f) FROM t"), Query("SELECT MIN(a), MAX(f) FROM t WHERE id = id"));
}

TEST_F(SelectTest, AggregatesOfTheEdgesOfTheirInput) {
  Script({"CREATE TABLE t (g INTEGER, i INTEGER, f FLOAT, x INTEGER, m MEMO, s VARCHAR(5))", "CREATE INDEX ix ON t (x)",
          "INSERT INTO t (g, i, f, m, s) VALUES (1, 1, 1, 'one', NULL)",
          "INSERT INTO t (g, i, f, m, s) VALUES (1, 2, 2, 'two', 'a')",
          "INSERT INTO t (g, i, f, m, s) VALUES (1, NULL, NULL, NULL, 'b')",
          "INSERT INTO t (g, i, f, m, s) VALUES (2, NULL, 0.1, NULL, NULL)",
          "INSERT INTO t (g, i, f, m, s) VALUES (2, NULL, 0.1, NULL, NULL)",
          "INSERT INTO t (g, i, f, m, s) VALUES (2, NULL, 0.1, NULL, NULL)"});
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;  // one text per row, columns joined by "|"
  };
  const TCase cases[] = {
      {"SELECT AVG(i), AVG(f) FROM t WHERE g = 1", {"1|1.5"}},
      {"SELECT MIN(x), MAX(x) FROM t", {"NULL|NULL"}},
      {"SELECT MIN(x) FROM t", {"NULL"}},
      {"SELECT COUNT(m), COUNT(i), COUNT(*) FROM t", {"2|2|6"}},
      {"SELECT g, COUNT(i), COUNT(m) FROM t GROUP BY g", {"1|2|2", "2|0|0"}},
      {"SELECT g, LIST(s) FROM t GROUP BY g", {"1|a,b", "2|NULL"}},
      {"SELECT LIST(s, '-') FROM t", {"a-b"}},
      // The spread of three equal values is 0, not the root of a rounding error below zero.
      {"SELECT STDDEV(f) FROM t WHERE g = 2", {"0"}},
      {"SELECT SUM(i), COUNT(*) FROM t WHERE g = 3", {"NULL|0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::vector<std::string> rows;
    for (const auto& row : Query(c.Sql)) {
      std::string text;
      for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i];
      rows.push_back(text);
    }
    EXPECT_EQ(rows, c.Rows);
  }
}

TEST_F(SelectTest, AveragesOfDatesAndTimesDoNotWrap) {
  // 3,000 dates of 2021 and 2022 sum to about 2.2e9, 60 times after 23:59 to about 5.2e9: both
  // past 32 bits.
  struct TCase {
    const char* Type;
    uint8_t FieldType;
    int Rows;
    int32_t First;
    int32_t Spread;
  };
  const TCase cases[] = {{"DATE", ftDate, 3000, 738000, 700}, {"TIME", ftTime, 60, 86'340'000, 59'000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    const std::string table = std::string("t") + c.Type;
    Run("CREATE TABLE " + table + " (v " + c.Type + ")");
    TQueryStatement* insert = Statement();
    insert->PrepareStatement("INSERT INTO " + table + " (v) VALUES (?)");
    int64_t sum = 0;
    for (int i = 0; i < c.Rows; ++i) {
      TParams p;
      const int32_t v = c.First + (i * 7919) % c.Spread;
      p.Add(c.FieldType, 0, 4, &v);
      ExecuteWith(*insert, p);
      sum += v;
    }
    TQueryStatement::Free(insert);
    auto r = Open("SELECT AVG(v), COUNT(v) FROM " + table);
    EXPECT_EQ(r->Int(0, 1), c.Rows);
    EXPECT_EQ(r->Int(0, 0), sum / c.Rows);
  }
}

TEST_F(SelectTest, ASumTooLargeForItsColumnIsRefused) {
  Script({"CREATE TABLE t (v LARGEINT)"});
  for (int i = 0; i < 3; ++i) Run("INSERT INTO t (v) VALUES (4000000000000000000)");
  TRaised r = Raised([&] { Query("SELECT SUM(v) FROM t"); });
  EXPECT_EQ(r.Code, 11950);
  EXPECT_NE(r.Message.find("Sum Of v"), std::string::npos) << r.Message;
}

TEST_F(SelectTest, HavingKeepsTheGroupsItsConditionHolds) {
  Script({"CREATE TABLE t (g INTEGER, v INTEGER)"});
  for (int i = 1; i <= 12; ++i) Run("INSERT INTO t (g, v) VALUES (" + std::to_string(i % 4) + ", " + std::to_string(i) + ")");
  struct TCase {
    const char* Sql;
    TRows Rows;
  };
  const TCase cases[] = {
      {"SELECT g, SUM(v) FROM t GROUP BY g HAVING SUM(v) > 20", {{"0", "24"}, {"3", "21"}}},
      {"SELECT g, SUM(v), COUNT(*) FROM t GROUP BY g HAVING SUM(v) BETWEEN 15 AND 18 AND COUNT(*) = 3",
       {{"1", "15", "3"}, {"2", "18", "3"}}},
      {"SELECT g, MAX(v) FROM t GROUP BY g HAVING MAX(v) IN (10, 12) OR g = 3", {{"0", "12"}, {"2", "10"}, {"3", "11"}}},
      {"SELECT g, AVG(v) FROM t GROUP BY g HAVING AVG(v) * 2 > 13", {{"0", "8"}, {"3", "7"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Query(c.Sql), c.Rows);
  }
}

// Groups gathered in memory and groups kept in the result table as they come give the same rows in
// the same order: a small data buffer size leaves room in memory for a few hundred groups only.
TEST_F(SelectTest, ManyGroupsAnswerAlikeInMemoryAndInTheTable) {
  Run("CREATE TABLE t (g INTEGER, s VARCHAR(6), v INTEGER, f FLOAT)");
  Run("CREATE TABLE src (i INTEGER)");
  for (int i = 0; i < 3000; ++i) Run("INSERT INTO src (i) VALUES (" + std::to_string(i) + ")");
  Run("INSERT INTO t SELECT MOD(i * 7, 1200), 'k' + CAST(MOD(i, 9) AS VARCHAR(2)), i, i * 0.5 FROM src");
  const char* queries[] = {
      "SELECT g, COUNT(*), SUM(v), MIN(f), MAX(v), AVG(v) FROM t GROUP BY g",
      "SELECT s, g, SUM(f), STDDEV(v), COUNT(*) FROM t GROUP BY s, g HAVING COUNT(*) > 1",
      "SELECT g, RUNSUM(v) FROM t GROUP BY g",
      "SELECT MOD(g, 7), COUNT(*) FROM t GROUP BY 1 ORDER BY 2 DESC",
  };
  std::vector<TRows> roomy;
  for (const char* sql : queries) roomy.push_back(Query(sql));
  ASSERT_EQ(roomy[0].size(), 1200u);
  Engine().SetMaxDataBufferSize(64);
  for (size_t i = 0; i < std::size(queries); ++i) EXPECT_EQ(Query(queries[i]), roomy[i]) << queries[i];
}

TEST_F(SelectTest, RunningSumsRunOverTheGroupsInOrder) {
  Script({"CREATE TABLE t (g INTEGER, v INTEGER)", "INSERT INTO t (g, v) VALUES (2, 5)", "INSERT INTO t (g, v) VALUES (1, 1)",
          "INSERT INTO t (g, v) VALUES (2, 5)", "INSERT INTO t (g, v) VALUES (3, NULL)", "INSERT INTO t (g, v) VALUES (4, 7)"});
  EXPECT_EQ(Query("SELECT g, RUNSUM(v) FROM t GROUP BY g"),
            (TRows{{"1", "1"}, {"2", "11"}, {"3", "11"}, {"4", "18"}}));
}

TEST_F(SelectTest, RowLimitsCutResultRowsNotSourceRows) {
  Run("CREATE TABLE t (g INTEGER, v INTEGER)");
  for (int i = 1; i <= 30; ++i)
    Run("INSERT INTO t (g, v) VALUES (" + std::to_string(i % 3) + ", " + std::to_string(31 - i) + ")");
  auto limited = [&](const std::string& sql, int32_t maxRows) {
    TQueryStatement* s = Statement();
    s->SetMaxNumOfRows(maxRows);
    s->PrepareStatement(sql);
    TDataCursor* cursor = nullptr;
    ExecuteWith(*s, TParams(), &cursor);
    TRows rows = Rows(*cursor);
    TQueryStatement::Free(s);
    return rows;
  };
  EXPECT_EQ(limited("SELECT SUM(v) FROM t", 10), (TRows{{"465"}}));
  EXPECT_EQ(limited("SELECT g, COUNT(*) FROM t GROUP BY g", 2), (TRows{{"0", "10"}, {"1", "10"}}));
  // Ordered rows are the first ones in that order, whatever order the table holds them in.
  EXPECT_EQ(limited("SELECT v FROM t ORDER BY v", 3), (TRows{{"1"}, {"2"}, {"3"}}));
  EXPECT_EQ(Query("SELECT v FROM t ORDER BY v DESC TOP 2"), (TRows{{"30"}, {"29"}}));
  EXPECT_EQ(Query("SELECT DISTINCT g FROM t ORDER BY g DESC TOP 2"), (TRows{{"2"}, {"1"}}));
}

TEST_F(SelectTest, IntoAMemoryTableAndIntoAnExistingTable) {
  Script({"CREATE TABLE t (a INTEGER)", "INSERT INTO t (a) VALUES (4)", "INSERT INTO t (a) VALUES (5)"});
  Run("SELECT a INTO Memory\\x FROM t WHERE a > 4");
  TDataDirectory* memory = Session->OpenDataDirectory("Memory", std::string(), false, false, false);
  ASSERT_TRUE(memory->GetInMemory());
  TDataCursor* x = TDataCursor::Create(memory);
  x->SetTableName("x");
  x->OpenCursor();
  EXPECT_EQ(Rows(*x), (TRows{{"5"}}));
  TDataCursor::Free(x);
  Session->CloseDataDirectory(memory, false);

  Run("SELECT a INTO kept FROM t");
  EXPECT_EQ(Reopen("kept").Records, 2);
  EXPECT_EQ(PrepareError("SELECT a INTO kept FROM t").Code, 13060);
}

TEST_F(SelectTest, IdentityFunctionsReadTheTablesTheyName) {
  Script({"CREATE TABLE p (id AUTOINC, v INTEGER)", "CREATE TABLE q (pid INTEGER)", "INSERT INTO p (v) VALUES (1)",
          "INSERT INTO p (v) VALUES (2)", "INSERT INTO q (pid) VALUES (0)"});
  EXPECT_EQ(Query("SELECT LASTAUTOINC('p'), IDENT_CURRENT('p') FROM q"), (TRows{{"2", "2"}}));
  EXPECT_EQ(Query("SELECT @@IDENTITY"), (TRows{{"2"}}));
  EXPECT_EQ(Query("SELECT pid FROM q WHERE pid < LASTAUTOINC('p')"), (TRows{{"0"}}));
  Run("INSERT INTO q (pid) VALUES (LASTAUTOINC('p') + 10)");
  EXPECT_EQ(Query("SELECT pid FROM q WHERE pid > 0"), (TRows{{"12"}}));

  // The table a function reads must be open when the statement runs.
  TQueryStatement* s = Statement();
  s->PrepareStatement("SELECT pid, IDENT_CURRENT('p') FROM q");
  ASSERT_EQ(s->GetDataQuery()->FExtraTables.size(), 1u);
  s->GetDataQuery()->FExtraTables.front()->FDataCursor->CloseCursor(false);
  TRaised r = Raised([&] { Execute(*s); });
  EXPECT_EQ(r.Code, 11950);
  EXPECT_EQ(r.Message, "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
  TQueryStatement::Free(s);
}

TEST_F(SelectTest, LiveWhereTheTableCanServeTheResultCannedElsewhere) {
  Script({"CREATE TABLE t (a INTEGER, b INTEGER)", "CREATE INDEX ia ON t (a)", "CREATE TABLE u (a INTEGER)"});
  struct TCase {
    const char* Sql;
    bool Live;
  };
  const TCase cases[] = {
      {"SELECT a FROM t", true},
      {"SELECT b, a + 1 FROM t WHERE b > 0", true},
      {"SELECT a, b FROM t ORDER BY a", true},
      {"SELECT a, b FROM t ORDER BY b", false},
      {"SELECT a FROM t TOP 3", false},
      {"SELECT a FROM t WHERE a IN (SELECT a FROM u)", false},
      {"SELECT DISTINCT a FROM t", false},
      {"SELECT t.a FROM t, u", false},
      {"SELECT a FROM t GROUP BY a", false},
      {"SELECT a FROM t UNION SELECT a FROM u", false},
      {"SELECT a INTO v FROM t", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TQueryStatement* s = Statement();
    s->SetWantLiveResult(true);
    s->PrepareStatement(c.Sql);
    EXPECT_EQ(s->GetIsLiveResult(), c.Live);
    EXPECT_EQ(s->GetInPlaceResult(), c.Live);
    TQueryStatement::Free(s);
  }
}

TEST_F(SelectTest, ALiveResultShowsTheSelectListOverTheTable) {
  Script({"CREATE TABLE t (a INTEGER, b INTEGER, c VARCHAR(5))", "INSERT INTO t (a, b, c) VALUES (1, 10, 'x')",
          "INSERT INTO t (a, b, c) VALUES (2, 20, 'y')", "INSERT INTO t (a, b, c) VALUES (3, 30, 'z')"});
  auto r = Open("SELECT c, a * 2 AS twice FROM t WHERE b > 10", nullptr, true);
  ASSERT_TRUE(r->Statement->GetIsLiveResult());
  EXPECT_EQ(ColumnNames(*r), (std::vector<std::string>{"c", "twice"}));
  EXPECT_EQ(Rows(*r->Cursor), (TRows{{"y", "4"}, {"z", "6"}}));
}

TEST_F(SelectTest, ARunAgainStartsFromAnEmptyResultAndASavedResultIsATable) {
  Script({"CREATE TABLE t (a INTEGER)", "INSERT INTO t (a) VALUES (1)", "INSERT INTO t (a) VALUES (2)"});
  TQueryStatement* s = Statement();
  s->PrepareStatement("SELECT a FROM t WHERE a > ?");
  TParams zero;
  zero.AddInteger(0);
  TDataCursor* result = nullptr;
  ExecuteWith(*s, zero, &result);
  EXPECT_EQ(Rows(*result), (TRows{{"1"}, {"2"}}));
  TParams one;
  one.AddInteger(1);
  ExecuteWith(*s, one, &result);
  EXPECT_EQ(Rows(*result), (TRows{{"2"}}));
  s->SaveResultToTable(Temp.Path().string(), "saved", false);
  TQueryStatement::Free(s);
  EXPECT_EQ(Reopen("saved").Records, 1);
  EXPECT_EQ(Query("SELECT a FROM saved"), (TRows{{"2"}}));
}

// A canned result that can only be small is kept in memory; one whose size has no bound (a BLOB
// column) is a table in the session's private directory, removed with its statement. Its files
// hold their bytes in memory until they grow past the held limit, and only then write them.
TEST_F(SelectTest, SmallResultsAreKeptInMemoryOthersInThePrivateDirectory) {
  testsupport::TempDir privateDir;
  Session->SetPrivateDirectory(privateDir.Path().string());
  Script({"CREATE TABLE t (a INTEGER, m MEMO)", "INSERT INTO t (a, m) VALUES (1, 'x')",
          "INSERT INTO t (a, m) VALUES (2, 'y')"});
  constexpr int64_t kDefaultHeld = -1;
  struct TCase {
    const char* Sql;
    bool InMemory;
    int64_t Held;
    bool BytesOnDisk;
    TRows Rows;
  };
  const TCase cases[] = {
      {"SELECT a FROM t ORDER BY a DESC", true, kDefaultHeld, false, {{"2"}, {"1"}}},
      {"SELECT COUNT(*) FROM t", true, kDefaultHeld, false, {{"2"}}},
      {"SELECT a, m FROM t ORDER BY a DESC", false, kDefaultHeld, false, {{"2", "y"}, {"1", "x"}}},
      {"SELECT a, m FROM t ORDER BY a DESC", false, 0, true, {{"2", "y"}, {"1", "x"}}},
  };
  // The files of tables there (the database's lock file stays once the directory was opened), and
  // the bytes in them.
  auto tableFiles = [&] {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(privateDir.Path()))
      if (e.path().filename() != "trelsa.lck") ++count;
    return count;
  };
  auto tableBytes = [&] {
    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(privateDir.Path()))
      if (e.path().filename() != "trelsa.lck") bytes += e.file_size();
    return bytes;
  };
  struct THeld {
    int64_t Old = TSpillFile::GetHeldBytesLimit();
    ~THeld() { TSpillFile::SetHeldBytesLimit(Old); }
  } held;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + ", held " + std::to_string(c.Held));
    TSpillFile::SetHeldBytesLimit(c.Held == kDefaultHeld ? held.Old : c.Held);
    {
      std::unique_ptr<TResult> r = Open(c.Sql);
      EXPECT_EQ(r->Cursor->GetDataDirectory()->GetInMemory(), c.InMemory);
      EXPECT_EQ(Rows(*r->Cursor), c.Rows);
      EXPECT_EQ(tableBytes() > 0, c.BytesOnDisk);
    }
    EXPECT_EQ(tableFiles(), 0);
  }
  // A result that passes the limit while its rows are written: the rows before the move and
  // after it are all there, as they are with the whole result held.
  Script({"CREATE TABLE u (a INTEGER, m MEMO)", "INSERT INTO u (a, m) VALUES (1, 'first memo')"});
  for (int rows = 1; rows < 512; rows *= 2)
    Run("INSERT INTO u (a, m) SELECT a + " + std::to_string(rows) + ", m + 'x' FROM u");
  const std::string all = "SELECT a, m FROM u ORDER BY a DESC";
  TSpillFile::SetHeldBytesLimit(held.Old);
  const TRows whole = Query(all);
  ASSERT_EQ(whole.size(), 512u);
  TSpillFile::SetHeldBytesLimit(8192);
  // A cache of a few blocks: the rows are read back from the files, not from the blocks written.
  Engine().SetMaxDataBufferSize(64);
  {
    std::unique_ptr<TResult> r = Open(all);
    EXPECT_GT(tableBytes(), 0u);
    EXPECT_EQ(Rows(*r->Cursor), whole);
  }
  EXPECT_EQ(tableFiles(), 0);
  TSpillFile::SetHeldBytesLimit(held.Old);
  // A result kept in memory is saved as a table on disk like any other.
  TQueryStatement* s = Statement();
  s->PrepareStatement("SELECT a FROM t WHERE a > 1");
  Execute(*s);
  s->SaveResultToTable(Temp.Path().string(), "saved", false);
  TQueryStatement::Free(s);
  EXPECT_EQ(Query("SELECT a FROM saved"), (TRows{{"2"}}));
  // So is a result in the private directory whose bytes are still held in memory.
  s = Statement();
  s->PrepareStatement("SELECT a, m FROM t WHERE a > 1");
  Execute(*s);
  s->SaveResultToTable(Temp.Path().string(), "savedmemo", false);
  TQueryStatement::Free(s);
  EXPECT_EQ(tableFiles(), 0);
  EXPECT_EQ(Query("SELECT a, m FROM savedmemo"), (TRows{{"2", "y"}}));
  // The memory directory of the results stays with the session once, however many statements
  // used it: one directory, held once, and no result table left in use in it. One idle table per
  // shape of result made in memory here is kept for the next statement of that shape: the ordered
  // one, the count, the column of t and the column of saved (the repeated statement reuses its).
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Query("SELECT a FROM t WHERE a = 1"), (TRows{{"1"}}));
  std::vector<TDataDirectory*> memory;
  for (TDataDirectory* d : Session->GetDataDirectories())
    if (d->GetInMemory()) memory.push_back(d);
  ASSERT_EQ(memory.size(), 1u);
  EXPECT_EQ(memory.front()->GetUseCount(), 1);
  EXPECT_EQ(memory.front()->GetDataTableList().size(), 4u);
  for (const auto& table : memory.front()->GetDataTableList()) {
    EXPECT_EQ(table->GetUseCount(), 0) << table->GetTableName();
    EXPECT_TRUE(table->GetParked()) << table->GetTableName();
  }
}

TEST_F(SelectTest, PreparationErrorsNameTheirPlace) {
  Script({"CREATE TABLE a (x INTEGER, y INTEGER)", "CREATE TABLE b (x INTEGER)"});
  std::string wide = "CREATE TABLE w (";
  for (int i = 1; i <= 1000; ++i) wide += std::string(i > 1 ? ", " : "") + "c" + std::to_string(i) + " INTEGER";
  Run(wide + ")");
  std::string many = "SELECT ";
  for (int i = 1; i <= 24; ++i) many += "a.x, ";
  many += "* FROM a, w";
  struct TCase {
    std::string Sql;
    std::string Message;
    int Column;
  };
  const TCase cases[] = {
      {"SELECT x FROM a HAVING x > 1", "A GROUP BY clause must exist in order to use the HAVING clause", 24},
      {"SELECT SUM(x) FROM a HAVING SUM(x) > 1", "A GROUP BY clause must exist in order to use the HAVING clause", 29},
      {"SELECT * AS z FROM a", "Invalid use of column correlation name z", 13},
      {many, "Maximum number of columns (1024) exceeded", 128},
      {"SELECT x FROM a WHERE x IN (SELECT x, y FROM a)", "The number of columns in an IN sub-query cannot be more than 1", 39},
      {"INSERT INTO a (x, y) VALUES (1)", "The number of columns must match match the number of values", 19},
      {"INSERT INTO a (x) VALUES (1, 2)", "The number of columns must match match the number of values", 16},
      {"UPDATE a SET x = 1 FROM a RIGHT OUTER JOIN b ON a.x = b.x", "a table cannot be the target of a RIGHT OUTER JOIN", 8},
      {"UPDATE a SET b.x = 1 FROM a, b", "Only columns from the table being updated can be assigned a value", 14},
      {"SELECT SUM(x), y FROM a", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing", 8},
      {"SELECT x FROM a UNION SELECT x, y FROM a", "The number of columns in queries involved in a UNION, INTERSECT, or "
                                                  "EXCEPT operation must match", 33},
      {"SELECT x FROM a ORDER BY z", "Expected column name but instead found z in SELECT SQL statement", 26},
      {"SELECT x, COUNT(*) FROM a GROUP BY x HAVING SUM(y) > 1", "Expression in HAVING clause not found in source columns", 45},
      {"SELECT a.x FROM a JOIN b ON b.x = 1", "JOIN clause expression for table b is invalid", 29},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TRaised r = PrepareError(c.Sql);
    EXPECT_EQ(r.Code, 11949);
    EXPECT_EQ(r.Message.substr(0, c.Message.size()), c.Message) << r.Message;
    EXPECT_EQ(r.Line, 1);
    EXPECT_EQ(r.Column, c.Column);
  }
}

TEST_F(SelectTest, AnAbortKeepsTheRowsSoFarAndSaysSo) {
  Run("CREATE TABLE t (a INTEGER)");
  for (int i = 0; i < 40; ++i) Run("INSERT INTO t (a) VALUES (" + std::to_string(i) + ")");
  TQueryStatement* s = Statement();
  s->SetAbortProgressCallback(nullptr, [](void*, uint16_t percent, bool& abort) { abort = percent >= 50; });
  s->PrepareStatement("SELECT a FROM t");
  TDataCursor* result = nullptr;
  ExecuteWith(*s, TParams(), &result);
  EXPECT_TRUE(s->GetAborted());
  const int64_t rows = result->GetRecordCount();
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 40);
  s->SetAbortProgressCallback(nullptr, nullptr);
  TQueryStatement::Free(s);
}

TEST_F(SelectTest, TablesBelowAnOuterJoinWithoutAMatchReadAsNull) {
  Script({"CREATE TABLE c (id INTEGER)", "CREATE TABLE o (id INTEGER, cust INTEGER)", "CREATE TABLE i (oid INTEGER, p VARCHAR(5))",
          "INSERT INTO c (id) VALUES (1)", "INSERT INTO c (id) VALUES (2)", "INSERT INTO o (id, cust) VALUES (10, 1)",
          "INSERT INTO i (oid, p) VALUES (10, 'x')", "INSERT INTO i (oid, p) VALUES (NULL, 'ghost')"});
  // Customer 2 has no order: the item table below it has nothing to join on, though NULL would
  // match NULL.
  EXPECT_EQ(Query("SELECT c.id, o.id, i.p FROM c LEFT OUTER JOIN o ON c.id = o.cust LEFT OUTER JOIN i ON o.id = i.oid "
                  "NOJOINOPTIMIZE"),
            (TRows{{"1", "10", "x"}, {"2", "NULL", "NULL"}}));
}

// A join answers the same whether its target is read through an index on the join key or through
// a filter evaluated record by record: NULL keys, repeated keys, a target with its own condition,
// outer rows without a match, and keys of another type (fractions against whole numbers included).
TEST_F(SelectTest, JoinsAnswerAlikeThroughAnIndexAndWithout) {
  Script({"CREATE TABLE a (k INTEGER, f FLOAT)", "CREATE TABLE b (k INTEGER, f FLOAT, v INTEGER)",
          "CREATE TABLE c (v INTEGER, w INTEGER)"});
  const char* aRows[] = {"1, 1", "2, 2.5", "NULL, NULL", "2, 2", "5, 7", "3, NULL"};
  for (const char* r : aRows) Run(std::string("INSERT INTO a (k, f) VALUES (") + r + ")");
  const char* bRows[] = {"1, 2, 1", "2, 1, 2", "2, 2.5, 3", "NULL, NULL, 4", "7, 5, 5", "1, 1, 6", "NULL, 3, 7"};
  for (const char* r : bRows) Run(std::string("INSERT INTO b (k, f, v) VALUES (") + r + ")");
  for (int v = 1; v <= 7; ++v) Run("INSERT INTO c (v, w) VALUES (" + std::to_string(v) + ", " + std::to_string(v * 10) + ")");
  const char* queries[] = {
      "SELECT a.k, b.v FROM a, b WHERE a.k = b.k",
      "SELECT a.k, b.v FROM a LEFT OUTER JOIN b ON a.k = b.k",
      "SELECT a.k, b.v FROM a, b WHERE a.k = b.k AND b.v > 2",
      "SELECT a.k, b.v FROM a, b WHERE a.k = b.k AND b.v > 2 NOJOINOPTIMIZE",
      "SELECT a.f, b.v FROM a, b WHERE a.f = b.k NOJOINOPTIMIZE",
      "SELECT a.k, b.v FROM a, b WHERE a.k = b.f NOJOINOPTIMIZE",
      "SELECT a.k, b.v, c.w FROM a, b, c WHERE a.k = b.k AND b.v = c.v",
      "SELECT x.v, y.v FROM b x, b y WHERE x.k = y.k NOJOINOPTIMIZE",
  };
  std::vector<TRows> plain;
  for (const char* sql : queries) {
    TRows rows = Query(sql);
    std::sort(rows.begin(), rows.end());
    plain.push_back(rows);
  }
  // A few answers by hand, so that both ways cannot be wrong alike.
  EXPECT_EQ(plain[0], (TRows{{"1", "1"}, {"1", "6"}, {"2", "2"}, {"2", "2"}, {"2", "3"}, {"2", "3"}, {"NULL", "4"},
                             {"NULL", "7"}}));
  EXPECT_EQ(plain[1].size(), 10u);  // the eight matches, and 5 and 3 without one
  Script({"CREATE INDEX bk ON b (k)", "CREATE INDEX bf ON b (f)", "CREATE INDEX ak ON a (k)", "CREATE INDEX af ON a (f)",
          "CREATE INDEX cv ON c (v)"});
  for (size_t i = 0; i < std::size(queries); ++i) {
    SCOPED_TRACE(queries[i]);
    TRows rows = Query(queries[i]);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, plain[i]);
  }
}

// An IN sub-select answers the same, rows in the same order, whether the outer table's index on the
// compared column can find its candidates or every row is tested: NULL matching NULL, values the
// column's type cannot hold, the outer table's own condition, a join, and an IN under an OR.
TEST_F(SelectTest, InSubSelectsAnswerAlikeThroughAnIndexAndWithout) {
  Script({"CREATE TABLE t (id INTEGER, a INTEGER, s SMALLINT, l LARGEINT, b INTEGER)", "CREATE TABLE u (v INTEGER)",
          "CREATE TABLE x (k INTEGER, n INTEGER)"});
  for (int i = 1; i <= 240; ++i) {
    const std::string a = i % 17 == 0 ? "NULL" : std::to_string(i % 23);
    Run("INSERT INTO t (id, a, s, l, b) VALUES (" + std::to_string(i) + ", " + a + ", " + a + ", " + a + ", " +
        std::to_string(i % 5) + ")");
  }
  for (const char* v : {"3", "7", "NULL", "70000", "22", "7"}) Run(std::string("INSERT INTO u (v) VALUES (") + v + ")");
  for (int k = 0; k < 10; ++k) Run("INSERT INTO x (k, n) VALUES (" + std::to_string(k) + ", " + std::to_string(k * 10) + ")");
  const char* queries[] = {
      "SELECT id FROM t WHERE a IN (SELECT v FROM u)",
      "SELECT id FROM t WHERE s IN (SELECT v FROM u)",
      "SELECT id FROM t WHERE l IN (SELECT v FROM u WHERE v IS NOT NULL)",
      "SELECT id FROM t WHERE a IN (SELECT v FROM u) AND b > 2",
      "SELECT id FROM t WHERE b <> 1 AND a IN (SELECT v FROM u WHERE v < 10)",
      "SELECT id FROM t WHERE a IN (SELECT v FROM u) OR b = 1",
      "SELECT t.id, x.n FROM t, x WHERE t.a = x.k AND t.a IN (SELECT v FROM u)",
      "SELECT DISTINCT a FROM t WHERE a IN (SELECT v FROM u)",
      "SELECT COUNT(*), SUM(a) FROM t WHERE a IN (SELECT v FROM u)",
  };
  std::vector<TRows> scanned;
  for (const char* sql : queries) scanned.push_back(Query(sql));
  // Two answers by hand, so that both ways cannot be wrong alike: 30 of the 240 rows hold 3, 7 or
  // 22 (summing to 305), and the 14 whose a is NULL (every 17th) match the NULL.
  EXPECT_EQ(scanned[8], (TRows{{"44", "305"}}));
  EXPECT_EQ(scanned[1].size(), 44u);
  Script({"CREATE INDEX ta ON t (a)", "CREATE INDEX ts ON t (s)", "CREATE INDEX tl ON t (l)", "CREATE INDEX xk ON x (k)"});
  for (size_t i = 0; i < std::size(queries); ++i) {
    SCOPED_TRACE(queries[i]);
    EXPECT_EQ(Query(queries[i]), scanned[i]);
  }
}

// DISTINCT answers the same rows in the same order whether an index on its columns finds one
// record per value or every record is read: NULLs, texts that differ in case only, columns in
// another order than the index's, TOP, and a table whose freed slots were taken by new records.
TEST_F(SelectTest, DistinctAnswersAlikeThroughAnIndexAndWithout) {
  Script({"CREATE TABLE t (id INTEGER, c VARCHAR(8), g INTEGER, d DATE)"});
  const char* cities[] = {"ely", "bath", "Ely", "york", "bath", "ELY", "", "hull"};
  for (int i = 1; i <= 120; ++i) {
    const std::string c = std::string("'") + cities[(i * 7) % 8] + "'";
    const std::string g = i % 11 == 0 ? "NULL" : std::to_string((i * 5) % 4);
    Run("INSERT INTO t (id, c, g, d) VALUES (" + std::to_string(i) + ", " + c + ", " + g + ", '2024-01-0" +
        std::to_string(1 + i % 3) + "')");
  }
  const char* queries[] = {
      "SELECT DISTINCT c FROM t",
      "SELECT DISTINCT g, c FROM t",
      "SELECT DISTINCT c, g FROM t",
      "SELECT DISTINCT g FROM t",
      "SELECT DISTINCT d FROM t",
      "SELECT DISTINCT c FROM t TOP 3",
      "SELECT DISTINCT g FROM t WHERE id > 50",
  };
  auto answers = [&] {
    std::vector<TRows> all;
    for (const char* sql : queries) all.push_back(Query(sql));
    return all;
  };
  const std::vector<TRows> scanned = answers();
  EXPECT_EQ(scanned[3], (TRows{{"1"}, {"2"}, {"3"}, {"0"}, {"NULL"}}));
  Script({"CREATE INDEX ic ON t (c)", "CREATE INDEX icg ON t (c, g)", "CREATE INDEX ig ON t (g)",
          "CREATE INDEX id ON t (d)"});
  const std::vector<TRows> indexed = answers();
  for (size_t i = 0; i < std::size(queries); ++i) EXPECT_EQ(indexed[i], scanned[i]) << queries[i];

  // Records appended into the slots of deleted ones: the physical order is no longer the order of
  // appending.
  Run("DELETE FROM t WHERE id < 30");
  // Values the older records hold too: their first record in physical order is now a new one.
  const char* later[] = {"'hull', 3", "'zeta', 9", "'hull', 0", "'york', 1", "'bath', 2"};
  for (int i = 0; i < 10; ++i)
    Run("INSERT INTO t (id, c, g) VALUES (" + std::to_string(200 + i) + ", " + later[i % 5] + ")");
  const std::vector<TRows> reused = answers();
  Script({"DROP INDEX t.ic", "DROP INDEX t.icg", "DROP INDEX t.ig", "DROP INDEX t.id"});
  const std::vector<TRows> rescanned = answers();
  for (size_t i = 0; i < std::size(queries); ++i) EXPECT_EQ(reused[i], rescanned[i]) << queries[i];
}

// Conditions that few rows pass give those rows in the table's order, alone, joined, cut by TOP,
// and after deletes; the answers are worked out here from the rows as they were inserted.
TEST_F(SelectTest, RowsThatFewRecordsPassComeInTheTablesOrder) {
  Script({"CREATE TABLE t (id INTEGER, k INTEGER, name VARCHAR(10))", "CREATE INDEX tk ON t (k)",
          "CREATE TABLE u (id INTEGER, v INTEGER)"});
  struct TRow {
    int Id, K;
    std::string Name;
  };
  std::vector<TRow> rows;
  for (int i = 1; i <= 400; ++i) rows.push_back({i, (i * 37) % 400, "n" + std::to_string(i % 50)});
  for (const TRow& r : rows)
    Run("INSERT INTO t (id, k, name) VALUES (" + std::to_string(r.Id) + ", " + std::to_string(r.K) + ", '" + r.Name + "')");
  for (int i = 1; i <= 400; i += 3) Run("INSERT INTO u (id, v) VALUES (" + std::to_string(i) + ", " + std::to_string(i * 2) + ")");
  auto expected = [&](auto pass, bool joined, size_t limit) {
    TRows out;
    for (const TRow& r : rows) {
      if (!pass(r) || (joined && r.Id % 3 != 1) || out.size() == limit) continue;
      if (joined)
        out.push_back({std::to_string(r.Id), std::to_string(r.Id * 2)});
      else
        out.push_back({std::to_string(r.Id)});
    }
    return out;
  };
  auto small = [](const TRow& r) { return r.K < 10; };
  auto mixed = [](const TRow& r) { return r.K >= 100 && r.K <= 140 && r.Name == "n3"; };
  // One record in eight: read one by one as well, since a mapped table file makes a scattered read cheap.
  auto eighth = [](const TRow& r) { return r.K >= 200 && r.K < 250; };
  const size_t all = SIZE_MAX;
  EXPECT_EQ(Query("SELECT id FROM t WHERE k < 10"), expected(small, false, all));
  EXPECT_EQ(Query("SELECT id FROM t WHERE k >= 200 AND k < 250"), expected(eighth, false, all));
  EXPECT_EQ(Query("SELECT t.id, u.v FROM t, u WHERE t.k >= 200 AND t.k < 250 AND t.id = u.id NOJOINOPTIMIZE"),
            expected(eighth, true, all));
  EXPECT_EQ(Query("SELECT id FROM t WHERE k BETWEEN 100 AND 140 AND name = 'n3'"), expected(mixed, false, all));
  EXPECT_EQ(Query("SELECT t.id, u.v FROM t, u WHERE t.k < 10 AND t.id = u.id NOJOINOPTIMIZE"),
            expected(small, true, all));
  EXPECT_EQ(Query("SELECT id FROM t WHERE k < 10 TOP 3"), expected(small, false, 3));
  Run("DELETE FROM t WHERE MOD(id, 7) = 0");
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const TRow& r) { return r.Id % 7 == 0; }), rows.end());
  EXPECT_EQ(Query("SELECT id FROM t WHERE k < 10"), expected(small, false, all));
  EXPECT_EQ(Query("SELECT id FROM t WHERE k >= 200 AND k < 250"), expected(eighth, false, all));
}

TEST_F(SelectTest, ReadingBlobsLeavesNoneOpen) {
  Script({"CREATE TABLE t (k INTEGER, m MEMO)"});
  for (int i = 0; i < 20; ++i) Run("INSERT INTO t (k, m) VALUES (" + std::to_string(i % 4) + ", 'text " + std::to_string(i) + "')");
  for (const char* sql : {"SELECT DISTINCT k FROM t WHERE m LIKE '%1%'", "SELECT k FROM t WHERE m LIKE '%2%'",
                          "SELECT k, COUNT(m) FROM t GROUP BY k"}) {
    SCOPED_TRACE(sql);
    auto r = Open(sql);
    EXPECT_FALSE(r->Records.empty());
    EXPECT_EQ(r->Statement->GetDataQuery()->FSourceTables.front()->FDataCursor->GetOpenBlobCount(), 0);
  }
}

// A constant pattern is matched straight from the record; a pattern read from a column goes
// through the evaluator. Both give the same answers, NULL texts included.
TEST_F(SelectTest, LikeAnswersAlikeWithAConstantPatternAndAPatternColumn) {
  Script({"CREATE TABLE t (k INTEGER, s VARCHAR(12), c CHAR(4), p VARCHAR(12))"});
  const char* rows[] = {"1, 'abc', 'ab'", "2, 'ABC', 'x'", "3, NULL, NULL", "4, 'xaby', 'a_b'", "5, 'a%b', '%'",
                        "6, '', 'b'", "7, 'bab', 'ba'"};
  for (const char* row : rows) Run(std::string("INSERT INTO t (k, s, c) VALUES (") + row + ")");
  struct Case {
    const char* Column;
    const char* Pattern;
    TRows Like;
  } cases[] = {
      {"s", "%ab%", {{"1"}, {"4"}, {"7"}}},
      {"s", "a%", {{"1"}, {"5"}}},
      {"s", "_a_", {{"7"}}},
      {"s", "%c", {{"1"}}},
      {"s", "%b", {{"5"}, {"7"}}},
      {"c", "a%", {{"1"}, {"4"}}},
      {"c", "_", {{"2"}, {"5"}, {"6"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " LIKE '" + c.Pattern + "'");
    Run(std::string("UPDATE t SET p = '") + c.Pattern + "'");
    const std::string select = "SELECT k FROM t WHERE ";
    // Tested on each candidate row, not by a filter.
    const std::string plan = PlanText(select + c.Column + " LIKE '" + c.Pattern + "'");
    EXPECT_NE(plan.find("is UN-OPTIMIZED and will be applied to each candidate row in the t table (t)"),
              std::string::npos) << plan;
    EXPECT_EQ(Query(select + c.Column + " LIKE '" + c.Pattern + "' ORDER BY k"), c.Like);
    EXPECT_EQ(Query(select + c.Column + " LIKE p ORDER BY k"), c.Like);
    const TRows notLike = Query(select + c.Column + " NOT LIKE '" + c.Pattern + "' ORDER BY k");
    EXPECT_EQ(Query(select + c.Column + " NOT LIKE p ORDER BY k"), notLike);
    EXPECT_EQ(notLike.size() + c.Like.size(), 7u);
  }
}

TEST_F(SelectTest, TextSearchAnswersWithAndWithoutATextIndex) {
  Script({"CREATE TABLE plain (k INTEGER, m MEMO)", "CREATE TABLE indexed (k INTEGER, m MEMO, TEXT INDEX (m))"});
  const char* texts[] = {"red apple", "green pear", "red pear", "blue"};
  for (int i = 0; i < 4; ++i)
    for (const char* table : {"plain", "indexed"})
      Run(std::string("INSERT INTO ") + table + " (k, m) VALUES (" + std::to_string(i) + ", '" + texts[i] + "')");
  for (const char* table : {"plain", "indexed"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(Query(std::string("SELECT k FROM ") + table + " WHERE TEXTSEARCH('pear red' IN m)"), (TRows{{"2"}}));
    EXPECT_EQ(Query(std::string("SELECT k, TEXTOCCURS('red' IN m) FROM ") + table + " WHERE k < 2"),
              (TRows{{"0", "1"}, {"1", "0"}}));
  }
}

TEST_F(SelectTest, ASubSelectOutsideAnyStatementIsNotAnswered) {
  Script({"CREATE TABLE t (a INTEGER)", "INSERT INTO t (a) VALUES (1)"});
  Query("SELECT a FROM t WHERE a IN (SELECT a FROM t)");
  // A filter tree from elsewhere: no query stands behind its sub-select.
  TExpTokenTree node(new TExpToken());
  node->SetTokenType(etEXTBINARY);
  node->SetTokenOperator(eoSUBIN);
  auto* value = new TExpToken();
  value->SetTokenType(etCONST);
  value->SetTokenOperator(eoCONST);
  value->SetDataType(ftInteger);
  value->SetDataSize(4);
  node->SetArgumentExpToken(0, value);
  auto* column = new TExpToken();
  column->SetTokenType(etFIELD);
  column->SetTokenOperator(eoFIELD);
  node->SetArgumentExpToken(1, column);
  EXPECT_THROW(EvaluateExpression(node.get(), nullptr, nullptr, nullptr, 0), std::exception);
}

// A prepared IN sub-select run again sees its new parameter and the rows added since; repeated,
// NULL and text outer values are answered alike from live and canned sub-select results.
TEST_F(SelectTest, AnInSubSelectAnswersEachRunFromTheRowsItHasThen) {
  Script({"CREATE TABLE t (a INTEGER, s VARCHAR(10))", "CREATE TABLE u (b INTEGER, c INTEGER, n VARCHAR(10))",
          "CREATE INDEX ub ON u (b)", "CREATE INDEX un ON u (n)",
          "INSERT INTO t (a, s) VALUES (1, 'x1')", "INSERT INTO t (a, s) VALUES (2, 'x2')",
          "INSERT INTO t (a, s) VALUES (2, 'x2')", "INSERT INTO t (a, s) VALUES (3, 'x3')",
          "INSERT INTO t (a, s) VALUES (5, 'x5')", "INSERT INTO t (a, s) VALUES (NULL, NULL)",
          "INSERT INTO u (b, c, n) VALUES (2, 1, 'x2')", "INSERT INTO u (b, c, n) VALUES (3, 1, 'x3')",
          "INSERT INTO u (b, c, n) VALUES (5, 2, 'x5')", "INSERT INTO u (b, c, n) VALUES (NULL, 2, NULL)"});
  const std::vector<std::string> conditions = {
      "a IN (SELECT b FROM u WHERE c = ?)",           // live: the index on b orders it
      "a IN (SELECT DISTINCT b FROM u WHERE c = ?)",  // canned
      "a IN (SELECT b + 0 FROM u WHERE c = ?)",       // canned, computed
      "s IN (SELECT n FROM u WHERE c = ?)",
      "s IN (SELECT DISTINCT n FROM u WHERE c = ?)",
  };
  for (size_t i = 0; i < conditions.size(); ++i) {
    SCOPED_TRACE(conditions[i]);
    if (i > 0) Run("DELETE FROM u WHERE b = 1");
    TQueryStatement* s = Statement();
    struct TFree {
      TQueryStatement* S;
      ~TFree() { TQueryStatement::Free(S); }
    } free{s};
    s->PrepareStatement("SELECT a FROM t WHERE " + conditions[i] + " ORDER BY a");
    auto run = [&](int32_t c) {
      TParams params;
      params.AddInteger(c);
      TDataCursor* result = nullptr;
      ExecuteWith(*s, params, &result);
      return Rows(*result);
    };
    EXPECT_EQ(run(1), (TRows{{"2"}, {"2"}, {"3"}}));
    EXPECT_EQ(run(2), (TRows{{"NULL"}, {"5"}}));
    Run("INSERT INTO u (b, c, n) VALUES (1, 2, 'x1')");
    EXPECT_EQ(run(2), (TRows{{"NULL"}, {"1"}, {"5"}}));
    EXPECT_EQ(run(1), (TRows{{"2"}, {"2"}, {"3"}}));
  }
}

TEST_F(SelectTest, ASessionEndingWithResultsOpenClosesThem) {
  Script({"CREATE TABLE t (a INTEGER)", "INSERT INTO t (a) VALUES (1)"});
  TDataSession* other = NewSession();
  TDataDirectory* directory = other->OpenDataDirectory("Other", Temp.Path().string(), false, false, false);
  for (bool live : {false, true}) {
    TQueryStatement* s = TQueryStatement::Create(directory);
    s->SetWantLiveResult(live);
    s->PrepareStatement("SELECT a FROM t WHERE a IN (SELECT a FROM t)");
    Execute(*s);
  }
  // The statements still hold their result tables and the databases they opened.
  Engine().CloseDataSession(other);
  EXPECT_EQ(Query("SELECT a FROM t"), (TRows{{"1"}}));
}

}  // namespace
}  // namespace sqltest

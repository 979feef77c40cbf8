// A small canned result lives in the session's memory database, and the table of a freed statement
// is kept there for the next result of the same request: each statement must still see only its
// own rows, on a table of the shape it asked for, and the kept tables must not pile up.
#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

class ResultReuseTest : public SqlTest {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))");
    for (const char* row : {"(1, 'a')", "(2, 'b')", "(3, 'c')"}) Run(std::string("INSERT INTO t VALUES ") + row);
  }

  // The tables the session's memory database for results holds (open or kept).
  size_t MemoryTables() {
    TDataDirectory* memory = Session->OpenDataDirectory("Memory", "Temp", false, false, true);
    const size_t count = memory->GetDataTableList().size();
    Session->CloseDataDirectory(memory, false);
    return count;
  }
};

TEST_F(ResultReuseTest, EachStatementSeesOnlyItsOwnRows) {
  // The same request each time, with fewer rows than the statement before it.
  struct TCase {
    const char* Sql;
    TRows Rows;
  };
  const TCase cases[] = {
      {"SELECT id, name FROM t WHERE id >= 1", {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
      {"SELECT id, name FROM t WHERE id >= 2", {{"2", "b"}, {"3", "c"}}},
      {"SELECT id, name FROM t WHERE id = 1", {{"1", "a"}}},
      {"SELECT id, name FROM t WHERE id > 5", {}},
      {"SELECT id, name FROM t WHERE id <= 2", {{"1", "a"}, {"2", "b"}}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Query(c.Sql), c.Rows) << c.Sql;
  // An aggregate's hidden helper fields start from nothing in every statement.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Query("SELECT AVG(id) FROM t WHERE id >= 2"), (TRows{{"2"}}));
}

TEST_F(ResultReuseTest, ResultsOpenTogetherKeepTheirOwnTables) {
  auto first = Open("SELECT id, name FROM t WHERE id < 3");
  auto second = Open("SELECT id, name FROM t WHERE id = 3");
  ASSERT_NE(first->Cursor->GetDataTable(), second->Cursor->GetDataTable());
  EXPECT_EQ(Rows(*first->Cursor), (TRows{{"1", "a"}, {"2", "b"}}));
  EXPECT_EQ(Rows(*second->Cursor), (TRows{{"3", "c"}}));
  const std::vector<std::string> made = {first->Cursor->GetTableName(), second->Cursor->GetTableName()};
  // Freed one after the other, both are kept and each serves one later statement.
  first.reset();
  second.reset();
  auto third = Open("SELECT id, name FROM t WHERE id = 2");
  auto fourth = Open("SELECT id, name FROM t WHERE id <> 2");
  ASSERT_NE(third->Cursor->GetDataTable(), fourth->Cursor->GetDataTable());
  for (const TResult* r : {third.get(), fourth.get()})
    EXPECT_NE(std::find(made.begin(), made.end(), r->Cursor->GetTableName()), made.end()) << r->Cursor->GetTableName();
  EXPECT_EQ(Rows(*third->Cursor), (TRows{{"2", "b"}}));
  EXPECT_EQ(Rows(*fourth->Cursor), (TRows{{"1", "a"}, {"3", "c"}}));
}

TEST_F(ResultReuseTest, AResultTheCallerChangedIsNotHandedOn) {
  {
    auto changed = Open("SELECT id, name FROM t");
    TDataCursor& c = *changed->Cursor;
    TIndexDefinition byName;
    byName.IndexName = "ByName";
    byName.KeyFieldCount = 1;
    byName.KeyFields[0] = 2;
    c.AddSecondaryIndex(byName, false, false, false);
    ASSERT_EQ(c.GetIndexCount(), 1);
    std::vector<uint8_t> row = changed->Records.front();
    c.AppendRecord(row.data(), false, true, false, false, false);
    ASSERT_EQ(c.GetRecordCount(), 4);
  }
  auto next = Open("SELECT id, name FROM t");
  EXPECT_EQ(next->Cursor->GetIndexCount(), 0);
  EXPECT_EQ(Rows(*next->Cursor), (TRows{{"1", "a"}, {"2", "b"}, {"3", "c"}}));
  // A result whose rows the caller added to is emptied before it is kept.
  {
    auto grown = Open("SELECT id, name FROM t WHERE id = 1");
    std::vector<uint8_t> row = grown->Records.front();
    grown->Cursor->AppendRecord(row.data(), false, true, false, false, false);
  }
  EXPECT_EQ(Query("SELECT id, name FROM t WHERE id = 1"), (TRows{{"1", "a"}}));
}

TEST_F(ResultReuseTest, RequestsThatDifferOnlyInTheirKeysOrTypesKeepTheirOwnTables) {
  // Each pair differs in one member of the result's definitions (a key field's direction, the key
  // itself, an index, a column's size): the other's kept table would give other rows or order.
  Run("INSERT INTO t VALUES (4, 'ab')");
  struct TCase {
    const char* Sql;
    TRows Rows;
  };
  const TCase cases[] = {
      {"SELECT id FROM t ORDER BY id", {{"1"}, {"2"}, {"3"}, {"4"}}},
      {"SELECT id FROM t ORDER BY id DESC", {{"4"}, {"3"}, {"2"}, {"1"}}},
      {"SELECT name FROM t ORDER BY name DESC", {{"c"}, {"b"}, {"ab"}, {"a"}}},
      {"SELECT name FROM t ORDER BY name", {{"a"}, {"ab"}, {"b"}, {"c"}}},
      {"SELECT DISTINCT SUBSTRING(name FROM 1 FOR 1) AS n FROM t ORDER BY n", {{"a"}, {"b"}, {"c"}}},
      {"SELECT SUBSTRING(name FROM 1 FOR 1) AS n FROM t ORDER BY n", {{"a"}, {"a"}, {"b"}, {"c"}}},
  };
  for (int round = 0; round < 3; ++round)
    for (const TCase& c : cases) EXPECT_EQ(Query(c.Sql), c.Rows) << c.Sql << ", round " << round;
}

TEST_F(ResultReuseTest, KeptTablesStayFew) {
  const size_t before = MemoryTables();
  // Requests of different shapes: each column name makes another table.
  for (int i = 0; i < 30; ++i) {
    const std::string column = "c" + std::to_string(i);
    EXPECT_EQ(Query("SELECT id AS " + column + " FROM t WHERE id = 2"), (TRows{{"2"}})) << column;
  }
  EXPECT_LE(MemoryTables(), before + 8);
  // The kept tables go with their session, their files with them.
  TDataSession* other = NewSession();
  TDataDirectory* data = other->OpenDataDirectory("Other", Temp.Path().string(), false, false, false);
  for (int i = 0; i < 3; ++i) {
    TQueryStatement* s = TQueryStatement::Create(data);
    s->PrepareStatement("SELECT name FROM t WHERE id = " + std::to_string(i + 1));
    Execute(*s);
    TQueryStatement::Free(s);
  }
  TDataDirectory* memory = other->OpenDataDirectory("Memory", "Temp", false, false, true);
  EXPECT_GE(memory->GetDataTableList().size(), 1u);
  std::vector<std::string> kept;
  for (const auto& table : memory->GetDataTableList()) kept.push_back(table->GetTableName());
  other->CloseDataDirectory(memory, false);
  Engine().CloseDataSession(other);
  TDataDirectory* mine = Session->OpenDataDirectory("Memory", "Temp", false, false, true);
  for (const std::string& name : kept) EXPECT_FALSE(mine->DataTableExists(name, false, true)) << name;
  Session->CloseDataDirectory(mine, false);
}

}  // namespace
}  // namespace sqltest

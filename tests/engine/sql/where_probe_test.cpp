// A WHERE of one equality on an indexed integer column reads the records the index finds for the
// value instead of filtering the whole table: the rows must be exactly those of the filtered walk,
// in its order, whatever the column's type, the value's range and the table's changes.
#include <functional>
#include <optional>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

class WhereProbeTest : public SqlTest {
 protected:
  static constexpr int kRows = 40;
  // Row i: k a SMALLINT with repeats and NULLs, w a WORD, n an INTEGER without an index.
  static std::optional<int> K(int i) { return i % 10 == 0 ? std::nullopt : std::optional<int>(i % 4); }
  static int W(int i) { return i % 3; }
  static int N(int i) { return i % 5; }

  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, k SMALLINT, w WORD, n INTEGER, PRIMARY KEY (id))");
    Run("CREATE INDEX t_k ON t (k)");
    Run("CREATE INDEX t_w ON t (w)");
    for (int i = 1; i <= kRows; ++i)
      Run("INSERT INTO t (id, k, w, n) VALUES (" + std::to_string(i) + ", " +
          (K(i) ? std::to_string(*K(i)) : std::string("NULL")) + ", " + std::to_string(W(i)) + ", " +
          std::to_string(N(i)) + ")");
  }

  // The ids of the rows, in physical (insertion) order, that pass.
  static TRows Ids(const std::function<bool(int)>& pass) {
    TRows rows;
    for (int i = 1; i <= kRows; ++i)
      if (pass(i)) rows.push_back({std::to_string(i)});
    return rows;
  }
};

TEST_F(WhereProbeTest, RowsAreThoseOfTheFilteredWalk) {
  struct Case {
    const char* Where;
    std::function<bool(int)> Pass;
  };
  const Case cases[] = {
      {"id = 7", [](int i) { return i == 7; }},
      {"7 = id", [](int i) { return i == 7; }},
      {"id = 99", [](int) { return false; }},
      {"k = 2", [](int i) { return K(i) == 2; }},
      {"k = 0", [](int i) { return K(i) == 0; }},
      // Values outside the column's type match nothing; they must not wrap into it.
      {"k = 65538", [](int) { return false; }},
      {"w = -1", [](int) { return false; }},
      {"w = 65537", [](int) { return false; }},
      // No index on n: the filter answers.
      {"n = 3", [](int i) { return N(i) == 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Where);
    EXPECT_EQ(Query(std::string("SELECT id FROM t WHERE ") + c.Where), Ids(c.Pass));
  }
  // Ordered and limited rows take the probed candidates alike.
  EXPECT_EQ(Query("SELECT id FROM t WHERE k = 1 ORDER BY id DESC TOP 3"), (TRows{{"37"}, {"33"}, {"29"}}));
}

TEST_F(WhereProbeTest, ChangesBetweenRunsOfOnePreparedStatementAreSeen) {
  TQueryStatement* s = Statement();
  struct TFree {
    TQueryStatement* S;
    ~TFree() { TQueryStatement::Free(S); }
  } free{s};
  s->PrepareStatement("SELECT id FROM t WHERE k = 2");
  TDataCursor* result = nullptr;
  ExecuteWith(*s, TParams(), &result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Rows(*result), Ids([](int i) { return K(i) == 2; }));
  // Another session changes, deletes and adds rows before the second run.
  TDataSession* other = NewSession();
  TDataDirectory* dir = other->OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  auto run = [&](const std::string& sql) {
    TQueryStatement* w = TQueryStatement::Create(dir);
    w->PrepareStatement(sql);
    Execute(*w);
    TQueryStatement::Free(w);
  };
  run("UPDATE t SET k = 2 WHERE id = 5");
  run("UPDATE t SET k = 3 WHERE id = 14");
  run("DELETE FROM t WHERE id = 18");
  run("INSERT INTO t (id, k, w, n) VALUES (41, 2, 0, 0)");
  ExecuteWith(*s, TParams(), &result);
  TRows expected = Ids([](int i) { return i == 5 || (K(i) == 2 && i != 14 && i != 18); });
  expected.push_back({"41"});
  EXPECT_EQ(Rows(*result), expected);
  Engine().CloseDataSession(other);
}

}  // namespace
}  // namespace sqltest

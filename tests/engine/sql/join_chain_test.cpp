// Chains of joins below a LEFT OUTER JOIN: a row of the driver that finds no match yields exactly
// one row, its lower tables NULL, and never pairs with rows an earlier probe found below it. The
// answers are worked out by hand from the rows below and checked against SQLite, which reads the
// same chains (an inner join below a left one nests it, as a nested loop does), on the same rows;
// with and without indexes on the join keys, and with the tables filled in both orders, so that
// the unmatched rows come first or last in the driver's walk.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

struct TLayout {
  bool Indexes;
  bool Reversed;  // every table filled in the opposite order
};

void PrintTo(const TLayout& layout, std::ostream* os) {
  *os << (layout.Indexes ? "indexed" : "unindexed") << (layout.Reversed ? ", reversed" : ", in order");
}

class JoinChainTest : public SqlTest, public ::testing::WithParamInterface<TLayout> {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
    // a 1 has no b; a 2 has b 20 (two c, one of them with a d) and b 21 (no c); a 3 has b 30 (one
    // c with two d); a 4 has b 40 (no c); a 5 has b 50 (no c) and b 51 (one c without d). c 10 and
    // 11 hang from b rows that do not exist, d 8 from a c that does not; c 12 and d 9 have NULL
    // keys, which the cleared fields of an unmatched row must not find.
    Both("CREATE TABLE a (id INTEGER)");
    Both("CREATE TABLE b (id INTEGER, aid INTEGER)");
    Both("CREATE TABLE c (id INTEGER, bid INTEGER)");
    Both("CREATE TABLE d (id INTEGER, cid INTEGER)");
    if (GetParam().Indexes)
      for (const char* sql : {"CREATE INDEX aid ON a (id)", "CREATE INDEX baid ON b (aid)", "CREATE INDEX cbid ON c (bid)",
                              "CREATE INDEX dcid ON d (cid)"})
        Both(sql);
    Fill("a (id)", {"1", "2", "3", "4", "5"});
    Fill("b (id, aid)", {"20, 2", "21, 2", "30, 3", "40, 4", "50, 5", "51, 5"});
    Fill("c (id, bid)", {"10, 5", "11, 6", "12, NULL", "200, 20", "201, 20", "300, 30", "510, 51"});
    Fill("d (id, cid)", {"9, NULL", "1000, 200", "3000, 300", "3001, 300", "8, 400"});
  }
  void TearDown() override { sqlite3_close(FLite); }

  void Fill(const std::string& table, std::vector<std::string> rows) {
    if (GetParam().Reversed) std::reverse(rows.begin(), rows.end());
    for (const std::string& row : rows) Both("INSERT INTO " + table + " VALUES (" + row + ")");
  }
  void Both(const std::string& sql) {
    Run(sql);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(FLite, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }

  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  TRows Sqlite(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FLite, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(FLite) << "\n" << sql;
    TRows rows;
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* v = sqlite3_column_text(s, i);
        row.push_back(v == nullptr ? "NULL" : reinterpret_cast<const char*>(v));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return Sorted(rows);
  }

  sqlite3* FLite = nullptr;
};

// The rows of a text like "1 N N; 2 20 200": rows split at ";", values at blanks, N for NULL.
SqlTest::TRows Answer(const std::string& text) {
  SqlTest::TRows rows;
  std::vector<std::string> row;
  std::string value;
  auto endValue = [&] {
    if (!value.empty()) row.push_back(value == "N" ? "NULL" : value);
    value.clear();
  };
  for (char ch : text + ";") {
    if (ch == ' ' || ch == ';') endValue();
    else value += ch;
    if (ch == ';' && !row.empty()) rows.push_back(std::exchange(row, {}));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

const char* const kLeftLeft =
    "SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN c ON b.id = c.bid";
const char* const kLeftLeftAnswer = "1 N N; 2 20 200; 2 20 201; 2 21 N; 3 30 300; 4 40 N; 5 50 N; 5 51 510";

struct TCase {
  const char* Sql;
  const char* SqliteSql;  // null: the same text
  const char* Answer;
};

const TCase kCases[] = {
    // One level.
    {"SELECT a.id, b.id FROM a LEFT OUTER JOIN b ON a.id = b.aid", nullptr, "1 N; 2 20; 2 21; 3 30; 4 40; 5 50; 5 51"},
    // Two levels: left below left, inner below left (it applies to the b rows only: a row whose b
    // rows all lack a c keeps its one row of NULLs).
    {kLeftLeft, nullptr, kLeftLeftAnswer},
    {"SELECT a.id, b.id, c.id FROM a LEFT JOIN b ON a.id = b.aid LEFT JOIN c ON b.id = c.bid", nullptr, kLeftLeftAnswer},
    {"SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN b ON a.id = b.aid INNER JOIN c ON b.id = c.bid",
     "SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN (b INNER JOIN c ON b.id = c.bid) ON a.id = b.aid",
     "1 N N; 2 20 200; 2 20 201; 3 30 300; 4 N N; 5 51 510"},
    // Three levels, with an inner join at each place below the first left one.
    {"SELECT a.id, b.id, c.id, d.id FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN c ON b.id = c.bid "
     "LEFT OUTER JOIN d ON c.id = d.cid",
     nullptr, "1 N N N; 2 20 200 1000; 2 20 201 N; 2 21 N N; 3 30 300 3000; 3 30 300 3001; 4 40 N N; 5 50 N N; 5 51 510 N"},
    {"SELECT a.id, b.id, c.id, d.id FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN c ON b.id = c.bid "
     "INNER JOIN d ON c.id = d.cid",
     "SELECT a.id, b.id, c.id, d.id FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN "
     "(c INNER JOIN d ON c.id = d.cid) ON b.id = c.bid",
     "1 N N N; 2 20 200 1000; 2 21 N N; 3 30 300 3000; 3 30 300 3001; 4 40 N N; 5 50 N N; 5 51 N N"},
    {"SELECT a.id, b.id, c.id, d.id FROM a LEFT OUTER JOIN b ON a.id = b.aid INNER JOIN c ON b.id = c.bid "
     "LEFT OUTER JOIN d ON c.id = d.cid",
     "SELECT a.id, b.id, c.id, d.id FROM a LEFT OUTER JOIN (b INNER JOIN c ON b.id = c.bid LEFT OUTER JOIN d "
     "ON c.id = d.cid) ON a.id = b.aid",
     "1 N N N; 2 20 200 1000; 2 20 201 N; 3 30 300 3000; 3 30 300 3001; 4 N N N; 5 51 510 N"},
    // A b row its own condition leaves out: a 2 keeps only b 21, which has no c.
    {"SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN b ON a.id = b.aid AND b.id <> 20 LEFT OUTER JOIN c ON b.id = c.bid",
     nullptr, "1 N N; 2 21 N; 3 30 300; 4 40 N; 5 50 N; 5 51 510"},
    // Two joins from one table, the first inner: a b row without a c is not a row, though the
    // second join found a d for it (b 40, the only b of a 4, finds d 8 and no c).
    {"SELECT a.id, b.id, c.id, d.id FROM a LEFT OUTER JOIN b ON a.id = b.aid INNER JOIN c ON b.id = c.bid "
     "LEFT OUTER JOIN d ON b.id * 10 = d.cid",
     "SELECT a.id, b.id, c.id, d.id FROM a LEFT OUTER JOIN (b INNER JOIN c ON b.id = c.bid LEFT OUTER JOIN d "
     "ON b.id * 10 = d.cid) ON a.id = b.aid",
     "1 N N N; 2 20 200 1000; 2 20 201 1000; 3 30 300 3000; 3 30 300 3001; 4 N N N; 5 51 510 N"},
    {"SELECT a.id, b.id, c.id, d.id FROM a LEFT OUTER JOIN b ON a.id = b.aid INNER JOIN c ON b.id = c.bid "
     "LEFT OUTER JOIN d ON b.id * 10 = d.cid WHERE a.id = 4",
     "SELECT a.id, b.id, c.id, d.id FROM a LEFT OUTER JOIN (b INNER JOIN c ON b.id = c.bid LEFT OUTER JOIN d "
     "ON b.id * 10 = d.cid) ON a.id = b.aid WHERE a.id = 4",
     "4 N N N"},
    // A WHERE on the driver: the unmatched row alone, and with rows found before and after it.
    {"SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN c ON b.id = c.bid WHERE a.id = 1",
     nullptr, "1 N N"},
    {"SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN b ON a.id = b.aid INNER JOIN c ON b.id = c.bid WHERE a.id = 1",
     "SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN (b INNER JOIN c ON b.id = c.bid) ON a.id = b.aid WHERE a.id = 1",
     "1 N N"},
    {"SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN c ON b.id = c.bid "
     "WHERE a.id IN (1, 3, 4)",
     nullptr, "1 N N; 3 30 300; 4 40 N"},
    {"SELECT a.id, b.id, c.id, d.id FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN c ON b.id = c.bid "
     "LEFT OUTER JOIN d ON c.id = d.cid WHERE a.id >= 4",
     nullptr, "4 40 N N; 5 50 N N; 5 51 510 N"},
    // Counted rather than listed.
    {"SELECT COUNT(*) FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN c ON b.id = c.bid WHERE a.id = 1",
     nullptr, "1"},
    {"SELECT COUNT(*) FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN c ON b.id = c.bid WHERE a.id = 2",
     nullptr, "3"},
    {"SELECT COUNT(*), COUNT(c.id) FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN c ON b.id = c.bid",
     nullptr, "8 4"},
    {"SELECT a.id, COUNT(*) FROM a LEFT OUTER JOIN b ON a.id = b.aid LEFT OUTER JOIN c ON b.id = c.bid "
     "LEFT OUTER JOIN d ON c.id = d.cid GROUP BY a.id",
     nullptr, "1 1; 2 3; 3 2; 4 1; 5 2"},
};

TEST_P(JoinChainTest, UnmatchedRowsYieldOneRowEach) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Sql);
    TRows mine;
    const TRaised failure = Raised([&] { mine = Sorted(Query(c.Sql)); });
    ASSERT_EQ(failure.Code, 0) << failure.Text;
    EXPECT_EQ(mine, Answer(c.Answer));
    EXPECT_EQ(mine, Sqlite(c.SqliteSql != nullptr ? c.SqliteSql : c.Sql));
  }
}

// One prepared statement run again and again for other driver rows: what the last run left in
// the tables below must not show in the next one. Each answer is the full chain's rows of that a.
TEST_P(JoinChainTest, ReExecutionsStartAfresh) {
  TQueryStatement* s = Statement();
  struct TFree {
    TQueryStatement* S;
    ~TFree() { TQueryStatement::Free(S); }
  } free{s};
  s->PrepareStatement(std::string(kLeftLeft) + " WHERE a.id = ?");
  const TRows all = Answer(kLeftLeftAnswer);
  for (int id : {2, 1, 5, 4, 3, 1, 2, 2, 5, 1}) {
    SCOPED_TRACE(id);
    TParams p;
    p.AddInteger(id);
    TDataCursor* result = nullptr;
    ExecuteWith(*s, p, &result);
    ASSERT_NE(result, nullptr);
    TRows expected;
    std::copy_if(all.begin(), all.end(), std::back_inserter(expected),
                 [&](const std::vector<std::string>& row) { return row[0] == std::to_string(id); });
    EXPECT_EQ(Sorted(Rows(*result)), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, JoinChainTest,
                         ::testing::Values(TLayout{false, false}, TLayout{false, true}, TLayout{true, false},
                                           TLayout{true, true}),
                         [](const ::testing::TestParamInfo<TLayout>& info) {
                           return std::string(info.param.Indexes ? "Indexed" : "Unindexed") +
                                  (info.param.Reversed ? "Reversed" : "InOrder");
                         });

// Larger seeded chains: customers, their orders and the orders' items, where many customers have
// no order and many orders no item, against SQLite for every customer alone and for all of them.
class JoinChainSeededTest : public SqlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(JoinChainSeededTest, CountsPerDriverRowAgreeWithSqlite) {
  sqlite3* lite = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
  struct TClose {
    sqlite3* L;
    ~TClose() { sqlite3_close(L); }
  } close{lite};
  auto both = [&](const std::string& sql) {
    Run(sql);
    ASSERT_EQ(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  both("CREATE TABLE customers (id INTEGER, name VARCHAR(10))");
  both("CREATE TABLE orders (id INTEGER, cust_id INTEGER)");
  both("CREATE TABLE items (id INTEGER, order_id INTEGER)");
  if (GetParam())
    for (const char* sql : {"CREATE INDEX ocust ON orders (cust_id)", "CREATE INDEX iorder ON items (order_id)"})
      both(sql);
  const uint32_t seed = 20261213u;
  std::printf("join chain seed %u\n", seed);
  std::mt19937 random(seed);
  constexpr int kCustomers = 40, kOrders = 60, kItems = 150;
  // Customers in a shuffled order, so that those without orders are met anywhere in the walk.
  std::vector<int> customers(kCustomers);
  for (int i = 0; i < kCustomers; ++i) customers[static_cast<size_t>(i)] = i + 1;
  std::shuffle(customers.begin(), customers.end(), random);
  for (int id : customers) both("INSERT INTO customers (id, name) VALUES (" + std::to_string(id) + ", 'n')");
  for (int id = 1; id <= kOrders; ++id)
    both("INSERT INTO orders (id, cust_id) VALUES (" + std::to_string(id) + ", " +
         std::to_string(1 + static_cast<int>(random() % (kCustomers / 2))) + ")");
  for (int id = 1; id <= kItems; ++id)
    both("INSERT INTO items (id, order_id) VALUES (" + std::to_string(id) + ", " +
         std::to_string(1 + static_cast<int>(random() % (kOrders / 2))) + ")");
  auto liteCount = [&](const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(lite, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    std::string value = "none";
    if (s != nullptr && sqlite3_step(s) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return value;
  };
  const std::string chain =
      "SELECT COUNT(*) FROM customers c LEFT OUTER JOIN orders o ON c.id = o.cust_id LEFT OUTER JOIN items i ON "
      "o.id = i.order_id";
  const std::string rows = "SELECT c.id, o.id, i.id FROM customers c LEFT OUTER JOIN orders o ON c.id = o.cust_id "
                           "LEFT OUTER JOIN items i ON o.id = i.order_id";
  EXPECT_EQ(Query(chain), (TRows{{liteCount(chain)}}));
  for (int id = 1; id <= kCustomers; ++id) {
    const std::string where = " WHERE c.id = " + std::to_string(id);
    EXPECT_EQ(Query(chain + where), (TRows{{liteCount(chain + where)}})) << where;
  }
  TRows mine = Query(rows);
  std::sort(mine.begin(), mine.end());
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(lite, rows.c_str(), -1, &s, nullptr), SQLITE_OK);
  TRows theirs;
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < 3; ++i) {
      const unsigned char* v = sqlite3_column_text(s, i);
      row.push_back(v == nullptr ? "NULL" : reinterpret_cast<const char*>(v));
    }
    theirs.push_back(row);
  }
  sqlite3_finalize(s);
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(mine, theirs);
}

INSTANTIATE_TEST_SUITE_P(Indexes, JoinChainSeededTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Indexed" : "Unindexed"; });

}  // namespace
}  // namespace sqltest

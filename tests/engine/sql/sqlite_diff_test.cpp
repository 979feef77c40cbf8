// The same queries on the same seeded data in this engine and in SQLite, compared as multisets of
// rows or row by row under a total ORDER BY; and the listed places where the two dialects differ,
// each asserting both answers.
//
// The seed is printed; TRELSA_DIFF_SEED=<n> runs another one.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

using TRow = std::vector<std::string>;
using TTable = std::vector<TRow>;

// One text per value, the same for both engines: integers in decimal, other numbers exactly,
// NULL as "NULL".
std::string NumberText(double v) {
  // Integral values below 1e15 in magnitude, where the cast to long long is exact, print as
  // integers: 12.0 gives "12" on both sides whether the engine gave FLOAT or SQLite gave REAL;
  // 12.25 goes to "%.17g", which prints enough digits to tell any two doubles apart.
  if (std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Reads the raw record: the field's first byte is the null flag and its value follows; strings are
// read up to their terminating zero.
std::string TrelsaValue(const TDataCursor& c, const TFieldDefinition& f, std::vector<uint8_t>& record) {
  (void)c;
  if (record[f.Offset] == 0) return "NULL";
  const uint8_t* value = record.data() + f.Offset + 1;
  switch (f.DataType) {
    case ftString:
      return std::string(reinterpret_cast<const char*>(value));
    // FLOAT values go through NumberText, as SQLite REAL values do, so the two sides give the same
    // text.
    case ftFloat: {
      double d = 0;
      std::memcpy(&d, value, 8);
      return NumberText(d);
    }
    case ftBoolean:
      // Booleans give "1" or "0", which is how SQLite returns them as INTEGER.
      return value[0] != 0 ? "1" : "0";
    default:
      return std::to_string(ValueAsLargeInt(f.DataType, value));
  }
}

// The parameter chooses whether Load creates secondary indexes, so each query must give the same
// answer whether or not index paths can be used.
class SqliteDiffTest : public SqlTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // A new in-memory database per test, beside the fixture's temporary folder.
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
    const char* seed = std::getenv("TRELSA_DIFF_SEED");
    // TRELSA_DIFF_SEED is read as decimal; text that is not a number gives seed 0.
    FSeed = seed != nullptr ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20240611u;
    std::printf("differential data seed %u (set TRELSA_DIFF_SEED to choose another)\n", FSeed);
    // Records the seed in the test report as well as on standard output.
    RecordProperty("seed", static_cast<int>(FSeed));
    // Loading in SetUp gives every test of the suite the same starting data for a given seed and
    // parameter.
    Load(GetParam());
  }
  void TearDown() override { sqlite3_close(FLite); }

  // Runs the text on this engine first; an engine error thrown there stops the step before SQLite
  // sees the text.
  void Both(const std::string& sql) {
    Run(sql);
    Lite(sql);
  }
  void Lite(const std::string& sql) {
    char* error = nullptr;
    // The error text from SQLite is printed with the statement; a failing ASSERT returns only from
    // Lite.
    ASSERT_EQ(sqlite3_exec(FLite, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
  }

  // Seeded rows: NULLs, texts that are empty (stored as NULL here, so loaded as NULL into SQLite),
  // duplicates and ties; FLOATs are multiples of 0.25, so that sums are exact in both engines.
  void Load(bool secondaryIndexes) {
    // The data depends only on FSeed and on the order of the draws below, so every seed gives a
    // repeatable load.
    std::mt19937 random(FSeed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const char* cities[] = {"york", "bath", "ely", "wells"};
    const char* syllables[] = {"an", "bo", "ca", "de", "el", "fi", "ka", "lo"};
    auto word = [&] {
      std::string w;
      // One to three syllables, such as "boka".
      for (int k = 0, n = 1 + pick(3); k < n; ++k) w += syllables[pick(8)];
      return w;
    };
    // Empty text is sent as a NULL literal to both engines, since this engine would store '' as
    // NULL anyway.
    auto text = [](const std::string& s) { return s.empty() ? std::string("NULL") : "'" + s + "'"; };
    // NULL with the given chance in percent, otherwise the value; each statement text is built
    // once and sent to both engines, so both get the same row whatever order the draws happen in.
    auto maybe = [&](int percent, const std::string& value) { return pick(100) < percent ? std::string("NULL") : value; };
    Both("CREATE TABLE c (id INTEGER, name VARCHAR(12), city VARCHAR(8), score FLOAT, grp INTEGER, PRIMARY KEY (id))");
    Both("CREATE TABLE o (id INTEGER, cust INTEGER, amount FLOAT, qty INTEGER, note VARCHAR(8), PRIMARY KEY (id))");
    Both("CREATE TABLE i (oid INTEGER, product VARCHAR(8), price FLOAT)");
    if (secondaryIndexes) {
      for (const char* sql : {"CREATE INDEX ocust ON o (cust)", "CREATE INDEX oqty ON o (qty)",
                              "CREATE INDEX ccity ON c (city)", "CREATE INDEX ioid ON i (oid)",
                              "CREATE INDEX iproduct ON i (product)"})
        Both(sql);
    }
    std::string batch;
    // 60 customers with ids 1 to 60; one name in ten is empty and so NULL.
    for (int id = 1; id <= 60; ++id) {
      const std::string name = pick(10) == 0 ? std::string() : word();
      Both("INSERT INTO c (id, name, city, score, grp) VALUES (" + std::to_string(id) + ", " + text(name) + ", " +
           maybe(15, "'" + std::string(cities[pick(4)]) + "'") + ", " + maybe(10, NumberText(pick(400) * 0.25)) +
           ", " + maybe(10, std::to_string(pick(5))) + ")");
    }
    // cust runs from 1 to 66, so some orders name no customer, which makes outer joins, IN and
    // EXCEPT have unmatched rows.
    for (int id = 1; id <= 200; ++id) {
      Both("INSERT INTO o (id, cust, amount, qty, note) VALUES (" + std::to_string(id) + ", " +
           maybe(8, std::to_string(1 + pick(66))) + ", " + NumberText(pick(300) * 0.25) + ", " +
           maybe(12, std::to_string(pick(7))) + ", " + text(pick(3) == 0 ? std::string() : word()) + ")");
    }
    // oid runs from 1 to 210 against order ids 1 to 200, so some items have no order; i has no
    // primary key, so duplicate rows are possible.
    for (int n = 0; n < 400; ++n) {
      Both("INSERT INTO i (oid, product, price) VALUES (" + maybe(5, std::to_string(1 + pick(210))) + ", " +
           text(pick(6) == 0 ? std::string() : word()) + ", " + NumberText(pick(400) * 0.25) + ")");
    }
  }

  // Executes through Open, keeping every record, and formats the visible fields with TrelsaValue
  // rather than FieldText, so the text matches the SQLite side.
  TTable Trelsa(const std::string& sql) {
    auto r = Open(sql);
    TTable rows;
    for (auto& record : r->Records) {
      TRow row;
      for (int i = 0; i < r->Cursor->GetFieldCount(); ++i) {
        const TFieldDefinition* f = r->Cursor->GetFieldDefinitionByPos(i);
        if (!f->Hidden) row.push_back(TrelsaValue(*r->Cursor, *f, record));
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Formats each value by its SQLite storage class: INTEGER in decimal, REAL through NumberText,
  // anything else as its text; a prepare failure is reported, the loop is skipped, and finalizing
  // the null statement does nothing.
  TTable Sqlite(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FLite, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(FLite) << "\n" << sql;
    TTable rows;
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
      TRow row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        switch (sqlite3_column_type(s, i)) {
          case SQLITE_NULL: row.push_back("NULL"); break;
          case SQLITE_INTEGER: row.push_back(std::to_string(sqlite3_column_int64(s, i))); break;
          case SQLITE_FLOAT: row.push_back(NumberText(sqlite3_column_double(s, i))); break;
          default: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, i))); break;
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }

  // Lexicographic sort of the rows as strings, so unordered results compare as multisets,
  // duplicates counted.
  static TTable Sorted(TTable t) {
    std::sort(t.begin(), t.end());
    return t;
  }

  sqlite3* FLite = nullptr;
  uint32_t FSeed = 0;
};

struct TPair {
  const char* Trelsa;
  const char* Sqlite;  // null: the same text
  // When true the rows are compared in sequence, so the ORDER BY must leave no ties; otherwise
  // both sides are sorted first.
  bool Ordered;        // the query orders its rows completely
};

// Where the Sqlite text is given, only TOP changes to LIMIT; each query avoids the cases
// DialectTest lists, such as NULL comparisons with different answers.
const TPair kQueries[] = {
    // Filters on indexed and plain columns.
    {"SELECT id, name FROM c WHERE id = 17", nullptr, false},
    {"SELECT id FROM c WHERE id > 40 AND id <= 45", nullptr, false},
    {"SELECT id, qty FROM o WHERE cust = 3", nullptr, false},
    {"SELECT id FROM o WHERE qty BETWEEN 2 AND 4", nullptr, false},
    {"SELECT id FROM c WHERE city = 'york'", nullptr, false},
    {"SELECT id FROM c WHERE name LIKE 'b%'", nullptr, false},
    {"SELECT id, name FROM c WHERE name LIKE '%an%'", nullptr, false},
    {"SELECT id FROM o WHERE amount > 50 OR qty = 1", nullptr, false},
    {"SELECT id FROM o WHERE cust IN (1, 2, 3) AND amount < 60", nullptr, false},
    {"SELECT id FROM o WHERE cust IS NULL", nullptr, false},
    {"SELECT id FROM o WHERE cust IS NOT NULL AND qty IS NULL", nullptr, false},
    {"SELECT id, amount * 2, qty + 1 FROM o WHERE amount + qty > 60", nullptr, false},
    // Joins: comma, inner, left, right and three tables.
    {"SELECT c.id, o.id FROM c, o WHERE c.id = o.cust", nullptr, false},
    {"SELECT c.id, o.id FROM c INNER JOIN o ON c.id = o.cust", nullptr, false},
    {"SELECT c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.cust", nullptr, false},
    {"SELECT c.id, o.id FROM o RIGHT OUTER JOIN c ON c.id = o.cust", nullptr, false},
    {"SELECT c.name, o.id, i.product FROM c, o, i WHERE c.id = o.cust AND o.id = i.oid AND c.grp = 1", nullptr, false},
    {"SELECT c.id, o.id, i.price FROM c INNER JOIN o ON c.id = o.cust INNER JOIN i ON o.id = i.oid WHERE i.price > 70",
     nullptr, false},
    {"SELECT c.id, o.id FROM c, o WHERE c.id = o.cust AND o.amount > 30", nullptr, false},
    {"SELECT o.id, i.price FROM o LEFT OUTER JOIN i ON o.id = i.oid WHERE o.qty = 3", nullptr, false},
    {"SELECT a.id, b.id FROM c a, c b WHERE a.id < 4 AND b.id < 3", nullptr, false},
    {"SELECT c.id, o.id FROM c, o WHERE c.id = o.cust + 1", nullptr, false},
    {"SELECT c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.cust AND o.qty > 3", nullptr, false},
    {"SELECT o.id, c.city FROM o, c WHERE o.cust = c.id AND c.city = 'ely' AND o.qty > 2", nullptr, false},
    {"SELECT c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.cust WHERE o.amount > 60", nullptr, false},
    {"SELECT c.id, o.id, i.price FROM c LEFT OUTER JOIN o ON c.id = o.cust LEFT OUTER JOIN i ON o.id = i.oid "
     "WHERE c.grp = 3",
     nullptr, false},
    {"SELECT a.id, b.id FROM c a INNER JOIN c b ON a.grp = b.grp AND a.id < b.id WHERE a.id < 10 AND a.grp IS NOT NULL",
     nullptr, false},
    // Grouping.
    {"SELECT cust, COUNT(*), SUM(amount), MIN(qty), MAX(qty) FROM o GROUP BY cust", nullptr, false},
    {"SELECT city, COUNT(*) FROM c GROUP BY city HAVING COUNT(*) > 12", nullptr, false},
    {"SELECT c.city, SUM(o.amount), COUNT(o.qty) FROM c, o WHERE c.id = o.cust GROUP BY c.city", nullptr, false},
    {"SELECT grp, AVG(score), MAX(name) FROM c GROUP BY grp", nullptr, false},
    {"SELECT COUNT(*), COUNT(qty), SUM(qty), MIN(amount), MAX(amount) FROM o", nullptr, false},
    {"SELECT qty, COUNT(*) FROM o WHERE cust > 30 GROUP BY qty ORDER BY 2 DESC, 1", nullptr, true},
    // DISTINCT.
    {"SELECT DISTINCT city FROM c", nullptr, false},
    {"SELECT DISTINCT cust, qty FROM o WHERE amount > 20", nullptr, false},
    // Ordering, TOP against LIMIT.
    {"SELECT id, amount FROM o ORDER BY amount DESC, id TOP 10", "SELECT id, amount FROM o ORDER BY amount DESC, id LIMIT 10",
     true},
    {"SELECT id FROM c ORDER BY id TOP 5", "SELECT id FROM c ORDER BY id LIMIT 5", true},
    {"SELECT name, id FROM c ORDER BY name, id", nullptr, true},
    {"SELECT cust, id FROM o WHERE qty = 2 ORDER BY cust DESC, id DESC", nullptr, true},
    // UNION, INTERSECT, EXCEPT.
    {"SELECT cust FROM o UNION SELECT id FROM c", nullptr, false},
    {"SELECT cust FROM o UNION ALL SELECT id FROM c", nullptr, false},
    {"SELECT cust FROM o INTERSECT SELECT id FROM c", nullptr, false},
    {"SELECT id FROM c EXCEPT SELECT cust FROM o", nullptr, false},
    {"SELECT qty, note FROM o WHERE cust < 20 UNION SELECT grp, city FROM c", nullptr, false},
    {"SELECT cust FROM o INTERSECT SELECT id FROM c WHERE grp < 3 INTERSECT SELECT oid FROM i", nullptr, false},
    {"SELECT cust FROM o WHERE qty = 1 UNION SELECT id FROM c WHERE grp = 1 ORDER BY 1 DESC TOP 5",
     "SELECT cust FROM o WHERE qty = 1 UNION SELECT id FROM c WHERE grp = 1 ORDER BY 1 DESC LIMIT 5", true},
    {"SELECT cust, SUM(amount) FROM o GROUP BY cust ORDER BY 2 DESC, 1 TOP 4",
     "SELECT cust, SUM(amount) FROM o GROUP BY cust ORDER BY 2 DESC, 1 LIMIT 4", true},
    // IN sub-selects.
    {"SELECT id FROM c WHERE id IN (SELECT cust FROM o WHERE amount > 40)", nullptr, false},
    {"SELECT id FROM c WHERE id NOT IN (SELECT cust FROM o WHERE cust IS NOT NULL)", nullptr, false},
    {"SELECT id, city FROM c WHERE id IN (SELECT cust FROM o WHERE amount > 30) AND city = 'bath'", nullptr, false},
    {"SELECT id FROM o WHERE cust IN (SELECT id + 1 FROM c WHERE grp = 2)", nullptr, false},
    {"SELECT oid, product FROM i WHERE oid IN (SELECT id FROM o WHERE qty = 5) AND price < 50", nullptr, false},
};

TEST_P(SqliteDiffTest, QueriesAgree) {
  for (const TPair& q : kQueries) {
    SCOPED_TRACE(q.Trelsa);
    TTable mine;
    // An engine error fails this query alone and goes on to the next; SQLite is not asked.
    TRaised failure = Raised([&] { mine = Trelsa(q.Trelsa); });
    if (failure.Code != 0) {
      ADD_FAILURE() << failure.Text;
      continue;
    }
    const TTable theirs = Sqlite(q.Sqlite != nullptr ? q.Sqlite : q.Trelsa);
    if (q.Ordered)
      EXPECT_EQ(mine, theirs);
    else
      EXPECT_EQ(Sorted(mine), Sorted(theirs));
  }
}

// SQLite has no INTERSECT ALL and EXCEPT ALL: their answers are worked out from its operands.
TEST_P(SqliteDiffTest, AllFormsAgreeWithTheMultisetsOfTheOperands) {
  // Both operands are sorted, as std::set_intersection and std::set_difference need.
  const TTable left = Sorted(Sqlite("SELECT cust FROM o WHERE qty < 4"));
  const TTable right = Sorted(Sqlite("SELECT cust FROM o WHERE amount > 30"));
  TTable intersect, except;
  // On sorted ranges with duplicates these give multiset answers: if a cust value is 3 times on
  // the left and once on the right, the intersection keeps it once and the difference twice, which
  // is what INTERSECT ALL and EXCEPT ALL must return.
  std::set_intersection(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(intersect));
  std::set_difference(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(except));
  EXPECT_EQ(Sorted(Trelsa("SELECT cust FROM o WHERE qty < 4 INTERSECT ALL SELECT cust FROM o WHERE amount > 30")),
            intersect);
  EXPECT_EQ(Sorted(Trelsa("SELECT cust FROM o WHERE qty < 4 EXCEPT ALL SELECT cust FROM o WHERE amount > 30")), except);
}

// The changes are applied in order to the same data, so each one sees what the earlier ones left.
TEST_P(SqliteDiffTest, ChangesAgreeInTheirCountsAndWhatTheyLeave) {
  struct TChange {
    const char* Sql;
    const char* Check;
  };
  // The +1000 updates and the INSERT ... SELECT move ids past 1000, above the loaded 1 to 200, so
  // no primary key clashes; the last insert omits price, which both engines fill with NULL.
  const TChange changes[] = {
      {"UPDATE o SET qty = qty + 1 WHERE cust = 5", "SELECT * FROM o"},
      {"UPDATE o SET id = id + 1000 WHERE qty > 4", "SELECT * FROM o"},
      {"UPDATE c SET score = score * 2, grp = 9 WHERE city = 'bath'", "SELECT * FROM c"},
      {"DELETE FROM i WHERE price > 80", "SELECT * FROM i"},
      {"DELETE FROM o WHERE cust IS NULL OR amount < 5", "SELECT * FROM o"},
      {"INSERT INTO c SELECT id + 1000, name, city, score, grp FROM c WHERE grp = 2", "SELECT * FROM c"},
      {"INSERT INTO i (oid, product) VALUES (7, 'kalo')", "SELECT * FROM i"},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Sql);
    // Rows affected in this engine must equal sqlite3_changes for the same statement.
    const int32_t mine = Run(change.Sql);
    Lite(change.Sql);
    EXPECT_EQ(mine, sqlite3_changes(FLite));
    // The whole table is checked after each change, as a multiset.
    EXPECT_EQ(Sorted(Trelsa(change.Check)), Sorted(Sqlite(change.Check)));
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, SqliteDiffTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Parameter names for the test names, so a failure shows which index
                           // setup it ran under.
                           return info.param ? "WithSecondaryIndexes" : "WithoutSecondaryIndexes";
                         });

// ---- Where the dialects differ ----

class DialectTest : public SqlTest {
 protected:
  // A small table whose rows show each difference: k = 1 has x = y = 5, k = 2 has a NULL y, k = 3
  // is NULL apart from k, k = 4 has trailing blanks and k = 5 an empty string; e holds one NULL
  // and one 5.
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
    for (const char* sql : {"CREATE TABLE d (k INTEGER, x INTEGER, y INTEGER, s VARCHAR(8))",
                            "INSERT INTO d (k, x, y, s) VALUES (1, 5, 5, 'a')",
                            "INSERT INTO d (k, x, y, s) VALUES (2, 7, NULL, 'b')",
                            "INSERT INTO d (k, x, y, s) VALUES (3, NULL, NULL, NULL)",
                            "INSERT INTO d (k, x, y, s) VALUES (4, 1, 2, 'ab  ')",
                            "INSERT INTO d (k, x, y, s) VALUES (5, 2, 1, '')",
                            "CREATE TABLE e (x INTEGER)", "INSERT INTO e (x) VALUES (NULL)",
                            "INSERT INTO e (x) VALUES (5)"}) {
      // Run throws on an engine error, so a failing statement ends SetUp before SQLite runs it.
      Run(sql);
      ASSERT_EQ(sqlite3_exec(FLite, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
  }
  void TearDown() override { sqlite3_close(FLite); }

  // The rows as text, sorted: the dialects may order unordered rows differently.
  static std::string Joined(std::vector<std::string> rows) {
    // For example the rows "3" and "1" give "1;3"; fields within a row are joined by commas before
    // this.
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const std::string& row : rows) text += (text.empty() ? "" : ";") + row;
    return text;
  }
  // Uses Query and so the fixture's text form, with "NULL" for no value and numbers as the engine
  // prints them.
  std::string Trelsa(const std::string& sql) {
    std::vector<std::string> rows;
    for (const auto& row : Query(sql)) {
      std::string text;
      for (size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + row[i];
      rows.push_back(text);
    }
    return Joined(rows);
  }
  std::string Sqlite(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FLite, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> rows;
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
      std::string text;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) text += ",";
        // sqlite3_column_text turns numbers into text and gives a null pointer for NULL, printed
        // as "NULL".
        const unsigned char* v = sqlite3_column_text(s, i);
        text += v == nullptr ? "NULL" : reinterpret_cast<const char*>(v);
      }
      rows.push_back(text);
    }
    sqlite3_finalize(s);
    return Joined(rows);
  }

  sqlite3* FLite = nullptr;
};

TEST_F(DialectTest, EachDifferenceGivesBothAnswers) {
  struct TDifference {
    const char* Rule;  // the rule of this dialect
    const char* Trelsa;
    const char* Sqlite;  // null: the same text
    const char* TrelsaAnswer;
    const char* SqliteAnswer;
  };
  // For example x = y: this engine returns k = 1 (5 = 5) and k = 3 (NULL = NULL), SQLite only k =
  // 1; for AVG(x) over k > 3 (x of 1 and 2) this engine gives 1 where SQLite gives 1.5.
  const TDifference differences[] = {
      {"NULL = NULL is TRUE", "SELECT k FROM d WHERE x = y", nullptr, "1;3", "1"},
      {"5 <> NULL is TRUE", "SELECT k FROM d WHERE x <> 5", nullptr, "2;3;4;5", "2;4;5"},
      {"a number compared with NULL is FALSE, never NULL", "SELECT k FROM d WHERE NOT (x > 5)", nullptr,
       "1;3;4;5", "1;4;5"},
      {"a NULL string compares as empty text", "SELECT k FROM d WHERE s < 'a'", nullptr, "3;5", "5"},
      {"NOT LIKE with NULL is TRUE", "SELECT k FROM d WHERE s NOT LIKE 'a%'", nullptr, "2;3;5", "2;5"},
      {"text + NULL is the text", "SELECT 'abc' + s FROM d WHERE k = 3", "SELECT 'abc' || s FROM d WHERE k = 3",
       "abc", "NULL"},
      {"'' is stored as NULL", "SELECT k FROM d WHERE s IS NULL", nullptr, "3;5", "3"},
      {"VARCHAR trailing blanks are cut", "SELECT LENGTH(s) FROM d WHERE k = 4", nullptr, "2", "4"},
      {"INTEGER / INTEGER is FLOAT", "SELECT x / y FROM d WHERE k = 5", nullptr, "2", "2"},
      {"INTEGER / INTEGER is FLOAT", "SELECT y / x FROM d WHERE k = 5", nullptr, "0.5", "0"},
      {"AVG of integers truncates", "SELECT AVG(x) FROM d WHERE k > 3", nullptr, "1", "1.5"},
      {"IN matches NULL with NULL", "SELECT k FROM d WHERE x IN (SELECT x FROM e)", nullptr, "1;3", "1"},
      {"joins match NULL with NULL", "SELECT d.k FROM d, e WHERE d.x = e.x", nullptr, "1;3", "1"},
  };
  for (const TDifference& d : differences) {
    SCOPED_TRACE(std::string(d.Rule) + ": " + d.Trelsa);
    std::string mine = Trelsa(d.Trelsa);
    std::string theirs = Sqlite(d.Sqlite != nullptr ? d.Sqlite : d.Trelsa);
    // Both answers are asserted, so a change in either dialect's behaviour fails the entry.
    EXPECT_EQ(mine, d.TrelsaAnswer);
    EXPECT_EQ(theirs, d.SqliteAnswer);
  }
}

}  // namespace
}  // namespace sqltest

// IN and NOT IN sub-selects of integer columns, answered from the sub-select's values and the
// candidate record's bytes: the answers are worked out here from the rows as inserted (NULL matching
// NULL, values the sub-select column's type cannot hold, duplicates), for the driver's own column and
// a joined table's, with and without an index on the compared column.
#include <algorithm>
#include <optional>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

class InSubSelectTest : public SqlTest {};

using TValue = std::optional<int64_t>;

std::string ValueText(const TValue& v) { return v ? std::to_string(*v) : "NULL"; }

TEST_F(InSubSelectTest, IntegerColumnsAnswerAsTheirValuesSay) {
  for (const char* sql : {"CREATE TABLE t (id INTEGER, a INTEGER, l LARGEINT)", "CREATE TABLE u (v INTEGER)",
                          "CREATE TABLE w (v SMALLINT)", "CREATE TABLE x (tid INTEGER, n INTEGER)"})
    Run(sql);
  struct TRow {
    int Id;
    TValue A, L;
  };
  std::vector<TRow> rows;
  for (int i = 1; i <= 150; ++i) {
    const TValue a = i % 13 == 0 ? TValue() : TValue(i % 19 - 3);
    // Values past SMALLINT's range whose low 16 bits equal a value of w: they must not match it.
    const TValue l = i % 11 == 0 ? TValue() : TValue(i % 5 == 0 ? 65536 * (i % 3 + 1) + 4 : i % 9);
    rows.push_back({i, a, l});
    Run("INSERT INTO t (id, a, l) VALUES (" + std::to_string(i) + ", " + ValueText(a) + ", " + ValueText(l) + ")");
  }
  const std::vector<TValue> uValues = {4, 7, std::nullopt, 15, 7, -2, 3000000};
  const std::vector<TValue> wValues = {4, 0, 8};
  for (const TValue& v : uValues) Run("INSERT INTO u (v) VALUES (" + ValueText(v) + ")");
  for (const TValue& v : wValues) Run("INSERT INTO w (v) VALUES (" + ValueText(v) + ")");
  // Every third row of t has a partner in x, whose n is NULL for every fourth partner.
  std::vector<std::pair<int, TValue>> partners;
  for (int i = 1; i <= 150; i += 3) {
    partners.push_back({i, i % 4 == 0 ? TValue() : TValue(i % 17)});
    Run("INSERT INTO x (tid, n) VALUES (" + std::to_string(i) + ", " + ValueText(partners.back().second) + ")");
  }
  auto in = [](const TValue& v, const std::vector<TValue>& set) {
    return std::find(set.begin(), set.end(), v) != set.end();
  };
  auto ids = [&](auto pass) {
    TRows out;
    for (const TRow& r : rows)
      if (pass(r)) out.push_back({std::to_string(r.Id)});
    return out;
  };
  TRows joinedNotIn;
  for (const auto& [id, n] : partners)
    if (!in(n, uValues)) joinedNotIn.push_back({std::to_string(id)});
  struct TCase {
    const char* Sql;
    TRows Expected;
  } cases[] = {
      {"SELECT id FROM t WHERE a IN (SELECT v FROM u)", ids([&](const TRow& r) { return in(r.A, uValues); })},
      {"SELECT id FROM t WHERE a NOT IN (SELECT v FROM u)", ids([&](const TRow& r) { return !in(r.A, uValues); })},
      {"SELECT id FROM t WHERE a IN (SELECT v FROM u WHERE v IS NOT NULL)",
       ids([&](const TRow& r) { return r.A && in(r.A, uValues); })},
      {"SELECT id FROM t WHERE l IN (SELECT v FROM w)", ids([&](const TRow& r) { return in(r.L, wValues); })},
      {"SELECT id FROM t WHERE l NOT IN (SELECT v FROM w)", ids([&](const TRow& r) { return !in(r.L, wValues); })},
      {"SELECT t.id FROM t, x WHERE t.id = x.tid AND x.n NOT IN (SELECT v FROM u)", joinedNotIn},
  };
  auto check = [&](const char* stage) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(stage) + ": " + c.Sql);
      TRows got = Query(c.Sql);
      std::sort(got.begin(), got.end());
      TRows want = c.Expected;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    }
  };
  check("scanned");
  // The index on a lets the driver be read through the records it finds for the sub-select's values.
  for (const char* sql : {"CREATE INDEX ta ON t (a)", "CREATE INDEX tl ON t (l)", "CREATE INDEX xt ON x (tid)"}) Run(sql);
  check("indexed");
}

}  // namespace
}  // namespace sqltest

// Joins whose driver has about as many rows as the target: the target is read once into memory by
// the joined value instead of probed row by row. The answers are worked out here from the rows as
// inserted, for each key type that is held so, with NULL keys, repeated keys, deleted and reused
// record slots, a condition on the target and outer rows without a match.
#include <optional>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

class JoinStoreTest : public SqlTest {};

struct TKeyRow {
  int Id;
  std::optional<int> K;  // NULL when empty
  int V;
};

std::string KeyText(const std::optional<int>& k, const std::string& column) {
  if (!k) return "NULL";
  if (column == "l") return std::to_string(*k * 3000000000LL);
  if (column == "dt") return "'2024-02-" + std::string(*k < 9 ? "0" : "") + std::to_string(*k + 1) + "'";
  return std::to_string(*k);
}

TEST_F(JoinStoreTest, AJoinReadingItsTargetOnceAnswersAsProbingDoes) {
  Run("CREATE TABLE d (id INTEGER, k INTEGER, s SMALLINT, l LARGEINT, dt DATE)");
  Run("CREATE TABLE t (id INTEGER, k INTEGER, s SMALLINT, l LARGEINT, dt DATE, v INTEGER)");
  for (const char* c : {"k", "s", "l", "dt", "v"})
    Run(std::string("CREATE INDEX t") + c + " ON t (" + c + ")");
  std::vector<TKeyRow> outer, target;
  auto insert = [&](const std::string& table, const TKeyRow& r) {
    std::string sql = "INSERT INTO " + table + " VALUES (" + std::to_string(r.Id);
    for (const char* c : {"k", "s", "l", "dt"}) sql += ", " + KeyText(r.K, c);
    if (table == "t") sql += ", " + std::to_string(r.V);
    Run(sql + ")");
  };
  for (int i = 1; i <= 60; ++i) {
    outer.push_back({i, i % 11 == 0 ? std::nullopt : std::optional<int>(i % 13), 0});
    insert("d", outer.back());
  }
  for (int i = 1; i <= 50; ++i) {
    target.push_back({100 + i, i % 9 == 0 ? std::nullopt : std::optional<int>(i % 17), i % 10});
    insert("t", target.back());
  }
  // Freed slots taken by new records: the target's physical order is no longer its insert order.
  Run("DELETE FROM t WHERE MOD(id, 4) = 0");
  target.erase(std::remove_if(target.begin(), target.end(), [](const TKeyRow& r) { return r.Id % 4 == 0; }),
               target.end());
  for (int i = 0; i < 6; ++i) {
    target.push_back({200 + i, i == 5 ? std::nullopt : std::optional<int>(i * 2), 7});
    insert("t", target.back());
  }

  // Outer joins keep an unmatched driver row once, with NULL for the target; NULL joins NULL.
  auto expected = [&](bool leftOuter, int maxV) {
    TRows rows;
    for (const TKeyRow& o : outer) {
      bool matched = false;
      for (const TKeyRow& t : target) {
        if (o.K != t.K || t.V > maxV) continue;
        rows.push_back({std::to_string(o.Id), std::to_string(t.Id), std::to_string(t.V)});
        matched = true;
      }
      if (leftOuter && !matched) rows.push_back({std::to_string(o.Id), "NULL", "NULL"});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  auto sorted = [](TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  for (const char* c : {"k", "s", "l", "dt"}) {
    SCOPED_TRACE(c);
    const std::string on = std::string("d.") + c + " = t." + c;
    EXPECT_EQ(sorted(Query("SELECT d.id, t.id, t.v FROM d, t WHERE " + on + " NOJOINOPTIMIZE")), expected(false, 9));
    EXPECT_EQ(sorted(Query("SELECT d.id, t.id, t.v FROM d LEFT OUTER JOIN t ON " + on)), expected(true, 9));
    // The target's own condition, through its index: the target holds only the rows it passes.
    EXPECT_EQ(sorted(Query("SELECT d.id, t.id, t.v FROM d JOIN t ON " + on + " WHERE t.v < 5 NOJOINOPTIMIZE")),
              expected(false, 4));
  }
}

}  // namespace
}  // namespace sqltest

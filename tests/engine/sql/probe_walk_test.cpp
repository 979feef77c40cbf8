// Index probes over a target of many leaves: IN sub-selects answered by one walk through the
// values' keys, and joins whose consecutive outer rows probe keys in the same leaf, the next one and
// far apart. The answers are worked out here from the rows as inserted; rows another session inserts
// and deletes between two statements are seen by the second.
#include <algorithm>
#include <optional>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

class ProbeWalkTest : public SqlTest {
 protected:
  using TValue = std::optional<int>;
  struct TRow {
    int Id;
    TValue K;
  };

  static std::string Text(const TValue& v) { return v ? std::to_string(*v) : "NULL"; }
  static TRows Sorted(TRows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // t: 1,500 rows, k from 0 to 299 five times each in scattered order, NULL in every 97th row;
  // the index on t.k spans many leaves.
  void FillTarget() {
    Run("CREATE TABLE t (id INTEGER, k INTEGER)");
    for (int i = 1; i <= 1500; ++i) {
      const TValue k = i % 97 == 0 ? TValue() : TValue((i * 7) % 300);
      Target.push_back({i, k});
      Run("INSERT INTO t (id, k) VALUES (" + std::to_string(i) + ", " + Text(k) + ")");
    }
    Run("CREATE INDEX tk ON t (k)");
  }
  // d: the outer rows, in this physical order.
  void FillOuter(const std::vector<TValue>& keys) {
    Run("CREATE TABLE d (id INTEGER, k INTEGER)");
    for (size_t i = 0; i < keys.size(); ++i) {
      Outer.push_back({static_cast<int>(i) + 1, keys[i]});
      Run("INSERT INTO d (id, k) VALUES (" + std::to_string(i + 1) + ", " + Text(keys[i]) + ")");
    }
  }

  // IN matches NULL with NULL, as joins do.
  TRows InAnswer() const {
    TRows rows;
    for (const TRow& t : Target)
      if (std::any_of(Outer.begin(), Outer.end(), [&](const TRow& o) { return o.K == t.K; }))
        rows.push_back({std::to_string(t.Id)});
    return Sorted(rows);
  }
  TRows JoinAnswer(bool leftOuter) const {
    TRows rows;
    for (const TRow& o : Outer) {
      bool matched = false;
      for (const TRow& t : Target)
        if (o.K == t.K) {
          rows.push_back({std::to_string(o.Id), std::to_string(t.Id)});
          matched = true;
        }
      if (leftOuter && !matched) rows.push_back({std::to_string(o.Id), "NULL"});
    }
    return Sorted(rows);
  }

  std::vector<TRow> Target, Outer;
};

TEST_F(ProbeWalkTest, InListsAndJoinProbesFindEveryMatchingRow) {
  FillTarget();
  std::vector<TValue> keys;
  // Neighbouring keys (one leaf), keys a leaf or two apart, keys far apart and back, a repeated key,
  // NULL and keys the index does not hold.
  for (int k = 100; k < 110; ++k) keys.push_back(k);
  for (int k = 150; k < 290; k += 30) keys.push_back(k);
  for (const TValue& k : {TValue(290), TValue(1), TValue(299), TValue(0), TValue(200), TValue(200), TValue(),
                          TValue(-5), TValue(300), TValue(123456)})
    keys.push_back(k);
  FillOuter(keys);
  EXPECT_EQ(Sorted(Query("SELECT id FROM t WHERE k IN (SELECT k FROM d)")), InAnswer());
  EXPECT_EQ(Sorted(Query("SELECT d.id, t.id FROM d, t WHERE d.k = t.k")), JoinAnswer(false));
  EXPECT_EQ(Sorted(Query("SELECT d.id, t.id FROM d LEFT OUTER JOIN t ON d.k = t.k")), JoinAnswer(true));
  // A dense list: every key from 200 to 259, as a sub-select of t itself.
  TRows dense;
  for (const TRow& t : Target)
    if (t.K && *t.K >= 200 && *t.K < 260) dense.push_back({std::to_string(t.Id)});
  EXPECT_EQ(Sorted(Query("SELECT id FROM t WHERE k IN (SELECT k FROM t WHERE id < 1000 AND k >= 200 AND k < 260)")),
            Sorted(dense));
}

TEST_F(ProbeWalkTest, AnotherSessionsChangesBetweenStatementsAreSeen) {
  FillTarget();
  FillOuter({10, 11, 200, 280, TValue()});
  TDataSession* other = NewSession();
  TDataDirectory* directory = other->OpenDataDirectory("Other", Temp.Path().string(), false, false, false);
  const std::string in = "SELECT id FROM t WHERE k IN (SELECT k FROM d)";
  const std::string join = "SELECT d.id, t.id FROM d LEFT OUTER JOIN t ON d.k = t.k";
  EXPECT_EQ(Sorted(Query(in)), InAnswer());
  EXPECT_EQ(Sorted(Query(join)), JoinAnswer(true));
  // The other session adds rows of probed keys and removes every row of another.
  for (int i = 0; i < 3; ++i) {
    Target.push_back({5000 + i, i == 2 ? TValue() : TValue(11)});
    Run("INSERT INTO t (id, k) VALUES (" + std::to_string(5000 + i) + ", " + Text(Target.back().K) + ")", directory);
  }
  Run("DELETE FROM t WHERE k = 200", directory);
  Target.erase(std::remove_if(Target.begin(), Target.end(), [](const TRow& r) { return r.K == TValue(200); }),
               Target.end());
  EXPECT_EQ(Sorted(Query(in)), InAnswer());
  EXPECT_EQ(Sorted(Query(join)), JoinAnswer(true));
}

}  // namespace
}  // namespace sqltest

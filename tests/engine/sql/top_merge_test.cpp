// TOP over a table much larger than its limit, and INTERSECT keeping few of many rows: both take
// shortcuts past the general row handling, and must keep exactly the rows and the order that the
// general handling keeps (ties at the cut, NULLs, descending order, chained operations).
#include <algorithm>
#include <optional>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

class TopMergeTest : public SqlTest {
 protected:
  static constexpr int kRows = 300;

  // Row i (1-based): v an INTEGER with many ties and some NULLs, f a FLOAT with negatives, w a
  // LARGEINT beyond 32 bits.
  static std::optional<int> V(int i) {
    if (i % 17 == 0) return std::nullopt;
    return static_cast<int>((i * 7919) % 23) - 5;
  }
  static double F(int i) { return static_cast<double>((i * 104729) % 41 - 20) * 0.25; }
  static long long W(int i) { return 5000000000LL - static_cast<long long>((i * 31) % 97) * 3; }

  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, v INTEGER, f FLOAT, w LARGEINT, PRIMARY KEY (id))");
    for (int i = 1; i <= kRows; ++i) {
      const std::optional<int> v = V(i);
      Run("INSERT INTO t (id, v, f, w) VALUES (" + std::to_string(i) + ", " +
          (v ? std::to_string(*v) : std::string("NULL")) + ", " + FloatText(F(i)) + ", " + std::to_string(W(i)) + ")");
    }
  }
  static std::string FloatText(double x) {
    std::string text = std::to_string(x);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }

  // The first n rows (id, key text) of the table in physical order, stably sorted by the key:
  // rows that tie keep the order they were read in, NULLs first ascending and last descending.
  template <class Key>
  static TRows Expected(int n, bool descending, Key key, std::string (*text)(int)) {
    std::vector<int> ids;
    for (int i = 1; i <= kRows; ++i) ids.push_back(i);
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) {
      const auto ka = key(a), kb = key(b);
      if (!ka || !kb) return descending ? (ka && !kb) : (!ka && kb);
      return descending ? *ka > *kb : *ka < *kb;
    });
    TRows rows;
    for (int k = 0; k < n && k < kRows; ++k) rows.push_back({text(ids[static_cast<size_t>(k)]), std::to_string(ids[static_cast<size_t>(k)])});
    return rows;
  }
};

TEST_F(TopMergeTest, TopKeepsTheFirstOfTiesNullsAndDescendingOrder) {
  auto v = [](int i) { return V(i); };
  auto f = [](int i) { return std::optional<double>(F(i)); };
  auto w = [](int i) { return std::optional<long long>(W(i)); };
  auto vText = [](int i) { return V(i) ? std::to_string(*V(i)) : std::string("NULL"); };
  auto fText = [](int i) { return FloatText(F(i)); };
  auto wText = [](int i) { return std::to_string(W(i)); };
  for (int n : {1, 5, 12, 40}) {
    SCOPED_TRACE(n);
    const std::string top = " TOP " + std::to_string(n);
    EXPECT_EQ(Query("SELECT v, id FROM t ORDER BY v" + top), Expected(n, false, v, +vText));
    EXPECT_EQ(Query("SELECT v, id FROM t ORDER BY v DESC" + top), Expected(n, true, v, +vText));
    EXPECT_EQ(Query("SELECT f, id FROM t ORDER BY f" + top), Expected(n, false, f, +fText));
    EXPECT_EQ(Query("SELECT f, id FROM t ORDER BY f DESC" + top), Expected(n, true, f, +fText));
    EXPECT_EQ(Query("SELECT w, id FROM t ORDER BY w DESC" + top), Expected(n, true, w, +wText));
    // A filter before the limit: only qualifying rows compete.
    TRows even;
    for (const auto& row : Expected(kRows, false, f, +fText))
      if (std::stoi(row[1]) % 2 == 0 && static_cast<int>(even.size()) < n) even.push_back(row);
    EXPECT_EQ(Query("SELECT f, id FROM t WHERE MOD(id, 2) = 0 ORDER BY f" + top), even);
  }
}

TEST_F(TopMergeTest, IntersectKeepsFewOfManyRowsInOrder) {
  Run("CREATE TABLE u (x INTEGER)");
  for (int x : {7, 250, 3, 144, 999}) Run("INSERT INTO u (x) VALUES (" + std::to_string(x) + ")");
  EXPECT_EQ(Query("SELECT id FROM t INTERSECT SELECT x FROM u"), (TRows{{"3"}, {"7"}, {"144"}, {"250"}}));
  EXPECT_EQ(Query("SELECT id FROM t INTERSECT SELECT x FROM u ORDER BY 1 DESC"),
            (TRows{{"250"}, {"144"}, {"7"}, {"3"}}));
  // Chained: the marks of the first operation must not count in the second.
  EXPECT_EQ(Query("SELECT id FROM t INTERSECT SELECT x FROM u INTERSECT SELECT id FROM t WHERE id > 100"),
            (TRows{{"144"}, {"250"}}));
  // Rows added after the kept ones sort after them and none is lost.
  EXPECT_EQ(Query("SELECT id FROM t INTERSECT SELECT x FROM u UNION SELECT id + 1000 FROM t WHERE id < 3"),
            (TRows{{"3"}, {"7"}, {"144"}, {"250"}, {"1001"}, {"1002"}}));
  EXPECT_EQ(Query("SELECT id FROM t INTERSECT SELECT x FROM u EXCEPT SELECT x FROM u WHERE x < 10"),
            (TRows{{"144"}, {"250"}}));
  // Nothing in common leaves nothing.
  EXPECT_EQ(Query("SELECT id FROM t INTERSECT SELECT x FROM u WHERE x > 5000"), TRows{});
}

// UNION and EXCEPT over an operand full of equal rows: the first of equal rows stays where it was
// read, in physical order, and rows the partner adds follow in the partner's order.
TEST_F(TopMergeTest, DistinctMergesKeepTheFirstOfEqualRowsInOrder) {
  Run("CREATE TABLE u (x INTEGER)");
  const std::vector<int> partner = {7, 250, 3, 144, 999, 250};
  for (int x : partner) Run("INSERT INTO u (x) VALUES (" + std::to_string(x) + ")");
  TRows firsts;
  std::vector<std::optional<int>> seen;
  for (int i = 1; i <= kRows; ++i) {
    if (std::find(seen.begin(), seen.end(), V(i)) != seen.end()) continue;
    seen.push_back(V(i));
    firsts.push_back({V(i) ? std::to_string(*V(i)) : std::string("NULL")});
  }
  TRows unionRows = firsts, exceptRows;
  for (int x : partner) {
    const std::vector<std::string> row{std::to_string(x)};
    if (std::find(unionRows.begin(), unionRows.end(), row) == unionRows.end()) unionRows.push_back(row);
  }
  for (const auto& row : firsts)
    if (std::find_if(partner.begin(), partner.end(), [&](int x) { return row[0] == std::to_string(x); }) == partner.end())
      exceptRows.push_back(row);
  ASSERT_LT(exceptRows.size(), firsts.size());
  EXPECT_EQ(Query("SELECT v FROM t UNION SELECT x FROM u"), unionRows);
  EXPECT_EQ(Query("SELECT v FROM t EXCEPT SELECT x FROM u"), exceptRows);
  // A few rows of many go: each is removed where it is.
  EXPECT_EQ(Query("SELECT id FROM t WHERE id < 100 UNION SELECT x FROM u EXCEPT SELECT id FROM t WHERE id > 50"),
            [] {
              TRows rows;
              for (int i = 1; i <= 50; ++i) rows.push_back({std::to_string(i)});
              rows.push_back({"999"});
              return rows;
            }());
}

// A partner whose filter passes few rows of its table is read through those rows one by one: rows
// deleted since, and rows outside the filter, must not come in.
TEST_F(TopMergeTest, SparsePartnersBringOnlyTheirOwnRows) {
  Run("DELETE FROM t WHERE id = 295 OR id = 12");
  auto ids = [](std::initializer_list<int> list) {
    TRows rows;
    for (int i : list) rows.push_back({std::to_string(i)});
    return rows;
  };
  EXPECT_EQ(Query("SELECT id FROM t WHERE id < 4 UNION SELECT id FROM t WHERE id > 290"),
            ids({1, 2, 3, 291, 292, 293, 294, 296, 297, 298, 299, 300}));
  EXPECT_EQ(Query("SELECT id FROM t WHERE id > 280 EXCEPT SELECT id FROM t WHERE id > 290"),
            ids({281, 282, 283, 284, 285, 286, 287, 288, 289, 290}));
  EXPECT_EQ(Query("SELECT id FROM t WHERE id > 293 INTERSECT SELECT id FROM t WHERE id < 10 OR id > 296"),
            ids({297, 298, 299, 300}));
  EXPECT_EQ(Query("SELECT id FROM t WHERE id < 4 UNION SELECT id FROM t WHERE id >= 10 AND id <= 13"),
            ids({1, 2, 3, 10, 11, 13}));
}

}  // namespace
}  // namespace sqltest

// Canned results whose rows go in without a look at the result are filled in one pass, their
// indexes built from the sorted keys at the end: a result of many rows that arrive out of its
// order reads back in order, positions by number, and takes later writes through its cursor.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

class ResultFillTest : public SqlTest {
 protected:
  static constexpr int kRows = 1200;
  // Row i: k with ties and NULLs, s a text whose order is not k's.
  static int K(int i) { return (i * 7919) % 97; }
  static bool KNull(int i) { return i % 41 == 0; }
  static std::string S(int i) { return "s" + std::to_string((i * 104729) % 1009); }

  void SetUp() override {
    Run("CREATE TABLE t (id INTEGER, k INTEGER, s VARCHAR(12), PRIMARY KEY (id))");
    for (int i = 1; i <= kRows; ++i)
      Run("INSERT INTO t (id, k, s) VALUES (" + std::to_string(i) + ", " +
          (KNull(i) ? std::string("NULL") : std::to_string(K(i))) + ", '" + S(i) + "')");
    // DISTINCT s walks this index, a value at a time.
    Run("CREATE INDEX ByS ON t (s)");
  }
};

TEST_F(ResultFillTest, RowsOutOfTheResultOrderReadBackInOrderAndTakeLaterWrites) {
  // ORDER BY k DESC, s: NULLs last, ties in s, and equal (k, s) pairs in the order read.
  std::vector<int> ids;
  for (int i = 1; i <= kRows; ++i) ids.push_back(i);
  std::stable_sort(ids.begin(), ids.end(), [](int a, int b) {
    const auto key = [](int i) { return std::make_tuple(KNull(i) ? 0 : 1, KNull(i) ? 0 : K(i)); };
    if (key(a) != key(b)) return key(a) > key(b);
    return S(a) < S(b);
  });
  auto r = Open("SELECT id, k, s FROM t ORDER BY k DESC, s");
  TDataCursor& c = *r->Cursor;
  ASSERT_EQ(r->Records.size(), static_cast<size_t>(kRows));
  for (size_t n = 0; n < ids.size(); ++n) {
    ASSERT_EQ(r->Int(n, 0), ids[n]) << "row " << n;
    ASSERT_EQ(r->IsNull(n, 1), KNull(ids[n])) << "row " << n;
    if (!KNull(ids[n])) {
      ASSERT_EQ(r->Int(n, 1), K(ids[n])) << "row " << n;
    }
  }
  // The n-th row by number is the n-th row read.
  for (int64_t n : {int64_t{1}, int64_t{2}, int64_t{kRows / 3}, int64_t{kRows - 1}, int64_t{kRows}}) {
    c.SetToSequenceNumber(n);
    EXPECT_EQ(c.GetRecordNumber(), n);
    std::vector<uint8_t> record(c.GetRecordSize());
    ASSERT_EQ(c.GetCurrentRecord(record.data(), false), 0);
    EXPECT_EQ(record, r->Records[static_cast<size_t>(n - 1)]) << "row " << n;
  }
  // Deleting every third row through the cursor, from the last back (the numbers before a deleted
  // row stay), leaves the others in order.
  std::vector<uint8_t> record(c.GetRecordSize());
  for (int64_t n = kRows - 1; n >= 0; --n) {
    if (n % 3 != 0) continue;
    c.SetToSequenceNumber(n + 1);
    ASSERT_EQ(c.GetCurrentRecord(record.data(), false), 0);
    ASSERT_EQ(record, r->Records[static_cast<size_t>(n)]);
    c.DeleteRecord(record.data(), true);
  }
  std::vector<int> kept;
  for (size_t n = 0; n < ids.size(); ++n)
    if (n % 3 != 0) kept.push_back(ids[n]);
  EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(kept.size()));
  std::vector<int> walked;
  c.SetToBegin();
  const TFieldDefinition& id = r->Column(0);
  while (c.GetNextRecord(record.data()) == 0) {
    int32_t v = 0;
    std::memcpy(&v, record.data() + id.Offset + 1, 4);
    walked.push_back(v);
  }
  EXPECT_EQ(walked, kept);
}

TEST_F(ResultFillTest, GroupsAndDistinctValuesComeOnceEach) {
  // Groups gathered in memory are written in one pass; the GroupBy index is built from keys that
  // arrive in the order the groups were found.
  const TRows groups = Query("SELECT k, COUNT(*) FROM t GROUP BY k");
  std::map<int, int> counts;
  int nulls = 0;
  for (int i = 1; i <= kRows; ++i) KNull(i) ? ++nulls : ++counts[K(i)];
  TRows expected = {{"NULL", std::to_string(nulls)}};
  for (const auto& [k, n] : counts) expected.push_back({std::to_string(k), std::to_string(n)});
  EXPECT_EQ(groups, expected);
  const TRows distinct = Query("SELECT DISTINCT s FROM t ORDER BY s");
  std::set<std::string> texts;
  for (int i = 1; i <= kRows; ++i) texts.insert(S(i));
  TRows expectedTexts;
  for (const std::string& s : texts) expectedTexts.push_back({s});
  EXPECT_EQ(distinct, expectedTexts);
}

TEST_F(ResultFillTest, AParkedResultFilledAgainReadsBackItsOwnRows) {
  // 3,600 rows of several runs of records; the same request three times takes the parked table,
  // with fewer rows the second time and more the third. Every time the rows read back in physical
  // order, in the result's order and by position are those of that statement alone.
  const std::string first = "SELECT a.id, b.id, a.s FROM t a, t b WHERE b.id <= ";
  std::string table;
  for (int wide : {3, 1, 3}) {
    SCOPED_TRACE(wide);
    auto r = Open(first + std::to_string(wide));
    TDataCursor& c = *r->Cursor;
    if (table.empty()) table = c.GetTableName();
    EXPECT_EQ(c.GetTableName(), table);
    std::multiset<std::pair<int64_t, int64_t>> pairs, expected;
    for (size_t n = 0; n < r->Records.size(); ++n) pairs.insert({r->Int(n, 0), r->Int(n, 1)});
    for (int a = 1; a <= kRows; ++a)
      for (int b = 1; b <= wide; ++b) expected.insert({a, b});
    EXPECT_TRUE(pairs == expected);
    ASSERT_EQ(r->Records.size(), expected.size());
    for (int64_t n : {int64_t{1}, int64_t{kRows}, int64_t{kRows} * wide - 1, int64_t{kRows} * wide}) {
      c.SetToSequenceNumber(n);
      std::vector<uint8_t> record(c.GetRecordSize());
      ASSERT_EQ(c.GetCurrentRecord(record.data(), false), 0);
      EXPECT_EQ(record, r->Records[static_cast<size_t>(n - 1)]) << "row " << n;
    }
    const uint8_t own = c.GetIndexPos();
    c.SetIndexPos(kPhysicalOrderPos);
    // Records as text: the optimiser's overread warning trips over ordered byte vectors.
    std::multiset<std::string> physical, fetched;
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) physical.emplace(record.begin(), record.end());
    for (const std::vector<uint8_t>& row : r->Records) fetched.emplace(row.begin(), row.end());
    EXPECT_TRUE(physical == fetched);
    c.SetIndexPos(own);
  }
}

}  // namespace
}  // namespace sqltest

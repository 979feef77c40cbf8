// The query plan text: what each execution writes about its tables, filters, joins, scan
// expressions and sub-queries.
#include <regex>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

class PlanTest : public SqlTest {
 protected:
  // The plan of one execution, one entry per line (the inserted line breaks of wrapped lines
  // removed), with costs and seconds masked.
  std::vector<std::string> Plan(const std::string& sql, bool live = false) {
    // Each call prepares and runs a new statement and frees it before returning, so plans never
    // mix between calls.
    TQueryStatement* s = Statement();
    // Live or canned changes the Result Set Generation section, as the first test shows.
    s->SetWantLiveResult(live);
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    s->ExecuteStatement(result, 0, nullptr, nullptr, true, plan, false, false, false);
    std::vector<std::string> lines;
    // The plan is read back through GetPlan after execution. Each item may hold several lines of
    // its own.
    for (int i = 0; i < s->GetPlan().GetCount(); ++i) {
      // A join description holds paragraphs of its own; the other breaks are the wrapping's.
      std::string item = s->GetPlan()[i];
      size_t start = 0;
      for (;;) {
        // A blank line ("\r\n\r\n") splits an item into separate entries with an empty entry
        // between them. The remaining line breaks are removed with nothing put in their place, so
        // expected texts are written as single lines.
        const size_t end = item.find("\r\n\r\n", start);
        std::string part = item.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (size_t at; (at = part.find("\r\n")) != std::string::npos;) part.erase(at, 2);
        // Byte costs and elapsed seconds vary between runs. Masking them to N and S lets whole
        // lines be compared exactly.
        part = std::regex_replace(part, std::regex("(costs?) [0-9]+ bytes"), "$1 N bytes");
        part = std::regex_replace(part, std::regex("in [0-9.]+ seconds"), "in S seconds");
        lines.push_back(part);
        if (end == std::string::npos) break;
        lines.push_back(std::string());
        // Skips the four characters of the blank-line separator.
        start = end + 4;
      }
    }
    TQueryStatement::Free(s);
    return lines;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static std::string Text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }
  // Row i gets a = i and b = i % 3. With 10 rows, every a is distinct, so "a = 1" covers exactly
  // one row.
  void Numbers(const std::string& table, int rows) {
    for (int i = 1; i <= rows; ++i)
      Run("INSERT INTO " + table + " (a, b) VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ")");
  }
};

TEST_F(PlanTest, AnIndexedConditionOfALiveAndOfACannedSelect) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Run("CREATE INDEX ia ON t (a)");
  Numbers("t", 10);
  // Builds the full expected plan around the generation section, which is the only part that
  // differs. The live run adds the line about ordering by the primary index.
  auto expected = [](const std::vector<std::string>& generation) {
    std::vector<std::string> lines = {std::string(80, '='), "SQL statement (Executed with 4.35 Build 1)",
                                      std::string(80, '='), "", "SELECT * FROM t WHERE a = 1", "", "Tables Involved",
                                      "---------------", "", "t (t) table opened shared, has 10 rows", "",
                                      "Result Set Generation", "---------------------", ""};
    lines.insert(lines.end(), generation.begin(), generation.end());
    const std::vector<std::string> where = {
        "WHERE Clause Execution", "----------------------", "", "The expression:", "", "a = 1", "",
        "is OPTIMIZED, covers 1 rows or index keys, costs N bytes, and will be applied to the t table (t) before any "
        "joins",
        "", std::string(80, '='), ">>>>> 1 rows affected in S seconds", std::string(80, '=')};
    lines.insert(lines.end(), where.begin(), where.end());
    return lines;
  };
  EXPECT_EQ(Plan("SELECT * FROM t WHERE a = 1", true),
            expected({"Result set will be live", "", "Result set will consist of one or more rows", "",
                      "Result set will be ordered by the primary index for the table t", ""}));
  EXPECT_EQ(Plan("SELECT * FROM t WHERE a = 1", false),
            expected({"Result set will be canned", "", "Result set will consist of one or more rows", ""}));
}

TEST_F(PlanTest, AConditionNoIndexServesIsAppliedRowByRow) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Numbers("t", 10);
  const auto lines = Plan("SELECT a FROM t WHERE b = 1");
  // b has no index, so the condition is tested on each row rather than through an index.
  EXPECT_TRUE(Has(lines, "is UN-OPTIMIZED and will be applied to each candidate row in the t table (t) as the result set "
                         "is generated"))
      << Text(lines);
}

TEST_F(PlanTest, JoinsShowTheirFiltersAndWhatGoesToTheScan) {
  Run("CREATE TABLE c (id INTEGER, name VARCHAR(10))");
  Run("CREATE TABLE o (id INTEGER, cust INTEGER)");
  Run("CREATE INDEX ocust ON o (cust)");
  for (int i = 1; i <= 5; ++i) Run("INSERT INTO c (id, name) VALUES (" + std::to_string(i) + ", 'n')");
  // o.cust is i % 6, so for 12 rows each value 0 to 5 occurs twice, and 0 has no match in c.
  for (int i = 1; i <= 12; ++i)
    Run("INSERT INTO o (id, cust) VALUES (" + std::to_string(i) + ", " + std::to_string(i % 6) + ")");

  // NOJOINOPTIMIZE keeps the written order, so c, listed first, drives the join.
  const auto joined = Plan("SELECT c.name, o.id FROM c, o WHERE c.id = o.cust NOJOINOPTIMIZE");
  const std::vector<std::string> ordering = {
      "Join Ordering",
      "-------------",
      "",
      "The driver table is the c table (c)",
      "",
      "The c table (c) is joined to the o table (o) with the INNER JOIN expression:",
      "",
      "c.id = o.cust",
      "",
      "The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE clause",
  };
  // std::search requires the ordering lines to appear consecutively, blank entries included.
  auto at = std::search(joined.begin(), joined.end(), ordering.begin(), ordering.end());
  EXPECT_NE(at, joined.end()) << Text(joined);
  EXPECT_TRUE(Has(joined, "Join Execution")) << Text(joined);
  EXPECT_TRUE(Has(joined, "Costs ARE NOT being taken into account when executing this join")) << Text(joined);
  // The join condition on the indexed key, as the first outer row builds its filter.
  auto filter = std::find(joined.begin(), joined.end(), "c.id = o.cust");
  ASSERT_NE(filter, joined.end());
  filter = std::find(filter + 1, joined.end(), "c.id = o.cust");
  ASSERT_NE(filter, joined.end()) << Text(joined);
  EXPECT_EQ(*(filter + 2), "is OPTIMIZED");

  // "o.cust + 1" is an expression rather than a plain column. This plan reports a CARTESIAN JOIN
  // with the condition in the scan section.
  const auto scanned = Plan("SELECT c.name, o.id FROM c, o WHERE c.id = o.cust + 1");
  EXPECT_TRUE(Has(scanned, "Scan Expression Execution")) << Text(scanned);
  EXPECT_TRUE(Has(scanned, "c.id = o.cust + 1")) << Text(scanned);
  EXPECT_TRUE(Has(scanned, "The c table (c) is joined to the o table (o) with a CARTESIAN JOIN")) << Text(scanned);
}

TEST_F(PlanTest, ASubQueryIsExecutedOnceAndProbedThroughItsFilter) {
  Run("CREATE TABLE c (id INTEGER, name VARCHAR(10))");
  Run("CREATE TABLE o (id INTEGER, cust INTEGER)");
  for (int i = 1; i <= 6; ++i) Run("INSERT INTO c (id, name) VALUES (" + std::to_string(i) + ", 'n')");
  for (int i = 1; i <= 4; ++i) Run("INSERT INTO o (id, cust) VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
  // c has ids 1 to 6 and o.cust is 1 to 4. IN keeps 4 rows, and NOT IN keeps ids 5 and 6, the 2
  // rows checked below.
  const auto lines = Plan("SELECT name FROM c WHERE id IN (SELECT cust FROM o)");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sub-query"), 1) << Text(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sub-Query Execution"), 1) << Text(lines);
  EXPECT_TRUE(Has(lines, ">>>>> 4 rows affected in S seconds")) << Text(lines);
  // The IN node as written, its sub-select in parentheses: in the scan section and at the probe.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "id IN (SELECT cust FROM o)"), 2) << Text(lines);
  const auto negated = Plan("SELECT name FROM c WHERE id NOT IN (SELECT cust FROM o)");
  EXPECT_TRUE(Has(negated, "id NOT IN (SELECT cust FROM o)")) << Text(negated);
  EXPECT_TRUE(Has(negated, ">>>>> 2 rows affected in S seconds")) << Text(negated);
}

TEST_F(PlanTest, AThreeTableJoinIsDrivenFromItsSmallestFilteredTable) {
  Run("CREATE TABLE a (x INTEGER, y INTEGER)");
  Run("CREATE TABLE b (x INTEGER, y INTEGER)");
  Run("CREATE TABLE c (y INTEGER, z INTEGER)");
  for (const char* index : {"CREATE INDEX ax ON a (x)", "CREATE INDEX bx ON b (x)", "CREATE INDEX by ON b (y)",
                            "CREATE INDEX cy ON c (y)", "CREATE INDEX cz ON c (z)"})
    Run(index);
  for (int i = 1; i <= 30; ++i) Run("INSERT INTO a (x, y) VALUES (" + std::to_string(i % 10) + ", 0)");
  for (int i = 1; i <= 20; ++i)
    Run("INSERT INTO b (x, y) VALUES (" + std::to_string(i % 10) + ", " + std::to_string(i % 5) + ")");
  for (int i = 1; i <= 10; ++i)
    Run("INSERT INTO c (y, z) VALUES (" + std::to_string(i % 5) + ", " + std::to_string(i) + ")");
  // c.z = 3 picks one row of c (z = i). *(optimized + 3) skips the heading, its dashes and a blank
  // entry, landing on the driver line.
  const auto lines = Plan("SELECT a.x, c.z FROM a, b, c WHERE a.x = b.x AND b.y = c.y AND c.z = 3");
  auto optimized = std::find(lines.begin(), lines.end(), "Optimized Join Ordering");
  ASSERT_NE(optimized, lines.end()) << Text(lines);
  EXPECT_EQ(*(optimized + 3), "The driver table is the c table (c)") << Text(lines);
  // The answer is the same in either order.
  const std::string count = "SELECT COUNT(*) FROM a, b, c WHERE a.x = b.x AND b.y = c.y AND c.z = 3";
  // c.z = 3 gives y = 3. The b rows with y = 3 have x of 3, 8, 3 and 8, and a has three rows each
  // with x = 3 and x = 8, so 4 × 3 = 12.
  EXPECT_EQ(Query(count), (TRows{{"12"}}));
  EXPECT_EQ(Query(count + " NOJOINOPTIMIZE"), (TRows{{"12"}}));
}

}  // namespace
}  // namespace sqltest

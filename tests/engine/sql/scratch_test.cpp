/*
 * Prints, rather than checks, what statements answer over two small seeded tables of customers and
 * orders: set operations, aggregates, joins, updates and plans. Seed must run before any Show that
 * reads c or o. Show prints each statement with its rows, or with the engine's error message, so
 * one failing statement does not stop the rest. Nothing is asserted.
 */
#include "tests/engine/sql/sql_fixture.h"
namespace sqltest {
namespace {
class Scratch : public SqlTest {
 protected:
  void Seed() {
    Run("CREATE TABLE c (id INTEGER, name VARCHAR(20), city VARCHAR(10), PRIMARY KEY (id))");
    Run("CREATE TABLE o (id INTEGER, cust INTEGER, amount FLOAT, PRIMARY KEY (id))");
    Run("CREATE INDEX ocust ON o (cust)");
    // Customer 4's city is NULL. Order 13 has no customer, and order 14 names customer 9, which c
    // does not hold, so joins and set operations meet rows without a match.
    const char* c[] = {"(1,'ann','x')", "(2,'bob','y')", "(3,'cy','x')", "(4,'dee',NULL)"};
    for (auto v : c) Run(std::string("INSERT INTO c (id, name, city) VALUES ") + v);
    const char* o[] = {"(10,1,5.5)", "(11,1,2)", "(12,2,3)", "(13,NULL,4)", "(14,9,1)"};
    for (auto v : o) Run(std::string("INSERT INTO o (id, cust, amount) VALUES ") + v);
  }
  void Show(const std::string& sql) {
    SCOPED_TRACE(sql);
    // Only the engine's own error is caught; any other exception ends the test.
    try {
      TRows rows = Query(sql);
      printf("%s\n", sql.c_str());
      for (auto& r : rows) { for (auto& v : r) printf("  %s", v.c_str()); printf("\n"); }
    } catch (const ETRELSAEngineError& e) { printf("%s\n  ERROR %s\n", sql.c_str(), e.what()); }
  }
};
TEST_F(Scratch, Many) {
  Seed();
  Show("SELECT id FROM c INTERSECT SELECT cust FROM o");
  Show("SELECT id FROM c EXCEPT SELECT cust FROM o");
  Show("SELECT COUNT(*) FROM o");
  Show("SELECT MIN(cust), MAX(cust) FROM o");
  Show("SELECT MIN(cust) FROM o");
  Show("SELECT AVG(amount), STDDEV(amount) FROM o");
  Show("SELECT cust, LIST(id) FROM o GROUP BY cust");
  Show("SELECT a.name, b.name FROM c a, c b WHERE a.city = b.city AND a.id < b.id");
  Show("SELECT c.name, o.id FROM c, o WHERE c.id = o.cust + 1");
  Run("UPDATE o SET amount = amount * 2 WHERE cust = 1");
  Show("SELECT * FROM o");
  Run("DELETE FROM o WHERE cust IS NULL");
  Show("SELECT * FROM o");
  // After this the ids run 11 to 14, so the insert below gives its new rows ids 111 to 114.
  Run("UPDATE c SET id = id + 10");
  Show("SELECT * FROM c");
  // Source and target are the same table; the count printed next shows how many rows the insert
  // added.
  Run("INSERT INTO c SELECT id + 100, name, city FROM c");
  Show("SELECT COUNT(*) FROM c");
}
}  // namespace
}  // namespace sqltest
namespace sqltest { namespace {
TEST_F(Scratch, More) {
  Seed();
  Show("SELECT id FROM c INTERSECT SELECT cust FROM o");
  Show("SELECT id FROM c INTERSECT ALL SELECT cust FROM o");
  Show("SELECT cust FROM o EXCEPT ALL SELECT id FROM c");
  Show("SELECT cust FROM o UNION ALL SELECT id FROM c");
  Show("SELECT cust, LIST(name) FROM o, c WHERE o.cust = c.id GROUP BY cust");
  Show("SELECT name FROM c ORDER BY name DESC TOP 2");
  Show("SELECT cust, COUNT(*) FROM o GROUP BY cust HAVING COUNT(*) > 1");
  Show("SELECT cust, RUNSUM(amount) FROM o GROUP BY cust");
  Show("SELECT SUM(amount) / COUNT(*) FROM o");
  Show("SELECT city, COUNT(*), MAX(name) FROM c GROUP BY city ORDER BY 2 DESC");
  Show("SELECT c.name, o.id, o2.id FROM c, o, o o2 WHERE c.id = o.cust AND o2.cust = c.id");
  Show("SELECT @@IDENTITY");
  Show("SELECT name, name FROM c");
  Show("SELECT name AS recordid FROM c");
}
}}
namespace sqltest { namespace {
TEST_F(Scratch, Plan) {
  // t is made before Seed, so the plans cover a table with an index on a only and the seeded pair.
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  Run("CREATE INDEX ia ON t (a)");
  for (int i = 1; i <= 10; ++i) Run("INSERT INTO t (a, b) VALUES (" + std::to_string(i) + ", " + std::to_string(i % 3) + ")");
  Seed();
  for (const char* sql : {"SELECT * FROM t WHERE a = 1", "SELECT * FROM t WHERE b = 1", "SELECT c.name, o.id FROM c, o WHERE c.id = o.cust + 1",
                          "SELECT name FROM c WHERE id IN (SELECT cust FROM o)", "SELECT c.name, o.amount FROM c, o WHERE c.id = o.cust AND o.amount > 2"}) {
    // Each statement is planned twice, on a fresh statement, once asking for a live result and
    // once not. Free sits outside the try, so a statement that fails to prepare is still freed.
    for (bool live : {true, false}) {
    TQueryStatement* s = Statement();
    s->SetWantLiveResult(live);
    try {
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    s->ExecuteStatement(result, 0, nullptr, nullptr, true, plan, false, false, false);
    printf("%s\n", plan.c_str());
    } catch (const ETRELSAEngineError& e) { printf("ERR %s\n", e.what()); }
    TQueryStatement::Free(s);
    }
  }
}
}}

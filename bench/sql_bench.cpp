// The SQL front end against SQLite: turning the query benchmark's statements into statement trees
// (TQueryStatement::ParseStatement) against sqlite3_prepare_v2 of the same texts, and CREATE INDEX
// through SQL on a table of one million rows against SQLite's CREATE INDEX on the same rows.
//
// SQLite's prepare also compiles its plan; preparing TRELSA's data statements (opening their tables)
// belongs to query execution, so the TRELSA side is the parse. Both sides work on files in a
// temporary folder with about 2000 KiB of cache. --rows=N sets the index table's rows (default
// 1000000). Each pair and its ratio TRELSA / SQLite is printed after the Google Benchmark table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

#include "bench/bench_support.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/sql/statement.h"

#ifdef ORVEX_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace trelsa;
using TClock = std::chrono::steady_clock;

int GRows = 1000000;

// The query benchmark's statements, in each dialect (TOP n against LIMIT n, MOD against %).
struct TQueryText {
  const char* Name;
  const char* Trelsa;
  const char* Sqlite;
};
const TQueryText kQueries[] = {
    {"pk lookup", "SELECT * FROM customers WHERE id = 4242", "SELECT * FROM customers WHERE id = 4242"},
    {"secondary range", "SELECT id, total FROM orders WHERE odate BETWEEN '2023-01-01' AND '2023-01-31'",
     "SELECT id, total FROM orders WHERE odate BETWEEN '2023-01-01' AND '2023-01-31'"},
    {"like", "SELECT id, name FROM customers WHERE name LIKE '%ab%'",
     "SELECT id, name FROM customers WHERE name LIKE '%ab%'"},
    {"count", "SELECT COUNT(*) FROM items", "SELECT COUNT(*) FROM items"},
    {"min max", "SELECT MIN(total), MAX(total) FROM orders", "SELECT MIN(total), MAX(total) FROM orders"},
    {"group by", "SELECT cust, COUNT(*), SUM(total) FROM orders GROUP BY cust",
     "SELECT cust, COUNT(*), SUM(total) FROM orders GROUP BY cust"},
    {"distinct", "SELECT DISTINCT city FROM customers", "SELECT DISTINCT city FROM customers"},
    {"top indexed", "SELECT id, total FROM orders ORDER BY total DESC TOP 10",
     "SELECT id, total FROM orders ORDER BY total DESC LIMIT 10"},
    {"top plain", "SELECT id, qty FROM items ORDER BY price TOP 10",
     "SELECT id, qty FROM items ORDER BY price LIMIT 10"},
    {"join where", "SELECT c.name, o.total FROM customers c, orders o WHERE c.id = o.cust AND o.total > 900",
     "SELECT c.name, o.total FROM customers c, orders o WHERE c.id = o.cust AND o.total > 900"},
    {"join on", "SELECT c.name, o.total FROM customers c JOIN orders o ON c.id = o.cust WHERE o.total > 900",
     "SELECT c.name, o.total FROM customers c JOIN orders o ON c.id = o.cust WHERE o.total > 900"},
    {"three tables",
     "SELECT c.name, i.product, i.qty FROM customers c JOIN orders o ON c.id = o.cust JOIN items i ON o.id = i.ord "
     "WHERE c.city = 'city7'",
     "SELECT c.name, i.product, i.qty FROM customers c JOIN orders o ON c.id = o.cust JOIN items i ON o.id = i.ord "
     "WHERE c.city = 'city7'"},
    {"left join", "SELECT c.id, o.id FROM customers c LEFT OUTER JOIN orders o ON c.id = o.cust WHERE c.id < 1000",
     "SELECT c.id, o.id FROM customers c LEFT OUTER JOIN orders o ON c.id = o.cust WHERE c.id < 1000"},
    {"in 1k", "SELECT id FROM orders WHERE cust IN (SELECT id FROM customers WHERE id < 1000)",
     "SELECT id FROM orders WHERE cust IN (SELECT id FROM customers WHERE id < 1000)"},
    {"in 100k", "SELECT id FROM orders WHERE cust IN (SELECT id FROM customers)",
     "SELECT id FROM orders WHERE cust IN (SELECT id FROM customers)"},
    {"union", "SELECT cust FROM orders WHERE total > 990 UNION SELECT id FROM customers WHERE city = 'city3'",
     "SELECT cust FROM orders WHERE total > 990 UNION SELECT id FROM customers WHERE city = 'city3'"},
    {"intersect", "SELECT cust FROM orders WHERE total > 990 INTERSECT SELECT id FROM customers WHERE city = 'city3'",
     "SELECT cust FROM orders WHERE total > 990 INTERSECT SELECT id FROM customers WHERE city = 'city3'"},
    {"except", "SELECT cust FROM orders WHERE total > 990 EXCEPT SELECT id FROM customers WHERE city = 'city3'",
     "SELECT cust FROM orders WHERE total > 990 EXCEPT SELECT id FROM customers WHERE city = 'city3'"},
    {"insert select", "INSERT INTO archive SELECT * FROM orders WHERE total > 900",
     "INSERT INTO archive SELECT * FROM orders WHERE total > 900"},
    {"update 10%", "UPDATE orders SET total = total + 1 WHERE MOD(id, 10) = 0",
     "UPDATE orders SET total = total + 1 WHERE id % 10 = 0"},
    {"delete 10%", "DELETE FROM items WHERE MOD(id, 10) = 0", "DELETE FROM items WHERE id % 10 = 0"},
};
constexpr int kQueryCount = static_cast<int>(std::size(kQueries));

std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

using benchsupport::TBenchDir;

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

// An engine with one database in a temporary folder, its caches about SQLite's default 2000 KiB.
class TTrelsa {
 public:
  TTrelsa() {
    FScope.Engine().Initialize("trelsa.lck");
    FScope.Engine().SetMaxDataBufferSize(512 * 1024);
    FScope.Engine().SetMaxIndexBufferSize(1536 * 1024);
    RegisterDataSessionFactory(FScope.Engine());
    SetTableFileKinds(nullptr);
    auto* session = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    Directory = session->OpenDataDirectory("Bench", FDir.Path(), false, false, false);
  }
  ~TTrelsa() { FScope.Engine().Reset(); }
  void Run(const std::string& sql) {
    TQueryStatement* s = TQueryStatement::Create(Directory);
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    s->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    TQueryStatement::Free(s);
  }
  TDataDirectory* Directory = nullptr;

 private:
  TBenchDir FDir;
  TEngineInstanceScope FScope;
};

// ---- Parsing the query benchmark's statements ----

void BM_TrelsaParse(benchmark::State& state) {
  const TQueryText& q = kQueries[state.range(0)];
  TTrelsa trelsa;
  TQueryStatement* s = TQueryStatement::Create(trelsa.Directory);
  for (auto _ : state) {
    s->ParseStatement(q.Trelsa);
    benchmark::DoNotOptimize(s->GetDataQuery());
  }
  TQueryStatement::Free(s);
  state.SetLabel(q.Name);
}
BENCHMARK(BM_TrelsaParse)->DenseRange(0, kQueryCount - 1)->Unit(benchmark::kMicrosecond);

// ---- CREATE INDEX on the rows of one table ----

// Row i: an id, an order number, a quantity in 1..1000 and a product name of 1000.
int32_t QtyOf(uint32_t value) { return static_cast<int32_t>(value % 1000) + 1; }
std::string ProductOf(int32_t i) { return "product" + std::to_string((i * 7919) % 1000); }

void BM_TrelsaCreateIndex(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TTrelsa trelsa;
    trelsa.Run("CREATE TABLE items (id INTEGER, ord INTEGER, qty INTEGER, product VARCHAR(20))");
    {
      TDataCursor* c = TDataCursor::Create(trelsa.Directory);
      c->SetTableName("items");
      c->SetExclusive(true);
      c->OpenCursor();
      std::vector<uint8_t> b(c->GetRecordSize());
      std::mt19937 random(20261212);
      for (int32_t i = 1; i <= GRows; ++i) {
        std::fill(b.begin(), b.end(), 0);
        const int32_t values[] = {i, i / 3, QtyOf(random())};
        for (int pos = 0; pos < 3; ++pos) {
          const TFieldDefinition* f = c->GetFieldDefinitionByPos(pos);
          b[f->Offset] = 1;
          EncodeInt32(b.data() + f->Offset + 1, values[pos]);
        }
        const TFieldDefinition* f = c->GetFieldDefinitionByPos(3);
        const std::string product = ProductOf(i);
        b[f->Offset] = 1;
        std::memcpy(b.data() + f->Offset + 1, product.data(), product.size());
        c->AppendRecord(b.data(), false, true, false, false, false);
      }
      TDataCursor::Free(c);
    }
    state.ResumeTiming();
    const auto start = TClock::now();
    trelsa.Run("CREATE INDEX ByQty ON items (qty)");
    const double seconds = Since(start);
    state.PauseTiming();
    Seconds()["TRELSA create index"] = seconds;
    state.counters["create_index_s"] = seconds;
    TDataCursor* c = TDataCursor::Create(trelsa.Directory);
    c->SetTableName("items");
    c->OpenCursor();
    c->SetIndexName("ByQty");
    if (c->GetRecordCount() != GRows) state.SkipWithError("the index lost rows");
    TDataCursor::Free(c);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TrelsaCreateIndex)->Iterations(1)->Unit(benchmark::kSecond);

#ifdef ORVEX_HAVE_SQLITE
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The query benchmark's schema, so that SQLite can prepare its statements.
void CreateQuerySchema(sqlite3* db) {
  Check(sqlite3_exec(db,
                     "CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT, city TEXT);"
                     "CREATE INDEX customers_city ON customers(city);"
                     "CREATE TABLE orders(id INTEGER PRIMARY KEY, cust INTEGER, total REAL, odate TEXT);"
                     "CREATE INDEX orders_cust ON orders(cust); CREATE INDEX orders_total ON orders(total);"
                     "CREATE INDEX orders_odate ON orders(odate);"
                     "CREATE TABLE items(id INTEGER PRIMARY KEY, ord INTEGER, product TEXT, qty INTEGER, price REAL);"
                     "CREATE INDEX items_ord ON items(ord);"
                     "CREATE TABLE archive(id INTEGER PRIMARY KEY, cust INTEGER, total REAL, odate TEXT);",
                     nullptr, nullptr, nullptr),
        db);
}

void BM_SqlitePrepare(benchmark::State& state) {
  const TQueryText& q = kQueries[state.range(0)];
  TBenchDir dir;
  sqlite3* db = nullptr;
  Check(sqlite3_open(dir.File("bench.db").c_str(), &db), db);
  CreateQuerySchema(db);
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, q.Sqlite, -1, &statement, nullptr), db);
    benchmark::DoNotOptimize(statement);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  state.SetLabel(q.Name);
}
BENCHMARK(BM_SqlitePrepare)->DenseRange(0, kQueryCount - 1)->Unit(benchmark::kMicrosecond);

void BM_SqliteCreateIndex(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TBenchDir dir;
    sqlite3* db = nullptr;
    Check(sqlite3_open(dir.File("bench.db").c_str(), &db), db);
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db, "CREATE TABLE items(id INTEGER, ord INTEGER, qty INTEGER, product TEXT)", nullptr,
                       nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?, ?, ?, ?)", -1, &insert, nullptr), db);
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    std::mt19937 random(20261212);
    for (int32_t i = 1; i <= GRows; ++i) {
      const std::string product = ProductOf(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, i / 3);
      sqlite3_bind_int(insert, 3, QtyOf(random()));
      sqlite3_bind_text(insert, 4, product.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(insert);
    state.ResumeTiming();
    const auto start = TClock::now();
    Check(sqlite3_exec(db, "CREATE INDEX items_qty ON items(qty)", nullptr, nullptr, nullptr), db);
    const double seconds = Since(start);
    state.PauseTiming();
    Seconds()["SQLite create index"] = seconds;
    state.counters["create_index_s"] = seconds;
    sqlite3_close(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SqliteCreateIndex)->Iterations(1)->Unit(benchmark::kSecond);
#endif

// Keeps each parse benchmark's time per statement for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const std::string name = run.benchmark_name();
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string base = name.substr(0, slash);
      const std::string index = name.substr(slash + 1);
      if (base == "BM_TrelsaParse") Seconds()["TRELSA parse " + index] = seconds;
      if (base == "BM_SqlitePrepare") Seconds()["SQLite parse " + index] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Our own flag goes before Google Benchmark sees the arguments.
  std::vector<char*> args = benchsupport::TakeCountFlag(argc, argv, "--rows=", GRows);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::map<std::string, double>& s = Seconds();
  std::printf("\nstatement           TRELSA parse   SQLite prepare   ratio TRELSA/SQLite\n");
  for (int i = 0; i < kQueryCount; ++i) {
    auto t = s.find("TRELSA parse " + std::to_string(i));
    auto q = s.find("SQLite parse " + std::to_string(i));
    if (t == s.end() || q == s.end() || q->second <= 0) continue;
    std::printf("%-18s %10.2f us %13.2f us %12.2f\n", kQueries[i].Name, t->second * 1e6, q->second * 1e6,
                t->second / q->second);
  }
  auto t = s.find("TRELSA create index");
  auto q = s.find("SQLite create index");
  if (t != s.end() && q != s.end() && q->second > 0)
    std::printf("create index (%d rows) TRELSA %.3f s  SQLite %.3f s  ratio TRELSA/SQLite %.2f\n", GRows, t->second,
                q->second, t->second / q->second);
  return 0;
}

// SQL against SQLite: the query benchmark's statements run on the same seeded tables in both
// engines (customers, orders and items of 100,000, 1,000,000 and 3,000,000 rows times --scale=F,
// default 1; the same indexes; SQLite analysed, synchronous off, both with about 2000 KiB of cache),
// their results compared; the statements parsed into statement trees against sqlite3_prepare_v2 of
// the same texts; and CREATE INDEX through SQL on a table of --rows=N rows (default 1000000).
//
// Each query runs five times in each engine, preparation included; the medians, their ratio TRELSA /
// SQLite and the geometric mean of the ratios are printed after the Google Benchmark table. The
// changing statements run inside a transaction that is rolled back after each timed run.
// --plan=n prints TRELSA's plan of statement n and --run=n:count runs it count times (to profile
// it), both on the seeded tables and instead of the benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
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

// Row count of the CREATE INDEX benchmarks' table, set by --rows=N in main before any benchmark
// runs; main clamps it to at least 1.
int GRows = 1000000;
// Multiplies the query tables' row counts in Sizes(); main clamps it to at least 0.0001, and
// Sizes() still keeps each table at 10 rows or more.
double GScale = 1.0;
// The query database keeps its shared tables open between statements (its caches with them), as
// SQLite's connection keeps its file and page cache; --close-tables makes every statement open its
// tables afresh and start with cold caches (--keep-open is the default).
bool GKeepOpen = true;

// The query benchmark's statements, in each dialect (TOP n against LIMIT n, MOD against %).
struct TQueryText {
  // Short label printed in the result tables and set as the benchmark label; the same index into
  // kQueries ties each engine's runs together.
  const char* Name;
  const char* Trelsa;
  const char* Sqlite;
};
// Each entry's position is its benchmark argument (DenseRange 0..kQueryCount-1), its key in
// QueryRuns() and the n of --plan=n and --run=n, so reordering entries renumbers all of them.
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
    // The ordered column alone: ties at the tenth row give the same rows in both engines.
    {"top indexed", "SELECT total FROM orders ORDER BY total TOP 10", "SELECT total FROM orders ORDER BY total LIMIT 10"},
    {"top plain", "SELECT price FROM items ORDER BY price TOP 10", "SELECT price FROM items ORDER BY price LIMIT 10"},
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
// Number of statements, derived from the array so adding an entry extends every DenseRange and
// loop in main.
constexpr int kQueryCount = static_cast<int>(std::size(kQueries));

// Collects timings under text keys such as "TRELSA parse 3" or "SQLite create index" for the
// summary in main; a function-local static, so it exists before any benchmark or reporter writes
// to it.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

using benchsupport::TBenchDir;

// Wall-clock seconds from start to now on the steady clock, e.g. 0.0125 for 12.5 ms.
double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

// An engine with one database in a temporary folder, its caches about SQLite's default 2000 KiB.
void ReleaseTrelsaQueryData();

// One engine per process: the query tables' engine goes before another is made (it is rebuilt when
// needed). A base class, so that it runs before the members that make the new engine.
struct TReleaseQueryData {
  // Runs before FDir and FScope of the derived class are built, so the query tables' engine is
  // gone before a new one is made.
  TReleaseQueryData() { ReleaseTrelsaQueryData(); }
};

// Used by the parse and CREATE INDEX benchmarks; building one drops the query tables, which
// BM_TrelsaQuery rebuilds on its next use.
class TTrelsa : private TReleaseQueryData {
 public:
  TTrelsa() {
    // The engine needs initialising before the buffer sizes and the session factory below are
    // applied.
    FScope.Engine().Initialize("trelsa.lck");
    // 512 KiB of data buffer plus 1536 KiB of index buffer make 2048 KiB, close to the 2000 KiB
    // given to SQLite with cache_size=-2000.
    FScope.Engine().SetMaxDataBufferSize(512 * 1024);
    FScope.Engine().SetMaxIndexBufferSize(1536 * 1024);
    // Registered before StartDataSession so that the session made on the next lines is the
    // TDataSession the static_cast assumes.
    RegisterDataSessionFactory(FScope.Engine());
    SetTableFileKinds(nullptr);
    auto* session = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    // The database is named "Bench" in this object's temporary folder; statements run against this
    // directory.
    Directory = session->OpenDataDirectory("Bench", FDir.Path(), false, false, false);
  }
  // Resets the engine in the destructor body, before the members FScope and FDir are destroyed.
  ~TTrelsa() { FScope.Engine().Reset(); }
  // Prepares and executes one statement for its effect only; the result cursor and plan are not
  // read.
  void Run(const std::string& sql) {
    TQueryStatement* s = TQueryStatement::Create(Directory);
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    // The fifth argument false asks for no plan; Plan() below differs only in passing true there.
    s->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    TQueryStatement::Free(s);
  }
  TDataDirectory* Directory = nullptr;

 private:
  TBenchDir FDir;
  TEngineInstanceScope FScope;
};

// ---- The query benchmark: the same statements on the same tables in both engines ----

uint64_t Mix(uint64_t x) {
  // Mixes the input bits so that nearby inputs such as i*3+1 and i*3+2 give unrelated outputs;
  // every column generator and RowHash rely on it, so changing it changes all seeded data.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The rows, the same in both engines: row i of each table from a hash of i.
struct TSizes {
  // Row counts of the three seeded tables after scaling.
  int32_t Customers, Orders, Items;
};
TSizes Sizes() {
  // Truncates n times the scale and keeps at least 10 rows, e.g. scale 0.01 gives 1000, 10000 and
  // 30000 rows, and scale 0.00001 gives 10 rows each. The floor of 10 also keeps the modulo in
  // OrderCust and ItemOrd from dividing by zero.
  auto scaled = [](double n) { return std::max<int32_t>(10, static_cast<int32_t>(n * GScale)); };
  return {scaled(100000), scaled(1000000), scaled(3000000)};
}
// Each generator feeds Mix with i times a per-table factor plus a per-column offset, so each
// column of a row gets its own hash while staying a pure function of i, the same in both engines.
std::string CustomerName(int32_t i) {
  uint64_t h = Mix(static_cast<uint64_t>(i) * 3 + 1);
  std::string name;
  // Length is 6 plus h mod 7, so 6 to 12 letters; each letter is the next base-26 digit of h. For
  // example, h mod 7 = 3 gives 9 letters. The longest name fits VARCHAR(20).
  for (int k = 0, n = 6 + static_cast<int>(h % 7); k < n; ++k, h /= 26) name += static_cast<char>('a' + h % 26);
  return name;
}
// One of 50 cities, "city0" to "city49"; the queries filter on city7 and city3.
std::string CityOf(int32_t i) { return "city" + std::to_string(Mix(static_cast<uint64_t>(i) * 3 + 2) % 50); }
// Customer ids run from 1 to customers, matching the ids Load assigns, so every order joins to a
// customer.
int32_t OrderCust(int32_t i, int32_t customers) { return 1 + static_cast<int32_t>(Mix(static_cast<uint64_t>(i) * 5 + 1) % customers); }
// Totals go from 0 to 999.75 in steps of 0.25, which are exact in binary, so both engines hold
// identical values. The filters "> 900" and "> 990" select roughly the top 10% and 1%.
double OrderTotal(int32_t i) { return static_cast<double>(Mix(static_cast<uint64_t>(i) * 5 + 2) % 4000) * 0.25; }
// Days from 1 January 2022: a day number of the engine (1 January of year 1 is day 1).
constexpr int32_t kFirstDay = 738156;
// Spreads orders over 1095 days starting at kFirstDay, so the January 2023 range in the
// secondary-range query falls inside the data.
int32_t OrderDay(int32_t i) { return kFirstDay + static_cast<int32_t>(Mix(static_cast<uint64_t>(i) * 5 + 3) % 1095); }
// Formats an engine day number as YYYY-MM-DD; SQLite stores odate as this text, and TRELSA's dates
// are turned into the same text before hashing, so the checksums can match.
std::string DayText(int32_t day) {
  // The subtraction moves the engine's day count onto the count std::chrono::sys_days uses, before
  // splitting it into year, month and day.
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day - 719163}}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  // Returns the NUL-terminated text; the buffer of 16 holds the 10 characters of a four-digit
  // year.
  return text;
}
// Order numbers from 1 to orders, so every item joins to an order.
int32_t ItemOrd(int32_t i, int32_t orders) { return 1 + static_cast<int32_t>(Mix(static_cast<uint64_t>(i) * 7 + 1) % orders); }
// One of 1000 product names, "product0" to "product999".
std::string ItemProduct(int32_t i) { return "product" + std::to_string(Mix(static_cast<uint64_t>(i) * 7 + 2) % 1000); }
// Quantities run from 1 to 50.
int32_t ItemQty(int32_t i) { return 1 + static_cast<int32_t>(Mix(static_cast<uint64_t>(i) * 7 + 3) % 50); }
// Prices go from 0 to 499.75 in steps of 0.25; ties are common, which is why the "top plain" query
// selects only the ordered column.
double ItemPrice(int32_t i) { return static_cast<double>(Mix(static_cast<uint64_t>(i) * 7 + 4) % 2000) * 0.25; }

// What a result is: its rows and a checksum of their values that does not depend on their order.
struct TOutcome {
  // For a query, the rows returned; for an INSERT, UPDATE or DELETE, the rows the engine reports
  // as changed.
  int64_t Rows = 0;
  // Sum of RowHash over all rows; addition is order-free, so engines returning the same rows in a
  // different order agree. Changes leave it 0 in both engines.
  uint64_t Checksum = 0;
};
// Prints whole values as integers, so the same number prints alike whether an engine returns it as
// an integer or a float. For example, 250.0 becomes "250", and 12.25 goes through %.17g as
// "12.25".
std::string NumberText(double v) {
  // Below 1e15 the cast to long long is exact.
  if (std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char text[40];
  // 17 significant digits identify a double uniquely, so equal doubles always give equal text.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}
// Hashes the row's bytes and mixes the result; the constants are fixed, so both engines' rows hash
// alike.
uint64_t RowHash(const std::string& row) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : row) h = (h ^ c) * 1099511628211ull;
  return Mix(h);
}

// Tells changes from queries by the first six characters of the TRELSA text; those statements are
// wrapped in a transaction and rolled back.
bool IsChange(const TQueryText& q) {
  return std::strncmp(q.Trelsa, "INSERT", 6) == 0 || std::strncmp(q.Trelsa, "UPDATE", 6) == 0 ||
         std::strncmp(q.Trelsa, "DELETE", 6) == 0;
}

// Holds the seeded query tables for BM_TrelsaQuery, --plan and --run. Only one is kept at a time,
// through TrelsaQueryData().
class TTrelsaQueryData {
 public:
  // Same engine setup as TTrelsa, then the schema, the rows and the indexes. Indexes are created
  // after loading, as on the SQLite side.
  TTrelsaQueryData() {
    FScope.Engine().Initialize("trelsa.lck");
    FScope.Engine().SetMaxDataBufferSize(512 * 1024);
    FScope.Engine().SetMaxIndexBufferSize(1536 * 1024);
    RegisterDataSessionFactory(FScope.Engine());
    SetTableFileKinds(nullptr);
    auto* session = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    Directory = session->OpenDataDirectory("Bench", FDir.Path(), false, false, false);
    // Evaluated once, so the order and item generators see the same customer and order counts as
    // the loads.
    const TSizes n = Sizes();
    Run("CREATE TABLE customers (id INTEGER, name VARCHAR(20), city VARCHAR(10), PRIMARY KEY (id))");
    Run("CREATE TABLE orders (id INTEGER, cust INTEGER, total FLOAT, odate DATE, PRIMARY KEY (id))");
    Run("CREATE TABLE items (id INTEGER, ord INTEGER, product VARCHAR(20), qty INTEGER, price FLOAT, PRIMARY KEY (id))");
    // Empty table with the columns of orders; "INSERT INTO archive SELECT * FROM orders" depends
    // on the two matching.
    Run("CREATE TABLE archive (id INTEGER, cust INTEGER, total FLOAT, odate DATE, PRIMARY KEY (id))");
    // The lambdas write fields by column position, so the positions must follow the CREATE TABLE
    // column order above.
    Load("customers", n.Customers, [&](TRecordWriter& w, int32_t i) {
      w.Int(0, i);
      w.Text(1, CustomerName(i));
      w.Text(2, CityOf(i));
    });
    Load("orders", n.Orders, [&](TRecordWriter& w, int32_t i) {
      w.Int(0, i);
      w.Int(1, OrderCust(i, n.Customers));
      w.Float(2, OrderTotal(i));
      w.Int(3, OrderDay(i));
    });
    Load("items", n.Items, [&](TRecordWriter& w, int32_t i) {
      w.Int(0, i);
      w.Int(1, ItemOrd(i, n.Orders));
      w.Text(2, ItemProduct(i));
      w.Int(3, ItemQty(i));
      w.Float(4, ItemPrice(i));
    });
    for (const char* sql : {"CREATE INDEX customers_city ON customers (city)", "CREATE INDEX orders_cust ON orders (cust)",
                            "CREATE INDEX orders_total ON orders (total)", "CREATE INDEX orders_odate ON orders (odate)",
                            "CREATE INDEX items_ord ON items (ord)"})
      Run(sql);
    // Loading opened the tables exclusively; the queries share them.
    Directory->SetKeepTablesOpen(GKeepOpen);
  }
  // Resets the engine before the members are destroyed.
  ~TTrelsaQueryData() { FScope.Engine().Reset(); }

  // Used for the schema, the indexes and the START TRANSACTION and ROLLBACK around changes.
  void Run(const std::string& sql) {
    TQueryStatement* s = TQueryStatement::Create(Directory);
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    s->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    TQueryStatement::Free(s);
  }

  // The plan of a statement as the engine writes it.
  std::string Plan(const std::string& sql) {
    // Fills plan instead of returning rows.
    TQueryStatement* s = TQueryStatement::Create(Directory);
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    s->ExecuteStatement(result, 0, nullptr, nullptr, true, plan, false, false, false);
    TQueryStatement::Free(s);
    return plan;
  }

  // Prepares and runs a statement; the time of both, and what it gave.
  double Timed(const std::string& sql, TOutcome& outcome) {
    // The timed span covers creating, preparing and executing the statement; reading rows back
    // into the checksum below is not timed.
    const auto start = TClock::now();
    TQueryStatement* s = TQueryStatement::Create(Directory);
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    s->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    const double seconds = Since(start);
    // Cleared each run, so the outcome kept is the last run's.
    outcome = TOutcome{};
    // A null result means the statement gave no cursor, as with a change, and the affected-row
    // count stands in for rows.
    if (result == nullptr) {
      outcome.Rows = s->GetRowsAffected();
    } else {
      // One buffer of the cursor's record size is reused for every row.
      std::vector<uint8_t> record(result->GetRecordSize());
      result->SetToBegin();
      // GetNextRecord returns 0 while a record was read.
      while (result->GetNextRecord(record.data()) == 0) {
        std::string row;
        // Builds "|v1|v2..." in the same shape as the SQLite side, so equal rows hash equally.
        for (int i = 0; i < result->GetFieldCount(); ++i) {
          const TFieldDefinition* f = result->GetFieldDefinitionByPos(i);
          // Hidden fields are skipped; SQLite returns only the selected columns.
          if (f->Hidden) continue;
          row += '|';
          // Each field starts with a flag byte: 0 means NULL, and the value follows at Offset+1.
          if (record[f->Offset] == 0) {
            row += "NULL";
            continue;
          }
          const uint8_t* v = record.data() + f->Offset + 1;
          if (f->DataType == ftString) {
            // Strings are read up to their terminating zero byte.
            row += reinterpret_cast<const char*>(v);
          } else if (f->DataType == ftFloat) {
            double d = 0;
            // Floats are 8 raw bytes and are copied out to avoid an unaligned read.
            std::memcpy(&d, v, 8);
            row += NumberText(d);
          } else if (f->DataType == ftDate) {
            // Dates are stored as an int32 day number and printed as YYYY-MM-DD to match SQLite's
            // text dates.
            row += DayText(static_cast<int32_t>(DecodeInt32(v)));
          } else if (f->DataType == ftLargeInt) {
            int64_t x = 0;
            std::memcpy(&x, v, 8);
            row += std::to_string(x);
          } else {
            // All other types are read as a 32-bit integer.
            row += std::to_string(static_cast<int32_t>(DecodeInt32(v)));
          }
        }
        ++outcome.Rows;
        outcome.Checksum += RowHash(row);
      }
    }
    TQueryStatement::Free(s);
    return seconds;
  }

  TDataDirectory* Directory = nullptr;

 private:
  // Writes values into a zeroed record buffer by field position, setting each field's flag byte to
  // 1 (not NULL) before the value.
  class TRecordWriter {
   public:
    // Holds references only; the cursor and buffer must outlive it, as they do inside Load.
    TRecordWriter(TDataCursor& c, std::vector<uint8_t>& b) : C(c), B(b) {}
    void Int(int pos, int32_t v) { Put(pos, &v, 4); }
    void Float(int pos, double v) { Put(pos, &v, 8); }
    void Text(int pos, const std::string& v) {
      const TFieldDefinition* f = C.GetFieldDefinitionByPos(pos);
      B[f->Offset] = 1;
      // Copies at most DataSize-1 bytes; since Load zeroes the buffer before each row, the string
      // stays terminated.
      std::memcpy(B.data() + f->Offset + 1, v.data(), std::min<size_t>(v.size(), f->DataSize - 1u));
    }

   private:
    // Copies n raw bytes after the flag: 4 for Int, 8 for Float.
    void Put(int pos, const void* v, size_t n) {
      const TFieldDefinition* f = C.GetFieldDefinitionByPos(pos);
      B[f->Offset] = 1;
      std::memcpy(B.data() + f->Offset + 1, v, n);
    }
    TDataCursor& C;
    std::vector<uint8_t>& B;
  };

  // Appends rows 1..rows to a table, calling fill for each; ids start at 1 to match the
  // generators' ranges.
  template <class Fill>
  void Load(const std::string& table, int32_t rows, Fill fill) {
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(table);
    // Opens the table exclusively for the bulk load; the constructor then sets the keep-open mode
    // for the queries.
    c->SetExclusive(true);
    c->OpenCursor();
    std::vector<uint8_t> b(c->GetRecordSize());
    TRecordWriter writer(*c, b);
    for (int32_t i = 1; i <= rows; ++i) {
      // Zeroing every flag byte leaves any field that fill does not write as NULL.
      std::fill(b.begin(), b.end(), 0);
      fill(writer, i);
      c->AppendRecord(b.data(), false, true, false, false, false);
    }
    TDataCursor::Free(c);
  }

  TBenchDir FDir;
  TEngineInstanceScope FScope;
};

// Function-local static; it is empty until BM_TrelsaQuery, --plan or --run builds the tables, and
// it is emptied by ReleaseTrelsaQueryData.
std::unique_ptr<TTrelsaQueryData>& TrelsaQueryData() {
  static std::unique_ptr<TTrelsaQueryData> data;
  return data;
}
// Called by TReleaseQueryData and at the end of main; it does nothing when there is no data.
void ReleaseTrelsaQueryData() { TrelsaQueryData().reset(); }

// Each query's five times in each engine, and what each engine gave.
struct TQueryRuns {
  // Seconds per timed run: five per engine under Iterations(5).
  std::vector<double> Trelsa, Sqlite;
  TOutcome TrelsaOutcome, SqliteOutcome;
};
// Keyed by query index; BM_TrelsaQuery and BM_SqliteQuery fill the same entry, and main pairs
// them.
std::map<int, TQueryRuns>& QueryRuns() {
  static std::map<int, TQueryRuns> runs;
  return runs;
}

// Takes a copy to sort; for five runs it returns the third smallest, and for an even count the
// upper middle; an empty list gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // v.size()/2 picks the middle element, e.g. index 2 of 5.
  return v[v.size() / 2];
}

// One benchmark per statement through DenseRange; range(0) is the index into kQueries.
void BM_TrelsaQuery(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const TQueryText& q = kQueries[index];
  std::unique_ptr<TTrelsaQueryData>& data = TrelsaQueryData();
  // Builds the tables on first use, or again after a TTrelsa dropped them.
  if (!data) data = std::make_unique<TTrelsaQueryData>();
  TQueryRuns& runs = QueryRuns()[index];
  for (auto _ : state) {
    // A change is undone after its timed run, so that every run starts from the same tables.
    if (IsChange(q)) data->Run("START TRANSACTION");
    // Only Timed's seconds are reported, so the transaction's start and rollback stay outside the
    // manual time.
    const double seconds = data->Timed(q.Trelsa, runs.TrelsaOutcome);
    state.SetIterationTime(seconds);
    // Rolling back restores the tables, so the next run of this or any other statement sees the
    // seeded rows.
    if (IsChange(q)) data->Run("ROLLBACK");
    runs.Trelsa.push_back(seconds);
  }
  state.SetLabel(q.Name);
}
// UseManualTime makes the reported time the SetIterationTime values rather than the loop's own
// timing.
BENCHMARK(BM_TrelsaQuery)->DenseRange(0, kQueryCount - 1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Parsing the query benchmark's statements ----

void BM_TrelsaParse(benchmark::State& state) {
  // The statement to parse, chosen by the benchmark argument.
  const TQueryText& q = kQueries[state.range(0)];
  // A fresh engine whose database has no tables created in it; building it drops the query tables.
  TTrelsa trelsa;
  // One statement object is reused, and ParseStatement is called on it every iteration.
  TQueryStatement* s = TQueryStatement::Create(trelsa.Directory);
  for (auto _ : state) {
    s->ParseStatement(q.Trelsa);
    // Keeps the parse result alive so the call is not optimised away.
    benchmark::DoNotOptimize(s->GetDataQuery());
  }
  TQueryStatement::Free(s);
  // The label ties this row to the statement's name in the output table.
  state.SetLabel(q.Name);
}
BENCHMARK(BM_TrelsaParse)->DenseRange(0, kQueryCount - 1)->Unit(benchmark::kMicrosecond);

// ---- CREATE INDEX on the rows of one table ----

// Row i: an id, an order number, a quantity in 1..1000 and a product name of 1000.
int32_t QtyOf(uint32_t value) { return static_cast<int32_t>(value % 1000) + 1; }
// One of 1000 names per row, used with the same i on both sides so the two tables hold the same
// text.
std::string ProductOf(int32_t i) { return "product" + std::to_string((i * 7919) % 1000); }

// Builds a GRows-row table while paused, then times only CREATE INDEX, and checks the index sees
// every row.
void BM_TrelsaCreateIndex(benchmark::State& state) {
  // Iterations(1), so this body runs once and the fresh TTrelsa gives an empty folder.
  for (auto _ : state) {
    state.PauseTiming();
    // Building this object drops the query tables, as with every TTrelsa.
    TTrelsa trelsa;
    trelsa.Run("CREATE TABLE items (id INTEGER, ord INTEGER, qty INTEGER, product VARCHAR(20))");
    {
      TDataCursor* c = TDataCursor::Create(trelsa.Directory);
      c->SetTableName("items");
      c->SetExclusive(true);
      c->OpenCursor();
      std::vector<uint8_t> b(c->GetRecordSize());
      // The same fixed seed as the SQLite side, so both tables get the same qty sequence and the
      // index sorts the same values.
      std::mt19937 random(20261212);
      for (int32_t i = 1; i <= GRows; ++i) {
        std::fill(b.begin(), b.end(), 0);
        // Column values are id i, ord i/3 (for example i=7 gives 2) and qty from 1 to 1000.
        const int32_t values[] = {i, i / 3, QtyOf(random())};
        for (int pos = 0; pos < 3; ++pos) {
          const TFieldDefinition* f = c->GetFieldDefinitionByPos(pos);
          b[f->Offset] = 1;
          // Integer fields are written with the engine's own EncodeInt32, after the flag byte.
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
    // Timed by hand as well, so the index time alone reaches Seconds() and the counter, unaffected
    // by pause and resume overhead.
    const auto start = TClock::now();
    trelsa.Run("CREATE INDEX ByQty ON items (qty)");
    const double seconds = Since(start);
    state.PauseTiming();
    Seconds()["TRELSA create index"] = seconds;
    state.counters["create_index_s"] = seconds;
    // The check runs while timing is paused and reads the table through the new index.
    TDataCursor* c = TDataCursor::Create(trelsa.Directory);
    c->SetTableName("items");
    c->OpenCursor();
    c->SetIndexName("ByQty");
    // The row count through ByQty must equal the rows loaded.
    if (c->GetRecordCount() != GRows) state.SkipWithError("the index lost rows");
    TDataCursor::Free(c);
    state.ResumeTiming();
  }
}
// One iteration, reported in seconds.
BENCHMARK(BM_TrelsaCreateIndex)->Iterations(1)->Unit(benchmark::kSecond);

#ifdef ORVEX_HAVE_SQLITE
// Throws with SQLite's message for any code other than OK, DONE or ROW, so a failure ends the
// benchmark with an exception.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The query benchmark's schema, so that SQLite can prepare its statements.
void CreateQuerySchema(sqlite3* db) {
  // Empty tables with the query benchmark's names, columns and indexes; preparation needs them to
  // resolve names.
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

// Times sqlite3_prepare_v2 together with the finalize of each statement, against TRELSA's
// ParseStatement.
void BM_SqlitePrepare(benchmark::State& state) {
  const TQueryText& q = kQueries[state.range(0)];
  TBenchDir dir;
  sqlite3* db = nullptr;
  // Each benchmark instance gets its own database file in a temporary folder.
  Check(sqlite3_open(dir.File("bench.db").c_str(), &db), db);
  CreateQuerySchema(db);
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    // A length of -1 lets SQLite read up to the terminating zero.
    Check(sqlite3_prepare_v2(db, q.Sqlite, -1, &statement, nullptr), db);
    benchmark::DoNotOptimize(statement);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  state.SetLabel(q.Name);
}
// One benchmark per statement, in microseconds, matching the TRELSA parse runs.
BENCHMARK(BM_SqlitePrepare)->DenseRange(0, kQueryCount - 1)->Unit(benchmark::kMicrosecond);

// Same shape as the TRELSA run: a table loaded while paused, then only CREATE INDEX timed.
void BM_SqliteCreateIndex(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TBenchDir dir;
    sqlite3* db = nullptr;
    Check(sqlite3_open(dir.File("bench.db").c_str(), &db), db);
    // With synchronous off, SQLite does not wait for the disk to sync on commit.
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db, "CREATE TABLE items(id INTEGER, ord INTEGER, qty INTEGER, product TEXT)", nullptr,
                       nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?, ?, ?, ?)", -1, &insert, nullptr), db);
    // One transaction around all inserts, so SQLite does not commit each row on its own.
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    std::mt19937 random(20261212);
    // Same rows as the TRELSA side, including the qty values from the same seeded generator.
    for (int32_t i = 1; i <= GRows; ++i) {
      const std::string product = ProductOf(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, i / 3);
      sqlite3_bind_int(insert, 3, QtyOf(random()));
      // SQLITE_TRANSIENT makes SQLite copy the text, because product is destroyed at the end of
      // the iteration.
      sqlite3_bind_text(insert, 4, product.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(insert), db);
      // Resetting lets the prepared insert run again; the four bindings are all set again on the
      // next row.
      sqlite3_reset(insert);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(insert);
    state.ResumeTiming();
    const auto start = TClock::now();
    // Only this statement lies between the timestamps.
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

// Seeded copy of the query tables in SQLite, built once and kept by BM_SqliteQuery's static.
class TSqliteQueryData {
 public:
  TSqliteQueryData() {
    Check(sqlite3_open(FDir.File("bench.db").c_str(), &Db), Db);
    Exec("PRAGMA synchronous=OFF");
    // A negative cache_size is in KiB, so about 2000 KiB, against TRELSA's 512 plus 1536 KiB.
    Exec("PRAGMA cache_size=-2000");
    Exec("CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT, city TEXT);"
         "CREATE TABLE orders(id INTEGER PRIMARY KEY, cust INTEGER, total REAL, odate TEXT);"
         "CREATE TABLE items(id INTEGER PRIMARY KEY, ord INTEGER, product TEXT, qty INTEGER, price REAL);"
         "CREATE TABLE archive(id INTEGER PRIMARY KEY, cust INTEGER, total REAL, odate TEXT);");
    // Uses the same Sizes() and generators as TRELSA, so both engines hold identical rows.
    const TSizes n = Sizes();
    // One transaction around all three loads.
    Exec("BEGIN");
    Load("INSERT INTO customers VALUES(?, ?, ?)", n.Customers, [&](sqlite3_stmt* s, int32_t i) {
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_text(s, 2, CustomerName(i).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 3, CityOf(i).c_str(), -1, SQLITE_TRANSIENT);
    });
    Load("INSERT INTO orders VALUES(?, ?, ?, ?)", n.Orders, [&](sqlite3_stmt* s, int32_t i) {
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_int(s, 2, OrderCust(i, n.Customers));
      sqlite3_bind_double(s, 3, OrderTotal(i));
      // Dates go in as YYYY-MM-DD text, so BETWEEN '2023-01-01' AND '2023-01-31' compares text.
      sqlite3_bind_text(s, 4, DayText(OrderDay(i)).c_str(), -1, SQLITE_TRANSIENT);
    });
    Load("INSERT INTO items VALUES(?, ?, ?, ?, ?)", n.Items, [&](sqlite3_stmt* s, int32_t i) {
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_int(s, 2, ItemOrd(i, n.Orders));
      sqlite3_bind_text(s, 3, ItemProduct(i).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(s, 4, ItemQty(i));
      sqlite3_bind_double(s, 5, ItemPrice(i));
    });
    Exec("COMMIT");
    // Indexes are created after the load as on TRELSA's side; ANALYZE gathers statistics for
    // SQLite's planner.
    Exec("CREATE INDEX customers_city ON customers(city); CREATE INDEX orders_cust ON orders(cust);"
         "CREATE INDEX orders_total ON orders(total); CREATE INDEX orders_odate ON orders(odate);"
         "CREATE INDEX items_ord ON items(ord); ANALYZE");
  }
  // Closes the database; the folder is FDir's.
  ~TSqliteQueryData() { sqlite3_close(Db); }

  // Runs one or more statements, throwing on failure.
  void Exec(const char* sql) { Check(sqlite3_exec(Db, sql, nullptr, nullptr, nullptr), Db); }

  // The timed span covers prepare, stepping through all rows, building each row's text and
  // finalize; hashing the rows comes after.
  double Timed(const char* sql, bool change, TOutcome& outcome) {
    outcome = TOutcome{};
    const auto start = TClock::now();
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(Db, sql, -1, &s, nullptr), Db);
    std::vector<std::string> rows;
    int rc;
    // Stepping is where SQLite executes the statement, so a change does its work here too.
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::string row;
      // Builds "|v1|v2..." like TRELSA's side; integers, floats and NULL are printed the same way
      // as there.
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        row += '|';
        switch (sqlite3_column_type(s, i)) {
          case SQLITE_NULL: row += "NULL"; break;
          case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(s, i)); break;
          // SUM and other float results go through NumberText, so 1234.0 prints "1234", as
          // TRELSA's float prints it.
          case SQLITE_FLOAT: row += NumberText(sqlite3_column_double(s, i)); break;
          // Any other type is read as text, which includes the odate strings.
          default: row += reinterpret_cast<const char*>(sqlite3_column_text(s, i)); break;
        }
      }
      rows.push_back(std::move(row));
    }
    // A final code other than DONE throws here.
    Check(rc, Db);
    sqlite3_finalize(s);
    const double seconds = Since(start);
    if (change) {
      // Rows changed by the last statement, compared against TRELSA's affected count.
      outcome.Rows = sqlite3_changes(Db);
    } else {
      // Sum of the row hashes, independent of the order of the rows.
      for (const std::string& row : rows) outcome.Checksum += RowHash(row);
      outcome.Rows = static_cast<int64_t>(rows.size());
    }
    return seconds;
  }

  sqlite3* Db = nullptr;

 private:
  // Inserts rows 1..rows through one prepared statement, with bind setting that row's values.
  template <class Bind>
  void Load(const char* sql, int32_t rows, Bind bind) {
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(Db, sql, -1, &s, nullptr), Db);
    for (int32_t i = 1; i <= rows; ++i) {
      bind(s, i);
      Check(sqlite3_step(s), Db);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }

  TBenchDir FDir;
};

// SQLite counterpart of BM_TrelsaQuery, writing into the same QueryRuns() entry.
void BM_SqliteQuery(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const TQueryText& q = kQueries[index];
  // Function-local, so it is built on the first SQLite query benchmark and kept until exit.
  static std::unique_ptr<TSqliteQueryData> data;
  if (!data) data = std::make_unique<TSqliteQueryData>();
  TQueryRuns& runs = QueryRuns()[index];
  for (auto _ : state) {
    // The BEGIN and ROLLBACK surround a change but stay outside the time Timed returns.
    if (IsChange(q)) data->Exec("BEGIN");
    const double seconds = data->Timed(q.Sqlite, IsChange(q), runs.SqliteOutcome);
    state.SetIterationTime(seconds);
    if (IsChange(q)) data->Exec("ROLLBACK");
    runs.Sqlite.push_back(seconds);
  }
  state.SetLabel(q.Name);
}
// Exists only when SQLite is compiled in; without it, main skips every query row because the
// Sqlite list is empty.
BENCHMARK(BM_SqliteQuery)->DenseRange(0, kQueryCount - 1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// Keeps each parse benchmark's time per statement for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Takes the parse and prepare benchmarks' time per iteration into Seconds(), then prints the
  // normal table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Errored runs and runs with no iterations are left out of the ratios.
      if (run.error_occurred || run.iterations == 0) continue;
      const std::string name = run.benchmark_name();
      // The adjusted real time is per iteration in the run's time unit, so 12.5 in microseconds
      // becomes 12.5 / 1e6 = 1.25e-5 seconds.
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      // A name such as "BM_TrelsaParse/3" splits into the base "BM_TrelsaParse" and the index "3";
      // other bases are ignored.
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

// Handles this program's own flags, runs --run or --plan instead of the benchmarks when given, and
// otherwise runs Google Benchmark and prints the comparisons.
int main(int argc, char** argv) {
  // Our own flags go before Google Benchmark sees the arguments.
  std::vector<char*> args;
  // --plan may be given more than once; each plan is printed in order.
  std::vector<int> plans;
  // -1 means no --run; an index outside the statements also falls through to the normal run.
  int runQuery = -1;
  // The count used when --run=n has no ":count" part.
  int runTimes = 100;
  // Starts at 0, so argv[0] is kept in args, as benchmark::Initialize needs.
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      // Negative or unreadable values become 1.
      GRows = std::max(1, std::atoi(argv[i] + 7));
      continue;
    }
    if (std::strncmp(argv[i], "--scale=", 8) == 0) {
      // The floor keeps the scale positive; Sizes() then keeps at least 10 rows per table.
      GScale = std::max(0.0001, std::atof(argv[i] + 8));
      continue;
    }
    if (std::strcmp(argv[i], "--keep-open") == 0 || std::strcmp(argv[i], "--close-tables") == 0) {
      // The later of the two flags wins.
      GKeepOpen = std::strcmp(argv[i], "--keep-open") == 0;
      continue;
    }
    if (std::strncmp(argv[i], "--plan=", 7) == 0) {
      plans.push_back(std::atoi(argv[i] + 7));
      continue;
    }
    if (std::strncmp(argv[i], "--run=", 6) == 0) {
      runQuery = std::atoi(argv[i] + 6);
      // Only the text after the colon sets the count, with a minimum of 1.
      if (const char* colon = std::strchr(argv[i] + 6, ':')) runTimes = std::max(1, std::atoi(colon + 1));
      continue;
    }
    // Every other argument is passed on to Google Benchmark.
    args.push_back(argv[i]);
  }
  // --run=n:count runs TRELSA's statement n count times on the seeded tables and prints the mean
  // time, instead of the benchmarks: a steady load to profile one statement with.
  if (runQuery >= 0 && runQuery < kQueryCount) {
    // Builds the seeded tables directly; SQLite is not involved.
    auto data = std::make_unique<TTrelsaQueryData>();
    const TQueryText& q = kQueries[runQuery];
    TOutcome outcome;
    const auto start = TClock::now();
    // std::clock measures this process's processor time, beside the wall time above.
    const std::clock_t cpuStart = std::clock();
    for (int i = 0; i < runTimes; ++i) {
      if (IsChange(q)) data->Run("START TRANSACTION");
      data->Timed(q.Trelsa, outcome);
      if (IsChange(q)) data->Run("ROLLBACK");
    }
    // The processor time is the steadier figure on a shared machine.
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    // The mean per run is the total divided by the count, e.g. 2.5 s over 100 runs prints 25.000
    // ms; the rows are from the last run.
    std::printf("%s: %.3f ms per run (%.3f ms processor time), %lld rows\n", q.Name,
                Since(start) * 1e3 / std::max(runTimes, 1), cpu * 1e3 / std::max(runTimes, 1),
                static_cast<long long>(outcome.Rows));
    // Returns before the benchmarks, so none of them run.
    return 0;
  }
  // --plan=n prints TRELSA's plan of query n on the seeded tables instead of running benchmarks.
  if (!plans.empty()) {
    // The tables are built once for all requested plans.
    auto data = std::make_unique<TTrelsaQueryData>();
    for (int n : plans) {
      // Indexes outside the statements are skipped silently.
      if (n < 0 || n >= kQueryCount) continue;
      std::printf("%s\n", data->Plan(kQueries[n].Trelsa).c_str());
    }
    return 0;
  }
  // Only the arguments not taken above are given to Google Benchmark.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Unknown flags left over end the program with 1.
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Tears down the query tables' engine here, before the static objects are destroyed at exit.
  ReleaseTrelsaQueryData();
  std::map<std::string, double>& s = Seconds();
  // Empty when no query benchmark ran, for example under a filter.
  if (!QueryRuns().empty()) {
    const TSizes n = Sizes();
    std::printf("\nqueries on %d customers, %d orders, %d items (median of 5, preparation included)\n", n.Customers,
                n.Orders, n.Items);
    std::printf("query                TRELSA ms    SQLite ms    ratio   rows      results\n");
    double logSum = 0;
    int counted = 0;
    for (const auto& [index, runs] : QueryRuns()) {
      // A query without runs in both engines, as when SQLite is not compiled in, is left out.
      if (runs.Trelsa.empty() || runs.Sqlite.empty()) continue;
      // Medians of the five runs; the name q here shadows nothing used in this loop.
      const double t = Median(runs.Trelsa), q = Median(runs.Sqlite);
      // Agreement needs the same row count and the same order-free checksum.
      const bool agree = runs.TrelsaOutcome.Rows == runs.SqliteOutcome.Rows &&
                         runs.TrelsaOutcome.Checksum == runs.SqliteOutcome.Checksum;
      // A zero SQLite median gives ratio 0, and that statement is then left out of the geometric
      // mean.
      const double ratio = q > 0 ? t / q : 0;
      if (ratio > 0) {
        // The mean of the logs, exponentiated, is the geometric mean; ratios 2 and 0.5 give logs
        // that cancel, so the mean is 1.00.
        logSum += std::log(ratio);
        ++counted;
      }
      std::printf("%-18s %11.2f %12.2f %8.2f %8lld   %s\n", kQueries[index].Name, t * 1e3, q * 1e3, ratio,
                  static_cast<long long>(runs.TrelsaOutcome.Rows), agree ? "agree" : "DIFFER");
    }
    // Printed only when at least one ratio was counted.
    if (counted > 0) std::printf("geometric mean of the ratios TRELSA/SQLite: %.2f\n", std::exp(logSum / counted));
  }
  // Parse times come from TRatioReporter; a statement missing either time is skipped.
  std::printf("\nstatement           TRELSA parse   SQLite prepare   ratio TRELSA/SQLite\n");
  for (int i = 0; i < kQueryCount; ++i) {
    auto t = s.find("TRELSA parse " + std::to_string(i));
    auto q = s.find("SQLite parse " + std::to_string(i));
    // A zero SQLite time would divide by zero, so that row is skipped.
    if (t == s.end() || q == s.end() || q->second <= 0) continue;
    std::printf("%-18s %10.2f us %13.2f us %12.2f\n", kQueries[i].Name, t->second * 1e6, q->second * 1e6,
                t->second / q->second);
  }
  // Written by the two CREATE INDEX benchmarks; printed only when both ran.
  auto t = s.find("TRELSA create index");
  auto q = s.find("SQLite create index");
  if (t != s.end() && q != s.end() && q->second > 0)
    std::printf("create index (%d rows) TRELSA %.3f s  SQLite %.3f s  ratio TRELSA/SQLite %.2f\n", GRows, t->second,
                q->second, t->second / q->second);
  // The summary prints nothing for benchmarks that did not run, and the program still ends with 0.
  return 0;
}

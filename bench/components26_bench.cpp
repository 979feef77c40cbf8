// The query and table components against the engine underneath them and against SQLite:
//  - --rows=N (default 100000) parameterised INSERTs: a TTRELSAQuery prepared once and run with
//    ExecSQL per row, the bare TQueryStatement with a parameter block per row, and SQLite's prepared
//    INSERT (autocommit, synchronous=OFF: each row written through, as the shared table is);
//  - N random key lookups on a table of N rows: TTRELSATable.FindKey and Locate against the bare
//    cursor's Find;
//  - a filtered scan of the N rows (Qty > 500, half of them): the table's Filter, the cursor's own
//    filter, and SQLite's SELECT ... WHERE qty > 500 stepped through.
// The seconds and the ratios are printed after the Google Benchmark table.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/components/database.h"
#include "engine/components/engineinstance.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/core/cursor/cursor.h"
#include "engine/sql/statement.h"

#ifdef ORVEX_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace trelsa;
using namespace trelsa::components;
using TClock = std::chrono::steady_clock;

// Row count for every benchmark in this binary: inserts per run, rows in the lookup and scan
// tables, and lookups per run. main replaces it from --rows= before any benchmark starts.
int GRows = 100000;
// Wall-clock and process CPU seconds of each measured part, by name.
std::map<std::string, double> GSeconds, GCpuSeconds;

// CLOCK_PROCESS_CPUTIME_ID counts CPU time of every thread in the process, so work done by engine
// or SQLite threads other than the caller's is included too.
double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The wall clock and the CPU clock of a measured part, from construction.
struct TStart {
  TClock::time_point Wall = TClock::now();
  double Cpu = CpuNow();
};

// A second run under the same name overwrites the first. With Iterations(1) on every benchmark
// here, each name is written once per run.
void Record(const std::string& name, const TStart& start) {
  GSeconds[name] = std::chrono::duration<double>(TClock::now() - start.Wall).count();
  GCpuSeconds[name] = CpuNow() - start.Cpu;
}

// Deterministic code text for row i, shared by the engine and SQLite inserts so both store the
// same values. For example, i = 3 gives 3 × 7919 = 23757, so "C23757". The modulo keeps the number
// below 100000007, at most nine digits, so the text fits VARCHAR(12) and the 16-byte buffer below.
std::string Code(int i) { return "C" + std::to_string(i * 7919 % 100000007); }

// One engine instance with database "B" in a fresh folder. It lives for one benchmark run; the
// components below find the database by the name "B".
struct TWorld {
  benchsupport::TBenchDir Dir;
  std::unique_ptr<TTRELSADatabase> Database;
  int Tables = 0;
  TWorld() {
    initialize();
    Database = std::make_unique<TTRELSADatabase>(nullptr);
    Database->SetDatabaseName("B");
    Database->SetDirectory(Dir.Path());
    Database->Open();
  }
  // The database is released before finalize, so it closes while the engine set up by initialize()
  // is still there.
  ~TWorld() {
    Database.reset();
    finalize();
  }
  // Items: ID (primary), Code, Qty; returns the new table's name.
  std::string NewTable() {
    // The counter gives each call its own table name, "Items1", "Items2" and so on, so several
    // tables can share one world.
    const std::string name = "Items" + std::to_string(++Tables);
    Database->Execute("CREATE TABLE " + name + " (ID INTEGER, Code VARCHAR(12), Qty INTEGER, PRIMARY KEY (ID))");
    return name;
  }
  // The same table filled with Rows rows through the bare cursor.
  std::string FilledTable(int rows) {
    const std::string name = NewTable();
    TTRELSATable t(nullptr);
    t.SetDatabaseName("B");
    t.SetTableName(name);
    // Exclusive open for the bulk fill. The table is closed again before it is returned, so
    // callers can reopen it in shared mode.
    t.SetExclusive(true);
    t.Open();
    TDataCursor* c = t.GetHandle();
    std::vector<uint8_t> record(c->GetRecordSize());
    char text[16];
    for (int i = 0; i < rows; ++i) {
      // The record buffer is reinitialised for each row, so no field value carries over from the
      // previous row.
      c->InitRecord(record.data());
      const int32_t id = i, qty = i % 1000;
      c->PutField(1, record.data(), reinterpret_cast<const uint8_t*>(&id), false, false);
      // Zero-filling the text first means the bytes after the code's characters are zero, not left
      // over from a longer previous code.
      std::memset(text, 0, sizeof text);
      std::snprintf(text, sizeof text, "%s", Code(i).c_str());
      c->PutField(2, record.data(), reinterpret_cast<const uint8_t*>(text), false, false);
      c->PutField(3, record.data(), reinterpret_cast<const uint8_t*>(&qty), false, false);
      c->AppendRecord(record.data(), true, true, false, false, false);
    }
    t.Close();
    return name;
  }
};

// ---- Parameterised inserts ----

void BM_InsertQuery(benchmark::State& state) {
  for (auto _ : state) {
    // Building the world, the table and the prepared query is kept out of Google Benchmark's time.
    // TStart separately times only the insert loop.
    state.PauseTiming();
    TWorld world;
    const std::string table = world.NewTable();
    TTRELSAQuery q(nullptr);
    q.SetDatabaseName("B");
    q.SetSQL("INSERT INTO " + table + " (ID, Code, Qty) VALUES (:id, :code, :qty)");
    q.Prepare();
    TTRELSAParam* id = q.ParamByName("id");
    TTRELSAParam* code = q.ParamByName("code");
    TTRELSAParam* qty = q.ParamByName("qty");
    state.ResumeTiming();
    const TStart start;
    for (int i = 0; i < GRows; ++i) {
      id->SetAsInteger(i);
      code->SetAsString(Code(i));
      qty->SetAsInteger(i % 1000);
      q.ExecSQL();
    }
    Record("insert query", start);
  }
  state.SetItemsProcessed(state.iterations() * GRows);
}
// Iterations(1) makes each benchmark a single run of GRows inserts, so its recorded seconds cover
// the whole insert loop. UseRealTime reports wall time.
BENCHMARK(BM_InsertQuery)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertStatement(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TWorld world;
    const std::string table = world.NewTable();
    // The statement is created on the database's engine handle, below the query component. It is
    // released with Free after the timed loop.
    TQueryStatement* s = TQueryStatement::Create(world.Database->GetHandle());
    s->PrepareStatement("INSERT INTO " + table + " (ID, Code, Qty) VALUES (?, ?, ?)");
    // The block's layout once; each row writes its values into the buffer in place.
    TTRELSAParams layout;
    // The three parameters are declared once, only to get a packed layout; the sample values are
    // overwritten for every row. The 11-character string sizes the code slot for codes of up to
    // ten characters.
    layout.CreateParam(db::ftInteger, "id")->SetAsInteger(0);
    layout.CreateParam(db::ftString, "code")->SetAsString(std::string(11, 'x'));
    layout.CreateParam(db::ftInteger, "qty")->SetAsInteger(0);
    TParamBlock block;
    layout.PackParams(block);
    // The rows are written into a private copy of the packed buffer. The block supplies only the
    // count and the descriptors.
    std::vector<uint8_t> buffer(block.Buffer(), block.Buffer() + block.BufferSize());
    const TFieldDefinition* const* d = block.Descriptors();
    state.ResumeTiming();
    const TStart start;
    std::string plan;
    for (int i = 0; i < GRows; ++i) {
      const int32_t id = i, qty = i % 1000;
      // Each value goes one byte past its descriptor's Offset, as laid out by PackParams; the byte
      // at Offset itself keeps its packed value.
      std::memcpy(buffer.data() + d[0]->Offset + 1, &id, 4);
      const std::string code = Code(i);
      // The code slot is cleared before the copy. The copy is capped at DataSize - 1, so the
      // slot's last byte stays zero even for a long code.
      std::memset(buffer.data() + d[1]->Offset + 1, 0, d[1]->DataSize);
      std::memcpy(buffer.data() + d[1]->Offset + 1, code.data(), std::min<size_t>(code.size(), d[1]->DataSize - 1u));
      std::memcpy(buffer.data() + d[2]->Offset + 1, &qty, 4);
      TDataCursor* result = nullptr;
      s->ExecuteStatement(result, block.Count(), d, buffer.data(), false, plan, false, false, false);
    }
    Record("insert statement", start);
    // Freeing the statement is excluded from the benchmark time, and it happens after the seconds
    // are recorded.
    state.PauseTiming();
    TQueryStatement::Free(s);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * GRows);
}
BENCHMARK(BM_InsertStatement)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVEX_HAVE_SQLITE
void Check(int rc, sqlite3* db) {
  // sqlite3_step reports success as SQLITE_DONE or SQLITE_ROW rather than SQLITE_OK, so all three
  // are accepted; any other code throws with SQLite's message.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// A SQLite database in a fresh folder with the items table, filled with Rows rows when asked.
struct TSqlite {
  benchsupport::TBenchDir Dir;
  sqlite3* Db = nullptr;
  explicit TSqlite(int rows) {
    Check(sqlite3_open(Dir.File("bench.db").c_str(), &Db), Db);
    // With synchronous off, SQLite does not wait for the disk on each commit.
    Check(sqlite3_exec(Db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), Db);
    Check(sqlite3_exec(Db, "CREATE TABLE items(id INTEGER PRIMARY KEY, code TEXT, qty INTEGER)", nullptr, nullptr,
                       nullptr),
          Db);
    // With rows = 0 the table is left empty for the insert benchmark.
    if (rows == 0) return;
    // The fill runs in one transaction, unlike BM_InsertSqlite, where each INSERT autocommits on
    // its own.
    Check(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), Db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(Db, "INSERT INTO items VALUES(?, ?, ?)", -1, &insert, nullptr), Db);
    for (int i = 0; i < rows; ++i) {
      const std::string code = Code(i);
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, because code is destroyed at the end of each
      // pass.
      sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, i % 1000);
      Check(sqlite3_step(insert), Db);
      // Reset makes the prepared statement runnable again; the next row's binds replace the old
      // values.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
  }
  ~TSqlite() { sqlite3_close(Db); }
};

void BM_InsertSqlite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TSqlite lite(0);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(lite.Db, "INSERT INTO items VALUES(?, ?, ?)", -1, &insert, nullptr), lite.Db);
    state.ResumeTiming();
    const TStart start;
    for (int i = 0; i < GRows; ++i) {
      const std::string code = Code(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, i % 1000);
      Check(sqlite3_step(insert), lite.Db);
      sqlite3_reset(insert);
    }
    Record("insert sqlite", start);
    state.PauseTiming();
    sqlite3_finalize(insert);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * GRows);
}
BENCHMARK(BM_InsertSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- Key lookups ----

std::vector<int> RandomKeys(int count, int rows) {
  // The fixed seed gives every BM_Lookup variant the same key sequence, so the three lookup
  // methods probe identical keys. Keys may repeat, and each lies in 0..rows-1.
  std::mt19937 random(26);
  std::uniform_int_distribution<int> pick(0, rows - 1);
  std::vector<int> keys(static_cast<size_t>(count));
  for (int& k : keys) k = pick(random);
  return keys;
}

// Arg 0: the bare cursor's Find; 1: TTRELSATable.FindKey; 2: TTRELSATable.Locate.
void BM_Lookup(benchmark::State& state) {
  const int64_t kind = state.range(0);
  TWorld world;
  const std::string name = world.FilledTable(GRows);
  TTRELSATable t(nullptr);
  t.SetDatabaseName("B");
  t.SetTableName(name);
  t.Open();
  // There is one key per row, and every key exists because the filled table holds IDs 0..GRows-1.
  const std::vector<int> keys = RandomKeys(GRows, GRows);
  int64_t found = 0;
  for (auto _ : state) {
    const TStart start;
    if (kind == 0) {
      TDataCursor* c = t.GetHandle();
      std::vector<uint8_t> record(c->GetRecordSize());
      for (int k : keys) {
        // Only the key field is set in the cleared search record; the other fields stay cleared.
        c->ClearRecord(record.data());
        const int32_t id = k;
        c->PutField(1, record.data(), reinterpret_cast<const uint8_t*>(&id), false, false);
        found += c->Find(false, record.data(), 1, false, 0, nullptr) ? 1 : 0;
      }
    } else if (kind == 1) {
      for (int k : keys) {
        const std::vector<db::Variant> values{db::Variant(int32_t{k})};
        found += t.FindKey(values) ? 1 : 0;
      }
    } else {
      for (int k : keys) {
        const std::vector<db::Variant> values{db::Variant(int32_t{k})};
        found += t.Locate("ID", values, 0) ? 1 : 0;
      }
    }
    // The name chosen here must match the strings that main's ratio lines look up.
    Record(kind == 0 ? "lookup cursor Find" : kind == 1 ? "lookup FindKey" : "lookup Locate", start);
  }
  // found adds one per successful lookup, so with the single iteration it equals the key count
  // only if every lookup hit.
  if (found != static_cast<int64_t>(keys.size())) state.SkipWithError("a key was not found");
  t.Close();
  state.SetItemsProcessed(state.iterations() * GRows);
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Filtered scans ----

// Arg 0: the bare cursor with its own filter; 1: the table's Filter.
void BM_FilterScan(benchmark::State& state) {
  const bool component = state.range(0) == 1;
  TWorld world;
  const std::string name = world.FilledTable(GRows);
  TTRELSATable t(nullptr);
  t.SetDatabaseName("B");
  t.SetTableName(name);
  t.Open();
  int64_t sum = 0, rows = 0;
  for (auto _ : state) {
    const TStart start;
    if (component) {
      // Both the filter text and SetFiltered(true) are needed before First. The filter is switched
      // off again after the loop, leaving the table unfiltered.
      t.SetFilter("Qty > 500");
      t.SetFiltered(true);
      db::TField* qty = t.FieldByName("Qty");
      for (t.First(); !t.GetEOF(); t.Next()) {
        sum += qty->GetAsInteger();
        ++rows;
      }
      t.SetFiltered(false);
    } else {
      TDataCursor* c = t.GetHandle();
      const std::string text = "Qty > 500";
      // AddFilter returns a handle, which is then used to activate the filter and later to drop
      // it. The cursor is shared with t, so the filter is dropped before the table closes.
      const int32_t filter = c->AddFilter(nullptr, &text, nullptr, true, nullptr, false, true, false, false);
      c->ActivateFilter(filter);
      std::vector<uint8_t> record(c->GetRecordSize());
      int32_t v = 0;
      bool blank = false;
      c->SetToBegin();
      // GetNextRecord returns 0 while it delivered a record; any other value ends the scan.
      while (c->GetNextRecord(record.data()) == 0) {
        c->GetField(3, record.data(), reinterpret_cast<uint8_t*>(&v), blank);
        sum += v;
        ++rows;
      }
      c->DropFilter(filter);
    }
    Record(component ? "filter table" : "filter cursor", start);
  }
  // Consuming sum keeps the per-row field reads from being optimised away.
  benchmark::DoNotOptimize(sum);
  // Qty is i % 1000, and 501..999 gives 499 matches in each block of 1000 rows. For the default
  // 100000 rows that is 100 × 499 = 49900.
  if (rows != static_cast<int64_t>(GRows) / 1000 * 499) state.SkipWithError("the filter kept other rows");
  t.Close();
  state.SetItemsProcessed(state.iterations() * GRows);
}
BENCHMARK(BM_FilterScan)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVEX_HAVE_SQLITE
void BM_FilterScanSqlite(benchmark::State& state) {
  // The table is filled in one transaction before timing. Each timed pass prepares, steps and
  // finalizes the SELECT.
  TSqlite lite(GRows);
  int64_t sum = 0, rows = 0;
  for (auto _ : state) {
    const TStart start;
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(lite.Db, "SELECT qty FROM items WHERE qty > 500", -1, &select, nullptr), lite.Db);
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0);
      ++rows;
    }
    sqlite3_finalize(select);
    Record("filter sqlite", start);
  }
  benchmark::DoNotOptimize(sum);
  if (rows != static_cast<int64_t>(GRows) / 1000 * 499) state.SkipWithError("the select kept other rows");
  state.SetItemsProcessed(state.iterations() * GRows);
}
BENCHMARK(BM_FilterScanSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  // Google Benchmark receives the argument list returned here, not argv.
  std::vector<char*> args = benchsupport::TakeCountFlag(argc, argv, "--rows=", GRows);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto line = [](const char* what, const std::string& a, const std::string& b) {
    // A pair is skipped when either time is absent, for example without SQLite support or under a
    // benchmark filter, or when the second time is zero.
    if (GSeconds.count(a) == 0 || GSeconds.count(b) == 0 || GSeconds[b] <= 0 || GCpuSeconds[b] <= 0) return;
    std::printf("%-28s wall %8.3f s / %8.3f s = %5.2f   cpu %7.3f s / %7.3f s = %5.2f\n", what, GSeconds[a],
                GSeconds[b], GSeconds[a] / GSeconds[b], GCpuSeconds[a], GCpuSeconds[b],
                GCpuSeconds[a] / GCpuSeconds[b]);
  };
  std::printf("\n%d rows; ratios are the first time over the second\n", GRows);
  line("query / statement inserts", "insert query", "insert statement");
  line("query / sqlite inserts", "insert query", "insert sqlite");
  line("statement / sqlite inserts", "insert statement", "insert sqlite");
  line("FindKey / cursor Find", "lookup FindKey", "lookup cursor Find");
  line("Locate / cursor Find", "lookup Locate", "lookup cursor Find");
  line("table / cursor filter scan", "filter table", "filter cursor");
  line("table filter / sqlite scan", "filter table", "filter sqlite");
  line("cursor filter / sqlite scan", "filter cursor", "filter sqlite");
  return 0;
}

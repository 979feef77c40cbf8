// The index engine against SQLite on the same keys: one million inserts in random order, one million
// searches in another random order, and a walk over every key in index order.
//
// TRELSA: a non-unique integer index (9-byte keys: flag, value, record-ID tail) in an index file of
// 4096-byte pages, every page through the block cache, the cache given SQLite's default 2000 KiB.
// SQLite: a table (rec INTEGER PRIMARY KEY, k INTEGER) with an index on k, filled in one transaction,
// synchronous writes off (the index file is not synced either); searches and the walk read the index
// alone (k and the rowid). Both files live in a temporary folder. Each phase's seconds are reported as
// counters, and the ratios TRELSA / SQLite are printed after the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

#include "bench/bench_support.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_pagestore.h"
#include "engine/core/files/indexfile.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/keyencode.h"

#ifdef ORVEX_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace trelsa;
using TClock = std::chrono::steady_clock;

// Both the number of keys and of records; record numbers run from 1 to kKeys.
constexpr int kKeys = 1000000;

struct TKeys {
  std::vector<int32_t> Insert;  // values in insertion order; record i + 1 holds Insert[i]
  std::vector<int32_t> Search;  // record numbers in search order
};

const TKeys& Keys() {
  // Built once, on first use, from a fixed seed, so both benchmarks see the same insertion and
  // search orders.
  static const TKeys keys = [] {
    TKeys k;
    std::mt19937 random(20261212);
    std::vector<int32_t> values(kKeys);
    // Step 7 from -kKeys keeps every value distinct: i = 0 gives -1000000, i = 142857 gives -1, i
    // = 999999 gives 5999993, all within int32.
    for (int i = 0; i < kKeys; ++i) values[i] = i * 7 - kKeys;  // distinct, negative and positive
    std::shuffle(values.begin(), values.end(), random);
    k.Insert = values;
    k.Search.resize(kKeys);
    // Search holds 1..kKeys shuffled by the same generator, continuing its sequence, so its order
    // differs from the insertion order.
    std::iota(k.Search.begin(), k.Search.end(), 1);
    std::shuffle(k.Search.begin(), k.Search.end(), random);
    return k;
  }();
  return keys;
}

// Phase times keyed "<engine> <phase>", filled by the benchmarks and read by main after the run to
// print the ratios.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// A temporary folder for one run, removed with its files.
using benchsupport::TBenchDir;

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

// The table as the cache asks it.
class TBenchTable : public IBufferTable {
 public:
  bool GetIsRemote() const override { return false; }
  bool GetWrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo(bool value) override { FWrittenTo = value; }
  bool GetInTransaction() const override { return false; }
  bool GetForceBufferFlush() const override { return false; }
  std::string GetTableName() const override { return "bench"; }
  std::string GetDatabaseName() const override { return "bench"; }

 private:
  // The only state; every other answer of this table is fixed: local, never in a transaction, no
  // forced flush.
  bool FWrittenTo = false;
};

// Nine bytes, as KeySize says: byte 0 the flag 1, bytes 1 to 4 the value, bytes 5 to 8 the record
// ID.
void FillKey(uint8_t* key, int32_t value, int32_t id) {
  key[0] = 1;
  EncodeIntegerKey(value, key + 1);
  EncodeIntegerKey(id, key + 5);
}

void BM_TrelsaIndex(benchmark::State& state) {
  const TKeys& keys = Keys();
  for (auto _ : state) {
    // A fresh engine instance per iteration; its index buffer limit is set before the index file
    // exists.
    TEngineInstanceScope scope;
    scope.Engine().Initialize("trelsa.lck");
    scope.Engine().SetMaxIndexBufferSize(2000 * 1024);
    // Declared before the file, pages and cursor, so those are destroyed first; the folder is
    // removed after them and before the engine scope ends.
    TBenchDir dir;
    TBenchTable table;
    TIndexFile file(&table, 4096, nullptr);
    file.SetFileName(dir.File("bench.idx"));
    file.CreateFile();
    TIndexDefinition d;
    d.KeyFieldCount = 1;
    d.KeyFields[0] = 1;
    d.KeySize = 9;
    file.SetIndexDefinition(0, d);
    file.WriteHeader(true);
    file.WriteIndexDefinitions(true);
    file.InitializeBuffers();
    TFieldDefinition field;
    field.FieldNum = 1;
    field.FieldName = "k";
    field.DataType = ftInteger;
    field.DataSize = 4;
    field.Offset = 25;
    TIndexPageStore pages(&file, {field}, 32, 0);
    TDataCursor cursor(&pages);
    cursor.SelectIndexPos(0);

    uint8_t key[9];
    auto start = TClock::now();
    for (int i = 0; i < kKeys; ++i) {
      FillKey(key, keys.Insert[i], i + 1);
      // Record i + 1 carries Insert[i] as the key's value and i + 1 as its ID tail.
      cursor.InsertKey(key, i + 1);
    }
    // The flush sits inside the timed insert phase, so writing the dirty pages counts toward
    // insert time.
    pages.Flush();
    double insert = Since(start);
    pages.SetTotalRecordCount(kKeys);

    start = TClock::now();
    int64_t found = 0;
    for (int32_t record : keys.Search) {
      // The ID tail is 0 here; a search counts as found only when the cursor lands on the record
      // that was inserted with this value.
      FillKey(key, keys.Insert[record - 1], 0);
      if (cursor.FindExactKey(key) && cursor.FCurRecordNumber == record) ++found;
    }
    double search = Since(start);

    start = TClock::now();
    int64_t walked = 0, sum = 0;
    TPage* page = nullptr;
    bool changed = false;
    // Goes down from the root, each time to the first entry's child, putting each page back before
    // getting the next, until a leaf is reached.
    if (cursor.GetRootPage(page, changed)) {
      while (!page->IsLeaf()) {
        int32_t child = page->GetRecordNumber(1);
        cursor.PutPage(page);
        if (!cursor.GetPage(child, page)) break;
      }
      int position = 1;
      int64_t sequence = 1;
      bool moved = false, restart = false;
      // The body runs once per key before StepNextKey moves on, so the first leaf entry is counted
      // too; the loop ends when StepNextKey returns false, and the last page is then put back.
      do {
        sum += page->GetRecordNumber(position);
        ++walked;
      } while (cursor.StepNextKey(page, sequence, moved, restart, position));
      cursor.PutPage(page);
    }
    double walk = Since(start);

    // Every record must appear once: the sum of 1..1000000 is 500000500000, beyond int32, hence
    // int64_t before multiplying.
    if (found != kKeys || walked != kKeys || sum != int64_t{kKeys} * (kKeys + 1) / 2)
      state.SkipWithError("the index lost keys");
    state.counters["insert_s"] = insert;
    state.counters["search_s"] = search;
    state.counters["walk_s"] = walk;
    state.counters["pages"] = pages.GetPhysicalPagesUsed();
    Seconds()["TRELSA insert"] = insert;
    Seconds()["TRELSA search"] = search;
    Seconds()["TRELSA walk"] = walk;
  }
}
// One iteration only: a single full build, search and walk, reported in seconds.
BENCHMARK(BM_TrelsaIndex)->Iterations(1)->Unit(benchmark::kSecond);

#ifdef ORVEX_HAVE_SQLITE
// OK, DONE and ROW pass; any other code marks the benchmark skipped with SQLite's message, but the
// code after it still runs.
void Check(int rc, sqlite3* db, benchmark::State& state) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) state.SkipWithError(sqlite3_errmsg(db));
}

void BM_SqliteIndex(benchmark::State& state) {
  const TKeys& keys = Keys();
  for (auto _ : state) {
    TBenchDir dir;
    sqlite3* db = nullptr;
    Check(sqlite3_open(dir.File("bench.db").c_str(), &db), db, state);
    // Closes the database when the iteration's scope ends, on every path out of it.
    struct TClose {
      sqlite3* Db;
      ~TClose() { sqlite3_close(Db); }
    } close{db};
    // page_size takes effect only before the first table is created, so it comes before CREATE
    // TABLE; 4096 matches the index file's pages.
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA page_size=4096;", nullptr, nullptr, nullptr), db, state);
    Check(sqlite3_exec(db, "CREATE TABLE t(rec INTEGER PRIMARY KEY, k INTEGER); CREATE INDEX tk ON t(k);", nullptr,
                       nullptr, nullptr),
          db, state);

    auto start = TClock::now();
    sqlite3_stmt* insert = nullptr;
    // All inserts go in one transaction, and the COMMIT is inside the timed phase.
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, state);
    Check(sqlite3_prepare_v2(db, "INSERT INTO t(rec, k) VALUES(?, ?)", -1, &insert, nullptr), db, state);
    for (int i = 0; i < kKeys; ++i) {
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_int(insert, 2, keys.Insert[i]);
      Check(sqlite3_step(insert), db, state);
      // Reset lets the one prepared statement run again; the next binds replace both values.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
    double insertSeconds = Since(start);

    start = TClock::now();
    int64_t found = 0;
    sqlite3_stmt* search = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT rec FROM t WHERE k = ?", -1, &search, nullptr), db, state);
    for (int32_t record : keys.Search) {
      sqlite3_bind_int(search, 1, keys.Insert[record - 1]);
      if (sqlite3_step(search) == SQLITE_ROW && sqlite3_column_int(search, 0) == record) ++found;
      sqlite3_reset(search);
    }
    sqlite3_finalize(search);
    double searchSeconds = Since(start);

    start = TClock::now();
    int64_t walked = 0, sum = 0;
    sqlite3_stmt* walk = nullptr;
    // Only k and rec are read, so the index tk can answer alone; column 1 is rec, summed for the
    // same check as the TRELSA walk.
    Check(sqlite3_prepare_v2(db, "SELECT k, rec FROM t ORDER BY k", -1, &walk, nullptr), db, state);
    while (sqlite3_step(walk) == SQLITE_ROW) {
      sum += sqlite3_column_int(walk, 1);
      ++walked;
    }
    sqlite3_finalize(walk);
    double walkSeconds = Since(start);

    if (found != kKeys || walked != kKeys || sum != int64_t{kKeys} * (kKeys + 1) / 2)
      state.SkipWithError("SQLite lost keys");
    state.counters["insert_s"] = insertSeconds;
    state.counters["search_s"] = searchSeconds;
    state.counters["walk_s"] = walkSeconds;
    Seconds()["SQLite insert"] = insertSeconds;
    Seconds()["SQLite search"] = searchSeconds;
    Seconds()["SQLite walk"] = walkSeconds;
  }
}
BENCHMARK(BM_SqliteIndex)->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags Google Benchmark knows; any left over end the program with 1
  // before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::map<std::string, double>& s = Seconds();
  for (const char* phase : {"insert", "search", "walk"}) {
    auto t = s.find(std::string("TRELSA ") + phase);
    auto q = s.find(std::string("SQLite ") + phase);
    // Skips a phase that either engine did not record, as when SQLite is not built in or a filter
    // left a benchmark out, and skips a zero SQLite time.
    if (t == s.end() || q == s.end() || q->second <= 0) continue;
    std::printf("%-7s TRELSA %8.3f s  SQLite %8.3f s  ratio TRELSA/SQLite %6.2f\n", phase, t->second, q->second,
                t->second / q->second);
  }
  return 0;
}

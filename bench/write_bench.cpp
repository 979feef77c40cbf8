// The record write path against SQLite on the same rows: appends to a table with three indexes
// (a unique integer, a unique code, a non-unique name), then random key lookups and a full ordered
// scan. Each append mode of TRELSA is paired with the SQLite setting that does the same work:
//
//   shared (written through after each record)   autocommit, synchronous=OFF
//   exclusive (buffers kept until the close)     one transaction, synchronous=OFF
//   ForceBufferFlush (the OS flushes each write) autocommit, synchronous=FULL
//
// Both sides work on files in a temporary folder with about 2000 KiB of cache (SQLite's default; for
// TRELSA 512 KiB of records and 1536 KiB of index pages). The flushed pair appends a twentieth of the rows
// (each row costs file flushes on both sides). --records=N sets the row count (default 100000;
// 1000000 for the large run); --index-cache=N sets TRELSA's index cache in KiB. The pairs and their
// ratios are printed after the Google Benchmark table, then the exclusive run's cache misses and
// writes (what its times depend on besides the code).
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
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

#ifdef ORVEX_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace trelsa;
using TClock = std::chrono::steady_clock;

int GRecords = 100000;
// The index cache in KiB; --index-cache=N shows how the exclusive pair depends on it.
int GIndexCacheKiB = 1536;

enum TMode { kShared = 0, kExclusive = 1, kFlushed = 2 };
const char* const kModeNames[] = {"shared", "exclusive", "flushed"};

int RowsFor(int mode) { return mode == kFlushed ? std::max(1, GRecords / 20) : GRecords; }

// Row i: a distinct id in shuffled order, a distinct code, one of 1000 names.
struct TRows {
  std::vector<int32_t> Ids;
  std::vector<int32_t> Lookups;
};

const TRows& Rows() {
  static TRows rows;
  if (rows.Ids.size() != static_cast<size_t>(GRecords)) {
    std::mt19937 random(20261212);
    rows.Ids.resize(static_cast<size_t>(GRecords));
    for (int i = 0; i < GRecords; ++i) rows.Ids[static_cast<size_t>(i)] = i * 3 + 1;
    std::shuffle(rows.Ids.begin(), rows.Ids.end(), random);
    rows.Lookups = rows.Ids;
    std::shuffle(rows.Lookups.begin(), rows.Lookups.end(), random);
  }
  return rows;
}
std::string CodeOf(int32_t id) { return "C" + std::to_string(id); }
std::string NameOf(int32_t id) { return "name" + std::to_string((id * 7919) % 1000); }

// The exclusive run's cache counts, printed with the ratios: besides the code, its times depend on
// how often the caches miss (a read of the file each) and write blocks out to make room.
struct TCacheCounts {
  bool Taken = false;
  int32_t IndexBuffers = 0, IndexPages = 0;
  int32_t AppendIndexMisses = 0, AppendIndexWrites = 0, AppendDataMisses = 0;
  int32_t LookupIndexMisses = 0, LookupDataMisses = 0, ScanIndexMisses = 0, ScanDataMisses = 0;
};
TCacheCounts GCacheCounts;

std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

using benchsupport::TBenchDir;

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

TFieldDefinition Field(uint16_t number, const std::string& name, uint8_t type, uint16_t length = 0) {
  TFieldDefinition f;
  f.FieldNum = number;
  f.FieldName = name;
  f.DataType = type;
  f.Length = length;
  return f;
}

TIndexDefinition Index(const std::string& name, uint16_t field, bool unique) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyFields[0] = field;
  d.KeyFieldCount = 1;
  d.KeyUnique = unique;
  return d;
}

void PutRow(TDataCursor& c, std::vector<uint8_t>& b, int32_t id) {
  std::fill(b.begin(), b.end(), 0);
  const TFieldDefinition* f = c.GetFieldDefinitionByPos(0);
  b[f->Offset] = 1;
  EncodeInt32(b.data() + f->Offset + 1, id);
  for (int pos : {1, 2}) {
    const std::string text = pos == 1 ? CodeOf(id) : NameOf(id);
    f = c.GetFieldDefinitionByPos(pos);
    b[f->Offset] = 1;
    std::memcpy(b.data() + f->Offset + 1, text.data(), text.size());
  }
}

void BM_TrelsaAppend(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int rows = RowsFor(mode);
  const TRows& data = Rows();
  for (auto _ : state) {
    TEngineInstanceScope scope;
    scope.Engine().Initialize("trelsa.lck");
    // About SQLite's default cache of 2000 KiB, shared by the data and index caches.
    scope.Engine().SetMaxDataBufferSize(512 * 1024);
    scope.Engine().SetMaxIndexBufferSize(GIndexCacheKiB * 1024);
    RegisterDataSessionFactory(scope.Engine());
    SetTableFileKinds(nullptr);
    TBenchDir dir;
    auto* session = static_cast<TDataSession*>(scope.Engine().StartDataSession());
    session->SetForceBufferFlush(mode == kFlushed);
    TDataDirectory* directory = session->OpenDataDirectory("Bench", dir.Path(), false, false, false);
    {
      std::array<TIndexDefinition, kIndexPositions> indexes{};
      indexes[0] = Index("", 1, true);
      indexes[1] = Index("ByCode", 2, true);
      indexes[2] = Index("ByName", 3, false);
      TDataCursor* c = TDataCursor::Create(directory);
      c->SetTableName("rows");
      c->SetExclusive(true);
      c->CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                     {Field(1, "ID", ftInteger), Field(2, "Code", ftString, 12), Field(3, "Name", ftString, 20)}, 2,
                     indexes, false);
      TDataCursor::Free(c);
    }
    TDataCursor* c = TDataCursor::Create(directory);
    c->SetTableName("rows");
    c->SetExclusive(mode == kExclusive);
    c->OpenCursor();
    c->SetIndexPos(0);
    std::vector<uint8_t> b(c->GetRecordSize());
    auto start = TClock::now();
    for (int i = 0; i < rows; ++i) {
      PutRow(*c, b, data.Ids[static_cast<size_t>(i)]);
      c->AppendRecord(b.data(), false, true, false, false, false);
    }
    c->FlushBuffers(true, false, true, true, false);
    const double append = Since(start);
    Seconds()[std::string("TRELSA append ") + kModeNames[mode]] = append;
    state.counters["append_s"] = append;
    bool ok = c->GetRecordCount() == rows;

    if (mode == kExclusive) {
      TIndexFile& indexFile = c->GetDataTable()->Index();
      TDataFile& dataFile = c->GetDataTable()->Data();
      GCacheCounts.Taken = true;
      GCacheCounts.IndexBuffers = indexFile.GetBufferCount();
      GCacheCounts.AppendIndexMisses = indexFile.GetCacheMisses();
      GCacheCounts.AppendIndexWrites = indexFile.GetWrites();
      GCacheCounts.AppendDataMisses = dataFile.GetCacheMisses();
      start = TClock::now();
      int found = 0;
      for (int i = 0; i < rows; ++i) {
        PutRow(*c, b, data.Lookups[static_cast<size_t>(i)]);
        if (c->Find(false, b.data(), 0, false, 0, nullptr)) ++found;
      }
      const double lookup = Since(start);
      GCacheCounts.LookupIndexMisses = indexFile.GetCacheMisses() - GCacheCounts.AppendIndexMisses;
      GCacheCounts.LookupDataMisses = dataFile.GetCacheMisses() - GCacheCounts.AppendDataMisses;
      c->SetIndexName("ByName");
      start = TClock::now();
      int scanned = 0;
      c->SetToBegin();
      while (c->GetNextRecord(b.data()) == 0) ++scanned;
      const double scan = Since(start);
      GCacheCounts.IndexPages = indexFile.GetIOBlocksUsed();
      GCacheCounts.ScanIndexMisses =
          indexFile.GetCacheMisses() - GCacheCounts.AppendIndexMisses - GCacheCounts.LookupIndexMisses;
      GCacheCounts.ScanDataMisses =
          dataFile.GetCacheMisses() - GCacheCounts.AppendDataMisses - GCacheCounts.LookupDataMisses;
      ok = ok && found == rows && scanned == rows;
      Seconds()["TRELSA lookup"] = lookup;
      Seconds()["TRELSA scan"] = scan;
      state.counters["lookup_s"] = lookup;
      state.counters["scan_s"] = scan;
    }
    TDataCursor::Free(c);
    if (!ok) state.SkipWithError("the table lost rows");
    scope.Engine().Reset();
  }
}
BENCHMARK(BM_TrelsaAppend)->Arg(kShared)->Arg(kExclusive)->Arg(kFlushed)->Iterations(1)->Unit(benchmark::kSecond);

#ifdef ORVEX_HAVE_SQLITE
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_SqliteAppend(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int rows = RowsFor(mode);
  const TRows& data = Rows();
  for (auto _ : state) {
    TBenchDir dir;
    sqlite3* db = nullptr;
    Check(sqlite3_open(dir.File("bench.db").c_str(), &db), db);
    struct TClose {
      sqlite3* Db;
      ~TClose() { sqlite3_close(Db); }
    } close{db};
    Check(sqlite3_exec(db, mode == kFlushed ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF", nullptr, nullptr,
                       nullptr),
          db);
    Check(sqlite3_exec(db,
                       "CREATE TABLE t(id INTEGER NOT NULL, code TEXT NOT NULL, name TEXT);"
                       "CREATE UNIQUE INDEX ti ON t(id); CREATE UNIQUE INDEX tc ON t(code); CREATE INDEX tn ON t(name);",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t(id, code, name) VALUES(?, ?, ?)", -1, &insert, nullptr), db);
    auto start = TClock::now();
    if (mode == kExclusive) Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (int i = 0; i < rows; ++i) {
      const int32_t id = data.Ids[static_cast<size_t>(i)];
      const std::string code = CodeOf(id), name = NameOf(id);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    if (mode == kExclusive) Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(insert);
    const double append = Since(start);
    Seconds()[std::string("SQLite append ") + kModeNames[mode]] = append;
    state.counters["append_s"] = append;
    if (mode == kExclusive) {
      sqlite3_stmt* find = nullptr;
      Check(sqlite3_prepare_v2(db, "SELECT id, code, name FROM t WHERE id = ?", -1, &find, nullptr), db);
      start = TClock::now();
      int found = 0;
      for (int i = 0; i < rows; ++i) {
        sqlite3_bind_int(find, 1, data.Lookups[static_cast<size_t>(i)]);
        if (sqlite3_step(find) == SQLITE_ROW) ++found;
        sqlite3_reset(find);
      }
      sqlite3_finalize(find);
      const double lookup = Since(start);
      sqlite3_stmt* scan = nullptr;
      Check(sqlite3_prepare_v2(db, "SELECT id, code, name FROM t ORDER BY name", -1, &scan, nullptr), db);
      start = TClock::now();
      int scanned = 0;
      while (sqlite3_step(scan) == SQLITE_ROW) ++scanned;
      sqlite3_finalize(scan);
      const double scanSeconds = Since(start);
      if (found != rows || scanned != rows) state.SkipWithError("SQLite lost rows");
      Seconds()["SQLite lookup"] = lookup;
      Seconds()["SQLite scan"] = scanSeconds;
      state.counters["lookup_s"] = lookup;
      state.counters["scan_s"] = scanSeconds;
    }
  }
}
BENCHMARK(BM_SqliteAppend)->Arg(kShared)->Arg(kExclusive)->Arg(kFlushed)->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  // Our own flag goes before Google Benchmark sees the arguments.
  std::vector<char*> args = benchsupport::TakeCountFlag(argc, argv, "--records=", GRecords);
  args = benchsupport::TakeCountFlag(static_cast<int>(args.size()), args.data(), "--index-cache=", GIndexCacheKiB);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::map<std::string, double>& s = Seconds();
  std::printf("rows: %d (flushed pair: %d)\n", GRecords, RowsFor(kFlushed));
  if (GIndexCacheKiB != 1536) std::printf("TRELSA index cache: %d KiB\n", GIndexCacheKiB);
  for (const char* phase : {"append shared", "append exclusive", "append flushed", "lookup", "scan"}) {
    auto t = s.find(std::string("TRELSA ") + phase);
    auto q = s.find(std::string("SQLite ") + phase);
    if (t == s.end() || q == s.end() || q->second <= 0) continue;
    std::printf("%-17s TRELSA %8.3f s  SQLite %8.3f s  ratio TRELSA/SQLite %6.2f\n", phase, t->second, q->second,
                t->second / q->second);
  }
  const TCacheCounts& k = GCacheCounts;
  if (k.Taken)
    std::printf("TRELSA exclusive run: index cache %d buffers for %d pages; appends: %d index misses, %d index "
                "writes, %d data misses; lookups: %d index misses, %d data misses; scan: %d index misses, %d "
                "data misses\n",
                k.IndexBuffers, k.IndexPages, k.AppendIndexMisses, k.AppendIndexWrites, k.AppendDataMisses,
                k.LookupIndexMisses, k.LookupDataMisses, k.ScanIndexMisses, k.ScanDataMisses);
  return 0;
}

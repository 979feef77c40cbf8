// Table upkeep against SQLite on the same rows: verifying a table (against PRAGMA integrity_check),
// rebuilding its indexes from the records (against REINDEX) and rewriting it compactly (optimize,
// against VACUUM). The table has a unique integer, a unique code and a non-unique name index, and
// every tenth row a memo of a few hundred bytes; a fifth of the rows are deleted before the jobs run,
// so that the rewrite has slots to drop. Both tables are built once, in one transaction each, on
// files in a temporary folder with about 2000 KiB of cache on each side. --records=N sets the rows
// (default 1000000). The pairs and their ratios are printed after the Google Benchmark table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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

#ifdef ORVEX_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace trelsa;
using TClock = std::chrono::steady_clock;

int GRecords = 1000000;

std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

std::string CodeOf(int32_t id) { return "C" + std::to_string(id); }
std::string NameOf(int32_t id) { return "name" + std::to_string((id * 7919) % 1000); }
bool HasMemo(int32_t id) { return id % 10 == 0; }
std::string MemoOf(int32_t id) {
  std::string memo = "memo of row " + std::to_string(id);
  while (memo.size() < 300) memo += " and some more words about row " + std::to_string(id);
  return memo;
}
// Deleted before the jobs run: every fifth row.
bool Deleted(int32_t index) { return index % 5 == 2; }

// Distinct ids in shuffled order.
const std::vector<int32_t>& Ids() {
  static std::vector<int32_t> ids;
  if (ids.size() != static_cast<size_t>(GRecords)) {
    std::mt19937 random(20261212);
    ids.resize(static_cast<size_t>(GRecords));
    for (int i = 0; i < GRecords; ++i) ids[static_cast<size_t>(i)] = i * 3 + 1;
    std::shuffle(ids.begin(), ids.end(), random);
  }
  return ids;
}

using benchsupport::TBenchDir;

TFieldDefinition Field(uint16_t number, const std::string& name, uint8_t type, uint16_t length = 0,
                       uint8_t subType = 0) {
  TFieldDefinition f;
  f.FieldNum = number;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = subType;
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

// ---- TRELSA: one engine and one table for the whole program ----

class TTrelsaTable {
 public:
  TTrelsaTable() {
    FScope.Engine().Initialize("trelsa.lck");
    // About SQLite's default cache of 2000 KiB, shared by the three caches.
    FScope.Engine().SetMaxDataBufferSize(512 * 1024);
    FScope.Engine().SetMaxIndexBufferSize(1280 * 1024);
    FScope.Engine().SetMaxBlobBufferSize(256 * 1024);
    RegisterDataSessionFactory(FScope.Engine());
    SetTableFileKinds(nullptr);
    auto* session = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    Directory = session->OpenDataDirectory("Bench", FDir.Path(), false, false, false);
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = Index("", 1, true);
    indexes[1] = Index("ByCode", 2, true);
    indexes[2] = Index("ByName", 3, false);
    TDataCursor* c = Cursor();
    c->CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                   {Field(1, "ID", ftInteger), Field(2, "Code", ftString, 12), Field(3, "Name", ftString, 20),
                    Field(4, "Memo", ftBlob, 0, 22)},
                   2, indexes, true);
    std::vector<uint8_t> b(c->GetRecordSize());
    for (int i = 0; i < GRecords; ++i) {
      const int32_t id = Ids()[static_cast<size_t>(i)];
      c->InitRecord(b.data());
      c->PutField(1, b.data(), reinterpret_cast<const uint8_t*>(&id), false, false);
      for (uint16_t field : {uint16_t(2), uint16_t(3)}) {
        std::string text = field == 2 ? CodeOf(id) : NameOf(id);
        text.push_back('\0');
        c->PutField(field, b.data(), reinterpret_cast<const uint8_t*>(text.data()), false, false);
      }
      if (HasMemo(id)) {
        const std::string memo = MemoOf(id);
        int32_t size = 0;
        c->OpenBlob(4, b.data(), 2, false, true, size);
        c->PutBlob(4, b.data(), 0, reinterpret_cast<const uint8_t*>(memo.data()), static_cast<int32_t>(memo.size()),
                   false);
      }
      c->AppendRecord(b.data(), false, true, false, false, false);
    }
    // Every fifth row goes, in physical order.
    c->SetIndexPos(kPhysicalOrderPos);
    c->SetToBegin();
    for (int32_t slot = 1; c->GetNextRecord(b.data()) == 0; ++slot) {
      if (Deleted(slot - 1)) c->DeleteRecord(b.data(), false);
      if (slot % 4096 == 0) c->FlushBuffers(true, false, true, true, true);
    }
    Live = static_cast<int32_t>(c->GetRecordCount());
    TDataCursor::Free(c);
  }
  ~TTrelsaTable() { FScope.Engine().Reset(); }

  // A closed, exclusive cursor on the table.
  TDataCursor* Cursor() {
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName("rows");
    c->SetExclusive(true);
    return c;
  }

  TDataDirectory* Directory = nullptr;
  int32_t Live = 0;

 private:
  TEngineInstanceScope FScope;
  TBenchDir FDir;
};

TTrelsaTable& Trelsa() {
  static std::unique_ptr<TTrelsaTable> table;
  if (!table) table = std::make_unique<TTrelsaTable>();
  return *table;
}

void Report(benchmark::State& state, const std::string& name, double seconds) {
  Seconds()[name] = seconds;
  state.counters["seconds"] = seconds;
}

void BM_TrelsaVerify(benchmark::State& state) {
  TTrelsaTable& table = Trelsa();
  for (auto _ : state) {
    TDataCursor* c = table.Cursor();
    const auto start = TClock::now();
    const bool sound = c->RepairTable(true, false, false, false, false, false);
    Report(state, "TRELSA verify", Since(start));
    TDataCursor::Free(c);
    if (!sound) state.SkipWithError("the table was not found sound");
  }
}
BENCHMARK(BM_TrelsaVerify)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TrelsaRebuildIndexes(benchmark::State& state) {
  TTrelsaTable& table = Trelsa();
  for (auto _ : state) {
    TDataCursor* c = table.Cursor();
    const auto start = TClock::now();
    c->RepairTable(false, false, false, false, true, false);
    Report(state, "TRELSA rebuild", Since(start));
    TDataCursor::Free(c);
  }
}
BENCHMARK(BM_TrelsaRebuildIndexes)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TrelsaOptimize(benchmark::State& state) {
  TTrelsaTable& table = Trelsa();
  for (auto _ : state) {
    TDataCursor* c = table.Cursor();
    const auto start = TClock::now();
    const int32_t written = c->OptimizeTable("", true, false);
    Report(state, "TRELSA optimize", Since(start));
    TDataCursor::Free(c);
    if (written != table.Live) state.SkipWithError("the optimize lost rows");
  }
}
BENCHMARK(BM_TrelsaOptimize)->Iterations(1)->Unit(benchmark::kSecond);

#ifdef ORVEX_HAVE_SQLITE
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

class TSqliteTable {
 public:
  TSqliteTable() {
    Check(sqlite3_open(FDir.File("bench.db").c_str(), &Db), Db);
    Check(sqlite3_exec(Db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), Db);
    Check(sqlite3_exec(Db,
                       "CREATE TABLE t(id INTEGER NOT NULL, code TEXT NOT NULL, name TEXT, memo TEXT);"
                       "CREATE UNIQUE INDEX ti ON t(id); CREATE UNIQUE INDEX tc ON t(code); CREATE INDEX tn ON t(name);",
                       nullptr, nullptr, nullptr),
          Db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(Db, "INSERT INTO t(id, code, name, memo) VALUES(?, ?, ?, ?)", -1, &insert, nullptr), Db);
    Check(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), Db);
    for (int i = 0; i < GRecords; ++i) {
      const int32_t id = Ids()[static_cast<size_t>(i)];
      const std::string code = CodeOf(id), name = NameOf(id), memo = HasMemo(id) ? MemoOf(id) : std::string();
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      if (memo.empty())
        sqlite3_bind_null(insert, 4);
      else
        sqlite3_bind_text(insert, 4, memo.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(insert), Db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(Db, "DELETE FROM t WHERE rowid % 5 = 3", nullptr, nullptr, nullptr), Db);
    Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
  }
  ~TSqliteTable() { sqlite3_close(Db); }
  sqlite3* Db = nullptr;

 private:
  TBenchDir FDir;
};

TSqliteTable& Sqlite() {
  static std::unique_ptr<TSqliteTable> table;
  if (!table) table = std::make_unique<TSqliteTable>();
  return *table;
}

void BM_SqliteIntegrityCheck(benchmark::State& state) {
  sqlite3* db = Sqlite().Db;
  for (auto _ : state) {
    const auto start = TClock::now();
    std::string answer;
    Check(sqlite3_exec(
              db, "PRAGMA integrity_check",
              [](void* text, int, char** values, char**) {
                *static_cast<std::string*>(text) += values[0] ? values[0] : "";
                return 0;
              },
              &answer, nullptr),
          db);
    Report(state, "SQLite verify", Since(start));
    if (answer != "ok") state.SkipWithError("SQLite found damage");
  }
}
BENCHMARK(BM_SqliteIntegrityCheck)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SqliteReindex(benchmark::State& state) {
  sqlite3* db = Sqlite().Db;
  for (auto _ : state) {
    const auto start = TClock::now();
    Check(sqlite3_exec(db, "REINDEX t", nullptr, nullptr, nullptr), db);
    Report(state, "SQLite rebuild", Since(start));
  }
}
BENCHMARK(BM_SqliteReindex)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SqliteVacuum(benchmark::State& state) {
  sqlite3* db = Sqlite().Db;
  for (auto _ : state) {
    const auto start = TClock::now();
    Check(sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr), db);
    Report(state, "SQLite optimize", Since(start));
  }
}
BENCHMARK(BM_SqliteVacuum)->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  // Our own flag goes before Google Benchmark sees the arguments.
  std::vector<char*> args = benchsupport::TakeCountFlag(argc, argv, "--records=", GRecords);
  // Initialize removes the flags it recognises from args and lowers count; any argument still left
  // is reported, and the program ends with 1.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::map<std::string, double>& s = Seconds();
  std::printf("rows: %d (a fifth deleted before the jobs)\n", GRecords);
  const std::pair<const char*, const char*> pairs[] = {
      {"verify", "verify / PRAGMA integrity_check"}, {"rebuild", "forced rebuild / REINDEX"}, {"optimize", "optimize / VACUUM"}};
  for (const auto& [phase, label] : pairs) {
    auto t = s.find(std::string("TRELSA ") + phase);
    auto q = s.find(std::string("SQLite ") + phase);
    if (t == s.end() || q == s.end() || q->second <= 0) continue;
    std::printf("%-34s TRELSA %8.3f s  SQLite %8.3f s  ratio TRELSA/SQLite %6.2f\n", label, t->second, q->second,
                t->second / q->second);
  }
  return 0;
}

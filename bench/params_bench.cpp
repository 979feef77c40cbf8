// Parameterised INSERTs against SQLite: one statement prepared once and run per row with new
// values, on a table of four columns (id, qty, name, price) with an index on id, in both engines on
// files in a temporary folder with about 2000 KiB of cache each.
//
//   BM_TrelsaStatementInsert  the bare TQueryStatement: a parameter block built once, its values
//                             rewritten in place for each row
//   BM_TrelsaParamsInsert     the same statement with the values set on a parameter list and packed
//                             into a new block for each row (the work a query component adds)
//   BM_SqliteInsert           sqlite3_bind_* and sqlite3_step of a prepared INSERT
//
// Argument 0: every row its own commit (TRELSA without a transaction, SQLite in autocommit, both
// without syncing to disk); argument 1: all rows in one transaction. --records=N sets the rows
// (default 100000). The pairs and their ratios TRELSA / SQLite are printed after the table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/components/params.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/sql/statement.h"

#ifdef ORVEX_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace trelsa;
using TClock = std::chrono::steady_clock;

int GRecords = 100000;
const char* const kModes[] = {"autocommit", "transaction"};

std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

// Row i's values: the id, a quantity, one of 1000 names and a price.
int32_t QtyOf(int i) { return (i * 7919) % 1000; }
std::string NameOf(int i) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "Name %04d", (i * 31) % 1000);
  return buffer;
}
double PriceOf(int i) { return (i % 5000) / 4.0; }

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
    Run("CREATE TABLE t (id INTEGER, qty INTEGER, name VARCHAR(30), price FLOAT)");
    Run("CREATE INDEX t_id ON t (id)");
    Insert = TQueryStatement::Create(Directory);
    Insert->PrepareStatement("INSERT INTO t VALUES (?, ?, ?, ?)");
  }
  ~TTrelsa() {
    TQueryStatement::Free(Insert);
    FScope.Engine().Reset();
  }
  void Run(const std::string& sql) {
    TQueryStatement* s = TQueryStatement::Create(Directory);
    s->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    std::string plan;
    s->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    TQueryStatement::Free(s);
  }
  void Execute(uint16_t count, const TFieldDefinition* const* descriptors, const uint8_t* buffer) {
    TDataCursor* result = nullptr;
    std::string plan;
    Insert->ExecuteStatement(result, count, descriptors, buffer, false, plan, false, false, false);
  }

  TDataDirectory* Directory = nullptr;
  TQueryStatement* Insert = nullptr;

 private:
  benchsupport::TBenchDir FDir;
  TEngineInstanceScope FScope;
};

void Record(benchmark::State& state, const std::string& engine, double seconds) {
  Seconds()[engine + " " + kModes[state.range(0)]] = seconds;
  state.SetIterationTime(seconds);
  state.SetItemsProcessed(GRecords);
}

// A block of four values with fixed slots: id (4), qty (4), name (31 bytes, the column's width and
// a terminator), price (8).
struct TRawBlock {
  TFieldDefinition Definitions[4];
  const TFieldDefinition* Pointers[4];
  std::vector<uint8_t> Buffer;
  TRawBlock() {
    const uint8_t types[4] = {trelsa::ftInteger, trelsa::ftInteger, trelsa::ftString, trelsa::ftFloat};
    const uint16_t sizes[4] = {4, 4, 31, 8};
    uint16_t offset = 0;
    for (int i = 0; i < 4; ++i) {
      Definitions[i].FieldNum = static_cast<uint16_t>(i + 1);
      Definitions[i].DataType = types[i];
      Definitions[i].DataSize = sizes[i];
      Definitions[i].Offset = offset;
      Pointers[i] = &Definitions[i];
      offset = static_cast<uint16_t>(offset + sizes[i] + 1);
    }
    Buffer.assign(offset, 0);
    for (const TFieldDefinition& d : Definitions) Buffer[d.Offset] = 1;
  }
  void Set(int i) {
    const int32_t id = i, qty = QtyOf(i);
    const double price = PriceOf(i);
    const std::string name = NameOf(i);
    std::memcpy(&Buffer[Definitions[0].Offset + 1], &id, 4);
    std::memcpy(&Buffer[Definitions[1].Offset + 1], &qty, 4);
    std::memset(&Buffer[Definitions[2].Offset + 1], 0, 31);
    std::memcpy(&Buffer[Definitions[2].Offset + 1], name.data(), name.size());
    std::memcpy(&Buffer[Definitions[3].Offset + 1], &price, 8);
  }
};

void BM_TrelsaStatementInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto trelsa = std::make_unique<TTrelsa>();
    TRawBlock block;
    state.ResumeTiming();
    const TClock::time_point start = TClock::now();
    if (state.range(0) == 1) trelsa->Run("START TRANSACTION");
    for (int i = 0; i < GRecords; ++i) {
      block.Set(i);
      trelsa->Execute(4, block.Pointers, block.Buffer.data());
    }
    if (state.range(0) == 1) trelsa->Run("COMMIT");
    Record(state, "TRELSA statement", Since(start));
    state.PauseTiming();
    trelsa.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TrelsaStatementInsert)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TrelsaParamsInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto trelsa = std::make_unique<TTrelsa>();
    components::TTRELSAParams params;
    for (const char* name : {"id", "qty", "name", "price"}) params.CreateParam(db::ftUnknown, name);
    components::TParamBlock block;
    state.ResumeTiming();
    const TClock::time_point start = TClock::now();
    if (state.range(0) == 1) trelsa->Run("START TRANSACTION");
    for (int i = 0; i < GRecords; ++i) {
      params.GetItem(0)->SetAsInteger(i);
      params.GetItem(1)->SetAsInteger(QtyOf(i));
      params.GetItem(2)->SetAsString(NameOf(i));
      params.GetItem(3)->SetAsFloat(PriceOf(i));
      const uint16_t count = params.PackParams(block);
      trelsa->Execute(count, block.Descriptors(), block.Buffer());
    }
    if (state.range(0) == 1) trelsa->Run("COMMIT");
    Record(state, "TRELSA params", Since(start));
    state.PauseTiming();
    trelsa.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TrelsaParamsInsert)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef ORVEX_HAVE_SQLITE
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_SqliteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    benchsupport::TBenchDir dir;
    sqlite3* db = nullptr;
    Check(sqlite3_open(dir.File("bench.db").c_str(), &db), db);
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db, "CREATE TABLE t (id INTEGER, qty INTEGER, name VARCHAR(30), price FLOAT)", nullptr,
                       nullptr, nullptr),
          db);
    Check(sqlite3_exec(db, "CREATE INDEX t_id ON t (id)", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr), db);
    state.ResumeTiming();
    const TClock::time_point start = TClock::now();
    if (state.range(0) == 1) Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (int i = 0; i < GRecords; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, QtyOf(i));
      sqlite3_bind_text(insert, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 4, PriceOf(i));
      Check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    if (state.range(0) == 1) Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    Record(state, "SQLite", Since(start));
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SqliteInsert)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = benchsupport::TakeCountFlag(argc, argv, "--records=", GRecords);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::map<std::string, double>& s = Seconds();
  std::printf("rows: %d\n", GRecords);
  for (const char* mode : kModes) {
    auto q = s.find(std::string("SQLite ") + mode);
    for (const char* side : {"TRELSA statement", "TRELSA params"}) {
      auto t = s.find(std::string(side) + " " + mode);
      if (t == s.end() || q == s.end() || q->second <= 0) continue;
      std::printf("%-11s %-16s %8.3f s  SQLite %8.3f s  ratio TRELSA/SQLite %6.2f\n", mode, side, t->second,
                  q->second, t->second / q->second);
    }
  }
  return 0;
}

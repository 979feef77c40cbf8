// The table component against the bare cursor on the same work: appends of --records=N rows
// (default 100000) to a table with three indexes (a unique integer, a unique code, a non-unique
// name) opened exclusively, and a full scan of a table of --scan=N rows (default 1000000) reading
// one field per record. The pairs and the component's overhead ratio are printed after the table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/components/database.h"
#include "engine/components/engineinstance.h"
#include "engine/components/table.h"
#include "engine/core/cursor/cursor.h"

namespace {

using namespace trelsa;
using namespace trelsa::components;
using TClock = std::chrono::steady_clock;

// Rows appended per BM_Append run. main replaces it from --records=.
int GRecords = 100000;
// Rows in BM_Scan's table. main replaces it from --scan=.
int GScan = 1000000;
std::map<std::string, double> GSeconds;

struct TWorld {
  benchsupport::TBenchDir Dir;
  std::unique_ptr<TTRELSADatabase> Database;
  int Tables = 0;
  // Each world creates database "B" in a fresh folder; the tables from NewTable refer to it by
  // that name.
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
  // A new table with the three indexes, returned closed.
  std::unique_ptr<TTRELSATable> NewTable() {
    auto t = std::make_unique<TTRELSATable>(nullptr);
    t->SetDatabaseName("B");
    t->SetTableName("T" + std::to_string(++Tables));
    t->GetTableFieldDefs().Add("ID", db::ftInteger);
    t->GetTableFieldDefs().Add("Code", db::ftString, 12);
    t->GetTableFieldDefs().Add("Name", db::ftString, 20);
    // The primary index has an empty name. Code gets its own unique index and Name a non-unique
    // one, so every append maintains three indexes.
    t->GetIndexDefs().Add("", "ID", db::ixPrimary | db::ixUnique);
    t->GetIndexDefs().Add("ByCode", "Code", db::ixUnique);
    t->GetIndexDefs().Add("ByName", "Name", 0);
    t->CreateTable();
    // Exclusive is set while the table is closed, so it applies to the caller's first Open.
    t->SetExclusive(true);
    return t;
  }
};

// Same code text as in the other benchmark, for example i = 3 gives "C23757". Name repeats every
// 1000 rows, which the non-unique ByName index allows.
std::string Code(int i) { return "C" + std::to_string(i * 7919 % 100000007); }
std::string Name(int i) { return "Name" + std::to_string(i % 1000); }

void AppendThroughTable(TTRELSATable& t, int rows) {
  t.Open();
  db::TField* id = t.FieldByName("ID");
  db::TField* code = t.FieldByName("Code");
  db::TField* name = t.FieldByName("Name");
  // Each row goes through Append, the field setters and Post.
  for (int i = 0; i < rows; ++i) {
    t.Append();
    id->SetAsInteger(i);
    code->SetAsString(Code(i));
    name->SetAsString(Name(i));
    t.Post();
  }
  t.Close();
}

void AppendThroughCursor(TTRELSATable& t, int rows) {
  t.Open();
  TDataCursor* c = t.GetHandle();
  std::vector<uint8_t> record(c->GetRecordSize());
  // The buffer fits both texts, at most "C" plus nine digits and "Name999"; it is cleared before
  // each, so no characters carry over.
  char text[32];
  for (int i = 0; i < rows; ++i) {
    c->InitRecord(record.data());
    int32_t v = i;
    c->PutField(1, record.data(), reinterpret_cast<const uint8_t*>(&v), false, false);
    std::memset(text, 0, sizeof text);
    std::snprintf(text, sizeof text, "%s", Code(i).c_str());
    c->PutField(2, record.data(), reinterpret_cast<const uint8_t*>(text), false, false);
    std::memset(text, 0, sizeof text);
    std::snprintf(text, sizeof text, "%s", Name(i).c_str());
    c->PutField(3, record.data(), reinterpret_cast<const uint8_t*>(text), false, false);
    c->AppendRecord(record.data(), true, true, false, false, false);
  }
  t.Close();
}

void BM_Append(benchmark::State& state) {
  const bool component = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    TWorld world;
    auto t = world.NewTable();
    state.ResumeTiming();
    const auto start = TClock::now();
    if (component) {
      AppendThroughTable(*t, GRecords);
    } else {
      AppendThroughCursor(*t, GRecords);
    }
    // Only the append itself, including Open and Close, is timed here; world setup is excluded by
    // PauseTiming.
    GSeconds[component ? "append table" : "append cursor"] =
        std::chrono::duration<double>(TClock::now() - start).count();
    state.PauseTiming();
    // The table component is destroyed outside the benchmark time.
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * GRecords);
}
BENCHMARK(BM_Append)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scan(benchmark::State& state) {
  const bool component = state.range(0) == 1;
  TWorld world;
  auto t = world.NewTable();
  // The fill goes through the cursor, the faster path, and is not timed, since only the scan is
  // measured.
  AppendThroughCursor(*t, GScan);
  // Exclusive is cleared after the fill, so the table reopens in shared mode for both scan
  // variants.
  t->SetExclusive(false);
  t->Open();
  int64_t sum = 0;
  // One untimed pass first, so that both sides read from the same warm caches.
  for (t->First(); !t->GetEOF(); t->Next()) ++sum;
  for (auto _ : state) {
    const auto start = TClock::now();
    if (component) {
      db::TField* id = t->FieldByName("ID");
      t->First();
      while (!t->GetEOF()) {
        sum += id->GetAsInteger();
        t->Next();
      }
    } else {
      TDataCursor* c = t->GetHandle();
      std::vector<uint8_t> record(c->GetRecordSize());
      c->SetToBegin();
      int32_t v = 0;
      bool blank = false;
      while (c->GetNextRecord(record.data()) == 0) {
        c->GetField(1, record.data(), reinterpret_cast<uint8_t*>(&v), blank);
        sum += v;
      }
    }
    GSeconds[component ? "scan table" : "scan cursor"] = std::chrono::duration<double>(TClock::now() - start).count();
  }
  benchmark::DoNotOptimize(sum);
  t->Close();
  state.SetItemsProcessed(state.iterations() * GScan);
}
BENCHMARK(BM_Scan)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = benchsupport::TakeCountFlag(argc, argv, "--records=", GRecords);
  // The second flag is taken from the list the first call returned, so both flags are parsed
  // before Google Benchmark starts.
  args = benchsupport::TakeCountFlag(static_cast<int>(args.size()), args.data(), "--scan=", GScan);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](const char* what, const std::string& a, const std::string& b) {
    // A ratio is skipped when either time is absent or the cursor's time is zero.
    if (GSeconds.count(a) == 0 || GSeconds.count(b) == 0 || GSeconds[b] <= 0) return;
    std::printf("%-8s table %.3f s  cursor %.3f s  overhead ratio %.2f\n", what, GSeconds[a], GSeconds[b],
                GSeconds[a] / GSeconds[b]);
  };
  std::printf("\nappend %d rows, scan %d rows\n", GRecords, GScan);
  ratio("append", "append table", "append cursor");
  ratio("scan", "scan table", "scan cursor");
  return 0;
}

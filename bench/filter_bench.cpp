// Filter activation on a real table: a filter that the index on Qty answers against the same
// condition forced record by record (Qty + 0 hides the field from the planner).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

using namespace trelsa;

namespace {

// Rows of the table; ORVEX_FILTER_BENCH_ROWS overrides it (for a quick run).
int32_t RowCount() {
  // Values below 1000, or text that atoi reads as 0, are raised to 1000;
  // ORVEX_FILTER_BENCH_ROWS=500 gives 1000 rows.
  if (const char* v = getenv("ORVEX_FILTER_BENCH_ROWS")) return std::max(1000, atoi(v));
  return 1000000;
}

// Owns a temporary folder, an engine instance and one table of RowCount rows. The constructor
// creates and fills the table and leaves it open exclusively on Cursor; the destructor resets the
// engine and removes the folder.
class TFilterTable {
 public:
  TFilterTable() {
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so pattern holds the real folder
    // name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "filter_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    FPath = pattern;
    // The engine is initialized and the session factory registered before a data session is
    // started.
    FScope.Engine().Initialize("trelsa.lck");
    RegisterDataSessionFactory(FScope.Engine());
    SetTableFileKinds(nullptr);
    auto* session = static_cast<TDataSession*>(FScope.Engine().StartDataSession());
    TDataDirectory* directory = session->OpenDataDirectory("Data", FPath.string(), false, false, false);

    auto field = [](uint16_t n, const char* name, uint8_t subType = 0) {
      TFieldDefinition f;
      f.FieldNum = n;
      f.FieldName = name;
      f.DataType = ftInteger;
      f.SubType = subType;
      return f;
    };
    auto index = [](const char* name, uint16_t fieldNum, bool unique) {
      TIndexDefinition d;
      d.IndexName = name;
      d.KeyFields[0] = fieldNum;
      d.KeyFieldCount = 1;
      d.KeyUnique = unique;
      return d;
    };
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    // Position 0 is a unique index over field 1 (ID); position 1, "ByQty", is a non-unique index
    // over field 2.
    indexes[0] = index("", 1, true);
    indexes[1] = index("ByQty", 2, false);
    TDataCursor* c = TDataCursor::Create(directory);
    c->SetTableName("rows");
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, nullptr, TCharSet(), TCharSet(), false,
                   {field(1, "ID", 29), field(2, "Qty"), field(3, "Grp")}, 1, indexes, false);
    // The cursor that created the table is freed, and a new one opens the created table.
    TDataCursor::Free(c);
    c = TDataCursor::Create(directory);
    c->SetTableName("rows");
    c->SetExclusive(true);
    c->OpenCursor();
    Cursor = c;
    // Positions 1 and 2 are Qty and Grp; position 0 is ID.
    const TFieldDefinition* qty = c->GetFieldDefinitionByPos(1);
    const TFieldDefinition* grp = c->GetFieldDefinitionByPos(2);
    std::vector<uint8_t> row(c->GetRecordSize());
    const int32_t rows = RowCount();
    for (int32_t i = 0; i < rows; ++i) {
      std::fill(row.begin(), row.end(), 0);
      // Each field's image starts with a byte set to 1, then the 32-bit value encoded after it.
      row[qty->Offset] = 1;
      // For i = 1 and 2 this gives 919 and 838, so Qty values are scattered rather than in row
      // order.
      EncodeInt32(row.data() + qty->Offset + 1, (i * 7919) % 1000);
      row[grp->Offset] = 1;
      // Grp cycles 0..9, so Grp = 3 holds on a tenth of the rows.
      EncodeInt32(row.data() + grp->Offset + 1, i % 10);
      c->AppendRecord(row.data(), false, true, false, false, false);
    }
    // Makes index position 1 (ByQty) the cursor's current index.
    c->SetIndexPos(1);
  }
  ~TFilterTable() {
    // Any error while removing the folder is ignored.
    FScope.Engine().Reset();
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TDataCursor* Cursor = nullptr;

 private:
  std::filesystem::path FPath;
  TEngineInstanceScope FScope;
};

// Built on first use and shared by all five benchmarks, so the table is filled once per process.
TFilterTable& Table() {
  static TFilterTable table;
  return table;
}

// Each iteration adds the filter, activates it, reads the record count under it and drops it, so
// no filter remains between iterations. passing comes from the last iteration. Items processed
// counts every physical row per iteration, even when the index answers.
void Activate(benchmark::State& state, const std::string& text) {
  TDataCursor& c = *Table().Cursor;
  int64_t passing = 0;
  for (auto _ : state) {
    const int32_t h = c.AddFilter(nullptr, &text, nullptr, false, nullptr, false, true, false, false);
    c.ActivateFilter(h);
    passing = c.GetRecordCount();
    c.DropFilter(h);
  }
  state.counters["rows"] = static_cast<double>(c.GetPhysicalRecordsUsed());
  state.counters["passing"] = static_cast<double>(passing);
  state.SetItemsProcessed(state.iterations() * c.GetPhysicalRecordsUsed());
}

// One value of a thousand: about 0.1% of the rows.
void BM_EqualityIndexed(benchmark::State& state) { Activate(state, "Qty = 7"); }
// Adding 0 makes the left side an expression rather than the bare field.
void BM_EqualityRecordByRecord(benchmark::State& state) { Activate(state, "Qty + 0 = 7"); }
// A tenth of the rows.
void BM_RangeIndexed(benchmark::State& state) { Activate(state, "Qty < 100"); }
void BM_RangeRecordByRecord(benchmark::State& state) { Activate(state, "Qty + 0 < 100"); }
// The index narrows, the unindexed part is tested only on the records it left.
void BM_PartialAnd(benchmark::State& state) { Activate(state, "Qty < 100 AND Grp = 3"); }

// Each filter is registered in milliseconds; the indexed and record-by-record forms of one
// condition sit side by side in the output.
BENCHMARK(BM_EqualityIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqualityRecordByRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeIndexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeRecordByRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialAnd)->Unit(benchmark::kMillisecond);

}  // namespace

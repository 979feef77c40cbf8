// The import's cost against the engine's own: 100k source records through a plain-copy map into an
// indexed Patient-like table, against the same rows read sequentially and appended through the
// engine cursor; the same import once in the progress window on the offscreen platform; and the
// run's source reads (a field by name per rule) against a plain read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/run/importrun.h"
#include "bench/bench_support.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/foundation/coding.h"
#include "platform/ads/ads.h"
#include "platform/rtl/dateutils.h"
#include "tests/support/adt_writer.h"
#include "tests/support/import/cursor_dest_table.h"
#include "tests/support/import/import_harness.h"
#include "tests/support/import/orvex_tables.h"

#ifdef ORVEX_BENCH_WINDOW
#include <QApplication>
#include <cstdlib>

#include "app/ui/dmloadwell.h"
#include "app/ui/importprogress.h"
#endif

namespace {

using TClock = std::chrono::steady_clock;
using benchsupport::TBenchDir;

constexpr int kRecords = 100000;

// Source column and destination field of each rule of the map.
const std::vector<std::pair<std::string, std::string>>& Rules() {
  static const std::vector<std::pair<std::string, std::string>> rules = {
      {"Chart Number", "Code"}, {"Last Name", "Last Name"}, {"First Name", "First Name"}, {"Street 1", "Street 1"},
      {"City", "City"},         {"State", "State"},         {"Zip Code", "Postal Code"},  {"Phone 1", "Primary Phone"},
      {"Date of Birth", "Birth Date"}};
  return rules;
}

// The source folder with MWPRA.ADT and a MWPAT.ADT of kRecords patients, written once.
const std::string& SourceFolder() {
  static TBenchDir dir;
  static bool written = false;
  if (!written) {
    using namespace testsupport;
    AdtWriter practice({{"Practice Name", adtCharacter, 20, 0}});
    practice.Add(practice.NewRow().Text("Practice Name", "Bench"));
    practice.Write(dir.File("MWPRA.ADT"));
    AdtWriter patients({{"Chart Number", adtCharacter, 12, 0},
                        {"Last Name", adtCharacter, 30, 0},
                        {"First Name", adtCharacter, 30, 0},
                        {"Street 1", adtCharacter, 30, 0},
                        {"City", adtCharacter, 30, 0},
                        {"State", adtCharacter, 2, 0},
                        {"Zip Code", adtCharacter, 10, 0},
                        {"Phone 1", adtCharacter, 14, 0},
                        {"Date of Birth", adtDate, 4, 0}});
    patients.WriteStreaming(dir.File("MWPAT.ADT"), kRecords, [&](uint32_t i, AdtRow& row) {
      row = patients.NewRow();
      // Chart numbers in shuffled order, so the unique index is not filled front to back.
      const uint32_t id = (i * 7919u) % kRecords;
      row.Text("Chart Number", "P" + std::to_string(id))
          .Text("Last Name", "Last" + std::to_string(id % 5000))
          .Text("First Name", "First" + std::to_string(id % 700))
          .Text("Street 1", std::to_string(id) + " Main Street")
          .Text("City", "Springfield")
          .Text("State", "IL")
          .Text("Zip Code", "627" + std::to_string(id % 100))
          .Text("Phone 1", "(555)" + std::to_string(100 + id % 900) + "-1234")
          .Date("Date of Birth", 1940 + static_cast<int>(id % 60), 1 + static_cast<int>(id % 12), 1 + static_cast<int>(id % 28));
    });
    written = true;
  }
  static const std::string path = dir.Path();
  return path;
}

void CreatePatients(testsupport::TCursorDestDatabase& database) {
  std::vector<testsupport::TDestField> fields;
  for (const auto& rule : Rules())
    fields.push_back({rule.second, rule.second == "Birth Date" ? 'D' : 'S', 30, false});
  database.CreateTable("Patient.dat", fields, {{"By Code", {"Code"}, true, false}});
  // The run opens a patient table's category and phone tables too.
  for (const char* side : {"PatientCategory.dat", "PatientPhone.dat"}) {
    const testsupport::TDestTableLayout& layout = testsupport::OrvexTableLayout(side);
    database.CreateTable(layout.Name, layout.Fields, layout.Indexes);
  }
}

std::string WriteMap(const std::string& folder) {
  orvex::TfmImportMap map;
  map.SetMapName("Bench");
  map.SetSourceTableType(orvex::istADT);
  auto def = std::make_unique<orvex::TfmTableDef>(&map);
  def->SetSourceTableName("MWPAT.ADT");
  def->SetDestTableName("Patient.dat");
  int pos = 0;
  for (const auto& rule : Rules()) def->AddField(rule.first, rule.second, pos++, "");
  map.GetTableDefList().Add(std::move(def));
  const std::string file = folder + "/Bench.ifm";
  map.SaveMapToFile(file);
  return file;
}

// One import run of the map; seconds of the run alone.
double ImportOnce() {
  TBenchDir dest;
  testsupport::TCursorDestDatabase database(dest.Path());
  CreatePatients(database);
  const std::string mapFile = WriteMap(dest.Path());
  testsupport::TTestDataModule dataModule(database, "Bench");
  testsupport::TRecordingView view;
  orvex::TImportRun run(dataModule, view);
  run.Setup(mapFile, SourceFolder(), "Bench");
  const auto start = TClock::now();
  run.StartImport();
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  if (run.GetLog().size() != 7 || !view.Errors.empty()) {
    for (const auto& line : run.GetLog()) fprintf(stderr, "%s\n", line.c_str());
    for (const auto& line : view.Errors) fprintf(stderr, "box: %s\n", line.c_str());
    throw std::runtime_error("the bench import logged failures");
  }
  return seconds;
}

// The same rows read in natural order and appended through the engine cursor, record images built
// field by field; seconds of the read and the appends.
double RawOnce() {
  using namespace trelsa;
  TBenchDir dest;
  testsupport::TCursorDestDatabase database(dest.Path());
  CreatePatients(database);
  TDataCursor* cursor = TDataCursor::Create(database.GetDirectory());
  cursor->SetTableName("Patient.dat");
  cursor->OpenCursor();
  std::vector<const TFieldDefinition*> fields;
  for (const auto& rule : Rules()) fields.push_back(cursor->GetFieldDefinitionByName(rule.second));
  std::vector<uint8_t> record(cursor->GetRecordSize());
  ads::TAdsConnection connection;
  connection.SetConnectPath(SourceFolder());
  ads::TAdsTable source;
  source.SetAdsConnection(&connection);
  source.SetTableName("MWPAT.ADT");
  const auto start = TClock::now();
  source.Open();
  for (source.First(); !source.GetEof(); source.Next()) {
    cursor->InitRecord(record.data());
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
      const std::string text = source.GetField(i).AsString();
      if (text.empty()) continue;
      record[fields[i]->Offset] = 1;
      std::memcpy(record.data() + fields[i]->Offset + 1, text.data(), std::min<size_t>(text.size(), fields[i]->DataSize - 1u));
    }
    const TFieldDefinition* birth = fields.back();
    record[birth->Offset] = 1;
    EncodeInt32(record.data() + birth->Offset + 1, rtl::DateTimeToTimeStamp(source.GetField(fields.size() - 1).AsDateTime()).Date);
    cursor->AppendRecord(record.data(), true, true, false, false, false);
  }
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
  cursor->CloseCursor(true);
  TDataCursor::Free(cursor);
  return seconds;
}

void BM_ImportPlainCopy(benchmark::State& state) {
  SourceFolder();
  for (auto _ : state) state.SetIterationTime(ImportOnce());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ImportPlainCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RawCursorAppend(benchmark::State& state) {
  SourceFolder();
  for (auto _ : state) state.SetIterationTime(RawOnce());
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RawCursorAppend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Both in one benchmark, for the ratio of their rates (import/raw; 1 is as fast as raw).
void BM_ImportToRawRatio(benchmark::State& state) {
  SourceFolder();
  double importSeconds = 0, rawSeconds = 0;
  for (auto _ : state) {
    importSeconds += ImportOnce();
    rawSeconds += RawOnce();
  }
  const double n = static_cast<double>(state.iterations()) * kRecords;
  state.counters["import_rate"] = n / importSeconds;
  state.counters["raw_rate"] = n / rawSeconds;
  state.counters["import/raw"] = rawSeconds / importSeconds;
}
BENCHMARK(BM_ImportToRawRatio)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef ORVEX_BENCH_WINDOW
// The data module the progress window's run sees: the bench's database under the name "Bench".
class TBenchDataModule : public orvex::IMainDataModule {
 public:
  explicit TBenchDataModule(testsupport::TCursorDestDatabase& database) : FInner(database, "Bench") {}
  bool LoadOrvexDatabases(std::vector<std::string>& dbList) override {
    dbList = {"Bench"};
    return true;
  }
  std::string GetDestinationOrvexPath() override { return {}; }
  bool SetSourceOrvexPath(const std::string&) override { return false; }
  std::vector<std::string> GetDestTableFieldNames(const std::string&) override { return {}; }
  std::string SetSourceADTPath(const std::string& dataPath, const std::string& user,
                               const std::string& password) override {
    return FInner.SetSourceADTPath(dataPath, user, password);
  }
  bool SetSourceByAlias(const std::string& alias) override { return FInner.SetSourceByAlias(alias); }
  ads::TAdsConnection& GetAdsConnection() override { return FInner.GetAdsConnection(); }
  orvex::IDestDatabase& GetDestDatabase() override { return FInner.GetDestDatabase(); }

 private:
  testsupport::TTestDataModule FInner;
};

// One import through RunImport: the progress window shown modally, its bars stepped and its events
// handled at every record. Seconds from the call to its return, less the window's 500 ms start.
double WindowOnce() {
  if (QApplication::instance() == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "import_bench";
    static char* argv[] = {name, nullptr};
    // Left to the end of the process: Qt's own state may be gone before a static's destructor.
    new QApplication(argc, argv);
  }
  TBenchDir dest;
  testsupport::TCursorDestDatabase database(dest.Path());
  CreatePatients(database);
  setenv("ORVEX_HOME", dest.Path().c_str(), 1);
  std::filesystem::create_directories(dest.File("Import Maps"));
  std::filesystem::rename(WriteMap(dest.Path()), dest.File("Import Maps/Bench.ifm"));
  TBenchDataModule dataModule(database);
  orvex::dmImport = &dataModule;
  std::vector<std::string> log;
  const auto start = TClock::now();
  orvex::RunImport("Bench", SourceFolder(), "Bench", log);
  const double seconds = std::chrono::duration<double>(TClock::now() - start).count() - 0.5;
  orvex::dmImport = nullptr;
  if (log.size() != 7) {
    for (const auto& line : log) fprintf(stderr, "%s\n", line.c_str());
    throw std::runtime_error("the bench import in the window logged failures");
  }
  return seconds;
}

// The import in its window against the same import without one (window/plain; 1 is no cost).
void BM_ImportInWindow(benchmark::State& state) {
  SourceFolder();
  double windowSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    windowSeconds += WindowOnce();
    plainSeconds += ImportOnce();
  }
  const double n = static_cast<double>(state.iterations()) * kRecords;
  state.counters["window_rate"] = n / windowSeconds;
  state.counters["plain_rate"] = n / plainSeconds;
  state.counters["window/plain"] = windowSeconds / plainSeconds;
}
BENCHMARK(BM_ImportInWindow)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// The run's reads: per record a look-up of each rule's field by name, then its text.
void BM_SourceReadsByName(benchmark::State& state) {
  ads::TAdsConnection connection;
  connection.SetConnectPath(SourceFolder());
  ads::TAdsTable source;
  source.SetAdsConnection(&connection);
  source.SetTableName("MWPAT.ADT");
  source.Open();
  for (auto _ : state) {
    size_t bytes = 0;
    for (source.First(); !source.GetEof(); source.Next())
      for (const auto& rule : Rules())
        if (ads::TAdsField* field = source.FindField(rule.first)) bytes += field->AsString().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SourceReadsByName)->Unit(benchmark::kMillisecond);

// The floor: the same fields by position.
void BM_SourceSequentialRead(benchmark::State& state) {
  ads::TAdsConnection connection;
  connection.SetConnectPath(SourceFolder());
  ads::TAdsTable source;
  source.SetAdsConnection(&connection);
  source.SetTableName("MWPAT.ADT");
  source.Open();
  for (auto _ : state) {
    size_t bytes = 0;
    for (source.First(); !source.GetEof(); source.Next())
      for (size_t i = 0; i < source.GetFieldCount(); ++i) bytes += source.GetField(i).AsString().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SourceSequentialRead)->Unit(benchmark::kMillisecond);

}  // namespace

// The Advantage source reader against a plain sequential read of the same 1M-record ".ADT" file,
// written by the test writer into a temporary folder when the program starts. The reader
// benchmarks report "x_plain_read": their time per pass over the plain read's (the overhead).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ads/ads.h"
#include "tests/support/adt_writer.h"

namespace {

using namespace testsupport;

constexpr uint32_t kRecords = 1000000;

// The table, written once, removed when the program ends.
class BenchTable {
 public:
  BenchTable() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-ads-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    FFolder = pattern;
    AdtWriter writer({{"Chart Number", adtCharacter, 8}, {"Last Name", adtCharacter, 20},
                      {"First Name", adtCharacter, 15}, {"Case Number", adtInteger, 4},
                      {"Date From", adtDate, 4},        {"Amount", adtMoney, 8, 4},
                      {"Units", adtNumeric, 6, 2},      {"Insurance 1 Responsible", adtLogical, 1},
                      {"Date Created", adtTimeStamp, 8}, {"Ratio", adtDouble, 8}});
    writer.WriteStreaming(Path(), kRecords, [](uint32_t i, AdtRow& row) {
      char chart[9];
      std::snprintf(chart, sizeof chart, "C%07u", (i * 7919u) % kRecords);
      row.Text("Chart Number", chart).Text("Last Name", "Lastname" + std::to_string(i % 1000));
      row.Text("First Name", "First").Int32("Case Number", static_cast<int32_t>(i % 17));
      row.Date("Date From", 2010 + static_cast<int>(i % 10), 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28));
      row.Int64("Amount", static_cast<int64_t>(i) * 125).Numeric("Units", std::to_string(i % 100) + ".50");
      row.Logical("Insurance 1 Responsible", i % 2 ? 'T' : 'F');
      row.TimeStamp("Date Created", AdtJulianDay(2020, 1, 1) + static_cast<int32_t>(i % 1000), static_cast<int32_t>(i % 86400000));
      row.Float("Ratio", i * 0.5);
      if (i % 50 == 49) row.Delete();
    });
  }
  ~BenchTable() {
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }
  std::string Folder() const { return FFolder.string(); }
  std::string Path() const { return (FFolder / "MWTRN.ADT").string(); }

 private:
  std::filesystem::path FFolder;
};

BenchTable& Table() {
  static BenchTable table;
  return table;
}

double gPlainSecondsPerPass = 0;

// Runs one pass per iteration and adds up the wall time the passes took.
template <class TPass>
void TimePasses(benchmark::State& state, double& seconds, int64_t& passes, TPass pass) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pass();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++passes;
  }
}

void ReportOverhead(benchmark::State& state, double seconds, int64_t passes) {
  state.SetItemsProcessed(passes * kRecords);
  if (gPlainSecondsPerPass > 0 && passes > 0)
    state.counters["x_plain_read"] = seconds / static_cast<double>(passes) / gPlainSecondsPerPass;
}

// A reader benchmark: passes through a connection to the table's folder (made once, untimed),
// reported against the plain read.
template <class TPass>
void RunReaderPasses(benchmark::State& state, TPass pass) {
  ads::TAdsConnection connection;
  connection.SetConnectPath(Table().Folder());
  double seconds = 0;
  int64_t passes = 0;
  TimePasses(state, seconds, passes, [&] { pass(connection); });
  ReportOverhead(state, seconds, passes);
}

// Every byte of the file read in large blocks and summed: the floor a reader cannot beat.
void BM_PlainSequentialRead(benchmark::State& state) {
  const std::string path = Table().Path();
  std::vector<unsigned char> buffer(256 * 1024);
  double seconds = 0;
  int64_t passes = 0;
  TimePasses(state, seconds, passes, [&] {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t sum = 0;
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
      for (ssize_t i = 0; i < got; ++i) sum += buffer[static_cast<size_t>(i)];
    ::close(fd);
    benchmark::DoNotOptimize(sum);
  });
  gPlainSecondsPerPass = seconds / static_cast<double>(passes);
  state.SetItemsProcessed(passes * kRecords);
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond);

// Natural order, each field read in its own type through fields looked up once.
void BM_ReaderTypedFields(benchmark::State& state) {
  RunReaderPasses(state, [](ads::TAdsConnection& connection) {
    ads::TAdsTable table;
    table.SetAdsConnection(&connection);
    table.SetTableName("MWTRN.ADT");
    table.Open();
    std::vector<ads::TAdsField*> fields;
    for (size_t i = 0; i < table.GetFieldCount(); ++i) fields.push_back(&table.GetField(i));
    int64_t sum = 0;
    for (; !table.GetEof(); table.Next()) {
      sum += static_cast<int64_t>(fields[0]->AsString().size() + fields[1]->AsString().size() + fields[2]->AsString().size());
      sum += fields[3]->AsInteger();
      sum += static_cast<int64_t>(fields[4]->AsDateTime());
      sum += fields[5]->AsCurrency();
      sum += static_cast<int64_t>(fields[6]->AsFloat());
      sum += fields[7]->AsBoolean();
      sum += static_cast<int64_t>(fields[8]->AsDateTime());
      sum += static_cast<int64_t>(fields[9]->AsFloat());
    }
    benchmark::DoNotOptimize(sum);
  });
}
BENCHMARK(BM_ReaderTypedFields)->Unit(benchmark::kMillisecond);

// As the map-driven import reads: every field by name, as text.
void BM_ReaderFieldByNameAsString(benchmark::State& state) {
  RunReaderPasses(state, [](ads::TAdsConnection& connection) {
    ads::TAdsTable table;
    table.SetAdsConnection(&connection);
    table.SetTableName("MWTRN.ADT");
    table.Open();
    std::vector<std::string> names;
    for (size_t i = 0; i < table.GetFieldDefs().GetCount(); ++i) names.push_back(table.GetFieldDefs()[i].Name);
    size_t length = 0;
    for (; !table.GetEof(); table.Next())
      for (const std::string& name : names) length += table.FieldByName(name).AsString().size();
    benchmark::DoNotOptimize(length);
  });
}
BENCHMARK(BM_ReaderFieldByNameAsString)->Unit(benchmark::kMillisecond);

// Building the in-memory "Primary"-style order on a text key, then one pass in that order.
void BM_ReaderIndexOrderPass(benchmark::State& state) {
  RunReaderPasses(state, [](ads::TAdsConnection& connection) {
    ads::TAdsQuery query;
    query.SetAdsConnection(&connection);
    query.GetSQL().Add("SELECT * FROM \"MWTRN.ADT\" ORDER BY \"Chart Number\"");
    query.Open();
    int64_t sum = 0;
    ads::TAdsField& caseNumber = query.FieldByName("Case Number");
    for (; !query.GetEof(); query.Next()) sum += caseNumber.AsInteger();
    benchmark::DoNotOptimize(sum);
  });
}
BENCHMARK(BM_ReaderIndexOrderPass)->Unit(benchmark::kMillisecond);

}  // namespace

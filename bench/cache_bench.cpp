// Block cache: sequential (with read-ahead) and random block reads from a disk file, and exclusive
// appends of dirty blocks, at the data file's default cache budget and at eight times it (a larger
// budget must never cost more per block), and the system calls a flush of a run of dirty blocks
// costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/blockcache.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/filetable.h"

using namespace trelsa;

namespace {

constexpr int32_t RecordLength = 256;
constexpr int64_t HeaderSize = 512 + 768 * 8;  // a data header and eight field definitions
constexpr int32_t FileBlocks = 20000;

// The SQL benchmark's orders table: 100,000 records of 56 bytes behind a 512 KiB data budget (5,242
// buffers), where a random record read misses nearly always and the cache's own bookkeeping no
// longer fits the processor's first-level cache.
struct TGeometry {
  int32_t RecordLength;
  int64_t HeaderSize;
  int32_t FileBlocks;
  int32_t BudgetBytes;  // 0: the engine's default data budget
};
constexpr TGeometry kDefaultGeometry{RecordLength, HeaderSize, FileBlocks, 0};
constexpr TGeometry kSqlGeometry{56, 512 + 768 * 4, 100000, 512 * 1024};

class TBenchTable : public IBufferTable {
 public:
  bool GetIsRemote() const override { return false; }
  bool GetWrittenTo() const override { return WrittenTo; }
  void SetWrittenTo(bool value) override { WrittenTo = value; }
  bool GetInTransaction() const override { return false; }
  bool GetForceBufferFlush() const override { return false; }
  std::string GetTableName() const override { return "bench"; }
  std::string GetDatabaseName() const override { return "bench"; }
  bool WrittenTo = false;
};

class TBenchCursor : public IBufferCursor {
 public:
  bool GetStrictChangeDetection() const override { return true; }
  bool ReadLockForBuffer() override { return false; }
  int32_t GetReadAheadCount(int32_t, unsigned) const override { return 16; }
};

// A data-file-like kind: its buffer limit follows the engine's data-file budget, times Scale.
class TBenchFile : public TBufferedFile {
 public:
  TBenchFile(IBufferTable* table, int32_t scale, const TGeometry& geometry = kDefaultGeometry)
      : TBufferedFile(table), FScale(scale), FGeometry(geometry) {}
  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(this); }
  [[noreturn]] void RaiseBuffersCorrupt() override { RaiseFileError(8962, "bench"); }
  void CheckFileFull() override {}
  void IncIOBlocksUsed() override { ++BlocksUsed; }
  int32_t GetMaxBufferCount() override {
    const TDataEngine& engine = *GetDataEngine();
    const int32_t bytes = FGeometry.BudgetBytes > 0 ? FGeometry.BudgetBytes : engine.GetMaxDataBufferSize();
    const int32_t budget = bytes / (FGeometry.RecordLength + 44);
    return std::max(1, std::min(engine.GetMaxDataBufferCount(), budget) * FScale);
  }
  int32_t GetReadAheadBufferCount() override { return std::max(1, GetMaxBufferCount() / 4); }
  int32_t GetIOBlockSize() override { return FGeometry.RecordLength; }
  int32_t GetBufferSize() override { return FGeometry.RecordLength; }
  int64_t GetHeaderSize() override { return FGeometry.HeaderSize; }
  int32_t GetIOBlocksUsed() override { return BlocksUsed; }
  int32_t GetLastUpdateStamp() override { return 0; }
  int32_t GetMRUBuffers() override { return 4; }
  int32_t GetBufferExpand() override { return 64; }
  int32_t GetReadAheadCount(IBufferCursor* cursor, uint8_t direction) override {
    return cursor->GetReadAheadCount(GetReadAheadBufferCount(), direction);
  }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void UpdateHeaderStamp() override {}
  void CheckHeader() override {}
  bool RepairHeader(IBufferCursor*, bool) override { return true; }
  bool CheckForChanges() override { return false; }
  int32_t BlocksUsed = 0;

 private:
  int32_t FScale;
  TGeometry FGeometry;
};

// Counts what a flush asks of the file: every seek and write would be one system call on disk.
class TSyscallCountingFile : public TMemoryFile {
 public:
  using TMemoryFile::TMemoryFile;
  int32_t WriteAt(int32_t h, int64_t position, const void* buffer, int32_t n) override {
    ++Calls;
    return TMemoryFile::WriteAt(h, position, buffer, n);
  }
  int64_t Seek(int32_t h, int64_t position, uint16_t from) override {
    ++Calls;
    return TMemoryFile::Seek(h, position, from);
  }
  int64_t Calls = 0;
};

// One engine and one table file on disk for the whole program.
struct TBenchWorld {
  TBenchWorld() {
    Directory = std::filesystem::temp_directory_path() / ("cache_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Directory);
    FileName = (Directory / "bench.dat").string();
    SqlFileName = (Directory / "orders.dat").string();
    for (const auto& [name, geometry] : {std::pair{FileName, kDefaultGeometry}, std::pair{SqlFileName, kSqlGeometry}}) {
      TEngineFile file;
      file.SetFileName(name);
      file.CreateFile();
      std::vector<uint8_t> bytes(
          static_cast<size_t>(geometry.HeaderSize) + static_cast<size_t>(geometry.FileBlocks) * geometry.RecordLength, 7);
      file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      file.CloseFile();
    }
  }
  ~TBenchWorld() {
    std::error_code ignored;
    std::filesystem::remove_all(Directory, ignored);
  }
  TEngineInstanceScope Scope;
  std::filesystem::path Directory;
  std::string FileName;
  std::string SqlFileName;
};

TBenchWorld& World() {
  static TBenchWorld world;
  return world;
}

std::unique_ptr<TBenchFile> OpenBenchFile(TBenchTable& table, int32_t scale,
                                          const TGeometry& geometry = kDefaultGeometry) {
  auto file = std::make_unique<TBenchFile>(&table, scale, geometry);
  file->SetFileName(&geometry == &kSqlGeometry ? World().SqlFileName : World().FileName);
  file->BlocksUsed = geometry.FileBlocks;
  file->OpenFile();
  file->InitializeBuffers();
  return file;
}

// The share of the reads the cache answered.
template <class TFile>
void ReportHitRatio(benchmark::State& state, TFile& file) {
  state.counters["hit_ratio"] = benchmark::Counter(static_cast<double>(file.GetCacheHits()) /
                                                   static_cast<double>(file.GetCacheHits() + file.GetCacheMisses()));
}

// Passes in block order with read-ahead, one block per iteration; reports the buffers and hands
// the file back for the caller's own counters.
std::unique_ptr<TBenchFile> RunSequentialReads(benchmark::State& state, TBenchTable& table, int32_t scale,
                                               const TGeometry& geometry) {
  TBenchCursor cursor;
  auto file = OpenBenchFile(table, scale, geometry);
  int32_t n = 1;
  for (auto _ : state) {
    TBuffer* buffer = nullptr;
    file->GetBuffer(&cursor, 0, n, true, dirForward, buffer);
    benchmark::DoNotOptimize(buffer->GetData()[0]);
    file->PutBuffer(buffer);
    n = n == geometry.FileBlocks ? 1 : n + 1;
  }
  state.counters["buffers"] = file->GetBufferLimit();
  return file;
}

void BM_SequentialReads(benchmark::State& state) {
  TBenchTable table;
  auto file = RunSequentialReads(state, table, static_cast<int32_t>(state.range(0)), kDefaultGeometry);
  state.counters["reads_per_block"] =
      benchmark::Counter(static_cast<double>(file->GetReads()) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SequentialReads)->Arg(1)->Arg(8);

void BM_RandomReads(benchmark::State& state) {
  TBenchTable table;
  TBenchCursor cursor;
  auto file = OpenBenchFile(table, static_cast<int32_t>(state.range(0)));
  std::mt19937 random(42);
  // A skewed pattern: most reads fall in a hot tenth of the file, as key lookups on recent rows do.
  std::uniform_int_distribution<int32_t> hot(1, FileBlocks / 10);
  std::uniform_int_distribution<int32_t> any(1, FileBlocks);
  std::bernoulli_distribution inHot(0.8);
  for (auto _ : state) {
    const int32_t n = inHot(random) ? hot(random) : any(random);
    TBuffer* buffer = nullptr;
    file->GetBuffer(&cursor, 0, n, false, dirNone, buffer);
    benchmark::DoNotOptimize(buffer->GetData()[0]);
    file->PutBuffer(buffer);
  }
  state.counters["buffers"] = file->GetBufferLimit();
  ReportHitRatio(state, *file);
}
BENCHMARK(BM_RandomReads)->Arg(1)->Arg(8);

// Appends to a file opened exclusively: every new block is dirty, so a full cache writes its dirty
// runs to make room, as a table's exclusive appends do.
void RunAppends(benchmark::State& state, const std::string& name, int32_t scale, const TGeometry& geometry) {
  TBenchTable table;
  TBenchFile file(&table, scale, geometry);
  file.SetFileName(name);
  file.SetExclusive(true);
  file.CreateFile();
  file.InitializeBuffers();
  std::vector<uint8_t> bytes(static_cast<size_t>(geometry.RecordLength), 1);
  int64_t appended = 0;
  for (auto _ : state) {
    if (file.BlocksUsed == geometry.FileBlocks) {
      // Start the file over now and then: it stays small and in the page cache.
      state.PauseTiming();
      file.FlushBuffers();
      file.FreeBuffers();
      file.BlocksUsed = 0;
      state.ResumeTiming();
    }
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, file.BlocksUsed + 1, false, dirNone, buffer);
    bytes[0] = static_cast<uint8_t>(appended++);
    buffer->CopyBuffer(bytes.data());
    file.PutBuffer(buffer);
  }
  state.counters["buffers"] = file.GetBufferLimit();
  state.counters["writes_per_block"] =
      benchmark::Counter(static_cast<double>(file.GetWrites()) / static_cast<double>(state.iterations()));
  file.CloseFile();
  file.DeleteFile();
}

void BM_ExclusiveAppends(benchmark::State& state) {
  static std::atomic<int> counter{0};
  const std::string name = (World().Directory / ("append" + std::to_string(counter++) + ".dat")).string();
  RunAppends(state, name, static_cast<int32_t>(state.range(0)), kDefaultGeometry);
}
BENCHMARK(BM_ExclusiveAppends)->Arg(1)->Arg(8);

void BM_FlushRunOfDirtyBlocks(benchmark::State& state) {
  World();
  static std::atomic<int> counter{0};
  const std::string name = "bench/flush" + std::to_string(counter++) + ".dat";
  auto counting = std::make_unique<TSyscallCountingFile>(name);
  TSyscallCountingFile* disk = counting.get();
  GetFileTable().AddFile(std::move(counting));
  TBenchTable table;
  const auto run = static_cast<int32_t>(state.range(0));
  int64_t flushes = 0;
  int64_t calls = 0;
  {
    TBenchFile file(&table, 1);
    file.SetInMemory(true);
    file.SetFileName(name);
    file.SetExclusive(true);
    file.CreateFile();
    file.InitializeBuffers();
    std::vector<uint8_t> bytes(RecordLength, 1);
    for (int32_t n = 1; n <= run; ++n) {
      TBuffer* buffer = nullptr;
      file.GetBuffer(nullptr, 0, n, false, dirNone, buffer);
      file.PutBuffer(buffer);
    }
    file.FlushBuffers();
    disk->Calls = 0;
    for (auto _ : state) {
      for (int32_t n = 1; n <= run; ++n) {
        TBuffer* buffer = nullptr;
        file.GetBuffer(nullptr, 0, n, false, dirNone, buffer);
        bytes[0] = static_cast<uint8_t>(n);
        buffer->CopyBuffer(bytes.data());
        file.PutBuffer(buffer);
      }
      file.FlushBuffers();
      ++flushes;
    }
    calls = disk->Calls;
    file.CloseFile();
  }
  GetFileTable().DeleteFile(name, true);
  state.counters["blocks_per_flush"] = run;
  state.counters["syscalls_per_flush"] = flushes > 0 ? static_cast<double>(calls) / static_cast<double>(flushes) : 0.0;
}
BENCHMARK(BM_FlushRunOfDirtyBlocks)->Arg(1)->Arg(64);

// At the SQL benchmark's budget (kSqlGeometry): a pass in record order with read-ahead; random
// records over the whole file (nearly every read a miss, one block read each, as an index's record
// look-ups do); random records of a hot set that fits the budget (nearly every read a hit); and
// exclusive appends.
void BM_SqlBudgetSequentialReads(benchmark::State& state) {
  TBenchTable table;
  RunSequentialReads(state, table, 1, kSqlGeometry);
}
BENCHMARK(BM_SqlBudgetSequentialReads);

void BM_SqlBudgetRandomReads(benchmark::State& state) {
  TBenchTable table;
  TBenchCursor cursor;
  auto file = OpenBenchFile(table, 1, kSqlGeometry);
  // Arg 0: the whole file; otherwise a hot set of that many records.
  const int32_t span = state.range(0) > 0 ? static_cast<int32_t>(state.range(0)) : kSqlGeometry.FileBlocks;
  std::mt19937 random(42);
  std::uniform_int_distribution<int32_t> any(1, span);
  for (auto _ : state) {
    TBuffer* buffer = nullptr;
    file->GetBuffer(&cursor, 0, any(random), false, dirNone, buffer);
    benchmark::DoNotOptimize(buffer->GetData()[0]);
    file->PutBuffer(buffer);
  }
  state.counters["buffers"] = file->GetBufferLimit();
  ReportHitRatio(state, *file);
}
BENCHMARK(BM_SqlBudgetRandomReads)->Arg(0)->Arg(4000);

void BM_SqlBudgetAppends(benchmark::State& state) {
  static std::atomic<int> counter{0};
  const std::string name = (World().Directory / ("sqlappend" + std::to_string(counter++) + ".dat")).string();
  RunAppends(state, name, 1, kSqlGeometry);
}
BENCHMARK(BM_SqlBudgetAppends);

}  // namespace

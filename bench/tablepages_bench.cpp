// Index pages: packing and unpacking a full leaf with each key compression type, and filling a leaf
// key by key with its compressed size kept in step (the work of every key insert).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/core/files/indexfile.h"
#include "engine/foundation/coding.h"

using namespace trelsa;

namespace {

// Stub table for the index file to run against. It is not remote, not in a transaction and never
// forces buffer flushes. It reports itself never written to, and SetWrittenTo ignores its
// argument.
class TBenchTable : public IBufferTable {
 public:
  bool GetIsRemote() const override { return false; }
  bool GetWrittenTo() const override { return false; }
  void SetWrittenTo(bool) override {}
  bool GetInTransaction() const override { return false; }
  bool GetForceBufferFlush() const override { return false; }
  std::string GetTableName() const override { return "bench"; }
  std::string GetDatabaseName() const override { return "bench"; }
};

// Keys of a 40-character name index (non-unique): shared prefixes and zero tails, as names give.
std::vector<std::vector<uint8_t>> NameKeys(int count) {
  // Each key is 46 bytes. For i = 5, byte 0 is 1, bytes 1..12 hold "SMITH 100005", bytes 13..41
  // stay zero, and bytes 42..45 hold 5 from EncodeInt32. Keys rise with i, so appending them in
  // order keeps the leaf sorted.
  std::vector<std::vector<uint8_t>> keys;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> key(46, 0);
    key[0] = 1;
    std::string name = "SMITH " + std::to_string(100000 + i);
    std::memcpy(key.data() + 1, name.data(), name.size());
    EncodeInt32(key.data() + 42, i);
    keys.push_back(key);
  }
  return keys;
}

// Adds keys at the end of the leaf, one at a time, and stops at the first key that overflows the
// page. The leaf ends as full as it can get for the compression type.
void FillLeaf(TPage& page, const std::vector<std::vector<uint8_t>>& keys) {
  page.SetPageType(ptLeaf);
  for (size_t i = 0; i < keys.size(); ++i) {
    int at = static_cast<int>(i);
    page.InsertKey(keys[i].data(), at);
    page.SetRecordNumber(at, static_cast<int32_t>(i + 1));
    page.UpdateCompressedSize(at, true, false);
    if (page.PageDataOverflowed()) {
      // Takes the key's share back out of the compressed size while the key is still in place,
      // then removes it. This is the add done in reverse, so size and keys stay in step.
      page.UpdateCompressedSize(at, false, false);
      page.DeleteKey(at);
      break;
    }
  }
}

// Arg 0..3 is the key compression type. The leaf is filled once. Each pass only packs it into the
// 4096-byte buffer and unpacks it into a second page.
void BM_PackUnpackLeaf(benchmark::State& state) {
  TBenchTable table;
  TMemoryFileStore store;
  TIndexFile file(&table, 4096, nullptr, &store);
  TIndexDefinition d;
  d.KeySize = 46;
  d.KeyCompressionType = static_cast<uint8_t>(state.range(0));
  TPage page(&file);
  page.InitializeFor(&d);
  FillLeaf(page, NameKeys(1000));
  std::vector<uint8_t> bytes(4096);
  TPage back(&file);
  for (auto _ : state) {
    page.Write(bytes.data());
    // The second page gets InitializeFor before each Read, so every pass unpacks the same way.
    back.InitializeFor(&d);
    back.Read(bytes.data());
    benchmark::DoNotOptimize(back.GetKey(1));
  }
  // The keys counter shows how many keys fit in one leaf under each compression type.
  state.counters["keys"] = page.GetNumberOfKeys();
}
BENCHMARK(BM_PackUnpackLeaf)->DenseRange(0, 3);

void BM_FillLeafKeyByKey(benchmark::State& state) {
  TBenchTable table;
  TMemoryFileStore store;
  TIndexFile file(&table, 4096, nullptr, &store);
  TIndexDefinition d;
  d.KeySize = 46;
  d.KeyCompressionType = static_cast<uint8_t>(state.range(0));
  // The keys are built once outside the loop, so only the inserts and size upkeep are timed.
  std::vector<std::vector<uint8_t>> keys = NameKeys(1000);
  TPage page(&file);
  for (auto _ : state) {
    // InitializeFor runs before each refill from position 0, so every pass does the same inserts.
    page.InitializeFor(&d);
    FillLeaf(page, keys);
    benchmark::DoNotOptimize(page.GetCompressedSize());
  }
}
BENCHMARK(BM_FillLeafKeyByKey)->DenseRange(0, 3);

}  // namespace

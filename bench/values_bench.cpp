// Throughput of MD5, Blowfish and the compression glue; the glue is measured beside zlib called
// directly on the same buffer, so the cost of the glue shows as the ratio of the two.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/foundation/blowfish.h"
#include "engine/foundation/compress.h"
#include "engine/foundation/md5.h"

using namespace trelsa;

namespace {

// Record-like data: repeated words with varying numbers, compressible as table pages are.
std::vector<uint8_t> SampleData(size_t size) {
  // The fixed seed 7 gives every run and every benchmark the same bytes, so times and ratios
  // compare.
  std::mt19937 rng(7);
  const char* words[] = {"Smith ", "Jones ", "Main Street ", "2021-03-09 ", "Appointment ", "Patient "};
  std::vector<uint8_t> data;
  data.reserve(size);
  // Each word is followed by one digit, and the data is cut at exactly size. For size 8: "Smith "
  // plus a digit makes 7 bytes, then the next word's first letter makes 8, and its digit is
  // skipped.
  while (data.size() < size) {
    const char* w = words[rng() % 6];
    for (const char* p = w; *p && data.size() < size; ++p) data.push_back(static_cast<uint8_t>(*p));
    if (data.size() < size) data.push_back(static_cast<uint8_t>('0' + rng() % 10));
  }
  return data;
}

void BM_MD5(benchmark::State& state) {
  std::vector<uint8_t> data = SampleData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    TMD5Digest d = MD5Buffer(data.data(), data.size());
    benchmark::DoNotOptimize(d);
  }
  // Bytes per second use the Arg size, since one digest covers the whole buffer.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Record hashes: 512 records of Arg bytes, 8 bytes apart (as staged records lie apart), one
// MD5Buffer each or all in one MD5Many; items are records.
constexpr size_t kHashRecords = 512;

void BM_MD5Records(benchmark::State& state) {
  // For length 15 the stride is 23, so the data is 512 * 23 = 11776 bytes. Record i starts at i *
  // 23, and the 8 bytes after each record are never hashed.
  const size_t length = static_cast<size_t>(state.range(0)), stride = length + 8;
  std::vector<uint8_t> data = SampleData(kHashRecords * stride);
  std::vector<TMD5Digest> digests(kHashRecords);
  for (auto _ : state) {
    for (size_t i = 0; i < kHashRecords; ++i) MD5Buffer(data.data() + i * stride, length, digests[i]);
    benchmark::DoNotOptimize(digests.data());
  }
  // Items are records, so the rate compares directly with BM_MD5Many on the same layout.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kHashRecords));
}
BENCHMARK(BM_MD5Records)->Arg(15)->Arg(100);

// Arg 0 is the record's bytes, Arg 1 the lanes asked for (8, 4 or 1; at most what the processor has).
void BM_MD5Many(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0)), stride = length + 8;
  // SetMD5ManyLanes returns the lane count actually in use, which can be less than asked. That
  // value is shown as the lanes counter.
  const int lanes = SetMD5ManyLanes(static_cast<int>(state.range(1)));
  std::vector<uint8_t> data = SampleData(kHashRecords * stride);
  std::vector<TMD5Digest> digests(kHashRecords);
  for (auto _ : state) {
    // Hashes the same 512 strided records as BM_MD5Records in one call, writing one digest per
    // record.
    MD5Many(data.data(), stride, length, kHashRecords, digests.data());
    benchmark::DoNotOptimize(digests.data());
  }
  // Sets the lane count back to 8, so benchmarks run after this one are not left on 4.
  SetMD5ManyLanes(8);
  state.counters["lanes"] = lanes;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kHashRecords));
}
BENCHMARK(BM_MD5Many)->Args({15, 8})->Args({15, 4})->Args({100, 8})->Args({100, 4});

void BM_BlowfishEncryptBuffer(benchmark::State& state) {
  std::vector<uint8_t> data = SampleData(static_cast<size_t>(state.range(0)));
  TMD5Digest key = MD5String("benchmark password");
  TBlowfishContext ctx;
  BlowfishInit(ctx, &key, sizeof(key), nullptr);
  for (auto _ : state) {
    // Encrypts the buffer in place, so each pass works on the previous pass's output.
    // ClobberMemory keeps those writes from being dropped.
    BlowfishEncryptBuffer(ctx, data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BlowfishEncryptBuffer)->Arg(4096)->Arg(1 << 20);

// Times BlowfishInit alone, the cost paid each time a key is set up.
void BM_BlowfishKeySchedule(benchmark::State& state) {
  TMD5Digest key = MD5String("benchmark password");
  TBlowfishContext ctx;
  for (auto _ : state) {
    BlowfishInit(ctx, &key, sizeof(key), nullptr);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlowfishKeySchedule);

constexpr int64_t kCompressSize = 1 << 20;

void BM_CompressBuffer(benchmark::State& state) {
  std::vector<uint8_t> data = SampleData(kCompressSize);
  const uint8_t level = static_cast<uint8_t>(state.range(0));
  // Keeps the last pass's output size for the ratio counter. Smaller means better compression.
  size_t outSize = 0;
  for (auto _ : state) {
    TByteBuffer out = CompressBuffer(data.data(), data.size(), level);
    outSize = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCompressSize);
  state.counters["ratio"] = static_cast<double>(outSize) / kCompressSize;
}
BENCHMARK(BM_CompressBuffer)->Arg(1)->Arg(6)->Arg(9);

void BM_ZlibCompressDirect(benchmark::State& state) {
  std::vector<uint8_t> data = SampleData(kCompressSize);
  // compressBound sizes the output for the worst case, so compress2 does not fail for lack of
  // room.
  std::vector<uint8_t> out(compressBound(kCompressSize));
  const int level = static_cast<int>(state.range(0));
  uLongf outLen = 0;
  for (auto _ : state) {
    // compress2 overwrites outLen with the length it produced, so the room is reset each pass.
    outLen = out.size();
    if (compress2(out.data(), &outLen, data.data(), data.size(), level) != Z_OK) state.SkipWithError("zlib failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCompressSize);
  state.counters["ratio"] = static_cast<double>(outLen) / kCompressSize;
}
BENCHMARK(BM_ZlibCompressDirect)->Arg(1)->Arg(6)->Arg(9);

void BM_DecompressBuffer(benchmark::State& state) {
  std::vector<uint8_t> data = SampleData(kCompressSize);
  // Packed once, at level 6, outside the loop. Only decompression is timed.
  TByteBuffer packed = CompressBuffer(data.data(), data.size(), 6);
  for (auto _ : state) {
    // MaxBlobDecompressedBytes is the limit handed to DecompressBuffer for the output size.
    TByteBuffer out = DecompressBuffer(packed.data(), packed.size(), MaxBlobDecompressedBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCompressSize);
}
BENCHMARK(BM_DecompressBuffer);

void BM_ZlibUncompressDirect(benchmark::State& state) {
  std::vector<uint8_t> data = SampleData(kCompressSize);
  TByteBuffer packed = CompressBuffer(data.data(), data.size(), 6);
  // zlib alone knows nothing of the size; give it exactly the room it needs, its best case.
  std::vector<uint8_t> out(kCompressSize);
  for (auto _ : state) {
    // uncompress overwrites outLen with the bytes it wrote, so the room is reset each pass.
    uLongf outLen = out.size();
    if (uncompress(out.data(), &outLen, packed.data(), packed.size()) != Z_OK) state.SkipWithError("zlib failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCompressSize);
}
BENCHMARK(BM_ZlibUncompressDirect);

}  // namespace

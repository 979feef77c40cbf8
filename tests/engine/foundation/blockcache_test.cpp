// The block cache over a file double that counts its system calls: read-ahead runs, MRU order,
// coalesced flushes, dirty data kept through failed writes and through transactions.
#include "engine/foundation/blockcache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "engine/foundation/filetable.h"
#include "tests/engine/foundation/file_test_support.h"

using namespace trelsa;
using filetest::RaisedCode;
using filetest::TCountingFile;

namespace {

constexpr int32_t BlockSize = 100;
constexpr int64_t HeaderSize = 50;

class TFakeTable : public IBufferTable {
 public:
  bool GetIsRemote() const override { return false; }
  bool GetWrittenTo() const override { return WrittenTo; }
  void SetWrittenTo(bool value) override { WrittenTo = value; }
  bool GetInTransaction() const override { return InTransaction; }
  bool GetForceBufferFlush() const override { return false; }
  std::string GetTableName() const override { return "fake"; }
  std::string GetDatabaseName() const override { return "db"; }
  bool WrittenTo = false;
  bool InTransaction = false;
};

class TFakeCursor : public IBufferCursor {
 public:
  bool GetStrictChangeDetection() const override { return Strict; }
  bool ReadLockForBuffer() override {
    ++ReadLocks;
    return ChangeDetected;
  }
  int32_t GetReadAheadCount(int32_t, unsigned) const override { return ReadAhead; }
  bool Strict = true;
  bool ChangeDetected = false;
  int ReadLocks = 0;
  int32_t ReadAhead = 4;
};

// A file kind with 100-byte blocks after a 50-byte header; block n's bytes all hold n % 256.
class TTestFile : public TBufferedFile {
 public:
  using TBufferedFile::TBufferedFile;
  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(this); }
  [[noreturn]] void RaiseBuffersCorrupt() override { RaiseFileError(8962, GetTableName(), "db"); }
  void CheckFileFull() override {
    if (BlocksUsed >= MaxBlocks) RaiseFileError(9479, GetTableName());
  }
  void IncIOBlocksUsed() override { ++BlocksUsed; }
  int32_t GetMaxBufferCount() override { return MaxBuffers; }
  int32_t GetReadAheadBufferCount() override { return std::max(1, MaxBuffers / 4); }
  int32_t GetIOBlockSize() override { return BlockSize; }
  int32_t GetBufferSize() override { return BufferBytes; }
  int64_t GetHeaderSize() override { return HeaderSize; }
  int32_t GetIOBlocksUsed() override { return BlocksUsed; }
  int32_t GetLastUpdateStamp() override { return 0; }
  int32_t GetMRUBuffers() override { return 4; }
  int32_t GetBufferExpand() override { return 8; }
  int32_t GetReadAheadCount(IBufferCursor* cursor, uint8_t direction) override {
    return cursor->GetReadAheadCount(1, direction);
  }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void UpdateHeaderStamp() override {}
  void CheckHeader() override {}
  bool RepairHeader(IBufferCursor*, bool) override { return true; }
  bool CheckForChanges() override { return false; }

  int32_t BlocksUsed = 0;
  int32_t MaxBlocks = 1000000;
  int32_t MaxBuffers = 64;
  int32_t BufferBytes = BlockSize;  // a kind may cache fewer bytes than its blocks take on disk
};

std::string UniqueName() {
  static std::atomic<int> counter{0};
  return "cache/test" + std::to_string(counter++) + ".dat";
}

class BlockCache : public filetest::EngineTest {
 protected:
  // A cache over a file double holding blocksOnDisk blocks (and the header).
  void Open(int32_t blocksOnDisk, bool exclusive, int32_t maxBuffers = 64) {
    FName = UniqueName();
    auto file = std::make_unique<TCountingFile>(FName);
    Disk = file.get();
    GetFileTable().AddFile(std::move(file));
    bool marked = false, readOnly = false;
    TBaseFile* base = nullptr;
    const int32_t h = GetFileTable().OpenFile(FName, true, base, marked, readOnly, false, false, false);
    std::vector<uint8_t> bytes(static_cast<size_t>(HeaderSize), 0xFF);
    for (int32_t n = 1; n <= blocksOnDisk; ++n) bytes.insert(bytes.end(), BlockSize, static_cast<uint8_t>(n));
    Disk->Write(h, bytes.data(), static_cast<int32_t>(bytes.size()));
    GetFileTable().CloseFile(Disk, true, h);

    File = std::make_unique<TTestFile>(&Table);
    File->SetInMemory(true);
    File->SetFileName(FName);
    File->SetExclusive(exclusive);
    File->MaxBuffers = maxBuffers;
    File->BlocksUsed = blocksOnDisk;
    File->OpenFile();
    File->InitializeBuffers();
    Disk->ResetCounts();
  }
  void TearDown() override {
    File.reset();
    GetFileTable().DeleteFile(FName, true);
  }
  TBuffer* Get(int32_t n, uint8_t direction = dirForward, bool readAhead = true) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(File->GetBuffer(&Cursor, 0, n, readAhead, direction, buffer));
    return buffer;
  }
  // Gets block n, fills it with value and releases it dirty.
  void Dirty(int32_t n, uint8_t value) {
    TBuffer* buffer = Get(n, dirNone, false);
    std::vector<uint8_t> bytes(BlockSize, value);
    buffer->CopyBuffer(bytes.data());
    File->PutBuffer(buffer);
  }
  uint8_t OnDisk(int32_t n) {
    TBaseFile* base = File->GetBaseFile();
    const int32_t h = File->GetHandle();
    base->Seek(h, HeaderSize + static_cast<int64_t>(n - 1) * BlockSize, soFromBeginning);
    uint8_t b = 0;
    base->Read(h, &b, 1);
    return b;
  }

  TFakeTable Table;
  TFakeCursor Cursor;
  std::unique_ptr<TTestFile> File;
  TCountingFile* Disk = nullptr;
  std::string FName;
};

TEST_F(BlockCache, NewBlockAtTheEndIsZeroFilledWithoutARead) {
  Open(5, false);
  TBuffer* buffer = Get(6);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->GetNumber(), 6);
  EXPECT_EQ(buffer->GetData()[0], 0);
  EXPECT_EQ(File->BlocksUsed, 6);
  EXPECT_EQ(File->GetCacheHits(), 1);
  EXPECT_EQ(Disk->Reads, 0);
  File->PutBuffer(buffer);
}

TEST_F(BlockCache, ForwardMissReadsTheRunInOneRead) {
  Open(20, false);
  TBuffer* ten = Get(10);
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(ten->GetData()[0], 10);
  EXPECT_EQ(Disk->Reads, 1);
  EXPECT_EQ(Disk->ReadPositions[0], HeaderSize + 9 * BlockSize);
  EXPECT_EQ(Disk->ReadSizes[0], 4 * BlockSize);
  EXPECT_EQ(File->GetMRUOrder(), std::vector<int32_t>({10, 11, 12, 13}));
  File->PutBuffer(ten);
  TBuffer* eleven = Get(11);
  EXPECT_EQ(eleven->GetData()[0], 11);
  EXPECT_EQ(Disk->Reads, 1);
  EXPECT_EQ(File->GetCacheHits(), 1);
  EXPECT_EQ(File->GetCacheMisses(), 1);
  File->PutBuffer(eleven);
  // The run stops at the last block of the file.
  Get(19);
  EXPECT_EQ(Disk->ReadSizes.back(), 2 * BlockSize);
}

TEST_F(BlockCache, ReadAheadLeavesACachedDirtyBlockAlone) {
  Open(20, false);
  Dirty(12, 0xAB);
  File->PutBuffer(Get(10));
  TBuffer* twelve = Get(12);
  EXPECT_EQ(twelve->GetData()[0], 0xAB);
  EXPECT_TRUE(twelve->GetIsDirty());
  File->PutBuffer(twelve);
}

TEST_F(BlockCache, BackwardMissNeverReadsBelowBlockOne) {
  Open(20, false);
  TBuffer* two = Get(2, dirBackward);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->GetData()[0], 2);
  ASSERT_EQ(Disk->Reads, 1);
  EXPECT_EQ(Disk->ReadPositions[0], HeaderSize);  // block 1, not the header
  EXPECT_EQ(Disk->ReadSizes[0], 2 * BlockSize);
  EXPECT_EQ(File->GetMRUOrder(), std::vector<int32_t>({2, 1}));
  File->PutBuffer(two);
  // Further up the run ends at the requested block.
  TBuffer* nine = Get(9, dirBackward);
  EXPECT_EQ(Disk->ReadPositions[1], HeaderSize + 5 * BlockSize);
  EXPECT_EQ(Disk->ReadSizes[1], 4 * BlockSize);
  EXPECT_EQ(nine->GetData()[0], 9);
  File->PutBuffer(nine);
}

TEST_F(BlockCache, ExclusiveFlushWritesRunsInBlockOrder) {
  Open(20, true);
  for (int32_t n : {9, 7, 5, 6}) Dirty(n, static_cast<uint8_t>(100 + n));
  EXPECT_TRUE(File->FlushBuffers());
  ASSERT_EQ(Disk->Writes, 2);
  EXPECT_EQ(Disk->WritePositions, std::vector<int64_t>({HeaderSize + 4 * BlockSize, HeaderSize + 8 * BlockSize}));
  EXPECT_EQ(Disk->WriteSizes, std::vector<int32_t>({3 * BlockSize, BlockSize}));
  for (int32_t n : {5, 6, 7, 9}) EXPECT_EQ(OnDisk(n), 100 + n);
  EXPECT_EQ(OnDisk(8), 8);
  EXPECT_FALSE(File->FlushBuffers());
  EXPECT_TRUE(Table.WrittenTo);
}

// The flush reuses its I/O buffer from run to run: a block whose buffer holds fewer bytes than the
// block goes to disk with zeros after them, never with bytes of a block written before.
TEST_F(BlockCache, FlushedBlocksCarryNoBytesOfEarlierRuns) {
  Open(0, true);
  Dirty(1, 0xAA);
  Dirty(2, 0xAA);
  ASSERT_TRUE(File->FlushBuffers());
  File->BufferBytes = 60;
  for (int32_t n : {3, 4}) {
    TBuffer* buffer = Get(n, dirNone, false);
    ASSERT_EQ(buffer->GetSize(), 60);
    std::fill_n(buffer->GetData(), 60, static_cast<uint8_t>(0x30 + n));
    buffer->SetIsDirty(true);
    File->PutBuffer(buffer);
  }
  ASSERT_TRUE(File->FlushBuffers());
  ASSERT_EQ(Disk->WriteSizes.back(), 2 * BlockSize);
  TBaseFile* base = File->GetBaseFile();
  std::vector<uint8_t> bytes(2 * BlockSize);
  base->Seek(File->GetHandle(), HeaderSize + 2 * BlockSize, soFromBeginning);
  ASSERT_EQ(base->Read(File->GetHandle(), bytes.data(), 2 * BlockSize), 2 * BlockSize);
  for (int32_t i = 0; i < 2 * BlockSize; ++i) {
    const uint8_t expected = i % BlockSize < 60 ? static_cast<uint8_t>(0x33 + i / BlockSize) : 0;
    ASSERT_EQ(bytes[static_cast<size_t>(i)], expected) << "byte " << i;
  }
}

TEST_F(BlockCache, SharedFlushWritesInReleaseOrder) {
  Open(20, false);
  for (int32_t n : {7, 5, 6}) Dirty(n, static_cast<uint8_t>(200 + n));
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(Disk->WritePositions, std::vector<int64_t>({HeaderSize + 6 * BlockSize, HeaderSize + 4 * BlockSize}));
  EXPECT_EQ(Disk->WriteSizes, std::vector<int32_t>({BlockSize, 2 * BlockSize}));
}

TEST_F(BlockCache, FlushDuringAReadAheadDoesNotRefillWithOlderBytes) {
  Open(20, true, 4);
  for (int32_t n : {11, 1, 2, 3}) Dirty(n, static_cast<uint8_t>(0xB0 + n));
  // The miss on 10 reads 10..13; making room flushes the dirty blocks, 11 among them, whose bytes
  // in the read buffer are older than the cache's, and then evicts block 11 (now the least
  // recently used clean buffer) before the read-ahead reaches it.
  TBuffer* ten = Get(10);
  EXPECT_EQ(ten->GetData()[0], 10);
  File->PutBuffer(ten);
  EXPECT_GE(Disk->Writes, 1);
  TBuffer* eleven = Get(11);
  EXPECT_EQ(eleven->GetData()[0], 0xBB);
  EXPECT_FALSE(eleven->GetReadFlag());
  File->PutBuffer(eleven);
  EXPECT_EQ(OnDisk(11), 0xBB);
}

TEST_F(BlockCache, FailedWriteRaisesAndKeepsTheDataDirty) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    Open(20, exclusive);
    Dirty(3, 0x33);
    Dirty(8, 0x88);
    Disk->FailWrites = true;
    EXPECT_EQ(RaisedCode([&] { File->FlushBuffers(); }), 9218);
    TBuffer* three = Get(3, dirNone, false);
    EXPECT_TRUE(three->GetIsDirty());
    File->PutBuffer(three);
    // The disk has room again: the next flush writes what the failed one could not.
    Disk->FailWrites = false;
    EXPECT_TRUE(File->FlushBuffers());
    EXPECT_EQ(OnDisk(3), 0x33);
    EXPECT_EQ(OnDisk(8), 0x88);
    EXPECT_FALSE(File->FlushBuffers());
    TearDown();
  }
}

TEST_F(BlockCache, ShortWriteOfALaterRunKeepsOnlyTheUnwrittenBlocksListed) {
  Open(20, false);
  Dirty(2, 0x22);
  Dirty(9, 0x99);
  Disk->FailFromWrite = 1;  // block 2's run is written, block 9's fails
  EXPECT_EQ(RaisedCode([&] { File->FlushBuffers(); }), 9218);
  EXPECT_EQ(File->GetWriteListCount(), 1);
  EXPECT_EQ(OnDisk(2), 0x22);
  EXPECT_EQ(OnDisk(9), 9);
  Disk->FailFromWrite = -1;
  Disk->ResetCounts();
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(Disk->Writes, 1);
  EXPECT_EQ(OnDisk(9), 0x99);
}

TEST_F(BlockCache, ExclusiveFileInATransactionGrowsInsteadOfWriting) {
  Open(0, true, 4);
  Table.InTransaction = true;
  for (int32_t n = 1; n <= 12; ++n) Dirty(n, static_cast<uint8_t>(n + 40));
  EXPECT_EQ(Disk->Writes, 0);
  EXPECT_GE(File->GetBufferLimit(), 12);
  File->AdjustBuffers();  // nothing reusable: nothing is written or dropped
  EXPECT_EQ(Disk->Writes, 0);
  EXPECT_EQ(File->GetBufferCount(), 12);
  // Commit: the table flushes.
  Table.InTransaction = false;
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(Disk->Writes, 1);
  for (int32_t n = 1; n <= 12; ++n) EXPECT_EQ(OnDisk(n), n + 40);
  File->AdjustBuffers();
  EXPECT_EQ(File->GetBufferCount(), 4);

  // Outside a transaction a full cache makes room by writing.
  for (int32_t n = 13; n <= 20; ++n) Dirty(n, 1);
  EXPECT_GT(Disk->Writes, 1);
}

TEST_F(BlockCache, ShortReadIsAnErrorUnlessThisTableAloneWroteTheBlocks) {
  Open(10, false);
  File->BlocksUsed = 14;  // the header claims blocks the file does not hold
  TBuffer* buffer = nullptr;
  EXPECT_EQ(RaisedCode([&] { File->GetBuffer(&Cursor, 0, 9, true, dirForward, buffer); }), 9217);
  EXPECT_EQ(buffer, nullptr);
  Table.WrittenTo = true;
  Table.InTransaction = true;
  TBuffer* nine = Get(9);
  EXPECT_EQ(nine->GetData()[0], 9);
  EXPECT_EQ(File->GetBufferCount(), 2);  // blocks 9 and 10: what the file holds
  File->PutBuffer(nine);
  // A block the file does not hold at all is still corrupt, not a silent zero block.
  EXPECT_EQ(RaisedCode([&] { File->GetBuffer(&Cursor, 0, 12, false, dirNone, buffer); }), 8962);
}

TEST_F(BlockCache, MissTakesTheReadLockUnlessDetectionIsStrict) {
  Open(20, false);
  Cursor.Strict = false;
  Cursor.ChangeDetected = true;
  TBuffer* buffer = reinterpret_cast<TBuffer*>(1);
  EXPECT_FALSE(File->GetBuffer(&Cursor, 0, 5, true, dirForward, buffer));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(Cursor.ReadLocks, 1);
  EXPECT_EQ(Disk->Reads, 0);
  Cursor.ChangeDetected = false;
  File->PutBuffer(Get(5));
  EXPECT_EQ(Cursor.ReadLocks, 2);
  File->PutBuffer(Get(5));  // a hit asks nothing
  EXPECT_EQ(Cursor.ReadLocks, 2);
  Cursor.Strict = true;
  File->PutBuffer(Get(15));
  EXPECT_EQ(Cursor.ReadLocks, 2);
}

TEST_F(BlockCache, ReuseTakesTheLeastRecentlyUsedCleanBuffer) {
  Open(100, true, 4);
  Cursor.ReadAhead = 1;
  for (int32_t n : {1, 2, 3, 4}) File->PutBuffer(Get(n));
  File->PutBuffer(Get(1));  // block 1 becomes the most recent
  File->PutBuffer(Get(50));
  EXPECT_EQ(File->GetMRUOrder(), std::vector<int32_t>({50, 1, 4, 3}));
  EXPECT_EQ(File->GetBufferCount(), 4);

  File->SetBufferAll(true);
  File->PutBuffer(Get(60));
  EXPECT_EQ(File->GetBufferCount(), 5);
  EXPECT_EQ(File->GetBufferLimit(), 12);
}

TEST_F(BlockCache, BlockZeroAndAFullFileRaiseTheKindsErrors) {
  Open(3, false);
  TBuffer* buffer = nullptr;
  EXPECT_EQ(RaisedCode([&] { File->GetBuffer(&Cursor, 0, 0, false, dirNone, buffer); }), 8962);
  File->MaxBlocks = 3;
  EXPECT_EQ(RaisedCode([&] { File->GetBuffer(&Cursor, 0, 4, false, dirNone, buffer); }), 9479);
  EXPECT_EQ(File->BlocksUsed, 3);
  EXPECT_EQ(File->GetBufferCount(), 0);
}

TEST_F(BlockCache, ReuseFollowsRecencyNotReleaseOrWriteOrder) {
  Open(100, true, 4);
  Cursor.ReadAhead = 1;
  // Block 1 is fetched first and released last: it is still the least recently used.
  TBuffer* one = Get(1);
  for (int32_t n : {2, 3, 4}) File->PutBuffer(Get(n));
  File->PutBuffer(one);
  File->PutBuffer(Get(50));
  EXPECT_EQ(File->GetMRUOrder(), std::vector<int32_t>({50, 4, 3, 2}));
  // A buffer in use is passed over, and taken once released.
  TBuffer* two = Get(2);
  for (int32_t n : {60, 61, 62, 63}) File->PutBuffer(Get(n));
  EXPECT_EQ(File->GetMRUOrder(), std::vector<int32_t>({63, 62, 61, 2}));
  File->PutBuffer(two);
  File->PutBuffer(Get(64));
  EXPECT_EQ(File->GetMRUOrder(), std::vector<int32_t>({64, 63, 62, 61}));

  // Blocks made clean by a flush (written in block order) are reused in recency order.
  TearDown();
  Open(100, true, 4);
  Cursor.ReadAhead = 1;
  for (int32_t n : {3, 1, 4, 2}) Dirty(n, static_cast<uint8_t>(n + 10));
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(Disk->Writes, 1);
  File->PutBuffer(Get(50));
  EXPECT_EQ(File->GetMRUOrder(), std::vector<int32_t>({50, 2, 4, 1}));
  File->PutBuffer(Get(51));
  EXPECT_EQ(File->GetMRUOrder(), std::vector<int32_t>({51, 50, 2, 4}));
}

// A clean buffer keeps its place among the reusable ones while it is in use: one that is changed
// in use, or still held, must be passed over by every reuse until it is written and released.
TEST_F(BlockCache, BuffersChangedOrHeldAfterAHitAreNeverReusedUnderTheirData) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(testing::Message() << "exclusive " << exclusive);
    Open(100, exclusive, 4);
    Cursor.ReadAhead = 1;
    for (int32_t n : {1, 2, 3, 4}) File->PutBuffer(Get(n));
    Dirty(1, 0x55);               // a hit, changed: the oldest clean buffer became dirty
    TBuffer* held = Get(2);       // a hit, held across the misses below
    for (int32_t n = 50; n < 60; ++n) File->PutBuffer(Get(n));
    ASSERT_EQ(held->GetNumber(), 2);
    EXPECT_EQ(held->GetData()[0], 2);
    File->PutBuffer(held);
    TBuffer* one = Get(1);
    EXPECT_EQ(one->GetData()[0], 0x55);
    File->PutBuffer(one);
    File->FlushBuffers();
    EXPECT_EQ(OnDisk(1), 0x55);
    TearDown();
  }
}

TEST_F(BlockCache, ExclusiveFlushLeavesBlocksInUseForALaterFlush) {
  Open(20, true);
  TBuffer* held = Get(6, dirNone, false);
  Dirty(6, 0x66);  // released dirty, but still held
  Dirty(7, 0x77);
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(Disk->WritePositions, std::vector<int64_t>({HeaderSize + 6 * BlockSize}));
  EXPECT_EQ(OnDisk(6), 6);
  EXPECT_TRUE(held->GetIsDirty());
  File->PutBuffer(held);
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(OnDisk(6), 0x66);
  EXPECT_FALSE(File->FlushBuffers());
}

TEST_F(BlockCache, SharedWriteListNamingABufferTwiceFlushesAndReusesIt) {
  Open(30, false, 11);
  // Block 3 is held twice and released dirty by one holder; the other re-initializes it (as an
  // undo does), which clears its write flag, so its release lists it a second time.
  TBuffer* first = Get(3, dirNone, false);
  TBuffer* second = Get(3, dirNone, false);
  std::vector<uint8_t> bytes(BlockSize, 0x3C);
  second->CopyBuffer(bytes.data());
  File->PutBuffer(second);
  first->Initialize(0);
  bytes.assign(BlockSize, 0x3D);
  first->CopyBuffer(bytes.data());
  File->PutBuffer(first);
  for (int32_t n : {1, 2, 4, 5, 6, 7, 8, 9, 10}) Dirty(n, static_cast<uint8_t>(n + 100));
  EXPECT_EQ(File->GetWriteListCount(), 11);
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(Disk->WriteSizes, std::vector<int32_t>({BlockSize, BlockSize, 2 * BlockSize, 7 * BlockSize}));
  EXPECT_EQ(OnDisk(3), 0x3D);
  EXPECT_EQ(OnDisk(10), 110);
  // Each written buffer is reusable once, the least recently used (block 3) first.
  for (int32_t n = 11; n <= 14; ++n) File->PutBuffer(Get(n, dirNone, false));
  EXPECT_EQ(File->GetMRUOrder(), std::vector<int32_t>({14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4}));
}

TEST_F(BlockCache, TransfersMakeNoSeek) {
  Open(20, false);
  File->PutBuffer(Get(10));  // a read-ahead miss
  Dirty(3, 0x33);
  Dirty(4, 0x44);
  EXPECT_TRUE(File->FlushBuffers());
  EXPECT_EQ(Disk->Reads, 3);
  EXPECT_EQ(Disk->Writes, 1);
  File->ClearHeader();
  EXPECT_EQ(Disk->GetFileSize(), HeaderSize);
  EXPECT_EQ(Disk->Seeks, 0);
}

// Random reads (with and without read-ahead, both ways), changes, appends, buffers held across
// other fetches, flushes and budget adjustments, checked against a model of the file's blocks.
TEST_F(BlockCache, RandomAccessKeepsEveryBlockRightAtSmallAndLargeBudgets) {
  struct Case {
    bool exclusive;
    int32_t maxBuffers;
  };
  for (const Case c : {Case{false, 6}, Case{false, 2000}, Case{true, 6}, Case{true, 2000}}) {
    SCOPED_TRACE(testing::Message() << "exclusive " << c.exclusive << ", budget " << c.maxBuffers);
    constexpr int32_t kBlocks = 600;
    Open(kBlocks, c.exclusive, c.maxBuffers);
    // An exclusive table has written what it appends; a shared one writes through.
    Table.WrittenTo = c.exclusive;
    std::vector<uint8_t> model(1, 0);
    for (int32_t n = 1; n <= kBlocks; ++n) model.push_back(static_cast<uint8_t>(n));
    std::mt19937 random(1234);
    auto pick = [&random](int32_t low, int32_t high) {
      return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    auto expectBlock = [&model](const TBuffer* buffer, int32_t n) {
      ASSERT_NE(buffer, nullptr);
      ASSERT_EQ(buffer->GetNumber(), n);
      ASSERT_EQ(buffer->GetData()[0], model[static_cast<size_t>(n)]) << "block " << n;
      ASSERT_EQ(buffer->GetData()[BlockSize - 1], model[static_cast<size_t>(n)]) << "block " << n;
    };
    std::vector<TBuffer*> held;
    for (int step = 0; step < 5000; ++step) {
      const int32_t used = File->BlocksUsed;
      const int op = pick(0, 99);
      if (op < 50) {
        const int32_t n = pick(1, used);
        Cursor.ReadAhead = pick(0, 1) == 0 ? 1 : 16;
        const uint8_t direction = static_cast<uint8_t>(pick(0, 2));
        TBuffer* buffer = Get(n, direction, pick(0, 3) != 0);
        expectBlock(buffer, n);
        File->PutBuffer(buffer);
      } else if (op < 75) {
        const int32_t n = pick(1, used);
        // Held blocks are only read, as a cursor's pages are.
        if (std::find_if(held.begin(), held.end(), [n](TBuffer* b) { return b->GetNumber() == n; }) != held.end()) {
          continue;
        }
        const auto value = static_cast<uint8_t>(pick(0, 255));
        Dirty(n, value);
        model[static_cast<size_t>(n)] = value;
      } else if (op < 80) {
        const auto value = static_cast<uint8_t>(pick(0, 255));
        Dirty(used + 1, value);
        model.push_back(value);
        if (!c.exclusive) {
          EXPECT_TRUE(File->FlushBuffers());
        }
      } else if (op < 88) {
        if (held.size() < 3) {
          const int32_t n = pick(1, used);
          held.push_back(Get(n, dirNone, false));
          expectBlock(held.back(), n);
        } else {
          // A held buffer is never reused under its holder.
          for (TBuffer* buffer : held) {
            expectBlock(buffer, buffer->GetNumber());
            File->PutBuffer(buffer);
          }
          held.clear();
        }
      } else if (op < 97) {
        File->FlushBuffers();
      } else {
        File->AdjustBuffers();
      }
      if (HasFatalFailure()) return;
    }
    for (TBuffer* buffer : held) File->PutBuffer(buffer);
    File->FlushBuffers();
    EXPECT_EQ(File->GetWriteListCount(), 0);

    const std::vector<int32_t> order = File->GetMRUOrder();
    EXPECT_EQ(static_cast<int32_t>(order.size()), File->GetBufferCount());
    EXPECT_EQ(std::set<int32_t>(order.begin(), order.end()).size(), order.size());
    // Outside a transaction an exclusive cache makes room by writing instead of growing.
    if (c.exclusive) {
      EXPECT_EQ(File->GetBufferLimit(), c.maxBuffers);
    }
    const int32_t blocks = File->BlocksUsed;
    ASSERT_EQ(Disk->GetFileSize(), HeaderSize + int64_t{blocks} * BlockSize);
    std::vector<uint8_t> bytes(BlockSize);
    for (int32_t n = 1; n <= blocks; ++n) {
      ASSERT_EQ(Disk->ReadAt(File->GetHandle(), HeaderSize + int64_t{n - 1} * BlockSize, bytes.data(), BlockSize),
                BlockSize);
      ASSERT_EQ(bytes, std::vector<uint8_t>(BlockSize, model[static_cast<size_t>(n)])) << "block " << n;
    }
    TearDown();
  }
}

// ---- Passes through windows ----

// Copies block n for a pass; the first byte of the copy, or -1 when GetBuffer must answer, -2 when
// a change was detected.
int PassByte(TBufferedFile& file, IBufferCursor& cursor, int32_t n, uint8_t direction = dirForward) {
  std::vector<uint8_t> copy(BlockSize, 0xEE);
  switch (file.CopyPassBlock(&cursor, n, direction, copy.data(), copy.size())) {
    case TBufferedFile::pcCopied: return copy[0];
    case TBufferedFile::pcChanged: return -2;
    default: return -1;
  }
}

TEST_F(BlockCache, APassReadsEachRunOnceIntoAWindowWithoutBuffers) {
  Open(20, false);
  Cursor.ReadAhead = 8;
  for (int32_t n = 3; n <= 20; ++n) ASSERT_EQ(PassByte(*File, Cursor, n), n);
  // Runs of 8 from block 3, the last one cut at the end of the file; no buffer was made.
  EXPECT_EQ(Disk->ReadPositions, std::vector<int64_t>({HeaderSize + 2 * BlockSize, HeaderSize + 10 * BlockSize,
                                                       HeaderSize + 18 * BlockSize}));
  EXPECT_EQ(Disk->ReadSizes, std::vector<int32_t>({8 * BlockSize, 8 * BlockSize, 2 * BlockSize}));
  EXPECT_EQ(File->GetBufferCount(), 0);
  EXPECT_EQ(File->GetCacheMisses(), 3);
  EXPECT_EQ(File->GetCacheHits(), 15);
  // Backward the run ends at the block asked for and never reaches below block 1.
  Disk->ResetCounts();
  File->FreeBuffers();
  EXPECT_EQ(PassByte(*File, Cursor, 5, dirBackward), 5);
  EXPECT_EQ(PassByte(*File, Cursor, 1, dirBackward), 1);
  EXPECT_EQ(Disk->ReadPositions, std::vector<int64_t>({HeaderSize}));
  EXPECT_EQ(Disk->ReadSizes, std::vector<int32_t>({5 * BlockSize}));
}

TEST_F(BlockCache, APassLeavesCachedBlocksAndSingleReadsToTheCache) {
  Open(20, false);
  Cursor.ReadAhead = 8;
  Dirty(6, 0xAB);
  Disk->ResetCounts();
  EXPECT_EQ(PassByte(*File, Cursor, 5), 5);
  EXPECT_EQ(PassByte(*File, Cursor, 6), -1);  // cached (and dirty): GetBuffer hands out the newest
  EXPECT_EQ(PassByte(*File, Cursor, 7), 7);
  // Where the cursor asks for no read-ahead, the pass reads nothing itself.
  Cursor.ReadAhead = 1;
  EXPECT_EQ(PassByte(*File, Cursor, 15), -1);
  EXPECT_EQ(Disk->Reads, 1);
  // Change detection on a miss comes first, as GetBuffer's does; strict detection asks for none.
  Cursor.ReadAhead = 8;
  Cursor.Strict = false;
  Cursor.ChangeDetected = true;
  EXPECT_EQ(PassByte(*File, Cursor, 15), -2);
  EXPECT_EQ(Disk->Reads, 1);
  Cursor.ChangeDetected = false;
  EXPECT_EQ(PassByte(*File, Cursor, 15), 15);
  EXPECT_EQ(Cursor.ReadLocks, 2);
}

TEST_F(BlockCache, AWindowFollowsWritesOfThisProcess) {
  // The cache's own flush is taken into the window; a write to the file outside the cache, or
  // dropped buffers (another process's change detected), make the pass read again.
  Open(20, true, 32);
  Cursor.ReadAhead = 8;
  ASSERT_EQ(PassByte(*File, Cursor, 1), 1);
  Dirty(3, 0xC3);
  ASSERT_TRUE(File->FlushBuffers());
  // Block 3 leaves the cache.
  File->MaxBuffers = 0;
  File->AdjustBuffers();
  File->MaxBuffers = 32;
  ASSERT_EQ(File->GetBufferCount(), 0);
  ASSERT_EQ(PassByte(*File, Cursor, 2), 2);
  EXPECT_EQ(PassByte(*File, Cursor, 3), 0xC3);
  const int reads = Disk->Reads;
  EXPECT_EQ(PassByte(*File, Cursor, 4), 4);
  EXPECT_EQ(Disk->Reads, reads);

  // A record written straight to the file, outside the cache (as whole-table jobs write).
  const std::vector<uint8_t> bytes(BlockSize, 0xD5);
  ASSERT_EQ(File->GetBaseFile()->WriteAt(File->GetHandle(), HeaderSize + 4 * BlockSize, bytes.data(), BlockSize),
            BlockSize);
  EXPECT_EQ(PassByte(*File, Cursor, 5), 0xD5);
  EXPECT_EQ(Disk->Reads, reads + 1);

  File->FreeBuffers();
  EXPECT_EQ(PassByte(*File, Cursor, 6), 6);
  EXPECT_EQ(Disk->Reads, reads + 2);
}

TEST_F(BlockCache, WindowsOfSeveralPassesStayApart) {
  Open(100, false);
  Cursor.ReadAhead = 8;
  TFakeCursor second;
  second.ReadAhead = 8;
  // Two passes in step over two parts of the file read each run once.
  for (int32_t i = 0; i < 16; ++i) {
    ASSERT_EQ(PassByte(*File, Cursor, 1 + i), 1 + i);
    ASSERT_EQ(PassByte(*File, second, 51 + i), 51 + i);
  }
  EXPECT_EQ(Disk->Reads, 4);
}

TEST_F(BlockCache, ASingleCopyReadsTheBlockAloneWithoutABuffer) {
  Open(20, false);
  std::vector<uint8_t> copy(BlockSize);
  ASSERT_EQ(File->CopyBlock(&Cursor, 9, copy.data(), copy.size()), TBufferedFile::pcCopied);
  EXPECT_EQ(copy[0], 9);
  EXPECT_EQ(copy[BlockSize - 1], 9);
  EXPECT_EQ(Disk->ReadSizes, std::vector<int32_t>({BlockSize}));
  EXPECT_EQ(File->GetBufferCount(), 0);
  // Cached blocks and blocks past the file's end go to GetBuffer.
  Dirty(4, 0x44);
  EXPECT_EQ(File->CopyBlock(&Cursor, 4, copy.data(), copy.size()), TBufferedFile::pcUseGetBuffer);
  EXPECT_EQ(File->CopyBlock(&Cursor, 21, copy.data(), copy.size()), TBufferedFile::pcUseGetBuffer);
  Cursor.Strict = false;
  Cursor.ChangeDetected = true;
  EXPECT_EQ(File->CopyBlock(&Cursor, 10, copy.data(), copy.size()), TBufferedFile::pcChanged);
}

TEST(BlockNumberMap, AgreesWithAnOrderedMapThroughGrowthAndRemovals) {
  TBlockNumberMap map;
  std::map<int32_t, TBuffer*> model;
  std::mt19937 random(7);
  // A narrow range keeps probe runs crowded and wrapping; a wide one makes the table grow.
  for (int32_t range : {40, 5000}) {
    std::uniform_int_distribution<int32_t> number(1, range);
    for (int i = 0; i < 20000; ++i) {
      const int32_t n = number(random);
      auto* value = reinterpret_cast<TBuffer*>(static_cast<uintptr_t>(n) * 16);
      if (random() % 3 == 0) {
        ASSERT_EQ(map.Erase(n), model.erase(n) == 1) << n;
      } else if (model.count(n) == 0) {
        map.Insert(n, value);
        model[n] = value;
      }
      ASSERT_EQ(map.Size(), model.size());
      if (i % 251 == 0) {
        for (int32_t k = 1; k <= range + 1; ++k) {
          auto it = model.find(k);
          ASSERT_EQ(map.Find(k), it == model.end() ? nullptr : it->second) << k;
        }
      }
    }
    map.Clear();
    model.clear();
    EXPECT_EQ(map.Find(1), nullptr);
    EXPECT_EQ(map.Size(), 0u);
  }
  EXPECT_EQ(map.Find(0), nullptr);
  EXPECT_EQ(map.Find(-5), nullptr);
  EXPECT_FALSE(map.Erase(0));
}

}  // namespace

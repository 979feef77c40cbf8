// Shared file objects: memory chunks and sizes, the in-process lock list, and disk files whose
// locks exclude both other sessions of this process and other descriptors.
#include "engine/foundation/sharedfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/foundation/oslayer.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;

namespace {

TEST(MemoryFile, WriteOnePastFirstChunkAllocatesTwoChunksAndReadStopsAtSize) {
  TMemoryFile file("mem/a.dat");
  const int32_t h = file.CreateNew();
  ASSERT_EQ(h, 1);
  const uint8_t one = 0x5A;
  ASSERT_EQ(file.Seek(h, 65536, soFromBeginning), 65536);
  ASSERT_EQ(file.Write(h, &one, 1), 1);
  EXPECT_EQ(file.GetChunkCount(), 2u);
  EXPECT_EQ(file.GetFileBufferSize(), 131072);
  EXPECT_EQ(file.GetFileSize(), 65537);

  uint8_t buf[10];
  std::fill(std::begin(buf), std::end(buf), 0xEE);
  file.Seek(h, 65530, soFromBeginning);
  ASSERT_EQ(file.Read(h, buf, 10), 7);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[i], 0) << i;  // the gap reads as zeros
  EXPECT_EQ(buf[6], 0x5A);
  EXPECT_EQ(buf[7], 0xEE);  // nothing copied past the count
}

TEST(MemoryFile, ZeroByteWriteSetsSizeToPositionAndKeepsChunks) {
  TMemoryFile file("mem/b.dat");
  const int32_t h = file.CreateNew();
  std::vector<uint8_t> data(1000, 7);
  ASSERT_EQ(file.Write(h, data.data(), 1000), 1000);

  file.Seek(h, 100, soFromBeginning);
  EXPECT_EQ(file.Write(h, nullptr, 0), 0);
  EXPECT_EQ(file.GetFileSize(), 100);
  EXPECT_EQ(file.GetChunkCount(), 1u);

  // From the end: a negative distance moves back, as for a disk file.
  ASSERT_EQ(file.Write(h, data.data(), 900), 900);
  ASSERT_EQ(file.GetFileSize(), 1000);
  EXPECT_EQ(file.Seek(h, -4, soFromEnd), 996);
  file.Write(h, nullptr, 0);
  EXPECT_EQ(file.GetFileSize(), 996);
}

TEST(MemoryFile, HandlesKeepTheirOwnPositionsAndUnknownHandlesDoNothing) {
  TMemoryFile file("mem/c.dat");
  const int32_t h1 = file.CreateNew();
  const int32_t h2 = file.Open();
  EXPECT_EQ(h2, 2);
  EXPECT_EQ(file.GetUseCount(), 2);
  const char text[] = "abcdef";
  file.Write(h1, text, 6);
  char out[3] = {};
  EXPECT_EQ(file.Read(h2, out, 3), 3);
  EXPECT_EQ(std::string(out, 3), "abc");
  EXPECT_EQ(file.Seek(h1, 0, soFromCurrent), 6);
  EXPECT_EQ(file.Read(99, out, 3), 0);
  EXPECT_EQ(file.Write(99, text, 3), 0);
  EXPECT_EQ(file.Seek(99, 5, soFromBeginning), 0);
  file.Close(99);
  EXPECT_EQ(file.GetUseCount(), 2);
  file.Close(h2);
  EXPECT_EQ(file.GetUseCount(), 1);
  EXPECT_EQ(file.Open(), 3);  // numbers are never reused
}

TEST(MemoryFile, WriteThatWouldPassThirtyTwoBitsFails) {
  TMemoryFile file("mem/d.dat");
  const int32_t h = file.CreateNew();
  file.Seek(h, int64_t{1} << 40, soFromBeginning);
  const uint8_t b = 1;
  EXPECT_EQ(file.Write(h, &b, 1), -1);
  EXPECT_EQ(file.GetFileSize(), 0);
  EXPECT_EQ(file.GetChunkCount(), 0u);
}

TEST(InProcessLocks, RangesConflictByOverlapAndStartOffset) {
  TMemoryFile file("mem/locks.dat");
  ASSERT_TRUE(file.Lock(100, 10));  // bytes 100..109
  struct Case {
    int64_t offset;
    int64_t length;
    bool taken;
  };
  const Case cases[] = {{109, 1, false}, {95, 6, false}, {90, 100, false},
                        {110, 1, true},  {99, 1, true},  {100, 1, false},
                        {100, 10, false}, {100, 1000, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(file.Lock(c.offset, c.length), c.taken) << c.offset << "+" << c.length;
  }
  // Unlock finds a lock by its start only.
  EXPECT_FALSE(file.Unlock(105, 1));
  EXPECT_FALSE(file.Lock(105, 1));
  EXPECT_TRUE(file.Unlock(100, 999));
  EXPECT_TRUE(file.Lock(105, 1));
}

std::string MakeFile(const testsupport::TempDir& dir, const std::string& name, const std::string& content) {
  const std::string path = dir.File(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(PhysicalFile, TwoHandlesShareOneDescriptorUntilTheLastClose) {
  testsupport::TempDir dir;
  TPhysicalFile file(MakeFile(dir, "t.dat", "0123456789"));
  const int32_t h1 = file.Open();
  const int32_t h2 = file.Open();
  ASSERT_GT(h1, 0);
  ASSERT_GT(h2, 0);
  EXPECT_FALSE(file.GetReadOnly());
  file.Close(h2);
  char out[4] = {};
  file.Seek(h1, 2, soFromBeginning);
  EXPECT_EQ(file.Read(h1, out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "2345");
  EXPECT_EQ(file.GetFileSize(), 10);
  file.Close(h1);
  EXPECT_EQ(file.Read(h1, out, 4), -1);  // the descriptor is gone
}

// The process-wide limit of a spill file's held bytes, set for one test.
class THeldBytesLimit {
 public:
  explicit THeldBytesLimit(int64_t value) : FOld(TSpillFile::GetHeldBytesLimit()) {
    TSpillFile::SetHeldBytesLimit(value);
  }
  ~THeldBytesLimit() { TSpillFile::SetHeldBytesLimit(FOld); }

 private:
  int64_t FOld;
};

// Every kind keeps one contract for transfers at a position and for the end of the file.
TEST(SharedFile, TransfersAtAPositionMoveNoPosition) {
  testsupport::TempDir dir;
  // An exclusively opened disk file transfers through a mapping of it. A temporary file holds its
  // bytes in memory, and moves them to disk part way when its limit is small.
  enum { kMemory, kDisk, kExclusiveDisk, kHeld, kMoving };
  const char* names[] = {"memory", "disk", "exclusive disk", "held", "moving to disk"};
  for (int kind : {kMemory, kDisk, kExclusiveDisk, kHeld, kMoving}) {
    const bool memory = kind == kMemory;
    const bool spill = kind == kHeld || kind == kMoving;
    SCOPED_TRACE(names[kind]);
    const THeldBytesLimit limit(kind == kMoving ? 12 : 1 << 20);
    const std::string path = dir.Path().string() + "/at" + std::to_string(kind) + ".dat";
    std::unique_ptr<TBaseFile> file;
    if (memory) {
      file = std::make_unique<TMemoryFile>("mem/at.dat");
    } else if (spill) {
      file = std::make_unique<TSpillFile>(path);
      file->SetTemporary(true);
    } else {
      file = std::make_unique<TPhysicalFile>(MakeFile(dir, "at" + std::to_string(kind) + ".dat", ""));
      file->SetExclusive(kind == kExclusiveDisk);
    }
    const int32_t h = memory || spill ? file->CreateNew() : file->Open();
    ASSERT_GT(h, 0);
    ASSERT_EQ(file->Write(h, "0123456789", 10), 10);
    ASSERT_EQ(file->Seek(h, 3, soFromBeginning), 3);
    EXPECT_EQ(file->WriteAt(h, 8, "AB", 2), 2);
    EXPECT_EQ(file->WriteAt(h, 14, "Z", 1), 1);  // past the end: the gap reads as zeros
    char out[16] = {};
    EXPECT_EQ(file->ReadAt(h, 6, out, 16), 9);  // short only at the end
    EXPECT_EQ(std::string(out, 9), std::string("67AB") + std::string(4, '\0') + "Z");
    EXPECT_EQ(file->ReadAt(h, 15, out, 1), 0);
    EXPECT_EQ(file->ReadAt(h, -1, out, 1), -1);
    EXPECT_EQ(file->WriteAt(h, -1, out, 1), -1);
    EXPECT_EQ(file->Seek(h, 0, soFromCurrent), 3);
    EXPECT_EQ(file->Read(h, out, 2), 2);
    EXPECT_EQ(std::string(out, 2), "34");

    // Cut and grown again, the file reads zeros where its old bytes were.
    EXPECT_EQ(file->SetSize(h, 4), 0);
    EXPECT_EQ(file->GetFileSize(), 4);
    EXPECT_EQ(file->WriteAt(h, 12, "Q", 1), 1);
    EXPECT_EQ(file->ReadAt(h, 0, out, 16), 13);
    EXPECT_EQ(std::string(out, 13), std::string("0123") + std::string(8, '\0') + "Q");
    EXPECT_EQ(file->SetSize(h, -1), -1);
    // A write of nothing still ends the file at the position.
    EXPECT_EQ(file->Seek(h, -2, soFromEnd), 11);
    EXPECT_EQ(file->Write(h, nullptr, 0), 0);
    EXPECT_EQ(file->GetFileSize(), 11);
    if (!memory) {
      // As lseek: no position before the start, and the position stays where it was.
      EXPECT_EQ(file->Seek(h, -12, soFromEnd), -1);
      EXPECT_EQ(file->Seek(h, 0, soFromCurrent), 11);
    }
    if (spill) {
      EXPECT_EQ(static_cast<TSpillFile&>(*file).GetOnDisk(), kind == kMoving);
      EXPECT_EQ(std::filesystem::file_size(path), kind == kMoving ? 11u : 0u);
    }
    file->Close(h);
    if (spill) {
      EXPECT_EQ(file->Delete(), 0);
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

// A temporary file holds its bytes in memory until a write would take it past the limit: then
// every byte written so far goes to the disk file, with the position where it was, and it is a
// disk file from then on. The file is there (empty) from the start, and gone at the close.
TEST(SpillFile, HoldsItsBytesUntilTheyPassTheLimitThenMovesThemToDisk) {
  testsupport::TempDir dir;
  const THeldBytesLimit limit(4005);
  const std::string path = dir.Path().string() + "/held.dat";
  TSpillFile file(path);
  file.SetTemporary(true);
  const int32_t h = file.CreateNew();
  ASSERT_GT(h, 0);
  const int32_t second = file.Open();
  ASSERT_GT(second, 0);
  const std::string first(4000, 'a');
  ASSERT_EQ(file.WriteAt(h, 0, first.data(), 4000), 4000);
  ASSERT_EQ(file.Seek(second, 100, soFromBeginning), 100);
  EXPECT_TRUE(file.Lock(10, 5));
  EXPECT_FALSE(file.Lock(12, 1));
  EXPECT_TRUE(file.GetReadsCopyMemory());
  EXPECT_TRUE(file.Flush(h));
  EXPECT_FALSE(file.GetOnDisk());
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // Another process finds the name taken, as it would with the bytes on disk.
  EXPECT_LT(CreateDiskFile(path, true, false), 0);

  ASSERT_EQ(file.WriteAt(h, 4000, "0123456789", 10), 10);
  EXPECT_TRUE(file.GetOnDisk());
  std::ifstream in(path, std::ios::binary);
  const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(onDisk, first + "0123456789");
  // The shared position went with the bytes, and the lock taken before is given back.
  char out[4] = {};
  ASSERT_EQ(file.Read(h, out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "aaaa");
  EXPECT_EQ(file.Seek(h, 0, soFromCurrent), 104);
  EXPECT_TRUE(file.Unlock(10, 5));
  EXPECT_TRUE(file.Lock(12, 1));
  EXPECT_TRUE(file.Unlock(12, 1));
  file.Close(second);
  file.Close(h);
  EXPECT_EQ(file.Delete(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The bytes are on disk from the start where the name must be free now, and go there first where
// the file is renamed; a file that outlives its close keeps its bytes on disk; a file that cannot
// be made fails at once; and a move whose writes fail fails the write and keeps every byte held.
TEST(SpillFile, MakesTheDiskFileWhenItMustAndKeepsItsBytesWhenItCannot) {
  testsupport::TempDir dir;
  const THeldBytesLimit limit(64);
  const std::string base = dir.Path().string() + "/";
  {
    TSpillFile taken(MakeFile(dir, "taken.dat", "old"));
    taken.SetTemporary(true);
    taken.SetMustNotExist(true);
    EXPECT_LT(taken.CreateNew(), 0);
    TSpillFile fresh(base + "fresh.dat");
    fresh.SetTemporary(true);
    fresh.SetMustNotExist(true);
    const int32_t h = fresh.CreateNew();
    ASSERT_GT(h, 0);
    EXPECT_TRUE(fresh.GetOnDisk());
    EXPECT_TRUE(std::filesystem::exists(base + "fresh.dat"));
    fresh.Close(h);
  }
  {
    TSpillFile renamed(base + "before.dat");
    renamed.SetTemporary(true);
    const int32_t h = renamed.CreateNew();
    ASSERT_EQ(renamed.Write(h, "kept", 4), 4);
    EXPECT_EQ(renamed.Rename(base + "after.dat"), 0);
    EXPECT_TRUE(renamed.GetOnDisk());
    EXPECT_FALSE(std::filesystem::exists(base + "before.dat"));
    EXPECT_EQ(std::filesystem::file_size(base + "after.dat"), 4u);
    renamed.Close(h);
  }
  {
    TSpillFile lasting(base + "lasting.dat");
    const int32_t h = lasting.CreateNew();
    ASSERT_EQ(lasting.Write(h, "stays", 5), 5);
    EXPECT_EQ(std::filesystem::file_size(base + "lasting.dat"), 0u);
    lasting.Close(h);
    EXPECT_EQ(std::filesystem::file_size(base + "lasting.dat"), 5u);
  }
  {
    TSpillFile homeless(base + "missing/dir.dat");
    homeless.SetTemporary(true);
    EXPECT_LT(homeless.CreateNew(), 0);
    EXPECT_EQ(errno, ENOENT);
  }
  {
    // Writes past the second byte fail (EFBIG) while this file size limit stands: the three held
    // bytes cannot move.
    struct TFileSizeLimit {
      rlimit Old{};
      void (*OldHandler)(int) = nullptr;
      TFileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &Old);
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = Old;
        small.rlim_cur = 2;
        ::setrlimit(RLIMIT_FSIZE, &small);
      }
      ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
      }
    };
    TSpillFile full(base + "full.dat");
    full.SetTemporary(true);
    const int32_t h = full.CreateNew();
    ASSERT_GT(h, 0);
    ASSERT_EQ(full.WriteAt(h, 0, "abc", 3), 3);
    const std::string big(100, 'x');
    {
      const TFileSizeLimit limitOnFiles;
      EXPECT_EQ(full.WriteAt(h, 3, big.data(), 100), -1);
    }
    EXPECT_FALSE(full.GetOnDisk());
    char out[4] = {};
    EXPECT_EQ(full.ReadAt(h, 0, out, 4), 3);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(full.GetFileSize(), 3);
    // With room again the move goes through.
    EXPECT_EQ(full.WriteAt(h, 3, big.data(), 100), 100);
    EXPECT_TRUE(full.GetOnDisk());
    EXPECT_EQ(std::filesystem::file_size(base + "full.dat"), 103u);
    full.Close(h);
  }
}

// Past its first few transfers an open reads through a mapping of the file, and writes in place
// through it while it holds the file exclusively. Either way the file holds every byte at once
// (another descriptor reads them), growth and shrinking by another descriptor are seen, and bytes
// cut away behind the object's back give short reads and growing writes as the read and write
// calls would, never a fault.
TEST(PhysicalFile, TransfersPastTheFirstFewGoThroughAMappingOfTheFile) {
  testsupport::TempDir dir;
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    const std::string path = MakeFile(dir, exclusive ? "x.dat" : "s.dat", std::string(4096, 'a'));
    TPhysicalFile file(path);
    file.SetExclusive(exclusive);
    const int32_t h = file.Open();
    ASSERT_GT(h, 0);
    const int outside = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(outside, 0);
    auto outsideRead = [&](int64_t at, size_t n) {
      std::string bytes(n, '\0');
      bytes.resize(static_cast<size_t>(std::max<ssize_t>(0, ::pread(outside, bytes.data(), n, at))));
      return bytes;
    };

    char out[8] = {};
    // Reads are calls into the system until the mapping stands (an open for a few reads, a
    // statement's, never maps the file).
    EXPECT_FALSE(file.GetReadsCopyMemory());
    for (int i = 0; i < 40; ++i) ASSERT_EQ(file.ReadAt(h, i, out, 1), 1);
    EXPECT_FALSE(file.GetReadsCopyMemory());
    for (int i = 40; i < 100; ++i) ASSERT_EQ(file.ReadAt(h, i, out, 1), 1);
    EXPECT_TRUE(file.GetReadsCopyMemory());
    EXPECT_EQ(file.WriteAt(h, 100, "bcde", 4), 4);
    EXPECT_EQ(outsideRead(100, 4), "bcde");
    ASSERT_EQ(::pwrite(outside, "XY", 2, 200), 2);
    ASSERT_EQ(file.ReadAt(h, 199, out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "aXYa");
    // Well past the first mapping's reach: the writes grow the file, the reads remap it.
    const std::string block(65536, 'z');
    for (int64_t at = 4096; at < (3 << 20); at += static_cast<int64_t>(block.size())) {
      ASSERT_EQ(file.WriteAt(h, at, block.data(), static_cast<int32_t>(block.size())), 65536);
    }
    EXPECT_EQ(file.GetFileSize(), 4096 + 48 * 65536);
    EXPECT_EQ(file.WriteAt(h, (3 << 20) - 8, "12345678", 8), 8);
    ASSERT_EQ(file.ReadAt(h, (3 << 20) - 8, out, 8), 8);
    EXPECT_EQ(std::string(out, 8), "12345678");
    EXPECT_EQ(outsideRead((3 << 20) - 8, 8), "12345678");
    ASSERT_EQ(file.ReadAt(h, 98, out, 8), 8);
    EXPECT_EQ(std::string(out, 8), "aabcdeaa");
    // Grown by the other descriptor.
    ASSERT_EQ(::pwrite(outside, "more", 4, (3 << 20) + 8192), 4);
    ASSERT_EQ(file.ReadAt(h, (3 << 20) + 8190, out, 8), 6);
    EXPECT_EQ(std::string(out, 6), std::string(2, '\0') + "more");

    // Cut behind the object's back: what lay past the new end reads as the end of the file, and a
    // write there grows the file again.
    ASSERT_EQ(::ftruncate(outside, 8192), 0);
    EXPECT_EQ(file.ReadAt(h, 1 << 20, out, 8), 0);
    EXPECT_EQ(file.ReadAt(h, 8188, out, 8), 4);
    EXPECT_EQ(file.WriteAt(h, 12288, "tail", 4), 4);
    EXPECT_EQ(outsideRead(12288, 8), "tail");
    ASSERT_EQ(file.ReadAt(h, 12286, out, 8), 6);
    EXPECT_EQ(std::string(out, 6), std::string(2, '\0') + "tail");
    ::close(outside);

    // Cut through the object, the file is read as it now is.
    EXPECT_EQ(file.SetSize(h, 102), 0);
    EXPECT_FALSE(file.GetReadsCopyMemory());  // the cut dropped the mapping
    EXPECT_EQ(file.ReadAt(h, 98, out, 8), 4);
    EXPECT_EQ(std::string(out, 4), "aabc");
    file.Close(h);
    EXPECT_FALSE(file.GetReadsCopyMemory());
  }
}

TEST(PhysicalFile, OpensShareOnePositionThatFailedSeeksLeaveAlone) {
  testsupport::TempDir dir;
  TPhysicalFile file(MakeFile(dir, "p.dat", "0123456789"));
  const int32_t h1 = file.Open();
  const int32_t h2 = file.Open();
  ASSERT_EQ(file.Seek(h1, 4, soFromBeginning), 4);
  EXPECT_EQ(file.Seek(h2, 0, soFromCurrent), 4);
  EXPECT_EQ(file.Seek(h2, -5, soFromBeginning), -1);
  EXPECT_EQ(file.Seek(h2, 1, 7), -1);
  char out[2] = {};
  EXPECT_EQ(file.Read(h2, out, 2), 2);
  EXPECT_EQ(std::string(out, 2), "45");
  EXPECT_EQ(file.Seek(h1, -3, soFromEnd), 7);
  file.Close(h1);
  file.Close(h2);
  // A new descriptor starts at the beginning.
  const int32_t h3 = file.Open();
  EXPECT_EQ(file.Seek(h3, 0, soFromCurrent), 0);
  file.Close(h3);
}

TEST(PhysicalFile, ReadOnlyAttributeGivesAReadOnlyObject) {
  testsupport::TempDir dir;
  const std::string path = MakeFile(dir, "ro.dat", "abc");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TPhysicalFile file(path);
  ASSERT_GT(file.Open(), 0);
  EXPECT_TRUE(file.GetReadOnly());
  EXPECT_TRUE(file.GetMarkedReadOnly());
}

TEST(PhysicalFile, MissingFileGivesNoEntry) {
  testsupport::TempDir dir;
  TPhysicalFile file(dir.File("none.dat"));
  EXPECT_EQ(file.Open(), -11010);
  EXPECT_EQ(file.GetUseCount(), 0);
}

TEST(PhysicalFile, LocksExcludeSessionsOfThisProcessAndOtherDescriptors) {
  testsupport::TempDir dir;
  const std::string path = MakeFile(dir, "l.dat", "x");
  TPhysicalFile mine(path);
  ASSERT_GT(mine.Open(), 0);
  ASSERT_GT(mine.Open(), 0);  // a second session of this process shares the object
  ASSERT_TRUE(mine.Lock(4294901760LL, 65535));
  EXPECT_FALSE(mine.Lock(4294901760LL + 10, 1));  // the in-process list refuses it

  // Another object stands for another process: its own descriptor meets the OS lock.
  TPhysicalFile other(path);
  ASSERT_GT(other.Open(), 0);
  EXPECT_FALSE(other.Lock(4294901760LL + 10, 1));
  EXPECT_TRUE(other.Lock(4294901760LL - 1, 1));
  EXPECT_TRUE(mine.Unlock(4294901760LL, 0));
  EXPECT_TRUE(other.Lock(4294901760LL + 10, 1));
  // A lock the OS refused leaves nothing in the in-process list.
  EXPECT_FALSE(mine.Lock(4294901760LL + 10, 1));
  EXPECT_TRUE(other.Unlock(4294901760LL + 10, 1));
  EXPECT_TRUE(mine.Lock(4294901760LL + 10, 1));
}

}  // namespace

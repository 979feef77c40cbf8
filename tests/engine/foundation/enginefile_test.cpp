// The engine file: failures raised with the file's name, short reads and writes, length-prefixed
// texts, sizes that leave the position alone, and copies through the process's file table.
#include "engine/foundation/enginefile.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/foundation/filetable.h"
#include "tests/engine/foundation/file_test_support.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using filetest::RaisedCode;

namespace {

class EngineFile : public filetest::EngineTest {};

// Sixteen bytes are written, and a ten-byte read from position 11 finds only five, "BCDEF". A
// strict read raises, while a tolerant read returns the count it got.
TEST_F(EngineFile, ShortReadRaisesUnlessTolerated) {
  TEngineFile file;
  file.SetInMemory(true);
  file.SetFileName("ef/short.dat");
  file.CreateFile();
  const char text[] = "0123456789ABCDEF";
  file.Write(text, 16);
  file.Seek(11, soFromBeginning);
  char out[10];
  EXPECT_EQ(RaisedCode([&] { file.Read(out, 10, false); }), 9217);
  file.Seek(11, soFromBeginning);
  EXPECT_EQ(file.Read(out, 10, true), 5);
  EXPECT_EQ(std::string(out, 5), "BCDEF");
  file.CloseFile();
  file.DeleteFile();
}

TEST_F(EngineFile, TransfersAtAPositionRaiseAsReadAndWriteDo) {
  // The counting file is added to the file table under this name before CreateFile. Its short
  // writes then make the engine file raise, so raw lets the test control the object the engine
  // file uses.
  auto counting = std::make_unique<filetest::TCountingFile>("ef/at.dat");
  filetest::TCountingFile* raw = counting.get();
  ASSERT_TRUE(GetFileTable().AddFile(std::move(counting)));
  TEngineFile file;
  file.SetInMemory(true);
  file.SetFileName("ef/at.dat");
  file.CreateFile();
  file.WriteAt(0, "0123456789ABCDEF", 16);
  char out[10];
  EXPECT_EQ(RaisedCode([&] { file.ReadAt(11, out, 10, false); }), 9217);
  EXPECT_EQ(file.ReadAt(11, out, 10, true), 5);
  EXPECT_EQ(std::string(out, 5), "BCDEF");
  // A failed read is never a short count the caller may accept.
  EXPECT_EQ(RaisedCode([&] { file.ReadAt(-1, out, 1, true); }), 9217);
  // A positional write that comes up short raises the same code as a failed Write.
  raw->ShortWrites = true;
  EXPECT_EQ(RaisedCode([&] { file.WriteAt(2, "abcd", 4); }), 9218);
  raw->ShortWrites = false;
  file.SetSize(4);
  EXPECT_EQ(RaisedCode([&] { file.SetSize(-1); }), 9218);
  // Neither positional transfers nor SetSize seek, so the position stays 0, and the failed
  // SetSize(-1) leaves the size at 4.
  EXPECT_EQ(raw->Seeks, 0);
  EXPECT_EQ(file.GetPos(), 0);
  EXPECT_EQ(file.GetSize(), 4);
  file.CloseFile();
  file.DeleteFile();
}

// WriteString stores a length byte and at most 255 characters, so 300 x's become 256 bytes and
// read back as 255.
TEST_F(EngineFile, StringsCarryAtMost255Characters) {
  TEngineFile file;
  file.SetInMemory(true);
  file.SetFileName("ef/strings.dat");
  file.CreateFile();
  file.WriteString(std::string(300, 'x'));
  EXPECT_EQ(file.GetSize(), 256);
  EXPECT_EQ(file.GetPos(), 256);  // GetSize left the position alone
  file.Seek(0, soFromBeginning);
  std::string back;
  EXPECT_EQ(file.ReadString(back, false), 255);
  EXPECT_EQ(back, std::string(255, 'x'));
  file.Seek(0, soFromBeginning);
  // The length byte says 5 but only "ab" follows. A strict ReadString raises, and a tolerant one
  // returns the 2 characters present.
  file.Write("\x05" "ab", 3);
  file.Write(nullptr, 0);  // cut after "ab"
  file.Seek(0, soFromBeginning);
  EXPECT_EQ(RaisedCode([&] { file.ReadString(back, false); }), 9217);
  file.Seek(0, soFromBeginning);
  EXPECT_EQ(file.ReadString(back, true), 2);
  EXPECT_EQ(back, "ab");
  file.CloseFile();
  file.DeleteFile();
}

// Opening a missing name, or one that names a directory, raises 11010 and adds nothing to the
// non-memory file count. The file stays closed, so reads and writes raise the short-read and
// short-write codes and a region lock is refused.
TEST_F(EngineFile, MissingFileRaisesNoEntryWithoutTouchingTheTable) {
  testsupport::TempDir dir;
  TEngineFile file;
  file.SetFileName(dir.File("missing.adt"));
  const size_t before = GetFileTable().GetFileCount(false);
  EXPECT_EQ(RaisedCode([&] { file.OpenFile(); }), 11010);
  EXPECT_FALSE(file.GetIsOpen());
  EXPECT_EQ(GetFileTable().GetFileCount(false), before);
  // A directory under the name is no file either.
  TEngineFile folder;
  folder.SetFileName(dir.Path().string());
  EXPECT_EQ(RaisedCode([&] { folder.OpenFile(); }), 11010);
  EXPECT_EQ(GetFileTable().GetFileCount(false), before);
  char c;
  EXPECT_EQ(RaisedCode([&] { file.Read(&c, 1, true); }), 9217);
  EXPECT_EQ(RaisedCode([&] { file.Write(&c, 1); }), 9218);
  EXPECT_FALSE(file.LockRegion(0, 1, true));
}

// Once short writes are on, Write raises. A second engine file that creates the same in-memory
// name while the first still holds it raises 11013.
TEST_F(EngineFile, FailedWriteRaisesAndInUseCreateRaises) {
  auto counting = std::make_unique<filetest::TCountingFile>("ef/failing.dat");
  filetest::TCountingFile* raw = counting.get();
  ASSERT_TRUE(GetFileTable().AddFile(std::move(counting)));
  TEngineFile file;
  file.SetInMemory(true);
  file.SetFileName("ef/failing.dat");
  file.CreateFile();
  raw->ShortWrites = true;
  EXPECT_EQ(RaisedCode([&] { file.Write("abcd", 4); }), 9218);
  TEngineFile second;
  second.SetInMemory(true);
  second.SetFileName("ef/failing.dat");
  EXPECT_EQ(RaisedCode([&] { second.CreateFile(); }), 11013);
  file.CloseFile();
  file.DeleteFile();
}

TEST_F(EngineFile, CopyToAndFromDiskFilesThroughTheTable) {
  testsupport::TempDir dir;
  TEngineFile source;
  source.SetFileName(dir.File("src.adt"));
  source.CreateFile();
  // The bytes follow i * 7 % 251, a pattern 251 bytes long, so a chunk copied to a wrong offset
  // differs unless the shift is a multiple of 251.
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  source.Write(data.data(), static_cast<int32_t>(data.size()));
  source.CopyToFile(dir.File("src.bak"), 6, nullptr, nullptr, 10);

  TEngineFile restored;
  restored.SetFileName(dir.File("restored.adt"));
  restored.CreateFile();
  restored.CopyFromFile(dir.File("src.bak"), nullptr, nullptr, 10);
  EXPECT_EQ(restored.GetSize(), 100000);
  std::string back(100000, '\0');
  restored.Seek(0, soFromBeginning);
  restored.Read(back.data(), 100000, false);
  EXPECT_EQ(back, data);
  // A missing backup raises the same code as opening a missing file.
  EXPECT_EQ(RaisedCode([&] { restored.CopyFromFile(dir.File("none.bak"), nullptr, nullptr, 10); }), 11010);
  source.CloseFile();
  restored.CloseFile();
  // The copies closed their own handles; the objects left behind are freed by the table's reset
  // in the engine, and deleting through the table frees them here.
  TEngineFile bak;
  bak.SetFileName(dir.File("src.bak"));
  bak.DeleteFile();
  EXPECT_FALSE(bak.Exists());
}

// Each thread has its own open of the disk file. The guard holds the section across each seek and
// read, so the other thread cannot move the shared position between them.
TEST_F(EngineFile, SeekAndReadPairsOfTwoThreadsDoNotInterleave) {
  testsupport::TempDir dir;
  const std::string name = dir.File("shared.dat");
  {
    TEngineFile writer;
    writer.SetFileName(name);
    writer.CreateFile();
    for (int32_t i = 0; i < 4096; ++i) writer.Write(&i, 4);
  }
  // Two opens of one disk file share one OS position: each pair holds the file's section.
  auto reader = [&name](int32_t start, int32_t& mismatches) {
    TEngineFile file;
    file.SetFileName(name);
    file.OpenFile();
    for (int32_t round = 0; round < 2000; ++round) {
      // Stepping by 7 from slots 0 and 2048 visits 2000 distinct slots per thread, since 7 shares
      // no factor with 4096, and each slot should hold its own index.
      const int32_t index = (start + round * 7) % 4096;
      int32_t value = -1;
      {
        TFileSectionGuard section(file);
        file.Seek(int64_t{index} * 4, soFromBeginning);
        file.Read(&value, 4, false);
      }
      if (value != index) ++mismatches;
    }
  };
  int32_t first = 0, second = 0;
  std::thread a(reader, 0, std::ref(first));
  std::thread b(reader, 2048, std::ref(second));
  a.join();
  b.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

// Two writers, two positional readers and one section reader share the file, with no section
// around the positional transfers. Every write stores a slot's own index, so the content never
// changes value.
TEST_F(EngineFile, TransfersAtAPositionOfSeveralThreadsNeedNoSection) {
  testsupport::TempDir dir;
  const std::string name = dir.File("positional.dat");
  constexpr int32_t kSlots = 4096;
  {
    TEngineFile writer;
    writer.SetFileName(name);
    writer.CreateFile();
    for (int32_t i = 0; i < kSlots; ++i) writer.Write(&i, 4);
  }
  // Writers rewrite their own halves in place; readers check slots at random positions, one of
  // them with seek-and-read pairs under the section. A transfer that landed elsewhere, or moved
  // the shared position under a pair, shows as a slot holding another index.
  auto worker = [&name](int kind, uint32_t seed, int32_t& mismatches) {
    TEngineFile file;
    file.SetFileName(name);
    file.OpenFile();
    std::mt19937 random(seed);
    for (int32_t round = 0; round < 3000; ++round) {
      const auto index = static_cast<int32_t>(random() % kSlots);
      int32_t value = -1;
      if (kind == 0) {
        // Each writer keeps to its own half, chosen by the parity of its seed. Index 7 becomes
        // slot 7 for seed 1 and slot 6 for seed 2.
        const int32_t own = index / 2 * 2 + static_cast<int32_t>(seed % 2);
        file.WriteAt(int64_t{own} * 4, &own, 4);
        continue;
      }
      if (kind == 1) {
        file.ReadAt(int64_t{index} * 4, &value, 4, false);
      } else {
        TFileSectionGuard section(file);
        file.Seek(int64_t{index} * 4, soFromBeginning);
        file.Read(&value, 4, false);
      }
      if (value != index) ++mismatches;
    }
  };
  int32_t counts[5] = {};
  std::vector<std::thread> threads;
  const int kinds[5] = {0, 0, 1, 1, 2};
  // Thread i gets seed i + 1 and its own mismatch counter, so the writers get seeds 1 and 2.
  for (int i = 0; i < 5; ++i) threads.emplace_back(worker, kinds[i], static_cast<uint32_t>(i + 1), std::ref(counts[i]));
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(counts[i], 0) << "thread " << i;
}

}  // namespace

// Copy streams: plain and compressed copies round-trip, stored copies are skipped exactly, and
// damaged, truncated or oversized input and short writes are errors, never a complete copy.
#include "engine/foundation/copystream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/foundation/compress.h"
#include "engine/foundation/md5.h"
#include "tests/engine/foundation/file_test_support.h"

using namespace trelsa;
using filetest::TCountingFile;

namespace {

// Each test below builds its own TFileTable, so no file outlives its test.
class CopyStream : public filetest::EngineTest {};

// Mostly a repeating i % 13 run with every seventh byte taken from a linear congruential step, so
// the data compresses without being trivial; the same n always gives the same bytes.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>((i % 7 == 0) ? (x >> 16) : i % 13);
  }
  return bytes;
}

// A memory file of the table, open, with its handle.
struct TOpenFile {
  TBaseFile* File = nullptr;
  int32_t Handle = 0;
};

// CreateFile fills f.File through its reference argument and returns the handle; the content is
// written without a rewind, so a later write appends to it, as the backup tests rely on.
TOpenFile Create(TFileTable& table, const std::string& name, const std::vector<uint8_t>& content = {}) {
  TOpenFile f;
  f.Handle = table.CreateFile(name, true, f.File, false, false);
  if (!content.empty()) f.File->Write(f.Handle, content.data(), static_cast<int32_t>(content.size()));
  return f;
}

// The counting file is added under the name first, so Create opens that object and the tests can
// cast File back to TCountingFile.
TOpenFile CreateCounting(TFileTable& table, const std::string& name, const std::vector<uint8_t>& content = {}) {
  table.AddFile(std::make_unique<TCountingFile>(name));
  return Create(table, name, content);
}

std::vector<uint8_t> Contents(TBaseFile* file, int32_t handle) {
  // The buffer is sized from GetFileSize and the handle rewound first, so the whole file is read
  // whatever the position was, and the handle is left at the end.
  std::vector<uint8_t> bytes(static_cast<size_t>(file->GetFileSize()));
  file->Seek(handle, 0, soFromBeginning);
  file->Read(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

std::vector<uint8_t> ContentsOf(TFileTable& table, const std::string& name) {
  TBaseFile* file = nullptr;
  bool marked = false, readOnly = false;
  // The file is opened by name and closed again, so it is free for the next open or delete in the
  // test.
  const int32_t h = table.OpenFile(name, true, file, marked, readOnly, false, false, false);
  std::vector<uint8_t> bytes = Contents(file, h);
  table.CloseFile(file, true, h);
  return bytes;
}

// Appends each reported percent to the vector passed as clientData and always returns true.
bool RecordProgress(void* clientData, const std::string&, uint16_t percent) {
  static_cast<std::vector<uint16_t>*>(clientData)->push_back(percent);
  return true;
}

TEST_F(CopyStream, PlainAndCompressedCopiesRoundTrip) {
  // Level 0 stores the bytes as they are; level 6 writes the marked compressed form checked below.
  for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE(static_cast<int>(level));
    TFileTable table;
    const std::vector<uint8_t> source = Pattern(150000);
    TOpenFile from = Create(table, "m/src.dat", source);
    std::vector<uint16_t> progress;
    ASSERT_EQ(CopyToFile(table, from.File, from.Handle, true, "m/copy.dat", level, &progress,
                         RecordProgress, 10), 0);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    const std::vector<uint8_t> stored = ContentsOf(table, "m/copy.dat");
    if (level == 0) {
      EXPECT_EQ(stored, source);
    } else {
      // A compressed copy starts with the 16-byte MD5 digest of "TRELSA_COMP" as its marker, then
      // one byte holding the level.
      uint8_t marker[16];
      MD5DigestToBytes(MD5String("TRELSA_COMP"), marker);
      ASSERT_GT(stored.size(), 17u);
      EXPECT_EQ(std::memcmp(stored.data(), marker, 16), 0);
      EXPECT_EQ(stored[16], 6);
    }
    TOpenFile back = Create(table, "m/back.dat");
    // No level is passed when reading back, yet both the plain and the compressed copy come back
    // equal to the source.
    ASSERT_EQ(CopyFromFile(table, back.File, back.Handle, true, "m/copy.dat", nullptr, nullptr, 10), 0);
    EXPECT_EQ(Contents(back.File, back.Handle), source);
    // The source was opened and closed by the copy: it stays in the table, free again.
    EXPECT_TRUE(table.FileExists("m/copy.dat", true, false));
    EXPECT_EQ(table.DeleteFile("m/copy.dat", true), 0);
  }
}

// With exactly CopyTransferSize bytes, the first read fills a whole transfer, so the copy has to
// read once more to reach the end, and that read returns nothing.
TEST_F(CopyStream, ExactTransferSourceMakesTwoReadsTheSecondEmpty) {
  TFileTable table;
  TOpenFile from = CreateCounting(table, "m/exact.dat", Pattern(CopyTransferSize));
  auto* counting = static_cast<TCountingFile*>(from.File);
  // Reset after Create so that only the copy's reads are counted.
  counting->ResetCounts();
  ASSERT_EQ(CopyToFile(table, from.File, from.Handle, true, "m/exact.copy", 0, nullptr, nullptr, 1), 0);
  EXPECT_EQ(counting->Reads, 2);
  EXPECT_EQ(counting->ReadSizes.front(), static_cast<int32_t>(CopyTransferSize));
  EXPECT_EQ(ContentsOf(table, "m/exact.copy").size(), CopyTransferSize);
}

// The stream as it has always been written: the source's bytes, or the marker, the level and one
// zlib stream per 64 KB of the source, each after its length.
std::vector<uint8_t> ChunkByChunkStream(const std::vector<uint8_t>& source, uint8_t level) {
  // Level 0 is the raw bytes with no header; otherwise each 64 KiB slice is compressed on its own,
  // e.g. 150000 bytes give chunks of 65536, 65536 and 18928 bytes.
  if (level == 0) return source;
  std::vector<uint8_t> bytes(16);
  MD5DigestToBytes(MD5String("TRELSA_COMP"), bytes.data());
  bytes.push_back(level);
  for (size_t at = 0; at < source.size(); at += 65536) {
    const size_t n = std::min<size_t>(65536, source.size() - at);
    const std::vector<uint8_t> packed = CompressBuffer(source.data() + at, n, level);
    const auto L = static_cast<uint32_t>(packed.size());
    // The chunk's compressed length goes in front of it as four bytes, lowest byte first.
    for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<uint8_t>(L >> s));
    bytes.insert(bytes.end(), packed.begin(), packed.end());
  }
  return bytes;
}

// The stream sits between before and after, so a copy or skip that reads one byte too many or too
// few fails the tail check.
TEST_F(CopyStream, LargeTransfersWriteAndReadTheChunkByChunkStream) {
  // Several transfers and a last chunk that is not whole; the stream sits between other bytes.
  const std::vector<uint8_t> source = Pattern(2 * CopyTransferSize + 12345);
  const std::vector<uint8_t> before = Pattern(77), after = {1, 2, 3, 4, 5};
  for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE(static_cast<int>(level));
    TFileTable table;
    TOpenFile from = Create(table, "m/big.dat", source);
    TOpenFile backup = Create(table, "m/backup", before);
    ASSERT_EQ(CopyToHandle(from.File, from.Handle, backup.File, backup.Handle, level, nullptr, nullptr, 1), 0);
    // Writing after right away shows CopyToHandle left the backup handle at the end of the stream.
    backup.File->Write(backup.Handle, after.data(), static_cast<int32_t>(after.size()));
    std::vector<uint8_t> expected = before;
    const std::vector<uint8_t> stream = ChunkByChunkStream(source, level);
    expected.insert(expected.end(), stream.begin(), stream.end());
    expected.insert(expected.end(), after.begin(), after.end());
    ASSERT_EQ(Contents(backup.File, backup.Handle), expected);

    // Read back and skipped: either way the source is left on the bytes after the stream.
    for (bool skip : {false, true}) {
      // Both readers start at the stream's first byte and are given the source size, not the
      // stream's length.
      backup.File->Seek(backup.Handle, static_cast<int64_t>(before.size()), soFromBeginning);
      TOpenFile out = Create(table, skip ? "m/skipped" : "m/out");
      const int64_t total = static_cast<int64_t>(source.size());
      ASSERT_EQ(skip ? SkipFromHandle(backup.File, backup.Handle, total)
                     : CopyFromHandle(out.File, out.Handle, backup.File, backup.Handle, total, nullptr, nullptr, 1),
                0);
      uint8_t tail[5] = {};
      // Reading exactly the five trailing bytes proves the reader stopped at the end of the
      // stream.
      ASSERT_EQ(backup.File->Read(backup.Handle, tail, 5), 5);
      EXPECT_TRUE(std::equal(after.begin(), after.end(), tail));
      if (!skip) {
        EXPECT_EQ(Contents(out.File, out.Handle), source);
      }
    }
  }
}

// Two copies are stored back to back; skipping the first by its size must land on the second,
// which then reads back whole.
TEST_F(CopyStream, SkipLeavesTheSourceAtTheNextStoredCopy) {
  for (uint8_t level : {uint8_t{0}, uint8_t{9}}) {
    SCOPED_TRACE(static_cast<int>(level));
    TFileTable table;
    const std::vector<uint8_t> a = Pattern(70000);
    const std::vector<uint8_t> b = Pattern(1234);
    TOpenFile fa = Create(table, "m/a", a);
    TOpenFile fb = Create(table, "m/b", b);
    TOpenFile backup = Create(table, "m/backup");
    ASSERT_EQ(CopyToHandle(fa.File, fa.Handle, backup.File, backup.Handle, level, nullptr, nullptr, 1), 0);
    ASSERT_EQ(CopyToHandle(fb.File, fb.Handle, backup.File, backup.Handle, level, nullptr, nullptr, 1), 0);

    backup.File->Seek(backup.Handle, 0, soFromBeginning);
    // 70000 bytes is more than one 64 KiB chunk, so at level 9 the skip has to step over two chunk
    // lengths.
    ASSERT_EQ(SkipFromHandle(backup.File, backup.Handle, 70000), 0);
    TOpenFile out = Create(table, "m/out");
    std::vector<uint16_t> progress;
    ASSERT_EQ(CopyFromHandle(out.File, out.Handle, backup.File, backup.Handle, 1234, &progress,
                             RecordProgress, 50), 0);
    EXPECT_EQ(Contents(out.File, out.Handle), b);
    // With the 50 passed here, the 1234-byte copy reports 0 and then 100 twice.
    EXPECT_EQ(progress, std::vector<uint16_t>({0, 100, 100}));
  }
}

// Writes a stored stream by hand: marker, level, then the given chunks (length, bytes).
TOpenFile StoredStream(TFileTable& table, const std::string& name,
                       const std::vector<std::vector<uint8_t>>& chunks, const std::vector<int32_t>& lengths) {
  // Unlike ChunkByChunkStream, the stated lengths need not match the chunks, so a case can give a
  // wrong length; the level byte is always 6 and the file is rewound so a reader starts at the
  // marker.
  std::vector<uint8_t> bytes(16);
  MD5DigestToBytes(MD5String("TRELSA_COMP"), bytes.data());
  bytes.push_back(6);
  for (size_t i = 0; i < chunks.size(); ++i) {
    const auto L = static_cast<uint32_t>(lengths[i]);
    for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<uint8_t>(L >> s));
    bytes.insert(bytes.end(), chunks[i].begin(), chunks[i].end());
  }
  TOpenFile f = Create(table, name, bytes);
  f.File->Seek(f.Handle, 0, soFromBeginning);
  return f;
}

TEST_F(CopyStream, DamagedOrTruncatedStreamsAreErrors) {
  // good is 1000 bytes compressed; bomb is 200000 zeros whose compressed form is small but
  // inflates far past 64 KiB.
  const std::vector<uint8_t> good = CompressBuffer(Pattern(1000).data(), 1000, 6);
  const std::vector<uint8_t> bomb = CompressBuffer(std::vector<uint8_t>(200000, 0).data(), 200000, 9);
  // Keeping the bomb under 131072 bytes means it is refused for what it inflates to, not for its
  // stated length.
  ASSERT_LT(bomb.size(), 131072u);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<int32_t> lengths;
    int64_t total;
    int32_t result;      // the copy's result when nothing is raised
    int32_t raisedCode;  // or the engine error raised
  };
  const std::vector<uint8_t> cut(good.begin(), good.begin() + 10);
  // Framing faults come back as a result, while a chunk zlib refuses, or one that inflates past 64
  // KiB or past the total, is raised; e.g. the stated length 131073 is one above the 131072 the
  // bomb is kept under.
  const std::vector<Case> cases = {
      {"stored length above the cap", {std::vector<uint8_t>(10)}, {131073}, 1000, -12036, 0},
      {"chunk cut short", {cut}, {static_cast<int32_t>(good.size())}, 1000, -9217, 0},
      {"stream ends before its total", {good}, {static_cast<int32_t>(good.size())}, 2000, -9217, 0},
      {"a length of 0 before the total", {good, {}}, {static_cast<int32_t>(good.size()), 0}, 2000, -9217, 0},
      {"chunk inflating past 64 KB", {bomb}, {static_cast<int32_t>(bomb.size())}, 300000, 0, 15002},
      {"chunk inflating past the total", {good}, {static_cast<int32_t>(good.size())}, 500, 0, 15002},
      {"not a zlib stream", {std::vector<uint8_t>(40, 0xAB)}, {40}, 1000, 0, 15002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFileTable table;
    TOpenFile from = StoredStream(table, "m/stream", c.chunks, c.lengths);
    TOpenFile to = Create(table, "m/to");
    int32_t result = 0;
    // RaisedCode gives the code of the engine error raised by the call, or 0 when none is, so
    // result is only meaningful in the second case.
    const int32_t raised = filetest::RaisedCode([&] {
      result = CopyFromHandle(to.File, to.Handle, from.File, from.Handle, c.total, nullptr, nullptr, 1);
    });
    EXPECT_EQ(raised, c.raisedCode);
    if (c.raisedCode == 0) {
      EXPECT_EQ(result, c.result);
    }
    // Skipping reads the same stream the same way.
    from.File->Seek(from.Handle, 0, soFromBeginning);
    int32_t skipResult = 0;
    const int32_t skipRaised =
        filetest::RaisedCode([&] { skipResult = SkipFromHandle(from.File, from.Handle, c.total); });
    EXPECT_EQ(skipRaised, c.raisedCode);
    if (c.raisedCode == 0) {
      EXPECT_EQ(skipResult, c.result);
    }
  }
}

// The by-name reader must refuse the same oversized and cut chunks; the files are closed first so
// CopyFromFile can open them, and a name never created gives its own result.
TEST_F(CopyStream, WholeFileReaderRejectsOversizedAndTruncatedChunks) {
  const std::vector<uint8_t> good = CompressBuffer(Pattern(1000).data(), 1000, 6);
  TFileTable table;
  for (const TOpenFile& f :
       {StoredStream(table, "m/big", {std::vector<uint8_t>(8)}, {200000}),
        StoredStream(table, "m/cut", {std::vector<uint8_t>(good.begin(), good.begin() + 5)},
                     {static_cast<int32_t>(good.size())})}) {
    table.CloseFile(f.File, true, f.Handle);
  }
  TOpenFile to = Create(table, "m/dest");
  EXPECT_EQ(CopyFromFile(table, to.File, to.Handle, true, "m/big", nullptr, nullptr, 1), -12036);
  EXPECT_EQ(CopyFromFile(table, to.File, to.Handle, true, "m/cut", nullptr, nullptr, 1), -9217);
  EXPECT_EQ(CopyFromFile(table, to.File, to.Handle, true, "m/none", nullptr, nullptr, 1), -11010);
}

// A write that takes fewer bytes and one that fails must both give -9218, for a plain copy and for
// a level-3 compressed copy alike.
TEST_F(CopyStream, ShortOrFailedWritesAreErrors) {
  for (bool failed : {false, true}) {
    TFileTable table;
    TOpenFile from = Create(table, "m/src", Pattern(5000));
    TOpenFile to = CreateCounting(table, "m/dst");
    auto* counting = static_cast<TCountingFile*>(to.File);
    counting->ShortWrites = !failed;
    counting->FailWrites = failed;
    EXPECT_EQ(CopyToHandle(from.File, from.Handle, to.File, to.Handle, 0, nullptr, nullptr, 1), -9218);
    EXPECT_EQ(CopyToHandle(from.File, from.Handle, to.File, to.Handle, 3, nullptr, nullptr, 1), -9218);
  }
}

}  // namespace

// The three table files on disk through the engine's file layer and block cache: sizes of new files,
// records, pages and BLOB blocks written and read back through the cache, header checks of the
// result, and encryption of everything but the data header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/foundation/coding.h"
#include "tests/engine/core/tablefixtures.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using tablefixtures::ExpectCode;

namespace {

// Reads the whole file. A file that cannot be opened yields an empty vector, since the stream
// iterators then compare equal at once.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::vector<uint8_t>& bytes, size_t from, const std::string& text) {
  // The start is clamped to the vector's size, so a start past the end searches nothing and
  // returns false.
  return std::search(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())), bytes.end(),
                     text.begin(), text.end()) != bytes.end();
}

class TableFilesOnDisk : public ::testing::Test {
 protected:
  // Every test gets an initialized engine before it touches files, and each test gets a fresh
  // temporary directory.
  TableFilesOnDisk() { FScope.Engine().Initialize("trelsa.lck"); }
  TDataEngine& Engine() { return FScope.Engine(); }

  // Creates the worked table's three files, with three records, one index page and a 1000-byte
  // BLOB, all written through the cache.
  void CreateTable(const TTableCipher* cipher) {
    TDataFile data(tablefixtures::Table("people"));
    data.SetFileName(Dir.File("people.dat"));
    data.SetCipher(cipher);
    // A new data file is 4352 bytes before any record. Each record adds 128 bytes, giving 4352 + 3
    // × 128 = 4736 after three.
    tablefixtures::CreateWorkedDataFile(data, cipher, EngineSignatureDigest());
    data.InitializeBuffers();
    EXPECT_EQ(std::filesystem::file_size(Dir.File("people.dat")), 4352u);
    const TFieldDefinition* name = data.GetFieldDefinitionByPos(2);
    for (int i = 1; i <= 3; ++i) {
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(data.GetBuffer(nullptr, 0, data.GetNextFreeRecordNumber(), false, dirNone, buffer));
      auto* record = static_cast<TRecord*>(buffer);
      // IncLastRecordID hands out IDs 1, 2 and 3 in turn, which ReadTable checks against record
      // numbers 1 to 3.
      record->SetID(data.IncLastRecordID());
      std::string text = "Margaret " + std::to_string(i);
      WriteFieldValue(*name, record->Data(), record->Size(), reinterpret_cast<const uint8_t*>(text.c_str()), false,
                      false, TFieldCaseMapping(), "people");
      // The dirty flag is what lets FlushBuffers write the record. The size check after the flush
      // shows the records reached disk only then.
      record->SetIsDirty(true);
      data.IncRecordCount();
      data.PutBuffer(buffer);
    }
    EXPECT_TRUE(data.FlushBuffers());
    // The header is written after the flush so it carries the record count of 3 that ReadTable
    // expects.
    data.WriteHeader(true);
    data.CloseFile();
    EXPECT_EQ(std::filesystem::file_size(Dir.File("people.dat")), 4352u + 3 * 128);

    TIndexFile index(tablefixtures::Table("people"), 4096, cipher);
    index.SetFileName(Dir.File("people.idx"));
    index.CreateFile();
    index.AddPrimaryIndex(MakeAutoPrimaryIndex(), data.FieldDefinitions());
    TIndexDefinition text;
    CompleteTextIndexDefinition(text);
    index.SetIndexDefinition(kTextIndexPos, text);
    index.WriteHeader(true);
    index.WriteIndexDefinitions(true);
    index.InitializeBuffers();
    // Header and index definitions take 25088 bytes, and the one root page adds 4096 more.
    EXPECT_EQ(std::filesystem::file_size(Dir.File("people.idx")), 25088u);
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(index.GetBuffer(nullptr, 0, index.GetNextFreePageNumber(), false, dirNone, buffer));
    auto* page = static_cast<TPage*>(buffer);
    page->SetPageType(ptRootLeaf);
    for (int32_t id = 1; id <= 3; ++id) {
      uint8_t key[5] = {1, 0, 0, 0, 0};
      // Each key is 5 bytes, the record-ID key size: byte 1 followed by the record ID as a 32-bit
      // value.
      EncodeInt32(key + 1, id);
      int at = id - 1;
      page->InsertKey(key, at);
      page->SetRecordNumber(at, id);
    }
    // The root page number goes into the header written after the flush; ReadTable finds the page
    // only through GetRootPageNumber(0).
    index.SetRootPageNumber(0, page->GetNumber());
    index.PutBuffer(buffer);
    index.FlushBuffers();
    index.WriteHeader(true);
    index.CloseFile();
    EXPECT_EQ(std::filesystem::file_size(Dir.File("people.idx")), 25088u + 4096);

    TBlobFile blob(tablefixtures::Table("people"), 512, cipher);
    blob.SetFileName(Dir.File("people.blb"));
    blob.CreateFile();
    blob.WriteHeader(true);
    blob.InitializeBuffers();
    // The BLOB header takes one 512-byte block.
    EXPECT_EQ(std::filesystem::file_size(Dir.File("people.blb")), 512u);
    std::vector<uint8_t> value(1000, 'n');
    std::memcpy(value.data() + 600, "Private note", 12);
    // BlobChainPieces splits the 1000 bytes into per-block lengths; the size check at the end
    // shows three blocks.
    std::vector<uint16_t> pieces = BlobChainPieces(static_cast<int64_t>(value.size()), 512);
    size_t offset = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      TBuffer* b = nullptr;
      ASSERT_TRUE(blob.GetBuffer(nullptr, 0, blob.GetNextFreeBlockNumber(), false, dirNone, b));
      auto* block = static_cast<TBlock*>(b);
      // Blocks are numbered as they are taken, so the neighbours are number − 1 and number + 1.
      // Next number 0 ends the chain, and only the first block carries the total length and
      // signature.
      block->SetPrevNumber(i == 0 ? 0 : block->GetNumber() - 1);
      block->SetNextNumber(i + 1 < pieces.size() ? block->GetNumber() + 1 : 0);
      if (i == 0) {
        block->SetTotalLength(1000);
        block->SetSignature(1);
      }
      block->PutBlockData(0, pieces[i], value.data() + offset);
      offset += pieces[i];
      blob.PutBuffer(b);
    }
    blob.FlushBuffers();
    blob.WriteHeader(true);
    blob.CloseFile();
    EXPECT_EQ(std::filesystem::file_size(Dir.File("people.blb")), 512u + 3 * 512);
  }

  // Opens the three files again and reads everything back through the cache.
  void ReadTable(const TTableCipher* cipher) {
    TDataFile data(tablefixtures::Table("people"));
    data.SetFileName(Dir.File("people.dat"));
    // The hook hands back the test's cipher only when its digest matches the one passed in; with
    // no cipher it answers nullptr.
    data.SetVerifyDigest([cipher](const TMD5Digest& digest) -> const TTableCipher* {
      auto password = dynamic_cast<const TPasswordCipher*>(cipher);
      return password && MD5DigestsEqual(password->GetEncryptedDigest(), digest) ? cipher : nullptr;
    });
    data.OpenFile();
    EXPECT_EQ(ExpectCode([&] { data.CheckHeader(); }), 0);
    EXPECT_EQ(data.GetHeader().RecordCount, 3);
    for (int32_t r = 1; r <= 3; ++r) {
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(data.GetBuffer(nullptr, 0, r, false, dirNone, buffer));
      auto* record = static_cast<TRecord*>(buffer);
      char text[41] = {};
      EXPECT_FALSE(ReadFieldValue(*data.GetFieldDefinitionByPos(2), record->Data(), record->Size(),
                                  reinterpret_cast<uint8_t*>(text), "people"));
      EXPECT_EQ(std::string(text), "Margaret " + std::to_string(r));
      EXPECT_EQ(record->GetID(), r);
      data.PutBuffer(buffer);
    }

    // The page size and block size come from the data header, so the index and BLOB files are
    // opened with the sizes the data file recorded.
    TIndexFile index(tablefixtures::Table("people"), data.GetHeader().IndexPageSize, cipher);
    index.SetFileName(Dir.File("people.idx"));
    index.OpenFile();
    // The data file's field definitions are given to the index file before its header is checked.
    index.SetFieldDefinitions(&data.FieldDefinitions());
    EXPECT_EQ(ExpectCode([&] { index.CheckHeader(); }), 0);
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(index.GetBuffer(nullptr, 0, index.GetRootPageNumber(0), false, dirNone, buffer));
    auto* page = static_cast<TPage*>(buffer);
    // Keys were inserted at positions 0 to 2 but are read here as 1 to 3: key 2 holds record ID 2.
    ASSERT_EQ(page->GetNumberOfKeys(), 3);
    EXPECT_EQ(page->GetRecordNumber(3), 3);
    EXPECT_EQ(DecodeInt32(page->GetKey(2) + 1), 2);
    index.PutBuffer(buffer);

    TBlobFile blob(tablefixtures::Table("people"), data.GetHeader().BlobBlockSize, cipher);
    blob.SetFileName(Dir.File("people.blb"));
    blob.OpenFile();
    EXPECT_EQ(ExpectCode([&] { blob.CheckHeader(); }), 0);
    std::vector<uint8_t> value;
    int32_t next = 1;
    int32_t total = -1;
    // The chain starts at block 1 and follows next numbers. The total length comes from the first
    // block and stops the loop once that many bytes are gathered, even if a next number is still
    // set.
    while (next != 0 && (total < 0 || static_cast<int32_t>(value.size()) < total)) {
      TBuffer* b = nullptr;
      ASSERT_TRUE(blob.GetBuffer(nullptr, 0, next, false, dirNone, b));
      auto* block = static_cast<TBlock*>(b);
      if (total < 0) total = block->GetTotalLength();
      std::vector<uint8_t> piece(block->GetLength());
      block->GetBlockData(0, block->GetLength(), piece.data());
      value.insert(value.end(), piece.begin(), piece.end());
      next = block->GetNextNumber();
      blob.PutBuffer(b);
    }
    ASSERT_EQ(value.size(), 1000u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value.data()) + 600, 12), "Private note");
  }

  testsupport::TempDir Dir;

 private:
  TEngineInstanceScope FScope;
};

}  // namespace

TEST_F(TableFilesOnDisk, PlainTableRoundTripsThroughTheCache) {
  CreateTable(nullptr);
  ReadTable(nullptr);
  // Field definitions lie after byte 512 and records after byte 4352, so each search starts where
  // that part begins.
  EXPECT_TRUE(Contains(FileBytes(Dir.File("people.dat")), 512, "Balance"));
  EXPECT_TRUE(Contains(FileBytes(Dir.File("people.dat")), 4352, "Margaret 2"));
}

TEST_F(TableFilesOnDisk, EncryptedTableIsUnreadableWithoutItsPassword) {
  TPasswordCipher cipher(Engine(), "s3cret");
  CreateTable(&cipher);
  std::vector<uint8_t> data = FileBytes(Dir.File("people.dat"));
  // These bytes are checked only for surviving in plain form. The index and BLOB files differ at
  // byte 8 because their headers are enciphered too.
  EXPECT_EQ(data[8], 6) << "the data header stays plain";
  EXPECT_EQ(data[172], 1);
  EXPECT_EQ(DecodeFixed16(data.data() + 47), 5);
  EXPECT_FALSE(Contains(data, 512, "Balance")) << "field definitions are enciphered";
  EXPECT_FALSE(Contains(data, 4352, "Margaret")) << "records are enciphered";
  std::vector<uint8_t> index = FileBytes(Dir.File("people.idx"));
  EXPECT_NE(index[8], 6) << "the index header is enciphered";
  EXPECT_FALSE(Contains(index, 0, "Sys Text"));
  std::vector<uint8_t> blob = FileBytes(Dir.File("people.blb"));
  EXPECT_NE(blob[8], 6) << "the BLOB header is enciphered";
  EXPECT_FALSE(Contains(blob, 0, "Private note"));

  // Reading back with the right cipher must give the same values as the plain table.
  ReadTable(&cipher);

  TPasswordCipher wrong(Engine(), "guess");
  TDataFile refused(tablefixtures::Table("people"));
  refused.SetFileName(Dir.File("people.dat"));
  // The wrong password's digest does not match the stored one, so the hook returns nullptr. The
  // data file then refuses to open with TRELSA_NOTSUFFTABLERIGHTS.
  refused.SetVerifyDigest([&](const TMD5Digest& digest) -> const TTableCipher* {
    return MD5DigestsEqual(wrong.GetEncryptedDigest(), digest) ? &wrong : nullptr;
  });
  EXPECT_EQ(ExpectCode([&] { refused.OpenFile(); }), TRELSA_NOTSUFFTABLERIGHTS);
  TIndexFile wrongIndex(tablefixtures::Table("people"), 4096, &wrong);
  wrongIndex.SetFileName(Dir.File("people.idx"));
  EXPECT_NE(ExpectCode([&] { wrongIndex.OpenFile(); }), 0);
}

TEST_F(TableFilesOnDisk, RepairCutsAPartialRecordOffTheFile) {
  CreateTable(nullptr);
  {
    std::ofstream out(Dir.File("people.dat"), std::ios::binary | std::ios::app);
    // Seven bytes are less than one 128-byte record, so the file length stops being the 4352-byte
    // start plus whole records.
    out.write("garbage", 7);
  }
  TDataFile data(tablefixtures::Table("people"));
  data.SetFileName(Dir.File("people.dat"));
  data.OpenFile();
  // An interrupted append leaves such a tail: the open accepts it, the repair still cuts it off.
  EXPECT_EQ(ExpectCode([&] { data.CheckHeader(); }), 0);
  tablefixtures::TLines log;
  EXPECT_FALSE(data.RepairHeader(log, false));
  EXPECT_EQ(log.Lines,
            std::vector<std::string>{"Physical records not aligned on even record size boundaries, error fixed"});
  // After the repair the file is back to 4352 + 3 × 128 bytes.
  EXPECT_EQ(std::filesystem::file_size(Dir.File("people.dat")), 4352u + 3 * 128);
  EXPECT_EQ(ExpectCode([&] { data.CheckHeader(); }), 0);
}

// Two opens of one data file exclude each other through the record, table and semaphore bytes.
TEST_F(TableFilesOnDisk, RecordTableAndSemaphoreLocksExcludeEachOther) {
  CreateTable(nullptr);
  TDataFile first(tablefixtures::Table("people"));
  first.SetFileName(Dir.File("people.dat"));
  first.OpenFile();
  TDataFile second(tablefixtures::Table("people"));
  second.SetFileName(Dir.File("people.dat"));
  second.OpenFile();
  // Record locks are held per record number: another holder's lock blocks only that record.
  EXPECT_TRUE(first.LockRecord(2));
  EXPECT_FALSE(second.LockRecord(2));
  EXPECT_TRUE(second.LockRecord(3));
  EXPECT_FALSE(second.LockTable()) << "a record lock of another holder blocks the table lock";
  EXPECT_TRUE(first.UnlockRecord(2));
  EXPECT_TRUE(second.UnlockRecord(3));
  // Once all record locks are released the table lock succeeds, and it blocks record locks from
  // the other open.
  EXPECT_TRUE(second.LockTable());
  EXPECT_FALSE(first.LockRecord(1));
  EXPECT_TRUE(second.UnlockTable());
  // Semaphore numbers lock independently of each other and of records.
  EXPECT_TRUE(first.LockSemaphore(7));
  EXPECT_FALSE(second.LockSemaphore(7));
  EXPECT_TRUE(second.LockSemaphore(8));
  EXPECT_TRUE(first.UnlockSemaphore(7));
  EXPECT_TRUE(second.UnlockSemaphore(8));
  second.CloseFile();
  EXPECT_FALSE(second.LockRecord(1)) << "a closed file reports failure";
}

namespace {

// The header a store last moved whole, which spares the journal a read: forgotten as soon as a write
// touches part of it or the file is cut into it, and never kept by a store told not to.
TEST_F(TableFilesOnDisk, AStoreKnowsTheHeaderItLastMovedWhole) {
  TEngineFile file;
  file.SetFileName(Dir.File("plain.bin"));
  file.CreateFile();
  TEngineFileStore store(file);
  std::vector<uint8_t> bytes(2000);
  // The bytes follow the pattern i × 31, so a header copy taken from the wrong place would not
  // compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
  uint8_t image[kTableHeaderBytes];
  EXPECT_FALSE(store.GetHeaderImage(image));
  store.WriteAt(0, bytes.data(), bytes.size());
  ASSERT_TRUE(store.GetHeaderImage(image));
  EXPECT_TRUE(std::equal(image, image + sizeof image, bytes.begin()));
  const uint8_t patch[4] = {1, 2, 3, 4};
  // A 4-byte write at 510 overlaps the header's end, which drops the kept image. The write at 512
  // does not, so the header is at most 512 bytes long.
  store.WriteAt(510, patch, sizeof patch);
  EXPECT_FALSE(store.GetHeaderImage(image)) << "a write over part of the header";
  uint8_t read[kTableHeaderBytes];
  // Reading the whole header makes the store keep it again, now with the patched byte.
  ASSERT_TRUE(store.ReadAt(0, read, sizeof read));
  ASSERT_TRUE(store.GetHeaderImage(image));
  EXPECT_TRUE(std::equal(image, image + sizeof image, read));
  EXPECT_EQ(image[510], 1);
  store.WriteAt(512, patch, sizeof patch);
  EXPECT_TRUE(store.GetHeaderImage(image)) << "a write past the header leaves it";
  store.Truncate(300);
  EXPECT_FALSE(store.GetHeaderImage(image)) << "cut into the header";
  // A store built with false keeps no header image after a read or after a whole write.
  TEngineFileStore blind(file, false);
  ASSERT_TRUE(blind.ReadAt(0, read, 200));
  blind.WriteAt(0, bytes.data(), bytes.size());
  EXPECT_FALSE(blind.GetHeaderImage(image));
  file.CloseFile();
}

}  // namespace

// BLOB file: header and block images, chain layout, block data transfers, BLOB buffers, encryption.
#include "engine/core/files/blobfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/foundation/coding.h"
#include "tests/engine/core/tablefixtures.h"

using namespace trelsa;
using tablefixtures::Digest;
using tablefixtures::ExpectCode;
using tablefixtures::Field;

namespace {

// An in-memory BLOB file of one block size: the owner that blocks take their size and cipher from.
struct TBlockFile {
  // Store is declared before File, so it is constructed first. File can therefore be handed &Store
  // in its initializer even though Store is not named there.
  explicit TBlockFile(int32_t blockSize) : File(tablefixtures::Table("t"), blockSize, nullptr, &Store) {}
  TMemoryFileStore Store;
  TBlobFile File;
};

TBlobFileOpenCheck BlobCheck() {
  // The engine signature is Digest(1), the same digest the tests pass to CreateFile, so a file
  // they create passes the signature check on reopen.
  TBlobFileOpenCheck c;
  c.EngineSignature = Digest(1);
  c.DefaultSignature = Digest(2);
  return c;
}

// Writes a BLOB's stored bytes as a chain of new blocks at the end of the file; returns the first.
int32_t WriteChain(TBlobFile& file, const std::vector<uint8_t>& value, int32_t signature) {
  // BlobChainPieces gives the data bytes for each block. For example, 1000 bytes in 512-byte
  // blocks split as 494, 494 and 12.
  std::vector<uint16_t> pieces = BlobChainPieces(static_cast<int64_t>(value.size()), file.GetBlockSize());
  // The chain starts at the file's current ending block, before any block is added.
  int32_t first = file.GetHeader().NextEndingBlock;
  size_t offset = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto block = file.NewBlock();
    int32_t number = file.GetHeader().NextEndingBlock;
    // Each block takes the current NextEndingBlock as its number, then IncIOBlocksUsed advances
    // it. In an empty file the chain is therefore numbered 1, 2, 3, which is why consecutive
    // numbers work as links.
    file.IncIOBlocksUsed();
    block->SetNumber(number);
    // The first block has no previous block (0), the last has no next block (0), and the blocks in
    // between link to their neighbours.
    block->SetPrevNumber(i == 0 ? 0 : number - 1);
    block->SetNextNumber(i + 1 < pieces.size() ? number + 1 : 0);
    // Only the first block carries the signature and the total length. The last-block checks in
    // the three-block test read 0 at both of these offsets.
    if (i == 0) {
      block->SetSignature(signature);
      block->SetTotalLength(static_cast<int32_t>(value.size()));
    }
    block->PutBlockData(0, pieces[i], value.data() + offset);
    offset += pieces[i];
    file.WriteBlock(*block);
  }
  return first;
}

// ReadChain sizes the value from the first block's total length and follows the next links until
// that many bytes are copied. It stops on the count, not on a zero next link.
std::vector<uint8_t> ReadChain(TBlobFile& file, int32_t first) {
  auto block = file.NewBlock();
  block->SetNumber(first);
  file.ReadBlock(*block);
  std::vector<uint8_t> value(block->GetTotalLength());
  size_t offset = 0;
  while (true) {
    offset += block->GetBlockData(0, block->GetLength(), value.data() + offset);
    if (offset >= value.size()) break;
    int32_t next = block->GetNextNumber();
    block = file.NewBlock();
    block->SetNumber(next);
    file.ReadBlock(*block);
  }
  return value;
}

}  // namespace

TEST(BlobFileImage, EmptyBlobFileIs512GoldenBytes) {
  TMemoryFileStore store;
  TBlobFile file(tablefixtures::Table("people"), 512, nullptr, &store);
  file.CreateFile(Digest(1));
  // The empty file is the header block alone. The stamp at byte 0 is 1, the version at byte 8 is
  // 6, the digest fills bytes 9 to 24, and NextEndingBlock is at 29. Every other byte is zero.
  file.WriteHeader(true);
  std::vector<uint8_t> expected(512, 0);
  expected[0] = 1;
  expected[8] = 6;
  std::memcpy(expected.data() + 9, tablefixtures::DigestBytes(1).data(), 16);
  expected[29] = 1;  // NextEndingBlock
  expected[33] = 1;  // IsDirty as written
  EXPECT_EQ(store.Bytes(), expected);
  TBlobFile reopened(tablefixtures::Table("people"), 512, nullptr, &store);
  reopened.OpenFile(BlobCheck());
  // Bytes 25 to 28, where NextFreeBlock is stored, are zero here, yet the reopened file reports
  // block 1, the same as NextEndingBlock.
  EXPECT_EQ(reopened.GetNextFreeBlockNumber(), 1);
}

TEST(BlobFileOpen, VersionSignatureAndBlockSize) {
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int32_t BlockSize;
    int Code;
  } cases[] = {
      {"version 5", [](std::vector<uint8_t>& b) { b[8] = 5; }, 512, TRELSA_OLDVERSION},
      {"version 7", [](std::vector<uint8_t>& b) { b[8] = 7; }, 512, TRELSA_BADSIGNATURE},
      {"foreign signature", [](std::vector<uint8_t>& b) { b[9] ^= 1; }, 512, TRELSA_BADSIGNATURE},
      {"block size 60", [](std::vector<uint8_t>&) {}, 60, TRELSA_HEADERCORRUPT},
      {"block size 65544", [](std::vector<uint8_t>&) {}, 65544, TRELSA_HEADERCORRUPT},
      {"block size 515", [](std::vector<uint8_t>&) {}, 515, TRELSA_HEADERCORRUPT},
  };
  // Each case writes a valid 512-byte file, damages a copy of its bytes or reopens it with another
  // block size, and expects a specific error code. Versions below 6 report an old version,
  // versions above 6 a bad signature. Block sizes of 60, 65544 and 515 on a file written with 512
  // report a corrupt header.
  for (const Case& c : cases) {
    TMemoryFileStore store;
    TBlobFile file(tablefixtures::Table("people"), 512, nullptr, &store);
    file.CreateFile(Digest(1));
    file.WriteHeader(true);
    c.Damage(store.Bytes());
    TBlobFile reopened(tablefixtures::Table("people"), c.BlockSize, nullptr, &store);
    EXPECT_EQ(ExpectCode([&] { reopened.OpenFile(BlobCheck()); }), c.Code) << c.What;
  }
}

TEST(BlobChains, PiecesOfAValue) {
  // A 512-byte block holds 494 data bytes: 512 minus the 18-byte block header (previous 4, next 4,
  // length 2, signature 4, total 4). 1000 therefore needs a third block for the last 12 bytes, 988
  // fits in exactly two, and 0 needs none.
  EXPECT_EQ(BlobChainPieces(1000, 512), (std::vector<uint16_t>{494, 494, 12}));
  EXPECT_EQ(BlobChainPieces(988, 512), (std::vector<uint16_t>{494, 494}));
  EXPECT_TRUE(BlobChainPieces(0, 512).empty());
  // At 65536 bytes a block holds 65518 data bytes, so 70000 bytes need two blocks.
  EXPECT_EQ(BlobChainPieces(70000, 65536).size(), 2u);
}

TEST(BlobChains, AThousandBytesInThreeBlocks) {
  TMemoryFileStore store;
  TBlobFile file(tablefixtures::Table("people"), 512, nullptr, &store);
  file.CreateFile(Digest(1));
  std::vector<uint8_t> value(1000);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 31);
  int32_t first = WriteChain(file, value, 77);
  file.WriteHeader(true);
  // The file is the 512-byte header plus one 512-byte block per piece.
  EXPECT_EQ(store.GetSize(), 512 + 3 * 512);
  // The first block's header, read from the bytes: no previous, next 2, 494 used, signature, total.
  const uint8_t* b1 = store.Bytes().data() + 512;
  EXPECT_EQ(DecodeInt32(b1 + 0), 0);
  EXPECT_EQ(DecodeInt32(b1 + 4), 2);
  EXPECT_EQ(DecodeFixed16(b1 + 8), 494);
  EXPECT_EQ(DecodeInt32(b1 + 10), 77);
  EXPECT_EQ(DecodeInt32(b1 + 14), 1000);
  const uint8_t* b3 = store.Bytes().data() + 512 + 2 * 512;
  EXPECT_EQ(DecodeInt32(b3 + 0), 2);
  EXPECT_EQ(DecodeFixed16(b3 + 8), 12);
  EXPECT_EQ(DecodeInt32(b3 + 10), 0);
  EXPECT_EQ(DecodeInt32(b3 + 14), 0);
  EXPECT_EQ(ReadChain(file, first), value);
}

TEST(BlobBlocks, TransfersAreBoundedByTheDataArea) {
  TBlockFile blockFile(64);
  // A 64-byte block leaves 64 minus 18 = 46 data bytes.
  TBlock block(&blockFile.File);  // 46 data bytes
  uint8_t bytes[64] = {};
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i);
  // A put is refused when its length alone exceeds 46, or when offset plus length does (40 + 10 =
  // 50).
  EXPECT_EQ(ExpectCode([&] { block.PutBlockData(0, 47, bytes); }), TRELSA_INVALIDBLOBLEN);
  EXPECT_EQ(ExpectCode([&] { block.PutBlockData(40, 10, bytes); }), TRELSA_INVALIDBLOBLEN);
  EXPECT_EQ(block.PutBlockData(0, 46, bytes), 46);
  EXPECT_EQ(block.GetLength(), 46);
  uint8_t out[64] = {};
  EXPECT_EQ(ExpectCode([&] { block.GetBlockData(0, 47, out); }), TRELSA_INVALIDBLOBLEN);
  // A read longer than the data area is refused, but a read past the used length is cut short.
  // From offset 40 of 46 used bytes only 6 come back.
  EXPECT_EQ(block.GetBlockData(40, 20, out), 6);
  EXPECT_EQ(out[0], 40);
  block.TruncateBlockData(10);
  EXPECT_EQ(block.GetLength(), 10);
  EXPECT_EQ(block.GetBlockData(0, 46, out), 10);
  // Truncating can only shorten. Asking for 46 when only 10 bytes are used is refused.
  EXPECT_EQ(ExpectCode([&] { block.TruncateBlockData(46); }), TRELSA_INVALIDBLOBLEN);

  // A stored Length beyond the data area is corruption, not a length to copy.
  TBlockFile damagedFile(64);
  TBlock damaged(&damagedFile.File);
  uint8_t raw[64] = {};
  EncodeFixed16(raw + 8, 47);
  // Read checks the stored header. A used length of 47 exceeds the 46-byte data area, and a
  // negative total length is rejected as well.
  EXPECT_EQ(ExpectCode([&] { damaged.Read(raw); }), TRELSA_MEMOCORRUPT);
  EncodeFixed16(raw + 8, 46);
  EncodeInt32(raw + 14, -5);
  EXPECT_EQ(ExpectCode([&] { damaged.Read(raw); }), TRELSA_MEMOCORRUPT);
}

TEST(BlobBuffers, SizesCopiesAndCompression) {
  TEngineInstanceScope scope;
  TDataEngine& engine = scope.Engine();
  TFieldDefinition memo = Field(1, "Notes", ftBlob, stMemo);
  memo.Compression = 6;
  TBlobBuffer buffer(&memo);
  // Resizing marks the buffer dirty.
  buffer.SetSize(3000);
  EXPECT_TRUE(buffer.FIsDirty);
  for (int i = 0; i < 3000; ++i) buffer.Data()[i] = static_cast<uint8_t>("practice notes "[i % 15]);
  std::vector<uint8_t> original(buffer.Data(), buffer.Data() + 3000);
  // SaveBuffer keeps the uncompressed bytes as the old buffer. GetOldBuffer still returns them
  // after compression has replaced the data.
  buffer.SaveBuffer();
  buffer.CompressBlobBuffer(engine);
  // The 3000 bytes repeat a 15-byte pattern, so with compression level 6 they must shrink.
  EXPECT_LT(buffer.GetSize(), 3000);
  std::vector<uint8_t> stored(buffer.Data(), buffer.Data() + buffer.GetSize());
  // The cap limits the decompressed size. One byte below the real 3000 is enough to make the call
  // fail.
  EXPECT_EQ(ExpectCode([&] { buffer.DecompressBlobBuffer(engine, 2999); }), TRELSA_UNCOMPRESS)
      << "decompression is capped";
  TBlobBuffer again(&memo);
  again.SetSize(static_cast<int32_t>(stored.size()));
  std::memcpy(again.Data(), stored.data(), stored.size());
  // A fresh buffer holding only the compressed bytes restores the original 3000 bytes.
  again.DecompressBlobBuffer(engine, 1 << 20);
  EXPECT_EQ(std::vector<uint8_t>(again.Data(), again.Data() + again.GetSize()), original);
  EXPECT_EQ(buffer.GetOldBuffer(), original);
  again.Data()[0] ^= 0xFF;
  again.SetSize(10);
  again.CompressBlobBuffer(engine);
  // Flipping one byte of a compressed image makes decompression fail with the same error as the
  // cap.
  again.Data()[3] ^= 0x55;
  EXPECT_EQ(ExpectCode([&] { again.DecompressBlobBuffer(engine, 1 << 20); }), TRELSA_UNCOMPRESS);
  TBlobBuffer empty(&memo);
  empty.CompressBlobBuffer(engine);
  EXPECT_EQ(empty.GetSize(), 0) << "an empty BLOB is never compressed";
  // A new buffer starts with a use count of one, so a single DecUseCount brings it to zero.
  empty.DecUseCount();
  EXPECT_EQ(empty.GetUseCount(), 0);
}

TEST(BlobFileHeader, ClearingAndEncryption) {
  TEngineInstanceScope engine;
  TPasswordCipher cipher(engine.Engine(), "s3cret");
  TMemoryFileStore plainStore, secretStore;
  std::vector<uint8_t> value(600, 'x');
  std::memcpy(value.data() + 100, "Confidential", 12);
  // The same 600-byte value is written once without a cipher and once with the password cipher.
  // The two stores must then have the same size and differ only in content.
  for (auto [store, key] : {std::pair{&plainStore, (const TTableCipher*)nullptr},
                            std::pair{&secretStore, (const TTableCipher*)&cipher}}) {
    TBlobFile file(tablefixtures::Table("t"), 512, key, store);
    file.CreateFile(Digest(1));
    WriteChain(file, value, 5);
    file.WriteHeader(true);
  }
  const std::vector<uint8_t>& p = plainStore.Bytes();
  const std::vector<uint8_t>& s = secretStore.Bytes();
  ASSERT_EQ(p.size(), s.size());
  EXPECT_NE(0, std::memcmp(p.data(), s.data(), 512)) << "the BLOB header is enciphered";
  std::string secret = "Confidential";
  // The marker text can be found in the plain file but nowhere in the enciphered one, header or
  // blocks.
  EXPECT_NE(std::search(p.begin(), p.end(), secret.begin(), secret.end()), p.end());
  EXPECT_EQ(std::search(s.begin(), s.end(), secret.begin(), secret.end()), s.end());
  TBlobFile opened(tablefixtures::Table("t"), 512, &cipher, &secretStore);
  opened.OpenFile(BlobCheck());
  EXPECT_EQ(ReadChain(opened, 1), value);
  TBlobFile withoutPassword(tablefixtures::Table("t"), 512, nullptr, &secretStore);
  // Without the cipher, the enciphered file fails to open. Only a nonzero code is expected, not a
  // particular one.
  EXPECT_NE(ExpectCode([&] { withoutPassword.OpenFile(BlobCheck()); }), 0);

  int32_t stamp = opened.GetHeader().UpdateStamp;
  // ClearHeader cuts the file back to its header, resets the next free block to 1 and keeps the
  // update stamp. The next WriteHeader(false) then writes and raises the stamp by one, because
  // clearing counts as a change.
  opened.ClearHeader();
  EXPECT_EQ(secretStore.GetSize(), 512);
  EXPECT_EQ(opened.GetHeader().UpdateStamp, stamp);
  EXPECT_EQ(opened.GetNextFreeBlockNumber(), 1);
  opened.WriteHeader(false);
  EXPECT_EQ(opened.GetHeader().UpdateStamp, stamp + 1);
}

TEST(BlobFileImage, EveryHeaderFieldAtItsOffset) {
  TBlobHeader h;
  h.UpdateStamp = 7;
  h.VersionNum = 6;
  h.NextFreeBlock = 9;
  h.NextEndingBlock = 10;
  h.IsDirty = true;
  std::vector<uint8_t> b(512);
  // EncodeTo fills the whole 512-byte image. Fields sit at their offsets: stamp at 0, version at
  // 8, free block at 25, ending block at 29 and dirty flag at 33. Everything from byte 34 on is
  // zero.
  h.EncodeTo(b.data());
  EXPECT_EQ(DecodeInt32(b.data() + 0), 7);
  EXPECT_EQ(b[8], 6);
  EXPECT_EQ(DecodeInt32(b.data() + 25), 9);
  EXPECT_EQ(DecodeInt32(b.data() + 29), 10);
  EXPECT_EQ(b[33], 1);
  for (size_t i = 34; i < 512; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
}

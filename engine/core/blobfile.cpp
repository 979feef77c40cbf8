// BLOB file: header and block images, chain layout, block data transfers and BLOB buffers.
#include "engine/core/blobfile.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/coding.h"

namespace trelsa {

// Zeroing all 512 bytes first leaves the unused bytes 4 to 7 and 34 to 511 as zero; each field
// then goes to its fixed offset, with the 16-byte signature filling 9 to 24.
void TBlobHeader::EncodeTo(uint8_t* dst) const {
  std::memset(dst, 0, kEncodedLength);
  EncodeInt32(dst + 0, UpdateStamp);
  dst[8] = VersionNum;
  EncodeDigest(dst + 9, FileSignature);
  EncodeInt32(dst + 25, NextFreeBlock);
  EncodeInt32(dst + 29, NextEndingBlock);
  dst[33] = IsDirty ? 1 : 0;
}

// A null or short source returns false and leaves every field as it was; values are not checked
// here, since OpenFile checks the version and signature afterwards.
bool TBlobHeader::DecodeFrom(const uint8_t* src, size_t size) {
  if (src == nullptr || size < kEncodedLength) return false;
  UpdateStamp = DecodeInt32(src + 0);
  VersionNum = src[8];
  FileSignature = DecodeDigest(src + 9);
  NextFreeBlock = DecodeInt32(src + 25);
  NextEndingBlock = DecodeInt32(src + 29);
  IsDirty = src[33] != 0;
  return true;
}

// All 18 bytes are written for every block, so Signature and TotalLength are stored even in blocks
// where they go unused.
void TBlockHeader::EncodeTo(uint8_t* dst) const {
  EncodeInt32(dst + 0, PrevNumber);
  EncodeInt32(dst + 4, NextNumber);
  EncodeFixed16(dst + 8, Length);
  EncodeInt32(dst + 10, Signature);
  EncodeInt32(dst + 14, TotalLength);
}

bool TBlockHeader::DecodeFrom(const uint8_t* src, size_t size) {
  if (src == nullptr || size < kEncodedLength) return false;
  PrevNumber = DecodeInt32(src + 0);
  NextNumber = DecodeInt32(src + 4);
  Length = DecodeFixed16(src + 8);
  Signature = DecodeInt32(src + 10);
  TotalLength = DecodeInt32(src + 14);
  return true;
}

// For example, 64 passes, while 100 fails because 100 % 8 is 4.
bool IsValidBlobBlockSize(int64_t blockSize) {
  return blockSize >= kMinBlobBlockSize && blockSize <= kMaxBlobBlockSize && blockSize % 8 == 0;
}

// Each block carries blockSize - 18 data bytes: with blockSize 64 the area is 46, so a total of
// 100 gives pieces 46, 46 and 8. A non-positive area or total gives an empty vector, and an area
// of at most 65518 always fits the uint16 pieces.
std::vector<uint16_t> BlobChainPieces(int64_t totalLength, int32_t blockSize) {
  std::vector<uint16_t> pieces;
  int64_t area = blockSize - static_cast<int64_t>(kBlockHeaderSize);
  if (area <= 0 || totalLength <= 0) return pieces;
  for (int64_t left = totalLength; left > 0; left -= area) pieces.push_back(static_cast<uint16_t>(std::min(left, area)));
  return pieces;
}

// ---- TBlock -------------------------------------------------------------------------------------

TBlock::TBlock(int32_t blockSize, const TTableCipher* cipher, std::string tableName)
    : FBlockSize(blockSize), FCipher(cipher), FTableName(std::move(tableName)) {
  // The size is checked before the data area is sized, so an invalid size never allocates
  // blockSize - 18 bytes.
  if (!IsValidBlobBlockSize(blockSize)) RaiseTableError(TRELSA_MEMOCORRUPT, FTableName);
  FData.assign(blockSize - kBlockHeaderSize, 0);
}

// Only the header and data are cleared; the number, dirty flag, use count and read/write flags
// stay.
void TBlock::Initialize() {
  FHeader = TBlockHeader();
  std::fill(FData.begin(), FData.end(), 0);
}

// Cipher, table name, use count and the read/write flags are not copied, so the target keeps its
// own.
void TBlock::Copy(const TBlock& other) {
  FBlockSize = other.FBlockSize;
  FData = other.FData;
  FHeader = other.FHeader;
  FIsDirty = other.FIsDirty;
  FNumber = other.FNumber;
}

// Skipping an in-use, dirty or already filled block keeps its in-memory state from being
// overwritten by the file image; FReadFlag is used up here, so the next call reads.
void TBlock::Read(const uint8_t* readBuffer) {
  if (FUseCount > 0 || FIsDirty || FReadFlag) {
    FReadFlag = false;
    return;
  }
  // Deciphering a copy leaves the caller's buffer untouched.
  std::vector<uint8_t> bytes(readBuffer, readBuffer + FBlockSize);
  if (FCipher) FCipher->Decrypt(bytes.data(), bytes.size());
  TBlockHeader header;
  header.DecodeFrom(bytes.data(), kBlockHeaderSize);
  // Both checks run before anything is assigned, so a corrupt image raises with the old header and
  // data still in place.
  if (header.Length > FData.size() || header.TotalLength < 0) RaiseTableError(TRELSA_MEMOCORRUPT, FTableName);
  FHeader = header;
  std::memcpy(FData.data(), bytes.data() + kBlockHeaderSize, FData.size());
  FIsDirty = false;
}

// writeBuffer must hold FBlockSize bytes; the whole image is enciphered in place after encoding.
void TBlock::Write(uint8_t* writeBuffer) {
  FHeader.EncodeTo(writeBuffer);
  std::memcpy(writeBuffer + kBlockHeaderSize, FData.data(), FData.size());
  if (FCipher) FCipher->Encrypt(writeBuffer, FBlockSize);
  FIsDirty = false;
  FWriteFlag = false;
}

void TBlock::SetLength(uint16_t value) {
  // A value longer than the data area raises, and the block is marked dirty only when Length
  // actually changes.
  if (value > FData.size()) RaiseTableError(TRELSA_INVALIDBLOBLEN, FTableName);
  if (FHeader.Length != value) {
    FHeader.Length = value;
    FIsDirty = true;
  }
}

void TBlock::SetTotalLength(int32_t value) {
  if (FHeader.TotalLength != value) {
    FHeader.TotalLength = value;
    FIsDirty = true;
  }
}

void TBlock::SetSignature(int32_t value) {
  if (FHeader.Signature != value) {
    FHeader.Signature = value;
    FIsDirty = true;
  }
}

void TBlock::SetPrevNumber(int32_t value) {
  if (FHeader.PrevNumber != value) {
    FHeader.PrevNumber = value;
    FIsDirty = true;
  }
}

void TBlock::SetNextNumber(int32_t value) {
  if (FHeader.NextNumber != value) {
    FHeader.NextNumber = value;
    FIsDirty = true;
  }
}

uint16_t TBlock::GetBlockData(uint16_t offset, uint16_t lengthToGet, uint8_t* blobBuffer) const {
  if (lengthToGet > FData.size()) RaiseTableError(TRELSA_INVALIDBLOBLEN, FTableName);
  // Never past the used part nor the data area, whatever the offset.
  size_t available = offset < FHeader.Length ? FHeader.Length - offset : 0;
  // For example, with Length 30, offset 20 and lengthToGet 46, only 10 bytes are copied; an offset
  // at or past Length copies nothing and returns 0.
  uint16_t count = static_cast<uint16_t>(std::min<size_t>(lengthToGet, available));
  if (count > 0) std::memcpy(blobBuffer, FData.data() + offset, count);
  return count;
}

uint16_t TBlock::PutBlockData(uint16_t offset, uint16_t lengthToSet, const uint8_t* blobBuffer) {
  // For example, with a 46-byte area, offset 40 and length 10 reach byte 50 and raise.
  if (lengthToSet > FData.size() || static_cast<size_t>(offset) + lengthToSet > FData.size())
    RaiseTableError(TRELSA_INVALIDBLOBLEN, FTableName);
  // Length becomes the end of this write, so a short write at a low offset also cuts off the used
  // part after it.
  FHeader.Length = static_cast<uint16_t>(offset + lengthToSet);
  if (lengthToSet > 0) std::memcpy(FData.data() + offset, blobBuffer, lengthToSet);
  FIsDirty = true;
  return lengthToSet;
}

void TBlock::TruncateBlockData(uint16_t offset) {
  // The bytes past offset are zeroed so that no stale data is written out with the block.
  if (offset >= FData.size()) RaiseTableError(TRELSA_INVALIDBLOBLEN, FTableName);
  FHeader.Length = offset;
  std::fill(FData.begin() + offset, FData.end(), 0);
  FIsDirty = true;
}

// ---- TBlobBuffer ----------------------------------------------------------------------------------

void TBlobBuffer::SetSize(int32_t value) {
  // A negative size counts as zero, and growth pads with zero bytes; only a change of size marks
  // the buffer dirty.
  if (value < 0) value = 0;
  if (static_cast<size_t>(value) != FBuffer.size()) {
    FIsDirty = true;
    FBuffer.resize(value, 0);
  }
}

void TBlobBuffer::SaveBuffer() {
  // The old buffer grows to fit but never shrinks, so after a larger earlier value it can keep
  // bytes past the current size.
  if (FOldBuffer.size() < FBuffer.size()) FOldBuffer.resize(FBuffer.size());
  std::copy(FBuffer.begin(), FBuffer.end(), FOldBuffer.begin());
}

void TBlobBuffer::CompressBlobBuffer(TDataEngine& engine) {
  // There is nothing to do without a field definition, with a level outside 1..9, or with an empty
  // buffer; FIsDirty is not touched.
  if (FFieldDefinition == nullptr || FFieldDefinition->Compression < 1 || FFieldDefinition->Compression > 9 ||
      FBuffer.empty())
    return;
  // The result is swapped in, so FBuffer then holds the compressed stream.
  TByteBuffer out = engine.Compress(FBuffer.data(), static_cast<int32_t>(FBuffer.size()), FFieldDefinition->Compression);
  FBuffer.swap(out);
}

void TBlobBuffer::DecompressBlobBuffer(TDataEngine& engine, size_t maxSize) {
  // The same gate applies as for compression, so only buffers of compressed fields are expanded.
  if (FFieldDefinition == nullptr || FFieldDefinition->Compression < 1 || FFieldDefinition->Compression > 9 ||
      FBuffer.empty())
    return;
  TByteBuffer out = engine.Decompress(FBuffer.data(), static_cast<int32_t>(FBuffer.size()), maxSize);
  FBuffer.swap(out);
}

// ---- TBlobFile ------------------------------------------------------------------------------------

TBlobFile::TBlobFile(TTableFileStore* store, std::string tableName, int32_t blobBlockSize, const TTableCipher* cipher)
    : FStore(store), FTableName(std::move(tableName)), FBlockSize(blobBlockSize), FCipher(cipher) {}

void TBlobFile::CheckBlockSize() const {
  if (!IsValidBlobBlockSize(FBlockSize)) RaiseTableError(TRELSA_HEADERCORRUPT, FTableName);
}

// Only the in-memory header is set: NextEndingBlock 1 means no blocks are used, NextFreeBlock 0 an
// empty free chain, and the dirty mark makes the next WriteHeader store it.
void TBlobFile::CreateFile(const TMD5Digest& engineSignature) {
  CheckBlockSize();
  FHeader = TBlobHeader();
  FHeader.VersionNum = kTableVersionNum;
  FHeader.FileSignature = engineSignature;
  FHeader.NextEndingBlock = 1;
  FHeader.IsDirty = true;
}

void TBlobFile::OpenFile(const TBlobFileOpenCheck& check) {
  CheckBlockSize();
  FHeader = TBlobHeader();
  ReadHeader();
  // Any version other than the current one fails: below 7 it counts as old, otherwise as a bad
  // signature.
  if (FHeader.VersionNum != kTableVersionNum)
    RaiseTableError(FHeader.VersionNum < 7 ? TRELSA_OLDVERSION : TRELSA_BADSIGNATURE, FTableName);
  // The stored signature may match either the engine's or the default one.
  if (!MD5DigestsEqual(FHeader.FileSignature, check.EngineSignature) &&
      !MD5DigestsEqual(FHeader.FileSignature, check.DefaultSignature))
    RaiseTableError(TRELSA_BADSIGNATURE, FTableName);
}

void TBlobFile::ReadHeader() {
  uint8_t image[TBlobHeader::kEncodedLength];
  if (!FStore->ReadAt(0, image, sizeof image)) RaiseTableError(TRELSA_READERR, FTableName);
  if (FCipher) FCipher->Decrypt(image, sizeof image);
  // Clearing IsDirty afterwards is what marks memory as equal to the file.
  FHeader.DecodeFrom(image, sizeof image);
  FHeader.IsDirty = false;
}

bool TBlobFile::WriteHeader(bool forceHeader) {
  if (!forceHeader && !FHeader.IsDirty) return false;
  // Each write advances the stamp so that CheckForChanges in other openers sees it; because
  // IsDirty is set before encoding, the stored byte 33 is 1.
  FHeader.UpdateStamp = NextUpdateCount(FHeader.UpdateStamp);
  FHeader.IsDirty = true;
  uint8_t image[TBlobHeader::kEncodedLength];
  FHeader.EncodeTo(image);
  if (FCipher) FCipher->Encrypt(image, sizeof image);
  FStore->WriteAt(0, image, sizeof image);
  FHeader.IsDirty = false;
  return true;
}

void TBlobFile::UpdateHeaderStamp() {
  FHeader.UpdateStamp = NextUpdateCount(FHeader.UpdateStamp);
  FHeader.IsDirty = true;
}

void TBlobFile::ClearHeader() {
  // Cutting the file back to its 512-byte header drops every block; the signature is kept as well.
  FStore->Truncate(512);
  if (FForceFlush) FStore->Flush();
  // The stamp is kept: the next header write advances it, so other openers see the emptied file.
  FHeader.VersionNum = kTableVersionNum;
  FHeader.NextEndingBlock = 1;
  FHeader.NextFreeBlock = 0;
  FHeader.IsDirty = true;
}

// This re-reads the file header, replacing the in-memory one along with any unwritten changes, and
// compares only the stamp.
bool TBlobFile::CheckForChanges() {
  int32_t before = FHeader.UpdateStamp;
  ReadHeader();
  return FHeader.UpdateStamp != before;
}

int32_t TBlobFile::GetNextFreeBlockNumber() const {
  // A zero free-chain head means a new block is appended at NextEndingBlock.
  return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TBlobFile::SetNextFreeBlockNumber(int32_t value) {
  if (FHeader.NextFreeBlock != value) {
    FHeader.NextFreeBlock = value;
    FHeader.IsDirty = true;
  }
}

void TBlobFile::IncIOBlocksUsed() {
  // For example, a fresh file with NextEndingBlock 1 has 0 blocks used; after the call it is 2, so
  // block 1 passes the range check in ReadBlock and WriteBlock.
  ++FHeader.NextEndingBlock;
  FHeader.IsDirty = true;
}

std::unique_ptr<TBlock> TBlobFile::NewBlock() {
  CheckBlockSize();
  return std::make_unique<TBlock>(FBlockSize, FCipher, FTableName);
}

void TBlobFile::ReadBlock(TBlock& block) {
  int32_t number = block.GetNumber();
  // Valid numbers run from 1 to GetIOBlocksUsed(); for example, block 3 of size 64 starts at 512 +
  // 2 x 64 = 640, computed in 64 bits.
  if (number < 1 || number > GetIOBlocksUsed()) RaiseTableError(TRELSA_MEMOCORRUPT, FTableName);
  std::vector<uint8_t> bytes(FBlockSize);
  if (!FStore->ReadAt(512 + static_cast<int64_t>(number - 1) * FBlockSize, bytes.data(), bytes.size()))
    RaiseTableError(TRELSA_READERR, FTableName);
  // The file is read even when Read then skips a block that is in use, dirty or already filled.
  block.Read(bytes.data());
}

void TBlobFile::WriteBlock(TBlock& block) {
  int32_t number = block.GetNumber();
  if (number < 1 || number > GetIOBlocksUsed()) RaiseTableError(TRELSA_MEMOCORRUPT, FTableName);
  std::vector<uint8_t> bytes(FBlockSize);
  // The block is encoded and enciphered into a scratch image, which also clears its dirty and
  // write flags before the store write.
  block.Write(bytes.data());
  FStore->WriteAt(512 + static_cast<int64_t>(number - 1) * FBlockSize, bytes.data(), bytes.size());
}

}  // namespace trelsa

// BLOB file: header and block images, chain layout, block data transfers and BLOB buffers.
#include "engine/core/files/blobfile.h"

#include <algorithm>
#include <cstring>

#include "engine/core/files/datafile.h"
#include "engine/foundation/coding.h"

namespace trelsa {

// The image is zero-filled first, so the gap bytes 4 to 7 and every byte after offset 33 are
// written as zeros. The 16-byte digest fills offsets 9 to 24.
void TBlobHeader::EncodeTo(uint8_t* dst) const {
  std::memset(dst, 0, kEncodedLength);
  EncodeInt32(dst + 0, UpdateStamp);
  dst[8] = VersionNum;
  EncodeDigest(dst + 9, FileSignature);
  EncodeInt32(dst + 25, NextFreeBlock);
  EncodeInt32(dst + 29, NextEndingBlock);
  dst[33] = IsDirty ? 1 : 0;
}

bool TBlobHeader::DecodeFrom(const uint8_t* src, size_t size) {
  // A null or short source is refused and the fields are left unchanged. The offsets mirror
  // EncodeTo.
  if (src == nullptr || size < kEncodedLength) return false;
  UpdateStamp = DecodeInt32(src + 0);
  VersionNum = src[8];
  FileSignature = DecodeDigest(src + 9);
  NextFreeBlock = DecodeInt32(src + 25);
  NextEndingBlock = DecodeInt32(src + 29);
  IsDirty = src[33] != 0;
  return true;
}

void TBlockHeader::EncodeTo(uint8_t* dst) const {
  // The fields are packed back to back: 4, 4, 2, 4 and 4 bytes, with Length as a 16-bit value.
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

bool IsValidBlobBlockSize(int64_t blockSize) {
  // A valid size lies within the allowed limits and is a multiple of 8; CheckBlockSize and the
  // TBlock constructor both depend on this test.
  return blockSize >= kMinBlobBlockSize && blockSize <= kMaxBlobBlockSize && blockSize % 8 == 0;
}

std::vector<uint16_t> BlobChainPieces(int64_t totalLength, int32_t blockSize) {
  std::vector<uint16_t> pieces;
  int64_t area = blockSize - static_cast<int64_t>(kBlockHeaderSize);
  if (area <= 0 || totalLength <= 0) return pieces;
  // Each block carries its size minus the block header. For example, with a 500-byte data area,
  // 1200 bytes split into pieces of 500, 500 and 200. A non-positive length, or a block no larger
  // than its header, gives no pieces.
  for (int64_t left = totalLength; left > 0; left -= area) pieces.push_back(static_cast<uint16_t>(std::min(left, area)));
  return pieces;
}

// ---- TBlock -------------------------------------------------------------------------------------

TBlock::TBlock(TBlobFile* owner) : TBuffer(owner), FBlobFile(owner), FBlockSize(owner->GetBlockSize()) {
  if (!IsValidBlobBlockSize(FBlockSize)) RaiseTableError(TRELSA_MEMOCORRUPT, TableName());
}

std::string TBlock::TableName() const { return FBlobFile->TableName(); }

void TBlock::Initialize(uint8_t definitionPos) {
  TBuffer::Initialize(definitionPos);
  FHeader = TBlockHeader();
}

void TBlock::Copy(const TBuffer& source) {
  const TBlock* other = dynamic_cast<const TBlock*>(&source);
  // Copying from any buffer other than a block is treated as memo corruption; the base copy runs
  // before the header is taken.
  if (other == nullptr) RaiseTableError(TRELSA_MEMOCORRUPT, TableName());
  TBuffer::Copy(source);
  FHeader = other->FHeader;
}

void TBlock::Read(const uint8_t* readBuffer) {
  // A block that is in use or dirty keeps its in-memory copy rather than the disk image. A set
  // read flag skips this single read and is then cleared.
  if (FUseCount > 0 || FIsDirty || FReadFlag) {
    FReadFlag = false;
    return;
  }
  // A plain block is taken from where it lies; an enciphered one from the file's deciphered copy.
  const uint8_t* bytes = readBuffer;
  if (const TTableCipher* cipher = FBlobFile->GetCipher()) {
    // The file's shared image is deciphered, so the caller's read buffer stays enciphered.
    std::vector<uint8_t>& image = FBlobFile->BlockImage();
    image.assign(readBuffer, readBuffer + FBlockSize);
    cipher->Decrypt(image.data(), image.size());
    bytes = image.data();
  }
  TBlockHeader header;
  header.DecodeFrom(bytes, kBlockHeaderSize);
  // A used length beyond the data area, or a negative total, means the stored block is damaged.
  // This is checked before any field is changed.
  if (header.Length > FBuffer.size() || header.TotalLength < 0) RaiseTableError(TRELSA_MEMOCORRUPT, TableName());
  FHeader = header;
  // The whole data area is copied, including bytes past Length.
  std::memcpy(FBuffer.data(), bytes + kBlockHeaderSize, FBuffer.size());
  FIsDirty = false;
}

void TBlock::Write(uint8_t* writeBuffer) {
  FHeader.EncodeTo(writeBuffer);
  std::memcpy(writeBuffer + kBlockHeaderSize, FBuffer.data(), FBuffer.size());
  // The full block, header included, is enciphered in place inside writeBuffer after both parts
  // are laid out.
  if (const TTableCipher* cipher = FBlobFile->GetCipher()) cipher->Encrypt(writeBuffer, FBlockSize);
  FIsDirty = false;
  FWriteFlag = false;
}

void TBlock::SetLength(uint16_t value) {
  if (value > FBuffer.size()) RaiseTableError(TRELSA_INVALIDBLOBLEN, TableName());
  // The setters mark the block dirty only on a real change, so an unchanged block is not written
  // back.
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
  if (lengthToGet > FBuffer.size()) RaiseTableError(TRELSA_INVALIDBLOBLEN, TableName());
  // Never past the used part nor the data area, whatever the offset.
  size_t available = offset < FHeader.Length ? FHeader.Length - offset : 0;
  uint16_t count = static_cast<uint16_t>(std::min<size_t>(lengthToGet, available));
  if (count > 0) std::memcpy(blobBuffer, FBuffer.data() + offset, count);
  return count;
}

uint16_t TBlock::PutBlockData(uint16_t offset, uint16_t lengthToSet, const uint8_t* blobBuffer) {
  if (lengthToSet > FBuffer.size() || static_cast<size_t>(offset) + lengthToSet > FBuffer.size())
    RaiseTableError(TRELSA_INVALIDBLOBLEN, TableName());
  // The used length becomes offset plus the written count, so anything after the write is dropped.
  // For example, writing 5 bytes at offset 10 into a 100-byte block leaves Length at 15.
  FHeader.Length = static_cast<uint16_t>(offset + lengthToSet);
  if (lengthToSet > 0) std::memcpy(FBuffer.data() + offset, blobBuffer, lengthToSet);
  FIsDirty = true;
  return lengthToSet;
}

void TBlock::TruncateBlockData(uint16_t offset) {
  if (offset >= FBuffer.size()) RaiseTableError(TRELSA_INVALIDBLOBLEN, TableName());
  FHeader.Length = offset;
  // The dropped tail is zeroed, so Write puts zeros rather than old data on disk.
  std::fill(FBuffer.begin() + offset, FBuffer.end(), 0);
  FIsDirty = true;
}

// ---- TBlobBuffer ----------------------------------------------------------------------------------

void TBlobBuffer::SetSize(int32_t value) {
  // A negative size is treated as 0. Growing fills with zeros, and only a real size change marks
  // the buffer dirty.
  if (value < 0) value = 0;
  if (static_cast<size_t>(value) != FBuffer.size()) {
    FIsDirty = true;
    FBuffer.resize(value, 0);
  }
}

void TBlobBuffer::SaveBuffer() {
  // Exactly the current value: a longer earlier value must not leave its tail behind.
  FOldBuffer.assign(FBuffer.begin(), FBuffer.end());
}

void TBlobBuffer::CompressBlobBuffer(TDataEngine& engine) {
  // Only compression levels 1 to 9 on a non-empty buffer are processed; anything else leaves the
  // buffer as it is.
  if (FFieldDefinition == nullptr || FFieldDefinition->Compression < 1 || FFieldDefinition->Compression > 9 ||
      FBuffer.empty())
    return;
  TByteBuffer out = engine.Compress(FBuffer.data(), static_cast<int32_t>(FBuffer.size()), FFieldDefinition->Compression);
  FBuffer.swap(out);
}

void TBlobBuffer::DecompressBlobBuffer(TDataEngine& engine, size_t maxSize) {
  if (FFieldDefinition == nullptr || FFieldDefinition->Compression < 1 || FFieldDefinition->Compression > 9 ||
      FBuffer.empty())
    return;
  // maxSize is handed to the engine as the limit for the decompressed result.
  TByteBuffer out = engine.Decompress(FBuffer.data(), static_cast<int32_t>(FBuffer.size()), maxSize);
  FBuffer.swap(out);
}

// ---- TBlobFile ------------------------------------------------------------------------------------

TBlobFile::TBlobFile(IBufferTable* owner, int32_t blobBlockSize, const TTableCipher* cipher, TTableFileStore* store)
    : TBufferedFile(owner),
      FOwnStore(std::make_unique<TEngineFileStore>(*this)),
      FStore(store ? store : FOwnStore.get()),
      FBlockSize(blobBlockSize),
      FCipher(cipher) {}

// The file's own store is created in every case; it is used only when no store is passed in.
TBlobFile::~TBlobFile() = default;

void TBlobFile::CreateFile() { CreateFile(EngineSignatureDigest()); }

void TBlobFile::OpenFile() {
  TBlobFileOpenCheck check;
  check.EngineSignature = EngineSignatureDigest();
  check.DefaultSignature = DefaultSignatureDigest();
  // Both the engine signature and the default signature are given to the header check.
  OpenFile(check);
}

std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() { return std::make_unique<TBlock>(this); }

void TBlobFile::RaiseBuffersCorrupt() {
  RaiseTableFileCorrupt(TRELSA_MEMOCORRUPT, TableName(), FDataTable->GetDatabaseName());
}

void TBlobFile::CheckFileFull() {
  TDataEngine* engine = GetDataEngine();
  // Without an engine there is no size limit. Otherwise the file is full once its size passes the
  // engine's maximum.
  if (engine != nullptr && GetFileSize() > engine->GetMaximumFileSize()) RaiseTableError(TRELSA_TABLEFULL, TableName());
}

int32_t TBlobFile::GetMaxBufferCount() {
  TDataEngine* engine = GetDataEngine();
  // Without an engine the limits default to 8192 buffers and 32768. Each buffer is counted as its
  // size plus 64.
  int32_t maxCount = engine ? engine->GetMaxBlobBufferCount() : 8192;
  int32_t maxSize = engine ? engine->GetMaxBlobBufferSize() : 32768;
  return TableCacheBufferCount(maxCount, maxSize, GetBufferSize() + 64);
}

int32_t TBlobFile::GetIOBlockSize() {
  CheckBlockSize();
  return FBlockSize;
}

int32_t TBlobFile::GetReadAheadCount(IBufferCursor* dataCursor, uint8_t direction) {
  // The cursor's read-ahead suggestion is clamped between 1 and the file's read-ahead buffer
  // count; with no cursor, one block is read.
  if (dataCursor == nullptr) return 1;
  return std::max(1, std::min(dataCursor->GetReadAheadCount(GetReadAheadBufferCount(), direction),
                              GetReadAheadBufferCount()));
}

void TBlobFile::CheckBlockSize() const {
  if (!IsValidBlobBlockSize(FBlockSize)) RaiseTableError(TRELSA_HEADERCORRUPT, TableName());
}

void TBlobFile::CreateFile(const TMD5Digest& engineSignature) {
  CheckBlockSize();
  // The physical file is created only on the engine's own file path; a supplied store is used as
  // given.
  if (UsesEngineFile()) TBufferedFile::CreateFile();
  FHeader = TBlobHeader();
  FHeader.VersionNum = kTableVersionNum;
  FHeader.FileSignature = engineSignature;
  FHeader.NextEndingBlock = 1;
  // The fresh header is dirty, so the next WriteHeader stores it even when not forced.
  FHeader.IsDirty = true;
}

void TBlobFile::OpenFile(const TBlobFileOpenCheck& check) {
  CheckBlockSize();
  if (UsesEngineFile()) TBufferedFile::OpenFile();
  FHeader = TBlobHeader();
  // The header is read and checked before buffers are set up, so a wrong version or signature
  // fails before any caching.
  ReadHeader();
  CheckHeaderVersionAndSignature(FHeader, check.EngineSignature, check.DefaultSignature, TableName());
  InitializeBuffers();
}

void TBlobFile::ReadHeader() { ReadCipheredHeader(*FStore, FCipher, FHeader, TableName()); }

bool TBlobFile::WriteHeader(bool forceHeader) {
  // A clean header is skipped unless forceHeader is set; any write marks the table as written to.
  if (!forceHeader && !FHeader.IsDirty) return false;
  WriteCipheredHeader(*FStore, FCipher, FHeader);
  FDataTable->SetWrittenTo(true);
  FHeader.IsDirty = false;
  return true;
}

void TBlobFile::UpdateHeaderStamp() {
  AdvanceHeaderStamp(FHeader);
  FDataTable->SetWrittenTo(true);
}

void TBlobFile::ClearHeader() {
  // Only the first 512 bytes, the header area, are kept. The free list and the end block are reset
  // to an empty file with the next block at 1.
  FStore->Truncate(512);
  if (GetForceFlush()) FStore->Flush();
  FDataTable->SetWrittenTo(true);
  // The stamp is kept: the next header write advances it, so other openers see the emptied file.
  FHeader.VersionNum = kTableVersionNum;
  FHeader.NextEndingBlock = 1;
  FHeader.NextFreeBlock = 0;
  FHeader.IsDirty = true;
}

bool TBlobFile::CheckForChanges() {
  // Rereading replaces the in-memory header with the stored one. A different stamp means another
  // writer changed the file.
  int32_t before = FHeader.UpdateStamp;
  ReadHeader();
  return FHeader.UpdateStamp != before;
}

int32_t TBlobFile::GetNextFreeBlockNumber() const {
  // A new block comes from the head of the free list when there is one; otherwise it comes from
  // the end of the file.
  return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TBlobFile::SetNextFreeBlockNumber(int32_t value) {
  if (FHeader.NextFreeBlock != value) {
    FHeader.NextFreeBlock = value;
    FHeader.IsDirty = true;
  }
}

void TBlobFile::IncIOBlocksUsed() {
  ++FHeader.NextEndingBlock;
  FHeader.IsDirty = true;
}

std::unique_ptr<TBlock> TBlobFile::NewBlock() {
  CheckBlockSize();
  auto block = std::make_unique<TBlock>(this);
  block->Initialize(0);
  return block;
}

// The 512 here is the same length ClearHeader truncates the file to. Read errors are reported as
// memo corruption.
void TBlobFile::ReadBlock(TBlock& block) { ReadTableUnit(*this, block, 512, FBlockSize, TRELSA_MEMOCORRUPT); }

void TBlobFile::WriteBlock(TBlock& block) { WriteTableUnit(*this, block, 512, FBlockSize, TRELSA_MEMOCORRUPT); }

}  // namespace trelsa

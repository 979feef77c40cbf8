// The BLOB file of a table: header, blocks of BlobBlockSize bytes with their 18-byte block header,
// the layout of a BLOB's chain, and the in-memory BLOB buffer of a cursor.
//
// File: | 0 | 512 header | 512 | blocks, block b at 512 + (b - 1) x BlobBlockSize |. With an encrypted
//       table the header and each block are enciphered separately.
//
// TBlobHeader (512 bytes):              TBlockHeader (18 bytes, then BlobBlockSize - 18 data bytes):
// | off | size | field           |      | off | size | field       |
// | 0   | 4    | UpdateStamp     |      | 0   | 4    | PrevNumber  |
// | 4   | 4    | zero            |      | 4   | 4    | NextNumber  |
// | 8   | 1    | VersionNum (6)  |      | 8   | 2    | Length      |
// | 9   | 16   | FileSignature   |      | 10  | 4    | Signature   | first block only
// | 25  | 4    | NextFreeBlock   |      | 14  | 4    | TotalLength | first block only
// | 29  | 4    | NextEndingBlock |
// | 33  | 1    | IsDirty         |
// | 34  | 478  | zero            |
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/tabledefs.h"
#include "engine/core/files/tablefile.h"
#include "engine/foundation/blockcache.h"
#include "engine/foundation/handleobjects.h"

namespace trelsa {

constexpr size_t kBlockHeaderSize = 18;

struct TBlobHeader {
  static constexpr size_t kEncodedLength = 512;

  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature{};
  int32_t NextFreeBlock = 0;
  int32_t NextEndingBlock = 0;
  bool IsDirty = false;

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t size);
};

struct TBlockHeader {
  static constexpr size_t kEncodedLength = kBlockHeaderSize;

  int32_t PrevNumber = 0;
  int32_t NextNumber = 0;
  uint16_t Length = 0;
  int32_t Signature = 0;
  int32_t TotalLength = 0;

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t size);
};

// Checks a block size read from the data header: 64 to 65536 and a multiple of 8.
bool IsValidBlobBlockSize(int64_t blockSize);

// How a stored BLOB of TotalLength bytes is cut into blocks: the data bytes of each block of the chain.
std::vector<uint16_t> BlobChainPieces(int64_t totalLength, int32_t blockSize);

class TBlobFile;
class TUnpackBuffer;

// One cached block: its header and BlobBlockSize - 18 data bytes (the cache's buffer).
class TBlock : public TBuffer {
 public:
  explicit TBlock(TBlobFile* owner);

  void Initialize(uint8_t definitionPos) override;
  void Copy(const TBuffer& other) override;
  // Unpacks one block's bytes (decrypting a copy) unless in use, dirty or already filled. A Length
  // beyond the data area, or a negative TotalLength, raises 8963.
  void Read(const uint8_t* readBuffer) override;
  void Write(uint8_t* writeBuffer) override;

  uint16_t GetLength() const { return FHeader.Length; }
  void SetLength(uint16_t value);
  int32_t GetTotalLength() const { return FHeader.TotalLength; }
  void SetTotalLength(int32_t value);
  int32_t GetSignature() const { return FHeader.Signature; }
  void SetSignature(int32_t value);
  int32_t GetPrevNumber() const { return FHeader.PrevNumber; }
  void SetPrevNumber(int32_t value);
  int32_t GetNextNumber() const { return FHeader.NextNumber; }
  void SetNextNumber(int32_t value);
  const TBlockHeader& GetHeader() const { return FHeader; }

  // Block data transfers; a transfer longer than the data area raises 10029.
  uint16_t GetBlockData(uint16_t offset, uint16_t lengthToGet, uint8_t* blobBuffer) const;
  uint16_t PutBlockData(uint16_t offset, uint16_t lengthToSet, const uint8_t* blobBuffer);
  void TruncateBlockData(uint16_t offset);
  size_t DataAreaSize() const { return FBuffer.size(); }

 private:
  std::string TableName() const;

  TBlobFile* FBlobFile;
  int32_t FBlockSize;
  TBlockHeader FHeader;
};

class TDataCursor;

// The whole value of one open BLOB of a cursor, kept in the cursor's handle table (its handle,
// negated, stands in the record's BLOB field while it is open).
class TBlobBuffer : public THandleObject {
 public:
  TBlobBuffer() = default;
  explicit TBlobBuffer(const TFieldDefinition* fieldDefinition) : FFieldDefinition(fieldDefinition) {}

  int32_t GetSize() const { return static_cast<int32_t>(FBuffer.size()); }
  void SetSize(int32_t value);
  uint8_t* Data() { return FBuffer.data(); }
  const uint8_t* Data() const { return FBuffer.data(); }
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() { if (FUseCount > 0) --FUseCount; }
  uint16_t GetUseCount() const { return FUseCount; }
  void SaveBuffer();
  const std::vector<uint8_t>& GetOldBuffer() const { return FOldBuffer; }
  // Compression follows the field's level (1..9) through the engine's compression service; an empty
  // value is never compressed. MaxSize caps what decompression may produce (a stored stream cannot
  // ask for unbounded memory); failures are 15001 and 15002.
  void CompressBlobBuffer(TDataEngine& engine);
  void DecompressBlobBuffer(TDataEngine& engine, size_t maxSize);

  TDataCursor* FDataCursor = nullptr;  // the cursor that opened it (borrowed)
  bool FIsDirty = false;
  int32_t FSignature = 0;
  const TFieldDefinition* FFieldDefinition = nullptr;
  int32_t FBlockNumber = 0;
  int32_t FRecordNumber = 0;
  uint8_t FOpenMode = 0;
  bool FEngineAllocated = false;
  int32_t FRemoteID = 0;

 private:
  std::vector<uint8_t> FBuffer;
  std::vector<uint8_t> FOldBuffer;
  uint16_t FUseCount = 0;
};

using TBlobFileOpenCheck = TTableFileOpenCheck;

class TBlobFile : public TBufferedFile {
 public:
  // Owner is the shared table; the block size and the cipher come from the data file. Without a
  // store the file's own bytes hold the header.
  TBlobFile(IBufferTable* owner, int32_t blobBlockSize, const TTableCipher* cipher, TTableFileStore* store = nullptr);
  ~TBlobFile() override;

  std::string GetProperFileName() const override { return FDataTable->GetTableName(); }

  void OpenFile() override;
  void OpenFile(const TBlobFileOpenCheck& check);
  void CreateFile() override;
  void CreateFile(const TMD5Digest& engineSignature);
  void ReadHeader() override;
  bool WriteHeader(bool forceHeader) override;
  void UpdateHeaderStamp() override;
  void ClearHeader() override;
  bool CheckForChanges() override;
  const TBlobHeader& GetHeader() const { return FHeader; }
  TBlobHeader& MutableHeader() { return FHeader; }
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t value);

  int32_t GetBlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t blockSize) { FBlockSize = blockSize; }
  // A remote table's copy of the header (remote/tableinfo.cpp).
  void UnpackStaticTableInfo(TUnpackBuffer& items, int32_t blobBlockSize);
  void SetCipher(const TTableCipher* cipher) { FCipher = cipher; }
  const TTableCipher* GetCipher() const { return FCipher; }
  // Where an enciphered block is deciphered on its way into the cache: one buffer for the file,
  // so a read allocates nothing.
  std::vector<uint8_t>& BlockImage() { return FBlockImage; }

  // ---- cache geometry and the cache's questions ----
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileFull() override;
  void IncIOBlocksUsed() override;
  int32_t GetMaxBufferCount() override;
  int32_t GetReadAheadBufferCount() override { return 1; }
  int32_t GetIOBlockSize() override;
  int32_t GetBufferSize() override { return FBlockSize - static_cast<int32_t>(kBlockHeaderSize); }
  int64_t GetHeaderSize() override { return 512; }
  int32_t GetIOBlocksUsed() override { return FHeader.NextEndingBlock - 1; }
  int32_t GetLastUpdateStamp() override { return FHeader.UpdateStamp; }
  int32_t GetMRUBuffers() override { return 4; }
  int32_t GetBufferExpand() override { return 32; }
  int32_t GetReadAheadCount(IBufferCursor* dataCursor, uint8_t direction) override;

  // Block transfers straight through the store, outside the cache.
  void ReadBlock(TBlock& block);
  void WriteBlock(TBlock& block);
  std::unique_ptr<TBlock> NewBlock();

  bool GetForceFlush() const { return FDataTable->GetForceBufferFlush(); }
  TTableFileStore* Store() const { return FStore; }
  std::string TableName() const { return FDataTable->GetTableName(); }

  // Header checks and repair (headercheck.cpp).
  void CheckHeader() override;
  bool RepairHeader(IBufferCursor* dataCursor, bool verifyOnly) override;
  bool RepairHeader(TTableLog& log, bool verifyOnly);

 private:
  bool UsesEngineFile() const { return FStore == FOwnStore.get(); }
  void CheckBlockSize() const;

  std::unique_ptr<TEngineFileStore> FOwnStore;
  TTableFileStore* FStore;
  int32_t FBlockSize;
  const TTableCipher* FCipher;
  TBlobHeader FHeader;
  std::vector<uint8_t> FBlockImage;
};

}  // namespace trelsa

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

#include "engine/core/tabledefs.h"
#include "engine/core/tablefile.h"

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

// One cached block.
class TBlock {
 public:
  TBlock(int32_t blockSize, const TTableCipher* cipher, std::string tableName = std::string());

  void Initialize();
  void Copy(const TBlock& other);
  // Unpacks one block's bytes (decrypting a copy) unless in use, dirty or already filled. A Length
  // beyond the data area, or a negative TotalLength, raises 8963.
  void Read(const uint8_t* readBuffer);
  void Write(uint8_t* writeBuffer);

  int32_t GetNumber() const { return FNumber; }
  void SetNumber(int32_t number) { FNumber = number; }
  bool GetIsDirty() const { return FIsDirty; }
  void SetIsDirty(bool dirty) { FIsDirty = dirty; }
  int FUseCount = 0;
  bool FReadFlag = false;
  bool FWriteFlag = false;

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
  size_t DataAreaSize() const { return FData.size(); }

 private:
  int32_t FBlockSize;
  const TTableCipher* FCipher;
  std::string FTableName;
  TBlockHeader FHeader;
  std::vector<uint8_t> FData;  // BlobBlockSize - 18 bytes; the used part is Length
  int32_t FNumber = 0;
  bool FIsDirty = false;
};

// The whole value of one open BLOB of a cursor.
class TBlobBuffer {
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

struct TBlobFileOpenCheck {
  TMD5Digest EngineSignature{};
  TMD5Digest DefaultSignature{};
};

class TBlobFile {
 public:
  TBlobFile(TTableFileStore* store, std::string tableName, int32_t blobBlockSize, const TTableCipher* cipher);

  void CreateFile(const TMD5Digest& engineSignature);
  void OpenFile(const TBlobFileOpenCheck& check);
  void ReadHeader();
  bool WriteHeader(bool forceHeader);
  void UpdateHeaderStamp();
  void ClearHeader();
  bool CheckForChanges();
  const TBlobHeader& GetHeader() const { return FHeader; }
  TBlobHeader& MutableHeader() { return FHeader; }
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t value);

  int32_t GetBlockSize() const { return FBlockSize; }
  int32_t GetIOBlocksUsed() const { return FHeader.NextEndingBlock - 1; }
  void IncIOBlocksUsed();
  void ReadBlock(TBlock& block);
  void WriteBlock(TBlock& block);
  std::unique_ptr<TBlock> NewBlock();

  void SetForceFlush(bool force) { FForceFlush = force; }
  bool GetForceFlush() const { return FForceFlush; }
  TTableFileStore* Store() const { return FStore; }
  const std::string& TableName() const { return FTableName; }

  // Header checks and repair (headercheck.cpp).
  void CheckHeader();
  bool RepairHeader(TTableLog& log, bool verifyOnly);

 private:
  void CheckBlockSize() const;

  TTableFileStore* FStore;
  std::string FTableName;
  int32_t FBlockSize;
  const TTableCipher* FCipher;
  TBlobHeader FHeader;
  bool FForceFlush = false;
};

}  // namespace trelsa

// The index file of a table: header, 32 index definitions, and B-tree pages with their key compression.
//
// File: | 0 | 512 header | 512 | 32 x 768 definitions | 25088 | pages of IndexPageSize, page p at
//       25088 + (p - 1) x IndexPageSize. With an encrypted table the header, the definition block and
//       each page are enciphered separately.
//
// TIndexHeader (512 bytes):
// | off | size | field          | off | size | field                        |
// | 0   | 4    | UpdateStamp    | 33  | 1    | IndexCount (secondary, 0-30) |
// | 4   | 4    | zero           | 34  | 128  | RootPages[32]                |
// | 8   | 1    | VersionNum (6) | 162 | 128  | DataRootPages[32]            |
// | 9   | 16   | FileSignature  | 290 | 1    | IsDirty                      |
// | 25  | 4    | NextFreePage   | 291 | 221  | zero                         |
// | 29  | 4    | NextEndingPage |     |      |                              |
//
// Page (IndexPageSize bytes): 13-byte page header, then packed entries.
// | off | size | field          | meaning                                                        |
// | 0   | 1    | PageType       | 0 root, 1 internal, 2 leaf, 3 root and leaf, 4 data            |
// | 1   | 2    | NumberOfKeys   | entries on the page                                            |
// | 3   | 4    | LeftNumber     | left sibling                                                   |
// | 7   | 4    | RightNumber    | right sibling; next free page; next data page                  |
// | 11  | 2    | CompressedSize | packed bytes of a compressed leaf                              |
//
// Packed entries (K = KeySize, P prefix count, T trailing count):
// | page          | compression | entry                                                          | size       |
// | root/internal | -           | key, child (4), lower-key count (4) unless NoKeyStatistics    | K + 8 / +4 |
// | leaf          | 0 none      | key, record (4)                                                | K + 4      |
// | leaf          | 1 duplicate | P, key[P..K-1], record                                         | K - P + 5  |
// | leaf          | 2 trailing  | T, key[0..K-T-1] (non-unique: key[0..K-T-5], last 4), record   | K - T + 5  |
// | leaf          | 3 full      | P, T, key[P..K-T-1] (non-unique, K-P >= 5: [P..K-T-5], last 4) | K-P-T + 6  |
// In memory a leaf without key compression keeps its entries as they are packed, K + 4 bytes (key
// and number), so that reading or writing such a page is one copy. Every other entry is K + 10
// bytes: key, number (4), lower-key count (4), P (1), T (1).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/tabledefs.h"
#include "engine/core/files/tablefile.h"
#include "engine/foundation/blockcache.h"

namespace trelsa {

constexpr int64_t kIndexHeaderAreaSize = 512 + kIndexPositions * kDefinitionSize;  // 25088
constexpr size_t kPageHeaderSize = 13;

enum : uint8_t { ptRoot = 0, ptInternal = 1, ptLeaf = 2, ptRootLeaf = 3, ptData = 4 };
enum : uint8_t { icNone = 0, icDuplicateByte = 1, icTrailingByte = 2, icFull = 3 };

struct TIndexHeader {
  static constexpr size_t kEncodedLength = 512;

  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature{};
  int32_t NextFreePage = 0;
  int32_t NextEndingPage = 0;
  uint8_t IndexCount = 0;
  std::array<int32_t, kIndexPositions> RootPages{};
  std::array<int32_t, kIndexPositions> DataRootPages{};
  bool IsDirty = false;

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t size);
};

struct TPageHeader {
  static constexpr size_t kEncodedLength = kPageHeaderSize;

  uint8_t PageType = 0;
  uint16_t NumberOfKeys = 0;
  int32_t LeftNumber = 0;
  int32_t RightNumber = 0;
  uint16_t CompressedSize = 0;

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t size);
};

// Checks a page size read from the data header: 1024 to 16384 and a multiple of 8.
bool IsValidIndexPageSize(int64_t pageSize);

class TIndexFile;
class TUnpackBuffer;

// One index page in memory, unpacked into fixed-size entries (the cache's buffer of the index file).
// KeyCounter counts entries from 1.
class TPage : public TBuffer {
 public:
  explicit TPage(TIndexFile* owner);

  // The cache's form: the key attributes of the definition at DefinitionPos (128 and 255: none).
  void Initialize(uint8_t definitionPos) override;
  // Takes the key attributes from a definition (null: no index, all zero) and empties the page.
  void InitializeFor(const TIndexDefinition* definition);
  void Copy(const TBuffer& other) override;
  void CopyPage(const TPage& other);
  // Unpacks one page's bytes (decrypting a copy); keeps the contents when in use, dirty or filled.
  // A damaged page raises 8965.
  void Read(const uint8_t* readBuffer) override;
  // Packs into one page's bytes (IndexPageSize), enciphered when the table is.
  void Write(uint8_t* writeBuffer) override;
  void AllocateBuffer();

  uint8_t GetPageType() const { return FHeader.PageType; }
  void SetPageType(uint8_t value);
  uint16_t GetNumberOfKeys() const { return FHeader.NumberOfKeys; }
  void SetNumberOfKeys(uint16_t value);
  int32_t GetLeftNumber() const { return FHeader.LeftNumber; }
  void SetLeftNumber(int32_t value);
  int32_t GetRightNumber() const { return FHeader.RightNumber; }
  void SetRightNumber(int32_t value);
  uint16_t GetCompressedSize() const { return FHeader.CompressedSize; }
  const TPageHeader& GetHeader() const { return FHeader; }

  uint16_t GetKeySize() const { return FKeySize; }
  bool GetKeyUnique() const { return FKeyUnique; }
  uint8_t GetKeyCompressionType() const { return FKeyCompressionType; }
  bool GetNoKeyStatistics() const { return FNoKeyStatistics; }
  bool IsLeaf() const { return FHeader.PageType == ptLeaf || FHeader.PageType == ptRootLeaf; }

  uint8_t* GetKey(int keyCounter);
  const uint8_t* GetKey(int keyCounter) const;
  int32_t GetRecordNumber(int keyCounter) const;
  void SetRecordNumber(int keyCounter, int32_t value);
  void InsertKey(const uint8_t* newKey, int& keyCounter);
  // A leaf filled in key order: the entry goes after the last one, with its counts and the packed
  // size as an insert there leaves them. False, the page unchanged, when the page has no room for it.
  bool AppendLeafEntry(const uint8_t* newKey, int32_t recordNumber);
  void UpdateKey(const uint8_t* newKey, int keyCounter);
  void DeleteKey(int& keyCounter);

  int32_t GetLowerKeyCount(int keyCounter) const;
  void SetLowerKeyCount(int keyCounter, int32_t value);
  void IncLowerKeyCount(int keyCounter);
  void DecLowerKeyCount(int keyCounter);
  int64_t GetTotalLowerKeyCount() const;
  int64_t GetPageKeyCount(int keyCounter) const;

  // Entries that fit unpacked. With the largest keys an older file may hold (4,110 bytes) a page has
  // room for only two: the B-tree must cope with pages of two entries.
  int GetMaximumKeys() const;
  bool PageDataOverflowed() const;
  void UpdateCompressedSize(int keyCounter, bool inserted, bool countsOnly);
  void RecalcCompressedSize();
  // The prefix and trailing counts of every entry and the packed size, from scratch (a page that
  // took or lost many entries at once).
  void RecountEntries();

  uint8_t GetPrefixCount(int keyCounter) const;
  uint8_t GetTrailingCount(int keyCounter) const;
  // Packed size of one entry on a compressed leaf.
  int EntryPackedSize(int keyCounter) const;

  // The raw data area of a data page (IndexPageSize - 13 bytes).
  uint8_t* Data() { return FBuffer.data(); }
  size_t DataSize() const { return FBuffer.size(); }

 private:
  size_t EntrySize() const { return FEntrySize; }
  // Leaves without key compression hold no counts in memory: their entries are the packed ones.
  bool CompactEntries() const { return IsLeaf() && FKeyCompressionType == icNone; }
  // Follows the page type and key attributes; a page whose type changes keeps its entries.
  void UpdateEntrySize() { FEntrySize = static_cast<size_t>(FKeySize) + (CompactEntries() ? 4 : 10); }
  void Restride(size_t oldSize);
  uint8_t* Entry(int keyCounter) { return FBuffer.data() + (keyCounter - 1) * EntrySize(); }
  const uint8_t* Entry(int keyCounter) const { return FBuffer.data() + (keyCounter - 1) * EntrySize(); }
  bool KeepsStatistics() const { return !IsLeaf() && !FNoKeyStatistics && FHeader.PageType != ptData; }
  int64_t SumLowerKeyCounts(int count) const;
  void ResizeEntries(size_t count);
  int CommonPrefix(int a, int b) const;
  int TrailingZeros(int keyCounter, int prefix) const;
  void ComputeCounts(int keyCounter);
  [[noreturn]] void Corrupt() const;

  TIndexFile* FIndexFile;
  int32_t FPageSize;
  TPageHeader FHeader;
  uint16_t FKeySize = 0;
  bool FKeyUnique = false;
  uint8_t FKeyCompressionType = 0;
  bool FNoKeyStatistics = false;
  size_t FEntrySize = 10;
};

using TIndexFileOpenCheck = TTableFileOpenCheck;

class TIndexFile : public TBufferedFile {
 public:
  // Owner is the shared table. The page size and the cipher come from the data file, which opens
  // first. Without a store the file's own bytes hold the header and definitions.
  TIndexFile(IBufferTable* owner, int32_t indexPageSize, const TTableCipher* cipher,
             TTableFileStore* store = nullptr);
  ~TIndexFile() override;

  std::string GetProperFileName() const override { return FDataTable->GetTableName(); }

  void OpenFile() override;
  void OpenFile(const TIndexFileOpenCheck& check);
  void CreateFile() override;
  void CreateFile(const TMD5Digest& engineSignature);
  void CloseFile() override;
  void ReadHeader() override;
  bool WriteHeader(bool forceHeader) override;
  void UpdateHeaderStamp() override;
  void ClearHeader() override;
  bool CheckForChanges() override;
  const TIndexHeader& GetHeader() const { return FHeader; }
  TIndexHeader& MutableHeader() { return FHeader; }
  void ReadIndexDefinitions();
  bool WriteIndexDefinitions(bool force);

  int32_t GetRootPageNumber(int indexPos) const { return FHeader.RootPages[indexPos]; }
  void SetRootPageNumber(int indexPos, int32_t value);
  int32_t GetDataRootPageNumber(int indexPos) const { return FHeader.DataRootPages[indexPos]; }
  void SetDataRootPageNumber(int indexPos, int32_t value);
  int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t value);
  int GetIndexCount() const { return FHeader.IndexCount; }
  void SetIndexCount(int value);
  bool GetAutoPrimaryIndex() const;

  TIndexDefinition* GetIndexDefinition(int indexPos) { return &FIndexDefinitions[indexPos]; }
  void SetIndexDefinition(int indexPos, const TIndexDefinition& source);
  void UpdateIndexDefinition(int indexPos, const TIndexDefinition& source);
  // Fields are the data file's definitions (a key field's type decides whether it may be a key).
  void AddPrimaryIndex(const TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields);
  void AddSecondaryIndex(const TIndexDefinition& definition, const std::vector<TFieldDefinition>& fields);
  void DeleteIndex(int indexPos, bool adjustIndexDefinitions);
  bool IndexExists(const std::string& name) const;
  bool GetIndexesAreDirty() const { return FIndexesAreDirty; }
  // A remote table's copies of the header and definitions (remote/tableinfo.cpp).
  void UnpackStaticTableInfo(TUnpackBuffer& items, const std::vector<TFieldDefinition>& fields,
                             int32_t indexPageSize);

  int32_t GetPageSize() const { return FPageSize; }
  void SetPageSize(int32_t pageSize) { FPageSize = pageSize; }
  void SetCipher(const TTableCipher* cipher) { FCipher = cipher; }
  const TTableCipher* GetCipher() const { return FCipher; }

  // ---- cache geometry and the cache's questions ----
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileFull() override;
  void IncIOBlocksUsed() override;
  int32_t GetMaxBufferCount() override;
  int32_t GetReadAheadBufferCount() override { return 1; }
  int32_t GetIOBlockSize() override;
  int32_t GetBufferSize() override { return FPageSize - static_cast<int32_t>(kPageHeaderSize); }
  int64_t GetHeaderSize() override { return kIndexHeaderAreaSize; }
  int32_t GetIOBlocksUsed() override { return FHeader.NextEndingPage - 1; }
  int32_t GetLastUpdateStamp() override { return FHeader.UpdateStamp; }
  int32_t GetMRUBuffers() override { return 2; }
  int32_t GetBufferExpand() override { return 4; }

  // Page transfers straight through the store, outside the cache. The page must have been
  // initialized for its index before ReadPage.
  void ReadPage(TPage& page);
  void WritePage(TPage& page);
  std::unique_ptr<TPage> NewPage(int indexPos);

  bool GetForceFlush() const { return FDataTable->GetForceBufferFlush(); }
  // Room for one deciphered page while it is unpacked (pages of a file are read one at a time).
  std::vector<uint8_t>& PageImage() { return FPageImage; }
  TTableFileStore* Store() const { return FStore; }
  std::string TableName() const { return FDataTable->GetTableName(); }

  // The data file's definitions, which the header check reads (set by the table after both open).
  void SetFieldDefinitions(const std::vector<TFieldDefinition>* fields) { FFields = fields; }

  // Header checks and repair (headercheck.cpp). Fields are the data file's definitions.
  void CheckHeader() override;
  void CheckHeader(const std::vector<TFieldDefinition>& fields);
  bool RepairHeader(IBufferCursor* dataCursor, bool verifyOnly) override;
  bool RepairHeader(TTableLog& log, bool verifyOnly, const std::vector<TFieldDefinition>& fields);

 private:
  bool UsesEngineFile() const { return FStore == FOwnStore.get(); }
  // FirstSlots, when given, holds the first FirstSlotCount definition images already read.
  void ReadIndexDefinitions(const uint8_t* firstSlots, int firstSlotCount);
  void CheckPageSize() const;

  std::unique_ptr<TEngineFileStore> FOwnStore;
  TTableFileStore* FStore;
  int32_t FPageSize;
  const TTableCipher* FCipher;
  TIndexHeader FHeader;
  bool FIndexesAreDirty = false;
  std::array<TIndexDefinition, kIndexPositions> FIndexDefinitions{};
  const std::vector<TFieldDefinition>* FFields = nullptr;
  std::vector<uint8_t> FPageImage;
};

}  // namespace trelsa

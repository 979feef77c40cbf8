// The data file of a table: its 512-byte header, the field definitions after it, fixed-length
// records, the field encoding of every record buffer, and the record, table and semaphore lock bytes.
//
// File: | 0 | 512 header, never encrypted | 512 | 768 x FieldCount definitions (one cipher block) |
//       | 512 + 768 x FieldCount | records of RecordLength bytes, record r at + (r - 1) x RecordLength |
//
// TDataHeader (512 bytes):
// | off | size | field            | off | size | field             |
// | 0   | 4    | UpdateStamp      | 55  | 4    | LastBlobSignature |
// | 4   | 4    | zero             | 59  | 4    | IndexPageSize     |
// | 8   | 1    | VersionNum (6)   | 63  | 8    | LastUpdated       |
// | 9   | 16   | FileSignature    | 71  | 101  | Description       |
// | 25  | 4    | NextFreeRecord   | 172 | 1    | Encrypted         |
// | 29  | 4    | NextEndingRecord | 173 | 16   | Digest            |
// | 33  | 4    | LastRecordID     | 189 | 4    | LocaleID          |
// | 37  | 4    | LastAutoIncID    | 193 | 2    | UserMajorVersion  |
// | 41  | 4    | RecordCount      | 195 | 2    | UserMinorVersion  |
// | 45  | 2    | RecordLength     | 197 | 1    | IsDirty           |
// | 47  | 2    | FieldCount       | 198 | 314  | zero              |
// | 49  | 2    | BlobFieldCount   |     |      |                   |
// | 51  | 4    | BlobBlockSize    |     |      |                   |
//
// Record: | 0 status | 1 free link / record number | 5 record ID | 9 MD5 hash (16) | 25 fields... |
// each field a null byte (1 = value) at its Offset followed by DataSize value bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/files/tabledefs.h"
#include "engine/core/files/tablefile.h"
#include "engine/foundation/blockcache.h"

namespace trelsa {


constexpr size_t kFileHeaderSize = 512;
// Days between 30 December 1899 and 1 January of year 1 as the header stores LastUpdated.
constexpr double kLastUpdatedBias = 693594.0;

struct TDataHeader {
  static constexpr size_t kEncodedLength = 512;

  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature{};
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 0;
  int32_t LastRecordID = 0;
  int32_t LastAutoIncID = 0;
  int32_t RecordCount = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastBlobSignature = 0;
  int32_t IndexPageSize = 0;
  double LastUpdated = 0;
  std::string Description;
  bool Encrypted = false;
  TMD5Digest Digest{};
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool IsDirty = false;

  void EncodeTo(uint8_t* dst) const;
  bool DecodeFrom(const uint8_t* src, size_t size);
};

// Record header accessors on a record buffer.
enum : uint8_t { rsLive = 0, rsDeleted = 1, rsCached = 3 };
constexpr size_t kRecordStatusOffset = 0, kRecordNumberOffset = 1, kRecordIDOffset = 5, kRecordHashOffset = 9;

// The two pseudo-fields every data file knows.
TFieldDefinition MakeRecordIDField();
TFieldDefinition MakeRecordHashField();

// Record length for a set of definitions: 25 + (DataSize + 1) per non-computed field, rounded up to 8.
int ComputeRecordLength(const std::vector<TFieldDefinition>& fields);

// Upper- and lower-casing of string values under the cursor's locale.
struct TFieldCaseMapping {
  std::function<void(char*)> Upper;
  std::function<void(char*)> Lower;
};

// Reads one field of a record of RecordSize bytes. FieldBuffer (may be null) receives the value
// bytes (4 for a BLOB field). Returns IsBlank. A definition reaching outside the record raises 8962.
bool ReadFieldValue(const TFieldDefinition& field, const uint8_t* record, size_t recordSize, uint8_t* fieldBuffer,
                    const std::string& tableName);
// Writes one field; FieldBuffer null sets it to null. Returns whether anything was written (the caller
// then recomputes the computed fields).
bool WriteFieldValue(const TFieldDefinition& field, uint8_t* record, size_t recordSize, const uint8_t* fieldBuffer,
                     bool writeToExpressions, bool blobEmpty, const TFieldCaseMapping& caseMapping,
                     const std::string& tableName);

// Lock bytes of the data file (offsets from the engine's lock layout).
struct TLockRegion {
  int64_t Offset = 0;
  int64_t Length = 0;
};
TLockRegion RecordLockRegion(int64_t recordLockByte, int32_t record);
TLockRegion TableLockRegion(int64_t recordLockByte, int64_t recordLockRange);
TLockRegion SemaphoreLockRegion(int64_t semaphoreLockByte, int32_t semaphore);

class TDataFile;
class TUnpackBuffer;

// One cached record: RecordLength plain bytes, its number and the cache's flags (TBuffer). Records
// are deciphered as they are read and enciphered as they are written.
class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile* owner);

  void Read(const uint8_t* readBuffer) override;
  void Write(uint8_t* writeBuffer) override;
  // Straight between the bytes on disk and the caller's, deciphered or enciphered there.
  void DecodeBlock(const uint8_t* readBuffer, uint8_t* dest, size_t size) override;
  void EncodeBlock(const uint8_t* image, uint8_t* writeBuffer) override;

  uint8_t* Data() { return FBuffer.data(); }
  const uint8_t* Data() const { return FBuffer.data(); }
  size_t Size() const { return FBuffer.size(); }

  uint8_t GetStatus() const { return FBuffer[kRecordStatusOffset]; }
  void SetStatus(uint8_t status);
  int32_t GetNextFreeNumber() const;
  void SetNextFreeNumber(int32_t number);
  int32_t GetOriginalNumber() const;
  void SetOriginalNumber(int32_t number);  // does not mark the record changed
  int32_t GetID() const;
  void SetID(int32_t id);
  TMD5Digest GetHash() const;
  void SetHash(const TMD5Digest& hash);

 private:
  TDataFile* FDataFile;
};

// What an open checks the header's signature and password against.
struct TDataFileOpenCheck {
  TMD5Digest EngineSignature{};
  TMD5Digest DefaultSignature{};
  // For an encrypted table: finds the password whose encrypted digest equals the header's and returns
  // its cipher; raises 10498 when none fits.
  std::function<const TTableCipher*(const TMD5Digest&)> VerifyDigest;
};

// The signatures every open accepts: the published engine's and the default one.
TMD5Digest EngineSignatureDigest();
TMD5Digest DefaultSignatureDigest();

class TDataFile : public TBufferedFile {
 public:
  // Owner is the shared table. Without a store the file's own bytes (through the engine's file
  // layer) hold the header and definitions; a store given here (an in-memory image) holds them
  // instead.
  explicit TDataFile(IBufferTable* owner, TTableFileStore* store = nullptr);
  ~TDataFile() override;

  std::string GetProperFileName() const override { return FDataTable->GetTableName(); }

  // The open and create of the file slots use the engine's signature and the digest check set
  // with SetVerifyDigest; the forms with arguments say them explicitly.
  void OpenFile() override;
  void OpenFile(const TDataFileOpenCheck& check);
  void CreateFile() override;
  void CreateFile(const TMD5Digest& engineSignature);
  void CloseFile() override;
  void SetVerifyDigest(std::function<const TTableCipher*(const TMD5Digest&)> verify) { FVerifyDigest = std::move(verify); }

  void ReadHeader() override;
  bool WriteHeader(bool forceHeader) override;
  void UpdateHeaderStamp() override;
  void ClearHeader() override;
  bool CheckForChanges() override;
  const TDataHeader& GetHeader() const { return FHeader; }
  TDataHeader& MutableHeader() { return FHeader; }

  void UpdateHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                    bool newEncrypted, const TMD5Digest& newDigest, const std::string& newDescription,
                    int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncID);
  void SetFieldDefinitions(const std::vector<TFieldDefinition>& definitions);
  void ReadFieldDefinitions();
  bool WriteFieldDefinitions();

  uint16_t GetFieldCount() const { return FHeader.FieldCount; }
  TFieldDefinition* GetFieldDefinitionByPos(int fieldIndex);
  TFieldDefinition* GetFieldDefinitionByNumber(uint16_t fieldNum);
  TFieldDefinition* GetFieldDefinitionByName(const std::string& name);
  uint16_t GetFieldNumber(const std::string& name);
  void UpdateFieldDefinitionByPos(int fieldIndex, const TFieldDefinition& source);
  std::vector<TFieldDefinition>& FieldDefinitions() { return FFieldDefinitions; }
  const std::vector<TFieldDefinition>& FieldDefinitions() const { return FFieldDefinitions; }
  bool GetFieldsAreDirty() const { return FFieldsAreDirty; }
  void SetFieldsAreDirty(bool dirty) { FFieldsAreDirty = dirty; }

  void IncRecordCount();
  void DecRecordCount();
  void SetRecordCount(int32_t count);
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t value);
  int32_t IncLastRecordID();
  void SetLastRecordID(int32_t value);
  int32_t IncLastBlobSignature();
  void SetLastBlobSignature(int32_t value);
  void SetLastAutoIncID(int32_t value);
  double GetLastUpdated() const { return FHeader.LastUpdated + kLastUpdatedBias; }

  // A remote table's copies (remote/tableinfo.cpp): the header, the table password (servers from
  // 4.16 on) and the field definitions of a table-info block; the header values of cursor replies.
  void UnpackStaticTableInfo(TUnpackBuffer& items, int64_t serverVersion, std::string& password);
  void UnpackVariableTableInfo(TUnpackBuffer& items);

  // Lock bytes (engine layout); each one non-waiting lock or unlock call.
  bool LockRecord(int32_t recordToLock);
  bool UnlockRecord(int32_t recordToUnlock);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(int32_t semaphoreToLock);
  bool UnlockSemaphore(int32_t semaphoreToUnlock);

  // ---- cache geometry and the cache's questions ----
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileFull() override;
  void IncIOBlocksUsed() override;
  int32_t GetMaxBufferCount() override;
  int32_t GetReadAheadBufferCount() override;
  // The record length, checked before it sizes a transfer (8961 when the header's value cannot be one).
  int32_t GetIOBlockSize() override { return static_cast<int32_t>(GetCheckedRecordLength()); }
  int32_t GetBufferSize() override { return FHeader.RecordLength; }
  int64_t GetHeaderSize() override { return HeaderSize(); }
  int32_t GetIOBlocksUsed() override { return FHeader.NextEndingRecord - 1; }
  int32_t GetLastUpdateStamp() override { return FHeader.UpdateStamp; }
  int32_t GetMRUBuffers() override { return 4; }
  int32_t GetBufferExpand() override { return 64; }
  int32_t GetReadAheadCount(IBufferCursor* dataCursor, uint8_t direction) override;
  int64_t HeaderSize() const { return 512 + 768 * static_cast<int64_t>(FHeader.FieldCount); }
  size_t GetCheckedRecordLength() const;

  // Record transfers straight through the store, outside the cache (whole-table jobs, tests).
  void ReadRecord(TRecord& record);
  void WriteRecord(TRecord& record);

  void SetCipher(const TTableCipher* cipher) { FCipher = cipher; }
  const TTableCipher* GetCipher() const { return FCipher; }
  bool GetForceFlush() const { return FDataTable->GetForceBufferFlush(); }
  void SetClock(std::function<double()> now) { FNow = std::move(now); }
  TTableFileStore* Store() const { return FStore; }
  std::string TableName() const { return FDataTable->GetTableName(); }

  // Header checks and repair (headercheck.cpp). The cache's forms take the locale list of the
  // engine and the cursor's log (a cursor that is a TTableLog).
  void CheckHeader() override;
  void CheckHeader(const std::function<bool(int32_t)>& localeInstalled);
  bool RepairHeader(IBufferCursor* dataCursor, bool verifyOnly) override;
  bool RepairHeader(TTableLog& log, bool verifyOnly);

 private:
  // Locks (or unlocks) the byte region regionOf picks from the engine's lock bytes; false while the
  // file is closed or no engine is published.
  template <class TRegionOf>
  bool LockEngineRegion(TRegionOf regionOf, bool lock);

  bool UsesEngineFile() const { return FStore == FOwnStore.get(); }
  // FirstImages, when given, holds the first FirstCount definition images already read.
  void ReadFieldDefinitions(uint8_t* firstImages, size_t firstCount);

  std::unique_ptr<TEngineFileStore> FOwnStore;
  TTableFileStore* FStore;
  const TTableCipher* FCipher = nullptr;
  TDataHeader FHeader;
  bool FFieldsAreDirty = false;
  std::vector<TFieldDefinition> FFieldDefinitions;
  TFieldDefinition FRecordIDField;
  TFieldDefinition FRecordHashField;
  std::function<double()> FNow;
  std::function<const TTableCipher*(const TMD5Digest&)> FVerifyDigest;
};

// Local date and time as days since 30 December 1899.
double LocalNow();

}  // namespace trelsa

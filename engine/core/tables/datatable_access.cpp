// The table object's buffer access and header values for its cursors: direct calls into the
// caches of the engine's table files and forwarders to their headers and definitions.
#include <cstring>

#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/files/indexfile.h"

namespace trelsa {

namespace {

// Turns a possibly null pointer to one of the engine's concrete file classes into a reference. The
// check runs on every call, so a table whose files are of another kind fails with
// rtl::EDatabaseError at the point of use rather than dereferencing null.
template <typename TKind>
TKind& KindOf(TKind* kind) {
  if (kind == nullptr) throw rtl::EDatabaseError("The table's files are not the engine's table files");
  return *kind;
}

}  // namespace

// Data, Index and Blob are the typed views that the accessors below go through. Each call re-runs
// the null check in KindOf.
TDataFile& TDataTable::Data() const { return KindOf(FDataKind); }
TIndexFile& TDataTable::Index() const { return KindOf(FIndexKind); }
TBlobFile& TDataTable::Blob() const { return KindOf(FBlobKind); }

// ---- Buffers ----

bool TDataTable::GetRecord(IBufferCursor* dataCursor, int32_t recordNum, bool readAhead, uint8_t direction,
                           TRecord*& recordToGet) {
  // The buffer starts as null, so if GetBuffer returns without assigning it, recordToGet is set to
  // null instead of keeping the caller's old pointer.
  TBuffer* buffer = nullptr;
  // The second argument is the definition position that GetPage uses to pick an index. Records
  // always pass 0, while readAhead and direction are forwarded as given.
  const bool result = Data().GetBuffer(dataCursor, 0, recordNum, readAhead, direction, buffer);
  // The cast relies on the data file's buffers being TRecord objects. A record obtained here is
  // handed back through PutRecord.
  recordToGet = static_cast<TRecord*>(buffer);
  return result;
}

// Releases through FDataFile itself rather than Data(), so this path makes no kind check.
void TDataTable::PutRecord(TRecord* recordToRelease) { FDataFile->PutBuffer(recordToRelease); }

std::unique_ptr<TRecord> TDataTable::CreateRecord() {
  // The new record is bound to the data file and initialized with 0 before it is returned. The
  // caller owns it through the unique_ptr.
  auto record = std::make_unique<TRecord>(&Data());
  record->Initialize(0);
  return record;
}

bool TDataTable::GetPage(IBufferCursor* dataCursor, uint8_t definitionPos, int32_t pageNum, TPage*& pageToGet) {
  TBuffer* buffer = nullptr;
  // Unlike records and blocks, pages are never read ahead and always use dirNone. definitionPos
  // selects which index the page belongs to.
  const bool result = Index().GetBuffer(dataCursor, definitionPos, pageNum, false, dirNone, buffer);
  pageToGet = static_cast<TPage*>(buffer);
  return result;
}

void TDataTable::PutPage(TPage* pageToRelease) { FIndexFile->PutBuffer(pageToRelease); }

// Allocation of the page object is left to the index file, which receives the index position.
std::unique_ptr<TPage> TDataTable::CreatePage(uint8_t indexPos) { return Index().NewPage(indexPos); }

bool TDataTable::GetBlock(IBufferCursor* dataCursor, int32_t blockNum, bool readAhead, uint8_t direction,
                          TBlock*& blockToGet) {
  TBuffer* buffer = nullptr;
  // Mirrors GetRecord over the BLOB file, again with definition position 0.
  const bool result = Blob().GetBuffer(dataCursor, 0, blockNum, readAhead, direction, buffer);
  blockToGet = static_cast<TBlock*>(buffer);
  return result;
}

// Returns a block taken by GetBlock to the BLOB file's cache.
void TDataTable::PutBlock(TBlock* blockToRelease) { FBlobFile->PutBuffer(blockToRelease); }

// ---- Headers ----

void TDataTable::GetDataHeader(TDataHeader& header) const { header = Data().GetHeader(); }
// Copies the whole header struct out of the index file.
void TDataTable::GetIndexHeader(TIndexHeader& header) const { header = Index().GetHeader(); }

void TDataTable::GetBlobHeader(TBlobHeader& header) const {
  // With no BLOB fields, Blob() is never called and the caller's header is left exactly as it was
  // passed in.
  if (GetBlobFieldCount() > 0) header = Blob().GetHeader();
}

void TDataTable::UpdateDataHeader(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                                  bool newEncrypted, const std::string& newPassword,
                                  const std::string& newDescription, int32_t newIndexPageSize,
                                  int32_t newBlobBlockSize, int32_t newLastAutoIncID) {
  // Only an encrypted table gets a digest from the password. Otherwise a default-constructed
  // digest is stored and newPassword is ignored.
  const TMD5Digest digest = newEncrypted ? GetDigestForPassword(newPassword) : TMD5Digest();
  // The data header also carries the index page size and BLOB block size. DataFileOpened reads
  // these to size the index and BLOB files.
  Data().UpdateHeader(newLocaleID, newUserMajorVersion, newUserMinorVersion, newEncrypted, digest, newDescription,
                      newIndexPageSize, newBlobBlockSize, newLastAutoIncID);
}

// ---- Definitions ----

TFieldDefinition* TDataTable::GetFieldDefinitionByPos(int fieldIndex) const {
  return Data().GetFieldDefinitionByPos(fieldIndex);
}
TFieldDefinition* TDataTable::GetFieldDefinitionByNumber(uint16_t fieldNum) const {
  return Data().GetFieldDefinitionByNumber(fieldNum);
}
TFieldDefinition* TDataTable::GetFieldDefinitionByName(const std::string& nameOfField) const {
  return Data().GetFieldDefinitionByName(nameOfField);
}
uint16_t TDataTable::GetFieldNumber(const std::string& nameOfField) const { return Data().GetFieldNumber(nameOfField); }
void TDataTable::UpdateFieldDefinitionByPos(int fieldIndex, const TFieldDefinition& buffer) {
  Data().UpdateFieldDefinitionByPos(fieldIndex, buffer);
}
TIndexDefinition* TDataTable::GetIndexDefinition(int curIndexPos) const {
  // Positions outside 0 to kIndexPositions - 1 give nullptr here. For example, -1 or
  // kIndexPositions itself never reaches the index file. SetIndexDefinition and
  // UpdateIndexDefinition make no such check.
  if (curIndexPos < 0 || curIndexPos >= kIndexPositions) return nullptr;
  return Index().GetIndexDefinition(curIndexPos);
}
void TDataTable::SetIndexDefinition(int curIndexPos, const TIndexDefinition& buffer) {
  Index().SetIndexDefinition(curIndexPos, buffer);
}
void TDataTable::UpdateIndexDefinition(int curIndexPos, const TIndexDefinition& buffer) {
  Index().UpdateIndexDefinition(curIndexPos, buffer);
}
bool TDataTable::IndexExists(const std::string& newName) const { return Index().IndexExists(newName); }
// Both index-adding calls pass the data file's field definitions, so the index file can resolve
// the fields an index is built on.
void TDataTable::AddPrimaryIndex(const TIndexDefinition& newIndexDefinition) {
  Index().AddPrimaryIndex(newIndexDefinition, Data().FieldDefinitions());
}
void TDataTable::AddSecondaryIndex(const TIndexDefinition& newIndexDefinition) {
  Index().AddSecondaryIndex(newIndexDefinition, Data().FieldDefinitions());
}
// adjustIndexDefinitions is passed through unchanged for the index file to act on.
void TDataTable::DeleteIndex(int curIndexPos, bool adjustIndexDefinitions) {
  Index().DeleteIndex(curIndexPos, adjustIndexDefinitions);
}

// ---- Header values ----

int32_t TDataTable::GetRootPageNumber(int indexPos) const { return Index().GetRootPageNumber(indexPos); }
// Root page numbers are kept per index position in the index file's header values.
void TDataTable::SetRootPageNumber(int indexPos, int32_t value) { Index().SetRootPageNumber(indexPos, value); }
int32_t TDataTable::GetDataRootPageNumber(int indexPos) const { return Index().GetDataRootPageNumber(indexPos); }
void TDataTable::SetDataRootPageNumber(int indexPos, int32_t value) { Index().SetDataRootPageNumber(indexPos, value); }
// The next free page number is the index file's own value, separate from the record and block
// counterparts below.
int32_t TDataTable::GetNextFreePageNumber() const { return Index().GetNextFreePageNumber(); }
void TDataTable::SetNextFreePageNumber(int32_t value) { Index().SetNextFreePageNumber(value); }
// Read from the data file's header copy, not from the file on disk.
int32_t TDataTable::GetLastRecordID() const { return Data().GetHeader().LastRecordID; }
void TDataTable::SetLastRecordID(int32_t value) { Data().SetLastRecordID(value); }
// Not const, because IncLastRecordID advances the stored value and returns the result.
int32_t TDataTable::GetNextRecordID() { return Data().IncLastRecordID(); }
int32_t TDataTable::GetLastAutoIncID() const { return Data().GetHeader().LastAutoIncID; }
void TDataTable::SetLastAutoIncID(int32_t value) { Data().SetLastAutoIncID(value); }
int32_t TDataTable::GetLastBlobSignature() const { return Data().GetHeader().LastBlobSignature; }
void TDataTable::SetLastBlobSignature(int32_t value) { Data().SetLastBlobSignature(value); }
// Advances the stored BLOB signature the same way GetNextRecordID advances record IDs.
int32_t TDataTable::GetNextBlobSignature() { return Data().IncLastBlobSignature(); }
int32_t TDataTable::GetNextFreeRecordNumber() const { return Data().GetNextFreeRecordNumber(); }
void TDataTable::SetNextFreeRecordNumber(int32_t value) { Data().SetNextFreeRecordNumber(value); }
// The next free block number belongs to the BLOB file's header.
int32_t TDataTable::GetNextFreeBlockNumber() const { return Blob().GetNextFreeBlockNumber(); }
void TDataTable::SetNextFreeBlockNumber(int32_t value) { Blob().SetNextFreeBlockNumber(value); }
// Record counts change in steps through the data file, while SetRecordCount overwrites the value
// outright.
void TDataTable::IncRecordCount() { Data().IncRecordCount(); }
void TDataTable::DecRecordCount() { Data().DecRecordCount(); }
int32_t TDataTable::GetRecordCount() const { return Data().GetHeader().RecordCount; }
void TDataTable::SetRecordCount(int32_t value) { Data().SetRecordCount(value); }
int TDataTable::GetIndexCount() const { return Index().GetIndexCount(); }
void TDataTable::SetIndexCount(int value) { Index().SetIndexCount(value); }
bool TDataTable::GetAutoPrimaryIndex() const { return Index().GetAutoPrimaryIndex(); }
// The record size is the data file's I/O block size, so one record occupies one block.
int32_t TDataTable::GetRecordSize() const { return FDataFile->GetIOBlockSize(); }
int32_t TDataTable::GetPhysicalRecordsUsed() const { return FDataFile->GetIOBlocksUsed(); }
int32_t TDataTable::GetPhysicalPagesUsed() const { return FIndexFile->GetIOBlocksUsed(); }
// A table without BLOB fields reports 0 rather than asking the BLOB file.
int32_t TDataTable::GetPhysicalBlocksUsed() const { return GetBlobFieldCount() > 0 ? FBlobFile->GetIOBlocksUsed() : 0; }

// Description is returned by value as a copy of the header string.
std::string TDataTable::GetDescription() const { return Data().GetHeader().Description; }
double TDataTable::GetLastUpdated() const { return Data().GetLastUpdated(); }
bool TDataTable::GetEncrypted() const { return Data().GetHeader().Encrypted; }
int32_t TDataTable::GetLocaleID() const { return Data().GetHeader().LocaleID; }
uint16_t TDataTable::GetUserMajorVersion() const { return Data().GetHeader().UserMajorVersion; }
uint16_t TDataTable::GetUserMinorVersion() const { return Data().GetHeader().UserMinorVersion; }
uint8_t TDataTable::GetVersionNum() const { return Data().GetHeader().VersionNum; }
uint16_t TDataTable::GetFieldCount() const { return Data().GetHeader().FieldCount; }
int32_t TDataTable::GetBlobBlockSize() const { return Data().GetHeader().BlobBlockSize; }
int32_t TDataTable::GetIndexPageSize() const { return Data().GetHeader().IndexPageSize; }

}  // namespace trelsa

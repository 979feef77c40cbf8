// The cursor's table seam over the shared table object.
#include "engine/core/cursor/cursor_tableseam.h"

#include "engine/core/cursor/cursor_pagestore.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"

namespace trelsa {

// FData and FIndex are bound once from the table, and FCharMap is built from FLocaleID, which is
// read from the data header. These initializers therefore rely on the member declaration order:
// FData, then FLocaleID, then FCharMap.
TDataTableSeam::TDataTableSeam(TDataTable* table, IBufferCursor* cursor, std::string properTableName)
    : FTable(table),
      FData(table->Data()),
      FIndex(table->Index()),
      FCursor(cursor),
      FProperTableName(std::move(properTableName)),
      FLocaleID(FData.GetHeader().LocaleID),
      FCharMap(BuildCollationCharMap(FLocaleID)),
      FRecordIDField(MakeRecordIDField()),
      FRecordHashField(MakeRecordHashField()) {}

// A position at or beyond kIndexPositions yields nullptr without consulting the index file.
const TIndexDefinition* TDataTableSeam::GetIndexDefinition(uint8_t indexPos) {
  if (indexPos >= kIndexPositions) return nullptr;
  return FIndex.GetIndexDefinition(indexPos);
}

// The record ID and record hash pseudo-field numbers are answered from definitions built at
// construction. Every other number is looked up in the data file.
const TFieldDefinition* TDataTableSeam::GetPhysicalFieldDefinition(uint16_t fieldNum) {
  if (fieldNum == kRecordIDFieldNum) return &FRecordIDField;
  if (fieldNum == kRecordHashFieldNum) return &FRecordHashField;
  return FData.GetFieldDefinitionByNumber(fieldNum);
}

size_t TDataTableSeam::GetPhysicalRecordSize() const { return static_cast<size_t>(FData.GetIOBlockSize()); }
int32_t TDataTableSeam::GetIndexPageSize() const { return FIndex.GetPageSize(); }
TIndexFile* TDataTableSeam::GetIndexFile() { return &FIndex; }

// page is cleared first, so a failed fetch leaves it null. The result is the index file's, fetched
// for this seam's cursor. A page obtained here goes back through PutPage.
bool TDataTableSeam::GetPage(uint8_t indexPos, int32_t pageNum, TPage*& page) {
  page = nullptr;
  TBuffer* buffer = nullptr;
  const bool got = FIndex.GetBuffer(FCursor, indexPos, pageNum, false, dirNone, buffer);
  page = static_cast<TPage*>(buffer);
  return got;
}

// A null page is ignored, so callers may return whatever GetPage gave them.
void TDataTableSeam::PutPage(TPage* page) {
  if (page != nullptr) FIndex.PutBuffer(page);
}

int32_t TDataTableSeam::GetRootPageNumber(uint8_t indexPos) { return FIndex.GetRootPageNumber(indexPos); }
void TDataTableSeam::SetRootPageNumber(uint8_t indexPos, int32_t value) { FIndex.SetRootPageNumber(indexPos, value); }
int32_t TDataTableSeam::GetNextFreePageNumber() { return FIndex.GetNextFreePageNumber(); }
void TDataTableSeam::SetNextFreePageNumber(int32_t value) { FIndex.SetNextFreePageNumber(value); }
int32_t TDataTableSeam::GetPhysicalPagesUsed() { return FIndex.GetIOBlocksUsed(); }
// The count comes from the data header. SetTotalRecordCount writes it back through the data file.
int32_t TDataTableSeam::GetTotalRecordCount() { return FData.GetHeader().RecordCount; }
void TDataTableSeam::SetTotalRecordCount(int32_t value) { FData.SetRecordCount(value); }
int32_t TDataTableSeam::GetPhysicalRecordsUsed() { return FData.GetIOBlocksUsed(); }

}  // namespace trelsa

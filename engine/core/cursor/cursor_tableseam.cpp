// The cursor's table seam over the shared table object.
#include "engine/core/cursor/cursor_tableseam.h"

#include "engine/core/cursor/cursor_pagestore.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"

namespace trelsa {

TDataTableSeam::TDataTableSeam(TDataTable* table, IBufferCursor* cursor, std::string properTableName)
    : FTable(table),
      FCursor(cursor),
      FProperTableName(std::move(properTableName)),
      FLocaleID(table->Data().GetHeader().LocaleID),
      FCharMap(BuildCollationCharMap(FLocaleID)),
      FRecordIDField(MakeRecordIDField()),
      FRecordHashField(MakeRecordHashField()) {}

const TIndexDefinition* TDataTableSeam::GetIndexDefinition(uint8_t indexPos) {
  return FTable->GetIndexDefinition(indexPos);
}

const TFieldDefinition* TDataTableSeam::GetPhysicalFieldDefinition(uint16_t fieldNum) {
  if (fieldNum == kRecordIDFieldNum) return &FRecordIDField;
  if (fieldNum == kRecordHashFieldNum) return &FRecordHashField;
  return FTable->GetFieldDefinitionByNumber(fieldNum);
}

size_t TDataTableSeam::GetPhysicalRecordSize() const { return static_cast<size_t>(FTable->GetRecordSize()); }
int32_t TDataTableSeam::GetIndexPageSize() const { return FTable->Index().GetPageSize(); }
TIndexFile* TDataTableSeam::GetIndexFile() { return &FTable->Index(); }

bool TDataTableSeam::GetPage(uint8_t indexPos, int32_t pageNum, TPage*& page) {
  page = nullptr;
  return FTable->GetPage(FCursor, indexPos, pageNum, page);
}

void TDataTableSeam::PutPage(TPage* page) {
  if (page != nullptr) FTable->PutPage(page);
}

int32_t TDataTableSeam::GetRootPageNumber(uint8_t indexPos) { return FTable->GetRootPageNumber(indexPos); }
void TDataTableSeam::SetRootPageNumber(uint8_t indexPos, int32_t value) { FTable->SetRootPageNumber(indexPos, value); }
int32_t TDataTableSeam::GetNextFreePageNumber() { return FTable->GetNextFreePageNumber(); }
void TDataTableSeam::SetNextFreePageNumber(int32_t value) { FTable->SetNextFreePageNumber(value); }
int32_t TDataTableSeam::GetPhysicalPagesUsed() { return FTable->GetPhysicalPagesUsed(); }
int32_t TDataTableSeam::GetTotalRecordCount() { return FTable->GetRecordCount(); }
void TDataTableSeam::SetTotalRecordCount(int32_t value) { FTable->SetRecordCount(value); }
int32_t TDataTableSeam::GetPhysicalRecordsUsed() { return FTable->GetPhysicalRecordsUsed(); }

}  // namespace trelsa

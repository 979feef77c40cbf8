// TDataTableSeam: the cursor's table seam served by the shared table object of an open cursor: its
// pages through the table's index cache on the cursor's behalf, its definitions and header values.
#pragma once

#include <string>

#include "engine/core/cursor/cursor.h"

namespace trelsa {

class TDataTable;
class TDataFile;

class TDataTableSeam : public ICursorTable {
 public:
  TDataTableSeam(TDataTable* table, IBufferCursor* cursor, std::string properTableName);

  const std::string& GetTableName() const override { return FProperTableName; }
  int32_t GetLocaleID() const override { return FLocaleID; }
  const TLocaleCharMap& GetCharMap() const override { return FCharMap; }
  const TIndexDefinition* GetIndexDefinition(uint8_t indexPos) override;
  const TFieldDefinition* GetPhysicalFieldDefinition(uint16_t fieldNum) override;
  size_t GetPhysicalRecordSize() const override;
  int32_t GetIndexPageSize() const override;
  TIndexFile* GetIndexFile() override;

  bool GetPage(uint8_t indexPos, int32_t pageNum, TPage*& page) override;
  void PutPage(TPage* page) override;
  int32_t GetRootPageNumber(uint8_t indexPos) override;
  void SetRootPageNumber(uint8_t indexPos, int32_t value) override;
  int32_t GetNextFreePageNumber() override;
  void SetNextFreePageNumber(int32_t value) override;
  int32_t GetPhysicalPagesUsed() override;

  int32_t GetTotalRecordCount() override;
  void SetTotalRecordCount(int32_t value) override;
  int32_t GetPhysicalRecordsUsed() override;

 private:
  TDataTable* FTable;
  // The table's files, looked up once: the table keeps them for its life, and every page, key and
  // count of the cursor goes through here.
  TDataFile& FData;
  TIndexFile& FIndex;
  IBufferCursor* FCursor;
  std::string FProperTableName;
  int32_t FLocaleID;
  TLocaleCharMap FCharMap;
  TFieldDefinition FRecordIDField;
  TFieldDefinition FRecordHashField;
};

}  // namespace trelsa

// TIndexPageStore: the cursor's table seam served by one index file and its block cache, for the
// index engine's tests and benchmarks until the shared table object serves it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/indexfile.h"

namespace trelsa {

// The 256 characters in a locale's collation order, from the engine's comparison routines.
TLocaleCharMap BuildCollationCharMap(int32_t localeID);

class TIndexPageStore : public ICursorTable {
 public:
  // The index file is borrowed and must be open or created, with its buffers initialized; Fields
  // are the table's physical fields.
  TIndexPageStore(TIndexFile* indexFile, std::vector<TFieldDefinition> fields, size_t recordSize, int32_t localeID);
  ~TIndexPageStore() override;

  const std::string& GetTableName() const override { return FTableName; }
  int32_t GetLocaleID() const override { return FLocaleID; }
  const TLocaleCharMap& GetCharMap() const override { return FCharMap; }
  const TIndexDefinition* GetIndexDefinition(uint8_t indexPos) override;
  const TFieldDefinition* GetPhysicalFieldDefinition(uint16_t fieldNum) override;
  size_t GetPhysicalRecordSize() const override { return FRecordSize; }
  int32_t GetIndexPageSize() const override { return FIndexFile->GetPageSize(); }
  TIndexFile* GetIndexFile() override { return FIndexFile; }

  bool GetPage(uint8_t indexPos, int32_t pageNum, TPage*& page) override;
  void PutPage(TPage* page) override;
  int32_t GetRootPageNumber(uint8_t indexPos) override { return FIndexFile->GetRootPageNumber(indexPos); }
  void SetRootPageNumber(uint8_t indexPos, int32_t value) override { FIndexFile->SetRootPageNumber(indexPos, value); }
  int32_t GetNextFreePageNumber() override { return FIndexFile->GetNextFreePageNumber(); }
  void SetNextFreePageNumber(int32_t value) override { FIndexFile->SetNextFreePageNumber(value); }
  int32_t GetPhysicalPagesUsed() override { return FIndexFile->GetIOBlocksUsed(); }

  int32_t GetTotalRecordCount() override { return FRecordCount; }
  void SetTotalRecordCount(int32_t value) override { FRecordCount = value; }
  int32_t GetPhysicalRecordsUsed() override { return FPhysicalRecordsUsed; }
  void SetPhysicalRecordsUsed(int32_t value) { FPhysicalRecordsUsed = value; }

  // Writes the dirty pages and the header. DropPages also empties the cache, so the next reads
  // unpack every page from the file again.
  void Flush();
  void DropPages();
  // After AfterReads more reads, the next Count page reads report a change by another process. As
  // the table's cache does then, each such read drops every cached page, those still held too.
  void ReportChangeOnNextReads(int count, int afterReads = 0) {
    FChangeReads = count;
    FReadsBeforeChange = afterReads;
  }
  // Pages held between GetPage and PutPage; 0 after every complete operation.
  int GetPagesInUse() const { return FPagesInUse; }
  // Pages that were held when a read reported a change (each then a dangling pointer); always 0.
  int GetPagesHeldAtChange() const { return FPagesHeldAtChange; }

 private:
  TIndexFile* FIndexFile;
  std::string FTableName;
  std::vector<TFieldDefinition> FFields;
  size_t FRecordSize;
  int32_t FLocaleID;
  TLocaleCharMap FCharMap;
  TFieldDefinition FRecordIDField;
  int32_t FRecordCount = 0;
  int32_t FPhysicalRecordsUsed = 0;
  int FChangeReads = 0;
  int FReadsBeforeChange = 0;
  int FPagesInUse = 0;
  int FPagesHeldAtChange = 0;
};

}  // namespace trelsa

// The cursor's table seam over one index file and its block cache.
#include "engine/core/cursor/cursor_pagestore.h"

#include <algorithm>

#include "engine/core/files/datafile.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

TLocaleCharMap BuildCollationCharMap(int32_t localeID) {
  TLocaleCharMap map;
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  std::stable_sort(map.begin() + 32, map.end(), [localeID](uint8_t a, uint8_t b) {
    return CompareCharLocale(static_cast<uint32_t>(localeID), a, b) < 0;
  });
  return map;
}

TIndexPageStore::TIndexPageStore(TIndexFile* indexFile, std::vector<TFieldDefinition> fields, size_t recordSize,
                                 int32_t localeID)
    : FIndexFile(indexFile),
      FTableName(indexFile->TableName()),
      FFields(std::move(fields)),
      FRecordSize(recordSize),
      FLocaleID(localeID),
      FCharMap(BuildCollationCharMap(localeID)),
      FRecordIDField(MakeRecordIDField()) {}

TIndexPageStore::~TIndexPageStore() = default;

const TIndexDefinition* TIndexPageStore::GetIndexDefinition(uint8_t indexPos) {
  if (indexPos >= kIndexPositions) return nullptr;
  return FIndexFile->GetIndexDefinition(indexPos);
}

const TFieldDefinition* TIndexPageStore::GetPhysicalFieldDefinition(uint16_t fieldNum) {
  if (fieldNum == kRecordIDFieldNum) return &FRecordIDField;
  for (const TFieldDefinition& f : FFields)
    if (f.FieldNum == fieldNum) return &f;
  return nullptr;
}

bool TIndexPageStore::GetPage(uint8_t indexPos, int32_t pageNum, TPage*& page) {
  page = nullptr;
  if (FChangeReads > 0 && FReadsBeforeChange-- <= 0) {
    --FChangeReads;
    FPagesHeldAtChange += FPagesInUse;
    FPagesInUse = 0;
    DropPages();
    return false;
  }
  TBuffer* buffer = nullptr;
  if (!FIndexFile->GetBuffer(nullptr, indexPos, pageNum, false, dirNone, buffer)) return false;
  page = static_cast<TPage*>(buffer);
  ++FPagesInUse;
  return true;
}

void TIndexPageStore::PutPage(TPage* page) {
  if (page == nullptr) return;
  FIndexFile->PutBuffer(page);
  --FPagesInUse;
}

void TIndexPageStore::Flush() {
  FIndexFile->FlushBuffers();
  FIndexFile->WriteHeader(false);
}

void TIndexPageStore::DropPages() {
  Flush();
  FIndexFile->FreeBuffers();
}

}  // namespace trelsa

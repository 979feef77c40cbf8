// The cursor's table seam over one index file and its block cache.
#include "engine/core/cursor/cursor_pagestore.h"

#include <algorithm>
#include <mutex>

#include "engine/core/files/datafile.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

bool CollatesBefore(int32_t localeID, uint8_t a, uint8_t b) {
  return CompareCharLocale(static_cast<uint32_t>(localeID), a, b) < 0;
}

TLocaleCharMap SortCharMap(int32_t localeID) {
  TLocaleCharMap map;
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  std::stable_sort(map.begin() + 32, map.end(),
                   [localeID](uint8_t a, uint8_t b) { return CollatesBefore(localeID, a, b); });
  return map;
}

// The stable sort's result is the one order in which every neighbour pair either collates
// strictly before or ties and keeps its code order, so a remembered map is checked in one pass
// instead of being sorted again.
bool StillCollated(int32_t localeID, const TLocaleCharMap& map) {
  for (int i = 32; i + 1 < 256; ++i) {
    const uint8_t a = map[i], b = map[i + 1];
    if (CollatesBefore(localeID, b, a)) return false;
    if (a > b && !CollatesBefore(localeID, a, b)) return false;
  }
  return true;
}

struct TCachedCharMap {
  const ILocaleCollation* Collation;
  int32_t LocaleID;
  TLocaleCharMap Map;
};

}  // namespace

TLocaleCharMap BuildCollationCharMap(int32_t localeID) {
  // Locale 0 compares bytes whatever collation is registered: the code order itself.
  if (localeID == 0) {
    TLocaleCharMap map;
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
    return map;
  }
  // Every cursor open asks; the collation is process-wide but may be swapped (and a new one may
  // reuse an old one's address), so a remembered map is used only while it still checks out.
  static std::mutex cacheSection;
  static std::vector<TCachedCharMap> cache;
  const ILocaleCollation* collation = GetLocaleCollation();
  {
    std::lock_guard<std::mutex> guard(cacheSection);
    for (const TCachedCharMap& entry : cache)
      if (entry.Collation == collation && entry.LocaleID == localeID && StillCollated(localeID, entry.Map))
        return entry.Map;
  }
  TLocaleCharMap map = SortCharMap(localeID);
  std::lock_guard<std::mutex> guard(cacheSection);
  for (TCachedCharMap& entry : cache)
    if (entry.Collation == collation && entry.LocaleID == localeID) {
      entry.Map = map;
      return map;
    }
  cache.push_back({collation, localeID, map});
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

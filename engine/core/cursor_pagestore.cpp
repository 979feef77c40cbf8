// A plain page store over an index file for the cursor's index code.
#include "engine/core/cursor_pagestore.h"

#include <algorithm>

#include "engine/core/datafile.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

// Builds a byte map in collation order. It starts as the identity over all 256 bytes, then
// stable-sorts only positions 32 to 255 by the locale comparison. Bytes 0 to 31 keep their own
// positions, and bytes that collate equal stay in numeric order. Afterwards map[i] is the byte
// that ranks i-th.
TLocaleCharMap BuildCollationCharMap(int32_t localeID) {
  TLocaleCharMap map;
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
  std::stable_sort(map.begin() + 32, map.end(), [localeID](uint8_t a, uint8_t b) {
    return CompareCharLocale(static_cast<uint32_t>(localeID), a, b) < 0;
  });
  return map;
}

// The collation map is built once here from the locale, not per comparison.
TIndexPageStore::TIndexPageStore(TIndexFile* indexFile, std::vector<TFieldDefinition> fields, size_t recordSize,
                                 int32_t localeID)
    : FIndexFile(indexFile),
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

// Page numbers from 1 to used + 1 are accepted; anything else raises index corruption. With 10
// blocks used, page 11 is appended and page 12 raises. When FChangeReads is positive, a page that
// is not cached is not read: one unit is consumed and false returns with page null. Each
// successful call adds a use, which PutPage must give back.
bool TIndexPageStore::GetPage(uint8_t indexPos, int32_t pageNum, TPage*& page) {
  page = nullptr;
  int32_t used = FIndexFile->GetIOBlocksUsed();
  if (pageNum < 1 || pageNum > used + 1) RaiseCursorError(TRELSA_INDEXCORRUPT, GetTableName());
  auto it = FPages.find(pageNum);
  if (it == FPages.end()) {
    if (FChangeReads > 0) {
      --FChangeReads;
      return false;
    }
    std::unique_ptr<TPage> p = FIndexFile->NewPage(indexPos);
    p->SetNumber(pageNum);
    // The new page is marked dirty so that the next Flush writes it out.
    if (pageNum == used + 1) {
      // A page at the end of the file is new: it starts empty and counts in the header at once.
      FIndexFile->IncIOBlocksUsed();
      p->SetIsDirty(true);
    } else {
      FIndexFile->ReadPage(*p);
      ++FPageReads;
    }
    it = FPages.emplace(pageNum, std::move(p)).first;
  }
  ++it->second->FUseCount;
  page = it->second.get();
  return true;
}

// A null page is ignored, and the count never drops below zero.
void TIndexPageStore::PutPage(TPage* page) {
  if (page != nullptr && page->FUseCount > 0) --page->FUseCount;
}

// Only dirty pages are written, in ascending page number, and the header is written after them.
void TIndexPageStore::Flush() {
  std::vector<int32_t> numbers;
  for (auto& [number, page] : FPages)
    if (page->GetIsDirty()) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  for (int32_t n : numbers) FIndexFile->WritePage(*FPages[n]);
  FIndexFile->WriteHeader(false);
}

// Flushing first means dirty pages reach the file before the cache is emptied. Any page pointer
// handed out earlier is dangling after this.
void TIndexPageStore::DropPages() {
  Flush();
  FPages.clear();
}

// A nonzero sum means some GetPage call still lacks its PutPage.
int TIndexPageStore::GetPagesInUse() const {
  int n = 0;
  for (auto& [number, page] : FPages) n += page->FUseCount;
  return n;
}

}  // namespace trelsa

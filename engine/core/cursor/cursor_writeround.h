// The journal of one write round of the cursor (the write path's undo): shared by the record writer
// and the BLOB chain writer.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/files/blobfile.h"
#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_internal.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/files/indexfile.h"
#include "engine/core/tables/session.h"

namespace trelsa {

// The journal of one round: the cursor's page seam is routed through it while the round changes
// the table, so it sees the first image of every index page read for writing. Undo puts those
// images back, restores the header values and the record slot, and returns pages taken from the
// end of the index file to its free chain.
class TDataCursor::TWriteRound final : public ICursorTable {
 public:
  explicit TWriteRound(TDataCursor& cursor) : FCursor(cursor), FInner(cursor.FTable) {
    TDataTable* table = cursor.FDataTable;
    FPagesUsed = FInner->GetPhysicalPagesUsed();
    FNextFreePage = FInner->GetNextFreePageNumber();
    FRecordCount = table->GetRecordCount();
    FRecordsUsed = table->GetPhysicalRecordsUsed();
    FNextFreeRecord = table->GetNextFreeRecordNumber();
    FLastAutoInc = table->GetLastAutoIncID();
    FLastRecordID = table->GetLastRecordID();
    if (TDataSession* session = cursor.GetDataSession()) FSessionLastAutoInc = session->GetSessionLastAutoInc();
    FHasBlobFile = table->GetBlobFieldCount() > 0;
    if (FHasBlobFile) {
      FBlocksUsed = table->GetPhysicalBlocksUsed();
      FNextFreeBlock = table->GetNextFreeBlockNumber();
      FLastBlobSignature = table->GetLastBlobSignature();
    }
    for (auto& [handle, buffer] : cursor.FOpenBlobs)
      FBlobStates.push_back({handle, buffer->FBlockNumber, buffer->FSignature, buffer->FIsDirty});
    // The journal's storage is the cursor's, kept from round to round, so that a round allocates
    // nothing once the first rounds have grown it (a round run from a trigger of another finds
    // the storage taken and grows its own).
    FPages.swap(cursor.FJournalPages);
    FCounts.swap(cursor.FJournalCounts);
    FCounts.clear();
    FSlotImage.swap(cursor.FJournalSlot);
    cursor.FTable = this;
    cursor.FActiveRound = this;
  }
  ~TWriteRound() override {
    FCursor.FTable = FInner;
    FCursor.FActiveRound = nullptr;
    for (TSavedPage& saved : FPages)
      if (saved.Image != nullptr && FCursor.FSparePages.size() < kSparePagesKept)
        FCursor.FSparePages.push_back(std::move(saved.Image));
    FPages.clear();
    FPages.swap(FCursor.FJournalPages);
    FCounts.swap(FCursor.FJournalCounts);
    FSlotImage.swap(FCursor.FJournalSlot);
  }

  // A BLOB block the round changes, before it is changed.
  void SaveBlock(const TBlock& block) {
    const int32_t number = block.GetNumber();
    if (number > FBlocksUsed || FCommitted || FBlocks.count(number) != 0) return;
    auto image = std::make_unique<TBlock>(&FCursor.FDataTable->Blob());
    image->Copy(block);
    FBlocks.emplace(number, std::move(image));
  }
  // Deletes the key from the cursor's selected index in one descent, where a search for it first
  // would descend a second time. The descent lowers the counts on its way and meets the entry
  // last: a key the index does not hold (a damaged index) is raised there, and this round's undo
  // puts back what the descent changed.
  void DeleteKey(const uint8_t* key) {
    TDataCursor& c = FCursor;
    const int32_t root = c.GetRootPageNumber();
    if (root == 0) c.RaiseIndexCorrupt();
    TPage* page = nullptr;
    TPageRelease release(c, page);
    c.DescendForWrite(root, key, false, page);
    const int position = c.FIndexKeyCounters[static_cast<size_t>(c.FCurIndexLevel)];
    if (position < 1 || position > page->GetNumberOfKeys() || c.CompareKeys(page->GetKey(position), key, c.FKeySize) != 0)
      c.RaiseIndexCorrupt();
    c.DeleteKeyInPage(page);
  }
  // The free block the round is about to take from the chain.
  void SaveFreeBlockHead() {
    TDataTable* table = FCursor.FDataTable;
    const int32_t head = table->GetNextFreeBlockNumber();
    if (head < 1 || head > FBlocksUsed || FBlocks.count(head) != 0) return;
    TBlock* block = nullptr;
    if (!FCursor.GetBlock(head, dirForward, block, 1)) return;
    SaveBlock(*block);
    FCursor.PutBlock(block);
  }
  TWriteRound(const TWriteRound&) = delete;
  TWriteRound& operator=(const TWriteRound&) = delete;

  // The record slot the round writes, before it is changed.
  void SaveSlot(const TRecord& record, bool fromEnd) {
    FSlot = record.GetNumber();
    FSlotFromEnd = fromEnd;
    FSlotImage.assign(record.GetData(), record.GetData() + record.GetSize());
  }

  void Commit() { FCommitted = true; }
  bool GetCommitted() const { return FCommitted; }

  void Undo() {
    FCursor.FTable = FInner;
    TDataTable* table = FCursor.FDataTable;
    for (const TSavedPage& saved : FPages) {
      TPage* page = ReadForUndo(saved.IndexPos, saved.Number);
      if (saved.Image != nullptr)
        page->CopyPage(*saved.Image);
      else
        TakeOutInsertedEntry(*page, saved);
      page->SetIsDirty(true);
      FInner->PutPage(page);
    }
    // Counts noted before a page's image was taken are in the image: they are taken back from it.
    // Later ones went with the image; a page without one gets back every count noted on it.
    for (auto change = FCounts.rbegin(); change != FCounts.rend(); ++change) {
      if (change->Number > FPagesUsed) continue;
      const TSavedPage* saved = FindSaved(change->Number);
      if (saved != nullptr && saved->Order < change->Order) continue;
      TPage* page = ReadForUndo(change->IndexPos, change->Number);
      if (change->Delta > 0)
        page->DecLowerKeyCount(change->Position);
      else
        page->IncLowerKeyCount(change->Position);
      page->SetIsDirty(true);
      FInner->PutPage(page);
    }
    for (auto& [position, root] : FRoots) FInner->SetRootPageNumber(position, root);
    // The head as read names the page after the last when the chain was empty; stored, that is 0.
    FInner->SetNextFreePageNumber(FNextFreePage == FPagesUsed + 1 ? 0 : FNextFreePage);
    // Pages the round took from the end of the file go onto the free chain: the file keeps its size.
    const int32_t pagesNow = FInner->GetPhysicalPagesUsed();
    for (int32_t number = FPagesUsed + 1; number <= pagesNow; ++number) {
      TPage* page = nullptr;
      if (!FInner->GetPage(0, number, page) && !FInner->GetPage(0, number, page))
        FCursor.RaiseError(TRELSA_INDEXCORRUPT);
      FCursor.PushFreePage(page);
      page->SetIsDirty(true);
      FInner->PutPage(page);
    }
    table->SetRecordCount(FRecordCount);
    table->SetLastAutoIncID(FLastAutoInc);
    table->SetLastRecordID(FLastRecordID);
    if (TDataSession* session = FCursor.GetDataSession()) session->SetSessionLastAutoInc(FSessionLastAutoInc);
    if (FSlot != 0) {
      TRecord* record = nullptr;
      if (!FCursor.GetRecord(FSlot, false, false, record, dirNone) &&
          !FCursor.GetRecord(FSlot, false, false, record, dirNone))
        FCursor.RaiseError(TRELSA_FILECORRUPT);
      std::memcpy(record->GetData(), FSlotImage.data(), std::min<size_t>(FSlotImage.size(), record->GetSize()));
      if (FSlotFromEnd) {
        // A slot the file grew by becomes a free record, the chain's only entry.
        record->SetStatus(rsDeleted);
        record->SetNextFreeNumber(0);
        table->SetNextFreeRecordNumber(FSlot);
      }
      record->SetIsDirty(true);
      FCursor.PutRecord(record);
    }
    if (!FSlotFromEnd)
      table->SetNextFreeRecordNumber(FNextFreeRecord == FRecordsUsed + 1 ? 0 : FNextFreeRecord);
    if (FHasBlobFile) UndoBlobs();
  }

  void UndoBlobs() {
    TDataTable* table = FCursor.FDataTable;
    for (auto& [number, image] : FBlocks) {
      TBlock* block = nullptr;
      if (!FCursor.GetBlock(number, dirForward, block, 1) && !FCursor.GetBlock(number, dirForward, block, 1))
        FCursor.RaiseError(TRELSA_MEMOCORRUPT);
      block->Copy(*image);
      block->SetIsDirty(true);
      FCursor.PutBlock(block);
    }
    table->SetNextFreeBlockNumber(FNextFreeBlock == FBlocksUsed + 1 ? 0 : FNextFreeBlock);
    // Blocks the file grew by go onto the free chain.
    const int32_t blocksNow = table->GetPhysicalBlocksUsed();
    for (int32_t number = FBlocksUsed + 1; number <= blocksNow; ++number) {
      TBlock* block = nullptr;
      if (!FCursor.GetBlock(number, dirForward, block, 1) && !FCursor.GetBlock(number, dirForward, block, 1))
        FCursor.RaiseError(TRELSA_MEMOCORRUPT);
      const int32_t head = table->GetNextFreeBlockNumber();
      block->Initialize(0);
      block->SetNextNumber(head == blocksNow + 1 ? 0 : head);
      block->SetIsDirty(true);
      table->SetNextFreeBlockNumber(number);
      FCursor.PutBlock(block);
    }
    table->SetLastBlobSignature(FLastBlobSignature);
    for (const TBlobState& state : FBlobStates) {
      auto it = FCursor.FOpenBlobs.find(state.Handle);
      if (it == FCursor.FOpenBlobs.end()) continue;
      it->second->FBlockNumber = state.BlockNumber;
      it->second->FSignature = state.Signature;
      it->second->FIsDirty = state.Dirty;
    }
  }

  // ICursorTable, forwarded; page reads and header changes are journaled.
  const std::string& GetTableName() const override { return FInner->GetTableName(); }
  int32_t GetLocaleID() const override { return FInner->GetLocaleID(); }
  const TLocaleCharMap& GetCharMap() const override { return FInner->GetCharMap(); }
  const TIndexDefinition* GetIndexDefinition(uint8_t indexPos) override { return FInner->GetIndexDefinition(indexPos); }
  const TFieldDefinition* GetPhysicalFieldDefinition(uint16_t fieldNum) override {
    return FInner->GetPhysicalFieldDefinition(fieldNum);
  }
  size_t GetPhysicalRecordSize() const override { return FInner->GetPhysicalRecordSize(); }
  int32_t GetIndexPageSize() const override { return FInner->GetIndexPageSize(); }
  TIndexFile* GetIndexFile() override { return FInner->GetIndexFile(); }
  bool GetPage(uint8_t indexPos, int32_t pageNum, TPage*& page) override {
    if (!FInner->GetPage(indexPos, pageNum, page)) return false;
    SavePage(indexPos, *page);
    return true;
  }
  // A page read without its image (a writing descent's internal page, whose change is noted).
  bool GetUnsavedPage(uint8_t indexPos, int32_t pageNum, TPage*& page) {
    return FInner->GetPage(indexPos, pageNum, page);
  }
  // The first image of a page the round changes; pages from beyond the file's end need none.
  void SavePage(uint8_t indexPos, const TPage& page) {
    const int32_t pageNum = page.GetNumber();
    // A committed round is never undone: the reads after it (the cursor's repositioning) need no
    // images.
    if (pageNum > FPagesUsed || FCommitted) return;
    auto at = PlaceOf(pageNum);
    if (InJournal(at, page)) return;
    std::unique_ptr<TPage> image = SparePage();
    image->CopyPage(page);
    FPages.insert(at, TSavedPage{pageNum, indexPos, FOrder++, std::move(image)});
  }
  // A leaf that is about to take one new entry, Position, for RecordNumber: noted without a copy of
  // the page (an uncompressed leaf, whose entries are its bytes on disk; or a compressed one whose
  // new entry goes last, so that no other entry's counts change). A leaf already in the journal
  // keeps what it has (a noted one gets its image first, as it will change twice).
  void NoteLeafInsert(uint8_t indexPos, const TPage& page, int position, int32_t recordNumber) {
    const int32_t pageNum = page.GetNumber();
    if (pageNum > FPagesUsed || FCommitted) return;
    auto at = PlaceOf(pageNum);
    if (InJournal(at, page)) return;
    if (!page.IsLeaf() || !(page.GetKeyCompressionType() == icNone ? page.GetCompressedSize() == 0
                                                                    : position == page.GetNumberOfKeys() + 1)) {
      SavePage(indexPos, page);
      return;
    }
    FPages.insert(at, TSavedPage{pageNum, indexPos, FOrder++, nullptr, position, recordNumber});
  }
  // A noted leaf that is about to change beyond its new entry (a split) gets its image now.
  void SaveNotedLeaf(const TPage& page) { InJournal(PlaceOf(page.GetNumber()), page); }
  void NoteCountChange(uint8_t indexPos, const TPage& page, int position, int delta) {
    if (FCommitted) return;
    FCounts.push_back({page.GetNumber(), indexPos, position, delta, FOrder++});
  }
  void PutPage(TPage* page) override { FInner->PutPage(page); }
  int32_t GetRootPageNumber(uint8_t indexPos) override { return FInner->GetRootPageNumber(indexPos); }
  void SetRootPageNumber(uint8_t indexPos, int32_t value) override {
    if (FRoots.find(indexPos) == FRoots.end()) FRoots[indexPos] = FInner->GetRootPageNumber(indexPos);
    FInner->SetRootPageNumber(indexPos, value);
  }
  int32_t GetNextFreePageNumber() override { return FInner->GetNextFreePageNumber(); }
  void SetNextFreePageNumber(int32_t value) override { FInner->SetNextFreePageNumber(value); }
  int32_t GetPhysicalPagesUsed() override { return FInner->GetPhysicalPagesUsed(); }
  int32_t GetTotalRecordCount() override { return FInner->GetTotalRecordCount(); }
  void SetTotalRecordCount(int32_t value) override { FInner->SetTotalRecordCount(value); }
  int32_t GetPhysicalRecordsUsed() override { return FInner->GetPhysicalRecordsUsed(); }

 private:
  static constexpr size_t kSparePagesKept = 32;
  // Pages in number order: one binary search finds a page already saved or where it goes.
  std::vector<TSavedPage>::iterator PlaceOf(int32_t pageNum) {
    return std::lower_bound(FPages.begin(), FPages.end(), pageNum,
                            [](const TSavedPage& saved, int32_t number) { return saved.Number < number; });
  }
  // Whether the page at its place At is in the journal already; a leaf noted by its new entry is
  // about to change otherwise, so its image is taken now.
  bool InJournal(std::vector<TSavedPage>::iterator at, const TPage& page) {
    if (at == FPages.end() || at->Number != page.GetNumber()) return false;
    if (at->Image == nullptr) ImageBeforeInsert(*at, page);
    return true;
  }
  const TSavedPage* FindSaved(int32_t pageNum) {
    auto at = PlaceOf(pageNum);
    return at != FPages.end() && at->Number == pageNum ? &*at : nullptr;
  }
  std::unique_ptr<TPage> SparePage() {
    if (FCursor.FSparePages.empty()) return std::make_unique<TPage>(FInner->GetIndexFile());
    std::unique_ptr<TPage> image = std::move(FCursor.FSparePages.back());
    FCursor.FSparePages.pop_back();
    return image;
  }
  // The noted entry, when the leaf holds it (an insert that failed before it changed the leaf
  // left nothing to take out).
  static void TakeOutInsertedEntry(TPage& page, const TSavedPage& saved) {
    int k = saved.InsertedAt;
    if (k < 1 || k > page.GetNumberOfKeys() || page.GetRecordNumber(k) != saved.RecordNumber) return;
    page.UpdateCompressedSize(k, false, false);
    page.DeleteKey(k);
  }
  // The image of a noted leaf as it was before the round: the leaf now, without its new entry.
  void ImageBeforeInsert(TSavedPage& saved, const TPage& page) {
    std::unique_ptr<TPage> image = SparePage();
    image->CopyPage(page);
    TakeOutInsertedEntry(*image, saved);
    saved.Image = std::move(image);
    saved.InsertedAt = 0;
  }
  TPage* ReadForUndo(uint8_t indexPos, int32_t pageNum) {
    TPage* page = nullptr;
    if (!FInner->GetPage(indexPos, pageNum, page) && !FInner->GetPage(indexPos, pageNum, page))
      FCursor.RaiseError(TRELSA_INDEXCORRUPT);
    return page;
  }
  TDataCursor& FCursor;
  ICursorTable* FInner;
  std::vector<TSavedPage> FPages;
  std::vector<TCountChange> FCounts;
  uint32_t FOrder = 0;
  std::map<uint8_t, int32_t> FRoots;
  int32_t FPagesUsed = 0;
  int32_t FNextFreePage = 0;
  int32_t FRecordCount = 0;
  int32_t FRecordsUsed = 0;
  int32_t FNextFreeRecord = 0;
  int32_t FLastAutoInc = 0;
  int32_t FLastRecordID = 0;
  int32_t FSessionLastAutoInc = 0;
  int32_t FSlot = 0;
  bool FSlotFromEnd = false;
  std::vector<uint8_t> FSlotImage;
  bool FCommitted = false;
  bool FHasBlobFile = false;
  int32_t FBlocksUsed = 0;
  int32_t FNextFreeBlock = 0;
  int32_t FLastBlobSignature = 0;
  std::map<int32_t, std::unique_ptr<TBlock>> FBlocks;
  struct TBlobState {
    int32_t Handle;
    int32_t BlockNumber;
    int32_t Signature;
    bool Dirty;
  };
  std::vector<TBlobState> FBlobStates;
};

}  // namespace trelsa

// BLOB chains as the repair job sees them: the check (and mend) of one BLOB's block chain, the
// space a table's BLOB file occupies, and the units really present in a table's files.
#include <algorithm>
#include <exception>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/maint/upkeep_internal.h"
#include "engine/core/tables/datatable.h"
#include "engine/foundation/coding.h"
#include "platform/rtl/formats.h"

namespace trelsa {

// ---- Units present ----

std::string LogTimeNow() { return rtl::FormatDateTime("c", LocalNow()); }

int32_t RecordsInFile(TDataTable& table) {
  const int32_t claimed = table.GetPhysicalRecordsUsed();
  const int64_t length = table.GetRecordSize();
  if (claimed <= 0 || length <= 0) return 0;
  const int64_t body = table.GetDataFileSize() - table.Data().HeaderSize();
  return static_cast<int32_t>(std::clamp<int64_t>(body / length, 0, claimed));
}

int32_t PagesInFile(TDataTable& table) {
  const int32_t claimed = table.GetPhysicalPagesUsed();
  const int64_t size = table.GetIndexPageSize();
  if (claimed <= 0 || size <= 0) return 0;
  const int64_t body = table.GetIndexFileSize() - kIndexHeaderAreaSize;
  return static_cast<int32_t>(std::clamp<int64_t>(body / size, 0, claimed));
}

int32_t BlocksInFile(TDataTable& table) {
  const int32_t claimed = table.GetPhysicalBlocksUsed();
  const int64_t size = table.GetBlobBlockSize();
  if (claimed <= 0 || size <= 0) return 0;
  const int64_t body = table.GetBlobFileSize() - static_cast<int64_t>(TBlobHeader::kEncodedLength);
  return static_cast<int32_t>(std::clamp<int64_t>(body / size, 0, claimed));
}

namespace {

// A block of the cache, given back when the holder goes.
class THeldBlock {
 public:
  explicit THeldBlock(TDataCursor& cursor) : FCursor(cursor) {}
  ~THeldBlock() { Release(); }
  THeldBlock(const THeldBlock&) = delete;
  THeldBlock& operator=(const THeldBlock&) = delete;
  // False when the block cannot be read (a damaged header raises in the cache).
  bool Read(int32_t number) {
    Release();
    try {
      for (int attempt = 0; attempt < 4; ++attempt)
        if (FCursor.GetBlock(number, 1, FBlock, 1)) return true;
    } catch (const ETRELSAEngineError&) {
      FBlock = nullptr;
    }
    FBlock = nullptr;
    return false;
  }
  void Release() {
    if (FBlock != nullptr) FCursor.PutBlock(FBlock);
    FBlock = nullptr;
  }
  TBlock* operator->() const { return FBlock; }
  TBlock* Get() const { return FBlock; }
  void Swap(THeldBlock& other) { std::swap(FBlock, other.FBlock); }

 private:
  TDataCursor& FCursor;
  TBlock* FBlock = nullptr;
};

}  // namespace

// ---- One BLOB's chain ----

bool TDataCursor::VerifyBlobChain(bool verifyOnly, int32_t& firstBlock, int32_t blobSignature,
                                  int32_t physicalRecordNumber, int32_t logicalRecordID, bool adoptSignature) {
  if (firstBlock == 0) return true;
  TDataTable& table = Table();
  const int32_t used = BlocksInFile(table);
  TDataBitmap own;
  if (!FRunWideVisits) own.SetBitCount(used);
  TDataBitmap& visited = FRunWideVisits ? FVisitedBlocks : own;
  const int32_t dataArea = table.GetBlobBlockSize() - static_cast<int32_t>(kBlockHeaderSize);
  auto finding = [&](const char* text) { DoLog(RecordFinding(text, physicalRecordNumber, logicalRecordID, verifyOnly)); };

  // The first block: inside the file, not part of another record's chain, readable, and carrying
  // the signature the record holds. Anything else cuts the BLOB loose from the record.
  THeldBlock first(*this);
  const bool inFile = firstBlock >= 1 && firstBlock <= used;
  if (inFile && visited.BitSetChecked(firstBlock)) {
    finding("Recursive intra-block pointer in BLOB file for physical record # ");
    if (!verifyOnly) firstBlock = 0;
    return false;
  }
  if (!inFile || !first.Read(firstBlock)) {
    finding("Invalid BLOB offset in BLOB file for physical record # ");
    if (!verifyOnly) firstBlock = 0;
    return false;
  }
  if (first->GetSignature() != blobSignature) {
    if (!adoptSignature) {
      finding("Invalid BLOB offset in BLOB file for physical record # ");
      if (!verifyOnly) firstBlock = 0;
      return false;
    }
    if (!verifyOnly) first->SetSignature(blobSignature);
  }
  bool sound = true;
  const int64_t total = first->GetTotalLength();
  int64_t read = 0;
  if (!verifyOnly) first->SetPrevNumber(0);
  visited.SetBitChecked(firstBlock);

  THeldBlock held(*this);  // the current block when it is not the first
  TBlock* current = first.Get();
  int32_t currentNumber = firstBlock;
  auto cut = [&](const char* text) {
    finding(text);
    if (!verifyOnly) current->SetNextNumber(0);
    sound = false;
  };
  if (total > 0) {
    while (current->GetNextNumber() != 0) {
      if (read < total && current->GetLength() != std::min<int64_t>(dataArea, total - read)) {
        cut("Invalid block size in BLOB file for physical record # ");
        break;
      }
      const int32_t next = current->GetNextNumber();
      if (next < 1 || next > used) {
        cut("Invalid intra-block pointer in BLOB file for physical record # ");
        break;
      }
      if (visited.BitSetChecked(next)) {
        cut("Recursive intra-block pointer in BLOB file for physical record # ");
        break;
      }
      visited.SetBitChecked(next);
      THeldBlock following(*this);
      if (!following.Read(next)) {
        cut("Invalid block size in BLOB file for physical record # ");
        break;
      }
      if (following->GetUseCount() > 1) {
        cut("Recursive intra-block pointer in BLOB file for physical record # ");
        break;
      }
      if (read < total) read += current->GetLength();
      if (!verifyOnly) following->SetPrevNumber(currentNumber);
      held.Swap(following);
      current = held.Get();
      currentNumber = next;
    }
  }
  // The last block's bytes count once: a block of length 0 must not make a short chain look whole.
  if (read < total) read += current->GetLength();
  if (read != total) {
    finding("BLOB size mismatch in BLOB file for physical record # ");
    if (!verifyOnly) first->SetTotalLength(static_cast<int32_t>(read));
    sound = false;
  }
  return sound;
}

// ---- Space used ----

int64_t TDataCursor::GetBlobSpaceUsed() {
  TDataTable& table = Table();
  if (table.GetBlobFieldCount() == 0) return 0;
  const int32_t blocks = BlocksInFile(table);
  const int64_t blockSize = table.GetBlobBlockSize();
  const int64_t dataArea = blockSize - static_cast<int64_t>(kBlockHeaderSize);
  if (dataArea <= 0) return 0;
  const int32_t records = RecordsInFile(table);
  const std::vector<TFieldDefinition>& fields = table.Data().FieldDefinitions();
  int64_t space = 0;
  for (int32_t slot = 1; slot <= records; ++slot) {
    TRecord* record = nullptr;
    int attempt = 0;
    while (!GetRecord(slot, true, false, record, 1))
      if (++attempt == 4) RaiseError(TRELSA_FILECORRUPT);
    std::vector<int32_t> firstBlocks;
    for (const TFieldDefinition& f : fields) {
      if (f.DataType != ftBlob || static_cast<size_t>(f.Offset) + 9 > record->Size()) continue;
      if (record->Data()[f.Offset] == 0) continue;
      firstBlocks.push_back(DecodeInt32(record->Data() + f.Offset + 1));
    }
    PutRecord(record);
    for (int32_t number : firstBlocks) {
      if (number < 1 || number > blocks) continue;
      THeldBlock block(*this);
      // A damaged first block (a negative length among them) occupies nothing countable.
      if (!block.Read(number)) continue;
      const int64_t total = std::max<int32_t>(block->GetTotalLength(), 0);
      space += (total + dataArea - 1) / dataArea * blockSize;
    }
  }
  // Free blocks: each walked once, within the file.
  const int32_t head = table.Blob().GetHeader().NextFreeBlock;
  TDataBitmap seen;
  seen.SetBitCount(blocks);
  for (int32_t number = head; number >= 1 && number <= blocks && !seen.BitSet(number);) {
    seen.SetBit(number);
    space += blockSize;
    THeldBlock block(*this);
    if (!block.Read(number)) break;
    number = block->GetNextNumber();
  }
  return space;
}

}  // namespace trelsa

// Reading and writing the full-text parameters in the index file's data pages.
#include "engine/core/files/textindexparams.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/foundation/coding.h"

namespace trelsa {

namespace {

// Every structural failure in the chain raises the same index-corrupt error with the table's name,
// so this never returns.
[[noreturn]] void ChainCorrupt(const TIndexFile& file) { RaiseTableError(TRELSA_INDEXCORRUPT, file.TableName()); }

// Reads the parameter stream page by page. Start loads the data-root page. Each read moves to the
// right-linked page when the current page cannot hold the whole item, so an item is read from a
// single page.
class TStreamReader {
 public:
  explicit TStreamReader(TIndexFile& file) : FFile(file) {}

  // False when there is no chain.
  bool Start() {
    int32_t first = FFile.GetDataRootPageNumber(kTextIndexPos);
    if (first == 0) return false;
    Load(first);
    return true;
  }

  // The integer is read whole or not at all: with 2 bytes left, it is read from offset 0 of the
  // next page and FPos becomes 4.
  int32_t ReadInt() {
    if (Remaining() < 4) Next();
    int32_t value = DecodeInt32(FPage->Data() + FPos);
    FPos += 4;
    return value;
  }

  // count must not exceed Area(), since after Next the item starts at offset 0 of a fresh page;
  // ReadTextIndexParams checks each length against Area before calling.
  void ReadBytes(uint8_t* out, size_t count) {
    if (Remaining() < count) Next();
    std::memcpy(out, FPage->Data() + FPos, count);
    FPos += count;
  }

  // The usable bytes of a page, its size less the header; stored lengths are bounded by it.
  size_t Area() const { return FFile.GetPageSize() - kPageHeaderSize; }

 private:
  size_t Remaining() const { return Area() - FPos; }

  // Replaces the current page with the numbered one and restarts at offset 0.
  void Load(int32_t number) {
    // A chain can visit each page of the file at most once.
    if (++FVisited > FFile.GetIOBlocksUsed()) ChainCorrupt(FFile);
    FPage = FFile.NewPage(kTextIndexPos);
    FPage->SetNumber(number);
    FFile.ReadPage(*FPage);
    // A page that is not a data page, or whose data size is not the full area, means the link
    // pointed somewhere wrong.
    if (FPage->GetPageType() != ptData || FPage->DataSize() != Area()) ChainCorrupt(FFile);
    FPos = 0;
  }

  // A right link of 0 or below ends the chain, so needing more bytes there means the stream claims
  // more than the chain holds.
  void Next() {
    int32_t next = FPage->GetRightNumber();
    if (next <= 0) ChainCorrupt(FFile);
    Load(next);
  }

  TIndexFile& FFile;
  std::unique_ptr<TPage> FPage;
  size_t FPos = 0;
  // Pages loaded so far, checked against the file's used block count to stop a looping chain.
  int64_t FVisited = 0;
};

// Writes the stream over the existing chain, reusing its linked pages in order and taking free or
// new pages once it runs out. Each full page is written when the writer moves past it, and Finish
// writes the last one.
class TStreamWriter {
 public:
  explicit TStreamWriter(TIndexFile& file) : FFile(file) {}

  void Start() {
    int32_t first = FFile.GetDataRootPageNumber(kTextIndexPos);
    // With no chain yet, a page is taken and recorded as the data root before anything is written
    // to it.
    if (first == 0) {
      FPage = TakeFreePage();
      FFile.SetDataRootPageNumber(kTextIndexPos, FPage->GetNumber());
    } else {
      FPage = ReadChainPage(first);
    }
    FPos = 0;
  }

  void WriteInt(int32_t value) {
    if (Remaining() < 4) Next();
    EncodeInt32(FPage->Data() + FPos, value);
    FPos += 4;
  }

  void WriteBytes(const uint8_t* bytes, size_t count) {
    if (Remaining() < count) Next();
    std::memcpy(FPage->Data() + FPos, bytes, count);
    FPos += count;
  }

  void Finish() { FFile.WritePage(*FPage); }

  size_t Area() const { return FFile.GetPageSize() - kPageHeaderSize; }

 private:
  size_t Remaining() const { return Area() - FPos; }

  // Callers that need the old right link save it before this call and set it again after.
  std::unique_ptr<TPage> AsDataPage(std::unique_ptr<TPage> page) {
    page->SetPageType(ptData);
    page->AllocateBuffer();
    page->SetIsDirty(true);
    return page;
  }

  // The head of the free-page chain, or a new page at the end of the file.
  std::unique_ptr<TPage> TakeFreePage() {
    int32_t number = FFile.GetNextFreePageNumber();
    auto page = FFile.NewPage(kTextIndexPos);
    // The free-list head equals the next ending page when no freed page exists: the file grows by
    // one block and there is nothing to read. Otherwise the freed page is read so that its right
    // link becomes the new free-list head.
    if (number == FFile.GetHeader().NextEndingPage) {
      FFile.IncIOBlocksUsed();
      page->SetNumber(number);
    } else {
      page->SetNumber(number);
      FFile.ReadPage(*page);
      FFile.SetNextFreePageNumber(page->GetRightNumber());
      page->InitializeFor(FFile.GetIndexDefinition(kTextIndexPos));
      page->SetNumber(number);
    }
    page = AsDataPage(std::move(page));
    // A taken page is the chain's current end until Next links past it.
    page->SetRightNumber(0);
    return page;
  }

  // Keeping the old right link lets the next overflow continue down the existing chain instead of
  // taking fresh pages.
  std::unique_ptr<TPage> ReadChainPage(int32_t number) {
    auto page = FFile.NewPage(kTextIndexPos);
    page->SetNumber(number);
    FFile.ReadPage(*page);
    int32_t right = page->GetRightNumber();
    page = AsDataPage(std::move(page));
    page->SetRightNumber(right);
    return page;
  }

  // The next page is chosen before the current one is written, so the written page already links
  // to it. A link below 1 means the old chain ended here.
  void Next() {
    std::unique_ptr<TPage> next =
        FPage->GetRightNumber() < 1 ? TakeFreePage() : ReadChainPage(FPage->GetRightNumber());
    FPage->SetRightNumber(next->GetNumber());
    FFile.WritePage(*FPage);
    FPage = std::move(next);
    FPos = 0;
  }

  TIndexFile& FFile;
  std::unique_ptr<TPage> FPage;
  size_t FPos = 0;
};

}  // namespace

// Bit c % 8 of byte c / 8: character 65 sets bit 1 of byte 8.
void CharSetToBytes(const TCharSet& set, uint8_t* bytes32) {
  std::memset(bytes32, 0, 32);
  for (int c = 0; c < 256; ++c)
    if (set.test(c)) bytes32[c / 8] |= static_cast<uint8_t>(1 << (c % 8));
}

// Reads at most size bytes, so a shorter stored set leaves the higher characters clear; characters
// above 255 are never read.
TCharSet CharSetFromBytes(const uint8_t* bytes, size_t size) {
  TCharSet set;
  for (size_t c = 0; c < 256 && c / 8 < size; ++c)
    if ((bytes[c / 8] >> (c % 8)) & 1) set.set(c);
  return set;
}

TTextIndexParams ReadTextIndexParams(TIndexFile& indexFile, const TTextIndexParams& defaults) {
  TStreamReader reader(indexFile);
  if (!reader.Start()) return defaults;
  TTextIndexParams params;
  int32_t count = reader.ReadInt();
  if (count < 0) ChainCorrupt(indexFile);
  for (int32_t i = 0; i < count; ++i) {
    int32_t length = reader.ReadInt();
    // The writer cuts words to the data area, so a longer length can only come from damage.
    if (length < 0 || static_cast<size_t>(length) > reader.Area()) ChainCorrupt(indexFile);
    std::string word(static_cast<size_t>(length), '\0');
    reader.ReadBytes(reinterpret_cast<uint8_t*>(word.data()), word.size());
    params.StopWords.push_back(std::move(word));
  }
  // The order must match WriteTextIndexParams: space set first, then include set.
  for (TCharSet* set : {&params.SpaceChars, &params.IncludeChars}) {
    int32_t length = reader.ReadInt();
    if (length < 0 || static_cast<size_t>(length) > reader.Area()) ChainCorrupt(indexFile);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    reader.ReadBytes(bytes.data(), bytes.size());
    *set = CharSetFromBytes(bytes.data(), bytes.size());
  }
  return params;
}

void WriteTextIndexParams(TIndexFile& indexFile, const TTextIndexParams& params) {
  TStreamWriter writer(indexFile);
  writer.Start();
  // The count bounds what is read, so pages still linked from a longer earlier stream are ignored.
  writer.WriteInt(static_cast<int32_t>(params.StopWords.size()));
  for (const std::string& word : params.StopWords) {
    // Cutting to the data area keeps each word on one page, as the reader requires.
    size_t length = std::min(word.size(), writer.Area());
    writer.WriteInt(static_cast<int32_t>(length));
    writer.WriteBytes(reinterpret_cast<const uint8_t*>(word.data()), length);
  }
  for (const TCharSet* set : {&params.SpaceChars, &params.IncludeChars}) {
    uint8_t bytes[32];
    CharSetToBytes(*set, bytes);
    writer.WriteInt(32);
    writer.WriteBytes(bytes, sizeof bytes);
  }
  // Earlier pages were written by Next; only the current one is still unwritten.
  writer.Finish();
}

}  // namespace trelsa

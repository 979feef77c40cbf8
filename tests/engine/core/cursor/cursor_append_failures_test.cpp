// Appends failing at a new index page, keys arriving in increasing order (each new key the last of
// its index): the round takes its entries out of the leaves again (compressed ones included, whose
// packed sizes stay as they were) and gives back its record slot with the free chain as it was, so
// that the same append and the ones after it go through.

#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

// The items table, each record index compressed another way or none.
void CreateItemsCompressed(TDataDirectory* directory, const std::string& name, bool compressed) {
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  indexes[0] = Index("", {1}, true, false);
  indexes[1] = Index("ByCode", {2}, true, false);
  indexes[2] = Index("ByName", {3}, false, true);
  if (compressed) {
    indexes[0].KeyCompressionType = icDuplicateByte;
    indexes[1].KeyCompressionType = icFull;
    indexes[2].KeyCompressionType = icTrailingByte;
  }
  std::vector<TFieldDefinition> fields = {Field(1, "ID", ftInteger, 0, 29), Field(2, "Code", ftString, 10),
                                          Field(3, "Name", ftString, 20), Field(4, "Qty", ftInteger),
                                          Field(5, "Note", ftString, 60)};
  TDataCursor* c = TDataCursor::Create(directory);
  c->SetTableName(name);
  c->SetExclusive(true);
  c->CreateTable(0, 1, 0, false, "", "compressed", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields, 2,
                 indexes, false);
  TDataCursor::Free(c);
}

// Each compressed leaf's packed size, as the page holds it, against the sum of its entries' packed
// sizes.
void CheckPackedSizes(TDataCursor& c) {
  struct THold {
    TDataCursor& C;
    explicit THold(TDataCursor& c) : C(c) { C.ReadLockTable(); }
    ~THold() { C.ReadUnlockTable(); }
  } hold(c);
  const uint8_t saved = c.GetIndexPos();
  for (int p = 0; p <= c.GetIndexCount(); ++p) {
    c.SelectIndexPos(static_cast<uint8_t>(p));
    int32_t number = c.GetDataTable()->GetRootPageNumber(static_cast<uint8_t>(p));
    TPage* page = nullptr;
    // Down the first entries to the leftmost leaf, then right along the leaves.
    while (number != 0) {
      ASSERT_TRUE(c.GetPage(number, page));
      if (page->IsLeaf()) break;
      number = page->GetRecordNumber(1);
      c.PutPage(page);
    }
    while (page != nullptr) {
      int sum = 0;
      for (int k = 1; k <= page->GetNumberOfKeys(); ++k) sum += page->EntryPackedSize(k);
      EXPECT_EQ(page->GetCompressedSize(), sum) << "index " << p << ", leaf " << page->GetNumber();
      EXPECT_GT(sum, 0) << "index " << p << ": the leaves are not compressed";
      number = page->GetRightNumber();
      c.PutPage(page);
      if (number != 0) {
        ASSERT_TRUE(c.GetPage(number, page));
      }
    }
  }
  c.SelectIndexPos(saved);
}

TEST_F(WriteTest, AppendsFailingAtANewIndexPageGiveBackTheirEntriesAndSlots) {
  TCountdownScope countdown(Kinds);
  auto row = [](int i) {
    const std::string n = std::to_string(100000 + i);
    return TRow{0, "K" + n, "name" + n, 1, ""};
  };
  struct TCase {
    bool Compressed;
    bool Exclusive;
  };
  for (TCase t : {TCase{true, false}, TCase{true, true}, TCase{false, false}, TCase{false, true}}) {
    const bool compressed = t.Compressed, exclusive = t.Exclusive;
    SCOPED_TRACE(std::string(compressed ? "compressed" : "plain") + (exclusive ? ", exclusive" : ", shared"));
    const std::string name = std::string(compressed ? "packed" : "plain") + (exclusive ? "x" : "s");
    CreateItemsCompressed(Directory, name, compressed);
    TDataCursor* c = Open(name, exclusive);
    int stored = 0;
    for (; stored < 100; ++stored) Append(*c, row(stored));
    // Every append that needs a new page first fails at it, then at the next one, and so on:
    // the inserts before the failing one (into other indexes' last leaves) are taken back.
    int failed = 0;
    for (; stored < 400; ++stored) {
      for (int allowed = 0;; ++allowed) {
        IndexPagesLeft() = allowed;
        std::vector<uint8_t> b = Record(*c, row(stored));
        try {
          c->AppendRecord(b.data(), true, true, false, false, false);
          break;
        } catch (const std::exception& e) {
          SCOPED_TRACE("append " + std::to_string(stored) + " failing after " + std::to_string(allowed) +
                       " pages: " + e.what());
          ++failed;
          CheckIndexes(*c, static_cast<size_t>(stored));
          CheckTrees(*c);
          if (compressed) CheckPackedSizes(*c);
          ASSERT_LT(allowed, 20);
        }
      }
      IndexPagesLeft() = -1;
    }
    EXPECT_GT(failed, 3);
    CheckIndexes(*c, static_cast<size_t>(stored));
    CheckTrees(*c);
    if (compressed) CheckPackedSizes(*c);
    TDataCursor::Free(c);
    c = Open(name);
    CheckIndexes(*c, static_cast<size_t>(stored));
    if (compressed) CheckPackedSizes(*c);
    TDataCursor::Free(c);
  }
}

}  // namespace

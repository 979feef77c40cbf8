// A record an index build drops as a duplicate gives up its full-text words and its BLOBs, as a
// delete does: no word key and no BLOB chain is left naming the freed slot.
#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

TEST_F(WriteTest, ADuplicateDroppedByABuildLosesItsWords) {
  Create("items");
  TDataCursor* c = Open("items", true);
  auto first = Append(*c, {0, "A", "", 5, "red apple"});
  auto dropped = Append(*c, {0, "B", "", 5, "green pear"});
  auto third = Append(*c, {0, "C", "", 7, "yellow lemon"});
  const int32_t droppedID = TDataCursor::GetRecordID(dropped.data());
  ASSERT_TRUE(HasWord(*c, "PEAR", droppedID));
  c->AddSecondaryIndex(Index("ByQty", {4}, true, false), true, false, false);
  EXPECT_EQ(c->GetDataTable()->GetRecordCount(), 2);
  EXPECT_FALSE(HasWord(*c, "PEAR", droppedID));
  EXPECT_FALSE(HasWord(*c, "GREEN", droppedID));
  EXPECT_TRUE(HasWord(*c, "APPLE", TDataCursor::GetRecordID(first.data())));
  EXPECT_TRUE(HasWord(*c, "LEMON", TDataCursor::GetRecordID(third.data())));
  CheckIndexes(*c, 2);
  // The freed slot is taken by the next append, and its words are its own.
  auto next = Append(*c, {0, "D", "", 9, "blue plum"});
  EXPECT_TRUE(HasWord(*c, "PLUM", TDataCursor::GetRecordID(next.data())));
  CheckIndexes(*c, 3);
  EXPECT_NO_THROW(c->GetDataTable()->CheckHeaders());
  TDataCursor::Free(c);
}

TEST_F(WriteTest, ADuplicateDroppedByABuildGivesUpItsBlobs) {
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  indexes[0] = Index("", {1}, true, false);
  std::vector<TFieldDefinition> fields = {Field(1, "ID", ftInteger, 0, 29), Field(2, "Qty", ftInteger),
                                          Field(3, "Memo", ftBlob, 0, 22)};
  TDataCursor* maker = TDataCursor::Create(Directory);
  maker->SetTableName("docs");
  maker->SetExclusive(true);
  maker->CreateTable(0, 1, 0, false, "", "blob build", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields,
                     0, indexes, false);
  TDataCursor::Free(maker);

  TDataCursor* c = Open("docs", true);
  auto append = [&](int32_t qty, const std::string& memo) {
    std::vector<uint8_t> r(c->GetRecordSize(), 0);
    const TFieldDefinition* f = c->GetFieldDefinitionByPos(1);
    r[f->Offset] = 1;
    EncodeInt32(r.data() + f->Offset + 1, qty);
    int32_t size = 0;
    c->OpenBlob(3, r.data(), 2, false, false, size);
    c->PutBlob(3, r.data(), 0, reinterpret_cast<const uint8_t*>(memo.data()), static_cast<int32_t>(memo.size()),
               false);
    c->AppendRecord(r.data(), true, true, false, false, false);
    c->FreeAllBlobs(true, true);
  };
  const std::string kept(1500, 'k'), gone(3000, 'g');
  append(1, kept);
  append(1, gone);
  const int32_t blocksBefore = c->GetDataTable()->GetPhysicalBlocksUsed();
  c->AddSecondaryIndex(Index("ByQty", {2}, true, false), true, false, false);
  EXPECT_EQ(c->GetDataTable()->GetRecordCount(), 1);
  // The dropped record's chain went back to the BLOB file but for its first block, which stays
  // with the free slot; so a new record of the same size takes no new block.
  append(2, std::string(3000, 'n'));
  EXPECT_EQ(c->GetDataTable()->GetPhysicalBlocksUsed(), blocksBefore);
  // The kept record's BLOB is untouched.
  c->SetIndexPos(0);
  c->SetToBegin();
  std::vector<uint8_t> r(c->GetRecordSize());
  ASSERT_EQ(c->GetNextRecord(r.data()), 0);
  int32_t size = 0;
  c->OpenBlob(3, r.data(), 1, false, false, size);
  EXPECT_EQ(size, 1500);
  c->FreeAllBlobs(true, true);
  EXPECT_NO_THROW(c->GetDataTable()->CheckHeaders());
  TDataCursor::Free(c);
}

}  // namespace

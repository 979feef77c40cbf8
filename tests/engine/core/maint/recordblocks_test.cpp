// Record blocks: reading many records with their bookmarks per call, and adding, updating and
// deleting with an outcome per record.
#include <gtest/gtest.h>

#include "tests/engine/core/maint/maint_fixture.h"

namespace mainttest {
namespace {

// Each test starts with six people (IDs 1 to 6) and C open on them; TearDown frees C.
class RecordBlockTest : public MaintTest {
 public:
  void SetUp() override {
    CreatePeople("people");
    Fill("people", 6);
    C = Open("people");
  }
  void TearDown() override { TDataCursor::Free(C); }

  // Count is how many records a read asks for and, once the read returns, how many it delivered;
  // Ids and the slot helpers rely on that.
  struct TBlock {
    std::vector<uint8_t> Records;
    std::vector<uint8_t> Bookmarks;
    int32_t Count = 0;
    uint16_t Result = 0;
  };
  TBlock Block(int32_t wanted) {
    TBlock b;
    // Both buffers are filled with 0xEE, so bytes the engine leaves unwritten stand out.
    b.Records.assign(static_cast<size_t>(wanted) * C->GetRecordSize(), 0xEE);
    b.Bookmarks.assign(static_cast<size_t>(wanted) * static_cast<size_t>(C->GetBookmarkSize()), 0xEE);
    b.Count = wanted;
    return b;
  }
  // Slots are numbered from 0 and lie back to back, one record size (or bookmark size) apart.
  const uint8_t* Record(const TBlock& b, int slot) const { return b.Records.data() + slot * C->GetRecordSize(); }
  uint8_t* Record(TBlock& b, int slot) { return b.Records.data() + slot * C->GetRecordSize(); }
  uint8_t* Bookmark(TBlock& b, int slot) { return b.Bookmarks.data() + slot * C->GetBookmarkSize(); }
  // A blank ID reads as 0.
  int32_t IdOf(const uint8_t* record) const {
    bool blank = true;
    int32_t id = 0;
    C->GetField(fID, record, reinterpret_cast<uint8_t*>(&id), blank);
    return blank ? 0 : id;
  }
  std::vector<int32_t> Ids(const TBlock& b) const {
    std::vector<int32_t> ids;
    for (int i = 0; i < b.Count; ++i) ids.push_back(IdOf(Record(b, i)));
    return ids;
  }
  // The parameter record of a row: BLOBs as (flag, length, address 0) followed by their bytes.
  std::vector<uint8_t> Params(const TRow& row) const {
    std::vector<uint8_t> p;
    // Each plain field is a null flag (1 set, 0 null) followed by DataSize bytes; strings copy
    // only their characters and leave the rest zero. An ID of 0 is sent as null.
    auto plain = [&](uint16_t field, const void* value) {
      const TFieldDefinition* f = C->GetFieldDefinition(field);
      p.push_back(value != nullptr ? 1 : 0);
      std::vector<uint8_t> bytes(f->DataSize, 0);
      if (value != nullptr) std::memcpy(bytes.data(), value, f->DataType == ftString ? std::strlen(static_cast<const char*>(value)) : f->DataSize);
      p.insert(p.end(), bytes.begin(), bytes.end());
    };
    // A BLOB is its flag, four length bytes, four zero address bytes, then its contents; an empty
    // string goes as null with length 0. For "abc" that is flag 1, length 3, four zeros, then the
    // three bytes.
    auto blob = [&](const std::string& value) {
      p.push_back(value.empty() ? 0 : 1);
      uint8_t length[4];
      EncodeInt32(length, static_cast<int32_t>(value.size()));
      p.insert(p.end(), length, length + 4);
      p.insert(p.end(), 4, 0);
      p.insert(p.end(), value.begin(), value.end());
    };
    plain(fID, row.ID ? &row.ID : nullptr);
    plain(fCode, row.Code.c_str());
    plain(fName, row.Name.c_str());
    plain(fQty, &row.Qty);
    blob(row.Memo);
    blob(row.Pic);
    return p;
  }

  TDataCursor* C = nullptr;
};

TEST_F(RecordBlockTest, ReadingFromTheEndsAndTheMiddle) {
  TBlock first = Block(10);
  // Ten records are asked for and six exist, so Count becomes 6 and the result is TRELSA_EOF.
  first.Result = C->ReadFirstRecordBlock(first.Count, first.Records.data(), first.Bookmarks.data());
  EXPECT_EQ(first.Result, TRELSA_EOF);
  EXPECT_EQ(Ids(first), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ReadRow(*C, std::vector<uint8_t>(Record(first, 2), Record(first, 3))).Memo, RowFor(3).Memo);

  TBlock last = Block(2);
  // Two records from the end fill the block exactly, so the result is 0.
  last.Result = C->ReadLastRecordBlock(last.Count, last.Records.data(), last.Bookmarks.data());
  EXPECT_EQ(last.Result, 0);
  EXPECT_EQ(Ids(last), (std::vector<int32_t>{5, 6}));

  // Blocks go on from where the last one ended.
  TBlock head = Block(2);
  C->ReadFirstRecordBlock(head.Count, head.Records.data(), head.Bookmarks.data());
  TBlock next = Block(3);
  // The first block of two ended at ID 2, so the next one continues at ID 3.
  EXPECT_EQ(C->ReadNextRecordBlock(next.Count, next.Records.data(), next.Bookmarks.data()), 0);
  EXPECT_EQ(Ids(next), (std::vector<int32_t>{3, 4, 5}));

  // From the second record backwards only one record is left, delivered in the first slot.
  TBlock one = Block(2);
  C->ReadFirstRecordBlock(one.Count, one.Records.data(), one.Bookmarks.data());
  TBlock prior = Block(5);
  prior.Result = C->ReadPriorRecordBlock(prior.Count, prior.Records.data(), prior.Bookmarks.data());
  EXPECT_EQ(prior.Result, TRELSA_BOF);
  EXPECT_EQ(Ids(prior), std::vector<int32_t>{1});

  TBlock absolute = Block(2);
  EXPECT_EQ(C->ReadAbsoluteRecordBlock(4, absolute.Count, absolute.Records.data(), absolute.Bookmarks.data()), 0);
  EXPECT_EQ(Ids(absolute), (std::vector<int32_t>{4, 5})) << "a table's block starts at record ReadOffset";
  // A result set over a source table starts after record ReadOffset.
  TDataCursor* source = TDataCursor::Create(Directory);
  source->SetTableName("people");
  source->SetResultSet(true);
  source->SetSourceTable(true);
  source->OpenCursor();
  for (int32_t offset : {2, 5}) {
    TBlock block = Block(2);
    source->ReadAbsoluteRecordBlock(offset, block.Count, block.Records.data(), block.Bookmarks.data());
    EXPECT_EQ(IdOf(Record(block, 0)), offset + 1);
  }
  TDataCursor::Free(source);

}

TEST_F(RecordBlockTest, ABlockFromABookmark) {
  TBlock all = Block(6);
  C->ReadFirstRecordBlock(all.Count, all.Records.data(), all.Bookmarks.data());
  TBlock at = Block(2);
  // The bookmark in slot 3 belongs to ID 4. Offset 0 delivers from that record, and true puts the
  // cursor back on it afterwards.
  EXPECT_EQ(C->ReadBookmarkRecordBlock(0, Bookmark(all, 3), true, at.Count, at.Records.data(), at.Bookmarks.data()), 0);
  EXPECT_EQ(Ids(at), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(IdOf(C->GetCurrentRecord().data()), 4) << "ResetPosition returns to the bookmark";
  TBlock after = Block(5);
  // Offset 2 from ID 4 starts at ID 6, the last record, so one record comes back with TRELSA_EOF.
  EXPECT_EQ(C->ReadBookmarkRecordBlock(2, Bookmark(all, 3), false, after.Count, after.Records.data(),
                                       after.Bookmarks.data()),
            TRELSA_EOF);
  EXPECT_EQ(Ids(after), std::vector<int32_t>{6});
  // A deleted record's bookmark delivers nothing.
  std::vector<uint8_t> record(Record(all, 1), Record(all, 2));
  // Positions on ID 2 and deletes it, leaving its bookmark stale.
  ASSERT_TRUE(C->SetToBookmark(Bookmark(all, 1), false, false));
  C->DeleteRecord(record.data(), true);
  TBlock gone = Block(3);
  EXPECT_EQ(C->ReadBookmarkRecordBlock(0, Bookmark(all, 1), false, gone.Count, gone.Records.data(),
                                       gone.Bookmarks.data()),
            TRELSA_EOF);
  EXPECT_EQ(gone.Count, 0);
}

TEST_F(RecordBlockTest, RefreshUpdateAndDeleteReportPerRecord) {
  TBlock all = Block(6);
  C->ReadFirstRecordBlock(all.Count, all.Records.data(), all.Bookmarks.data());
  // Another cursor deletes record 2 and changes record 3.
  {
    // The second cursor reads its own first three records, so it has current records and bookmarks
    // to delete and update with.
    TDataCursor* other = Open("people");
    TBlock theirs = Block(3);
    other->ReadFirstRecordBlock(theirs.Count, theirs.Records.data(), theirs.Bookmarks.data());
    ASSERT_TRUE(other->SetToBookmark(Bookmark(theirs, 1), false, false));
    other->DeleteRecord(Record(theirs, 1), true);
    int32_t updated = 0;
    TRow changed = RowFor(3);
    changed.ID = 3;
    changed.Qty = 999;
    std::vector<uint8_t> params = Params(changed);
    // The new values come from params, and the old record and bookmark locate the row. updated
    // counts successes, and a status of 0 marks this record as done.
    other->UpdateRecordBlock(updated, params.data(), params.size(), Record(theirs, 2), Bookmark(theirs, 2));
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(TDataCursor::GetRecordStatus(Record(theirs, 2)), 0);
    TDataCursor::Free(other);
  }
  // Our stale copy of record 3 is refused.
  std::vector<uint8_t> stale(Record(all, 2), Record(all, 3));
  std::vector<uint8_t> staleBookmark(Bookmark(all, 2), Bookmark(all, 3));
  int32_t updated = 1;
  TRow mine = RowFor(3);
  mine.ID = 3;
  const std::vector<uint8_t> params = Params(mine);
  // The stale copy no longer matches the stored row, so nothing is updated: status 2, and the
  // record-number field carries the error code instead of a record number.
  C->UpdateRecordBlock(updated, params.data(), params.size(), stale.data(), staleBookmark.data());
  EXPECT_EQ(updated, 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(stale.data()), 2);
  EXPECT_EQ(TDataCursor::GetRecordNo(stale.data()), TRELSA_KEYORRECDELETED);

  TBlock refreshed = all;
  // Refresh rereads each record of the block in place. The deleted ID 2 comes back with status 1
  // and the error code; the changed ID 3 comes back with status 0 and Qty 999.
  C->RefreshRecordBlock(refreshed.Count, refreshed.Records.data(), refreshed.Bookmarks.data());
  EXPECT_EQ(TDataCursor::GetRecordStatus(Record(refreshed, 1)), 1);
  EXPECT_EQ(TDataCursor::GetRecordNo(Record(refreshed, 1)), TRELSA_KEYORRECDELETED);
  EXPECT_EQ(TDataCursor::GetRecordStatus(Record(refreshed, 2)), 0);
  EXPECT_EQ(ReadRow(*C, std::vector<uint8_t>(Record(refreshed, 2), Record(refreshed, 3))).Qty, 999);

  // A delete of records 1 (still there) and 2 (gone): one deleted, the other reported.
  TBlock doomed = Block(2);
  std::memcpy(doomed.Records.data(), Record(refreshed, 0), 2 * C->GetRecordSize());
  std::memcpy(doomed.Bookmarks.data(), Bookmark(refreshed, 0), 2 * static_cast<size_t>(C->GetBookmarkSize()));
  int32_t deleted = 0;
  // Both records get status 1. A record number of 0 means the record was deleted now; the error
  // code means it was already gone. 6 - 2 = 4 rows remain.
  C->DeleteRecordBlock(2, deleted, doomed.Records.data(), doomed.Bookmarks.data());
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(TDataCursor::GetRecordStatus(Record(doomed, 0)), 1);
  EXPECT_EQ(TDataCursor::GetRecordNo(Record(doomed, 0)), 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(Record(doomed, 1)), 1);
  EXPECT_EQ(TDataCursor::GetRecordNo(Record(doomed, 1)), TRELSA_KEYORRECDELETED);
  EXPECT_EQ(C->GetRecordCount(), 4);
}

TEST_F(RecordBlockTest, AddTakesBlobsFromTheParameterRecord) {
  TRow row = RowFor(50);
  const std::vector<uint8_t> params = Params(row);
  std::vector<uint8_t> record(C->GetRecordSize(), 0);
  std::vector<uint8_t> bookmark(static_cast<size_t>(C->GetBookmarkSize()), 0);
  int32_t added = 0;
  // On success added is 1 and the record's status is 0.
  C->AddRecordBlock(added, params.data(), params.size(), record.data(), bookmark.data());
  EXPECT_EQ(added, 1);
  EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), 0);
  EXPECT_EQ(C->GetOpenBlobCount(), 0) << "the record's BLOB buffers are let go";
  ASSERT_TRUE(C->SetToBookmark(bookmark.data(), false, false));
  TRow stored = ReadRow(*C, C->GetCurrentRecord());
  // Six records existed, so the engine-assigned ID is 7; Memo and Pic came from the parameter
  // record.
  row.ID = 7;
  EXPECT_EQ(stored, row);
  // A duplicate code fails for this record only.
  std::vector<uint8_t> again(C->GetRecordSize(), 0);
  // The failed record gets status 2 with TRELSA_KEYVIOL in its record-number field, and its BLOB
  // buffers are released as well.
  C->AddRecordBlock(added, params.data(), params.size(), again.data(), bookmark.data());
  EXPECT_EQ(added, 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(again.data()), 2);
  EXPECT_EQ(TDataCursor::GetRecordNo(again.data()), TRELSA_KEYVIOL);
  EXPECT_EQ(C->GetOpenBlobCount(), 0);
  // A parameter record shorter than its fields fails the record, not the process.
  std::vector<uint8_t> cut(params.begin(), params.begin() + 20);
  // Twenty bytes cannot hold all the fields. The record fails with status 2, and the table keeps
  // its 7 rows.
  C->AddRecordBlock(added, cut.data(), cut.size(), again.data(), bookmark.data());
  EXPECT_EQ(added, 0);
  EXPECT_EQ(TDataCursor::GetRecordStatus(again.data()), 2);
  EXPECT_EQ(C->GetRecordCount(), 7);
}

}  // namespace
}  // namespace mainttest

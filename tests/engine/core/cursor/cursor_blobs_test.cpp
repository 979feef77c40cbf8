// BLOB fields through the write path over real table files: values written, grown, shrunk, emptied
// and compressed; first blocks reused after a delete; a BLOB rewritten by another process re-read
// from the fresh record, and 8708 once that record is gone.
#include "engine/core/files/blobfile.h"
#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

constexpr uint16_t kMemo = 3, kPacked = 4;

class BlobTest : public WriteTest {
 protected:
  // docs: ID auto-increment (primary), Code string(10) (unique), Memo (memo BLOB), Packed (BLOB,
  // compressed at level 6).
  void CreateDocs() {
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = Index("", {1}, true, false);
    indexes[1] = Index("ByCode", {2}, true, false);
    std::vector<TFieldDefinition> fields = {Field(1, "ID", ftInteger, 0, 29), Field(2, "Code", ftString, 10),
                                            Field(3, "Memo", ftBlob, 0, 22), Field(4, "Packed", ftBlob)};
    fields[3].Compression = 6;
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName("docs");
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", "blob test", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields, 1,
                   indexes, false);
    TDataCursor::Free(c);
  }
  static std::vector<uint8_t> NewRecord(TDataCursor& c, const std::string& code) {
    std::vector<uint8_t> b(c.GetRecordSize(), 0);
    const TFieldDefinition* f = c.GetFieldDefinitionByPos(1);
    b[f->Offset] = 1;
    std::memcpy(b.data() + f->Offset + 1, code.data(), code.size());
    return b;
  }
  static std::string Text(size_t n, char seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed + i * 7 + i / 13) % 26);
    return s;
  }
  std::vector<uint8_t> Current(TDataCursor& c, int32_t id) {
    std::vector<uint8_t> key(c.GetRecordSize(), 0);
    const TFieldDefinition* f = c.GetFieldDefinitionByPos(0);
    key[f->Offset] = 1;
    EncodeInt32(key.data() + f->Offset + 1, id);
    c.SetIndexPos(0);
    EXPECT_TRUE(c.Find(false, key.data(), 0, false, 0, nullptr));
    return c.GetCurrentRecord();
  }
  void Modify(TDataCursor& c, int32_t id, uint16_t field, const std::string& value) {
    std::vector<uint8_t> edit = Current(c, id);
    ASSERT_EQ(c.GetCurrentRecord(edit.data(), true), 0);
    SetBlob(c, edit, field, value);
    c.ModifyRecord(edit.data(), true, true, false);
  }
};

TEST_F(BlobTest, ValuesAreWrittenGrownShrunkEmptiedAndCompressed) {
  CreateDocs();
  TDataCursor* c = Open("docs");
  std::vector<uint8_t> r = NewRecord(*c, "A");
  SetBlob(*c, r, kMemo, Text(3000, 1));
  SetBlob(*c, r, kPacked, std::string(50000, 'x'));
  c->AppendRecord(r.data(), true, true, false, false, false);
  EXPECT_EQ(c->GetOpenBlobCount(), 2);  // the application's buffers stay open
  c->FreeAllBlobs(true, true);
  EXPECT_EQ(ReadBlob(*c, Current(*c, 1), kMemo), Text(3000, 1));
  EXPECT_EQ(ReadBlob(*c, Current(*c, 1), kPacked), std::string(50000, 'x'));
  // 50000 repeated bytes compress into a few blocks of 512.
  EXPECT_LT(c->GetDataTable()->GetPhysicalBlocksUsed(), 20);
  struct TStep {
    std::string Value;
  } steps[] = {{Text(10000, 2)}, {Text(100, 3)}, {std::string()}, {Text(700, 4)}};
  for (const TStep& step : steps) {
    Modify(*c, 1, kMemo, step.Value);
    c->FreeAllBlobs(true, true);
    TDataCursor::Free(c);
    c = Open("docs");
    std::vector<uint8_t> stored = Current(*c, 1);
    EXPECT_EQ(ReadBlob(*c, stored, kMemo), step.Value);
    EXPECT_EQ(stored[c->GetFieldDefinitionByPos(2)->Offset], step.Value.empty() ? 0 : 1);
    EXPECT_EQ(ReadBlob(*c, stored, kPacked), std::string(50000, 'x'));
  }
  // Only the BLOB changed: the record hash is the same, the BLOB's signature is not.
  std::vector<uint8_t> before = Current(*c, 1);
  Modify(*c, 1, kMemo, "changed");
  c->FreeAllBlobs(true, true);
  std::vector<uint8_t> after = Current(*c, 1);
  EXPECT_EQ(std::memcmp(before.data() + 9, after.data() + 9, 16), 0);
  EXPECT_NE(c->GetBlobSignature(kMemo, before.data(), true), c->GetBlobSignature(kMemo, after.data(), true));
  TDataCursor::Free(c);
}

TEST_F(BlobTest, ADeletedRecordsFirstBlocksServeTheNextAppend) {
  CreateDocs();
  TDataCursor* c = Open("docs");
  std::vector<uint8_t> r = NewRecord(*c, "A");
  SetBlob(*c, r, kMemo, Text(2000, 5));
  c->AppendRecord(r.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  const int32_t blocks = c->GetDataTable()->GetPhysicalBlocksUsed();
  std::vector<uint8_t> stored = Current(*c, 1);
  const int32_t firstBlock = DecodeInt32(stored.data() + c->GetFieldDefinitionByPos(2)->Offset + 1);
  c->DeleteRecord(stored.data(), true);
  std::vector<uint8_t> again = NewRecord(*c, "B");
  SetBlob(*c, again, kMemo, Text(2000, 6));
  c->AppendRecord(again.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  stored = Current(*c, 2);
  EXPECT_EQ(DecodeInt32(stored.data() + c->GetFieldDefinitionByPos(2)->Offset + 1), firstBlock);
  EXPECT_EQ(c->GetDataTable()->GetPhysicalBlocksUsed(), blocks);
  EXPECT_EQ(ReadBlob(*c, stored, kMemo), Text(2000, 6));
  // The field the new record did not set reads as empty.
  int32_t size = -1;
  c->OpenBlob(kPacked, stored.data(), 1, false, false, size);
  EXPECT_EQ(size, 0);
  TDataCursor::Free(c);
}

TEST_F(BlobTest, AFailedAppendWithBlobsIsUndone) {
  CreateDocs();
  TDataCursor* c = Open("docs");
  std::vector<uint8_t> r = NewRecord(*c, "A");
  SetBlob(*c, r, kMemo, Text(1500, 1));
  c->AppendRecord(r.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  const int32_t blocks = c->GetDataTable()->GetPhysicalBlocksUsed();
  // The index file cannot grow: an append fails once its keys need a new page, after its BLOB
  // chain was written.
  FailIndexGrowth() = 1;
  bool failed = false;
  for (int i = 0; i < 200 && !failed; ++i) {
    std::vector<uint8_t> b = NewRecord(*c, "K" + std::to_string(i));
    SetBlob(*c, b, kMemo, Text(1500, static_cast<char>(i)));
    try {
      c->AppendRecord(b.data(), true, true, false, false, false);
    } catch (const rtl::EDatabaseError&) {
      failed = true;
    }
    c->FreeAllBlobs(true, true);
  }
  FailIndexGrowth() = 0;
  ASSERT_TRUE(failed);
  const int32_t count = c->GetDataTable()->GetRecordCount();
  TDataCursor::Free(c);
  c = Open("docs");
  EXPECT_EQ(c->GetDataTable()->GetRecordCount(), count);
  // Every stored record reads its own value; the failed one's blocks went back to the free chain.
  for (int32_t id = 2; id <= count; ++id)
    EXPECT_EQ(ReadBlob(*c, Current(*c, id), kMemo), Text(1500, static_cast<char>(id - 2)));
  EXPECT_GE(c->GetDataTable()->GetPhysicalBlocksUsed(), blocks);
  std::vector<uint8_t> b = NewRecord(*c, "LAST");
  SetBlob(*c, b, kMemo, Text(1500, 9));
  const int32_t before = c->GetDataTable()->GetPhysicalBlocksUsed();
  c->AppendRecord(b.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  EXPECT_EQ(c->GetDataTable()->GetPhysicalBlocksUsed(), before);  // taken from the free chain
  EXPECT_EQ(ReadBlob(*c, c->GetCurrentRecord(), kMemo), Text(1500, 9));
  TDataCursor::Free(c);
}

TEST_F(BlobTest, ABlobRewrittenByAnotherProcessIsReadFromTheFreshRecord) {
  CreateDocs();
  {
    TDataCursor* c = Open("docs");
    std::vector<uint8_t> r = NewRecord(*c, "A");
    SetBlob(*c, r, kMemo, "first value");
    c->AppendRecord(r.data(), true, true, false, false, false);
    c->FreeAllBlobs(true, true);
    TDataCursor::Free(c);
  }
  coretest::TPartner partner([this](coretest::TPartner& self) {
    TDataCursor* b = Open("docs");
    if (!self.Wait()) return 3;
    Modify(*b, 1, kMemo, "second value, rewritten by the other process");
    b->FreeAllBlobs(true, true);
    self.Signal();
    if (!self.Wait()) return 4;
    std::vector<uint8_t> gone = Current(*b, 1);
    b->DeleteRecord(gone.data(), true);
    TDataCursor::Free(b);
    self.Signal();
    return 0;
  });
  TDataCursor* a = Open("docs");
  std::vector<uint8_t> stale = Current(*a, 1);  // read before the other process writes
  partner.Signal();
  ASSERT_TRUE(partner.Wait());
  EXPECT_EQ(ReadBlob(*a, stale, kMemo), "second value, rewritten by the other process");
  partner.Signal();
  ASSERT_TRUE(partner.Wait());
  int32_t size = 0;
  stale = std::vector<uint8_t>(stale);
  EXPECT_EQ(ErrorCode([&] { a->OpenBlob(kMemo, stale.data(), 1, false, false, size); }), 8708);
  EXPECT_EQ(a->GetOpenBlobCount(), 0);  // a failed open leaves no buffer
  TDataCursor::Free(a);
  EXPECT_EQ(partner.Join(), 0);
}

// An application that keeps each appended record's BLOB buffers open (a data set holding memo
// streams) and one buffer of an earlier record changed but not posted: every append writes only
// its own record's buffers. The others keep their chains, block numbers and signatures, and each
// record reads back its own values.
TEST_F(BlobTest, APostWritesOnlyItsOwnRecordsBuffersWhileOthersStayOpen) {
  CreateDocs();
  TDataCursor* c = Open("docs");
  auto memoOf = [](int i) { return Text(300 + static_cast<size_t>(i) * 97, static_cast<char>(i)); };
  auto packedOf = [](int i) { return std::string(2000 + static_cast<size_t>(i) * 50, static_cast<char>('a' + i % 26)); };
  constexpr int kRecords = 30;
  std::vector<std::vector<uint8_t>> posted;  // the application's buffers, holding the handles
  struct TOpen {
    int32_t Handle, Block, Signature;
  };
  std::vector<TOpen> open;
  auto handleOf = [&](const std::vector<uint8_t>& record, uint16_t field) {
    return -DecodeInt32(record.data() + c->GetFieldDefinitionByPos(field - 1)->Offset + 1);
  };
  int32_t pendingHandle = 0;
  for (int i = 0; i < kRecords; ++i) {
    std::vector<uint8_t> r = NewRecord(*c, "K" + std::to_string(i));
    SetBlob(*c, r, kMemo, memoOf(i));
    if (i % 3 == 0) SetBlob(*c, r, kPacked, packedOf(i));
    c->AppendRecord(r.data(), true, true, false, false, false);
    posted.push_back(r);
    for (uint16_t field : {kMemo, kPacked}) {
      if (field == kPacked && i % 3 != 0) continue;
      const TBlobBuffer* b = c->FindBlobBuffer(handleOf(r, field));
      open.push_back({b->GetHandle(), b->FBlockNumber, b->FSignature});
    }
    // Record 5's memo changed in its buffer and left unposted while the appends go on.
    if (i == 5) {
      const std::string edit = "an edit never posted";
      c->TruncateBlob(kMemo, posted[5].data(), 0, false);
      c->PutBlob(kMemo, posted[5].data(), 0, reinterpret_cast<const uint8_t*>(edit.data()),
                 static_cast<int32_t>(edit.size()), false);
      pendingHandle = handleOf(posted[5], kMemo);
    }
  }
  for (const TOpen& o : open) {
    const TBlobBuffer* b = c->FindBlobBuffer(o.Handle);
    EXPECT_EQ(b->FBlockNumber, o.Block) << "handle " << o.Handle;
    EXPECT_EQ(b->FSignature, o.Signature) << "handle " << o.Handle;
    EXPECT_EQ(b->FIsDirty, o.Handle == pendingHandle) << "handle " << o.Handle;
  }
  c->FreeAllBlobs(true, true);
  TDataCursor::Free(c);
  c = Open("docs");
  for (int i = 0; i < kRecords; ++i) {
    std::vector<uint8_t> stored = Current(*c, i + 1);
    EXPECT_EQ(ReadBlob(*c, stored, kMemo), memoOf(i)) << "record " << i + 1;
    EXPECT_EQ(ReadBlob(*c, stored, kPacked), i % 3 == 0 ? packedOf(i) : std::string()) << "record " << i + 1;
  }
  std::vector<uint8_t> last = NewRecord(*c, "LAST");
  SetBlob(*c, last, kMemo, "after the reopen");
  c->AppendRecord(last.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  EXPECT_EQ(ReadBlob(*c, Current(*c, kRecords + 1), kMemo), "after the reopen");
  TDataCursor::Free(c);
}

// The cache already holds the rewritten first block when a stale record names the old signature;
// taking the table read lock then meets a later change and drops every cached block, the one just
// compared too. The read goes on from the fresh record without touching the dropped block.
TEST_F(BlobTest, AStaleRecordsBlobIsReadFreshWhenTheLockMeetsALaterChange) {
  CreateDocs();
  TDataCursor* a = Open("docs");
  std::vector<uint8_t> r = NewRecord(*a, "A");
  SetBlob(*a, r, kMemo, "first value");
  a->AppendRecord(r.data(), true, true, false, false, false);
  a->FreeAllBlobs(true, true);
  const std::vector<uint8_t> stale = Current(*a, 1);

  TDataDirectory* otherDirectory = NewSession().OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
  TDataCursor* b = OpenTable(otherDirectory, "docs");
  Modify(*b, 1, kMemo, "second value, from the other session");
  b->FreeAllBlobs(true, true);
  a->Refresh();
  EXPECT_EQ(ReadBlob(*a, Current(*a, 1), kMemo), "second value, from the other session");  // now cached
  std::vector<uint8_t> more = NewRecord(*b, "B");
  b->AppendRecord(more.data(), true, true, false, false, false);

  EXPECT_EQ(ReadBlob(*a, stale, kMemo), "second value, from the other session");
  TDataCursor::Free(b);
  TDataCursor::Free(a);
}

TEST_F(BlobTest, ACloneOwnsCopiesOfTheBlobsAndIsNumberedAgain) {
  CreateDocs();
  TDataCursor* c = Open("docs");
  std::vector<uint8_t> r = NewRecord(*c, "A");
  SetBlob(*c, r, kMemo, Text(2500, 3));
  c->AppendRecord(r.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  Current(*c, 1);
  std::vector<uint8_t> clone(c->GetRecordSize());
  ASSERT_EQ(c->CloneCurrentRecord(clone.data()), 0);
  EXPECT_EQ(clone[c->GetFieldDefinitionByPos(0)->Offset], 0);  // the auto-increment field is blank
  const TFieldDefinition* code = c->GetFieldDefinitionByPos(1);
  std::memcpy(clone.data() + code->Offset + 1, "B", 2);
  c->AppendRecord(clone.data(), true, true, false, false, false);
  c->FreeAllBlobs(true, true);
  std::vector<uint8_t> second = Current(*c, 2);
  EXPECT_EQ(ReadBlob(*c, second, kMemo), Text(2500, 3));
  // Two chains: changing the clone's BLOB leaves the original's alone.
  Modify(*c, 2, kMemo, "only the clone");
  c->FreeAllBlobs(true, true);
  EXPECT_EQ(ReadBlob(*c, Current(*c, 1), kMemo), Text(2500, 3));
  EXPECT_EQ(ReadBlob(*c, Current(*c, 2), kMemo), "only the clone");
  TDataCursor::Free(c);
}

}  // namespace

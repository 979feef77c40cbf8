// BLOBs over the main port: a memo written through the changed-BLOB block of an append, read back
// whole when opened, read in parts by GetBlob (sized by the BLOB, never by the request), changed
// in place and freed.
#include <gtest/gtest.h>

#include "tests/engine/server/cursor_client.h"

namespace servertest {
namespace {

class BlobsTest : public MainPortTest {
 protected:
  BlobsTest() {
    LocalSql(MainPath, "CREATE TABLE docs (id INTEGER, memo MEMO, PRIMARY KEY (id))");
    Start();
    Client = TMainClient::Open(Port, "bob", "secret");
    Directory = Client->OpenDatabase("Main");
    Cursors = std::make_unique<TCursorClient>(*Client);
    Docs = Cursors->Open(Directory, "docs");
  }

  uint16_t MemoField() const { return 2; }

  // Opens the memo of a record buffer (request 640): the record with the handle, size and bytes.
  TReply OpenMemo(TBytes& Record, uint8_t Mode) {
    TReply r = Client->Call(REQUEST_OPENBLOB, TBody()
                                                  .I32(Docs.Handle)
                                                  .U16(MemoField())
                                                  .Raw(Record.data(), Record.size())
                                                  .U8(Mode)
                                                  .U8(0)
                                                  .U8(0));
    if (r.Code == 0) Record = TItems(r.Body).Next();
    return r;
  }
  int32_t HandleIn(const TBytes& Record) const {
    const auto& f = Docs.Field("memo");
    int32_t v = 0;
    std::memcpy(&v, Record.data() + f.Offset + 1, 4);
    return -v;
  }

  std::unique_ptr<TMainClient> Client;
  int32_t Directory = 0;
  std::unique_ptr<TCursorClient> Cursors;
  TClientCursor Docs;
};

TEST_F(BlobsTest, AMemoWrittenWithTheAppendIsReadBackWholeAndInParts) {
  const std::string text(3000, 'm');
  TBytes record = Docs.NewRecord();
  Docs.SetInt(record, "id", 1);
  TReply opened = OpenMemo(record, 2);
  ASSERT_EQ(opened.Code, 0);
  const int32_t handle = HandleIn(record);
  ASSERT_GT(handle, 0);
  // The append carries the BLOB's new bytes in its changed-BLOB block.
  TBody append;
  append.I32(Docs.Handle);
  Docs.Position(append).Raw(record.data(), record.size()).U8(0);
  append.I32(1).I32(handle).U8(0).I32(static_cast<int32_t>(text.size())).Str(text);
  ASSERT_EQ(Client->Call(REQUEST_APPENDRECORD, append).Code, 0);
  ASSERT_EQ(Client->Call(REQUEST_FREEALLBLOBS, TBody().I32(Docs.Handle).U8(1)).Code, 0);

  Cursors->SetToBegin(Docs);
  auto rows = Cursors->Next(Docs, 1);
  ASSERT_EQ(rows.size(), 1u);
  TBytes stored = rows[0].second;
  // Opened, the whole BLOB comes along.
  TReply read = OpenMemo(stored, 1);
  ASSERT_EQ(read.Code, 0);
  TItems it(read.Body);
  it.Next();
  EXPECT_EQ(it.I32(), 3000);
  EXPECT_EQ(it.Str(), text);
  // Its size, and parts of it: a request for 0x7fffffff bytes gets what there is past the offset.
  TReply size = Client->Call(REQUEST_GETBLOBSIZE,
                             TBody().I32(Docs.Handle).U16(MemoField()).Raw(stored.data(), stored.size()).U8(0));
  EXPECT_EQ(TItems(size.Body).I32(), 3000);
  struct TCase {
    int32_t Offset, Wanted, Expected;
  };
  for (const TCase& k : {TCase{0, 0x7fffffff, 3000}, TCase{2990, 100, 10}, TCase{100, 50, 50}, TCase{3000, 10, 0},
                         TCase{0, -5, 0}}) {
    SCOPED_TRACE(std::to_string(k.Offset) + "+" + std::to_string(k.Wanted));
    TReply part = Client->Call(REQUEST_GETBLOB, TBody()
                                                    .I32(Docs.Handle)
                                                    .U16(MemoField())
                                                    .Raw(stored.data(), stored.size())
                                                    .I32(k.Offset)
                                                    .I32(k.Wanted)
                                                    .U8(0));
    ASSERT_EQ(part.Code, 0);
    TItems p(part.Body);
    EXPECT_EQ(p.I32(), k.Expected);
    EXPECT_EQ(p.Next().size(), static_cast<size_t>(k.Expected));
  }
  // Opened for writing, it changes in place: a write past the end grows it, a truncate cuts it.
  ASSERT_EQ(Client->Call(REQUEST_FREEALLBLOBS, TBody().I32(Docs.Handle).U8(1)).Code, 0);
  Cursors->SetToBegin(Docs);
  stored = Cursors->Next(Docs, 1)[0].second;
  ASSERT_EQ(OpenMemo(stored, 2).Code, 0);
  TReply put = Client->Call(REQUEST_PUTBLOB, TBody()
                                                 .I32(Docs.Handle)
                                                 .U16(MemoField())
                                                 .Raw(stored.data(), stored.size())
                                                 .I32(3000)
                                                 .I32(5)
                                                 .Str("added")
                                                 .U8(0));
  ASSERT_EQ(put.Code, 0);
  stored = TItems(put.Body).Next();
  size = Client->Call(REQUEST_GETBLOBSIZE,
                      TBody().I32(Docs.Handle).U16(MemoField()).Raw(stored.data(), stored.size()).U8(0));
  EXPECT_EQ(TItems(size.Body).I32(), 3005);
  TReply cut = Client->Call(REQUEST_TRUNCATEBLOB,
                            TBody().I32(Docs.Handle).U16(MemoField()).Raw(stored.data(), stored.size()).I32(10).U8(0));
  ASSERT_EQ(cut.Code, 0);
  stored = TItems(cut.Body).Next();
  size = Client->Call(REQUEST_GETBLOBSIZE,
                      TBody().I32(Docs.Handle).U16(MemoField()).Raw(stored.data(), stored.size()).U8(0));
  EXPECT_EQ(TItems(size.Body).I32(), 10);
  // A write whose byte count disagrees with its bytes is an item error.
  EXPECT_EQ(Client->Call(REQUEST_PUTBLOB, TBody()
                                              .I32(Docs.Handle)
                                              .U16(MemoField())
                                              .Raw(stored.data(), stored.size())
                                              .I32(0)
                                              .I32(500)
                                              .Str("short")
                                              .U8(0))
                .Code,
            TRELSA_UNCOMPRESS);
  EXPECT_EQ(Client->Call(REQUEST_FREEBLOB,
                         TBody().I32(Docs.Handle).U16(MemoField()).Raw(stored.data(), stored.size()).U8(0).U8(0))
                .Code,
            0);
}

TEST_F(BlobsTest, AnEmptyBlobOpensWithSizeZero) {
  TBytes record = Docs.NewRecord();
  Docs.SetInt(record, "id", 2);
  TBody append;
  append.I32(Docs.Handle);
  Docs.Position(append).Raw(record.data(), record.size()).U8(0).I32(0);
  ASSERT_EQ(Client->Call(REQUEST_APPENDRECORD, append).Code, 0);
  Cursors->SetToBegin(Docs);
  auto rows = Cursors->Next(Docs, 1);
  ASSERT_EQ(rows.size(), 1u);
  TReply read = OpenMemo(rows[0].second, 1);
  ASSERT_EQ(read.Code, 0);
  TItems it(read.Body);
  it.Next();
  EXPECT_EQ(it.I32(), 0);
  EXPECT_TRUE(it.Next().empty());
  EXPECT_TRUE(it.AtEnd());
}

}  // namespace
}  // namespace servertest

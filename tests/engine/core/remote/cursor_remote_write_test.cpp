// Remote record writes and BLOBs against the scripted server: the record and the changed BLOB
// values a post sends, the edit's lock on the client side, and BLOB values held whole on the client.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/tables/datatable.h"
#include "tests/engine/core/remote/remote_table_fixture.h"

namespace {

using namespace remotetest;

TBody InfoBody(const TInfo& info = TInfo()) {
  TBody b;
  PackCursorInfo(b, info);
  return b;
}

// An edit locks on the server (230 with LockIt) and is noted here; the post unlocks both.
TEST(RemoteCursorWrite, EditAndPostSendRecordAndFlags) {
  const TTableShape t = SampleTable();
  TRequest get, modify, del;
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    get = c.Expect(230);
    TInfo info;
    info.recordNumber = 4;
    TBody b;
    b.U16(0);
    PackCursorInfo(b, info);
    TBytes rec = RecordOf(t, 7, "seven");
    b.Raw(rec.data(), rec.size());
    c.Answer(0, b);
    modify = c.Expect(280);
    c.Answer(0, InfoBody(info));
    del = c.Expect(290);
    c.Answer(0, InfoBody(info));
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  std::vector<uint8_t> record(cursor->GetRecordSize());
  EXPECT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
  EXPECT_EQ(record, RecordOf(t, 7, "seven"));
  EXPECT_TRUE(cursor->GetDataTable()->RecordIsLocked(4));
  TBytes changed = RecordOf(t, 7, "SEVEN");
  std::memcpy(record.data(), changed.data(), record.size());
  cursor->ModifyRecord(record.data(), true, true, false);
  EXPECT_FALSE(cursor->GetDataTable()->RecordIsLocked(4));
  cursor->DeleteRecord(record.data(), false);

  ASSERT_EQ(get.items.size(), 6u);
  EXPECT_EQ(get.items[4].size(), t.recordSize);  // the caller's copy, for the server's check
  EXPECT_EQ(get.items[5], TBytes{1});
  ASSERT_EQ(modify.items.size(), 8u);
  EXPECT_EQ(modify.items[4], changed);
  EXPECT_EQ(modify.items[5], TBytes{1});  // UnlockIt
  EXPECT_EQ(modify.items[6], TBytes{1});  // RefreshFilter
  EXPECT_EQ(modify.I32(7), 0);            // no changed BLOB
  ASSERT_EQ(del.items.size(), 6u);
  EXPECT_EQ(del.items[5], TBytes{0});
}

// The server's error on a post reaches the caller with its code; the cursor stays usable.
TEST(RemoteCursorWrite, DuplicateKeyComesBackAsTheServersError) {
  const TTableShape t = SampleTable();
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    c.Expect(270);
    c.AnswerError(9729, "duplicate");
    c.Expect(300);
    c.Answer(0);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  TBytes record = RecordOf(t, 1, "a");
  EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(record.data(), true, true, false, false, false); }), 9729);
  cursor->CancelRecord();
  client.S().Disconnect();
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 140, 150, 270, 300}));
}

// A BLOB opened on the server comes whole with the reply; writing it is local; the post sends the
// record with the server's handle in the field and the value as a changed BLOB; the free sends the
// server's handle back.
TEST(RemoteCursorWrite, BlobValuesTravelWithOpenAndPost) {
  const TTableShape t = SampleTable(true);
  TRequest open, post, free;
  const TFieldDefinition& note = t.fields[2];
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    open = c.Expect(640);
    TBytes rec = open.items[2];
    wire::TBytes h;
    wire::Put32(h, static_cast<uint32_t>(-3));  // the server's handle
    std::copy(h.begin(), h.end(), rec.begin() + note.Offset + 1);
    c.Answer(0, TBody().Raw(rec.data(), rec.size()).I32(5).Str("hello"));
    post = c.Expect(270);
    c.Answer(0, InfoBody());
    free = c.Expect(650);
    c.Answer(0);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  TBytes record = RecordOf(t, 1, "a");
  wire::TBytes block;
  wire::Put32(block, 12);  // first block number before the open
  std::copy(block.begin(), block.end(), record.begin() + note.Offset + 1);
  int32_t size = 0;
  cursor->OpenBlob(3, record.data(), 2, false, false, size);
  EXPECT_EQ(size, 5);
  std::vector<uint8_t> text(5);
  int32_t got = 0;
  cursor->GetBlob(3, record.data(), 0, text.data(), 5, got, false);
  EXPECT_EQ(std::string(text.begin(), text.end()), "hello");
  cursor->PutBlob(3, record.data(), 5, reinterpret_cast<const uint8_t*>("!!"), 2, false);
  cursor->AppendRecord(record.data(), true, true, false, false, false);
  cursor->FreeBlob(3, record.data(), false, false);

  // 640: handle, field number, record, mode, physical flag, system flag.
  ASSERT_EQ(open.items.size(), 6u);
  EXPECT_EQ(open.U16(1), 3);
  EXPECT_EQ(wire::Get32(open.items[2].data() + note.Offset + 1), 12u);
  EXPECT_EQ(open.items[3], TBytes{2});
  // 270: the field holds the server's handle; one changed BLOB with its value.
  ASSERT_EQ(post.items.size(), 11u);
  EXPECT_EQ(int32_t(wire::Get32(post.items[4].data() + note.Offset + 1)), -3);
  EXPECT_EQ(post.I32(6), 1);
  EXPECT_EQ(post.I32(7), 3);
  EXPECT_EQ(post.items[8], TBytes{0});
  EXPECT_EQ(post.I32(9), 7);
  EXPECT_EQ(post.Str(10), "hello!!");
  // 650 names the server's handle; afterwards the field holds the block number again.
  EXPECT_EQ(int32_t(wire::Get32(free.items[2].data() + note.Offset + 1)), -3);
  EXPECT_EQ(wire::Get32(record.data() + note.Offset + 1), 12u);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
}

TEST(RemoteCursorWrite, BlobValueShorterThanItsSizeIsRefused) {
  const TTableShape t = SampleTable(true);
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    TRequest open = c.Expect(640);
    c.Answer(0, TBody().Raw(open.items[2].data(), open.items[2].size()).I32(50).Str("short"));
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  TBytes record = RecordOf(t, 1, "a");
  int32_t size = 0;
  EXPECT_EQ(CodeOf([&] { cursor->OpenBlob(3, record.data(), 1, false, false, size); }), TRELSA_UNCOMPRESS);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
}

}  // namespace

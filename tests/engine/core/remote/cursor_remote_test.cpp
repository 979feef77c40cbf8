// Remote cursors against the scripted server: the items each operation sends, the state it takes
// from the reply, the kept read-ahead reply, and replies that do not hold what they claim.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/tables/datatable.h"
#include "tests/engine/core/remote/remote_table_fixture.h"

namespace {

using namespace remotetest;

// ---- Opening ----

TEST(RemoteCursor, OpenSendsHandleNameAndModeAndTakesTheTableInfo) {
  const TTableShape t = SampleTable();
  TRequest create, open;
  TServer server({[&](TConnection& c) {
    Attach(c);
    create = c.Expect(140);
    // The answer to 140 gives the cursor's handle, 9, which every later request for the cursor
    // carries as item 0.
    c.Answer(0, TBody().I32(9));
    open = c.Expect(150);
    TBody b;
    // The reply to 150 is the table information block, then cursor information and a trailing
    // byte. The fields of info reach the getters below: lastAutoInc 17 as GetLastAutoIncID,
    // slotsUsed 8 as GetPhysicalRecordsUsed, and recordCount 6 as GetRecordCount.
    PackTableInfo(b, t, 43500, true);
    TInfo info;
    info.sequence = 0;
    info.recordNumber = 0;
    info.bof = true;
    info.lastAutoInc = 17;
    info.slotsUsed = 8;
    info.tableRecordCount = 6;
    info.recordCount = 6;
    PackCursorInfo(b, info);
    b.U8(0);
    c.Answer(0, b);
    // Freeing the cursor sends 160 and then 170, each answered empty.
    c.Expect(160);
    c.Answer(0);
    c.Expect(170);
    c.Answer(0);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = TDataCursor::Create(client.directory);
  cursor->SetTableName("Customer");
  cursor->SetExclusive(true);
  cursor->OpenCursor();

  // 140 carries the database's handle; 150 the cursor's, the name and the two mode flags.
  ASSERT_EQ(create.items.size(), 1u);
  EXPECT_EQ(create.I32(0), 5);
  ASSERT_EQ(open.items.size(), 4u);
  EXPECT_EQ(open.I32(0), 9);
  EXPECT_EQ(open.Str(1), "Customer");
  // Item 2 is 1 after SetExclusive(true); item 3 stays 0.
  EXPECT_EQ(open.items[2], TBytes{1});
  EXPECT_EQ(open.items[3], TBytes{0});

  EXPECT_EQ(cursor->GetRemoteID(), 9);
  EXPECT_TRUE(cursor->GetIsOpen());
  EXPECT_TRUE(cursor->GetReadOnly());  // the server said so
  EXPECT_EQ(cursor->GetFieldCount(), 2);
  EXPECT_EQ(cursor->GetRecordSize(), t.recordSize);
  EXPECT_EQ(cursor->GetIndexPos(), 0);
  EXPECT_EQ(cursor->GetKeySize(), 5);
  EXPECT_EQ(cursor->GetRecordCount(), 6);
  EXPECT_EQ(cursor->GetLastAutoIncID(), 17);
  EXPECT_EQ(cursor->GetPhysicalRecordsUsed(), 8);
  EXPECT_TRUE(cursor->IsBOF());
  EXPECT_DOUBLE_EQ(cursor->GetLastUpdated(), 45000.5);
  TDataCursor::Free(cursor);
  // The code list is read only after 170 has reached the server. The list starts with the attach's
  // 0 and 20.
  ASSERT_TRUE(server.WaitFor(170));
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 140, 150, 160, 170}));
  // Requests 4 and 5, the 160 and the 170, carry the handle 9.
  EXPECT_EQ(server.Requests()[4].I32(0), 9);
  EXPECT_EQ(server.Requests()[5].I32(0), 9);
}

TEST(RemoteCursor, TableInfoIsRecognisedByItsFirstItemAndNeededOnFirstOpen) {
  const TTableShape t = SampleTable();
  // A second cursor on the same table object: the server leaves the block out.
  TServer server({[&](TConnection& c) {
    Attach(c);
    // The third argument sets whether the open's reply holds the table information block: the
    // first cursor gets it, and the later two do not.
    ServeOpen(c, t, true);
    ServeOpen(c, t, false);
    // A cursor on a table this client has not seen, without the block: refused.
    ServeOpen(c, t, false);
    // The failed open closes the cursor on the server too.
    c.Expect(160);
    c.Answer(0);
    // Every further request is answered with 0 until a read waits 3000 with none arriving. The
    // client's remaining requests, teardown included, therefore get answers.
    for (;;) {
      TRequest r;
      if (!c.Read(r, 3000)) break;
      c.Answer(0);
    }
  }});
  TClient client(server.Port());
  TDataCursor* first = OpenCursor(client);
  TDataCursor* second = OpenCursor(client);
  // Without the block, the second cursor shares the first cursor's table object and so its two
  // fields.
  EXPECT_EQ(second->GetDataTable(), first->GetDataTable());
  EXPECT_EQ(second->GetFieldCount(), 2);
  TDataCursor* third = TDataCursor::Create(client.directory);
  third->SetTableName("ORDERS");
  // ORDERS has no table object on this client yet, so an open reply without the block raises
  // TRELSA_UNCOMPRESS and the cursor stays closed.
  EXPECT_EQ(CodeOf([&] { third->OpenCursor(); }), TRELSA_UNCOMPRESS);
  EXPECT_FALSE(third->GetIsOpen());
}

// Replies of 150 whose blocks are damaged: each is refused with 15002 and leaves the cursor closed.
TEST(RemoteCursor, DamagedTableInfoIsRefused) {
  struct TCase {
    const char* name;
    std::function<void(TTableShape&)> damage;
  };
  const std::vector<TCase> cases = {
      {"record length not the fields' sum", [](TTableShape& t) { t.data.RecordLength = 8; }},
      {"field past the record", [](TTableShape& t) { t.fields[1].Offset = 4000; }},
      {"field count above the limit", [](TTableShape& t) { t.data.FieldCount = 1025; }},
      {"field count beyond the items", [](TTableShape& t) { t.data.FieldCount = 3; }},
      {"index count above 30", [](TTableShape& t) { t.index.IndexCount = 31; }},
      {"key field that is no field", [](TTableShape& t) { t.indexes[0].KeyFields[0] = 7; }},
      {"index page size out of range", [](TTableShape& t) { t.data.IndexPageSize = 16; }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts from a fresh sample shape, with its own server and client, so one damage
    // never carries into the next case.
    TTableShape t = SampleTable();
    k.damage(t);
    TServer server({[&](TConnection& c) {
      Attach(c);
      ServeOpen(c, t, true);
      for (;;) {
        TRequest r;
        if (!c.Read(r, 3000)) break;
        c.Answer(0);
      }
    }});
    TClient client(server.Port());
    TDataCursor* cursor = TDataCursor::Create(client.directory);
    cursor->SetTableName("CUSTOMER");
    // Every damaged block raises TRELSA_UNCOMPRESS on open, and the cursor stays closed.
    EXPECT_EQ(CodeOf([&] { cursor->OpenCursor(); }), TRELSA_UNCOMPRESS);
    EXPECT_FALSE(cursor->GetIsOpen());
  }
}

// ---- Reads ----

// Three records come with one 250 (read-ahead 10); the fourth entry ends the table. A flush or an
// unlock in between sends no new read; a refresh does.
TEST(RemoteCursor, ReadAheadIsServedFromTheKeptReply) {
  const TTableShape t = SampleTable();
  std::vector<TRequest> reads;
  TServer server({[&](TConnection& c) {
    Attach(c);
    TInfo start;
    start.sequence = 0;
    start.bof = true;
    // The open leaves the cursor at BOF with sequence 0, the position the first 250 sends.
    ServeOpen(c, t, true, start);
    reads.push_back(c.Expect(250));
    TBody b;
    // Each kept entry is a 16-bit result, cursor information and a full record. Entry i has
    // sequence i and physical number 10 + i, so the first read reports physical record 11 and the
    // second read reports record number 2.
    for (int i = 1; i <= 3; ++i) {
      TInfo info;
      info.sequence = i;
      info.recordNumber = 10 + i;
      info.bookmark = KeyOf(i);
      b.U16(0);
      PackCursorInfo(b, info);
      TBytes rec = RecordOf(t, i, "name" + std::to_string(i));
      b.Raw(rec.data(), rec.size());
    }
    TInfo end;
    end.sequence = 3;
    end.recordNumber = 13;
    end.eof = true;
    end.bookmark = KeyOf(3);
    // The fourth entry's result 8706 comes with EOF and a record of zeros. The fourth read
    // therefore returns 8706 and fills the caller's buffer with zeros.
    b.U16(8706);
    PackCursorInfo(b, end);
    TBytes zero(t.recordSize, 0);
    b.Raw(zero.data(), zero.size());
    c.Answer(0, b);
    // The flush is answered but leaves the kept reply in place, so the next read uses that reply
    // without sending a new 250.
    c.Expect(310);  // a flush between reads
    c.Answer(0);
    // The refresh's cursor information puts the client back at sequence 2 with bookmark 2, and the
    // kept reply is dropped, so the next read sends a 250 from there.
    c.Expect(330);  // a refresh replaces the reply
    TInfo info;
    info.sequence = 2;
    info.recordNumber = 12;
    info.bookmark = KeyOf(2);
    TBody r;
    PackCursorInfo(r, info);
    c.Answer(0, r);
    reads.push_back(c.Expect(250));
    TBody one;
    info.sequence = 3;
    info.recordNumber = 13;
    info.bookmark = KeyOf(3);
    one.U16(0);
    PackCursorInfo(one, info);
    TBytes rec = RecordOf(t, 3, "name3");
    one.Raw(rec.data(), rec.size());
    c.Answer(0, one);
    for (;;) {
      TRequest x;
      if (!c.Read(x, 3000)) break;
      c.Answer(0);
    }
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  // With 10 records to read, the first 250 asks for 10; the reply holds only three records and the
  // end entry.
  cursor->SetRecordsToRead(10);
  std::vector<uint8_t> record(cursor->GetRecordSize());
  EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(std::memcmp(record.data(), RecordOf(t, 1, "name1").data(), record.size()), 0);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 11);
  cursor->FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(cursor->GetRecordNumber(), 2);
  // A null buffer still moves the cursor onto the third entry; only the copy is skipped.
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor->GetNextRecord(record.data()), 8706);
  EXPECT_TRUE(cursor->IsEOF());
  EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0));
  cursor->Refresh();
  EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(cursor->GetRecordNumber(), 3);

  // The first read carries the position (bookmark of the key size, BOF, EOF) and the count.
  ASSERT_EQ(reads.size(), 2u);
  ASSERT_EQ(reads[0].items.size(), 5u);
  EXPECT_EQ(reads[0].I32(0), 9);
  EXPECT_EQ(reads[0].items[1].size(), 5u);
  EXPECT_EQ(reads[0].items[2], TBytes{1});
  EXPECT_EQ(reads[0].items[3], TBytes{0});
  EXPECT_EQ(reads[0].I32(4), 10);
  // The second starts where the refresh left the client.
  EXPECT_EQ(reads[1].items[1], KeyOf(2));
  // Only two 250 requests reach the server for the five reads.
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 140, 150, 250, 310, 330, 250}));
}

TEST(RemoteCursor, KeptReplyThatEndsEarlyRaises15002) {
  const TTableShape t = SampleTable();
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    c.Expect(250);
    TBody b;
    TInfo info;
    b.U16(0);
    PackCursorInfo(b, info);
    TBytes rec = RecordOf(t, 1, "a");
    b.Raw(rec.data(), rec.size());
    // The second entry holds its result but no cursor information or record. The cursor finds this
    // only when the second read reaches it, so the first read still succeeds.
    b.U16(0);  // a second entry that stops after its result
    c.Answer(0, b);
    for (;;) {
      TRequest x;
      if (!c.Read(x, 3000)) break;
      c.Answer(0);
    }
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  cursor->SetRecordsToRead(5);
  std::vector<uint8_t> record(cursor->GetRecordSize());
  EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
  EXPECT_EQ(CodeOf([&] { cursor->GetNextRecord(record.data()); }), TRELSA_UNCOMPRESS);
}

// Replies whose items do not have the widths the cursor reads: 15002.
TEST(RemoteCursor, CursorInformationOfWrongWidthsIsRefused) {
  const TTableShape t = SampleTable();
  struct TCase {
    const char* name;
    std::function<void(TBody&)> reply;
  };
  // Each case writes the reply to 190, which SetToBegin sends. The cases are a 4-byte bookmark
  // where the key size is 5, the third item as two bytes, a record count of -1, and an item whose
  // length claims 1000 bytes the reply lacks.
  const std::vector<TCase> cases = {
      {"bookmark one byte short",
       [](TBody& b) {
         TInfo i;
         i.bookmark = TBytes(4, 0);
         PackCursorInfo(b, i);
       }},
      {"record count of two bytes", [](TBody& b) { b.I32(1).I32(1).U16(3); }},
      {"negative record count",
       [](TBody& b) {
         TInfo i;
         i.recordCount = -1;
         PackCursorInfo(b, i);
       }},
      {"item longer than the reply", [](TBody& b) { b.I32(1).Length(1000); }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    TServer server({[&](TConnection& c) {
      Attach(c);
      ServeOpen(c, t);
      c.Expect(190);
      TBody b;
      k.reply(b);
      c.Answer(0, b);
      for (;;) {
        TRequest x;
        if (!c.Read(x, 3000)) break;
        c.Answer(0);
      }
    }});
    TClient client(server.Port());
    TDataCursor* cursor = OpenCursor(client);
    EXPECT_EQ(CodeOf([&] { cursor->SetToBegin(); }), TRELSA_UNCOMPRESS);
  }
}

// ---- Searches and ranges ----

TEST(RemoteCursor, FindAndLocateWithoutABufferSendNothing) {
  const TTableShape t = SampleTable();
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    for (;;) {
      TRequest x;
      if (!c.Read(x, 3000)) break;
      c.Answer(0);
    }
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  // With a null key or value buffer, both calls return false and send no request.
  EXPECT_FALSE(cursor->Find(true, nullptr, 1, false, 0, nullptr));
  EXPECT_FALSE(cursor->Locate(1, {1}, nullptr, false, 0, nullptr));
  // The client disconnects before the codes are read, so the list ends with the open's 150.
  client.S().Disconnect();
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 140, 150}));
}

TEST(RemoteCursor, FindSendsTheKeyAndTakesFoundStateAndRecord) {
  const TTableShape t = SampleTable();
  TRequest find;
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    find = c.Expect(350);
    TBody b;
    // The reply is a found byte, cursor information and the record. Record number 7 and bookmark
    // 42 from the information become the cursor's position.
    b.U8(1);
    TInfo info;
    info.sequence = 2;
    info.recordNumber = 7;
    info.bookmark = KeyOf(42);
    PackCursorInfo(b, info);
    TBytes rec = RecordOf(t, 42, "found");
    b.Raw(rec.data(), rec.size());
    c.Answer(0, b);
    for (;;) {
      TRequest x;
      if (!c.Read(x, 3000)) break;
      c.Answer(0);
    }
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  const TBytes key = KeyOf(42);
  std::vector<uint8_t> record(cursor->GetRecordSize());
  EXPECT_TRUE(cursor->Find(true, key.data(), 1, true, 3, record.data()));
  EXPECT_EQ(record, RecordOf(t, 42, "found"));
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 7);
  std::vector<uint8_t> bookmark(5);
  cursor->GetBookmark(bookmark.data());
  EXPECT_EQ(bookmark, KeyOf(42));
  // Nine items: the key at item 4, the field count 1 at 5, the two flags at 6 and 8, and the
  // 16-bit 3 at 7.
  ASSERT_EQ(find.items.size(), 9u);
  EXPECT_EQ(find.items[4], key);
  EXPECT_EQ(find.I32(5), 1);
  EXPECT_EQ(find.items[6], TBytes{1});
  EXPECT_EQ(find.U16(7), 3);
  EXPECT_EQ(find.items[8], TBytes{1});
}

// A range sends the begin and end keys unfilled: zeros for a side not given.
TEST(RemoteCursor, SetRangeSendsZerosForAMissingSide) {
  const TTableShape t = SampleTable();
  TRequest range, reset;
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    range = c.Expect(370);
    TBody b;
    PackCursorInfo(b, TInfo());
    c.Answer(0, b);
    reset = c.Expect(380);
    c.Answer(0, b);
    for (;;) {
      TRequest x;
      if (!c.Read(x, 3000)) break;
      c.Answer(0);
    }
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  const TBytes key = KeyOf(5);
  // Only the begin side is given, a key with one field; the end side is null with 0 fields.
  cursor->SetRange(true, key.data(), 1, nullptr, 0);
  EXPECT_TRUE(cursor->FRangeInEffect);
  cursor->ResetRange();
  EXPECT_FALSE(cursor->FRangeInEffect);
  // Eight items: the begin key at 4 with its field count 1 at 5, then 5 zero bytes for the missing
  // end key at 6, with field count 0 at 7.
  ASSERT_EQ(range.items.size(), 8u);
  EXPECT_EQ(range.items[4], key);
  EXPECT_EQ(range.I32(5), 1);
  EXPECT_EQ(range.items[6], TBytes(5, 0));
  EXPECT_EQ(range.I32(7), 0);
  // Resetting sends four items and no keys.
  EXPECT_EQ(reset.items.size(), 4u);
}

// ---- Errors ----

TEST(RemoteCursor, ErrorReplyRaisesTheServersErrorWithItsContext) {
  const TTableShape t = SampleTable();
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    c.Expect(200);
    c.AnswerError(8961, "damaged");
    for (;;) {
      TRequest x;
      if (!c.Read(x, 3000)) break;
      c.Answer(0);
    }
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  try {
    cursor->SetToEnd();
    FAIL() << "no error";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 8961);
    EXPECT_EQ(e.ErrorTableName(), "tbl");
    EXPECT_EQ(e.ErrorLine(), 3);
  }
}

}  // namespace

// Remote record blocks and whole-table jobs against the scripted server: block replies held to
// the count asked for, and the callbacks a job's request serves while it waits.
#include <gtest/gtest.h>

#include "tests/engine/core/remote/remote_table_fixture.h"

namespace {

using namespace remotetest;

// Builds the reply to a record-block read. It holds a 16-bit result, cursor information and the
// record count the reply claims, then count records packed back to back, then count bookmarks of
// KeyOf's width. BlockReply(t, 2, 2) gives result 8706, the claimed 2, two records and two
// bookmarks.
TBody BlockReply(const TTableShape& t, int32_t count, int32_t claimed) {
  TBody b;
  // A block of fewer than three records gives result 8706. The first read below expects that 8706
  // back, with its count lowered from 3 to 2.
  b.U16(count < 3 ? 8706 : 0);
  PackCursorInfo(b, TInfo());
  b.I32(claimed);
  TBytes records, bookmarks;
  for (int32_t i = 1; i <= count; ++i) {
    TBytes r = RecordOf(t, i, "r");
    records.insert(records.end(), r.begin(), r.end());
    TBytes k = KeyOf(i);
    bookmarks.insert(bookmarks.end(), k.begin(), k.end());
  }
  b.Raw(records.data(), records.size());
  b.Raw(bookmarks.data(), bookmarks.size());
  return b;
}

TEST(RemoteRecordBlocks, ReadTakesTheRecordsAndBookmarksReadAndNoMore) {
  const TTableShape t = SampleTable();
  TRequest first, bookmark;
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    first = c.Expect(1290);
    c.Answer(0, BlockReply(t, 2, 2));
    bookmark = c.Expect(1320);
    c.Answer(0, BlockReply(t, 4, 4));  // more than the three asked for
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  int32_t count = 3;
  // The buffers hold exactly three records and three 5-byte bookmarks, the count both reads ask
  // for. A reply of four records cannot fit, so the second read has to refuse it before copying.
  std::vector<uint8_t> records(3 * t.recordSize), bookmarks(3 * 5);
  EXPECT_EQ(cursor->ReadFirstRecordBlock(count, records.data(), bookmarks.data()), 8706);
  EXPECT_EQ(count, 2);
  // The second record is expected recordSize bytes in, so records are copied with no gap or header
  // between them.
  EXPECT_EQ(TBytes(records.begin() + t.recordSize, records.begin() + 2 * t.recordSize), RecordOf(t, 2, "r"));
  EXPECT_EQ(TBytes(bookmarks.begin(), bookmarks.begin() + 5), KeyOf(1));
  ASSERT_EQ(first.items.size(), 2u);
  // Item 1 carries the count asked for, 3, not the 2 that the reply held.
  EXPECT_EQ(first.I32(1), 3);

  const TBytes from = KeyOf(9);
  // The first read lowered count to 2, so it is set back to 3 before the next read.
  count = 3;
  // The reply claims and carries four records against the three asked for. The read raises
  // TRELSA_UNCOMPRESS instead of writing past the buffers.
  EXPECT_EQ(CodeOf([&] { cursor->ReadBookmarkRecordBlock(2, from.data(), true, count, records.data(), bookmarks.data()); }),
            TRELSA_UNCOMPRESS);
  // The bookmark read sends five items: the handle at item 0, the first argument 2, the starting
  // bookmark as given, the flag as one byte and the count asked for.
  ASSERT_EQ(bookmark.items.size(), 5u);
  EXPECT_EQ(bookmark.I32(1), 2);
  EXPECT_EQ(bookmark.items[2], from);
  EXPECT_EQ(bookmark.items[3], TBytes{1});
  EXPECT_EQ(bookmark.I32(4), 3);
}

// A repair reports stepped progress and log lines; a structure change asks whether data may be
// lost and takes the answer back to the server.
TEST(RemoteTableJobs, CallbacksAreServedDuringTheRequest) {
  const TTableShape t = SampleTable();
  TRequest repair, answer;
  TServer server({[&](TConnection& c) {
    Attach(c);
    // The jobs run on a cursor that is never opened. After attaching, only 140 comes before the
    // repair, and its answer gives the handle 9.
    c.Expect(140);
    c.Answer(0, TBody().I32(9));
    repair = c.Expect(490);
    // Each answer coded 11284 comes before the final one. Its leading 16-bit value picks the
    // callback, as the expected lines show: 4 with a text and a percent reaches the stepped
    // progress callback, 5 the log, and 2 the plain progress.
    c.Answer(11284, TBody().U16(4).Str("Verifying").U16(40));
    c.Answer(11284, TBody().U16(5).Str("index rebuilt"));
    c.Answer(11284, TBody().U16(2).U16(90));
    // The byte 0 in the final answer is what RepairTable returns, hence the false expected below.
    c.Answer(0, TBody().U8(0));
    c.Expect(480);
    // Leading value 6 asks the data-lost question with cause 3 and context NAME. The callback's
    // two answers then go to the server in request 780.
    c.Answer(11284, TBody().U16(6).U8(3).Str("NAME").U8(1).U8(0));
    answer = c.Expect(780);
    c.Answer(0);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = TDataCursor::Create(client.directory);
  cursor->SetTableName("CUSTOMER");
  cursor->SetExclusive(true);
  struct TSeen {
    std::vector<std::string> lines;
  } seen;
  cursor->SetSteppedProgressCallback(&seen, [](void* d, const std::string& s, uint16_t p) {
    static_cast<TSeen*>(d)->lines.push_back(s + " " + std::to_string(p));
  });
  cursor->SetLogCallback(&seen, [](void* d, const std::string& s) { static_cast<TSeen*>(d)->lines.push_back(s); });
  cursor->SetProgressCallback(&seen, [](void* d, uint16_t p) {
    static_cast<TSeen*>(d)->lines.push_back("progress " + std::to_string(p));
  });
  cursor->SetDataLostCallback(&seen, [](void* d, uint8_t cause, const std::string& context, bool& cont,
                                        bool& stopAsking) {
    static_cast<TSeen*>(d)->lines.push_back("lost " + std::to_string(cause) + " " + context);
    cont = false;
    stopAsking = true;
  });
  EXPECT_FALSE(cursor->RepairTable(true, false, true, true, false, false));
  // The repair request holds seven items: the handle, the table name set earlier, and the first
  // argument true as one byte.
  ASSERT_EQ(repair.items.size(), 7u);
  EXPECT_EQ(repair.Str(1), "CUSTOMER");
  EXPECT_EQ(repair.items[2], TBytes{1});
  std::vector<TFieldDefinition> fields = t.fields;
  std::array<TIndexDefinition, kIndexPositions> indexes = t.indexes;
  // The alteration passes the sample table's own field and index definitions unchanged.
  cursor->AlterTable(0, 1, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), true, true, true, fields,
                     0, indexes);
  EXPECT_EQ(seen.lines,
            (std::vector<std::string>{"Verifying 40", "index rebuilt", "progress 90", "lost 3 NAME"}));
  // The answer: continue, then stop asking.
  EXPECT_EQ(answer.items, (std::vector<TBytes>{TBytes{0}, TBytes{1}}));
}

}  // namespace

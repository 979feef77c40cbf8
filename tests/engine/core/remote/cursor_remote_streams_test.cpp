// Remote delimited text (560, 570) and table streams (580, 590) against the scripted server: the
// items each request carries by the layout, the progress and cache-error callbacks served while
// it waits, what the cursor takes from the reply (the stream, the records a change load applied,
// also from an error reply), the version gates, and replies that do not add up.
#include <gtest/gtest.h>

#include "engine/foundation/oslayer.h"
#include "tests/engine/core/remote/remote_table_fixture.h"

namespace {

using namespace remotetest;

// Builds a definition that carries only a name. The export below shows that the cursor sends its
// own matching definition for it, NAME with the table's offset, even though the name given is
// lowercase.
TFieldDefinition Named(const std::string& name) {
  TFieldDefinition f;
  f.FieldName = name;
  return f;
}

// Collects, in order, the percents the progress callback reports. Note has the callback's
// plain-function form and finds the collector through the data pointer.
struct TProgressSeen {
  std::vector<uint16_t> percents;
  static void Note(void* d, uint16_t p) { static_cast<TProgressSeen*>(d)->percents.push_back(p); }
};

// A stream block handed to the caller, freed as a local job's is.
struct TStreamBlock {
  uint8_t* buffer = nullptr;
  int32_t size = 0;
  // Runs on every exit from the scope, a failed ASSERT included. A block that SaveToStream handed
  // over is therefore released through ResizeBuffer, asked for size 0, with the fields copied into
  // locals of the types that call takes.
  ~TStreamBlock() {
    void* b = buffer;
    int64_t s = size;
    ResizeBuffer(0, b, s, true);
  }
};

TEST(RemoteTextJobs, ColumnsGoAsTheCursorsDefinitionsAndTheReplyMovesTheCursor) {
  const TTableShape t = SampleTable();
  TRequest exported, imported;
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    // Two answers coded 11284 with leading value 2 reach the progress callback as 50 and then 100,
    // before the final answer.
    exported = c.Expect(570);
    c.Answer(11284, TBody().U16(2).U16(50));
    c.Answer(11284, TBody().U16(2).U16(100));
    // The cursor information in the final answer marks EOF, and the cursor takes it over, as IsEOF
    // shows after the export.
    TInfo atEnd;
    atEnd.eof = true;
    atEnd.recordNumber = 3;
    TBody e;
    PackCursorInfo(e, atEnd);
    c.Answer(0, e);
    imported = c.Expect(560);
    // The import's reply grows the counts to 5, which GetRecordCount reports afterwards.
    TInfo grown;
    grown.slotsUsed = 5;
    grown.tableRecordCount = 5;
    grown.recordCount = 5;
    TBody i;
    PackCursorInfo(i, grown);
    c.Answer(0, i);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  TProgressSeen seen;
  cursor->SetProgressCallback(&seen, TProgressSeen::Note);

  // An export leaves out a column without a definition; the names are matched to the cursor's own.
  const TFieldDefinition name = Named("name"), id = Named("ID");
  // The null entry among the three columns is dropped. The request therefore counts 2 columns and
  // holds two 768-byte definitions, each decoded back to check the name and offset taken from the
  // cursor's fields.
  EXPECT_EQ(cursor->ExportTable("out.txt", ';', true, {&name, nullptr, &id}, "yyyy-mm-dd", "hh:nn", ',', true), 3);
  EXPECT_TRUE(cursor->IsEOF());
  EXPECT_EQ(seen.percents, (std::vector<uint16_t>{50, 100}));
  ASSERT_EQ(exported.items.size(), 14u);
  EXPECT_EQ(exported.I32(0), 9);
  // Item 1 is a zero bookmark of the 5-byte key width.
  EXPECT_EQ(exported.items[1], TBytes(5, 0));
  EXPECT_EQ(exported.Str(4), "out.txt");
  // A single character goes as two bytes, the character then 0. This holds for both the separator
  // and the decimal character.
  EXPECT_EQ(exported.items[5], (TBytes{';', 0}));
  EXPECT_EQ(exported.U16(6), 2);
  std::vector<TFieldDefinition> sent(2);
  for (size_t k = 0; k < 2; ++k) {
    ASSERT_EQ(exported.items[7 + k].size(), 768u);
    sent[k].DecodeFrom(exported.items[7 + k].data(), 768, true);
  }
  EXPECT_EQ(sent[0].FieldName, "NAME");
  EXPECT_EQ(sent[0].Offset, t.fields[1].Offset);
  EXPECT_EQ(sent[1].FieldName, "ID");
  EXPECT_EQ(exported.Str(9), "yyyy-mm-dd");
  EXPECT_EQ(exported.Str(10), "hh:nn");
  EXPECT_EQ(exported.items[11], (TBytes{',', 0}));
  // The two flags go as one byte each: both 1 here, and both 0 for the import below, where both
  // arguments are false.
  EXPECT_EQ(exported.items[12], TBytes{1});
  EXPECT_EQ(exported.items[13], TBytes{1});

  // An import keeps a column without a definition as one without a name: read and ignored there.
  EXPECT_EQ(cursor->ImportTable("in.txt", '\t', false, {nullptr, &name}, "dd.mm.yyyy", "hh:nn:ss", '.', false), 2);
  ASSERT_EQ(imported.items.size(), 14u);
  EXPECT_EQ(imported.items[5], (TBytes{'\t', 0}));
  EXPECT_EQ(imported.U16(6), 2);
  TFieldDefinition blank, second;
  blank.DecodeFrom(imported.items[7].data(), 768, true);
  second.DecodeFrom(imported.items[8].data(), 768, true);
  EXPECT_EQ(blank.FieldName, "");
  EXPECT_EQ(second.FieldName, "NAME");
  EXPECT_EQ(imported.items[12], TBytes{0});
  EXPECT_EQ(imported.items[13], TBytes{0});
  EXPECT_EQ(cursor->GetRecordCount(), 5);

  // A name the table lacks is the field error, raised before anything is sent.
  const size_t before = server.Requests().size();
  const TFieldDefinition wrong = Named("NMAE");
  // NMAE matches no field of the table. The request count, unchanged after both calls, is what
  // shows the check ran on the client.
  EXPECT_EQ(CodeOf([&] { cursor->ImportTable("in.txt", ',', false, {&wrong}, "", "", '.', false); }),
            TRELSA_OUTOFRANGE);
  EXPECT_EQ(CodeOf([&] { cursor->ExportTable("out.txt", ',', false, {&wrong}, "", "", '.', false); }),
            TRELSA_OUTOFRANGE);
  EXPECT_EQ(server.Requests().size(), before);
}

TEST(RemoteStreams, SavedStreamIsTheCallersBlockAndASizeThatDisagreesIsBroken) {
  const TTableShape t = SampleTable();
  const TBytes stream{'s', 't', 'r', 'e', 'a', 'm'};
  TRequest saved;
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    saved = c.Expect(590);
    // The stream reply is a progress answer, then the size, the stream bytes and cursor
    // information. The size 6 matches the six bytes carried.
    c.Answer(11284, TBody().U16(2).U16(40));
    TBody b;
    b.I32(6).Raw(stream.data(), stream.size());
    PackCursorInfo(b, TInfo());
    c.Answer(0, b);
    c.Expect(590);
    TBody lying;
    // This reply claims 7 bytes but carries 6.
    lying.I32(7).Raw(stream.data(), stream.size());
    PackCursorInfo(lying, TInfo());
    c.Answer(0, lying);
    c.Expect(590);
    TBody empty;
    // An empty stream has size 0 and no bytes, which leaves the caller's size at 0.
    empty.I32(0).Raw(nullptr, 0);
    PackCursorInfo(empty, TInfo());
    c.Answer(0, empty);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  TProgressSeen seen;
  cursor->SetProgressCallback(&seen, TProgressSeen::Note);
  {
    TStreamBlock block;
    // The cursor hands over a block of its own, held in TStreamBlock so it is freed when the scope
    // ends.
    cursor->SaveToStream(block.buffer, block.size, 1, true);
    ASSERT_EQ(block.size, 6);
    EXPECT_EQ(TBytes(block.buffer, block.buffer + block.size), stream);
  }
  EXPECT_EQ(seen.percents, std::vector<uint16_t>{40});
  // The request has six items: the handle at 0, the flag at item 4 and the mode at item 5, both 1
  // here. The older-server test shows the mode item is the one left out there.
  ASSERT_EQ(saved.items.size(), 6u);
  EXPECT_EQ(saved.I32(0), 9);
  EXPECT_EQ(saved.items[4], TBytes{1});
  EXPECT_EQ(saved.items[5], TBytes{1});
  {
    TStreamBlock block;
    // On the broken reply nothing is handed over: the buffer stays null and the size 0.
    EXPECT_EQ(CodeOf([&] { cursor->SaveToStream(block.buffer, block.size, 0, false); }), TRELSA_UNCOMPRESS);
    EXPECT_EQ(block.buffer, nullptr);
    EXPECT_EQ(block.size, 0);
  }
  TStreamBlock none;
  cursor->SaveToStream(none.buffer, none.size, 0, false);
  EXPECT_EQ(none.size, 0);
}

// The body of a reply's applied list: count, then per entry index, removed, number, ID, hash.
void PackApplied(TBody& b, const std::vector<TDataCursor::TAppliedChange>& list) {
  b.I32(static_cast<int32_t>(list.size()));
  for (const auto& a : list) {
    uint8_t hash[16];
    // The digest travels as its 16 raw bytes, the same conversion used below to compare what the
    // cursor kept.
    MD5DigestToBytes(a.Hash, hash);
    b.I32(a.Index).U8(a.Removed ? 1 : 0).I32(a.RecordNo).I32(a.RecordID).Raw(hash, 16);
  }
}

TEST(RemoteStreams, ChangeLoadTakesTheAppliedRecordsAlsoFromAnErrorReply) {
  const TTableShape t = SampleTable();
  const TBytes stream(40, 7);
  TDataCursor::TAppliedChange first;
  first.Index = 0;
  first.RecordNo = 4;
  first.RecordID = 11;
  first.Hash = MD5String("first");
  TDataCursor::TAppliedChange gone;
  gone.Index = 2;
  gone.Removed = true;
  TRequest loaded, answer;
  TServer server({[&](TConnection& c) {
    Attach(c);
    ServeOpen(c, t);
    loaded = c.Expect(580);
    // A change the table refused: the client decides (here: go on with the next record).
    TBody question;
    // Leading value 8 reaches the cache-error callback. The body is the new record, the old
    // record, record number 2, operation 1 and retrying flag 0. Then come an error block of eight
    // texts and two integers, whose sixth text is the message, and finally the error code 8708.
    question.U16(8);
    const TBytes record = RecordOf(t, 2, "new"), old = RecordOf(t, 2, "old");
    question.Raw(record.data(), record.size()).Raw(old.data(), old.size()).I32(2).U8(1).U8(0);
    question.Str("").Str("").Str("CUSTOMER").Str("").Str("").Str("changed by another user").Str("").Str("");
    question.I32(0).I32(0).U16(8708);
    c.Answer(11284, question);
    // The callback's response comes back as the single item of request 780, before the load's
    // final answer.
    answer = c.Expect(780);
    TBody done;
    PackCursorInfo(done, TInfo());
    // The final answer carries cursor information and then the applied list, which
    // GetAppliedChanges returns in the order sent.
    PackApplied(done, {first, gone});
    c.Answer(0, done);
    // The next load stops at its second record: the error, then what went in before it.
    c.Expect(580);
    TBody failed;
    // An error answer coded 9729: the error block with duplicate as its message, then the applied
    // list holding the one change made before the failure.
    failed.Str("usr").Str("db").Str("CUSTOMER").Str("").Str("").Str("duplicate").Str("").Str("").I32(0).I32(0);
    PackApplied(failed, {first});
    c.Answer(9729, failed);
    // A list that does not hold together is a broken reply.
    c.Expect(580);
    TBody bad;
    PackCursorInfo(bad, TInfo());
    // The list claims one entry with its index, removed flag, number and ID, but only 15 of the 16
    // hash bytes follow.
    bad.I32(1).I32(0).U8(0).I32(4).I32(11).Raw(stream.data(), 15);
    c.Answer(0, bad);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  struct TErrors {
    std::vector<std::string> seen;
  } errors;
  cursor->SetCacheErrorCallback(&errors, [](void* d, int32_t recordNumber, uint16_t recordSize, uint8_t*,
                                            uint8_t* oldRecord, const std::exception& e, uint8_t operation,
                                            bool retrying, uint8_t& response) {
    // Reads three bytes at byte 31 of the old record; the expectation below requires them to read
    // old, the text RecordOf put in that record.
    const std::string oldName(reinterpret_cast<const char*>(oldRecord) + 31, 3);
    // An engine error gives its own code and message; any other exception gives only what() and a
    // code of 0.
    const auto* carried = dynamic_cast<const ETRELSAEngineError*>(&e);
    static_cast<TErrors*>(d)->seen.push_back(std::to_string(recordNumber) + " " + std::to_string(recordSize) + " " +
                                             oldName + " " + std::to_string(operation) + " " +
                                             std::to_string(retrying) + " " +
                                             std::to_string(carried != nullptr ? carried->ErrorCode() : 0) + " " +
                                             (carried != nullptr ? carried->ErrorMessage() : e.what()));
    response = 3;
  });
  cursor->LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), 2, false, true);
  ASSERT_EQ(errors.seen.size(), 1u);
  // The error's own code follows its block from a server of this version.
  const std::string expected = "2 " + std::to_string(t.recordSize) + " old 1 0 8708 ";
  EXPECT_EQ(errors.seen[0].substr(0, expected.size()), expected);
  EXPECT_NE(errors.seen[0].find("changed by another user"), std::string::npos);
  EXPECT_EQ(answer.items, std::vector<TBytes>{TBytes{3}});
  // Nine items: the size 40 at item 4, the stream at 5, the mode 2 at 6, then the two flags, false
  // and true, at 7 and 8.
  ASSERT_EQ(loaded.items.size(), 9u);
  EXPECT_EQ(loaded.I32(4), 40);
  EXPECT_EQ(loaded.items[5], stream);
  EXPECT_EQ(loaded.items[6], TBytes{2});
  EXPECT_EQ(loaded.items[7], TBytes{0});
  EXPECT_EQ(loaded.items[8], TBytes{1});
  auto applied = cursor->GetAppliedChanges();
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0].Index, 0);
  EXPECT_EQ(applied[0].RecordNo, 4);
  EXPECT_EQ(applied[0].RecordID, 11);
  uint8_t got[16], sent[16];
  MD5DigestToBytes(applied[0].Hash, got);
  MD5DigestToBytes(first.Hash, sent);
  EXPECT_EQ(TBytes(got, got + 16), TBytes(sent, sent + 16));
  EXPECT_TRUE(applied[1].Removed);
  EXPECT_EQ(applied[1].Index, 2);

  try {
    cursor->LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), 2, false, false);
    ADD_FAILURE() << "the load's error was not raised";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 9729);
    EXPECT_EQ(e.ErrorMessage(), "duplicate");
  }
  // The error reply's list replaces the earlier one instead of adding to it. There were two
  // entries before; now there is one, record 4.
  applied = cursor->GetAppliedChanges();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].RecordNo, 4);

  // The damaged list raises TRELSA_UNCOMPRESS.
  EXPECT_EQ(CodeOf([&] { cursor->LoadFromStream(stream.data(), 40, 2, false, false); }), TRELSA_UNCOMPRESS);
}

// Servers before 4.17 know only the plain stream: no mode items, and another mode is not asked of them.
TEST(RemoteStreams, OlderServersGetNoModeItems) {
  const TTableShape t = SampleTable();
  TRequest saved, loaded;
  TServer server({[&](TConnection& c) {
    Attach(c, 41600);
    // Both the attach and the open report version 41600.
    ServeOpen(c, t, true, TInfo(), 0, 41600);
    saved = c.Expect(590);
    TBody b;
    b.I32(0).Raw(nullptr, 0);
    PackCursorInfo(b, TInfo());
    c.Answer(0, b);
    loaded = c.Expect(580);
    TBody l;
    PackCursorInfo(l, TInfo());
    c.Answer(0, l);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TDataCursor* cursor = OpenCursor(client);
  TStreamBlock block;
  cursor->SaveToStream(block.buffer, block.size, 0, true);
  // Five items, one fewer than a newer server gets: the flag stays at item 4 and no mode is sent.
  ASSERT_EQ(saved.items.size(), 5u);
  EXPECT_EQ(saved.items[4], TBytes{1});
  const TBytes stream(3, 1);
  cursor->LoadFromStream(stream.data(), 3, 0, true, false);
  // Seven items instead of nine: after the stream at item 5, only the first flag, true here, is
  // sent.
  ASSERT_EQ(loaded.items.size(), 7u);
  EXPECT_EQ(loaded.items[5], stream);
  EXPECT_EQ(loaded.items[6], TBytes{1});
  const size_t before = server.Requests().size();
  // Asking this server for mode 1 to save, or mode 2 to load, raises TRELSA_REMOTEVERSION on the
  // client. The unchanged request count shows neither request was sent.
  EXPECT_EQ(CodeOf([&] { cursor->SaveToStream(block.buffer, block.size, 1, false); }), TRELSA_REMOTEVERSION);
  EXPECT_EQ(CodeOf([&] { cursor->LoadFromStream(stream.data(), 3, 2, false, true); }), TRELSA_REMOTEVERSION);
  EXPECT_EQ(server.Requests().size(), before);
}

}  // namespace

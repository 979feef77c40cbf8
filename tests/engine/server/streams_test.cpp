// Table streams and delimited text on the main port with hand-built frames: a change load that
// asks the client about each record the table refuses and answers with what it applied (also
// when it stops), for clients of this engine's version only and never a list of an earlier load;
// import columns without a definition, and names the table lacks.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/engine/server/cursor_client.h"

namespace servertest {
namespace {

// One record of a change stream: its header and the two fields of "items".
struct TStreamRecord {
  int32_t RecordNo = 0;
  int32_t RecordID = 0;
  TBytes Hash = TBytes(16, 0);
  uint8_t Status = 3;
  int32_t Id = 0;
  std::string Name;
};

// A stream as its layout gives it: signature digest, version, field descriptions, then records
// (with their headers in the identity and change modes).
TBytes StreamOf(const TClientCursor& C, const std::vector<TStreamRecord>& Records, bool Headers) {
  TBytes s = wire::Digest("AGAIQX_WJO");
  wire::Put64(s, 43500);
  wire::Put16(s, 2);
  for (const char* name : {"id", "name"}) {
    const TFieldDefinition& f = C.Field(name);
    s.push_back(f.DataType);
    wire::Put16(s, f.DataSize);
    s.push_back(0);
    s.push_back(static_cast<uint8_t>(std::strlen(name)));
    s.insert(s.end(), name, name + std::strlen(name));
  }
  for (const TStreamRecord& r : Records) {
    if (Headers) {
      wire::Put32(s, static_cast<uint32_t>(r.RecordNo));
      wire::Put32(s, static_cast<uint32_t>(r.RecordID));
      s.insert(s.end(), r.Hash.begin(), r.Hash.end());
      s.push_back(r.Status);
    }
    s.push_back(1);
    wire::Put32(s, static_cast<uint32_t>(r.Id));
    s.push_back(1);
    TBytes text(C.Field("name").DataSize, 0);
    std::copy(r.Name.begin(), r.Name.end(), text.begin());
    s.insert(s.end(), text.begin(), text.end());
  }
  return s;
}

struct TApplied {
  int32_t Index = 0;
  bool Removed = false;
  int32_t RecordNo = 0;
  int32_t RecordID = 0;
  TBytes Hash;
};

std::vector<TApplied> ReadApplied(TItems& It) {
  std::vector<TApplied> list(static_cast<size_t>(It.I32()));
  for (TApplied& a : list) {
    a.Index = It.I32();
    a.Removed = It.Bool();
    a.RecordNo = It.I32();
    a.RecordID = It.I32();
    a.Hash = It.Next();
  }
  return list;
}

class StreamsTest : public MainPortTest {
 protected:
  StreamsTest() {
    LocalSql(MainPath, "CREATE TABLE items (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    for (int i = 1; i <= 3; ++i)
      LocalSql(MainPath, "INSERT INTO items (id, name) VALUES (" + std::to_string(i) + ", 'item " + std::to_string(i) + "')");
    Start();
  }

  using TOpened = TOpenedItems;
  // The table's records in key order, each with its header as the server reads it.
  std::vector<TBytes> Records(TOpened& O) {
    O.Cursors->SetToBegin(O.Items);
    std::vector<TBytes> records;
    for (auto& [result, record] : O.Cursors->Next(O.Items, 100))
      if (result == 0) records.push_back(record);
    return records;
  }
  TStreamRecord Copy(const TOpened& O, const TBytes& Record, const std::string& Name, uint8_t Status = 3) {
    TStreamRecord r;
    r.RecordNo = static_cast<int32_t>(wire::Get32(Record.data() + 1));
    r.RecordID = static_cast<int32_t>(wire::Get32(Record.data() + 5));
    r.Hash.assign(Record.begin() + 9, Record.begin() + 25);
    r.Status = Status;
    r.Id = O.Items.GetInt(Record, "id");
    r.Name = Name;
    return r;
  }
  TBody LoadBody(const TOpened& O, const TBytes& Stream, uint8_t Mode, bool SendErrors) {
    TBody b;
    b.I32(O.Items.Handle);
    O.Items.Position(b).I32(static_cast<int32_t>(Stream.size())).Raw(Stream.data(), Stream.size());
    b.U8(Mode).U8(0).U8(SendErrors ? 1 : 0);
    return b;
  }
};

TEST_F(StreamsTest, ChangeLoadAsksAboutEachRefusedRecordAndAnswersWhatItApplied) {
  TOpened o = OpenItems(Port);
  const std::vector<TBytes> before = Records(o);
  ASSERT_EQ(before.size(), 3u);
  TStreamRecord stale = Copy(o, before[1], "lost");
  stale.Hash.assign(16, 0xAB);  // changed by someone since the cache copied it
  TStreamRecord added;
  added.Id = 50;
  added.Name = "new";
  const TBytes stream =
      StreamOf(o.Items, {Copy(o, before[0], "changed"), stale, added, Copy(o, before[2], "item 3", 1)}, true);

  std::vector<uint16_t> types;
  int32_t askedRecord = 0;
  uint8_t askedOperation = 9;
  std::string askedTable;
  uint16_t askedCode = 0;
  TReply r = CallAnswering(
      *o.Client, REQUEST_LOADFROMSTREAM, LoadBody(o, stream, 2, true),
      [&](uint16_t type, TItems& it) -> std::optional<TBody> {
        if (type != 8) return std::nullopt;
        it.Next();
        TBytes old = it.Next();
        EXPECT_EQ(o.Items.GetText(old, "name"), "item 2");
        askedRecord = it.I32();
        askedOperation = it.U8();
        EXPECT_FALSE(it.Bool());
        it.Str();
        it.Str();
        askedTable = it.Str();
        for (int i = 0; i < 5; ++i) it.Str();
        it.I32();
        it.I32();
        askedCode = it.U16();
        EXPECT_TRUE(it.AtEnd());
        return TBody().U8(3);  // go on with the next record
      },
      &types);
  ASSERT_EQ(r.Code, 0);
  EXPECT_EQ(types, std::vector<uint16_t>{8});
  EXPECT_EQ(askedRecord, stale.RecordNo);
  EXPECT_EQ(askedOperation, 1);
  // The error block of the refusal names the table.
  EXPECT_EQ(askedTable, "items");
  // The refusal's own code comes after the block, for a client of this version.
  EXPECT_EQ(askedCode, TRELSA_KEYORRECDELETED);

  TItems it(r.Body);
  ReadCursorInfo(it);
  const std::vector<TApplied> applied = ReadApplied(it);
  EXPECT_TRUE(it.AtEnd());
  const std::vector<TBytes> after = Records(o);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(o.Items.GetText(after[0], "name"), "changed");
  EXPECT_EQ(o.Items.GetText(after[1], "name"), "item 2");
  EXPECT_EQ(o.Items.GetInt(after[2], "id"), 50);
  // Entries 0 (changed), 2 (added) and 3 (deleted), each with the table's identity of it now.
  ASSERT_EQ(applied.size(), 3u);
  EXPECT_EQ(applied[0].Index, 0);
  EXPECT_FALSE(applied[0].Removed);
  EXPECT_EQ(applied[0].RecordNo, Copy(o, after[0], "").RecordNo);
  EXPECT_EQ(applied[0].RecordID, Copy(o, after[0], "").RecordID);
  EXPECT_EQ(applied[0].Hash, Copy(o, after[0], "").Hash);
  EXPECT_NE(applied[0].Hash, Copy(o, before[0], "").Hash);
  EXPECT_EQ(applied[1].Index, 2);
  EXPECT_EQ(applied[1].RecordNo, Copy(o, after[2], "").RecordNo);
  EXPECT_EQ(applied[1].Hash, Copy(o, after[2], "").Hash);
  EXPECT_EQ(applied[2].Index, 3);
  EXPECT_TRUE(applied[2].Removed);
}

TEST_F(StreamsTest, AppliedListOnlyForThisVersionAndNeverOfAnEarlierLoad) {
  TOpened o = OpenItems(Port);
  std::vector<TBytes> records = Records(o);
  // The client says "stop" (0): the error reply still lists what went in before it.
  TStreamRecord stale = Copy(o, records[1], "x");
  stale.Hash.assign(16, 1);
  TReply stopped = CallAnswering(*o.Client, REQUEST_LOADFROMSTREAM,
                                 LoadBody(o, StreamOf(o.Items, {Copy(o, records[0], "one"), stale}, true), 2, true),
                                 [](uint16_t, TItems&) { return std::optional<TBody>(TBody().U8(0)); });
  EXPECT_EQ(stopped.Code, TRELSA_KEYORRECDELETED);
  TItems e(stopped.Body);
  for (int i = 0; i < 8; ++i) e.Str();
  e.I32();
  e.I32();
  std::vector<TApplied> applied = ReadApplied(e);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].Index, 0);

  // A plain load and a stream that fails at its header applied no changes: an empty list, not the
  // one of the load before.
  TStreamRecord plain;
  plain.Id = 60;
  plain.Name = "plain";
  TReply appended = o.Client->Call(REQUEST_LOADFROMSTREAM, LoadBody(o, StreamOf(o.Items, {plain}, false), 0, false));
  ASSERT_EQ(appended.Code, 0);
  TItems a(appended.Body);
  ReadCursorInfo(a);
  EXPECT_TRUE(ReadApplied(a).empty());
  TReply bad = o.Client->Call(REQUEST_LOADFROMSTREAM, LoadBody(o, TBytes(10, 0), 2, true));
  EXPECT_EQ(bad.Code, TRELSA_LOADSTREAMERROR);
  TItems b(bad.Body);
  for (int i = 0; i < 8; ++i) b.Str();
  b.I32();
  b.I32();
  EXPECT_TRUE(ReadApplied(b).empty());
  EXPECT_TRUE(b.AtEnd());

  // A client of an older version gets the layout it knows: the cursor information, nothing after.
  TOpened older = OpenItems(Port, "bob", "secret", 43400);
  records = Records(older);
  TReply old = older.Client->Call(REQUEST_LOADFROMSTREAM,
                                  LoadBody(older, StreamOf(older.Items, {Copy(older, records[2], "older")}, true), 2, false));
  ASSERT_EQ(old.Code, 0);
  TItems ol(old.Body);
  ReadCursorInfo(ol);
  EXPECT_TRUE(ol.AtEnd());
  EXPECT_EQ(older.Items.GetText(Records(older)[2], "name"), "older");
}

TEST_F(StreamsTest, ImportSkipsColumnsWithoutANameAndRefusesNamesTheTableLacks) {
  TOpened o = OpenItems(Port);
  {
    std::ofstream file(MainPath + "/in.txt", std::ios::binary);
    file << "7,x,seven\r\n8,y,eight\r\n";
  }
  const TFieldDefinition& idField = o.Items.Field("id");
  auto import = [&](const std::vector<TBytes>& columns) {
    TBody b;
    b.I32(o.Items.Handle);
    o.Items.Position(b).Str("in.txt").U16(',').U16(static_cast<uint16_t>(columns.size()));
    for (const TBytes& c : columns) b.Raw(c.data(), c.size());
    b.Str("yyyy-mm-dd").Str("hh:nn:ss").U16('.').U8(0).U8(0);
    return o.Client->Call(REQUEST_IMPORTTABLE, b);
  };
  TBytes unknown(768, 0);
  TFieldDefinition misspelt = idField;
  misspelt.FieldName = "nmae";
  misspelt.EncodeTo(unknown.data(), true);
  TReply refused = import({o.Items.Table.FieldImages[0], unknown});
  EXPECT_EQ(refused.Code, TRELSA_OUTOFRANGE);
  EXPECT_EQ(Records(o).size(), 3u);
  TReply done = import({o.Items.Table.FieldImages[0], TBytes(768, 0), o.Items.Table.FieldImages[1]});
  ASSERT_EQ(done.Code, 0);
  const std::vector<TBytes> records = Records(o);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(o.Items.GetInt(records[3], "id"), 7);
  EXPECT_EQ(o.Items.GetText(records[3], "name"), "seven");
  EXPECT_EQ(o.Items.GetText(records[4], "name"), "eight");
}

}  // namespace
}  // namespace servertest

// Requests whose engine work calls the client back: a password asked for while a table opens,
// a filter decided by the client, questions about data a structure change would lose, progress
// and log lines of table jobs, and a SELECT the client aborts.
#include <gtest/gtest.h>

#include "tests/engine/server/cursor_client.h"

namespace servertest {
namespace {

// Fixture that builds the database before the server starts: table items with 40 rows (ids 1 to
// 40, names n1 to n40) and table secret, which has a table password. It then logs bob in, opens
// Main and keeps a cursor helper on that one connection.
class CallbacksTest : public MainPortTest {
 protected:
  CallbacksTest() {
    LocalSql(MainPath, "CREATE TABLE items (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    // The 40 rows are counted on below: the filter test expects exactly ids 10, 20, 30 and 40, and
    // the SELECT test expects fewer than 40 rows once it aborts.
    for (int i = 1; i <= 40; ++i)
      LocalSql(MainPath, "INSERT INTO items (id, name) VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    // The table password makes opening secret call the client back with a question of type 0, as
    // the first test expects.
    LocalSql(MainPath, "CREATE TABLE secret (id INTEGER, ENCRYPTED WITH 'tablepw')");
    Start();
    Client = TMainClient::Open(Port, "bob", "secret");
    Directory = Client->OpenDatabase("Main");
    Cursors = std::make_unique<TCursorClient>(*Client);
  }

  std::unique_ptr<TMainClient> Client;
  int32_t Directory = 0;
  std::unique_ptr<TCursorClient> Cursors;
};

// While the open is still waiting on the client, the handler sends REQUEST_ADDPASSWORD on the same
// connection. That reply has to come back inside the handler, before the open's final reply, so
// passwordReplied can be set. Answering 1 then lets the open succeed, with type 0 as the only
// callback.
TEST_F(CallbacksTest, PasswordSentWhileTheServerAsksIsAnsweredFirstThenTheTableOpens) {
  const int32_t cursor = Cursors->CreateCursor(Directory);
  std::vector<uint16_t> types;
  bool passwordReplied = false;
  TReply r = CallAnswering(
      *Client, REQUEST_OPENCURSOR, TBody().I32(cursor).Str("secret").U8(0).U8(0),
      [&](uint16_t type, TItems&) -> std::optional<TBody> {
        EXPECT_EQ(type, 0);
        // The password request is served at once, its reply arriving before the final one.
        TReply added = Client->Call(REQUEST_ADDPASSWORD, TBody().Str("tablepw"));
        passwordReplied = added.Code == 0;
        return TBody().U8(1);
      },
      &types);
  EXPECT_TRUE(passwordReplied);
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(types, std::vector<uint16_t>{0});
  // Refused (the answer False), the open fails with the table's password error.
  TMainClient other(Port);
  ASSERT_NE(other.Connect(), 0);
  ASSERT_EQ(other.Login("bob", "secret"), 0);
  TCursorClient otherCursors(other);
  const int32_t d = other.OpenDatabase("Main");
  const int32_t c2 = otherCursors.CreateCursor(d);
  // Every question gets the answer 0, so the open ends with the table rights error and not with
  // success.
  TReply refused = CallAnswering(other, REQUEST_OPENCURSOR, TBody().I32(c2).Str("secret").U8(0).U8(0),
                                 [](uint16_t, TItems&) { return std::optional<TBody>(TBody().U8(0)); });
  EXPECT_EQ(refused.Code, TRELSA_NOTSUFFTABLERIGHTS);
}

TEST_F(CallbacksTest, ACallbackFilterIsDecidedByTheClient) {
  // Filter test: the client decides which records pass, and the server asks again whenever the
  // cursor moves.
  TClientCursor items = Cursors->Open(Directory, "items");
  // Each type 1 callback carries a whole record buffer, which must be exactly the table's record
  // length, followed by a record number that is read and ignored. Of the 40 ids, only 10, 20, 30
  // and 40 get the answer 1.
  auto decide = [&](uint16_t type, TItems& it) {
    EXPECT_EQ(type, 1);
    TBytes record = it.Next();
    EXPECT_EQ(record.size(), items.Table.RecordLength);
    it.I32();  // the record number
    // Only records whose id is a multiple of ten pass.
    return std::optional<TBody>(TBody().U8(items.GetInt(record, "id") % 10 == 0 ? 1 : 0));
  };
  // Registering is sent through CallAnswering so any question that comes during it is answered.
  // The reply's first item is the filter handle used below.
  TReply added = CallAnswering(*Client, REQUEST_ADDCALLBACKFILTER, TBody().I32(items.Handle).U8(0).U8(0), decide);
  ASSERT_EQ(added.Code, 0);
  const int32_t filter = TItems(added.Body).I32();
  TBody activate;
  activate.I32(items.Handle);
  // The activate body is the cursor handle, then the cursor's position, then the filter handle.
  items.Position(activate).I32(filter);
  std::vector<uint16_t> types;
  TReply r = CallAnswering(*Client, REQUEST_ACTIVATEFILTER, activate, decide, &types);
  ASSERT_EQ(r.Code, 0);
  // At least 40 callbacks: each of the 40 records was asked about at least once while the filter
  // was activated.
  EXPECT_GE(types.size(), 40u);
  TItems it(r.Body);
  // The leading F64 is skipped. The fresh cursor info must be stored in items.Info, because
  // Position writes it into later requests.
  it.F64();
  items.Info = ReadCursorInfo(it);
  // Moving the cursor asks the client about records again.
  TReply begin = CallAnswering(*Client, REQUEST_SETTOBEGIN, TBody().I32(items.Handle), decide);
  ASSERT_EQ(begin.Code, 0);
  TItems b(begin.Body);
  items.Info = ReadCursorInfo(b);
  std::vector<int32_t> ids;
  std::vector<std::pair<uint16_t, TBytes>> rows;
  // Asks for up to 10 records. Each reply entry is a result code, cursor info and a record, and
  // only entries with result 0 are kept. With 4 of the 40 records passing, the list is exactly 10,
  // 20, 30, 40.
  TReply read = CallAnswering(
      *Client, REQUEST_GETNEXTRECORD, [&] {
        TBody b;
        b.I32(items.Handle);
        items.Position(b).I32(10);
        return b;
      }(),
      decide);
  TItems entries(read.Body);
  while (!entries.AtEnd()) {
    const uint16_t result = entries.U16();
    ReadCursorInfo(entries);
    TBytes record = entries.Next();
    if (result == 0) ids.push_back(items.GetInt(record, "id"));
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{10, 20, 30, 40}));
}

TEST_F(CallbacksTest, DataLossRefusedOrUnansweredKeepsTheOldTable) {
  TClientCursor items = Cursors->Open(Directory, "items");
  // Copied before the cursor closes, because the alter below reuses the table's first field image
  // and every index image.
  const TTableInfo structure = items.Table;
  ASSERT_EQ(Client->Call(REQUEST_CLOSECURSOR, TBody().I32(items.Handle)).Code, 0);
  // The structure without "name": every record's name would be lost.
  auto alter = [&](int32_t cursor) {
    TBody b;
    b.I32(cursor).Str("items").I32(0).U16(1).U16(0).U8(0).Str("").Str("").I32(4096).I32(1024).I32(0);
    b.I32(-1).Str("").Str("").U8(1).U8(0).U8(1);
    b.U16(1).Raw(structure.FieldImages[0].data(), 768);
    b.U8(structure.IndexCount);
    for (const TBytes& i : structure.IndexImages) b.Raw(i.data(), i.size());
    return b;
  };
  const int32_t cursor = Cursors->CreateCursor(Directory);
  std::vector<uint16_t> types;
  // Answering 0 to the single type 6 question refuses the loss. The reply code is still 0, and the
  // check at the end shows the table did not change.
  TReply refused = CallAnswering(
      *Client, REQUEST_ALTERTABLE, alter(cursor),
      [](uint16_t type, TItems& it) {
        EXPECT_EQ(type, 6);
        EXPECT_EQ(it.U8(), 3);  // a field deleted
        EXPECT_EQ(it.Str(), "name");
        return std::optional<TBody>(TBody().U8(0).U8(0));
      },
      &types);
  EXPECT_EQ(types.size(), 1u);
  EXPECT_EQ(refused.Code, 0);
  // Nobody answers: the client vanishes while asked. The server takes "do not continue".
  auto vanishing = TMainClient::Open(Port, "bob", "secret", 43500, "GONEHOST", 2);
  const int32_t d = vanishing->OpenDatabase("Main");
  TCursorClient vanishingCursors(*vanishing);
  const int32_t c2 = vanishingCursors.CreateCursor(d);
  // Sent without waiting for a reply. The first frame read back is the callback question, not the
  // final reply. Closing the connection then leaves that question unanswered.
  vanishing->Send(REQUEST_ALTERTABLE, alter(c2));
  std::optional<TReply> question = vanishing->Read();
  ASSERT_TRUE(question);
  EXPECT_EQ(question->Code, TRELSA_REMOTECALLBACK);
  vanishing->Close();
  // Waits until only the first client's session and connection remain, so the table is checked
  // only after the abandoned alter has ended.
  ASSERT_TRUE(Eventually([&] { return Server->GetSessions().GetConnectedServerSessionCount() == 1; }));
  ASSERT_TRUE(Eventually([&] { return Server->GetConnectionCount() == 1; }));
  // Both times the table kept its field and its data.
  TClientCursor again = Cursors->Open(Directory, "items");
  ASSERT_EQ(Cursors->Last.Code, 0);
  auto rows = Cursors->Next(again, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(again.Table.Fields.size(), 2u);
  EXPECT_EQ(again.GetText(rows[0].second, "name"), "n1");
}

TEST_F(CallbacksTest, TableJobsReportProgressAndLogLinesWithoutWaiting) {
  const int32_t cursor = Cursors->CreateCursor(Directory);
  std::vector<uint16_t> types;
  std::vector<uint16_t> percents;
  // Optimize with both progress flags set: every callback is type 2 and carries a percentage, and
  // the last one must be 100. The handler returns no body for these notices.
  TReply optimized = CallAnswering(
      *Client, REQUEST_OPTIMIZETABLE, TBody().I32(cursor).Str("items").Str("").U8(1).U8(1),
      [&](uint16_t type, TItems& it) {
        if (type == 2) percents.push_back(it.U16());
        return std::optional<TBody>();
      },
      &types);
  ASSERT_EQ(optimized.Code, 0);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  for (uint16_t t : types) EXPECT_EQ(t, 2);
  // A repair with stepped progress and log lines.
  types.clear();
  std::vector<std::string> lines;
  // Repair with its report flags set: type 4 progress must appear among the callbacks, and each
  // type 5 carries a log line as a string. The reply body starts with a Bool that must be true.
  TReply repaired = CallAnswering(
      *Client, REQUEST_REPAIRTABLE, TBody().I32(cursor).Str("items").U8(1).U8(0).U8(1).U8(1).U8(0),
      [&](uint16_t type, TItems& it) {
        if (type == 5) lines.push_back(it.Str());
        return std::optional<TBody>();
      },
      &types);
  ASSERT_EQ(repaired.Code, 0);
  EXPECT_TRUE(TItems(repaired.Body).Bool());
  EXPECT_NE(std::find(types.begin(), types.end(), 4), types.end());
  EXPECT_FALSE(lines.empty());
  // Without the flags nothing comes back but the reply.
  types.clear();
  // The same repair with those flags cleared must produce no callbacks at all.
  TReply quiet = CallAnswering(
      *Client, REQUEST_REPAIRTABLE, TBody().I32(cursor).Str("items").U8(1).U8(0).U8(0).U8(0).U8(0),
      [](uint16_t, TItems&) { return std::optional<TBody>(); }, &types);
  EXPECT_EQ(quiet.Code, 0);
  EXPECT_TRUE(types.empty());
}

TEST_F(CallbacksTest, AClientAbortsItsSelect) {
  ASSERT_EQ(Client->Call(REQUEST_SESSIONPARAMS, TBody().U8(0).U8(0).U8(15).U16(100).U8(0).U16(100)).Code, 0);
  TReply s = Client->Call(REQUEST_CREATESTMT, TBody().I32(Directory));
  const int32_t statement = TItems(s.Body).I32();
  // LIKE 'n%' matches all 40 names, so a row count below 40 can only mean the client's abort
  // stopped the SELECT early.
  const std::string sql = "SELECT * FROM items WHERE name LIKE 'n%'";
  ASSERT_EQ(Client->Call(REQUEST_PREPARESTMT,
                         TBody().I32(statement).I32(int32_t(sql.size())).Str(sql).U8(0).I32(-1).I32(1).I32(1))
                .Code,
            0);
  std::vector<uint16_t> types;
  // Each type 3 callback carries a U16 and a Bool that must be false. Answering 1 aborts the
  // statement, yet the reply code is still 0.
  TReply r = CallAnswering(
      *Client, REQUEST_EXECUTESTMT, TBody().I32(statement).U16(0).U8(0).U8(1).U8(0).U8(0),
      [](uint16_t type, TItems& it) {
        EXPECT_EQ(type, 3);
        it.U16();
        EXPECT_FALSE(it.Bool());
        return std::optional<TBody>(TBody().U8(1));
      },
      &types);
  ASSERT_EQ(r.Code, 0);
  ASSERT_FALSE(types.empty());
  TItems e(r.Body);
  // Skips the leading F64; the I32 after it is the number of rows that were produced before the
  // abort.
  e.F64();
  EXPECT_LT(e.I32(), 40);
}

}  // namespace
}  // namespace servertest

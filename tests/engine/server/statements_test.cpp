// SQL statements, transactions and the sessions that hold them across broken connections, and the
// user's own administration requests on the main port.
#include <gtest/gtest.h>

#include "tests/engine/server/cursor_client.h"

namespace servertest {
namespace {

class StatementsTest : public MainPortTest {
 protected:
  // The items and notes tables are created through LocalSql before Start() brings the main port
  // up. items gets a primary key on id and five rows; notes has no key and starts empty.
  StatementsTest() {
    LocalSql(MainPath, "CREATE TABLE items (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    LocalSql(MainPath, "CREATE TABLE notes (id INTEGER, body VARCHAR(40))");
    // The names come out as "n1" to "n5". Later tests rely on this: they read "n3" back and count
    // exactly 5 rows in items.
    for (int i = 1; i <= 5; ++i)
      LocalSql(MainPath, "INSERT INTO items (id, name) VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    Start();
  }
};

// A statement over the wire: create, prepare, execute, free.
struct TSql {
  // TSql holds only a reference to the client, so it must not outlive that client.
  TMainClient& C;
  // This is the database handle returned by OpenDatabase. It goes into the create request and says
  // which database the statement runs against.
  int32_t Directory;
  // The statement handle from the create reply. Every later prepare, execute and free request
  // names it.
  int32_t Handle = 0;
  // The last prepare and execute replies are kept so that tests can walk their bodies item by item
  // after the call.
  TReply Prepared;
  TReply Executed;

  // The statement is created at once in the constructor. A failed create is recorded with EXPECT,
  // not stopped, so Handle is still read from whatever body came back.
  TSql(TMainClient& Client, int32_t Dir) : C(Client), Directory(Dir) {
    TReply r = C.Call(REQUEST_CREATESTMT, TBody().I32(Directory));
    EXPECT_EQ(r.Code, 0);
    Handle = TItems(r.Body).I32();
  }
  uint16_t Prepare(const std::string& Sql, bool Live = false) {
    TBody b;
    // The layout is: handle, SQL length, SQL text, live flag, then -1.
    b.I32(Handle).I32(static_cast<int32_t>(Sql.size())).Str(Sql).U8(Live ? 1 : 0).I32(-1);
    // Only clients at 40900 or later send the two extra int32 items. An older client's body must
    // end before them, as the version gate cases also show.
    if (C.Version_ >= 40900) b.I32(1).I32(1);
    Prepared = C.Call(REQUEST_PREPARESTMT, b);
    return Prepared.Code;
  }
  // The default parameter block is just a U16 count of 0, which means no parameters.
  uint16_t Execute(const TBody& Params = TBody().U16(0), bool Plan = false) {
    TBody b;
    b.I32(Handle);
    // The parameter block is copied straight after the handle, so a caller's block must start with
    // its own U16 count.
    b.bytes.insert(b.bytes.end(), Params.bytes.begin(), Params.bytes.end());
    // The plan flag exists only from 41100. Below that version the byte is left out entirely
    // rather than sent as 0.
    if (C.Version_ >= 41100) b.U8(Plan ? 1 : 0);
    b.U8(0).U8(0).U8(0);
    Executed = C.Call(REQUEST_EXECUTESTMT, b);
    return Executed.Code;
  }
  // If prepare fails, its code is returned and execute is never sent. A nonzero result can
  // therefore come from either step.
  uint16_t Run(const std::string& Sql) {
    const uint16_t p = Prepare(Sql);
    return p != 0 ? p : Execute();
  }
  // The leading F64 of the execute reply is skipped and the next I32 is returned. For SELECT this
  // is the number of rows found; for INSERT or UPDATE it is the number of rows changed.
  int32_t RowsAffected() const {
    TItems it(Executed.Body);
    it.F64();
    return it.I32();
  }
};

TEST_F(StatementsTest, CannedSelectResultIsACursorOfTheSession) {
  auto c = TMainClient::Open(Port, "bob", "secret");
  const int32_t d = c->OpenDatabase("Main");
  TSql s(*c, d);
  // Rows with id > 2 in descending order are 5, 4 and 3. That is why the count below is 3 and
  // rows[2] is "n3".
  ASSERT_EQ(s.Prepare("SELECT id, name FROM items WHERE id > 2 ORDER BY id DESC"), 0);
  TItems p(s.Prepared.Body);
  EXPECT_EQ(p.U8(), 1);  // SELECT
  EXPECT_FALSE(p.Bool());  // not live
  // Items the test does not check must still be read, in order, so that the later reads land on
  // the right fields.
  p.Bool();
  p.Bool();
  EXPECT_EQ(p.I32(), 0);  // no parameters
  TClientCursor result;
  result.Handle = p.I32();
  p.Str();
  p.Bool();
  p.Bool();
  EXPECT_TRUE(p.Bool());  // a result set
  p.Bool();
  // The table block is read in the 43500 layout, which is the version TMainClient::Open uses by
  // default here.
  result.Table = ReadTableInfo(p, 43500);
  result.Info = ReadCursorInfo(p);
  p.U8();
  // AtEnd confirms that the prepare reply holds nothing beyond the layout walked above.
  EXPECT_TRUE(p.AtEnd());
  ASSERT_EQ(s.Execute(), 0);
  TItems e(s.Executed.Body);
  e.F64();
  EXPECT_EQ(e.I32(), 3);
  // Execution sends fresh cursor information, which replaces the information taken from the
  // prepare reply.
  result.Info = ReadCursorInfo(e);
  EXPECT_EQ(result.Info.RecordCount, 3);
  // The result reads like any cursor.
  TCursorClient cursors(*c);
  cursors.SetToBegin(result);
  auto rows = cursors.Next(result, 10);
  // Asking for 10 rows gives back four entries: the three rows come first and one further entry
  // follows them.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(result.GetInt(rows[0].second, "id"), 5);
  EXPECT_EQ(result.GetText(rows[2].second, "name"), "n3");
  // Freeing the statement takes its result cursor's handle with it.
  EXPECT_EQ(c->Call(REQUEST_FREESTMT, TBody().I32(s.Handle)).Code, 0);
  // The cursor handle read from the prepare reply stops being valid once the statement is freed.
  EXPECT_EQ(cursors.Simple(REQUEST_SETTOBEGIN, result), TRELSA_REMOTEINVREQUEST);
}

TEST_F(StatementsTest, ParametersArriveAsTheirBlockDescribesThem) {
  auto c = TMainClient::Open(Port, "bob", "secret");
  const int32_t d = c->OpenDatabase("Main");
  TSql s(*c, d);
  ASSERT_EQ(s.Prepare("INSERT INTO notes (id, body) VALUES (?, ?)"), 0);
  TItems p(s.Prepared.Body);
  // Statement type 2 here; the SELECT above reported 1.
  EXPECT_EQ(p.U8(), 2);
  p.Bool();
  p.Bool();
  p.Bool();
  EXPECT_EQ(p.I32(), 2);
  EXPECT_EQ(p.Str(), "notes");
  // Two parameter definitions (an integer and a string) and their values.
  TFieldDefinition id;
  id.FieldNum = 1;
  id.FieldName = "p1";
  id.DataType = ftInteger;
  id.DataSize = 4;
  TFieldDefinition body;
  body.FieldNum = 2;
  body.FieldName = "p2";
  body.DataType = ftString;
  body.DataSize = 41;
  // Each parameter definition takes a 768-byte image, written with EncodeTo and appended with Raw.
  uint8_t image[768];
  TBody params;
  // The block is ordered as: count, every definition, then every value in the same order.
  params.U16(2);
  id.EncodeTo(image, true);
  params.Raw(image, 768);
  body.EncodeTo(image, true);
  params.Raw(image, 768);
  // The integer value is a leading byte of 1 followed by the four bytes of 42, low byte first.
  TBytes idValue = {1, 42, 0, 0, 0};
  // The string value is 42 bytes: the leading byte plus DataSize 41. The 13 text bytes are
  // followed by zeros.
  TBytes bodyValue(42, 0);
  bodyValue[0] = 1;
  std::memcpy(bodyValue.data() + 1, "from the wire", 13);
  params.Raw(idValue.data(), idValue.size()).Raw(bodyValue.data(), bodyValue.size());
  ASSERT_EQ(s.Execute(params), 0);
  EXPECT_EQ(s.RowsAffected(), 1);
  // A value of the wrong width is an item error.
  TBody wrong;
  wrong.U16(1);
  id.EncodeTo(image, true);
  // Only the first four of the integer's five bytes are sent, so the server meets a value one byte
  // short of the width its definition gives.
  wrong.Raw(image, 768).Raw(idValue.data(), 4);
  EXPECT_EQ(s.Execute(wrong), TRELSA_UNCOMPRESS);
  // A second statement does the check, which leaves s holding the failed execution.
  TSql check(*c, d);
  ASSERT_EQ(check.Run("SELECT * FROM notes WHERE body = 'from the wire' AND id = 42"), 0);
  TItems e(check.Executed.Body);
  e.F64();
  // Only the first, well-formed insert is in notes.
  EXPECT_EQ(e.I32(), 1);
}

TEST_F(StatementsTest, TransactionStatementsAndRequestsAreLogged) {
  auto c = TMainClient::Open(Port, "bob", "secret");
  const int32_t d = c->OpenDatabase("Main");
  TSql s(*c, d);
  ASSERT_EQ(s.Run("START TRANSACTION WITH items, notes"), 0);
  TItems e(s.Executed.Body);
  e.F64();
  // This skips the execute reply's row count. Next come the count of tables the transaction is
  // restricted to, then their names.
  e.I32();
  ASSERT_EQ(e.I32(), 2);
  std::vector<std::string> tables = {e.Str(), e.Str()};
  // The names are sorted because the reply's order is not what the test checks.
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<std::string>{"items", "notes"}));
  // The log line carries the statement's SQL in brackets.
  EXPECT_TRUE(Log->WaitFor("Restricted transaction started [START TRANSACTION WITH items, notes]"));
  EXPECT_EQ(s.Run("ROLLBACK"), 0);
  EXPECT_TRUE(Log->WaitFor("Transaction rolled back [ROLLBACK]"));
  // The requests: 110 with a list, 120 (ReleaseLocks 0 still releases), 130.
  EXPECT_EQ(c->Call(REQUEST_STARTTRANS, TBody().I32(d).I32(1).Str("items")).Code, 0);
  EXPECT_TRUE(Log->WaitFor("Restricted transaction started"));
  EXPECT_EQ(c->Call(REQUEST_COMMITTRANS, TBody().I32(d).U8(0).U8(0)).Code, 0);
  EXPECT_TRUE(Log->WaitFor("Transaction committed"));
  // A count of 0 starts an unrestricted transaction, logged as "Transaction started".
  EXPECT_EQ(c->Call(REQUEST_STARTTRANS, TBody().I32(d).I32(0)).Code, 0);
  EXPECT_TRUE(Log->WaitFor("Transaction started"));
  EXPECT_EQ(c->Call(REQUEST_ROLLBACKTRANS, TBody().I32(d)).Code, 0);
  // Last returns the newest matching log record. Its category and client user identify who rolled
  // back.
  std::optional<TDataLogRecord> line = Log->Last("Transaction rolled back");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Category, lcInformation);
  EXPECT_EQ(line->ClientUser, "bob");
  // A 4.05 client's start sends no list and is not logged.
  auto old = TMainClient::Open(Port, "bob", "secret", 40500, "OLDHOST1", 3);
  const int32_t od = old->OpenDatabase("Main");
  // The count is taken after the older client has logged in, so only the start request can change
  // it.
  const size_t before = Log->Count("Transaction started");
  EXPECT_EQ(old->Call(REQUEST_STARTTRANS, TBody().I32(od)).Code, 0);
  EXPECT_EQ(old->Call(REQUEST_ROLLBACKTRANS, TBody().I32(od)).Code, 0);
  EXPECT_EQ(Log->Count("Transaction started"), before);
}

TEST_F(StatementsTest, ATransactionSurvivesALostConnectionAndCommitsAfterReconnect) {
  // The host name and 7 given at open are sent again in the reconnect below and must match them.
  auto c = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTA1000", 7);
  // The session handle has to be saved before Close; the reconnect names the session by it.
  const int32_t handle = c->Handle;
  const int32_t d = c->OpenDatabase("Main");
  TSql s(*c, d);
  ASSERT_EQ(s.Run("START TRANSACTION"), 0);
  ASSERT_EQ(s.Run("INSERT INTO items (id, name) VALUES (100, 'in flight')"), 0);
  c->Close();
  // Waiting for the close to be logged makes the reconnect happen after the server has seen the
  // connection drop.
  ASSERT_TRUE(Log->WaitFor("Connection closed"));
  // This client never logs in; it sets its own version so that TSql builds bodies in the 43500
  // layout.
  TMainClient back(Port);
  back.Version_ = 43500;
  ASSERT_EQ(back.Call(REQUEST_RECONNECT, TBody().I64(43500).I32(handle).U8(0).Str("HOSTA1000").I32(7)).Code, 0);
  // The database and statement handles are still the session's.
  TSql commit(back, d);
  ASSERT_EQ(commit.Run("COMMIT"), 0);
  // A second session on another host sees row 100, so the commit really made the insert visible to
  // others.
  auto other = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTB2000", 8);
  TSql check(*other, other->OpenDatabase("Main"));
  ASSERT_EQ(check.Run("SELECT * FROM items WHERE id = 100"), 0);
  EXPECT_EQ(check.RowsAffected(), 1);
}

TEST_F(StatementsTest, ADeadSessionKeepsItsLocksUntilItIsRemovedThenItsTransactionRollsBack) {
  // Up to 10 disconnected sessions are kept instead of being removed at once.
  SetServer([](TServerConfig& s) {
    s.MaxDeadSessions = 10;
    s.DeadSessionExpires = 0;
  });
  auto dying = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTA1000", 7);
  const int32_t d = dying->OpenDatabase("Main");
  TSql s(*dying, d);
  ASSERT_EQ(s.Run("START TRANSACTION"), 0);
  // The update of row 1 and the insert of row 200 stay uncommitted and keep their locks.
  ASSERT_EQ(s.Run("UPDATE items SET name = 'held' WHERE id = 1"), 0);
  ASSERT_EQ(s.Run("INSERT INTO items (id, name) VALUES (200, 'never committed')"), 0);
  dying->Close();
  // A zero connected count means the server has noticed the drop; the session itself is still held
  // as a dead one.
  ASSERT_TRUE(Eventually([&] { return Server->GetSessions().GetConnectedServerSessionCount() == 0; }));
  // Another client meets the dead session's locks, refused after a few short tries.
  FScope.Engine().SetTransLockRetries(20);
  FScope.Engine().SetWriteLockRetries(20);
  FScope.Engine().SetReadLockRetries(20);
  auto other = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTB2000", 8);
  ASSERT_EQ(other->Call(REQUEST_SESSIONPARAMS, TBody().U8(0).U8(0).U8(1).U16(1).U8(0).U16(20)).Code, 0);
  const int32_t od = other->OpenDatabase("Main");
  TSql write(*other, od);
  const uint16_t blocked = write.Run("UPDATE items SET name = 'mine' WHERE id = 1");
  // The test only requires a refusal, not any particular error code.
  EXPECT_NE(blocked, 0);
  // Removed as a dead session, its transaction rolls back and the record is free.
  SetServer([](TServerConfig& s) { s.MaxDeadSessions = 0; });
  Server->GetSessions().CheckDeadSessions();
  EXPECT_EQ(Server->GetSessions().GetServerSessionCount(), 1);
  // The same statement handle is run again and now gets the lock on row 1.
  EXPECT_EQ(write.Run("UPDATE items SET name = 'mine' WHERE id = 1"), 0);
  EXPECT_EQ(write.RowsAffected(), 1);
  TSql check(*other, od);
  ASSERT_EQ(check.Run("SELECT * FROM items WHERE id = 200"), 0);
  EXPECT_EQ(check.RowsAffected(), 0);
  ASSERT_EQ(check.Run("SELECT * FROM items"), 0);
  // Five rows means the insert of 200 was undone, while row 1's change now belongs to write.
  EXPECT_EQ(check.RowsAffected(), 5);
}

TEST_F(StatementsTest, UsersSeeAndChangeOnlyWhatIsTheirs) {
  Config->AddProcedure("Refresh", "");
  Config->AddProcedure("Purge", "");
  // Only Refresh is granted to bob. Purge has no users, so bob must not see it or run it.
  Config->AddProcedureUser("Refresh", "bob", RightBit(prExecute));
  auto bob = TMainClient::Open(Port, "bob", "secret");
  auto admin = TMainClient::Open(Port, "Admin", "QZHelpo");
  // The reply is a count followed by that many names; a nonzero code fails the test inside the
  // lambda.
  auto list = [](TMainClient& c, uint16_t code) {
    TReply r = c.Call(code);
    EXPECT_EQ(r.Code, 0);
    TItems it(r.Body);
    std::vector<std::string> names;
    for (int32_t n = it.I32(); n > 0; --n) names.push_back(it.Str());
    return names;
  };
  EXPECT_EQ(list(*bob, REQUEST_GETDBNAMES), std::vector<std::string>{"Main"});
  EXPECT_EQ(list(*admin, REQUEST_GETDBNAMES), (std::vector<std::string>{"Main", "Other"}));
  EXPECT_EQ(list(*bob, REQUEST_GETPROCNAMES), std::vector<std::string>{"Refresh"});
  EXPECT_EQ(list(*admin, REQUEST_GETPROCNAMES), (std::vector<std::string>{"Purge", "Refresh"}));
  // His own rights on a database; anyone else's: 11297; an unknown database: 11294.
  TReply own = bob->Call(REQUEST_GETDBUSER, TBody().Str("Main").Str("BOB"));
  ASSERT_EQ(own.Code, 0);
  EXPECT_EQ(TItems(own.Body).I32(), AllDatabaseRights);
  TReply others = bob->Call(REQUEST_GETDBUSER, TBody().Str("Main").Str("carol"));
  EXPECT_EQ(others.Code, TRELSA_REMOTENODBUSER);
  EXPECT_EQ(ReadErrorBlock(others.Body).User, "carol");
  EXPECT_EQ(bob->Call(REQUEST_GETDBUSER, TBody().Str("Nowhere").Str("bob")).Code, TRELSA_REMOTENODB);
  // His own password only.
  EXPECT_EQ(bob->Call(REQUEST_CHANGEPASSWORD, TBody().Str("carol").Str("x")).Code, TRELSA_REMOTENOUSER);
  EXPECT_TRUE(Config->LoginUser("carol", "pw2"));
  EXPECT_EQ(bob->Call(REQUEST_CHANGEPASSWORD, TBody().Str("bob").Str("newer")).Code, 0);
  EXPECT_TRUE(Config->LoginUser("bob", "newer"));
  // A procedure needs prExecute (administrators have it).
  TReply run = bob->Call(REQUEST_PROCEDURE, TBody().Str("Purge").U16(0));
  // Besides the code, the error block names the refused procedure.
  EXPECT_EQ(run.Code, 11300);
  EXPECT_EQ(ReadErrorBlock(run.Body).Procedure, "Purge");
  EXPECT_EQ(bob->Call(REQUEST_PROCEDURE, TBody().Str("Refresh").U16(0)).Code, 0);
  EXPECT_EQ(admin->Call(REQUEST_PROCEDURE, TBody().Str("Purge").U16(0)).Code, 0);
}

TEST_F(StatementsTest, ServerInformationRequests) {
  // The fixture's server is stopped so the main port can be started again with a name and a
  // description.
  TearDownServer();
  TMainPortSettings settings;
  settings.ServerName = "ORVEXSRV";
  settings.ServerDescription = "The practice's server";
  Start(settings);
  auto c = TMainClient::Open(Port, "bob", "secret");
  EXPECT_EQ(TItems(c->Call(REQUEST_GETSERVERNAME).Body).Str(), "ORVEXSRV");
  EXPECT_EQ(TItems(c->Call(REQUEST_GETSERVERDESC).Body).Str(), "The practice's server");
  const double local = TItems(c->Call(REQUEST_GETDATETIME).Body).F64();
  const double utc = TItems(c->Call(REQUEST_GETUTCDATETIME).Body).F64();
  // A tolerance of 1.0 / 24 / 60 is one minute, if the value counts days as whole units.
  EXPECT_NEAR(local, ServerLocalNow(), 1.0 / 24 / 60);
  EXPECT_NEAR(utc, UTCNow(), 1.0 / 24 / 60);
}

}  // namespace
}  // namespace servertest

// Connect, reconnect, login and logout on the main port, the connection counts of users, the
// tables of sessions that end, and the session table's dead-session check: hand-built frames
// against a real server on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "tests/engine/server/cursor_client.h"

namespace servertest {
namespace {

TEST_F(MainPortTest, ConnectReplyIsByteExact) {
  Start();
  TMainClient c(Port);
  const int32_t handle = c.Connect(43500);
  ASSERT_GT(handle, 0);
  // Session handle, version 4.35, build 1, "TRELSAMOBRINAX": 46 item bytes in an 80-byte frame.
  EXPECT_EQ(c.Result.Raw.size(), 80u);
  EXPECT_EQ(c.Result.BodySize, 46);
  TItems it(c.Result.Body);
  EXPECT_EQ(it.I32(), handle);
  EXPECT_EQ(it.I64(), 43500);
  EXPECT_EQ(it.I32(), 1);
  EXPECT_EQ(it.Str(), "TRELSAMOBRINAX");
  EXPECT_TRUE(it.AtEnd());
  // Before 4.23 there is no build number.
  TMainClient old(Port);
  old.Connect(42200);
  TItems o(old.Result.Body);
  o.I32();
  EXPECT_EQ(o.I64(), 43500);
  EXPECT_EQ(o.Str(), "TRELSAMOBRINAX");
  EXPECT_TRUE(o.AtEnd());
  ASSERT_TRUE(Log->WaitFor("Connection accepted", 2));
  std::optional<TDataLogRecord> line = Log->Last("Connection accepted");
  EXPECT_EQ(line->Category, lcInformation);
  EXPECT_EQ(line->EventType, leConnect);
  EXPECT_EQ(line->ClientAddress, "127.0.0.1");
  EXPECT_EQ(line->ClientRequest, REQUEST_CONNECTPARAMS);
}

// Each refusal of a connect: its code, no items, a closed connection and its log line.
TEST_F(MainPortTest, RefusedConnectsCloseAfterTheReply) {
  struct TCase {
    const char* Name;
    int64_t Version;
    bool Encrypted;
    std::function<void(MainPortTest&)> Setup;
    uint16_t Code;
    TLogEventType EventType;
    const char* Text;
  };
  const TCase cases[] = {
      {"3.x", 39900, false, nullptr, TRELSA_REMOTEVERSION, leVersionMismatch,
       "Connection rejected, incorrect client version"},
      {"5.x", 50000, false, nullptr, TRELSA_REMOTEVERSION, leVersionMismatch,
       "Connection rejected, incorrect client version"},
      {"encrypted only", 43500, false, nullptr, TRELSA_REMOTEENCRYPTREQ, leEncryptionMismatch,
       "Connection rejected, encrypted connection required"},
      {"max connections", 43500, false,
       [](MainPortTest& t) { t.SetServer([](TServerConfig& s) { s.MaxConnections = 0; }); }, TRELSA_REMOTEMAXCONNECT,
       leMaxConnect, "Connection rejected, max connections reached"},
      {"blocked address", 43500, false,
       [](MainPortTest& t) { t.SetServer([](TServerConfig& s) { s.BlockedAddresses = {"127.0.0.*"}; }); },
       TRELSA_REMOTEADDRESSBLOCK, leAddressBlock, "Connection rejected, address is blocked"},
      {"address not authorized", 43500, false,
       [](MainPortTest& t) { t.SetServer([](TServerConfig& s) { s.AuthorizedAddresses = {"10.0.0.*"}; }); },
       TRELSA_REMOTEADDRESSBLOCK, leAddressBlock, "Connection rejected, address is blocked"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TearDownServer();
    if (k.Setup) k.Setup(*this);
    TMainPortSettings settings;
    settings.EncryptedOnly = std::string(k.Name) == "encrypted only";
    Start(settings);
    TMainClient c(Port);
    EXPECT_EQ(c.Connect(k.Version, k.Encrypted), 0);
    EXPECT_EQ(c.Result.Code, k.Code);
    EXPECT_EQ(c.Result.BodySize, 0);
    EXPECT_TRUE(c.ClosedByServer(20000));
    ASSERT_TRUE(Log->WaitFor(k.Text));
    std::optional<TDataLogRecord> line = Log->Last(k.Text);
    EXPECT_EQ(line->Category, lcWarning);
    EXPECT_EQ(line->EventType, k.EventType);
    EXPECT_EQ(Server->GetSessions().GetServerSessionCount(), 0);
  }
}

TEST_F(MainPortTest, LoginOutcomesAndTheirLogLines) {
  Start();
  struct TCase {
    const char* Name;
    std::string User, Password, Key;
    uint16_t Code;
    const char* Text;
    TLogEventType EventType;
  };
  const TCase cases[] = {
      {"right", "bob", "secret", kServerPassword, 0, "Login", leLogin},
      {"user name in another case", "BOB", "secret", kServerPassword, 0, "Login", leLogin},
      {"wrong password", "bob", "Secret", kServerPassword, TRELSA_REMOTEINVLOGIN, "Invalid login", leInvalidLogin},
      {"unknown user", "nobody", "secret", kServerPassword, TRELSA_REMOTEINVLOGIN, "Invalid login", leInvalidLogin},
      {"other encryption password", "bob", "secret", "someotherkey", TRELSA_REMOTEINVLOGIN, "Invalid login",
       leInvalidLogin},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const size_t before = Log->Count(k.Text);
    TMainClient c(Port);
    ASSERT_NE(c.Connect(), 0);
    TReply r = c.Call(REQUEST_LOGIN, LoginBody(LoginBlock(k.User, k.Password, k.Key)));
    EXPECT_EQ(r.Code, k.Code);
    EXPECT_EQ(r.BodySize, 0);
    ASSERT_TRUE(Log->WaitFor(k.Text, before + 1));
    EXPECT_EQ(Log->Last(k.Text)->EventType, k.EventType);
    // A refused login leaves the connection usable.
    EXPECT_EQ(c.Login("bob", "secret"), 0);
  }
}

TEST_F(MainPortTest, LoginBlocksThatLieAboutTheirLengthsAreInvalidLogins) {
  Start();
  TMainClient c(Port);
  ASSERT_NE(c.Connect(), 0);
  auto enciphered = [](TBytes block) {
    uint8_t key[16];
    MD5DigestToBytes(MD5String(kServerPassword), key);
    TBlowfishContext ctx;
    BlowfishInit(ctx, key, 16, nullptr);
    BlowfishEncryptBuffer(ctx, block.data(), block.size());
    return block;
  };
  // The user length runs past the block; the password length past it; N other than the item.
  TBytes userPast(8, 0);
  userPast[0] = 200;
  TBytes passwordPast = {3, 'b', 'o', 'b', 250, 's', 0, 0};
  const std::vector<TBody> bodies = {
      LoginBody(enciphered(userPast)),
      LoginBody(enciphered(passwordPast)),
      TBody().I32(64).Raw(enciphered(userPast).data(), 8),
      TBody().I32(0).Raw("", 0),
  };
  for (const TBody& b : bodies) EXPECT_EQ(c.Call(REQUEST_LOGIN, b).Code, TRELSA_REMOTEINVLOGIN);
  EXPECT_EQ(c.Login("bob", "secret"), 0);
}

TEST_F(MainPortTest, DeniedLoginsAndRequestsBeforeLogin) {
  Config->ModifyServer([&] {
    TServerConfig s;
    Config->GetServer(s);
    s.DenyLogins = true;
    return s;
  }());
  Start();
  TMainClient c(Port);
  ASSERT_NE(c.Connect(), 0);
  EXPECT_EQ(c.Login("bob", "secret"), TRELSA_REMOTENOLOGIN);
  EXPECT_TRUE(Log->WaitFor("Login denied"));
  // Nothing but the connection requests works before a login.
  for (uint16_t code : {REQUEST_GETTABLENAMES, REQUEST_OPENDATADIR, REQUEST_GETDBNAMES, REQUEST_GETSERVERNAME})
    EXPECT_EQ(c.Call(code, TBody().Str("Main")).Code, TRELSA_REMOTEINVREQUEST) << code;
  // A request without any session (no connect) is invalid too.
  TMainClient none(Port);
  EXPECT_EQ(none.Call(REQUEST_GETSERVERNAME).Code, TRELSA_REMOTEINVREQUEST);
}

TEST_F(MainPortTest, RequestsOfTheAdministrationPortAreInvalidHere) {
  Start();
  auto c = TMainClient::Open(Port, "bob", "secret");
  // 770 has no handler on the main port, nor 850 and the other administration codes; a callback
  // answer that nobody waits for is refused the same way.
  for (uint16_t code : {REQUEST_GETFILTEROPTIMIZELEVEL, REQUEST_GETUSERNAMES, REQUEST_ADDUSER, REQUEST_STOPSERVER,
                        REQUEST_GETLOGCOUNT, REQUEST_CALLBACKRESPONSE, uint16_t(9999)}) {
    TReply r = c->Call(code);
    EXPECT_EQ(r.Code, TRELSA_REMOTEINVREQUEST) << code;
    TErrorBlock e = ReadErrorBlock(r.Body);
    EXPECT_EQ(e.Message, "");
  }
}

TEST_F(MainPortTest, LogoutClosesWithoutReplyAndFreesTheSession) {
  Start();
  auto c = TMainClient::Open(Port, "bob", "secret");
  c->Send(REQUEST_LOGOUT);
  int frames = 0;
  EXPECT_TRUE(c->ClosedByServer(20000, &frames));
  EXPECT_EQ(frames, 0);
  ASSERT_TRUE(Log->WaitFor("Logout"));
  EXPECT_EQ(Log->Last("Logout")->ClientUser, "bob");
  EXPECT_TRUE(Log->WaitFor("Connection closed"));
  EXPECT_TRUE(Eventually([&] { return Server->GetSessions().GetServerSessionCount() == 0; }));
  // Its count went with it: bob's limit of one lets him in again.
  Config->ModifyUser("bob", "secret", "", false, 1);
  auto again = TMainClient::Open(Port, "bob", "secret");
}

// The tables of a session that ends: a client that has seen its session end (its connection
// closed by a logout, or the administrator's removal answered) may count on them being free, and
// the ended session's transaction rolled back, at once.
class EndedSessionTablesTest : public MainPortTest {
 protected:
  EndedSessionTablesTest() {
    LocalSql(MainPath, "CREATE TABLE items (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    LocalSql(MainPath, "INSERT INTO items (id, name) VALUES (1, 'one')");
    Start();
    Taker = TMainClient::Open(Port, "bob", "secret", 43500, "TAKER1", 1);
    TakerDirectory = Taker->OpenDatabase("Main");
    TakerCursors = std::make_unique<TCursorClient>(*Taker);
  }

  // A session with items open and a record added in a transaction it leaves open.
  TOpenedItems Hold(int Round) {
    TOpenedItems o = OpenItems(Port);
    RequireDone(o.Client->Call(REQUEST_STARTTRANS, TBody().I32(o.Directory).I32(1).Str("items")), "start transaction");
    TBytes record = o.Items.NewRecord();
    o.Items.SetInt(record, "id", 100 + Round);
    EXPECT_EQ(o.Cursors->Append(o.Items, record), 0);
    return o;
  }
  // Another session's exclusive open of items, made at once: granted, with only the committed
  // record; then let go again for the next round.
  void TakeExclusively() {
    TClientCursor items = TakerCursors->Open(TakerDirectory, "items", false, true);
    EXPECT_EQ(items.Info.RecordCount, 1);
    RequireDone(Taker->Call(REQUEST_FREECURSOR, TBody().I32(items.Handle)), "free cursor");
  }

  std::unique_ptr<TMainClient> Taker;
  int32_t TakerDirectory = 0;
  std::unique_ptr<TCursorClient> TakerCursors;
};

// Many rounds, so that a release that lags behind the close shows on a busy machine.
TEST_F(EndedSessionTablesTest, ALoggedOutSessionHasLetGoOfItsTablesWhenItsConnectionCloses) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TOpenedItems holder = Hold(round);
    holder.Client->Send(REQUEST_LOGOUT);
    ASSERT_TRUE(holder.Client->ClosedByServer(20000));
    TakeExclusively();
  }
}

// The administrator's removal, of a connected session and of a dead one (which kept its tables
// until then), as the administration port's request 1230 makes it.
TEST_F(EndedSessionTablesTest, ARemovedSessionHasLetGoOfItsTablesWhenTheRemovalReturns) {
  for (const bool dead : {false, true}) {
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(std::string(dead ? "dead" : "connected") + ", round " + std::to_string(round));
      TOpenedItems holder = Hold(round);
      if (dead) {
        holder.Client->Close();
        ASSERT_TRUE(Eventually([&] { return Server->GetSessions().GetConnectedServerSessionCount() == 1; }));
        TClientCursor refused;
        EXPECT_NE(TakerCursors->TryOpen(refused, TakerDirectory, "items", false, true), 0);
        RequireDone(Taker->Call(REQUEST_FREECURSOR, TBody().I32(refused.Handle)), "free cursor");
      }
      ASSERT_TRUE(Server->GetSessions().RemoveServerSession(holder.Client->Handle, nullptr));
      TakeExclusively();
      if (!dead) {
        EXPECT_TRUE(holder.Client->ClosedByServer(20000));
      }
    }
  }
}

// A connection's handle goes stale when its session is taken over or removed and the handle given
// to a new session: the connection's end must then neither close nor wait for the session that
// has the handle now, busy as it may be.
TEST_F(MainPortTest, AConnectionsStaleHandleLeavesTheSessionThatHasItNow) {
  Start();
  auto holder = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTA1000", 7);
  auto other = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTB1000", 8);
  TServerSessions& sessions = Server->GetSessions();
  TServerSession* otherSession = sessions.AcquireServerSession(other->Handle, true);
  ASSERT_NE(otherSession, nullptr);
  const std::shared_ptr<TBaseThread> otherConnection = otherSession->GetThread();
  sessions.UnlockSession(otherSession);
  // The holder's session is busy (as in a request: its lock is held) while the other connection
  // names its handle.
  TServerSession* busy = sessions.AcquireServerSession(holder->Handle, true);
  ASSERT_NE(busy, nullptr);
  EXPECT_FALSE(sessions.DisconnectServerSession(holder->Handle, otherConnection.get()));
  EXPECT_FALSE(sessions.RemoveServerSession(holder->Handle, otherConnection.get()));
  sessions.UnlockSession(busy);
  EXPECT_EQ(holder->Call(REQUEST_GETSERVERNAME).Code, 0);
  EXPECT_EQ(sessions.GetServerSessionCount(), 2);
  EXPECT_EQ(sessions.GetConnectedServerSessionCount(), 2);
}

// A user's connection count as logins, re-logins, disconnects and reconnects change it, with the
// user's limit at one connection.
TEST_F(MainPortTest, ConnectionCountsOfUsers) {
  Config->ModifyUser("bob", "secret", "", false, 1);
  Config->ModifyUser("carol", "pw2", "", false, 1);
  Start();
  auto first = TMainClient::Open(Port, "bob", "secret");
  // A second session of bob is over his limit.
  TMainClient second(Port);
  ASSERT_NE(second.Connect(), 0);
  EXPECT_EQ(second.Login("bob", "secret"), TRELSA_REMOTEMAXCONNECT);
  EXPECT_TRUE(Log->WaitFor("Connection rejected, max user connections reached"));
  // bob logging in again on his own session counts nothing.
  EXPECT_EQ(first->Login("bob", "secret"), 0);
  EXPECT_EQ(first->Login("BOB", "secret"), 0);
  // A refused login as another user leaves bob's count where it was...
  EXPECT_EQ(first->Login("carol", "wrong"), TRELSA_REMOTEINVLOGIN);
  EXPECT_EQ(second.Login("bob", "secret"), TRELSA_REMOTEMAXCONNECT);
  // ...an accepted one moves the session to carol and frees bob's count.
  EXPECT_EQ(first->Login("carol", "pw2"), 0);
  EXPECT_EQ(second.Login("bob", "secret"), 0);
  // Now carol is at her limit, and bob too.
  TMainClient third(Port);
  ASSERT_NE(third.Connect(), 0);
  EXPECT_EQ(third.Login("carol", "pw2"), TRELSA_REMOTEMAXCONNECT);
  EXPECT_EQ(third.Login("bob", "secret"), TRELSA_REMOTEMAXCONNECT);
  // When carol's connection ends her count goes, once.
  first->Close();
  ASSERT_TRUE(Log->WaitFor("Connection closed"));
  EXPECT_TRUE(Eventually([&] { return third.Login("carol", "pw2") == 0; }));
  EXPECT_EQ(third.Login("carol", "pw2"), 0);
}

TEST_F(MainPortTest, ReconnectFromAnotherClientIsRefusedAndLeavesTheSession) {
  Start();
  auto owner = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTA1000", 7);
  const int32_t handle = owner->Handle;
  struct TCase {
    const char* Name;
    std::string Process;
    int32_t Thread;
    int32_t Handle;
  };
  const TCase cases[] = {{"other process", "HOSTB1000", 7, handle},
                         {"same process, other thread", "HOSTA1000", 8, handle},
                         {"no such session", "HOSTA1000", 7, handle + 100},
                         {"handle 0", "HOSTA1000", 7, 0}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    TMainClient intruder(Port);
    TReply r = intruder.Call(REQUEST_RECONNECT, TBody().I64(43500).I32(k.Handle).U8(0).Str(k.Process).I32(k.Thread));
    EXPECT_EQ(r.Code, TRELSA_REMOTECONNECT);
    EXPECT_TRUE(intruder.ClosedByServer(20000));
    ASSERT_TRUE(Log->WaitFor("Re-connection rejected, session not found"));
    EXPECT_EQ(Log->Last("Re-connection rejected, session not found")->ClientSession, k.Handle);
  }
  // The owner's session works on, untouched.
  EXPECT_EQ(owner->Call(REQUEST_GETSERVERNAME).Code, 0);
  EXPECT_EQ(Server->GetSessions().GetConnectedServerSessionCount(), 1);
}

TEST_F(MainPortTest, ReconnectTakesOverAConnectedSessionAndTheOldConnectionHasNoSayAfterwards) {
  Config->ModifyUser("bob", "secret", "", false, 1);
  Start();
  auto first = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTA1000", 7);
  const int32_t handle = first->Handle;
  ASSERT_GT(first->OpenDatabase("Main"), 0);
  // The same client process and thread on a second socket takes the session over: no version
  // check, no new count for bob (who is at his limit).
  TMainClient second(Port);
  TReply r = second.Call(REQUEST_RECONNECT, TBody().I64(43000).I32(handle).U8(0).Str("hosta1000").I32(7));
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.BodySize, 0);
  ASSERT_TRUE(Log->WaitFor("Re-connection accepted"));
  EXPECT_EQ(Log->Last("Re-connection accepted")->ClientUser, "bob");
  // The old connection was closed; its end must not disconnect the session now bound to the new one.
  EXPECT_TRUE(first->ClosedByServer(20000));
  ASSERT_TRUE(Eventually([&] { return Server->GetConnectionCount() == 1; }));
  TReply names = second.Call(REQUEST_GETDBNAMES);
  EXPECT_EQ(names.Code, 0);
  EXPECT_EQ(Server->GetSessions().GetConnectedServerSessionCount(), 1);
  // The count moved with the session: another bob is still refused, and the session's own
  // database handle is still open.
  TMainClient other(Port);
  ASSERT_NE(other.Connect(), 0);
  EXPECT_EQ(other.Login("bob", "secret"), TRELSA_REMOTEMAXCONNECT);
  EXPECT_EQ(second.Call(REQUEST_GETTABLENAMES, TBody().I32(1)).Code, 0);
}

TEST_F(MainPortTest, ReconnectOfADeadSessionNeedsRoomUnderTheUserLimit) {
  Config->ModifyUser("bob", "secret", "", false, 1);
  Start();
  auto first = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTA1000", 7);
  const int32_t handle = first->Handle;
  first->Close();
  ASSERT_TRUE(Log->WaitFor("Connection closed"));
  ASSERT_TRUE(Eventually([&] { return Server->GetSessions().GetConnectedServerSessionCount() == 0; }));
  // Meanwhile another session of bob takes his one connection.
  auto other = TMainClient::Open(Port, "bob", "secret", 43500, "HOSTB1000", 9);
  TMainClient back(Port);
  TReply r = back.Call(REQUEST_RECONNECT, TBody().I64(43500).I32(handle).U8(0).Str("HOSTA1000").I32(7));
  EXPECT_EQ(r.Code, TRELSA_REMOTEMAXCONNECT);
  EXPECT_TRUE(back.ClosedByServer(20000));
  // Refused, the dead session is as it was: once the other ends, the reconnect works.
  other->Send(REQUEST_LOGOUT);
  EXPECT_TRUE(other->ClosedByServer(20000));
  ASSERT_TRUE(Log->WaitFor("Logout"));
  TMainClient again(Port);
  EXPECT_EQ(again.Call(REQUEST_RECONNECT, TBody().I64(43500).I32(handle).U8(0).Str("HOSTA1000").I32(7)).Code, 0);
  EXPECT_EQ(again.Call(REQUEST_GETSERVERNAME).Code, 0);
}

TEST_F(MainPortTest, DeadSessionsBeyondTheMaximumGoHighestHandlesFirst) {
  SetServer([](TServerConfig& s) {
    s.MaxDeadSessions = 2;
    s.DeadSessionExpires = 0;
  });
  Start();
  // Nine logged-in sessions; 3, 5, 8 and 9 lose their connections.
  std::vector<std::unique_ptr<TMainClient>> clients;
  for (int i = 1; i <= 9; ++i)
    clients.push_back(TMainClient::Open(Port, "bob", "secret", 43500, "HOST" + std::to_string(i), i));
  for (int i = 1; i <= 9; ++i) ASSERT_EQ(clients[static_cast<size_t>(i - 1)]->Handle, i);
  for (int i : {3, 5, 8, 9}) clients[static_cast<size_t>(i - 1)]->Close();
  TServerSessions& sessions = Server->GetSessions();
  ASSERT_TRUE(Eventually([&] { return sessions.GetConnectedServerSessionCount() == 5; }));
  sessions.CheckDeadSessions();
  EXPECT_EQ(sessions.GetServerSessionCount(), 7);
  EXPECT_EQ(Log->Count("Dead session removed"), 2u);
  TServerSessions::TSessionInfo info;
  std::vector<int32_t> handles;
  for (int32_t n = 1; sessions.GetServerSessionInfo(n, info); ++n) handles.push_back(info.SessionID);
  EXPECT_EQ(handles, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  // With none allowed, the rest go at the next check; connected ones stay.
  SetServer([](TServerConfig& s) { s.MaxDeadSessions = 0; });
  sessions.CheckDeadSessions();
  EXPECT_EQ(sessions.GetServerSessionCount(), 5);
  EXPECT_EQ(Log->Last("Dead session removed")->Category, lcWarning);
}

TEST_F(MainPortTest, ExpiredDeadSessionsGo) {
  SetServer([](TServerConfig& s) {
    s.MaxDeadSessions = 100;
    s.DeadSessionExpires = 60;
  });
  Start();
  auto c = TMainClient::Open(Port, "bob", "secret");
  c->Close();
  TServerSessions& sessions = Server->GetSessions();
  ASSERT_TRUE(Eventually([&] { return sessions.GetConnectedServerSessionCount() == 0; }));
  sessions.CheckDeadSessions(ServerLocalNow());
  EXPECT_EQ(sessions.GetServerSessionCount(), 1);
  sessions.CheckDeadSessions(ServerLocalNow() + 61.0 / 86400);
  EXPECT_EQ(sessions.GetServerSessionCount(), 0);
}

TEST_F(MainPortTest, AConnectionBindsOneSessionOnly) {
  Start();
  auto c = TMainClient::Open(Port, "bob", "secret");
  // Connect and reconnect again on the same connection: refused, nothing new in the table.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->Call(REQUEST_CONNECTPARAMS, ConnectBody(43500, false)).Code, TRELSA_REMOTEINVREQUEST);
    EXPECT_EQ(c->Call(REQUEST_RECONNECT, TBody().I64(43500).I32(c->Handle).U8(0).Str("TESTHOST4242").I32(7)).Code,
              TRELSA_REMOTEINVREQUEST);
  }
  EXPECT_EQ(Server->GetSessions().GetServerSessionCount(), 1);
  EXPECT_EQ(c->Call(REQUEST_GETSERVERNAME).Code, 0);
  // When the connection ends, its one session is dead and nothing else stays connected.
  c->Close();
  EXPECT_TRUE(Eventually([&] { return Server->GetSessions().GetConnectedServerSessionCount() == 0; }));
}

TEST_F(MainPortTest, ASessionThatNeverLoggedInGoesWithItsConnection) {
  Start();
  TMainClient c(Port);
  ASSERT_NE(c.Connect(), 0);
  EXPECT_EQ(Server->GetSessions().GetServerSessionCount(), 1);
  c.Close();
  EXPECT_TRUE(Eventually([&] { return Server->GetSessions().GetServerSessionCount() == 0; }));
}

}  // namespace
}  // namespace servertest

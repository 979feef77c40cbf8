// The administration port on the wire: frames checked byte for byte against the layout, and the
// rules by which administrators connect, log in, reconnect and log out.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/engine/server/admin/admin_fixture.h"

namespace admintest {
namespace {

// A whole frame as it came off the socket, not deciphered.
TBytes ReadRawFrame(net::TSocket& Socket) {
  TBytes head(20);
  size_t done = 0;
  while (done < 20) {
    const size_t n = Socket.ReceiveSome(head.data() + done, 20 - done, 20000);
    if (n == 0) return {};
    done += n;
  }
  const uint32_t total = wire::Get32(head.data() + 16);
  if (total < 32 || total > (1u << 20)) return {};
  head.resize(total);
  while (done < total) {
    const size_t n = Socket.ReceiveSome(head.data() + done, total - done, 20000);
    if (n == 0) return {};
    done += n;
  }
  return head;
}

// The frame a reply with this body must be, built from the layout: the engine's signature, level
// 0, code, body, zero padding, enciphered from offset 20 in whole blocks.
TBytes ExpectedReply(uint16_t Code, const TBody& Body, bool Enciphered) {
  wire::TMessage m;
  m.code = Code;
  m.body = Body.bytes;
  m.signature = "AGAIQX_WJO";
  m.cipherPassword = Enciphered ? kCipher : "";
  return m.Build();
}

class AdminPortTest : public DataServerTest {};

TEST_F(AdminPortTest, ConnectLoginAndRequestFramesFollowTheLayout) {
  Start();
  const std::string path = AddDatabase("MAIN");
  TAdminWire c(AdminPort);

  // Connect of a 4.35 client: handle, 4.35, build 1, the build text: 46 item bytes, 80 in all,
  // in the clear.
  c.SetCipherPassword(kCipher);
  c.Send(REQUEST_CONNECTPARAMS, servertest::ConnectBody(43500, true, "ADMINHOST77", 9));
  const TBytes connectReply = ReadRawFrame(c.Socket());
  ASSERT_EQ(connectReply.size(), 80u);
  const int32_t handle = static_cast<int32_t>(wire::Get32(connectReply.data() + 27 + 4));
  TBody connectBody;
  connectBody.I32(handle).I64(43500).I32(1).Str("TRELSAMOBRINAX");
  EXPECT_EQ(connectReply, ExpectedReply(0, connectBody, false));
  EXPECT_GT(handle, 0);

  // Admino's login block: 1 + 6 + 1 + 14 bytes padded to 24, the frame 64 bytes; enciphered.
  const TBytes block = LoginBlock(kAdminUser, kAdminPassword, kCipher);
  ASSERT_EQ(block.size(), 24u);
  wire::TMessage login;
  login.code = REQUEST_LOGIN;
  login.body = LoginBody(block).bytes;
  login.cipherPassword = kCipher;
  const TBytes loginFrame = login.Build();
  ASSERT_EQ(loginFrame.size(), 64u);
  c.SendRaw(loginFrame);
  EXPECT_EQ(ReadRawFrame(c.Socket()), ExpectedReply(0, TBody(), true));

  // 940 for "MAIN": a 40-byte request, bytes 20-35 enciphered and 36-39 clear; the reply carries
  // the description and the directory, with its own last 4 bytes clear.
  wire::TMessage get;
  get.code = REQUEST_GETDB;
  get.body = TBody().Str("MAIN").bytes;
  const TBytes clear = get.Build();
  get.cipherPassword = kCipher;
  const TBytes sealed = get.Build();
  ASSERT_EQ(sealed.size(), 40u);
  EXPECT_NE(TBytes(sealed.begin() + 20, sealed.begin() + 36), TBytes(clear.begin() + 20, clear.begin() + 36));
  EXPECT_EQ(TBytes(sealed.begin() + 36, sealed.end()), TBytes(clear.begin() + 36, clear.end()));
  c.SendRaw(sealed);
  const TBytes reply = ReadRawFrame(c.Socket());
  TBody expected;
  expected.Str("OVX: Orvex Data").Str(path);
  EXPECT_EQ(reply, ExpectedReply(0, expected, true));
}

TEST_F(AdminPortTest, LogRecordTravelsAsTheWholeRecord) {
  Start();
  auto c = OpenAdmin();
  // The login above was logged with the user and the session; find it by number.
  int32_t number = 0;
  c->Ask(REQUEST_GETLOGCOUNT);
  const int32_t count = TItems(c->Result.Body).I32();
  for (int32_t i = count; i >= 1 && number == 0; --i) {
    ASSERT_EQ(c->Ask(REQUEST_GETLOGRECORD, TBody().I32(i)), 0);
    TItems it(c->Result.Body);
    const TBytes record = it.Next();
    ASSERT_EQ(record.size(), 416u);
    EXPECT_TRUE(it.AtEnd());
    const std::string text(record.begin() + 11, record.begin() + 11 + record[10]);
    if (text != "Admin login") continue;
    number = i;
    EXPECT_EQ(record[344], 6);
    EXPECT_EQ(std::string(record.begin() + 345, record.begin() + 351), kAdminUser);
    EXPECT_EQ(static_cast<int32_t>(wire::Get32(record.data() + 412)), c->Handle);
    EXPECT_EQ(wire::Get16(record.data() + 375), REQUEST_LOGIN);
    EXPECT_EQ(record[343], 1) << "encrypted";
    EXPECT_EQ(record[9], leLogin);
  }
  EXPECT_GT(number, 0);
  // Past the kept records: an empty record, still 416 bytes.
  ASSERT_EQ(c->Ask(REQUEST_GETLOGRECORD, TBody().I32(count + 1000)), 0);
  const TBytes empty = TItems(c->Result.Body).Next();
  ASSERT_EQ(empty.size(), 416u);
  EXPECT_EQ(empty[10], 0);
}

// Who gets in, and what the connection can do afterwards.
TEST_F(AdminPortTest, ConnectRefusals) {
  Start();
  struct TCase {
    const char* name;
    int64_t version;
    bool encrypted;
    uint16_t code;
    const char* logText;
  } cases[] = {
      {"a 5.0 client is refused for its version before its encryption", 50000, false, TRELSA_REMOTEVERSION,
       "Admin connection rejected, incorrect client version"},
      {"a 3.x client", 39900, true, TRELSA_REMOTEVERSION, "Admin connection rejected, incorrect client version"},
      {"an unencrypted 4.x client", 43500, false, TRELSA_REMOTEENCRYPTREQ,
       "Admin connection rejected, encrypted connection required"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    const size_t logged = Log->Count(t.logText);
    TAdminWire c(AdminPort);
    EXPECT_EQ(c.Connect(t.version, t.encrypted), 0);
    EXPECT_EQ(c.Result.Code, t.code);
    EXPECT_EQ(c.Result.Body.size(), 0u);
    EXPECT_TRUE(c.ClosedByServer(20000));
    EXPECT_EQ(Log->Count(t.logText), logged + 1);
  }
  // No session was left behind by the refusals.
  TAdminWire ok(AdminPort);
  EXPECT_EQ(ok.Connect(40000, true), 1);
}

TEST_F(AdminPortTest, BlockedAddressIsRefusedOnConnectAndReconnect) {
  Start();
  auto first = OpenAdmin();
  const int32_t handle = first->Handle;
  TServerConfig s;
  Server->GetConfiguration().GetServer(s);
  s.BlockedAddresses = {"127.0.0.*"};
  Server->GetConfiguration().ModifyServer(s);

  TAdminWire connect(AdminPort);
  EXPECT_EQ(connect.Connect(), 0);
  EXPECT_EQ(connect.Result.Code, TRELSA_REMOTEADDRESSBLOCK);
  EXPECT_TRUE(connect.ClosedByServer());
  EXPECT_TRUE(Log->WaitFor("Admin connection rejected, address is blocked"));

  TAdminWire again(AdminPort);
  EXPECT_EQ(again.Reconnect(handle), TRELSA_REMOTEADDRESSBLOCK);
  EXPECT_TRUE(again.ClosedByServer());
  const auto record = Log->Last("Admin re-connection rejected, address is blocked");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->ClientSession, handle);

  // The first connection is untouched.
  EXPECT_EQ(first->Ask(REQUEST_GETSERVERNAME), 0);
  EXPECT_EQ(TItems(first->Result.Body).Str(), "TESTSRV");
}

TEST_F(AdminPortTest, LoginRules) {
  Start();
  Server->GetConfiguration().AddUser("bob", "secret", "", false, 100);
  TAdminWire c(AdminPort);
  ASSERT_NE(c.Connect(), 0);
  // Before login only 0, 1, 10, 20 and 30 are known.
  EXPECT_EQ(c.Ask(REQUEST_GETDBNAMES), TRELSA_REMOTEINVREQUEST);

  struct TCase {
    const char* name;
    std::string user, password;
    uint16_t code;
  } cases[] = {
      {"right password, not an administrator", "bob", "secret", TRELSA_REMOTENOTADMIN},
      {"wrong password", kAdminUser, "kxw4719r350964", TRELSA_REMOTEINVLOGIN},
      {"unknown user", "nobody", "x", TRELSA_REMOTEINVLOGIN},
      {"the default administrator's password is case-sensitive", "Admin", "qzhelpo", TRELSA_REMOTEINVLOGIN},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    const size_t logged = Log->Count("Invalid admin login");
    EXPECT_EQ(c.Login(t.user, t.password), t.code);
    EXPECT_EQ(c.Result.Body.size(), 0u);
    EXPECT_EQ(Log->Count("Invalid admin login"), logged + 1);
    // The connection stays usable, still not logged in.
    EXPECT_EQ(c.Ask(REQUEST_GETDBNAMES), TRELSA_REMOTEINVREQUEST);
  }

  // Length bytes that reach past the block are not read beyond it.
  for (const TBytes& plain : {TBytes{200, 'A', 'd', 'm', 0, 0, 0, 0}, TBytes{5, 'A', 'd', 'm', 'i', 'n', 250, 'Q'}}) {
    TBytes block = plain;
    uint8_t key[16];
    MD5DigestToBytes(MD5String(kCipher), key);
    TBlowfishContext ctx;
    BlowfishInit(ctx, key, 16, nullptr);
    BlowfishEncryptBuffer(ctx, block.data(), block.size());
    EXPECT_EQ(c.Ask(REQUEST_LOGIN, LoginBody(block)), TRELSA_REMOTEINVLOGIN);
  }
  // A block size that disagrees with the block, and an empty block.
  EXPECT_EQ(c.Ask(REQUEST_LOGIN, TBody().I32(16).Raw("12345678", 8)), TRELSA_REMOTEINVLOGIN);
  EXPECT_EQ(c.Ask(REQUEST_LOGIN, TBody().I32(0).Raw("", 0)), TRELSA_REMOTEINVLOGIN);

  // The default administrator's name in any case.
  EXPECT_EQ(c.Login("ADMIN", "QZHelpo"), 0);
  EXPECT_EQ(Log->Last("Admin login")->ClientUser, "ADMIN");
  EXPECT_EQ(c.Ask(REQUEST_GETDBNAMES), 0);
  // Request 40 on a logged-in session: an empty success.
  EXPECT_EQ(c.Ask(REQUEST_SESSIONPARAMS, TBody().U8(1).U8(2)), 0);
  EXPECT_EQ(c.Result.Body.size(), 0u);
  // The main port's own requests are not the administration port's.
  EXPECT_EQ(c.Ask(REQUEST_CHANGEPASSWORD, TBody().Str("ADMIN").Str("new")), TRELSA_REMOTEINVREQUEST);
  EXPECT_EQ(c.Ask(REQUEST_OPENDATADIR, TBody().Str("MAIN").U8(0)), TRELSA_REMOTEINVREQUEST);
  EXPECT_EQ(c.Ask(REQUEST_PROCEDURE, TBody().Str("p")), TRELSA_REMOTEINVREQUEST);
}

TEST_F(AdminPortTest, AThousandWrongLoginsLeaveNothingBehind) {
  Start();
  TAdminWire c(AdminPort);
  ASSERT_NE(c.Connect(), 0);
  const size_t before = Log->Count("Invalid admin login");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(c.Login(kAdminUser, "wrong" + std::to_string(i)), TRELSA_REMOTEINVLOGIN) << i;
  }
  EXPECT_EQ(Log->Count("Invalid admin login"), before + 1000);
  // No count of the user was taken by the refusals: a limit of 1 still lets one login in.
  Server->GetConfiguration().ModifyUser(kAdminUser, kAdminPassword, "Import", true, 1);
  EXPECT_EQ(c.Login(kAdminUser, kAdminPassword), 0);
  EXPECT_EQ(Server->GetConfiguration().GetData().Users.at(kAdminUser).CurConnections, 1);
  // Nothing but the one session is in the table.
  EXPECT_EQ(Server->GetSessions().GetSessionCount(), 1);
}

TEST_F(AdminPortTest, LoginCountsOneConnectionPerSession) {
  Start();
  TConfiguration& config = Server->GetConfiguration();
  config.AddUser("ann", "a1", "", true, 1);
  config.AddUser("cid", "c1", "", true, 1);
  auto count = [&](const std::string& user) { return config.GetData().Users.at(user).CurConnections; };

  auto c = OpenAdmin("ann", "a1");
  EXPECT_EQ(count("ann"), 1);
  // The same user again counts nothing, also under a limit of 1.
  EXPECT_EQ(c->Login("ANN", "a1"), 0);
  EXPECT_EQ(count("ann"), 1);
  // Another user: that user's count is taken, the old one released.
  EXPECT_EQ(c->Login("cid", "c1"), 0);
  EXPECT_EQ(count("ann"), 0);
  EXPECT_EQ(count("cid"), 1);
  // A refused re-login as another user (at its limit elsewhere) keeps the old count.
  auto other = OpenAdmin("ann", "a1", "OTHERHOST", 3);
  EXPECT_EQ(c->Login("ann", "a1"), TRELSA_REMOTEMAXCONNECT);
  EXPECT_TRUE(Log->WaitFor("Admin connection rejected, max user connections reached"));
  EXPECT_EQ(count("cid"), 1);
  EXPECT_EQ(count("ann"), 1);
  // Logout releases the count and closes the connection without a reply.
  other->Send(REQUEST_LOGOUT);
  EXPECT_TRUE(other->ClosedByServer());
  EXPECT_TRUE(WaitUntil([&] { return count("ann") == 0; }));
  EXPECT_TRUE(Log->WaitFor("Admin logout"));
  // A ping gets no reply and changes nothing.
  c->Send(REQUEST_PING);
  EXPECT_TRUE(c->Silent(300));
  EXPECT_EQ(c->Ask(REQUEST_GETSERVERDESC), 0);
  EXPECT_EQ(TItems(c->Result.Body).Str(), "Test server");
}

TEST_F(AdminPortTest, ReconnectTakesOverAndKeepsTheCount) {
  Start();
  TConfiguration& config = Server->GetConfiguration();
  config.ModifyUser(kAdminUser, kAdminPassword, "Import", true, 1);
  auto first = OpenAdmin();
  const int32_t handle = first->Handle;

  // Another client process may not take the session.
  TAdminWire stranger(AdminPort);
  EXPECT_EQ(stranger.Reconnect(handle, true, "ELSEWHERE", 9), TRELSA_REMOTECONNECT);
  EXPECT_TRUE(stranger.ClosedByServer());
  EXPECT_TRUE(Log->WaitFor("Admin re-connection rejected, session not found"));
  TAdminWire plain(AdminPort);
  EXPECT_EQ(plain.Reconnect(handle, false), TRELSA_REMOTEENCRYPTREQ);

  // The same client from a second socket takes over: the first connection ends, the count stays
  // one (no limit check for a connected session), and the new connection works on.
  TAdminWire second(AdminPort);
  EXPECT_EQ(second.Reconnect(handle), 0);
  EXPECT_EQ(second.Result.Body.size(), 0u);
  EXPECT_TRUE(first->ClosedByServer());
  EXPECT_EQ(second.Ask(REQUEST_GETSERVERNAME), 0);
  EXPECT_EQ(config.GetData().Users.at(kAdminUser).CurConnections, 1);
  EXPECT_EQ(Log->Last("Admin re-connection accepted")->ClientUser, kAdminUser);
  // The old connection has ended (only the second one is open) without disconnecting the session
  // it lost.
  stranger.Close();
  plain.Close();
  ASSERT_TRUE(WaitUntil([&] { return Server->GetAdminConnectionCount() == 1; }));
  EXPECT_EQ(second.Ask(REQUEST_GETSERVERNAME), 0);
  EXPECT_EQ(Log->Count("Admin connection closed"), 0u);

  // A dropped connection leaves the logged-in session for a reconnect; the count goes and comes.
  second.Close();
  ASSERT_TRUE(Log->WaitFor("Admin connection closed"));
  EXPECT_EQ(config.GetData().Users.at(kAdminUser).CurConnections, 0);
  auto elsewhere = OpenAdmin(kAdminUser, kAdminPassword, "THIRD", 1);
  TAdminWire third(AdminPort);
  EXPECT_EQ(third.Reconnect(handle), TRELSA_REMOTEMAXCONNECT);
  elsewhere->Send(REQUEST_LOGOUT);
  ASSERT_TRUE(WaitUntil([&] { return config.GetData().Users.at(kAdminUser).CurConnections == 0; }));
  TAdminWire fourth(AdminPort);
  EXPECT_EQ(fourth.Reconnect(handle), 0);
  EXPECT_EQ(fourth.Ask(REQUEST_GETSERVERNAME), 0);
  EXPECT_EQ(config.GetData().Users.at(kAdminUser).CurConnections, 1);
}

TEST_F(AdminPortTest, ASecondHandshakeOnOneConnectionIsRefused) {
  Start();
  TAdminWire c(AdminPort);
  ASSERT_NE(c.Connect(), 0);
  EXPECT_EQ(c.Ask(REQUEST_CONNECTPARAMS, servertest::ConnectBody(43500, true, "ADMINHOST77", 9)),
            TRELSA_REMOTEINVREQUEST);
  EXPECT_TRUE(c.ClosedByServer());
  // The stranded handshake's session was freed with the connection.
  EXPECT_TRUE(WaitUntil([&] { return Server->GetSessions().GetSessionCount() == 0; }));
}

}  // namespace
}  // namespace admintest

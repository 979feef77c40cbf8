// Remote sessions against the scripted server: the administration conversation byte by byte,
// login, reconnect and resend rules, time-outs and stalls, the ping.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/core/remote/remoterequest.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "tests/engine/core/remote/fake_server.h"
#include "tests/support/error_code.h"

namespace {

using namespace trelsa;
using fake::TConnection;
using fake::TRequest;
using fake::TServer;

// The cipher password that the client session and the fake connections share; a script sets it as
// a connection's cipherPassword after the handshake so the fake deciphers requests and enciphers
// its answers the same way.
constexpr const char* AdminCipher = "quvemb7395";

using testsupport::CodeOf;

// Owns an engine and a session bound to it on loopback; because engine is declared first, members
// are destroyed in reverse order and the session always goes before the engine it refers to.
struct TRemoteClient {
  TDataEngine engine;
  std::unique_ptr<TDataSession> session;
  explicit TRemoteClient(int port, bool encrypted = false) {
    session = std::make_unique<TDataSession>(engine);
    session->SetAddress("127.0.0.1");
    session->SetPort(port);
    session->SetIsEncrypted(encrypted);
    session->SetEncryptPassword(AdminCipher);
    session->SetUserName("Admino");
    session->SetPassword("kxw4719R350964");
    // Five seconds by default; the time-out and stall tests lower it to 1 so that a silent server
    // counts as lost quickly.
    session->SetTimeOut(5);
    session->SetIsRemote(true);
  }
  TDataSession& S() { return *session; }
  // Login goes over the link that Connect opens, so the order cannot be swapped.
  void Open() {
    S().Connect();
    S().Login();
  }
};

// Handshake and a successful login on a fresh connection.
void Attach(TConnection& c, bool encrypted, int64_t version = 43500) {
  // The handshake is answered before the cipher password is set because that exchange travels
  // clear, as the byte-exact test checks at offset 20.
  c.Handshake(version);
  if (encrypted) c.cipherPassword = AdminCipher;
  c.Expect(20);
  c.Answer(0);
}

// The body is a 32-bit count item followed by one string item per name: Names({"MAIN", "OTHER"})
// gives three items (2, "MAIN", "OTHER"), and Names({}) gives only the count 0.
wire::TBody Names(std::initializer_list<const char*> names) {
  wire::TBody b;
  b.I32(int32_t(names.size()));
  for (const char* n : names) b.Str(n);
  return b;
}

TEST(RemoteSession, AdministrationConversationIsByteExact) {
  TRequest connect, login, params, ping;
  std::vector<TRequest> gets;
  TServer server({[&](TConnection& c) {
    // The later checks expect remote ID 7 and the version text "4.35 Build 4" to come from these
    // handshake values.
    connect = c.Handshake(43500, 7, 4);
    c.cipherPassword = AdminCipher;
    login = c.Expect(20);
    c.Answer(0);
    params = c.Expect(40);
    c.Answer(0);
    c.Expect(900);
    c.Answer(0, Names({"MAIN", "OTHER"}));
    // The script expects OTHER first because the client loop below walks the returned names from
    // the last one down.
    for (const char* name : {"OTHER", "MAIN"}) {
      gets.push_back(c.Expect(940));
      c.Answer(0, wire::TBody().Str(std::string("OVX: Orvex Data")).Str(std::string("/data/") + name));
    }
    // A single ping, then the logout; WaitClosed proves the logout also drops the link.
    ping = c.Expect(1);
    c.Expect(30);
    EXPECT_TRUE(c.WaitClosed());
  }});
  TRemoteClient client(server.Port(), true);
  TDataSession& s = client.S();
  // Pinging is switched on before connecting but only becomes visible once the interval drops to 1
  // second below.
  s.SetPing(true);
  s.Connect();
  s.Login();
  s.SetSessionParams();
  rtl::TStringList names;
  s.GetRemoteDatabaseNames(names);
  ASSERT_EQ(names.Count(), 2);
  for (int i = names.Count() - 1; i >= 0; --i) {
    std::string description, path;
    s.GetRemoteDatabase(names[i], description, path);
    EXPECT_EQ(description, "OVX: Orvex Data");
    EXPECT_EQ(path, "/data/" + names[i]);
  }
  s.SetPingInterval(1);
  ASSERT_TRUE(server.WaitFor(1));
  s.Logout();
  EXPECT_FALSE(s.GetConnected());
  EXPECT_FALSE(s.GetLoggedIn());
  ASSERT_TRUE(server.WaitScriptsDone());
  // No ping after the logout.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 40, 900, 940, 940, 1, 30}));

  // The handshake goes clear: version 4.35, the encrypted flag, process string, thread value.
  EXPECT_EQ(connect.raw[20], 0);
  ASSERT_EQ(connect.items.size(), 4u);
  EXPECT_EQ(wire::Hex(connect.items[0].data(), 8), "eca9000000000000");
  EXPECT_EQ(connect.items[1], wire::TBytes{1});
  EXPECT_FALSE(connect.items[2].empty());
  EXPECT_EQ(connect.items[3].size(), 4u);
  EXPECT_EQ(s.GetRemoteID(), 7);
  EXPECT_EQ(s.GetRemoteEngineVersion(), "4.35 Build 4");

  // The login block: its length as an item, then the block enciphered under the session key.
  ASSERT_EQ(login.items.size(), 2u);
  // The block is a length byte, the user name, a length byte and the password: 1 + 6 + 1 + 14 = 22
  // for this client's credentials, zero-filled to 24.
  EXPECT_EQ(login.I32(0), 24);
  // These pinned bytes make any change in the key derivation or block layout fail here.
  EXPECT_EQ(wire::Hex(login.items[1].data(), 24), "d4037dc525653117c8bf9510bafbc49c362e3f5406316b42");
  // ...inside a message enciphered from offset 20.
  wire::TBytes clearLogin = login.raw;
  wire::Decipher(clearLogin, AdminCipher);
  EXPECT_NE(wire::Hex(login.raw.data() + 20, 8), wire::Hex(clearLogin.data() + 20, 8));

  ASSERT_EQ(params.items.size(), 6u);
  EXPECT_EQ(params.items[2], wire::TBytes{15});
  EXPECT_EQ(params.U16(3), 100);
  EXPECT_EQ(params.U16(5), 20);
  EXPECT_EQ(gets[0].Str(0), "OTHER");
  EXPECT_EQ(gets[1].Str(0), "MAIN");
  // 940 "MAIN" under the administration key: the layout's example.
  EXPECT_EQ(gets[1].raw.size(), 40u);
  EXPECT_EQ(wire::Hex(gets[1].raw.data() + 20, 16), "bbfdeec03365a66350ab08f3e1b70344");
  // An empty body gives 27 bytes, padded to 32.
  EXPECT_EQ(ping.raw.size(), 32u);
  EXPECT_TRUE(ping.items.empty());
}

TEST(RemoteSession, OlderServersSendNoBuildNumber) {
  TServer server({[](TConnection& c) { c.Handshake(42000); }});
  TRemoteClient client(server.Port());
  client.S().Connect();
  EXPECT_EQ(client.S().GetRemoteEngineVersionNumber(), 42000);
  EXPECT_EQ(client.S().GetRemoteEngineBuildNumber(), 0);
  EXPECT_EQ(client.S().GetRemoteEngineVersion(), "4.20 Build 0");
}

// The first block shows a nonzero answer to the connect request surfacing as Connect's own error
// code and leaving the session unconnected.
TEST(RemoteSession, ConnectRefusalsAndUnreachableServers) {
  {
    TServer server({[](TConnection& c) {
      c.Expect(0);
      c.Answer(11286);
    }});
    TRemoteClient client(server.Port());
    EXPECT_EQ(CodeOf([&] { client.S().Connect(); }), 11286);
    EXPECT_FALSE(client.S().GetConnected());
  }
  int port;
  {
    // Port 0 lets the system pick a free port; the braces close the listener before the client
    // dials, so nothing is listening there.
    net::TListener l = net::TListener::Listen("127.0.0.1", 0);
    port = l.Port();
  }
  TRemoteClient client(port);
  EXPECT_EQ(CodeOf([&] { client.S().Connect(); }), TRELSA_REMOTECONNECT);
}

// Offers are replayed in order; asked counts every call, including those made after the offers run
// out.
struct TLoginAnswers {
  std::vector<std::pair<std::string, std::string>> offers;
  size_t asked = 0;
};

// The result is true only while an offer remains; for example, with two offers the third call
// reports false and changes neither user nor password.
void LoginCallback(void* data, std::string& user, std::string& password, bool& result) {
  auto* answers = static_cast<TLoginAnswers*>(data);
  result = answers->asked < answers->offers.size();
  if (result) {
    user = answers->offers[answers->asked].first;
    password = answers->offers[answers->asked].second;
  }
  ++answers->asked;
}

// With three wrong offers on hand, only three logins are expected (the initial one plus offers b
// and c), so offer d is never sent.
TEST(RemoteSession, LoginRetriesThroughTheCallback) {
  struct TCase {
    const char* name;
    std::string user, password;
    std::vector<std::pair<std::string, std::string>> offers;
    bool withCallback;
    int wrongBeforeRight;  // logins the fake refuses before it accepts one
    uint16_t expected;
    size_t loginsSent;
  } cases[] = {
      {"no credentials, no callback", "", "", {}, false, 0, TRELSA_REMOTEINVLOGIN, 0},
      {"two wrong, then right", "a", "wrong", {{"b", "wrong"}, {"Admino", "right"}}, true, 2, 0, 3},
      {"three wrong", "a", "wrong", {{"b", "wrong"}, {"c", "wrong"}, {"d", "x"}}, true, 99, TRELSA_REMOTEINVLOGIN, 3},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TServer server({[&](TConnection& c) {
      c.Handshake();
      // Each request read is answered, and the first wrongBeforeRight are refused; the loop ends
      // after 3 s with no request.
      for (int i = 0;; ++i) {
        TRequest r;
        if (!c.Read(r, 3000)) break;
        c.Answer(i < t.wrongBeforeRight ? TRELSA_REMOTEINVLOGIN : 0);
      }
    }});
    TRemoteClient client(server.Port());
    client.S().SetUserName(t.user);
    client.S().SetPassword(t.password);
    TLoginAnswers answers{t.offers};
    if (t.withCallback) client.S().SetLoginCallback(&answers, LoginCallback);
    client.S().Connect();
    EXPECT_EQ(CodeOf([&] { client.S().Login(); }), t.expected);
    // A refused login also leaves the session disconnected, not just logged out.
    EXPECT_EQ(client.S().GetLoggedIn(), t.expected == 0);
    EXPECT_EQ(client.S().GetConnected(), t.expected == 0);
    client.S().Disconnect();
    server.WaitScriptsDone();
    size_t logins = 0;
    // Each code 20 in the server's log is one login attempt.
    for (uint16_t code : server.Codes()) logins += code == 20;
    EXPECT_EQ(logins, t.loginsSent);
  }
}

TEST(RemoteSession, LongUserNameGoesAsItsFirst255Characters) {
  TRequest login;
  TServer server({[&](TConnection& c) {
    c.Handshake();
    login = c.Expect(20);
    c.Answer(0);
  }});
  TRemoteClient client(server.Port());
  client.S().SetUserName(std::string(300, 'u'));
  client.S().SetPassword("p");
  client.S().Connect();
  client.S().Login();
  ASSERT_EQ(login.items.size(), 2u);
  // 1 + 255 + 1 + 1 = 258, zero-filled to 264.
  EXPECT_EQ(login.I32(0), 264);
  wire::TBytes block = login.items[1];
  uint8_t key[16];
  // The client was built unencrypted, yet the login block is still deciphered under MD5 of the
  // encrypt password: the block is enciphered whether or not the message is.
  MD5DigestToBytes(MD5String(AdminCipher), key);
  TBlowfishContext ctx;
  BlowfishInit(ctx, key, 16, nullptr);
  BlowfishDecryptBuffer(ctx, block.data(), block.size());
  // The name keeps only 255 characters in bytes 1 to 255, so the password's length byte lands at
  // 256 and its character at 257.
  EXPECT_EQ(block[0], 255);
  EXPECT_EQ(block[256], 1);
  EXPECT_EQ(block[257], 'p');
  client.S().Disconnect();
}

// ---- Reconnect and resend ----

TEST(RemoteSession, LostLinkReconnectsOnceAndResendsTheSameBytes) {
  TRequest first, again, reconnect, connect;
  TServer server({[&](TConnection& c) {
                    connect = c.Handshake();
                    c.cipherPassword = AdminCipher;
                    c.Expect(20);
                    c.Answer(0);
                    first = c.Expect(900);
                    // Closing without answering loses the reply to 900 after the request has
                    // already been sent.
                    c.Close();
                  },
                  [&](TConnection& c) {
                    reconnect = c.Rehandshake();
                    c.cipherPassword = AdminCipher;
                    again = c.Expect(900);
                    c.Answer(0, Names({"MAIN"}));
                  }});
  std::vector<int> traced;  // outlives the session, which traces its last disconnect
  TRemoteClient client(server.Port(), true);
  client.S().SetTracing(true);
  // A captureless lambda converts to the plain function pointer that the callback setter takes.
  client.S().SetTraceCallback(&traced, [](void* data, const TDataTraceRecord& r) {
    static_cast<std::vector<int>*>(data)->push_back(r.EventType);
  });
  client.S().Connect();
  client.S().Login();
  rtl::TStringList names;
  client.S().GetRemoteDatabaseNames(names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(server.ConnectionCount(), 2u);
  // Connect, the two handshake exchanges, the lost reply, the reconnect and the repeat.
  EXPECT_EQ(traced, (std::vector<int>{teConnect, teRequest, teReply, teRequest, teReply, teRequest, teDisconnect,
                                      teReconnect, teRequest, teReply, teRequest, teReply}));
  // The resend is byte-identical to the first send, encipherment included.
  EXPECT_EQ(again.raw, first.raw);
  // Request 10 travels clear: version, the session's handle, the flag, and this process's names.
  EXPECT_EQ(reconnect.raw[20], 0);
  ASSERT_EQ(reconnect.items.size(), 5u);
  EXPECT_EQ(wire::Hex(reconnect.items[0].data(), 8), "eca9000000000000");
  EXPECT_EQ(reconnect.I32(1), 7);
  EXPECT_EQ(reconnect.items[2], wire::TBytes{1});
  EXPECT_EQ(reconnect.items[3], connect.items[2]);
  EXPECT_EQ(reconnect.items[4], connect.items[3]);
  // The expected reconnect is built independently with the test-side builder and without a cipher
  // password, so the whole raw message must match byte for byte.
  wire::TMessage expected;
  expected.code = 10;
  expected.body = wire::TBody()
                      .Raw(reconnect.items[0].data(), 8)
                      .I32(7)
                      .U8(1)
                      .Raw(connect.items[2].data(), connect.items[2].size())
                      .Raw(connect.items[3].data(), 4)
                      .bytes;
  EXPECT_EQ(reconnect.raw, expected.Build());
}

// A resendable request is sent again once after a reconnect. Its second loss, a refused
// rehandshake, or a request that may already have run (append, statement) ends with an error
// instead.
TEST(RemoteSession, ResendRulesAfterALostReply) {
  struct TCase {
    const char* name;
    uint16_t code;
    uint16_t rehandshakeResult;
    bool dropAgain;
    uint16_t expected;
    size_t timesSent;
  } cases[] = {
      {"second failure propagates", REQUEST_GETDBNAMES, 0, true, TRELSA_REMOTECOMMLOST, 2},
      {"the server lost the session", REQUEST_GETDBNAMES, TRELSA_REMOTECONNECT, false, TRELSA_REMOTECONNECT, 1},
      {"an append may have run", REQUEST_APPENDRECORD, 0, false, TRELSA_REMOTECOMMLOST, 1},
      {"a statement may have run", REQUEST_EXECUTESTMT, 0, false, TRELSA_REMOTECOMMLOST, 1},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TServer server({[&](TConnection& c) {
                      Attach(c, false);
                      c.Expect(t.code);
                      c.Close();
                    },
                    [&](TConnection& c) {
                      c.Rehandshake(t.rehandshakeResult);
                      // When the rehandshake is refused, the script ends without reading, so
                      // nothing can be resent.
                      if (t.rehandshakeResult != 0) return;
                      TRequest r;
                      // For the codes that may not run twice, nothing arrives within 1.5 s and the
                      // script simply ends.
                      if (!c.Read(r, 1500)) return;
                      if (t.dropAgain) return;
                      c.Answer(0, Names({}));
                    }});
    TRemoteClient client(server.Port());
    client.S().Connect();
    client.S().Login();
    EXPECT_EQ(CodeOf([&] {
                TRemoteRequest request(client.S(), t.code);
                request.PackInt32(1);
                request.Execute();
              }),
              t.expected);
    server.WaitScriptsDone();
    size_t sent = 0;
    for (uint16_t code : server.Codes()) sent += code == t.code;
    EXPECT_EQ(sent, t.timesSent);
    // Every case reconnects exactly once, whether or not the request is sent again.
    EXPECT_EQ(server.ConnectionCount(), 2u);
  }
}

// cont = false declines this reconnect; stopAsking = true makes later losses fail without asking
// again.
void RefuseReconnect(void*, bool& cont, bool& stopAsking) {
  cont = false;
  stopAsking = true;
}

TEST(RemoteSession, DeclinedReconnectIsACommunicationLoss) {
  TServer server({[&](TConnection& c) {
    Attach(c, false);
    c.Expect(900);
    c.Close();
  }});
  TRemoteClient client(server.Port());
  client.S().Connect();
  client.S().Login();
  client.S().SetReconnectCallback(nullptr, RefuseReconnect);
  rtl::TStringList names;
  EXPECT_EQ(CodeOf([&] { client.S().GetRemoteDatabaseNames(names); }), TRELSA_REMOTECOMMLOST);
  // Stop asking: the next request gives up at once, without a new connection.
  EXPECT_EQ(CodeOf([&] { client.S().GetRemoteDatabaseNames(names); }), TRELSA_REMOTECOMMLOST);
  // Neither request opened a new connection.
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(RemoteSession, TimeOutWithoutCallbackReconnectsAndResendsOnlyWhatMayRunTwice) {
  // 900 may run twice: reconnect, resend, and a second silence is final.
  {
    TServer server({[&](TConnection& c) {
                      Attach(c, false);
                      c.Expect(900);
                      EXPECT_TRUE(c.WaitClosed());
                    },
                    [&](TConnection& c) {
                      c.Rehandshake();
                      c.Expect(900);
                      EXPECT_TRUE(c.WaitClosed());
                    }});
    TRemoteClient client(server.Port());
    // With a one-second time-out, silence after the request counts as a lost link.
    client.S().SetTimeOut(1);
    client.S().Connect();
    client.S().Login();
    rtl::TStringList names;
    EXPECT_EQ(CodeOf([&] { client.S().GetRemoteDatabaseNames(names); }), TRELSA_REMOTECOMMLOST);
    server.WaitScriptsDone();
    EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 900, 10, 900}));
  }
  // Adding a user may not: reconnect, then 11276 without sending it again.
  {
    TServer server({[&](TConnection& c) {
                      Attach(c, false);
                      c.Expect(860);
                      EXPECT_TRUE(c.WaitClosed());
                    },
                    [&](TConnection& c) {
                      c.Rehandshake();
                      TRequest r;
                      // Request 860 must not arrive again on the new link within 1.5 s.
                      EXPECT_FALSE(c.Read(r, 1500));
                    }});
    TRemoteClient client(server.Port());
    client.S().SetTimeOut(1);
    client.S().Connect();
    client.S().Login();
    EXPECT_EQ(CodeOf([&] { client.S().AddRemoteUser("u", "p", "d", false, 5); }), TRELSA_REMOTECOMMLOST);
    server.WaitScriptsDone();
    EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 860, 10}));
    // The reconnect itself succeeded, so the session stays connected even though the request
    // failed.
    EXPECT_TRUE(client.S().GetConnected());
  }
}

TEST(RemoteSession, StalledReplyBreaksButASlowSteadyOneCompletes) {
  // The reply is 27 + 4 + 40000 = 40031 bytes, padded to 40032.
  const std::string blob(40000, 'b');
  TServer server({[&](TConnection& c) {
                    Attach(c, false);
                    c.Expect(640);
                    // Half a reply, then silence past the time-out.
                    wire::TBytes reply = c.Reply(0, wire::TBody().Str(blob));
                    // Only the first 5000 bytes are sent, then silence longer than the one-second
                    // time-out.
                    c.Send(wire::TBytes(reply.begin(), reply.begin() + 5000));
                    EXPECT_TRUE(c.WaitClosed());
                  },
                  [&](TConnection& c) {
                    c.Rehandshake();
                    c.Expect(640);
                    // The whole reply over about 2.4 s, each piece well inside the 1 s time-out.
                    wire::TBytes reply = c.Reply(0, wire::TBody().Str(blob));
                    for (size_t at = 0; at < reply.size(); at += 5000) {
                      // The 40032 bytes go in nine pieces, the last of 32 bytes after eight 300 ms
                      // pauses (2.4 s); min keeps the final piece from running past the end.
                      c.Send(wire::TBytes(reply.begin() + long(at), reply.begin() + long(std::min(reply.size(), at + 5000))));
                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    }
                  }});
  TRemoteClient client(server.Port());
  client.S().SetTimeOut(1);
  client.S().Connect();
  client.S().Login();
  // 640 may not run twice: the stall breaks the exchange.
  EXPECT_EQ(CodeOf([&] {
              TRemoteRequest request(client.S(), REQUEST_OPENBLOB);
              request.Execute();
            }),
            TRELSA_REMOTECOMMLOST);
  std::string got;
  // This request uses the link that was reconnected during the failed attempt; it completes
  // because each 300 ms gap stays inside the time-out even though the whole reply takes longer.
  TRemoteRequest request(client.S(), REQUEST_OPENBLOB);
  request.Execute();
  got = request.Reply().UnpackString();
  EXPECT_EQ(got, blob);
}

// ---- Ping ----

int GReconnectAsked = 0;
// Counts questions and always answers continue, so any question would show up in the count.
void CountReconnectQuestion(void*, bool& cont, bool&) {
  ++GReconnectAsked;
  cont = true;
}

struct TSendLog {
  int calls = 0;
};
// Counts every send notification and ignores its arguments.
void CountSend(void* data, int32_t, uint16_t) { ++static_cast<TSendLog*>(data)->calls; }

TEST(RemoteSession, AFailedPingReconnectsSilentlyAndReportsNoProgress) {
  TServer server({[&](TConnection& c) {
                    Attach(c, false);
                    c.Close();  // the link goes before the first ping
                  },
                  [&](TConnection& c) {
                    c.Rehandshake();
                    c.Expect(1);
                    c.Expect(30);
                  }});
  TRemoteClient client(server.Port());
  // The counter is a global, so it is reset before this test relies on it.
  GReconnectAsked = 0;
  TSendLog sends;
  client.S().SetReconnectCallback(nullptr, CountReconnectQuestion);
  client.S().SetPing(true);
  client.S().Connect();
  client.S().Login();
  // The callback is set after login, so only sends made from here on are counted.
  client.S().SetSendCallback(&sends, CountSend);
  client.S().SetPingInterval(1);
  ASSERT_TRUE(server.WaitFor(1));
  client.S().Logout();
  server.WaitScriptsDone();
  // The ping thread reconnected (10) without the reconnect question being asked.
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 10, 1, 30}));
  EXPECT_EQ(GReconnectAsked, 0);
  // Only the logout reported its sending; the ping thread never calls the progress callbacks.
  EXPECT_EQ(sends.calls, 2);
}

TEST(RemoteSession, PingIntervalAndSwitchesKeepOnePingThread) {
  TServer server({[&](TConnection& c) {
    Attach(c, false);
    for (;;) {
      TRequest r;
      // The script reads until 8 s pass without a request or the logout (30) arrives.
      if (!c.Read(r, 8000) || r.code == 30) break;
    }
  }});
  TRemoteClient client(server.Port());
  client.S().SetPing(true);
  // A 60-second interval keeps pings away while the session logs in.
  client.S().SetPingInterval(60);
  client.Open();
  EXPECT_FALSE(client.S().GetPinging());
  client.S().SetPingInterval(1);  // re-armed: pings come within about a second
  ASSERT_TRUE(server.WaitFor(1, 1, 5000));
  client.S().SetPing(false);
  // 1.5 s is longer than the 1-second interval, so a ping thread still running would add requests
  // after this snapshot.
  const size_t pingsBefore = server.Requests().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(server.Requests().size(), pingsBefore);  // stopped
  client.S().SetPing(true);
  ASSERT_TRUE(server.WaitFor(1, 2, 5000));
  client.S().Logout();
  server.WaitScriptsDone();
}

}  // namespace

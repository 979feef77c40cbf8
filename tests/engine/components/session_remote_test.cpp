// Remote session components against the scripted server: activation and deactivation on the wire,
// the login event, setting rules while connected, administration and remote procedures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/foundation/blowfish.h"
#include "engine/foundation/engineerror.h"
#include "tests/engine/components/components_fixture.h"
#include "tests/engine/core/remote/fake_server.h"
#include "tests/support/error_code.h"

namespace trelsa::components {
namespace {

using fake::TConnection;
using fake::TRequest;
using fake::TServer;
using testing::ComponentsTest;

// The reply code for a refused login, used by the scripts and expected back from failed
// activations.
constexpr uint16_t kInvalidLogin = 11287;

// The session's lock and progress settings message answered; the request returned.
TRequest AnswerParams(TConnection& c) {
  // Returned so a test can read the settings items it carried.
  TRequest r = c.Expect(40);
  c.Answer(0);
  return r;
}

// Handshake, login and session parameters as a willing server answers them.
void Attach(TConnection& c) {
  // Every test built on Attach relies on this order: handshake, login answered 0, then exactly one
  // settings request; a script that sends anything else first cannot use it.
  c.Handshake(43500, 7, 4);
  c.Expect(20);
  c.Answer(0);
  AnswerParams(c);
}

// The logout, then the client's close.
void Detach(TConnection& c) {
  // WaitClosed's result is checked, so a client that keeps the socket open after its logout fails
  // the test.
  c.Expect(30);
  EXPECT_TRUE(c.WaitClosed());
}

// The user name and password of a login request: the block deciphered with the connection key.
std::pair<std::string, std::string> LoginOf(const TRequest& r, const std::string& key = DefaultEncryptPassword) {
  // Item 1 of the login request is the enciphered block.
  wire::TBytes block = r.items.at(1);
  // The Blowfish key is the 16-byte MD5 of the password string; the default is
  // DefaultEncryptPassword, while encrypted sessions pass their own.
  trelsa::TMD5Digest d = trelsa::MD5String(key);
  uint8_t k[16];
  trelsa::MD5DigestToBytes(d, k);
  trelsa::TBlowfishContext ctx;
  trelsa::BlowfishInit(ctx, k, 16, nullptr);
  trelsa::BlowfishDecryptBuffer(ctx, block.data(), block.size());
  // Deciphered layout: a length byte u, u bytes of user, a length byte p at 1+u, then p bytes of
  // password. For Admino and pw, u is 6, the byte at index 7 is 2, and the password is bytes 8 and
  // 9.
  const size_t u = block[0];
  const size_t p = block[1 + u];
  return {std::string(block.begin() + 1, block.begin() + 1 + long(u)),
          std::string(block.begin() + 2 + long(u), block.begin() + 2 + long(u + p))};
}

// The last request of that code the server received (recorded before it was answered).
TRequest Last(TServer& server, uint16_t code) {
  // Later matches overwrite earlier ones, so the last of that code wins.
  TRequest found;
  for (const TRequest& r : server.Requests())
    if (r.code == code) found = r;
  EXPECT_EQ(found.code, code) << "no request " << code;
  return found;
}

using testsupport::CodeOf;

class RemoteSessionTest : public ComponentsTest {
 protected:
  // Builds an inactive remote session named R; callers activate it. The default user and password
  // are what the LoginOf checks expect.
  std::unique_ptr<TTRELSASession> Remote(int port, const std::string& user = "Admino",
                                         const std::string& password = "pw") {
    auto s = std::make_unique<TTRELSASession>(nullptr);
    s->SetSessionName("R");
    s->SetSessionType(stRemote);
    s->SetRemotePort(port);
    s->SetRemoteUser(user);
    s->SetRemotePassword(password);
    return s;
  }
  // Counts the engine's data sessions; 1 after a test means only the default session's remains and
  // no remote one leaked.
  size_t CoreSessions() { return Instance().GetHandle().GetDataSessionCount(); }
};

TEST_F(RemoteSessionTest, ActivationConnectsLogsInAndSendsTheSettingsThenLogsOut) {
  TServer server({[&](TConnection& c) {
    Attach(c);
    Detach(c);
  }});
  std::vector<std::pair<int, int>> traced;  // event type, request code; outlives the session
  std::vector<std::string> log;
  auto s = Remote(server.Port());
  s->SetLockRetryCount(9);
  s->SetLockWaitTime(250);
  s->SetProgressSteps(4);
  s->SetRemoteTrace(true);
  // The trace handler records each event's type and request code.
  s->OnRemoteTrace = [&](TTRELSASession* sender, const TTraceRecord& r) {
    EXPECT_EQ(sender, s.get());
    traced.emplace_back(r.EventType, r.RemoteRequestID);
  };
  s->OnStartup = [&](TTRELSASession*) { log.push_back("startup"); };
  s->OnShutdown = [&](TTRELSASession*) { log.push_back("shutdown"); };

  EXPECT_EQ(s->GetCurrentRemoteID(), 0);
  EXPECT_EQ(s->GetCurrentRemoteUser(), "");
  s->SetActive(true);
  ASSERT_TRUE(s->GetActive());
  // Activating a remote session activates the default session as well.
  EXPECT_TRUE(GetDefaultSession()->GetActive());
  EXPECT_EQ(s->GetCurrentRemoteID(), 7);
  EXPECT_EQ(s->GetCurrentRemoteUser(), "Admino");
  EXPECT_EQ(s->GetRemoteEngineVersion(), "4.35 Build 4");
  EXPECT_EQ(s->GetHandle()->GetName(), "R_-1");
  EXPECT_TRUE(s->GetHandle()->GetLoggedIn());

  // The three requests as the server recorded them.
  const TRequest connect = Last(server, 0), login = Last(server, 20), params = Last(server, 40);
  // The handshake says "clear"; the login carries the component's user and password.
  ASSERT_EQ(connect.items.size(), 4u);
  EXPECT_EQ(connect.items[1], wire::TBytes{0});
  EXPECT_EQ(LoginOf(login), std::make_pair(std::string("Admino"), std::string("pw")));
  // Request 40 carries the settings pushed before the connection.
  ASSERT_EQ(params.items.size(), 6u);
  // Items 2, 3 and 5 carry the retry count 9, the wait time 250 and the progress steps 4 set
  // above; 3 and 5 are read as 16-bit values.
  EXPECT_EQ(params.items[2], wire::TBytes{9});
  EXPECT_EQ(params.U16(3), 250);
  EXPECT_EQ(params.U16(5), 4);
  // The trace hook is in place once connected: the login and the settings went through it.
  std::vector<std::pair<int, int>> expectTraced{{teRequest, 20}, {teReply, 0}, {teRequest, 40}, {teReply, 0}};
  // Only the first four entries are compared; further entries, such as the logout's, may follow.
  ASSERT_GE(traced.size(), expectTraced.size());
  const std::vector<std::pair<int, int>> firstTraced(traced.begin(), traced.begin() + 4);
  EXPECT_EQ(firstTraced, expectTraced);

  // Deactivation sends the logout and resets the remote ID; startup and shutdown have each run
  // once.
  s->SetActive(false);
  EXPECT_FALSE(s->GetActive());
  EXPECT_EQ(s->GetCurrentRemoteID(), 0);
  ASSERT_TRUE(server.WaitScriptsDone());
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 40, 30}));
  EXPECT_EQ(log, (std::vector<std::string>{"startup", "shutdown"}));
  EXPECT_EQ(CoreSessions(), 1u);  // Default's
}

TEST_F(RemoteSessionTest, EncryptedSessionUsesTheComponentsCipherPassword) {
  // The cipher password shared by the session and the script.
  constexpr const char* key = "quvemb7395";
  TServer server({[&](TConnection& c) {
    TRequest connect = c.Handshake();
    // Item 1 of the handshake is 1 with encryption on, where the clear handshake sends 0.
    EXPECT_EQ(connect.items.at(1), wire::TBytes{1});
    // Set before the login is read, so the script deciphers it with this key.
    c.cipherPassword = key;
    c.Expect(20);
    c.Answer(0);
    AnswerParams(c);
    Detach(c);
  }});
  auto s = Remote(server.Port());
  s->SetRemoteEncryption(true);
  s->SetRemoteEncryptionPassword(key);
  s->SetActive(true);
  // Deciphering with the same key recovers the user, so the login used the component's password,
  // not the default.
  EXPECT_EQ(LoginOf(Last(server, 20), key).first, "Admino");
  s->SetActive(false);
  EXPECT_TRUE(server.WaitScriptsDone());
}

// What the login event does with the core's question, and what the activation makes of it.
TEST_F(RemoteSessionTest, LoginEventAnswers) {
  struct TCase {
    const char* name;
    std::string user, password;      // the component's settings
    bool refuseFirst;                // the server refuses the first login with 11287
    bool handlerContinues;           // the event's answer
    bool handlerThrows;
    std::vector<uint16_t> codes;     // what the server receives
    uint16_t error;                  // the activation's engine error, 0 for none
    int asked;                       // how often the event runs
  };
  const std::vector<TCase> cases = {
      {"empty user asks, the event fills it in", "", "", false, true, false, {0, 20, 40, 30}, 0, 1},
      {"given values need no question", "Admino", "pw", false, true, false, {0, 20, 40, 30}, 0, 0},
      {"refused login asks again with empty values", "Bad", "x", true, true, false, {0, 20, 20, 40, 30}, 0, 1},
      {"the event says stop", "", "", false, false, false, {0}, kInvalidLogin, 1},
      {"the event raises", "", "", false, true, true, {0}, 0, 1},
  };
  // A fresh server per case; the script answers logins, refusing the first when asked, answers
  // settings, and stops at the logout, so it fits any number of logins.
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    TServer server({[&](TConnection& c) {
      c.Handshake();
      TRequest r;
      int logins = 0;
      while (c.Read(r)) {
        if (r.code == 20) {
          ++logins;
          c.Answer(k.refuseFirst && logins == 1 ? kInvalidLogin : 0);
        } else if (r.code == 40) {
          c.Answer(0);
        } else if (r.code == 30) {
          break;
        }
      }
    }});
    auto s = Remote(server.Port(), k.user, k.password);
    std::vector<std::pair<std::string, std::string>> seen;
    // The event checks it is called with cont true, records what it was given, fills in Admino and
    // pw, then sets cont or throws as the case says.
    s->OnRemoteLogin = [&](TTRELSASession* sender, std::string& user, std::string& password, bool& cont) {
      EXPECT_EQ(sender, s.get());
      EXPECT_TRUE(cont);
      seen.emplace_back(user, password);
      user = "Admino";
      password = "pw";
      cont = k.handlerContinues;
      if (k.handlerThrows) throw std::runtime_error("no login today");
    };
    // An exception from the event passes out of SetActive and through CodeOf as the runtime_error
    // itself, so code stays 0.
    bool threwOther = false;
    uint16_t code = 0;
    try {
      code = CodeOf([&] { s->SetActive(true); });
    } catch (const std::runtime_error&) {
      threwOther = true;
    }
    EXPECT_EQ(code, k.error);
    EXPECT_EQ(threwOther, k.handlerThrows);
    EXPECT_EQ(int(seen.size()), k.asked);
    // Each question carries empty values, even the one after a refused login with Bad and x given.
    for (const auto& question : seen) EXPECT_EQ(question, std::make_pair(std::string(), std::string()));
    const bool ok = k.error == 0 && !k.handlerThrows;
    EXPECT_EQ(s->GetActive(), ok);
    // What the event typed is what the core session holds afterwards.
    if (ok) {
      EXPECT_EQ(s->GetCurrentRemoteUser(), "Admino");
    }
    // Deactivation after a failed activation must leave only the default core session.
    s->SetActive(false);
    EXPECT_EQ(CoreSessions(), 1u);
    // Stop ends the server before its codes are compared, since in the failing cases no logout
    // ends the script.
    server.Stop();
    EXPECT_EQ(server.Codes(), k.codes);
    if (ok) {
      EXPECT_EQ(LoginOf(Last(server, 20)), std::make_pair(std::string("Admino"), std::string("pw")));
    }
  }
}

TEST_F(RemoteSessionTest, FailedActivationLeavesTheComponentInactiveAndRetryable) {
  // First connection: the login is refused for good; second: all goes well.
  TServer server({[&](TConnection& c) {
                    c.Handshake();
                    c.Expect(20);
                    // The login is refused; the second script serves the retry.
                    c.Answer(kInvalidLogin);
                    c.WaitClosed();
                  },
                  [&](TConnection& c) {
                    Attach(c);
                    Detach(c);
                  }});
  int asked = 0;
  std::vector<std::string> log;
  auto s = Remote(server.Port());
  // The event declines, so the refused login ends the activation.
  s->OnRemoteLogin = [&](TTRELSASession*, std::string&, std::string&, bool& cont) {
    ++asked;
    cont = false;
  };
  s->OnShutdown = [&](TTRELSASession*) { log.push_back("shutdown"); };
  EXPECT_EQ(CodeOf([&] { s->SetActive(true); }), kInvalidLogin);
  EXPECT_FALSE(s->GetActive());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(log, std::vector<std::string>{"shutdown"});  // undone through the deactivation
  EXPECT_EQ(CoreSessions(), 1u);
  // Settings frozen while active are free again.
  s->SetRemoteUser("Other");
  s->SetRemoteUser("Admino");

  s->SetActive(true);
  EXPECT_TRUE(s->GetActive());
  // asked stays 1: the retry had a user and password, so nothing was asked.
  EXPECT_EQ(asked, 1);
  s->SetActive(false);
  EXPECT_TRUE(server.WaitScriptsDone());
  // Each attempt opened its own connection, beginning with its own handshake.
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 0, 20, 40, 30}));
}

TEST_F(RemoteSessionTest, RefusedSessionSettingsLogOutAgain) {
  TServer server({[&](TConnection& c) {
    c.Handshake();
    c.Expect(20);
    c.Answer(0);
    c.Expect(40);
    // The settings request is refused; the activation reports 11289, and the client still logs out
    // before closing.
    c.AnswerError(11289, "Not allowed");
    Detach(c);
  }});
  auto s = Remote(server.Port());
  EXPECT_EQ(CodeOf([&] { s->SetActive(true); }), 11289);
  EXPECT_FALSE(s->GetActive());
  EXPECT_EQ(CoreSessions(), 1u);
  ASSERT_TRUE(server.WaitScriptsDone());
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 40, 30}));
}

TEST_F(RemoteSessionTest, RefusedConnectionIsAnEngineErrorAndCanBeRetried) {
  int port = 0;
  {
    // The probe takes a free port and is destroyed at the block's end, so connecting there is
    // refused.
    TServer probe({});
    port = probe.Port();
  }  // nothing listens there any more
  auto s = Remote(port);
  s->SetRemoteTimeout(60);
  EXPECT_NE(CodeOf([&] { s->SetActive(true); }), 0);
  EXPECT_FALSE(s->GetActive());
  EXPECT_EQ(CoreSessions(), 1u);
  // A second activation fails the same way instead of finding a half-made session.
  EXPECT_NE(CodeOf([&] { s->SetActive(true); }), 0);
  EXPECT_FALSE(s->GetActive());
}

TEST_F(RemoteSessionTest, ServerEngineCannotActivateARemoteSession) {
  TServer server({});
  // With the server engine type, SetActive raises before connecting: the server sees no connection
  // and the engine stays inactive.
  Instance().SetEngineType(etServer);
  auto s = Remote(server.Port());
  try {
    s->SetActive(true);
    ADD_FAILURE() << "activated";
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot activate a remote session with the server engine");
  }
  EXPECT_FALSE(s->GetActive());
  EXPECT_FALSE(Instance().GetActive());
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(RemoteSessionTest, SettingRulesWhileConnected) {
  TServer server({[&](TConnection& c) {
    Attach(c);
    AnswerParams(c);  // a changed lock setting goes out at once
    Detach(c);
  }});
  auto s = Remote(server.Port());
  // Values below the floors are raised: timeout 10 reads back as 60 and ping interval 5 as 30, in
  // the component and later in the core session.
  s->SetRemoteTimeout(10);
  s->SetRemotePingInterval(5);
  EXPECT_EQ(s->GetRemoteTimeout(), 60);
  EXPECT_EQ(s->GetRemotePingInterval(), 30);
  s->SetActive(true);
  TDataSession* core = s->GetHandle();
  EXPECT_EQ(core->GetTimeOut(), 60);
  EXPECT_EQ(core->GetPingInterval(), 30);
  // The core session took the address and, with encryption off, the default encrypt password.
  EXPECT_EQ(core->GetAddress(), "127.0.0.1");
  EXPECT_EQ(core->GetEncryptPassword(), DefaultEncryptPassword);

  // Settings fixed at activation: the same value passes, another raises and is not stored.
  struct TFrozen {
    const char* name;
    std::function<void(TTRELSASession&)> same, other;
  };
  const std::vector<TFrozen> frozen = {
      {"SessionType", [](TTRELSASession& x) { x.SetSessionType(stRemote); },
       [](TTRELSASession& x) { x.SetSessionType(stLocal); }},
      {"RemoteEncryption", [](TTRELSASession& x) { x.SetRemoteEncryption(false); },
       [](TTRELSASession& x) { x.SetRemoteEncryption(true); }},
      {"RemoteEncryptionPassword", [](TTRELSASession& x) { x.SetRemoteEncryptionPassword(DefaultEncryptPassword); },
       [](TTRELSASession& x) { x.SetRemoteEncryptionPassword("other"); }},
      {"RemoteHost", [](TTRELSASession& x) { x.SetRemoteHost(""); },
       [](TTRELSASession& x) { x.SetRemoteHost("elsewhere"); }},
      {"RemoteAddress", [](TTRELSASession& x) { x.SetRemoteAddress("127.0.0.1"); },
       [](TTRELSASession& x) { x.SetRemoteAddress("10.0.0.1"); }},
      {"RemotePort", [&](TTRELSASession& x) { x.SetRemotePort(server.Port()); },
       [](TTRELSASession& x) { x.SetRemotePort(1); }},
      {"RemoteService", [](TTRELSASession& x) { x.SetRemoteService(""); },
       [](TTRELSASession& x) { x.SetRemoteService("trelsa"); }},
      {"RemoteUser", [](TTRELSASession& x) { x.SetRemoteUser("Admino"); },
       [](TTRELSASession& x) { x.SetRemoteUser("Other"); }},
      {"RemotePassword", [](TTRELSASession& x) { x.SetRemotePassword("pw"); },
       [](TTRELSASession& x) { x.SetRemotePassword("other"); }},
  };
  for (const TFrozen& f : frozen) {
    SCOPED_TRACE(f.name);
    EXPECT_NO_THROW(f.same(*s));
    try {
      f.other(*s);
      ADD_FAILURE() << "stored while active";
    } catch (const db::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation on an active session");
    }
  }
  EXPECT_EQ(s->GetRemoteUser(), "Admino");
  EXPECT_EQ(s->GetRemoteHost(), "");

  // Live settings reach the core session at once.
  s->SetRemoteCompression(6);
  EXPECT_EQ(core->GetCompression(), 6);
  s->SetRemoteTrace(true);
  EXPECT_TRUE(core->GetTracing());
  s->SetRemoteTimeout(20);
  EXPECT_EQ(core->GetTimeOut(), 60);
  s->SetRemoteTimeout(500);
  EXPECT_EQ(core->GetTimeOut(), 500);
  s->SetRemotePingInterval(45);
  EXPECT_EQ(core->GetPingInterval(), 45);
  s->SetRemoteCompression(0);
  // A changed lock wait time sends a new settings request at once; the script's extra AnswerParams
  // answers it, and its item 3 reads 333.
  s->SetLockWaitTime(333);
  EXPECT_EQ(Last(server, 40).U16(3), 333);
  s->SetActive(false);
  EXPECT_TRUE(server.WaitScriptsDone());
}

TEST_F(RemoteSessionTest, DeactivationSwallowsALostServer) {
  TServer server({[&](TConnection& c) {
    Attach(c);
    // The server drops the connection right after attaching; the later logout finds nobody, and
    // SetActive(false) must not raise.
    c.Close();
  }});
  auto s = Remote(server.Port());
  s->SetActive(true);
  ASSERT_TRUE(server.WaitScriptsDone());
  EXPECT_NO_THROW(s->SetActive(false));
  EXPECT_FALSE(s->GetActive());
  EXPECT_EQ(CoreSessions(), 1u);
}

TEST_F(RemoteSessionTest, InactiveSessionRefusesRemoteOperations) {
  // Port 12005 is never contacted: every call is refused because the session is inactive.
  auto s = Remote(12005);
  rtl::TStringList list;
  std::string a, b;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"GetRemoteDatabaseNames", [&] { s->GetRemoteDatabaseNames(list); }},
      {"GetRemoteDatabase", [&] { s->GetRemoteDatabase("MAIN", a, b); }},
      {"GetRemoteLogCount", [&] { s->GetRemoteLogCount(); }},
      {"GetRemoteEngineVersion", [&] { s->GetRemoteEngineVersion(); }},
      {"CallRemoteProcedure", [&] { s->CallRemoteProcedure("P"); }},
      {"RemoveAllRemoteMemoryTables", [&] { s->RemoveAllRemoteMemoryTables(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const db::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation on an inactive session");
    }
  }
  EXPECT_FALSE(s->GetActive());
}

// A name-list body: a 32-bit count, then each name as a string.
wire::TBody Names(std::initializer_list<const char*> names) {
  wire::TBody b;
  b.I32(int32_t(names.size()));
  for (const char* n : names) b.Str(n);
  return b;
}

// The import's start-up: the database names, then each one's description and path.
TEST_F(RemoteSessionTest, DatabaseListingWithDescriptions) {
  std::vector<std::string> asked;
  TServer server({[&](TConnection& c) {
    Attach(c);
    // 900 asks for the database names; each 940 asks for one database's description and path.
    c.Expect(900);
    c.Answer(0, Names({"MAIN", "ARCHIVE"}));
    for (int i = 0; i < 2; ++i) {
      TRequest r = c.Expect(940);
      asked.push_back(r.Str(0));
      c.Answer(0, wire::TBody().Str("About " + r.Str(0)).Str("/srv/" + r.Str(0)));
    }
    c.Expect(940);
    c.AnswerError(11294, "Database does not exist");
    Detach(c);
  }});
  auto s = Remote(server.Port());
  s->SetActive(true);
  rtl::TStringList names;
  // The stale entry shows the list is cleared before it is filled.
  names.Add("stale");
  s->GetRemoteDatabaseNames(names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], "MAIN");
  EXPECT_EQ(names[1], "ARCHIVE");
  for (int i = 0; i < names.Count(); ++i) {
    std::string description, path;
    s->GetRemoteDatabase(names[i], description, path);
    EXPECT_EQ(description, "About " + names[i]);
    EXPECT_EQ(path, "/srv/" + names[i]);
  }
  std::string description = "kept", path = "kept";
  // Error 11294 reaches the caller, and the output strings keep their old values.
  EXPECT_EQ(CodeOf([&] { s->GetRemoteDatabase("GONE", description, path); }), 11294);
  EXPECT_EQ(description, "kept");
  // A refused request leaves the session active.
  EXPECT_TRUE(s->GetActive());
  s->SetActive(false);
  EXPECT_TRUE(server.WaitScriptsDone());
  EXPECT_EQ(asked, (std::vector<std::string>{"MAIN", "ARCHIVE"}));
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 40, 900, 940, 940, 940, 30}));
}

TEST_F(RemoteSessionTest, AdministrationConvertsRightsAndEventDays) {
  TRequest addEvent;
  TServer server({[&](TConnection& c) {
    Attach(c);
    // 990 reads a user's rights; the server answers 3, which the client turns into Read plus
    // Insert.
    TRequest r = c.Expect(990);
    EXPECT_EQ(r.Str(0), "MAIN");
    EXPECT_EQ(r.Str(1), "clerk");
    c.Answer(0, wire::TBody().I32(3));
    r = c.Expect(960);
    // 960 adds a user; the rights go out as the same mask of 1 shifted by each right that was
    // passed in.
    EXPECT_EQ(r.I32(2), (1 << drUpdate) | (1 << drRestore));
    c.Answer(0);
    addEvent = c.Expect(1010);
    c.Answer(0);
    Detach(c);
  }});
  auto s = Remote(server.Port());
  s->SetActive(true);
  TDatabaseRights rights = 0;
  s->GetRemoteDatabaseUser("MAIN", "clerk", rights);
  EXPECT_EQ(rights, (1 << drRead) | (1 << drInsert));
  s->AddRemoteDatabaseUser("MAIN", "clerk", TDatabaseRights((1 << drUpdate) | (1 << drRestore)));
  // Only day 1 is set, and item 8 of the request carries seven bytes with only index 1 set.
  TEventDays days{};
  days[1] = true;
  TEventMonths months{};
  months[11] = true;
  s->AddRemoteEvent("Nightly", "Backup", rtMonthly, 45000, 46000, 0.5, 0.75, 15, days, mdLastDayOfWeek, wdSunday,
                    months);
  s->SetActive(false);
  ASSERT_TRUE(server.WaitScriptsDone());
  // The add-event request has twelve items: the name first, the repeat type at item 2, one byte
  // per week day at item 8.
  ASSERT_EQ(addEvent.items.size(), 12u);
  EXPECT_EQ(addEvent.Str(0), "Nightly");
  EXPECT_EQ(addEvent.items[2], wire::TBytes{rtMonthly});
  EXPECT_EQ(addEvent.items[9], wire::TBytes{36});
  EXPECT_EQ(addEvent.items[10], wire::TBytes{1});
  EXPECT_EQ(addEvent.items[8], (wire::TBytes{0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(RemoteSessionTest, LostConnectionAsksTheReconnectEvent) {
  TServer server({[&](TConnection& c) {
    Attach(c);
    // 41 comes from RemoveAllRemoteMemoryTables and is answered; the following 900 finds the
    // connection closed.
    c.Expect(41);
    c.Answer(0);
    c.Expect(900);
    c.Close();
  }});
  int asked = 0;
  auto s = Remote(server.Port());
  // The reconnect event runs once and declines, so GetRemoteDatabaseNames fails with an engine
  // code instead of reconnecting.
  s->OnRemoteReconnect = [&](TTRELSASession* sender, bool& cont, bool&) {
    EXPECT_EQ(sender, s.get());
    ++asked;
    cont = false;
  };
  s->SetActive(true);
  s->RemoveAllRemoteMemoryTables();
  rtl::TStringList names;
  EXPECT_NE(CodeOf([&] { s->GetRemoteDatabaseNames(names); }), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_NO_THROW(s->SetActive(false));
  EXPECT_TRUE(server.WaitScriptsDone());
  // No logout reached the server since the connection was gone, and deactivation still did not
  // raise.
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 40, 41, 900}));
}

// ---- Remote procedures ----

// A parameter definition of the wire, written from the field definition layout.
wire::TBytes Definition(const std::string& name, uint8_t type, uint8_t subType, uint16_t dataSize, uint16_t offset) {
  // A 768-byte zero-filled definition: the name's length at byte 2 and its bytes from 3, the type
  // at 164, the subtype at 165, the data size at 169 and 170 and the offset at 172 and 173, each
  // low byte first.
  wire::TBytes d(768, 0);
  d[0] = 1;
  d[2] = uint8_t(name.size());
  std::memcpy(d.data() + 3, name.data(), name.size());
  d[164] = type;
  d[165] = subType;
  d[169] = uint8_t(dataSize);
  d[170] = uint8_t(dataSize >> 8);
  d[172] = uint8_t(offset);
  d[173] = uint8_t(offset >> 8);
  return d;
}
// Reads a definition's name back through its length byte.
std::string NameOf(const wire::TBytes& d) { return std::string(d.begin() + 3, d.begin() + 3 + d[2]); }

TEST_F(RemoteSessionTest, RemoteProcedureRoundTrip) {
  const std::string memo(600, 'm');
  TServer server({[&](TConnection& c) {
    Attach(c);
    // The call's answer holds a parameter count of 2, two definitions, then the values.
    c.Expect(1251);
    wire::TBody b;
    b.U16(2);
    // Result is type 6 with 4 bytes, Note type 3 subtype 22 with 8 bytes at offset 5; the client
    // reads these as integer and memo, the codes it sends for N and M.
    const wire::TBytes r = Definition("Result", 6, 0, 4, 0), t = Definition("Note", 3, 22, 8, 5);
    b.Raw(r.data(), r.size()).Raw(t.data(), t.size());
    // Result's value is a 1 followed by 42 in four bytes, low first; the leading 1 marks a value
    // present, as Z's NULL item starts with 0. Note's slot starts with 1 and then 5, the length of
    // "hello", which follows as a string.
    const uint8_t value[5] = {1, 42, 0, 0, 0};
    const uint8_t slot[9] = {1, 5, 0, 0, 0, 0, 0, 0, 0};
    b.Raw(value, 5).Raw(slot, 9).Str("hello");
    c.Answer(0, b);
    Detach(c);
  }});
  auto s = Remote(server.Port());
  s->SetActive(true);
  // Four parameters: an integer, a string, a 600-byte memo and a cleared integer.
  s->GetRemoteParams().CreateParam(db::ftInteger, "N")->SetAsInteger(41);
  s->GetRemoteParams().CreateParam(db::ftString, "S")->SetAsString("abc");
  s->GetRemoteParams().CreateParam(db::ftMemo, "M")->SetAsMemo(memo);
  s->GetRemoteParams().CreateParam(db::ftInteger, "Z")->Clear();
  s->CallRemoteProcedure("Calc");
  const TRequest call = Last(server, 1251);

  // What went out: the name, the count, the definitions, then each value.
  ASSERT_EQ(call.items.size(), 2u + 4u + 5u);
  EXPECT_EQ(call.Str(0), "Calc");
  EXPECT_EQ(call.U16(1), 4);
  EXPECT_EQ(NameOf(call.items[2]), "N");
  EXPECT_EQ(call.items[2][164], 6);
  EXPECT_EQ(NameOf(call.items[4]), "M");
  EXPECT_EQ(call.items[4][164], 3);
  EXPECT_EQ(call.items[4][165], 22);
  // N's value is 1 then 41, low byte first; S's is 1, the bytes and a closing 0.
  EXPECT_EQ(call.items[6], (wire::TBytes{1, 41, 0, 0, 0}));
  EXPECT_EQ(call.items[7], (wire::TBytes{1, 'a', 'b', 'c', 0}));
  EXPECT_EQ(call.items[8], (wire::TBytes{1, 0x58, 0x02, 0, 0, 0, 0, 0, 0}));  // 600, no pointer
  EXPECT_EQ(call.items[9], wire::TBytes(memo.begin(), memo.end()));
  EXPECT_EQ(call.items[10][0], 0);  // NULL

  // What came back replaces the parameters.
  TTRELSAParams& p = s->GetRemoteParams();
  ASSERT_EQ(p.GetCount(), 2);
  EXPECT_EQ(s->RemoteParamByName("Result")->GetAsInteger(), 42);
  EXPECT_EQ(s->RemoteParamByName("Note")->GetDataType(), db::ftMemo);
  EXPECT_EQ(s->RemoteParamByName("Note")->GetAsString(), "hello");
  // N is gone: the returned definitions replace the list instead of merging with it.
  EXPECT_EQ(p.FindParam("N"), nullptr);
  s->SetActive(false);
  EXPECT_TRUE(server.WaitScriptsDone());
}

TEST_F(RemoteSessionTest, RemoteProcedureLimitsAreCheckedBeforeSending) {
  TServer server({[&](TConnection& c) {
    Attach(c);
    // Building a thousand parameters takes a while under the sanitizers.
    TRequest r;
    // A long read wait because building the parameters is slow; a single call is expected, since
    // both oversized cases must fail in the client.
    EXPECT_TRUE(c.Read(r, 120000));
    EXPECT_EQ(r.code, 1251);
    c.Answer(0, wire::TBody().U16(0));
    Detach(c);
  }});
  auto s = Remote(server.Port());
  s->SetActive(true);
  TTRELSAParams& p = s->GetRemoteParams();
  struct TCase {
    const char* name;
    int count;
    size_t length;  // of each string value
  };
  // 1,024 parameters are one too many; 140 strings of 500 bytes make 70,000 bytes, too large. Both
  // raise before anything is sent.
  for (const TCase& k : {TCase{"1,024 parameters", 1024, 1}, TCase{"70,000 bytes", 140, 500}}) {
    SCOPED_TRACE(k.name);
    p.Clear();
    for (int i = 0; i < k.count; ++i)
      p.CreateParam(db::ftString, "P" + std::to_string(i))->SetAsString(std::string(k.length, 'x'));
    EXPECT_THROW(s->CallRemoteProcedure("Big"), db::EDatabaseError);
    EXPECT_EQ(p.GetCount(), k.count);  // nothing replaced
  }
  p.Clear();
  // 1023 integers pass both checks and are sent; the answer's count of 0 empties the list.
  for (int i = 0; i < 1023; ++i) p.CreateParam(db::ftInteger, "P" + std::to_string(i))->SetAsInteger(i);
  s->CallRemoteProcedure("Big");
  EXPECT_EQ(p.GetCount(), 0);
  s->SetActive(false);
  ASSERT_TRUE(server.WaitScriptsDone());
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 40, 1251, 30}));
  const TRequest call = Last(server, 1251);
  EXPECT_EQ(call.U16(1), 1023);
  // Two items for the name and count, then a definition and a value for each of the 1023
  // parameters.
  EXPECT_EQ(call.items.size(), 2u + 2u * 1023u);
}

TEST_F(RemoteSessionTest, SendProcedureProgressDoesNothingInAClient) {
  TServer server({[&](TConnection& c) {
    Attach(c);
    Detach(c);
  }});
  auto s = Remote(server.Port());
  s->SetActive(true);
  bool abort = true;
  // In a client the call leaves abort as it was, true or false, and sends no request.
  s->SendProcedureProgress("half", 50, abort);
  EXPECT_TRUE(abort);
  abort = false;
  s->SendProcedureProgress("half", 50, abort);
  EXPECT_FALSE(abort);
  s->SetActive(false);
  EXPECT_TRUE(server.WaitScriptsDone());
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 40, 30}));
}

// A database component of a remote session opens the server's database by its server-side name.
TEST_F(RemoteSessionTest, RemoteDatabaseOpensThroughTheSession) {
  TRequest open, close;
  TServer server({[&](TConnection& c) {
    Attach(c);
    open = c.Expect(60);
    // The open answer gives the remote ID 77 and a zero byte; the close sends that ID back in item
    // 0.
    c.Answer(0, wire::TBody().I32(77).U8(0));
    close = c.Expect(70);
    c.Answer(0);
    Detach(c);
  }});
  auto s = Remote(server.Port());
  auto d = std::make_unique<TTRELSADatabase>(nullptr);
  d->SetSessionName("R");
  d->SetDatabaseName("Dest");
  d->SetRemoteDatabase("MAIN");
  // Opening a database whose session name is R activates that session first, then sends the open
  // with the server-side name MAIN.
  d->Open();
  EXPECT_TRUE(s->GetActive());
  ASSERT_NE(d->GetHandle(), nullptr);
  EXPECT_EQ(d->GetHandle()->GetRemoteID(), 77);
  s->SetActive(false);  // closes the database first, then logs out
  EXPECT_FALSE(d->GetConnected());
  ASSERT_TRUE(server.WaitScriptsDone());
  EXPECT_EQ(open.Str(0), "MAIN");
  EXPECT_EQ(close.I32(0), 77);
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 40, 60, 70, 30}));
}

}  // namespace
}  // namespace trelsa::components

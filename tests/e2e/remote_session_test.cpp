// The engine's remote sessions against a real server on loopback: each remote operation beside
// the same operation done locally on the server's side, logins, encryption, reconnects and
// server procedures.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "engine/core/remote/requestcodes.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/server/config.h"
#include "engine/server/mainserver.h"
#include "tests/support/error_code.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace trelsa;

using testsupport::CodeOf;

// Polls the predicate every 5 ms and gives up after 20 seconds, returning false; server-side
// counts change on the server's own threads after the client call has returned, so the tests wait
// on them through this instead of reading them once.
bool Eventually(const std::function<bool()>& Predicate) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Predicate()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The server procedure the server's application offers: "Echo" answers its parameters back.
bool EchoProcedure(void*, IEngineSession*, TServerProcedureArgs& Args) {
  // Only "Echo" copies its parameters into the results; any other name leaves the results as they
  // were, and every call returns true.
  if (Args.ProcedureName == "Echo") *Args.Results = *Args.Params;
  return true;
}

// The constructor prepares the server-side engine and configuration only, and Start must run
// before Client because Client reads Port.
class RemoteSessionTest : public ::testing::Test {
 protected:
  RemoteSessionTest() {
    TDataEngine& engine = FScope.Engine();
    engine.SetIsServer(true);
    engine.SetDataServerFactory([](TDataEngine&, const TServerSettings&) { return std::make_unique<IDataServer>(); });
    RegisterDataSessionFactory(engine);
    engine.Initialize("trelsa.lck");
    SetTableFileKinds(nullptr);
    engine.SetServerProcedureCallback(nullptr, EchoProcedure);
    Config = std::make_unique<TConfiguration>(engine);
    Config->SetDefault();
    bool dirError = false;
    // "Hidden" gets no database user entry for bob, so opening it remotely is refused with
    // TRELSA_REMOTENODB.
    Config->AddDatabase("Main", "OVX: Orvex Data", Temp.File("main"), dirError);
    Config->AddDatabase("Hidden", "", Temp.File("hidden"), dirError);
    Config->AddUser("bob", "secret", "", false, 100);
    // Bob holds only the read and insert bits on "Main"; the test of opened databases compares the
    // server's rights with this same value.
    Config->AddDatabaseUser("Main", "bob", RightBit(trelsa::drRead) | RightBit(trelsa::drInsert));
    Config->AddProcedure("Echo", "");
    // Only "Echo" grants bob prExecute; a procedure added later without an entry, such as "Other",
    // is refused.
    Config->AddProcedureUser("Echo", "bob", RightBit(trelsa::prExecute));
    // A short time-out, below what the administration would allow, keeps the tests quick.
    TServerConfig s;
    Config->GetServer(s);
    s.Timeout = 5;
    Config->ModifyServer(s);
    Config->CheckTemporaryDirectory();
  }
  // Clients log out first so their server sessions end, then the server is reset before the
  // configuration it was built with, and the engine is reset last.
  ~RemoteSessionTest() override {
    for (auto& c : Clients) c->Session->Logout();
    Clients.clear();
    Server.reset();
    Config.reset();
    FScope.Engine().Reset();
  }

  void Start(TMainPortSettings Settings = {}) {
    Settings.ServerName = "E2ESERVER";
    Settings.ServerDescription = "End to end";
    Server = std::make_unique<TMainPortServer>(FScope.Engine(), *Config, std::move(Settings));
    // Port 0 asks the system for a free port; Start returns the bound port, which Client then
    // gives each session.
    Port = Server->Start("127.0.0.1", 0);
  }

  // A remote session of its own client engine, as another process would have.
  TDataSession& Client(const std::string& User = "bob", const std::string& Password = "secret",
                       bool Encrypted = false) {
    // Each client has an engine object of its own, as another process would.
    auto c = std::make_unique<TClient>();
    // Engine is declared before Session in TClient, so the session is destroyed before the engine
    // it was built on.
    c->Session = std::make_unique<TDataSession>(c->Engine);
    TDataSession& s = *c->Session;
    s.SetAddress("127.0.0.1");
    s.SetPort(Port);
    s.SetIsEncrypted(Encrypted);
    s.SetUserName(User);
    s.SetPassword(Password);
    s.SetTimeOut(5);
    s.SetIsRemote(true);
    Clients.push_back(std::move(c));
    return s;
  }

  struct TClient {
    TDataEngine Engine;
    std::unique_ptr<TDataSession> Session;
  };

  TEngineInstanceScope FScope;
  testsupport::TempDir Temp;
  std::unique_ptr<TConfiguration> Config;
  std::unique_ptr<TMainPortServer> Server;
  std::vector<std::unique_ptr<TClient>> Clients;
  int Port = 0;
};

// Every remote answer equals what the server's own configuration says for that user.
TEST_F(RemoteSessionTest, RemoteAnswersEqualTheServersOwn) {
  Start();
  TDataSession& s = Client();
  s.Connect();
  s.Login();
  struct TCase {
    const char* Name;
    std::function<std::string()> Remote;
    std::function<std::string()> Local;
  };
  // Each entry gets a trailing ";" so the joined text compares order and count as well as names.
  auto joined = [](const rtl::TStringList& l) {
    std::string text;
    for (int i = 0; i < l.Count(); ++i) text += l[i] + ";";
    return text;
  };
  // Each case pairs a remote request with the same question asked directly of the server's
  // configuration or server object.
  const TCase cases[] = {
      {"database names",
       [&] {
         rtl::TStringList l;
         s.GetRemoteDatabaseNames(l);
         return joined(l);
       },
       [&] {
         rtl::TStringList l;
         Config->GetDatabaseList("bob", true, l);
         return joined(l);
       }},
      {"procedure names",
       [&] {
         rtl::TStringList l;
         s.GetRemoteProcedureNames(l);
         return joined(l);
       },
       [&] {
         rtl::TStringList l;
         Config->GetProcedureList("bob", true, l);
         return joined(l);
       }},
      {"own rights",
       [&] {
         int32_t r = 0;
         s.GetRemoteDatabaseUser("Main", "bob", r);
         return std::to_string(r);
       },
       [&] {
         int32_t r = 0;
         Config->GetDatabaseUser("Main", "bob", r);
         return std::to_string(r);
       }},
      {"server name", [&] { return s.GetRemoteServerName(); }, [&] { return Server->GetServerName(); }},
      {"server description", [&] { return s.GetRemoteServerDescription(); },
       [&] { return Server->GetServerDescription(); }},
      {"local time to the minute",
       [&] { return std::to_string(static_cast<int64_t>(s.GetRemoteDateTime() * 24 * 60)); },
       [&] { return std::to_string(static_cast<int64_t>(ServerLocalNow() * 24 * 60)); }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(k.Remote(), k.Local());
  }
  // What the user may not see or do is refused as the server refuses it.
  int32_t rights = 0;
  // "Admin" has no entry as a user of "Main", another user's password may not be changed, and
  // listing users is not a request bob may make.
  EXPECT_EQ(CodeOf([&] { s.GetRemoteDatabaseUser("Main", "Admin", rights); }), TRELSA_REMOTENODBUSER);
  EXPECT_EQ(CodeOf([&] { s.ModifyRemoteUserPassword("Admin", "x"); }), TRELSA_REMOTENOUSER);
  rtl::TStringList users;
  EXPECT_EQ(CodeOf([&] { s.GetRemoteUserNames(users); }), TRELSA_REMOTEINVREQUEST);
  // Bob may change his own password, and the new one is checked against the server's configuration
  // directly.
  s.ModifyRemoteUserPassword("bob", "changed");
  EXPECT_TRUE(Config->LoginUser("bob", "changed"));
}

TEST_F(RemoteSessionTest, DatabasesOpenByNameWithTheUsersRights) {
  Start();
  TDataSession& s = Client();
  s.Connect();
  s.Login();
  TDataDirectory* main = s.OpenDataDirectory("Main", std::string(), false, false, true);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(CodeOf([&] { s.OpenDataDirectory("Hidden", std::string(), false, false, true); }), TRELSA_REMOTENODB);
  // The server holds the database open for the session, with bob's rights.
  const int32_t expected = RightBit(trelsa::drRead) | RightBit(trelsa::drInsert);
  int32_t found = -1;
  TServerSessions& sessions = Server->GetSessions();
  // The session is looked up by id 1 because it is this server's only session; no assertion stands
  // between this and UnlockSession, so the lock is always released.
  TServerSession* session = sessions.AcquireServerSession(1, true);
  ASSERT_NE(session, nullptr);
  for (TDataDirectory* d : session->GetDataSession()->GetDataDirectories())
    if (d->GetName() == "Main") found = d->GetServerRights();
  sessions.UnlockSession(session);
  EXPECT_EQ(found, expected);
}

TEST_F(RemoteSessionTest, ServerProceduresRunThroughTheEnginesHook) {
  Start();
  TDataSession& s = Client();
  s.Connect();
  s.Login();
  TProcedureParams params;
  // A single integer field definition; Echo must hand back the definition count and the value
  // bytes unchanged.
  params.Definitions.resize(1);
  TFieldDefinition d;
  d.FieldNum = 1;
  d.FieldName = "n";
  d.DataType = ftInteger;
  d.DataSize = 4;
  d.EncodeTo(params.Definitions[0].data(), true);
  params.Values = {1, 7, 0, 0, 0};
  TProcedureParams results;
  s.CallRemoteProcedure("Echo", params, results);
  // Echo copied the parameters whole, so the results hold one definition and the same bytes.
  ASSERT_EQ(results.Count(), 1u);
  EXPECT_EQ(results.Values, params.Values);
  // Without prExecute: 11300.
  Config->AddProcedure("Other", "");
  // "Other" is added after login and has no procedure user, so bob lacks prExecute on it.
  EXPECT_EQ(CodeOf([&] { s.CallRemoteProcedure("Other", params, results); }), 11300);
}

TEST_F(RemoteSessionTest, LoginsAndConnectionsRefusedAsTheServerSays) {
  TMainPortSettings settings;
  // With EncryptedOnly set, the server refuses a plain connection before any login is tried.
  settings.EncryptedOnly = true;
  Start(settings);
  // Unencrypted: refused at connect.
  TDataSession& clear = Client();
  EXPECT_EQ(CodeOf([&] { clear.Connect(); }), TRELSA_REMOTEENCRYPTREQ);
  // Encrypted with the server's password: in; a wrong user password is an invalid login.
  TDataSession& good = Client("bob", "secret", true);
  good.Connect();
  good.Login();
  EXPECT_EQ(good.GetRemoteServerName(), "E2ESERVER");
  TDataSession& wrong = Client("bob", "nope", true);
  // Connecting succeeds with a wrong user password; only Login checks it, and afterwards the
  // session is not marked as logged in.
  wrong.Connect();
  EXPECT_NE(CodeOf([&] { wrong.Login(); }), 0);
  EXPECT_FALSE(wrong.GetLoggedIn());
}

TEST_F(RemoteSessionTest, AReconnectingClientFindsItsSessionAndDatabaseAgain) {
  Start();
  TDataSession& s = Client();
  s.Connect();
  s.Login();
  s.OpenDataDirectory("Main", std::string(), false, false, true);
  // Disconnect drops the connection but keeps the server session, so the connected count falls to
  // zero while the session count stays at one.
  s.Disconnect();
  ASSERT_TRUE(Eventually([&] { return Server->GetSessions().GetConnectedServerSessionCount() == 0; }));
  EXPECT_EQ(Server->GetSessions().GetServerSessionCount(), 1);
  // Reconnect attaches to the same server session without creating a second one, and a remote
  // request afterwards proves the link works.
  s.Reconnect();
  EXPECT_TRUE(Eventually([&] { return Server->GetSessions().GetConnectedServerSessionCount() == 1; }));
  EXPECT_EQ(Server->GetSessions().GetServerSessionCount(), 1);
  EXPECT_EQ(s.GetRemoteServerName(), "E2ESERVER");
  // Logging out removes the session from the server.
  s.Logout();
  EXPECT_TRUE(Eventually([&] { return Server->GetSessions().GetServerSessionCount() == 0; }));
}

}  // namespace

// Server administration through the engine object, against a stand-in server configuration.
#include <gtest/gtest.h>

#include <map>

#include "engine/core/tables/session.h"
#include "engine/foundation/dataserver.h"
#include "engine/foundation/engine.h"
#include "tests/support/error_code.h"

namespace {

using namespace trelsa;

using testsupport::CodeOf;

// Knows one database "MAIN" with user "ann", one procedure "Tally", a user "bob"; records calls.
class TFakeServer : public IDataServer {
 public:
  // Each overridden method that the tests watch appends its name and argument here, so a test can
  // check which configuration calls ran and in what order; tests clear it before every check.
  std::vector<std::string> calls;
  // Keeps the connect timeout that ModifyServer last received, after whatever adjustment the
  // engine made, so the floor test can read it.
  uint16_t storedTimeout = 0;
  // The interval last given to SetDeadSessionTimerInterval, in milliseconds.
  uint32_t deadTimer = 0;
  // When set, AddDatabase reports a directory error through its out-parameter; AddDatabase returns
  // false in both cases.
  bool badDirectory = false;

  // Every error raised from a refusal of this server carries this string as its remote name.
  std::string GetName() const override { return "OVXSRV"; }
  void GetUserList(rtl::TStringList& list) override { list.Add("bob"); }
  bool AddUser(const std::string& name, const std::string&, const std::string&, bool, uint16_t) override {
    calls.push_back("AddUser " + name);
    // Only the one existing user is refused, and the engine turns that false into
    // TRELSA_REMOTEDUPUSER.
    return name != "bob";
  }
  bool GetDatabase(const std::string& name, std::string& description, std::string& path) override {
    calls.push_back("GetDatabase " + name);
    // Any name but MAIN returns false without touching the out-parameters, which the engine
    // reports as TRELSA_REMOTENODB.
    if (name != "MAIN") return false;
    description = "OVX: Orvex Data";
    path = "/srv/main";
    return true;
  }
  bool AddDatabase(const std::string& name, const std::string&, const std::string&, bool& directoryError) override {
    calls.push_back("AddDatabase " + name);
    directoryError = badDirectory;
    // Every add fails. With directoryError false the engine reports TRELSA_REMOTEDUPDB, and with
    // it true TRELSA_REMOTEINVDB, as the tests below expect.
    return false;
  }
  bool GetDatabaseUser(const std::string& db, const std::string& user, int32_t& rights) override {
    calls.push_back("GetDatabaseUser " + db + " " + user);
    // Rights are set only for the one known user. The engine looks up the database first, so this
    // runs only when that lookup succeeded.
    if (user != "ann") return false;
    rights = 3;
    return true;
  }
  bool AddProcedure(const std::string& name, const std::string&) override {
    calls.push_back("AddProcedure " + name);
    return true;
  }
  void ModifyServer(bool, uint16_t, uint16_t connectTimeout, uint16_t, uint16_t, uint16_t, const std::string&,
                    const rtl::TStringList&, const rtl::TStringList&) override {
    // Only the connect timeout is kept, because the floor test needs nothing else.
    storedTimeout = connectTimeout;
  }
  void SetDeadSessionTimerInterval(uint32_t ms) override { deadTimer = ms; }
  int32_t GetServerSessionCount() override { return 12; }
};

// Installs the factory before Initialize, so a server engine builds a TFakeServer during
// Initialize. The fixture keeps a borrowed pointer to it while the engine owns the object.
struct TServerEngine {
  TDataEngine engine;
  TFakeServer* server = nullptr;
  explicit TServerEngine(bool isServer) {
    engine.SetIsServer(isServer);
    // The raw pointer stays valid only while the engine holds the returned object, which lasts
    // until Reset in the destructor.
    engine.SetDataServerFactory([this](TDataEngine&, const TServerSettings&) -> std::unique_ptr<IDataServer> {
      auto s = std::make_unique<TFakeServer>();
      server = s.get();
      return s;
    });
    engine.Initialize("trelsa.lck");
  }
  ~TServerEngine() { engine.Reset(); }
};

// A client engine never calls the factory, so server stays null. The administration calls checked
// here clear their output lists, raise no error and report no sessions.
TEST(ServerAdministration, AClientEngineDoesNothing) {
  TServerEngine e(false);
  EXPECT_EQ(e.server, nullptr);
  rtl::TStringList users;
  users.Add("stale");
  // The stale entry shows that the list is emptied, not merely left alone.
  e.engine.GetServerUserNames(users);
  EXPECT_EQ(users.Count(), 0);
  EXPECT_EQ(CodeOf([&] { e.engine.AddServerUser("x", "p", "d", false, 1); }), 0);
  EXPECT_EQ(e.engine.GetServerSessionCount(), 0);
  EXPECT_FALSE(e.engine.RemoveServerSession(1));
}

TEST(ServerAdministration, RefusalsBecomeErrorsNamedAfterTheServer) {
  TServerEngine e(true);
  ASSERT_NE(e.server, nullptr);
  struct TCase {
    const char* name;
    std::function<void()> call;
    uint16_t expected;
  } cases[] = {
      {"reserved name memory", [&] { e.engine.AddServerDatabase("memory", "d", "/x"); }, TRELSA_REMOTEINVDB},
      {"reserved name Remote_Query", [&] { e.engine.AddServerDatabase("REMOTE_QUERY", "d", "/x"); },
       TRELSA_REMOTEINVDB},
      {"existing database", [&] { e.engine.AddServerDatabase("OTHER", "d", "/x"); }, TRELSA_REMOTEDUPDB},
      {"duplicate user", [&] { e.engine.AddServerUser("bob", "p", "d", false, 1); }, TRELSA_REMOTEDUPUSER},
      {"empty user", [&] { e.engine.AddServerUser("", "p", "d", false, 1); }, TRELSA_REMOTEINVUSER},
      {"user of a missing database", [&] {
         int32_t r;
         e.engine.GetServerDatabaseUser("NOPE", "ann", r);
       }, TRELSA_REMOTENODB},
      {"missing user of a database", [&] {
         int32_t r;
         e.engine.GetServerDatabaseUser("MAIN", "zed", r);
       }, TRELSA_REMOTENODBUSER},
      {"empty procedure name", [&] { e.engine.AddServerProcedure("", "d"); }, 11299},
  };
  // Each case must throw ETRELSAEngineError. Reaching ADD_FAILURE means the call returned
  // normally.
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    e.server->calls.clear();
    try {
      t.call();
      ADD_FAILURE() << "no error";
    } catch (const ETRELSAEngineError& err) {
      EXPECT_EQ(err.ErrorCode(), t.expected);
      EXPECT_EQ(err.ErrorRemoteName(), "OVXSRV");
    }
  }
  // The checks that come before the configuration leave it unasked.
  e.server->calls.clear();
  EXPECT_EQ(CodeOf([&] { e.engine.AddServerProcedure("", "d"); }), 11299);
  EXPECT_EQ(CodeOf([&] { e.engine.AddServerDatabase("Memory", "d", "/x"); }), TRELSA_REMOTEINVDB);
  EXPECT_TRUE(e.server->calls.empty());
  // 11294 comes before 11297: the database is looked up first.
  e.server->calls.clear();
  CodeOf([&] {
    int32_t r;
    e.engine.GetServerDatabaseUser("NOPE", "ann", r);
  });
  // Only the database lookup ran: its failure stops the call before the user is asked for.
  EXPECT_EQ(e.server->calls, std::vector<std::string>{"GetDatabase NOPE"});
  e.server->badDirectory = true;
  // With the directory flag raised, the same failing add reports the invalid-database code instead
  // of the duplicate one.
  EXPECT_EQ(CodeOf([&] { e.engine.AddServerDatabase("NEW", "d", "/bad"); }), TRELSA_REMOTEINVDB);

  int32_t rights = 0;
  e.engine.GetServerDatabaseUser("MAIN", "ann", rights);
  EXPECT_EQ(rights, 3);
  EXPECT_EQ(e.engine.GetServerSessionCount(), 12);
}

TEST(ServerAdministration, ConfigTimeOutHasAFloorAndTheDeadTimerFollows) {
  TServerEngine e(true);
  rtl::TStringList none;
  // A given timeout of 30 is raised to 60 and 90 passes unchanged. The value after the timeout,
  // 45, reaches the dead-session timer as 45000 ms in both rounds.
  for (auto [given, stored] : {std::pair<uint16_t, uint16_t>{30, 60}, {90, 90}}) {
    e.engine.ModifyServerConfig(false, 10, given, 45, 600, 5, "/tmp", none, none);
    EXPECT_EQ(e.server->storedTimeout, stored);
    EXPECT_EQ(e.server->deadTimer, 45000u);
  }
}

// Filled by ServeProcedure with whether the session was marked inside the engine during the call
// and which procedure name arrived. Setting raise makes the callback throw.
struct TProcedureLog {
  bool insideDuringCall = false;
  std::string name;
  bool raise = false;
};

bool ServeProcedure(void* data, IEngineSession* session, TServerProcedureArgs& args) {
  auto* log = static_cast<TProcedureLog*>(data);
  log->insideDuringCall = session->GetInsideEngine();
  log->name = args.ProcedureName;
  // Leaves exactly one result definition, so a count of 1 shows that the stale three were cleared
  // first.
  args.Results->Definitions.resize(1);
  // Throws after the results have been changed, to show that the inside mark is restored on the
  // exception path too.
  if (log->raise) throw std::runtime_error("procedure failed");
  return true;
}

TEST(ServerAdministration, ServerProcedureRunsInsideTheEngineAndRestoresTheMark) {
  TServerEngine e(true);
  TDataSession session(e.engine);
  TProcedureLog log;
  e.engine.SetServerProcedureCallback(&log, ServeProcedure);
  TProcedureParams params, results;
  results.Definitions.resize(3);  // stale results are cleared first
  // Both starting states are tried. The mark must be true during the call and back at its earlier
  // value afterwards.
  for (bool wasInside : {false, true}) {
    session.SetInsideEngine(wasInside);
    session.ServerProcedure("Tally", params, results);
    EXPECT_TRUE(log.insideDuringCall);
    EXPECT_EQ(log.name, "Tally");
    EXPECT_EQ(results.Count(), 1u);
    EXPECT_EQ(session.GetInsideEngine(), wasInside);
  }
  log.raise = true;
  session.SetInsideEngine(false);
  // The callback's exception comes out of ServerProcedure unchanged.
  EXPECT_THROW(session.ServerProcedure("Tally", params, results), std::runtime_error);
  EXPECT_FALSE(session.GetInsideEngine());

  // Without a hook the results stay empty.
  e.engine.SetServerProcedureCallback(nullptr, nullptr);
  // Stale results again: with no callback they are cleared and stay empty.
  results.Definitions.resize(2);
  session.ServerProcedure("Tally", params, results);
  EXPECT_EQ(results.Count(), 0u);
}

}  // namespace

// The server object: its store at start and at shutdown, its listeners, the dead-session timer,
// the cap on administration connections, scheduled-event runs, and the engine object's
// administration forwarded to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "engine/foundation/engineerror.h"
#include "engine/foundation/filetable.h"
#include "tests/engine/server/admin/admin_fixture.h"

namespace admintest {
namespace {

// Reads the whole file into a byte vector; a file that cannot be opened gives an empty vector,
// because the stream iterator starts at end of stream.
TBytes ReadFile(const std::string& Name) {
  std::ifstream f(Name, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Truncates before writing, so the shorter "cut short" copy replaces the whole store and leaves no
// tail of the older bytes.
void WriteFile(const std::string& Name, const TBytes& Bytes) {
  std::ofstream f(Name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

class ServerObjectTest : public DataServerTest {};

TEST_F(ServerObjectTest, ListenersReportTheirBoundPortsAndLogTheirStarts) {
  Create();
  // Before either listener starts, the uptime reads -1 and the main listener reports inactive.
  EXPECT_EQ(Server->GetUpTime(), -1);
  EXPECT_FALSE(Server->GetMainActive());
  Server->StartAdminServer();
  Server->StartMainServer();
  // Each getter reports a port above zero, and the two ports differ.
  EXPECT_GT(Server->GetMainPort(), 0);
  EXPECT_GT(Server->GetAdminPort(), 0);
  EXPECT_NE(Server->GetMainPort(), Server->GetAdminPort());
  EXPECT_GE(Server->GetUpTime(), 0);
  const auto start = Log->Last("Starting server on address 127.0.0.1 and port " + std::to_string(Server->GetMainPort()));
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->Category, lcInformation);
  EXPECT_EQ(start->EventType, leServerStart);
  EXPECT_TRUE(Log->Last("Starting admin server on address 127.0.0.1 and port " +
                        std::to_string(Server->GetAdminPort()))
                  .has_value());
  // A second start does nothing and logs nothing.
  const size_t lines = Log->Records().size();
  Server->StartMainServer();
  EXPECT_EQ(Log->Records().size(), lines);
}

TEST_F(ServerObjectTest, TheMainPortTakesTheServersSettings) {
  // The settings are changed before Start, so the main listener takes them: a plain connect is
  // refused with TRELSA_REMOTEENCRYPTREQ.
  Settings.ServerEncryptedOnly = true;
  Settings.ServerName = "OTHERNAME";
  Start();
  Server->GetConfiguration().AddUser("bob", "secret", "", false, 100);
  servertest::TMainClient plain(MainPort);
  EXPECT_EQ(plain.Connect(43500, false), 0);
  EXPECT_EQ(plain.Result.Code, TRELSA_REMOTEENCRYPTREQ);
  // An encrypted client logs in with the server's encryption password as key.
  servertest::TMainClient sealed(MainPort);
  // The cipher password must be set before the first frame, because the connect request itself
  // goes out sealed (the true in ConnectBody).
  sealed.SetCipherPassword(kCipher);
  sealed.Result = sealed.Call(REQUEST_CONNECTPARAMS, servertest::ConnectBody(43500, true, "PC-SEALED", 1));
  ASSERT_EQ(sealed.Result.Code, 0);
  EXPECT_EQ(MainLogin(sealed, "bob", "secret"), 0);
  sealed.Result = sealed.Call(REQUEST_GETSERVERNAME);
  EXPECT_EQ(sealed.Result.Code, 0);
  // The name comes from the settings, not from a server default.
  EXPECT_EQ(TItems(sealed.Result.Body).Str(), "OTHERNAME");
}

TEST_F(ServerObjectTest, APortInUseFailsTheStartWithItsLogLine) {
  // Port 0 lets the system pick a free port; this listener keeps it bound, so the main listener's
  // bind to the same port must fail.
  net::TListener taken = net::TListener::Listen("127.0.0.1", 0, 4);
  Settings.ServerMainPort = taken.Port();
  Create();
  EXPECT_THROW(Server->StartMainServer(), std::exception);
  EXPECT_EQ(Server->GetUpTime(), -1);
  const auto line = Log->Records().back();
  EXPECT_EQ(line.EventType, leServerStart);
  EXPECT_EQ(line.Category, lcError);
  // rfind with position 0 only matches at the start, so this checks that the text begins with the
  // prefix.
  EXPECT_EQ(line.Text.rfind("Internal error starting server [", 0), 0u) << line.Text;
}

TEST_F(ServerObjectTest, AMissingStoreGivesTheDefaultsAndChangesAreWritten) {
  Start();
  const std::string file = Server->GetConfigFileName();
  EXPECT_EQ(file, Temp.File("dbsrvr.scf"));
  // The administrator added at start was written at once.
  const TBytes stored = ReadFile(file);
  // Only the first eight bytes are fixed; the rest of the store varies from run to run and is not
  // compared.
  ASSERT_GE(stored.size(), 8u);
  EXPECT_EQ(TBytes(stored.begin(), stored.begin() + 8), (TBytes{0xec, 0xa9, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(Server->GetConfiguration().AddUser("zoe", "z", "", false, 4));
  // Shutdown returns true once the store has been written; Stop and Create then read the same file
  // into a new server.
  EXPECT_TRUE(Server->Shutdown());
  Stop();
  // A new server reads what the first one stored.
  Create();
  std::string password, description;
  bool administrator = false;
  uint16_t limit = 0;
  ASSERT_TRUE(Server->GetConfiguration().GetUser("zoe", password, description, administrator, limit));
  EXPECT_EQ(limit, 4);
  // The default administrator written at the first start is read back along with the added user.
  EXPECT_TRUE(Server->GetConfiguration().LoginUser("Admin", "QZHelpo"));
}

TEST_F(ServerObjectTest, EveryAccountWithThePublishedPasswordIsWarnedOfAtStart) {
  // The exact warning text for one account; Log->Count matches whole lines, and the log keeps
  // lines from every start within the test.
  auto warning = [](const std::string& User) {
    return "User " + User + " still has the published default password: anyone may log in as " + User +
           "; change the password or delete the user";
  };
  // A new store: its default administrator has it.
  Create();
  EXPECT_EQ(Log->Count(warning("Admin")), 1u);
  TConfiguration& config = Server->GetConfiguration();
  // Only an exact match is warned of: "careful" adds one character and "shouting" differs only in
  // case, and neither is warned of after the restart.
  ASSERT_TRUE(config.AddUser("copycat", DefaultAdminPassword, "", false, 1));
  ASSERT_TRUE(config.AddUser("careful", std::string(DefaultAdminPassword) + "!", "", false, 1));
  ASSERT_TRUE(config.AddUser("shouting", "QZHELPO", "", false, 1));
  Stop();
  Create();
  // The counts add up across starts: Admin is warned of at both starts (1 then 2), and copycat
  // only at the second.
  EXPECT_EQ(Log->Count(warning("Admin")), 2u);
  EXPECT_EQ(Log->Count(warning("copycat")), 1u);
  EXPECT_EQ(Log->Count(warning("careful")), 0u);
  EXPECT_EQ(Log->Count(warning("shouting")), 0u);
  const std::optional<TDataLogRecord> line = Log->Last(warning("copycat"));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->Category, lcWarning);
  // Changed and deleted, nothing is warned of any more.
  ASSERT_TRUE(Server->GetConfiguration().ModifyUserPassword("Admin", "n3w-Secret"));
  ASSERT_TRUE(Server->GetConfiguration().DeleteUser("copycat"));
  Stop();
  Create();
  // The third start adds no line: Admin stays at 2 and copycat at 1.
  EXPECT_EQ(Log->Count(warning("Admin")), 2u);
  EXPECT_EQ(Log->Count(warning("copycat")), 1u);
}

TEST_F(ServerObjectTest, AnUnusableStoreRefusesTheStartAndStaysAsItWas) {
  Start();
  Stop();
  const std::string file = Temp.File("dbsrvr.scf");
  const TBytes good = ReadFile(file);
  // More than 16 bytes, so that offset 8 and the half-length cut both fall inside the store.
  ASSERT_GT(good.size(), 16u);
  struct TCase {
    const char* name;
    std::function<void(TBytes&)> damage;
    std::string password;
  } cases[] = {
      {"a flipped byte at offset 8", [](TBytes& b) { b[8] ^= 0x40; }, ""},
      {"a flipped byte at the end", [](TBytes& b) { b.back() ^= 0x01; }, ""},
      {"cut short", [](TBytes& b) { b.resize(b.size() / 2); }, ""},
      {"another password", [](TBytes&) {}, "not the key"},
      {"a version before 4.00", [](TBytes& b) { b[0] = 0x10; b[1] = 0x27; }, ""},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    // Each case starts from the good bytes, so damage from one case never carries into the next.
    TBytes bad = good;
    t.damage(bad);
    WriteFile(file, bad);
    // Removing this file first lets the check below show that a refused start creates no such
    // file.
    std::filesystem::remove(Temp.File("dbsrvr.scb"));
    // Only the "another password" case keeps the bytes intact; it is refused because the key
    // differs.
    Settings.ServerConfigPassword = t.password;
    // The data server is registered again before each Initialize; a refused start must leave no
    // server, an uninitialized engine and the damaged bytes untouched.
    RegisterDataServer(FScope.Engine(), Options);
    EXPECT_THROW(FScope.Engine().Initialize("trelsa.lck", Settings), EConfigStoreError);
    EXPECT_EQ(FScope.Engine().GetServer(), nullptr);
    EXPECT_FALSE(FScope.Engine().GetInitialized());
    EXPECT_EQ(ReadFile(file), bad);
    EXPECT_FALSE(std::filesystem::exists(Temp.File("dbsrvr.scb")));
  }
}

TEST_F(ServerObjectTest, AFailedWriteAtShutdownIsReported) {
  std::filesystem::create_directories(Temp.File("sub"));
  // The store lives in a subdirectory, so Create can write it; the directory is then removed and
  // every later write fails.
  Settings.ServerConfigFileName = Temp.File("sub/dbsrvr");
  Create();
  std::filesystem::remove_all(Temp.File("sub"));
  // The change cannot be written: logged, kept in memory, still to be written.
  EXPECT_TRUE(Server->GetConfiguration().AddUser("zoe", "z", "", false, 4));
  // The change stays in memory and marked dirty after the failed write.
  EXPECT_TRUE(Server->GetConfiguration().GetIsDirty());
  EXPECT_FALSE(Server->Shutdown());
  // A second Shutdown gives the same false answer.
  EXPECT_FALSE(Server->Shutdown()) << "the answer stays";
}

TEST_F(ServerObjectTest, DeadSessionTimerRemovesMainPortSessionsOnly) {
  Start();
  Server->GetConfiguration().AddUser("bob", "secret", "", false, 100);
  TServerConfig s;
  Server->GetConfiguration().GetServer(s);
  // With a cap of two dead sessions, the main-port dead sessions here are 3, 5, 8 and 9: a tick
  // keeps 3 and 5, the lowest handles, and removes 8 and 9.
  s.MaxDeadSessions = 2;
  s.DeadSessionExpires = 0;
  s.DeadSessionInterval = 0;  // taken as one second
  Server->GetConfiguration().ModifyServer(s);
  // An interval of 0 comes out as a timer of 1000 ms, which the next line checks.
  Server->SetDeadSessionInterval(0);
  EXPECT_EQ(Server->GetDeadSessionTimerInterval(), 1000u);

  // An administrator's session dropped without logout (handle 1), then main-port sessions 2 to 9,
  // of which 3, 5, 8 and 9 lose their connections after login.
  {
    // The wire is destroyed at the end of this block without a logout, which leaves session 1
    // dead.
    auto admin = OpenAdmin();
    EXPECT_EQ(admin->Handle, 1);
  }
  // Waiting for the close fixes the order of handles, so the main-port sessions get 2 to 9.
  ASSERT_TRUE(Log->WaitFor("Admin connection closed"));
  std::vector<std::unique_ptr<servertest::TMainClient>> clients;
  for (int handle = 2; handle <= 9; ++handle) {
    auto c = std::make_unique<servertest::TMainClient>(MainPort);
    // Connect returns the session handle, and the test relies on handles being given out in order.
    ASSERT_EQ(c->Connect(43500, false, "PC" + std::to_string(handle), handle), handle);
    ASSERT_EQ(MainLogin(*c, "bob", "secret"), 0);
    clients.push_back(std::move(c));
  }
  // The slot is the handle minus 2; for example, handle 3 is clients[1].
  for (int handle : {3, 5, 8, 9}) clients[static_cast<size_t>(handle - 2)]->Close();
  // One tick keeps the two dead sessions of the lowest handles and removes 8 and 9.
  ASSERT_TRUE(Log->WaitFor("Dead session removed", 2, 20000));
  // The session count covers main-port sessions only: 8 sessions minus 8 and 9 gives 6, and the
  // administrator's session 1 is neither counted nor removed.
  EXPECT_TRUE(WaitUntil([&] { return Server->GetServerSessionCount() == 6; }));
  std::vector<int32_t> kept;
  TServerSessionInfo info;
  // The argument is a position from 1 up, not a handle; the loop stops at the first false, so it
  // lists handles 2 to 7.
  for (int32_t n = 1; Server->GetServerSessionInfo(n, info); ++n) kept.push_back(info.SessionID);
  EXPECT_EQ(kept, (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
  std::vector<int32_t> removed;
  for (const TDataLogRecord& r : Log->Records())
    if (r.Text == "Dead session removed") {
      removed.push_back(r.ClientSession);
      EXPECT_EQ(r.Category, lcWarning);
      EXPECT_EQ(r.ClientUser, "bob");
    }
  // Sorted because the order of the two removals is not fixed.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<int32_t>{8, 9}));
  // Connected sessions are 2, 4, 6 and 7; dead sessions 3 and 5 are kept but not counted here.
  EXPECT_EQ(Server->GetConnectedServerSessionCount(), 4);
  // The administration session is still there, dead, for its client to reconnect.
  TAdminWire again(AdminPort);
  EXPECT_EQ(again.Reconnect(1), 0);
  EXPECT_EQ(again.Ask(REQUEST_GETSERVERNAME), 0);
}

TEST_F(ServerObjectTest, AdministrationConnectionsBeyondTheCapAreClosedAtTheirFirstFrame) {
  Options.MaxAdminConnections = 2;
  Start();
  TAdminWire a(AdminPort), b(AdminPort);
  ASSERT_NE(a.Connect(), 0);
  ASSERT_NE(b.Connect(), 0);
  // A silent socket takes no place; the third that speaks is closed without a reply.
  TAdminWire silent(AdminPort);
  // The silent socket is counted apart from the two places in use, so a and b still hold both
  // places.
  ASSERT_TRUE(WaitUntil([&] { return Server->GetAdminSilentCount() == 1; }));
  TAdminWire c(AdminPort);
  c.SetCipherPassword(kCipher);
  c.Send(REQUEST_CONNECTPARAMS, servertest::ConnectBody(43500, true, "ADMINHOST77", 9));
  // The third administrator to send a frame is closed and gets no reply.
  EXPECT_TRUE(c.ClosedByServer(20000));
  // The main port is not limited by it, and a freed place serves the next administrator.
  servertest::TMainClient main(MainPort);
  EXPECT_NE(main.Connect(), 0);
  a.Close();
  // Waiting for the count to drop before d connects, so that d finds the place that a gave up.
  ASSERT_TRUE(WaitUntil([&] { return Server->GetAdminConnectionCount() == 2; }));
  TAdminWire d(AdminPort);
  EXPECT_NE(d.Connect(), 0);
  EXPECT_EQ(d.Login(kAdminUser, kAdminPassword), 0);
}

TEST_F(ServerObjectTest, SilentSocketsAreClosedAfterTheFirstFrameDeadline) {
  // Both ports use this deadline: sockets that send nothing before it passes are closed.
  Options.FirstFrameDeadline = 300;
  Start();
  TAdminWire silentAdmin(AdminPort);
  servertest::TMainClient silentMain(MainPort);
  EXPECT_TRUE(silentAdmin.ClosedByServer(20000));
  EXPECT_TRUE(silentMain.ClosedByServer(20000));
  EXPECT_TRUE(WaitUntil([&] { return Server->GetAdminConnectionCount() == 0; }));
}

size_t MemoryFileCount() {
  std::vector<std::string> names;
  // Counts the in-memory file names in the process-wide file table.
  GetFileTable().GetFileNames(true, "*", true, true, names);
  return names.size();
}

TEST_F(ServerObjectTest, InMemoryTablesGoAtTheTickAfterTheLastSession) {
  Start();
  Server->GetConfiguration().AddUser("bob", "secret", "", false, 100);
  Server->SetDeadSessionInterval(1);
  servertest::TMainClient maker(MainPort), other(MainPort);
  ASSERT_NE(maker.Connect(43500, false, "PC-MAKER", 1), 0);
  ASSERT_EQ(MainLogin(maker, "bob", "secret"), 0);
  // This client connects but never logs in, and its session still keeps the in-memory tables
  // alive.
  ASSERT_NE(other.Connect(43500, false, "PC-OTHER", 2), 0);
  const int32_t memory = maker.OpenDatabase("Memory");
  ASSERT_NE(memory, 0);
  ASSERT_EQ(maker.Call(REQUEST_CREATESTMT, TBody().I32(memory)).Code, 0);
  const int32_t statement = TItems(maker.Result.Body).I32();
  const std::string sql = "CREATE TABLE scratch (id INTEGER)";
  TBody prepare;
  prepare.I32(statement).I32(static_cast<int32_t>(sql.size())).Str(sql).U8(0).I32(0).I32(1).I32(1);
  ASSERT_EQ(maker.Call(REQUEST_PREPARESTMT, prepare).Code, 0);
  ASSERT_EQ(maker.Call(REQUEST_EXECUTESTMT, TBody().I32(statement).U16(0).U8(0).U8(0).U8(0).U8(0)).Code, 0);
  // The number of in-memory files after the CREATE TABLE, compared again after the maker leaves.
  const size_t made = MemoryFileCount();
  ASSERT_GT(made, 0u);

  // The maker leaves; another session remains, and with it the in-memory tables.
  maker.Send(REQUEST_LOGOUT);
  ASSERT_TRUE(maker.ClosedByServer());
  ASSERT_TRUE(WaitUntil([&] { return Server->GetServerSessionCount() == 1; }));
  // Two ticks of the timer pass.
  EXPECT_FALSE(WaitUntil([&] { return MemoryFileCount() == 0; }, 2500));
  EXPECT_EQ(MemoryFileCount(), made);
  // The last session goes: the next tick drops every in-memory table.
  other.Send(REQUEST_LOGOUT);
  ASSERT_TRUE(other.ClosedByServer());
  EXPECT_TRUE(WaitUntil([&] { return MemoryFileCount() == 0; }, 20000));
}

// The engine's scheduled-event hook: counts runs, completes when told, may hold a run.
struct TEventHook {
  // Raised on entry, before any hold, so a run blocked by hold is already counted.
  std::atomic<int> runs{0};
  std::atomic<bool> complete{true};
  std::atomic<bool> hold{false};
  // Set only once the hold has ended; reading it after Shutdown shows that Shutdown waited for the
  // run.
  std::atomic<bool> finished{false};
  static bool Run(void* Data, const std::string&, bool& Completed) {
    auto* self = static_cast<TEventHook*>(Data);
    ++self->runs;
    while (self->hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The server sees the run as completed or not, as the test chose before the check.
    Completed = self->complete.load();
    self->finished = true;
    return true;
  }
};

TEST_F(ServerObjectTest, ScheduledEventsRunThroughTheEnginesHookAndAreJoinedAtShutdown) {
  TEventHook hook;
  // Set before Start, so the server's scheduled events go to this hook.
  FScope.Engine().SetServerScheduledEventCallback(&hook, &TEventHook::Run);
  Start();
  TEventSchedule once;
  once.RunType = rtOnce;
  once.StartDate = 0;
  once.EndDate = 2958465;  // 31 December 9999
  once.StartTime = 0;
  once.EndTime = 0.99999;
  ASSERT_TRUE(Server->GetConfiguration().AddEvent("Once", once));
  // The first run reports not completed, so the same event is due again at the next check.
  hook.complete = false;
  Server->CheckScheduledEvents();
  ASSERT_TRUE(Log->WaitFor("Scheduled event Once did not complete"));
  // Not completed: due again at the next check; completed: never again.
  hook.complete = true;
  Server->CheckScheduledEvents();
  ASSERT_TRUE(Log->WaitFor("Scheduled event Once completed"));
  TEventSchedule got;
  TDateTime lastRun = 0;
  bool inProgress = true;
  // The run happens on another thread, so the in-progress flag can lag behind the log line; the
  // test polls until it clears.
  ASSERT_TRUE(WaitUntil([&] {
    Server->GetConfiguration().GetEvent("Once", got, lastRun, inProgress);
    return !inProgress;
  }));
  EXPECT_NE(lastRun, 0.0);
  Server->CheckScheduledEvents();
  // The third check runs nothing, because a completed one-time event is not due again: runs stays
  // at 2.
  EXPECT_EQ(hook.runs.load(), 2);

  // A run still going at shutdown is waited for.
  ASSERT_TRUE(Server->GetConfiguration().AddEvent("Held", once));
  hook.finished = false;
  hook.hold = true;
  Server->CheckScheduledEvents();
  // The third run has started and is blocked in the hook.
  ASSERT_TRUE(WaitUntil([&] { return hook.runs.load() == 3; }));
  // Ends the hold 200 ms later, while Shutdown below is blocked waiting for the run.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hook.hold = false;
  });
  EXPECT_TRUE(Server->Shutdown());
  EXPECT_TRUE(hook.finished.load());
  release.join();
  // Cleared because the hook lives on this test's stack.
  FScope.Engine().SetServerScheduledEventCallback(nullptr, nullptr);
}

TEST_F(ServerObjectTest, TheEngineObjectAdministersThroughTheServer) {
  Create();
  TDataEngine& engine = FScope.Engine();
  engine.AddServerUser("ivy", "pw", "desc", false, 3);
  std::string password, description;
  bool administrator = true;
  uint16_t limit = 0;
  // The lookup in uppercase finds "ivy": user names are matched without regard to case.
  engine.GetServerUser("IVY", password, description, administrator, limit);
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(limit, 3);
  // A duplicate add comes back as an engine error that carries the server's name both in its
  // fields and in its message.
  try {
    engine.AddServerUser("ivy", "x", "", false, 1);
    ADD_FAILURE() << "no error";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), TRELSA_REMOTEDUPUSER);
    EXPECT_EQ(e.ErrorRemoteName(), "TESTSRV");
    EXPECT_NE(std::string(e.what()).find("TESTSRV"), std::string::npos) << e.what();
  }
  const std::string dir = Temp.File("db");
  engine.AddServerDatabase("Main", "OVX: Orvex Data", dir);
  std::string got;
  // "main" finds "Main": database names are matched without regard to case too.
  engine.GetServerDatabase("main", description, got);
  EXPECT_EQ(got, dir);
  EXPECT_EQ(engine.GetServerSessionCount(), 0);
  // After Create alone no listener has started, so there are no sessions and the uptime is -1.
  EXPECT_EQ(engine.GetServerUpTime(), -1);
}

}  // namespace
}  // namespace admintest

// The administration requests through the engine's own remote session (every group round-trips
// with its refusals), and the layouts that depend on the client's version, on hand-built frames.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/engine/server/admin/admin_fixture.h"

namespace admintest {
namespace {

// Fixture for the administration requests: it adds only Client(), so every test here still gets
// the server, ports, log and temporary files of DataServerTest.
class AdminRequestsTest : public DataServerTest {
 public:
  // A logged-in administrator session of the engine.
  std::unique_ptr<TAdminClient> Client() {
    auto c = std::make_unique<TAdminClient>(AdminPort);
    // Open() runs before the client is handed back, because each test calls S() at once and sends
    // requests without a separate handshake.
    c->Open();
    return c;
  }
};

// Copies the string list into a vector so EXPECT_EQ can compare a whole list at once and print
// both sides on failure; the order is kept as the list gives it, and an empty list gives an empty
// vector.
std::vector<std::string> Names(const rtl::TStringList& List) {
  std::vector<std::string> v;
  for (int i = 0; i < List.Count(); ++i) v.push_back(List[i]);
  return v;
}

// Every refusal of the administration, one table: the request, the code, the names it carries.
TEST_F(AdminRequestsTest, RefusalsCarryTheirCodeAndNames) {
  Start();
  auto admin = Client();
  TDataSession& s = admin->S();
  // bob, Main, Tally and Nightly exist before the table runs so the "existing" cases have
  // something to collide with, and so bob can already be a pattern on Main and Tally.
  s.AddRemoteUser("bob", "pw", "", false, 5);
  const std::string path = Temp.File("refusals");
  s.AddRemoteDatabase("Main", "d", path);
  s.AddRemoteDatabaseUser("Main", "bob", 1);
  s.AddRemoteProcedure("Tally", "");
  s.AddRemoteProcedureUser("Tally", "bob", 1);
  // Value-initialised, so every day and month flag is false; the refused event calls below reuse
  // these two arrays.
  TConfigDays days{};
  TConfigMonths months{};
  s.AddRemoteEvent("Nightly", "", rtDaily, 0, 0, 0, 0, 1, days, 0, 0, months);

  // One refusal: call must throw ETRELSAEngineError carrying code and the four names; an empty
  // string means the error carries no name of that kind.
  struct TCase {
    const char* name;
    std::function<void()> call;
    uint16_t code;
    std::string user, database, procedure, event;
  };
  // Output targets for the Get calls in the table; their values are never checked, because every
  // call is expected to throw before filling them.
  std::string d1, d2;
  bool b = false;
  uint16_t w = 0;
  int32_t r = 0;
  rtl::TStringList list;
  // The cases run in order against the shared configuration, so a case that wrongly succeeded
  // would change what later cases and the counts below see. "960 empty pattern first" shows the
  // order of checks: database "zed" is unknown, yet the empty pattern is reported (11296 rather
  // than 11294). The reserved names Memory and Remote_Query are refused with the same code as an
  // empty name, 11293.
  const std::vector<TCase> cases = {
      {"860 empty name", [&] { s.AddRemoteUser("", "p", "", false, 1); }, 11290, "", "", "", ""},
      {"860 existing, other case", [&] { s.AddRemoteUser("BOB", "p", "", false, 1); }, 11292, "BOB", "", "", ""},
      {"870 unknown", [&] { s.ModifyRemoteUser("zed", "p", "", false, 1); }, 11291, "zed", "", "", ""},
      {"880 unknown", [&] { s.DeleteRemoteUser("zed"); }, 11291, "zed", "", "", ""},
      {"890 unknown", [&] { s.GetRemoteUser("zed", d1, d2, b, w); }, 11291, "zed", "", "", ""},
      {"910 empty", [&] { s.AddRemoteDatabase("", "", path); }, 11293, "", "", "", ""},
      {"910 Memory in any case", [&] { s.AddRemoteDatabase("memory", "", path); }, 11293, "", "memory", "", ""},
      {"910 Remote_Query", [&] { s.AddRemoteDatabase("REMOTE_QUERY", "", path); }, 11293, "", "REMOTE_QUERY", "", ""},
      {"910 existing", [&] { s.AddRemoteDatabase("main", "", path); }, 11295, "", "main", "", ""},
      {"910 a directory that cannot be made",
       [&] { s.AddRemoteDatabase("Bad", "", "/proc/no/such/dir"); }, 11293, "", "Bad", "", ""},
      {"920 unknown", [&] { s.ModifyRemoteDatabase("zed", "", path); }, 11294, "", "zed", "", ""},
      {"920 bad directory", [&] { s.ModifyRemoteDatabase("Main", "", "/proc/no/such/dir"); }, 11293, "", "Main", "", ""},
      {"930 unknown", [&] { s.DeleteRemoteDatabase("zed"); }, 11294, "", "zed", "", ""},
      {"940 unknown", [&] { s.GetRemoteDatabase("zed", d1, d2); }, 11294, "", "zed", "", ""},
      {"950 unknown", [&] { s.GetRemoteDatabaseUserNames("zed", list); }, 11294, "", "zed", "", ""},
      {"960 empty pattern first", [&] { s.AddRemoteDatabaseUser("zed", "", 1); }, 11296, "", "zed", "", ""},
      {"960 unknown database", [&] { s.AddRemoteDatabaseUser("zed", "x", 1); }, 11294, "", "zed", "", ""},
      {"960 existing pattern", [&] { s.AddRemoteDatabaseUser("Main", "BOB", 1); }, 11298, "BOB", "Main", "", ""},
      {"970 unknown pattern", [&] { s.ModifyRemoteDatabaseUser("Main", "x", 1); }, 11297, "x", "Main", "", ""},
      {"980 unknown database", [&] { s.DeleteRemoteDatabaseUser("zed", "bob"); }, 11294, "", "zed", "", ""},
      {"990 unknown pattern", [&] { s.GetRemoteDatabaseUser("Main", "x", r); }, 11297, "x", "Main", "", ""},
      {"911 empty", [&] { s.AddRemoteProcedure("", ""); }, 11299, "", "", "", ""},
      {"911 existing", [&] { s.AddRemoteProcedure("TALLY", ""); }, 11301, "", "", "TALLY", ""},
      {"921 unknown", [&] { s.ModifyRemoteProcedure("zed", ""); }, 11300, "", "", "zed", ""},
      {"931 unknown", [&] { s.DeleteRemoteProcedure("zed"); }, 11300, "", "", "zed", ""},
      {"941 unknown", [&] { s.GetRemoteProcedure("zed", d1); }, 11300, "", "", "zed", ""},
      {"951 unknown", [&] { s.GetRemoteProcedureUserNames("zed", list); }, 11300, "", "", "zed", ""},
      {"961 empty pattern", [&] { s.AddRemoteProcedureUser("Tally", "", 1); }, 11302, "", "", "Tally", ""},
      {"961 unknown procedure", [&] { s.AddRemoteProcedureUser("zed", "x", 1); }, 11300, "", "", "zed", ""},
      {"961 existing pattern", [&] { s.AddRemoteProcedureUser("Tally", "bob", 1); }, 11304, "bob", "", "Tally", ""},
      {"971 unknown pattern", [&] { s.ModifyRemoteProcedureUser("Tally", "x", 1); }, 11303, "x", "", "Tally", ""},
      {"981 unknown pattern", [&] { s.DeleteRemoteProcedureUser("Tally", "x"); }, 11303, "x", "", "Tally", ""},
      {"991 unknown procedure", [&] { s.GetRemoteProcedureUser("zed", "bob", r); }, 11300, "", "", "zed", ""},
      {"1010 empty name", [&] { s.AddRemoteEvent("", "", 0, 0, 0, 0, 0, 0, days, 0, 0, months); }, 11305, "", "", "",
       ""},
      {"1010 existing", [&] { s.AddRemoteEvent("NIGHTLY", "", 0, 0, 0, 0, 0, 0, days, 0, 0, months); }, 11307, "", "",
       "", "NIGHTLY"},
      {"1020 unknown", [&] { s.ModifyRemoteEvent("zed", "", 0, 0, 0, 0, 0, 0, days, 0, 0, months); }, 11306, "", "", "",
       "zed"},
      {"1030 unknown", [&] { s.DeleteRemoteEvent("zed"); }, 11306, "", "", "", "zed"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    // A call that returns normally falls through to ADD_FAILURE; the loop then goes on with the
    // next case rather than stopping.
    try {
      t.call();
      ADD_FAILURE() << "no error";
    } catch (const ETRELSAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), t.code);
      EXPECT_EQ(e.ErrorUserName(), t.user);
      EXPECT_EQ(e.ErrorDatabaseName(), t.database);
      EXPECT_EQ(e.ErrorProcedureName(), t.procedure);
      EXPECT_EQ(e.ErrorEventName(), t.event);
    }
  }
  // None of the refusals changed anything.
  const TConfigData data = Server->GetConfiguration().GetData();
  // Two users come from the fixture and bob was added above; any refused add that had slipped
  // through would raise this count.
  EXPECT_EQ(data.Users.size(), 3u);  // Admin, Admino, bob
  EXPECT_EQ(data.Databases.size(), 1u);
  EXPECT_EQ(data.Procedures.size(), 1u);
  EXPECT_EQ(data.Events.size(), 1u);
  // Main's stored directory is unchanged, so the refused "920 bad directory" left the record alone
  // as well.
  EXPECT_EQ(data.Databases.at("Main").Path, path);
  // The session is still usable after every refusal.
  EXPECT_EQ(s.GetRemoteServerName(), "TESTSRV");
}

TEST_F(AdminRequestsTest, UsersDatabasesAndProceduresRoundTrip) {
  Start();
  auto admin = Client();
  TDataSession& s = admin->S();

  s.AddRemoteUser("carol", "pw1", "Front desk", false, 7);
  std::string password, description, path;
  bool administrator = true;
  uint16_t limit = 0;
  // Looked up as "CAROL" after being added as "carol": user names match regardless of case.
  // administrator starts true so EXPECT_FALSE proves the call wrote it.
  s.GetRemoteUser("CAROL", password, description, administrator, limit);
  EXPECT_EQ(password, "pw1");
  EXPECT_EQ(description, "Front desk");
  EXPECT_FALSE(administrator);
  EXPECT_EQ(limit, 7);
  s.ModifyRemoteUser("carol", "pw2", "Back office", true, 9);
  s.GetRemoteUser("carol", password, description, administrator, limit);
  EXPECT_EQ(password, "pw2");
  EXPECT_TRUE(administrator);
  EXPECT_EQ(limit, 9);
  rtl::TStringList list;
  s.GetRemoteUserNames(list);
  // The exact order of the names is checked, not just their set.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Admin", "Admino", "carol"}));
  // Deleted as "Carol", again matching regardless of case.
  s.DeleteRemoteUser("Carol");
  s.GetRemoteUserNames(list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Admin", "Admino"}));

  // A missing directory is created, and the directory comes back as given.
  const std::string dir = Temp.File("made/here");
  // Asserting the directory is absent first is what lets the next check prove the server created
  // it.
  ASSERT_FALSE(std::filesystem::exists(dir));
  s.AddRemoteDatabase("Books", "Ledger", dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  s.GetRemoteDatabase("books", description, path);
  EXPECT_EQ(description, "Ledger");
  EXPECT_EQ(path, dir);
  const std::string dir2 = Temp.File("moved");
  // Moving to a directory that does not exist yet creates that one too.
  s.ModifyRemoteDatabase("Books", "Ledger 2", dir2);
  EXPECT_TRUE(std::filesystem::is_directory(dir2));
  s.GetRemoteDatabase("Books", description, path);
  EXPECT_EQ(path, dir2);
  // "*" is stored as a pattern of its own alongside named users, and it comes back first in the
  // list.
  s.AddRemoteDatabaseUser("Books", "*", RightBit(drRead));
  s.AddRemoteDatabaseUser("Books", "bob", AllDatabaseRights);
  s.GetRemoteDatabaseUserNames("Books", list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"*", "bob"}));
  int32_t rights = 0;
  s.ModifyRemoteDatabaseUser("Books", "bob", RightBit(drInsert) | RightBit(drRead));
  s.GetRemoteDatabaseUser("Books", "BOB", rights);
  EXPECT_EQ(rights, RightBit(drInsert) | RightBit(drRead));
  s.DeleteRemoteDatabaseUser("Books", "bob");
  s.GetRemoteDatabaseUserNames("Books", list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"*"}));
  s.GetRemoteDatabaseNames(list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Books"}));
  s.DeleteRemoteDatabase("BOOKS");
  s.GetRemoteDatabaseNames(list);
  EXPECT_EQ(list.Count(), 0);

  s.AddRemoteProcedure("Tally", "Counts");
  s.GetRemoteProcedure("TALLY", description);
  EXPECT_EQ(description, "Counts");
  s.ModifyRemoteProcedure("Tally", "Counts more");
  s.GetRemoteProcedure("Tally", description);
  EXPECT_EQ(description, "Counts more");
  s.AddRemoteProcedureUser("Tally", "bob", 1);
  // Rights of 0 are stored, not ignored: the Get below returns 0 after the earlier 1.
  s.ModifyRemoteProcedureUser("Tally", "bob", 0);
  s.GetRemoteProcedureUser("Tally", "bob", rights);
  EXPECT_EQ(rights, 0);
  s.GetRemoteProcedureUserNames("Tally", list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"bob"}));
  s.DeleteRemoteProcedureUser("Tally", "bob");
  s.GetRemoteProcedureNames(list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Tally"}));
  s.DeleteRemoteProcedure("Tally");
  s.GetRemoteProcedureNames(list);
  EXPECT_EQ(list.Count(), 0);

  // Every change reached the store: a second server reading it sees the same.
  EXPECT_FALSE(Server->GetConfiguration().GetIsDirty());
}

TEST_F(AdminRequestsTest, EventsAndSettingsRoundTrip) {
  Start();
  auto admin = Client();
  TDataSession& s = admin->S();

  TConfigDays days{};
  days[0] = true;  // Sunday
  days[1] = true;  // Monday
  TConfigMonths months{};
  months[0] = true;
  months[11] = true;
  // The interval 65535 is the largest uint16_t value and comes back unchanged; a day of month of
  // 36 and a day of week of 6 are also stored as given, with no range check showing here.
  s.AddRemoteEvent("Backup", "Nightly copy", rtWeekly, 45000.0, 46000.0, 0.25, 0.5, 65535, days, 36, 6, months);
  std::string description;
  uint8_t runType = 0, dayOfMonth = 0, dayOfWeek = 0;
  // lastRun starts at -1 so the check of 0.0 below proves the server wrote it for an event that
  // has never run.
  double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = -1;
  uint16_t interval = 0;
  TConfigDays gotDays{};
  TConfigMonths gotMonths{};
  s.GetRemoteEvent("BACKUP", description, runType, startDate, endDate, startTime, endTime, interval, gotDays,
                   dayOfMonth, dayOfWeek, gotMonths, lastRun);
  EXPECT_EQ(description, "Nightly copy");
  EXPECT_EQ(runType, rtWeekly);
  EXPECT_EQ(startDate, 45000.0);
  EXPECT_EQ(endDate, 46000.0);
  EXPECT_EQ(startTime, 0.25);
  EXPECT_EQ(endTime, 0.5);
  EXPECT_EQ(interval, 65535);
  EXPECT_EQ(gotDays, days);
  EXPECT_EQ(dayOfMonth, 36);
  EXPECT_EQ(dayOfWeek, 6);
  EXPECT_EQ(gotMonths, months);
  EXPECT_EQ(lastRun, 0.0);
  // Clearing Monday and reading it back as only Sunday shows a modify replaces the day flags
  // rather than merging them.
  days[1] = false;
  s.ModifyRemoteEvent("Backup", "Weekly copy", rtWeekly, 45000.0, 46000.0, 0.25, 0.5, 2, days, 0, 0, months);
  s.GetRemoteEvent("Backup", description, runType, startDate, endDate, startTime, endTime, interval, gotDays,
                   dayOfMonth, dayOfWeek, gotMonths, lastRun);
  EXPECT_EQ(description, "Weekly copy");
  EXPECT_EQ(interval, 2);
  EXPECT_EQ(gotDays, days);
  rtl::TStringList list;
  s.GetRemoteEventNames(list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Backup"}));
  s.DeleteRemoteEvent("backup");
  s.GetRemoteEventNames(list);
  EXPECT_EQ(list.Count(), 0);

  // Settings: a time-out of 30 is stored as 60; the dead-session timer follows the interval, and
  // an interval of 0 runs it every second rather than without pause.
  rtl::TStringList authorized, blocked;
  authorized.Add("127.0.0.1");
  authorized.Add("10.*");
  blocked.Add("10.0.0.*");
  const std::string temp = Temp.File("scratch");
  // Arguments in the order GetRemoteConfig returns them: deny flag, connection limit, time-out,
  // dead-session interval, dead-session expiry, dead-session limit, temporary directory,
  // authorised and blocked addresses.
  s.ModifyRemoteConfig(true, 12, 30, 7, 600, 3, temp, authorized, blocked);
  // The interval of 7 is in seconds; the timer holds milliseconds, 7 × 1000 = 7000.
  EXPECT_EQ(Server->GetDeadSessionTimerInterval(), 7000u);
  bool deny = false;
  uint16_t maxConnect = 0, timeout = 0, deadInterval = 0, deadExpires = 0, maxDead = 0;
  std::string gotTemp;
  rtl::TStringList gotAuthorized, gotBlocked;
  s.GetRemoteConfig(deny, maxConnect, timeout, deadInterval, deadExpires, maxDead, gotTemp, gotAuthorized, gotBlocked);
  EXPECT_TRUE(deny);
  EXPECT_EQ(maxConnect, 12);
  EXPECT_EQ(timeout, 60);
  EXPECT_EQ(deadInterval, 7);
  EXPECT_EQ(deadExpires, 600);
  EXPECT_EQ(maxDead, 3);
  EXPECT_EQ(gotTemp, temp);
  EXPECT_EQ(Names(gotAuthorized), (std::vector<std::string>{"127.0.0.1", "10.*"}));
  EXPECT_EQ(Names(gotBlocked), (std::vector<std::string>{"10.0.0.*"}));
  // A time-out of 300 is stored as given (checked below), unlike the 30 raised to 60 above.
  s.ModifyRemoteConfig(false, 12, 300, 0, 600, 3, temp, authorized, blocked);
  EXPECT_EQ(Server->GetDeadSessionTimerInterval(), 1000u);
  EXPECT_EQ(Server->GetConfiguration().GetTimeout(), 300);
}

TEST_F(AdminRequestsTest, ServerInformationAndControl) {
  Start();
  auto admin = Client();
  TDataSession& s = admin->S();
  EXPECT_EQ(s.GetRemoteServerName(), "TESTSRV");
  EXPECT_EQ(s.GetRemoteServerDescription(), "Test server");
  EXPECT_EQ(s.GetRemoteMainPort(), MainPort);
  EXPECT_EQ(s.GetRemoteAdminPort(), AdminPort);
  EXPECT_NE(MainPort, 0);
  EXPECT_NE(AdminPort, 0);
  EXPECT_EQ(s.GetRemoteMainAddress(), "127.0.0.1");
  EXPECT_EQ(s.GetRemoteAdminAddress(), "127.0.0.1");
  EXPECT_EQ(s.GetRemoteMainThreadCacheSize(), 10);
  EXPECT_EQ(s.GetRemoteAdminThreadCacheSize(), 1);
  EXPECT_EQ(s.GetRemoteMemoryUsage(), 0.0);
  EXPECT_GE(s.GetRemoteUpTime(), 0);
  const double local = s.GetRemoteDateTime();
  // Server dates are fractions of a day, so 1.0 / 24 / 60 ≈ 0.000694 is one minute of tolerance
  // against the local clock.
  EXPECT_LT(std::fabs(local - AdminLocalNow()), 1.0 / 24 / 60);
  const double utc = s.GetRemoteUTCDateTime();
  EXPECT_LT(std::fabs(utc - AdminUTCNow()), 1.0 / 24 / 60);

  // Stopping the main listener: its log line, -1 up time, nothing answers on its port; a second
  // stop does nothing. Starting again logs and answers.
  s.StopRemoteServer();
  EXPECT_EQ(Log->Count("Stopping server on address 127.0.0.1 and port " + std::to_string(MainPort)), 1u);
  EXPECT_EQ(s.GetRemoteUpTime(), -1);
  EXPECT_THROW(net::TSocket::Connect("127.0.0.1", MainPort, 2000), net::ESocketError);
  s.StopRemoteServer();
  // Still exactly one stop line: the second stop logged nothing.
  EXPECT_EQ(Log->Count("Stopping server on address 127.0.0.1 and port " + std::to_string(MainPort)), 1u);
  // Counts every start line for any port; rfind with position 0 is a prefix test, so the port at
  // the end of the line may differ.
  auto starts = [&] {
    size_t n = 0;
    for (const TDataLogRecord& r : Log->Records())
      if (r.Text.rfind("Starting server on address 127.0.0.1 and port ", 0) == 0) ++n;
    return n;
  };
  const size_t before = starts();
  s.StartRemoteServer();
  // The port is read back from the server instead of reusing MainPort, since the restarted
  // listener may be on another port.
  const int newPort = s.GetRemoteMainPort();
  EXPECT_EQ(starts(), before + 1);
  EXPECT_TRUE(Log->Last("Starting server on address 127.0.0.1 and port " + std::to_string(newPort)).has_value());
  EXPECT_GE(s.GetRemoteUpTime(), 0);
  servertest::TMainClient main(newPort);
  EXPECT_NE(main.Connect(), 0);
  // A start while already running keeps the same port.
  s.StartRemoteServer();
  EXPECT_EQ(s.GetRemoteMainPort(), newPort);
}

TEST_F(AdminRequestsTest, MainPortSessionsSeenAndEndedByAdministrators) {
  Start();
  Server->GetConfiguration().AddUser("bob", "secret", "", false, 100);
  auto admin = Client();
  TDataSession& s = admin->S();
  // The administrator's own session is left out of this count, so it starts at 0.
  EXPECT_EQ(s.GetRemoteSessionCount(), 0) << "administration sessions are not counted";

  servertest::TMainClient one(MainPort), two(MainPort);
  // one connects unencrypted and logs in as bob; two only connects, which is why its user comes
  // back empty.
  ASSERT_NE(one.Connect(43500, false, "PC-ONE1", 1), 0);
  ASSERT_EQ(MainLogin(one, "bob", "secret"), 0);
  ASSERT_NE(two.Connect(43500, false, "PC-TWO2", 2), 0);
  EXPECT_EQ(s.GetRemoteSessionCount(), 2);
  EXPECT_EQ(s.GetRemoteConnectedSessionCount(), 2);

  int32_t id = 0;
  double created = 0, connected = 0;
  std::string user, address, last;
  bool encrypted = true;
  // Session indices start at 1 and follow the order the sessions were made. encrypted starts true
  // so EXPECT_FALSE proves it was written.
  ASSERT_TRUE(s.GetRemoteSessionInfo(1, id, created, connected, user, address, encrypted, last));
  EXPECT_EQ(id, one.Handle);
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_FALSE(encrypted);
  EXPECT_EQ(last, "127.0.0.1");
  EXPECT_GT(created, 0);
  ASSERT_TRUE(s.GetRemoteSessionInfo(2, id, created, connected, user, address, encrypted, last));
  EXPECT_EQ(id, two.Handle);
  EXPECT_EQ(user, "");

  // Past the count only the found flag comes, False.
  TAdminWire wire(AdminPort);
  ASSERT_NE(wire.Connect(), 0);
  ASSERT_EQ(wire.Login(kAdminUser, kAdminPassword), 0);
  // Index 3 is past the two main-port sessions: the request still succeeds and its body holds only
  // the found flag.
  ASSERT_EQ(wire.Ask(REQUEST_GETSESSIONINFO, TBody().I32(3)), 0);
  TItems past(wire.Result.Body);
  EXPECT_FALSE(past.Bool());
  EXPECT_TRUE(past.AtEnd());
  // Index 0 is also outside the range, and it is answered with success and a 5-byte body rather
  // than an error code.
  ASSERT_EQ(wire.Ask(REQUEST_GETSESSIONINFO, TBody().I32(0)), 0);
  EXPECT_EQ(wire.Result.Body.size(), 5u);

  // Disconnecting the logged-in session keeps it, dead; the other one goes; an administration
  // session or an unknown handle is not the main port's.
  EXPECT_TRUE(s.DisconnectRemoteSession(one.Handle));
  EXPECT_TRUE(one.ClosedByServer());
  // The logged-in session stays in the table after its connection is closed: the count stays 2
  // while the connected count drops to 1.
  EXPECT_EQ(s.GetRemoteSessionCount(), 2);
  EXPECT_EQ(s.GetRemoteConnectedSessionCount(), 1);
  // The administrator's own handle and the unknown 4000 are refused with false; they are not
  // main-port sessions.
  EXPECT_FALSE(s.DisconnectRemoteSession(wire.Handle));
  EXPECT_FALSE(s.RemoveRemoteSession(wire.Handle));
  EXPECT_FALSE(s.DisconnectRemoteSession(4000));
  // Removing the dead session takes it out of the table and is logged as a logout.
  EXPECT_TRUE(s.RemoveRemoteSession(one.Handle));
  EXPECT_EQ(s.GetRemoteSessionCount(), 1);
  EXPECT_TRUE(Log->WaitFor("Logout"));
  // Removing a session that is still connected also closes its connection.
  EXPECT_TRUE(s.RemoveRemoteSession(two.Handle));
  EXPECT_TRUE(two.ClosedByServer());
  EXPECT_EQ(s.GetRemoteSessionCount(), 0);
  EXPECT_EQ(wire.Ask(REQUEST_GETSERVERNAME), 0) << "the administrator's own session is untouched";
}

// Layouts that depend on the client's version, on hand-built frames of a 4.08 client.
TEST_F(AdminRequestsTest, OlderClientsGetTheUserLimitLeftOut) {
  Start();
  // A raw TAdminWire is used so the frames are built by hand with the old layout; 40800 below is
  // the 4.08 version sent in the handshake.
  auto old = std::make_unique<TAdminWire>(AdminPort);
  ASSERT_NE(old->Connect(40800), 0);
  ASSERT_EQ(old->Login(kAdminUser, kAdminPassword), 0);
  // No trailing U16 limit in the body: for a 4.08 client the server neither expects one nor fails
  // for its absence, and it stores the default of 100.
  ASSERT_EQ(old->Ask(REQUEST_ADDUSER, TBody().Str("dan").Str("pw").Str("").U8(0)), 0);
  EXPECT_EQ(Server->GetConfiguration().GetData().Users.at("dan").MaxConnections, 100);
  ASSERT_EQ(old->Ask(REQUEST_GETUSER, TBody().Str("dan")), 0);
  // The reply is password, description and administrator flag only; AtEnd proves no limit follows.
  TItems it(old->Result.Body);
  EXPECT_EQ(it.Str(), "pw");
  EXPECT_EQ(it.Str(), "");
  EXPECT_FALSE(it.Bool());
  EXPECT_TRUE(it.AtEnd());
  // Error blocks of a 4.08 client end with the eight strings.
  ASSERT_EQ(old->Ask(REQUEST_GETUSER, TBody().Str("zed")), TRELSA_REMOTENOUSER);
  // Error() parses the 4.08 error block, and the unknown name appears as its user.
  EXPECT_EQ(old->Error().User, "zed");

  // A 4.09 client sends and reads the limit.
  auto current = OpenAdmin();
  // From 4.09 on the limit follows the administrator flag as a U16, here 3.
  ASSERT_EQ(current->Ask(REQUEST_ADDUSER, TBody().Str("eve").Str("pw").Str("x").U8(1).U16(3)), 0);
  ASSERT_EQ(current->Ask(REQUEST_GETUSER, TBody().Str("EVE")), 0);
  TItems it2(current->Result.Body);
  // Skips the password item.
  it2.Str();
  EXPECT_EQ(it2.Str(), "x");
  EXPECT_TRUE(it2.Bool());
  EXPECT_EQ(it2.U16(), 3);
  EXPECT_TRUE(it2.AtEnd());
  // A request whose items end early: 15002 from the item reader, the session usable after it.
  EXPECT_EQ(current->Ask(REQUEST_ADDUSER, TBody().Str("fay")), 15002);
  EXPECT_EQ(current->Ask(REQUEST_ADDDBUSER, TBody().Str("x").Str("y").U16(1)), 15002);
  EXPECT_EQ(current->Ask(REQUEST_GETSERVERNAME), 0);
}

}  // namespace
}  // namespace admintest

namespace admintest {
namespace {

// Prepares and executes one statement on a hand-built main-port connection (no parameters); the
// execution is only sent, its reply left to the caller. The prepare's result code.
uint16_t SendStatement(servertest::TMainClient& C, int32_t Statement, const std::string& Text, bool ProgressWanted) {
  // Prepares Text under the given statement handle; the length is sent before the text itself.
  TBody prepare;
  prepare.I32(Statement).I32(static_cast<int32_t>(Text.size())).Str(Text).U8(0).I32(0).I32(1).I32(1);
  // The reply goes into C.Result so a caller can inspect a failed prepare.
  C.Result = C.Call(REQUEST_PREPARESTMT, prepare);
  if (C.Result.Code != 0) return C.Result.Code;
  TBody execute;
  // ProgressWanted sets the byte that asks the server to report progress to the client.
  execute.I32(Statement).U16(0).U8(0).U8(ProgressWanted ? 1 : 0).U8(0).U8(0);
  // Send rather than Call: the caller reads the next reply itself, which may be a progress
  // callback instead of the result.
  C.Send(REQUEST_EXECUTESTMT, execute);
  return 0;
}

// A session whose request is blocked must still be disconnectable from the administration port
// without waiting for that request to finish.
TEST_F(AdminRequestsTest, DisconnectingABusySessionEndsItsRequestFirst) {
  Start();
  AddDatabase("MAIN");
  TConfiguration& config = Server->GetConfiguration();
  config.AddUser("bob", "secret", "", false, 100);
  config.AddDatabaseUser("MAIN", "bob", AllDatabaseRights);
  servertest::TMainClient busy(MainPort);
  ASSERT_NE(busy.Connect(43500, false, "PC-BUSY", 5), 0);
  ASSERT_EQ(MainLogin(busy, "bob", "secret"), 0);
  const int32_t directory = busy.OpenDatabase("MAIN");
  ASSERT_NE(directory, 0);
  ASSERT_EQ(busy.Call(REQUEST_CREATESTMT, TBody().I32(directory)).Code, 0);
  const int32_t statement = TItems(busy.Result.Body).I32();
  // The table and one row exist so the later update has a row to work on and a reason to report
  // progress.
  for (const char* sql : {"CREATE TABLE t (id INTEGER, v VARCHAR(10))", "INSERT INTO t VALUES (1, 'a')"}) {
    ASSERT_EQ(SendStatement(busy, statement, sql, false), 0);
    // Each execute's reply is read here, so nothing is left pending before the next statement is
    // sent.
    ASSERT_EQ(busy.Read()->Code, 0) << sql;
  }
  // An update that reports its progress waits for the client's answer, which never comes: the
  // session is busy, its lock held by the running request.
  ASSERT_EQ(SendStatement(busy, statement, "UPDATE t SET v = 'b'", true), 0);
  // The first reply is the progress callback, not the result: the server now waits for the
  // client's answer to it.
  const std::optional<TReply> callback = busy.Read();
  ASSERT_TRUE(callback.has_value());
  ASSERT_EQ(callback->Code, TRELSA_REMOTECALLBACK);

  auto admin = OpenAdmin();
  // The time is taken just before the disconnect so the check below measures only how long that
  // request took.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(admin->Ask(REQUEST_DISCONNECTSESSION, TBody().I32(busy.Handle)), 0);
  // The found flag is true: the busy session's handle was known.
  EXPECT_TRUE(TItems(admin->Result.Body).Bool());
  // The running request was cut off (its connection closed) rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_TRUE(busy.ClosedByServer());
  // The session stays in the table but has no connection, as for any disconnected logged-in
  // session.
  EXPECT_EQ(Server->GetServerSessionCount(), 1);
  EXPECT_EQ(Server->GetConnectedServerSessionCount(), 0);
  EXPECT_TRUE(Log->WaitFor("Connection closed"));
}

}  // namespace
}  // namespace admintest

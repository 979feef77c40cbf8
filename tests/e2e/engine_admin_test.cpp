// The components' engine run as a server inside the test process: its administration through the
// engine component (the engine form) beside the same operations through a remote session of
// another engine object, as another process would have, logged in to the same server's
// administration port (the session form's requests). The two must answer alike; where the engine
// form converts (rights sets, event ordinals) its answer is taken back to the engine's numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "engine/components/engineinstance.h"
#include "engine/components/session.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engineerror.h"
#include "engine/server/dataserver.h"
#include "tests/support/error_code.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace trelsa::components;
// The server layer has enumerations of the same names; these tests use the components' ones.
using trelsa::ETRELSAEngineError;
using trelsa::TConfigDays;
using trelsa::TConfigMonths;
using trelsa::TDataEngine;
using trelsa::TDataSession;
using trelsa::TDataServer;
using trelsa::TServerSettings;

// The administrator that SetUp creates through the engine form; the admin TClient logs in to the
// administration port with this name and password.
constexpr const char* kKeeper = "Keeper";
constexpr const char* kKeeperPassword = "k33perPw";
// Set both as the server's encryption password and as the encryption password of each TClient, so
// the two ends of every test connection share one value.
constexpr const char* kEncryptionPassword = "qrtAdm1n55";

using testsupport::CodeOf;

// Puts ";" after each line, not between lines: an empty list gives "" and the lines MAIN, SIDE
// give "MAIN;SIDE;", the form the expectations below compare against.
std::string Joined(const rtl::TStringList& l) {
  std::string text;
  for (int i = 0; i < l.Count(); ++i) text += l[i] + ";";
  return text;
}

// Builds a string list whose lines keep the order of the arguments.
rtl::TStringList Lines(std::initializer_list<const char*> items) {
  rtl::TStringList l;
  for (const char* i : items) l.Add(i);
  return l;
}

// For each test, an engine running as a server inside the process with both listeners on local
// ports, plus an administrator session already logged in to the administration port.
class EngineAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // initialize() must come first, because Engine() goes through GetEngineInstance() and SetUp
    // uses it on the next line.
    initialize();
    TTRELSAEngineInstance& e = Engine();
    // The engine type is set before the settings are changed and before activation.
    e.SetEngineType(etServer);
    TServerSettings s = e.GetServerSettings();
    s.ServerName = "INPROC";
    s.ServerMainAddress = "127.0.0.1";
    // Port 0 lets the system choose a free port; the tests read the real ports back through
    // GetMainPort and GetAdminPort.
    s.ServerMainPort = 0;
    s.ServerAdminAddress = "127.0.0.1";
    s.ServerAdminPort = 0;
    s.ServerEncryptionPassword = kEncryptionPassword;
    // The stored configuration lives in this test's temporary directory, so runs do not share it.
    s.ServerConfigFileName = Temp.File("store");
    e.SetServerSettings(s);
    // Activation comes after all the settings are in place; only then is there a server to check
    // for.
    e.SetActive(true);
    // A fatal failure in SetUp keeps the test body from running, so no test reaches a null
    // Server().
    ASSERT_NE(Server(), nullptr);
    // The administrator is made through the engine form, then the session form logs in with it.
    e.AddServerUser(kKeeper, kKeeperPassword, "keeps the server", true, 5);
    // Built only after AddServerUser, because the login on the next lines uses that user; the port
    // is read back since 0 was asked for.
    Admin = std::make_unique<TClient>(Server()->GetAdminPort(), kKeeper, kKeeperPassword);
    Admin->S().Connect();
    Admin->S().Login();
  }
  void TearDown() override {
    // The admin client goes first, so its destructor can log out while the server is still active;
    // only then is the engine deactivated and finalized.
    Admin.reset();
    Engine().SetActive(false);
    finalize();
  }

  static TTRELSAEngineInstance& Engine() { return *GetEngineInstance(); }
  // dynamic_cast gives nullptr when the handle's server is not a TDataServer; SetUp asserts it is
  // not null before any test uses it.
  static TDataServer* Server() { return dynamic_cast<TDataServer*>(Engine().GetHandle().GetServer()); }

  // A remote session of an engine object of its own: a server engine has no remote sessions.
  struct TClient {
    // Declared before Session, so it is built first and destroyed after the session that refers to
    // it.
    TDataEngine ClientEngine;
    std::unique_ptr<TDataSession> Session;
    // Only configures the session; nothing connects until Open, or until Connect and Login are
    // called through S().
    TClient(int Port, const std::string& User, const std::string& Password) {
      Session = std::make_unique<TDataSession>(ClientEngine);
      Session->SetAddress("127.0.0.1");
      Session->SetPort(Port);
      Session->SetIsEncrypted(true);
      Session->SetEncryptPassword(kEncryptionPassword);
      Session->SetUserName(User);
      Session->SetPassword(Password);
      Session->SetTimeOut(20);
      Session->SetIsRemote(true);
    }
    // Logs out only when still connected, and swallows std::exception so that tearing down a
    // client never fails the test.
    ~TClient() {
      try {
        if (Session->GetConnected()) Session->Logout();
      } catch (const std::exception&) {
        // The server may have ended the session already.
      }
    }
    TDataSession& S() { return *Session; }
    // The same Connect-then-Login order that SetUp uses for the admin client.
    void Open() {
      Session->Connect();
      Session->Login();
    }
  };

  // A configuration with something in every family, made through the engine form.
  void Populate() {
    // Every later add refers to names made earlier here: the database user and procedure user need
    // clerk, MAIN and Total to exist first.
    TTRELSAEngineInstance& e = Engine();
    e.AddServerUser("clerk", "clerkPw", "front desk", false, 3);
    e.AddServerDatabase("MAIN", "OVX: Orvex Data", Temp.File("main"));
    e.AddServerDatabase("SIDE", "Side files", Temp.File("side"));
    // Rights are given as a bit set in the components' numbering; ConversionsOfRightsAndEventDays
    // checks which engine bits this becomes.
    e.AddServerDatabaseUser("MAIN", "clerk", (1u << drRead) | (1u << drInsert) | (1u << drBackup));
    e.AddServerProcedure("Total", "adds two numbers");
    // Only the execute right; the engine stores this as the integer 1, checked later.
    e.AddServerProcedureUser("Total", "clerk", 1u << prExecute);
    TEventDays days{};
    // Only the first and the last entries of the day array are set, so any shift or reversal of
    // the array shows in the compared text.
    days[0] = days[6] = true;
    TEventMonths months{};
    months[1] = months[11] = true;
    // The two events differ in how the day of the month is chosen: Nightly uses mdLastDayOfWeek,
    // Tenth a numbered day, so both kinds go through the event cases.
    e.AddServerEvent("Nightly", "backs up", rtMonthly, 46000.0, 47000.0, 0.25, 0.75, 30, days, mdLastDayOfWeek,
                     wdSunday, months);
    // The day of the month is the enumerator nine places after md1st; end date, end time and
    // interval are zero and no day is set.
    e.AddServerEvent("Tenth", "the tenth", rtMonthly, 46000.0, 0, 0.5, 0, 0, TEventDays{},
                     static_cast<TEventDayOfMonth>(md1st + 9), wdFriday, months);
    // The arguments follow the order that GetRemoteConfig reads back: deny flag, max, time-out,
    // interval, expiry, max dead, temporary path, then the authorized and blocked address lists; a
    // time-out of 120 is at least a minute, so it is stored unchanged.
    e.ModifyServerConfig(false, 40, 120, 30, 300, 20, Temp.Path().string(), Lines({"127.0.0.1", "10.*"}),
                         Lines({"10.9.9.9"}));
  }

  testsupport::TempDir Temp;
  std::unique_ptr<TClient> Admin;
};

// Every read of the engine form answers what the session form answers on the same server.
TEST_F(EngineAdminTest, ReadsAnswerAsTheSessionForm) {
  Populate();
  TTRELSAEngineInstance& e = Engine();
  TDataSession& s = Admin->S();
  // A client of the main port, so that the server has a session to tell of.
  TClient client(Server()->GetMainPort(), "clerk", "clerkPw");
  client.Open();
  // Each case is turned into text both ways, and the two texts are compared whole.
  struct TCase {
    const char* Name;
    std::function<std::string()> EngineForm;
    std::function<std::string()> SessionForm;
  };
  // A generic adapter: get fills the out-parameters in place, and the result joins them with "|",
  // with admin shown as 0 or 1.
  auto user = [](auto get) {
    std::string password, description;
    bool admin = false;
    uint16_t max = 0;
    get(password, description, admin, max);
    return password + "|" + description + "|" + std::to_string(admin) + "|" + std::to_string(max);
  };
  auto database = [](auto get) {
    std::string description, path;
    get(description, path);
    return description + "|" + path;
  };
  // Events in the engine's numbers: the run type, day of the month and day of the week as bytes.
  auto eventText = [](const std::string& description, uint8_t runType, double startDate, double endDate,
                      double startTime, double endTime, uint16_t interval, const TEventDays& days,
                      uint8_t dayOfMonth, uint8_t dayOfWeek, const TEventMonths& months, double lastRun) {
    // std::to_string of a double keeps six decimals, so 0.25 becomes "0.250000"; values that
    // differ by less than that would compare equal.
    std::string text = description + "|" + std::to_string(runType) + "|" + std::to_string(startDate) + "|" +
                       std::to_string(endDate) + "|" + std::to_string(startTime) + "|" + std::to_string(endTime) +
                       "|" + std::to_string(interval) + "|" + std::to_string(dayOfMonth) + "|" +
                       std::to_string(dayOfWeek) + "|" + std::to_string(lastRun) + "|";
    // Each day and month flag becomes one digit, for example "1000001" for the Nightly days set in
    // Populate.
    for (bool d : days) text += d ? '1' : '0';
    text += '|';
    for (bool m : months) text += m ? '1' : '0';
    return text;
  };
  // Reads through the engine form, then converts the day-of-month and day-of-week enumerators to
  // the engine's bytes, so its text can match sessionEvent's raw bytes.
  auto engineEvent = [&](const std::string& name) {
    std::string description;
    TEventRunType runType = rtOnce;
    // lastRun starts at -1 in both forms, so a form that leaves it unwritten still matches the
    // other only if that form does the same.
    double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = -1;
    uint16_t interval = 0;
    TEventDays days{};
    TEventDayOfMonth dayOfMonth = md1st;
    TEventDayOfWeek dayOfWeek = wdMonday;
    TEventMonths months{};
    e.GetServerEvent(name, description, runType, startDate, endDate, startTime, endTime, interval, days, dayOfMonth,
                     dayOfWeek, months, lastRun);
    return eventText(description, runType, startDate, endDate, startTime, endTime, interval, days,
                     EventDayOfMonthToEngine(dayOfMonth), EventDayOfWeekToEngine(dayOfWeek), months, lastRun);
  };
  // The session form already answers in the engine's numbers, so its bytes go into the text as
  // they are.
  auto sessionEvent = [&](const std::string& name) {
    std::string description;
    uint8_t runType = 0, dayOfMonth = 0, dayOfWeek = 0;
    double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = -1;
    uint16_t interval = 0;
    TConfigDays days{};
    TConfigMonths months{};
    s.GetRemoteEvent(name, description, runType, startDate, endDate, startTime, endTime, interval, days, dayOfMonth,
                     dayOfWeek, months, lastRun);
    return eventText(description, runType, startDate, endDate, startTime, endTime, interval, days, dayOfMonth,
                     dayOfWeek, months, lastRun);
  };
  // The engine form's lists are handed over holding a line, which must go.
  auto config = [](auto get, bool preloaded) {
    // deny starts true so that the false stored by Populate must come from the server.
    bool deny = true;
    uint16_t max = 0, timeout = 0, interval = 0, expires = 0, maxDead = 0;
    std::string temp;
    rtl::TStringList auth, blocked;
    // Only the engine form gets preloaded lists, which checks that it clears them before filling
    // them; a line left over would show in the joined text.
    if (preloaded) {
      auth.Add("left over");
      blocked.Add("left over");
    }
    get(deny, max, timeout, interval, expires, maxDead, temp, auth, blocked);
    return std::to_string(deny) + "|" + std::to_string(max) + "|" + std::to_string(timeout) + "|" +
           std::to_string(interval) + "|" + std::to_string(expires) + "|" + std::to_string(maxDead) + "|" + temp +
           "|" + Joined(auth) + "|" + Joined(blocked);
  };
  // The found flag leads the text, so a hit and a miss can never look alike; the "no such session"
  // case checks that both forms report the same miss.
  auto sessionInfo = [](auto get) {
    int32_t id = -1;
    double created = 0, last = 0;
    std::string name, address, lastAddress;
    bool encrypted = false;
    const bool found = get(id, created, last, name, address, encrypted, lastAddress);
    return std::to_string(found) + "|" + std::to_string(id) + "|" + std::to_string(created) + "|" +
           std::to_string(last) + "|" + name + "|" + address + "|" + std::to_string(encrypted) + "|" + lastAddress;
  };
  // A list that already holds lines keeps only the server's.
  auto list = [](auto get) {
    // Starts with a stale line, so "stale;" would appear in the text if a form appended instead of
    // replacing.
    rtl::TStringList l = Lines({"stale"});
    get(l);
    return Joined(l);
  };
  const TCase cases[] = {
      {"user names", [&] { return list([&](auto& l) { e.GetServerUserNames(l); }); },
       [&] { return list([&](auto& l) { s.GetRemoteUserNames(l); }); }},
      {"user", [&] { return user([&](auto&... a) { e.GetServerUser("clerk", a...); }); },
       [&] { return user([&](auto&... a) { s.GetRemoteUser("clerk", a...); }); }},
      {"administrator", [&] { return user([&](auto&... a) { e.GetServerUser(kKeeper, a...); }); },
       [&] { return user([&](auto&... a) { s.GetRemoteUser(kKeeper, a...); }); }},
      {"database names", [&] { return list([&](auto& l) { e.GetServerDatabaseNames(l); }); },
       [&] { return list([&](auto& l) { s.GetRemoteDatabaseNames(l); }); }},
      {"database", [&] { return database([&](auto&... a) { e.GetServerDatabase("MAIN", a...); }); },
       [&] { return database([&](auto&... a) { s.GetRemoteDatabase("MAIN", a...); }); }},
      {"database users", [&] { return list([&](auto& l) { e.GetServerDatabaseUserNames("MAIN", l); }); },
       [&] { return list([&](auto& l) { s.GetRemoteDatabaseUserNames("MAIN", l); }); }},
      {"database rights",
       [&] {
         // Starts with bits set that Populate never gave, so an unwritten result shows;
         // DatabaseRightsToInteger turns the set into the integer the session form returns.
         TDatabaseRights r = 0xFFFF;
         e.GetServerDatabaseUser("MAIN", "clerk", r);
         return std::to_string(DatabaseRightsToInteger(r));
       },
       [&] {
         // The session form answers with the engine's integer directly.
         int32_t r = 0;
         s.GetRemoteDatabaseUser("MAIN", "clerk", r);
         return std::to_string(r);
       }},
      {"procedure names", [&] { return list([&](auto& l) { e.GetServerProcedureNames(l); }); },
       [&] { return list([&](auto& l) { s.GetRemoteProcedureNames(l); }); }},
      {"procedure",
       [&] {
         std::string d;
         e.GetServerProcedure("Total", d);
         return d;
       },
       [&] {
         std::string d;
         s.GetRemoteProcedure("Total", d);
         return d;
       }},
      {"procedure users", [&] { return list([&](auto& l) { e.GetServerProcedureUserNames("Total", l); }); },
       [&] { return list([&](auto& l) { s.GetRemoteProcedureUserNames("Total", l); }); }},
      {"procedure rights",
       [&] {
         // Converted the same way as the database rights above, so both forms are compared in
         // engine numbers.
         TProcedureRights r = 0;
         e.GetServerProcedureUser("Total", "clerk", r);
         return std::to_string(ProcedureRightsToInteger(r));
       },
       [&] {
         int32_t r = 0;
         s.GetRemoteProcedureUser("Total", "clerk", r);
         return std::to_string(r);
       }},
      {"event names", [&] { return list([&](auto& l) { e.GetServerEventNames(l); }); },
       [&] { return list([&](auto& l) { s.GetRemoteEventNames(l); }); }},
      {"event by weekday", [&] { return engineEvent("Nightly"); }, [&] { return sessionEvent("Nightly"); }},
      {"event by day", [&] { return engineEvent("Tenth"); }, [&] { return sessionEvent("Tenth"); }},
      {"config", [&] { return config([&](auto&... a) { e.GetServerConfig(a...); }, true); },
       [&] { return config([&](auto&... a) { s.GetRemoteConfig(a...); }, false); }},
      {"session count", [&] { return std::to_string(e.GetServerSessionCount()); },
       [&] { return std::to_string(s.GetRemoteSessionCount()); }},
      {"connected sessions", [&] { return std::to_string(e.GetServerConnectedSessionCount()); },
       [&] { return std::to_string(s.GetRemoteConnectedSessionCount()); }},
      {"first session",
       [&] { return sessionInfo([&](auto&... a) { return e.GetServerSessionInfo(1, a...); }); },
       [&] { return sessionInfo([&](auto&... a) { return s.GetRemoteSessionInfo(1, a...); }); }},
      {"no such session",
       [&] { return sessionInfo([&](auto&... a) { return e.GetServerSessionInfo(99, a...); }); },
       [&] { return sessionInfo([&](auto&... a) { return s.GetRemoteSessionInfo(99, a...); }); }},
      {"memory usage", [&] { return std::to_string(e.GetServerMemoryUsage()); },
       [&] { return std::to_string(s.GetRemoteMemoryUsage()); }},
      {"log count", [&] { return std::to_string(e.GetServerLogCount()); },
       [&] { return std::to_string(s.GetRemoteLogCount()); }},
  };
  // SCOPED_TRACE adds the case name to any failure inside this iteration.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string viaEngine = c.EngineForm();
    EXPECT_EQ(viaEngine, c.SessionForm());
    // Only texts without a "|" separator can be empty; for them this rules out both forms
    // answering nothing alike.
    EXPECT_FALSE(viaEngine.empty());
  }
  // Spot checks that the answers are the configuration's, not two equal blanks.
  rtl::TStringList names;
  e.GetServerUserNames(names);
  EXPECT_GE(names.IndexOf("clerk"), 0);
  EXPECT_GE(names.IndexOf(kKeeper), 0);
  // Only the clerk on the main port counts; the admin client is on the administration port.
  EXPECT_EQ(e.GetServerConnectedSessionCount(), 1);
  int32_t id = 0;
  double created = 0, last = 0;
  std::string name, address, lastAddress;
  bool encrypted = false;
  // Session 1 is the clerk's main-port client from the start of this test.
  ASSERT_TRUE(e.GetServerSessionInfo(1, id, created, last, name, address, encrypted, lastAddress));
  EXPECT_EQ(name, "clerk");
  EXPECT_EQ(address, "127.0.0.1");
  // The clocks agree within the time the two calls take.
  EXPECT_NEAR(e.GetServerUTCDateTime(), s.GetRemoteUTCDateTime(), 5.0 / 86400);
  // std::llabs takes the difference as long long before it is compared with the bound.
  EXPECT_LE(std::llabs(e.GetServerUpTime() - s.GetRemoteUpTime()), 5000);
}

// The rights sets and the event ordinals as the engine stores them, and back through both forms.
TEST_F(EngineAdminTest, ConversionsOfRightsAndEventDays) {
  Populate();
  TTRELSAEngineInstance& e = Engine();
  // The handle is the engine beneath the component; its calls answer in the engine's raw numbers,
  // with no conversion.
  TDataEngine& h = e.GetHandle();
  int32_t rights = 0;
  h.GetServerDatabaseUser("MAIN", "clerk", rights);
  // The stored integer for Populate's rights is bits 0, 1 and 9: 1 + 2 + 512 = 515.
  EXPECT_EQ(rights, (1 << 0) | (1 << 1) | (1 << 9));
  h.GetServerProcedureUser("Total", "clerk", rights);
  EXPECT_EQ(rights, 1);

  struct TCase {
    TEventDayOfMonth DayOfMonth;
    TEventDayOfWeek DayOfWeek;
    uint8_t EngineDayOfMonth, EngineDayOfWeek;
  };
  // Each row pairs an enumerator with the byte the engine stores, for example mdFirstDayOfWeek as
  // 32 and wdWednesday as 4.
  const TCase cases[] = {
      {md1st, wdSunday, 1, 1},
      {md31st, wdSaturday, 31, 7},
      {mdFirstDayOfWeek, wdWednesday, 32, 4},
      {mdLastDayOfWeek, wdSunday, 36, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.EngineDayOfMonth));
    TEventDays days{};
    days[3] = true;
    TEventMonths months{};
    months[0] = true;
    // The modify goes through the engine form with rtWeekly, which the engine stores as run type 3
    // (checked below).
    e.ModifyServerEvent("Nightly", "backs up", rtWeekly, 46000.0, 47000.0, 0.25, 0.75, 30, days, c.DayOfMonth,
                        c.DayOfWeek, months);
    std::string description;
    uint8_t runType = 0, dayOfMonth = 0, dayOfWeek = 0;
    double d1 = 0, d2 = 0, t1 = 0, t2 = 0, last = 0;
    uint16_t interval = 0;
    TConfigDays engineDays{};
    TConfigMonths engineMonths{};
    h.GetServerEvent("Nightly", description, runType, d1, d2, t1, t2, interval, engineDays, dayOfMonth, dayOfWeek,
                     engineMonths, last);
    EXPECT_EQ(runType, 3);
    EXPECT_EQ(dayOfMonth, c.EngineDayOfMonth);
    EXPECT_EQ(dayOfWeek, c.EngineDayOfWeek);
    EXPECT_TRUE(engineDays[3]);
    EXPECT_TRUE(engineMonths[0]);

    TEventRunType rt = rtOnce;
    // dm and dw start out different from the expected values, so a read that did not write them
    // would fail the checks below; for the md1st row dm starts as mdLastDayOfWeek.
    TEventDayOfMonth dm = md1st == c.DayOfMonth ? mdLastDayOfWeek : md1st;
    TEventDayOfWeek dw = c.DayOfWeek == wdMonday ? wdTuesday : wdMonday;
    TEventDays rdays{};
    TEventMonths rmonths{};
    // Reading back through the engine form must turn the engine's bytes into the same enumerators
    // that were written.
    e.GetServerEvent("Nightly", description, rt, d1, d2, t1, t2, interval, rdays, dm, dw, rmonths, last);
    EXPECT_EQ(rt, rtWeekly);
    EXPECT_EQ(dm, c.DayOfMonth);
    EXPECT_EQ(dw, c.DayOfWeek);
    EXPECT_EQ(rdays, days);
    EXPECT_EQ(rmonths, months);
  }

  // A rights set written through the session form reads back the same set through the engine form.
  const TDatabaseRights all = (1u << (drRestore + 1)) - 1;
  // The session form writes the engine integer 0x7FF with bit 6 cleared; the engine form must read
  // this back as all with drDrop cleared.
  Admin->S().ModifyRemoteDatabaseUser("MAIN", "clerk", 0x7FF & ~(1 << 6));
  TDatabaseRights r = 0;
  e.GetServerDatabaseUser("MAIN", "clerk", r);
  EXPECT_EQ(r, all & ~(1u << drDrop));
}

// Changes made through one form are what the other reads; refusals give the same codes both ways.
TEST_F(EngineAdminTest, ChangesAndRefusalsMatchTheSessionForm) {
  Populate();
  TTRELSAEngineInstance& e = Engine();
  TDataSession& s = Admin->S();

  // The password change comes after the modify, so the read must show the later password while
  // keeping the modify's description and max.
  e.ModifyServerUser("clerk", "newPw", "back office", false, 9);
  e.ModifyServerUserPassword("clerk", "newerPw");
  std::string password, description;
  // Starts true so that the stored false must come from the server.
  bool admin = true;
  uint16_t max = 0;
  s.GetRemoteUser("clerk", password, description, admin, max);
  EXPECT_EQ(password, "newerPw");
  EXPECT_EQ(description, "back office");
  EXPECT_FALSE(admin);
  EXPECT_EQ(max, 9);

  // Added through the session form and changed through the engine form, so each form sees the
  // other's writes.
  s.AddRemoteDatabase("THIRD", "third", Temp.File("third"));
  e.ModifyServerDatabase("THIRD", "the third", Temp.File("third"));
  std::string path;
  s.GetRemoteDatabase("THIRD", description, path);
  EXPECT_EQ(description, "the third");
  e.DeleteServerDatabaseUser("MAIN", "clerk");
  rtl::TStringList l;
  s.GetRemoteDatabaseUserNames("MAIN", l);
  EXPECT_EQ(l.Count(), 0);
  e.DeleteServerDatabase("THIRD");
  // l is reused for each read below; each read replaces the list's lines, so the count and the
  // joined text reflect only that read.
  s.GetRemoteDatabaseNames(l);
  EXPECT_EQ(Joined(l), "MAIN;SIDE;");

  e.ModifyServerProcedure("Total", "sums");
  e.ModifyServerProcedureUser("Total", "clerk", 0);
  // Starts at 1 so that the 0 written through the engine form must come from the server.
  int32_t pr = 1;
  s.GetRemoteProcedureUser("Total", "clerk", pr);
  EXPECT_EQ(pr, 0);
  // The procedure user is deleted before the procedure itself.
  e.DeleteServerProcedureUser("Total", "clerk");
  e.DeleteServerProcedure("Total");
  s.GetRemoteProcedureNames(l);
  EXPECT_EQ(l.Count(), 0);
  e.DeleteServerEvent("Tenth");
  s.GetRemoteEventNames(l);
  EXPECT_EQ(Joined(l), "Nightly;");
  e.DeleteServerUser("clerk");
  s.GetRemoteUserNames(l);
  EXPECT_EQ(l.IndexOf("clerk"), -1);

  // A connect time-out below a minute is stored as a minute, through either form.
  e.ModifyServerConfig(true, 7, 30, 45, 600, 4, Temp.Path().string(), Lines({"*"}), rtl::TStringList());
  // deny starts false here, so the true written just above must come through the read.
  bool deny = false;
  uint16_t mc = 0, timeout = 0, interval = 0, expires = 0, maxDead = 0;
  std::string temp;
  rtl::TStringList auth, blocked;
  s.GetRemoteConfig(deny, mc, timeout, interval, expires, maxDead, temp, auth, blocked);
  EXPECT_TRUE(deny);
  EXPECT_EQ(mc, 7);
  // The 30 that was written comes back as 60, the one-minute floor.
  EXPECT_EQ(timeout, 60);
  EXPECT_EQ(interval, 45);
  // The interval of 45 that was written reaches the server's timer multiplied by 1000, as 45000.
  EXPECT_EQ(Server()->GetDeadSessionTimerInterval(), 45000u);
  // 90 is above a minute and is stored as written, as the engine form's read shows.
  e.ModifyServerConfig(false, 7, 90, 45, 600, 4, Temp.Path().string(), Lines({"*"}), rtl::TStringList());
  e.GetServerConfig(deny, mc, timeout, interval, expires, maxDead, temp, auth, blocked);
  EXPECT_EQ(timeout, 90);

  // Each refusal runs an operation that should fail and compares only the error code from each
  // form.
  struct TRefusal {
    const char* Name;
    uint16_t Code;
    std::function<void()> EngineForm;
    std::function<void()> SessionForm;
  };
  // Shared out-parameters for the refusal calls, since only the codes are checked.
  std::string d1, d2;
  bool b = false;
  uint16_t w = 0;
  TDatabaseRights dr = 0;
  TProcedureRights prr = 0;
  int32_t rights = 0;
  TEventRunType rt = rtOnce;
  // 1 and 1 are the engine bytes for md1st and wdSunday in the conversion table of the previous
  // test.
  uint8_t rtb = 0, dmb = 1, dwb = 1;
  double t = 0;
  TEventDays days{};
  TEventMonths months{};
  TEventDayOfMonth dm = md1st;
  TEventDayOfWeek dw = wdSunday;
  // Several refusals depend on earlier steps: Total and Tenth were deleted above, while Nightly,
  // MAIN and the keeper still exist. Rights of an unknown database or procedure give that object's
  // code (11294 or 11300), not the unknown-user code.
  const TRefusal refusals[] = {
      {"blank user", 11290, [&] { e.AddServerUser("", "p", "", false, 1); },
       [&] { s.AddRemoteUser("", "p", "", false, 1); }},
      {"unknown user", 11291, [&] { e.GetServerUser("nobody", d1, d2, b, w); },
       [&] { s.GetRemoteUser("nobody", d1, d2, b, w); }},
      {"user exists", 11292, [&] { e.AddServerUser(kKeeper, "p", "", false, 1); },
       [&] { s.AddRemoteUser(kKeeper, "p", "", false, 1); }},
      {"reserved database", 11293, [&] { e.AddServerDatabase("memory", "", Temp.File("m")); },
       [&] { s.AddRemoteDatabase("memory", "", Temp.File("m")); }},
      {"unknown database", 11294, [&] { e.GetServerDatabase("NONE", d1, d2); },
       [&] { s.GetRemoteDatabase("NONE", d1, d2); }},
      {"database exists", 11295, [&] { e.AddServerDatabase("MAIN", "", Temp.File("main")); },
       [&] { s.AddRemoteDatabase("MAIN", "", Temp.File("main")); }},
      {"rights of an unknown database", 11294, [&] { e.GetServerDatabaseUser("NONE", "x", dr); },
       [&] { s.GetRemoteDatabaseUser("NONE", "x", rights); }},
      {"unknown database user", 11297, [&] { e.GetServerDatabaseUser("MAIN", "x", dr); },
       [&] { s.GetRemoteDatabaseUser("MAIN", "x", rights); }},
      {"blank procedure", 11299, [&] { e.AddServerProcedure("", ""); }, [&] { s.AddRemoteProcedure("", ""); }},
      {"unknown procedure", 11300, [&] { e.DeleteServerProcedure("Total"); },
       [&] { s.DeleteRemoteProcedure("Total"); }},
      {"rights of an unknown procedure", 11300, [&] { e.GetServerProcedureUser("Total", "x", prr); },
       [&] { s.GetRemoteProcedureUser("Total", "x", rights); }},
      {"blank event", 11305,
       [&] { e.AddServerEvent("", "", rtOnce, 0, 0, 0, 0, 0, days, md1st, wdSunday, months); },
       [&] { s.AddRemoteEvent("", "", 0, 0, 0, 0, 0, 0, days, 1, 1, months); }},
      {"unknown event", 11306,
       [&] { e.GetServerEvent("Tenth", d1, rt, t, t, t, t, w, days, dm, dw, months, t); },
       [&] { s.GetRemoteEvent("Tenth", d1, rtb, t, t, t, t, w, days, dmb, dwb, months, t); }},
      {"event exists", 11307,
       [&] { e.AddServerEvent("Nightly", "", rtOnce, 0, 0, 0, 0, 0, days, md1st, wdSunday, months); },
       [&] { s.AddRemoteEvent("Nightly", "", 0, 0, 0, 0, 0, 0, days, 1, 1, months); }},
  };
  // CodeOf runs the callable and yields a code; each form must yield the code of the case.
  for (const TRefusal& c : refusals) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CodeOf(c.EngineForm), c.Code);
    EXPECT_EQ(CodeOf(c.SessionForm), c.Code);
  }
  // The engine form's errors name the server.
  try {
    e.GetServerUser("nobody", d1, d2, b, w);
    ADD_FAILURE() << "no error";
  } catch (const ETRELSAEngineError& err) {
    EXPECT_NE(std::string(err.what()).find("INPROC"), std::string::npos) << err.what();
  }
}

// The listeners and the sessions of the server through the engine form.
TEST_F(EngineAdminTest, ListenersAndSessions) {
  // No Populate here; only the clerk is needed, as a user to log in with on the main port.
  TTRELSAEngineInstance& e = Engine();
  e.AddServerUser("clerk", "clerkPw", "", false, 3);
  // The port is kept before stopping; a restart can get a different port, because 0 was asked for.
  const int mainPort = Server()->GetMainPort();
  ASSERT_NE(mainPort, 0);
  e.StopMainServer();
  EXPECT_FALSE(Server()->GetMainActive());
  // A stopped server has no up time.
  EXPECT_EQ(e.GetServerUpTime(), -1);
  EXPECT_EQ(Admin->S().GetRemoteUpTime(), -1);
  TClient client(mainPort, "clerk", "clerkPw");
  // The connect to the stopped port must fail with a non-zero code, and leave the client
  // unconnected.
  EXPECT_NE(CodeOf([&] { client.Open(); }), 0);
  EXPECT_FALSE(client.S().GetConnected());
  e.StartMainServer();
  ASSERT_TRUE(Server()->GetMainActive());
  // The restarted listener may be on a new port, so the client is pointed at it before it tries
  // again.
  client.S().SetPort(Server()->GetMainPort());
  client.Open();
  ASSERT_TRUE(client.S().GetConnected());

  // The client's session, seen alike through both forms (the administration port's sessions are
  // not the server's sessions).
  EXPECT_EQ(e.GetServerSessionCount(), 1);
  // The session form agrees: the admin's own session is not counted.
  EXPECT_EQ(Admin->S().GetRemoteSessionCount(), 1);
  EXPECT_EQ(e.GetServerConnectedSessionCount(), 1);
  int32_t clientID = 0;
  {
    double created = 0, last = 0;
    std::string name, address, lastAddress;
    bool encrypted = false;
    // The session's ID is taken from here, for the disconnect and remove calls below.
    ASSERT_TRUE(e.GetServerSessionInfo(1, clientID, created, last, name, address, encrypted, lastAddress));
    EXPECT_EQ(name, "clerk");
  }
  ASSERT_NE(clientID, 0);
  // Results stay as they were when there is no such session.
  {
    // Sentinel values that the miss below must leave untouched.
    int32_t id = 77;
    double created = 1, last = 2;
    std::string name = "n", address = "a", lastAddress = "l";
    bool encrypted = true;
    // Only one session exists, so 2 is out of range.
    EXPECT_FALSE(e.GetServerSessionInfo(2, id, created, last, name, address, encrypted, lastAddress));
    EXPECT_EQ(id, 77);
    EXPECT_EQ(name + address + lastAddress, "nal");
  }
  // An ID that does not exist makes both calls return false and change nothing.
  EXPECT_FALSE(e.DisconnectServerSession(123456));
  EXPECT_FALSE(e.RemoveServerSession(123456));
  // Disconnected, the session stays until it is removed.
  EXPECT_TRUE(e.DisconnectServerSession(clientID));
  // After the disconnect, the connected count drops while the session count stays at 1.
  EXPECT_EQ(e.GetServerConnectedSessionCount(), 0);
  EXPECT_EQ(e.GetServerSessionCount(), 1);
  EXPECT_TRUE(e.RemoveServerSession(clientID));
  EXPECT_EQ(e.GetServerSessionCount(), 0);
  EXPECT_EQ(Admin->S().GetRemoteSessionCount(), 0);

  // Without the administration listener an administrator cannot log in; with it again, it can.
  Admin.reset();
  // Read before the stop, so the refused client tries the port that was just closed.
  const int adminPort = Server()->GetAdminPort();
  e.StopAdminServer();
  EXPECT_FALSE(Server()->GetAdminActive());
  TClient refused(adminPort, kKeeper, kKeeperPassword);
  // With the administration listener stopped, connect and login to the old port must fail with a
  // non-zero code.
  EXPECT_NE(CodeOf([&] { refused.Open(); }), 0);
  e.StartAdminServer();
  ASSERT_TRUE(Server()->GetAdminActive());
  // A new admin client on whatever port the restarted listener has; Open connects and logs in.
  Admin = std::make_unique<TClient>(Server()->GetAdminPort(), kKeeper, kKeeperPassword);
  Admin->Open();
  // The name matches the ServerName set in SetUp, so the new login reached the same server.
  EXPECT_EQ(Admin->S().GetRemoteServerName(), "INPROC");
}

}  // namespace

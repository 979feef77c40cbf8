// The engine component's server administration without a server: every operation refuses an
// inactive engine, and an active client engine answers empty and changes nothing.
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/components/components_fixture.h"

namespace trelsa::components::testing {
namespace {

using EngineAdminTest = ComponentsTest;

// Pairs a name for the failure trace with a call made against the engine instance.
struct TOperation {
  const char* Name;
  std::function<void(TTRELSAEngineInstance&)> Run;
};

// Every operation of the engine form, with throwaway arguments.
std::vector<TOperation> AllOperations() {
  // The out-parameters are statics so the lambdas, which capture nothing, can pass them by
  // reference. Every list built here shares them, and they serve only as sinks whose values are
  // not checked.
  static std::string s1, s2;
  static bool b = false;
  static uint16_t w = 0;
  static TDatabaseRights dr = 0;
  static TProcedureRights pr = 0;
  static TEventRunType rt = rtOnce;
  static double d = 0;
  static TEventDays days{};
  static TEventMonths months{};
  static TEventDayOfMonth dm = md1st;
  static TEventDayOfWeek dw = wdSunday;
  static int32_t id = 0;
  static rtl::TStringList l1, l2;
  return {
      {"GetServerUserNames", [](auto& e) { e.GetServerUserNames(l1); }},
      {"GetServerUser", [](auto& e) { e.GetServerUser("u", s1, s2, b, w); }},
      {"AddServerUser", [](auto& e) { e.AddServerUser("u", "p", "", false, 1); }},
      {"ModifyServerUser", [](auto& e) { e.ModifyServerUser("u", "p", "", false, 1); }},
      {"ModifyServerUserPassword", [](auto& e) { e.ModifyServerUserPassword("u", "p"); }},
      {"DeleteServerUser", [](auto& e) { e.DeleteServerUser("u"); }},
      {"GetServerDatabaseNames", [](auto& e) { e.GetServerDatabaseNames(l1); }},
      {"GetServerDatabase", [](auto& e) { e.GetServerDatabase("d", s1, s2); }},
      {"AddServerDatabase", [](auto& e) { e.AddServerDatabase("d", "", "/tmp"); }},
      {"ModifyServerDatabase", [](auto& e) { e.ModifyServerDatabase("d", "", "/tmp"); }},
      {"DeleteServerDatabase", [](auto& e) { e.DeleteServerDatabase("d"); }},
      {"GetServerDatabaseUserNames", [](auto& e) { e.GetServerDatabaseUserNames("d", l1); }},
      {"GetServerDatabaseUser", [](auto& e) { e.GetServerDatabaseUser("d", "u", dr); }},
      {"AddServerDatabaseUser", [](auto& e) { e.AddServerDatabaseUser("d", "u", 1); }},
      {"ModifyServerDatabaseUser", [](auto& e) { e.ModifyServerDatabaseUser("d", "u", 1); }},
      {"DeleteServerDatabaseUser", [](auto& e) { e.DeleteServerDatabaseUser("d", "u"); }},
      {"GetServerProcedureNames", [](auto& e) { e.GetServerProcedureNames(l1); }},
      {"GetServerProcedure", [](auto& e) { e.GetServerProcedure("p", s1); }},
      {"AddServerProcedure", [](auto& e) { e.AddServerProcedure("p", ""); }},
      {"ModifyServerProcedure", [](auto& e) { e.ModifyServerProcedure("p", ""); }},
      {"DeleteServerProcedure", [](auto& e) { e.DeleteServerProcedure("p"); }},
      {"GetServerProcedureUserNames", [](auto& e) { e.GetServerProcedureUserNames("p", l1); }},
      {"GetServerProcedureUser", [](auto& e) { e.GetServerProcedureUser("p", "u", pr); }},
      {"AddServerProcedureUser", [](auto& e) { e.AddServerProcedureUser("p", "u", 1); }},
      {"ModifyServerProcedureUser", [](auto& e) { e.ModifyServerProcedureUser("p", "u", 1); }},
      {"DeleteServerProcedureUser", [](auto& e) { e.DeleteServerProcedureUser("p", "u"); }},
      {"GetServerEventNames", [](auto& e) { e.GetServerEventNames(l1); }},
      {"GetServerEvent", [](auto& e) { e.GetServerEvent("e", s1, rt, d, d, d, d, w, days, dm, dw, months, d); }},
      {"AddServerEvent",
       [](auto& e) { e.AddServerEvent("e", "", rtOnce, 0, 0, 0, 0, 0, days, md1st, wdSunday, months); }},
      {"ModifyServerEvent",
       [](auto& e) { e.ModifyServerEvent("e", "", rtOnce, 0, 0, 0, 0, 0, days, md1st, wdSunday, months); }},
      {"DeleteServerEvent", [](auto& e) { e.DeleteServerEvent("e"); }},
      {"GetServerConfig", [](auto& e) { e.GetServerConfig(b, w, w, w, w, w, s1, l1, l2); }},
      {"ModifyServerConfig", [](auto& e) { e.ModifyServerConfig(false, 1, 60, 30, 300, 1, "", l1, l2); }},
      {"GetServerLogCount", [](auto& e) { e.GetServerLogCount(); }},
      {"GetServerLogRecord", [](auto& e) { e.GetServerLogRecord(1); }},
      {"StartMainServer", [](auto& e) { e.StartMainServer(); }},
      {"StopMainServer", [](auto& e) { e.StopMainServer(); }},
      {"StartAdminServer", [](auto& e) { e.StartAdminServer(); }},
      {"StopAdminServer", [](auto& e) { e.StopAdminServer(); }},
      {"GetServerUTCDateTime", [](auto& e) { e.GetServerUTCDateTime(); }},
      {"GetServerUpTime", [](auto& e) { e.GetServerUpTime(); }},
      {"GetServerMemoryUsage", [](auto& e) { e.GetServerMemoryUsage(); }},
      {"GetServerSessionCount", [](auto& e) { e.GetServerSessionCount(); }},
      {"GetServerConnectedSessionCount", [](auto& e) { e.GetServerConnectedSessionCount(); }},
      {"GetServerSessionInfo", [](auto& e) { e.GetServerSessionInfo(1, id, d, d, s1, s2, b, s1); }},
      {"DisconnectServerSession", [](auto& e) { e.DisconnectServerSession(1); }},
      {"RemoveServerSession", [](auto& e) { e.RemoveServerSession(1); }},
  };
}

// Against the default inactive instance, each call must raise EDatabaseError with the inactive
// message. An exception of another type would escape the catch and fail the test.
TEST_F(EngineAdminTest, EveryOperationRequiresAnActiveEngine) {
  for (const TOperation& op : AllOperations()) {
    SCOPED_TRACE(op.Name);
    try {
      op.Run(Instance());
      ADD_FAILURE() << "no error";
    } catch (const db::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is not active");
    }
  }
  // Also as a server engine, before activation.
  Instance().SetEngineType(etServer);
  EXPECT_THROW(Instance().AddServerUser("u", "p", "", false, 1), db::EDatabaseError);
  EXPECT_FALSE(Instance().GetActive());
}

TEST_F(EngineAdminTest, AnActiveClientEngineAnswersEmptyAndChangesNothing) {
  TTRELSAEngineInstance& e = Instance();
  // The default engine type is client, and activating it starts no server.
  e.SetActive(true);
  ASSERT_EQ(e.GetEngineType(), etClient);
  // No operation raises, changes included.
  for (const TOperation& op : AllOperations()) {
    SCOPED_TRACE(op.Name);
    EXPECT_NO_THROW(op.Run(e));
  }
  // Adding a user on a client stores nothing. The GetServerUser check further down shows its
  // outputs are not filled in.
  e.AddServerUser("someone", "pw", "", true, 1);
  // Lists are emptied of what they held.
  struct TList {
    const char* Name;
    std::function<void(rtl::TStringList&)> Get;
  };
  const TList lists[] = {
      {"users", [&](auto& l) { e.GetServerUserNames(l); }},
      {"databases", [&](auto& l) { e.GetServerDatabaseNames(l); }},
      {"database users", [&](auto& l) { e.GetServerDatabaseUserNames("d", l); }},
      {"procedures", [&](auto& l) { e.GetServerProcedureNames(l); }},
      {"procedure users", [&](auto& l) { e.GetServerProcedureUserNames("p", l); }},
      {"events", [&](auto& l) { e.GetServerEventNames(l); }},
  };
  for (const TList& c : lists) {
    SCOPED_TRACE(c.Name);
    rtl::TStringList l;
    // Each list is seeded with "stale", so a count of 0 proves the getter clears the list and does
    // not just add nothing.
    l.Add("stale");
    c.Get(l);
    EXPECT_EQ(l.Count(), 0);
  }
  EXPECT_EQ(e.GetServerSessionCount(), 0);
  EXPECT_EQ(e.GetServerUpTime(), 0);
  EXPECT_EQ(e.GetServerUTCDateTime(), 0);
  // Results stay as the caller had them.
  std::string password = "keep", description = "this";
  bool admin = true;
  uint16_t max = 42;
  e.GetServerUser("someone", password, description, admin, max);
  EXPECT_EQ(password + description, "keepthis");
  EXPECT_TRUE(admin);
  EXPECT_EQ(max, 42);
  int32_t id = 9;
  std::string name = "n";
  double d = 1;
  bool enc = true;
  // The session lookup reports failure and leaves every out-parameter as the caller set it.
  EXPECT_FALSE(e.GetServerSessionInfo(1, id, d, d, name, name, enc, name));
  EXPECT_EQ(id, 9);
  EXPECT_EQ(name, "n");
  // A rights set holding the drRead and drRestore bits must come back with the same bits.
  TDatabaseRights rights = (1u << drRead) | (1u << drRestore);
  e.GetServerDatabaseUser("d", "u", rights);
  EXPECT_EQ(rights, (1u << drRead) | (1u << drRestore));
  // The event enums are preset to values other than the first of each kind, so any reset would
  // show.
  TEventDayOfMonth dm = mdLastDayOfWeek;
  TEventDayOfWeek dw = wdSaturday;
  TEventRunType rt = rtMinute;
  std::string ed = "x";
  double t = 0;
  uint16_t w = 0;
  TEventDays days{};
  TEventMonths months{};
  e.GetServerEvent("e", ed, rt, t, t, t, t, w, days, dm, dw, months, t);
  EXPECT_EQ(dm, mdLastDayOfWeek);
  EXPECT_EQ(dw, wdSaturday);
  EXPECT_EQ(rt, rtMinute);
}

}  // namespace
}  // namespace trelsa::components::testing

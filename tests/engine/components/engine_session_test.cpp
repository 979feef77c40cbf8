// Engine instance and session components: setter rules, names, the session list and event order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "components_fixture.h"
#include "engine/core/files/tabledefs.h"

namespace trelsa::components::testing {
namespace {

// Each setter normalises its value and writes it through to the handle, so both getters agree: a
// data buffer size of 100 reads back as 8192, and an index buffer count of 0 reads back as 8.
TEST_F(ComponentsTest, EngineSettersClampNormaliseAndWriteTheEngine) {
  TTRELSAEngineInstance& e = Instance();
  e.SetMaxTableDataBufferSize(100);
  EXPECT_EQ(e.GetMaxTableDataBufferSize(), 8192);
  EXPECT_EQ(e.GetHandle().GetMaxDataBufferSize(), 8192);
  e.SetMaxTableIndexBufferCount(0);
  EXPECT_EQ(e.GetMaxTableIndexBufferCount(), 8);
  EXPECT_EQ(e.GetHandle().GetMaxIndexBufferCount(), 8);
  // The blob buffer count works the same way: 5 is raised to 32.
  e.SetMaxTableBlobBufferCount(5);
  EXPECT_EQ(e.GetMaxTableBlobBufferCount(), 32);
  // The second call with 150 neither throws nor replaces the stored 40, so the threshold stays 40
  // on both the component and the handle.
  e.SetTableFilterIndexThreshhold(40);
  e.SetTableFilterIndexThreshhold(150);
  EXPECT_EQ(e.GetTableFilterIndexThreshhold(), 40);
  EXPECT_EQ(e.GetHandle().GetFilterIndexThreshhold(), 40);
  e.SetTableMaxReadLockCount(0);
  EXPECT_EQ(e.GetTableMaxReadLockCount(), 100);
  // A bare "dt" gains its leading dot, and ".bb" is stored as given and reaches the handle's blob
  // backup extension.
  e.SetTableDataExtension("dt");
  EXPECT_EQ(e.GetTableDataExtension(), ".dt");
  EXPECT_EQ(e.GetHandle().GetDataExtension(), ".dt");
  e.SetTableExtension(TTRELSAEngineInstance::ekBlobBackup, ".bb");
  EXPECT_EQ(e.GetHandle().GetBlobBackupExtension(), ".bb");
  // An empty index extension raises EDatabaseError, and the previous ".idx" stays in place.
  EXPECT_THROW(e.SetTableIndexExtension(""), db::EDatabaseError);
  EXPECT_EQ(e.GetTableIndexExtension(), ".idx");
  e.SetEngineType(etServer);
  EXPECT_TRUE(e.GetHandle().GetIsServer());
  e.SetEngineType(etClient);
}

// Once the engine is active, every setter in the table below raises the same fixed message, unless
// it is given the value already stored.
TEST_F(ComponentsTest, ActiveEngineRefusesChangesButNotEqualValues) {
  TTRELSAEngineInstance& e = Instance();
  e.SetActive(true);
  ASSERT_TRUE(e.GetActive());
  // Equal values never raise, before or after normalisation of the stored value.
  EXPECT_NO_THROW(e.SetMaxTableDataBufferSize(32768));
  EXPECT_NO_THROW(e.SetTableDataExtension(".dat"));
  EXPECT_NO_THROW(e.SetEngineSignature(DefaultSignature));
  // Each case pairs a label, used in failure messages, with a closure that tries one change.
  struct Case {
    const char* what;
    std::function<void()> set;
  };
  const std::vector<Case> cases = {
      {"buffer size", [&] { e.SetMaxTableDataBufferSize(100); }},
      {"extension", [&] { e.SetTableDataExtension("dat2"); }},
      {"signature", [&] { e.SetEngineSignature("OTHER"); }},
      {"lock wait", [&] { e.SetTableReadLockWaitTime(9); }},
      {"server name", [&] { e.SetServerName("X"); }},
      {"lock file", [&] { e.SetLockFileName("x.lck"); }},
  };
  // Every closure must throw. Reaching ADD_FAILURE means a change was accepted, and the catch also
  // checks the exact message text.
  for (const Case& c : cases) {
    try {
      c.set();
      ADD_FAILURE() << c.what << " changed while active";
    } catch (const db::EDatabaseError& ex) {
      EXPECT_STREQ(ex.what(), "Cannot perform this operation when the engine is active") << c.what;
    }
  }
  // The refused calls left the stored values alone: 100 was not normalised to 8192 and kept, and
  // "dat2" did not replace ".dat".
  EXPECT_EQ(e.GetMaxTableDataBufferSize(), 32768);
  EXPECT_EQ(e.GetTableDataExtension(), ".dat");
  e.SetFilterRecordCounts(false);  // a plain field: any time
  EXPECT_FALSE(e.GetFilterRecordCounts());
}

// The default session is found both by the empty string and by "DEFAULT".
TEST_F(ComponentsTest, SessionNamesAndCoreNames) {
  TTRELSASession* def = GetDefaultSession();
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(def->GetDefault());
  EXPECT_EQ(Instance().FindSession(""), def);
  EXPECT_EQ(Instance().FindSession("DEFAULT"), def);

  auto x = std::make_unique<TTRELSASession>(nullptr);
  x->SetSessionName("X");
  x->SetActive(true);
  // The handle name is the session name followed by "_-1", both for X and for Default.
  EXPECT_EQ(x->GetHandle()->GetName(), "X_-1");
  EXPECT_EQ(def->GetHandle()->GetName(), "Default_-1");  // activated first, by X

  // A session owned by a component, with auto naming on, takes the owner-side Name plus "_1" and
  // follows renames: "Renamed" gives "Renamed_1". It refuses an explicit session name.
  rtl::TComponent owner(nullptr);
  auto* s1 = new TTRELSASession(&owner);
  s1->SetName("Session1");
  s1->SetAutoSessionName(true);
  EXPECT_EQ(s1->GetSessionName(), "Session1_1");
  EXPECT_THROW(s1->SetSessionName("Other"), db::EDatabaseError);
  s1->SetName("Renamed");
  EXPECT_EQ(s1->GetSessionName(), "Renamed_1");
  EXPECT_THROW(new TTRELSASession(&owner), db::EDatabaseError);  // "This auto-session already exists"

  auto a = std::make_unique<TTRELSASession>(nullptr);
  a->SetSessionName("A");
  auto b = std::make_unique<TTRELSASession>(nullptr);
  // The clash check ignores case, so "a" collides with the existing "A", and the message quotes
  // the name that was attempted.
  try {
    b->SetSessionName("a");
    ADD_FAILURE() << "clash accepted";
  } catch (const db::EDatabaseError& ex) {
    EXPECT_STREQ(ex.what(), "Session name 'a' already exists");
  }
  try {
    Instance().GetSessionByName("Nope");
    ADD_FAILURE();
  } catch (const db::EDatabaseError& ex) {
    EXPECT_STREQ(ex.what(), "Session name 'Nope' is not valid");
  }
  // An active session keeps its name; a nameless one cannot start.
  EXPECT_THROW(x->SetSessionName("Y"), db::EDatabaseError);
  // A session with no name cannot start, and the failed start leaves it inactive.
  auto nameless = std::make_unique<TTRELSASession>(nullptr);
  EXPECT_THROW(nameless->SetActive(true), db::EDatabaseError);
  EXPECT_FALSE(nameless->GetActive());
}

// Numbers count up from 0. After 1 is freed, the next allocation returns 1 rather than 3, and
// freeing -1 is accepted without raising.
TEST_F(ComponentsTest, SessionNumbersReuseTheLowestFree) {
  TTRELSAEngineInstance& e = Instance();
  int32_t a = e.AllocSessionNumber(), b = e.AllocSessionNumber(), c = e.AllocSessionNumber();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(c, 2);
  e.FreeSessionNumber(b);
  e.FreeSessionNumber(-1);
  EXPECT_EQ(e.AllocSessionNumber(), 1);
}

// On an inactive session, out-of-range values are replaced: timeout 10 becomes 60, ping interval 1
// becomes 30, and 150 progress steps become 20.
TEST_F(ComponentsTest, SessionSettingsLiveAndInactive) {
  TTRELSASession* s = GetDefaultSession();
  s->SetRemoteTimeout(10);
  EXPECT_EQ(s->GetRemoteTimeout(), 60);
  s->SetRemotePingInterval(1);
  EXPECT_EQ(s->GetRemotePingInterval(), 30);
  s->SetProgressSteps(150);
  EXPECT_EQ(s->GetProgressSteps(), 20);
  // Once the session is active, lock retries and progress steps go straight to the handle. Port
  // 12005 is accepted but 1 raises, and the session type cannot change.
  s->SetActive(true);
  s->SetLockRetryCount(3);
  EXPECT_EQ(s->GetHandle()->GetLockRetries(), 3);
  s->SetProgressSteps(10);
  EXPECT_EQ(s->GetHandle()->GetProgress(), 10);
  EXPECT_NO_THROW(s->SetRemotePort(12005));
  EXPECT_THROW(s->SetRemotePort(1), db::EDatabaseError);
  EXPECT_THROW(s->SetSessionType(stRemote), db::EDatabaseError);
  // After deactivation, AddPassword raises.
  s->SetActive(false);
  EXPECT_THROW(s->AddPassword("pw"), db::EDatabaseError);
}

// A remote session that fails to start raises the engine's own error type and stays inactive. The
// handle's count of 1 shows that no data session was left behind for it.
TEST_F(ComponentsTest, RemoteSessionRaisesTheEnginesErrorAndStaysInactive) {
  auto r = std::make_unique<TTRELSASession>(nullptr);
  r->SetSessionName("R");
  r->SetSessionType(stRemote);
  EXPECT_THROW(r->SetActive(true), ETRELSAEngineError);
  EXPECT_FALSE(r->GetActive());
  EXPECT_EQ(Instance().GetHandle().GetDataSessionCount(), 1u);  // only Default's
}

// Startup runs outermost first: the engine, then the session being activated, then Default.
// Deactivating the engine reverses this, closing X, then Default, then the engine itself.
TEST_F(ComponentsTest, StartupAndShutdownEventOrder) {
  std::vector<std::string> log;
  Instance().OnStartup = [&](TTRELSAEngineInstance* sender) {
    EXPECT_EQ(sender, &Instance());
    log.push_back("engine OnStartup");
    EXPECT_FALSE(sender->GetActive());  // the section is re-entrant
  };
  Instance().OnShutdown = [&](TTRELSAEngineInstance*) { log.push_back("engine OnShutdown"); };
  TTRELSASession* def = GetDefaultSession();
  def->OnStartup = [&](TTRELSASession*) { log.push_back("Default OnStartup"); };
  def->OnShutdown = [&](TTRELSASession*) { log.push_back("Default OnShutdown"); };
  auto x = std::make_unique<TTRELSASession>(nullptr);
  x->SetSessionName("X");
  x->OnStartup = [&](TTRELSASession*) { log.push_back("X OnStartup"); };
  x->OnShutdown = [&](TTRELSASession*) { log.push_back("X OnShutdown"); };

  x->SetActive(true);
  EXPECT_EQ(log, (std::vector<std::string>{"engine OnStartup", "X OnStartup", "Default OnStartup"}));
  log.clear();
  Instance().SetActive(false);
  EXPECT_EQ(log, (std::vector<std::string>{"X OnShutdown", "Default OnShutdown", "engine OnShutdown"}));
  EXPECT_FALSE(x->GetActive());
  EXPECT_FALSE(def->GetActive());
  // The handlers capture the local log by reference, so they are cleared before it goes out of
  // scope.
  Instance().OnStartup = nullptr;
  Instance().OnShutdown = nullptr;
}

// A second TTRELSAEngine component writes to the same instance that GetEngine reads. Destroying it
// leaves both the instance and the data engine in place.
TEST_F(ComponentsTest, TwoEngineComponentsShareOneInstance) {
  auto second = std::make_unique<TTRELSAEngine>(nullptr);
  second->SetMaxTableDataBufferSize(65536);
  EXPECT_EQ(GetEngine()->GetMaxTableDataBufferSize(), 65536);
  second.reset();
  ASSERT_NE(GetEngineInstance(), nullptr);
  EXPECT_EQ(GetDataEngine(), &Instance().GetHandle());
}

// Between BeginLoading and EndLoading the shared instance reads inactive, even though it was
// active and SetActive(true) was requested. EndLoading brings it back to active.
TEST_F(ComponentsTest, LoadingDeactivatesUntilLoaded) {
  Instance().SetActive(true);
  TTRELSAEngine e(nullptr);
  e.BeginLoading();
  e.SetActive(true);
  EXPECT_FALSE(Instance().GetActive());
  e.EndLoading();
  EXPECT_TRUE(Instance().GetActive());
}

// Without the fixture, this test calls initialize and finalize itself. finalize clears the data
// engine, the instance and the default session, and a second initialize recreates Default under
// its usual name.
TEST(ComponentsLifetime, FinalizeWithdrawsTheEngineAndFreesSessions) {
  initialize();
  auto* extra = new TTRELSASession(nullptr);  // freed by the instance
  extra->SetSessionName("Extra");
  extra->SetActive(true);
  ASSERT_NE(GetDataEngine(), nullptr);
  finalize();
  EXPECT_EQ(GetDataEngine(), nullptr);
  EXPECT_EQ(GetEngineInstance(), nullptr);
  EXPECT_EQ(GetDefaultSession(), nullptr);
  initialize();  // and again, cleanly
  EXPECT_EQ(GetDefaultSession()->GetSessionName(), "Default");
  finalize();
}

// DecodeFieldDefinition maps the type and subtype pair to a field type and copies FieldNum into
// FieldNo and Length into Size. Type 30 is not recognised and yields ftUnknown with size 0.
TEST(SharedRoutines, DecodeFieldDefinitionAndSizes) {
  TFieldDefinition def;
  def.FieldNum = 3;
  def.FieldName = "G";
  def.DataType = 1;
  def.SubType = 50;
  def.Length = 38;
  auto d = DecodeFieldDefinition(def);
  EXPECT_EQ(d.DataType, db::ftGuid);
  EXPECT_EQ(d.Size, 38);
  EXPECT_EQ(d.FieldNo, 3);
  def.DataType = 30;
  d = DecodeFieldDefinition(def);
  EXPECT_EQ(d.DataType, db::ftUnknown);
  EXPECT_EQ(d.Size, 0);
  struct Row {
    uint8_t type, sub;
    db::TFieldType expected;
  };
  // Each row gives an engine type, its subtype and the field type expected back. A failure prints
  // the pair as numbers.
  for (const Row& r : std::vector<Row>{{3, 22, db::ftMemo}, {3, 26, db::ftGraphic}, {3, 33, db::ftMemo},
                                       {3, 37, db::ftBlob}, {6, 29, db::ftAutoInc}, {7, 21, db::ftCurrency},
                                       {1, 31, db::ftFixedChar}, {19, 0, db::ftLargeint}, {13, 0, db::ftInteger}}) {
    EXPECT_EQ(EngineTypeToFieldType(r.type, r.sub), r.expected) << int(r.type) << "/" << int(r.sub);
  }
  // CheckFieldSize raises for strings of size 0 and 513, for ftInteger given size 4, and for BCD
  // 33, but accepts BCD 0.
  EXPECT_THROW(CheckFieldSize(db::ftString, 0), db::EDatabaseError);
  EXPECT_THROW(CheckFieldSize(db::ftString, 513), db::EDatabaseError);
  EXPECT_THROW(CheckFieldSize(db::ftInteger, 4), db::EDatabaseError);
  EXPECT_NO_THROW(CheckFieldSize(db::ftBCD, 0));
  EXPECT_THROW(CheckFieldSize(db::ftBCD, 33), db::EDatabaseError);
  // Rights integers are bit sets: 3 sets bits 0 and 1, giving drRead and drInsert, and 0x7FF
  // converts there and back unchanged.
  EXPECT_EQ(DatabaseRightsFromInteger(3), (1u << drRead) | (1u << drInsert));
  EXPECT_EQ(DatabaseRightsToInteger(DatabaseRightsFromInteger(0x7FF)), 0x7FF);
  EXPECT_EQ(ProcedureRightsFromInteger(1), 1u << prExecute);
}

}  // namespace
}  // namespace trelsa::components::testing

namespace trelsa::components::testing {
namespace {

// The call overwrites the "zy" placeholder, which would itself fail the sort check because 'z'
// comes after 'y'. It also fills 22 stop words.
TEST_F(ComponentsTest, TextIndexDefaultsComeBackAsMemberCharactersInCodeOrder) {
  rtl::TStringList stop;
  std::string space = "zy", include;
  TTRELSAEngineInstance::GetDefaultTextIndexParams(stop, space, include);
  EXPECT_EQ(stop.Count(), 22);
  ASSERT_FALSE(space.empty());
  // The comparison casts to uint8_t so that bytes above 127 sort after ASCII characters instead of
  // before them as signed char.
  EXPECT_TRUE(std::is_sorted(space.begin(), space.end(), [](char a, char b) {
    return static_cast<uint8_t>(a) < static_cast<uint8_t>(b);
  }));
  EXPECT_EQ(space.find('\0'), std::string::npos);
  // A leap day survives the round trip through AnsiStrToDate and DateToAnsiStr. QuotedSQLStr
  // doubles embedded single quotes and wraps the result in quotes.
  EXPECT_EQ(GetEngine()->DateToAnsiStr(GetEngine()->AnsiStrToDate("2024-02-29")), "2024-02-29");
  EXPECT_EQ(GetEngine()->QuotedSQLStr("it's"), "'it''s'");
}

}  // namespace
}  // namespace trelsa::components::testing

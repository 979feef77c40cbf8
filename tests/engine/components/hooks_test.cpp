// Engine hooks as component events: transaction triggers with their wrappers, errors they raise,
// on-assignment hooks, and wrapper lifetimes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components_fixture.h"
#include "engine/components/database.h"
#include "engine/components/hooks.h"
#include "tests/support/temp_dir.h"

namespace trelsa::components::testing {
namespace {

// Fixture that gives each test a database component over a fresh temporary folder, built on the
// shared components fixture.
class HooksTest : public ComponentsTest {
 protected:
  // The base SetUp runs first, so the engine instance exists before the component is made. The
  // database gets a name and a directory but stays closed, so each test decides when to open it.
  void SetUp() override {
    ComponentsTest::SetUp();
    FDatabase = std::make_unique<TTRELSADatabase>(nullptr);
    FDatabase->SetDatabaseName("H");
    FDatabase->SetDirectory(FDir.Path().string());
  }
  // The component is destroyed before the base TearDown runs, so it never outlives the engine
  // instance it works against.
  void TearDown() override {
    FDatabase.reset();
    ComponentsTest::TearDown();
  }
  // FDir is declared before FDatabase, so it is destroyed after it and the folder outlives any
  // database still using it.
  testsupport::TempDir FDir;
  std::unique_ptr<TTRELSADatabase> FDatabase;
};

// The expected log sets the nesting: OnStartTransaction fires before the start trigger, and the
// commit trigger fires before OnCommit. The engine triggers therefore run inside the component's
// own events.
TEST_F(HooksTest, TransactionTriggersRunInsideTheDatabaseEventsWithWrappers) {
  std::vector<std::string> log;
  TTRELSASession* seenSession = nullptr;
  TTRELSADatabase* seenDatabase = nullptr;
  FDatabase->OnStartTransaction = [&](TTRELSADatabase*) { log.push_back("OnStartTransaction"); };
  FDatabase->OnCommit = [&](TTRELSADatabase*) { log.push_back("OnCommit"); };
  // tables is expected to be null because StartTransaction is called with no table list. The
  // session and database are kept so the commit trigger can compare against them.
  Instance().StartTransactionTrigger = [&](TTRELSAEngineInstance* sender, TTRELSASession* s, TTRELSADatabase* d,
                                           const rtl::TStringList* tables) {
    EXPECT_EQ(sender, &Instance());
    EXPECT_EQ(tables, nullptr);
    seenSession = s;
    seenDatabase = d;
    log.push_back("StartTransactionTrigger");
  };
  // The commit trigger gets the same session and database pointers as the start trigger, so the
  // wrappers are made once and reused.
  Instance().CommitTrigger = [&](TTRELSAEngineInstance*, TTRELSASession* s, TTRELSADatabase* d) {
    EXPECT_EQ(s, seenSession);  // cached on the core objects
    EXPECT_EQ(d, seenDatabase);
    log.push_back("CommitTrigger");
  };
  FDatabase->Open();
  FDatabase->StartTransaction();
  FDatabase->Commit();
  EXPECT_EQ(log, (std::vector<std::string>{"OnStartTransaction", "StartTransactionTrigger", "CommitTrigger",
                                           "OnCommit"}));
  ASSERT_NE(seenSession, nullptr);
  ASSERT_NE(seenDatabase, nullptr);
  // The session handed to triggers is a separate wrapper, not the component's default session.
  // Both wrappers report an acquired handle, and the database wrapper shares the component's core
  // handle.
  EXPECT_NE(seenSession, GetDefaultSession());
  EXPECT_TRUE(seenSession->GetAcquiredHandle());
  EXPECT_EQ(seenSession->GetSessionName(), "Default_-1");
  EXPECT_EQ(seenDatabase->GetHandle(), FDatabase->GetHandle());
  EXPECT_TRUE(seenDatabase->GetAcquiredHandle());
  // Closing the component's database does not close the directory under the wrapper's feet, and
  // the engine going off frees both wrappers (ASan watches).
  Instance().SetActive(false);
  // After the engine is switched off, the component's database reads as disconnected.
  EXPECT_FALSE(FDatabase->GetConnected());
  // The triggers are cleared because the lambdas capture this test's locals by reference and the
  // engine instance is shared.
  Instance().StartTransactionTrigger = nullptr;
  Instance().CommitTrigger = nullptr;
}

// A non-engine exception thrown in a trigger reaches the caller as an engine error with code
// 11315, and its text keeps the original message. An engine error raised in a trigger keeps its
// own code.
TEST_F(HooksTest, ATriggerErrorBecomes11315AndAnEngineErrorPassesUnchanged) {
  FDatabase->Open();
  Instance().StartTransactionTrigger = [&](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*,
                                           const rtl::TStringList*) { throw rtl::EConvertError("bad value"); };
  try {
    FDatabase->StartTransaction();
    ADD_FAILURE();
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11315);
    std::string msg = e.what();
    EXPECT_NE(msg.find("bad value"), std::string::npos) << msg;
  }
  // The failed start leaves no transaction open, so the second attempt below starts from the same
  // state.
  EXPECT_FALSE(FDatabase->GetInTransaction());
  Instance().StartTransactionTrigger = [&](TTRELSAEngineInstance* inst, TTRELSASession*, TTRELSADatabase*,
                                           const rtl::TStringList*) { inst->GetHandle().RaiseError(9729); };
  try {
    FDatabase->StartTransaction();
    ADD_FAILURE();
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 9729);
  }
  Instance().StartTransactionTrigger = nullptr;
}

// With no trigger assigned, a start and rollback create no wrappers. The core session and database
// keep null callback objects, and the instance still counts one session.
TEST_F(HooksTest, NoEventNoWrapper) {
  FDatabase->Open();
  FDatabase->StartTransaction();
  FDatabase->Rollback();
  EXPECT_EQ(GetDefaultSession()->GetHandle()->GetCallbackSessionObject(), nullptr);
  EXPECT_EQ(FDatabase->GetHandle()->GetCallbackDatabaseObject(), nullptr);
  EXPECT_EQ(Instance().GetSessionCount(), 1);
}

// Assigning an event through its setter installs the engine hook, and passing nullptr withdraws it
// again.
TEST_F(HooksTest, OnAssignmentEventsSetAndWithdrawTheEngineHook) {
  int calls = 0;
  Instance().SetOnCompress([&](TTRELSAEngineInstance*, const void*, int32_t, uint8_t, TByteBuffer&) { ++calls; });
  Instance().SetOnDecompress([&](TTRELSAEngineInstance*, const void*, int32_t, TByteBuffer&) { ++calls; });
  // The engine's compression goes through the hook now; cleared, the engine's own zlib is back.
  Instance().GetHandle().Compress("abc", 3, 6);
  // Only the compress hook ran. The decompress hook is assigned but Compress does not call it.
  EXPECT_EQ(calls, 1);
  Instance().SetOnCompress(nullptr);
  // With the hook cleared, Compress returns non-empty output by its own path and never reaches the
  // lambda.
  TByteBuffer out = Instance().GetHandle().Compress("abc", 3, 6);
  EXPECT_EQ(calls, 1);
  EXPECT_GT(out.size(), 0u);
  Instance().SetOnDecompress(nullptr);
}

// Calls initialize and finalize directly instead of using the fixture, so finalize runs while the
// core objects still hold the wrappers that the commit made.
TEST(HooksLifetime, FinalizeWithWrappersAlive) {
  initialize();
  testsupport::TempDir dir;
  {
    TTRELSADatabase d(nullptr);
    d.SetDatabaseName("L");
    d.SetDirectory(dir.Path().string());
    // The empty commit trigger is enough to make the commit build wrappers, because with no
    // trigger none are made.
    GetEngineInstance()->CommitTrigger = [](TTRELSAEngineInstance*, TTRELSASession*, TTRELSADatabase*) {};
    d.Open();
    d.StartTransaction();
    d.Commit();
    d.Close();
  }
  finalize();  // the core session and directory free their wrappers; ASan reports any slip
  // After finalize the global engine instance is gone.
  EXPECT_EQ(GetEngineInstance(), nullptr);
}

}  // namespace
}  // namespace trelsa::components::testing

#include "engine/components/adminapi.h"

namespace trelsa::components::testing {
namespace {

// Converts scheduled-event days to and from engine values; for example, mdLastDayOfWeek maps to 36
// and back. Engine values out of range raise database errors, for example day of month 0, 37 or
// 255 and day of week 8.
TEST_F(ComponentsTest, AdministrationConversionsAndTheLogThroughTheEvents) {
  EXPECT_EQ(EventDayOfMonthToEngine(mdLastDayOfWeek), 36);
  EXPECT_EQ(EventDayOfMonthToEngine(md1st), 1);
  EXPECT_EQ(EventDayOfWeekToEngine(wdSunday), 1);
  EXPECT_EQ(EventDayOfMonthFromEngine(36), mdLastDayOfWeek);
  EXPECT_EQ(EventDayOfWeekFromEngine(7), wdSaturday);
  for (uint8_t bad : {uint8_t(0), uint8_t(37), uint8_t(255)}) {
    EXPECT_THROW(EventDayOfMonthFromEngine(bad), db::EDatabaseError) << int(bad);
  }
  EXPECT_THROW(EventDayOfWeekFromEngine(8), db::EDatabaseError);
  EXPECT_THROW(EventRunTypeFromEngine(6), db::EDatabaseError);

  // Before SetActive(true), asking for the server log count raises instead of returning a number.
  try {
    Instance().GetServerLogCount();
    ADD_FAILURE();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is not active");
  }
  Instance().SetActive(true);
  // A client engine asks no handler.
  Instance().OnServerLogCount = [](TTRELSAEngineInstance*, int32_t& count) { count = 5; };
  // The handler would report 5, but the count reads 0, so this engine never consults it.
  EXPECT_EQ(Instance().GetServerLogCount(), 0);
  Instance().OnServerLogCount = nullptr;
}

}  // namespace
}  // namespace trelsa::components::testing

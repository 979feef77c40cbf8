// An automatically named session hands its name to the datasets and databases that share its
// owner: those already there, those that join later, and again after loading and renaming.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components_fixture.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"

namespace trelsa::components::testing {
namespace {

class SessionNamesTest : public ComponentsTest {
 protected:
  void SetUp() override {
    ComponentsTest::SetUp();
    FOwner = std::make_unique<rtl::TComponent>(nullptr);
  }
  void TearDown() override {
    FOwner.reset();
    ComponentsTest::TearDown();
  }
  std::unique_ptr<rtl::TComponent> FOwner;
};

TEST_F(SessionNamesTest, NameGoesToTheOwnersDataSetsAndDatabasesOnly) {
  auto* table = new TTRELSATable(FOwner.get());
  auto* query = new TTRELSAQuery(FOwner.get());
  auto* database = new TTRELSADatabase(FOwner.get());
  query->SetSessionName("Elsewhere");
  rtl::TComponent other(nullptr);
  auto* stranger = new TTRELSATable(&other);
  stranger->SetSessionName("Mine");

  auto* session = new TTRELSASession(FOwner.get());
  session->SetName("Session1");
  session->SetAutoSessionName(true);
  ASSERT_EQ(session->GetSessionName(), "Session1_1");
  EXPECT_EQ(table->GetSessionName(), "Session1_1");
  EXPECT_EQ(query->GetSessionName(), "Session1_1");
  EXPECT_EQ(database->GetSessionName(), "Session1_1");
  EXPECT_EQ(database->GetSession(), session);
  EXPECT_EQ(stranger->GetSessionName(), "Mine");

  // Renaming the component renames the session and everything bound to it.
  session->SetName("Orders");
  EXPECT_EQ(session->GetSessionName(), "Orders_1");
  EXPECT_EQ(table->GetSessionName(), "Orders_1");
  EXPECT_EQ(query->GetSessionName(), "Orders_1");
  EXPECT_EQ(database->GetSessionName(), "Orders_1");
  EXPECT_EQ(database->GetSession(), session);
}

TEST_F(SessionNamesTest, ComponentsJoiningLaterAreBoundWithoutChecks) {
  TTRELSASession* def = GetDefaultSession();
  const int defaultDatabases = def->GetDatabaseCount();
  auto* session = new TTRELSASession(FOwner.get());
  session->SetName("Auto");
  session->SetAutoSessionName(true);

  auto* table = new TTRELSATable(FOwner.get());
  auto* database = new TTRELSADatabase(FOwner.get());
  EXPECT_EQ(table->GetSessionName(), "Auto_1");
  EXPECT_EQ(database->GetSession(), session);
  EXPECT_EQ(database->GetSessionName(), "Auto_1");
  // The database moved: only the auto-session lists it, and nothing was opened to bind it.
  EXPECT_EQ(def->GetDatabaseCount(), defaultDatabases);
  ASSERT_EQ(session->GetDatabaseCount(), 1);
  EXPECT_EQ(session->GetDatabase(0), database);
  EXPECT_FALSE(session->GetActive());

  // Without an automatic name nothing is handed over.
  rtl::TComponent plainOwner(nullptr);
  auto* plain = new TTRELSASession(&plainOwner);
  plain->SetSessionName("Plain");
  auto* plainTable = new TTRELSATable(&plainOwner);
  auto* plainDatabase = new TTRELSADatabase(&plainOwner);
  EXPECT_EQ(plainTable->GetSessionName(), "");
  EXPECT_EQ(plainDatabase->GetSession(), def);

  // The database outlives neither list: freeing it first, then the session, leaves nothing behind.
  delete database;
  EXPECT_EQ(session->GetDatabaseCount(), 0);
}

TEST_F(SessionNamesTest, LoadingPropagatesTheName) {
  auto* session = new TTRELSASession(FOwner.get());
  session->SetName("Loaded");
  session->SetAutoSessionName(true);
  auto* table = new TTRELSATable(FOwner.get());
  auto* database = new TTRELSADatabase(FOwner.get());
  // Names read from a stored form can differ from the session's.
  table->SetSessionName("Stored");
  database->SetSessionName("Stored");
  session->BeginLoading();
  session->EndLoading();
  EXPECT_EQ(table->GetSessionName(), "Loaded_1");
  EXPECT_EQ(database->GetSessionName(), "Loaded_1");
  EXPECT_EQ(database->GetSession(), session);

  // A session without an automatic name leaves them as they are.
  session->SetAutoSessionName(false);
  table->SetSessionName("Stored");
  session->BeginLoading();
  session->EndLoading();
  EXPECT_EQ(table->GetSessionName(), "Stored");
}

TEST_F(SessionNamesTest, ALoadThatCannotActivateRaisesExceptAtDesignTime) {
  auto* session = new TTRELSASession(FOwner.get());  // no session name: activation must fail
  session->BeginLoading();
  session->SetActive(true);
  EXPECT_FALSE(session->GetActive());  // read from the form, kept for the end of loading
  EXPECT_THROW(session->EndLoading(), db::EDatabaseError);
  EXPECT_FALSE(session->GetActive());

  // At design time the failure goes to the application's handler.
  std::vector<std::string> handled;
  db::ApplicationExceptionHandler = [&](const std::exception& E) { handled.push_back(E.what()); };
  struct TRestore {
    ~TRestore() { db::ApplicationExceptionHandler = nullptr; }
  } restore;
  FOwner->SetDesigning(true);
  session->BeginLoading();
  session->SetActive(true);
  EXPECT_NO_THROW(session->EndLoading());
  EXPECT_EQ(handled, (std::vector<std::string>{"Session name is missing"}));
  EXPECT_FALSE(session->GetActive());
}

}  // namespace
}  // namespace trelsa::components::testing

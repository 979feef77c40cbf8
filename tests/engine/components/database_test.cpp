// Database component: names and paths, opening local and in-memory directories, transactions,
// closing with datasets open, temporary databases of a session.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components_fixture.h"
#include "engine/components/database.h"
#include "tests/support/temp_dir.h"

namespace trelsa::components::testing {
namespace {

// A dataset that only registers with a database while open, and logs its close.
class TLoggedDataSet : public db::TDataSet {
 public:
  // Registers with the database only while open and logs its close, so the order in which the
  // database closes its datasets can be seen.
  TLoggedDataSet(TTRELSADatabase* database, std::string tag, std::vector<std::string>& log)
      : db::TDataSet(nullptr), FDatabase(database), FTag(std::move(tag)), FLog(log) {}
  // Closing here unregisters the dataset before it is destroyed.
  ~TLoggedDataSet() override { CloseQuietly(); }

 protected:
  void InternalOpen() override { FDatabase->RegisterClient(this); }
  void InternalClose() override {
    FLog.push_back(FTag + " closes");
    FDatabase->UnRegisterClient(this);
  }

 private:
  TTRELSADatabase* FDatabase;
  std::string FTag;
  std::vector<std::string>& FLog;
};

class DatabaseTest : public ComponentsTest {
 protected:
  testsupport::TempDir FDir;
};

TEST_F(DatabaseTest, NamesAndPathsAreNormalised) {
  TTRELSADatabase d(nullptr);
  struct Row {
    const char* given;
    const char* stored;
  };
  // Trailing separators are dropped and backslashes become slashes, except that a lone "/" is
  // kept.
  for (const Row& r : std::vector<Row>{{"/x/y/", "/x/y"}, {"\\x\\y\\\\", "/x/y"}, {"/", "/"}, {"rel/", "rel"}}) {
    d.SetDirectory(r.given);
    EXPECT_EQ(d.GetDirectory(), r.stored) << r.given;
  }
  d.SetRemoteDatabase("\\Main\\");
  EXPECT_EQ(d.GetRemoteDatabase(), "Main");
  try {
    // A path is refused as the name of a non-temporary database.
    d.SetDatabaseName("/x/db");
    ADD_FAILURE();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Database name '/x/db' is not valid");
  }
  d.SetTemporary(true);
  EXPECT_NO_THROW(d.SetDatabaseName("/x/db"));

  TTRELSADatabase a(nullptr), b(nullptr);
  a.SetDatabaseName("A");
  try {
    // Names are unique without regard to case, and a refused name leaves the old one, here empty.
    b.SetDatabaseName("a");
    ADD_FAILURE();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Database name 'a' already exists");
  }
  EXPECT_EQ(b.GetDatabaseName(), "");
}

TEST_F(DatabaseTest, OpensDiskAndMemoryDirectoriesAndRefusesChangesWhileOpen) {
  TTRELSADatabase d(nullptr);
  d.SetDatabaseName("Dest");
  d.SetDirectory(FDir.Path().string() + "/");
  d.Open();
  ASSERT_TRUE(d.GetConnected());
  // Opening a database also starts the default session.
  EXPECT_TRUE(GetDefaultSession()->GetActive());
  EXPECT_EQ(d.GetHandle()->GetDirectory().rfind(FDir.Path().string(), 0), 0u);
  // Setting the name it already has is allowed while open.
  EXPECT_NO_THROW(d.SetDatabaseName("Dest"));
  struct Case {
    const char* what;
    std::function<void()> set;
  };
  // Each setter is refused while open, keep-tables-open even when the value does not change.
  for (const Case& c : std::vector<Case>{{"name", [&] { d.SetDatabaseName("Other"); }},
                                         {"directory", [&] { d.SetDirectory("/tmp"); }},
                                         {"session", [&] { d.SetSessionName("X"); }},
                                         {"keep tables, unchanged", [&] { d.SetKeepTablesOpen(false); }}}) {
    try {
      c.set();
      ADD_FAILURE() << c.what;
    } catch (const db::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation on an open database") << c.what;
    }
  }
  d.Close();
  EXPECT_FALSE(d.GetConnected());

  TTRELSADatabase m(nullptr);
  m.SetDatabaseName("Memory");
  // The directory given does not exist, yet Open succeeds and the handle is in memory.
  m.SetDirectory("/does/not/matter");
  m.Open();
  EXPECT_TRUE(m.GetHandle()->GetInMemory());

  TTRELSADatabase missing(nullptr);
  missing.SetDatabaseName("Missing");
  missing.SetDirectory(FDir.File("nowhere"));
  // A missing directory throws and leaves the database closed.
  EXPECT_THROW(missing.Open(), ETRELSAEngineError);
  EXPECT_FALSE(missing.GetConnected());

  TTRELSADatabase nameless(nullptr);
  try {
    nameless.Open();
    ADD_FAILURE();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Database name is missing");
  }
}

TEST_F(DatabaseTest, TransactionsAndTheirEvents) {
  TTRELSADatabase d(nullptr);
  d.SetDatabaseName("T");
  d.SetDirectory(FDir.Path().string());
  std::vector<std::string> log;
  d.OnStartTransaction = [&](TTRELSADatabase*) { log.push_back("OnStartTransaction"); };
  d.OnCommit = [&](TTRELSADatabase*) { log.push_back("OnCommit"); };
  d.OnRollback = [&](TTRELSADatabase*) { log.push_back("OnRollback"); };
  // Starting a transaction on a closed database is refused.
  try {
    d.StartTransaction();
    ADD_FAILURE();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on a closed database");
  }
  d.Open();
  try {
    d.Commit();
    ADD_FAILURE();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Database 'T' has no active transaction");
  }
  // Refused calls raise no events.
  EXPECT_TRUE(log.empty());
  d.StartTransaction();
  EXPECT_TRUE(d.GetInTransaction());
  // A second transaction inside one is refused and logs no event.
  EXPECT_THROW(d.StartTransaction(), db::EDatabaseError);
  d.Commit();
  d.StartTransaction();
  d.Rollback();
  EXPECT_FALSE(d.GetInTransaction());
  EXPECT_EQ(log, (std::vector<std::string>{"OnStartTransaction", "OnCommit", "OnStartTransaction", "OnRollback"}));
}

TEST_F(DatabaseTest, ClosingClosesItsDataSetsLastFirstBetweenTheEvents) {
  TTRELSADatabase d(nullptr);
  d.SetDatabaseName("D");
  d.SetDirectory(FDir.Path().string());
  std::vector<std::string> log;
  d.BeforeDisconnect = [&](rtl::TComponent*) { log.push_back("BeforeDisconnect"); };
  d.AfterDisconnect = [&](rtl::TComponent*) { log.push_back("AfterDisconnect"); };
  d.Open();
  TLoggedDataSet a(&d, "A", log), b(&d, "B", log);
  a.Open();
  b.Open();
  d.Close();
  // Datasets close between the two disconnect events, the last opened first.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeDisconnect", "B closes", "A closes", "AfterDisconnect"}));
  EXPECT_FALSE(a.GetActive());
  EXPECT_FALSE(b.GetActive());
}

TEST_F(DatabaseTest, SessionOpensTemporaryDatabasesAndFreesThem) {
  TTRELSASession* s = GetDefaultSession();
  s->SetKeepConnections(false);
  std::string path = FDir.Path().string();
  TTRELSADatabase* t = s->OpenDatabase(path);
  EXPECT_TRUE(t->GetTemporary());
  EXPECT_TRUE(t->GetConnected());
  // Opening the same path again gives the same database with its use count raised to 2.
  EXPECT_EQ(s->OpenDatabase(path), t);
  EXPECT_EQ(t->GetRefCount(), 2);
  s->CloseDatabase(t);
  // Closing once drops one use; the database stays.
  EXPECT_EQ(s->GetDatabaseCount(), 1);
  s->CloseDatabase(t);  // the last use of a database without KeepConnection frees it
  EXPECT_EQ(s->GetDatabaseCount(), 0);

  // Another database that takes the name of a temporary one nobody uses replaces it.
  s->SetKeepConnections(true);
  TTRELSADatabase* kept = s->OpenDatabase(path);
  // With connections kept, the database stays listed after its last close.
  s->CloseDatabase(kept);
  EXPECT_EQ(s->GetDatabaseCount(), 1);
  TTRELSADatabase other(nullptr);
  other.SetTemporary(true);  // a path is a valid name only for a temporary one
  other.SetDatabaseName(path);
  // other replaced the unused temporary database, so the count stays 1.
  EXPECT_EQ(s->GetDatabaseCount(), 1);
  EXPECT_EQ(s->GetDatabase(0), &other);
}

TEST_F(DatabaseTest, FreeingItsSessionClosesAndRebindsToDefault) {
  auto x = std::make_unique<TTRELSASession>(nullptr);
  x->SetSessionName("X");
  TTRELSADatabase d(nullptr);
  d.SetSessionName("X");
  d.SetDatabaseName("D");
  d.SetDirectory(FDir.Path().string());
  d.Open();
  EXPECT_EQ(d.GetSession(), x.get());
  // Freeing session X closes the database and moves it to the default session, clearing its
  // session name.
  x.reset();
  EXPECT_FALSE(d.GetConnected());
  EXPECT_EQ(d.GetSession(), GetDefaultSession());
  EXPECT_EQ(d.GetSessionName(), "");
  d.Open();
  EXPECT_TRUE(d.GetConnected());

  TTRELSADatabase unknown(nullptr);
  unknown.SetDatabaseName("U");
  // A session name that no session has is refused at Open.
  unknown.SetSessionName("Nobody");
  try {
    unknown.Open();
    ADD_FAILURE();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Session name 'Nobody' is not valid");
  }
}

}  // namespace
}  // namespace trelsa::components::testing

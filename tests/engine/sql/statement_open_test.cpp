// A statement opens its tables afresh (unless the database keeps them open) and reads their
// headers and index definitions again: whatever another session changed between two statements,
// rows, deleted slots, indexes or columns, the next statement sees.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

class StatementOpenTest : public SqlTest {
 protected:
  void SetUp() override {
    Directory->SetKeepTablesOpen(KeepTablesOpen());
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))");
    for (const char* row : {"(1, 'a')", "(2, 'b')", "(3, 'c')"}) Run(std::string("INSERT INTO t VALUES ") + row);
    Other = NewSession();
    OtherData = Other->OpenDataDirectory("Other", Temp.Path().string(), false, false, false);
  }
  void TearDown() override { Engine().CloseDataSession(Other); }
  virtual bool KeepTablesOpen() const { return false; }

  // The other session's statement; false when it failed (a lock it could not get, say).
  bool TryOther(const std::string& sql) {
    try {
      Run(sql, OtherData);
      return true;
    } catch (const ETRELSAEngineError&) {
      return false;
    }
  }

  TDataSession* Other = nullptr;
  TDataDirectory* OtherData = nullptr;
};

// The rows whether this session keeps its tables open or not.
class StatementRowsTest : public StatementOpenTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool KeepTablesOpen() const override { return GetParam(); }
};

TEST_P(StatementRowsTest, AnotherSessionsRowsAreSeenByTheNextStatement) {
  struct TStep {
    const char* Change;
    TRows Ids;
    TRows Lookup;  // the name of id 4
  };
  const TStep steps[] = {
      {"INSERT INTO t VALUES (4, 'd')", {{"1"}, {"2"}, {"3"}, {"4"}}, {{"d"}}},
      // A deleted slot: the open can no longer take the record count for the live records.
      {"DELETE FROM t WHERE id = 2", {{"1"}, {"3"}, {"4"}}, {{"d"}}},
      {"UPDATE t SET name = 'x' WHERE id = 4", {{"1"}, {"3"}, {"4"}}, {{"x"}}},
      {"DELETE FROM t WHERE id = 4", {{"1"}, {"3"}}, {}},
      {"INSERT INTO t VALUES (5, 'e')", {{"1"}, {"3"}, {"5"}}, {}},
      {"DELETE FROM t", {}, {}},
  };
  EXPECT_EQ(Query("SELECT id FROM t"), (TRows{{"1"}, {"2"}, {"3"}}));
  for (const TStep& step : steps) {
    Run(step.Change, OtherData);
    EXPECT_EQ(Query("SELECT id FROM t"), step.Ids) << step.Change;
    EXPECT_EQ(Query("SELECT name FROM t WHERE id = 4"), step.Lookup) << step.Change;
    EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), (TRows{{std::to_string(step.Ids.size())}})) << step.Change;
    EXPECT_EQ(Query("SELECT DISTINCT id FROM t"), step.Ids) << step.Change;
  }
}

INSTANTIATE_TEST_SUITE_P(KeptOpenOrNot, StatementRowsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "KeptOpen" : "Closed"; });

// Only with closed tables: one this session keeps open cannot be restructured by another.
TEST_F(StatementOpenTest, AnotherSessionsIndexesAndColumnsAreSeenByTheNextStatement) {
  const std::string byName = "SELECT id FROM t WHERE name = 'b'";
  EXPECT_NE(PlanText(byName).find("UN-OPTIMIZED"), std::string::npos);
  // More indexes than an open reads with the header, the last one on name.
  for (const char* index : {"CREATE INDEX i1 ON t (id)", "CREATE INDEX i2 ON t (id, name)",
                            "CREATE INDEX i3 ON t (name, id)", "CREATE INDEX i4 ON t (id DESC)",
                            "CREATE INDEX i5 ON t (name)"})
    Run(index, OtherData);
  const std::string indexed = PlanText(byName);
  EXPECT_EQ(indexed.find("UN-OPTIMIZED"), std::string::npos) << indexed;
  EXPECT_EQ(Query(byName), (TRows{{"2"}}));
  for (const char* index : {"DROP INDEX t.i5", "DROP INDEX t.i3"}) Run(index, OtherData);
  EXPECT_NE(PlanText(byName).find("UN-OPTIMIZED"), std::string::npos);
  EXPECT_EQ(Query(byName), (TRows{{"2"}}));
  Run("ALTER TABLE t ADD extra INTEGER", OtherData);
  Run("UPDATE t SET extra = id * 10", OtherData);
  EXPECT_EQ(Query("SELECT * FROM t WHERE id = 3"), (TRows{{"3", "c", "30"}}));
}

TEST_F(StatementOpenTest, AReadersHoldOutlastsEachRecordItReads) {
  // A statement holds its tables' read lock across its rows: reading a record under the hold must
  // not give it back, with or without strict change detection.
  Engine().SetWriteLockRetries(1);
  Engine().SetWriteLockWaitTime(1);
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    Session->SetStrictChangeDetection(strict);
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName("t");
    c->OpenCursor();
    std::vector<uint8_t> record(c->GetRecordSize());
    c->ReadLockTable();
    c->SetToBegin();
    EXPECT_EQ(c->GetNextRecord(record.data()), 0);
    EXPECT_EQ(c->GetNextRecord(record.data()), 0);
    EXPECT_FALSE(TryOther("INSERT INTO t VALUES (9, 'z')")) << "the hold was given back";
    c->ReadUnlockTable();
    EXPECT_TRUE(TryOther("INSERT INTO t VALUES (9, 'z')"));
    TDataCursor::Free(c);
    Run("DELETE FROM t WHERE id = 9", OtherData);
  }
}

TEST_F(StatementOpenTest, EachTableKeepsItsLockBytesForEveryOpener) {
  // The other session lists tables this one has not met yet; each table, met before or first
  // seen now, must be locked on the bytes the other session uses for it.
  Engine().SetWriteLockRetries(1);
  Engine().SetWriteLockWaitTime(1);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), (TRows{{"3"}}));
  for (const char* table : {"v", "w"}) {
    Run(std::string("CREATE TABLE ") + table + " (id INTEGER)", OtherData);
    Run(std::string("INSERT INTO ") + table + " VALUES (1)", OtherData);
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM w"), (TRows{{"1"}}));
  for (int round = 0; round < 2; ++round) {
    for (const char* table : {"t", "w"}) {
      SCOPED_TRACE(std::string(table) + ", round " + std::to_string(round));
      TDataCursor* c = TDataCursor::Create(Directory);
      c->SetTableName(table);
      c->OpenCursor();
      c->ReadLockTable();
      const std::string insert = std::string("INSERT INTO ") + table + " (id) VALUES (" + std::to_string(10 + round) + ")";
      EXPECT_FALSE(TryOther(insert)) << "the other session wrote under this one's read lock";
      c->ReadUnlockTable();
      TDataCursor::Free(c);
      EXPECT_TRUE(TryOther(insert));
    }
  }
}

// Between statements the table's files stay open idle with what was read of them. Files written
// over in place by someone who left every stamp as it was (another table's files of the same
// shape and history, copied over) must still be read afresh by the next statement.
TEST_F(StatementOpenTest, TablesCopiedOverInPlaceAreReadAfresh) {
  for (const char* table : {"a", "b"}) {
    Run(std::string("CREATE TABLE ") + table + " (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))");
    Run(std::string("INSERT INTO ") + table + " VALUES (1, '" + table + table + "')");
  }
  auto bytes = [&](const std::string& name) {
    std::ifstream in(Temp.File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  ASSERT_EQ(bytes("a.dat").substr(0, 4), bytes("b.dat").substr(0, 4)) << "the two tables' stamps differ";
  ASSERT_EQ(bytes("a.dat").size(), bytes("b.dat").size());
  // Only a change time that lies behind the clock is believed at all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (const char* file : {"a.dat", "a.idx", "a.dat-journal"}) {
    TDiskFileState state;
    while (std::filesystem::exists(Temp.File(file)) && !(GetDiskFileStateByName(Temp.File(file), state) && state.Trusted)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_EQ(Query("SELECT name FROM a WHERE id = 1"), (TRows{{"aa"}}));
  EXPECT_EQ(Query("SELECT name FROM a"), (TRows{{"aa"}}));
  for (const char* extension : {".dat", ".idx"}) {
    const std::string copy = bytes(std::string("b") + extension);
    std::ofstream(Temp.File(std::string("a") + extension), std::ios::binary) << copy;
  }
  EXPECT_EQ(Query("SELECT name FROM a WHERE id = 1"), (TRows{{"bb"}}));
  EXPECT_EQ(Query("SELECT name FROM a"), (TRows{{"bb"}}));
}

// ---- Another process between two statements ----

// The changes the other process makes, one per request: the table rewritten by an ALTER, then
// dropped and made again with other columns (new files, which may even get the old inode numbers).
const char* const kOtherProcessSteps[][3] = {
    {"ALTER TABLE t ADD extra INTEGER", "UPDATE t SET extra = id * 10", nullptr},
    {"DROP TABLE t", "CREATE TABLE t (code VARCHAR(4), id INTEGER)", "INSERT INTO t VALUES ('x', 7)"},
};

// Serves one step per byte read from the pipe and answers 0 when it ran, 1 when it failed.
[[noreturn]] void ServeOtherProcessSteps(const std::string& path, int requests, int answers) {
  int failed = 0;
  {
    TEngineInstanceScope scope;
    scope.Engine().Initialize("trelsa.lck");
    RegisterDataSessionFactory(scope.Engine());
    auto* session = static_cast<TDataSession*>(scope.Engine().StartDataSession());
    TDataDirectory* directory = session->OpenDataDirectory("Data", path, false, false, false);
    char step = 0;
    while (::read(requests, &step, 1) == 1 && step >= 0 && static_cast<size_t>(step) < std::size(kOtherProcessSteps)) {
      char answer = 0;
      for (const char* sql : kOtherProcessSteps[static_cast<size_t>(step)]) {
        if (sql == nullptr) break;
        TQueryStatement* s = TQueryStatement::Create(directory);
        try {
          s->PrepareStatement(sql);
          TDataCursor* cursor = nullptr;
          std::string plan;
          s->ExecuteStatement(cursor, 0, nullptr, nullptr, false, plan, false, false, false);
        } catch (const std::exception&) {
          answer = 1;
        }
        TQueryStatement::Free(s);
      }
      failed |= answer;
      if (::write(answers, &answer, 1) != 1) ::_exit(3);
    }
    scope.Engine().Reset();
  }
  ::_exit(failed);
}

// The statements of this process, on a database that opens its tables for each statement.
class TColdStatements : public SqlTest {
 public:
  using SqlTest::Run;
  TDataSession* GetSession() const { return Session; }
  void TestBody() override {}
};

TEST(StatementOtherProcess, TheNextStatementSeesWhatAnotherProcessAlteredOrMadeAgain) {
  testsupport::TempDir folder;
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  // Forked before this process opens anything: each process locks through descriptors of its own.
  const std::string path = folder.Path().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(toChild[1]);
    ::close(toParent[0]);
    ServeOtherProcessSteps(path, toChild[0], toParent[1]);
  }
  ::close(toChild[0]);
  ::close(toParent[1]);
  // However the test ends, the other process is told to stop (its pipe closes) and waited for.
  struct TChild {
    pid_t Pid;
    int Requests, Answers;
    int Status = -1;
    void Finish() {
      if (Requests < 0) return;
      ::close(Requests);
      Requests = -1;
      ::waitpid(Pid, &Status, 0);
      ::close(Answers);
    }
    ~TChild() { Finish(); }
  } child{pid, toChild[1], toParent[0]};
  auto ask = [&](char step) {
    char answer = -1;
    if (::write(toChild[1], &step, 1) != 1 || ::read(toParent[0], &answer, 1) != 1) return -1;
    return static_cast<int>(answer);
  };
  {
    TColdStatements self;
    TDataDirectory* directory = self.GetSession()->OpenDataDirectory("There", path, false, false, false);
    directory->SetKeepTablesOpen(false);
    self.Run("CREATE TABLE t (id INTEGER, name VARCHAR(10), PRIMARY KEY (id))", directory);
    for (const char* row : {"(1, 'a')", "(2, 'b')", "(3, 'c')"})
      self.Run(std::string("INSERT INTO t VALUES ") + row, directory);
    auto query = [&](const std::string& sql) {
      TQueryStatement* s = TQueryStatement::Create(directory);
      s->PrepareStatement(sql);
      TDataCursor* result = nullptr;
      std::string plan;
      s->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
      SqlTest::TRows rows = SqlTest::Rows(*result);
      TQueryStatement::Free(s);
      return rows;
    };
    // Each statement once before, so that whatever this process remembers of the table is there.
    EXPECT_EQ(query("SELECT * FROM t WHERE id = 3"), (SqlTest::TRows{{"3", "c"}}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM t"), (SqlTest::TRows{{"3"}}));
    ASSERT_EQ(ask(0), 0) << "the other process could not alter the table";
    EXPECT_EQ(query("SELECT * FROM t WHERE id = 3"), (SqlTest::TRows{{"3", "c", "30"}}));
    EXPECT_EQ(query("SELECT id, extra FROM t"), (SqlTest::TRows{{"1", "10"}, {"2", "20"}, {"3", "30"}}));
    ASSERT_EQ(ask(1), 0) << "the other process could not make the table again";
    EXPECT_EQ(query("SELECT * FROM t"), (SqlTest::TRows{{"x", "7"}}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM t"), (SqlTest::TRows{{"1"}}));
  }
  child.Finish();
  EXPECT_TRUE(WIFEXITED(child.Status) && WEXITSTATUS(child.Status) == 0);
}

}  // namespace
}  // namespace sqltest

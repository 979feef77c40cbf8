// INSERT, UPDATE and DELETE on real tables, the transactions they run in (their own, or the
// caller's), the transaction statements, and a second process writing meanwhile.
#include <sys/wait.h>
#include <unistd.h>

#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

// Fill adds rows k = 1..rows with v = 0, one INSERT each. Count reads the record count of the
// table as stored.
class DmlTest : public SqlTest {
 protected:
  void Fill(const std::string& table, int rows) {
    for (int i = 1; i <= rows; ++i) Run("INSERT INTO " + table + " (k, v) VALUES (" + std::to_string(i) + ", 0)");
  }
  int64_t Count(const std::string& table) { return Reopen(table).Records; }
};

// Parameters bind by position. "12" converts into INTEGER a, "" gives a NULL memo, and b, not
// listed, takes its default 'z'. "x" fails with 11950 and adds no row, so two rows remain.
TEST_F(DmlTest, InsertValuesKeepDefaultsAndConvertOrRefuseTheirValues) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(5) DEFAULT 'z', m MEMO)");
  TQueryStatement* s = Statement();
  s->PrepareStatement("INSERT INTO t (a, m) VALUES (?, ?)");
  TParams number;
  number.AddInteger(5);
  number.AddString("memo text");
  EXPECT_EQ(ExecuteWith(*s, number), 1);
  TParams text;
  text.AddString("12");
  text.AddString("");
  ExecuteWith(*s, text);
  TParams bad;
  bad.AddString("x");
  bad.AddString("y");
  TRaised r = Raised([&] { ExecuteWith(*s, bad); });
  EXPECT_EQ(r.Code, 11950);
  EXPECT_EQ(r.Message, "Internal error: type mismatch between column a and constant value x in INSERT statement");
  TQueryStatement::Free(s);
  EXPECT_EQ(Query("SELECT a, b, m FROM t"), (TRows{{"5", "z", "memo text"}, {"12", "z", "NULL"}}));
}

// Raising an indexed key must not meet a moved row again. After +10, k runs 11..30; k > 15 holds
// for 16..30, 15 rows. The loop expects k = i + 11, plus 100 with v = 1 above 15.
TEST_F(DmlTest, UpdatesMeetEveryRowOnceWhenTheirKeyMoves) {
  Run("CREATE TABLE t (k INTEGER, v INTEGER)");
  Run("CREATE INDEX ik ON t (k)");
  Fill("t", 20);
  EXPECT_EQ(Run("UPDATE t SET k = k + 10"), 20);
  EXPECT_EQ(Run("UPDATE t SET k = k + 100, v = v + 1 WHERE k > 15"), 15);
  TRows rows = Query("SELECT k, v FROM t ORDER BY k");
  ASSERT_EQ(rows.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const int k = i + 11;
    EXPECT_EQ(rows[i], (std::vector<std::string>{std::to_string(k > 15 ? k + 100 : k), k > 15 ? "1" : "0"})) << i;
  }
}

// Deletes the 1500 even keys; 5000 matches nothing. The odd keys 1..2999 sum to 1500² = 2250000.
TEST_F(DmlTest, LongInListsDeleteExactlyTheirRows) {
  // Lists as a program builds them from ids it holds: longer than a thousand items.
  Run("CREATE TABLE t (k INTEGER, v INTEGER, PRIMARY KEY (k))");
  Fill("t", 3000);
  std::string list;
  for (int k = 2; k <= 3000; k += 2) list += (list.empty() ? "" : ",") + std::to_string(k);
  EXPECT_EQ(Run("DELETE FROM t WHERE k IN (" + list + ", 5000)"), 1500);
  EXPECT_EQ(Count("t"), 1500);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE k IN (" + list + ")"), (TRows{{"0"}}));
  EXPECT_EQ(Query("SELECT MIN(k), MAX(k), SUM(k) FROM t"), (TRows{{"1", "2999", "2250000"}}));
}

// Each case has three Oslo rows and changes the very value its WHERE looks up by index. Nice sorts
// after Oslo and Aarhus before it, there is a two-field index, and a delete; each must change
// exactly 3 rows and leave no Oslo.
TEST_F(DmlTest, UpdatesMeetEveryRowOnceWhenAnEqualityOnTheirIndexNoLongerHolds) {
  struct Case {
    const char* index;
    const char* update;
    int64_t changed;
  };
  const Case cases[] = {
      {"CREATE INDEX ic ON t (city)", "UPDATE t SET city = 'Nice' WHERE city = 'Oslo'", 3},
      {"CREATE INDEX ic ON t (city, n)", "UPDATE t SET city = 'Nice' WHERE city = 'Oslo'", 3},
      {"CREATE INDEX ic ON t (city)", "UPDATE t SET city = 'Aarhus' WHERE city = 'Oslo'", 3},
      {"CREATE INDEX ic ON t (city)", "DELETE FROM t WHERE city = 'Oslo'", 3},
  };
  for (const Case& c : cases) {
    Run("DROP TABLE IF EXISTS t");
    Run("CREATE TABLE t (n INTEGER, city VARCHAR(20))");
    Run(c.index);
    Run("INSERT INTO t (n, city) VALUES (1, 'Oslo')");
    Run("INSERT INTO t (n, city) VALUES (2, 'Bergen')");
    Run("INSERT INTO t (n, city) VALUES (3, 'Oslo')");
    Run("INSERT INTO t (n, city) VALUES (4, 'Oslo')");
    EXPECT_EQ(Run(c.update), c.changed) << c.update;
    EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE city = 'Oslo'"), (TRows{{"0"}})) << c.index << " / " << c.update;
  }
}

// SET assigns in order: row 1 (a=1, b=2) gets a=2, then b takes the new a, 2. Joined, u holds tid
// 1 three times and tid 2 once, so n becomes 3 and 1, and 4 rows are reported.
TEST_F(DmlTest, SetAssignsInOrderAndAJoinedUpdateRewritesOncePerMatch) {
  Run("CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER, n INTEGER)");
  Run("CREATE TABLE u (tid INTEGER)");
  Run("INSERT INTO t (id, a, b, n) VALUES (1, 1, 2, 0)");
  Run("INSERT INTO t (id, a, b, n) VALUES (2, 3, 4, 0)");
  for (int tid : {1, 1, 1, 2}) Run("INSERT INTO u (tid) VALUES (" + std::to_string(tid) + ")");
  Run("UPDATE t SET a = b, b = a");
  EXPECT_EQ(Run("UPDATE t SET n = n + 1 FROM t, u WHERE t.id = u.tid"), 4);
  EXPECT_EQ(Query("SELECT id, a, b, n FROM t"), (TRows{{"1", "2", "2", "3"}, {"2", "4", "4", "1"}}));
}

// + on a memo appends text, and NULL empties it; Query shows it as "NULL".
TEST_F(DmlTest, BlobColumnsTakeTextAndNullEmptiesThem) {
  Run("CREATE TABLE t (k INTEGER, m MEMO)");
  Run("INSERT INTO t (k, m) VALUES (1, 'first')");
  Run("INSERT INTO t (k, m) VALUES (2, 'second')");
  Run("UPDATE t SET m = m + ' and more' WHERE k = 1");
  Run("UPDATE t SET m = NULL WHERE k = 2");
  EXPECT_EQ(Query("SELECT k, m FROM t"), (TRows{{"1", "first and more"}, {"2", "NULL"}}));
}

// Rows 1..20 are committed in two intervals of 10. Row 25 hits the existing key 25 (9729) and
// takes 21..24 with it. FRowsAffected is 20, the count is 20 + the preexisting row = 21, and no
// transaction is left open.
TEST_F(DmlTest, CommitIntervalsKeepTheirWorkWhateverComesAfter) {
  Run("CREATE TABLE src (k INTEGER, v INTEGER)");
  Fill("src", 25);
  Run("CREATE TABLE dst (k INTEGER, v INTEGER, PRIMARY KEY (k))");
  // The 25th row repeats a key the target already holds: rows 21 to 24 go with it, 1 to 20 stay.
  Run("INSERT INTO dst (k, v) VALUES (25, 0)");
  TQueryStatement* s = Statement();
  s->PrepareStatement("INSERT INTO dst SELECT k, v FROM src COMMIT INTERVAL 10");
  TRaised r = Raised([&] { Execute(*s); });
  EXPECT_EQ(r.Code, 9729);
  EXPECT_EQ(s->GetDataQuery()->FRowsAffected, 20);
  TQueryStatement::Free(s);
  EXPECT_EQ(Count("dst"), 21);
  EXPECT_FALSE(Directory->GetInTransaction());

  // A caller's transaction is committed every interval too.
  Run("DELETE FROM dst");
  Run("START TRANSACTION");
  // 23 rows go in inside the caller's transaction. The intervals commit 1..20, so the ROLLBACK
  // takes back only 21..23.
  EXPECT_EQ(Run("INSERT INTO dst SELECT k, v FROM src WHERE k < 24 COMMIT INTERVAL 10"), 23);
  Run("ROLLBACK");
  EXPECT_EQ(Count("dst"), 20);

  // Without an interval the caller's rollback takes everything back.
  Run("START TRANSACTION");
  Run("UPDATE dst SET v = 7");
  Run("DELETE FROM dst WHERE k > 10");
  Run("ROLLBACK");
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(v) FROM dst"), (TRows{{"20", "0"}}));
  Run("START TRANSACTION");
  Run("DELETE FROM dst");
  Run("COMMIT");
  EXPECT_EQ(Count("dst"), 0);
}

// A change of many rows holds its locks as long as its transaction and no longer, and a record
// that another session holds stops it without a change.
TEST_F(DmlTest, ManyRowChangesLockForTheirTransactionOnly) {
  // 300 rows. otherLocks tries a record from a second session; 10258 means someone else holds it,
  // and a granted lock is given straight back.
  Run("CREATE TABLE t (k INTEGER, v INTEGER)");
  Run("CREATE TABLE src (k INTEGER)");
  for (int i = 1; i <= 300; ++i) Run("INSERT INTO src (k) VALUES (" + std::to_string(i) + ")");
  Run("INSERT INTO t SELECT k, 0 FROM src");
  // Kept open, so that the table object and what it holds outlive each statement.
  TDataCursor* keep = TDataCursor::Create(Directory);
  keep->SetTableName("t");
  keep->OpenCursor();
  TDataSession* other = NewSession();
  TDataDirectory* otherDirectory = other->OpenDataDirectory("Other", Temp.Path().string(), false, false, false);
  TDataCursor* c = TDataCursor::Create(otherDirectory);
  c->SetTableName("t");
  c->OpenCursor();
  // Record n holds k = n: the rows were appended in order into an empty table.
  auto otherLocks = [&](int32_t record) {
    try {
      c->LockRecord(record);
    } catch (const ETRELSAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), 10258);
      return false;
    }
    c->UnlockRecord(record);
    return true;
  };

  // Statements outside a transaction release their locks on finishing, so the other session can
  // lock 5 and 295.
  EXPECT_EQ(Run("UPDATE t SET v = v + 1"), 300);
  EXPECT_TRUE(otherLocks(5));
  EXPECT_EQ(Run("DELETE FROM t WHERE k > 290"), 10);
  EXPECT_TRUE(otherLocks(295));

  Run("START TRANSACTION");
  // Inside the caller's transaction the deleted rows stay locked until ROLLBACK.
  EXPECT_EQ(Run("DELETE FROM t WHERE k > 100"), 190);
  EXPECT_FALSE(otherLocks(150));
  Run("ROLLBACK");
  EXPECT_TRUE(otherLocks(150));
  EXPECT_TRUE(otherLocks(3));
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(v) FROM t"), (TRows{{"290", "290"}}));

  // One record held elsewhere stops the whole update with 10258, and the sum of 290 shows nothing
  // changed. Once it is released, all 290 rows change: 290 → 580.
  c->LockRecord(250);
  TRaised r = Raised([&] { Run("UPDATE t SET v = v + 1"); });
  EXPECT_EQ(r.Code, 10258);
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(v) FROM t"), (TRows{{"290", "290"}}));
  c->UnlockRecord(250);
  EXPECT_EQ(Run("UPDATE t SET v = v + 1"), 290);
  EXPECT_EQ(Query("SELECT SUM(v) FROM t"), (TRows{{"580"}}));

  // INSERT ... SELECT of many rows gives its locks back too, and a record another session holds is
  // no reason to refuse rows that never touch it.
  EXPECT_EQ(Run("INSERT INTO t SELECT k + 1000, 1 FROM src"), 300);
  EXPECT_TRUE(otherLocks(3));
  Run("START TRANSACTION");
  EXPECT_EQ(Run("INSERT INTO t SELECT k + 2000, 1 FROM src"), 300);
  Run("ROLLBACK");
  EXPECT_TRUE(otherLocks(3));
  c->LockRecord(250);
  EXPECT_EQ(Run("INSERT INTO t SELECT k + 3000, 1 FROM src"), 300);
  c->UnlockRecord(250);
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(v) FROM t"), (TRows{{"890", "1180"}}));
  // From the target itself: the rows it had when the statement began, once each.
  EXPECT_EQ(Run("INSERT INTO t SELECT k + 4000, v FROM t"), 890);
  EXPECT_EQ(Run("INSERT INTO t SELECT * FROM t WHERE k > 4000"), 890);
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(v) FROM t"), (TRows{{"2670", "3540"}}));
  // The other session's cursor is freed before its session is closed.
  TDataCursor::Free(c);
  Engine().CloseDataSession(other);
  TDataCursor::Free(keep);
}

// The first case leaves a transaction open, so each case ends with ROLLBACK when one is active,
// and the next case starts clean.
TEST_F(DmlTest, TransactionStatementsCheckTheTransactionState) {
  const std::string name = Directory->GetProperDataDirectoryName();
  struct TCase {
    const char* First;
    const char* Second;
    std::string Message;  // of the second
  };
  const TCase cases[] = {
      {"START TRANSACTION", "START TRANSACTION", "Transaction already in progress for " + name + " database"},
      {"COMMIT", nullptr, "No transaction in progress for " + name + " database"},
      {"ROLLBACK", nullptr, "No transaction in progress for " + name + " database"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.First);
    TRaised r = Raised([&] {
      Run(c.First);
      if (c.Second != nullptr) Run(c.Second);
    });
    EXPECT_EQ(r.Code, 11950);
    EXPECT_EQ(r.Text, "TRELSA Engine Error # 11950 SQL execution error - " + c.Message);
    if (Directory->GetInTransaction()) Run("ROLLBACK");
  }
}

// @@IDENTITY is 0 before any insert, then the last autoinc given out, 2.
TEST_F(DmlTest, IdentityIsTheSessionsLastAutoIncrement) {
  Run("CREATE TABLE p (id AUTOINC, v INTEGER)");
  EXPECT_EQ(Query("SELECT @@IDENTITY"), (TRows{{"0"}}));
  Run("INSERT INTO p (v) VALUES (1)");
  Run("INSERT INTO p (v) VALUES (2)");
  EXPECT_EQ(Query("SELECT @@IDENTITY"), (TRows{{"2"}}));
}

// ---- A second process ----

// The child's result: 0 when its write was refused its table lock (10227), 1 when it went through, 2
// on anything else.
int TryWriteFromAnotherProcess(const std::string& path) {
  // A separate engine with two retries and a wait of 1, so a refused lock returns quickly instead
  // of waiting. The result stays 2 unless the insert succeeds or fails with 10227.
  TEngineInstanceScope scope;
  scope.Engine().Initialize("trelsa.lck");
  RegisterDataSessionFactory(scope.Engine());
  scope.Engine().SetWriteLockRetries(2);
  scope.Engine().SetTransLockRetries(2);
  auto* session = static_cast<TDataSession*>(scope.Engine().StartDataSession());
  session->SetLockRetries(2);
  session->SetLockWait(1);
  TDataDirectory* directory = session->OpenDataDirectory("Data", path, false, false, false);
  TQueryStatement* s = TQueryStatement::Create(directory);
  int result = 2;
  try {
    s->PrepareStatement("INSERT INTO t (k, v) VALUES (99, 99)");
    TDataCursor* cursor = nullptr;
    std::string plan;
    s->ExecuteStatement(cursor, 0, nullptr, nullptr, false, plan, false, false, false);
    result = 1;
  } catch (const ETRELSAEngineError& e) {
    result = e.ErrorCode() == 10227 ? 0 : 2;
  }
  TQueryStatement::Free(s);
  scope.Engine().Reset();
  return result;
}

// The table is built and the engine reset before fork, so no open file is shared with the child.
TEST(SqlTwoProcesses, AWriteDuringAStatementTransactionIsRefusedAndChangesNothing) {
  testsupport::TempDir temp;
  {
    TEngineInstanceScope scope;
    scope.Engine().Initialize("trelsa.lck");
    RegisterDataSessionFactory(scope.Engine());
    auto* session = static_cast<TDataSession*>(scope.Engine().StartDataSession());
    TDataDirectory* directory = session->OpenDataDirectory("Data", temp.Path().string(), false, false, false);
    for (std::string sql : {"CREATE TABLE t (k INTEGER, v INTEGER)", "INSERT INTO t (k, v) VALUES (1, 0)",
                            "INSERT INTO t (k, v) VALUES (2, 0)", "INSERT INTO t (k, v) VALUES (3, 0)"}) {
      TQueryStatement* s = TQueryStatement::Create(directory);
      s->PrepareStatement(sql);
      TDataCursor* cursor = nullptr;
      std::string plan;
      s->ExecuteStatement(cursor, 0, nullptr, nullptr, false, plan, false, false, false);
      TQueryStatement::Free(s);
    }
    scope.Engine().Reset();
  }
  // Forked with no file open, so that the two processes lock through descriptors of their own.
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t pid = ::fork();
  // The child waits for the go byte, tries its write, sends the result byte and exits with the
  // result. It exits 3 if a pipe fails.
  if (pid == 0) {
    ::close(toChild[1]);
    ::close(toParent[0]);
    char go = 0;
    if (::read(toChild[0], &go, 1) != 1) ::_exit(3);
    const int result = TryWriteFromAnotherProcess(temp.Path().string());
    const char done = static_cast<char>(result);
    if (::write(toParent[1], &done, 1) != 1) ::_exit(3);
    ::_exit(result);
  }
  ::close(toChild[0]);
  ::close(toParent[1]);

  // Passed to the callback through its void* data. Answer stays -1 until the child replies.
  struct TLink {
    int ToChild;
    int FromChild;
    bool Asked = false;
    char Answer = -1;
  } link{toChild[1], toParent[0]};
  TEngineInstanceScope scope;
  scope.Engine().Initialize("trelsa.lck");
  RegisterDataSessionFactory(scope.Engine());
  auto* session = static_cast<TDataSession*>(scope.Engine().StartDataSession());
  // Asks for progress callbacks while the update runs. Only the first callback signals the child,
  // and it blocks until the answer comes, so the child's write happens inside the update.
  session->SetProgress(100);
  TDataDirectory* directory = session->OpenDataDirectory("Data", temp.Path().string(), false, false, false);
  TQueryStatement* s = TQueryStatement::Create(directory);
  // While the update runs in its transaction, the other process tries its write and reports.
  s->SetAbortProgressCallback(&link, [](void* data, uint16_t, bool&) {
    auto* l = static_cast<TLink*>(data);
    if (l->Asked) return;
    l->Asked = true;
    const char go = 1;
    // A failed read after a successful write sets Answer back to -1.
    if (::write(l->ToChild, &go, 1) == 1 && ::read(l->FromChild, &l->Answer, 1) != 1) l->Answer = -1;
  });
  s->PrepareStatement("UPDATE t SET v = v + 1");
  TDataCursor* cursor = nullptr;
  std::string plan;
  s->ExecuteStatement(cursor, 0, nullptr, nullptr, false, plan, false, false, false);
  // The update still changes all 3 rows. Answer 0 and exit status 0 both mean the child's write
  // was refused with 10227.
  EXPECT_EQ(s->GetRowsAffected(), 3);
  TQueryStatement::Free(s);
  ::close(toChild[1]);
  ::close(toParent[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(link.Asked);
  EXPECT_EQ(link.Answer, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The child's row 99 is absent: 3 rows, and each v was raised to 1 once.
  TQueryStatement* check = TQueryStatement::Create(directory);
  check->PrepareStatement("SELECT COUNT(*), SUM(v) FROM t");
  check->ExecuteStatement(cursor, 0, nullptr, nullptr, false, plan, false, false, false);
  EXPECT_EQ(SqlTest::Rows(*cursor), (std::vector<std::vector<std::string>>{{"3", "3"}}));
  TQueryStatement::Free(check);
  scope.Engine().Reset();
}

}  // namespace
}  // namespace sqltest

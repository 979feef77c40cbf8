// A client process killed in the middle of a transaction: its session lives on, dead, holding
// its locks; once the dead-session check removes it the transaction rolls back, another client
// writes those records, and every row committed before stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/server/config.h"
#include "engine/server/mainserver.h"
#include "engine/sql/statement.h"
#include "tests/engine/server/mainport_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace trelsa;
using servertest::TBody;
using servertest::TItems;
using servertest::TMainClient;

// Prepares and executes one statement; its reply code (and rows affected in Rows).
uint16_t RunSql(TMainClient& C, int32_t Directory, const std::string& Sql, int32_t* Rows = nullptr) {
  servertest::TReply s = C.Call(REQUEST_CREATESTMT, TBody().I32(Directory));
  if (s.Code != 0) return s.Code;
  const int32_t h = TItems(s.Body).I32();
  servertest::TReply p = C.Call(
      REQUEST_PREPARESTMT, TBody().I32(h).I32(static_cast<int32_t>(Sql.size())).Str(Sql).U8(0).I32(-1).I32(1).I32(1));
  if (p.Code != 0) return p.Code;
  servertest::TReply e = C.Call(REQUEST_EXECUTESTMT, TBody().I32(h).U16(0).U8(0).U8(0).U8(0).U8(0));
  if (e.Code == 0 && Rows != nullptr) {
    TItems it(e.Body);
    it.F64();
    *Rows = it.I32();
  }
  return e.Code;
}

// The doomed client: commits one row, then starts a transaction, changes a record and adds one,
// tells the parent and waits to be killed.
[[noreturn]] void DoomedClient(int PortPipe, int ReadyPipe) {
  int port = 0;
  if (read(PortPipe, &port, sizeof port) != sizeof port) _exit(2);
  TMainClient c(port);
  if (c.Connect(43500, false, "DOOMED4242", 1) == 0 || c.Login("bob", "secret") != 0) _exit(3);
  // A refusal ends this process with its own status: nothing here may report to the test.
  const int32_t d = c.TryOpenDatabase("Main");
  if (d == 0) _exit(4);
  if (RunSql(c, d, "INSERT INTO items (id, name) VALUES (10, 'committed')") != 0) _exit(5);
  if (RunSql(c, d, "START TRANSACTION") != 0) _exit(6);
  if (RunSql(c, d, "UPDATE items SET name = 'held' WHERE id = 1") != 0) _exit(7);
  if (RunSql(c, d, "INSERT INTO items (id, name) VALUES (11, 'uncommitted')") != 0) _exit(8);
  const char ready = 'R';
  if (write(ReadyPipe, &ready, 1) != 1) _exit(9);
  for (;;) pause();
}

TEST(KilledClient, ItsLocksHoldUntilTheDeadSessionGoesThenItsTransactionRollsBack) {
  int portPipe[2];
  int readyPipe[2];
  ASSERT_EQ(pipe(portPipe), 0);
  ASSERT_EQ(pipe(readyPipe), 0);
  // The client process is made before this one starts any thread.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(portPipe[1]);
    close(readyPipe[0]);
    DoomedClient(portPipe[0], readyPipe[1]);
  }
  // A child that fails before it is ready closes its end: the parent's read then ends.
  close(portPipe[0]);
  close(readyPipe[1]);

  TEngineInstanceScope scope;
  TDataEngine& engine = scope.Engine();
  engine.SetIsServer(true);
  engine.SetDataServerFactory([](TDataEngine&, const TServerSettings&) { return std::make_unique<IDataServer>(); });
  RegisterDataSessionFactory(engine);
  engine.Initialize("trelsa.lck");
  SetTableFileKinds(nullptr);
  engine.SetTransLockRetries(20);
  engine.SetWriteLockRetries(20);
  testsupport::TempDir temp;
  const std::string path = temp.File("main");
  {
    TConfiguration config(engine);
    config.SetDefault();
    bool dirError = false;
    config.AddDatabase("Main", "", path, dirError);
    config.AddUser("bob", "secret", "", false, 100);
    config.AddDatabaseUser("Main", "bob", AllDatabaseRights);
    TServerConfig settings;
    config.GetServer(settings);
    settings.MaxDeadSessions = 10;
    settings.DeadSessionExpires = 0;
    config.ModifyServer(settings);
    config.CheckTemporaryDirectory();
    {
      auto* local = static_cast<TDataSession*>(engine.StartDataSession());
      // A plain local session of the server's process: database names are not the server's.
      local->SetInsideEngine(true);
      TDataDirectory* d = local->OpenDataDirectory("Setup", path, false, false, false);
      for (const char* sql : {"CREATE TABLE items (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))",
                              "INSERT INTO items (id, name) VALUES (1, 'one')",
                              "INSERT INTO items (id, name) VALUES (2, 'two')"}) {
        TQueryStatement* s = TQueryStatement::Create(d);
        s->PrepareStatement(sql);
        TDataCursor* result = nullptr;
        std::string plan;
        s->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        TQueryStatement::Free(s);
      }
      engine.CloseDataSession(local);
    }
    TMainPortServer server(engine, config);
    int port = server.Start("127.0.0.1", 0);
    ASSERT_EQ(write(portPipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    char ready = 0;
    const ssize_t got = read(readyPipe[0], &ready, 1);
    if (got != 1) {
      int status = 0;
      waitpid(child, &status, 0);
      FAIL() << "the client process ended early, status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    ASSERT_EQ(ready, 'R');
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    TServerSessions& sessions = server.GetSessions();
    ASSERT_TRUE(servertest::Eventually([&] { return sessions.GetConnectedServerSessionCount() == 0; }));
    EXPECT_EQ(sessions.GetServerSessionCount(), 1);

    // Another client meets the dead session's locks.
    auto other = TMainClient::Open(port, "bob", "secret", 43500, "OTHER4343", 2);
    const int32_t d = other->OpenDatabase("Main");
    EXPECT_NE(RunSql(*other, d, "UPDATE items SET name = 'mine' WHERE id = 1"), 0);
    // Removed, the dead session's transaction rolls back: the record is free, the uncommitted
    // row gone, the committed one there.
    settings.MaxDeadSessions = 0;
    config.ModifyServer(settings);
    sessions.CheckDeadSessions();
    EXPECT_EQ(sessions.GetServerSessionCount(), 1);
    int32_t rows = -1;
    EXPECT_EQ(RunSql(*other, d, "UPDATE items SET name = 'mine' WHERE id = 1", &rows), 0);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(RunSql(*other, d, "SELECT * FROM items WHERE id = 11", &rows), 0);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(RunSql(*other, d, "SELECT * FROM items WHERE id = 10 AND name = 'committed'", &rows), 0);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(RunSql(*other, d, "SELECT * FROM items", &rows), 0);
    EXPECT_EQ(rows, 3);
  }
  engine.Reset();
}

}  // namespace

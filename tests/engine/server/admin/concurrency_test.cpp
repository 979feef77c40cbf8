// The session table under many clients at once, on both ports: connects and logouts, logins with
// work, connections dropped without logout (dead sessions) and reconnects, administrators reading
// and ending sessions, and the dead-session check, all at the same time. Every loop is bounded in
// count; a sanitizer build reports any session read after it was freed.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "tests/engine/server/admin/admin_fixture.h"

namespace admintest {
namespace {

constexpr const char* kWorker = "worker";
constexpr const char* kWorkerPassword = "wpw5";

// A request whose reply may never come: an administrator may end the connection at any time.
std::optional<TReply> TryCall(TWireClient& Client, uint16_t Code, const TBody& Body = TBody()) {
  try {
    Client.Send(Code, Body);
  } catch (const net::ESocketError&) {
    return std::nullopt;
  }
  return Client.Read(10000);
}

// Counts of what the clients saw: replies with an unexpected code are faults of the server.
struct TTally {
  std::atomic<int> Completed{0};
  std::atomic<int> Interrupted{0};
  std::atomic<int> WrongCodes{0};
  // Whether a reply arrived and was a success; a missing reply counts as interrupted.
  bool Ok(const std::optional<TReply>& Reply) {
    if (!Reply) {
      ++Interrupted;
      return false;
    }
    if (Reply->Code != 0) {
      ++WrongCodes;
      ADD_FAILURE() << "reply code " << Reply->Code;
      return false;
    }
    return true;
  }
};

class ConcurrencyTest : public DataServerTest {};

TEST_F(ConcurrencyTest, SessionsSurviveClientsOfBothPortsAndTheDeadSessionCheck) {
  Start();
  AddDatabase("Work");
  TConfiguration& config = Server->GetConfiguration();
  config.AddUser(kWorker, kWorkerPassword, "", false, 1000);
  config.AddDatabaseUser("Work", kWorker, AllDatabaseRights);
  TServerConfig server;
  config.GetServer(server);
  // Every dead session goes at the next check.
  server.MaxDeadSessions = 0;
  server.MaxConnections = 1000;
  config.ModifyServer(server);
  Server->SetDeadSessionInterval(1);

  constexpr int kCycles = 40;
  TTally tally;
  std::vector<std::thread> threads;

  // Connect and log out at once, never logged in, many times over: each connect counts the
  // connected sessions while other threads' logouts free theirs.
  constexpr int kStormThreads = 16;
  constexpr int kStormCycles = 250;
  for (int t = 0; t < kStormThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kStormCycles; ++i) {
        servertest::TMainClient c(MainPort);
        auto r = TryCall(c, REQUEST_CONNECTPARAMS, servertest::ConnectBody(43500, false, "CONNLOOP", t));
        if (!tally.Ok(r)) continue;
        c.Send(REQUEST_LOGOUT);
        ++tally.Completed;
      }
    });
  // Connect, log in, work, log out.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCycles; ++i) {
        servertest::TMainClient c(MainPort);
        if (!tally.Ok(TryCall(c, REQUEST_CONNECTPARAMS, servertest::ConnectBody(43500, false, "WORKLOOP", t))))
          continue;
        if (!tally.Ok(TryCall(c, REQUEST_LOGIN, LoginBody(LoginBlock(kWorker, kWorkerPassword, kCipher))))) continue;
        TBody open;
        open.Str("Work").U8(0);
        if (!tally.Ok(TryCall(c, REQUEST_OPENDATADIR, open))) continue;
        c.Send(REQUEST_LOGOUT);
        ++tally.Completed;
      }
    });
  // Log in and drop the connection: the session stays, dead, until the check removes it or the
  // same client process comes back to it.
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      int32_t last = 0;
      for (int i = 0; i < kCycles; ++i) {
        servertest::TMainClient c(MainPort);
        if (last != 0 && i % 2 == 1) {
          TBody b;
          b.I64(43500).I32(last).U8(0).Str("DEADLOOP").I32(t);
          // Accepted, or refused because the check removed the session first: both are sound.
          auto r = TryCall(c, REQUEST_RECONNECT, b);
          if (r && r->Code != 0 && r->Code != TRELSA_REMOTECONNECT) {
            ++tally.WrongCodes;
            ADD_FAILURE() << "reconnect code " << r->Code;
          }
          last = 0;
          continue;
        }
        auto r = TryCall(c, REQUEST_CONNECTPARAMS, servertest::ConnectBody(43500, false, "DEADLOOP", t));
        if (!tally.Ok(r)) continue;
        last = TItems(r->Body).I32();
        if (!tally.Ok(TryCall(c, REQUEST_LOGIN, LoginBody(LoginBlock(kWorker, kWorkerPassword, kCipher))))) continue;
        ++tally.Completed;
      }
    });
  // Administrators: connect and log out, and logged in, read and end sessions.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCycles; ++i) {
        TAdminWire a(AdminPort);
        a.SetCipherPassword(kCipher);
        auto r = TryCall(a, REQUEST_CONNECTPARAMS, servertest::ConnectBody(43500, true, "ADMINLOOP", t));
        if (!tally.Ok(r)) continue;
        if (i % 2 == 0) {
          a.Send(REQUEST_LOGOUT);
          ++tally.Completed;
          continue;
        }
        if (!tally.Ok(TryCall(a, REQUEST_LOGIN, LoginBody(LoginBlock(kAdminUser, kAdminPassword, kCipher)))))
          continue;
        bool ok = tally.Ok(TryCall(a, REQUEST_GETSESSIONS)) && tally.Ok(TryCall(a, REQUEST_GETCONNECTEDSESSIONS));
        TBody which;
        which.I32(1 + i % 3);
        auto info = ok ? TryCall(a, REQUEST_GETSESSIONINFO, which) : std::nullopt;
        ok = ok && tally.Ok(info);
        if (ok) {
          TItems it(info->Body);
          if (it.Bool()) {
            TBody handle;
            handle.I32(it.I32());
            ok = tally.Ok(TryCall(a, i % 4 == 1 ? REQUEST_DISCONNECTSESSION : REQUEST_REMOVESESSION, handle));
          }
        }
        if (!ok) continue;
        a.Send(REQUEST_LOGOUT);
        ++tally.Completed;
      }
    });
  // The dead-session check and the server's own counts, far more often than its timer runs.
  threads.emplace_back([&] {
    for (int i = 0; i < 4 * kCycles; ++i) {
      Server->CheckDeadSessions();
      const int32_t all = Server->GetServerSessionCount();
      const int32_t connected = Server->GetConnectedServerSessionCount();
      EXPECT_GE(connected, 0);
      EXPECT_LE(connected, 4096);
      EXPECT_GE(all, 0);
      TServerSessionInfo info;
      Server->GetServerSessionInfo(1, info);
    }
  });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(tally.WrongCodes.load(), 0);
  // Most cycles ran whole: the administrators end only a few sessions.
  EXPECT_GT(tally.Completed.load(), (kStormThreads * kStormCycles + (4 + 3 + 2) * kCycles) / 2);

  // Every session goes: logged out, or removed as dead by the check.
  EXPECT_TRUE(WaitUntil([&] {
    Server->CheckDeadSessions();
    return Server->GetSessions().GetSessionCount() == 0;
  }));
  EXPECT_EQ(Server->GetConnectedServerSessionCount(), 0);
  EXPECT_TRUE(WaitUntil([&] { return config.GetData().Users.at(kWorker).CurConnections == 0; }));
  // An administration connection lets go of its count as its thread ends, after the client left.
  EXPECT_TRUE(WaitUntil([&] { return config.GetData().Users.at(kAdminUser).CurConnections == 0; }));

  // Still serving on both ports.
  servertest::TMainClient after(MainPort);
  ASSERT_NE(after.Connect(), 0);
  ASSERT_EQ(MainLogin(after, kWorker, kWorkerPassword), 0);
  EXPECT_NE(after.OpenDatabase("Work"), 0);
  auto admin = OpenAdmin();
  EXPECT_EQ(admin->Ask(REQUEST_GETCONNECTEDSESSIONS), 0);
  EXPECT_EQ(TItems(admin->Result.Body).I32(), 1);
}

}  // namespace
}  // namespace admintest

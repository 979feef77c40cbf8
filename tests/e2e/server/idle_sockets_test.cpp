// Thousands of sockets that connect and never speak, on both ports at once: the server stays up,
// its memory stays bounded, and an administrator is served within seconds.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>

#include "tests/engine/server/admin/admin_fixture.h"

namespace {

using namespace admintest;

// Resident memory of this process in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// One attempt of the administrator: connect, log in, list; False when the server closed the
// connection first (a full administration port closes at accept).
bool TryAdministrator(int Port) {
  try {
    TAdminWire c(Port);
    c.SetCipherPassword(kCipher);
    c.Send(REQUEST_CONNECTPARAMS, servertest::ConnectBody(43500, true, "ADMINHOST77", 9));
    std::optional<TReply> connected = c.Read(5000);
    if (!connected || connected->Code != 0) return false;
    c.Send(REQUEST_LOGIN, LoginBody(LoginBlock(kAdminUser, kAdminPassword, kCipher)));
    std::optional<TReply> login = c.Read(5000);
    if (!login || login->Code != 0) return false;
    c.Send(REQUEST_GETDBNAMES);
    std::optional<TReply> names = c.Read(5000);
    return names && names->Code == 0;
  } catch (const std::exception&) {
    return false;
  }
}

class IdleSocketsTest : public DataServerTest {};

TEST_F(IdleSocketsTest, SilentSocketsOnBothPortsNeitherStopTheServerNorTheAdministrator) {
#if defined(__SANITIZE_ADDRESS__)
  size_t perPort = 1000;  // sanitizer threads are heavy; the limits work the same
#else
  size_t perPort = 5000;
#endif
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // Each silent socket costs a descriptor here and, while it is held, one in the server.
  perPort = std::min<size_t>(perPort, (files.rlim_cur > 600 ? files.rlim_cur - 500 : 100) / 3);
  Options.FirstFrameDeadline = 2000;
  Options.MaxAdminConnections = 16;
  Start();
  AddDatabase("MAIN");
  const long before = ResidentKiB();

  std::vector<net::TSocket> silent;
  silent.reserve(perPort * 2);
  for (size_t i = 0; i < perPort; ++i) {
    silent.push_back(net::TSocket::Connect("127.0.0.1", MainPort, 5000));
    silent.push_back(net::TSocket::Connect("127.0.0.1", AdminPort, 5000));
  }
  // Neither port holds more silent connections than its cap.
  EXPECT_LE(Server->GetAdminSilentCount(), Options.MaxSilentAdminConnections);
  EXPECT_LE(Server->GetMainSilentCount(), Options.MaxSilentMainConnections);

  // An administrator gets in within seconds: silent sockets hold no administration place, and the
  // oldest of them make room for newcomers.
  const auto started = std::chrono::steady_clock::now();
  bool served = false;
  while (!served && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    served = TryAdministrator(AdminPort);
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(served);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // The main port's silent connections end at their deadline too: nothing is left holding threads.
  EXPECT_TRUE(WaitUntil([&] { return Server->GetMainConnectionCount() == 0; }, 30000));
  EXPECT_TRUE(WaitUntil([&] { return Server->GetAdminConnectionCount() == 0; }, 30000));
  EXPECT_EQ(Server->GetServerSessionCount(), 0);
  // The threads of the storm beyond each port's thread cache end after a short wait.
  EXPECT_TRUE(WaitUntil([&] { return Server->GetMainThreadCount() <= size_t(Settings.ServerMainThreadCacheSize); },
                        30000));
  EXPECT_TRUE(WaitUntil([&] { return Server->GetAdminThreadCount() <= size_t(Settings.ServerAdminThreadCacheSize); },
                        30000));
  const long after = ResidentKiB();
  EXPECT_LT(after - before, 512 * 1024) << "KiB grown: " << after - before;
  silent.clear();

  // Still serving both ports.
  EXPECT_TRUE(TryAdministrator(AdminPort));
  servertest::TMainClient main(MainPort);
  EXPECT_NE(main.Connect(), 0);
}

}  // namespace

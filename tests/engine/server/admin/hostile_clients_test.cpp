// What a client who knows no password can cost the server: frames that inflate far beyond their
// size (before and after a login), and sockets that connect and never speak, on both ports.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <vector>

#include "tests/engine/server/admin/admin_fixture.h"

namespace admintest {
namespace {

// Zeros deflated a piece at a time, so the test never holds what the server is asked to inflate.
TBytes DeflatedZeros(size_t Inflated) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  const TBytes zeros(size_t{1} << 20, 0);
  TBytes out;
  uint8_t chunk[1 << 16];
  size_t left = Inflated;
  int flush = Z_NO_FLUSH;
  do {
    const size_t n = std::min(left, zeros.size());
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      deflate(&z, flush);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A frame whose body is already deflated (compression byte 1), enciphered when a key is given.
TBytes BombFrame(uint16_t Code, const TBytes& Deflated, const std::string& Key) {
  TBytes m = wire::Digest("AGAIQX_WJO");
  const uint32_t total = static_cast<uint32_t>((27 + Deflated.size() + 7) / 8 * 8);
  wire::Put32(m, total);
  m.push_back(1);
  wire::Put16(m, Code);
  wire::Put32(m, static_cast<uint32_t>(Deflated.size()));
  m.insert(m.end(), Deflated.begin(), Deflated.end());
  m.resize(total, 0);
  if (!Key.empty()) wire::Encipher(m, Key);
  return m;
}

// Sends the frame; the server may close while it is still being sent.
void SendHostile(TWireClient& Client, const TBytes& Frame) {
  try {
    Client.SendRaw(Frame);
  } catch (const net::ESocketError&) {
  }
}

class HostileClientsTest : public DataServerTest {
 public:
  // Log lines of frames that did not open (15002).
  size_t Unopened() {
    size_t n = 0;
    for (const TDataLogRecord& r : Log->Records())
      if (r.Text.rfind("Internal error processing request", 0) == 0 && r.Text.find("15002") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(HostileClientsTest, InflationBombsAreRefusedBeforeAndAfterLogin) {
  // After a login the configured cap holds for the inflated body as well.
  Options.MaxFrameSize = int64_t{8} << 20;
  Start();
  AddDatabase("Work");
  Server->GetConfiguration().AddUser("bob", "secret", "", false, 100);
  Server->GetConfiguration().AddDatabaseUser("Work", "bob", AllDatabaseRights);
  const TBytes small = DeflatedZeros(size_t{3} << 20);  // about 3 KB: fits a frame of a stranger
  const TBytes big = DeflatedZeros(size_t{1} << 30);    // about 1 MB
  ASSERT_LT(small.size() + 27, size_t(UnidentifiedFrameSize));

  enum class TStage { Unconnected, Connected, LoggedIn };
  struct TCase {
    const char* Name;
    bool Admin;
    TStage Stage;
    const TBytes* Bomb;
  };
  const TCase cases[] = {
      {"main, first frame, small frame inflating to 3 MB", false, TStage::Unconnected, &small},
      {"main, first frame, 1 MB inflating to 1 GB", false, TStage::Unconnected, &big},
      {"main, connected, small frame inflating to 3 MB", false, TStage::Connected, &small},
      {"main, logged in, 1 MB inflating to 1 GB", false, TStage::LoggedIn, &big},
      {"admin, first frame, small frame inflating to 3 MB", true, TStage::Unconnected, &small},
      {"admin, connected, 1 MB inflating to 1 GB", true, TStage::Connected, &big},
      {"admin, logged in, 1 MB inflating to 1 GB", true, TStage::LoggedIn, &big},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const size_t refusedBefore = Unopened();
    // Owned as what they are: the wire client has no virtual destructor.
    std::unique_ptr<TAdminWire> admin;
    std::unique_ptr<servertest::TMainClient> mainClient;
    TWireClient* client = nullptr;
    std::string key;
    if (k.Admin) {
      auto a = std::make_unique<TAdminWire>(AdminPort);
      if (k.Stage != TStage::Unconnected) {
        ASSERT_NE(a->Connect(), 0);
      }
      if (k.Stage == TStage::LoggedIn) {
        ASSERT_EQ(a->Login(kAdminUser, kAdminPassword), 0);
      }
      key = k.Stage == TStage::Unconnected ? std::string() : kCipher;
      admin = std::move(a);
      client = admin.get();
    } else {
      auto m = std::make_unique<servertest::TMainClient>(MainPort);
      if (k.Stage != TStage::Unconnected) {
        ASSERT_NE(m->Connect(), 0);
      }
      if (k.Stage == TStage::LoggedIn) {
        ASSERT_EQ(MainLogin(*m, "bob", "secret"), 0);
      }
      mainClient = std::move(m);
      client = mainClient.get();
    }
    SendHostile(*client, BombFrame(k.Stage == TStage::Unconnected ? REQUEST_CONNECTPARAMS : REQUEST_PING, *k.Bomb,
                                   key));
    // No reply: the connection is closed.
    EXPECT_TRUE(client->ClosedByServer());
    // A frame that fits is inflated until it passes the cap, and logged as one that does not open;
    // a larger one is not even read.
    const bool inflated = k.Bomb == &small || k.Stage == TStage::LoggedIn;
    if (inflated) {
      EXPECT_TRUE(WaitUntil([&] { return Unopened() > refusedBefore; }));
    }
  }
  // Nothing is left of the refused ones but the two logged-in sessions, kept dead for a reconnect;
  // both ports still serve.
  EXPECT_TRUE(WaitUntil([&] { return Server->GetSessions().GetSessionCount() == 2; }));
  EXPECT_EQ(Server->GetConnectedServerSessionCount(), 0);
  servertest::TMainClient main(MainPort);
  ASSERT_NE(main.Connect(), 0);
  ASSERT_EQ(MainLogin(main, "bob", "secret"), 0);
  // A compressed request whose body stays under the cap is served as usual after login.
  main.SetCompression(1);
  EXPECT_NE(main.OpenDatabase("Work"), 0);
  OpenAdmin();
}

// The wait for connections the server has not yet taken in: each new socket is only counted once
// the accept loop got to it.
bool SilentCountReaches(TDataServer& Server, bool Admin, size_t Count) {
  return WaitUntil([&] { return (Admin ? Server.GetAdminSilentCount() : Server.GetMainSilentCount()) >= Count; });
}

TEST_F(HostileClientsTest, IdleSocketsNeitherKeepAnAdministratorOutNorPileUpThreads) {
  // Silent sockets would hold their places for a minute without the cap of their own.
  Options.FirstFrameDeadline = 60000;
  Options.MaxSilentAdminConnections = 8;
  Options.MaxSilentMainConnections = 16;
  Start();
  std::vector<net::TSocket> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(net::TSocket::Connect("127.0.0.1", AdminPort, 5000));
  ASSERT_TRUE(SilentCountReaches(*Server, true, 8));
  // The administrator gets in at the first try.
  auto admin = OpenAdmin();
  EXPECT_EQ(admin->Ask(REQUEST_GETSERVERNAME), 0);
  EXPECT_LE(Server->GetAdminSilentCount(), 8u);
  // The oldest idle ones were closed to make room.
  uint8_t b = 0;
  size_t closed = 0;
  for (net::TSocket& s : idle) {
    try {
      if (s.ReceiveSome(&b, 1, 1) == 0) continue;
    } catch (const net::ESocketError&) {
      ++closed;
    }
  }
  EXPECT_GE(closed, 100u - 8u);

  // The main port: 300 idle sockets end up holding no more threads than its cap, and a client is
  // served at once.
  for (int i = 0; i < 300; ++i) idle.push_back(net::TSocket::Connect("127.0.0.1", MainPort, 5000));
  ASSERT_TRUE(SilentCountReaches(*Server, false, 16));
  EXPECT_TRUE(WaitUntil([&] { return Server->GetMainConnectionCount() <= 16; }));
  servertest::TMainClient main(MainPort);
  EXPECT_NE(main.Connect(), 0);
  idle.clear();
}

}  // namespace
}  // namespace admintest

// The TCP layer on loopback: connect, listen on port 0, piecewise transfers, waits that run out,
// peers that vanish or stop reading.
#include "platform/net/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// Keeps the listener together with both ends of one loopback connection, so all three live as long
// as the test's TPair.
struct TPair {
  net::TListener listener;
  net::TSocket client;
  net::TSocket server;
};

// Listening on port 0 lets the system pick a free port, which Port() then reports. Connect and
// Accept each wait at most 5000 ms.
TPair Connected() {
  TPair p;
  p.listener = net::TListener::Listen("127.0.0.1", 0);
  p.client = net::TSocket::Connect("127.0.0.1", p.listener.Port(), 5000);
  p.server = p.listener.Accept(5000);
  return p;
}

TEST(NetSocket, ListenOnPortZeroReportsTheBoundPortAndAccepts) {
  TPair p = Connected();
  EXPECT_GT(p.listener.Port(), 0);
  ASSERT_TRUE(p.client.IsOpen());
  ASSERT_TRUE(p.server.IsOpen());
  // Both ends are close-on-exec and send small messages at once.
  for (int fd : {p.client.Handle(), p.server.Handle(), }) {
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    // TCP_NODELAY set to nonzero means small writes go out without waiting to be coalesced.
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
  }
}

TEST(NetSocket, LargeTransferArrivesWholeInPiecesOfAtMost64K) {
  TPair p = Connected();
  // 3 MiB plus 17 bytes, so the last piece is not a whole piece. iota on uint8_t wraps every 256,
  // so misordered bytes show up in the comparison.
  std::vector<uint8_t> data(3 * 1024 * 1024 + 17);
  std::iota(data.begin(), data.end(), uint8_t{0});
  // The sender runs on its own thread because SendAll would block once the kernel buffers fill
  // while nothing is reading.
  std::thread writer([&] { p.client.SendAll(data.data(), data.size(), 5000); });
  std::vector<uint8_t> got(data.size());
  size_t done = 0;
  size_t largest = 0;
  while (done < got.size()) {
    // ReceiveSome returns whatever has arrived, up to the space left, so the loop accumulates
    // pieces until the whole buffer is filled.
    size_t n = p.server.ReceiveSome(got.data() + done, got.size() - done, 5000);
    ASSERT_GT(n, 0u);
    largest = std::max(largest, n);
    done += n;
  }
  writer.join();
  EXPECT_LE(largest, net::PieceSize);
  EXPECT_EQ(got, data);
}

TEST(NetSocket, WaitsRunOutWithoutConsumingAnything) {
  TPair p = Connected();
  uint8_t b[4];
  // With nothing sent, a 30 ms wait returns false, and ReceiveSome returns 0 on timeout instead of
  // raising.
  EXPECT_FALSE(p.server.WaitReadable(30));
  EXPECT_EQ(p.server.ReceiveSome(b, sizeof b, 30), 0u);
  // A fresh connection has an empty send buffer, so it is writable at once.
  EXPECT_TRUE(p.server.WaitWritable(30));
  const uint8_t one = 7;
  p.client.SendAll(&one, 1, 1000);
  ASSERT_TRUE(p.server.WaitReadable(1000));
  ASSERT_EQ(p.server.ReceiveSome(b, sizeof b, 1000), 1u);
  EXPECT_EQ(b[0], 7);
}

TEST(NetSocket, ReceiveAllRaisesOnStallAndOnClose) {
  {
    TPair p = Connected();
    const uint8_t two[2] = {1, 2};
    p.client.SendAll(two, 2, 1000);
    uint8_t b[4];
    try {
      // Only 2 of the 4 bytes ever arrive, so ReceiveAll gives up after a 50 ms stall with
      // ETIMEDOUT.
      p.server.ReceiveAll(b, 4, 50);
      FAIL() << "a stalled read must raise";
    } catch (const net::ESocketError& e) {
      EXPECT_EQ(e.ErrorNumber(), ETIMEDOUT);
    }
  }
  {
    TPair p = Connected();
    p.client.Close();
    uint8_t b[4];
    // A closed peer raises instead of returning 0, which keeps 0 meaning only "timed out".
    EXPECT_THROW(p.server.ReceiveSome(b, 4, 1000), net::ESocketError);
  }
}

TEST(NetSocket, SendToAPeerThatStopsReadingRaisesAfterTheStall) {
  TPair p = Connected();
  std::vector<uint8_t> data(64 * 1024 * 1024);
  try {
    // Nobody reads on the server side, so the buffers fill and the 100 ms stall limit ends the
    // send with ETIMEDOUT.
    p.client.SendAll(data.data(), data.size(), 100);
    FAIL() << "the kernel buffers cannot hold 64 MB";
  } catch (const net::ESocketError& e) {
    EXPECT_EQ(e.ErrorNumber(), ETIMEDOUT);
  }
}

// Writing to a reset connection would by default raise SIGPIPE. Here the test process survives and
// sees an ESocketError instead.
TEST(NetSocket, SendToAClosedPeerRaisesInsteadOfSignalling) {
  TPair p = Connected();
  p.server.Close();
  std::vector<uint8_t> data(1024 * 1024);
  // The first pieces may still be taken by the kernel; the reset must surface as an error.
  EXPECT_THROW(
      {
        for (int i = 0; i < 64; ++i) p.client.SendAll(data.data(), data.size(), 1000);
      },
      net::ESocketError);
}

TEST(NetSocket, ConnectFailuresRaise) {
  int port;
  {
    net::TListener l = net::TListener::Listen("127.0.0.1", 0);
    // The listener closes at the end of this block, so the port it held now has nobody listening.
    port = l.Port();
  }
  try {
    net::TSocket::Connect("127.0.0.1", port, 2000);
    FAIL() << "nobody listens there";
  } catch (const net::ESocketError& e) {
    EXPECT_EQ(e.ErrorNumber(), ECONNREFUSED);
  }
  // Names under .invalid never resolve, so a failed lookup also raises ESocketError.
  EXPECT_THROW(net::TSocket::Connect("no-such-host.invalid", 1, 2000), net::ESocketError);
}

TEST(NetSocket, AcceptTimesOutWithAClosedSocket) {
  net::TListener l = net::TListener::Listen("127.0.0.1", 0);
  // With no client, Accept returns a closed socket after 30 ms rather than raising.
  net::TSocket s = l.Accept(30);
  EXPECT_FALSE(s.IsOpen());
  // l still holds the port, so a second listener on it fails.
  EXPECT_THROW(net::TListener::Listen("127.0.0.1", l.Port()), net::ESocketError);
}

TEST(NetSocket, ShutdownWriteEndsThePeersStream) {
  TPair p = Connected();
  const uint8_t x = 1;
  p.client.SendAll(&x, 1, 1000);
  // The byte sent before the shutdown still arrives. After it, the end of the stream raises like a
  // closed peer.
  p.client.ShutdownWrite();
  uint8_t b[2];
  ASSERT_EQ(p.server.ReceiveSome(b, 2, 1000), 1u);
  EXPECT_THROW(p.server.ReceiveSome(b, 2, 1000), net::ESocketError);
}

}  // namespace

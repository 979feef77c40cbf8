// The pieces a thread-per-connection server adds to the TCP layer: the peer's address as the
// server's address lists match it, a shutdown that wakes another thread's wait, and detached
// threads with a small stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/net/socket.h"
#include "platform/net/thread.h"

namespace {

TEST(NetPeer, AddressIsDottedIPv4AlsoThroughAnIPv6Listener) {
  struct TCase {
    const char* Listen;
    const char* Connect;
  };
  // A dual-stack listener sees an IPv4 client as ::ffff:127.0.0.1; it must read as 127.0.0.1,
  // or patterns such as "127.0.0.*" could be dodged.
  for (const TCase& c : {TCase{"127.0.0.1", "127.0.0.1"}, TCase{"::", "127.0.0.1"}}) {
    net::TListener listener;
    try {
      listener = net::TListener::Listen(c.Listen, 0);
    } catch (const net::ESocketError&) {
      if (std::string(c.Listen) == "::") GTEST_SKIP() << "no IPv6 on this machine";
      throw;
    }
    net::TSocket client = net::TSocket::Connect(c.Connect, listener.Port(), 5000);
    net::TSocket server = listener.Accept(5000);
    ASSERT_TRUE(server.IsOpen()) << c.Listen;
    EXPECT_EQ(server.PeerAddress(), "127.0.0.1") << c.Listen;
  }
  EXPECT_EQ(net::TSocket().PeerAddress(), "");
}

TEST(NetPeer, ShutdownWakesAReaderOfAnotherThreadAndKeepsTheDescriptor) {
  net::TListener listener = net::TListener::Listen("127.0.0.1", 0);
  net::TSocket client = net::TSocket::Connect("127.0.0.1", listener.Port(), 5000);
  net::TSocket server = listener.Accept(5000);
  const int fd = server.Handle();
  const auto start = std::chrono::steady_clock::now();
  bool raised = false;
  std::thread reader([&] {
    uint8_t b;
    try {
      server.ReceiveSome(&b, 1, 60000);
    } catch (const net::ESocketError&) {
      raised = true;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Shutdown();
  reader.join();
  EXPECT_TRUE(raised);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(server.Handle(), fd);
}

TEST(NetThread, DetachedThreadRunsWithTheAskedStack) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  size_t stack = 0;
  net::StartDetachedThread(256 * 1024, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    std::lock_guard<std::mutex> lock(m);
    stack = size;
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
  EXPECT_GE(stack, 256u * 1024);
  EXPECT_LT(stack, 1024u * 1024);
}

}  // namespace

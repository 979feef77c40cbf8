// Connection threads outliving their connections: a thread left by an ended connection serves the
// next one and holds nothing of the old one, the number kept waiting is bounded, and stopping the
// listener ends and joins waiting and serving threads alike and leaves it able to start again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/engine/server/connection_fixture.h"

namespace servertest {
namespace {

constexpr uint16_t kWhere = 5000;  // the item back, then the serving thread's id

// Counts threads that have ended for good (their thread-local objects destroyed) among those
// that served while GMarking was set; threads of other tests may still be ending.
std::atomic<bool> GMarking{false};
std::atomic<int> GThreadsEnded{0};
struct TThreadMark {
  bool Counted = false;
  ~TThreadMark() {
    if (Counted) GThreadsEnded.fetch_add(1);
  }
};
thread_local TThreadMark tMark;

class TWhereThread : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

 protected:
  void HandleReceive(uint16_t Code, bool) override {
    if (Code != kWhere) return InvalidRequest();
    if (GMarking.load()) tMark.Counted = true;
    const std::string text = Items().UnpackString();
    BeginPack();
    Reply().PackString(text);
    Reply().PackInt32(GetThreadID());
    EndPack();
  }
};

// Waits for a condition that other threads bring about, bounded in time.
template <class TCondition>
bool Eventually(TCondition Condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class ListenerReuseTest : public ::testing::Test {
 protected:
  ListenerReuseTest() {
    Host.Engine = &Engine;
    Listener = std::make_unique<TConnectionListener>([this](net::TSocket s) {
      auto c = std::make_shared<TWhereThread>(Host, std::move(s));
      std::lock_guard<std::mutex> lock(MadeSection);
      Made.push_back(c);
      return c;
    });
    Port = Listener->Start("127.0.0.1", 0);
  }
  ~ListenerReuseTest() override { Listener->Stop(); }

  // One exchange on the client; the id of the thread that served it.
  int32_t Served(TWireClient& Client, const std::string& Text) {
    TReply r = Client.Call(kWhere, TBody().Str(Text));
    EXPECT_EQ(r.Code, 0);
    TItems it(r.Body);
    EXPECT_EQ(it.Str(), Text);
    return it.I32();
  }

  TDataEngine Engine;
  TTestHost Host;
  std::mutex MadeSection;
  std::vector<std::weak_ptr<TBaseThread>> Made;
  std::unique_ptr<TConnectionListener> Listener;
  int Port = 0;
};

TEST_F(ListenerReuseTest, ThreadOfAnEndedConnectionServesTheNextAndHoldsNothingOfTheOld) {
  int32_t first = 0;
  {
    TWireClient c(Port);
    first = Served(c, "one");
  }
  ASSERT_TRUE(Eventually([&] { return Listener->GetIdleThreadCount() == 1; }));
  {
    // The waiting thread no longer keeps the ended connection (its socket, buffers) alive.
    std::lock_guard<std::mutex> lock(MadeSection);
    ASSERT_EQ(Made.size(), 1u);
    EXPECT_TRUE(Made[0].expired());
  }
  for (const char* text : {"two", "three"}) {
    ASSERT_TRUE(Eventually([&] { return Listener->GetIdleThreadCount() == 1; })) << text;
    TWireClient c(Port);
    EXPECT_EQ(Served(c, text), first) << text;
    EXPECT_EQ(Served(c, text), first) << text;
    EXPECT_EQ(Listener->GetThreadCount(), 1u);
  }
}

TEST_F(ListenerReuseTest, ThreadsKeptWaitingStayWithinTheirBound) {
  Listener->SetMaxIdleThreads(1);
  std::set<int32_t> threads;
  {
    std::vector<std::unique_ptr<TWireClient>> clients;
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<TWireClient>(Port));
      threads.insert(Served(*clients.back(), "open"));
    }
  }
  EXPECT_EQ(threads.size(), 3u);
  ASSERT_TRUE(Eventually([&] { return Listener->GetThreadCount() == 1 && Listener->GetIdleThreadCount() == 1; }));
  TWireClient c(Port);
  EXPECT_EQ(threads.count(Served(c, "again")), 1u);
}

TEST_F(ListenerReuseTest, StopEndsAndJoinsWaitingAndServingThreadsAndStartsAgain) {
  GMarking.store(true);
  const int endedBefore = GThreadsEnded.load();
  auto open = std::make_unique<TWireClient>(Port);
  Served(*open, "stays open");
  {
    TWireClient a(Port), b(Port);
    Served(a, "a");
    Served(b, "b");
  }
  ASSERT_TRUE(Eventually([&] { return Listener->GetIdleThreadCount() == 2; }));
  EXPECT_EQ(Listener->GetThreadCount(), 3u);
  Listener->Stop();
  EXPECT_EQ(Listener->GetThreadCount(), 0u);
  EXPECT_EQ(Listener->GetConnectionCount(), 0u);
  // Joined, not merely told: each thread has run its exit when Stop returns.
  EXPECT_EQ(GThreadsEnded.load() - endedBefore, 3);
  GMarking.store(false);
  EXPECT_FALSE(open->Read(5000).has_value());

  Port = Listener->Start("127.0.0.1", 0);
  TWireClient again(Port);
  Served(again, "after restart");
  EXPECT_EQ(Listener->GetThreadCount(), 1u);
}

}  // namespace
}  // namespace servertest

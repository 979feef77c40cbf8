// Connection threads outliving their connections: a thread left by an ended connection serves the
// next one and holds nothing of the old one, the number kept waiting is bounded (those beyond the
// kept ones end after a while), and stopping or destroying a listener ends and joins waiting and
// serving threads alike, their whole end included, and leaves it able to start again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/net/thread.h"
#include "tests/engine/server/connection_fixture.h"

namespace servertest {
namespace {

constexpr uint16_t kWhere = 5000;  // the item back, then the serving thread's id
constexpr uint16_t kStopMine = 5001;  // the connection stops its own listener

// Counts threads that served while GMarking was set, and those of them that have ended for good
// (their thread-local objects destroyed).
std::atomic<bool> GMarking{false};
std::atomic<int> GThreadsMarked{0};
std::atomic<int> GThreadsEnded{0};
struct TThreadMark {
  bool Counted = false;
  ~TThreadMark() {
    if (Counted) GThreadsEnded.fetch_add(1);
  }
};
thread_local TThreadMark tMark;

void MarkThread() {
  if (!GMarking.load() || tMark.Counted) return;
  tMark.Counted = true;
  GThreadsMarked.fetch_add(1);
}

std::atomic<TConnectionListener*> GOwnListener{nullptr};

class TWhereThread : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

 protected:
  void HandleReceive(uint16_t Code, bool) override {
    if (Code == kStopMine) {
      std::string what = "stopped";
      try {
        GOwnListener.load()->Stop();
      } catch (const std::logic_error& e) {
        what = e.what();
      }
      BeginPack();
      Reply().PackString(what);
      EndPack();
      return;
    }
    if (Code != kWhere) return InvalidRequest();
    MarkThread();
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
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ListenerReuseTest : public ::testing::Test {
 protected:
  ListenerReuseTest() {
    Host.Engine = &Engine;
    Listener = MakeListener();
    Port = Listener->Start("127.0.0.1", 0);
  }
  ~ListenerReuseTest() override {
    if (Listener) Listener->Stop();
    GMarking.store(false);
  }

  std::unique_ptr<TConnectionListener> MakeListener() {
    return std::make_unique<TConnectionListener>([this](net::TSocket s) {
      auto c = std::make_shared<TWhereThread>(Host, std::move(s));
      std::lock_guard<std::mutex> lock(MadeSection);
      Made.push_back(c);
      return c;
    });
  }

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
  Listener->SetIdleThreads(1, 1);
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

// A listener destroyed without Stop, its clients still coming and going, and one restarted in a
// loop under the same storm: every thread it made has ended for good by the time it is gone.
TEST_F(ListenerReuseTest, DestroyingOrRestartingUnderAStormLeavesNoThreadBehind) {
  GMarking.store(true);
  const int markedBefore = GThreadsMarked.load();
  const int endedBefore = GThreadsEnded.load();
  std::atomic<int> port{Port};
  std::atomic<bool> storming{true};
  std::atomic<int> servedCount{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i)
    clients.emplace_back([&] {
      while (storming.load()) {
        try {
          TWireClient c(port.load());
          c.Send(kWhere, TBody().Str("storm"));
          if (c.Read(2000)) servedCount.fetch_add(1);
        } catch (const std::exception&) {
          // The listener stopped under this client: it tries again.
        }
      }
    });
  for (int round = 0; round < 4; ++round) {
    const int before = servedCount.load();
    ASSERT_TRUE(Eventually([&] { return servedCount.load() >= before + 20; })) << round;
    if (round % 2 == 0) {
      Listener->Stop();
      EXPECT_EQ(Listener->GetThreadCount(), 0u);
      port.store(Listener->Start("127.0.0.1", 0));
    } else {
      Listener.reset();
      Listener = MakeListener();
      port.store(Listener->Start("127.0.0.1", 0));
    }
  }
  storming.store(false);
  for (std::thread& t : clients) t.join();
  Listener.reset();
  GMarking.store(false);
  // Every connection object has gone, and every thread that served one has ended for good.
  std::lock_guard<std::mutex> lock(MadeSection);
  for (const auto& made : Made) EXPECT_TRUE(made.expired());
  EXPECT_GT(GThreadsMarked.load() - markedBefore, 0);
  EXPECT_EQ(GThreadsEnded.load() - endedBefore, GThreadsMarked.load() - markedBefore);
}

TEST_F(ListenerReuseTest, StoppingFromOneOfItsOwnConnectionsIsRefusedNotAWaitForItself) {
  GOwnListener.store(Listener.get());
  TWireClient c(Port);
  TReply r = c.Call(kStopMine, TBody());
  EXPECT_EQ(r.Code, 0);
  EXPECT_NE(TItems(r.Body).Str().find("own connections"), std::string::npos);
  EXPECT_TRUE(Listener->GetActive());
  EXPECT_EQ(Served(c, "still served"), Served(c, "still served"));
  GOwnListener.store(nullptr);
}

// The cache alone: threads beyond the kept ones end once they have waited their while, the kept
// ones stay, and every thread ended so is joined (its exit run) by the time the cache closes.
TEST(ThreadCacheTest, ThreadsBeyondTheKeptOnesEndAfterTheirWhile) {
  GMarking.store(true);
  const int endedBefore = GThreadsEnded.load();
  net::TThreadCache cache(256 << 10, 1, 4, std::chrono::milliseconds(30));
  std::mutex section;
  std::condition_variable changed;
  int running = 0;
  bool release = false;
  for (int i = 0; i < 4; ++i)
    cache.Run([&] {
      MarkThread();
      std::unique_lock<std::mutex> lock(section);
      ++running;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
  {
    std::unique_lock<std::mutex> lock(section);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return running == 4; }));
    release = true;
    changed.notify_all();
  }
  EXPECT_EQ(cache.GetThreadCount(), 4u);
  // Four waited, three beyond the kept one: they end, the kept one stays.
  ASSERT_TRUE(Eventually([&] { return cache.GetThreadCount() == 1 && cache.GetIdleCount() == 1; }));
  // Two of the three are joined by those that ended after them; the last by the next Run.
  std::atomic<bool> ran{false};
  cache.Run([&] { ran.store(true); });
  ASSERT_TRUE(Eventually([&] { return ran.load() && cache.GetIdleCount() == 1; }));
  EXPECT_EQ(GThreadsEnded.load() - endedBefore, 3);
  cache.Close();
  EXPECT_EQ(GThreadsEnded.load() - endedBefore, 4);
  EXPECT_EQ(cache.GetThreadCount(), 0u);
  GMarking.store(false);
}

}  // namespace
}  // namespace servertest

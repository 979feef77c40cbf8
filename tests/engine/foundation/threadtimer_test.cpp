// Thread timer: firing, worker replacement on changes, stopping from the handler and destroying a
// timer while its handler runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/foundation/threadtimer.h"

using namespace trelsa;
using namespace std::chrono_literals;

namespace {

// Counts handler calls; tests wait on it with a time-out.
class TCallCounter {
 public:
  void Hit() {
    std::lock_guard<std::mutex> guard(FMutex);
    ++FCount;
    FChanged.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, 10s, [&] { return FCount >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> guard(FMutex);
    return FCount;
  }
  TTimerNotifyEvent Handler() {
    return [this](TThreadTimer*) { Hit(); };
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FCount = 0;
};

}  // namespace

TEST(ThreadTimer, StartsWithDefaultsAndFires) {
  TCallCounter calls;
  TThreadTimer timer;
  EXPECT_EQ(timer.GetInterval(), 1000u);
  EXPECT_FALSE(timer.GetEnabled());
  EXPECT_EQ(timer.GetThread(), nullptr);
  timer.SetInterval(2);
  timer.SetEnabled(true);
  EXPECT_EQ(timer.GetThread(), nullptr);  // no handler yet
  timer.SetOnTimer(calls.Handler());
  ASSERT_NE(timer.GetThread(), nullptr);
  EXPECT_TRUE(calls.WaitFor(3));
  timer.SetEnabled(false);
  EXPECT_EQ(timer.GetThread(), nullptr);
}

TEST(ThreadTimer, ChangesReplaceTheWorker) {
  TCallCounter calls;
  TThreadTimer timer;
  timer.SetOnTimer(calls.Handler());
  timer.SetEnabled(true);
  ASSERT_NE(timer.GetThread(), nullptr);
  uint64_t first = timer.GetThread()->GetSerial();

  timer.SetEnabled(true);  // same value: no restart
  EXPECT_EQ(timer.GetThread()->GetSerial(), first);
  timer.SetInterval(1000);
  EXPECT_EQ(timer.GetThread()->GetSerial(), first);

  timer.SetOnTimer(timer.GetOnTimer());  // the same handler again restarts
  ASSERT_NE(timer.GetThread(), nullptr);
  uint64_t second = timer.GetThread()->GetSerial();
  EXPECT_GT(second, first);

  timer.SetInterval(0);
  EXPECT_EQ(timer.GetThread(), nullptr);
  timer.SetInterval(1);
  ASSERT_NE(timer.GetThread(), nullptr);
  EXPECT_GT(timer.GetThread()->GetSerial(), second);
  EXPECT_TRUE(calls.WaitFor(2));
}

TEST(ThreadTimer, DestroyWaitsForAHandlerInProgress) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  std::atomic<bool> finished{false};
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer* sender) {
    if (finished.load()) return;
    {
      std::lock_guard<std::mutex> guard(m);
      entered = true;
    }
    cv.notify_all();
    // Some work that outlasts the destructor's start, then a use of the timer.
    PSignalEvent work = CreateSignalEvent();
    WaitForSignal(work.get(), 100);
    EXPECT_EQ(sender->GetInterval(), 1u);
    finished = true;
  });
  timer->SetEnabled(true);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }
  delete timer;  // must wait for the handler, which still reads the timer
  EXPECT_TRUE(finished.load());
}

TEST(ThreadTimer, HandlerMayDisableItsTimer) {
  TCallCounter calls;
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer* sender) {
    sender->SetEnabled(false);  // stops its own worker without waiting for itself
    calls.Hit();
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(calls.WaitFor(1));
  EXPECT_FALSE(timer.GetEnabled());
  EXPECT_EQ(timer.GetThread(), nullptr);
  EXPECT_EQ(calls.Count(), 1);
}

TEST(ThreadTimer, HandlerMayDestroyItsTimer) {
  TCallCounter calls;
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer* sender) {
    delete sender;
    calls.Hit();
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(calls.WaitFor(1));
  PSignalEvent pause = CreateSignalEvent();
  // Not a wait for a thread: twenty intervals in which a worker that outlived its timer would fire
  // again (and touch the freed timer, which the sanitizer reports).
  WaitForSignal(pause.get(), 20);
  EXPECT_EQ(calls.Count(), 1);
}

// Spin lock cells, re-entrant critical sections and auto-reset events.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/foundation/oslayer.h"

using namespace trelsa;

TEST(SpinLock, ReadersShareAndWritersExclude) {
  // The cell counts readers when positive, holds -1 while a writer has it, and is 0 when free. The
  // second argument of the begin calls is the number of tries, and the third is the pause between
  // them.
  TSpinCell cell{0};
  EXPECT_TRUE(SpinBeginRead(cell, 1, 0));
  EXPECT_TRUE(SpinBeginRead(cell, 1, 0));
  EXPECT_EQ(cell.load(), 2);
  EXPECT_FALSE(SpinBeginWrite(cell, 1, 0));
  // Ending a write while readers hold the cell fails and leaves the count alone.
  EXPECT_FALSE(SpinEndWrite(cell));  // readers hold it: unchanged
  EXPECT_EQ(cell.load(), 2);
  EXPECT_TRUE(SpinEndRead(cell));
  EXPECT_TRUE(SpinEndRead(cell));
  EXPECT_FALSE(SpinEndRead(cell));  // free: stays 0
  EXPECT_EQ(cell.load(), 0);

  EXPECT_TRUE(SpinBeginWrite(cell, 1, 0));
  EXPECT_EQ(cell.load(), -1);
  EXPECT_FALSE(SpinBeginWrite(cell, 1, 0));
  EXPECT_FALSE(SpinEndRead(cell));
  EXPECT_EQ(cell.load(), -1);
  EXPECT_TRUE(SpinEndWrite(cell));
  EXPECT_EQ(cell.load(), 0);
  EXPECT_FALSE(SpinEndWrite(cell));
}

TEST(SpinLock, OneTryOnAWriterFailsWithoutSleeping) {
  TSpinCell cell{-1};
  // A sleep of an hour would hang the test if a single try slept.
  EXPECT_FALSE(SpinBeginRead(cell, 1, 3600000));
  EXPECT_FALSE(SpinBeginWrite(cell, 1, 3600000));
  // Zero tries fail too, and the cell stays held by the writer.
  EXPECT_FALSE(SpinBeginRead(cell, 0, 0));
  EXPECT_EQ(cell.load(), -1);
}

TEST(SpinLock, CompareAndSwapReturnsTheValueFound) {
  TSpinCell cell{5};
  // The swap to 9 happens only when the cell holds the expected value, 4 here and 5 on the next
  // call; both calls return the 5 that was found.
  EXPECT_EQ(CompareAndSwap(cell, 9, 4), 5);
  EXPECT_EQ(cell.load(), 5);
  EXPECT_EQ(CompareAndSwap(cell, 9, 5), 5);
  EXPECT_EQ(cell.load(), 9);
}

TEST(SpinLock, WritersExcludeEachOtherAcrossThreads) {
  TSpinCell cell{0};
  int counter = 0;  // guarded only by the spin lock: a data race shows under the sanitizers
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // 0xFFFFFFFF tries keep each thread trying until it gets the lock, so the four threads
        // make 4 × 2000 = 8000 increments.
        ASSERT_TRUE(SpinBeginWrite(cell, 0xFFFFFFFFu, 0));
        ++counter;
        ASSERT_TRUE(SpinEndWrite(cell));
        ASSERT_TRUE(SpinBeginRead(cell, 0xFFFFFFFFu, 0));
        volatile int seen = counter;
        (void)seen;
        ASSERT_TRUE(SpinEndRead(cell));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_EQ(cell.load(), 0);
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  PCriticalSection section;
  AllocCriticalSection(section);
  InitCriticalSection(section.get());
  LockCriticalSection(section.get());
  LockCriticalSection(section.get());  // the same thread enters again
  bool otherGotIt = true;
  // The lock must be tried from another thread, because the owning thread would simply enter
  // again.
  std::thread([&] { otherGotIt = section->try_lock(); }).join();
  EXPECT_FALSE(otherGotIt);
  UnlockCriticalSection(section.get());
  std::thread([&] { otherGotIt = section->try_lock(); }).join();
  EXPECT_FALSE(otherGotIt);  // still held once
  UnlockCriticalSection(section.get());
  std::thread([&] {
    otherGotIt = section->try_lock();
    if (otherGotIt) section->unlock();
  }).join();
  EXPECT_TRUE(otherGotIt);
  DoneCriticalSection(section.get());
  FreeCriticalSection(section);
  // Freeing also sets the pointer to null.
  EXPECT_EQ(section, nullptr);
}

TEST(SignalEvent, TimesOutWhenNotSignalled) {
  PSignalEvent event = CreateSignalEvent();
  EXPECT_EQ(WaitForSignal(event.get(), 0), wsTimedOut);
  EXPECT_EQ(WaitForSignal(event.get(), 20), wsTimedOut);
  // A null event gives wsFailed instead of timing out.
  EXPECT_EQ(WaitForSignal(nullptr, 0), wsFailed);
  CloseSignalEvent(event);
  EXPECT_EQ(event, nullptr);
}

TEST(SignalEvent, AutoResetsAfterOneWait) {
  PSignalEvent event = CreateSignalEvent();
  SignalEvent(event.get());
  SignalEvent(event.get());  // signals do not count up
  EXPECT_EQ(WaitForSignal(event.get(), 0), wsSignalled);
  EXPECT_EQ(WaitForSignal(event.get(), 0), wsTimedOut);
}

TEST(SignalEvent, WakesAWaitingThread) {
  PSignalEvent ready = CreateSignalEvent();
  PSignalEvent go = CreateSignalEvent();
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    SignalEvent(ready.get());
    result = WaitForSignal(go.get(), InfiniteWait);
  });
  // Waiting on ready means go is signalled only after the waiter thread has started; result starts
  // at -1, so a wait that never returned could not match.
  ASSERT_EQ(WaitForSignal(ready.get(), 10000), wsSignalled);
  SignalEvent(go.get());
  waiter.join();
  EXPECT_EQ(result.load(), wsSignalled);
}

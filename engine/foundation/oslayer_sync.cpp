// Spin lock cells, critical sections and auto-reset events.
#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/foundation/oslayer.h"

namespace trelsa {
namespace {

// Zero milliseconds yields the rest of the time slice instead of sleeping, so a caller asking for
// no pause still lets other threads run between tries.
void SleepMs(uint32_t ms) {
  if (ms == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// ---- Spin lock ----

int32_t CompareAndSwap(TSpinCell& cell, int32_t newValue, int32_t expected) {
  // On failure compare_exchange_strong writes the value it found into found, and on success found
  // keeps expected. The return therefore equals expected only when the swap happened. For example,
  // with expected 3 and a cell holding 3, it returns 3 and the cell takes newValue; with a cell
  // holding 5, it returns 5 and the cell is unchanged.
  int32_t found = expected;
  cell.compare_exchange_strong(found, newValue, std::memory_order_acq_rel, std::memory_order_acquire);
  return found;
}

// The cell is 0 when free, a positive reader count while read-held, and -1 while a writer holds
// it. Each of tries rounds makes at most one attempt. It sleeps only when the cell is write-held
// or at INT32_MAX, and only when more than one try was asked, so tries 1 is a single attempt that
// never waits. False means every try failed.
bool SpinBeginRead(TSpinCell& cell, uint32_t tries, uint32_t sleepMs) {
  for (uint32_t i = 0; i < tries; ++i) {
    int32_t value = cell.load(std::memory_order_relaxed);
    if (value >= 0 && value < INT32_MAX) {
      // A lost race with another reader is retried at once: the cell stays readable.
      if (CompareAndSwap(cell, value + 1, value) == value) return true;
    } else if (tries > 1) {
      SleepMs(sleepMs);
    }
  }
  return false;
}

// Returns false without changing anything when the cell holds no readers (0, or -1 for a writer),
// so an unmatched end never drives the count below zero. A failed swap means another reader
// changed the count; it yields and reloads.
bool SpinEndRead(TSpinCell& cell) {
  for (uint32_t i = 0; i < 0xFFFFFFFFu; ++i) {
    int32_t value = cell.load(std::memory_order_relaxed);
    if (value <= 0) return false;
    if (CompareAndSwap(cell, value - 1, value) == value) return true;
    std::this_thread::yield();
  }
  return false;
}

// A writer may enter only from 0, so readers already inside keep writers out until their count
// falls back to 0. Writers get no priority over new readers.
bool SpinBeginWrite(TSpinCell& cell, uint32_t tries, uint32_t sleepMs) {
  for (uint32_t i = 0; i < tries; ++i) {
    int32_t value = cell.load(std::memory_order_relaxed);
    if (value == 0) {
      if (CompareAndSwap(cell, -1, 0) == 0) return true;
    } else if (tries > 1) {
      SleepMs(sleepMs);
    }
  }
  return false;
}

bool SpinEndWrite(TSpinCell& cell) {
  // Only the holder moves the cell away from -1, so a plain store suffices.
  if (cell.load(std::memory_order_relaxed) != -1) return false;
  // The release store makes the writer's work visible to the next thread that takes the cell,
  // since its CompareAndSwap uses acquire ordering.
  cell.store(0, std::memory_order_release);
  return true;
}

// ---- Critical sections ----

void AllocCriticalSection(PCriticalSection& section) { section = std::make_unique<TCriticalSection>(); }
void InitCriticalSection(TCriticalSection*) {}
void LockCriticalSection(TCriticalSection* section) { section->lock(); }
void UnlockCriticalSection(TCriticalSection* section) { section->unlock(); }
void DoneCriticalSection(TCriticalSection*) {}
void FreeCriticalSection(PCriticalSection& section) { section.reset(); }

// ---- Events ----

void TSignalEvent::Signal() {
  {
    std::lock_guard<std::mutex> guard(FMutex);
    FSignalled = true;
  }
  FCondition.notify_one();
}

int TSignalEvent::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (ms == InfiniteWait) {
    FCondition.wait(lock, [this] { return FSignalled; });
  } else if (!FCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FSignalled; })) {
    return wsTimedOut;
  }
  FSignalled = false;  // auto-reset: one waiter consumes the signal
  return wsSignalled;
}

PSignalEvent CreateSignalEvent() { return std::make_unique<TSignalEvent>(); }

void SignalEvent(TSignalEvent* event) {
  if (event != nullptr) event->Signal();
}

int WaitForSignal(TSignalEvent* event, uint32_t ms) {
  if (event == nullptr) return wsFailed;
  return event->Wait(ms);
}

void CloseSignalEvent(PSignalEvent& event) { event.reset(); }

}  // namespace trelsa

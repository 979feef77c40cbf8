// TThreadTimer: a timer without a message loop; each enabled timer runs a worker thread that waits
// its interval and then calls the handler on that thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "engine/foundation/oslayer.h"

namespace trelsa {

class TThreadTimer;

using TTimerNotifyEvent = std::function<void(TThreadTimer* Sender)>;

// One worker of a timer. Stopping it waits for a handler call in progress to end, except when the
// stop comes from that handler itself: then the worker is only told to end and lets go of the
// timer, which the handler may even have destroyed.
class TTimerThread {
 public:
  TTimerThread(TThreadTimer* Timer, uint32_t Interval);
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  // Starts the worker. Called only once the owner holds this object, so a handler that fires at
  // once already finds its worker in the timer (and can stop it).
  void Start();
  void Stop();
  // Distinguishes workers (each new worker has a higher serial).
  uint64_t GetSerial() const { return FSerial; }

 private:
  // Shared with the running thread so that it outlives this object when the thread is let go.
  struct TState {
    TSignalEvent FEvent;
    // Set once Start has stored the thread: until then the worker must not call the handler, which
    // may stop the worker or free the timer while Start is still storing it.
    TSignalEvent FStarted;
    std::atomic<bool> FStopped{false};
  };
  static void Execute(std::shared_ptr<TState> State, TThreadTimer* Timer, uint32_t Interval);

  std::shared_ptr<TState> FState;
  std::thread FThread;
  TThreadTimer* FTimer;
  uint32_t FInterval;
  uint64_t FSerial;
};

// Used from one owner thread (and from its own handler). Changing Interval, Enabled or the handler
// replaces the worker; the owner must not hold a lock that the handler takes while doing so, since
// the change waits for a handler call in progress.
class TThreadTimer {
 public:
  TThreadTimer() = default;
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  uint32_t GetInterval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  const TTimerNotifyEvent& GetOnTimer() const { return FOnTimer; }
  // Always restarts the worker, even for the same handler.
  void SetOnTimer(TTimerNotifyEvent Value);
  // The running worker, or null.
  const TTimerThread* GetThread() const { return FThread.get(); }

  // Calls the handler with this timer as Sender.
  void DoTimer();

 private:
  void UpdateTimer();
  void StopWorker();

  uint32_t FInterval = 1000;
  std::unique_ptr<TTimerThread> FThread;
  TTimerNotifyEvent FOnTimer;
  bool FEnabled = false;
};

}  // namespace trelsa

// Thread timer: the worker loop and the replacement of workers.
#include "engine/foundation/threadtimer.h"

namespace trelsa {
namespace {
std::atomic<uint64_t> gNextSerial{1};
}  // namespace

TTimerThread::TTimerThread(TThreadTimer* Timer, uint32_t Interval)
    : FState(std::make_shared<TState>()), FTimer(Timer), FInterval(Interval), FSerial(gNextSerial.fetch_add(1)) {}

void TTimerThread::Start() {
  if (FThread.joinable()) return;
  const std::shared_ptr<TState> state = FState;
  FThread = std::thread(Execute, state, FTimer, FInterval);
  // The last touch of this object: from here a handler may free it.
  state->FStarted.Signal();
}

TTimerThread::~TTimerThread() { Stop(); }

void TTimerThread::Execute(std::shared_ptr<TState> State, TThreadTimer* Timer, uint32_t Interval) {
  State->FStarted.Wait(InfiniteWait);
  // The timer is touched only while not stopped: a stop from the handler may have freed it.
  while (!State->FStopped.load()) {
    if (State->FEvent.Wait(Interval) != wsTimedOut) break;
    if (State->FStopped.load()) break;
    Timer->DoTimer();
  }
}

void TTimerThread::Stop() {
  FState->FStopped.store(true);
  FState->FEvent.Signal();
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id())
    FThread.detach();  // the handler stops its own worker: it ends when the handler returns
  else
    FThread.join();
}

TThreadTimer::~TThreadTimer() {
  FEnabled = false;
  UpdateTimer();
}

void TThreadTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  UpdateTimer();
}

void TThreadTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateTimer();
}

void TThreadTimer::SetOnTimer(TTimerNotifyEvent Value) {
  StopWorker();  // the worker reads the handler: replace it only once the worker is gone
  FOnTimer = std::move(Value);
  UpdateTimer();
}

void TThreadTimer::StopWorker() {
  if (!FThread) return;
  FThread->Stop();
  FThread.reset();
}

void TThreadTimer::UpdateTimer() {
  StopWorker();
  if (FInterval != 0 && FEnabled && FOnTimer) {
    FThread = std::make_unique<TTimerThread>(this, FInterval);
    FThread->Start();
  }
}

void TThreadTimer::DoTimer() {
  // A copy: the handler may replace itself or free the timer while it runs.
  TTimerNotifyEvent handler = FOnTimer;
  if (handler) handler(this);
}

}  // namespace trelsa

// Threads with a chosen stack size, and the cache that keeps them, on POSIX threads.
#include "platform/net/thread.h"

#include <limits.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace net {

namespace {

void* RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Starts Main(Arg) with the stack size, detached or joinable as asked.
pthread_t StartThread(size_t StackBytes, bool Detached, void* (*Main)(void*), void* Arg) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  struct TAttrGuard {
    pthread_attr_t* A;
    ~TAttrGuard() { pthread_attr_destroy(A); }
  } guard{&attr};
  const size_t pageSize = 4096;
  const size_t stack = (std::max<size_t>(StackBytes, PTHREAD_STACK_MIN) + pageSize - 1) / pageSize * pageSize;
  rc = pthread_attr_setstacksize(&attr, stack);
  if (rc == 0)
    rc = pthread_attr_setdetachstate(&attr, Detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr");
  pthread_t thread;
  rc = pthread_create(&thread, &attr, Main, Arg);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  return thread;
}

// The cache whose task this thread runs, if any: Close on it would wait for itself.
thread_local const void* tServing = nullptr;

}  // namespace

void StartDetachedThread(size_t StackBytes, std::function<void()> Body) {
  auto body = std::make_unique<std::function<void()>>(std::move(Body));
  StartThread(StackBytes, true, RunBody, body.get());
  body.release();
}

// ---- TThreadCache ----

TThreadCache::TThreadCache(size_t StackBytes, size_t KeepIdle, size_t MaxIdle, std::chrono::milliseconds Linger)
    : FStackBytes(StackBytes), FLinger(Linger), FKeepIdle(KeepIdle), FMaxIdle(std::max(KeepIdle, MaxIdle)) {}

TThreadCache::~TThreadCache() { Close(); }

void TThreadCache::Run(std::function<void()> Task) {
  JoinEnded();
  std::lock_guard<std::mutex> lock(FSection);
  if (!FIdle.empty()) {
    TWorker* worker = FIdle.back();
    FIdle.pop_back();
    worker->Task = std::move(Task);
    worker->Wake.notify_one();
    return;
  }
  // Made under the lock: the handle is recorded before anyone can look for it to join. The
  // thread needs the lock only once its task is done, so nothing waits on it meanwhile.
  auto worker = std::make_unique<TWorker>();
  worker->Owner = this;
  worker->Task = std::move(Task);
  worker->Thread = StartThread(FStackBytes, false, Main, worker.get());
  FWorkers.push_back(std::move(worker));
  ++FLive;
}

void* TThreadCache::Main(void* Arg) {
  TWorker& worker = *static_cast<TWorker*>(Arg);
  worker.Owner->Serve(worker);
  return nullptr;
}

void TThreadCache::Serve(TWorker& Worker) {
  tServing = this;
  std::unique_lock<std::mutex> lock(FSection, std::defer_lock);
  do {
    Worker.Task();
    // What the task holds (a connection, say) goes now, not when the next task comes.
    Worker.Task = nullptr;
    lock.lock();
  } while (WaitForTask(Worker, lock));
  tServing = nullptr;
  // Threads that ended before this one are joined here, so that after a storm their stacks go
  // without waiting for the next task; only the last one to end waits for Run or Close.
  std::list<std::unique_ptr<TWorker>> earlier = TakeEnded();
  if (!earlier.empty()) {
    lock.unlock();
    for (const auto& worker : earlier) pthread_join(worker->Thread, nullptr);
    earlier.clear();
    lock.lock();
  }
  // Handed over under the lock, after which this thread touches nothing of the cache: the worker
  // is freed, and the thread joined, by whoever ends next, runs the next task or closes the cache.
  FEnded.push_back(&Worker);
  --FLive;
  FAllEnded.notify_all();
}

bool TThreadCache::WaitForTask(TWorker& Worker, std::unique_lock<std::mutex>& Lock) {
  if (FClosing || FIdle.size() >= FMaxIdle) return false;
  bool kept = FIdle.size() < FKeepIdle;
  FIdle.push_back(&Worker);
  for (;;) {
    auto given = [&Worker] { return Worker.Task != nullptr || Worker.Quit; };
    if (kept) {
      Worker.Wake.wait(Lock, given);
    } else if (!Worker.Wake.wait_for(Lock, FLinger, given)) {
      // Waited its while: this one goes when more are waiting than are kept, else it is kept.
      if (FIdle.size() > FKeepIdle) {
        FIdle.erase(std::find(FIdle.begin(), FIdle.end(), &Worker));
        return false;
      }
      kept = true;
      continue;
    }
    if (Worker.Task != nullptr) {
      Lock.unlock();
      return true;
    }
    if (Worker.Quit) return false;
  }
}

std::list<std::unique_ptr<TThreadCache::TWorker>> TThreadCache::TakeEnded() {
  std::list<std::unique_ptr<TWorker>> ended;
  if (FEnded.empty()) return ended;
  for (auto it = FWorkers.begin(); it != FWorkers.end();) {
    auto next = std::next(it);
    if (std::find(FEnded.begin(), FEnded.end(), it->get()) != FEnded.end()) ended.splice(ended.end(), FWorkers, it);
    it = next;
  }
  FEnded.clear();
  return ended;
}

void TThreadCache::JoinEnded() {
  std::list<std::unique_ptr<TWorker>> ended;
  {
    std::lock_guard<std::mutex> lock(FSection);
    ended = TakeEnded();
  }
  for (const auto& worker : ended) pthread_join(worker->Thread, nullptr);
}

void TThreadCache::Close() {
  if (IsOwnThread()) throw std::logic_error("a thread cache closed from one of its own threads");
  std::lock_guard<std::mutex> closing(FCloseSection);
  {
    std::unique_lock<std::mutex> lock(FSection);
    FClosing = true;
    for (TWorker* worker : FIdle) {
      worker->Quit = true;
      worker->Wake.notify_one();
    }
    FIdle.clear();
    FAllEnded.wait(lock, [this] { return FLive == 0; });
  }
  JoinEnded();
  std::lock_guard<std::mutex> lock(FSection);
  FClosing = false;
}

void TThreadCache::SetIdleLimits(size_t KeepIdle, size_t MaxIdle) {
  std::lock_guard<std::mutex> lock(FSection);
  FKeepIdle = KeepIdle;
  FMaxIdle = std::max(KeepIdle, MaxIdle);
}

bool TThreadCache::IsOwnThread() const { return tServing == this; }

size_t TThreadCache::GetIdleCount() const {
  std::lock_guard<std::mutex> lock(FSection);
  return FIdle.size();
}

size_t TThreadCache::GetThreadCount() const {
  std::lock_guard<std::mutex> lock(FSection);
  return FLive;
}

}  // namespace net

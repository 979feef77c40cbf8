// Threads with a chosen stack size, and the cache that keeps them, on POSIX threads.
#include "platform/net/thread.h"

#include <limits.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace net {

namespace {

void* RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Starts Main(Arg) with the stack size; the thread is detached or joinable as asked.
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

}  // namespace

void StartDetachedThread(size_t StackBytes, std::function<void()> Body) {
  auto body = std::make_unique<std::function<void()>>(std::move(Body));
  StartThread(StackBytes, true, RunBody, body.get());
  body.release();
}

// ---- TThreadCache ----

TThreadCache::TThreadCache(size_t StackBytes, size_t MaxIdle) : FStackBytes(StackBytes), FMaxIdle(MaxIdle) {}

TThreadCache::~TThreadCache() { Close(); }

void TThreadCache::Run(std::function<void()> Task) {
  {
    std::lock_guard<std::mutex> lock(FSection);
    if (!FIdle.empty()) {
      TWorker* worker = FIdle.back();
      FIdle.pop_back();
      worker->Task = std::move(Task);
      worker->Wake.notify_one();
      return;
    }
    ++FLive;
  }
  auto worker = std::make_unique<TWorker>();
  worker->Owner = this;
  worker->Task = std::move(Task);
  try {
    // Joinable: a thread that ends in Close is joined there; one that ends by the cap detaches
    // itself.
    StartThread(FStackBytes, false, Main, worker.get());
  } catch (...) {
    std::lock_guard<std::mutex> lock(FSection);
    --FLive;
    FAllEnded.notify_all();
    throw;
  }
  worker.release();
}

void* TThreadCache::Main(void* Arg) {
  std::unique_ptr<TWorker> worker(static_cast<TWorker*>(Arg));
  worker->Owner->Serve(*worker);
  return nullptr;
}

void TThreadCache::Serve(TWorker& Worker) {
  for (;;) {
    Worker.Task();
    // What the task holds (a connection, say) goes now, not when the next task comes.
    Worker.Task = nullptr;
    std::unique_lock<std::mutex> lock(FSection);
    if (FClosing || FIdle.size() >= FMaxIdle) break;
    FIdle.push_back(&Worker);
    Worker.Wake.wait(lock, [&Worker] { return Worker.Task != nullptr || Worker.Quit; });
    if (Worker.Task == nullptr) break;
  }
  // Counted out under the lock, after which this thread touches nothing of the cache: Close (and
  // so the owner's destruction) cannot go past the count before the lock is let go.
  std::lock_guard<std::mutex> lock(FSection);
  if (FClosing)
    FToJoin.push_back(pthread_self());
  else
    pthread_detach(pthread_self());
  --FLive;
  FAllEnded.notify_all();
}

void TThreadCache::Close() {
  std::vector<pthread_t> ended;
  {
    std::unique_lock<std::mutex> lock(FSection);
    FClosing = true;
    for (TWorker* worker : FIdle) {
      worker->Quit = true;
      worker->Wake.notify_one();
    }
    FIdle.clear();
    FAllEnded.wait(lock, [this] { return FLive == 0; });
    ended.swap(FToJoin);
    FClosing = false;
  }
  for (pthread_t thread : ended) pthread_join(thread, nullptr);
}

void TThreadCache::SetMaxIdle(size_t Value) {
  std::lock_guard<std::mutex> lock(FSection);
  FMaxIdle = Value;
}

size_t TThreadCache::GetIdleCount() const {
  std::lock_guard<std::mutex> lock(FSection);
  return FIdle.size();
}

size_t TThreadCache::GetThreadCount() const {
  std::lock_guard<std::mutex> lock(FSection);
  return FLive;
}

}  // namespace net

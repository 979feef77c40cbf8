// Threads of a thread-per-connection server: with a stack of a chosen size, so that thousands of
// idle connections cost little memory, and kept for the next connection once theirs has ended.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace net {

// Starts Body on a new detached thread whose stack is StackBytes (rounded up to the system's
// minimum). Raises std::system_error when the thread cannot be made; Body is then not run.
void StartDetachedThread(size_t StackBytes, std::function<void()> Body);

// Threads that outlive the task they run: a thread whose task is done waits for the next one. Up
// to KeepIdle threads wait for as long as it takes; up to MaxIdle wait for at most Linger, so that
// a storm of short connections neither makes nor ends a thread per connection (stack mapped and
// unmapped, arena given back, the address-space change flushed on every core) while the memory of
// the storm's threads comes back soon after it. Beyond MaxIdle a thread ends with its task.
//
// Every thread the cache makes is joined by the cache: when Close returns, no thread of it runs,
// not even the end of one (its thread-local objects included).
class TThreadCache {
 public:
  TThreadCache(size_t StackBytes, size_t KeepIdle, size_t MaxIdle,
               std::chrono::milliseconds Linger = std::chrono::milliseconds(2000));
  // Close.
  ~TThreadCache();
  TThreadCache(const TThreadCache&) = delete;
  TThreadCache& operator=(const TThreadCache&) = delete;

  // Runs Task on a waiting thread, or on a new one when none waits. Raises std::system_error when
  // no thread can be made; Task is then not run. Task must not raise.
  void Run(std::function<void()> Task);
  // Waits until every task in progress has returned, then ends and joins every thread. Tasks still
  // running must be made to end by the caller, and nothing may call Run until Close returns; Run
  // may be used again afterwards. Raises std::logic_error on one of the cache's own threads, which
  // would wait for itself.
  void Close();
  // Threads kept waiting (see above). Lowering them ends no waiting thread at once.
  void SetIdleLimits(size_t KeepIdle, size_t MaxIdle);
  // True on one of this cache's threads.
  bool IsOwnThread() const;
  // Threads waiting for a task.
  size_t GetIdleCount() const;
  // Threads made and not yet ended: running a task or waiting for one.
  size_t GetThreadCount() const;

 private:
  struct TWorker {
    TThreadCache* Owner = nullptr;
    pthread_t Thread{};
    std::function<void()> Task;
    std::condition_variable Wake;
    bool Quit = false;
  };
  static void* Main(void* Arg);
  void Serve(TWorker& Worker);
  // Whether the worker, its task done, waits for another (false: it ends). Under FSection.
  bool WaitForTask(TWorker& Worker, std::unique_lock<std::mutex>& Lock);
  // Takes the workers whose threads have ended out of the cache, to be joined and freed by the
  // caller. Under FSection.
  std::list<std::unique_ptr<TWorker>> TakeEnded();
  // Joins the threads that have ended and frees their workers.
  void JoinEnded();

  const size_t FStackBytes;
  const std::chrono::milliseconds FLinger;
  // Serialises Close calls.
  std::mutex FCloseSection;
  mutable std::mutex FSection;
  size_t FKeepIdle;
  size_t FMaxIdle;
  std::condition_variable FAllEnded;
  // Every worker whose thread has not been joined, owned here: a thread never frees its own.
  std::list<std::unique_ptr<TWorker>> FWorkers;
  // Waiting workers, the one that waited least last: its stack and caches are the warmest.
  std::vector<TWorker*> FIdle;
  // Workers whose threads have ended (or are about to), to be joined.
  std::vector<TWorker*> FEnded;
  // Threads made and not yet in FEnded.
  size_t FLive = 0;
  bool FClosing = false;
};

}  // namespace net

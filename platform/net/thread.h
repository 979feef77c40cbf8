// Threads of a thread-per-connection server: with a stack of a chosen size, so that thousands of
// idle connections cost little memory, and kept for the next connection once theirs has ended.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace net {

// Starts Body on a new detached thread whose stack is StackBytes (rounded up to the system's
// minimum). Raises std::system_error when the thread cannot be made; Body is then not run.
void StartDetachedThread(size_t StackBytes, std::function<void()> Body);

// Threads that outlive the task they run: a thread whose task is done waits for the next one,
// up to MaxIdle such threads; beyond that it ends. A storm of short connections so pays neither
// for making a thread nor for its end (stack unmapped, arena given back, the address-space change
// flushed on every core).
class TThreadCache {
 public:
  TThreadCache(size_t StackBytes, size_t MaxIdle);
  // Close.
  ~TThreadCache();
  TThreadCache(const TThreadCache&) = delete;
  TThreadCache& operator=(const TThreadCache&) = delete;

  // Runs Task on a waiting thread, or on a new one when none waits. Raises std::system_error when
  // no thread can be made; Task is then not run. Task must not raise. Not while Close runs.
  void Run(std::function<void()> Task);
  // Waits until every task in progress has returned, then ends every thread and joins those that
  // ended so; a thread ended earlier by the cap has let go of the cache before its count dropped.
  // Tasks still to end must be made to end by the caller. Run may be used again afterwards.
  void Close();
  // Threads kept waiting at most (0: every thread ends with its task). Lowering it ends no
  // waiting thread at once; the next ones to finish a task end.
  void SetMaxIdle(size_t Value);
  // Threads waiting for a task.
  size_t GetIdleCount() const;
  // Threads alive: running a task or waiting for one.
  size_t GetThreadCount() const;

 private:
  struct TWorker {
    TThreadCache* Owner = nullptr;
    std::function<void()> Task;
    std::condition_variable Wake;
    bool Quit = false;
  };
  static void* Main(void* Arg);
  void Serve(TWorker& Worker);

  const size_t FStackBytes;
  size_t FMaxIdle;
  mutable std::mutex FSection;
  std::condition_variable FAllEnded;
  // Waiting threads, the one that waited least last: its stack and caches are the warmest.
  std::vector<TWorker*> FIdle;
  size_t FLive = 0;
  bool FClosing = false;
  // Threads that ended while Close runs, to be joined by it.
  std::vector<pthread_t> FToJoin;
};

}  // namespace net

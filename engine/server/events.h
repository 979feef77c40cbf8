// Scheduled server events: once a minute every event of the configuration is checked against the
// clock, and each one that is due runs on a thread of its own through the host's run hook.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/server/config.h"
#include "engine/server/serverlog.h"

namespace trelsa {

class TDataEngine;

// True when an event with this schedule and last run (0 = never) is due at Now (local time).
// A run type outside 0..5, a time range across midnight or a value that is no valid date-time
// is never due.
bool IsEventDue(const TEventSchedule& Schedule, TDateTime LastRun, TDateTime Now);

class TScheduledEvents {
 public:
  // Local date and time now.
  using TClock = std::function<TDateTime()>;
  // Does the work of a run and sets Completed when it finished; an exception is the run's error.
  using TRunHook = std::function<void(const std::string& EventName, bool& Completed)>;
  using TLogFunction = TConfiguration::TLogFunction;
  // Starts a thread running the body; raises std::system_error when it cannot.
  using TThreadStarter = std::function<std::thread(std::function<void()> Body)>;

  // Without a clock the system's local time is used; without a run hook no run completes.
  TScheduledEvents(TConfiguration& Configuration, TRunHook RunHook, TLogFunction Log, TClock Clock = nullptr);
  // Waits for the runs still going (Shutdown).
  ~TScheduledEvents();
  TScheduledEvents(const TScheduledEvents&) = delete;
  TScheduledEvents& operator=(const TScheduledEvents&) = delete;

  // The run hook that hands a run to the engine's scheduled-event hook.
  static TRunHook EngineRunHook(TDataEngine& Engine);

  // The handler of the once-a-minute timer: starts every event that is due and not in progress,
  // in the order of their names. Answers the names of the events started.
  std::vector<std::string> CheckScheduledEvents();
  // Marks the event in progress with its nominal start, then starts its run on a new thread. False
  // when the event is unknown or already in progress, after Shutdown, or when no thread could be
  // started (the mark is taken back then).
  bool RunScheduledEvent(const std::string& EventName);
  // Waits for every run to end; no run starts afterwards.
  void Shutdown();
  // Waits until no run is going, at most TimeoutMs; True when none is.
  bool WaitForRuns(uint32_t TimeoutMs);
  size_t GetRunningCount();

  // Tests replace how run threads are started.
  void SetThreadStarter(TThreadStarter Starter);

 private:
  struct TRun {
    std::thread Thread;
    bool Done = false;
  };

  bool StartRun(const std::string& EventName, TDateTime Now);
  void Execute(const std::string& EventName, TRun* Run);
  void Log(TLogCategory Category, const std::string& Text);
  // Joins the threads of runs that have ended.
  void ReapRuns();

  TConfiguration& FConfiguration;
  TRunHook FRunHook;
  TLogFunction FLog;
  TClock FClock;
  TThreadStarter FThreadStarter;

  std::mutex FRunsSection;
  std::condition_variable FRunEnded;
  std::list<std::unique_ptr<TRun>> FRuns;
  bool FShutdown = false;
};

}  // namespace trelsa

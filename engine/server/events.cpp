// Scheduled server events: the due test of each run type and the runs on their own threads.
#include "engine/server/events.h"

#include <chrono>
#include <system_error>

#include "engine/core/files/datafile.h"
#include "engine/foundation/datetime.h"
#include "engine/foundation/engine.h"
#include "platform/rtl/dateutils.h"

namespace trelsa {

namespace {

// The time of day of Now lies between the start and end times of day, both included; an end
// before the start (a range across midnight) never holds.
bool TimeInRange(const TEventSchedule& S, const rtl::TTimeStamp& Now) {
  rtl::TTimeStamp start, end;
  if (!TryDateTimeToTimeStamp(S.StartTime, start) || !TryDateTimeToTimeStamp(S.EndTime, end)) return false;
  return start.Time <= Now.Time && Now.Time <= end.Time;
}

// Only the date parts are compared, so the end date counts for its whole day. A start or end date
// that cannot be converted makes the test fail.
bool DateInRange(const TEventSchedule& S, const rtl::TTimeStamp& Now) {
  rtl::TTimeStamp start, end;
  if (!TryDateTimeToTimeStamp(S.StartDate, start) || !TryDateTimeToTimeStamp(S.EndDate, end)) return false;
  return start.Date <= Now.Date && Now.Date <= end.Date;
}

// Both the time-of-day and the date window must hold. Every run type except monthly uses this;
// monthly checks the two windows separately.
bool InWindow(const TEventSchedule& S, const rtl::TTimeStamp& Now) { return TimeInRange(S, Now) && DateInRange(S, Now); }

// Whole units since the last run reach the interval; a last run of 0 always passes.
bool IntervalPassed(int64_t (*Diff)(TDateTime, TDateTime), const TEventSchedule& S, TDateTime LastRun,
                    TDateTime Now) {
  if (LastRun == 0) return true;
  rtl::TTimeStamp last;
  // A last run that cannot be converted blocks the event instead of letting it run.
  if (!TryDateTimeToTimeStamp(LastRun, last)) return false;
  // Whole units only: with HoursDiff, a last run at 09:10, a check at 11:05 and an interval of 2,
  // one whole hour has passed, so the event is not due until 11:10.
  return Diff(LastRun, Now) >= S.Interval;
}

bool DayOfMonthHolds(const TEventSchedule& S, TDateTime Now) {
  // Values 1 to 31 name a calendar day, so a month without that day never matches.
  if (S.DayOfMonth >= 1 && S.DayOfMonth <= 31) {
    int year, month, day;
    rtl::DecodeDate(Now, year, month, day);
    return day == S.DayOfMonth;
  }
  // Values in this range pick an occurrence of the weekday held in DayOfWeek, as
  // IsWeekdayOccurrence decides.
  if (S.DayOfMonth >= WeekdayFirst && S.DayOfMonth <= WeekdayLast) {
    return IsWeekdayOccurrence(S.DayOfMonth, S.DayOfWeek, Now);
  }
  // Any other value never matches.
  return false;
}

}  // namespace

bool IsEventDue(const TEventSchedule& Schedule, TDateTime LastRun, TDateTime Now) {
  rtl::TTimeStamp now;
  // A Now that cannot be converted makes no event due.
  if (!TryDateTimeToTimeStamp(Now, now)) return false;
  const TEventSchedule& s = Schedule;
  switch (s.RunType) {
    case rtOnce:
      // A once event is due only while it has never run (last run 0) and Now lies in both windows.
      return LastRun == 0 && InWindow(s, now);
    case rtHourly:
      return IntervalPassed(HoursDiff, s, LastRun, Now) && InWindow(s, now);
    case rtDaily:
      return IntervalPassed(DaysDiff, s, LastRun, Now) && InWindow(s, now);
    case rtWeekly:
      // Days is indexed from 0 by rtl::DayOfWeek minus one.
      return IntervalPassed(WeeksDiff, s, LastRun, Now) && s.Days[rtl::DayOfWeek(Now) - 1] && InWindow(s, now);
    case rtMonthly: {
      // Monthly takes no interval: after the date range, the month (Months indexed by month minus
      // one), the day rule and the time of day decide.
      if (!DateInRange(s, now)) return false;
      int year, month, day;
      rtl::DecodeDate(Now, year, month, day);
      return s.Months[month - 1] && DayOfMonthHolds(s, Now) && TimeInRange(s, now);
    }
    case rtMinute:
      return IntervalPassed(MinutesDiff, s, LastRun, Now) && InWindow(s, now);
    // Unknown run types are never due.
    default:
      return false;
  }
}

// Without a clock, LocalNow is used; the default starter runs each body on a plain std::thread.
TScheduledEvents::TScheduledEvents(TConfiguration& Configuration, TRunHook RunHook, TLogFunction Log, TClock Clock)
    : FConfiguration(Configuration),
      FRunHook(std::move(RunHook)),
      FLog(std::move(Log)),
      FClock(Clock ? std::move(Clock) : TClock(LocalNow)),
      FThreadStarter([](std::function<void()> Body) { return std::thread(std::move(Body)); }) {}

TScheduledEvents::~TScheduledEvents() { Shutdown(); }

TScheduledEvents::TRunHook TScheduledEvents::EngineRunHook(TDataEngine& Engine) {
  // The engine is captured by reference, so it must outlive the hook.
  return [&Engine](const std::string& EventName, bool& Completed) { Engine.ServerScheduledEvent(EventName, Completed); };
}

void TScheduledEvents::SetThreadStarter(TThreadStarter Starter) {
  // StartRun reads the starter under the same lock.
  std::lock_guard<std::mutex> lock(FRunsSection);
  FThreadStarter = std::move(Starter);
}

void TScheduledEvents::Log(TLogCategory Category, const std::string& Text) {
  if (FLog) FLog(Category, leScheduledEvent, Text);
}

std::vector<std::string> TScheduledEvents::CheckScheduledEvents() {
  // Finished runs are joined first, so their threads do not pile up between checks.
  ReapRuns();
  std::vector<std::string> started;
  rtl::TStringList names;
  FConfiguration.GetEventList(names);
  for (int i = 0; i < names.Count(); ++i) {
    const std::string& name = names[i];
    TEventSchedule schedule;
    TDateTime lastRun = 0;
    bool inProgress = false;
    // Events the configuration cannot read, or already marked in progress, are skipped.
    if (!FConfiguration.GetEvent(name, schedule, lastRun, inProgress) || inProgress) continue;
    // One reading of the clock decides whether the event is due and fixes its nominal start.
    TDateTime now = FClock();
    if (IsEventDue(schedule, lastRun, now) && StartRun(name, now)) started.push_back(name);
  }
  return started;
}

// This skips the due test, but the shutdown and marking refusals of StartRun still apply.
bool TScheduledEvents::RunScheduledEvent(const std::string& EventName) { return StartRun(EventName, FClock()); }

bool TScheduledEvents::StartRun(const std::string& EventName, TDateTime Now) {
  std::unique_lock<std::mutex> lock(FRunsSection);
  if (FShutdown) return false;
  // Marked before the thread exists, so a check that comes before the thread gets going cannot
  // start the event a second time.
  if (!FConfiguration.ModifyEventInProgress(EventName, true, Now)) return false;
  // The thread holds a raw pointer to this record. The pointer stays valid because a record is
  // freed only after its thread is joined.
  auto run = std::make_unique<TRun>();
  TRun* runPtr = run.get();
  try {
    run->Thread = FThreadStarter([this, EventName, runPtr] { Execute(EventName, runPtr); });
  } catch (const std::exception& e) {
    // The lock is released before the mark is cleared and the log hook runs.
    lock.unlock();
    FConfiguration.ModifyEventInProgress(EventName, false, 0);
    Log(lcError, "Scheduled event " + EventName + " error [" + e.what() + "]");
    return false;
  }
  // The run is filed while the lock is still held; Execute waits for that lock.
  FRuns.push_back(std::move(run));
  return true;
}

void TScheduledEvents::Execute(const std::string& EventName, TRun* Run) {
  // The run waits until its starter has filed it, so that it is never marked done unfiled.
  { std::lock_guard<std::mutex> lock(FRunsSection); }
  Log(lcInformation, "Scheduled event " + EventName + " started");
  try {
    bool completed = false;
    // Without a hook, completed stays false: the run logs as not completed and its last run is not
    // updated.
    if (FRunHook) FRunHook(EventName, completed);
    if (completed) {
      FConfiguration.ModifyEventLastRun(EventName);
      Log(lcInformation, "Scheduled event " + EventName + " completed");
    } else {
      Log(lcWarning, "Scheduled event " + EventName + " did not complete");
    }
  } catch (const std::exception& e) {
    Log(lcError, "Scheduled event " + EventName + " error [" + e.what() + "]");
  } catch (...) {
    Log(lcError, "Scheduled event " + EventName + " error [unknown exception]");
  }
  // The mark is cleared on every path, exceptions included, so the event can become due again.
  FConfiguration.ModifyEventInProgress(EventName, false, 0);
  std::lock_guard<std::mutex> lock(FRunsSection);
  // Done is set under the lock and after the mark is cleared. WaitForRuns and ReapRuns therefore
  // see a run as finished only once its configuration is settled.
  Run->Done = true;
  FRunEnded.notify_all();
}

void TScheduledEvents::ReapRuns() {
  // Threads are joined outside the lock, because a finishing run needs that lock to set Done.
  std::list<std::unique_ptr<TRun>> ended;
  {
    std::lock_guard<std::mutex> lock(FRunsSection);
    for (auto it = FRuns.begin(); it != FRuns.end();) {
      if ((*it)->Done) {
        ended.push_back(std::move(*it));
        it = FRuns.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& run : ended) {
    if (run->Thread.joinable()) run->Thread.join();
  }
}

bool TScheduledEvents::WaitForRuns(uint32_t TimeoutMs) {
  {
    std::unique_lock<std::mutex> lock(FRunsSection);
    auto allDone = [this] {
      for (const auto& run : FRuns) {
        if (!run->Done) return false;
      }
      return true;
    };
    // On timeout this returns false and leaves every run filed. On success the finished threads
    // are joined.
    if (!FRunEnded.wait_for(lock, std::chrono::milliseconds(TimeoutMs), allDone)) return false;
  }
  ReapRuns();
  return true;
}

size_t TScheduledEvents::GetRunningCount() {
  std::lock_guard<std::mutex> lock(FRunsSection);
  size_t n = 0;
  // Only runs not yet done are counted.
  for (const auto& run : FRuns) n += run->Done ? 0 : 1;
  return n;
}

void TScheduledEvents::Shutdown() {
  std::list<std::unique_ptr<TRun>> runs;
  {
    std::lock_guard<std::mutex> lock(FRunsSection);
    // Once set, StartRun refuses new runs. The taken runs are joined outside the lock, which their
    // threads still need to finish.
    FShutdown = true;
    runs.swap(FRuns);
  }
  for (auto& run : runs) {
    if (run->Thread.joinable()) run->Thread.join();
  }
}

}  // namespace trelsa

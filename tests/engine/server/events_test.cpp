// Scheduled events: when each run type is due, and the runs on their own threads with an injected
// clock and run hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "engine/foundation/engine.h"
#include "engine/server/config.h"
#include "engine/server/events.h"
#include "tests/engine/server/config_fixture.h"

namespace {

using namespace trelsa;
using configtest::At;

// Window gives a schedule valid through all of 2024, on every weekday and month, at interval 1,
// due from start to end time with seconds and milliseconds zero. Each case below changes one or
// two fields of it.
TEventSchedule Window(uint8_t runType, int startHour, int startMinute, int endHour, int endMinute) {
  TEventSchedule s;
  s.RunType = runType;
  s.StartDate = At(2024, 1, 1);
  s.EndDate = At(2024, 12, 31);
  s.StartTime = rtl::EncodeTime(startHour, startMinute, 0, 0);
  s.EndTime = rtl::EncodeTime(endHour, endMinute, 0, 0);
  s.Interval = 1;
  s.Days.fill(true);
  s.Months.fill(true);
  return s;
}

// The schedule is taken by value, so the change edits a copy and shared schedules such as daily
// stay as they are. Captureless lambdas convert to the function pointer.
TEventSchedule With(TEventSchedule s, void (*change)(TEventSchedule&)) {
  change(s);
  return s;
}

TEST(IsEventDue, FollowsEachRunTypesRule) {
  const TEventSchedule daily = Window(rtDaily, 2, 0, 2, 5);
  // The window runs to 23:59:59.999, so the hourly and minute cases are never outside the time
  // range. Only their interval decides.
  const TEventSchedule allDay = With(Window(rtHourly, 0, 0, 0, 0), [](TEventSchedule& s) {
    s.EndTime = rtl::EncodeTime(23, 59, 59, 999);
  });
  // A lastRun of 0 stands for a run that never happened, as the never-ran cases show. A weekday
  // mask of {false, true, ...} means Mondays, so index 0 is Sunday, and Months[2] is March.
  // DayOfMonth 36 with DayOfWeek 6 is the last Friday, and 33 with 3 is the second Tuesday. Both
  // ends of the time window count: 02:05:00.000 is due, 02:05:00.001 is not. A window whose end
  // precedes its start matches neither side of midnight. Worked interval cases: 00:01:00 to
  // 02:00:59 is 1:59:59, short of two hours. 00:00:30 to 02:00:30 is exactly two hours and is due.
  struct Case {
    const char* what;
    TEventSchedule schedule;
    rtl::TDateTime lastRun;
    rtl::TDateTime now;
    bool due;
  } cases[] = {
      {"daily, never ran, inside the window", daily, 0, At(2024, 3, 5, 2, 0, 40), true},
      {"daily, at the window's end", daily, 0, At(2024, 3, 5, 2, 5, 0, 0), true},
      {"daily, a millisecond after it", daily, 0, At(2024, 3, 5, 2, 5, 0, 1), false},
      {"daily, a millisecond before it", daily, 0, At(2024, 3, 5, 1, 59, 59, 999), false},
      {"daily, a day after the last run", daily, At(2024, 3, 4, 2), At(2024, 3, 5, 2), true},
      {"daily, the same day as the last run", daily, At(2024, 3, 5, 2), At(2024, 3, 5, 2, 3), false},
      {"daily every 2 days, one day on", With(daily, [](TEventSchedule& s) { s.Interval = 2; }), At(2024, 3, 4, 2),
       At(2024, 3, 5, 2, 3), false},
      {"daily, before the start date", daily, 0, At(2023, 12, 31, 2, 1), false},
      {"daily, after the end date", daily, 0, At(2025, 1, 1, 2, 1), false},
      {"daily, on the end date", With(daily, [](TEventSchedule& s) { s.EndDate = At(2024, 3, 5); }), 0,
       At(2024, 3, 5, 2, 1), true},
      {"across midnight, late", Window(rtDaily, 23, 0, 1, 0), 0, At(2024, 3, 5, 23, 30), false},
      {"across midnight, early", Window(rtDaily, 23, 0, 1, 0), 0, At(2024, 3, 5, 0, 30), false},
      {"weekly on Mondays, a Monday",
       With(Window(rtWeekly, 2, 0, 2, 5), [](TEventSchedule& s) { s.Days = {false, true, false, false, false, false, false}; }),
       0, At(2024, 3, 4, 2, 1), true},
      {"weekly on Mondays, a Tuesday",
       With(Window(rtWeekly, 2, 0, 2, 5), [](TEventSchedule& s) { s.Days = {false, true, false, false, false, false, false}; }),
       0, At(2024, 3, 5, 2, 1), false},
      {"fortnightly, one week on",
       With(Window(rtWeekly, 2, 0, 2, 5), [](TEventSchedule& s) { s.Interval = 2; }), At(2024, 2, 26, 2),
       At(2024, 3, 4, 2, 1), false},
      {"fortnightly, two weeks on",
       With(Window(rtWeekly, 2, 0, 2, 5), [](TEventSchedule& s) { s.Interval = 2; }), At(2024, 2, 26, 2),
       At(2024, 3, 11, 2, 1), true},
      {"monthly last Friday, on it",
       With(Window(rtMonthly, 2, 0, 2, 5), [](TEventSchedule& s) { s.DayOfMonth = 36; s.DayOfWeek = 6; }),
       At(2024, 3, 29, 2, 0), At(2024, 3, 29, 2, 1), true},
      {"monthly last Friday, an earlier Friday",
       With(Window(rtMonthly, 2, 0, 2, 5), [](TEventSchedule& s) { s.DayOfMonth = 36; s.DayOfWeek = 6; }), 0,
       At(2024, 3, 22, 2, 1), false},
      {"monthly second Tuesday",
       With(Window(rtMonthly, 2, 0, 2, 5), [](TEventSchedule& s) { s.DayOfMonth = 33; s.DayOfWeek = 3; }), 0,
       At(2024, 3, 12, 2, 1), true},
      {"monthly on the 15th, a flagged month",
       With(Window(rtMonthly, 2, 0, 2, 5), [](TEventSchedule& s) { s.DayOfMonth = 15; s.Months.fill(false); s.Months[2] = true; }),
       0, At(2024, 3, 15, 2, 1), true},
      {"monthly on the 15th, a month not flagged",
       With(Window(rtMonthly, 2, 0, 2, 5), [](TEventSchedule& s) { s.DayOfMonth = 15; s.Months.fill(false); s.Months[2] = true; }),
       0, At(2024, 4, 15, 2, 1), false},
      {"monthly on the 15th, outside the time range",
       With(Window(rtMonthly, 2, 0, 2, 5), [](TEventSchedule& s) { s.DayOfMonth = 15; }), 0, At(2024, 3, 15, 3), false},
      {"monthly on the 31st in April",
       With(Window(rtMonthly, 2, 0, 2, 5), [](TEventSchedule& s) { s.DayOfMonth = 31; }), 0, At(2024, 4, 30, 2, 1),
       false},
      {"monthly day 0", With(Window(rtMonthly, 2, 0, 2, 5), [](TEventSchedule& s) { s.DayOfMonth = 0; }), 0,
       At(2024, 3, 1, 2, 1), false},
      {"monthly day 37", With(Window(rtMonthly, 2, 0, 2, 5), [](TEventSchedule& s) { s.DayOfMonth = 37; s.DayOfWeek = 6; }),
       0, At(2024, 3, 29, 2, 1), false},
      {"once, never ran", Window(rtOnce, 2, 0, 2, 5), 0, At(2024, 3, 5, 2, 1), true},
      {"once, ran before", Window(rtOnce, 2, 0, 2, 5), At(2024, 3, 4, 2), At(2024, 3, 5, 2, 1), false},
      {"every 2 hours, 1:59 on", With(allDay, [](TEventSchedule& s) { s.Interval = 2; }), At(2024, 3, 5, 0, 1),
       At(2024, 3, 5, 2, 0, 59), false},
      {"every 2 hours, 2:00 on", With(allDay, [](TEventSchedule& s) { s.Interval = 2; }), At(2024, 3, 5, 0, 0, 30),
       At(2024, 3, 5, 2, 0, 30), true},
      {"every minute, interval 0, just ran",
       With(allDay, [](TEventSchedule& s) { s.RunType = rtMinute; s.Interval = 0; }), At(2024, 3, 5, 9),
       At(2024, 3, 5, 9), true},
      {"every 5 minutes, 4 on", With(allDay, [](TEventSchedule& s) { s.RunType = rtMinute; s.Interval = 5; }),
       At(2024, 3, 5, 9), At(2024, 3, 5, 9, 4, 59), false},
      {"an unknown run type", With(daily, [](TEventSchedule& s) { s.RunType = 6; }), 0, At(2024, 3, 5, 2, 1), false},
      {"a start time that is no date-time",
       With(daily, [](TEventSchedule& s) { s.StartTime = std::numeric_limits<double>::quiet_NaN(); }), 0,
       At(2024, 3, 5, 2, 1), false},
  };
  // Every case is checked even after one fails, and the streamed description names the failing
  // case.
  for (const Case& c : cases) EXPECT_EQ(IsEventDue(c.schedule, c.lastRun, c.now), c.due) << c.what;
}

class EventsTest : public ::testing::Test {
 protected:
  // 02:00:40 on 5 March 2024 falls inside the 02:00–02:05 window that most tests use.
  void SetUp() override { FNow = At(2024, 3, 5, 2, 0, 40); }

  TScheduledEvents::TClock Clock() {
    // The clock reads FNow on each call, so a test moves time by assigning FNow. The lambda
    // captures this, so the events object must not outlive the fixture.
    return [this] { return FNow.load(); };
  }

  std::unique_ptr<TScheduledEvents> NewEvents(TScheduledEvents::TRunHook hook) {
    return std::make_unique<TScheduledEvents>(FConfig, std::move(hook), FLog.Function(), Clock());
  }

  TConfigEvent EventState(const std::string& name) {
    TConfigEvent e;
    // EXPECT_TRUE marks a test as failed when the event is not in the configuration. The returned
    // state is then default-constructed.
    EXPECT_TRUE(FConfig.GetEvent(name, e.Schedule, e.LastRun, e.InProgress));
    return e;
  }

  TEngineInstanceScope FScope;
  configtest::LogCollector FLog;
  // FConfig is built from FScope and FLog, so it must stay declared after them: members are
  // initialised in declaration order.
  TConfiguration FConfig{FScope.Engine(), FLog.Function()};
  std::atomic<double> FNow{0};
};

// WaitMs is an upper bound in milliseconds for WaitForRuns. Each test asserts that the runs end
// within it.
constexpr uint32_t WaitMs = 30000;

// The stored LastRun is the window's start, 02:00:00, not the 02:00:40 check time. So the next
// day's check at exactly 02:00:00 already counts as a whole day on. Had 02:00:40 been stored, that
// check would find nothing due.
TEST_F(EventsTest, ADailyRunThatCompletesRemembersItsNominalStart) {
  ASSERT_TRUE(FConfig.AddEvent("Nightly", Window(rtDaily, 2, 0, 2, 5)));
  std::atomic<int> runs{0};
  auto events = NewEvents([&runs](const std::string&, bool& completed) {
    ++runs;
    completed = true;
  });
  EXPECT_EQ(events->CheckScheduledEvents(), std::vector<std::string>{"Nightly"});
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  TConfigEvent e = EventState("Nightly");
  EXPECT_FALSE(e.InProgress);
  EXPECT_EQ(rtl::DateTimeToTimeStamp(e.LastRun).Date, rtl::DateTimeToTimeStamp(At(2024, 3, 5)).Date);
  EXPECT_EQ(rtl::DateTimeToTimeStamp(e.LastRun).Time, 2 * 3600 * 1000);
  EXPECT_EQ(FLog.Count("Scheduled event Nightly started"), 1u);
  EXPECT_EQ(FLog.Count("Scheduled event Nightly completed"), 1u);

  // A minute later on the same day, the daily rule finds the event not due.
  FNow = At(2024, 3, 5, 2, 1, 40);
  EXPECT_TRUE(events->CheckScheduledEvents().empty());
  // The next day at the very start of the window a whole day has passed since 02:00:00.
  FNow = At(2024, 3, 6, 2, 0, 0);
  EXPECT_EQ(events->CheckScheduledEvents(), std::vector<std::string>{"Nightly"});
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  EXPECT_EQ(runs.load(), 2);
}

// Only a run whose hook sets completed records a LastRun. "Never" stays at 0, so it is due again
// at 02:01:40. At 02:06 the window has closed and neither event starts. That gives two warnings
// for "Never".
TEST_F(EventsTest, AOnceEventRunsUntilItsHookReportsCompletion) {
  ASSERT_TRUE(FConfig.AddEvent("Never", Window(rtOnce, 2, 0, 2, 5)));
  ASSERT_TRUE(FConfig.AddEvent("Once", Window(rtOnce, 2, 0, 2, 5)));
  auto events = NewEvents([](const std::string& name, bool& completed) { completed = name == "Once"; });
  // CheckScheduledEvents returns the names it started, here in name order.
  EXPECT_EQ(events->CheckScheduledEvents(), (std::vector<std::string>{"Never", "Once"}));
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  FNow = At(2024, 3, 5, 2, 1, 40);
  EXPECT_EQ(events->CheckScheduledEvents(), std::vector<std::string>{"Never"});
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  FNow = At(2024, 3, 5, 2, 6);
  EXPECT_TRUE(events->CheckScheduledEvents().empty());

  EXPECT_EQ(FLog.Count("Scheduled event Never did not complete"), 2u);
  EXPECT_TRUE(FLog.Has(lcWarning, "Scheduled event Never did not complete"));
  EXPECT_EQ(EventState("Never").LastRun, 0);
  EXPECT_NE(EventState("Once").LastRun, 0);
}

// With interval 0 a minute event is due at every check. The hook blocks on the shared future, so
// the first run stays in progress. While it does, neither a check nor RunScheduledEvent starts the
// event again.
TEST_F(EventsTest, ARunStillGoingIsNotStartedAgain) {
  TEventSchedule s = Window(rtMinute, 0, 0, 23, 59);
  s.Interval = 0;
  ASSERT_TRUE(FConfig.AddEvent("Busy", s));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  auto events = NewEvents([&](const std::string&, bool& completed) {
    ++runs;
    released.wait();
    completed = true;
  });
  EXPECT_EQ(events->CheckScheduledEvents(), std::vector<std::string>{"Busy"});
  FNow = At(2024, 3, 5, 2, 1, 40);
  EXPECT_TRUE(events->CheckScheduledEvents().empty());
  EXPECT_FALSE(events->RunScheduledEvent("Busy"));
  EXPECT_EQ(events->GetRunningCount(), 1u);
  release.set_value();
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  EXPECT_EQ(runs.load(), 1);
  // Once the run has ended, the same event is due and starts again.
  EXPECT_EQ(events->CheckScheduledEvents(), std::vector<std::string>{"Busy"});
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  EXPECT_EQ(runs.load(), 2);
}

// The hook sets completed and then throws, yet the throw decides the outcome. It is logged as an
// error, not as a completion. LastRun stays 0 and InProgress is cleared.
TEST_F(EventsTest, AnExceptionFromTheHookIsTheRunsError) {
  ASSERT_TRUE(FConfig.AddEvent("Nightly", Window(rtDaily, 2, 0, 2, 5)));
  auto events = NewEvents([](const std::string&, bool& completed) {
    completed = true;
    throw rtl::Exception("disk full");
  });
  events->CheckScheduledEvents();
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  EXPECT_TRUE(FLog.Has(lcError, "Scheduled event Nightly error [disk full]"));
  EXPECT_EQ(FLog.Count("Scheduled event Nightly completed"), 0u);
  TConfigEvent e = EventState("Nightly");
  EXPECT_EQ(e.LastRun, 0);
  EXPECT_FALSE(e.InProgress);
}

TEST_F(EventsTest, DueEventsStartInTheOrderOfTheirNames) {
  TEventSchedule s = Window(rtMinute, 0, 0, 23, 59);
  // The names are added out of order and in mixed case. The expected start order is alphabetical,
  // ignoring case.
  for (const char* name : {"beta", "Delta", "Alpha", "gamma"}) ASSERT_TRUE(FConfig.AddEvent(name, s));
  auto events = NewEvents([](const std::string&, bool& completed) { completed = true; });
  EXPECT_EQ(events->CheckScheduledEvents(), (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
}

// A monthly event is due at every check within the window on a matching day, even one minute after
// its last run. A Friday that is not the last one matches nothing.
TEST_F(EventsTest, MonthlyEventsRunAtEachCheckOfAMatchingDay) {
  TEventSchedule s = Window(rtMonthly, 2, 0, 2, 5);
  s.DayOfMonth = 36;
  s.DayOfWeek = 6;
  ASSERT_TRUE(FConfig.AddEvent("LastFriday", s));
  auto events = NewEvents([](const std::string&, bool& completed) { completed = true; });
  FNow = At(2024, 3, 29, 2, 1);
  EXPECT_EQ(events->CheckScheduledEvents(), std::vector<std::string>{"LastFriday"});
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  FNow = At(2024, 3, 29, 2, 2);
  EXPECT_EQ(events->CheckScheduledEvents(), std::vector<std::string>{"LastFriday"});
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  FNow = At(2024, 3, 22, 2, 1);
  EXPECT_TRUE(events->CheckScheduledEvents().empty());
}

TEST_F(EventsTest, TheEventIsMarkedBeforeItsThreadStartsAndFreedWhenNoneCan) {
  ASSERT_TRUE(FConfig.AddEvent("Nightly", Window(rtDaily, 2, 0, 2, 5)));
  auto events = NewEvents([](const std::string&, bool& completed) { completed = true; });
  std::atomic<bool> markedAtStart{false};
  // The injected starter reads the stored state before any thread exists, which shows InProgress
  // is set before the run's thread starts.
  events->SetThreadStarter([&](std::function<void()> body) {
    markedAtStart = EventState("Nightly").InProgress;
    return std::thread(std::move(body));
  });
  ASSERT_TRUE(events->RunScheduledEvent("Nightly"));
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  EXPECT_TRUE(markedAtStart.load());

  // A starter that throws system_error stands for a failure to create a thread. The event must end
  // up not in progress, with an error logged and nothing counted as running.
  events->SetThreadStarter([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  // A day later, so that Nightly is due again after the first run completed.
  FNow = At(2024, 3, 6, 2, 0, 40);
  EXPECT_TRUE(events->CheckScheduledEvents().empty());
  EXPECT_FALSE(EventState("Nightly").InProgress);
  EXPECT_TRUE(FLog.Has(lcError, "Scheduled event Nightly error ["));
  EXPECT_EQ(events->GetRunningCount(), 0u);
  // A name that is not in the configuration is refused.
  EXPECT_FALSE(events->RunScheduledEvent("Missing"));
}

// After its release, the hook sleeps 50 ms before setting finished. finished is therefore true
// after Shutdown only if Shutdown waits for the run. Afterwards neither a direct run nor a check
// starts anything.
TEST_F(EventsTest, ShutdownWaitsForTheRunsAndStartsNoMore) {
  TEventSchedule s = Window(rtMinute, 0, 0, 23, 59);
  ASSERT_TRUE(FConfig.AddEvent("Slow", s));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  auto events = NewEvents([&](const std::string&, bool& completed) {
    released.wait();
    // Still working after the release: a stop that does not wait would see the run unfinished.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
    completed = true;
  });
  ASSERT_TRUE(events->RunScheduledEvent("Slow"));
  release.set_value();
  events->Shutdown();
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(EventState("Slow").InProgress);
  EXPECT_FALSE(events->RunScheduledEvent("Slow"));
  EXPECT_TRUE(events->CheckScheduledEvents().empty());
}

// CompletingHook has the engine callback's signature and returns true. It reports completion only
// for "Nightly".
bool CompletingHook(void*, const std::string& name, bool& completed) {
  completed = name == "Nightly";
  return true;
}

TEST_F(EventsTest, TheEngineHookDoesTheRunsOfAServerEngine) {
  ASSERT_TRUE(FConfig.AddEvent("Nightly", Window(rtDaily, 2, 0, 2, 5)));
  TDataEngine& engine = FScope.Engine();
  // EngineRunHook passes each run to the engine. The first check happens before the engine is a
  // server or has a callback, so the run does not complete and LastRun stays 0.
  auto events = NewEvents(TScheduledEvents::EngineRunHook(engine));
  // Without a hook nothing runs, so nothing completes.
  events->CheckScheduledEvents();
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  EXPECT_EQ(FLog.Count("Scheduled event Nightly did not complete"), 1u);

  engine.SetIsServer(true);
  engine.SetServerScheduledEventCallback(nullptr, CompletingHook);
  // Still inside the window, and since LastRun was never set, Nightly is due again. This time it
  // is run through CompletingHook.
  FNow = At(2024, 3, 5, 2, 1);
  events->CheckScheduledEvents();
  ASSERT_TRUE(events->WaitForRuns(WaitMs));
  EXPECT_EQ(FLog.Count("Scheduled event Nightly completed"), 1u);
  // The callback and server flag are reset so that the engine does not keep this test's hook.
  engine.SetServerScheduledEventCallback(nullptr, nullptr);
  engine.SetIsServer(false);
}

}  // namespace

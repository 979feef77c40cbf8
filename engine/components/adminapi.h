// Types of the server administration API of the components and their conversions to the engine's
// bytes and bit sets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/hooks.h"

namespace trelsa::components {

enum TEventRunType : uint8_t { rtOnce, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };
enum TEventDayOfMonth : uint8_t {
  md1st = 0, md31st = 30,  // md1st + n is day n + 1
  mdFirstDayOfWeek = 31, mdSecondDayOfWeek, mdThirdDayOfWeek, mdFourthDayOfWeek, mdLastDayOfWeek
};
enum TEventDayOfWeek : uint8_t { wdSunday, wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday };
using TEventDays = std::array<bool, 7>;
using TEventMonths = std::array<bool, 12>;
// The server's log record, copied whole.
using TLogRecord = TDataLogRecord;

enum TDatabaseRight : uint8_t {
  drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop, drRename, drMaintain, drBackup, drRestore
};
using TDatabaseRights = uint16_t;  // bit n = the n-th right
enum TProcedureRight : uint8_t { prExecute };
using TProcedureRights = uint8_t;

// The engine counts days of the month and of the week from 1.
inline uint8_t EventDayOfMonthToEngine(TEventDayOfMonth Value) { return static_cast<uint8_t>(Value + 1); }
inline uint8_t EventDayOfWeekToEngine(TEventDayOfWeek Value) { return static_cast<uint8_t>(Value + 1); }
// A byte outside the engine's range (from a server or a configuration) raises EDatabaseError
// instead of giving a value outside the enumeration.
TEventDayOfMonth EventDayOfMonthFromEngine(uint8_t Value);
TEventDayOfWeek EventDayOfWeekFromEngine(uint8_t Value);
TEventRunType EventRunTypeFromEngine(uint8_t Value);

// Reads one scheduled event in the engine's bytes through Fetch (the in-process server or a remote
// session), starting from the caller's values, and hands it back in the components' types. Every
// byte is converted before anything is stored, so a byte out of range leaves every result as it was.
using TEngineEventFetch =
    std::function<void(std::string& Description, uint8_t& RunType, double& StartDate, double& EndDate,
                       double& StartTime, double& EndTime, uint16_t& Interval, TEventDays& Days,
                       uint8_t& DayOfMonth, uint8_t& DayOfWeek, TEventMonths& Months, double& LastRun)>;
void ReadEventThrough(const TEngineEventFetch& Fetch, std::string& EventDescription, TEventRunType& EventRunType,
                      double& EventStartDate, double& EventEndDate, double& EventStartTime, double& EventEndTime,
                      uint16_t& EventInterval, TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                      TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths, double& EventLastRun);

}  // namespace trelsa::components

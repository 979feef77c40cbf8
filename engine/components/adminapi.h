// Types of the server administration API of the components and their conversions to the engine's
// bytes and bit sets.
#pragma once

#include <array>
#include <cstdint>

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

}  // namespace trelsa::components

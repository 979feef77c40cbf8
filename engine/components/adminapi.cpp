// Server administration: conversions and the engine form's log operations.
#include "engine/components/adminapi.h"

#include <string>

#include "engine/components/engineinstance.h"
#include "platform/db/db.h"

namespace trelsa::components {

namespace {
[[noreturn]] void BadByte(const char* what, uint8_t value) {
  db::DatabaseError(std::string("Invalid ") + what + " " + std::to_string(value));
}
}  // namespace

TEventDayOfMonth EventDayOfMonthFromEngine(uint8_t Value) {
  if (Value < 1 || Value > 36) BadByte("event day of the month", Value);
  return static_cast<TEventDayOfMonth>(Value - 1);
}

TEventDayOfWeek EventDayOfWeekFromEngine(uint8_t Value) {
  if (Value < 1 || Value > 7) BadByte("event day of the week", Value);
  return static_cast<TEventDayOfWeek>(Value - 1);
}

TEventRunType EventRunTypeFromEngine(uint8_t Value) {
  if (Value > rtMinute) BadByte("event run type", Value);
  return static_cast<TEventRunType>(Value);
}

void TTRELSAEngineInstance::CheckActiveForAdmin() const {
  if (!GetActive()) db::DatabaseError("Cannot perform this operation when the engine is not active");
}

int32_t TTRELSAEngineInstance::GetServerLogCount() {
  CheckActiveForAdmin();
  return FHandle->GetServerLogCount();
}

TLogRecord TTRELSAEngineInstance::GetServerLogRecord(int32_t Number) {
  CheckActiveForAdmin();
  return FHandle->GetServerLogRecord(Number);
}

}  // namespace trelsa::components

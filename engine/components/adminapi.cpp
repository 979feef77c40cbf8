// Server administration: the conversions, and the engine form for the server inside this process.
#include "engine/components/adminapi.h"

#include <string>

#include "engine/components/engineinstance.h"
#include "platform/db/db.h"

namespace trelsa::components {

namespace {
// Builds the message "Invalid <what> <value>" and passes it to db::DatabaseError. For example,
// ("event run type", 9) gives "Invalid event run type 9". It is marked [[noreturn]], so the
// conversions below need no return value after calling it.
[[noreturn]] void BadByte(const char* what, uint8_t value) {
  db::DatabaseError(std::string("Invalid ") + what + " " + std::to_string(value));
}
}  // namespace

// The engine numbers these values 1..36 and the enumeration numbers them 0..35, so the value is
// shifted down by one. Engine 1..31 become md1st..md31st, and 32..36 become
// mdFirstDayOfWeek..mdLastDayOfWeek. For example, engine 32 becomes 31 (mdFirstDayOfWeek). Engine
// 0 or 37 raises.
TEventDayOfMonth EventDayOfMonthFromEngine(uint8_t Value) {
  if (Value < 1 || Value > 36) BadByte("event day of the month", Value);
  return static_cast<TEventDayOfMonth>(Value - 1);
}

// Engine 1..7 become wdSunday..wdSaturday by subtracting one. For example, 2 becomes 1 (wdMonday).
// A 0 would wrap below the enumeration, so it is rejected together with 8 and above.
TEventDayOfWeek EventDayOfWeekFromEngine(uint8_t Value) {
  if (Value < 1 || Value > 7) BadByte("event day of the week", Value);
  return static_cast<TEventDayOfWeek>(Value - 1);
}

// Run types use the same numbers on both sides, so there is no shift. The byte is unsigned, so
// only the upper bound needs checking: 0..5 (rtOnce..rtMinute) pass and 6 raises.
TEventRunType EventRunTypeFromEngine(uint8_t Value) {
  if (Value > rtMinute) BadByte("event run type", Value);
  return static_cast<TEventRunType>(Value);
}

// Runs in three phases: caller values are copied into engine-form locals, Fetch fills the locals,
// and the results are converted and copied back. Callers supply Fetch as a lambda around their own
// server call, as GetServerEvent does below.
void ReadEventThrough(const TEngineEventFetch& Fetch, std::string& EventDescription, TEventRunType& EventRunType,
                      double& EventStartDate, double& EventEndDate, double& EventStartTime, double& EventEndTime,
                      uint16_t& EventInterval, TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                      TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths, double& EventLastRun) {
  // The locals start from the caller's current values, so whatever Fetch leaves untouched comes
  // back unchanged.
  std::string description = EventDescription;
  uint8_t runType = EventRunType;
  // Day of month and day of week go to Fetch in the engine's 1-based numbering. For example,
  // mdLastDayOfWeek (35) is passed as 36.
  uint8_t dayOfMonth = EventDayOfMonthToEngine(EventDayOfMonth);
  uint8_t dayOfWeek = EventDayOfWeekToEngine(EventDayOfWeek);
  double startDate = EventStartDate, endDate = EventEndDate, startTime = EventStartTime, endTime = EventEndTime;
  double lastRun = EventLastRun;
  uint16_t interval = EventInterval;
  TEventDays days = EventDays;
  TEventMonths months = EventMonths;
  // Fetch may raise. If it does, nothing below runs and every reference parameter keeps the value
  // the caller passed.
  Fetch(description, runType, startDate, endDate, startTime, endTime, interval, days, dayOfMonth, dayOfWeek, months,
        lastRun);
  // These three calls are the only steps after Fetch that can raise, so they all run here, before
  // the first assignment. For example, a day-of-week byte of 9 from the server raises at this
  // point, and the caller's description and dates stay as they were.
  const TEventRunType newRunType = EventRunTypeFromEngine(runType);
  const TEventDayOfMonth newDayOfMonth = EventDayOfMonthFromEngine(dayOfMonth);
  const TEventDayOfWeek newDayOfWeek = EventDayOfWeekFromEngine(dayOfWeek);
  // Every conversion has succeeded by now, so the assignments below cannot fail partway on a bad
  // byte.
  EventDescription = description;
  EventRunType = newRunType;
  EventStartDate = startDate;
  EventEndDate = endDate;
  EventStartTime = startTime;
  EventEndTime = endTime;
  EventInterval = interval;
  EventDays = days;
  EventDayOfMonth = newDayOfMonth;
  EventDayOfWeek = newDayOfWeek;
  EventMonths = months;
  EventLastRun = lastRun;
}

// Raises a database error when GetActive() is false. Each administration method in this file calls
// it before using FHandle.
void TTRELSAEngineInstance::CheckActiveForAdmin() const {
  if (!GetActive()) db::DatabaseError("Cannot perform this operation when the engine is not active");
}

// ---- Users ----

void TTRELSAEngineInstance::GetServerUserNames(rtl::TStringList& List) {
  // The list is handed to FHandle as given. This wrapper does not clear it first, unlike
  // GetServerConfig, so any clearing is up to the handle.
  CheckActiveForAdmin();
  FHandle->GetServerUserNames(List);
}
// The out parameters already have the handle's types, so they are passed straight through with no
// local copies or conversions.
void TTRELSAEngineInstance::GetServerUser(const std::string& UserName, std::string& UserPassword,
                                          std::string& UserDescription, bool& IsAdministrator,
                                          uint16_t& MaxConnections) {
  CheckActiveForAdmin();
  FHandle->GetServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}
// Every argument goes to FHandle unchanged. Duplicate-name and validation handling, if any, belong
// to the handle.
void TTRELSAEngineInstance::AddServerUser(const std::string& UserName, const std::string& UserPassword,
                                          const std::string& UserDescription, bool IsAdministrator,
                                          uint16_t MaxConnections) {
  CheckActiveForAdmin();
  FHandle->AddServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}
// Replaces the password, description, administrator flag and connection limit together. Use
// ModifyServerUserPassword to change only the password.
void TTRELSAEngineInstance::ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                                             const std::string& UserDescription, bool IsAdministrator,
                                             uint16_t MaxConnections) {
  CheckActiveForAdmin();
  FHandle->ModifyServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}
// Changes only the password and leaves the other user fields to the handle.
void TTRELSAEngineInstance::ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword) {
  CheckActiveForAdmin();
  FHandle->ModifyServerUserPassword(UserName, UserPassword);
}
// Forwards the name alone. What happens for an unknown name is decided by FHandle.
void TTRELSAEngineInstance::DeleteServerUser(const std::string& UserName) {
  CheckActiveForAdmin();
  FHandle->DeleteServerUser(UserName);
}

// ---- Databases ----

void TTRELSAEngineInstance::GetServerDatabaseNames(rtl::TStringList& List) {
  // Same pattern as GetServerUserNames: the list is not cleared here before FHandle fills it.
  CheckActiveForAdmin();
  FHandle->GetServerDatabaseNames(List);
}
// Out parameters pass straight through, so whatever FHandle leaves in them is what the caller
// sees.
void TTRELSAEngineInstance::GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                              std::string& ServerPath) {
  CheckActiveForAdmin();
  FHandle->GetServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}
// Name, description and server path are forwarded unchanged. No path checking is done in this
// wrapper.
void TTRELSAEngineInstance::AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                              const std::string& ServerPath) {
  CheckActiveForAdmin();
  FHandle->AddServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}
// Forwards all three values together. There is no partial update at this level.
void TTRELSAEngineInstance::ModifyServerDatabase(const std::string& DatabaseName,
                                                 const std::string& DatabaseDescription,
                                                 const std::string& ServerPath) {
  CheckActiveForAdmin();
  FHandle->ModifyServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}
// Forwards the database name alone to FHandle.
void TTRELSAEngineInstance::DeleteServerDatabase(const std::string& DatabaseName) {
  CheckActiveForAdmin();
  FHandle->DeleteServerDatabase(DatabaseName);
}
// Lists the users authorized on one database. As with the other name lists, List is not cleared
// here.
void TTRELSAEngineInstance::GetServerDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List) {
  CheckActiveForAdmin();
  FHandle->GetServerDatabaseUserNames(DatabaseName, List);
}
// TDatabaseRights is a bit set with bit n for the n-th TDatabaseRight. For example, drRead plus
// drUpdate is bits 0 and 2, value 5. The handle works with an int32 instead, so the set is
// converted on the way in and on the way out.
void TTRELSAEngineInstance::GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                                  TDatabaseRights& UserRights) {
  CheckActiveForAdmin();
  // Converted before the call so the handle's in/out integer starts from the caller's rights.
  int32_t rights = DatabaseRightsToInteger(UserRights);
  FHandle->GetServerDatabaseUser(DatabaseName, AuthorizedUser, rights);
  // Reached only if the handle returns normally. If it raises, UserRights keeps the caller's
  // value.
  UserRights = DatabaseRightsFromInteger(rights);
}
void TTRELSAEngineInstance::AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                                  TDatabaseRights RightsToAssign) {
  CheckActiveForAdmin();
  // The bit set is converted to the handle's integer form at the call. No local copy is needed
  // because nothing comes back.
  FHandle->AddServerDatabaseUser(DatabaseName, AuthorizedUser, DatabaseRightsToInteger(RightsToAssign));
}
void TTRELSAEngineInstance::ModifyServerDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser,
                                                     TDatabaseRights RightsToAssign) {
  CheckActiveForAdmin();
  // Same conversion as AddServerDatabaseUser. The whole rights set is sent, not a change to it.
  FHandle->ModifyServerDatabaseUser(DatabaseName, AuthorizedUser, DatabaseRightsToInteger(RightsToAssign));
}
void TTRELSAEngineInstance::DeleteServerDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser) {
  CheckActiveForAdmin();
  // Forwards only the two names. No rights conversion is involved.
  FHandle->DeleteServerDatabaseUser(DatabaseName, AuthorizedUser);
}

// ---- Procedures ----

void TTRELSAEngineInstance::GetServerProcedureNames(rtl::TStringList& List) {
  // Lists procedure names. List is passed through uncleared, as for users and databases.
  CheckActiveForAdmin();
  FHandle->GetServerProcedureNames(List);
}
void TTRELSAEngineInstance::GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) {
  CheckActiveForAdmin();
  // The description is an out parameter passed straight through.
  FHandle->GetServerProcedure(ProcedureName, ProcedureDescription);
}
void TTRELSAEngineInstance::AddServerProcedure(const std::string& ProcedureName,
                                               const std::string& ProcedureDescription) {
  CheckActiveForAdmin();
  // Forwards the name and description unchanged.
  FHandle->AddServerProcedure(ProcedureName, ProcedureDescription);
}
void TTRELSAEngineInstance::ModifyServerProcedure(const std::string& ProcedureName,
                                                  const std::string& ProcedureDescription) {
  CheckActiveForAdmin();
  // Replaces the stored description for the named procedure.
  FHandle->ModifyServerProcedure(ProcedureName, ProcedureDescription);
}
void TTRELSAEngineInstance::DeleteServerProcedure(const std::string& ProcedureName) {
  CheckActiveForAdmin();
  // Forwards the procedure name alone to FHandle.
  FHandle->DeleteServerProcedure(ProcedureName);
}
void TTRELSAEngineInstance::GetServerProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List) {
  CheckActiveForAdmin();
  // Lists users authorized on one procedure. List is not cleared here.
  FHandle->GetServerProcedureUserNames(ProcedureName, List);
}
void TTRELSAEngineInstance::GetServerProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser,
                                                   TProcedureRights& UserRights) {
  CheckActiveForAdmin();
  // Same round trip as GetServerDatabaseUser, using the procedure rights byte. For example,
  // prExecute is bit 0, value 1. The value is converted to int32 for the handle and converted back
  // only if the call returns normally.
  int32_t rights = ProcedureRightsToInteger(UserRights);
  FHandle->GetServerProcedureUser(ProcedureName, AuthorizedUser, rights);
  UserRights = ProcedureRightsFromInteger(rights);
}
void TTRELSAEngineInstance::AddServerProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser,
                                                   TProcedureRights RightsToAssign) {
  CheckActiveForAdmin();
  // Rights are converted to the handle's integer at the call.
  FHandle->AddServerProcedureUser(ProcedureName, AuthorizedUser, ProcedureRightsToInteger(RightsToAssign));
}
void TTRELSAEngineInstance::ModifyServerProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser,
                                                      TProcedureRights RightsToAssign) {
  CheckActiveForAdmin();
  // The whole procedure rights set is sent, converted like in AddServerProcedureUser.
  FHandle->ModifyServerProcedureUser(ProcedureName, AuthorizedUser, ProcedureRightsToInteger(RightsToAssign));
}
void TTRELSAEngineInstance::DeleteServerProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser) {
  CheckActiveForAdmin();
  // Forwards only the procedure name and user name.
  FHandle->DeleteServerProcedureUser(ProcedureName, AuthorizedUser);
}

// ---- Scheduled events ----

void TTRELSAEngineInstance::GetServerEventNames(rtl::TStringList& List) {
  // Lists event names. List is not cleared here.
  CheckActiveForAdmin();
  FHandle->GetServerEventNames(List);
}
void TTRELSAEngineInstance::GetServerEvent(const std::string& EventName, std::string& EventDescription,
                                           TEventRunType& EventRunType, double& EventStartDate,
                                           double& EventEndDate, double& EventStartTime, double& EventEndTime,
                                           uint16_t& EventInterval, TEventDays& EventDays,
                                           TEventDayOfMonth& EventDayOfMonth, TEventDayOfWeek& EventDayOfWeek,
                                           TEventMonths& EventMonths, double& EventLastRun) {
  CheckActiveForAdmin();
  // The lambda adapts FHandle->GetServerEvent to TEngineEventFetch by capturing EventName by
  // reference. ReadEventThrough does all the day and run-type conversions, so the byte checks live
  // in one place.
  ReadEventThrough(
      [&](std::string& d, uint8_t& r, double& sd, double& ed, double& st, double& et, uint16_t& i, TEventDays& ds,
          uint8_t& dm, uint8_t& dw, TEventMonths& m, double& lr) {
        // Receives ReadEventThrough's locals and passes them on in the handle's byte form.
        FHandle->GetServerEvent(EventName, d, r, sd, ed, st, et, i, ds, dm, dw, m, lr);
      },
      EventDescription, EventRunType, EventStartDate, EventEndDate, EventStartTime,
      EventEndTime, EventInterval, EventDays, EventDayOfMonth, EventDayOfWeek, EventMonths, EventLastRun);
}
void TTRELSAEngineInstance::AddServerEvent(const std::string& EventName, const std::string& EventDescription,
                                           TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                                           double EventStartTime, double EventEndTime, uint16_t EventInterval,
                                           const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                           TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) {
  CheckActiveForAdmin();
  // Day of month and day of week are shifted to the engine's 1-based numbers. For example,
  // wdSaturday (6) goes as 7. The run type is passed as is, because its numbers match the
  // engine's.
  FHandle->AddServerEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate, EventStartTime,
                          EventEndTime, EventInterval, EventDays, EventDayOfMonthToEngine(EventDayOfMonth),
                          EventDayOfWeekToEngine(EventDayOfWeek), EventMonths);
}
void TTRELSAEngineInstance::ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                                              TEventRunType EventRunType, double EventStartDate,
                                              double EventEndDate, double EventStartTime, double EventEndTime,
                                              uint16_t EventInterval, const TEventDays& EventDays,
                                              TEventDayOfMonth EventDayOfMonth, TEventDayOfWeek EventDayOfWeek,
                                              const TEventMonths& EventMonths) {
  CheckActiveForAdmin();
  // Uses the same conversions as AddServerEvent. All schedule fields are sent together.
  FHandle->ModifyServerEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate,
                             EventStartTime, EventEndTime, EventInterval, EventDays,
                             EventDayOfMonthToEngine(EventDayOfMonth), EventDayOfWeekToEngine(EventDayOfWeek),
                             EventMonths);
}
void TTRELSAEngineInstance::DeleteServerEvent(const std::string& EventName) {
  CheckActiveForAdmin();
  // Forwards the event name alone.
  FHandle->DeleteServerEvent(EventName);
}

// ---- Settings ----

void TTRELSAEngineInstance::GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                                            uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                                            uint16_t& MaxDeadSessions, std::string& TempDirectory,
                                            rtl::TStringList& AuthorizedAddresses,
                                            rtl::TStringList& BlockedAddresses) {
  CheckActiveForAdmin();
  // The lists hold the server's addresses only, as in the session form.
  AuthorizedAddresses.Clear();
  BlockedAddresses.Clear();
  // The scalar out parameters and TempDirectory pass straight to FHandle with whatever values the
  // caller gave them.
  FHandle->GetServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval, DeadSessionExpires,
                           MaxDeadSessions, TempDirectory, AuthorizedAddresses, BlockedAddresses);
}
void TTRELSAEngineInstance::ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                                               uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                                               uint16_t MaxDeadSessions, const std::string& TempDirectory,
                                               const rtl::TStringList& AuthorizedAddresses,
                                               const rtl::TStringList& BlockedAddresses) {
  CheckActiveForAdmin();
  // All settings and both address lists are forwarded together in one call.
  FHandle->ModifyServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval, DeadSessionExpires,
                              MaxDeadSessions, TempDirectory, AuthorizedAddresses, BlockedAddresses);
}

// ---- Log, listeners, statistics and sessions ----

int32_t TTRELSAEngineInstance::GetServerLogCount() {
  CheckActiveForAdmin();
  // Returns the handle's count unchanged.
  return FHandle->GetServerLogCount();
}

TLogRecord TTRELSAEngineInstance::GetServerLogRecord(int32_t Number) {
  CheckActiveForAdmin();
  // Number is passed unchanged. Range handling for it belongs to FHandle.
  return FHandle->GetServerLogRecord(Number);
}

void TTRELSAEngineInstance::StartMainServer() {
  CheckActiveForAdmin();
  // Like the other control calls, this is refused only when the engine is inactive. Whether the
  // server is already running is the handle's concern.
  FHandle->StartMainServer();
}
void TTRELSAEngineInstance::StopMainServer() {
  CheckActiveForAdmin();
  // Forwarded only after the active check.
  FHandle->StopMainServer();
}
void TTRELSAEngineInstance::StartAdminServer() {
  CheckActiveForAdmin();
  // Forwarded only after the active check.
  FHandle->StartAdminServer();
}
void TTRELSAEngineInstance::StopAdminServer() {
  CheckActiveForAdmin();
  // Forwarded only after the active check.
  FHandle->StopAdminServer();
}
double TTRELSAEngineInstance::GetServerUTCDateTime() {
  CheckActiveForAdmin();
  // Returns the handle's double date-time value unchanged.
  return FHandle->GetServerUTCDateTime();
}
int64_t TTRELSAEngineInstance::GetServerUpTime() {
  CheckActiveForAdmin();
  // Returns the handle's 64-bit uptime unchanged.
  return FHandle->GetServerUpTime();
}
double TTRELSAEngineInstance::GetServerMemoryUsage() {
  CheckActiveForAdmin();
  // Returns the handle's value unchanged.
  return FHandle->GetServerMemoryUsage();
}
int32_t TTRELSAEngineInstance::GetServerSessionCount() {
  CheckActiveForAdmin();
  // Returns the handle's value unchanged.
  return FHandle->GetServerSessionCount();
}
int32_t TTRELSAEngineInstance::GetServerConnectedSessionCount() {
  CheckActiveForAdmin();
  // Returns the handle's value unchanged.
  return FHandle->GetServerConnectedSessionCount();
}
bool TTRELSAEngineInstance::GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                                                 double& LastConnectedOn, std::string& UserName,
                                                 std::string& UserAddress, bool& Encrypted,
                                                 std::string& LastUserAddress) {
  CheckActiveForAdmin();
  // The scalar locals start from the caller's values. The three strings start empty, so the handle
  // never sees the caller's text.
  int32_t id = SessionID;
  double created = CreatedOn, lastConnected = LastConnectedOn;
  std::string user, address, lastAddress;
  bool encrypted = Encrypted;
  // On false, nothing is copied back and every reference parameter keeps the caller's value.
  if (!FHandle->GetServerSessionInfo(SessionNum, id, created, lastConnected, user, address, encrypted, lastAddress))
    return false;
  // Copies back only after the handle reports success.
  SessionID = id;
  CreatedOn = created;
  LastConnectedOn = lastConnected;
  UserName = user;
  UserAddress = address;
  Encrypted = encrypted;
  LastUserAddress = lastAddress;
  return true;
}
bool TTRELSAEngineInstance::DisconnectServerSession(int32_t SessionID) {
  CheckActiveForAdmin();
  // Returns the handle's result. False is passed to the caller unchanged rather than raised.
  return FHandle->DisconnectServerSession(SessionID);
}
bool TTRELSAEngineInstance::RemoveServerSession(int32_t SessionID) {
  CheckActiveForAdmin();
  // Returns the handle's result unchanged.
  return FHandle->RemoveServerSession(SessionID);
}

}  // namespace trelsa::components

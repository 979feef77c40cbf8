// The session component's remote half: connecting and logging in, the core session's remote
// hooks as component events, remote procedures and the administration of a server.
#include <cstring>
#include <memory>

#include "engine/components/components_internal.h"
#include "engine/components/session.h"
#include "engine/core/files/tabledefs.h"
#include "engine/core/expr/exprtoken.h"

namespace trelsa::components {

namespace {

// Stores a setting that may only change while the session is inactive. An equal value returns at
// once, so rewriting the current value is harmless even while active. A different value on an
// active session goes to db::DatabaseError with kSessionActive before the field is assigned.
// Example: an active session with host "a" accepts SetRemoteHost("a") silently, while
// SetRemoteHost("b") reports the error.
template <typename T>
void StoreInactive(const TTRELSASession& session, T& field, const T& value) {
  if (value == field) return;
  if (session.GetActive()) db::DatabaseError(kSessionActive);
  field = value;
}

}  // namespace

// The core session's remote hooks; the client data is the session component.
struct TRemoteHooks {
  // The cast holds because ActivateRemote registers this session as the client for every hook. It
  // is valid only while that registration stands.
  static TTRELSASession& Of(void* ClientData) { return *static_cast<TTRELSASession*>(ClientData); }

  // Answers the core's login request. The handler is used first, then the global dialog, and with
  // neither Result is false. Example: with no handler and no dialog, the core gets Result false
  // and UserName and Password written back unchanged.
  static void Login(void* ClientData, std::string& UserName, std::string& Password, bool& Result) {
    TTRELSASession& s = Of(ClientData);
    // Working copies: the handler or dialog edits these, and only TWriteBack copies them into the
    // core's strings.
    std::string user = UserName, password = Password;
    // What the handler or dialog typed goes back to the core whatever happens.
    struct TWriteBack {
      std::string &fromUser, &fromPassword, &toUser, &toPassword;
      // The destructor runs on normal return and during exception unwinding alike, so edits made
      // before a throw still reach the core.
      ~TWriteBack() {
        toUser = fromUser;
        toPassword = fromPassword;
      }
    } writeBack{user, password, UserName, Password};
    if (s.OnRemoteLogin) {
      // Starts true, so a handler that leaves Continue alone accepts the login.
      bool cont = true;
      s.OnRemoteLogin(&s, user, password, cont);
      Result = cont;
    } else if (db::RemoteLoginDialog) {
      Result = db::RemoteLoginDialog(user, password);
    } else {
      Result = false;
    }
  }
  // StayConnected keeps the core's value when no handler is set.
  static void Timeout(void* ClientData, bool& StayConnected) {
    TTRELSASession& s = Of(ClientData);
    if (s.OnRemoteTimeout) s.OnRemoteTimeout(&s, StayConnected);
  }
  static void Send(void* ClientData, int32_t NumBytes, uint16_t PercentDone) {
    TTRELSASession& s = Of(ClientData);
    if (s.OnRemoteSendProgress) s.OnRemoteSendProgress(&s, NumBytes, PercentDone);
  }
  static void Receive(void* ClientData, int32_t NumBytes, uint16_t PercentDone) {
    TTRELSASession& s = Of(ClientData);
    if (s.OnRemoteReceiveProgress) s.OnRemoteReceiveProgress(&s, NumBytes, PercentDone);
  }
  static void Trace(void* ClientData, const TDataTraceRecord& Record) {
    TTRELSASession& s = Of(ClientData);
    if (!s.OnRemoteTrace) return;
    // The early return above skips this copy when no handler is set. The handler gets the copy,
    // not the core's record.
    const TTraceRecord copy = Record;
    s.OnRemoteTrace(&s, copy);
  }
  // Continue and StopAsking pass straight through by reference. Without a handler they stay as the
  // core set them.
  static void Reconnect(void* ClientData, bool& Continue, bool& StopAsking) {
    TTRELSASession& s = Of(ClientData);
    if (s.OnRemoteReconnect) s.OnRemoteReconnect(&s, Continue, StopAsking);
  }
  // Abort reaches the handler by reference, so a value set there is what the core sees.
  static void ProcedureProgress(void* ClientData, const std::string& Status, uint16_t PercentDone, bool& Abort) {
    TTRELSASession& s = Of(ClientData);
    if (s.OnRemoteProcedureProgress) s.OnRemoteProcedureProgress(&s, Status, PercentDone, Abort);
  }
};

// Pushes every remote setting into the core session, marks it remote and connects, then installs
// the hooks and logs in. FHandle must be non-null, because it is dereferenced at once. The
// settings are applied before SetIsRemote and Connect, so the connection uses this component's
// current values. The hooks are installed only after Connect returns.
void TTRELSASession::ActivateRemote() {
  TDataSession& h = *FHandle;
  h.SetIsEncrypted(FRemoteEncryption);
  h.SetEncryptPassword(FRemoteEncryptionPassword);
  h.SetCompression(FRemoteCompression);
  h.SetHost(FRemoteHost);
  h.SetAddress(FRemoteAddress);
  h.SetPort(FRemotePort);
  h.SetService(FRemoteService);
  h.SetTracing(FRemoteTrace);
  h.SetUserName(FRemoteUser);
  h.SetPassword(FRemotePassword);
  h.SetTimeOut(FRemoteTimeout);
  h.SetPing(FRemotePing);
  h.SetPingInterval(FRemotePingInterval);
  h.SetIsRemote(true);
  h.Connect();
  h.SetSendCallback(this, &TRemoteHooks::Send);
  h.SetReceiveCallback(this, &TRemoteHooks::Receive);
  h.SetTraceCallback(this, &TRemoteHooks::Trace);
  h.SetTimeoutCallback(this, &TRemoteHooks::Timeout);
  h.SetReconnectCallback(this, &TRemoteHooks::Reconnect);
  // The login hook must be set before Login below, since Login is the call it answers.
  h.SetLoginCallback(this, &TRemoteHooks::Login);
  h.SetProcedureProgressCallback(this, &TRemoteHooks::ProcedureProgress);
  // The login hook serves this first login only.
  try {
    h.Login();
    // SetSessionParams sits in the same try as Login, so a failure in either one clears the login
    // hook.
    h.SetSessionParams();
  } catch (...) {
    // The exception is rethrown after the login hook is cleared. The other six hooks remain
    // installed.
    h.SetLoginCallback(nullptr, nullptr);
    throw;
  }
  h.SetLoginCallback(nullptr, nullptr);
}

void TTRELSASession::RemoveRemoteHooks() {
  TDataSession& h = *FHandle;
  h.SetSendCallback(nullptr, nullptr);
  h.SetReceiveCallback(nullptr, nullptr);
  h.SetTraceCallback(nullptr, nullptr);
  h.SetTimeoutCallback(nullptr, nullptr);
  h.SetReconnectCallback(nullptr, nullptr);
  // ActivateRemote has already cleared this hook; clearing it again here lets this method stand on
  // its own.
  h.SetLoginCallback(nullptr, nullptr);
  h.SetProcedureProgressCallback(nullptr, nullptr);
}

// ---- Settings ----

void TTRELSASession::SetRemoteEncryption(bool Value) { StoreInactive(*this, FRemoteEncryption, Value); }
void TTRELSASession::SetRemoteEncryptionPassword(const std::string& Value) {
  StoreInactive(*this, FRemoteEncryptionPassword, Value);
}
void TTRELSASession::SetRemoteHost(const std::string& Value) { StoreInactive(*this, FRemoteHost, Value); }
void TTRELSASession::SetRemoteService(const std::string& Value) { StoreInactive(*this, FRemoteService, Value); }
void TTRELSASession::SetRemoteUser(const std::string& Value) { StoreInactive(*this, FRemoteUser, Value); }
void TTRELSASession::SetRemotePassword(const std::string& Value) { StoreInactive(*this, FRemotePassword, Value); }

// Unlike the StoreInactive settings, compression may change while the session is active. The field
// is updated first and, if a handle exists, pushed to the core at once. Example: on an active
// session, SetRemoteCompression(3) sets the field to 3 and calls FHandle->SetCompression(3). With
// no handle only the field changes, and ActivateRemote passes the value later.
void TTRELSASession::SetRemoteCompression(uint8_t Value) {
  if (Value == FRemoteCompression) return;
  FRemoteCompression = Value;
  if (FHandle != nullptr) FHandle->SetCompression(Value);
}
// Follows the same pattern as compression: tracing is also switched on the live handle.
void TTRELSASession::SetRemoteTrace(bool Value) {
  if (Value == FRemoteTrace) return;
  FRemoteTrace = Value;
  if (FHandle != nullptr) FHandle->SetTracing(Value);
}
void TTRELSASession::SetRemotePing(bool Value) {
  if (Value == FRemotePing) return;
  FRemotePing = Value;
  if (FHandle != nullptr) FHandle->SetPing(Value);
}

// Reads the core session rather than FRemoteUser, so it reports the name the core holds, which the
// login hook may have written back.
std::string TTRELSASession::GetCurrentRemoteUser() const {
  return FHandle != nullptr ? FHandle->GetUserName() : std::string();
}
int32_t TTRELSASession::GetCurrentRemoteID() const { return FHandle != nullptr ? FHandle->GetRemoteID() : 0; }
std::string TTRELSASession::GetCurrentServerUser() const {
  // Both conditions must hold. An active session that is not inside the engine yields an empty
  // string.
  return FHandle != nullptr && FHandle->GetInsideEngine() ? FHandle->GetUserName() : std::string();
}
std::string TTRELSASession::GetCurrentServerUserAddress() const {
  return FHandle != nullptr && FHandle->GetInsideEngine() ? FHandle->GetAddress() : std::string();
}

// ---- Remote procedures ----

void TTRELSASession::CallRemoteProcedure(const std::string& ProcedureName) {
  // Checked before any packing or sending.
  CheckActive();
  // Packing refuses too many parameters or too many bytes before anything is sent.
  TProcedureParams params, results;
  PackProcedureParams(FRemoteParams, params);
  FHandle->CallRemoteProcedure(ProcedureName, params, results);
  // Runs only after the core call returns, so the reply's parameters are written into
  // FRemoteParams only when the call completes.
  UnpackProcedureParams(results, FRemoteParams);
}

void TTRELSASession::SendProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort) {
  // All three conditions must hold: a server engine, a handle acquired through AcquireHandle, and
  // a non-null handle. Otherwise the method returns silently and Abort keeps the caller's value.
  // Example: on a non-server engine it returns at the first test.
  if (GetEngineInstance()->GetEngineType() != etServer || !FAcquiredHandle || FHandle == nullptr) return;
  FHandle->DoProcedureProgress(Status, PercentDone, Abort);
}

void TTRELSASession::RemoveAllRemoteMemoryTables() {
  CheckActive();
  FHandle->RemoveAllRemoteMemoryTables();
}

// ---- Administration ----

void TTRELSASession::GetRemoteUserNames(rtl::TStringList& List) {
  CheckActive();
  // Cleared before the fetch, so the list ends up holding only what the core adds.
  List.Clear();
  FHandle->GetRemoteUserNames(List);
}
void TTRELSASession::GetRemoteUser(const std::string& UserName, std::string& UserPassword,
                                   std::string& UserDescription, bool& IsAdministrator, uint16_t& MaxConnections) {
  CheckActive();
  FHandle->GetRemoteUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}
void TTRELSASession::AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                                   const std::string& UserDescription, bool IsAdministrator,
                                   uint16_t MaxConnections) {
  CheckActive();
  FHandle->AddRemoteUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}
void TTRELSASession::ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                                      const std::string& UserDescription, bool IsAdministrator,
                                      uint16_t MaxConnections) {
  CheckActive();
  FHandle->ModifyRemoteUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}
void TTRELSASession::ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword) {
  CheckActive();
  FHandle->ModifyRemoteUserPassword(UserName, UserPassword);
}
void TTRELSASession::DeleteRemoteUser(const std::string& UserName) {
  CheckActive();
  FHandle->DeleteRemoteUser(UserName);
}

void TTRELSASession::GetRemoteDatabaseNames(rtl::TStringList& List) {
  CheckActive();
  List.Clear();
  FHandle->GetRemoteDatabaseNames(List);
}
void TTRELSASession::GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                       std::string& ServerPath) {
  CheckActive();
  FHandle->GetRemoteDatabase(DatabaseName, DatabaseDescription, ServerPath);
}
void TTRELSASession::AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                       const std::string& ServerPath) {
  CheckActive();
  FHandle->AddRemoteDatabase(DatabaseName, DatabaseDescription, ServerPath);
}
void TTRELSASession::ModifyRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                          const std::string& ServerPath) {
  CheckActive();
  FHandle->ModifyRemoteDatabase(DatabaseName, DatabaseDescription, ServerPath);
}
void TTRELSASession::DeleteRemoteDatabase(const std::string& DatabaseName) {
  CheckActive();
  FHandle->DeleteRemoteDatabase(DatabaseName);
}
void TTRELSASession::GetRemoteDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List) {
  CheckActive();
  List.Clear();
  FHandle->GetRemoteDatabaseUserNames(DatabaseName, List);
}
void TTRELSASession::GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                           TDatabaseRights& UserRights) {
  CheckActive();
  // The incoming rights are converted and passed too, because the core takes the integer by
  // reference. Whatever the core leaves there is converted back into UserRights.
  int32_t rights = DatabaseRightsToInteger(UserRights);
  FHandle->GetRemoteDatabaseUser(DatabaseName, AuthorizedUser, rights);
  UserRights = DatabaseRightsFromInteger(rights);
}
void TTRELSASession::AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                           TDatabaseRights RightsToAssign) {
  CheckActive();
  // Rights are sent as the integer built by DatabaseRightsToInteger.
  FHandle->AddRemoteDatabaseUser(DatabaseName, AuthorizedUser, DatabaseRightsToInteger(RightsToAssign));
}
void TTRELSASession::ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                              TDatabaseRights RightsToAssign) {
  CheckActive();
  FHandle->ModifyRemoteDatabaseUser(DatabaseName, AuthorizedUser, DatabaseRightsToInteger(RightsToAssign));
}
void TTRELSASession::DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) {
  CheckActive();
  FHandle->DeleteRemoteDatabaseUser(DatabaseName, AuthorizedUser);
}

void TTRELSASession::GetRemoteProcedureNames(rtl::TStringList& List) {
  CheckActive();
  List.Clear();
  FHandle->GetRemoteProcedureNames(List);
}
void TTRELSASession::GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) {
  CheckActive();
  FHandle->GetRemoteProcedure(ProcedureName, ProcedureDescription);
}
void TTRELSASession::AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) {
  CheckActive();
  FHandle->AddRemoteProcedure(ProcedureName, ProcedureDescription);
}
void TTRELSASession::ModifyRemoteProcedure(const std::string& ProcedureName,
                                           const std::string& ProcedureDescription) {
  CheckActive();
  FHandle->ModifyRemoteProcedure(ProcedureName, ProcedureDescription);
}
void TTRELSASession::DeleteRemoteProcedure(const std::string& ProcedureName) {
  CheckActive();
  FHandle->DeleteRemoteProcedure(ProcedureName);
}
void TTRELSASession::GetRemoteProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List) {
  CheckActive();
  List.Clear();
  FHandle->GetRemoteProcedureUserNames(ProcedureName, List);
}
void TTRELSASession::GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                            TProcedureRights& UserRights) {
  CheckActive();
  // Uses the same in/out conversion as the database rights, with the procedure-rights helpers.
  int32_t rights = ProcedureRightsToInteger(UserRights);
  FHandle->GetRemoteProcedureUser(ProcedureName, AuthorizedUser, rights);
  UserRights = ProcedureRightsFromInteger(rights);
}
void TTRELSASession::AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                            TProcedureRights RightsToAssign) {
  CheckActive();
  FHandle->AddRemoteProcedureUser(ProcedureName, AuthorizedUser, ProcedureRightsToInteger(RightsToAssign));
}
void TTRELSASession::ModifyRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                               TProcedureRights RightsToAssign) {
  CheckActive();
  FHandle->ModifyRemoteProcedureUser(ProcedureName, AuthorizedUser, ProcedureRightsToInteger(RightsToAssign));
}
void TTRELSASession::DeleteRemoteProcedureUser(const std::string& ProcedureName,
                                               const std::string& AuthorizedUser) {
  CheckActive();
  FHandle->DeleteRemoteProcedureUser(ProcedureName, AuthorizedUser);
}

void TTRELSASession::GetRemoteEventNames(rtl::TStringList& List) {
  CheckActive();
  List.Clear();
  FHandle->GetRemoteEventNames(List);
}
void TTRELSASession::GetRemoteEvent(const std::string& EventName, std::string& EventDescription,
                                    TEventRunType& EventRunType, double& EventStartDate, double& EventEndDate,
                                    double& EventStartTime, double& EventEndTime, uint16_t& EventInterval,
                                    TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                                    TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                                    double& EventLastRun) {
  CheckActive();
  // The core reports run type, day of month and day of week as uint8_t. The lambda gives it those
  // raw slots, and ReadEventThrough, which also receives the typed out-parameters, moves the
  // values between them.
  ReadEventThrough(
      [&](std::string& d, uint8_t& r, double& sd, double& ed, double& st, double& et, uint16_t& i, TEventDays& ds,
          uint8_t& dm, uint8_t& dw, TEventMonths& m, double& lr) {
        FHandle->GetRemoteEvent(EventName, d, r, sd, ed, st, et, i, ds, dm, dw, m, lr);
      },
      EventDescription, EventRunType, EventStartDate, EventEndDate, EventStartTime,
      EventEndTime, EventInterval, EventDays, EventDayOfMonth, EventDayOfWeek, EventMonths, EventLastRun);
}
void TTRELSASession::AddRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                                    TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                                    double EventStartTime, double EventEndTime, uint16_t EventInterval,
                                    const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                    TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) {
  CheckActive();
  // Day of month and day of week are mapped with the ToEngine helpers. The run type and the other
  // values go through as given.
  FHandle->AddRemoteEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate, EventStartTime,
                          EventEndTime, EventInterval, EventDays, EventDayOfMonthToEngine(EventDayOfMonth),
                          EventDayOfWeekToEngine(EventDayOfWeek), EventMonths);
}
void TTRELSASession::ModifyRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                                       TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                                       double EventStartTime, double EventEndTime, uint16_t EventInterval,
                                       const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                       TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) {
  CheckActive();
  // Uses the same conversions as AddRemoteEvent.
  FHandle->ModifyRemoteEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate,
                             EventStartTime, EventEndTime, EventInterval, EventDays,
                             EventDayOfMonthToEngine(EventDayOfMonth), EventDayOfWeekToEngine(EventDayOfWeek),
                             EventMonths);
}
void TTRELSASession::DeleteRemoteEvent(const std::string& EventName) {
  CheckActive();
  FHandle->DeleteRemoteEvent(EventName);
}

void TTRELSASession::GetRemoteConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                                     uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                                     uint16_t& MaxDeadSessions, std::string& TempDirectory,
                                     rtl::TStringList& AuthorizedAddresses, rtl::TStringList& BlockedAddresses) {
  CheckActive();
  // Both lists are emptied first, so old entries are never mixed with the server's.
  AuthorizedAddresses.Clear();
  BlockedAddresses.Clear();
  FHandle->GetRemoteConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval, DeadSessionExpires,
                           MaxDeadSessions, TempDirectory, AuthorizedAddresses, BlockedAddresses);
}
void TTRELSASession::ModifyRemoteConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                                        uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                                        uint16_t MaxDeadSessions, const std::string& TempDirectory,
                                        const rtl::TStringList& AuthorizedAddresses,
                                        const rtl::TStringList& BlockedAddresses) {
  CheckActive();
  // The address lists are passed as given; nothing is cleared or converted here.
  FHandle->ModifyRemoteConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval, DeadSessionExpires,
                              MaxDeadSessions, TempDirectory, AuthorizedAddresses, BlockedAddresses);
}

// The count comes straight from the core session. GetRemoteLogRecord passes Number through without
// checking it.
int32_t TTRELSASession::GetRemoteLogCount() {
  CheckActive();
  return FHandle->GetRemoteLogCount();
}
TLogRecord TTRELSASession::GetRemoteLogRecord(int32_t Number) {
  CheckActive();
  return FHandle->GetRemoteLogRecord(Number);
}
void TTRELSASession::StartRemoteServer() {
  CheckActive();
  FHandle->StartRemoteServer();
}
void TTRELSASession::StopRemoteServer() {
  CheckActive();
  FHandle->StopRemoteServer();
}
// The core's date and time values are returned as doubles, with no conversion here.
double TTRELSASession::GetRemoteDateTime() {
  CheckActive();
  return FHandle->GetRemoteDateTime();
}
double TTRELSASession::GetRemoteUTCDateTime() {
  CheckActive();
  return FHandle->GetRemoteUTCDateTime();
}
int64_t TTRELSASession::GetRemoteUpTime() {
  CheckActive();
  return FHandle->GetRemoteUpTime();
}
double TTRELSASession::GetRemoteMemoryUsage() {
  CheckActive();
  return FHandle->GetRemoteMemoryUsage();
}
int32_t TTRELSASession::GetRemoteSessionCount() {
  CheckActive();
  return FHandle->GetRemoteSessionCount();
}
int32_t TTRELSASession::GetRemoteConnectedSessionCount() {
  CheckActive();
  return FHandle->GetRemoteConnectedSessionCount();
}
bool TTRELSASession::GetRemoteSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                                          double& LastConnectedOn, std::string& UserName, std::string& UserAddress,
                                          bool& Encrypted, std::string& LastUserAddress) {
  CheckActive();
  // The caller's values seed the numeric and flag locals, while the three strings start empty. The
  // core works only on these locals, and the caller's out-parameters are written only after it
  // returns true. Example: when the core returns false, SessionID, UserName and the others keep
  // the caller's values.
  int32_t id = SessionID;
  double created = CreatedOn, lastConnected = LastConnectedOn;
  std::string user, address, lastAddress;
  bool encrypted = Encrypted;
  if (!FHandle->GetRemoteSessionInfo(SessionNum, id, created, lastConnected, user, address, encrypted, lastAddress))
    return false;
  SessionID = id;
  CreatedOn = created;
  LastConnectedOn = lastConnected;
  UserName = user;
  UserAddress = address;
  Encrypted = encrypted;
  LastUserAddress = lastAddress;
  return true;
}
// Returns the core's result as it stands.
bool TTRELSASession::DisconnectRemoteSession(int32_t SessionID) {
  CheckActive();
  return FHandle->DisconnectRemoteSession(SessionID);
}
bool TTRELSASession::RemoveRemoteSession(int32_t SessionID) {
  CheckActive();
  return FHandle->RemoveRemoteSession(SessionID);
}
std::string TTRELSASession::GetRemoteServerName() {
  CheckActive();
  return FHandle->GetRemoteServerName();
}
std::string TTRELSASession::GetRemoteServerDescription() {
  CheckActive();
  return FHandle->GetRemoteServerDescription();
}
std::string TTRELSASession::GetRemoteMainAddress() {
  CheckActive();
  return FHandle->GetRemoteMainAddress();
}
int32_t TTRELSASession::GetRemoteMainPort() {
  CheckActive();
  return FHandle->GetRemoteMainPort();
}
int32_t TTRELSASession::GetRemoteMainThreadCacheSize() {
  CheckActive();
  return FHandle->GetRemoteMainThreadCacheSize();
}
std::string TTRELSASession::GetRemoteAdminAddress() {
  CheckActive();
  return FHandle->GetRemoteAdminAddress();
}
int32_t TTRELSASession::GetRemoteAdminPort() {
  CheckActive();
  return FHandle->GetRemoteAdminPort();
}
int32_t TTRELSASession::GetRemoteAdminThreadCacheSize() {
  CheckActive();
  return FHandle->GetRemoteAdminThreadCacheSize();
}
// Asks the connected server, unlike GetEngineVersion, which reports the local constant.
std::string TTRELSASession::GetRemoteEngineVersion() {
  CheckActive();
  return FHandle->GetRemoteEngineVersion();
}

}  // namespace trelsa::components

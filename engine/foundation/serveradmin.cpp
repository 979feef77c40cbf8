// Server administration through the engine object: forwards to the server object of a server
// engine and turns its refusals into engine errors named after the server.
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

using TNames = TAdminErrorNames;

// Declares server as the engine's server object, but only when the engine is a server. Otherwise
// the calling method returns at once with value, which is empty for void methods. Any
// administration call on a non-server engine therefore does nothing and reports 0 or false, with
// no error raised. Because it declares a variable, it can appear once per scope.
#define TRELSA_SERVER_OR_RETURN(value)        \
  IDataServer* server = FIsServer ? FServer.get() : nullptr; \
  if (server == nullptr) return value

// Raises code with the server's name as the remote name and the names of the call.
static void RaiseServerError(TDataEngine& engine, IDataServer& server, uint16_t code, const TNames& names) {
  // The call's names fill the context's slots; the calls below put a user name first, then a
  // database, a procedure and an event name. RemoteName is then set so the error names the server
  // that refused.
  TErrorContext context = AdminErrorContext(names);
  context.RemoteName = server.GetName();
  engine.RaiseError(code, context);
}

// ---- Users ----

void TDataEngine::GetServerUserNames(rtl::TStringList& list) {
  // The list is emptied before the server check, so a non-server engine hands back an empty list
  // rather than the caller's old contents.
  list.Clear();
  TRELSA_SERVER_OR_RETURN();
  server->GetUserList(list);
}

void TDataEngine::GetServerUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                                bool& isAdministrator, uint16_t& maxConnections) {
  TRELSA_SERVER_OR_RETURN();
  // The server only answers yes or no, so any refusal is reported as an unknown user.
  if (!server->GetUser(userName, userPassword, userDescription, isAdministrator, maxConnections))
    RaiseServerError(*this, *server, TRELSA_REMOTENOUSER, {userName, "", "", ""});
}

void TDataEngine::AddServerUser(const std::string& userName, const std::string& userPassword,
                                const std::string& userDescription, bool isAdministrator, uint16_t maxConnections) {
  TRELSA_SERVER_OR_RETURN();
  // An empty name is reported as an invalid user before the server is asked. A refusal from
  // AddUser is taken to mean the name already exists.
  if (userName.empty()) RaiseServerError(*this, *server, TRELSA_REMOTEINVUSER, {userName, "", "", ""});
  if (!server->AddUser(userName, userPassword, userDescription, isAdministrator, maxConnections))
    RaiseServerError(*this, *server, TRELSA_REMOTEDUPUSER, {userName, "", "", ""});
}

void TDataEngine::ModifyServerUser(const std::string& userName, const std::string& userPassword,
                                   const std::string& userDescription, bool isAdministrator,
                                   uint16_t maxConnections) {
  TRELSA_SERVER_OR_RETURN();
  // A refusal to modify is reported as an unknown user; the password change and the delete below
  // report their refusals the same way.
  if (!server->ModifyUser(userName, userPassword, userDescription, isAdministrator, maxConnections))
    RaiseServerError(*this, *server, TRELSA_REMOTENOUSER, {userName, "", "", ""});
}

void TDataEngine::ModifyServerUserPassword(const std::string& userName, const std::string& userPassword) {
  TRELSA_SERVER_OR_RETURN();
  if (!server->ModifyUserPassword(userName, userPassword))
    RaiseServerError(*this, *server, TRELSA_REMOTENOUSER, {userName, "", "", ""});
}

void TDataEngine::DeleteServerUser(const std::string& userName) {
  TRELSA_SERVER_OR_RETURN();
  if (!server->DeleteUser(userName)) RaiseServerError(*this, *server, TRELSA_REMOTENOUSER, {userName, "", "", ""});
}

// ---- Databases ----

void TDataEngine::GetServerDatabaseNames(rtl::TStringList& list) {
  // Cleared first for the same reason as the user list: a non-server engine yields an empty list.
  list.Clear();
  TRELSA_SERVER_OR_RETURN();
  server->GetAllDatabaseList(list);
}

void TDataEngine::GetServerDatabase(const std::string& databaseName, std::string& databaseDescription,
                                    std::string& serverPath) {
  TRELSA_SERVER_OR_RETURN();
  // A refusal reports an unknown database, with the name in the database slot.
  if (!server->GetDatabase(databaseName, databaseDescription, serverPath))
    RaiseServerError(*this, *server, TRELSA_REMOTENODB, {"", databaseName, "", ""});
}

void TDataEngine::AddServerDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                    const std::string& serverPath) {
  TRELSA_SERVER_OR_RETURN();
  // The in-memory database and the server's query results have these names.
  if (databaseName.empty() || CompareTextNoCase(databaseName, "Memory") == 0 ||
      CompareTextNoCase(databaseName, "Remote_Query") == 0)
    RaiseServerError(*this, *server, TRELSA_REMOTEINVDB, {"", databaseName, "", ""});
  // The server sets directoryError when the path was what it refused. That case is reported as an
  // invalid database and any other refusal as a duplicate name. For example, an existing name with
  // a good path gives the duplicate error.
  bool directoryError = false;
  if (!server->AddDatabase(databaseName, databaseDescription, serverPath, directoryError))
    RaiseServerError(*this, *server, directoryError ? TRELSA_REMOTEINVDB : TRELSA_REMOTEDUPDB,
                     {"", databaseName, "", ""});
}

void TDataEngine::ModifyServerDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                       const std::string& serverPath) {
  TRELSA_SERVER_OR_RETURN();
  bool directoryError = false;
  // The same split as in adding, except that a refusal not caused by the path means the database
  // does not exist.
  if (!server->ModifyDatabase(databaseName, databaseDescription, serverPath, directoryError))
    RaiseServerError(*this, *server, directoryError ? TRELSA_REMOTEINVDB : TRELSA_REMOTENODB,
                     {"", databaseName, "", ""});
}

void TDataEngine::DeleteServerDatabase(const std::string& databaseName) {
  TRELSA_SERVER_OR_RETURN();
  // Any refusal to delete is reported as an unknown database.
  if (!server->DeleteDatabase(databaseName))
    RaiseServerError(*this, *server, TRELSA_REMOTENODB, {"", databaseName, "", ""});
}

void TDataEngine::GetServerDatabaseUserNames(const std::string& databaseName, rtl::TStringList& list) {
  list.Clear();
  TRELSA_SERVER_OR_RETURN();
  // The list is empty again before the server is asked, and a refusal here means the database is
  // unknown.
  if (!server->GetDatabaseUserList(databaseName, list))
    RaiseServerError(*this, *server, TRELSA_REMOTENODB, {"", databaseName, "", ""});
}

// The database must exist before its users are looked at, so a missing database is 11294.
static void CheckDatabaseExists(TDataEngine& engine, IDataServer& server, const std::string& databaseName) {
  // The description and path are read only to learn whether the database exists and are then
  // discarded.
  std::string description, path;
  if (!server.GetDatabase(databaseName, description, path))
    RaiseServerError(engine, server, TRELSA_REMOTENODB, {"", databaseName, "", ""});
}

void TDataEngine::GetServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                        int32_t& userRights) {
  TRELSA_SERVER_OR_RETURN();
  // Checked first so that an unknown database is not reported as a missing or duplicate database
  // user. The user error carries both the user and the database name.
  CheckDatabaseExists(*this, *server, databaseName);
  if (!server->GetDatabaseUser(databaseName, authorizedUser, userRights))
    RaiseServerError(*this, *server, TRELSA_REMOTENODBUSER, {authorizedUser, databaseName, "", ""});
}

void TDataEngine::AddServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                        int32_t rightsToAssign) {
  TRELSA_SERVER_OR_RETURN();
  CheckDatabaseExists(*this, *server, databaseName);
  // Once the database is known to exist, a refusal means the user already has rights there.
  if (!server->AddDatabaseUser(databaseName, authorizedUser, rightsToAssign))
    RaiseServerError(*this, *server, TRELSA_REMOTEDUPDBUSER, {authorizedUser, databaseName, "", ""});
}

void TDataEngine::ModifyServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                           int32_t rightsToAssign) {
  TRELSA_SERVER_OR_RETURN();
  CheckDatabaseExists(*this, *server, databaseName);
  // A refusal to modify or delete, with the database present, means the user has no entry for that
  // database.
  if (!server->ModifyDatabaseUser(databaseName, authorizedUser, rightsToAssign))
    RaiseServerError(*this, *server, TRELSA_REMOTENODBUSER, {authorizedUser, databaseName, "", ""});
}

void TDataEngine::DeleteServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser) {
  TRELSA_SERVER_OR_RETURN();
  CheckDatabaseExists(*this, *server, databaseName);
  if (!server->DeleteDatabaseUser(databaseName, authorizedUser))
    RaiseServerError(*this, *server, TRELSA_REMOTENODBUSER, {authorizedUser, databaseName, "", ""});
}

// ---- Procedures ----

void TDataEngine::GetServerProcedureNames(rtl::TStringList& list) {
  list.Clear();
  TRELSA_SERVER_OR_RETURN();
  // Procedures follow the same pattern as databases, but their errors carry the name in the third
  // slot.
  server->GetAllProcedureList(list);
}

void TDataEngine::GetServerProcedure(const std::string& procedureName, std::string& procedureDescription) {
  TRELSA_SERVER_OR_RETURN();
  // A refusal reports an unknown procedure.
  if (!server->GetProcedure(procedureName, procedureDescription))
    RaiseServerError(*this, *server, ErrNoProcedure, {"", "", procedureName, ""});
}

void TDataEngine::AddServerProcedure(const std::string& procedureName, const std::string& procedureDescription) {
  TRELSA_SERVER_OR_RETURN();
  // An empty name is reported as invalid before the server is asked; a refusal to add means a
  // duplicate name.
  if (procedureName.empty()) RaiseServerError(*this, *server, ErrInvalidProcedure, {"", "", procedureName, ""});
  if (!server->AddProcedure(procedureName, procedureDescription))
    RaiseServerError(*this, *server, ErrDuplicateProcedure, {"", "", procedureName, ""});
}

void TDataEngine::ModifyServerProcedure(const std::string& procedureName, const std::string& procedureDescription) {
  TRELSA_SERVER_OR_RETURN();
  // Modify and delete refusals both report an unknown procedure.
  if (!server->ModifyProcedure(procedureName, procedureDescription))
    RaiseServerError(*this, *server, ErrNoProcedure, {"", "", procedureName, ""});
}

void TDataEngine::DeleteServerProcedure(const std::string& procedureName) {
  TRELSA_SERVER_OR_RETURN();
  if (!server->DeleteProcedure(procedureName))
    RaiseServerError(*this, *server, ErrNoProcedure, {"", "", procedureName, ""});
}

void TDataEngine::GetServerProcedureUserNames(const std::string& procedureName, rtl::TStringList& list) {
  list.Clear();
  TRELSA_SERVER_OR_RETURN();
  // A refusal to list the procedure's users means the procedure is unknown.
  if (!server->GetProcedureUserList(procedureName, list))
    RaiseServerError(*this, *server, ErrNoProcedure, {"", "", procedureName, ""});
}

// Mirrors CheckDatabaseExists for procedures; the description read here is discarded.
static void CheckProcedureExists(TDataEngine& engine, IDataServer& server, const std::string& procedureName) {
  std::string description;
  if (!server.GetProcedure(procedureName, description))
    RaiseServerError(engine, server, ErrNoProcedure, {"", "", procedureName, ""});
}

void TDataEngine::GetServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                         int32_t& userRights) {
  TRELSA_SERVER_OR_RETURN();
  // Existence is checked first, so a refusal below is about the user's entry on the procedure, not
  // about the procedure.
  CheckProcedureExists(*this, *server, procedureName);
  if (!server->GetProcedureUser(procedureName, authorizedUser, userRights))
    RaiseServerError(*this, *server, ErrNoProcedureUser, {authorizedUser, "", procedureName, ""});
}

void TDataEngine::AddServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                         int32_t rightsToAssign) {
  TRELSA_SERVER_OR_RETURN();
  CheckProcedureExists(*this, *server, procedureName);
  // With the procedure present, a refusal to add means the user already has an entry.
  if (!server->AddProcedureUser(procedureName, authorizedUser, rightsToAssign))
    RaiseServerError(*this, *server, ErrDuplicateProcedureUser, {authorizedUser, "", procedureName, ""});
}

void TDataEngine::ModifyServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                            int32_t rightsToAssign) {
  TRELSA_SERVER_OR_RETURN();
  CheckProcedureExists(*this, *server, procedureName);
  // With the procedure present, a refusal to modify or delete means the user has no entry.
  if (!server->ModifyProcedureUser(procedureName, authorizedUser, rightsToAssign))
    RaiseServerError(*this, *server, ErrNoProcedureUser, {authorizedUser, "", procedureName, ""});
}

void TDataEngine::DeleteServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser) {
  TRELSA_SERVER_OR_RETURN();
  CheckProcedureExists(*this, *server, procedureName);
  if (!server->DeleteProcedureUser(procedureName, authorizedUser))
    RaiseServerError(*this, *server, ErrNoProcedureUser, {authorizedUser, "", procedureName, ""});
}

// ---- Events ----

void TDataEngine::GetServerEventNames(rtl::TStringList& list) {
  list.Clear();
  TRELSA_SERVER_OR_RETURN();
  // Events take the name in the fourth slot of the error names.
  server->GetEventList(list);
}

void TDataEngine::GetServerEvent(const std::string& eventName, std::string& eventDescription, uint8_t& eventRunType,
                                 double& eventStartDate, double& eventEndDate, double& eventStartTime,
                                 double& eventEndTime, uint16_t& eventInterval, TConfigDays& eventDays,
                                 uint8_t& eventDayOfMonth, uint8_t& eventDayOfWeek, TConfigMonths& eventMonths,
                                 double& eventLastRun) {
  TRELSA_SERVER_OR_RETURN();
  // The server's GetEvent has an extra output; this local receives it so the engine's signature
  // can leave it out.
  bool inProgress = false;  // not passed on
  if (!server->GetEvent(eventName, eventDescription, eventRunType, eventStartDate, eventEndDate, eventStartTime,
                        eventEndTime, eventInterval, eventDays, eventDayOfMonth, eventDayOfWeek, eventMonths,
                        eventLastRun, inProgress))
    RaiseServerError(*this, *server, ErrNoEvent, {"", "", "", eventName});
}

void TDataEngine::AddServerEvent(const std::string& eventName, const std::string& eventDescription,
                                 uint8_t eventRunType, double eventStartDate, double eventEndDate,
                                 double eventStartTime, double eventEndTime, uint16_t eventInterval,
                                 const TConfigDays& eventDays, uint8_t eventDayOfMonth, uint8_t eventDayOfWeek,
                                 const TConfigMonths& eventMonths) {
  TRELSA_SERVER_OR_RETURN();
  // An empty event name is reported as invalid before the server is asked; a refusal to add means
  // a duplicate.
  if (eventName.empty()) RaiseServerError(*this, *server, ErrInvalidEvent, {"", "", "", eventName});
  if (!server->AddEvent(eventName, eventDescription, eventRunType, eventStartDate, eventEndDate, eventStartTime,
                        eventEndTime, eventInterval, eventDays, eventDayOfMonth, eventDayOfWeek, eventMonths))
    RaiseServerError(*this, *server, ErrDuplicateEvent, {"", "", "", eventName});
}

void TDataEngine::ModifyServerEvent(const std::string& eventName, const std::string& eventDescription,
                                    uint8_t eventRunType, double eventStartDate, double eventEndDate,
                                    double eventStartTime, double eventEndTime, uint16_t eventInterval,
                                    const TConfigDays& eventDays, uint8_t eventDayOfMonth, uint8_t eventDayOfWeek,
                                    const TConfigMonths& eventMonths) {
  TRELSA_SERVER_OR_RETURN();
  // Modify and delete refusals both report an unknown event.
  if (!server->ModifyEvent(eventName, eventDescription, eventRunType, eventStartDate, eventEndDate, eventStartTime,
                           eventEndTime, eventInterval, eventDays, eventDayOfMonth, eventDayOfWeek, eventMonths))
    RaiseServerError(*this, *server, ErrNoEvent, {"", "", "", eventName});
}

void TDataEngine::DeleteServerEvent(const std::string& eventName) {
  TRELSA_SERVER_OR_RETURN();
  if (!server->DeleteEvent(eventName)) RaiseServerError(*this, *server, ErrNoEvent, {"", "", "", eventName});
}

// ---- Settings ----

void TDataEngine::GetServerConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                                  uint16_t& deadSessionInterval, uint16_t& deadSessionExpires,
                                  uint16_t& maxDeadSessions, std::string& tempDirectory,
                                  rtl::TStringList& authorizedAddresses, rtl::TStringList& blockedAddresses) {
  TRELSA_SERVER_OR_RETURN();
  // The settings are read straight through. GetServer returns no result, so no error can arise
  // here.
  server->GetServer(denyLogins, maxConnections, connectTimeout, deadSessionInterval, deadSessionExpires,
                    maxDeadSessions, tempDirectory, authorizedAddresses, blockedAddresses);
}

void TDataEngine::ModifyServerConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                                     uint16_t deadSessionInterval, uint16_t deadSessionExpires,
                                     uint16_t maxDeadSessions, const std::string& tempDirectory,
                                     const rtl::TStringList& authorizedAddresses,
                                     const rtl::TStringList& blockedAddresses) {
  TRELSA_SERVER_OR_RETURN();
  // Timeouts under 60 are raised to 60 before being stored, so 0 or 15 both become 60.
  if (connectTimeout < 60) connectTimeout = 60;
  // ModifyServer's result is not checked, and the timer below is reset after it whatever happened.
  server->ModifyServer(denyLogins, maxConnections, connectTimeout, deadSessionInterval, deadSessionExpires,
                       maxDeadSessions, tempDirectory, authorizedAddresses, blockedAddresses);
  // The dead-session interval is taken as seconds and converted to milliseconds for the timer, so
  // 30 becomes 30000.
  server->SetDeadSessionTimerInterval(uint32_t(deadSessionInterval) * 1000);
}

// ---- Server control ----

void TDataEngine::StartAdminServer() {
  TRELSA_SERVER_OR_RETURN();
  // The start and stop calls forward with nothing to check, and do nothing on a non-server engine.
  server->StartAdminServer();
}

void TDataEngine::StopAdminServer() {
  TRELSA_SERVER_OR_RETURN();
  server->StopAdminServer();
}

void TDataEngine::StartMainServer() {
  TRELSA_SERVER_OR_RETURN();
  server->StartMainServer();
}

void TDataEngine::StopMainServer() {
  TRELSA_SERVER_OR_RETURN();
  server->StopMainServer();
}

double TDataEngine::GetServerUTCDateTime() {
  // On a non-server engine this and the other counters below return 0, which looks the same as a
  // real zero reading.
  TRELSA_SERVER_OR_RETURN(0);
  return server->GetUTCDateTime();
}

int64_t TDataEngine::GetServerUpTime() {
  TRELSA_SERVER_OR_RETURN(0);
  return server->GetUpTime();
}

double TDataEngine::GetServerMemoryUsage() {
  TRELSA_SERVER_OR_RETURN(0);
  return server->GetMemoryUsage();
}

int32_t TDataEngine::GetServerSessionCount() {
  TRELSA_SERVER_OR_RETURN(0);
  return server->GetServerSessionCount();
}

int32_t TDataEngine::GetServerConnectedSessionCount() {
  TRELSA_SERVER_OR_RETURN(0);
  return server->GetConnectedServerSessionCount();
}

bool TDataEngine::GetServerSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn,
                                       double& lastConnectedOn, std::string& userName, std::string& userAddress,
                                       bool& isEncryptedSession, std::string& lastUserAddress) {
  // False on a non-server engine, the same as the server refusing.
  TRELSA_SERVER_OR_RETURN(false);
  return server->GetServerSessionInfo(sessionNum, sessionID, createdOn, lastConnectedOn, userName, userAddress,
                                      isEncryptedSession, lastUserAddress);
}

bool TDataEngine::DisconnectServerSession(int32_t sessionID) {
  TRELSA_SERVER_OR_RETURN(false);
  // False both when the engine is not a server and when the server refuses.
  return server->DisconnectServerSession(sessionID);
}

bool TDataEngine::RemoveServerSession(int32_t sessionID) {
  TRELSA_SERVER_OR_RETURN(false);
  return server->RemoveServerSession(sessionID);
}

void TDataEngine::ServerProcedure(IEngineSession* dataSession, const std::string& procedureName,
                                  const TProcedureParams& params, TProcedureParams& results) {
  // Results are cleared first, so every early return below leaves them empty.
  results.Clear();
  // Nothing runs unless the engine is a server, a hook is registered and a session is given; none
  // of these cases raises an error.
  if (!FIsServer || FServerProcedure.Callback == nullptr || dataSession == nullptr) return;
  // The hook acts for the application hosting the server; the session's own mark comes back after.
  const bool wasInside = dataSession->GetInsideEngine();
  // The session is marked as inside the engine while the hook runs.
  dataSession->SetInsideEngine(true);
  TServerProcedureArgs args;
  args.ProcedureName = procedureName;
  args.Params = &params;
  args.Results = &results;
  // The earlier mark is restored whether the hook returns or throws. In the throw case it is
  // restored before the exception goes on to the caller unchanged.
  try {
    FServerProcedure.Callback(FServerProcedure.ClientData, dataSession, args);
  } catch (...) {
    dataSession->SetInsideEngine(wasInside);
    throw;
  }
  dataSession->SetInsideEngine(wasInside);
}

#undef TRELSA_SERVER_OR_RETURN

}  // namespace trelsa

// One engine session: its settings, the database directories it has open (one object per path or
// name, with a use count), its passwords, its callbacks and the session lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/tables/callbackobject.h"
#include "engine/core/tables/sessionpasswords.h"
#include "engine/foundation/dataserver.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/handleobjects.h"

namespace trelsa {

class TDataDirectory;

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// Callbacks of a session; each receives its client data first.
using pLoginCallback = void (*)(void* ClientData, std::string& UserName, std::string& Password, bool& Result);
using pTimeoutCallback = void (*)(void* ClientData, bool& StayConnected);
using pSendReceiveCallback = void (*)(void* ClientData, int32_t NumBytes, uint16_t PercentDone);
using pReconnectCallback = void (*)(void* ClientData, bool& Continue, bool& StopAsking);
using pGetPathCallback = void (*)(void* ClientData, const std::string& DataDirectoryName, std::string& Path);
using pGetRightsCallback = void (*)(void* ClientData, const std::string& DataDirectoryName, int32_t& Rights);
using pCheckRightsCallback = void (*)(void* ClientData, TDataDirectory* DataDirectory, uint8_t RightToCheck);
// Asked for a table password: the callback adds it with AddPassword and answers true to have the
// caller look again.
using pPasswordCallback = bool (*)(void* ClientData);
using pProcedureProgressCallback = void (*)(void* ClientData, const std::string& Status, uint16_t PercentDone,
                                            bool& Abort);

// One trace record of a remote session (connect, reconnect, disconnect, request, reply).
enum TTraceEventType : uint8_t { teConnect = 0, teReconnect = 1, teDisconnect = 2, teRequest = 3, teReply = 4 };
struct TDataTraceRecord {
  double DateTime = 0;
  TTraceEventType EventType = teConnect;
  uint32_t ElapsedTime = 0;
  bool RemoteEncryption = false;
  uint8_t RemoteCompression = 0;
  std::string RemoteHost;
  std::string RemoteAddress;
  int32_t RemotePort = 0;
  std::string RemoteService;
  std::string RemoteUser;
  uint16_t RemoteRequestID = 0;
  std::string RemoteRequestName;
  int32_t RemoteRequestSize = 0;
  uint16_t RemoteReplyResultID = 0;
  std::string RemoteReplyResultName;
  int32_t RemoteReplySize = 0;
};
using pTraceCallback = void (*)(void* ClientData, const TDataTraceRecord& TraceRecord);

// The connection of a remote session: socket, message buffers, cipher, ping thread (remote/).
class TRemoteConnection;
struct TRemoteConnectionDeleter {
  void operator()(TRemoteConnection* connection) const;
};

template <typename TCallback>
struct TCallbackPair {
  void* ClientData = nullptr;
  TCallback Callback = nullptr;
};

// The engine's default password for encrypted connections.
inline constexpr const char* DefaultEncryptPassword = "quorlintexa";
inline constexpr int32_t MaxOpenDataDirectories = 512;

class TDataSession : public IEngineSession {
 public:
  explicit TDataSession(TDataEngine& owner);
  ~TDataSession() override;
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& GetDataEngine() const { return FDataEngine; }

  // ---- Database directories ----
  // The open directory with that path (and, with compareNames, that name), its use count raised;
  // else a new one. "Memory" is the in-memory database.
  TDataDirectory* OpenDataDirectory(const std::string& dataDirectoryName, const std::string& dataDirectoryPath,
                                    bool keepSharedTablesOpen, bool noRemoteCall, bool compareNames);
  // Lowers the use count; at 0 the directory is reset and freed.
  void CloseDataDirectory(TDataDirectory* existingDataDirectory, bool noRemoteCall);
  bool HasOpenDirectories() const;
  // The open directories in handle order.
  std::vector<TDataDirectory*> GetDataDirectories() const;
  // Every open directory is reset (transactions rolled back, tables closed); they stay open.
  void ResetDataDirectories();

  // ---- Passwords ----
  void AddPassword(const std::string& value);
  void DeletePassword(const std::string& value);
  void DeleteAllPasswords();
  bool CheckForPassword(const std::string& value) const;
  TDataPassword* GetDataPassword(const std::string& value) const;
  TDataPassword* GetDataPasswordForDigest(const TMD5Digest& digest) const;
  size_t GetPasswordCount() const { return FPasswordList.size(); }
  size_t GetPasswordStackCount() const { return FPasswordStack.size(); }

  // ---- Settings ----
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  // The stored directory, or the current directory, with a trailing delimiter.
  std::string GetPrivateDirectory() const;
  void SetPrivateDirectory(const std::string& value);
  uint16_t GetProgress() const { return FProgress; }
  void SetProgress(uint16_t value);
  // The step in percent between two progress reports.
  uint16_t GetProgressPercent() const { return FProgress == 0 ? 100 : static_cast<uint16_t>(100 / FProgress); }
  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  bool GetStrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  uint8_t GetLockRetries() const { return FLockRetries; }
  void SetLockRetries(uint8_t value);
  uint16_t GetLockWait() const { return FLockWait; }
  void SetLockWait(uint16_t value);
  TLockProtocol GetLockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol value);
  bool GetIsRemote() const { return FIsRemote; }
  void SetIsRemote(bool value);
  bool GetIsEncrypted() const { return FIsEncrypted; }
  void SetIsEncrypted(bool value);
  const std::string& GetEncryptPassword() const { return FEncryptPassword; }
  void SetEncryptPassword(const std::string& value);
  // A server engine's session for one of its clients: database names stand for themselves.
  bool GetIsServer() const;
  bool GetInsideEngine() const override { return FInsideEngine; }
  void SetInsideEngine(bool value) override;
  bool GetConnected() const { return FConnected; }
  bool GetLoggedIn() const { return FLoggedIn; }
  int32_t GetRemoteID() const { return FRemoteID; }
  uint8_t GetCompression() const { return FCompression; }
  void SetCompression(uint8_t value) { FCompression = value; }
  uint16_t GetTimeOut() const { return FTimeOut; }
  void SetTimeOut(uint16_t value) { FTimeOut = value; }
  bool GetPing() const { return FPing; }
  // True starts the ping of a logged-in session, false stops it.
  void SetPing(bool value);
  uint16_t GetPingInterval() const { return FPingInterval; }
  // A new interval re-arms the ping timer of a pinging session.
  void SetPingInterval(uint16_t value);
  bool GetPinging() const;
  bool GetTracing() const { return FTracing; }
  void SetTracing(bool value) { FTracing = value; }
  // The server's engine version (times 10,000) and build number, from the connect handshake.
  int64_t GetRemoteEngineVersionNumber() const;
  int32_t GetRemoteEngineBuildNumber() const;
  const std::string& GetHost() const { return FHost; }
  void SetHost(const std::string& value) { FHost = value; }
  const std::string& GetAddress() const { return FAddress; }
  void SetAddress(const std::string& value) { FAddress = value; }
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t value) { FPort = value; }
  const std::string& GetService() const { return FService; }
  void SetService(const std::string& value) { FService = value; }
  const std::string& GetUserName() const { return FUserName; }
  void SetUserName(const std::string& value) { FUserName = value; }
  const std::string& GetPassword() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  int32_t GetSessionLastAutoInc() const { return FSessionLastAutoInc; }
  void SetSessionLastAutoInc(int32_t value) { FSessionLastAutoInc = value; }
  // Empty for a local session, else the host name or the address: the name communication errors
  // carry.
  std::string GetRemoteLocation() const;

  // ---- Callbacks ----
  void SetLoginCallback(void* clientData, pLoginCallback callback) { FLogin = {clientData, callback}; }
  void SetTimeoutCallback(void* clientData, pTimeoutCallback callback) { FTimeout = {clientData, callback}; }
  void SetSendCallback(void* clientData, pSendReceiveCallback callback) { FSend = {clientData, callback}; }
  void SetReceiveCallback(void* clientData, pSendReceiveCallback callback) { FReceive = {clientData, callback}; }
  void SetReconnectCallback(void* clientData, pReconnectCallback callback) { FReconnect = {clientData, callback}; }
  void SetTraceCallback(void* clientData, pTraceCallback callback) { FTrace = {clientData, callback}; }
  void SetGetPathCallback(void* clientData, pGetPathCallback callback) { FGetPath = {clientData, callback}; }
  void SetGetRightsCallback(void* clientData, pGetRightsCallback callback) { FGetRights = {clientData, callback}; }
  void SetCheckRightsCallback(void* clientData, pCheckRightsCallback callback) {
    FCheckRights = {clientData, callback};
  }
  void SetPasswordCallback(void* clientData, pPasswordCallback callback) { FPasswordCB = {clientData, callback}; }
  void SetProcedureProgressCallback(void* clientData, pProcedureProgressCallback callback) {
    FProcedureProgress = {clientData, callback};
  }
  // Gives every callback that is set (and every open directory's) new client data.
  void CheckCallbacks(void* newClientData);
  void DoGetPath(const std::string& dataDirectoryName, std::string& path);
  void DoGetRights(const std::string& dataDirectoryName, int32_t& rights);
  void DoCheckRights(TDataDirectory* dataDirectory, uint8_t rightToCheck);
  void DoProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort);
  // Asks the password callback; false when none is set.
  bool AskForPassword();

  // ---- The session lock ----
  void StartRemoteRequest() { FSessionLock.lock(); }
  // Cuts the message buffers back to 64 KB and leaves the lock.
  void EndRemoteRequest();

  // ---- The connection to a server (remote/sessionremote.cpp) ----
  // Opens the connection and sends the connect handshake; raises 11280 or the server's refusal.
  void Connect();
  // Logs in with UserName and Password, asking the login callback when they are missing or wrong.
  void Login();
  // Sends the lock and progress settings (request 40).
  void SetSessionParams();
  // Stops the ping, tells the server, disconnects; never raises.
  void Logout();
  // Closes the socket (the server keeps the session for a reconnect).
  void Disconnect();
  // Re-opens the socket and re-attaches to the server's session (request 10).
  void Reconnect();
  // Asks the reconnect callback (a "no" raises the silent abort), then reconnects.
  void HandleReconnect();
  bool CheckReconnect(bool& continueReconnect, bool& stopAsking);
  // Reconnects when not connected, interactively or silently.
  void CheckForConnection(bool interactive);
  // Asks the server to delete this computer's in-memory tables (servers from 4.20 on).
  void RemoveAllRemoteMemoryTables();
  void StartPing();
  void StopPing();
  // The message buffers' sizes (64 KB each between exchanges).
  size_t GetSendBufferSize() const;
  size_t GetReceiveBufferSize() const;
  // The connection state of a remote session (created on first use).
  TRemoteConnection& GetRemoteConnection();

  // ---- Remote administration (remote/sessionadmin.cpp); nothing happens on a local session ----
  void GetRemoteUserNames(rtl::TStringList& userNamesList);
  void GetRemoteUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                     bool& isAdministrator, uint16_t& maxConnections);
  void AddRemoteUser(const std::string& userName, const std::string& userPassword,
                     const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
  void ModifyRemoteUser(const std::string& userName, const std::string& userPassword,
                        const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
  void ModifyRemoteUserPassword(const std::string& userName, const std::string& userPassword);
  void DeleteRemoteUser(const std::string& userName);
  void GetRemoteDatabaseNames(rtl::TStringList& databaseNamesList);
  void GetRemoteDatabase(const std::string& databaseName, std::string& databaseDescription, std::string& serverPath);
  void AddRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                         const std::string& serverPath);
  void ModifyRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                            const std::string& serverPath);
  void DeleteRemoteDatabase(const std::string& databaseName);
  void GetRemoteDatabaseUserNames(const std::string& databaseName, rtl::TStringList& databaseUserNamesList);
  void GetRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser, int32_t& userRights);
  void AddRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                             int32_t rightsToAssign);
  void ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                int32_t rightsToAssign);
  void DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser);
  void GetRemoteProcedureNames(rtl::TStringList& procedureNamesList);
  void GetRemoteProcedure(const std::string& procedureName, std::string& procedureDescription);
  void AddRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription);
  void ModifyRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription);
  void DeleteRemoteProcedure(const std::string& procedureName);
  void GetRemoteProcedureUserNames(const std::string& procedureName, rtl::TStringList& procedureUserNamesList);
  void GetRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                              int32_t& userRights);
  void AddRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                              int32_t rightsToAssign);
  void ModifyRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                 int32_t rightsToAssign);
  void DeleteRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser);
  void GetRemoteEventNames(rtl::TStringList& eventNamesList);
  void GetRemoteEvent(const std::string& eventName, std::string& eventDescription, uint8_t& eventRunType,
                      double& eventStartDate, double& eventEndDate, double& eventStartTime, double& eventEndTime,
                      uint16_t& eventInterval, TConfigDays& eventDays, uint8_t& eventDayOfMonth,
                      uint8_t& eventDayOfWeek, TConfigMonths& eventMonths, double& eventLastRun);
  void AddRemoteEvent(const std::string& eventName, const std::string& eventDescription, uint8_t eventRunType,
                      double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                      uint16_t eventInterval, const TConfigDays& eventDays, uint8_t eventDayOfMonth,
                      uint8_t eventDayOfWeek, const TConfigMonths& eventMonths);
  void ModifyRemoteEvent(const std::string& eventName, const std::string& eventDescription, uint8_t eventRunType,
                         double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                         uint16_t eventInterval, const TConfigDays& eventDays, uint8_t eventDayOfMonth,
                         uint8_t eventDayOfWeek, const TConfigMonths& eventMonths);
  void DeleteRemoteEvent(const std::string& eventName);
  void GetRemoteConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                       uint16_t& deadSessionInterval, uint16_t& deadSessionExpires, uint16_t& maxDeadSessions,
                       std::string& tempDirectory, rtl::TStringList& authorizedAddresses,
                       rtl::TStringList& blockedAddresses);
  void ModifyRemoteConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                          uint16_t deadSessionInterval, uint16_t deadSessionExpires, uint16_t maxDeadSessions,
                          const std::string& tempDirectory, const rtl::TStringList& authorizedAddresses,
                          const rtl::TStringList& blockedAddresses);
  int32_t GetRemoteLogCount();
  TDataLogRecord GetRemoteLogRecord(int32_t number);
  void StartRemoteServer();
  void StopRemoteServer();
  int64_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  std::string GetRemoteServerName();
  std::string GetRemoteServerDescription();
  std::string GetRemoteMainAddress();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteMainThreadCacheSize();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteAdminPort();
  int32_t GetRemoteAdminThreadCacheSize();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  bool GetRemoteSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn, double& lastConnectedOn,
                            std::string& userName, std::string& userAddress, bool& isEncryptedSession,
                            std::string& lastAddress);
  bool DisconnectRemoteSession(int32_t sessionID);
  bool RemoveRemoteSession(int32_t sessionID);
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  // "4.35 Build 4": the server's version from the connect handshake; nothing is sent.
  std::string GetRemoteEngineVersion() const;
  // Calls a server procedure (request 1251); the results replace what `results` held.
  void CallRemoteProcedure(const std::string& procedureName, const TProcedureParams& params,
                           TProcedureParams& results);
  // The server side of request 1251: runs the engine's server procedure for this session.
  void ServerProcedure(const std::string& procedureName, const TProcedureParams& params, TProcedureParams& results);

  // Raised by the remote forms of the operations while this session has no connection to a server.
  [[noreturn]] void RaiseRemoteUnavailable() const;

  // The components' wrapper of this session; freed first when the session goes.
  ICallbackObject* GetCallbackSessionObject() const { return FCallbackSessionObject.get(); }
  void SetCallbackSessionObject(std::unique_ptr<ICallbackObject> value) { FCallbackSessionObject = std::move(value); }

 private:
  TDataDirectory* NewDataDirectory(const std::string& name, const std::string& path, bool keepSharedTablesOpen);
  // The remote forms of opening and closing a directory (requests 60 and 70).
  TDataDirectory* RemoteOpenDataDirectory(const std::string& dataDirectoryName, bool keepSharedTablesOpen);
  void RemoteCloseDataDirectory(TDataDirectory* directory);
  // Sends a changed lock or progress setting to the server at once.
  void SessionParamsChanged();

  friend class TRemoteConnection;
  friend class TRemoteRequest;

  TDataEngine& FDataEngine;
  std::string FName;
  THandleObjects FDataDirectories;
  std::string FPrivateDirectory;
  uint16_t FProgress = 20;
  std::vector<std::unique_ptr<TDataPassword>> FPasswordList;
  std::vector<std::unique_ptr<TDataPassword>> FPasswordStack;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetries = 15;
  uint16_t FLockWait = 100;
  TLockProtocol FLockProtocol = lpPessimistic;
  bool FIsRemote = false;
  bool FInsideEngine = false;
  std::recursive_mutex FSessionLock;
  bool FPing = false;
  uint16_t FPingInterval = 60;
  int32_t FRemoteID = 0;
  bool FIsEncrypted = false;
  std::string FEncryptPassword = DefaultEncryptPassword;
  uint8_t FCompression = 0;
  bool FConnected = false;
  bool FLoggedIn = false;
  std::string FHost;
  std::string FAddress = "127.0.0.1";
  int32_t FPort = 12005;
  std::string FService;
  std::string FUserName;
  std::string FPassword;
  uint16_t FTimeOut = 300;
  bool FTracing = false;
  TCallbackPair<pLoginCallback> FLogin;
  TCallbackPair<pTimeoutCallback> FTimeout;
  TCallbackPair<pSendReceiveCallback> FSend;
  TCallbackPair<pSendReceiveCallback> FReceive;
  TCallbackPair<pReconnectCallback> FReconnect;
  TCallbackPair<pTraceCallback> FTrace;
  TCallbackPair<pGetPathCallback> FGetPath;
  TCallbackPair<pGetRightsCallback> FGetRights;
  TCallbackPair<pCheckRightsCallback> FCheckRights;
  TCallbackPair<pPasswordCallback> FPasswordCB;
  TCallbackPair<pPasswordCallback> FSavePassword;
  TCallbackPair<pProcedureProgressCallback> FProcedureProgress;
  int32_t FSessionLastAutoInc = 0;
  std::unique_ptr<TRemoteConnection, TRemoteConnectionDeleter> FRemote;
  // Last, so that it goes first: the wrapper may still look at the session and its directories.
  std::unique_ptr<ICallbackObject> FCallbackSessionObject;
};

// Registers the core's session maker with the engine, so that StartDataSession makes TDataSession.
void RegisterDataSessionFactory(TDataEngine& engine);

}  // namespace trelsa

// The session component: one core session from activation to deactivation, its settings pushed in
// a fixed order, automatic names, the password hook and the password list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/adminapi.h"
#include "engine/components/engineinstance.h"
#include "engine/components/params.h"
#include "engine/core/tables/session.h"
#include "platform/db/db.h"

namespace trelsa::components {

// Stored in FSessionType and changed through SetSessionType, starting as stLocal. The remote
// settings below reach the core session only through ActivateRemote.
enum TSessionType : uint8_t { stLocal = 0, stRemote = 1 };

// One trace record of a remote session, as the core session reports it.
using TTraceRecord = TDataTraceRecord;

// A forward declaration is enough because the session holds databases only by pointer, in
// FDatabases and in the lookup results.
class TTRELSADatabase;

// Wraps one core TDataSession held in FHandle. The component is active exactly when FHandle is
// non-null. Settings live in the F fields below. ActivateRemote copies the remote ones into the
// core session, and the compression, trace and ping setters also push a new value to a live
// handle. Administration calls and remote procedures forward to FHandle after CheckActive. The
// core session calls back through TRemoteHooks, which turn its callbacks into the On* events.
class TTRELSASession : public rtl::TComponent, public db::IDBSession {
 public:
  using TPasswordEvent = std::function<void(TTRELSASession* Sender, bool& Continue)>;
  using TSessionNotify = std::function<void(TTRELSASession* Sender)>;
  using TLoginEvent =
      std::function<void(TTRELSASession* Sender, std::string& UserName, std::string& Password, bool& Continue)>;
  using TTimeoutEvent = std::function<void(TTRELSASession* Sender, bool& StayConnected)>;
  using TSendReceiveProgressEvent = std::function<void(TTRELSASession* Sender, int32_t NumBytes, uint16_t PercentDone)>;
  using TTraceEvent = std::function<void(TTRELSASession* Sender, const TTraceRecord& TraceRecord)>;
  using TReconnectEvent = std::function<void(TTRELSASession* Sender, bool& Continue, bool& StopAsking)>;
  using TProcedureProgressEvent =
      std::function<void(TTRELSASession* Sender, const std::string& Status, uint16_t PercentDone, bool& Abort)>;

  explicit TTRELSASession(rtl::TComponent* AOwner);
  ~TTRELSASession() override;

  // Activity is derived from FHandle alone, with no separate flag. Any code that sets or clears
  // FHandle therefore changes what this getter, and every FHandle null test in this component,
  // reports.
  bool GetActive() const { return FHandle != nullptr; }
  void SetActive(bool Value);
  // Open and Close only forward to SetActive, so they follow whatever rules SetActive applies.
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // Reading the handle activates an inactive session.
  TDataSession* GetHandle();
  // True when FHandle came from AcquireHandle rather than from activation. SendProcedureProgress
  // does nothing unless it is set.
  bool GetAcquiredHandle() const { return FAcquiredHandle; }
  bool GetDefault() const { return FDefault; }
  // Sets the flag only: it makes no active check and touches no handle.
  void SetDefaultFlag(bool Value) { FDefault = Value; }
  // Wraps a core session this component does not own (trigger and error events).
  void AcquireHandle(TDataSession* CoreSession);

  const std::string& GetSessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool GetAutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  int32_t GetSessionNumber() const { return FSessionNumber; }
  void SetName(const std::string& NewName) override;
  // Hands this session's name to every dataset and database of the same owner that names another.
  void PropagateSessionName();

  bool GetKeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  uint8_t GetLockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t Value);
  uint16_t GetLockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(uint16_t Value);
  TLockProtocol GetLockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol Value);
  bool GetStrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool Value);
  const std::string& GetPrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& Value);
  uint16_t GetProgressSteps() const { return FProgressSteps; }
  void SetProgressSteps(uint16_t Value);
  TSessionType GetSessionType() const { return FSessionType; }
  void SetSessionType(TSessionType Value);
  // The encryption, encryption password, host, service, user and password setters refuse a changed
  // value while the session is active. Setting the value a field already holds is accepted at any
  // time.
  bool GetRemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool Value);
  const std::string& GetRemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(const std::string& Value);
  // Compression, trace and ping work differently. Their setters store the value and, if a handle
  // exists, pass it to the core session at once.
  uint8_t GetRemoteCompression() const { return FRemoteCompression; }
  void SetRemoteCompression(uint8_t Value);
  const std::string& GetRemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const std::string& Value);
  const std::string& GetRemoteService() const { return FRemoteService; }
  void SetRemoteService(const std::string& Value);
  bool GetRemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool Value);
  const std::string& GetRemoteUser() const { return FRemoteUser; }
  void SetRemoteUser(const std::string& Value);
  const std::string& GetRemotePassword() const { return FRemotePassword; }
  void SetRemotePassword(const std::string& Value);
  bool GetRemotePing() const { return FRemotePing; }
  void SetRemotePing(bool Value);
  const std::string& GetRemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const std::string& Value);
  int32_t GetRemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t Value);
  uint16_t GetRemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(uint16_t Value);
  uint16_t GetRemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(uint16_t Value);
  // Returns the local EngineVersionText constant and needs no active session.
  // GetRemoteEngineVersion asks the server instead.
  std::string GetEngineVersion() const { return EngineVersionText; }

  // What the core session says while active; empty or 0 otherwise.
  std::string GetCurrentRemoteUser() const;
  // Reads the handle's remote ID, so it is 0 whenever FHandle is null.
  int32_t GetCurrentRemoteID() const;
  // These two answer only when the core session reports GetInsideEngine. An active session that is
  // not inside the engine still gets empty strings.
  std::string GetCurrentServerUser() const;
  std::string GetCurrentServerUserAddress() const;

  // Remote procedures: the parameters go out from RemoteParams and the reply's come back into it.
  TTRELSAParams& GetRemoteParams() { return FRemoteParams; }
  // Forwards to FRemoteParams.ParamByName, which decides what happens for an unknown name.
  TTRELSAParam* RemoteParamByName(const std::string& Value) { return FRemoteParams.ParamByName(Value); }
  // Requires an active session. The reply is unpacked into the same FRemoteParams that supplied
  // the arguments, so after a successful call the list holds the reply's values.
  void CallRemoteProcedure(const std::string& ProcedureName);
  // Inside a server procedure: reports progress to the calling client. Elsewhere nothing happens.
  void SendProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort);
  // Requires an active session and forwards straight to the core session.
  void RemoveAllRemoteMemoryTables();

  // Administration of the server this session is logged in to; each requires an active session.
  void GetRemoteUserNames(rtl::TStringList& List);
  void GetRemoteUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                     bool& IsAdministrator, uint16_t& MaxConnections);
  void AddRemoteUser(const std::string& UserName, const std::string& UserPassword, const std::string& UserDescription,
                     bool IsAdministrator, uint16_t MaxConnections);
  void ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                        const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections);
  void ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteRemoteUser(const std::string& UserName);
  void GetRemoteDatabaseNames(rtl::TStringList& List);
  void GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription, std::string& ServerPath);
  void AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void ModifyRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                            const std::string& ServerPath);
  void DeleteRemoteDatabase(const std::string& DatabaseName);
  void GetRemoteDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List);
  // Rights travel to and from the core session as an integer. The UserRights passed in are
  // converted and sent, and the core's answer is converted back into UserRights.
  void GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights& UserRights);
  void AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights RightsToAssign);
  void ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                TDatabaseRights RightsToAssign);
  void DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  void GetRemoteProcedureNames(rtl::TStringList& List);
  void GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void DeleteRemoteProcedure(const std::string& ProcedureName);
  void GetRemoteProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List);
  void GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights& UserRights);
  void AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights RightsToAssign);
  void ModifyRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                 TProcedureRights RightsToAssign);
  void DeleteRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
  void GetRemoteEventNames(rtl::TStringList& List);
  // Run type, day of month and day of week cross to the core as raw bytes. ReadEventThrough moves
  // them between those bytes and these typed parameters.
  void GetRemoteEvent(const std::string& EventName, std::string& EventDescription, TEventRunType& EventRunType,
                      double& EventStartDate, double& EventEndDate, double& EventStartTime, double& EventEndTime,
                      uint16_t& EventInterval, TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                      TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths, double& EventLastRun);
  // Day of month and day of week are converted with EventDayOfMonthToEngine and
  // EventDayOfWeekToEngine before reaching the core. The run type is passed as it is.
  void AddRemoteEvent(const std::string& EventName, const std::string& EventDescription, TEventRunType EventRunType,
                      double EventStartDate, double EventEndDate, double EventStartTime, double EventEndTime,
                      uint16_t EventInterval, const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                      TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
  void ModifyRemoteEvent(const std::string& EventName, const std::string& EventDescription,
                         TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                         double EventStartTime, double EventEndTime, uint16_t EventInterval,
                         const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                         TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
  void DeleteRemoteEvent(const std::string& EventName);
  // Both address lists are cleared before the core fills them.
  void GetRemoteConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                       uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires, uint16_t& MaxDeadSessions,
                       std::string& TempDirectory, rtl::TStringList& AuthorizedAddresses,
                       rtl::TStringList& BlockedAddresses);
  void ModifyRemoteConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                          uint16_t DeadSessionInterval, uint16_t DeadSessionExpires, uint16_t MaxDeadSessions,
                          const std::string& TempDirectory, const rtl::TStringList& AuthorizedAddresses,
                          const rtl::TStringList& BlockedAddresses);
  int32_t GetRemoteLogCount();
  TLogRecord GetRemoteLogRecord(int32_t Number);
  void StartRemoteServer();
  void StopRemoteServer();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  int64_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // Returns the core's answer. On false none of the out-parameters is written; on true all seven
  // are.
  bool GetRemoteSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn, double& LastConnectedOn,
                            std::string& UserName, std::string& UserAddress, bool& Encrypted,
                            std::string& LastUserAddress);
  // This and RemoveRemoteSession return the core session's result unchanged.
  bool DisconnectRemoteSession(int32_t SessionID);
  bool RemoveRemoteSession(int32_t SessionID);
  std::string GetRemoteServerName();
  std::string GetRemoteServerDescription();
  std::string GetRemoteMainAddress();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteMainThreadCacheSize();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteAdminPort();
  int32_t GetRemoteAdminThreadCacheSize();
  std::string GetRemoteEngineVersion();

  // IDBSession: each requires an active session.
  void AddPassword(const std::string& Password) override;
  void RemovePassword(const std::string& Password) override;
  void RemoveAllPasswords() override;
  // The answer to the core session's password hook: True when passwords were added.
  bool GetPassword();

  // Bound databases, in registration order.
  void AddDatabase(TTRELSADatabase* Database);
  void RemoveDatabase(TTRELSADatabase* Database);
  // Counts the entries of FDatabases, which keeps pointers in registration order.
  int GetDatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TTRELSADatabase* GetDatabase(int Index) const;
  TTRELSADatabase* FindDatabase(const std::string& DatabaseName) const;
  // As FindDatabase, but an empty name finds the first database with an empty name.
  TTRELSADatabase* LookupDatabase(const std::string& DatabaseName) const;
  // Activates; finds or creates (temporary) the database, opens it and counts one more use.
  TTRELSADatabase* OpenDatabase(const std::string& DatabaseName);
  void CloseDatabase(TTRELSADatabase* Database);
  void DropConnections();
  void GetDatabaseNames(rtl::TStringList& List) const;
  void GetTableNames(const std::string& DatabaseName, rtl::TStringList& List);

  // Each event is optional. When one is empty, its hook in TRemoteHooks does nothing, leaving any
  // in/out argument as the core set it. Login is the exception and is described below.
  TSessionNotify OnStartup, OnShutdown;
  TPasswordEvent OnPassword;
  // Continue enters as true. When this event is empty, db::RemoteLoginDialog is used if set, and
  // login is refused when neither exists. Edits to UserName and Password are written back to the
  // core even if the handler throws.
  TLoginEvent OnRemoteLogin;
  TTimeoutEvent OnRemoteTimeout;
  TSendReceiveProgressEvent OnRemoteSendProgress, OnRemoteReceiveProgress;
  // The handler receives a local copy of the core's record, not the record itself.
  TTraceEvent OnRemoteTrace;
  TReconnectEvent OnRemoteReconnect;
  // Events fire only while their hooks are installed, from ActivateRemote until RemoveRemoteHooks
  // clears them. The login event is narrower still, because ActivateRemote clears its hook after
  // the first login.
  TProcedureProgressEvent OnRemoteProcedureProgress;

 protected:
  void Loaded() override;
  // With an automatic name, a dataset or database joining the owner is bound to this session.
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;

 private:
  // Every administration and remote-procedure method calls CheckActive before dereferencing
  // FHandle, with no null test of its own.
  void CheckInactive() const;
  void CheckActive() const;
  void ActivateSession(bool Value);
  void UpdateAutoSessionName();
  // The remote half of activation and deactivation (session_remote.cpp).
  void ActivateRemote();
  // Clears all seven hooks that ActivateRemote installs, nulling both the client pointer and the
  // function. It dereferences FHandle, so the handle must still exist when it is called.
  void RemoveRemoteHooks();
  friend struct TRemoteHooks;
  void CheckAutoSessions(rtl::TComponent* AOwner, bool Exclusive) const;

  TTRELSADatabase* FindDatabaseBy(const std::string& DatabaseName, bool SkipEmpty) const;

  // Null while inactive. GetActive, the current-user getters and the live setters all test it.
  TDataSession* FHandle = nullptr;
  // Raw pointers kept in registration order.
  std::vector<TTRELSADatabase*> FDatabases;
  bool FAcquiredHandle = false;
  bool FStreamedActive = false;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int32_t FSessionNumber = -1;
  std::string FPrivateDir;
  uint16_t FProgressSteps = 20;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetryCount = 15;
  uint16_t FLockWaitTime = 100;
  TLockProtocol FLockProtocol = lpPessimistic;
  TSessionType FSessionType = stLocal;
  bool FRemoteEncryption = false;
  // Starts as DefaultEncryptPassword and is handed to the core by SetEncryptPassword during
  // ActivateRemote.
  std::string FRemoteEncryptionPassword = DefaultEncryptPassword;
  uint8_t FRemoteCompression = 0;
  std::string FRemoteHost;
  std::string FRemoteAddress = "127.0.0.1";
  int32_t FRemotePort = 12005;
  std::string FRemoteService;
  bool FRemoteTrace = false;
  std::string FRemoteUser;
  std::string FRemotePassword;
  // Timeout 300, ping off and ping interval 60 are passed as they stand through SetTimeOut,
  // SetPing and SetPingInterval in ActivateRemote.
  uint16_t FRemoteTimeout = 300;
  bool FRemotePing = false;
  uint16_t FRemotePingInterval = 60;
  // Constructed with this session as its argument. CallRemoteProcedure reads the arguments from it
  // and writes the reply back into it.
  TTRELSAParams FRemoteParams{this};
};

}  // namespace trelsa::components

// The database server object of a server engine: the main and administration listeners, the
// session table shared by both ports, the configuration read from its store, the server log entry
// point, and the timers of the dead-session check and of the scheduled events. The engine object
// creates it (through the maker RegisterDataServer installs) and forwards its server
// administration to it; the administration port calls it directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/foundation/dataserver.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/threadtimer.h"
#include "engine/server/adminport.h"
#include "engine/server/config.h"
#include "engine/server/events.h"
#include "engine/server/listener.h"
#include "engine/server/mainport.h"
#include "engine/server/sessions.h"

namespace trelsa {

// What the server takes beyond the engine's server settings.
struct TDataServerOptions {
  // Largest frame either port accepts (also the cap of an inflated body).
  int64_t MaxFrameSize = DefaultMaxFrameSize;
  // Milliseconds from accept within which a connection's first frame must be in (0: only the
  // connection time-out applies), so that silent sockets do not hold threads.
  uint32_t FirstFrameDeadline = 10000;
  // Administration connections that have sent their first frame, at most (0: no limit); one
  // beyond it is closed before that frame is served, so a flood cannot fill the session table
  // that both ports share. Connections still silent take no place.
  size_t MaxAdminConnections = 32;
  // Main-port connections that have sent their first frame, at most (0: no limit).
  size_t MaxMainConnections = 0;
  // Connections that have not yet sent a whole first frame, at most, per port: a newcomer beyond
  // it closes the oldest of them. Silent sockets thus cost a bounded number of threads and never
  // keep an administrator out. The main port's is wide enough for a storm of real clients, whose
  // first frames come a moment after their connects.
  size_t MaxSilentAdminConnections = 8;
  size_t MaxSilentMainConnections = 256;
  // Starts the threads of scheduled-event runs (tests replace it); empty: plain threads.
  TScheduledEvents::TThreadStarter EventThreadStarter;
  // The local time the scheduled events are judged by (tests replace it); empty: the clock.
  TScheduledEvents::TClock EventClock;
};

class TDataServer : public IDataServer, public IMainPortHost, public IAdminPortHost, public ISessionsHost {
 public:
  // Reads the configuration from its store (a missing file gives the defaults; an unusable one
  // raises EConfigStoreError and is left as it is) and starts the timers; the listeners are not
  // started here.
  TDataServer(TDataEngine& Engine, const TServerSettings& Settings, const TDataServerOptions& Options = {});
  // Shutdown, when it has not run.
  ~TDataServer() override;
  TDataServer(const TDataServer&) = delete;
  TDataServer& operator=(const TDataServer&) = delete;

  // Stops the timers and both listeners (ending every connection), frees every session (open
  // transactions roll back), writes the configuration when it changed, and waits for the
  // scheduled-event runs still going. False when the configuration could not be written. Only
  // the first call does the work; the server is of no further use after it.
  bool Shutdown();

  // ---- Shared by the ports and the engine object ----
  TDataEngine& GetEngine() override { return FEngine; }
  TConfiguration& GetConfiguration() override { return *FConfiguration; }
  TServerSessions& GetSessions() override { return *FSessions; }
  std::string GetName() const override { return FName; }
  std::string GetServerName() override { return FName; }
  std::string GetServerDescription() override { return FDescription; }
  bool GetEncryptedOnly() override { return FEncryptedOnly; }
  uint32_t GetConnectionTimeout() override;
  uint32_t GetFirstFrameDeadline() override { return FOptions.FirstFrameDeadline; }
  int64_t GetMaxFrameSize() override { return FOptions.MaxFrameSize; }
  const TMD5Digest& GetEncryptionDigest() override { return FEncryptionDigest; }
  // One line of the server log with the current local time, handed to the engine's log hook.
  void LogEvent(TLogCategory Category, TLogEventType EventType, const std::string& Text,
                const TLogClient& Client) override;
  const std::string& GetConfigFileName() const { return FConfigFileName; }

  // ---- Listeners ----
  void StartMainServer() override;
  void StopMainServer() override;
  void StartAdminServer() override;
  void StopAdminServer() override;
  bool GetMainActive() const { return !FStopped.load(); }
  bool GetAdminActive() const;
  // Connections whose threads are still running, per port.
  size_t GetMainConnectionCount() const { return FMainServer->GetConnectionCount(); }
  size_t GetAdminConnectionCount() const { return FAdminServer->GetConnectionCount(); }
  // Connection threads alive on each port: serving a connection or kept waiting for the next.
  size_t GetMainThreadCount() const { return FMainServer->GetThreadCount(); }
  size_t GetAdminThreadCount() const { return FAdminServer->GetThreadCount(); }
  // Connections still silent (no whole first frame yet), per port.
  size_t GetMainSilentCount() const { return FMainServer->GetSilentCount(); }
  size_t GetAdminSilentCount() const { return FAdminServer->GetSilentCount(); }
  int32_t GetMainPort() override;
  int32_t GetAdminPort() override;
  std::string GetMainAddress() override { return FMainAddress; }
  std::string GetAdminAddress() override { return FAdminAddress; }
  int32_t GetMainThreadCacheSize() override { return FMainThreadCacheSize; }
  int32_t GetAdminThreadCacheSize() override { return FAdminThreadCacheSize; }

  // ---- Status and sessions ----
  double GetUTCDateTime() override;
  int64_t GetUpTime() override;
  double GetMemoryUsage() override { return 0.0; }
  int32_t GetServerSessionCount() override;
  int32_t GetConnectedServerSessionCount() override;
  bool GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) override;
  bool GetServerSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn, double& lastConnectedOn,
                            std::string& sessionUserName, std::string& sessionUserAddress, bool& isEncryptedSession,
                            std::string& lastUserAddress) override;
  bool DisconnectServerSession(int32_t Handle) override;
  bool RemoveServerSession(int32_t Handle) override;
  int32_t GetLogCount() override;
  TDataLogRecord GetLogRecord(int32_t Number) override;
  // Seconds; 0 is taken as 1 so the check never spins.
  void SetDeadSessionInterval(uint16_t Seconds) override;
  void SetDeadSessionTimerInterval(uint32_t milliseconds) override;
  uint32_t GetDeadSessionTimerInterval();
  // The timers' handlers, also for tests.
  void CheckDeadSessions();
  void CheckScheduledEvents();
  TScheduledEvents& GetScheduledEvents() { return *FEvents; }

  // ---- The configuration as the engine object administers it ----
  void GetUserList(rtl::TStringList& list) override;
  bool GetUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
               bool& isAdministrator, uint16_t& maxConnect) override;
  bool AddUser(const std::string& userName, const std::string& userPassword, const std::string& userDescription,
               bool isAdministrator, uint16_t maxConnect) override;
  bool ModifyUser(const std::string& userName, const std::string& userPassword, const std::string& userDescription,
                  bool isAdministrator, uint16_t maxConnect) override;
  bool ModifyUserPassword(const std::string& userName, const std::string& userPassword) override;
  bool DeleteUser(const std::string& userName) override;
  void GetAllDatabaseList(rtl::TStringList& list) override;
  bool GetDatabase(const std::string& databaseName, std::string& databaseDescription, std::string& dataPath) override;
  bool AddDatabase(const std::string& databaseName, const std::string& databaseDescription,
                   const std::string& dataPath, bool& directoryError) override;
  bool ModifyDatabase(const std::string& databaseName, const std::string& databaseDescription,
                      const std::string& dataPath, bool& directoryError) override;
  bool DeleteDatabase(const std::string& databaseName) override;
  bool GetDatabaseUserList(const std::string& databaseName, rtl::TStringList& list) override;
  bool GetDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                       int32_t& userRights) override;
  bool AddDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                       int32_t rightsToAssign) override;
  bool ModifyDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                          int32_t rightsToAssign) override;
  bool DeleteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser) override;
  void GetAllProcedureList(rtl::TStringList& list) override;
  bool GetProcedure(const std::string& procedureName, std::string& procedureDescription) override;
  bool AddProcedure(const std::string& procedureName, const std::string& procedureDescription) override;
  bool ModifyProcedure(const std::string& procedureName, const std::string& procedureDescription) override;
  bool DeleteProcedure(const std::string& procedureName) override;
  bool GetProcedureUserList(const std::string& procedureName, rtl::TStringList& list) override;
  bool GetProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                        int32_t& userRights) override;
  bool AddProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                        int32_t rightsToAssign) override;
  bool ModifyProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                           int32_t rightsToAssign) override;
  bool DeleteProcedureUser(const std::string& procedureName, const std::string& authorizedUser) override;
  void GetEventList(rtl::TStringList& list) override;
  bool GetEvent(const std::string& eventName, std::string& eventDescription, uint8_t& eventRunType,
                double& eventStartDate, double& eventEndDate, double& eventStartTime, double& eventEndTime,
                uint16_t& eventInterval, TConfigDays& eventDays, uint8_t& eventDayOfMonth, uint8_t& eventDayOfWeek,
                TConfigMonths& eventMonths, double& eventLastRun, bool& eventInProgress) override;
  bool AddEvent(const std::string& eventName, const std::string& eventDescription, uint8_t eventRunType,
                double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                uint16_t eventInterval, const TConfigDays& eventDays, uint8_t eventDayOfMonth,
                uint8_t eventDayOfWeek, const TConfigMonths& eventMonths) override;
  bool ModifyEvent(const std::string& eventName, const std::string& eventDescription, uint8_t eventRunType,
                   double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                   uint16_t eventInterval, const TConfigDays& eventDays, uint8_t eventDayOfMonth,
                   uint8_t eventDayOfWeek, const TConfigMonths& eventMonths) override;
  bool DeleteEvent(const std::string& eventName) override;
  void GetServer(bool& denyNewLogins, uint16_t& maxConnect, uint16_t& connectTimeout, uint16_t& deadInterval,
                 uint16_t& deadExpires, uint16_t& maxDead, std::string& tempDirectory,
                 rtl::TStringList& authAddresses, rtl::TStringList& blockAddresses) override;
  void ModifyServer(bool denyNewLogins, uint16_t maxConnect, uint16_t connectTimeout, uint16_t deadInterval,
                    uint16_t deadExpires, uint16_t maxDead, const std::string& tempDirectory,
                    const rtl::TStringList& authAddresses, const rtl::TStringList& blockAddresses) override;

 private:
  void ConfigLog(TLogCategory Category, TLogEventType EventType, const std::string& Text);
  // "on address A and port P" or "on all addresses and port P".
  static std::string WhereText(const std::string& Address, int32_t Port);

  TDataEngine& FEngine;
  TDataServerOptions FOptions;
  std::string FName;
  std::string FDescription;
  std::string FConfigFileName;
  std::string FConfigPassword;
  std::string FMainAddress;
  int32_t FMainPort = 0;
  int32_t FMainThreadCacheSize = 0;
  std::string FAdminAddress;
  int32_t FAdminPort = 0;
  int32_t FAdminThreadCacheSize = 0;
  bool FEncryptedOnly = false;
  TMD5Digest FEncryptionDigest;

  std::mutex FLogSection;
  // Starts and stops of each listener, and timer changes, come from several threads. Kept apart:
  // stopping the administration listener waits for its connections, which may be starting or
  // stopping the main listener or changing a timer.
  std::mutex FMainSection;
  std::mutex FAdminSection;
  std::mutex FTimerSection;
  std::unique_ptr<TConfiguration> FConfiguration;
  std::unique_ptr<TServerSessions> FSessions;
  std::unique_ptr<TConnectionListener> FMainServer;
  std::unique_ptr<TConnectionListener> FAdminServer;
  std::unique_ptr<TScheduledEvents> FEvents;
  TThreadTimer FDeadSessionTimer;
  TThreadTimer FScheduledEventTimer;
  std::atomic<bool> FStopped{true};
  std::atomic<rtl::TDateTime> FStartTime{0};
  std::atomic<int32_t> FMainBoundPort{0};
  std::atomic<int32_t> FAdminBoundPort{0};
  std::mutex FShutdownSection;
  std::atomic<bool> FShutDown{false};
  bool FShutdownResult = true;
};

// Installs the maker of the server object on the engine: a server engine's Initialize then
// creates a TDataServer with the engine's server settings and these options.
void RegisterDataServer(TDataEngine& Engine, const TDataServerOptions& Options = {});

}  // namespace trelsa

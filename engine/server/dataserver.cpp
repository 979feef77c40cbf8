// The server object: construction from the settings and the store, listeners, log, timers,
// sessions, and the engine object's administration forwarded to the configuration.
#include "engine/server/dataserver.h"

#include <algorithm>

#include "engine/foundation/datetime.h"
#include "engine/foundation/engineerror.h"

namespace trelsa {

namespace {

// The check of scheduled events runs once a minute.
constexpr uint32_t ScheduledEventInterval = 60000;

// Copies the strings in index order, so the vector keeps the list's order; an empty list gives an
// empty vector.
std::vector<std::string> ListToVector(const rtl::TStringList& List) {
  std::vector<std::string> v;
  for (int i = 0; i < List.Count(); ++i) v.push_back(List[i]);
  return v;
}

// Clears List first, so afterwards it holds exactly the items of V in order and nothing it held
// before.
void VectorToList(const std::vector<std::string>& V, rtl::TStringList& List) {
  List.Clear();
  for (const std::string& s : V) List.Add(s);
}

// Packs the separate schedule arguments that AddEvent and ModifyEvent receive into the single
// TEventSchedule the configuration takes, so both paths build the schedule the same way.
TEventSchedule MakeSchedule(const std::string& Description, uint8_t RunType, double StartDate, double EndDate,
                            double StartTime, double EndTime, uint16_t Interval, const TConfigDays& Days,
                            uint8_t DayOfMonth, uint8_t DayOfWeek, const TConfigMonths& Months) {
  TEventSchedule s;
  s.Description = Description;
  s.RunType = RunType;
  s.StartDate = StartDate;
  s.EndDate = EndDate;
  s.StartTime = StartTime;
  s.EndTime = EndTime;
  s.Interval = Interval;
  s.Days = Days;
  s.DayOfMonth = DayOfMonth;
  s.DayOfWeek = DayOfWeek;
  s.Months = Months;
  return s;
}

}  // namespace

TDataServer::TDataServer(TDataEngine& Engine, const TServerSettings& Settings, const TDataServerOptions& Options)
    : FEngine(Engine),
      FOptions(Options),
      FName(Settings.ServerName),
      FDescription(Settings.ServerDescription),
      FMainAddress(Settings.ServerMainAddress),
      FMainPort(Settings.ServerMainPort),
      FMainThreadCacheSize(Settings.ServerMainThreadCacheSize),
      FAdminAddress(Settings.ServerAdminAddress),
      FAdminPort(Settings.ServerAdminPort),
      FAdminThreadCacheSize(Settings.ServerAdminThreadCacheSize),
      FEncryptedOnly(Settings.ServerEncryptedOnly),
      FEncryptionDigest(MD5String(Settings.ServerEncryptionPassword)) {
  // Builds one accept-error callback per listener; Port points at a string literal, which lives
  // for the whole program, so the inner callback may keep the bare pointer. Errors are logged
  // without a client because no session exists yet.
  auto report = [this](const char* Port) {
    return [this, Port](const std::string& Text) {
      LogEvent(lcError, leNone, std::string("Internal error accepting ") + Port + " connection [" + Text + "]",
               TLogClient());
    };
  };
  // Each socket the main listener accepts is moved into a new TServerThread bound to this server;
  // the admin listener below makes TAdminThread objects the same way.
  FMainServer = std::make_unique<TConnectionListener>(
      [this](net::TSocket Socket) -> std::shared_ptr<TBaseThread> {
        return std::make_shared<TServerThread>(*this, std::move(Socket));
      },
      report("main"));
  FAdminServer = std::make_unique<TConnectionListener>(
      [this](net::TSocket Socket) -> std::shared_ptr<TBaseThread> {
        return std::make_shared<TAdminThread>(*this, std::move(Socket));
      },
      report("admin"));
  // The configured thread caches: that many connection threads wait for the next client for as
  // long as it takes; the main port keeps more for a short while after a storm of short visits.
  const auto kept = [](int32_t Size) { return static_cast<size_t>(std::max<int32_t>(Size, 0)); };
  // A negative configured cache size counts as 0, e.g. -3 gives 0 for both bounds. The second
  // bound is the larger of the cache size and DefaultMaxIdleConnectionThreads, so it never falls
  // below the first.
  FMainServer->SetIdleThreads(kept(FMainThreadCacheSize),
                              std::max(kept(FMainThreadCacheSize), DefaultMaxIdleConnectionThreads));
  // The admin listener gets the same number for both bounds, so it keeps no extra idle threads
  // after a burst.
  FAdminServer->SetIdleThreads(kept(FAdminThreadCacheSize), kept(FAdminThreadCacheSize));
  FMainServer->SetMaxConnections(FOptions.MaxMainConnections);
  FAdminServer->SetMaxConnections(FOptions.MaxAdminConnections);
  FMainServer->SetMaxSilentConnections(FOptions.MaxSilentMainConnections);
  FAdminServer->SetMaxSilentConnections(FOptions.MaxSilentAdminConnections);

  // Sessions and configuration exist before any timer or listener can call into them; both timers
  // are only enabled at the end of the constructor.
  FSessions = std::make_unique<TServerSessions>(*this);
  // Configuration messages go through ConfigLog, so they land in the same server log, without a
  // client.
  FConfiguration = std::make_unique<TConfiguration>(
      Engine, [this](TLogCategory Category, TLogEventType EventType, const std::string& Text) {
        ConfigLog(Category, EventType, Text);
      });
  FConfigFileName = ConfigFileNameFor(Settings.ServerConfigFileName);
  // An empty configured password falls back to DefaultConfigPassword, so ApplyPassword always
  // receives a non-empty value.
  FConfigPassword = Settings.ServerConfigPassword.empty() ? std::string(DefaultConfigPassword)
                                                          : Settings.ServerConfigPassword;
  // File name and password are set before HoldStore and ReadFromFile, which act on that file.
  FConfiguration->SetFileName(FConfigFileName);
  FConfiguration->ApplyPassword(FConfigPassword);
  // Held while the server runs: the program's offline commands refuse to change the store under
  // it, and a second server does not start on it.
  std::string reason;
  // A constructor that throws never runs the destructor, so Shutdown is not called here; members
  // built so far are destroyed by their own destructors, and the timers have not been enabled yet.
  if (!FConfiguration->HoldStore(reason)) {
    LogEvent(lcError, leServerStart, "Server not started - " + reason, TLogClient());
    throw EConfigStoreError(reason);
  }
  // An unusable store raises here: the server does not start on it, and never writes over it.
  FConfiguration->ReadFromFile();
  // Logged once for each such user at every start, as a warning with no client, until the password
  // is changed or the user deleted.
  for (const std::string& user : FConfiguration->GetUsersWithDefaultPassword())
    LogEvent(lcWarning, leConfiguration,
             "User " + user + " still has the published default password: anyone may log in as " + user +
                 "; change the password or delete the user",
             TLogClient());
  FConfiguration->CheckTemporaryDirectory();

  // The scheduled events share this configuration, run through the engine's hook, log through
  // LogEvent without a client, and read time from the clock given in the options.
  FEvents = std::make_unique<TScheduledEvents>(
      *FConfiguration, TScheduledEvents::EngineRunHook(Engine),
      [this](TLogCategory Category, TLogEventType EventType, const std::string& Text) {
        LogEvent(Category, EventType, Text, TLogClient());
      },
      FOptions.EventClock);
  // The thread starter from the options replaces the default only when one was set.
  if (FOptions.EventThreadStarter) FEvents->SetThreadStarter(FOptions.EventThreadStarter);

  // The dead-session interval comes from the configuration in seconds, clamped to at least 1: 0
  // becomes 1000 ms and 30 becomes 30000 ms. The product is taken in 32 bits, so 65535 seconds
  // gives 65535000 ms without wrapping.
  FDeadSessionTimer.SetOnTimer([this](TThreadTimer*) { CheckDeadSessions(); });
  FDeadSessionTimer.SetInterval(uint32_t{std::max<uint16_t>(FConfiguration->GetDeadSessionInterval(), 1)} * 1000);
  FDeadSessionTimer.SetEnabled(true);
  FScheduledEventTimer.SetOnTimer([this](TThreadTimer*) { CheckScheduledEvents(); });
  FScheduledEventTimer.SetInterval(ScheduledEventInterval);
  FScheduledEventTimer.SetEnabled(true);
}

// Shutdown runs at most once, so after an explicit earlier call this only returns the stored
// result.
TDataServer::~TDataServer() { Shutdown(); }

// Stops everything in a fixed order: timers, main listener, admin listener, sessions, scheduled
// event runs, then the configuration write and the release of the store. It returns false if a
// listener failed to stop or the write failed.
bool TDataServer::Shutdown() {
  // The lock is held for the whole shutdown, so a second caller waits until the first finishes and
  // then reads the final FShutdownResult.
  std::lock_guard<std::mutex> once(FShutdownSection);
  // exchange sets the flag and returns its previous value, so only the first call proceeds.
  if (FShutDown.exchange(true)) return FShutdownResult;
  {
    // Disabling under FTimerSection cannot interleave with SetDeadSessionTimerInterval, which
    // checks FShutDown under the same lock and then leaves the timer alone.
    std::lock_guard<std::mutex> lock(FTimerSection);
    FScheduledEventTimer.SetEnabled(false);
    FDeadSessionTimer.SetEnabled(false);
  }
  bool ok = true;
  // Each listener is stopped in its own try, so a failure on the main port still lets the admin
  // port stop. Neither stop checks FShutDown, which is already true here.
  try {
    StopMainServer();
  } catch (const std::exception&) {
    ok = false;  // logged by StopMainServer
  }
  try {
    StopAdminServer();
  } catch (const std::exception&) {
    ok = false;
  }
  // Sessions are freed only after both listeners have stopped accepting connections.
  FSessions->FreeSessions();
  // Runs still going may change the configuration: wait for them, then write what changed.
  FEvents->Shutdown();
  // The store is released whether or not the write succeeded; a failed write only turns the result
  // false.
  if (!FConfiguration->WriteToFile()) ok = false;
  FConfiguration->ReleaseStore();
  FShutdownResult = ok;
  return ok;
}

// ---- Log ----

void TDataServer::LogEvent(TLogCategory Category, TLogEventType EventType, const std::string& Text,
                           const TLogClient& Client) {
  // The time is taken and the record built before the lock, so the lock covers only the call into
  // the engine's log. Every path that writes or reads the server log goes through FLogSection.
  const TDataLogRecord record = MakeLogRecord(AdminLocalNow(), Category, EventType, Text, Client);
  std::lock_guard<std::mutex> lock(FLogSection);
  FEngine.LogServerEvent(record);
}

// Callback target for the configuration's messages; they carry no client.
void TDataServer::ConfigLog(TLogCategory Category, TLogEventType EventType, const std::string& Text) {
  LogEvent(Category, EventType, Text, TLogClient());
}

// Reads under the same lock as LogEvent, so a count is never taken in the middle of a write.
int32_t TDataServer::GetLogCount() {
  std::lock_guard<std::mutex> lock(FLogSection);
  return FEngine.GetServerLogCount();
}

TDataLogRecord TDataServer::GetLogRecord(int32_t Number) {
  std::lock_guard<std::mutex> lock(FLogSection);
  return FEngine.GetServerLogRecord(Number);
}

// Read from the configuration on each call, so a change made through ModifyServer shows on the
// next read.
uint32_t TDataServer::GetConnectionTimeout() { return FConfiguration->GetTimeout(); }

// ---- Listeners ----

std::string TDataServer::WhereText(const std::string& Address, int32_t Port) {
  // An empty address means the listener binds every address, e.g. "" and 8080 give "all addresses
  // and port 8080".
  if (Address.empty()) return "all addresses and port " + std::to_string(Port);
  return "address " + Address + " and port " + std::to_string(Port);
}

// Starts the main listener, records the bound port and the start time, and tells the engine. On
// failure it logs and rethrows.
void TDataServer::StartMainServer() {
  std::lock_guard<std::mutex> lock(FMainSection);
  // Does nothing while already running or once Shutdown has begun.
  if (!FStopped.load() || FShutDown.load()) return;
  // A configured port 0 takes a free one: the line then names the port bound.
  if (FMainPort != 0)
    LogEvent(lcInformation, leServerStart, "Starting server on " + WhereText(FMainAddress, FMainPort), TLogClient());
  try {
    // Start returns the port actually bound; with a configured port of 0 this is the free port the
    // system chose.
    FMainBoundPort.store(FMainServer->Start(FMainAddress, FMainPort));
    if (FMainPort == 0)
      LogEvent(lcInformation, leServerStart, "Starting server on " + WhereText(FMainAddress, FMainBoundPort.load()),
               TLogClient());
    // FStopped turns false only after Start succeeded, so a failed start leaves the server stopped
    // and GetUpTime at -1.
    FStartTime.store(AdminLocalNow());
    FStopped.store(false);
    FEngine.ServerStart();
  } catch (const std::exception& e) {
    LogEvent(lcError, leServerStart, "Internal error starting server [" + ExceptionMessage(e) + "]", TLogClient());
    throw;
  }
}

// Does nothing when already stopped, and has no FShutDown check, so Shutdown itself can call it.
void TDataServer::StopMainServer() {
  std::lock_guard<std::mutex> lock(FMainSection);
  if (FStopped.load()) return;
  // Logged while the port is still bound, so GetMainPort names the port in use, not a configured
  // 0.
  LogEvent(lcInformation, leServerStop, "Stopping server on " + WhereText(FMainAddress, GetMainPort()), TLogClient());
  try {
    // FStopped is set before Stop, so GetUpTime reports -1 and StartMainServer may run again once
    // this returns.
    FStopped.store(true);
    FMainServer->Stop();
    FMainBoundPort.store(0);
    FEngine.ServerStop();
  } catch (const std::exception& e) {
    LogEvent(lcError, leServerStop, "Internal error stopping server [" + ExceptionMessage(e) + "]", TLogClient());
    throw;
  }
}

// The admin listener's running state is read from the listener itself rather than from a flag of
// this class.
void TDataServer::StartAdminServer() {
  std::lock_guard<std::mutex> lock(FAdminSection);
  // Refuses to start once Shutdown has begun.
  if (FShutDown.load()) return;
  if (FAdminServer->GetActive()) return;
  if (FAdminPort != 0)
    LogEvent(lcInformation, leServerStart, "Starting admin server on " + WhereText(FAdminAddress, FAdminPort),
             TLogClient());
  try {
    FAdminBoundPort.store(FAdminServer->Start(FAdminAddress, FAdminPort));
    if (FAdminPort == 0)
      LogEvent(lcInformation, leServerStart,
               "Starting admin server on " + WhereText(FAdminAddress, FAdminBoundPort.load()), TLogClient());
  } catch (const std::exception& e) {
    LogEvent(lcError, leServerStart, "Internal error starting admin server [" + ExceptionMessage(e) + "]",
             TLogClient());
    throw;
  }
}

// Has no shutdown check, so Shutdown can stop the admin port after setting its flag.
void TDataServer::StopAdminServer() {
  std::lock_guard<std::mutex> lock(FAdminSection);
  if (!FAdminServer->GetActive()) return;
  LogEvent(lcInformation, leServerStop, "Stopping admin server on " + WhereText(FAdminAddress, GetAdminPort()),
           TLogClient());
  try {
    FAdminServer->Stop();
    FAdminBoundPort.store(0);
  } catch (const std::exception& e) {
    LogEvent(lcError, leServerStop, "Internal error stopping admin server [" + ExceptionMessage(e) + "]",
             TLogClient());
    throw;
  }
}

bool TDataServer::GetAdminActive() const { return FAdminServer->GetActive(); }

// While listening this gives the bound port, otherwise the configured one: configured 0 and bound
// 49152 give 49152, and 0 again after the stop resets the bound port.
int32_t TDataServer::GetMainPort() {
  const int32_t bound = FMainBoundPort.load();
  return bound != 0 ? bound : FMainPort;
}

int32_t TDataServer::GetAdminPort() {
  const int32_t bound = FAdminBoundPort.load();
  return bound != 0 ? bound : FAdminPort;
}

// ---- Status and sessions ----

double TDataServer::GetUTCDateTime() { return AdminUTCNow(); }

// Returns -1 while the main server is stopped, otherwise the seconds since the last successful
// start.
int64_t TDataServer::GetUpTime() {
  if (FStopped.load()) return -1;
  return SecondsDiff(FStartTime.load(), AdminLocalNow());
}

int32_t TDataServer::GetServerSessionCount() { return FSessions->GetServerSessionCount(); }

int32_t TDataServer::GetConnectedServerSessionCount() { return FSessions->GetConnectedServerSessionCount(); }

// Copies the sessions object's record into the public info type. When the sessions object reports
// false, Info is left as it was.
bool TDataServer::GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) {
  TServerSessions::TSessionInfo info;
  if (!FSessions->GetServerSessionInfo(SessionNum, info)) return false;
  Info.SessionID = info.SessionID;
  Info.CreatedOn = info.CreatedOn;
  Info.LastConnectedOn = info.LastConnectedOn;
  Info.UserName = info.UserName;
  Info.UserAddress = info.UserAddress;
  Info.IsEncrypted = info.IsEncrypted;
  Info.LastAddress = info.LastAddress;
  return true;
}

// Form with separate out-parameters, built on the struct form above. On false none of the outputs
// is written.
bool TDataServer::GetServerSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn,
                                       double& lastConnectedOn, std::string& sessionUserName,
                                       std::string& sessionUserAddress, bool& isEncryptedSession,
                                       std::string& lastUserAddress) {
  TServerSessionInfo info;
  if (!GetServerSessionInfo(sessionNum, info)) return false;
  sessionID = info.SessionID;
  createdOn = info.CreatedOn;
  lastConnectedOn = info.LastConnectedOn;
  sessionUserName = info.UserName;
  sessionUserAddress = info.UserAddress;
  isEncryptedSession = info.IsEncrypted;
  lastUserAddress = info.LastAddress;
  return true;
}

bool TDataServer::DisconnectServerSession(int32_t Handle) { return FSessions->DisconnectServerSession(Handle, nullptr); }

bool TDataServer::RemoveServerSession(int32_t Handle) { return FSessions->RemoveServerSession(Handle, nullptr); }

// Seconds become milliseconds in 32 bits, so 65535 gives 65535000 without wrapping.
void TDataServer::SetDeadSessionInterval(uint16_t Seconds) {
  SetDeadSessionTimerInterval(uint32_t{Seconds} * 1000);
}

// Values below one second are raised to 1000 ms, e.g. 0 and 500 both give 1000.
void TDataServer::SetDeadSessionTimerInterval(uint32_t milliseconds) {
  // An interval of 0 would run the check without pause.
  std::lock_guard<std::mutex> lock(FTimerSection);
  // After Shutdown has begun the disabled timer keeps its interval.
  if (FShutDown.load()) return;
  FDeadSessionTimer.SetInterval(std::max<uint32_t>(milliseconds, 1000));
}

uint32_t TDataServer::GetDeadSessionTimerInterval() {
  std::lock_guard<std::mutex> lock(FTimerSection);
  return FDeadSessionTimer.GetInterval();
}

// Body of the dead-session timer callback; the checking itself is done by the sessions object.
void TDataServer::CheckDeadSessions() { FSessions->CheckDeadSessions(); }

// Body of the one-minute timer callback; the scheduled events object decides what is due.
void TDataServer::CheckScheduledEvents() { FEvents->CheckScheduledEvents(); }

// ---- The configuration for the engine object ----

void TDataServer::GetUserList(rtl::TStringList& list) { FConfiguration->GetUserList(list); }
// From here on each administration call of the engine object forwards to the configuration
// unchanged; validation, the result and the change all come from it.
bool TDataServer::GetUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                          bool& isAdministrator, uint16_t& maxConnect) {
  return FConfiguration->GetUser(userName, userPassword, userDescription, isAdministrator, maxConnect);
}
bool TDataServer::AddUser(const std::string& userName, const std::string& userPassword,
                          const std::string& userDescription, bool isAdministrator, uint16_t maxConnect) {
  return FConfiguration->AddUser(userName, userPassword, userDescription, isAdministrator, maxConnect);
}
bool TDataServer::ModifyUser(const std::string& userName, const std::string& userPassword,
                             const std::string& userDescription, bool isAdministrator, uint16_t maxConnect) {
  return FConfiguration->ModifyUser(userName, userPassword, userDescription, isAdministrator, maxConnect);
}
bool TDataServer::ModifyUserPassword(const std::string& userName, const std::string& userPassword) {
  return FConfiguration->ModifyUserPassword(userName, userPassword);
}
bool TDataServer::DeleteUser(const std::string& userName) { return FConfiguration->DeleteUser(userName); }

void TDataServer::GetAllDatabaseList(rtl::TStringList& list) { FConfiguration->GetAllDatabaseList(list); }
bool TDataServer::GetDatabase(const std::string& databaseName, std::string& databaseDescription,
                              std::string& dataPath) {
  return FConfiguration->GetDatabase(databaseName, databaseDescription, dataPath);
}
// directoryError is set by the configuration, which reports there the case of a data path it
// cannot use.
bool TDataServer::AddDatabase(const std::string& databaseName, const std::string& databaseDescription,
                              const std::string& dataPath, bool& directoryError) {
  return FConfiguration->AddDatabase(databaseName, databaseDescription, dataPath, directoryError);
}
bool TDataServer::ModifyDatabase(const std::string& databaseName, const std::string& databaseDescription,
                                 const std::string& dataPath, bool& directoryError) {
  return FConfiguration->ModifyDatabase(databaseName, databaseDescription, dataPath, directoryError);
}
bool TDataServer::DeleteDatabase(const std::string& databaseName) { return FConfiguration->DeleteDatabase(databaseName); }
bool TDataServer::GetDatabaseUserList(const std::string& databaseName, rtl::TStringList& list) {
  return FConfiguration->GetDatabaseUserList(databaseName, list);
}
bool TDataServer::GetDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                  int32_t& userRights) {
  return FConfiguration->GetDatabaseUser(databaseName, authorizedUser, userRights);
}
bool TDataServer::AddDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                  int32_t rightsToAssign) {
  return FConfiguration->AddDatabaseUser(databaseName, authorizedUser, rightsToAssign);
}
bool TDataServer::ModifyDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                     int32_t rightsToAssign) {
  return FConfiguration->ModifyDatabaseUser(databaseName, authorizedUser, rightsToAssign);
}
bool TDataServer::DeleteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser) {
  return FConfiguration->DeleteDatabaseUser(databaseName, authorizedUser);
}

void TDataServer::GetAllProcedureList(rtl::TStringList& list) { FConfiguration->GetAllProcedureList(list); }
bool TDataServer::GetProcedure(const std::string& procedureName, std::string& procedureDescription) {
  return FConfiguration->GetProcedure(procedureName, procedureDescription);
}
bool TDataServer::AddProcedure(const std::string& procedureName, const std::string& procedureDescription) {
  return FConfiguration->AddProcedure(procedureName, procedureDescription);
}
bool TDataServer::ModifyProcedure(const std::string& procedureName, const std::string& procedureDescription) {
  return FConfiguration->ModifyProcedure(procedureName, procedureDescription);
}
bool TDataServer::DeleteProcedure(const std::string& procedureName) {
  return FConfiguration->DeleteProcedure(procedureName);
}
bool TDataServer::GetProcedureUserList(const std::string& procedureName, rtl::TStringList& list) {
  return FConfiguration->GetProcedureUserList(procedureName, list);
}
bool TDataServer::GetProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                   int32_t& userRights) {
  return FConfiguration->GetProcedureUser(procedureName, authorizedUser, userRights);
}
bool TDataServer::AddProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                   int32_t rightsToAssign) {
  return FConfiguration->AddProcedureUser(procedureName, authorizedUser, rightsToAssign);
}
bool TDataServer::ModifyProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                      int32_t rightsToAssign) {
  return FConfiguration->ModifyProcedureUser(procedureName, authorizedUser, rightsToAssign);
}
bool TDataServer::DeleteProcedureUser(const std::string& procedureName, const std::string& authorizedUser) {
  return FConfiguration->DeleteProcedureUser(procedureName, authorizedUser);
}

void TDataServer::GetEventList(rtl::TStringList& list) { FConfiguration->GetEventList(list); }
bool TDataServer::GetEvent(const std::string& eventName, std::string& eventDescription, uint8_t& eventRunType,
                           double& eventStartDate, double& eventEndDate, double& eventStartTime, double& eventEndTime,
                           uint16_t& eventInterval, TConfigDays& eventDays, uint8_t& eventDayOfMonth,
                           uint8_t& eventDayOfWeek, TConfigMonths& eventMonths, double& eventLastRun,
                           bool& eventInProgress) {
  // Outputs are written only when the configuration finds the event; on false they stay as the
  // caller passed them.
  TEventSchedule s;
  TDateTime lastRun = 0;
  bool inProgress = false;
  if (!FConfiguration->GetEvent(eventName, s, lastRun, inProgress)) return false;
  eventDescription = s.Description;
  eventRunType = s.RunType;
  eventStartDate = s.StartDate;
  eventEndDate = s.EndDate;
  eventStartTime = s.StartTime;
  eventEndTime = s.EndTime;
  eventInterval = s.Interval;
  eventDays = s.Days;
  eventDayOfMonth = s.DayOfMonth;
  eventDayOfWeek = s.DayOfWeek;
  eventMonths = s.Months;
  // The last run time and the in-progress flag come from the configuration together with the
  // schedule, next to the stored settings.
  eventLastRun = lastRun;
  eventInProgress = inProgress;
  return true;
}
bool TDataServer::AddEvent(const std::string& eventName, const std::string& eventDescription, uint8_t eventRunType,
                           double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                           uint16_t eventInterval, const TConfigDays& eventDays, uint8_t eventDayOfMonth,
                           uint8_t eventDayOfWeek, const TConfigMonths& eventMonths) {
  // The schedule fields are packed by MakeSchedule, the same way as in ModifyEvent, so both calls
  // hand the configuration one TEventSchedule.
  return FConfiguration->AddEvent(eventName, MakeSchedule(eventDescription, eventRunType, eventStartDate, eventEndDate,
                                                          eventStartTime, eventEndTime, eventInterval, eventDays,
                                                          eventDayOfMonth, eventDayOfWeek, eventMonths));
}
bool TDataServer::ModifyEvent(const std::string& eventName, const std::string& eventDescription, uint8_t eventRunType,
                              double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                              uint16_t eventInterval, const TConfigDays& eventDays, uint8_t eventDayOfMonth,
                              uint8_t eventDayOfWeek, const TConfigMonths& eventMonths) {
  return FConfiguration->ModifyEvent(eventName,
                                     MakeSchedule(eventDescription, eventRunType, eventStartDate, eventEndDate,
                                                  eventStartTime, eventEndTime, eventInterval, eventDays,
                                                  eventDayOfMonth, eventDayOfWeek, eventMonths));
}
bool TDataServer::DeleteEvent(const std::string& eventName) { return FConfiguration->DeleteEvent(eventName); }

// Reads the server settings in one call to the configuration, then spreads them over the
// out-parameters.
void TDataServer::GetServer(bool& denyNewLogins, uint16_t& maxConnect, uint16_t& connectTimeout,
                            uint16_t& deadInterval, uint16_t& deadExpires, uint16_t& maxDead,
                            std::string& tempDirectory, rtl::TStringList& authAddresses,
                            rtl::TStringList& blockAddresses) {
  TServerConfig c;
  FConfiguration->GetServer(c);
  denyNewLogins = c.DenyLogins;
  maxConnect = c.MaxConnections;
  connectTimeout = c.Timeout;
  deadInterval = c.DeadSessionInterval;
  deadExpires = c.DeadSessionExpires;
  maxDead = c.MaxDeadSessions;
  tempDirectory = c.TemporaryDirectory;
  // VectorToList clears each list first, so the caller's lists end up holding only the configured
  // addresses, in their stored order.
  VectorToList(c.AuthorizedAddresses, authAddresses);
  VectorToList(c.BlockedAddresses, blockAddresses);
}

// Builds a TServerConfig from the arguments and hands it over in one call; the address lists are
// copied in their order.
void TDataServer::ModifyServer(bool denyNewLogins, uint16_t maxConnect, uint16_t connectTimeout,
                               uint16_t deadInterval, uint16_t deadExpires, uint16_t maxDead,
                               const std::string& tempDirectory, const rtl::TStringList& authAddresses,
                               const rtl::TStringList& blockAddresses) {
  TServerConfig c;
  c.DenyLogins = denyNewLogins;
  c.MaxConnections = maxConnect;
  c.Timeout = connectTimeout;
  c.DeadSessionInterval = deadInterval;
  c.DeadSessionExpires = deadExpires;
  c.MaxDeadSessions = maxDead;
  c.TemporaryDirectory = tempDirectory;
  c.AuthorizedAddresses = ListToVector(authAddresses);
  c.BlockedAddresses = ListToVector(blockAddresses);
  FConfiguration->ModifyServer(c);
}

// Installs a factory on this engine only, so servers this engine later creates get these options.
void RegisterDataServer(TDataEngine& Engine, const TDataServerOptions& Options) {
  // The lambda captures Options by value, so the caller's object need not outlive this call.
  Engine.SetDataServerFactory([Options](TDataEngine& E, const TServerSettings& Settings) -> std::unique_ptr<IDataServer> {
    return std::make_unique<TDataServer>(E, Settings, Options);
  });
}

namespace {

// Linking the server library gives every server engine of the program its server, with the
// default options, without a call of the program's own.
[[maybe_unused]] const bool gDefaultServerMakerInstalled = [] {
  // Runs during the dynamic initialization of this file, before main. The server is built with
  // TDataServer's default options, because no options argument is passed.
  TDataEngine::SetDefaultDataServerFactory(
      [](TDataEngine& E, const TServerSettings& Settings) -> std::unique_ptr<IDataServer> {
        return std::make_unique<TDataServer>(E, Settings);
      });
  // The value only gives the lambda something to initialize; nothing reads it.
  return true;
}();

}  // namespace

}  // namespace trelsa

// Named by the library's link options, so that the linker takes this file, and with it the
// default maker above, into every program that links the library, even one that calls nothing
// of it.
extern "C" void trelsa_server_link_anchor() {}

// The database server as the engine object sees it: the administration of a server engine goes
// through this interface, which the server layer implements (its configuration and its listeners),
// and the parameters of server procedures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/compress.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

class IEngineSession;

// The 7 weekdays and 12 months of a scheduled event's schedule.
using TConfigDays = std::array<bool, 7>;
using TConfigMonths = std::array<bool, 12>;

// The server object of a server engine: its configuration (users, databases, procedures, events,
// settings) and its listeners and sessions. Lookups and changes answer false when refused; the
// defaults answer as a server with an empty configuration that refuses every change.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class IDataServer {
 public:
  virtual ~IDataServer() = default;

  // The server's name: the remote name of administration errors.
  virtual std::string GetName() const { return std::string(); }

  // Users.
  virtual void GetUserList(rtl::TStringList& list) {}
  virtual bool GetUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                       bool& isAdministrator, uint16_t& maxConnect) { return false; }
  virtual bool AddUser(const std::string& userName, const std::string& userPassword,
                       const std::string& userDescription, bool isAdministrator, uint16_t maxConnect) { return false; }
  virtual bool ModifyUser(const std::string& userName, const std::string& userPassword,
                          const std::string& userDescription, bool isAdministrator, uint16_t maxConnect) { return false; }
  virtual bool ModifyUserPassword(const std::string& userName, const std::string& userPassword) { return false; }
  virtual bool DeleteUser(const std::string& userName) { return false; }

  // Databases and their users.
  virtual void GetAllDatabaseList(rtl::TStringList& list) {}
  virtual bool GetDatabase(const std::string& databaseName, std::string& databaseDescription,
                           std::string& dataPath) { return false; }
  virtual bool AddDatabase(const std::string& databaseName, const std::string& databaseDescription,
                           const std::string& dataPath, bool& directoryError) { return false; }
  virtual bool ModifyDatabase(const std::string& databaseName, const std::string& databaseDescription,
                              const std::string& dataPath, bool& directoryError) { return false; }
  virtual bool DeleteDatabase(const std::string& databaseName) { return false; }
  virtual bool GetDatabaseUserList(const std::string& databaseName, rtl::TStringList& list) { return false; }
  virtual bool GetDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                               int32_t& userRights) { return false; }
  virtual bool AddDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                               int32_t rightsToAssign) { return false; }
  virtual bool ModifyDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                  int32_t rightsToAssign) { return false; }
  virtual bool DeleteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser) { return false; }

  // Procedures and their users.
  virtual void GetAllProcedureList(rtl::TStringList& list) {}
  virtual bool GetProcedure(const std::string& procedureName, std::string& procedureDescription) { return false; }
  virtual bool AddProcedure(const std::string& procedureName, const std::string& procedureDescription) { return false; }
  virtual bool ModifyProcedure(const std::string& procedureName, const std::string& procedureDescription) { return false; }
  virtual bool DeleteProcedure(const std::string& procedureName) { return false; }
  virtual bool GetProcedureUserList(const std::string& procedureName, rtl::TStringList& list) { return false; }
  virtual bool GetProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                int32_t& userRights) { return false; }
  virtual bool AddProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                int32_t rightsToAssign) { return false; }
  virtual bool ModifyProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                   int32_t rightsToAssign) { return false; }
  virtual bool DeleteProcedureUser(const std::string& procedureName, const std::string& authorizedUser) { return false; }

  // Scheduled events.
  virtual void GetEventList(rtl::TStringList& list) {}
  virtual bool GetEvent(const std::string& eventName, std::string& eventDescription, uint8_t& eventRunType,
                        double& eventStartDate, double& eventEndDate, double& eventStartTime, double& eventEndTime,
                        uint16_t& eventInterval, TConfigDays& eventDays, uint8_t& eventDayOfMonth,
                        uint8_t& eventDayOfWeek, TConfigMonths& eventMonths, double& eventLastRun,
                        bool& eventInProgress) { return false; }
  virtual bool AddEvent(const std::string& eventName, const std::string& eventDescription, uint8_t eventRunType,
                        double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                        uint16_t eventInterval, const TConfigDays& eventDays, uint8_t eventDayOfMonth,
                        uint8_t eventDayOfWeek, const TConfigMonths& eventMonths) { return false; }
  virtual bool ModifyEvent(const std::string& eventName, const std::string& eventDescription, uint8_t eventRunType,
                           double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                           uint16_t eventInterval, const TConfigDays& eventDays, uint8_t eventDayOfMonth,
                           uint8_t eventDayOfWeek, const TConfigMonths& eventMonths) { return false; }
  virtual bool DeleteEvent(const std::string& eventName) { return false; }

  // Server settings (seconds); ModifyServer writes the configuration file.
  virtual void GetServer(bool& denyNewLogins, uint16_t& maxConnect, uint16_t& connectTimeout, uint16_t& deadInterval,
                         uint16_t& deadExpires, uint16_t& maxDead, std::string& tempDirectory,
                         rtl::TStringList& authAddresses, rtl::TStringList& blockAddresses) {}
  virtual void ModifyServer(bool denyNewLogins, uint16_t maxConnect, uint16_t connectTimeout, uint16_t deadInterval,
                            uint16_t deadExpires, uint16_t maxDead, const std::string& tempDirectory,
                            const rtl::TStringList& authAddresses, const rtl::TStringList& blockAddresses) {}
  // The interval of the timer that looks for dead sessions.
  virtual void SetDeadSessionTimerInterval(uint32_t milliseconds) {}

  // Listeners, statistics and sessions.
  virtual void StartAdminServer() {}
  virtual void StopAdminServer() {}
  virtual void StartMainServer() {}
  virtual void StopMainServer() {}
  virtual double GetUTCDateTime() { return 0; }
  virtual int64_t GetUpTime() { return 0; }
  virtual double GetMemoryUsage() { return 0; }
  virtual int32_t GetServerSessionCount() { return 0; }
  virtual int32_t GetConnectedServerSessionCount() { return 0; }
  virtual bool GetServerSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn,
                                    double& lastConnectedOn, std::string& sessionUserName,
                                    std::string& sessionUserAddress, bool& isEncryptedSession,
                                    std::string& lastUserAddress) { return false; }
  virtual bool DisconnectServerSession(int32_t handle) { return false; }
  virtual bool RemoveServerSession(int32_t handle) { return false; }
};
#pragma GCC diagnostic pop

// Length of one parameter definition: a field definition record of the table format.
constexpr size_t ProcedureDefinitionSize = 768;
// Most parameters a procedure call carries either way.
constexpr int32_t MaxProcedureParams = 1024;

// The parameters of a server procedure as they travel: one definition record per parameter and
// one value buffer in which each parameter has, at its definition's offset, a null-flag byte and
// its value. A BLOB parameter's value is its length (4 bytes) and a slot of 4 bytes that holds 0;
// its bytes are the next entry of BlobBuffers.
struct TProcedureParams {
  std::vector<std::array<uint8_t, ProcedureDefinitionSize>> Definitions;
  TByteBuffer Values;
  std::vector<TByteBuffer> BlobBuffers;

  size_t Count() const { return Definitions.size(); }
  void Clear() {
    Definitions.clear();
    Values.clear();
    BlobBuffers.clear();
  }
};

// What the ServerProcedure hook receives: the name and parameters of the call and the results to
// fill (empty on entry).
struct TServerProcedureArgs {
  std::string ProcedureName;
  const TProcedureParams* Params = nullptr;
  TProcedureParams* Results = nullptr;
};

}  // namespace trelsa

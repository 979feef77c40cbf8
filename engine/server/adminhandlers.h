// The administration requests of the database server (users, databases, procedures and their
// rights, scheduled events, server settings, the log, the listeners and the main-port sessions):
// one handler per request code, reading the request's items and writing the reply's. The
// administration port answers them all; the main port answers its share (840, 900, 901, 990,
// 1090, 1100, 1240, 1250) through the same handlers, by its own rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/remote/remoterequest.h"
#include "engine/foundation/hooks.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

class TConfiguration;
class TDataEngine;

// One main-port session as request 1210 describes it.
struct TServerSessionInfo {
  int32_t SessionID = 0;
  rtl::TDateTime CreatedOn = 0;
  rtl::TDateTime LastConnectedOn = 0;
  std::string UserName;
  std::string UserAddress;
  bool IsEncrypted = false;
  std::string LastAddress;
};

// What the administration requests need of the server object.
class IAdminRequestServer {
 public:
  virtual ~IAdminRequestServer() = default;
  virtual TDataEngine& GetEngine() = 0;
  virtual TConfiguration& GetConfiguration() = 0;
  virtual std::string GetServerName() = 0;
  virtual std::string GetServerDescription() = 0;
  // The main listener; failures are logged by the server and raised.
  virtual void StartMainServer() = 0;
  virtual void StopMainServer() = 0;
  // Whole seconds since the main listener started; -1 while it is stopped.
  virtual int64_t GetUpTime() = 0;
  // Ports answer the bound port while listening (a configured 0 picks a free one).
  virtual int32_t GetMainPort() = 0;
  virtual int32_t GetAdminPort() = 0;
  virtual std::string GetMainAddress() = 0;
  virtual std::string GetAdminAddress() = 0;
  virtual int32_t GetMainThreadCacheSize() = 0;
  virtual int32_t GetAdminThreadCacheSize() = 0;
  virtual int32_t GetServerSessionCount() = 0;
  virtual int32_t GetConnectedServerSessionCount() = 0;
  // The SessionNum-th main-port session, counted from 1 in handle order.
  virtual bool GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) = 0;
  // A main-port session's connection is ended (it may stay, dead) or the session removed; a
  // request it runs is cut off first. False for an unknown handle or another kind of session.
  virtual bool DisconnectServerSession(int32_t Handle) = 0;
  virtual bool RemoveServerSession(int32_t Handle) = 0;
  virtual int32_t GetLogCount() = 0;
  virtual TDataLogRecord GetLogRecord(int32_t Number) = 0;
  // The dead-session check runs every so many seconds from now on.
  virtual void SetDeadSessionInterval(uint16_t Seconds) = 0;
};

enum class TRequestPort : uint8_t { Main, Admin };

// The request being served.
struct TAdminRequest {
  IAdminRequestServer& Server;
  TUnpackBuffer& Items;
  // Starts the success reply (result code 0) and gives its packer.
  std::function<TPackBuffer&()> BeginReply;
  // The session's logged-in user.
  std::string UserName;
  TRequestPort Port = TRequestPort::Admin;
  // The client's version (x 10,000), from its connect or reconnect.
  int64_t ClientVersion = 0;
};

// The requests of the main port that these handlers answer.
bool IsMainPortAdminRequest(uint16_t RequestCode);
// Serves the request: reads every item, carries out the operation and builds the success reply;
// a refusal raises the engine error of the case (11290 to 11307) with the names as context. False,
// with nothing read or written, for a code that this port does not answer here.
bool HandleAdminRequest(uint16_t RequestCode, TAdminRequest& Request);

// Versions (x 10,000) from which a client sends and reads the users' connection limits.
constexpr int64_t AdminClientUserLimitVersion = 40900;
// Connection limit of a user added by a client that cannot send one.
constexpr uint16_t DefaultUserConnectionLimit = 100;
// The shortest connection time-out that request 1050 stores, in seconds.
constexpr uint16_t MinConnectionTimeout = 60;

// Local and UTC date and time now.
rtl::TDateTime AdminLocalNow();
rtl::TDateTime AdminUTCNow();

}  // namespace trelsa

// One engine session: its settings, the database directories it has open (one object per path or
// name, with a use count), its passwords, its callbacks and the session lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/tables/callbackobject.h"
#include "engine/core/tables/sessionpasswords.h"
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
  void SetPing(bool value) { FPing = value; }
  uint16_t GetPingInterval() const { return FPingInterval; }
  void SetPingInterval(uint16_t value) { FPingInterval = value; }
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
  void EndRemoteRequest() { FSessionLock.unlock(); }

  // Raised by the remote forms of the operations while this session has no connection to a server.
  [[noreturn]] void RaiseRemoteUnavailable() const;

  // The components' wrapper of this session; freed first when the session goes.
  ICallbackObject* GetCallbackSessionObject() const { return FCallbackSessionObject.get(); }
  void SetCallbackSessionObject(std::unique_ptr<ICallbackObject> value) { FCallbackSessionObject = std::move(value); }

 private:
  TDataDirectory* NewDataDirectory(const std::string& name, const std::string& path, bool keepSharedTablesOpen);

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
  TCallbackPair<pLoginCallback> FLogin;
  TCallbackPair<pTimeoutCallback> FTimeout;
  TCallbackPair<pSendReceiveCallback> FSend;
  TCallbackPair<pSendReceiveCallback> FReceive;
  TCallbackPair<pReconnectCallback> FReconnect;
  TCallbackPair<pGetPathCallback> FGetPath;
  TCallbackPair<pGetRightsCallback> FGetRights;
  TCallbackPair<pCheckRightsCallback> FCheckRights;
  TCallbackPair<pPasswordCallback> FPasswordCB;
  TCallbackPair<pPasswordCallback> FSavePassword;
  TCallbackPair<pProcedureProgressCallback> FProcedureProgress;
  int32_t FSessionLastAutoInc = 0;
  // Last, so that it goes first: the wrapper may still look at the session and its directories.
  std::unique_ptr<ICallbackObject> FCallbackSessionObject;
};

// Registers the core's session maker with the engine, so that StartDataSession makes TDataSession.
void RegisterDataSessionFactory(TDataEngine& engine);

}  // namespace trelsa

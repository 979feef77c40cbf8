// The session component: one core session from activation to deactivation, its settings pushed in
// a fixed order, automatic names, the password hook and the password list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/engineinstance.h"
#include "engine/core/tables/session.h"
#include "platform/db/db.h"

namespace trelsa::components {

enum TSessionType : uint8_t { stLocal = 0, stRemote = 1 };

class TTRELSADatabase;

class TTRELSASession : public rtl::TComponent, public db::IDBSession {
 public:
  using TPasswordEvent = std::function<void(TTRELSASession* Sender, bool& Continue)>;
  using TSessionNotify = std::function<void(TTRELSASession* Sender)>;

  explicit TTRELSASession(rtl::TComponent* AOwner);
  ~TTRELSASession() override;

  bool GetActive() const { return FHandle != nullptr; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // Reading the handle activates an inactive session.
  TDataSession* GetHandle();
  bool GetAcquiredHandle() const { return FAcquiredHandle; }
  bool GetDefault() const { return FDefault; }
  void SetDefaultFlag(bool Value) { FDefault = Value; }
  // Wraps a core session this component does not own (trigger and error events).
  void AcquireHandle(TDataSession* CoreSession);

  const std::string& GetSessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool GetAutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  int32_t GetSessionNumber() const { return FSessionNumber; }
  void SetName(const std::string& NewName) override;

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
  const std::string& GetRemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const std::string& Value);
  int32_t GetRemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t Value);
  uint16_t GetRemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(uint16_t Value);
  uint16_t GetRemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(uint16_t Value);
  std::string GetEngineVersion() const { return EngineVersionText; }

  // IDBSession: each requires an active session.
  void AddPassword(const std::string& Password) override;
  void RemovePassword(const std::string& Password) override;
  void RemoveAllPasswords() override;
  // The answer to the core session's password hook: True when passwords were added.
  bool GetPassword();

  // Bound databases, in registration order.
  void AddDatabase(TTRELSADatabase* Database);
  void RemoveDatabase(TTRELSADatabase* Database);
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

  TSessionNotify OnStartup, OnShutdown;
  TPasswordEvent OnPassword;

 protected:
  void Loaded() override;

 private:
  void CheckInactive() const;
  void CheckActive() const;
  void ActivateSession(bool Value);
  void UpdateAutoSessionName();
  void CheckAutoSessions(rtl::TComponent* AOwner, bool Exclusive) const;

  TTRELSADatabase* FindDatabaseBy(const std::string& DatabaseName, bool SkipEmpty) const;

  TDataSession* FHandle = nullptr;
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
  std::string FRemoteAddress = "127.0.0.1";
  int32_t FRemotePort = 12005;
  uint16_t FRemoteTimeout = 300;
  uint16_t FRemotePingInterval = 60;
};

}  // namespace trelsa::components

// The database component: names one database of a session and holds its core directory open;
// starts, commits and rolls back its transactions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/tables/datadirectory.h"
#include "platform/db/dataset.h"
#include "platform/db/db.h"

namespace trelsa::components {

class TTRELSASession;
class TTRELSAQuery;
class TTRELSAParams;

class TTRELSADatabase : public db::TCustomConnection {
 public:
  using TDatabaseNotify = std::function<void(TTRELSADatabase* Sender)>;
  using TSteppedProgressEvent =
      std::function<void(TTRELSADatabase* Sender, const std::string& Step, uint16_t PercentDone)>;
  using TLogEvent = std::function<void(TTRELSADatabase* Sender, const std::string& LogMessage)>;

  explicit TTRELSADatabase(rtl::TComponent* AOwner);
  ~TTRELSADatabase() override;

  TDataDirectory* GetHandle() const { return FHandle; }
  TTRELSASession* GetSession() const { return FSession; }
  bool GetInTransaction() const { return FHandle != nullptr && FHandle->GetInTransaction(); }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool GetAcquiredHandle() const { return FAcquiredHandle; }
  int32_t GetRefCount() const { return FRefCount; }
  void SetRefCount(int32_t Value) { FRefCount = Value; }

  const std::string& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  const std::string& GetDirectory() const { return FDirectory; }
  void SetDirectory(const std::string& Value);
  const std::string& GetRemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const std::string& Value);
  bool GetKeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  bool GetKeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value);
  const std::string& GetSessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  std::string GetEngineVersion() const;

  virtual void StartTransaction(const rtl::TStringList* Tables = nullptr);
  virtual void Commit(bool ForceFlush = false);
  virtual void Rollback();
  void CloseDataSets();
  // Runs SQL (with Params, through Query when given, else a query of its own) and gives the number
  // of rows it affected.
  int32_t Execute(const std::string& SQL, const TTRELSAParams* Params = nullptr, TTRELSAQuery* Query = nullptr);
  // Backups of the database's tables (all of them for an empty list); failures answer False after
  // a log line. The progress and log events report while assigned.
  bool Backup(const std::string& BackupName, const std::string& BackupDescription, uint8_t Compression,
              const std::vector<std::string>& BackupTables);
  bool BackupInfo(const std::string& BackupName, std::string& BackupDescription, double& BackupDateTime,
                  std::vector<std::string>& BackupTables);
  bool Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables);
  // "Database name '%s' already exists" when another database of the session in use or permanent
  // has the name; a temporary one nobody uses is freed instead.
  void ValidateName(const std::string& Name);
  // Rebinds to the session named by SessionName; Required raises for an unknown name and activates.
  void UpdateSession(bool Required);
  // Wraps a directory this component did not open (trigger and error events).
  void AcquireHandle(TDataDirectory* Directory);
  // The session's bookkeeping: bound to Session with no checks and nothing opened; the sessions'
  // lists of their databases follow, so that neither keeps a database the other now holds.
  void SetSessionDirect(TTRELSASession* Session);
  // The bound session is being freed: close, and rebind to the default session unless it is the
  // one going (then the component stays unbound until it is freed).
  void SessionGoing(TTRELSASession* Session);

  TDatabaseNotify OnStartTransaction, OnCommit, OnRollback;
  TSteppedProgressEvent OnBackupProgress, OnRestoreProgress;
  TLogEvent OnBackupLog, OnRestoreLog;
  // The component's own BeforeConnect, raised inside DoConnect.
  TDatabaseNotify BeforeConnectEvent;

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnectedState() override { return FHandle != nullptr; }
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;
  void Loaded() override;

 private:
  void CheckInactive() const;
  void CheckActive() const;
  void BindTo(TTRELSASession* Session);

  bool FKeepConnection = true;
  bool FKeepTablesOpen = false;
  bool FTemporary = false;
  int32_t FRefCount = 0;
  bool FAcquiredHandle = false;
  TDataDirectory* FHandle = nullptr;
  TTRELSASession* FSession = nullptr;
  std::string FSessionName, FDatabaseName, FDirectory, FRemoteDatabase;
};

}  // namespace trelsa::components

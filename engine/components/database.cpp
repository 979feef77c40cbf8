// The database component.
#include "engine/components/database.h"

#include <algorithm>
#include <memory>

#include "engine/components/engineinstance.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/strutils.h"

namespace trelsa::components {

namespace {
constexpr const char* kDatabaseOpen = "Cannot perform this operation on an open database";
constexpr const char* kDatabaseClosed = "Cannot perform this operation on a closed database";

// Trailing delimiters go, but a lone "/" (the root) stays what it is.
std::string StripTrailingKeepRoot(const std::string& Path) {
  // For "/", stripping leaves empty text from non-empty input, so "/" is returned. An empty path
  // stays empty, and "/data/" loses its trailing delimiter.
  std::string s = StripTrailingDelimiters(Path);
  return s.empty() && !Path.empty() ? std::string("/") : s;
}
}  // namespace

// A session owner becomes the database's session; any other owner or none gives the default
// session. With no session at all, construction fails.
TTRELSADatabase::TTRELSADatabase(rtl::TComponent* AOwner) : db::TCustomConnection(nullptr) {
  auto* owner = dynamic_cast<TTRELSASession*>(AOwner);
  FSession = owner != nullptr ? owner : GetDefaultSession();
  if (FSession == nullptr) db::DatabaseError("Session name '' is not valid");
  FSessionName = FSession->GetSessionName();
  // The database is registered with its session before joining its owner. If the insert throws,
  // the registration is undone so the session keeps no pointer to a half-built object.
  FSession->AddDatabase(this);
  // Joins its owner as a whole database, so that an automatically named session there binds it.
  if (AOwner != nullptr) {
    try {
      AOwner->InsertComponent(this);
    } catch (...) {
      FSession->RemoveDatabase(this);
      throw;
    }
  }
}

void TTRELSADatabase::SetSessionDirect(TTRELSASession* Session) {
  if (Session == nullptr || Session == FSession) return;
  BindTo(Session);
  FSessionName = Session->GetSessionName();
}

// Errors from closing are swallowed, and the database always unregisters from its session.
TTRELSADatabase::~TTRELSADatabase() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // The directory's close failed; the component goes anyway.
  }
  if (FSession != nullptr) FSession->RemoveDatabase(this);
}

std::string TTRELSADatabase::GetEngineVersion() const { return EngineVersionText; }

void TTRELSADatabase::CheckInactive() const {
  if (FHandle != nullptr) db::DatabaseError(kDatabaseOpen);
}

void TTRELSADatabase::CheckActive() const {
  if (FHandle == nullptr) db::DatabaseError(kDatabaseClosed);
}

void TTRELSADatabase::SetDatabaseName(const std::string& Value) {
  std::string v = NormalizePathDelimiters(Value);
  // While the component is being streamed in, the value is stored unchecked. Outside streaming, an
  // unchanged value is accepted even while open.
  if (HasState(rtl::csReading)) {
    FDatabaseName = v;
    return;
  }
  if (v == FDatabaseName) return;
  CheckInactive();
  // Only a temporary database may carry path information in its name. ValidateName may then delete
  // an idle temporary database of the same name.
  if (!FTemporary && HasPathInfo(v)) db::DatabaseErrorFmt("Database name '%s' is not valid", {v});
  ValidateName(v);
  FDatabaseName = v;
}

void TTRELSADatabase::SetDirectory(const std::string& Value) {
  std::string v = NormalizePathDelimiters(Value);
  if (HasState(rtl::csReading)) {
    FDirectory = v;
    return;
  }
  if (v == FDirectory) return;
  CheckInactive();
  // Outside streaming, trailing delimiters are removed, but a root "/" is kept.
  FDirectory = StripTrailingKeepRoot(v);
}

void TTRELSADatabase::SetRemoteDatabase(const std::string& Value) {
  std::string v = NormalizePathDelimiters(Value);
  // Delimiters are stripped, and the open state is checked, only outside streaming.
  if (!HasState(rtl::csReading)) v = StripDelimiters(v);
  if (v == FRemoteDatabase) return;
  if (!HasState(rtl::csReading)) CheckInactive();
  FRemoteDatabase = v;
}

void TTRELSADatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  // Turning KeepConnection off closes the database at once when no client holds it.
  if (!Value && FRefCount == 0) Close();
}

void TTRELSADatabase::SetKeepTablesOpen(bool Value) {
  // Refused while open even when unchanged: the directory took the value when it was opened.
  CheckInactive();
  FKeepTablesOpen = Value;
}

void TTRELSADatabase::SetSessionName(const std::string& Value) {
  if (HasState(rtl::csReading)) {
    FSessionName = Value;
    return;
  }
  if (Value == FSessionName) return;
  CheckInactive();
  FSessionName = Value;
  // The database rebinds only if a session of the new name exists. Otherwise it stays with its
  // current session.
  UpdateSession(false);
}

// Session must not be null. The database leaves its old session before joining the new one, so it
// is never registered in two sessions.
void TTRELSADatabase::BindTo(TTRELSASession* Session) {
  if (FSession != nullptr) FSession->RemoveDatabase(this);
  FSession = Session;
  FSession->AddDatabase(this);
}

void TTRELSADatabase::UpdateSession(bool Required) {
  if (HasState(rtl::csDestroying)) return;
  TTRELSAEngineInstance* inst = GetEngineInstance();
  // With Required, the session is fetched through GetSessionByName. Otherwise FindSession may
  // return nullptr, and then the current binding is kept.
  TTRELSASession* s = Required ? inst->GetSessionByName(FSessionName) : inst->FindSession(FSessionName);
  if (s != nullptr && s != FSession) BindTo(s);
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    // A name that collides in the new session is cleared before the error propagates.
    FDatabaseName.clear();
    throw;
  }
  // Connecting needs a running session, so a required session is activated.
  if (Required) FSession->SetActive(true);
}

void TTRELSADatabase::ValidateName(const std::string& Name) {
  if (Name.empty() || FSession == nullptr) return;
  TTRELSADatabase* other = FSession->FindDatabase(Name);
  if (other == nullptr || other == this) return;
  // An idle temporary database of the same name is deleted to make room. Any other duplicate is an
  // error.
  if (!other->FTemporary || other->FRefCount > 0) db::DatabaseErrorFmt("Database name '%s' already exists", {Name});
  delete other;
}

void TTRELSADatabase::DoConnect() {
  if (FHandle != nullptr) return;
  if (BeforeConnectEvent) BeforeConnectEvent(this);
  if (FDatabaseName.empty() && !FTemporary) db::DatabaseError("Database name is missing");
  UpdateSession(true);
  TDataSession* core = FSession->GetHandle();
  // A remote session opens by FRemoteDatabase alone. A memory directory takes its path from the
  // session. Otherwise the name and FDirectory are used.
  if (core->GetIsRemote()) {
    FHandle = core->OpenDataDirectory(FRemoteDatabase, std::string(), FKeepTablesOpen, false, false);
  } else if (IsMemoryDirectory(FDatabaseName)) {
    std::string name = StripDelimiters(FDatabaseName);
    std::string path;
    core->DoGetPath(name, path);
    FHandle = core->OpenDataDirectory(name, path, FKeepTablesOpen, false, false);
  } else {
    FHandle = core->OpenDataDirectory(StripDelimiters(FDatabaseName), FDirectory, FKeepTablesOpen, false, false);
  }
  // The handle was opened here, so disconnecting closes it.
  FAcquiredHandle = false;
}

void TTRELSADatabase::DoDisconnect() {
  if (FHandle == nullptr) return;
  // Datasets are closed before the handle goes. An acquired handle is only dropped, never closed
  // here.
  CloseDataSets();
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
  } else if (FSession != nullptr && FSession->GetActive()) {
    TDataDirectory* dir = FHandle;
    // The handle is cleared before CloseDataDirectory, so the database counts as closed even if
    // that call throws.
    FHandle = nullptr;
    FRefCount = 0;
    FSession->GetHandle()->CloseDataDirectory(dir, false);
    return;
  }
  FHandle = nullptr;
  FRefCount = 0;
}

void TTRELSADatabase::CloseDataSets() {
  // Datasets are closed from the last registered to the first.
  while (GetDataSetCount() > 0) {
    db::TDataSet* last = GetDataSet(GetDataSetCount() - 1);
    last->Close();
    // A dataset that stays registered after closing would make this loop endless.
    if (GetDataSetCount() > 0 && GetDataSet(GetDataSetCount() - 1) == last) UnRegisterClient(last);
  }
}

// The database adopts a directory opened elsewhere and takes its name and directory from it.
// DoDisconnect will not close it.
void TTRELSADatabase::AcquireHandle(TDataDirectory* Directory) {
  FHandle = Directory;
  FAcquiredHandle = true;
  FDatabaseName = Directory->GetName();
  FDirectory = Directory->GetDirectory();
}

void TTRELSADatabase::StartTransaction(const rtl::TStringList* Tables) {
  CheckActive();
  if (FHandle->GetInTransaction()) db::DatabaseErrorFmt("Database '%s' already has an active transaction", {FDatabaseName});
  if (OnStartTransaction) OnStartTransaction(this);
  // An empty table list is passed as nullptr, the same as no list.
  FHandle->StartTransaction(false, Tables != nullptr && Tables->Count() > 0 ? Tables : nullptr);
}

void TTRELSADatabase::Commit(bool ForceFlush) {
  CheckActive();
  if (!FHandle->GetInTransaction()) db::DatabaseErrorFmt("Database '%s' has no active transaction", {FDatabaseName});
  FHandle->CommitTransaction(ForceFlush, true, false);
  // OnCommit runs only after the commit succeeds. OnRollback below follows the same order.
  if (OnCommit) OnCommit(this);
}

void TTRELSADatabase::Rollback() {
  CheckActive();
  if (!FHandle->GetInTransaction()) db::DatabaseErrorFmt("Database '%s' has no active transaction", {FDatabaseName});
  FHandle->RollbackTransaction(false);
  if (OnRollback) OnRollback(this);
}

void TTRELSADatabase::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  db::TCustomConnection::Notification(AComponent, Operation);
}

void TTRELSADatabase::SessionGoing(TTRELSASession* Session) {
  // Only the database's own session matters. If the going session was the default, the database is
  // left without a session.
  if (Session != FSession) return;
  Close();
  FSession = nullptr;
  TTRELSASession* def = GetDefaultSession();
  if (def != nullptr && def != Session) {
    // Rebound to the default session, as an empty session name means.
    FSessionName.clear();
    BindTo(def);
  }
}

void TTRELSADatabase::Loaded() {
  // The streamed Connected value is read before the base Loaded. A database that connects binds
  // through DoConnect. Otherwise it binds by name here without activating the session.
  bool connecting = GetStreamedConnected();
  db::TCustomConnection::Loaded();
  if (!connecting) UpdateSession(false);
}

}  // namespace trelsa::components

namespace trelsa::components {

// ---- Statements, backup and restore ----

int32_t TTRELSADatabase::Execute(const std::string& SQL, const TTRELSAParams* Params, TTRELSAQuery* Query) {
  // The database is opened first. Without a query, a temporary one is made and destroyed on
  // return.
  Open();
  std::unique_ptr<TTRELSAQuery> own;
  if (Query == nullptr) {
    own = std::make_unique<TTRELSAQuery>(nullptr);
    Query = own.get();
  }
  Query->Close();
  Query->SetSessionName(GetSessionName());
  Query->SetDatabaseName(GetDatabaseName());
  Query->SetSQL(SQL);
  // Without Params, the query's parameters are not assigned here.
  if (Params != nullptr) Query->GetParams().Assign(*Params);
  Query->ExecSQL();
  return Query->GetRowsAffected();
}

namespace {

// The directory's job callbacks go to a database's events; taken back on every way out.
class TDirectoryEvents {
 public:
  TDirectoryEvents(TDataDirectory& Directory, TTRELSADatabase& Database,
                   TTRELSADatabase::TSteppedProgressEvent& Progress, TTRELSADatabase::TLogEvent& Log)
      : FDirectory(Directory), FDatabase(Database), FProgress(Progress), FLog(Log) {
    // A callback is registered only for an assigned event. References to the events are kept, not
    // copies.
    FDirectory.SetSteppedProgressCallback(this, FProgress ? &ProgressHandler : nullptr);
    FDirectory.SetLogCallback(this, FLog ? &LogHandler : nullptr);
  }
  // Both callbacks are cleared when the object goes out of scope, including when the directory
  // call throws.
  ~TDirectoryEvents() {
    FDirectory.SetSteppedProgressCallback(nullptr, nullptr);
    FDirectory.SetLogCallback(nullptr, nullptr);
  }
  TDirectoryEvents(const TDirectoryEvents&) = delete;
  TDirectoryEvents& operator=(const TDirectoryEvents&) = delete;

 private:
  static void ProgressHandler(void* ClientData, const std::string& Step, uint16_t PercentDone) {
    auto* self = static_cast<TDirectoryEvents*>(ClientData);
    if (self->FProgress) self->FProgress(&self->FDatabase, Step, PercentDone);
  }
  static void LogHandler(void* ClientData, const std::string& LogMessage) {
    auto* self = static_cast<TDirectoryEvents*>(ClientData);
    if (self->FLog) self->FLog(&self->FDatabase, LogMessage);
  }

  TDataDirectory& FDirectory;
  TTRELSADatabase& FDatabase;
  TTRELSADatabase::TSteppedProgressEvent& FProgress;
  TTRELSADatabase::TLogEvent& FLog;
};

}  // namespace

bool TTRELSADatabase::Backup(const std::string& BackupName, const std::string& BackupDescription, uint8_t Compression,
                             const std::vector<std::string>& BackupTables) {
  CheckActive();
  TDirectoryEvents events(*FHandle, *this, OnBackupProgress, OnBackupLog);
  // The events stay connected for the whole call. The two flags tell the directory whether
  // progress and log messages are wanted.
  return FHandle->Backup(BackupName, BackupDescription, Compression, BackupTables,
                         static_cast<bool>(OnBackupProgress), static_cast<bool>(OnBackupLog));
}

bool TTRELSADatabase::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                 double& BackupDateTime, std::vector<std::string>& BackupTables) {
  CheckActive();
  // BackupInfo only reads, so no events are connected.
  return FHandle->BackupInfo(BackupName, BackupDescription, BackupDateTime, BackupTables);
}

bool TTRELSADatabase::Restore(const std::string& BackupName, const std::vector<std::string>& BackupTables) {
  CheckActive();
  // Restore uses its own progress and log events, connected only for this call.
  TDirectoryEvents events(*FHandle, *this, OnRestoreProgress, OnRestoreLog);
  return FHandle->Restore(BackupName, BackupTables, static_cast<bool>(OnRestoreProgress),
                          static_cast<bool>(OnRestoreLog));
}

}  // namespace trelsa::components

// The session component.
#include "engine/components/session.h"

#include "engine/components/components_internal.h"
#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"

#include <algorithm>
#include <memory>

#include "engine/foundation/charcase.h"
#include "engine/foundation/oslayer.h"

namespace trelsa::components {

namespace {
constexpr const char* kSessionInactive = "Cannot perform this operation on an inactive session";

// C-style password callback: ClientData is the session that was registered with
// SetPasswordCallback, and the call is forwarded to its GetPassword.
bool PasswordHook(void* ClientData) {
  return static_cast<TTRELSASession*>(ClientData)->GetPassword();
}
}  // namespace

// The base starts with no owner, so the auto-session check runs against the owner's existing
// components and can throw before this session is inserted or registered with the engine.
TTRELSASession::TTRELSASession(rtl::TComponent* AOwner) : rtl::TComponent(nullptr) {
  CheckAutoSessions(AOwner, false);
  if (AOwner != nullptr) AOwner->InsertComponent(this);
  FPrivateDir = GetTempDirectoryPath();
  GetEngineInstance()->AddSession(this);
}

TTRELSASession::~TTRELSASession() {
  try {
    SetActive(false);
  } catch (...) {
    // Destruction goes on; the core session has been closed by the deactivation's own cleanup.
  }
  // Databases this session owns go now, while it is whole; the others are told it goes.
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TTRELSADatabase* d = FDatabases[i];
    if (d->GetOwner() == this) {
      delete d;
    } else {
      d->SessionGoing(this);
    }
  }
  FDatabases.clear();
  if (FAutoSessionName) GetEngineInstance()->FreeSessionNumber(FSessionNumber);
  if (GetEngineInstance() != nullptr) GetEngineInstance()->RemoveSession(this);
}

// With Exclusive, any other session under the same owner is an error; without it, only another
// auto-session is. For example, adding a second session to an owner that already holds an
// auto-session throws "This auto-session already exists".
void TTRELSASession::CheckAutoSessions(rtl::TComponent* AOwner, bool Exclusive) const {
  if (AOwner == nullptr) return;
  for (int i = 0; i < AOwner->GetComponentCount(); ++i) {
    auto* other = dynamic_cast<TTRELSASession*>(AOwner->GetComponent(i));
    if (other == nullptr || other == this) continue;
    if (Exclusive) db::DatabaseError("The active auto-session can be the only active session");
    if (other->FAutoSessionName) db::DatabaseError("This auto-session already exists");
  }
}

void TTRELSASession::CheckInactive() const {
  if (GetActive()) db::DatabaseError(kSessionActive);
}

void TTRELSASession::CheckActive() const {
  if (!GetActive()) db::DatabaseError(kSessionInactive);
}

// Reading the handle activates the session when there is no core session yet.
TDataSession* TTRELSASession::GetHandle() {
  if (FHandle == nullptr) SetActive(true);
  return FHandle;
}

void TTRELSASession::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  // An auto-session's name may change only while UpdateAutoSessionName has the flag set; an empty
  // name skips the uniqueness lookup.
  if (FAutoSessionName && !FUpdatingAutoSessionName) {
    db::DatabaseError("Cannot perform this operation on the active auto-session");
  }
  CheckInactive();
  if (!Value.empty()) {
    TTRELSASession* other = GetEngineInstance()->FindSession(Value);
    if (other != nullptr && other != this) db::DatabaseErrorFmt("Session name '%s' already exists", {Value});
  }
  FSessionName = Value;
}

void TTRELSASession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  // Auto-naming needs an inactive session that is alone under its owner. Turning it off frees the
  // number but keeps the current name.
  if (Value) {
    CheckInactive();
    CheckAutoSessions(GetOwner(), true);
    FSessionNumber = GetEngineInstance()->AllocSessionNumber();
    FAutoSessionName = true;
    UpdateAutoSessionName();
  } else {
    GetEngineInstance()->FreeSessionNumber(FSessionNumber);
    FAutoSessionName = false;
  }
}

void TTRELSASession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    // The name is the component name plus the number plus one: for example, component "Session1"
    // with number 0 becomes "Session1_1".
    SetSessionName(GetName() + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  PropagateSessionName();
}

void TTRELSASession::PropagateSessionName() {
  rtl::TComponent* owner = GetOwner();
  if (owner == nullptr) return;
  // Datasets and databases of the same owner get the new session name unless theirs already
  // matches when case is ignored.
  for (int i = 0; i < owner->GetComponentCount(); ++i) {
    rtl::TComponent* c = owner->GetComponent(i);
    if (auto* ds = dynamic_cast<TTRELSADBDataSet*>(c)) {
      if (CompareTextNoCase(ds->GetSessionName(), FSessionName) != 0) ds->SetSessionName(FSessionName);
    } else if (auto* db = dynamic_cast<TTRELSADatabase*>(c)) {
      if (CompareTextNoCase(db->GetSessionName(), FSessionName) != 0) db->SetSessionName(FSessionName);
    }
  }
}

void TTRELSASession::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  rtl::TComponent::Notification(AComponent, Operation);
  // Only inserts while auto-naming is on matter: a dataset or database that arrives is bound
  // directly to this session's name or to this session.
  if (!FAutoSessionName || Operation != rtl::TOperation::opInsert || AComponent == nullptr) return;
  if (auto* ds = dynamic_cast<TTRELSADBDataSet*>(AComponent)) {
    ds->SetSessionNameDirect(FSessionName);
  } else if (auto* db = dynamic_cast<TTRELSADatabase*>(AComponent)) {
    db->SetSessionDirect(this);
  }
}

void TTRELSASession::SetName(const std::string& NewName) {
  rtl::TComponent::SetName(NewName);
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TTRELSASession::SetActive(bool Value) {
  // While streaming, the wanted state is only recorded; Loaded applies it after the other
  // properties are read.
  if (HasState(rtl::csReading)) {
    FStreamedActive = Value;
    return;
  }
  if (Value != GetActive()) ActivateSession(Value);
}

void TTRELSASession::Loaded() {
  rtl::TComponent::Loaded();
  try {
    if (FAutoSessionName) PropagateSessionName();
    if (FStreamedActive) SetActive(true);
  } catch (const std::exception& e) {
    // At design time a failed load is shown, not thrown at the designer.
    if (!HasState(rtl::csDesigning)) throw;
    db::HandleException(e);
  }
}

void TTRELSASession::ActivateSession(bool Value) {
  TTRELSAEngineInstance* inst = GetEngineInstance();
  if (Value) {
    // Activation order: the remote/server conflict is rejected, the engine instance is activated,
    // OnStartup runs (it may still set the name), a name is required, and a default session other
    // than this one is activated first.
    if (inst->GetEngineType() == etServer && FSessionType == stRemote) {
      db::DatabaseError("Cannot activate a remote session with the server engine");
    }
    inst->SetActive(true);
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) db::DatabaseError("Session name is missing");
    if (!FDefault && GetDefaultSession() != nullptr && GetDefaultSession() != this) GetDefaultSession()->SetActive(true);
    FHandle = static_cast<TDataSession*>(inst->GetHandle().StartDataSession());
    try {
      // The core name uses the raw number, so auto-session "Session1_1" with number 0 gets the
      // core name "Session1_1_0".
      FHandle->SetName(FSessionName + "_" + std::to_string(FSessionNumber));
      FHandle->SetPrivateDirectory(FPrivateDir);
      FHandle->SetStrictChangeDetection(FStrictChangeDetection);
      FHandle->SetForceBufferFlush(FForceBufferFlush);
      FHandle->SetLockRetries(FLockRetryCount);
      FHandle->SetLockWait(FLockWaitTime);
      FHandle->SetLockProtocol(FLockProtocol);
      FHandle->SetProgress(FProgressSteps);
      FHandle->SetPasswordCallback(this, &PasswordHook);
      FHandle->SetInsideEngine(true);
      if (FSessionType == stLocal) {
        FHandle->SetIsRemote(false);
      } else {
        ActivateRemote();
      }
    } catch (...) {
      // Any failure while configuring deactivates the session, which closes the new core session,
      // and then rethrows.
      ActivateSession(false);
      throw;
    }
    return;
  }
  // Databases on acquired handles are left alone; temporary ones are deleted and the others are
  // only closed.
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TTRELSADatabase* d = FDatabases[i];
    if (d->GetAcquiredHandle()) continue;
    if (d->GetTemporary()) {
      delete d;
    } else {
      d->Close();
    }
  }
  // An acquired core session is released without being closed; a remote session logs out and drops
  // its hooks before its core session closes.
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
  } else if (FHandle != nullptr) {
    if (FSessionType == stRemote) {
      FHandle->Logout();
      RemoveRemoteHooks();
    }
    FHandle->SetPasswordCallback(nullptr, nullptr);
    inst->GetHandle().CloseDataSession(FHandle);
  }
  FHandle = nullptr;
  // OnShutdown fires on every deactivation path, including when there was no core session.
  if (OnShutdown) OnShutdown(this);
}

// Adopts an existing core session and copies its settings into the fields so the getters match it;
// because of FAcquiredHandle, deactivation releases it instead of closing it.
void TTRELSASession::AcquireHandle(TDataSession* CoreSession) {
  FHandle = CoreSession;
  FAcquiredHandle = true;
  FSessionName = CoreSession->GetName();
  FPrivateDir = CoreSession->GetPrivateDirectory();
  FStrictChangeDetection = CoreSession->GetStrictChangeDetection();
  FForceBufferFlush = CoreSession->GetForceBufferFlush();
  FLockRetryCount = CoreSession->GetLockRetries();
  FLockWaitTime = CoreSession->GetLockWait();
  FLockProtocol = CoreSession->GetLockProtocol();
  FProgressSteps = CoreSession->GetProgress();
  CoreSession->SetPasswordCallback(this, &PasswordHook);
}

// Live settings: stored, and written at once into an active core session.
void TTRELSASession::SetForceBufferFlush(bool Value) {
  if (Value == FForceBufferFlush) return;
  FForceBufferFlush = Value;
  if (FHandle != nullptr) FHandle->SetForceBufferFlush(Value);
}
void TTRELSASession::SetLockRetryCount(uint8_t Value) {
  if (Value == FLockRetryCount) return;
  FLockRetryCount = Value;
  if (FHandle != nullptr) FHandle->SetLockRetries(Value);
}
void TTRELSASession::SetLockWaitTime(uint16_t Value) {
  if (Value == FLockWaitTime) return;
  FLockWaitTime = Value;
  if (FHandle != nullptr) FHandle->SetLockWait(Value);
}
void TTRELSASession::SetLockProtocol(TLockProtocol Value) {
  if (Value == FLockProtocol) return;
  FLockProtocol = Value;
  if (FHandle != nullptr) FHandle->SetLockProtocol(Value);
}
void TTRELSASession::SetStrictChangeDetection(bool Value) {
  if (Value == FStrictChangeDetection) return;
  FStrictChangeDetection = Value;
  if (FHandle != nullptr) FHandle->SetStrictChangeDetection(Value);
}
void TTRELSASession::SetPrivateDir(const std::string& Value) {
  if (Value == FPrivateDir) return;
  FPrivateDir = Value;
  if (FHandle != nullptr) FHandle->SetPrivateDirectory(Value);
}
void TTRELSASession::SetProgressSteps(uint16_t Value) {
  // Values above 100 are ignored without an error.
  if (Value > 100 || Value == FProgressSteps) return;
  FProgressSteps = Value;
  if (FHandle != nullptr) FHandle->SetProgress(Value);
}
// Session type and remote address and port can change only while inactive, and they are not pushed
// to a core session.
void TTRELSASession::SetSessionType(TSessionType Value) {
  if (Value == FSessionType) return;
  CheckInactive();
  FSessionType = Value;
}
void TTRELSASession::SetRemoteAddress(const std::string& Value) {
  if (Value == FRemoteAddress) return;
  CheckInactive();
  FRemoteAddress = Value;
}
void TTRELSASession::SetRemotePort(int32_t Value) {
  if (Value == FRemotePort) return;
  CheckInactive();
  FRemotePort = Value;
}
void TTRELSASession::SetRemoteTimeout(uint16_t Value) {
  // The timeout has a minimum of 60, so 45 is stored and sent as 60; the ping interval below has a
  // minimum of 30.
  uint16_t v = Value < 60 ? 60 : Value;
  if (v == FRemoteTimeout) return;
  FRemoteTimeout = v;
  if (FHandle != nullptr) FHandle->SetTimeOut(v);
}
void TTRELSASession::SetRemotePingInterval(uint16_t Value) {
  uint16_t v = Value < 30 ? 30 : Value;
  if (v == FRemotePingInterval) return;
  FRemotePingInterval = v;
  if (FHandle != nullptr) FHandle->SetPingInterval(v);
}

void TTRELSASession::AddPassword(const std::string& Password) {
  // Password changes need an active session and throw otherwise.
  CheckActive();
  FHandle->AddPassword(Password);
}
void TTRELSASession::RemovePassword(const std::string& Password) {
  CheckActive();
  FHandle->DeletePassword(Password);
}
void TTRELSASession::RemoveAllPasswords() {
  CheckActive();
  FHandle->DeleteAllPasswords();
}

bool TTRELSASession::GetPassword() {
  // OnPassword decides through its flag; without it, a server engine never asks, and otherwise an
  // installed password dialog answers.
  if (OnPassword) {
    bool cont = false;
    OnPassword(this, cont);
    return cont;
  }
  if (GetEngineInstance()->GetEngineType() == etServer) return false;
  if (db::PasswordDialog) return db::PasswordDialog(*this);
  return false;
}

void TTRELSASession::AddDatabase(TTRELSADatabase* Database) {
  FDatabases.push_back(Database);
}

void TTRELSASession::RemoveDatabase(TTRELSADatabase* Database) {
  auto it = std::find(FDatabases.begin(), FDatabases.end(), Database);
  if (it != FDatabases.end()) FDatabases.erase(it);
}

TTRELSADatabase* TTRELSASession::GetDatabase(int Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FDatabases.size()) {
    throw rtl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return FDatabases[static_cast<size_t>(Index)];
}

TTRELSADatabase* TTRELSASession::FindDatabaseBy(const std::string& DatabaseName, bool SkipEmpty) const {
  // Names with path information (other than memory directories) are compared with
  // CompareTextNoCase, and all others by their upper-case forms. With SkipEmpty, unnamed databases
  // that are not temporary are passed over, so FindDatabase skips them but LookupDatabase can
  // match them.
  bool path = HasPathInfo(DatabaseName) && !IsMemoryDirectory(DatabaseName);
  for (TTRELSADatabase* d : FDatabases) {
    if (SkipEmpty && d->GetDatabaseName().empty() && !d->GetTemporary()) continue;
    bool same = path ? CompareTextNoCase(d->GetDatabaseName(), DatabaseName) == 0
                     : AnsiUpperCase(d->GetDatabaseName()) == AnsiUpperCase(DatabaseName);
    if (same) return d;
  }
  return nullptr;
}

TTRELSADatabase* TTRELSASession::FindDatabase(const std::string& DatabaseName) const {
  return FindDatabaseBy(DatabaseName, true);
}

TTRELSADatabase* TTRELSASession::LookupDatabase(const std::string& DatabaseName) const {
  return FindDatabaseBy(DatabaseName, false);
}

TTRELSADatabase* TTRELSASession::OpenDatabase(const std::string& DatabaseName) {
  SetActive(true);
  TTRELSADatabase* d = LookupDatabase(DatabaseName);
  std::unique_ptr<TTRELSADatabase> created;
  // With no match, a temporary database is created: a remote session names the remote database, a
  // path becomes its directory, and it takes the session's keep-connection setting.
  if (d == nullptr) {
    created = std::make_unique<TTRELSADatabase>(this);
    d = created.get();
    d->SetTemporary(true);
    d->SetDatabaseName(DatabaseName);
    if (FSessionType == stRemote) {
      d->SetRemoteDatabase(DatabaseName);
    } else if (HasPathInfo(DatabaseName) && !IsMemoryDirectory(DatabaseName)) {
      d->SetDirectory(DatabaseName);
    }
    d->SetKeepConnection(FKeepConnections);
  }
  d->Open();  // a database created here is freed by its holder when this raises
  created.release();
  // Each successful open adds a reference; it must be paired with CloseDatabase.
  d->SetRefCount(d->GetRefCount() + 1);
  return d;
}

void TTRELSASession::CloseDatabase(TTRELSADatabase* Database) {
  // A database with no references is ignored. For example, after two opens the first close only
  // brings the count down to 1, and the second brings it to 0 and closes the database, or deletes
  // it if it is temporary and not already being destroyed, unless KeepConnection is set.
  if (Database->GetRefCount() <= 0) return;
  Database->SetRefCount(Database->GetRefCount() - 1);
  if (Database->GetRefCount() == 0 && !Database->GetKeepConnection()) {
    if (!Database->GetTemporary()) {
      Database->Close();
    } else if (!Database->HasState(rtl::csDestroying)) {
      delete Database;
    }
  }
}

void TTRELSASession::DropConnections() {
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TTRELSADatabase* d = FDatabases[i];
    // Only temporary databases with no references are deleted; kept connections with a reference
    // count of zero go here.
    if (d->GetTemporary() && d->GetRefCount() == 0) delete d;
  }
}

void TTRELSASession::GetDatabaseNames(rtl::TStringList& List) const {
  List.Clear();
  for (TTRELSADatabase* d : FDatabases) List.Add(d->GetDatabaseName());
}

void TTRELSASession::GetTableNames(const std::string& DatabaseName, rtl::TStringList& List) {
  TTRELSADatabase* d = OpenDatabase(DatabaseName);
  // The database is closed on both the success and failure paths, so its reference count comes
  // back to where it was.
  try {
    List.Clear();
    d->GetHandle()->ListTableNames(List, false);
  } catch (...) {
    CloseDatabase(d);
    throw;
  }
  CloseDatabase(d);
}

}  // namespace trelsa::components

// The session component.
#include "engine/components/session.h"

#include "engine/foundation/charcase.h"
#include "engine/foundation/oslayer.h"

namespace trelsa::components {

namespace {
constexpr const char* kSessionActive = "Cannot perform this operation on an active session";
constexpr const char* kSessionInactive = "Cannot perform this operation on an inactive session";

bool PasswordHook(void* ClientData) {
  return static_cast<TTRELSASession*>(ClientData)->GetPassword();
}
}  // namespace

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
  if (FAutoSessionName) GetEngineInstance()->FreeSessionNumber(FSessionNumber);
  if (GetEngineInstance() != nullptr) GetEngineInstance()->RemoveSession(this);
}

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

TDataSession* TTRELSASession::GetHandle() {
  if (FHandle == nullptr) SetActive(true);
  return FHandle;
}

void TTRELSASession::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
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
    SetSessionName(GetName() + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
}

void TTRELSASession::SetName(const std::string& NewName) {
  rtl::TComponent::SetName(NewName);
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TTRELSASession::SetActive(bool Value) {
  if (HasState(rtl::csReading)) {
    FStreamedActive = Value;
    return;
  }
  if (Value != GetActive()) ActivateSession(Value);
}

void TTRELSASession::Loaded() {
  rtl::TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

void TTRELSASession::ActivateSession(bool Value) {
  TTRELSAEngineInstance* inst = GetEngineInstance();
  if (Value) {
    if (inst->GetEngineType() == etServer && FSessionType == stRemote) {
      db::DatabaseError("Cannot activate a remote session with the server engine");
    }
    inst->SetActive(true);
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) db::DatabaseError("Session name is missing");
    if (!FDefault && GetDefaultSession() != nullptr && GetDefaultSession() != this) GetDefaultSession()->SetActive(true);
    FHandle = static_cast<TDataSession*>(inst->GetHandle().StartDataSession());
    try {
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
        // Remote sessions need the client protocol, which this build does not have yet.
        FHandle->RaiseRemoteUnavailable();
      }
    } catch (...) {
      ActivateSession(false);
      throw;
    }
    return;
  }
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
  } else if (FHandle != nullptr) {
    FHandle->SetPasswordCallback(nullptr, nullptr);
    inst->GetHandle().CloseDataSession(FHandle);
  }
  FHandle = nullptr;
  if (OnShutdown) OnShutdown(this);
}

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
  if (Value > 100 || Value == FProgressSteps) return;
  FProgressSteps = Value;
  if (FHandle != nullptr) FHandle->SetProgress(Value);
}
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
  if (OnPassword) {
    bool cont = false;
    OnPassword(this, cont);
    return cont;
  }
  if (GetEngineInstance()->GetEngineType() == etServer) return false;
  if (db::PasswordDialog) return db::PasswordDialog(*this);
  return false;
}

}  // namespace trelsa::components

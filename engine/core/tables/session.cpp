// The engine session: settings, the open database directories with their use counts, callbacks.
#include "engine/core/tables/session.h"

#include <algorithm>
#include <string_view>

#include "engine/core/tables/datadirectory.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"

namespace trelsa {

namespace {

// CompareTextNoCase(a, b) == 0, names of other lengths passed at once: every statement looks its
// databases up by name.
bool SameTextNoCase(std::string_view a, std::string_view b) {
  // The length test runs before the locale comparison, so names of different lengths never reach
  // it.
  return a.size() == b.size() && CompareTextNoCase(a, b) == 0;
}

}  // namespace

// The private directory starts as the temporary directory path. Any trailing delimiter is added
// only when that path is non-empty.
TDataSession::TDataSession(TDataEngine& owner)
    : FDataEngine(owner), FDataDirectories(MaxOpenDataDirectories, false), FPrivateDirectory(GetTempDirectoryPath()) {
  // An empty temporary path stays empty, so GetPrivateDirectory falls back to the current
  // directory on every call.
  if (!FPrivateDirectory.empty()) FPrivateDirectory = IncludeTrailingDelimiter(FPrivateDirectory);
}

TDataSession::~TDataSession() {
  // Resetting rolls back transactions and closes tables while the passwords that decrypt them
  // are still here; the directory table then frees the directories themselves.
  try {
    ResetDataDirectories();
  } catch (const std::exception&) {
    // A destructor cannot pass the failure on; the directories are freed below all the same.
  }
  if (FRemote) {
    // The ping thread uses this session: it ends before anything else goes.
    StopPing();
    Disconnect();
  }
  // For a local session the passwords move onto the stack, last entry first. The stack is emptied
  // only after every directory below has been deleted, so the passwords outlive the directories.
  if (!FIsRemote) {
    while (!FPasswordList.empty()) {
      FPasswordStack.push_back(std::move(FPasswordList.back()));
      FPasswordList.pop_back();
    }
  }
  // The pointers are gathered first and the handle table is cleared before any delete. The
  // NextObject walk therefore never meets a freed directory.
  int32_t handle = 0;
  THandleObject* object = nullptr;
  std::vector<TDataDirectory*> directories;
  while (FDataDirectories.NextObject(handle, object)) directories.push_back(static_cast<TDataDirectory*>(object));
  FDataDirectories.ClearObjects();
  for (TDataDirectory* directory : directories) delete directory;
  while (!FPasswordStack.empty()) FPasswordStack.pop_back();
}

// ---- Directories ----

std::vector<TDataDirectory*> TDataSession::GetDataDirectories() const {
  // Returns a copy of the registered directories. Callers such as ResetDataDirectories and
  // CheckCallbacks walk this copy while resets or closes may change the handle table underneath.
  std::vector<TDataDirectory*> result;
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FDataDirectories.NextObject(handle, object)) result.push_back(static_cast<TDataDirectory*>(object));
  return result;
}

bool TDataSession::HasOpenDirectories() const {
  // Starting from handle 0, the first NextObject call succeeds only when at least one directory is
  // registered.
  int32_t handle = 0;
  THandleObject* object = nullptr;
  return FDataDirectories.NextObject(handle, object);
}

TDataDirectory* TDataSession::NewDataDirectory(const std::string& name, const std::string& path,
                                               bool keepSharedTablesOpen) {
  // The unique_ptr frees the directory if AddObject throws. Once the handle table holds the
  // directory, ownership passes to CloseDataDirectory or the destructor.
  auto directory = std::make_unique<TDataDirectory>(this, name, path);
  FDataDirectories.AddObject(directory.get(), false);
  // The count starts at 1 for the caller that opened the directory. Each later match in
  // OpenDataDirectory adds one, and each CloseDataDirectory call takes one away.
  directory->SetUseCount(1);
  directory->SetKeepTablesOpen(keepSharedTablesOpen);
  return directory.release();
}

TDataDirectory* TDataSession::OpenDataDirectory(const std::string& dataDirectoryName,
                                                const std::string& dataDirectoryPath, bool keepSharedTablesOpen,
                                                bool noRemoteCall, bool compareNames) {
  if (FIsRemote) {
    // Without noRemoteCall the server opens the directory. With it, an existing entry is matched
    // by name alone, and a new one is made with an empty path.
    if (!noRemoteCall) return RemoteOpenDataDirectory(dataDirectoryName, keepSharedTablesOpen);
    for (TDataDirectory* directory : GetDataDirectories()) {
      if (CompareTextNoCase(directory->GetName(), dataDirectoryName) == 0) {
        directory->IncUseCount();
        return directory;
      }
    }
    return NewDataDirectory(dataDirectoryName, std::string(), keepSharedTablesOpen);
  }
  std::string path = TrimText(NormalizePathDelimiters(dataDirectoryPath));
  // A memory directory may keep an empty path. Any other directory defaults to the current
  // directory, and both end with a delimiter, so a blank path and the current directory's own path
  // match the same entry.
  if (IsMemoryDirectory(dataDirectoryName)) {
    if (!path.empty()) path = IncludeTrailingDelimiter(path);
  } else {
    path = IncludeTrailingDelimiter(path.empty() ? GetCurrentDirectoryPath() : path);
  }
  const std::string_view name = TrimTextView(dataDirectoryName);
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FDataDirectories.NextObject(handle, object)) {
    auto* directory = static_cast<TDataDirectory*>(object);
    // Entries are matched on the trimmed path, and on the trimmed name only when compareNames is
    // set. With compareNames off, two names for the same path share one directory and its use
    // count.
    if (!SameTextNoCase(TrimTextView(directory->GetDirectory()), path)) continue;
    if (compareNames && !SameTextNoCase(TrimTextView(directory->GetName()), name)) continue;
    directory->IncUseCount();
    return directory;
  }
  return NewDataDirectory(dataDirectoryName, path, keepSharedTablesOpen);
}

void TDataSession::CloseDataDirectory(TDataDirectory* existingDataDirectory, bool noRemoteCall) {
  // Null pointers, unregistered handles (0) and directories already at count zero are ignored, so
  // an extra close does no harm.
  if (existingDataDirectory == nullptr || existingDataDirectory->GetHandle() == 0) return;
  if (existingDataDirectory->GetUseCount() == 0) return;
  existingDataDirectory->DecUseCount();
  // Only the last close frees the directory. A directory that is being reset stays registered at
  // count zero and is left for the reset to finish.
  if (existingDataDirectory->GetUseCount() > 0 || existingDataDirectory->GetResetting()) return;
  // The directory leaves the handle table before the remote close and Reset. The unique_ptr then
  // frees it even when either of those throws.
  FDataDirectories.RemoveObject(existingDataDirectory, false);
  std::unique_ptr<TDataDirectory> closing(existingDataDirectory);
  if (FIsRemote && !noRemoteCall) RemoteCloseDataDirectory(existingDataDirectory);
  closing->Reset();
}

void TDataSession::ResetDataDirectories() {
  // Resetting a directory can close others (a statement lets go of the databases its query opened),
  // so each one is looked up again before it is reset.
  for (TDataDirectory* directory : GetDataDirectories()) {
    const std::vector<TDataDirectory*> open = GetDataDirectories();
    if (std::find(open.begin(), open.end(), directory) != open.end()) directory->Reset();
  }
}

// ---- Settings ----

std::string TDataSession::GetPrivateDirectory() const {
  // The fallback is computed on each call and never stored, so it follows later changes of the
  // current directory.
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  return IncludeTrailingDelimiter(GetCurrentDirectoryPath());
}

void TDataSession::SetPrivateDirectory(const std::string& value) {
  // A blank value clears the setting and restores the current-directory fallback. Only this blank
  // test trims the value.
  if (TrimText(value).empty()) {
    FPrivateDirectory.clear();
    return;
  }
  const std::string stored = IncludeTrailingDelimiter(NormalizePathDelimiters(value));
  if (stored != FPrivateDirectory) FPrivateDirectory = stored;
}

// A changed lock or progress setting of a logged-in remote session reaches the server at once.
template <typename T>
static bool Changes(T& field, T value) {
  // Returns true only on a real change. For example, SetLockRetries(3) called twice notifies the
  // server once.
  if (field == value) return false;
  field = value;
  return true;
}
void TDataSession::SetProgress(uint16_t value) {
  if (Changes(FProgress, value)) SessionParamsChanged();
}
void TDataSession::SetForceBufferFlush(bool value) {
  if (Changes(FForceBufferFlush, value)) SessionParamsChanged();
}
void TDataSession::SetStrictChangeDetection(bool value) {
  if (Changes(FStrictChangeDetection, value)) SessionParamsChanged();
}
void TDataSession::SetLockRetries(uint8_t value) {
  if (Changes(FLockRetries, value)) SessionParamsChanged();
}
void TDataSession::SetLockWait(uint16_t value) {
  if (Changes(FLockWait, value)) SessionParamsChanged();
}
void TDataSession::SetLockProtocol(TLockProtocol value) {
  if (Changes(FLockProtocol, value)) SessionParamsChanged();
}

void TDataSession::SetIsRemote(bool value) {
  // Once connected, these three settings ignore new values without reporting anything.
  if (!FConnected) FIsRemote = value;
}

void TDataSession::SetIsEncrypted(bool value) {
  if (!FConnected) FIsEncrypted = value;
}

void TDataSession::SetEncryptPassword(const std::string& value) {
  if (!FConnected) FEncryptPassword = value;
}

bool TDataSession::GetIsServer() const { return FDataEngine.GetIsServer() && !FInsideEngine; }

void TDataSession::SetInsideEngine(bool value) {
  // Repeated calls with the same value return here. A second entry therefore cannot overwrite the
  // saved password callback with the one installed inside the engine.
  if (value == FInsideEngine) return;
  FInsideEngine = value;
  if (value) {
    FSavePassword = FPasswordCB;
  } else {
    FPasswordCB = FSavePassword;
    FSavePassword = {};
  }
}

std::string TDataSession::GetRemoteLocation() const {
  if (!FIsRemote) return std::string();
  // The host is preferred and the address is the fallback. A local session reports an empty
  // location.
  return FHost.empty() ? FAddress : FHost;
}

void TDataSession::RaiseRemoteUnavailable() const {
  TErrorContext context;
  context.RemoteName = GetRemoteLocation();
  FDataEngine.RaiseError(TRELSA_REMOTECONNECT, context);
}

// ---- Callbacks ----

void TDataSession::CheckCallbacks(void* newClientData) {
  auto renew = [newClientData](auto& pair) {
    // Only callbacks that are set get the new client data; unset ones keep whatever data they had.
    if (pair.Callback != nullptr) pair.ClientData = newClientData;
  };
  renew(FLogin);
  renew(FSend);
  renew(FReceive);
  renew(FReconnect);
  renew(FTrace);
  renew(FProcedureProgress);
  // While inside the engine, the saved password callback is renewed, so the one restored on
  // leaving carries the new data.
  if (FInsideEngine)
    renew(FSavePassword);
  else
    renew(FPasswordCB);
  for (TDataDirectory* directory : GetDataDirectories()) directory->CheckCallbacks(newClientData);
}

void TDataSession::DoGetPath(const std::string& dataDirectoryName, std::string& path) {
  // With no callback set, path is left as the caller passed it. The same holds for rights and
  // abort in the methods below.
  if (FGetPath.Callback != nullptr) FGetPath.Callback(FGetPath.ClientData, dataDirectoryName, path);
}

void TDataSession::DoGetRights(const std::string& dataDirectoryName, int32_t& rights) {
  if (FGetRights.Callback != nullptr) FGetRights.Callback(FGetRights.ClientData, dataDirectoryName, rights);
}

void TDataSession::DoCheckRights(TDataDirectory* dataDirectory, uint8_t rightToCheck) {
  if (FCheckRights.Callback != nullptr) FCheckRights.Callback(FCheckRights.ClientData, dataDirectory, rightToCheck);
}

void TDataSession::DoProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort) {
  if (FProcedureProgress.Callback != nullptr)
    FProcedureProgress.Callback(FProcedureProgress.ClientData, status, percentDone, abort);
}

bool TDataSession::AskForPassword() {
  // Without a password callback the request fails at once, returning false.
  if (FPasswordCB.Callback == nullptr) return false;
  return FPasswordCB.Callback(FPasswordCB.ClientData);
}

void RegisterDataSessionFactory(TDataEngine& engine) {
  engine.SetDataSessionFactory(
      [](TDataEngine& owner) -> std::unique_ptr<IEngineSession> { return std::make_unique<TDataSession>(owner); });
}

}  // namespace trelsa

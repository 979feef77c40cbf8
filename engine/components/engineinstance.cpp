// The engine instance, the engine component and the routines the components share.
#include "engine/components/engineinstance.h"

#include "engine/components/customfunctions.h"
#include "engine/components/hooks.h"
#include "engine/components/session.h"
#include "engine/core/files/tabledefs.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/charcase.h"

namespace trelsa::components {

namespace {
// Counts the live engine components; the shared instance is made when the count leaves zero and
// freed when it returns to zero.
int gEngineCount = 0;
TTRELSAEngine* gEngine = nullptr;
// The one instance shared by every engine component; GetEngineInstance hands it out.
TTRELSAEngineInstance* gInstance = nullptr;
// Returned by FindSession for an empty name, so it stands for "no name given"; it may be null
// before initialize or after finalize.
TTRELSASession* gDefaultSession = nullptr;

constexpr const char* kEngineActive = "Cannot perform this operation when the engine is active";

// Default names, one per extension kind; the last three repeat the first three.
const char* const kDefaultExtensions[TTRELSAEngineInstance::ekCount] = {
    ".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};
}  // namespace

// FHandle is built in the initializer list, so the engine exists before any step below registers,
// publishes or hooks it.
TTRELSAEngineInstance::TTRELSAEngineInstance() : FHandle(std::make_unique<TDataEngine>()) {
  // The engine's sessions are the core's; this layer is the one that knows them.
  RegisterDataSessionFactory(*FHandle);
  // Made reachable to other code from here until the destructor publishes null as its last step.
  PublishDataEngine(FHandle.get());
  RegisterEngineHooks(*this);
  // The function table is given *this, so it comes after the handle is set up and hooks are in
  // place.
  FFunctions = std::make_unique<TTRELSAEngineFunctions>(*this);
  // Fills only the fields; the values are handed to the engine object as each setter is called
  // later.
  SetDefaults();
}

// The order matters: sessions are closed and the engine is reset before the sessions are freed,
// and the engine is withdrawn from publication only after both.
TTRELSAEngineInstance::~TTRELSAEngineInstance() {
  try {
    SetActive(false);
  } catch (...) {
    // A failing shutdown handler must not keep the engine published past its life.
    FHandle->Reset();
  }
  FreeSessions();
  PublishDataEngine(nullptr);
}

// Restores every property to its default and clears every event handler; nothing here checks
// whether the engine is active, so callers deactivate it first, as the design-time path in the
// engine component does.
void TTRELSAEngineInstance::SetDefaults() {
  FEngineType = etClient;
  FEngineSignature = DefaultSignature;
  FLargeFileSupport = false;
  FFilterRecordCounts = true;
  FLockFileName = "trelsa.lck";
  // These defaults sit above the floors that the buffer setters enforce (8192, 16, 32768, 8, 8192,
  // 32).
  FMaxTableDataBufferSize = 32768;
  FMaxTableDataBufferCount = 8192;
  FMaxTableIndexBufferSize = 65536;
  FMaxTableIndexBufferCount = 8192;
  FMaxTableBlobBufferSize = 32768;
  FMaxTableBlobBufferCount = 8192;
  for (int i = 0; i < ekCount; ++i) FExtensions[i] = kDefaultExtensions[i];
  FCreateTempTablesInDatabase = false;
  FTableFilterIndexThreshhold = 1;
  FLockSettings[lsReadWait] = 3;
  FLockSettings[lsReadRetries] = 32768;
  FLockSettings[lsWriteWait] = 3;
  FLockSettings[lsWriteRetries] = 32768;
  FLockSettings[lsTransWait] = 3;
  FLockSettings[lsTransRetries] = 32768;
  FTableMaxReadLockCount = 100;
  FServer = TServerSettings();
  FServer.ServerName = "DBSRVR";
  FServer.ServerDescription = "TRELSA Database Server";
  FServer.ServerMainPort = 12005;
  FServer.ServerMainThreadCacheSize = 10;
  FServer.ServerAdminPort = 12006;
  FServer.ServerAdminThreadCacheSize = 1;
  FServer.ServerEncryptedOnly = false;
  FServer.ServerEncryptionPassword = DefaultEncryptPassword;
  FServer.ServerConfigFileName = "dbsrvr.scf";
  FServer.ServerConfigPassword = DefaultEncryptPassword;
  OnStartup = nullptr;
  OnShutdown = nullptr;
  StartTransactionTrigger = nullptr;
  CommitTrigger = nullptr;
  RollbackTrigger = nullptr;
  BeforeInsertTrigger = AfterInsertTrigger = BeforeUpdateTrigger = AfterUpdateTrigger = nullptr;
  BeforeDeleteTrigger = AfterDeleteTrigger = nullptr;
  OnInsertError = OnUpdateError = OnDeleteError = nullptr;
  OnServerStart = nullptr;
  OnServerStop = nullptr;
  OnServerLogEvent = nullptr;
  OnServerLogCount = nullptr;
  OnServerLogRecord = nullptr;
  OnServerConnect = nullptr;
  OnServerReconnect = nullptr;
  OnServerLogin = nullptr;
  OnServerLogout = nullptr;
  OnServerDisconnect = nullptr;
  OnServerScheduledEvent = nullptr;
  // Only the fields: the engine object is not touched here.
  FOnTextIndexFilter = nullptr;
  FOnTextIndexTokenFilter = nullptr;
  FOnCompress = nullptr;
  FOnDecompress = nullptr;
  FOnCryptoInit = nullptr;
  FOnEncryptBlock = nullptr;
  FOnDecryptBlock = nullptr;
  FOnCryptoReset = nullptr;
}

bool TTRELSAEngineInstance::GetActive() const {
  // FSection is recursive, so a setter that already holds it can still call this through
  // CheckInactive.
  std::lock_guard<std::recursive_mutex> lock(FSection);
  return FHandle->GetInitialized();
}

void TTRELSAEngineInstance::SetActive(bool Value) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  // Asking for the state the engine is already in does nothing, so neither handler fires twice.
  if (Value == FHandle->GetInitialized()) return;
  if (Value) {
    // OnStartup runs before Initialize, so a handler can still change the lock file name and
    // server settings that Initialize reads.
    if (OnStartup) OnStartup(this);
    // The lock file name and server settings take effect only here, which is why their setters
    // just store the value.
    FHandle->Initialize(FLockFileName, FServer);
    // Both listeners start only in an engine that runs as a server.
    FHandle->StartAdminServer();
    FHandle->StartMainServer();
  } else {
    // Sessions are closed while the engine is still initialized; OnShutdown runs only after the
    // engine has been reset.
    CloseSessions();
    FHandle->Reset();
    if (OnShutdown) OnShutdown(this);
  }
}

void TTRELSAEngineInstance::CheckInactive() const {
  // Raises the shared message; every setter of an engine property calls this after its equality
  // test.
  if (GetActive()) db::DatabaseError(kEngineActive);
}

void TTRELSAEngineInstance::SetEngineType(TEngineType Value) {
  // Setting the value the property already has returns before the check, so doing so on an active
  // engine does not raise.
  if (Value == FEngineType) return;
  CheckInactive();
  FEngineType = Value;
  // The engine object only learns whether it is a server; any value other than etServer gives
  // false.
  FHandle->SetIsServer(Value == etServer);
}

void TTRELSAEngineInstance::SetEngineSignature(const std::string& Value) {
  if (Value == FEngineSignature) return;
  CheckInactive();
  FEngineSignature = Value;
  FHandle->SetSignature(Value);
}

void TTRELSAEngineInstance::SetLargeFileSupport(bool Value) {
  if (Value == FLargeFileSupport) return;
  CheckInactive();
  FLargeFileSupport = Value;
  FHandle->SetLargeFileSupport(Value);
}

void TTRELSAEngineInstance::SetLockFileName(const std::string& Value) {
  if (Value == FLockFileName) return;
  CheckInactive();
  // Only stored; SetActive passes it to Initialize.
  FLockFileName = Value;
}

namespace {
// The inactive rule with a lower bound: compared before the clamp.
template <typename TSet>
void SetClamped(TTRELSAEngineInstance& self, bool active, int32_t& field, int32_t value, int32_t minimum, TSet set) {
  (void)self;
  // The caller computes active as "Value differs and the engine is active", so an equal value
  // never takes the lock.
  if (value == field) return;
  if (active) db::DatabaseError(kEngineActive);
  // For example, asking for 4096 data buffer bytes when the floor is 8192 stores and sends 8192.
  field = value < minimum ? minimum : value;
  set(field);
}
}  // namespace

void TTRELSAEngineInstance::SetMaxTableDataBufferSize(int32_t Value) {
  // The floor for the data buffer size is 8192 bytes; the other buffer setters differ only in
  // field, floor and engine call.
  SetClamped(*this, Value != FMaxTableDataBufferSize && GetActive(), FMaxTableDataBufferSize, Value, 8192,
             [this](int32_t v) { FHandle->SetMaxDataBufferSize(v); });
}
void TTRELSAEngineInstance::SetMaxTableDataBufferCount(int32_t Value) {
  SetClamped(*this, Value != FMaxTableDataBufferCount && GetActive(), FMaxTableDataBufferCount, Value, 16,
             [this](int32_t v) { FHandle->SetMaxDataBufferCount(v); });
}
void TTRELSAEngineInstance::SetMaxTableIndexBufferSize(int32_t Value) {
  SetClamped(*this, Value != FMaxTableIndexBufferSize && GetActive(), FMaxTableIndexBufferSize, Value, 32768,
             [this](int32_t v) { FHandle->SetMaxIndexBufferSize(v); });
}
void TTRELSAEngineInstance::SetMaxTableIndexBufferCount(int32_t Value) {
  SetClamped(*this, Value != FMaxTableIndexBufferCount && GetActive(), FMaxTableIndexBufferCount, Value, 8,
             [this](int32_t v) { FHandle->SetMaxIndexBufferCount(v); });
}
void TTRELSAEngineInstance::SetMaxTableBlobBufferSize(int32_t Value) {
  SetClamped(*this, Value != FMaxTableBlobBufferSize && GetActive(), FMaxTableBlobBufferSize, Value, 8192,
             [this](int32_t v) { FHandle->SetMaxBlobBufferSize(v); });
}
void TTRELSAEngineInstance::SetMaxTableBlobBufferCount(int32_t Value) {
  SetClamped(*this, Value != FMaxTableBlobBufferCount && GetActive(), FMaxTableBlobBufferCount, Value, 32,
             [this](int32_t v) { FHandle->SetMaxBlobBufferCount(v); });
}

void TTRELSAEngineInstance::SetTableExtension(TExtensionKind Kind, const std::string& Value) {
  if (Value == FExtensions[Kind]) return;
  CheckInactive();
  // An extension must name something: "" would make the data, index and BLOB files one name.
  if (Value.empty()) db::DatabaseError("Invalid table file extension");
  // A missing dot is added: "tmp" becomes ".tmp", while ".tmp" is kept as it is.
  std::string v = Value[0] == '.' ? Value : "." + Value;
  FExtensions[Kind] = v;
  // Each kind is passed to its own engine setter; ekCount marks the end of the kinds and sends
  // nothing.
  switch (Kind) {
    case ekData: FHandle->SetDataExtension(v); break;
    case ekIndex: FHandle->SetIndexExtension(v); break;
    case ekBlob: FHandle->SetBlobExtension(v); break;
    case ekDataBackup: FHandle->SetDataBackupExtension(v); break;
    case ekIndexBackup: FHandle->SetIndexBackupExtension(v); break;
    case ekBlobBackup: FHandle->SetBlobBackupExtension(v); break;
    case ekDataUpgrade: FHandle->SetDataUpgradeExtension(v); break;
    case ekIndexUpgrade: FHandle->SetIndexUpgradeExtension(v); break;
    case ekBlobUpgrade: FHandle->SetBlobUpgradeExtension(v); break;
    case ekDataTemp: FHandle->SetDataTempExtension(v); break;
    case ekIndexTemp: FHandle->SetIndexTempExtension(v); break;
    case ekBlobTemp: FHandle->SetBlobTempExtension(v); break;
    case ekCount: break;
  }
}

void TTRELSAEngineInstance::SetCreateTempTablesInDatabase(bool Value) {
  if (Value == FCreateTempTablesInDatabase) return;
  CheckInactive();
  FCreateTempTablesInDatabase = Value;
  FHandle->SetTempTablesInDataDirectory(Value);
}

void TTRELSAEngineInstance::SetTableFilterIndexThreshhold(uint8_t Value) {
  if (Value == FTableFilterIndexThreshhold) return;
  CheckInactive();
  // A value above 100 is ignored and the old threshold is sent to the engine again; 0 to 100 are
  // accepted.
  if (Value <= 100) FTableFilterIndexThreshhold = Value;
  FHandle->SetFilterIndexThreshhold(FTableFilterIndexThreshhold);
}

void TTRELSAEngineInstance::SetLockSetting(TLockSetting Which, uint16_t Value) {
  // The setting is indexed by Which, and each of the six settings has its own engine call below.
  if (Value == FLockSettings[Which]) return;
  CheckInactive();
  FLockSettings[Which] = Value;
  switch (Which) {
    case lsReadWait: FHandle->SetReadLockWaitTime(Value); break;
    case lsReadRetries: FHandle->SetReadLockRetries(Value); break;
    case lsWriteWait: FHandle->SetWriteLockWaitTime(Value); break;
    case lsWriteRetries: FHandle->SetWriteLockRetries(Value); break;
    case lsTransWait: FHandle->SetTransLockWaitTime(Value); break;
    case lsTransRetries: FHandle->SetTransLockRetries(Value); break;
    case lsCount: break;
  }
}

void TTRELSAEngineInstance::SetTableMaxReadLockCount(uint16_t Value) {
  if (Value == FTableMaxReadLockCount) return;
  CheckInactive();
  // Zero is ignored and the current count is resent, so the read lock limit is always at least 1.
  if (Value != 0) FTableMaxReadLockCount = Value;
  FHandle->SetMaxReadLockCount(FTableMaxReadLockCount);
}

namespace {
// Compares every field one by one, so giving settings equal to the current ones on an active
// engine is not an error.
bool SameServer(const TServerSettings& a, const TServerSettings& b) {
  return a.ServerName == b.ServerName && a.ServerDescription == b.ServerDescription &&
         a.ServerMainAddress == b.ServerMainAddress && a.ServerMainPort == b.ServerMainPort &&
         a.ServerMainThreadCacheSize == b.ServerMainThreadCacheSize && a.ServerAdminAddress == b.ServerAdminAddress &&
         a.ServerAdminPort == b.ServerAdminPort && a.ServerAdminThreadCacheSize == b.ServerAdminThreadCacheSize &&
         a.ServerEncryptedOnly == b.ServerEncryptedOnly && a.ServerEncryptionPassword == b.ServerEncryptionPassword &&
         a.ServerConfigFileName == b.ServerConfigFileName && a.ServerConfigPassword == b.ServerConfigPassword;
}
}  // namespace

void TTRELSAEngineInstance::SetServerSettings(const TServerSettings& Value) {
  if (SameServer(Value, FServer)) return;
  CheckInactive();
  // Only stored; the engine receives the settings through Initialize in SetActive.
  FServer = Value;
}

// ---- Session list ----

void TTRELSAEngineInstance::AddSession(TTRELSASession* ASession) {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // The first session added to an empty list is marked as the default one.
  if (FSessions.empty()) ASession->SetDefaultFlag(true);
  FSessions.push_back(ASession);
}

// Removes only the first entry equal to the pointer; a session that is not listed is ignored.
void TTRELSAEngineInstance::RemoveSession(TTRELSASession* ASession) {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  for (auto it = FSessions.begin(); it != FSessions.end(); ++it) {
    if (*it == ASession) {
      FSessions.erase(it);
      return;
    }
  }
}

TTRELSASession* TTRELSAEngineInstance::GetSession(int Index) const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // Both negative and too-large indexes raise EListError, with the bad index in the message.
  if (Index < 0 || static_cast<size_t>(Index) >= FSessions.size()) {
    throw rtl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return FSessions[static_cast<size_t>(Index)];
}

int TTRELSAEngineInstance::GetSessionCount() const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  return static_cast<int>(FSessions.size());
}

TTRELSASession* TTRELSAEngineInstance::FindSession(const std::string& SessionName) const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // An empty name gives the global default session, not a list lookup, so the result can be null.
  if (SessionName.empty()) return gDefaultSession;
  for (TTRELSASession* s : FSessions) {
    // Names match without regard to letter case: "default" finds a session named "Default".
    if (AnsiUpperCase(s->GetSessionName()) == AnsiUpperCase(SessionName)) return s;
  }
  return nullptr;
}

TTRELSASession* TTRELSAEngineInstance::GetSessionByName(const std::string& SessionName) const {
  TTRELSASession* s = FindSession(SessionName);
  // Unlike FindSession, a name with no session raises instead of returning null.
  if (s == nullptr) db::DatabaseErrorFmt("Session name '%s' is not valid", {SessionName});
  return s;
}

void TTRELSAEngineInstance::GetSessionNames(rtl::TStringList& List) const {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // The list is cleared first, so it ends with exactly the current session names in list order.
  List.Clear();
  for (TTRELSASession* s : FSessions) List.Add(s->GetSessionName());
}

TTRELSASession* TTRELSAEngineInstance::OpenSession(const std::string& SessionName) {
  TTRELSASession* s = nullptr;
  {
    // Looked up and made under one hold of the list, so that two threads opening one name at once
    // share one session instead of making two of that name.
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    // The recursive mutex lets FindSession take FSessionSection again while this block holds it.
    s = FindSession(SessionName);
    if (s == nullptr) {
      s = new TTRELSASession(nullptr);  // registered with this instance, which frees it at the end
      s->SetSessionName(SessionName);
    }
  }
  // Activated outside the lock, so a slow activation does not hold up other threads using the
  // session list.
  s->SetActive(true);
  return s;
}

// Hands out the lowest free number, reusing freed slots before growing: with slots {used, free,
// used} it returns 1, and with three used slots it appends one and returns 3.
int32_t TTRELSAEngineInstance::AllocSessionNumber() {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  for (size_t i = 0; i < FSessionNumbers.size(); ++i) {
    if (!FSessionNumbers[i]) {
      FSessionNumbers[i] = true;
      return static_cast<int32_t>(i);
    }
  }
  FSessionNumbers.push_back(true);
  return static_cast<int32_t>(FSessionNumbers.size() - 1);
}

void TTRELSAEngineInstance::FreeSessionNumber(int32_t Number) {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // A number that was never handed out, negative or past the end, is ignored.
  if (Number < 0 || static_cast<size_t>(Number) >= FSessionNumbers.size()) return;
  FSessionNumbers[static_cast<size_t>(Number)] = false;
}

void TTRELSAEngineInstance::CloseSessions() {
  std::lock_guard<std::recursive_mutex> lock(FSessionSection);
  // Walks from the end so that sessions removing themselves do not shift the ones still to be
  // visited; the bounds check keeps the index valid if the list shrinks while a session is
  // deactivated. Sessions that report an acquired handle are left active.
  for (size_t i = FSessions.size(); i-- > 0;) {
    if (i < FSessions.size() && !FSessions[i]->GetAcquiredHandle()) FSessions[i]->SetActive(false);
  }
}

void TTRELSAEngineInstance::FreeSessions() {
  // The recursive mutex is held while each session is deleted, so the session's own call back into
  // RemoveSession can take it again.
  std::unique_lock<std::recursive_mutex> lock(FSessionSection);
  // The loop relies on each delete taking the session out of the list; the last entry is always
  // deleted next.
  while (!FSessions.empty()) {
    TTRELSASession* s = FSessions.back();
    // The global pointer is cleared before the delete, so nothing reads a freed default session.
    if (s == gDefaultSession) gDefaultSession = nullptr;
    delete s;  // removes itself from the list
  }
}

// ---- Engine component ----

TTRELSAEngine::TTRELSAEngine(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
  // Only the first engine component creates the instance; later ones share it.
  if (gInstance == nullptr) {
    gInstance = new TTRELSAEngineInstance();
  } else if (HasState(rtl::csDesigning) && gEngineCount == 1) {
    gInstance->SetActive(false);
    gInstance->SetDefaults();
  }
  ++gEngineCount;
}

TTRELSAEngine::~TTRELSAEngine() {
  // Only the last component to go frees the shared instance.
  if (--gEngineCount == 0) {
    // The sessions freed with the instance still reach it while they go; the variable is cleared
    // also when freeing raises.
    struct TClear {
      ~TClear() { gInstance = nullptr; }
    } clear;
    delete gInstance;
  }
  // Clears the global engine pointer only if this component is the one initialize made.
  if (gEngine == this) gEngine = nullptr;
}

void TTRELSAEngine::SetActive(bool Value) {
  // While the component is being read from a stream, the wanted state is only remembered and the
  // engine is kept inactive; Loaded applies it once reading ends.
  if (HasState(rtl::csReading)) {
    FStreamedActive = Value;
    gInstance->SetActive(false);
    return;
  }
  gInstance->SetActive(Value);
}

void TTRELSAEngine::Loaded() {
  rtl::TComponent::Loaded();
  SetActive(FStreamedActive);
  // Reset so a later load does not carry over a stale streamed state.
  FStreamedActive = false;
}

TTRELSAEngine* GetEngine() { return gEngine; }
TTRELSAEngineInstance* GetEngineInstance() { return gInstance; }
TTRELSASession* GetDefaultSession() { return gDefaultSession; }

void initialize() {
  // Calling it again while the engine exists does nothing, so it makes at most one engine and one
  // default session.
  if (gEngine != nullptr) return;
  gEngine = new TTRELSAEngine(nullptr);
  // Made after the engine, so the shared instance already exists when the session is created.
  gDefaultSession = new TTRELSASession(nullptr);
  gDefaultSession->SetSessionName("Default");
}

void finalize() {
  TTRELSAEngine* e = gEngine;
  gEngine = nullptr;
  delete e;
  // The default session is cleared only when the shared instance is gone; if another component
  // keeps the instance alive, the session stays reachable.
  if (gInstance == nullptr) gDefaultSession = nullptr;
}

// ---- Shared routines ----

db::TFieldType EngineTypeToFieldType(uint8_t EngineType, uint8_t SubType) {
  static const db::TFieldType table[24] = {
      db::ftUnknown, db::ftString,   db::ftDate,     db::ftBlob,     db::ftBoolean,  db::ftSmallint,
      db::ftInteger, db::ftFloat,    db::ftBCD,      db::ftBytes,    db::ftTime,     db::ftDateTime,
      db::ftWord,    db::ftInteger,  db::ftUnknown,  db::ftVarBytes, db::ftUnknown,  db::ftUnknown,
      db::ftLargeint, db::ftLargeint, db::ftADT,     db::ftArray,    db::ftReference, db::ftDataSet};
  static const db::TFieldType blobs[15] = {
      db::ftMemo, db::ftBlob, db::ftMemo, db::ftBlob, db::ftGraphic, db::ftBlob, db::ftBlob, db::ftBlob,
      db::ftBlob, db::ftBlob, db::ftBlob, db::ftMemo, db::ftBlob,    db::ftBlob, db::ftBlob};
  // Types from 24 upward fall outside the table and give ftUnknown.
  if (EngineType >= 24) return db::ftUnknown;
  // The table gives the base type; the switch below refines it by subtype for a few types.
  db::TFieldType t = table[EngineType];
  switch (EngineType) {
    case 1: case 9: case 15:
      if (SubType == 31) t = db::ftFixedChar;
      if (SubType == 50) t = db::ftGuid;
      break;
    case 3:
      // Subtypes 22 to 36 index the blob table from 0: type 3 with subtype 22 gives blobs[0],
      // ftMemo, and subtype 26 gives blobs[4], ftGraphic; other subtypes keep the base type.
      if (SubType >= 22 && SubType <= 36) t = blobs[SubType - 22];
      break;
    case 6:
      if (SubType == 29) t = db::ftAutoInc;
      break;
    case 7:
      if (SubType == 21) t = db::ftCurrency;
      break;
    default:
      break;
  }
  return t;
}

TDecodedFieldDefinition DecodeFieldDefinition(const TFieldDefinition& Def) {
  TDecodedFieldDefinition d;
  d.FieldNo = Def.FieldNum;
  d.Name = Def.FieldName;
  d.Required = Def.Required;
  d.DefaultValue = Def.Default;
  d.MinValue = Def.Minimum;
  d.MaxValue = Def.Maximum;
  d.Description = Def.Description;
  d.CharCase = Def.CharCase;
  d.Compression = Def.Compression;
  d.DataType = EngineTypeToFieldType(Def.DataType, Def.SubType);
  // Size stays 0 for every type except those below, which is what CheckFieldSize demands for them.
  d.Size = 0;
  switch (Def.DataType) {
    // These are the types mapped to string, bytes and var-bytes fields, whose size is their
    // length.
    case 1: case 9: case 15: d.Size = Def.Length; break;
    // Type 8 maps to ftBCD, whose size is taken from its decimal count.
    case 8: d.Size = Def.Decimals; break;
    default: break;
  }
  return d;
}

void CheckFieldSize(db::TFieldType DataType, uint16_t Size) {
  bool ok;
  switch (DataType) {
    case db::ftString: case db::ftFixedChar: case db::ftWideString: case db::ftGuid: case db::ftBytes:
    case db::ftVarBytes:
      // Sized types need a size from 1 to 512; for example, a string of size 0 or 600 raises.
      ok = Size >= 1 && Size <= 512;
      break;
    case db::ftBCD:
      // A BCD size of 0 is allowed, up to 32.
      ok = Size <= 32;
      break;
    default:
      ok = Size == 0;
      break;
  }
  if (!ok) db::DatabaseError("Invalid field size");
}

TDatabaseRights DatabaseRightsFromInteger(int32_t Rights) {
  // Only the low eleven bits are kept: -1 becomes 0x7FF, and higher bits are dropped.
  return static_cast<TDatabaseRights>(static_cast<uint32_t>(Rights) & 0x7FFu);
}
int32_t DatabaseRightsToInteger(TDatabaseRights Rights) { return static_cast<int32_t>(Rights & 0x7FFu); }
// Only the lowest bit counts, so 3 and 1 give the same rights.
TProcedureRights ProcedureRightsFromInteger(int32_t Rights) { return static_cast<TProcedureRights>(Rights & 1); }
int32_t ProcedureRightsToInteger(TProcedureRights Rights) { return Rights & 1; }

}  // namespace trelsa::components

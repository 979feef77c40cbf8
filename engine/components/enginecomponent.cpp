// The engine component's forwarders: every property and operation goes to the one instance.
#include "engine/components/engineinstance.h"

#include <utility>

namespace trelsa::components {

namespace {
// The one instance, which lives as long as any engine component.
TTRELSAEngineInstance& I() { return *GetEngineInstance(); }
}  // namespace

// Reads the shared instance, not a member of this component, so every engine component reports the
// same state; the component keeps no copy that could fall out of step with the instance.
bool TTRELSAEngine::GetActive() const { return I().GetActive(); }
// Returns the version string by value, so the caller gets its own copy and a later
// SetEngineVersion does not change a string already handed out.
std::string TTRELSAEngine::GetEngineVersion() const { return I().GetEngineVersion(); }
void TTRELSAEngine::SetEngineVersion(const std::string& Value) { I().SetEngineVersion(Value); }

// Engine type, signature, large-file support, filter record counts and lock file name are passed
// straight to the instance's setters; this file checks nothing, so any refusal of a value can only
// come from the instance.
TEngineType TTRELSAEngine::GetEngineType() const { return I().GetEngineType(); }
void TTRELSAEngine::SetEngineType(TEngineType Value) { I().SetEngineType(Value); }
std::string TTRELSAEngine::GetEngineSignature() const { return I().GetEngineSignature(); }
void TTRELSAEngine::SetEngineSignature(const std::string& Value) { I().SetEngineSignature(Value); }
bool TTRELSAEngine::GetLargeFileSupport() const { return I().GetLargeFileSupport(); }
void TTRELSAEngine::SetLargeFileSupport(bool Value) { I().SetLargeFileSupport(Value); }
bool TTRELSAEngine::GetFilterRecordCounts() const { return I().GetFilterRecordCounts(); }
void TTRELSAEngine::SetFilterRecordCounts(bool Value) { I().SetFilterRecordCounts(Value); }
// Declared const but hands back a non-const reference from the instance's function holder, so a
// caller can change the shared function list even through a const engine component; the setter
// hands the whole list to the holder's own setter.
TTRELSAFunctions& TTRELSAEngine::GetFunctions() const { return I().GetEngineFunctions().GetFunctions(); }
void TTRELSAEngine::SetFunctions(const TTRELSAFunctions& Value) { I().GetEngineFunctions().SetFunctions(Value); }
// The lock file name is copied out on read and passed by const reference on write, like the other
// string properties in this file.
std::string TTRELSAEngine::GetLockFileName() const { return I().GetLockFileName(); }
void TTRELSAEngine::SetLockFileName(const std::string& Value) { I().SetLockFileName(Value); }

// Each of the six buffer limits (size and count for data, index and blob) is a plain int32_t
// pass-through; no range is applied here, so zero or negative values reach the instance unchanged.
int32_t TTRELSAEngine::GetMaxTableDataBufferSize() const { return I().GetMaxTableDataBufferSize(); }
void TTRELSAEngine::SetMaxTableDataBufferSize(int32_t Value) { I().SetMaxTableDataBufferSize(Value); }
int32_t TTRELSAEngine::GetMaxTableDataBufferCount() const { return I().GetMaxTableDataBufferCount(); }
void TTRELSAEngine::SetMaxTableDataBufferCount(int32_t Value) { I().SetMaxTableDataBufferCount(Value); }
int32_t TTRELSAEngine::GetMaxTableIndexBufferSize() const { return I().GetMaxTableIndexBufferSize(); }
void TTRELSAEngine::SetMaxTableIndexBufferSize(int32_t Value) { I().SetMaxTableIndexBufferSize(Value); }
int32_t TTRELSAEngine::GetMaxTableIndexBufferCount() const { return I().GetMaxTableIndexBufferCount(); }
void TTRELSAEngine::SetMaxTableIndexBufferCount(int32_t Value) { I().SetMaxTableIndexBufferCount(Value); }
int32_t TTRELSAEngine::GetMaxTableBlobBufferSize() const { return I().GetMaxTableBlobBufferSize(); }
void TTRELSAEngine::SetMaxTableBlobBufferSize(int32_t Value) { I().SetMaxTableBlobBufferSize(Value); }
int32_t TTRELSAEngine::GetMaxTableBlobBufferCount() const { return I().GetMaxTableBlobBufferCount(); }
void TTRELSAEngine::SetMaxTableBlobBufferCount(int32_t Value) { I().SetMaxTableBlobBufferCount(Value); }

// Twelve file extensions follow, one for each of data, index and blob in its plain, backup,
// upgrade and temp form; each getter returns a copy and each setter forwards its argument
// untouched.
std::string TTRELSAEngine::GetTableDataExtension() const { return I().GetTableDataExtension(); }
void TTRELSAEngine::SetTableDataExtension(const std::string& Value) { I().SetTableDataExtension(Value); }
std::string TTRELSAEngine::GetTableIndexExtension() const { return I().GetTableIndexExtension(); }
void TTRELSAEngine::SetTableIndexExtension(const std::string& Value) { I().SetTableIndexExtension(Value); }
std::string TTRELSAEngine::GetTableBlobExtension() const { return I().GetTableBlobExtension(); }
void TTRELSAEngine::SetTableBlobExtension(const std::string& Value) { I().SetTableBlobExtension(Value); }
std::string TTRELSAEngine::GetTableDataBackupExtension() const { return I().GetTableDataBackupExtension(); }
void TTRELSAEngine::SetTableDataBackupExtension(const std::string& Value) { I().SetTableDataBackupExtension(Value); }
std::string TTRELSAEngine::GetTableIndexBackupExtension() const { return I().GetTableIndexBackupExtension(); }
void TTRELSAEngine::SetTableIndexBackupExtension(const std::string& Value) { I().SetTableIndexBackupExtension(Value); }
std::string TTRELSAEngine::GetTableBlobBackupExtension() const { return I().GetTableBlobBackupExtension(); }
void TTRELSAEngine::SetTableBlobBackupExtension(const std::string& Value) { I().SetTableBlobBackupExtension(Value); }
std::string TTRELSAEngine::GetTableDataUpgradeExtension() const { return I().GetTableDataUpgradeExtension(); }
void TTRELSAEngine::SetTableDataUpgradeExtension(const std::string& Value) { I().SetTableDataUpgradeExtension(Value); }
std::string TTRELSAEngine::GetTableIndexUpgradeExtension() const { return I().GetTableIndexUpgradeExtension(); }
// Same pass-through as its neighbours, only wrapped over two lines for length.
void TTRELSAEngine::SetTableIndexUpgradeExtension(const std::string& Value) {
  I().SetTableIndexUpgradeExtension(Value);
}
std::string TTRELSAEngine::GetTableBlobUpgradeExtension() const { return I().GetTableBlobUpgradeExtension(); }
void TTRELSAEngine::SetTableBlobUpgradeExtension(const std::string& Value) { I().SetTableBlobUpgradeExtension(Value); }
std::string TTRELSAEngine::GetTableDataTempExtension() const { return I().GetTableDataTempExtension(); }
void TTRELSAEngine::SetTableDataTempExtension(const std::string& Value) { I().SetTableDataTempExtension(Value); }
std::string TTRELSAEngine::GetTableIndexTempExtension() const { return I().GetTableIndexTempExtension(); }
void TTRELSAEngine::SetTableIndexTempExtension(const std::string& Value) { I().SetTableIndexTempExtension(Value); }
std::string TTRELSAEngine::GetTableBlobTempExtension() const { return I().GetTableBlobTempExtension(); }
void TTRELSAEngine::SetTableBlobTempExtension(const std::string& Value) { I().SetTableBlobTempExtension(Value); }

// A bool pass-through; whatever placing temporary tables in the database changes is decided by the
// instance, not here.
bool TTRELSAEngine::GetCreateTempTablesInDatabase() const { return I().GetCreateTempTablesInDatabase(); }
void TTRELSAEngine::SetCreateTempTablesInDatabase(bool Value) { I().SetCreateTempTablesInDatabase(Value); }
// The uint8_t parameter bounds the threshold to 0..255 before the call; an int of 300 from a
// caller is converted on the way in and arrives as 44, since conversion to an unsigned type wraps
// modulo 256.
uint8_t TTRELSAEngine::GetTableFilterIndexThreshhold() const { return I().GetTableFilterIndexThreshhold(); }
void TTRELSAEngine::SetTableFilterIndexThreshhold(uint8_t Value) { I().SetTableFilterIndexThreshhold(Value); }
// Lock wait times and retry counts for read, write and transaction locks are uint16_t, so each
// lies in 0..65535; the pairs are forwarded one by one with no relation checked between a wait
// time and its retry count.
uint16_t TTRELSAEngine::GetTableReadLockWaitTime() const { return I().GetTableReadLockWaitTime(); }
void TTRELSAEngine::SetTableReadLockWaitTime(uint16_t Value) { I().SetTableReadLockWaitTime(Value); }
uint16_t TTRELSAEngine::GetTableReadLockRetryCount() const { return I().GetTableReadLockRetryCount(); }
void TTRELSAEngine::SetTableReadLockRetryCount(uint16_t Value) { I().SetTableReadLockRetryCount(Value); }
uint16_t TTRELSAEngine::GetTableWriteLockWaitTime() const { return I().GetTableWriteLockWaitTime(); }
void TTRELSAEngine::SetTableWriteLockWaitTime(uint16_t Value) { I().SetTableWriteLockWaitTime(Value); }
uint16_t TTRELSAEngine::GetTableWriteLockRetryCount() const { return I().GetTableWriteLockRetryCount(); }
void TTRELSAEngine::SetTableWriteLockRetryCount(uint16_t Value) { I().SetTableWriteLockRetryCount(Value); }
uint16_t TTRELSAEngine::GetTableTransLockWaitTime() const { return I().GetTableTransLockWaitTime(); }
void TTRELSAEngine::SetTableTransLockWaitTime(uint16_t Value) { I().SetTableTransLockWaitTime(Value); }
uint16_t TTRELSAEngine::GetTableTransLockRetryCount() const { return I().GetTableTransLockRetryCount(); }
void TTRELSAEngine::SetTableTransLockRetryCount(uint16_t Value) { I().SetTableTransLockRetryCount(Value); }
// The maximum read lock count is forwarded like the lock settings above it, also bounded only by
// its uint16_t type.
uint16_t TTRELSAEngine::GetTableMaxReadLockCount() const { return I().GetTableMaxReadLockCount(); }
void TTRELSAEngine::SetTableMaxReadLockCount(uint16_t Value) { I().SetTableMaxReadLockCount(Value); }

// The server settings below only store values through the instance; nothing here starts, stops or
// restarts a server, so whether a change reaches a running server depends on the instance alone.
std::string TTRELSAEngine::GetServerName() const { return I().GetServerName(); }
void TTRELSAEngine::SetServerName(const std::string& Value) { I().SetServerName(Value); }
std::string TTRELSAEngine::GetServerDescription() const { return I().GetServerDescription(); }
void TTRELSAEngine::SetServerDescription(const std::string& Value) { I().SetServerDescription(Value); }
std::string TTRELSAEngine::GetServerMainAddress() const { return I().GetServerMainAddress(); }
void TTRELSAEngine::SetServerMainAddress(const std::string& Value) { I().SetServerMainAddress(Value); }
// Ports are int32_t and not range-checked here, so a value outside 0..65535 reaches the instance
// exactly as given.
int32_t TTRELSAEngine::GetServerMainPort() const { return I().GetServerMainPort(); }
void TTRELSAEngine::SetServerMainPort(int32_t Value) { I().SetServerMainPort(Value); }
int32_t TTRELSAEngine::GetServerMainThreadCacheSize() const { return I().GetServerMainThreadCacheSize(); }
void TTRELSAEngine::SetServerMainThreadCacheSize(int32_t Value) { I().SetServerMainThreadCacheSize(Value); }
std::string TTRELSAEngine::GetServerAdminAddress() const { return I().GetServerAdminAddress(); }
void TTRELSAEngine::SetServerAdminAddress(const std::string& Value) { I().SetServerAdminAddress(Value); }
int32_t TTRELSAEngine::GetServerAdminPort() const { return I().GetServerAdminPort(); }
void TTRELSAEngine::SetServerAdminPort(int32_t Value) { I().SetServerAdminPort(Value); }
int32_t TTRELSAEngine::GetServerAdminThreadCacheSize() const { return I().GetServerAdminThreadCacheSize(); }
void TTRELSAEngine::SetServerAdminThreadCacheSize(int32_t Value) { I().SetServerAdminThreadCacheSize(Value); }
// The encrypted-only flag and the encryption password are separate properties; setting one does
// not touch the other in this file.
bool TTRELSAEngine::GetServerEncryptedOnly() const { return I().GetServerEncryptedOnly(); }
void TTRELSAEngine::SetServerEncryptedOnly(bool Value) { I().SetServerEncryptedOnly(Value); }
std::string TTRELSAEngine::GetServerEncryptionPassword() const { return I().GetServerEncryptionPassword(); }
void TTRELSAEngine::SetServerEncryptionPassword(const std::string& Value) { I().SetServerEncryptionPassword(Value); }
// The configuration file name and its password are forwarded independently, each as a plain
// string.
std::string TTRELSAEngine::GetServerConfigFileName() const { return I().GetServerConfigFileName(); }
void TTRELSAEngine::SetServerConfigFileName(const std::string& Value) { I().SetServerConfigFileName(Value); }
std::string TTRELSAEngine::GetServerConfigPassword() const { return I().GetServerConfigPassword(); }
void TTRELSAEngine::SetServerConfigPassword(const std::string& Value) { I().SetServerConfigPassword(Value); }

// Event properties are public members of the instance: getters return a const reference into it,
// and setters take the handler by value and move it in, so the argument is left moved-from and no
// second copy is made.
const TNotifyEvent& TTRELSAEngine::GetOnStartup() const { return I().OnStartup; }
void TTRELSAEngine::SetOnStartup(TNotifyEvent Value) { I().OnStartup = std::move(Value); }
const TNotifyEvent& TTRELSAEngine::GetOnShutdown() const { return I().OnShutdown; }
void TTRELSAEngine::SetOnShutdown(TNotifyEvent Value) { I().OnShutdown = std::move(Value); }
// The six row triggers share the nested TTriggerEvent type; a reference obtained from a getter
// keeps pointing at the instance's member, so after a later Set call it shows the new handler.
const TTRELSAEngine::TTriggerEvent& TTRELSAEngine::GetBeforeInsertTrigger() const { return I().BeforeInsertTrigger; }
void TTRELSAEngine::SetBeforeInsertTrigger(TTriggerEvent Value) { I().BeforeInsertTrigger = std::move(Value); }
const TTRELSAEngine::TTriggerEvent& TTRELSAEngine::GetAfterInsertTrigger() const { return I().AfterInsertTrigger; }
void TTRELSAEngine::SetAfterInsertTrigger(TTriggerEvent Value) { I().AfterInsertTrigger = std::move(Value); }
const TTRELSAEngine::TTriggerEvent& TTRELSAEngine::GetBeforeUpdateTrigger() const { return I().BeforeUpdateTrigger; }
void TTRELSAEngine::SetBeforeUpdateTrigger(TTriggerEvent Value) { I().BeforeUpdateTrigger = std::move(Value); }
const TTRELSAEngine::TTriggerEvent& TTRELSAEngine::GetAfterUpdateTrigger() const { return I().AfterUpdateTrigger; }
void TTRELSAEngine::SetAfterUpdateTrigger(TTriggerEvent Value) { I().AfterUpdateTrigger = std::move(Value); }
const TTRELSAEngine::TTriggerEvent& TTRELSAEngine::GetBeforeDeleteTrigger() const { return I().BeforeDeleteTrigger; }
void TTRELSAEngine::SetBeforeDeleteTrigger(TTriggerEvent Value) { I().BeforeDeleteTrigger = std::move(Value); }
const TTRELSAEngine::TTriggerEvent& TTRELSAEngine::GetAfterDeleteTrigger() const { return I().AfterDeleteTrigger; }
void TTRELSAEngine::SetAfterDeleteTrigger(TTriggerEvent Value) { I().AfterDeleteTrigger = std::move(Value); }
// Insert, update and delete errors each have their own TErrorEvent slot, stored on the instance
// like the triggers.
const TTRELSAEngine::TErrorEvent& TTRELSAEngine::GetOnInsertError() const { return I().OnInsertError; }
void TTRELSAEngine::SetOnInsertError(TErrorEvent Value) { I().OnInsertError = std::move(Value); }
const TTRELSAEngine::TErrorEvent& TTRELSAEngine::GetOnUpdateError() const { return I().OnUpdateError; }
void TTRELSAEngine::SetOnUpdateError(TErrorEvent Value) { I().OnUpdateError = std::move(Value); }
const TTRELSAEngine::TErrorEvent& TTRELSAEngine::GetOnDeleteError() const { return I().OnDeleteError; }
void TTRELSAEngine::SetOnDeleteError(TErrorEvent Value) { I().OnDeleteError = std::move(Value); }
// Starting a transaction has its own event type, while commit and rollback below share
// TEndTransactionTriggerEvent.
const TTRELSAEngine::TStartTransactionTriggerEvent& TTRELSAEngine::GetStartTransactionTrigger() const {
  return I().StartTransactionTrigger;
}
void TTRELSAEngine::SetStartTransactionTrigger(TStartTransactionTriggerEvent Value) {
  I().StartTransactionTrigger = std::move(Value);
}
// Commit and rollback handlers are separate members of the instance although their types match, so
// setting one leaves the other unchanged.
const TTRELSAEngine::TEndTransactionTriggerEvent& TTRELSAEngine::GetCommitTrigger() const { return I().CommitTrigger; }
void TTRELSAEngine::SetCommitTrigger(TEndTransactionTriggerEvent Value) { I().CommitTrigger = std::move(Value); }
const TTRELSAEngine::TEndTransactionTriggerEvent& TTRELSAEngine::GetRollbackTrigger() const {
  return I().RollbackTrigger;
}
void TTRELSAEngine::SetRollbackTrigger(TEndTransactionTriggerEvent Value) { I().RollbackTrigger = std::move(Value); }
// Server start and stop notifications use the plain TNotifyEvent type, the same as OnStartup and
// OnShutdown above.
const TNotifyEvent& TTRELSAEngine::GetOnServerStart() const { return I().OnServerStart; }
void TTRELSAEngine::SetOnServerStart(TNotifyEvent Value) { I().OnServerStart = std::move(Value); }
const TNotifyEvent& TTRELSAEngine::GetOnServerStop() const { return I().OnServerStop; }
void TTRELSAEngine::SetOnServerStop(TNotifyEvent Value) { I().OnServerStop = std::move(Value); }
// The three log events (log event, log count and log record) are stored separately; this file does
// not connect them to GetServerLogCount or GetServerLogRecord further down.
const TTRELSAEngine::TServerLogEvent& TTRELSAEngine::GetOnServerLogEvent() const { return I().OnServerLogEvent; }
void TTRELSAEngine::SetOnServerLogEvent(TServerLogEvent Value) { I().OnServerLogEvent = std::move(Value); }
const TTRELSAEngine::TServerLogCountEvent& TTRELSAEngine::GetOnServerLogCount() const { return I().OnServerLogCount; }
void TTRELSAEngine::SetOnServerLogCount(TServerLogCountEvent Value) { I().OnServerLogCount = std::move(Value); }
const TTRELSAEngine::TServerLogRecordEvent& TTRELSAEngine::GetOnServerLogRecord() const {
  return I().OnServerLogRecord;
}
void TTRELSAEngine::SetOnServerLogRecord(TServerLogRecordEvent Value) { I().OnServerLogRecord = std::move(Value); }
// Connection events for connect, reconnect, login, logout and disconnect each have their own
// nested type and instance member.
const TTRELSAEngine::TServerConnectEvent& TTRELSAEngine::GetOnServerConnect() const { return I().OnServerConnect; }
void TTRELSAEngine::SetOnServerConnect(TServerConnectEvent Value) { I().OnServerConnect = std::move(Value); }
const TTRELSAEngine::TServerReconnectEvent& TTRELSAEngine::GetOnServerReconnect() const {
  return I().OnServerReconnect;
}
void TTRELSAEngine::SetOnServerReconnect(TServerReconnectEvent Value) { I().OnServerReconnect = std::move(Value); }
const TTRELSAEngine::TServerLoginEvent& TTRELSAEngine::GetOnServerLogin() const { return I().OnServerLogin; }
void TTRELSAEngine::SetOnServerLogin(TServerLoginEvent Value) { I().OnServerLogin = std::move(Value); }
const TTRELSAEngine::TServerLogoutEvent& TTRELSAEngine::GetOnServerLogout() const { return I().OnServerLogout; }
void TTRELSAEngine::SetOnServerLogout(TServerLogoutEvent Value) { I().OnServerLogout = std::move(Value); }
const TTRELSAEngine::TServerDisconnectEvent& TTRELSAEngine::GetOnServerDisconnect() const {
  return I().OnServerDisconnect;
}
void TTRELSAEngine::SetOnServerDisconnect(TServerDisconnectEvent Value) { I().OnServerDisconnect = std::move(Value); }
// The scheduled-event handler is stored on the instance, not with the server event definitions
// managed by AddServerEvent and ModifyServerEvent.
const TTRELSAEngine::TServerScheduledEvent& TTRELSAEngine::GetOnServerScheduledEvent() const {
  return I().OnServerScheduledEvent;
}
void TTRELSAEngine::SetOnServerScheduledEvent(TServerScheduledEvent Value) {
  I().OnServerScheduledEvent = std::move(Value);
}
// Unlike the events above, OnServerProcedure is a member of the instance's function holder, so the
// returned reference points into that holder rather than the instance.
const TServerProcedureEvent& TTRELSAEngine::GetOnServerProcedure() const {
  return I().GetEngineFunctions().OnServerProcedure;
}
void TTRELSAEngine::SetOnServerProcedure(TServerProcedureEvent Value) {
  I().GetEngineFunctions().OnServerProcedure = std::move(Value);
}
// The custom-function handler goes through the function holder's accessor pair instead of direct
// member access, so any work the holder does when the handler changes runs on every set.
const TCustomFunctionEvent& TTRELSAEngine::GetOnCustomFunction() const {
  return I().GetEngineFunctions().GetOnCustomFunction();
}
void TTRELSAEngine::SetOnCustomFunction(TCustomFunctionEvent Value) {
  I().GetEngineFunctions().SetOnCustomFunction(std::move(Value));
}
// Text index filter events use the instance's own getters and setters, not direct member
// assignment as the triggers do; the handler is still moved in.
const TTRELSAEngine::TTextIndexFilterEvent& TTRELSAEngine::GetOnTextIndexFilter() const {
  return I().GetOnTextIndexFilter();
}
void TTRELSAEngine::SetOnTextIndexFilter(TTextIndexFilterEvent Value) { I().SetOnTextIndexFilter(std::move(Value)); }
const TTRELSAEngine::TTextIndexTokenFilterEvent& TTRELSAEngine::GetOnTextIndexTokenFilter() const {
  return I().GetOnTextIndexTokenFilter();
}
void TTRELSAEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value) {
  I().SetOnTextIndexTokenFilter(std::move(Value));
}
// Compress and decompress handlers are set through instance accessors, each with its own event
// type.
const TTRELSAEngine::TCompressEvent& TTRELSAEngine::GetOnCompress() const { return I().GetOnCompress(); }
void TTRELSAEngine::SetOnCompress(TCompressEvent Value) { I().SetOnCompress(std::move(Value)); }
const TTRELSAEngine::TDecompressEvent& TTRELSAEngine::GetOnDecompress() const { return I().GetOnDecompress(); }
void TTRELSAEngine::SetOnDecompress(TDecompressEvent Value) { I().SetOnDecompress(std::move(Value)); }
// The crypto handlers are init, encrypt block, decrypt block and reset; encrypt and decrypt share
// TBlockEvent but are held as separate slots.
const TTRELSAEngine::TCryptoInitEvent& TTRELSAEngine::GetOnCryptoInit() const { return I().GetOnCryptoInit(); }
void TTRELSAEngine::SetOnCryptoInit(TCryptoInitEvent Value) { I().SetOnCryptoInit(std::move(Value)); }
const TTRELSAEngine::TBlockEvent& TTRELSAEngine::GetOnEncryptBlock() const { return I().GetOnEncryptBlock(); }
void TTRELSAEngine::SetOnEncryptBlock(TBlockEvent Value) { I().SetOnEncryptBlock(std::move(Value)); }
const TTRELSAEngine::TBlockEvent& TTRELSAEngine::GetOnDecryptBlock() const { return I().GetOnDecryptBlock(); }
void TTRELSAEngine::SetOnDecryptBlock(TBlockEvent Value) { I().SetOnDecryptBlock(std::move(Value)); }
const TTRELSAEngine::TCryptoResetEvent& TTRELSAEngine::GetOnCryptoReset() const { return I().GetOnCryptoReset(); }
void TTRELSAEngine::SetOnCryptoReset(TCryptoResetEvent Value) { I().SetOnCryptoReset(std::move(Value)); }

// Session count and index lookup are forwarded as-is; no bounds check on Index is made here.
int TTRELSAEngine::GetSessionCount() const { return I().GetSessionCount(); }
TTRELSASession* TTRELSAEngine::GetSession(int Index) const { return I().GetSession(Index); }
// GetSessionByName and FindSession both forward the name unchanged; any difference in how they
// treat an unknown name lies in the instance.
TTRELSASession* TTRELSAEngine::GetSessionByName(const std::string& SessionName) const {
  return I().GetSessionByName(SessionName);
}
TTRELSASession* TTRELSAEngine::FindSession(const std::string& SessionName) const {
  return I().FindSession(SessionName);
}
// Fills the caller's list through the instance; whether the list is cleared first is left to the
// instance.
void TTRELSAEngine::GetSessionNames(rtl::TStringList& List) const { I().GetSessionNames(List); }
// Returns the session pointer the instance gives back for the name.
TTRELSASession* TTRELSAEngine::OpenSession(const std::string& SessionName) { return I().OpenSession(SessionName); }
// AddSession and RemoveSession register and unregister a session object by pointer with the shared
// instance, so every engine component sees the same session list.
void TTRELSAEngine::AddSession(TTRELSASession* ASession) { I().AddSession(ASession); }
void TTRELSAEngine::RemoveSession(TTRELSASession* ASession) { I().RemoveSession(ASession); }
// Session numbers come from and go back to the instance, so numbers are allocated across all
// engine components at once rather than per component.
int32_t TTRELSAEngine::AllocSessionNumber() { return I().AllocSessionNumber(); }
void TTRELSAEngine::FreeSessionNumber(int32_t Number) { I().FreeSessionNumber(Number); }

// All eight arguments go to the instance in the same order; WordList is the output, filled by the
// instance from WordBuffer under the given space and include characters and the two flags.
void TTRELSAEngine::BuildWordList(const std::string& TableName, const std::string& FieldName,
                                  const std::string& WordBuffer, TTRELSAStringList& WordList,
                                  const std::string& SpaceChars, const std::string& IncludeChars, bool Occurrences,
                                  bool PartialWords) {
  I().BuildWordList(TableName, FieldName, WordBuffer, WordList, SpaceChars, IncludeChars, Occurrences, PartialWords);
}
// All three parameters are outputs: the stop word list and the two character sets are filled with
// the instance's defaults.
void TTRELSAEngine::GetDefaultTextIndexParams(rtl::TStringList& StopWordsList, std::string& TextSpaceChars,
                                              std::string& TextIncludeChars) const {
  I().GetDefaultTextIndexParams(StopWordsList, TextSpaceChars, TextIncludeChars);
}
// Locale validity can be checked by numeric ID or by constant name, both answered by the instance.
bool TTRELSAEngine::IsValidLocale(int32_t LocaleID) const { return I().IsValidLocale(LocaleID); }
bool TTRELSAEngine::IsValidLocaleConstant(const std::string& LocaleConstant) const {
  return I().IsValidLocaleConstant(LocaleConstant);
}
// Converts in both directions between a locale constant name and its numeric ID, each through the
// instance.
int32_t TTRELSAEngine::ConvertLocaleConstantToID(const std::string& LocaleConstant) const {
  return I().ConvertLocaleConstantToID(LocaleConstant);
}
std::string TTRELSAEngine::ConvertIDToLocaleConstant(int32_t LocaleID) const {
  return I().ConvertIDToLocaleConstant(LocaleID);
}
// Fills the caller's list with the locale names the instance knows.
void TTRELSAEngine::GetLocaleNames(rtl::TStringList& List) const { I().GetLocaleNames(List); }

// ---- Administration of the in-process server ----

void TTRELSAEngine::GetServerUserNames(rtl::TStringList& List) { I().GetServerUserNames(List); }
// UserPassword, UserDescription, IsAdministrator and MaxConnections are all outputs, filled for
// the named user.
void TTRELSAEngine::GetServerUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                                  bool& IsAdministrator, uint16_t& MaxConnections) {
  I().GetServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}
// Add and Modify take the same five values; Modify forwards them all together, so changing one
// attribute means passing the others again.
void TTRELSAEngine::AddServerUser(const std::string& UserName, const std::string& UserPassword,
                                  const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections) {
  I().AddServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}
void TTRELSAEngine::ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                                     const std::string& UserDescription, bool IsAdministrator,
                                     uint16_t MaxConnections) {
  I().ModifyServerUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}
// Changes only the password, leaving description, administrator flag and connection limit as they
// are.
void TTRELSAEngine::ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword) {
  I().ModifyServerUserPassword(UserName, UserPassword);
}
// Deletes the named user through the instance; this file removes no database or procedure rights
// itself.
void TTRELSAEngine::DeleteServerUser(const std::string& UserName) { I().DeleteServerUser(UserName); }

// Fills the caller's list with the server's database names.
void TTRELSAEngine::GetServerDatabaseNames(rtl::TStringList& List) { I().GetServerDatabaseNames(List); }
// DatabaseDescription and ServerPath are outputs for the named database.
void TTRELSAEngine::GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                      std::string& ServerPath) {
  I().GetServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}
// Add and Modify both carry the description and server path together with the name.
void TTRELSAEngine::AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                      const std::string& ServerPath) {
  I().AddServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}
void TTRELSAEngine::ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                         const std::string& ServerPath) {
  I().ModifyServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}
// Deletes the named database entry through the instance.
void TTRELSAEngine::DeleteServerDatabase(const std::string& DatabaseName) { I().DeleteServerDatabase(DatabaseName); }
// Lists the users authorised for one database, filled into the caller's list.
void TTRELSAEngine::GetServerDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List) {
  I().GetServerDatabaseUserNames(DatabaseName, List);
}
// UserRights is an output holding the named user's rights on that database.
void TTRELSAEngine::GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                          TDatabaseRights& UserRights) {
  I().GetServerDatabaseUser(DatabaseName, AuthorizedUser, UserRights);
}
// Add and Modify pass the whole rights set by value, so the value given replaces what is stored
// rather than adding to it in this file.
void TTRELSAEngine::AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                          TDatabaseRights RightsToAssign) {
  I().AddServerDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign);
}
void TTRELSAEngine::ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                             TDatabaseRights RightsToAssign) {
  I().ModifyServerDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign);
}
// Removes one user's access to one database, leaving the user and the database entries themselves
// untouched here.
void TTRELSAEngine::DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) {
  I().DeleteServerDatabaseUser(DatabaseName, AuthorizedUser);
}

// Procedure administration mirrors the database calls above: names, one entry, add, modify,
// delete, then per-user rights.
void TTRELSAEngine::GetServerProcedureNames(rtl::TStringList& List) { I().GetServerProcedureNames(List); }
// ProcedureDescription is an output for the named procedure.
void TTRELSAEngine::GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) {
  I().GetServerProcedure(ProcedureName, ProcedureDescription);
}
void TTRELSAEngine::AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) {
  I().AddServerProcedure(ProcedureName, ProcedureDescription);
}
void TTRELSAEngine::ModifyServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) {
  I().ModifyServerProcedure(ProcedureName, ProcedureDescription);
}
void TTRELSAEngine::DeleteServerProcedure(const std::string& ProcedureName) {
  I().DeleteServerProcedure(ProcedureName);
}
// Fills the caller's list with the users authorised for the named procedure.
void TTRELSAEngine::GetServerProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List) {
  I().GetServerProcedureUserNames(ProcedureName, List);
}
// UserRights is an output with the user's rights on the procedure.
void TTRELSAEngine::GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                           TProcedureRights& UserRights) {
  I().GetServerProcedureUser(ProcedureName, AuthorizedUser, UserRights);
}
// Add and Modify take the rights by value and forward them unchanged.
void TTRELSAEngine::AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                           TProcedureRights RightsToAssign) {
  I().AddServerProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign);
}
void TTRELSAEngine::ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                              TProcedureRights RightsToAssign) {
  I().ModifyServerProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign);
}
// Removes one user's rights on one procedure without deleting the procedure.
void TTRELSAEngine::DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) {
  I().DeleteServerProcedureUser(ProcedureName, AuthorizedUser);
}

// Fills the caller's list with the names of scheduled server events.
void TTRELSAEngine::GetServerEventNames(rtl::TStringList& List) { I().GetServerEventNames(List); }
// Every parameter after EventName is an output; dates and times are doubles, and EventLastRun is
// only ever reported, since Add and Modify have no parameter for it.
void TTRELSAEngine::GetServerEvent(const std::string& EventName, std::string& EventDescription,
                                   TEventRunType& EventRunType, double& EventStartDate, double& EventEndDate,
                                   double& EventStartTime, double& EventEndTime, uint16_t& EventInterval,
                                   TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                                   TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                                   double& EventLastRun) {
  I().GetServerEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate, EventStartTime,
                     EventEndTime, EventInterval, EventDays, EventDayOfMonth, EventDayOfWeek, EventMonths,
                     EventLastRun);
}
// Takes the same schedule fields as GetServerEvent minus EventLastRun; the day and month sets are
// passed by const reference, the rest by value.
void TTRELSAEngine::AddServerEvent(const std::string& EventName, const std::string& EventDescription,
                                   TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                                   double EventStartTime, double EventEndTime, uint16_t EventInterval,
                                   const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                   TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) {
  I().AddServerEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate, EventStartTime,
                     EventEndTime, EventInterval, EventDays, EventDayOfMonth, EventDayOfWeek, EventMonths);
}
// Modify forwards the full schedule, so the caller supplies every field even to change one.
void TTRELSAEngine::ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                                      TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                                      double EventStartTime, double EventEndTime, uint16_t EventInterval,
                                      const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                                      TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths) {
  I().ModifyServerEvent(EventName, EventDescription, EventRunType, EventStartDate, EventEndDate, EventStartTime,
                        EventEndTime, EventInterval, EventDays, EventDayOfMonth, EventDayOfWeek, EventMonths);
}
// Deletes the named scheduled event through the instance.
void TTRELSAEngine::DeleteServerEvent(const std::string& EventName) { I().DeleteServerEvent(EventName); }

// All nine parameters are outputs; the address lists are filled into the caller's lists.
void TTRELSAEngine::GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                                    uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                                    uint16_t& MaxDeadSessions, std::string& TempDirectory,
                                    rtl::TStringList& AuthorizedAddresses, rtl::TStringList& BlockedAddresses) {
  I().GetServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval, DeadSessionExpires,
                      MaxDeadSessions, TempDirectory, AuthorizedAddresses, BlockedAddresses);
}
// Takes the complete configuration, address lists by const reference; nothing is merged here with
// the current settings.
void TTRELSAEngine::ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                                       uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                                       uint16_t MaxDeadSessions, const std::string& TempDirectory,
                                       const rtl::TStringList& AuthorizedAddresses,
                                       const rtl::TStringList& BlockedAddresses) {
  I().ModifyServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval, DeadSessionExpires,
                         MaxDeadSessions, TempDirectory, AuthorizedAddresses, BlockedAddresses);
}

// The log count and the record by number come from the instance; no check here that Number lies
// below the count.
int32_t TTRELSAEngine::GetServerLogCount() { return I().GetServerLogCount(); }
TLogRecord TTRELSAEngine::GetServerLogRecord(int32_t Number) { return I().GetServerLogRecord(Number); }
// Main and admin servers are started and stopped independently, each through its own call on the
// instance.
void TTRELSAEngine::StartMainServer() { I().StartMainServer(); }
void TTRELSAEngine::StopMainServer() { I().StopMainServer(); }
void TTRELSAEngine::StartAdminServer() { I().StartAdminServer(); }
void TTRELSAEngine::StopAdminServer() { I().StopAdminServer(); }
// Server time, up-time and memory usage are read fresh from the instance on each call, with
// nothing cached here.
double TTRELSAEngine::GetServerUTCDateTime() { return I().GetServerUTCDateTime(); }
int64_t TTRELSAEngine::GetServerUpTime() { return I().GetServerUpTime(); }
double TTRELSAEngine::GetServerMemoryUsage() { return I().GetServerMemoryUsage(); }
// Total and connected session counts are separate queries, each answered by the instance.
int32_t TTRELSAEngine::GetServerSessionCount() { return I().GetServerSessionCount(); }
int32_t TTRELSAEngine::GetServerConnectedSessionCount() { return I().GetServerConnectedSessionCount(); }
// Returns the instance's bool unchanged; the reference parameters are outputs for the session at
// SessionNum.
bool TTRELSAEngine::GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                                         double& LastConnectedOn, std::string& UserName, std::string& UserAddress,
                                         bool& Encrypted, std::string& LastUserAddress) {
  return I().GetServerSessionInfo(SessionNum, SessionID, CreatedOn, LastConnectedOn, UserName, UserAddress, Encrypted,
                                  LastUserAddress);
}
// Disconnect and Remove both take a session ID, not the position used by GetServerSessionInfo, and
// pass the instance's bool result straight back.
bool TTRELSAEngine::DisconnectServerSession(int32_t SessionID) { return I().DisconnectServerSession(SessionID); }
bool TTRELSAEngine::RemoveServerSession(int32_t SessionID) { return I().RemoveServerSession(SessionID); }

}  // namespace trelsa::components

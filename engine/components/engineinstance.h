// The engine instance behind every engine component: the process's engine object, every engine and
// server setting, the session components and their numbers; the engine component that proxies it;
// and the routines the other components share (field-definition decoding, field sizes, rights).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/adminapi.h"
#include "engine/components/customfunctions.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localestringlist.h"
#include "platform/db/db.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

// Only a reference to this type is used here, in DecodeFieldDefinition, so a declaration is
// enough. It sits in namespace trelsa, one level above the components that decode it.
struct TFieldDefinition;

namespace components {

// These four component classes are named only through pointers in this header, so forward
// declarations are enough and the header does not need to include their definitions.
class TTRELSASession;
class TTRELSADatabase;
// Declared ahead because the engine component class is defined further down, after the instance,
// and GetEngine returns a pointer to it.
class TTRELSAEngine;
class TTRELSARecord;

// Stored as one byte; an instance starts as etClient (see FEngineType). The administration methods
// only do real work when the type is etServer.
enum TEngineType : uint8_t { etClient = 0, etServer = 1 };

// The one version string: GetEngineVersion on the instance returns it, whatever SetEngineVersion
// has been given.
inline constexpr const char* EngineVersionText = "4.35 Build 1";

// Declared ahead so that TNotifyEvent can name the instance as its Sender before the class body
// appears.
class TTRELSAEngineInstance;
// Engine events receive the instance as Sender.
using TNotifyEvent = std::function<void(TTRELSAEngineInstance* Sender)>;

// Holds every engine and server setting in plain fields with fixed defaults, the engine object and
// its custom functions behind unique pointers, and the session registry. Two recursive mutexes
// guard it: FSection for activation and FSessionSection for the session list.
class TTRELSAEngineInstance {
 public:
  TTRELSAEngineInstance();
  // Virtual, so deleting through a base pointer also runs a derived destructor. The members are
  // destroyed in reverse order of declaration, which ends with FHandle.
  virtual ~TTRELSAEngineInstance();
  // Copying is deleted here, together with assignment below. Because the copy operations are
  // user-declared, no implicit move is generated either, so an instance stays at one address for
  // its whole life.
  TTRELSAEngineInstance(const TTRELSAEngineInstance&) = delete;
  TTRELSAEngineInstance& operator=(const TTRELSAEngineInstance&) = delete;

  // Dereferences FHandle without checking it, so the engine object must exist when this is called.
  // The reference stays valid only while the instance lives.
  TDataEngine& GetHandle() const { return *FHandle; }
  // The custom SQL functions the engine offers, and the events that compute them and answer server
  // procedures; the instance owns them for its whole life.
  TTRELSAEngineFunctions& GetEngineFunctions() const { return *FFunctions; }
  bool GetActive() const;
  // Holds the section through OnStartup, the start, the close of the sessions and OnShutdown.
  void SetActive(bool Value);
  // Returns a fresh copy of EngineVersionText each time. No field stores a version, so the value
  // cannot differ from that constant.
  std::string GetEngineVersion() const { return EngineVersionText; }
  // Takes the value and throws it away, so the version property can still be written (for example
  // when a stored property is read back) without any effect.
  void SetEngineVersion(const std::string&) {}
  // Resets every setting and event field; the engine object is not touched.
  void SetDefaults();

  // Inline read of FEngineType with no locking. SetEngineType is defined elsewhere and may refuse
  // or adjust the value.
  TEngineType GetEngineType() const { return FEngineType; }
  void SetEngineType(TEngineType Value);
  const std::string& GetEngineSignature() const { return FEngineSignature; }
  void SetEngineSignature(const std::string& Value);
  bool GetLargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool Value);
  // Starts as true (see FFilterRecordCounts).
  bool GetFilterRecordCounts() const { return FFilterRecordCounts; }
  // Unlike the other setters in this block, this one is defined inline and simply stores the
  // value. It runs no inactive check and no adjustment.
  void SetFilterRecordCounts(bool Value) { FFilterRecordCounts = Value; }
  const std::string& GetLockFileName() const { return FLockFileName; }
  void SetLockFileName(const std::string& Value);

  // The six buffer limits come in size and count pairs for data, index and blob. All six fields
  // start at 0. Their setters are defined out of line, so any range they enforce is not visible
  // here.
  int32_t GetMaxTableDataBufferSize() const { return FMaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t Value);
  int32_t GetMaxTableDataBufferCount() const { return FMaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(int32_t Value);
  int32_t GetMaxTableIndexBufferSize() const { return FMaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t Value);
  int32_t GetMaxTableIndexBufferCount() const { return FMaxTableIndexBufferCount; }
  void SetMaxTableIndexBufferCount(int32_t Value);
  int32_t GetMaxTableBlobBufferSize() const { return FMaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t Value);
  int32_t GetMaxTableBlobBufferCount() const { return FMaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(int32_t Value);

  // The twelve extensions, by kind.
  enum TExtensionKind : uint8_t {
    // The order of the enumerators matters: each one is an index into FExtensions. ekCount is not
    // a real kind; it gives the array length, which is 12.
    ekData, ekIndex, ekBlob, ekDataBackup, ekIndexBackup, ekBlobBackup, ekDataUpgrade, ekIndexUpgrade,
    ekBlobUpgrade, ekDataTemp, ekIndexTemp, ekBlobTemp, ekCount
  };
  // Indexes the array with no bounds check, so Kind must be below ekCount. The returned reference
  // points into the instance and changes when the extension is set again.
  const std::string& GetTableExtension(TExtensionKind Kind) const { return FExtensions[Kind]; }
  // A "." goes in front when the value does not start with one; an empty value is refused.
  void SetTableExtension(TExtensionKind Kind, const std::string& Value);
  // Each named getter reads one fixed slot. Each named setter passes its kind to
  // SetTableExtension, so the dot prefix and the empty-value rule apply to all twelve properties
  // alike.
  const std::string& GetTableDataExtension() const { return FExtensions[ekData]; }
  void SetTableDataExtension(const std::string& Value) { SetTableExtension(ekData, Value); }
  const std::string& GetTableIndexExtension() const { return FExtensions[ekIndex]; }
  void SetTableIndexExtension(const std::string& Value) { SetTableExtension(ekIndex, Value); }
  const std::string& GetTableBlobExtension() const { return FExtensions[ekBlob]; }
  void SetTableBlobExtension(const std::string& Value) { SetTableExtension(ekBlob, Value); }
  // The backup, upgrade and temp groups repeat the data, index, blob pattern. Their slots are
  // ekData plus 3, 6 and 9 for data, and the same offsets hold for index and blob.
  const std::string& GetTableDataBackupExtension() const { return FExtensions[ekDataBackup]; }
  void SetTableDataBackupExtension(const std::string& Value) { SetTableExtension(ekDataBackup, Value); }
  const std::string& GetTableIndexBackupExtension() const { return FExtensions[ekIndexBackup]; }
  void SetTableIndexBackupExtension(const std::string& Value) { SetTableExtension(ekIndexBackup, Value); }
  const std::string& GetTableBlobBackupExtension() const { return FExtensions[ekBlobBackup]; }
  void SetTableBlobBackupExtension(const std::string& Value) { SetTableExtension(ekBlobBackup, Value); }
  const std::string& GetTableDataUpgradeExtension() const { return FExtensions[ekDataUpgrade]; }
  void SetTableDataUpgradeExtension(const std::string& Value) { SetTableExtension(ekDataUpgrade, Value); }
  const std::string& GetTableIndexUpgradeExtension() const { return FExtensions[ekIndexUpgrade]; }
  void SetTableIndexUpgradeExtension(const std::string& Value) { SetTableExtension(ekIndexUpgrade, Value); }
  const std::string& GetTableBlobUpgradeExtension() const { return FExtensions[ekBlobUpgrade]; }
  void SetTableBlobUpgradeExtension(const std::string& Value) { SetTableExtension(ekBlobUpgrade, Value); }
  const std::string& GetTableDataTempExtension() const { return FExtensions[ekDataTemp]; }
  void SetTableDataTempExtension(const std::string& Value) { SetTableExtension(ekDataTemp, Value); }
  const std::string& GetTableIndexTempExtension() const { return FExtensions[ekIndexTemp]; }
  void SetTableIndexTempExtension(const std::string& Value) { SetTableExtension(ekIndexTemp, Value); }
  const std::string& GetTableBlobTempExtension() const { return FExtensions[ekBlobTemp]; }
  void SetTableBlobTempExtension(const std::string& Value) { SetTableExtension(ekBlobTemp, Value); }

  // Starts as false (see FCreateTempTablesInDatabase).
  bool GetCreateTempTablesInDatabase() const { return FCreateTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool Value);
  // A one-byte setting that starts at 1. Its setter is defined out of line, so the range it
  // accepts is not shown here. The spelling of the name is kept as it stands by every accessor.
  uint8_t GetTableFilterIndexThreshhold() const { return FTableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(uint8_t Value);

  enum TLockSetting : uint8_t {
    // Wait and retry values alternate for read, write and transaction locks. lsCount, which is 6,
    // sizes FLockSettings and is not a real setting.
    lsReadWait, lsReadRetries, lsWriteWait, lsWriteRetries, lsTransWait, lsTransRetries, lsCount
  };
  // Indexes FLockSettings with no bounds check, so Which must be below lsCount. Every value is an
  // unsigned 16-bit number, from 0 to 65535.
  uint16_t GetLockSetting(TLockSetting Which) const { return FLockSettings[Which]; }
  void SetLockSetting(TLockSetting Which, uint16_t Value);
  // Each named lock property maps to one TLockSetting slot and writes through SetLockSetting. That
  // keeps one code path for all six values, whatever checks SetLockSetting applies.
  uint16_t GetTableReadLockWaitTime() const { return FLockSettings[lsReadWait]; }
  void SetTableReadLockWaitTime(uint16_t Value) { SetLockSetting(lsReadWait, Value); }
  uint16_t GetTableReadLockRetryCount() const { return FLockSettings[lsReadRetries]; }
  void SetTableReadLockRetryCount(uint16_t Value) { SetLockSetting(lsReadRetries, Value); }
  uint16_t GetTableWriteLockWaitTime() const { return FLockSettings[lsWriteWait]; }
  void SetTableWriteLockWaitTime(uint16_t Value) { SetLockSetting(lsWriteWait, Value); }
  uint16_t GetTableWriteLockRetryCount() const { return FLockSettings[lsWriteRetries]; }
  void SetTableWriteLockRetryCount(uint16_t Value) { SetLockSetting(lsWriteRetries, Value); }
  uint16_t GetTableTransLockWaitTime() const { return FLockSettings[lsTransWait]; }
  void SetTableTransLockWaitTime(uint16_t Value) { SetLockSetting(lsTransWait, Value); }
  uint16_t GetTableTransLockRetryCount() const { return FLockSettings[lsTransRetries]; }
  void SetTableTransLockRetryCount(uint16_t Value) { SetLockSetting(lsTransRetries, Value); }
  // Kept in its own field rather than in FLockSettings; it starts at 100.
  uint16_t GetTableMaxReadLockCount() const { return FTableMaxReadLockCount; }
  void SetTableMaxReadLockCount(uint16_t Value);

  // Returns a reference to the stored block, so a caller sees later changes through it. Copy the
  // block first if a stable snapshot is needed.
  const TServerSettings& GetServerSettings() const { return FServer; }
  // Each server setting follows the inactive rule; the whole block is given to Initialize.
  void SetServerSettings(const TServerSettings& Value);
  // Each server setting by name: one field of the block, under the same rule.
  const std::string& GetServerName() const { return FServer.ServerName; }
  // Every single-field setter goes through SetServerField. For example, SetServerMainPort(12010)
  // copies FServer, sets ServerMainPort in the copy to 12010, and passes the whole copy to
  // SetServerSettings. So a one-field change is checked and applied exactly like a full-block
  // assignment.
  void SetServerName(const std::string& Value) { SetServerField(&TServerSettings::ServerName, Value); }
  const std::string& GetServerDescription() const { return FServer.ServerDescription; }
  void SetServerDescription(const std::string& Value) { SetServerField(&TServerSettings::ServerDescription, Value); }
  const std::string& GetServerMainAddress() const { return FServer.ServerMainAddress; }
  void SetServerMainAddress(const std::string& Value) { SetServerField(&TServerSettings::ServerMainAddress, Value); }
  int32_t GetServerMainPort() const { return FServer.ServerMainPort; }
  // The ports and thread-cache sizes are int32_t. The template deduces T from the member pointer
  // and from Value, and both must agree; here they are both int32_t.
  void SetServerMainPort(int32_t Value) { SetServerField(&TServerSettings::ServerMainPort, Value); }
  int32_t GetServerMainThreadCacheSize() const { return FServer.ServerMainThreadCacheSize; }
  void SetServerMainThreadCacheSize(int32_t Value) {
    SetServerField(&TServerSettings::ServerMainThreadCacheSize, Value);
  }
  const std::string& GetServerAdminAddress() const { return FServer.ServerAdminAddress; }
  void SetServerAdminAddress(const std::string& Value) { SetServerField(&TServerSettings::ServerAdminAddress, Value); }
  int32_t GetServerAdminPort() const { return FServer.ServerAdminPort; }
  void SetServerAdminPort(int32_t Value) { SetServerField(&TServerSettings::ServerAdminPort, Value); }
  int32_t GetServerAdminThreadCacheSize() const { return FServer.ServerAdminThreadCacheSize; }
  void SetServerAdminThreadCacheSize(int32_t Value) {
    SetServerField(&TServerSettings::ServerAdminThreadCacheSize, Value);
  }
  bool GetServerEncryptedOnly() const { return FServer.ServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool Value) { SetServerField(&TServerSettings::ServerEncryptedOnly, Value); }
  // The encryption and configuration passwords are stored as plain strings in FServer, and their
  // getters return references to them.
  const std::string& GetServerEncryptionPassword() const { return FServer.ServerEncryptionPassword; }
  void SetServerEncryptionPassword(const std::string& Value) {
    SetServerField(&TServerSettings::ServerEncryptionPassword, Value);
  }
  const std::string& GetServerConfigFileName() const { return FServer.ServerConfigFileName; }
  void SetServerConfigFileName(const std::string& Value) {
    SetServerField(&TServerSettings::ServerConfigFileName, Value);
  }
  const std::string& GetServerConfigPassword() const { return FServer.ServerConfigPassword; }
  void SetServerConfigPassword(const std::string& Value) {
    SetServerField(&TServerSettings::ServerConfigPassword, Value);
  }

  // Public std::function fields that callers assign directly; an empty function means nothing is
  // called. The comment on SetActive places OnStartup and OnShutdown inside the section that
  // SetActive holds, so they run while FSection is held.
  TNotifyEvent OnStartup, OnShutdown;

  // Transaction triggers: Tables is the list of a restricted transaction, nullptr for a whole one.
  using TStartTransactionTriggerEvent = std::function<void(TTRELSAEngineInstance* Sender, TTRELSASession* TriggerSession,
                                                           TTRELSADatabase* TriggerDatabase,
                                                           const rtl::TStringList* Tables)>;
  using TEndTransactionTriggerEvent =
      std::function<void(TTRELSAEngineInstance* Sender, TTRELSASession* TriggerSession, TTRELSADatabase* TriggerDatabase)>;
  // Record triggers and write errors: CurrentRecord shows the record being written; in a
  // before-trigger and an error event its fields write the engine's record buffer.
  using TTriggerEvent = std::function<void(TTRELSAEngineInstance* Sender, TTRELSASession* TriggerSession,
                                           TTRELSADatabase* TriggerDatabase, const std::string& TableName,
                                           TTRELSARecord* CurrentRecord)>;
  using TErrorEvent = std::function<void(TTRELSAEngineInstance* Sender, TTRELSASession* ErrorSession,
                                         TTRELSADatabase* ErrorDatabase, const std::string& TableName,
                                         TTRELSARecord* CurrentRecord, const std::exception& E,
                                         db::TDataAction& Action)>;
  // These are plain public fields, not accessors. Assigning one does nothing more than store it,
  // unlike the hooked events further down, whose setters are defined out of line.
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger, BeforeUpdateTrigger, AfterUpdateTrigger, BeforeDeleteTrigger,
      AfterDeleteTrigger;
  // The Action argument of TErrorEvent is passed by reference, so a handler's answer on how to go
  // on after the failed write comes back through it.
  TErrorEvent OnInsertError, OnUpdateError, OnDeleteError;
  // Receives the optional table list of a restricted transaction. CommitTrigger and
  // RollbackTrigger below take no list.
  TStartTransactionTriggerEvent StartTransactionTrigger;
  TEndTransactionTriggerEvent CommitTrigger, RollbackTrigger;

  // Server notifications (a server engine only).
  using TServerLogEvent = std::function<void(TTRELSAEngineInstance*, const TDataLogRecord& LogRecord)>;
  using TServerLogCountEvent = std::function<void(TTRELSAEngineInstance*, int32_t& LogCount)>;
  using TServerLogRecordEvent = std::function<void(TTRELSAEngineInstance*, int32_t Number, TDataLogRecord& LogRecord)>;
  using TServerConnectEvent = std::function<void(TTRELSAEngineInstance*, bool IsEncrypted,
                                                 const std::string& ConnectAddress, void*& UserData)>;
  using TServerReconnectEvent = std::function<void(TTRELSAEngineInstance*, bool IsEncrypted,
                                                   const std::string& ConnectAddress, void* UserData)>;
  using TServerLoginEvent = std::function<void(TTRELSAEngineInstance*, const std::string& UserName, void* UserData)>;
  using TServerLogoutEvent = std::function<void(TTRELSAEngineInstance*, void*& UserData)>;
  using TServerDisconnectEvent =
      std::function<void(TTRELSAEngineInstance*, void* UserData, const std::string& LastConnectAddress)>;
  using TServerScheduledEvent =
      std::function<void(TTRELSAEngineInstance*, const std::string& EventName, bool& Completed)>;
  // Server notifications are stored like the triggers: as public fields read at the point of use,
  // with no setter logic.
  TNotifyEvent OnServerStart, OnServerStop;
  TServerLogEvent OnServerLogEvent;
  // The count and record events fill in by-reference arguments. GetServerLogCount and
  // GetServerLogRecord read their answers from them, and fall back to 0 and an empty record when
  // they are unset.
  TServerLogCountEvent OnServerLogCount;
  TServerLogRecordEvent OnServerLogRecord;
  // UserData is a reference to a pointer in the connect and logout events, so a handler can attach
  // its own pointer to a connection at connect and release or clear it at logout. Reconnect, login
  // and disconnect receive it by value.
  TServerConnectEvent OnServerConnect;
  TServerReconnectEvent OnServerReconnect;
  TServerLoginEvent OnServerLogin;
  TServerLogoutEvent OnServerLogout;
  TServerDisconnectEvent OnServerDisconnect;
  // The Completed flag comes back by reference, so the handler reports the outcome of the named
  // scheduled event through it.
  TServerScheduledEvent OnServerScheduledEvent;

  // Events whose engine hook is set on assignment and withdrawn on clearing, so that an unset one
  // leaves the engine's own behaviour.
  using TTextIndexFilterEvent = std::function<void(TTRELSAEngineInstance*, const std::string& TableName,
                                                   const std::string& FieldName, std::string& TextToIndex)>;
  using TTextIndexTokenFilterEvent =
      std::function<void(TTRELSAEngineInstance*, const std::string& TableName, const std::string& FieldName,
                         const std::string& TextIndexToken, bool& Include)>;
  using TCompressEvent = std::function<void(TTRELSAEngineInstance*, const void* InBuffer, int32_t InBytes,
                                            uint8_t Level, TByteBuffer& OutBuffer)>;
  using TDecompressEvent =
      std::function<void(TTRELSAEngineInstance*, const void* InBuffer, int32_t InBytes, TByteBuffer& OutBuffer)>;
  using TCryptoInitEvent =
      std::function<void(TTRELSAEngineInstance*, const void* Key, int32_t KeyLen, TCryptoContext& OutData)>;
  using TBlockEvent = std::function<void(TTRELSAEngineInstance*, void* Data, void* BlockBuffer)>;
  using TCryptoResetEvent = std::function<void(TTRELSAEngineInstance*, void* Data)>;
  // Unlike the public event fields, these eight are private, with out-of-line setters, so that
  // setting one can also change the engine's hook. The setters take the function by value, so a
  // caller may move a handler in.
  const TTextIndexFilterEvent& GetOnTextIndexFilter() const { return FOnTextIndexFilter; }
  void SetOnTextIndexFilter(TTextIndexFilterEvent Value);
  const TTextIndexTokenFilterEvent& GetOnTextIndexTokenFilter() const { return FOnTextIndexTokenFilter; }
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value);
  const TCompressEvent& GetOnCompress() const { return FOnCompress; }
  void SetOnCompress(TCompressEvent Value);
  const TDecompressEvent& GetOnDecompress() const { return FOnDecompress; }
  void SetOnDecompress(TDecompressEvent Value);
  const TCryptoInitEvent& GetOnCryptoInit() const { return FOnCryptoInit; }
  void SetOnCryptoInit(TCryptoInitEvent Value);
  const TBlockEvent& GetOnEncryptBlock() const { return FOnEncryptBlock; }
  void SetOnEncryptBlock(TBlockEvent Value);
  const TBlockEvent& GetOnDecryptBlock() const { return FOnDecryptBlock; }
  void SetOnDecryptBlock(TBlockEvent Value);
  // Each getter returns a reference to the stored function. It is empty when no handler has been
  // set.
  const TCryptoResetEvent& GetOnCryptoReset() const { return FOnCryptoReset; }
  void SetOnCryptoReset(TCryptoResetEvent Value);

  // Full-text words and defaults; no active engine needed. The character strings hold each member
  // character once; the defaults come back as their members 1 to 255 in code order.
  void BuildWordList(const std::string& TableName, const std::string& FieldName, const std::string& WordBuffer,
                     TLocaleStringList& WordList, const std::string& SpaceChars, const std::string& IncludeChars,
                     bool Occurrences, bool PartialWords);
  // Static, so it can be called without any instance. It fills the stop-word list and both
  // character strings in one call.
  static void GetDefaultTextIndexParams(rtl::TStringList& StopWordsList, std::string& TextSpaceChars,
                                        std::string& TextIncludeChars);
  // Locales: the list from ICU, no active engine needed.
  static bool IsValidLocale(int32_t LocaleID) { return TDataEngine::IsValidLocale(LocaleID); }
  // These four forward to the matching static members of TDataEngine, so they need no instance and
  // no engine object.
  static bool IsValidLocaleConstant(const std::string& C) { return TDataEngine::IsValidLocaleConstant(C); }
  static int32_t ConvertLocaleConstantToID(const std::string& C) { return TDataEngine::ConvertLocaleConstantToID(C); }
  static std::string ConvertIDToLocaleConstant(int32_t ID) { return TDataEngine::ConvertIDToLocaleConstant(ID); }
  static void GetLocaleNames(rtl::TStringList& List) { TDataEngine::GetLocaleNames(List); }

  // Administration of the server that runs inside this process (engine type etServer). Each
  // requires an active engine; a client engine answers empty lists, 0 or false and changes
  // nothing. Refusals come back as the engine's errors named after the server. Result strings of
  // GetServerSessionInfo are set only when it answers true.
  void GetServerUserNames(rtl::TStringList& List);
  // The out-parameters are written when the answer comes back. For a client engine this shown
  // declaration gives no guarantee about what they hold.
  void GetServerUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                     bool& IsAdministrator, uint16_t& MaxConnections);
  void AddServerUser(const std::string& UserName, const std::string& UserPassword, const std::string& UserDescription,
                     bool IsAdministrator, uint16_t MaxConnections);
  void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                        const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections);
  void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteServerUser(const std::string& UserName);
  void GetServerDatabaseNames(rtl::TStringList& List);
  void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription, std::string& ServerPath);
  void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                            const std::string& ServerPath);
  void DeleteServerDatabase(const std::string& DatabaseName);
  void GetServerDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List);
  // Rights travel as the TDatabaseRights and TProcedureRights types. The conversion functions at
  // the end of the header turn them to and from an int32_t form.
  void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights& UserRights);
  void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights RightsToAssign);
  void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                TDatabaseRights RightsToAssign);
  void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  void GetServerProcedureNames(rtl::TStringList& List);
  void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void DeleteServerProcedure(const std::string& ProcedureName);
  void GetServerProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List);
  void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights& UserRights);
  void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights RightsToAssign);
  void ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                 TProcedureRights RightsToAssign);
  void DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
  void GetServerEventNames(rtl::TStringList& List);
  // Dates and times are given as doubles. EventLastRun can only be read here: it appears among the
  // outputs of GetServerEvent but is not a parameter of AddServerEvent or ModifyServerEvent.
  void GetServerEvent(const std::string& EventName, std::string& EventDescription, TEventRunType& EventRunType,
                      double& EventStartDate, double& EventEndDate, double& EventStartTime, double& EventEndTime,
                      uint16_t& EventInterval, TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                      TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths, double& EventLastRun);
  void AddServerEvent(const std::string& EventName, const std::string& EventDescription, TEventRunType EventRunType,
                      double EventStartDate, double EventEndDate, double EventStartTime, double EventEndTime,
                      uint16_t EventInterval, const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                      TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
  void ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                         TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                         double EventStartTime, double EventEndTime, uint16_t EventInterval,
                         const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                         TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
  void DeleteServerEvent(const std::string& EventName);
  // Reads the server configuration into caller-owned outputs. The two address lists are filled by
  // the call, not returned.
  void GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                       uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires, uint16_t& MaxDeadSessions,
                       std::string& TempDirectory, rtl::TStringList& AuthorizedAddresses,
                       rtl::TStringList& BlockedAddresses);
  void ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                          uint16_t DeadSessionInterval, uint16_t DeadSessionExpires, uint16_t MaxDeadSessions,
                          const std::string& TempDirectory, const rtl::TStringList& AuthorizedAddresses,
                          const rtl::TStringList& BlockedAddresses);
  // Answered by OnServerLogCount / OnServerLogRecord: 0 and an empty record without them.
  int32_t GetServerLogCount();
  // Number selects the record; the range of valid numbers is whatever OnServerLogCount reports.
  TLogRecord GetServerLogRecord(int32_t Number);
  // The main and admin servers start and stop separately, each on the address and port set in the
  // server settings.
  void StartMainServer();
  void StopMainServer();
  void StartAdminServer();
  void StopAdminServer();
  double GetServerUTCDateTime();
  int64_t GetServerUpTime();
  double GetServerMemoryUsage();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  // SessionNum is an input position, and SessionID is the identifier it yields.
  // DisconnectServerSession and RemoveServerSession take that SessionID, not the position.
  bool GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn, double& LastConnectedOn,
                            std::string& UserName, std::string& UserAddress, bool& Encrypted,
                            std::string& LastUserAddress);
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);

  // Session list.
  void AddSession(TTRELSASession* ASession);
  void RemoveSession(TTRELSASession* ASession);
  // Index is a position in FSessions. The method is const, and FSessionSection is mutable so that
  // lookups like this one can still lock it.
  TTRELSASession* GetSession(int Index) const;
  int GetSessionCount() const;
  TTRELSASession* FindSession(const std::string& SessionName) const;
  // "Session name '%s' is not valid" when none has the name.
  TTRELSASession* GetSessionByName(const std::string& SessionName) const;
  void GetSessionNames(rtl::TStringList& List) const;
  TTRELSASession* OpenSession(const std::string& SessionName);
  // AllocSessionNumber and FreeSessionNumber work as a pair. A number taken with
  // AllocSessionNumber should be handed back through FreeSessionNumber when its session goes.
  int32_t AllocSessionNumber();
  void FreeSessionNumber(int32_t Number);

 private:
  template <typename T>
  void SetServerField(T TServerSettings::*Field, const T& Value) {
    TServerSettings s = FServer;
    s.*Field = Value;
    SetServerSettings(s);
  }
  // Private helpers for the public setters and admin calls: CheckInactive guards settings that may
  // change only while the engine is inactive, and CheckActiveForAdmin guards the server
  // administration calls.
  void CheckInactive() const;
  void CheckActiveForAdmin() const;
  // CloseSessions and FreeSessions are two separate steps over the registered sessions;
  // SetActive's comment places the closing of sessions inside its locked section.
  void CloseSessions();
  void FreeSessions();

  // Declared first among the members, so it is destroyed last, after every other member, including
  // FFunctions.
  std::unique_ptr<TDataEngine> FHandle;
  // After FHandle: it withdraws its hooks from the engine object when it goes.
  std::unique_ptr<TTRELSAEngineFunctions> FFunctions;
  // Recursive, so a thread that holds it (for example during SetActive) can lock it again when a
  // handler calls back into the instance. It is mutable so that const members can lock it.
  mutable std::recursive_mutex FSection;
  // A new instance is a client engine until SetEngineType changes it.
  TEngineType FEngineType = etClient;
  std::string FEngineSignature;
  // Non-owning in type: destroying the vector frees no sessions. Access is under FSessionSection,
  // which is mutable for the const lookups.
  std::vector<TTRELSASession*> FSessions;
  mutable std::recursive_mutex FSessionSection;
  // A std::vector<bool>, one flag per session number, used by AllocSessionNumber and
  // FreeSessionNumber.
  std::vector<bool> FSessionNumbers;
  bool FLargeFileSupport = false;
  bool FFilterRecordCounts = true;
  std::string FLockFileName;
  // All six buffer limits start at 0.
  int32_t FMaxTableDataBufferSize = 0, FMaxTableDataBufferCount = 0, FMaxTableIndexBufferSize = 0,
          FMaxTableIndexBufferCount = 0, FMaxTableBlobBufferSize = 0, FMaxTableBlobBufferCount = 0;
  // Sized by ekCount, so it always has one string per extension kind. Adding a kind before ekCount
  // grows the array automatically.
  std::string FExtensions[ekCount];
  bool FCreateTempTablesInDatabase = false;
  uint8_t FTableFilterIndexThreshhold = 1;
  // The empty brace initializer sets all six lock values to 0.
  uint16_t FLockSettings[lsCount] = {};
  uint16_t FTableMaxReadLockCount = 100;
  // The whole server block. It is changed only through SetServerSettings, either directly or via
  // SetServerField.
  TServerSettings FServer;
  TTextIndexFilterEvent FOnTextIndexFilter;
  TTextIndexTokenFilterEvent FOnTextIndexTokenFilter;
  TCompressEvent FOnCompress;
  TDecompressEvent FOnDecompress;
  TCryptoInitEvent FOnCryptoInit;
  TBlockEvent FOnEncryptBlock, FOnDecryptBlock;
  TCryptoResetEvent FOnCryptoReset;
};

// The word-list type of BuildWordList.
using TTRELSAStringList = TLocaleStringList;

// What applications use: a thin proxy whose every property and operation reads, writes or calls the
// one instance with the same arguments, so any number of engine components share one engine.
class TTRELSAEngine : public rtl::TComponent {
 public:
  using TStartTransactionTriggerEvent = TTRELSAEngineInstance::TStartTransactionTriggerEvent;
  using TEndTransactionTriggerEvent = TTRELSAEngineInstance::TEndTransactionTriggerEvent;
  using TTriggerEvent = TTRELSAEngineInstance::TTriggerEvent;
  using TErrorEvent = TTRELSAEngineInstance::TErrorEvent;
  using TServerLogEvent = TTRELSAEngineInstance::TServerLogEvent;
  using TServerLogCountEvent = TTRELSAEngineInstance::TServerLogCountEvent;
  using TServerLogRecordEvent = TTRELSAEngineInstance::TServerLogRecordEvent;
  using TServerConnectEvent = TTRELSAEngineInstance::TServerConnectEvent;
  using TServerReconnectEvent = TTRELSAEngineInstance::TServerReconnectEvent;
  using TServerLoginEvent = TTRELSAEngineInstance::TServerLoginEvent;
  using TServerLogoutEvent = TTRELSAEngineInstance::TServerLogoutEvent;
  using TServerDisconnectEvent = TTRELSAEngineInstance::TServerDisconnectEvent;
  using TServerScheduledEvent = TTRELSAEngineInstance::TServerScheduledEvent;
  using TTextIndexFilterEvent = TTRELSAEngineInstance::TTextIndexFilterEvent;
  using TTextIndexTokenFilterEvent = TTRELSAEngineInstance::TTextIndexTokenFilterEvent;
  using TCompressEvent = TTRELSAEngineInstance::TCompressEvent;
  using TDecompressEvent = TTRELSAEngineInstance::TDecompressEvent;
  using TCryptoInitEvent = TTRELSAEngineInstance::TCryptoInitEvent;
  using TBlockEvent = TTRELSAEngineInstance::TBlockEvent;
  using TCryptoResetEvent = TTRELSAEngineInstance::TCryptoResetEvent;

  // A component with an owner. Every getter and setter below reaches the one shared instance
  // rather than state of its own; its only own field is FStreamedActive.
  explicit TTRELSAEngine(rtl::TComponent* AOwner);
  ~TTRELSAEngine() override;

  // Where the instance returns const references, the proxy returns std::string by value. A caller
  // therefore keeps its copy even if the setting changes or the instance goes away.
  bool GetActive() const;
  // While read from a form the value waits for Loaded and the engine goes inactive meanwhile.
  void SetActive(bool Value);
  std::string GetEngineVersion() const;
  // Passes through to the instance, whose SetEngineVersion discards the value.
  void SetEngineVersion(const std::string& Value);

  // Settings. Those the engine reads at start-up may change only while it is inactive; the
  // instance clamps and normalises as it stores.
  TEngineType GetEngineType() const;
  void SetEngineType(TEngineType Value);
  std::string GetEngineSignature() const;
  void SetEngineSignature(const std::string& Value);
  bool GetLargeFileSupport() const;
  void SetLargeFileSupport(bool Value);
  bool GetFilterRecordCounts() const;
  void SetFilterRecordCounts(bool Value);
  // The declared custom functions; the setter copies them.
  TTRELSAFunctions& GetFunctions() const;
  // Takes the list by const reference and copies it into the instance's list, so the caller keeps
  // ownership of its own object.
  void SetFunctions(const TTRELSAFunctions& Value);
  std::string GetLockFileName() const;
  void SetLockFileName(const std::string& Value);

  int32_t GetMaxTableDataBufferSize() const;
  void SetMaxTableDataBufferSize(int32_t Value);
  int32_t GetMaxTableDataBufferCount() const;
  void SetMaxTableDataBufferCount(int32_t Value);
  int32_t GetMaxTableIndexBufferSize() const;
  void SetMaxTableIndexBufferSize(int32_t Value);
  int32_t GetMaxTableIndexBufferCount() const;
  void SetMaxTableIndexBufferCount(int32_t Value);
  int32_t GetMaxTableBlobBufferSize() const;
  void SetMaxTableBlobBufferSize(int32_t Value);
  int32_t GetMaxTableBlobBufferCount() const;
  void SetMaxTableBlobBufferCount(int32_t Value);

  std::string GetTableDataExtension() const;
  void SetTableDataExtension(const std::string& Value);
  std::string GetTableIndexExtension() const;
  void SetTableIndexExtension(const std::string& Value);
  std::string GetTableBlobExtension() const;
  void SetTableBlobExtension(const std::string& Value);
  std::string GetTableDataBackupExtension() const;
  void SetTableDataBackupExtension(const std::string& Value);
  std::string GetTableIndexBackupExtension() const;
  void SetTableIndexBackupExtension(const std::string& Value);
  std::string GetTableBlobBackupExtension() const;
  void SetTableBlobBackupExtension(const std::string& Value);
  std::string GetTableDataUpgradeExtension() const;
  void SetTableDataUpgradeExtension(const std::string& Value);
  std::string GetTableIndexUpgradeExtension() const;
  void SetTableIndexUpgradeExtension(const std::string& Value);
  std::string GetTableBlobUpgradeExtension() const;
  void SetTableBlobUpgradeExtension(const std::string& Value);
  std::string GetTableDataTempExtension() const;
  void SetTableDataTempExtension(const std::string& Value);
  std::string GetTableIndexTempExtension() const;
  void SetTableIndexTempExtension(const std::string& Value);
  std::string GetTableBlobTempExtension() const;
  void SetTableBlobTempExtension(const std::string& Value);

  bool GetCreateTempTablesInDatabase() const;
  void SetCreateTempTablesInDatabase(bool Value);
  uint8_t GetTableFilterIndexThreshhold() const;
  void SetTableFilterIndexThreshhold(uint8_t Value);
  uint16_t GetTableReadLockWaitTime() const;
  void SetTableReadLockWaitTime(uint16_t Value);
  uint16_t GetTableReadLockRetryCount() const;
  void SetTableReadLockRetryCount(uint16_t Value);
  uint16_t GetTableWriteLockWaitTime() const;
  void SetTableWriteLockWaitTime(uint16_t Value);
  uint16_t GetTableWriteLockRetryCount() const;
  void SetTableWriteLockRetryCount(uint16_t Value);
  uint16_t GetTableTransLockWaitTime() const;
  void SetTableTransLockWaitTime(uint16_t Value);
  uint16_t GetTableTransLockRetryCount() const;
  void SetTableTransLockRetryCount(uint16_t Value);
  uint16_t GetTableMaxReadLockCount() const;
  void SetTableMaxReadLockCount(uint16_t Value);

  // The server that runs inside this process (engine type etServer).
  std::string GetServerName() const;
  void SetServerName(const std::string& Value);
  std::string GetServerDescription() const;
  void SetServerDescription(const std::string& Value);
  std::string GetServerMainAddress() const;
  void SetServerMainAddress(const std::string& Value);
  int32_t GetServerMainPort() const;
  void SetServerMainPort(int32_t Value);
  int32_t GetServerMainThreadCacheSize() const;
  void SetServerMainThreadCacheSize(int32_t Value);
  std::string GetServerAdminAddress() const;
  void SetServerAdminAddress(const std::string& Value);
  int32_t GetServerAdminPort() const;
  void SetServerAdminPort(int32_t Value);
  int32_t GetServerAdminThreadCacheSize() const;
  void SetServerAdminThreadCacheSize(int32_t Value);
  bool GetServerEncryptedOnly() const;
  void SetServerEncryptedOnly(bool Value);
  std::string GetServerEncryptionPassword() const;
  void SetServerEncryptionPassword(const std::string& Value);
  std::string GetServerConfigFileName() const;
  void SetServerConfigFileName(const std::string& Value);
  std::string GetServerConfigPassword() const;
  void SetServerConfigPassword(const std::string& Value);

  // Events; each receives the instance as Sender. Assigning or clearing one of the crypto,
  // compression, text-index or custom-function events also sets or withdraws the engine's hook.
  const TNotifyEvent& GetOnStartup() const;
  void SetOnStartup(TNotifyEvent Value);
  const TNotifyEvent& GetOnShutdown() const;
  void SetOnShutdown(TNotifyEvent Value);
  const TTriggerEvent& GetBeforeInsertTrigger() const;
  void SetBeforeInsertTrigger(TTriggerEvent Value);
  const TTriggerEvent& GetAfterInsertTrigger() const;
  void SetAfterInsertTrigger(TTriggerEvent Value);
  const TTriggerEvent& GetBeforeUpdateTrigger() const;
  void SetBeforeUpdateTrigger(TTriggerEvent Value);
  const TTriggerEvent& GetAfterUpdateTrigger() const;
  void SetAfterUpdateTrigger(TTriggerEvent Value);
  const TTriggerEvent& GetBeforeDeleteTrigger() const;
  void SetBeforeDeleteTrigger(TTriggerEvent Value);
  const TTriggerEvent& GetAfterDeleteTrigger() const;
  void SetAfterDeleteTrigger(TTriggerEvent Value);
  const TErrorEvent& GetOnInsertError() const;
  void SetOnInsertError(TErrorEvent Value);
  const TErrorEvent& GetOnUpdateError() const;
  void SetOnUpdateError(TErrorEvent Value);
  const TErrorEvent& GetOnDeleteError() const;
  void SetOnDeleteError(TErrorEvent Value);
  const TStartTransactionTriggerEvent& GetStartTransactionTrigger() const;
  void SetStartTransactionTrigger(TStartTransactionTriggerEvent Value);
  const TEndTransactionTriggerEvent& GetCommitTrigger() const;
  void SetCommitTrigger(TEndTransactionTriggerEvent Value);
  const TEndTransactionTriggerEvent& GetRollbackTrigger() const;
  void SetRollbackTrigger(TEndTransactionTriggerEvent Value);
  const TNotifyEvent& GetOnServerStart() const;
  void SetOnServerStart(TNotifyEvent Value);
  const TNotifyEvent& GetOnServerStop() const;
  void SetOnServerStop(TNotifyEvent Value);
  const TServerLogEvent& GetOnServerLogEvent() const;
  void SetOnServerLogEvent(TServerLogEvent Value);
  const TServerLogCountEvent& GetOnServerLogCount() const;
  void SetOnServerLogCount(TServerLogCountEvent Value);
  const TServerLogRecordEvent& GetOnServerLogRecord() const;
  void SetOnServerLogRecord(TServerLogRecordEvent Value);
  const TServerConnectEvent& GetOnServerConnect() const;
  void SetOnServerConnect(TServerConnectEvent Value);
  const TServerReconnectEvent& GetOnServerReconnect() const;
  void SetOnServerReconnect(TServerReconnectEvent Value);
  const TServerLoginEvent& GetOnServerLogin() const;
  void SetOnServerLogin(TServerLoginEvent Value);
  const TServerLogoutEvent& GetOnServerLogout() const;
  void SetOnServerLogout(TServerLogoutEvent Value);
  const TServerDisconnectEvent& GetOnServerDisconnect() const;
  void SetOnServerDisconnect(TServerDisconnectEvent Value);
  const TServerScheduledEvent& GetOnServerScheduledEvent() const;
  void SetOnServerScheduledEvent(TServerScheduledEvent Value);
  // The instance has no field for these two; its engine-functions object holds the events that
  // compute custom functions and answer server procedures, which is where these forward.
  const TServerProcedureEvent& GetOnServerProcedure() const;
  void SetOnServerProcedure(TServerProcedureEvent Value);
  const TCustomFunctionEvent& GetOnCustomFunction() const;
  void SetOnCustomFunction(TCustomFunctionEvent Value);
  const TTextIndexFilterEvent& GetOnTextIndexFilter() const;
  void SetOnTextIndexFilter(TTextIndexFilterEvent Value);
  const TTextIndexTokenFilterEvent& GetOnTextIndexTokenFilter() const;
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value);
  const TCompressEvent& GetOnCompress() const;
  void SetOnCompress(TCompressEvent Value);
  const TDecompressEvent& GetOnDecompress() const;
  void SetOnDecompress(TDecompressEvent Value);
  const TCryptoInitEvent& GetOnCryptoInit() const;
  void SetOnCryptoInit(TCryptoInitEvent Value);
  const TBlockEvent& GetOnEncryptBlock() const;
  void SetOnEncryptBlock(TBlockEvent Value);
  const TBlockEvent& GetOnDecryptBlock() const;
  void SetOnDecryptBlock(TBlockEvent Value);
  const TCryptoResetEvent& GetOnCryptoReset() const;
  void SetOnCryptoReset(TCryptoResetEvent Value);

  // Session list (Sessions by position, SessionList by name). An empty name finds the default
  // session; GetSessionByName raises "Session name '%s' is not valid" when none has the name.
  int GetSessionCount() const;
  TTRELSASession* GetSession(int Index) const;
  TTRELSASession* GetSessionByName(const std::string& SessionName) const;
  TTRELSASession* FindSession(const std::string& SessionName) const;
  void GetSessionNames(rtl::TStringList& List) const;
  TTRELSASession* OpenSession(const std::string& SessionName);
  // Used by the session components as they come and go.
  void AddSession(TTRELSASession* ASession);
  void RemoveSession(TTRELSASession* ASession);
  // Session numbers come from the shared instance, so they are unique across all engine components
  // in the process.
  int32_t AllocSessionNumber();
  void FreeSessionNumber(int32_t Number);

  // Full-text words and defaults, and locales; no active engine needed.
  void BuildWordList(const std::string& TableName, const std::string& FieldName, const std::string& WordBuffer,
                     TTRELSAStringList& WordList, const std::string& SpaceChars, const std::string& IncludeChars,
                     bool Occurrences, bool PartialWords);
  // A const member here, although the instance version is static. It still needs no active engine.
  void GetDefaultTextIndexParams(rtl::TStringList& StopWordsList, std::string& TextSpaceChars,
                                 std::string& TextIncludeChars) const;
  // Const members that call the instance's static locale helpers, which in turn call TDataEngine.
  bool IsValidLocale(int32_t LocaleID) const;
  bool IsValidLocaleConstant(const std::string& LocaleConstant) const;
  int32_t ConvertLocaleConstantToID(const std::string& LocaleConstant) const;
  std::string ConvertIDToLocaleConstant(int32_t LocaleID) const;
  void GetLocaleNames(rtl::TStringList& List) const;

  // Administration of the in-process server: each requires an active engine ("Cannot perform
  // this operation when the engine is not active"); a client engine answers empty and changes nothing.
  void GetServerUserNames(rtl::TStringList& List);
  void GetServerUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                     bool& IsAdministrator, uint16_t& MaxConnections);
  void AddServerUser(const std::string& UserName, const std::string& UserPassword, const std::string& UserDescription,
                     bool IsAdministrator, uint16_t MaxConnections);
  void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                        const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections);
  void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteServerUser(const std::string& UserName);
  void GetServerDatabaseNames(rtl::TStringList& List);
  void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription, std::string& ServerPath);
  void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                            const std::string& ServerPath);
  void DeleteServerDatabase(const std::string& DatabaseName);
  void GetServerDatabaseUserNames(const std::string& DatabaseName, rtl::TStringList& List);
  void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights& UserRights);
  void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights RightsToAssign);
  void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                TDatabaseRights RightsToAssign);
  void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  void GetServerProcedureNames(rtl::TStringList& List);
  void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void DeleteServerProcedure(const std::string& ProcedureName);
  void GetServerProcedureUserNames(const std::string& ProcedureName, rtl::TStringList& List);
  void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights& UserRights);
  void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights RightsToAssign);
  void ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                 TProcedureRights RightsToAssign);
  void DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
  void GetServerEventNames(rtl::TStringList& List);
  void GetServerEvent(const std::string& EventName, std::string& EventDescription, TEventRunType& EventRunType,
                      double& EventStartDate, double& EventEndDate, double& EventStartTime, double& EventEndTime,
                      uint16_t& EventInterval, TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                      TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths, double& EventLastRun);
  void AddServerEvent(const std::string& EventName, const std::string& EventDescription, TEventRunType EventRunType,
                      double EventStartDate, double EventEndDate, double EventStartTime, double EventEndTime,
                      uint16_t EventInterval, const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                      TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
  void ModifyServerEvent(const std::string& EventName, const std::string& EventDescription,
                         TEventRunType EventRunType, double EventStartDate, double EventEndDate,
                         double EventStartTime, double EventEndTime, uint16_t EventInterval,
                         const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                         TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
  void DeleteServerEvent(const std::string& EventName);
  void GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                       uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires, uint16_t& MaxDeadSessions,
                       std::string& TempDirectory, rtl::TStringList& AuthorizedAddresses,
                       rtl::TStringList& BlockedAddresses);
  void ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                          uint16_t DeadSessionInterval, uint16_t DeadSessionExpires, uint16_t MaxDeadSessions,
                          const std::string& TempDirectory, const rtl::TStringList& AuthorizedAddresses,
                          const rtl::TStringList& BlockedAddresses);
  // Answered by OnServerLogCount / OnServerLogRecord.
  int32_t GetServerLogCount();
  // Returns an empty record when no OnServerLogRecord handler is assigned.
  TLogRecord GetServerLogRecord(int32_t Number);
  void StartMainServer();
  void StopMainServer();
  void StartAdminServer();
  void StopAdminServer();
  double GetServerUTCDateTime();
  int64_t GetServerUpTime();
  double GetServerMemoryUsage();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  bool GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn, double& LastConnectedOn,
                            std::string& UserName, std::string& UserAddress, bool& Encrypted,
                            std::string& LastUserAddress);
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);

  // The engine's text forms of values: "." as decimal separator, "yyyy-mm-dd" dates, times on a
  // 12-hour clock with " AM"/" PM" unless MilitaryTime.
  static std::string QuotedSQLStr(const std::string& Value);
  // Static helpers that need no component. Each one produces or reads only the fixed text forms
  // described above, whatever the machine's regional settings are.
  static std::string DateToAnsiStr(rtl::TDateTime Value);
  static std::string TimeToAnsiStr(rtl::TDateTime Value, bool MilitaryTime);
  static std::string DateTimeToAnsiStr(rtl::TDateTime Value, bool MilitaryTime);
  static rtl::TDateTime AnsiStrToDate(const std::string& Value);
  static rtl::TDateTime AnsiStrToTime(const std::string& Value);
  static rtl::TDateTime AnsiStrToDateTime(const std::string& Value);
  // The Boolean and number pairs use the same fixed text forms, so "." is the decimal separator in
  // both directions.
  static std::string BooleanToAnsiStr(bool Value);
  static bool AnsiStrToBoolean(const std::string& Value);
  static std::string FloatToAnsiStr(double Value);
  static double AnsiStrToFloat(const std::string& Value);
  // The currency helpers use rtl::Currency rather than double, so currency values keep the exact
  // fixed-point type of that type.
  static std::string CurrToAnsiStr(rtl::Currency Value);
  static rtl::Currency AnsiStrToCurr(const std::string& Value);

 protected:
  // Called once the component has been read from a form; it applies the Active value that
  // SetActive held back while loading.
  void Loaded() override;

 private:
  // Starts false, so unless SetActive stored true during loading, Loaded has no activation to
  // apply.
  bool FStreamedActive = false;
};

// Return the global engine component, the instance behind every engine component, and the session
// created by initialize().
TTRELSAEngine* GetEngine();
TTRELSAEngineInstance* GetEngineInstance();
TTRELSASession* GetDefaultSession();

// Creates the global engine component and the "Default" session; finalize frees them (and, as the
// last engine component, the instance with every session still registered).
void initialize();
// Must come after initialize(). It frees what initialize created, and when it runs as the last
// engine component it also frees the instance with its still-registered sessions.
void finalize();

// Splits an engine field definition into the values of a component field definition.
struct TDecodedFieldDefinition {
  // The defaults describe an undecoded field: number 0, an empty name, an unknown type and size 0.
  // DecodeFieldDefinition overwrites them from the engine definition.
  int32_t FieldNo = 0;
  std::string Name;
  db::TFieldType DataType = db::ftUnknown;
  // An unsigned 16-bit size, so a field size can never exceed 65535. CheckFieldSize decides
  // whether a given size fits the type.
  uint16_t Size = 0;
  bool Required = false;
  std::string DefaultValue, MinValue, MaxValue, Description;
  // Kept as single bytes exactly as the engine gives them; no meaning is assigned to their values
  // here.
  uint8_t CharCase = 0;
  uint8_t Compression = 0;
};
// Returns the decoded values by value, so the result does not depend on the lifetime of Def.
TDecodedFieldDefinition DecodeFieldDefinition(const TFieldDefinition& Def);
// Maps the engine's type and subtype bytes to one db::TFieldType. Both are needed because the
// subtype can change which component field type is chosen.
db::TFieldType EngineTypeToFieldType(uint8_t EngineType, uint8_t SubType);
// "Invalid field size" unless the size suits the type.
void CheckFieldSize(db::TFieldType DataType, uint16_t Size);

// The database-rights and procedure-rights pairs convert between each rights type and an int32_t
// form, one function for each direction.
TDatabaseRights DatabaseRightsFromInteger(int32_t Rights);
int32_t DatabaseRightsToInteger(TDatabaseRights Rights);
TProcedureRights ProcedureRightsFromInteger(int32_t Rights);
int32_t ProcedureRightsToInteger(TProcedureRights Rights);

}  // namespace components
}  // namespace trelsa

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
#include "engine/foundation/engine.h"
#include "engine/foundation/localestringlist.h"
#include "platform/db/db.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

struct TFieldDefinition;

namespace components {

class TTRELSASession;
class TTRELSADatabase;
class TTRELSAEngine;
class TTRELSARecord;
class TTRELSAEngineFunctions;

enum TEngineType : uint8_t { etClient = 0, etServer = 1 };

inline constexpr const char* EngineVersionText = "4.35 Build 1";

class TTRELSAEngineInstance;
// Engine events receive the instance as Sender.
using TNotifyEvent = std::function<void(TTRELSAEngineInstance* Sender)>;

class TTRELSAEngineInstance {
 public:
  TTRELSAEngineInstance();
  virtual ~TTRELSAEngineInstance();
  TTRELSAEngineInstance(const TTRELSAEngineInstance&) = delete;
  TTRELSAEngineInstance& operator=(const TTRELSAEngineInstance&) = delete;

  TDataEngine& GetHandle() const { return *FHandle; }
  // The custom SQL functions the engine offers, and the events that compute them and answer server
  // procedures; the instance owns them for its whole life.
  TTRELSAEngineFunctions& GetEngineFunctions() const { return *FFunctions; }
  bool GetActive() const;
  // Holds the section through OnStartup, the start, the close of the sessions and OnShutdown.
  void SetActive(bool Value);
  std::string GetEngineVersion() const { return EngineVersionText; }
  void SetEngineVersion(const std::string&) {}
  // Resets every setting and event field; the engine object is not touched.
  void SetDefaults();

  TEngineType GetEngineType() const { return FEngineType; }
  void SetEngineType(TEngineType Value);
  const std::string& GetEngineSignature() const { return FEngineSignature; }
  void SetEngineSignature(const std::string& Value);
  bool GetLargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool Value);
  bool GetFilterRecordCounts() const { return FFilterRecordCounts; }
  void SetFilterRecordCounts(bool Value) { FFilterRecordCounts = Value; }
  const std::string& GetLockFileName() const { return FLockFileName; }
  void SetLockFileName(const std::string& Value);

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
    ekData, ekIndex, ekBlob, ekDataBackup, ekIndexBackup, ekBlobBackup, ekDataUpgrade, ekIndexUpgrade,
    ekBlobUpgrade, ekDataTemp, ekIndexTemp, ekBlobTemp, ekCount
  };
  const std::string& GetTableExtension(TExtensionKind Kind) const { return FExtensions[Kind]; }
  // A "." goes in front when the value does not start with one; an empty value is refused.
  void SetTableExtension(TExtensionKind Kind, const std::string& Value);
  const std::string& GetTableDataExtension() const { return FExtensions[ekData]; }
  void SetTableDataExtension(const std::string& Value) { SetTableExtension(ekData, Value); }
  const std::string& GetTableIndexExtension() const { return FExtensions[ekIndex]; }
  void SetTableIndexExtension(const std::string& Value) { SetTableExtension(ekIndex, Value); }
  const std::string& GetTableBlobExtension() const { return FExtensions[ekBlob]; }
  void SetTableBlobExtension(const std::string& Value) { SetTableExtension(ekBlob, Value); }

  bool GetCreateTempTablesInDatabase() const { return FCreateTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool Value);
  uint8_t GetTableFilterIndexThreshhold() const { return FTableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(uint8_t Value);

  enum TLockSetting : uint8_t {
    lsReadWait, lsReadRetries, lsWriteWait, lsWriteRetries, lsTransWait, lsTransRetries, lsCount
  };
  uint16_t GetLockSetting(TLockSetting Which) const { return FLockSettings[Which]; }
  void SetLockSetting(TLockSetting Which, uint16_t Value);
  uint16_t GetTableReadLockWaitTime() const { return FLockSettings[lsReadWait]; }
  void SetTableReadLockWaitTime(uint16_t Value) { SetLockSetting(lsReadWait, Value); }
  uint16_t GetTableMaxReadLockCount() const { return FTableMaxReadLockCount; }
  void SetTableMaxReadLockCount(uint16_t Value);

  const TServerSettings& GetServerSettings() const { return FServer; }
  // Each server setting follows the inactive rule; the whole block is given to Initialize.
  void SetServerSettings(const TServerSettings& Value);
  const std::string& GetServerName() const { return FServer.ServerName; }
  void SetServerName(const std::string& Value);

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
  TTriggerEvent BeforeInsertTrigger, AfterInsertTrigger, BeforeUpdateTrigger, AfterUpdateTrigger, BeforeDeleteTrigger,
      AfterDeleteTrigger;
  TErrorEvent OnInsertError, OnUpdateError, OnDeleteError;
  TStartTransactionTriggerEvent StartTransactionTrigger;
  TEndTransactionTriggerEvent CommitTrigger, RollbackTrigger;

  // Server notifications (a server engine only).
  TNotifyEvent OnServerStart, OnServerStop;
  std::function<void(TTRELSAEngineInstance*, const TDataLogRecord& LogRecord)> OnServerLogEvent;
  std::function<void(TTRELSAEngineInstance*, int32_t& LogCount)> OnServerLogCount;
  std::function<void(TTRELSAEngineInstance*, int32_t Number, TDataLogRecord& LogRecord)> OnServerLogRecord;
  std::function<void(TTRELSAEngineInstance*, bool IsEncrypted, const std::string& ConnectAddress, void*& UserData)>
      OnServerConnect;
  std::function<void(TTRELSAEngineInstance*, bool IsEncrypted, const std::string& ConnectAddress, void* UserData)>
      OnServerReconnect;
  std::function<void(TTRELSAEngineInstance*, const std::string& UserName, void* UserData)> OnServerLogin;
  std::function<void(TTRELSAEngineInstance*, void*& UserData)> OnServerLogout;
  std::function<void(TTRELSAEngineInstance*, void* UserData, const std::string& LastConnectAddress)> OnServerDisconnect;
  std::function<void(TTRELSAEngineInstance*, const std::string& EventName, bool& Completed)> OnServerScheduledEvent;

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
  const TCryptoResetEvent& GetOnCryptoReset() const { return FOnCryptoReset; }
  void SetOnCryptoReset(TCryptoResetEvent Value);

  // Full-text words and defaults; no active engine needed. The character strings hold each member
  // character once; the defaults come back as their members 1 to 255 in code order.
  void BuildWordList(const std::string& TableName, const std::string& FieldName, const std::string& WordBuffer,
                     TLocaleStringList& WordList, const std::string& SpaceChars, const std::string& IncludeChars,
                     bool Occurrences, bool PartialWords);
  static void GetDefaultTextIndexParams(rtl::TStringList& StopWordsList, std::string& TextSpaceChars,
                                        std::string& TextIncludeChars);
  // Locales: the list from ICU, no active engine needed.
  static bool IsValidLocale(int32_t LocaleID) { return TDataEngine::IsValidLocale(LocaleID); }
  static bool IsValidLocaleConstant(const std::string& C) { return TDataEngine::IsValidLocaleConstant(C); }
  static int32_t ConvertLocaleConstantToID(const std::string& C) { return TDataEngine::ConvertLocaleConstantToID(C); }
  static std::string ConvertIDToLocaleConstant(int32_t ID) { return TDataEngine::ConvertIDToLocaleConstant(ID); }
  static void GetLocaleNames(rtl::TStringList& List) { TDataEngine::GetLocaleNames(List); }

  // Administration of the server that runs inside this process (engine type etServer). Each
  // requires an active engine; a client engine answers empty lists, 0 or false and changes
  // nothing. Refusals come back as the engine's errors named after the server. Result strings of
  // GetServerSessionInfo are set only when it answers true.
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
  // Answered by OnServerLogCount / OnServerLogRecord: 0 and an empty record without them.
  int32_t GetServerLogCount();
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

  // Session list.
  void AddSession(TTRELSASession* ASession);
  void RemoveSession(TTRELSASession* ASession);
  TTRELSASession* GetSession(int Index) const;
  int GetSessionCount() const;
  TTRELSASession* FindSession(const std::string& SessionName) const;
  // "Session name '%s' is not valid" when none has the name.
  TTRELSASession* GetSessionByName(const std::string& SessionName) const;
  void GetSessionNames(rtl::TStringList& List) const;
  TTRELSASession* OpenSession(const std::string& SessionName);
  int32_t AllocSessionNumber();
  void FreeSessionNumber(int32_t Number);

 private:
  void CheckInactive() const;
  void CheckActiveForAdmin() const;
  void CloseSessions();
  void FreeSessions();

  std::unique_ptr<TDataEngine> FHandle;
  // After FHandle: it withdraws its hooks from the engine object when it goes.
  std::unique_ptr<TTRELSAEngineFunctions> FFunctions;
  mutable std::recursive_mutex FSection;
  TEngineType FEngineType = etClient;
  std::string FEngineSignature;
  std::vector<TTRELSASession*> FSessions;
  mutable std::recursive_mutex FSessionSection;
  std::vector<bool> FSessionNumbers;
  bool FLargeFileSupport = false;
  bool FFilterRecordCounts = true;
  std::string FLockFileName;
  int32_t FMaxTableDataBufferSize = 0, FMaxTableDataBufferCount = 0, FMaxTableIndexBufferSize = 0,
          FMaxTableIndexBufferCount = 0, FMaxTableBlobBufferSize = 0, FMaxTableBlobBufferCount = 0;
  std::string FExtensions[ekCount];
  bool FCreateTempTablesInDatabase = false;
  uint8_t FTableFilterIndexThreshhold = 1;
  uint16_t FLockSettings[lsCount] = {};
  uint16_t FTableMaxReadLockCount = 100;
  TServerSettings FServer;
  TTextIndexFilterEvent FOnTextIndexFilter;
  TTextIndexTokenFilterEvent FOnTextIndexTokenFilter;
  TCompressEvent FOnCompress;
  TDecompressEvent FOnDecompress;
  TCryptoInitEvent FOnCryptoInit;
  TBlockEvent FOnEncryptBlock, FOnDecryptBlock;
  TCryptoResetEvent FOnCryptoReset;
};

// A thin proxy: every property reads or writes the one instance.
class TTRELSAEngine : public rtl::TComponent {
 public:
  explicit TTRELSAEngine(rtl::TComponent* AOwner);
  ~TTRELSAEngine() override;
  TTRELSAEngineInstance& Instance() const;
  bool GetActive() const { return Instance().GetActive(); }
  // While read from a form the value waits for Loaded and the engine goes inactive meanwhile.
  void SetActive(bool Value);

 protected:
  void Loaded() override;

 private:
  bool FStreamedActive = false;
};

// The word-list type of BuildWordList.
using TTRELSAStringList = TLocaleStringList;

// The engine's text forms of values ("." as decimal separator, "yyyy-mm-dd" dates).
std::string QuotedSQLStr(const std::string& Value);
std::string DateToAnsiStr(rtl::TDateTime Value);
std::string TimeToAnsiStr(rtl::TDateTime Value, bool MilitaryTime);
std::string DateTimeToAnsiStr(rtl::TDateTime Value, bool MilitaryTime);
rtl::TDateTime AnsiStrToDate(const std::string& Value);
rtl::TDateTime AnsiStrToTime(const std::string& Value);
rtl::TDateTime AnsiStrToDateTime(const std::string& Value);
std::string BooleanToAnsiStr(bool Value);
bool AnsiStrToBoolean(const std::string& Value);
std::string FloatToAnsiStr(double Value);
double AnsiStrToFloat(const std::string& Value);
std::string CurrToAnsiStr(rtl::Currency Value);
rtl::Currency AnsiStrToCurr(const std::string& Value);

TTRELSAEngine* GetEngine();
TTRELSAEngineInstance* GetEngineInstance();
TTRELSASession* GetDefaultSession();

// Creates the global engine component and the "Default" session; finalize frees them (and, as the
// last engine component, the instance with every session still registered).
void initialize();
void finalize();

// Splits an engine field definition into the values of a component field definition.
struct TDecodedFieldDefinition {
  int32_t FieldNo = 0;
  std::string Name;
  db::TFieldType DataType = db::ftUnknown;
  uint16_t Size = 0;
  bool Required = false;
  std::string DefaultValue, MinValue, MaxValue, Description;
  uint8_t CharCase = 0;
  uint8_t Compression = 0;
};
TDecodedFieldDefinition DecodeFieldDefinition(const TFieldDefinition& Def);
db::TFieldType EngineTypeToFieldType(uint8_t EngineType, uint8_t SubType);
// "Invalid field size" unless the size suits the type.
void CheckFieldSize(db::TFieldType DataType, uint16_t Size);

TDatabaseRights DatabaseRightsFromInteger(int32_t Rights);
int32_t DatabaseRightsToInteger(TDatabaseRights Rights);
TProcedureRights ProcedureRightsFromInteger(int32_t Rights);
int32_t ProcedureRightsToInteger(TProcedureRights Rights);

}  // namespace components
}  // namespace trelsa

// The engine object of the process: settings, limits and the lock-byte layout, the last error,
// the locale list, the hooks and the session list; and the seam through which its owner publishes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/dataserver.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/hooks.h"
#include "engine/foundation/locales.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/oslayer.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

// The engine's view of a session. The core's session derives from it; the engine owns the
// sessions of its list and marks a session as inside the engine while a hook runs for it.
class IEngineSession {
 public:
  virtual ~IEngineSession() = default;
  virtual bool GetInsideEngine() const = 0;
  virtual void SetInsideEngine(bool value) = 0;
};


// Arguments that a server engine hands to its server object; a client engine ignores them.
struct TServerSettings {
  std::string ServerName;
  std::string ServerDescription;
  std::string ServerMainAddress;
  int32_t ServerMainPort = 0;
  int32_t ServerMainThreadCacheSize = 0;
  std::string ServerAdminAddress;
  int32_t ServerAdminPort = 0;
  int32_t ServerAdminThreadCacheSize = 0;
  bool ServerEncryptedOnly = false;
  std::string ServerEncryptionPassword;
  std::string ServerConfigFileName;
  std::string ServerConfigPassword;
};

class TDataEngine;

// Makers of the objects that live above the foundation, registered by the layers that define
// them: a new session owned by the engine, and the server object of a server engine.
using TDataSessionFactory = std::function<std::unique_ptr<IEngineSession>(TDataEngine& engine)>;
using TDataServerFactory =
    std::function<std::unique_ptr<IDataServer>(TDataEngine& engine, const TServerSettings& settings)>;

// The signature every engine accepts besides its own.
inline constexpr const char* DefaultSignature = "AGAIQX_WJO";

class TDataEngine {
 public:
  TDataEngine();
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // Starts the engine: locales, limits and lock-byte layout, custom function definitions and, for
  // a server engine, the server object. A second call without Reset returns at once. When a step
  // raises, what the earlier steps built is released and the engine stays not initialised.
  void Initialize(const std::string& lockFile, const TServerSettings& server = TServerSettings());
  // Stops the engine: sessions, function definitions, the server object and the locales go;
  // settings and hooks stay.
  void Reset();
  bool GetInitialized() const { return FInitialized; }

  // Settings. They have no checks of their own: the engine's owner changes them only while the
  // engine is inactive; the limits and the layout follow LargeFileSupport at the next Initialize.
  bool GetIsServer() const { return FIsServer; }
  void SetIsServer(bool value) { FIsServer = value; }
  // Always false here; kept because the locale case mapping of that old system differed.
  bool GetIsWindows95() const { return FIsWindows95; }
  void SetIsWindows95(bool value) { FIsWindows95 = value; }
  const std::string& GetSignature() const { return FSignature; }
  // Stores the text and sets SignatureDigest to its MD5 digest.
  void SetSignature(const std::string& value);
  const TMD5Digest& GetSignatureDigest() const { return FSignatureDigest; }
  bool GetLargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool value) { FLargeFileSupport = value; }
  uint16_t GetMaxReadLockCount() const { return FMaxReadLockCount; }
  void SetMaxReadLockCount(uint16_t value) { FMaxReadLockCount = value; }

  const std::string& GetDataExtension() const { return FDataExtension; }
  void SetDataExtension(const std::string& value) { FDataExtension = value; }
  const std::string& GetIndexExtension() const { return FIndexExtension; }
  void SetIndexExtension(const std::string& value) { FIndexExtension = value; }
  const std::string& GetBlobExtension() const { return FBlobExtension; }
  void SetBlobExtension(const std::string& value) { FBlobExtension = value; }
  const std::string& GetDataBackupExtension() const { return FDataBackupExtension; }
  void SetDataBackupExtension(const std::string& value) { FDataBackupExtension = value; }
  const std::string& GetIndexBackupExtension() const { return FIndexBackupExtension; }
  void SetIndexBackupExtension(const std::string& value) { FIndexBackupExtension = value; }
  const std::string& GetBlobBackupExtension() const { return FBlobBackupExtension; }
  void SetBlobBackupExtension(const std::string& value) { FBlobBackupExtension = value; }
  const std::string& GetDataUpgradeExtension() const { return FDataUpgradeExtension; }
  void SetDataUpgradeExtension(const std::string& value) { FDataUpgradeExtension = value; }
  const std::string& GetIndexUpgradeExtension() const { return FIndexUpgradeExtension; }
  void SetIndexUpgradeExtension(const std::string& value) { FIndexUpgradeExtension = value; }
  const std::string& GetBlobUpgradeExtension() const { return FBlobUpgradeExtension; }
  void SetBlobUpgradeExtension(const std::string& value) { FBlobUpgradeExtension = value; }
  const std::string& GetDataTempExtension() const { return FDataTempExtension; }
  void SetDataTempExtension(const std::string& value) { FDataTempExtension = value; }
  const std::string& GetIndexTempExtension() const { return FIndexTempExtension; }
  void SetIndexTempExtension(const std::string& value) { FIndexTempExtension = value; }
  const std::string& GetBlobTempExtension() const { return FBlobTempExtension; }
  void SetBlobTempExtension(const std::string& value) { FBlobTempExtension = value; }
  bool GetTempTablesInDataDirectory() const { return FTempTablesInDataDirectory; }
  void SetTempTablesInDataDirectory(bool value) { FTempTablesInDataDirectory = value; }

  int32_t GetMaxDataBufferSize() const { return FMaxDataBufferSize; }
  void SetMaxDataBufferSize(int32_t value) { FMaxDataBufferSize = value; }
  int32_t GetMaxDataBufferCount() const { return FMaxDataBufferCount; }
  void SetMaxDataBufferCount(int32_t value) { FMaxDataBufferCount = value; }
  int32_t GetMaxIndexBufferSize() const { return FMaxIndexBufferSize; }
  void SetMaxIndexBufferSize(int32_t value) { FMaxIndexBufferSize = value; }
  int32_t GetMaxIndexBufferCount() const { return FMaxIndexBufferCount; }
  void SetMaxIndexBufferCount(int32_t value) { FMaxIndexBufferCount = value; }
  int32_t GetMaxBlobBufferSize() const { return FMaxBlobBufferSize; }
  void SetMaxBlobBufferSize(int32_t value) { FMaxBlobBufferSize = value; }
  int32_t GetMaxBlobBufferCount() const { return FMaxBlobBufferCount; }
  void SetMaxBlobBufferCount(int32_t value) { FMaxBlobBufferCount = value; }
  // Percentage of a table's records up to which a filter keeps the passing keys in a sorted list.
  uint8_t GetFilterIndexThreshhold() const { return FFilterIndexThreshhold; }
  void SetFilterIndexThreshhold(uint8_t value) { FFilterIndexThreshhold = value; }

  uint16_t GetReadLockWaitTime() const { return FReadLockWaitTime; }
  void SetReadLockWaitTime(uint16_t value) { FReadLockWaitTime = value; }
  uint16_t GetReadLockRetries() const { return FReadLockRetries; }
  void SetReadLockRetries(uint16_t value) { FReadLockRetries = value; }
  uint16_t GetWriteLockWaitTime() const { return FWriteLockWaitTime; }
  void SetWriteLockWaitTime(uint16_t value) { FWriteLockWaitTime = value; }
  uint16_t GetWriteLockRetries() const { return FWriteLockRetries; }
  void SetWriteLockRetries(uint16_t value) { FWriteLockRetries = value; }
  uint16_t GetTransLockWaitTime() const { return FTransLockWaitTime; }
  void SetTransLockWaitTime(uint16_t value) { FTransLockWaitTime = value; }
  uint16_t GetTransLockRetries() const { return FTransLockRetries; }
  void SetTransLockRetries(uint16_t value) { FTransLockRetries = value; }

  // Limits and lock-byte layout, set by Initialize.
  int64_t GetMaximumFileSize() const { return FMaximumFileSize; }
  int32_t GetMaximumNumRecords() const { return FMaximumNumRecords; }
  const std::string& GetLockFileName() const { return FLockFileName; }
  int64_t GetFileLockByte() const { return FFileLockByte; }
  int64_t GetRecordLockByte() const { return FRecordLockByte; }
  int64_t GetFileLockRange() const { return FFileLockRange; }
  int64_t GetTransLockRange() const { return FTransLockRange; }
  int64_t GetReadLockRange() const { return FReadLockRange; }
  int64_t GetWriteLockRange() const { return FWriteLockRange; }
  int64_t GetTransWriteLockRange() const { return FTransWriteLockRange; }
  int64_t GetRecordLockRange() const { return FRecordLockRange; }
  int64_t GetTransLockByte() const { return FTransLockByte; }
  int64_t GetReadLockByte() const { return FReadLockByte; }
  int64_t GetWriteLockByte() const { return FWriteLockByte; }
  int64_t GetTransWriteLockByte() const { return FTransWriteLockByte; }
  int64_t GetSemaphoreLockByte() const { return FSemaphoreLockByte; }
  int64_t GetSemaphoreLockRange() const { return FSemaphoreLockRange; }

  // A pseudo-random number from 0 to range - 1 (0 when range < 1), from the generator that
  // Initialize seeds from the clock; any thread may draw.
  int32_t Random(int32_t range);

  // Table file versions: valid up to 6; the version text, empty for any other byte.
  static bool ValidVersion(uint8_t versionByte);
  static std::string VersionToStr(uint8_t versionByte);

  // Sessions. The layer that defines sessions registers their maker.
  void SetDataSessionFactory(TDataSessionFactory factory) { FDataSessionFactory = std::move(factory); }
  // The maker of this engine's server object. Without one, a server engine's Initialize uses the
  // process's default maker, which the server library installs when it is linked into the program.
  void SetDataServerFactory(TDataServerFactory factory) { FDataServerFactory = std::move(factory); }
  static void SetDefaultDataServerFactory(TDataServerFactory factory);
  // Creates a session owned by the engine and appends it to the session list.
  IEngineSession* StartDataSession();
  // Removes the session from the list and frees it; a session not in the list is left alone.
  void CloseDataSession(IEngineSession* value);
  size_t GetDataSessionCount() const;
  IDataServer* GetServer() const { return FServer.get(); }

  // ---- Server administration (serveradmin.cpp) ----
  // In a server engine these forward to the server object and turn a refusal into an engine error
  // whose remote name is the server's name; in any other engine they do nothing and answer empty,
  // 0 or false.
  void GetServerUserNames(rtl::TStringList& list);
  void GetServerUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                     bool& isAdministrator, uint16_t& maxConnections);
  void AddServerUser(const std::string& userName, const std::string& userPassword,
                     const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
  void ModifyServerUser(const std::string& userName, const std::string& userPassword,
                        const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
  void ModifyServerUserPassword(const std::string& userName, const std::string& userPassword);
  void DeleteServerUser(const std::string& userName);
  void GetServerDatabaseNames(rtl::TStringList& list);
  void GetServerDatabase(const std::string& databaseName, std::string& databaseDescription, std::string& serverPath);
  void AddServerDatabase(const std::string& databaseName, const std::string& databaseDescription,
                         const std::string& serverPath);
  void ModifyServerDatabase(const std::string& databaseName, const std::string& databaseDescription,
                            const std::string& serverPath);
  void DeleteServerDatabase(const std::string& databaseName);
  void GetServerDatabaseUserNames(const std::string& databaseName, rtl::TStringList& list);
  void GetServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser, int32_t& userRights);
  void AddServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                             int32_t rightsToAssign);
  void ModifyServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                int32_t rightsToAssign);
  void DeleteServerDatabaseUser(const std::string& databaseName, const std::string& authorizedUser);
  void GetServerProcedureNames(rtl::TStringList& list);
  void GetServerProcedure(const std::string& procedureName, std::string& procedureDescription);
  void AddServerProcedure(const std::string& procedureName, const std::string& procedureDescription);
  void ModifyServerProcedure(const std::string& procedureName, const std::string& procedureDescription);
  void DeleteServerProcedure(const std::string& procedureName);
  void GetServerProcedureUserNames(const std::string& procedureName, rtl::TStringList& list);
  void GetServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                              int32_t& userRights);
  void AddServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                              int32_t rightsToAssign);
  void ModifyServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                 int32_t rightsToAssign);
  void DeleteServerProcedureUser(const std::string& procedureName, const std::string& authorizedUser);
  void GetServerEventNames(rtl::TStringList& list);
  void GetServerEvent(const std::string& eventName, std::string& eventDescription, uint8_t& eventRunType,
                      double& eventStartDate, double& eventEndDate, double& eventStartTime, double& eventEndTime,
                      uint16_t& eventInterval, TConfigDays& eventDays, uint8_t& eventDayOfMonth,
                      uint8_t& eventDayOfWeek, TConfigMonths& eventMonths, double& eventLastRun);
  void AddServerEvent(const std::string& eventName, const std::string& eventDescription, uint8_t eventRunType,
                      double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                      uint16_t eventInterval, const TConfigDays& eventDays, uint8_t eventDayOfMonth,
                      uint8_t eventDayOfWeek, const TConfigMonths& eventMonths);
  void ModifyServerEvent(const std::string& eventName, const std::string& eventDescription, uint8_t eventRunType,
                         double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                         uint16_t eventInterval, const TConfigDays& eventDays, uint8_t eventDayOfMonth,
                         uint8_t eventDayOfWeek, const TConfigMonths& eventMonths);
  void DeleteServerEvent(const std::string& eventName);
  void GetServerConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                       uint16_t& deadSessionInterval, uint16_t& deadSessionExpires, uint16_t& maxDeadSessions,
                       std::string& tempDirectory, rtl::TStringList& authorizedAddresses,
                       rtl::TStringList& blockedAddresses);
  // A connect time-out below 60 seconds is stored as 60.
  void ModifyServerConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                          uint16_t deadSessionInterval, uint16_t deadSessionExpires, uint16_t maxDeadSessions,
                          const std::string& tempDirectory, const rtl::TStringList& authorizedAddresses,
                          const rtl::TStringList& blockedAddresses);
  void StartAdminServer();
  void StopAdminServer();
  void StartMainServer();
  void StopMainServer();
  double GetServerUTCDateTime();
  int64_t GetServerUpTime();
  double GetServerMemoryUsage();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  bool GetServerSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn, double& lastConnectedOn,
                            std::string& userName, std::string& userAddress, bool& isEncryptedSession,
                            std::string& lastUserAddress);
  bool DisconnectServerSession(int32_t sessionID);
  bool RemoveServerSession(int32_t sessionID);
  // Runs a server procedure for a remote client's session through the ServerProcedure hook, with
  // the session marked inside the engine meanwhile (its former mark restored afterwards). The
  // results are emptied first and stay empty without a hook or outside a server.
  void ServerProcedure(IEngineSession* dataSession, const std::string& procedureName, const TProcedureParams& params,
                       TProcedureParams& results);

  // ---- Errors (engineerror.cpp) ----
  // Records the context as the last error, with the calling thread's pending OS and socket error
  // numbers (which it clears), and raises ETRELSAEngineError for the code.
  [[noreturn]] void RaiseError(uint16_t errorCode, const TErrorContext& context = TErrorContext());
  [[noreturn]] void RaiseError(uint16_t errorCode, const std::string& errorRemoteName,
                               const std::string& errorUserName, const std::string& errorDatabaseName,
                               const std::string& errorTableName, const std::string& errorFieldName,
                               const std::string& errorIndexName, const std::string& errorMessage,
                               const std::string& errorProcedureName, const std::string& errorScheduledEventName,
                               int32_t errorLine, int32_t errorColumn, int32_t errorSessionID);
  // The message text of a code filled from the last error, at most MaxErrorTextLength characters.
  std::string GetErrorString(uint16_t errorCode) const;
  // A copy of the last error, taken under the error section.
  TErrorRecord GetLastError() const;
  uint16_t GetLastErrorNumber() const { return GetLastError().ErrorNumber; }
  int32_t GetLastOSErrorNumber() const { return GetLastError().OSErrorNumber; }
  int32_t GetLastSocketErrorNumber() const { return GetLastError().SocketErrorNumber; }

  // Maps the calling thread's last operating-system error to its engine code (11010 to 11047),
  // keeps the raw error number as the thread's pending OS error for its next RaiseError, and
  // returns the code. File operations return its negation.
  static int OSError();
  // The same for an error number the caller saved.
  static int OSError(int osErrorNumber);
  // Set by the client socket's error handler before it raises; consumed by the next RaiseError of
  // the same thread.
  static void SetPendingSocketError(int socketErrorNumber);
  static int GetPendingOSError();
  static int GetPendingSocketError();

  // The engine code an exception stands for: its ErrorCode, or 11047 for any other exception.
  static uint16_t ConvertExceptionToCode(const std::exception& e);
  static std::string TranslateErrorConstant(uint16_t value) { return ErrorConstantName(value); }
  static std::string TranslateRequestConstant(uint16_t value) { return RequestConstantName(value); }

  // ---- Locales (locales.cpp) ----
  // Empties the locale list and has it built (from ICU) on its first use.
  void PopulateLocales();
  const std::vector<std::unique_ptr<TDataLocale>>& GetLocaleList() const;
  // These read the process's locale list and need no active engine.
  static bool IsValidLocale(int32_t localeID);
  static bool IsValidLocaleConstant(const std::string& localeConstant);
  static int32_t ConvertLocaleConstantToID(const std::string& localeConstant);
  static std::string ConvertIDToLocaleConstant(int32_t localeID);
  // Clears the list and adds every locale's name in list order ("ANSI Standard" first), with the
  // locale id as the entry's object.
  static void GetLocaleNames(rtl::TStringList& list);
  // The collation map of the locale; the identity (locale 0's map) for an id not in the list.
  const TLocaleCharMap& GetLocaleCharMap(int32_t localeID);
  void LockLocaleSettings() { FLocaleSection.lock(); }
  void UnlockLocaleSettings() { FLocaleSection.unlock(); }
  static TLocaleSettings GetDefaultLocaleSettings(int32_t localeID);
  // Copy the process's current format settings (the class library's) out and in. A caller that
  // swaps them for a while holds the locale section from before the copy out until after the
  // copy back, and restores them also when its work fails.
  static TLocaleSettings GetLocaleSettings();
  static void SetLocaleSettings(const TLocaleSettings& newLocaleSettings);

  // ---- Hooks (hooks.cpp) ----
  void SetCryptoInitCallback(void* clientData, pCryptoInitCallback callback);
  void SetEncryptBlockCallback(void* clientData, pEncryptBlockCallback callback);
  void SetDecryptBlockCallback(void* clientData, pDecryptBlockCallback callback);
  void SetCryptoResetCallback(void* clientData, pCryptoResetCallback callback);
  void SetCompressCallback(void* clientData, pCompressCallback callback);
  void SetDecompressCallback(void* clientData, pDecompressCallback callback);
  void SetTextIndexFilterCallback(void* clientData, pTextIndexFilterCallback callback);
  void SetTextIndexTokenFilterCallback(void* clientData, pTextIndexTokenFilterCallback callback);
  void SetCustomFunctionCallback(void* clientData, pFunctionCallback callback);
  void SetGetCustomFunctionsCallback(void* clientData, pGetFunctionsCallback callback);
  void SetTriggerCallback(void* clientData, pTriggerCallback callback);
  void SetErrorCallback(void* clientData, pErrorCallback callback);
  void SetTransactionTriggerCallback(void* clientData, pTransactionTriggerCallback callback);
  void SetServerStartCallback(void* clientData, pServerNotifyCallback callback);
  void SetServerStopCallback(void* clientData, pServerNotifyCallback callback);
  void SetServerLogEventCallback(void* clientData, pServerLogEventCallback callback);
  void SetServerLogCountCallback(void* clientData, pServerLogCountCallback callback);
  void SetServerLogRecordCallback(void* clientData, pServerLogRecordCallback callback);
  void SetServerConnectCallback(void* clientData, pServerConnectCallback callback);
  void SetServerReconnectCallback(void* clientData, pServerReconnectCallback callback);
  void SetServerLoginCallback(void* clientData, pServerLoginCallback callback);
  void SetServerLogoutCallback(void* clientData, pServerLogoutCallback callback);
  void SetServerDisconnectCallback(void* clientData, pServerDisconnectCallback callback);
  void SetServerScheduledEventCallback(void* clientData, pServerScheduledEventCallback callback);
  void SetServerProcedureCallback(void* clientData, pServerProcedureCallback callback);

  // Crypto: a context from a key (the default a Blowfish context of 4,184 bytes with a zero
  // initialisation vector), one 8-byte block in place, the chain back to its start; Encrypt and
  // Decrypt handle the whole 8-byte blocks of a buffer, leave a trailing part block as it is and
  // always reset the chain afterwards.
  TCryptoContext CryptoInit(const void* key, int32_t keyLen);
  void EncryptBlock(void* data, void* blockBuffer);
  void DecryptBlock(void* data, void* blockBuffer);
  void CryptoReset(void* data);
  void Encrypt(void* data, char* buffer, int32_t bufferSize);
  void Decrypt(void* data, char* buffer, int32_t bufferSize);

  // Compression: any failure is raised as 15001 (compress) or 15002 (decompress). Decompressed
  // output larger than maxOutBytes is a failure too.
  TByteBuffer Compress(const void* inBuffer, int32_t inBytes, uint8_t level);
  TByteBuffer Decompress(const void* inBuffer, int32_t inBytes, size_t maxOutBytes);

  // Full text. TextIndexFilter returns the text to index: the input unchanged without a filter or
  // when the filter raises.
  std::string TextIndexFilter(const std::string& tableName, const std::string& fieldName, const void* inBuffer,
                              int32_t inBytes);
  void TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                            const std::string& textIndexToken, bool& include);
  // Splits a text into the words of a full-text index (see hooks.cpp); the list's object of a
  // word is its occurrence count (occurrences mode) or the offset of its first occurrence.
  void BuildWordList(const std::string& tableName, const std::string& fieldName, const char* wordBuffer,
                     int32_t wordBufferSize, TLocaleStringList& wordList, const TCharSet& spaceChars,
                     const TCharSet& includeChars, bool occurrences, bool partialWords);
  // Appends the 22 default stop words to the list and gives the default character sets.
  static void GetDefaultTextIndexParams(rtl::TStringList& stopWordsList, TCharSet& textSpaceChars,
                                        TCharSet& textIncludeChars);
  static TCharSet GetDefaultTextIndexSpaceChars();
  static TCharSet GetDefaultTextIndexIncludeChars();

  // Custom functions.
  uint16_t GetFunctionCount() const { return FFunctionCount; }
  // The i-th definition, counted from 1; nullptr for 0 or beyond FunctionCount.
  const TFunctionDefinition* GetFunctionDefinitionByPos(uint16_t functionIndex) const;
  // The first definition whose name equals the text, ignoring case; nullptr when none.
  const TFunctionDefinition* GetFunctionDefinitionByName(const std::string& nameOfFunction) const;
  void CustomFunction(const std::string& functionName, uint8_t paramCount, const TParamDefinitions& paramDefinitions,
                      const void* paramValues, uint8_t resultType, uint8_t resultSubType, int32_t& resultSize,
                      std::unique_ptr<uint8_t[]>& result);

  // Triggers and errors: the callback runs with the session marked inside the engine; its
  // exceptions pass to the caller.
  void Trigger(uint8_t triggerType, IEngineSession* dataSession, TDataDirectory* dataDirectory,
               TDataCursor* dataCursor, int32_t recordNumber, char* recordBuffer, char* oldRecordBuffer);
  void Error(uint8_t errorType, IEngineSession* dataSession, TDataDirectory* dataDirectory, TDataCursor* dataCursor,
             int32_t recordNumber, char* recordBuffer, const std::exception& e, uint8_t& response);
  void TransactionTrigger(uint8_t triggerType, IEngineSession* dataSession, TDataDirectory* dataDirectory,
                          const rtl::TStringList& tables);

  // Server notifications: called only in a server engine with the hook set.
  void ServerStart();
  void ServerStop();
  void LogServerEvent(const TDataLogRecord& logRecord);
  int32_t GetServerLogCount();
  TDataLogRecord GetServerLogRecord(int32_t number);
  void* ServerConnect(bool isEncrypted, const std::string& connectAddress);
  void ServerReconnect(bool isEncrypted, const std::string& connectAddress, void* userData);
  void ServerLogin(const std::string& userName, void* userData);
  void ServerLogout(void*& userData);
  void ServerDisconnect(void* userData, const std::string& lastConnectAddress);
  void ServerScheduledEvent(const std::string& eventName, bool& completed);
  // The ServerProcedure hook as the server administration calls it.
  const THook<pServerProcedureCallback>& GetServerProcedureHook() const { return FServerProcedure; }

 private:
  void SetLimitsAndLayout();
  void LoadFunctionDefinitions();
  void FreeFunctionDefinitions();
  void FreeDataSessions();
  void FreeLocales();

  bool FInitialized = false;
  bool FIsServer = false;
  TCriticalSection FLocaleSection;
  bool FIsWindows95 = false;
  std::unique_ptr<IDataServer> FServer;
  mutable TCriticalSection FErrorSection;
  TErrorRecord FLastError;
  mutable std::mutex FLocaleListLock;
  mutable std::vector<std::unique_ptr<TDataLocale>> FLocaleList;
  bool FLocaleListWanted = false;  // between PopulateLocales and FreeLocales
  // This engine registered the collation of locales other than 0 and withdraws it at Reset.
  bool FCollationRegistered = false;

  bool FLargeFileSupport = false;
  int64_t FMaximumFileSize = 0;
  int32_t FMaximumNumRecords = 0;
  std::string FLockFileName = "trelsa.lck";
  int64_t FFileLockByte = 0;
  int64_t FRecordLockByte = 0;
  int64_t FFileLockRange = 0;
  int64_t FTransLockRange = 0;
  int64_t FReadLockRange = 0;
  int64_t FWriteLockRange = 0;
  int64_t FTransWriteLockRange = 0;
  int64_t FRecordLockRange = 0;
  int64_t FTransLockByte = 0;
  int64_t FReadLockByte = 0;
  int64_t FWriteLockByte = 0;
  int64_t FTransWriteLockByte = 0;
  int64_t FSemaphoreLockByte = 0;
  int64_t FSemaphoreLockRange = 0;

  std::string FSignature;
  TMD5Digest FSignatureDigest;
  std::string FDataExtension = ".dat";
  std::string FIndexExtension = ".idx";
  std::string FBlobExtension = ".blb";
  std::string FDataBackupExtension = ".dbk";
  std::string FIndexBackupExtension = ".ibk";
  std::string FBlobBackupExtension = ".bbk";
  std::string FDataUpgradeExtension = ".dup";
  std::string FIndexUpgradeExtension = ".iup";
  std::string FBlobUpgradeExtension = ".bup";
  std::string FDataTempExtension = ".dat";
  std::string FIndexTempExtension = ".idx";
  std::string FBlobTempExtension = ".blb";
  bool FTempTablesInDataDirectory = false;
  int32_t FMaxDataBufferSize = 32768;
  int32_t FMaxDataBufferCount = 8192;
  int32_t FMaxIndexBufferSize = 65536;
  int32_t FMaxIndexBufferCount = 8192;
  int32_t FMaxBlobBufferSize = 32768;
  int32_t FMaxBlobBufferCount = 8192;
  uint8_t FFilterIndexThreshhold = 1;
  uint16_t FReadLockWaitTime = 3;
  uint16_t FReadLockRetries = 32768;
  uint16_t FWriteLockWaitTime = 3;
  uint16_t FWriteLockRetries = 32768;
  uint16_t FTransLockWaitTime = 3;
  uint16_t FTransLockRetries = 32768;
  uint16_t FMaxReadLockCount = 100;

  uint16_t FFunctionCount = 0;
  TFunctionDefinitions FFunctionDefinitions;

  THook<pCryptoInitCallback> FCryptoInit;
  THook<pEncryptBlockCallback> FEncryptBlock;
  THook<pDecryptBlockCallback> FDecryptBlock;
  THook<pCryptoResetCallback> FCryptoReset;
  THook<pCompressCallback> FCompress;
  THook<pDecompressCallback> FDecompress;
  THook<pTextIndexFilterCallback> FTextIndexFilter;
  THook<pTextIndexTokenFilterCallback> FTextIndexTokenFilter;
  THook<pFunctionCallback> FFunction;
  THook<pGetFunctionsCallback> FGetFunctions;
  THook<pTriggerCallback> FTrigger;
  THook<pErrorCallback> FError;
  THook<pTransactionTriggerCallback> FTransactionTrigger;
  THook<pServerNotifyCallback> FServerStart;
  THook<pServerNotifyCallback> FServerStop;
  THook<pServerLogEventCallback> FServerLogEvent;
  THook<pServerLogCountCallback> FServerLogCount;
  THook<pServerLogRecordCallback> FServerLogRecord;
  THook<pServerConnectCallback> FServerConnect;
  THook<pServerReconnectCallback> FServerReconnect;
  THook<pServerLoginCallback> FServerLogin;
  THook<pServerLogoutCallback> FServerLogout;
  THook<pServerDisconnectCallback> FServerDisconnect;
  THook<pServerScheduledEventCallback> FServerScheduledEvent;
  THook<pServerProcedureCallback> FServerProcedure;

  TDataSessionFactory FDataSessionFactory;
  TDataServerFactory FDataServerFactory;
  std::vector<std::unique_ptr<IEngineSession>> FDataSessionList;
  mutable TCriticalSection FDataSessionSection;

  std::mutex FRandomSection;
  std::mt19937 FRandom;
};

// The engine object of the process, as its owner published it; nullptr while none is.
TDataEngine* GetDataEngine();
// Publishes the process's engine object (nullptr withdraws it). The owner (the dataset layer's
// engine instance, or TEngineInstanceScope without it) keeps the object alive while published.
// Publishing a second engine while one is published raises rtl::EDatabaseError.
void PublishDataEngine(TDataEngine* engine);

// Owns an engine object and publishes it for its lifetime: the creation seam for code that runs
// without the dataset components (foundation tests, tools). Destruction resets and frees it.
class TEngineInstanceScope {
 public:
  TEngineInstanceScope();
  ~TEngineInstanceScope();
  TEngineInstanceScope(const TEngineInstanceScope&) = delete;
  TEngineInstanceScope& operator=(const TEngineInstanceScope&) = delete;
  TDataEngine& Engine() { return *FEngine; }

 private:
  std::unique_ptr<TDataEngine> FEngine;
};

}  // namespace trelsa

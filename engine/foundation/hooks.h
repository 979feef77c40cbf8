// Types of the engine's replaceable behaviours (hooks): the callback of every hook, cipher
// contexts, custom function definitions, server log records and the full-text character sets.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/compress.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

class IEngineSession;
class TDataDirectory;
class TDataCursor;
class TLocaleStringList;
struct TFieldDefinition;
// The arguments of a server procedure call, defined with the server administration.
struct TServerProcedureArgs;

// A set of the 256 character codes: bit c stands for the character with code c.
using TCharSet = std::bitset<256>;

// One custom SQL function as the application describes it (260 bytes, fixed-width fields only).
struct TFunctionDefinition {
  uint8_t FunctionName[129] = {};  // length byte, then up to 128 characters
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;
  uint8_t ParamDefinitions[128] = {};

  std::string GetFunctionName() const;
  // Longer names are cut to 128 characters.
  void SetFunctionName(const std::string& name);
};
static_assert(sizeof(TFunctionDefinition) == 260, "a function definition is 260 bytes");

constexpr int MaxFunctionDefinitions = 1024;
// The engine's definition slots; the GetFunctions hook fills the first ones and the engine owns
// what it puts there.
using TFunctionDefinitions = std::array<std::unique_ptr<TFunctionDefinition>, MaxFunctionDefinitions>;
// The parameter definitions of one custom function call, the first ParamCount used.
using TParamDefinitions = std::array<TFieldDefinition*, MaxFunctionDefinitions>;

// A cipher context made by CryptoInit: opaque bytes owned by whoever asked for it (a table
// password, a session, the server), freed with the routine its maker gave.
class TCryptoContext {
 public:
  TCryptoContext() = default;
  TCryptoContext(void* data, int32_t bytes, void (*freeData)(void*)) : FData(data), FBytes(bytes), FFree(freeData) {}
  ~TCryptoContext() { Clear(); }
  TCryptoContext(TCryptoContext&& other) noexcept { *this = std::move(other); }
  TCryptoContext& operator=(TCryptoContext&& other) noexcept;
  TCryptoContext(const TCryptoContext&) = delete;
  TCryptoContext& operator=(const TCryptoContext&) = delete;

  void* Data() const { return FData; }
  int32_t Bytes() const { return FBytes; }
  // Frees the bytes held and takes new ones.
  void Reset(void* data, int32_t bytes, void (*freeData)(void*));
  void Clear() { Reset(nullptr, 0, nullptr); }

 private:
  void* FData = nullptr;
  int32_t FBytes = 0;
  void (*FFree)(void*) = nullptr;
};

// One entry of a database server's log (416 bytes when it travels; the server lays it out).
struct TDataLogRecord {
  static constexpr size_t EncodedLength = 416;
  double DateTime = 0;
  uint8_t Category = 0;
  uint8_t EventType = 0;
  std::string Text;               // at most 255 characters
  int64_t ServerVersion = 0;      // currency: the version times 10,000
  int64_t ClientVersion = 0;
  std::string ClientAddress;      // at most 60
  bool ClientEncrypted = false;
  std::string ClientUser;         // at most 30
  uint16_t ClientRequest = 0;
  std::string ClientRequestName;  // at most 30
  int32_t ClientThread = 0;
  int32_t ClientSession = 0;
};

// Callbacks: the hook's client data first; the Boolean result is ignored by the engine.
using pCryptoInitCallback = bool (*)(void* ClientData, const void* Key, int32_t KeyLen, TCryptoContext& OutData);
using pEncryptBlockCallback = bool (*)(void* ClientData, void* Data, void* BlockBuffer);
using pDecryptBlockCallback = bool (*)(void* ClientData, void* Data, void* BlockBuffer);
using pCryptoResetCallback = bool (*)(void* ClientData, void* Data);
using pCompressCallback = bool (*)(void* ClientData, const void* InBuffer, int32_t InBytes, uint8_t Level,
                                   TByteBuffer& OutBuffer);
using pDecompressCallback = bool (*)(void* ClientData, const void* InBuffer, int32_t InBytes, TByteBuffer& OutBuffer);
using pTextIndexFilterCallback = bool (*)(void* ClientData, const std::string& TableName, const std::string& FieldName,
                                          std::string& TextToIndex);
using pTextIndexTokenFilterCallback = bool (*)(void* ClientData, const std::string& TableName,
                                               const std::string& FieldName, const std::string& TextIndexToken,
                                               bool& Include);
// The result is allocated by the callback and handed over with its size; no buffer means NULL.
using pFunctionCallback = bool (*)(void* ClientData, const std::string& FunctionName, uint8_t ParamCount,
                                   const TParamDefinitions& ParamDefinitions, const void* ParamValues,
                                   uint8_t ResultType, uint8_t ResultSubType, int32_t& ResultSize,
                                   std::unique_ptr<uint8_t[]>& Result);
using pGetFunctionsCallback = bool (*)(void* ClientData, uint16_t& FunctionCount,
                                       TFunctionDefinitions& FunctionDefinitions);
using pTriggerCallback = bool (*)(void* ClientData, uint8_t TriggerType, IEngineSession* DataSession,
                                  TDataDirectory* DataDirectory, TDataCursor* DataCursor, int32_t RecordNumber,
                                  char* RecordBuffer, char* OldRecordBuffer);
using pErrorCallback = bool (*)(void* ClientData, uint8_t ErrorType, IEngineSession* DataSession,
                                TDataDirectory* DataDirectory, TDataCursor* DataCursor, int32_t RecordNumber,
                                char* RecordBuffer, const std::exception& E, uint8_t& Response);
using pTransactionTriggerCallback = bool (*)(void* ClientData, uint8_t TriggerType, IEngineSession* DataSession,
                                             TDataDirectory* DataDirectory, const rtl::TStringList& Tables);
using pServerNotifyCallback = bool (*)(void* ClientData);
using pServerLogEventCallback = bool (*)(void* ClientData, const TDataLogRecord& LogRecord);
using pServerLogCountCallback = bool (*)(void* ClientData, int32_t& LogCount);
using pServerLogRecordCallback = bool (*)(void* ClientData, int32_t Number, TDataLogRecord& LogRecord);
using pServerConnectCallback = bool (*)(void* ClientData, bool IsEncrypted, const std::string& ConnectAddress,
                                        void*& UserData);
using pServerReconnectCallback = bool (*)(void* ClientData, bool IsEncrypted, const std::string& ConnectAddress,
                                          void* UserData);
using pServerLoginCallback = bool (*)(void* ClientData, const std::string& UserName, void* UserData);
using pServerLogoutCallback = bool (*)(void* ClientData, void*& UserData);
using pServerDisconnectCallback = bool (*)(void* ClientData, void* UserData, const std::string& LastConnectAddress);
using pServerScheduledEventCallback = bool (*)(void* ClientData, const std::string& EventName, bool& Completed);
using pServerProcedureCallback = bool (*)(void* ClientData, IEngineSession* DataSession, TServerProcedureArgs& Args);

// A hook: the client data and the callback, set together; no callback means the default.
template <typename TCallback>
struct THook {
  void* ClientData = nullptr;
  TCallback Callback = nullptr;
};

// Full-text defaults.
constexpr int DefaultStopWordCount = 22;
extern const char* const DefaultStopWords[DefaultStopWordCount];
// Longest word of a full-text index; longer runs keep their first characters.
constexpr size_t MaxTextIndexWordLength = 60;
// Highest occurrence count a word list records.
constexpr intptr_t MaxTextIndexOccurrences = 65535;

}  // namespace trelsa

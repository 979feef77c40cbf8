// The engine's hook methods: each calls its callback with the client data when one is set and
// otherwise runs the engine's default (Blowfish, zlib, text unchanged, every word included, or
// nothing); and the word-list builder of full-text indexes.
#include <algorithm>
#include <cstring>

#include "engine/foundation/blowfish.h"
#include "engine/foundation/charcase.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/localestringlist.h"
#include "engine/foundation/strutils.h"

namespace trelsa {

// These are the stop words handed out by GetDefaultTextIndexParams, all in upper case.
const char* const DefaultStopWords[DefaultStopWordCount] = {
    "A",  "AN", "AND",  "BE",  "FOR",  "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// The name is stored with a leading length byte. The length is capped at the field size minus one,
// so a bad length byte cannot read past the field.
std::string TFunctionDefinition::GetFunctionName() const {
  size_t length = std::min<size_t>(FunctionName[0], sizeof(FunctionName) - 1);
  return std::string(reinterpret_cast<const char*>(FunctionName + 1), length);
}

// Longer names are truncated. The rest of the field is zeroed, so no tail from an earlier name
// remains.
void TFunctionDefinition::SetFunctionName(const std::string& name) {
  size_t length = std::min(name.size(), sizeof(FunctionName) - 1);
  std::memset(FunctionName, 0, sizeof(FunctionName));
  FunctionName[0] = static_cast<uint8_t>(length);
  std::memcpy(FunctionName + 1, name.data(), length);
}

// The object's own data is freed through Reset and the other's data is taken over. The other is
// then left empty so that it frees nothing. Moving an object onto itself does nothing.
TCryptoContext& TCryptoContext::operator=(TCryptoContext&& other) noexcept {
  if (this != &other) {
    Reset(other.FData, other.FBytes, other.FFree);
    other.FData = nullptr;
    other.FBytes = 0;
    other.FFree = nullptr;
  }
  return *this;
}

void TCryptoContext::Reset(void* data, int32_t bytes, void (*freeData)(void*)) {
  // Data is freed only when both a free function and data are set.
  if (FFree != nullptr && FData != nullptr) FFree(FData);
  FData = data;
  FBytes = bytes;
  FFree = freeData;
}

namespace {

// Runs a hook for a session with the session marked as inside the engine, and restores the mark
// afterwards, also when the hook raises.
class TInsideEngineMark {
 public:
  // A null session is left alone. Only the outermost mark clears the flag, so a hook running
  // inside another keeps the session marked.
  explicit TInsideEngineMark(IEngineSession* session) : FSession(session) {
    if (FSession != nullptr) {
      FWasInside = FSession->GetInsideEngine();
      FSession->SetInsideEngine(true);
    }
  }
  ~TInsideEngineMark() {
    if (FSession != nullptr && !FWasInside) FSession->SetInsideEngine(false);
  }
  TInsideEngineMark(const TInsideEngineMark&) = delete;
  TInsideEngineMark& operator=(const TInsideEngineMark&) = delete;

 private:
  IEngineSession* FSession;
  bool FWasInside = false;
};

// This frees the context allocated by the default CryptoInit.
void FreeBlowfishContext(void* data) { delete static_cast<TBlowfishContext*>(data); }

}  // namespace

// ---- Setters ----

#define TRELSA_HOOK_SETTER(Setter, Field, Type)                 \
  void TDataEngine::Setter(void* clientData, Type callback) { \
    Field.ClientData = clientData;                            \
    Field.Callback = callback;                                \
  }

// Each setter stores the client data and the callback. A null callback brings back the engine's
// default.
TRELSA_HOOK_SETTER(SetCryptoInitCallback, FCryptoInit, pCryptoInitCallback)
TRELSA_HOOK_SETTER(SetEncryptBlockCallback, FEncryptBlock, pEncryptBlockCallback)
TRELSA_HOOK_SETTER(SetDecryptBlockCallback, FDecryptBlock, pDecryptBlockCallback)
TRELSA_HOOK_SETTER(SetCryptoResetCallback, FCryptoReset, pCryptoResetCallback)
TRELSA_HOOK_SETTER(SetCompressCallback, FCompress, pCompressCallback)
TRELSA_HOOK_SETTER(SetDecompressCallback, FDecompress, pDecompressCallback)
TRELSA_HOOK_SETTER(SetTextIndexFilterCallback, FTextIndexFilter, pTextIndexFilterCallback)
TRELSA_HOOK_SETTER(SetTextIndexTokenFilterCallback, FTextIndexTokenFilter, pTextIndexTokenFilterCallback)
TRELSA_HOOK_SETTER(SetCustomFunctionCallback, FFunction, pFunctionCallback)
TRELSA_HOOK_SETTER(SetGetCustomFunctionsCallback, FGetFunctions, pGetFunctionsCallback)
TRELSA_HOOK_SETTER(SetTriggerCallback, FTrigger, pTriggerCallback)
TRELSA_HOOK_SETTER(SetErrorCallback, FError, pErrorCallback)
TRELSA_HOOK_SETTER(SetTransactionTriggerCallback, FTransactionTrigger, pTransactionTriggerCallback)
TRELSA_HOOK_SETTER(SetServerStartCallback, FServerStart, pServerNotifyCallback)
TRELSA_HOOK_SETTER(SetServerStopCallback, FServerStop, pServerNotifyCallback)
TRELSA_HOOK_SETTER(SetServerLogEventCallback, FServerLogEvent, pServerLogEventCallback)
TRELSA_HOOK_SETTER(SetServerLogCountCallback, FServerLogCount, pServerLogCountCallback)
TRELSA_HOOK_SETTER(SetServerLogRecordCallback, FServerLogRecord, pServerLogRecordCallback)
TRELSA_HOOK_SETTER(SetServerConnectCallback, FServerConnect, pServerConnectCallback)
TRELSA_HOOK_SETTER(SetServerReconnectCallback, FServerReconnect, pServerReconnectCallback)
TRELSA_HOOK_SETTER(SetServerLoginCallback, FServerLogin, pServerLoginCallback)
TRELSA_HOOK_SETTER(SetServerLogoutCallback, FServerLogout, pServerLogoutCallback)
TRELSA_HOOK_SETTER(SetServerDisconnectCallback, FServerDisconnect, pServerDisconnectCallback)
TRELSA_HOOK_SETTER(SetServerScheduledEventCallback, FServerScheduledEvent, pServerScheduledEventCallback)
TRELSA_HOOK_SETTER(SetServerProcedureCallback, FServerProcedure, pServerProcedureCallback)

#undef TRELSA_HOOK_SETTER

// ---- Crypto ----

TCryptoContext TDataEngine::CryptoInit(const void* key, int32_t keyLen) {
  TCryptoContext context;
  if (FCryptoInit.Callback != nullptr) {
    // The callback fills the context and decides what it holds and how that is freed.
    FCryptoInit.Callback(FCryptoInit.ClientData, key, keyLen, context);
    return context;
  }
  // The unique_ptr frees the context if BlowfishInit raises. Ownership passes to the context only
  // after that.
  auto blowfish = std::make_unique<TBlowfishContext>();
  BlowfishInit(*blowfish, key, keyLen, nullptr);
  context.Reset(blowfish.release(), static_cast<int32_t>(sizeof(TBlowfishContext)), FreeBlowfishContext);
  return context;
}

void TDataEngine::EncryptBlock(void* data, void* blockBuffer) {
  if (FEncryptBlock.Callback != nullptr) {
    FEncryptBlock.Callback(FEncryptBlock.ClientData, data, blockBuffer);
    return;
  }
  // The default treats data as the Blowfish context made by the default CryptoInit, so a replaced
  // CryptoInit needs replaced block and reset hooks too.
  BlowfishEncryptCBC(*static_cast<TBlowfishContext*>(data), blockBuffer);
}

void TDataEngine::DecryptBlock(void* data, void* blockBuffer) {
  if (FDecryptBlock.Callback != nullptr) {
    FDecryptBlock.Callback(FDecryptBlock.ClientData, data, blockBuffer);
    return;
  }
  BlowfishDecryptCBC(*static_cast<TBlowfishContext*>(data), blockBuffer);
}

void TDataEngine::CryptoReset(void* data) {
  if (FCryptoReset.Callback != nullptr) {
    FCryptoReset.Callback(FCryptoReset.ClientData, data);
    return;
  }
  BlowfishReset(*static_cast<TBlowfishContext*>(data));
}

namespace {

// Every buffer is enciphered on its own: the chain is reset after it, also when a block raised.
template <typename TBlockFn>
void CipherBuffer(TDataEngine& engine, void* data, char* buffer, int32_t bufferSize, TBlockFn block) {
  struct TResetGuard {
    TDataEngine& Engine;
    void* Data;
    // The destructor resets the chain after the loop, also when a block raised.
    ~TResetGuard() { Engine.CryptoReset(Data); }
  } guard{engine, data};
  // Blocks are 8 bytes, and a tail shorter than that stays as it is. For a 20-byte buffer, bytes 0
  // to 15 are ciphered and bytes 16 to 19 are not.
  for (int32_t i = 0; i + 8 <= bufferSize; i += 8) block(data, buffer + i);
}

}  // namespace

void TDataEngine::Encrypt(void* data, char* buffer, int32_t bufferSize) {
  CipherBuffer(*this, data, buffer, bufferSize, [this](void* d, void* b) { EncryptBlock(d, b); });
}

void TDataEngine::Decrypt(void* data, char* buffer, int32_t bufferSize) {
  CipherBuffer(*this, data, buffer, bufferSize, [this](void* d, void* b) { DecryptBlock(d, b); });
}

// ---- Compression ----

TByteBuffer TDataEngine::Compress(const void* inBuffer, int32_t inBytes, uint8_t level) {
  TByteBuffer out;
  // Every failure, including a negative size or an exception from the callback, becomes the same
  // engine error, and the original exception is dropped.
  try {
    if (inBytes < 0) throw rtl::Exception("Negative input size");
    if (FCompress.Callback != nullptr)
      FCompress.Callback(FCompress.ClientData, inBuffer, inBytes, level, out);
    else
      out = CompressBuffer(inBuffer, static_cast<size_t>(inBytes), level);
  } catch (...) {
    RaiseError(TRELSA_COMPRESS);
  }
  return out;
}

TByteBuffer TDataEngine::Decompress(const void* inBuffer, int32_t inBytes, size_t maxOutBytes) {
  TByteBuffer out;
  try {
    if (inBytes < 0) throw rtl::Exception("Negative input size");
    if (FDecompress.Callback != nullptr) {
      FDecompress.Callback(FDecompress.ClientData, inBuffer, inBytes, out);
      // A replaced decompressor is held to the same cap as the default one.
      if (out.size() > maxOutBytes) throw rtl::Exception("Decompressed data exceeds its limit");
    } else {
      // The default decompressor is given the cap itself.
      out = DecompressBuffer(inBuffer, static_cast<size_t>(inBytes), maxOutBytes);
    }
  } catch (...) {
    RaiseError(TRELSA_UNCOMPRESS);
  }
  return out;
}

// ---- Full text ----

std::string TDataEngine::TextIndexFilter(const std::string& tableName, const std::string& fieldName,
                                         const void* inBuffer, int32_t inBytes) {
  // A size of zero or less gives empty text.
  std::string original(static_cast<const char*>(inBuffer), inBytes > 0 ? static_cast<size_t>(inBytes) : 0);
  if (FTextIndexFilter.Callback == nullptr) return original;
  // The filter works on a copy, so a filter that raises partway has not changed the text that gets
  // indexed.
  std::string text = original;
  try {
    FTextIndexFilter.Callback(FTextIndexFilter.ClientData, tableName, fieldName, text);
  } catch (...) {
    // A failing filter must not stop indexing: the text is indexed as it is.
    return original;
  }
  return text;
}

void TDataEngine::TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                                       const std::string& textIndexToken, bool& include) {
  if (FTextIndexTokenFilter.Callback == nullptr) {
    // With no filter, every word is included.
    include = true;
    return;
  }
  try {
    FTextIndexTokenFilter.Callback(FTextIndexTokenFilter.ClientData, tableName, fieldName, textIndexToken, include);
  } catch (...) {
    // A failing token filter includes the word.
    include = true;
  }
}

// Splits the text into words: characters of spaceChars end a word (a "*" does not when
// partialWords is set), characters of includeChars (and "*" when partialWords is set) join it,
// every other character is dropped without ending the word. A word keeps its first 60
// characters. Each word passes the token filter; in occurrences mode its object counts its
// occurrences (at most 65,535), otherwise it holds the offset of the word's first occurrence.
void TDataEngine::BuildWordList(const std::string& tableName, const std::string& fieldName, const char* wordBuffer,
                                int32_t wordBufferSize, TLocaleStringList& wordList, const TCharSet& spaceChars,
                                const TCharSet& includeChars, bool occurrences, bool partialWords) {
  // Include is shared by all words. A token filter that leaves it unset repeats the verdict on the
  // previous word, which is false before the first word.
  wordList.Clear();
  std::string word;
  word.reserve(MaxTextIndexWordLength);
  int32_t wordOffset = -1;
  bool include = false;
  // The list's object of an entry holds a number: the word's count or its first offset.
  auto objectNumber = [&](int index) { return reinterpret_cast<intptr_t>(wordList.Objects(index)); };
  auto setObjectNumber = [&](int index, intptr_t value) { wordList.PutObject(index, reinterpret_cast<void*>(value)); };
  auto endWord = [&]() {
    if (word.empty()) return;
    TextIndexTokenFilter(tableName, fieldName, word, include);
    if (include) {
      // Add either inserts the word or returns the index of the entry already listed without
      // growing the list. The change in count tells which happened.
      int before = wordList.Count();
      int index = wordList.Add(word);
      bool added = wordList.Count() > before;
      if (occurrences)
        setObjectNumber(index, added ? 1 : std::min(MaxTextIndexOccurrences, objectNumber(index) + 1));
      else if (added)
        setObjectNumber(index, wordOffset);  // a word already listed keeps its first offset
    }
    word.clear();
    wordOffset = -1;
  };
  for (int32_t j = 0; j < wordBufferSize; ++j) {
    uint8_t c = static_cast<uint8_t>(wordBuffer[j]);
    bool partialMark = partialWords && c == '*';
    if (spaceChars.test(c) && !partialMark) {
      endWord();
    } else if (includeChars.test(c) || partialMark) {
      // The offset is that of the word's first joined character. In the buffer "  ab cd" the words
      // get offsets 2 and 5.
      if (wordOffset < 0) wordOffset = j;
      // Characters past the length limit are dropped, but the word only ends at a space character.
      if (word.size() < MaxTextIndexWordLength) word += static_cast<char>(c);
    }
  }
  // This ends a word that runs to the end of the buffer.
  endWord();
}

void TDataEngine::GetDefaultTextIndexParams(rtl::TStringList& stopWordsList, TCharSet& textSpaceChars,
                                            TCharSet& textIncludeChars) {
  // The stop words are appended: the list is not cleared first.
  for (const char* word : DefaultStopWords) stopWordsList.Add(word);
  textSpaceChars = GetDefaultTextIndexSpaceChars();
  textIncludeChars = GetDefaultTextIndexIncludeChars();
}

TCharSet TDataEngine::GetDefaultTextIndexSpaceChars() {
  TCharSet set;
  // Characters 1 to 32 are always spaces, and character 0 is in neither set.
  for (int c = 1; c <= 32; ++c) set.set(static_cast<size_t>(c));
  for (int c = 33; c <= 255; ++c)
    if (IsDefaultSpaceChar(static_cast<char>(c))) set.set(static_cast<size_t>(c));
  return set;
}

TCharSet TDataEngine::GetDefaultTextIndexIncludeChars() {
  TCharSet set;
  for (int c = 33; c <= 255; ++c)
    if (IsIdentChar(static_cast<char>(c))) set.set(static_cast<size_t>(c));
  return set;
}

// ---- Custom functions ----

void TDataEngine::LoadFunctionDefinitions() {
  // Old definitions go first, so with no callback the list stays empty.
  FreeFunctionDefinitions();
  if (FGetFunctions.Callback == nullptr) return;
  uint16_t count = 0;
  FGetFunctions.Callback(FGetFunctions.ClientData, count, FFunctionDefinitions);
  // The count never claims more slots than exist.
  FFunctionCount = std::min<uint16_t>(count, MaxFunctionDefinitions);
}

void TDataEngine::FreeFunctionDefinitions() {
  for (auto& definition : FFunctionDefinitions) definition.reset();
  FFunctionCount = 0;
}

const TFunctionDefinition* TDataEngine::GetFunctionDefinitionByPos(uint16_t functionIndex) const {
  // Positions are counted from 1, and 0 or a position past the count gives null.
  if (functionIndex == 0 || functionIndex > FFunctionCount) return nullptr;
  return FFunctionDefinitions[functionIndex - 1].get();
}

const TFunctionDefinition* TDataEngine::GetFunctionDefinitionByName(const std::string& nameOfFunction) const {
  for (uint16_t i = 0; i < FFunctionCount; ++i) {
    const TFunctionDefinition* definition = FFunctionDefinitions[i].get();
    // The match ignores case, empty slots are skipped, and the first match is returned.
    if (definition != nullptr && CompareTextNoCase(definition->GetFunctionName(), nameOfFunction) == 0)
      return definition;
  }
  return nullptr;
}

void TDataEngine::CustomFunction(const std::string& functionName, uint8_t paramCount,
                                 const TParamDefinitions& paramDefinitions, const void* paramValues,
                                 uint8_t resultType, uint8_t resultSubType, int32_t& resultSize,
                                 std::unique_ptr<uint8_t[]>& result) {
  // The result is cleared first, so with no callback it stays null and resultSize is left
  // untouched.
  result.reset();
  if (FFunction.Callback == nullptr) return;
  FFunction.Callback(FFunction.ClientData, functionName, paramCount, paramDefinitions, paramValues, resultType,
                     resultSubType, resultSize, result);
}

// ---- Triggers and errors ----

void TDataEngine::Trigger(uint8_t triggerType, IEngineSession* dataSession, TDataDirectory* dataDirectory,
                          TDataCursor* dataCursor, int32_t recordNumber, char* recordBuffer, char* oldRecordBuffer) {
  if (FTrigger.Callback == nullptr) return;
  // The session is marked as inside the engine for the length of the callback only.
  TInsideEngineMark mark(dataSession);
  FTrigger.Callback(FTrigger.ClientData, triggerType, dataSession, dataDirectory, dataCursor, recordNumber,
                    recordBuffer, oldRecordBuffer);
}

void TDataEngine::Error(uint8_t errorType, IEngineSession* dataSession, TDataDirectory* dataDirectory,
                        TDataCursor* dataCursor, int32_t recordNumber, char* recordBuffer, const std::exception& e,
                        uint8_t& response) {
  if (FError.Callback == nullptr) return;
  TInsideEngineMark mark(dataSession);
  FError.Callback(FError.ClientData, errorType, dataSession, dataDirectory, dataCursor, recordNumber, recordBuffer, e,
                  response);
}

void TDataEngine::TransactionTrigger(uint8_t triggerType, IEngineSession* dataSession, TDataDirectory* dataDirectory,
                                     const rtl::TStringList& tables) {
  if (FTransactionTrigger.Callback == nullptr) return;
  TInsideEngineMark mark(dataSession);
  FTransactionTrigger.Callback(FTransactionTrigger.ClientData, triggerType, dataSession, dataDirectory, tables);
}

// ---- Server notifications ----

void TDataEngine::ServerStart() {
  // Each server notification runs only when the engine is a server and a callback is set.
  // Otherwise it does nothing.
  if (FIsServer && FServerStart.Callback != nullptr) FServerStart.Callback(FServerStart.ClientData);
}

void TDataEngine::ServerStop() {
  if (FIsServer && FServerStop.Callback != nullptr) FServerStop.Callback(FServerStop.ClientData);
}

void TDataEngine::LogServerEvent(const TDataLogRecord& logRecord) {
  if (!FIsServer || FServerLogEvent.Callback == nullptr) return;
  // The callback gets a copy, so whatever it changes does not reach the caller's record.
  TDataLogRecord copy = logRecord;
  FServerLogEvent.Callback(FServerLogEvent.ClientData, copy);
}

int32_t TDataEngine::GetServerLogCount() {
  // The count is 0 when the engine is not a server or no callback is set.
  int32_t count = 0;
  if (FIsServer && FServerLogCount.Callback != nullptr) FServerLogCount.Callback(FServerLogCount.ClientData, count);
  return count;
}

TDataLogRecord TDataEngine::GetServerLogRecord(int32_t number) {
  TDataLogRecord record;
  if (FIsServer && FServerLogRecord.Callback != nullptr)
    FServerLogRecord.Callback(FServerLogRecord.ClientData, number, record);
  return record;
}

void* TDataEngine::ServerConnect(bool isEncrypted, const std::string& connectAddress) {
  // The user data stays null unless the callback sets it. What it returns is handed back on
  // reconnect, login, logout and disconnect.
  void* userData = nullptr;
  if (FIsServer && FServerConnect.Callback != nullptr)
    FServerConnect.Callback(FServerConnect.ClientData, isEncrypted, connectAddress, userData);
  return userData;
}

void TDataEngine::ServerReconnect(bool isEncrypted, const std::string& connectAddress, void* userData) {
  if (FIsServer && FServerReconnect.Callback != nullptr)
    FServerReconnect.Callback(FServerReconnect.ClientData, isEncrypted, connectAddress, userData);
}

void TDataEngine::ServerLogin(const std::string& userName, void* userData) {
  if (FIsServer && FServerLogin.Callback != nullptr) FServerLogin.Callback(FServerLogin.ClientData, userName, userData);
}

// The user data is passed by reference, so the logout callback may replace or clear it.
void TDataEngine::ServerLogout(void*& userData) {
  if (FIsServer && FServerLogout.Callback != nullptr) FServerLogout.Callback(FServerLogout.ClientData, userData);
}

void TDataEngine::ServerDisconnect(void* userData, const std::string& lastConnectAddress) {
  if (FIsServer && FServerDisconnect.Callback != nullptr)
    FServerDisconnect.Callback(FServerDisconnect.ClientData, userData, lastConnectAddress);
}

// Completed is left as the caller set it when no callback runs.
void TDataEngine::ServerScheduledEvent(const std::string& eventName, bool& completed) {
  if (FIsServer && FServerScheduledEvent.Callback != nullptr)
    FServerScheduledEvent.Callback(FServerScheduledEvent.ClientData, eventName, completed);
}

}  // namespace trelsa

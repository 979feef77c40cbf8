// Hooks: the defaults (Blowfish, zlib, text unchanged, every word), replaced hooks called with
// their client data, the word-list builder, the full-text character sets, custom function
// definitions and the inside-engine mark of triggers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/engine.h"
#include "engine/foundation/localestringlist.h"

using namespace trelsa;

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// One entry of a built word list: the word and the number stored as its object, which is its
// occurrence count or its offset depending on how the list was built.
struct TWord {
  std::string Text;
  intptr_t Object;
  bool operator==(const TWord&) const = default;
};

// The list keeps its numbers in the object pointers, so they are read back as integers.
std::vector<TWord> Words(const TLocaleStringList& list) {
  std::vector<TWord> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back({list.Strings(i), reinterpret_cast<intptr_t>(list.Objects(i))});
  return out;
}

class HooksTest : public ::testing::Test {
 protected:
  // Builds a word list for table notes, field body with the engine's default character sets;
  // occurrences chooses counts over offsets, and partialWords keeps a trailing asterisk on a word.
  std::vector<TWord> Build(const std::string& text, bool occurrences, bool partialWords = false) {
    TLocaleStringList list;
    FEngine.BuildWordList("notes", "body", text.data(), static_cast<int32_t>(text.size()), list,
                          TDataEngine::GetDefaultTextIndexSpaceChars(), TDataEngine::GetDefaultTextIndexIncludeChars(),
                          occurrences, partialWords);
    return Words(list);
  }
  TDataEngine FEngine;
};

}  // namespace

TEST_F(HooksTest, DefaultCipherHandlesWholeBlocksOnly) {
  TCryptoContext context = FEngine.CryptoInit(kKey, sizeof(kKey));
  EXPECT_EQ(context.Bytes(), 4184);
  char plain[20];
  for (int i = 0; i < 20; ++i) plain[i] = static_cast<char>('a' + i);
  char buffer[20];
  std::memcpy(buffer, plain, 20);
  // Only whole 8-byte blocks are enciphered: 20 bytes are two blocks plus a 4-byte tail that stays
  // plain.
  FEngine.Encrypt(context.Data(), buffer, 20);
  EXPECT_NE(std::memcmp(buffer, plain, 8), 0);
  EXPECT_NE(std::memcmp(buffer + 8, plain + 8, 8), 0);
  EXPECT_EQ(std::memcmp(buffer + 16, plain + 16, 4), 0);
  // Every buffer starts its own chain: the same text gives the same bytes again.
  char again[20];
  std::memcpy(again, plain, 20);
  FEngine.Encrypt(context.Data(), again, 20);
  EXPECT_EQ(std::memcmp(again, buffer, 20), 0);
  FEngine.Decrypt(context.Data(), buffer, 20);
  EXPECT_EQ(std::memcmp(buffer, plain, 20), 0);

  // Seven bytes make no whole block, so all of them stay unchanged.
  char seven[7] = {1, 2, 3, 4, 5, 6, 7};
  FEngine.Encrypt(context.Data(), seven, 7);
  EXPECT_EQ(std::memcmp(seven, "\1\2\3\4\5\6\7", 7), 0);
}

namespace {

struct TCryptoLog {
  int Inits = 0, Blocks = 0, Resets = 0;
};

// Ignores the key and gives a one-byte context holding 0x5A, with its own deleter to free it.
bool XorInit(void* clientData, const void*, int32_t, TCryptoContext& out) {
  static_cast<TCryptoLog*>(clientData)->Inits++;
  out.Reset(new uint8_t(0x5A), 1, [](void* p) { delete static_cast<uint8_t*>(p); });
  return true;
}
bool XorBlock(void* clientData, void* data, void* block) {
  auto* log = static_cast<TCryptoLog*>(clientData);
  // The block count runs across all calls, so the first 16-byte Encrypt (two blocks) succeeds and
  // the second throws on its first block.
  if (++log->Blocks == 3) throw std::runtime_error("cipher failed");
  for (int i = 0; i < 8; ++i) static_cast<uint8_t*>(block)[i] ^= *static_cast<uint8_t*>(data);
  return true;
}
bool CountReset(void* clientData, void*) {
  static_cast<TCryptoLog*>(clientData)->Resets++;
  return true;
}

}  // namespace

TEST_F(HooksTest, ReplacedCipherGetsItsClientDataAndAlwaysResets) {
  TCryptoLog log;
  FEngine.SetCryptoInitCallback(&log, XorInit);
  FEngine.SetEncryptBlockCallback(&log, XorBlock);
  FEngine.SetCryptoResetCallback(&log, CountReset);
  TCryptoContext context = FEngine.CryptoInit(kKey, 16);
  EXPECT_EQ(log.Inits, 1);
  EXPECT_EQ(context.Bytes(), 1);
  char buffer[16] = {};
  FEngine.Encrypt(context.Data(), buffer, 16);
  // The first zero block XORed with 0x5A reads 0x5A, and the reset hook has run once after the
  // encrypt.
  EXPECT_EQ(static_cast<uint8_t>(buffer[0]), 0x5A);
  EXPECT_EQ(log.Resets, 1);
  // The third block raises: the error passes on and the chain is still reset.
  EXPECT_THROW(FEngine.Encrypt(context.Data(), buffer, 16), std::runtime_error);
  EXPECT_EQ(log.Resets, 2);
  // A nil callback restores the default.
  FEngine.SetCryptoInitCallback(nullptr, nullptr);
  EXPECT_EQ(FEngine.CryptoInit(kKey, 16).Bytes(), 4184);
}

namespace {

bool FailingCompress(void*, const void*, int32_t, uint8_t, TByteBuffer&) { throw std::runtime_error("no space"); }
bool HugeDecompress(void* clientData, const void*, int32_t, TByteBuffer& out) {
  *static_cast<int*>(clientData) += 1;
  out.assign(100, 'x');
  return true;
}

}  // namespace

TEST_F(HooksTest, CompressionDefaultsAndFailures) {
  std::string text(5000, 'q');
  // 5000 equal bytes compress to fewer at level 6, and Decompress with a limit of exactly 5000
  // restores them.
  TByteBuffer packed = FEngine.Compress(text.data(), static_cast<int32_t>(text.size()), 6);
  EXPECT_LT(packed.size(), text.size());
  TByteBuffer unpacked = FEngine.Decompress(packed.data(), static_cast<int32_t>(packed.size()), text.size());
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), text);

  // Gives the engine error code a call raises, or -1 when it raises none.
  auto codeOf = [](auto&& call) -> int {
    try {
      call();
    } catch (const ETRELSAEngineError& e) {
      return e.ErrorCode();
    }
    return -1;
  };
  const char garbage[] = "not a zlib stream";
  EXPECT_EQ(codeOf([&] { FEngine.Decompress(garbage, sizeof(garbage), 1000); }), TRELSA_UNCOMPRESS);
  // More output than the caller allows is a failure too.
  EXPECT_EQ(codeOf([&] { FEngine.Decompress(packed.data(), static_cast<int32_t>(packed.size()), 4999); }),
            TRELSA_UNCOMPRESS);

  // A compress hook that throws surfaces as TRELSA_COMPRESS; a decompress hook that yields 100
  // bytes passes with a limit of 100 and fails as TRELSA_UNCOMPRESS with 99, the hook being called
  // both times.
  FEngine.SetCompressCallback(nullptr, FailingCompress);
  EXPECT_EQ(codeOf([&] { FEngine.Compress("abc", 3, 1); }), TRELSA_COMPRESS);
  int calls = 0;
  FEngine.SetDecompressCallback(&calls, HugeDecompress);
  EXPECT_EQ(FEngine.Decompress("z", 1, 100).size(), 100u);
  EXPECT_EQ(codeOf([&] { FEngine.Decompress("z", 1, 99); }), TRELSA_UNCOMPRESS);
  EXPECT_EQ(calls, 2);
}

namespace {

// Stores table.field in the client data and upper-cases the text in place.
bool UpperFilter(void* clientData, const std::string& table, const std::string& field, std::string& text) {
  *static_cast<std::string*>(clientData) = table + "." + field;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return true;
}
// Alters the text before throwing; the expectation shows the altered text is not kept.
bool ThrowingFilter(void*, const std::string&, const std::string&, std::string& text) {
  text = "changed";
  throw std::runtime_error("filter failed");
}

}  // namespace

TEST_F(HooksTest, TextIndexFilter) {
  const char text[] = "some words";
  // Without a filter the text comes back as given.
  EXPECT_EQ(FEngine.TextIndexFilter("t", "f", text, 10), "some words");
  std::string seen;
  FEngine.SetTextIndexFilterCallback(&seen, UpperFilter);
  EXPECT_EQ(FEngine.TextIndexFilter("notes", "body", text, 10), "SOME WORDS");
  EXPECT_EQ(seen, "notes.body");
  // A failing filter leaves the text as it was.
  FEngine.SetTextIndexFilterCallback(nullptr, ThrowingFilter);
  EXPECT_EQ(FEngine.TextIndexFilter("t", "f", text, 10), "some words");
}

TEST_F(HooksTest, WordListOccurrences) {
  // Counts ignore case, keep the first spelling seen and come out sorted.
  EXPECT_EQ(Build("apple Pie, apple PIE", true), (std::vector<TWord>{{"apple", 2}, {"Pie", 2}}));
  // Dropped characters neither end nor join a word; the asterisk ends one without partial words.
  EXPECT_EQ(Build("don't stop*cust x!y", true),
            (std::vector<TWord>{{"cust", 1}, {"dont", 1}, {"stop", 1}, {"xy", 1}}));
  EXPECT_EQ(Build("cust* x", true, true), (std::vector<TWord>{{"cust*", 1}, {"x", 1}}));

  std::string run(70, 'k');
  // A 70-character run is cut to 60 characters, which stays a word distinct from the single k and
  // sorts after it.
  std::vector<TWord> longWord = Build(run + " k", true);
  ASSERT_EQ(longWord.size(), 2u);
  EXPECT_EQ(longWord[1].Text, std::string(60, 'k'));

  std::string many;
  for (int i = 0; i < 70000; ++i) many += "a ";
  // 70000 occurrences of one word are capped at 65535.
  EXPECT_EQ(Build(many, true), (std::vector<TWord>{{"a", 65535}}));
}

TEST_F(HooksTest, WordListOffsets) {
  // With offsets each entry stores where the word first starts: in the second text x is at 3 after
  // two spaces and a dropped quote, and yy at 6.
  EXPECT_EQ(Build("b a b", false), (std::vector<TWord>{{"a", 2}, {"b", 0}}));
  EXPECT_EQ(Build("  'x' yy", false), (std::vector<TWord>{{"x", 3}, {"yy", 6}}));
  EXPECT_TRUE(Build("", false).empty());
}

namespace {

struct TTokenLog {
  std::vector<bool> Entering;
};

// Logs the include flag as the hook receives it, then drops only the word the.
bool DropStopWords(void* clientData, const std::string&, const std::string&, const std::string& token, bool& include) {
  static_cast<TTokenLog*>(clientData)->Entering.push_back(include);
  include = token != "the";
  return true;
}

}  // namespace

TEST_F(HooksTest, TokenFilterDecidesAndSeesThePreviousAnswer) {
  TTokenLog log;
  FEngine.SetTextIndexTokenFilterCallback(&log, DropStopWords);
  EXPECT_EQ(Build("the cat the end", true), (std::vector<TWord>{{"cat", 1}, {"end", 1}}));
  // False for the first word, then whatever the previous word was given.
  EXPECT_EQ(log.Entering, (std::vector<bool>{false, false, true, false}));
}

TEST(HooksDefaults, TextIndexCharacterSetsAndStopWords) {
  TCharSet space, include;
  // Builds the expected sets: codes 1 to 32 plus the listed codes separate words; digits, letters,
  // underscore and 128 to 254 belong to words.
  for (int c = 1; c <= 32; ++c) space.set(c);
  for (int c : {42, 43, 44, 45, 46, 47, 58, 59, 60, 61, 62, 92, 96}) space.set(c);
  for (int c = '0'; c <= '9'; ++c) include.set(c);
  for (int c = 'A'; c <= 'Z'; ++c) include.set(c);
  for (int c = 'a'; c <= 'z'; ++c) include.set(c);
  include.set('_');
  for (int c = 128; c <= 254; ++c) include.set(c);
  EXPECT_EQ(TDataEngine::GetDefaultTextIndexSpaceChars(), space);
  EXPECT_EQ(TDataEngine::GetDefaultTextIndexIncludeChars(), include);
  // Codes in neither set are dropped, so they neither end nor join a word.
  for (int c : {0, 33, 41, 63, 64, 91, 93, 94, 123, 127, 255}) {
    EXPECT_FALSE(space.test(c)) << c;
    EXPECT_FALSE(include.test(c)) << c;
  }

  rtl::TStringList stopWords;
  TCharSet s, i;
  // Gives 22 upper-case stop words, A first and WILL last, and the same two sets as the getters.
  TDataEngine::GetDefaultTextIndexParams(stopWords, s, i);
  ASSERT_EQ(stopWords.Count(), 22);
  EXPECT_EQ(stopWords[0], "A");
  EXPECT_EQ(stopWords[12], "THAT");
  EXPECT_EQ(stopWords[21], "WILL");
  EXPECT_EQ(s, space);
  EXPECT_EQ(i, include);
}

namespace {

// Fills two definitions and bumps a load counter in the client data; DaysBetween gets 1 parameter
// and Soundex 2.
bool TwoFunctions(void* clientData, uint16_t& count, TFunctionDefinitions& definitions) {
  ++*static_cast<int*>(clientData);
  const char* names[] = {"DaysBetween", "Soundex"};
  for (int i = 0; i < 2; ++i) {
    definitions[i] = std::make_unique<TFunctionDefinition>();
    definitions[i]->SetFunctionName(names[i]);
    definitions[i]->ParamCount = static_cast<uint8_t>(i + 1);
  }
  count = 2;
  return true;
}

// Claims 5000 definitions but fills none.
bool ClaimsTooMany(void*, uint16_t& count, TFunctionDefinitions&) {
  count = 5000;
  return true;
}

bool Echo(void* clientData, const std::string& name, uint8_t paramCount, const TParamDefinitions&, const void*,
          uint8_t resultType, uint8_t, int32_t& resultSize, std::unique_ptr<uint8_t[]>& result) {
  *static_cast<std::string*>(clientData) = name + "/" + std::to_string(paramCount) + "/" + std::to_string(resultType);
  resultSize = 3;
  result = std::make_unique<uint8_t[]>(3);
  std::memcpy(result.get(), "abc", 3);
  return true;
}

}  // namespace

TEST_F(HooksTest, CustomFunctionDefinitions) {
  int loads = 0;
  FEngine.SetGetCustomFunctionsCallback(&loads, TwoFunctions);
  FEngine.Initialize("trelsa.lck");
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(FEngine.GetFunctionCount(), 2);
  // Positions start at 1, so 0 and positions past the count give null; lookup by name ignores
  // case.
  EXPECT_EQ(FEngine.GetFunctionDefinitionByPos(0), nullptr);
  ASSERT_NE(FEngine.GetFunctionDefinitionByPos(2), nullptr);
  EXPECT_EQ(FEngine.GetFunctionDefinitionByPos(2)->GetFunctionName(), "Soundex");
  EXPECT_EQ(FEngine.GetFunctionDefinitionByPos(3), nullptr);
  const TFunctionDefinition* found = FEngine.GetFunctionDefinitionByName("DAYSBETWEEN");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ParamCount, 1);
  EXPECT_EQ(FEngine.GetFunctionDefinitionByName("Nope"), nullptr);
  // Reset drops the loaded definitions, and the next Initialize calls the hook again.
  FEngine.Reset();
  EXPECT_EQ(FEngine.GetFunctionCount(), 0);
  EXPECT_EQ(FEngine.GetFunctionDefinitionByName("Soundex"), nullptr);
  FEngine.Initialize("trelsa.lck");
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(FEngine.GetFunctionCount(), 2);
  FEngine.Reset();

  // A count beyond the slots is cut to the slots; unfilled slots read as none.
  FEngine.SetGetCustomFunctionsCallback(nullptr, ClaimsTooMany);
  FEngine.Initialize("trelsa.lck");
  // The count is cut to MaxFunctionDefinitions, but every slot stays empty, so both lookups give
  // null.
  EXPECT_EQ(FEngine.GetFunctionCount(), MaxFunctionDefinitions);
  EXPECT_EQ(FEngine.GetFunctionDefinitionByPos(1), nullptr);
  EXPECT_EQ(FEngine.GetFunctionDefinitionByName("x"), nullptr);
}

TEST_F(HooksTest, CustomFunctionCall) {
  TParamDefinitions params{};
  int32_t size = 0;
  auto result = std::make_unique<uint8_t[]>(1);
  // Without a callback the result buffer is set to null, even though it held one before.
  FEngine.CustomFunction("F", 0, params, nullptr, 1, 0, size, result);
  EXPECT_EQ(result, nullptr);  // no callback: no value
  std::string seen;
  FEngine.SetCustomFunctionCallback(&seen, Echo);
  FEngine.CustomFunction("MYFUNC", 2, params, nullptr, 1, 0, size, result);
  // The hook receives the name, parameter count and result type as passed, and its 3-byte result
  // and size reach the caller.
  EXPECT_EQ(seen, "MYFUNC/2/1");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::memcmp(result.get(), "abc", 3), 0);
}

TEST(FunctionDefinition, NameIsAShortString) {
  TFunctionDefinition d;
  // The name is stored behind a length byte; 200 characters are cut to 128.
  d.SetFunctionName(std::string(200, 'n'));
  EXPECT_EQ(d.FunctionName[0], 128);
  EXPECT_EQ(d.GetFunctionName(), std::string(128, 'n'));
}

namespace {

class TMarkedSession : public IEngineSession {
 public:
  // A session whose inside-engine mark the test can set and read directly.
  bool GetInsideEngine() const override { return FInside; }
  void SetInsideEngine(bool value) override { FInside = value; }
  bool FInside = false;
};

struct TTriggerLog {
  std::vector<bool> InsideDuringCall;
  bool Throw = false;
};

bool RecordTrigger(void* clientData, uint8_t, IEngineSession* session, TDataDirectory*, TDataCursor*, int32_t, char*,
                   char*) {
  auto* log = static_cast<TTriggerLog*>(clientData);
  log->InsideDuringCall.push_back(session->GetInsideEngine());
  if (log->Throw) throw std::runtime_error("trigger refused");
  return true;
}

bool Retry(void* clientData, uint8_t, IEngineSession*, TDataDirectory*, TDataCursor*, int32_t, char*,
           const std::exception& e, uint8_t& response) {
  *static_cast<std::string*>(clientData) = e.what();
  response = 2;
  return true;
}

}  // namespace

TEST_F(HooksTest, TriggersMarkTheSessionInsideTheEngine) {
  TMarkedSession session;
  FEngine.Trigger(0, &session, nullptr, nullptr, 1, nullptr, nullptr);  // no callback: nothing
  TTriggerLog log;
  FEngine.SetTriggerCallback(&log, RecordTrigger);
  // The hook saw the session marked inside, and afterward the mark is back to false.
  FEngine.Trigger(0, &session, nullptr, nullptr, 1, nullptr, nullptr);
  EXPECT_FALSE(session.FInside);
  log.Throw = true;
  EXPECT_THROW(FEngine.Trigger(1, &session, nullptr, nullptr, 1, nullptr, nullptr), std::runtime_error);
  EXPECT_FALSE(session.FInside);  // restored also when the callback raised
  session.FInside = true;
  EXPECT_THROW(FEngine.Trigger(1, &session, nullptr, nullptr, 1, nullptr, nullptr), std::runtime_error);
  EXPECT_TRUE(session.FInside);  // a session already inside stays inside
  EXPECT_EQ(log.InsideDuringCall, (std::vector<bool>{true, true, true}));
}

TEST_F(HooksTest, ErrorHookSetsTheResponse) {
  TMarkedSession session;
  std::runtime_error failure("key violation");
  uint8_t response = 0;
  // Without an error hook the response stays as passed.
  FEngine.Error(0, &session, nullptr, nullptr, 1, nullptr, failure, response);
  EXPECT_EQ(response, 0);
  std::string seen;
  FEngine.SetErrorCallback(&seen, Retry);
  // The hook receives the exception, and the response it sets replaces the caller's.
  FEngine.Error(0, &session, nullptr, nullptr, 1, nullptr, failure, response);
  EXPECT_EQ(response, 2);
  EXPECT_EQ(seen, "key violation");
}

namespace {

bool ConnectHook(void* clientData, bool, const std::string& address, void*& userData) {
  *static_cast<std::string*>(clientData) = address;
  userData = clientData;
  return true;
}
bool LogCount(void*, int32_t& count) {
  count = 12;
  return true;
}

}  // namespace

TEST_F(HooksTest, ServerNotificationsOnlyInAServer) {
  std::string address;
  FEngine.SetServerConnectCallback(&address, ConnectHook);
  FEngine.SetServerLogCountCallback(nullptr, LogCount);
  // Outside a server the hooks are not called: connect gives null, the log count is 0 and the
  // address stays empty.
  EXPECT_EQ(FEngine.ServerConnect(false, "10.1.1.1"), nullptr);
  EXPECT_EQ(FEngine.GetServerLogCount(), 0);
  EXPECT_EQ(address, "");
  FEngine.SetIsServer(true);
  // ServerConnect returns the user data the hook set, which here is the address string's own
  // pointer.
  EXPECT_EQ(FEngine.ServerConnect(true, "10.1.1.1"), &address);
  EXPECT_EQ(address, "10.1.1.1");
  EXPECT_EQ(FEngine.GetServerLogCount(), 12);
  TDataLogRecord empty = FEngine.GetServerLogRecord(1);  // no hook: an empty record
  EXPECT_EQ(empty.Text, "");
  EXPECT_EQ(empty.ClientSession, 0);
}

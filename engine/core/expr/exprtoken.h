// Expression tree nodes (TExpToken): syntax node, typed value holder and planning data in one, plus
// the whole-tree utilities (deep copy, structural compare, free, searches).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/textforms.h"  // TOptimizeLevel

namespace trelsa {

class TSourceTable;
struct TFunctionDefinition;

// Node kinds; the codes travel on the wire.
enum TExpTokenType : uint8_t {
  etNULL = 0,
  etUNARY = 1,
  etBINARY = 2,
  etCOMPARE = 3,
  etEXTBINARY = 4,
  etFIELD = 5,
  etCONST = 6,
  etTUPLE = 7,
  etFUNC = 8,
};
constexpr int ExpTokenTypeCount = 9;

// Set of node kinds: bit n = kind n.
using TExpTokenTypeSet = uint16_t;
constexpr TExpTokenTypeSet ExpTokenTypeBit(TExpTokenType t) { return TExpTokenTypeSet(1u << t); }

// Operators and functions; the code is the position in this list and travels on the wire.
enum TExpOperator : uint8_t {
  eoNOTDEFINED, eoISBLANK, eoNOTBLANK, eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoNOT, eoAND, eoOR,
  eoTUPLE, eoFIELD, eoCONST, eoMINUS, eoPLUS, eoADD, eoSUB, eoMUL, eoDIV, eoSUM, eoRUNSUM,
  eoCOUNT, eoMIN, eoMAX, eoAVG, eoSTDDEV, eoLIKE, eoIN, eoSUBIN, eoUPPER, eoLOWER, eoBETWEEN,
  eoNOTBETWEEN, eoNOTLIKE, eoNOTIN, eoNOTSUBIN, eoSUBSTRING, eoREPLACE, eoPOS, eoOCCURS,
  eoTRIMLEADING, eoTRIMTRAILING, eoTRIMBOTH, eoLENGTH, eoLEFT, eoRIGHT, eoREPEAT, eoCONCAT,
  eoCAST, eoEXTRACTYEAR, eoEXTRACTMONTH, eoEXTRACTWEEK, eoEXTRACTDAY, eoEXTRACTDAYOFWEEK,
  eoEXTRACTDAYOFYEAR, eoEXTRACTHOUR, eoEXTRACTMINUTE, eoEXTRACTSECOND, eoEXTRACTMSECOND,
  eoMSECSYEARS, eoMSECSDAYS, eoMSECSHOURS, eoMSECSMINS, eoMSECSSECS, eoMSECSMSECS, eoIF,
  eoCOALESCE, eoIFNULL, eoABS, eoROUND, eoMOD, eoACOS, eoASIN, eoATAN, eoATAN2, eoCEILING,
  eoCOS, eoCOT, eoDEGREES, eoEXP, eoFLOOR, eoLOG, eoLOG10, eoPI, eoPOWER, eoRADIANS, eoRAND,
  eoSIGN, eoSIN, eoSQRT, eoTAN, eoTRUNCATE, eoTEXTSEARCH, eoTEXTOCCURS, eoLASTAUTOINC,
  eoIDENTCURRENT, eoCUSTOMFUNC, eoCURDATE, eoCURTIME, eoCURTIMESTAMP, eoCURGUID, eoSUBEXISTS,
  eoNOTSUBEXISTS, eoNULLIF, eoCASE, eoCASEOPTION, eoCASERESULT, eoLIST,
};
constexpr int ExpOperatorCount = 110;
static_assert(eoLIST == ExpOperatorCount - 1, "operator codes are positions in the list");


// Parse options passed down the parser levels (a one-byte set).
using TParseOptions = uint8_t;
enum TParseModifiers : uint8_t {
  pmAllowAggregates = 1,
  pmAllowAllFields = 2,
  pmAllowExtPredicates = 4,
  pmAllowParameters = 8,
  pmAllowSubSelects = 16,
  pmAllowTableQualifier = 32,
};

// Engine field type codes and the sub-types that expressions use.
namespace ftype {
constexpr uint8_t None = 0, String = 1, Date = 2, Blob = 3, Boolean = 4, SmallInt = 5, Integer = 6,
                  Float = 7, BCD = 8, Bytes = 9, Time = 10, TimeStamp = 11, Word = 12,
                  VarBytes = 15, LargeInt = 18;
}
namespace fsub {
constexpr uint8_t Plain = 0, Money = 21, Memo = 22, Graphic = 26, AutoInc = 29, FixedChar = 31,
                  Wide = 32, GUID = 50;
}

// 32-byte sets of byte codes (bit n = code n), used for data types and sub-types.
class TByteSet {
 public:
  constexpr TByteSet() = default;
  constexpr TByteSet(std::initializer_list<uint8_t> codes) {
    for (uint8_t c : codes) Include(c);
  }
  constexpr void Include(uint8_t c) { FBits[c >> 3] = uint8_t(FBits[c >> 3] | (1u << (c & 7))); }
  constexpr bool Contains(uint8_t c) const { return (FBits[c >> 3] >> (c & 7)) & 1u; }
  constexpr bool Empty() const {
    for (uint8_t b : FBits)
      if (b) return false;
    return true;
  }

 private:
  uint8_t FBits[32] = {};
};
using TDataTypeSet = TByteSet;
using TSubTypeSet = TByteSet;

// The deepest tree the parser builds and the unpacker accepts: the tree routines recurse, so
// depth is bounded where trees come from outside.
constexpr int MaxExpressionDepth = 2048;

constexpr int32_t BlobParamSlotSize = 4 + int32_t(sizeof(void*));
// Longest string handed to a custom function as a string; longer ones travel as a memo.
constexpr int32_t MaxParamStringLength = 512;

// Sizes of the value buffer: every node keeps at least this many bytes.
constexpr int32_t MinValueBufferSize = 1024;

class TExpToken {
 public:
  TExpToken();
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  void SetDataSize(int32_t Value);
  void Copy(const TExpToken* ExpTokenToCopy);
  void CopyValue(const TExpToken* ExpTokenToCopy);
  bool Compare(const TExpToken* ExpTokenToCompare) const;

  TExpToken* GetArgumentExpToken(size_t Index) const;
  void SetArgumentExpToken(size_t Index, TExpToken* Value);
  size_t ArgumentCount() const { return FArgumentExpTokens.size(); }
  std::vector<TExpToken*>& ArgumentExpTokens() { return FArgumentExpTokens; }
  const std::vector<TExpToken*>& ArgumentExpTokens() const { return FArgumentExpTokens; }

  // Size of this node's own packed record (the packed form is in exprpack.h).
  int32_t GetTotalPackSize() const;

  // Parameter form handed to custom functions. A BLOB travels as a slot of a 32-bit length and
  // the address of the bytes; on a 64-bit process the address takes 8 bytes, so the slot is 12.
  uint8_t GetParamDataType() const;
  uint8_t GetParamSubType() const;
  int32_t GetParamDataSize() const;
  void GetParamValue(void* Dest) const;

  // Value buffer.
  uint8_t* Value() { return FValue.empty() ? nullptr : FValue.data(); }
  const uint8_t* Value() const { return FValue.empty() ? nullptr : FValue.data(); }
  int32_t ValueBufferSize() const { return static_cast<int32_t>(FValue.size()); }
  // Stores text as a NUL-terminated string value (type string, DataSize = length + 1).
  void SetStringValue(const std::string& Text);
  std::string StringValue() const;

  // Properties.
  const std::string& GetTokenLiteral() const { return FTokenLiteral; }
  void SetTokenLiteral(std::string v) { FTokenLiteral = std::move(v); }
  TExpTokenType GetTokenType() const { return FTokenType; }
  void SetTokenType(TExpTokenType v) { FTokenType = v; }
  TExpOperator GetTokenOperator() const { return FTokenOperator; }
  void SetTokenOperator(TExpOperator v) { FTokenOperator = v; }
  TOptimizeLevel GetOptimizeLevel() const { return FOptimizeLevel; }
  void SetOptimizeLevel(TOptimizeLevel v) { FOptimizeLevel = v; }
  int32_t GetOptimizeCount() const { return FOptimizeCount; }
  void SetOptimizeCount(int32_t v) { FOptimizeCount = v; }
  int64_t GetOptimizeCost() const { return FOptimizeCost; }
  void SetOptimizeCost(int64_t v) { FOptimizeCost = v; }
  int32_t GetLevel() const { return FLevel; }
  void SetLevel(int32_t v) { FLevel = v; }
  const std::string& GetFieldName() const { return FFieldName; }
  void SetFieldName(std::string v) { FFieldName = std::move(v); }
  uint16_t GetFieldNumber() const { return FFieldNumber; }
  void SetFieldNumber(uint16_t v) { FFieldNumber = v; }
  const std::string& GetSourceAlias() const { return FSourceAlias; }
  void SetSourceAlias(std::string v) { FSourceAlias = std::move(v); }
  TSourceTable* GetDataSource() const { return FDataSource; }
  void SetDataSource(TSourceTable* v) { FDataSource = v; }
  void* GetSourceObject() const { return FSourceObject; }
  void SetSourceObject(void* v) { FSourceObject = v; }
  bool GetIsNull() const { return FIsNull; }
  void SetIsNull(bool v) { FIsNull = v; }
  bool GetInvalidValue() const { return FInvalidValue; }
  void SetInvalidValue(bool v) { FInvalidValue = v; }
  int32_t GetPartialLength() const { return FPartialLength; }
  void SetPartialLength(int32_t v) { FPartialLength = v; }
  bool GetCaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool v) { FCaseInsensitive = v; }
  bool GetDescending() const { return FDescending; }
  void SetDescending(bool v) { FDescending = v; }
  uint8_t GetDataType() const { return FDataType; }
  void SetDataType(uint8_t v) { FDataType = v; }
  uint8_t GetSubType() const { return FSubType; }
  void SetSubType(uint8_t v) { FSubType = v; }
  int32_t GetDataSize() const { return FDataSize; }
  uint8_t GetDataDecimals() const { return FDataDecimals; }
  void SetDataDecimals(uint8_t v) { FDataDecimals = v; }
  int32_t GetLine() const { return FLine; }
  void SetLine(int32_t v) { FLine = v; }
  int32_t GetColumn() const { return FColumn; }
  void SetColumn(int32_t v) { FColumn = v; }
  TExpToken* GetUpperExpToken() const { return FUpperExpToken; }
  void SetUpperExpToken(TExpToken* v) { FUpperExpToken = v; }
  TExpToken* GetLeftExpToken() const { return FLeftExpToken; }
  void SetLeftExpToken(TExpToken* v) { FLeftExpToken = v; }
  TExpToken* GetRightExpToken() const { return FRightExpToken; }
  void SetRightExpToken(TExpToken* v) { FRightExpToken = v; }
  TExpToken* GetParamExpToken() const { return FParamExpToken; }
  void SetParamExpToken(TExpToken* v) { FParamExpToken = v; }
  int32_t GetLeftPackOffset() const { return FLeftPackOffset; }
  void SetLeftPackOffset(int32_t v) { FLeftPackOffset = v; }
  int32_t GetRightPackOffset() const { return FRightPackOffset; }
  void SetRightPackOffset(int32_t v) { FRightPackOffset = v; }
  int32_t GetExtraPackOffset() const { return FExtraPackOffset; }
  void SetExtraPackOffset(int32_t v) { FExtraPackOffset = v; }
  int32_t GetArgumentsPackOffset() const { return FArgumentsPackOffset; }
  void SetArgumentsPackOffset(int32_t v) { FArgumentsPackOffset = v; }
  int32_t GetPackPos() const { return FPackPos; }
  void SetPackPos(int32_t v) { FPackPos = v; }
  int32_t GetUnpackPos() const { return FUnpackPos; }
  void SetUnpackPos(int32_t v) { FUnpackPos = v; }
  const TFunctionDefinition* GetFunctionDefinition() const { return FFunctionDefinition; }
  void SetFunctionDefinition(const TFunctionDefinition* v) { FFunctionDefinition = v; }

 private:
  void SizeValueBuffer(int32_t n);

  std::string FTokenLiteral;
  TExpTokenType FTokenType = etNULL;
  TExpOperator FTokenOperator = eoNOTDEFINED;
  TOptimizeLevel FOptimizeLevel = olNone;
  int32_t FOptimizeCount = 0;
  int64_t FOptimizeCost = 0;
  int32_t FLevel = 0;
  std::string FFieldName;
  uint16_t FFieldNumber = 0;
  std::string FSourceAlias;
  TSourceTable* FDataSource = nullptr;
  void* FSourceObject = nullptr;
  std::vector<uint8_t> FValue;  // its size is the value buffer size
  bool FIsNull = false;
  bool FInvalidValue = false;
  int32_t FPartialLength = 0;
  bool FCaseInsensitive = false;
  bool FDescending = false;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  int32_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  int32_t FLine = 0;
  int32_t FColumn = 0;
  TExpToken* FUpperExpToken = nullptr;
  TExpToken* FLeftExpToken = nullptr;
  TExpToken* FRightExpToken = nullptr;
  TExpToken* FParamExpToken = nullptr;
  std::vector<TExpToken*> FArgumentExpTokens;
  int32_t FLeftPackOffset = 0;
  int32_t FRightPackOffset = 0;
  int32_t FExtraPackOffset = 0;
  int32_t FArgumentsPackOffset = 0;
  int32_t FPackPos = 0;
  int32_t FUnpackPos = 0;
  const TFunctionDefinition* FFunctionDefinition = nullptr;
};

// Whole-tree utilities. A tree owns every node reachable through Left, Right and the arguments.
TExpToken* CopyExpTokens(const TExpToken* Token);
bool CompareExpTokens(const TExpToken* A, const TExpToken* B);
void FreeExpTokens(TExpToken*& Token);
TExpToken* FindFirstFieldToken(TExpToken* Token);
TExpToken* FindLastExpToken(TExpToken* Token);
bool IsUpperLowerFunction(const TExpToken* Token);
bool IsUpperLowerOfField(const TExpToken* Token);
bool IsTextSearchFunction(const TExpToken* Token);

// Owner of a whole tree: frees it with FreeExpTokens.
struct TExpTokenTreeDeleter {
  void operator()(TExpToken* Token) const { FreeExpTokens(Token); }
};
using TExpTokenTree = std::unique_ptr<TExpToken, TExpTokenTreeDeleter>;

}  // namespace trelsa

// Type checking of parsed expression trees: every node gets its result type, sub-type, size and
// decimals; field nodes are resolved through the owner's callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/expr/exprtoken.h"

namespace trelsa {

// Looks the node's FieldName (and SourceAlias) up; when found sets FieldNumber, DataType, SubType,
// DataSize (through SetDataSize), DataDecimals and any source link, and answers True.
using pVerifyFieldCallback = bool (*)(void* ClientData, TExpToken* FieldToken);

// SQL engine service: the source table that IDENT_CURRENT and LASTAUTOINC read. Creates a table
// owned by the query (ClientData of the field callback) and returns it; nil when ClientData is not
// a query.
class IExprSourceTableHost {
 public:
  virtual ~IExprSourceTableHost() = default;
  virtual TSourceTable* CreateExtraSourceTable(void* ClientData, const std::string& TableName) = 0;
};

// A plain list of a table's fields, usable as the field callback of a cursor: names match ignoring
// case, field number 0 counts as not found, and a match clears the node's SourceAlias.
struct TExprFieldInfo {
  std::string Name;
  uint16_t Number = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t DataSize = 0;
  uint8_t DataDecimals = 0;
};

class TExprFieldList {
 public:
  void Add(TExprFieldInfo Field) { FFields.push_back(std::move(Field)); }
  static bool Lookup(void* ClientData, TExpToken* FieldToken);

 private:
  std::vector<TExprFieldInfo> FFields;
};

// Largest value an expression node may be typed to hold; results computed from operand sizes
// (concatenations, REPEAT) beyond it are refused instead of being allocated.
constexpr int64_t MaxExpressionValueSize = 16 * 1024 * 1024;

class TExpressionVerifier {
 public:
  explicit TExpressionVerifier(void* Owner) : FOwner(Owner) {}

  void SetFieldCallback(void* ClientData, pVerifyFieldCallback FieldCallback) {
    FFieldClientData = ClientData;
    FFieldCallback = FieldCallback;
  }
  void SetSourceTableHost(IExprSourceTableHost* Host) { FSourceTableHost = Host; }
  void* GetOwner() const { return FOwner; }

  void VerifyExpression(TExpToken* Expression, bool TransformBooleans, bool AllowUnknownTypes);

  void CheckTypes(TExpToken* ExpToken, const TDataTypeSet& ValidDataTypes,
                  const TSubTypeSet& ValidSubTypes, bool AllowUnknownTypes);
  void CheckBooleanTypes(TExpToken* t, bool AllowUnknownTypes);
  void CheckIntegerTypes(TExpToken* t, bool AllowUnknownTypes);
  void CheckNumericTypes(TExpToken* t, bool AllowUnknownTypes);
  void CheckNumericDateTimeTypes(TExpToken* t, bool AllowUnknownTypes);
  void CheckDateTimeTypes(TExpToken* t, bool AllowUnknownTypes);
  void CheckStringNumericDateTimeTypes(TExpToken* t, bool AllowUnknownTypes);
  void CheckBlobTypes(TExpToken* t, bool AllowUnknownTypes);
  void CheckStringTypes(TExpToken* t, bool AllowUnknownTypes);
  void CheckUnaryTypes(TExpOperator Operator, TExpToken* Left, bool AllowUnknownTypes);
  void CheckBinaryTypes(TExpOperator Operator, TExpToken* Left, TExpToken* Right,
                        bool AllowUnknownTypes);
  void CheckArgumentTypes(TExpToken* Left, TExpToken* Right, bool AllowUnknownTypes);
  void CheckCastTypes(TExpToken* Source, TExpToken* Dest, bool AllowUnknownTypes);
  void CheckFieldTokenType(TExpToken* t);
  void CheckConstantTokenType(TExpToken* t);
  void CheckFieldConstantTokenType(TExpToken* t);
  void VerifyDataTypeToken(TExpToken* t);
  void VerifyDateTimeLiteral(TExpToken* Left, TExpToken* Right);

  [[noreturn]] void ExpectedTypesError(const TExpToken* t, const TDataTypeSet& DataTypes,
                                       const TSubTypeSet& SubTypes) const;
  [[noreturn]] void ExpectedExpressionError(const TExpToken* t,
                                            const std::string& Expected) const;
  [[noreturn]] void ExpectedTokenTypesError(const TExpToken* t, TExpTokenTypeSet Kinds) const;
  [[noreturn]] void GeneralError(int32_t Line, int32_t Column, const std::string& Message) const;
  [[noreturn]] void GeneralError(TExpToken* t, const std::string& Message) const;

  static uint8_t ResultType(TExpOperator Operator, uint8_t LeftType, uint8_t RightType);
  static uint8_t ResultSubType(TExpOperator Operator, const TExpToken* Left,
                               const TExpToken* Right);

  uint16_t GetErrorCode() const { return FErrorCode; }
  void SetErrorCode(uint16_t v) { FErrorCode = v; }
  const std::string& GetErrorDBName() const { return FErrorDBName; }
  void SetErrorDBName(std::string v) { FErrorDBName = std::move(v); }
  const std::string& GetErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(std::string v) { FErrorTableName = std::move(v); }
  const std::string& GetErrorContext() const { return FErrorContext; }
  void SetErrorContext(std::string v) { FErrorContext = std::move(v); }

 private:
  void VerifyNode(TExpToken* Node, TExpToken* Parent, bool AllowUnknownTypes);
  void VerifyFunction(TExpToken* Node, bool AllowUnknownTypes);
  void VerifyResultArguments(TExpToken* Node, const std::string& Name, size_t First);
  void TransformBoolean(TExpToken* Node);
  void SetResultSize(TExpToken* Node, int64_t Size);
  TExpToken* Arg(TExpToken* Node, size_t Index) const;
  TExpToken* Operand(TExpToken* Node, TExpToken* Child) const;

  void* FOwner;
  uint16_t FErrorCode = 0;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
  void* FFieldClientData = nullptr;
  pVerifyFieldCallback FFieldCallback = nullptr;
  IExprSourceTableHost* FSourceTableHost = nullptr;
  bool FTransformBooleans = false;
};

// The integer value of a constant node: SMALLINT, WORD, INTEGER, or the low 32 bits of a LARGEINT;
// 0 for other types.
int32_t ValueAsInteger(const TExpToken* Token);

}  // namespace trelsa

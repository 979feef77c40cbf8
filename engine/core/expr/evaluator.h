// The expression evaluator: computes a verified TExpToken tree for one record, bottom-up, keeping
// every intermediate value in the node that produced it; plus the operators it applies.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/expr/exprtoken.h"

namespace trelsa {

// Fills FieldToken's value buffer and IsNull with the value of the field it names.
using pEvaluateFieldCallback = bool (*)(void* ClientData, void* RecordData, TExpToken* FieldToken);

// Longest value the evaluator builds from sizes taken at run time (REPEAT, LEFT, RIGHT): 16 MiB,
// the verifier's own limit. A longer result raises 11949.
constexpr int64_t MaxEvaluatedValueSize = 16 * 1024 * 1024;

void EvaluateExpression(TExpToken* Token, void* RecordBuffer, void* ClientData,
                        pEvaluateFieldCallback FieldCallback, uint32_t LocaleID);
void ExtractDatePart(const TExpToken* Source, TExpToken* Result);

void EvaluateUnary(TExpOperator Operator, const TExpToken* Operand, TExpToken* Result);
void EvaluateBinary(TExpOperator Operator, const TExpToken* Left, const TExpToken* Right,
                    TExpToken* Result, uint32_t LocaleID);
void CompareStringTokens(TExpOperator Operator, uint16_t PartialLength, bool CaseInsensitive,
                         const TExpToken* Left, const TExpToken* Right, TExpToken* Result,
                         uint32_t LocaleID);

void CallCustomFunction(TExpToken* Token, void* RecordBuffer, void* ClientData,
                        pEvaluateFieldCallback FieldCallback, uint32_t LocaleID);

// The services of the cursor and the SQL engine that some functions reach through a node's
// DataSource. Until those layers register an implementation, TEXTSEARCH gives FALSE,
// TEXTOCCURS 0, LASTAUTOINC and IDENT_CURRENT 0, and sub-select IN is FALSE.
class IEvaluatorServices {
 public:
  virtual ~IEvaluatorServices() = default;
  virtual bool TextSearch(TExpToken* FieldToken, const char* Words, int32_t WordsLength,
                          const char* FieldText, int32_t FieldLength) = 0;
  virtual int32_t TextOccurs(TExpToken* FieldToken, const char* Words, int32_t WordsLength,
                             const char* FieldText, int32_t FieldLength) = 0;
  virtual int64_t LastAutoIncID(TExpToken* FunctionToken) = 0;
  // Runs the node's sub-query; the number of records of its result.
  virtual int64_t SubSelectRecordCount(TExpToken* Node) = 0;
  // The table name of a field argument of a custom function, from the function node's source
  // table or cursor; by default the argument's alias.
  virtual std::string ArgumentTableName(TExpToken* FunctionToken, TExpToken* Argument) {
    (void)FunctionToken;
    return Argument->GetSourceAlias();
  }
};
void SetEvaluatorServices(IEvaluatorServices* Services);
IEvaluatorServices* GetEvaluatorServices();

}  // namespace trelsa

// Calls of application-defined SQL functions: arguments laid out as a described parameter buffer,
// the engine's function callback, and its result copied into the node.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/expr/evaloperators_internal.h"
#include "engine/core/expr/evaluator.h"
#include "engine/core/files/tabledefs.h"
#include "engine/foundation/hooks.h"

namespace trelsa {

// The engine object's side of a call (evaluator.cpp): the definition by name, and the call; False
// when no engine is published.
const TFunctionDefinition* EvalFindFunctionDefinition(const std::string& Name);
bool EvalCallEngineFunction(const std::string& Name, uint8_t ParamCount,
                            const TParamDefinitions& Definitions, const void* Params,
                            uint8_t ResultType, uint8_t ResultSubType, int32_t& ResultSize,
                            std::unique_ptr<uint8_t[]>& Result);

namespace {

constexpr size_t MaxParamNameLength = 60;

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

}  // namespace

void CallCustomFunction(TExpToken* Token, void* RecordBuffer, void* ClientData,
                        pEvaluateFieldCallback FieldCallback, uint32_t LocaleID) {
  using namespace evalops;
  if (!Token->GetFunctionDefinition())
    Token->SetFunctionDefinition(EvalFindFunctionDefinition(Token->GetTokenLiteral()));
  const TFunctionDefinition* def = Token->GetFunctionDefinition();
  if (!def) {
    SetNull(Token, true);
    return;
  }
  size_t count = std::min<size_t>(def->ParamCount, Token->ArgumentCount());
  for (size_t i = 0; i < count; ++i)
    EvaluateExpression(Token->GetArgumentExpToken(i), RecordBuffer, ClientData, FieldCallback, LocaleID);

  size_t total = 0;
  for (size_t i = 0; i < count; ++i)
    if (TExpToken* a = Token->GetArgumentExpToken(i)) total += size_t(std::max(a->GetParamDataSize(), 0)) + 1;
  std::vector<uint8_t> buffer(total + 1, 0);
  std::vector<std::unique_ptr<TFieldDefinition>> definitions(count);
  TParamDefinitions pointers{};
  IEvaluatorServices* services = GetEvaluatorServices();

  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    TExpToken* a = Token->GetArgumentExpToken(i);
    if (!a) continue;
    auto d = std::make_unique<TFieldDefinition>();
    std::string position = std::to_string(i + 1);
    d->FieldNum = uint16_t(i + 1);
    if (a->GetTokenType() == etFIELD) {
      std::string table = services ? services->ArgumentTableName(Token, a) : a->GetSourceAlias();
      d->FieldName = table + "_" + a->GetFieldName() + "_" + position;
    } else {
      d->FieldName = "Param_" + position;
    }
    if (d->FieldName.size() > MaxParamNameLength) d->FieldName.resize(MaxParamNameLength);
    d->DataType = a->GetParamDataType();
    d->SubType = a->GetParamSubType();
    int32_t size = std::max(a->GetParamDataSize(), 0);
    d->DataSize = uint16_t(std::min<int32_t>(size, 65535));
    d->DataDecimals = a->GetDataDecimals();
    d->Offset = uint16_t(offset);
    uint8_t* value = buffer.data() + offset + 1;
    // A value larger than its slot is never copied: the slot is DataSize bytes.
    if (a->GetParamDataType() == ftype::Blob || size <= a->ValueBufferSize()) a->GetParamValue(value);
    if (!a->GetIsNull()) {
      bool present = true;
      if (d->DataType == ftype::String) {
        // Blanks at the end do not count, except in a fixed-length CHAR; nothing left is NULL.
        size_t len = strnlen(reinterpret_cast<char*>(value), size_t(size));
        if (d->SubType != fsub::FixedChar)
          while (len > 0 && value[len - 1] == ' ') value[--len] = 0;
        present = len > 0;
      }
      buffer[offset] = present ? 1 : 0;
    }
    offset += size_t(size) + 1;
    pointers[i] = d.get();
    definitions[i] = std::move(d);
  }

  int32_t resultSize = 0;
  std::unique_ptr<uint8_t[]> result;
  try {
    EvalCallEngineFunction(AsciiUpper(Token->GetTokenLiteral()), uint8_t(count), pointers,
                           buffer.data(), Token->GetDataType(), Token->GetSubType(), resultSize,
                           result);
    if (!result || resultSize < 0 || resultSize > MaxEvaluatedValueSize) {
      SetNull(Token, true);
      return;
    }
    Token->SetDataSize(resultSize);
    uint8_t* d = ResultBytes(Token, size_t(std::max(resultSize, 1)));
    if (resultSize) std::memcpy(d, result.get(), size_t(resultSize));
    Token->SetIsNull(false);
  } catch (const std::exception&) {
    // A failing function is a NULL value, not a failed statement or filter.
    SetNull(Token, true);
  }
}

}  // namespace trelsa

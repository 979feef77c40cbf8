// Engine object services used by the expression code.
#include "engine/core/expr/exprengine.h"

#include <cstring>

#include "engine/foundation/engine.h"
#include "engine/foundation/hooks.h"
#include "engine/foundation/textforms.h"

namespace trelsa {

// Fills Function from the engine's definition of that name. It returns false, leaving Function
// untouched, when there is no engine or no such definition.
bool ExprFindCustomFunction(const std::string& Name, TExprCustomFunction& Function) {
  TDataEngine* engine = GetDataEngine();
  if (!engine) return false;
  const TFunctionDefinition* def = engine->GetFunctionDefinitionByName(Name);
  if (!def) return false;
  Function.Definition = def;
  Function.ResultType = def->ResultType;
  Function.ResultSubType = def->ResultSubType;
  Function.ParamCount = def->ParamCount;
  // The compile-time check ensures the memcpy below copies the parameter type table byte for byte,
  // with no size mismatch.
  static_assert(sizeof(Function.ParamTypes) == sizeof(def->ParamDefinitions));
  std::memcpy(Function.ParamTypes, def->ParamDefinitions, sizeof(Function.ParamTypes));
  return true;
}

std::string ExprDataExtension() {
  TDataEngine* engine = GetDataEngine();
  // Without an engine object the extension falls back to ".dat".
  return engine ? engine->GetDataExtension() : std::string(".dat");
}

std::string ExprDataTypeToSQL(uint8_t DataType, uint8_t SubType, int32_t DataSize,
                              uint8_t DataDecimals) {
  return DataTypeToSQL(DataType, SubType, DataSize, DataDecimals);
}

// Forwards to the engine's text parser, which converts the buffer in place.
bool ExprAnsiTextToDateTime(uint8_t* Buffer, size_t BufferSize, uint8_t DataType) {
  return AnsiTextToDateTimeField(Buffer, BufferSize, DataType);
}

}  // namespace trelsa

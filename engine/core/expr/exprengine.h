// What the expression code asks of the engine object: custom function definitions and the data
// file extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trelsa {

struct TFunctionDefinition;

struct TExprCustomFunction {
  const TFunctionDefinition* Definition = nullptr;
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  int ParamCount = 0;
  uint8_t ParamTypes[64][2] = {};  // declared type and sub-type of each parameter (at most 64)
};

// Looks a custom function up by name (ignoring case); False when the engine has none of that name.
bool ExprFindCustomFunction(const std::string& Name, TExprCustomFunction& Function);

// The engine's data file extension (".dat" by default).
std::string ExprDataExtension();

// SQL type text of a type, sub-type, size and decimals ("VARCHAR(30)", "DECIMAL(0,2)").
std::string ExprDataTypeToSQL(uint8_t DataType, uint8_t SubType, int32_t DataSize,
                              uint8_t DataDecimals);

// Converts the NUL-terminated canonical text in Buffer in place to a DATE (4 bytes), TIME (4) or
// TIMESTAMP (8-byte double of milliseconds); False when the text does not parse.
bool ExprAnsiTextToDateTime(uint8_t* Buffer, size_t BufferSize, uint8_t DataType);

}  // namespace trelsa

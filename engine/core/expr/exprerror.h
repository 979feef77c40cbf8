// The parse and type errors of expressions and imported text: their message forms and the one
// routine through which they are raised.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/engineerror.h"

namespace trelsa {


// "Expected " + x + " but instead found " + found + " in " + context
std::string ExpectedButFoundMessage(const std::string& Expected, const std::string& Found,
                                    const std::string& Context);
// "Missing " + x + " in " + context
std::string MissingMessage(const std::string& Expected, const std::string& Context);
// "Invalid expression " + found + " found " + " in " + context (two blanks before "in")
std::string InvalidExpressionMessage(const std::string& Found, const std::string& Context);

// Raises the engine error through the engine object with the names, message and position.
[[noreturn]] void RaiseExpressionError(uint16_t ErrorCode, const std::string& DBName,
                                       const std::string& TableName, const std::string& Message,
                                       int32_t Line, int32_t Column);

}  // namespace trelsa

// Message forms of expression errors and the routine that raises them through the engine.
#include "engine/core/expr/exprerror.h"

#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"

namespace trelsa {

std::string ExpectedButFoundMessage(const std::string& Expected, const std::string& Found,
                                    const std::string& Context) {
  return "Expected " + Expected + " but instead found " + Found + " in " + Context;
}

std::string MissingMessage(const std::string& Expected, const std::string& Context) {
  return "Missing " + Expected + " in " + Context;
}

std::string InvalidExpressionMessage(const std::string& Found, const std::string& Context) {
  return "Invalid expression " + Found + " found " + " in " + Context;
}

void RaiseExpressionError(uint16_t ErrorCode, const std::string& DBName,
                          const std::string& TableName, const std::string& Message, int32_t Line,
                          int32_t Column) {
  TErrorContext context;
  context.DatabaseName = DBName;
  context.TableName = TableName;
  context.Message = Message;
  context.Line = Line;
  context.Column = Column;
  if (TDataEngine* engine = GetDataEngine()) engine->RaiseError(ErrorCode, context);
  // Without a published engine there is no last-error record to keep; the exception is the same.
  TErrorRecord record;
  record.ErrorNumber = ErrorCode;
  record.Context = context;
  RaiseEngineError(record);
}

}  // namespace trelsa

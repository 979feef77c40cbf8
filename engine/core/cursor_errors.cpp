// Engine errors raised by the cursor's index code. This unit includes only the engine's error
// headers: the table-file headers still declare error constants of their own under the same names.
#include <string>

#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"

namespace trelsa {

[[noreturn]] void RaiseCursorError(uint16_t code, const std::string& tableName, const std::string& indexName);

void RaiseCursorError(uint16_t code, const std::string& tableName, const std::string& indexName) {
  TErrorContext context;
  context.TableName = tableName;
  context.IndexName = indexName;
  if (TDataEngine* engine = GetDataEngine()) engine->RaiseError(code, context);
  // Without a published engine (tools, tests of the core alone) the error is raised unrecorded.
  TErrorRecord error;
  error.ErrorNumber = code;
  error.Context = context;
  RaiseEngineError(error);
}

}  // namespace trelsa

// Engine errors raised by the cursor's index code, all through this one function.
#include <string>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/tablefile.h"

namespace trelsa {

void RaiseCursorError(uint16_t code, const std::string& tableName, const std::string& indexName) {
  TErrorContext context;
  context.TableName = tableName;
  context.IndexName = indexName;
  RaiseTableError(code, context);
}

}  // namespace trelsa

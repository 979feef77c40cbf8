// Engine errors raised by the cursor's index code, all through this one function. The table files
// still raise their own error class (ETableError, carrying the engine code); the cursor raises the
// same until both move to the engine's RaiseError together.
#include <string>

#include "engine/core/cursor.h"
#include "engine/core/tablefile.h"

namespace trelsa {

void RaiseCursorError(uint16_t code, const std::string& tableName, const std::string& indexName) {
  if (code == 9729)  // TRELSA_KEYVIOL; the table files have no message for it
    throw ETableError(code, "Duplicate key found in the index '" + indexName + "' of the table '" + tableName + "'",
                      tableName, std::string(), indexName);
  TErrorContext context;
  context.TableName = tableName;
  context.IndexName = indexName;
  RaiseTableError(code, context);
}

}  // namespace trelsa

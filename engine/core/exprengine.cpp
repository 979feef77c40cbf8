// Engine object services used by the expression code.
#include "engine/core/exprengine.h"

namespace trelsa {

// No name resolves to a custom function, and the out parameter is left untouched.
bool ExprFindCustomFunction(const std::string&, TExprCustomFunction&) { return false; }

std::string ExprDataExtension() { return ".dat"; }

}  // namespace trelsa

namespace trelsa {

std::string ExprDataTypeToSQL(uint8_t DataType, uint8_t SubType, int32_t DataSize,
                              uint8_t DataDecimals) {
  // Character sizes count one byte beyond the declared length. For example, DataSize 11 gives
  // CHAR(10).
  auto n = std::to_string(DataSize - 1);
  switch (DataType) {
    case 1:
      // SubType 31 gives CHAR, 32 gives WIDECHAR and 50 gives GUID; any other string sub-type
      // becomes VARCHAR.
      return SubType == 31 ? "CHAR(" + n + ")" : SubType == 32 ? "WIDECHAR(" + n + ")"
             : SubType == 50 ? "GUID" : "VARCHAR(" + n + ")";
    case 2: return "DATE";
    case 3: return SubType == 22 ? "MEMO" : SubType == 26 ? "GRAPHIC" : "BLOB";
    case 4: return "BOOLEAN";
    case 5: return "SMALLINT";
    case 6: return SubType == 29 ? "AUTOINC" : "INTEGER";
    case 7: return SubType == 21 ? "MONEY" : "FLOAT";
    case 8: return "DECIMAL(0," + std::to_string(DataDecimals) + ")";
    // The byte types print DataSize as it stands, without the one-byte reduction.
    case 9: return "BYTES(" + std::to_string(DataSize) + ")";
    case 10: return "TIME";
    case 11: return "TIMESTAMP";
    case 12: return "WORD";
    case 15: return "VARBYTES(" + std::to_string(DataSize) + ")";
    case 18: return "LARGEINT";
    // An unlisted data type gives an empty string.
    default: return std::string();
  }
}

bool ExprAnsiTextToDateTime(uint8_t*, size_t, uint8_t) { return false; }

}  // namespace trelsa

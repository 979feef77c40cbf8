// Temporary stand-in for the engine's RaiseError until the engine object is merged.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
namespace trelsa {
struct TExprPendingEngineError : std::runtime_error {
  TExprPendingEngineError(uint16_t c, std::string m, int32_t l, int32_t col)
      : std::runtime_error(m), Code(c), Message(std::move(m)), Line(l), Column(col) {}
  uint16_t Code;
  std::string Message;
  int32_t Line, Column;
};
[[noreturn]] inline void RaiseThroughEngine(uint16_t code, const std::string&, const std::string&,
                                            const std::string& msg, int32_t line, int32_t col) {
  throw TExprPendingEngineError(code, msg, line, col);
}
}  // namespace trelsa

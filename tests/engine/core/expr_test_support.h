// Helpers of the expression tests: catching engine errors, parsing in the two contexts, and a
// compact text form of trees to compare against.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/expr/exprerror.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"
#include "engine/core/expr/exprparser.h"
#include "engine/core/expr/exprtoken.h"

namespace exprtest {

struct TCaught {
  bool Raised = false;
  uint16_t Code = 0;
  std::string Message;
  int32_t Line = 0;
  int32_t Column = 0;
};

template <typename F>
TCaught CatchEngineError(F&& f) {
  TCaught c;
  try {
    f();
  } catch (const trelsa::ETRELSAEngineError& e) {
    c.Raised = true;
    c.Code = e.ErrorCode();
    c.Message = e.ErrorMessage();
    c.Line = e.ErrorLine();
    c.Column = e.ErrorColumn();
  }
  return c;
}

// A parser set up as a cursor sets it for filters, or as a statement sets it for SQL.
inline void SetupFilter(trelsa::TExpressionParser& p) {
  p.SetErrorCode(trelsa::TRELSA_INVALIDFILTER);
  p.SetErrorContext("filter expression");
}
inline void SetupSQL(trelsa::TExpressionParser& p, const std::string& keywords = "SELECT") {
  p.SetErrorCode(trelsa::TRELSA_SQLPARSE);
  p.SetErrorContext(keywords + " SQL statement");
}

// Parses from level 1 and requires the whole text to be consumed.
trelsa::TExpToken* ParseWhole(trelsa::TExpressionParser& p, const std::string& text,
                              trelsa::TParseOptions options);

// "(AND (= Name 'Smith') (> Qty 5))": operators and functions by literal, fields by name (with
// their alias), constants by literal ("<null>" for an unwritten NULL).
std::string Dump(const trelsa::TExpToken* t);

}  // namespace exprtest

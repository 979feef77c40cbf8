// The scanner and expression parser as the statement grammars use them: the expression parser
// plus the positions that nested queries would otherwise overwrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/expr/exprparser.h"

namespace trelsa {

// A token remembered for an error reported after the parser has moved past it.
struct TTokenMark {
  int32_t Line = 0;
  int32_t Column = 0;
  std::string Literal;
};

class TSQLParser : public TExpressionParser {
 public:
  using TExpressionParser::TExpressionParser;

  // Where the current token starts, and the text from such a start to the end of the last token
  // read. A query keeps its own start: the statement mark of the scanner is shared with every
  // sub-query parsed in between.
  size_t GetTokenStart() const { return FTokenPtr; }
  std::string TextFrom(size_t start) const;

  TTokenMark MarkCurrentToken() const;

  // The parse errors of the grammar at a remembered token. The "Missing" form is used when the
  // text has ended at the current token, as the scanner's own errors do.
  [[noreturn]] void ExpectedAt(const std::string& expected, const TTokenMark& mark) const;
  [[noreturn]] void InvalidAt(const TTokenMark& mark) const;
};

}  // namespace trelsa

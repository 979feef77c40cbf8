// Positions and remembered-token errors of the statement parser.
#include "engine/sql/sqlparser.h"

#include "engine/core/expr/exprerror.h"

namespace trelsa {

std::string TSQLParser::TextFrom(size_t start) const {
  // Returns an empty string when no token has been read yet (NoPos), when start is not before the
  // end of the last token, or when that end lies past the text. Otherwise, for example, start 7
  // with FLastPtr 19 gives the 12 characters 7..18.
  if (FLastPtr == NoPos || start >= FLastPtr || FLastPtr > FExpression.size()) return std::string();
  return FExpression.substr(start, FLastPtr - start);
}

// Line, column and literal are copied now, so an error raised after the parser has moved on still
// reports this token.
TTokenMark TSQLParser::MarkCurrentToken() const {
  TTokenMark mark;
  mark.Line = FTokenLine;
  mark.Column = GetCurColumn();
  mark.Literal = TokenLiteralString();
  return mark;
}

void TSQLParser::ExpectedAt(const std::string& expected, const TTokenMark& mark) const {
  // The "Missing" form is chosen by the current token, not the mark.
  if (GetToken() == tk::End)
    RaiseParseError(MissingMessage(expected, GetErrorContext()), mark.Line, mark.Column);
  RaiseParseError(ExpectedButFoundMessage(expected, mark.Literal, GetErrorContext()), mark.Line, mark.Column);
}

void TSQLParser::InvalidAt(const TTokenMark& mark) const {
  RaiseParseError(InvalidExpressionMessage(mark.Literal, GetErrorContext()), mark.Line, mark.Column);
}

}  // namespace trelsa

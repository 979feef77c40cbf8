// Tokenizer of delimited-text import files.
#include "engine/core/expr/importparser.h"

#include "engine/core/expr/exprerror.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

// A bare value stops at the buffer's terminator, at either line-break character or at the field
// delimiter; quotes inside a bare value do not stop it.
bool EndsValue(char c, char delimiter) { return c == 0 || c == '\n' || c == '\r' || c == delimiter; }

// The text with each doubled quote taken once; copied in runs between the pairs (most values have
// none), not character by character.
std::string Collapse(const char* from, const char* to, bool singles, bool doubles) {
  // Reserving the full input length is enough, because collapsing pairs only ever shrinks the
  // text.
  std::string out;
  out.reserve(static_cast<size_t>(to - from));
  const char* run = from;
  for (const char* p = from; p < to; ++p) {
    // A pair needs its second character inside [from, to). A lone quote, including one as the last
    // character, is copied unchanged. Only the quote kinds enabled by singles and doubles are
    // collapsed.
    if (((singles && *p == '\'') || (doubles && *p == '"')) && p + 1 < to && p[1] == *p) {
      // Copies the pending run through the first quote of the pair, then skips the second. For
      // example, a''b gives a' and then b, so the result is a'b.
      out.append(run, p + 1);
      ++p;
      run = p + 1;
    }
  }
  out.append(run, to);
  return out;
}

}  // namespace

// The buffer belongs to the caller and is not freed; only the pointers into it are cleared.
TImportParser::~TImportParser() {
  FExpression = FPtr = FTokenPtr = FStringPtr = FLinePtr = nullptr;
}

void TImportParser::SetExpression(const char* ExpressionBuffer) {
  // Every scan pointer starts at the buffer, and the line starts at 1. FToken reads tkEnd until
  // the first NextToken.
  FExpression = FPtr = FTokenPtr = FStringPtr = FLinePtr = ExpressionBuffer;
  FToken = tkEnd;
  FCurLine = 1;
}

void TImportParser::SkipBlanks() {
  while (*FPtr == ' ') ++FPtr;
}

// NextToken does not count lines itself. The caller calls this after consuming a line-break token,
// so FPtr is then the first character of the new line and columns are measured from it.
void TImportParser::IncLine() {
  ++FCurLine;
  FLinePtr = FPtr;
}

char TImportParser::NextToken() {
  // Before SetExpression nothing is scanned: tkEnd is returned without changing FToken.
  if (!FPtr) return tkEnd;
  SkipBlanks();
  FTokenPtr = FPtr;
  char c = *FPtr;
  if (c == '\'' || c == '"') {
    char kind = c == '\'' ? tkSingleQuoted : tkDoubleQuoted;
    ++FPtr;
    for (;;) {
      char ch = *FPtr;
      // The line ended before the closing quote. FToken is set before raising, and the column
      // reported is the opening quote's column, taken from FTokenPtr.
      if (ch == 0 || ch == '\n' || ch == '\r') {
        --FPtr;
        FStringPtr = FPtr;
        FToken = kind;
        // A quote closes on its own line: anything else is the closing quote missing.
        Raise(MissingMessage(std::string(1, c), FErrorContext));
      }
      ++FPtr;
      if (ch == c) {
        // A doubled quote is an escaped quote and the scan goes on. In 'it''s' the value closes
        // only at the last quote.
        if (*FPtr == c) {
          ++FPtr;
          continue;
        }
        break;
      }
    }
    // FStringPtr now points one past the closing quote; TokenAsString depends on this.
    FStringPtr = FPtr;
    FToken = kind;
  } else if (c == 0 || c == '\n' || c == '\r' || c == FFieldDelimiter) {
    // The terminator is not consumed, so every later call at the end returns tkEnd again. A
    // delimiter or line break is consumed and becomes the token kind itself.
    if (c != 0) ++FPtr;
    FToken = c;
  } else {
    while (!EndsValue(*FPtr, FFieldDelimiter)) ++FPtr;
    FToken = tkValue;
  }
  return FToken;
}

std::string TImportParser::TokenLiteralString() const {
  // Gives the raw text from the token start to the scan position, including the quotes or the
  // consumed delimiter.
  if (!FTokenPtr || FPtr <= FTokenPtr) return std::string();
  return std::string(FTokenPtr, FPtr);
}

std::string TImportParser::TokenAsString() const {
  if (FToken == tkSingleQuoted || FToken == tkDoubleQuoted) {
    // to is the closing quote, so the text between the quotes is kept. For example, 'it''s' yields
    // it's, and '' yields an empty string.
    const char* to = FStringPtr - 1;
    if (to <= FTokenPtr + 1) return std::string();
    return Collapse(FTokenPtr + 1, to, FToken == tkSingleQuoted, FToken == tkDoubleQuoted);
  }
  if (!FTokenPtr || FPtr <= FTokenPtr) return std::string();
  // A bare value collapses doubled quotes of both kinds.
  return Collapse(FTokenPtr, FPtr, true, true);
}

bool TImportParser::CheckTokenSymbol(const std::string& Value) const {
  return FToken == tkValue && CompareTextNoCase(TokenLiteralString(), Value) == 0;
}

bool TImportParser::CheckTokenString(const std::string& Value) const {
  return (FToken == tkSingleQuoted || FToken == tkDoubleQuoted) &&
         CompareTextNoCase(TokenAsString(), Value) == 0;
}

// The column is 1-based from the line start that SetExpression or IncLine recorded, and 0 before
// any token.
int32_t TImportParser::GetCurColumn() const {
  if (!FTokenPtr || !FLinePtr) return 0;
  return static_cast<int32_t>(FTokenPtr - FLinePtr) + 1;
}

void TImportParser::Raise(const std::string& Message) const {
  RaiseExpressionError(FErrorCode, FErrorDBName, FErrorTableName, Message, FCurLine,
                       GetCurColumn());
}

// The missing-value wording is used when the token starts at the terminator or at a line break.
// Raise never returns, so the second call runs only when that wording was not used.
void TImportParser::ExpectedTokenError(char ExpectedToken) const {
  char first = FTokenPtr ? *FTokenPtr : 0;
  std::string expected(1, ExpectedToken);
  if (first == 0 || first == '\n' || first == '\r') Raise(MissingMessage(expected, FErrorContext));
  Raise(ExpectedButFoundMessage(expected, TokenLiteralString(), FErrorContext));
}

void TImportParser::ExpectedExpressionError(const std::string& ExpectedExpression) const {
  // Only the terminator counts as missing here; a line break is reported as found text.
  if (!FTokenPtr || *FTokenPtr == 0) Raise(MissingMessage(ExpectedExpression, FErrorContext));
  Raise(ExpectedButFoundMessage(ExpectedExpression, TokenLiteralString(), FErrorContext));
}

void TImportParser::InvalidExpressionError() const {
  Raise(InvalidExpressionMessage(TokenLiteralString(), FErrorContext));
}

void TImportParser::InvalidError(const std::string& InvalidMessage) const {
  Raise(InvalidMessage + " in " + FErrorContext);
}

}  // namespace trelsa

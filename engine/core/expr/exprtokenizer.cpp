// Scanning of filter and SQL text into tokens, with positions and the parse errors.
#include "engine/core/expr/exprtokenizer.h"

#include <cstring>

#include "engine/core/expr/exprerror.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

constexpr unsigned char LF = 10, CR = 13;

bool IsIdentStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(unsigned char c) {
  return IsIdentStart(c) || IsDigit(c) || c == '!' || c == '$' || c == '@';
}

// Keeps the first of each doubled single quote and skips the second, and does the same for double
// quotes when quotesToo is set; for example it''s becomes it's, and three quotes in a row become
// two.
std::string CollapseDoubled(const std::string& s, bool quotesToo) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if ((s[i] == '\'' || (quotesToo && s[i] == '"')) && i + 1 < s.size() && s[i + 1] == s[i]) ++i;
  }
  return out;
}

}  // namespace

TExpressionTokenizer::~TExpressionTokenizer() { ResetScanner(); }

// The markers go back to NoPos, so the statement, expression and saved-token texts come out empty
// until they are marked again.
void TExpressionTokenizer::ResetScanner() {
  FExpression.clear();
  FSize = 0;
  FPtr = FTokenPtr = FStringPtr = FLinePtr = 0;
  FSaveTokenPtr = FStatementPtr = FExpressionPtr = FLastPtr = FSaveLinePtr = NoPos;
  FToken = 0;
  FCurLine = FCurSaveTokenLine = FTokenLine = 0;
  FTokenLinePtr = 0;
  FColumnOffset = FSaveColumnOffset = FTokenColumnOffset = 0;
}

void TExpressionTokenizer::SetExpression(const std::string& ExpressionBuffer, int32_t LineOffset,
                                         int32_t ColumnOffset) {
  ResetScanner();
  // strnlen cuts the copy at the first zero byte, so At never meets a zero inside the text and
  // every zero it returns means the end. FSize also counts that end, so "a=1" gives 4.
  FExpression.assign(ExpressionBuffer.c_str(), strnlen(ExpressionBuffer.c_str(), ExpressionBuffer.size()));
  FSize = static_cast<int32_t>(FExpression.size() + 1);
  FCurLine = FCurSaveTokenLine = FTokenLine = LineOffset;
  FColumnOffset = FSaveColumnOffset = FTokenColumnOffset = ColumnOffset;
}

// One step of the scan position; a line feed, a carriage return or both together are one break.
void TExpressionTokenizer::NextLine() {
  // At the end of the text this does nothing, so the loops that call it stop there. CR followed by
  // LF advances two bytes but counts one line. After any break, columns count from 1 whatever
  // offset the caller gave for the first line.
  unsigned char c = At(FPtr);
  if (c == 0) return;
  ++FPtr;
  if (c == LF || c == CR) {
    if (c == CR && At(FPtr) == LF) ++FPtr;
    ++FCurLine;
    FColumnOffset = 1;
    FLinePtr = FPtr;
  }
}

// Every byte from 1 to 32 is a blank, tabs and other control bytes included. The step goes through
// NextLine so that line breaks are counted.
void TExpressionTokenizer::SkipBlanks() {
  while (At(FPtr) != 0 && At(FPtr) <= 32) NextLine();
}

// Loops so that blanks and any number of comments, in any order, are skipped before a token.
void TExpressionTokenizer::SkipComments() {
  for (;;) {
    SkipBlanks();
    if (At(FPtr) == '-' && At(FPtr + 1) == '-') {
      // The line comment stops before its line break, so the next SkipBlanks passes the break
      // through NextLine and the line count stays right.
      FPtr += 2;
      while (At(FPtr) != 0 && At(FPtr) != LF && At(FPtr) != CR) ++FPtr;
      continue;
    }
    if (At(FPtr) == '/' && At(FPtr + 1) == '*') {
      FPtr += 2;
      for (;;) {
        unsigned char c = At(FPtr);
        if (c == 0) break;
        if (c == '*' && (At(FPtr + 1) == '/' || At(FPtr + 1) == 0)) break;
        NextLine();
      }
      if (At(FPtr) == '*' && At(FPtr + 1) == '/') {
        FPtr += 2;
        continue;
      }
      // An unclosed block comment is reported at the previous token, because FTokenPtr has not
      // moved yet.
      ExpectedTokenError('/');
    }
    return;
  }
}

char TExpressionTokenizer::NextToken() {
  // FLastPtr is the end of the previous token, before the blanks and comments that follow it; the
  // statement and expression texts stop there.
  FLastPtr = FPtr;
  SkipComments();
  FTokenPtr = FPtr;
  FTokenLine = FCurLine;
  FTokenLinePtr = FLinePtr;
  FTokenColumnOffset = FColumnOffset;
  unsigned char c = At(FPtr);
  char kind;
  if (IsIdentStart(c)) {
    while (IsIdentChar(At(FPtr))) ++FPtr;
    kind = tk::Identifier;
  } else if (c == '#') {
    ++FPtr;
    while (IsDigit(At(FPtr))) ++FPtr;
    // A lone # with no digits still scans as a CharCode token.
    kind = tk::CharCode;
  } else if (c == '\'' || c == '"' || c == '[') {
    kind = c == '\'' ? tk::String : c == '"' ? tk::Quoted : tk::Bracketed;
    unsigned char close = c == '[' ? ']' : c;
    ++FPtr;
    for (;;) {
      unsigned char ch = At(FPtr);
      if (ch == 0 || ch == LF || ch == CR) {
        // The position steps back one before the error is raised, so the literal text stops short
        // of the line break or end.
        FPtr = FPtr - 1;
        FStringPtr = FPtr;
        FToken = kind;
        ExpectedTokenError(static_cast<char>(close));
      }
      ++FPtr;
      if (ch == close) {
        // A doubled closing quote escapes itself, so 'it''s' scans as one String token. A
        // bracketed name has no escape and ends at the first ].
        if (close != ']' && At(FPtr) == close) {
          ++FPtr;
          continue;
        }
        break;
      }
    }
    // FStringPtr is one past the closing character; TokenAsString ends the contents one before it.
    FStringPtr = FPtr;
  } else if (IsDigit(c) || (c == '.' && IsDigit(At(FPtr + 1)))) {
    kind = tk::Integer;
    bool seenPoint = false;
    if (c == '.') {
      kind = tk::Number;
      seenPoint = true;
      ++FPtr;
    }
    for (;;) {
      unsigned char ch = At(FPtr);
      unsigned char prev = FPtr > 0 ? At(FPtr - 1) : 0;
      if (IsDigit(ch)) {
        ++FPtr;
        continue;
      }
      // A number that began with its point ends at a second one.
      if (ch == '.' && !(seenPoint && c == '.')) {
        kind = tk::Number;
        ++FPtr;
        continue;
      }
      if (ch == 'E' || ch == 'e') {
        kind = tk::Number;
        ++FPtr;
        continue;
      }
      // A sign belongs to the number only right after E or e: 1e-5 is one Number, while 1-5 scans
      // as Integer 1, then '-', then Integer 5.
      if ((ch == '+' || ch == '-') && (prev == 'E' || prev == 'e')) {
        kind = tk::Number;
        ++FPtr;
        continue;
      }
      break;
    }
  } else if (c == 0) {
    // FPtr does not advance here, so further calls keep returning End.
    kind = tk::End;
  } else {
    // Each other character is a token by itself, so <= arrives as '<' and then '='.
    kind = static_cast<char>(c);
    ++FPtr;
  }
  FToken = kind;
  return kind;
}

std::string TExpressionTokenizer::TokenLiteralString() const {
  if (FPtr <= FTokenPtr) return std::string();
  // This is the raw text, quotes and brackets included.
  return FExpression.substr(FTokenPtr, FPtr - FTokenPtr);
}

std::string TExpressionTokenizer::SaveTokenLiteralString() const {
  if (FSaveTokenPtr == NoPos || FPtr <= FSaveTokenPtr) return std::string();
  return FExpression.substr(FSaveTokenPtr, FPtr - FSaveTokenPtr);
}

std::string TExpressionTokenizer::TokenAsString() const {
  std::string raw;
  if (FToken == tk::Bracketed || FToken == tk::String || FToken == tk::Quoted) {
    size_t from = FTokenPtr + 1;
    // Drops the opening and closing characters; for an empty '' the range is empty. Only String
    // tokens keep doubled double quotes as they are: 'it''s' gives it's.
    size_t to = FStringPtr > 0 ? FStringPtr - 1 : 0;
    if (to > from) raw = FExpression.substr(from, to - from);
  } else {
    raw = TokenLiteralString();
  }
  return CollapseDoubled(raw, FToken != tk::String);
}

bool TExpressionTokenizer::TokenIsSymbol() const {
  return FToken == tk::Identifier || FToken == tk::Bracketed || FToken == tk::Quoted;
}

bool TExpressionTokenizer::TokenIsString() const { return FToken == tk::String; }

bool TExpressionTokenizer::CheckTokenSymbol(const std::string& Value) const {
  // Only a bare identifier matches, and without regard to case, so a quoted or bracketed name
  // never matches a keyword.
  return FToken == tk::Identifier && CompareTextNoCase(TokenLiteralString(), Value) == 0;
}

bool TExpressionTokenizer::CheckTokenString(const std::string& Value) const {
  return FToken == tk::String && CompareTextNoCase(TokenAsString(), Value) == 0;
}

void TExpressionTokenizer::ErrorIfNotToken(char Value) const {
  if (!CheckToken(Value)) ExpectedTokenError(Value);
}

void TExpressionTokenizer::ErrorIfNotSymbol(const std::string& Value) const {
  if (!CheckTokenSymbol(Value)) ExpectedExpressionError(Value);
}

bool TExpressionTokenizer::SkipToken(char Value) {
  // The scan moves on only when the token matches; otherwise nothing changes.
  if (FToken != Value) return false;
  NextToken();
  return true;
}

void TExpressionTokenizer::ErrorIfNotSkipToken(char Value) {
  ErrorIfNotToken(Value);
  NextToken();
}

std::string TExpressionTokenizer::StatementAsString() const {
  if (FStatementPtr == NoPos || FLastPtr == NoPos || FLastPtr <= FStatementPtr)
    return std::string();
  // The span runs from the marked token to the end of the token before the current one, so the
  // current token and the blanks before it are left out.
  return FExpression.substr(FStatementPtr, FLastPtr - FStatementPtr);
}

std::string TExpressionTokenizer::ExpressionAsString() const {
  if (FExpressionPtr == NoPos || FLastPtr == NoPos || FLastPtr <= FExpressionPtr)
    return std::string();
  std::string out;
  for (size_t i = FExpressionPtr; i < FLastPtr; ++i)
    if (FExpression[i] != '\r' && FExpression[i] != '\n') out += FExpression[i];
  return out;
}

void TExpressionTokenizer::MarkSaveToken() {
  // This records the current token's start, line, line start and column offset; GetNewExpToken and
  // the errors with Saved set report from this point.
  FSaveTokenPtr = FTokenPtr;
  FCurSaveTokenLine = FTokenLine;
  FSaveLinePtr = FTokenLinePtr;
  FSaveColumnOffset = FTokenColumnOffset;
}

TExpToken* TExpressionTokenizer::GetNewExpToken() const {
  // The caller owns the new node. Its literal spans from the saved token through the end of the
  // most recently scanned token.
  auto* node = new TExpToken();
  node->SetTokenLiteral(SaveTokenLiteralString());
  node->SetLine(FCurSaveTokenLine);
  node->SetColumn(GetCurSaveTokenColumn());
  node->SetSourceObject(FObjectContext);
  return node;
}

// Counted on the current token's own line: an unterminated block comment moves the scan to later
// lines while the previous token stays current.
int32_t TExpressionTokenizer::GetCurColumn() const {
  // Example: a token at byte 12 on a line starting at byte 10 gives 12 - 10 + 1 = 3. On the first
  // line the caller's ColumnOffset takes the place of 1.
  return static_cast<int32_t>(static_cast<int64_t>(FTokenPtr) -
                              static_cast<int64_t>(FTokenLinePtr)) +
         FTokenColumnOffset;
}

// The column offset in force when the token was saved: a token saved on the first line keeps the
// caller's offset even when the scan has moved on to later lines.
int32_t TExpressionTokenizer::GetCurSaveTokenColumn() const {
  // Returns 0 when no token has been saved.
  if (FSaveTokenPtr == NoPos || FSaveLinePtr == NoPos) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(FSaveTokenPtr) -
                              static_cast<int64_t>(FSaveLinePtr)) +
         FSaveColumnOffset;
}

void TExpressionTokenizer::RaiseParseError(const std::string& Message, int32_t Line,
                                           int32_t Column) const {
  RaiseExpressionError(FErrorCode, FErrorDBName, FErrorTableName, Message, Line, Column);
}

void TExpressionTokenizer::ExpectedTokenError(char ExpectedToken) const {
  unsigned char first = At(FTokenPtr);
  std::string expected(1, ExpectedToken);
  // A token that starts at the end of the text or at a line break gets the missing form.
  // RaiseParseError never returns, so the found form runs only in the other cases.
  if (first == 0 || first == LF || first == CR)
    RaiseParseError(MissingMessage(expected, FErrorContext), FTokenLine, GetCurColumn());
  RaiseParseError(ExpectedButFoundMessage(expected, TokenLiteralString(), FErrorContext),
                  FTokenLine, GetCurColumn());
}

void TExpressionTokenizer::ExpectedExpressionError(const std::string& ExpectedExpression,
                                                   bool Saved) const {
  int32_t line = Saved ? FCurSaveTokenLine : FTokenLine;
  int32_t column = Saved ? GetCurSaveTokenColumn() : GetCurColumn();
  // Here only the end of the text gives the missing form; a line break is named as the found text.
  if (At(FTokenPtr) == 0)
    RaiseParseError(MissingMessage(ExpectedExpression, FErrorContext), line, column);
  std::string found = Saved ? SaveTokenLiteralString() : TokenLiteralString();
  RaiseParseError(ExpectedButFoundMessage(ExpectedExpression, found, FErrorContext), line, column);
}

void TExpressionTokenizer::InvalidExpressionError(bool Saved) const {
  int32_t line = Saved ? FCurSaveTokenLine : FTokenLine;
  int32_t column = Saved ? GetCurSaveTokenColumn() : GetCurColumn();
  std::string found = Saved ? SaveTokenLiteralString() : TokenLiteralString();
  RaiseParseError(InvalidExpressionMessage(found, FErrorContext), line, column);
}

}  // namespace trelsa

// Scanning half of the expression parser: tokens of filter and SQL text, blanks and comments,
// line and column tracking, token tests, node creation and the three parse errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/expr/exprtoken.h"

namespace trelsa {

// Token kinds returned by NextToken; any other kind is the character itself.
namespace tk {
constexpr char End = 0, Identifier = 1, Bracketed = 2, String = 3, Quoted = 4, CharCode = 5,
               Integer = 6, Number = 7;
}

class TExpressionTokenizer {
 public:
  explicit TExpressionTokenizer(void* Owner) : FOwner(Owner) {}
  virtual ~TExpressionTokenizer();
  TExpressionTokenizer(const TExpressionTokenizer&) = delete;
  TExpressionTokenizer& operator=(const TExpressionTokenizer&) = delete;

  // Copies the text (up to its first zero byte); LineOffset is the line of the text's start and
  // ColumnOffset the column of its first character. Call NextToken once before parsing.
  void SetExpression(const std::string& ExpressionBuffer, int32_t LineOffset = 1,
                     int32_t ColumnOffset = 1);
  void ResetScanner();

  char NextToken();
  void SkipBlanks();
  void SkipComments();

  std::string TokenLiteralString() const;
  std::string SaveTokenLiteralString() const;
  std::string TokenAsString() const;
  bool TokenIsSymbol() const;
  bool TokenIsString() const;
  bool CheckTokenSymbol(const std::string& Value) const;
  bool CheckTokenString(const std::string& Value) const;
  bool CheckToken(char Value) const { return FToken == Value; }
  void ErrorIfNotToken(char Value) const;
  void ErrorIfNotSymbol(const std::string& Value) const;
  bool SkipToken(char Value);
  void ErrorIfNotSkipToken(char Value);

  void MarkStatement() { FStatementPtr = FTokenPtr; }
  void MarkExpression() { FExpressionPtr = FTokenPtr; }
  std::string StatementAsString() const;
  std::string ExpressionAsString() const;
  void MarkSaveToken();

  // A new node carrying the text from the saved token to the current one and the saved position.
  TExpToken* GetNewExpToken() const;

  [[noreturn]] void ExpectedTokenError(char ExpectedToken) const;
  [[noreturn]] void ExpectedExpressionError(const std::string& ExpectedExpression,
                                            bool Saved = false) const;
  [[noreturn]] void InvalidExpressionError(bool Saved = false) const;

  std::string GetExpression() const { return FExpression; }
  char GetToken() const { return FToken; }
  int32_t GetCurLine() const { return FCurLine; }
  int32_t GetCurColumn() const;
  int32_t GetCurSaveTokenLine() const { return FCurSaveTokenLine; }
  int32_t GetCurSaveTokenColumn() const;

  void* GetOwner() const { return FOwner; }
  uint16_t GetErrorCode() const { return FErrorCode; }
  void SetErrorCode(uint16_t v) { FErrorCode = v; }
  const std::string& GetErrorDBName() const { return FErrorDBName; }
  void SetErrorDBName(std::string v) { FErrorDBName = std::move(v); }
  const std::string& GetErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(std::string v) { FErrorTableName = std::move(v); }
  const std::string& GetErrorContext() const { return FErrorContext; }
  void SetErrorContext(std::string v) { FErrorContext = std::move(v); }
  void* GetObjectContext() const { return FObjectContext; }
  void SetObjectContext(void* v) { FObjectContext = v; }

 protected:
  static constexpr size_t NoPos = static_cast<size_t>(-1);

  unsigned char At(size_t pos) const {
    return pos < FExpression.size() ? static_cast<unsigned char>(FExpression[pos]) : 0;
  }
  void NextLine();
  [[noreturn]] void RaiseParseError(const std::string& Message, int32_t Line,
                                    int32_t Column) const;

  void* FOwner;
  uint16_t FErrorCode = 0;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
  void* FObjectContext = nullptr;
  int32_t FSize = 0;
  std::string FExpression;  // the parser's own copy; position FExpression.size() is the terminator
  size_t FPtr = 0;
  size_t FTokenPtr = 0;
  size_t FSaveTokenPtr = NoPos;
  char FToken = 0;
  size_t FStringPtr = 0;
  size_t FStatementPtr = NoPos;
  size_t FExpressionPtr = NoPos;
  size_t FLastPtr = NoPos;
  int32_t FCurLine = 0;
  size_t FLinePtr = 0;
  int32_t FCurSaveTokenLine = 0;
  size_t FSaveLinePtr = NoPos;
  int32_t FColumnOffset = 0;
  int32_t FSaveColumnOffset = 0;  // column offset in force when the token was saved
  // Line, line start and column offset of the current token's start.
  int32_t FTokenLine = 0;
  size_t FTokenLinePtr = 0;
  int32_t FTokenColumnOffset = 0;
};

}  // namespace trelsa

// Tokenizer of delimited-text import files: values, field delimiters and line breaks, with the
// position of the current value for the import's errors.
#pragma once

#include <cstdint>
#include <string>

namespace trelsa {

// The caller drives the scan. It calls SetExpression, then NextToken until tkEnd, calling IncLine
// after each line-break token, and reads the value through TokenAsString. Errors carry the current
// line and column.
class TImportParser {
 public:
  // Token kinds; the field delimiter's own code is the delimiter token.
  static constexpr char tkEnd = 0, tkValue = 1, tkSingleQuoted = 3, tkDoubleQuoted = 4,
                        tkLineFeed = 10, tkCarriageReturn = 13;

  explicit TImportParser(void* Owner) : FOwner(Owner) {}
  ~TImportParser();
  // All scan state points into the caller's buffer, so copying is not allowed.
  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  // Scans the caller's zero-terminated buffer in place; the buffer must outlive the scan.
  void SetExpression(const char* ExpressionBuffer);
  // Returns the new FToken. A line break or the field delimiter is returned as its own character
  // code, so tkLineFeed and tkCarriageReturn equal the '\n' and '\r' codes. With the default ','
  // the delimiter token is 44.
  char NextToken();
  void IncLine();
  void SkipBlanks();

  std::string TokenLiteralString() const;
  std::string TokenAsString() const;
  bool CheckTokenSymbol(const std::string& Value) const;
  bool CheckTokenString(const std::string& Value) const;
  bool CheckToken(char Value) const { return FToken == Value; }
  int32_t GetCurColumn() const;

  // Each of these raises through the expression error path and never returns.
  [[noreturn]] void ExpectedTokenError(char ExpectedToken) const;
  [[noreturn]] void ExpectedExpressionError(const std::string& ExpectedExpression) const;
  [[noreturn]] void InvalidExpressionError() const;
  [[noreturn]] void InvalidError(const std::string& InvalidMessage) const;

  void* GetOwner() const { return FOwner; }
  char GetFieldDelimiter() const { return FFieldDelimiter; }
  void SetFieldDelimiter(char v) { FFieldDelimiter = v; }
  uint16_t GetErrorCode() const { return FErrorCode; }
  void SetErrorCode(uint16_t v) { FErrorCode = v; }
  const std::string& GetErrorDBName() const { return FErrorDBName; }
  void SetErrorDBName(std::string v) { FErrorDBName = std::move(v); }
  const std::string& GetErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(std::string v) { FErrorTableName = std::move(v); }
  const std::string& GetErrorContext() const { return FErrorContext; }
  void SetErrorContext(std::string v) { FErrorContext = std::move(v); }
  int32_t GetCurLine() const { return FCurLine; }
  const char* GetTokenPtr() const { return FTokenPtr; }
  char GetToken() const { return FToken; }

 private:
  [[noreturn]] void Raise(const std::string& Message) const;

  void* FOwner;
  // The delimiter can be changed at any time; it affects only the tokens scanned after the change.
  char FFieldDelimiter = ',';
  uint16_t FErrorCode = 0;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
  const char* FExpression = nullptr;
  // FPtr is the scan position. It stands one past the current token, and at a line-break token it
  // stands at the next line's first character.
  const char* FPtr = nullptr;
  // FTokenPtr is the first character of the current token; for a quoted token it is the opening
  // quote.
  const char* FTokenPtr = nullptr;
  char FToken = 0;
  // FStringPtr points one past the closing quote, and is set only for quoted tokens.
  const char* FStringPtr = nullptr;
  int32_t FCurLine = 0;
  // FLinePtr is the start of the current line, which is the base for GetCurColumn.
  const char* FLinePtr = nullptr;
};

}  // namespace trelsa

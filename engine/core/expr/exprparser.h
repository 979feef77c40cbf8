// Grammar of the expression language: eight recursive-descent levels that turn tokens into
// TExpToken trees, the parsing of SQL data type names, and sub-queries through the SQL engine.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/expr/exprtoken.h"
#include "engine/core/expr/exprtokenizer.h"

namespace trelsa {

// What the parser needs from the SQL statement that owns it; the SQL engine implements it. Queries
// are the engine's TDataQuery objects, passed through opaquely.
class IExprStatementHost {
 public:
  virtual ~IExprStatementHost() = default;
  // Appends a "?" node to the statement's constant parameters (the tree owns the node).
  virtual void AddConstantParameter(TExpToken* Node) = 0;
  // Creates a sub-query owned by the statement, registers it with CallingQuery and marks it as a
  // live sub-select.
  virtual void* CreateSubQuery(void* CallingQuery) = 0;
  // Parses the sub-query from the parser's current token (SELECT) up to the token after it.
  virtual void ParseSubQuery(void* SubQuery, void* CallingQuery) = 0;
  virtual std::string GetSubQueryStatementText(void* SubQuery) = 0;
};

// Deepest nesting the parser accepts (levels entered plus operators chained): trees stay well
// inside what the tree routines and the packed form accept.
constexpr int MaxParseDepth = MaxExpressionDepth / 2;

class TExpressionParser : public TExpressionTokenizer {
 public:
  explicit TExpressionParser(void* Owner) : TExpressionTokenizer(Owner) {}

  // Set by an owning SQL statement; without one, "?" is not recorded and sub-selects are refused.
  void SetStatementHost(IExprStatementHost* Host) { FStatementHost = Host; }
  IExprStatementHost* GetStatementHost() const { return FStatementHost; }

  // Each parses one level from the current token and returns the tree (the caller owns it);
  // they stop at the first token that cannot continue the expression.
  TExpToken* ParseExpression1(TParseOptions ParseOptions);
  TExpToken* ParseExpression2(TParseOptions ParseOptions);
  TExpToken* ParseExpression3(TParseOptions ParseOptions);
  TExpToken* ParseExpression4(TParseOptions ParseOptions);
  TExpToken* ParseExpression5(TParseOptions ParseOptions);
  TExpToken* ParseExpression6(TParseOptions ParseOptions);
  TExpToken* ParseExpression7(TParseOptions ParseOptions);
  TExpToken* ParseExpression8(TParseOptions ParseOptions);

  bool ParseDataTypeExpression(TExpToken* FieldToken, TParseOptions ParseOptions,
                               bool IgnoreMissing);

 private:
  friend class TParseDepth;
  TExpToken* NewNode(TExpTokenType Type, TExpOperator Operator);
  void RejectAllFieldsOperand(const TExpToken* Left) const;
  void Deeper();
  TExpToken* ParseFieldName(TParseOptions Options);
  TExpToken* ParseIdentifier(TParseOptions Options);
  TExpToken* ParseFunction(const std::string& UpperName, TParseOptions Options);
  TExpToken* ParseCase(TParseOptions Options);
  TExpToken* ParseCustomFunction(TParseOptions Options, bool& Found);
  void ParseInList(TExpToken* Node, TParseOptions Options);
  void SkipSeparator(const char* Keyword, const char* ErrorText);

  IExprStatementHost* FStatementHost = nullptr;
  int FDepth = 0;
};

TExpOperator AggregateOperator(const std::string& Name);

}  // namespace trelsa

// Fuzz entry point of the SQL parser.
#include "tests/engine/sql/sqlfuzz.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/foundation/engineerror.h"
#include "engine/sql/query.h"
#include "engine/sql/statement.h"

namespace sqlfuzz {

using namespace trelsa;

namespace {

// Prints the broken property and aborts instead of returning an error, so a failed property shows
// as a crash both under the fuzzer and in the corpus test, and FuzzSqlText itself only ever
// returns 0.
void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "SQL fuzz property broken: %s\n", what);
    abort();
  }
}

// Frees the statement however the parse ends.
struct TStatementGuard {
  // Owned pointer from TQueryStatement::Create, freed when the guard leaves scope, including when
  // an exception other than the engine error escapes.
  TQueryStatement* Statement;
  ~TStatementGuard() { TQueryStatement::Free(Statement); }
};

}  // namespace

int FuzzSqlText(TDataDirectory* directory, const uint8_t* data, size_t size) {
  // Built from the pointer and the size, so zero bytes inside the input stay part of the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  TStatementGuard guard{TQueryStatement::Create(directory)};
  TQueryStatement& statement = *guard.Statement;
  try {
    statement.ParseStatement(text, 1, 1);
  } catch (const ETRELSAEngineError& e) {
    // On a failed parse, the parse error code is the only one accepted, and the statement must be
    // left with no kind and no constant parameters.
    Require(e.ErrorCode() == TRELSA_SQLPARSE, "a parse fails with the parse error only");
    Require(statement.GetStatementType() == skNone, "a failed parse leaves no statement kind");
    Require(statement.GetConstantParameters().empty(), "a failed parse leaves no parameters");
    return 0;
  }
  // Kept to compare with the kind the second parse gives.
  const uint8_t kind = statement.GetStatementType();
  Require(kind >= skSelect && kind <= skCommit, "a parsed statement has a kind with a grammar");
  Require(StatementTypeName(kind) != "UNKNOWN", "a parsed kind has a name");
  const TDataQuery& query = *statement.GetDataQuery();
  if (query.FUsingParentheses) return 0;  // its kept text starts after the "("
  // A copy, so the text stays fixed while the same statement object parses it again below.
  const std::string kept = query.FStatementText;
  // Also taken before the second parse, for the comparison after it.
  const size_t parameters = statement.GetConstantParameters().size();
  try {
    statement.ParseStatement(kept, 1, 1);
  } catch (const ETRELSAEngineError&) {
    // Any engine error from parsing the kept text is itself a broken property.
    Require(false, "the kept statement text parses again");
  }
  Require(statement.GetStatementType() == kind, "the kept text gives the same kind");
  Require(statement.GetConstantParameters().size() == parameters, "the kept text gives the same parameters");
  return 0;
}

}  // namespace sqlfuzz

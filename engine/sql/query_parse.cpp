// The parser entry: the statement kind from its leading keywords, the error context, and the small
// clause helpers that every statement grammar uses.
#include <charconv>

#include "engine/core/expr/evaluator.h"
#include "engine/core/expr/exprverifier.h"
#include "engine/foundation/charcase.h"
#include "engine/foundation/engine.h"
#include "engine/sql/query.h"
#include "engine/sql/statement.h"

namespace trelsa {

namespace {

// The parser's object context (the query that new nodes belong to) and the error contexts of
// parser and verifier, put back after a nested query: also when it fails.
class TNestedQueryScope {
 public:
  // Saves the parser's object context and both error contexts before anything changes them. Only
  // the object context is switched here; the nested query's ParseQueryBody then overwrites both
  // error contexts with its own statement name, so these saved copies are what the outer query
  // gets back.
  TNestedQueryScope(TSQLParser& parser, TExpressionVerifier& verifier, TDataQuery* nested)
      : FParser(parser), FVerifier(verifier), FObject(parser.GetObjectContext()),
        FParserContext(parser.GetErrorContext()), FVerifierContext(verifier.GetErrorContext()) {
    parser.SetObjectContext(nested);
  }
  // Runs when the nested parse returns or unwinds. The outer query's later messages then name the
  // outer statement again, and its new nodes go back to the outer query.
  ~TNestedQueryScope() {
    FParser.SetObjectContext(FObject);
    FParser.SetErrorContext(FParserContext);
    FVerifier.SetErrorContext(FVerifierContext);
  }
  // Copying is refused because each copy's destructor would restore the contexts again.
  TNestedQueryScope(const TNestedQueryScope&) = delete;
  TNestedQueryScope& operator=(const TNestedQueryScope&) = delete;

 private:
  TSQLParser& FParser;
  TExpressionVerifier& FVerifier;
  void* FObject;
  std::string FParserContext;
  std::string FVerifierContext;
};

// The keyword pairs after which TABLE is required, and their kinds.
struct TTableKeyword {
  const char* Keyword;
  uint8_t Kind;
};
// Each keyword here must be followed by TABLE. CREATE, DROP, RENAME and START are tested before
// this table because their second word picks the kind or is not TABLE.
constexpr TTableKeyword kTableStatements[] = {
    {"ALTER", skAlterTable},   {"EMPTY", skEmptyTable},   {"OPTIMIZE", skOptimizeTable},
    {"EXPORT", skExportTable}, {"IMPORT", skImportTable}, {"VERIFY", skVerifyTable},
    {"REPAIR", skRepairTable}, {"UPGRADE", skUpgradeTable},
};

}  // namespace

// The entry for a statement, or for a query called from another, before any opening parenthesis
// has been read.
void TDataQuery::ParseQuery(TDataQuery* callingQuery) { ParseQueryBody(callingQuery, false); }

void TDataQuery::ParseQueryBody(TDataQuery* callingQuery, bool parenthesisRead) {
  // A query that is already open is not parsed again, and its tree and parent stay as they are.
  if (FIsOpen) return;
  FParentQuery = callingQuery;
  TSQLParser& parser = Parser();
  // A leading "(" is taken here so that the parenthesised form is handled in one place, and that
  // form may only be a SELECT.
  if (!parenthesisRead && parser.CheckToken('(')) {
    parser.NextToken();
    parenthesisRead = true;
  }
  // This query's own start: the scanner's statement mark is shared with every nested query.
  const size_t start = parser.GetTokenStart();
  parser.MarkStatement();
  parser.MarkExpression();
  if (parenthesisRead) {
    FUsingParentheses = true;
    if (!parser.CheckTokenSymbol("SELECT")) parser.ExpectedExpressionError("SELECT");
    FQueryType = skSelect;
  } else if (parser.CheckTokenSymbol("SELECT")) {
    FQueryType = skSelect;
  } else if (parser.CheckTokenSymbol("INSERT")) {
    FQueryType = skInsert;
  } else if (parser.CheckTokenSymbol("UPDATE")) {
    FQueryType = skUpdate;
  } else if (parser.CheckTokenSymbol("DELETE")) {
    FQueryType = skDelete;
  } else if (parser.CheckTokenSymbol("CREATE")) {
    // CREATE is consumed here so its second word can pick the kind. That second word stays current
    // and is consumed by the shared NextToken below.
    parser.NextToken();
    if (parser.CheckTokenSymbol("TABLE")) {
      FQueryType = skCreateTable;
    } else if (parser.CheckTokenSymbol("INDEX")) {
      FQueryType = skCreateIndex;
    } else if (parser.CheckTokenSymbol("UNIQUE")) {
      FQueryType = skCreateIndex;
      FUniqueIndex = true;
    } else if (parser.CheckTokenSymbol("NOCASE")) {
      FQueryType = skCreateIndex;
      FNoCaseIndex = true;
    } else {
      parser.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE");
    }
  } else if (parser.CheckTokenSymbol("DROP")) {
    parser.NextToken();
    if (parser.CheckTokenSymbol("TABLE"))
      FQueryType = skDropTable;
    else if (parser.CheckTokenSymbol("INDEX"))
      FQueryType = skDropIndex;
    else
      parser.ExpectedExpressionError("TABLE or INDEX");
  } else if (parser.CheckTokenSymbol("RENAME")) {
    parser.NextToken();
    parser.ErrorIfNotSymbol("TABLE");
    FQueryType = skRenameTable;
  } else if (parser.CheckTokenSymbol("START")) {
    parser.NextToken();
    parser.ErrorIfNotSymbol("TRANSACTION");
    FQueryType = skStartTransaction;
  } else if (parser.CheckTokenSymbol("ROLLBACK")) {
    FQueryType = skRollback;
  } else if (parser.CheckTokenSymbol("COMMIT")) {
    FQueryType = skCommit;
  } else {
    // None of the fixed keywords matched, so the kind comes from the table-keyword list; TABLE is
    // then left current for the shared NextToken.
    bool found = false;
    for (const TTableKeyword& k : kTableStatements) {
      if (!parser.CheckTokenSymbol(k.Keyword)) continue;
      parser.NextToken();
      parser.ErrorIfNotSymbol("TABLE");
      FQueryType = k.Kind;
      found = true;
      break;
    }
    if (!found)
      parser.ExpectedExpressionError(
          "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
          "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT");
  }
  // Consumes the last keyword of whichever branch matched. For "CREATE UNIQUE NOCASE INDEX" the
  // current token afterwards is NOCASE, and ParseCreateIndex reads that flag and then requires
  // INDEX.
  parser.NextToken();
  // The context names the statement by its leading keywords as written (CREATE UNIQUE for a
  // unique index: the kind is settled after UNIQUE).
  const std::string context = AnsiUpperCase(parser.ExpressionAsString()) + " SQL statement";
  parser.SetErrorContext(context);
  Verifier().SetErrorContext(context);

  // The default branch covers DROP TABLE, DROP INDEX, RENAME TABLE and the table-keyword kinds
  // other than ALTER, all of which take one table name.
  switch (FQueryType) {
    case skSelect: ParseSelect(); break;
    case skInsert: ParseInsert(); break;
    case skUpdate: ParseUpdate(); break;
    case skDelete: ParseDelete(); break;
    case skCreateTable: ParseCreateTable(); break;
    case skAlterTable: ParseAlterTable(); break;
    case skCreateIndex: ParseCreateIndex(); break;
    case skStartTransaction: ParseStartTransaction(); break;
    case skRollback: ParseRollback(); break;
    case skCommit: ParseCommit(); break;
    default: ParseOneTableStatement(); break;
  }
  // Text from this query's own first token to the current one. A nested query therefore records
  // only its own part, while the outer query's text includes the nested part.
  FStatementText = parser.TextFrom(start);
}

void TDataQuery::ParseNestedQuery(TDataQuery* nested, bool parenthesisRead) {
  // Built before the nested parse so the outer contexts come back even if ParseQueryBody leaves
  // early.
  TNestedQueryScope scope(Parser(), Verifier(), nested);
  nested->ParseQueryBody(this, parenthesisRead);
}

// ---- Clause helpers ----

bool TDataQuery::SkipSymbol(const char* keyword) {
  // Consumes the keyword only when it is current; the result tells the caller whether it was
  // there.
  if (!Parser().CheckTokenSymbol(keyword)) return false;
  Parser().NextToken();
  return true;
}

void TDataQuery::RequireSymbol(const char* keyword) {
  // Reports the keyword as expected when it is not current; otherwise it is consumed.
  Parser().ErrorIfNotSymbol(keyword);
  Parser().NextToken();
}

bool TDataQuery::TokenIsOneOf(std::initializer_list<const char*> keywords) const {
  // Only looks at the current token; nothing is consumed, so the caller still has to take the
  // matched word.
  for (const char* k : keywords)
    if (Parser().CheckTokenSymbol(k)) return true;
  return false;
}

// Reads "name" or "database\name"; both parts must be symbols. When a mark is given, it records
// where the name started, and its literal grows by the second part so later errors can quote the
// whole name.
std::string TDataQuery::ParseTableName(TTokenMark* mark) {
  TSQLParser& parser = Parser();
  if (mark != nullptr) *mark = parser.MarkCurrentToken();
  if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("table name");
  std::string name = parser.TokenAsString();
  parser.NextToken();
  if (parser.CheckToken('\\')) {
    parser.NextToken();
    if (!parser.TokenIsSymbol()) parser.ExpectedExpressionError("table name");
    // The database part and the table: "/" is the engine's path delimiter.
    name += "/" + parser.TokenAsString();
    if (mark != nullptr) mark->Literal += "\\" + parser.TokenLiteralString();
    parser.NextToken();
  }
  return name;
}

void TDataQuery::ParseStatementEnd() {
  TSQLParser& parser = Parser();
  // A single ";" or the end of the input ends a statement; anything else left over is reported.
  if (parser.SkipToken(';')) return;
  if (parser.GetToken() == tk::End) return;
  parser.ExpectedExpressionError("end of statement");
}

void TDataQuery::SkipOpenParentheses(int& count) {
  while (Parser().SkipToken('(')) ++count;
}

void TDataQuery::ParseIfExists() {
  // IF is optional; once IF is seen, EXISTS is required.
  if (!SkipSymbol("IF")) return;
  RequireSymbol("EXISTS");
  FOnlyIfExists = true;
}

void TDataQuery::ParseIfNotExists() {
  if (!SkipSymbol("IF")) return;
  RequireSymbol("NOT");
  RequireSymbol("EXISTS");
  FOnlyIfNotExists = true;
}

// Reads one integer literal in [minimum, maximum]. With 0..255, "300" parses but fails the maximum
// test, and a literal too long for 64 bits fails from_chars with an out-of-range error; both are
// reported rather than kept in part.
int64_t TDataQuery::ParseIntegerToken(int64_t minimum, int64_t maximum) {
  TSQLParser& parser = Parser();
  if (parser.GetToken() != tk::Integer) parser.ExpectedExpressionError("Integer");
  const std::string text = parser.TokenLiteralString();
  int64_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value that does not fit where it goes is refused, never cut.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value < minimum || value > maximum)
    parser.ExpectedExpressionError("Integer");
  parser.NextToken();
  return value;
}

std::string TDataQuery::EvaluateConstantText(TExpToken* tree) {
  TExpressionVerifier& verifier = Verifier();
  // Any column reference makes the text non-constant, so it is reported as expecting a constant.
  if (TExpToken* field = FindFirstFieldToken(tree)) verifier.ExpectedTokenTypesError(field, ExpTokenTypeBit(etCONST));
  // No field callback is set, so verification cannot resolve a column even if one slipped through.
  verifier.SetFieldCallback(nullptr, nullptr);
  verifier.VerifyExpression(tree, false, false);
  verifier.CheckStringTypes(tree, false);
  EvaluateExpression(tree, nullptr, nullptr, nullptr, static_cast<uint32_t>(FLocaleID));
  // A null or value-less result gives an empty string, so a NULL constant and '' cannot be told
  // apart by callers.
  if (tree->GetIsNull() || tree->Value() == nullptr) return std::string();
  return tree->StringValue();
}

}  // namespace trelsa

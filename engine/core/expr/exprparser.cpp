// Recursive-descent grammar of filter and SQL expressions.
#include "engine/core/expr/exprparser.h"

#include <charconv>
#include <cstring>
#include <unordered_map>

#include "engine/core/expr/exprengine.h"
#include "engine/core/files/tabledefs.h"
#include "engine/foundation/charcase.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

// Clears pmAllowAllFields. Operands, arguments and parenthesized parts are parsed with this, so
// "*" is accepted only where the caller's own options allow it directly.
constexpr TParseOptions NoAllFields(TParseOptions o) {
  return static_cast<TParseOptions>(o & ~pmAllowAllFields);
}

// How a built-in function's arguments are written; ParseFunction chooses its parsing by this form.
// For example, ffKeywordPair reads two arguments split by the row's keyword or a comma.
enum TFuncForm {
  ffAggregate, ffOne, ffKeywordPair, ffSubstring, ffReplace, ffCast, ffTrim, ffAllTrim,
  ffExtract, ffRound, ffCommaPair, ffPower, ffPI, ffRand, ffIf, ffIfNull, ffNullIf, ffCase,
  ffCoalesce, ffTextSearch, ffTable, ffNiladic,
};

// One row of the function table. Type and Size preset the node's result, and Keyword and ErrorText
// are used only by ffKeywordPair.
struct TFuncEntry {
  TFuncForm Form;
  TExpOperator Operator;
  uint8_t Type;             // preset result type, 0 for none
  int32_t Size;             // preset size, 0 for none
  const char* Keyword;      // separator keyword of ffKeywordPair
  const char* ErrorText;    // its error text
};

// Keyed by upper-case name, since ParseIdentifier upper-cases the token before the lookup.
// Synonyms such as LCASE and LOWER share one operator. The table is built once, on first use.
const std::unordered_map<std::string, TFuncEntry>& FunctionTable() {
  using namespace ftype;
  static const std::unordered_map<std::string, TFuncEntry> table = {
      {"SUM", {ffAggregate, eoSUM, 0, 0, nullptr, nullptr}},
      {"RUNSUM", {ffAggregate, eoRUNSUM, 0, 0, nullptr, nullptr}},
      {"AVG", {ffAggregate, eoAVG, 0, 0, nullptr, nullptr}},
      {"STDDEV", {ffAggregate, eoSTDDEV, 0, 0, nullptr, nullptr}},
      {"MIN", {ffAggregate, eoMIN, 0, 0, nullptr, nullptr}},
      {"MAX", {ffAggregate, eoMAX, 0, 0, nullptr, nullptr}},
      {"COUNT", {ffAggregate, eoCOUNT, 0, 0, nullptr, nullptr}},
      {"LIST", {ffAggregate, eoLIST, 0, 0, nullptr, nullptr}},
      {"LOWER", {ffOne, eoLOWER, String, 0, nullptr, nullptr}},
      {"LCASE", {ffOne, eoLOWER, String, 0, nullptr, nullptr}},
      {"UPPER", {ffOne, eoUPPER, String, 0, nullptr, nullptr}},
      {"UCASE", {ffOne, eoUPPER, String, 0, nullptr, nullptr}},
      {"LEFT", {ffKeywordPair, eoLEFT, String, 0, "FOR", "FOR or ,"}},
      {"RIGHT", {ffKeywordPair, eoRIGHT, String, 0, "FOR", "FOR or ,"}},
      {"REPEAT", {ffKeywordPair, eoREPEAT, String, 0, "FOR", "FOR or ,"}},
      {"CONCAT", {ffKeywordPair, eoCONCAT, String, 0, "WITH", "WITH or ,"}},
      {"LENGTH", {ffOne, eoLENGTH, Integer, 4, nullptr, nullptr}},
      {"SUBSTRING", {ffSubstring, eoSUBSTRING, String, 0, nullptr, nullptr}},
      {"REPLACE", {ffReplace, eoREPLACE, String, 0, nullptr, nullptr}},
      {"POS", {ffKeywordPair, eoPOS, Integer, 4, "IN", "IN or ,"}},
      {"POSITION", {ffKeywordPair, eoPOS, Integer, 4, "IN", "IN or ,"}},
      {"OCCURS", {ffKeywordPair, eoOCCURS, Integer, 4, "IN", "IN or ,"}},
      {"CAST", {ffCast, eoCAST, 0, 0, nullptr, nullptr}},
      {"TRIM", {ffTrim, eoTRIMBOTH, String, 0, nullptr, nullptr}},
      {"ALLTRIM", {ffAllTrim, eoTRIMBOTH, String, 0, nullptr, nullptr}},
      {"LTRIM", {ffAllTrim, eoTRIMLEADING, String, 0, nullptr, nullptr}},
      {"RTRIM", {ffAllTrim, eoTRIMTRAILING, String, 0, nullptr, nullptr}},
      {"EXTRACT", {ffExtract, eoEXTRACTYEAR, Integer, 4, nullptr, nullptr}},
      {"YEARSFROMMSECS", {ffOne, eoMSECSYEARS, Integer, 4, nullptr, nullptr}},
      {"DAYSFROMMSECS", {ffOne, eoMSECSDAYS, Integer, 4, nullptr, nullptr}},
      {"HOURSFROMMSECS", {ffOne, eoMSECSHOURS, Integer, 4, nullptr, nullptr}},
      {"MINSFROMMSECS", {ffOne, eoMSECSMINS, Integer, 4, nullptr, nullptr}},
      {"SECSFROMMSECS", {ffOne, eoMSECSSECS, Integer, 4, nullptr, nullptr}},
      {"MSECSFROMMSECS", {ffOne, eoMSECSMSECS, Integer, 4, nullptr, nullptr}},
      {"ABS", {ffOne, eoABS, 0, 0, nullptr, nullptr}},
      {"ROUND", {ffRound, eoROUND, 0, 0, nullptr, nullptr}},
      {"MOD", {ffCommaPair, eoMOD, 0, 0, nullptr, nullptr}},
      {"ACOS", {ffOne, eoACOS, Float, 8, nullptr, nullptr}},
      {"ASIN", {ffOne, eoASIN, Float, 8, nullptr, nullptr}},
      {"ATAN", {ffOne, eoATAN, Float, 8, nullptr, nullptr}},
      {"COS", {ffOne, eoCOS, Float, 8, nullptr, nullptr}},
      {"COT", {ffOne, eoCOT, Float, 8, nullptr, nullptr}},
      {"DEGREES", {ffOne, eoDEGREES, Float, 8, nullptr, nullptr}},
      {"EXP", {ffOne, eoEXP, Float, 8, nullptr, nullptr}},
      {"LOG", {ffOne, eoLOG, Float, 8, nullptr, nullptr}},
      {"LOG10", {ffOne, eoLOG10, Float, 8, nullptr, nullptr}},
      {"RADIANS", {ffOne, eoRADIANS, Float, 8, nullptr, nullptr}},
      {"SIN", {ffOne, eoSIN, Float, 8, nullptr, nullptr}},
      {"SQRT", {ffOne, eoSQRT, Float, 8, nullptr, nullptr}},
      {"TAN", {ffOne, eoTAN, Float, 8, nullptr, nullptr}},
      {"ATAN2", {ffCommaPair, eoATAN2, Float, 8, nullptr, nullptr}},
      {"CEILING", {ffOne, eoCEILING, LargeInt, 8, nullptr, nullptr}},
      {"CEIL", {ffOne, eoCEILING, LargeInt, 8, nullptr, nullptr}},
      {"FLOOR", {ffOne, eoFLOOR, LargeInt, 8, nullptr, nullptr}},
      {"PI", {ffPI, eoPI, Float, 8, nullptr, nullptr}},
      {"POWER", {ffPower, eoPOWER, Float, 8, nullptr, nullptr}},
      {"RAND", {ffRand, eoRAND, Float, 8, nullptr, nullptr}},
      {"SIGN", {ffOne, eoSIGN, Integer, 4, nullptr, nullptr}},
      {"TRUNCATE", {ffRound, eoTRUNCATE, 0, 0, nullptr, nullptr}},
      {"TRUNC", {ffRound, eoTRUNCATE, 0, 0, nullptr, nullptr}},
      {"IF", {ffIf, eoIF, 0, 0, nullptr, nullptr}},
      {"IFNULL", {ffIfNull, eoIFNULL, 0, 0, nullptr, nullptr}},
      {"NULLIF", {ffNullIf, eoNULLIF, 0, 0, nullptr, nullptr}},
      {"CASE", {ffCase, eoCASE, 0, 0, nullptr, nullptr}},
      {"COALESCE", {ffCoalesce, eoCOALESCE, 0, 0, nullptr, nullptr}},
      {"TEXTSEARCH", {ffTextSearch, eoTEXTSEARCH, Boolean, 0, nullptr, nullptr}},
      {"TEXTOCCURS", {ffTextSearch, eoTEXTOCCURS, Word, 0, nullptr, nullptr}},
      {"LASTAUTOINC", {ffTable, eoLASTAUTOINC, Integer, 4, nullptr, nullptr}},
      {"IDENT_CURRENT", {ffTable, eoIDENTCURRENT, Integer, 4, nullptr, nullptr}},
      {"CURRENT_DATE", {ffNiladic, eoCURDATE, Date, 4, nullptr, nullptr}},
      {"CURRENT_TIME", {ffNiladic, eoCURTIME, Time, 4, nullptr, nullptr}},
      {"CURRENT_TIMESTAMP", {ffNiladic, eoCURTIMESTAMP, TimeStamp, 8, nullptr, nullptr}},
      {"CURRENT_GUID", {ffNiladic, eoCURGUID, String, 39, nullptr, nullptr}},
  };
  return table;
}

// How an SQL type name sets a node's type, and what may follow the name: nothing, IDENTITY, an
// optional "(precision, scale)" or a required "(length)".
struct TTypeName {
  uint8_t Type;
  int SubType;  // -1: left as it is
  enum { None, Identity, PrecisionScale, Length } Size;
};

// Upper-case type names for ParseDataTypeExpression. For example, CHAR gives String with the
// FixedChar sub-type and requires a length.
const std::unordered_map<std::string, TTypeName>& TypeNames() {
  using namespace ftype;
  static const std::unordered_map<std::string, TTypeName> table = {
      {"SMALLINT", {SmallInt, -1, TTypeName::None}},
      {"WORD", {Word, -1, TTypeName::None}},
      {"INTEGER", {Integer, -1, TTypeName::Identity}},
      {"INT", {Integer, -1, TTypeName::Identity}},
      {"LARGEINT", {LargeInt, -1, TTypeName::None}},
      {"AUTOINC", {Integer, fsub::AutoInc, TTypeName::None}},
      {"DECIMAL", {BCD, -1, TTypeName::PrecisionScale}},
      {"NUMERIC", {BCD, -1, TTypeName::PrecisionScale}},
      {"FLOAT", {Float, -1, TTypeName::PrecisionScale}},
      {"MONEY", {Float, fsub::Money, TTypeName::None}},
      {"CHARACTER", {String, fsub::FixedChar, TTypeName::Length}},
      {"CHAR", {String, fsub::FixedChar, TTypeName::Length}},
      {"VARCHAR", {String, fsub::Plain, TTypeName::Length}},
      {"WIDECHAR", {String, fsub::Wide, TTypeName::Length}},
      {"GUID", {String, fsub::GUID, TTypeName::None}},
      {"BYTES", {Bytes, -1, TTypeName::Length}},
      {"BINARY", {Bytes, -1, TTypeName::Length}},
      {"VARBYTES", {VarBytes, -1, TTypeName::Length}},
      {"VARBINARY", {VarBytes, -1, TTypeName::Length}},
      {"DATE", {Date, -1, TTypeName::None}},
      {"TIME", {Time, -1, TTypeName::None}},
      {"TIMESTAMP", {TimeStamp, -1, TTypeName::None}},
      {"BOOLEAN", {Boolean, -1, TTypeName::None}},
      {"BOOL", {Boolean, -1, TTypeName::None}},
      {"BIT", {Boolean, -1, TTypeName::None}},
      {"BLOB", {Blob, fsub::Plain, TTypeName::None}},
      {"LONGVARBINARY", {Blob, fsub::Plain, TTypeName::None}},
      {"LONGVARCHAR", {Blob, fsub::Memo, TTypeName::None}},
      {"MEMO", {Blob, fsub::Memo, TTypeName::None}},
      {"GRAPHIC", {Blob, fsub::Graphic, TTypeName::None}},
  };
  return table;
}

// Index i is added to eoEXTRACTYEAR to choose the operator, so this order must match the order of
// the extract operators.
const char* const ExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                    "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

// Drops bytes 0 to 32, that is blanks and control characters, from both ends; a name made only of
// such bytes becomes empty.
std::string TrimControls(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// Sets type and size and copies exactly size bytes from value, so value must be at least that
// large. Integer, boolean and float constants all use it.
void SetIntValue(TExpToken* t, uint8_t type, int32_t size, const void* value) {
  t->SetDataType(type);
  t->SetDataSize(size);
  std::memcpy(t->Value(), value, static_cast<size_t>(size));
}

}  // namespace

// Counts the nesting of the parse: every level entered, plus every operator chained at a level.
class TParseDepth {
 public:
  // Saves the depth on entry and counts one level. The destructor restores the saved value, which
  // also undoes every Deeper call made by the operator loops at this level, so sibling
  // subexpressions do not add up.
  explicit TParseDepth(TExpressionParser* p) : FParser(p), FSaved(p->FDepth) { p->Deeper(); }
  ~TParseDepth() { FParser->FDepth = FSaved; }

 private:
  TExpressionParser* FParser;
  int FSaved;
};

// Each chained operator puts the left operand one level deeper: "a+b+c+d" builds ((a+b)+c)+d. The
// loops therefore call this too, and past MaxParseDepth the expression is refused, keeping the
// tree's depth bounded.
void TExpressionParser::Deeper() {
  if (++FDepth > MaxParseDepth) InvalidExpressionError(false);
}

// Case-insensitive lookup of the aggregate names; any other name gives eoNOTDEFINED. It lists the
// same eight names as the ffAggregate rows of the function table.
TExpOperator AggregateOperator(const std::string& Name) {
  static const std::pair<const char*, TExpOperator> names[] = {
      {"SUM", eoSUM}, {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG},     {"STDDEV", eoSTDDEV},
      {"MIN", eoMIN}, {"MAX", eoMAX},       {"COUNT", eoCOUNT}, {"LIST", eoLIST}};
  for (const auto& [n, op] : names)
    if (CompareTextNoCase(Name, n) == 0) return op;
  return eoNOTDEFINED;
}

TExpToken* TExpressionParser::NewNode(TExpTokenType Type, TExpOperator Operator) {
  TExpToken* node = GetNewExpToken();
  node->SetTokenType(Type);
  node->SetTokenOperator(Operator);
  return node;
}

// A bare "*" field may not be an operand. "* OR x", "* = 1" and "* + 1" are all refused here,
// before the operator node is built.
void TExpressionParser::RejectAllFieldsOperand(const TExpToken* Left) const {
  if (Left && Left->GetTokenType() == etFIELD && Left->GetFieldName() == "*")
    InvalidExpressionError(true);
}

// Lowest precedence, OR. The loop builds a left-deep chain, so "a OR b OR c" gives (a OR b) OR c.
// Only the first operand keeps the caller's options; the right operands are parsed without "*".
TExpToken* TExpressionParser::ParseExpression1(TParseOptions Options) {
  TParseDepth depth(this);
  TExpTokenTree left(ParseExpression2(Options));
  while (CheckTokenSymbol("OR")) {
    Deeper();
    RejectAllFieldsOperand(left.get());
    MarkSaveToken();
    TExpTokenTree node(NewNode(etBINARY, eoOR));
    node->SetDataType(ftype::Boolean);
    NextToken();
    node->SetLeftExpToken(left.release());
    node->SetRightExpToken(ParseExpression2(NoAllFields(Options)));
    left = std::move(node);
  }
  return left.release();
}

// AND binds tighter than OR because each OR operand is parsed here: "a OR b AND c" gives a OR (b
// AND c).
TExpToken* TExpressionParser::ParseExpression2(TParseOptions Options) {
  TParseDepth depth(this);
  TExpTokenTree left(ParseExpression3(Options));
  while (CheckTokenSymbol("AND")) {
    Deeper();
    RejectAllFieldsOperand(left.get());
    MarkSaveToken();
    TExpTokenTree node(NewNode(etBINARY, eoAND));
    node->SetDataType(ftype::Boolean);
    NextToken();
    node->SetLeftExpToken(left.release());
    node->SetRightExpToken(ParseExpression3(NoAllFields(Options)));
    left = std::move(node);
  }
  return left.release();
}

// A single NOT covers a whole comparison, since its operand is parsed at the comparison level:
// "NOT a = b" gives NOT (a = b).
TExpToken* TExpressionParser::ParseExpression3(TParseOptions Options) {
  TParseDepth depth(this);
  if (!CheckTokenSymbol("NOT")) return ParseExpression4(Options);
  MarkSaveToken();
  TExpTokenTree node(NewNode(etUNARY, eoNOT));
  node->SetDataType(ftype::Boolean);
  NextToken();
  node->SetLeftExpToken(ParseExpression4(NoAllFields(Options)));
  return node.release();
}

// Reads the parenthesized right side of IN. Argument 0 already holds the tested value; a
// sub-select goes in argument 1, and list items go in 1, 2, 3 and so on.
void TExpressionParser::ParseInList(TExpToken* Node, TParseOptions Options) {
  ErrorIfNotSkipToken('(');
  if (CheckTokenSymbol("SELECT")) {
    // A sub-select needs both the option and a statement host to create and parse it.
    if (!(Options & pmAllowSubSelects) || !FStatementHost) InvalidExpressionError(false);
    MarkSaveToken();
    // eoIN becomes eoSUBIN and eoNOTIN becomes eoNOTSUBIN, which tells a sub-select apart from a
    // value list.
    Node->SetTokenOperator(Node->GetTokenOperator() == eoNOTIN ? eoNOTSUBIN : eoSUBIN);
    TExpTokenTree sub(NewNode(etFIELD, eoFIELD));
    // The object context points at the sub-query while it is parsed. It is restored both on
    // success and on a raise, so nodes made afterwards belong to the calling statement again.
    void* calling = GetObjectContext();
    void* subQuery = FStatementHost->CreateSubQuery(calling);
    sub->SetSourceObject(subQuery);
    SetObjectContext(subQuery);
    try {
      FStatementHost->ParseSubQuery(subQuery, calling);
    } catch (...) {
      SetObjectContext(calling);
      throw;
    }
    SetObjectContext(calling);
    // The sub-select is represented by a field node whose literal is the sub-query's statement
    // text.
    sub->SetTokenLiteral(FStatementHost->GetSubQueryStatementText(subQuery));
    Node->SetArgumentExpToken(1, sub.release());
  } else {
    Node->SetArgumentExpToken(1, ParseExpression5(NoAllFields(Options)));
    // The list's items are arguments side by side, not a chain: however many there are, the tree
    // grows no deeper.
    while (SkipToken(',')) {
      Node->SetArgumentExpToken(Node->ArgumentCount(), ParseExpression5(NoAllFields(Options)));
    }
  }
  ErrorIfNotSkipToken(')');
}

// Takes at most one comparison or predicate. After "a = b", a following "=" is not consumed here
// and is left to the caller.
TExpToken* TExpressionParser::ParseExpression4(TParseOptions Options) {
  TParseDepth depth(this);
  TExpTokenTree left(ParseExpression5(Options));
  TParseOptions argOptions = NoAllFields(Options);
  auto comparison = [&](TExpOperator op) {
    RejectAllFieldsOperand(left.get());
    MarkSaveToken();
    TExpTokenTree node(NewNode(etBINARY, op));
    node->SetDataType(ftype::Boolean);
    NextToken();
    // Two-character operators are two tokens; the literal covers both.
    if (op == eoLT && (CheckToken('>') || CheckToken('='))) {
      // "<>" and "><" both become eoNE, "<=" becomes eoLE and ">=" becomes eoGE; "=<" is not
      // combined.
      node->SetTokenOperator(CheckToken('>') ? eoNE : eoLE);
      node->SetTokenLiteral(SaveTokenLiteralString());
      NextToken();
    } else if (op == eoGT && (CheckToken('<') || CheckToken('='))) {
      node->SetTokenOperator(CheckToken('<') ? eoNE : eoGE);
      node->SetTokenLiteral(SaveTokenLiteralString());
      NextToken();
    }
    node->SetLeftExpToken(left.release());
    node->SetRightExpToken(ParseExpression5(argOptions));
    left = std::move(node);
  };
  if (CheckToken('=')) {
    comparison(eoEQ);
  } else if (CheckToken('<')) {
    comparison(eoLT);
  } else if (CheckToken('>')) {
    comparison(eoGT);
  } else if (CheckTokenSymbol("NOT") || CheckTokenSymbol("LIKE") ||
             CheckTokenSymbol("BETWEEN") || CheckTokenSymbol("IN")) {
    RejectAllFieldsOperand(left.get());
    MarkSaveToken();
    // NOT at this point must start NOT LIKE, NOT BETWEEN or NOT IN; otherwise an expression is
    // reported as expected.
    bool negated = CheckTokenSymbol("NOT");
    if (negated) {
      NextToken();
      if (!CheckTokenSymbol("LIKE") && !CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("IN"))
        ExpectedExpressionError("expression");
    }
    // LIKE, BETWEEN and IN are refused unless the options allow extended predicates; the check
    // comes after the keywords have been read.
    if (!(Options & pmAllowExtPredicates)) InvalidExpressionError(negated);
    TExpOperator op = CheckTokenSymbol("LIKE")      ? (negated ? eoNOTLIKE : eoLIKE)
                      : CheckTokenSymbol("BETWEEN") ? (negated ? eoNOTBETWEEN : eoBETWEEN)
                                                    : (negated ? eoNOTIN : eoIN);
    // Extended predicates keep their operands as arguments. Argument 0 is the tested value,
    // followed by either the pattern and optional escape, the two bounds, or the list.
    TExpTokenTree node(NewNode(etEXTBINARY, op));
    node->SetDataType(ftype::Boolean);
    NextToken();
    node->SetArgumentExpToken(0, left.release());
    if (op == eoLIKE || op == eoNOTLIKE) {
      node->SetArgumentExpToken(1, ParseExpression5(argOptions));
      if (CheckTokenSymbol("ESCAPE")) {
        NextToken();
        // The escape is parsed as a single primary, not as a full expression.
        node->SetArgumentExpToken(2, ParseExpression8(argOptions));
      }
    } else if (op == eoBETWEEN || op == eoNOTBETWEEN) {
      // The bounds are parsed at the additive level, so the AND between them is taken here: "x
      // BETWEEN 1 AND 2 AND y" gives (x BETWEEN 1 AND 2) AND y.
      node->SetArgumentExpToken(1, ParseExpression5(argOptions));
      if (!CheckTokenSymbol("AND")) ExpectedExpressionError("AND");
      NextToken();
      node->SetArgumentExpToken(2, ParseExpression5(argOptions));
    } else {
      ParseInList(node.get(), Options);
    }
    left = std::move(node);
  } else if (CheckTokenSymbol("IS")) {
    RejectAllFieldsOperand(left.get());
    MarkSaveToken();
    NextToken();
    // "x IS NULL" becomes an ordinary eoEQ comparison against a null constant, and "x IS NOT NULL"
    // an eoNE one.
    TExpOperator op = eoEQ;
    if (CheckTokenSymbol("NOT")) {
      NextToken();
      if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL");
      op = eoNE;
    } else if (!CheckTokenSymbol("NULL")) {
      ExpectedExpressionError("NULL or NOT");
    }
    if (!(Options & pmAllowExtPredicates)) InvalidExpressionError(true);
    TExpTokenTree node(NewNode(etBINARY, op));
    node->SetDataType(ftype::Boolean);
    NextToken();
    // The null constant has no literal; its source is the current object context.
    auto* nullConst = new TExpToken();
    nullConst->SetTokenType(etCONST);
    nullConst->SetTokenOperator(eoCONST);
    nullConst->SetIsNull(true);
    nullConst->SetSourceObject(GetObjectContext());
    node->SetLeftExpToken(left.release());
    node->SetRightExpToken(nullConst);
    left = std::move(node);
  }
  return left.release();
}

// Additive level: +, - and "||", which becomes eoADD like "+". It is left-associative, so "a - b -
// c" gives (a - b) - c.
TExpToken* TExpressionParser::ParseExpression5(TParseOptions Options) {
  TParseDepth depth(this);
  TExpTokenTree left(ParseExpression6(Options));
  while (CheckToken('+') || CheckToken('-') || CheckToken('|')) {
    Deeper();
    RejectAllFieldsOperand(left.get());
    MarkSaveToken();
    TExpOperator op = CheckToken('-') ? eoSUB : eoADD;
    // "||" arrives as two '|' tokens. The first is consumed here, the second must follow and is
    // consumed by the NextToken below, and a lone '|' raises.
    if (CheckToken('|')) {
      NextToken();
      ErrorIfNotToken('|');
    }
    TExpTokenTree node(NewNode(etBINARY, op));
    // The operator node starts out with its left operand's data type.
    node->SetDataType(left->GetDataType());
    NextToken();
    node->SetLeftExpToken(left.release());
    node->SetRightExpToken(ParseExpression6(NoAllFields(Options)));
    left = std::move(node);
  }
  return left.release();
}

// Multiplicative level: *, / and MOD bind tighter than + and -, so "a + b * c" gives a + (b * c).
TExpToken* TExpressionParser::ParseExpression6(TParseOptions Options) {
  TParseDepth depth(this);
  TExpTokenTree left(ParseExpression7(Options));
  while (CheckToken('*') || CheckToken('/') || CheckTokenSymbol("MOD")) {
    Deeper();
    RejectAllFieldsOperand(left.get());
    MarkSaveToken();
    TExpOperator op = CheckToken('*') ? eoMUL : CheckToken('/') ? eoDIV : eoMOD;
    TExpTokenTree node(NewNode(etBINARY, op));
    node->SetDataType(left->GetDataType());
    NextToken();
    node->SetLeftExpToken(left.release());
    node->SetRightExpToken(ParseExpression7(NoAllFields(Options)));
    left = std::move(node);
  }
  return left.release();
}

// A single sign before a primary. Its operand is parsed at the primary level, so "-a * b" gives
// (-a) * b, and a sign token right after the first reaches the default case there and raises.
TExpToken* TExpressionParser::ParseExpression7(TParseOptions Options) {
  TParseDepth depth(this);
  if (!CheckToken('+') && !CheckToken('-')) return ParseExpression8(Options);
  MarkSaveToken();
  std::string sign = TokenLiteralString();
  TExpTokenTree node(NewNode(etUNARY, CheckToken('-') ? eoMINUS : eoPLUS));
  NextToken();
  TExpToken* operand = ParseExpression8(NoAllFields(Options));
  node->SetLeftExpToken(operand);
  node->SetDataType(operand->GetDataType());
  // The node's literal joins the sign and the operand, so "-" and "5" give "-5"; its type is the
  // operand's.
  node->SetTokenLiteral(sign + operand->GetTokenLiteral());
  return node.release();
}

TExpToken* TExpressionParser::ParseExpression8(TParseOptions Options) {
  TParseDepth depth(this);
  // Primaries: names, constants, parenthesized expressions, "*" and parameter marks; any other
  // token raises.
  switch (GetToken()) {
    case tk::Identifier:
      return ParseIdentifier(Options);
    case tk::Bracketed:
    case tk::Quoted:
      return ParseFieldName(Options);
    case tk::String: {
      MarkSaveToken();
      TExpTokenTree node(NewNode(etCONST, eoCONST));
      std::string text = TokenAsString();
      node->SetStringValue(text);
      // An empty string constant is treated as a null.
      if (text.empty()) node->SetIsNull(true);
      NextToken();
      return node.release();
    }
    case tk::CharCode: {
      MarkSaveToken();
      // The literal after its first character must be decimal digits for 0 to 255. The result is a
      // String of size 3 with the code in its first byte.
      std::string digits = TokenLiteralString().substr(1);
      unsigned n = 256;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (digits.empty() || r.ec != std::errc() || n > 255)
        ExpectedExpressionError("character constant");
      TExpTokenTree node(NewNode(etCONST, eoCONST));
      node->SetDataType(ftype::String);
      node->SetDataSize(3);
      node->Value()[0] = static_cast<uint8_t>(n);
      NextToken();
      return node.release();
    }
    case tk::Integer:
    case tk::Number: {
      MarkSaveToken();
      std::string text = TokenLiteralString();
      const char* b = text.data();
      const char* e = b + text.size();
      TExpTokenTree node(NewNode(etCONST, eoCONST));
      int32_t i32 = 0;
      int64_t i64 = 0;
      double d = 0;
      auto whole = [e](std::from_chars_result r) { return r.ec == std::errc() && r.ptr == e; };
      // Integer tokens try int32, then int64, then double; Number tokens go straight to double.
      // Each parse must consume the whole text, so "3000000000" becomes an 8-byte LargeInt and
      // "1.5" a Float.
      if (GetToken() == tk::Integer && whole(std::from_chars(b, e, i32))) {
        SetIntValue(node.get(), ftype::Integer, 4, &i32);
      } else if (GetToken() == tk::Integer && whole(std::from_chars(b, e, i64))) {
        SetIntValue(node.get(), ftype::LargeInt, 8, &i64);
      } else {
        if (!whole(std::from_chars(b, e, d))) ExpectedExpressionError("numeric expression");
        SetIntValue(node.get(), ftype::Float, 8, &d);
      }
      NextToken();
      return node.release();
    }
    case '(': {
      NextToken();
      // Parentheses restart at the OR level, so any expression may stand inside them, but not "*".
      TExpTokenTree inner(ParseExpression1(NoAllFields(Options)));
      ErrorIfNotSkipToken(')');
      return inner.release();
    }
    case '*': {
      // "*" is accepted only where the options allow all fields, as for COUNT(*).
      if (!(Options & pmAllowAllFields)) InvalidExpressionError(false);
      MarkSaveToken();
      TExpTokenTree node(NewNode(etFIELD, eoFIELD));
      node->SetFieldName("*");
      NextToken();
      return node.release();
    }
    case '?': {
      // A "?" parameter mark becomes a null constant, registered with the statement host when
      // there is one.
      if (!(Options & pmAllowParameters)) InvalidExpressionError(false);
      MarkSaveToken();
      TExpTokenTree node(NewNode(etCONST, eoCONST));
      node->SetIsNull(true);
      NextToken();
      if (FStatementHost) FStatementHost->AddConstantParameter(node.get());
      return node.release();
    }
    default:
      ExpectedExpressionError("expression");
  }
}

// Reads field names from identifiers, brackets or quotes, trimmed of blanks and control
// characters. An optional ".name" or ".*" qualifies them, and the first part then names the table.
TExpToken* TExpressionParser::ParseFieldName(TParseOptions Options) {
  MarkSaveToken();
  TExpTokenTree node(NewNode(etFIELD, eoFIELD));
  node->SetFieldName(TrimControls(TokenAsString()));
  NextToken();
  if (!CheckToken('.')) return node.release();
  // Qualifying a name needs pmAllowTableQualifier. The second part must be a symbol or, where
  // allowed, "*".
  if (!(Options & pmAllowTableQualifier)) InvalidExpressionError(false);
  NextToken();
  std::string name;
  if (TokenIsSymbol()) {
    name = TrimControls(TokenAsString());
  } else if (CheckToken('*')) {
    if (!(Options & pmAllowAllFields)) InvalidExpressionError(false);
    name = "*";
  } else {
    ExpectedExpressionError("identifier");
  }
  // The qualifier names a table: drop a directory part and the data file extension.
  std::string alias = node->GetFieldName();
  // Both slash kinds count, so "dir/orders" followed by the data extension becomes "orders". The
  // extension is matched without regard to case, and an empty extension strips nothing.
  size_t slash = alias.find_last_of("/\\");
  if (slash != std::string::npos) alias = alias.substr(slash + 1);
  std::string ext = ExprDataExtension();
  if (!ext.empty() && alias.size() >= ext.size() &&
      CompareTextNoCase(alias.substr(alias.size() - ext.size()), ext) == 0)
    alias.resize(alias.size() - ext.size());
  node->SetSourceAlias(alias);
  node->SetFieldName(name);
  // The literal spans the whole qualified name, from the first part through the second.
  node->SetTokenLiteral(SaveTokenLiteralString());
  NextToken();
  return node.release();
}

// Resolution order: built-in function, then TRUE or FALSE, then NULL, then custom function, then
// field. A field with a built-in function's name, such as SUM, must be bracketed or quoted, since
// those tokens go straight to ParseFieldName.
TExpToken* TExpressionParser::ParseIdentifier(TParseOptions Options) {
  std::string upper = AnsiUpperCase(TokenLiteralString());
  const auto& table = FunctionTable();
  auto it = table.find(upper);
  if (it != table.end()) return ParseFunction(upper, Options);
  if (upper == "TRUE" || upper == "FALSE") {
    MarkSaveToken();
    TExpTokenTree node(NewNode(etCONST, eoCONST));
    // TRUE and FALSE are 2-byte Boolean constants holding 1 or 0.
    uint16_t v = upper == "TRUE" ? 1 : 0;
    SetIntValue(node.get(), ftype::Boolean, 2, &v);
    NextToken();
    return node.release();
  }
  if (upper == "NULL") {
    MarkSaveToken();
    TExpTokenTree node(NewNode(etCONST, eoCONST));
    node->SetIsNull(true);
    NextToken();
    return node.release();
  }
  bool found = false;
  // Nothing is consumed when no custom function has this name, so the identifier is then read as a
  // field.
  TExpToken* custom = ParseCustomFunction(Options, found);
  if (found) return custom;
  return ParseFieldName(Options);
}

// Accepts the keyword or a comma; with no keyword, only a comma will do. Anything else raises,
// naming ErrorText as what was expected.
void TExpressionParser::SkipSeparator(const char* Keyword, const char* ErrorText) {
  if ((Keyword && CheckTokenSymbol(Keyword)) || CheckToken(',')) {
    NextToken();
    return;
  }
  ExpectedExpressionError(ErrorText);
}

// Parses a built-in function from its table row. The name token is consumed and the arguments are
// added to the new node in order. The result type and size come from the row when it sets them.
TExpToken* TExpressionParser::ParseFunction(const std::string& UpperName, TParseOptions Options) {
  const TFuncEntry& f = FunctionTable().at(UpperName);
  TParseOptions args = NoAllFields(Options);

  // Aggregates need pmAllowAggregates. CASE has its own syntax without parentheses and is handled
  // by ParseCase.
  if (f.Form == ffAggregate && !(Options & pmAllowAggregates)) InvalidExpressionError(false);
  if (f.Form == ffCase) return ParseCase(Options);

  MarkSaveToken();
  TExpTokenTree node(NewNode(etFUNC, f.Operator));
  if (f.Type) node->SetDataType(f.Type);
  if (f.Size) node->SetDataSize(f.Size);
  NextToken();
  auto add = [&](TExpToken* arg) { node->SetArgumentExpToken(node->ArgumentCount(), arg); };

  // Forms that may stand without parentheses.
  if (f.Form == ffNiladic || f.Form == ffPI) {
    // The niladic forms, such as CURRENT_DATE, and PI may be written with or without "()".
    if (SkipToken('(')) ErrorIfNotSkipToken(')');
    return node.release();
  }
  // RAND takes nothing, "()", "(expr)" or "(RANGE expr)".
  if (f.Form == ffRand) {
    if (SkipToken('(')) {
      if (!CheckToken(')')) {
        if (CheckTokenSymbol("RANGE")) NextToken();
        add(ParseExpression5(args));
      }
      ErrorIfNotSkipToken(')');
    }
    return node.release();
  }

  ErrorIfNotSkipToken('(');
  switch (f.Form) {
    case ffAggregate:
      // Only COUNT lets its argument be "*", as in COUNT(*). LIST may take a second argument after
      // a comma.
      add(ParseExpression5(f.Operator == eoCOUNT ? TParseOptions(args | pmAllowAllFields) : args));
      if (f.Operator == eoLIST && SkipToken(',')) add(ParseExpression5(args));
      break;
    case ffOne:
      add(ParseExpression5(args));
      break;
    case ffKeywordPair:
      // For example "LEFT(s FOR 3)" or "LEFT(s, 3)"; the row's keyword is FOR, WITH or IN.
      add(ParseExpression5(args));
      SkipSeparator(f.Keyword, f.ErrorText);
      add(ParseExpression5(args));
      break;
    case ffSubstring:
      add(ParseExpression5(args));
      SkipSeparator("FROM", "FROM or ,");
      add(ParseExpression5(args));
      // "SUBSTRING(s FROM 2)" gives two arguments and "SUBSTRING(s FROM 2 FOR 3)" gives three.
      if (CheckTokenSymbol("FOR") || CheckToken(',')) {
        NextToken();
        add(ParseExpression5(args));
      }
      break;
    case ffReplace:
      // "REPLACE(a WITH b IN c)" takes three arguments in that order.
      add(ParseExpression5(args));
      SkipSeparator("WITH", "WITH or ,");
      add(ParseExpression5(args));
      SkipSeparator("IN", "IN or ,");
      add(ParseExpression5(args));
      break;
    case ffCast:
      // The value is argument 0. The target type is read into this same node, setting its data
      // type and putting any length or precision in argument 1 and any scale in argument 2.
      add(ParseExpression1(args));
      SkipSeparator("AS", "AS or ,");
      ParseDataTypeExpression(node.get(), args, false);
      break;
    case ffTrim:
      // The trim side is required and replaces the row's operator. It is followed by the character
      // to trim (a primary), then FROM, then the string.
      if (CheckTokenSymbol("LEADING")) node->SetTokenOperator(eoTRIMLEADING);
      else if (CheckTokenSymbol("TRAILING")) node->SetTokenOperator(eoTRIMTRAILING);
      else if (CheckTokenSymbol("BOTH")) node->SetTokenOperator(eoTRIMBOTH);
      else ExpectedExpressionError("LEADING, TRAILING, or BOTH");
      NextToken();
      add(ParseExpression8(args));
      SkipSeparator("FROM", "FROM or ,");
      add(ParseExpression5(args));
      break;
    case ffAllTrim: {
      // ALLTRIM, LTRIM and RTRIM take one argument. A blank constant is put first so the node has
      // TRIM's layout: character, then string.
      auto* blank = new TExpToken();
      blank->SetTokenType(etCONST);
      blank->SetTokenOperator(eoCONST);
      blank->SetTokenLiteral(" ");
      blank->SetStringValue(" ");
      blank->SetSourceObject(GetObjectContext());
      add(blank);
      add(ParseExpression5(args));
      break;
    }
    case ffExtract: {
      int part = -1;
      // "EXTRACT(MONTH FROM d)" finds index 1 and so gets operator eoEXTRACTYEAR + 1.
      for (int i = 0; i < 10; ++i)
        if (CheckTokenSymbol(ExtractParts[i])) part = i;
      if (part < 0)
        ExpectedExpressionError(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
      node->SetTokenOperator(static_cast<TExpOperator>(eoEXTRACTYEAR + part));
      NextToken();
      SkipSeparator("FROM", "FROM or ,");
      add(ParseExpression5(args));
      break;
    }
    case ffRound:
      add(ParseExpression5(args));
      // The number of digits is optional, written after TO or a comma, and is read as a primary.
      if (CheckTokenSymbol("TO") || CheckToken(',')) {
        NextToken();
        add(ParseExpression8(args));
      }
      break;
    case ffCommaPair:
      // MOD and ATAN2 accept only a comma between their two arguments.
      add(ParseExpression5(args));
      ErrorIfNotSkipToken(',');
      add(ParseExpression5(args));
      break;
    case ffPower:
      add(ParseExpression5(args));
      SkipSeparator("TO", "TO or ,");
      add(ParseExpression5(args));
      break;
    case ffIf: {
      // IF's condition and both branches may use LIKE, BETWEEN, IN and IS even where the caller's
      // options do not allow them.
      TParseOptions ifArgs = TParseOptions(Options | pmAllowExtPredicates);
      add(ParseExpression1(ifArgs));
      SkipSeparator("THEN", "THEN or ,");
      add(ParseExpression1(ifArgs));
      SkipSeparator("ELSE", "ELSE or ,");
      add(ParseExpression1(ifArgs));
      break;
    }
    case ffIfNull:
      // IFNULL reads three full expressions, separated by THEN and ELSE or by commas.
      add(ParseExpression1(args));
      SkipSeparator("THEN", "THEN or ,");
      add(ParseExpression1(args));
      SkipSeparator("ELSE", "ELSE or ,");
      add(ParseExpression1(args));
      break;
    case ffNullIf:
      add(ParseExpression1(args));
      // NULLIF takes exactly two arguments, separated only by a comma.
      SkipSeparator(nullptr, ",");
      add(ParseExpression1(args));
      break;
    case ffCoalesce:
      // COALESCE takes one or more comma-separated arguments.
      add(ParseExpression1(args));
      while (SkipToken(',')) add(ParseExpression1(args));
      break;
    case ffTextSearch:
      // The second argument of TEXTSEARCH and TEXTOCCURS, after IN, is a primary such as a field
      // name.
      add(ParseExpression5(args));
      SkipSeparator("IN", "IN or ,");
      add(ParseExpression8(args));
      break;
    case ffTable:
      add(ParseExpression8(args));
      break;
    // Every form either has a case here or returned above, so no table row reaches this branch.
    default:
      break;
  }
  ErrorIfNotSkipToken(')');
  return node.release();
}

// CASE becomes a node with two argument lists. Argument 0 (eoCASEOPTION) holds one condition per
// WHEN. Argument 1 (eoCASERESULT) holds one result per THEN plus a final ELSE, so it always has
// one entry more than the options.
TExpToken* TExpressionParser::ParseCase(TParseOptions Options) {
  TParseOptions args = NoAllFields(Options);
  MarkSaveToken();
  TExpTokenTree node(NewNode(etFUNC, eoCASE));
  node->SetArgumentExpToken(0, NewNode(etFUNC, eoCASEOPTION));
  node->SetArgumentExpToken(1, NewNode(etFUNC, eoCASERESULT));
  TExpToken* options = node->GetArgumentExpToken(0);
  TExpToken* results = node->GetArgumentExpToken(1);
  NextToken();
  TExpTokenTree selector;
  // A selector makes this a simple CASE, and each WHEN value is turned into "selector = value"
  // below.
  if (!CheckTokenSymbol("WHEN")) selector.reset(ParseExpression1(args));
  do {
    if (!CheckTokenSymbol("WHEN")) ExpectedExpressionError("WHEN");
    NextToken();
    TExpTokenTree condition(ParseExpression1(args));
    if (selector) {
      // Each comparison gets its own copy of the selector. For example, "CASE x WHEN 1 THEN 'a'
      // WHEN 2 THEN 'b' END" gives options [x = 1, x = 2] and results ['a', 'b', NULL].
      auto* eq = new TExpToken();
      eq->SetTokenType(etBINARY);
      eq->SetTokenOperator(eoEQ);
      eq->SetTokenLiteral("=");
      eq->SetSourceObject(GetObjectContext());
      options->SetArgumentExpToken(options->ArgumentCount(), eq);
      eq->SetLeftExpToken(CopyExpTokens(selector.get()));
      eq->SetRightExpToken(condition.release());
    } else {
      options->SetArgumentExpToken(options->ArgumentCount(), condition.release());
    }
    if (!CheckTokenSymbol("THEN")) ExpectedExpressionError("THEN");
    NextToken();
    results->SetArgumentExpToken(results->ArgumentCount(), ParseExpression1(args));
  } while (CheckTokenSymbol("WHEN"));
  if (CheckTokenSymbol("ELSE")) {
    NextToken();
    results->SetArgumentExpToken(results->ArgumentCount(), ParseExpression1(args));
  } else {
    // Without ELSE, a null constant with literal "NULL" becomes the last result.
    auto* nullConst = new TExpToken();
    nullConst->SetTokenType(etCONST);
    nullConst->SetTokenOperator(eoCONST);
    nullConst->SetTokenLiteral("NULL");
    nullConst->SetIsNull(true);
    nullConst->SetSourceObject(GetObjectContext());
    results->SetArgumentExpToken(results->ArgumentCount(), nullConst);
  }
  if (!CheckTokenSymbol("END")) ExpectedExpressionError("END");
  NextToken();
  return node.release();
}

// Looks the token's text up as a custom function, and Found tells whether it matched. The result
// type, sub-type and a buffer size for them come from the definition.
TExpToken* TExpressionParser::ParseCustomFunction(TParseOptions Options, bool& Found) {
  TExprCustomFunction def;
  Found = ExprFindCustomFunction(TokenLiteralString(), def);
  if (!Found) return nullptr;
  MarkSaveToken();
  TExpTokenTree node(NewNode(etFUNC, eoCUSTOMFUNC));
  node->SetDataType(def.ResultType);
  node->SetSubType(def.ResultSubType);
  node->SetDataSize(GetTypeBufferSize(def.ResultType, def.ResultSubType));
  node->SetFunctionDefinition(def.Definition);
  NextToken();
  ErrorIfNotSkipToken('(');
  TParseOptions args = NoAllFields(Options);
  // Takes exactly ParamCount comma-separated arguments, each a full expression; a function with no
  // parameters is written "name()".
  for (int i = 0; i < def.ParamCount; ++i) {
    if (i > 0) ErrorIfNotSkipToken(',');
    node->SetArgumentExpToken(static_cast<size_t>(i), ParseExpression1(args));
  }
  ErrorIfNotSkipToken(')');
  return node.release();
}

// Reads an SQL type name into FieldToken's type and sub-type, plus its size arguments. Only an
// identifier token can name a type. An unknown name returns false having consumed nothing when
// IgnoreMissing is set, and raises otherwise.
bool TExpressionParser::ParseDataTypeExpression(TExpToken* FieldToken, TParseOptions Options,
                                                bool IgnoreMissing) {
  const auto& names = TypeNames();
  auto it = GetToken() == tk::Identifier ? names.find(AnsiUpperCase(TokenLiteralString()))
                                         : names.end();
  if (it == names.end()) {
    if (IgnoreMissing) return false;
    ExpectedExpressionError("SQL data type");
  }
  const TTypeName& t = it->second;
  TParseOptions args = NoAllFields(Options);
  FieldToken->SetDataType(t.Type);
  // A sub-type of -1 keeps the node's current sub-type.
  if (t.SubType >= 0) FieldToken->SetSubType(static_cast<uint8_t>(t.SubType));
  NextToken();
  switch (t.Size) {
    case TTypeName::Identity:
      // "INTEGER IDENTITY" turns the sub-type into AutoInc.
      if (CheckTokenSymbol("IDENTITY")) {
        FieldToken->SetSubType(fsub::AutoInc);
        NextToken();
      }
      break;
    case TTypeName::PrecisionScale:
      // Precision and scale are optional, but once "(" is written both are required, as in
      // "DECIMAL(10, 2)"; each is read as a primary.
      if (SkipToken('(')) {
        FieldToken->SetArgumentExpToken(1, ParseExpression8(args));
        ErrorIfNotSkipToken(',');
        FieldToken->SetArgumentExpToken(2, ParseExpression8(args));
        ErrorIfNotSkipToken(')');
      }
      break;
    case TTypeName::Length:
      // The length is required, as in "VARCHAR(20)", and is read as a primary into argument 1.
      ErrorIfNotSkipToken('(');
      FieldToken->SetArgumentExpToken(1, ParseExpression8(args));
      ErrorIfNotSkipToken(')');
      break;
    case TTypeName::None:
      break;
  }
  return true;
}

}  // namespace trelsa

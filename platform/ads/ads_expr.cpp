// Parsing and evaluating table filters and the SELECT shape of the live query.
#include "platform/ads/ads_expr.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "platform/ads/ads_names.h"

namespace ads {

namespace {

// Only these four ASCII blanks separate tokens; any other control byte is kept as part of a name
// or a literal.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Matches a keyword written in upper case against the text folded with AdsUpperChar, so "and",
// "And" and "AND" all match "AND".
bool StartsWord(const std::string& text, size_t pos, const char* word) {
  size_t n = std::char_traits<char>::length(word);
  if (pos + n > text.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (AdsUpperChar(static_cast<uint8_t>(text[pos + i])) != static_cast<uint8_t>(word[i])) return false;
  // The word must also end here: at "ANDERSON" the next character is a letter, so "AND" does not
  // match.
  return pos + n == text.size() || !(std::isalnum(static_cast<unsigned char>(text[pos + n])) || text[pos + n] == '_');
}

// A cursor over the text with the lexical pieces both grammars share.
class TScanner {
 public:
  // Keeps a reference to the text, so the text must outlive the scanner; `what` names the grammar
  // in every error message.
  TScanner(const std::string& text, const char* what) : FText(text), FWhat(what) {}

  void SkipSpace() {
    while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
  }
  // Trailing blanks count as the end, so a filter or statement followed by a newline still parses.
  bool AtEnd() {
    SkipSpace();
    return FPos >= FText.size();
  }
  bool Accept(char c) {
    SkipSpace();
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Accept(c)) Fail(std::string("\"") + c + "\" expected");
  }
  bool AcceptWord(const char* word) {
    SkipSpace();
    if (!StartsWord(FText, FPos, word)) return false;
    FPos += std::char_traits<char>::length(word);
    return true;
  }
  void ExpectWord(const char* word) {
    if (!AcceptWord(word)) Fail(std::string(word) + " expected");
  }
  // Like AcceptWord but leaves the position where it was.
  bool PeekWord(const char* word) {
    SkipSpace();
    return StartsWord(FText, FPos, word);
  }

  // "name", [name], or a bare name: for filters up to the comparison operator (spaces allowed),
  // for SQL a run of letters, digits, "_" and ".".
  std::string Name(bool bareWithSpaces) {
    SkipSpace();
    if (FPos >= FText.size()) Fail("a name expected");
    // A quoted or bracketed name ends at the first matching closer, with no escape for a closer
    // inside it; an empty pair such as [] fails.
    char open = FText[FPos];
    if (open == '"' || open == '[') {
      char close = open == '"' ? '"' : ']';
      size_t end = FText.find(close, FPos + 1);
      if (end == std::string::npos || end == FPos + 1) Fail("a name expected");
      std::string name = FText.substr(FPos + 1, end - FPos - 1);
      FPos = end + 1;
      return name;
    }
    size_t start = FPos;
    // A filter's bare name runs up to the next operator, parenthesis or quote, so "Insurance Code
    // = ''" yields "Insurance Code" once the trailing blanks are trimmed below.
    if (bareWithSpaces) {
      while (FPos < FText.size() && std::string("=<>!()'\"").find(FText[FPos]) == std::string::npos) ++FPos;
    } else {
      // In SQL a bare name stops at the first blank, so names with spaces must be quoted or
      // bracketed there.
      while (FPos < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_' ||
                                     FText[FPos] == '.'))
        ++FPos;
    }
    std::string name = FText.substr(start, FPos - start);
    while (!name.empty() && IsSpace(name.back())) name.pop_back();
    // A name of only blanks, or a bare name that meets an operator at once, fails here.
    if (name.empty()) Fail("a name expected");
    return name;
  }

  // Each two-character operator is tested before its one-character prefix, so "<=" is never read
  // as "<" followed by a stray "=".
  TAdsCompareOp Operator() {
    SkipSpace();
    auto next = [&](size_t i) { return FPos + i < FText.size() ? FText[FPos + i] : '\0'; };
    char a = next(0), b = next(1);
    if (a == '=') { FPos += 1; return coEqual; }
    if (a == '<' && b == '>') { FPos += 2; return coNotEqual; }
    if (a == '!' && b == '=') { FPos += 2; return coNotEqual; }
    if (a == '<' && b == '=') { FPos += 2; return coLessEqual; }
    if (a == '>' && b == '=') { FPos += 2; return coGreaterEqual; }
    if (a == '<') { FPos += 1; return coLess; }
    if (a == '>') { FPos += 1; return coGreater; }
    // Fail never returns, so no value is needed after it.
    Fail("a comparison operator expected");
  }

  // Fills the literal and its kind into `out`; the field name and operator are set by the caller.
  void Literal(TAdsComparisonText& out) {
    SkipSpace();
    if (FPos < FText.size() && FText[FPos] == '\'') {
      std::string value;
      ++FPos;
      for (;;) {
        if (FPos >= FText.size()) Fail("unterminated text literal");
        char c = FText[FPos++];
        if (c == '\'') {
          // Two quotes in a row stand for one quote, so 'O''Brien' reads as O'Brien; a single
          // quote ends the literal.
          if (FPos < FText.size() && FText[FPos] == '\'') {
            value.push_back('\'');
            ++FPos;
            continue;
          }
          break;
        }
        value.push_back(c);
      }
      out.LiteralIsText = true;
      out.Literal = value;
      return;
    }
    // A number is kept as written: an optional sign, then digits and dots in any mix, so "1.2.3"
    // passes here and is rejected when TAdsCondition converts it.
    size_t start = FPos;
    if (FPos < FText.size() && (FText[FPos] == '-' || FText[FPos] == '+')) ++FPos;
    while (FPos < FText.size() && (std::isdigit(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '.')) ++FPos;
    // Only an empty number fails here; a lone sign passes and fails on conversion.
    if (FPos == start) Fail("a literal expected");
    out.LiteralIsText = false;
    out.Literal = FText.substr(start, FPos - start);
  }

  // Positions in the message count from 1 and point at the character where scanning stopped.
  [[noreturn]] void Fail(const std::string& why) const {
    throw EADSDatabaseError(std::string(FWhat) + " is not supported: " + why + " at position " +
                            std::to_string(FPos + 1) + " of: " + FText);
  }

 private:
  const std::string& FText;
  const char* FWhat;
  size_t FPos = 0;
};

// Declared ahead because a term may hold a parenthesised AND chain, which holds terms again.
void ParseFilterTerm(TScanner& s, std::vector<TAdsComparisonText>& out);

// Flattens the whole AND chain into `out`: parentheses only group, so "(A = 1) and ((B = 2) and C
// = 3)" gives three comparisons in written order.
void ParseFilterAnd(TScanner& s, std::vector<TAdsComparisonText>& out) {
  ParseFilterTerm(s, out);
  while (s.AcceptWord("AND")) ParseFilterTerm(s, out);
}

void ParseFilterTerm(TScanner& s, std::vector<TAdsComparisonText>& out) {
  if (s.Accept('(')) {
    ParseFilterAnd(s, out);
    s.Expect(')');
    return;
  }
  TAdsComparisonText c;
  c.FieldName = s.Name(true);
  c.Op = s.Operator();
  s.Literal(c);
  out.push_back(c);
}

// Compares as if the shorter text were padded with blanks, so "AB" equals "AB  ", and "AB" is
// below "ABC" because a blank (0x20) is below "C". Bytes compare unsigned.
int ComparePadded(const std::string& a, const std::string& b, bool caseInsensitive) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = i < a.size() ? static_cast<uint8_t>(a[i]) : ' ';
    uint8_t y = i < b.size() ? static_cast<uint8_t>(b[i]) : ' ';
    if (caseInsensitive) {
      x = AdsUpperChar(x);
      y = AdsUpperChar(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Turns a three-way result (negative, zero, positive) into the truth of the operator.
bool Holds(TAdsCompareOp op, int cmp) {
  switch (op) {
    case coEqual: return cmp == 0;
    case coNotEqual: return cmp != 0;
    case coLess: return cmp < 0;
    case coLessEqual: return cmp <= 0;
    case coGreater: return cmp > 0;
    case coGreaterEqual: return cmp >= 0;
  }
  return false;
}

// Only these types accept a quoted literal in TAdsCondition.
bool IsTextType(TAdtFieldType t) {
  return t == aftCharacter || t == aftCiCharacter || t == aftVarCharFox || t == aftNChar || t == aftNVarChar ||
         t == aftMemo;
}

// Only these types accept an unquoted number in TAdsCondition.
bool IsNumberType(TAdtFieldType t) {
  return t == aftNumeric || t == aftDouble || t == aftCurDouble || t == aftInteger || t == aftShortInt ||
         t == aftLongInt || t == aftAutoInc || t == aftMoney || t == aftRowVersion;
}

}  // namespace

std::vector<TAdsComparisonText> ParseAdsFilter(const std::string& text) {
  TScanner s(text, "the filter");
  std::vector<TAdsComparisonText> out;
  ParseFilterAnd(s, out);
  // Anything after the last comparison, such as an OR, stops here with the full text in the
  // message.
  if (!s.AtEnd()) s.Fail("only comparisons joined by AND are understood");
  return out;
}

// Reads the statement in a fixed order: SELECT *, FROM, an optional WHERE chain (no parentheses,
// unlike filters), an optional ORDER BY list, an optional ";".
TAdsSelect ParseAdsSelect(const std::string& text) {
  TScanner s(text, "the SQL statement");
  TAdsSelect out;
  s.ExpectWord("SELECT");
  s.Expect('*');
  s.ExpectWord("FROM");
  out.TableName = s.Name(false);
  if (s.AcceptWord("WHERE")) {
    do {
      TAdsComparisonText c;
      c.FieldName = s.Name(false);
      c.Op = s.Operator();
      s.Literal(c);
      out.Where.push_back(c);
    } while (s.AcceptWord("AND"));
  }
  if (s.AcceptWord("ORDER")) {
    s.ExpectWord("BY");
    do {
      out.OrderBy.push_back(s.Name(false));
      // A direction after a sort name raises rather than being ignored, since the order is always
      // ascending.
      if (s.PeekWord("ASC") || s.PeekWord("DESC")) s.Fail("sort directions are not understood");
    } while (s.Accept(','));
  }
  s.Accept(';');
  if (!s.AtEnd()) s.Fail("only SELECT * FROM table [WHERE ...] [ORDER BY ...] is understood");
  return out;
}

// Binds the comparison to the first field whose name matches ignoring case, and checks the
// literal's kind against the field's type once, so Matches needs no checks per record.
TAdsCondition::TAdsCondition(const TAdtFile& file, const TAdsComparisonText& text, bool nullIsEmpty)
    : FOp(text.Op), FText(text.LiteralIsText), FNullIsEmpty(nullIsEmpty), FLiteral(text.Literal) {
  const auto& fields = file.GetFields();
  size_t i = 0;
  while (i < fields.size() && !AdsSameText(fields[i].Name, text.FieldName)) ++i;
  if (i == fields.size())
    throw EADSDatabaseError("field \"" + text.FieldName + "\" not found in " + file.GetPath());
  FField = i;
  TAdtFieldType type = fields[i].FieldType;
  // Only CiCharacter fields compare ignoring case; every other text type compares bytes exactly.
  FCaseInsensitive = type == aftCiCharacter;
  // A text literal loses its trailing blanks below.
  if (FText) {
    if (!IsTextType(type))
      throw EADSDatabaseError("field \"" + fields[i].Name + "\" of type " + AdtFieldTypeName(type) +
                              " cannot be compared with a text");
    while (!FLiteral.empty() && FLiteral.back() == ' ') FLiteral.pop_back();
  } else {
    if (!IsNumberType(type))
      throw EADSDatabaseError("field \"" + fields[i].Name + "\" of type " + AdtFieldTypeName(type) +
                              " cannot be compared with a number");
    // The whole literal must be consumed, so "12abc" or "1.2.3" raises; from_chars also rejects a
    // leading "+".
    auto [end, ec] = std::from_chars(FLiteral.data(), FLiteral.data() + FLiteral.size(), FNumber);
    if (ec != std::errc() || end != FLiteral.data() + FLiteral.size())
      throw EADSDatabaseError("\"" + FLiteral + "\" is not a number");
  }
}

bool TAdsCondition::Matches(TAdtFile& file, const uint8_t* record, uint32_t recNo) const {
  const TAdtFieldDef& field = file.GetFields()[FField];
  TAdsValue value = AdtFieldValue(file, field, record, recNo);
  // A NULL text field with nullIsEmpty compares as the empty text, so the filter "Code = ''"
  // matches NULL codes; a NULL number never matches, whatever nullIsEmpty says.
  if (std::holds_alternative<std::monostate>(value)) {
    if (!FText || !FNullIsEmpty) return false;
    return Holds(FOp, ComparePadded(std::string(), FLiteral, FCaseInsensitive));
  }
  // A text type's value is held as a string, so std::get finds it.
  if (FText) return Holds(FOp, ComparePadded(std::get<std::string>(value), FLiteral, FCaseInsensitive));
  // Integers, Money and the other number types all compare as doubles against the parsed literal.
  double v = AdsValueToFloat(value, field.Name);
  return Holds(FOp, v < FNumber ? -1 : v > FNumber ? 1 : 0);
}

}  // namespace ads

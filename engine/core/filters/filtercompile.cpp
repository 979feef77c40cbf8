// Filter compilation and the tree tests and rewrites.
#include "engine/core/filters/filtercompile.h"

#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/expr/evalconvert.h"

namespace trelsa {

namespace {

// Search uses these to skip aggregate calls when looking for plain fields.
bool IsAggregateOperator(TExpOperator op) {
  return op == eoSUM || op == eoRUNSUM || op == eoCOUNT || op == eoMIN || op == eoMAX ||
         op == eoAVG || op == eoSTDDEV || op == eoLIST;
}

bool IsIntType(uint8_t t) {
  return t == ftype::SmallInt || t == ftype::Integer || t == ftype::Word || t == ftype::LargeInt;
}

// The pairs the constant folder converts; any other pair keeps the constant's own type.
bool HasCastRule(uint8_t source, uint8_t dest) {
  // A TimeStamp constant against a Date field is cast to Date; a String constant matches no rule
  // and keeps its type.
  switch (dest) {
    case ftype::Date: return source == ftype::TimeStamp;
    case ftype::Boolean: return IsIntType(source);
    case ftype::SmallInt: case ftype::Integer: case ftype::Word: case ftype::LargeInt:
      return source == ftype::Boolean || IsIntType(source) || source == ftype::Float ||
             source == ftype::BCD;
    case ftype::Float: return IsIntType(source) || source == ftype::BCD;
    case ftype::BCD: return IsIntType(source) || source == ftype::Float;
    case ftype::TimeStamp: return source == ftype::Date;
    default: return false;
  }
}

// A node with Token's own fields and no links.
TExpToken* CopyNode(const TExpToken* Token) {
  // The copy's links and argument list are cleared so the caller can attach compiled children.
  auto* n = new TExpToken();
  n->Copy(Token);
  n->SetLeftExpToken(nullptr);
  n->SetRightExpToken(nullptr);
  n->SetUpperExpToken(nullptr);
  n->ArgumentExpTokens().clear();
  return n;
}

// The child's upper link is set too, which ExchangeTokens relies on to find the parent.
void SetLeft(TExpToken* parent, TExpToken* child) {
  parent->SetLeftExpToken(child);
  if (child) child->SetUpperExpToken(parent);
}
void SetRight(TExpToken* parent, TExpToken* child) {
  parent->SetRightExpToken(child);
  if (child) child->SetUpperExpToken(parent);
}
void AddArgument(TExpToken* parent, TExpToken* child) {
  // Appends at the next free argument index.
  parent->SetArgumentExpToken(parent->ArgumentCount(), child);
  if (child) child->SetUpperExpToken(parent);
}

// Turns a node in place into the constant TRUE, freeing what hung below it.
void MakeBooleanTrue(TExpToken* t) {
  // The children are freed before the links are cleared. The value is a 2-byte 1 with data size 2,
  // the same boolean size that CombineWithAnd gives its AND node.
  TExpToken* l = t->GetLeftExpToken();
  TExpToken* r = t->GetRightExpToken();
  FreeExpTokens(l);
  FreeExpTokens(r);
  t->SetLeftExpToken(nullptr);
  t->SetRightExpToken(nullptr);
  for (TExpToken*& a : t->ArgumentExpTokens()) FreeExpTokens(a);
  t->ArgumentExpTokens().clear();
  t->SetTokenType(etCONST);
  t->SetTokenOperator(eoCONST);
  t->SetTokenLiteral("TRUE");
  t->SetDataType(ftype::Boolean);
  t->SetSubType(0);
  t->SetDataSize(2);
  t->SetDataDecimals(0);
  t->SetIsNull(false);
  uint16_t one = 1;
  std::memcpy(t->Value(), &one, 2);
}

// Carries the compile options through a recursive walk. Compile returns a new tree: each subtree
// without a field is evaluated once into a constant, and the rest is copied node by node.
struct TCompiler {
  void* ClientData;
  pEvaluateFieldCallback FieldCallback;
  uint32_t LocaleID;
  bool CaseInsensitive;
  bool NoPartialMatch;

  // Template gives the type that FoldConstantToken casts the result to.
  TExpToken* Fold(const TExpToken* Template, const TExpToken* Subtree) {
    // Folding evaluates the subtree, which writes into its nodes: work on a copy.
    TExpTokenTree work(CopyExpTokens(Subtree));
    return FoldConstantToken(Template, work.get(), nullptr, ClientData, FieldCallback, LocaleID);
  }

  // In a comparison the template is the partner operand, so a constant folds into the field's
  // type.
  TExpToken* CompileOrFold(const TExpToken* Template, const TExpToken* t) {
    if (!t) return nullptr;
    return ContainsFieldToken(t) ? Compile(t) : Fold(Template, t);
  }

  // The comparison's constant is a string: prefix comparisons and case-insensitive compares.
  void StringComparison(TExpToken* node, TExpToken* constant) {
    std::string text = constant->StringValue();
    // "AB*" is a prefix pattern; "AB" alone is not.
    bool prefix = IsPrefixPattern(text, '*', 0);
    // A case-sensitive exact compare keeps its ordinary node type.
    if (!CaseInsensitive && !prefix) return;
    node->SetTokenType(etCOMPARE);
    node->SetCaseInsensitive(CaseInsensitive);
    node->SetPartialLength(0);
    // With partial matching off, the node still compares case-insensitively, and the '*' stay in
    // the constant as literal characters.
    if (!prefix || NoPartialMatch) return;
    while (!text.empty() && text.back() == '*') text.pop_back();
    CutToPrefix(node, constant, text);
  }

  // The constant's value is overwritten with the prefix and a terminator. DataSize counts the
  // terminator: "AB" gives PartialLength 2 and DataSize 3.
  void CutToPrefix(TExpToken* node, TExpToken* constant, const std::string& text) {
    if (!text.empty()) {
      node->SetPartialLength(int32_t(text.size()));
      constant->SetDataSize(int32_t(text.size()) + 1);
      std::memcpy(constant->Value(), text.data(), text.size());
      constant->Value()[text.size()] = 0;
      return;
    }
    // Only wildcards: = is always TRUE and <> always FALSE, NULL values included.
    node->SetTokenType(etBINARY);
    node->SetPartialLength(0);
    // With both operands TRUE, the node's own operator gives the constant answer.
    MakeBooleanTrue(node->GetLeftExpToken());
    MakeBooleanTrue(node->GetRightExpToken());
  }

  // When IsUpperLowerOfField holds on the left and the right side applies the same
  // IsUpperLowerFunction operator, the compare is marked case-insensitive; both functions stay in
  // the tree.
  TExpToken* CompileComparison(const TExpToken* t) {
    TExpTokenTree node(CopyNode(t));
    const TExpToken* left = t->GetLeftExpToken();
    const TExpToken* right = t->GetRightExpToken();
    if (IsUpperLowerOfField(left) && IsUpperLowerFunction(right) &&
        right->GetTokenOperator() == left->GetTokenOperator())
      node->SetCaseInsensitive(true);
    SetLeft(node.get(), Compile(left));
    // The right operand folds into the left operand's type.
    SetRight(node.get(), CompileOrFold(left, right));
    TExpToken* r = node->GetRightExpToken();
    TExpOperator op = node->GetTokenOperator();
    // Only = and <> against a string constant get the case and prefix handling; other operators
    // keep an ordinary compare.
    if (r && r->GetTokenType() == etCONST && r->GetDataType() == ftype::String &&
        (op == eoEQ || op == eoNE) && node->GetLeftExpToken())
      StringComparison(node.get(), r);
    return node.release();
  }

  // node is a copy of t with no arguments yet and receives the compiled ones.
  TExpToken* CompileLike(const TExpToken* t, TExpToken* node) {
    const TExpToken* value = t->GetArgumentExpToken(0);
    const TExpToken* pattern = t->GetArgumentExpToken(1);
    const TExpToken* escape = t->GetArgumentExpToken(2);
    if (IsUpperLowerOfField(value) && IsUpperLowerFunction(pattern) &&
        pattern->GetTokenOperator() == value->GetTokenOperator())
      node->SetCaseInsensitive(true);
    AddArgument(node, Compile(value));
    AddArgument(node, CompileOrFold(value, pattern));
    if (escape) AddArgument(node, Compile(escape));
    TExpToken* v = node->GetArgumentExpToken(0);
    TExpToken* p = node->GetArgumentExpToken(1);
    TExpToken* e = node->GetArgumentExpToken(2);
    // A missing escape gives 0, which IsPrefixPattern treats as no escape.
    char esc = e && e->Value() ? char(e->Value()[0]) : 0;
    if (!v || !p || p->GetTokenType() != etCONST || p->GetDataType() != ftype::String ||
        p->GetIsNull())
      return node;
    std::string text = p->StringValue();
    // Any '_' keeps the LIKE node, whether escaped or not.
    if (!IsPrefixPattern(text, '%', esc) || text.find('_') != std::string::npos) return node;
    // A comparison of the prefix: = for LIKE, <> for NOT LIKE.
    node->SetTokenType(etCOMPARE);
    node->SetTokenOperator(t->GetTokenOperator() == eoLIKE ? eoEQ : eoNE);
    node->SetTokenLiteral(t->GetTokenOperator() == eoLIKE ? "=" : "<>");
    // Value and pattern move from the arguments to the left and right links; the escape node is no
    // longer needed and is freed.
    node->ArgumentExpTokens().clear();
    if (e) FreeExpTokens(e);
    SetLeft(node, v);
    SetRight(node, p);
    node->SetPartialLength(0);
    // Trailing '%' are dropped, and an escaped one ends the loop as a literal: with escape '\',
    // "AB\%%" becomes "AB%".
    while (!text.empty() && text.back() == '%') {
      if (esc && text.size() >= 2 && text[text.size() - 2] == esc) {
        text.erase(text.size() - 2, 1);  // an escaped '%' is a literal '%'
        break;
      }
      text.pop_back();
    }
    CutToPrefix(node, p, text);
    return node;
  }

  // Node types without a case, such as etCOMPARE, return nil.
  TExpToken* Compile(const TExpToken* t) {
    if (!t) return nullptr;
    switch (t->GetTokenType()) {
      case etUNARY: {
        // A unary operator over no fields folds into a constant of the operator's own type.
        if (!ContainsFieldToken(t->GetLeftExpToken())) return Fold(t, t);
        TExpTokenTree node(CopyNode(t));
        SetLeft(node.get(), Compile(t->GetLeftExpToken()));
        return node.release();
      }
      case etBINARY: {
        if (IsComparisonOperator(t->GetTokenOperator())) return CompileComparison(t);
        TExpTokenTree node(CopyNode(t));
        // Operands of a non-comparison operator have no partner field, so each folds into its own
        // type.
        SetLeft(node.get(), CompileOrFold(t->GetLeftExpToken(), t->GetLeftExpToken()));
        SetRight(node.get(), CompileOrFold(t->GetRightExpToken(), t->GetRightExpToken()));
        return node.release();
      }
      case etEXTBINARY: {
        TExpTokenTree node(CopyNode(t));
        TExpOperator op = t->GetTokenOperator();
        if (op == eoLIKE || op == eoNOTLIKE) return CompileLike(t, node.release());
        const TExpToken* first = t->GetArgumentExpToken(0);
        // Sub-query IN arguments are compiled as they stand and never folded.
        if (op == eoSUBIN || op == eoNOTSUBIN) {
          for (const TExpToken* a : t->ArgumentExpTokens()) AddArgument(node.get(), Compile(a));
          return node.release();
        }
        // The list is case-insensitive only when the first argument is IsUpperLowerOfField and
        // every other argument applies the same function.
        bool same = IsUpperLowerOfField(first);
        for (size_t i = 1; i < t->ArgumentCount() && same; ++i) {
          const TExpToken* a = t->GetArgumentExpToken(i);
          same = IsUpperLowerFunction(a) && a->GetTokenOperator() == first->GetTokenOperator();
        }
        if (same) node->SetCaseInsensitive(true);
        AddArgument(node.get(), Compile(first));
        for (size_t i = 1; i < t->ArgumentCount(); ++i)
          AddArgument(node.get(), CompileOrFold(first, t->GetArgumentExpToken(i)));
        return node.release();
      }
      case etFIELD: case etCONST:
        return CopyNode(t);
      case etFUNC: {
        TExpTokenTree node(CopyNode(t));
        for (const TExpToken* a : t->ArgumentExpTokens()) {
          // The CASE lists are compiled item by item: folded whole they would lose their items.
          bool list = a && a->GetTokenType() == etFUNC &&
                      (a->GetTokenOperator() == eoCASEOPTION || a->GetTokenOperator() == eoCASERESULT);
          AddArgument(node.get(), list ? Compile(a) : CompileOrFold(a, a));
        }
        return node.release();
      }
      default:
        return nullptr;
    }
  }
};

}  // namespace

TExpToken* CompileFilterTokens(const TExpToken* Token, void* ClientData,
                               pEvaluateFieldCallback FieldCallback, uint32_t LocaleID,
                               bool CaseInsensitive, bool NoPartialMatch) {
  TCompiler c{ClientData, FieldCallback, LocaleID, CaseInsensitive, NoPartialMatch};
  return c.Compile(Token);
}

// The subtree is evaluated in place, so its nodes are written to; Fold passes a copy.
TExpToken* FoldConstantToken(const TExpToken* Template, TExpToken* Subtree, void* RecordBuffer,
                             void* ClientData, pEvaluateFieldCallback FieldCallback,
                             uint32_t LocaleID) {
  TExpTokenTree constant(new TExpToken());
  constant->SetTokenType(etCONST);
  constant->SetTokenOperator(eoCONST);
  constant->SetTokenLiteral(Subtree->GetTokenLiteral());
  EvaluateExpression(Subtree, RecordBuffer, ClientData, FieldCallback, LocaleID);
  constant->CopyValue(Subtree);
  constant->SetInvalidValue(false);
  uint8_t type = constant->GetDataType();
  // Strings, and values already of the template's type, are returned as evaluated.
  if (type == ftype::String || type == Template->GetDataType()) return constant.release();
  if (!constant->GetIsNull()) {
    // A pair with no cast rule keeps the constant's type. ConstantFitsField then refuses it for
    // index ranges.
    if (!HasCastRule(type, Template->GetDataType())) return constant.release();
    // The cast goes through a 64-byte scratch buffer. At most that many bytes are copied back, and
    // the rest of the value buffer is zeroed.
    uint8_t scratch[64] = {};
    bool clamped = false;
    CastValue(type, constant->Value(), Template->GetDataType(), Template->GetDataDecimals(), scratch,
              clamped);
    if (clamped) {
      // The field's type cannot hold the value exactly: compare in the constant's own type.
      constant->SetInvalidValue(true);
      return constant.release();
    }
    constant->SetDataType(Template->GetDataType());
    constant->SetSubType(Template->GetSubType());
    constant->SetDataSize(Template->GetDataSize());
    constant->SetDataDecimals(Template->GetDataDecimals());
    size_t n = size_t(std::max(Template->GetDataSize(), 0));
    if (n > sizeof scratch) n = sizeof scratch;
    std::memset(constant->Value(), 0, size_t(constant->ValueBufferSize()));
    std::memcpy(constant->Value(), scratch, n);
    return constant.release();
  }
  // A NULL has no value to cast and just takes the template's type, so it still fits the field.
  constant->SetDataType(Template->GetDataType());
  constant->SetSubType(Template->GetSubType());
  constant->SetDataSize(Template->GetDataSize());
  constant->SetDataDecimals(Template->GetDataDecimals());
  return constant.release();
}

bool ConstantFitsField(const TExpToken* Field, const TExpToken* Constant) {
  if (!Constant || Constant->GetTokenType() != etCONST) return false;
  if (Constant->GetIsNull()) return true;
  return !Constant->GetInvalidValue() && Constant->GetDataType() == Field->GetDataType();
}

// Traces with w '*' and no escape: "AB*" gives true, since the only wildcard ends the string;
// "A*B*" gives false, since the inner '*' is neither doubled nor escaped; "**" gives true; "*A"
// gives false, because a leading wildcard requires the whole pattern to be wildcards.
bool IsPrefixPattern(const std::string& p, char w, char esc) {
  if (p.empty()) return false;
  size_t last = p.size() - 1;
  if (p[0] == w && esc != w) return p.find_first_not_of(w) == std::string::npos;
  size_t cur = p.find(w);
  if (cur == std::string::npos) return false;
  if (cur == last) return p.size() <= 2 || p[cur - 1] != esc;
  for (;;) {
    bool followed = cur < last && p[cur + 1] == w;
    bool escaped = cur >= 2 && esc != 0 && p[cur - 1] == esc;
    if (!followed && !escaped) return false;
    size_t next = p.find(w, cur + 1);
    if (next == std::string::npos || next == last)
      return next != std::string::npos && next >= 2 && p[next - 1] != esc;
    cur = next;
  }
}

namespace {

enum class TSearch { Field, Constant, Not, TextSearch, Aggregate, NonAggregateField };

// The first switch tests the node itself and the second descends into it. Comparisons are not
// entered when looking for aggregates. NonAggregateField does not look inside aggregate calls, so
// SUM(x) alone has no non-aggregate field.
bool Search(const TExpToken* t, TSearch what) {
  if (!t) return false;
  TExpTokenType type = t->GetTokenType();
  switch (what) {
    case TSearch::Field: case TSearch::NonAggregateField:
      if (type == etFIELD) return true;
      break;
    case TSearch::Constant:
      if (type == etCONST) return true;
      break;
    case TSearch::Not:
      // For Not, the search returns at any unary node without looking below it.
      if (type == etUNARY) return t->GetTokenOperator() == eoNOT;
      break;
    case TSearch::TextSearch:
      if (IsTextSearchFunction(t)) return true;
      break;
    case TSearch::Aggregate:
      if (type == etFUNC && IsAggregateOperator(t->GetTokenOperator())) return true;
      break;
  }
  switch (type) {
    case etUNARY:
      return Search(t->GetLeftExpToken(), what);
    case etBINARY: case etCOMPARE:
      if (type == etCOMPARE && what == TSearch::Aggregate) return false;
      return Search(t->GetLeftExpToken(), what) || Search(t->GetRightExpToken(), what);
    case etFUNC:
      if (what == TSearch::NonAggregateField && IsAggregateOperator(t->GetTokenOperator()))
        return false;
      [[fallthrough]];
    case etEXTBINARY:
      for (const TExpToken* a : t->ArgumentExpTokens())
        if (Search(a, what)) return true;
      return false;
    default:
      return false;
  }
}

}  // namespace

bool ContainsFieldToken(const TExpToken* Token) { return Search(Token, TSearch::Field); }
bool ContainsConstant(const TExpToken* Token) { return Search(Token, TSearch::Constant); }
bool ContainsNotOperator(const TExpToken* Token) { return Search(Token, TSearch::Not); }
bool ContainsNonAggregateField(const TExpToken* Token) {
  return Search(Token, TSearch::NonAggregateField);
}
bool ContainsAggregate(const TExpToken* Token) { return Search(Token, TSearch::Aggregate); }
bool ContainsTextSearch(const TExpToken* Token) { return Search(Token, TSearch::TextSearch); }

// Only the four ordering operators change; = and <> read the same both ways.
void MirrorComparisonOperator(TExpToken* Token) {
  switch (Token->GetTokenOperator()) {
    case eoGT: Token->SetTokenOperator(eoLT); Token->SetTokenLiteral("<"); break;
    case eoLT: Token->SetTokenOperator(eoGT); Token->SetTokenLiteral(">"); break;
    case eoGE: Token->SetTokenOperator(eoLE); Token->SetTokenLiteral("<="); break;
    case eoLE: Token->SetTokenOperator(eoGE); Token->SetTokenLiteral(">="); break;
    default: break;
  }
}

// The operands keep the same parent, so their upper links need no change.
TExpToken* SwapOperands(TExpToken* Token) {
  TExpToken* l = Token->GetLeftExpToken();
  Token->SetLeftExpToken(Token->GetRightExpToken());
  Token->SetRightExpToken(l);
  return Token;
}

// a > 5 becomes 5 < a, which has the same meaning.
TExpToken* FlipComparison(TExpToken* Token) {
  MirrorComparisonOperator(Token);
  return SwapOperands(Token);
}

void ExchangeTokens(TExpToken* A, TExpToken* B) {
  TExpToken* pa = A->GetUpperExpToken();
  TExpToken* pb = B->GetUpperExpToken();
  // Both slots are found before either is written, so siblings exchange correctly too.
  bool aLeft = pa->GetLeftExpToken() == A;
  bool bLeft = pb->GetLeftExpToken() == B;
  if (aLeft) pa->SetLeftExpToken(B);
  else pa->SetRightExpToken(B);
  if (bLeft) pb->SetLeftExpToken(A);
  else pb->SetRightExpToken(A);
  A->SetUpperExpToken(pb);
  B->SetUpperExpToken(pa);
}

// An empty tree becomes Token itself. Otherwise a new AND node takes the old tree on the left and
// Token on the right.
void CombineWithAnd(TExpToken*& Tree, TExpToken* Token) {
  if (!Tree) {
    Tree = Token;
    return;
  }
  auto* node = new TExpToken();
  node->SetTokenType(etBINARY);
  node->SetTokenOperator(eoAND);
  node->SetTokenLiteral("AND");
  node->SetDataType(ftype::Boolean);
  node->SetDataSize(2);
  SetLeft(node, Tree);
  SetRight(node, Token);
  Tree = node;
}

}  // namespace trelsa

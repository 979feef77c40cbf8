// The evaluator's walk over a tree: operators, predicates and fields; value assignment between
// nodes of different types. Functions are in evalfunctions.cpp.
#include "engine/core/expr/evaluator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/evaloperators_internal.h"
#include "engine/core/expr/exprerror.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/hooks.h"
#include "engine/foundation/strutils.h"

namespace trelsa {

void EvaluateFunction(TExpToken* Token, void* RecordBuffer, void* ClientData,
                      pEvaluateFieldCallback FieldCallback, uint32_t LocaleID);

namespace {

// Stays null until SetEvaluatorServices registers an implementation; while it is null, sub-select
// IN counts zero records.
IEvaluatorServices* GServices = nullptr;

bool IsTextOrMemo(const TExpToken* t) { return evalops::IsTextType(t); }

// Evaluates the etEXTBINARY predicates (LIKE, IN, sub-select IN, BETWEEN) by evaluating the node's
// own arguments and then writing a Boolean into the node. On a missing argument or another
// operator it returns early and writes nothing, so the node keeps whatever value it held before.
void EvaluatePredicate(TExpToken* node, void* rec, void* cd, pEvaluateFieldCallback cb,
                       uint32_t locale) {
  using namespace evalops;
  TExpOperator op = node->GetTokenOperator();
  auto arg = [&](size_t i) { return node->GetArgumentExpToken(i); };
  bool result = false;
  switch (op) {
    case eoLIKE: case eoNOTLIKE: {
      TExpToken* value = arg(0);
      TExpToken* pattern = arg(1);
      if (!value || !pattern) return;
      EvaluateExpression(value, rec, cd, cb, locale);
      EvaluateExpression(pattern, rec, cd, cb, locale);
      char escape = 0;
      // The optional third argument supplies the escape character as the first byte of its value;
      // with no third argument the escape stays 0.
      if (TExpToken* e = arg(2)) escape = char(ValueBytes(e, 1)[0]);
      // A NULL value or pattern leaves result false, so LIKE yields FALSE and NOT LIKE yields TRUE
      // rather than NULL.
      if (!value->GetIsNull() && !pattern->GetIsNull()) {
        std::string s1, s2;
        result = MatchLike(locale, TextOf(value, s1), TextOf(pattern, s2), escape);
      }
      if (op == eoNOTLIKE) result = !result;
      break;
    }
    case eoIN: case eoNOTIN: {
      TExpToken* value = arg(0);
      if (!value) return;
      EvaluateExpression(value, rec, cd, cb, locale);
      // The loop stops at the first item that compares equal, so later items are not evaluated.
      for (size_t i = 1; i < node->ArgumentCount() && !result; ++i) {
        TExpToken* item = arg(i);
        if (!item) continue;
        EvaluateExpression(item, rec, cd, cb, locale);
        // The node itself holds each eoEQ result. Resetting it to false first means a comparison
        // that writes nothing counts as no match.
        SetBoolean(node, false);
        EvaluateBinary(eoEQ, value, item, node, locale);
        result = Load<uint16_t>(ValueBytes(node, 2)) != 0;
      }
      if (op == eoNOTIN) result = !result;
      break;
    }
    case eoSUBIN: case eoNOTSUBIN: {
      if (TExpToken* value = arg(0)) EvaluateExpression(value, rec, cd, cb, locale);
      // With no services registered, count is 0, so IN gives FALSE and NOT IN gives TRUE.
      int64_t count = GServices ? GServices->SubSelectRecordCount(node) : 0;
      result = op == eoSUBIN ? count > 0 : count == 0;
      break;
    }
    case eoBETWEEN: case eoNOTBETWEEN: {
      TExpToken* value = arg(0);
      TExpToken* low = arg(1);
      TExpToken* high = arg(2);
      if (!value || !low || !high) return;
      EvaluateExpression(value, rec, cd, cb, locale);
      EvaluateExpression(low, rec, cd, cb, locale);
      EvaluateExpression(high, rec, cd, cb, locale);
      // The upper bound is compared only when value >= low holds, and the node is reused for both
      // tests. For example, value 5, low 1, high 3: GE is true, LE is false, so the result is
      // FALSE and NOT BETWEEN gives TRUE.
      SetBoolean(node, false);
      EvaluateBinary(eoGE, value, low, node, locale);
      if (Load<uint16_t>(ValueBytes(node, 2)) != 0) {
        SetBoolean(node, false);
        EvaluateBinary(eoLE, value, high, node, locale);
      }
      result = Load<uint16_t>(ValueBytes(node, 2)) != 0;
      if (op == eoNOTBETWEEN) result = !result;
      break;
    }
    default:
      return;
  }
  // The final outcome, after any NOT inversion, overwrites the scratch Boolean left in the node.
  SetBoolean(node, result);
}

}  // namespace

const TFunctionDefinition* EvalFindFunctionDefinition(const std::string& Name) {
  TDataEngine* engine = GetDataEngine();
  return engine ? engine->GetFunctionDefinitionByName(Name) : nullptr;
}

bool EvalCallEngineFunction(const std::string& Name, uint8_t ParamCount,
                            const TParamDefinitions& Definitions, const void* Params,
                            uint8_t ResultType, uint8_t ResultSubType, int32_t& ResultSize,
                            std::unique_ptr<uint8_t[]>& Result) {
  // Result is cleared first so a false return never leaves a stale buffer. True means only that
  // the engine was reached; the outcome of CustomFunction is not reported.
  Result.reset();
  TDataEngine* engine = GetDataEngine();
  if (!engine) return false;
  engine->CustomFunction(Name, ParamCount, Definitions, Params, ResultType, ResultSubType,
                         ResultSize, Result);
  return true;
}

void SetEvaluatorServices(IEvaluatorServices* Services) { GServices = Services; }
IEvaluatorServices* GetEvaluatorServices() { return GServices; }

// Walks the tree post-order, evaluating children before their parent, and leaves each node's value
// in that node's own buffer for the parent to read.
void EvaluateExpression(TExpToken* Token, void* RecordBuffer, void* ClientData,
                        pEvaluateFieldCallback FieldCallback, uint32_t LocaleID) {
  using namespace evalops;
  if (!Token) return;
  Token->SetInvalidValue(false);
  TExpTokenType type = Token->GetTokenType();
  // Constants, tuples and NULL literals keep their NULL flag as the tree set it; every other node
  // starts as non-NULL and its operator may set NULL again.
  if (type != etCONST && type != etTUPLE && type != etNULL) Token->SetIsNull(false);
  TExpToken* left = Token->GetLeftExpToken();
  TExpToken* right = Token->GetRightExpToken();
  TExpOperator op = Token->GetTokenOperator();
  switch (type) {
    case etUNARY:
      if (!left) return;
      EvaluateExpression(left, RecordBuffer, ClientData, FieldCallback, LocaleID);
      EvaluateUnary(op, left, Token);
      return;
    case etBINARY:
      if (!left || !right) return;
      EvaluateExpression(left, RecordBuffer, ClientData, FieldCallback, LocaleID);
      // Short-circuit: when the left operand decides AND or OR, the right side is never evaluated
      // and the node takes the left's truth value.
      if (op == eoAND || op == eoOR) {
        bool leftTrue = Load<uint16_t>(ValueBytes(left, 2)) != 0;
        // The left operand decides: its value is the node's.
        if ((op == eoAND && !leftTrue) || (op == eoOR && leftTrue)) {
          SetBoolean(Token, leftTrue);
          return;
        }
      }
      EvaluateExpression(right, RecordBuffer, ClientData, FieldCallback, LocaleID);
      // String sizes include the terminating NUL, so one NUL is dropped. For example, "abc" (size
      // 4) + "de" (size 3) gives 4 + 3 - 1 = 6, enough for "abcde" plus its NUL.
      if (op == eoADD && IsTextOrMemo(left) && IsTextOrMemo(right)) {
        Token->SetDataSize(left->GetDataSize() + right->GetDataSize() - 1);
        Token->SetDataDecimals(0);
      }
      EvaluateBinary(op, left, right, Token, LocaleID);
      return;
    case etCOMPARE:
      if (!left || !right) return;
      EvaluateExpression(left, RecordBuffer, ClientData, FieldCallback, LocaleID);
      EvaluateExpression(right, RecordBuffer, ClientData, FieldCallback, LocaleID);
      // Only the left operand's type chooses the path. Text or memo goes to the string comparison
      // with the node's partial length and case flag; everything else uses EvaluateBinary.
      if (IsTextOrMemo(left))
        CompareStringTokens(op, uint16_t(Token->GetPartialLength()), Token->GetCaseInsensitive(),
                            left, right, Token, LocaleID);
      else
        EvaluateBinary(op, left, right, Token, LocaleID);
      return;
    case etEXTBINARY:
      EvaluatePredicate(Token, RecordBuffer, ClientData, FieldCallback, LocaleID);
      return;
    case etFIELD:
      // A field node evaluated without a callback raises a TRELSA_SQLPARSE error at the node's
      // line and column.
      if (!FieldCallback)
        RaiseExpressionError(TRELSA_SQLPARSE, std::string(), std::string(),
                             "Internal error: Column \"" + Token->GetFieldName() +
                                 "\" specified illegally",
                             Token->GetLine(), Token->GetColumn());
      // The callback's bool result is ignored; only what it writes into the node counts.
      FieldCallback(ClientData, RecordBuffer, Token);
      return;
    case etFUNC:
      EvaluateFunction(Token, RecordBuffer, ClientData, FieldCallback, LocaleID);
      return;
    // Constants and other leaf types keep the value already stored in them.
    default:
      return;
  }
}

// Copies Source's value into Dest, converted to Dest's type, size and decimals. The guard below
// rewrites a Boolean Dest into normalized form on every return path.
void AssignConvertedValue(TExpToken* Dest, const TExpToken* Source) {
  using namespace evalops;
  struct TGuard {
    TExpToken* D;
    ~TGuard() {
      if (D->GetDataType() == ftype::Boolean && D->Value() && D->ValueBufferSize() >= 2)
        Store<uint16_t>(D->Value(), NormalizeBoolean(Load<uint16_t>(D->Value())));
    }
  } guard{Dest};
  // Clears at most min(DataSize, buffer size) bytes, so a DataSize larger than the buffer cannot
  // overrun it.
  auto zeroDest = [&] {
    if (!Dest->Value()) return;
    size_t n = std::min<size_t>(size_t(std::max(Dest->GetDataSize(), 0)), size_t(Dest->ValueBufferSize()));
    std::memset(Dest->Value(), 0, n);
  };
  uint8_t dt = Dest->GetDataType(), st = Source->GetDataType();
  if (Source->GetIsNull()) {
    Dest->SetIsNull(true);
    // A NULL Blob destination is given DataSize 1.
    if (dt == ftype::Blob) Dest->SetDataSize(1);
    zeroDest();
    return;
  }
  Dest->SetIsNull(false);
  size_t srcSize = size_t(std::max(Source->GetDataSize(), 0));
  size_t srcAvail = std::min(srcSize, size_t(std::max(Source->ValueBufferSize(), 0)));
  // A Blob destination takes the source's size, plus one byte when a non-memo source goes into a
  // memo. For example, 10 bytes become DataSize 11 with byte 10 set to 0. A memo's last byte is
  // always forced to 0.
  if (dt == ftype::Blob) {
    int32_t size = Source->GetDataSize();
    bool addNul = Dest->GetSubType() == fsub::Memo && Source->GetSubType() != fsub::Memo;
    Dest->SetDataSize(std::max(size, 0) + (addNul ? 1 : 0));
    // At least one byte is requested so d is usable even when the size is 0.
    uint8_t* d = ResultBytes(Dest, size_t(std::max(Dest->GetDataSize(), 1)));
    if (srcAvail) std::memcpy(d, Source->Value(), srcAvail);
    if (Dest->GetSubType() == fsub::Memo && Dest->GetDataSize() > 0) d[Dest->GetDataSize() - 1] = 0;
    return;
  }
  size_t destSize = size_t(std::max(Dest->GetDataSize(), 0));
  // A Blob source is copied only into a String, truncated to destSize and terminated. For example,
  // 100 memo bytes into a 21-byte string keep 20 characters plus the NUL.
  if (st == ftype::Blob) {
    if (dt != ftype::String) return;
    uint8_t* d = ResultBytes(Dest, std::max<size_t>(destSize, 1));
    size_t n = std::min(srcAvail, destSize);
    if (n) std::memcpy(d, Source->Value(), n);
    if (destSize > 0) d[destSize - 1] = 0;
    return;
  }
  // The scratch holds the larger of the two values, so neither the conversion nor the copy back
  // can run past it whatever the sizes.
  std::vector<uint8_t> scratch(std::max<size_t>({srcSize, destSize, 64}) + 1, 0);
  if (srcAvail) std::memcpy(scratch.data(), Source->Value(), srcAvail);
  // Sizes are clamped to 65535 because ConvertFieldValue takes 16-bit sizes.
  uint16_t s16 = uint16_t(std::min<size_t>(srcSize, 65535));
  uint16_t d16 = uint16_t(std::min<size_t>(destSize, 65535));
  bool ok = ConvertFieldValue(st, s16, Source->GetDataDecimals(), dt, d16, Dest->GetDataDecimals(),
                              scratch.data());
  // A failed conversion makes Dest NULL with its value bytes cleared.
  if (!ok) {
    zeroDest();
    Dest->SetIsNull(true);
    return;
  }
  uint8_t* d = ResultBytes(Dest, std::max<size_t>(destSize, 1));
  // Exactly destSize bytes are copied back, and a String result is forced to end in a NUL.
  std::memcpy(d, scratch.data(), destSize);
  if (dt == ftype::String && destSize > 0) d[destSize - 1] = 0;
}

}  // namespace trelsa

// Filters and their bitmaps: index key ranges for the nodes an index serves, record-by-record
// evaluation for the rest, AND, OR and NOT combined bit by bit.
#include "engine/core/filters/filters.h"

#include <array>
#include <cstring>
#include <memory>

#include "engine/core/expr/evalconvert.h"
#include "engine/core/filters/filtercompile.h"

namespace trelsa {

namespace {

using TKey = std::array<uint8_t, FilterKeyBufferSize>;

bool IsStringType(uint8_t t) { return t == ftype::String; }

// Reads the first two bytes of the value as a 16-bit boolean; a node without a value counts as
// false.
bool BooleanValue(const TExpToken* t) {
  uint16_t v = 0;
  if (t->Value()) std::memcpy(&v, t->Value(), 2);
  return v != 0;
}

// Restores the cursor's index position when a node's index work ends, also on an error.
struct TIndexPosGuard {
  IFilterCursor* Cursor;
  uint8_t Saved;
  explicit TIndexPosGuard(IFilterCursor* c) : Cursor(c), Saved(c->GetIndexPos()) {}
  ~TIndexPosGuard() { Cursor->SelectIndexPos(Saved); }
};

// The field a comparison-like node works on: the node itself, or the field inside UPPER or
// LOWER when the node is case-insensitive.
const TExpToken* FieldOf(const TExpToken* operand, bool caseInsensitive, bool& ciIndex) {
  ciIndex = false;
  if (!operand) return nullptr;
  if (operand->GetTokenType() == etFIELD) return operand;
  if (caseInsensitive && IsUpperLowerOfField(operand)) {
    ciIndex = true;
    return operand->GetArgumentExpToken(0);
  }
  return nullptr;
}

bool IsConstant(const TExpToken* t) { return t && t->GetTokenType() == etCONST; }

}  // namespace

TFilter::TFilter(IFilterCursor* Owner, const std::string* Expression, TExpToken* NextToken,
                 bool FreeTokens, bool UseExisting, bool CalculateCosts, void* ClientFilterData,
                 pFilterFunction CallbackFilterFunction)
    : FOwner(Owner) {
  // A callback filter keeps no expression or tokens and is never index-optimised.
  if (CallbackFilterFunction) {
    FIsCallbackFilter = true;
    FCallbackFunction = CallbackFilterFunction;
    FClientData = ClientFilterData;
    FOptimizeLevel = olNone;
  } else {
    FFilterExpr = Expression ? *Expression : std::string();
    FFilterTokens = NextToken;
    FFreeFilterTokens = FreeTokens;
    // Planning runs only on a local cursor that has a tree: first the level, then the AND rewrite.
    if (!Owner->IsRemote() && FFilterTokens) {
      FOptimizeLevel = Owner->GetExpressionOptimizeLevel(FFilterTokens, CalculateCosts);
      FRewritten = Owner->RewriteExpression(FFilterTokens, CalculateCosts);
      // A rewrite moves nodes, so levels, counts and costs are computed again for the new shape.
      if (FRewritten) FOptimizeLevel = Owner->GetExpressionOptimizeLevel(FFilterTokens, CalculateCosts);
    }
  }
  // This is set for both kinds of filter.
  FUseExistingBitmaps = UseExisting;
}

TFilter::~TFilter() {
  // Tokens are freed only when the filter was told it owns them.
  if (FFreeFilterTokens) FreeExpTokens(FFilterTokens);
}

// Rebuilds FFilterBitmap from the starting contents the caller has put in it; eoAND as
// UpperOperator says that start is already restricted.
void TFilter::Update(TExpOperator UpperOperator) {
  if (FIsCallbackFilter) {
    FOptimizeLevel = olNone;
    // A callback filter is evaluated record by record over the whole starting set.
    EvaluateFilterRecords(FFilterBitmap, nullptr, UpperOperator);
  } else {
    BuildFilterBitmap(FFilterBitmap, FFilterTokens, UpperOperator);
  }
}

void TFilter::EvaluateFilterRecords(TDataBitmap& Bitmap, TExpToken* Token, TExpOperator UpperOperator) {
  // A node and the callback are never passed together: a given node is evaluated as a tree, and
  // without one the client callback is used.
  FOwner->EvaluateBitmapRecords(Bitmap, Token, Token ? nullptr : FCallbackFunction,
                                Token ? nullptr : FClientData, UpperOperator);
}

void TFilter::ClearDeletedBits(TDataBitmap& Bitmap) { FOwner->ClearDeletedRecordBits(Bitmap); }

// Bitmap holds the starting set on entry and the node's result on return; a result may contain
// slots outside the start, which is why AND applies the start again.
void TFilter::BuildFilterBitmap(TDataBitmap& Bitmap, TExpToken* Token, TExpOperator UpperOperator) {
  // An empty bitmap or a missing node leaves the bitmap as it is.
  if (Bitmap.GetBitCount() == 0 || !Token) return;
  if (!ContainsFieldToken(Token)) {
    // A node without fields is evaluated once for all records.
    EvaluateExpression(Token, nullptr, nullptr, nullptr, FOwner->GetLocaleID());
    if (!BooleanValue(Token)) {
      Bitmap.ClearBits();
    } else if (UpperOperator != eoAND) {
      Bitmap.SetBits();
      ClearDeletedBits(Bitmap);
    }
    return;
  }
  // Nodes the planner marked None are evaluated record by record.
  if (Token->GetOptimizeLevel() == olNone) {
    EvaluateFilterRecords(Bitmap, Token, UpperOperator);
    return;
  }
  TExpOperator op = Token->GetTokenOperator();
  switch (Token->GetTokenType()) {
    case etUNARY: {
      TDataBitmap s;
      s.Assign(Bitmap);
      // NOT builds its operand on a copy and inverts it; the inversion also sets deleted slots, so
      // they are cleared.
      if (op == eoNOT) {
        BuildFilterBitmap(s, Token->GetLeftExpToken(), eoNOT);
        Bitmap.Assign(s);
        Bitmap.NotBits();
        ClearDeletedBits(Bitmap);
      } else {
        BuildFilterBitmap(s, Token->GetLeftExpToken(), op);
        Bitmap.Assign(s);
      }
      return;
    }
    case etBINARY: {
      // Example: from start {1,2,3,4} the left yields {2,3,5}, ANDed down to {2,3}; the right
      // builds from {2,3} and yields {3}, which is the result. The repeated AND removes slots that
      // children such as NOT return outside their start.
      if (op == eoAND) {
        TDataBitmap s1, s2;
        s1.Assign(Bitmap);
        BuildFilterBitmap(s1, Token->GetLeftExpToken(), eoAND);
        s1.AndBits(Bitmap);
        s2.Assign(s1);
        BuildFilterBitmap(s2, Token->GetRightExpToken(), eoAND);
        s2.AndBits(s1);
        Bitmap.Assign(s2);
        return;
      }
      if (op == eoOR) {
        TDataBitmap s1, s2;
        s1.Assign(Bitmap);
        // The right side starts from all slots rather than from the left's result, since it must
        // find records the left rejected; the union is the result.
        BuildFilterBitmap(s1, Token->GetLeftExpToken(), eoOR);
        s2.Assign(s1);
        s2.SetBits();
        BuildFilterBitmap(s2, Token->GetRightExpToken(), eoOR);
        s2.OrBits(s1);
        Bitmap.Assign(s2);
        return;
      }
      if (!IsComparisonOperator(op)) return;
      // Forms the full-text index cannot serve fall back to record-by-record evaluation.
      if (IsTextSearchFunction(Token->GetLeftExpToken())) {
        if (!BuildTextSearchComparison(Bitmap, Token)) EvaluateFilterRecords(Bitmap, Token, UpperOperator);
        return;
      }
      bool ci = false;
      const TExpToken* field = FieldOf(Token->GetLeftExpToken(), Token->GetCaseInsensitive(), ci);
      const TExpToken* constant = Token->GetRightExpToken();
      // The guard is created before the index switch, so the old index comes back on every path,
      // including fallback and errors.
      TIndexPosGuard guard(FOwner);
      if (!field || !ConstantFitsField(field, constant) ||
          !FOwner->ChangeToIndexForFields(field->GetFieldNumber(), Token->GetCaseInsensitive(), false)) {
        EvaluateFilterRecords(Bitmap, Token, UpperOperator);
        return;
      }
      BuildComparisonBitmap(Bitmap, op, 0, constant, field);
      return;
    }
    case etCOMPARE: {
      const TExpToken* left = Token->GetLeftExpToken();
      bool ci = Token->GetCaseInsensitive();
      const TExpToken* field = left;
      // The COMPARE form looks inside UPPER or LOWER only when case-insensitive; a left side that
      // is not a field falls back below.
      if (ci && IsUpperLowerOfField(left)) field = left->GetArgumentExpToken(0);
      const TExpToken* constant = Token->GetRightExpToken();
      TIndexPosGuard guard(FOwner);
      if (!field || field->GetTokenType() != etFIELD || !ConstantFitsField(field, constant) ||
          !FOwner->ChangeToIndexForFields(field->GetFieldNumber(), ci, false)) {
        EvaluateFilterRecords(Bitmap, Token, UpperOperator);
        return;
      }
      // The node's partial length is passed on to the key bounds.
      BuildComparisonBitmap(Bitmap, op, Token->GetPartialLength(), constant, field);
      return;
    }
    case etEXTBINARY: {
      if (op != eoIN && op != eoNOTIN && op != eoBETWEEN && op != eoNOTBETWEEN) {
        EvaluateFilterRecords(Bitmap, Token, UpperOperator);
        return;
      }
      bool ci = false;
      const TExpToken* field = FieldOf(Token->GetArgumentExpToken(0), Token->GetCaseInsensitive(), ci);
      // At least one value is needed, and the loop stops at the first value that does not fit the
      // field.
      bool constants = Token->ArgumentCount() >= 2 && field;
      for (size_t i = 1; i < Token->ArgumentCount() && constants; ++i)
        constants = ConstantFitsField(field, Token->GetArgumentExpToken(i));
      TIndexPosGuard guard(FOwner);
      if (!field || !constants ||
          !FOwner->ChangeToIndexForFields(field->GetFieldNumber(), Token->GetCaseInsensitive(), false)) {
        EvaluateFilterRecords(Bitmap, Token, UpperOperator);
        return;
      }
      if (op == eoBETWEEN || op == eoNOTBETWEEN) {
        // Argument 1 is the low bound and argument 2 the high one.
        BuildBetweenBitmap(Bitmap, op, Token->GetArgumentExpToken(2), Token->GetArgumentExpToken(1), field);
        return;
      }
      TDataBitmap s;
      // IN ORs one = range per value, and NOT IN ANDs one <> range per value; each range is built
      // from a copy of the bitmap as accumulated so far. IN (1, 2) becomes =1 OR =2.
      for (size_t i = 1; i < Token->ArgumentCount(); ++i) {
        s.Assign(Bitmap);
        BuildComparisonBitmap(s, op == eoIN ? eoEQ : eoNE, 0, Token->GetArgumentExpToken(i), field);
        if (i == 1) Bitmap.Assign(s);
        else if (op == eoIN) Bitmap.OrBits(s);
        else Bitmap.AndBits(s);
      }
      return;
    }
    default:
      return;
  }
}

// A comparison of TEXTSEARCH with a boolean constant through the full-text index, honouring the
// operator and the constant: = TRUE and <> FALSE are the index's records, = FALSE and <> TRUE the
// live records outside them. Any other form is left to the record-by-record pass (False).
bool TFilter::BuildTextSearchComparison(TDataBitmap& Bitmap, TExpToken* Token) {
  TExpOperator op = Token->GetTokenOperator();
  const TExpToken* search = Token->GetLeftExpToken();
  const TExpToken* constant = Token->GetRightExpToken();
  // Only = and <> against a non-null boolean or untyped constant qualify.
  if ((op != eoEQ && op != eoNE) || !IsConstant(constant) || constant->GetIsNull() ||
      (constant->GetDataType() != ftype::Boolean && constant->GetDataType() != ftype::None))
    return false;
  const TExpToken* words = search->GetArgumentExpToken(0);
  const TExpToken* field = search->GetArgumentExpToken(1);
  if (!IsConstant(words) || !field || field->GetTokenType() != etFIELD) return false;
  // BooleanValue(TRUE) == (op is =) gives true for = TRUE; for <> TRUE it is true == false, which
  // gives false.
  bool wanted = BooleanValue(constant) == (op == eoEQ);
  TIndexPosGuard guard(FOwner);
  FOwner->SelectIndexPos(TextIndexPosition);
  // NULL words are searched as an empty string.
  FOwner->BuildTextSearchBitmap(Bitmap, field->GetFieldNumber(), words->GetIsNull() ? std::string() : words->StringValue(),
                                field->GetFieldName());
  if (!wanted) {
    // The inversion also sets deleted slots, so they are cleared.
    Bitmap.NotBits();
    ClearDeletedBits(Bitmap);
  }
  return true;
}

void TFilter::ScanRange(TDataBitmap& Bitmap, TExpOperator Operator, uint16_t FieldNum, uint8_t FieldType,
                        bool KeepNulls, bool IsNull, const uint8_t* ValueKey, int PartialLength) {
  // Both key buffers go on the heap and start as the value key; BuildComparisonKeys reshapes them
  // into the low and high bounds for the operator, with high passed before low.
  auto low = std::make_unique<TKey>();
  auto high = std::make_unique<TKey>();
  std::memcpy(low->data(), ValueKey, FilterKeyBufferSize);
  std::memcpy(high->data(), ValueKey, FilterKeyBufferSize);
  FOwner->BuildComparisonKeys(Operator, FieldType, KeepNulls, IsNull, high->data(), low->data(), PartialLength,
                              FOwner->GetFieldKeySize(FieldNum));
  // Marks the records whose keys lie between the two bounds.
  FOwner->SetKeyRangeBits(low->data(), high->data(), Bitmap);
}

void TFilter::BuildComparisonBitmap(TDataBitmap& Bitmap, TExpOperator Operator, int PartialLength,
                                    const TExpToken* Constant, const TExpToken* FieldToken) {
  uint16_t fieldNum = FieldToken->GetFieldNumber();
  uint8_t type = FOwner->GetFieldDataType(fieldNum);
  auto value = std::make_unique<TKey>();
  value->fill(0);
  // A missing constant is treated as NULL.
  bool isNull = !Constant || Constant->GetIsNull();
  if (isNull) {
    // No record is ordered against NULL: a non-string field fails every ordering comparison with
    // it (also >= and <=, as record by record), and nothing is below the empty text.
    bool ordering = Operator == eoGT || Operator == eoLT || Operator == eoGE || Operator == eoLE;
    if ((!IsStringType(type) && ordering) || (IsStringType(type) && Operator == eoLT)) {
      Bitmap.ClearBits();
      return;
    }
  } else {
    FOwner->MakeValueKey(fieldNum, Constant, value->data());
  }
  // Every case except a non-null <> is a single key range.
  if (Operator != eoNE || isNull) {
    ScanRange(Bitmap, Operator, fieldNum, type, false, isNull, value->data(), PartialLength);
    return;
  }
  // A partial <> is the complement of the partial = range, with deleted slots cleared.
  if (PartialLength > 0) {
    ScanRange(Bitmap, eoEQ, fieldNum, type, false, false, value->data(), PartialLength);
    Bitmap.NotBits();
    ClearDeletedBits(Bitmap);
    return;
  }
  // A full <> is the keys below OR the keys above the value; above copies the start before the
  // first scan rewrites Bitmap.
  TDataBitmap above;
  above.Assign(Bitmap);
  ScanRange(Bitmap, eoLT, fieldNum, type, true, false, value->data(), 0);
  ScanRange(above, eoGT, fieldNum, type, true, false, value->data(), 0);
  Bitmap.OrBits(above);
}

void TFilter::BuildBetweenBitmap(TDataBitmap& Bitmap, TExpOperator Operator, const TExpToken* High,
                                 const TExpToken* Low, const TExpToken* FieldToken) {
  uint16_t fieldNum = FieldToken->GetFieldNumber();
  uint8_t type = FOwner->GetFieldDataType(fieldNum);
  auto low = std::make_unique<TKey>();
  auto high = std::make_unique<TKey>();
  low->fill(0);
  high->fill(0);
  // A missing bound counts as NULL.
  bool lowNull = !Low || Low->GetIsNull();
  bool highNull = !High || High->GetIsNull();
  if (!lowNull) FOwner->MakeValueKey(fieldNum, Low, low->data());
  if (!highNull) FOwner->MakeValueKey(fieldNum, High, high->data());
  // A non-string value is never ordered against NULL: with a NULL bound BETWEEN holds for no
  // record and NOT BETWEEN for every live one, as record by record.
  if (!IsStringType(type) && (lowNull || highNull)) {
    if (Operator == eoBETWEEN) {
      Bitmap.ClearBits();
    } else {
      Bitmap.SetBits();
      ClearDeletedBits(Bitmap);
    }
    return;
  }
  if (Operator == eoBETWEEN) {
    // For strings, the range's null flag is set only when both bounds are NULL.
    FOwner->BuildComparisonKeys(eoBETWEEN, type, false, lowNull && highNull, high->data(), low->data(), 0,
                                FOwner->GetFieldKeySize(fieldNum));
    FOwner->SetKeyRangeBits(low->data(), high->data(), Bitmap);
    return;
  }
  // NOT BETWEEN is below low OR above high, so NOT BETWEEN 10 AND 20 means < 10 OR > 20.
  TDataBitmap above;
  above.Assign(Bitmap);
  ScanRange(Bitmap, eoLT, fieldNum, type, true, lowNull, low->data(), 0);
  ScanRange(above, eoGT, fieldNum, type, true, highNull, high->data(), 0);
  Bitmap.OrBits(above);
}

bool TFilter::VerifyRecord(int32_t RecordToVerify, void* RecordBuffer) {
  int32_t used = FOwner->GetPhysicalRecordsUsed();
  // The bitmap is resized to the current slot count before the range check.
  if (FFilterBitmap.GetBitCount() != used) FFilterBitmap.SetBitCount(used);
  // A record beyond the slots is rejected without being evaluated.
  if (!FFilterBitmap.InRange(RecordToVerify)) return false;
  // The bit is set first and cleared on failure, so it ends up holding the record's result.
  FFilterBitmap.SetBit(RecordToVerify);
  bool passed = FOwner->VerifyRecordFilter(RecordBuffer, RecordToVerify, FCallbackFunction, FClientData,
                                           FIsCallbackFilter ? nullptr : FFilterTokens);
  if (!passed) FFilterBitmap.ClearBit(RecordToVerify);
  return passed;
}

void TFilter::UpdateRecord(int32_t RecordToUpdate, void* RecordBuffer) {
  // An updated record is evaluated again, the same way as a new one.
  VerifyRecord(RecordToUpdate, RecordBuffer);
}

// Only the deleted record's bit is cleared; nothing is evaluated.
void TFilter::DeleteRecord(int32_t RecordDeleted) { FFilterBitmap.ClearBitChecked(RecordDeleted); }

void TFilter::ResetFilterExpression(void* RecordBuffer, void* ClientData,
                                    pEvaluateFieldCallback FieldCallback, uint32_t LocaleID) {
  // Refolds the tree's parameter constants against the given record buffer; the bitmap is not
  // rebuilt here.
  RefoldParamConstants(FFilterTokens, RecordBuffer, LocaleID, FieldCallback, ClientData);
}

// Descends into unary, binary, extended and function nodes; any other node kind ends the descent.
void RefoldParamConstants(TExpToken* Token, void* RecordBuffer, uint32_t LocaleID,
                          pEvaluateFieldCallback FieldCallback, void* ClientData) {
  if (!Token) return;
  switch (Token->GetTokenType()) {
    case etUNARY:
      RefoldParamConstants(Token->GetLeftExpToken(), RecordBuffer, LocaleID, FieldCallback, ClientData);
      return;
    case etBINARY:
      RefoldParamConstants(Token->GetLeftExpToken(), RecordBuffer, LocaleID, FieldCallback, ClientData);
      RefoldParamConstants(Token->GetRightExpToken(), RecordBuffer, LocaleID, FieldCallback, ClientData);
      return;
    case etEXTBINARY: case etFUNC:
      for (TExpToken* a : Token->ArgumentExpTokens())
        RefoldParamConstants(a, RecordBuffer, LocaleID, FieldCallback, ClientData);
      return;
    case etCONST:
      // A constant tied to a parameter node is folded again from the record buffer, and the new
      // value is copied into the constant in place, so the tree's shape and pointers stay as they
      // are; TExpTokenTree owns the folded temporary.
      if (TExpToken* param = Token->GetParamExpToken()) {
        TExpTokenTree folded(
            FoldConstantToken(Token, param, RecordBuffer, ClientData, FieldCallback, LocaleID));
        Token->CopyValue(folded.get());
      }
      return;
    default:
      return;
  }
}

}  // namespace trelsa

// Type checking of expression trees, result types and the expected-but-found type errors.
#include "engine/core/expr/exprverifier.h"

#include <algorithm>
#include <cstring>

#include "engine/core/expr/exprengine.h"
#include "engine/core/expr/exprerror.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

// Each data-type set pairs with a subtype set: CheckTypes accepts a token only when its type is in
// the first and its subtype in the second, and TypeText names just the TypeNameOrder entries both
// admit. BooleanTypes and BooleanSubs serve NOT, AND and OR, which take Boolean alone.
const TByteSet BooleanTypes{ftype::Boolean}, BooleanSubs{fsub::Plain};
// Boolean plus the four integer types; with IntSubs this is what CheckBooleanTypes accepts, so IF
// conditions and CASE options may be integers while NOT, AND and OR may not.
const TByteSet BooleanLikeTypes{ftype::Boolean, ftype::SmallInt, ftype::Integer, ftype::Word,
                                ftype::LargeInt};
const TByteSet IntSubs{fsub::Plain, fsub::AutoInc};
const TByteSet IntegerTypes{ftype::SmallInt, ftype::Integer, ftype::Word, ftype::LargeInt};
const TByteSet NumericTypes{ftype::SmallInt, ftype::Integer, ftype::Float, ftype::BCD, ftype::Word,
                            ftype::LargeInt};
const TByteSet NumericSubs{fsub::Plain, fsub::Money, fsub::AutoInc};
// Numbers plus dates and times: the left side of subtraction, the argument of AVG, and the right
// side of an addition whose left side is an integer.
const TByteSet NumericDateTypes{ftype::Date, ftype::SmallInt, ftype::Integer, ftype::Float, ftype::BCD,
                                ftype::Time, ftype::TimeStamp, ftype::Word, ftype::LargeInt};
const TByteSet DateTimeTypes{ftype::Date, ftype::Time, ftype::TimeStamp}, PlainSubs{fsub::Plain};
const TByteSet StrNumDateTypes{ftype::String, ftype::Date, ftype::SmallInt, ftype::Integer, ftype::Float,
                               ftype::BCD, ftype::Time, ftype::TimeStamp, ftype::Word, ftype::LargeInt};
// FixedChar and GUID let string columns through MIN and MAX alongside the numeric subtypes.
const TByteSet StrNumDateSubs{fsub::Plain, fsub::Money, fsub::AutoInc, fsub::FixedChar, fsub::GUID};
const TByteSet StringTypes{ftype::String}, StringSubs{fsub::Plain, fsub::FixedChar, fsub::GUID};
// Only memo BLOBs; CheckStringTypes uses these for any token that is not a String, so a memo
// counts as text and other BLOBs fail.
const TByteSet MemoTypes{ftype::Blob}, MemoSubs{fsub::Memo};
const TByteSet BlobTypes{ftype::Blob}, BlobSubs{fsub::Plain, fsub::Memo, fsub::Graphic};
// The same fourteen types that TypeNameOrder names; AnySubs lacks Wide, which only CastDestSubs
// admits.
const TByteSet AnyTypes{ftype::String, ftype::Date, ftype::Blob, ftype::Boolean, ftype::SmallInt,
                        ftype::Integer, ftype::Float, ftype::BCD, ftype::Bytes, ftype::Time, ftype::TimeStamp,
                        ftype::Word, ftype::VarBytes, ftype::LargeInt};
const TByteSet AnySubs{fsub::Plain, fsub::Money, fsub::Memo, fsub::Graphic, fsub::AutoInc, fsub::FixedChar,
                       fsub::GUID};
// Right-hand sets for a string or memo left side whose partner is a BLOB, so string and memo stay
// interchangeable.
const TByteSet StringBlobTypes{ftype::String, ftype::Blob};
const TByteSet StringBlobSubs{fsub::Plain, fsub::Memo, fsub::FixedChar, fsub::GUID};
const TByteSet DateOrStampTypes{ftype::Date, ftype::TimeStamp}, TimeTypes{ftype::Time};
const TByteSet BoolNumericTypes{ftype::Boolean, ftype::SmallInt, ftype::Integer, ftype::Float, ftype::BCD,
                                ftype::Word, ftype::LargeInt};
const TByteSet BytesTypes{ftype::Bytes, ftype::VarBytes};
// Matches nothing: checking a right side against it fails for every typed token, so a non-memo
// BLOB on the left cannot be compared with or added to anything; with no names the message reads
// "NULL expression".
const TByteSet EmptySet{};
// AnyTypes without Boolean, and OrderSubs without Graphic, so the ordering comparisons refuse
// booleans and graphic BLOBs on the left.
const TByteSet OrderTypes{ftype::String, ftype::Date, ftype::Blob, ftype::SmallInt, ftype::Integer,
                          ftype::Float, ftype::BCD, ftype::Bytes, ftype::Time, ftype::TimeStamp, ftype::Word,
                          ftype::VarBytes, ftype::LargeInt};
const TByteSet OrderSubs{fsub::Plain, fsub::Money, fsub::Memo, fsub::AutoInc, fsub::FixedChar, fsub::GUID};
// Types allowed on the left of +; booleans and byte strings are absent, and AddSubs leaves out
// Graphic.
const TByteSet AddTypes{ftype::String, ftype::Date, ftype::Blob, ftype::SmallInt, ftype::Integer,
                        ftype::Float, ftype::BCD, ftype::Time, ftype::TimeStamp, ftype::Word,
                        ftype::LargeInt};
const TByteSet AddSubs{fsub::Plain, fsub::Money, fsub::Memo, fsub::AutoInc, fsub::FixedChar, fsub::GUID};
// Right-side sets for subtraction: a date less a date or an integer, a time less a time or an
// integer, and a timestamp less any date/time type or an integer.
const TByteSet DateOrIntTypes{ftype::Date, ftype::SmallInt, ftype::Integer, ftype::Word, ftype::LargeInt};
const TByteSet TimeOrIntTypes{ftype::Time, ftype::SmallInt, ftype::Integer, ftype::Word, ftype::LargeInt};
const TByteSet StampOrIntTypes{ftype::Date, ftype::Time, ftype::TimeStamp, ftype::SmallInt, ftype::Integer,
                               ftype::Word, ftype::LargeInt};
// Sources that a cast to a numeric or boolean type accepts; date, time and BLOB values are not
// among them.
const TByteSet CastNumberSources{ftype::String, ftype::Boolean, ftype::SmallInt, ftype::Integer, ftype::Float,
                                 ftype::BCD, ftype::Bytes, ftype::Word, ftype::VarBytes, ftype::LargeInt};
const TByteSet CastNumberSubs{fsub::Plain, fsub::Money, fsub::AutoInc, fsub::FixedChar};
// Sources for casts to Date, Time and TimeStamp; each admits strings and byte strings plus some
// date/time types, with CastSubs keeping plain and fixed-length text only.
const TByteSet CastDateSources{ftype::String, ftype::Date, ftype::Bytes, ftype::TimeStamp, ftype::VarBytes};
const TByteSet CastTimeSources{ftype::String, ftype::Bytes, ftype::Time, ftype::TimeStamp, ftype::VarBytes};
const TByteSet CastStampSources{ftype::String, ftype::Date, ftype::Bytes, ftype::Time, ftype::TimeStamp,
                                ftype::VarBytes};
const TByteSet CastSubs{fsub::Plain, fsub::FixedChar};
// Subtypes a CAST node may carry as its target, the only set here that includes Wide.
const TByteSet CastDestSubs{fsub::Plain, fsub::Money, fsub::Memo, fsub::Graphic, fsub::AutoInc,
                            fsub::FixedChar, fsub::Wide, fsub::GUID};

// Boolean is not counted here, although several type sets above accept it next to integers.
bool IsInt(uint8_t t) {
  return t == ftype::SmallInt || t == ftype::Integer || t == ftype::Word || t == ftype::LargeInt;
}
bool IsNumber(uint8_t t) { return IsInt(t) || t == ftype::Float || t == ftype::BCD; }
// A memo is a Blob with the Memo subtype; a Blob with another subtype is handled as a different
// case throughout the checks.
bool IsMemo(const TExpToken* t) { return t->GetDataType() == ftype::Blob && t->GetSubType() == fsub::Memo; }

// One display name per type and subtype pair, used for the expected-types part of error messages.
struct TTypeName {
  uint8_t Type;
  uint8_t Sub;
  const char* Name;
};
// The order in which names appear in messages; for example StringTypes with StringSubs yields
// FixedChar, GUID, String, in that order.
const TTypeName TypeNameOrder[] = {
    {ftype::String, fsub::FixedChar, "FixedChar"}, {ftype::String, fsub::GUID, "GUID"},
    {ftype::String, fsub::Plain, "String"},        {ftype::Bytes, fsub::Plain, "Bytes"},
    {ftype::VarBytes, fsub::Plain, "VarBytes"},    {ftype::Boolean, fsub::Plain, "Boolean"},
    {ftype::SmallInt, fsub::Plain, "SmallInt"},    {ftype::Word, fsub::Plain, "Word"},
    {ftype::Integer, fsub::AutoInc, "AutoInc"},    {ftype::Integer, fsub::Plain, "Integer"},
    {ftype::LargeInt, fsub::Plain, "LargeInt"},    {ftype::Float, fsub::Money, "Currency"},
    {ftype::Float, fsub::Plain, "Float"},          {ftype::BCD, fsub::Plain, "BCD"},
    {ftype::Date, fsub::Plain, "Date"},            {ftype::Time, fsub::Plain, "Time"},
    {ftype::TimeStamp, fsub::Plain, "Timestamp"},  {ftype::Blob, fsub::Memo, "Memo"},
    {ftype::Blob, fsub::Graphic, "Graphic"},       {ftype::Blob, fsub::Plain, "BLOB"},
};

// "NULL, A, B, or C": the blank after the last comma becomes " or " when two or more were added.
std::string JoinNames(std::string text, const std::vector<std::string>& names) {
  // With an empty list the prefix comes back alone, which is how TypeText produces "NULL
  // expression".
  for (const auto& n : names) text += ", " + n;
  if (names.size() >= 2) {
    size_t pos = text.rfind(", ");
    text.replace(pos, 2, ", or ");
  }
  return text;
}

// Walks TypeNameOrder rather than the sets, so message order is fixed and pairs that either set
// lacks are left out; the word NULL always leads.
std::string TypeText(const TDataTypeSet& types, const TSubTypeSet& subs) {
  std::vector<std::string> names;
  for (const auto& n : TypeNameOrder)
    if (types.Contains(n.Type) && subs.Contains(n.Sub)) names.push_back(n.Name);
  return JoinNames("NULL", names) + " expression";
}

// Unlike TypeText there is no NULL prefix; an empty kind set gives an empty string, and the field
// and constant bits together read "column name, or constant value".
std::string KindText(TExpTokenTypeSet kinds) {
  static const std::pair<TExpTokenType, const char*> order[] = {
      {etUNARY, "unary operator"}, {etBINARY, "binary operator"},
      {etCOMPARE, "compare operator"}, {etEXTBINARY, "extended binary operator"},
      {etFIELD, "column name"}, {etCONST, "constant value"}, {etFUNC, "function name"}};
  std::vector<std::string> names;
  for (const auto& [k, n] : order)
    if (kinds & ExpTokenTypeBit(k)) names.push_back(n);
  if (names.empty()) return std::string();
  std::string text = names[0];
  for (size_t i = 1; i < names.size(); ++i) text += ", " + names[i];
  if (names.size() >= 2) text.replace(text.rfind(", "), 2, ", or ");
  return text;
}

// Copies only the type description (type, subtype, size, decimals) from x; the node's value,
// literal and links are untouched.
void ResultFrom(TExpToken* node, const TExpToken* x) {
  node->SetDataType(x->GetDataType());
  node->SetSubType(x->GetSubType());
  node->SetDataSize(x->GetDataSize());
  node->SetDataDecimals(x->GetDataDecimals());
}

// Result from x as text: a BLOB gives a memo, and decimals are 0.
void ResultAsText(TExpToken* node, const TExpToken* x) {
  ResultFrom(node, x);
  if (x->GetDataType() == ftype::Blob) node->SetSubType(fsub::Memo);
  node->SetDataDecimals(0);
}

// Sets a type with subtype 0 and no decimals, for results whose shape does not depend on the
// operands.
void SetFixed(TExpToken* node, uint8_t type, int32_t size) {
  node->SetDataType(type);
  node->SetSubType(0);
  node->SetDataSize(size);
  node->SetDataDecimals(0);
}

// Storage size of fixed-width types; String, Bytes and VarBytes give 0 because their size comes
// from a length, and VerifyDataTypeToken keeps the existing size when 0 comes back.
int32_t SizeOfType(uint8_t t) {
  using namespace ftype;
  switch (t) {
    case Date: case Integer: case Time: return 4;
    case Blob: case Float: case TimeStamp: case LargeInt: return 8;
    case Boolean: case SmallInt: case Word: return 2;
    case BCD: return 34;
    default: return 0;
  }
}

// Numeric result for an operand pair in this order only, or 0 when none applies; SmallInt with
// Integer gives Integer, anything with LargeInt gives LargeInt, and Integer with Float gives 0
// here until ResultType retries as Float with Integer, which gives Float.
uint8_t NumberResult(uint8_t l, uint8_t r) {
  using namespace ftype;
  if (IsInt(l) && IsInt(r)) return (l == LargeInt || r == LargeInt) ? LargeInt : Integer;
  if (l == Float && IsNumber(r)) return Float;
  if (l == BCD && (IsInt(r) || r == BCD)) return BCD;
  if (l == BCD && r == Float) return Float;
  return 0;
}

// Result type when the left operand is l and the right is r, 0 meaning this order has no rule;
// ResultType calls it a second time with the operands swapped.
uint8_t ResultTypeOneWay(TExpOperator op, uint8_t l, uint8_t r) {
  using namespace ftype;
  switch (op) {
    // Comparisons and AND/OR give Boolean whatever their operand types, which CheckBinaryTypes
    // vets separately.
    case eoEQ: case eoNE: case eoGT: case eoLT: case eoGE: case eoLE: case eoAND: case eoOR:
      return Boolean;
    case eoADD:
    case eoSUB:
      if (op == eoADD) {
        // String + String stays String, while a pairing with a Blob turns into Blob, which
        // ResultSubType marks as Memo.
        if (l == String && r == String) return String;
        if ((l == String && r == Blob) || (l == Blob && (r == String || r == Blob))) return Blob;
      } else {
        // Date - Date and Time - Time give Integer; a timestamp on either side with any date or
        // time type gives Float.
        if (l == Date && r == Date) return Integer;
        if (l == Time && r == Time) return Integer;
        if ((l == TimeStamp && (r == Date || r == Time || r == TimeStamp)) ||
            ((l == Date || l == Time) && r == TimeStamp))
          return Float;
      }
      // A date, time or timestamp shifted by an integer keeps its own type; for Integer + Date the
      // swapped retry in ResultType reaches this line as Date + Integer.
      if ((l == Date || l == Time || l == TimeStamp) && IsInt(r)) return l;
      return NumberResult(l, r);
    case eoMUL:
      return NumberResult(l, r);
    case eoDIV:
      // BCD survives division only against integers or BCD; any other numeric pair, Integer /
      // Integer included, divides to Float.
      if ((l == BCD && (IsInt(r) || r == BCD)) || (r == BCD && IsInt(l))) return BCD;
      if (IsNumber(l) && IsNumber(r)) return Float;
      return 0;
    case eoMOD:
      // MOD is integer-only: LargeInt if either side is, else Integer.
      if (IsInt(l) && IsInt(r)) return (l == LargeInt || r == LargeInt) ? LargeInt : Integer;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// Reads a token's value as a 32-bit integer: the bytes are copied with memcpy in host byte order
// at the width of its integer type, a LargeInt is narrowed by static_cast, and a missing value or
// a non-integer type gives 0.
int32_t ValueAsInteger(const TExpToken* t) {
  using namespace ftype;
  const uint8_t* v = t->Value();
  if (!v) return 0;
  switch (t->GetDataType()) {
    case SmallInt: { int16_t x; std::memcpy(&x, v, 2); return x; }
    case Word: { uint16_t x; std::memcpy(&x, v, 2); return x; }
    case Integer: { int32_t x; std::memcpy(&x, v, 4); return x; }
    case LargeInt: { int64_t x; std::memcpy(&x, v, 8); return static_cast<int32_t>(x); }
    default: return 0;
  }
}

// Field lookup with the (client data, token) shape that VerifyNode uses for its field callback;
// ClientData must point at a TExprFieldList.
bool TExprFieldList::Lookup(void* ClientData, TExpToken* FieldToken) {
  auto* list = static_cast<TExprFieldList*>(ClientData);
  for (const auto& f : list->FFields) {
    // Names match case-insensitively and entries numbered 0 are skipped; the first match fills the
    // token's field number and type description and clears its source alias, and no match returns
    // false, which VerifyNode reports as an expected column name.
    if (f.Number == 0 || CompareTextNoCase(f.Name, FieldToken->GetFieldName()) != 0) continue;
    FieldToken->SetFieldNumber(f.Number);
    FieldToken->SetDataType(f.DataType);
    FieldToken->SetSubType(f.SubType);
    FieldToken->SetDataSize(f.DataSize);
    FieldToken->SetDataDecimals(f.DataDecimals);
    FieldToken->SetSourceAlias(std::string());
    return true;
  }
  return false;
}

// Tries the operands in the given order and then swapped, so one rule table covers both; a result
// of 0 means neither order has a rule and the node gets type 0.
uint8_t TExpressionVerifier::ResultType(TExpOperator Operator, uint8_t LeftType, uint8_t RightType) {
  uint8_t t = ResultTypeOneWay(Operator, LeftType, RightType);
  return t ? t : ResultTypeOneWay(Operator, RightType, LeftType);
}

// Concatenation involving a BLOB yields Memo, tested before money so a string/BLOB join never
// becomes Money; arithmetic with a Float/Money operand on either side yields Money, e.g. Money *
// Integer; every other case, comparisons included, gives 0.
uint8_t TExpressionVerifier::ResultSubType(TExpOperator Operator, const TExpToken* L,
                                           const TExpToken* R) {
  using namespace ftype;
  if (Operator == eoADD || Operator == eoCONCAT) {
    if (L->GetDataType() == Blob || (L->GetDataType() == String && R->GetDataType() == Blob))
      return fsub::Memo;
  }
  if (Operator == eoADD || Operator == eoCONCAT || Operator == eoSUB || Operator == eoMUL ||
      Operator == eoDIV) {
    auto money = [](const TExpToken* t) {
      return t->GetDataType() == Float && t->GetSubType() == fsub::Money;
    };
    if (money(L) || money(R)) return fsub::Money;
  }
  return 0;
}

// Errors.

void TExpressionVerifier::GeneralError(int32_t Line, int32_t Column, const std::string& Message) const {
  // Every general error names its context by appending " in " and FErrorContext to the message,
  // alongside the stored code, database and table names.
  RaiseExpressionError(FErrorCode, FErrorDBName, FErrorTableName, Message + " in " + FErrorContext,
                       Line, Column);
}

void TExpressionVerifier::GeneralError(TExpToken* t, const std::string& Message) const {
  TExpToken* at = FindLastExpToken(t);
  GeneralError(at ? at->GetLine() : 0, at ? at->GetColumn() : 0, Message);
}

void TExpressionVerifier::ExpectedTypesError(const TExpToken* t, const TDataTypeSet& DataTypes,
                                             const TSubTypeSet& SubTypes) const {
  // The expected part is the TypeText list and the found part is the token's literal text,
  // positioned at the token itself.
  RaiseExpressionError(
      FErrorCode, FErrorDBName, FErrorTableName,
      ExpectedButFoundMessage(TypeText(DataTypes, SubTypes), t->GetTokenLiteral(), FErrorContext),
      t->GetLine(), t->GetColumn());
}

void TExpressionVerifier::ExpectedExpressionError(const TExpToken* t,
                                                  const std::string& Expected) const {
  RaiseExpressionError(FErrorCode, FErrorDBName, FErrorTableName,
                       ExpectedButFoundMessage(Expected, t->GetTokenLiteral(), FErrorContext),
                       t->GetLine(), t->GetColumn());
}

// Used by the token-kind checks below and by a failed field lookup in VerifyNode.
void TExpressionVerifier::ExpectedTokenTypesError(const TExpToken* t, TExpTokenTypeSet Kinds) const {
  ExpectedExpressionError(t, KindText(Kinds));
}

// Checks.

void TExpressionVerifier::CheckTypes(TExpToken* t, const TDataTypeSet& Types,
                                     const TSubTypeSet& Subs, bool AllowUnknownTypes) {
  // Type 0 marks a token whose type is not known; it passes only when the caller allows unknown
  // types, otherwise it fails like any unlisted type.
  if (AllowUnknownTypes && t->GetDataType() == 0) return;
  // Both the type and the subtype must be listed; an Integer with the Money subtype, for instance,
  // fails IntSubs.
  if (Types.Contains(t->GetDataType()) && Subs.Contains(t->GetSubType())) return;
  ExpectedTypesError(t, Types, Subs);
}

// These wrappers fix the type and subtype sets; the boolean check admits integers as well, unlike
// the Boolean-only sets used for NOT, AND and OR.
void TExpressionVerifier::CheckBooleanTypes(TExpToken* t, bool a) { CheckTypes(t, BooleanLikeTypes, IntSubs, a); }
void TExpressionVerifier::CheckIntegerTypes(TExpToken* t, bool a) { CheckTypes(t, IntegerTypes, IntSubs, a); }
void TExpressionVerifier::CheckNumericTypes(TExpToken* t, bool a) { CheckTypes(t, NumericTypes, NumericSubs, a); }
void TExpressionVerifier::CheckNumericDateTimeTypes(TExpToken* t, bool a) { CheckTypes(t, NumericDateTypes, NumericSubs, a); }
void TExpressionVerifier::CheckDateTimeTypes(TExpToken* t, bool a) { CheckTypes(t, DateTimeTypes, PlainSubs, a); }
void TExpressionVerifier::CheckStringNumericDateTimeTypes(TExpToken* t, bool a) { CheckTypes(t, StrNumDateTypes, StrNumDateSubs, a); }
void TExpressionVerifier::CheckBlobTypes(TExpToken* t, bool a) { CheckTypes(t, BlobTypes, BlobSubs, a); }

// The set is picked by the token's own type so the message matches what was found: a String is
// checked against the string subtypes, anything else against memo only, so an Integer is told a
// "NULL, Memo expression" was expected.
void TExpressionVerifier::CheckStringTypes(TExpToken* t, bool a) {
  if (t->GetDataType() == ftype::String)
    CheckTypes(t, StringTypes, StringSubs, a);
  else
    CheckTypes(t, MemoTypes, MemoSubs, a);
}

void TExpressionVerifier::CheckUnaryTypes(TExpOperator Operator, TExpToken* Left, bool a) {
  // NOT needs a real Boolean; unary plus and minus need a number; any other unary operator is not
  // checked.
  if (Operator == eoNOT) CheckTypes(Left, BooleanTypes, BooleanSubs, a);
  else if (Operator == eoMINUS || Operator == eoPLUS) CheckNumericTypes(Left, a);
}

// The left operand is checked against the set the operator allows, then the right against a set
// chosen by the left operand's type; a left operand of unknown type 0 matches no branch, so the
// right one is not checked.
void TExpressionVerifier::CheckBinaryTypes(TExpOperator Operator, TExpToken* L, TExpToken* R, bool a) {
  using namespace ftype;
  uint8_t lt = L->GetDataType();
  // A BLOB partner is checked against strings and BLOBs; anything else against strings, so that
  // the message names the string types only.
  auto asString = [&] {
    if (R->GetDataType() == Blob) CheckTypes(R, StringBlobTypes, StringBlobSubs, a);
    else CheckTypes(R, StringTypes, StringSubs, a);
  };
  switch (Operator) {
    case eoEQ:
    case eoNE:
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE: {
      // Ordering operators use OrderTypes, equality the wider AnyTypes, which adds Boolean and
      // Graphic.
      bool ordering = Operator != eoEQ && Operator != eoNE;
      if (ordering) CheckTypes(L, OrderTypes, OrderSubs, a);
      else CheckTypes(L, AnyTypes, AnySubs, a);
      // Right-side rules: text with text or memo, dates with dates or timestamps, times with
      // times, booleans with booleans or integers, integers with any number (and with booleans for
      // = and <> only), byte strings with byte strings for = and <> only.
      if (lt == String || IsMemo(L)) asString();
      else if (lt == Date || lt == TimeStamp) CheckTypes(R, DateOrStampTypes, PlainSubs, a);
      else if (lt == Time) CheckTypes(R, TimeTypes, PlainSubs, a);
      else if (lt == Boolean) CheckTypes(R, BooleanLikeTypes, IntSubs, a);
      else if (IsInt(lt)) CheckTypes(R, ordering ? NumericTypes : BoolNumericTypes, NumericSubs, a);
      else if (lt == Float || lt == BCD) CheckNumericTypes(R, a);
      else if ((lt == Bytes || lt == VarBytes) && !ordering) CheckTypes(R, BytesTypes, PlainSubs, a);
      else if (lt == Blob) CheckTypes(R, EmptySet, EmptySet, a);
      break;
    }
    case eoAND:
    case eoOR:
      // AND and OR take strict Boolean on both sides; integer operands pass only when
      // TransformBoolean has already rewritten them as comparisons with TRUE while the children
      // were verified.
      CheckTypes(L, BooleanTypes, BooleanSubs, a);
      if (lt == Boolean) CheckTypes(R, BooleanTypes, BooleanSubs, a);
      break;
    case eoADD:
      // After the left check, text adds to text, integers to numbers or dates and times, Float and
      // BCD to numbers, and dates and times to integers only.
      CheckTypes(L, AddTypes, AddSubs, a);
      if (lt == String || IsMemo(L)) asString();
      else if (lt == Blob) CheckTypes(R, EmptySet, EmptySet, a);
      else if (IsInt(lt)) CheckNumericDateTimeTypes(R, a);
      else if (lt == Float || lt == BCD) CheckNumericTypes(R, a);
      else if (lt == Date || lt == Time || lt == TimeStamp) CheckIntegerTypes(R, a);
      break;
    case eoSUB:
      // Strings cannot be subtracted; the right side depends on the left as in the DateOrInt,
      // TimeOrInt and StampOrInt sets.
      CheckNumericDateTimeTypes(L, a);
      if (IsNumber(lt)) CheckNumericTypes(R, a);
      else if (lt == Date) CheckTypes(R, DateOrIntTypes, IntSubs, a);
      else if (lt == Time) CheckTypes(R, TimeOrIntTypes, IntSubs, a);
      else if (lt == TimeStamp) CheckTypes(R, StampOrIntTypes, IntSubs, a);
      break;
    case eoMUL:
    case eoDIV:
      CheckNumericTypes(L, a);
      // The right side is checked only when the left is a known number; MOD below does the same
      // with integers.
      if (IsNumber(lt)) CheckNumericTypes(R, a);
      break;
    case eoMOD:
      CheckIntegerTypes(L, a);
      if (IsInt(lt)) CheckIntegerTypes(R, a);
      break;
    default:
      break;
  }
}

// Pairwise compatibility for result arguments and custom-function parameters, with L as the
// reference: text and memo mix, a non-memo BLOB pairs with any BLOB subtype, integers with
// booleans and numbers, dates with timestamps, and booleans with integers.
void TExpressionVerifier::CheckArgumentTypes(TExpToken* L, TExpToken* R, bool a) {
  using namespace ftype;
  CheckTypes(L, AnyTypes, AnySubs, a);
  uint8_t lt = L->GetDataType();
  if (lt == String) {
    if (R->GetDataType() == Blob) CheckTypes(R, StringBlobTypes, StringBlobSubs, a);
    else CheckTypes(R, StringTypes, StringSubs, a);
  } else if (IsMemo(L)) {
    if (R->GetDataType() == String) CheckTypes(R, StringTypes, StringSubs, a);
    else CheckTypes(R, MemoTypes, MemoSubs, a);
  } else if (lt == Blob) {
    CheckBlobTypes(R, a);
  } else if (IsInt(lt)) {
    CheckTypes(R, BoolNumericTypes, NumericSubs, a);
  } else if (lt == Float || lt == BCD) {
    CheckNumericTypes(R, a);
  } else if (lt == Date || lt == TimeStamp) {
    CheckTypes(R, DateOrStampTypes, PlainSubs, a);
  } else if (lt == Time) {
    CheckTypes(R, TimeTypes, PlainSubs, a);
  } else if (lt == Boolean) {
    CheckBooleanTypes(R, a);
  } else if (lt == Bytes || lt == VarBytes) {
    CheckTypes(R, BytesTypes, PlainSubs, a);
  }
}

// Dest is the CAST node itself, whose type and subtype are the target; the source set depends on
// that target, and text, byte-string and BLOB targets place no limit on the source.
void TExpressionVerifier::CheckCastTypes(TExpToken* Src, TExpToken* Dest, bool a) {
  using namespace ftype;
  // Every type a cast can name is a valid destination, wide strings included.
  CheckTypes(Dest, AnyTypes, CastDestSubs, a);
  switch (Dest->GetDataType()) {
    case Boolean: case SmallInt: case Integer: case Float: case BCD: case Word: case LargeInt:
      CheckTypes(Src, CastNumberSources, CastNumberSubs, a);
      break;
    case Date: CheckTypes(Src, CastDateSources, CastSubs, a); break;
    case Time: CheckTypes(Src, CastTimeSources, CastSubs, a); break;
    case TimeStamp: CheckTypes(Src, CastStampSources, CastSubs, a); break;
    default: break;
  }
}

// These check the token's kind rather than its type, e.g. TEXTSEARCH needs a column and
// LASTAUTOINC a constant.
void TExpressionVerifier::CheckFieldTokenType(TExpToken* t) {
  if (t->GetTokenType() != etFIELD) ExpectedTokenTypesError(t, ExpTokenTypeBit(etFIELD));
}

void TExpressionVerifier::CheckConstantTokenType(TExpToken* t) {
  if (t->GetTokenType() != etCONST) ExpectedTokenTypesError(t, ExpTokenTypeBit(etCONST));
}

void TExpressionVerifier::CheckFieldConstantTokenType(TExpToken* t) {
  if (t->GetTokenType() != etFIELD && t->GetTokenType() != etCONST)
    ExpectedTokenTypesError(t, ExpTokenTypeBit(etFIELD) | ExpTokenTypeBit(etCONST));
}

// Lets a string constant stand for a date, time or timestamp next to one; nothing happens unless L
// has such a type and R is a String constant.
void TExpressionVerifier::VerifyDateTimeLiteral(TExpToken* L, TExpToken* R) {
  using namespace ftype;
  uint8_t lt = L->GetDataType();
  if (lt != Date && lt != Time && lt != TimeStamp) return;
  if (R->GetTokenType() != etCONST || R->GetDataType() != String) return;
  // R's value buffer is handed straight to the converter, which parses the text as L's type; text
  // that does not parse is reported as a wrong date/time type.
  if (!ExprAnsiTextToDateTime(R->Value(), static_cast<size_t>(R->ValueBufferSize()), lt))
    ExpectedTypesError(R, DateTimeTypes, PlainSubs);
  // The literal then takes L's type, size and decimals, so the type checks that follow see two
  // matching values.
  R->SetDataType(lt);
  R->SetDataSize(L->GetDataSize());
  R->SetDataDecimals(L->GetDataDecimals());
}

void TExpressionVerifier::SetResultSize(TExpToken* Node, int64_t Size) {
  // Sizes above MaxExpressionValueSize are errors; a negative size is stored as 0, e.g. REPEAT on
  // an argument of size 0 with count 3 gives (0 - 1) * 3 + 1 = -2.
  if (Size > MaxExpressionValueSize)
    GeneralError(Node, "Expression result longer than " + std::to_string(MaxExpressionValueSize) +
                           " bytes");
  Node->SetDataSize(static_cast<int32_t>(Size < 0 ? 0 : Size));
}

// Sizes a CAST node from its target type: argument 0 is the source, argument 1 an optional length
// and argument 2 an optional scale.
void TExpressionVerifier::VerifyDataTypeToken(TExpToken* t) {
  using namespace ftype;
  static const std::string lengthMessage =
      "Length argument must be greater than 0 and less than or equal to 512";
  TExpToken* source = t->GetArgumentExpToken(0);
  TExpToken* length = t->GetArgumentExpToken(1);
  switch (t->GetDataType()) {
    case String: {
      // GUID text has a fixed size of 39 whatever length is given.
      if (t->GetSubType() == fsub::GUID) {
        t->SetDataSize(39);
        break;
      }
      int64_t size;
      if (length) {
        CheckIntegerTypes(length, false);
        // String sizes carry one byte beyond the length: a length of 20 gives size 21.
        size = int64_t(ValueAsInteger(length)) + 1;
      } else {
        // Without a length the source's size carries over, or 10 if there is no source.
        size = source ? source->GetDataSize() : 10;
      }
      // The limit applies to bytes of text: a Wide length of 300 is 600 bytes and fails, 256 wide
      // characters (512 bytes) pass, and a length of 0 or less fails.
      int64_t bytes = t->GetSubType() == fsub::Wide ? (size - 1) * 2 : size - 1;
      if (bytes <= 0 || bytes > 512) GeneralError(t, lengthMessage);
      t->SetDataSize(static_cast<int32_t>(size));
      break;
    }
    case Bytes:
    case VarBytes: {
      int64_t size;
      if (length) {
        CheckIntegerTypes(length, false);
        // Byte strings have no extra byte: the length is the size, and it must be 1 to 512.
        size = ValueAsInteger(length);
      } else {
        size = source ? source->GetDataSize() : 10;
      }
      if (size < 1 || size > 512) GeneralError(t, lengthMessage);
      t->SetDataSize(static_cast<int32_t>(size));
      break;
    }
    case BCD: {
      // BCD is stored in 34 bytes; decimals change only when both a length and a scale are given,
      // and the scale must be 0 to 4.
      t->SetDataSize(34);
      TExpToken* scale = t->GetArgumentExpToken(2);
      if (length && scale) {
        CheckIntegerTypes(scale, false);
        int32_t decimals = ValueAsInteger(scale);
        if (decimals < 0 || decimals > 4)
          GeneralError(scale,
                       "Scale argument must be an integer less than or equal to 4 but greater "
                       "than or equal to 0");
        t->SetDataDecimals(static_cast<uint8_t>(decimals));
      }
      break;
    }
    case Blob:
      // A BLOB cast keeps its source's size.
      if (source) t->SetDataSize(source->GetDataSize());
      break;
    default:
      // Fixed-width targets take their storage size; types with no fixed size keep what the node
      // had.
      if (int32_t size = SizeOfType(t->GetDataType())) t->SetDataSize(size);
      break;
  }
}

// Turns a boolean or integer node into the comparison (node = TRUE), so logical contexts see a
// real Boolean; applies only when verification asked for it, and only at the root or directly
// under NOT, AND or OR.
void TExpressionVerifier::TransformBoolean(TExpToken* Node) {
  using namespace ftype;
  if (!FTransformBooleans) return;
  uint8_t t = Node->GetDataType();
  // Types other than Boolean and the integer types are left as they are.
  if (t != Boolean && t != SmallInt && t != Integer && t != Word && t != LargeInt) return;
  TExpToken* parent = Node->GetUpperExpToken();
  if (parent) {
    TExpOperator op = parent->GetTokenOperator();
    bool logical = (parent->GetTokenType() == etUNARY && op == eoNOT) ||
                   (parent->GetTokenType() == etBINARY && (op == eoAND || op == eoOR));
    if (!logical) return;
  }
  // The node is rewritten in place instead of replaced, so the parent's pointer to it stays valid;
  // the copy takes over its old contents and the new constant supplies TRUE.
  auto copy = std::make_unique<TExpToken>();
  auto truth = std::make_unique<TExpToken>();
  copy->Copy(Node);
  // The position is carried onto the copy so errors about the operand still point where it was
  // written.
  copy->SetLine(Node->GetLine());
  copy->SetColumn(Node->GetColumn());
  copy->SetUpperExpToken(Node);
  // The copy now holds the node's operands, so they belong under it.
  if (copy->GetLeftExpToken()) copy->GetLeftExpToken()->SetUpperExpToken(copy.get());
  if (copy->GetRightExpToken()) copy->GetRightExpToken()->SetUpperExpToken(copy.get());
  // Function arguments move to the copy too; null slots are skipped.
  for (TExpToken* arg : copy->ArgumentExpTokens())
    if (arg) arg->SetUpperExpToken(copy.get());
  // A Boolean constant of size 2 holding 1, with the source object of the node it joins.
  truth->SetTokenType(etCONST);
  truth->SetTokenOperator(eoCONST);
  truth->SetTokenLiteral("TRUE");
  truth->SetDataType(Boolean);
  truth->SetDataSize(2);
  uint16_t one = 1;
  std::memcpy(truth->Value(), &one, 2);
  truth->SetUpperExpToken(Node);
  truth->SetSourceObject(Node->GetSourceObject());

  // The node becomes a Boolean equality; its field identity, null flag and argument list are
  // cleared because they now live in the copy, and since only field, constant and function nodes
  // are passed here, a later pass does not rewrite it again.
  Node->SetTokenType(etBINARY);
  Node->SetTokenOperator(eoEQ);
  Node->SetTokenLiteral("=");
  Node->SetDataType(Boolean);
  Node->SetSubType(0);
  Node->SetDataSize(2);
  Node->SetDataDecimals(0);
  Node->SetIsNull(false);
  Node->SetFieldName(std::string());
  Node->SetFieldNumber(0);
  Node->SetSourceAlias(std::string());
  Node->ArgumentExpTokens().clear();
  // Ownership of both new tokens passes to the node here via release.
  Node->SetLeftExpToken(copy.release());
  Node->SetRightExpToken(truth.release());
}

// Returns argument Index or reports an expected expression at the node when it is missing; Operand
// does the same for a unary or binary child.
TExpToken* TExpressionVerifier::Arg(TExpToken* Node, size_t Index) const {
  TExpToken* a = Node->GetArgumentExpToken(Index);
  if (!a) ExpectedExpressionError(Node, "expression");
  return a;
}

TExpToken* TExpressionVerifier::Operand(TExpToken* Node, TExpToken* Child) const {
  if (!Child) ExpectedExpressionError(Node, "expression");
  return Child;
}

void TExpressionVerifier::VerifyExpression(TExpToken* Expression, bool TransformBooleans,
                                           bool AllowUnknownTypes) {
  // The flag is kept in a member because TransformBoolean reads it deep in the recursion; a null
  // tree does nothing.
  FTransformBooleans = TransformBooleans;
  if (Expression) VerifyNode(Expression, nullptr, AllowUnknownTypes);
}

void TExpressionVerifier::VerifyNode(TExpToken* Node, TExpToken* Parent, bool a) {
  using namespace ftype;
  // The parent link is set first because TransformBoolean, reached for this node below, reads it
  // to decide whether to rewrite.
  Node->SetUpperExpToken(Parent);
  switch (Node->GetTokenType()) {
    case etUNARY: {
      TExpToken* operand = Operand(Node, Node->GetLeftExpToken());
      // Children are verified first, so each node's type is computed from operands whose types are
      // already settled.
      VerifyNode(operand, Node, a);
      TExpOperator op = Node->GetTokenOperator();
      CheckUnaryTypes(op, operand, a);
      bool sign = op == eoMINUS || op == eoPLUS;
      // NOT gives Boolean, a sign keeps the operand's type and subtype, and any other unary
      // operator leaves type 0; size and decimals come from the operand in every case.
      Node->SetDataType(op == eoNOT ? Boolean : sign ? operand->GetDataType() : 0);
      Node->SetSubType(sign ? operand->GetSubType() : 0);
      Node->SetDataSize(operand->GetDataSize());
      Node->SetDataDecimals(operand->GetDataDecimals());
      break;
    }
    case etBINARY: {
      TExpToken* l = Operand(Node, Node->GetLeftExpToken());
      TExpToken* r = Operand(Node, Node->GetRightExpToken());
      VerifyNode(l, Node, a);
      VerifyNode(r, Node, a);
      // Operands may have been rewritten in place; re-read them.
      l = Node->GetLeftExpToken();
      r = Node->GetRightExpToken();
      // Both directions are tried so a string literal may sit on either side of a date, time or
      // timestamp.
      VerifyDateTimeLiteral(l, r);
      VerifyDateTimeLiteral(r, l);
      TExpOperator op = Node->GetTokenOperator();
      CheckBinaryTypes(op, l, r, a);
      uint8_t rt = ResultType(op, l->GetDataType(), r->GetDataType());
      Node->SetDataType(rt);
      Node->SetSubType(ResultSubType(op, l, r));
      auto textual = [](uint8_t t) { return t == String || t == Blob; };
      // Text joined by + takes the sum of sizes less one, since each size counts one extra byte:
      // sizes 21 and 11 give 31, and SetResultSize enforces the upper limit.
      if (op == eoADD && textual(l->GetDataType()) && textual(r->GetDataType())) {
        SetResultSize(Node, int64_t(l->GetDataSize()) + r->GetDataSize() - 1);
        Node->SetDataDecimals(0);
      } else if (rt == String) {
        Node->SetDataSize(std::max(l->GetDataSize(), r->GetDataSize()));
        Node->SetDataDecimals(0);
      } else if (rt != 0) {
        // Other known results get their fixed size, e.g. 2 for a comparison; BCD keeps the larger
        // of the two decimal counts, and with type 0 the size is left as it was.
        Node->SetDataSize(SizeOfType(rt));
        Node->SetDataDecimals(rt == BCD ? std::max(l->GetDataDecimals(), r->GetDataDecimals()) : 0);
      }
      break;
    }
    case etEXTBINARY: {
      TExpOperator op = Node->GetTokenOperator();
      if (op == eoLIKE || op == eoNOTLIKE) {
        // LIKE and NOT LIKE take two text arguments and an optional third, each verified and then
        // checked as text.
        for (size_t i = 0; i < 3; ++i) {
          if (i == 2 && !Node->GetArgumentExpToken(2)) break;
          TExpToken* arg = Arg(Node, i);
          VerifyNode(arg, Node, a);
          CheckStringTypes(Node->GetArgumentExpToken(i), a);
        }
      } else {
        TExpToken* first = Arg(Node, 0);
        VerifyNode(first, Node, a);
        // SUBIN forms compare only argument 1 with argument 0; other forms compare every argument
        // after the first with argument 0 under equality rules.
        size_t last = (op == eoSUBIN || op == eoNOTSUBIN) ? 2 : Node->ArgumentCount();
        // With fewer than two arguments this call reports the missing second one.
        if (last < 2) Arg(Node, 1);
        for (size_t i = 1; i < last; ++i) {
          VerifyNode(Arg(Node, i), Node, a);
          TExpToken* a0 = Node->GetArgumentExpToken(0);
          TExpToken* ai = Node->GetArgumentExpToken(i);
          VerifyDateTimeLiteral(a0, ai);
          VerifyDateTimeLiteral(ai, a0);
          CheckBinaryTypes(eoEQ, a0, ai, a);
        }
      }
      // Every extended binary operator yields a Boolean of size 2.
      SetFixed(Node, Boolean, 2);
      break;
    }
    case etFIELD:
      // The star column, or verification without a field callback, leaves the token unresolved and
      // untransformed; a failed lookup is reported as an expected column name.
      if (Node->GetFieldName() != "*" && FFieldCallback) {
        if (!FFieldCallback(FFieldClientData, Node))
          ExpectedTokenTypesError(Node, ExpTokenTypeBit(etFIELD));
        TransformBoolean(Node);
      }
      break;
    case etCONST:
      // Constants may become (constant = TRUE) in logical contexts.
      TransformBoolean(Node);
      break;
    case etFUNC:
      VerifyFunction(Node, a);
      break;
    default:
      break;
  }
}

// Shared by IF, IFNULL, COALESCE, NULLIF and CASE results: arguments from First on are the
// candidate results, and the node's type comes from them.
void TExpressionVerifier::VerifyResultArguments(TExpToken* Node, const std::string& Name,
                                                size_t First) {
  size_t n = Node->ArgumentCount();
  bool anyValue = false;
  // At least one candidate must be non-null; with no candidates at all, the Arg call for First
  // reports the missing argument.
  for (size_t i = First; i < n; ++i)
    if (!Arg(Node, i)->GetIsNull()) anyValue = true;
  if (!anyValue)
    GeneralError(Arg(Node, First), "At least one of the " + Name + " expression " +
                                       "arguments must be a non-NULL value");
  // Neighbouring candidates are checked pairwise with unknown types allowed, so an untyped NULL
  // result does not fail the check.
  for (size_t i = First; i + 1 < n; ++i) {
    TExpToken* x = Node->GetArgumentExpToken(i);
    TExpToken* y = Node->GetArgumentExpToken(i + 1);
    VerifyDateTimeLiteral(x, y);
    VerifyDateTimeLiteral(y, x);
    CheckArgumentTypes(x, y, true);
  }
  // The result starts as the first candidate's type and is replaced by any later candidate with a
  // larger size or more decimals: for an Integer (size 4) and a LargeInt (size 8) the node becomes
  // LargeInt of size 8.
  ResultFrom(Node, Node->GetArgumentExpToken(First));
  for (size_t i = First; i < n; ++i) {
    TExpToken* x = Node->GetArgumentExpToken(i);
    if (x->GetDataSize() > Node->GetDataSize() || x->GetDataDecimals() > Node->GetDataDecimals())
      ResultFrom(Node, x);
  }
  TransformBoolean(Node);
}

void TExpressionVerifier::VerifyFunction(TExpToken* Node, bool a) {
  using namespace ftype;
  TExpOperator op = Node->GetTokenOperator();
  // NULLIF keeps a working node after its two arguments; a tree verified again drops the old one.
  if (op == eoNULLIF) {
    while (Node->ArgumentCount() > 2) {
      TExpToken* extra = Node->ArgumentExpTokens().back();
      Node->ArgumentExpTokens().pop_back();
      FreeExpTokens(extra);
    }
  }
  // Every argument first; the CASE results and CAST length arguments included.
  for (size_t i = 0; i < Node->ArgumentCount(); ++i)
    if (TExpToken* arg = Node->GetArgumentExpToken(i)) VerifyNode(arg, Node, a);
  // arg reports a missing required argument; opt returns null for an optional one.
  auto arg = [&](size_t i) { return Arg(Node, i); };
  auto opt = [&](size_t i) { return Node->GetArgumentExpToken(i); };
  switch (op) {
    case eoSUM: case eoRUNSUM: case eoAVG: {
      // AVG also takes dates and times; SUM and RUNSUM take numbers only.
      if (op == eoAVG) CheckNumericDateTimeTypes(arg(0), a);
      else CheckNumericTypes(arg(0), a);
      uint8_t t = arg(0)->GetDataType();
      // Sums widen SmallInt and Word to Integer and Integer to LargeInt; other known types keep
      // the argument's description, and an unknown argument gives Float.
      if (t == SmallInt || t == Word) SetFixed(Node, Integer, 4);
      else if (t == Integer) SetFixed(Node, LargeInt, 8);
      else if (t != 0) ResultFrom(Node, arg(0));
      else SetFixed(Node, Float, 8);
      break;
    }
    case eoCOUNT:
      // COUNT is Integer whatever its argument, which is not type checked.
      SetFixed(Node, Integer, 4);
      break;
    case eoMIN: case eoMAX:
      CheckStringNumericDateTimeTypes(arg(0), a);
      if (arg(0)->GetDataType() != 0) {
        ResultFrom(Node, arg(0));
        // A MIN or MAX of an AutoInc column is typed with subtype 0 instead.
        if (Node->GetSubType() == fsub::AutoInc) Node->SetSubType(0);
      } else {
        SetFixed(Node, Float, 8);
      }
      break;
    case eoSTDDEV:
      CheckNumericTypes(arg(0), a);
      SetFixed(Node, Float, 8);
      break;
    case eoLIST:
      CheckStringTypes(arg(0), a);
      if (opt(1)) CheckStringTypes(opt(1), a);
      // LIST yields a memo; its size is not set here.
      Node->SetDataType(Blob);
      Node->SetSubType(fsub::Memo);
      break;
    case eoUPPER: case eoLOWER:
      CheckStringTypes(arg(0), a);
      // Text functions take their result description from a text argument via ResultAsText, so a
      // BLOB argument gives a memo.
      ResultAsText(Node, arg(0));
      break;
    case eoSUBSTRING:
      CheckStringTypes(arg(0), a);
      CheckIntegerTypes(arg(1), a);
      if (opt(2)) CheckIntegerTypes(opt(2), a);
      ResultAsText(Node, arg(0));
      break;
    case eoREPLACE:
      CheckStringTypes(arg(0), a);
      CheckStringTypes(arg(1), a);
      CheckStringTypes(arg(2), a);
      // REPLACE takes its description from the third argument, and the trims below from the
      // second.
      ResultAsText(Node, arg(2));
      break;
    case eoPOS: case eoOCCURS:
      CheckStringTypes(arg(0), a);
      CheckStringTypes(arg(1), a);
      SetFixed(Node, Integer, 4);
      break;
    case eoTRIMLEADING: case eoTRIMTRAILING: case eoTRIMBOTH:
      CheckStringTypes(arg(0), a);
      CheckStringTypes(arg(1), a);
      ResultAsText(Node, arg(1));
      break;
    case eoLENGTH:
      CheckStringTypes(arg(0), a);
      SetFixed(Node, Integer, 4);
      break;
    case eoLEFT: case eoRIGHT:
      CheckStringTypes(arg(0), a);
      CheckIntegerTypes(arg(1), a);
      ResultAsText(Node, arg(0));
      break;
    case eoREPEAT: {
      CheckStringTypes(arg(0), a);
      CheckIntegerTypes(arg(1), a);
      ResultAsText(Node, arg(0));
      TExpToken* count = arg(1);
      // The size is known only for a constant integer count: an argument of size 6 repeated 3
      // times gives (6 - 1) * 3 + 1 = 16.
      if (count->GetTokenType() == etCONST && IsInt(count->GetDataType())) {
        // A negative count repeats nothing; sizes are computed wide and capped.
        int64_t n = std::max<int64_t>(0, ValueAsInteger(count));
        SetResultSize(Node, (int64_t(arg(0)->GetDataSize()) - 1) * n + 1);
      }
      break;
    }
    case eoCONCAT:
      CheckStringTypes(arg(0), a);
      CheckStringTypes(arg(1), a);
      // CONCAT follows the + rules for type, subtype and size.
      Node->SetDataType(ResultType(eoADD, arg(0)->GetDataType(), arg(1)->GetDataType()));
      Node->SetSubType(ResultSubType(eoADD, arg(0), arg(1)));
      SetResultSize(Node, int64_t(arg(0)->GetDataSize()) + arg(1)->GetDataSize() - 1);
      Node->SetDataDecimals(0);
      break;
    case eoCAST: {
      TExpToken* source = arg(0);
      // A NULL constant can be cast to any target, so its type is not checked.
      bool nullSource = source->GetTokenType() == etCONST && source->GetIsNull();
      if (!nullSource) CheckCastTypes(source, Node, a);
      // The node's size and decimals are then set from the target type and the length and scale
      // arguments.
      VerifyDataTypeToken(Node);
      TransformBoolean(Node);
      break;
    }
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK: case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND: case eoEXTRACTMSECOND: {
      TExpToken* x = arg(0);
      // A String argument is turned in place into the first of Date, Time or TimeStamp it parses
      // as, with that type's size; text that parses as none is an error.
      if (x->GetDataType() == String) {
        // The text is tried as a date, a time and a timestamp, on a copy each time.
        static const std::pair<uint8_t, int32_t> tries[] = {{Date, 4}, {Time, 4}, {TimeStamp, 8}};
        bool converted = false;
        for (const auto& [type, size] : tries) {
          // Each attempt converts a fresh copy of the buffer, so a failed try leaves the original
          // text for the next one; only a success is copied back.
          std::vector<uint8_t> work(x->Value(), x->Value() + x->ValueBufferSize());
          if (ExprAnsiTextToDateTime(work.data(), work.size(), type)) {
            std::memcpy(x->Value(), work.data(), work.size());
            x->SetDataType(type);
            x->SetDataSize(size);
            x->SetDataDecimals(0);
            converted = true;
            break;
          }
        }
        if (!converted) ExpectedTypesError(x, DateTimeTypes, PlainSubs);
      }
      // After any conversion the argument must be a plain date, time or timestamp.
      CheckDateTimeTypes(x, a);
      SetFixed(Node, Integer, 4);
      break;
    }
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS:
    case eoMSECSMSECS:
      CheckNumericTypes(arg(0), a);
      SetFixed(Node, Integer, 4);
      break;
    case eoIF:
      // The IF condition is argument 0 and may be boolean or integer; results start at argument 1.
      CheckBooleanTypes(arg(0), a);
      VerifyResultArguments(Node, "IF", 1);
      break;
    case eoIFNULL:
      VerifyResultArguments(Node, "IFNULL", 1);
      break;
    case eoCOALESCE:
      VerifyResultArguments(Node, "COALESCE", 0);
      break;
    case eoNULLIF: {
      VerifyResultArguments(Node, "NULLIF", 0);
      // A Boolean working token of size 2 is stored as argument 2 with the node as its parent; the
      // loop at the top of this method frees it when the tree is verified again.
      auto work = std::make_unique<TExpToken>();
      work->SetDataType(Boolean);
      work->SetDataSize(2);
      work->SetUpperExpToken(Node);
      Node->SetArgumentExpToken(2, work.release());
      break;
    }
    case eoCASE:
      // CASE takes its type description from argument 1, already verified by the loop above.
      ResultFrom(Node, arg(1));
      break;
    case eoCASEOPTION:
      // Every option condition must be boolean-like.
      for (size_t i = 0; i < Node->ArgumentCount(); ++i) CheckBooleanTypes(arg(i), a);
      break;
    case eoCASERESULT:
      VerifyResultArguments(Node, "CASE..THEN", 0);
      break;
    case eoABS:
      CheckNumericTypes(arg(0), a);
      ResultFrom(Node, arg(0));
      break;
    case eoROUND: case eoTRUNCATE:
      CheckNumericTypes(arg(0), a);
      if (opt(1)) CheckIntegerTypes(opt(1), a);
      ResultFrom(Node, arg(0));
      break;
    case eoMOD: {
      CheckIntegerTypes(arg(0), a);
      CheckIntegerTypes(arg(1), a);
      // The result is Integer or LargeInt by the MOD rule in ResultType; decimals are not set.
      uint8_t t = ResultType(eoMOD, arg(0)->GetDataType(), arg(1)->GetDataType());
      Node->SetDataType(t);
      Node->SetSubType(0);
      if (t == SmallInt || t == Word) Node->SetDataSize(2);
      else if (t == Integer) Node->SetDataSize(4);
      else if (t == LargeInt) Node->SetDataSize(8);
      break;
    }
    case eoACOS: case eoASIN: case eoATAN: case eoCOS: case eoCOT: case eoDEGREES: case eoEXP:
    case eoLOG: case eoLOG10: case eoRADIANS: case eoSIN: case eoSQRT: case eoTAN:
      CheckNumericTypes(arg(0), a);
      SetFixed(Node, Float, 8);
      break;
    case eoATAN2: case eoPOWER:
      CheckNumericTypes(arg(0), a);
      CheckNumericTypes(arg(1), a);
      SetFixed(Node, Float, 8);
      break;
    case eoCEILING: case eoFLOOR:
      CheckNumericTypes(arg(0), a);
      // CEILING and FLOOR give LargeInt whatever numeric type goes in.
      SetFixed(Node, LargeInt, 8);
      break;
    case eoPI:
      SetFixed(Node, Float, 8);
      break;
    case eoRAND:
      if (opt(0)) CheckIntegerTypes(opt(0), a);
      SetFixed(Node, Float, 8);
      break;
    case eoSIGN:
      CheckNumericTypes(arg(0), a);
      SetFixed(Node, Integer, 4);
      break;
    case eoTEXTSEARCH: case eoTEXTOCCURS:
      CheckStringTypes(arg(0), a);
      CheckStringTypes(arg(1), a);
      // The second argument must also be a column token, not just any text expression.
      CheckFieldTokenType(arg(1));
      if (op == eoTEXTSEARCH) {
        SetFixed(Node, Boolean, 2);
        TransformBoolean(Node);
      } else {
        SetFixed(Node, Integer, 4);
      }
      break;
    case eoLASTAUTOINC: case eoIDENTCURRENT:
      CheckStringTypes(arg(0), a);
      CheckConstantTokenType(arg(0));
      SetFixed(Node, Integer, 4);
      // A source table named by the constant is attached once; a node that already has a data
      // source keeps it, and nothing is attached without a host.
      if (!Node->GetDataSource() && FSourceTableHost)
        Node->SetDataSource(
            FSourceTableHost->CreateExtraSourceTable(FFieldClientData, arg(0)->StringValue()));
      break;
    case eoCUSTOMFUNC: {
      TExprCustomFunction def;
      // Unknown custom functions skip the parameter checks.
      if (ExprFindCustomFunction(Node->GetTokenLiteral(), def)) {
        // At most 64 arguments are checked; each is compared against a temporary token holding the
        // declared type and subtype at the argument's position, with the declared type as the
        // reference side.
        for (size_t i = 0; i < Node->ArgumentCount() && i < 64; ++i) {
          TExpToken declared;
          declared.SetDataType(def.ParamTypes[i][0]);
          declared.SetSubType(def.ParamTypes[i][1]);
          declared.SetLine(arg(i)->GetLine());
          declared.SetColumn(arg(i)->GetColumn());
          CheckArgumentTypes(&declared, arg(i), a);
        }
      }
      // The call's result may become (call = TRUE) in a logical context, like columns and
      // constants.
      TransformBoolean(Node);
      break;
    }
    default:
      break;
  }
}

}  // namespace trelsa

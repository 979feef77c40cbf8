// Helpers of the evaluator and filter tests.
#include "tests/engine/core/eval_test_support.h"

#include <cstdio>
#include <cstring>

#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/exprparser.h"
#include "tests/engine/core/expr_test_support.h"

namespace evaltest {

using namespace trelsa;

// Stores the text's bytes plus a terminating zero byte as a non-null value, replacing any earlier
// value of the field.
void TRecord::SetText(uint16_t field, const std::string& text) {
  TValue v;
  v.Bytes.assign(text.begin(), text.end());
  v.Bytes.push_back(0);
  v.IsNull = false;
  Values[field] = v;
}

void TRecord::SetInt(uint16_t field, uint8_t type, int64_t value) {
  TValue v;
  v.IsNull = false;
  // Width comes from the type: 8 bytes for LargeInt, 4 for Integer, Date and Time, and 2 for every
  // other type (SmallInt, Word, Boolean).
  size_t n = type == ftype::LargeInt ? 8 : (type == ftype::Integer || type == ftype::Date || type == ftype::Time) ? 4 : 2;
  v.Bytes.resize(n);
  std::memcpy(v.Bytes.data(), &value, n);  // little-endian low bytes
  Values[field] = v;
}

void TRecord::SetFloat(uint16_t field, double value) {
  TValue v;
  v.IsNull = false;
  v.Bytes.resize(8);
  std::memcpy(v.Bytes.data(), &value, 8);
  Values[field] = v;
}

// Timestamps use the same 8-byte double layout as floats, in milliseconds.
void TRecord::SetTimeStamp(uint16_t field, double msecs) { SetFloat(field, msecs); }

void TRecord::SetBCD(uint16_t field, int64_t currency, uint8_t decimals) {
  TValue v;
  v.IsNull = false;
  // BCD values take 34 bytes, matching the size the Amount field declares in TestFields.
  v.Bytes.resize(34);
  WriteBCDCurrency(v.Bytes.data(), currency, decimals);
  Values[field] = v;
}

// Dates are stored as a 4-byte integer day number from DayNumber, so 2000-03-01 becomes 730180.
void TRecord::SetDate(uint16_t field, int year, int month, int day) {
  SetInt(field, ftype::Integer, DayNumber(year, month, day));
}

// Field callback for EvaluateExpression: ClientData is the TRecord that Eval passes, and the token
// names the field to load.
bool TRecord::FieldValue(void* ClientData, void*, TExpToken* FieldToken) {
  auto* rec = static_cast<TRecord*>(ClientData);
  uint8_t* d = FieldToken->Value();
  size_t size = size_t(FieldToken->ValueBufferSize());
  // Clearing the whole buffer first leaves zero padding after short values and a zeroed buffer for
  // nulls.
  std::memset(d, 0, size);
  auto it = rec->Values.find(FieldToken->GetFieldNumber());
  // A field never set and a field set to null both come back as SQL NULL, and the callback still
  // reports success.
  if (it == rec->Values.end() || it->second.IsNull) {
    FieldToken->SetIsNull(true);
    return true;
  }
  const auto& bytes = it->second.Bytes;
  if (FieldToken->GetDataType() == ftype::Blob && bytes.size() > size)
    FieldToken->SetDataSize(int32_t(bytes.size()));
  if (FieldToken->GetDataType() == ftype::Blob) FieldToken->SetDataSize(int32_t(bytes.size()));
  d = FieldToken->Value();
  // The copy is bounded by the token's buffer size as read after any BLOB resize, so a longer
  // value is cut to fit.
  std::memcpy(d, bytes.data(), std::min(bytes.size(), size_t(FieldToken->ValueBufferSize())));
  FieldToken->SetIsNull(false);
  return true;
}

TExprFieldList TestFields() {
  TExprFieldList f;
  f.Add({"Name", 1, ftype::String, 0, 31, 0});
  f.Add({"Qty", 2, ftype::Integer, 0, 4, 0});
  f.Add({"Price", 3, ftype::Float, 0, 8, 0});
  f.Add({"Active", 4, ftype::Boolean, 0, 2, 0});
  f.Add({"OrderDate", 5, ftype::Date, 0, 4, 0});
  f.Add({"Amount", 6, ftype::BCD, 0, 34, 2});
  f.Add({"Stamp", 7, ftype::TimeStamp, 0, 8, 0});
  f.Add({"Small", 8, ftype::SmallInt, 0, 2, 0});
  f.Add({"Big", 9, ftype::LargeInt, 0, 8, 0});
  f.Add({"W", 10, ftype::Word, 0, 2, 0});
  f.Add({"Code", 11, ftype::String, 0, 11, 0});
  f.Add({"Notes", 12, ftype::Blob, fsub::Memo, 8, 0});
  f.Add({"Clock", 13, ftype::Time, 0, 4, 0});
  f.Add({"Fixed", 14, ftype::String, fsub::FixedChar, 11, 0});
  return f;
}

TExpTokenTree Parse(const std::string& text, bool filter) {
  // Built once on the first call and then shared by every later parse.
  static TExprFieldList fields = TestFields();
  TExpressionParser p(nullptr);
  if (filter) exprtest::SetupFilter(p);
  else exprtest::SetupSQL(p);
  // Filter mode allows only extended predicates; SQL mode also allows aggregates, parameters and
  // table qualifiers.
  TParseOptions options = filter ? TParseOptions(pmAllowExtPredicates)
                                 : TParseOptions(pmAllowAggregates | pmAllowExtPredicates |
                                                 pmAllowParameters | pmAllowTableQualifier);
  TExpTokenTree tree(exprtest::ParseWhole(p, text, options));
  TExpressionVerifier v(nullptr);
  // The verifier starts from the parser's error code and context, then checks names against
  // TestFields.
  v.SetErrorCode(p.GetErrorCode());
  v.SetErrorContext(p.GetErrorContext());
  v.SetFieldCallback(&fields, TExprFieldList::Lookup);
  v.VerifyExpression(tree.get(), filter, filter);
  return tree;
}

TExpTokenTree Eval(const std::string& text, TRecord& record, bool filter) {
  TExpTokenTree tree = Parse(text, filter);
  // The record is handed over as client data, so each field token is filled by
  // TRecord::FieldValue.
  EvaluateExpression(tree.get(), nullptr, &record, TRecord::FieldValue, 0);
  return tree;
}

// Counts days from 0001-01-01 = 1 in the proleptic Gregorian calendar; 2000-03-01: y=1999 gives
// 729635+499-19+4=730119, plus 59 days, plus 1 for the leap day, plus 1 = 730180.
int32_t DayNumber(int year, int month, int day) {
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int y = year - 1;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return y * 365 + y / 4 - y / 100 + y / 400 + before[month - 1] + (leap && month > 2 ? 1 : 0) + day;
}

// Estimates the year from the day count, corrects it in both directions, then steps the month down
// from December until its first day is not after the given day.
static std::string DateText(int32_t day) {
  // Inverse of DayNumber by search over years and months: test-only, small ranges.
  int year = int(day / 365.2425) + 1;
  while (DayNumber(year, 1, 1) > day) --year;
  while (DayNumber(year + 1, 1, 1) <= day) ++year;
  int month = 12;
  while (DayNumber(year, month, 1) > day) --month;
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", year, month, day - DayNumber(year, month, 1) + 1);
  return b;
}

std::string Show(const TExpToken* t) {
  if (t->GetIsNull()) return "NULL";
  const uint8_t* v = t->Value();
  auto load = [&](auto x) {
    std::memcpy(&x, v, sizeof x);
    return x;
  };
  char b[64];
  switch (t->GetDataType()) {
    case ftype::String:
      return "'" + t->StringValue() + "'";
    case ftype::Blob:
      return "'" + std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), size_t(t->ValueBufferSize()))) + "'";
    case ftype::Boolean:
      return load(uint16_t()) ? "TRUE" : "FALSE";
    case ftype::SmallInt: return std::to_string(load(int16_t()));
    case ftype::Word: return std::to_string(load(uint16_t()));
    case ftype::Integer: case ftype::Time: return std::to_string(load(int32_t()));
    case ftype::LargeInt: return std::to_string(load(int64_t()));
    case ftype::Float: case ftype::TimeStamp:
      std::snprintf(b, sizeof b, "%.15g", load(double()));
      return b;
    case ftype::Date: return DateText(load(int32_t()));
    case ftype::BCD: {
      // Currency is scaled by 10000: -12345 prints as "BCD -1.2345", with the sign written
      // separately so both parts are non-negative.
      int64_t c = ReadBCDCurrency(v);
      std::snprintf(b, sizeof b, "%s%lld.%04lld", c < 0 ? "-" : "", (long long)((c < 0 ? -c : c) / 10000),
                    (long long)((c < 0 ? -c : c) % 10000));
      return std::string("BCD ") + b;
    }
    default:
      return "?";
  }
}

// Evaluates in the default mode of Eval and renders the result token as text, for example 'abc',
// TRUE or NULL.
std::string EvalText(const std::string& text, TRecord& record) {
  TExpTokenTree t = Eval(text, record);
  return Show(t.get());
}

}  // namespace evaltest

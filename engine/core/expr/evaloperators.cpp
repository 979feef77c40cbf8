// Unary and binary operators and comparisons on the values of expression nodes.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/evaloperators_internal.h"
#include "engine/core/expr/evaluator.h"
#include "engine/foundation/localecompare.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {
namespace evalops {

// A node without a buffer, or with one smaller than need, is read from a shared zero block. Reads
// therefore see zeros instead of going past the buffer. Callers here ask for at most 34 of its 64
// bytes.
const uint8_t* ValueBytes(const TExpToken* t, size_t need) {
  static const uint8_t zeros[64] = {};
  const uint8_t* p = t->Value();
  if (!p || size_t(t->ValueBufferSize()) < need) return zeros;
  return p;
}

// The node grows through SetDataSize to at least need bytes. If the buffer is still short, one
// more resize to need + 1 follows. The pointer is taken afresh, since resizing may move the
// buffer.
uint8_t* ResultBytes(TExpToken* t, size_t need) {
  if (!t->Value() || size_t(t->ValueBufferSize()) < need) {
    // Only a malformed tree gets here: give the node room rather than write past its buffer.
    int32_t size = t->GetDataSize();
    t->SetDataSize(int32_t(need) > size ? int32_t(need) : size);
    if (size_t(t->ValueBufferSize()) < need) t->SetDataSize(int32_t(need) + 1);
  }
  return t->Value();
}

// When the buffer holds a zero byte, it is returned as it is. Otherwise its bytes are copied into
// scratch to gain a terminator. The pointer stays valid only while scratch lives.
const char* TextOf(const TExpToken* t, std::string& scratch) {
  const uint8_t* p = t->Value();
  if (!p) return "";
  size_t size = size_t(t->ValueBufferSize());
  if (std::memchr(p, 0, size)) return reinterpret_cast<const char*>(p);
  scratch.assign(reinterpret_cast<const char*>(p), size);
  return scratch.c_str();
}

// Counts up to the first zero byte or to the end of the buffer. A missing buffer gives 0.
size_t TextLength(const TExpToken* t) {
  const uint8_t* p = t->Value();
  if (!p) return 0;
  return strnlen(reinterpret_cast<const char*>(p), size_t(t->ValueBufferSize()));
}

// Booleans are 16-bit values, 1 or 0.
void SetBoolean(TExpToken* r, bool v) { Store<uint16_t>(ResultBytes(r, 2), v ? 1 : 0); }

void SetNull(TExpToken* r, bool zero) {
  r->SetIsNull(true);
  if (zero && r->Value()) {
    // Zeroing covers DataSize bytes, capped at the buffer size. A negative DataSize clears
    // nothing.
    size_t n = r->GetDataSize() > 0 ? size_t(r->GetDataSize()) : 0;
    if (n > size_t(r->ValueBufferSize())) n = size_t(r->ValueBufferSize());
    std::memset(r->Value(), 0, n);
  }
}

// Integer types are widened to 64 bits, a float is kept as a double and a BCD value becomes a
// count of ten-thousandths. Any other type returns the TNum as it was default-constructed.
TNum ReadNum(const TExpToken* t) {
  TNum n;
  uint8_t type = t->GetDataType();
  if (IsIntType(type)) {
    n.Kind = TNum::Int;
    n.I = ValueAsLargeInt(type, ValueBytes(t, 8));
  } else if (type == ftype::Float) {
    n.Kind = TNum::Flt;
    n.F = Load<double>(ValueBytes(t, 8));
  } else if (type == ftype::BCD) {
    n.Kind = TNum::Cur;
    n.I = ReadBCDCurrency(ValueBytes(t, 34));
  }
  return n;
}

long double AsLongDouble(const TNum& n) {
  switch (n.Kind) {
    case TNum::Int: return (long double)n.I;
    case TNum::Flt: return n.F;
    // A currency holds ten-thousandths: I = 12345 gives 1.2345.
    case TNum::Cur: return (long double)n.I / 10000.0L;
  }
  return 0;
}

// Returns -1, 0 or 1. It returns 2 when none of <, > and == hold, which happens only with a NaN.
template <typename T>
static int Cmp(T a, T b) {
  if (a < b) return -1;
  if (a > b) return 1;
  if (a == b) return 0;
  return 2;  // unordered (NaN)
}

int CompareNum(const TNum& a, const TNum& b) {
  // Two integers are compared exactly, in 64 bits.
  if (a.Kind == TNum::Int && b.Kind == TNum::Int) return Cmp(a.I, b.I);
  if (a.Kind == TNum::Cur || b.Kind == TNum::Cur) {
    // The currency form: the other operand times 10,000.
    auto scaled = [](const TNum& n) -> long double {
      if (n.Kind == TNum::Cur) return (long double)n.I;
      if (n.Kind == TNum::Int) return (long double)n.I * 10000.0L;
      return n.F * 10000.0L;
    };
    if (a.Kind != TNum::Flt && b.Kind != TNum::Flt) {
      // Without a float, both sides go to ten-thousandths in 128 bits, so the comparison is exact
      // and cannot overflow. Integer 3 against currency 3.0000 gives 30000 against 30000, so 0.
      __int128 x = a.Kind == TNum::Cur ? __int128(a.I) : __int128(a.I) * 10000;
      __int128 y = b.Kind == TNum::Cur ? __int128(b.I) : __int128(b.I) * 10000;
      return Cmp(x, y);
    }
    // A float with a currency is compared in long double, both sides in ten-thousandths.
    return Cmp(scaled(a), scaled(b));
  }
  // The remaining pairs are an integer with a float, or two floats, compared in long double.
  return Cmp(AsLongDouble(a), AsLongDouble(b));
}

// A computed double result: the platform would trap on overflow, so an infinite or undefined
// result from finite operands is raised as the arithmetic error.
double CheckedFloat(long double v) {
  double d = double(v);
  if (!std::isfinite(d)) throw rtl::EMathError("Floating point overflow");
  return d;
}

// Any 128-bit value outside the int64 range raises the currency overflow.
int64_t CheckedCurrency(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min())
    throw rtl::EMathError("Currency overflow");
  return int64_t(v);
}

int64_t CheckedCurrency(long double v) {
  // nearbyint rounds in the current rounding mode. The negated range test also rejects NaN.
  long double r = std::nearbyint(v);
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L))
    throw rtl::EMathError("Currency overflow");
  return int64_t(r);
}

// Division with rounding to nearest, ties to even (the floating-point unit's default mode).
__int128 DivRound(__int128 n, __int128 d) {
  // Worked examples: 5/2 gives q = 2 with a tie, and 2 is even, so it stays 2. 7/2 gives q = 3
  // with a tie, so it becomes 4. -7/2 truncates to -3, and the tie with an odd q moves it to -4.
  __int128 q = n / d, r = n % d;
  if (r == 0) return q;
  __int128 ar = r < 0 ? -r : r, ad = d < 0 ? -d : d;
  bool negative = (n < 0) != (d < 0);
  if (2 * ar > ad || (2 * ar == ad && (q % 2 != 0))) q += negative ? -1 : 1;
  return q;
}

void PutInteger(TExpToken* r, int64_t v) {
  uint8_t* p = ResultBytes(r, 8);
  switch (r->GetDataType()) {
    // Narrow integer results keep only the low bits: 70000 stored as SmallInt becomes 4464.
    case ftype::SmallInt: Store<int16_t>(p, int16_t(uint16_t(uint64_t(v)))); break;
    case ftype::Word: Store<uint16_t>(p, uint16_t(uint64_t(v))); break;
    case ftype::LargeInt: Store<int64_t>(p, v); break;
    case ftype::Float: case ftype::TimeStamp: Store<double>(p, double(v)); break;
    // A BCD result is the value times 10000. Overflow raises through CheckedCurrency.
    case ftype::BCD: WriteBCDCurrency(ResultBytes(r, 34), CheckedCurrency(__int128(v) * 10000), r->GetDataDecimals()); break;
    // Integer and every other type take the low 32 bits of v.
    default: Store<int32_t>(p, int32_t(uint32_t(uint64_t(v)))); break;
  }
}

void PutFloat(TExpToken* r, long double v) {
  double d = CheckedFloat(v);
  uint8_t* p = ResultBytes(r, 8);
  switch (r->GetDataType()) {
    case ftype::SmallInt: case ftype::Word: case ftype::Integer: case ftype::LargeInt:
    case ftype::Date: case ftype::Time: {
      // Integer, date and time results truncate toward zero, so -2.7 gives -2. A value outside the
      // 64-bit range is stored as 0.
      long double t = std::trunc((long double)d);
      int64_t i = (t >= -9223372036854775808.0L && t < 9223372036854775808.0L) ? int64_t(t) : 0;
      PutInteger(r, i);
      break;
    }
    // A BCD result is the value times 10000, rounded by CheckedCurrency.
    case ftype::BCD: WriteBCDCurrency(ResultBytes(r, 34), CheckedCurrency((long double)d * 10000.0L), r->GetDataDecimals()); break;
    default: Store<double>(p, d); break;
  }
}

void PutCurrency(TExpToken* r, int64_t c, uint8_t decimals) {
  // A non-BCD result receives the currency as a float: 12345 becomes 1.2345.
  if (r->GetDataType() == ftype::BCD) WriteBCDCurrency(ResultBytes(r, 34), c, decimals);
  else PutFloat(r, (long double)c / 10000.0L);
}

}  // namespace evalops

namespace {

// Every routine ends by normalising a boolean result, also when an exception passes.
struct TBooleanGuard {
  // The result node; a guard is made at the start of each public operator routine.
  TExpToken* R;
  ~TBooleanGuard() {
    // Only a boolean-typed result with at least two bytes of buffer is normalized.
    if (R->GetDataType() == ftype::Boolean && R->Value() && R->ValueBufferSize() >= 2)
      evalops::Store<uint16_t>(R->Value(), NormalizeBoolean(evalops::Load<uint16_t>(R->Value())));
  }
};

bool ApplyOrder(TExpOperator op, int c) {
  // Unordered values satisfy no comparison. An operator other than the four orders also gives
  // false.
  if (c == 2) return false;
  switch (op) {
    case eoGT: return c > 0;
    case eoLT: return c < 0;
    case eoGE: return c >= 0;
    case eoLE: return c <= 0;
    default: return false;
  }
}

// A date becomes milliseconds, day times MSecsPerDay, so that it can be ordered against a
// timestamp's millisecond value.
int64_t DateMSecs(const TExpToken* t) {
  return int64_t(evalops::Load<int32_t>(evalops::ValueBytes(t, 4))) * MSecsPerDay;
}
double TsMSecs(const TExpToken* t) { return evalops::Load<double>(evalops::ValueBytes(t, 8)); }
int32_t Int32Of(const TExpToken* t) { return evalops::Load<int32_t>(evalops::ValueBytes(t, 4)); }

// Order of two non-NULL values of the non-text pairs: -1, 0, 1, 2 (unordered) or 3 (no rule).
int CompareValues(const TExpToken* l, const TExpToken* r) {
  using namespace evalops;
  uint8_t lt = l->GetDataType(), rt = r->GetDataType();
  if (IsNumericType(lt) && IsNumericType(rt)) return CompareNum(ReadNum(l), ReadNum(r));
  // Date with timestamp is compared in milliseconds. Pairs not listed, such as time with
  // timestamp, give 3.
  if (lt == ftype::Date && rt == ftype::Date) return Cmp(Int32Of(l), Int32Of(r));
  if (lt == ftype::Date && rt == ftype::TimeStamp) return Cmp((long double)DateMSecs(l), (long double)TsMSecs(r));
  if (lt == ftype::TimeStamp && rt == ftype::Date) return Cmp((long double)TsMSecs(l), (long double)DateMSecs(r));
  if (lt == ftype::Time && rt == ftype::Time) return Cmp(Int32Of(l), Int32Of(r));
  if (lt == ftype::TimeStamp && rt == ftype::TimeStamp) return Cmp(TsMSecs(l), TsMSecs(r));
  return 3;
}

// The count is the smallest of the left DataSize, both buffer sizes and 65535. A negative size
// gives 0.
uint16_t BytesCount(const TExpToken* l, const TExpToken* r) {
  int64_t n = l->GetDataSize();
  n = std::min<int64_t>(n, l->ValueBufferSize());
  n = std::min<int64_t>(n, r->ValueBufferSize());
  n = std::min<int64_t>(n, 65535);
  return uint16_t(n < 0 ? 0 : n);
}

void EvaluateEquality(TExpOperator op, const TExpToken* l, const TExpToken* r, TExpToken* res,
                      uint32_t locale) {
  using namespace evalops;
  // NULL = NULL is true here, and NULL against any value is unequal, so NULL <> 5 is true.
  bool ln = l->GetIsNull(), rn = r->GetIsNull();
  bool equal;
  if (ln || rn) {
    equal = ln && rn;
  } else {
    uint8_t lt = l->GetDataType(), rt = r->GetDataType();
    if (IsIntType(lt) && IsIntType(rt)) {
      // Two integers, the common case of a scan's condition: compared as the numbers compare.
      equal = ValueAsLargeInt(lt, ValueBytes(l, 8)) == ValueAsLargeInt(rt, ValueBytes(r, 8));
    } else if (lt == ftype::None || rt == ftype::None) {
      // A value of type None is never equal to anything else that is not NULL.
      equal = false;
    } else if (IsTextType(l) && IsTextType(r)) {
      std::string s1, s2;
      // Texts compare under the locale, in full length and case-sensitively.
      equal = LocaleCompareText(locale, TextOf(l, s1), TextOf(r, s2), 0, false) == 0;
    } else if (IsBytesType(lt) && IsBytesType(rt)) {
      uint16_t n = BytesCount(l, r);
      // Zero bytes to compare count as equal.
      equal = n == 0 || CompareBytes(l->Value(), r->Value(), n) == 0;
    } else if ((lt == ftype::Boolean && (rt == ftype::Boolean || IsIntType(rt))) ||
               (rt == ftype::Boolean && IsIntType(lt))) {
      // A boolean against an integer compares truth values, so TRUE = 5 is true.
      equal = (ValueAsLargeInt(lt, ValueBytes(l, 8)) != 0) == (ValueAsLargeInt(rt, ValueBytes(r, 8)) != 0);
    } else {
      int c = CompareValues(l, r);
      // A return here leaves the result node as it was.
      if (c == 3) return;  // no rule for the pair: the verifier refuses it
      equal = c == 0;
    }
  }
  SetBoolean(res, op == eoEQ ? equal : !equal);
}

void EvaluateOrder(TExpOperator op, const TExpToken* l, const TExpToken* r, TExpToken* res,
                   uint32_t locale) {
  using namespace evalops;
  uint8_t lt = l->GetDataType(), rt = r->GetDataType();
  if (IsTextType(l)) {
    // A NULL text compares as the text its buffer holds.
    bool typeless = rt == ftype::None && (op == eoGE || op == eoLE);
    if (!IsTextType(r) && !typeless) return;
    std::string s1, s2;
    int c = LocaleCompareText(locale, TextOf(l, s1), TextOf(r, s2), 0, false);
    // The locale comparison is reduced to its sign before the order is applied.
    SetBoolean(res, ApplyOrder(op, SignOf(c)));
    return;
  }
  // Outside texts, any NULL operand makes every order false.
  if (l->GetIsNull() || r->GetIsNull()) {
    SetBoolean(res, false);
    return;
  }
  if (IsBytesType(lt) && IsBytesType(rt)) {
    uint16_t n = BytesCount(l, r);
    int c = n == 0 ? 0 : CompareBytes(l->Value(), r->Value(), n);
    SetBoolean(res, ApplyOrder(op, c));
    return;
  }
  int c = CompareValues(l, r);
  if (c == 3) return;
  SetBoolean(res, ApplyOrder(op, c));
}

void Concatenate(const TExpToken* l, const TExpToken* r, TExpToken* res) {
  using namespace evalops;
  size_t ln = TextLength(l), rn = TextLength(r);
  // ResultBytes with 1 ensures a buffer exists, so room, which leaves space for the terminator,
  // never underflows.
  uint8_t* p = ResultBytes(res, 1);
  size_t room = size_t(res->ValueBufferSize()) - 1;
  size_t a = ln < room ? ln : room;
  // Texts that do not fit are cut. With room 9, "hello" and "world" give "helloworl".
  size_t b = rn < room - a ? rn : room - a;
  // The result node is neither operand, so the two texts are copied straight in.
  if (a) std::memmove(p, l->Value(), a);
  if (b) std::memmove(p + a, r->Value(), b);
  p[a + b] = 0;
}

// Keeps the low 32 bits as a signed value: 2147483648 becomes -2147483648.
int64_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Integer arithmetic is not checked for overflow: it wraps, 32-bit unless a largeint is involved.
int64_t IntOp(TExpOperator op, int64_t a, int64_t b, bool wide) {
  // The work is done unsigned, so wrapping is defined. With wide false, 2147483647 + 1 gives
  // -2147483648.
  uint64_t ua = uint64_t(a), ub = uint64_t(b), v = 0;
  switch (op) {
    case eoADD: v = ua + ub; break;
    case eoSUB: v = ua - ub; break;
    case eoMUL: v = ua * ub; break;
    default: break;
  }
  return wide ? int64_t(v) : Wrap32(int64_t(v));
}

void NumericArithmetic(TExpOperator op, const TExpToken* l, const TExpToken* r, TExpToken* res) {
  using namespace evalops;
  TNum a = ReadNum(l), b = ReadNum(r);
  // The 64-bit width applies when either operand is a largeint; otherwise results wrap at 32 bits.
  bool wide = l->GetDataType() == ftype::LargeInt || r->GetDataType() == ftype::LargeInt;
  if (op == eoMOD) {
    // MOD applies only to two integers; any other pair leaves the result unchanged. A zero divisor
    // gives NULL with the bytes zeroed.
    if (a.Kind != TNum::Int || b.Kind != TNum::Int) return;
    if (b.I == 0) {
      SetNull(res, true);
      return;
    }
    int64_t x = wide ? a.I : Wrap32(a.I), y = wide ? b.I : Wrap32(b.I);
    // The smallest integer MOD -1 is 0; computing it would trap.
    PutInteger(res, y == -1 ? 0 : x % y);
    return;
  }
  if (op == eoDIV) {
    // A zero divisor gives NULL, with the result's bytes left as they are.
    bool zero = b.Kind == TNum::Flt ? b.F == 0 : b.I == 0;
    if (zero) {
      res->SetIsNull(true);
      return;
    }
    if (a.Kind != TNum::Cur && b.Kind != TNum::Cur) {
      // Two non-currency operands divide in long double, so 7 / 2 gives 3.5 before conversion to
      // the result type.
      PutFloat(res, AsLongDouble(a) / AsLongDouble(b));
    } else if (a.Kind == TNum::Cur && b.Kind == TNum::Int) {
      // Currency over an integer keeps its scale: 10.0000 (100000) divided by 3 gives 33333, that
      // is 3.3333.
      PutCurrency(res, CheckedCurrency(DivRound(a.I, b.I)), l->GetDataDecimals());
    } else if (a.Kind == TNum::Int && b.Kind == TNum::Cur) {
      // The dividend is scaled by 10^8 so the quotient comes out in ten-thousandths: 1 / 3.0000
      // gives 100000000 / 30000, rounded to 3333.
      __int128 n = __int128(a.I) * 100000000;
      PutCurrency(res, CheckedCurrency(DivRound(n, b.I)), r->GetDataDecimals());
    } else if (a.Kind == TNum::Cur && b.Kind == TNum::Cur) {
      // Currency over currency scales the dividend once by 10000, so 1.0000 / 3.0000 gives 3333.
      PutCurrency(res, CheckedCurrency(DivRound(__int128(a.I) * 10000, b.I)), l->GetDataDecimals());
    } else if (a.Kind == TNum::Cur) {
      PutFloat(res, (long double)a.I / b.F / 10000.0L);
    } else {
      // A float over a currency: 1.5 / 30000 * 10000 = 0.5.
      PutFloat(res, a.F / (long double)b.I * 10000.0L);
    }
    return;
  }
  // +, - and *.
  if (a.Kind == TNum::Int && b.Kind == TNum::Int) {
    PutInteger(res, IntOp(op, a.I, b.I, wide));
    return;
  }
  if (a.Kind != TNum::Cur && b.Kind != TNum::Cur) {
    long double x = AsLongDouble(a), y = AsLongDouble(b);
    PutFloat(res, op == eoADD ? x + y : op == eoSUB ? x - y : x * y);
    return;
  }
  // The result takes the decimals of the currency operand, the left one when both are currency.
  uint8_t decimals = a.Kind == TNum::Cur ? l->GetDataDecimals() : r->GetDataDecimals();
  if (a.Kind == TNum::Flt || b.Kind == TNum::Flt) {
    // BCD with float: a double result.
    long double x = a.Kind == TNum::Cur ? (long double)a.I : a.F * 10000.0L;
    long double y = b.Kind == TNum::Cur ? (long double)b.I : b.F * 10000.0L;
    if (op == eoMUL) PutFloat(res, a.Kind == TNum::Cur ? (long double)a.I * b.F / 10000.0L
                                                      : a.F * (long double)b.I / 10000.0L);
    else PutFloat(res, (op == eoADD ? x + y : x - y) / 10000.0L);
    return;
  }
  // In a product, an integer is not scaled, because the currency side already carries the scale: 3
  // * 2.5000 gives 75000. Sums and differences scale it, so 3 + 2.5000 gives 30000 + 25000.
  __int128 x = a.Kind == TNum::Cur ? __int128(a.I) : __int128(a.I) * (op == eoMUL ? 1 : 10000);
  __int128 y = b.Kind == TNum::Cur ? __int128(b.I) : __int128(b.I) * (op == eoMUL ? 1 : 10000);
  __int128 v;
  if (op == eoADD) v = x + y;
  else if (op == eoSUB) v = x - y;
  else if (a.Kind == TNum::Cur && b.Kind == TNum::Cur) v = DivRound(x * y, 10000);
  else v = x * y;
  PutCurrency(res, CheckedCurrency(v), decimals);
}

void Arithmetic(TExpOperator op, const TExpToken* l, const TExpToken* r, TExpToken* res) {
  using namespace evalops;
  uint8_t lt = l->GetDataType(), rt = r->GetDataType();
  // Two texts are joined before the NULL check, so a NULL text adds the text its buffer holds.
  if (op == eoADD && IsTextType(l) && IsTextType(r)) {
    Concatenate(l, r, res);
    return;
  }
  if (l->GetIsNull() || r->GetIsNull()) {
    SetNull(res, true);
    return;
  }
  auto intOf = [](const TExpToken* t) { return ValueAsLargeInt(t->GetDataType(), ValueBytes(t, 8)); };
  if (op == eoADD) {
    // Dates and times with a number, either order.
    const TExpToken* dt = IsIntType(rt) ? l : r;
    const TExpToken* n = IsIntType(rt) ? r : l;
    if (IsIntType(n->GetDataType()) && (dt->GetDataType() == ftype::Date || dt->GetDataType() == ftype::Time)) {
      // The integer is added to the stored 32-bit value, days for a date and milliseconds for a
      // time, wrapping at 32 bits.
      PutInteger(res, Wrap32(int64_t(Int32Of(dt)) + Wrap32(intOf(n))));
      return;
    }
    if (IsIntType(n->GetDataType()) && dt->GetDataType() == ftype::TimeStamp) {
      // A timestamp plus an integer adds that many milliseconds.
      PutFloat(res, (long double)TsMSecs(dt) + (long double)intOf(n));
      return;
    }
  }
  if (op == eoSUB) {
    // The difference of two dates is a count of days.
    if (lt == ftype::Date && rt == ftype::Date) return PutInteger(res, Wrap32(int64_t(Int32Of(l)) - Int32Of(r)));
    if ((lt == ftype::Date || lt == ftype::Time) && IsIntType(rt))
      return PutInteger(res, Wrap32(int64_t(Int32Of(l)) - Wrap32(intOf(r))));
    if (lt == ftype::Time && rt == ftype::Time) return PutInteger(res, Wrap32(int64_t(Int32Of(l)) - Int32Of(r)));
    if (lt == ftype::TimeStamp) {
      // A timestamp minus a date, time, timestamp or integer gives a difference in milliseconds.
      long double x = TsMSecs(l);
      if (rt == ftype::Date) return PutFloat(res, x - (long double)DateMSecs(r));
      if (rt == ftype::Time) return PutFloat(res, x - (long double)Int32Of(r));
      if (rt == ftype::TimeStamp) return PutFloat(res, x - (long double)TsMSecs(r));
      if (IsIntType(rt)) return PutFloat(res, x - (long double)intOf(r));
    }
  }
  // Numeric pairs go to NumericArithmetic. Any other pair leaves the result unchanged.
  if (IsNumericType(lt) && IsNumericType(rt)) NumericArithmetic(op, l, r, res);
}

}  // namespace

void EvaluateUnary(TExpOperator Operator, const TExpToken* Operand, TExpToken* Result) {
  using namespace evalops;
  TBooleanGuard guard{Result};
  if (Operator == eoNOT) {
    // NOT reads the operand's 16-bit value without checking NULL; a zero value gives true.
    SetBoolean(Result, Load<uint16_t>(ValueBytes(Operand, 2)) == 0);
    return;
  }
  if (Operator != eoMINUS && Operator != eoPLUS) return;
  if (Operand->GetIsNull()) {
    Result->SetIsNull(true);
    return;
  }
  bool minus = Operator == eoMINUS;
  const uint8_t* v = ValueBytes(Operand, 34);
  uint8_t* out = ResultBytes(Result, 34);
  switch (Operand->GetDataType()) {
    case ftype::Date: case ftype::Time: case ftype::Integer: {
      uint32_t x = Load<uint32_t>(v);
      // The negation is unsigned, so the smallest integer maps to itself instead of overflowing.
      Store<uint32_t>(out, minus ? 0 - x : x);
      break;
    }
    case ftype::SmallInt: case ftype::Word: {
      uint16_t x = Load<uint16_t>(v);
      Store<uint16_t>(out, minus ? uint16_t(0 - x) : x);
      break;
    }
    case ftype::Float: case ftype::TimeStamp: {
      double x = Load<double>(v);
      Store<double>(out, minus ? -x : x);
      break;
    }
    case ftype::LargeInt: {
      uint64_t x = Load<uint64_t>(v);
      Store<uint64_t>(out, minus ? 0 - x : x);
      break;
    }
    case ftype::BCD: {
      int64_t c = ReadBCDCurrency(v);
      // Negating the smallest currency value raises the currency overflow.
      if (minus) c = CheckedCurrency(-__int128(c));
      WriteBCDCurrency(out, c, Operand->GetDataDecimals());
      break;
    }
    default: break;
  }
}

void EvaluateBinary(TExpOperator Operator, const TExpToken* Left, const TExpToken* Right,
                    TExpToken* Result, uint32_t LocaleID) {
  using namespace evalops;
  TBooleanGuard guard{Result};
  switch (Operator) {
    case eoAND:
      // AND and OR read both 16-bit values directly; NULL operands take part with whatever bytes
      // they hold.
      SetBoolean(Result, Load<uint16_t>(ValueBytes(Left, 2)) != 0 && Load<uint16_t>(ValueBytes(Right, 2)) != 0);
      return;
    case eoOR:
      SetBoolean(Result, Load<uint16_t>(ValueBytes(Left, 2)) != 0 || Load<uint16_t>(ValueBytes(Right, 2)) != 0);
      return;
    case eoEQ: case eoNE:
      EvaluateEquality(Operator, Left, Right, Result, LocaleID);
      return;
    case eoGT: case eoLT: case eoGE: case eoLE:
      EvaluateOrder(Operator, Left, Right, Result, LocaleID);
      return;
    case eoADD: case eoSUB: case eoMUL: case eoDIV: case eoMOD:
      Arithmetic(Operator, Left, Right, Result);
      return;
    default:
      return;
  }
}

void CompareStringTokens(TExpOperator Operator, uint16_t PartialLength, bool CaseInsensitive,
                         const TExpToken* Left, const TExpToken* Right, TExpToken* Result,
                         uint32_t LocaleID) {
  using namespace evalops;
  TBooleanGuard guard{Result};
  // Only = and <> are handled. Any other operator leaves the result as it was, apart from the
  // boolean normalization.
  if (Operator != eoEQ && Operator != eoNE) return;
  bool ln = Left->GetIsNull(), rn = Right->GetIsNull();
  bool equal;
  if (ln || rn) {
    equal = ln && rn;
  } else if (Left->GetDataType() == ftype::None || Right->GetDataType() == ftype::None ||
             !IsTextType(Left) || !IsTextType(Right)) {
    equal = false;
  } else {
    std::string s1, s2;
    // PartialLength and CaseInsensitive are passed on to the locale comparison unchanged.
    equal = LocaleCompareText(LocaleID, TextOf(Left, s1), TextOf(Right, s2), PartialLength,
                              CaseInsensitive) == 0;
  }
  SetBoolean(Result, Operator == eoEQ ? equal : !equal);
}

}  // namespace trelsa

// The built-in functions of the expression language and EXTRACT.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "engine/core/expr/evalconvert.h"
#include "engine/core/expr/evaloperators_internal.h"
#include "engine/core/expr/evaluator.h"
#include "engine/core/expr/exprerror.h"
#include "engine/foundation/datetime.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/oslayer.h"
#include "engine/foundation/strutils.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

namespace {

// Texts are read in place: evaluating a record allocates nothing for them.
std::string_view View(const TExpToken* t) {
  // The node's buffer is read in place. A node without a buffer gives an empty view. The length
  // stops at the first zero byte or at the end of the buffer, whichever comes first.
  const uint8_t* p = t->Value();
  return p ? std::string_view(reinterpret_cast<const char*>(p), evalops::TextLength(t)) : std::string_view();
}
// An owned copy, for the callers that need a std::string: REPLACE and the text-search services.
std::string Text(const TExpToken* t) { return std::string(View(t)); }

// Returns the one-based position of the first match, or 0 when there is none or when the
// searched-for text is empty. For example, "lo" in "hello" gives 4.
int32_t Position(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  size_t pos = text.find(sub);
  return pos == std::string_view::npos ? 0 : int32_t(pos + 1);
}

// Matches never overlap, because each search restarts after the whole match: "aa" in "aaaa" counts
// 2, not 3. An empty pattern counts 0, since a search for it would never advance past its
// position.
int32_t Occurrences(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  int32_t count = 0;
  for (size_t pos = text.find(sub); pos != std::string_view::npos; pos = text.find(sub, pos + sub.size())) ++count;
  return count;
}

// Raises the parse error at the node's line and column. It never returns, so callers write no
// result after it.
[[noreturn]] void TooLong(const TExpToken* node) {
  RaiseExpressionError(TRELSA_SQLPARSE, std::string(), std::string(),
                       "Expression result longer than " + std::to_string(MaxEvaluatedValueSize) +
                           " bytes",
                       node->GetLine(), node->GetColumn());
}

// A string result: DataSize = length + 1 (the buffer grows when needed); empty is NULL.
void SetTextResult(TExpToken* node, const char* p, size_t n) {
  // A length of MaxEvaluatedValueSize or more is refused. The longest text kept is therefore one
  // byte under the limit, and its terminator makes the DataSize reach it.
  if (int64_t(n) >= MaxEvaluatedValueSize) TooLong(node);
  uint8_t* own = node->Value();
  const char* ownEnd = reinterpret_cast<const char*>(own) + (own ? node->ValueBufferSize() : 0);
  // The source lies in the node's own buffer only when p falls between its start and its end. A
  // node without a buffer skips this test through the check on own.
  if (own && p >= reinterpret_cast<const char*>(own) && p < ownEnd) {
    // A part of the node's own text (TRIM): moved to the front first, because setting the size
    // may move the buffer; the bytes kept are never more than the buffer held.
    std::memmove(own, p, n);
    own[n] = 0;
    node->SetDataSize(int32_t(n) + 1);
  } else {
    // The size is set first, so that ResultBytes finds a buffer of at least n + 1 bytes and both
    // the copy and the terminator fit in it.
    node->SetDataSize(int32_t(n) + 1);
    uint8_t* d = evalops::ResultBytes(node, n + 1);
    if (n) std::memcpy(d, p, n);
    d[n] = 0;
  }
  // The empty text is still stored with its terminator before the node is marked NULL, so readers
  // of the bytes see an empty string.
  if (n == 0) node->SetIsNull(true);
}
void SetTextResult(TExpToken* node, const std::string& s) { SetTextResult(node, s.data(), s.size()); }

// A BCD value is read as a count of ten-thousandths: 123456 gives 12.3456. Every other type goes
// through ValueAsFloat on the first 8 bytes.
double Number(const TExpToken* t) {
  uint8_t type = t->GetDataType();
  if (type == ftype::BCD) return double(ReadBCDCurrency(evalops::ValueBytes(t, 34))) / 10000.0;
  return ValueAsFloat(type, evalops::ValueBytes(t, 8));
}
// An argument without an 8-byte buffer is read from the zero block that ValueBytes hands out.
int32_t IntArg(const TExpToken* t) { return ValueAsInteger(t->GetDataType(), evalops::ValueBytes(t, 8)); }

// Floating-point functions: Linux does not trap, so a domain error, a pole or an overflow is
// found from the flags and the result.
bool FloatFailed(double r) {
  // The callers clear the floating-point exception flags just before their computation, so the
  // flags tested here belong to that one call.
  return !std::isfinite(r) || std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
}

// There is one generator per thread, seeded from std::random_device on its first use in that
// thread. Threads therefore share no generator state and take no lock.
std::mt19937_64& RandomEngine() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

void CopyArgument(TExpToken* node, const TExpToken* arg) { node->CopyValue(arg); }

// The node already holds a copy of the text. The character c is cut from the front unless only
// trailing is asked, and from the back unless only leading is asked. For 'x' and "xxabx": BOTH
// gives "ab", LEADING gives "abx" and TRAILING gives "xxab". The kept part lies in the node's own
// buffer, which SetTextResult moves to the front.
void Trim(TExpToken* node, TExpOperator op, char c) {
  std::string_view s = View(node);
  size_t b = 0, e = s.size();
  if (op != eoTRIMTRAILING)
    while (b < e && s[b] == c) ++b;
  if (op != eoTRIMLEADING)
    while (e > b && s[e - 1] == c) --e;
  SetTextResult(node, s.data() + b, e - b);
}

}  // namespace

void ExtractDatePart(const TExpToken* Source, TExpToken* Result) {
  using namespace evalops;
  // A NULL source gives a NULL result, and the result's bytes are left as they were.
  if (Source->GetIsNull()) {
    Result->SetIsNull(true);
    return;
  }
  int32_t day = 0, time = 0;
  bool hasDate = false, hasTime = false;
  switch (Source->GetDataType()) {
    case ftype::Date: day = Load<int32_t>(ValueBytes(Source, 4)); hasDate = true; break;
    // A time has no date: day is set, but hasDate stays false, so asking a time for its year gives
    // 0.
    case ftype::Time: day = 1; time = Load<int32_t>(ValueBytes(Source, 4)); hasTime = true; break;
    case ftype::TimeStamp:
      SplitTimeStamp(Load<double>(ValueBytes(Source, 8)), day, time);
      hasDate = hasTime = true;
      break;
    // Other types set neither flag, so every part comes out as 0.
    default: break;
  }
  int64_t v = 0;
  TExpOperator part = Result->GetTokenOperator();
  bool datePart = part == eoEXTRACTYEAR || part == eoEXTRACTMONTH || part == eoEXTRACTDAY ||
                  part == eoEXTRACTWEEK || part == eoEXTRACTDAYOFWEEK || part == eoEXTRACTDAYOFYEAR;
  // A day number outside 1..MaxDayNumber is not decoded, and the part stays 0.
  if (datePart && hasDate && day >= 1 && day <= MaxDayNumber) {
    // Subtracting DateDelta turns the stored day number into the TDateTime day that DecodeDate and
    // the week and day helpers expect.
    TDateTime dt = double(day - DateDelta);
    int y, m, d;
    rtl::DecodeDate(dt, y, m, d);
    switch (part) {
      case eoEXTRACTYEAR: v = y; break;
      case eoEXTRACTMONTH: v = m; break;
      case eoEXTRACTDAY: v = d; break;
      case eoEXTRACTWEEK: v = ISOWeekNumber(dt); break;
      case eoEXTRACTDAYOFWEEK: v = ISODayOfWeek(dt); break;
      default: v = DayNumberOfYear(dt); break;
    }
  } else if (!datePart && hasTime) {
    switch (part) {
      // time counts milliseconds. For 45296789, the hour is 12, the minute is 754 % 60 = 34, the
      // second is 45296 % 60 = 56 and the millisecond is 789.
      case eoEXTRACTHOUR: v = time / 3600000; break;
      case eoEXTRACTMINUTE: v = time / 60000 % 60; break;
      case eoEXTRACTSECOND: v = time / 1000 % 60; break;
      case eoEXTRACTMSECOND: v = time % 1000; break;
      default: break;
    }
  }
  // The 32-bit result is always written; it is 0 whenever the part could not be taken.
  Store<int32_t>(ResultBytes(Result, 4), int32_t(v));
}

// Each case evaluates only the argument nodes it needs, and each value lands in that argument's
// own buffer. The case then writes the function's value into Token. A case that returns before
// writing leaves Token as it was.
void EvaluateFunction(TExpToken* Token, void* rec, void* cd, pEvaluateFieldCallback cb,
                      uint32_t locale) {
  using namespace evalops;
  TExpOperator op = Token->GetTokenOperator();
  auto arg = [&](size_t i) { return Token->GetArgumentExpToken(i); };
  // Evaluates a possibly missing argument and hands it back, so a case can write eval(arg(i)) and
  // then test the pointer.
  auto eval = [&](TExpToken* t) {
    if (t) EvaluateExpression(t, rec, cd, cb, locale);
    return t;
  };
  // Functions of one operand that is required; a malformed node without it is left alone.
  auto need = [&](size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (!arg(i)) return false;
    return true;
  };
  switch (op) {
    // The aggregate operators only pass their first argument's current value through to Token.
    // LIST also evaluates its second argument, which need(1) does not check; eval skips it when it
    // is missing.
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG: case eoSTDDEV:
    case eoLIST:
      if (!need(1)) return;
      eval(arg(0));
      if (op == eoLIST) eval(arg(1));
      CopyArgument(Token, arg(0));
      return;

    case eoUPPER: case eoLOWER: {
      if (!need(1)) return;
      eval(arg(0));
      CopyArgument(Token, arg(0));
      // Mapped in place; the text ends inside the buffer.
      size_t n = TextLength(Token);
      uint8_t* d = ResultBytes(Token, n + 1);
      d[n] = 0;
      // Case mapping follows the locale passed to the evaluation and works on the terminated copy
      // in Token's buffer.
      if (op == eoUPPER) LocaleUpperCase(locale, reinterpret_cast<char*>(d));
      else LocaleLowerCase(locale, reinterpret_cast<char*>(d));
      return;
    }

    // The arguments are SUBSTRING(text, start[, length]). The third argument is optional, so
    // need(2) checks only the first two.
    case eoSUBSTRING: {
      if (!need(2)) return;
      eval(arg(0));
      eval(arg(1));
      eval(arg(2));
      std::string_view s = View(arg(0));
      // start is raised to at least 1. For "ABCDEF", start 3 and length 2: the rest is 6 - 3 + 1 =
      // 4, the minimum with 2 is 2, and the result is "CD".
      int64_t start = std::max<int64_t>(1, IntArg(arg(1)));
      int64_t length = int64_t(s.size()) - start + 1;
      if (arg(2)) length = std::min<int64_t>(length, IntArg(arg(2)));
      // A start past the end, or a negative length, gives 0 bytes. SetTextResult then marks the
      // result NULL.
      if (length < 0) length = 0;
      SetTextResult(Token, length ? s.data() + (start - 1) : "", size_t(length));
      return;
    }

    // The text is arg(2), the text searched for is arg(0) and its replacement is arg(1). They are
    // evaluated in that reverse order.
    case eoREPLACE: {
      if (!need(3)) return;
      eval(arg(2));
      eval(arg(1));
      eval(arg(0));
      std::string text = Text(arg(2)), search = Text(arg(0)), with = Text(arg(1));
      // The length is known before anything is built: a huge result is refused, not allocated.
      size_t count = search.empty() || search == with ? 0 : size_t(CountSubStrings(text, search));
      // For example, text "aaa" with "a" replaced by "bb" counts 3, giving 3 - 3 + 6 = 6 bytes.
      // When count is 0, the result is the text unchanged.
      long double length = (long double)text.size() - (long double)count * search.size() +
                           (long double)count * with.size();
      if (length >= (long double)MaxEvaluatedValueSize) TooLong(Token);
      SetTextResult(Token, ReplaceSubStrings(text, search, with));
      return;
    }

    // arg(0) is the text looked for and arg(1) is the text searched. Only a NULL arg(1) is
    // checked, and it gives 0.
    case eoPOS: case eoOCCURS: {
      if (!need(2)) return;
      eval(arg(0));
      eval(arg(1));
      int32_t v = 0;
      if (!arg(1)->GetIsNull()) {
        std::string_view sub = View(arg(0)), text = View(arg(1));
        v = op == eoPOS ? Position(sub, text) : Occurrences(sub, text);
      }
      PutInteger(Token, v);
      return;
    }

    // arg(0) holds the trim character and arg(1) the text. NULL is cleared so that the result
    // depends on the copied bytes alone; an empty outcome is NULL again through SetTextResult.
    case eoTRIMLEADING: case eoTRIMTRAILING: case eoTRIMBOTH: {
      if (!need(2)) return;
      eval(arg(1));
      CopyArgument(Token, arg(1));
      Token->SetIsNull(false);
      // Only the first byte of arg(0) is used. An argument without a buffer gives the zero byte.
      Trim(Token, op, char(ValueBytes(arg(0), 1)[0]));
      return;
    }

    case eoLENGTH:
      if (!need(1)) return;
      eval(arg(0));
      // A NULL text has length 0. Otherwise the length is counted up to the first zero byte.
      PutInteger(Token, arg(0)->GetIsNull() ? 0 : int64_t(TextLength(arg(0))));
      return;

    case eoLEFT: case eoRIGHT: {
      if (!need(2)) return;
      eval(arg(0));
      eval(arg(1));
      std::string_view s = View(arg(0));
      // The result is never longer than the text, whatever count is asked for.
      int64_t n = std::max<int64_t>(0, IntArg(arg(1)));
      if (n > int64_t(s.size())) {
        if (op == eoRIGHT) n = 0;  // the last n characters of a shorter text: empty
        else n = int64_t(s.size());
      }
      SetTextResult(Token, op == eoLEFT ? s.data() : s.data() + (s.size() - size_t(n)), size_t(n));
      return;
    }

    case eoREPEAT: {
      if (!need(2)) return;
      eval(arg(0));
      eval(arg(1));
      std::string_view s = View(arg(0));
      int64_t n = std::max<int64_t>(0, IntArg(arg(1)));
      // The check uses the 64-bit product before anything is built. For example, "ab" three times
      // needs 6 bytes and passes.
      if (n * int64_t(s.size()) >= MaxEvaluatedValueSize) TooLong(Token);
      std::string out;
      if (!s.empty()) {  // an empty text repeated any number of times stays empty, at once
        out.reserve(size_t(n) * s.size());
        for (int64_t i = 0; i < n; ++i) out += s;
      }
      SetTextResult(Token, out);
      return;
    }

    case eoCONCAT:
      if (!need(2)) return;
      eval(arg(0));
      eval(arg(1));
      // Each DataSize includes one terminator, so texts of 5 and 3 bytes (sizes 6 and 4) give 6 +
      // 4 - 1 = 9, room for 8 bytes and one terminator. The text addition then joins the two.
      Token->SetDataSize(arg(0)->GetDataSize() + arg(1)->GetDataSize() - 1);
      Token->SetDataDecimals(0);
      EvaluateBinary(eoADD, arg(0), arg(1), Token, locale);
      return;

    case eoCAST:
      if (!need(1)) return;
      eval(arg(0));
      // The value is converted to Token's own data type, so CAST takes its target type from the
      // node.
      AssignConvertedValue(Token, arg(0));
      return;

    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK: case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND: case eoEXTRACTMSECOND:
      if (!need(1)) return;
      eval(arg(0));
      ExtractDatePart(arg(0), Token);
      return;

    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS:
    case eoMSECSMSECS: {
      if (!need(1)) return;
      eval(arg(0));
      if (arg(0)->GetIsNull()) {
        Token->SetIsNull(true);
        return;
      }
      // The number is truncated toward zero. A value outside the 64-bit range is treated as 0
      // milliseconds.
      long double x = std::trunc((long double)Number(arg(0)));
      int64_t ms = (x >= -9223372036854775808.0L && x < 9223372036854775808.0L) ? int64_t(x) : 0;
      int64_t v = op == eoMSECSYEARS  ? MSecsToYears(ms)
                  : op == eoMSECSDAYS ? MSecsToDays(ms)
                  : op == eoMSECSHOURS ? MSecsToHours(ms)
                  : op == eoMSECSMINS  ? MSecsToMinutes(ms)
                  : op == eoMSECSSECS  ? MSecsToSeconds(ms)
                                       : MSecsToMSecs(ms);
      PutInteger(Token, v);
      return;
    }

    case eoIF: {
      if (!need(3)) return;
      eval(arg(0));
      // The condition is read as a 16-bit boolean. Only the chosen branch is evaluated, so the
      // other branch's argument is never computed.
      TExpToken* chosen = Load<uint16_t>(ValueBytes(arg(0), 2)) != 0 ? arg(1) : arg(2);
      eval(chosen);
      AssignConvertedValue(Token, chosen);
      return;
    }
    case eoIFNULL: {
      if (!need(3)) return;
      eval(arg(0));
      // arg(1) is taken when arg(0) is NULL, and arg(2) otherwise.
      TExpToken* chosen = arg(0)->GetIsNull() ? arg(1) : arg(2);
      eval(chosen);
      AssignConvertedValue(Token, chosen);
      return;
    }
    case eoNULLIF: {
      if (!need(3)) return;
      eval(arg(0));
      eval(arg(1));
      // arg(2) serves as the scratch node for the equality result. When the values are equal, the
      // result is NULL with its bytes zeroed; otherwise it is arg(0)'s value.
      EvaluateBinary(eoEQ, arg(0), arg(1), arg(2), locale);
      if (Load<uint16_t>(ValueBytes(arg(2), 2)) != 0) {
        SetNull(Token, true);
      } else {
        AssignConvertedValue(Token, arg(0));
        Token->SetIsNull(false);
      }
      return;
    }
    case eoCOALESCE:
      // Arguments are evaluated left to right only until the first non-NULL one. No arguments, or
      // all NULL, gives NULL.
      for (size_t i = 0; i < Token->ArgumentCount(); ++i) {
        TExpToken* a = eval(arg(i));
        if (a && !a->GetIsNull()) {
          AssignConvertedValue(Token, a);
          return;
        }
      }
      SetNull(Token, true);
      return;
    case eoCASE: {
      TExpToken* options = arg(0);
      TExpToken* results = arg(1);
      // options lists the WHEN conditions and results the matching values, followed by one more
      // that serves as the default.
      if (!options || !results || results->ArgumentCount() == 0) return;
      size_t chosen = results->ArgumentCount() - 1;
      // The bound i + 1 < results count keeps the last result for the default. With 2 options and
      // 3 results, a true second option picks result 1, and no true option picks result 2.
      for (size_t i = 0; i < options->ArgumentCount() && i + 1 < results->ArgumentCount(); ++i) {
        TExpToken* c = eval(options->GetArgumentExpToken(i));
        if (c && Load<uint16_t>(ValueBytes(c, 2)) != 0) {
          chosen = i;
          break;
        }
      }
      TExpToken* r = eval(results->GetArgumentExpToken(chosen));
      if (r) AssignConvertedValue(Token, r);
      return;
    }
    case eoCASEOPTION: case eoCASERESULT:
      // A list node evaluated by itself only evaluates its children; the CASE case reads their
      // values.
      for (size_t i = 0; i < Token->ArgumentCount(); ++i) eval(arg(i));
      return;

    case eoABS: {
      if (!need(1)) return;
      TExpToken* x = eval(arg(0));
      if (x->GetIsNull()) {
        Token->SetIsNull(true);
        return;
      }
      const uint8_t* v = ValueBytes(x, 34);
      uint8_t* d = ResultBytes(Token, 34);
      switch (x->GetDataType()) {
        case ftype::SmallInt: {
          int16_t a = Load<int16_t>(v);
          // The negation is done unsigned, so the smallest value maps to itself instead of
          // overflowing: SmallInt -32768 stays 0x8000.
          Store<uint16_t>(d, a < 0 ? uint16_t(0 - uint16_t(a)) : uint16_t(a));
          break;
        }
        case ftype::Integer: {
          int32_t a = Load<int32_t>(v);
          Store<uint32_t>(d, a < 0 ? 0 - uint32_t(a) : uint32_t(a));
          break;
        }
        case ftype::LargeInt: {
          int64_t a = Load<int64_t>(v);
          Store<uint64_t>(d, a < 0 ? 0 - uint64_t(a) : uint64_t(a));
          break;
        }
        case ftype::Word: Store<uint16_t>(d, Load<uint16_t>(v)); break;
        case ftype::Float: Store<double>(d, std::fabs(Load<double>(v))); break;
        case ftype::BCD: {
          int64_t c = ReadBCDCurrency(v);
          // Negating the smallest currency value goes through CheckedCurrency, which raises the
          // currency overflow.
          WriteBCDCurrency(d, c < 0 ? CheckedCurrency(-__int128(c)) : c, x->GetDataDecimals());
          break;
        }
        default: break;
      }
      return;
    }

    case eoROUND: case eoTRUNCATE: {
      if (!need(1)) return;
      TExpToken* x = eval(arg(0));
      eval(arg(1));
      if (x->GetIsNull()) {
        Token->SetIsNull(true);
        return;
      }
      // Without a second argument, the value is rounded to 0 places.
      int32_t places = arg(1) ? IntArg(arg(1)) : 0;
      const uint8_t* v = ValueBytes(x, 34);
      uint8_t* d = ResultBytes(Token, 34);
      switch (x->GetDataType()) {
        // Integer types have no fractional places, so their bits are copied unchanged.
        case ftype::SmallInt: case ftype::Word: Store<uint16_t>(d, Load<uint16_t>(v)); break;
        case ftype::Integer: Store<uint32_t>(d, Load<uint32_t>(v)); break;
        case ftype::LargeInt: Store<uint64_t>(d, Load<uint64_t>(v)); break;
        case ftype::Float: {
          // Places are capped at 20 for floats and at 4 for BCD values, the four places of the
          // currency form.
          int p = places > 20 ? 20 : places;
          double f = Load<double>(v);
          Store<double>(d, op == eoROUND ? EvalRoundFloat(p, f) : EvalTruncateFloat(p, f));
          break;
        }
        case ftype::BCD: {
          int p = places > 4 ? 4 : places;
          int64_t c = ReadBCDCurrency(v);
          c = op == eoROUND ? EvalRoundCurrency(p, c) : EvalTruncateCurrency(p, c);
          // A rounded BCD value takes the result node's decimals. A truncated one keeps the
          // source's decimals.
          WriteBCDCurrency(d, c, op == eoROUND ? Token->GetDataDecimals() : x->GetDataDecimals());
          break;
        }
        default: break;
      }
      return;
    }

    case eoMOD: {
      // The operands are looked up once: a scan's condition evaluates this for every record.
      TExpToken* x = arg(0);
      TExpToken* y = arg(1);
      if (!x || !y) return;
      EvaluateExpression(x, rec, cd, cb, locale);
      EvaluateExpression(y, rec, cd, cb, locale);
      EvaluateBinary(eoMOD, x, y, Token, locale);
      return;
    }

    case eoACOS: case eoASIN: case eoCOT: case eoEXP: case eoLOG: case eoLOG10:
    case eoATAN: case eoCOS: case eoSIN: case eoTAN: case eoSQRT: case eoDEGREES: case eoRADIANS: {
      if (!need(1)) return;
      TExpToken* x = eval(arg(0));
      if (x->GetIsNull()) {
        Token->SetIsNull(true);
        return;
      }
      double v = Number(x), r = 0;
      // The flags are cleared so that FloatFailed sees only what this one function raised.
      std::feclearexcept(FE_ALL_EXCEPT);
      switch (op) {
        case eoACOS: r = std::acos(v); break;
        case eoASIN: r = std::asin(v); break;
        case eoCOT: r = 1.0 / std::tan(v); break;
        case eoEXP: r = std::exp(v); break;
        case eoLOG: r = std::log(v); break;
        case eoLOG10: r = std::log10(v); break;
        case eoATAN: r = std::atan(v); break;
        case eoCOS: r = std::cos(v); break;
        case eoSIN: r = std::sin(v); break;
        case eoTAN: r = std::tan(v); break;
        case eoSQRT: r = std::sqrt(v); break;
        case eoDEGREES: r = v * 57.295779513082320877; break;
        default: r = v * 0.017453292519943295769; break;
      }
      if (FloatFailed(r)) {
        // ACOS, ASIN, COT, EXP, LOG and LOG10 turn a failure into NULL, for example LOG(0). The
        // other functions raise EMathError, for example SQRT(-1).
        if (op == eoACOS || op == eoASIN || op == eoCOT || op == eoEXP || op == eoLOG ||
            op == eoLOG10) {
          SetNull(Token, true);
          return;
        }
        throw rtl::EMathError("Invalid floating point operation");
      }
      PutFloat(Token, r);
      return;
    }

    case eoATAN2: case eoPOWER: {
      if (!need(2)) return;
      TExpToken* a = eval(arg(0));
      TExpToken* b = eval(arg(1));
      if (a->GetIsNull() || b->GetIsNull()) {
        Token->SetIsNull(true);
        return;
      }
      std::feclearexcept(FE_ALL_EXCEPT);
      double r = op == eoATAN2 ? std::atan2(Number(a), Number(b)) : std::pow(Number(a), Number(b));
      // Any failure raises EMathError here, for example a pole from POWER(0, -1).
      if (FloatFailed(r)) throw rtl::EMathError("Invalid floating point operation");
      PutFloat(Token, r);
      return;
    }

    case eoCEILING: case eoFLOOR: {
      if (!need(1)) return;
      TExpToken* x = eval(arg(0));
      if (x->GetIsNull()) {
        Token->SetIsNull(true);
        return;
      }
      // Computed in 64 bits: a value outside the 64-bit range is an arithmetic error, never an
      // undefined conversion.
      long double v = op == eoCEILING ? std::ceil((long double)Number(x)) : std::floor((long double)Number(x));
      // The negated test also catches NaN, which fails both comparisons.
      if (!(v >= -9223372036854775808.0L && v < 9223372036854775808.0L))
        throw rtl::EMathError("Invalid floating point operation");
      PutInteger(Token, int64_t(v));
      return;
    }

    // PutFloat converts the constant to the node's type, so an integer-typed node gets 3.
    case eoPI: PutFloat(Token, 3.141592653589793); return;

    case eoRAND: {
      TExpToken* n = eval(arg(0));
      // With no argument, or a NULL one, the result is a double in [0, 1).
      if (!n || n->GetIsNull()) {
        PutFloat(Token, std::uniform_real_distribution<double>(0.0, 1.0)(RandomEngine()));
      } else {
        int64_t range = IntArg(n);
        // A positive n gives a whole number from 0 to n - 1, stored as a float. Zero or a negative
        // n gives 0.
        int64_t v = range > 0 ? std::uniform_int_distribution<int64_t>(0, range - 1)(RandomEngine()) : 0;
        PutFloat(Token, (long double)v);
      }
      return;
    }

    case eoSIGN: {
      if (!need(1)) return;
      TExpToken* x = eval(arg(0));
      if (x->GetIsNull()) {
        Token->SetIsNull(true);
        return;
      }
      TNum n = ReadNum(x);
      TNum zero;
      int c = CompareNum(n, zero);
      // A compare result of 2 means unordered, which happens for a NaN float, and is reported as
      // 0.
      PutInteger(Token, c == 2 ? 0 : c);
      return;
    }

    case eoTEXTSEARCH: case eoTEXTOCCURS: {
      if (!need(2)) return;
      TExpToken* words = eval(arg(0));
      TExpToken* field = eval(arg(1));
      IEvaluatorServices* s = GetEvaluatorServices();
      // The words come from arg(0) and the searched text from arg(1). The field node itself is
      // also passed to the services. Without services the result is false or 0.
      std::string w = Text(words), f = Text(field);
      if (op == eoTEXTSEARCH) {
        bool found = s && s->TextSearch(field, w.c_str(), int32_t(w.size()), f.c_str(), int32_t(f.size()));
        SetBoolean(Token, found);
      } else {
        int32_t count = s ? s->TextOccurs(field, w.c_str(), int32_t(w.size()), f.c_str(), int32_t(f.size())) : 0;
        PutInteger(Token, count);
      }
      return;
    }

    case eoLASTAUTOINC: case eoIDENTCURRENT: {
      IEvaluatorServices* s = GetEvaluatorServices();
      // Without evaluator services, the last autoincrement value reads as 0.
      PutInteger(Token, s ? s->LastAutoIncID(Token) : 0);
      return;
    }

    case eoCURDATE: case eoCURTIME: case eoCURTIMESTAMP: {
      int32_t day, ms;
      // The clock is read once, so the day and the time of a timestamp come from the same moment.
      LocalNowDayTime(day, ms);
      if (op == eoCURDATE) Store<int32_t>(ResultBytes(Token, 4), day);
      else if (op == eoCURTIME) Store<int32_t>(ResultBytes(Token, 4), ms);
      else Store<double>(ResultBytes(Token, 8), double(int64_t(day) * MSecsPerDay + ms));
      return;
    }

    case eoCURGUID: {
      std::string g = NewGUIDText();
      uint8_t* d = ResultBytes(Token, g.size() + 1);
      // The copy includes the terminating zero; the buffer was sized g.size() + 1 for it.
      std::memcpy(d, g.c_str(), g.size() + 1);
      return;
    }

    case eoCUSTOMFUNC:
      CallCustomFunction(Token, rec, cd, cb, locale);
      return;

    default:
      // An operator without a case leaves Token unchanged.
      return;
  }
}

}  // namespace trelsa
